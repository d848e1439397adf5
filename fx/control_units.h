#pragma once
// Units that shape signals over time or scale them: the envelope, the random
// source, the amplifier and its control-rate twin. Control-rate units write
// one 8.24 value per block through Process(pointer to value, aux) and answer
// 1 to parameter 6; in a graph their values are scaled and summed into
// modulation inputs of later units.

#include <cstdint>

#include "fx/qel_fx.h"

// Envelope parameter ids. Times are whole milliseconds, levels whole
// percents; each odd id is the modulation factor of the id below it, given
// as m (8.24) and applied as (m + 2.0) / 2, so 0 leaves the value as it is.
enum QelFxEnvelopeId : int32_t {
  QEL_FX_ENV_BLOCK_END = 1037,   // get: the value at the end of the last block
  QEL_FX_ENV_DONE = 1038,        // get: 1 once the release has ended
  QEL_FX_ENV_INCREMENT = 1039,   // get: per-sample step across the last block
  QEL_FX_ENV_DELAY = 1040,
  QEL_FX_ENV_ATTACK = 1042,
  QEL_FX_ENV_HOLD = 1044,
  QEL_FX_ENV_DECAY = 1046,       // halving time constant
  QEL_FX_ENV_POST_ATTACK = 1048, // after note off: ramp to the post-attack level
  QEL_FX_ENV_POST_HOLD = 1050,
  QEL_FX_ENV_RELEASE = 1052,
  QEL_FX_ENV_ATTACK_PERCENT = 1054,
  QEL_FX_ENV_SUSTAIN_PERCENT = 1056,
  QEL_FX_ENV_POST_ATTACK_PERCENT = 1058,
  // Centibels over which the envelope moves in decibels (0, the default:
  // decay and release follow the halving curve). With a range, the decay
  // falls at the range per decay time to the sustain level, which is a
  // fraction of the range (100 % no attenuation, 0 % the whole range), and
  // the release falls at the range per release time from wherever it starts.
  QEL_FX_ENV_DECIBEL_RANGE = 1060,
  // 1: decay and release run in straight lines of level (a modulation
  // envelope), at a full swing per decay or release time; a decibel range
  // comes first.
  QEL_FX_ENV_STRAIGHT = 1062,
  // An 8.24 level under which an envelope in decibels has ended once it can
  // only fall: in its release, or in a decay to a sustain under it (0, the
  // default: it runs to the end of its release).
  QEL_FX_ENV_FLOOR = 1064,
};

// Attack, hold, decay to sustain; on note off an optional post-attack ramp
// and hold, then the release. Decay and release follow a curve that halves
// every step (straight lines between the powers of two), or run straight in
// decibels when a decibel range is set.
class QelFxPCEnvelope : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPCEnvelope"; }

  int Init(const QelFxCreateRecord* record) override;
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Writes the level at the start of the block and advances one block
  // (audio thread).
  ZvResult Process(int32_t* value, void* aux) override;
  // 512 note on, 513 note off, 514 stop, 515 ReleaseNote; the ids above.
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;
  // Ends the envelope at the end of the next block, without the release curve.
  void ReleaseNote() override;
  // The level at a time (samples since note on); 1 once the envelope has
  // ended, else 0.
  virtual int ValueAt(int64_t time, int32_t* value);

  // The derived segment table, in samples (for tests and the tone generator).
  int64_t AttackLength() const { return attackLen_; }
  int64_t HoldLength() const { return holdLen_; }
  int64_t DecayStart() const { return decayStart_; }
  int64_t DecayTime() const { return decayTime_; }
  int64_t ReleaseEnd() const { return releaseEnd_; }
  // What GetParam answers for 1037 and 1038, without the virtual call.
  int32_t BlockEnd() const { return blockEnd_; }
  int32_t Done() const { return done_; }
  int64_t Time() const { return time_; }
  int32_t FramesPerBlock() const { return own_.framesPerBlock; }
  // The corners of the attack (where the delay ends, the peak, where the
  // hold ends) that lie inside the last block of an envelope in decibels
  // before its release: frames from the block's start (the peak may lie at
  // 0) and the levels there, in time order. The block's own start and end
  // levels do not draw these corners: an attack shorter than a block would
  // otherwise rise over the whole block. Returns how many (at most 3).
  int BlockCorners(int32_t* offsets, int32_t* levels) const;
  // False when BlockCorners finds none for certain: in the release, without
  // a decibel range, or once the last block starts past the hold's end (the
  // attack's corners all lie at or before it). A cheap test for every block.
  bool MayHoldCorners() const {
    return !released_ && rangeCb_ > 0 && time_ - own_.framesPerBlock <= decayStart_;
  }

 private:
  void Recompute();
  void DecayTimeOfHalvingCurve();
  void ClearRun();
  void NoteOff();
  // The level at a fraction of the straight swing (1.0 the peak), 8.24: in
  // decibels over the range, or the fraction itself.
  int32_t RangeLevel(double fraction) const;
  // The fraction of the swing a level lies at (0 for silence).
  double RangeFraction(int32_t level) const;
  // The sustain level as a fraction of the range.
  double SustainFraction() const;
  // The levels of a straight envelope, kept out of the halving curve's path:
  // at a time, and at the start and end of the next block.
  __attribute__((noinline)) int StraightValueAt(int64_t t, int32_t* value) const;
  int32_t StraightLevel(int64_t t) const;
  __attribute__((noinline)) int StraightBlock(int32_t frames, int32_t* start, int32_t* end);
  // Sets up the run of blocks after t in the same stage of a straight
  // envelope (none outside decay, sustain and release).
  void StartRun(int64_t t, int32_t frames);
  // The level of the halving curve, and of the stages both kinds share.
  __attribute__((always_inline)) inline int CurveValueAt(int64_t t, int32_t* value) const;
  int32_t Factor(int32_t id) const { return factor_[(id - 1041) / 2]; }

  ZvAudioFormat own_{};
  // Parameters as set.
  int32_t delayMs_ = 0, attackMs_ = 0, holdMs_ = 0, decayMs_ = 0;
  int32_t postAttackMs_ = 0, postHoldMs_ = 0, releaseMs_ = 0;
  int32_t attackPercent_ = 0, sustainPercent_ = 0, postAttackPercent_ = 0;
  int32_t factor_[10] = {};
  int32_t rangeCb_ = 0, nextRangeCb_ = 0;
  int32_t floor_ = 0, nextFloor_ = 0;
  bool straight_ = false, nextStraight_ = false;
  // Decay and release run straight (in decibels or in level), not halving.
  bool Straight() const { return rangeCb_ > 0 || straight_; }
  // Segment table.
  int64_t delayLen_ = 0, attackLen_ = 0, holdLen_ = 0, decayLen_ = 0;
  int64_t postAttackLen_ = 0, postHoldLen_ = 0, releaseLen_ = 0;
  int32_t attackLevel_ = 0, sustainLevel_ = 0, postAttackLevel_ = 0;
  int64_t decayStep_ = 0, decayTime_ = 0;
  int64_t attackStart_ = 0, holdStart_ = 0, decayStart_ = 0, sustainStart_ = 0;
  // Run state.
  int64_t time_ = 0;
  int32_t released_ = 0;
  int64_t releaseStart_ = 0;
  int32_t levelAtRelease_ = 0;
  int32_t fallLevel_ = 0;
  int64_t releaseStep_ = 0, releaseDuration_ = 0;
  int64_t postAttackEnd_ = 0, postHoldEnd_ = 0, releaseEnd_ = 0;
  double releaseFraction_ = 0.0;  // where a straight release starts
  double floorFraction_ = 0.0;    // the floor as a fraction of the range
  int64_t heldEnd_ = INT64_MAX;   // a held note's end, when its decay passes the floor
  int64_t lastEndTime_ = -1;      // the time of lastEnd_, -1 when it is stale
  int32_t lastEnd_ = 0;
  // The run from lastEnd_ on: its level, and the ratio and step to the next
  // block's end per block of runFrames_, up to the last time it holds (-1:
  // none).
  double runLevel_ = 0.0, runRatio_ = 1.0, runStep_ = 0.0;
  int64_t runEnd_ = -1;
  int32_t runFrames_ = 0;
  int32_t blockStart_ = 0, blockEnd_ = 0, done_ = 0, increment_ = 0;
};

// One pseudo-random value in 0 .. 0xFFFFFF per block, seeded from the
// millisecond clock when constructed.
class QelFxPCRandom : public QelFxP {
 public:
  QelFxPCRandom();
  const char* GetClassName() const override { return "QelFxPCRandom"; }
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  ZvResult Process(int32_t* value, void* aux) override;
  intptr_t GetParam(int32_t id) override;
  uint32_t State() const { return state_; }

 private:
  uint32_t state_ = 0;
};

enum QelFxAmplifierId : int32_t {
  QEL_FX_AMP_SCALE = 1024,      // 8.24 gain
  QEL_FX_AMP_SCALE_MOD = 1025,  // factor on the gain, for the next block only
  QEL_FX_AMP_INVERT = 1026,     // 0/1
  QEL_FX_AMP_PAN = 1027,        // 8.24, -1.0 left .. +1.0 right
  QEL_FX_AMP_PAN_MOD = 1028,    // added to the pan, for the next block only
  QEL_FX_AMP_MIRROR = 1029,     // 0/1: swap the pan sides
};

// Gain, phase and pan, on a block or (at control rate) on one value. The
// amplifier has no dry/wet stage.
class QelFxPAmplifier : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPAmplifier"; }
  int Init(const QelFxCreateRecord* record) override;
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  ZvResult Process(int32_t* block, void* aux) override;  // audio thread
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;

 protected:
  int32_t scale_ = 0;
  int32_t scaleMod_ = 0;
  int32_t invert_ = 0;
  int32_t pan_ = 0;
  int32_t panMod_ = 0;
  int32_t mirror_ = 0;
  int32_t controlRate_ = 0;
  int32_t pending_ = 0;
};

class QelFxPCAmplifier : public QelFxPAmplifier {
 public:
  using QelFxPAmplifier::Init;
  const char* GetClassName() const override { return "QelFxPCAmplifier"; }
  int Init(const QelFxCreateRecord* record) override;
};
