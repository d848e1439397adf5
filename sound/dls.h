#pragma once
// The DLS bank model and its RIFF reader: a DlsCollection of instruments with
// regions, a wave pool and articulators, read from a bank held in memory
// (DLS Level 1, with Level 2 "art2"/"lar2" articulation accepted), the lookups
// the synthesiser makes on it, the DLS unit conversions, and the module object
// QelMomDls that owns one collection.
//
// Everything read from a bank is untrusted: every chunk is checked against
// its parent and the bytes present, every count against the bytes of its
// chunk. Waves the kernels cannot play are left out of the pool, so a note on
// them is silent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/zv_base.h"

class DlsCollection;
class QelMomDls;

// ---------------------------------------------------------------------------
// DLS codes

constexpr uint16_t CONN_SRC_NONE = 0x0000;
constexpr uint16_t CONN_SRC_LFO = 0x0001;
constexpr uint16_t CONN_SRC_KEYONVELOCITY = 0x0002;
constexpr uint16_t CONN_SRC_KEYNUMBER = 0x0003;
constexpr uint16_t CONN_SRC_EG1 = 0x0004;
constexpr uint16_t CONN_SRC_EG2 = 0x0005;
constexpr uint16_t CONN_SRC_PITCHWHEEL = 0x0006;
constexpr uint16_t CONN_SRC_POLYPRESSURE = 0x0007;
constexpr uint16_t CONN_SRC_CHANNELPRESSURE = 0x0008;
constexpr uint16_t CONN_SRC_VIBRATO = 0x0009;
constexpr uint16_t CONN_SRC_CC1 = 0x0081;
constexpr uint16_t CONN_SRC_CC7 = 0x0087;
constexpr uint16_t CONN_SRC_CC10 = 0x008a;
constexpr uint16_t CONN_SRC_CC11 = 0x008b;
constexpr uint16_t CONN_SRC_CC91 = 0x00db;
constexpr uint16_t CONN_SRC_CC93 = 0x00dd;
constexpr uint16_t CONN_SRC_RPN0 = 0x0100;
constexpr uint16_t CONN_SRC_RPN1 = 0x0101;
constexpr uint16_t CONN_SRC_RPN2 = 0x0102;

constexpr uint16_t CONN_DST_NONE = 0x0000;
constexpr uint16_t CONN_DST_GAIN = 0x0001;
constexpr uint16_t CONN_DST_PITCH = 0x0003;
constexpr uint16_t CONN_DST_PAN = 0x0004;
constexpr uint16_t CONN_DST_CHORUS = 0x0080;
constexpr uint16_t CONN_DST_REVERB = 0x0081;
constexpr uint16_t CONN_DST_LFO_FREQUENCY = 0x0104;
constexpr uint16_t CONN_DST_LFO_STARTDELAY = 0x0105;
constexpr uint16_t CONN_DST_VIB_FREQUENCY = 0x0114;
constexpr uint16_t CONN_DST_VIB_STARTDELAY = 0x0115;
constexpr uint16_t CONN_DST_EG1_ATTACKTIME = 0x0206;
constexpr uint16_t CONN_DST_EG1_DECAYTIME = 0x0207;
constexpr uint16_t CONN_DST_EG1_RELEASETIME = 0x0209;
constexpr uint16_t CONN_DST_EG1_SUSTAINLEVEL = 0x020a;
constexpr uint16_t CONN_DST_EG1_DELAYTIME = 0x020b;
constexpr uint16_t CONN_DST_EG1_HOLDTIME = 0x020c;
constexpr uint16_t CONN_DST_EG1_SHUTDOWNTIME = 0x020d;
constexpr uint16_t CONN_DST_EG2_ATTACKTIME = 0x030a;
constexpr uint16_t CONN_DST_EG2_DECAYTIME = 0x030b;
constexpr uint16_t CONN_DST_EG2_RELEASETIME = 0x030d;
constexpr uint16_t CONN_DST_EG2_SUSTAINLEVEL = 0x030e;
constexpr uint16_t CONN_DST_EG2_DELAYTIME = 0x030f;
constexpr uint16_t CONN_DST_EG2_HOLDTIME = 0x0310;
constexpr uint16_t CONN_DST_FILTER_CUTOFF = 0x0500;
constexpr uint16_t CONN_DST_FILTER_Q = 0x0501;

constexpr uint16_t CONN_TRN_NONE = 0;
constexpr uint16_t CONN_TRN_CONCAVE = 1;
constexpr uint16_t CONN_TRN_CONVEX = 2;
constexpr uint16_t CONN_TRN_SWITCH = 3;

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_ALAW = 6;

constexpr uint32_t WLOOP_TYPE_FORWARD = 0;  // loops for as long as the note sounds
constexpr uint32_t WLOOP_TYPE_RELEASE = 1;  // loops until the note is released

constexpr uint32_t DLS_DRUM_BANK_BIT = 0x80000000u;
// Time cents of a zero time: the most negative 32-bit value.
constexpr int32_t DLS_TIME_ZERO = INT32_MIN;
// A filter cutoff of this value means the filter is off.
constexpr int32_t DLS_FILTER_DISABLED = 0x7FFFFFFF;
// Number of blocks in a collection's table of default connections.
constexpr int kDlsDefaultConnectionCount = 56;

// ---------------------------------------------------------------------------
// Articulation record: 29 signed words, word 0 its size in bytes (116), every
// other word DLS_ART_ABSENT when it carries no value. The same block is the
// articulation of an instrument or region description.

constexpr int32_t DLS_ART_ABSENT = -201;
constexpr int kDlsArticulationWords = 29;

struct QelMomDlsArticulation {
  int32_t words[kDlsArticulationWords];
  // Size word 116, every other word absent.
  void Reset();
};

// Word numbers of the articulation record.
enum DlsArticulationWord : int {
  DLS_ART_SIZE = 0,
  DLS_ART_GAIN = 1,         // 8.24
  DLS_ART_EG1_DELAY = 2,    // ms
  DLS_ART_EG1_ATTACK = 3,   // ms
  DLS_ART_EG1_HOLD = 4,     // ms
  DLS_ART_EG1_DECAY = 5,    // ms
  DLS_ART_EG1_RELEASE = 6,  // ms
  DLS_ART_EG1_SUSTAIN = 7,  // percent
  DLS_ART_EG2_DELAY = 8,
  DLS_ART_EG2_ATTACK = 9,
  DLS_ART_EG2_HOLD = 10,
  DLS_ART_EG2_DECAY = 11,
  DLS_ART_EG2_RELEASE = 12,
  DLS_ART_EG2_SUSTAIN = 13,
  DLS_ART_VIB_FREQUENCY = 14,  // millihertz
  DLS_ART_VIB_DELAY = 15,      // ms
  DLS_ART_VIB_PITCH = 16,      // thousandths of a cent
  DLS_ART_VIB_PITCH_CC1 = 17,  // thousandths of a cent
  DLS_ART_LFO_FREQUENCY = 18,  // millihertz
  DLS_ART_LFO_DELAY = 19,      // ms
  DLS_ART_LFO_PITCH = 20,      // thousandths of a cent
  DLS_ART_LFO_PITCH_CC1 = 21,  // thousandths of a cent
  DLS_ART_FILTER_CUTOFF = 22,  // Hz
  DLS_ART_FILTER_Q = 23,       // as stored
  DLS_ART_PAN = 24,            // percent, -50..50
};

// Group flags of PrepareVoice: which words of the record to fill.
constexpr uint32_t DLS_PREPARE_EG1 = 1;
constexpr uint32_t DLS_PREPARE_EG2 = 2;
constexpr uint32_t DLS_PREPARE_VIBRATO = 4;
constexpr uint32_t DLS_PREPARE_LFO = 8;
constexpr uint32_t DLS_PREPARE_PAN = 16;
constexpr uint32_t DLS_PREPARE_FILTER = 32;
constexpr uint32_t DLS_PREPARE_ALL = 63;

// ---------------------------------------------------------------------------
// Instrument and region descriptions (the wavetable editor's records, also the
// entries of an instrument index). Byte layouts of 144 and 424 bytes.

struct QelMomDlsInstrumentRecord {
  int32_t size;  // 144
  int32_t bank;  // MSB x 256 + LSB, bit 31 for a drum bank
  int32_t patch;
  int32_t isDrum;
  int32_t regionCount;
  int32_t firstRegion;
  int32_t articulationCount;
  QelMomDlsArticulation articulation;
};

struct QelMomDlsRegionRecord {
  int32_t size;  // 424
  char file[256];
  int32_t pitch;
  int32_t keyMin, keyMax, velMin, velMax;
  int32_t start, end;  // frames, -1 = not set
  int32_t loop;        // loop count, 0 or 1
  int32_t loopType, loopStart, loopLength;
  int32_t articulationCount;
  QelMomDlsArticulation articulation;
};

static_assert(sizeof(QelMomDlsArticulation) == 116, "articulation record is 29 words");
static_assert(sizeof(QelMomDlsInstrumentRecord) == 144, "instrument record is 144 bytes");
static_assert(sizeof(QelMomDlsRegionRecord) == 424, "region record is 424 bytes");

// Fills an instrument or region record with its size word and defaults.
void QelMomDlsInitInstrumentRecord(QelMomDlsInstrumentRecord* r);
void QelMomDlsInitRegionRecord(QelMomDlsRegionRecord* r);

// ---------------------------------------------------------------------------
// Model

struct DlsRegionRange {
  uint16_t low = 0;
  uint16_t high = 0;
};

// Sample info of a "wsmp" chunk; of several loops the last one is kept.
struct DlsWaveSample {
  uint16_t unityNote = 60;
  int16_t fineTune = 0;
  int32_t attenuation = 0;  // 1/655,360 dB; negative values are quieter
  uint32_t options = 0;
  uint32_t loopCount = 0;
  uint32_t loopType = 0;
  uint32_t loopStart = 0;
  uint32_t loopLength = 0;
};

// True when the sample info carries a loop that lies inside frames frames and
// is not empty; a loop that fails this plays as no loop.
bool DlsLoopIsValid(const DlsWaveSample& s, uint32_t frames);

// One wave of the pool. The format fields come first, in the order of the
// "fmt " chunk, then the frame count.
class DlsWaveClass {
 public:
  virtual ~DlsWaveClass() = default;

  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint32_t sampleFrames = 0;
  // 8-bit unsigned or 16-bit signed mono frames, into the bank's memory or a
  // buffer the collection owns.
  const void* data = nullptr;
  DlsWaveSample sample;      // zero-loop defaults unless the wave had a "wsmp"
  bool hasSample = false;
  uint64_t dataOffset = 0;   // position of the "data" chunk in the bank
};

class DlsConnection {
 public:
  virtual ~DlsConnection() = default;

  uint16_t source = 0;
  uint16_t control = 0;
  uint16_t destination = 0;
  uint16_t transform = 0;
  int32_t scale = 0;
};

// Packs a connection's transform word: output transform in bits 0-3, control
// transform 4-7 with bipolar bit 8 and invert bit 9, source transform 10-13
// with bipolar bit 14 and invert bit 15.
uint16_t DlsMakeTransform(uint16_t sourceTransform, bool sourceBipolar, bool sourceInvert,
                          uint16_t controlTransform, bool controlBipolar, bool controlInvert,
                          uint16_t outputTransform);
DlsConnection DlsMakeConnection(uint16_t source, uint16_t control, uint16_t destination,
                                int32_t scale, uint16_t transform);

class DlsArticulator {
 public:
  virtual ~DlsArticulator() = default;

  // The first connection with these codes, or null.
  const DlsConnection* Find(uint16_t source, uint16_t control, uint16_t destination) const;

  std::vector<DlsConnection> connections;
};

class DlsInstrument;

class DlsRegion {
 public:
  virtual ~DlsRegion() = default;

  bool Covers(int key, int velocity) const {
    return key >= keyRange.low && key <= keyRange.high && velocity >= velocityRange.low &&
           velocity <= velocityRange.high;
  }

  DlsRegionRange keyRange{0, 127};
  DlsRegionRange velocityRange{0, 127};
  uint16_t options = 0;
  uint16_t keyGroup = 0;
  uint16_t waveLinkOptions = 0;
  uint16_t phaseGroup = 0;
  uint32_t channel = 0;
  uint32_t tableIndex = 0;
  int32_t gain = -1;  // 8.24 gain set by a custom build; -1 = take it from the sample info
  std::unique_ptr<DlsWaveSample> sample;  // the region's own "wsmp"
  std::unique_ptr<DlsArticulator> articulator;
  DlsInstrument* owner = nullptr;
  const DlsWaveClass* wave = nullptr;           // resolved at load, or null
  const DlsWaveSample* resolvedSample = nullptr;  // own sample info, else the wave's
  // Resolved at load: centibels over which EG1 drives the gain in decibels,
  // when the region's articulation (else its instrument's) in a Level 2
  // bank holds a connection of EG1 to the gain; such a region plays in full
  // (see DlsCollection::FindLayers and VoiceShape). 0: as ever.
  int32_t envelopeRange = 0;
};

class DlsInstrument {
 public:
  virtual ~DlsInstrument() = default;

  // The regions covering key and velocity, in order; at most capacity of them.
  int FindRegions(int key, int velocity, int capacity, const DlsRegion** out) const;

  DlsCollection* owner = nullptr;
  uint32_t bank = 0;  // MSB << 8 | LSB, bit 31 for a drum instrument
  uint32_t program = 0;
  std::vector<std::unique_ptr<DlsRegion>> regions;
  std::unique_ptr<DlsArticulator> articulator;
};

// What PrepareVoice hands to a voice: the wave's format and data and the
// sample info with a loop checked against the wave.
struct DlsVoiceWave {
  const QelMomDls* owner = nullptr;  // the set the wave belongs to
  const DlsWaveClass* format = nullptr;
  DlsWaveSample sample;
  const void* data = nullptr;
  uint32_t frames = 0;
};

// How a voice follows a region that plays in full: a region of a Level 2
// bank whose articulation spells out EG1's connection to the gain, which
// asks for the Level 2 playing of its articulation and key group. Banks
// without that connection play as they always have.
struct DlsVoiceShape {
  // Centibels over which EG1 drives the gain in decibels; 0: the envelope
  // shapes the amplitude as it always has.
  int32_t envelopeRange = 0;
  // Cents by which EG2 at its peak moves the pitch (EG2 to pitch); 0: none.
  int32_t pitchEnvelope = 0;
  // The region's key group: a note of the group cuts the channel's sounding
  // notes of the same group (an open hi-hat by a closed one). 0: none.
  int32_t keyGroup = 0;
};

class DlsCollection {
 public:
  explicit DlsCollection(void* context);
  virtual ~DlsCollection() = default;
  DlsCollection(const DlsCollection&) = delete;
  DlsCollection& operator=(const DlsCollection&) = delete;

  // Reads a bank held in memory; the data must outlive the collection (the
  // waves point into it). 0, -999 for a bank that is not readable or not a
  // RIFF file of form "DLS ", -998.
  ZvResult Load(const uint8_t* data, size_t size);

  // Adds gainDb x 655,360 to the attenuation of every region's own sample info.
  void ApplyGainOffset(int32_t gainDb);

  // Bank low is the LSB (CC 32), bank high the MSB (CC 0). Runs on the audio
  // thread: no allocation, no blocking.
  const DlsInstrument* FindInstrument(uint32_t bankLow, uint32_t bankHigh, uint32_t program,
                                      bool drum, bool fallback) const;

  // First connection of the articulator with those codes, else the first
  // default with them; null when neither has it.
  const DlsConnection* FindConnection(const DlsArticulator* articulator, uint16_t source,
                                      uint16_t control, uint16_t destination) const;

  // Fills the voice of a note: the first region covering note and velocity,
  // its playable wave and the articulation words of the groups asked for.
  // -999 when no region covers the note or its wave is missing. Runs on the
  // audio thread: no allocation, no blocking.
  ZvResult PrepareVoice(const DlsInstrument* instrument, int note, int velocity,
                        DlsVoiceWave* wave, const DlsRegion** region, uint32_t groups,
                        QelMomDlsArticulation* articulation) const;
  // The same for one region of the instrument (a layer of the note).
  ZvResult PrepareRegion(const DlsInstrument* instrument, const DlsRegion* region, int note,
                         int velocity, DlsVoiceWave* wave, uint32_t groups,
                         QelMomDlsArticulation* articulation) const;

  // The regions a note starts, in order, at most capacity: where the first
  // region covering note and velocity plays in full, every region covering
  // them (its bank's regions overlap to layer sounds); else that first one,
  // as the synthesiser has always played. Audio thread.
  int FindLayers(const DlsInstrument* instrument, int note, int velocity, int capacity,
                 const DlsRegion** out) const;

  // What a region that plays in full asks of a voice beyond the
  // articulation words; all zero for any other region. Audio thread.
  DlsVoiceShape VoiceShape(const DlsInstrument* instrument, const DlsRegion* region) const;

  // Resolves waves of the pool for every region (used after reading and after
  // a custom build), and whether each plays in full.
  void LinkRegions();

  int32_t instrumentCount = 0;
  bool hasVersion = false;
  uint16_t version[4] = {0, 0, 0, 0};
  std::vector<std::unique_ptr<DlsInstrument>> instruments;
  // Pool table: per cue the wave offset and the index of its wave in waves (or -1).
  std::vector<uint32_t> cueOffsets;
  std::vector<int32_t> cueWaves;
  std::vector<DlsWaveClass> waves;
  std::vector<uint32_t> waveOffsets;  // offset of each wave in "wvpl", until linking
  DlsConnection defaults[kDlsDefaultConnectionCount];
  int32_t level = 1;  // 2 once an "art2" chunk was read
  std::vector<std::unique_ptr<uint8_t[]>> convertedBuffers;
  void* context = nullptr;
  const QelMomDls* owner = nullptr;  // the module holding this collection

 private:
  void BuildDefaults();
  void LinkWaves();
  // A region's envelope range when it plays in full, else 0.
  int32_t FullEnvelopeRange(const DlsRegion& region) const;
};

// ---------------------------------------------------------------------------
// RIFF reading

struct RiffChunk {
  uint64_t start = 0;  // position of the chunk header
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t listType = 0;  // "    " for chunks that are not "RIFF" or "LIST"
};

constexpr uint32_t RiffFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Byte source of the reader with the stack of open chunks.
class RiffSource {
 public:
  static constexpr int kMaxDepth = 128;

  virtual ~RiffSource() = default;
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;  // bytes read
  virtual void Skip(uint32_t count) = 0;
  virtual uint64_t Tell() const = 0;
  virtual const uint8_t* CurrentAddress() const = 0;
  virtual const uint8_t* BaseAddress() const = 0;
  virtual void Seek(uint64_t position) = 0;
  virtual uint64_t Size() const = 0;

  // 0 entered the next chunk of the open container, 1 the open chunk is not
  // a container, 2 the container is exhausted, -999 the chunk does not fit its
  // container or the data, or the stack is full.
  int Enter();
  // Seeks past the open chunk (to an even position) and closes it.
  void Leave();
  const RiffChunk* Top() const { return depth_ ? &stack_[depth_ - 1] : nullptr; }
  int Depth() const { return depth_; }
  // End of the open chunk's payload.
  uint64_t TopEnd() const;

 private:
  RiffChunk stack_[kMaxDepth];
  int depth_ = 0;
};

// RiffSource over a memory buffer; reads never pass its end.
class RiffMemory : public RiffSource {
 public:
  RiffMemory(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Read(void* buffer, uint32_t count) override;
  void Skip(uint32_t count) override { Seek(pos_ + count); }
  uint64_t Tell() const override { return pos_; }
  const uint8_t* CurrentAddress() const override { return data_ + (pos_ < size_ ? pos_ : size_); }
  const uint8_t* BaseAddress() const override { return data_; }
  void Seek(uint64_t position) override { pos_ = position; }
  uint64_t Size() const override { return size_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// DLS unit conversions (16.16 values are scaled by 65,536)

// log2(x / 2^20) from a 64-interval table; -1,000,000 for x below 1.
double DlsLog2(uint64_t x);
int32_t DlsFrequencyToAbsolutePitch(double hz);
double DlsAbsolutePitchToFrequency(int32_t pitch);
int32_t DlsSecondsToTimeCents(double seconds);
double DlsTimeCentsToMs(int32_t timeCents);
double DlsCentsToRatio(double cents);
int32_t DlsPercentToDls(double percent);
int32_t DlsTo1616(double value);
// 8.24 gain of a sample attenuation (1/655,360 dB units), saturated.
int32_t DlsAttenuationToGain(int32_t attenuation);

// ---------------------------------------------------------------------------
// Module

// DLS load options: {size 12, gain offset in dB, context}.
struct QelMomDlsLoadOptions {
  int32_t size = 12;
  int32_t gainDb = 0;
  void* context = nullptr;
};

// Index of a collection's instruments for editor screens. The caller frees it
// with QelMomDls::FreeInstrumentIndex (the arrays and the record are array
// allocations).
struct QelMomDlsInstrumentIndex {
  int32_t size;  // 20
  QelMomDlsInstrumentRecord* instruments;
  QelMomDlsRegionRecord* regions;
  int32_t instrumentCount;
  int32_t regionCount;
};

class QelMomDls : public ZvBase {
 public:
  // Creates a module and loads the bank (none: a collection with only the
  // default connections). Null when allocation or loading fails. The data
  // must outlive the module.
  static QelMomDls* Create(const uint8_t* data, size_t size, const QelMomDlsLoadOptions* options);

  const char* GetClassName() const override { return "QelMomDls"; }
  // Replaces the collection by one read from data; 0, -999, -998.
  virtual ZvResult Load(const uint8_t* data, size_t size, const QelMomDlsLoadOptions* options);

  DlsCollection* GetCollection() const { return collection_.get(); }
  // Takes a collection built elsewhere (a custom build).
  void AdoptCollection(std::unique_ptr<DlsCollection> c);

  const DlsInstrument* FindInstrument(uint32_t bankLow, uint32_t bankHigh, uint32_t program,
                                      bool drum, bool fallback) const;
  ZvResult PrepareVoice(const DlsInstrument* instrument, int note, int velocity,
                        DlsVoiceWave* wave, const DlsRegion** region, uint32_t groups,
                        QelMomDlsArticulation* articulation) const;
  // The collection's layer, single-region and envelope-range operations.
  ZvResult PrepareRegion(const DlsInstrument* instrument, const DlsRegion* region, int note,
                         int velocity, DlsVoiceWave* wave, uint32_t groups,
                         QelMomDlsArticulation* articulation) const;
  int FindLayers(const DlsInstrument* instrument, int note, int velocity, int capacity,
                 const DlsRegion** out) const;
  DlsVoiceShape VoiceShape(const DlsInstrument* instrument, const DlsRegion* region) const;

  // what 0: the instrument index (-999 without a collection or with no
  // instruments or no regions, -998 out of memory); what 1: no index, the
  // code is the collection's level word.
  ZvPtrResult<QelMomDlsInstrumentIndex> BuildInstrumentIndex(int what) const;
  static void FreeInstrumentIndex(QelMomDlsInstrumentIndex* index);

 private:
  std::unique_ptr<DlsCollection> collection_;
};
