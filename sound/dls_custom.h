#pragma once
// Custom DLS sets: the members of a custom sample set or packed container
// (QelMomDlsSampleNode, QelMomDlsCustomSampleFile), the builder that turns
// samples and instrument descriptions into a DLS collection (QelMomDlsCustom),
// and the list of custom instrument records a renderer consults before its
// General MIDI bank (QelMomDlsCustomInstruments).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_string.h"
#include "sound/dls.h"

class ZvContext;
class ZvFileSystem;

// Member kinds (the first parameter word of a node).
constexpr int32_t QELMOM_MEMBER_OTHER = 0;  // sample data and anything else
constexpr int32_t QELMOM_MEMBER_TEXT = 1;   // ".xml", ".txt"
constexpr int32_t QELMOM_MEMBER_PIECE = 2;  // ".mid", ".genwold"
constexpr int32_t QELMOM_MEMBER_DLS = 3;    // ".dls"

// Sample formats (the second parameter word of a sample node).
constexpr int32_t QELMOM_SAMPLE_ENCODED = 0;  // an audio file for the decoders
constexpr int32_t QELMOM_SAMPLE_RAW_PCM = 1;  // raw PCM: bits, rate, channels, signedness

// Parameter word numbers.
enum QelMomDlsNodeParam : int {
  QELMOM_PARAM_KIND = 0,
  QELMOM_PARAM_FORMAT = 1,
  QELMOM_PARAM_BITS = 2,
  QELMOM_PARAM_RATE = 3,
  QELMOM_PARAM_CHANNELS = 4,
  QELMOM_PARAM_SIGNED = 5,  // 1 signed, 0 unsigned
};

// One member: a name, data (owned or borrowed) and six parameter words.
class QelMomDlsSampleNode {
 public:
  explicit QelMomDlsSampleNode(uint32_t id) : id_(id) {}
  virtual ~QelMomDlsSampleNode() { Release(); }
  QelMomDlsSampleNode(const QelMomDlsSampleNode&) = delete;
  QelMomDlsSampleNode& operator=(const QelMomDlsSampleNode&) = delete;

  void SetName(const char* text) { name_.Set(text ? text : ""); }
  void SetName(const char* text, int32_t length) { name_.SetBytes(text, length); }
  const char* GetName() const { return name_.Data(); }
  int32_t GetNameLength() const { return name_.ByteLength(); }
  uint32_t GetSize() const { return size_; }
  const uint8_t* GetData() const { return data_; }
  uint32_t GetId() const { return id_; }

  // Drops the current data (freeing an owned buffer), then takes the new
  // data; with owned 1 the node frees it with delete[] later.
  void SetData(const uint8_t* data, uint32_t size, int owned);
  // Loads the file named by the node through the file system (the storage
  // root first, then the mounted archives): 1 and the file's bytes, owned.
  // Otherwise 0 and an owned empty buffer of 8 bytes. Names that are absolute
  // or climb out with ".." are never opened.
  int LoadFromFileSystem(ZvFileSystem* fs);
  // Frees an owned buffer; size 0.
  void Release();
  // Copies size, data, name and parameters of other; an owned buffer moves
  // to this node.
  void Assign(QelMomDlsSampleNode& other);

  int32_t params[6] = {0, 0, 0, 0, 0, 0};

 private:
  uint32_t id_;
  uint32_t size_ = 0;
  const uint8_t* data_ = nullptr;
  ZvString name_;
  int owned_ = 1;
};

// An ordered set of members, filled by ParseContainer or the synth editor.
class QelMomDlsCustomSampleFile {
 public:
  // Members that are not embedded are found through the context's file
  // system (no context: such members are missing).
  explicit QelMomDlsCustomSampleFile(ZvContext* context = nullptr, uint32_t id = 0)
      : context_(context), id_(id) {}
  virtual ~QelMomDlsCustomSampleFile() { ReleaseStreams(); }
  QelMomDlsCustomSampleFile(const QelMomDlsCustomSampleFile&) = delete;
  QelMomDlsCustomSampleFile& operator=(const QelMomDlsCustomSampleFile&) = delete;

  // Drops every node and creates n empty ones with ids 0 .. n-1; -998.
  ZvResult Allocate(int32_t n);
  void ReleaseStreams() { nodes.clear(); }

  // Reads a packed "SYV2"/"VRQ2" container (see synvale_container.h): one node
  // per member; embedded members borrow the caller's data, which must outlive
  // the nodes. 0, or -999 with the reason in message (cleared first), -998.
  ZvResult ParseContainer(const uint8_t* data, size_t size, uint32_t flags, ZvString* message);

  ZvContext* GetContext() const { return context_; }
  ZvFileSystem* GetFileSystem() const;
  uint32_t GetId() const { return id_; }

  std::vector<std::unique_ptr<QelMomDlsSampleNode>> nodes;

 private:
  ZvContext* context_;
  uint32_t id_;
};

// Instruments and regions to build, in the wavetable editor's records: each
// instrument names its regions by first index and count into regions.
struct QelMomDlsPatchDescription {
  const QelMomDlsInstrumentRecord* instruments = nullptr;
  int32_t instrumentCount = 0;
  const QelMomDlsRegionRecord* regions = nullptr;
  int32_t regionCount = 0;
};

// PCM made by the audio decoders from an encoded sample: data (delete[]) of
// frames x channels samples, 8-bit signed or 16-bit signed.
struct QelMomDlsDecodedSample {
  uint8_t* data = nullptr;
  uint32_t frames = 0;
  int32_t bits = 0;
  uint32_t rate = 0;
  int32_t channels = 0;
};
using QelMomDlsSampleDecoder = ZvResult (*)(const uint8_t* data, uint32_t size,
                                            QelMomDlsDecodedSample* out);

// Builds a DLS collection from custom samples and instrument descriptions.
class QelMomDlsCustom {
 public:
  virtual ~QelMomDlsCustom() = default;

  // Replaces the module's collection by one built from the sample nodes of
  // file (kind 0) and the description. 0, or the last failure recorded: -999
  // for a sample that cannot be read or a region whose sample is missing or
  // whose window lies outside it, -998 out of memory. Parts that failed are
  // left out (their notes are silent); with no sample node nothing is built.
  ZvResult Build(QelMomDls* module, const QelMomDlsCustomSampleFile& file,
                 const QelMomDlsPatchDescription& patch);

  // Decodes encoded samples (sample format 0); none: such samples fail.
  QelMomDlsSampleDecoder decoder = nullptr;
};

// The DLS articulation of custom parameters: one connection per present word
// of the record (times in ms, frequencies in mHz, depths in thousandths of a
// cent, sustain in percent). Null when no word is present.
std::unique_ptr<DlsArticulator> QelMomDlsBuildArticulator(const QelMomDlsArticulation& a);

// The window of a region on its sample and its loop, as the custom builder
// places them: start and frames of the window, and the loop clamped inside it.
struct QelMomDlsRegionWindow {
  uint32_t start = 0;
  uint32_t frames = 0;
  DlsWaveSample sample;
};
// -999 when the start lies outside the sample or the window is empty.
// nextStart is the start of the next region on the same sample (-1: none).
ZvResult QelMomDlsPlaceRegion(const QelMomDlsRegionRecord& r, uint32_t sampleFrames,
                              int32_t nextStart, QelMomDlsRegionWindow* out);

// ---------------------------------------------------------------------------
// Custom instrument records

// Kinds of a custom instrument request: odd kinds add a record, the others
// remove every record of a set.
constexpr int32_t QELMOM_CUSTOM_ANY = 5;      // any bank and program
constexpr int32_t QELMOM_CUSTOM_BANK = 9;     // a matching source bank, program kept
constexpr int32_t QELMOM_CUSTOM_PATCH = 23;   // a matching source bank and program
constexpr int32_t QELMOM_CUSTOM_REMOVE = 10;  // (6 and 22 remove too)

// A custom instrument request (the instrument command record of a piece).
// Banks are MSB << 8 | LSB; the target bank may carry the drum bit.
struct QelMomDlsInstrumentRequest {
  int32_t size = 28;
  QelMomDls* set = nullptr;
  int32_t kind = 0;
  uint32_t targetBank = 0;     // the bank searched in the set
  int32_t targetProgram = 0;   // the program searched in the set (kind 23)
  uint32_t sourceBank = 0;     // the bank a channel asks for (kinds 9, 23)
  int32_t sourceProgram = 0;   // the program a channel asks for (kind 23)
};

// What a channel asks for; set receives the set that answered.
struct QelMomDlsInstrumentLookup {
  uint8_t program = 0;
  uint8_t bankMsb = 0;
  uint8_t bankLsb = 0;
  uint8_t drum = 0;
  const QelMomDls* set = nullptr;
};

// The synthesiser side of the records: before a record's set is let go, the
// engine is told to drop every use of it (voices playing its waves, channels
// holding its instruments) while its lock is held, so the audio thread can
// never touch a set that is gone.
class QelMomDlsSetUser {
 public:
  virtual ~QelMomDlsSetUser() = default;
  virtual void LockEngine() = 0;
  virtual void UnlockEngine() = 0;
  // Called between LockEngine and UnlockEngine, once per set removed.
  virtual void ForgetDlsSet(const QelMomDls* set) = 0;
};

class QelMomDlsCustomInstruments {
 public:
  QelMomDlsCustomInstruments() = default;
  virtual ~QelMomDlsCustomInstruments() = default;
  QelMomDlsCustomInstruments(const QelMomDlsCustomInstruments&) = delete;
  QelMomDlsCustomInstruments& operator=(const QelMomDlsCustomInstruments&) = delete;

  // An adding kind (odd) appends a record holding a reference on the set:
  // 0, -999 without a set or size, -998. Any other kind removes every record
  // of the request's set (all records when it names none) as Remove does.
  ZvResult Apply(const QelMomDlsInstrumentRequest& request, QelMomDlsSetUser* user);
  // Unlinks the set's records under the list lock, then tells the user to
  // forget each set under the engine lock, then drops the references.
  // Returns the number of records removed.
  int Remove(const QelMomDls* set, QelMomDlsSetUser* user);
  // The records in order: the first whose set has the (possibly redirected)
  // instrument, without fallback. Runs on the audio thread under the engine
  // lock: no allocation; it takes only the list lock, which no one holds for
  // long.
  const DlsInstrument* Find(QelMomDlsInstrumentLookup* lookup);
  int Count();

 private:
  struct Record {
    QelMomDlsInstrumentRequest request;
    ZvRef<QelMomDls> set;
  };
  ZvMutex lock_;
  std::vector<Record> records_;
};
