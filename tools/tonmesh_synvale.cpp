// tonmesh-synvale pack OUT.synvale DOC.xml [MEMBER...]
// tonmesh-synvale list IN.synvale
// tonmesh-synvale extract IN.synvale DIR
//
// pack writes a packed synth piece: DOC first, then every MEMBER, each under
// its file name (NAME=PATH stores PATH under NAME, DOC too). Members whose
// name lies below corvastrelle/tonmesh/paks/ of the storage root are stored
// by name only, as the synth editor saves them. With no MEMBER, DOC is a
// manifest: it and every file it names as file="NAME" (looked up below the
// storage root, then beside the manifest) are packed.
// list prints one line per member: its name, a tab, its kind as the reader
// gives it (0 other, 1 document, 2 MIDI or generative piece, 3 DLS bank), a
// tab and its stored data length (0: stored by name).
// extract writes every member into DIR under the part of its name after the
// last '/'; absolute names, file names that cannot name a file (empty, dots
// alone, a leading dot) and two members of one file name are refused before
// anything is written. A file already in DIR is never replaced: it is kept
// as it was and named in one line, the other members are still extracted,
// and the status is 1.
//
// pack replaces OUT.synvale when it is there (it is the file named to be
// written); extract never replaces anything. Files are written beside
// themselves and moved into place, so a failure leaves what was there. Exit
// status 0; 1 for input that cannot be read, output that cannot be written
// or a file kept (one line naming the reason for each); 2 for a wrong
// command line.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "sound/dls_custom.h"
#include "sound/synvale_container.h"
#include "synth_editor/synvale_document.h"
#include "tools/tool_command_line.h"

namespace {

const char* const kName = "tonmesh-synvale";

const char kUsage[] =
    "usage: tonmesh-synvale pack OUT.synvale DOC.xml [NAME=]MEMBER... | tonmesh-synvale pack "
    "OUT.synvale MANIFEST.xml | tonmesh-synvale list IN.synvale | tonmesh-synvale extract "
    "IN.synvale DIR (pack replaces OUT.synvale when it is there; extract never replaces a file "
    "in DIR: it keeps it, names it and ends with status 1)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// One line, whatever line breaks the reason holds.
// Why a file read whole failed: one larger than any synth piece or member
// is refused before it is read.
std::string CannotBeRead() {
  return errno == EFBIG ? "cannot be read (file too large)" : "cannot be read";
}

int Fail(const std::string& what, const std::string& why) {
  std::string line = what.empty() ? why : what + ": " + why;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s: %s\n", kName, line.c_str());
  return 1;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// The line of an output that could not be written: the system's reason when
// a write failed (a full disk), not the step that met it.
int WriteFailed(const std::string& out, const TonmeshAtomicStream* s) {
  const int error = s->WriteErrno();
  return Fail(out, std::string("cannot be written") +
                       (error ? std::string(" (") + std::strerror(error) + ")" : ""));
}

struct Loaded {
  std::string name;
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
};

int Pack(int argc, char** argv) {
  const std::string out = argv[2];
  SynvaleVrq writer;
  ZvString error;
  if (argc == 4) {
    TonmeshAtomicStream* s = TonmeshAtomicStream::Create(out.c_str(), 1);
    if (!s) return Fail(out, "cannot be written");
    ZvContext context;
    writer.context = &context;
    const int32_t r = writer.BuildFromManifest(Absolute(argv[3]).c_str(), &error, nullptr, 0, s);
    const int closed = r == 0 ? s->Close() : -1;
    const int status = r != 0 && s->GetError() != 0 ? WriteFailed(out, s)
                       : r != 0                     ? Fail(argv[3], error.Data())
                       : closed != 0                ? WriteFailed(out, s)
                                                    : 0;
    s->Release();
    return status;
  }
  std::vector<Loaded> members;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    Loaded m;
    const size_t eq = arg.find('=');
    std::string path = arg;
    if (eq != std::string::npos && eq > 0) {
      m.name = arg.substr(0, eq);
      path = arg.substr(eq + 1);
    } else {
      m.name = FileName(arg);
    }
    m.data.reset(ZvFile_ReadAll(path.c_str(), &m.size));
    if (!m.data) return Fail(path, CannotBeRead());
    if (m.size == 0) return Fail(path, "is empty");
    members.push_back(std::move(m));
  }
  std::vector<SynvaleVrqFile> files;
  for (const Loaded& m : members) {
    SynvaleVrqFile f;
    f.name = m.name.c_str();
    f.data = m.data.get();
    f.length = m.size;
    files.push_back(f);
  }
  TonmeshAtomicStream* s = TonmeshAtomicStream::Create(out.c_str(), 1);
  if (!s) return Fail(out, "cannot be written");
  const ZvResult r = writer.WriteFiles(s, files, &error);
  const int closed = r == ZV_OK ? s->Close() : -1;
  const int status = r != ZV_OK && s->GetError() == 0 ? Fail(out, error.Data())
                     : r != ZV_OK || closed != 0      ? WriteFailed(out, s)
                                                      : 0;
  s->Release();
  return status;
}

// Reads a container; members stored by name come from below the storage
// root.
struct Opened {
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
  ZvContext context;
  std::unique_ptr<QelMomDlsCustomSampleFile> file;
};

int Open(const char* path, Opened* o) {
  o->data.reset(ZvFile_ReadAll(path, &o->size));
  if (!o->data) return Fail(path, CannotBeRead());
  o->file.reset(new QelMomDlsCustomSampleFile(&o->context));
  ZvString message;
  if (o->file->ParseContainer(o->data.get(), o->size, 0, &message) != ZV_OK)
    return Fail(path, message.IsEmpty() ? "not a packed synth piece" : message.Data());
  return 0;
}

int List(const char* path) {
  Opened o;
  if (int r = Open(path, &o)) return r;
  const uint8_t* begin = o.data.get();
  for (const auto& node : o.file->nodes) {
    // Embedded members point into the container; the others were found by name.
    const uint8_t* p = node->GetData();
    const bool embedded = p && p >= begin && p < begin + o.size;
    std::printf("%s\t%d\t%u\n", node->GetName(), node->params[QELMOM_PARAM_KIND],
                embedded ? node->GetSize() : 0u);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Extract(const char* path, const char* dir) {
  Opened o;
  if (int r = Open(path, &o)) return r;
  ZvString error;
  if (QelSynvale_ExportNames(*o.file, nullptr, &error) != ZV_OK) return Fail(path, error.Data());
  // The files in DIR are the user's: none is replaced.
  QelSynvaleExported done;
  QelSynvale_ExportAllFiles(*o.file, dir, {}, &done, &error);
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  base += "/";
  for (const std::string& name : done.kept)
    Fail(base + name, "a file is there already; it is kept as it was and that member is not "
                      "extracted");
  for (const auto& [name, why] : done.failed)
    Fail(base + name, std::string("cannot be written") +
                          (why ? std::string(" (") + std::strerror(why) + ")" : ""));
  return done.kept.empty() && done.failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, kUsage);
  if (checked >= 0) return checked;
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "pack" && argc >= 4) return Pack(argc, argv);
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "extract" && argc == 4) return Extract(argv[2], argv[3]);
  return Usage();
}
