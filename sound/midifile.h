#pragma once
// QelMomMidifile turns a Standard MIDI File held in memory into timed events
// in a renderer's queue: it parses the header, builds the tempo map from the
// first track, merges the tracks in time order, converts every event from
// ticks to milliseconds and queues it, with an optional start offset, forced
// tempo and transpose. Other content goes to the format sniffer first. It also
// keeps the file's copyright and title texts and its SP-MIDI polyphony (MIP)
// table.
//
// The data is parsed in place and not copied: the caller keeps it alive for
// the midifile's lifetime. The renderer is not reference-counted here either;
// it must outlive the midifile (the destructor flushes it).

#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"
#include "sound/sniffer.h"

class QelMom;
class QelMomMidifile;

// The header as read (host byte order).
struct QelMomMidifileHeader {
  char magic[4] = {0, 0, 0, 0};
  uint32_t headerLength = 0;
  uint16_t format = 0;
  uint16_t trackCount = 0;
  int16_t division = 0;
};

// One tempo segment. A tick lasts usPerTickNum / timeDen microseconds, where
// timeDen is the piece's (QelMomMidifileState): the segment's start is kept
// in the same exact unit, so no rounding accumulates from one tempo change
// to the next, and a tick's time is rounded to a millisecond only once.
struct QelMomMidifileTempo {
  QelMomMidifileTempo* next = nullptr;
  int64_t startTime = 0;  // ms, rounded from startExact
  int64_t startExact = 0; // microseconds x timeDen
  int64_t startTick = 0;
  int64_t endTick = 0;    // QELMOMMIDIFILE_LAST_TICK while it is the last segment
  int64_t usPerTickNum = 0;
};

constexpr int64_t QELMOMMIDIFILE_LAST_TICK = INT64_MAX;

// One "MTrk" chunk and its read state.
struct QelMomMidifileTrack {
  char chunkId[4] = {0, 0, 0, 0};
  uint32_t chunkLength = 0;        // as the chunk header says
  const uint8_t* chunkHeader = nullptr;
  int32_t index = 0;
  int32_t usableLength = 0;        // cut at the end of the data
  const uint8_t* events = nullptr; // first event byte

  int32_t active = 0;
  int32_t position = 0;            // from the first event byte
  int64_t tick = 0;
  int64_t time = 0;                // ms
  int32_t status = 0;
  int32_t runningStatus = 0;
  int32_t dataOffset = 0;          // of the current event, from the start of the file

  int32_t pending = 0;
  int64_t pendingTime = 0;
  uint32_t shortWord = 0;          // status | data1 << 8 | data2 << 16 (+ 0x10000: DLS program)
  int32_t isLong = 0;
  std::unique_ptr<uint8_t[]> longBytes;
  uint32_t longLength = 0;

  QelMomMidifileTempo* segment = nullptr;
  QelMomMidifileTrack* nextTrack = nullptr;
  int32_t mergeIndex = 0;
  int32_t dlsProgram = 0;          // set by the XMF patch type prefix (DLS)
};

// One parse of a piece: created by Open, reset by Reopen.
struct QelMomMidifileState {
  QelMomMidifile* owner = nullptr;
  QelMom* renderer = nullptr;

  int32_t mipCount = -1;           // -1: no MIP message seen
  uint8_t mipChannels[16] = {};
  uint8_t mipValues[16] = {};
  int32_t channelPriority[16] = {};
  int32_t channelMip[16] = {};

  QelMomMidifileHeader header;
  const uint8_t* headerAddress = nullptr;

  int32_t trackCount = 0;          // in use
  std::unique_ptr<QelMomMidifileTrack[]> tracks;
  int32_t division = 0;            // in use
  int32_t smpte = 0;               // 1 for an SMPTE division: a fixed time per tick
  int32_t tempo = 0;               // microseconds per quarter note
  // A tick lasts usPerTickNum / timeDen microseconds: tempo / division, or
  // 60,000,000 / (forced bpm x division), or 100,000,000 / (frames per 100 s
  // x ticks per frame) for an SMPTE division.
  int64_t usPerTickNum = 0;
  int64_t timeDen = 1;

  QelMomMidifileTempo* tempoHead = nullptr;
  QelMomMidifileTempo* tempoTail = nullptr;
  QelMomMidifileTempo* firstSegment = nullptr;

  int32_t startOffset = 0;         // ms
  int32_t baseTime = 0;            // renderer time when the parse started

  int32_t forcedTempo = 0;         // beats per minute; 0 = none
  int32_t transpose = 0;           // semitones

  QelMomMidifileState() = default;
  ~QelMomMidifileState();
  QelMomMidifileState(const QelMomMidifileState&) = delete;
  QelMomMidifileState& operator=(const QelMomMidifileState&) = delete;
  void FreeTempoMap();
};

// The record through which converters reach the midifile.
struct QELMOMMIDIFILE_THIS {
  std::unique_ptr<QelMomMidifileState> state;
  const uint8_t* data = nullptr;   // not owned
  int32_t size = 0;
  QelMomMidifileMeta* converter = nullptr;  // owned (one reference)
  int32_t converterDriven = 0;
  int32_t format = QELMOMMIDIFILE_FORMAT_UNKNOWN;
};

// Text indexes of the text record.
constexpr int32_t QELMOMMIDIFILE_TEXT_COPYRIGHT = 0;
constexpr int32_t QELMOMMIDIFILE_TEXT_TITLE = 1;
constexpr int32_t QELMOMMIDIFILE_TEXT_EXTRA = 2;
constexpr int32_t QELMOMMIDIFILE_TEXT_TEXT = 3;

// Text record of property 43: the text index, and its length and bytes.
struct QelMomMidifileTextRecord {
  int32_t size = static_cast<int32_t>(sizeof(QelMomMidifileTextRecord));
  int32_t index = 0;
  int32_t length = 0;
  const uint8_t* bytes = nullptr;
};

// Property numbers.
constexpr int32_t QELMOMMIDIFILE_PROP_FORMAT = 7;
constexpr int32_t QELMOMMIDIFILE_PROP_MIME = 8;
constexpr int32_t QELMOMMIDIFILE_PROP_CONVERTER = 18;
constexpr int32_t QELMOMMIDIFILE_PROP_SYNTHETIC = 24;
constexpr int32_t QELMOMMIDIFILE_PROP_HEADER = 25;
constexpr int32_t QELMOMMIDIFILE_PROP_TRACK_COUNT = 26;
constexpr int32_t QELMOMMIDIFILE_PROP_TRACK = 27;
constexpr int32_t QELMOMMIDIFILE_PROP_CONVERTER_DRIVEN = 34;
constexpr int32_t QELMOMMIDIFILE_PROP_MIP_COUNT = 37;
constexpr int32_t QELMOMMIDIFILE_PROP_MIP_ENTRY_CHANNEL = 38;
constexpr int32_t QELMOMMIDIFILE_PROP_MIP_ENTRY_VALUE = 39;
constexpr int32_t QELMOMMIDIFILE_PROP_CHANNEL_PRIORITY = 40;
constexpr int32_t QELMOMMIDIFILE_PROP_CHANNEL_MIP = 41;
constexpr int32_t QELMOMMIDIFILE_PROP_TEXT = 43;

class QelMomMidifile : public ZvBase {
 public:
  // Creates and opens; null when Open fails. The caller owns one reference.
  static QelMomMidifile* CreateFromData(QelMom* renderer, const uint8_t* data, int32_t size,
                                        const QelMomMidifileOptions* options);

  QelMomMidifile();
  ~QelMomMidifile() override;

  using ZvBase::Init;
  // Identifies the data and parses the header; queues nothing. 1 or 0.
  virtual int Open(QelMom* renderer, const uint8_t* data, int32_t size,
                   const QelMomMidifileOptions* options);
  // what 43: replaces one of the four texts with a copy of the record's bytes.
  virtual ZvResult SetText(int32_t what, const QelMomMidifileTextRecord* record);
  // Queues the whole piece into the renderer again (start offset and base
  // time as left by Open, 0, or by the last Reopen).
  virtual ZvResult Reparse(intptr_t a, intptr_t b);
  // -999 for an unknown what.
  virtual intptr_t GetProperty(int32_t what);
  virtual intptr_t GetIndexedProperty(int32_t what, intptr_t indexOrRecord);
  // Parses again and queues at renderer time now + event time - offset: notes
  // before the offset are dropped, other messages before it take effect at once.
  virtual ZvResult Reopen(QelMom* renderer, int32_t offset);

  const char* GetClassName() const override { return "QelMomMidifile"; }

  QELMOMMIDIFILE_THIS& This() { return this_; }

 private:
  ZvResult ParseHeader();
  ZvResult SetTiming();
  ZvResult FindTracks();
  ZvResult Merge();
  ZvResult MergeTracks();
  ZvResult ReadEvent(QelMomMidifileTrack& track, int mode);
  ZvResult ReadMeta(QelMomMidifileTrack& track, int mode);
  ZvResult ReadSysEx(QelMomMidifileTrack& track, int mode, uint8_t status);
  void ApplyTempo(QelMomMidifileTrack& track, const uint8_t* bytes, uint32_t length);
  void KeepTrackText(int32_t textIndex, int32_t* lowestIndex, const QelMomMidifileTrack& track,
                     const uint8_t* bytes, uint32_t length);
  void CheckMip(const uint8_t* bytes, uint32_t length);
  ZvResult Dispatch(QelMomMidifileTrack& track);
  void ResetTrack(QelMomMidifileTrack& track);
  ZvResult ResetTempoMap();
  void UpdateTime(QelMomMidifileTrack& track, int mode);
  ZvResult StoreText(int32_t index, const uint8_t* bytes, uint32_t length);

  QELMOMMIDIFILE_THIS this_;
  AVEQELMOMMETA_ANALYSE analyse_;
  int32_t syntheticFile_ = 0;
  QelMom* renderer_ = nullptr;
  intptr_t optionsWord5_ = 0;
  int32_t titleTrack_ = INT32_MAX;
  int32_t copyrightTrack_ = INT32_MAX;
  std::unique_ptr<uint8_t[]> texts_[4];  // indexed by text index, zero-terminated
  int32_t textLengths_[4] = {0, 0, 0, 0};
  ZvMutex mutex_;
};
