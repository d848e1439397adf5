/*
 * Takes track text through the whole path: conversion to a prefixed Base64 tune, decoding of its
 * bytes, and a look at the MIDI file or generative document that comes out. One helper makes the
 * tune's bytes and another decodes them into a memory stream along with the effect and instrument
 * references, so a test can compare two songs byte for byte. The settings and the generative text
 * are also driven directly, without a tune around them.
 */
#include "mixer/tune_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/zv_stream.h"
#include "foundation/zv_text.h"
#include "generative/genwold_file.h"
#include "generative/genwold_tables.h"
#include "mixer/micro_mix.h"
#include "mixer/tonmesh_core_glue.h"

namespace {

using Glue = QelAppTonmeshCoreGlue;

// The bytes of a track text's tune.
std::vector<uint8_t> TuneBytes(const std::string& track) {
  // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. After a
  // failed conversion the test goes on with what came back, usually an empty vector.
  std::string tune;
  EXPECT_EQ(Glue::ConvertTrackText(track.data(), track.size(), &tune), 1) << track;
  // A text shorter than the prefix would put the pointer below past the end of the string.
  if (tune.size() < TONMESH_SHORT_PREFIX_LENGTH) return {};
  EXPECT_EQ(tune.substr(0, 16), TONMESH_TUNE_PREFIX);
  return ZvBase64_Decode(tune.c_str() + TONMESH_SHORT_PREFIX_LENGTH);
}

// What a tune decodes to: 1 or 0, the bytes written, the references.
struct Decoded {
  int32_t ok = 0;
  std::string bytes;
  TonmeshTuneRefs refs;
};

Decoded Decode(const std::vector<uint8_t>& tune) {
  Decoded d;
  ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  d.ok = Glue::DecodeTune(tune.data(), tune.size(), out.get(), &d.refs);
  d.bytes.resize(static_cast<size_t>(out->GetLength()));
  // Decoding leaves the stream's position behind the written bytes, so it goes back to the start
  // before they are read.
  out->Seek(0, 0);
  out->Read(d.bytes.data(), d.bytes.size());
  return d;
}

// Gives null when there is no nth instance. The object type and the parameter id must exist, as
// both lookups are used unchecked.
const char* Param(genwold_File* doc, int32_t type, int32_t n, int32_t id) {
  genwold_File_ObjectInstance* i = doc->FindObject(type)->GetInstance(n);
  return i ? i->FindParameterInstance(id)->GetValueText() : nullptr;
}

TEST(TonmeshTrackText, ConvertsOrRefuses) {
  const std::string head = "Tonmesh Track\r\n";
  struct Case {
    const char* name;
    std::string body;
    int32_t ok;
  };
  // Exactly 255 events, so that one more in the last case of the pair crosses the limit.
  const std::string events255 = [] {
    std::string s;
    for (int i = 0; i < 255; ++i) s += "event=15\r\n";
    return s;
  }();
  // Most limits come as a pair, the last value taken and the first refused. With C4 as 60, F#9 is
  // 126 and passes while G#9 is 128 and fails. The generative texts count "p,3=" as 4 characters,
  // so 251 digits make 255 and 252 make 256.
  const std::vector<Case> cases = {
      {"defaults", "channel=0\r\nevent=60\r\n", 1},
      {"no channels", "tempo=90\r\n", 1},
      {"note names",
       "channel=1\r\nevent=60 pitch=C4\r\nevent=60 pitch=Bb3\r\nevent=60 pitch=F#9\r\n", 1},
      {"pitch 127", "channel=0\r\nevent=60 pitch=127\r\n", 1},
      {"pitch 128", "channel=0\r\nevent=60 pitch=128\r\n", 0},
      {"note above 127", "channel=0\r\nevent=60 pitch=G#9\r\n", 0},
      {"note letter H", "channel=0\r\nevent=60 pitch=H4\r\n", 0},
      {"note without octave", "channel=0\r\nevent=60 pitch=C\r\n", 0},
      {"velocity 127", "channel=0\r\nevent=60 velocity=127\r\n", 1},
      {"velocity 128", "channel=0\r\nevent=60 velocity=128\r\n", 0},
      {"control value 63", "channel=0\r\nevent=0 pitch=0 velocity=63\r\n", 1},
      {"control value 64", "channel=0\r\nevent=0 pitch=0 velocity=64\r\n", 0},
      {"tempo 255", "tempo=255\r\n", 1},
      {"tempo 256", "tempo=256\r\n", 0},
      {"channel 15", "channel=15\r\n", 1},
      {"channel 16", "channel=16\r\n", 0},
      {"255 events", "channel=0\r\n" + events255, 1},
      {"256 events", "channel=0\r\n" + events255 + "event=15\r\n", 0},
      {"not a duration", "channel=0\r\nevent=61\r\n", 0},
      {"type 2", "channel=0\r\nevent=60 type=2\r\n", 0},
      {"fx 64", "channel=0 fx=64\r\n", 1},
      {"fx 65", "channel=0 fx=65\r\n", 0},
      {"tg 128", "channel=0 tg=128\r\n", 1},
      {"tg 129", "channel=0 tg=129\r\n", 0},
      {"gfx 65", "gfx=65\r\n", 0},
      {"pan 128", "channel=0 pan=128\r\n", 0},
      {"patch 128", "channel=0 patch=128\r\n", 0},
      {"drum channel ignores patch", "channel=9 patch=999\r\n", 1},
      {"tempo without number", "tempo=x\r\n", 0},
      {"generative", "genwold=p,10=90\r\n", 1},
      {"generative without CR", "genwold=p,10=90", 0},
      {"generative of 255", "genwold=p,3=" + std::string(251, '1') + "\r\n", 1},
      {"generative of 256", "genwold=p,3=" + std::string(252, '1') + "\r\n", 0},
      {"generative not a parameter text", "genwold=q,3=1\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = head + c.body;
    std::string tune;
    EXPECT_EQ(Glue::ConvertTrackText(text.data(), text.size(), &tune), c.ok);
  }
  std::string tune;
  // One letter short of the heading, with the length passed to match: the heading must be there in
  // full.
  const char* notTrack = "Tonmesh Trac";
  EXPECT_EQ(Glue::ConvertTrackText(notTrack, std::strlen(notTrack), &tune), 0);
}

TEST(TonmeshTrackText, SettingsTravelPerObjectType) {
  struct Case {
    const char* text;
    std::vector<std::string> texts;  // object types 0, 1, 2
  };
  // Settings are read only after a leading semicolon, and belong to type 0 until a "uN:" names
  // another. A space ends the text, so "1031=x y" keeps just x. An item that is refused, such as
  // 999=1 or the eight-character value, drops the ones after it too, but those before it stay. Of
  // eight settings for one type the first seven are kept.
  const Case cases[] = {
      {"", {"", "", ""}},
      {"7;1024=5", {"", "", ""}},
      {";1024=5", {"1024=5", "", ""}},
      {";1024=5;u2:1030=abc;1031=x y", {"1024=5", "", "1030=abc;1031=x"}},
      {";1024=5;999=1;1025=2", {"1024=5", "", ""}},
      {";1024=12345678;1025=2", {"", "", ""}},
      {";u1:2047=-1;u0:1024=a", {"1024=a", "2047=-1", ""}},
      {";u9:1024=1", {"", "", ""}},
      {";1024=1;1025=2;1026=3;1027=4;1028=5;1029=6;1030=7;1031=8",
       {"1024=1;1025=2;1026=3;1027=4;1028=5;1029=6;1030=7", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZvBitVector bits;
    ZvBitVector_Construct(&bits);
    Glue::WriteTrackSettings(&bits, c.text, c.text + std::strlen(c.text));
    const size_t written = bits.bits.size();
    // The same vector is read back from its start.
    bits.cursor = 0;
    std::string texts[8];
    ASSERT_EQ(Glue::ReadTuneSettings(&bits, texts), 1);
    // The reader must stop exactly where the writer did, or whatever follows the settings in a
    // tune would be read from the wrong bit.
    EXPECT_EQ(bits.cursor, written);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i], c.texts[static_cast<size_t>(i)]) << i;
  }
}

TEST(TonmeshTune, ControlsThatChangeNothingAndTheEndOfATune) {
  const std::string song =
      "Tonmesh Track\r\ntempo=120\r\nchannel=0 patch=5 pan=100\r\nevent=60 pitch=C4\r\n"
      "event=60 type=0 pitch=C4\r\n";
  const Decoded plain = Decode(TuneBytes(song));
  ASSERT_EQ(plain.ok, 1);
  EXPECT_EQ(plain.bytes.substr(0, 4), "MThd");
  // A reserved control record (pitch 5) writes nothing and takes no time.
  const Decoded pitch5 = Decode(
      TuneBytes("Tonmesh Track\r\ntempo=120\r\nchannel=0 patch=5 pan=100\r\nevent=60 pitch=C4\r\n"
                "event=480 pitch=5 velocity=20\r\nevent=60 type=0 pitch=C4\r\n"));
  ASSERT_EQ(pitch5.ok, 1);
  // The record asks for a duration of 480, so any time it took would move the type=0 event behind
  // it and change the bytes.
  EXPECT_EQ(pitch5.bytes, plain.bytes);
  // A second section of channel 0 ends the tune: what follows is not read.
  const Decoded ended =
      Decode(TuneBytes(song + "channel=0 fx=3\r\nevent=60\r\nchannel=4 fx=2\r\n"));
  ASSERT_EQ(ended.ok, 1);
  EXPECT_EQ(ended.bytes, plain.bytes);
  // Zero here means that neither the fx=3 of the repeated channel 0 nor the fx=2 of channel 4 was
  // reached.
  EXPECT_EQ(ended.refs.channelFx[0], 0);
  EXPECT_EQ(ended.refs.channelFx[4], 0);
}

TEST(TonmeshTune, ShortOrDamagedTunesAreRefused) {
  const std::vector<uint8_t> tune = TuneBytes(
      "Tonmesh Track\r\ntempo=120 gfx=2;1024=9\r\nchannel=3 fx=1 tg=5;1030=1 patch=7\r\n"
      "event=60 pitch=C4 velocity=90\r\nevent=120 type=0 pitch=C4\r\n");
  const Decoded whole = Decode(tune);
  ASSERT_EQ(whole.ok, 1);
  EXPECT_EQ(whole.refs.globalFx, 2);
  EXPECT_EQ(whole.refs.channelFx[3], 1);
  EXPECT_EQ(whole.refs.channelTg[3], 5);
  EXPECT_EQ(whole.refs.generative, 0);
  // The header and the global chain with its settings take 45 bits: a cut
  // that leaves a part of the section is refused.
  for (size_t n = 7; n < tune.size(); ++n) {
    // 45 bits end inside the sixth byte, and six bytes leave only 3 bits over. Seven are the first
    // length with a real piece of the channel section, 11 bits. The full length is left out, as it
    // decodes.
    std::vector<uint8_t> cut(tune.begin(), tune.begin() + static_cast<long>(n));
    EXPECT_EQ(Decode(cut).ok, 0) << n;
  }
  // An empty vector may hand over a null pointer with its zero length.
  EXPECT_EQ(Decode({}).ok, 0);
}

TEST(TonmeshTune, GenerativeTuneSetsItsDocument) {
  const std::vector<uint8_t> tune = TuneBytes(
      "Tonmesh Track\r\ngenwold=p,15=0,19=?;V0,48=5;v1,48=7,12=2;h2,5=1 2 3\r\ntempo=12\r\n"
      "channel=1 patch=33\r\nchannel=2\r\n");
  const Decoded d = Decode(tune);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.refs.generative, 1);
  ZvRef<genwold_File> doc =
      ZvRef<genwold_File>::Adopt(genwold_File::Create(d.bytes.data(), d.bytes.size()));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->GetLoadResult(), 0);
  EXPECT_STREQ(Param(doc.get(), GENWOLD_TYPE_PIECE, 0, 10), "20");  // below 20 reads 20
  // The text gave 15=0, which the document shows as 32000.
  EXPECT_STREQ(Param(doc.get(), GENWOLD_TYPE_PIECE, 0, 15), "32000");
  EXPECT_STREQ(Param(doc.get(), GENWOLD_TYPE_PIECE, 0, 19), "Ab A Bb B C Db D Eb E F Gb G");
  // V0 and v1 make the two voices, so the letter's case does not matter, and the channel=2 section
  // adds none.
  EXPECT_EQ(doc->FindObject(GENWOLD_TYPE_VOICE)->GetInstanceCount(), 2);
  EXPECT_STREQ(Param(doc.get(), GENWOLD_TYPE_VOICE, 1, 49), "2");
  // The patch=33 of the channel section wins over 48=7 from the generative text. Patches count
  // from 0 and the names from 1, hence 034.
  EXPECT_STREQ(Param(doc.get(), GENWOLD_TYPE_VOICE, 1, 48), "034-Electric Bass (finger)");
  // Rule weights are written scaled to the largest.
  EXPECT_EQ(std::string(Param(doc.get(), GENWOLD_TYPE_HARMONY_RULE, 0, 5)).substr(0, 20),
            "0.3333 0.6667 1.0000");

  struct Case {
    const char* text;
    int32_t ok;
  };
  // Empty items and a repeated v1 pass. An unknown letter, a voice without a number or numbered
  // 16, a number after p, and a setting that lacks its id or its equals sign are refused.
  const Case cases[] = {{"", 1},         {"p,10=90;", 1}, {";;p", 1},   {"x1,10=2", 0},
                        {"v16,48=1", 0}, {"v,48=1", 0},   {"p10=2", 0}, {"p,10", 0},
                        {"v1;v1;v1", 1}, {"p,=3", 0},     {"s0,7=,", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case gets a new, empty document, so voices added by one cannot affect the next.
    ZvRef<genwold_File> fresh = ZvRef<genwold_File>::Adopt(genwold_File::Create(nullptr, 0));
    EXPECT_EQ(TonmeshTune_ApplyGenerativeText(fresh.get(), c.text, std::strlen(c.text)), c.ok);
  }
}

}  // namespace
