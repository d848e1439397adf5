#pragma once
// What opening content needs of the screens, which are built above the
// services: the graphics service that loads images, the recent-file chooser
// that picks a piece to edit, and the host of the synth editor. The screens
// implement these small interfaces and hand them to the glue; until they do
// (and in tests) the stand-ins below serve.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_base.h"

class QelAppTonmeshCoreGlue;

// An image as the services hold it: the graphics service's object and its
// size in pixels.
struct TonmeshImage {
  ZvRef<ZvBase> image;
  int32_t width = 0;
  int32_t height = 0;
};

class TonmeshImageLoader {
 public:
  virtual ~TonmeshImageLoader() = default;
  // Loads the image file at path (a path of the virtual file system) into
  // out; false when it cannot.
  virtual bool LoadImage(const char* path, TonmeshImage* out) = 0;
};

class TonmeshRecentChooser {
 public:
  virtual ~TonmeshRecentChooser() = default;
  // Lets the user pick a recent file or one below startFolder that matches
  // the filter ("*.synvale;*.genwold;*.mid"); false when cancelled.
  virtual bool ChooseFile(const char* filter, const char* startFolder, std::string* path) = 0;
};

// What the editor's own player takes from the mix: its output rate and
// channels, the bank the mix plays (its file; empty: the General MIDI bank)
// and the application's external-MIDI option.
struct TonmeshEditorPlayer {
  int32_t rate = 0;      // 0: the editor's default
  int32_t channels = 0;  // 0: the editor's default
  std::string bankPath;
  uint8_t externalMidi = 0;
};

// The mode word's bit that starts the piece playing once it is open.
constexpr int32_t TONMESH_EDITOR_PLAY_AT_ONCE = 2;

class TonmeshEditorHost {
 public:
  virtual ~TonmeshEditorHost() = default;
  // Shows the synth editor of that class path on the file; mode 3 while the
  // mix plays or when asked (bit TONMESH_EDITOR_PLAY_AT_ONCE: the piece
  // starts playing once open), else 1; the player takes the mix's settings.
  // The editor opens and saves its files through files->OpenHostedFile and
  // tells the application of a saved piece through files->OpenContentFile.
  // ZV_OK, or an error when it could not be shown.
  virtual ZvResult Open(const char* editor, const char* file, int32_t mode,
                        const TonmeshEditorPlayer& player, QelAppTonmeshCoreGlue* files) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The open editor's own state text ("<synvale .../>"), empty when none.
  virtual std::string GetStateText() const { return std::string(); }
  // True when the editor is the view on top (its state is the
  // application's).
  virtual bool IsTopView() const { return IsOpen(); }
};

// The real editor lives above the application: the program registers how to
// make it (owner: the application's widget) and the application asks for one
// at start. Null without a registration.
class ZvWidget;
class QelContext;
using TonmeshEditorHostFactory = TonmeshEditorHost* (*)(ZvWidget* owner, QelContext* context);
void TonmeshEditorHost_SetFactory(TonmeshEditorHostFactory factory);
TonmeshEditorHost* TonmeshEditorHost_Make(ZvWidget* owner, QelContext* context);

// Stand-ins: an image loader that "loads" every file as an empty image of a
// fixed size, a chooser that answers what it is told (cancel when told
// nothing), an editor host that only notes what it was asked. Each keeps
// the requests.
class TonmeshImageLoaderStandIn : public TonmeshImageLoader {
 public:
  bool LoadImage(const char* path, TonmeshImage* out) override;
  int32_t width = 1;
  int32_t height = 1;
  std::vector<std::string> loaded;
};

class TonmeshRecentChooserStandIn : public TonmeshRecentChooser {
 public:
  bool ChooseFile(const char* filter, const char* startFolder, std::string* path) override;
  std::string answer;                 // empty: cancel
  std::vector<std::string> requests;  // "filter|start folder"
};

class TonmeshEditorHostStandIn : public TonmeshEditorHost {
 public:
  ZvResult Open(const char* editor, const char* file, int32_t mode,
                const TonmeshEditorPlayer& player, QelAppTonmeshCoreGlue* files) override;
  void Close() override;
  bool IsOpen() const override { return open_; }

  ZvResult answer = ZV_OK;          // what Open reports
  std::vector<std::string> opened;  // "editor|file|mode"
  TonmeshEditorPlayer player;       // the last one given
  int32_t closes = 0;

 private:
  bool open_ = false;
};
