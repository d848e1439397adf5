/*
 * Holds the gains, steps, names and bypass of a five-band and a ten-band equaliser and moves them
 * between XML text, preset files, the panel and the effect unit the core runs. Gains are
 * fixed-point with 24 fraction bits, so 16777216 is 1.0. Key, pen and preset changes are clamped
 * to the band's step and sent to the unit, and UpdateEqInUse then tells the core whether the unit
 * matters. Steps must be read before gains are applied, because a step of zero forces its gain to
 * zero.
 */
#include "mixer/eq_presets.h"

#include <errno.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "foundation/zv_xml.h"
#include "fx/equaliser.h"
#include "fx/fx_factory.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/user_file.h"

namespace {

constexpr double kUnity = 16777216.0;

int32_t Saturate(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A decimal as the files hold it ("-1.5000", "12", ".5"); 0 for anything
// else, as a number reader of the C library would give.
double ParseDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i < s.size() && s[i] == '+') ++i;
  double v = 0.0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  // "inf" and "nan" parse without an error, so the finite test is what turns them into 0. Text
  // after a valid number is ignored: "1.5x" gives 1.5.
  if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
  return v;
}

// value x 2^24, truncated, held within 32 bits (clamped while still a
// double, where the product cannot overflow).
int32_t ToFixed(double value) {
  // 1.5 becomes 25165824. From 128 upwards the result stays at the largest int32, and from -128
  // downwards at the smallest.
  double v = std::trunc(value * kUnity);
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void AppendGain(std::string* out, int32_t gain) {
  // An int32 divided by 2^24 lies between -128 and 128, so the longest text is "-128.0000". Four
  // decimals are coarser than the fixed-point value, so a gain may come back slightly changed.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(gain) / kUnity,
                               std::chars_format::fixed, 4);
  out->append(buf, r.ptr);
}

std::string ElementName(int32_t bands) { return bands == 5 ? "fxeq5" : "fxeq10"; }

bool IsBlankName(const std::string& name) {
  return name.find_first_not_of(" \t") == std::string::npos;
}

// A name typed for a preset must stay one file of the presets folder, and
// is judged as typed, before the prefix and the extension make a file name
// of anything: a refusal says why.
bool CheckPresetName(const std::string& name, const TonmeshUserFileBox& box) {
  if (!TonmeshUserFile_CheckName(name, box)) return false;
  if (!IsBlankName(name)) return true;
  TonmeshUserFile_RefuseName(name, "is only spaces", box);
  return false;
}

bool StartsNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() &&
         ZvFile_CompareNoCase(s.substr(0, prefix.size()).c_str(), prefix.c_str()) == 0;
}

bool EndsNoCase(const std::string& s, const std::string& suffix) {
  // The length test must come first: with a shorter s the pointer would start before the buffer.
  return s.size() >= suffix.size() &&
         ZvFile_CompareNoCase(s.c_str() + s.size() - suffix.size(), suffix.c_str()) == 0;
}

// "<folder>/<name>.5band" -> "<name>".
std::string NamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::string TonmeshEq_BandLabel(int32_t baseKhz, bool five, int32_t band) {
  // Bands lie one octave apart, or two in the five-band layout. From the fallback base of 31.25
  // Hz, band 5 of ten gives 31.25 x 32 = 1000 Hz, and band 2 of five gives 31.25 x 16 = 500 Hz.
  const double hz = (baseKhz > 0 ? baseKhz * 1000.0 / 16777216.0 : 31.25) *
                    std::ldexp(1.0, std::clamp(five ? 2 * band : band, 0, 30));
  if (hz < 999.5) return std::to_string(static_cast<int64_t>(std::llround(hz)));
  // Kilohertz with a tenth when it is not whole, without the locale.
  const int64_t tenths = std::llround(hz / 100.0);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + "k";
}

// Shares the highest boost out over the steps: with 14 steps, a boost of 7 gives 8388608, or 0.5 a
// step. The shift needs 64 bits, as a boost of 128 would already overflow 32.
int32_t TonmeshEq_StepOfBoost(int32_t boost) {
  if (boost <= 0) return 0;
  return Saturate((static_cast<int64_t>(boost) << 24) / TONMESH_EQ_STEPS);
}

// The limit is step times TONMESH_EQ_STEPS in both directions; a step of zero or below makes it 0
// and flattens the band. The 64-bit gain lets callers add steps first without overflow.
int32_t TonmeshEq_Clamp(int64_t gain, int32_t step) {
  const int64_t limit = static_cast<int64_t>(std::max(step, 0)) * TONMESH_EQ_STEPS;
  return Saturate(std::max(std::min(gain, limit), -limit));
}

void TonmeshEq_WriteElement(int32_t bands, const std::string& name, const int32_t* gains,
                            std::string* out) {
  const int32_t n = bands == 5 ? 5 : 10;
  const std::string element = ElementName(n);
  *out += "  <" + element + " name=\"" + TonmeshMix_EscapeText(name.data(), name.size()) +
          "\" bands=\"";
  for (int32_t b = 0; b < n; ++b) {
    if (b > 0) *out += ',';
    AppendGain(out, gains[b]);
  }
  *out += "\"> </" + element + ">\n";
}

void TonmeshEq_WriteBypassElement(int32_t bypass, std::string* out) {
  *out += std::string("  <fxeqbypass value=\"") + (bypass == 1 ? "1" : "0") + "\"> </fxeqbypass>\n";
}

// True means the element was found, whatever its value: "1" sets bypass to 1, and another value or
// none sets it to 0. Without the element bypass keeps what it had.
bool TonmeshEq_ReadBypassElement(const char* text, size_t length, int32_t* bypass) {
  if (!text || !bypass) return false;
  const char* end = text + length;
  const char* p = TonmeshXml_FindElement(text, end, "fxeqbypass");
  if (!p) return false;
  std::string_view v;
  *bypass = TonmeshXml_FindAttribute(TonmeshXml_TagAt(p, end), "value", &v) && v == "1" ? 1 : 0;
  return true;
}

void TonmeshEq_WritePresetFile(int32_t bands, const std::string& name, const int32_t* gains,
                               std::string* out) {
  *out = "<?xml version=\"1.0\"?>\n<presets>\n";
  TonmeshEq_WriteElement(bands, name, gains, out);
  *out += "</presets>\n";
}

// Returns true once the element is found, even with no gains in it. Bands the text doesn't list
// keep the caller's values: "1.5,,2" sets the first three to 1.5, 0 and 2 and leaves the rest, so
// gains must be filled beforehand.
bool TonmeshEq_ReadElement(const char* text, size_t length, int32_t bands, int32_t* gains,
                           std::string* name) {
  if (!text || !gains) return false;
  const int32_t n = bands == 5 ? 5 : 10;
  const char* end = text + length;
  const char* p = TonmeshXml_FindElement(text, end, ElementName(n));
  if (!p) return false;
  const TonmeshXmlTag tag = TonmeshXml_TagAt(p, end);
  std::string_view v;
  if (TonmeshXml_FindAttribute(tag, "bands", &v) && !v.empty()) {
    for (int32_t b = 0; b < n; ++b) {
      const size_t comma = v.find(',');
      gains[b] = ToFixed(ParseDecimal(v.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  if (name && TonmeshXml_FindAttribute(tag, "name", &v))
    *name = TonmeshMix_UnescapeText(v.data(), v.size());
  return true;
}

// ---------------------------------------------------------------------------
// The unit

ZvResult QelAppTonmeshCoreGlue::CreateEqualiser(int32_t bandCount) {
  DestroyEqualiser();
  eq.bandCount = bandCount == 5 ? 5 : 10;
  std::fill(std::begin(eq.gains5), std::end(eq.gains5), 0);
  std::fill(std::begin(eq.gains10), std::end(eq.gains10), 0);
  eq.focus = eq.panel.initialFocus;
  QelFxCreateRecord record;
  QelContext* ctx = core_->Context();
  record.creationValue = reinterpret_cast<uintptr_t>(ctx ? ctx->zvContext : nullptr);
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(eqUnitType.c_str(), &record);
  if (!made.ok()) {
    UpdateEqInUse();
    return ZV_ERR_ARG;
  }
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
  // Must agree with EqSend, which doubles the band index in the five-band layout: its bands 0 to 4
  // address the unit's gains 0, 2, 4, 6 and 8.
  unit->SetParam(QEL_FX_EQ_BAND_STEP, eq.Five() ? 2 : 1);
  ZvAudioFormat format;
  {
    // The format is copied out so that the unit's SetFormat runs without appLock held.
    ZvMutexLock lock(core_->appLock);
    format = core_->format;
  }
  // A server made later gives the unit its format itself.
  if (format.size) unit->SetFormat(&format);
  eqUnit_ = unit;
  {
    ZvMutexLock lock(core_->appLock);
    core_->masterEq = unit.get();
  }
  UpdateEqInUse();
  return ZV_OK;
}

// The core's pointer is cleared under appLock before eqUnit_ gives up its reference, so a reader
// holding that lock doesn't find a unit already dropped here. A different unit in masterEq is left
// in place.
void QelAppTonmeshCoreGlue::DestroyEqualiser() {
  {
    ZvMutexLock lock(core_->appLock);
    if (core_->masterEq == eqUnit_.get()) core_->masterEq = nullptr;
    core_->masterEqInUse = 0;
  }
  eqUnit_.reset();
}

// A base frequency of zero or below counts as not given, and the unit keeps the one it has.
// Without a unit the gains are still clamped and masterEqInUse is still refreshed.
void QelAppTonmeshCoreGlue::ApplyEqSettings() {
  if (eqUnit_ && eq.BaseFrequency() > 0)
    eqUnit_->SetParam(QEL_FX_EQ_BASE_FREQUENCY, eq.BaseFrequency());
  PushEqGains();
}

void QelAppTonmeshCoreGlue::EqSend(int32_t band) {
  if (!eqUnit_) return;
  const int32_t id = QEL_FX_EQ_BAND_GAIN + (eq.Five() ? 2 * band : band);
  eqUnit_->SetParam(id, eq.Gains()[band]);
}

void QelAppTonmeshCoreGlue::PushEqGains() {
  int32_t* gains = eq.Gains();
  for (int32_t b = 0; b < eq.bandCount; ++b) {
    gains[b] = TonmeshEq_Clamp(gains[b], eq.Steps()[b]);
    EqSend(b);
  }
  UpdateEqInUse();
}

void QelAppTonmeshCoreGlue::SetEqBandGain(int32_t band, int64_t gain) {
  if (band < 0 || band >= eq.bandCount) return;
  eq.Gains()[band] = TonmeshEq_Clamp(gain, eq.Steps()[band]);
  EqSend(band);
  UpdateEqInUse();
}

// Leaves the gains in eq and in the unit untouched and changes just the in-use flag, so switching
// bypass off again needs no resending.
void QelAppTonmeshCoreGlue::SetEqBypass(int32_t bypass) {
  eq.bypass = bypass == 1 ? 1 : 0;
  UpdateEqInUse();
  Invalidate();
}

// In use means not bypassed and at least one gain of the current layout other than zero. Call it
// after a change to gains, bypass or layout, or the core keeps the old answer.
void QelAppTonmeshCoreGlue::UpdateEqInUse() {
  const int32_t* gains = eq.Gains();
  const int32_t inUse = eq.bypass == 0 &&
                        std::any_of(gains, gains + eq.bandCount, [](int32_t g) { return g != 0; });
  ZvMutexLock lock(core_->appLock);
  core_->masterEqInUse = inUse;
}

// Copies TONMESH_EQ_MAX_BANDS entries in either layout, so both gain arrays must be that long. The
// layout itself isn't saved: RestoreEqState writes to whichever is current, so it must be the same
// one then.
void QelAppTonmeshCoreGlue::SaveEqState() {
  std::copy(eq.Gains(), eq.Gains() + TONMESH_EQ_MAX_BANDS, eq.savedGains);
  eq.savedName = eq.Name();
}

void QelAppTonmeshCoreGlue::RestoreEqState() {
  std::copy(eq.savedGains, eq.savedGains + TONMESH_EQ_MAX_BANDS, eq.Gains());
  eq.Name() = eq.savedName;
  PushEqGains();
}

// ---------------------------------------------------------------------------
// Settings and presets in the option files

void QelAppTonmeshCoreGlue::ReadEqSettings(const char* text, size_t length) {
  // A null text means the settings kept earlier in keptFixedText, which are used once and then
  // dropped.
  const bool kept = text == nullptr;
  if (kept) {
    text = keptFixedText.data();
    length = keptFixedText.size();
  }
  const char* end = text + length;
  for (int32_t n : {5, 10}) {
    const char* p = TonmeshXml_FindElement(text, end, ElementName(n));
    if (!p) continue;
    const TonmeshXmlTag tag = TonmeshXml_TagAt(p, end);
    std::string_view v;
    // The attribute is in kilohertz: "0.03125" is stored as 524288, which TonmeshEq_BandLabel
    // turns back into 31.25 Hz. A missing attribute leaves the base as it was.
    if (TonmeshXml_FindAttribute(tag, "basefreqkhz", &v) && !v.empty())
      (n == 5 ? eq.baseFrequency5 : eq.baseFrequency10) = ToFixed(ParseDecimal(v));
    if (!TonmeshXml_FindAttribute(tag, "bandboosts", &v) || v.empty()) continue;
    int32_t* steps = n == 5 ? eq.steps5 : eq.steps10;
    for (int32_t b = 0; b < n; ++b) {
      const size_t comma = v.find(',');
      const std::string boost(v.substr(0, std::min<size_t>(comma, 32)));
      steps[b] = TonmeshEq_StepOfBoost(ZvParseInt(boost.c_str()));
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  // Dropped only after the loop, since text and the attribute views point into this buffer.
  // Swapping with an empty string gives its memory back, which clear need not do.
  if (kept) std::string().swap(keptFixedText);
}

ZvResult QelAppTonmeshCoreGlue::ReadEqPreset(const char* text, size_t length, int32_t bands,
                                             int32_t* gains) {
  std::string* name = bands == 5 ? &eq.name5 : &eq.name10;
  return TonmeshEq_ReadElement(text, length, bands, gains, name) ? ZV_OK : ZV_ERR_ARG;
}

ZvResult QelAppTonmeshCoreGlue::WriteEqPresetElement(ZvStream* out, int32_t bands) {
  if (!out) return ZV_ERR_ARG;
  std::string line;
  if (bands == 5) {
    TonmeshEq_WriteElement(5, eq.name5, eq.gains5, &line);
  } else {
    TonmeshEq_WriteElement(10, eq.name10, eq.gains10, &line);
  }
  return out->Write(line.data(), line.size()) == static_cast<int64_t>(line.size()) ? ZV_OK
                                                                                   : ZV_ERR_ARG;
}

void QelAppTonmeshCoreGlue::ApplyEqPresets() {
  if (!keptOptionsText.empty()) {
    const char* text = keptOptionsText.data();
    const size_t length = keptOptionsText.size();
    ReadEqPreset(text, length, 5, eq.gains5);
    ReadEqPreset(text, length, 10, eq.gains10);
    TonmeshEq_ReadBypassElement(text, length, &eq.bypass);
    std::string().swap(keptOptionsText);
  }
  // The other layout's gains are held to their own steps as well.
  int32_t* other = eq.Five() ? eq.gains10 : eq.gains5;
  const int32_t* otherSteps = eq.Five() ? eq.steps10 : eq.steps5;
  for (int32_t b = 0; b < TONMESH_EQ_MAX_BANDS; ++b)
    other[b] = TonmeshEq_Clamp(other[b], otherSteps[b]);
  ApplyEqSettings();
}

// ---------------------------------------------------------------------------
// Preset files

std::string QelAppTonmeshCoreGlue::EqPresetPrefixed(const std::string& name) {
  const std::string prefix = GetText(TONMESH_MSG_EQ_PRESET_PREFIX);
  return StartsNoCase(name, prefix) ? name : prefix + name;
}

ZvResult QelAppTonmeshCoreGlue::SaveEqPreset() {
  std::string name;
  if (!dialogs || !dialogs->TextEntry(GetText(TONMESH_MSG_EQ_NAME_PROMPT), &name))
    return ZV_ERR_ARG;
  return SaveEqPresetAs(name.c_str());
}

ZvResult QelAppTonmeshCoreGlue::SaveEqPresetAs(const char* typed) {
  const std::string name = typed ? typed : "";
  const TonmeshUserFileBox box = UserFileBox();
  if (!CheckPresetName(name, box)) return ZV_ERR_ARG;
  // The prefix marks the file as the user's own (only those can be renamed
  // and deleted); the preset keeps the name as typed.
  const std::string path = std::string(TONMESH_EQ_PRESETS_FOLDER) + "/" + EqPresetPrefixed(name) +
                           "." + std::to_string(eq.bandCount) + "band";
  std::string text;
  TonmeshEq_WritePresetFile(eq.bandCount, name, eq.Gains(), &text);
  const std::string full = MakeDataPath(path);
  ZvFile_CreateParentDirectories(full.c_str());
  // A preset of that name goes only after a Yes to the question naming its
  // file.
  const TonmeshUserWrite written = TonmeshUserFile_WriteChosen(
      full, std::string(), box, [&text](const std::string& at, PfOutputFile::RenameFn rename) {
        return TonmeshMix_WriteFileAtomic(at.c_str(), text.data(), text.size(), rename);
      });
  if (written != TonmeshUserWrite::kWritten) return ZV_ERR_ARG;
  // Set only once the file is written, so a refused or failed save leaves the current name alone.
  eq.Name() = name;
  return ZV_OK;
}

// Goes by the current layout: with five bands, "rock.10band" is not a preset file and stays out of
// the list.
int32_t QelAppTonmeshCoreGlue::IsEqPresetFile(const char* name) const {
  return name && EndsNoCase(name, eq.Five() ? ".5band" : ".10band") ? 1 : 0;
}

const std::vector<std::string>& QelAppTonmeshCoreGlue::FillEqPresetList() {
  eq.rows.clear();
  eq.files.clear();
  eq.commandRows = 0;
  if (eq.listMode == 0 && options.fxeqShowAdv == 1) {
    // Setting rows, as the lists show them.
    if (eq.editItems) {
      // LoadEqPreset takes the row number as the command, so this order is fixed: 0 toggles the
      // edit rows, 1 saves, 2 renames and 3 deletes.
      for (int32_t id : {TONMESH_MSG_EQ_HIDE_EDIT, TONMESH_MSG_EQ_SAVE, TONMESH_MSG_EQ_RENAME,
                         TONMESH_MSG_EQ_DELETE})
        eq.rows.push_back(std::string("<") + GetText(id));
    } else {
      eq.rows.push_back(std::string("<") + GetText(TONMESH_MSG_EQ_SHOW_EDIT));
    }
    eq.commandRows = static_cast<int32_t>(eq.rows.size());
    // Command rows get empty paths so that one index serves both rows and files, as LoadEqPreset
    // and EqPanelClose expect.
    eq.files.assign(eq.rows.size(), std::string());
  }
  std::vector<std::string> names;
  ZvFileSystem* fs = FileSystem();
  const std::string folder = TONMESH_EQ_PRESETS_FOLDER;
  const std::string listed = dataFolder.empty() ? folder : MakeDataPath(folder);
  if (ZV_DIR* dir = fs ? fs->OpenDir(listed.c_str()) : nullptr) {
    while (ZvDirEntry* e = dir->Next()) {
      if (!e->isDirectory && IsEqPresetFile(e->name)) names.push_back(e->name);
    }
    dir->Release();
  }
  // Names that differ only in case are ordered by their bytes, so the result doesn't hang on the
  // directory's order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = ZvFile_CompareNoCase(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  const std::string prefix = GetText(TONMESH_MSG_EQ_PRESET_PREFIX);
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (eq.listMode == 2 || eq.listMode == 3) {
      // Only the user's own presets can be renamed or deleted.
      const std::string stem = name.substr(0, name.rfind('.'));
      // With an empty prefix the user's own presets can't be told from the others, so none is
      // offered.
      if (prefix.empty() || !StartsNoCase(stem, prefix)) continue;
      eq.rows.push_back(stem);
    } else {
      eq.rows.push_back(path);
    }
    eq.files.push_back(path);
  }
  // An empty list gives -1 here, which the next line raises to 0.
  eq.selectedRow = std::min<int32_t>(eq.selectedRow, static_cast<int32_t>(eq.rows.size()) - 1);
  if (eq.selectedRow < 0) eq.selectedRow = 0;
  Invalidate();
  return eq.rows;
}

int32_t QelAppTonmeshCoreGlue::LoadEqPreset(int32_t row) {
  if (row < 0 || row >= static_cast<int32_t>(eq.rows.size())) return 0;
  if (eq.listMode == 2 || eq.listMode == 3) return RenameOrDeleteEqPreset(row);
  if (row < eq.commandRows) {
    // While the edit rows are hidden there is a single command row, the one that shows them, so it
    // maps to the toggle.
    const int32_t command = eq.editItems ? row : 0;
    switch (command) {
      case 0:
        eq.editItems ^= 1;
        break;
      case 1:
        SaveEqPreset();
        break;
      case 2:
      case 3:
        // The command number doubles as the list mode. The refill below then lists just the user's
        // presets, and the next row chosen goes to RenameOrDeleteEqPreset.
        eq.listMode = command;
        break;
      default:
        break;
    }
    FillEqPresetList();
    return 2;
  }
  const std::string& file = eq.files[static_cast<size_t>(row)];
  std::string text;
  if (LoadDocument(file.c_str(), TONMESH_EQ_PRESET_MAX_BYTES, &text) != ZV_OK) return 0;
  // The file's name stands in first; a name attribute inside the preset then replaces it.
  eq.Name() = NamePart(file);
  ReadEqPreset(text.data(), text.size(), eq.bandCount, eq.Gains());
  ApplyEqSettings();
  eq.selectedRow = row;
  Invalidate();
  return 2;
}

int32_t QelAppTonmeshCoreGlue::RenameOrDeleteEqPreset(int32_t row) {
  if (row < 0 || row >= static_cast<int32_t>(eq.files.size())) return 0;
  const std::string file = eq.files[static_cast<size_t>(row)];
  ZvResult r = ZV_ERR_ARG;
  if (eq.listMode == 2) {
    std::string name;
    if (dialogs && dialogs->TextEntry(GetText(TONMESH_MSG_EQ_RENAME_PROMPT), &name))
      r = RenameEqPreset(file.c_str(), name.c_str());
  } else if (eq.listMode == 3) {
    r = DeleteFileConfirmed(file.c_str());
  }
  // The list returns to its ordinary mode whatever happened, a cancelled dialog included, so each
  // rename or delete has to be chosen anew.
  eq.listMode = 0;
  FillEqPresetList();
  return r == ZV_OK ? 2 : ZV_ERR_ARG;
}

ZvResult QelAppTonmeshCoreGlue::RenameEqPreset(const char* file, const char* newName) {
  const std::string from = file ? file : "";
  const std::string name = newName ? newName : "";
  const TonmeshUserFileBox box = UserFileBox();
  if (from.empty() || !CheckPresetName(name, box)) return ZV_ERR_ARG;
  const size_t slash = from.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : from.substr(0, slash + 1);
  // Cutting the folder off first keeps a dot in a folder name from being taken for the extension:
  // "a.b/rock.5band" splits into "a.b/", "rock" and ".5band".
  const std::string oldFile = from.substr(folder.size());
  const size_t dot = oldFile.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : oldFile.substr(dot);
  const std::string to = folder + EqPresetPrefixed(name) + extension;
  if (to == from) return ZV_OK;
  std::string text;
  // Read while the old path still names the file. If no preset element is found in the text, the
  // rewrite below is skipped and the move alone stands.
  LoadDocument(from.c_str(), TONMESH_EQ_PRESET_MAX_BYTES, &text);
  // Never over another preset, even one saved while the name was typed:
  // the no-replace move refuses it, and the person is told why.
  errno = 0;
  if (ZvFile_Rename(MakeDataPath(from).c_str(), MakeDataPath(to).c_str()) != 0) {
    // Saved at once, because the calls below may change errno. If it was left at 0, the message
    // falls back to EIO.
    const int err = errno;
    const std::string why =
        err == EEXIST || TonmeshUserFile_IsTaken(MakeDataPath(to))
            ? "A preset named \"" + ZvUtf8_ShowBytes(name) +
                  "\" is there already. Choose another name."
            : "The preset could not be renamed (" +
                  std::string(std::strerror(err ? err : EIO)) + ").";
    if (box) box("Not renamed", why.c_str(), 0);
    return ZV_ERR_ARG;
  }
  // The preset inside takes the new name too.
  const int32_t bands = EndsNoCase(extension, ".5band") ? 5 : 10;
  int32_t gains[TONMESH_EQ_MAX_BANDS] = {};
  std::string oldName = NamePart(from);
  if (TonmeshEq_ReadElement(text.data(), text.size(), bands, gains, &oldName)) {
    std::string renamed;
    TonmeshEq_WritePresetFile(bands, name, gains, &renamed);
    TonmeshMix_WriteFileAtomic(MakeDataPath(to).c_str(), renamed.data(), renamed.size(),
                               renameFile);
  }
  std::string& current = bands == 5 ? eq.name5 : eq.name10;
  // The equaliser's own name follows when it matches the renamed preset's old one, in the layout
  // given by the file's extension, which need not be the current layout.
  if (current == oldName) current = name;
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// The panel

void QelAppTonmeshCoreGlue::EqPanelClose() {
  eq.listMode = 0;
  FillEqPresetList();
  // The first preset row is the default until a match is found. Both the plain and the prefixed
  // name are compared, because a saved preset keeps the name as typed while its file carries the
  // prefix.
  eq.selectedRow = eq.commandRows;
  for (size_t i = 0; i < eq.files.size(); ++i) {
    const std::string stem = eq.files[i].empty() ? std::string() : NamePart(eq.files[i]);
    if (!stem.empty() && (stem == eq.Name() || stem == EqPresetPrefixed(eq.Name())))
      eq.selectedRow = static_cast<int32_t>(i);
  }
  Invalidate();
}

bool QelAppTonmeshCoreGlue::EqBandKey(int32_t linkIndex, int32_t steps) {
  const int32_t count = static_cast<int32_t>(eq.panel.areas.size());
  if (eq.focus < 0 || eq.focus >= count) return false;
  const TonmeshEqArea& area = eq.panel.areas[static_cast<size_t>(eq.focus)];
  // A link other than -1 moves the focus to that area and leaves the gains alone; one outside the
  // panel's areas makes the key count as unused. With -1 the key changes the focused band instead.
  const int32_t link = area.link[linkIndex];
  if (link != -1) {
    if (link < 0 || link >= count) return false;
    eq.focus = link;
  } else if (area.action >= 0 && area.action < eq.bandCount) {
    const int32_t b = area.action;
    SetEqBandGain(
        b, static_cast<int64_t>(eq.Gains()[b]) + static_cast<int64_t>(steps) * eq.Steps()[b]);
  }
  Invalidate();
  return true;
}

// On a band without a link, -1 lowers the gain by one step and 1 raises it by one.
int32_t QelAppTonmeshCoreGlue::EqKeyUp(int32_t n) { return EqBandKey(n == -1 ? 0 : 1, n) ? 1 : 0; }

// The sign is turned round here: on a band without a link, -1 raises the gain by one step and 1
// lowers it.
int32_t QelAppTonmeshCoreGlue::EqKeyDown(int32_t n) {
  return EqBandKey(n == -1 ? 2 : 3, -n) ? 1 : 0;
}

int32_t QelAppTonmeshCoreGlue::EqPenDown(int32_t x, int32_t y) {
  const TonmeshEqPanel& panel = eq.panel;
  int32_t hit = -1;
  for (size_t i = 0; i < panel.areas.size() && hit < 0; ++i) {
    const TonmeshEqArea& a = panel.areas[i];
    // An area's edges may come in either order. The lower edge belongs to it and the higher one
    // doesn't, so neighbours sharing an edge don't both claim it; where areas overlap, the first
    // listed wins.
    if (x >= std::min(a.left, a.right) && x < std::max(a.left, a.right) &&
        y >= std::min(a.top, a.bottom) && y < std::max(a.top, a.bottom))
      hit = static_cast<int32_t>(i);
  }
  if (hit < 0) return 0;
  eq.focus = hit;
  const int32_t action = panel.areas[static_cast<size_t>(hit)].action;
  if (action == TONMESH_EQ_ACTION_CLOSE) {
    EqPanelClose();
    return TONMESH_EQ_CLOSE_PANEL;
  }
  if (action == TONMESH_EQ_ACTION_CANCEL) {
    RestoreEqState();
  } else if (action >= 0 && action < eq.bandCount && panel.sliderHeight >= 1) {
    // The slider spans +14 steps at its top to -14 at its bottom.
    int64_t k =
        (static_cast<int64_t>(panel.sliderTop) - y) * (2 * TONMESH_EQ_STEPS) / panel.sliderHeight +
        TONMESH_EQ_STEPS;
    // With 14 steps, sliderTop 100 and sliderHeight 140, y 100 gives 14, y 170 gives 0 and y 240
    // gives -14. The clamp covers an area that reaches past its slider, and the height test above
    // prevents a division by zero.
    k = std::clamp<int64_t>(k, -TONMESH_EQ_STEPS, TONMESH_EQ_STEPS);
    SetEqBandGain(action, k * eq.Steps()[action]);
  }
  Invalidate();
  return 1;
}

// Acts on the focused area as EqPenDown does for close and cancel. A band falls to the default and
// returns 0, since its gain is changed by the keys and the pen instead.
int32_t QelAppTonmeshCoreGlue::EqCommand() {
  if (eq.focus < 0 || eq.focus >= static_cast<int32_t>(eq.panel.areas.size())) return 0;
  switch (eq.panel.areas[static_cast<size_t>(eq.focus)].action) {
    case TONMESH_EQ_ACTION_CLOSE:
      EqPanelClose();
      return TONMESH_EQ_CLOSE_PANEL;
    case TONMESH_EQ_ACTION_CANCEL:
      RestoreEqState();
      Invalidate();
      return 1;
    case TONMESH_EQ_ACTION_NONE:
      return 1;
    default:
      return 0;
  }
}
