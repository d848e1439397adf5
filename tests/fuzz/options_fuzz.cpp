// Fuzz target: the option documents from untrusted bytes. Each input is read
//   - as an options file: written, read and written again, the two texts
//     equal (read, write, read is a fixed point), every accepted value
//     inside its bounds and every text one a document can hold;
//   - as a fixed options file, whose recording lists are then parsed entry
//     by entry;
//   - as preset elements of both layouts, written and read back to the same
//     text;
//   - as a format and a rate list, every entry parsed and the one past the
//     end refused, each field within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/zv_context.h"
#include "mixer/eq_presets.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "mixer/record_formats.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_options.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "options_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

TonmeshOptionsLimits Limits() {
  TonmeshOptionsLimits l;
  l.recordRateCount = 4;
  l.voiceRateCount = 4;
  l.maxBarsToRecord = 256;
  return l;
}

// The preset lines of a text, as the options file holds them.
std::string EqLines(const char* text, size_t size) {
  std::string lines;
  for (int32_t bands : {5, 10}) {
    int32_t gains[TONMESH_EQ_MAX_BANDS] = {};
    std::string name;
    TonmeshEq_ReadElement(text, size, bands, gains, &name);
    TonmeshEq_WriteElement(bands, name, gains, &lines);
  }
  return lines;
}

void Options(const char* text, size_t size) {
  TonmeshOptions first;
  TonmeshOptions_Read(text, size, Limits(), &first);
  Check(first.rate > 0 && first.rate <= 48000);
  Check(first.channels == 1 || first.channels == 2);
  Check(first.volume >= 20 && first.volume <= 127);
  Check(first.ringtone.rateIndex >= 0 && first.ringtone.rateIndex < 4);
  Check(first.ringtone.numberBars >= 1 && first.ringtone.numberBars <= 256);
  Check(first.ringtone.formatIndex >= 0 && first.voice.countdownBars >= 0);
  Check(TonmeshXml_IsText(first.forceSkin) && TonmeshXml_IsText(first.inputFxText));
  std::string written;
  TonmeshOptions_Write(first, EqLines(text, size), &written);
  TonmeshOptions second;
  TonmeshOptions_Read(written.data(), written.size(), Limits(), &second);
  std::string again;
  TonmeshOptions_Write(second, EqLines(written.data(), written.size()), &again);
  Check(again == written);
}

void Presets(const char* text, size_t size) {
  for (int32_t bands : {5, 10}) {
    int32_t gains[TONMESH_EQ_MAX_BANDS] = {};
    std::string name;
    if (!TonmeshEq_ReadElement(text, size, bands, gains, &name)) continue;
    std::string file;
    TonmeshEq_WritePresetFile(bands, name, gains, &file);
    int32_t back[TONMESH_EQ_MAX_BANDS] = {};
    std::string backName;
    Check(TonmeshEq_ReadElement(file.data(), file.size(), bands, back, &backName));
    std::string again;
    TonmeshEq_WritePresetFile(bands, backName, back, &again);
    Check(again == file);
  }
}

void Lists(const std::string& text) {
  const int32_t n = QelAppTonmeshCoreGlue::CountListEntries(text.c_str());
  for (int32_t i = 0; i <= n && i < 64; ++i) {
    TonmeshRecordFormat r;
    const ZvResult f = QelAppTonmeshCoreGlue::ParseFormatEntry(text.c_str(), &r, n, i);
    const ZvResult q = QelAppTonmeshCoreGlue::ParseRateEntry(text.c_str(), &r, n, i);
    if (i == n) Check(f == ZV_ERR_ARG && q == ZV_ERR_ARG);
    Check(r.displayName.size() <= TONMESH_FORMAT_NAME_MAX);
    Check(r.extension.size() <= TONMESH_FORMAT_EXTENSION_MAX);
    Check(r.encoding.size() <= TONMESH_FORMAT_ENCODING_MAX);
  }
}

void Fixed(const char* text, size_t size) {
  TonmeshFixedOptions f;
  TonmeshOptions o;
  TonmeshFixedOptions_Read(text, size, Limits(), &f, &o);
  Check(o.rate > 0 && o.rate <= 48000);
  Check(f.maxBarsToRecord >= 0);
  Lists(f.recordFormats);
  Lists(f.recordRates);
  Lists(f.voiceFormats);
  Lists(f.voiceRates);
}

// The core's side: the equaliser's settings, the names of the lists, the
// chosen entries.
struct World {
  World() {
    ctx.Init(&zv);
    core.Init();
    glue.Init();
  }
  ZvContext zv;
  QelContext ctx;
  QelAppTonmeshCore core{&ctx};
  QelAppTonmeshCoreGlue glue{&core};
};

void Glue(World* w, const char* text, size_t size) {
  QelAppTonmeshCoreGlue& g = w->glue;
  g.ReadEqSettings(text, size);
  for (int32_t b = 0; b < TONMESH_EQ_MAX_BANDS; ++b)
    Check(g.eq.steps5[b] >= 0 && g.eq.steps10[b] >= 0);
  g.fixed.recordFormats = g.ExpandNameList(text, size);
  g.fixed.recordRates = g.fixed.recordFormats;
  g.options.ringtone.formatIndex = size > 0 ? static_cast<unsigned char>(text[0]) % 8 : 0;
  g.SelectRecordFormat();
  Check(g.recordFormat.displayName.size() <= TONMESH_FORMAT_NAME_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Options(text, size);
  Fixed(text, size);
  Presets(text, size);
  Lists(std::string(text, size));
  static World world;
  Glue(&world, text, size);
  return 0;
}
