/*
 * Turns the current mix into text and hands it to a mail program or the clipboard, and routes menu
 * commands. Export asks for a choice, warns about cells whose files stay behind, and has
 * ExportText build the text: the short message comes from EncodeMicroMix, the other forms from a
 * template filled with the mix document in base64. For the mail choice MailExportText goes first,
 * and when it returns false the same text takes the clipboard route. RunMenuCommand starts export,
 * import, content files and web links, and passes the remaining commands to menuScreen.
 */
#include "mixer/export_hub.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "foundation/zv_clipboard.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"
#include "foundation/zv_text.h"
#include "mixer/mix_recording.h"
#include "mixer/tonmesh_core_glue.h"

// Indexed by TonmeshExportChoice, so the order must match the enum. The web labels are also data:
// TonmeshExport_WebSize parses the exported size out of them, so changing "Web: 320x460" changes
// the page and not just the list.
const char* const kTonmeshExportChoices[TONMESH_EXPORT_CHOICES] = {
    "Export for Mail", "Export for Forum Post", "Export as a short message",
    "Web: 176x180",    "Web: 240x268",          "Web: 320x460",
    "Web: 480x536",    "Web: 640x832",
};

namespace {

// A decimal number at p (at most 9 digits); -1 when there is none.
int32_t NumberAt(const char* p) {
  // Nine digits at most keep the value within int32_t, as 999999999 is below 2147483647. A longer
  // run of digits is cut to its first nine.
  int32_t v = -1;
  const char* end = p;
  while (*end >= '0' && *end <= '9' && end - p < 9) ++end;
  if (end == p) return -1;
  std::from_chars(p, end, v);
  return v;
}

struct Placeholder {
  const char* name;
  const std::string* value;
};

struct ExportTemplate {
  const char* path;
  const char* done;
};

const ExportTemplate kMailTemplate = {
    TONMESH_MAIL_TEMPLATE, "The mix is on the clipboard as mail text: paste it into a mail."};
const ExportTemplate kForumTemplate = {
    TONMESH_FORUM_TEMPLATE, "The mix is on the clipboard as forum text: paste it into a post."};
const ExportTemplate kWebFullTemplate = {
    TONMESH_WEB_FULL_TEMPLATE,
    "The mix is on the clipboard as a web page: paste it into a new .html file."};
const ExportTemplate kWebEmbedTemplate = {
    TONMESH_WEB_EMBED_TEMPLATE,
    "The mix is on the clipboard as a piece of a web page: paste it into your page's HTML."};

constexpr const char* kFailed = "Failed!";
constexpr const char* kLeftBehindTitle = "Some cells will not travel";
constexpr const char* kLeftBehindText =
    "The text names the files of the cells but does not carry them. These cells play files of "
    "your own storage and will be empty where the text is imported:";
// The lines of a box that fit a small screen; more cells are counted.
constexpr size_t kLeftBehindLines = 8;
constexpr const char* kMailHandedOver = "The mix went to your mail program as a new mail.";
constexpr const char* kMailSubjectPrefix = "Tonmesh mix: ";
constexpr const char* kMailRefused =
    "The mail program did not take the mail; the mix goes to the clipboard instead.";

}  // namespace

bool TonmeshExport_WebSize(const char* choice, int32_t* width, int32_t* height) {
  static const char kPrefix[] = "Web: ";
  if (!choice || !width || !height || std::strncmp(choice, kPrefix, sizeof kPrefix - 1) != 0)
    return false;
  // The prefix holds no 'x', so the first one found separates the numbers: "Web: 320x460" gives
  // 320 from offset 5 and 460 after the 'x'. Once an 'x' is found both outputs are written, with
  // -1 for a missing number, even when the result is false.
  const char* x = std::strchr(choice, 'x');
  if (!x) return false;
  *width = NumberAt(choice + sizeof kPrefix - 1);
  *height = NumberAt(x + 1);
  return *width >= 1 && *height >= 1;
}

std::string TonmeshExport_EscapeTitle(const std::string& title) {
  std::string out;
  // Works on single characters of the input and appends to a separate string, so the ampersand of
  // a reference it has just written is not escaped a second time.
  for (char c : title) {
    switch (c) {
      case '&':
        out += "&#38;";
        break;
      case '<':
        out += "&#60;";
        break;
      case '>':
        out += "&#62;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\\':
        out += "&#92;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void TonmeshExport_FillTemplate(const char* text, size_t length, int32_t width, int32_t height,
                                const std::string& title, const uint8_t* data, size_t size,
                                std::string* out, bool html) {
  out->clear();
  if (!text) return;
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  const std::string t = html ? TonmeshExport_EscapeTitle(title) : title;
  const ZvString encoded = ZvBase64_Encode(data, size, 1, 1);
  const std::string piece(encoded.Data() ? encoded.Data() : "",
                          static_cast<size_t>(encoded.ByteLength()));
  const Placeholder placeholders[] = {
      {"SKIN_WIDTH", &w}, {"SKIN_HEIGHT", &h}, {"PIECE_TITLE", &t}, {"PIECE_DATA", &piece}};
  // The base64 text is normally the bulk of the result, so room for it and the template avoids
  // repeated growth.
  out->reserve(length + piece.size());
  const char* end = text + length;
  // At each position the four names are tried, and if none matches one byte is copied. Values go
  // straight to out and p moves only through the template, so a mix titled "PIECE_DATA" keeps that
  // title. No name is a prefix of another, so their order in the table does not matter.
  for (const char* p = text; p < end;) {
    bool replaced = false;
    for (const Placeholder& ph : placeholders) {
      const size_t n = std::strlen(ph.name);
      // The length test comes first so that memcmp stays inside a template that ends in part of a
      // name; text need not end in a zero byte.
      if (static_cast<size_t>(end - p) >= n && std::memcmp(p, ph.name, n) == 0) {
        *out += *ph.value;
        p += n;
        replaced = true;
        break;
      }
    }
    if (!replaced) *out += *p++;
  }
}

int32_t TonmeshMenu_LinkMessage(int32_t command) {
  static const int32_t kLinks[] = {1321, 1323, 1326, 1328, 1330, 1332, 1344,  // 54-60
                                   0,                                         // 61: a sub-list
                                   1334, 1336, 1338, 1340, 1342};             // 62-66
  // The table has one entry per command from 54 to 66, so command 62 reads index 8 and gives 1334.
  // The 0 kept for 61 holds the later entries in place and lets RunMenuCommand pass that command
  // on to the screens.
  if (command < 54 || command > 66) return 0;
  return kLinks[command - 54];
}

// ---------------------------------------------------------------------------
// The export hub

int32_t QelAppTonmeshCoreGlue::ExportText(int32_t choice, int32_t fullPage, std::string* text,
                                          std::string* doneMessage) {
  // Returns 1 with the text filled in, or 0. text is required, while doneMessage may be null.
  if (!text || choice < 0 || choice >= TONMESH_EXPORT_CHOICES) return 0;
  if (choice == TONMESH_EXPORT_MICRO) {
    // A mix that cannot go into a short message was told why.
    if (!EncodeMicroMix(text)) return 0;
    if (doneMessage) *doneMessage = "Exported Mix to the clipboard!";
    return 1;
  }
  // Only the web choices set a size; for mail and forum text both stay 0.
  int32_t width = 0;
  int32_t height = 0;
  const ExportTemplate* chosen = &kMailTemplate;
  if (choice == TONMESH_EXPORT_FORUM) {
    chosen = &kForumTemplate;
  } else if (choice >= TONMESH_EXPORT_WEB_FIRST) {
    if (!TonmeshExport_WebSize(kTonmeshExportChoices[choice], &width, &height)) return 0;
    chosen = fullPage ? &kWebFullTemplate : &kWebEmbedTemplate;
  }
  std::string templ;
  if (LoadDocument(chosen->path, TONMESH_TEMPLATE_MAX_BYTES, &templ) != ZV_OK) return 0;

  ZvRef<ZvStream> memory = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  if (!memory) {
    MessageBox(kFailed, "There was not enough memory to export the mix.", 0);
    return 0;
  }
  if (WriteMix(mixPath.c_str(), memory.get()) != ZV_OK) return 0;
  const int64_t size = memory->GetLength();
  std::vector<uint8_t> document;
  // An empty or oversized document leaves the vector empty, so the test below catches both cases
  // along with a failed seek or a short read. The seek is needed because writing left the stream's
  // position behind the data.
  if (size > 0 && static_cast<uint64_t>(size) <= TONMESH_MIX_MAX_BYTES)
    document.resize(static_cast<size_t>(size));
  if (document.empty() || memory->Seek(0, 0) != 0 ||
      memory->Read(document.data(), document.size()) != size) {
    MessageBox(kFailed, "The mix could not be written for export.", 0);
    return 0;
  }
  const std::string title = ExportTitle() + ".tonmesh";
  // Mail is the one plain text template, so its title goes in unescaped. The test compares
  // addresses, which works because chosen points at one of the four constants above.
  const bool html = chosen != &kMailTemplate;
  TonmeshExport_FillTemplate(templ.data(), templ.size(), width, height, title, document.data(),
                             document.size(), text, html);
  if (doneMessage) *doneMessage = chosen->done;
  return 1;
}

std::string QelAppTonmeshCoreGlue::ExportTitle() const {
  return mixName.empty() ? std::string("Untitled") : mixName;
}

std::vector<std::string> QelAppTonmeshCoreGlue::CellsLeftBehind() {
  std::vector<std::string> lines;
  // The slash at the end keeps a folder whose name merely begins like the pack folder from
  // counting as it. Files under the pack folder are not reported, whatever the case of their path.
  const std::string packs = std::string(kPaksFolder) + "/";
  TonmeshMix mix;
  CaptureMix(&mix);
  for (size_t t = 0; t < mix.tracks.size(); ++t) {
    const std::vector<TonmeshMixCell>& cells = mix.tracks[t].cells;
    for (size_t c = 0; c < cells.size(); ++c) {
      const std::string& file = cells[c].file;
      if (file.empty() || ZvUtf8_CompareNoCase(file.c_str(), packs.c_str(),
                                                    static_cast<int32_t>(packs.size())) == 0) continue;
      const size_t slash = file.find_last_of('/');
      // Tracks and cells are counted from 1 for the user: tracks[0].cells[2] playing
      // "music/loop.wav" becomes "Track 1, cell 3: loop.wav".
      lines.push_back("Track " + std::to_string(t + 1) + ", cell " + std::to_string(c + 1) + ": " +
                      (slash == std::string::npos ? file : file.substr(slash + 1)));
    }
  }
  return lines;
}

bool QelAppTonmeshCoreGlue::MailExportText(const std::string& text) {
  // True only when SendMail reported success. Each false return, a cancelled chooser included,
  // makes Export put the text on the clipboard.
  if (fixed.mailSendOn != 1 || !hostinfo) return false;
  // The subject names the mix; the body is the plain mail text.
  const std::string name = shownTitle.empty() ? ExportTitle() : shownTitle;
  const std::string subject = kMailSubjectPrefix + name;
  std::vector<std::string> handlers;
  hostinfo->FindMailHandlers("", subject.c_str(), text.c_str(), &handlers);
  // Blocked handlers are dropped before the count is looked at, so when a single one is left it is
  // used without asking.
  handlers = TonmeshRecording_FilterHandlers(handlers, fixed.mailBlock.c_str());
  if (handlers.empty()) return false;
  int32_t chosen = 0;
  if (handlers.size() > 1) {
    // A reference into the options, so the handler picked here is preselected next time. The list
    // of handlers can differ between calls, so a remembered index outside it falls back to 0.
    // Cancelling returns before the assignment and keeps the earlier pick.
    int32_t& selection = options.rtsendSelection;
    if (selection < 0 || selection >= static_cast<int32_t>(handlers.size())) selection = 0;
    chosen = dialogs ? dialogs->ChooseItem(GetText(TONMESH_MSG_MAIL_CHOOSER_TITLE), handlers,
                                           selection)
                     : selection;
    if (chosen < 0 || chosen >= static_cast<int32_t>(handlers.size())) return false;
    selection = chosen;
  }
  if (hostinfo->SendMail(subject.c_str(), text.c_str(), handlers[static_cast<size_t>(chosen)].c_str(),
                         "", "", nullptr, 0) == 0) {
    MessageBox("Done!", kMailHandedOver, 0);
    return true;
  }
  // Not lost: the text still goes to the clipboard.
  MessageBox(kFailed, kMailRefused, 0);
  return false;
}

const char* const kTonmeshWebFormats[TONMESH_WEB_FORMATS] = {
    "A complete web page", "An HTML fragment for an existing web page"};
const char* const kTonmeshWebFormatTitle = "Choose your format!";

int32_t QelAppTonmeshCoreGlue::Export() {
  const std::vector<std::string> choices(kTonmeshExportChoices,
                                         kTonmeshExportChoices + TONMESH_EXPORT_CHOICES);
  // Without dialogs there is no choice to make, and -1 ends the export just as cancelling does.
  const int32_t choice = dialogs ? dialogs->ChooseItem("Export", choices, 0) : -1;
  if (choice < 0 || choice >= TONMESH_EXPORT_CHOICES) return 0;
  int32_t fullPage = 0;
  if (choice >= TONMESH_EXPORT_WEB_FIRST) {
    int32_t width = 0;
    int32_t height = 0;
    if (!TonmeshExport_WebSize(kTonmeshExportChoices[choice], &width, &height)) return 0;
    const std::vector<std::string> formats(kTonmeshWebFormats,
                                           kTonmeshWebFormats + TONMESH_WEB_FORMATS);
    const int32_t format =
        dialogs ? dialogs->ChooseItem(kTonmeshWebFormatTitle, formats, 0) : 0;
    if (format < 0 || format >= TONMESH_WEB_FORMATS) return 0;
    // Relies on the order of kTonmeshWebFormats, where the complete page is entry 0.
    fullPage = format == 0 ? 1 : 0;
  }
  // Told before the text goes anywhere, so the one who sends it knows.
  const std::vector<std::string> behind = CellsLeftBehind();
  if (!behind.empty()) {
    std::string why = kLeftBehindText;
    // With 11 such cells the box lists the first 8 and ends with "and 3 more".
    for (size_t i = 0; i < behind.size() && i < kLeftBehindLines; ++i) why += "\n" + behind[i];
    if (behind.size() > kLeftBehindLines)
      why += "\nand " + std::to_string(behind.size() - kLeftBehindLines) + " more";
    MessageBox(kLeftBehindTitle, why.c_str(), 0);
  }
  std::string text;
  std::string done;
  if (!ExportText(choice, fullPage, &text, &done)) return 0;
  // The order of the operands matters: MailExportText opens choosers and sends, so it must run for
  // the mail choice only.
  if (choice == TONMESH_EXPORT_MAIL && MailExportText(text)) return 1;
  const bool copied = ZvClipboard_SetText(text.c_str()) == 1;
  if (choice == TONMESH_EXPORT_MICRO) {
    if (!copied) {
      MessageBox(kFailed, "The mix could not be put on the clipboard.", 0);
      return 0;
    }
    // text.size() counts bytes, so a text of 140 bytes is announced as "140 character message
    // created!".
    const std::string title = std::to_string(text.size()) + " character message created!";
    MessageBox(title.c_str(), done.c_str(), 0);
    return 1;
  }
  if (!copied) return 0;
  MessageBox("Done!", done.c_str(), 0);
  return 1;
}

// ---------------------------------------------------------------------------
// Menus

int32_t QelAppTonmeshCoreGlue::RunMenuCommand(int32_t command) {
  // The result is 2 whether or not the export went through, because its dialogs may have covered
  // the screen. Commands run here return 2 to ask for a redraw, a web link returns 0, and the rest
  // return what the screens answer.
  if (command == TONMESH_MENU_EXPORT) {
    Export();
    return 2;
  }
  if (command == TONMESH_MENU_IMPORT) {
    ImportFromClipboard();
    return 2;
  }
  if (command == TONMESH_MENU_OPEN_CONTENT_QUIETLY || command == TONMESH_MENU_OPEN_CONTENT) {
    ChooseAndOpenContentFile(nullptr, command == TONMESH_MENU_OPEN_CONTENT_QUIETLY ? 1 : 0);
    return 2;
  }
  if (const int32_t link = TonmeshMenu_LinkMessage(command)) {
    OpenWebLink(GetText(link));
    return 0;
  }
  return menuScreen ? menuScreen->RunScreenCommand(command) : ZV_ERR_UNKNOWN;
}

int32_t QelAppTonmeshCoreGlue::OnMenuItem(int32_t command, int32_t flags) {
  if (menuScreen) {
    // The screens see the item first, with its flags, even when it was not chosen. Only
    // ZV_ERR_UNKNOWN lets it go on, and then it runs only if the chosen bit is set: flags of 9
    // contain 8 and run the command, flags of 1 do not.
    const int32_t r = menuScreen->OnOptionCommand(command, flags);
    if (r != ZV_ERR_UNKNOWN) return r;
  }
  return flags & TONMESH_MENU_CHOSEN ? RunMenuCommand(command) : ZV_ERR_UNKNOWN;
}

const std::vector<TonmeshMenuEntry>& QelAppTonmeshCoreGlue::BuildMixMenu() {
  // The rows are made on the first call and reused while the list is not empty, so the labels keep
  // the text GetText gave then.
  if (mixMenu_.empty()) {
    static const struct {
      int32_t command;
      int32_t labelId;
    } kRows[] = {{TONMESH_MENU_CLEAR_FILE_CELLS, 1115},
                 {TONMESH_MENU_RESET_MIX_SETTINGS, 1301},
                 {TONMESH_MENU_CLEAR_MIX, 1347}};
    for (const auto& r : kRows) {
      TonmeshMenuEntry e;
      e.command = r.command;
      e.labelId = r.labelId;
      e.label = GetText(r.labelId);
      mixMenu_.push_back(e);
    }
  }
  return mixMenu_;
}

int32_t QelAppTonmeshCoreGlue::RunMixMenu(int32_t row) {
  const std::vector<TonmeshMenuEntry>& menu = BuildMixMenu();
  if (row < 0 || row >= static_cast<int32_t>(menu.size())) return ZV_ERR_UNKNOWN;
  // The row is an index into the order above, so row 1 runs command 50. None of the three commands
  // has a branch in RunMenuCommand, so they end up with menuScreen.
  return RunMenuCommand(menu[static_cast<size_t>(row)].command);
}
