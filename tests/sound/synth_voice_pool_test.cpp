/*
 * Checks how many voices the pool makes, which one it takes when the sounding limit is reached,
 * and how it counts them. The stealing tests allocate voices for an owner, start a held tone on
 * them so that they count as sounding, then release some in a chosen order and look at which voice
 * the next allocation killed. An owner reports its voice count by asking the pool back, so its
 * pool pointer has to be set before it allocates.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fx/tone_generator.h"
#include "sound/voice_pool.h"

namespace {

struct Owner : KSynthVoiceOwner {
  KSynthDlsNotePool* pool = nullptr;
  int32_t reserved = 0;
  int32_t priority = 0;
  // Asking the pool on each call keeps the count in step with Allocate and Free without a tally
  // here.
  int32_t OwnedVoiceCount() const override {
    QelFxP* v[64];
    return pool->CollectVoices(this, v, 64);
  }
  int32_t ReservedVoices() const override { return reserved; }
  int32_t PriorityNumber() const override { return priority; }
};

// A looping square wave held at full level, so voices sound until told.
struct Tone {
  std::vector<int16_t> samples = std::vector<int16_t>(64, 8000);
  QelFxTgWave wave;
  QelFxTgArticulation art;
  Tone() {
    wave.sampleRate = 22050;
    wave.unityNote = 60;
    wave.loopCount = 1;
    wave.loopLength = 64;
    wave.data = samples.data();
    wave.length = 64;
    for (int32_t& w : art.words) w = QEL_FX_TG_ABSENT;
    art.words[QEL_FX_TG_ART_SUSTAIN] = 100;
  }
  void Start(QelFxP* voice, int32_t note) {
    QelFxTgStartRecord r;
    r.note = note;
    r.velocity = 100;
    r.wave = &wave;
    r.articulation = &art;
    ASSERT_EQ(voice->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&r)), ZV_OK);
  }
};

int32_t Note(QelFxP* v) { return static_cast<int32_t>(v->GetParam(QEL_FX_TG_NOTE)); }
bool Killed(QelFxP* v) { return v->GetParam(QEL_FX_PARAM_NOTE_RELEASE) != 0; }

// Both steps are needed: the note-off tells the voice, while the stamp tells the pool, whose
// choice between released voices follows the order of release.
void Release(KSynthDlsNotePool* pool, QelFxP* v) {
  v->SetParam(QEL_FX_PARAM_NOTE_OFF, 0);
  pool->StampRelease(v);
}

TEST(KSynthDlsNotePool, MakesVoicesForEveryRecord) {
  KSynthDlsNotePool pool(8, 22050, 220, 0);
  ASSERT_TRUE(pool.IsValid());
  // The records beyond the 8 voices are spares. They let a new note start while a killed voice is
  // still with its owner, as in the next test, where 6 voices are handed out at a limit of 4.
  EXPECT_EQ(pool.RecordCount(), 12);
  EXPECT_EQ(pool.SoundingLimit(), 8u);
  pool.SetSoundingLimit(100);
  EXPECT_EQ(pool.SoundingLimit(), 8u);  // never above the configured voices
}

TEST(KSynthDlsNotePool, StealsTheEarliestReleasedThenTheEarliestStarted) {
  KSynthDlsNotePool pool(4, 22050, 220, 0);
  Owner a;
  a.pool = &pool;
  Tone tone;
  std::vector<QelFxP*> v;
  for (int32_t n = 60; n < 64; ++n) {
    v.push_back(pool.Allocate(&a, 0, 0));
    ASSERT_NE(v.back(), nullptr);
    tone.Start(v.back(), n);
  }
  EXPECT_EQ(pool.CountSounding(), 4);

  // None released: the voice started first goes.
  QelFxP* fifth = pool.Allocate(&a, 0, 0);
  ASSERT_NE(fifth, nullptr);
  tone.Start(fifth, 64);
  EXPECT_TRUE(Killed(v[0]));
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(Killed(v[size_t(i)])) << i;

  // Released ones go first, the earliest release before a later one.
  Release(&pool, v[2]);
  // v[1] started before v[2] but is released after it, so the kill of v[2] below must come from
  // the release order and not the starting order.
  Release(&pool, v[1]);
  QelFxP* sixth = pool.Allocate(&a, 0, 0);
  ASSERT_NE(sixth, nullptr);
  EXPECT_TRUE(Killed(v[2]));
  EXPECT_FALSE(Killed(v[1]));
  EXPECT_FALSE(Killed(v[3]));
  EXPECT_EQ(pool.HandedOut(), 6);

  // The killed voices stay with their owner until freed.
  QelFxP* mine[16];
  EXPECT_EQ(pool.CollectVoices(&a, mine, 16), 6);
  pool.Free(v[0]);
  pool.Free(v[2]);
  EXPECT_EQ(pool.CollectVoices(&a, mine, 16), 4);
  EXPECT_EQ(pool.HandedOut(), 4);
}

TEST(KSynthDlsNotePool, PriorityModeStealsOnlyReleasedVoicesOfTheLowestPriority) {
  KSynthDlsNotePool pool(4, 22050, 220, 0);
  pool.SetPriorityMode(true);
  Owner high, low;
  high.pool = low.pool = &pool;
  high.priority = 0;
  high.reserved = 2;
  low.priority = 3;
  Tone tone;
  QelFxP* h[2];
  QelFxP* l[2];
  for (int i = 0; i < 2; ++i) {
    h[i] = pool.Allocate(&high, 9, 0);
    tone.Start(h[i], 40 + i);
    l[i] = pool.Allocate(&low, 0, 3);
    tone.Start(l[i], 60 + i);
  }
  // Nothing released: in priority mode nothing is stolen.
  EXPECT_EQ(pool.Allocate(&low, 0, 3), nullptr);

  // Both channels released everything; the lower priority loses its own
  // voice, the earliest released first.
  Release(&pool, h[0]);
  // By release order alone h[0] would go first. That l[1] goes instead shows that priority is
  // compared before release time, and that number 3 ranks below number 0.
  Release(&pool, h[1]);
  Release(&pool, l[1]);
  Release(&pool, l[0]);
  QelFxP* got = pool.Allocate(&low, 0, 3);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(Killed(l[1]));
  EXPECT_FALSE(Killed(l[0]));
  EXPECT_FALSE(Killed(h[0]));
  EXPECT_FALSE(Killed(h[1]));
}

TEST(KSynthDlsNotePool, APolyphonyOfZeroGivesNoVoice) {
  KSynthDlsNotePool pool(4, 22050, 220, 0);
  Owner a;
  a.pool = &pool;
  pool.SetSoundingLimit(0);
  EXPECT_EQ(pool.Allocate(&a, 0, 0), nullptr);
  EXPECT_EQ(pool.Allocate(nullptr, 0, 0), nullptr);
}

TEST(KSynthDlsNotePool, CountsVoicesAnsweringAQuery) {
  KSynthDlsNotePool pool(4, 22050, 220, 0);
  Owner a;
  a.pool = &pool;
  Tone tone;
  QelFxP* x = pool.Allocate(&a, 0, 0);
  QelFxP* y = pool.Allocate(&a, 0, 0);
  tone.Start(x, 50);
  tone.Start(y, 51);
  Release(&pool, y);
  // A released voice still counts as playing but no longer as held, so the two queries differ by
  // one here.
  EXPECT_EQ(pool.CountAnswering(QEL_FX_TG_PLAYING), 2);
  EXPECT_EQ(pool.CountAnswering(QEL_FX_TG_HELD), 1);
  EXPECT_EQ(Note(x), 50);
}

}  // namespace
