// The record (10), take (14) and share (12) screens.

#include "app/record_screens.h"

#include <algorithm>
#include <cstring>

#include "app/tonmesh_app.h"
#include "app/tonmesh_names.h"
#include "app/tonmesh_text_format.h"
#include "foundation/zv_clipboard.h"
#include "foundation/zv_file.h"
#include "gui/zv_gadget_list.h"
#include "mixer/file_player.h"
#include "mixer/mix_recording.h"
#include "mixer/user_file.h"

namespace {

enum RecordText : int32_t {
  kTextRecordName = 429,
  kTextTakeNamePrompt = 94,
  kTextTakeRenamePrompt = 96,
  kTextBars = 1164,
  kTextMs = 1165,
  kTextChannels = 1166,
};

std::string Number(int64_t n) { return std::to_string(n); }

// The folder browser's rows below its three commands: folders, and the
// audio files that show what a folder holds.
int32_t AudioFileFilter(void* context, const char* name) {
  // The context is the glue that FillFolderBrowser passes along. The last dot counts and is
  // dropped: "a.b.wav" asks the codecs about "wav". A null name or one without a dot is not
  // listed.
  const auto* glue = static_cast<const QelAppTonmeshCoreGlue*>(context);
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  return glue && dot && glue->codecs.IsAudioExtension(dot + 1) ? 1 : 0;
}

// Keeps the trailing slash, so a file name can be appended directly: "rec/a.wav" gives "rec/", and
// a bare "a.wav" gives an empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension includes its dot. A name whose last dot comes first, such as ".wav", counts as
// having no extension, so StemOf keeps it whole.
std::string ExtensionOf(const std::string& file) {
  const size_t dot = file.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot);
}

// Takes a path or a bare name and cuts just the last extension: "rec/take.v2.wav" gives "take.v2".
std::string StemOf(const std::string& file) {
  const std::string name = FileOf(file);
  const std::string ext = ExtensionOf(name);
  return name.substr(0, name.size() - ext.size());
}

}  // namespace

// Sorts a row by its first characters after leading white space: "<name>", "[x]", "+<x" and "-<x"
// are settings, "(Loops)" is a folder, the rest are files. Null counts as a file, so callers test
// for null themselves.
TonmeshRowKind TonmeshRow_Kind(const char* text) {
  if (!text) return TONMESH_ROW_FILE;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\r') ++p;
  if (*p == '<' || *p == '[') return TONMESH_ROW_SETTING;
  if ((p[0] == '+' || p[0] == '-') && p[1] == '<') return TONMESH_ROW_SETTING;
  if (*p == '(') return TONMESH_ROW_FOLDER;
  return TONMESH_ROW_FILE;
}

// Steps within 1..max and wraps at both ends: with max 8, 8 plus 1 gives 1 and 1 minus 1 gives 8.
// A larger step also lands on the far end and is not carried over.
int32_t TonmeshRow_StepWrap(int32_t value, int32_t step, int32_t max) {
  if (max < 1) return 1;
  // The sum is taken in 64 bits so that an extreme value and step cannot overflow.
  const int64_t v = static_cast<int64_t>(value) + step;
  if (v > max) return 1;
  if (v < 1) return max;
  return static_cast<int32_t>(v);
}

// ---------------------------------------------------------------------------
// The record screen

ZvResult QelAppTonmeshCoreScreens::ShowRecordList(int32_t reset) {
  // Packs that forbid recording stop the call before the screen or the list mode changes.
  if (CheckPacksAllowRecording(1) != ZV_OK) return ZV_ERR_ARG;
  if (reset == 1) {
    // A help page left showing goes.
    if (ListList* help = ListOfScreen(TONMESH_SCREEN_HELP)) help->HideView();
    Invalidate(0);
  }
  // Any nonzero reset returns to the settings rows. Zero keeps the current mode, which is how the
  // folder browser comes back.
  if (reset) glue_.rec.listMode = 0;
  if (screen_.load() != TONMESH_SCREEN_RECORD) SetScreen(TONMESH_SCREEN_RECORD);
  FillRecordList(0);
  return ZV_OK;
}

// Builds the row texts and, beside them, recordRowIds_, where entry i names the setting in row i.
// OnRecordRow looks actions up by that index, so a change to the rows of BuildRecordListItems
// needs the same change here. In the file modes (1 to 3) the ids stay empty.
void QelAppTonmeshCoreScreens::FillRecordList(int32_t selected) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_RECORD);
  if (!list) return;
  const std::vector<std::string> rows = glue_.BuildRecordListItems();
  // The ids of the shown setting rows: the list shows rename, delete and
  // the folder in that order, which the ids name 4, 5 and 3.
  recordRowIds_.clear();
  if (glue_.rec.listMode == 0) {
    const TonmeshRecordOptions& o = glue_.options.ringtone;
    recordRowIds_ = {TONMESH_REC_START, TONMESH_REC_PLAY};
    if (o.showAdv) {
      recordRowIds_.push_back(TONMESH_REC_MORE);
      if (glue_.rec.listExpanded) {
        for (int32_t id : {TONMESH_REC_RENAME, TONMESH_REC_DELETE, TONMESH_REC_FOLDER,
                           TONMESH_REC_BARS, TONMESH_REC_NUMBERED, TONMESH_REC_MIDI})
          recordRowIds_.push_back(id);
        // A MIDI recording has no rate and format rows, so the name row moves up: index 9 with
        // MIDI, 11 without. That is why rows are translated through the ids and not by fixed
        // numbers.
        if (o.recordToMidi != 1) {
          recordRowIds_.push_back(TONMESH_REC_RATE);
          recordRowIds_.push_back(TONMESH_REC_FORMAT);
        }
        recordRowIds_.push_back(TONMESH_REC_NAME);
      }
    }
  }
  SetListRows(list, rows, selected);
  UpdatePlayingRowMark();
}

void QelAppTonmeshCoreScreens::SetListRows(ListList* list, const std::vector<std::string>& rows,
                                           int32_t selected) {
  // The pointers borrow the strings of rows, and a null entry ends the array for SetItems.
  std::vector<const char*> texts;
  for (const std::string& r : rows) texts.push_back(r.c_str());
  texts.push_back(nullptr);
  // Items and selection change inside one update bracket; focus, soft keys and redraw follow once
  // the new rows are in place.
  BeginListUpdate();
  list->SetItems(texts.data(), nullptr, nullptr, 0);
  list->SelectIndex(selected, 0);
  EndListUpdate();
  FocusCurrentList();
  UpdateSoftKeys();
  Invalidate(0);
}

// The rows handed in are ignored: FillRecordList builds the texts and their ids together, which
// keeps the two in step. On another screen the call does nothing.
void QelAppTonmeshCoreScreens::ShowRecordList(const std::vector<std::string>&, int32_t selected) {
  if (screen_.load() == TONMESH_SCREEN_RECORD) FillRecordList(selected);
}

// A null or empty name gives the folder with a trailing slash, which ShowFolderBrowser strips
// again.
std::string QelAppTonmeshCoreScreens::RecordFilePath(const char* name) const {
  QelAppTonmeshCoreGlue& glue = const_cast<QelAppTonmeshCoreGlue&>(glue_);
  return glue.RecordingFolderInUse() + "/" + (name ? name : "");
}

int32_t QelAppTonmeshCoreScreens::DispatchRecordRow(int32_t step) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_RECORD);
  if (!list) return 0;
  // Outside mode 0 the rows are recordings, so the selected text is a file name that needs the
  // folder in front of it. Rows that do not read as files are ignored.
  if (glue_.rec.listMode != 0) {
    const char* name = list->GetSelectedText();
    if (!name || TonmeshRow_Kind(name) != TONMESH_ROW_FILE) return 0;
    return OnRecordFile(RecordFilePath(name), step);
  }
  return OnRecordRow(step);
}

int32_t QelAppTonmeshCoreScreens::OnRecordRow(int32_t step) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_RECORD);
  if (!list) return 0;
  const int32_t row = list->GetSelectedIndex();
  // Without a selection, or with a row that has no id, nothing is done.
  if (row < 0 || static_cast<size_t>(row) >= recordRowIds_.size()) return 0;
  const int32_t id = recordRowIds_[static_cast<size_t>(row)];
  TonmeshRecordOptions& o = glue_.options.ringtone;
  // The tap's side, or the key's step; an activation steps forward.
  if (step == 0) step = list->HasTapPosition() && list->GetTapSide() < 0 ? -1 : 1;
  switch (id) {
    case TONMESH_REC_START:
      glue_.StartRecording(o.recordToMidi == 1 ? 1 : 0);
      return 1;  // back to the mixer, which plays and records
    case TONMESH_REC_PLAY: case TONMESH_REC_RENAME: case TONMESH_REC_DELETE:
      // The mode is set before the refill because FillRecordList reads it to choose between
      // settings and files. Modes: 1 plays, 2 renames, 3 deletes the chosen recording, as
      // OnRecordFile carries out.
      glue_.StopEngineStream();
      glue_.rec.listMode = id == TONMESH_REC_PLAY ? 1 : id == TONMESH_REC_RENAME ? 2 : 3;
      FillRecordList(0);
      return 0;
    case TONMESH_REC_MORE:
      glue_.rec.listExpanded ^= 1;
      break;
    case TONMESH_REC_FOLDER:
      ShowFolderBrowser(RecordFilePath(""));
      return 0;
    case TONMESH_REC_BARS: {
      // A limit of zero or less in the fixed settings means none is given, and the built-in
      // maximum applies.
      const int32_t max = glue_.fixed.maxBarsToRecord > 0 ? glue_.fixed.maxBarsToRecord
                                                         : TONMESH_RECORD_MAX_BARS;
      o.numberBars = TonmeshRow_StepWrap(o.numberBars, step, max);
      break;
    }
    case TONMESH_REC_NUMBERED:
      // Any stored value other than 1 counts as off, so the first toggle yields 1.
      o.autoNumber = o.autoNumber == 1 ? 0 : 1;
      break;
    case TONMESH_REC_MIDI:
      o.recordToMidi = o.recordToMidi == 1 ? 0 : 1;
      break;
    case TONMESH_REC_RATE: {
      // Only rates the output can play, at most once round the list.
      const char* rates = glue_.fixed.recordRates.c_str();
      const int32_t n = QelAppTonmeshCoreGlue::CountListEntries(rates);
      int32_t index = o.rateIndex;
      for (int32_t i = 0; i < n; ++i) {
        // Adding n before the second remainder keeps the index in range when stepping back: with n
        // = 3, index 0 and step -1, -1 % 3 is -1, plus 3 is 2, the last entry. The option itself
        // changes on a hit alone, so a list without a playable rate leaves it as it was.
        index = ((index + (step < 0 ? -1 : 1)) % n + n) % n;
        TonmeshRecordFormat f;
        if (QelAppTonmeshCoreGlue::ParseRateEntry(rates, &f, n, index) == ZV_OK &&
            f.rate <= engine_.mixRate) {
          o.rateIndex = index;
          break;
        }
      }
      break;
    }
    case TONMESH_REC_FORMAT: {
      const int32_t n = QelAppTonmeshCoreGlue::CountListEntries(glue_.fixed.recordFormats.c_str());
      // The same wrap as for the rates, but every format is accepted, so one step is enough. An
      // empty list is skipped, since a remainder by zero is undefined.
      if (n > 0) o.formatIndex = ((o.formatIndex + (step < 0 ? -1 : 1)) % n + n) % n;
      break;
    }
    case TONMESH_REC_NAME: {
      // The reference picks which stored name is edited, MIDI or audio. The entry works on a copy,
      // so a dismissed entry or a refused name leaves the stored one untouched.
      std::string& stem = o.recordToMidi == 1 ? o.midiFileName : o.audioFileName;
      std::string name = stem;
      if (TextEntry(GetText(kTextRecordName), &name) && CheckTypedName(name)) stem = name;
      break;
    }
    default:
      return 0;
  }
  // Reached by the cases that break out after changing an option. The selection can stay on the
  // same index, because the rows that the expand and MIDI settings add or remove lie below them.
  glue_.SelectRecordFormat();
  FillRecordList(row);
  return 0;
}

// ---------------------------------------------------------------------------
// The folder browser (screen 13): the recordings folder

void QelAppTonmeshCoreScreens::ShowFolderBrowser(std::string folder) {
  // A folder with a trailing '/' is the folder itself.
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  SetScreen(TONMESH_SCREEN_FOLDERS);
  FillFolderBrowser(folder);
}

// Shows a folder below three command rows. An empty folder name stands for the storage root, where
// the parent row is left out.
void QelAppTonmeshCoreScreens::FillFolderBrowser(const std::string& folder) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_FOLDERS);
  if (!list) return;
  // The order is a contract with OnFolderBrowserRow, which takes row 0 as use, 1 as new folder and
  // 2 as cancel.
  const char* headers[] = {list->Special(0), list->Special(1), list->Special(2), nullptr};
  BeginListUpdate();
  // The storage root is as far up as it goes.
  list->FillFromFolder(folder.c_str(), &AudioFileFilter, &glue_, headers,
                       LISTLIST_FORCE | (folder.empty() ? LISTLIST_NO_PARENT : 0));
  list->SelectIndex(0, 0);
  EndListUpdate();
  FocusCurrentList();
  UpdateSoftKeys();
  Invalidate(0);
}

int32_t QelAppTonmeshCoreScreens::OnFolderBrowserRow() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_FOLDERS);
  if (!list) return 0;
  const int32_t row = list->GetSelectedIndex();
  // Copied, because a refill replaces the list's folder while this value is still needed to build
  // the next path.
  const std::string folder = list->GetCurrentFolder();
  const char* t = list->GetItemText(row);
  if (row < 0 || !t) return 0;
  switch (row) {
    case 0:  // use this folder
      // The storage root itself cannot be chosen as the recordings folder.
      if (folder.empty()) return 0;
      // The choice is marked and the options are written at once, before the record list is shown
      // again in its current mode.
      glue_.options.ringtone.folderPath = folder;
      glue_.rec.folderChosen = 1;
      glue_.WriteOptions();
      ShowRecordList(0);
      return 0;
    case 1: {  // a new folder here, then shown
      std::string name;
      if (!TextEntry(list->Special(1), &name)) return 0;
      if (!CheckTypedName(name)) return 0;
      // At the root there is no leading slash: "New" stays "New", while inside "Music" it becomes
      // "Music/New".
      const std::string made = folder.empty() ? name : folder + "/" + name;
      // Any nonzero result counts as failure: the message is shown and the browser stays where it
      // was. On success the new folder is opened but not yet chosen; that takes the first row.
      if (ZvFile_MakeDirectory(glue_.MakeDataPath(made).c_str(), 1) != 0) {
        glue_.ShowMessage(TONMESH_MSG_SAVE_FAILED_TEXT, TONMESH_MSG_SAVE_FAILED_TITLE);
        return 0;
      }
      FillFolderBrowser(made);
      return 0;
    }
    case 2:  // cancel
      ShowRecordList(0);
      return 0;
    default:
      break;
  }
  // Going up cuts the last part: "a/b" becomes "a", and "a" becomes the empty root.
  if (std::strcmp(t, "(..)") == 0) {
    const size_t slash = folder.rfind('/');
    FillFolderBrowser(slash == std::string::npos ? std::string() : folder.substr(0, slash));
    return 0;
  }
  if (t[0] != '(') return 0;  // a file only shows what the folder holds
  // Folder rows are shown in brackets. One bracket is removed at each end, so "(Loops)" gives
  // "Loops" and "(a(b))" gives "a(b)".
  std::string name(t + 1);
  if (!name.empty() && name.back() == ')') name.pop_back();
  // A name refused here is not joined to the path, and the list stays as it is.
  if (!TonmeshName_IsSafe(name)) return 0;
  FillFolderBrowser(folder.empty() ? name : folder + "/" + name);
  return 0;
}

// ---------------------------------------------------------------------------
// The mail programs a recording can go to (screen 11)

bool QelAppTonmeshCoreScreens::ShowMailHandlers(const std::vector<std::string>& handlers,
                                                int32_t selected, std::vector<uint8_t> data) {
  // With no list or no handlers it answers false before storing anything or switching screens.
  ListList* list = ListOfScreen(TONMESH_SCREEN_RECORD_INFO);
  if (!list || handlers.empty()) return false;
  // Both are kept for OnMailHandlerRow, which runs later, when a row is chosen: the row indexes
  // mailHandlers_, and the bytes are the recording to send.
  mailHandlers_ = handlers;
  pendingRecordData_ = std::move(data);
  SetScreen(TONMESH_SCREEN_RECORD_INFO);
  SetListRows(list, mailHandlers_, selected);
  return true;
}

int32_t QelAppTonmeshCoreScreens::OnMailHandlerRow() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_RECORD_INFO);
  const int32_t row = list ? list->GetSelectedIndex() : -1;
  if (row < 0 || static_cast<size_t>(row) >= mailHandlers_.size()) return 0;
  // The chosen row is remembered in the options as the selection, by index and not by name.
  glue_.options.rtsendSelection = row;
  glue_.MailRecording(mailHandlers_[static_cast<size_t>(row)].c_str(), pendingRecordData_.data(),
                      pendingRecordData_.size());
  // Freed after the call whatever came of the mailing, as pendingRecordData_ must stay valid while
  // MailRecording reads it.
  FreeRecordBuffer();
  return 1;
}

int32_t QelAppTonmeshCoreScreens::OnRecordFile(const std::string& path, int32_t step) {
  switch (glue_.rec.listMode) {
    case 1: {
      // Playing stops the earlier stream first and stays in the play mode. A negative step just
      // stops; otherwise the row is marked if the stream started. -1 means that no row is playing.
      glue_.StopEngineStream();
      ListList* list = ListOfScreen(TONMESH_SCREEN_RECORD);
      playingRecordRow_ = step >= 0 && list && glue_.StartEngineStream(path.c_str()) == ZV_OK
                              ? list->GetSelectedIndex()
                              : -1;
      UpdatePlayingRowMark();
      return 0;
    }
    case 2: {
      std::string name = StemOf(path);
      // The rename's result is not looked at: after a rename, a refusal or a dismissed entry the
      // list goes back to the settings rows, as it does after a delete.
      if (TextEntry(GetText(kTextTakeRenamePrompt), &name)) RenameInFolder(path, name);
      break;
    }
    case 3:
      glue_.DeleteFileConfirmed(path.c_str());
      break;
    default:
      return 0;
  }
  glue_.rec.listMode = 0;
  FillRecordList(0);
  return 0;
}

ZvResult QelAppTonmeshCoreScreens::RenameInFolder(const std::string& path,
                                                   const std::string& newName) {
  // The name stays in the folder and keeps the file's extension; it is
  // judged as typed.
  if (!CheckTypedName(newName)) return ZV_ERR_ARG;
  // The typed name was judged above; this judges the source path. It looks for the two dots
  // anywhere in the text, not just as a whole path part.
  if (path.find("..") != std::string::npos) {
    glue_.ShowMessage(TONMESH_MSG_SAVE_FAILED_TEXT, TONMESH_MSG_SAVE_FAILED_TITLE);
    return ZV_ERR_ARG;
  }
  const std::string ext = ExtensionOf(FileOf(path));
  std::string file = newName;
  // Adds the extension unless the name already ends in exactly that text. For "rec/a.wav", "b"
  // becomes "b.wav", "b.wav" stays, and "b.au" becomes "b.au.wav". The comparison minds case, so
  // "b.WAV" becomes "b.WAV.wav".
  if (ext.empty() || file.size() < ext.size() ||
      file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
    file += ext;
  const std::string target = FolderOf(path) + file;
  // An unchanged name is a success without a move, so the user is not asked about replacing the
  // file with itself.
  if (target == path) return ZV_OK;
  // Another file of that name goes only after a Yes to the question naming
  // it; where none was, none that came meanwhile is replaced.
  const TonmeshUserWrite moved = TonmeshUserFile_MoveChosen(
      glue_.MakeDataPath(path), glue_.MakeDataPath(target), glue_.UserFileBox());
  // Just a real failure brings up the message. Any other outcome that did not write returns the
  // error code silently.
  if (moved == TonmeshUserWrite::kWritten) return ZV_OK;
  if (moved == TonmeshUserWrite::kFailed)
    glue_.ShowMessage(TONMESH_MSG_SAVE_FAILED_TEXT, TONMESH_MSG_SAVE_FAILED_TITLE);
  return ZV_ERR_ARG;
}

void QelAppTonmeshCoreScreens::ShowRecordingInfo(const char* path) {
  glue_.ShowRecordingSaved(path);
}

void QelAppTonmeshCoreScreens::FreeRecordBuffer() {
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity of a
  // large recording.
  std::vector<uint8_t>().swap(pendingRecordData_);
}

int32_t QelAppTonmeshCoreScreens::ShowSelectedRecordingInfo() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_RECORD);
  // Info exists for recordings only, so the settings mode and other screens answer 0.
  if (screen_.load() != TONMESH_SCREEN_RECORD || !list || glue_.rec.listMode == 0) return 0;
  const char* name = list->GetSelectedText();
  if (!name || TonmeshRow_Kind(name) != TONMESH_ROW_FILE) return 0;
  ShowRecordingInfo(RecordFilePath(name).c_str());
  return 1;
}

// The argument is not used: the title row takes its text from glue_.take.path through
// TakeRowLabel.
void QelAppTonmeshCoreScreens::SetCurrentTake(const char*) { SetTakeTitleRow(); }

// ---------------------------------------------------------------------------
// The take screen

std::string QelAppTonmeshCoreScreens::TakeFolder() {
  // A null answer means no folder was chosen, and the default folder name comes from the text
  // table.
  const std::string* chosen = glue_.GetTakeFolder(0);
  return chosen ? *chosen : std::string(GetText(TONMESH_MSG_TAKES_FOLDER));
}

void QelAppTonmeshCoreScreens::EnterTakeList(int32_t column, int32_t row) {
  // The target is set before the list is built, since the title row and the folder are read from
  // the glue.
  glue_.SetTakeTarget(column, row);
  ShowTakeList();
}

void QelAppTonmeshCoreScreens::ShowTakeList() {
  if (screen_.load() != TONMESH_SCREEN_TAKES) SetScreen(TONMESH_SCREEN_TAKES);
  FillTakeList(0);
}

// Gives the text of a setting by its id, not by its row; the current option values are read on
// each call, so a refill is enough to show a change. An unknown id gives an empty text.
std::string QelAppTonmeshCoreScreens::TakeRowLabel(int32_t id) {
  const TonmeshVoiceOptions& v = glue_.options.voice;
  auto text = [this](int32_t m) { return std::string(GetText(m)); };
  switch (id) {
    case 0: {
      // Without a take the configured file name stands in. The angle brackets make TonmeshRow_Kind
      // see a setting rather than a file.
      const std::string take = glue_.take.path.empty() ? v.fileName : FileOf(glue_.take.path);
      return "<" + take + ">";
    }
    case 1: return text(483);
    case 2: return text(takeListAll_ ? 492 : 485);
    case 3: return text(490);
    case 4: return text(484);
    case 5: return text(482);
    case 6: return TonmeshText_FormatChecked(GetText(1144), {v.recordBars, text(kTextBars)});
    case 7: return TonmeshText_FormatChecked(GetText(1145), {v.countdownBars, text(kTextBars)});
    case 8: return text(v.autoTake ? 1148 : 1147);
    case 9: return text(v.autoNumber == 1 ? 488 : 493);
    case 10: return TonmeshText_FormatChecked(GetText(486), {glue_.voiceFormat.displayName});
    case 11: {
      const std::string channels = Number(glue_.voiceFormat.channels) + " " + text(kTextChannels);
      return TonmeshText_FormatChecked(GetText(487), {glue_.voiceFormat.rate, channels});
    }
    case 12: return text(v.inputFx ? 1158 : 1157);
    case 13: return text(v.lemrl2 ? 1160 : 1159);
    case 14: return TonmeshText_FormatChecked(GetText(1143), {v.latency, text(kTextMs)});
    case 15: return text(1163);
    case 16: return text(v.showAdv2 ? 494 : 489);
    case 17: return text(1161);
    case 18: return text(kTextRecordName);
    default: return std::string();
  }
}

// Lists the setting rows as headers and the files of the take folder below them. In mode 0 a row
// below takeRowIds_.size() is therefore a setting and a later one a file; in the other modes the
// ids are empty and the list holds no settings.
void QelAppTonmeshCoreScreens::FillTakeList(int32_t selected) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_TAKES);
  if (!list) return;
  takeRowIds_.clear();
  if (takeListMode_ == 0) {
    // Row and id differ: id 16 sits at row 6 in the short list and at row 16 in the full one.
    takeRowIds_ = {0, 1, 2, 3, 4, 5, 16};
    if (glue_.options.voice.showAdv2) {
      takeRowIds_ = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    }
  }
  std::vector<std::string> labels;
  for (int32_t id : takeRowIds_) labels.push_back(TakeRowLabel(id));
  // Pointers are taken after labels is complete. Taken while it grew, they could dangle, because a
  // growing vector moves its strings.
  std::vector<const char*> headers;
  for (const std::string& l : labels) headers.push_back(l.c_str());
  headers.push_back(nullptr);
  // The lambda captures nothing, so it converts to the plain function pointer the list expects;
  // the screens object arrives through the context argument.
  auto filter = [](void* core, const char* name) -> int32_t {
    auto* self = static_cast<QelAppTonmeshCoreScreens*>(core);
    if (self->takeListAll_) return self->Glue().FilterListedFile(name);
    // Takes only: the capture's own files.
    const std::string ext = ExtensionOf(name ? name : "");
    return !ext.empty() && (ext == ".wav" || ext == ".au" || ext == ".WAV" || ext == ".AU") ? 1 : 0;
  };
  BeginListUpdate();
  list->FillFromFolder(TakeFolder().c_str(), filter, this, headers.data(),
                       LISTLIST_FORCE | LISTLIST_NO_PARENT | LISTLIST_NO_FOLDERS);
  list->SelectIndex(selected, 0);
  EndListUpdate();
  FocusCurrentList();
  UpdateSoftKeys();
  Invalidate(0);
}

// Mode 0 must be set before the refill, or the list would be built without its settings rows.
void QelAppTonmeshCoreScreens::ResetTakeList() {
  takeListMode_ = 0;
  FillTakeList(0);
}

void QelAppTonmeshCoreScreens::RefillTakeList() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_TAKES);
  // Keeps the selected index, not the selected item. No selection (-1) becomes row 0.
  FillTakeList(list ? std::max(list->GetSelectedIndex(), 0) : 0);
}

void QelAppTonmeshCoreScreens::SetTakeTitleRow() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_TAKES);
  // In the file modes the ids are empty and row 0 is no title, so it must not be overwritten.
  if (list && !takeRowIds_.empty() && takeRowIds_[0] == 0)
    list->SetRowText(0, TakeRowLabel(0).c_str());
}

int32_t QelAppTonmeshCoreScreens::DispatchTakeRow(int32_t step) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_TAKES);
  if (!list) return 0;
  // Modes 1 to 3 treat the row as a file to play, rename or delete; mode 0 can hold settings and
  // files, which OnTakeRow tells apart.
  if (takeListMode_ != 0) return OnTakeFile(step);
  return OnTakeRow(step);
}

int32_t QelAppTonmeshCoreScreens::OnTakeRow(int32_t step) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_TAKES);
  if (!list) return 0;
  const int32_t row = list->GetSelectedIndex();
  if (row < 0) return 0;
  // Rows past the ids are files. Their text goes to the stream as it stands, unlike the record
  // list, where DispatchRecordRow first adds the folder.
  if (static_cast<size_t>(row) >= takeRowIds_.size()) {
    // A take file: it plays.
    const char* path = list->GetSelectedText();
    if (path && TonmeshRow_Kind(path) == TONMESH_ROW_FILE) {
      glue_.StopEngineStream();
      glue_.StartEngineStream(path, &glue_.takeEffect);
    }
    return 0;
  }
  TonmeshVoiceOptions& v = glue_.options.voice;
  if (step == 0) step = list->HasTapPosition() && list->GetTapSide() < 0 ? -1 : 1;
  const int32_t id = takeRowIds_[static_cast<size_t>(row)];
  switch (id) {
    case 0:
      // Choosing the title row again restarts the current take from a stopped stream; without a
      // take it just stops.
      glue_.StopEngineStream();
      if (!glue_.take.path.empty())
        glue_.StartEngineStream(glue_.take.path.c_str(), &glue_.takeEffect);
      return 0;
    case 1: case 4: case 5:
      glue_.StopEngineStream();
      // Ids 1, 4 and 5 become modes 1 (play), 2 (rename) and 3 (delete), which OnTakeFile switches
      // on. The mode comes first because the refill depends on it.
      takeListMode_ = id == 1 ? 1 : id == 4 ? 2 : 3;
      FillTakeList(0);
      return 0;
    case 2: takeListAll_ ^= 1; break;
    case 3: RenameTake(); return 0;
    case 6: glue_.SetTakeBars(v.recordBars + step); break;
    // Counts down to 0 at the lowest, with no upper limit here.
    case 7: v.countdownBars = std::max(0, v.countdownBars + step); break;
    case 8: v.autoTake ^= 1; break;
    case 9: v.autoNumber = v.autoNumber == 1 ? 0 : 1; break;
    case 10: case 11: {
      // Round the list until a format the input can take, at most once.
      const std::string& list2 = id == 10 ? glue_.fixed.voiceFormats : glue_.fixed.voiceRates;
      // A reference, so each try moves the stored option itself. If none of the n entries fits, n
      // steps round the list bring an index that was in range back to where it began.
      int32_t& index = id == 10 ? v.formatIndex : v.rateIndex;
      const int32_t n = QelAppTonmeshCoreGlue::CountListEntries(list2.c_str());
      for (int32_t i = 0; i < n; ++i) {
        // Wraps both ways: with n = 4, index 3 and a forward step, 4 % 4 gives 0. A format entry
        // is taken at the first step; a rate must parse, have at most two channels and not exceed
        // the higher of the mixing and capture rates.
        index = ((index + (step < 0 ? -1 : 1)) % n + n) % n;
        TonmeshRecordFormat f;
        if (id == 10 ||
            (QelAppTonmeshCoreGlue::ParseRateEntry(list2.c_str(), &f, n, index) == ZV_OK &&
             f.rate <= std::max(engine_.mixRate, captureRate_) && f.channels <= 2))
          break;
      }
      // The labels show glue_.voiceFormat and not the indices, so the format has to be selected
      // again before the rows are refilled.
      glue_.SelectVoiceFormat();
      break;
    }
    case 12:
      v.inputFx ^= 1;
      // The toggle is applied straight away, after the option holds its new value.
      glue_.ApplyInputFxOptions();
      break;
    case 13: v.lemrl2 ^= 1; break;
    // One step is 5, with a floor of 0: from 3, a step of -1 gives max(0, -2), which is 0.
    case 14: v.latency = std::max(0, v.latency + 5 * step); break;
    case 15: break;
    case 16: v.showAdv2 ^= 1; break;
    case 17:
      // The chain is kept for the session; it plays in the take player.
      takePlayerFx_.onChanged = nullptr;
      // The lock and the install callback must be in place before the slot editor opens on this
      // holder. Both lead to takeEffect, which the takes are played through; with onChanged null,
      // no text is reported back for saving.
      takePlayerFx_.lock = &glue_.takeEffect.Lock();
      takePlayerFx_.install = [this](QelFxP* chain) { glue_.takeEffect.Install(chain); };
      OpenFxSlotEditor(&takePlayerFx_, 0);
      return 0;
    case 18: break;
    default: return 0;
  }
  // Settings that changed end here, so their rows show the new values. Cases that returned earlier
  // have filled their own list or left the rows unchanged.
  RefillTakeList();
  return 0;
}

int32_t QelAppTonmeshCoreScreens::OnTakeFile(int32_t step) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_TAKES);
  if (!list) return 0;
  const char* selected = list->GetSelectedText();
  // Copied, because the refills below replace the rows that the selected text comes from.
  const std::string path = selected ? selected : "";
  // With no selection, or a row that is not a file, the list returns to its settings.
  if (path.empty() || TonmeshRow_Kind(path.c_str()) != TONMESH_ROW_FILE) {
    ResetTakeList();
    return 0;
  }
  switch (takeListMode_) {
    case 1:
      glue_.StopEngineStream();
      if (step < 2) glue_.StartEngineStream(path.c_str(), &glue_.takeEffect);
      return 0;
    case 2: {
      // Remembered in a member for RenameTakeFile, which takes just the new name. It has to be set
      // before the entry, as the row is not consulted again.
      takeRenamePath_ = path;
      RefillTakeList();
      std::string name = StemOf(path);
      if (TextEntry(GetText(kTextTakeRenamePrompt), &name)) RenameTakeFile(name.c_str());
      return 0;
    }
    case 3:
      // The list is filled again whatever the answer was, and the delete mode stays on for the
      // next file.
      glue_.DeleteFileConfirmed(path.c_str());
      FillTakeList(0);
      return 0;
    default:
      return 0;
  }
}

// Changes the name stored in the options for takes; no file is renamed. RenameTakeFile does that.
void QelAppTonmeshCoreScreens::RenameTake() {
  std::string name = glue_.options.voice.fileName;
  if (TextEntry(GetText(kTextTakeNamePrompt), &name)) AfterTakeRename(name.c_str());
}

void QelAppTonmeshCoreScreens::AfterTakeRename(const char* name) {
  // A null or refused name leaves the option as it was; the list is refilled in either case.
  if (name && CheckTypedName(name)) glue_.options.voice.fileName = name;
  RefillTakeList();
}

ZvResult QelAppTonmeshCoreScreens::RenameTakeFile(const char* newName) {
  // Needs takeRenamePath_ set beforehand. A null name is passed on as an empty one, for the name
  // check to judge. The path is cleared whatever the result, so it serves one rename.
  const ZvResult r = RenameInFolder(takeRenamePath_, newName ? newName : "");
  takeRenamePath_.clear();
  RefillTakeList();
  return r;
}

// ---------------------------------------------------------------------------
// The share screen

void QelAppTonmeshCoreScreens::ShowShareList() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_SHARE);
  if (!list) return;
  if (screen_.load() != TONMESH_SCREEN_SHARE) SetScreen(TONMESH_SCREEN_SHARE);
  static const struct {
    int32_t id;
    int32_t label;
  } kRows[] = {{TONMESH_SHARE_EXPORT, 1167}, {TONMESH_SHARE_FORUM, 1168},
               {TONMESH_SHARE_IMPORT, 1170}};
  // Ids and labels grow in pairs, in the same order, so that OnShareRow can turn a row into a
  // command. Add to both or to neither.
  shareRowIds_.clear();
  std::vector<std::string> labels;
  for (const auto& r : kRows) {
    shareRowIds_.push_back(r.id);
    labels.push_back(GetText(r.label));
  }
  // Then the mix's own items: clear its file cells, reset its settings,
  // clear it.
  for (const TonmeshMenuEntry& e : glue_.BuildMixMenu()) {
    shareRowIds_.push_back(e.command);
    labels.push_back(e.label);
  }
  // Taken after the last label is added, for the pointers must not outlive a move of the strings.
  std::vector<const char*> texts;
  for (const std::string& l : labels) texts.push_back(l.c_str());
  texts.push_back(nullptr);
  BeginListUpdate();
  list->SetItems(texts.data(), nullptr, nullptr, 0);
  EndListUpdate();
  FocusCurrentList();
  UpdateSoftKeys();
}

int32_t QelAppTonmeshCoreScreens::ShareForumText() {
  std::string text, done;
  // Each step must succeed before the next: export, clipboard, then the message. 0 means the text
  // was not copied, and no message is shown here.
  if (!glue_.ExportText(TONMESH_EXPORT_FORUM, 0, &text, &done)) return 0;
  if (ZvClipboard_SetText(text.c_str()) != 1) return 0;
  MessageBox(GetText(59), done.c_str(), 0);
  return 1;
}

int32_t QelAppTonmeshCoreScreens::RunShareCommand(int32_t id) {
  // A sink, when set, takes every share command and its answer is returned; nothing below runs.
  if (shareCommandSink) return shareCommandSink(id);
  if (id == TONMESH_SHARE_FORUM) return ShareForumText();
  if (id == TONMESH_SHARE_EXPORT) return glue_.Export();
  // RunMixMenu takes a row and not a command, so the mix menu is searched for the id. Ids not
  // found there go to the general menu commands.
  const std::vector<TonmeshMenuEntry>& mix = glue_.BuildMixMenu();
  for (size_t row = 0; row < mix.size(); ++row) {
    if (mix[row].command == id) return glue_.RunMixMenu(static_cast<int32_t>(row));
  }
  return glue_.RunMenuCommand(id);
}

// Returns 2 when there is no valid row, after the mix and forum commands whatever their result,
// and after an export that returned 1. A failed export gives 0, and an import passes its own
// answer on. The handler in InstallRecordScreens drops this value.
int32_t QelAppTonmeshCoreScreens::OnShareRow() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_SHARE);
  const int32_t row = list ? list->GetSelectedIndex() : -1;
  if (row < 0 || static_cast<size_t>(row) >= shareRowIds_.size()) return 2;
  const int32_t id = shareRowIds_[static_cast<size_t>(row)];
  switch (id) {
    case TONMESH_SHARE_EXPORT: return RunShareCommand(id) == 1 ? 2 : 0;
    case TONMESH_SHARE_IMPORT: return RunShareCommand(id);
    case TONMESH_SHARE_CLEAR_FILE_CELLS: case TONMESH_SHARE_RESET_MIX:
    case TONMESH_SHARE_FORUM: case TONMESH_SHARE_CLEAR_MIX:
      RunShareCommand(id);
      return 2;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Previews of content files

ZvResult QelAppTonmeshCoreScreens::StartPreview(const char* path) {
  // The earlier preview ends first, so even a refused path leaves silence.
  StopPreview();
  if (!path || !*path || CheckContentAllowed(path, 1) != ZV_OK) return ZV_ERR_ARG;
  // The player opens the file through the file system as the cells do, so
  // the packs inside the content archive play too; MIDI plays on the bank
  // the cells play on.
  TonmeshStreamSetup setup;
  FillStreamSetup(&setup);
  AudioFilePlayerSource source;
  source.context = context_;
  source.fileName = path;
  source.setup = setup.stream;
  // Set after the stream setup is copied in, because that copy would overwrite the bank.
  source.setup.dls = setup.bank;
  // The player stays local until it plays. On a bad status or a failed Play it is destroyed on
  // return, and preview_ remains empty.
  std::unique_ptr<AudioFilePlayer> player(new (std::nothrow) AudioFilePlayer(source));
  if (!player) return ZV_ERR_NOMEM;
  if (player->Status() != 0) return player->Status();
  const ZvResult r = player->Play();
  if (r != ZV_OK) return r;
  preview_ = std::move(player);
  previewPath_ = path;
  return ZV_OK;
}

bool QelAppTonmeshCoreScreens::IsPreviewPlaying(const char* path) {
  // StopPreview leaves previewPath_ as it was, so the path alone proves nothing; a player must
  // exist, match the path and still have something playing.
  QelAppLibGenericStreamAom* w = preview_ ? preview_->Wrapper() : nullptr;
  return w && path && previewPath_ == path && w->GetPlayingCount() > 0;
}

void QelAppTonmeshCoreScreens::StopPreview() {
  if (!preview_) return;
  // Stopped before it is destroyed, and an empty preview_ is left for the next start.
  preview_->Stop();
  preview_.reset();
}

// ---------------------------------------------------------------------------
// Joining the tables

void QelAppTonmeshCoreScreens::InstallRecordScreens() {
  // Every callback installed here captures this, so the screens object must outlive the tables
  // that hold them. Coming from the record cell, the list starts afresh: help hidden and settings
  // mode.
  SetKindAction(TONMESH_KIND_RECORD, [this]() -> int32_t {
    ShowRecordList(1);
    return 0;
  });
  TonmeshScreenHandler rec;
  // Step 0 means an activation; OnRecordRow then takes the direction from the tapped side.
  rec.itemChosen = [this]() { return DispatchRecordRow(0); };
  rec.rowOperation = [this](int32_t step) {
    // The rested-on recording plays (the deferred action), else the row's
    // operation.
    if (step == 0 && glue_.rec.listMode == 1) return DispatchRecordRow(0);
    // Step 0 does nothing in the other modes, so resting on a row cannot open a rename or a
    // delete.
    return step == 0 ? 0 : DispatchRecordRow(step);
  };
  // Leaving stops playback and drops the file mode, so the next visit finds the settings rows.
  rec.back = [this]() {
    glue_.StopEngineStream();
    glue_.rec.listMode = 0;
  };
  SetScreenHandler(TONMESH_SCREEN_RECORD, rec);
  TonmeshScreenHandler take;
  take.itemChosen = [this]() { return DispatchTakeRow(0); };
  // Unlike the record list, resting on a take does not play it.
  take.rowOperation = [this](int32_t step) { return step == 0 ? 0 : DispatchTakeRow(step); };
  take.back = [this]() {
    glue_.StopEngineStream();
    takeListMode_ = 0;
  };
  SetScreenHandler(TONMESH_SCREEN_TAKES, take);
  TonmeshScreenHandler folders;
  folders.itemChosen = [this]() { return OnFolderBrowserRow(); };
  SetScreenHandler(TONMESH_SCREEN_FOLDERS, folders);
  TonmeshScreenHandler mail;
  mail.itemChosen = [this]() { return OnMailHandlerRow(); };
  // Going back without choosing a program frees the recording held for mailing.
  mail.back = [this]() { FreeRecordBuffer(); };
  SetScreenHandler(TONMESH_SCREEN_RECORD_INFO, mail);
  TonmeshScreenHandler share;
  share.itemChosen = [this]() {
    OnShareRow();
    return 0;  // the share screen stays
  };
  SetScreenHandler(TONMESH_SCREEN_SHARE, share);
  takeOpener = [this](int32_t column, int32_t row) { EnterTakeList(column, row); };
  captureChainOpener = [this]() {
    // The chain plays on the input of the takes (at once in an open one);
    // its text is saved with the options.
    AudioCapture* capture = glue_.capture.get();
    // Without an open capture there is no lock to take, and the holder gets null.
    captureFx_.lock = capture ? &capture->GetChainUnitSlot()->Lock() : nullptr;
    // The capture is looked up again at each call, since it may have been opened or closed after
    // the editor was.
    captureFx_.install = [this](QelFxP* chain) {
      if (glue_.capture) glue_.capture->SetEditorChain(chain);
    };
    // The saved text wins. The capture's own chain text is used when nothing is saved and a
    // capture is open.
    captureFx_.text = glue_.options.inputFxText.empty() && capture ? capture->GetInputChainText()
                                                                 : glue_.options.inputFxText;
    FxSlot_ApplyHolder(this, &captureFx_);
    // The text is stored in the options first, then the input effect options are applied.
    captureFx_.onChanged = [this](const std::string& text) {
      glue_.options.inputFxText = text;
      glue_.ApplyInputFxOptions();
    };
    OpenFxSlotEditor(&captureFx_, 0);
  };
  SetMenuAction(TONMESH_MENU_SHARE, [this]() { ShowShareList(); });
}
