#include "synth_editor/synvale_files.h"

#include "gui/zv_dialog.h"

bool QelSynvale_ChooseFile(ZvDialog* owner, int32_t mode, const char* filter, const char* folder,
                           std::string* path) {
  (void)owner;
  (void)mode;
  (void)filter;
  (void)folder;
  (void)path;
  return false;
}

std::string QelSynvale_WithExtension(const std::string& path, const char* extension) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  std::string out = dot != std::string::npos && dot >= nameStart ? path.substr(0, dot) : path;
  return out + (extension ? extension : "");
}
