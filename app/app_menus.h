#pragma once
// The application's list menus: rows of text run through the toolkit's
// pop-up menu, each row a record of its sub-list, its command, its text
// (or the catalogue message that gives it) and its flags. The export/import,
// settings and options menus, the option toggles and the output-format list
// are built from tables of these records (app_menus.cpp).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Row flags.
constexpr int32_t TONMESH_ROW_PLAIN = 2;
constexpr int32_t TONMESH_ROW_TICKED = 3;
constexpr int32_t TONMESH_ROW_MARKED = 8;  // command-1 rows while the marking flag is set

// A row of a list menu.
struct TonmeshListItem {
  int32_t parent = 0;   // 0 a top-level row, else the sub-list it belongs to
  int32_t command = 0;  // the chosen result; -n opens sub-list n
  std::string text;     // filled before the menu runs (empty: asked of the callback)
  int32_t messageId = 0;
  int32_t flags = TONMESH_ROW_PLAIN;
  // Kept beside the row: what the row stands for (the output-format list's
  // rate and channels).
  int32_t value1 = 0;
  int32_t value2 = 0;
};

// Call flags of a list callback (the pop-up menu's).
constexpr uint32_t TONMESH_LIST_LABEL = 1;
constexpr uint32_t TONMESH_LIST_LEFT = 2;
constexpr uint32_t TONMESH_LIST_RIGHT = 4;
constexpr uint32_t TONMESH_LIST_CHOSEN = 8;

// A list callback: a label query (TONMESH_LIST_LABEL) answers in *label; a
// choice answers 2 to keep the menu open with new labels, 1 to keep it open
// as it is, anything else to close it with the row chosen.
using TonmeshListCallback =
    std::function<int32_t(TonmeshListItem* item, uint32_t flags, std::string* label)>;

// The option toggles and the output-format list's command.
enum TonmeshOptionCommand : int32_t {
  TONMESH_OPT_AUTO_PREVIEW = 21,
  TONMESH_OPT_SAMPLE_ADVANCED = 22,
  TONMESH_OPT_EQ_ADVANCED = 23,
  TONMESH_OPT_FULL_NAMES = 24,
  TONMESH_OPT_RECORD_OPTIONS = 25,
  TONMESH_OPT_FILE_OPEN = 26,
  TONMESH_OPT_VOICE_ADVANCED = 27,
  TONMESH_OPT_RECORD_ADVANCED = 28,
  TONMESH_OPT_OUTPUT_FORMAT = 31,
  TONMESH_OPT_SOUND_BANK = 33,  // a file chooser for the bank the mix plays
  // The synthesiser's switches, kept in <dls reverb= chorus= filter=>; they
  // apply to the synthesisers made afterwards (the cells are made again).
  TONMESH_OPT_SYNTH_REVERB = 34,
  TONMESH_OPT_SYNTH_CHORUS = 35,
  TONMESH_OPT_SYNTH_FILTER = 36,
};
// The settings menu's row that opens the options list.
constexpr int32_t TONMESH_MENU_OPTIONS_LIST = 30;
// The settings menu's row about the current pack.
constexpr int32_t TONMESH_MENU_PACK_INFO = 45;

// The longest text resource read, in bytes.
constexpr size_t TONMESH_TEXT_RESOURCE_MAX = 1999;

// The output formats offered, best first.
struct TonmeshOutputFormat {
  int32_t rate;
  int32_t channels;
};
extern const TonmeshOutputFormat kTonmeshOutputFormats[8];

// The rows of the output-format list for a device's highest rate and
// channel count, the current format's row ticked; each row keeps its rate
// and channels beside it. rowText gives a row's text.
std::vector<TonmeshListItem> TonmeshOutputFormat_Rows(
    int32_t maxRate, int32_t maxChannels, int32_t currentRate, int32_t currentChannels,
    const std::function<std::string(int32_t rate, int32_t channels)>& rowText);

