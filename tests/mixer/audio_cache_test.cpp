#include "mixer/audio_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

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
