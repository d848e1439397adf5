#include "fx/qel_fx.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes of text before the first NUL within length (length < 0: strlen).
int32_t TextLength(const char* text, int32_t length) {
  if (!text) return 0;
  if (length < 0) {
    size_t n = std::strlen(text);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  }
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
  return nul ? static_cast<int32_t>(static_cast<const char*>(nul) - text) : length;
}

// Bytes of a value text before the first NUL or ';' within length (length
// < 0: no bound but those).
int32_t ValueLength(const char* text, int32_t length) {
  int32_t n = 0;
  while ((length < 0 || n < length) && n < INT32_MAX && text[n] != '\0' && text[n] != ';') ++n;
  return n;
}

// atoi over [p, end): blanks, an optional sign, digits; saturated.
int32_t ReadInt(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
  int64_t v = 0;
  for (; p < end && IsDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  if (negative) v = -v;
  return ZvSaturate32(v);
}

// For a decimal in [p, end) that a double cannot hold: true when it overflows,
// false when it underflows (a negative exponent, or no exponent and only
// zeros before the point).
bool TooLargeForDouble(const char* p, const char* end) {
  const char* e = p;
  while (e < end && *e != 'e' && *e != 'E') ++e;
  if (e < end) return !(e + 1 < end && e[1] == '-');
  for (; p < end && *p != '.'; ++p)
    if (*p != '0') return true;
  return false;
}

// atof over [p, end) in the C locale; 0 when no number starts there.
double ReadDouble(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
  if (p >= end || *p == '+' || *p == '-') return 0.0;
  double v = 0.0;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    v = TooLargeForDouble(p, r.ptr) ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc()) {
    return 0.0;
  }
  return negative ? -v : v;
}

// Starts a pair's id at p: an optional sign followed by a digit.
bool IdIsNumber(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  return p < end && IsDigit(*p);
}

// p + k, or end when that lies beyond it (no pointer past the end is formed).
const char* Advance(const char* p, ptrdiff_t k, const char* end) {
  return end - p > k ? p + k : end;
}

const char* FindChar(const char* p, const char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

}  // namespace

// ---------------------------------------------------------------------------
// QelFxP

QelFxP::~QelFxP() = default;

int QelFxP::Init(const QelFxCreateRecord* record) {
  format_ = ZvAudioFormat{};
  dryBuffer_.reset();
  dryBufferSamples_ = 0;
  dryLevel_ = 0;
  wetLevel_ = ZV_FIXED_ONE;
  creationValue_ = record ? record->creationValue : 0;
  return ZvBase::Init();
}

int32_t QelFxP::BufferSamples(const ZvAudioFormat& f) {
  int32_t bySize = f.bytesPerBlock > 0 ? f.bytesPerBlock / 4 : 0;
  int32_t bySamples = f.samplesPerBlock > 0 ? f.samplesPerBlock : 0;
  return bySize > bySamples ? bySize : bySamples;
}

ZvResult QelFxP::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  bool changed = format->bytesPerBlock != format_.bytesPerBlock ||
                 BufferSamples(*format) != dryBufferSamples_;
  format_ = *format;
  if (changed || !dryBuffer_) {
    dryBuffer_.reset();
    dryBufferSamples_ = 0;
    int32_t n = BufferSamples(format_);
    if (n > 0) {
      dryBuffer_.reset(new (std::nothrow) int32_t[static_cast<size_t>(n)]());
      if (dryBuffer_) dryBufferSamples_ = n;
    }
  }
  return ZV_OK;
}

ZvResult QelFxP::Process(int32_t*, void*) { return ZV_OK; }

ZvResult QelFxP::SetParam(int32_t id, intptr_t value) {
  if (id == QEL_FX_PARAM_DRY) dryLevel_ = static_cast<int32_t>(value);
  if (id == QEL_FX_PARAM_WET) wetLevel_ = static_cast<int32_t>(value);
  return ZV_OK;
}

ZvResult QelFxP::SetParamString(int32_t id, const char* text, int32_t length) {
  if (TakesRecord(id)) return ZV_ERR_ARG;
  return SetParam(id, QelFxParams_ParseValue(text, length, 0));
}

bool QelFxP::TakesRecord(int32_t id) const {
  return id == QEL_FX_PARAM_NOTE_ON || id == QEL_FX_PARAM_NOTE_OFF;
}

intptr_t QelFxP::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_DRY: return dryLevel_;
    case QEL_FX_PARAM_WET: return wetLevel_;
    case QEL_FX_PARAM_CREATION_VALUE: return static_cast<intptr_t>(creationValue_);
    default: return 0;
  }
}

intptr_t QelFxP::Command(int32_t, intptr_t) { return 0; }

int QelFxP::BeginMix(int32_t* block) {
  int32_t n = format_.samplesPerBlock;
  if (!block || n <= 0) return wetLevel_ == 0 ? 0 : 1;
  if (wetLevel_ == 0) {
    ZvDsp_Scale(n, block, dryLevel_);
    return 0;
  }
  if (dryLevel_ == 0) {
    ZvDsp_Scale(n, block, wetLevel_);
    return 1;
  }
  if (!dryBuffer_ || dryBufferSamples_ < n) {
    // Only reached when SetFormat could not allocate; try once more here.
    dryBuffer_.reset(new (std::nothrow) int32_t[static_cast<size_t>(n)]());
    dryBufferSamples_ = dryBuffer_ ? n : 0;
  }
  if (dryBuffer_) ZvDsp_CopyScaled(n, dryBuffer_.get(), block, dryLevel_);
  ZvDsp_Scale(n, block, wetLevel_);
  return 2;
}

ZvResult QelFxP::EndMix(int32_t* block) {
  int32_t n = format_.samplesPerBlock;
  if (block && dryBuffer_ && n > 0 && n <= dryBufferSamples_)
    ZvDsp_MixAdd(n, block, dryBuffer_.get(), ZV_FIXED_ONE);
  return ZV_OK;
}

ZvResult QelFxP::SetParamsString(const char* text, int32_t length) {
  return QelFxP_ParseParamString(this, text, length, QelFxP_OnParamPair);
}

ZvResult QelFxP::SetNodeParams(int32_t, const char*, int32_t) { return ZV_OK; }

void QelFxP::ReleaseNote() {}

void QelFxP::Receive(const int32_t*, int32_t) {}

ZvResult QelFxP::SetObserver(const QelFxObserverRecord*) { return ZV_OK; }

// ---------------------------------------------------------------------------
// Parameter strings

ZvResult QelFxP_ParseParamString(void* target, const char* text, int32_t length,
                                 QelFxParamSetter setter) {
  if (!text || !setter) return ZV_OK;
  const char* p = text;
  const char* end = text + TextLength(text, length);

  while (p < end && IsSpace(*p)) ++p;
  if (end - p >= 2 && (p[0] == 'p' || p[0] == 'P') && p[1] == '=') p += 2;

  int32_t taken = 0;
  int32_t leftOut = 0;
  const char* idStart = p;
  // The '=' is searched from the character after the id's first one. One
  // found beyond that point is still the next one for a later start before
  // it, so no byte is searched twice (entries without '=' would otherwise
  // each search the rest of the text).
  const char* eq = FindChar(Advance(idStart, 1, end), end, '=');
  while (eq) {
    const char* semi;
    if (IdIsNumber(idStart, end)) {
      if (taken < QEL_FX_MAX_PARAMS) {
        ++taken;
        setter(target, ReadInt(idStart, end), eq + 1, static_cast<int32_t>(end - (eq + 1)));
      } else if (leftOut < INT32_MAX) {
        ++leftOut;
      }
      // The value's first character is never taken for the separator.
      semi = FindChar(Advance(eq, 2, end), end, ';');
    } else {
      // Not a pair: go on after its own separator, not after the '=' of a
      // later pair that the search above may have found.
      semi = FindChar(idStart, end, ';');
    }
    if (!semi) break;
    p = semi + 1;
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end) break;
    idStart = p;
    if (eq <= idStart) eq = FindChar(Advance(idStart, 1, end), end, '=');
  }
  return leftOut;
}

void QelFxP_OnParamPair(void* unit, int32_t id, const char* value, int32_t valueLength) {
  if (unit) static_cast<QelFxP*>(unit)->SetParamString(id, value, valueLength);
}

int32_t QelFxParams_ParseValue(const char* text, int32_t length, int mode) {
  if (!text) return 0;
  // No reader below looks past a ';' (it ends every number), so the value
  // ends there: a value in a long parameter string is read without the
  // rest of the string.
  const char* end = text + ValueLength(text, length);
  if (mode != 1) {
    const char* p = text;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end) return ReadInt(text, end);
    bool point = false;
    for (; p < end && !IsSpace(*p) && *p != ';'; ++p) {
      if (*p == '.') {
        point = true;
        break;
      }
    }
    if (!point) return ReadInt(text, end);
  }
  int32_t n = static_cast<int32_t>(end - text);
  bool thirdIsDigit = n >= 3 && IsDigit(text[2]);
  if (n >= 2 && text[0] == '1' && text[1] == '.' && !thirdIsDigit) return ZV_FIXED_ONE;
  if (n >= 2 && text[0] == '0' && text[1] == '.' && !thirdIsDigit) return 0;
  // Values of 128.0 and beyond do not fit 8.24: they saturate.
  return ZvTruncToInt32(ReadDouble(text, end) * 16777216.0);
}

int32_t QelFx_ParseInt(const char* text, int32_t length) {
  if (!text) return 0;
  return ReadInt(text, text + TextLength(text, length));
}

int32_t QelFxP_FormatParamValue(char* buffer, size_t bufferSize, int32_t value, int decimals) {
  const char* exact = value == 0 ? "0." : value == 0x1000000 ? "1." : value == 0x2000000 ? "2."
                                                                                         : nullptr;
  if (exact) {
    if (!buffer || bufferSize < 3) {
      if (buffer && bufferSize > 0) buffer[0] = '\0';
      return ZV_ERR_ARG;
    }
    std::memcpy(buffer, exact, 3);
    return 2;
  }
  float f = static_cast<float>(value) * (1.0f / 16777216.0f);
  return ZvFormatDouble(buffer, bufferSize, static_cast<double>(f), decimals, 1);
}

int32_t ZvFormatDouble(char* buffer, size_t bufferSize, double value, int decimals,
                       int keepPoint) {
  if (!buffer || bufferSize == 0) return ZV_ERR_ARG;
  buffer[0] = '\0';
  if (decimals < 0) decimals = 6;
  if (decimals > 40) decimals = 40;
  // Room for the largest double in fixed notation plus 40 decimals.
  char text[400];
  auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return ZV_ERR_ARG;
  size_t n = static_cast<size_t>(r.ptr - text);
  text[n] = '\0';

  char* point = static_cast<char*>(std::memchr(text, '.', n));
  if (point) {
    if (point == text + n - 1) {
      if (!keepPoint) text[--n] = '\0';
    } else {
      while (n > 0 && text[n - 1] == '0') text[--n] = '\0';
      if (text + n - 1 == point && !keepPoint) text[--n] = '\0';
    }
  }
  const char* out = text;
  if (n >= 3 && text[0] == '0' && text[1] == '.') {
    ++out;
    --n;
  }
  if (n + 1 > bufferSize) return ZV_ERR_ARG;
  std::memcpy(buffer, out, n + 1);
  return static_cast<int32_t>(n);
}
