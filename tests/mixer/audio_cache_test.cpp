#include "mixer/audio_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/common/peak_memory.h"
#include "tests/mixer/mixer_rig_helper.h"

namespace {

// Files in memory, and what the callbacks were asked.
struct Files {
  std::map<std::string, std::vector<uint8_t>> bytes;
  int32_t accept = 1;
  int32_t target = 0;  // the length callback's answer
  int32_t askedFrames = -1;
  int loads = 0;

  static ZvPtrResult<uint8_t> Load(void* user, const char* name, uint32_t* size) {
    auto* f = static_cast<Files*>(user);
    ++f->loads;
    auto it = f->bytes.find(name);
    if (it == f->bytes.end()) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
    auto* p = new uint8_t[it->second.size() + 1];
    if (!it->second.empty()) std::memcpy(p, it->second.data(), it->second.size());
    p[it->second.size()] = 0;
    *size = static_cast<uint32_t>(it->second.size());
    return ZvPtrResult<uint8_t>::Ok(p);
  }
  static int32_t Accept(void* user, const char*) { return static_cast<Files*>(user)->accept; }
  static int32_t Length(void* user, int32_t frames, int32_t) {
    auto* f = static_cast<Files*>(user);
    f->askedFrames = frames;
    return f->target;
  }
};

// A file read in pieces: its bytes are made as they are read (a mu-law AU
// of `size` data bytes after its header, or the given bytes), so a long file
// costs no memory; it counts the bytes read. Without a length it can neither
// tell its length nor seek.
class PieceStream : public ZvStream {
 public:
  PieceStream(std::vector<uint8_t> head, int64_t dataBytes, bool knowsLength, int64_t* readCount)
      : head_(std::move(head)), total_(static_cast<int64_t>(head_.size()) + dataBytes),
        knowsLength_(knowsLength), readCount_(readCount) {
    Init();
  }
  int64_t Read(void* buffer, size_t n) override {
    const int64_t take = std::min<int64_t>(static_cast<int64_t>(n), total_ - at_);
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < take; ++i, ++at_)
      out[i] = at_ < static_cast<int64_t>(head_.size()) ? head_[static_cast<size_t>(at_)]
                                                         : static_cast<uint8_t>(0x80 ^ (at_ & 15));
    *readCount_ += take;
    return take;
  }
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Tell() override { return at_; }
  int Seek(int64_t offset, int whence) override {
    if (!knowsLength_) return -1;
    const int64_t to = (whence == 0 ? 0 : whence == 1 ? at_ : total_) + offset;
    if (to < 0 || to > total_) return -1;
    at_ = to;
    return 0;
  }
  int GetError() override { return 0; }
  int64_t GetLength() override { return knowsLength_ ? total_ : -1; }

 private:
  std::vector<uint8_t> head_;
  int64_t total_;
  int64_t at_ = 0;
  bool knowsLength_;
  int64_t* readCount_;
};

// The 24-byte header of a mono mu-law AU at rate stating `size` data bytes.
std::vector<uint8_t> AuHeader(uint32_t size, uint32_t rate) {
  std::vector<uint8_t> h;
  auto be = [&h](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) h.push_back(static_cast<uint8_t>(v >> s));
  };
  h = {'.', 's', 'n', 'd'};
  be(24);
  be(size);
  be(1);
  be(rate);
  be(1);
  return h;
}

// The 44-byte header of a 16-bit PCM WAV stating `size` data bytes.
std::vector<uint8_t> WavHeader(int32_t rate, int32_t channels, uint32_t size) {
  std::vector<uint8_t> h;
  auto le = [&h](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (char c : std::string("RIFF")) h.push_back(static_cast<uint8_t>(c));
  le(size + 36, 4);
  for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<uint8_t>(c));
  le(16, 4);
  le(1, 2);
  le(static_cast<uint32_t>(channels), 2);
  le(static_cast<uint32_t>(rate), 4);
  le(static_cast<uint32_t>(rate * channels * 2), 4);
  le(static_cast<uint32_t>(channels * 2), 2);
  le(16, 2);
  for (char c : std::string("data")) h.push_back(static_cast<uint8_t>(c));
  le(size, 4);
  return h;
}

// Files opened in pieces, a stop that comes after some blocks, and the
// length decoded audio is brought to.
struct Pieces {
  std::map<std::string, std::vector<uint8_t>> heads;
  std::map<std::string, int64_t> dataBytes;
  bool knowsLength = true;
  int64_t read = 0;
  int32_t stopAfter = -1;  // asks before the stop; -1: never
  int32_t asked = 0;
  double stretch = 0;  // the length callback's factor; 0 keeps the length

  // A 16-bit WAV of `frames` frames, its samples made as they are read.
  void AddWav(const std::string& name, int32_t rate, int32_t channels, int64_t frames) {
    heads[name] = WavHeader(rate, channels, static_cast<uint32_t>(frames * channels * 2));
    dataBytes[name] = frames * channels * 2;
  }
  static int32_t Length(void* user, int32_t frames, int32_t) {
    const double f = static_cast<Pieces*>(user)->stretch;
    return f > 0 ? static_cast<int32_t>(frames * f) : 0;
  }

  static ZvStream* Open(void* user, const char* name) {
    auto* p = static_cast<Pieces*>(user);
    auto it = p->heads.find(name);
    if (it == p->heads.end()) return nullptr;
    return new PieceStream(it->second, p->dataBytes[name], p->knowsLength, &p->read);
  }
  static int32_t Stop(void* user) {
    auto* p = static_cast<Pieces*>(user);
    const int32_t before = p->asked++;
    return p->stopAfter >= 0 && before >= p->stopAfter ? 1 : 0;
  }
  static int32_t Accept(void*, const char*) { return 1; }
};

AudioCacheCreateRecord PieceRecord(Pieces* p, int64_t maxEntry, int64_t maxHeld,
                                   int32_t rate = 8000) {
  AudioCacheCreateRecord r;
  r.open = Pieces::Open;
  r.stop = Pieces::Stop;
  r.accept = Pieces::Accept;
  r.length = Pieces::Length;
  r.format = AudioCacheFormat{16, rate, 2, 0};
  r.user = p;
  r.maxEntryBytes = maxEntry;
  r.maxHeldBytes = maxHeld;
  return r;
}

AudioCacheCreateRecord Record(Files* files, int32_t rate = 44100, int32_t channels = 2) {
  AudioCacheCreateRecord r;
  r.loader = Files::Load;
  r.length = Files::Length;
  r.accept = Files::Accept;
  r.format = AudioCacheFormat{16, rate, channels, 0};
  r.user = files;
  return r;
}

// The entry's PCM as one array of 16-bit samples.
std::vector<int16_t> Pcm(const AudioCacheEntry* e) {
  std::vector<int16_t> out;
  for (const AudioCacheChunk* c = e->head; c; c = c->next) {
    const auto* s = reinterpret_cast<const int16_t*>(c->data);
    out.insert(out.end(), s, s + c->size / 2);
  }
  return out;
}

TEST(AudioCache, SameNameSharesOneEntryUntilTheLastRelease) {
  Files files;
  files.bytes["loop.wav"] = ConstantWav(1000, 100);
  AudioCache cache(Record(&files));
  ZvPtrResult<AudioCacheEntry> a = cache.Load("loop.wav", 0x1000000, nullptr, 0);
  ZvPtrResult<AudioCacheEntry> b = cache.Load("loop.wav", 0x1000000, nullptr, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.ptr, b.ptr);
  EXPECT_EQ(a.ptr->useCount, 2);
  EXPECT_EQ(files.loads, 1);
  EXPECT_EQ(cache.Release(a.ptr, 1), ZV_OK);
  EXPECT_EQ(cache.FindByName("loop.wav"), a.ptr);
  EXPECT_EQ(cache.Release(a.ptr, 1), ZV_OK);
  EXPECT_EQ(cache.FindByName("loop.wav"), nullptr);
  EXPECT_EQ(cache.Count(), 0);
}

TEST(AudioCache, KindFollowsTheExtension) {
  struct Case {
    const char* name;
    int32_t accept;
    int32_t kind;
  };
  const Case cases[] = {
      {"a.wav", 1, AUDIO_CACHE_PCM},   {"A.WAV", 1, AUDIO_CACHE_PCM},
      {"a.wav", 0, AUDIO_CACHE_NOT_LOADED}, {"song.mid", 1, AUDIO_CACHE_RAW},
      {"piece.synvale", 1, AUDIO_CACHE_RAW}, {"dir.wav/readme", 1, AUDIO_CACHE_RAW},
      {"noext", 1, AUDIO_CACHE_RAW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files files;
    files.accept = c.accept;
    files.bytes[c.name] = ConstantWav(10, 1);
    AudioCache cache(Record(&files));
    ZvPtrResult<AudioCacheEntry> e = cache.Load(c.name, 0x1000000, nullptr, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.ptr->kind, c.kind);
    if (c.kind == AUDIO_CACHE_RAW) {
      ASSERT_NE(e.ptr->rawData, nullptr);
      EXPECT_EQ(e.ptr->byteCount, static_cast<int32_t>(files.bytes[c.name].size()));
      EXPECT_EQ(std::memcmp(e.ptr->rawData, files.bytes[c.name].data(), 44), 0);
    }
    if (c.kind == AUDIO_CACHE_NOT_LOADED) {
      EXPECT_EQ(e.ptr->head, nullptr);
      EXPECT_EQ(files.loads, 0);
    }
  }
}

TEST(AudioCache, LoadFailures) {
  struct Case {
    const char* name;
    ZvResult want;
  };
  Files files;
  files.bytes["empty.mid"] = {};
  files.bytes["junk.wav"] = std::vector<uint8_t>(100, 7);
  const std::string tooLong(256, 'x');
  const Case cases[] = {
      {"", ZV_ERR_ARG},          {"missing.mid", ZV_ERR_ARG}, {"missing.wav", ZV_ERR_ARG},
      {"empty.mid", ZV_ERR_NOMEM}, {"junk.wav", ZV_ERR_ARG},  {tooLong.c_str(), ZV_ERR_ARG},
  };
  AudioCache cache(Record(&files));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache.Load(c.name, 0x1000000, nullptr, 0).code, c.want);
  }
  EXPECT_EQ(cache.Count(), 0) << "nothing is cached on failure";
  EXPECT_EQ(cache.Load(nullptr, 0x1000000, nullptr, 0).code, ZV_ERR_ARG);
}

TEST(AudioCache, DecodesIntoTheMixingFormatInChunks) {
  Files files;
  // Stereo and mono at the mixing rate, and mono at half of it.
  files.bytes["st.wav"] = TestWav(44100, 2, 10000, [](int32_t f, int32_t c) {
    return static_cast<int16_t>(c ? -f : f);
  });
  files.bytes["mono.wav"] = TestWav(44100, 1, 10000, [](int32_t f, int32_t) {
    return static_cast<int16_t>(f);
  });
  files.bytes["half.wav"] = ConstantWav(10000, 500, 1, 22050);
  AudioCache cache(Record(&files));

  ZvPtrResult<AudioCacheEntry> st = cache.Load("st.wav", 0x1000000, nullptr, 0);
  ASSERT_TRUE(st);
  EXPECT_EQ(st.ptr->channelShift, 2);
  EXPECT_EQ(st.ptr->byteCount, 40000);
  int32_t chunks = 0;
  for (const AudioCacheChunk* c = st.ptr->head; c; c = c->next, ++chunks)
    EXPECT_LE(c->size, AudioCache::kChunkBytes);
  EXPECT_EQ(chunks, 3);
  std::vector<int16_t> pcm = Pcm(st.ptr);
  EXPECT_EQ(pcm[2 * 9999], 9999);
  EXPECT_EQ(pcm[2 * 9999 + 1], -9999);
  EXPECT_EQ(files.askedFrames, 10000);

  ZvPtrResult<AudioCacheEntry> mono = cache.Load("mono.wav", 0x1000000, nullptr, 0);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono.ptr->channelShift, 1) << "a mono file stays mono; the mixer spreads it";
  EXPECT_EQ(mono.ptr->byteCount, 20000);

  ZvPtrResult<AudioCacheEntry> half = cache.Load("half.wav", 0x1000000, nullptr, 0);
  ASSERT_TRUE(half);
  EXPECT_NEAR(half.ptr->byteCount / 2, 20000, 8);
}

TEST(AudioCache, LengthCallbackFitsTheLoopAndFullScaleNeverWraps) {
  struct Case {
    int16_t value;
    int32_t target;
  };
  for (const Case& c : {Case{32767, 15000}, Case{-32768, 15000}, Case{32767, 7000}}) {
    SCOPED_TRACE(c.target);
    Files files;
    files.target = c.target;
    files.bytes["full.wav"] = ConstantWav(10000, c.value);
    AudioCache cache(Record(&files));
    ZvPtrResult<AudioCacheEntry> e = cache.Load("full.wav", 0x1000000, nullptr, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.ptr->byteCount, c.target * 4);
    std::vector<int16_t> pcm = Pcm(e.ptr);
    int16_t lo = 0, hi = 0;
    for (size_t i = 100; i + 100 < pcm.size(); ++i) {
      lo = std::min(lo, pcm[i]);
      hi = std::max(hi, pcm[i]);
    }
    if (c.value > 0) {
      EXPECT_GE(lo, 0) << "full scale must not wrap to the other sign";
      EXPECT_GE(hi, 32700);
    } else {
      EXPECT_LE(hi, 0);
      EXPECT_LE(lo, -32700);
    }
  }
}

TEST(AudioCache, GivenDataIsUsedInsteadOfALoad) {
  Files files;
  const std::vector<uint8_t> wav = ConstantWav(100, 9);
  AudioCache cache(Record(&files));
  ZvPtrResult<AudioCacheEntry> e = cache.Load("given.wav", 0x1000000, wav.data(),
                                              static_cast<uint32_t>(wav.size()));
  ASSERT_TRUE(e);
  EXPECT_EQ(files.loads, 0);
  EXPECT_EQ(Pcm(e.ptr)[0], 9);
}

TEST(AudioCache, SetFormatWaitsUntilNothingIsInUse) {
  Files files;
  files.bytes["a.wav"] = ConstantWav(100, 9);
  files.bytes["b.mid"] = {1, 2, 3};
  AudioCache cache(Record(&files));
  ZvPtrResult<AudioCacheEntry> a = cache.Load("a.wav", 0x1000000, nullptr, 0);
  ZvPtrResult<AudioCacheEntry> b = cache.Load("b.mid", 0x1000000, nullptr, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(cache.SetFormat(AudioCacheFormat{16, 22050, 1, 0}), ZV_ERR_ARG);
  EXPECT_EQ(cache.Count(), 2) << "cells may still read the PCM";
  EXPECT_EQ(cache.Format().sampleRate, 44100);
  EXPECT_EQ(cache.Release(a.ptr, 0), ZV_OK);
  EXPECT_EQ(cache.Release(b.ptr, 0), ZV_OK);
  EXPECT_EQ(cache.Count(), 2) << "released without purge: kept";
  EXPECT_EQ(cache.SetFormat(AudioCacheFormat{16, 22050, 1, 0}), ZV_OK);
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.Format().sampleRate, 22050);
}

TEST(AudioCache, ReleaseOfAStrangerFailsAndPurgeKeepsUsedEntries) {
  Files files;
  files.bytes["a.mid"] = {1};
  files.bytes["b.mid"] = {2};
  AudioCache cache(Record(&files));
  AudioCacheEntry stranger;
  EXPECT_EQ(cache.Release(&stranger, 1), ZV_ERR_ARG);
  EXPECT_EQ(cache.Release(nullptr, 1), ZV_ERR_ARG);
  ZvPtrResult<AudioCacheEntry> a = cache.Load("a.mid", 0x1000000, nullptr, 0);
  ZvPtrResult<AudioCacheEntry> b = cache.Load("b.mid", 0x1000000, nullptr, 0);
  ASSERT_TRUE(a && b);
  cache.Release(a.ptr, 0);
  cache.Purge();
  EXPECT_EQ(cache.FindByName("a.mid"), nullptr);
  EXPECT_EQ(cache.FindByName("b.mid"), b.ptr);
}

}  // namespace

// A file that states its length is judged by it before a sample is decoded;
// one that does not is stopped as soon as its PCM passes the bound. Either
// way only a little of it is read. At 8,000 Hz a mono mu-law byte becomes
// two bytes of PCM: 64 KiB of PCM is 32 KiB of the file.
TEST(AudioCache, DecodedAudioIsBoundedByWhatTheFileStatesOrMakes) {
  constexpr int64_t kBound = 64 << 10;
  struct Case {
    const char* name;
    uint32_t statedSize;   // the header's data size; all ones: to the end
    int64_t dataBytes;     // the bytes there are
    bool knowsLength;      // whether the stream can tell its length
    bool loads;
    int64_t mostRead;      // bytes the decode may read
  };
  const Case cases[] = {
      {"fits.au", 30000, 30000, true, true, 30024},
      {"stated.au", 200u << 20, 200 << 20, true, false, 64},
      {"to-end.au", 0xFFFFFFFFu, 200 << 20, true, false, 64},
      {"unstated.au", 0xFFFFFFFFu, int64_t{8} << 30, false, false, kBound / 2 + (64 << 10)},
      // A header claiming more than the file holds is judged by what is there.
      {"claims.au", 0xFFFFFFF0u, 30000, true, true, 30024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces p;
    p.heads[c.name] = AuHeader(c.statedSize, 8000);
    p.dataBytes[c.name] = c.dataBytes;
    p.knowsLength = c.knowsLength;
    AudioCache cache(PieceRecord(&p, kBound, kBound * 4));
    ZvPtrResult<AudioCacheEntry> e = cache.Load(c.name, 0x1000000, nullptr, 0);
    EXPECT_EQ(static_cast<bool>(e), c.loads);
    EXPECT_LE(p.read, c.mostRead);
    if (c.loads) {
      EXPECT_EQ(e.ptr->byteCount, 60000);
      EXPECT_EQ(cache.HeldBytes(), 60000);
    } else {
      EXPECT_EQ(cache.HeldBytes(), 0);
      EXPECT_EQ(cache.Count(), 0);
    }
  }
}

// All entries' PCM together has a budget: a file that would pass it is
// refused (by its stated length, before decoding), and the PCM given back
// makes room again. The same file shares one entry and costs nothing more.
TEST(AudioCache, HeldAudioHasABudgetAsAWhole) {
  Pieces p;
  for (const char* n : {"a.au", "b.au", "c.au"}) {
    p.heads[n] = AuHeader(30000, 8000);
    p.dataBytes[n] = 30000;
  }
  AudioCache cache(PieceRecord(&p, 64 << 10, 150000));
  ZvPtrResult<AudioCacheEntry> a = cache.Load("a.au", 0x1000000, nullptr, 0);
  ZvPtrResult<AudioCacheEntry> b = cache.Load("b.au", 0x1000000, nullptr, 0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ZvPtrResult<AudioCacheEntry> again = cache.Load("a.au", 0x1000000, nullptr, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.ptr, a.ptr);
  EXPECT_EQ(cache.HeldBytes(), 120000);
  const int64_t readBefore = p.read;
  EXPECT_FALSE(cache.Load("c.au", 0x1000000, nullptr, 0));
  EXPECT_LE(p.read - readBefore, 64) << "refused from its header";
  EXPECT_EQ(cache.HeldBytes(), 120000);
  EXPECT_EQ(cache.Release(b.ptr, 1), ZV_OK);
  EXPECT_EQ(cache.HeldBytes(), 60000);
  EXPECT_TRUE(cache.Load("c.au", 0x1000000, nullptr, 0));
  EXPECT_EQ(cache.HeldBytes(), 120000);
}

// A stop asked for between blocks ends the decode there: the load fails and
// the rest of the file is never read.
TEST(AudioCache, StopEndsADecodeBetweenBlocks) {
  Pieces p;
  p.heads["long.au"] = AuHeader(0xFFFFFFFFu, 8000);
  p.dataBytes["long.au"] = int64_t{100} << 20;
  p.knowsLength = false;
  p.stopAfter = 3;
  AudioCache cache(PieceRecord(&p, kAudioCacheMaxEntryBytes, kAudioCacheMaxHeldBytes));
  EXPECT_FALSE(cache.Load("long.au", 0x1000000, nullptr, 0));
  EXPECT_EQ(p.asked, 4);
  EXPECT_LE(p.read, 64 << 10);
  EXPECT_EQ(cache.HeldBytes(), 0);
}

// A rate is changed at exact positions: a file of n frames at rate R is
// n x 44,100 / R frames (rounded up) in the cache, not a little more for
// every block the converter works in, and it is the same sound: a sine
// stays on its curve from the first frame to the last.
TEST(AudioCache, ResampledCellsHaveTheExactLength) {
  struct Case {
    int32_t rate, channels, frames;
  };
  const Case cases[] = {
      {48000, 2, 48000 * 3 + 17}, {48000, 1, 48000 * 2}, {96000, 2, 96000 + 5},
      {32000, 2, 32000 * 2 + 1},  {22050, 1, 22050 + 1}, {11025, 2, 11025 * 2 + 3},
      {8000, 1, 8000 * 3 + 7},    {44100, 2, 44100 + 9},
  };
  constexpr double kHz = 440;
  constexpr double kAmplitude = 16000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, "
                                    << c.frames << " frames");
    Files files;
    files.bytes["a.wav"] = TestWav(c.rate, c.channels, c.frames, [&c](int32_t f, int32_t ch) {
      const double v = kAmplitude * std::sin(2 * M_PI * kHz * f / c.rate);
      return static_cast<int16_t>(std::lround(ch ? -v : v));
    });
    AudioCache cache(Record(&files));
    ZvPtrResult<AudioCacheEntry> e = cache.Load("a.wav", 0x1000000, nullptr, 0);
    ASSERT_TRUE(e);
    const int64_t exact = (int64_t{c.frames} * 44100 + c.rate - 1) / c.rate;
    EXPECT_EQ(e.ptr->byteCount, exact * c.channels * 2);
    EXPECT_EQ(files.askedFrames, exact);
    const std::vector<int16_t> pcm = Pcm(e.ptr);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), exact * c.channels);
    // Linear interpolation of a 440 Hz sine at 8,000 Hz and above strays
    // by under 1.6 % of its amplitude (300 of 16,000 with the rounding); a
    // drift of one frame in 5,000 strays by more than that before the end.
    const double inLast = c.frames - 1.0;
    for (int64_t j = 0; j < exact; ++j) {
      const double at = std::min(static_cast<double>(j) * c.rate / 44100, inLast);
      const double want = kAmplitude * std::sin(2 * M_PI * kHz * at / c.rate);
      ASSERT_NEAR(pcm[j * c.channels], want, 300) << j;
      if (c.channels == 2) {
        ASSERT_NEAR(pcm[j * c.channels + 1], -want, 300) << j;
      }
    }
  }
}

// The length a file states is judged as the decode makes it: a file whose
// PCM would fill the bound exactly loads, one frame more is refused from its
// header; so is one whose length fitted by the length callback passes the
// bound. Either way nothing is decoded only to be thrown away.
TEST(AudioCache, AFileIsRefusedFromItsHeaderOrLoaded) {
  constexpr int64_t kBound = int64_t{1} << 20;
  constexpr int64_t kFrames = kBound / 4;  // stereo frames at 44,100 Hz in the bound
  struct Case {
    const char* name;
    int32_t rate, channels;
    int64_t frames;
    double stretch;
    bool loads;
  };
  // The most frames at 48,000 Hz that fit: n x 441 / 480, rounded up, is
  // kFrames at most.
  const int64_t most48 = kFrames * 480 / 441;
  const Case cases[] = {
      {"48k-fits.wav", 48000, 2, most48, 0, true},
      {"48k-over.wav", 48000, 2, most48 + 1, 0, false},
      {"22k-mono-fits.wav", 22050, 1, kFrames, 0, true},
      {"22k-mono-over.wav", 22050, 1, kFrames + 1, 0, false},
      {"44k-fits.wav", 44100, 2, kFrames, 0, true},
      {"44k-over.wav", 44100, 2, kFrames + 1, 0, false},
      {"fitted-fits.wav", 44100, 2, kFrames / 2, 1.9, true},
      {"fitted-over.wav", 44100, 2, kFrames / 2, 2.1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces p;
    p.AddWav(c.name, c.rate, c.channels, c.frames);
    p.stretch = c.stretch;
    AudioCache cache(PieceRecord(&p, kBound, 4 * kBound, 44100));
    ZvPtrResult<AudioCacheEntry> e = cache.Load(c.name, 0x1000000, nullptr, 0);
    ASSERT_EQ(static_cast<bool>(e), c.loads);
    if (!c.loads) {
      EXPECT_LE(p.read, 64) << "refused from its header";
      EXPECT_EQ(cache.HeldBytes(), 0);
      continue;
    }
    EXPECT_EQ(p.read, 44 + p.dataBytes[c.name]);
    const int64_t decoded = (c.frames * 44100 + c.rate - 1) / c.rate;
    const int64_t fitted = c.stretch > 0 ? static_cast<int64_t>(decoded * c.stretch) : decoded;
    EXPECT_EQ(e.ptr->byteCount, fitted * c.channels * 2);
    EXPECT_LE(e.ptr->byteCount, kBound);
  }
}

// Bringing a cell to another length or pitch holds the decoded PCM, the new
// PCM and a few windows, never whole 32-bit copies: the memory it takes
// (measured by the kernel) is within a tenth of what the two 16-bit copies
// take, judged by what the decoded copy alone takes when the length is kept
// (so the allocator's own share, large under a sanitizer, counts alike).
TEST(AudioCache, AStretchHoldsTheDecodedAndTheNewPcmOnly) {
  constexpr int32_t kRate = 22050;
  constexpr int64_t kFrames = int64_t{kRate} * 120;
  struct Case {
    const char* name;
    int32_t channels;
    double stretch;
    double pitch;
  };
  const Case cases[] = {
      {"stereo, longer", 2, 1.1, 1.0},
      {"mono, shorter", 1, 0.9, 1.0},
      {"stereo, higher", 2, 1.0, 1.5},
      {"stereo, lower and longer", 2, 1.05, 0.75},
  };
  auto measure = [](int32_t channels, double stretch, double pitch, std::string* made) {
    return PeakMemory_GrowthKb([=]() {
      Pieces p;
      p.AddWav("long.wav", kRate, channels, kFrames);
      p.stretch = stretch;
      AudioCache cache(PieceRecord(&p, kAudioCacheMaxEntryBytes, kAudioCacheMaxHeldBytes, kRate));
      ZvPtrResult<AudioCacheEntry> e =
          cache.Load("long.wav", static_cast<int32_t>(std::lround(pitch * 0x1000000)), nullptr, 0);
      return e ? std::to_string(e.ptr->byteCount) : std::string("not loaded");
    }, made);
  };
  long decodedKb[3] = {0, 0, 0};
  for (int32_t channels : {1, 2}) {
    std::string made;
    decodedKb[channels] = measure(channels, 0, 1.0, &made);
    ASSERT_GT(decodedKb[channels], 0);
    ASSERT_EQ(made, std::to_string(kFrames * channels * 2));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t fitted = static_cast<int64_t>(kFrames * c.stretch);
    std::string made;
    const long grownKb = measure(c.channels, c.stretch, c.pitch, &made);
    ASSERT_GE(grownKb, 0);
    EXPECT_EQ(made, std::to_string(fitted * c.channels * 2));
    const double twoCopiesKb =
        decodedKb[c.channels] * static_cast<double>(kFrames + fitted) / kFrames;
    EXPECT_LE(grownKb, twoCopiesKb * 1.1 + 1024)
        << "the decoded copy alone takes " << decodedKb[c.channels] << " KiB";
  }
}

// A stop is asked between the stretch's blocks as between the decode's: at
// least once for every 8,192 frames it makes, and a stop asked for in its
// first block, its middle or its last ends the load there, with no further
// question and nothing held.
TEST(AudioCache, StopEndsAStretchBetweenBlocks) {
  constexpr int32_t kRate = 22050;
  constexpr int64_t kFrames = int64_t{kRate} * 20;
  constexpr double kStretch = 1.1;
  const int64_t fitted = static_cast<int64_t>(kFrames * kStretch);
  auto load = [&](double stretch, int32_t stopAfter, Pieces* p) {
    p->AddWav("loop.wav", kRate, 2, kFrames);
    p->stretch = stretch;
    p->stopAfter = stopAfter;
    AudioCache cache(PieceRecord(p, kAudioCacheMaxEntryBytes, kAudioCacheMaxHeldBytes, kRate));
    const bool loaded = static_cast<bool>(cache.Load("loop.wav", 0x1000000, nullptr, 0));
    EXPECT_EQ(cache.HeldBytes(), loaded ? (stretch > 0 ? fitted : kFrames) * 4 : 0);
    return loaded;
  };
  Pieces decodeOnly, whole;
  ASSERT_TRUE(load(0, -1, &decodeOnly));
  ASSERT_TRUE(load(kStretch, -1, &whole));
  const int32_t decodeAsks = decodeOnly.asked;
  const int32_t stretchAsks = whole.asked - decodeAsks;
  EXPECT_GE(stretchAsks, fitted / 8192) << "asked between blocks";
  struct Case {
    const char* name;
    int32_t stopAfter;
  };
  const Case cases[] = {
      {"first block", decodeAsks},
      {"middle", decodeAsks + stretchAsks / 2},
      {"last block", decodeAsks + std::max(stretchAsks - 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces p;
    EXPECT_FALSE(load(kStretch, c.stopAfter, &p));
    EXPECT_EQ(p.asked, c.stopAfter + 1) << "nothing more is asked once it stops";
  }
}
