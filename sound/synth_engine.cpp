/*
 * Turns MIDI events into 32-bit audio in fixed sub-blocks of subFrames_ frames. Render holds lock_
 * while it adds leftover frames from the carry buffer, dispatches due events to the channel
 * instruments, has them render, runs the chorus and reverb buses, and applies master gain, master
 * post unit and observer. Effect texts are built beforehand by PrepareMarker, wait in a list under
 * prepLock_, are swapped in when their marker event is dispatched, and are freed by a later
 * PrepareMarker call. Control methods build or format new objects first, then swap them in under
 * lock_. Init has to succeed before rendering.
 */
#include "sound/synth_engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "audio/zv_audio_format.h"
#include "audio/zv_dsp.h"
#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "sound/dls.h"
#include "sound/qel_mom_rsoft.h"

namespace {

// Preparations of marker texts waiting for their event; older ones beyond
// this are dropped (their events were cleared from the queue unplayed).
constexpr int32_t kMaxPrepared = 256;

// Master factor 0.70716 in 8.24: the mix of 16 channels keeps its headroom.
constexpr int64_t kMasterScale = 0xB5086F;

// Only the result code of a probing creation is used, so a type counts as available without a unit
// being kept here.
bool Available(const char* type) {
  QelFxCreateRecord probe;
  probe.probe = 1;
  return QelFxP_CreateUnit(type, &probe).code == ZV_OK;
}

ZvAudioFormat MakeFormat(int32_t rate, int32_t channels, int32_t frames) {
  ZvAudioFormat f{};
  ZvAudioFormat_Make(rate, channels, frames, &f);
  return f;
}

// Keeps a displaced unit for release off the audio thread; when the
// reserved room is used up the unit is released at once.
void Displace(std::vector<ZvRef<QelFxP>>* out, ZvRef<QelFxP>* unit, bool mayAllocate) {
  if (!*unit) return;
  // With mayAllocate false, push_back runs only while there is spare capacity, so the vector
  // cannot reallocate on the audio thread.
  if (out && (mayAllocate || out->size() < out->capacity()))
    out->push_back(std::move(*unit));
  unit->reset();
}

}  // namespace

// A marker text built on the producer's thread, waiting for its event.
struct KSynthEngine::Prepared {
  // The exact bytes of the marker, without a terminator; TakePrepared compares them by length and
  // content.
  std::unique_ptr<char[]> text;
  int32_t length = 0;
  int kind = 0;  // 1 effects, 2 set
  // After the plan is applied, these members hold the units that were replaced, because applying
  // swaps rather than copies.
  KSynthEffectsPlan effects;
  KSynthSetPlan set;
  // Units the text displaced, released when the preparation is retired.
  std::vector<ZvRef<QelFxP>> displaced;
  // One link serves both the waiting and the retired list, so a preparation may be in only one of
  // them at a time.
  Prepared* next = nullptr;
};

namespace {
template <typename P>
void DeleteChain(P* p) {
  // The successor is read before the delete, since the node's own link dies with it.
  while (p) {
    P* next = p->next;
    delete p;
    p = next;
  }
}
}  // namespace

KSynthEngine::KSynthEngine() = default;

KSynthEngine::~KSynthEngine() {
  // The channels are silenced and destroyed while the note pool still exists; the pool goes only
  // after them.
  for (auto& ins : instruments_) ins->AllSoundOff();
  instruments_.clear();
  pool_.reset();
  DeleteChain(prepared_);
  DeleteChain(retired_);
}

ZvResult KSynthEngine::Init(QelMomRSoftDls1* renderer, QelMomConfig* config) {
  volumeTable_ = ZvDsp_VolumeCurve();
  renderer_ = renderer;
  if (!config) return ZV_ERR_ARG;
  if (!lock_.IsValid() || !prepLock_.IsValid()) return ZV_ERR_NOMEM;
  // The caller's size field limits the copy. A smaller struct leaves the trailing members of
  // config_ as they were, and a larger one is cut off; size is then set to that of the full local
  // struct.
  size_t bytes = config->size > 0 ? static_cast<size_t>(config->size) : 0;
  if (bytes > sizeof config_) bytes = sizeof config_;
  std::memcpy(static_cast<void*>(&config_), config, bytes);
  config_.size = static_cast<int32_t>(sizeof config_);
  config_.sampleBits = 32;

  // The output format wins over the general fields when it is set. A channel count other than 1
  // becomes 2, so 6 gives stereo; Smooth relies on this with its room for two channels.
  rate_ = config_.output.sampleRate > 0 ? config_.output.sampleRate : config_.sampleRate;
  channels_ = config_.output.channels > 0 ? config_.output.channels : config_.channels;
  channels_ = channels_ == 1 ? 1 : 2;
  blockFrames_ = config_.output.framesPerBlock;
  // A rate below kSubBlocksPerSecond would make subFrames_ zero, and the loop in Render would then
  // never advance.
  if (rate_ < kSubBlocksPerSecond || rate_ > 384000) return ZV_ERR_ARG;
  subFrames_ = rate_ / kSubBlocksPerSecond;

  size_t sub = static_cast<size_t>(subFrames_);
  // Two sub-blocks: a late voice's block runs past the first one's end.
  mono_.reset(new (std::nothrow) int32_t[sub * 2]());
  stereo_.reset(new (std::nothrow) int32_t[sub * 2]());
  // One sub-block is enough: a sub-block that is cut short still puts at least one frame in the
  // output, so at most subFrames_ - 1 frames are left over.
  carry_.reset(new (std::nothrow) int32_t[sub * size_t(channels_)]());
  if (!mono_ || !stereo_ || !carry_) return ZV_ERR_NOMEM;

  // Comes before the Available calls below, which ask the factory for units by type name.
  QelFxRegisterCoreUnits();
  int32_t flags = config_.synthFlags;
  bool filter = Available("filter");
  // Articulation filter and output smoothing exclude each other. KSYNTH_OPTION_NO_SMOOTHING turns
  // both off; without it, smoothing is on exactly when the articulation filter is not.
  articulationFilter_ = filter && (flags & KSYNTH_OPTION_ARTICULATION_FILTER) &&
                        !(flags & KSYNTH_OPTION_NO_SMOOTHING);
  smoothing_ = !((flags & KSYNTH_OPTION_NO_SMOOTHING) || articulationFilter_);
  controllerFilter_ = filter && !(flags & KSYNTH_OPTION_NO_CONTROLLER_FILTER);
  reverbOn_ = (flags & KSYNTH_OPTION_REVERB) && Available("reverb");
  chorusOn_ = (flags & KSYNTH_OPTION_CHORUS) && Available("chorus");
  context_ = reinterpret_cast<uintptr_t>(config_.zvContext);
  if (reverbOn_) {
    reverb_ = ZvRef<QelMomRSoftDls1Mixer>::Adopt(
        QelMomRSoftDls1Mixer::Create("reverb", subFrames_, channels_, rate_, context_));
    // The flag drops with the bus, so a set reverbOn_ means reverb_ is not null. HandleLongMessage
    // uses the pointer on that basis, and the chorus below follows the same rule.
    if (!reverb_) reverbOn_ = 0;
  }
  if (chorusOn_) {
    chorus_ = ZvRef<QelMomRSoftDls1Mixer>::Adopt(
        QelMomRSoftDls1Mixer::Create("chorus", subFrames_, channels_, rate_, context_));
    if (!chorus_) chorusOn_ = 0;
  }
  chorusToReverb_ = 0;

  // voices_ sizes the note pool and is the ceiling for SetPolyphony; polyphony_ is the current
  // limit and starts at that ceiling.
  voices_ = config_.voices > 0 ? config_.voices : 64;
  polyphony_ = voices_;
  spMidi_ = config_.spMidi == 1;
  reducedBank_ = config_.reducedBank;
  dls_ = config_.dls;
  if (!dls_) return ZV_ERR_ARG;

  pool_.reset(new (std::nothrow) KSynthDlsNotePool(voices_, rate_, subFrames_, context_));
  if (!pool_ || !pool_->IsValid()) return ZV_ERR_NOMEM;
  ZvResult r = BuildInstruments(kStartChannels, &instruments_);
  if (r != ZV_OK) return r;
  // One line per channel. Bounds checks against InstrumentCount() are also used to index lines_,
  // so the two vectors must always change size together.
  lines_.resize(instruments_.size());
  return ZV_OK;
}

// On failure the vector keeps the channels made so far. RebuildChannels therefore builds into a
// local vector, so its running channels are untouched when this fails.
ZvResult KSynthEngine::BuildInstruments(int32_t count,
                                        std::vector<std::unique_ptr<KSynthInstrument>>* out) {
  out->clear();
  out->reserve(static_cast<size_t>(count));
  for (int32_t c = 0; c < count; ++c) {
    std::unique_ptr<KSynthInstrument> ins(new (std::nothrow) KSynthInstrument(this, c));
    if (!ins) return ZV_ERR_NOMEM;
    ZvResult r = ins->Init();
    if (r != ZV_OK) return r;
    out->push_back(std::move(ins));
  }
  return ZV_OK;
}

// Without a configured block size the master format falls back to one sub-block.
KSynthLineFormats KSynthEngine::Formats() const {
  KSynthLineFormats f;
  f.line = MakeFormat(rate_, channels_, subFrames_);
  f.master = MakeFormat(rate_, channels_, blockFrames_ > 0 ? blockFrames_ : subFrames_);
  f.set = MakeFormat(rate_, 1, subFrames_);
  f.context = context_;
  return f;
}

QelFxP* KSynthEngine::LineGraph(int32_t line) const {
  return line >= 0 && size_t(line) < lines_.size() ? lines_[size_t(line)].graph.get() : nullptr;
}
// Only the post unit knows line -1, the master; LineGraph and LineSet give null for it. The
// pointers are borrowed and stay good only while the line keeps its unit, so lock_ should be held
// while they are used.
QelFxP* KSynthEngine::LinePost(int32_t line) const {
  if (line == -1) return masterPost_.get();
  return line >= 0 && size_t(line) < lines_.size() ? lines_[size_t(line)].post.get() : nullptr;
}
QelFxP* KSynthEngine::LineSet(int32_t line) const {
  return line >= 0 && size_t(line) < lines_.size() ? lines_[size_t(line)].set.get() : nullptr;
}

// The instruments get raw pointers while lines_ owns the units. After a change to lines_ this must
// run before lock_ is released, or a channel would go on using a unit that is about to be freed.
void KSynthEngine::InstallLineUnits() {
  for (size_t i = 0; i < instruments_.size(); ++i) {
    const Line* l = i < lines_.size() ? &lines_[i] : nullptr;
    instruments_[i]->SetLineUnits(l ? l->graph.get() : nullptr, l ? l->post.get() : nullptr,
                                  l ? l->set.get() : nullptr);
  }
}

// ---------------------------------------------------------------------------
// Render

void KSynthEngine::TakeCarry(int32_t* buffer, int32_t frames, bool add) {
  // Example: with 300 frames carried, a block of 100 takes 100, moves the other 200 to the front
  // and leaves carried_ at 200. A block of 1024 takes all 300 and leaves 0.
  int32_t ch = channels_;
  int32_t take = carried_ < frames ? carried_ : frames;
  int32_t* carry = carry_.get();
  for (int32_t i = 0; i < take * ch; ++i)
    buffer[i] = add ? ZvAddWrap(buffer[i], carry[i]) : carry[i];
  int32_t left = carried_ - take;
  if (left > 0) {
    // A block shorter than the carry: the rest waits for the next block.
    std::memmove(carry, carry + take * ch, sizeof(int32_t) * size_t(left * ch));
  }
  // What lies behind the kept frames must be silent, because the next sub-block's overhang is
  // mixed into this buffer by adding.
  std::memset(carry + left * ch, 0, sizeof(int32_t) * size_t((subFrames_ - left) * ch));
  carried_ = left;
}

// The low four bits give the channel and the top byte a group of 16. Status 0x93 with top byte 1
// means channel 3 + 16 = 19; if there is no channel 19, it falls back to channel 3.
KSynthInstrument* KSynthEngine::ChannelFor(uint32_t word) const {
  uint32_t channel = word & 15;
  uint32_t wide = channel + 16 * (word >> 24);
  if (wide < instruments_.size()) channel = wide;
  return channel < instruments_.size() ? instruments_[channel].get() : nullptr;
}

void KSynthEngine::HandleShortMessage(uint32_t word) {
  uint8_t status = static_cast<uint8_t>(word & 0xFF);
  // Data bytes without a status and system messages (0xF0 and up) have no channel to go to and are
  // ignored.
  if (status < 0x80 || status >= 0xF0) return;
  if (KSynthInstrument* ins = ChannelFor(word))
    ins->HandleShortMessage(status, static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16));
}

// A note-on with velocity 0 is a note-off in MIDI, so it is not counted here and ends the run of
// notes in PopSubBlockEvents.
bool KSynthEngine::IsNoteOn(const QelMomREvent& e) {
  return e.length <= 4 && (e.data & 0xF0) == 0x90 && ((e.data >> 16) & 0x7F) != 0;
}

void KSynthEngine::Dispatch(QelMomREvent* chain, int32_t until, bool stopLate,
                            QelMomREvent** rest) {
  // With stopLate the walk ends at the first event later than until, and rest receives it; without
  // it, times are ignored. The events are not freed here.
  QelMomREvent* e = chain;
  for (; e; e = e->next) {
    if (stopLate && e->time > until) break;
    if (eventCallback_) eventCallback_(eventUser_, e);
    // Messages of up to four bytes are packed in data; longer ones are in longData.
    if (e->length <= 4) {
      HandleShortMessage(e->data);
    } else if (e->longData) {
      HandleLongMessage(e->longData.get(), e->length);
    }
  }
  if (rest) *rest = e;
}

QelMomREvent* KSynthEngine::PopSubBlockEvents(int32_t t, int64_t start) {
  // A tempo warp moves the events' times off the clock: the sub-block takes
  // what is due at its start.
  if (renderer_->Warping()) return renderer_->PopDueEvents(t);
  // The last millisecond that falls before the sub-block's end. At 48000 Hz with start 480 and 480
  // frames, end is 960 and (960000 - 1) / 48000 = 19, so an event at 20 ms, exactly frame 960, is
  // left for the next sub-block.
  const int64_t end = start + subFrames_;
  const int32_t last = static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>((end * 1000 - 1) / rate_, t), INT32_MAX));
  QelMomREvent* due = renderer_->PopDueEvents(last);
  // What is due at the start goes now; of what falls later in the sub-block
  // only the notes that start before anything else happens, each at its own
  // frame. The rest waits for the next sub-block, as before: a note-off or
  // controller then keeps its place after the notes it follows.
  QelMomREvent** link = &due;
  while (*link && (*link)->time <= t) link = &(*link)->next;
  while (*link && IsNoteOn(**link)) link = &(*link)->next;
  // The chain is cut in two here, so that freeing the later part does not reach the events
  // returned in due.
  QelMomREvent* later = *link;
  *link = nullptr;
  if (later) {
    renderer_->QueueEventList(later);
    renderer_->FreeEventList(later);
  }
  return due;
}

void KSynthEngine::DispatchAtFrames(QelMomREvent* chain, int64_t start) {
  const bool warped = renderer_->Warping();
  for (QelMomREvent* e = chain; e; e = e->next) {
    // Milliseconds are rounded up to a frame: at 48000 Hz, 15 ms is frame 720, a delay of 240 when
    // start is 480. Rounding up can land on the sub-block's end: at 44100 Hz with start 89 and 441
    // frames, 12 ms gives frame 530 and a delay of 441, which the clamp lowers to 440.
    const int64_t frame = (e->time * rate_ + 999) / 1000 - start;
    startDelay_ = warped || frame < 0 ? 0
                                      : static_cast<int32_t>(std::min<int64_t>(frame, subFrames_ - 1));
    if (eventCallback_) eventCallback_(eventUser_, e);
    if (e->length <= 4) {
      HandleShortMessage(e->data);
    } else if (e->longData) {
      HandleLongMessage(e->longData.get(), e->length);
    }
  }
  // The delay belongs to the event being handled. Cleared here, it cannot shift notes that
  // Dispatch starts later.
  startDelay_ = 0;
}

void KSynthEngine::Smooth(int32_t* samples, int32_t frames, KSynthSmoothState* states) {
  const int32_t ch = channels_;
  const int32_t total = frames * ch;
  // Reached with zero frames when a full sub-block leaves nothing for the carry; the states must
  // then stay as they are.
  if (total <= 0) return;
  // The three inputs before the block, oldest first, per channel; the last
  // three of the block become the next state before they are overwritten.
  int32_t before[6];
  // For stereo the order is L x3, R x3, L x2, R x2, L x1, R x1. A negative sample index j
  // therefore maps to before[3 * ch + j]: -1 is the right channel's newest input, -2 the left's.
  for (int32_t c = 0; c < ch; ++c) {
    before[c] = states[c].x3;
    before[ch + c] = states[c].x2;
    before[2 * ch + c] = states[c].x1;
  }
  for (int32_t c = 0; c < ch; ++c) {
    auto input = [&](int32_t back) {  // the input `back` frames before the block's end
      const int32_t j = total - (back + 1) * ch + c;
      return j >= 0 ? samples[j] : before[3 * ch + j];
    };
    // Blocks shorter than three frames fall back on the old history. With a single mono frame, x1
    // becomes that sample, x2 the old x1 and x3 the old x2.
    states[c].x1 = input(0);
    states[c].x2 = input(1);
    states[c].x3 = input(2);
  }
  // A filter over the inputs only, so it runs backwards in place: every
  // sample reads inputs not yet overwritten.
  int32_t j = total - 1;
  // From the fourth frame on, all three earlier inputs lie inside the block, so this loop needs no
  // history; the next one handles the first three frames.
  for (; j >= 3 * ch; --j)
    samples[j] = KSynth_SmoothOne(samples[j], samples[j - ch], samples[j - 2 * ch],
                                  samples[j - 3 * ch]);
  for (; j >= 0; --j) {
    auto x = [&](int32_t k) { return k >= 0 ? samples[k] : before[3 * ch + k]; };
    samples[j] = KSynth_SmoothOne(samples[j], x(j - ch), x(j - 2 * ch), x(j - 3 * ch));
  }
}

void KSynthEngine::RenderSubBlock(int32_t* out, int32_t n) {
  const int32_t s = subFrames_;
  KSynthRenderTarget target;
  target.output = out;
  target.carry = carry_.get();
  target.frames = n;
  QelMomRSoftDls1Mixer* reverb = ReverbBus();
  QelMomRSoftDls1Mixer* chorus = ChorusBus();
  bool askChorus = false;
  // Melodic channels go first and are smoothed before the drum channels render, so drums reach the
  // output and the buses without this filter.
  for (auto& ins : instruments_)
    if (!ins->IsDrum() && ins->HadNote()) askChorus |= ins->Render(target, reverb, chorus) != 0;
  if (smoothing_) {
    // Output and carry are two pieces of one sub-block. Filtering them in this order with the same
    // states keeps the history unbroken across the cut.
    Smooth(out, n, outSmooth_);
    Smooth(carry_.get(), s - n, outSmooth_);
  }
  if (reverb && reverb->HasInput()) Smooth(reverb->Buffer(), s, reverbSmooth_);
  if (chorus && askChorus && chorus->HasInput()) Smooth(chorus->Buffer(), s, chorusSmooth_);
  for (auto& ins : instruments_)
    if (ins->IsDrum() && ins->HadNote()) askChorus |= ins->Render(target, reverb, chorus) != 0;
  // The chorus runs before the reverb because its result is also sent there; that send has to
  // arrive before the reverb processes its buffer.
  if (chorus && askChorus) {
    chorus->Process();
    chorus->MixOut(out, n, carry_.get());
    if (reverb) reverb->AddSend(chorus->Buffer(), chorusToReverb_);
  }
  if (reverb) {
    reverb->Process();
    reverb->MixOut(out, n, carry_.get());
  }
  // Only the last sub-block of a Render call can be short. With 480 frames and n = 180, 300 frames
  // wait in the carry. A full one leaves carried_ at the 0 set by TakeCarry.
  if (n < s) carried_ = s - n;
}

void KSynthEngine::Render(int32_t* buffer, int32_t frames, QelMomBlockInfo* info) {
  if (!buffer || frames <= 0 || !renderer_) return;
  ZvMutexLock lock(lock_);
  const int32_t ch = channels_;
  const bool add = info && info->mode == 1;
  // The first sub-block starts where the carried frames end, so its events
  // are due at the clock plus the carried time.
  int64_t clock = static_cast<int64_t>(renderer_->SampleClock());
  int64_t start = clock + carried_;  // the sub-block's first frame
  int32_t t = static_cast<int32_t>(start * 1000 / rate_);
  if (!add) std::memset(buffer, 0, sizeof(int32_t) * size_t(frames) * size_t(ch));
  // Read before TakeCarry lowers carried_. Example with 480-frame sub-blocks: 300 carried frames
  // in a block of 1024 leave 724 to render, as one sub-block of 480 and one of 244, after which
  // 236 frames are carried.
  int32_t pos = carried_ < frames ? carried_ : frames;
  TakeCarry(buffer, frames, true);
  int32_t remaining = frames - pos;

  QelMomREvent* caller = info ? info->events : nullptr;
  if (info) {
    // With a caller's chain the whole queue is due in the first sub-block.
    QelMomREvent* queued = renderer_->PopDueEvents(-1);
    // The hook sees the caller's chain before an event from either source has been handled.
    if (preDispatch_) preDispatch_(preDispatchUser_, caller);
    Dispatch(queued, 0, false, nullptr);
    renderer_->FreeEventList(queued);
  }
  while (remaining > 0) {
    int32_t next = t + kSubBlockMs;
    if (!info) {
      QelMomREvent* due = PopSubBlockEvents(t, start);
      DispatchAtFrames(due, start);
      renderer_->FreeEventList(due);
    } else {
      // Handles the caller's events due by t and moves caller on to the first later one, so each
      // event is dispatched once.
      Dispatch(caller, t, true, &caller);
    }
    int32_t n = remaining < subFrames_ ? remaining : subFrames_;
    RenderSubBlock(buffer + pos * ch, n);
    pos += n;
    remaining -= n;
    start += subFrames_;
    t = next;
  }
  // The rest of a caller's chain waits in the queue.
  if (caller) renderer_->QueueEventList(caller);

  // The master gain is at most 1.0, so the factor fits 8.24.
  const int64_t factor = (static_cast<int64_t>(masterGain_) * kMasterScale) >> 24;
  ZvDsp_Scale(frames * ch, buffer, static_cast<int32_t>(factor));
  // Runs after the gain, and the observer after that, so the observer sees the finished block.
  if (masterPost_) masterPost_->Process(buffer, nullptr);
  if (observer_) observer_->Process(buffer, info);
}

// ---------------------------------------------------------------------------
// Long messages

void KSynthEngine::HandleLongMessage(const uint8_t* data, uint32_t length) {
  if (!data || length < 2) return;
  // FF 06 is the marker event of MIDI files; here the text follows directly, without a length
  // field.
  if (data[0] == 0xFF && data[1] == 6) {
    HandleMarker(reinterpret_cast<const char*>(data + 2), static_cast<int32_t>(length - 2));
    return;
  }
  if (data[0] != 0xF0) return;
  if (length >= 5 && data[2] == 0x7F && data[3] == 0x0B && data[4] == 0x01) {
    if (spMidi_) HandleMip(data, length);
    return;
  }
  // The tail of a universal real-time message: device 7F (all devices), global parameter control,
  // one-byte widths and the first slot byte. F0 7F 7F 04 05 01 01 01 01 01 00 04 F7 thus sets
  // reverb parameter 1024 to 4.
  static const uint8_t kGm2[7] = {0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01};
  if (length < 12 || std::memcmp(data + 2, kGm2, sizeof kGm2) != 0) return;
  uint8_t which = data[9], param = data[10], value = data[11];
  if (which == 0x01 && reverbOn_ && param <= 1) {
    reverb_->SetParam(1024 + param, value);
  } else if (which == 0x02 && chorusOn_) {
    if (param <= 3) chorus_->SetParam(1024 + param, value);
    // Chorus parameter 4 is not the unit's: it is the 7-bit level at which RenderSubBlock sends
    // the chorus to the reverb.
    if (param == 4) chorusToReverb_ = value;
  }
}

void KSynthEngine::HandleMarker(const char* text, int32_t length) {
  if (length <= 0) return;
  KSynthLineParamMessage msg;
  if (KSynthParseLineParam(text, length, &msg)) {
    ApplyLineParam(msg);
    return;
  }
  if (int kind = KSynthEffectTextKind(text, length)) {
    Prepared* p = nullptr;
    // A text that was not prepared when it was queued (it came in a caller's
    // block chain) is not built here: that would allocate on this thread.
    if (!TakePrepared(text, length, &p)) return;
    if (kind == 1) {
      ApplyEffectsPlan(&p->effects, &p->displaced, false);
    } else {
      ApplySetPlan(&p->set);
    }
    // This runs inside Render, so the preparation and the units it now holds are only put on a
    // list; ReleaseRetired frees them later.
    Retire(p);
    return;
  }
  int32_t line = 0, flag = 0;
  if (KSynthParseDrumLine(text, length, &line, &flag) && line >= 0 && line < InstrumentCount())
    instruments_[size_t(line)]->AssignLine(flag == 1);
}

void KSynthEngine::ApplyLineParam(const KSynthLineParamMessage& msg) {
  // Line -1 passes, but only a post unit exists for it; a set message for -1 finds null and is
  // dropped.
  if (msg.line < -1 || msg.line >= InstrumentCount()) return;
  QelFxP* unit = msg.toSet ? LineSet(msg.line) : LinePost(msg.line);
  if (!unit) return;
  QelFxNodeMessage m{};
  m.size = static_cast<int32_t>(sizeof m);
  m.node = msg.values[0];
  m.index = msg.values[1];
  if (msg.id == 132) {
    m.word4 = msg.values[2];
    m.word5 = msg.values[3];
  } else {
    m.word4 = msg.values[2];
  }
  // The unit receives the address of a local, which is valid only during this call.
  unit->SetParam(msg.id, reinterpret_cast<intptr_t>(&m));
}

void KSynthEngine::HandleMip(const uint8_t* data, uint32_t length) {
  const int32_t count = InstrumentCount();
  for (auto& ins : instruments_) ins->ClearPriority();
  uint8_t channels[128];
  int32_t mips[128];
  int32_t listed = 0;
  // Pairs of channel and cumulative voice count, highest priority first. A channel that does not
  // exist ends the list; the pairs behind it are not read.
  for (uint32_t i = 5; i + 1 < length && listed < 128; i += 2) {
    if (data[i] == 0xF7 || data[i] >= count) break;
    channels[listed] = data[i];
    mips[listed] = data[i + 1];
    ++listed;
  }
  // Equal first and last counts are taken as one total to be shared evenly: 24, 24, 24 becomes 8,
  // 16, 24. The division rounds down, so 10, 10, 10 becomes 3, 6, 9. A single entry stays as it
  // is.
  if (listed > 0 && mips[0] == mips[listed - 1]) {
    int32_t share = mips[0] / listed;
    for (int32_t i = 0; i < listed; ++i) mips[i] = (i + 1) * share;
  }
  int32_t max = 0;
  for (int32_t i = 0; i < listed; ++i) {
    // A channel's own share is the step from the entry before: counts 4, 10, 16 reserve 4, 6 and 6
    // voices.
    int32_t reserved = mips[i] - (i > 0 ? mips[i - 1] : 0);
    instruments_[channels[i]]->SetPriority(i, reserved, mips[i]);
    if (mips[i] > max) max = mips[i];
  }
  // Unlisted channels rank behind the listed ones with rising counts and no reserve. If the
  // highest listed count is 16 they get 17, 18 and so on, so a polyphony of 16 mutes them all.
  int32_t nextPriority = listed;
  for (auto& ins : instruments_) {
    if (ins->HasPriority()) continue;
    ++max;
    ins->SetPriority(nextPriority++, 0, max);
  }
  ApplyPolyphony();
}

void KSynthEngine::ApplyPolyphony() {
  bool any = false;
  for (auto& ins : instruments_) {
    // A channel sounds only if its cumulative count fits the current polyphony; one without a
    // priority is never muted here. Must run again whenever priorities, polyphony or the channels
    // change.
    ins->SetSpMuted(ins->HasPriority() && ins->CumulativeMip() > polyphony_);
    any |= ins->HasPriority();
  }
  pool_->SetPriorityMode(any);
}

// ---------------------------------------------------------------------------
// Effect lines

void KSynthEngine::ApplyEffectsPlan(KSynthEffectsPlan* plan,
                                    std::vector<ZvRef<QelFxP>>* displaced, bool mayAllocate) {
  // Clearing comes before installing, otherwise the plan's own new units would be dropped again.
  if (plan->clearPosts) {
    for (Line& l : lines_) Displace(displaced, &l.post, mayAllocate);
    Displace(displaced, &masterPost_, mayAllocate);
  }
  for (KSynthLineUnit& u : plan->units) {
    // The plan takes the unit it replaces, so both are released off the
    // audio thread; units for lines that do not exist stay in the plan.
    if (u.line == -1) {
      std::swap(masterPost_, u.unit);
    } else if (u.line >= 0 && u.line < InstrumentCount()) {
      std::swap(lines_[size_t(u.line)].post, u.unit);
    }
  }
  InstallLineUnits();
}

void KSynthEngine::ApplySetPlan(KSynthSetPlan* plan) {
  if (plan->line < 0 || plan->line >= InstrumentCount()) return;
  // An empty set in the plan clears the line; either way the plan leaves with the old one.
  std::swap(lines_[size_t(plan->line)].set, plan->set);
  InstallLineUnits();
}

bool KSynthEngine::TakePrepared(const char* text, int32_t length, Prepared** out) {
  ZvMutexLock lock(prepLock_);
  // Searches from the oldest, so identical texts queued twice use their preparations in order. A
  // hit is unlinked and then belongs to the caller, who must hand it to Retire.
  for (Prepared** link = &prepared_; *link; link = &(*link)->next) {
    Prepared* p = *link;
    if (p->length == length && std::memcmp(p->text.get(), text, size_t(length)) == 0) {
      *link = p->next;
      p->next = nullptr;
      --preparedCount_;
      *out = p;
      return true;
    }
  }
  return false;
}

void KSynthEngine::Retire(Prepared* p) {
  ZvMutexLock lock(prepLock_);
  p->next = retired_;
  retired_ = p;
}

void KSynthEngine::PrepareMarker(const uint8_t* data, uint32_t length) {
  // Frees what the audio thread has retired since the last call, here on the producer's thread.
  ReleaseRetired();
  if (!data || length < 3 || data[0] != 0xFF || data[1] != 6 || length - 2 > INT32_MAX) return;
  const char* text = reinterpret_cast<const char*>(data + 2);
  int32_t n = static_cast<int32_t>(length - 2);
  int kind = KSynthEffectTextKind(text, n);
  if (!kind) return;
  std::unique_ptr<Prepared> p(new (std::nothrow) Prepared());
  if (!p) return;
  p->text.reset(new (std::nothrow) char[size_t(n)]);
  if (!p->text) return;
  std::memcpy(p->text.get(), text, size_t(n));
  p->length = n;
  p->kind = kind;
  KSynthLineFormats formats = Formats();
  if (kind == 1) {
    // The result is not checked: after a structural fault the plan still holds what was read
    // before it, and that part is applied, as in ApplyEffectsText.
    KSynthScanEffects(text, n, formats, &p->effects);
    // Room for every unit the text may displace, so the audio thread never
    // allocates to keep them.
    p->displaced.reserve(size_t(InstrumentCount()) + 1);
  } else if (KSynthScanSet(text, n, formats, &p->set) != ZV_OK) {
    return;  // malformed, or nothing made: the marker changes nothing
  }
  // Deleted after the lock is released, so that the audio thread does not wait in TakePrepared
  // while units are destroyed.
  Prepared* dropped = nullptr;
  {
    ZvMutexLock lock(prepLock_);
    Prepared** link = &prepared_;
    while (*link) link = &(*link)->next;
    *link = p.release();
    if (++preparedCount_ > kMaxPrepared) {
      dropped = prepared_;
      prepared_ = dropped->next;
      dropped->next = nullptr;
      --preparedCount_;
    }
  }
  delete dropped;
}

void KSynthEngine::ReleaseRetired() {
  Prepared* chain;
  {
    ZvMutexLock lock(prepLock_);
    // The whole list is detached under the lock and deleted outside it, which keeps Retire's wait
    // short.
    chain = retired_;
    retired_ = nullptr;
  }
  DeleteChain(chain);
}

ZvResult KSynthEngine::ApplyEffectsText(const char* text, int32_t length) {
  // A negative length means the text ends at its terminator.
  if (length < 0 && text) length = static_cast<int32_t>(strnlen(text, INT32_MAX));
  KSynthEffectsPlan plan;
  ZvResult r = KSynthScanEffects(text, length, Formats(), &plan);
  std::vector<ZvRef<QelFxP>> displaced;
  {
    ZvMutexLock lock(lock_);
    ApplyEffectsPlan(&plan, &displaced, true);
  }
  return r;  // plan and displaced units are released here, outside the lock
}

ZvResult KSynthEngine::ApplySetText(const char* text, int32_t length) {
  if (length < 0 && text) length = static_cast<int32_t>(strnlen(text, INT32_MAX));
  KSynthSetPlan plan;
  ZvResult r = KSynthScanSet(text, length, Formats(), &plan);
  // The factory made nothing, so the line keeps its set and the call still counts as a success.
  if (r == 1) return ZV_OK;
  if (r != ZV_OK) return r;
  {
    ZvMutexLock lock(lock_);
    ApplySetPlan(&plan);
  }
  return ZV_OK;  // the old set goes with the plan, outside the lock
}

ZvResult KSynthEngine::SetLineGraph(int32_t line, QelFxP* unit, int post) {
  KSynthLineFormats f = Formats();
  bool master = post == 1 && line == -1;
  // The format is set before the swap, so the audio thread never meets the unit without it.
  if (unit) unit->SetFormat(master ? &f.master : &f.line);
  ZvRef<QelFxP> held = ZvRef<QelFxP>::Share(unit);
  {
    ZvMutexLock lock(lock_);
    // After the swap held owns the replaced unit, and lets go of it only after the lock's scope
    // has ended. A null unit clears the place.
    if (master) {
      std::swap(masterPost_, held);
    } else if (line >= 0 && line < InstrumentCount()) {
      Line& l = lines_[size_t(line)];
      std::swap(post == 1 ? l.post : l.graph, held);
    } else {
      return ZV_ERR_ARG;  // held is released outside the lock
    }
    InstallLineUnits();
  }
  return ZV_OK;
}

ZvResult KSynthEngine::SetLineSet(int32_t line, QelFxP* set) {
  KSynthLineFormats f = Formats();
  if (set) set->SetFormat(&f.set);
  ZvRef<QelFxP> held = ZvRef<QelFxP>::Share(set);
  {
    ZvMutexLock lock(lock_);
    if (line < 0 || line >= InstrumentCount()) return ZV_ERR_ARG;
    std::swap(lines_[size_t(line)].set, held);
    InstallLineUnits();
  }
  return ZV_OK;
}

ZvResult KSynthEngine::ForwardToLine(int kind, int32_t line, int32_t parameter, intptr_t value,
                                     int32_t valueLength, bool bySetParam) {
  // Held for the whole call, so the unit cannot be swapped out and freed while it is being used.
  ZvMutexLock lock(lock_);
  QelFxP* unit = kind == 0 ? LineGraph(line) : kind == 1 ? LinePost(line) : LineSet(line);
  if (!unit) return ZV_ERR_ARG;
  if (bySetParam) return unit->SetParam(parameter, value);
  return unit->SetNodeParams(parameter, reinterpret_cast<const char*>(value), valueLength);
}

void KSynthEngine::SetLineFlags(int32_t line, bool panOff, bool sendsOff) {
  ZvMutexLock lock(lock_);
  KSynthInstrument* ins = InstrumentAt(line);
  if (!ins) return;
  // The flags only switch off: false leaves the channel's setting unchanged.
  if (panOff) ins->SetPanEnabled(false);
  if (sendsOff) ins->SetSendsAllowed(false);
}

// ---------------------------------------------------------------------------
// Control

void KSynthEngine::SetMasterVolume(int32_t index) {
  index = index < 0 ? 0 : index > 127 ? 127 : index;
  ZvMutexLock lock(lock_);
  masterGain_ = volumeTable_[index];
}

ZvResult KSynthEngine::RebuildChannels(int32_t count) {
  // Counts up to kStartChannels succeed without changing anything, as Init already made that many.
  if (count < kStartChannels + 1) return ZV_OK;
  std::vector<std::unique_ptr<KSynthInstrument>> fresh;
  // Built before the lock is taken: the old channels keep playing meanwhile, and stay in place if
  // this fails.
  ZvResult r = BuildInstruments(count, &fresh);
  if (r != ZV_OK) return r;
  std::vector<Line> freshLines(static_cast<size_t>(count));
  {
    ZvMutexLock lock(lock_);
    for (auto& ins : instruments_) ins->AllSoundOff();
    // Units of lines that exist in both layouts move to the new vector. Those beyond a smaller
    // count stay in the old one and are released with it.
    for (size_t i = 0; i < lines_.size() && i < freshLines.size(); ++i)
      std::swap(lines_[i], freshLines[i]);
    std::swap(lines_, freshLines);
    std::swap(instruments_, fresh);
    InstallLineUnits();
    // The new channels have not been through the priority check, so muting and the pool's priority
    // mode are worked out again.
    if (spMidi_) ApplyPolyphony();
  }
  return ZV_OK;  // the old channels and lines go here, outside the lock
}

void KSynthEngine::SetObserver(QelFxP* unit) {
  KSynthLineFormats f = Formats();
  if (unit) unit->SetFormat(&f.master);
  ZvRef<QelFxP> held = ZvRef<QelFxP>::Share(unit);
  {
    ZvMutexLock lock(lock_);
    std::swap(observer_, held);
  }
}

void KSynthEngine::SetOutputSmoothing(bool on) {
  ZvMutexLock lock(lock_);
  smoothing_ = on ? 1 : 0;
}

void KSynthEngine::SetPolyphony(int32_t voices) {
  ZvMutexLock lock(lock_);
  if (voices < 0) voices = 0;
  // Limited to 0 up to voices_, since the pool has no more notes than that.
  polyphony_ = voices < voices_ ? voices : voices_;
  pool_->SetSoundingLimit(static_cast<uint32_t>(polyphony_));
  if (spMidi_) ApplyPolyphony();
}

void KSynthEngine::SetPreDispatch(KSynthPreDispatchFn fn, intptr_t user) {
  ZvMutexLock lock(lock_);
  // Render calls the hook with lock_ held, so once this returns the previous hook is no longer
  // running.
  preDispatch_ = fn;
  preDispatchUser_ = fn ? user : 0;
}

void KSynthEngine::SetEventCallback(KSynthEventFn fn, intptr_t user) {
  ZvMutexLock lock(lock_);
  eventCallback_ = fn;
  eventUser_ = fn ? user : 0;
}

void KSynthEngine::SetChannelMute(int32_t channel, bool muted) {
  ZvMutexLock lock(lock_);
  if (KSynthInstrument* ins = InstrumentAt(channel)) ins->SetMuted(muted);
}

void KSynthEngine::SetTransposition(int32_t semitones) {
  ZvMutexLock lock(lock_);
  transposition_ = semitones;
}

void KSynthEngine::SetOptionWord(int32_t word) {
  ZvMutexLock lock(lock_);
  optionWord_ = word;
}

void KSynthEngine::SetSelectionOption(int32_t option) {
  ZvMutexLock lock(lock_);
  selectionOption_ = option;
  // Locks lock_ again on the same thread, so lock_ has to be recursive. With false, notes already
  // sounding are not cut.
  ReselectPrograms(false);
}

void KSynthEngine::Reset() {
  ZvMutexLock lock(lock_);
  for (auto& ins : instruments_) {
    ins->AllNotesOff();
    ins->AllSoundOff();
    ins->ResetControllers();
  }
  // Histories and carry are cleared so that no sample from before the reset reaches the next
  // block.
  for (KSynthSmoothState* s : {outSmooth_, reverbSmooth_, chorusSmooth_})
    s[0] = s[1] = KSynthSmoothState();
  std::memset(carry_.get(), 0, sizeof(int32_t) * size_t(subFrames_) * size_t(channels_));
  carried_ = 0;
  if (chorus_) chorus_->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  if (reverb_) reverb_->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  for (Line& l : lines_) {
    if (l.graph) l.graph->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
    if (l.post) l.post->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  }
  if (observer_) observer_->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  if (masterPost_) masterPost_->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
}

void KSynthEngine::ReleaseAll() {
  ZvMutexLock lock(lock_);
  // Unlike Reset, this neither cuts the sound nor touches carry, buses or line units, so releases
  // and tails can run out.
  for (auto& ins : instruments_) ins->AllNotesOff();
}

void KSynthEngine::ReselectPrograms(bool stopChanged) {
  ZvMutexLock lock(lock_);
  for (auto& ins : instruments_) {
    const DlsInstrument* before = ins->Instrument();
    ins->SelectProgram();
    // Compared by address, so only channels whose instrument really changed are silenced.
    if (stopChanged && ins->Instrument() != before) {
      ins->AllNotesOff();
      ins->AllSoundOff();
    }
  }
}

void KSynthEngine::ForgetDlsSet(const QelMomDls* set) {
  if (!set) return;
  // The pool's notes are told before the channels; the set is passed on by its address.
  pool_->SendToAll(QEL_FX_TG_FORGET_SET, reinterpret_cast<intptr_t>(set));
  for (auto& ins : instruments_) ins->ForgetSet(set);
}
