/*
 * Answers questions about the host from an XML file and hands mail and files over to desktop
 * programs. Init loads the file into a table of texts and one of numbers that begin with defaults;
 * GetValue reads them by key, and ZipMount copies a selection of them when it is made.
 * FindMailHandlers remembers the programs it lists, under a lock, and SendMail looks the chosen
 * name up there, so the listing has to come first for a named program to be used. Programs that
 * are started report their end through callbacks holding shared state, which may run after the
 * caller has returned.
 */
#include "mixer/qel_hostinfo.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "foundation/zv_file.h"
#include "foundation/zv_xml.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "platform/pf_desktop_entry.h"
#include "platform/pf_shell.h"

namespace {

// A host information file larger than this is no host information.
constexpr uint32_t kMaxFileBytes = 1u << 20;

// The one mail handler: the desktop's mail program.
constexpr const char* kMailHandler = "E-mail";
// How long xdg-email is given to answer before the mail counts as handed
// over: a mail program started by it may hold it until its window closes.
constexpr int kMailAnswerMs = 15000;
// A mail program started directly is the mail window itself: it answers at
// once when it cannot start, and otherwise stays while the user writes.
constexpr int kProgramAnswerMs = 3000;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsNoCase(a, b);
}

std::string_view DropOneSlash(std::string_view s) {
  return !s.empty() && s[0] == '/' ? s.substr(1) : s;
}

// The rest of a path after the volume prefixes that name the host's own
// file system.
std::string_view DropVolumePrefix(std::string_view s) {
  // Both prefixes are 14 characters long. Their closing slash matters: it keeps "device/hostfs/"
  // from matching the start of "device/hostfsroot/", which is 18 long and handled next.
  if (StartsNoCase(s, "device/volume/") || StartsNoCase(s, "device/hostfs/")) return s.substr(14);
  if (StartsNoCase(s, "device/hostfsroot/")) return s.substr(18);
  return s;
}

}  // namespace

QelAppLibHostinfo* QelAppLibHostinfo::Create(const QelAppLibHostinfoParams* params) {
  return ZvCreate(new (std::nothrow) QelAppLibHostinfo(),
                  [params](QelAppLibHostinfo* h) { return h->Init(params); });
}

int QelAppLibHostinfo::Init(const QelAppLibHostinfoParams* params) {
  if (!params) return 0;
  owner_ = params->owner;
  if (!ZvBase::Init()) return 0;
  // The file, through the owner's file system (disk, then the archives).
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
  // Without an owner or its foundation context there is no file system to ask, and the defaults
  // apply.
  ZvFileSystem* fs = owner_ && owner_->zvContext ? &owner_->zvContext->fileSystem : nullptr;
  ZvStat st;
  if (fs && fs->Stat(kFile, &st) == 0 && st.mode == 0 && st.size > 0 && st.size <= kMaxFileBytes) {
    ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer(kFile, &size, owner_, nullptr);
    data.reset(r.ptr);
  }
  // The size is checked again on what was really loaded, since the file can change between the
  // Stat and the load.
  if (data && size > kMaxFileBytes) data.reset();
  // A file that is absent or rejected is no failure: null text leaves the defaults in place and
  // Init still returns 1.
  ApplyText(data ? reinterpret_cast<const char*>(data.get()) : nullptr, data ? size : 0);
  return 1;
}

void QelAppLibHostinfo::SetDefaults() {
  // Everything is cleared first, so that applying a second text cannot leave values of the first
  // behind.
  for (std::string& t : texts_) t.clear();
  for (int32_t& n : numbers_) n = 0;
  texts_[QEL_HOST_DOCUMENTS] = ZvFile_GetStorageRoot().Data();
  texts_[QEL_HOST_APP_SUBFOLDER] = "/tonmesh";
  numbers_[QEL_HOST_ONE] = 1;
}

void QelAppLibHostinfo::SetText(int32_t key, const std::string& value) { texts_[key] = value; }

// The text is bounded by length. Null or empty text ends with the defaults; other text counts as
// applied even when it has no hostinfo or media element.
void QelAppLibHostinfo::ApplyText(const char* text, size_t length) {
  SetDefaults();
  if (!text || length == 0) return;
  const char* end = text + length;
  int32_t debug = 0;
  if (const char* h = TonmeshXml_FindElement(text, end, "hostinfo")) {
    std::string_view v;
    if (TonmeshXml_FindAttribute(TonmeshXml_TagAt(h, end), "debug", &v) && !v.empty())
      debug = ZvParseInt(std::string(v.substr(0, 32)).c_str());
  }
  // An applied text drops the default subfolder, so the folder ZipMount joins is then the
  // documents folder alone. The documents default itself stays until a documents attribute
  // replaces it.
  texts_[QEL_HOST_APP_SUBFOLDER].clear();
  numbers_[QEL_HOST_FILE_APPLIED] = 1;
  numbers_[QEL_HOST_KIND] = debug;

  const char* m = TonmeshXml_FindElement(text, end, "media");
  if (!m) return;
  const TonmeshXmlTag media = TonmeshXml_TagAt(m, end);
  // A value is taken only whole: one that does not fit its field is left
  // out rather than cut into another folder's name.
  auto value = [&media](const char* name, std::string* out) {
    std::string_view v;
    if (!TonmeshXml_FindAttribute(media, name, &v)) return false;
    std::string s = TonmeshMix_UnescapeText(v.data(), v.size());
    // The length is measured after unescaping, because that is the form GetValue copies out. An
    // embedded zero would end the text early for readers of a C string. On either refusal *out is
    // left as it was.
    if (s.size() > kValueMax || s.find('\0') != std::string::npos) return false;
    *out = std::move(s);
    return true;
  };
  std::string documents;
  if (value("documents", &documents)) {
    SetText(QEL_HOST_DOCUMENTS, documents);
    SetText(QEL_HOST_DOCUMENTS_RELATIVE, documents);
  }
  // Empty when no documents attribute was taken; the relative entries below then hold the full
  // paths.
  const std::string& prefix = texts_[QEL_HOST_DOCUMENTS_RELATIVE];
  static const struct {
    const char* name;
    int32_t absolute;
    int32_t relative;
  } kKinds[] = {{"videos", QEL_HOST_VIDEOS, QEL_HOST_VIDEOS_RELATIVE},
                {"photos", QEL_HOST_PHOTOS, QEL_HOST_PHOTOS_RELATIVE},
                {"music", QEL_HOST_MUSIC, QEL_HOST_MUSIC_RELATIVE}};
  for (const auto& k : kKinds) {
    std::string v;
    if (!value(k.name, &v)) continue;
    SetText(k.absolute, v);
    // Relative to the documents folder only when the folder lies inside it.
    const bool inside =
        !prefix.empty() && v.compare(0, prefix.size(), prefix) == 0 &&
        (v.size() == prefix.size() || v[prefix.size()] == '/' || prefix.back() == '/');
    // With documents "/home/docs", "/home/docs/music" becomes "/music". "/home/docs2/music" also
    // begins with the prefix, but the next character is '2' and not '/', so it is kept whole.
    SetText(k.relative, inside ? v.substr(prefix.size()) : v);
  }
  static const struct {
    const char* name;
    int32_t key;
  } kPlain[] = {{"sounds", QEL_HOST_SOUNDS},
                {"ringtones", QEL_HOST_RINGTONES},
                {"recordings", QEL_HOST_RECORDINGS}};
  for (const auto& k : kPlain) {
    std::string v;
    if (value(k.name, &v)) SetText(k.key, v);
  }
}

// A number is the return value and leaves the buffer untouched; a text goes into the buffer and
// the return value is 0. The buffer must have room for kValueMax characters and the closing zero.
// A key out of range gives 0 and writes nothing.
int32_t QelAppLibHostinfo::GetValue(int32_t key, char* buffer) {
  if (key < 0 || key > QEL_HOST_LAST_KEY) return 0;
  switch (key) {
    case 5:
    case 9:
    case 10:
    case 13:
    case 14:
    case 18:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
      return numbers_[key];
    default:
      break;
  }
  if (buffer) {
    const std::string& t = texts_[key];
    // The cut still matters although ApplyText limits its values: the default documents folder is
    // stored without a length check.
    const size_t n = t.size() < kValueMax ? t.size() : kValueMax;
    std::memcpy(buffer, t.data(), n);
    buffer[n] = '\0';
  }
  return 0;
}

// Lists nothing: the callback is not called.
int32_t QelAppLibHostinfo::EnumerateMedia(uint32_t, void (*)(void*, const char*), void*) {
  return 0;
}

int32_t QelAppLibHostinfo::PathsEqual(const char* a, const char* b) {
  // A null path equals nothing, not even another null. Otherwise case and prefix are ignored, so
  // "/device/volume/Music/a" equals "music/A".
  if (!a || !b) return 0;
  return EqualsNoCase(DropVolumePrefix(DropOneSlash(a)), DropVolumePrefix(DropOneSlash(b))) ? 1 : 0;
}

// Turns a device path into a host path: "/device/hostfs/music/a" becomes "/music/a", and
// "device/volume/C:/x" becomes "C:/x". A null or empty path gives "/".
int32_t QelAppLibHostinfo::MapPath(const char* path, std::string* out) {
  if (!out) return ZV_ERR_ARG;
  std::string_view s = path ? path : "";
  if (s.size() > 1 && s[0] == '/') s.remove_prefix(1);
  if (StartsNoCase(s, "device/volume/") || StartsNoCase(s, "device/hostfs/") ||
      StartsNoCase(s, "device/platfs/")) {
    s.remove_prefix(14);
  } else if (StartsNoCase(s, "device/hostfsroot/")) {
    s.remove_prefix(18);
  } else if (StartsNoCase(s, "device/")) {
    // The bare "device/" is tried last because it also begins the longer prefixes, which would
    // otherwise lose only their first part.
    s.remove_prefix(7);
  }
  // A drive letter with its colon already makes the path absolute, so no leading slash is added.
  const bool drive = s.size() >= 2 && s[1] == ':' &&
                     ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
  if (drive) {
    out->assign(s);
  } else {
    out->assign("/");
    // One '/' stays a single separator: "/" alone maps to itself.
    if (!(s.size() == 1 && s[0] == '/')) out->append(s);
  }
  return 0;
}

int32_t QelAppLibHostinfo::FindMailHandlers(const char*, const char*, const char*,
                                            std::vector<std::string>* handlers) {
  if (!handlers) return 0;
  handlers->clear();
  std::vector<QelMailProgram> programs = QelHost_MailPrograms();
  {
    std::lock_guard<std::mutex> g(mailLock_);
    // The lock covers only this copy, not the search for programs above. The whole list is
    // replaced, so names from an earlier listing may no longer be found.
    mailPrograms_ = programs;
  }
  for (const QelMailProgram& p : programs) handlers->push_back(p.name);
  // Without a declared mail program the desktop's hand-over still finds one.
  if (handlers->empty() && QelHost_CanMail()) handlers->push_back(kMailHandler);
  return static_cast<int32_t>(handlers->size());
}

int32_t QelAppLibHostinfo::SendMail(const char* subject, const char* body, const char* handler,
                                    const char*, const char* attachmentPath, const uint8_t*,
                                    size_t) {
  // The unnamed parameters are ignored; an attachment travels by its path alone.
  const std::string name = handler ? handler : "";
  QelMailProgram chosen;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(mailLock_);
    for (const QelMailProgram& p : mailPrograms_) {
      if (p.name == name) {
        // Copied out so that the lock is free before sending, which can wait seconds for the
        // program's answer.
        chosen = p;
        found = true;
        break;
      }
    }
  }
  if (found) return QelHost_SendMailWith(chosen, subject, body, attachmentPath);
  // Reached for a name that is not in the remembered list, which includes the general mail handler
  // offered when no program was declared.
  if (!QelHost_CanMail()) return ZV_ERR_UNKNOWN;
  return QelHost_SendMail(subject, body, attachmentPath);
}

int32_t QelAppLibHostinfo::OpenFile(const char* path) {
  if (!path || !*path) return ZV_ERR_ARG;
  if (!QelHost_CanOpenFiles()) return ZV_ERR_UNKNOWN;
  // The callback holds its own reference to the counter, so a program that ends after this object
  // is gone still has a valid place to count. A return of 0 means only that the program started; a
  // later failure shows up in TakeOpenFailures.
  std::shared_ptr<std::atomic<int32_t>> failures = openFailures_;
  const bool started = PfShell_Start({"xdg-open", path}, [failures](int code) {
    if (code != 0) failures->fetch_add(1);
  });
  return started ? 0 : ZV_ERR_ARG;
}

// Reading and zeroing are one atomic step, so a failure counted at the same moment is not lost and
// each is reported once.
int32_t QelAppLibHostinfo::TakeOpenFailures() { return openFailures_->exchange(0); }

// ---------------------------------------------------------------------------

bool QelHost_CanMail() { return PfShell_HasProgram("xdg-email"); }

bool QelHost_CanOpenFiles() { return PfShell_HasProgram("xdg-open"); }

namespace {

// Runs argv and waits up to waitMs for its answer: 0 when it ended well or
// is still busy (a mail program keeps running while its window is open),
// ZV_ERR_ARG when it failed or could not start.
int32_t RunMailProgram(const std::vector<std::string>& argv, int waitMs) {
  struct Answer {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    int code = 0;
  };
  // Shared with the callback, because after a timeout this function returns while the program runs
  // on, and its end is still written here later.
  auto answer = std::make_shared<Answer>();
  const bool started = PfShell_Start(argv, [answer](int code) {
    std::lock_guard<std::mutex> g(answer->lock);
    answer->done = true;
    answer->code = code;
    answer->ended.notify_all();
  });
  if (!started) return ZV_ERR_ARG;
  std::unique_lock<std::mutex> g(answer->lock);
  // The condition is checked before waiting, so a program that ended already is noticed at once,
  // and a spurious wake-up does not end the wait.
  if (!answer->ended.wait_for(g, std::chrono::milliseconds(waitMs),
                              [&answer] { return answer->done; }))
    return 0;
  return answer->code == 0 ? 0 : ZV_ERR_ARG;
}

// RFC 6068: everything but the unreserved characters is percent-encoded.
std::string MailtoEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that those from 128 up give a valid index into the digits: a
  // space becomes "%20", and a UTF-8 "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::vector<QelMailProgram> QelHost_MailPrograms() {
  std::vector<QelMailProgram> programs;
  for (const PfDesktopEntry& e : PfDesktop_HandlersOf("x-scheme-handler/mailto")) {
    QelMailProgram p;
    p.name = e.name;
    p.entry = e;
    programs.push_back(std::move(p));
  }
  // Two programs of one name are told apart by their entries.
  for (size_t i = 0; i < programs.size(); ++i) {
    // SendMail takes the first program whose name matches, so equal names would hide the later
    // ones. Of two called "Mail" with entries a and b, the first stays "Mail" and the second
    // becomes "Mail (b)".
    for (size_t j = i + 1; j < programs.size(); ++j) {
      if (programs[j].name == programs[i].name) {
        programs[j].name += " (" + programs[j].entry.id + ")";
      }
    }
  }
  return programs;
}

std::string QelHost_MailtoAddress(const char* subject, const char* body,
                                  const char* attachmentPath) {
  // The address names no recipient. Subject and body are present even when empty: "Hi you" without
  // a body gives "mailto:?subject=Hi%20you&body=".
  std::string url = "mailto:?subject=" + MailtoEncode(subject ? subject : "") +
                    "&body=" + MailtoEncode(body ? body : "");
  if (attachmentPath && *attachmentPath) url += "&attach=" + MailtoEncode(attachmentPath);
  return url;
}

int32_t QelHost_SendMailWith(const QelMailProgram& program, const char* subject, const char* body,
                             const char* attachmentPath) {
  std::vector<std::string> argv;
  // The whole mail is passed as one address argument; an entry whose command cannot be expanded
  // fails before anything is started.
  if (!PfDesktop_ExpandExec(program.entry, {QelHost_MailtoAddress(subject, body, attachmentPath)},
                            &argv))
    return ZV_ERR_ARG;
  return RunMailProgram(argv, kProgramAnswerMs);
}

int32_t QelHost_SendMail(const char* subject, const char* body, const char* attachmentPath) {
  // Here the texts go as separate arguments and are not percent-encoded, unlike in the mailto
  // address.
  std::vector<std::string> argv = {"xdg-email", "--subject", subject ? subject : "", "--body",
                                   body ? body : ""};
  if (attachmentPath && *attachmentPath) {
    argv.emplace_back("--attach");
    argv.emplace_back(attachmentPath);
  }
  return RunMailProgram(argv, kMailAnswerMs);
}

// ---------------------------------------------------------------------------

ZipMount::ZipMount(QelAppLibHostinfo* host, const char* folder)
    : hostinfo(ZvRef<QelAppLibHostinfo>::Share(host)), packFolder(folder ? folder : "") {
  // Without a host only the folder is set.
  if (!host) return;
  char buffer[QelAppLibHostinfo::kBufferSize];
  auto text = [&](int32_t key) {
    // Cleared before each query, since GetValue leaves the buffer alone for a number key and the
    // previous text would be returned again.
    buffer[0] = '\0';
    host->GetValue(key, buffer);
    return std::string(buffer);
  };
  // The order of the keys fixes the slots: slot 0 holds key 1 and slot 1 holds key 0. These six
  // fill slots 0 to 5, the joined folder takes 6, the next four keys 7 to 10, and slot 11 stays
  // empty.
  static const int32_t kTextKeys[] = {1, 0, 2, 3, 4, 11};
  size_t i = 0;
  for (int32_t key : kTextKeys) texts[i++] = text(key);
  texts[i++] = text(QEL_HOST_DOCUMENTS) + text(QEL_HOST_APP_SUBFOLDER);
  for (int32_t key : {6, 7, 8, 12}) texts[i++] = text(key);
  texts[i++].clear();
  static const int32_t kNumberKeys[] = {5, 10, 23, 24, 25};
  for (size_t n = 0; n < 5; ++n) numbers[n] = host->GetValue(kNumberKeys[n], nullptr);
  hostKind = host->GetValue(QEL_HOST_KIND, nullptr);
}

ZipMount::~ZipMount() = default;
