// tonmesh-compose --write IN OUT.genwold
// tonmesh-compose [--seed N] [--seconds S] IN.genwold OUT.mid
//
// --write reads the generative document IN (the XML form or the
// tab-separated text form; an empty file gives the document of all
// defaults) and writes it to OUT in the XML form.
//
// Otherwise IN is played as the generative effect unit plays it, with the
// capture on: in blocks of 1,024 frames at 44.1 kHz, through rests and
// restarts, for S seconds, or without --seconds for the first run only; the
// Standard MIDI File it captured is written to OUT. --seed N pins every
// random number, so the same N gives the same file. What the piece's
// scripts print goes to standard error. A piece queues as many events at
// once as it may in the program; what its scripts queue beyond that is
// dropped, and the count said on standard error.
//
// OUT is written through a temporary file renamed into place, so it is
// either the old file or the whole new one. A text that does not read
// cleanly is refused with one line on standard error.
// Exit status 0; 1 when IN cannot be read or is refused, or OUT cannot be
// written; 2 for a wrong command line.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "fx/fx_factory.h"
#include "generative/fx_genwold.h"
#include "generative/genwold_file.h"
#include "generative/zv_lua_engine.h"
#include "generative/zv_random.h"
#include "mixer/mix_document.h"
#include "tools/tool_command_line.h"

namespace {

const char* const kName = "tonmesh-compose";
constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = 1024;
// A first run longer than a day is not waited for.
constexpr double kLongestMs = 86400000.0;

// A path as it is shown: bytes that are not UTF-8 as replacement characters.
std::string Shown(const char* path) { return ZvUtf8_ShowBytes(path ? path : ""); }

const char kUsage[] =
    "usage: tonmesh-compose --write IN OUT.genwold | tonmesh-compose [--seed N] [--seconds S] "
    "IN.genwold OUT.mid (OUT.genwold or OUT.mid is replaced when it is there)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Write(const char* in, const char* out) {
  uint32_t size = 0;
  uint8_t* text = ZvFile_ReadAll(in, &size);
  if (!text) {
    std::fprintf(stderr, "%s: cannot read %s%s\n", kName, Shown(in).c_str(),
                 errno == EFBIG ? " (file too large)" : "");
    return 1;
  }
  ZvRef<genwold_File> file =
      ZvRef<genwold_File>::Adopt(genwold_File::Create(reinterpret_cast<const char*>(text), size));
  delete[] text;
  if (!file) {
    std::fprintf(stderr, "%s: out of memory reading %s\n", kName, Shown(in).c_str());
    return 1;
  }
  if (file->GetLoadResult() != 0) {
    std::fprintf(stderr, "%s: %s does not read as a generative document (load result %d)\n", kName,
                 Shown(in).c_str(), static_cast<int>(file->GetLoadResult()));
    return 1;
  }
  std::string xml;
  file->WriteXmlText(&xml);
  if (TonmeshMix_WriteFileAtomic(out, xml.data(), xml.size()) != ZV_OK) {
    std::fprintf(stderr, "%s: cannot write %s\n", kName, Shown(out).c_str());
    return 1;
  }
  return 0;
}

struct ComposeOptions {
  bool seeded = false;
  uint32_t seed = 0;
  double seconds = -1;  // < 0: the first run
  const char* in = nullptr;
  const char* out = nullptr;
};

bool ParseCompose(int argc, char** argv, ComposeOptions* o) {
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool seed = std::strcmp(a, "--seed") == 0;
    const bool seconds = std::strcmp(a, "--seconds") == 0;
    if (!seed && !seconds) {
      if (a[0] == '-' && a[1] != '\0') return false;
      files.push_back(a);
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    const char* end = v + std::strlen(v);
    if (seed) {
      auto r = std::from_chars(v, end, o->seed);
      if (r.ec != std::errc() || r.ptr != end) return false;
      o->seeded = true;
    } else {
      auto r = std::from_chars(v, end, o->seconds);
      if (r.ec != std::errc() || r.ptr != end || !(o->seconds >= 0) || o->seconds > 86400)
        return false;
    }
  }
  if (files.size() != 2) return false;
  o->in = files[0];
  o->out = files[1];
  return true;
}

// Script output: the pieces of one message each became a line.
void PrintScriptOutput(genwold_File* file) {
  if (!file) return;
  for (std::string& line : file->TakeOutputLines()) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::fputs(line == "lua" ? "lua: " : line.c_str(), stderr);
  }
}

int Compose(const ComposeOptions& o) {
  if (o.seeded) ZvRandom_UseFixedSeeds(o.seed);
  ZvLuaEngine_SetOutputCollection(true);
  uint32_t size = 0;
  uint8_t* text = ZvFile_ReadAll(o.in, &size);
  if (!text || size > INT32_MAX) {
    const bool large = !text && errno == EFBIG;
    delete[] text;
    std::fprintf(stderr, "%s: cannot read %s%s\n", kName, Shown(o.in).c_str(),
                 large ? " (file too large)" : "");
    return 1;
  }
  FxPGenwold_Register();
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(FXP_GENWOLD_CLASS_PATH, nullptr);
  ZvRef<QelFxP> held = ZvRef<QelFxP>::Adopt(made.ptr);
  auto* unit = dynamic_cast<FxPGenwold*>(held.get());
  if (!unit) {
    delete[] text;
    std::fprintf(stderr, "%s: out of memory\n", kName);
    return 1;
  }
  unit->SetCapture(true);
  if (o.seconds < 0) {
    unit->SetRunLimit(1);
  } else {
    unit->SetPlayThroughRests(true);
  }
  const ZvResult loaded = unit->LoadPiece(text, static_cast<int32_t>(size));
  delete[] text;
  if (loaded != ZV_OK) {
    std::fprintf(stderr, "%s: %s does not read as a generative document\n", kName,
                 Shown(o.in).c_str());
    return 1;
  }
  ZvAudioFormat format{};
  ZvAudioFormat_Make(kRate, 2, kFrames, &format);
  unit->SetFormat(&format);
  const double blockMs = kFrames * 1000.0 / kRate;
  const double limit = o.seconds >= 0 ? o.seconds * 1000.0 : kLongestMs;
  QelMomBlockInfo info;
  for (double elapsed = 0.0; elapsed < limit; elapsed += blockMs) {
    if (o.seconds < 0 && unit->GetParam(QELMOM_GENWOLD_FINISHED) == 1) break;
    unit->Process(nullptr, &info);
    PrintScriptOutput(unit->Document());
  }
  const int64_t dropped = unit->Document() ? unit->Document()->DroppedEvents() : 0;
  unit->SetParam(QELMOM_GENWOLD_STOP, 1);
  PrintScriptOutput(unit->Document());
  if (dropped > 0)
    std::fprintf(stderr, "%s: %lld composed events dropped: more were waiting at once than a "
                 "piece may queue\n", kName, static_cast<long long>(dropped));
  const std::vector<uint8_t> smf = unit->TakeCapture();
  if (smf.empty()) {
    std::fprintf(stderr, "%s: %s made no MIDI file\n", kName, Shown(o.in).c_str());
    return 1;
  }
  if (TonmeshMix_WriteFileAtomic(o.out, smf.data(), smf.size()) != ZV_OK) {
    std::fprintf(stderr, "%s: cannot write %s\n", kName, Shown(o.out).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int checked = TonmeshTool_CheckCommandLine(
      argc, argv, kUsage, {{"--write", false}, {"--seed", true}, {"--seconds", true}});
  if (checked >= 0) return checked;
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) return Write(argv[2], argv[3]);
  ComposeOptions o;
  if (!ParseCompose(argc, argv, &o)) return Usage();
  return Compose(o);
}
