/*
 * Feeds interleaved blocks through one recirculating delay line and replaces that line when the
 * format or the reverb time changes. SetFormat and SetTime build the new line while holding
 * control_, then take lock_ just for the swap, so Process waits for a few stores and not for an
 * allocation. The order is control_ first, then lock_, and has to stay so. The read and write
 * indices persist between blocks, and a swap starts them afresh.
 */
#include "fx/fast_reverb.h"

#include <utility>

namespace {

// Reverb times of presets 0..8 in seconds, 8.24; 0 marks an empty slot.
constexpr int32_t kPresetTimes[] = {503316, 1342177, 2516582, 5872025, 7717519,
                                    3858759, 0,       0,       3858759};
constexpr int32_t kDefaultTime = 3355443;   // 0.2 s
constexpr int32_t kDefaultDepth = 0x99999A;  // 0.6
constexpr int32_t kOneSeventh = 2396745;    // 1/7 in 8.24
constexpr int32_t kMinFrames = 64;
// Where the seven taps sit, as fractions of the line: each reads the sample
// written (1 - f) of the line's length earlier.
constexpr double kTapFractions[7] = {0.1, 0.21, 0.31, 0.43, 0.67, 0.73, 0.85};

const QelFxModEntry kFastReverbMods[] = {
    {QEL_FX_PARAM_DRY, QEL_FX_FASTREVERB_DRY_MOD, "Dry Level", 1, {0, 0, ZV_FIXED_ONE}},
    {QEL_FX_PARAM_WET, QEL_FX_FASTREVERB_WET_MOD, "Wet Level", 1,
     {ZV_FIXED_ONE, 0, ZV_FIXED_ONE}},
};
const QelFxModTable kFastReverbModTable = {2, sizeof(QelFxModEntry), kFastReverbMods};

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

int32_t ClampDepth(int32_t d) {
  return d < 0 ? 0 : d > QEL_FX_FASTREVERB_MAX_DEPTH ? QEL_FX_FASTREVERB_MAX_DEPTH : d;
}

}  // namespace

QelFxPFastReverb::~QelFxPFastReverb() = default;

int QelFxPFastReverb::Init(const QelFxCreateRecord* record) {
  {
    ZvMutexLock guard(lock_);
    line_ = Line{};
    write_ = 0;
    formatReady_ = false;
    error_ = ZV_OK;
    levels_ = QelFxLevelModulation{};
    preset_ = -1;
    time_ = kDefaultTime;
    depth_ = kDefaultDepth;
  }
  if (!lock_.IsValid() || !control_.IsValid()) return 0;
  return QelFxP::Init(record);
}

QelFxPFastReverb::Line QelFxPFastReverb::BuildLine(int32_t time, int32_t sampleRate,
                                                   int32_t channels) {
  Line line;
  if (time < QEL_FX_FASTREVERB_MIN_TIME) time = QEL_FX_FASTREVERB_MIN_TIME;
  // The rate times the 8.24 seconds, cut to whole frames: 0.2 s at 48000 Hz is 3355443 x 48000 >>
  // 24 = 9599.
  int64_t frames = (int64_t{time} * sampleRate) >> 24;
  if (frames < kMinFrames) frames = kMinFrames;
  line.words = QelFxB_NewWords(frames * channels);
  if (!line.words) return line;
  line.frames = static_cast<int32_t>(frames);
  line.length = static_cast<int32_t>(frames * channels);
  // Cutting to whole frames before multiplying by the channels keeps each tap on the channel of
  // the write position. For 9599 frames in stereo the first tap is 959 x 2 = 1918 words.
  for (int k = 0; k < 7; ++k)
    line.taps[k] = static_cast<int32_t>(frames * kTapFractions[k]) * channels;
  return line;
}

ZvResult QelFxPFastReverb::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  ZvMutexLock control(control_);
  Line line;
  std::unique_ptr<int32_t[]> dry;
  ZvResult result = ZV_ERR_ARG;
  if (QelFxB_FormatUsable(format)) {
    line = BuildLine(time_, format->sampleRate, format->channels);
    dry = QelFxB_NewWords(BufferSamples(*format));
    result = line.words && dry ? ZV_OK : ZV_ERR_NOMEM;
    if (result != ZV_OK) line = Line{};
  }
  {
    // An unusable format or a failed build swaps in an empty line, which makes Process refuse
    // blocks. The old line cannot stay, because its length and taps were laid out for the old rate
    // and channels.
    ZvMutexLock guard(lock_);
    format_ = *format;
    std::swap(line_, line);
    write_ = 0;
    for (int k = 0; k < 7; ++k) read_[k] = line_.taps[k];
    if (dry) {
      dryBuffer_.swap(dry);
      dryBufferSamples_ = BufferSamples(*format);
    }
    formatReady_ = result == ZV_OK;
    error_ = result == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_OK;
  }
  return result;  // the old line is freed here, outside the processing lock
}

ZvResult QelFxPFastReverb::SetTime(int32_t time) {
  ZvMutexLock control(control_);
  // The same time keeps the line and the tail in it: editors send the time
  // with every change of any parameter.
  if (time == time_ && formatReady_ && line_.words) return ZV_OK;
  {
    ZvMutexLock guard(lock_);
    time_ = time;
  }
  if (!formatReady_) return ZV_OK;  // built by the next SetFormat
  // format_ is read here without lock_; control_ keeps SetFormat from changing it meanwhile.
  Line line = BuildLine(time, format_.sampleRate, format_.channels);
  if (!line.words) return ZV_ERR_NOMEM;
  {
    ZvMutexLock guard(lock_);
    std::swap(line_, line);
    write_ = 0;
    for (int k = 0; k < 7; ++k) read_[k] = line_.taps[k];
  }
  return ZV_OK;
}

ZvResult QelFxPFastReverb::Process(int32_t* block, void*) {
  ZvMutexLock guard(lock_);
  if (!line_.words || !block) return error_ != ZV_OK ? error_ : ZV_ERR_ARG;
  levels_.Apply(this);
  int mix = BeginMix(block);
  // With a mix of 0 the line is left alone, so its tail resumes where it stopped.
  if (mix != 0) {
    // The seven taps share the depth: 0.6 gives about 0.0857 each. A constant input x then settles
    // at 0.0857x / (1 - 0.6) = 0.214x in the line and, with the factor of 4 below, at 0.857x in
    // the output.
    const int32_t gain = static_cast<int32_t>((int64_t{depth_} * kOneSeventh) >> 24);
    int32_t* line = line_.words.get();
    const int32_t length = line_.length;
    int32_t write = write_;
    int32_t read[7];
    for (int k = 0; k < 7; ++k) read[k] = read_[k];
    const int32_t n = format_.samplesPerBlock;
    for (int32_t i = 0; i < n; ++i) {
      int32_t sum = block[i];
      for (int k = 0; k < 7; ++k) {
        sum = ZvAddWrap(sum, line[read[k]]);
        if (++read[k] == length) read[k] = 0;
      }
      const int32_t y = ZvMul824(sum, gain);
      // The line takes the value before the factor of 4; storing the louder one would multiply the
      // feedback by four.
      line[write] = y;
      block[i] = ZvWrap32(int64_t{y} * 4);
      if (++write == length) write = 0;
    }
    write_ = write;
    for (int k = 0; k < 7; ++k) read_[k] = read[k];
    if (mix == 2) EndMix(block);
  }
  levels_.Clear();
  return ZV_OK;
}

ZvResult QelFxPFastReverb::SetParam(int32_t id, intptr_t value) {
  const int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case QEL_FX_FASTREVERB_PRESET: {
      // The full intptr_t is range-checked before it indexes the table; slots 6 and 7 hold 0 and
      // are refused.
      if (value < 0 || value > 8 || kPresetTimes[value] == 0) return ZV_ERR_ARG;
      {
        ZvMutexLock guard(lock_);
        preset_ = v;
      }
      return SetTime(kPresetTimes[value]);
    }
    case QEL_FX_FASTREVERB_TIME_MS:
      // 200 ms becomes 3355443 after the cut. preset_ keeps its value, so it can name a preset
      // whose time is no longer in use.
      return SetTime(ZvTruncToInt32(static_cast<double>(v) * 0.001 * 16777216.0));
    default:
      break;
  }
  // Taken only after the time cases, because SetTime allocates and locks lock_ itself.
  ZvMutexLock guard(lock_);
  if (levels_.Set(id, v, QEL_FX_FASTREVERB_WET_MOD, QEL_FX_FASTREVERB_DRY_MOD)) {
    if (id == QEL_FX_PARAM_DRY || id == QEL_FX_PARAM_WET) return QelFxP::SetParam(id, value);
    return ZV_OK;
  }
  if (id == QEL_FX_FASTREVERB_DEPTH) {
    depth_ = ClampDepth(v);
    return ZV_OK;
  }
  return QelFxP::SetParam(id, value);
}

intptr_t QelFxPFastReverb::GetParam(int32_t id) {
  ZvMutexLock guard(lock_);
  switch (id) {
    case QEL_FX_PARAM_DRY: return levels_.dryBase;
    case QEL_FX_PARAM_WET: return levels_.wetBase;
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/fastreverb/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kFastReverbModTable);
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Fast Reverb (Corvastrelle)");
    case QEL_FX_FASTREVERB_PRESET: return preset_;
    case QEL_FX_FASTREVERB_TIME_MS: return time_;
    case QEL_FX_FASTREVERB_DEPTH: return depth_;
    case QEL_FX_FASTREVERB_WET_MOD: return levels_.wetMod;
    case QEL_FX_FASTREVERB_DRY_MOD: return levels_.dryMod;
    default: return QelFxP::GetParam(id);
  }
}

int32_t QelFxPFastReverb::LineFrames() {
  ZvMutexLock guard(lock_);
  return line_.words ? line_.frames : 0;
}
