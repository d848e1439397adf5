/*
 * Two control-rate sources and a gain stage, all in 8.24 fixed point. The envelope stores its
 * parameters as they arrive and turns them into a table of segment times in samples on Init,
 * SetFormat and note on; after that, Process reads the level at the two ends of each block and
 * moves its clock on by one block. Note off measures the level reached and lays out the release
 * from there, so it depends on the table and clock being current. Straight envelopes also carry
 * the last block's end over to the next one, and whatever changes the course of the note has to
 * invalidate that carried value. The random source steps a generator once per block, and the
 * amplifier applies gain and pan with modulation that lasts for one processed block.
 */
#include "fx/control_units.h"

#include <algorithm>
#include <cmath>

#include "audio/zv_fixed.h"
#include "foundation/zv_time.h"

namespace {

// Percent values are stored so that 100 % is just below 1.0 (0xFFFFF0).
constexpr int64_t kPercentScale = 167772;

// a x b >> 24, saturated instead of wrapped: levels and factors come from
// parameter text and may be far out of range.
int32_t MulSat824(int32_t a, int32_t b) {
  // The product of two 32-bit values fits in 64 bits, so nothing is lost before the shift and the
  // clamp.
  return ZvSaturate32((static_cast<int64_t>(a) * b) >> 24);
}

const QelFxModEntry kEnvelopeMods[] = {
    {QEL_FX_ENV_DELAY, QEL_FX_ENV_DELAY + 1, "Delay", 0, {0, 1000, 10}},
    {QEL_FX_ENV_ATTACK, QEL_FX_ENV_ATTACK + 1, "Attack", 0, {0, 1000, 10}},
    {QEL_FX_ENV_HOLD, QEL_FX_ENV_HOLD + 1, "Hold", 0, {0, 1000, 10}},
    {QEL_FX_ENV_DECAY, QEL_FX_ENV_DECAY + 1, "Decay", 0, {0, 1000, 10}},
    {QEL_FX_ENV_RELEASE, QEL_FX_ENV_RELEASE + 1, "Release", 0, {0, 1000, 10}},
    {QEL_FX_ENV_SUSTAIN_PERCENT, QEL_FX_ENV_SUSTAIN_PERCENT + 1, "Sustain Percent", 0,
     {0, 1000, 10}},
};
// The count is written by hand and must match the rows of kEnvelopeMods; the same holds for the
// amplifier's table below.
const QelFxModTable kEnvelopeModTable = {6, sizeof(QelFxModEntry), kEnvelopeMods};

const QelFxModEntry kAmplifierMods[] = {
    {QEL_FX_AMP_SCALE, QEL_FX_AMP_SCALE_MOD, "Scale", 1, {0, 10 * ZV_FIXED_ONE, ZV_FIXED_ONE}},
    {QEL_FX_AMP_PAN, QEL_FX_AMP_PAN_MOD, "Pan", 1, {-ZV_FIXED_ONE, 2 * ZV_FIXED_ONE, 0}},
};
const QelFxModTable kAmplifierModTable = {2, sizeof(QelFxModEntry), kAmplifierMods};

// Parameters travel as intptr_t, so text is handed out as a pointer. The callers here pass string
// literals, which live as long as the program.
intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

// The halving curve: 1.0 before 0, then halving every step samples with
// straight lines between the powers of two; 0 after eight halvings.
int32_t HalvingCurve(int64_t step, int64_t t) {
  if (t < 0) return ZV_FIXED_ONE;
  if (step < 1) return 0;
  // k counts whole halvings and r is the way into the current one. With step 100 and t 250, k is 2
  // and r is 50: top is 0.25 and half of its fall to 0.125 is done, giving 0.1875.
  int64_t k = t / step, r = t % step;
  if (k > 8) return 0;
  int64_t top = int64_t{ZV_FIXED_ONE} >> k;
  return static_cast<int32_t>(top - (top / 2) * r / step);
}

// Samples of a time in milliseconds at a rate; 0 for a negative time. Capped
// at 2^31 so that products with a factor stay inside 64 bits.
int64_t MsToSamples(int32_t rate, int32_t ms) {
  if (ms <= 0 || rate <= 0) return 0;
  // Widened before the multiplication; 10 ms at 48000 Hz gives 480 samples, and fractions of a
  // sample are dropped.
  int64_t n = static_cast<int64_t>(rate) * ms / 1000;
  return n > INT32_MAX ? INT32_MAX : n;
}

// A segment length: samples x factor, kept within 0 .. 2^31 - 1 so that a
// level (up to 2^31) times a length stays inside 64 bits.
int64_t Scaled(int64_t samples, int32_t factor) {
  // A negative factor gives a negative product, which the clamp turns into an empty segment.
  int64_t v = (samples * factor) >> 24;
  return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : v;
}

int64_t TruncToInt64(float v) {
  if (!(v > 0.0f)) return 0;  // negatives and NaN
  // Converting a float beyond the integer's range is undefined, so large values are caught just
  // below 2^63.
  if (v >= 9.0e18f) return INT64_MAX;
  return static_cast<int64_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// QelFxPCEnvelope

int QelFxPCEnvelope::Init(const QelFxCreateRecord* record) {
  own_ = ZvAudioFormat{};
  delayMs_ = 0;
  attackMs_ = 10;
  holdMs_ = 10;
  decayMs_ = 50;
  postAttackMs_ = 0;
  postHoldMs_ = 0;
  releaseMs_ = 400;
  attackPercent_ = static_cast<int32_t>(100 * kPercentScale);
  sustainPercent_ = static_cast<int32_t>(50 * kPercentScale);
  postAttackPercent_ = 0;
  nextRangeCb_ = 0;
  nextStraight_ = false;
  for (int32_t& f : factor_) f = ZV_FIXED_ONE;
  time_ = 0;
  released_ = 0;
  ClearRun();
  // Recompute reads the factors and copies the pending range and straight settings into use, so it
  // runs after they have been reset.
  Recompute();
  return QelFxP::Init(record);
}

// Forgets the note's release and its cached block end. It leaves time_ and released_ alone, so
// callers reset those themselves. runEnd_ can stay as it is: Process tests lastEndTime_ first, and
// -1 never equals a running clock.
void QelFxPCEnvelope::ClearRun() {
  lastEndTime_ = -1;
  releaseStart_ = 0;
  releaseFraction_ = 0.0;
  levelAtRelease_ = 0;
  fallLevel_ = 0;
  releaseStep_ = 0;
  releaseDuration_ = 0;
  postAttackEnd_ = 0;
  postHoldEnd_ = 0;
  releaseEnd_ = 0;
  done_ = 0;
}

// Builds the segment table from the stored parameters. SetParam only stores, so a change made
// during a note takes effect at the next note on or format change. The order matters: Straight()
// needs the range and straight flag already copied, and SustainFraction() needs sustainLevel_.
void QelFxPCEnvelope::Recompute() {
  int32_t rate = own_.sampleRate;
  delayLen_ = Scaled(MsToSamples(rate, delayMs_), Factor(1041));
  attackLen_ = Scaled(MsToSamples(rate, attackMs_), Factor(1043));
  holdLen_ = Scaled(MsToSamples(rate, holdMs_), Factor(1045));
  decayLen_ = Scaled(MsToSamples(rate, decayMs_), Factor(1047));
  postAttackLen_ = Scaled(MsToSamples(rate, postAttackMs_), Factor(1049));
  postHoldLen_ = Scaled(MsToSamples(rate, postHoldMs_), Factor(1051));
  releaseLen_ = Scaled(MsToSamples(rate, releaseMs_), Factor(1053));
  attackLevel_ = MulSat824(attackPercent_, Factor(1055));
  sustainLevel_ = MulSat824(sustainPercent_, Factor(1057));
  postAttackLevel_ = MulSat824(postAttackPercent_, Factor(1059));
  // Eight halvings span the decay time, so the curve is down to 1/256 when the full decay length
  // has passed.
  decayStep_ = decayLen_ / 8;
  rangeCb_ = nextRangeCb_;
  floor_ = nextFloor_;
  straight_ = nextStraight_;
  // The cached block end was computed from the old table.
  lastEndTime_ = -1;

  if (Straight()) {
    // The straight decay reaches the sustain fraction of the swing after
    // that part of the decay time.
    decayTime_ = static_cast<int64_t>((1.0 - SustainFraction()) * static_cast<double>(decayLen_));
  } else {
    // The halving curve reaches the sustain level at a point that depends on its shape, so the
    // time is found by inverting the curve.
    DecayTimeOfHalvingCurve();
  }
  // Each start is the sum of the segments before it, counted in samples since note on.
  attackStart_ = delayLen_;
  holdStart_ = delayLen_ + attackLen_;
  decayStart_ = holdStart_ + holdLen_;
  sustainStart_ = decayStart_ + decayTime_;

  // Under the floor a note is inaudible, and a falling envelope never comes
  // back: its voice ends there instead of playing silence to the end.
  floorFraction_ = 0.0;
  // The largest time stands for a held note that does not end by itself.
  heldEnd_ = INT64_MAX;
  if (rangeCb_ > 0 && floor_ > 0) {
    floorFraction_ = RangeFraction(floor_);
    if (SustainFraction() <= floorFraction_) {
      // Rounded up so that the note does not end before the level has reached the floor. With the
      // floor at fraction 0.375 and a decay length of 2400, the end lies 1500 samples into the
      // decay. At least one sample is kept, so the end falls after decayStart_.
      const double fall = std::ceil((1.0 - floorFraction_) * static_cast<double>(decayLen_));
      heldEnd_ = decayStart_ + std::max<int64_t>(1, static_cast<int64_t>(fall));
    }
  }
}

// Inverts HalvingCurve: finds t with HalvingCurve(decayStep_, t) equal to the sustain level, so
// that the decay meets the sustain without a jump.
void QelFxPCEnvelope::DecayTimeOfHalvingCurve() {
  // The time at which the halving curve reaches the sustain level.
  float s = static_cast<float>(sustainLevel_) / 16777216.0f;
  float step = static_cast<float>(decayStep_);
  if (s <= 0.0f) {
    decayTime_ = decayLen_;
  } else if (s >= 0.5f) {
    // The first segment falls from 1.0 to 0.5 in one step, so 0.75 is reached after half a step. A
    // sustain above 1.0 gives a negative value, which TruncToInt64 turns into no decay time.
    decayTime_ = TruncToInt64((2.0f - 2.0f * s) * step);
  } else {
    // The smallest k >= 1 with s >= 2^-(k+1); powers of two scale exactly.
    int k = 1;
    float up = 4.0f;  // 2^(k+1)
    // For s = 0.1875 the loop stops at k = 2 with up = 8. The result is 2 - 1.5 + 2 = 2.5 steps,
    // the point where HalvingCurve gives 0.1875.
    while (s * up < 1.0f && k < 64) {
      ++k;
      up *= 2.0f;
    }
    decayTime_ = TruncToInt64((2.0f - s * up + static_cast<float>(k)) * step);
  }
}

// Maps a fraction of the swing to a level. With a range of 960 centibels, fraction 0.5 is 48 dB
// down, about 0.004; without a range the fraction is the level itself. The negated comparison also
// sends NaN to silence.
int32_t QelFxPCEnvelope::RangeLevel(double fraction) const {
  // The range's floor is true silence, not its last step.
  if (!(fraction > 0.0)) return 0;
  if (fraction >= 1.0) return ZV_FIXED_ONE;
  if (rangeCb_ <= 0) return static_cast<int32_t>(fraction * ZV_FIXED_ONE + 0.5);
  // A centibel is log2(10) / 200 of an octave of level; the fixed-point
  // power of two is exact to far below a hundredth of a decibel.
  const double octaves = -rangeCb_ * (1.0 - fraction) * (3.321928094887362 / 200.0);
  return ZvFixed_Exp2(static_cast<int32_t>(octaves * ZV_FIXED_ONE));
}

double QelFxPCEnvelope::SustainFraction() const {
  // 100 % is stored just below 1.0.
  const double f = static_cast<double>(sustainLevel_) / static_cast<double>(100 * kPercentScale);
  return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
}

// The inverse of RangeLevel, used to place a measured level or the floor on the straight line.
// Level 0.1 is 200 centibels down, so in a range of 400 it lies at fraction 0.5. Levels below the
// range count as 0.
double QelFxPCEnvelope::RangeFraction(int32_t level) const {
  if (level <= 0) return 0.0;
  if (rangeCb_ <= 0) {
    const double f = static_cast<double>(level) / ZV_FIXED_ONE;
    return f > 1.0 ? 1.0 : f;
  }
  const double f = 1.0 + 200.0 * std::log10(static_cast<double>(level) / ZV_FIXED_ONE) / rangeCb_;
  return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
}

// Tests the segments from the latest to the earliest, so the first match wins and empty segments
// drop out. Held comparisons are strict: a boundary sample still belongs to the segment before it.
// Returns 1 only for a released note at or past releaseEnd_; there the level is 0.
inline int QelFxPCEnvelope::CurveValueAt(int64_t t, int32_t* value) const {
  int32_t v = 0;
  int ended = 0;
  if (!released_) {
    if (t > sustainStart_)
      v = sustainLevel_;
    else if (t > decayStart_)
      v = HalvingCurve(decayStep_, t - decayStart_);
    else if (t > holdStart_)
      v = attackLevel_;
    else if (t > attackStart_ && attackLen_ > 0)
      v = ZvSaturate32((t - attackStart_) * (attackLevel_ / attackLen_));
  } else {
    if (t >= releaseEnd_) {
      ended = 1;
    } else if (t >= postHoldEnd_) {
      // A release shorter than eight samples has a step of 0, for which HalvingCurve gives 0 at
      // once.
      v = MulSat824(fallLevel_, HalvingCurve(releaseStep_, t - postHoldEnd_));
    } else if (t >= postAttackEnd_) {
      v = postAttackLevel_;
    } else if (t >= releaseStart_ && postAttackLen_ > 0) {
      // The slope is signed, since the post-attack level may lie above or below the level at note
      // off.
      int64_t slope = (static_cast<int64_t>(postAttackLevel_) - levelAtRelease_) / postAttackLen_;
      v = ZvSaturate32(levelAtRelease_ + slope * (t - releaseStart_));
    }
  }
  if (value) *value = v;
  return ended;
}

int QelFxPCEnvelope::ValueAt(int64_t t, int32_t* value) {
  if (Straight()) return StraightValueAt(t, value);
  return CurveValueAt(t, value);
}

// Handles the parts that differ from the halving kind: the early end of a held note, the decay and
// sustain, and the release fall. Delay, attack, hold, the post stages and the end of the release
// go to CurveValueAt.
int QelFxPCEnvelope::StraightValueAt(int64_t t, int32_t* value) const {
  if (!released_ && t >= heldEnd_) {
    if (value) *value = 0;
    return 1;
  }
  if (!(released_ ? t >= postHoldEnd_ && t < releaseEnd_ : t > decayStart_))
    return CurveValueAt(t, value);
  if (value) *value = StraightLevel(t);
  return 0;
}

// Expects a time in the decay, the sustain or the release fall. An empty decay has sustainStart_
// equal to decayStart_, so the sustain test returns before the division by decayLen_.
int32_t QelFxPCEnvelope::StraightLevel(int64_t t) const {
  if (released_)
    return RangeLevel(releaseFraction_ -
                      static_cast<double>(t - postHoldEnd_) / static_cast<double>(releaseLen_));
  if (t > sustainStart_) return RangeLevel(SustainFraction());
  return RangeLevel(1.0 - static_cast<double>(t - decayStart_) / static_cast<double>(decayLen_));
}

void QelFxPCEnvelope::NoteOff() {
  releaseStart_ = time_;
  // Before the first block the level at time 0 would be that of the envelope's very start, so the
  // level at the first block's end is used instead.
  const int64_t at = time_ == 0 ? own_.framesPerBlock : time_;
  // Must be read while released_ still has its old value, since ValueAt picks the held or the
  // released segments by it.
  ValueAt(at, &levelAtRelease_);
  postAttackEnd_ = releaseStart_ + postAttackLen_;
  postHoldEnd_ = postAttackEnd_ + postHoldLen_;
  const bool postStages = postAttackLen_ || postHoldLen_;
  // With a post-attack ramp or hold, the fall begins at the level those stages lead to, not at the
  // level of note off.
  fallLevel_ = postStages ? postAttackLevel_ : levelAtRelease_;
  // The halving release shortens with the level: from 0.5 with a release length of 19200 it lasts
  // 9600 samples.
  int64_t duration = (static_cast<int64_t>(fallLevel_) * releaseLen_) >> 24;
  if (Straight()) {
    // A straight release falls at the same rate from any level. Past the
    // attack the fraction is known exactly; from a level it is measured.
    if (!postStages && at > sustainStart_)
      releaseFraction_ = SustainFraction();
    else if (!postStages && at > decayStart_)
      releaseFraction_ = 1.0 - static_cast<double>(at - decayStart_) / static_cast<double>(decayLen_);
    else
      releaseFraction_ = RangeFraction(fallLevel_);
    // It ends where it passes the floor (the bottom of the range without one).
    duration = static_cast<int64_t>((releaseFraction_ - floorFraction_) *
                                    static_cast<double>(releaseLen_));
  }
  // A start under the floor gives a negative length, which becomes an immediate end. Starting at
  // fraction 0.5 with a floor at 0.375 and a length of 19200 leaves 2400 samples.
  releaseDuration_ = duration < 0 ? 0 : duration;
  releaseStep_ = releaseDuration_ / 8;
  releaseEnd_ = postHoldEnd_ + releaseDuration_;
  released_ = 1;
  // The cached end belongs to the held course, so the next block has to compute its start anew.
  lastEndTime_ = -1;
}

// Moves the end to one block ahead of the clock: at time 1024 with blocks of 256, the next Process
// reaches 1280 and reports the end. Dropping the cached end keeps Process from continuing a run
// set up before.
void QelFxPCEnvelope::ReleaseNote() {
  released_ = 1;
  releaseEnd_ = time_ + own_.framesPerBlock;
  lastEndTime_ = -1;
}

ZvResult QelFxPCEnvelope::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  own_ = *format;
  // Segment lengths are in samples, so a new rate needs a new table. The clock is kept, and so are
  // the end times of a release already laid out.
  Recompute();
  return ZV_OK;
}

// Returns the block's start level through value and keeps the end level, the step and the done
// flag for GetParam. The flag refers to the block's end, so the block in which the envelope ends
// is still produced with its own start level.
ZvResult QelFxPCEnvelope::Process(int32_t* value, void*) {
  int32_t frames = own_.framesPerBlock > 0 ? own_.framesPerBlock : 0;
  int32_t start = 0, end = 0;
  int ended;
  if (Straight()) {
    // Within a run (see StraightBlock) the block costs a multiply-add.
    if (lastEndTime_ == time_ && time_ + frames <= runEnd_ && frames == runFrames_) {
      start = lastEnd_;
      // The level is carried as a double, so the truncation to 8.24 below does not build up from
      // block to block.
      runLevel_ = runLevel_ * runRatio_ + runStep_;
      end = static_cast<int32_t>(runLevel_);
      lastEndTime_ = time_ + frames;
      lastEnd_ = end;
      ended = 0;
    } else {
      ended = StraightBlock(frames, &start, &end);
    }
  } else {
    CurveValueAt(time_, &start);
    ended = CurveValueAt(time_ + frames, &end);
  }
  done_ = ended;
  blockStart_ = start;
  // The final block ramps down to silence, whatever the curve had left.
  blockEnd_ = ended ? 0 : end;
  // Truncated toward zero: a fall from 1.0 to 0.5 over 256 frames gives -32768 per frame.
  increment_ = frames > 0
                   ? static_cast<int32_t>((static_cast<int64_t>(blockEnd_) - start) / frames)
                   : 0;
  if (value) *value = start;
  // Moves on even when value is null, since the clock must follow the blocks.
  time_ += frames;
  return ZV_OK;
}

// Expects Process to have run for the block, because it looks back from time_, and room for three
// entries in both arrays. With no delay, an attack of 48 samples, a hold of 480 and a first block
// of 256, it reports one corner: offset 48 at the attack level.
int QelFxPCEnvelope::BlockCorners(int32_t* offsets, int32_t* levels) const {
  const int64_t frames = own_.framesPerBlock > 0 ? own_.framesPerBlock : 0;
  if (released_ || rangeCb_ <= 0 || frames == 0) return 0;
  const int64_t from = time_ - frames;
  const int64_t at[3] = {attackStart_, holdStart_, decayStart_};
  const int32_t level[3] = {0, attackLevel_, attackLevel_};
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    // The peak counts at the block's start too: the block starts there.
    const bool inside = at[i] < time_ && (at[i] > from || (i == 1 && at[i] == from));
    if (!inside) continue;
    // Corners at one time: the level after them counts.
    if (count > 0 && offsets[count - 1] == at[i] - from) {
      levels[count - 1] = level[i];
      continue;
    }
    offsets[count] = static_cast<int32_t>(at[i] - from);
    levels[count] = level[i];
    ++count;
  }
  return count;
}

int QelFxPCEnvelope::StraightBlock(int32_t frames, int32_t* start, int32_t* end) {
  // A straight level costs a power of two: the last block's end is this
  // block's start unless something changed in between. From the block's
  // end on, a run of blocks in the same stage follows.
  const int64_t to = time_ + frames;
  if (lastEndTime_ == time_)
    *start = lastEnd_;
  else
    StraightValueAt(time_, start);
  const int ended = StraightValueAt(to, end);
  lastEndTime_ = to;
  lastEnd_ = *end;
  // The run starts at this block's end, so the next block can already use it.
  StartRun(to, frames);
  return ended;
}

// Prepares the shortcut in Process. Where it returns without setting runEnd_, the -1 makes the
// next block take the full path again.
void QelFxPCEnvelope::StartRun(int64_t t, int32_t frames) {
  // In a stage of a straight envelope each block's end is the last one's
  // times a ratio (decibels) or plus a step (level); a sustain stays.
  runEnd_ = -1;
  runFrames_ = frames;
  runRatio_ = 1.0;
  runStep_ = 0.0;
  double fraction, length;
  if (released_) {
    if (t < postHoldEnd_ || t >= releaseEnd_ || releaseLen_ <= 0) return;
    length = static_cast<double>(releaseLen_);
    fraction = releaseFraction_ - static_cast<double>(t - postHoldEnd_) / length;
    // One sample short of the end, so that the block reaching releaseEnd_ goes through
    // StraightValueAt, which reports the end.
    runEnd_ = releaseEnd_ - 1;
  } else if (t >= heldEnd_) {
    return;
  } else if (t > sustainStart_) {
    // Ratio 1 and step 0 from above keep this level unchanged for as long as the note is held.
    runLevel_ = RangeLevel(SustainFraction());
    runEnd_ = heldEnd_ - 1;
    return;
  } else if (t > decayStart_ && decayLen_ > 0) {
    length = static_cast<double>(decayLen_);
    fraction = 1.0 - static_cast<double>(t - decayStart_) / length;
    // The sample at sustainStart_ itself still follows the decay line, so it belongs to the run
    // unless the floor ends the note first.
    runEnd_ = std::min(sustainStart_, heldEnd_ - 1);
  } else {
    return;
  }
  if (rangeCb_ > 0) {
    // Octaves of level per fraction of the range.
    const double octaves = rangeCb_ * (3.321928094887362 / 200.0);
    runLevel_ = std::exp2(-octaves * (1.0 - fraction)) * ZV_FIXED_ONE;
    // Equal times lose equal decibels, hence a constant factor. A 960-centibel range over 19200
    // samples with blocks of 192 loses 0.96 dB per block, a ratio of about 0.895.
    runRatio_ = std::exp2(-octaves * frames / length);
  } else {
    // The added half turns the truncation in Process into rounding, as in RangeLevel.
    runLevel_ = fraction * ZV_FIXED_ONE + 0.5;
    runStep_ = -ZV_FIXED_ONE * static_cast<double>(frames) / length;
  }
}

// Stores values without touching the running table; the note ids act at once.
ZvResult QelFxPCEnvelope::SetParam(int32_t id, intptr_t value) {
  int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case QEL_FX_ENV_DELAY: delayMs_ = v; return ZV_OK;
    case QEL_FX_ENV_ATTACK: attackMs_ = v; return ZV_OK;
    case QEL_FX_ENV_HOLD: holdMs_ = v; return ZV_OK;
    case QEL_FX_ENV_DECAY: decayMs_ = v; return ZV_OK;
    case QEL_FX_ENV_POST_ATTACK: postAttackMs_ = v; return ZV_OK;
    case QEL_FX_ENV_POST_HOLD: postHoldMs_ = v; return ZV_OK;
    case QEL_FX_ENV_RELEASE: releaseMs_ = v; return ZV_OK;
    // The scale is 64 bits wide, so the product cannot wrap before it is saturated. 50 % becomes
    // 8388600, just under 0.5.
    case QEL_FX_ENV_ATTACK_PERCENT: attackPercent_ = ZvSaturate32(v * kPercentScale); return ZV_OK;
    case QEL_FX_ENV_SUSTAIN_PERCENT: sustainPercent_ = ZvSaturate32(v * kPercentScale); return ZV_OK;
    case QEL_FX_ENV_POST_ATTACK_PERCENT:
      postAttackPercent_ = ZvSaturate32(v * kPercentScale);
      return ZV_OK;
    // Kept in next* until Recompute, because switching between the straight and the halving kind
    // inside a note would mix two tables. 1440 centibels are 144 dB.
    case QEL_FX_ENV_DECIBEL_RANGE: nextRangeCb_ = v < 0 ? 0 : v > 1440 ? 1440 : v; return ZV_OK;
    case QEL_FX_ENV_STRAIGHT: nextStraight_ = v != 0; return ZV_OK;
    case QEL_FX_ENV_FLOOR: nextFloor_ = v < 0 ? 0 : v; return ZV_OK;
    case QEL_FX_PARAM_NOTE_ON:
      Recompute();
      time_ = 0;
      released_ = 0;
      ClearRun();
      return ZV_OK;
    case QEL_FX_PARAM_NOTE_OFF:
      NoteOff();
      return ZV_OK;
    // Rewinds like note on but does not rebuild the table, so stored parameter changes keep
    // waiting.
    case QEL_FX_PARAM_NOTE_STOP:
      time_ = 0;
      released_ = 0;
      ClearRun();
      return ZV_OK;
    case QEL_FX_PARAM_NOTE_RELEASE:
      ReleaseNote();
      return ZV_OK;
    default:
      // The ten odd ids map to factor_[0] to factor_[9]; 1057, the sustain factor, is index 8.
      if (id >= 1041 && id <= 1059 && (id & 1)) {
        // A modulation of 0 gives factor 1.0, +1.0 gives 1.5 and -2.0 gives 0. The sum is widened
        // because v may be near the 32-bit limit.
        factor_[(id - 1041) / 2] = ZvSaturate32((static_cast<int64_t>(v) + 2 * ZV_FIXED_ONE) / 2);
        return ZV_OK;
      }
      return QelFxP::SetParam(id, value);
  }
}

intptr_t QelFxPCEnvelope::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/c/envelope/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kEnvelopeModTable);
    case QEL_FX_PARAM_CONTROL_RATE: return 1;
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Control: Envelope");
    case QEL_FX_ENV_BLOCK_END: return blockEnd_;
    case QEL_FX_ENV_DONE: return done_;
    case QEL_FX_ENV_INCREMENT: return increment_;
    default: return QelFxP::GetParam(id);
  }
}

// ---------------------------------------------------------------------------
// QelFxPCRandom

QelFxPCRandom::QelFxPCRandom() : state_(ZvTime_TickMs()) {}

ZvResult QelFxPCRandom::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  format_ = *format;
  return ZV_OK;
}

ZvResult QelFxPCRandom::Process(int32_t* value, void*) {
  // A linear congruential step that relies on unsigned wrap-around. The state moves on even when
  // value is null.
  state_ = state_ * 1664525u + 1013904223u;
  // Keeps the low 24 bits, so the result stays below 1.0 in 8.24.
  if (value) *value = static_cast<int32_t>(state_ & 0xFFFFFFu);
  return ZV_OK;
}

intptr_t QelFxPCRandom::GetParam(int32_t id) {
  if (id == QEL_FX_PARAM_CONTROL_RATE) return 1;
  if (id == QEL_FX_PARAM_DISPLAY_NAME) return Text("Control: Random");
  return QelFxP::GetParam(id);
}

// ---------------------------------------------------------------------------
// QelFxPAmplifier

int QelFxPAmplifier::Init(const QelFxCreateRecord* record) {
  scale_ = ZV_FIXED_ONE;
  scaleMod_ = ZV_FIXED_ONE;
  invert_ = 0;
  pan_ = 0;
  panMod_ = 0;
  mirror_ = 0;
  controlRate_ = 0;
  pending_ = 0;
  return QelFxP::Init(record);
}

ZvResult QelFxPAmplifier::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  format_ = *format;
  return ZV_OK;
}

ZvResult QelFxPAmplifier::SetParam(int32_t id, intptr_t value) {
  int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case QEL_FX_AMP_SCALE: scale_ = v; return ZV_OK;
    // Marks the factor as waiting; the next successful Process uses it and resets it to 1.0.
    case QEL_FX_AMP_SCALE_MOD: scaleMod_ = v; pending_ = 1; return ZV_OK;
    case QEL_FX_AMP_INVERT: invert_ = v != 0; return ZV_OK;
    case QEL_FX_AMP_PAN: pan_ = v; return ZV_OK;
    case QEL_FX_AMP_PAN_MOD: panMod_ = v; pending_ = 1; return ZV_OK;
    case QEL_FX_AMP_MIRROR: mirror_ = v != 0; return ZV_OK;
    case QEL_FX_PARAM_CONTROL_RATE: controlRate_ = v != 0; return ZV_OK;
    default: return QelFxP::SetParam(id, value);
  }
}

intptr_t QelFxPAmplifier::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/amplifier/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kAmplifierModTable);
    case QEL_FX_PARAM_CONTROL_RATE: return controlRate_;
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Amplifier");
    default: return QelFxP::GetParam(id);
  }
}

ZvResult QelFxPAmplifier::Process(int32_t* block, void*) {
  // Returns before the modulation is cleared, so a waiting factor survives for the next valid
  // block.
  if (!block) return ZV_ERR_ARG;
  int32_t gain = invert_ ? ZvSubWrap(0, scale_) : scale_;
  int32_t pan = pan_;
  if (pending_) {
    pan = ZvAddWrap(pan, panMod_);
    gain = ZvMul824(gain, scaleMod_);
  }
  int32_t position = 64;
  if (!controlRate_ && pan != 0) {
    // Maps -1.0 to 0, 0 to 64 and +0.5 to 96; +1.0 would give 128 and is held at 127.
    position = (pan >> 18) + 64;
    position = position < 0 ? 0 : position > 127 ? 127 : position;
    // Mirroring turns 96 into 31. The centre is left out because 127 - 64 would move it to 63.
    if (mirror_ && position != 64) position = 127 - position;
  }
  int32_t n = format_.samplesPerBlock;
  bool stereo = format_.channels == 2;
  // At unity gain the block is left untouched unless there is a pan to apply; mono blocks and
  // control values ignore the pan.
  if (gain == ZV_FIXED_ONE) {
    if (!controlRate_ && stereo && position != 64) ZvDsp_ScalePan(n, block, position, gain);
  } else if (controlRate_) {
    *block = ZvMul824(*block, gain);
  } else if (position == 64 || !stereo) {
    ZvDsp_Scale(n, block, gain);
  } else {
    ZvDsp_ScalePan(n, block, position, gain);
  }
  // Modulation counts for one block, so it returns to neutral here, and a modulator that falls
  // silent leaves no trace.
  pending_ = 0;
  scaleMod_ = ZV_FIXED_ONE;
  panMod_ = 0;
  return ZV_OK;
}

int QelFxPCAmplifier::Init(const QelFxCreateRecord* record) {
  int r = QelFxPAmplifier::Init(record);
  // Set after the base Init, which clears the flag. From then on Process treats its pointer as a
  // single value, not a block.
  controlRate_ = 1;
  return r;
}
