#pragma once
// Tonmesh_AppAdaptor: the root of the program's widget tree. Attaching it to
// the host surface is the application's start-up: the files of the
// auto-delete list are deleted, the content archives of the program folder
// and of the storage root are mounted into the virtual file system, the
// application widget QelAppTonmesh is made and started, and the state the
// last run left ("corvastrelle/tonmesh/configuration/state.xml") is applied.
// A message with code 1 asks the host to quit; the window's minimise and
// restore messages go to the application.
//
// The auto-delete list (TONMESH_AUTODELETE_PATH, mixer/kept_file.h) lies in
// the program's own tree, where the program puts files of its own it could
// not delete: one entry per line ("\n" ends a line, a "\r" stays part of it;
// empty lines are skipped), each a path with one leading separator,
// appended to the storage root, then a tab and the file's mark. Entries
// that name anything outside "corvastrelle/tonmesh/" are skipped
// (TonmeshName_AutoDeleteEntry), and a file whose mark is no longer the
// listed one (another file took its name, or the line was written by hand)
// is kept. A file
// of that name anywhere else (the top of the storage folder, which is the
// user's documents folder) is not the program's and is left alone.
//
// The program folder is TONMESH_APP_DIR when set, else the folder of the
// running program.

#include <cstdint>
#include <string>

#include "gui/zv_widget.h"

class QelAppTonmesh;
class QelContext;
class ZvFileSystem;

// Where the application's state text is kept between runs.
constexpr const char* TONMESH_STATE_PATH = "corvastrelle/tonmesh/configuration/state.xml";
// State texts larger than this are not read.
constexpr uint32_t TONMESH_STATE_MAX_BYTES = 64u << 10;

class Tonmesh_AppAdaptor : public ZvWidget_AppAdaptor {
 public:
  Tonmesh_AppAdaptor(QelContext* context, uint32_t startFlag);
  // Writes the state text, then the children (the application) go.
  ~Tonmesh_AppAdaptor() override;
  const char* GetClassName() const override { return "Tonmesh_AppAdaptor"; }

  // The start-up; 1, or 0 when the application cannot start.
  int Attach(ZvHostSurface* host) override;
  // The program's Exit (ZV_MESSAGE_QUIT): the quit request; the window
  // minimised or restored.
  void HandleMessage(ZvMessage* message) override;
  // The host area took a new size: the tree scales to it and the
  // application changes to the skin made for it.
  void OnHostResized();
  ZvContext* GetGuiAdaptorInfo() override;
  std::string GetStartFailure() const override { return startFailure_; }
  // The tick stays empty: the application's own 50 ms timer does its work.
  bool WantsEveryTick() const override { return false; }
  // The application hears of it (a splash's time starts when it is seen).
  void OnFramePresented() override;

  QelAppTonmesh* Application() const { return app_; }
  // Before Attach: the application runs without its 50 ms timer (tests
  // drive the tick themselves).
  void SetTimerless(bool on) { timerless_ = on; }
  // Writes the application's state text to TONMESH_STATE_PATH below the
  // storage root, whole or not at all, when it changed
  // (QelAppTonmeshCoreScreens::WriteStateFile). ZV_OK, or ZV_ERR_ARG.
  ZvResult SaveState();

 private:
  ZvBase* held_ = nullptr;
  QelAppTonmesh* app_ = nullptr;  // owned through the child list
  QelContext* context_;
  uint32_t startFlag_;
  bool timerless_ = false;
  bool stateSaved_ = false;
  std::string startFailure_ = "the application did not start";
};

// Deletes the regular files the auto-delete list names below
// "corvastrelle/tonmesh/", reached without following any link (a link, a
// folder or a FIFO stays), then the list; one line on stderr names what was
// deleted. A list that is no regular file, a link on the way to it, or one
// larger than TONMESH_AUTODELETE_MAX_BYTES is left as it is, unread. The
// number of files deleted.
int32_t Tonmesh_AutoDeleteFiles(const std::string& storageRoot);
// Removes what killed writers left of the atomic writer's temporary files
// (".tonmesh-tmp-PID-N", PfOutput_RemoveStale) in the program's own tree,
// "corvastrelle/tonmesh/" and below, reached without following a link, and
// names each in one line on stderr. The top of the storage folder (the
// user's documents) and every other folder are left alone. The number
// removed.
int32_t Tonmesh_RemoveStaleTemporaryFiles(const std::string& storageRoot);
// Mounts every ".zip" (any case) of a folder of the disk; the number mounted.
// With within (a resolved folder), an archive whose resolved path does not
// lie below it (a link, or a folder on the way that is one, leading
// elsewhere) is named in one line and skipped. An archive that cannot be
// mounted (unreadable, cut short, no zip) is named in one line, in the
// program's folders as in the storage folder's.
int32_t Tonmesh_MountZipsInFolder(ZvFileSystem* fs, const std::string& folder,
                                  const std::string& within = std::string());
// Mounts the zips of "<root>/corvastrelle/tonmesh/{ui,virizazo,paks,zips}",
// naming those that cannot be mounted; with create 1 the missing folders of
// the last three are made first. within as for Tonmesh_MountZipsInFolder.
int32_t Tonmesh_MountStorageFolders(ZvFileSystem* fs, const std::string& root, int32_t create,
                                    const std::string& within = std::string());
// TONMESH_APP_DIR, else the running program's folder.
std::string Tonmesh_ProgramFolder();
