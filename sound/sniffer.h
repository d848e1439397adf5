#pragma once
// The format sniffer: recognises MIDI-cell content by its first bytes (never
// by file name) and, for the formats the system can play other than a
// Standard MIDI File, creates the converter that turns it into something the
// MIDI file reader or the renderer can use.

#include <cstdint>

#include "foundation/zv_base.h"

class QelMom;
class QelMomMidifile;
class QelMomMidifileMeta;
struct QelMomMidifileState;

// Content format codes.
enum QelMomMidifileFormat : int32_t {
  QELMOMMIDIFILE_FORMAT_SMF = 0,         // "MThd"
  QELMOMMIDIFILE_FORMAT_VRQ = 1,         // packed synth piece, "VRQ2" or "SYV2"
  QELMOMMIDIFILE_FORMAT_SMAF = 2,        // "MMMD"
  QELMOMMIDIFILE_FORMAT_MOD = 3,         // MOD module, tag at byte 1,080
  QELMOMMIDIFILE_FORMAT_GENWOLD = 4,     // generative piece, "<?xml" ... "<genwold>"
  QELMOMMIDIFILE_FORMAT_RTTTL = 5,       // ring-tone text
  QELMOMMIDIFILE_FORMAT_IMELODY = 6,     // "IMELODY" at byte 6
  QELMOMMIDIFILE_FORMAT_MOBILE_XMF = 7,  // "XMF_1"
  QELMOMMIDIFILE_FORMAT_XMF = 8,         // "XMF_" and anything else
  QELMOMMIDIFILE_FORMAT_MFI = 9,         // "melo"
  QELMOMMIDIFILE_FORMAT_UNKNOWN = ZV_ERR_UNKNOWN,
};

// Options for opening a piece (the caller's record, read only). The tempo
// (beats per minute, used when above 0) and the transpose (semitones) are read
// when the size is at least 16; word 5 travels to the converters (the DLS load
// options).
struct QelMomMidifileOptions {
  int32_t size = static_cast<int32_t>(sizeof(QelMomMidifileOptions));
  int32_t word1 = 0;
  int32_t word2 = 0;
  int32_t tempo = 0;
  int32_t transpose = 0;
  intptr_t word5 = 0;
};

// The sniffer's in/out record. The sniffer and the converter fill in the
// format code, the result (1 = the converter plays the piece itself), the
// converter, the renderer control value (handed to the renderer as
// Control(12, value): its slave unit), replacement SMF data and the
// synthetic-file flag.
struct AVEQELMOMMETA_ANALYSE {
  int32_t replacementSize = 0;
  const uint8_t* replacementData = nullptr;
  int32_t format = QELMOMMIDIFILE_FORMAT_UNKNOWN;
  int32_t result = 0;
  QelMomMidifileMeta* converter = nullptr;
  intptr_t controlValue = 0;
  int32_t syntheticFile = 0;
  const QelMomMidifileOptions* options = nullptr;
  intptr_t optionsWord5 = 0;
  QelMomMidifile* owner = nullptr;
};

// Base of the converters.
class QelMomMidifileMeta : public ZvBase {
 public:
  // Converts or takes over the content; 1 on success, 0 on failure.
  virtual int Convert(const uint8_t* data, int32_t size, QelMom* renderer,
                      AVEQELMOMMETA_ANALYSE* record) = 0;
  // Event translation for a converter-driven piece's reparse; 0 here.
  virtual ZvResult TranslateEvents(QelMomMidifileState* state, intptr_t argument);

  const char* GetClassName() const override { return "QelMomMidifileMeta"; }
};

// The format code of the data from its first bytes; -996 when it is none of
// the known formats (also for fewer than 4 bytes).
int32_t QelMomMidifile_SniffFormat(const uint8_t* data, int32_t size);

// The MIME type text of a format code, or null for a code without one.
const char* QelMomMidifile_MimeType(int32_t format);

// Identifies the data and, for a playable format, creates and runs its
// converter. 0 when a converter took the data; -999 for fewer than 4 bytes,
// for recognised formats that cannot be played and when a converter fails;
// -996 when nothing is recognised. The format code stays in the record.
ZvResult QelMomMidifile_Sniff(AVEQELMOMMETA_ANALYSE* record, int32_t size, const uint8_t* data,
                              QelMom* renderer, const QelMomMidifileOptions* options);
