/*
 * Turns a synth piece into its XML text and back, and moves it between containers, folders and
 * export templates. Loading cuts a document into the section strings of a piece record. Saving
 * joins those strings again, lets the container writer plan the members around the new document,
 * and sends the plan to a caller's stream, a newly opened file or memory. Exporting checks the
 * member names as a group before it writes one file per member. The functions keep no changing
 * state between calls: everything passes through their arguments.
 */
#include "synth_editor/synvale_document.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/zv_file.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_text.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "mixer/user_file.h"
#include "platform/pf_file.h"
#include "sound/dls_custom.h"
#include "synth_editor/synvale_scan.h"

namespace {

const char kDocumentHead[] = "<?xml version=\"1.0\"?>\n<syv>";
const char kDocumentTail[] = "\n</syv>";

}  // namespace

// The text is built in a local string and moved to *out as the last step, so a refused name leaves
// *out untouched.
ZvResult QelSynvale_BuildDocument(const QelSynvalePiece& piece, const char* baseName,
                                  int32_t nameLength, std::string* out) {
  if (!out) return ZV_ERR_ARG;
  size_t n = 0;
  // A negative nameLength means the name ends at its NUL. A null or empty name leaves n at 0, and
  // then the midi element is omitted altogether.
  if (baseName) n = nameLength < 0 ? std::strlen(baseName) : size_t(nameLength);
  if (n && (std::memchr(baseName, '"', n) || std::memchr(baseName, '\0', n))) return ZV_ERR_ARG;
  std::string doc;
  // The 16 leaves room for the 15 characters around the name: 12 in the opening up to the quote
  // and 3 in the closing. One allocation can then hold the whole text.
  doc.reserve(sizeof kDocumentHead + sizeof kDocumentTail + 16 + n + piece.effectLines.size() +
              piece.moduleSets.size() + piece.wavetables.size());
  doc += kDocumentHead;
  if (n) {
    doc += "<midi file=\"";
    doc.append(baseName, n);
    doc += "\"/>";
  }
  doc += piece.effectLines;
  doc += piece.moduleSets;
  doc += piece.wavetables;
  doc += kDocumentTail;
  *out = std::move(doc);
  return ZV_OK;
}

namespace {

// The end of a section's closing tag after a position. A tag that is not
// found once is not found from any later position either, and one found
// stays the answer until the scan passes it, so a text full of unclosed
// sections is still read in one pass.
class CloseTag {
 public:
  // Searches must stay in one text and never start earlier than the one before, because missing_
  // is never set back and found_ is not checked for earlier matches. The tag pointer is kept, not
  // copied, so the string must outlive the object.
  explicit CloseTag(const char* tag) : tag_(tag), length_(std::strlen(tag)) {}
  // Where the tag begins, at or after at; null when it does not.
  const char* At(const char* at, const char* end) {
    if (missing_) return nullptr;
    // A remembered match answers every start up to and including its own position. With a tag at
    // offset 40, starts 10 and 40 reuse it, while start 41 searches again.
    if (!found_ || found_ < at) {
      found_ = QelSynvaleScan_Find(at, end, tag_);
      if (!found_) {
        missing_ = true;
        return nullptr;
      }
    }
    return found_;
  }
  const char* After(const char* at, const char* end) {
    const char* found = At(at, end);
    return found ? found + length_ : nullptr;
  }

 private:
  const char* tag_;
  size_t length_;
  const char* found_ = nullptr;
  bool missing_ = false;
};

// The end of a <midi> element: its "/>" or "/midi>", whichever comes
// first. Both ends are found through their own CloseTag, so a text of midi
// elements without them is not searched to its end for each.
const char* MidiEnd(const char* at, const char* end, CloseTag* slash, CloseTag* midi) {
  const char* a = slash->At(at, end);
  const char* b = midi->At(at, end);
  // A "/midi>" that begins before the "/>" ends before it too.
  if (b && (!a || b < a)) return b + 6;
  return a ? a + 2 : nullptr;
}

}  // namespace

// Makes one forward pass, jumping from one '<' to the next. A recognised section is copied whole
// and the scan resumes behind its end tag, so tags nested inside it are not taken as sections of
// their own. The strings are emptied before the text is checked, so a null text yields an empty
// piece.
void QelSynvale_CutSections(const char* text, size_t length, QelSynvalePiece* piece,
                            std::string* baseName) {
  if (!piece) return;
  piece->moduleSets.clear();
  piece->effectLines.clear();
  piece->wavetables.clear();
  if (baseName) baseName->clear();
  if (!text) return;
  const char* end = QelSynvaleScan_End(text, length);
  // These live outside the loop so that each remembers its last match across sections. That relies
  // on p only moving forward.
  CloseTag comment("-->"), instruction("?>"), fxms("</fxms>"), effects("</effects>"),
      dls("</dlswavetable>"), samples("</samplewavetable>"), midiSlash("/>"), midiClose("/midi>");
  const char* p = text;
  while (p && p < end) {
    p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
    if (!p) break;
    const char* name = p + 1;
    const char* next = nullptr;
    if (name < end && *name == '!') {
      next = comment.After(p, end);
      // An unclosed comment runs to the end of the text, so nothing after it may count as a
      // section. What was collected before it is kept.
      if (!next) break;
    } else if (name < end && *name == '?') {
      next = instruction.After(p, end);
      if (!next) break;
    } else if (QelSynvaleScan_NameIs(name, end, "fxms")) {
      // Appending keeps repeated sections in document order. The copy starts at the '<' and
      // includes the end tag, so a later save can paste it back as it is.
      if ((next = fxms.After(p, end))) piece->moduleSets.append(p, size_t(next - p));
    } else if (QelSynvaleScan_NameIs(name, end, "effects")) {
      // Assigning instead of appending makes a later effects section replace an earlier one.
      if ((next = effects.After(p, end))) piece->effectLines.assign(p, size_t(next - p));
    } else if (QelSynvaleScan_NameIs(name, end, "dlswavetable")) {
      if ((next = dls.After(p, end))) piece->wavetables.append(p, size_t(next - p));
    } else if (QelSynvaleScan_NameIs(name, end, "samplewavetable")) {
      if ((next = samples.After(p, end))) piece->wavetables.append(p, size_t(next - p));
    } else if (QelSynvaleScan_NameIs(name, end, "midi")) {
      if ((next = MidiEnd(p, end, &midiSlash, &midiClose))) {
        const char* v = nullptr;
        const char* e = nullptr;
        // The search stops at the element's own end, so a file attribute of a following element is
        // not picked up. An element without the attribute leaves an earlier base name standing.
        if (baseName && QelSynvaleScan_Attribute(p, next, "file", &v, &e))
          baseName->assign(v, size_t(e - v));
      }
    }
    // Unknown tags and sections without an end advance by one character only. That is how the scan
    // gets inside the root element, and how complete sections after an unclosed one are still
    // found.
    p = next ? next : p + 1;
  }
}

void QelSynvale_FindLoadedMembers(const QelMomDlsCustomSampleFile& members,
                                  std::string* documentName, std::string* baseName) {
  if (documentName) documentName->clear();
  if (baseName) baseName->clear();
  bool haveBase = false;
  for (const auto& node : members.nodes) {
    const int32_t kind = node->params[QELMOM_PARAM_KIND];
    if (kind == QELMOM_MEMBER_TEXT && documentName) documentName->assign(node->GetName());
    // haveBase is separate from the string because the first such member settles the choice even
    // when its name is empty or baseName is null. Text members have no such guard, so the last one
    // wins.
    if (kind == QELMOM_MEMBER_PIECE && !haveBase) {
      haveBase = true;
      if (baseName) baseName->assign(node->GetName());
    }
  }
}

namespace {

// Asks the open-file callback to make the folders a write needs; a callback
// that answers with a stream anyway has it released.
void Prepare(SynvaleVrqOpenFn openFile, void* context, const char* path) {
  // The mode "c" call is made for its effect on the folders, so a null result is no error here.
  if (ZvStream* s = openFile(context, path, "c")) s->Release();
}

// The document and the plan of a save; the plan borrows the document.
ZvResult Plan(SynvaleVrq* writer, const QelSynvalePiece& piece,
              const QelMomDlsCustomSampleFile& members, const QelSynvaleSave& save,
              std::string* document, SynvaleVrqPlan* plan, ZvString* error) {
  if (!writer || !save.documentName || !*save.documentName) {
    if (error) error->Set("No document member to save");
    return ZV_ERR_ARG;
  }
  // An empty base name is treated like none, so the document and the plan agree on whether there
  // is a base.
  const char* base = save.baseName && *save.baseName ? save.baseName : nullptr;
  // With a NUL-terminated name and a real output string, a double quote is the one refusal left,
  // which is why the message can be so specific.
  if (QelSynvale_BuildDocument(piece, base, -1, document) != ZV_OK) {
    if (error) error->Set("File names must not contain a double quote.");
    return ZV_ERR_ARG;
  }
  return writer->PlanSave(members, save.documentName,
                          reinterpret_cast<const uint8_t*>(document->data()),
                          uint32_t(document->size()), base, save.newBase, save.newBaseLength,
                          plan);
}

}  // namespace

ZvResult QelSynvale_SavePiece(SynvaleVrq* writer, const QelSynvalePiece& piece,
                              const QelMomDlsCustomSampleFile& members,
                              const QelSynvaleSave& save, ZvString* error) {
  if (error) error->Clear();
  // Must stay alive until WriteFiles returns, since the plan holds a pointer to its bytes and not
  // a copy.
  std::string document;
  SynvaleVrqPlan plan;
  ZvResult r = Plan(writer, piece, members, save, &document, &plan, error);
  if (r != ZV_OK) return ZV_ERR_ARG;
  // The caller's stream is neither closed nor released, and the result of WriteFiles is returned
  // unchanged. The file route below reports its failures as ZV_ERR_ARG.
  if (save.stream) return writer->WriteFiles(save.stream, plan.files, error);

  const std::string target = SynvaleVrq_TargetName(piece.path);
  ZvStream* out = nullptr;
  if (save.openFile && !target.empty()) {
    // The folders must exist before the "wb" open, so this call comes first.
    Prepare(save.openFile, save.openContext, target.c_str());
    out = save.openFile(save.openContext, target.c_str(), "wb");
  }
  if (!out) {
    if (error) error->Set("Unable to save file.");
    return ZV_ERR_ARG;
  }
  r = writer->WriteFiles(out, plan.files, error);
  // The stream is closed even after a failed write, and the result is taken before Release gives
  // up the reference. Both results count, because a file can still fail when it is committed. The
  // write is judged first so that the general message does not replace what WriteFiles reported.
  const int closed = out->Close();
  out->Release();
  if (r != ZV_OK) return ZV_ERR_ARG;
  if (closed != 0) {
    if (error) error->Set("Unable to save file.");
    return ZV_ERR_ARG;
  }
  return ZV_OK;
}

ZvResult QelSynvale_SavePieceToMemory(SynvaleVrq* writer, const QelSynvalePiece& piece,
                                      const QelMomDlsCustomSampleFile& members,
                                      const QelSynvaleSave& save, std::vector<uint8_t>* out,
                                      ZvString* error) {
  if (error) error->Clear();
  if (!out) return ZV_ERR_ARG;
  std::string document;
  SynvaleVrqPlan plan;
  if (Plan(writer, piece, members, save, &document, &plan, error) != ZV_OK) return ZV_ERR_ARG;
  ZvStream_ReadWrite_Memory* memory = ZvStream_ReadWrite_Memory::Create(0);
  if (!memory) return ZV_ERR_NOMEM;
  ZvResult r = writer->WriteFiles(memory, plan.files, error);
  if (r == ZV_OK) {
    // The position after the last write is the container's size. The stream is then rewound to
    // copy the bytes out, and an empty result skips the read.
    const int64_t size = memory->Tell();
    out->resize(size_t(size));
    memory->Seek(0, 0);
    if (size > 0 && memory->Read(out->data(), size_t(size)) != size) r = ZV_ERR_ARG;
  }
  memory->Release();
  // A failure while writing or reading back leaves out empty, never half filled. The earlier
  // returns happen before out is touched.
  if (r != ZV_OK) out->clear();
  return r;
}

namespace {

// Both separators count on every platform, so "songs\\a/b.mid" gives "b.mid". A name ending in a
// separator gives an empty string, which the caller's name check refuses.
std::string FileNameOf(const char* name) {
  const char* slash = nullptr;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') slash = p;
  return slash ? std::string(slash + 1) : std::string(name);
}

}  // namespace

// The result runs parallel to members.nodes, one name per node with none skipped.
// QelSynvale_ExportAllFiles pairs the two by index, so a filter added here would write data under
// the wrong names.
ZvResult QelSynvale_ExportNames(const QelMomDlsCustomSampleFile& members,
                                std::vector<std::string>* names, ZvString* error) {
  if (error) error->Clear();
  auto refuse = [&](const char* why, const char* name) {
    if (error) {
      error->Set(why);
      error->Append(name);
    }
    return ZV_ERR_ARG;
  };
  std::vector<std::string> files;
  for (const auto& node : members.nodes) {
    const char* name = node->GetName();
    const std::string file = FileNameOf(name);
    // A name the container gives never leaves the folder, nor hides there.
    if (ZvFile_IsAbsolute(name) || !TonmeshUserFile_WhyNotAName(file).empty())
      return refuse("Invalid file name: ", name);
    // Folders are dropped on export, so "a/x.mid" and "b/x.mid" would both land on "x.mid". The
    // second is refused here before either is written.
    for (const std::string& other : files)
      if (other == file) return refuse("Two members have the file name ", file.c_str());
    files.push_back(file);
  }
  if (names) *names = std::move(files);
  return ZV_OK;
}

ZvResult QelSynvale_ExportAllFiles(const QelMomDlsCustomSampleFile& members,
                                   const std::string& folder,
                                   const std::vector<std::string>& replace,
                                   QelSynvaleExported* out, ZvString* error) {
  QelSynvaleExported scratch;
  // With a scratch record in place of a null out, the code below can record results without
  // testing for null. The record is reset before the checks, so a refusal returns empty lists.
  if (!out) out = &scratch;
  *out = QelSynvaleExported();
  std::vector<std::string> files;
  if (QelSynvale_ExportNames(members, &files, error) != ZV_OK) return ZV_ERR_ARG;
  if (folder.empty()) {
    if (error) error->Set("No folder to write to");
    return ZV_ERR_ARG;
  }
  // Trailing separators are removed before one is added back. The size test keeps a root folder of
  // "/" from becoming empty.
  std::string base = folder;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  for (size_t i = 0; i < files.size(); ++i) {
    const QelMomDlsSampleNode& node = *members.nodes[i];
    const std::string path = base + "/" + files[i];
    // Replaced only where the person said Yes to the file that was there;
    // anywhere else moved in only where nothing is.
    const bool agreed = std::find(replace.begin(), replace.end(), files[i]) != replace.end() &&
                        TonmeshUserFile_IsTaken(path);
    // A name listed in replace whose file has since gone is not agreed either. It passes this test
    // and is written with the no-replace rename, so a file that appears afterwards is not
    // overwritten under the old consent.
    if (!agreed && TonmeshUserFile_IsTaken(path)) {
      out->kept.push_back(files[i]);
      continue;
    }
    errno = 0;
    TonmeshAtomicStream* s =
        TonmeshAtomicStream::Create(path.c_str(), 1, agreed ? nullptr : PfFile_RenameNoReplace);
    // Saved at once, because later calls may change errno. This value matters when Create returned
    // null.
    int why = errno;
    bool ok = s != nullptr;
    if (s) {
      const uint32_t n = node.GetSize();
      // An empty member counts as written without touching its data pointer, which may be null.
      // For others a short write is a failure.
      ok = n == 0 || (node.GetData() && s->Write(node.GetData(), n) == int64_t(n));
      errno = 0;
      // Close stands on the left of the && so that it runs even after a failed write. Clearing
      // errno first keeps an older cause from being blamed on it, and the stream's own write error
      // takes precedence over what Close leaves.
      ok = s->Close() == 0 && ok;
      why = s->WriteErrno() ? s->WriteErrno() : errno;
      s->Release();
    }
    if (ok) {
      out->written.push_back(files[i]);
    } else if (why == EEXIST && !agreed && TonmeshUserFile_IsTaken(path)) {
      out->kept.push_back(files[i]);  // it came meanwhile
    } else {
      out->failed.emplace_back(files[i], why);
    }
  }
  // One member's trouble does not stop the rest, so the verdict comes after the loop. Kept files
  // count as incomplete too, although nothing went wrong with them.
  if (!out->kept.empty() || !out->failed.empty()) {
    if (error) error->Set("Error writing one or more files.");
    return ZV_ERR_ARG;
  }
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Mail, forum and web exports

const char* const kQelSynvaleExportEntries[QEL_SYNVALE_EXPORT_ENTRIES] = {
    "Export for Mail", "Export for Forum Post", "Web: 176x180", "Web: 240x268",
    "Web: 320x460",    "Web: 480x536",          "Web: 640x832",
};

// For "Web: 176x180" the prefix takes 5 characters, the width is read from "176" up to the x and
// the height from "180" to the end. Both outputs are already set when a value below 1 is refused,
// so callers must check the result before using them.
ZvResult QelSynvale_ParseWebEntry(const char* entry, int32_t* width, int32_t* height) {
  static const char kPrefix[] = "Web: ";
  if (!entry || !width || !height || std::strncmp(entry, kPrefix, sizeof kPrefix - 1) != 0)
    return ZV_ERR_ARG;
  const char* w = entry + sizeof kPrefix - 1;
  const char* x = std::strchr(w, 'x');
  if (!x) return ZV_ERR_ARG;
  *width = QelSynvaleScan_Int(w, x);
  *height = QelSynvaleScan_Int(x + 1, x + 1 + std::strlen(x + 1));
  return *width >= 1 && *height >= 1 ? ZV_OK : ZV_ERR_ARG;
}

namespace {

// The title as text that can stand in HTML and in a quoted script string.
std::string EscapeTitle(const char* title) {
  // Each character is looked at once, so the ampersands added here are not escaped again: "A&B"
  // becomes "A&#38;B".
  std::string out;
  for (const char* p = title; *p; ++p) {
    switch (*p) {
      case '&': out += "&#38;"; break;
      case '<': out += "&#60;"; break;
      case '>': out += "&#62;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\\': out += "&#92;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Borrows both pointers, so the strings must outlive the table built from them.
struct Placeholder {
  const char* name;
  const std::string* value;
};

}  // namespace

// Copies the template in one pass and never rescans what it inserted. A title that contains
// "PIECE_DATA" therefore stays as text instead of pulling in the piece.
void QelSynvale_FillTemplate(const char* text, size_t length, int32_t width, int32_t height,
                             const char* title, const uint8_t* piece, size_t pieceSize,
                             std::string* out) {
  if (!out) return;
  out->clear();
  if (!text) return;
  const std::string w = width >= 1 ? std::to_string(width) : std::string();
  const std::string h = height >= 1 ? std::to_string(height) : std::string();
  const std::string t = EscapeTitle(title && *title ? title : "Untitled.synvale");
  const ZvString encoded = ZvBase64_Encode(piece, pieceSize, 1, 1);
  const std::string data(encoded.Data(), size_t(encoded.ByteLength()));
  const Placeholder placeholders[] = {
      {"SKIN_WIDTH", &w}, {"SKIN_HEIGHT", &h}, {"PIECE_TITLE", &t}, {"PIECE_DATA", &data}};
  const char* end = QelSynvaleScan_End(text, length);
  out->reserve(size_t(end - text) + data.size());
  for (const char* p = text; p < end;) {
    bool replaced = false;
    // No placeholder name is the beginning of another, so the order of the table does not matter.
    // A new name that breaks this would need the longer one first.
    for (const Placeholder& ph : placeholders) {
      const size_t n = std::strlen(ph.name);
      if (size_t(end - p) >= n && std::memcmp(p, ph.name, n) == 0) {
        *out += *ph.value;
        p += n;
        replaced = true;
        break;
      }
    }
    if (!replaced) *out += *p++;
  }
}
