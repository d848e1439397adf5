// The help screen (screen 6): the help viewer over the help list, help
// requests from the keys and the menu, the pack's help page, and the
// joining of the content screens (help, effects list, record, take and
// share) to the application's tables.

#include <cstring>
#include <new>

#include "app/tonmesh_app.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"

namespace {

// LoadPage puts the topic in place of %s and slips a language folder in before the file name, so
// topic "help" in language "de" is tried as corvastrelle/tonmesh/help/de/help.txt first and
// corvastrelle/tonmesh/help/help.txt last.
constexpr const char* kHelpPattern = "corvastrelle/tonmesh/help/%s.txt";
constexpr const char* kHelpTopic = "help";
constexpr const char* kHelpAnchor = "mode_mixer";
constexpr const char* kDefaultPakHelp = "lzvblorpak";
constexpr int32_t kTextNotALink = 90;
constexpr int32_t kTextProduct = 146;

}  // namespace

// Makes the viewer on the first call that finds both a help list and a skin; until then it answers
// null, so callers must check. Colours, fonts and the pack name are handed over at that moment
// only. The device tags are set again on each call.
QelAppHelpViewer* QelAppTonmeshCoreScreens::EnsureHelpViewer() {
  if (!helpViewer_) {
    ListList* list = ListOfScreen(TONMESH_SCREEN_HELP);
    if (!list || !skin_) return nullptr;
    const SkinHelpValues& h = skin_->Help();
    const TonmeshSkinList& l = skin_->List();
    QelHelpColours colours;
    colours.text = static_cast<ZvColour>(l.ltc);
    colours.background = static_cast<ZvColour>(l.lbc);
    colours.helpLink = static_cast<ZvColour>(h.hpc);
    colours.otherLink = static_cast<ZvColour>(h.uc);
    colours.frame = static_cast<ZvColour>(h.fc);
    colours.rule = static_cast<ZvColour>(h.hrc);
    ZvFont* font = draw_ ? draw_->Font(skin_->Ui().fontviewhelp) : nullptr;
    ZvFont* bold = draw_ ? draw_->BoldFont(skin_->Ui().fontviewhelp) : nullptr;
    const TonmeshPakRecord* pack = packs_.Current();
    const std::string packName = pack ? pack->displayName : std::string();
    // Without a bold face the normal font stands in for both; the viewer then sees two equal fonts
    // and thickens bold rows itself.
    helpViewer_.reset(new (std::nothrow) QelAppHelpViewer(
        context_, list, kHelpPattern, tagText_.c_str(), font, bold ? bold : font, colours, version_.c_str(),
        h.hbwi, h.hbwh, GetText(kTextProduct), packName.c_str()));
    if (!helpViewer_) return nullptr;
    helpViewer_->openLink = [this](const char* url) { return glue_.OpenWebLink(url); };
  }
  // What the device offers: conditions on these pick the page's lines.
  std::string tags = touch_ ? "touchable" : "nottouchable";
  // A touch device without a keyboard gets "touchable;nokeyboard". The tags are tested while a
  // page is parsed, so a change shows from the next page loaded.
  tags += keyboard_ ? ";keyboard" : ";nokeyboard";
  helpViewer_->SetSecondTags(tags.c_str());
  return helpViewer_.get();
}

// Answers 1 only when a request was waiting and its page loaded. The request is used up even when
// loading fails, so a missing page is not tried again. It makes no viewer of its own.
int32_t QelAppTonmeshCoreScreens::OpenPendingHelp() {
  QelAppHelpViewer* viewer = helpViewer_.get();
  std::string topic, anchor;
  int32_t kind = 0;
  if (!viewer || !viewer->TakePending(&topic, &anchor, &kind)) return 0;
  std::string name = topic;
  // Topic and anchor are joined, as in "help#mode_mixer", because LoadPage in mode 0 splits the
  // name at the '#' itself.
  if (!anchor.empty()) name += "#" + anchor;
  return viewer->LoadPage(name.c_str(), nullptr, 0) == ZV_OK ? 1 : 0;
}

void QelAppTonmeshCoreScreens::PostHelpRequest() {
  if (!helpPending_.load() || !owner_ || !owner_->GetHost()) return;
  if (!owner_->GetHost()->PostMessage(TONMESH_MESSAGE_HELP, owner_, nullptr)) return;
  // Cleared only after the host took the message: a refused post leaves the request standing for
  // the next call.
  helpPending_.store(0);
}

ZvResult QelAppTonmeshCoreScreens::OpenHelp() {
  helpRequested_ = 0;
  QelAppHelpViewer* viewer = EnsureHelpViewer();
  if (!viewer) return ZV_ERR_ARG;
  SetScreen(TONMESH_SCREEN_HELP);
  HideOverlay();
  BeginListUpdate();
  // The request is made and taken at once. The outcome of the load is not looked at, so a missing
  // page still leads to the help screen, with the rows the list had before.
  viewer->RequestOpen(kHelpTopic, kHelpAnchor, QEL_HELP_TOPIC);
  OpenPendingHelp();
  currentList_ = viewer->List();
  ShowCurrentList();
  FocusCurrentList();
  EndListUpdate();
  return ZV_OK;
}

bool QelAppTonmeshCoreScreens::ShowHelpPage(const char* topic, const char* anchor) {
  if (!topic || !*topic) return false;
  // OpenHelp loads the standard page first. When the wanted topic then fails to load, that page
  // stays on screen and the answer is false.
  if (OpenHelp() != ZV_OK || !helpViewer_) return false;
  BeginListUpdate();
  helpViewer_->RequestOpen(topic, anchor, QEL_HELP_TOPIC);
  const bool shown = OpenPendingHelp() == 1;
  EndListUpdate();
  Invalidate(0);
  return shown;
}

ZvResult QelAppTonmeshCoreScreens::OpenPakHelp() {
  QelAppHelpViewer* viewer = EnsureHelpViewer();
  if (!viewer) return ZV_ERR_ARG;
  const TonmeshPakRecord* pack = packs_.Current();
  std::string name = pack ? pack->folderPath : std::string();
  const size_t slash = name.rfind('/');
  // The page is named after the last part of the pack's folder: "a/b/c" gives "c". No pack, or a
  // path ending in '/', gives an empty name and so the default page.
  if (slash != std::string::npos) name = name.substr(slash + 1);
  ZvResult r = name.empty() ? ZV_ERR_ARG : viewer->LoadPage(name.c_str(), nullptr, 0);
  if (r != ZV_OK) r = viewer->LoadPage(kDefaultPakHelp, nullptr, 0);
  // Loaded behind the mixer: the list shows only on the help screen.
  if (screen_.load() != TONMESH_SCREEN_HELP && viewer->List()) {
    viewer->List()->HideView();
    FocusCurrentList();  // the keys stay with the screen shown
  }
  return r;
}

namespace {

// Screen 6's parts.
TonmeshScreenHandler HelpScreen(QelAppTonmeshCoreScreens* core) {
  TonmeshScreenHandler h;
  h.itemChosen = [core]() -> int32_t {
    QelAppHelpViewer* viewer = core->EnsureHelpViewer();
    if (!viewer) return 0;
    viewer->OnRowActivated();
    // Activating a help link only stores a request; the page is loaded here, once the viewer has
    // finished with the chosen row.
    core->OpenPendingHelp();
    core->Invalidate(0);
    return 0;  // the help screen stays
  };
  h.helpLine = [core]() -> std::string {
    QelAppHelpViewer* viewer = core->helpViewer_.get();
    const char* row = viewer && viewer->List() ? viewer->List()->GetSelectedText() : nullptr;
    if (row && std::strncmp(row, "<a href=\"", 9) == 0) {
      // Skips the nine characters up to and including the opening quote; the line shown is the
      // link's target, not its label.
      const char* start = row + 9;
      const char* end = std::strchr(start, '"');
      if (end) return std::string(start, static_cast<size_t>(end - start));
    }
    return core->GetText(kTextNotALink);
  };
  return h;
}

}  // namespace

void QelAppTonmeshCoreScreens::InstallContentScreens() {
  SetScreenHandler(TONMESH_SCREEN_HELP, HelpScreen(this));
  // The page opens at the next paint, which posts it to the component
  // thread.
  helpOpener = [this]() {
    helpPending_.store(1);
    Invalidate(0);
  };
  SetMenuAction(TONMESH_MENU_HELP, [this]() { RequestHelp(2); });
  InstallFxScreens();
  InstallRecordScreens();
}
