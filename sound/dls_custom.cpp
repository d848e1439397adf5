/*
 * Turns samples and instrument descriptions supplied by the caller into a DLS collection, and
 * keeps a list of records that redirect bank and program lookups to chosen sets. A build first
 * copies the usable sample nodes to mono PCM, then walks the instruments and their regions, cuts
 * one window per placed region and adds it as a wave, and finally hands the collection to the
 * module. A bad sample or region is reported in the result but does not stop the build. The
 * records share one lock, and each holds a reference on its set.
 */
#include "sound/dls_custom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"

// ---------------------------------------------------------------------------
// Sample nodes

void QelMomDlsSampleNode::SetData(const uint8_t* data, uint32_t size, int owned) {
  // The previous buffer goes first, so data must not be a buffer this node already owns. With
  // owned nonzero the node later frees data with delete[], which means it has to come from new
  // uint8_t[].
  Release();
  data_ = data;
  size_ = size;
  owned_ = owned ? 1 : 0;
}

// Leaves owned_ as it was; with data_ null a second call frees nothing.
void QelMomDlsSampleNode::Release() {
  if (owned_ && data_) delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

namespace {

// A member name may only name a file below the folder it is looked up in.
bool IsContainedName(const char* name) {
  if (!name || !*name || ZvFile_IsAbsolute(name)) return false;
  const char* p = name;
  while (*p) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    // Only a part that is exactly two dots is refused: "a/../b" fails, while "a..b/c" passes. Both
    // slash kinds count as separators, whatever the platform.
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end ? end + 1 : end;
  }
  return true;
}

}  // namespace

// Returns 1 only when the named file was loaded. A missing file system, a refused name or a failed
// load returns 0 and leaves eight zero bytes as data, so a non-null GetData() does not prove that
// loading worked.
int QelMomDlsSampleNode::LoadFromFileSystem(ZvFileSystem* fs) {
  Release();
  if (fs && IsContainedName(GetName())) {
    uint32_t size = 0;
    if (uint8_t* buf = fs->LoadFile(GetName(), &size)) {
      SetData(buf, size, 1);
      return 1;
    }
  }
  auto* empty = new (std::nothrow) uint8_t[8]();
  // If even the small buffer can't be allocated, the node ends with null data and size 0.
  SetData(empty, empty ? 8 : 0, 1);
  return 0;
}

// Moves ownership but not the view: other keeps its pointer and size as a borrower, so its data is
// valid only while this node holds the buffer. If other was itself borrowing, both nodes borrow
// afterwards.
void QelMomDlsSampleNode::Assign(QelMomDlsSampleNode& other) {
  if (&other == this) return;
  Release();
  data_ = other.data_;
  size_ = other.size_;
  owned_ = other.owned_;
  other.owned_ = 0;
  name_ = other.name_;
  std::memcpy(params, other.params, sizeof params);
}

ZvFileSystem* QelMomDlsCustomSampleFile::GetFileSystem() const {
  return context_ ? &context_->fileSystem : nullptr;
}

ZvResult QelMomDlsCustomSampleFile::Allocate(int32_t n) {
  // Runs before n is checked, so a negative count is refused only after the streams have been
  // released.
  ReleaseStreams();
  if (n < 0) return ZV_ERR_ARG;
  for (int32_t i = 0; i < n; ++i) {
    auto node = std::unique_ptr<QelMomDlsSampleNode>(new (std::nothrow) QelMomDlsSampleNode(uint32_t(i)));
    if (!node) {
      // A failure partway releases the streams again instead of leaving a shorter list than was
      // asked for.
      ReleaseStreams();
      return ZV_ERR_NOMEM;
    }
    nodes.push_back(std::move(node));
  }
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Articulation from custom parameters

std::unique_ptr<DlsArticulator> QelMomDlsBuildArticulator(const QelMomDlsArticulation& a) {
  enum Unit { kTime, kSustain, kFrequency, kDepth };
  struct Param {
    int word;
    Unit unit;
    uint16_t source, control, destination;
  };
  // The base vibrato depth routes through no controller; only the
  // modulation-wheel depth goes through CC 1.
  static const Param kParams[] = {
      {DLS_ART_EG1_DELAY, kTime, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_DELAYTIME},
      {DLS_ART_EG1_ATTACK, kTime, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_ATTACKTIME},
      {DLS_ART_EG1_HOLD, kTime, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_HOLDTIME},
      {DLS_ART_EG1_DECAY, kTime, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_DECAYTIME},
      {DLS_ART_EG1_SUSTAIN, kSustain, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_SUSTAINLEVEL},
      {DLS_ART_EG1_RELEASE, kTime, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_RELEASETIME},
      {DLS_ART_LFO_PITCH_CC1, kDepth, CONN_SRC_LFO, CONN_SRC_CC1, CONN_DST_PITCH},
      {DLS_ART_LFO_DELAY, kTime, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_LFO_STARTDELAY},
      {DLS_ART_LFO_FREQUENCY, kFrequency, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_LFO_FREQUENCY},
      {DLS_ART_LFO_PITCH, kDepth, CONN_SRC_LFO, CONN_SRC_NONE, CONN_DST_PITCH},
      {DLS_ART_VIB_PITCH_CC1, kDepth, CONN_SRC_VIBRATO, CONN_SRC_CC1, CONN_DST_PITCH},
      {DLS_ART_VIB_DELAY, kTime, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_VIB_STARTDELAY},
      {DLS_ART_VIB_FREQUENCY, kFrequency, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_VIB_FREQUENCY},
      {DLS_ART_VIB_PITCH, kDepth, CONN_SRC_VIBRATO, CONN_SRC_NONE, CONN_DST_PITCH},
  };
  std::unique_ptr<DlsArticulator> art;
  for (const Param& p : kParams) {
    int32_t v = a.words[p.word];
    if (v == DLS_ART_ABSENT) continue;
    if (!art) {
      art.reset(new (std::nothrow) DlsArticulator);
      if (!art) return nullptr;
    }
    // Times, frequencies and depths are given in thousandths, so a time word of 1500 is converted
    // as 1.5 seconds. Sustain is the exception and is passed on as a whole percentage.
    int32_t scale = 0;
    switch (p.unit) {
      case kTime: scale = DlsSecondsToTimeCents(v * 0.001); break;
      case kSustain: scale = DlsPercentToDls(v); break;
      case kFrequency: scale = DlsFrequencyToAbsolutePitch(v * 0.001); break;
      case kDepth: scale = DlsTo1616(v * 0.001); break;
    }
    art->connections.push_back(DlsMakeConnection(p.source, p.control, p.destination, scale, 0));
  }
  return art;
}

// ---------------------------------------------------------------------------
// Region placement

ZvResult QelMomDlsPlaceRegion(const QelMomDlsRegionRecord& r, uint32_t sampleFrames,
                              int32_t nextStart, QelMomDlsRegionWindow* out) {
  // 64-bit arithmetic keeps the sums below from overflowing on extreme record values. A sample
  // with no frames fails at the start check, and out is written only after both checks pass.
  int64_t frames = sampleFrames;
  int64_t start = r.start < 0 ? 0 : r.start;
  if (start >= frames) return ZV_ERR_ARG;
  int64_t end = r.end;
  // End is inclusive. A negative end runs to the frame before the next region, or to the last
  // frame if nextStart is below 1 or not past start. With 1000 frames, start 100 and nextStart
  // 500, end is 499 and the window has 400 frames; with nextStart 50, end is 999.
  if (end < 0) end = (nextStart >= 1 && nextStart > start) ? int64_t(nextStart) - 1 : frames - 1;
  end = std::min(end, frames - 1);
  if (end < start) return ZV_ERR_ARG;
  int64_t n = end - start + 1;

  out->start = static_cast<uint32_t>(start);
  out->frames = static_cast<uint32_t>(n);
  out->sample = DlsWaveSample();
  out->sample.unityNote = static_cast<uint16_t>(std::clamp(r.pitch, 0, 127));
  out->sample.loopCount = r.loop > 0 ? 1 : 0;
  out->sample.loopType = static_cast<uint32_t>(r.loopType);
  if (out->sample.loopCount) {
    // Clamp the loop into the window: an empty or oversized loop spans it,
    // a start past it moves to its last frame, and the end never passes it.
    int64_t len = r.loopLength;
    if (len <= 0 || len > n) len = n;
    // Loop positions count from the start of the window, not of the sample. In a 400-frame window,
    // loop start 390 with length 50 is cut to length 10; start 100 with length 0 first becomes
    // 400, then is cut to 300.
    int64_t ls = std::clamp<int64_t>(r.loopStart, 0, n - 1);
    if (ls + len > n) len = n - ls;
    out->sample.loopStart = static_cast<uint32_t>(ls);
    out->sample.loopLength = static_cast<uint32_t>(len);
  }
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Builder

namespace {

// One entry per node taken in, kept even when the intake failed. With ok false the name can still
// be matched, but a region that uses it is refused.
struct IntakeSample {
  const QelMomDlsSampleNode* node = nullptr;
  bool ok = false;
  uint16_t bits = 0;
  uint32_t rate = 0;
  uint32_t frames = 0;
  const uint8_t* data = nullptr;  // mono, owned by the collection
};

// Keeps the first channel of each frame, as 8-bit unsigned or 16-bit signed
// samples in a new buffer owned by the collection. signedIn tells the
// signedness of the source. Data that could be played in place is copied too:
// the collection then never points into a node, which may be released (or
// borrow a container's bytes) while the set is still playing.
ZvResult TakeFirstChannel(DlsCollection* c, const uint8_t* src, uint32_t frames, int bits,
                          int channels, bool signedIn, IntakeSample* out) {
  size_t bytes = size_t(bits / 8);
  // The two extra bytes keep the allocation non-empty when there are no frames, so data is
  // non-null after success.
  auto buf = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(frames) * bytes + 2]);
  if (!buf) return ZV_ERR_NOMEM;
  for (uint32_t f = 0; f < frames; ++f) {
    const uint8_t* s = src + size_t(f) * channels * bytes;
    if (bits == 8) {
      // Subtracting 128 modulo 256 moves signed silence 0x00 to the unsigned midpoint 0x80, and
      // 0x80, the lowest signed value, to 0x00.
      buf[f] = signedIn ? uint8_t(s[0] - 128) : s[0];
    } else {
      // Bytes are read and written low byte first, so the result does not depend on the host's
      // byte order. For unsigned input the midpoint 0x8000 becomes 0.
      uint16_t v = uint16_t(s[0] | s[1] << 8);
      if (!signedIn) v = uint16_t(v - 32768);
      buf[2 * f] = uint8_t(v);
      buf[2 * f + 1] = uint8_t(v >> 8);
    }
  }
  // This pointer survives the move below, since moving the unique_ptr transfers the array without
  // relocating it.
  out->data = buf.get();
  out->frames = frames;
  out->bits = static_cast<uint16_t>(bits);
  c->convertedBuffers.push_back(std::move(buf));
  out->ok = true;
  return ZV_OK;
}

// 0 taken (or skipped for an unknown format), -999, -998.
ZvResult Intake(const QelMomDlsCustom& builder, DlsCollection* c, const QelMomDlsSampleNode& node,
                IntakeSample* out) {
  out->node = &node;
  const int32_t* p = node.params;
  if (p[QELMOM_PARAM_FORMAT] == QELMOM_SAMPLE_RAW_PCM) {
    int bits = p[QELMOM_PARAM_BITS];
    int channels = p[QELMOM_PARAM_CHANNELS];
    if ((bits != 8 && bits != 16) || channels < 1 || channels > 2 || p[QELMOM_PARAM_RATE] <= 0)
      return ZV_ERR_ARG;
    if (!node.GetData()) return ZV_ERR_ARG;
    out->rate = static_cast<uint32_t>(p[QELMOM_PARAM_RATE]);
    // A trailing partial frame is dropped: 10 bytes of 16-bit stereo have 4 bytes per frame and
    // give 2 frames.
    uint32_t frames = node.GetSize() / uint32_t(channels * bits / 8);
    return TakeFirstChannel(c, node.GetData(), frames, bits, channels, p[QELMOM_PARAM_SIGNED] != 0, out);
  }
  if (p[QELMOM_PARAM_FORMAT] == QELMOM_SAMPLE_ENCODED) {
    if (!builder.decoder || !node.GetData()) return ZV_ERR_ARG;
    QelMomDlsDecodedSample d;
    ZvResult r = builder.decoder(node.GetData(), node.GetSize(), &d);
    // Takes ownership before any check so that each return path frees the decoder's buffer, which
    // therefore has to be allocated with new uint8_t[].
    std::unique_ptr<uint8_t[]> owned(d.data);
    if (r < 0 || !d.data) return r < 0 ? r : ZV_ERR_ARG;
    if ((d.bits != 8 && d.bits != 16) || d.channels < 1 || d.channels > 2 || d.rate == 0)
      return ZV_ERR_ARG;
    out->rate = d.rate;
    // Decoded samples are taken as signed at both widths, so 8-bit output is shifted to unsigned
    // here.
    return TakeFirstChannel(c, d.data, d.frames, d.bits, d.channels, true, out);
  }
  // Not an error by itself, but ok stays false, so a region naming this sample makes the build
  // report ZV_ERR_ARG.
  return ZV_OK;  // another format ends the intake of this sample
}

// The name array in a region record may be filled to its last byte with no terminator, so the scan
// stops at cap.
size_t BoundedLength(const char* s, size_t cap) {
  size_t n = 0;
  while (n < cap && s[n]) ++n;
  return n;
}

// Index into samples of the sample a region names: first by the whole name
// ignoring case, then exactly by the part after the last separator. -1.
int FindSample(const std::vector<IntakeSample>& samples, const char* file) {
  std::string name(file, BoundedLength(file, sizeof(QelMomDlsRegionRecord::file)));
  for (size_t i = 0; i < samples.size(); ++i)
    if (ZvFile_CompareNoCase(samples[i].node->GetName(), name.c_str()) == 0) return int(i);
  for (size_t i = 0; i < samples.size(); ++i) {
    ZvString base = ZvFile(samples[i].node->GetName()).GetFileName();
    if (std::strcmp(base.Data(), name.c_str()) == 0) return int(i);
  }
  return -1;
}

uint16_t Key7(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 127)); }

// Fills the collection from the patch and carries on after errors. It keeps references to the
// patch and sample list, so both must outlive it.
class CustomBuild {
 public:
  CustomBuild(DlsCollection* c, const QelMomDlsPatchDescription& patch,
              const std::vector<IntakeSample>& samples)
      : c_(c), patch_(patch), samples_(samples) {}

  ZvResult failure = ZV_OK;

  void Instruments() {
    for (int32_t i = 0; i < patch_.instrumentCount; ++i) Instrument(patch_.instruments[i]);
  }

 private:
  // A later failure replaces an earlier one, so the caller sees the last error, not the first.
  void Fail(ZvResult r) { failure = r; }

  void Instrument(const QelMomDlsInstrumentRecord& d) {
    auto ins = std::unique_ptr<DlsInstrument>(new (std::nothrow) DlsInstrument);
    if (!ins) return Fail(ZV_ERR_NOMEM);
    ins->owner = c_;
    ins->bank = static_cast<uint32_t>(d.bank) | (d.isDrum ? DLS_DRUM_BANK_BIT : 0);
    ins->program = static_cast<uint32_t>(d.patch);
    ins->articulator = QelMomDlsBuildArticulator(d.articulation);
    int64_t first = d.firstRegion;
    int64_t count = d.regionCount;
    // The sum is 64-bit, so it can't wrap past the limit. An instrument with a bad region range is
    // still added, but without regions.
    if (first < 0 || count < 0 || first + count > patch_.regionCount) {
      Fail(ZV_ERR_ARG);
      count = 0;
    }
    for (int64_t k = first; k < first + count; ++k) Region(ins.get(), d, static_cast<int32_t>(k));
    c_->instruments.push_back(std::move(ins));
  }

  void Region(DlsInstrument* ins, const QelMomDlsInstrumentRecord& insDesc, int32_t index) {
    const QelMomDlsRegionRecord& d = patch_.regions[index];
    auto r = std::unique_ptr<DlsRegion>(new (std::nothrow) DlsRegion);
    if (!r) return Fail(ZV_ERR_NOMEM);
    r->owner = ins;
    r->keyRange = {Key7(d.keyMin), Key7(d.keyMax)};
    r->velocityRange = {Key7(d.velMin), Key7(d.velMax)};
    r->articulator = QelMomDlsBuildArticulator(d.articulation);
    // The region's own gain wins, then the instrument's; if both are absent, the region keeps its
    // default.
    int32_t gain = d.articulation.words[DLS_ART_GAIN];
    if (gain == DLS_ART_ABSENT) gain = insDesc.articulation.words[DLS_ART_GAIN];
    if (gain != DLS_ART_ABSENT) r->gain = gain;
    r->tableIndex = UINT32_MAX;  // no wave until one is placed

    int s = FindSample(samples_, d.file);
    if (s < 0 || !samples_[size_t(s)].ok) {
      Fail(ZV_ERR_ARG);
    } else {
      const IntakeSample& smp = samples_[size_t(s)];
      // The next region in the patch array bounds this one only if it resolves to the same sample,
      // even when it belongs to another instrument. The order of region records therefore decides
      // where an open-ended region stops.
      int32_t nextStart = -1;
      if (index + 1 < patch_.regionCount &&
          FindSample(samples_, patch_.regions[index + 1].file) == s)
        nextStart = patch_.regions[index + 1].start;
      QelMomDlsRegionWindow win;
      ZvResult res = QelMomDlsPlaceRegion(d, smp.frames, nextStart, &win);
      if (res < 0) {
        Fail(res);
      } else {
        r->tableIndex = AddWave(smp, win);
        r->sample.reset(new (std::nothrow) DlsWaveSample(win.sample));
        if (!r->sample) Fail(ZV_ERR_NOMEM);
      }
    }
    // A region that got no wave is kept too, with tableIndex still UINT32_MAX.
    ins->regions.push_back(std::move(r));
  }

  // One wave and pool cue per region window.
  uint32_t AddWave(const IntakeSample& s, const QelMomDlsRegionWindow& win) {
    DlsWaveClass w;
    w.formatTag = WAVE_FORMAT_PCM;
    w.channels = 1;
    w.sampleRate = s.rate;
    w.bitsPerSample = s.bits;
    w.blockAlign = static_cast<uint16_t>(s.bits / 8);
    w.avgBytesPerSec = s.rate * w.blockAlign;
    w.sampleFrames = win.frames;
    // Points into the collection's converted buffer without copying, so regions sharing a sample
    // share its bytes. Window start 100 at 16 bits gives byte offset 200.
    w.data = s.data + size_t(win.start) * w.blockAlign;
    w.sample = win.sample;
    w.hasSample = true;
    c_->waves.push_back(w);
    // cueOffsets and cueWaves grow together so that one cue index serves both.
    c_->cueOffsets.push_back(0);
    c_->cueWaves.push_back(static_cast<int32_t>(c_->waves.size() - 1));
    return static_cast<uint32_t>(c_->cueWaves.size() - 1);
  }

  DlsCollection* c_;
  const QelMomDlsPatchDescription& patch_;
  const std::vector<IntakeSample>& samples_;
};

}  // namespace

ZvResult QelMomDlsCustom::Build(QelMomDls* module, const QelMomDlsCustomSampleFile& file,
                                const QelMomDlsPatchDescription& patch) {
  if (!module) return ZV_ERR_ARG;
  // With no nodes the call succeeds and the module keeps its present collection.
  if (file.nodes.empty()) return ZV_OK;
  if (patch.instrumentCount < 0 || patch.regionCount < 0 ||
      (patch.instrumentCount && !patch.instruments) || (patch.regionCount && !patch.regions))
    return ZV_ERR_ARG;

  // Read before AdoptCollection, because the new collection takes over the context of the one the
  // module holds now.
  void* context = module->GetCollection() ? module->GetCollection()->context : nullptr;
  auto c = std::unique_ptr<DlsCollection>(new (std::nothrow) DlsCollection(context));
  if (!c) return ZV_ERR_NOMEM;

  ZvResult failure = ZV_OK;
  std::vector<IntakeSample> samples;
  for (const auto& node : file.nodes) {
    // Skipped nodes get no entry, so positions in samples can differ from positions in file.nodes.
    if (node->params[QELMOM_PARAM_KIND] != QELMOM_MEMBER_OTHER) continue;
    IntakeSample s;
    ZvResult r = Intake(*this, c.get(), *node, &s);
    if (r < 0) failure = r;
    samples.push_back(s);
  }

  CustomBuild build(c.get(), patch, samples);
  build.Instruments();
  // A build error takes precedence over an intake error.
  if (build.failure < 0) failure = build.failure;
  c->instrumentCount = static_cast<int32_t>(c->instruments.size());
  c->LinkRegions();
  // The module receives the collection even when failure is set, so a negative result can come
  // with a partly filled set.
  module->AdoptCollection(std::move(c));
  return failure;
}

// ---------------------------------------------------------------------------
// Custom instrument records

ZvResult QelMomDlsCustomInstruments::Apply(const QelMomDlsInstrumentRequest& request,
                                           QelMomDlsSetUser* user) {
  // Bit 0 of kind selects adding; when it is clear, the records of request.set are removed, or all
  // records if the set is null.
  if (!(request.kind & 1)) {
    Remove(request.set, user);
    return ZV_OK;
  }
  if (!request.set || request.size == 0) return ZV_ERR_ARG;
  // The record's own reference keeps the set alive until the record is removed.
  Record rec{request, ZvRef<QelMomDls>::Share(request.set)};
  ZvMutexLock hold(lock_);
  records_.push_back(std::move(rec));
  return ZV_OK;
}

int QelMomDlsCustomInstruments::Remove(const QelMomDls* set, QelMomDlsSetUser* user) {
  // Declared outside the lock scope so that the removed references outlive both locks and the
  // notifications below.
  std::vector<Record> removed;
  {
    // Only the list lock here: the audio thread takes it under the engine
    // lock, so the engine lock must not be taken while holding it.
    ZvMutexLock hold(lock_);
    auto keep = records_.begin();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (!set || it->set.get() == set)
        removed.push_back(std::move(*it));
      else
        *keep++ = std::move(*it);
    }
    records_.erase(keep, records_.end());
  }
  if (user && !removed.empty()) {
    user->LockEngine();
    std::vector<const QelMomDls*> told;
    for (const Record& r : removed) {
      // Several records may hold the same set, but the user is told once per set.
      if (std::find(told.begin(), told.end(), r.set.get()) != told.end()) continue;
      told.push_back(r.set.get());
      user->ForgetDlsSet(r.set.get());
    }
    user->UnlockEngine();
  }
  return static_cast<int>(removed.size());  // the references drop here
}

// Tries records in the order they were added and returns the first instrument found. A record that
// matches but whose set lacks the instrument does not end the search. lookup->set is written only
// on success and adds no reference.
const DlsInstrument* QelMomDlsCustomInstruments::Find(QelMomDlsInstrumentLookup* lookup) {
  if (!lookup) return nullptr;
  ZvMutexLock hold(lock_);
  // MSB and LSB occupy separate bytes with 7 bits each, so MSB 1 and LSB 2 give 0x0102. Masking
  // sourceBank with 0x7F7F below removes its other bits, the drum flag among them, before
  // comparing.
  const uint32_t asked = uint32_t(lookup->bankMsb & 0x7F) << 8 | (lookup->bankLsb & 0x7F);
  for (const Record& r : records_) {
    const QelMomDlsInstrumentRequest& q = r.request;
    uint32_t bank = asked;
    uint32_t program = lookup->program;
    bool drum = lookup->drum != 0;
    if (q.kind == QELMOM_CUSTOM_ANY) {
      // the channel's own bank and program
    } else if (q.kind == QELMOM_CUSTOM_BANK && (q.sourceBank & 0x7F7F) == asked) {
      bank = q.targetBank;
      // A redirected lookup takes its drum flag from the target bank, overriding the channel's
      // own.
      drum = (q.targetBank & DLS_DRUM_BANK_BIT) != 0;
    } else if (q.kind == QELMOM_CUSTOM_PATCH && (q.sourceBank & 0x7F7F) == asked &&
               q.sourceProgram == lookup->program) {
      bank = q.targetBank;
      program = static_cast<uint32_t>(q.targetProgram);
      drum = (q.targetBank & DLS_DRUM_BANK_BIT) != 0;
    } else {
      continue;
    }
    const DlsInstrument* ins = r.set->FindInstrument(bank & 0x7F, (bank >> 8) & 0x7F, program, drum, false);
    if (ins) {
      lookup->set = r.set.get();
      return ins;
    }
  }
  return nullptr;
}

int QelMomDlsCustomInstruments::Count() {
  ZvMutexLock hold(lock_);
  return static_cast<int>(records_.size());
}
