// tonmesh-transcode [--ima] IN OUT
//
// Decodes IN (AU, WAV or Ogg Vorbis, recognised by its first bytes) and
// writes OUT with the encoder its extension names, keeping the rate and the
// channels: ".wav" 16-bit PCM (IMA ADPCM with --ima), ".au" 16-bit linear,
// ".raw" headerless 16-bit little-endian. OUT is written whole or not at
// all (a failed run leaves no half file); a device or pipe is written into,
// never replaced.
//
// Exit status 0; 1 when a file cannot be read or written (one line naming
// the file and the reason); 2 for a wrong command line.

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/qel_decode.h"
#include "audio/qel_encode.h"
#include "foundation/zv_file.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "platform/pf_file.h"
#include "tools/tool_command_line.h"

namespace {

const char* const kName = "tonmesh-transcode";

const char kUsage[] =
    "usage: tonmesh-transcode [--ima] IN OUT  (OUT ending in .wav, .au or .raw)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const char* file, const char* reason) {
  // A path's bytes that are not UTF-8 are shown as replacement characters.
  std::fprintf(stderr, "%s: %s: %s\n", kName, ZvUtf8_ShowBytes(file ? file : "").c_str(), reason);
  return 1;
}

// The encoder type for OUT's extension, or null.
const char* TypeFor(const char* path) {
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  if (!dot || (slash && dot < slash)) return nullptr;
  static const char* const kTypes[] = {"wav", "au", "raw"};
  for (const char* t : kTypes) {
    if (strcasecmp(dot + 1, t) == 0) return t;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, kUsage, {{"--ima", false}});
  if (checked >= 0) return checked;
  bool ima = false;
  const char* paths[2] = {nullptr, nullptr};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ima") == 0) {
      ima = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Usage();
    } else if (n < 2) {
      paths[n++] = argv[i];
    } else {
      return Usage();
    }
  }
  if (n != 2) return Usage();
  const char* in = paths[0];
  const char* out = paths[1];
  const char* type = TypeFor(out);
  if (!type) return Fail(out, "unknown output type (use .wav, .au or .raw)");
  if (ima && std::strcmp(type, "wav") != 0) return Fail(out, "--ima needs a .wav output");

  // Read only as a regular file: anything else is named for what it is.
  if (const char* what = PfFile_NotAFile(in))
    return Fail(in, (std::string("is ") + what + ", not a regular file").c_str());
  ZvRef<ZvStream> input = ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_File::Create(in));
  if (!input) return Fail(in, std::strerror(errno ? errno : ENOENT));

  errno = 0;
  ZvRef<TonmeshAtomicStream> output =
      ZvRef<TonmeshAtomicStream>::Adopt(TonmeshAtomicStream::Create(out));
  if (!output) return Fail(out, std::strerror(errno ? errno : EACCES));

  QelTranscodeJob job;
  job.input = input.get();
  job.clampChannels = 1;  // stereo at most, and never more than the input
  job.settings.size = sizeof(QelEncodeSettings);
  job.settings.type = type;
  job.settings.output = QelEncodeFormat{16, 0, 2, 0};
  job.settings.encoding = ima ? "ima_adpcm" : nullptr;
  ZvResult r = QelAudio_Transcode(&job, output.get());
  // A write that failed is the output's fault whichever step met it (the
  // encoder writes its header as it is made): its own reason is told.
  if (r != ZV_OK && output->GetError() != 0)
    return Fail(out, std::strerror(output->WriteErrno() ? output->WriteErrno() : EIO));
  if (r != ZV_OK)
    return Fail(job.outputFailed ? out : in, job.reason ? job.reason : "cannot transcode");
  errno = 0;
  if (output->Close() != 0) return Fail(out, std::strerror(errno ? errno : EIO));
  std::printf("%s: %lld frames\n", out, static_cast<long long>(job.framesWritten));
  return 0;
}
