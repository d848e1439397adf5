/*
 * Runs a fixed set of synthesiser voices that are created once, then lent out and returned.
 * Allocate picks an unowned record, and when the number of sounding voices has reached the limit
 * it asks ChooseVictim which ones to cut short, with Better ranking the candidates. The two
 * running counters supply the ages this ranking compares. A stolen record keeps its owner until
 * Free is called for its voice, so the spare records carry new notes in the meantime.
 */
#include "sound/voice_pool.h"

#include <new>

#include "fx/fx_factory.h"
#include "fx/tone_generator.h"

// With voices = 32 this makes 36 records while the limit stays 32. If the array cannot be had,
// recordCount_ drops to 0, so the loops in the other methods, the destructor included, do nothing.
KSynthDlsNotePool::KSynthDlsNotePool(int32_t voices, int32_t rate, int32_t frames,
                                     uintptr_t context) {
  if (voices < 1) voices = 1;
  configured_ = voices;
  recordCount_ = voices + kSpareRecords;
  limit_ = static_cast<uint32_t>(voices);
  records_.reset(new (std::nothrow) Record[static_cast<size_t>(recordCount_)]);
  frames_ = frames > 0 ? frames : 1;
  if (!records_) {
    recordCount_ = 0;
    return;
  }
  QelFxRegisterCoreUnits();
  ZvAudioFormat mono{};
  ZvAudioFormat_Make(rate, 1, frames, &mono);
  QelFxCreateRecord create;
  create.creationValue = context;
  for (int32_t i = 0; i < recordCount_; ++i) {
    ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(KSYNTH_VOICE_TYPE, &create);
    if (!made.ok()) continue;
    made.ptr->SetFormat(&mono);
    made.ptr->SetParam(QEL_FX_TG_ADD, 1);
    records_[i].voice = made.ptr;
    ++madeVoices_;
  }
}

KSynthDlsNotePool::~KSynthDlsNotePool() {
  for (int32_t i = 0; i < recordCount_; ++i)
    if (records_[i].voice) records_[i].voice->Release();
}

// A limit above the configured count is cut to it: with 32 voices, 40 becomes 32. Lowering it
// stops nothing at once; the next Allocate that finds a free record steals until the count fits.
void KSynthDlsNotePool::SetSoundingLimit(uint32_t limit) {
  uint32_t most = static_cast<uint32_t>(configured_);
  limit_ = limit < most ? limit : most;
}

KSynthDlsNotePool::Record* KSynthDlsNotePool::FindRecord(const QelFxP* voice) const {
  if (!voice) return nullptr;
  for (int32_t i = 0; i < recordCount_; ++i)
    if (records_[i].voice == voice) return &records_[i];
  return nullptr;
}

int32_t KSynthDlsNotePool::CountSounding() const {
  int32_t n = 0;
  for (int32_t i = 0; i < recordCount_; ++i) {
    const Record& r = records_[i];
    if (r.owner && r.voice && r.voice->GetParam(QEL_FX_PARAM_NOTE_RELEASE) == 0) ++n;
  }
  return n;
}

int32_t KSynthDlsNotePool::CountAnswering(int32_t query) const {
  int32_t n = 0;
  for (int32_t i = 0; i < recordCount_; ++i) {
    const Record& r = records_[i];
    if (r.owner && r.voice && r.voice->GetParam(query) != 0) ++n;
  }
  return n;
}

void KSynthDlsNotePool::SendToAll(int32_t id, intptr_t value) {
  for (int32_t i = 0; i < recordCount_; ++i)
    if (records_[i].voice) records_[i].voice->SetParam(id, value);
}

// Whether candidate beats best; ties keep the earlier record.
bool KSynthDlsNotePool::Better(const Record& candidate, const Record& best, bool any) const {
  // A higher priority number loses first, and among equals the earliest release does. A voice
  // without a stamp holds the largest 64-bit value and so ranks behind the stamped ones.
  if (priorityMode_) {
    int32_t pc = candidate.owner->PriorityNumber();
    int32_t pb = best.owner->PriorityNumber();
    if (pc != pb) return pc > pb;
    return candidate.releaseSerial < best.releaseSerial;
  }
  if (!any) return candidate.releaseSerial < best.releaseSerial;
  return candidate.allocationSerial < best.allocationSerial;
}

// In priority mode any does not change who is eligible, so the second call from Allocate finds
// nobody either and the note is refused.
KSynthDlsNotePool::Record* KSynthDlsNotePool::ChooseVictim(bool any) const {
  Record* best = nullptr;
  for (int32_t i = 0; i < recordCount_; ++i) {
    Record& r = records_[i];
    if (!r.owner || !r.voice || r.voice->GetParam(QEL_FX_PARAM_NOTE_RELEASE) != 0) continue;
    bool eligible;
    if (priorityMode_) {
      // Only released voices of channels holding more than they reserve.
      eligible = r.releaseSerial != kNotReleased &&
                 r.owner->OwnedVoiceCount() > r.owner->ReservedVoices();
    } else if (!any) {
      eligible = r.voice->GetParam(QEL_FX_TG_RELEASING) != 0;
    } else {
      eligible = true;
    }
    if (!eligible) continue;
    if (!best || Better(r, *best, any)) best = &r;
  }
  return best;
}

QelFxP* KSynthDlsNotePool::Allocate(KSynthVoiceOwner* owner, int32_t channel, int32_t priority) {
  if (!owner || !records_) return nullptr;
  Record* free = nullptr;
  for (int32_t i = 0; i < recordCount_ && !free; ++i)
    if (!records_[i].owner && records_[i].voice) free = &records_[i];
  // Without a free record the note cannot sound, so no voice is stolen for
  // it (that would silence two notes instead of one).
  if (!free) return nullptr;
  uint32_t sounding = static_cast<uint32_t>(CountSounding());
  // More than one round is needed after the limit was lowered. With 10 sounding and a limit of 8
  // it steals three, leaving 7 plus the new note.
  while (sounding >= limit_) {
    Record* victim = ChooseVictim(false);
    if (!victim) victim = ChooseVictim(true);
    if (!victim) return nullptr;
    // The victim fades out over its next block; its owner frees the record
    // when the voice reports the end.
    victim->voice->SetParam(QEL_FX_PARAM_NOTE_RELEASE, 0);
    --sounding;
  }
  {
    Record& r = *free;
    r.owner = owner;
    r.channel = channel;
    r.priority = priority;
    r.allocationSerial = allocationCounter_++;
    r.releaseSerial = kNotReleased;
    r.delay = 0;
    ++allocationCount_;
    ++handedOut_;
    return r.voice;
  }
}

// An unknown voice, or a second call for one already free, returns early, so handedOut_ is not
// lowered twice.
void KSynthDlsNotePool::Free(QelFxP* voice) {
  Record* r = FindRecord(voice);
  if (!r || !r->owner) return;
  r->owner = nullptr;
  r->channel = 0;
  r->priority = 0;
  r->allocationSerial = kNotReleased;
  r->releaseSerial = kNotReleased;
  --handedOut_;
}

int32_t KSynthDlsNotePool::CollectVoices(const KSynthVoiceOwner* owner, QelFxP** out,
                                         int32_t capacity, int32_t* delays) const {
  int32_t n = 0;
  for (int32_t i = 0; i < recordCount_ && n < capacity; ++i) {
    // A null owner would otherwise match the free records.
    if (records_[i].owner != owner || !owner) continue;
    if (delays) delays[n] = records_[i].delay;
    out[n++] = records_[i].voice;
  }
  return n;
}

void KSynthDlsNotePool::SetStartDelay(QelFxP* voice, int32_t frames) {
  Record* r = FindRecord(voice);
  if (!r) return;
  // Kept within 0 to frames_ - 1: with 64 frames, 64 becomes 63 and -5 becomes 0.
  r->delay = frames < 0 ? 0 : frames >= frames_ ? frames_ - 1 : frames;
}

void KSynthDlsNotePool::StampRelease(QelFxP* voice) {
  Record* r = FindRecord(voice);
  if (!r || !r->owner) return;
  r->releaseSerial = releaseCounter_++;
}
