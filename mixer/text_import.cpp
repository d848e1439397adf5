/*
 * Turns text holding Tonmesh data into a tune, a mix or a synth piece and opens or stores the
 * result. ImportText picks one import method by the markers it finds, tried in a fixed order.
 * Apart from the track text, which goes back to the clipboard, each form is decoded to bytes and
 * passes through HandOver, to the data loader if one is set, otherwise to LoadImportedData. The
 * import methods return 2 on success and -1 after a message box. importToldWhy records that a
 * folder failure was already explained, so that ImportTune does not put a general message on top.
 */
#include "mixer/text_import.h"

#include <errno.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/zv_clipboard.h"
#include "foundation/zv_file.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"
#include "foundation/zv_text.h"
#include "mixer/micro_mix.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/user_file.h"
#include "platform/pf_file.h"
#include "sound/synvale_container.h"

namespace {

constexpr const char* kNothingTitle = "Nothing to import";
constexpr const char* kNoData = "No Tonmesh data found to import";
// Shown when the data's opening quote is there but the closing one is not, the sign of a text that
// was cut off.
constexpr const char* kNoDataMail =
    "No Tonmesh data found to import. Did you download the entire mail before copying it to the "
    "clipboard?";
constexpr const char* kMixFailed = "The mix couldn't be loaded!";
constexpr const char* kSynvaleFailedTitle = "Synvale file  couldn't be loaded!";
constexpr const char* kSynvaleFailedText = "Could not load the supplied data - is the data valid?";
constexpr const char* kImportFailedTitle = "Failed to import";
constexpr const char* kImportFailedText = "Sorry, I couldn't import the data successfully...";
// Used both as the name of the first packed file and as the manifest BuildFromManifest is told to
// read, so the two must stay the same string.
constexpr const char* kManifestName = "manifest.xml";
constexpr const char* kKeptBesideTitle = "Imported as a new file";

// The decoded micro mix with the file name it is kept under in place of the
// one the decoder gives it.
std::vector<uint8_t> NamedMicroMix(const std::vector<uint8_t>& mix, const std::string& file) {
  // The search needs the attribute exactly as the decoder writes it, and only the first match is
  // replaced. Without a match the mix comes back unchanged. The new name is escaped because it
  // lands inside an XML attribute.
  const std::string from = std::string("filename=\"") + TONMESH_MICROMIX_NAME + "\"";
  const std::string to = "filename=\"" + TonmeshMix_EscapeText(file.data(), file.size()) + "\"";
  const auto at = std::search(mix.begin(), mix.end(), from.begin(), from.end());
  if (at == mix.end()) return mix;
  std::vector<uint8_t> named(mix.begin(), at);
  named.insert(named.end(), to.begin(), to.end());
  named.insert(named.end(), at + static_cast<std::ptrdiff_t>(from.size()), mix.end());
  return named;
}

// Independent of the locale; bytes outside A to Z, those of UTF-8 sequences included, pass
// unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length is compared first, so no byte at or past end is read when the text is shorter than
// the word.
bool StartsNoCase(const char* p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (LowerAscii(p[i]) != LowerAscii(word[i])) return false;
  }
  return true;
}

// Case counts here, unlike in StartsNoCase. A null or overrun start gives null, and the length
// comes from end, so the search does not depend on a closing NUL.
const char* Find(const char* p, const char* end, std::string_view word) {
  if (!p || p > end) return nullptr;
  const std::string_view hay(p, static_cast<size_t>(end - p));
  const size_t at = hay.find(word);
  return at == std::string_view::npos ? nullptr : p + at;
}

// The padding character '=' counts too, otherwise DecodeToken would cut the padding off the token.
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The bytes of the base64 token at p: it ends at the first character that
// is not of the alphabet, so text after a short link is not taken for data.
std::vector<uint8_t> DecodeToken(const char* p, const char* end) {
  // For "QUJD see you" the scan stops at the space, and only "QUJD" is decoded, giving the bytes
  // "ABC".
  const char* q = p;
  while (q < end && IsBase64Char(*q)) ++q;
  return ZvBase64_Decode(p, static_cast<size_t>(q - p));
}

// The bytes a stream holds, from its start.
bool StreamBytes(ZvStream* s, std::vector<uint8_t>* out) {
  // An empty stream counts as a failure, and the size limit is tested before memory is taken. The
  // seek back to the start is needed because the stream was just written and stands at its end.
  const int64_t n = s->GetLength();
  if (n <= 0 || static_cast<uint64_t>(n) > TONMESH_IMPORT_MAX_BYTES) return false;
  out->resize(static_cast<size_t>(n));
  return s->Seek(0, 0) == 0 && s->Read(out->data(), out->size()) == n;
}

// Only the first four bytes are compared; the minimum of 8 turns away data that is little more
// than the mark itself.
bool IsContainer(const uint8_t* data, size_t size) {
  return size >= 8 && (std::memcmp(data, "SYV2", 4) == 0 || std::memcmp(data, "VRQ2", 4) == 0);
}

// Built anew in one pass: replacing each occurrence in place moved the rest
// of the text every time, so a text of them cost the square of its length.
void ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position without moving done forward, so the loop below
  // would not end.
  if (from.empty()) return;
  std::string out;
  size_t done = 0;
  // done is the end of the last match. With "a<br/>b" and "<br/>" the match is at 1, done becomes
  // 6, and the tail "b" is added after the loop, giving "ab". Inserted text is not searched again.
  for (size_t at = 0; (at = s->find(from, done)) != std::string::npos; done = at + from.size()) {
    if (out.empty()) out.reserve(s->size());
    out.append(*s, done, at - done);
    out.append(to);
  }
  // A match moves done past at least one character, so 0 means that nothing was found and the
  // string can stay as it is.
  if (done == 0) return;
  out.append(*s, done, std::string::npos);
  *s = std::move(out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and bytes

std::string TonmeshImport_CleanName(const char* text, size_t length) {
  // Only what follows the last slash or backslash counts, and of that only the listed ASCII
  // characters. "../a/.b:c.mid" becomes "bc.mid": the folders go, then the leading dot, then the
  // colon. The result is never empty, holds no separator and does not begin with a dot, so callers
  // can append it to a folder.
  std::string out;
  if (text) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
      if (text[i] == '/' || text[i] == '\\') start = i + 1;
    }
    // The limit counts the characters kept, not those read, so dropped ones do not use it up.
    for (size_t i = start; i < length && out.size() < TONMESH_IMPORT_NAME_MAX; ++i) {
      const char c = text[i];
      const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '.' || c == '-';
      if (!kept || (c == '.' && out.empty())) continue;
      out += c;
    }
  }
  return out.empty() ? std::string("Untitled") : out;
}

// Strict check: besides the bit patterns it turns away overlong forms, surrogates and values above
// 0x10FFFF. n is the number of bytes that follow the lead byte.
bool TonmeshImport_IsUtf8(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    const unsigned char c = p[i];
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence must end inside the text. A lead byte at 5 that needs two more in a text of
    // length 7 gives 7 - 5 = 2, which is not more than 2, so it is refused before p[7] is read.
    if (length - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The smallest value that needs n following bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong. Entry 0 is not reached, as ASCII bytes have already been passed over.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The head is compared without regard to case but byte for byte otherwise: the line break must be
// a single '\n', so a text with "\r\n" there is not taken for a mix. The subtraction drops the
// literal's closing NUL.
bool TonmeshImport_IsMix(const uint8_t* data, size_t size) {
  static const char kHead[] = "<?xml version=\"1.0\"?>\n<tonmesh>";
  const auto* p = reinterpret_cast<const char*>(data);
  return data && StartsNoCase(p, p + size, std::string_view(kHead, sizeof kHead - 1));
}

// ---------------------------------------------------------------------------
// The import

int32_t QelAppTonmeshCoreGlue::ImportFromClipboard() {
  int32_t length = 0;
  std::unique_ptr<char[]> text(ZvClipboard_GetText(&length));
  if (!text || length <= 0) {
    // ImportText is not reached on this path, so the results of the previous import are cleared
    // here as well.
    importedFiles.clear();
    importedMix.clear();
    MessageBox(kNothingTitle, kNoData, 0);
    return -1;
  }
  return ImportText(text.get(), static_cast<size_t>(length));
}

int32_t QelAppTonmeshCoreGlue::ImportText(const char* text, size_t length) {
  importedFiles.clear();
  importedMix.clear();
  // What is scanned ends at the first NUL and is well-formed UTF-8 of a
  // bounded size; anything else holds no data of ours.
  if (text) length = strnlen(text, length);
  if (!text || length == 0 || length > TONMESH_IMPORT_MAX_BYTES ||
      !TonmeshImport_IsUtf8(text, length)) {
    MessageBox(kNothingTitle, kNoData, 0);
    return -1;
  }
  const std::string copy(text, length);
  const char* t = copy.c_str();
  const char* end = t + copy.size();

  // This form has to open the text and is tested before the length limit, so a track text of any
  // accepted size gets here. The markers below may stand anywhere.
  if (StartsNoCase(t, end, "Tonmesh Track")) return ImportTrackText(t, copy.size());
  // In a longer text these markers are passed over and only the block and loader call forms count.
  // Within a short text a tune marker wins over a micro mix marker, wherever the two stand. The
  // four prefixes are skipped by one shared length, so each of them must be exactly that long.
  if (copy.size() < TONMESH_SHORT_TEXT_LIMIT) {
    if (const char* p = Find(t, end, "Tonmesh1")) return ImportTune(p + 8, end);
    for (const char* prefix : {TONMESH_TUNE_PREFIX, TONMESH_TUNE_PREFIX_EARLIER})
      if (const char* p = Find(t, end, prefix))
        return ImportTune(p + TONMESH_SHORT_PREFIX_LENGTH, end);
    if (const char* p = Find(t, end, "Tonmesh2")) return ImportMicroMix(p + 8, end);
    for (const char* prefix : {TONMESH_MICROMIX_PREFIX, TONMESH_MICROMIX_PREFIX_EARLIER})
      if (const char* p = Find(t, end, prefix))
        return ImportMicroMix(p + TONMESH_SHORT_PREFIX_LENGTH, end);
  }
  // The text between the tags is wrapped into a loader call, so that ImportLoaderCall alone
  // handles the quoting, the line break tags and the decoding. 9 is the length of the opening tag.
  if (const char* open = Find(t, end, "[tonmesh]")) {
    const char* part = open + 9;
    const char* close = Find(part, end, "[/tonmesh]");
    if (!close || close == part) {
      MessageBox(kNothingTitle, kNoData, 0);
      return -1;
    }
    const std::string call = "TonmeshPlugin.loadFile(\"forum.tonmesh\", \"" +
                             std::string(part, static_cast<size_t>(close - part)) + "\");";
    return ImportLoaderCall(call.c_str(), call.c_str() + call.size());
  }
  if (Find(t, end, "TonmeshPlugin.loadFile")) return ImportLoaderCall(t, end);
  MessageBox(kNothingTitle, kNoData, 0);
  return -1;
}

// Nothing is opened or stored here: the converted tune replaces the clipboard's text, ready to be
// sent as a message.
int32_t QelAppTonmeshCoreGlue::ImportTrackText(const char* text, size_t length) {
  std::string tune;
  if (!ConvertTrackText(text, length, &tune)) {
    MessageBox("Translation failed", "Invalid Tonmesh Track format", 0);
    return -1;
  }
  if (ZvClipboard_SetText(tune.c_str()) != 1) {
    MessageBox("Translation Failed",
               "Tonmesh Track format converted, but could not be written to the clipboard...", 0);
    return -1;
  }
  const std::string title = std::to_string(tune.size()) + " character message created!";
  // The two limits are tested separately: 150 characters give one box, naming the 140 limit, while
  // 170 give this box and then that one.
  if (tune.size() > 160)
    MessageBox(title.c_str(), "Tonmesh Track text put in clipboard, but over the 160 limit for SMS",
               0);
  MessageBox(title.c_str(),
             tune.size() <= 140
                 ? "Tonmesh Track text put in clipboard!"
                 : "Tonmesh Track text put in clipboard, but over the 140 limit for Tweet",
             0);
  return 2;
}

// data points just behind the marker: an optional title in double quotes, then the base64 token.
// The decoded tune is packed with a manifest built here into one synth piece and handed over.
int32_t QelAppTonmeshCoreGlue::ImportTune(const char* data, const char* end) {
  auto invalid = [this]() {
    MessageBox("Translation Failed", "Tonmesh tune appears to be in an invalid format...", 0);
    return -1;
  };
  std::string title = "Untitled";
  // After the title data stands behind the closing quote, where the token begins. An opening quote
  // without a closing one makes the whole tune invalid.
  if (data < end && *data == '"') {
    const char* close =
        static_cast<const char*>(std::memchr(data + 1, '"', static_cast<size_t>(end - data - 1)));
    if (!close) return invalid();
    title = TonmeshImport_CleanName(data + 1, static_cast<size_t>(close - data - 1));
    data = close + 1;
  }
  const std::vector<uint8_t> bytes = DecodeToken(data, end);
  ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  TonmeshTuneRefs refs;
  std::vector<uint8_t> tune;
  if (!out || bytes.empty() || !DecodeTune(bytes.data(), bytes.size(), out.get(), &refs) ||
      !StreamBytes(out.get(), &tune))
    return invalid();

  // The synth piece: a document naming the tune, its effect lines and tone
  // generators, packed with the tune.
  const std::string tuneName = title + (refs.generative ? ".genwold" : ".mid");
  std::vector<std::string> chains;
  LoadStandardChains(&chains);
  // Number 0 and numbers past the list mean no chain and give the empty string: with 5 entries
  // loaded, 1 to 4 can be used. kNone is static because a reference to it is returned.
  auto chain = [&chains](int32_t n) -> const std::string& {
    static const std::string kNone;
    return n > 0 && static_cast<size_t>(n) < chains.size() ? chains[static_cast<size_t>(n)] : kNone;
  };
  // The name in this attribute is the one the tune is packed under in files[1]; the two must agree
  // or the manifest points at nothing.
  std::string doc = "<syv><midi file=\"" + TonmeshMix_EscapeText(tuneName.data(), tuneName.size()) +
                    "\"/><effects a=\"1\">\n";
  if (!chain(refs.globalFx).empty()) doc += chain(refs.globalFx) + "\n";
  for (int32_t c = 0; c < TONMESH_TUNE_CHANNELS; ++c) {
    const std::string& text = chain(refs.channelFx[c]);
    if (!text.empty())
      doc += "<fxline line=\"" + std::to_string(c) + "\">\n" + text + "\n</fxline>";
  }
  doc += "</effects>\n";
  // A second pass over the channels, since these elements belong behind the closing effects tag.
  for (int32_t c = 0; c < TONMESH_TUNE_CHANNELS; ++c) {
    const std::string& text = chain(refs.channelTg[c]);
    if (!text.empty())
      doc += "<fxms l=\"" + std::to_string(c) + "\" p=\"4\">\n" + text + "\n</fxms>\n";
  }
  doc += "</syv>";

  // The entries hold bare pointers into doc, tuneName and tune, so none of the three may be
  // changed or freed before the piece is built.
  SynvaleVrqFile files[2];
  files[0].name = kManifestName;
  files[0].data = reinterpret_cast<const uint8_t*>(doc.data());
  files[0].length = static_cast<uint32_t>(doc.size());
  files[1].name = tuneName.c_str();
  files[1].data = tune.data();
  files[1].length = static_cast<uint32_t>(tune.size());
  ZvRef<ZvStream> packed = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  SynvaleVrq writer(core_->Context() ? core_->Context()->zvContext : nullptr);
  std::vector<uint8_t> piece;
  // Cleared right before the attempt, so that a 1 afterwards can only come from this hand-over.
  importToldWhy = 0;
  if (!packed || writer.BuildFromManifest(kManifestName, nullptr, files, 2, packed.get()) != 0 ||
      !StreamBytes(packed.get(), &piece) ||
      HandOver((title + ".synvale").c_str(), piece.data(), static_cast<uint32_t>(piece.size())) !=
          ZV_OK) {
    if (!importToldWhy) MessageBox(kImportFailedTitle, kImportFailedText, 0);
    return -1;
  }
  return 2;
}

// The mix is first stored in the mixes folder under a free name and only then handed over, so it
// is kept even when it cannot be opened.
int32_t QelAppTonmeshCoreGlue::ImportMicroMix(const char* data, const char* end) {
  const std::vector<uint8_t> bytes = DecodeToken(data, end);
  ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  std::string pack;
  std::vector<uint8_t> mix;
  if (!out || bytes.empty() || !DecodeMicroMix(bytes.data(), bytes.size(), out.get(), &pack) ||
      !StreamBytes(out.get(), &mix)) {
    MessageBox("Translation Failed", "Tonmesh micro mix appears to be in an invalid format...", 0);
    return -1;
  }
  // The import never replaces what is in the mixes folder (a mix the user
  // saved as "micromix", an earlier import edited and saved, a link): it is
  // kept under the first free name a second mix of one title gets
  // ("micromix-2" and on), and moved only where nothing is, so a mix saved
  // meanwhile stays too. The mix names itself by that name.
  std::string title = TONMESH_MICROMIX_NAME;
  // Cuts the extension by length alone, so the constant has to end in ".tonmesh". A number can
  // then be put between title and extension.
  title.resize(title.size() - std::strlen(".tonmesh"));
  std::vector<uint8_t> named;
  std::string path;
  // The writer runs again for each name tried and rebuilds named every time, so the bytes handed
  // over later carry the very name that was stored. The rename must refuse an existing target, or
  // a taken name would be overwritten instead of skipped.
  const FreeNameWrite written = WriteUnderFreeName(
      title,
      [&](const std::string& at) {
        named = NamedMicroMix(mix, at.substr(at.rfind('/') + 1));
        return TonmeshMix_WriteFileAtomic(MakeDataPath(at).c_str(), named.data(), named.size(),
                                          renameFile ? renameFile : PfFile_RenameNoReplace);
      },
      &path);
  if (written == kFreeNameAllTaken) {
    const std::string text = "The folder " + ZvUtf8_ShowBytes(MakeDataPath(mixesFolder)) +
                             " holds mixes named " + title + " up to " + title +
                             "-99, so the import could not be kept.";
    MessageBox(kImportFailedTitle, text.c_str(), 0);
    return -1;
  }
  if (written == kFreeNameLeadsOut) {
    FolderLeadsOut(MakeDataPath(path));
    return -1;
  }
  if (written != kFreeNameWritten) {
    // Copied at once, as building the path for the message may change errno.
    const int why = errno;
    FolderNotWritten(MakeDataPath(path), why);
    return -1;
  }
  importedFiles.push_back(path);
  const std::string file = path.substr(path.rfind('/') + 1);
  return HandOver(file.c_str(), named.data(), static_cast<uint32_t>(named.size())) == ZV_OK ? 2
                                                                                           : -1;
}

// Takes the quoted arguments by their quotes alone; commas and brackets are not checked. 22 is the
// length of the call's name. Without the call p is end, so no quote is found and the text counts
// as holding no data.
int32_t QelAppTonmeshCoreGlue::ImportLoaderCall(const char* text, const char* end) {
  const char* call = Find(text, end, "TonmeshPlugin.loadFile");
  const char* p = call ? call + 22 : end;
  // The first quoted argument is the name, the second the data.
  const char* q[4] = {};
  // q[0] and q[1] enclose the name, q[2] and q[3] the data. The loop stops at the first missing
  // quote and leaves the rest null, so testing q[2] and then q[3] covers every shorter case.
  for (int i = 0; i < 4; ++i) {
    q[i] = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (!q[i]) break;
    p = q[i] + 1;
  }
  if (!q[2]) {
    MessageBox(kNothingTitle, kNoData, 0);
    return -1;
  }
  if (!q[3]) {
    MessageBox(kNothingTitle, kNoDataMail, 0);
    return -1;
  }
  // Line break tags must go before decoding, because 'b', 'r' and '/' are base64 characters
  // themselves. "QU<br />JD" becomes "QUJD".
  std::string data(q[2] + 1, static_cast<size_t>(q[3] - q[2] - 1));
  ReplaceAll(&data, "<br />", "");
  ReplaceAll(&data, "<br/>", "");
  const std::vector<uint8_t> bytes = ZvBase64_Decode(data.data(), data.size());
  if (bytes.empty() || bytes.size() > TONMESH_IMPORT_MAX_BYTES) {
    MessageBox(kNothingTitle, kNoData, 0);
    return -1;
  }
  const std::string name = TonmeshImport_CleanName(q[0] + 1, static_cast<size_t>(q[1] - q[0] - 1));
  return HandOver(name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())) == ZV_OK ? 2
                                                                                            : -1;
}

namespace {

// A name without a slash comes back whole.
std::string FolderOfFile(const std::string& full) {
  const size_t slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(0, slash);
}

}  // namespace

// error is an errno value saved by the caller; 0 leaves the cause out of the text.
void QelAppTonmeshCoreGlue::FolderNotWritten(const std::string& full, int error) {
  // The data itself may be fine: the folder is the cause, in the system's
  // own words (a full disk, a read-only folder, no permission).
  const std::string cause = error ? std::string(" (") + std::strerror(error) + ")" : "";
  const std::string text = "The folder " + ZvUtf8_ShowBytes(FolderOfFile(full)) +
                           " cannot be written" + cause + ", so the import could not be kept.";
  MessageBox(kImportFailedTitle, text.c_str(), 0);
  importToldWhy = 1;
}

// Apart from FolderNotWritten because the system reported no error here: the write was refused
// before it was tried.
void QelAppTonmeshCoreGlue::FolderLeadsOut(const std::string& full) {
  const std::string text = "The folder " + ZvUtf8_ShowBytes(FolderOfFile(full)) +
                           " leads out of the storage folder, so the import could not be kept.";
  MessageBox(kImportFailedTitle, text.c_str(), 0);
  importToldWhy = 1;
}

// A data loader that is set takes the place of LoadImportedData entirely; its result is the
// caller's.
ZvResult QelAppTonmeshCoreGlue::HandOver(const char* name, const uint8_t* data, uint32_t size) {
  return dataLoader ? dataLoader->LoadData(name, data, size) : LoadImportedData(name, data, size);
}

// ---------------------------------------------------------------------------
// The engine's data loader

ZvResult QelAppTonmeshCoreGlue::LoadImportedData(const char* name, const uint8_t* data,
                                                 uint32_t size) {
  // The limit is tested again because a micro mix may have grown when it was given its new name.
  if (!data || size == 0 || size > TONMESH_IMPORT_MAX_BYTES) return ZV_ERR_ARG;
  if (TonmeshImport_IsMix(data, size)) {
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* global = TonmeshXml_FindElement(text, end, "global");
    std::string_view file;
    std::string_view pak;
    TonmeshXmlTag tag{};
    if (global) tag = TonmeshXml_TagAt(global, end);
    if (!global || !TonmeshXml_FindAttribute(tag, "pak", &pak) || pak.empty()) {
      MessageBox(kMixFailed, "The Mix data appears to be invalid!", 0);
      return ZV_ERR_ARG;
    }
    // Unescaped before it is cleaned: the other way round "a&amp;b" would lose only its signs and
    // become "aampb" instead of "ab".
    const std::string rawPack = TonmeshMix_UnescapeText(pak.data(), pak.size());
    std::string pack = TonmeshImport_CleanName(rawPack.data(), rawPack.size());
    TonmeshPackInfo info;
    // The pack's own folder name replaces the given one, and both the presence check and the path
    // below use it.
    if (packs && packs->FindPack(pack.c_str(), &info)) pack = info.folder;
    // The pack becomes current as the mix opens, once the mix it replaces
    // is backed up: its tempo and key are no change of that mix, and a
    // text that cannot be read leaves the pack as it was.
    if (packs && !packs->IsPackPresent(pack.c_str())) {
      const std::string why = "You must first install the " + pack + " Blorpak!";
      MessageBox(kMixFailed, why.c_str(), 0);
      return ZV_ERR_ARG;
    }
    std::string fileName;
    if (TonmeshXml_FindAttribute(tag, "filename", &file))
      fileName = TonmeshMix_UnescapeText(file.data(), file.size());
    // A missing filename attribute leaves fileName empty, which is cleaned to "Untitled". The
    // bytes go to OpenMixByPath along with the path, so no file needs to be there yet.
    const std::string path = std::string(kPaksFolder) + "/" + pack + "/" +
                             TonmeshImport_CleanName(fileName.data(), fileName.size());
    if (OpenMixByPath(path.c_str(), data, size, 0) != ZV_OK) {
      MessageBox(kMixFailed, "The Mix data appears to be invalid!", 0);
      return ZV_ERR_ARG;
    }
    // Set only once the mix is open, so a failed import leaves it empty after ImportText cleared
    // it.
    importedMix = path;
    return ZV_OK;
  }

  // Anything else must be a synth piece: it is kept below the web folder
  // and opened in the synth editor. Its name comes with the data: a file
  // of that name there (an earlier import the user edited) is never
  // replaced; the piece takes the first free name and the box says which.
  std::string fileName = TonmeshImport_CleanName(name, name ? std::strlen(name) : 0);
  // The name given to a forum block, "forum.tonmesh", becomes "forum.synvale" here.
  ReplaceAll(&fileName, ".tonmesh", ".synvale");
  // Tested before anything is written, so data of another kind leaves no file behind.
  if (!IsContainer(data, size)) {
    MessageBox(kSynvaleFailedTitle, kSynvaleFailedText, 0);
    return ZV_ERR_ARG;
  }
  // Slashes at the end are dropped because the paths below add their own; a folder that is just
  // "/" stays.
  std::string folder = MakeDataPath(TONMESH_WEB_FOLDER);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Splits at the last dot: "a.b.synvale" gives "a.b" and ".synvale". A name without a dot is all
  // stem, and its extension is empty.
  const size_t dot = fileName.rfind('.');
  const std::string stem =
      dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
  std::string full = folder + "/" + fileName;
  bool leadsOut = false;
  // The same piece handed over again (a link followed twice) is the file
  // an earlier import wrote: it opens, and nothing is written.
  const std::string same =
      TonmeshUserFile_SameBytes(folder, stem, fileName.substr(stem.size()), data, size);
  if (!same.empty()) full = same;
  // An identical file found above counts as written without touching the disk. Otherwise the
  // parent folders must exist before a free name is tried, and full receives the name that was
  // used.
  const TonmeshUserWrite written =
      !same.empty() ? TonmeshUserWrite::kWritten
      : ZvFile_CreateParentDirectories(full.c_str()) != 0
          ? TonmeshUserWrite::kFailed
          : TonmeshUserFile_WriteFree(
                folder, stem, fileName.substr(stem.size()),
                [&](const std::string& at, PfOutputFile::RenameFn rename) -> ZvResult {
                  // A link in the storage folder does not take the file elsewhere.
                  if (!ZvFile_WritesInsideDocumentRoots(at.c_str())) {
                    // The result of the write alone does not tell this refusal from a failed
                    // write, so the flag does. errno is cleared so that an older error is not
                    // taken for the cause.
                    leadsOut = true;
                    errno = 0;
                    return ZV_ERR_ARG;
                  }
                  return TonmeshMix_WriteFileAtomic(at.c_str(), data, size,
                                                    renameFile ? renameFile : rename);
                },
                &full);
  if (written != TonmeshUserWrite::kWritten) {
    // Saved before the messages are put together, since that work can change errno. The flag is
    // tested first because it names the more exact cause.
    const int why = errno;
    if (leadsOut) {
      FolderLeadsOut(full);
    } else if (written == TonmeshUserWrite::kAllTaken) {
      const std::string text = "The folder " + ZvUtf8_ShowBytes(folder) + " holds files named " +
                               ZvUtf8_ShowBytes(fileName) + " up to " + ZvUtf8_ShowBytes(stem) +
                               "-99" + ZvUtf8_ShowBytes(fileName.substr(stem.size())) +
                               ", so the import could not be kept.";
      MessageBox(kImportFailedTitle, text.c_str(), 0);
      importToldWhy = 1;
    } else {
      FolderNotWritten(full, why);
    }
    return ZV_ERR_ARG;
  }
  const std::string took = full.substr(full.rfind('/') + 1);
  // No slash is put between the two, so the folder constant has to end with one. The path is
  // relative to the data folder, unlike full.
  const std::string path = std::string(TONMESH_WEB_FOLDER) + took;
  // If "bell.synvale" is taken and the piece went to "bell-2.synvale", the user is told. When an
  // identical file was reused nothing was saved, so the box is left out even if that file has a
  // number.
  if (took != fileName && same.empty()) {
    const std::string text = "A file named \"" + ZvUtf8_ShowBytes(fileName) +
                             "\" is there already and is kept as it was; the imported piece is "
                             "saved as \"" +
                             ZvUtf8_ShowBytes(took) + "\".";
    MessageBox(kKeptBesideTitle, text.c_str(), 0);
  }
  // Recorded before the editor opens the piece: the file stays in the folder even if opening it
  // fails.
  importedFiles.push_back(path);
  core_->StopPlayback(0);
  // Quietly: this failure has its own message.
  if (editorHost && ChooseAndOpenContentFile(path.c_str(), 1) != ZV_OK) {
    MessageBox(kSynvaleFailedTitle, kSynvaleFailedText, 0);
    return ZV_ERR_ARG;
  }
  // Without an editor host the piece is kept but not opened, and that counts as success.
  return ZV_OK;
}
