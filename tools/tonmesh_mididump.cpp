// tonmesh-mididump FILE
//
// Reads FILE with the MIDI file reader into a plain renderer queue and prints
// one line per queued event in queue order: the time in milliseconds, then
// the event's bytes in lower-case hex ("499 90 3c 64"). Channel messages show
// their status and data bytes; system exclusive and meta events show every
// queued byte. Meta events that carry text (types 0x01-0x0F) are not printed.
// On a file it cannot read (a folder, a pipe, a damaged file) it prints one
// line on standard error naming the reason and exits with status 1; a wrong
// command line gets the usage there and status 2.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sound/midifile.h"
#include "sound/qel_mom.h"
#include "sound/sniffer.h"
#include "tools/tool_command_line.h"

namespace {

const char kUsage[] = "usage: tonmesh-mididump FILE\n";

int Fail(const char* path, const char* reason) {
  std::fprintf(stderr, "tonmesh-mididump: %s: %s\n", path, reason);
  return 1;
}

// The whole of a regular file; null with the reason otherwise. Opened
// without blocking, so a pipe's writer is never waited for.
const char* ReadRegularFile(const char* path, std::vector<uint8_t>* data) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  const char* why = nullptr;
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "is a folder, not a file";
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_size > 0x7FFFFFFF) {
    why = "file too large";
  } else {
    data->resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    while (have < data->size()) {
      const ssize_t n = read(fd, data->data() + have, data->size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        why = n < 0 ? std::strerror(errno) : "file shrank while read";
        break;
      }
      have += static_cast<size_t>(n);
    }
  }
  close(fd);
  return why;
}

// Bytes a packed word stands for: a channel message its own length, anything
// else the whole word.
uint32_t PackedLength(uint32_t word) {
  uint32_t status = word & 0xFF;
  if (status >= 0xC0 && status <= 0xDF) return 2;
  if (status >= 0x80 && status <= 0xEF) return 3;
  return 4;
}

bool IsTextMeta(const QelMomREvent& e) {
  return e.Byte(0) == 0xFF && e.Byte(1) >= 0x01 && e.Byte(1) <= 0x0F;
}

void PrintEvent(const QelMomREvent& e) {
  std::printf("%" PRId64, e.time);
  uint32_t n = e.length > 4 ? e.length : PackedLength(e.data);
  for (uint32_t i = 0; i < n; ++i) std::printf(" %02x", e.Byte(i));
  std::printf("\n");
}

const char* ReadFailure(const std::vector<uint8_t>& data) {
  int32_t size = static_cast<int32_t>(data.size());
  int32_t format = QelMomMidifile_SniffFormat(data.data(), size);
  if (format == QELMOMMIDIFILE_FORMAT_SMF) return "bad Standard MIDI File header";
  if (format == QELMOMMIDIFILE_FORMAT_UNKNOWN) return "not a MIDI file";
  return "format recognised but not playable here";
}

}  // namespace

int main(int argc, char** argv) {
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, kUsage);
  if (checked >= 0) return checked;
  // "--" lets a file whose name begins with '-' through.
  if (argc == 3 && std::strcmp(argv[1], "--") == 0) {
    --argc;
    ++argv;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* path = argv[1];
  std::vector<uint8_t> data;
  if (const char* why = ReadRegularFile(path, &data)) return Fail(path, why);

  ZvRef<QelMomR> renderer = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  if (!renderer) return Fail(path, "out of memory");
  ZvRef<QelMomMidifile> midi = ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(
      renderer.get(), data.data(), static_cast<int32_t>(data.size()), nullptr));
  if (!midi) return Fail(path, ReadFailure(data));

  ZvResult r = midi->Reparse(0, 0);
  if (r != ZV_OK) {
    return Fail(path, r == ZV_ERR_NOMEM ? "out of memory" : "damaged track data");
  }
  QelMomREvent* events = renderer->PopDueEvents(-1);
  for (const QelMomREvent* e = events; e; e = e->next) {
    if (!IsTextMeta(*e)) PrintEvent(*e);
  }
  renderer->FreeEventList(events);
  midi.reset();
  return 0;
}
