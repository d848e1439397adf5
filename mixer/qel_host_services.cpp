#include "mixer/qel_host_services.h"

#include <new>

#include "mixer/qel_context.h"

void QelHostMenuStandIn::Post() {
  ++posts;
  // The post above is counted even when inactive or without a context; only the callback needs
  // both.
  if (active && context_) ZvCallback_Invoke(&context_->softKeyCallback, 0, 0, 0, 0, 0, 0);
}

int32_t QelHostDialogsStandIn::MessageBox(const char* caption, const char*, uint32_t flags) {
  ++messageBoxes;
  lastCaption = caption ? caption : "";
  // An OK-only box can only be answered with OK.
  return (flags & 1) ? messageBoxAnswer : 1;
}

int32_t QelHostDialogsStandIn::TextEntry(const char* prompt, std::string* text) {
  ++textEntries;
  lastCaption = prompt ? prompt : "Enter text";
  if (!textEntryAnswer || !text) return 0;
  *text = textEntryText;
  return 1;
}

int32_t QelHostDialogsStandIn::ChooseItem(const char* title, const std::vector<std::string>& items,
                                          int32_t) {
  ++choices;
  lastCaption = title ? title : "";
  // The preset is checked against this call's items: with 3 items, 2 is returned, while 3 gives -1
  // like a cancel.
  return chooseItemAnswer >= 0 && chooseItemAnswer < static_cast<int32_t>(items.size())
             ? chooseItemAnswer
             : -1;
}

int32_t QelHostDialogsStandIn::ChooseFolder(const char* caption, const char*, const char*,
                                            std::string* folder) {
  ++choices;
  lastCaption = caption ? caption : "";
  if (chooseFolderAnswer.empty() || !folder) return 0;
  *folder = chooseFolderAnswer;
  return 1;
}

int32_t QelHostDialogsStandIn::ChooseRecentFile(QelRecentList*, const char*, const char*,
                                                std::string* path) {
  ++choices;
  if (recentFileAnswer.empty() || !path) return 0;
  *path = recentFileAnswer;
  return 1;
}

namespace {

QelRecentList* MakeRecentListStandIn(QelContext*, const char* path) {
  return new (std::nothrow) QelRecentListStandIn(path);
}

QelHostMenu* MakeHostMenuStandIn(QelContext* context) {
  return new (std::nothrow) QelHostMenuStandIn(context);
}

QelHostDialogs* MakeDialogsStandIn(QelContext*) { return new (std::nothrow) QelHostDialogsStandIn; }

}  // namespace

const QelHostFactories& QelHost_StandInFactories() {
  // Built once, on the first call, so the returned reference stays valid for later callers.
  static const QelHostFactories f = [] {
    QelHostFactories x;
    x.makeRecentList = MakeRecentListStandIn;
    x.makeHostMenu = MakeHostMenuStandIn;
    x.makeDialogs = MakeDialogsStandIn;
    return x;
  }();
  return f;
}
