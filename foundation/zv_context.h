#pragma once
// ZvContext: what every subsystem may need without a global. The program
// entry builds it first (on its stack) and destroys it last. It carries the
// virtual file system, a registry of named shared records (ZvNda) through
// which singletons such as the audio servers find each other, a cache of
// whole files loaded once (ZvCachedFile), the sound engine's MIDI event list
// with its event clock, the host's handles and the user-interface language.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/zv_base.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_list.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_string.h"

class ZvContext;
class QelContext;  // the application context; it registers itself here

// The longest name, with its NUL, of a shared record or a cached file.
constexpr size_t ZV_CONTEXT_NAME_SIZE = 256;

// A named shared record. The registry never owns the shared block: `data` is
// the publisher's pointer. The last Release unregisters the record, so a name
// can be registered again once every user has let go.
class ZvNda : public ZvBase {
 public:
  // Unregisters the record when this is its last reference (before it is
  // destroyed, so a look-up cannot find a dying record); then as
  // ZvBase::Release.
  void Release() override;
  const char* GetClassName() const override { return "ZvNda"; }

  ZvContext* owner = nullptr;
  char name[ZV_CONTEXT_NAME_SIZE] = {};
  void* data = nullptr;
  uint32_t size = 0;  // the publisher's size of the shared block
};

// A whole file loaded once and shared by name.
class ZvCachedFile : public ZvBase {
 public:
  // Unregisters the file at its last reference, then as ZvBase::Release.
  void Release() override;
  const char* GetClassName() const override { return "ZvCachedFile"; }

  ZvContext* owner = nullptr;
  char name[ZV_CONTEXT_NAME_SIZE] = {};
  std::unique_ptr<uint8_t[]> data;  // the whole file with a NUL after it
  uint32_t size = 0;                // bytes without the NUL
};

class ZvContext {
 public:
  // folderName joins the storage root and every relative path of the file
  // system (the empty text in this system); option is kept as given (0 here).
  explicit ZvContext(const char* folderName = "", int32_t option = 0);
  // Destroys every record still registered, whatever its count, and every
  // cached file; the mounts go with the file system.
  virtual ~ZvContext();
  ZvContext(const ZvContext&) = delete;
  ZvContext& operator=(const ZvContext&) = delete;

  // The two lower-case letters of the user-interface language. The first call
  // reads LC_ALL, LC_MESSAGES, then LANG (the first one set and not empty);
  // "C", "POSIX", an unset locale or one that does not begin with two letters
  // give "en". Later calls return the same letters without looking again.
  const char* GetUiLanguage();

  // Registers a shared record holding data and size under name, with one
  // reference for the caller. Null when the name is taken (the existing record
  // is unchanged), does not fit in ZV_CONTEXT_NAME_SIZE bytes, or memory ran
  // out.
  ZvNda* AddNda(const char* name, void* data, uint32_t size);
  // The record registered under exactly this name (case-sensitive), or null.
  // No reference is added: a caller that keeps it calls AddRef.
  ZvNda* FindNda(const char* name);
  // The data pointer of that record, or null.
  void* GetNdaData(const char* name);

  // The cached file of exactly this name, or null.
  ZvCachedFile* FindCachedFile(const char* name);
  // Loads the whole file through the file system and caches it under its
  // name, with one reference for the caller. Null when the name is cached
  // already (look up with FindCachedFile first), is too long, or the file
  // cannot be loaded; the cache is then unchanged.
  ZvCachedFile* LoadCachedFile(const char* name);

  ZvFileSystem fileSystem;  // its owner is this context
  QelContext* qelContext = nullptr;
  TZvElementList<ZvNda> ndaRegistry;          // thread-safe, not owning
  TZvElementList<ZvCachedFile> fileCache;     // thread-safe, owning

  // Set by the host and the application; this context only clears them.
  void* mainWindow = nullptr;   // the host window's handle
  void* hostSurface = nullptr;  // the host surface the component paints on
  void* appWidget = nullptr;    // the application's root widget

  const ZvString& FolderName() const { return folderName_; }
  int32_t Option() const { return option_; }

  // The sound engine's pending MIDI events and the event clock that the audio
  // output manager advances once per device block, on the audio thread: while
  // collectDueEvents is set it moves the events due by eventTimeCurrent from
  // midiEvents into dueEvents. The destructor deletes a chain still held.
  ZvMidiEventList midiEvents;
  QelMomREvent* dueEvents = nullptr;
  std::atomic<int32_t> collectDueEvents{0};
  std::atomic<int64_t> eventTimePrevious{0};
  std::atomic<int64_t> eventTimeCurrent{0};

 private:
  ZvNda* FindNdaLocked(const char* name) const;
  ZvCachedFile* FindCachedFileLocked(const char* name) const;

  ZvString folderName_;
  int32_t option_ = 0;
  std::once_flag uiLanguageOnce_;
  char uiLanguage_[4] = {};
};
