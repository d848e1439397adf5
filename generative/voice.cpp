/*
 * Composes a voice's line of notes and rests and queues it as MIDI events on the composer. Musical
 * time runs in 60ths of a beat and is turned into ticks when an event is queued. ComposeOne makes
 * one note or rest: it draws velocity, duration and pitch, ends the previous note, records the
 * result and then leads the chord layers and the following voices through the same routine.
 * Compose adds the continuous controllers for each tick, and the Apply and Send methods put
 * parameter changes into effect. The recorded notes are shared state: other voices read them for
 * harmony and for repeating bars.
 */
#include "generative/voice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "generative/composer.h"
#include "generative/genwold_file.h"

// Lengths in 60ths of a beat, longest first: 240 is four beats, 60 one beat, 20 a third of a beat.
// The index is also the one DrawDuration passes to the rhythm rule's Weight, so the order must
// match the rule's weights.
const int32_t VoiceRhythmDurations[GENWOLD_RHYTHM_WEIGHTS] = {240, 180, 120, 90, 60,
                                                              45,  30,  20,  15};

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero. FloorDiv(-1, 60) starts
// with q = 0, sees a remainder and differing signs, and gives -1, so times before 0 fall into bar
// -1 and not bar 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// For a positive b the result is in 0..b-1 even when a is negative: FloorMod(-1, 12) is -1 + 12 =
// 11.
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Takes 64 bits so that callers can add parameters and draws first and narrow to 32 bits after
// limiting.
int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// MIDI data bytes have seven bits; a larger value would set the top bit and read as a status byte.
uint8_t Data(int64_t v) { return static_cast<uint8_t>(Clamp(v, 0, 127)); }

// Into 0..127 by whole octaves.
int32_t FoldOctaves(int64_t p) {
  // Adding 11 rounds the number of octaves up: -1 gives 12 / 12 = 1 octave and becomes 11, -13
  // gives two octaves and also becomes 11.
  if (p < 0) p += 12 * ((-p + 11) / 12);
  // In the same way 128 goes down one octave to 116. The pitch class is kept in both directions.
  if (p > 127) p -= 12 * ((p - 127 + 11) / 12);
  return static_cast<int32_t>(p);
}

// Also right for differences below zero, which occur when a pitch lies under the root.
int32_t PitchClass(int64_t p) { return static_cast<int32_t>(FloorMod(p, 12)); }

// The pitch a rest remembers: the melody position, negative. A pitch of 0
// has no negative, so a rest after it forgets the position.
int32_t RestPitch(int32_t last) { return last > 0 ? -last : (last == 0 ? -256 : last); }

// True for a single question mark with blanks or tabs around it. LinkFollow and LinkRepeat take
// such a name to mean no voice.
bool IsQuestionMark(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text != '?') return false;
  ++text;
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// MicroController

void MicroController::Setup(Voice* voice, int32_t index) {
  voice_ = voice;
  index_ = index;
}

// Moves value by one step and returns it without holding it to minimum..maximum; Update does that.
// Mode 0 is a random walk, 1 and 2 go up and down, 3 climbs and wraps, 4 falls and wraps.
int32_t MicroController::Step(int32_t mode, int32_t value, int32_t minimum, int32_t maximum) {
  Voice* v = voice_;
  ZvRandom* r = &v->GetComposer()->random;
  const int64_t change = v->GetInt(GENWOLD_PARAM_UC_CHANGE[index_]);
  const int64_t changeRange = v->GetInt(GENWOLD_PARAM_UC_CHANGE_RANGE[index_]);
  int64_t x = value;
  switch (mode) {
    case 0:
      // Both branches take one coin and one range draw, so the random sequence advances equally
      // either way.
      if (ZvRandomCoin(r)) {
        x = x - ZvRandomRange(r, changeRange) - change;
      } else {
        x = x + ZvRandomRange(r, changeRange) + change;
      }
      break;
    case 1:
    case 2:
      if (direction_ > 0) {
        x += change;
        // The turn happens on reaching the bound, and Update cuts the overshoot. With 40..50 and a
        // change of 4 the values run 40, 44, 48, 50 (from 52), 46, 42, 40 (from 38), 44.
        if (x >= maximum || x > 127) direction_ = -1;
      } else {
        x -= change;
        if (x <= minimum) direction_ = 1;
      }
      break;
    case 3:
      x += change;
      // Wrapping goes to 0, which Update then raises to the minimum.
      if (x > maximum || x > 127) x = 0;
      break;
    default:
      x -= change;
      if (x < 0) x = maximum;
      break;
  }
  return Clamp(x, -1000000, 1000000);
}

// Works in one of two ways: with a cycle of at least 1 and a mode other than 0 the value is read
// from a shape at the current position, otherwise Step moves it at drawn intervals.
void MicroController::Update(int64_t tick, int64_t t60) {
  Voice* v = voice_;
  const int32_t mode = v->GetInt(GENWOLD_PARAM_UC_MODE[index_]);
  // Returning before the initialisation means a voice without a channel starts its controller when
  // it first has one.
  if (mode < 0 || mode > 4 || v->GetChannel() < 0) return;
  // Several ticks can fall into one 60th; the first one counts, so elapsed below is at least 1.
  if (initialised_ && t60 <= lastUpdate_) return;
  const int32_t minimum = Clamp(v->GetInt(GENWOLD_PARAM_UC_MINIMUM[index_]), 0, 127);
  const int32_t range = Clamp(v->GetInt(GENWOLD_PARAM_UC_RANGE[index_]), 0, 127);
  // May exceed 127, as with minimum 100 and range 60. The shape is computed over the full range
  // and the outer clamp at the end holds the result at 127.
  const int32_t maximum = minimum + range;
  const int64_t cycle = v->GetInt(GENWOLD_PARAM_UC_CYCLE[index_]);
  int64_t elapsed = 0;
  if (!initialised_) {
    initialised_ = true;
    // Shapes that start downwards start at the top.
    value_ = (mode == 2 || mode == 4) ? maximum : minimum;
    direction_ = mode == 2 ? -1 : 1;
    nextUpdate_ = t60;
    if (cycle >= 1) {
      // The shift is a percentage of the cycle: 25 with a cycle of 240 starts at position 60. At
      // 100 the modulo brings the position back to 0.
      const int64_t shift = Clamp(v->GetInt(GENWOLD_PARAM_UC_PHASE_SHIFT[index_]), 0, 100);
      position_ = cycle * shift / 100 % cycle;
    }
  } else {
    elapsed = t60 - lastUpdate_;
  }
  lastUpdate_ = t60;

  int64_t value = value_;
  if (cycle < 1 || mode == 0) {
    if (t60 < nextUpdate_) return;
    ZvRandom* r = &v->GetComposer()->random;
    int64_t ms = static_cast<int64_t>(v->GetInt(GENWOLD_PARAM_UC_UPDATE[index_])) +
                 ZvRandomRange(r, v->GetInt(GENWOLD_PARAM_UC_UPDATE_RANGE[index_]));
    // The floor of 1 applies before the unit, so in seconds the shortest interval is one second.
    if (ms < 1) ms = 1;
    if (v->GetInt(GENWOLD_PARAM_UC_UPDATE_UNIT[index_]) != 0) ms *= 1000;
    // A short interval can round down to 0 60ths; the next step then comes at the next 60th, not
    // again in this one.
    nextUpdate_ = t60 + v->MsTo60ths(ms);
    value = Step(mode, value_, minimum, maximum);
  } else {
    // Advancing by elapsed time and not by calls keeps the cycle length right however far apart
    // the calls are.
    position_ = (position_ + elapsed) % cycle;
    const float phase = static_cast<float>(position_) / static_cast<float>(cycle);
    // Rises from 0 to 1 over the first half and falls back over the second. At position 60 of a
    // cycle of 240 the phase is 0.25 and the triangle 0.5, so minimum 20 and range 40 give 40 in
    // mode 1.
    const float triangle = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
    float shape = 0.0f;
    switch (mode) {
      case 1:
        shape = triangle;
        break;
      case 2:
        shape = 1.0f - triangle;
        break;
      case 3:
        shape = phase;
        break;
      default:
        shape = 1.0f - phase;
        break;
    }
    value = minimum + static_cast<int64_t>(static_cast<float>(range) * shape);
  }
  value = Clamp(Clamp(value, minimum, maximum), 0, 127);
  value_ = static_cast<int32_t>(value);
  // A value equal to the last one sent is not queued again, which keeps a slow shape from filling
  // the event list.
  if (value_ != sent_) {
    sent_ = value_;
    v->QueueController(tick, v->GetInt(GENWOLD_PARAM_UC_COMMAND[index_]), value_);
  }
}

// ---------------------------------------------------------------------------
// Voice: construction and small helpers

struct Voice::Pick {
  // What ComposeOne gathers for one note before anything is queued. The defaults describe a rest
  // of one 60th.
  bool isNote = false;
  int64_t duration = 1;
  // Stays -1 while no pitch has been chosen.
  int32_t pitch = -1;
  int32_t source = VOICE_PITCH_NONE;
  int32_t velocity = 64;
  // -1 when DrawDuration found no weighted duration that fits.
  int32_t rhythmIndex = -1;
  bool decided = false;  // the pitch (or the rest) is already known
  // Points into pattern_, so it holds just as long as that pattern does. ComposeOne uses it within
  // the same note.
  SubPatternNode* node = nullptr;
  // Tells ComposeOne to write the chosen note back into node.
  bool mutating = false;
  int32_t mode = 0;
};

// All layers begin at the composer's start time and not at 0, so a composer begun in the middle of
// a piece does not compose the time before it.
Voice::Voice(genwold_File_ObjectInstance* instance, Composer* composer, int32_t identity)
    : KqRuntimeClass(instance, composer), composer_(composer), identity_(identity) {
  for (VoiceLayer& layer : layers_) {
    layer.nextStart = composer->GetStart60();
    layer.lastEventTick = composer->GetStartTicks();
    layer.lastNoteTick = composer->GetStartTicks();
  }
  latestTick_ = composer->GetStartTicks();
  controllers_[0].Setup(this, 0);
  controllers_[1].Setup(this, 1);
}

// The notes go back to the composer's pool, so the composer and its pool must still exist here.
Voice::~Voice() {
  ClearNotes();
  if (pattern_) pattern_->Destroy(1);
  if (pendingPattern_) pendingPattern_->Destroy(1);
}

// Several voices can play on one channel, but one is its owner. Compose lets the owner alone send
// channel volume, pan and the damper release, so sharing voices do not overwrite each other.
bool Voice::OwnsChannel() const {
  return channel_ >= 0 && composer_->channels.owner[channel_] == this;
}

bool Voice::IsMuted() const { return GetInt(GENWOLD_PARAM_MUTE) != 0; }

// In 60ths of a beat: the voice's own meter first, then the piece's, then 240 for four beats.
// Callers divide by it, so it has to be above zero.
int32_t Voice::GetBarLength() const {
  if (meter.barLength > 0) return meter.barLength;
  const Piece* piece = composer_->GetPiece();
  return piece ? piece->BarLength() : 240;
}

// A root of 0 is a valid own root; a negative one defers to the piece. Without a piece the root is
// 60, middle C.
int32_t Voice::RootNote() const {
  if (root >= 0) return root;
  const Piece* piece = composer_->GetPiece();
  return piece ? piece->root : 60;
}

// Null without a scale rule. GeneralChoice then treats all weights as 0.
const int32_t* Voice::ScaleWeights() const { return scaleRule ? scaleRule->Weights() : nullptr; }

// Goes through whole ticks and rounds down twice. With 480 ticks a beat and 57600 ticks a minute,
// 500 ms are 480 ticks, which are 60 60ths, one beat.
int64_t Voice::MsTo60ths(int64_t ms) const {
  // Keeps the product in 64 bits for any stored value.
  ms = std::max<int64_t>(-(int64_t{1} << 40), std::min<int64_t>(ms, int64_t{1} << 40));
  return ms * composer_->TicksPerMinute() / 60000 * 60 / composer_->TimeBase();
}

// The envelope position as a percentage with 24 fractional bits: 50 percent is 50 * 16777216 =
// 838860800. The largest result, 100 << 24, still fits in 32 bits.
int32_t Voice::PercentAt(int64_t t60) const {
  const float percent = static_cast<float>(t60 - composer_->GetStart60()) * 100.0f /
                        static_cast<float>(composer_->GetEnd60());
  // Written as a negation so that a NaN from dividing zero by zero also gives 0.
  if (!(percent > 0.0f)) return 0;
  if (percent >= 100.0f) return 100 << 24;
  return static_cast<int32_t>(percent * 16777216.0f);
}

// The draw comes first in the condition, so it is taken even for a percent of 0 and the random
// sequence does not depend on the setting.
bool Voice::PercentYes(int32_t percent) {
  // A draw not above the percent means yes; a percent of 0 never does.
  return ZvRandomPercent(&composer_->random) <= percent && percent > 0;
}

// ---------------------------------------------------------------------------
// Queueing

void Voice::QueueController(int64_t tick, int32_t controller, int32_t value) {
  if (channel_ < 0) return;
  composer_->QueueEvent(tick, static_cast<uint8_t>(0xB0 | channel_), Data(controller), Data(value),
                        3, this);
}

// The event carries tick 0 and not a compose tick, and no voice is passed with it. Length is 3 for
// controllers and bends and 2 for a program change.
void Voice::QueueAtOnce(uint8_t status, int32_t data1, int32_t data2, int32_t length) {
  if (channel_ < 0) return;
  composer_->QueueEvent(0, static_cast<uint8_t>(status | channel_), Data(data1), Data(data2),
                        length);
}

// Copies state_ as it stands at the call, so ComposeOne fills in the pitch source and pitch class
// before it queues the note-on. Null, when feedback is off or memory ran out, still lets the note
// be queued.
NoteEventFeedback* Voice::MakeFeedback(int32_t note, bool on) const {
  if (!composer_->GetFile()->noteFeedback) return nullptr;
  auto* feedback = new (std::nothrow) NoteEventFeedback();
  if (!feedback) return nullptr;
  feedback->Init();
  feedback->instance = GetInstance();
  feedback->note = note;
  feedback->on = on ? 1 : 0;
  feedback->state = state_;
  feedback->voiceType = type_;
  return feedback;
}

// The controller form needs both settings. A voice that sends controllers for note-ons but has
// none for note-offs still sends a real note-off.
void Voice::QueueNoteOff(int64_t tick, int32_t pitch) {
  if (channel_ < 0) return;
  if (GetInt(GENWOLD_PARAM_CC_INSTEAD_OF_NOTE) && GetInt(GENWOLD_PARAM_CC_FOR_NOTE_OFF)) {
    composer_->QueueEvent(tick, static_cast<uint8_t>(0xB0 | channel_),
                          Data(GetInt(GENWOLD_PARAM_CC_NOTE_OFF)), Data(pitch), 3, this,
                          MakeFeedback(pitch, false));
    return;
  }
  composer_->QueueEvent(tick, static_cast<uint8_t>(0x80 | channel_), Data(pitch), 127, 3, this,
                        MakeFeedback(pitch, false));
}

// In the controller form the pitch becomes the controller's value, and the velocity can follow as
// a second controller on the same tick.
void Voice::QueueNoteOn(int64_t tick, int32_t pitch, int32_t velocity) {
  if (channel_ < 0) return;
  if (GetInt(GENWOLD_PARAM_CC_INSTEAD_OF_NOTE)) {
    composer_->QueueEvent(tick, static_cast<uint8_t>(0xB0 | channel_),
                          Data(GetInt(GENWOLD_PARAM_CC_NOTE_ON)), Data(pitch), 3, this,
                          MakeFeedback(pitch, true));
    if (GetInt(GENWOLD_PARAM_CC_FOR_VELOCITY))
      QueueController(tick, GetInt(GENWOLD_PARAM_CC_VELOCITY), velocity);
    return;
  }
  composer_->QueueEvent(tick, static_cast<uint8_t>(0x90 | channel_), Data(pitch), Data(velocity), 3,
                        this, MakeFeedback(pitch, true));
}

// ---------------------------------------------------------------------------
// Per tick

void Voice::Compose(int64_t tick, int64_t t60, int32_t percent824) {
  // The drifts and controllers further down run without a channel too; each of them checks for a
  // channel before it sends.
  if (channel_ >= 0) {
    const bool volumeOn = GetInt(GENWOLD_PARAM_ENVELOPE1_ENABLED) != 0;
    const bool panOn = GetInt(GENWOLD_PARAM_ENVELOPE2_ENABLED) != 0;
    if (volumeOn) {
      // MicroVolume runs at the end of this method, so a new drift value enters the sum at the
      // next call.
      const int32_t v = Clamp(
          static_cast<int64_t>(Genwold_EnvelopeValue(envVolume_, percent824, 0)) + microVolume_, 0,
          127);
      const int32_t cc = GetInt(GENWOLD_PARAM_ENVELOPE1_CC);
      // Controller 7 is the channel volume and is left to the channel's owner. The last value is
      // remembered on sending alone, so a voice that becomes the owner later sends its volume
      // then.
      if (v != lastVolumeSent_ && (cc != 7 || OwnsChannel())) {
        lastVolumeSent_ = v;
        QueueController(tick, cc, v);
      }
    }
    if (panOn) {
      const int32_t pan = Clamp(Genwold_EnvelopeValue(envPan_, percent824, 0), 0, 127);
      const int32_t cc = GetInt(GENWOLD_PARAM_ENVELOPE2_CC);
      // Controller 10 is pan, under the same owner rule as the volume.
      if (pan != lastPanSent_ && (cc != 10 || OwnsChannel())) {
        lastPanSent_ = pan;
        QueueController(tick, cc, pan);
      }
    }
    // Controller 64 is the damper pedal, on from 64 up. The owner lifts it once a bar, and
    // ComposeOne presses it again at the bar line for notes that reach it.
    if (OwnsChannel() && GetInt(GENWOLD_PARAM_DAMPER_RELEASE) &&
        GetInt(GENWOLD_PARAM_DAMPER) >= 64) {
      const int64_t barLength = GetBarLength();
      const int64_t bar = FloorDiv(t60, barLength);
      if (bar != damperBar_) {
        damperBar_ = bar;
        // Nine tenths into the bar: bar 2 with a length of 240 gives 480 + 216 = 696, which is
        // tick 5568 at 480 ticks a beat.
        const int64_t release60 = bar * barLength + barLength * 9 / 10;
        QueueController(FloorDiv(release60 * composer_->TimeBase(), 60), 64, 0);
      }
    }
  }
  controllers_[0].Update(tick, t60);
  controllers_[1].Update(tick, t60);
  MicroPitch(tick, t60);
  MicroVolume(t60);
}

// A random walk within 0..range that is added to the voice's bend offset, so the drift goes
// upwards from the offset. A range or change of 0 or less turns it off.
void Voice::MicroPitch(int64_t tick, int64_t t60) {
  const int32_t range = GetInt(GENWOLD_PARAM_MICRO_PITCH_RANGE);
  const int32_t change = GetInt(GENWOLD_PARAM_MICRO_PITCH_CHANGE);
  if (range <= 0 || change <= 0 || t60 < microPitchNext_) return;
  ZvRandom* r = &composer_->random;
  int64_t ms = static_cast<int64_t>(GetInt(GENWOLD_PARAM_MICRO_PITCH_UPDATE)) +
               ZvRandomRange(r, GetInt(GENWOLD_PARAM_MICRO_PITCH_UPDATE_RANGE));
  microPitchNext_ = t60 + MsTo60ths(std::max<int64_t>(1, ms));
  const int64_t step = ZvRandomRange(r, change);
  microPitch_ = Clamp(ZvRandomCoin(r) ? microPitch_ + step : microPitch_ - step, 0, range);
  // Offset and drift together must stay a 14-bit bend.
  const int32_t bend =
      Clamp(static_cast<int64_t>(GetInt(GENWOLD_PARAM_BEND_OFFSET)) + microPitch_, -8192, 8191);
  if (bend != lastBendSent_ && channel_ >= 0) {
    lastBendSent_ = bend;
    // The bend is sent as 0..16383 with 8192 as centre, low seven bits first. A bend of 100 is
    // 8292, sent as 100 and 64.
    composer_->QueueEvent(tick, static_cast<uint8_t>(0xE0 | channel_), (bend + 8192) & 127,
                          ((bend + 8192) >> 7) & 127, 3, this);
  }
}

// The same walk as MicroPitch, but nothing is queued here: Compose adds microVolume_ to the volume
// envelope while that is enabled.
void Voice::MicroVolume(int64_t t60) {
  const int32_t range = GetInt(GENWOLD_PARAM_MICRO_VOLUME_RANGE);
  const int32_t change = GetInt(GENWOLD_PARAM_MICRO_VOLUME_CHANGE);
  if (range <= 0 || change <= 0 || t60 < microVolumeNext_) return;
  ZvRandom* r = &composer_->random;
  int64_t ms = static_cast<int64_t>(GetInt(GENWOLD_PARAM_MICRO_VOLUME_UPDATE)) +
               ZvRandomRange(r, GetInt(GENWOLD_PARAM_MICRO_VOLUME_UPDATE_RANGE));
  microVolumeNext_ = t60 + MsTo60ths(std::max<int64_t>(1, ms));
  const int64_t step = ZvRandomRange(r, change);
  microVolume_ = Clamp(ZvRandomCoin(r) ? microVolume_ + step : microVolume_ - step, 0, range);
}

// ---------------------------------------------------------------------------
// Note composition

bool Voice::ComposeNotes(int64_t from, int64_t until, int32_t layerIndex,
                         const VoiceComposedNote* leader, VoiceComposedNote* made) {
  if (layerIndex < 0 || layerIndex >= VOICE_LAYERS) return false;
  // Chord layers, following voices and listening voices take their time from a leader, the others
  // from their own nextStart. A call that does not match composes nothing.
  const bool led = layerIndex > 0 || type_ == VOICE_FOLLOWS || type_ == VOICE_LISTENING;
  if (led != (leader != nullptr)) return false;
  if (leader) return ComposeOne(from, until, layerIndex, leader, made);
  VoiceLayer& layer = layers_[layerIndex];
  const int64_t until60 = FloorDiv(until * 60, composer_->TimeBase());
  bool any = false;
  // ComposeOne moves nextStart on by at least one 60th, so the loop ends. A line that is already
  // past until composes nothing, and made holds the last note of several.
  while (layer.nextStart <= until60) {
    if (!ComposeOne(from, until, layerIndex, nullptr, made)) break;
    any = true;
  }
  return any;
}

// The delay of a follower or chord note behind its leader, in 60ths. The unit is 0 for
// milliseconds, 1 for 60ths, 3 for 60ths on a grid, anything else for seconds.
int64_t Voice::LeaderDelay(int32_t layerIndex) {
  const bool chord = layerIndex > 0;
  const int64_t base = GetInt(chord ? GENWOLD_PARAM_CHORD_DELAY : GENWOLD_PARAM_FOLLOW_DELAY);
  const int64_t range =
      GetInt(chord ? GENWOLD_PARAM_CHORD_DELAY_RANGE : GENWOLD_PARAM_FOLLOW_DELAY_RANGE);
  const int32_t unit =
      GetInt(chord ? GENWOLD_PARAM_CHORD_DELAY_UNIT : GENWOLD_PARAM_FOLLOW_DELAY_UNIT);
  int64_t delay = base + ZvRandomRange(&composer_->random, range);
  switch (unit) {
    case 0:
      return MsTo60ths(delay);
    case 1:
      return delay;
    case 3:
      // Puts the delay on a grid of the base itself: base 20 and a draw of 47 make 67, which
      // becomes 60. Other bases keep the delay as drawn.
      if (base == 10 || base == 15 || base == 20) delay = FloorDiv(delay, base) * base;
      return delay;
    default:
      return MsTo60ths(delay * 1000);
  }
}

// Walks from the layer's last velocity, up or down, inside the envelope's band. A chord note with
// a velocity factor takes a share of its leader's velocity instead and needs no draw.
int32_t Voice::DrawVelocity(int32_t layerIndex, const VoiceComposedNote* leader,
                            int32_t percent824) {
  const int64_t v = Genwold_EnvelopeValue(envVelocity_, percent824, 0);
  const int64_t vr = Genwold_EnvelopeValue(envVelocityRange_, percent824, 0);
  const int64_t c = Genwold_EnvelopeValue(envVelocityChange_, percent824, 0);
  const int64_t cr = Genwold_EnvelopeValue(envVelocityChangeRange_, percent824, 0);
  const int32_t factor = layerIndex > 0 ? GetInt(GENWOLD_PARAM_CHORD_VELOCITY_FACTOR) : 0;
  int64_t velocity;
  if (layerIndex == 0 || factor == 0 || !leader) {
    ZvRandom* r = &composer_->random;
    const int64_t last = layers_[layerIndex].lastVelocity;
    if (ZvRandomCoin(r)) {
      velocity = last + c + ZvRandomRange(r, cr);
    } else {
      velocity = last - c - ZvRandomRange(r, cr);
    }
    // With last velocity 80, a change of 5, v = 60 and vr = 24, a step up gives 85 and is held at
    // 84.
    if (velocity > v + vr) velocity = v + vr;
    if (velocity < v) velocity = v;
  } else {
    const int64_t lv = leader->velocity;
    // The factor is a percentage: a leader at 100 and a factor of -20 give a delta of 20 and a
    // velocity of 80.
    const int64_t delta = lv * std::min<int64_t>(std::llabs(factor), 100) / 100;
    velocity = factor > 0 ? lv + delta : lv - delta;
  }
  // The lower limit is 1 because a note-on with velocity 0 counts as a note-off in MIDI.
  return Clamp(velocity, 1, 127);
}

// Decides between note (true) and rest (false) by counting through phrases and gaps. phraseState
// is negative before the first decision, 0 inside a phrase and 1 inside a gap. Each call uses up
// one note or one gap.
bool Voice::PhraseDecision(VoiceLayer& layer) {
  ZvRandom* r = &composer_->random;
  const int64_t length = GetInt(GENWOLD_PARAM_PHRASE_LENGTH);
  const int64_t lengthRange = GetInt(GENWOLD_PARAM_PHRASE_LENGTH_RANGE);
  const int64_t gaps = GetInt(GENWOLD_PARAM_PHRASE_GAPS);
  const int64_t gapsRange = GetInt(GENWOLD_PARAM_PHRASE_GAPS_RANGE);
  if (layer.phraseState < 0) {
    // The start is weighted by length: with phrases of 6 + 2 and gaps of 3 + 1 the draw is over
    // 12, and a draw above 8 begins with a gap.
    const int64_t draw = ZvRandomRange(r, length + lengthRange + gaps + gapsRange);
    if (draw > length + lengthRange) {
      layer.phraseState = 1;
      layer.gapLength = std::max<int64_t>(1, gaps + ZvRandomRange(r, gapsRange));
      layer.gapsPlayed = 0;
    } else {
      layer.phraseState = 0;
      layer.phraseLength = length + ZvRandomRange(r, lengthRange);
      layer.notesPlayed = 0;
    }
  }
  // At most a phrase, a gap and a phrase are looked at: lengths of 0 end the
  // search with a note instead of going round for ever.
  for (int32_t turn = 0; turn < 3; ++turn) {
    if (layer.phraseState == 0) {
      // The second test uses the current parameters, so shortening the phrases also ends a phrase
      // that is already running.
      if (layer.notesPlayed < layer.phraseLength && layer.notesPlayed < length + lengthRange) {
        ++layer.notesPlayed;
        return true;
      }
      layer.gapLength = gaps + ZvRandomRange(r, gapsRange);
      layer.gapsPlayed = 0;
      // No gap drawn: the next phrase starts at once and the loop takes its first note.
      if (layer.gapLength <= 0) {
        layer.phraseLength = length + ZvRandomRange(r, lengthRange);
        layer.notesPlayed = 0;
        continue;
      }
      layer.phraseState = 1;
    }
    if (layer.gapsPlayed < layer.gapLength && layer.gapsPlayed < gaps + gapsRange) {
      ++layer.gapsPlayed;
      return false;
    }
    layer.phraseState = 0;
    layer.phraseLength = length + ZvRandomRange(r, lengthRange);
    layer.notesPlayed = 0;
  }
  return true;
}

// Called by ComposeOne at the first note of a bar on lines without a leader, before that note's
// duration and pattern are chosen, so what is set here already applies to it.
void Voice::OnNewBar(int64_t bar) {
  if (type_ == VOICE_FIXED_PATTERN) {
    // A new pattern is exchanged here and not when it is applied, so the playing pattern is not
    // replaced inside a bar. The pending one may be null, which leaves the voice without a
    // pattern.
    if (pendingSet_) {
      if (pattern_) pattern_->Destroy(1);
      pattern_ = pendingPattern_;
      pendingPattern_ = nullptr;
      pendingSet_ = false;
      if (pattern_) pattern_->Restart();
    }
    if (!pattern_) {
      patternPlays_ = false;
    } else if (pattern_->inProgress) {
      // A pattern longer than a bar plays on; the percentage is drawn when it is not in progress.
      patternPlays_ = true;
    } else {
      patternPlays_ = PercentYes(GetInt(GENWOLD_PARAM_PATTERNS_USE_PERCENT));
    }
    const int64_t mutateBars = GetInt(GENWOLD_PARAM_MUTATE_BARS);
    if (patternPlays_ && mutateBars > 0) {
      // Mutation happens in bars where the countdown is 0 or less. With mutateBars 2 and no range
      // it is set to 2 and drops to 1 (no mutation), then to 0 (mutation), and is then set again:
      // every second bar.
      if (mutationCountdown_ < 1 && bar != 0)
        mutationCountdown_ =
            mutateBars + ZvRandomRange(&composer_->random, GetInt(GENWOLD_PARAM_MUTATE_BARS_RANGE));
      --mutationCountdown_;
    }
  } else if (type_ == VOICE_REPEAT_BAR) {
    if (repeating_) {
      // The bar that ends a repetition makes no new draw, so a new repetition can begin one bar
      // later at the earliest.
      if (++barsRepeated_ >= barsToRepeat_) repeating_ = false;
    } else if (PercentYes(GetInt(GENWOLD_PARAM_REPEAT_BARS_PERCENT))) {
      ZvRandom* r = &composer_->random;
      const int64_t back = static_cast<int64_t>(GetInt(GENWOLD_PARAM_REPEAT_HISTORY)) +
                           ZvRandomRange(r, GetInt(GENWOLD_PARAM_REPEAT_HISTORY_RANGE));
      // A repetition starts when enough bars lie behind; otherwise there would be nothing to copy.
      if (bar > back) {
        repeating_ = true;
        barsRepeated_ = 0;
        barsBack_ = back;
        barsToRepeat_ = static_cast<int64_t>(GetInt(GENWOLD_PARAM_REPEAT_FOR_BARS)) +
                        ZvRandomRange(r, GetInt(GENWOLD_PARAM_REPEAT_FOR_BARS_RANGE));
      }
    }
  }
}

// Chooses by the rhythm rule among the durations that fit in the rest of the bar. At position 210
// of 240 the remainder is 30, so 30, 20 and 15 take part. If none has weight, the remainder is
// filled and index is -1.
int64_t Voice::DrawDuration(const VoiceLayer& layer, int64_t barLength, int32_t* index) {
  int64_t remainder = barLength - layer.position;
  // A position outside the bar, possible after a change of meter, counts as a fresh bar.
  if (remainder <= 0 || remainder > barLength) remainder = barLength;
  int64_t weights[GENWOLD_RHYTHM_WEIGHTS];
  for (int32_t i = 0; i < GENWOLD_RHYTHM_WEIGHTS; ++i)
    weights[i] = (rhythmRule && VoiceRhythmDurations[i] <= remainder) ? rhythmRule->Weight(i) : 0;
  *index = ZvRandomChoose(&composer_->random, weights, GENWOLD_RHYTHM_WEIGHTS);
  return *index < 0 ? remainder : VoiceRhythmDurations[*index];
}

// Takes the next pattern node into pick. Needs pattern_ to be set. In the modes other than fixed
// and scale the pitch stays open, and ComposeOne has the rules choose it.
bool Voice::PlayPattern(VoiceLayer& layer, int64_t barLength, Pick* pick) {
  SubPatternNode* node = pattern_->TakeNode();
  if (!node) {
    // The pattern has run out. Whether it plays again is drawn here, but its first node is taken
    // at once only at the start of a bar; elsewhere a rest fills the bar.
    patternPlays_ = PercentYes(GetInt(GENWOLD_PARAM_PATTERNS_USE_PERCENT));
    if (patternPlays_) pattern_->Restart();
    if (patternPlays_ && layer.position == 0) node = pattern_->TakeNode();
    if (!node) {
      int64_t remainder = barLength - layer.position;
      if (remainder <= 0 || remainder > barLength) remainder = barLength;
      pick->isNote = false;
      pick->duration = remainder;
      pick->decided = true;
      return true;
    }
  }
  ZvRandom* r = &composer_->random;
  // The per mille draw is made only in bars where a mutation is due, as the conditions before it
  // cut it off.
  const bool mutating = GetInt(GENWOLD_PARAM_MUTATE_BARS) > 0 && mutationCountdown_ <= 0 &&
                        ZvRandomPerMille(r) < GetInt(GENWOLD_PARAM_MUTATION_FACTOR);
  const bool mutateRhythm = GetInt(GENWOLD_PARAM_MUTATE_RHYTHM) != 0;
  pick->velocity = node->Velocity(pick->velocity);
  pick->node = node;
  pick->mutating = mutating;
  pick->mode = pattern_->GetMode();
  if (mutating) {
    // The note-or-rest decision of the phrase stands, the rules choose the
    // pitch, and the rule's duration holds when the rhythm mutates too.
    if (!mutateRhythm) pick->duration = node->duration.a;
    return true;
  }
  pick->duration = node->duration.a;
  pick->isNote = node->isNote != 0;
  if (!pick->isNote) {
    pick->decided = true;
    return true;
  }
  if (pick->mode == SUBPATTERN_MODE_FIXED) {
    // A node's pitch is an offset from the base pitch. A sum below 0 is a rest, while one above
    // 127 folds down by octaves: 130 becomes 118.
    const int64_t p = static_cast<int64_t>(pattern_->GetBasePitch()) + node->pitch.a;
    pick->decided = true;
    if (p < 0) {
      pick->isNote = false;
    } else {
      pick->pitch = FoldOctaves(p);
      pick->source = VOICE_PITCH_PATTERN;
    }
  } else if (pick->mode == SUBPATTERN_MODE_SCALE) {
    pick->decided = true;
    // Scale degrees count from 1; a degree below that is a rest.
    if (node->pitch.a < 1) {
      pick->isNote = false;
    } else {
      pick->pitch = NPattern_DegreePitch(node->pitch.a, GetInt(GENWOLD_PARAM_PITCH), RootNote(),
                                         ScaleWeights());
      pick->source = VOICE_PITCH_PATTERN;
    }
  }
  return true;
}

// Looks for the note that began at the same place barsBack_ bars ago, in the linked voice or in
// this one. The position must match exactly; when nothing does, ComposeOne stops repeating.
bool Voice::FindRepeat(int64_t bar, int64_t elapsed, VoiceComposedNote* out) const {
  const Voice* source = repeatSource_ ? repeatSource_ : this;
  const int64_t target = bar - barsBack_;
  for (const VoiceComposedNote* n = source->notes_.oldest; n; n = n->newer) {
    if (n->layer != 0) continue;
    // Main-line notes are recorded in time order, so the first one beyond the place ends the
    // search.
    if (n->bar > target || (n->bar == target && n->position > elapsed)) return false;
    if (n->bar == target && n->position == elapsed) {
      *out = *n;
      return true;
    }
  }
  return false;
}

// Moves by whole octaves into the pitch range: in 60..71, 55 becomes 67 and 75 becomes 63. A
// narrower band may hold no such pitch: in 60..64, 55 goes up to 67 and back to 55.
int32_t Voice::FoldIntoBand(int64_t pitch) const {
  const int64_t low = GetInt(GENWOLD_PARAM_PITCH);
  const int64_t high = low + GetInt(GENWOLD_PARAM_PITCH_RANGE);
  if (pitch < low) pitch += 12 * ((low - pitch + 11) / 12);
  if (pitch > high) pitch -= 12 * ((pitch - high + 11) / 12);
  return FoldOctaves(pitch);
}

// Scales each pitch class, counted from the root, by the harmony rule's weight for its distance to
// the sounding pitch. Weights have 24 fractional bits, hence the shift. Without a harmony rule one
// sounding note brings all weights to 0.
void Voice::ApplyHarmony(int32_t soundingPitch, int32_t rootNote, uint8_t* marks,
                         int64_t* weights) const {
  for (int32_t k = 0; k < 12; ++k) {
    const int64_t h =
        harmonyRule ? harmonyRule->Weight(PitchClass(soundingPitch - rootNote - k)) : 0;
    weights[k] = (weights[k] * h) >> 24;
  }
  marks[PitchClass(soundingPitch - rootNote)] = 1;
}

// Applies ApplyHarmony for the recorded notes that overlap t..t + duration and for the keys held
// on MIDI input. Channel index 9, the drum channel, is left out throughout.
void Voice::Harmonize(int64_t t, int64_t duration, int32_t rootNote, int64_t* weights) {
  const bool listening = type_ == VOICE_LISTENING;
  const bool full = composer_->fullHarmonyScan;
  // A voice whose notes range from very long to very short keeps the scan
  // from stopping early; the notes looked at per choice stay bounded.
  int32_t budget = VOICE_HARMONY_SCAN_NOTES;
  TZvElementList<Voice>& voices = composer_->Voices();
  for (auto* node = voices.Head(); node; node = node->next) {
    Voice* other = node->element;
    if (!other->GetInt(GENWOLD_PARAM_HARMONIZE) || other->channel_ == 9) continue;
    const VoiceNoteList& list = other->notes_;
    const VoiceComposedNote* newer = nullptr;
    // Newest first: once no older note can reach t, the scan is over.
    for (VoiceComposedNote* n = list.newest; n; newer = n, n = n->older) {
      // startBound is the latest start among this note and all older ones. With a bound of 700, a
      // longest note of 240 and t = 960, everything from here back has ended by 940.
      if (!full && (n->startBound + list.longest <= t || --budget < 0)) break;
      if (listening && newer && newer->start > n->start && n->start + n->duration > newer->start)
        n->duration = newer->start - n->start;
      // The intervals are half open, so a note that ends exactly at t does not count as sounding.
      if (n->harmony && n->isNote && n->start < t + duration && n->start + n->duration > t)
        ApplyHarmony(n->pitch, rootNote, state_.sounding, weights);
    }
  }
  const ZvMidiNoteState& held = composer_->heldInput;
  for (int32_t ch = 0; ch < 16; ++ch) {
    if (ch == 9 || held.counts[ch] <= 0) continue;
    for (int32_t key = 0; key < 128; ++key)
      if (held.flags[ch][key]) ApplyHarmony(key, rootNote, state_.sounding, weights);
  }
}

// Weighs the 25 pitches from an octave below base to an octave above by scale, harmony and
// next-note rule, and draws one.
int32_t Voice::GeneralChoice(int64_t t, int64_t duration, int32_t base, int32_t rootNote) {
  int64_t weights[12];
  const int32_t* scale = ScaleWeights();
  for (int32_t k = 0; k < 12; ++k) weights[k] = scale ? scale[k] : 0;
  if (GetInt(GENWOLD_PARAM_HARMONIZE) && channel_ != 9) Harmonize(t, duration, rootNote, weights);
  int64_t candidates[25];
  for (int32_t i = -12; i <= 12; ++i) {
    // The weight depends on the size of the interval and not its direction, and an octave counts
    // as interval 0.
    const int64_t step = nextNoteRule ? nextNoteRule->Weight(std::abs(i) % 12) : 0;
    candidates[i + 12] =
        (weights[PitchClass(static_cast<int64_t>(base) + i - rootNote)] * step) >> 24;
  }
  const int32_t chosen = ZvRandomChoose(&composer_->random, candidates, 25);
  // Nothing has weight, as when there is no scale or next-note rule or harmony excluded all: the
  // root is played.
  if (chosen < 0) return FoldIntoBand(rootNote);
  state_.intervalClass = std::abs(chosen - 12) % 12;
  return FoldIntoBand(static_cast<int64_t>(base) + chosen - 12);
}

// Walks semitone by semitone and counts the pitches that have weight in the scale. In a major
// scale on 60, two steps up from 60 pass 61, 62, 63 and 64, and give 64.
int32_t Voice::IntervalInScale(int32_t leaderPitch, int64_t steps, int32_t rootNote) const {
  const int32_t* scale = ScaleWeights();
  // More than ten octaves of steps leave the MIDI range anyway.
  steps = std::max<int64_t>(-128, std::min<int64_t>(steps, 128));
  const int32_t direction = steps < 0 ? -1 : 1;
  int64_t left = steps < 0 ? -steps : steps;
  int64_t p = leaderPitch;
  int32_t walked = 0;
  while (left > 0) {
    p += direction;
    if (scale && scale[PitchClass(p - rootNote)] > 0) {
      --left;
      walked = 0;
    } else if (++walked >= 12) {
      // Twelve semitones without a hit mean the scale is empty, so the walk would not end.
      return leaderPitch;
    }
  }
  return static_cast<int32_t>(std::max<int64_t>(-100000, std::min<int64_t>(p, 100000)));
}

// Tries in this order: the chance that a follower or chord note sounds at all, the drum key, the
// shift from the leader, and last the rules. It may turn the note into a rest.
void Voice::ChoosePitch(int64_t t, int32_t layerIndex, const VoiceComposedNote* leader,
                        int32_t base, int32_t rootNote, Pick* pick) {
  const bool chord = layerIndex > 0;
  const bool follower = chord || type_ == VOICE_FOLLOWS;
  VoiceLayer& layer = layers_[layerIndex];
  if (follower) {
    const int32_t percent =
        GetInt(chord ? GENWOLD_PARAM_CHORD_DEPTH_PERCENT : GENWOLD_PARAM_FOLLOW_PERCENT);
    // The percentage is drawn even for layers above the chosen depth, so the number of draws does
    // not depend on that depth.
    if (!PercentYes(percent) || (chord && layerIndex > chosenDepth_)) {
      pick->isNote = false;
      return;
    }
  }
  if (drum_) {
    // For a drum voice the patch number is the key to strike.
    pick->pitch = Clamp(patch_, 0, 127);
    pick->source = VOICE_PITCH_DRUM;
    return;
  }
  const int32_t strategy =
      follower ? GetInt(chord ? GENWOLD_PARAM_CHORD_STRATEGY : GENWOLD_PARAM_FOLLOW_STRATEGY) : 0;
  if (strategy == 1 || strategy == 2) {
    const int64_t shift =
        static_cast<int64_t>(
            GetInt(chord ? GENWOLD_PARAM_CHORD_SHIFT : GENWOLD_PARAM_FOLLOW_SHIFT)) +
        ZvRandomRange(&composer_->random, GetInt(chord ? GENWOLD_PARAM_CHORD_SHIFT_RANGE
                                                       : GENWOLD_PARAM_FOLLOW_SHIFT_RANGE));
    // Strategy 1 counts the shift in scale steps, strategy 2 in semitones. Others go on to the
    // rules with the leader's pitch as base.
    const int64_t p = strategy == 1 ? IntervalInScale(base, shift, rootNote) : base + shift;
    pick->pitch = FoldIntoBand(p);
    pick->source = VOICE_PITCH_FOLLOW;
    return;
  }
  int32_t start = base;
  if (!leader) {
    // -256 means that no position is remembered, so the melody starts somewhere in the voice's
    // range. Otherwise it goes on from the last pitch, which a rest keeps as a negative number.
    if (layer.lastPitch == -256) {
      start = Clamp(static_cast<int64_t>(GetInt(GENWOLD_PARAM_PITCH)) +
                        ZvRandomRange(&composer_->random, GetInt(GENWOLD_PARAM_PITCH_RANGE)),
                    -100000, 100000);
    } else {
      start = std::abs(layer.lastPitch);
    }
  }
  pick->pitch = GeneralChoice(t, pick->duration, start, rootNote);
  pick->source = VOICE_PITCH_RULES;
}

// A random walk in milliseconds, returned in ticks and not 60ths: 50 ms at 57600 ticks a minute
// are 48 ticks. A negative offset can place the note early.
int64_t Voice::MicroNoteDelay() {
  ZvRandom* r = &composer_->random;
  const bool up = ZvRandomCoin(r);
  const int64_t step = ZvRandomRange(r, GetInt(GENWOLD_PARAM_MICRO_DELAY_CHANGE));
  const int32_t range = std::max(0, GetInt(GENWOLD_PARAM_MICRO_DELAY_RANGE));
  microDelay_ = Clamp(up ? microDelay_ + step : microDelay_ - step, 0, range);
  const int64_t ms = static_cast<int64_t>(microDelay_) + GetInt(GENWOLD_PARAM_MICRO_DELAY_OFFSET);
  if (ms == 0) return 0;
  return ms * composer_->TicksPerMinute() / 60000;
}

// Needs a list that is not empty. True means the last note of the longest duration has gone, and
// the caller must run RecountLongest; RemoveNotesBefore does that once after many drops.
bool Voice::DropOldest() {
  VoiceComposedNote* oldest = notes_.oldest;
  notes_.oldest = oldest->newer;
  (notes_.oldest ? notes_.oldest->older : notes_.newest) = nullptr;
  --notes_.count;
  const bool lastLongest = oldest->duration == notes_.longest && --notes_.longestCount <= 0;
  composer_->notePool.Give(oldest);
  return lastLongest;
}

// Finds the longest duration and how many notes share it in a single pass. An empty list gives 0
// and 0.
void Voice::RecountLongest() {
  notes_.longest = 0;
  notes_.longestCount = 0;
  for (const VoiceComposedNote* n = notes_.oldest; n; n = n->newer) {
    if (n->duration > notes_.longest) {
      notes_.longest = n->duration;
      notes_.longestCount = 0;
    }
    if (n->duration == notes_.longest) ++notes_.longestCount;
  }
}

// Keeps longest and longestCount in step with the list, on which the early stop in Harmonize
// rests. A full list gives up its oldest note first.
void Voice::AppendNote(const VoiceComposedNote& note) {
  if (notes_.count >= VOICE_MAX_NOTES && DropOldest()) RecountLongest();
  VoiceComposedNote* n = composer_->notePool.Take();
  // Without a free note the record is lost, but ComposeOne has already queued the sound.
  if (!n) return;
  *n = note;
  // Delays can make a note start before an older one. Starts of 100, 130 and 120 get the bounds
  // 100, 130 and 130.
  n->startBound = notes_.newest ? std::max(notes_.newest->startBound, note.start) : note.start;
  n->older = notes_.newest;
  n->newer = nullptr;
  (notes_.newest ? notes_.newest->newer : notes_.oldest) = n;
  notes_.newest = n;
  ++notes_.count;
  if (note.duration > notes_.longest) {
    notes_.longest = note.duration;
    notes_.longestCount = 0;
  }
  if (note.duration == notes_.longest) ++notes_.longestCount;
}

// Ends the chord notes left from the last main note. highestChord_ of -1 means there are none.
void Voice::EndChords(int64_t from) {
  for (int32_t l = 1; l <= highestChord_ && l < VOICE_LAYERS; ++l) {
    VoiceLayer& chord = layers_[l];
    if (chord.lastPitch >= 0) {
      // One tick after the note-on at the earliest, so a chord note has some length, and not
      // before the span being composed.
      QueueNoteOff(std::max(chord.lastEventTick + 1, from), chord.lastPitch);
      chord.lastPitch = RestPitch(chord.lastPitch);
    }
  }
  highestChord_ = -1;
}

// Makes one note or rest of a layer. The previous note has no end queued in advance: it ends when
// this one is composed. Chord layers and followers are composed from inside the call, through
// ComposeNotes.
bool Voice::ComposeOne(int64_t from, int64_t until, int32_t layerIndex,
                       const VoiceComposedNote* leader, VoiceComposedNote* made) {
  VoiceLayer& layer = layers_[layerIndex];
  const bool chord = layerIndex > 0;
  const int64_t timeBase = composer_->TimeBase();
  state_ = VoiceComposeState();
  state_.nextNoteRule = static_cast<const FJRule*>(nextNoteRule);
  state_.harmonyRule = static_cast<const HRule*>(harmonyRule);
  state_.rhythmRule = static_cast<const RRule*>(rhythmRule);
  state_.scaleRule = static_cast<const SRule*>(scaleRule);

  // The leader's pitch is the base of followers, Listening voices and chord
  // notes (a chord note offset from it).
  int32_t base = -1;
  if (leader) {
    base = Clamp(leader->pitch, 0, 127);
    if (chord)
      base = FoldOctaves(static_cast<int64_t>(base) + GetInt(GENWOLD_PARAM_CHORD_PITCH_OFFSET));
  }
  const int32_t rootNote = RootNote();
  // In 60ths. A led note depends on its leader's start alone and ignores the layer's own
  // nextStart.
  const int64_t t = leader ? leader->start + LeaderDelay(layerIndex) : layer.nextStart;
  const int32_t percent = PercentAt(t);

  Pick pick;
  pick.velocity = DrawVelocity(layerIndex, leader, percent);
  pick.isNote = leader ? leader->isNote != 0 : PhraseDecision(layer);

  const int64_t barLength = GetBarLength();
  const int64_t bar = FloorDiv(t, barLength);
  // elapsed counts from the first note in the bar and is the position FindRepeat compares. lastBar
  // is updated at the end of the method.
  if (bar != layer.lastBar) {
    layer.elapsed = 0;
    if (!leader) OnNewBar(bar);
  }

  pick.duration = DrawDuration(layer, barLength, &pick.rhythmIndex);
  state_.rhythmIndex = pick.rhythmIndex;
  // A led note takes its leader's length, but the duration draw above has still been made.
  if (leader) {
    pick.duration = leader->duration;
  } else if (type_ == VOICE_AMBIENT) {
    ZvRandom* r = &composer_->random;
    int64_t d = pick.isNote ? static_cast<int64_t>(GetInt(GENWOLD_PARAM_AMBIENT_DURATION)) +
                                  ZvRandomRange(r, GetInt(GENWOLD_PARAM_AMBIENT_DURATION_RANGE))
                            : static_cast<int64_t>(GetInt(GENWOLD_PARAM_AMBIENT_GAP_MIN)) +
                                  ZvRandomRange(r, GetInt(GENWOLD_PARAM_AMBIENT_GAP_RANGE));
    switch (GetInt(GENWOLD_PARAM_AMBIENT_UNITS)) {
      case 0:
        d = MsTo60ths(d);
        break;
      case 1:
        break;
      default:
        d = MsTo60ths(d * 1000);
        break;
    }
    pick.duration = d;
  } else if (type_ == VOICE_REPEAT_BAR && repeating_) {
    VoiceComposedNote found;
    if (FindRepeat(bar, layer.elapsed, &found)) {
      pick.isNote = found.isNote != 0;
      pick.duration = found.duration;
      pick.pitch = found.pitch;
      pick.source = pick.isNote ? VOICE_PITCH_REPEAT : VOICE_PITCH_NONE;
      pick.decided = true;
    } else {
      // No matching note: the drawn duration and the phrase decision stand and the pitch is chosen
      // as usual.
      repeating_ = false;
    }
  } else if (type_ == VOICE_FIXED_PATTERN && pattern_ && patternPlays_) {
    PlayPattern(layer, barLength, &pick);
  }
  // Durations are whole 60ths of at least one, and no longer than a day of
  // beats, so times stay far inside 64 bits.
  pick.duration = std::max<int64_t>(1, std::min<int64_t>(pick.duration, int64_t{1} << 32));

  if (pick.isNote && !pick.decided) ChoosePitch(t, layerIndex, leader, base, rootNote, &pick);
  if (!pick.isNote) pick.source = VOICE_PITCH_NONE;
  if (pick.node && pick.mutating) {
    // The mutation is written back, so later passes repeat it.
    SubPatternNode* node = pick.node;
    node->isNote = pick.isNote ? 1 : 0;
    node->duration.a = static_cast<int32_t>(std::min<int64_t>(pick.duration, INT32_MAX));
    if (pick.isNote && pick.mode == SUBPATTERN_MODE_SCALE)
      node->pitch.a =
          NPattern_PitchDegree(pick.pitch, GetInt(GENWOLD_PARAM_PITCH), rootNote, ScaleWeights());
    if (pick.isNote && pick.mode == SUBPATTERN_MODE_FIXED)
      node->pitch.a = pick.pitch - pattern_->GetBasePitch();
  }

  int64_t tick = FloorDiv(t * timeBase, 60) + MicroNoteDelay();
  // The drifting delay can put a note before its predecessor. Moving it behind keeps the
  // predecessor's note-off from coming before its note-on.
  if (tick < layer.lastNoteTick) tick = layer.lastNoteTick + 1;

  // Queued before the new note-on, which may have the same tick and pitch.
  if (layer.lastPitch >= 0) QueueNoteOff(tick, layer.lastPitch);
  // Silencing comes this late so that the line keeps its time, its phrase counts and its pattern
  // while nothing is heard.
  if (pick.isNote && (IsMuted() || (GetInt(GENWOLD_PARAM_PHRASE_NOTE_REST) > 0 &&
                                    ZvRandomPercent(&composer_->random) <=
                                        GetInt(GENWOLD_PARAM_PHRASE_NOTE_REST)))) {
    pick.isNote = false;
    pick.source = VOICE_PITCH_NONE;
  }
  state_.pitchSource = pick.source;
  if (pick.isNote) {
    state_.pitchClass = PitchClass(static_cast<int64_t>(pick.pitch) - rootNote);
    QueueNoteOn(tick, pick.pitch, pick.velocity);
  }

  VoiceComposedNote note;
  note.start = t;
  note.bar = bar;
  note.position = layer.elapsed;
  note.duration = pick.duration;
  // A rest carries the last melody pitch, which the composed trigger receives.
  note.pitch = pick.isNote ? pick.pitch : Clamp(std::abs(layer.lastPitch), 0, 127);
  note.velocity = pick.velocity;
  note.layer = layerIndex;
  note.isNote = pick.isNote ? 1 : 0;
  // Drum keys have no harmonic meaning, so Harmonize skips them.
  note.harmony = (pick.isNote && pick.source != VOICE_PITCH_DRUM) ? 1 : 0;
  AppendNote(note);
  composer_->GetOwner()->NoteComposed(this, note, state_);
  layer.elapsed += pick.duration;
  // Runs after the note has been queued and recorded. The channel is passed counting from 1, and
  // is 0 without a channel.
  CallComposedTrigger(pick.isNote, channel_ + 1, note.pitch, pick.velocity, t);

  if (layerIndex == 0) {
    // The old chord must end before the layers are composed again, as composing overwrites their
    // last pitches.
    EndChords(from);
    const int64_t layers =
        std::min<int64_t>(VOICE_LAYERS, static_cast<int64_t>(GetInt(GENWOLD_PARAM_CHORD_DEPTH)) +
                                            GetInt(GENWOLD_PARAM_CHORD_DEPTH_RANGE));
    if (layers > 1) {
      // The depth counts the main note, so the highest sounding layer is one less: a depth of 3
      // sounds layers 1 and 2. All layers up to the possible maximum are composed, and ChoosePitch
      // makes those above the drawn depth rest.
      chosenDepth_ =
          Clamp(static_cast<int64_t>(GetInt(GENWOLD_PARAM_CHORD_DEPTH)) +
                    ZvRandomRange(&composer_->random, GetInt(GENWOLD_PARAM_CHORD_DEPTH_RANGE)) - 1,
                -1, VOICE_LAYERS);
      VoiceComposedNote previous = note;
      // Each chord note leads the next one. A layer that rests passes its rest on, so the layers
      // above it rest too.
      for (int32_t l = 1; l < layers; ++l) {
        VoiceComposedNote chordNote;
        if (ComposeNotes(from, until, l, &previous, &chordNote)) previous = chordNote;
      }
      highestChord_ = static_cast<int32_t>(layers - 1);
    }
    // The recursion ends because LinkFollow refuses circles.
    for (Voice* follower : followers_)
      if (follower->type_ == VOICE_FOLLOWS) follower->ComposeNotes(from, until, 0, &note, nullptr);
  }

  layer.position = FloorMod(layer.position + pick.duration, barLength);
  layer.nextStart = t + pick.duration;
  // Set after the chords and followers; a rest keeps the melody position as a negative value.
  layer.lastPitch = pick.isNote ? pick.pitch : RestPitch(layer.lastPitch);
  layer.lastEventTick = tick;
  layer.lastNoteTick = tick;
  previousState_ = state_;

  // Counterpart of the release in Compose: a note that reaches the next bar line presses the
  // damper again there. At t = 180 with length 120 and bars of 240, endBar is 1 and the tick is
  // 1920 at 480 ticks a beat.
  if (pick.isNote && GetInt(GENWOLD_PARAM_DAMPER_RELEASE) && GetInt(GENWOLD_PARAM_DAMPER) >= 64) {
    const int64_t endBar = FloorDiv(t + pick.duration, barLength);
    if (endBar > bar)
      QueueController(FloorDiv(endBar * barLength * timeBase, 60), 64,
                      GetInt(GENWOLD_PARAM_DAMPER));
  }
  layer.lastBar = bar;
  layer.lastVelocity = pick.velocity;
  if (made) *made = note;
  return true;
}

// ---------------------------------------------------------------------------
// Listening

bool Voice::QueueMidiIn(bool on, int32_t note, int32_t velocity) {
  // A full queue refuses the note and says so; ComposeListening empties it.
  if (midiInCount_ >= VOICE_MIDI_IN_QUEUE) return false;
  VoiceMidiInNote& entry = midiIn_[midiInCount_++];
  entry.on = on ? 1 : 0;
  entry.note = Clamp(note, 0, 127);
  entry.velocity = Clamp(velocity, 0, 127);
  return true;
}

void Voice::ComposeListening(int64_t from, int64_t until) {
  // A composed trigger may queue further notes while these are answered:
  // they wait for the next step.
  VoiceMidiInNote waiting[VOICE_MIDI_IN_QUEUE];
  const int32_t count = midiInCount_;
  std::copy(midiIn_, midiIn_ + count, waiting);
  midiInCount_ = 0;
  for (int32_t i = 0; i < count; ++i) {
    const VoiceMidiInNote entry = waiting[i];
    // One held key is followed at a time. With 60 down, 64 down, 60 up, the voice answers 60,
    // passes 64 through unchanged and ends its answer when 60 is released.
    if ((entry.on && followedNote_ < 0) || (!entry.on && entry.note == followedNote_)) {
      followedNote_ = entry.on ? entry.note : -1;
      VoiceComposedNote lead;
      lead.start = FloorDiv(from * 60, composer_->TimeBase());
      lead.pitch = entry.note;
      lead.velocity = entry.velocity;
      // A released key leads as a rest, which makes ComposeOne end the sounding note.
      lead.isNote = entry.on;
      // A held note's end is not known yet: it counts as a beat long.
      lead.duration = 60;
      ComposeNotes(from, until, 0, &lead, nullptr);
    } else if (channel_ >= 0) {
      if (entry.on) {
        composer_->QueueEvent(from, static_cast<uint8_t>(0x90 | channel_), Data(entry.note),
                              Data(entry.velocity), 3, this);
      } else {
        composer_->QueueEvent(from, static_cast<uint8_t>(0x80 | channel_), Data(entry.note), 127, 3,
                              this);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// State, notes and links

void Voice::ResetComposeState(bool queueNoteOffs, int64_t earliest) {
  // After everything up to latestTick_, so that the note-offs follow their note-ons. Without
  // queueing, the layers still forget that a note sounds but keep the melody position.
  const int64_t at = std::max(latestTick_ + 1, earliest);
  for (VoiceLayer& layer : layers_) {
    if (layer.lastPitch < 0) continue;
    if (queueNoteOffs && channel_ >= 0)
      composer_->QueueEvent(at, static_cast<uint8_t>(0x80 | channel_), Data(layer.lastPitch), 127,
                            3, this);
    layer.lastPitch = RestPitch(layer.lastPitch);
  }
  highestChord_ = -1;
  repeating_ = false;
}

// Keeps the current bar and keepBars before it: at bar 10 with 4 to keep, bars below 6 go.
// INT64_MIN means that nothing has been composed yet, and the cap on keepBars keeps the
// subtraction in range.
void Voice::RemoveNotesBefore(int64_t keepBars) {
  const int64_t last = layers_[0].lastBar;
  if (last == INT64_MIN) return;
  const int64_t threshold = last - std::min<int64_t>(keepBars, int64_t{1} << 40);
  // Once the longest note has gone, the harmony scan may stop sooner again.
  bool recount = false;
  while (notes_.oldest && notes_.oldest->bar < threshold) recount |= DropOldest();
  if (recount) RecountLongest();
}

// Does not go through DropOldest, since the longest note and its count are reset together with the
// list.
void Voice::ClearNotes() {
  while (notes_.oldest) {
    VoiceComposedNote* oldest = notes_.oldest;
    notes_.oldest = oldest->newer;
    composer_->notePool.Give(oldest);
  }
  notes_ = VoiceNoteList();
}

// leader_ here and followers_ there must agree, so the old link is removed on both sides first. A
// name that cannot be linked leaves the voice without a leader.
void Voice::LinkFollow() {
  if (leader_) {
    auto& list = leader_->followers_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    leader_ = nullptr;
  }
  if (IsQuestionMark(followName.c_str())) return;
  Voice* candidate = composer_->FindVoice(followName.c_str());
  if (!candidate || candidate == this) return;
  // A leader whose own leaders lead back here would make a circle.
  int32_t hops = 0;
  // Follows the leaders upwards. A circle would make ComposeOne call itself without end; the hop
  // limit also stops on a circle that does not contain this voice.
  for (Voice* v = candidate; v; v = v->leader_)
    if (v == this || ++hops > GENWOLD_MAX_INSTANCES) return;
  leader_ = candidate;
  candidate->followers_.push_back(this);
}

// Unlike a leader, the source keeps no list of the voices that repeat it, so ForgetVoice has to
// clear this pointer when the source goes.
void Voice::LinkRepeat() {
  repeatSource_ = nullptr;
  if (IsQuestionMark(repeatName.c_str())) return;
  Voice* candidate = composer_->FindVoice(repeatName.c_str());
  if (!candidate || candidate == this) return;
  int32_t hops = 0;
  for (Voice* v = candidate; v; v = v->repeatSource_)
    if (v == this || ++hops > GENWOLD_MAX_INSTANCES) return;
  repeatSource_ = candidate;
}

// Drops what this voice holds of another one that is going away; a pointer left behind would be
// used by the next note.
void Voice::ForgetVoice(Voice* gone) {
  if (leader_ == gone) leader_ = nullptr;
  if (repeatSource_ == gone) repeatSource_ = nullptr;
  followers_.erase(std::remove(followers_.begin(), followers_.end(), gone), followers_.end());
}

// Removes this voice from its leader and its followers. Voices that repeat it are not reached from
// here and need ForgetVoice.
void Voice::Unlink() {
  if (leader_) {
    auto& list = leader_->followers_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  leader_ = nullptr;
  repeatSource_ = nullptr;
  for (Voice* follower : followers_) follower->leader_ = nullptr;
  followers_.clear();
}

// ---------------------------------------------------------------------------
// What the apply handlers do

void Voice::Allocate(int32_t channel) {
  channel_ = composer_->channels.Allocate(this, channel, patch_);
}

void Voice::SendPatchMessages() {
  if (channel_ < 0 || channel_ == 9 || drum_ || patch_ < 0 || !GetInt(GENWOLD_PARAM_USE_PATCH))
    return;
  // Bank select has to come before the program change, which is what puts the bank into effect.
  if (bankMsb_ >= 0) QueueAtOnce(0xB0, 0, bankMsb_, 3);
  if (bankLsb_ >= 0) QueueAtOnce(0xB0, 32, bankLsb_, 3);
  QueueAtOnce(0xC0, patch_, 0, 2);
}

// Order matters: the notes are ended while channel_ is still the old one, then the channel is
// given back, then a new one is taken and given all settings of the voice.
void Voice::ApplyMidiChannel(int32_t value) {
  ResetComposeState(true, 0);
  // Anything outside 1..16 asks for a channel of the pool.
  requestedChannel_ = (value >= 1 && value <= 16) ? value - 1 : -1;
  if (channel_ >= 0) {
    composer_->ReleaseChannel(this, channel_);
    channel_ = -1;
  }
  // Without a requested channel a drum voice goes to index 9, the drum channel, and others pass -1
  // to ask for any.
  Allocate(requestedChannel_ >= 0 ? requestedChannel_ : (drum_ ? 9 : -1));
  SendPatchMessages();
  SendPortamento();
  SendController(GENWOLD_PARAM_HARMONIC_CONTENT);
  SendController(GENWOLD_PARAM_REVERB);
  SendController(GENWOLD_PARAM_CHORUS);
  SendDamper();
  // The new channel also needs the voice's bend range and bend.
  SendBendSensitivity();
  // Treats the new channel as centred, so SendBendOffset sends nothing for an offset of 0.
  lastBendSent_ = 0;
  SendBendOffset();
}

// Reads a number with optional bank parts, or D and a drum key. "25.1.2" gives patch 24, since
// patches count from 1, with bank bytes 1 and 2; "D38" gives key 38. Null and empty text give
// patch 0.
void Voice::ApplyPatch(const char* text) {
  const char* p = text ? text : "";
  while (*p == ' ' || *p == '\t') ++p;
  const bool drum = *p == 'D' || *p == 'd';
  if (drum) ++p;
  auto number = [&p]() {
    int64_t v = 0;
    // The cap keeps a long row of digits from overflowing.
    for (; *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), 1000000);
    return v;
  };
  const int64_t n = number();
  int32_t msb = -1, lsb = -1;
  if (*p == '.') {
    ++p;
    msb = Clamp(number(), 0, 127);
    if (*p == '.') {
      ++p;
      lsb = Clamp(number(), 0, 127);
    }
  }
  patch_ = Clamp(drum ? n : n - 1, 0, 127);
  drum_ = drum;
  bankMsb_ = msb;
  bankLsb_ = lsb;
  // A voice without a channel yet takes one when its "MIDI Channel" is
  // applied, which then knows the patch.
  if (drum_ && channel_ >= 0) {
    // Released before Allocate, which overwrites channel_.
    composer_->ReleaseChannel(this, channel_);
    channel_ = -1;
    Allocate(requestedChannel_ >= 0 ? requestedChannel_ : 9);
  } else if (!drum_ && requestedChannel_ < 0 && channel_ == 9) {
    // A voice that left the drum channel for a drum key comes back.
    composer_->ReleaseChannel(this, channel_);
    channel_ = -1;
    Allocate(-1);
  }
  SendPatchMessages();
}

void Voice::ApplyVoiceType(int32_t type) {
  if (type == type_) return;
  ResetComposeState(true, 0);
  type_ = type;
  repeating_ = false;
  // A line that waited (a follower without notes, say) goes on from now: the
  // notes of the time in between would all sound at once.
  const int64_t now60 = FloorDiv(composer_->GetComposeTime() * 60, composer_->TimeBase());
  for (VoiceLayer& layer : layers_) {
    if (layer.nextStart >= now60) continue;
    layer.nextStart = now60;
    // Places the line inside the bar in progress: 500 60ths after the start with bars of 240 is
    // position 20, so the next durations still fit to the bar line.
    layer.position = FloorMod(now60 - composer_->GetStart60(), GetBarLength());
  }
}

// Ends what sounds, then cancels what is waiting. Unmuting needs no work because ComposeOne goes
// on making the line silently.
void Voice::ApplyMute(bool mute) {
  SetInt(GENWOLD_PARAM_MUTE, mute ? 1 : 0);
  if (!mute) return;
  ResetComposeState(true, 0);
  composer_->CancelVoice(this);
}

// Only stores the pattern; OnNewBar puts it to use. A pattern that was still waiting is replaced
// without having played.
void Voice::ApplyPatterns(const char* text) {
  ZvPtrResult<NPattern> parsed = NPattern::Create(text, text ? std::strlen(text) : 0);
  if (pendingPattern_) pendingPattern_->Destroy(1);
  // A text that is not a pattern leaves the voice without one from the next
  // bar on.
  pendingPattern_ = parsed.ptr;
  pendingSet_ = true;
}

// Copies the envelope, so the caller's array is not needed later. Null clears it to zeros, and
// other ids are ignored.
void Voice::ApplyEnvelope(int32_t id, const int32_t* envelope) {
  int32_t* target = nullptr;
  switch (id) {
    case GENWOLD_PARAM_VELOCITY:
      target = envVelocity_;
      break;
    case GENWOLD_PARAM_VELOCITY_RANGE:
      target = envVelocityRange_;
      break;
    case GENWOLD_PARAM_VELOCITY_CHANGE:
      target = envVelocityChange_;
      break;
    case GENWOLD_PARAM_VELOCITY_CHANGE_RANGE:
      target = envVelocityChangeRange_;
      break;
    case GENWOLD_PARAM_VOLUME:
      target = envVolume_;
      break;
    case GENWOLD_PARAM_PAN:
      target = envPan_;
      break;
    default:
      return;
  }
  if (envelope) {
    std::memcpy(target, envelope, sizeof(int32_t) * GENWOLD_ENVELOPE_ENTRIES);
  } else {
    std::memset(target, 0, sizeof(int32_t) * GENWOLD_ENVELOPE_ENTRIES);
  }
}

// Besides storing the envelope, takes ownership of a channel that has no owner, which lets Compose
// send volume and pan for it.
void Voice::ApplyVolumePan(int32_t id, const int32_t* envelope) {
  ApplyEnvelope(id, envelope);
  if (channel_ >= 0 && !composer_->channels.owner[channel_])
    composer_->channels.owner[channel_] = this;
}

void Voice::SendController(int32_t id) {
  const int32_t value = GetInt(id);
  // A negative value means not set, and the channel keeps what it has.
  if (value < 0) return;
  const int32_t controller =
      id == GENWOLD_PARAM_CHORUS ? 93 : (id == GENWOLD_PARAM_REVERB ? 91 : 71);
  QueueAtOnce(0xB0, controller, value, 3);
}

// Unlike SendController, sends for a negative value too, as 0, so a pedal that was held is lifted.
void Voice::SendDamper() { QueueAtOnce(0xB0, 64, std::max(0, GetInt(GENWOLD_PARAM_DAMPER)), 3); }

// Controller 65 switches portamento on or off, and 84 names the key to glide from. A negative
// value switches it off.
void Voice::SendPortamento() {
  const int32_t value = GetInt(GENWOLD_PARAM_PORTAMENTO);
  if (value >= 0) {
    QueueAtOnce(0xB0, 65, 127, 3);
    QueueAtOnce(0xB0, 84, value, 3);
  } else {
    QueueAtOnce(0xB0, 65, 0, 3);
  }
}

void Voice::SendBendSensitivity() {
  // Controllers 101 and 100 select registered parameter 0, the bend range, before 6 sets its
  // semitones and 38 its cents. In another order the values would go to whatever parameter was
  // selected before.
  QueueAtOnce(0xB0, 101, 0, 3);
  QueueAtOnce(0xB0, 100, 0, 3);
  QueueAtOnce(0xB0, 6, GetInt(GENWOLD_PARAM_BEND_SENSITIVITY), 3);
  QueueAtOnce(0xB0, 38, 0, 3);
}

// Shares lastBendSent_ with MicroPitch, so neither repeats a bend the other has just sent.
void Voice::SendBendOffset() {
  const int32_t bend = Clamp(GetInt(GENWOLD_PARAM_BEND_OFFSET), -8192, 8191);
  if (bend == lastBendSent_ || channel_ < 0) return;
  lastBendSent_ = bend;
  QueueAtOnce(0xE0, (bend + 8192) & 127, ((bend + 8192) >> 7) & 127, 3);
}
