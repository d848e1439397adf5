#include "foundation/zv_context.h"

#include <cstring>
#include <new>

#include "platform/pf_file.h"

namespace {

// Copies name into a record's fixed field; false when it would not fit with
// its NUL (such a name is refused rather than cut, so two long names can
// never collide on their common start).
bool CopyName(char (&field)[ZV_CONTEXT_NAME_SIZE], const char* name) {
  if (!name) return false;
  size_t len = ::strnlen(name, ZV_CONTEXT_NAME_SIZE);
  if (len >= ZV_CONTEXT_NAME_SIZE) return false;
  std::memcpy(field, name, len + 1);
  return true;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The locale name that decides the messages' language, as the C library
// ranks them; null when none is set.
const char* MessagesLocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = PfFile_GetEnv(var);
    if (value && *value) return value;
  }
  return nullptr;
}

// "de_DE.UTF-8" -> "de". The C and POSIX locales (also "C.UTF-8") and names
// that do not start with two letters mean English.
void LanguageOfLocale(const char* locale, char out[4]) {
  std::memcpy(out, "en", 3);
  if (!locale) return;
  size_t lang = std::strcspn(locale, "_.@");
  if ((lang == 1 && locale[0] == 'C') || (lang == 5 && std::strncmp(locale, "POSIX", 5) == 0))
    return;
  if (lang < 2 || !IsAsciiLetter(locale[0]) || !IsAsciiLetter(locale[1])) return;
  out[0] = ToLowerAscii(locale[0]);
  out[1] = ToLowerAscii(locale[1]);
  out[2] = 0;
}

// Runs the last-reference rule shared by the registered records: under the
// registry's lock, a record whose count reads 1 is unlinked before the count
// drops, so no look-up can hand out a record that is about to be destroyed.
template <typename T>
void ReleaseRegistered(T* record, TZvElementList<T>& list, int32_t& refCount) {
  bool destroy = false;
  {
    ZvMutexLock lock(list.Mutex());
    if (refCount > 0) {
      if (refCount == 1) list.Remove(record);
      destroy = --refCount == 0;
    }
  }
  if (destroy) record->Destroy(1);
}

}  // namespace

void ZvNda::Release() {
  if (!owner) return ZvBase::Release();
  ReleaseRegistered(this, owner->ndaRegistry, refCount_);
}

void ZvCachedFile::Release() {
  if (!owner) return ZvBase::Release();
  ReleaseRegistered(this, owner->fileCache, refCount_);
}

ZvContext::ZvContext(const char* folderName, int32_t option)
    : folderName_(folderName ? folderName : ""), option_(option) {
  fileSystem.SetOwner(this, folderName_.Data());
  ndaRegistry.ownsElements = 0;
  ndaRegistry.threadSafe = 1;
  fileCache.ownsElements = 1;
  fileCache.threadSafe = 1;
}

ZvContext::~ZvContext() {
  ZvMidiEvent_DeleteChain(dueEvents);
  dueEvents = nullptr;
  // Records still registered belong to users that never released them; they
  // cannot outlive the registry, so they go now whatever their count.
  for (;;) {
    ZvNda* record;
    {
      ZvMutexLock lock(ndaRegistry.Mutex());
      auto* head = ndaRegistry.Head();
      if (!head) break;
      record = head->element;
      ndaRegistry.Remove(record);
    }
    if (record) record->Destroy(1);
  }
  fileCache.RemoveAll();
}

const char* ZvContext::GetUiLanguage() {
  std::call_once(uiLanguageOnce_, [this] { LanguageOfLocale(MessagesLocaleName(), uiLanguage_); });
  return uiLanguage_;
}

ZvNda* ZvContext::FindNdaLocked(const char* name) const {
  if (!name) return nullptr;
  for (auto* n = ndaRegistry.Head(); n; n = n->next) {
    if (n->element && std::strcmp(n->element->name, name) == 0) return n->element;
  }
  return nullptr;
}

ZvCachedFile* ZvContext::FindCachedFileLocked(const char* name) const {
  if (!name) return nullptr;
  for (auto* n = fileCache.Head(); n; n = n->next) {
    if (n->element && std::strcmp(n->element->name, name) == 0) return n->element;
  }
  return nullptr;
}

ZvNda* ZvContext::AddNda(const char* name, void* data, uint32_t size) {
  ZvNda* record = new (std::nothrow) ZvNda;
  if (!record) return nullptr;
  if (!CopyName(record->name, name)) {
    record->Destroy(1);
    return nullptr;
  }
  record->owner = this;
  record->data = data;
  record->size = size;
  record->Init();
  // The test for the name and the insertion are one step, so two threads
  // registering the same name cannot both succeed.
  ZvMutexLock lock(ndaRegistry.Mutex());
  if (FindNdaLocked(record->name) || ndaRegistry.Insert(record) != 0) {
    record->Destroy(1);
    return nullptr;
  }
  return record;
}

ZvNda* ZvContext::FindNda(const char* name) {
  ZvMutexLock lock(ndaRegistry.Mutex());
  return FindNdaLocked(name);
}

void* ZvContext::GetNdaData(const char* name) {
  ZvMutexLock lock(ndaRegistry.Mutex());
  ZvNda* record = FindNdaLocked(name);
  return record ? record->data : nullptr;
}

ZvCachedFile* ZvContext::FindCachedFile(const char* name) {
  ZvMutexLock lock(fileCache.Mutex());
  return FindCachedFileLocked(name);
}

ZvCachedFile* ZvContext::LoadCachedFile(const char* name) {
  if (FindCachedFile(name)) return nullptr;
  ZvCachedFile* file = new (std::nothrow) ZvCachedFile;
  if (!file) return nullptr;
  if (!CopyName(file->name, name)) {
    file->Destroy(1);
    return nullptr;
  }
  file->owner = this;
  file->Init();
  // The file is read outside the cache's lock so look-ups do not wait on the
  // disk; a load of the same name that finished first wins.
  uint32_t size = 0;
  file->data.reset(fileSystem.LoadFile(file->name, &size));
  file->size = size;
  ZvMutexLock lock(fileCache.Mutex());
  if (!file->data || FindCachedFileLocked(file->name) || fileCache.Insert(file) != 0) {
    file->Destroy(1);
    return nullptr;
  }
  return file;
}
