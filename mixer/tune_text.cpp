/*
 * Converts tunes between a readable track text and a packed bit string, and turns the bit string
 * into a MIDI file or a generative document. ConvertTrackText checks the text, appends its fields
 * to a bit vector and wraps the bytes in base64 behind a prefix. DecodeTune reads those fields
 * back from the raw bytes in the same order, feeding note records through a SectionPlayer to the
 * MIDI recorder, or setting parameters in a genwold_File when the tune is generative. The fields
 * carry no tags or sizes to resynchronise on, so a change of width or order on one side must be
 * made on the other too.
 */
#include "mixer/tune_text.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "foundation/zv_stream.h"
#include "foundation/zv_text.h"
#include "generative/genwold_file.h"
#include "generative/genwold_tables.h"
#include "mixer/channel_note_map.h"
#include "mixer/micro_mix.h"
#include "mixer/tonmesh_core_glue.h"
#include "sound/midifile_rec.h"

// Note lengths in ticks, stored in a tune as a 4-bit index: 120 ticks travel as 10. The text form
// must name one of these values exactly, and changing an entry changes how existing tunes play.
const int32_t kTonmeshTuneDurations[16] = {0,  15,  20,  30,  45,  60,  75,  80,
                                           90, 100, 120, 180, 240, 320, 480, 960};

// Semitones above the played pitch, one chord per row. Control values 7 to 48 select rows 1 to 42,
// so the order of the rows is part of the tune format.
const int8_t kTonmeshTuneChords[TONMESH_TUNE_CHORD_ROWS][8] = {
    {0, 4, 7, -1},
    {0, 4, 7, -1},
    {0, 3, 7, -1},
    {0, 5, 7, -1},
    {0, 4, 6, -1},
    {0, 3, 6, -1},
    {0, 4, 8, -1},
    {0, 3, 7, 9, -1},
    {0, 4, 7, 9, -1},
    {0, 4, 7, 10, -1},
    {0, 5, 7, 10, -1},
    {0, 3, 7, 10, -1},
    {0, 3, 7, 10, 14, -1},
    {0, 3, 7, 10, 14, 18, -1},
    {0, 4, 7, 11, -1},
    {0, 4, 7, 11, 14, -1},
    {0, 4, 7, 11, 14, 18, -1},
    {0, 4, 7, 11, 21, -1},
    {0, 4, 7, 11, 14, 21, -1},
    {0, 4, 8, 11, -1},
    {0, 4, 8, 11, 14, -1},
    {0, 3, 7, 11, -1},
    {0, 3, 7, 11, 14, -1},
    {0, 4, 6, 10, -1},
    {0, 3, 6, 10, -1},
    {0, 4, 8, 10, -1},
    {0, 3, 6, 9, -1},
    {0, 4, 7, 14, -1},
    {0, 3, 7, 14, -1},
    {0, 4, 7, 9, 14, -1},
    {0, 3, 7, 9, 14, -1},
    {0, 4, 7, 10, 14, -1},
    {0, 4, 7, 10, 13, -1},
    {0, 4, 7, 10, 15, -1},
    {0, 4, 7, 10, 21, -1},
    {0, 4, 7, 10, 20, -1},
    {0, 4, 7, 10, 14, 21, -1},
    {0, 4, 7, 10, 13, 21, -1},
    {0, 4, 7, 10, 15, 21, -1},
    {0, 4, 7, 10, 13, 20, -1},
    {0, 4, 7, 10, 15, 20, -1},
    {0, 4, 7, 10, 14, 18, -1},
    {0, 4, 7, 10, 14, 18, 21},
};

namespace {

// Settings ids travel as 10 bits above this base, which covers 1024 to 2047: id 1030 is stored as
// 6.
constexpr int32_t kFirstParamId = 1024;
// The record count and the value length of a settings block are 3-bit fields, hence the limit of 7
// for both.
constexpr int32_t kSettingsRecords = 7;
constexpr int32_t kSettingsValueMax = 7;
constexpr int32_t kSettingsTypes = 8;
constexpr int32_t kDrumChannel = 9;
// The record count of a section is an 8-bit field, as is the length of the generative text below.
constexpr int32_t kMaxEvents = 255;
constexpr size_t kGenerativeTextMax = 255;
// A section needs at least 14 bits: fewer left over are the last byte's
// padding, not a section.
constexpr uint32_t kSectionMinBits = 8;
// Ticks after a section's last record at which its channel is silenced.
constexpr uint32_t kSectionTail = 60;

// False once the bits run out, which the readers below pass up so that a truncated tune is refused
// as a whole.
bool Read(ZvBitVector* bits, int32_t n, uint32_t* v) {
  return ZvBitVector_ReadBits(bits, n, v) == 1;
}

uint32_t Remaining(const ZvBitVector& bits) {
  // The cursor is clamped to the size, so the unsigned difference cannot wrap round to a huge
  // count.
  return static_cast<uint32_t>(bits.bits.size()) -
         std::min<uint32_t>(bits.cursor, static_cast<uint32_t>(bits.bits.size()));
}

uint8_t Clamp7(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 127)); }

// An optional chain reference: a flag, then number - 1 in `width` bits, then
// its settings block. *number 0 when absent.
bool ReadChainRef(ZvBitVector* bits, int32_t width, int32_t* number) {
  // The number is stored less one, so 6 bits cover 1 to 64 and 7 bits 1 to 128, while 0 stays free
  // to mean absent.
  uint32_t flag = 0;
  uint32_t n = 0;
  *number = 0;
  if (!Read(bits, 1, &flag)) return false;
  if (!flag) return true;
  // The settings are read and dropped here. They still have to be consumed, or the next field
  // would start in the middle of them.
  std::string texts[kSettingsTypes];
  if (!Read(bits, width, &n) || !QelAppTonmeshCoreGlue::ReadTuneSettings(bits, texts)) return false;
  *number = static_cast<int32_t>(n) + 1;
  return true;
}

// The object type of a generative text's letter; 0 for none.
int32_t GenerativeType(char letter) {
  // Setting bit 0x20 folds upper case onto lower case, so "V3" and "v3" name the same type.
  switch (letter | 0x20) {
    case 'f':
      return GENWOLD_TYPE_FREQUENCY_JUMP_RULE;
    case 'h':
      return GENWOLD_TYPE_HARMONY_RULE;
    case 'r':
      return GENWOLD_TYPE_RHYTHM_RULE;
    case 's':
      return GENWOLD_TYPE_SCALE_RULE;
    case 'p':
      return GENWOLD_TYPE_PIECE;
    case 'v':
      return GENWOLD_TYPE_VOICE;
    default:
      return 0;
  }
}

// Digits at p (before end) into *v, at most `digits` of them; the end of
// the digits, or null when there are none or too many.
const char* Digits(const char* p, const char* end, int32_t digits, int32_t* v) {
  // The digit limit also keeps the number within 32 bits; the callers allow at most 6. No sign or
  // leading blank is accepted.
  const char* q = p;
  int32_t n = 0;
  while (q < end && *q >= '0' && *q <= '9') {
    if (q - p >= digits) return nullptr;
    n = n * 10 + (*q++ - '0');
  }
  if (q == p) return nullptr;
  *v = n;
  return q;
}

// What a section's note records play: the channel's sounding notes and the
// chord, spread, direction and release its control records set.
class SectionPlayer {
 public:
  // The recorder may be null, for a generative tune or when only the references are wanted. Record
  // and End then do nothing, while ReadNotes still consumes the bits.
  SectionPlayer(QelMomMidifileRec* recorder, int32_t channel) : rec_(recorder) {
    notes_.Reset(static_cast<uint32_t>(channel));
    channel_ = static_cast<uint8_t>(channel & 15);
  }

  void Record(int32_t duration, int32_t pitch, int32_t on, int32_t velocity) {
    if (!rec_) return;
    // Pitches below 12 are not notes but controls: 0 sets the playing mode, 1 the channel volume,
    // and 2 to 11 are ignored. A pitch 0 record with its on flag clear arrives with velocity 0 and
    // so acts as control value 0.
    const int32_t ticks = kTonmeshTuneDurations[duration & 15];
    if (pitch == 0) {
      Control(velocity);
    } else if (pitch == 1) {
      // Control records take no time.
      rec_->AddShortEvent(static_cast<uint8_t>(0xB0 | channel_), 7, Clamp7(velocity * 2), 0, 0, 3);
    } else if (pitch < 12) {
      // Reserved control records change nothing.
    } else if (!on) {
      // The release is written for the record's own pitch only, not for the other notes of a chord
      // built on it.
      notes_.NoteOff(rec_, static_cast<uint32_t>(ticks), static_cast<uint32_t>(pitch));
    } else {
      NoteOn(ticks, pitch, velocity);
    }
  }

  void End() {
    // Controller 7 is the channel volume. It is set to 0 once the tail has passed after the last
    // record, so notes left sounding do not carry on.
    if (rec_) rec_->AddShortEvent(static_cast<uint8_t>(0xB0 | channel_), 7, 0, 0, kSectionTail, 3);
  }

 private:
  void Control(int32_t v) {
    if (v == 0) {
      // Nothing clears this again within the section: from here on each single note first ends the
      // ones sounding.
      release_ = true;
    } else if (v >= 1 && v <= 4) {
      // Ticks between the notes of a chord. Choosing a spread also turns the direction upward
      // again, so a downward spread needs its spread value first and then 5.
      static const int32_t kSpreads[4] = {0, 1, 2, 5};
      spread_ = kSpreads[v - 1];
      down_ = false;
    } else if (v == 5) {
      down_ = true;
    } else if (v >= 7 && v <= 48) {
      // Value 7 gives row 1 and value 48 row 42, the last one. Values without a meaning, such as 6
      // or 49, end chord mode in the branch below.
      chord_ = v - 6;
    } else {
      chord_ = -1;
    }
  }

  void NoteOn(int32_t ticks, int32_t pitch, int32_t velocity) {
    // A spread chord has already used up part of the time to this record, so that part is taken
    // off. For example, 15 ticks after a chord that carried 10 leave a delay of 5; a shorter
    // record follows at once rather than with a negative delay.
    const uint32_t delay = static_cast<uint32_t>(std::max(ticks - carried_, 0));
    carried_ = 0;
    const uint32_t vel = static_cast<uint32_t>(velocity);
    // Without a chord or release mode notes may overlap, each lasting until its own off record.
    if (chord_ < 0 && !release_) {
      notes_.NoteOn(rec_, delay, static_cast<uint32_t>(pitch), vel);
      return;
    }
    // The delay is spent on ending the old notes, so the new note, or the first of the chord,
    // follows with a delay of 0.
    notes_.AllNotesOff(rec_, delay);
    if (chord_ < 0) {
      notes_.NoteOn(rec_, 0, static_cast<uint32_t>(pitch), vel);
      return;
    }
    // A chord always replaces the notes before it, whether or not release mode is on.
    const int8_t* row = kTonmeshTuneChords[chord_];
    int32_t count = 0;
    while (count < 8 && row[count] >= 0) ++count;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t note = pitch + row[down_ ? count - 1 - i : i];
      // Notes past the top of the keyboard are left out and take no time.
      if (note > 127) continue;
      // The spread is counted from the first note actually written, so leaving out a high note
      // opens no gap at the start of a downward chord.
      notes_.NoteOn(rec_, written ? static_cast<uint32_t>(spread_) : 0, static_cast<uint32_t>(note),
                    vel);
      ++written;
    }
    // The time the spread took: three notes at 5 ticks end 10 ticks after the first, and the next
    // note on makes up for those 10.
    carried_ = written > 0 ? (written - 1) * spread_ : 0;
  }

  QelMomMidifileRec* rec_;
  MyChannelNoteMap notes_;
  uint8_t channel_ = 0;
  int32_t chord_ = -1;
  int32_t spread_ = 0;
  bool down_ = false;
  bool release_ = false;
  int32_t carried_ = 0;
};

// The note records of a section, played when there is a recorder.
bool ReadNotes(ZvBitVector* bits, SectionPlayer* player) {
  // A record is 12 bits when it is an off, 13 at full velocity and 19 otherwise. AppendEvent
  // writes the same layout.
  uint32_t count = 0;
  if (!Read(bits, 8, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t duration = 0, pitch = 0, on = 0, full = 0, v = 0;
    if (!Read(bits, 4, &duration) || !Read(bits, 7, &pitch) || !Read(bits, 1, &on)) return false;
    int32_t velocity = 0;
    if (on) {
      if (!Read(bits, 1, &full)) return false;
      if (full) {
        velocity = 127;
      } else {
        if (!Read(bits, 6, &v)) return false;
        // Six bits hold half the velocity, so 100 is stored as 50 and odd values lose one. Control
        // values below pitch 12 come through unscaled; Record doubles the one for the volume
        // itself.
        velocity = pitch < 12 ? static_cast<int32_t>(v) : static_cast<int32_t>(2 * v);
      }
    }
    player->Record(static_cast<int32_t>(duration), static_cast<int32_t>(pitch),
                   static_cast<int32_t>(on), velocity);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Generative tunes

int32_t TonmeshTune_ApplyGenerativeText(genwold_File* document, const char* text, size_t length) {
  // Without a document the text is only checked for its form, which is how ConvertTrackText uses
  // it. With one, parameters are set as they are read, so a refusal can leave earlier entries
  // applied and the caller should drop the document.
  if (!text && length) return 0;
  bool seen[GENWOLD_TYPE_COUNT + 1] = {};
  const char* end = text + length;
  for (const char* p = text; p < end;) {
    const char* semi = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
    const char* e = semi ? semi : end;
    // Empty entries, as from a doubled or trailing semicolon, are skipped.
    if (e > p) {
      const int32_t type = GenerativeType(*p);
      if (!type) return 0;
      const char* q = p + 1;
      int32_t number = 0;
      // A piece has no number; the other types need one from 0 to 15. The number is checked but
      // does not choose the object: entries go to objects in the order they appear.
      if (type != GENWOLD_TYPE_PIECE && (!(q = Digits(q, e, 2, &number)) || number > 15)) return 0;
      genwold_File_Object* object = document ? document->FindObject(type) : nullptr;
      if (document && !object) return 0;
      // The first entry of a type sets the document's own object; each
      // later one adds an object.
      int32_t n = 0;
      // An object is also added for the first entry when the document holds none of that type,
      // since index 0 would not exist.
      if (object && (seen[type] || object->GetInstanceCount() == 0)) {
        if (!object->AddInstance(object->GetType()->displayName, 1, 1)) return 0;
        n = object->GetInstanceCount() - 1;
      }
      seen[type] = true;
      while (q < e) {
        int32_t id = 0;
        // Each parameter has the form ",id=value" with an id of up to four digits. The value runs
        // to the next comma, so it cannot contain a comma or a semicolon.
        if (*q != ',' || !(q = Digits(q + 1, e, 4, &id)) || q >= e || *q != '=') return 0;
        const char* value = ++q;
        while (q < e && *q != ',') ++q;
        std::string v(value, static_cast<size_t>(q - value));
        // Two shorthand values are written out in full before they are stored. The check looks at
        // the id alone, so it applies to every object type.
        if (id == 19 && v == "?") v = "Ab A Bb B C Db D Eb E F Gb G";
        if (id == 15 && v == "0") v = "32000";
        if (document) QelAppTonmeshCoreGlue::SetNthObjectParam(document, type, n, id, v.c_str());
      }
    }
    p = semi ? semi + 1 : end;
  }
  return 1;
}

void QelAppTonmeshCoreGlue::SetNthObjectParam(genwold_File* document, int32_t type, int32_t n,
                                              int32_t id, const char* value) {
  // A missing object, instance or parameter is passed over silently, so callers can set a value
  // without first checking that the document has a place for it.
  genwold_File_Object* object = document ? document->FindObject(type) : nullptr;
  genwold_File_ObjectInstance* instance = object ? object->GetInstance(n) : nullptr;
  genwold_File_Parameter* parameter = instance ? instance->FindParameter(id) : nullptr;
  if (!parameter || !value) return;
  genwold_File_ParameterInstance* v = parameter->GetValue(0);
  // The first value is overwritten rather than joined by a second one; a value is added only where
  // there is none.
  if (v) {
    v->SetValueText(value);
  } else {
    parameter->AddValue(value);
  }
}

// ---------------------------------------------------------------------------
// Decoding

int32_t QelAppTonmeshCoreGlue::ReadTuneSettings(ZvBitVector* bits, std::string texts[8]) {
  // Each record is appended to the text of its type, so two records of type 2 become
  // "1030=64;1031=5" in texts[2]. The texts are not cleared first, and a failure can leave them
  // partly filled.
  uint32_t flag = 0;
  uint32_t count = 0;
  if (!Read(bits, 1, &flag)) return 0;
  if (!flag) return 1;
  if (!Read(bits, 3, &count)) return 0;
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t type = 0, id = 0, length = 0;
    // The type field is 4 bits wide but only 0 to 7 index the texts, so larger values are refused
    // before the array is touched.
    if (!Read(bits, 4, &type) || !Read(bits, 10, &id) || !Read(bits, 3, &length) ||
        type >= static_cast<uint32_t>(kSettingsTypes))
      return 0;
    std::string value;
    for (uint32_t k = 0; k < length; ++k) {
      uint32_t c = 0;
      if (!Read(bits, 8, &c)) return 0;
      value += static_cast<char>(c);
    }
    std::string& t = texts[type];
    if (!t.empty()) t += ';';
    t += std::to_string(id + kFirstParamId) + "=" + value;
  }
  return 1;
}

int32_t QelAppTonmeshCoreGlue::DecodeTune(const uint8_t* bytes, size_t count, ZvStream* out,
                                          TonmeshTuneRefs* refs) {
  if (!bytes) return 0;
  ZvBitVector bits;
  ZvBitVector_FromBytes(&bits, bytes, count);
  // Collected locally and copied out at the very end, so the caller's references stay unchanged
  // when decoding fails.
  TonmeshTuneRefs found;
  uint32_t flag = 0;
  if (!Read(&bits, 1, &flag)) return 0;

  ZvRef<genwold_File> document;
  ZvRef<QelMomMidifileRec> recorder;
  if (flag) {
    found.generative = 1;
    uint32_t length = 0;
    if (!Read(&bits, 8, &length)) return 0;
    std::string text;
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t c = 0;
      if (!Read(&bits, 8, &c)) return 0;
      text += static_cast<char>(c);
    }
    document = ZvRef<genwold_File>::Adopt(genwold_File::Create(nullptr, 0));
    // An entry that cannot be applied refuses the whole tune, and the half-set document goes with
    // its reference.
    if (!document || !TonmeshTune_ApplyGenerativeText(document.get(), text.data(), text.size()))
      return 0;
  } else if (out) {
    auto* rec = new (std::nothrow) QelMomMidifileRec();
    if (!rec) return 0;
    if (!rec->Start(out)) {
      // No reference holds the recorder until the Adopt below, so a failed start has to destroy it
      // by hand.
      rec->Destroy(1);
      return 0;
    }
    recorder = ZvRef<QelMomMidifileRec>::Adopt(rec);
  }

  uint32_t tempo = 0;
  if (!Read(&bits, 8, &tempo)) return 0;
  // Raised to the minimum rather than refused, so a stored tempo of 0 still decodes.
  tempo = std::max<uint32_t>(tempo, TONMESH_TUNE_TEMPO_MIN);
  if (recorder) recorder->WriteTempo(tempo);
  if (document)
    SetNthObjectParam(document.get(), GENWOLD_TYPE_PIECE, 0, 10, std::to_string(tempo).c_str());
  if (!ReadChainRef(&bits, 6, &found.globalFx)) return 0;

  for (bool first = true; Remaining(bits) >= kSectionMinBits; first = false) {
    uint32_t channel = 0;
    if (!Read(&bits, 4, &channel)) return 0;
    // Channel 0 is accepted for the first section only; met later it ends the tune, so a section
    // for channel 0 has to come first.
    if (!first && channel == 0) break;
    // The first section uses the track the recorder already has; every later one opens its own.
    if (!first && recorder && recorder->NewTrack() != ZV_OK) return 0;
    const int32_t ch = static_cast<int32_t>(channel);
    // The voice is picked by channel, so channel 3 sets the value 4 on the voice at index 3, and a
    // document with fewer voices is left as it is.
    if (document)
      SetNthObjectParam(document.get(), GENWOLD_TYPE_VOICE, ch, 49, std::to_string(ch + 1).c_str());
    if (!ReadChainRef(&bits, 6, &found.channelFx[ch]) ||
        !ReadChainRef(&bits, 7, &found.channelTg[ch]))
      return 0;
    // The drum channel has neither program nor pan in the bit string. AppendSection leaves them
    // out under the same condition.
    if (ch != kDrumChannel) {
      uint32_t program = 0;
      uint32_t pan = 0;
      if (!Read(&bits, 7, &program) || !Read(&bits, 4, &pan)) return 0;
      if (recorder) {
        recorder->AddShortEvent(static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(program), 0,
                                0, 0, 2);
        // Pan is stored in steps of 16: 64 travels as 4 and comes back as 64, 127 travels as 7 and
        // comes back as 112. Stored values from 8 up are clamped to 127.
        recorder->AddShortEvent(static_cast<uint8_t>(0xB0 | ch), 10,
                                Clamp7(static_cast<int32_t>(pan * 16)), 0, 0, 3);
      }
      if (document) {
        // The patch value is the General MIDI name the voice's table lists.
        const char* name = Genwold_ValueName(32 + static_cast<int32_t>(program));
        // A program without a listed name is stored as its number.
        const std::string value = name && *name ? name : std::to_string(program);
        SetNthObjectParam(document.get(), GENWOLD_TYPE_VOICE, ch, 48, value.c_str());
      }
    }
    SectionPlayer player(recorder.get(), ch);
    // Needed for a generative tune as well: its notes are not played, but the next section begins
    // only after them.
    if (!ReadNotes(&bits, &player)) return 0;
    player.End();
  }

  // The document is written once all sections have put their channel and patch values into it.
  if (document && out && document->WriteXml(out) != 1) return 0;
  if (refs) *refs = found;
  return 1;
}

// ---------------------------------------------------------------------------
// Track texts

namespace {

// A key found by plain search between begin and end, not inside a longer
// word ("fx=" is not found in "gfx="); the first character after it, or
// null.
const char* FindKey(const char* begin, const char* end, std::string_view key) {
  // The start of the range counts as a word boundary. After a hit inside a longer word the search
  // moves on by one character but keeps begin, so the character before the next hit can still be
  // examined.
  for (const char* p = begin; p && p < end;) {
    const std::string_view hay(p, static_cast<size_t>(end - p));
    const size_t at = hay.find(key);
    if (at == std::string_view::npos) return nullptr;
    const char* k = p + at;
    const char before = k > begin ? k[-1] : ' ';
    const bool word = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                      (before >= '0' && before <= '9') || before == '_';
    if (!word) return k + key.size();
    p = k + 1;
  }
  return nullptr;
}

// Where a line ends (its CR or LF, or end).
const char* LineEnd(const char* p, const char* end) {
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

// The value of a numeric key in [begin, end): its default when the key is
// absent; false when the key has no number or one above max.
bool NumberKey(const char* begin, const char* end, std::string_view key, int32_t fallback,
               int32_t max, int32_t* value, const char** after = nullptr) {
  // The fallback is not held against max. The end of the digits is handed back through after,
  // which stays null when the key is absent, because a chain's settings follow its number
  // directly.
  const char* p = FindKey(begin, end, key);
  if (after) *after = nullptr;
  if (!p) {
    *value = fallback;
    return true;
  }
  const char* q = Digits(p, end, 6, value);
  if (!q || *value > max) return false;
  if (after) *after = q;
  return true;
}

// A pitch: a number, or a note name (a letter A-G, optionally "b" or "#",
// then an octave digit).
bool Pitch(const char* p, const char* end, int32_t* pitch) {
  if (p < end && *p >= '0' && *p <= '9') return Digits(p, end, 6, pitch) && *pitch <= 127;
  // The semitones of A to G for octave digit 4, with C at 60. "C#5" gives 60 + 1 + 12 = 73; "G9"
  // just reaches 127, and "G#9" is refused at 128.
  static const int32_t kBase[7] = {57, 59, 60, 62, 64, 65, 67};
  if (p >= end || *p < 'A' || *p > 'G') return false;
  int32_t n = kBase[*p++ - 'A'];
  if (p < end && (*p == 'b' || *p == '#')) n += *p++ == '#' ? 1 : -1;
  if (p >= end || *p < '0' || *p > '9') return false;
  n += (*p - '0' - 4) * 12;
  if (n < 0 || n > 127) return false;
  *pitch = n;
  return true;
}

// A chain key with its settings: flag, number - 1, settings block.
bool ChainKey(ZvBitVector* bits, const char* begin, const char* end, std::string_view key,
              int32_t width, int32_t max) {
  // An absent key and the number 0 both write a single 0 bit. Otherwise number - 1 must fit the
  // width, so max may be at most 64 for 6 bits and 128 for 7.
  int32_t n = 0;
  const char* after = nullptr;
  if (!NumberKey(begin, end, key, 0, max, &n, &after)) return false;
  ZvBitVector_AppendBits(bits, 1, n > 0 ? 1 : 0);
  if (n == 0) return true;
  ZvBitVector_AppendBits(bits, width, static_cast<uint32_t>(n - 1));
  // The settings end with their line, so text on the next line is not taken for a setting.
  QelAppTonmeshCoreGlue::WriteTrackSettings(bits, after, LineEnd(after, end));
  return true;
}

// An "event=" entry: the duration in ticks, then its keys.
bool ReadEvent(const char* begin, const char* end, MyMidiEvent* event) {
  int32_t ticks = 0;
  if (!Digits(begin, end, 6, &ticks)) return false;
  // Only the exact lengths in the table can be stored. 100 is accepted, while 110 refuses the
  // event and with it the whole text.
  const int32_t* d = std::find(kTonmeshTuneDurations, kTonmeshTuneDurations + 16, ticks);
  if (d == kTonmeshTuneDurations + 16) return false;
  int32_t on = 1;
  int32_t velocity = 127;
  int32_t pitch = 40;
  if (!NumberKey(begin, end, "type=", 1, 1, &on) ||
      !NumberKey(begin, end, "velocity=", 127, 127, &velocity))
    return false;
  if (const char* p = FindKey(begin, end, "pitch="); p && !Pitch(p, end, &pitch)) return false;
  // A control value travels as it is, so it must fit six bits.
  const bool control = pitch == 0 || (pitch >= 2 && pitch < 12);
  // 127 passes as well because it is stored as the full-velocity flag and needs no six bits. Pitch
  // 1 is not held to the limit, as its value is halved on writing and doubled again by Record.
  if (on && control && velocity > 63 && velocity != 127) return false;
  *event = MyMidiEvent(static_cast<uint32_t>(d - kTonmeshTuneDurations), static_cast<uint32_t>(on),
                       static_cast<uint32_t>(pitch), static_cast<uint32_t>(velocity));
  return true;
}

// The counterpart of ReadNotes: an off record stops after its flag, and full velocity is one bit
// instead of a six-bit value.
void AppendEvent(ZvBitVector* bits, const MyMidiEvent& e) {
  ZvBitVector_AppendBits(bits, 4, e.durationIndex);
  ZvBitVector_AppendBits(bits, 7, e.pitch);
  ZvBitVector_AppendBits(bits, 1, e.type);
  if (!e.type) return;
  ZvBitVector_AppendBits(bits, 1, e.velocity == 127 ? 1 : 0);
  if (e.velocity == 127) return;
  const bool control = e.pitch == 0 || (e.pitch >= 2 && e.pitch < 12);
  ZvBitVector_AppendBits(bits, 6, control ? e.velocity : e.velocity / 2);
}

bool AppendSection(ZvBitVector* bits, const char* begin, const char* end) {
  int32_t channel = 0;
  // The fields follow in the order DecodeTune reads them: channel, the two chains, patch and pan
  // except for drums, the record count and the records. A failure leaves bits half written, and
  // ConvertTrackText then gives up the whole vector.
  const char* p = Digits(begin, end, 6, &channel);
  if (!p || channel > 15) return false;
  ZvBitVector_AppendBits(bits, 4, static_cast<uint32_t>(channel));
  std::vector<const char*> events;
  for (const char* e = FindKey(p, end, "event="); e; e = FindKey(e, end, "event="))
    events.push_back(e);
  // FindKey returns the place after the key, so stepping back 6 characters finds the start of
  // "event=". The section's own keys are looked up only before its first event.
  const char* head = events.empty() ? end : events.front() - 6;
  if (!ChainKey(bits, p, head, "fx=", 6, TONMESH_SHORT_CHAIN_MAX) ||
      !ChainKey(bits, p, head, "tg=", 7, 128))
    return false;
  if (channel != kDrumChannel) {
    int32_t patch = 0;
    int32_t pan = 64;
    if (!NumberKey(p, head, "patch=", 0, 127, &patch) || !NumberKey(p, head, "pan=", 64, 127, &pan))
      return false;
    ZvBitVector_AppendBits(bits, 7, static_cast<uint32_t>(patch));
    ZvBitVector_AppendBits(bits, 4, static_cast<uint32_t>(pan / 16));
  }
  if (events.size() > static_cast<size_t>(kMaxEvents)) return false;
  std::vector<MyMidiEvent> records(events.size());
  // All events are parsed before the count is written, each limited to the text before the next
  // "event=" so that it cannot pick up its neighbour's keys.
  for (size_t i = 0; i < events.size(); ++i) {
    const char* eventEnd = i + 1 < events.size() ? events[i + 1] - 6 : end;
    if (!ReadEvent(events[i], eventEnd, &records[i])) return false;
  }
  ZvBitVector_AppendBits(bits, 8, static_cast<uint32_t>(records.size()));
  for (const MyMidiEvent& e : records) AppendEvent(bits, e);
  return true;
}

}  // namespace

void QelAppTonmeshCoreGlue::WriteTrackSettings(ZvBitVector* bits, const char* text,
                                               const char* end) {
  struct Record {
    uint32_t type;
    uint32_t id;
    std::string value;
  };
  std::vector<Record> records;
  // Reads a list such as ";u2:1030=64;1031=5", where a type prefix holds for the records after it
  // until another one appears; the type starts at 0. The first malformed record ends the list and
  // the ones before it are kept, so bad settings shorten the block but do not refuse the text.
  const char* p = text;
  if (p && p < end && *p == ';') {
    ++p;
    uint32_t type = 0;
    while (p < end && records.size() < static_cast<size_t>(kSettingsRecords)) {
      const char* q = p;
      int32_t n = 0;
      if (*q == 'u') {
        if (!(q = Digits(q + 1, end, 2, &n)) || n >= kSettingsTypes || q >= end || *q != ':') break;
        type = static_cast<uint32_t>(n);
        ++q;
      }
      int32_t id = 0;
      // The id range is what 10 bits above the base can hold, so the reader gets the same id back.
      if (!(q = Digits(q, end, 4, &id)) || id < kFirstParamId || id > 2047 || q >= end || *q != '=')
        break;
      const char* value = ++q;
      while (q < end && *q != ';' && *q != ' ' && *q != '\t') ++q;
      const size_t length = static_cast<size_t>(q - value);
      if (length < 1 || length > static_cast<size_t>(kSettingsValueMax)) break;
      records.push_back(
          {type, static_cast<uint32_t>(id - kFirstParamId), std::string(value, length)});
      if (q >= end || *q != ';') break;
      p = q + 1;
    }
  }
  // The flag is written even without records, because ReadTuneSettings expects it after every
  // chain number.
  ZvBitVector_AppendBits(bits, 1, records.empty() ? 0 : 1);
  if (records.empty()) return;
  ZvBitVector_AppendBits(bits, 3, static_cast<uint32_t>(records.size()));
  for (const Record& r : records) {
    ZvBitVector_AppendBits(bits, 4, r.type);
    ZvBitVector_AppendBits(bits, 10, r.id);
    ZvBitVector_AppendBits(bits, 3, static_cast<uint32_t>(r.value.size()));
    for (char c : r.value) ZvBitVector_AppendBits(bits, 8, static_cast<uint8_t>(c));
  }
}

int32_t QelAppTonmeshCoreGlue::ConvertTrackText(const char* text, size_t length,
                                                std::string* tune) {
  static const char kHead[] = "Tonmesh Track";
  if (!text || !tune) return 0;
  // The text ends at the first zero byte, even when the length given runs past it.
  length = strnlen(text, length);
  if (length < sizeof kHead - 1 || strncasecmp(text, kHead, sizeof kHead - 1) != 0) return 0;
  // The generative text is taken first and blanked, so no key is found in it.
  std::string work(text, length);
  const char* begin = work.data();
  const char* end = begin + work.size();
  ZvBitVector bits;
  ZvBitVector_Construct(&bits);
  std::string generative;
  if (const char* g = FindKey(begin, end, "genwold=")) {
    // The generative text must end in a CR and fit the 8-bit length field; otherwise the whole
    // text is refused.
    const char* cr = static_cast<const char*>(std::memchr(g, '\r', static_cast<size_t>(end - g)));
    if (!cr || static_cast<size_t>(cr - g) > kGenerativeTextMax) return 0;
    generative.assign(g, static_cast<size_t>(cr - g));
    // A text the decoder would refuse is refused here.
    if (!TonmeshTune_ApplyGenerativeText(nullptr, generative.data(), generative.size())) return 0;
    // Overwriting in place keeps the length, so begin and end remain valid and the rest of the
    // text stays where it was.
    std::fill(work.begin() + (g - begin), work.begin() + (cr - begin), ' ');
  }
  // An empty generative text counts as none, and the tune then decodes to MIDI.
  ZvBitVector_AppendBits(&bits, 1, generative.empty() ? 0 : 1);
  if (!generative.empty()) {
    ZvBitVector_AppendBits(&bits, 8, static_cast<uint32_t>(generative.size()));
    for (char c : generative) ZvBitVector_AppendBits(&bits, 8, static_cast<uint8_t>(c));
  }

  std::vector<const char*> sections;
  for (const char* c = FindKey(begin, end, "channel="); c; c = FindKey(c, end, "channel="))
    sections.push_back(c);
  // Tempo and "gfx=" count only before the first "channel=", which is 8 characters long.
  const char* head = sections.empty() ? end : sections.front() - 8;
  int32_t tempo = 60;
  if (!NumberKey(begin, head, "tempo=", 60, 255, &tempo)) return 0;
  ZvBitVector_AppendBits(&bits, 8, static_cast<uint32_t>(tempo));
  if (!ChainKey(&bits, begin, head, "gfx=", 6, TONMESH_SHORT_CHAIN_MAX)) return 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    // Each section ends where the next "channel=" starts, so a key missing from one section takes
    // its default and not the next section's value.
    const char* sectionEnd = i + 1 < sections.size() ? sections[i + 1] - 8 : end;
    if (!AppendSection(&bits, sections[i], sectionEnd)) return 0;
  }

  std::vector<uint8_t> bytes;
  // The caller's string is set only after every section has been accepted, so a refused text
  // leaves it unchanged.
  ZvBitVector_ToBytes(&bits, &bytes);
  const ZvString b64 = ZvBase64_Encode(bytes, 0, 0);
  *tune = TONMESH_TUNE_PREFIX;
  tune->append(b64.Data() ? b64.Data() : "", static_cast<size_t>(b64.ByteLength()));
  return 1;
}
