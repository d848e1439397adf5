/*
 * Turns the wavetable sets into markup text and back, and makes the labels for the editor's rows.
 * Writing builds the whole text in a local string and hands it over only after the checks have
 * passed. Parsing works on a private copy of the input: one reader walks it, picks a handler by
 * tag name, and fills fresh vectors that replace the old sets only on success. A handler returns
 * the position just past its element, or null, which becomes a format error. The writer leaves out
 * values equal to the struct defaults, so changing a default in the header changes the meaning of
 * stored text.
 */
#include "synth_editor/wavetable_sets.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "foundation/zv_stream.h"
#include "sound/dls_custom.h"
#include "synth_editor/synvale_scan.h"

// Both the writer and the reader loop over this one table, so a row added here is written and
// understood alike. The row count must agree with the constant in the header.
const QelSynvaleArtAttribute kQelSynvaleArtAttributes[QEL_SYNVALE_ART_ATTRIBUTES] = {
    {"aedel", DLS_ART_EG1_DELAY},     {"aeatt", DLS_ART_EG1_ATTACK},
    {"aehol", DLS_ART_EG1_HOLD},      {"aedec", DLS_ART_EG1_DECAY},
    {"aerel", DLS_ART_EG1_RELEASE},   {"aesus", DLS_ART_EG1_SUSTAIN},
    {"vlfre", DLS_ART_VIB_FREQUENCY}, {"vldel", DLS_ART_VIB_DELAY},
    {"vlpit", DLS_ART_VIB_PITCH},     {"vlpcc", DLS_ART_VIB_PITCH_CC1},
    {"mlfre", DLS_ART_LFO_FREQUENCY}, {"mldel", DLS_ART_LFO_DELAY},
    {"mlpit", DLS_ART_LFO_PITCH},     {"mlpcc", DLS_ART_LFO_PITCH_CC1},
};

// Fills each word with the absent mark instead of zero, because 0 is a real setting that has to be
// written out.
ArticulationBlock QelSynvale_NewArticulation() {
  ArticulationBlock a;
  for (int32_t& w : a.words) w = DLS_ART_ABSENT;
  return a;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

const char kCannotApply[] = "Cannot apply!";
const char kBadName[] = "File names must not contain a double quote or an angle bracket.";

void Attr(std::string* out, const char* name, int32_t value) {
  *out += ' ';
  *out += name;
  *out += "=\"";
  *out += std::to_string(value);
  *out += '"';
}

// Copies the value as it stands, without escaping, so the caller must have passed it through
// FileFits first.
void AttrText(std::string* out, const char* name, const std::string& value) {
  *out += ' ';
  *out += name;
  *out += "=\"";
  *out += value;
  *out += '"';
}

// The set values of a block as one element; the count of values written.
int32_t WriteArticulation(std::string* out, const char* open, const ArticulationBlock& a) {
  int32_t count = 0;
  // Counts before writing, because the opening of the element may only go out when at least one
  // value follows it.
  for (const QelSynvaleArtAttribute& at : kQelSynvaleArtAttributes)
    if (a.words[at.word] != DLS_ART_ABSENT) ++count;
  if (count == 0) return 0;
  *out += open;
  for (const QelSynvaleArtAttribute& at : kQelSynvaleArtAttributes)
    if (a.words[at.word] != DLS_ART_ABSENT) Attr(out, at.name, a.words[at.word]);
  *out += "/>\n";
  return count;
}

// A name that fits its field and reads back whole: a quote would end the
// attribute, an angle bracket the element, in this reader and the player's.
bool FileFits(const std::string& file, size_t max) {
  // The explicit length 4 keeps the NUL in the set of refused characters; built from the literal
  // alone, the string would end before it. The limit itself is allowed: with a maximum of 199, a
  // name of 199 bytes passes and one of 200 does not.
  return file.size() <= max && file.find_first_of(std::string("\"<>\0", 4)) == std::string::npos;
}

// Gives the single failure value of the writer, -1, so that callers can return it directly. The
// message is optional; with null only the code is reported.
int32_t Refuse(QelSynvaleMessage* message, const char* text) {
  if (message) {
    message->title = kCannotApply;
    message->text = text;
  }
  return -1;
}

}  // namespace

// Collects everything in a local string and moves it to the caller at the very end, so a refusal
// halfway leaves *out untouched.
int32_t QelSynvaleWavetables::WriteText(std::string* out, QelSynvaleMessage* message) {
  if (!out) return ZV_ERR_ARG;
  std::string t;
  for (SampleWavetable& w : samples) {
    // A wavetable without instruments is left out and not refused, since the reader treats an
    // empty one as a format error.
    if (w.instruments.empty()) continue;
    t += "<samplewavetable>\n";
    for (SampleInstrument& ins : w.instruments) {
      t += "  <inst";
      Attr(&t, "patch", ins.patch);
      if (ins.bank != 0) Attr(&t, "bank", ins.bank);
      if (ins.isdrum != 0) Attr(&t, "isdrum", ins.isdrum);
      t += "/>\n";
      // This changes the set itself and not only the text: counts updated here stay updated even
      // when a later region or DLS wavetable is refused.
      ins.articulationCount = WriteArticulation(&t, "    <iart", ins.articulation);
      if (ins.regions.empty())
        return Refuse(message, "You *must* have a region for every instrument.");
      for (SampleRegion& r : ins.regions) {
        // Must come before the name is appended below, because AttrText would let a quote end the
        // attribute early.
        if (!FileFits(r.file, QEL_SYNVALE_REGION_FILE_MAX))
          return Refuse(message, kBadName);
        t += "    <rgn";
        Attr(&t, "pitch", r.pitch);
        AttrText(&t, "file", r.file);
        // From here on a value is written only when it differs from the default of a new
        // SampleRegion. A region over keys 0 to 72 gets kmax="72" and no kmin.
        if (r.kmin != 0) Attr(&t, "kmin", r.kmin);
        if (r.kmax != 127) Attr(&t, "kmax", r.kmax);
        if (r.vmin != 0) Attr(&t, "vmin", r.vmin);
        if (r.vmax != 127) Attr(&t, "vmax", r.vmax);
        // Unset is -1 here, so a start at frame 0 is a real value and is written.
        if (r.start != -1) Attr(&t, "start", r.start);
        if (r.end != -1) Attr(&t, "end", r.end);
        if (r.loop != 0) Attr(&t, "loop", r.loop);
        t += ">";
        // The loop element appears only if one of its three values is not zero; the reader takes a
        // missing element as all zeros.
        if (r.loopType != 0 || r.loopStart != 0 || r.loopLength != 0) {
          t += "\n      <loop";
          if (r.loopType != 0) Attr(&t, "type", r.loopType);
          if (r.loopStart != 0) Attr(&t, "start", r.loopStart);
          if (r.loopLength != 0) Attr(&t, "length", r.loopLength);
          t += "//>\n";
        }
        r.articulationCount = WriteArticulation(&t, "    <art", r.articulation);
        t += "</rgn>\n";
      }
      t += "  </inst>\n";
    }
    t += "</samplewavetable>";
  }
  t += "\n";
  for (const DlsWavetable& d : dls) {
    if (!FileFits(d.file, QEL_SYNVALE_DLS_FILE_MAX))
      return Refuse(message, kBadName);
    t += "<dlswavetable";
    AttrText(&t, "file", d.file);
    t += ">";
    int32_t written = 0;
    for (const DlsLoadItem& item : d.items) {
      if (item.kind == QEL_SYNVALE_LOAD_ALL) {
        t += "<loadall/>";
      } else if (item.kind == QEL_SYNVALE_LOAD_BANK) {
        t += "<loadbank";
        if (item.tobank != 0) Attr(&t, "tobank", item.tobank);
        // A drum bank has bit 31 set and therefore prints as a negative number: drum bank 0
        // becomes frbank="-2147483648".
        if (item.frbank != 0) Attr(&t, "frbank", item.frbank);
        t += "/>";
      } else if (item.kind == QEL_SYNVALE_LOAD_PATCH) {
        t += "<loadpatch";
        if (item.tobank != 0) Attr(&t, "tobank", item.tobank);
        if (item.frbank != 0) Attr(&t, "frbank", item.frbank);
        if (item.topatch != 0) Attr(&t, "topatch", item.topatch);
        if (item.frpatch != 0) Attr(&t, "frpatch", item.frpatch);
        t += "/>";
      } else {
        // An item of another kind leaves no text and is not counted, so a wavetable holding
        // nothing but such items is refused below.
        continue;
      }
      ++written;
    }
    if (written == 0)
      return Refuse(message, "You *must* have a Dls Item for every Dls Wavetable");
    t += "</dlswavetable>";
  }
  t += "\n";
  *out = std::move(t);
  return 0;
}

int32_t QelSynvaleWavetables::WriteWavetables(ZvStream* stream, QelSynvaleMessage* message) {
  if (!stream) return ZV_ERR_ARG;
  std::string text;
  const int32_t r = WriteText(&text, message);
  if (r != 0) return r;
  // A short write counts as a failure, though the stream may already have taken some of the bytes.
  return stream->Write(text.data(), text.size()) == int64_t(text.size()) ? 0 : ZV_ERR_ARG;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// One read of a text into fresh sets; Fail() ends it.
class WavetableReader {
 public:
  // The text and the members are borrowed and must outlive the reader. Null members are allowed
  // and switch off the check of DLS names.
  WavetableReader(const char* text, const char* end, const QelMomDlsCustomSampleFile* members)
      : text_(text), end_(end), members_(members) {}

  ZvResult Read(std::vector<SampleWavetable>* samples, std::vector<DlsWavetable>* dls) {
    samples_ = samples;
    dls_ = dls;
    // A '<' is looked at only while a '>' follows somewhere after it.
    const char* lastGt = end_;
    while (lastGt > text_ && lastGt[-1] != '>') --lastGt;
    const char* p = text_;
    while (p && p < end_) {
      p = static_cast<const char*>(std::memchr(p, '<', size_t(end_ - p)));
      // lastGt lies one past the last '>', so a '<' at or beyond it can't begin a complete tag.
      // Such a tail ends the read as a success, not as a format error.
      if (!p || p >= lastGt) return ZV_OK;
      const char* name = p + 1;
      if (*name == '!') {
        // Skips a comment in one jump, so wavetable tags inside it are not read. Without its
        // closing mark the whole read fails.
        p = After(p, end_, "-->");
      } else if (*name == '?') {
        p = After(p, end_, "?>");
      } else if (QelSynvaleScan_NameIs(name, end_, "midi")) {
        p = Midi(p);
      } else if (QelSynvaleScan_NameIs(name, end_, "dlswavetable")) {
        p = Dls(p);
      } else if (QelSynvaleScan_NameIs(name, end_, "samplewavetable") &&
                 name[15] != '/') {
        // The name has 15 characters, so name[15] is the one right after it. A self-closing tag
        // has no closing tag to look for and falls through to the plain step below.
        p = Samples(p);
      } else {
        // Steps over only the '<' of an unknown tag, not its whole element, so sections nested in
        // an enclosing document tag are still found.
        ++p;
      }
      // One bad element ends the whole read. What was gathered so far remains in the caller's
      // fresh vectors and is dropped there.
      if (!p) return ZV_ERR_ARG;
    }
    return ZV_OK;
  }

 private:
  static const char* After(const char* p, const char* end, const char* close) {
    const char* e = QelSynvaleScan_Find(p + 1, end, close);
    return e ? e + std::strlen(close) : nullptr;
  }

  // The first '>' of the tag at p, bounded by limit (limit when none).
  static const char* TagEnd(const char* p, const char* limit) {
    const char* gt = static_cast<const char*>(std::memchr(p, '>', size_t(limit - p)));
    return gt ? gt : limit;
  }

  // Accepts both forms of the element. The "/midi>" is searched only up to the first "/>", so a
  // self-closing tag does not run on to the end tag of a later one. The file attribute is
  // required, but its value is not kept.
  const char* Midi(const char* p) {
    const char* a = QelSynvaleScan_Find(p, end_, "/>");
    const char* b = QelSynvaleScan_Find(p, a ? a : end_, "/midi>");
    const char* e = b ? b + 6 : a ? a + 2 : nullptr;
    if (!e) return nullptr;
    const char* v;
    const char* ve;
    return QelSynvaleScan_Attribute(p, e, "file", &v, &ve) ? e : nullptr;
  }

  // Whether a DLS member has that name (ASCII case ignored). The names go
  // into a table once: a text naming banks again and again among many
  // members does not compare each name with every member.
  bool HasDlsMember(const std::string& file) {
    if (!members_) return true;
    // A flag of its own is needed because an empty table can also mean that there are no DLS
    // members; testing for emptiness would walk the nodes again on each call.
    if (!dlsNamesRead_) {
      dlsNamesRead_ = true;
      for (const auto& node : members_->nodes)
        if (node->params[QELMOM_PARAM_KIND] == QELMOM_MEMBER_DLS)
          dlsNames_.insert(UpperName(node->GetName()));
    }
    return dlsNames_.count(UpperName(file.c_str())) != 0;
  }

  // A name as the members' comparison sees it: up to its first NUL, in
  // upper case.
  static std::string UpperName(const char* text) {
    std::string name(text);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return name;
  }

  const char* Dls(const char* p) {
    static const char kClose[] = "</dlswavetable>";
    // The closing tag is found first and bounds all later searches, so items of a following DLS
    // wavetable can't be taken for this one's.
    const char* close = QelSynvaleScan_Find(p, end_, kClose);
    if (!close) return nullptr;
    const char* tagEnd = TagEnd(p, close);
    const char* v;
    const char* ve;
    // The value comes back as a range inside the text, with v at its first character and ve just
    // past its last, and is copied into the string.
    if (!QelSynvaleScan_Attribute(p, tagEnd, "file", &v, &ve)) return nullptr;
    DlsWavetable w;
    w.file.assign(v, size_t(ve - v));
    if (w.file.size() > QEL_SYNVALE_DLS_FILE_MAX || !HasDlsMember(w.file)) return nullptr;
    for (const char* q = tagEnd; q < close;) {
      q = static_cast<const char*>(std::memchr(q, '<', size_t(close - q)));
      if (!q) break;
      const char* itemEnd = QelSynvaleScan_Find(q, close, "/>");
      if (!itemEnd) return nullptr;
      DlsLoadItem item;
      // Tells whether the item begins with the prefix. The length is checked first so that the
      // comparison never reaches past the closing tag.
      auto starts = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        return size_t(close - q) >= n && QelSynvaleScan_Find(q, q + n, prefix) == q;
      };
      if (starts("<loadall")) {
        item.kind = QEL_SYNVALE_LOAD_ALL;
      } else if (starts("<loadbank")) {
        item.kind = QEL_SYNVALE_LOAD_BANK;
        // The results are ignored because these attributes are optional: the writer leaves out
        // zeros, and the new item already holds them.
        QelSynvaleScan_IntAttribute(q, itemEnd, "tobank", &item.tobank);
        QelSynvaleScan_IntAttribute(q, itemEnd, "frbank", &item.frbank);
      } else if (starts("<loadpatch")) {
        item.kind = QEL_SYNVALE_LOAD_PATCH;
        QelSynvaleScan_IntAttribute(q, itemEnd, "tobank", &item.tobank);
        QelSynvaleScan_IntAttribute(q, itemEnd, "frbank", &item.frbank);
        QelSynvaleScan_IntAttribute(q, itemEnd, "topatch", &item.topatch);
        QelSynvaleScan_IntAttribute(q, itemEnd, "frpatch", &item.frpatch);
      }
      w.items.push_back(item);
      q = itemEnd + 2;
    }
    dls_->push_back(std::move(w));
    return close + sizeof kClose - 1;
  }

  // An articulation element inside [from, limit): its count, 0 when absent,
  // -1 when it does not close with "/>" inside.
  static int32_t Articulation(const char* from, const char* limit, const char* name,
                              ArticulationBlock* a) {
    *a = QelSynvale_NewArticulation();
    const char* tag = QelSynvaleScan_FindElement(from, limit, name);
    if (!tag) return 0;
    const char* e = QelSynvaleScan_Find(tag, limit, "/>");
    if (!e) return -1;
    int32_t count = 0;
    for (const QelSynvaleArtAttribute& at : kQelSynvaleArtAttributes) {
      int32_t v = 0;
      if (!QelSynvaleScan_IntAttribute(tag, e, at.name, &v)) continue;
      // Words without an attribute in the text keep the absent mark, so writing the block again
      // leaves them out.
      a->words[at.word] = v;
      ++count;
    }
    return count;
  }

  bool Region(const char* tag, const char* close, SampleRegion* r) {
    // Both the region tag and its loop element have an attribute called "start". Ending the search
    // at the tag's own '>' keeps them apart.
    const char* tagEnd = TagEnd(tag, close);
    const char* v;
    const char* ve;
    if (!QelSynvaleScan_Attribute(tag, tagEnd, "file", &v, &ve)) return false;
    r->file.assign(v, size_t(ve - v));
    if (r->file.size() > QEL_SYNVALE_REGION_FILE_MAX) return false;
    // Pitch must be given although the struct has a default; the writer puts it out for every
    // region.
    if (!QelSynvaleScan_IntAttribute(tag, tagEnd, "pitch", &r->pitch)) return false;
    QelSynvaleScan_IntAttribute(tag, tagEnd, "kmin", &r->kmin);
    QelSynvaleScan_IntAttribute(tag, tagEnd, "kmax", &r->kmax);
    QelSynvaleScan_IntAttribute(tag, tagEnd, "vmin", &r->vmin);
    QelSynvaleScan_IntAttribute(tag, tagEnd, "vmax", &r->vmax);
    QelSynvaleScan_IntAttribute(tag, tagEnd, "start", &r->start);
    QelSynvaleScan_IntAttribute(tag, tagEnd, "end", &r->end);
    QelSynvaleScan_IntAttribute(tag, tagEnd, "loop", &r->loop);
    // Starts after the tag, where only a child element can match, not the tag's own loop
    // attribute.
    if (const char* loop = QelSynvaleScan_FindElement(tagEnd, close, "loop")) {
      const char* e = QelSynvaleScan_Find(loop, close, "/>");
      if (!e) return false;
      QelSynvaleScan_IntAttribute(loop, e, "type", &r->loopType);
      QelSynvaleScan_IntAttribute(loop, e, "start", &r->loopStart);
      QelSynvaleScan_IntAttribute(loop, e, "length", &r->loopLength);
    }
    r->articulationCount = Articulation(tagEnd, close, "art", &r->articulation);
    return r->articulationCount >= 0;
  }

  // Only the patch is required among the attributes, and at least one region must follow, the same
  // demand the writer makes. False here fails the whole read.
  bool Instrument(const char* tag, const char* close, SampleInstrument* ins) {
    const char* tagEnd = TagEnd(tag, close);
    QelSynvaleScan_IntAttribute(tag, tagEnd, "bank", &ins->bank);
    if (!QelSynvaleScan_IntAttribute(tag, tagEnd, "patch", &ins->patch)) return false;
    QelSynvaleScan_IntAttribute(tag, tagEnd, "isdrum", &ins->isdrum);
    ins->articulationCount = Articulation(tagEnd, close, "iart", &ins->articulation);
    if (ins->articulationCount < 0) return false;
    // Each round continues behind the closing tag of the region just read, so its children are not
    // searched again.
    for (const char* q = tagEnd; (q = QelSynvaleScan_FindElement(q, close, "rgn")) != nullptr;) {
      const char* rgnClose = QelSynvaleScan_Find(q, close, "</rgn>");
      if (!rgnClose) return false;
      SampleRegion r;
      if (!Region(q, rgnClose, &r)) return false;
      ins->regions.push_back(std::move(r));
      q = rgnClose + 6;
    }
    ins->regionCount = int32_t(ins->regions.size());
    return !ins->regions.empty();
  }

  const char* Samples(const char* p) {
    static const char kClose[] = "</samplewavetable>";
    const char* close = QelSynvaleScan_Find(p, end_, kClose);
    if (!close) return nullptr;
    SampleWavetable w;
    int32_t regions = 0;
    for (const char* q = TagEnd(p, close);
         (q = QelSynvaleScan_FindElement(q, close, "inst")) != nullptr;) {
      const char* instClose = QelSynvaleScan_Find(q, close, "</inst>");
      if (!instClose) return nullptr;
      SampleInstrument ins;
      // Regions are numbered through the whole wavetable: if the first instrument has 2 regions
      // and the second 3, they start at 0 and 2, and a third would start at 5.
      ins.firstRegion = regions;
      if (!Instrument(q, instClose, &ins)) return nullptr;
      regions += ins.regionCount;
      w.instruments.push_back(std::move(ins));
      q = instClose + 7;
    }
    if (w.instruments.empty()) return nullptr;
    samples_->push_back(std::move(w));
    return close + sizeof kClose - 1;
  }

  const char* text_;
  const char* end_;
  const QelMomDlsCustomSampleFile* members_;
  bool dlsNamesRead_ = false;
  std::unordered_set<std::string> dlsNames_;  // of the DLS members, in upper case
  std::vector<SampleWavetable>* samples_ = nullptr;
  std::vector<DlsWavetable>* dls_ = nullptr;
};

}  // namespace

ZvResult QelSynvaleWavetables::ParseWavetables(const char* text, size_t length,
                                               const QelMomDlsCustomSampleFile* members) {
  // The name lists are rebuilt before the text is looked at, so they follow the members even when
  // the parse then fails; only the two sets keep their old content.
  sampleFiles.clear();
  dlsFiles.clear();
  if (members) {
    for (const auto& node : members->nodes) {
      const int32_t kind = node->params[QELMOM_PARAM_KIND];
      if (kind == QELMOM_MEMBER_OTHER) sampleFiles.push_back(node->GetName());
      if (kind == QELMOM_MEMBER_DLS) dlsFiles.push_back(node->GetName());
    }
  }
  // A null text is no error: it stands for empty sets.
  if (!text) {
    samples.clear();
    dls.clear();
    return ZV_OK;
  }
  // A terminated copy, so every scan also stops at the NUL.
  const char* end = QelSynvaleScan_End(text, length);
  const size_t n = size_t(end - text);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
  if (!copy) return ZV_ERR_NOMEM;
  std::memcpy(copy.get(), text, n);
  copy[n] = 0;
  std::vector<SampleWavetable> newSamples;
  std::vector<DlsWavetable> newDls;
  WavetableReader reader(copy.get(), copy.get() + n, members);
  const ZvResult r = reader.Read(&newSamples, &newDls);
  if (r != ZV_OK) return r;
  // Reached only after the whole text was accepted, so the sets are replaced together or not at
  // all. The names in them are strings of their own and do not depend on the copy.
  samples = std::move(newSamples);
  dls = std::move(newDls);
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Labels

namespace {

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                    "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

std::string QelSynvale_BankLabel(int32_t bank) { return std::to_string(bank); }

std::string QelSynvale_DlsBankLabel(int32_t bank) {
  // Works on the unsigned bits so that the flag can be masked off: -2147483647 has bit 31 and bit
  // 0 set and gives "1 (drum)".
  const uint32_t bits = static_cast<uint32_t>(bank);
  std::string s = std::to_string(static_cast<int32_t>(bits & 0x7FFFFFFFu));
  if (bits & 0x80000000u) s += " (drum)";
  return s;
}

std::string QelSynvale_PatchLabel(int32_t patch) {
  // The remainder of a negative number is negative in C++, so 12 is added to keep the index within
  // the table: -1 gives 11. For patch 69 the index is 9 and the quotient 5, which makes "69-A5".
  const int32_t note = ((patch % 12) + 12) % 12;
  return std::to_string(patch) + "-" + kNoteNames[note] + std::to_string(patch / 12);
}
