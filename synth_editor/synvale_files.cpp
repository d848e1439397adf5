/*
 * Lets the user pick a file and works out the path it is saved under. The three functions are
 * independent: one runs the modal dialog, one swaps an extension, one maps a path to disk.
 */
#include "synth_editor/synvale_files.h"

#include "foundation/zv_file.h"
#include "gui/zv_dialog.h"
#include "gui/zv_file_dialog.h"

bool QelSynvale_ChooseFile(ZvDialog* owner, int32_t mode, const char* filter, const char* folder,
                           std::string* path) {
  ZvHostSurface* host = owner ? owner->GetHost() : nullptr;
  if (!host || !path) return false;
  ZvFileDialogRequest request;
  request.options = mode == QEL_SYNVALE_CHOOSE_SAVE ? ZV_FILE_SAVE : ZV_FILE_MUST_EXIST;
  request.openOnFiles = 1;
  ZvFileDialog_SetField(request.filter, filter ? filter : "");
  // A folder that does not fit the request field falls back to "/". A cancelled dialog returns
  // before *path is changed.
  if (!ZvFileDialog_SetField(request.folder, folder && *folder ? folder : "/"))
    ZvFileDialog_SetField(request.folder, "/");
  if (ZvRunFileDialog(host, owner, &request) != ZV_FILE_OK) return false;
  *path = request.fullPath;
  return !path->empty();
}

std::string QelSynvale_WithExtension(const std::string& path, const char* extension) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // The dot must lie in the file name: "/a.b/song" keeps its folder and gains the extension, while
  // "/a/song.mid" loses ".mid".
  std::string out = dot != std::string::npos && dot >= nameStart ? path.substr(0, dot) : path;
  return out + (extension ? extension : "");
}

std::string QelSynvale_WritablePath(const std::string& path) {
  if (ZvFile_IsAbsolute(path.c_str())) {
    const size_t slash = path.find_last_of('/');
    // For "/song" the part before the slash is empty, so the root is named explicitly.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    ZvStat st;
    if (slash != std::string::npos && ZvFile_Stat(folder.c_str(), &st) == 0 &&
        (st.mode & 0xF000) == 0x4000)
      return path;
  }
  return ZvFile_MakeStoragePath("", path.c_str(), 0).Data();
}
