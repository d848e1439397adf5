#include "app/tonmesh_app_adaptor.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/app_texts.h"
#include "app/tonmesh_app.h"
#include "app/tonmesh_names.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_string.h"
#include "gui/msmobile/zv_host.h"
#include "gui/zv_host_surface.h"
#include "mixer/kept_file.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "platform/pf_file.h"
#include "platform/pf_kept_folder.h"
#include "platform/pf_output.h"

namespace {

bool EndsWithZip(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && ZvFile_CompareNoCase(name.c_str() + dot, ".zip") == 0;
}

// A card is named by the path of its mount point. Nothing is created on it:
// a volume the user plugged in for something else is left as it was. Its
// archives are judged on where they lead, as documents are: only the card's
// own content folder is the program's.
void MountCard(void* user, const char* path) {
  auto* fs = static_cast<ZvFileSystem*>(user);
  if (!path || !*path) return;
  const std::string card = PfFile_RealPath(path);
  if (!card.empty()) Tonmesh_MountStorageFolders(fs, path, 0, card + "/corvastrelle");
}

// Whether the resolved path real lies strictly below the resolved folder.
bool IsBelow(const std::string& real, const std::string& folder) {
  return real.size() > folder.size() + 1 && real.compare(0, folder.size(), folder) == 0 &&
         real[folder.size()] == '/';
}

// Why an archive that would not mount cannot be used, in words that follow
// its name; err is errno after the mount.
std::string WhyNotMounted(const std::string& path, int err) {
  if (err == E2BIG)
    return "holds more than " + std::to_string(ZV_ZIP_MAX_ENTRIES) +
           " entries, the most an archive may";
  errno = 0;
  std::FILE* f = PfFile_Open(path.c_str(), "rb");
  if (!f) return "cannot be read (" + std::string(std::strerror(errno ? errno : EIO)) + ")";
  std::fclose(f);
  return "is cut short or is no zip archive";
}

}  // namespace

std::string Tonmesh_ProgramFolder() {
  const char* dir = std::getenv("TONMESH_APP_DIR");
  if (dir && *dir) return dir;
  return ZvFile_GetApplicationFolder().Data();
}

std::vector<TonmeshAutoDeleteEntry> TonmeshAutoDelete_Entries(const char* text, size_t length) {
  std::vector<TonmeshAutoDeleteEntry> entries;
  if (!text) return entries;
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\n') ++end;
    // The program lists a file with its mark: a line without one (written
    // by hand, or naming a file the program never saw) deletes nothing.
    size_t tab = end;
    while (tab > start && text[tab - 1] != '\t') --tab;
    const std::string mark = tab > start ? std::string(text + tab, end - tab) : std::string();
    const bool marked =
        !mark.empty() && mark.find_first_not_of("0123456789:.") == std::string::npos;
    // Only files of the program's own tree: a line that would reach
    // anywhere else is skipped ("\r" stays part of its line).
    std::string name =
        marked ? TonmeshName_AutoDeleteEntry(text + start, tab - 1 - start) : std::string();
    if (!name.empty()) entries.push_back({std::move(name), mark});
    start = end + 1;
  }
  return entries;
}

int32_t Tonmesh_AutoDeleteFiles(const std::string& storageRoot) {
  if (storageRoot.empty()) return 0;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!PfFile_ReadBelowNoLinks(storageRoot.c_str(), TONMESH_AUTODELETE_PATH,
                               TONMESH_AUTODELETE_MAX_BYTES, &data, &size)) {
    // A list that is there but cannot be taken (too large, a link, a FIFO)
    // deletes nothing and is named.
    const int err = errno;
    PfFile_SayIfThere(storageRoot + "/" + TONMESH_AUTODELETE_PATH, err,
                      TONMESH_AUTODELETE_MAX_BYTES);
    return 0;
  }
  std::unique_ptr<uint8_t[]> text(data);
  int32_t deleted = 0;
  std::string names;
  for (const TonmeshAutoDeleteEntry& e :
       TonmeshAutoDelete_Entries(reinterpret_cast<const char*>(text.get()), size)) {
    if (PfFile_RemoveBelowNoLinks(storageRoot.c_str(), e.path.c_str(), e.mark) != 0) continue;
    ++deleted;
    names += (names.empty() ? "" : ", ") + ZvUtf8_ShowBytes(e.path);
  }
  PfFile_RemoveBelowNoLinks(storageRoot.c_str(), TONMESH_AUTODELETE_PATH);
  if (deleted > 0)
    std::fprintf(stderr, "Tonmesh: deleted what an earlier run could not: %s\n", names.c_str());
  return deleted;
}

int32_t Tonmesh_RemoveStaleTemporaryFiles(const std::string& storageRoot) {
  if (storageRoot.empty()) return 0;
  // Only the program's own tree, reached without a link: the storage
  // folder's top is the user's documents, and a tree that is a link leads
  // somewhere the program does not keep its files.
  std::string tree = storageRoot;
  for (const char* part : {"corvastrelle", "tonmesh"}) {
    tree += std::string("/") + part;
    struct stat st;
    if (::lstat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  }
  // Deep enough for every folder of ours (packs' own folders included).
  constexpr int32_t kDepth = 8;
  std::vector<std::string> removed;
  const int32_t count = PfOutput_RemoveStale(tree.c_str(), kDepth, &removed);
  for (const std::string& path : removed) {
    std::fprintf(stderr, "Tonmesh: deleted a temporary file a killed writer left: %s\n",
                 ZvUtf8_ShowBytes(path.substr(storageRoot.size() + 1)).c_str());
  }
  return count;
}

int32_t Tonmesh_MountZipsInFolder(ZvFileSystem* fs, const std::string& folder,
                                  const std::string& within) {
  if (!fs || folder.empty()) return 0;
  ZvOpenDir dir;
  if (!dir.Open(folder.c_str())) return 0;
  int32_t mounted = 0;
  while (ZvDirEntry* e = dir.Next()) {
    const std::string name = e->name;
    if (e->isDirectory || !EndsWithZip(name)) continue;
    const std::string path = folder + "/" + name;
    // A FIFO or device of that name is never opened (it would be waited on).
    if (!PfFile_IsRegular(path.c_str())) {
      std::fprintf(stderr, "Tonmesh: %s is not a regular file; it is skipped.\n",
                   ZvUtf8_ShowBytes(path).c_str());
      continue;
    }
    if (!within.empty() && !IsBelow(PfFile_RealPath(path.c_str()), within)) {
      std::fprintf(stderr, "Tonmesh: %s leads out of its storage card; it is skipped.\n",
                   ZvUtf8_ShowBytes(path).c_str());
      continue;
    }
    if (fs->MountZip(path.c_str(), "", nullptr)) {
      ++mounted;
    } else {
      const int err = errno;
      std::fprintf(stderr, "Tonmesh: the archive %s %s; it is skipped and left as it is.\n",
                   ZvUtf8_ShowBytes(path).c_str(), WhyNotMounted(path, err).c_str());
    }
  }
  return mounted;
}

int32_t Tonmesh_MountStorageFolders(ZvFileSystem* fs, const std::string& root, int32_t create,
                                    const std::string& within) {
  static const char* const kFolders[] = {"ui", "virizazo", "paks", "zips"};
  int32_t mounted = 0;
  for (const char* name : kFolders) {
    const std::string folder = root + "/corvastrelle/tonmesh/" + name;
    if (create == 1 && std::string(name) != "ui") ZvFile_MakeDirectory(folder.c_str(), 1);
    mounted += Tonmesh_MountZipsInFolder(fs, folder, within);
  }
  return mounted;
}

// ---------------------------------------------------------------------------

Tonmesh_AppAdaptor::Tonmesh_AppAdaptor(QelContext* context, uint32_t startFlag)
    : ZvWidget_AppAdaptor(context ? context->zvContext : nullptr),
      context_(context),
      startFlag_(startFlag) {}

Tonmesh_AppAdaptor::~Tonmesh_AppAdaptor() {
  SaveState();
  app_ = nullptr;  // the child list holds it
  if (held_) held_->Release();
}

ZvContext* Tonmesh_AppAdaptor::GetGuiAdaptorInfo() {
  return context_ ? context_->zvContext : nullptr;
}

int Tonmesh_AppAdaptor::Attach(ZvHostSurface* host) {
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  if (!zv) return 0;
  const std::string root = ZvFile_GetStorageRoot().Data();
  // From here on what the program writes below its storage folder stays
  // inside it, and nothing is written there once the folder went away.
  PfKeptFolder_Set(root.c_str());
  Tonmesh_AutoDeleteFiles(root);
  Tonmesh_RemoveStaleTemporaryFiles(root);
  const std::string program = Tonmesh_ProgramFolder();
  if (!program.empty()) {
    Tonmesh_MountZipsInFolder(&zv->fileSystem, program + "/ui");
    Tonmesh_MountZipsInFolder(&zv->fileSystem, program + "/virizazo");
  }
  Tonmesh_MountStorageFolders(&zv->fileSystem, root, 0);
  ZvFile_EnumerateFolder(MountCard, 0, &zv->fileSystem);
  // The recent-files lists are read now, so one that cannot be read is
  // named at the start, not at the first change.
  if (context_->mruTonmesh) context_->mruTonmesh->Load();
  if (context_->mruSynvale) context_->mruSynvale->Load();

  if (!ZvWidget::Attach(host)) return 0;
  auto* app = new (std::nothrow) QelAppTonmesh();
  if (!app) return 0;
  // The program's version, shown by the help pages (About).
  static const char* const kArgs[] = {"v=" TONMESH_VERSION, nullptr};
  if (!app->Startup(host, context_, kArgs, static_cast<int32_t>(startFlag_), timerless_)) {
    startFailure_ = app->StartFailure();
    app->Release();
    return 0;
  }
  AddChild(app, 0);
  app_ = app;
  zv->appWidget = app;
  zv->hostSurface = host;
  // The adaptor is the root before the state is applied: a synth screen the
  // last run was left in opens over it.
  if (host) host->SetRootWidget(this);
  // The state of the last run: where the user was, applied stopped. The
  // mix the start opens is no choice of the user's: the recent-files list
  // is held back meanwhile and left as it is.
  std::unique_ptr<QelRecentList> recent = std::move(context_->mruTonmesh);
  const std::string state = app->Core()->ReadStateFile();
  if (!state.empty()) app->SetStateText(state.data(), state.size());
  app->Core()->AfterStart();
  context_->mruTonmesh = std::move(recent);
  return 1;
}

void Tonmesh_AppAdaptor::HandleMessage(ZvMessage* message) {
  if (!message) return;
  // Only the program's own Exit asks for the quit; the boxes and dialogs it
  // owns tell it they closed, which is no reason to end.
  if (message->code == ZV_MESSAGE_QUIT && GetHost())
    GetHost()->PostMessage(ZV_MESSAGE_QUIT, nullptr, this);
  if (message->code == ZV_MESSAGE_WINDOW_RESIZED) {
    OnHostResized();
    return;
  }
  if (app_ && (message->code == ZV_MESSAGE_WINDOW_MINIMISED ||
               message->code == ZV_MESSAGE_WINDOW_RESTORED))
    app_->OnWindowMinimised(message->code == ZV_MESSAGE_WINDOW_MINIMISED);
}

void Tonmesh_AppAdaptor::OnFramePresented() {
  if (QelAppTonmeshCoreScreens* core = app_ ? app_->Core() : nullptr) core->OnFramePresented();
}

void Tonmesh_AppAdaptor::OnHostResized() {
  ZvHostSurface* host = GetHost();
  if (!host) return;
  const ZvSize size = host->GetSize();
  // Every widget (an open box too) scales to the new area; then the
  // application takes the skin made for it.
  host->Resize(size);
  if (app_) app_->OnScreenSizeChanged(size.width, size.height);
  Invalidate();
}

ZvResult Tonmesh_AppAdaptor::SaveState() {
  if (!app_ || stateSaved_) return ZV_ERR_ARG;
  stateSaved_ = true;
  // The window is gone: failures are named as the program ends. Unsaved
  // changes of the mix go to its backup first, so the state points at it.
  QelAppTonmeshCoreGlue* glue = app_->Core() ? &app_->Core()->Glue() : nullptr;
  // A mix still being read or saved is no mix to keep under its name: the
  // state (not written then either) still names what it named.
  if (glue) {
    glue->shuttingDown = 1;
    if (!glue->DocumentWorkHeld()) glue->BackUpUnsavedMix();
  }
  if (app_->Core()->WriteStateFile() == ZV_OK) return ZV_OK;
  const std::string path = std::string(ZvFile_GetStorageRoot().Data()) + "/" + TONMESH_STATE_PATH;
  if (glue) glue->NoteUnsaved(path);
  return ZV_ERR_ARG;
}
