#pragma once
// The two small blocking questions screens and dialogs ask: a line of text
// (ZvTextEntryDialog) and a confirmation or information box
// (ZvMessageBoxImpl, ZvMessageBox). Both are shown by the host window over
// the program and return when the user has answered.
//
// Also here: the host dialogs the application context hands to the
// services, and the factories that give the context the toolkit's soft-key
// menu and dialogs.

#include <cstdint>

#include "mixer/qel_host_services.h"
#include "mixer/zv_web_link.h"

class QelContext;
class ZvContext;
class ZvHostSurface;
class ZvWidget;

// What a caller hands to the text entry.
struct ZvTextEntryRequest {
  int32_t size = 24;               // not read
  const char* prompt = nullptr;    // shown above the line; null: "Enter text"
  const char* initialText = "";    // not null
  // Filled on confirmation only: a new[] NUL-terminated copy the caller
  // frees with delete[], its length in characters and in bytes.
  char* text = nullptr;
  int32_t charCount = 0;
  int32_t byteLength = 0;
};

// 1 when the user confirmed a text (the out fields filled), 0 when the user
// cancelled or memory ran out (the out fields untouched). The two words are
// not read.
int ZvTextEntryDialog(void* application, void* owner, ZvTextEntryRequest* request);

// 1 when the user pressed OK, else 0. Bit 0 of flags: OK and Cancel; clear:
// OK alone. The two words are not read.
int ZvMessageBoxImpl(void* application, void* owner, const char* caption, const char* text,
                     uint32_t flags);
// The same; kind 0 information (OK), 1 question (OK and Cancel).
int ZvMessageBox(ZvContext* context, ZvWidget* owner, const char* title, const char* text,
                 uint32_t kind, int32_t unused);

// The boxes above and the standard dialogs behind the services' dialogs
// interface, and the question a web link asks before it opens. The
// dialogs run on the host surface of the context's window.
class ZvHostDialogs : public QelHostDialogs, public ZvLinkParent {
 public:
  explicit ZvHostDialogs(QelContext* context = nullptr) : context_(context) {}
  int32_t MessageBox(const char* caption, const char* text, uint32_t flags) override;
  int32_t TextEntry(const char* prompt, std::string* text) override;
  // The item selector (the title is not shown).
  int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                     int32_t selected) override;
  // The folder selector.
  int32_t ChooseFolder(const char* caption, const char* firstFolder, const char* secondFolder,
                       std::string* folder) override;
  // The recent-files dialog of an MruList.
  int32_t ChooseRecentFile(QelRecentList* list, const char* filter, const char* startFolder,
                           std::string* path) override;
  // An OK and Cancel box; true for OK.
  bool AskYesNo(const char* title, const char* text) override;

 private:
  ZvHostSurface* Host() const;

  QelContext* context_;
};

// The application context's host objects made by the toolkit: the soft-key
// menu (AveQelHostMenuClass), these dialogs, and the recent-file lists
// (MruList). The first call also registers the standard gadgets.
const QelHostFactories& ZvGui_HostFactories();

// Registers with the dialog factory the gadgets it does not make itself
// (slider, knob, x/y pad) and gives small lists their item selector. Safe
// to call more than once.
void ZvGui_RegisterStandardGadgets();
