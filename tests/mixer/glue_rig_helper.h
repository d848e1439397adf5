#pragma once
// The application core glue on a mixer rig, with a temporary storage root
// that holds the program's message catalogue, and a few content files in
// memory. Paths below the root are written and read through the rig's
// file system as the application would.

#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "mixer/mix_document.h"
#include "mixer/tonmesh_core_glue.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/mixer/mixer_rig_helper.h"

// Packs given as a table: folder -> files; "present" folders that are not
// usable have no files listed.
class FakePacks : public TonmeshPacks {
 public:
  ZvResult SelectPack(const char* folder) override {
    selected.push_back(folder);
    return ZV_OK;
  }
  bool IsPackPresent(const char* folder) override { return present.count(folder) != 0; }
  bool ListPackFiles(const char* folder, std::vector<TonmeshPackFile>* out) override {
    auto it = files.find(folder);
    if (it == files.end()) return false;
    *out = it->second;
    return true;
  }
  ZvResult CheckContentAllowed(const char* path) override {
    return refused.count(path) ? ZV_ERR_ARG : ZV_OK;
  }
  // The packs with files are installed; usable unless named in unusable.
  bool FindPack(const char* folder, TonmeshPackInfo* info) override {
    for (const auto& f : files) {
      if (strcasecmp(f.first.c_str(), folder) != 0) continue;
      info->folder = f.first;
      info->state = unusable.count(f.first) ? 0 : 1;
      return true;
    }
    return false;
  }

  std::map<std::string, std::vector<TonmeshPackFile>> files;
  std::map<std::string, int> unusable;
  std::map<std::string, int> present;
  std::map<std::string, int> refused;
  std::vector<std::string> selected;
};

struct GlueRig {
  GlueRig();

  // The mix's bytes as stored below the root.
  std::string Stored(const std::string& relative) const { return root.Read(relative); }
  // Every message box shown so far, "title: text", and forgets them.
  std::vector<std::string> TakeMessages();
  // Names of the files in a folder below the root, sorted.
  std::vector<std::string> Listing(const std::string& relative) const;

  ZvTempFolder root{true};
  MixerRig rig;
  QelAppTonmeshCore& core = rig.core;
  QelAppTonmeshCoreGlue glue{&rig.core};
};

// Copies the program's message catalogue below a storage root.
void WriteShippedCatalogue(const ZvTempFolder& root);

// A short 16-bit stereo WAV of the rig's rate.
std::vector<uint8_t> ShortWav(int16_t value);

// The content files FillEveryField's cells name.
void AddEveryFieldFiles(GlueRig* g);
// A mix with something in every kind of field: volumes, pans, modes, locks,
// flags, start skips, a missing file, a name with quotes, apostrophes and
// angle brackets, a special cell, main and track chains with line feeds.
void FillEveryField(GlueRig* g);
// A rename that always fails: a save interrupted before its rename.
int FailRename(const char* from, const char* to);
