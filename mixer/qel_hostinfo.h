#pragma once
// QelAppLibHostinfo: where the host keeps documents, photos, videos, music,
// sounds, ringtones and recordings, and how the "device/" paths of documents
// and dialogs map onto real paths. The defaults come from the storage root;
// an optional "corvastrelle/tonmesh/hostinfo.xml" overrides them:
//
//   <hostinfo debug="0">
//     <media documents="/home/me/Documents" music="/home/me/Documents/Music">
//     </media>
//   </hostinfo>
//
// The host also answers what the recording and content services ask of it,
// through the desktop: a mail goes to one of the mail programs the desktop
// entries declare for "mailto:" addresses (the user's default first), started
// directly on a mailto address, or through xdg-email when none is declared;
// a file the program does not play opens in the desktop's program for it
// through xdg-open. Without them the answers are "none".
//
// ZipMount is a snapshot of the host's values for the content-pack code.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "platform/pf_desktop_entry.h"

class QelContext;

// Keys of GetValue.
enum QelHostinfoKey : int32_t {
  QEL_HOST_DOCUMENTS_RELATIVE = 1,
  QEL_HOST_PHOTOS_RELATIVE = 3,
  QEL_HOST_VIDEOS_RELATIVE = 4,
  QEL_HOST_DOCUMENTS = 6,
  QEL_HOST_PHOTOS = 7,
  QEL_HOST_VIDEOS = 8,
  QEL_HOST_KIND = 9,
  QEL_HOST_MUSIC_RELATIVE = 11,
  QEL_HOST_MUSIC = 12,
  QEL_HOST_ONE = 14,
  QEL_HOST_SOUNDS = 15,
  QEL_HOST_RINGTONES = 16,
  QEL_HOST_RECORDINGS = 17,
  QEL_HOST_APP_SUBFOLDER = 19,
  QEL_HOST_FILE_APPLIED = 20,
  QEL_HOST_LAST_KEY = 25,
};

// A mail program of the desktop: the name shown, and its desktop entry.
struct QelMailProgram {
  std::string name;
  PfDesktopEntry entry;
};

// The creation parameters: the owner through which files are loaded.
struct QelAppLibHostinfoParams {
  int32_t size = sizeof(QelAppLibHostinfoParams);
  QelContext* owner = nullptr;
};

class QelAppLibHostinfo : public ZvBase {
 public:
  static constexpr const char* kFile = "corvastrelle/tonmesh/hostinfo.xml";
  // A text value holds at most this many bytes; longer values in the file
  // are ignored.
  static constexpr size_t kValueMax = 254;
  // The capacity GetValue assumes for a text key's buffer (with its NUL).
  static constexpr size_t kBufferSize = kValueMax + 1;

  // Makes and initialises one (one reference); null when Init fails.
  static QelAppLibHostinfo* Create(const QelAppLibHostinfoParams* params);

  const char* GetClassName() const override { return "QelAppLibHostinfo"; }

  using ZvBase::Init;
  // Keeps the owner and reads the host information. 1, or 0 without
  // parameters.
  virtual int Init(const QelAppLibHostinfoParams* params);
  // Text keys copy their NUL-terminated text (at most kValueMax bytes) into
  // buffer, which holds kBufferSize bytes, and return 0; number keys return
  // their number and leave the buffer. Unknown keys: 0.
  virtual int32_t GetValue(int32_t key, char* buffer);
  // Enumerates the host's media: there is no media service here, so the
  // callback is never called; 0.
  virtual int32_t EnumerateMedia(uint32_t flags, void (*callback)(void* user, const char* path),
                                 void* user);
  virtual int32_t Reserved() { return 0; }
  // No host media service is available: ZV_ERR_UNKNOWN.
  virtual int32_t IsAvailable() { return ZV_ERR_UNKNOWN; }
  // 1 when the two paths name the same file: one leading '/' and then a
  // leading "device/volume/", "device/hostfs/" or "device/hostfsroot/" are
  // dropped from each and the rests compared ignoring ASCII case.
  virtual int32_t PathsEqual(const char* a, const char* b);
  // The real path of a virtual one: "device/hostfs/Music/a.mid" gives
  // "/Music/a.mid", "/device/platfs/C:/Data" gives "C:/Data", "songs/a.mid"
  // gives "/songs/a.mid". 0.
  virtual int32_t MapPath(const char* path, std::string* out);

  // --- What the recording and content services ask of the host ---------
  // The mail programs able to send the attachment with that subject and
  // body, in handlers; their count: the desktop's mail programs by name
  // (QelHost_MailPrograms), or "E-mail" (xdg-email's choice) when none is
  // declared and xdg-email is on the PATH, else none.
  virtual int32_t FindMailHandlers(const char* attachmentName, const char* subject,
                                   const char* body, std::vector<std::string>* handlers);
  // Hands a mail to a handler named by the last FindMailHandlers: 0 when the
  // mail program took it. The desktop attaches a file, so attachmentPath
  // (the file that holds data; null or empty for a mail without attachment)
  // is what goes with the mail. Any other name goes to xdg-email:
  // ZV_ERR_UNKNOWN without it, ZV_ERR_ARG when it failed.
  virtual int32_t SendMail(const char* subject, const char* body, const char* handler,
                           const char* attachmentName, const char* attachmentPath,
                           const uint8_t* data, size_t size);
  // Opens a file of the disk with the desktop's program for its kind: 0 once
  // the opener has started; ZV_ERR_UNKNOWN without xdg-open, ZV_ERR_ARG for
  // no path or when it could not start. The opener's own failure comes later
  // and is counted (TakeOpenFailures).
  virtual int32_t OpenFile(const char* path);
  // How many openings failed since the last call (any thread).
  int32_t TakeOpenFailures();

  // The defaults, then a hostinfo.xml text over them (no byte at or past
  // text + length is read; null for none).
  void ApplyText(const char* text, size_t length);

  QelContext* Owner() const { return owner_; }

 private:
  void SetDefaults();
  void SetText(int32_t key, const std::string& value);

  QelContext* owner_ = nullptr;
  // The mail programs the last FindMailHandlers listed.
  std::mutex mailLock_;
  std::vector<QelMailProgram> mailPrograms_;
  // Shared with the openers' exit watchers, which may outlive this object.
  std::shared_ptr<std::atomic<int32_t>> openFailures_ =
      std::make_shared<std::atomic<int32_t>>(0);
  std::string texts_[QEL_HOST_LAST_KEY + 1];
  int32_t numbers_[QEL_HOST_LAST_KEY + 1] = {};
};

// The desktop's mail programs for "mailto:" addresses, the user's default
// first; names made unique.
std::vector<QelMailProgram> QelHost_MailPrograms();
// "mailto:?subject=S&body=B[&attach=FILE]", each value percent-encoded.
std::string QelHost_MailtoAddress(const char* subject, const char* body,
                                  const char* attachmentPath);
// Starts the program on that address (its Exec line as an argument vector)
// and waits a moment for a refusal: 0 when it took the mail, ZV_ERR_ARG
// when it could not start or failed at once.
int32_t QelHost_SendMailWith(const QelMailProgram& program, const char* subject, const char* body,
                             const char* attachmentPath);

// The desktop's mail hand-over and opener are there (xdg-email, xdg-open on
// the PATH).
bool QelHost_CanMail();
bool QelHost_CanOpenFiles();
// Runs "xdg-email --subject S --body B [--attach FILE]" and waits for its
// answer: 0 when it took the mail (also when it is still busy after a while:
// some mail programs keep it until their window closes), ZV_ERR_ARG when it
// failed or could not start.
int32_t QelHost_SendMail(const char* subject, const char* body, const char* attachmentPath);

// A snapshot of the host values for the content-pack code.
class ZipMount {
 public:
  // Keeps both and copies the values (the application passes
  // "corvastrelle/tonmesh/paks/zips" as the pack folder).
  ZipMount(QelAppLibHostinfo* hostinfo, const char* packFolder);
  virtual ~ZipMount();
  ZipMount(const ZipMount&) = delete;
  ZipMount& operator=(const ZipMount&) = delete;

  ZvRef<QelAppLibHostinfo> hostinfo;
  int32_t word = 0;
  // Text keys 1, 0, 2, 3, 4, 11, then key 6 with key 19 appended, then keys
  // 6, 7, 8, 12, then one empty field.
  std::string texts[12];
  // Number keys 5, 10, 23, 24, 25.
  int32_t numbers[5] = {};
  std::string packFolder;
  int32_t hostKind = 0;  // key 9
};
