// tonmesh-text export micro|mail|forum|web|embed MIX.tonmesh
// tonmesh-text import FILE|-
//
// export opens the mix and prints the text the export hub would put on the
// clipboard: the micro-mix text, the mail or forum text, or the full web
// page (web) or fragment (embed) of the "Web: 480x536" choice.
//
// import puts the text of FILE (or of standard input) on an in-memory
// clipboard and imports it as the application does. It prints the full path
// of each file written (an imported mix is also saved in the mixes folder
// under its name, or beside a mix of that name as "NAME-2" and on, never
// over it), or, for a track text, the tune text it converts to.
//
// Packs are the folders below corvastrelle/tonmesh/paks of the storage root
// (TONMESH_STORAGE_ROOT) and of the program's content zip. Every message the
// application would show goes to standard error as "title: text".
// Exit status 0 when the text was made or the import handled, 1 otherwise,
// 2 for a wrong command line.

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_clipboard.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "mixer/export_hub.h"
#include "mixer/maker_packs.h"
#include "mixer/micro_mix.h"
#include "mixer/qel_context.h"
#include "mixer/text_import.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_core_glue.h"
#include "platform/pf_clipboard.h"
#include "platform/pf_file.h"
#include "tools/tool_command_line.h"

namespace {

const char* const kName = "tonmesh-text";

const char kUsage[] =
    "usage: tonmesh-text export micro|mail|forum|web|embed MIX.tonmesh\n"
    "       tonmesh-text import FILE|-\n"
    "  import never replaces a file: a mix or piece whose name is taken is kept under the first\n"
    "  free name (NAME-2 ...) and a line says so.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

class ToolScreen : public TonmeshCoreScreen {
 public:
  int32_t MessageBox(const char* title, const char* text, int32_t) override {
    std::fprintf(stderr, "%s: %s\n", title, text);
    return 1;
  }
  void Invalidate(int32_t) override {}
};

// The application's services without a window: the content zip mounted,
// the packs scanned.
struct Session {
  Session() {
    std::string zip = ZvFile_GetApplicationFolder().Data();
    zip += "/ui/tonmesh_content.zip";
    zv.fileSystem.MountZip(zip.c_str(), "", nullptr);
    ready = ctx.Init(&zv) && core.Init() && glue.Init();
    // Cells need not play here: audio stays undecoded.
    core.decodeAudio = 0;
    packs.Scan(&zv);
    glue.packs = &packs;
  }

  ZvContext zv;
  QelContext ctx;
  ToolScreen screen;
  QelAppTonmeshCore core{&ctx, &screen};
  QelAppTonmeshCoreGlue glue{&core};
  TonmeshPackFolders packs;
  bool ready = false;
};

int Export(const char* kind, const char* mix) {
  static const struct {
    const char* name;
    int32_t choice;
    int32_t fullPage;
  } kKinds[] = {{"micro", TONMESH_EXPORT_MICRO, 0},
                {"mail", TONMESH_EXPORT_MAIL, 0},
                {"forum", TONMESH_EXPORT_FORUM, 0},
                {"web", TONMESH_EXPORT_WEB_FIRST + 3, 1},  // "Web: 480x536"
                {"embed", TONMESH_EXPORT_WEB_FIRST + 3, 0}};
  const auto* k = std::begin(kKinds);
  while (k != std::end(kKinds) && std::strcmp(k->name, kind) != 0) ++k;
  if (k == std::end(kKinds)) return Usage();
  char full[PATH_MAX];
  if (!realpath(mix, full)) {
    std::fprintf(stderr, "%s: %s cannot be opened\n", kName, mix);
    return 1;
  }
  Session s;
  if (!s.ready) {
    std::fprintf(stderr, "%s: cannot set up the mixer\n", kName);
    return 1;
  }
  if (s.glue.OpenMix(full, 0, nullptr, 0, 0) != ZV_OK) {
    std::fprintf(stderr, "%s: %s is not a readable mix\n", kName, mix);
    return 1;
  }
  std::string text;
  if (!s.glue.ExportText(k->choice, k->fullPage, &text)) {
    std::fprintf(stderr, "%s: %s cannot be exported as %s\n", kName, mix, kind);
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  return 0;
}

int TooLarge(const char* file) {
  std::fprintf(stderr, "%s: %s holds more than the %zu bytes an import takes; nothing is imported\n",
               kName, std::strcmp(file, "-") == 0 ? "the standard input" : file,
               TONMESH_IMPORT_MAX_BYTES);
  return 1;
}

// The text of FILE or of the standard input ("-"), bounded as the clipboard
// import is: at most the limit is held, and one byte more refuses it, so an
// endless input ends too. 0, or the exit status after one line.
int ReadText(const char* file, std::string* text) {
  const size_t limit = TONMESH_IMPORT_MAX_BYTES;
  if (std::strcmp(file, "-") != 0) {
    if (const char* what = PfFile_NotAFile(file)) {
      std::fprintf(stderr, "%s: %s is %s, not a regular file\n", kName, file, what);
      return 1;
    }
    const int64_t size = PfFile_RegularSize(file);
    if (size > static_cast<int64_t>(limit)) return TooLarge(file);
    uint8_t* data = nullptr;
    uint64_t got = 0;
    if (size < 0 || !PfFile_ReadWhole(file, limit, &data, &got)) {
      std::fprintf(stderr, "%s: %s cannot be read\n", kName, file);
      return 1;
    }
    text->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(got));
    delete[] data;
    return 0;
  }
  text->resize(limit + 1);
  size_t got = 0;
  while (got <= limit) {
    const ssize_t n = ::read(STDIN_FILENO, &(*text)[got], limit + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "%s: the standard input cannot be read (%s)\n", kName,
                   std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return TooLarge(file);
  text->resize(got);
  return 0;
}

// Saves the imported mix in the mixes folder under its name or, when a mix
// of that name is there, under the name the program gives a second mix of
// one name ("NAME-2" and on): a mix already saved is never replaced, not
// even one that came while this one was written (the finished file is moved
// only where nothing is). 0 and the path below the data folder in *saved,
// or the exit status after one line.
int SaveImportedMix(QelAppTonmeshCoreGlue* glue, std::string* saved) {
  glue->renameFile = PfFile_RenameNoReplace;
  std::string path;
  const QelAppTonmeshCoreGlue::FreeNameWrite written = glue->WriteUnderFreeName(
      glue->mixName, [glue](const std::string& at) { return glue->WriteMixFile(at); }, &path);
  const std::string target = glue->MakeDataPath(path);
  switch (written) {
    case QelAppTonmeshCoreGlue::kFreeNameWritten:
      if (path != glue->DefaultMixPath())
        std::fprintf(stderr,
                     "%s: a mix named %s is saved there already; the import is kept beside it\n",
                     kName, ZvUtf8_ShowBytes(glue->mixName).c_str());
      *saved = path;
      return 0;
    case QelAppTonmeshCoreGlue::kFreeNameAllTaken:
      std::fprintf(stderr, "%s: %s holds mixes named %s up to %s-99; nothing is written\n", kName,
                   ZvUtf8_ShowBytes(glue->MakeDataPath(glue->mixesFolder)).c_str(),
                   ZvUtf8_ShowBytes(glue->mixName).c_str(),
                   ZvUtf8_ShowBytes(glue->mixName).c_str());
      return 1;
    case QelAppTonmeshCoreGlue::kFreeNameLeadsOut:
      std::fprintf(stderr, "%s: %s leads out of the storage folder; nothing is written\n", kName,
                   ZvUtf8_ShowBytes(target).c_str());
      return 1;
    case QelAppTonmeshCoreGlue::kFreeNameFailed:
      break;
  }
  std::fprintf(stderr, "%s: %s cannot be written (%s); nothing is written\n", kName,
               ZvUtf8_ShowBytes(target).c_str(), std::strerror(errno ? errno : EIO));
  return 1;
}

int Import(const char* file) {
  std::string text;
  if (int status = ReadText(file, &text)) return status;
  PfClipboard_SetBackend(&kPfClipboardMemory);
  PfClipboardMemory_Clear();
  if (!text.empty()) ZvClipboard_SetText(text.c_str());
  Session s;
  if (!s.ready) {
    std::fprintf(stderr, "%s: cannot set up the mixer\n", kName);
    return 1;
  }
  if (s.glue.ImportFromClipboard() != 2) return 1;
  std::vector<std::string> written = s.glue.importedFiles;
  if (!s.glue.importedMix.empty()) {
    // A micro mix is already in the mixes folder under its name (the
    // first free one): once is enough.
    const std::string own = s.glue.DefaultMixPath();
    if (std::find(written.begin(), written.end(), own) == written.end()) {
      std::string saved;
      if (int status = SaveImportedMix(&s.glue, &saved)) return status;
      written.push_back(saved);
    } else if (own != s.glue.mixesFolder + "/" + TONMESH_MICROMIX_NAME) {
      std::string title = TONMESH_MICROMIX_NAME;
      title.resize(title.size() - std::strlen(".tonmesh"));
      std::fprintf(stderr,
                   "%s: a mix named %s is saved there already; the import is kept beside it\n",
                   kName, title.c_str());
    }
  }
  if (written.empty()) {
    // A track text: its tune went to the clipboard.
    int32_t length = 0;
    std::unique_ptr<char[]> tune(ZvClipboard_GetText(&length));
    if (tune) std::printf("%s\n", tune.get());
    return 0;
  }
  std::vector<std::string> printed;
  for (const std::string& w : written) {
    const std::string path = s.glue.MakeDataPath(w);
    bool seen = false;
    for (const std::string& p : printed) seen = seen || p == path;
    if (!seen) std::printf("%s\n", path.c_str());
    printed.push_back(path);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, kUsage);
  if (checked >= 0) return checked;
  if (argc == 4 && std::strcmp(argv[1], "export") == 0) return Export(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "import") == 0) return Import(argv[2]);
  return Usage();
}
