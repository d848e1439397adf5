#pragma once
// The export hub (TonmeshExportTemplate): the current mix as text on the
// clipboard, for a mail, a forum post, a web page or a fragment of one, or a
// message. The first four fill a template of the data folder with the mix
// document in base64 (the forms the import finds again: "[tonmesh]" ...
// "[/tonmesh]" in mail and forum text, TonmeshPlugin.loadFile("TITLE",
// "DATA") in web text); the message is the micro mix. Beside it, the menu
// dispatcher that runs the export, the import and the web links, and hands
// every other command to the screens.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/zv_base.h"

// The export choices, in the order the list shows them.
enum TonmeshExportChoice : int32_t {
  TONMESH_EXPORT_MAIL = 0,
  TONMESH_EXPORT_FORUM = 1,
  TONMESH_EXPORT_MICRO = 2,
  TONMESH_EXPORT_WEB_FIRST = 3,  // the five web sizes follow
  TONMESH_EXPORT_CHOICES = 8,
};
extern const char* const kTonmeshExportChoices[TONMESH_EXPORT_CHOICES];
// The web export's two formats, each its own choice (cancelling the choice
// exports nothing): a complete page, then a fragment for a page.
constexpr int32_t TONMESH_WEB_FORMATS = 2;
extern const char* const kTonmeshWebFormats[TONMESH_WEB_FORMATS];
extern const char* const kTonmeshWebFormatTitle;

constexpr const char* TONMESH_MAIL_TEMPLATE = "corvastrelle/tonmesh/mail_template.txt";
constexpr const char* TONMESH_FORUM_TEMPLATE = "corvastrelle/tonmesh/forum_template.html";
constexpr const char* TONMESH_WEB_FULL_TEMPLATE = "corvastrelle/tonmesh/www_full_template.html";
constexpr const char* TONMESH_WEB_EMBED_TEMPLATE = "corvastrelle/tonmesh/www_embed_template.html";
// Templates larger than this are not read.
constexpr uint32_t TONMESH_TEMPLATE_MAX_BYTES = 256u << 10;

// The width after "Web: " and the height after the 'x' of a choice's text;
// false when either is missing or below 1.
bool TonmeshExport_WebSize(const char* choice, int32_t* width, int32_t* height);
// A title that can stand in HTML and in a quoted script string: '&', '<',
// '>', '"', '\'' and the backslash as numeric character references.
std::string TonmeshExport_EscapeTitle(const std::string& title);
// The template with every SKIN_WIDTH, SKIN_HEIGHT, PIECE_TITLE (escaped for
// HTML unless the template is plain text) and PIECE_DATA (the data in
// base64, a backslash, CR and LF after every 76 characters) replaced, in one
// pass: a value never has its own text replaced again.
void TonmeshExport_FillTemplate(const char* text, size_t length, int32_t width, int32_t height,
                                const std::string& title, const uint8_t* data, size_t size,
                                std::string* out, bool html = true);

// Menu commands the core runs itself.
enum TonmeshMenuCommand : int32_t {
  TONMESH_MENU_CLEAR_FILE_CELLS = 4,
  TONMESH_MENU_EXPORT = 6,
  TONMESH_MENU_IMPORT = 7,
  // Choose a content file (recent files, or browse) and open it in the synth
  // editor: quietly (no message of its own when it cannot), or not.
  TONMESH_MENU_OPEN_CONTENT_QUIETLY = 15,
  TONMESH_MENU_OPEN_CONTENT = 19,
  TONMESH_MENU_RESET_MIX_SETTINGS = 50,
  TONMESH_MENU_CLEAR_MIX = 67,
};
// Bit of a menu row's flags that says it was chosen.
constexpr int32_t TONMESH_MENU_CHOSEN = 8;
// The catalogue id of the web address of a link command (54-60, 62-66);
// 0 for other commands.
int32_t TonmeshMenu_LinkMessage(int32_t command);

// A row of a menu the core builds: its command and label.
struct TonmeshMenuEntry {
  int32_t command = 0;
  int32_t labelId = 0;
  std::string label;
};

// The commands the menus leave to the screens.
class TonmeshMenuScreen {
 public:
  virtual ~TonmeshMenuScreen() = default;
  // Runs a command of the screens: 2 handled (redraw), 0 handled,
  // ZV_ERR_UNKNOWN when the screens have no such command.
  virtual int32_t RunScreenCommand(int32_t command) = 0;
  // An option toggle: 2 when the command is one, else ZV_ERR_UNKNOWN.
  virtual int32_t OnOptionCommand(int32_t command, int32_t flags) {
    (void)command;
    (void)flags;
    return ZV_ERR_UNKNOWN;
  }
};
