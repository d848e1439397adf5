#include "mixer/content_hosts.h"

#include <atomic>
#include <new>

bool TonmeshImageLoaderStandIn::LoadImage(const char* path, TonmeshImage* out) {
  if (!path || !out) return false;
  ZvBase* image = new (std::nothrow) ZvBase();
  if (!image || !image->Init()) {
    if (image) image->Destroy(1);
    return false;
  }
  // Noted only once Init has succeeded, so a failed load leaves both the list and out as they
  // were.
  loaded.push_back(path);
  out->image = ZvRef<ZvBase>::Adopt(image);
  out->width = width;
  out->height = height;
  return true;
}

bool TonmeshRecentChooserStandIn::ChooseFile(const char* filter, const char* startFolder,
                                             std::string* path) {
  // Noted before the answer is looked at, so a cancelled choice is in the list too.
  requests.push_back(std::string(filter ? filter : "") + "|" + (startFolder ? startFolder : ""));
  if (answer.empty() || !path) return false;
  *path = answer;
  return true;
}

ZvResult TonmeshEditorHostStandIn::Open(const char* editor, const char* file, int32_t mode,
                                        const TonmeshEditorPlayer& settings,
                                        QelAppTonmeshCoreGlue*) {
  opened.push_back(std::string(editor ? editor : "") + "|" + (file ? file : "") + "|" +
                   std::to_string(mode));
  player = settings;
  // A refused Open also marks an editor that was open before as closed.
  open_ = answer == ZV_OK;
  return answer;
}

void TonmeshEditorHostStandIn::Close() {
  ++closes;
  open_ = false;
}

namespace {
std::atomic<TonmeshEditorHostFactory> gEditorHostFactory{nullptr};
}  // namespace

void TonmeshEditorHost_SetFactory(TonmeshEditorHostFactory factory) {
  gEditorHostFactory.store(factory);
}

TonmeshEditorHost* TonmeshEditorHost_Make(ZvWidget* owner, QelContext* context) {
  TonmeshEditorHostFactory f = gEditorHostFactory.load();
  return f ? f(owner, context) : nullptr;
}
