// Parses fuzzed bytes as a gui.xml description, then loads them as a dialog
// on in-memory hosts of 240x268 and 480x536: variant choice, layout,
// scaling and the gadget factory; the dialog is painted and driven by a few
// keys before it goes. A parse that succeeds must give dialogs within the
// format's limits. Seeds: corpus/guixml (every item type, several variants)
// and the gui.xml files the program ships.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_dialog.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"

namespace {

struct Host {
  Host(int32_t w, int32_t h) : buffer(w, h) {
    adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/", "/");
    if (adaptor) host = static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
    if (host) host->SetClientSize(w, h);
    // Fonts of the usual heights stay loaded between runs.
    for (int32_t s = 7; s <= 40 && adaptor; ++s) {
      if (ZvFont* f = adaptor->GetFont(s)) fonts.push_back(f);
    }
  }
  ZvContext context;
  ZvGuiAdaptor_Msmobile* adaptor = nullptr;
  ZvHostSurface_Msmobile* host = nullptr;
  ZvBackBuffer565 buffer;
  std::vector<ZvFont*> fonts;
};

void Exercise(Host& h, const uint8_t* data, size_t size) {
  auto* dialog = new ZvDialog;
  ZvDialogParams params;
  params.context = dialog;
  dialog->LoadGuiXmlText(h.host, nullptr, "fuzz", &params, reinterpret_cast<const char*>(data),
                         static_cast<uint32_t>(size));
  if (dialog->GetRefCount() == ZV_REF_UNINITIALISED) {
    delete dialog;
    return;
  }
  h.host->SetRootWidget(dialog);  // the host takes the reference
  {
    ZvGraphicsContext gc(&h.buffer, h.host, 0, 0, h.buffer.width, h.buffer.height);
    h.host->Paint(&gc);
  }
  for (int32_t key : {ZV_KEY_RIGHT, ZV_KEY_DOWN, ZV_KEY_TAB, ZV_KEY_LEFT, ZV_KEY_UP,
                      static_cast<int32_t>('0'), ZV_KEY_PAGE_DOWN, ZV_KEY_END}) {
    auto* e = new ZvKeyEvent;
    e->keyCode = key;
    h.host->DispatchEvent(e);
  }
  h.host->ReleaseRoot();
  h.host->DiscardMessages();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Relative image paths of the input lead nowhere.
  static const int env = setenv("TONMESH_STORAGE_ROOT", "/nonexistent/tonmesh-fuzz", 1);
  (void)env;
  static Host small(240, 268);
  static Host large(480, 536);
  if (!small.host || !large.host || size > (1u << 16)) return 0;

  ZvGuiXmlDescription* d = nullptr;
  if (ZvGuiXml_Parse(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), nullptr,
                     &d, nullptr)) {
    if (d->dialogs.empty() || d->dialogs.size() > ZV_GUIXML_MAX_DIALOGS) abort();
    for (const ZvGuiXmlDialog& v : d->dialogs) {
      if (v.dw < 1 || v.dh < 1 || v.items.empty() || v.cat.size() > ZV_GUIXML_MAX_CAT ||
          v.title.size() > ZV_GUIXML_MAX_TITLE)
        abort();
      for (const ZvGuiXmlItem& i : v.items) {
        if (i.type < 1 || i.type > ZV_ITEM_LAST) abort();
      }
    }
  }
  ZvGuiXml_Free(d);
  Exercise(small, data, size);
  Exercise(large, data, size);
  return 0;
}
