/*
 * Tests the content against signatures in a fixed order and acts on the first match. The sniff
 * entry point writes the format code into the caller's record before it chooses a path: a Standard
 * MIDI File passes as it is, three other formats go through a converter, and the rest are refused.
 * The converter gets that same record, so fields set before Convert are defaults it can overrule
 * and fields read afterwards are its answers.
 */
#include "sound/sniffer.h"

#include <cstring>

#include "sound/converters.h"
#include "sound/qel_mom.h"

namespace {

constexpr int32_t kModTagOffset = 1080;

const char* const kModTags[] = {
    "M.K.", "FLT4", "M!K!", "OCTA", "FLT8", "CD81", "TDZ1", "TDZ2",
    "TDZ3", "2CHN", "3CHN", "4CHN", "5CHN", "6CHN", "7CHN", "8CHN",
    "9CHN", "10CH", "11CH", "12CH", "13CH", "14CH", "15CH", "16CH",
};

// The size must not be negative, since the cast would make it huge; the sniffer's minimum of 4
// bytes ensures that.
bool StartsWith(const uint8_t* data, int32_t size, const char* text) {
  size_t n = std::strlen(text);
  return static_cast<size_t>(size) >= n && std::memcmp(data, text, n) == 0;
}

// Bounded search: the data is not NUL-terminated.
bool Contains(const uint8_t* data, int32_t size, const char* text) {
  size_t n = std::strlen(text);
  if (static_cast<size_t>(size) < n) return false;
  for (size_t i = 0; i + n <= static_cast<size_t>(size); ++i) {
    if (data[i] == static_cast<uint8_t>(text[0]) && std::memcmp(data + i, text, n) == 0) {
      return true;
    }
  }
  return false;
}

// The tag fills bytes 1,080 to 1,083, so 1,084 bytes is the shortest data that can be compared.
bool IsMod(const uint8_t* data, int32_t size) {
  if (size < kModTagOffset + 4) return false;
  for (const char* tag : kModTags) {
    if (std::memcmp(data + kModTagOffset, tag, 4) == 0) return true;
  }
  return false;
}

// Exactly two ':' with a '=' between them, or the two side by side.
bool IsRtttl(const uint8_t* data, int32_t size) {
  int32_t first = -1;
  int32_t second = -1;
  int colons = 0;
  for (int32_t i = 0; i < size; ++i) {
    if (data[i] != ':') continue;
    // A third colon settles the matter, so longer texts with many colons are dropped without a
    // full scan.
    if (++colons > 2) return false;
    (colons == 1 ? first : second) = i;
  }
  if (colons != 2) return false;
  if (second == first + 1) return true;
  // For "a:d=4:c" the colons are at 1 and 5, so the three bytes from 2 are searched and the '=' at
  // 3 is found.
  return std::memchr(data + first + 1, '=', static_cast<size_t>(second - first - 1)) != nullptr;
}

bool IsIMelody(const uint8_t* data, int32_t size) {
  return size >= 14 && std::memcmp(data + 6, "IMELODY", 7) == 0;
}

QelMomMidifileMeta* CreateConverter(int32_t format) { return QelMomMidifileMeta_Create(format); }

}  // namespace

ZvResult QelMomMidifileMeta::TranslateEvents(QelMomMidifileState*, intptr_t) { return ZV_OK; }

// The exact signatures come first because the RTTTL test is loose: it accepts two colons with a
// '=' between them anywhere in the data.
int32_t QelMomMidifile_SniffFormat(const uint8_t* data, int32_t size) {
  if (!data || size < 4) return QELMOMMIDIFILE_FORMAT_UNKNOWN;
  if (StartsWith(data, size, "MThd")) return QELMOMMIDIFILE_FORMAT_SMF;
  if (StartsWith(data, size, "<?xml") && Contains(data, size, "<genwold>")) {
    return QELMOMMIDIFILE_FORMAT_GENWOLD;
  }
  if (StartsWith(data, size, "VRQ2") || StartsWith(data, size, "SYV2")) {
    return QELMOMMIDIFILE_FORMAT_VRQ;
  }
  if (StartsWith(data, size, "MMMD")) return QELMOMMIDIFILE_FORMAT_SMAF;
  if (StartsWith(data, size, "melo")) return QELMOMMIDIFILE_FORMAT_MFI;
  if (StartsWith(data, size, "XMF_")) {
    // Only 4 bytes are certain here, so the fifth is read after a size check; a bare "XMF_" counts
    // as plain XMF.
    return (size > 4 && data[4] == '1') ? QELMOMMIDIFILE_FORMAT_MOBILE_XMF
                                        : QELMOMMIDIFILE_FORMAT_XMF;
  }
  if (IsMod(data, size)) return QELMOMMIDIFILE_FORMAT_MOD;
  if (IsRtttl(data, size)) return QELMOMMIDIFILE_FORMAT_RTTTL;
  if (IsIMelody(data, size)) return QELMOMMIDIFILE_FORMAT_IMELODY;
  return QELMOMMIDIFILE_FORMAT_UNKNOWN;
}

const char* QelMomMidifile_MimeType(int32_t format) {
  switch (format) {
    case QELMOMMIDIFILE_FORMAT_SMF: return "audio/midi";
    case QELMOMMIDIFILE_FORMAT_VRQ:
    case QELMOMMIDIFILE_FORMAT_GENWOLD: return "application/vnd.vemo";
    case QELMOMMIDIFILE_FORMAT_SMAF: return "application/vnd.smaf";
    case QELMOMMIDIFILE_FORMAT_MOD: return "audio/x-mod";
    case QELMOMMIDIFILE_FORMAT_MOBILE_XMF:
    case QELMOMMIDIFILE_FORMAT_XMF: return "audio/mobile-xmf";
    case QELMOMMIDIFILE_FORMAT_MFI: return "audio/mfi";
    default: return nullptr;
  }
}

ZvResult QelMomMidifile_Sniff(AVEQELMOMMETA_ANALYSE* record, int32_t size, const uint8_t* data,
                              QelMom* renderer, const QelMomMidifileOptions*) {
  if (!record || !data || size < 4) return ZV_ERR_ARG;
  int32_t format = QelMomMidifile_SniffFormat(data, size);
  record->format = format;
  switch (format) {
    case QELMOMMIDIFILE_FORMAT_SMF:
      record->result = 0;
      return ZV_OK;
    case QELMOMMIDIFILE_FORMAT_VRQ:
    case QELMOMMIDIFILE_FORMAT_MOD:
    case QELMOMMIDIFILE_FORMAT_GENWOLD:
      break;
    case QELMOMMIDIFILE_FORMAT_UNKNOWN:
      return ZV_ERR_UNKNOWN;
    default:
      return ZV_ERR_ARG;  // recognised, but nothing here can play it
  }

  if (renderer) renderer->Control(11, 0);
  // Set before Convert runs, so a converter may still change it; a VRQ piece keeps the value the
  // record came with.
  if (format != QELMOMMIDIFILE_FORMAT_VRQ) record->result = 1;
  QelMomMidifileMeta* converter = CreateConverter(format);
  if (!converter) return ZV_ERR_ARG;
  // A failed converter is released here and never reaches the record, which holds a converter only
  // after success.
  if (!converter->Convert(data, size, renderer, record)) {
    converter->Release();
    return ZV_ERR_ARG;
  }
  record->converter = converter;
  // A control value left by the converter means a slave unit renders the piece, so the result
  // becomes 1 even for VRQ.
  if (record->controlValue != 0) record->result = 1;
  return ZV_OK;
}
