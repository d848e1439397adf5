#include "gui/zv_text_entry.h"

#include <cstring>
#include <new>

#include "foundation/zv_string.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_gadget_slider.h"

int ZvTextEntryDialog(void*, void*, ZvTextEntryRequest* request) {
  if (!request) return 0;
  ZvString text;
  text.Set(request->initialText ? request->initialText : "");
  if (!ZvHost_InputTextDialog(request->prompt ? request->prompt : "Enter text", &text)) return 0;
  const size_t bytes = static_cast<size_t>(text.ByteLength());
  char* copy = new (std::nothrow) char[bytes + 1];
  if (!copy) return 0;
  std::memcpy(copy, text.c_str(), bytes + 1);
  request->text = copy;
  request->charCount = ZvUtf8_CharCount(copy);
  request->byteLength = static_cast<int32_t>(bytes);
  return 1;
}

int ZvMessageBoxImpl(void*, void*, const char* caption, const char* text, uint32_t flags) {
  return ZvHost_MessageBox(caption, text, flags & 1) == 1 ? 1 : 0;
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
  r.initialText = text->c_str();
  if (!ZvTextEntryDialog(nullptr, nullptr, &r)) return 0;
  text->assign(r.text, static_cast<size_t>(r.byteLength));
  delete[] r.text;
  return 1;
}

namespace {

QelHostMenu* MakeMenu(QelContext* context) {
  return new (std::nothrow) AveQelHostMenuClass(context);
}

QelHostDialogs* MakeDialogs(QelContext*) { return new (std::nothrow) ZvHostDialogs; }

}  // namespace

void ZvGui_RegisterStandardGadgets() { ZvGadget_Slider_RegisterCreators(); }

const QelHostFactories& ZvGui_HostFactories() {
  static const QelHostFactories f = [] {
    ZvGui_RegisterStandardGadgets();
    QelHostFactories x = QelHost_StandInFactories();
    x.makeHostMenu = MakeMenu;
    x.makeDialogs = MakeDialogs;
    return x;
  }();
  return f;
}
