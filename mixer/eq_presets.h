#pragma once
// The master equaliser of the mix and its presets. The mix runs through one
// "equaliser" unit after the tracks are mixed, while any band gain is not
// zero. The user edits the band gains on the mixer screen's equaliser panel
// in steps (each band at most 14 steps up or down, a step being the band's
// boost from the fixed options divided by 14) and keeps them as presets:
//
//   <?xml version="1.0"?>
//   <presets>
//     <fxeq5 name="P1" bands="0.0000,0.0000,0.0000,0.0000,0.0000"> </fxeq5>
//   </presets>
//
// in "corvastrelle/tonmesh/presets/<name>.5band" (or ".10band"); the same
// element lines keep the current presets inside the options file. Gains
// are 8.24 decibels, written as decimals with four places whatever the
// locale.
//
// This header holds the state and the texts; the core's operations
// (QelAppTonmeshCoreGlue::CreateEqualiser, PushEqGains, the preset list and
// the panel's keys and pen) are declared with the glue and defined in
// eq_presets.cpp. The panel's drawing comes with the screens.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t TONMESH_EQ_MAX_BANDS = 10;
// A band moves at most this many steps up or down.
constexpr int32_t TONMESH_EQ_STEPS = 14;
constexpr const char* TONMESH_EQ_PRESETS_FOLDER = "corvastrelle/tonmesh/presets";
// Preset files larger than this are not presets.
constexpr uint32_t TONMESH_EQ_PRESET_MAX_BYTES = 64u << 10;

// Area actions of the panel besides a band number 0-9.
enum TonmeshEqAction : int32_t {
  TONMESH_EQ_ACTION_NONE = -1,
  TONMESH_EQ_ACTION_CLOSE = -2,
  TONMESH_EQ_ACTION_CANCEL = -3,
  TONMESH_EQ_ACTION_INERT = -999,
};

// What EqPenDown and EqCommand report besides 0 (nothing hit) and 1.
constexpr int32_t TONMESH_EQ_CLOSE_PANEL = 3;

// One area of the panel: its action, its rectangle in pixels of the host
// (the caller turns the skin's corner cells into pixels; right and bottom
// are outside), and the areas the four direction keys move the focus to
// (-1: none; the keys then change the focused band).
struct TonmeshEqArea {
  int32_t action = TONMESH_EQ_ACTION_NONE;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t link[4] = {-1, -1, -1, -1};
};

// The panel as the skin describes it.
struct TonmeshEqPanel {
  std::vector<TonmeshEqArea> areas;
  int32_t initialFocus = 0;
  int32_t sliderTop = 0;     // pixels: the top of a band's slider (+14 steps)
  int32_t sliderHeight = 0;  // pixels from +14 to -14 steps
};

// The equaliser's state in the core.
struct TonmeshEqState {
  int32_t bandCount = 10;  // 5 or 10
  // Gains and steps (8.24) of the 5-band and the 10-band layout.
  int32_t gains5[TONMESH_EQ_MAX_BANDS] = {};
  int32_t gains10[TONMESH_EQ_MAX_BANDS] = {};
  int32_t steps5[TONMESH_EQ_MAX_BANDS] = {};
  int32_t steps10[TONMESH_EQ_MAX_BANDS] = {};
  // Base frequencies of the two layouts (kHz, 8.24; 0 leaves the unit's).
  int32_t baseFrequency5 = 0;
  int32_t baseFrequency10 = 0;
  std::string name5;
  std::string name10;
  // 1: the mix goes out unequalised whatever the gains (the gains stay).
  int32_t bypass = 0;
  // The copy Cancel goes back to.
  int32_t savedGains[TONMESH_EQ_MAX_BANDS] = {};
  std::string savedName;
  // The panel.
  TonmeshEqPanel panel;
  int32_t focus = 0;
  // The preset list: 0 normal, 2 rename, 3 delete; the edit commands shown.
  int32_t listMode = 0;
  int32_t editItems = 0;
  std::vector<std::string> rows;   // as shown
  std::vector<std::string> files;  // per row: the preset's path, empty for a command
  int32_t commandRows = 0;
  int32_t selectedRow = 0;

  bool Five() const { return bandCount == 5; }
  int32_t* Gains() { return Five() ? gains5 : gains10; }
  const int32_t* Gains() const { return Five() ? gains5 : gains10; }
  const int32_t* Steps() const { return Five() ? steps5 : steps10; }
  std::string& Name() { return Five() ? name5 : name10; }
  int32_t BaseFrequency() const { return Five() ? baseFrequency5 : baseFrequency10; }
};

// The step of a band from its boost: boost x 2^24 / 14, truncated, worked
// out in 64 bits and held within 32 (a negative boost gives no range).
int32_t TonmeshEq_StepOfBoost(int32_t boost);
// The centre frequency of a band of the panel as its label ("31", "125",
// "2k", "1.5k"): the base frequency (kHz, 8.24; 0 or less: the unit's
// 31.25 Hz) doubled per band, twice per band in the five-band layout.
std::string TonmeshEq_BandLabel(int32_t baseKhz, bool five, int32_t band);
// A gain within +-14 steps, held within 32 bits.
int32_t TonmeshEq_Clamp(int64_t gain, int32_t step);

// The element line "  <fxeq<n> name=... bands=...> </fxeq<n>>\n" of n
// gains (5 or 10), the name escaped.
void TonmeshEq_WriteElement(int32_t bands, const std::string& name, const int32_t* gains,
                            std::string* out);
// The options file's line that keeps the bypass: "  <fxeqbypass value=\"1\">
// </fxeqbypass>\n" (0 when off).
void TonmeshEq_WriteBypassElement(int32_t bypass, std::string* out);
// The bypass of the text's fxeqbypass element (1 when its value is 1, else
// 0); false, and bypass untouched, when the text holds no such element.
bool TonmeshEq_ReadBypassElement(const char* text, size_t length, int32_t* bypass);
// A whole preset file.
void TonmeshEq_WritePresetFile(int32_t bands, const std::string& name, const int32_t* gains,
                               std::string* out);
// Reads the element fxeq<n> of the text: up to n gains of bands (each
// decimal x 2^24, truncated, held within 32 bits) into the leading entries
// of gains, and the name (unescaped) into name. Absent attributes leave
// their values. False when the text holds no such element. No byte at or
// past text + length is read.
bool TonmeshEq_ReadElement(const char* text, size_t length, int32_t bands, int32_t* gains,
                           std::string* name);
