/*
 * Runs one performance of a generative piece: it turns a parsed file into rules, a piece and
 * voices, then composes MIDI messages ahead of playback and hands them to an owner. Create must
 * succeed before anything else is called; after that, repeated ComposeUntil calls move a
 * persistent composing clock forward, with triggers and per-step voice work first and the notes of
 * each voice second. Messages pass through QueueEvent, which counts sounding notes so that StopAll
 * can end exactly those. Voices share sixteen channels through a pool that counts users and keeps
 * one owner per channel. Public entry points that compose or edit take lock_, while helpers such
 * as ReleaseChannel leave locking to their callers.
 */
#include "generative/composer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "generative/genwold_handlers.h"

// ---------------------------------------------------------------------------
// ComposerEventLog

bool ComposerEventLog::QueueComposedEvent(int64_t tick, uint32_t message, int32_t length,
                                          int32_t voice, NoteEventFeedback* feedback) {
  Event e;
  e.tick = tick;
  e.message = message;
  e.length = length;
  e.voice = voice;
  events_.push_back(e);
  // The parameter hides the member of the same name, so this-> is needed to reach the list.
  if (feedback) this->feedback.push_back(ZvRef<NoteEventFeedback>::Adopt(feedback));
  return true;
}

// Marks events rather than erasing them, and touches only those already queued. A note on with
// velocity 0 acts as a note off and stays: 0x403C90 is cancelled, 0x003C90 is kept.
void ComposerEventLog::CancelNoteOns(int32_t voice) {
  for (Event& e : events_)
    if (e.voice == voice && (e.message & 0xF0) == 0x90 && ((e.message >> 16) & 0xFF) != 0)
      e.cancelled = true;
}

std::vector<ComposerEventLog::Event> ComposerEventLog::Events() const {
  std::vector<Event> out;
  out.reserve(events_.size());
  for (const Event& e : events_)
    if (!e.cancelled) out.push_back(e);
  // Stability matters: messages on one tick must keep the order they were queued in, such as
  // controller 123 before 121 from ReleaseChannel.
  std::stable_sort(out.begin(), out.end(),
                   [](const Event& a, const Event& b) { return a.tick < b.tick; });
  return out;
}

// ---------------------------------------------------------------------------
// ComposerSoundingNotes

void ComposerSoundingNotes::Track(uint8_t status, uint8_t key, uint8_t velocity) {
  // Keeps a count, not a flag, per channel and key, so overlapping notes on one key each get their
  // own note off later. Other message kinds and keys above 127 are ignored, the latter because
  // they would index past the table.
  const uint8_t kind = status & 0xF0;
  if ((kind != 0x80 && kind != 0x90) || key > 127) return;
  uint16_t& n = count[status & 0x0F][key];
  // A note on with velocity 0 takes the other branch and counts down. The count stops at both
  // ends: it neither wraps at UINT16_MAX nor drops below 0 on an unmatched note off.
  if (kind == 0x90 && velocity > 0) {
    if (n < UINT16_MAX) ++n;
  } else if (n > 0) {
    --n;
  }
}

void ComposerSoundingNotes::Clear() { *this = ComposerSoundingNotes(); }

// ---------------------------------------------------------------------------
// MidiChannelPool

int32_t MidiChannelPool::Allocate(Voice* voice, int32_t channel, int32_t patch) {
  // A channel from 0 to 15 is granted as asked, however many voices use it already, and this is
  // the only way to get channel 9. Any other value asks the pool to choose.
  if (channel < 0 || channel > 15) {
    channel = -1;
    // The first channel that is free or shareable wins, so a shareable one is taken before a free
    // one with a higher number. With 0 held by a voice that does not share, 1 by a sharing voice
    // of the same patch and 2 free, the result is 1.
    for (int32_t c = 0; c < 16 && channel < 0; ++c) {
      // The drum channel is only ever taken on purpose.
      if (c == 9) continue;
      if (count[c] == 0) {
        owner[c] = voice;
        channel = c;
        break;
      }
      const Voice* o = owner[c];
      if (o && o != voice && voice->GetInt(GENWOLD_PARAM_CHANNEL_SHARING) &&
          o->GetInt(GENWOLD_PARAM_CHANNEL_SHARING) && o->GetPatch() == patch)
        channel = c;
    }
    // When nothing is free or shareable the voice joins channel 0, whatever patch plays there.
    if (channel < 0) channel = 0;
  }
  ++count[channel];
  // The first user becomes the owner, whose patch and sharing setting decide whether later voices
  // may join.
  if (!owner[channel]) owner[channel] = voice;
  return channel;
}

// Gives back one use of the channel. If the owner leaves while others remain, ownership passes to
// the first other voice in the list on that channel, so that Allocate does not go on comparing
// patches with a voice that has left.
void MidiChannelPool::Release(Composer* composer, Voice* voice, int32_t channel) {
  if (channel < 0 || channel > 15) return;
  if (count[channel] > 0) --count[channel];
  if (count[channel] == 0) {
    owner[channel] = nullptr;
    return;
  }
  if (owner[channel] != voice) return;
  owner[channel] = nullptr;
  TZvElementList<Voice>& voices = composer->Voices();
  for (auto* node = voices.Head(); node; node = node->next) {
    if (node->element != voice && node->element->GetChannel() == channel) {
      owner[channel] = node->element;
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// VoiceNotePool

namespace {
constexpr int32_t kPoolBlock = 512;
}

// Hands out a blank note from the free list, adding a block of 512 when the list is empty. Returns
// null when memory runs out, so callers must check.
VoiceComposedNote* VoiceNotePool::Take() {
  if (!free_) {
    std::unique_ptr<VoiceComposedNote[]> block(new (std::nothrow) VoiceComposedNote[kPoolBlock]);
    if (!block) return nullptr;
    const size_t before = blocks_.size();
    blocks_.push_back(std::move(block));
    // A block that did not get into blocks_ has no owner, so none of its notes may reach the free
    // list.
    if (blocks_.size() == before) return nullptr;
    VoiceComposedNote* b = blocks_.back().get();
    // Threads the new notes through their newer links. Each goes to the front, so the last note of
    // the block is handed out first.
    for (int32_t i = 0; i < kPoolBlock; ++i) {
      b[i].newer = free_;
      free_ = &b[i];
    }
  }
  VoiceComposedNote* note = free_;
  // The link has to be read before the note is overwritten with a blank one.
  free_ = note->newer;
  *note = VoiceComposedNote();
  return note;
}

// Puts the note at the front of the free list; its memory stays with the pool. A note must be
// given back once only: a second Give in a row would link it to itself.
void VoiceNotePool::Give(VoiceComposedNote* note) {
  if (!note) return;
  note->older = nullptr;
  note->newer = free_;
  free_ = note;
}

// ---------------------------------------------------------------------------
// Composer: building

Composer::Composer(genwold_File* file, ComposerOwner* owner, int64_t startTicks)
    : file_(file), owner_(owner) {
  // A time base below 1 is replaced, since later conversions divide by it.
  timeBase_ = file->timeBase >= 1 ? file->timeBase : 960;
  startTicks_ = startTicks;
  // Times ending in 60 count sixtieths of the time base: at 960, tick 1920 is 120.
  start60_ = startTicks * 60 / timeBase_;
  composeTime_ = startTicks;
  endTicks_ = restartTicks_ = startTicks;
  voices_.ownsElements = 1;
  for (auto& list : rules_) list.ownsElements = 1;
}

// Construction has two phases because Build can fail. On failure ready_ is still false, so the
// destructor skips StopAll for the half-built run.
ZvPtrResult<Composer> Composer::Create(genwold_File* file, ComposerOwner* owner,
                                       int64_t startTicks) {
  if (!file || !owner) return ZvPtrResult<Composer>::Fail(ZV_ERR_ARG);
  auto* composer = new (std::nothrow) Composer(file, owner, startTicks);
  if (!composer) return ZvPtrResult<Composer>::Fail(ZV_ERR_NOMEM);
  composer->Init();
  const ZvResult r = composer->Build();
  if (r != ZV_OK) {
    composer->Destroy(1);
    return ZvPtrResult<Composer>::Fail(r);
  }
  return ZvPtrResult<Composer>::Ok(composer);
}

ZvResult Composer::Build() {
  ZvMutexLock lock(lock_);
  // Two separate generators: chooser_ picks among parameter alternatives, random picks rules in
  // FindRule, so draws from one do not shift the other.
  random.x = ZvRandom_Seed();
  chooser_.x = ZvRandom_Seed();
  // Rules come before the piece and the piece before the voices in the
  // table, so selections by name find what they name.
  for (int32_t type = GENWOLD_TYPE_FREQUENCY_JUMP_RULE; type <= GENWOLD_TYPE_VOICE; ++type) {
    genwold_File_Object* object = file_->FindObject(type);
    if (!object) continue;
    const int32_t count = object->GetInstanceCount();
    for (int32_t i = 0; i < count; ++i) {
      genwold_File_ObjectInstance* instance = object->GetInstance(i);
      // An instance that already has a runtime object is left alone, so it never gets a second one
      // here.
      if (!instance || instance->runtimeObject) continue;
      // One piece plays; further Piece instances stay without one.
      if (type == GENWOLD_TYPE_PIECE && piece_) continue;
      const ZvResult r = MakeRuntimeObject(instance);
      if (r != ZV_OK) return r;
    }
  }
  // A run cannot do without a piece: bar lengths and the time frame are read from it without a
  // null check.
  if (!piece_) return ZV_ERR_ARG;
  // Must come before ComputeTimeFrame, which reads the drawn length and gap.
  piece_->DrawLengthAndGap();
  // Linking waits until every voice exists, since a voice may refer to one made after it.
  for (auto* node = voices_.Head(); node; node = node->next) {
    node->element->LinkFollow();
    node->element->LinkRepeat();
  }
  ComputeTimeFrame();
  // From here on ReleaseChannel queues controller resets and the destructor calls StopAll.
  ready_ = true;
  return ZV_OK;
}

// Makes the object for one instance, stores it in its list or in piece_, then applies its
// parameters. Types without a runtime class return ZV_OK and make nothing.
ZvResult Composer::MakeRuntimeObject(genwold_File_ObjectInstance* instance) {
  const int32_t type = instance->GetObject()->GetType()->id;
  KqRuntimeClass* object = nullptr;
  switch (type) {
    case GENWOLD_TYPE_FREQUENCY_JUMP_RULE:
      object = new (std::nothrow) FJRule(instance, this);
      break;
    case GENWOLD_TYPE_HARMONY_RULE:
      object = new (std::nothrow) HRule(instance, this);
      break;
    case GENWOLD_TYPE_RHYTHM_RULE:
      object = new (std::nothrow) RRule(instance, this);
      break;
    case GENWOLD_TYPE_SCALE_RULE:
      object = new (std::nothrow) SRule(instance, this);
      break;
    case GENWOLD_TYPE_PIECE:
      object = new (std::nothrow) Piece(instance, this);
      break;
    case GENWOLD_TYPE_VOICE:
      object = new (std::nothrow) Voice(instance, this, nextIdentity_);
      break;
    default:
      return ZV_OK;
  }
  if (!object) return ZV_ERR_NOMEM;
  object->Init();
  object->SetDefaults();
  int inserted = 0;
  if (type == GENWOLD_TYPE_VOICE) {
    inserted = voices_.Insert(static_cast<Voice*>(object));
    // The identity is used up only when the voice got into the list, so a failed insert leaves no
    // gap.
    if (inserted == 0) ++nextIdentity_;
  } else if (type == GENWOLD_TYPE_PIECE) {
    piece_ = static_cast<Piece*>(object);
  } else {
    inserted = Rules(type).Insert(static_cast<BaseRule*>(object));
  }
  // A non-zero result means the list did not take the object. The instance does not point to it
  // yet, so destroying it here leaves no dangling pointer.
  if (inserted != 0) {
    object->Destroy(1);
    return ZV_ERR_NOMEM;
  }
  instance->runtimeObject = object;
  ApplyParameters(object);
  return ZV_OK;
}

void Composer::ApplyParameters(KqRuntimeClass* object) {
  genwold_File_ObjectInstance* instance = object->GetInstance();
  // Callers already hold lock_ here, so code that needs both locks must take lock_ first or risk a
  // deadlock.
  ZvMutexLock parametersLock(instance->parameters.Mutex());
  // The channel is taken last, once the voice's patch and sharing are known:
  // the pool shares a channel only between voices of one patch.
  genwold_File_ParameterInstance* channel = nullptr;
  GenwoldApplyFn applyChannel = nullptr;
  for (auto* node = instance->parameters.Head(); node; node = node->next) {
    genwold_File_Parameter* parameter = node->element;
    const GenwoldApplyFn apply = Genwold_ApplyHandler(parameter->GetRow()->apply);
    if (!apply) continue;
    const int32_t count = parameter->GetValueCount();
    // The draw is shifted right by 8, then reduced by the count: with three values, a draw of
    // 0x1234 gives 18, and 18 % 3 picks the first. A single value uses no draw.
    if (count <= 0) continue;
    // Alternatives: one is chosen per run.
    const int32_t chosen =
        count > 1
            ? static_cast<int32_t>((ZvRandom_Next(&chooser_) >> 8) % static_cast<uint32_t>(count))
            : 0;
    genwold_File_ParameterInstance* value = parameter->GetValue(chosen);
    if (!value) continue;
    if (parameter->GetRow()->apply == GENWOLD_APPLY_MIDI_CHANNEL) {
      channel = value;
      applyChannel = apply;
    } else {
      apply(object, value);
    }
  }
  if (channel) applyChannel(object, channel);
}

// Goes from seconds to ticks at the piece's tempo, then to sixtieths of the time base. At 57600
// ticks per minute and a time base of 960, 10 seconds are 9600 ticks, or 600. Multiplying before
// dividing limits rounding loss.
int64_t Composer::SecondsTo60ths(int64_t seconds) const {
  return seconds * 1000 * TicksPerMinute() / 60000 * 60 / timeBase_;
}

// Rounds up to whole bars and returns at least one. With a bar of 240, a length of 600 becomes 720
// and a length of 0 becomes 240. The bar length must be positive.
int64_t Composer::RoundUpToBars(int64_t length60) const {
  const int64_t bar = piece_->BarLength();
  const int64_t bars = std::max<int64_t>(1, (length60 + bar - 1) / bar);
  return bars * bar;
}

void Composer::ComputeTimeFrame() {
  end60_ = RoundUpToBars(SecondsTo60ths(piece_->drawnLength));
  // The gap is added to the rounded end and rounded again, so a restart also falls on a bar line.
  // With a bar of 240, an end of 720 and a gap of 100, the restart is 960; without a gap it equals
  // the end.
  restart60_ = RoundUpToBars(end60_ + SecondsTo60ths(piece_->drawnGap));
  endTicks_ = startTicks_ + end60_ * timeBase_ / 60;
  restartTicks_ = startTicks_ + restart60_ * timeBase_ / 60;
}

Composer::~Composer() {
  // StopAll takes lock_ itself and walks the voices, so it runs before this function takes the
  // lock and while they still exist.
  if (ready_) StopAll(false, 0);
  ZvMutexLock lock(lock_);
  // With ready_ cleared, a ReleaseChannel call during teardown queues nothing.
  ready_ = false;
  // Stop triggers run as each object goes.
  for (auto* node = voices_.Head(); node; node = node->next) {
    node->element->CallStopTrigger();
    node->element->GetInstance()->runtimeObject = nullptr;
  }
  voices_.RemoveAll();
  if (piece_) {
    piece_->CallStopTrigger();
    piece_->GetInstance()->runtimeObject = nullptr;
    piece_->Destroy(1);
    piece_ = nullptr;
  }
  // Rules go last, after the voices and the piece that hold pointers to them.
  for (auto& list : rules_) {
    for (auto* node = list.Head(); node; node = node->next)
      node->element->GetInstance()->runtimeObject = nullptr;
    list.RemoveAll();
  }
}

// Relies on the four rule types having consecutive ids. A type outside them gets the first list,
// so callers check the type beforehand.
TZvElementList<BaseRule>& Composer::Rules(int32_t type) {
  const int32_t i = type - GENWOLD_TYPE_FREQUENCY_JUMP_RULE;
  return rules_[i >= 0 && i < 4 ? i : 0];
}

// The result must stay positive because other conversions divide by it. Without a usable piece
// tempo, a time base of 960 gives 57600, which is 960 ticks per second.
int64_t Composer::TicksPerMinute() const {
  return piece_ && piece_->ticksPerMinute > 0 ? piece_->ticksPerMinute : timeBase_ * 60;
}

// Measures how far composing has got, not playback. At 57600 ticks per minute, 4800 ticks past the
// start are 5000 ms.
int64_t Composer::GetElapsedMs() const {
  return (composeTime_ - startTicks_) * 60000 / TicksPerMinute();
}

// The match is exact, including case, and the first voice wins. Unlike FindRule, it has no
// fallback when the name is unknown.
Voice* Composer::FindVoice(const char* name) {
  if (!name) return nullptr;
  for (auto* node = voices_.Head(); node; node = node->next)
    if (std::strcmp(node->element->GetName(), name) == 0) return node->element;
  return nullptr;
}

// Finds a rule by name, ignoring the case of ASCII letters. If no name matches it returns a random
// rule of that type, so null means a type that is not a rule or an empty list.
BaseRule* Composer::FindRule(const char* name, int32_t type) {
  if (type < GENWOLD_TYPE_FREQUENCY_JUMP_RULE || type > GENWOLD_TYPE_SCALE_RULE) return nullptr;
  TZvElementList<BaseRule>& list = Rules(type);
  int32_t count = 0;
  for (auto* node = list.Head(); node; node = node->next) {
    ++count;
    const char* a = node->element->GetName();
    const char* b = name ? name : "";
    for (; *a && *b; ++a, ++b) {
      const char la = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
      const char lb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
      if (la != lb) break;
    }
    // Both names must have ended for a match: "Bass" against "bass2" leaves a 2 over and fails. A
    // null name matches a rule whose name is empty.
    if (*a == '\0' && *b == '\0') return node->element;
  }
  if (count == 0) return nullptr;
  // The early return on an empty list keeps this from dividing by zero. With three rules, a draw
  // of 0x500 gives 5 % 3 = 2, and the countdown below stops at the third.
  int32_t pick = static_cast<int32_t>((ZvRandom_Next(&random) >> 8) % static_cast<uint32_t>(count));
  for (auto* node = list.Head(); node; node = node->next)
    if (pick-- == 0) return node->element;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Composing

bool Composer::QueueEvent(int64_t tick, uint8_t status, uint8_t data1, uint8_t data2,
                          int32_t length, Voice* voice, NoteEventFeedback* feedback) {
  // Packs the status into the low byte: 0x90, 60, 100 becomes 0x643C90. The mask then clears
  // unused data bytes, so a two-byte 0xC0, 5 is 0x05C0 whatever data2 held.
  uint32_t message = status | (uint32_t{data1} << 8) | (uint32_t{data2} << 16);
  if (length < 3) message &= length == 2 ? 0xFFFFu : 0xFFu;
  const bool noteOn = (status & 0xF0) == 0x90 && data2 > 0;
  // Notes are counted when queued, not when heard, so StopAll also ends notes that are still ahead
  // of playback.
  sounding.Track(status, data1, data2);
  if (voice) voice->NoteLatestTick(tick);
  // Only note ons carry the voice's identity. Other messages go out with 0, so cancelling by voice
  // cannot single them out.
  return owner_->QueueComposedEvent(tick, message, length,
                                    noteOn && voice ? voice->GetIdentity() : 0, feedback);
}

void Composer::ComposeUntil(int64_t from, int64_t until) {
  ZvMutexLock lock(lock_);
  // Pending cancellations go first; done after composing, they would also strike the note ons this
  // pass queues for the same voice.
  for (int32_t i = 0; i < cancelCount_; ++i) owner_->CancelNoteOns(cancel_[i]);
  cancelCount_ = 0;
  ComposeTicks(until);
  ComposeVoices(from, until);
  RemoveFinishedNotes();
}

void Composer::ComposeTicks(int64_t until) {
  // One step is five sixtieths of the time base, 80 ticks at 960. The minimum of 1 keeps the loop
  // below moving when the time base is under 12.
  const int64_t step = std::max<int64_t>(1, timeBase_ * 5 / 60);
  const int64_t barLength = piece_->BarLength();
  // The end is inclusive and composeTime_ survives the call. From 0 with a step of 80, until = 200
  // handles 0, 80 and 160, and the next call resumes at 240.
  while (composeTime_ <= until) {
    const int64_t elapsed60 = (composeTime_ - startTicks_) * 60 / timeBase_;
    const float percent = static_cast<float>(elapsed60) * 100.0f / static_cast<float>(end60_);
    // Percent in 8.24: halfway is 50 << 24. Capping at 100 also keeps the value inside int32_t,
    // which 128 << 24 would exceed.
    piecePercent_ = percent < 100.0f ? static_cast<int32_t>(percent * 16777216.0f) : 100 << 24;
    if (piecePercent_ < 0) piecePercent_ = 0;
    // Bars count from 1 at the start of the run: with a bar of 240, an elapsed 479 is bar 2 and
    // 480 is bar 3. bar_ remembers the last one, so triggers fire on a change and not on each
    // step.
    const int64_t bar = elapsed60 / barLength + 1;
    if (bar != bar_) {
      bar_ = bar;
      if (piece_->HasBarTrigger()) piece_->CallBarTrigger(bar);
      for (auto* node = voices_.Head(); node; node = node->next)
        if (node->element->HasBarTrigger()) node->element->CallBarTrigger(bar);
    }
    // This is the absolute position, whereas elapsed60 counts from the start of the run.
    const int64_t t60 = composeTime_ * 60 / timeBase_;
    for (auto* node = voices_.Head(); node; node = node->next)
      node->element->Compose(composeTime_, t60, piecePercent_);
    composeTime_ += step;
  }
}

void Composer::ComposeVoices(int64_t from, int64_t until) {
  // Patterns first, then listening, repeated bars, ambient and rhythmic
  // voices; followers answer their leaders.
  static const int32_t kOrder[] = {VOICE_FIXED_PATTERN, VOICE_LISTENING, VOICE_REPEAT_BAR,
                                   VOICE_AMBIENT, VOICE_RHYTHMIC};
  // The whole list is walked once per type, so the order between types does not depend on the
  // order of the voices. Types missing from the table are not started from here.
  for (int32_t type : kOrder) {
    for (auto* node = voices_.Head(); node; node = node->next) {
      Voice* voice = node->element;
      if (voice->GetType() != type) continue;
      if (type == VOICE_LISTENING) {
        voice->ComposeListening(from, until);
      } else {
        voice->ComposeNotes(from, until, 0, nullptr, nullptr);
      }
    }
  }
}

void Composer::RemoveFinishedNotes() {
  // The longest history plus its range over all voices applies to every voice. Sums of 6 and 3
  // give 7 to both, so a voice with a short history does not lose notes early.
  int64_t history = 0;
  for (auto* node = voices_.Head(); node; node = node->next) {
    const Voice* v = node->element;
    history = std::max(history, static_cast<int64_t>(v->GetInt(GENWOLD_PARAM_REPEAT_HISTORY)) +
                                    v->GetInt(GENWOLD_PARAM_REPEAT_HISTORY_RANGE));
  }
  for (auto* node = voices_.Head(); node; node = node->next)
    node->element->RemoveNotesBefore(history + 1);
}

// Resets the voices and then queues a note off for every note still counted as sounding, at or
// after earliest.
void Composer::StopAll(bool resetControllers, int64_t earliest) {
  ZvMutexLock lock(lock_);
  int64_t latest = INT64_MIN;
  for (auto* node = voices_.Head(); node; node = node->next) {
    Voice* voice = node->element;
    // The channel is read before the voice's state is reset, for the controller message below.
    const int32_t channel = voice->GetChannel();
    voice->ResetComposeState(false, 0);
    latest = std::max(latest, voice->GetLatestTick());
    if (resetControllers && channel >= 0)
      QueueEvent(std::max(voice->GetLatestTick() + 1, earliest),
                 static_cast<uint8_t>(0xB0 | channel), 121, 0, 3, voice);
  }
  // One tick after the last event of any voice, so no note off comes before its note on: with a
  // latest tick of 5000, earliest 4800 gives 5001 and earliest 6000 gives 6000. Without voices,
  // earliest stands alone.
  const int64_t at = latest == INT64_MIN ? earliest : std::max(latest + 1, earliest);
  // A copy is needed because each note off queued below passes through Track and lowers the live
  // counts.
  const ComposerSoundingNotes ending = sounding;
  for (int32_t channel = 0; channel < 16; ++channel)
    for (int32_t key = 0; key < 128; ++key)
      for (int32_t n = ending.count[channel][key]; n > 0; --n)
        QueueEvent(at, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 127, 3);
  sounding.Clear();
}

// Gives the channel back and, if that was its last user, queues all notes off (123) and reset all
// controllers (121). While others still use the channel nothing is sent, as it would cut their
// notes too.
void Composer::ReleaseChannel(Voice* voice, int32_t channel) {
  if (channel < 0 || channel > 15) return;
  channels.Release(this, voice, channel);
  // Nothing has sounded before the run starts, so building needs no reset.
  if (channels.count[channel] != 0 || !ready_) return;
  // Worked out once so that both messages share a tick, just after the voice's last event.
  const int64_t at = voice->GetLatestTick() + 1;
  QueueEvent(at, static_cast<uint8_t>(0xB0 | channel), 123, 0, 3, voice);
  QueueEvent(at, static_cast<uint8_t>(0xB0 | channel), 121, 0, 3, voice);
}

// Notes the voice for the next ComposeUntil, which does the cancelling. It stores the identity,
// not a pointer, so the voice may be gone by then. A repeated request takes no second slot.
void Composer::CancelVoice(Voice* voice) {
  for (int32_t i = 0; i < cancelCount_; ++i)
    if (cancel_[i] == voice->GetIdentity()) return;
  if (cancelCount_ < static_cast<int32_t>(sizeof(cancel_) / sizeof(cancel_[0])))
    cancel_[cancelCount_++] = voice->GetIdentity();
}

void Composer::OnMidiInNote(bool on, int32_t channel, int32_t note, int32_t velocity) {
  ZvMutexLock lock(lock_);
  // Held keys are recorded for every channel, even if no voice listens there. A note on with
  // velocity 0 counts as a release, here and for the voices below.
  heldInput.SetNote(on && velocity > 0, channel, note);
  for (auto* node = voices_.Head(); node; node = node->next) {
    Voice* voice = node->element;
    if (voice->GetType() == VOICE_LISTENING && voice->GetChannel() == channel)
      voice->QueueMidiIn(on && velocity > 0, note, velocity);
  }
}

// Feeds one chosen voice without checking its type or channel, and passes on as given. A null
// voice returns false.
bool Composer::QueueListeningNote(Voice* voice, bool on, int32_t note, int32_t velocity) {
  ZvMutexLock lock(lock_);
  return voice && voice->QueueMidiIn(on, note, velocity);
}

// ---------------------------------------------------------------------------
// Editing while playing

void Composer::Reapply(KqRuntimeClass* object, int32_t paramId) {
  // A missing parameter or handler leaves the object's current setting as it is.
  genwold_File_ParameterInstance* value = object->GetInstance()->FindParameterInstance(paramId);
  if (!value) return;
  if (const GenwoldApplyFn apply = Genwold_ApplyHandler(value->GetRow()->apply))
    apply(object, value);
}

// Compares changed by address only, then applies again the selection parameter of each piece or
// voice field that points to it.
void Composer::ReapplySelections(KqRuntimeClass* changed) {
  if (piece_) {
    if (piece_->nextNoteRule == changed) Reapply(piece_, GENWOLD_PARAM_PIECE_NEXT_NOTE_RULES);
    if (piece_->harmonyRule == changed) Reapply(piece_, GENWOLD_PARAM_PIECE_HARMONY_RULES);
    if (piece_->scaleRule == changed) Reapply(piece_, GENWOLD_PARAM_PIECE_SCALE_RULES);
  }
  for (auto* node = voices_.Head(); node; node = node->next) {
    Voice* v = node->element;
    if (v->nextNoteRule == changed) Reapply(v, GENWOLD_PARAM_VOICE_NEXT_NOTE_RULES);
    if (v->harmonyRule == changed) Reapply(v, GENWOLD_PARAM_VOICE_HARMONY_RULES);
    if (v->rhythmRule == changed) Reapply(v, GENWOLD_PARAM_VOICE_RHYTHM_RULES);
    if (v->scaleRule == changed) Reapply(v, GENWOLD_PARAM_VOICE_SCALE_RULES);
  }
}

ZvResult Composer::CreateRuntimeObject(genwold_File_ObjectInstance* instance) {
  if (!instance) return ZV_ERR_ARG;
  ZvMutexLock lock(lock_);
  // Build skips an instance that has an object and any second piece; here both are reported as
  // errors.
  if (instance->runtimeObject) return ZV_ERR_ARG;
  const int32_t type = instance->GetObject()->GetType()->id;
  if (type == GENWOLD_TYPE_PIECE && piece_) return ZV_ERR_ARG;
  const ZvResult r = MakeRuntimeObject(instance);
  if (r != ZV_OK || type != GENWOLD_TYPE_VOICE) return r;
  // The new voice may be the one others name.
  for (auto* node = voices_.Head(); node; node = node->next) {
    node->element->LinkFollow();
    node->element->LinkRepeat();
  }
  return ZV_OK;
}

void Composer::RemoveRuntimeObject(genwold_File_ObjectInstance* instance, bool destroy) {
  if (!instance) return;
  ZvMutexLock lock(lock_);
  KqRuntimeClass* object = instance->runtimeObject;
  // The piece stays while the run lasts: every voice reads it.
  if (!object || object == piece_) return;
  // The trigger runs while the object is still linked to its instance and still in its list.
  object->CallStopTrigger();
  instance->runtimeObject = nullptr;
  const int32_t type = object->GetTypeId();
  if (type == GENWOLD_TYPE_VOICE) {
    Voice* voice = static_cast<Voice*>(object);
    // The order matters: the channel is released while the voice still knows its channel and
    // latest tick, and it leaves the list before the others look for links again, so they cannot
    // find it.
    voice->ResetComposeState(true, 0);
    if (voice->GetChannel() >= 0) ReleaseChannel(voice, voice->GetChannel());
    voices_.Remove(voice);
    voice->Unlink();
    // Every voice forgets the removed one before any links again, so no link is made while another
    // voice still points to it.
    for (auto* node = voices_.Head(); node; node = node->next) node->element->ForgetVoice(voice);
    for (auto* node = voices_.Head(); node; node = node->next) {
      node->element->LinkFollow();
      node->element->LinkRepeat();
    }
  } else {
    // Off the list first, so a FindRule lookup during the reapply cannot return the rule being
    // removed.
    Rules(type).Remove(static_cast<BaseRule*>(object));
    ReapplySelections(object);
  }
  // With destroy false the object stays allocated. The instance no longer points to it, so the
  // caller needs its own pointer.
  if (destroy) object->Destroy(1);
}

// A new name can make or break matches by name, so a renamed voice makes all voices link again,
// while a renamed rule affects only those that have it selected. Renaming the piece changes
// nothing here.
void Composer::InstanceRenamed(genwold_File_ObjectInstance* instance) {
  if (!instance) return;
  ZvMutexLock lock(lock_);
  KqRuntimeClass* object = instance->runtimeObject;
  if (!object) return;
  if (object->GetTypeId() == GENWOLD_TYPE_VOICE) {
    for (auto* node = voices_.Head(); node; node = node->next) {
      node->element->LinkFollow();
      node->element->LinkRepeat();
    }
  } else if (object != piece_) {
    ReapplySelections(object);
  }
}
