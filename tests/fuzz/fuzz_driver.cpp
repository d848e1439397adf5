// A stand-in for libFuzzer's main when the fuzz targets are built without
// clang: every target is linked in, the first argument names the one to run;
// it replays every seed file of the corpus folders given after it, then runs
// a bounded, seeded series of mutations of them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Main sets this from the first argument and returns before any Run while it is still null, so Run
// calls it without a check.
int (*g_target)(const uint8_t* data, size_t size) = nullptr;

// The target's return value is dropped: a finding shows only by the target aborting or crashing,
// which ends the whole process.
void Run(const Bytes& b) {
  // Copy into an exact-size heap block so an over-read is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size() ? b.size() : 1]);
  if (!b.empty()) std::memcpy(copy.get(), b.data(), b.size());
  g_target(copy.get(), b.size());
}

// Applies one to four random edits to a copy of the input, so the seeds stay as they were read.
// The list of seeds must not be empty, since the splice takes a remainder by its size.
Bytes Mutate(const Bytes& in, const std::vector<Bytes>& seeds, std::mt19937& rng) {
  Bytes b = in;
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    // Drawn anew for each step because earlier steps change the length. With 5 bytes it is 0 to 4;
    // with none it is 0, where only the two inserting cases can still do something.
    size_t pos = b.empty() ? 0 : rng() % b.size();
    switch (rng() % 7) {
      case 0: if (!b.empty()) b[pos] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: if (!b.empty()) b[pos] = static_cast<uint8_t>(rng()); break;
      case 2: b.insert(b.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng())); break;
      case 3: if (!b.empty()) b.erase(b.begin() + static_cast<long>(pos)); break;
      // Cuts everything from pos on, so the result is always shorter and may become empty.
      case 4: b.resize(pos); break;
      case 5: {  // interesting values: 0, 0xFF.., large lengths
        static const uint8_t v[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, '<', '"', '=', ';'};
        if (!b.empty()) b[pos] = v[rng() % sizeof v];
        break;
      }
      case 6: {  // splice with another seed
        const Bytes& o = seeds[rng() % seeds.size()];
        if (!o.empty()) {
          size_t from = rng() % o.size();
          // Keeps the piece inside the other seed: with 10 bytes and from at 7, n is 1 to 3,
          // ending at byte 10 at the latest.
          size_t n = 1 + rng() % (o.size() - from);
          b.insert(b.begin() + static_cast<long>(pos), o.begin() + static_cast<long>(from),
                   o.begin() + static_cast<long>(from + n));
        }
        break;
      }
    }
  }
  // Splices can add up to a whole seed per step, so a mutated input is cut to 1 MiB; the plain
  // replay of seeds has no such limit.
  if (b.size() > (1u << 20)) b.resize(1u << 20);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  for (const FuzzTarget* t = kFuzzTargets; argc > 1 && t->name; ++t)
    if (std::strcmp(t->name, argv[1]) == 0) g_target = t->run;
  if (!g_target) {
    std::fprintf(stderr, "usage: %s TARGET [CORPUS...] [--runs=N] [--seconds=S]; targets:", argv[0]);
    for (const FuzzTarget* t = kFuzzTargets; t->name; ++t) std::fprintf(stderr, " %s", t->name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  long runs = 10000;
  double seconds = 10.0;
  std::vector<Bytes> seeds;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) { runs = std::atol(argv[i] + 7); continue; }
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) { seconds = std::atof(argv[i] + 10); continue; }
    std::error_code ec;
    std::filesystem::path p(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p, ec)) {
      for (auto& e : std::filesystem::directory_iterator(p, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (std::filesystem::is_regular_file(p, ec)) {
      files.push_back(p);
    }
    // Directory order is unspecified; sorting keeps each seed at the same index, which the fixed
    // generator seed needs to repeat the same mutations.
    std::sort(files.begin(), files.end());
    for (auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // Without any seed file one empty input stands in, so the target still runs and the remainder by
  // seeds.size() below is never by zero.
  if (seeds.empty()) seeds.emplace_back();
  for (auto& s : seeds) Run(s);

  std::mt19937 rng(12345);
  auto start = std::chrono::steady_clock::now();
  long done = 0;
  for (; done < runs; ++done) {
    // The clock is read only before every 64th mutation, the first included, so a limit of 0
    // seconds normally leaves just the seed replay. That replay comes before the clock starts and
    // is not limited.
    if ((done & 63) == 0) {
      std::chrono::duration<double> el = std::chrono::steady_clock::now() - start;
      if (el.count() > seconds) break;
    }
    Run(Mutate(seeds[rng() % seeds.size()], seeds, rng));
  }
  std::printf("fuzz: %zu seeds, %ld mutations, no findings\n", seeds.size(), done);
  return 0;
}
