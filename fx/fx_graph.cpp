/*
 * Reads a graph of units from tagged text, runs it block by block and lets an editor change its
 * links and parameters. Nodes keep the order of the text and links reach only backwards, so one
 * pass in that order is enough: a control stage works out modulation values and sums them per
 * target port, then a signal stage sends one block through the remaining units in series. A
 * junction replaces that block with the scaled sum of what earlier nodes sent it. A voice set runs
 * copies of one graph on the same input, adds their outputs and assigns notes to voices by stamps.
 */
#include "fx/fx_graph.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "foundation/zv_text.h"
#include "fx/fx_factory.h"

// ---------------------------------------------------------------------------
// Nodes and links

// The accumulated modulation value of one parameter of a node. Port records
// are only ever appended (a link may be moved to another port while the
// audio thread runs), so the list is walked through atomic next pointers and
// a record without links is no longer applied.
struct QelFxMPort {
  std::atomic<QelFxMPort*> next{nullptr};
  // Set before the record is published and not changed afterwards, so the audio thread can read it
  // without an atomic.
  int32_t port = 0;
  // Sum of the scaled control values of the current block. The control stage of Process adds to it
  // and ApplyPorts reads and clears it, so it belongs to the thread that runs Process.
  int32_t value = 0;
  std::atomic<int32_t> links{0};
};

// A control link is one object that both ends share, so its two views always
// carry the same scale and port.
struct QelFxMControlLink {
  std::atomic<int32_t> scale{0};
  std::atomic<int32_t> port{0};
  QelFxMNode* source = nullptr;
  QelFxMNode* target = nullptr;
  // The record Process adds this link's value to. The running graph follows this pointer alone;
  // port is there for the editor's queries and for WriteText.
  std::atomic<QelFxMPort*> portRecord{nullptr};
};

// Carries a node's output into a junction. Unlike a control link it keeps its target for life;
// only the scale can be changed once the graph is read.
struct QelFxMJunctionLink {
  std::atomic<int32_t> scale{0};
  QelFxMNode* source = nullptr;
  QelFxMNode* junction = nullptr;
};

// One unit with its links. The receiving node owns a link and the source holds a plain pointer to
// it. index is the position in nodes_ and also the number by which links in the text name a node,
// 0 being the graph's input.
struct QelFxMNode {
  bool hasType = false;  // false for the input node
  std::string typeName;
  bool hasParamText = false;
  std::string paramText;
  ZvRef<QelFxP> unit;
  int32_t index = 0;
  int32_t controlRate = 0;
  int32_t isJunction = 0;

  std::atomic<QelFxMPort*> ports{nullptr};
  QelFxMPort* portsTail = nullptr;
  // Owns the port records. Each is allocated on its own, so its address stays put when the vector
  // grows and the list the audio thread walks remains valid.
  std::vector<std::unique_ptr<QelFxMPort>> portStore;

  std::vector<QelFxMControlLink*> controlOut;
  std::vector<QelFxMJunctionLink*> junctionOut;
  std::vector<std::unique_ptr<QelFxMControlLink>> controlIn;    // owns the links
  std::vector<std::unique_ptr<QelFxMJunctionLink>> junctionIn;  // owns the links

  // The record for a port, appended (and published last) the first time.
  QelFxMPort* PortFor(int32_t id) {
    for (QelFxMPort* p = ports.load(std::memory_order_acquire); p;
         p = p->next.load(std::memory_order_acquire))
      if (p->port == id) return p;
    std::unique_ptr<QelFxMPort> made(new (std::nothrow) QelFxMPort());
    if (!made) return nullptr;
    made->port = id;
    QelFxMPort* raw = made.get();
    portStore.push_back(std::move(made));
    // The release store is the last step, so a reader that sees the record also sees its port.
    // portsTail and portStore are plain fields, hence two threads must not append to the same node
    // at once.
    if (portsTail)
      portsTail->next.store(raw, std::memory_order_release);
    else
      ports.store(raw, std::memory_order_release);
    portsTail = raw;
    return raw;
  }
};

namespace {

constexpr size_t npos = std::string::npos;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A NUL-terminated, ASCII-lower-cased copy that ends at the first NUL.
std::string LowerCopy(const char* text, int32_t length) {
  size_t n = 0;
  if (text && length > 0) {
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
    n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text)
            : static_cast<size_t>(length);
  }
  std::string s(text ? text : "", n);
  // The whole text is folded, parameter strings included, so nodes hold lower-case type names and
  // parameters.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// pattern within [from, limit), or npos. Only that span is searched: a
// search to the end of the text for every tag made reading a graph
// quadratic in its units.
size_t FindIn(const std::string& s, const char* pattern, size_t from, size_t limit) {
  if (limit > s.size()) limit = s.size();
  if (from >= limit) return npos;
  // The view is cut at limit, so a match has to end before it, not merely begin there.
  size_t at = std::string_view(s).substr(0, limit).find(pattern, from);
  return at;
}

// One attribute value of a tag: searched as name="..." in [from, tagEnd).
struct Attr {
  bool found = false;
  bool closed = true;  // false when the value runs past the tag end
  size_t begin = 0;
  size_t end = 0;      // the closing quote
};

Attr FindAttr(const std::string& s, const char* namePattern, size_t from, size_t tagEnd) {
  Attr a;
  size_t at = FindIn(s, namePattern, from, tagEnd);
  if (at == npos) return a;
  a.found = true;
  a.begin = at + std::strlen(namePattern);
  // In <unit t="j"/> the name pattern is found at 6, so begin is 9 and the closing quote, end, is
  // 10; the value is the one character between. The quote must come before tagEnd, here 11, or the
  // attribute counts as found but not closed.
  size_t quote = a.begin < tagEnd ? std::string_view(s).substr(0, tagEnd).find('"', a.begin) : npos;
  if (quote == npos) {
    a.closed = false;
    return a;
  }
  a.end = quote;
  return a;
}

// The first of two spellings of an attribute.
Attr FindAttr2(const std::string& s, const char* first, const char* second, size_t from,
               size_t tagEnd) {
  Attr a = FindAttr(s, first, from, tagEnd);
  return a.found ? a : FindAttr(s, second, from, tagEnd);
}

struct ParsedLink {
  int32_t source;
  int32_t port;  // control links only
  int32_t scale;
};

const char* FindChar(const char* p, const char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// Splits "e1;e2;..." and hands each entry to fn; a final ';' or blanks after
// the last entry are allowed. False as soon as fn refuses an entry.
template <typename Fn>
bool ForEachEntry(const char* p, const char* end, Fn fn) {
  // Blanks before an entry are skipped, but an empty entry is not: in "1,1;;2,1" the middle one
  // reaches fn, and both parsers below refuse it for lacking a comma.
  for (;;) {
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end) return true;
    const char* semi = FindChar(p, end, ';');
    const char* entryEnd = semi ? semi : end;
    if (!fn(p, entryEnd)) return false;
    if (!semi) return true;
    p = semi + 1;
  }
}

int32_t Len(const char* a, const char* b) { return static_cast<int32_t>(b - a); }

// "source#port,scale" entries.
bool ParseControlLinks(const char* p, const char* end, std::vector<ParsedLink>* out) {
  // "2#5,.5" gives source 2, port 5 and the scale text ".5". The comma is looked for after the
  // '#', so one that stands before it does not count.
  return ForEachEntry(p, end, [out](const char* e, const char* eEnd) {
    const char* hash = FindChar(e, eEnd, '#');
    if (!hash) return false;
    const char* comma = FindChar(hash + 1, eEnd, ',');
    if (!comma) return false;
    out->push_back(ParsedLink{QelFx_ParseInt(e, Len(e, hash)),
                              QelFx_ParseInt(hash + 1, Len(hash + 1, comma)),
                              QelFxParams_ParseValue(comma + 1, Len(comma + 1, eEnd), 1)});
    return true;
  });
}

// "source,scale" entries.
bool ParseJunctionInputs(const char* p, const char* end, std::vector<ParsedLink>* out) {
  return ForEachEntry(p, end, [out](const char* e, const char* eEnd) {
    const char* comma = FindChar(e, eEnd, ',');
    if (!comma) return false;
    out->push_back(ParsedLink{QelFx_ParseInt(e, Len(e, comma)), 0,
                              QelFxParams_ParseValue(comma + 1, Len(comma + 1, eEnd), 1)});
    return true;
  });
}

// A new NUL-terminated copy for the caller (delete[]), or null.
char* Duplicate(const std::string& s) {
  char* p = new (std::nothrow) char[s.size() + 1];
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Shortest decimal text of an 8.24 scale that reads back (mode 1) as the
// value the single-precision writer can express.
std::string FormatScale(int32_t scale) {
  char buf[64];
  std::string best;
  for (int decimals = 1; decimals <= 24; ++decimals) {
    // Tries one decimal, then two, and stops at the first text that reads back as the same scale.
    // If none does, the longest one tried is returned.
    if (QelFxP_FormatParamValue(buf, sizeof buf, scale, decimals) < 0) break;
    best = buf;
    if (QelFxParams_ParseValue(buf, 1) == scale) break;
  }
  return best;
}

void CopySamples(int32_t n, int32_t* dst, const int32_t* src) {
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(int32_t));
}

void ClearSamples(int32_t n, int32_t* dst) {
  if (n > 0) std::memset(dst, 0, static_cast<size_t>(n) * sizeof(int32_t));
}

// Callers state the size of their message, and one smaller than the struct is refused before any
// other field is read. A larger one is accepted.
bool ValidMessage(const QelFxNodeMessage* m) {
  return m && m->size >= static_cast<int32_t>(sizeof(QelFxNodeMessage));
}

}  // namespace

// ---------------------------------------------------------------------------
// QelFxM: reading

QelFxM::QelFxM() = default;
// Defined here because the unique_ptrs in nodes_ can only delete a QelFxMNode where that type is
// complete.
QelFxM::~QelFxM() = default;

int QelFxM::Init(const QelFxCreateRecord* record) { return InitKeepingTags(record, nullptr); }

// Needs a body of at least one character. When tags is given it receives a reduced text holding
// just the unit tags that were taken, from which further voices can be built. On failure the nodes
// are dropped, so nothing half read remains.
int QelFxM::InitKeepingTags(const QelFxCreateRecord* record, std::string* tags) {
  if (tags) tags->clear();
  if (!QelFxP::Init(record)) return 0;
  if (!record || !record->body || record->bodyLength < 1) return 0;
  if (ReadBody(record->body, record->bodyLength, tags) != ZV_OK) {
    nodes_.clear();
    return 0;
  }
  return 1;
}

ZvResult QelFxM::ReadBody(const char* text, int32_t length, std::string* tags) {
  if (tags) *tags = "<fxm>";
  const ZvResult r = ReadNodes(text, length, tags);
  // A text that stops before its end makes a graph that passes blocks
  // through; its tags stop there too, with a '<' that no '>' follows.
  if (tags) *tags += r == ZV_OK && !arraysBuilt_ ? "<" : "</fxm>";
  return r;
}

// Scans the text tag by tag and appends one node per unit. result is ZV_ERR_ARG until the first
// unit is in and ZV_OK after it, so the early returns mean two things: a fault before any unit
// refuses the text, while a later one keeps the nodes read so far but leaves arraysBuilt_ false.
// Only a scan that runs out of '<' builds the arrays.
ZvResult QelFxM::ReadNodes(const char* text, int32_t length, std::string* tags) {
  const std::string s = LowerCopy(text, length);
  nodes_.clear();
  controlNodes_.clear();
  signalNodes_.clear();
  arraysBuilt_ = false;
  signalJunctions_ = 0;
  unitsLeftOut_ = 0;
  paramsLeftOut_ = 0;

  // Node 0 stands for the block coming into the graph. It has no unit and exists so that junctions
  // can name the input as source 0.
  std::unique_ptr<QelFxMNode> input(new (std::nothrow) QelFxMNode());
  if (!input) return ZV_ERR_ARG;
  nodes_.push_back(std::move(input));

  ZvResult result = ZV_ERR_ARG;
  size_t pos = 0;
  // The first '>' after a '<' is the first one after the '<' before it too,
  // while that '>' lies ahead: it is searched for only once the scan has
  // passed it. A text of '<' without their '>' (each searching on to the
  // same far '>') is read in one pass.
  size_t gt = npos;
  for (;;) {
    size_t lt = s.find('<', pos);
    if (lt == npos) break;
    if (gt == npos || gt <= lt) gt = s.find('>', lt + 1);
    if (gt == npos) return result;
    // Units inside a comment are skipped with it. A comment that is not closed ends the reading.
    if (s[lt + 1] == '!') {
      size_t close = s.find("-->", lt + 2);
      if (close == npos) return result;
      pos = close + 3;
      continue;
    }
    if (s[lt + 1] == '?') {
      size_t close = s.find("?>", lt + 2);
      if (close == npos) return result;
      pos = close + 2;
      continue;
    }
    // The name must be followed by a blank, so "<units ..." and "<unit/>" are passed over like any
    // other tag. The scan resumes one character on, not after the '>', so that no '<' in between
    // is missed.
    if (s.compare(lt + 1, 4, "unit") != 0 || lt + 5 >= s.size() ||
        !ZvIsBlankChar(static_cast<unsigned char>(s[lt + 5]))) {
      pos = lt + 1;
      continue;
    }
    // The tag ends at its first '>', so its "/>" can only end there.
    size_t tagEnd = FindIn(s, "/>", lt + 5, gt + 1);
    if (tagEnd == npos || tagEnd >= gt) return result;
    // The size includes the input node, so the limit is reached with one node more than units:
    // with a limit of 256, 257 nodes are full.
    if (nodes_.size() > static_cast<size_t>(QEL_FXM_MAX_UNITS)) {
      // Past the limit a unit is only counted, for the report of what was
      // left out; nothing of it is read or made.
      ++unitsLeftOut_;
      pos = tagEnd + 2;
      continue;
    }

    // Attributes, each closing before the tag's "/>".
    Attr type = FindAttr2(s, "t=\"", "type=\"", lt, tagEnd);
    if (!type.found || !type.closed) return result;
    // Parameters are looked for only after the type's closing quote, so they have to follow the
    // type. The other attributes may stand anywhere in the tag.
    Attr params = FindAttr2(s, "p=\"", "param=\"", type.end + 1, tagEnd);
    Attr inputs = FindAttr(s, "i=\"", lt, tagEnd);
    Attr rate = FindAttr(s, "r=\"", lt, tagEnd);
    Attr links = FindAttr(s, "c=\"", lt, tagEnd);
    if (!params.closed || !inputs.closed || !rate.closed || !links.closed) return result;

    std::unique_ptr<QelFxMNode> node(new (std::nothrow) QelFxMNode());
    if (!node) return result;
    node->index = static_cast<int32_t>(nodes_.size());
    node->hasType = true;
    node->typeName = s.substr(type.begin, type.end - type.begin);
    node->isJunction = node->typeName == "j" || node->typeName == "j/c";
    // Only a junction has inputs of its own; other units take the running block, so i= on them
    // stops the reading.
    if (inputs.found && !node->isJunction) return result;
    // The first character of r= decides, and a missing or empty value means signal rate.
    node->controlRate = rate.found && rate.end > rate.begin && s[rate.begin] == 'c';
    if (node->isJunction && !node->controlRate) ++signalJunctions_;
    if (params.found) {
      node->hasParamText = true;
      node->paramText = s.substr(params.begin, params.end - params.begin);
    }

    // Links are checked in full before any node is touched.
    const char* base = s.data();
    std::vector<ParsedLink> controls, juncs;
    if (links.found) {
      if (!ParseControlLinks(base + links.begin, base + links.end, &controls)) return result;
      for (const ParsedLink& l : controls) {
        // A source must have been read already. This rules out loops and lets Process run the
        // nodes once, in order, with each source's value ready before its targets need it. Source
        // 0 is refused here because the input carries no control value.
        if (l.source < 1 || l.source >= node->index || l.port < 0) return result;
        if (!nodes_[static_cast<size_t>(l.source)]->controlRate) return result;
      }
    }
    if (inputs.found) {
      if (!ParseJunctionInputs(base + inputs.begin, base + inputs.end, &juncs)) return result;
      for (const ParsedLink& l : juncs) {
        if (l.source < 0 || l.source >= node->index) return result;
        // A junction adds values of one kind, so its sources must run at its own rate. The graph
        // input is a signal and therefore no source for a control junction.
        if (node->controlRate && l.source == 0) return result;
        if (nodes_[static_cast<size_t>(l.source)]->controlRate != node->controlRate) return result;
      }
    }

    // From here on earlier nodes are changed too: each source gets a pointer to the new link. A
    // return between here and the append frees this node and its links, but arraysBuilt_ is still
    // false, so Process does not follow those pointers.
    for (const ParsedLink& l : controls) {
      QelFxMNode* src = nodes_[static_cast<size_t>(l.source)].get();
      QelFxMPort* port = node->PortFor(l.port);
      std::unique_ptr<QelFxMControlLink> link(new (std::nothrow) QelFxMControlLink());
      if (!port || !link) return result;
      link->scale = l.scale;
      link->port = l.port;
      link->source = src;
      link->target = node.get();
      link->portRecord = port;
      port->links.fetch_add(1);
      src->controlOut.push_back(link.get());
      node->controlIn.push_back(std::move(link));
    }
    for (const ParsedLink& l : juncs) {
      QelFxMNode* src = nodes_[static_cast<size_t>(l.source)].get();
      std::unique_ptr<QelFxMJunctionLink> link(new (std::nothrow) QelFxMJunctionLink());
      if (!link) return result;
      link->scale = l.scale;
      link->source = src;
      link->junction = node.get();
      src->junctionOut.push_back(link.get());
      node->junctionIn.push_back(std::move(link));
    }

    // The rate, not the spelling, picks the class: "j" and "j/c" give the same junction, of
    // control rate when r= starts with c.
    const char* unitType = node->isJunction
                               ? (node->controlRate ? QEL_FX_TYPE_CONTROL_JUNCTION
                                                    : QEL_FX_TYPE_JUNCTION)
                               : node->typeName.c_str();
    QelFxCreateRecord rec;
    rec.creationValue = creationValue_;
    ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(unitType, &rec);
    // A unit that cannot be made is no error. Its node stays without a unit so that the numbers
    // used by later links still fit, and Process passes the value or block on unchanged.
    if (made.ok()) {
      node->unit = ZvRef<QelFxP>::Adopt(made.ptr);
      if (node->hasParamText) {
        const ZvResult leftOut = node->unit->SetParamsString(
            node->paramText.c_str(), static_cast<int32_t>(node->paramText.size()));
        if (leftOut > 0) paramsLeftOut_ += leftOut;
      }
    }
    nodes_.push_back(std::move(node));
    // Copies the tag from its '<' through the "/>", hence the 2.
    if (tags) tags->append(s, lt, tagEnd + 2 - lt);
    result = ZV_OK;
    pos = tagEnd + 2;
  }
  BuildArrays();
  return ZV_OK;
}

// Splits the nodes by rate while keeping their text order, which is the order Process runs them
// in. The plain pointers stay valid because each node is allocated separately.
void QelFxM::BuildArrays() {
  controlNodes_.clear();
  signalNodes_.clear();
  for (const auto& n : nodes_) (n->controlRate ? controlNodes_ : signalNodes_).push_back(n.get());
  arraysBuilt_ = true;
}

// Also gives null for a graph whose text stopped early, so editor commands naming a node are
// refused there even though nodes exist.
QelFxMNode* QelFxM::NodeAt(int32_t index) const {
  if (!arraysBuilt_ || index < 0 || index >= static_cast<int32_t>(nodes_.size())) return nullptr;
  return nodes_[static_cast<size_t>(index)].get();
}

// ---------------------------------------------------------------------------
// QelFxM: running

ZvResult QelFxM::SetFormat(const ZvAudioFormat* format) {
  // The working block is needed only when there are signal junctions, and it is kept when its size
  // already fits. The units get the format even if an allocation fails; the failure is then told
  // by the return code, and the units' own codes are not looked at.
  if (!format) return ZV_ERR_ARG;
  format_ = *format;
  bool scratchMissing = false;
  if (signalJunctions_ > 0) {
    int32_t n = BufferSamples(format_);
    if (!scratch_ || scratchSamples_ != n) {
      scratch_.reset(n > 0 ? new (std::nothrow) int32_t[static_cast<size_t>(n)]() : nullptr);
      scratchSamples_ = scratch_ ? n : 0;
    }
    scratchMissing = !scratch_ && n > 0;
  }
  // At least one sample, so the control stage has room for its value even with an empty format.
  int32_t controlNeeded = BufferSamples(format_) > 1 ? BufferSamples(format_) : 1;
  if (!controlBlock_ || controlSamples_ != controlNeeded) {
    controlBlock_.reset(new (std::nothrow) int32_t[static_cast<size_t>(controlNeeded)]());
    controlSamples_ = controlBlock_ ? controlNeeded : 0;
  }
  for (const auto& n : nodes_)
    if (n->unit) n->unit->SetFormat(format);
  return scratchMissing || !controlBlock_ ? ZV_ERR_NOMEM : ZV_OK;
}

// Hands the summed modulation to the unit, which both callers have checked to exist. The value is
// cleared even when no link is left, so an old sum cannot show up if the record is linked again.
void QelFxM::ApplyPorts(QelFxMNode* node) {
  for (QelFxMPort* p = node->ports.load(std::memory_order_acquire); p;
       p = p->next.load(std::memory_order_acquire)) {
    if (p->links.load(std::memory_order_relaxed) > 0) node->unit->SetParam(p->port, p->value);
    p->value = 0;
  }
}

// Runs the control stage and then the signal stage, so modulation worked out in a block takes
// effect in that same block. The buffers are checked before anything is written to the caller's
// block: on ZV_ERR_NOMEM it still holds its input.
ZvResult QelFxM::Process(int32_t* block, void* aux) {
  if (!arraysBuilt_) return ZV_OK;  // a graph whose text stopped early passes blocks through
  if (!block) return ZV_ERR_ARG;

  int32_t n = format_.samplesPerBlock;

  // Control stage. A node without a unit hands on the last value produced.
  if (!controlNodes_.empty()) {
    int32_t single = 0;
    // Control nodes get room for a whole block although only the first sample is passed on. The
    // single local value serves only while a block is at most one sample long, as it is before a
    // format is set.
    int32_t* value = controlBlock_ && controlSamples_ >= n ? controlBlock_.get()
                     : n <= 1                             ? &single
                                                          : nullptr;
    if (!value) return ZV_ERR_NOMEM;
    *value = 0;
    for (QelFxMNode* node : controlNodes_) {
      if (node->unit) {
        ApplyPorts(node);
        node->unit->Process(value, aux);
      }
      for (QelFxMJunctionLink* j : node->junctionOut)
        if (j->junction->unit)
          j->junction->unit->Receive(value, j->scale.load(std::memory_order_relaxed));
      // Several links may feed one port and their products add up. A value of 1.0 (0x1000000)
      // through a scale of 0x800000 adds 0x800000; a second such link brings the port to 1.0. Sums
      // past 32 bits wrap.
      for (QelFxMControlLink* c : node->controlOut) {
        QelFxMPort* port = c->portRecord.load(std::memory_order_acquire);
        port->value =
            ZvAddWrap(port->value, ZvMul824(c->scale.load(std::memory_order_relaxed), *value));
      }
    }
  }

  // Signal stage: units in series on one working block.
  int32_t* work = block;
  // With signal junctions the series runs on a copy, and the caller's block is written once at the
  // end.
  bool useScratch = signalJunctions_ > 0;
  if (useScratch) {
    if (!scratch_ || scratchSamples_ < n) return ZV_ERR_NOMEM;
    CopySamples(n, scratch_.get(), block);
    work = scratch_.get();
  }
  // Begins with the input node, which has no unit but sends the untouched block to the junctions
  // that name source 0. A node's output goes to its junctions and also stays in work for the next
  // node, until a junction overwrites it.
  for (QelFxMNode* node : signalNodes_) {
    if (node->unit) {
      ApplyPorts(node);
      node->unit->Process(work, aux);
      // A junction without inputs puts out silence instead of the sum left in its buffer.
      if (node->isJunction && node->junctionIn.empty()) ClearSamples(n, work);
    }
    for (QelFxMJunctionLink* j : node->junctionOut)
      if (j->junction->unit) j->junction->unit->Receive(work, j->scale.load(std::memory_order_relaxed));
  }
  if (useScratch) CopySamples(n, block, scratch_.get());
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// QelFxM: parameters and editor commands

ZvResult QelFxM::SetJunctionInput(const QelFxNodeMessage* m) {
  // word4 carries the new scale. The source of a junction input cannot be changed this way.
  if (!ValidMessage(m)) return ZV_ERR_ARG;
  QelFxMNode* node = NodeAt(m->node);
  if (!node || m->index < 0 || m->index >= static_cast<int32_t>(node->junctionIn.size()))
    return ZV_ERR_ARG;
  node->junctionIn[static_cast<size_t>(m->index)]->scale.store(static_cast<int32_t>(m->word4),
                                                               std::memory_order_relaxed);
  return ZV_OK;
}

ZvResult QelFxM::SetControlInput(const QelFxNodeMessage* m) {
  if (!ValidMessage(m)) return ZV_ERR_ARG;
  QelFxMNode* node = NodeAt(m->node);
  if (!node || m->index < 0 || m->index >= static_cast<int32_t>(node->controlIn.size()))
    return ZV_ERR_ARG;
  // Checked before narrowing, since a wider value could otherwise turn into some valid port.
  if (m->word4 < 0 || m->word4 > INT32_MAX) return ZV_ERR_ARG;
  QelFxMControlLink* link = node->controlIn[static_cast<size_t>(m->index)].get();
  int32_t port = static_cast<int32_t>(m->word4);
  if (port != link->port.load(std::memory_order_relaxed)) {
    // The value must reach the new port from the next block on, so the link
    // moves to that port's record; a record left without links is no longer
    // applied.
    QelFxMPort* record = node->PortFor(port);
    if (!record) return ZV_ERR_NOMEM;
    // The new record is counted first and the old one released last, so the link is never without
    // a counted record. A block running at the same time adds its value to one or the other, and
    // both stay allocated.
    record->links.fetch_add(1);
    QelFxMPort* old = link->portRecord.exchange(record, std::memory_order_acq_rel);
    old->links.fetch_sub(1);
    link->port.store(port, std::memory_order_relaxed);
  }
  link->scale.store(static_cast<int32_t>(m->word5), std::memory_order_relaxed);
  return ZV_OK;
}

ZvResult QelFxM::SendNote(int32_t id, const QelFxNoteRecord* record) {
  if (!record) return ZV_ERR_ARG;
  // Each unit gets the same copy; no more than the record's own size is read.
  alignas(16) unsigned char copy[QEL_FX_NOTE_RECORD_MAX] = {};
  int32_t bytes = record->size < 0 ? 0 : record->size;
  if (bytes > QEL_FX_NOTE_RECORD_MAX) bytes = QEL_FX_NOTE_RECORD_MAX;
  std::memcpy(copy, record, static_cast<size_t>(bytes));
  // A record longer than the copy is cut, and its size is lowered to match so that no unit reads
  // past the copy. A negative size is taken as 0 and leaves the copy all zero.
  if (bytes >= static_cast<int32_t>(sizeof(int32_t))) reinterpret_cast<QelFxNoteRecord*>(copy)->size = bytes;
  for (const auto& n : nodes_)
    if (n->unit) n->unit->SetParam(id, reinterpret_cast<intptr_t>(copy));
  return ZV_OK;
}

// The ids that address the graph are handled here, notes go out as a bounded copy, and any other
// id is sent to every unit. That broadcast returns ZV_OK whatever the units answer.
ZvResult QelFxM::SetParam(int32_t id, intptr_t value) {
  switch (id) {
    case QEL_FXM_JUNCTION_INPUT:
      return SetJunctionInput(reinterpret_cast<const QelFxNodeMessage*>(value));
    case QEL_FXM_CONTROL_INPUT:
      return SetControlInput(reinterpret_cast<const QelFxNodeMessage*>(value));
    case QEL_FXM_NODE_PARAM: {
      auto* m = reinterpret_cast<const QelFxNodeMessage*>(value);
      if (!ValidMessage(m)) return ZV_ERR_ARG;
      QelFxMNode* node = NodeAt(m->node);
      if (!node) return ZV_ERR_ARG;
      // index is the unit's parameter id and word4 its value. A node without a unit accepts the
      // message and ignores it.
      return node->unit ? node->unit->SetParam(m->index, m->word4) : ZV_OK;
    }
    case QEL_FX_PARAM_NOTE_ON:
    case QEL_FX_PARAM_NOTE_OFF:
      return SendNote(id, reinterpret_cast<const QelFxNoteRecord*>(value));
    default:
      for (const auto& n : nodes_)
        if (n->unit) n->unit->SetParam(id, value);
      return ZV_OK;
  }
}

// Names the ids whose value SetParam reads as a pointer to a node message; the base class answers
// for the rest. A new id of that kind has to be added here as well.
bool QelFxM::TakesRecord(int32_t id) const {
  return id == QEL_FXM_JUNCTION_INPUT || id == QEL_FXM_CONTROL_INPUT ||
         id == QEL_FXM_NODE_PARAM || QelFxP::TakesRecord(id);
}

intptr_t QelFxM::GetParam(int32_t id) {
  if (id == QEL_FXM_NODE_COUNT) return NodeCount();
  return QelFxP::GetParam(id);
}

intptr_t QelFxM::DescribeNode(QelFxNodeInfo* info) {
  if (!info || info->size < static_cast<int32_t>(sizeof(QelFxNodeInfo))) return ZV_ERR_ARG;
  QelFxMNode* node = NodeAt(info->node);
  if (!node) return ZV_ERR_ARG;
  // No reference is added here, unlike QEL_FXM_NODE_UNIT, so the pointer must not outlive the
  // graph's own hold on the unit.
  info->unit = node->unit.get();
  // The two texts are copies that the caller frees with delete[]. On ZV_ERR_NOMEM the record is
  // filled all the same, and a copy that did succeed still belongs to the caller.
  info->typeName = node->hasType ? Duplicate(node->typeName) : nullptr;
  info->paramText = node->hasParamText ? Duplicate(node->paramText) : nullptr;
  info->controlRate = node->controlRate;
  info->junctionInputs = static_cast<int32_t>(node->junctionIn.size());
  info->controlInputs = static_cast<int32_t>(node->controlIn.size());
  info->modTable = node->unit ? node->unit->GetModTable() : nullptr;
  if ((node->hasType && !info->typeName) || (node->hasParamText && !info->paramText))
    return ZV_ERR_NOMEM;
  return ZV_OK;
}

intptr_t QelFxM::Command(int32_t id, intptr_t argument) {
  switch (id) {
    case QEL_FXM_NODE_UNIT: {
      // The range is checked before the cast: with a 64-bit argument 0x100000001 would otherwise
      // become node 1.
      if (argument < 0 || argument > INT32_MAX) return ZV_ERR_ARG;
      QelFxMNode* node = NodeAt(static_cast<int32_t>(argument));
      if (!node) return ZV_ERR_ARG;
      if (!node->unit) return 0;
      // The caller receives a reference of its own and has to release it.
      node->unit->AddRef();
      return reinterpret_cast<intptr_t>(node->unit.get());
    }
    case QEL_FXM_NODE_INFO:
      return DescribeNode(reinterpret_cast<QelFxNodeInfo*>(argument));
    case QEL_FXM_JUNCTION_INPUT: {
      auto* m = reinterpret_cast<QelFxNodeMessage*>(argument);
      if (!ValidMessage(m)) return ZV_ERR_ARG;
      QelFxMNode* node = NodeAt(m->node);
      if (!node || m->index < 0 || m->index >= static_cast<int32_t>(node->junctionIn.size()))
        return ZV_ERR_ARG;
      const QelFxMJunctionLink* l = node->junctionIn[static_cast<size_t>(m->index)].get();
      m->word3 = l->source->index;
      m->word4 = l->scale.load(std::memory_order_relaxed);
      return ZV_OK;
    }
    case QEL_FXM_CONTROL_INPUT: {
      auto* m = reinterpret_cast<QelFxNodeMessage*>(argument);
      if (!ValidMessage(m)) return ZV_ERR_ARG;
      QelFxMNode* node = NodeAt(m->node);
      if (!node || m->index < 0 || m->index >= static_cast<int32_t>(node->controlIn.size()))
        return ZV_ERR_ARG;
      const QelFxMControlLink* l = node->controlIn[static_cast<size_t>(m->index)].get();
      // Port and scale come back in the same words SetControlInput takes them from, so a message
      // read here can be altered and sent back with SetParam.
      m->word3 = l->source->index;
      m->word4 = l->port.load(std::memory_order_relaxed);
      m->word5 = l->scale.load(std::memory_order_relaxed);
      return ZV_OK;
    }
    case QEL_FXM_NODE_PARAM: {
      auto* m = reinterpret_cast<QelFxNodeMessage*>(argument);
      if (!ValidMessage(m)) return ZV_ERR_ARG;
      QelFxMNode* node = NodeAt(m->node);
      if (!node) return ZV_ERR_ARG;
      if (!node->unit) return 0;
      // word3 selects the call: 1 runs a command with word5 as its argument, any other value reads
      // the parameter.
      return m->word3 == 1 ? node->unit->Command(m->index, m->word5) : node->unit->GetParam(m->index);
    }
    case QEL_FXM_NODE_TYPE: {
      if (argument < 0 || argument > INT32_MAX) return ZV_ERR_ARG;
      QelFxMNode* node = NodeAt(static_cast<int32_t>(argument));
      if (!node) return ZV_ERR_ARG;
      // Points into the node's own string, so it must not be freed and is good only while the
      // graph lives. QEL_FXM_NODE_INFO gives a copy instead.
      return node->hasType ? reinterpret_cast<intptr_t>(node->typeName.c_str()) : 0;
    }
    default:
      return 0;
  }
}

ZvResult QelFxM::SetNodeParams(int32_t index, const char* text, int32_t length) {
  QelFxMNode* node = NodeAt(index);
  if (!node) return ZV_ERR_ARG;
  if (!node->unit) return ZV_OK;
  ZvResult r = node->unit->SetParamsString(text, length);
  size_t n = 0;
  if (text) n = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
  // The text is kept even when the unit returned an error, so WriteText shows what was last set. A
  // node without a unit returned above and keeps its old text.
  node->paramText.assign(text ? text : "", n);
  node->hasParamText = text != nullptr;
  return r;
}

// Writes the graph with its present link scales and ports in a form ReadNodes accepts. Parameters
// changed through SetParam do not appear, since only the stored text is written.
std::string QelFxM::WriteText() const {
  if (nodes_.size() <= 1) return "<fxm></fxm>";
  std::string out = "<fxm>\n";
  // Node 0 is left out because the reader makes it itself. The written units are therefore
  // numbered from 1 again and the link sources still match.
  for (size_t i = 1; i < nodes_.size(); ++i) {
    const QelFxMNode& n = *nodes_[i];
    out += "  <unit t=\"" + n.typeName + "\"";
    if (n.controlRate) out += " r=\"c\"";
    if (!n.junctionIn.empty()) {
      out += " i=\"";
      for (size_t k = 0; k < n.junctionIn.size(); ++k) {
        const QelFxMJunctionLink& l = *n.junctionIn[k];
        if (k) out += ";";
        out += std::to_string(l.source->index) + "," + FormatScale(l.scale.load());
      }
      out += "\"";
    }
    if (!n.controlIn.empty()) {
      out += " c=\"";
      for (size_t k = 0; k < n.controlIn.size(); ++k) {
        const QelFxMControlLink& l = *n.controlIn[k];
        if (k) out += ";";
        out += std::to_string(l.source->index) + "#" + std::to_string(l.port.load()) + "," +
               FormatScale(l.scale.load());
      }
      out += "\"";
    }
    if (n.hasParamText) out += " p=\"" + n.paramText + "\"";
    out += "/>\n";
  }
  out += "</fxm>\n";
  return out;
}

// ---------------------------------------------------------------------------
// Junctions

int QelFxMJ::Init(const QelFxCreateRecord* record) {
  own_ = ZvAudioFormat{};
  sum_.reset();
  sumSamples_ = 0;
  received_ = 0;
  return QelFxP::Init(record);
}

ZvResult QelFxMJ::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  own_ = *format;
  int32_t n = BufferSamples(own_);
  // The buffer starts as zeros, so a block processed before anything was received is silent.
  sum_.reset(n > 0 ? new (std::nothrow) int32_t[static_cast<size_t>(n)]() : nullptr);
  sumSamples_ = sum_ ? n : 0;
  received_ = 0;
  return sum_ || n == 0 ? ZV_OK : ZV_ERR_NOMEM;
}

// Overwrites the block with the sum and starts a new round. The sum itself is not cleared; the
// next Receive replaces it.
ZvResult QelFxMJ::Process(int32_t* block, void*) {
  int32_t n = own_.samplesPerBlock;
  if (!block) return ZV_ERR_ARG;
  if (!sum_ || sumSamples_ < n) {
    ClearSamples(n, block);
    return ZV_ERR_NOMEM;
  }
  CopySamples(n, block, sum_.get());
  received_ = 0;
  return ZV_OK;
}

// The first input of a round overwrites the old sum and later ones are added. With scales 0.5 and
// 1.0, samples of 1000 and 300 give 500 and then 800. A first input of scale 0 still writes zeros,
// which is needed to remove the previous block.
void QelFxMJ::Receive(const int32_t* data, int32_t scale) {
  int32_t n = own_.samplesPerBlock;
  if (!data || !sum_ || sumSamples_ < n) return;
  if (received_ == 0)
    ZvDsp_CopyScaled(n, sum_.get(), data, scale);
  else
    ZvDsp_MixAdd(n, sum_.get(), data, scale);
  ++received_;
}

int QelFxMJC::Init(const QelFxCreateRecord* record) {
  sum_ = 0;
  received_ = 0;
  return QelFxP::Init(record);
}

ZvResult QelFxMJC::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  format_ = *format;
  return ZV_OK;
}

// Works like the signal junction, but on one value. When nothing arrives between two calls the
// last sum is given again.
ZvResult QelFxMJC::Process(int32_t* value, void*) {
  if (value) *value = sum_;
  received_ = 0;
  return ZV_OK;
}

intptr_t QelFxMJC::GetParam(int32_t id) { return id == QEL_FX_PARAM_CONTROL_RATE ? 1 : 0; }

void QelFxMJC::Receive(const int32_t* data, int32_t scale) {
  if (!data) return;
  int32_t x = ZvMul824(*data, scale);
  sum_ = received_ == 0 ? x : ZvAddWrap(sum_, x);
  ++received_;
}

// ---------------------------------------------------------------------------
// QelFxMS

QelFxMS::QelFxMS() = default;
QelFxMS::~QelFxMS() = default;

int QelFxMS::Init(const QelFxCreateRecord* record) {
  if (!QelFxP::Init(record)) return 0;
  if (!record || !record->body || record->bodyLength < 1) return 1;
  ZvResult r = ReadSet(record->body, record->bodyLength);
  // Codes from -1024 to -1 count as refusal. A record without a body was accepted above: such a
  // set has no voices and leaves blocks unchanged.
  if (r >= -1024 && r <= -1) {
    voices_.clear();
    return 0;
  }
  return 1;
}

namespace {

// The integer of name=value (the value optionally quoted) inside [0, limit).
bool ReadTagInt(const std::string& s, const char* name, size_t limit, int32_t* out) {
  size_t at = FindIn(s, name, 0, limit);
  if (at == npos) return false;
  size_t v = at + std::strlen(name);
  if (v < limit && s[v] == '"') ++v;
  *out = QelFx_ParseInt(s.data() + v, static_cast<int32_t>(limit - v));
  return true;
}

}  // namespace

ZvResult QelFxMS::ReadSet(const char* text, int32_t length) {
  const std::string s = LowerCopy(text, length);
  // The tag must be the very first characters, so blanks in front of it have to be removed by the
  // caller, as QelFxP_CreateFromText does.
  if (s.compare(0, 5, "<fxms") != 0) return ZV_ERR_ARG;
  // The counts are read from the start tag only, never from the graph.
  size_t tagEnd = s.find('>');
  if (tagEnd == npos) return ZV_ERR_ARG;
  int32_t l = 0, voices = 0;
  if (!ReadTagInt(s, "l=", tagEnd, &l) || l < 0) return ZV_ERR_ARG;
  if (!ReadTagInt(s, "p=", tagEnd, &voices) || voices < 1) return ZV_ERR_ARG;
  if (voices > kMaxVoices) voices = kMaxVoices;

  // The first tag that is exactly "<fxm>".
  size_t pos = tagEnd + 1, open = npos;
  while (open == npos) {
    size_t lt = s.find('<', pos);
    if (lt == npos) return ZV_ERR_ARG;
    // If '<' is the last character, lt + 1 equals the size, where a const string yields NUL; no
    // marker matches and the next search ends the loop.
    if (s[lt + 1] == '!') {
      size_t close = s.find("-->", lt + 2);
      if (close == npos) return ZV_ERR_ARG;
      pos = close + 3;
    } else if (s[lt + 1] == '?') {
      size_t close = s.find("?>", lt + 2);
      if (close == npos) return ZV_ERR_ARG;
      pos = close + 2;
    } else if (s.compare(lt, 5, "<fxm>") == 0) {
      open = lt;
    } else {
      pos = lt + 1;
    }
  }
  size_t close = s.find("</fxm>", open);
  if (close == npos) return ZV_ERR_ARG;
  // The 6 is the length of "</fxm>", so the body includes both the opening and the closing tag.
  size_t bodyLength = close + 6 - open;

  std::vector<ZvRef<QelFxM>> made;
  made.reserve(static_cast<size_t>(voices));
  QelFxCreateRecord rec;
  rec.body = s.data() + open;
  rec.bodyLength = static_cast<int32_t>(bodyLength);
  rec.creationValue = creationValue_;
  voicesLeftOut_ = 0;
  // The first voice reads the graph; the others read the unit tags it
  // took, which make the same graph: what else the text holds (comments,
  // stray marks) is passed over once, not once for every voice.
  std::string tags;
  for (int32_t i = 0; i < voices; ++i) {
    QelFxM* m = new (std::nothrow) QelFxM();
    if (!m) return ZV_ERR_ARG;
    if (!(i == 0 ? m->InitKeepingTags(&rec, &tags) : m->Init(&rec))) {
      m->Destroy(1);
      return ZV_ERR_ARG;
    }
    made.push_back(ZvRef<QelFxM>::Adopt(m));
    if (i == 0) {
      if (tags.size() > INT32_MAX) return ZV_ERR_ARG;
      // The record now points into the local tags string. That lasts long enough, as Init reads
      // from its own lower-cased copy and this string outlives the loop.
      rec.body = tags.data();
      rec.bodyLength = static_cast<int32_t>(tags.size());
      // Every voice holds the units of the first: the voices together
      // stay within the set's limit.
      const int32_t units = m->NodeCount() > 1 ? m->NodeCount() - 1 : 1;
      // At least one voice is always kept, however large the graph. If the limit were 1000 and the
      // graph had 300 units, most would be 3, and of 8 voices asked for 5 would be left out.
      const int32_t most = QEL_FXMS_MAX_UNITS / units > 1 ? QEL_FXMS_MAX_UNITS / units : 1;
      if (voices > most) {
        voicesLeftOut_ = voices - most;
        voices = most;
      }
    }
  }
  voices_ = std::move(made);
  // The two stamps hold a voice's state: both -1 means free, a start without a release means
  // sounding, and a release other than -1 means released.
  startStamp_.assign(static_cast<size_t>(voices), -1);
  releaseStamp_.assign(static_cast<size_t>(voices), -1);
  key_.assign(static_cast<size_t>(voices), 0);
  lValue_ = l;
  return ZV_OK;
}

ZvResult QelFxMS::SetFormat(const ZvAudioFormat* format) {
  if (voices_.empty()) return ZV_OK;
  if (!format) return ZV_ERR_ARG;
  format_ = *format;
  bool missing = false;
  // A single voice works directly in the caller's block and needs no buffers. With more, both must
  // exist, and bufferSamples_ is 0 if either is missing.
  if (voices_.size() >= 2) {
    int32_t n = BufferSamples(format_);
    if (!input_ || !scratch_ || bufferSamples_ != n) {
      input_.reset(n > 0 ? new (std::nothrow) int32_t[static_cast<size_t>(n)]() : nullptr);
      scratch_.reset(n > 0 ? new (std::nothrow) int32_t[static_cast<size_t>(n)]() : nullptr);
      bufferSamples_ = input_ && scratch_ ? n : 0;
    }
    missing = n > 0 && bufferSamples_ == 0;
  }
  for (auto& v : voices_) v->SetFormat(format);
  return missing ? ZV_ERR_NOMEM : ZV_OK;
}

ZvResult QelFxMS::Process(int32_t* block, void* aux) {
  if (voices_.empty()) return ZV_OK;
  if (!block) return ZV_ERR_ARG;
  int32_t n = format_.samplesPerBlock;
  bool more = voices_.size() >= 2;
  // Without buffers the first voice still runs, so the set sounds with one voice while it reports
  // the error.
  if (more && (bufferSamples_ < n || !input_ || !scratch_)) {
    voices_[0]->Process(block, aux);
    return ZV_ERR_NOMEM;
  }
  // The input must be saved before the first voice overwrites the block, because each of the
  // others starts from a fresh copy of it. Their outputs are added at full scale and wrap on
  // overflow.
  if (more) CopySamples(n, input_.get(), block);
  voices_[0]->Process(block, aux);
  for (size_t i = 1; i < voices_.size(); ++i) {
    CopySamples(n, scratch_.get(), input_.get());
    voices_[i]->Process(scratch_.get(), aux);
    ZvDsp_MixAdd(n, block, scratch_.get(), ZV_FIXED_ONE);
  }
  return ZV_OK;
}

// One above the highest stamp in use, and 0 when all voices are free. Starts {5, 0} with releases
// {-1, 7} give 8.
int64_t QelFxMS::NextStamp() const {
  int64_t top = -1;
  for (size_t i = 0; i < voices_.size(); ++i) {
    if (startStamp_[i] > top) top = startStamp_[i];
    if (releaseStamp_[i] > top) top = releaseStamp_[i];
  }
  return top + 1;
}

namespace {
// A record too short for the full struct counts as key 0 instead of being read past its end.
int32_t NoteKey(const QelFxNoteRecord* r) {
  return r->size >= static_cast<int32_t>(sizeof(QelFxNoteRecord)) ? r->note : 0;
}
}  // namespace

ZvResult QelFxMS::NoteOn(const QelFxNoteRecord* record) {
  if (voices_.empty()) return ZV_OK;
  int32_t count = VoiceCount();
  int32_t chosen = -1;
  // Every note gets a fresh stamp, free voice or not, so that "oldest" below
  // really is the note started first.
  int64_t stamp = NextStamp();
  // Free voices are taken from the highest index down, so four fresh voices are used in the order
  // 3, 2, 1, 0.
  for (int32_t i = count - 1; i >= 0 && chosen < 0; --i)
    if (VoiceIsFree(i)) chosen = i;
  if (chosen < 0) {
    // The longest-released voice, else the oldest sounding one; the lowest
    // index wins on equal stamps.
    for (int32_t i = 0; i < count; ++i) {
      int64_t r = releaseStamp_[static_cast<size_t>(i)];
      if (r != -1 && (chosen < 0 || r < releaseStamp_[static_cast<size_t>(chosen)])) chosen = i;
    }
    if (chosen < 0) {
      for (int32_t i = 0; i < count; ++i)
        if (chosen < 0 || startStamp_[static_cast<size_t>(i)] < startStamp_[static_cast<size_t>(chosen)])
          chosen = i;
    }
  }
  size_t v = static_cast<size_t>(chosen);
  voices_[v]->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(record));
  startStamp_[v] = stamp;
  releaseStamp_[v] = -1;
  key_[v] = NoteKey(record);
  return ZV_OK;
}

ZvResult QelFxMS::NoteOff(const QelFxNoteRecord* record) {
  // Taken once before the loop, so voices released by the same note-off share a stamp and are
  // later reused from the lowest index.
  int64_t stamp = NextStamp();
  int32_t key = NoteKey(record);
  for (size_t v = 0; v < voices_.size(); ++v) {
    // Only a sounding voice is released: free and released voices also hold
    // key 0, and a note-off for key 0 must not touch them.
    bool sounding = startStamp_[v] != -1 && releaseStamp_[v] == -1;
    if (!sounding || key_[v] != key) continue;
    voices_[v]->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(record));
    // 0 and not -1, so the voice does not look free: NoteOn takes it again only when no free voice
    // is left. It becomes free through ResetAll.
    startStamp_[v] = 0;
    releaseStamp_[v] = stamp;
    key_[v] = 0;
  }
  return ZV_OK;
}

// Sends the message to every voice, idle ones too, and marks them all free at once. With the
// stamps gone, numbering starts again at 0.
ZvResult QelFxMS::ResetAll(int32_t sendId, const QelFxNoteRecord* record) {
  for (size_t v = 0; v < voices_.size(); ++v) {
    voices_[v]->SetParam(sendId, reinterpret_cast<intptr_t>(record));
    startStamp_[v] = -1;
    releaseStamp_[v] = -1;
    key_[v] = 0;
  }
  return ZV_OK;
}

bool QelFxMS::TakesRecord(int32_t id) const {
  return id == QEL_FXM_JUNCTION_INPUT || id == QEL_FXM_CONTROL_INPUT ||
         id == QEL_FXM_NODE_PARAM || QelFxP::TakesRecord(id);
}

ZvResult QelFxMS::SetParam(int32_t id, intptr_t value) {
  auto* record = reinterpret_cast<const QelFxNoteRecord*>(value);
  switch (id) {
    case QEL_FX_PARAM_NOTE_ON:
    case QEL_FX_PARAM_NOTE_OFF:
    case QEL_FX_PARAM_ALL_NOTES_OFF:
    case QEL_FX_PARAM_STOP_ALL:
      if (!record) return ZV_ERR_ARG;
      if (id == QEL_FX_PARAM_NOTE_ON) return NoteOn(record);
      if (id == QEL_FX_PARAM_NOTE_OFF) return NoteOff(record);
      return ResetAll(id == QEL_FX_PARAM_ALL_NOTES_OFF ? QEL_FX_PARAM_NOTE_OFF
                                                       : QEL_FX_PARAM_NOTE_STOP,
                      record);
    default:
      // Editor messages take this way as well, which keeps the graphs of all voices alike. The
      // voices' return codes are not passed on.
      for (auto& v : voices_) v->SetParam(id, value);
      return ZV_OK;
  }
}

intptr_t QelFxMS::GetParam(int32_t id) {
  return voices_.empty() ? 0 : voices_[0]->GetParam(id);
}

intptr_t QelFxMS::Command(int32_t id, intptr_t argument) {
  // Answers come from the first voice only. A unit obtained here belongs to that voice, and a
  // change made on it does not reach the others.
  return voices_.empty() ? 0 : voices_[0]->Command(id, argument);
}

ZvResult QelFxMS::SetNodeParams(int32_t node, const char* text, int32_t length) {
  ZvResult first = ZV_OK;
  for (size_t v = 0; v < voices_.size(); ++v) {
    // Every voice gets the text, and the first one's code stands for all.
    ZvResult r = voices_[v]->SetNodeParams(node, text, length);
    if (v == 0) first = r;
  }
  return first;
}

int32_t QelFxMS::VoiceKey(int32_t i) const {
  return i >= 0 && i < VoiceCount() ? key_[static_cast<size_t>(i)] : 0;
}

bool QelFxMS::VoiceIsFree(int32_t i) const {
  return i >= 0 && i < VoiceCount() && startStamp_[static_cast<size_t>(i)] == -1 &&
         releaseStamp_[static_cast<size_t>(i)] == -1;
}

std::string QelFxMS::WriteText() const {
  if (voices_.empty()) return std::string();
  // One graph is written for all voices, with the number of voices that exist, which may be lower
  // than the text once asked for.
  return "<fxms l=\"" + std::to_string(lValue_) + "\" p=\"" + std::to_string(VoiceCount()) +
         "\"> " + voices_[0]->WriteText() + " </fxms>\n";
}
