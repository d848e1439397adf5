/*
 * Reads a DLS instrument bank from memory and answers what a synthesiser voice needs for a note.
 * Nested chunk readers walk the RIFF tree through one RiffSource and fill a DlsCollection with
 * instruments, regions, articulators and waves; LinkWaves and then LinkRegions turn file offsets
 * into indexes and pointers. At note time an instrument is looked up, its matching regions are
 * found, and PrepareRegion fills a wave record and articulation words converted to plain units.
 * QelMomDls owns the collection and forwards to it. Playable waves may point straight into the
 * caller's bytes, so those bytes must stay valid as long as the collection is used.
 */
#include "sound/dls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "audio/zv_pcm.h"

namespace {

constexpr uint32_t kRIFF = RiffFourCC("RIFF");
constexpr uint32_t kLIST = RiffFourCC("LIST");
// List type given to chunks other than RIFF and LIST, which carry no type word of their own.
constexpr uint32_t kBlank = RiffFourCC("    ");
constexpr uint32_t kColh = RiffFourCC("colh");
constexpr uint32_t kVers = RiffFourCC("vers");
constexpr uint32_t kPtbl = RiffFourCC("ptbl");
constexpr uint32_t kWvpl = RiffFourCC("wvpl");
constexpr uint32_t kLins = RiffFourCC("lins");
constexpr uint32_t kInsh = RiffFourCC("insh");
constexpr uint32_t kLrgn = RiffFourCC("lrgn");
constexpr uint32_t kRgn = RiffFourCC("rgn ");
constexpr uint32_t kRgn2 = RiffFourCC("rgn2");
constexpr uint32_t kRgnh = RiffFourCC("rgnh");
constexpr uint32_t kWlnk = RiffFourCC("wlnk");
constexpr uint32_t kWsmp = RiffFourCC("wsmp");
constexpr uint32_t kLart = RiffFourCC("lart");
constexpr uint32_t kLar2 = RiffFourCC("lar2");
constexpr uint32_t kArt1 = RiffFourCC("art1");
constexpr uint32_t kArt2 = RiffFourCC("art2");
constexpr uint32_t kWave = RiffFourCC("wave");
constexpr uint32_t kFmt = RiffFourCC("fmt ");
constexpr uint32_t kData = RiffFourCC("data");

// Level word with which drum and melodic instruments share their bank numbers.
constexpr int32_t kLevelSharedBanks = 210;

// Values are put together byte by byte, low byte first, so neither the host's byte order nor an
// odd address matters: bytes 34 12 give 0x1234.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// Rounds halves away from zero (2.5 to 3, -2.5 to -3) and pins values beyond 32 bits to the
// nearest limit. NaN has to be caught first, because it fails both range comparisons and would
// reach the conversion.
int32_t SaturateRound(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::llround(v));
}

// The payload of the open chunk: its bytes in memory and its size. The chunk
// is known to lie inside the data (Enter checks it).
struct Payload {
  const uint8_t* p = nullptr;
  uint32_t size = 0;
};

// A container or an empty stack yields a null pointer with size 0, so the size tests in the
// readers skip it without a separate check. The 8 skipped bytes are the chunk's id and size words.
Payload OpenPayload(RiffSource& src) {
  const RiffChunk* c = src.Top();
  Payload pl;
  if (!c) return pl;
  uint64_t begin = c->start + 8;
  if (c->id == kRIFF || c->id == kLIST) return pl;  // containers have no flat payload
  pl.p = src.BaseAddress() + begin;
  pl.size = c->size;
  return pl;
}

// The bytes of a structure at the start of a payload whose first word is its
// own size: where the records after it start, kept inside the payload.
uint32_t RecordsOffset(uint32_t cbSize, uint32_t minimum, uint32_t payloadSize) {
  // With a minimum of 20 and a payload of 60, a stated size of 24 gives 24, while 4 or 100 falls
  // back to 20. The caller must already know that the payload holds the minimum; otherwise its
  // later subtraction of this offset from the payload size would wrap.
  if (cbSize < minimum || cbSize > payloadSize) return minimum;
  return cbSize;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void QelMomDlsArticulation::Reset() {
  // Word 0 holds the record's byte size, so marking starts at word 1. The absent mark lets a
  // reader tell a value that was never set from a real 0.
  words[0] = static_cast<int32_t>(sizeof(QelMomDlsArticulation));
  for (int i = 1; i < kDlsArticulationWords; ++i) words[i] = DLS_ART_ABSENT;
}

void QelMomDlsInitInstrumentRecord(QelMomDlsInstrumentRecord* r) {
  std::memset(r, 0, sizeof *r);
  r->size = sizeof *r;
  r->articulation.Reset();
}

// The lower key and velocity bounds stay 0 from the memset, so the defaults cover the full 0 to
// 127 range around middle C (60). The articulation must be reset after the memset, which would
// otherwise wipe its absent marks.
void QelMomDlsInitRegionRecord(QelMomDlsRegionRecord* r) {
  std::memset(r, 0, sizeof *r);
  r->size = sizeof *r;
  r->pitch = 60;
  r->keyMax = 127;
  r->velMax = 127;
  r->start = -1;
  r->end = -1;
  r->articulation.Reset();
}

// The loop end is exclusive: start 100 with length 50 needs at least 150 frames. The sum is taken
// in 64 bits because a start near the 32-bit limit plus a small length would wrap to a low number
// and pass.
bool DlsLoopIsValid(const DlsWaveSample& s, uint32_t frames) {
  if (s.loopCount == 0 || s.loopLength == 0) return false;
  return uint64_t(s.loopStart) + s.loopLength <= frames;
}

// Packs three 4-bit transforms and four flags: output in bits 0-3, control in 4-7 with its bipolar
// and invert flags in 8 and 9, source in 10-13 with its flags in 14 and 15. A source transform of
// 1 with invert set gives 0x0400 + 0x8000 = 0x8400; a bipolar source alone gives 0x4000.
uint16_t DlsMakeTransform(uint16_t sourceTransform, bool sourceBipolar, bool sourceInvert,
                          uint16_t controlTransform, bool controlBipolar, bool controlInvert,
                          uint16_t outputTransform) {
  return static_cast<uint16_t>((outputTransform & 0xF) | (controlTransform & 0xF) << 4 |
                               (controlBipolar ? 1u << 8 : 0) | (controlInvert ? 1u << 9 : 0) |
                               (sourceTransform & 0xF) << 10 | (sourceBipolar ? 1u << 14 : 0) |
                               (sourceInvert ? 1u << 15 : 0));
}

// Scale comes before transform in the arguments, the reverse of their order in a file record.
DlsConnection DlsMakeConnection(uint16_t source, uint16_t control, uint16_t destination,
                                int32_t scale, uint16_t transform) {
  DlsConnection c;
  c.source = source;
  c.control = control;
  c.destination = destination;
  c.transform = transform;
  c.scale = scale;
  return c;
}

// All three ids must match, and the first match wins when a bank repeats a connection. The pointer
// refers into the connections vector and is lost if that vector grows.
const DlsConnection* DlsArticulator::Find(uint16_t source, uint16_t control,
                                          uint16_t destination) const {
  for (const DlsConnection& c : connections)
    if (c.source == source && c.control == control && c.destination == destination) return &c;
  return nullptr;
}

// Matches come out in file order, so a capacity of 1 picks the first region listed. The pointers
// stay owned by the instrument.
int DlsInstrument::FindRegions(int key, int velocity, int capacity, const DlsRegion** out) const {
  int n = 0;
  for (const auto& r : regions) {
    if (n >= capacity) break;
    if (r->Covers(key, velocity)) out[n++] = r.get();
  }
  return n;
}

// ---------------------------------------------------------------------------
// Conversions

double DlsLog2(uint64_t x) {
  // The result is log2(x / 2^20), so x = 1048576 gives 0. Zero is answered first with a hugely
  // negative value, since doubling it below would never reach the range and the loop would not
  // end.
  if (x < 1) return -1000000.0;
  static double table[65];
  // The table is filled once, on the first call; C++ makes other threads wait for this
  // initialisation of a function-local static.
  static bool built = [] {
    for (int i = 0; i <= 64; ++i) table[i] = std::log2(1.0 + i / 64.0);
    return true;
  }();
  (void)built;
  // Halving or doubling brings m into [2^20, 2^21) while count keeps the whole octaves. The rest
  // is interpolated between 65 table points: x = 1572864 gives t = 32, f = 0 and table[32] =
  // log2(1.5), about 0.585.
  double m = static_cast<double>(x);
  int count = 0;
  while (m >= 2097152.0) { m *= 0.5; ++count; }
  while (m < 1048576.0) { m *= 2.0; --count; }
  double t = (m - 1048576.0) / 1048576.0 * 64.0;
  int i = static_cast<int>(t);
  // Keeps i + 1 within the table's last entry, 64.
  if (i > 63) i = 63;
  double f = t - i;
  return count + table[i] + f * (table[i + 1] - table[i]);
}

// The result is absolute cents in 16.16 fixed point, where 6900 stands for 440 Hz and each octave
// adds 1200: 440 Hz scales to 2^20, whose DlsLog2 is 0, and 880 Hz gives 8100 cents.
int32_t DlsFrequencyToAbsolutePitch(double hz) {
  double scaled = hz * (1048576.0 / 440.0);
  uint64_t x = 0;
  // Zero, negative and NaN frequencies leave x at 0, and the large negative logarithm then
  // saturates to INT32_MIN.
  if (scaled >= 1.0) x = scaled >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(std::llround(scaled));
  return SaturateRound((1200.0 * DlsLog2(x) + 6900.0) * 65536.0);
}

// Inverse of DlsFrequencyToAbsolutePitch. The exponent is held between 20 octaves below and 10
// above 440 Hz, so extreme words still give a finite frequency of about 0.0004 to 450560 Hz.
double DlsAbsolutePitchToFrequency(int32_t pitch) {
  double e = (pitch / 65536.0 - 6900.0) / 1200.0;
  e = std::clamp(e, -20.0, 10.0);
  return 440.0 * std::exp2(e);
}

// Time cents are 1200 times log2 of the seconds, in 16.16: 1 s gives 0 and 0.5 s gives -1200 x
// 65536. The negated comparison also sends NaN to the zero-time marker, since no logarithm exists
// for it or for zero.
int32_t DlsSecondsToTimeCents(double seconds) {
  if (!(seconds > 0.0)) return DLS_TIME_ZERO;
  return SaturateRound(std::log2(seconds) * 1200.0 * 65536.0);
}

// The marker is tested first because it means exactly no time, which the exponential curve never
// reaches. A word of 0 gives 1000 ms and 1200 x 65536 gives 2000 ms.
double DlsTimeCentsToMs(int32_t timeCents) {
  if (timeCents == DLS_TIME_ZERO) return 0.0;
  return std::exp2(timeCents / (1200.0 * 65536.0)) * 1000.0;
}

double DlsCentsToRatio(double cents) { return std::exp2(cents / 1200.0); }
// One percent is ten units of 65536, so 100 percent becomes 65536000.
int32_t DlsPercentToDls(double percent) { return SaturateRound(percent * 655360.0); }
int32_t DlsTo1616(double value) { return SaturateRound(value * 65536.0); }

// Input counts 1/655360 dB and the gain doubles every 6 dB from unity at 2^24: -6 dB (-3932160)
// gives 8388608. Positive input raises the gain, and from +42 dB on the result is capped at
// INT32_MAX.
int32_t DlsAttenuationToGain(int32_t attenuation) {
  double db = attenuation / 655360.0;
  double g = std::exp2(db / 6.0) * 16777216.0;
  return SaturateRound(std::min(g, 2147483647.0));
}

// ---------------------------------------------------------------------------
// RIFF source

int RiffSource::Enter() {
  // Opens the chunk at the current position and pushes it on the stack. 0 means opened, 1 that the
  // open chunk is no container, 2 that no further chunk follows, and a negative code a malformed
  // or too deeply nested chunk. Nothing is pushed unless the result is 0.
  uint8_t h[12];
  uint64_t pos = Tell();
  uint64_t limit = Size();
  if (depth_ == 0) {
    // One root chunk is accepted, at offset 0; once it has been left the position has moved on,
    // and the next call reports the end.
    if (pos != 0) return 2;
  } else {
    const RiffChunk& top = stack_[depth_ - 1];
    if (top.id != kRIFF && top.id != kLIST) return 1;
    limit = TopEnd();
    // Fewer than 8 bytes left in a container cannot hold a chunk header and count as its end, not
    // as an error.
    if (pos >= limit || limit - pos < 8) return 2;
  }
  if (depth_ >= kMaxDepth) return ZV_ERR_ARG;
  // Matters for the root, where data too short for a header is an error; for a child the test
  // above has already answered.
  if (limit - pos < 8) return ZV_ERR_ARG;
  Seek(pos);
  if (Read(h, 8) != 8) return ZV_ERR_ARG;
  RiffChunk c;
  c.start = pos;
  c.id = U32(h);
  c.size = U32(h + 4);
  c.listType = kBlank;
  // A chunk that runs past its container or the data is refused here, so no
  // reader ever looks beyond the bytes present.
  if (uint64_t(c.size) > limit - pos - 8) return ZV_ERR_ARG;
  if (c.id == kRIFF || c.id == kLIST) {
    // The type word is counted in the chunk's size, so a container smaller than 4 bytes cannot
    // hold it. Reading it leaves the position at the first child, 12 bytes after the chunk's
    // start.
    if (c.size < 4 || Read(h + 8, 4) != 4) return ZV_ERR_ARG;
    c.listType = U32(h + 8);
  }
  stack_[depth_++] = c;
  return 0;
}

// Moves past the chunk from its recorded size, wherever reading stopped, so a reader may ignore or
// half read a chunk. Chunks are padded to even offsets: one starting at 12 with 5 payload bytes
// ends at 25, and the next starts at 26.
void RiffSource::Leave() {
  if (depth_ == 0) return;
  const RiffChunk& c = stack_[--depth_];
  uint64_t end = c.start + 8 + c.size;
  Seek(end + (end & 1));
}

// End of the open chunk without its pad byte, or the end of the data when nothing is open.
uint64_t RiffSource::TopEnd() const {
  if (!depth_) return Size();
  const RiffChunk& c = stack_[depth_ - 1];
  return c.start + 8 + c.size;
}

// Near the end of the data this copies just the bytes that remain and returns their number, so
// callers compare the result with what they asked for.
uint32_t RiffMemory::Read(void* buffer, uint32_t count) {
  if (pos_ >= size_) return 0;
  uint64_t n = std::min<uint64_t>(count, size_ - pos_);
  std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return static_cast<uint32_t>(n);
}

// ---------------------------------------------------------------------------
// Chunk readers

// Base of the chunk readers: each walks the children of the open container.
class RiffChunkProcessor {
 public:
  virtual ~RiffChunkProcessor() = default;

 protected:
  // Calls visit(chunk) for every child of the open container; stops at the
  // end of the container or at the first failure of visit or of the RIFF walk.
  template <typename Visit>
  static ZvResult ForEachChild(RiffSource& src, Visit&& visit) {
    for (;;) {
      // A failed Enter has pushed nothing, so that path has nothing to leave. After a successful
      // one, Leave runs before the result of visit is tested, which keeps the stack balanced even
      // when a nested walk fails.
      int e = src.Enter();
      if (e == 1 || e == 2) return ZV_OK;
      if (e < 0) return e;
      ZvResult r = visit(*src.Top());
      src.Leave();
      if (r < 0) return r;
    }
  }
};

// Fills an articulator slot from the first art1 or art2 chunk of a list. The same slot may be
// offered by several lists, and the first one that fills it is kept.
class RiffDlsArtChunkReader : public RiffChunkProcessor {
 public:
  explicit RiffDlsArtChunkReader(DlsCollection* c) : collection_(c) {}

  // Reads the open "lart"/"lar2" list into *slot, unless it holds one already.
  ZvResult Read(RiffSource& src, std::unique_ptr<DlsArticulator>* slot) {
    return ForEachChild(src, [&](const RiffChunk& c) -> ZvResult {
      if (*slot) return ZV_OK;
      if (c.id != kArt1 && c.id != kArt2) return ZV_OK;
      // Marks the whole collection as level 2, which FullEnvelopeRange requires. An art2 chunk met
      // after the slot is filled is skipped above and does not raise the level.
      if (c.id == kArt2) collection_->level = 2;
      return ReadConnections(src, slot);
    });
  }

 private:
  ZvResult ReadConnections(RiffSource& src, std::unique_ptr<DlsArticulator>* slot) {
    Payload pl = OpenPayload(src);
    auto art = std::unique_ptr<DlsArticulator>(new (std::nothrow) DlsArticulator);
    if (!art) return ZV_ERR_NOMEM;
    // A chunk too short for its header still yields an empty articulator. This differs from having
    // none: with an articulator present, lookups fall back to the default connections.
    if (pl.size >= 8) {
      uint32_t off = RecordsOffset(U32(pl.p), 8, pl.size);
      // The stated count is limited to the 12-byte records that fit. A 44-byte payload with an
      // 8-byte header holds (44 - 8) / 12 = 3 records, even if the header claims 1000.
      uint32_t count = std::min<uint32_t>(U32(pl.p + 4), (pl.size - off) / 12);
      art->connections.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* b = pl.p + off + 12 * i;
        // Each record holds source, control, destination and transform as 16-bit words, then the
        // 32-bit scale at offset 8.
        art->connections[i] = DlsMakeConnection(U16(b), U16(b + 2), U16(b + 4), I32(b + 8), U16(b + 6));
      }
    }
    *slot = std::move(art);
    return ZV_OK;
  }

  DlsCollection* collection_;
};

class RiffDlsWsmpChunkReader : public RiffChunkProcessor {
 public:
  // Reads the open "wsmp" chunk; false when it is too short to be one.
  static bool Read(RiffSource& src, DlsWaveSample* s) {
    // The output is written only after the size test, so a false result leaves the caller's record
    // as it was.
    Payload pl = OpenPayload(src);
    if (pl.size < 20) return false;
    *s = DlsWaveSample();
    s->unityNote = U16(pl.p + 4);
    s->fineTune = static_cast<int16_t>(U16(pl.p + 6));
    s->attenuation = I32(pl.p + 8);
    s->options = U32(pl.p + 12);
    uint32_t off = RecordsOffset(U32(pl.p), 20, pl.size);
    // Limited to the 16-byte loop records actually present, like the connection count of an
    // articulator.
    uint32_t loops = std::min<uint32_t>(U32(pl.p + 16), (pl.size - off) / 16);
    s->loopCount = loops;
    // Each record overwrites the one before, so the last loop's type, start and length remain
    // while loopCount tells how many were read.
    for (uint32_t i = 0; i < loops; ++i) {
      const uint8_t* b = pl.p + off + 16 * i;
      s->loopType = U32(b + 4);
      s->loopStart = U32(b + 8);
      s->loopLength = U32(b + 12);
    }
    return true;
  }
};

// Reads one region. Chunks may come in any order, and a header or wave link shorter than 12 bytes
// is ignored, leaving those fields as they were.
class RiffDlsRgnChunkReader : public RiffChunkProcessor {
 public:
  explicit RiffDlsRgnChunkReader(DlsCollection* c) : collection_(c) {}

  ZvResult Read(RiffSource& src, DlsRegion* r) {
    return ForEachChild(src, [&](const RiffChunk& c) -> ZvResult {
      Payload pl = OpenPayload(src);
      if (c.id == kRgnh && pl.size >= 12) {
        r->keyRange = {U16(pl.p), U16(pl.p + 2)};
        r->velocityRange = {U16(pl.p + 4), U16(pl.p + 6)};
        r->options = U16(pl.p + 8);
        r->keyGroup = U16(pl.p + 10);
      } else if (c.id == kWlnk && pl.size >= 12) {
        r->waveLinkOptions = U16(pl.p);
        r->phaseGroup = U16(pl.p + 2);
        r->channel = U32(pl.p + 4);
        r->tableIndex = U32(pl.p + 8);
      } else if (c.id == kWsmp) {
        DlsWaveSample s;
        if (RiffDlsWsmpChunkReader::Read(src, &s)) {
          // The region gets a sample record of its own only here. If it stays null, LinkRegions
          // uses the wave's record instead.
          r->sample.reset(new (std::nothrow) DlsWaveSample(s));
          if (!r->sample) return ZV_ERR_NOMEM;
        }
      } else if (c.id == kLIST && (c.listType == kLart || c.listType == kLar2)) {
        return RiffDlsArtChunkReader(collection_).Read(src, &r->articulator);
      }
      return ZV_OK;
    });
  }

 private:
  DlsCollection* collection_;
};

class RiffDlsInsChunkReader : public RiffChunkProcessor {
 public:
  explicit RiffDlsInsChunkReader(DlsCollection* c) : collection_(c) {}

  ZvResult Read(RiffSource& src, DlsInstrument* ins) {
    // Zero until the header chunk is read, so a region list placed before the header yields no
    // regions.
    uint32_t regionCount = 0;
    return ForEachChild(src, [&](const RiffChunk& c) -> ZvResult {
      Payload pl = OpenPayload(src);
      if (c.id == kInsh && pl.size >= 12) {
        regionCount = U32(pl.p);
        ins->bank = U32(pl.p + 4);
        ins->program = U32(pl.p + 8);
      } else if (c.id == kLIST && c.listType == kLrgn) {
        return ReadRegions(src, ins, regionCount);
      } else if (c.id == kLIST && (c.listType == kLart || c.listType == kLar2)) {
        return RiffDlsArtChunkReader(collection_).Read(src, &ins->articulator);
      }
      return ZV_OK;
    });
  }

 private:
  // Reads up to the header's region count of regions; the count kept is the
  // number actually present.
  ZvResult ReadRegions(RiffSource& src, DlsInstrument* ins, uint32_t regionCount) {
    return ForEachChild(src, [&](const RiffChunk& c) -> ZvResult {
      // Compares the regions kept so far, so other children of the list do not use up the header's
      // count.
      if (ins->regions.size() >= regionCount) return ZV_OK;
      if (c.id != kLIST || (c.listType != kRgn && c.listType != kRgn2)) return ZV_OK;
      auto r = std::unique_ptr<DlsRegion>(new (std::nothrow) DlsRegion);
      if (!r) return ZV_ERR_NOMEM;
      // A region without a usable header keeps these empty-looking ranges, 0 to 0 for both key and
      // velocity.
      r->keyRange = {0, 0};
      r->velocityRange = {0, 0};
      // The back pointer lets FullEnvelopeRange and VoiceShape reach the instrument's articulator.
      // It stays good when the instrument is later moved into the collection, since only the
      // owning pointer moves.
      r->owner = ins;
      ZvResult res = RiffDlsRgnChunkReader(collection_).Read(src, r.get());
      if (res < 0) return res;
      ins->regions.push_back(std::move(r));
      return ZV_OK;
    });
  }

  DlsCollection* collection_;
};

// Sends a wave list's format and data chunks to their own handlers and the rest to OnOther. The
// handlers only collect, because these chunks may come in any order.
class RiffWaveChunkProcessor : public RiffChunkProcessor {
 public:
  virtual ~RiffWaveChunkProcessor() = default;

 protected:
  ZvResult ReadChildren(RiffSource& src) {
    return ForEachChild(src, [&](const RiffChunk& c) -> ZvResult {
      if (c.id == kFmt) return OnFormat(src);
      if (c.id == kData) return OnData(src);
      return OnOther(src, c);
    });
  }
  virtual ZvResult OnFormat(RiffSource& src) = 0;
  virtual ZvResult OnData(RiffSource& src) = 0;
  virtual ZvResult OnOther(RiffSource& src, const RiffChunk& c) = 0;
};

class RiffDlsWaveChunkReader : public RiffWaveChunkProcessor {
 public:
  // Each reader object serves one wave, because the format, data and sample record gather in its
  // members.
  explicit RiffDlsWaveChunkReader(DlsCollection* c) : collection_(c) {}

  // Reads the open "wave" list. *playable is false for a wave that the
  // kernels cannot play (it is left out of the pool).
  ZvResult Read(RiffSource& src, DlsWaveClass* out, bool* playable) {
    *playable = false;
    // All children are read before anything is converted, since Finish needs the format and the
    // data together.
    ZvResult r = ReadChildren(src);
    if (r < 0) return r;
    // A wave without a usable format or data chunk is reported as not playable rather than as a
    // failure, so the rest of the bank still loads.
    if (!haveFormat_ || !data_) return ZV_OK;
    wave_.sample = sample_;
    wave_.hasSample = hasSample_;
    r = Finish();
    if (r < 0) return r;
    if (r == 1) {
      *out = wave_;
      *playable = true;
    }
    return ZV_OK;
  }

 protected:
  ZvResult OnFormat(RiffSource& src) override {
    Payload pl = OpenPayload(src);
    if (pl.size < 16) return ZV_OK;
    wave_.formatTag = U16(pl.p);
    wave_.channels = U16(pl.p + 2);
    wave_.sampleRate = U32(pl.p + 4);
    wave_.avgBytesPerSec = U32(pl.p + 8);
    wave_.blockAlign = U16(pl.p + 12);
    wave_.bitsPerSample = U16(pl.p + 14);
    haveFormat_ = true;
    return ZV_OK;
  }
  // Keeps a pointer to the bytes without copying them. The recorded offset is that of the chunk's
  // header, not of its first sample.
  ZvResult OnData(RiffSource& src) override {
    Payload pl = OpenPayload(src);
    data_ = pl.p;
    dataSize_ = pl.size;
    wave_.dataOffset = src.Top()->start;
    return ZV_OK;
  }
  ZvResult OnOther(RiffSource& src, const RiffChunk& c) override {
    if (c.id == kWsmp && RiffDlsWsmpChunkReader::Read(src, &sample_)) hasSample_ = true;
    return ZV_OK;
  }

 private:
  // Brings the data into a form the kernels play: 8-bit unsigned or 16-bit
  // signed aligned mono. 1 playable, 0 not playable, -998.
  ZvResult Finish() {
    DlsWaveClass& w = wave_;
    // Zero channels would divide by zero in the frame counts below.
    if (w.channels == 0 || w.bitsPerSample == 0) return 0;
    if (w.formatTag == WAVE_FORMAT_ALAW) {
      if (w.bitsPerSample != 8) return 0;
      // A-law takes one byte per sample, so dividing the byte count by the channels gives the
      // frames.
      return ConvertToMono16(dataSize_ / w.channels, true);
    }
    if (w.formatTag != WAVE_FORMAT_PCM) return 0;
    if (w.bitsPerSample != 8 && w.bitsPerSample != 16) return 0;
    uint32_t bytesPerFrame = uint32_t(w.bitsPerSample / 8) * w.channels;
    uint32_t frames = dataSize_ / bytesPerFrame;
    // 16-bit samples are read in place only from an even address; mono data at an odd one goes
    // through the converter, which reads it byte by byte.
    bool aligned = (reinterpret_cast<uintptr_t>(data_) & 1) == 0;
    if (w.channels == 1 && (w.bitsPerSample == 8 || aligned)) {
      // No copy is made on this path: the wave plays directly from the bank's bytes. A trailing
      // partial frame was already dropped by the division.
      w.data = data_;
      w.sampleFrames = frames;
      return 1;
    }
    return ConvertToMono16(frames, false);
  }

  // Mixes every channel of each frame into one aligned 16-bit sample.
  ZvResult ConvertToMono16(uint32_t frames, bool alaw) {
    DlsWaveClass& w = wave_;
    const uint32_t ch = w.channels;
    const uint64_t samples = uint64_t(frames) * ch;
    // The expansion call takes its sample count as a 32-bit signed number, so a longer wave is
    // left out of the pool.
    if (alaw && samples > uint64_t(INT32_MAX)) return 0;
    // A-law is expanded in place first (all channels), so it needs room for
    // every sample; PCM is mixed straight into one sample per frame.
    uint64_t room = alaw ? samples : frames;
    // Two bytes per sample, with two extra so that a wave of no frames still gets a real buffer.
    auto buf = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(room) * 2 + 2]);
    if (!buf) return ZV_ERR_NOMEM;
    auto* out = reinterpret_cast<int16_t*>(buf.get());
    if (alaw && ZvDsp_ExpandG711(1, data_, int32_t(samples), out, 1, 1) < 0) return 0;
    // Averages the channels of each frame, rounding down: stereo samples 5 and -8 sum to -3, and
    // -((3 + 2 - 1) / 2) gives -2. An average of 16-bit values fits 16 bits again.
    for (uint32_t f = 0; f < frames; ++f) {
      int32_t sum = 0;
      for (uint32_t c = 0; c < ch; ++c) {
        size_t i = size_t(f) * ch + c;
        if (alaw) {
          sum += out[i];  // out[f] is written only after out[f * ch ..] is read
        } else if (w.bitsPerSample == 8) {
          sum += (int32_t(data_[i]) - 128) * 256;  // unsigned 8-bit to 16-bit
        } else {
          sum += static_cast<int16_t>(U16(data_ + 2 * i));
        }
      }
      // Division rounding toward minus infinity, as a shift would.
      int32_t v = sum >= 0 ? sum / int32_t(ch) : -((-sum + int32_t(ch) - 1) / int32_t(ch));
      out[f] = static_cast<int16_t>(v);
    }
    // The wave keeps a plain pointer, which stays valid when the buffer's ownership moves to the
    // collection below. The format fields change only after the mixing loop, which still reads the
    // source's bit depth.
    w.data = buf.get();
    w.sampleFrames = frames;
    w.channels = 1;
    w.bitsPerSample = 16;
    w.blockAlign = 2;
    w.avgBytesPerSec = w.sampleRate * 2;
    if (alaw) w.formatTag = WAVE_FORMAT_PCM;
    collection_->convertedBuffers.push_back(std::move(buf));
    return 1;
  }

  DlsCollection* collection_;
  DlsWaveClass wave_;
  DlsWaveSample sample_;
  bool hasSample_ = false;
  bool haveFormat_ = false;
  const uint8_t* data_ = nullptr;
  uint32_t dataSize_ = 0;
};

// Reads the top level of a bank. The colh chunk must come before the instrument list to limit it,
// because ReadInstruments takes its count when the list is reached.
class RiffDlsDlsChunkReader : public RiffChunkProcessor {
 public:
  explicit RiffDlsDlsChunkReader(DlsCollection* c) : collection_(c) {}

  ZvResult Read(RiffSource& src) {
    return ForEachChild(src, [&](const RiffChunk& c) -> ZvResult {
      Payload pl = OpenPayload(src);
      if (c.id == kColh && pl.size >= 4) {
        collection_->instrumentCount = static_cast<int32_t>(std::min<uint32_t>(U32(pl.p), INT32_MAX));
      } else if (c.id == kVers && pl.size >= 8) {
        collection_->hasVersion = true;
        for (int i = 0; i < 4; ++i) collection_->version[i] = U16(pl.p + 2 * i);
      } else if (c.id == kPtbl && pl.size >= 8) {
        uint32_t off = RecordsOffset(U32(pl.p), 8, pl.size);
        // Limited to the 4-byte offsets that fit in the payload, whatever count is stated.
        uint32_t cues = std::min<uint32_t>(U32(pl.p + 4), (pl.size - off) / 4);
        collection_->cueOffsets.resize(cues);
        for (uint32_t i = 0; i < cues; ++i) collection_->cueOffsets[i] = U32(pl.p + off + 4 * i);
      } else if (c.id == kLIST && c.listType == kWvpl) {
        return ReadWaves(src, c);
      } else if (c.id == kLIST && c.listType == kLins) {
        return ReadInstruments(src);
      }
      return ZV_OK;
    });
  }

 private:
  ZvResult ReadWaves(RiffSource& src, const RiffChunk& list) {
    // Cue offsets count from the first wave of the pool, 12 bytes after the list's start (id, size
    // and type), so the first wave has offset 0.
    uint64_t first = list.start + 12;
    return ForEachChild(src, [&](const RiffChunk& c) -> ZvResult {
      if (c.id != kLIST || c.listType != kWave) return ZV_OK;
      DlsWaveClass w;
      bool playable = false;
      ZvResult r = RiffDlsWaveChunkReader(collection_).Read(src, &w, &playable);
      if (r < 0) return r;
      if (playable) {
        // The two vectors grow together and share indexes. An unplayable wave enters neither, so a
        // cue pointing at it finds no match in LinkWaves. No pointers into waves may be taken yet,
        // as growth can move them.
        collection_->waves.push_back(w);
        collection_->waveOffsets.push_back(static_cast<uint32_t>(c.start - first));
      }
      return ZV_OK;
    });
  }

  // Reads up to the "colh" count of instruments; the count kept is the
  // number actually present.
  ZvResult ReadInstruments(RiffSource& src) {
    // A negative count is taken as 0 before it is turned into an unsigned size.
    size_t wanted = static_cast<size_t>(std::max<int32_t>(collection_->instrumentCount, 0));
    return ForEachChild(src, [&](const RiffChunk& c) -> ZvResult {
      if (collection_->instruments.size() >= wanted) return ZV_OK;
      // Any LIST child is accepted as an instrument; its type word is not compared.
      if (c.id != kLIST) return ZV_OK;
      auto ins = std::unique_ptr<DlsInstrument>(new (std::nothrow) DlsInstrument);
      if (!ins) return ZV_ERR_NOMEM;
      ins->owner = collection_;
      ZvResult r = RiffDlsInsChunkReader(collection_).Read(src, ins.get());
      if (r < 0) return r;
      collection_->instruments.push_back(std::move(ins));
      return ZV_OK;
    });
  }

  DlsCollection* collection_;
};

// ---------------------------------------------------------------------------
// Collection

DlsCollection::DlsCollection(void* ctx) : context(ctx) { BuildDefaults(); }

// Fills the connections that FindConnection falls back to when an articulator lacks one. A voice
// with no articulator does not see them, since DlsVoiceArticulation::Look answers null first.
void DlsCollection::BuildDefaults() {
  // Scales are in the file's own units: 5 Hz becomes about -851 absolute cents and 10 ms about
  // -7973 time cents, both times 65536.
  const int32_t fiveHz = DlsFrequencyToAbsolutePitch(5.0);
  const int32_t tenMs = DlsSecondsToTimeCents(0.01);
  const int32_t zero = DLS_TIME_ZERO;
  const int32_t full = DlsPercentToDls(100.0);
  const int32_t cents = 65536;
  const int32_t minus96dB = -96 * 655360;
  const uint16_t concaveInvert = DlsMakeTransform(CONN_TRN_CONCAVE, false, true, 0, false, false, 0);
  const uint16_t bipolar = DlsMakeTransform(0, true, false, 0, false, false, 0);
  // The table is searched in order with the first match winning, so a triple of source, control
  // and destination should appear once. The array length is a fixed constant that must be changed
  // together with the entries.
  const DlsConnection table[kDlsDefaultConnectionCount] = {
      // Modulation and vibrato LFOs.
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_LFO_FREQUENCY, fiveHz, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_LFO_STARTDELAY, tenMs, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_VIB_FREQUENCY, fiveHz, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_VIB_STARTDELAY, tenMs, 0),
      // Volume envelope.
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_DELAYTIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_ATTACKTIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_HOLDTIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_DECAYTIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_SUSTAINLEVEL, full, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_RELEASETIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_SHUTDOWNTIME,
                        DlsSecondsToTimeCents(0.015), 0),
      DlsMakeConnection(CONN_SRC_KEYONVELOCITY, CONN_SRC_NONE, CONN_DST_EG1_ATTACKTIME, 0, 0),
      DlsMakeConnection(CONN_SRC_KEYNUMBER, CONN_SRC_NONE, CONN_DST_EG1_DECAYTIME, 0, 0),
      DlsMakeConnection(CONN_SRC_KEYNUMBER, CONN_SRC_NONE, CONN_DST_EG1_HOLDTIME, 0, 0),
      // Modulation envelope.
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG2_DELAYTIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG2_ATTACKTIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG2_HOLDTIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG2_DECAYTIME, zero, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG2_SUSTAINLEVEL, full, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG2_RELEASETIME, zero, 0),
      DlsMakeConnection(CONN_SRC_KEYONVELOCITY, CONN_SRC_NONE, CONN_DST_EG2_ATTACKTIME, 0, 0),
      DlsMakeConnection(CONN_SRC_KEYNUMBER, CONN_SRC_NONE, CONN_DST_EG2_DECAYTIME, 0, 0),
      DlsMakeConnection(CONN_SRC_KEYNUMBER, CONN_SRC_NONE, CONN_DST_EG2_HOLDTIME, 0, 0),
      // Filter: off unless an articulation sets a cutoff.
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF, DLS_FILTER_DISABLED, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_FILTER_Q, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_CC1, CONN_DST_FILTER_CUTOFF, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_CHANNELPRESSURE, CONN_DST_FILTER_CUTOFF, 0, 0),
      DlsMakeConnection(CONN_SRC_EG2, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF, 0, 0),
      DlsMakeConnection(CONN_SRC_KEYONVELOCITY, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF, 0, 0),
      DlsMakeConnection(CONN_SRC_KEYNUMBER, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF, 0, 0),
      // Gain.
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_GAIN, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_NONE, CONN_DST_GAIN, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_CC1, CONN_DST_GAIN, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_CHANNELPRESSURE, CONN_DST_GAIN, 0, 0),
      DlsMakeConnection(CONN_SRC_KEYONVELOCITY, CONN_SRC_NONE, CONN_DST_GAIN, minus96dB, concaveInvert),
      DlsMakeConnection(CONN_SRC_CC7, CONN_SRC_NONE, CONN_DST_GAIN, minus96dB, concaveInvert),
      DlsMakeConnection(CONN_SRC_CC11, CONN_SRC_NONE, CONN_DST_GAIN, minus96dB, concaveInvert),
      // Pan and effect sends.
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_PAN, 0, 0),
      DlsMakeConnection(CONN_SRC_CC10, CONN_SRC_NONE, CONN_DST_PAN, DlsPercentToDls(50.0), bipolar),
      DlsMakeConnection(CONN_SRC_CC91, CONN_SRC_NONE, CONN_DST_REVERB, full, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_REVERB, 0, 0),
      DlsMakeConnection(CONN_SRC_CC93, CONN_SRC_NONE, CONN_DST_CHORUS, full, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_CHORUS, 0, 0),
      // Pitch.
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_PITCH, 0, 0),
      DlsMakeConnection(CONN_SRC_PITCHWHEEL, CONN_SRC_RPN0, CONN_DST_PITCH, 12700 * cents, bipolar),
      DlsMakeConnection(CONN_SRC_KEYNUMBER, CONN_SRC_NONE, CONN_DST_PITCH, 12800 * cents, 0),
      DlsMakeConnection(CONN_SRC_RPN1, CONN_SRC_NONE, CONN_DST_PITCH, 100 * cents, bipolar),
      DlsMakeConnection(CONN_SRC_RPN2, CONN_SRC_NONE, CONN_DST_PITCH, 6400 * cents, bipolar),
      DlsMakeConnection(CONN_SRC_VIBRATO, CONN_SRC_NONE, CONN_DST_PITCH, 0, 0),
      DlsMakeConnection(CONN_SRC_VIBRATO, CONN_SRC_CC1, CONN_DST_PITCH, 0, 0),
      DlsMakeConnection(CONN_SRC_VIBRATO, CONN_SRC_CHANNELPRESSURE, CONN_DST_PITCH, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_NONE, CONN_DST_PITCH, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_CC1, CONN_DST_PITCH, 0, 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_CHANNELPRESSURE, CONN_DST_PITCH, 0, 0),
      DlsMakeConnection(CONN_SRC_EG2, CONN_SRC_NONE, CONN_DST_PITCH, 0, 0),
  };
  for (int i = 0; i < kDlsDefaultConnectionCount; ++i) defaults[i] = table[i];
}

// On failure the collection may be partly filled; QelMomDls::Load then discards it whole.
ZvResult DlsCollection::Load(const uint8_t* data, size_t size) {
  if (!data || size < 12) return ZV_ERR_ARG;
  RiffMemory src(data, size);
  if (src.Enter() != 0) return ZV_ERR_ARG;
  // Only a RIFF file of form "DLS " is a bank: a wave or a SoundFont, say,
  // would load as a bank that plays nothing.
  const RiffChunk* root = src.Top();
  if (root->id != kRIFF || root->listType != RiffFourCC("DLS ")) return ZV_ERR_ARG;
  ZvResult r = RiffDlsDlsChunkReader(this).Read(src);
  if (r < 0) return r;
  // Replaces the stated count, which served as a limit while reading, with the number of
  // instruments kept.
  instrumentCount = static_cast<int32_t>(instruments.size());
  // The order matters: LinkRegions looks waves up through the cue table that LinkWaves builds, and
  // both need the complete wave pool.
  LinkWaves();
  LinkRegions();
  return ZV_OK;
}

void DlsCollection::LinkWaves() {
  // Offsets of the pool are matched through a sorted index, so a bank with
  // many cues and waves links in n log n.
  std::vector<uint32_t> order(waves.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return waveOffsets[a] < waveOffsets[b]; });
  // -1 marks a cue with no wave. With waves kept at offsets 0 and 500, cues 500, 200 and 0 become
  // indexes 1, -1 and 0.
  cueWaves.assign(cueOffsets.size(), -1);
  for (size_t c = 0; c < cueOffsets.size(); ++c) {
    auto it = std::lower_bound(order.begin(), order.end(), cueOffsets[c],
                               [&](uint32_t w, uint32_t off) { return waveOffsets[w] < off; });
    if (it != order.end() && waveOffsets[*it] == cueOffsets[c]) cueWaves[c] = static_cast<int32_t>(*it);
  }
  // A loop that is empty or runs past the frames is dropped, so a later reader may rely on
  // loopCount alone.
  for (DlsWaveClass& w : waves)
    if (!DlsLoopIsValid(w.sample, w.sampleFrames)) w.sample.loopCount = 0;
}

// Takes pointers into the waves vector, which must therefore not change in size afterwards.
void DlsCollection::LinkRegions() {
  for (auto& ins : instruments) {
    for (auto& r : ins->regions) {
      // Stays null when the table index is out of range or its cue has no wave; PrepareRegion then
      // refuses the region.
      r->wave = nullptr;
      if (r->tableIndex < cueWaves.size() && cueWaves[r->tableIndex] >= 0)
        r->wave = &waves[static_cast<size_t>(cueWaves[r->tableIndex])];
      // The region's own loop is checked against the wave it was linked to, which was not known
      // while the region was read.
      if (r->sample && r->wave && !DlsLoopIsValid(*r->sample, r->wave->sampleFrames))
        r->sample->loopCount = 0;
      // The region's own sample record takes the place of the wave's entirely; the two are not
      // merged.
      r->resolvedSample = r->sample ? r->sample.get() : (r->wave ? &r->wave->sample : nullptr);
      // Depends on the collection's level, which an art2 chunk anywhere in the bank can raise, so
      // it is computed once reading is complete.
      r->envelopeRange = FullEnvelopeRange(*r);
    }
  }
}

// Shifts only regions with a sample record of their own; one that falls back to its wave's record
// keeps its level. An offset of 6 dB adds 3932160, summed in 64 bits and clamped so that it cannot
// wrap.
void DlsCollection::ApplyGainOffset(int32_t gainDb) {
  for (auto& ins : instruments) {
    for (auto& r : ins->regions) {
      if (!r->sample) continue;
      int64_t a = int64_t(r->sample->attenuation) + int64_t(gainDb) * 655360;
      r->sample->attenuation = static_cast<int32_t>(std::clamp<int64_t>(a, INT32_MIN, INT32_MAX));
    }
  }
}

const DlsInstrument* DlsCollection::FindInstrument(uint32_t bankLow, uint32_t bankHigh,
                                                   uint32_t program, bool drum,
                                                   bool fallback) const {
  auto find = [&](uint32_t low, uint32_t high, uint32_t prog) -> const DlsInstrument* {
    // The key has the layout of a bank word, high part in bits 8-14 and low part in bits 0-6: high
    // 1 and low 3 give 0x103. Other bits of the arguments are masked off.
    uint32_t key = (high & 0x7F) << 8 | (low & 0x7F);
    if (drum && level != kLevelSharedBanks) key |= DLS_DRUM_BANK_BIT;
    for (const auto& ins : instruments) {
      uint32_t bank = ins->bank;
      // At this level the drum bit is dropped from the bank word and is not added to the key, so
      // drum and melodic requests find the same instruments.
      if (level == kLevelSharedBanks) bank &= ~DLS_DRUM_BANK_BIT;
      if (bank == key && ins->program == prog) return ins.get();
    }
    return nullptr;
  };
  const DlsInstrument* ins = find(bankLow, bankHigh, program);
  // Falls back to the same program in bank 0, then to program 0 there. The drum request still
  // applies in both steps, so outside the shared level a drum search does not end on a melodic
  // instrument.
  if (!ins && fallback) ins = find(0, 0, program);
  if (!ins && fallback) ins = find(0, 0, 0);
  return ins;
}

// The bank's own connection overrides the default with the same three ids. A null articulator goes
// straight to the defaults; null comes back when neither holds the triple.
const DlsConnection* DlsCollection::FindConnection(const DlsArticulator* articulator,
                                                   uint16_t source, uint16_t control,
                                                   uint16_t destination) const {
  if (articulator) {
    if (const DlsConnection* c = articulator->Find(source, control, destination)) return c;
  }
  for (const DlsConnection& c : defaults)
    if (c.source == source && c.control == control && c.destination == destination) return &c;
  return nullptr;
}

namespace {

// Fills the articulation words of one voice from an articulator (or none).
class DlsVoiceArticulation {
 public:
  DlsVoiceArticulation(const DlsCollection& c, const DlsArticulator* art, int note, int velocity)
      : c_(c), art_(art), note_(note), velocity_(velocity) {}

  // Without an articulator nothing is found, not even a default, so the words stay marked absent
  // instead of receiving default times.
  const DlsConnection* Look(uint16_t src, uint16_t ctl, uint16_t dst) const {
    if (!art_) return nullptr;
    return c_.FindConnection(art_, src, ctl, dst);
  }

  // A time in ms; with addSource, plus value/127 x the scale of the
  // (addSource, none, dst) connection, added in time cents.
  int32_t Time(uint16_t dst, uint16_t addSource = CONN_SRC_NONE) const {
    // With a base of 0 (1 s) and a velocity scale of 1200 cents, velocity 127 adds a full octave
    // of time and gives 2000 ms; velocity 0 adds nothing and gives 1000 ms.
    const DlsConnection* base = Look(CONN_SRC_NONE, CONN_SRC_NONE, dst);
    if (!base) return DLS_ART_ABSENT;
    double add = 0.0;
    if (addSource != CONN_SRC_NONE) {
      if (const DlsConnection* a = Look(addSource, CONN_SRC_NONE, dst)) {
        int value = addSource == CONN_SRC_KEYONVELOCITY ? velocity_ : note_;
        add = value / 127.0 * (a->scale / 65536.0);
      }
    }
    // With nothing to add, the conversion goes through DlsTimeCentsToMs, which turns the zero-time
    // marker into exactly 0 ms.
    if (add == 0.0) return SaturateRound(DlsTimeCentsToMs(base->scale));
    double tc = base->scale / 65536.0 + add;
    return SaturateRound(std::exp2(tc / 1200.0) * 1000.0);
  }
  // In whole percent: a scale of 65536000 gives 100.
  int32_t Sustain(uint16_t dst) const {
    const DlsConnection* c = Look(CONN_SRC_NONE, CONN_SRC_NONE, dst);
    return c ? SaturateRound(c->scale / 655360.0) : DLS_ART_ABSENT;
  }
  // In thousandths of a hertz, so slow LFO rates keep their fraction: 5 Hz gives 5000.
  int32_t FrequencyMilliHz(uint16_t dst) const {
    const DlsConnection* c = Look(CONN_SRC_NONE, CONN_SRC_NONE, dst);
    return c ? SaturateRound(DlsAbsolutePitchToFrequency(c->scale) * 1000.0) : DLS_ART_ABSENT;
  }
  // In thousandths of a cent: a depth of 50 cents, stored as 3276800, gives 50000.
  int32_t DepthMilliCents(uint16_t src, uint16_t ctl) const {
    const DlsConnection* c = Look(src, ctl, CONN_DST_PITCH);
    return c ? SaturateRound(c->scale * 1000.0 / 65536.0) : DLS_ART_ABSENT;
  }

  // Writes six consecutive words, so the articulation record must keep this order from the delay
  // word on. Velocity scales the attack time, and the key number scales hold and decay. Sustain
  // comes after release, both here and in the arguments, which the compiler cannot tell apart
  // because they share one type.
  void FillEnvelope(int32_t* w, uint16_t delay, uint16_t attack, uint16_t hold, uint16_t decay,
                    uint16_t release, uint16_t sustain) const {
    w[0] = Time(delay);
    w[1] = Time(attack, CONN_SRC_KEYONVELOCITY);
    w[2] = Time(hold, CONN_SRC_KEYNUMBER);
    w[3] = Time(decay, CONN_SRC_KEYNUMBER);
    w[4] = Time(release);
    w[5] = Sustain(sustain);
  }

 private:
  const DlsCollection& c_;
  const DlsArticulator* art_;
  int note_;
  int velocity_;
};

}  // namespace

// Prepares the first region that covers the note; layered notes go through FindLayers and
// PrepareRegion instead. The region is handed back even if preparing it then fails, for example
// because it has no wave.
ZvResult DlsCollection::PrepareVoice(const DlsInstrument* instrument, int note, int velocity,
                                     DlsVoiceWave* wave, const DlsRegion** region,
                                     uint32_t groups, QelMomDlsArticulation* articulation) const {
  if (!instrument || !wave) return ZV_ERR_ARG;
  const DlsRegion* r = nullptr;
  if (instrument->FindRegions(note, velocity, 1, &r) < 1) return ZV_ERR_ARG;
  if (region) *region = r;
  return PrepareRegion(instrument, r, note, velocity, wave, groups, articulation);
}

int DlsCollection::FindLayers(const DlsInstrument* instrument, int note, int velocity,
                              int capacity, const DlsRegion** out) const {
  if (!instrument || capacity < 1) return 0;
  if (instrument->FindRegions(note, velocity, 1, out) < 1) return 0;
  // The first match decides whether the note is layered: if its envelope range is 0, it sounds
  // alone. Otherwise the search is repeated with the full capacity, and the same region comes
  // first again.
  if (out[0]->envelopeRange == 0 || capacity == 1) return 1;
  return instrument->FindRegions(note, velocity, capacity, out);
}

DlsVoiceShape DlsCollection::VoiceShape(const DlsInstrument* /*instrument*/,
                                        const DlsRegion* region) const {
  DlsVoiceShape shape;
  // Also guards the articulator used below: a range other than 0 is set only when
  // FullEnvelopeRange found one, in the region or in its owner.
  if (!region || region->envelopeRange == 0) return shape;
  shape.envelopeRange = region->envelopeRange;
  shape.keyGroup = region->keyGroup;
  // A region plays in full only through an articulator: its own or its
  // instrument's.
  const DlsArticulator* art =
      region->articulator ? region->articulator.get() : region->owner->articulator.get();
  // The default table's EG2-to-pitch connection moves nothing.
  if (const DlsConnection* p = art->Find(CONN_SRC_EG2, CONN_SRC_NONE, CONN_DST_PITCH)) {
    // Cents as 16.16, kept within twelve octaves either way.
    const int64_t cents = (int64_t{p->scale} + (p->scale >= 0 ? 32768 : -32768)) / 65536;
    // The conversion above rounds halves away from zero, and a depth of 20000 cents is held at
    // 14400.
    shape.pitchEnvelope = static_cast<int32_t>(std::clamp<int64_t>(cents, -14400, 14400));
  }
  return shape;
}

// Answers how far the volume envelope falls, in tenths of a dB, or 0 when the region does not
// qualify. A region's own articulator hides the instrument's completely, even if it lacks this
// connection.
int32_t DlsCollection::FullEnvelopeRange(const DlsRegion& region) const {
  if (level < 2) return 0;
  const DlsArticulator* art =
      region.articulator ? region.articulator.get()
                         : (region.owner ? region.owner->articulator.get() : nullptr);
  if (!art) return 0;
  // Only a connection the bank itself holds: the default table has none.
  const DlsConnection* c = art->Find(CONN_SRC_EG1, CONN_SRC_NONE, CONN_DST_GAIN);
  // Only a negative scale, one that lowers the gain, counts as a range.
  if (!c || c->scale >= 0) return 0;
  // Gain scales count 1/655,360 dB; a range beyond 144 dB (the most a
  // 24-bit path resolves) is taken as 144 dB.
  const int64_t cb = (-int64_t{c->scale} * 10 + 327680) / 655360;
  // A scale of -96 dB is -62914560; times 10, rounded and divided, it gives 960.
  return static_cast<int32_t>(std::min<int64_t>(cb, 1440));
}

// Fills the wave record and, when asked, the articulation words of one region. The arguments and
// the linked wave are checked before anything is written, so a failure leaves the outputs
// untouched.
ZvResult DlsCollection::PrepareRegion(const DlsInstrument* instrument, const DlsRegion* r,
                                      int note, int velocity, DlsVoiceWave* wave,
                                      uint32_t groups,
                                      QelMomDlsArticulation* articulation) const {
  if (!instrument || !r || !wave) return ZV_ERR_ARG;
  if (!r->wave || !r->wave->data || r->wave->sampleFrames == 0) return ZV_ERR_ARG;

  const DlsWaveClass* w = r->wave;
  *wave = DlsVoiceWave();
  // The module set by AdoptCollection, which owns the memory behind the pointers in this record.
  wave->owner = owner;
  wave->format = w;
  wave->data = w->data;
  wave->frames = w->sampleFrames;
  // The sample record is copied, so dropping a bad loop from it changes the voice's copy and not
  // the shared bank.
  wave->sample = r->resolvedSample ? *r->resolvedSample : w->sample;
  if (!DlsLoopIsValid(wave->sample, w->sampleFrames)) wave->sample.loopCount = 0;

  if (!articulation) return ZV_OK;
  // Words of groups not asked for, and those with no connection behind them, keep the absent mark.
  articulation->Reset();
  int32_t* words = articulation->words;
  // A gain of -1 means that the region sets none; its sample record's attenuation is then
  // converted to a linear gain with unity at 2^24.
  if (r->gain != -1) {
    words[DLS_ART_GAIN] = r->gain;
  } else if (r->resolvedSample) {
    words[DLS_ART_GAIN] = DlsAttenuationToGain(r->resolvedSample->attenuation);
  }

  // The region's articulator replaces the instrument's as a whole. If neither exists, the lookups
  // below find nothing and just the gain word can be set.
  const DlsArticulator* art = r->articulator ? r->articulator.get() : instrument->articulator.get();
  DlsVoiceArticulation a(*this, art, note, velocity);
  if (groups & DLS_PREPARE_EG1)
    a.FillEnvelope(words + DLS_ART_EG1_DELAY, CONN_DST_EG1_DELAYTIME, CONN_DST_EG1_ATTACKTIME,
                   CONN_DST_EG1_HOLDTIME, CONN_DST_EG1_DECAYTIME, CONN_DST_EG1_RELEASETIME,
                   CONN_DST_EG1_SUSTAINLEVEL);
  if (groups & DLS_PREPARE_EG2)
    a.FillEnvelope(words + DLS_ART_EG2_DELAY, CONN_DST_EG2_DELAYTIME, CONN_DST_EG2_ATTACKTIME,
                   CONN_DST_EG2_HOLDTIME, CONN_DST_EG2_DECAYTIME, CONN_DST_EG2_RELEASETIME,
                   CONN_DST_EG2_SUSTAINLEVEL);
  if (groups & DLS_PREPARE_VIBRATO) {
    words[DLS_ART_VIB_FREQUENCY] = a.FrequencyMilliHz(CONN_DST_VIB_FREQUENCY);
    words[DLS_ART_VIB_DELAY] = a.Time(CONN_DST_VIB_STARTDELAY);
    words[DLS_ART_VIB_PITCH] = a.DepthMilliCents(CONN_SRC_VIBRATO, CONN_SRC_NONE);
    words[DLS_ART_VIB_PITCH_CC1] = a.DepthMilliCents(CONN_SRC_VIBRATO, CONN_SRC_CC1);
  }
  if (groups & DLS_PREPARE_LFO) {
    words[DLS_ART_LFO_FREQUENCY] = a.FrequencyMilliHz(CONN_DST_LFO_FREQUENCY);
    words[DLS_ART_LFO_DELAY] = a.Time(CONN_DST_LFO_STARTDELAY);
    words[DLS_ART_LFO_PITCH] = a.DepthMilliCents(CONN_SRC_LFO, CONN_SRC_NONE);
    words[DLS_ART_LFO_PITCH_CC1] = a.DepthMilliCents(CONN_SRC_LFO, CONN_SRC_CC1);
  }
  // Pan is given in percent, one percent being 655360.
  if (groups & DLS_PREPARE_PAN) {
    if (const DlsConnection* c = a.Look(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_PAN))
      words[DLS_ART_PAN] = SaturateRound(c->scale / 655360.0);
  }
  // The cutoff is written in whole hertz, unlike the LFO rates, and stays absent when the
  // connection holds the filter-off marker that the defaults use. Q is passed on in the file's own
  // units.
  if (groups & DLS_PREPARE_FILTER) {
    const DlsConnection* c = a.Look(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF);
    if (c && c->scale != DLS_FILTER_DISABLED)
      words[DLS_ART_FILTER_CUTOFF] = SaturateRound(DlsAbsolutePitchToFrequency(c->scale));
    if (const DlsConnection* q = a.Look(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_FILTER_Q))
      words[DLS_ART_FILTER_Q] = q->scale;
  }
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Module

QelMomDls* QelMomDls::Create(const uint8_t* data, size_t size, const QelMomDlsLoadOptions* options) {
  auto* m = new (std::nothrow) QelMomDls;
  return ZvCreate(m, [&](QelMomDls* o) {
    // Init must succeed before Load is tried; a failure of either makes the creation step report
    // false.
    return o->Init() && o->Load(data, size, options) == ZV_OK;
  });
}

ZvResult QelMomDls::Load(const uint8_t* data, size_t size, const QelMomDlsLoadOptions* options) {
  void* context = options ? options->context : nullptr;
  // Everything is built in a new collection and adopted at the end, so a failed load leaves the
  // current one in place.
  auto c = std::unique_ptr<DlsCollection>(new (std::nothrow) DlsCollection(context));
  if (!c) return ZV_ERR_NOMEM;
  // Without data this is no failure: the module gets a collection holding just the default
  // connections.
  if (data && size) {
    ZvResult r = c->Load(data, size);
    if (r < 0) return r;
  }
  // The gain field is read only when the caller's record says it is at least 8 bytes long. It is
  // applied after loading, because the regions to shift must exist.
  if (options && options->size >= 8 && options->gainDb != 0) c->ApplyGainOffset(options->gainDb);
  AdoptCollection(std::move(c));
  return ZV_OK;
}

// Frees the previous collection, so instrument, region and wave pointers obtained from it are no
// longer valid. The owner is set here because PrepareRegion copies it into each wave record.
void QelMomDls::AdoptCollection(std::unique_ptr<DlsCollection> c) {
  collection_ = std::move(c);
  if (collection_) collection_->owner = this;
}

// Like the methods below, it only forwards, and it answers for a module without a collection: null
// here, ZV_ERR_ARG, 0 or a default shape there.
const DlsInstrument* QelMomDls::FindInstrument(uint32_t bankLow, uint32_t bankHigh,
                                               uint32_t program, bool drum, bool fallback) const {
  if (!collection_) return nullptr;
  return collection_->FindInstrument(bankLow, bankHigh, program, drum, fallback);
}

ZvResult QelMomDls::PrepareVoice(const DlsInstrument* instrument, int note, int velocity,
                                 DlsVoiceWave* wave, const DlsRegion** region, uint32_t groups,
                                 QelMomDlsArticulation* articulation) const {
  if (!collection_) return ZV_ERR_ARG;
  return collection_->PrepareVoice(instrument, note, velocity, wave, region, groups, articulation);
}

ZvResult QelMomDls::PrepareRegion(const DlsInstrument* instrument, const DlsRegion* region,
                                  int note, int velocity, DlsVoiceWave* wave, uint32_t groups,
                                  QelMomDlsArticulation* articulation) const {
  if (!collection_) return ZV_ERR_ARG;
  return collection_->PrepareRegion(instrument, region, note, velocity, wave, groups,
                                    articulation);
}

int QelMomDls::FindLayers(const DlsInstrument* instrument, int note, int velocity, int capacity,
                          const DlsRegion** out) const {
  return collection_ ? collection_->FindLayers(instrument, note, velocity, capacity, out) : 0;
}

DlsVoiceShape QelMomDls::VoiceShape(const DlsInstrument* instrument,
                                    const DlsRegion* region) const {
  return collection_ ? collection_->VoiceShape(instrument, region) : DlsVoiceShape();
}

// Flattens the bank into one array of instruments and one of regions, allocated for the caller,
// who gives the result back through FreeInstrumentIndex.
ZvPtrResult<QelMomDlsInstrumentIndex> QelMomDls::BuildInstrumentIndex(int what) const {
  using Result = ZvPtrResult<QelMomDlsInstrumentIndex>;
  if (!collection_) return Result::Fail(ZV_ERR_ARG);
  // The level travels in the result code, with no index attached, so a caller asking for it must
  // not read this as an error.
  if (what == 1) return Result::Fail(collection_->level);
  const auto& ins = collection_->instruments;
  size_t regionTotal = 0;
  for (const auto& i : ins) regionTotal += i->regions.size();
  if (ins.empty() || regionTotal == 0) return Result::Fail(ZV_ERR_ARG);
  if (ins.size() > INT32_MAX || regionTotal > INT32_MAX) return Result::Fail(ZV_ERR_NOMEM);

  // A single record, allocated as an array to match the delete[] in FreeInstrumentIndex.
  auto* index = new (std::nothrow) QelMomDlsInstrumentIndex[1];
  auto* irecs = new (std::nothrow) QelMomDlsInstrumentRecord[ins.size()];
  auto* rrecs = new (std::nothrow) QelMomDlsRegionRecord[regionTotal];
  // All three allocations are tried before the test, and deleting a null pointer does nothing, so
  // one cleanup path covers every combination.
  if (!index || !irecs || !rrecs) {
    delete[] index;
    delete[] irecs;
    delete[] rrecs;
    return Result::Fail(ZV_ERR_NOMEM);
  }
  // Fields not assigned below stay 0, including the articulation words, which are not given their
  // absent marks here.
  std::memset(irecs, 0, sizeof(QelMomDlsInstrumentRecord) * ins.size());
  std::memset(rrecs, 0, sizeof(QelMomDlsRegionRecord) * regionTotal);
  // Runs on across instruments: with 3 and then 2 regions, the first instrument starts at 0 and
  // the second at 3, and each one's regions lie together.
  int32_t next = 0;
  for (size_t i = 0; i < ins.size(); ++i) {
    QelMomDlsInstrumentRecord& ir = irecs[i];
    ir.size = sizeof ir;
    ir.bank = static_cast<int32_t>(ins[i]->bank);
    ir.patch = static_cast<int32_t>(ins[i]->program);
    ir.isDrum = (ins[i]->bank & DLS_DRUM_BANK_BIT) ? 1 : 0;
    ir.regionCount = static_cast<int32_t>(ins[i]->regions.size());
    ir.firstRegion = next;
    for (const auto& r : ins[i]->regions) {
      QelMomDlsRegionRecord& rr = rrecs[next++];
      rr.size = sizeof rr;
      rr.keyMin = r->keyRange.low;
      rr.keyMax = r->keyRange.high;
      rr.velMin = r->velocityRange.low;
      rr.velMax = r->velocityRange.high;
    }
  }
  index->size = 20;
  index->instruments = irecs;
  index->regions = rrecs;
  index->instrumentCount = static_cast<int32_t>(ins.size());
  index->regionCount = static_cast<int32_t>(regionTotal);
  return Result::Ok(index);
}

// Accepts null. The two record arrays go first, because their addresses are held in the index.
void QelMomDls::FreeInstrumentIndex(QelMomDlsInstrumentIndex* index) {
  if (!index) return;
  delete[] index->instruments;
  delete[] index->regions;
  delete[] index;
}
