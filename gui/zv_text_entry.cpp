/*
 * Connects the services' dialogs to the host window's own boxes and to the toolkit's modal
 * selectors. The free functions ask for a line of text or a confirmation; ZvHostDialogs wraps them
 * and adds the item, folder and recent-file selectors, which need a host surface and give up when
 * none is found. ZvGui_HostFactories hands out the makers of these objects, and its first call
 * registers the gadgets, including the item selector for small lists.
 */
#include "gui/zv_text_entry.h"

#include <cstring>
#include <new>

#include "foundation/zv_string.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_file_dialog.h"
#include "gui/zv_mru_list.h"
#include "gui/zv_popup_menu.h"
#include "foundation/zv_context.h"
#include "gui/msmobile/zv_2d_component_msmobile.h"
#include "gui/msmobile/zv_host.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"

int ZvTextEntryDialog(void*, void*, ZvTextEntryRequest* request) {
  if (!request) return 0;
  ZvString text;
  text.Set(request->initialText ? request->initialText : "");
  if (!ZvHost_InputTextDialog(request->prompt ? request->prompt : "Enter text", &text)) return 0;
  const size_t bytes = static_cast<size_t>(text.ByteLength());
  char* copy = new (std::nothrow) char[bytes + 1];
  if (!copy) return 0;
  std::memcpy(copy, text.c_str(), bytes + 1);
  // The request is written only from here on, once the copy exists, so the earlier returns leave
  // the out fields as they were.
  request->text = copy;
  request->charCount = ZvUtf8_CharCount(copy);
  request->byteLength = static_cast<int32_t>(bytes);
  return 1;
}

int ZvMessageBoxImpl(void*, void*, const char* caption, const char* text, uint32_t flags) {
  // Only these two bits of flags reach the host window; the others are dropped.
  return ZvHost_MessageBox(caption, text, flags & (QEL_BOX_QUESTION | QEL_BOX_NO_DEFAULT)) == 1 ? 1 : 0;
}

int ZvMessageBox(ZvContext* context, ZvWidget* owner, const char* title, const char* text,
                 uint32_t kind, int32_t) {
  return ZvMessageBoxImpl(context, owner, title, text, kind);
}

int32_t ZvHostDialogs::MessageBox(const char* caption, const char* text, uint32_t flags) {
  return ZvMessageBoxImpl(nullptr, nullptr, caption, text, flags);
}

bool ZvHostDialogs::AskYesNo(const char* title, const char* text) {
  return MessageBox(title, text, 1) == 1;
}

int32_t ZvHostDialogs::TextEntry(const char* prompt, std::string* text) {
  if (!text) return 0;
  ZvTextEntryRequest r;
  r.prompt = prompt;
  // This points into the caller's string, which must stay unchanged until the dialog has returned;
  // the answer is assigned only after that.
  r.initialText = text->c_str();
  if (!ZvTextEntryDialog(nullptr, nullptr, &r)) return 0;
  text->assign(r.text, static_cast<size_t>(r.byteLength));
  delete[] r.text;
  return 1;
}

ZvHostSurface* ZvHostDialogs::Host() const {
  // The context's own surface comes first; without a context or a surface there, the host
  // component's is used, and the result may still be null.
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  if (zv && zv->hostSurface) return static_cast<ZvHostSurface*>(zv->hostSurface);
  Zv2dComponent_Msmobile* component = ZvHost_GetComponent();
  return component ? component->GetHost() : nullptr;
}

int32_t ZvHostDialogs::ChooseItem(const char*, const std::vector<std::string>& items,
                                  int32_t selected) {
  ZvHostSurface* host = Host();
  // -1 is the answer for no choice, as when the selector is cancelled, because 0 is the first
  // item.
  if (!host) return -1;
  std::vector<ZvString> texts;
  texts.reserve(items.size());
  for (const std::string& i : items) texts.emplace_back(i.c_str());
  return ZvRunItemSelector(host, host->GetRootWidget(), texts, selected);
}

int32_t ZvHostDialogs::ChooseFolder(const char* caption, const char* firstFolder,
                                    const char* secondFolder, std::string* folder) {
  ZvHostSurface* host = Host();
  if (!host || !folder) return 0;
  ZvFolderSelectorRequest r;
  // A folder its field cannot take ends the call before the selector opens.
  if (!ZvFileDialog_SetField(r.firstFolder, firstFolder) ||
      !ZvFileDialog_SetField(r.secondFolder, secondFolder))
    return 0;
  // A caption too long for its field leaves the selector's own title.
  ZvFileDialog_SetField(r.caption, caption);
  if (ZvRunFolderSelectorDialog(host, host->GetRootWidget(), &r) != 1) return 0;
  *folder = r.chosenFolder;
  return 1;
}

int32_t ZvHostDialogs::ChooseRecentFile(QelRecentList* list, const char* filter,
                                        const char* startFolder, std::string* path) {
  ZvHostSurface* host = Host();
  // Only an MruList, the kind MakeRecentList makes, can be shown; another kind of list gives null
  // here and the call answers 0.
  auto* mru = dynamic_cast<MruList*>(list);
  if (!host || !mru || !path) return 0;
  ZvFileDialogRequest r;
  r.options = ZV_FILE_MUST_EXIST;
  if (!ZvFileDialog_SetField(r.filter, filter) || !ZvFileDialog_SetField(r.folder, startFolder))
    return 0;
  if (ZvRunMruDialog(host, host->GetRootWidget(), &r, mru) != 1 || !r.fullPath[0]) return 0;
  *path = r.fullPath;
  return 1;
}

namespace {

QelRecentList* MakeRecentList(QelContext* context, const char* path) {
  return new (std::nothrow) MruList(context ? context->zvContext : nullptr, path);
}

QelHostMenu* MakeMenu(QelContext* context) {
  return new (std::nothrow) AveQelHostMenuClass(context);
}

QelHostDialogs* MakeDialogs(QelContext* context) {
  return new (std::nothrow) ZvHostDialogs(context);
}

}  // namespace

void ZvGui_RegisterStandardGadgets() {
  ZvGadget_Slider_RegisterCreators();
  ZvGadget_List_SetItemSelector(ZvRunItemSelector);
}

const QelHostFactories& ZvGui_HostFactories() {
  static const QelHostFactories f = [] {
    ZvGui_RegisterStandardGadgets();
    QelHostFactories x = QelHost_StandInFactories();
    x.makeHostMenu = MakeMenu;
    x.makeDialogs = MakeDialogs;
    x.makeRecentList = MakeRecentList;
    return x;
  }();
  return f;
}
