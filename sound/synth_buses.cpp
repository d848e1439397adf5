/*
 * Provides the effect send bus of the synthesiser and the scanners for its effect texts. In each
 * block, sends are added into the bus buffer, Process runs the effect unit over it in place, and
 * MixOut adds the outcome to the output. Two flags tie these steps together: one says the buffer
 * holds no old output, the other that the unit has something to do. The scanners work on bounded
 * text that need not end in a NUL, and they fill plans with ready-made units or messages with
 * parsed numbers.
 */
#include "sound/synth_buses.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "fx/fx_factory.h"
#include "fx/fx_graph.h"

// ---------------------------------------------------------------------------
// Send bus

QelMomRSoftDls1Mixer* QelMomRSoftDls1Mixer::Create(const char* type, int32_t frames,
                                                   int32_t channels, int32_t rate,
                                                   uintptr_t context) {
  return ZvCreate(new (std::nothrow) QelMomRSoftDls1Mixer(), [&](QelMomRSoftDls1Mixer* m) {
    return m->ZvBase::Init() && m->Init(type, frames, channels, rate, context);
  });
}

int QelMomRSoftDls1Mixer::Init(const char* type, int32_t frames, int32_t channels, int32_t rate,
                               uintptr_t context) {
  ZvAudioFormat format{};
  if (!type || ZvAudioFormat_Make(rate, channels, frames, &format) != ZV_OK) return 0;
  QelFxCreateRecord record;
  record.creationValue = context;
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(type, &record);
  if (!made.ok()) return 0;
  unit_ = ZvRef<QelFxP>::Adopt(made.ptr);
  channels_ = channels;
  rate_ = rate;
  frames_ = frames;
  unit_->SetFormat(&format);
  // The unit gives only its effect signal, because MixOut adds the whole buffer to the destination
  // and any dry part would bring the sends in a second time.
  unit_->SetParam(QEL_FX_PARAM_DRY, 0);
  unit_->SetParam(QEL_FX_PARAM_WET, ZV_FIXED_ONE);
  buffer_.reset(new (std::nothrow) int32_t[static_cast<size_t>(format.samplesPerBlock)]());
  if (!buffer_) return 0;
  // The buffer was allocated zeroed, so the first block needs no clearing.
  cleared_ = 1;
  hasInput_ = 0;
  return 1;
}

void QelMomRSoftDls1Mixer::Clear() {
  if (buffer_) std::memset(buffer_.get(), 0, sizeof(int32_t) * size_t(frames_) * size_t(channels_));
}

// The old output is wiped before the level is tested, so even a send at level 0 leaves a clean
// buffer. Only a level of 1 or more makes Process run the unit.
void QelMomRSoftDls1Mixer::AddSend(const int32_t* source, int32_t level) {
  if (!buffer_) return;
  if (!cleared_) {
    Clear();
    hasInput_ = 0;
    cleared_ = 1;
  }
  if (level < 1 || !source) return;
  hasInput_ = 1;
  ZvDsp_MixAdd7(frames_ * channels_, source, buffer_.get(), level);
}

// Makes the next Process run the unit even without a send, on silence or on the sends already
// added. An effect's tail can ring on this way.
void QelMomRSoftDls1Mixer::MarkInput() {
  if (!buffer_) return;
  if (!cleared_) {
    Clear();
    cleared_ = 1;
  }
  hasInput_ = 1;
}

// After a run the buffer holds output, so it is marked as not cleared and stays readable for
// MixOut until the next block begins. If that block has no input, Process clears the buffer and
// skips the unit, and MixOut then adds zeros.
void QelMomRSoftDls1Mixer::Process() {
  if (!buffer_) return;
  if (!cleared_) {
    Clear();
    cleared_ = 1;
  }
  if (hasInput_) {
    unit_->Process(buffer_.get(), nullptr);
    cleared_ = 0;
  }
  hasInput_ = 0;
}

// Splits the block at count frames: the head goes to the destination, the rest to the start of
// carry. With 256 stereo frames and a count of 100, samples 0 to 199 go to the destination and
// samples 200 to 511 to carry[0] to carry[311]. Either pointer may be null to skip its part.
void QelMomRSoftDls1Mixer::MixOut(int32_t* destination, int32_t count, int32_t* carry) const {
  if (!buffer_) return;
  if (count > frames_) count = frames_;
  if (count < 0) count = 0;
  int32_t head = count * channels_;
  int32_t all = frames_ * channels_;
  const int32_t* b = buffer_.get();
  if (destination)
    for (int32_t i = 0; i < head; ++i) destination[i] = ZvAddWrap(destination[i], b[i]);
  if (carry)
    for (int32_t i = head; i < all; ++i) carry[i - head] = ZvAddWrap(carry[i - head], b[i]);
}

ZvResult QelMomRSoftDls1Mixer::SetParam(int32_t id, intptr_t value) {
  // Old output is wiped as well, so a MixOut after the stop adds nothing from before it.
  if (id == QEL_FX_PARAM_NOTE_STOP) {
    Clear();
    cleared_ = 1;
    hasInput_ = 0;
  }
  return unit_ ? unit_->SetParam(id, value) : ZV_ERR_ARG;
}

// ---------------------------------------------------------------------------
// Text scanning

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool StartsNoCase(const char* p, const char* end, const char* prefix) {
  size_t n = std::strlen(prefix);
  // The order test comes first, because a negative difference would turn into a huge size in the
  // cast.
  if (p > end || static_cast<size_t>(end - p) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(p[i]) != Lower(prefix[i])) return false;
  return true;
}

// The first occurrence of pattern inside [p, end), ASCII case ignored.
const char* FindNoCase(const char* p, const char* end, const char* pattern) {
  if (!p || !end) return nullptr;
  size_t n = std::strlen(pattern);
  for (; p < end && static_cast<size_t>(end - p) >= n; ++p)
    if (StartsNoCase(p, end, pattern)) return p;
  return nullptr;
}

// The text's end: length bytes, or fewer when a NUL comes first.
const char* TextEnd(const char* text, int32_t length) {
  if (!text || length <= 0) return text;
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
  return nul ? static_cast<const char*>(nul) : text + length;
}

// The range often runs past the number, up to the end of a tag or section, so the parser has to
// stop at the first character that is not part of it.
int32_t IntAt(const char* p, const char* end) {
  return p < end ? QelFx_ParseInt(p, static_cast<int32_t>(end - p)) : 0;
}

// Returns an empty reference when the unit can't be made or refuses the format. A format whose
// size is 0 is not passed on, and the unit is returned without one.
ZvRef<QelFxP> MakeUnit(const char* type, const char* body, const char* bodyEnd,
                       const ZvAudioFormat& format, uintptr_t context) {
  QelFxCreateRecord record;
  record.body = body;
  record.bodyLength = static_cast<int32_t>(bodyEnd - body);
  record.creationValue = context;
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(type, &record);
  if (!made.ok()) return ZvRef<QelFxP>();
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
  const QelFxLeftOut leftOut = QelFxP_LeftOutOf(unit.get());
  if (leftOut.Any())
    std::fprintf(stderr, "Tonmesh: an effect graph of a synth piece asks more than a graph may "
                         "hold; left out: %s.\n",
                 QelFxLeftOut_Describe(leftOut).c_str());
  // The format is given here, on the caller's thread, because a unit may
  // allocate its buffers when it gets one.
  if (format.size != 0 && unit->SetFormat(&format) < 0) return ZvRef<QelFxP>();
  return unit;
}

void AddGraph(KSynthEffectsPlan* plan, int32_t line, const char* open, const char* closeEnd,
              const KSynthLineFormats& formats) {
  const ZvAudioFormat& f = line == -1 ? formats.master : formats.line;
  ZvRef<QelFxP> unit = MakeUnit(QEL_FX_TYPE_MATRIX, open, closeEnd, f, formats.context);
  // A graph that can't be built is left out of the plan, and the scan still succeeds.
  if (!unit) return;
  KSynthLineUnit u;
  u.line = line;
  u.unit = unit;
  plan->units.push_back(std::move(u));
}

}  // namespace

// Units are added as their sections are read, so after an error the plan may already hold those of
// earlier sections.
ZvResult KSynthScanEffects(const char* text, int32_t length, const KSynthLineFormats& formats,
                           KSynthEffectsPlan* plan) {
  if (!plan) return ZV_ERR_ARG;
  const char* end = TextEnd(text, length);
  if (!text || !StartsNoCase(text, end, "<effects")) return ZV_ERR_ARG;
  const char* close = FindNoCase(text, end, "</effects>");
  if (!close) return ZV_ERR_ARG;
  if (FindNoCase(text, end, " a=\"1\"")) plan->clearPosts = true;

  // This is the first graph of the text, and it may belong to a line section. The loop below drops
  // it as master when a section turns out to own it.
  const char* master = FindNoCase(text, end, "<fxm");
  const char* masterClose = master ? FindNoCase(master, end, "/fxm>") : nullptr;
  if (master && (!masterClose || masterClose > close)) return ZV_ERR_ARG;

  const char* q = text;
  while (const char* section = FindNoCase(q, close, "<fxline")) {
    const char* sectionEnd = FindNoCase(section, close, "</fxline>");
    if (!sectionEnd) return ZV_ERR_ARG;
    const char* attr = FindNoCase(section, sectionEnd, "line=\"");
    if (!attr) return ZV_ERR_ARG;
    int32_t line = IntAt(attr + 6, sectionEnd);
    const char* open = FindNoCase(section, sectionEnd, "<fxm");
    const char* graphClose = open ? FindNoCase(open, sectionEnd, "/fxm>") : nullptr;
    if (!graphClose) return ZV_ERR_ARG;
    if (open == master) master = nullptr;
    // The 5 takes in "/fxm>", so the unit gets the graph with its closing tag.
    AddGraph(plan, line, open, graphClose + 5, formats);
    q = sectionEnd + 9;
  }
  // A graph outside every line section is the master post unit.
  if (master) AddGraph(plan, -1, master, masterClose + 5, formats);
  return ZV_OK;
}

// A line without voices gives ZV_OK and an empty set, which means clear; a unit that can't be
// built gives 1, so the two can be told apart. For <fxms l="3" p="8"> the line is 3 and the voice
// count 8.
ZvResult KSynthScanSet(const char* text, int32_t length, const KSynthLineFormats& formats,
                       KSynthSetPlan* plan) {
  if (!plan || !text) return ZV_ERR_ARG;
  const char* end = TextEnd(text, length);
  if (end - text < 12 || !StartsNoCase(text, end, "<fxms") || !IsSpace(text[5]))
    return ZV_ERR_ARG;
  // The attributes are looked for in the opening tag only, so the letters of
  // the graph inside are never taken for them.
  const char* tagEnd = static_cast<const char*>(std::memchr(text + 6, '>', size_t(end - text - 6)));
  const char* bound = tagEnd ? tagEnd : end;
  auto findLetter = [&](char c) -> const char* {
    for (const char* p = text + 6; p < bound; ++p)
      if (Lower(*p) == c) return p;
    return nullptr;
  };
  // The first l in the tag has to be the attribute itself, followed directly by =" and the number.
  const char* l = findLetter('l');
  if (!l || bound - l < 3 || l[1] != '=' || l[2] != '"') return ZV_ERR_ARG;
  int32_t line = IntAt(l + 3, bound);
  if (line < 0) return ZV_ERR_ARG;
  plan->line = line;
  plan->set.reset();

  int32_t voices = 0;
  if (const char* p = findLetter('p')) {
    const char* v = p + 1;
    // The number may also follow the letter directly, without =" before it.
    if (bound - v >= 2 && v[0] == '=' && v[1] == '"') v += 2;
    voices = IntAt(v, bound);
    if (voices < 0) return ZV_ERR_ARG;
  }
  if (voices == 0) return ZV_OK;  // clears the line's set
  plan->set = MakeUnit(QEL_FX_TYPE_MATRIX_SET, text, end, formats.set, formats.context);
  return plan->set ? ZV_OK : 1;
}

// Looks at the opening only: 1 suits KSynthScanEffects and 2 suits KSynthScanSet, but either scan
// can still reject the text.
int KSynthEffectTextKind(const char* text, int32_t length) {
  const char* end = TextEnd(text, length);
  if (!text) return 0;
  if (end - text > 8 && StartsNoCase(text, end, "<effects")) return 1;
  if (end - text > 5 && StartsNoCase(text, end, "<fxms") && IsSpace(text[5])) return 2;
  return 0;
}

// Reads texts such as <fxmsc v="2,0,1,3,7"/>: s addresses the set, c selects id 132 with four
// values, 2 is the line and 0, 1, 3, 7 are the values. On a return of 0 the id may already have
// been changed, while the other fields are untouched.
int KSynthParseLineParam(const char* text, int32_t length, KSynthLineParamMessage* msg) {
  const char* end = TextEnd(text, length);
  if (!text || !msg || end - text < 6 || !StartsNoCase(text, end, "<fxm")) return 0;
  char target = Lower(text[4]);
  char kind = Lower(text[5]);
  // The space test keeps out the set text "<fxms ", whose s is part of the tag name.
  if ((target != 'i' && target != 's') || IsSpace(text[5])) return 0;
  int32_t count;
  switch (kind) {
    case 'c': msg->id = 132; count = 4; break;
    case 'i': msg->id = 131; count = 3; break;
    case 'p': msg->id = 133; count = 3; break;
    default: return 0;
  }
  const char* v = FindNoCase(text, end, "v=\"");
  if (!v) return 0;
  v += 3;
  const char* quote = static_cast<const char*>(std::memchr(v, '"', size_t(end - v)));
  if (!quote || end - quote < 3 || quote[1] != '/' || quote[2] != '>') return 0;
  // A line, then count values; the last one is a parameter value (a whole
  // number or an 8.24 decimal).
  const char* p = v;
  int32_t values[5] = {0, 0, 0, 0, 0};
  for (int32_t i = 0; i <= count; ++i) {
    // Catches an empty list and a comma with nothing after it.
    if (p >= quote) return 0;
    const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(quote - p)));
    const char* stop = comma ? comma : quote;
    values[i] = i == count ? QelFxParams_ParseValue(p, static_cast<int32_t>(stop - p), 0)
                           : IntAt(p, stop);
    if (i < count && !comma) return 0;
    p = comma ? comma + 1 : quote;
  }
  msg->toSet = target == 's';
  msg->line = values[0];
  msg->count = count;
  for (int32_t i = 0; i < count; ++i) msg->values[i] = values[i + 1];
  return 1;
}

int KSynthParseDrumLine(const char* text, int32_t length, int32_t* line, int32_t* flag) {
  static const char kPrefix[] = "CorvastrelleDrumLineAssign:";
  const char* end = TextEnd(text, length);
  if (!text || !StartsNoCase(text, end, kPrefix)) return 0;
  const char* p = text + sizeof kPrefix - 1;
  *line = IntAt(p, end);
  const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
  *flag = comma ? IntAt(comma + 1, end) : 0;
  return 1;
}
