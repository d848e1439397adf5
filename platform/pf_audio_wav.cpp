// The WAV backend (TONMESH_AUDIO=wav:FILE): paced like Null by the monotonic
// clock, and everything an output stream plays is appended to FILE, a 44,100
// Hz stereo 16-bit WAV file that is valid at every moment: its header is
// written first and its sizes are brought up to date after every period and
// when the stream closes. The first output stream of the process makes the
// file by the rules of every written file (a new file renamed over a regular
// one or none, so a link stays and nothing is truncated; a device or FIFO
// written as it stands, never waited on); later ones go on where the last
// one stopped, so one run of the program gives one file. A FIFO gets a
// header of unknown length and the sound as it comes. Output of another
// layout is converted (mono doubled, other rates taken nearest). Input
// streams capture silence.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/pf_audio.h"
#include "platform/pf_audio_paced.h"
#include "platform/pf_output.h"
#include "platform/pf_output_pipe.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kMaxData = 0xFFFFFFFFu - kHeaderBytes - 8;

struct WavFile {
  std::mutex lock;
  std::string path;
  int fd = -1;
  bool stream = false;   // a FIFO or the like: written straight through, no header updates
  uint32_t dataBytes = 0;
  int32_t openStreams = 0;
  int failedErrno = 0;  // the first write that failed after the file opened
  std::string why;      // why the file could not be opened, for the start's line
};

WavFile gWav;

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes at `at`, or for a stream where it stands. A stream that is full
// loses the piece; a reader gone away is no end of the process (SIGPIPE is
// held back meanwhile and taken).
bool WriteAll(int fd, const uint8_t* data, size_t bytes, off_t at) {
  if (gWav.stream) {
    PfOutputPipeGuard guard;
    bool ok = true;
    bool begun = false;
    while (bytes > 0) {
      const ssize_t n = write(fd, data, bytes);
      if (n < 0 && errno == EINTR) continue;
      // A piece begun is finished (a frame cut in two would shift every
      // later one), with a second for the reader to make room.
      struct pollfd room = {fd, POLLOUT, 0};
      if (n < 0 && errno == EAGAIN && begun && poll(&room, 1, 1000) > 0) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      begun = true;
      data += n;
      bytes -= static_cast<size_t>(n);
    }
    return ok;
  }
  while (bytes > 0) {
    const ssize_t n = pwrite(fd, data, bytes, at);
    if (n <= 0) return false;
    data += n;
    bytes -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

void MakeHeader(uint8_t* h, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, 2);
  Put32(h + 24, kRate);
  Put32(h + 28, kRate * 4);
  Put16(h + 32, 4);
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
}

// The caller holds gWav.lock. A stream's header went out first, once.
bool WriteHeader() {
  if (gWav.stream) return true;
  uint8_t h[kHeaderBytes];
  MakeHeader(h, gWav.dataBytes);
  return WriteAll(gWav.fd, h, sizeof h, 0);
}

// The caller holds gWav.lock. A write that failed is said when the file
// closes (the device thread that met it says nothing).
void NoteFailure() {
  if (gWav.failedErrno == 0) gWav.failedErrno = errno ? errno : EIO;
}

// errno in words for the line that the file cannot be written.
std::string Why(int error) {
  if (error == ENXIO) return "a FIFO that nobody reads";
  return std::strerror(error ? error : EIO);
}

void Forget() {
  if (gWav.fd >= 0) close(gWav.fd);
  gWav.fd = -1;
  gWav.stream = false;
  gWav.dataBytes = 0;
  gWav.failedErrno = 0;
}

bool OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> g(gWav.lock);
  if (gWav.fd >= 0 && (gWav.openStreams > 0 || gWav.path == path)) {
    ++gWav.openStreams;
    return true;
  }
  // Another file than the one this run wrote so far: that one is finished.
  Forget();
  uint8_t h[kHeaderBytes];
  MakeHeader(h, 0);
  PfOutputKind kind = PfOutputKind::kRefused;
  errno = 0;
  const int fd = PfOutput_OpenLive(path.c_str(), h, sizeof h, &kind);
  if (fd < 0) {
    gWav.why = Why(errno);
    return false;
  }
  gWav.fd = fd;
  gWav.path = path;
  gWav.openStreams = 1;
  // A device that seeks (/dev/null) takes the header like a file; a FIFO
  // gets one of unknown length, once.
  gWav.stream = kind == PfOutputKind::kInPlace && lseek(fd, 0, SEEK_SET) != 0;
  if (gWav.stream) {
    MakeHeader(h, kMaxData);
    errno = 0;
    if (!WriteAll(fd, h, sizeof h, 0)) {
      gWav.why = Why(errno);
      Forget();
      return false;
    }
  } else if (kind == PfOutputKind::kInPlace) {
    // A device that takes nothing (/dev/full) is no file to play into.
    errno = 0;
    if (!WriteHeader()) {
      gWav.why = Why(errno);
      Forget();
      return false;
    }
  }
  return true;
}

void CloseFile() {
  std::lock_guard<std::mutex> g(gWav.lock);
  if (gWav.fd < 0 || --gWav.openStreams > 0) return;
  errno = 0;
  if (!WriteHeader()) NoteFailure();
  fsync(gWav.fd);
  if (gWav.failedErrno != 0) {
    std::fprintf(stderr, "tonmesh: %s could not be written whole (%s); what played after that "
                 "is not in it\n", gWav.path.c_str(), Why(gWav.failedErrno).c_str());
    gWav.failedErrno = -1;  // said once
  }
  // A file stays open for the next stream of this run; a FIFO's reader is
  // told the end.
  if (gWav.stream) Forget();
}

void AppendFrames(const int16_t* stereo, uint32_t frames) {
  std::lock_guard<std::mutex> g(gWav.lock);
  if (gWav.fd < 0) return;
  uint32_t bytes = frames * 4;
  if (bytes > kMaxData - gWav.dataBytes) bytes = kMaxData - gWav.dataBytes;
  if (bytes == 0) return;
  errno = 0;
  if (!WriteAll(gWav.fd, reinterpret_cast<const uint8_t*>(stereo), bytes,
                static_cast<off_t>(kHeaderBytes) + gWav.dataBytes)) {
    // A FIFO loses what its reader has no room for, by design.
    if (!gWav.stream) NoteFailure();
    return;
  }
  gWav.dataBytes += bytes;
  if (!WriteHeader()) NoteFailure();
}

struct WavHidden {
  PfPacedDevice device;
  std::vector<int16_t> converted;  // a period as 44,100 Hz stereo
  double position = 0;             // the resampler's place in the input
  bool writes = false;
};

// A period of the stream's PCM as 44,100 Hz stereo, ready to append.
uint32_t Convert(PfAudioStream* stream, WavHidden* h, const uint8_t* pcm, uint32_t bytes) {
  const int32_t channels = stream->layout.channels;
  const int32_t rate = stream->layout.sampleRate;
  const auto* in = reinterpret_cast<const int16_t*>(pcm);
  const uint32_t inFrames = bytes / static_cast<uint32_t>(channels * 2);
  if (rate == kRate && channels == 2) {
    h->converted.assign(in, in + inFrames * 2);
    return inFrames;
  }
  const double step = static_cast<double>(rate) / kRate;
  h->converted.clear();
  while (h->position < inFrames) {
    const uint32_t i = static_cast<uint32_t>(h->position);
    const int16_t l = in[i * channels];
    const int16_t r = channels == 2 ? in[i * channels + 1] : l;
    h->converted.push_back(l);
    h->converted.push_back(r);
    h->position += step;
  }
  h->position -= inFrames;
  return static_cast<uint32_t>(h->converted.size() / 2);
}

bool WavOpenDevice(PfAudioStream* stream) {
  if (stream->direction == PfAudioDirection::kInput && PfAudio_IsInputRefused()) return false;
  auto* h = new (std::nothrow) WavHidden;
  if (!h) return false;
  if (stream->direction == PfAudioDirection::kOutput) {
    if (stream->driverArgument.empty() || !OpenFile(stream->driverArgument)) {
      delete h;
      return false;
    }
    h->writes = true;
    // Room for a period at the lowest rate converted up, so that the device
    // thread does not allocate.
    const uint32_t frames = static_cast<uint32_t>(stream->layout.bufferBytes) /
                            static_cast<uint32_t>(stream->layout.channels * 2);
    h->converted.reserve(static_cast<size_t>(frames) * 2 * kRate /
                             static_cast<size_t>(std::max(stream->layout.sampleRate, 1)) +
                         8);
    h->device.sink = [stream, h](const uint8_t* pcm, uint32_t bytes) {
      const uint32_t frames = Convert(stream, h, pcm, bytes);
      AppendFrames(h->converted.data(), frames);
    };
  }
  if (!PfPaced_Open(stream, &h->device)) {
    if (h->writes) CloseFile();
    delete h;
    return false;
  }
  stream->hidden = h;
  return true;
}

void WavStartDevice(PfAudioStream* stream) {
  if (auto* h = static_cast<WavHidden*>(stream->hidden)) PfPaced_Start(&h->device);
}

void WavCloseDevice(PfAudioStream* stream) {
  auto* h = static_cast<WavHidden*>(stream->hidden);
  if (!h) return;
  PfPaced_Close(&h->device);
  if (h->writes) CloseFile();
  delete h;
  stream->hidden = nullptr;
}

const char* WavLastError() {
  std::lock_guard<std::mutex> g(gWav.lock);
  return gWav.why.c_str();
}

bool WavInit(PfAudioDriverImpl* impl) {
  impl->OpenDevice = WavOpenDevice;
  impl->StartDevice = WavStartDevice;
  impl->CloseDevice = WavCloseDevice;
  impl->LastError = WavLastError;
  return true;
}

}  // namespace

const PfAudioBootStrap kPfAudioBootWav = {"wav", "paced WAV file writer", WavInit, true};
