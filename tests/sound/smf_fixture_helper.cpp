/*
 * Makes MIDI files in memory, turns a renderer's queue into plain records that can be compared and
 * printed, and handles the files and commands a test needs. The builders work from the inside out:
 * Track puts a Vlq delta before each message, and File wraps the finished bodies with Chunk. Drain
 * copies the queued events before giving them back, so ShortOnly, Describe and PrintTo work on
 * data of their own.
 */
#include "tests/sound/smf_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace smf {

// Groups come off low end first and are reversed, then all bytes but the last get the top bit: 200
// gives 48, 01, then 81 48 in hex. The loop runs once even for 0, which still takes one byte.
Bytes Vlq(uint32_t value) {
  Bytes groups;
  do {
    groups.push_back(static_cast<uint8_t>(value & 0x7F));
    value >>= 7;
  } while (value);
  Bytes out(groups.rbegin(), groups.rend());
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i] |= 0x80;
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Chunk(const char* id, const Bytes& body) {
  // Exactly four characters are read, so id needs at least four; its NUL is not copied.
  Bytes out(id, id + 4);
  uint32_t n = static_cast<uint32_t>(body.size());
  out.push_back(static_cast<uint8_t>(n >> 24));
  out.push_back(static_cast<uint8_t>(n >> 16));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  return out + body;
}

Bytes File(uint16_t format, int16_t division, const std::vector<Bytes>& trackBodies) {
  uint16_t count = static_cast<uint16_t>(trackBodies.size());
  // A negative division keeps its bit pattern: -1 is written as FF FF.
  uint16_t div = static_cast<uint16_t>(division);
  Bytes body = {static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
                static_cast<uint8_t>(count >> 8),  static_cast<uint8_t>(count),
                static_cast<uint8_t>(div >> 8),    static_cast<uint8_t>(div)};
  Bytes out = Chunk("MThd", body);
  for (const Bytes& t : trackBodies) out = out + Chunk("MTrk", t);
  return out;
}

Bytes Track(const std::vector<std::pair<uint32_t, Bytes>>& events, bool end) {
  Bytes out;
  for (const auto& e : events) out = out + Vlq(e.first) + e.second;
  if (end) out = out + Bytes{0x00, 0xFF, 0x2F, 0x00};
  return out;
}

std::vector<Queued> Drain(QelMomR* renderer) {
  std::vector<Queued> out;
  QelMomREvent* chain = renderer->PopDueEvents(-1);
  for (const QelMomREvent* e = chain; e; e = e->next) {
    Queued q{e->time, {}};
    uint32_t n = e->length > 4 ? e->length : 4;
    for (uint32_t i = 0; i < n; ++i) q.bytes.push_back(e->Byte(i));
    out.push_back(q);
  }
  renderer->FreeEventList(chain);
  return out;
}

std::vector<Queued> ShortOnly(const std::vector<Queued>& events) {
  std::vector<Queued> out;
  for (const Queued& q : events) {
    // Size alone does not mark a short event, since Drain also gives four bytes for a long one of
    // length 4 or less; the status test keeps out those that start with F0 or FF.
    if (q.bytes.size() == 4 && q.bytes[0] < 0xF0) out.push_back(q);
  }
  return out;
}

std::string Describe(const std::vector<Queued>& events) {
  std::ostringstream s;
  for (const Queued& q : events) {
    s << q.time;
    char hex[4];
    for (uint8_t b : q.bytes) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      s << ' ' << hex;
    }
    s << '\n';
  }
  return s.str();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tonmesh_smf_XXXXXX").string();
  // On failure path stays empty, which the destructor takes as nothing to remove.
  if (const char* d = ::mkdtemp(&pattern[0])) path = d;
}

TempDir::~TempDir() {
  // Everything in it, not only the files added: the tools write beside them.
  std::error_code ec;
  // With ec a failed removal is not thrown out of the destructor.
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void PrintTo(const Queued& q, std::ostream* os) {
  std::string line = Describe({q});
  if (!line.empty()) line.pop_back();
  *os << line;
}

std::string TempDir::Add(const std::string& name) {
  files.push_back(path + "/" + name);
  return files.back();
}

std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int raw = ::pclose(p);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<int16_t> LeftChannel(const Bytes& wav) {
  std::vector<int16_t> out;
  size_t p = 12;
  while (p + 8 <= wav.size()) {
    const uint32_t size =
        wav[p + 4] | wav[p + 5] << 8 | wav[p + 6] << 16 | uint32_t(wav[p + 7]) << 24;
    if (std::string(wav.begin() + long(p), wav.begin() + long(p) + 4) == "data") {
      // A frame is four bytes, left sample first. The loop ends at the chunk's stated size or at
      // the last byte present, whichever comes first, and a partial frame is left out.
      for (size_t i = p + 8; i + 3 < wav.size() && i + 3 < p + 8 + size; i += 4)
        out.push_back(int16_t(wav[i] | wav[i + 1] << 8));
      break;
    }
    // Chunk bodies are padded to an even length: a 5-byte body moves p by 8 + 5 + 1 = 14.
    p += 8 + size + (size & 1);
  }
  return out;
}

}  // namespace smf
