// tonmesh-transcode [--ima] IN OUT
//
// Decodes IN (AU, WAV or Ogg Vorbis, recognised by its first bytes) and
// writes OUT with the encoder its extension names, keeping the rate and the
// channels: ".wav" 16-bit PCM (IMA ADPCM with --ima), ".au" 16-bit linear,
// ".raw" headerless 16-bit little-endian. OUT is written whole or not at
// all (a failed run leaves no half file); a device or pipe is written into,
// never replaced. SIGTERM, SIGHUP or SIGINT ends it at the next block: its
// temporary file goes, what stood at OUT stays, one line says nothing was
// written, and the tool ends by that signal.
//
// Exit status 0; 1 when a file cannot be read or written (one line naming
// the file and the reason); 2 for a wrong command line.

#include <signal.h>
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
#include "platform/pf_signals.h"
#include "tools/tool_command_line.h"

namespace {

const char* const kName = "tonmesh-transcode";

const char kUsage[] =
    "usage: tonmesh-transcode [--ima] IN OUT  (OUT ending in .wav, .au or .raw; it is replaced "
    "when it is there)\n";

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

// The input as the decoder reads it, until a stop signal came: from then on
// every read fails, so the transcode ends at its next block however long
// the input is.
class StoppableInput : public ZvStream {
 public:
  explicit StoppableInput(ZvStream* below) : below_(below) { Init(); }
  const char* GetClassName() const override { return "StoppableInput"; }
  int64_t Read(void* buffer, size_t n) override {
    return PfSignals_StopSignal() != 0 ? -1 : below_->Read(buffer, n);
  }
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Tell() override { return below_->Tell(); }
  int Seek(int64_t offset, int whence) override { return below_->Seek(offset, whence); }
  int GetError() override { return PfSignals_StopSignal() != 0 ? -1 : below_->GetError(); }
  int64_t GetLength() override { return below_->GetLength(); }

 private:
  ZvStream* below_;
};

// The one line of a run a signal ended before OUT was written.
void SayStopped(int sig, const char* out) {
  std::fprintf(stderr, "%s: %s: %s: nothing was written\n", kName,
               sig == SIGINT ? "interrupted" : "terminated", ZvUtf8_ShowBytes(out).c_str());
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
  PfSignals_InstallStop();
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
  // A second signal, should the first not end the run soon, removes the
  // temporary file on its way out.
  PfSignals_SetUnfinished(0, output->TempPath().c_str());
  StoppableInput stoppable(input.get());

  QelTranscodeJob job;
  job.input = &stoppable;
  job.clampChannels = 1;  // stereo at most, and never more than the input
  job.settings.size = sizeof(QelEncodeSettings);
  job.settings.type = type;
  job.settings.output = QelEncodeFormat{16, 0, 2, 0};
  job.settings.encoding = ima ? "ima_adpcm" : nullptr;
  ZvResult r = QelAudio_Transcode(&job, output.get());
  if (const int sig = PfSignals_StopSignal()) {
    // Released without a Close: the temporary file goes, OUT stays as it was.
    output.reset();
    PfSignals_SetUnfinished(0, nullptr);
    SayStopped(sig, out);
    PfSignals_EndBy(sig);
  }
  // A write that failed is the output's fault whichever step met it (the
  // encoder writes its header as it is made): its own reason is told.
  if (r != ZV_OK && output->GetError() != 0)
    return Fail(out, std::strerror(output->WriteErrno() ? output->WriteErrno() : EIO));
  if (r != ZV_OK)
    return Fail(job.outputFailed ? out : in, job.reason ? job.reason : "cannot transcode");
  errno = 0;
  const int closed = output->Close();
  PfSignals_SetUnfinished(0, nullptr);
  if (closed != 0) return Fail(out, std::strerror(errno ? errno : EIO));
  std::printf("%s: %lld frames\n", out, static_cast<long long>(job.framesWritten));
  // A signal that came while OUT was put in place: it is whole, and the
  // caller still learns what ended the run.
  if (const int sig = PfSignals_StopSignal()) PfSignals_EndBy(sig);
  return 0;
}
