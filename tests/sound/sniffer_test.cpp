/*
 * Checks how sound data is told apart by its first bytes, and what the caller gets back when a
 * recognised format cannot be played. The first test feeds each sample to the format sniffer and
 * passes the resulting code on to the MIME lookup, so both are checked from one table. The second
 * runs the full sniff against a real renderer, with no converter supplied, and compares the
 * returned result, the filled record and the commands the renderer received.
 */
#include "sound/sniffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sound/qel_mom.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// size bytes of zeros with `tag` at byte 1,080 (as far as it fits).
Bytes ModSized(size_t size, const char* tag) {
  Bytes b(size, 0);
  // The size check cuts the tag where the data ends: at 1,083 bytes "M.K." leaves only "M.K" in
  // bytes 1,080 to 1,082, and 1,084 is the smallest size that holds all four characters.
  for (size_t i = 0; tag[i] && 1080 + i < size; ++i) b[1080 + i] = static_cast<uint8_t>(tag[i]);
  return b;
}

TEST(QelMomMidifileSniffer, FormatCodesAndMimeTypesFromTheFirstBytes) {
  struct Case {
    const char* name;
    Bytes data;
    int32_t format;
    const char* mime;  // null: none
  };
  const Case cases[] = {
      {"standard MIDI file", Text("MThd\0\0\0\6"), QELMOMMIDIFILE_FORMAT_SMF, "audio/midi"},
      {"packed piece VRQ2", Text("VRQ2...."), QELMOMMIDIFILE_FORMAT_VRQ, "application/vnd.vemo"},
      {"packed piece SYV2", Text("SYV2"), QELMOMMIDIFILE_FORMAT_VRQ, "application/vnd.vemo"},
      {"SMAF", Text("MMMD...."), QELMOMMIDIFILE_FORMAT_SMAF, "application/vnd.smaf"},
      {"MOD", ModSized(1084, "M.K."), QELMOMMIDIFILE_FORMAT_MOD, "audio/x-mod"},
      {"MOD, last tag", ModSized(2000, "16CH"), QELMOMMIDIFILE_FORMAT_MOD, "audio/x-mod"},
      {"MOD-sized, one byte short of its tag", ModSized(1083, "M.K."), QELMOMMIDIFILE_FORMAT_UNKNOWN, nullptr},
      {"MOD-sized without a tag", ModSized(1083, ""), QELMOMMIDIFILE_FORMAT_UNKNOWN, nullptr},
      {"MOD-sized with an unknown tag", ModSized(1084, "17CH"), QELMOMMIDIFILE_FORMAT_UNKNOWN, nullptr},
      {"generative piece", Text("<?xml version=\"1.0\"?>\n<genwold>\n</genwold>"),
       QELMOMMIDIFILE_FORMAT_GENWOLD, "application/vnd.vemo"},
      {"XML that is no generative piece", Text("<?xml version=\"1.0\"?><genwol"),
       QELMOMMIDIFILE_FORMAT_UNKNOWN, nullptr},
      {"RTTTL", Text("Tune:d=4,o=5,b=100:c,e,g"), QELMOMMIDIFILE_FORMAT_RTTTL, nullptr},
      {"RTTTL with adjacent colons", Text("Tune::c,e,g"), QELMOMMIDIFILE_FORMAT_RTTTL, nullptr},
      {"three colons are no RTTTL", Text("a:d=4:c:e"), QELMOMMIDIFILE_FORMAT_UNKNOWN, nullptr},
      {"no '=' between the colons", Text("a:d4:c"), QELMOMMIDIFILE_FORMAT_UNKNOWN, nullptr},
      {"iMelody", Text("BEGIN:IMELODY\nVERSION:1.2"), QELMOMMIDIFILE_FORMAT_IMELODY, nullptr},
      {"mobile XMF", Text("XMF_1.00"), QELMOMMIDIFILE_FORMAT_MOBILE_XMF, "audio/mobile-xmf"},
      {"other XMF", Text("XMF_2.00"), QELMOMMIDIFILE_FORMAT_XMF, "audio/mobile-xmf"},
      {"XMF without a version byte", Text("XMF_"), QELMOMMIDIFILE_FORMAT_XMF, "audio/mobile-xmf"},
      {"MFi", Text("melo...."), QELMOMMIDIFILE_FORMAT_MFI, "audio/mfi"},
      {"nothing known", Text("RIFF....WAVE"), QELMOMMIDIFILE_FORMAT_UNKNOWN, nullptr},
      {"too short", Text("MTh"), QELMOMMIDIFILE_FORMAT_UNKNOWN, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is passed with its length and no terminator is added, so the sniffer has to stay
    // within the count; "MTh" gives it just three bytes.
    int32_t format = QelMomMidifile_SniffFormat(c.data.data(), static_cast<int32_t>(c.data.size()));
    EXPECT_EQ(format, c.format);
    const char* mime = QelMomMidifile_MimeType(format);
    if (c.mime) {
      // ASSERT leaves the whole test, so a missing type here also skips the rows that follow.
      ASSERT_NE(mime, nullptr);
      EXPECT_STREQ(mime, c.mime);
    } else {
      EXPECT_EQ(mime, nullptr);
    }
  }
}

// Remembers the control commands it is sent.
class RecordingRenderer : public QelMomR {
 public:
  ZvResult Control(int32_t command, intptr_t argument) override {
    // Recorded before the base class runs, so a command counts as sent even if the base refuses
    // it.
    controls.push_back(command);
    return QelMomR::Control(command, argument);
  }
  std::vector<int32_t> controls;
};

TEST(QelMomMidifileSniffer, SniffReportsWhatItCannotPlay) {
  struct Case {
    const char* name;
    Bytes data;
    ZvResult result;
    int32_t format;
    // Separate from the call's own return value: the MOD row expects 1 here while the call itself
    // returns ZV_ERR_ARG.
    int32_t converterDriven;        // the record's result
    // Compared as a whole, so an empty list demands that no command was sent.
    std::vector<int32_t> controls;  // sent to the renderer
  };
  const Case cases[] = {
      {"too short", Text("XMF"), ZV_ERR_ARG, QELMOMMIDIFILE_FORMAT_UNKNOWN, 0, {}},
      {"standard MIDI file", Text("MThd"), ZV_OK, QELMOMMIDIFILE_FORMAT_SMF, 0, {}},
      {"not recognised", Text("RIFF"), ZV_ERR_UNKNOWN, QELMOMMIDIFILE_FORMAT_UNKNOWN, 0, {}},
      {"mobile XMF is recognised, not played", Text("XMF_1"), ZV_ERR_ARG,
       QELMOMMIDIFILE_FORMAT_MOBILE_XMF, 0, {}},
      {"MOD without a converter", ModSized(1084, "M.K."), ZV_ERR_ARG, QELMOMMIDIFILE_FORMAT_MOD, 1, {11}},
      {"packed piece without a converter", Text("VRQ2"), ZV_ERR_ARG, QELMOMMIDIFILE_FORMAT_VRQ, 0, {11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new renderer for each row keeps one row's commands out of the next row's list. It is given
    // up with Release, not delete.
    auto* r = new RecordingRenderer();
    ASSERT_EQ(r->Init(nullptr, nullptr), 1);
    AVEQELMOMMETA_ANALYSE record;
    // The record is checked whatever this returns: after the refused three-byte text it must still
    // show the unknown format and a null converter.
    EXPECT_EQ(QelMomMidifile_Sniff(&record, static_cast<int32_t>(c.data.size()), c.data.data(), r, nullptr),
              c.result);
    EXPECT_EQ(record.format, c.format);
    EXPECT_EQ(record.result, c.converterDriven);
    EXPECT_EQ(record.converter, nullptr);
    EXPECT_EQ(r->controls, c.controls);
    r->Release();
  }
}

}  // namespace
