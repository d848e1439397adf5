// List menus: the runner over the toolkit's pop-up menu and its item texts,
// the export/import, settings and options menus, the option toggles, the
// output-format list, and two loaders used from the menus (text resources,
// a DLS bank) with the stream set-up they feed.

#include "app/app_menus.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "app/tonmesh_app.h"
#include "app/tonmesh_text_format.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_stream.h"
#include "gui/zv_file_dialog.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_popup_menu.h"
#include "mixer/qel_context.h"
#include "sound/dls.h"

// Builds the app's menus as vectors of TonmeshListItem and carries out what is chosen in them.
// Each menu goes through RunListDialog, which copies the rows into pop-up records, runs the
// pop-up, and routes label queries and choices back through ListTrampoline to the menu's callback.
// Option toggles change glue_.options and save them at once; the synthesiser ones also get the
// MIDI cells remade. Changing the sound bank follows a strict order: stop playback, release the
// content, swap the bank, then reload the cells, so that nothing plays from a bank that is going
// away.
const TonmeshOutputFormat kTonmeshOutputFormats[8] = {
    {44100, 2}, {44100, 1}, {32000, 2}, {32000, 1}, {22050, 2}, {22050, 1}, {16000, 2}, {16000, 1}};

// Keeps the table's order, highest rate first and stereo before mono. Commands are numbered from 1
// over the rows that remain: with a limit of 32000 and one channel the rows are 32000, 22050 and
// 16000 mono, with commands 1, 2 and 3. A command is therefore no index into the table, and
// callers must read value1 and value2.
std::vector<TonmeshListItem> TonmeshOutputFormat_Rows(
    int32_t maxRate, int32_t maxChannels, int32_t currentRate, int32_t currentChannels,
    const std::function<std::string(int32_t rate, int32_t channels)>& rowText) {
  std::vector<TonmeshListItem> rows;
  for (const TonmeshOutputFormat& f : kTonmeshOutputFormats) {
    if (f.rate > maxRate || f.channels > maxChannels) continue;
    TonmeshListItem r;
    r.command = static_cast<int32_t>(rows.size()) + 1;
    r.text = rowText ? rowText(f.rate, f.channels) : std::string();
    // At most one row is ticked, as each pair occurs once in the table; none is if the current
    // format is not among the rows.
    r.flags = f.rate == currentRate && f.channels == currentChannels ? TONMESH_ROW_TICKED
                                                                     : TONMESH_ROW_PLAIN;
    r.value1 = f.rate;
    r.value2 = f.channels;
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

// Catalogue ids of the menus.
enum : int32_t {
  kTitleMenus = 625,
  kTitleOptions = 56,
  kTitleOutputFormat = 55,
  kLabelOutputFormat = 345,
  kLabelListOptions = 1094,
  kLabelImport = 1317,
  kLabelExport = 298,
  kLabelOpenPiece = 551,
  kLabelPackInfo = 273,
  kLabelSoundBank = 552,
  kTitleSoundBank = 553,
  kTextNotABank = 1390,
  kLabelBuiltInBank = 1391,
  kLabelBankFile = 1392,
  // The template that RunOutputFormatList fills with the rate and then the word for mono or
  // stereo.
  kRateFormat = 419,
  kMono = 379,
  kStereo = 380,
};

// Two text ids for one option: GetToggleLabel shows `on` while ToggleState gives 1 and `off`
// otherwise.
struct ToggleLabels {
  int32_t command;
  int32_t on;
  int32_t off;
};
// A command listed here takes its label from its state and ignores messageId. The commands are
// plain numbers and must stay equal to the TONMESH_OPT_ constants that ToggleState switches on.
// For the first row, command 21 shows text 373 when on and 352 when off.
const ToggleLabels kToggleLabels[] = {{21, 373, 352},   {22, 371, 350},   {23, 370, 347},
                                      {24, 372, 351},   {25, 374, 353},   {26, 381, 386},
                                      {27, 376, 358},   {28, 375, 357},   {34, 1393, 1394},
                                      {35, 1395, 1396}, {36, 1397, 1398}};

// Relies on the synthesiser options being numbered together from reverb to filter; any option
// given a number between them would be taken for one of them.
bool IsSynthToggle(int32_t command) {
  return command >= TONMESH_OPT_SYNTH_REVERB && command <= TONMESH_OPT_SYNTH_FILTER;
}

// What a running list menu hands its trampoline.
struct ListRun {
  QelAppTonmeshCoreScreens* core;
  // The pointers are borrowed from RunListDialog's arguments and are good only while that call is
  // running.
  std::vector<TonmeshListItem>* items;
  const TonmeshListCallback* callback;
  std::vector<std::string> labels;  // answers of label queries, one per row
};

// Connects the pop-up's plain function callback to the menu's std::function: context1 carries the
// ListRun and the item's unused word carries the row index. A missing piece gives ZV_ERR_UNKNOWN.
int32_t ListTrampoline(ZvPopupMenuCall* call) {
  auto* run = reinterpret_cast<ListRun*>(call ? call->context1 : 0);
  if (!run || !call->item || !*run->callback) return ZV_ERR_UNKNOWN;
  // The cast turns a negative value into a very large one, so the single bounds test below rejects
  // both ends.
  const size_t index = static_cast<size_t>(call->item->unused);
  if (index >= run->items->size()) return ZV_ERR_UNKNOWN;
  TonmeshListItem* item = &(*run->items)[index];
  std::string label;
  const int32_t r = (*run->callback)(item, call->flags, &label);
  if (call->flags & ZV_POPUP_CALL_LABEL) {
    // The text is kept in the run before its pointer is handed out, because the local string is
    // gone once this function returns. A later query for the same row overwrites it.
    run->labels[index] = label;
    call->label = run->labels[index].c_str();
  }
  return r;
}

}  // namespace

int32_t TonmeshHostUi::RunPopupMenu(QelAppTonmesh* owner, ZvPopupMenuRequest* request) {
  return ZvRunPopupMenu(owner, request);
}

// ---------------------------------------------------------------------------
// The runner and its texts

int32_t QelAppTonmeshCoreScreens::RunListDialog(std::vector<TonmeshListItem>* items,
                                                int32_t titleId, int32_t value,
                                                std::string* textOut, int32_t textMode,
                                                const TonmeshListCallback& callback) {
  // An empty list, a null one or a missing user interface returns ZV_ERR_ARG, the same value as a
  // dialog closed without a choice, so callers cannot tell the two apart.
  if (!items || items->empty() || !ui_) return ZV_ERR_ARG;
  // With a callback the caller has to fill in the texts itself, because a row left empty on
  // purpose is one whose label the callback supplies.
  if (!callback) FillItemTexts(items);
  // labels gets its full size here and must not grow during the run: the pop-up may hold pointers
  // into its strings.
  ListRun run{this, items, &callback, std::vector<std::string>(items->size())};
  // The pop-up's records point into ours; the row's index rides in the word
  // the pop-up leaves alone.
  std::vector<ZvPopupMenuItem> rows(items->size() + 1);
  for (size_t i = 0; i < items->size(); ++i) {
    const TonmeshListItem& it = (*items)[i];
    rows[i].menuId = it.parent;
    rows[i].value = it.command;
    // An empty text becomes a null label, which is how a row asks for its label. The other labels
    // point into items, so the vector must not be changed while the pop-up runs.
    rows[i].label = it.text.empty() ? nullptr : it.text.c_str();
    rows[i].unused = static_cast<intptr_t>(i);
    rows[i].flags = static_cast<uint32_t>(it.flags);
  }
  // The extra record with menu id -1 marks the end of the array for the pop-up, which is given no
  // count.
  rows.back().menuId = -1;
  ZvPopupMenuRequest request;
  request.options = static_cast<uint32_t>(textMode);
  request.firstMenu = value;
  request.items = rows.data();
  request.title = GetText(titleId);
  if (callback) {
    request.callback = &ListTrampoline;
    // run is a local variable; this is sound because RunPopupMenu returns only after the menu has
    // closed.
    request.context1 = reinterpret_cast<intptr_t>(&run);
  }
  UpdateSoftKeys();
  const int32_t r = ui_->RunPopupMenu(owner_, &request);
  UpdateSoftKeys();
  Invalidate(0);
  if (r != ZV_POPUP_CHOSEN) return ZV_ERR_ARG;
  if (textOut) *textOut = request.chosenLabel;
  return request.chosenValue;
}

// Only rows with a message id above 0 are overwritten, so a text set by the caller survives in the
// others.
void QelAppTonmeshCoreScreens::FillItemTexts(std::vector<TonmeshListItem>* items) {
  if (!items) return;
  for (TonmeshListItem& it : *items) {
    if (it.messageId > 0) it.text = GetText(it.messageId);
  }
}

// Does nothing unless markingFlag_ is set. The mark is added to the row's flags, so a tick already
// there is kept.
void QelAppTonmeshCoreScreens::MarkCommandOne(std::vector<TonmeshListItem>* items) {
  if (!items || !markingFlag_) return;
  for (TonmeshListItem& it : *items) {
    if (it.command == 1) it.flags |= TONMESH_ROW_MARKED;
  }
}

// ---------------------------------------------------------------------------
// The menus

int32_t QelAppTonmeshCoreScreens::RunCommandMenu(std::vector<TonmeshListItem> items) {
  // items is this function's own copy, so the rows outlive the modal run whatever the caller does
  // with its vector. Texts are filled here because RunListDialog skips that step when it has a
  // callback.
  MarkCommandOne(&items);
  FillItemTexts(&items);
  const TonmeshListCallback callback = [this](TonmeshListItem* item, uint32_t flags,
                                              std::string* label) -> int32_t {
    if (flags & TONMESH_LIST_LABEL) return GetToggleLabel(*item, label);
    // The command is carried out while the menu is still open; the value RunListDialog returns
    // afterwards only reports what was chosen.
    const int32_t r = glue_.OnMenuItem(item->command, static_cast<int32_t>(flags));
    // A toggle relabels its row; a command closes the menu.
    return r == 2 && item->command >= 21 && item->command <= 28 ? 2 : 0;
  };
  return RunListDialog(&items, kTitleMenus, 0, nullptr, 0, callback);
}

// Each row is parent, command and message id. The row with command -61 stands for a submenu, and
// the rows with parent 61, commands 62 to 66, are its contents.
int32_t QelAppTonmeshCoreScreens::RunExportImportMenu() {
  std::vector<TonmeshListItem> items;
  const int32_t rows[][3] = {{0, 60, 1343},  {0, 54, 1320},  {0, 55, 1322},
                             {0, -61, 1324}, {61, 62, 1333}, {61, 63, 1335},
                             {61, 64, 1337}, {61, 65, 1339}, {61, 66, 1341}};
  for (const auto& r : rows) {
    TonmeshListItem it;
    it.parent = r[0];
    it.command = r[1];
    it.messageId = r[2];
    items.push_back(it);
  }
  return RunCommandMenu(std::move(items));
}

// The rows carry commands only; a choice is carried out by glue_.OnMenuItem through the callback
// that RunCommandMenu installs.
int32_t QelAppTonmeshCoreScreens::RunSettingsMenu() {
  std::vector<TonmeshListItem> items(5);
  items[0].command = TONMESH_MENU_IMPORT;
  items[0].messageId = kLabelImport;
  items[1].command = TONMESH_MENU_EXPORT;
  items[1].messageId = kLabelExport;
  // The option toggles are reached from here too, and the synth editor on
  // a piece from the recent files or the packs.
  items[2].command = TONMESH_MENU_OPTIONS_LIST;
  items[2].messageId = kTitleOptions;
  items[3].command = TONMESH_MENU_OPEN_CONTENT;
  items[3].messageId = kLabelOpenPiece;
  items[4].command = TONMESH_MENU_PACK_INFO;
  items[4].messageId = kLabelPackInfo;
  return RunCommandMenu(std::move(items));
}

int32_t QelAppTonmeshCoreScreens::ShowOptionsList() {
  std::vector<TonmeshListItem> items;
  // A message id of 0 marks a toggle, whose label depends on its state and comes from
  // GetToggleLabel.
  auto row = [&items](int32_t parent, int32_t command, int32_t messageId) {
    TonmeshListItem it;
    it.parent = parent;
    it.command = command;
    it.messageId = messageId;
    items.push_back(it);
  };
  row(0, TONMESH_OPT_OUTPUT_FORMAT, kLabelOutputFormat);
  row(0, TONMESH_OPT_SOUND_BANK, kLabelSoundBank);
  row(0, TONMESH_OPT_SYNTH_REVERB, 0);
  row(0, TONMESH_OPT_SYNTH_CHORUS, 0);
  row(0, TONMESH_OPT_SYNTH_FILTER, 0);
  // Heads the submenu whose rows have parent 32; the two numbers have to match.
  row(0, -32, kLabelListOptions);
  row(32, TONMESH_OPT_FULL_NAMES, 0);
  row(32, TONMESH_OPT_AUTO_PREVIEW, 0);
  row(32, TONMESH_OPT_SAMPLE_ADVANCED, 0);
  row(32, TONMESH_OPT_FILE_OPEN, 0);
  row(0, TONMESH_OPT_RECORD_OPTIONS, 0);
  row(0, TONMESH_OPT_EQ_ADVANCED, 0);
  row(0, TONMESH_OPT_RECORD_ADVANCED, 0);
  row(0, TONMESH_OPT_VOICE_ADVANCED, 0);
  MarkCommandOne(&items);
  FillItemTexts(&items);
  // Rows without a message ask for their labels; the others keep theirs.
  for (TonmeshListItem& it : items) {
    // Clearing the text makes RunListDialog pass a null label, so the pop-up queries the callback
    // and the row can show its new state after each toggle.
    if ((it.command >= 21 && it.command <= 28) || IsSynthToggle(it.command)) it.text.clear();
  }
  const TonmeshListCallback callback = [this](TonmeshListItem* item, uint32_t flags,
                                              std::string* label) -> int32_t {
    return OptionsCallback(item, flags, label);
  };
  // Each row acts when chosen; OK leaves the list.
  return RunListDialog(&items, kTitleOptions, 0, nullptr, ZV_POPUP_OK_CLOSES, callback);
}

// The page is stored before the list opens. The list is modal, so RefreshSelection runs after it
// has closed and picks up whatever was changed in it.
int32_t QelAppTonmeshCoreScreens::OpenOptions(int32_t page) {
  optionsPage_ = page;
  ShowOptionsList();
  RefreshSelection();
  return 0;
}

int32_t QelAppTonmeshCoreScreens::OptionsCallback(TonmeshListItem* item, uint32_t flags,
                                                  std::string* label) {
  if (!item) return ZV_ERR_UNKNOWN;
  // Label queries are answered first, so a request for a text can never flip an option, whatever
  // other flags come with it.
  if (flags & TONMESH_LIST_LABEL) return GetToggleLabel(*item, label);
  if (flags & (TONMESH_LIST_LEFT | TONMESH_LIST_RIGHT | TONMESH_LIST_CHOSEN))
    return OnOptionCommand(item->command, static_cast<int32_t>(flags));
  return ZV_ERR_UNKNOWN;
}

// ---------------------------------------------------------------------------
// Toggles

int32_t QelAppTonmeshCoreScreens::ToggleState(int32_t command) const {
  // Each case gives exactly 0 or 1, which lets OnOptionCommand flip a state with ^ 1. An unknown
  // command reads as off.
  const TonmeshOptions& o = glue_.options;
  switch (command) {
    case TONMESH_OPT_AUTO_PREVIEW: return o.autoPreview ? 1 : 0;
    case TONMESH_OPT_SAMPLE_ADVANCED: return o.sampleShowAdv ? 1 : 0;
    case TONMESH_OPT_EQ_ADVANCED: return o.fxeqShowAdv ? 1 : 0;
    case TONMESH_OPT_FULL_NAMES: return o.sampleFullName ? 1 : 0;
    case TONMESH_OPT_RECORD_OPTIONS: return o.ringtone.showOptions ? 1 : 0;
    // Only the value 1 counts as on. If fileOpt were 2 the state would read 0, and the next toggle
    // would write 1.
    case TONMESH_OPT_FILE_OPEN: return o.fileOpt == 1 ? 1 : 0;
    case TONMESH_OPT_VOICE_ADVANCED: return o.voice.showAdv2 ? 1 : 0;
    case TONMESH_OPT_RECORD_ADVANCED: return o.ringtone.showAdv ? 1 : 0;
    case TONMESH_OPT_SYNTH_REVERB: return o.dls.reverb != 0 ? 1 : 0;
    case TONMESH_OPT_SYNTH_CHORUS: return o.dls.chorus != 0 ? 1 : 0;
    case TONMESH_OPT_SYNTH_FILTER: return o.dls.filter != 0 ? 1 : 0;
    default: return 0;
  }
}

// Changes the options in memory only; OnOptionCommand saves them afterwards. The synthesiser
// switches are not handled here, since they also need the streams remade, which is
// SetSynthToggle's work.
void QelAppTonmeshCoreScreens::SetToggle(int32_t command, int32_t on) {
  TonmeshOptions& o = glue_.options;
  const int32_t v = on ? 1 : 0;
  switch (command) {
    case TONMESH_OPT_AUTO_PREVIEW: o.autoPreview = v; break;
    case TONMESH_OPT_SAMPLE_ADVANCED: o.sampleShowAdv = v; break;
    case TONMESH_OPT_EQ_ADVANCED: o.fxeqShowAdv = v; break;
    case TONMESH_OPT_FULL_NAMES:
      // Both the option and drawState_ are set before the list is refilled, so that its rows are
      // built with the new setting.
      o.sampleFullName = v;
      // The content list's rows and order follow at once.
      drawState_.wholeFileNames = v;
      if (ListList* pieces = ListOfScreen(TONMESH_SCREEN_CONTENT)) {
        // The rows are rebuilt only while the content screen is showing; on another screen the
        // list is just redrawn.
        if (screen_.load() == TONMESH_SCREEN_CONTENT) FillContentList(nullptr, 1);
        pieces->Redraw();
      }
      break;
    case TONMESH_OPT_RECORD_OPTIONS:
      // Its two companions follow it.
      o.ringtone.showOptions = v;
      o.voice.showOptions = v;
      // RECORD_ADVANCED reads this same field, so switching the record options off switches that
      // toggle off too, and switching them on brings it back on. It can still be changed alone
      // afterwards.
      o.ringtone.showAdv = v;
      break;
    case TONMESH_OPT_FILE_OPEN: o.fileOpt = v; break;
    case TONMESH_OPT_VOICE_ADVANCED: o.voice.showAdv2 = v; break;
    case TONMESH_OPT_RECORD_ADVANCED: o.ringtone.showAdv = v; break;
    default: break;
  }
}

// The order matters: the switch is set, saved and copied into context_->synthFlags before any
// synthesiser is remade, or the new ones would get the old flags. Other commands return before
// anything is saved.
void QelAppTonmeshCoreScreens::SetSynthToggle(int32_t command, int32_t on) {
  TonmeshDlsOptions& d = glue_.options.dls;
  const int32_t v = on ? 1 : 0;
  switch (command) {
    case TONMESH_OPT_SYNTH_REVERB: d.reverb = v; break;
    case TONMESH_OPT_SYNTH_CHORUS: d.chorus = v; break;
    case TONMESH_OPT_SYNTH_FILTER: d.filter = v; break;
    default: return;
  }
  // Kept at once, and into the context the synthesisers are made from.
  glue_.WriteOptions();
  if (context_) context_->synthFlags = TonmeshDls_SynthFlags(glue_.options.dls);
  // A synthesiser keeps the switches it was made with: the MIDI cells are
  // made again. A mix that plays keeps playing: each cell that sounds starts
  // again with its new synthesiser at its track's next bar.
  if (playing_.load() && engine_.Server()) {
    engine_.RemakeMidiStreams();
  } else {
    // When nothing plays, or there is no server, the content can simply be dropped and loaded
    // again. The chain labels are refreshed last, once the cells are back.
    StopPlayback(1);
    glue_.ReleaseAllContent();
    glue_.ReloadAllCells();
    RefreshChainLabels();
  }
  Invalidate(0);
}

// Looks in kToggleLabels first and falls back to the row's message id. label is cleared at the
// start, so a refused row returns an error with an empty text, and a row with neither source gives
// an empty text and ZV_OK.
int32_t QelAppTonmeshCoreScreens::GetToggleLabel(const TonmeshListItem& item, std::string* label) {
  if (!label) return ZV_ERR_ARG;
  label->clear();
  for (const ToggleLabels& t : kToggleLabels) {
    if (t.command != item.command) continue;
    // The voice rows exist only where sound can be captured.
    if (t.command == TONMESH_OPT_VOICE_ADVANCED && !captureAvailable_) return ZV_ERR_ARG;
    *label = GetText(ToggleState(t.command) ? t.on : t.off);
    return ZV_OK;
  }
  *label = item.messageId > 0 ? GetText(item.messageId) : "";
  return ZV_OK;
}

// Returns 2 for every command it carries out, the value that has a row relabelled, and
// ZV_ERR_UNKNOWN for anything it does not know.
int32_t QelAppTonmeshCoreScreens::OnOptionCommand(int32_t command, int32_t flags) {
  // Label queries are not choices.
  if (!(flags & (TONMESH_LIST_LEFT | TONMESH_LIST_RIGHT | TONMESH_LIST_CHOSEN)))
    return ZV_ERR_UNKNOWN;
  if (command == TONMESH_OPT_OUTPUT_FORMAT) {
    RunOutputFormatList();
    return 2;
  }
  if (command == TONMESH_OPT_SOUND_BANK) {
    ChooseSoundBank();
    return 2;
  }
  // SetSynthToggle saves the options itself, so this branch needs no WriteOptions.
  if (IsSynthToggle(command)) {
    SetSynthToggle(command, ToggleState(command) ^ 1);
    RefreshSelection();
    return 2;
  }
  // Relies on the constants from AUTO_PREVIEW to RECORD_ADVANCED forming one range. A number
  // inside it without a case in SetToggle would change nothing and still return 2.
  if (command < TONMESH_OPT_AUTO_PREVIEW || command > TONMESH_OPT_RECORD_ADVANCED)
    return ZV_ERR_UNKNOWN;
  SetToggle(command, ToggleState(command) ^ 1);
  // Kept at once: a crash later must not lose the setting.
  glue_.WriteOptions();
  RefreshSelection();
  return 2;
}

// ---------------------------------------------------------------------------
// The output format

int32_t QelAppTonmeshCoreScreens::RunOutputFormatList() {
  // With no channel count known, stereo is assumed, so both mono and stereo rows are offered. The
  // rate has no such default: a bestRate_ below 16000 leaves no rows and the call returns
  // ZV_ERR_ARG.
  const int32_t maxChannels = bestChannels_ > 0 ? bestChannels_ : 2;
  std::vector<TonmeshListItem> rows = TonmeshOutputFormat_Rows(
      bestRate_, maxChannels, engine_.mixRate, engine_.mixChannels,
      [this](int32_t rate, int32_t channels) {
        return TonmeshText_FormatChecked(GetText(kRateFormat),
                                         {rate, GetText(channels == 1 ? kMono : kStereo)});
      });
  if (rows.empty()) return ZV_ERR_ARG;
  const int32_t chosen = RunListDialog(&rows, kTitleOutputFormat, 0, nullptr, 1, nullptr);
  // The row's own values, never the text shown.
  for (const TonmeshListItem& r : rows) {
    if (r.command != chosen) continue;
    // Picking the format already in use returns ZV_OK without calling ChangeMixFormat, so the mix
    // is left undisturbed.
    if (r.value1 != engine_.mixRate || r.value2 != engine_.mixChannels)
      ChangeMixFormat(r.value1, r.value2);
    return ZV_OK;
  }
  return ZV_ERR_ARG;
}

// ---------------------------------------------------------------------------
// Loaders

ZvResult QelAppTonmeshCoreScreens::LoadTextResource(std::string* out, int32_t baseId,
                                                    int32_t index) {
  // out is cleared before the first check that can fail, so after an error it holds no text from
  // an earlier call.
  if (!out) return ZV_ERR_ARG;
  out->clear();
  const std::string name = GetText(baseId + index);
  // A catalogue text that is empty or reads "Unknown", in any case, means there is no resource
  // under that id.
  if (name.empty() || ZvFile_CompareNoCase(name.c_str(), "Unknown") == 0) return ZV_ERR_ARG;
  // A catalogue names a file of our content, never one outside it.
  if (name[0] == '/' || name.find("..") != std::string::npos) return ZV_ERR_ARG;
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  if (!zv) return ZV_ERR_ARG;
  ZvStream* s = zv->fileSystem.OpenStream(("corvastrelle/tonmesh/" + name).c_str());
  if (!s) return ZV_ERR_ARG;
  char buffer[TONMESH_TEXT_RESOURCE_MAX];
  size_t got = 0;
  // A stream may deliver less than asked for, so reading goes on until the buffer is full or a
  // read gives nothing. A longer file is cut at TONMESH_TEXT_RESOURCE_MAX.
  while (got < sizeof buffer) {
    const int64_t n = s->Read(buffer + got, sizeof buffer - got);
    // The end of the stream and a read error are treated alike: the bytes read so far are kept,
    // and only a total of 0 is reported as a failure.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  s->Release();
  out->assign(buffer, got);
  return got > 0 ? ZV_OK : ZV_ERR_ARG;
}

// With activate 0 this is a trial: the bank is parsed, checked and released, and the mix goes on
// playing. With any other value the checked bank replaces the current one. No failure path touches
// the bank in use.
ZvResult QelAppTonmeshCoreScreens::LoadDlsBank(const char* path, int32_t activate) {
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  // Two dots are refused anywhere in the path, so a file called "a..b.dls" is turned down as well
  // as a step to a parent folder.
  if (!zv || !path || !*path || std::strstr(path, "..")) return ZV_ERR_ARG;
  uint32_t size = 0;
  // The bank is made over this buffer, so the bytes have to live as long as it does. Failure paths
  // and the trial load free them on return, after the bank has been released.
  std::unique_ptr<uint8_t[]> data(zv->fileSystem.LoadFile(path, &size));
  if (!data || size == 0) return ZV_ERR_ARG;
  QelMomDlsLoadOptions options;
  options.context = context_;
  QelMomDls* bank = QelMomDls::Create(data.get(), size, &options);
  if (!bank) return ZV_ERR_ARG;
  // A bank without instruments would leave every MIDI cell silent.
  if (!bank->GetCollection() || bank->GetCollection()->instruments.empty()) {
    bank->Release();
    return ZV_ERR_ARG;
  }
  if (!activate) {
    bank->Release();
    return ZV_OK;
  }
  StopPlayback(1);
  // No cell may play from the old bank while it goes: release the content,
  // swap, and load it again with the new one.
  glue_.ReleaseAllContent();
  QelMomDls* old = engine_.bank;
  {
    // The lock covers only the exchange of the pointer. The old bank is released outside it, so
    // that work does not hold up others waiting for appLock.
    ZvMutexLock lock(engine_.appLock);
    engine_.bank = bank;
  }
  // The old bank goes before bankData_ is overwritten, because the move below frees the bytes that
  // bank was made from.
  if (old) old->Release();
  bankData_ = std::move(data);
  bankSize_ = size;
  glue_.bankPath = path;
  glue_.ReloadAllCells();
  RefreshChainLabels();
  Invalidate(0);
  return ZV_OK;
}

// The caller must have stopped playback and released the content first, as UseBuiltInBank does.
// The bank is released before its bytes, and calling this with no bank loaded does no harm.
void QelAppTonmeshCoreScreens::ReleaseDlsBank() {
  QelMomDls* old = engine_.bank;
  {
    ZvMutexLock lock(engine_.appLock);
    engine_.bank = nullptr;
  }
  if (old) old->Release();
  bankData_.reset();
  bankSize_ = 0;
  glue_.bankPath.clear();
}

// Returns 1 only when the bank was really changed; cancelling, a file that will not load and a
// missing user interface all give 0.
int32_t QelAppTonmeshCoreScreens::ChooseSoundBank() {
  // Without a user interface there is nothing to ask with, so this returns before any dialog is
  // tried.
  if (!ui_) return 0;
  // With a bank of its own chosen, the mix can go back to the built-in one.
  if (engine_.bank || !glue_.options.dls.file.empty()) {
    // Answer 0 is the built-in bank and 1 is a file; anything else leaves everything as it is. The
    // question is also asked when a path is remembered in the options but no bank is loaded, so
    // that the path can be cleared.
    const int32_t which = ChooseItem(GetText(kTitleSoundBank),
                                     {GetText(kLabelBuiltInBank), GetText(kLabelBankFile)}, 1);
    if (which == 0) return UseBuiltInBank();
    if (which != 1) return 0;
  }
  std::string path;
  if (!ui_->ChooseFile(owner_, "corvastrelle", nullptr, &path) || path.empty()) return 0;
  // A test load first: a file that is no bank changes nothing.
  if (LoadDlsBank(path.c_str(), 0) != ZV_OK) {
    // The message shows only the part after the last slash: "/banks/piano.dls" becomes
    // "piano.dls". A path with no slash is shown whole.
    const char* slash = std::strrchr(path.c_str(), '/');
    const std::string text =
        TonmeshText_FormatChecked(GetText(kTextNotABank), {slash ? slash + 1 : path.c_str()});
    MessageBox(GetText(kTitleSoundBank), text.c_str(), 0);
    return 0;
  }
  // The file is read and parsed a second time, and this load can still fail. The path is saved
  // only after it succeeds, so the options keep the previous choice otherwise.
  if (LoadDlsBank(path.c_str(), 1) != ZV_OK) return 0;
  glue_.options.dls.file = path;
  glue_.WriteOptions();
  return 1;
}

int32_t QelAppTonmeshCoreScreens::UseBuiltInBank() {
  StopPlayback(1);
  // No cell may play from the old bank while it goes.
  glue_.ReleaseAllContent();
  // Must come after the content is released and before ReloadAllCells, so that the cells are
  // loaded again with engine_.bank already null.
  ReleaseDlsBank();
  // Clearing the saved path as well keeps the old file from being remembered as the chosen bank.
  glue_.options.dls.file.clear();
  glue_.WriteOptions();
  glue_.ReloadAllCells();
  RefreshChainLabels();
  Invalidate(0);
  return 1;
}

void QelAppTonmeshCoreScreens::FillStreamSetup(TonmeshStreamSetup* out) const {
  if (!out) return;
  *out = TonmeshStreamSetup();
  // out was reset just before, so with no bank loaded the bank fields keep their defaults and
  // hasBank is not set.
  out->stream = engine_.FillStreamSetup();
  if (engine_.bank) {
    out->bank = engine_.bank;
    out->bankBytes = bankSize_;
    const DlsCollection* c = engine_.bank->GetCollection();
    // A bank without a collection counts 0 instruments and is still reported through hasBank.
    out->bankInstruments = c ? static_cast<int32_t>(c->instruments.size()) : 0;
    out->hasBank = 1;
  }
}

// Returns true only with a usable path: the dialog must end with ZV_FILE_OK and the chosen path
// must not be empty. path is left as it was if the dialog is not confirmed.
bool TonmeshHostUi::ChooseFile(QelAppTonmesh* owner, const char* root, const char* filter,
                               std::string* path) {
  ZvHostSurface* host = owner ? owner->GetHost() : nullptr;
  if (!host || !root || !path) return false;
  ZvFileDialogRequest request;
  request.openOnFiles = 1;
  // A null or empty filter becomes ".*", which is what ChooseSoundBank gets by passing null. If
  // either field cannot be set, no dialog is shown.
  if (!ZvFileDialog_SetField(request.filter, sizeof request.filter,
                             filter && *filter ? filter : ".*") ||
      !ZvFileDialog_SetField(request.folder, sizeof request.folder, root))
    return false;
  if (ZvRunFileDialog(host, owner, &request) != ZV_FILE_OK) return false;
  *path = request.fullPath;
  return !path->empty();
}
