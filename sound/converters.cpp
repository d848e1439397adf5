/*
 * Turns a piece in memory into something the renderer can play, by one of several converters
 * chosen by format number. The generative converter loads the data into a unit and hands back a
 * slave that renders it. The packed converter splits a container into members, loads its banks,
 * makes one empty sample set per wavetable section, then scans the text document and sends
 * instruments, effects and control text to the renderer in document order. Sets sit in numbered
 * slots that the document refers to by position, so slots must not shift while it is read. They
 * leave the renderer before they are released.
 */
#include "sound/converters.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "audio/qel_decode.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_stream.h"
#include "fx/fx_factory.h"
#include "sound/midifile.h"
#include "sound/mod_converter.h"
#include "sound/qel_mom.h"
#include "sound/qel_mom_p.h"

// A generator unit reads its events word alike from a renderer's block
// information and from the output adaptor's record.
static_assert(offsetof(QelFxEventRecord, events) == offsetof(QelMomBlockInfo, events),
              "the event word of both block records lies at the same place");

// Gives the caller one reference, to be released when done. An unknown format and a failed
// allocation both come back as nullptr, so the caller cannot tell them apart.
QelMomMidifileMeta* QelMomMidifileMeta_Create(int32_t format) {
  QelMomMidifileMeta* converter = nullptr;
  switch (format) {
    case QELMOMMIDIFILE_FORMAT_VRQ: converter = new (std::nothrow) QelMomMidifileMetaVrq(); break;
    case QELMOMMIDIFILE_FORMAT_MOD: converter = new (std::nothrow) QelMomMidifileMetaMod(); break;
    case QELMOMMIDIFILE_FORMAT_GENWOLD:
      converter = new (std::nothrow) QelMomMidifileMetaGenwold();
      break;
    default: return nullptr;
  }
  // Counted from the start, so a converter whose Convert fails early is still
  // released by its one reference.
  if (converter) converter->Init();
  return converter;
}

// ---------------------------------------------------------------------------
// Sample decoding

ZvResult QelMomDls_DecodeSample(const uint8_t* data, uint32_t size, QelMomDlsDecodedSample* out) {
  // Past this check the output record is cleared before decoding starts, so a failed call leaves a
  // default record and not the result of an earlier sample.
  if (!data || !out) return ZV_ERR_ARG;
  *out = QelMomDlsDecodedSample();
  ZvStream_ReadOnly_MemoryBlock* in = ZvStream_ReadOnly_MemoryBlock::Create(data, size, 0);
  if (!in) return ZV_ERR_NOMEM;
  QelDecodeFormat format{};
  int64_t frames = 0;
  ZvPtrResult<uint8_t> pcm = QelDecode_ReadAll(in, &format, &frames);
  in->Release();
  // Out of memory keeps its own code because the set builder's caller treats it as fatal; the
  // other decoder failures become an argument error.
  if (!pcm) return pcm.code == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
  // From here the buffer is freed on each early return, until release() hands it to the output
  // record.
  std::unique_ptr<uint8_t[]> owned(pcm.ptr);
  // The frame limit leaves room for 8 bytes a frame, which is 2 channels of 4 bytes. So 536870911
  // frames pass, and their byte count still fits in 32 bits.
  if (format.channels < 1 || format.channels > 2 || format.sampleRate <= 0 || frames < 0 ||
      frames > int64_t{UINT32_MAX} / 8)
    return ZV_ERR_ARG;
  if (format.bits == 32) {
    // Full-scale 32-bit samples keep their upper 16 bits, in place.
    const int64_t samples = frames * format.channels;
    // Source and destination share one buffer, so the loop must run upwards. Sample 1 is read from
    // bytes 4 to 7 and written to bytes 2 and 3, which were already consumed. A value of
    // 0x12345678 becomes 0x1234.
    auto* src = reinterpret_cast<const int32_t*>(owned.get());
    auto* dst = reinterpret_cast<int16_t*>(owned.get());
    for (int64_t i = 0; i < samples; ++i) dst[i] = static_cast<int16_t>(src[i] >> 16);
    format.bits = 16;
  }
  // Other depths, such as 24 bits, are refused here, after the 32-bit case has been turned into
  // 16.
  if (format.bits != 8 && format.bits != 16) return ZV_ERR_ARG;
  // Ownership of the array passes to the caller through the record.
  out->data = owned.release();
  out->frames = static_cast<uint32_t>(frames);
  out->bits = format.bits;
  out->rate = static_cast<uint32_t>(format.sampleRate);
  out->channels = format.channels;
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Generative pieces

bool QelMomGenwold_Available() {
  QelFxCreateRecord probe;
  probe.probe = 1;
  return QelFxP_CreateUnit(QELMOM_GENWOLD_CLASS_PATH, &probe).code == ZV_OK;
}

// Refusing a null unit here is what lets the slave's other methods use unit_ without a check. The
// slave takes its own share, so the caller may drop its reference afterwards.
QelMomGenwoldSlave* QelMomGenwoldSlave::Create(QelMomGenwoldUnit* unit) {
  if (!unit) return nullptr;
  return ZvCreate(new (std::nothrow) QelMomGenwoldSlave(), [&](QelMomGenwoldSlave* s) {
    s->unit_ = ZvRef<QelMomGenwoldUnit>::Share(unit);
    return s->Init();
  });
}

// The unit is given the address of the slave's copy and not the caller's pointer, so the caller's
// format may go away after the call. A null format keeps the previous one.
void QelMomGenwoldSlave::SetFormat(const ZvAudioFormat* format) {
  if (!format) return;
  format_ = *format;
  unit_->SetFormat(&format_);
}

// Anything but ZV_OK from the unit becomes -1, so the unit's particular error code is lost here.
int QelMomGenwoldSlave::RenderOrDecline(int32_t* buffer, QelMomBlockInfo* info) {
  return unit_->Process(buffer, info) == ZV_OK ? 0 : -1;
}

// Answers question 3 alone: 1 once the unit's finished parameter reads exactly 1. Other questions
// get 0, the same answer as "not finished".
intptr_t QelMomGenwoldSlave::Query(int32_t what, intptr_t) {
  if (what != 3) return 0;
  return unit_->GetParam(QELMOM_GENWOLD_FINISHED) == 1 ? 1 : 0;
}

// Returns nullptr for a null slave or one of another kind, so it may be called on a slave of
// unknown origin.
QelMomGenwoldUnit* QelMomGenwold_UnitOfSlave(QelMomRSlave* slave) {
  auto* bridge = dynamic_cast<QelMomGenwoldSlave*>(slave);
  return bridge ? bridge->Unit() : nullptr;
}

QelMomMidifileMetaGenwold::~QelMomMidifileMetaGenwold() = default;

int QelMomMidifileMetaGenwold::Convert(const uint8_t* data, int32_t size, QelMom* renderer,
                                       AVEQELMOMMETA_ANALYSE* record) {
  const QelMomMidifileOptions* options = record ? record->options : nullptr;
  // The transpose is read only from an options record that declares at least 16 bytes. It goes to
  // the renderer before the data is checked, so it stays set there even when the conversion then
  // fails.
  if (options && options->size >= 16 && renderer) renderer->Control(36, options->transpose);
  if (!ZvBase::Init() || !data || size < 0) return 0;

  QelFxCreateRecord create;
  create.creationValue = record ? static_cast<uintptr_t>(record->optionsWord5) : 0;
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(QELMOM_GENWOLD_CLASS_PATH, &create);
  if (!made) return 0;  // the generative engine is not there
  // This reference keeps the unit alive through loading and is dropped on return. The slave's own
  // share carries the unit on from there.
  ZvRef<QelFxP> held = ZvRef<QelFxP>::Adopt(made.ptr);
  auto* unit = dynamic_cast<QelMomGenwoldUnit*>(held.get());
  if (!unit || unit->LoadPiece(data, size) != ZV_OK) return 0;
  slave_ = ZvRef<QelMomGenwoldSlave>::Adopt(QelMomGenwoldSlave::Create(unit));
  if (!slave_) return 0;
  if (record) {
    // The cast to the base class comes before the cast to an integer, so the reader can turn the
    // number straight back into a QelMomRSlave pointer. No reference goes with it: slave_ keeps
    // the object alive, so the converter must outlive its use.
    record->controlValue = reinterpret_cast<intptr_t>(static_cast<QelMomRSlave*>(slave_.get()));
    record->result = 1;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Text scanning of the piece document. The document is a NUL-terminated copy;
// every search is bounded by an end pointer as well.

namespace {

// Folds ASCII letters without asking the locale, so tag names compare the same on each system.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first place in [from, end) where text starts, ignoring ASCII case.
const char* FindNoCase(const char* from, const char* end, const char* text) {
  const size_t n = std::strlen(text);
  // Comparing lengths first keeps p + n within the range. A text longer than what remains is
  // simply not found.
  if (!from || from >= end || static_cast<size_t>(end - from) < n) return nullptr;
  for (const char* p = from; p + n <= end; ++p) {
    size_t k = 0;
    while (k < n && Lower(p[k]) == Lower(text[k])) ++k;
    if (k == n) return p;
  }
  return nullptr;
}

const char* Find(const char* from, const char* end, const char* text) {
  const size_t n = std::strlen(text);
  if (!from || from >= end || static_cast<size_t>(end - from) < n) return nullptr;
  for (const char* p = from; p + n <= end; ++p)
    if (std::memcmp(p, text, n) == 0) return p;
  return nullptr;
}

// True when the element name at p (just after '<') is name, followed by white
// space (or by the end of the tag: an element without attributes).
bool NameIs(const char* p, const char* end, const char* name) {
  // More than n characters must remain, because the one after the name is read too. That character
  // makes it a whole-name match: "rgn" accepts "<rgn " and "<rgn>" but not "<rgnx".
  const size_t n = std::strlen(name);
  if (static_cast<size_t>(end - p) <= n) return false;
  for (size_t k = 0; k < n; ++k)
    if (Lower(p[k]) != Lower(name[k])) return false;
  const char after = p[n];
  return IsBlank(after) || after == '>' || after == '/';
}

// Finds "<name" (as a whole name) in [from, end).
const char* FindElement(const char* from, const char* end, const char* name) {
  // Jumps from one '<' to the next and returns the address of the '<' itself, not of the name. A
  // null start gives nullptr.
  for (const char* p = from; p && p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!p) return nullptr;
    if (NameIs(p + 1, end, name)) return p;
  }
  return nullptr;
}

// The end of the tag that starts at tag: its '>' (or end when there is none).
const char* TagEnd(const char* tag, const char* end) {
  const char* gt = static_cast<const char*>(std::memchr(tag, '>', static_cast<size_t>(end - tag)));
  return gt ? gt : end;
}

// A piece of someone else's text, not NUL-terminated. A null text means the attribute was not
// found, while a length of 0 with a text means it was there with an empty value.
struct Span {
  const char* text = nullptr;
  int32_t length = 0;
};

// The value of name=... inside [tag, tagEnd): quoted with " or ', or bare up
// to white space, '/' or '>'. The name must start after white space.
bool Attribute(const char* tag, const char* tagEnd, const char* name, Span* out) {
  const size_t n = std::strlen(name);
  // Starting one past the '<' makes p[-1] readable from the first step, and p + n < tagEnd keeps
  // the name comparison inside the tag.
  for (const char* p = tag + 1; p + n < tagEnd; ++p) {
    if (!IsBlank(p[-1])) continue;
    size_t k = 0;
    while (k < n && Lower(p[k]) == Lower(name[k])) ++k;
    if (k != n) continue;
    const char* v = p + n;
    while (v < tagEnd && IsBlank(*v)) ++v;
    // Asking for '=' after optional blanks also rejects longer names: searching "start" in
    // "startx=5" stops at 'x' and moves on. With kmin = "36" the value is the two characters 36.
    if (v >= tagEnd || *v != '=') continue;
    ++v;
    while (v < tagEnd && IsBlank(*v)) ++v;
    if (v < tagEnd && (*v == '"' || *v == '\'')) {
      const char quote = *v++;
      const char* close = static_cast<const char*>(std::memchr(v, quote, size_t(tagEnd - v)));
      // A quote that is not closed within the tag ends the search as not found; a later attribute
      // of the same name is not tried.
      if (!close) return false;
      *out = Span{v, static_cast<int32_t>(close - v)};
      return true;
    }
    const char* e = v;
    while (e < tagEnd && !IsBlank(*e) && *e != '/' && *e != '>') ++e;
    *out = Span{v, static_cast<int32_t>(e - v)};
    return true;
  }
  return false;
}

// Leaves *value untouched when the attribute is missing. IntAttributeOr depends on this to keep
// its fallback.
bool IntAttribute(const char* tag, const char* tagEnd, const char* name, int32_t* value) {
  Span s;
  if (!Attribute(tag, tagEnd, name, &s)) return false;
  *value = QelFx_ParseInt(s.text, s.length);
  return true;
}

int32_t IntAttributeOr(const char* tag, const char* tagEnd, const char* name, int32_t fallback) {
  int32_t v = fallback;
  IntAttribute(tag, tagEnd, name, &v);
  return v;
}

struct ArtAttribute {
  const char* name;
  int word;
};

// Pairs each articulation attribute with the word of the record it fills. An attribute the element
// lacks leaves its word as Reset made it.
const ArtAttribute kArtAttributes[] = {
    {"aedel", DLS_ART_EG1_DELAY},      {"aeatt", DLS_ART_EG1_ATTACK},
    {"aehol", DLS_ART_EG1_HOLD},       {"aedec", DLS_ART_EG1_DECAY},
    {"aerel", DLS_ART_EG1_RELEASE},    {"aesus", DLS_ART_EG1_SUSTAIN},
    {"vlfre", DLS_ART_VIB_FREQUENCY},  {"vldel", DLS_ART_VIB_DELAY},
    {"vlpit", DLS_ART_VIB_PITCH},      {"vlpcc", DLS_ART_VIB_PITCH_CC1},
    {"mlfre", DLS_ART_LFO_FREQUENCY},  {"mldel", DLS_ART_LFO_DELAY},
    {"mlpit", DLS_ART_LFO_PITCH},      {"mlpcc", DLS_ART_LFO_PITCH_CC1},
};

// Shared by the requests that add instruments and the one that removes a set. Fields not set here
// keep the type's defaults until the caller fills them.
QelMomCustomInstrumentRequest Request(QelMomDls* set, int32_t kind) {
  QelMomCustomInstrumentRequest r;
  r.size = 28;
  r.set = set;
  r.kind = kind;
  return r;
}

}  // namespace

int32_t QelMomMidifileMetaVrq_ReadArticulation(const char* from, const char* end,
                                               const char* elementName,
                                               QelMomDlsArticulation* record) {
  // Resetting first means the record is usable even when no element is found, which returns 0 and
  // is not an error.
  record->Reset();
  if (!from || from >= end) return 0;
  const char* tag = FindElement(from, end, elementName);
  if (!tag) return 0;
  const char* tagEnd = static_cast<const char*>(std::memchr(tag, '>', size_t(end - tag)));
  // The element must close itself with "/>", otherwise the result is an error, which the callers
  // take as a malformed instrument or region. Reading one character back is fine, as the '<' and
  // the name come before.
  if (!tagEnd || tagEnd[-1] != '/') return ZV_ERR_ARG;
  int32_t count = 0;
  // The count is of attributes present, whatever their values: <art aeatt=5 aerel=9/> gives 2. The
  // bare 9 ends at the '/'.
  for (const ArtAttribute& a : kArtAttributes) {
    int32_t v = 0;
    if (!IntAttribute(tag, tagEnd, a.name, &v)) continue;
    record->words[a.word] = v;
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Packed synth pieces

// One read of a piece document into the renderer.
class QelMomMidifileMetaVrq::Document {
 public:
  Document(QelMomMidifileMetaVrq* owner, const char* text, const char* end)
      : owner_(owner), text_(text), end_(end) {}

  // 0, or -998 out of memory. A malformed section or a missing closing tag
  // ends the read; what was loaded before stays loaded.
  ZvResult Read() {
    const char* p = text_;
    // Each handler returns where to go on, or nullptr to end the read. A null is not a failure:
    // the loop stops and the result is still ZV_OK.
    while (p && p < end_) {
      p = static_cast<const char*>(std::memchr(p, '<', size_t(end_ - p)));
      if (!p) break;
      const char* name = p + 1;
      if (name < end_ && *name == '!') {
        p = Skip(p, "-->");
      } else if (name < end_ && *name == '?') {
        p = Skip(p, "?>");
      } else if (NameIs(name, end_, "midi")) {
        p = SkipMidi(p);
      } else if (NameIs(name, end_, "dlswavetable")) {
        p = DlsWavetable(p);
      } else if (NameIs(name, end_, "samplewavetable")) {
        p = SampleWavetable(p);
      } else if (NameIs(name, end_, "effects")) {
        p = Text(p, "</effects>", 16);
      } else if (NameIs(name, end_, "fxms")) {
        p = Text(p, "</fxms>", 17);
      } else {
        // Steps past the '<' alone, so the children of an unknown element are still visited. This
        // is how sections nested inside an outer root element are found.
        ++p;
      }
      // Build sets this field when memory runs out; other build errors cost one set and the read
      // goes on.
      if (failure_ == ZV_ERR_NOMEM) return failure_;
    }
    return ZV_OK;
  }

 private:
  const char* Skip(const char* p, const char* close) {
    const char* e = Find(p + 2, end_, close);
    return e ? e + std::strlen(close) : nullptr;
  }

  // The end of a midi element: its "/midi>" or its "/>", whichever comes
  // first. The "/midi>" is looked for only before the "/>", so a text of
  // elements ended by "/>" alone is not searched to its end for each.
  const char* SkipMidi(const char* p) {
    const char* b = Find(p, end_, "/>");
    const char* a = FindNoCase(p, b ? b : end_, "/midi>");
    return a ? a + 6 : b ? b + 2 : nullptr;
  }

  // The n-th module of the DLS members, n counted up to the first member
  // named so (ASCII case ignored). The names are put in a table once: a
  // document naming banks again and again among many members does not
  // compare each name with every member.
  QelMomDls* DlsModuleNamed(const Span& file) {
    if (!file.text) return nullptr;
    if (!dlsNamesRead_) {
      dlsNamesRead_ = true;
      int32_t n = 0;
      // The number must match the position in dlsModules_, which ReadMembers fills in the same
      // member order, with an empty entry for a bank that did not load. emplace keeps the first of
      // two equal names, yet n still advances: names A, A, B give A 0 and B 2.
      for (const auto& node : owner_->members_->nodes) {
        if (node->params[QELMOM_PARAM_KIND] != QELMOM_MEMBER_DLS) continue;
        dlsNames_.emplace(UpperName(node->GetName(), std::strlen(node->GetName())), n++);
      }
    }
    const auto at = dlsNames_.find(UpperName(file.text, size_t(file.length)));
    return at == dlsNames_.end() ? nullptr : owner_->DlsModule(at->second);
  }

  // A name as the members' comparison sees it: up to its first NUL, in
  // upper case.
  static std::string UpperName(const char* text, size_t length) {
    // The span comes from the document and may contain a NUL, while member names end at theirs.
    // Cutting here makes both kinds of key comparable.
    const void* nul = std::memchr(text, '\0', length);
    std::string name(text, nul ? size_t(static_cast<const char*>(nul) - text) : length);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return name;
  }

  const char* DlsWavetable(const char* p) {
    const char* close = FindNoCase(p, end_, "</dlswavetable>");
    if (!close) return nullptr;
    const char* tagEnd = TagEnd(p, close);
    Span file;
    Attribute(p, tagEnd, "file", &file);
    // Null when the attribute is missing, the name is unknown or the bank did not load. The items
    // are then skipped, and the read still continues after the closing tag.
    QelMomDls* module = DlsModuleNamed(file);
    for (const char* q = tagEnd; q && q < close; ++q) {
      q = static_cast<const char*>(std::memchr(q, '<', size_t(close - q)));
      if (!q) break;
      int32_t kind = NameIs(q + 1, close, "loadall")    ? QELMOM_CUSTOM_ANY
                     : NameIs(q + 1, close, "loadbank")  ? QELMOM_CUSTOM_BANK
                     : NameIs(q + 1, close, "loadpatch") ? QELMOM_CUSTOM_PATCH
                                                         : 0;
      if (kind == 0 || !module) continue;
      // An item ends at its '>', or where the next tag begins: one without
      // its '>' is not read on through all the items after it.
      const char* e = ItemEnd(q, close);
      QelMomCustomInstrumentRequest r = Request(module, kind);
      r.targetBank = static_cast<uint32_t>(IntAttributeOr(q, e, "frbank", 0));
      r.targetProgram = IntAttributeOr(q, e, "frpatch", 0);
      r.sourceBank = static_cast<uint32_t>(IntAttributeOr(q, e, "tobank", 0));
      r.sourceProgram = IntAttributeOr(q, e, "topatch", 0);
      owner_->renderer_->SetCustomInstrument(&r);
    }
    return close + std::strlen("</dlswavetable>");
  }

  // The first '>' or '<' after the '<' of an item at q, or close.
  static const char* ItemEnd(const char* q, const char* close) {
    for (const char* p = q + 1; p < close; ++p)
      if (*p == '>' || *p == '<') return p;
    return close;
  }

  // One <rgn ...> ... </rgn>; false when it is malformed.
  bool Region(const char* tag, const char* close) {
    const char* tagEnd = TagEnd(tag, close);
    QelMomDlsRegionRecord r;
    QelMomDlsInitRegionRecord(&r);
    Span file;
    // The name must leave room for the terminating NUL in the record's array. Too long a name
    // makes the region malformed instead of being cut short.
    if (!Attribute(tag, tagEnd, "file", &file) || file.length <= 0 ||
        file.length >= int32_t(sizeof r.file))
      return false;
    std::memcpy(r.file, file.text, size_t(file.length));
    r.file[file.length] = 0;
    // The pitch is required. The key and velocity limits that follow default to 0 and 127, so a
    // region that gives none covers the full range.
    if (!IntAttribute(tag, tagEnd, "pitch", &r.pitch)) return false;
    r.keyMin = IntAttributeOr(tag, tagEnd, "kmin", 0);
    r.keyMax = IntAttributeOr(tag, tagEnd, "kmax", 127);
    r.velMin = IntAttributeOr(tag, tagEnd, "vmin", 0);
    r.velMax = IntAttributeOr(tag, tagEnd, "vmax", 127);
    r.start = IntAttributeOr(tag, tagEnd, "start", -1);
    r.end = IntAttributeOr(tag, tagEnd, "end", -1);
    r.loop = IntAttributeOr(tag, tagEnd, "loop", 0);
    r.loopType = r.loopStart = r.loopLength = 0;
    // Searched from the end of the region's own tag, so the loop attribute read above and this
    // child element are not confused. Without the element the three loop fields stay 0.
    if (const char* loop = FindElement(tagEnd, close, "loop")) {
      const char* e = TagEnd(loop, close);
      r.loopType = IntAttributeOr(loop, e, "type", 0);
      r.loopStart = IntAttributeOr(loop, e, "start", 0);
      r.loopLength = IntAttributeOr(loop, e, "length", 0);
    }
    r.articulationCount = QelMomMidifileMetaVrq_ReadArticulation(tagEnd, close, "art",
                                                                 &r.articulation);
    if (r.articulationCount < 0) return false;
    regions_.push_back(r);
    return true;
  }

  // One <inst ...> ... </inst> with its regions; false when it is malformed.
  bool Instrument(const char* tag, const char* close) {
    const char* tagEnd = TagEnd(tag, close);
    QelMomDlsInstrumentRecord ins;
    QelMomDlsInitInstrumentRecord(&ins);
    ins.bank = IntAttributeOr(tag, tagEnd, "bank", 0);
    if (!IntAttribute(tag, tagEnd, "patch", &ins.patch)) return false;
    ins.isDrum = IntAttributeOr(tag, tagEnd, "isdrum", 0);
    // Regions of the section's instruments share one list, and an instrument marks its part by
    // index, since the vector may move as it grows. If the first instrument has 2 regions, the
    // second starts at 2.
    ins.firstRegion = static_cast<int32_t>(regions_.size());
    ins.articulationCount =
        QelMomMidifileMetaVrq_ReadArticulation(tagEnd, close, "iart", &ins.articulation);
    if (ins.articulationCount < 0) return false;
    for (const char* q = tagEnd; (q = FindElement(q, close, "rgn")) != nullptr;) {
      const char* rgnClose = FindNoCase(q, close, "</rgn>");
      // One malformed region rejects the instrument, and through it the whole section.
      // SampleWavetable then returns before Build, so the regions already collected are not used.
      if (!rgnClose || !Region(q, rgnClose)) return false;
      q = rgnClose + 6;
    }
    ins.regionCount = static_cast<int32_t>(regions_.size()) - ins.firstRegion;
    instruments_.push_back(ins);
    return true;
  }

  const char* SampleWavetable(const char* p) {
    const char* close = FindNoCase(p, end_, "</samplewavetable>");
    if (!close) return nullptr;
    // Counted before the contents are read, so a section without instruments still uses up its
    // number and the next one gets the right module.
    const int32_t index = wavetable_++;
    instruments_.clear();
    regions_.clear();
    for (const char* q = TagEnd(p, close); (q = FindElement(q, close, "inst")) != nullptr;) {
      const char* instClose = FindNoCase(q, close, "</inst>");
      if (!instClose || !Instrument(q, instClose)) return nullptr;
      q = instClose + 7;
    }
    if (!instruments_.empty()) Build(index);
    return close + std::strlen("</samplewavetable>");
  }

  void Build(int32_t index) {
    if (index >= owner_->SampleModuleCount()) return;
    // A reference to the slot and not a copy, so that the reset below empties the slot itself. The
    // vector must not grow while the document is read.
    ZvRef<QelMomDls>& module = owner_->sampleModules_[size_t(index)];
    if (!module) return;
    QelMomDlsCustom builder;
    builder.decoder = QelMomDls_DecodeSample;
    QelMomDlsPatchDescription patch;
    // The description points into the two vectors, so they must stay unchanged until Build
    // returns.
    patch.instruments = instruments_.data();
    patch.instrumentCount = static_cast<int32_t>(instruments_.size());
    patch.regions = regions_.data();
    patch.regionCount = static_cast<int32_t>(regions_.size());
    ZvResult r = builder.Build(module.get(), *owner_->members_, patch);
    if (r < 0) {
      if (r == ZV_ERR_NOMEM) failure_ = r;
      // The slot stays in the list, empty, so later sections keep their numbers. The set has not
      // been given to the renderer yet, so there is nothing to remove there.
      module.reset();  // a set that did not build is not played
      return;
    }
    QelMomCustomInstrumentRequest request = Request(module.get(), QELMOM_CUSTOM_ANY);
    owner_->renderer_->SetCustomInstrument(&request);
  }

  // The text from the element's '<' through its closing tag, to the renderer.
  const char* Text(const char* p, const char* closeTag, int32_t command) {
    const char* close = FindNoCase(p, end_, closeTag);
    if (!close) return nullptr;
    // The closing tag is part of the text: "<fxms>a</fxms>" is sent with length 14. The pointer
    // leads into the copy made by Load, which is freed when Load returns.
    const char* e = close + std::strlen(closeTag);
    QelMomSynthControl record;
    record.text = p;
    record.textLength = static_cast<int32_t>(e - p);
    owner_->renderer_->Control(command, reinterpret_cast<intptr_t>(&record));
    return e;
  }

  QelMomMidifileMetaVrq* owner_;
  const char* text_;
  const char* end_;
  int32_t wavetable_ = 0;
  ZvResult failure_ = ZV_OK;
  bool dlsNamesRead_ = false;
  std::unordered_map<std::string, int32_t> dlsNames_;  // upper-case name: module index
  std::vector<QelMomDlsInstrumentRecord> instruments_;
  std::vector<QelMomDlsRegionRecord> regions_;
};

namespace {

bool StartsWith(const uint8_t* data, uint32_t size, const char* text) {
  const size_t n = std::strlen(text);
  return data && size >= n && std::memcmp(data, text, n) == 0;
}

// Sample-wavetable sections of a document, as the reader will find them.
int32_t CountWavetables(const char* text, const char* end) {
  int32_t n = 0;
  // The step past each hit is needed, since the search would otherwise find the same '<' again.
  for (const char* p = text; (p = FindElement(p, end, "samplewavetable")) != nullptr; ++p) ++n;
  return n;
}

}  // namespace

QelMomMidifileMetaVrq::QelMomMidifileMetaVrq() = default;

// Destroying the converter also takes its sets out of the renderer, so it must be kept for as long
// as the piece plays.
QelMomMidifileMetaVrq::~QelMomMidifileMetaVrq() { ReleaseAll(); }

QelMomDls* QelMomMidifileMetaVrq::DlsModule(int32_t i) const {
  return i >= 0 && i < DlsModuleCount() ? dlsModules_[size_t(i)].get() : nullptr;
}

QelMomDls* QelMomMidifileMetaVrq::SampleModule(int32_t i) const {
  return i >= 0 && i < SampleModuleCount() ? sampleModules_[size_t(i)].get() : nullptr;
}

void QelMomMidifileMetaVrq::ReleaseAll() {
  // Every set leaves the renderer before its last reference goes, so no
  // voice still reads its waves.
  for (auto* list : {&dlsModules_, &sampleModules_}) {
    for (ZvRef<QelMomDls>& m : *list) {
      // Entries may be empty, from a bank that did not load or a set that did not build.
      if (m && renderer_) {
        QelMomCustomInstrumentRequest r = Request(m.get(), QELMOM_CUSTOM_REMOVE);
        renderer_->SetCustomInstrument(&r);
      }
    }
    list->clear();
  }
  members_.reset();
  genwold_.reset();
}

int QelMomMidifileMetaVrq::Convert(const uint8_t* data, int32_t size, QelMom* renderer,
                                   AVEQELMOMMETA_ANALYSE* record) {
  if (!ZvBase::Init()) return 0;
  ZvResult r = Load(data, size, renderer, record);
  // Reduces the result to 0 or 1. A document that breaks off at a malformed section still counts
  // as converted, because Read reports ZV_OK for it.
  return ZvIsFailureValue(r) && r != ZV_OK ? 0 : 1;
}

ZvResult QelMomMidifileMetaVrq::ReadMembers(const uint8_t* data, int32_t size,
                                            AVEQELMOMMETA_ANALYSE* record,
                                            const QelMomDlsLoadOptions* dlsOptions,
                                            int32_t* wavetables,
                                            const QelMomDlsSampleNode** document) {
  auto* context = dlsOptions ? static_cast<ZvContext*>(dlsOptions->context) : nullptr;
  members_.reset(new (std::nothrow) QelMomDlsCustomSampleFile(context));
  if (!members_) return ZV_ERR_NOMEM;
  ZvString message;
  ZvResult r = members_->ParseContainer(data, size_t(size), 0, &message);
  if (r < 0) return r;

  bool havePiece = false;
  for (const auto& node : members_->nodes) {
    const uint8_t* bytes = node->GetData();
    const uint32_t n = node->GetSize();
    // When there are several text members the last one wins, and the wavetable count is replaced
    // along with it, so the two stay a pair.
    switch (node->params[QELMOM_PARAM_KIND]) {
      case QELMOM_MEMBER_TEXT:
        *document = node.get();
        *wavetables = CountWavetables(reinterpret_cast<const char*>(bytes),
                                      reinterpret_cast<const char*>(bytes) + n);
        break;
      case QELMOM_MEMBER_PIECE: {
        if (havePiece) break;
        // Set before the piece is examined, so the first piece member decides: if it is unusable
        // the load fails, and a later one is not tried.
        havePiece = true;
        if (StartsWith(bytes, n, "MThd")) {
          if (record) {
            // Hands out the member's bytes without a copy, so they must stay in place for as long
            // as the caller reads them.
            record->replacementData = bytes;
            record->replacementSize = static_cast<int32_t>(n);
          }
          break;
        }
        if (!StartsWith(bytes, n, "<?xml") || QelMomMidifile_SniffFormat(bytes, int32_t(n)) !=
                                                  QELMOMMIDIFILE_FORMAT_GENWOLD)
          return ZV_ERR_UNKNOWN;
        genwold_ = ZvRef<QelMomMidifileMetaGenwold>::Adopt(new (std::nothrow)
                                                               QelMomMidifileMetaGenwold());
        if (!genwold_ || !genwold_->Convert(bytes, int32_t(n), renderer_, record)) {
          genwold_.reset();
          return ZV_ERR_UNKNOWN;
        }
        break;
      }
      case QELMOM_MEMBER_DLS: {
        // A bank that does not load leaves its entry empty.
        dlsModules_.push_back(ZvRef<QelMomDls>::Adopt(QelMomDls::Create(bytes, n, dlsOptions)));
        break;
      }
      default: break;
    }
  }
  return ZV_OK;
}

ZvResult QelMomMidifileMetaVrq::Load(const uint8_t* data, int32_t size, QelMom* renderer,
                                     AVEQELMOMMETA_ANALYSE* record) {
  // Must come before renderer_ is replaced: the sets of an earlier load have to be removed from
  // the renderer they were given to.
  ReleaseAll();
  renderer_ = renderer;
  if (!data || size < 0 || !renderer) return ZV_ERR_ARG;
  // The options word is taken as the address of the bank loading options. A missing record means
  // none.
  const QelMomDlsLoadOptions* dlsOptions =
      record ? reinterpret_cast<const QelMomDlsLoadOptions*>(record->optionsWord5) : nullptr;
  int32_t wavetables = 0;
  const QelMomDlsSampleNode* document = nullptr;
  ZvResult r = ReadMembers(data, size, record, dlsOptions, &wavetables, &document);
  if (r < 0) return r;

  // The slots have to exist before the document is read, since Build looks them up by section
  // number. They start without data and are filled there.
  for (int32_t i = 0; i < wavetables; ++i)
    sampleModules_.push_back(ZvRef<QelMomDls>::Adopt(QelMomDls::Create(nullptr, 0, nullptr)));
  if (!document || !document->GetData()) return ZV_OK;

  // A terminated copy: the member borrows the container's bytes.
  const uint32_t n = document->GetSize();
  // The size is widened before 1 is added, so that room for the NUL cannot wrap a 32-bit count to
  // 0.
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(n) + 1]);
  if (!text) return ZV_ERR_NOMEM;
  std::memcpy(text.get(), document->GetData(), n);
  text[n] = 0;
  Document reader(this, text.get(), text.get() + n);
  return reader.Read();
}

// ---------------------------------------------------------------------------
// The renderer proxy as an event owner

namespace {

// Lets event lists be given back through an owner object. It holds a reference to the proxy, so
// the proxy is still there when a chain comes back to be freed.
class QelMomPEventListOwner : public QelFxEventListOwner {
 public:
  const char* GetClassName() const override { return "QelMomPEventListOwner"; }
  void FreeEventList(QelMomREvent* chain) override { proxy->FreeEventList(chain); }
  ZvRef<QelMomP> proxy;
};

}  // namespace

QelFxEventListOwner* QelMomP_CreateEventListOwner(QelAudioContext* context) {
  if (!context) return nullptr;
  QelMomConfig config;
  config.mode = 1;
  config.zvContext = context->GetZvContext();
  return ZvCreate(new (std::nothrow) QelMomPEventListOwner(), [&](QelMomPEventListOwner* o) {
    o->proxy = ZvRef<QelMomP>::Adopt(QelMomP_Create(nullptr, &config));
    // Without a proxy the initialiser answers 0 and Init is not called, so an owner with nothing
    // to free through is not set up.
    return o->proxy ? o->Init() : 0;
  });
}
