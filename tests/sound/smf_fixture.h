#pragma once
// Small Standard MIDI Files built from a few lines in the tests, and the
// events a renderer queue holds after a parse.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sound/qel_mom.h"

namespace smf {

using Bytes = std::vector<uint8_t>;

// A variable-length quantity.
Bytes Vlq(uint32_t value);
// A chunk: id, big-endian length, body.
Bytes Chunk(const char* id, const Bytes& body);
// "MThd" with length 6, the format, the number of tracks and the division,
// followed by one "MTrk" per body.
Bytes File(uint16_t format, int16_t division, const std::vector<Bytes>& trackBodies);
// A track body from (delta, message bytes) pairs; "00 FF 2F 00" is appended
// when `end` is set.
Bytes Track(const std::vector<std::pair<uint32_t, Bytes>>& events, bool end = true);
Bytes operator+(Bytes a, const Bytes& b);

struct Queued {
  int64_t time;
  Bytes bytes;  // a short event's four packed bytes, or the long bytes
  bool operator==(const Queued& o) const { return time == o.time && bytes == o.bytes; }
};

void PrintTo(const Queued& q, std::ostream* os);

// Takes every event out of the renderer's queue.
std::vector<Queued> Drain(QelMomR* renderer);
// Short events only: (time, status, data1, data2).
std::vector<Queued> ShortOnly(const std::vector<Queued>& events);
std::string Describe(const std::vector<Queued>& events);

// A scratch folder in the temporary folder, removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string Add(const std::string& name);
  std::string path;
  std::vector<std::string> files;
};

// Runs a shell command; its standard output, and its exit status in *status.
std::string Run(const std::string& command, int* status);
Bytes ReadFile(const std::string& path);
// The left channel of a 16-bit stereo WAV's data chunk.
std::vector<int16_t> LeftChannel(const Bytes& wav);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace smf
