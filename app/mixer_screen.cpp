// The mixer screen: paint, hit test, pen, the cells' actions and the track
// states.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/tonmesh_app.h"
#include "foundation/zv_time.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/audio_cache.h"
#include "mixer/tonmesh_svr.h"

namespace {

// The shortest hold that counts as a long press: without force, FinishPenAction leaves the stored
// hit alone until this much time has passed.
constexpr uint32_t kLongPressMs = 500;
constexpr uint32_t kHelpLineMs = 3000;

// Both ends belong to the cell, so left 10 and right 19 cover ten pixels. The skin's own boxes are
// tested elsewhere with an exclusive end (x < x + w). A null cell contains no point.
bool Inside(const TonmeshGridCell* c, int32_t x, int32_t y) {
  return c && x >= c->left && x <= c->right && y >= c->top && y <= c->bottom;
}

// The file name without its folder and extension.
std::string FileLabel(const std::string& path) {
  // "kits/loop.v2.wav" becomes "loop.v2": the last slash and the last dot decide. The folder is
  // cut first, so a dot in a folder's name cannot shorten the label.
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cells and tracks

TonmeshGridCell* QelAppTonmeshCoreScreens::GetCell(int32_t column, int32_t row) {
  // The pair (-1, -1) stands for the current selection. When that is unset in both coordinates
  // there is no cell, and callers must be ready for null.
  if (column == -1 && row == -1) {
    column = selColumn_.load();
    row = selRow_.load();
    if (column < 0 && row < 0) return nullptr;
  }
  // The master volume has no cell in the engine's grid. A row past the grid that equals the skin's
  // virtfocyind yields the skin's own cell, whatever the column. The pointer then belongs to the
  // skin and not to the engine.
  if (skin_ && row == skin_->GlobVol().virtfocyind && row >= engine_.GridLayout()->rows)
    return const_cast<TonmeshGridCell*>(&skin_->GlobalVolume());
  // A single missing coordinate gets a default: (-1, 4) reads column 1 of row 4, and (3, -1) reads
  // row 0 of column 3.
  if (column < 0) column = 1;
  if (row < 0) row = 0;
  return engine_.GetCell(column, row);
}

// With firstTrackCellY 2 and 8 tracks, row 2 is track 0 and row 9 is track 7, while rows 1 and 10
// give -1. Callers use the result as an array index, so they must test for -1 first.
int32_t QelAppTonmeshCoreScreens::TrackOfRow(int32_t row) const {
  const TonmeshGridLayout* l = engine_.GridLayout();
  const int32_t t = row - l->firstTrackCellY;
  return t >= 0 && t < l->trackCount ? t : -1;
}

// The inverse of TrackOfRow, but without its range check: the caller must pass a valid track.
int32_t QelAppTonmeshCoreScreens::TrackChainRow(int32_t track) const {
  return engine_.GridLayout()->firstTrackCellY + track;
}

// Chain 0 is the main chain and track t has chain t + 1, so with firstTrackCellY 2 a track chain
// cell in row 4 gives 3. Cells of other kinds give -1.
int32_t QelAppTonmeshCoreScreens::ChainIndexOf(int32_t column, int32_t row) {
  const TonmeshGridCell* cell = engine_.GetCell(column, row);
  if (!cell) return -1;
  if (cell->kind == TONMESH_KIND_MAIN_CHAIN) return 0;
  if (cell->kind != TONMESH_KIND_TRACK_CHAIN) return -1;
  const int32_t t = TrackOfRow(row);
  return t >= 0 ? t + 1 : -1;
}

int32_t QelAppTonmeshCoreScreens::SetSelection(int32_t column, int32_t row) {
  if (column == selColumn_.load() && row == selRow_.load()) return 0;
  // The old kind must be read before the stores below, because GetCell(-1, -1) looks up whatever
  // selection is stored at that moment.
  const TonmeshGridCell* before = GetCell(-1, -1);
  const int32_t oldKind = before ? before->kind : -1;
  // A negative column means the last one, so stepping left from column 0 wraps around to the right
  // end.
  if (column < 0 && skin_) column = skin_->Columns() - 1;
  selColumn_.store(column);
  selRow_.store(row);
  // A new selection shows its help text from the start: the deadline is set anew and the scroll
  // goes back to the first character.
  helpLineDeadline_ = ZvTime_TickMs() + kHelpLineMs;
  helpScroll_ = 0;
  const TonmeshGridCell* after = GetCell(-1, -1);
  // The soft keys are refreshed when the kind of cell changes, not at each move; -1 stands for no
  // cell on either side.
  if ((after ? after->kind : -1) != oldKind) UpdateSoftKeys();
  return 1;
}

void QelAppTonmeshCoreScreens::SetTrackVolume(int32_t track, int32_t index) {
  // SetTrackLevel is given no track number, so currentTrack has to be set before the call. Without
  // a drawing object the level goes straight to glue_, which takes both numbers.
  if (draw_) {
    drawState_.currentTrack = track;
    draw_->SetTrackLevel(index);
  } else {
    glue_.SetTrackVolumeIndex(track, index);
  }
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::SetTrackVolumeFromX(int32_t column, int32_t row, int32_t x) {
  const TonmeshGridCell* cell = engine_.GetCell(column, row);
  const int32_t t = TrackOfRow(row);
  if (!cell || t < 0) return;
  // A width of at least 1 keeps the division below valid. With left 100 and right 200, x 150 gives
  // 50 * 127 / 100 = 63; an x outside the cell is held at 0 or 127.
  const int32_t w = std::max(cell->right - cell->left, 1);
  SetTrackVolume(t, std::clamp((x - cell->left) * 127 / w, 0, 127));
}

int32_t QelAppTonmeshCoreScreens::ReservedRow() const {
  if (!skin_) return -1;
  const int32_t row = skin_->GlobVol().virtfocyind;
  // The row counts when it lies past the engine's grid and the skin gives the master volume a box
  // with a width; otherwise the answer is -1. Row 0 is excluded as well.
  return row > 0 && row >= engine_.GridLayout()->rows && skin_->GlobalVolume().width > 0 ? row
                                                                                          : -1;
}

bool QelAppTonmeshCoreScreens::InVolumeBox(int32_t x, int32_t y) const {
  if (!skin_) return false;
  if (Inside(&skin_->GlobalVolume(), x, y)) return true;
  // The skin's <volcell> box opens the master volume too.
  const TonmeshSkinVolCell& v = skin_->VolCell();
  // Right and bottom are exclusive here: x 10 with w 20 covers 10 to 29. A box without a width or
  // height is never hit.
  return v.w > 0 && v.volpixheight > 0 && x >= v.x && x < v.x + v.w && y >= v.y &&
         y < v.y + v.volpixheight;
}

void QelAppTonmeshCoreScreens::OnMasterSlider(ZvGadget_Slider_Base*, void* core, int32_t value,
                                              int32_t) {
  // core is the pointer handed to SetCallback in ShowMasterSlider, so it must be a
  // QelAppTonmeshCoreScreens and nothing else.
  auto* self = static_cast<QelAppTonmeshCoreScreens*>(core);
  self->SetVolumeIndex(value);
  self->Invalidate(0);
}

int32_t QelAppTonmeshCoreScreens::ShowMasterSlider() {
  ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
  if (!skin_ || !host) return 0;
  // The pop-up is an enlarged copy of a slider over the master volume's
  // box; that slider itself is never shown.
  const TonmeshGridCell& box = skin_->GlobalVolume();
  ZvGadgetRecord r;
  r.x = box.left;
  r.y = box.top;
  // A box without a width or height still gives the slider one pixel.
  r.w = std::max(box.width, 1);
  r.h = std::max(box.height, 1);
  r.value = 127;
  r.position = glue_.options.volume;
  // The slider is made at the first opening and kept for the next ones; ReleaseMasterSlider ends
  // its life.
  if (!masterSlider_) {
    // Hidden before it joins the widget, which then holds its reference.
    masterSlider_ = ZvGadget_Slider::Create(host, r);
    if (!masterSlider_) return 0;
    masterSlider_->SetVisible(0);
    owner_->AddChild(masterSlider_, 0);
    masterSlider_->SetCallback(OnMasterSlider, this);
  }
  // A kept slider still holds the value of its last use, while the volume may have been changed by
  // other means since, so it is set at each opening.
  masterSlider_->SetValue(glue_.options.volume, 0);
  // A pop-up: a tap opens it and it stays for taps on its slider.
  return ZvGadget_Slider::ShowUnderlay(r, masterSlider_, false);
}

void QelAppTonmeshCoreScreens::ReleaseMasterSlider() {
  if (!masterSlider_) return;
  // The reference is dropped when RemoveChild reports that the owner held the slider. Clearing the
  // pointer afterwards lets a later ShowMasterSlider make a new one.
  if (owner_ && owner_->RemoveChild(masterSlider_)) masterSlider_->Release();
  masterSlider_ = nullptr;
}

void QelAppTonmeshCoreScreens::SetTrackState(int32_t track, int32_t state) {
  const int32_t T = engine_.TrackCount();
  if (track < 0 || track >= T) return;
  // PaintSnapshot copies the modes under this same lock, so a paint sees either the state before
  // the change or the one after the loop below, not one in between.
  ZvMutexLock lock(engine_.appLock);
  std::vector<int32_t>& mode = engine_.trackMode;
  const size_t t = static_cast<size_t>(track);
  // A negative state is a toggle with the chosen tool. With the mute tool a muted track becomes
  // normal and one in another state becomes muted; the solo tool does the same with solo. Other
  // values are stored as they come.
  if (state < 0) {
    const int32_t toggled = glue_.muteSoloTool == TONMESH_TRACK_MUTED ? TONMESH_TRACK_MUTED
                                                                       : TONMESH_TRACK_SOLO;
    mode[t] = mode[t] == toggled ? TONMESH_TRACK_NORMAL : toggled;
  } else {
    mode[t] = state;
  }
  // While any track is solo every normal track is silenced; when none is,
  // the silenced ones come back.
  const bool anySolo = std::find(mode.begin(), mode.end(), TONMESH_TRACK_SOLO) != mode.end();
  // Making the middle one of three tracks solo turns {normal, normal, muted} into {silenced, solo,
  // muted}. Toggling it again leaves no solo, and the loop gives {normal, normal, muted}. Muted
  // tracks are left alone both ways, which is why silenced is a state of its own.
  for (int32_t& m : mode) {
    if (anySolo && m == TONMESH_TRACK_NORMAL) m = TONMESH_TRACK_SILENCED;
    if (!anySolo && m == TONMESH_TRACK_SILENCED) m = TONMESH_TRACK_NORMAL;
  }
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::ToggleTrackStates() {
  const size_t T = static_cast<size_t>(engine_.TrackCount());
  ZvMutexLock lock(engine_.appLock);
  // The saved list grows and does not shrink here, so the indexes used below are valid in both
  // branches, even when the track count has changed since the snapshot.
  if (glue_.savedMode.size() < T) glue_.savedMode.resize(T, 0);
  // Two calls make a pair. The first saves the modes and sets the tracks to normal, the second
  // writes the saved ones back. soloSnapshot tells which half is due, so modes set between the two
  // calls are lost at the second.
  if (!glue_.soloSnapshot) {
    for (size_t t = 0; t < T; ++t) {
      glue_.savedMode[t] = engine_.trackMode[t];
      engine_.trackMode[t] = TONMESH_TRACK_NORMAL;
    }
    glue_.soloSnapshot = 1;
  } else {
    for (size_t t = 0; t < T; ++t) engine_.trackMode[t] = glue_.savedMode[t];
    glue_.soloSnapshot = 0;
  }
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::CycleTriggerFlags() {
  const int32_t t = TrackOfRow(selRow_.load());
  if (t < 0) return;
  ZvMutexLock lock(engine_.appLock);
  int32_t& f = engine_.trackFlags[static_cast<size_t>(t)];
  // The steps go from neither flag to now, then to stop, then back to neither. Other bits in the
  // flags are kept, because just these two are masked.
  if (f & TONMESH_TRIGGER_STOP) {
    f &= ~TONMESH_TRIGGER_STOP;
  } else if (f & TONMESH_TRIGGER_NOW) {
    f = (f & ~TONMESH_TRIGGER_NOW) | TONMESH_TRIGGER_STOP;
  } else {
    f |= TONMESH_TRIGGER_NOW;
  }
  Invalidate(0);
}

// ---------------------------------------------------------------------------
// Triggering

void QelAppTonmeshCoreScreens::TriggerCell(int32_t column, int32_t row) {
  const TonmeshGridCell* cell = engine_.GetCell(column, row);
  const int32_t t = TrackOfRow(row);
  if (!cell || cell->kind != TONMESH_KIND_FILE || t < 0) return;
  int32_t flags;
  {
    // ServerCommand is given no cell, so the target is left in commandColumn and commandRow
    // beforehand. The flags are read under the same lock, and the braces end the lock before a
    // command is sent.
    ZvMutexLock lock(engine_.appLock);
    engine_.commandColumn = column;
    engine_.commandRow = row;
    flags = engine_.trackFlags[static_cast<size_t>(t)];
  }
  // A track set to trigger at once gets the immediate command and no queue mark from here, since
  // there is no wait to show.
  if (flags & TONMESH_TRIGGER_NOW) {
    ServerCommand(TONMESH_CMD_PLAY_CELL_NOW, 0);
    return;
  }
  // Queued by any road (a tap, a key, the trigger mode), the cell shows
  // as queued until its bar.
  if (ServerCommand(TONMESH_CMD_QUEUE_CELL, 0) == ZV_OK) {
    queuedColumn_[static_cast<size_t>(t)].store(column);
    Invalidate(0);
  }
}

void QelAppTonmeshCoreScreens::ShowHelpLineAgain() {
  helpLineDeadline_ = ZvTime_TickMs() + kHelpLineMs;
  Invalidate(0);
}

// Works on cells_, the copy PaintSnapshot made, and so judges what was last painted and not what
// the engine holds now. Cells of type 1 or 2 do not count as content, even with a text.
bool QelAppTonmeshCoreScreens::PaintedGridIsEmpty() const {
  for (const TonmeshCellView& c : cells_) {
    if (c.kind == TONMESH_KIND_FILE && c.type != 1 && c.type != 2 && !c.text.empty()) return false;
  }
  return true;
}

// Asks the same question as PaintedGridIsEmpty, but of the engine itself and under its lock, so
// the answer does not depend on a paint having taken place. The first file cell with content ends
// the search.
bool QelAppTonmeshCoreScreens::HasSomethingToPlay() {
  const TonmeshGridLayout* l = engine_.GridLayout();
  ZvMutexLock lock(engine_.appLock);
  for (int32_t r = 0; r < l->rows; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* cell = engine_.GetCell(c, r);
      if (cell && cell->kind == TONMESH_KIND_FILE && !cell->content.text.empty() &&
          cell->content.type != 1 && cell->content.type != 2)
        return true;
    }
  }
  return false;
}

void QelAppTonmeshCoreScreens::ClearStartedQueueMarks() {
  TonmeshSvr* server = engine_.Server();
  if (!server) return;
  bool cleared = false;
  {
    ZvMutexLock lock(engine_.appLock);
    // The smaller of the two counts bounds the loop, so neither the queue marks nor the tracks are
    // indexed past their end; a negative track count becomes 0.
    const size_t tracks =
        std::min(queuedColumn_.size(), static_cast<size_t>(std::max(engine_.TrackCount(), 0)));
    for (size_t t = 0; t < tracks; ++t) {
      std::atomic<int32_t>& queued = queuedColumn_[t];
      const Track* track = server->GetTrack(static_cast<int32_t>(t));
      // The switch is made at the boundary: then nothing waits any more.
      if (queued.load() >= 0 && track && track->pending == -1) {
        queued.store(-1);
        cleared = true;
      }
    }
  }
  // The repaint is asked for after the lock has ended, and just when a mark went away, so calling
  // this often costs no needless paints.
  if (cleared) Invalidate(0);
}

void QelAppTonmeshCoreScreens::CellTap(int32_t column, int32_t row, int32_t stopOnly) {
  const TonmeshGridCell* cell = engine_.GetCell(column, row);
  const int32_t t = TrackOfRow(row);
  // Type 1 cells, cells that hold no file and rows outside the tracks ignore the tap. After this
  // test t is a valid index for the flags and the queue marks.
  if (!cell || cell->kind != TONMESH_KIND_FILE || cell->content.type == 1 || t < 0) return;
  int32_t flags;
  {
    ZvMutexLock lock(engine_.appLock);
    flags = engine_.trackFlags[static_cast<size_t>(t)];
  }
  std::atomic<int32_t>& queued = queuedColumn_[static_cast<size_t>(t)];
  // On a track without the now flag, a first tap on column 3 queues it and a second tap on column
  // 3 takes the mark back. With the now flag each tap triggers again. stopOnly goes to the second
  // branch whatever is queued.
  if (!stopOnly && ((flags & TONMESH_TRIGGER_NOW) || queued.load() != column)) {
    queued.store(column);
    TriggerCell(column, row);
  } else {
    queued.store(-1);
    // Taking the mark back stops the track just when its stop flag is set. As in TriggerCell, the
    // target cell is written under the lock and the command sent after it.
    if (flags & TONMESH_TRIGGER_STOP) {
      {
        ZvMutexLock lock(engine_.appLock);
        engine_.commandColumn = column;
        engine_.commandRow = row;
      }
      ServerCommand(TONMESH_CMD_STOP_TRACK, 0);
    }
  }
  Invalidate(0);
}

// ---------------------------------------------------------------------------
// Actions

bool QelAppTonmeshCoreScreens::IsOperationTarget(const TonmeshGridCell* cell) const {
  if (!cell || screen_.load() != TONMESH_SCREEN_MIXER) return false;
  const int32_t mode = operationMode_.load();
  const int32_t kind = cell->kind;
  // Kinds 12 and 16 pass this range but match none of the tests below, so they are no targets
  // either.
  if (mode == 0 || kind < 11 || kind > 17) return false;
  // Kinds 11 and 17 count as one family: in mode 1 a source of kind 17 may go to a cell of kind 11
  // and the other way round. With operationFlag_ at 1 the source's kind does not matter.
  const auto fold = [](int32_t k) { return k == 17 ? 11 : k; };
  if (kind == 11 || kind == 17)
    return mode == 1 && (operationFlag_ == 1 || fold(operationSourceKind_) == 11);
  if (kind == 13 || kind == 14) return mode == 2 || mode == 3 || mode == 5;
  // A cell of kind 15 is a target in each armed mode except 1, where the source must be of kind 15
  // too unless operationFlag_ is 1.
  if (kind == 15) return mode != 1 || operationFlag_ == 1 || operationSourceKind_ == 15;
  return false;
}

int32_t QelAppTonmeshCoreScreens::OperationOnCell(const TonmeshGridCell* cell) {
  // The work is done at the selection and not at the cell passed in, which serves for its kind
  // alone. The caller must have made the two agree; FinishPenAction does so by moving the
  // selection for a while.
  const int32_t c = selColumn_.load();
  const int32_t r = selRow_.load();
  switch (operationMode_.load()) {
    case 2: case 3:
      // Randomising is the cell action screen's.
      if (operationHook) operationHook(operationMode_.load(), c, r);
      Invalidate(0);
      return 0;
    case 4:
      TriggerCell(c, r);
      return 0;
    // Modes 5, 6 and 7 become 0, 1 and 2 for ReloadCell. Modes 6 and 7 apply to cells of kind 15,
    // mode 5 to whatever cell is given, and a null cell does nothing.
    case 5: case 6: case 7:
      if (cell && (cell->kind == 15 || operationMode_.load() == 5))
        ReloadCell(c, r, operationMode_.load() - 5);
      return 0;
    case 8:
      CellTap(c, r, 0);
      return 0;
    default:
      // Copy (1) and take (9) belong to the cell action and take screens.
      return operationHook ? operationHook(operationMode_.load(), c, r) : 0;
  }
}

// kind indexes kindActions_, so the range test guards the array. An entry that is set replaces the
// case below completely, and its answer is what the caller gets.
int32_t QelAppTonmeshCoreScreens::CellAction(int32_t kind) {
  // Screens that other parts of the application build answer first.
  if (kind > 0 && kind < TONMESH_KIND_COUNT && kindActions_[kind]) return kindActions_[kind]();
  const int32_t c = selColumn_.load();
  const int32_t r = selRow_.load();
  switch (kind) {
    case 0:
      return 0;  // nothing lies there
    case TONMESH_KIND_MODE:
      glue_.muteSoloTool =
          glue_.muteSoloTool == TONMESH_TRACK_SOLO ? TONMESH_TRACK_MUTED : TONMESH_TRACK_SOLO;
      Invalidate(0);
      return 0;
    case TONMESH_KIND_PLAY:
      if (playing_.load()) {
        ServerCommand(TONMESH_CMD_STOP_ALL, 0);
        playing_.store(0);
        elapsedMs_.store(0);
        UpdateSoftKeys();
        Invalidate(0);
      } else {
        PlayFromTheUser();
      }
      return 0;
    case TONMESH_KIND_CELL_ACTIONS:
      // Without a registered action this cell can just disarm: an armed operation ends, and with
      // none armed nothing happens.
      if (operationMode_.load() != 0) {
        operationMode_.store(0);
        Invalidate(0);
      }
      return 0;
    case TONMESH_KIND_TAKE:
      // Only with an input to record from.
      if (glue_.capture && captureAvailable_) {
        SetTakeAction();
        Invalidate(0);
      }
      return 0;
    case TONMESH_KIND_CLEAR: {
      const TonmeshGridLayout* l = engine_.GridLayout();
      for (int32_t row = 0; row < l->rows; ++row) {
        for (int32_t col = 0; col < l->columns; ++col) {
          const TonmeshGridCell* cell = engine_.GetCell(col, row);
          // Cells of type 2 are left out. The 0 is the same argument that mode 5 passes to
          // ReloadCell through OperationOnCell.
          if (cell && cell->content.type != 2) ReloadCell(col, row, 0);
        }
      }
      Invalidate(0);
      return 0;
    }
    case TONMESH_KIND_RELOAD_MODE:
      // One number holds the armed operation, so arming one replaces another: from mode 4 a press
      // here leads to 5, and from 5 to 0. The trigger mode button below works the same way with 4.
      operationMode_.store(operationMode_.load() == 5 ? 0 : 5);
      Invalidate(0);
      return 0;
    case TONMESH_KIND_TRIGGER_MODE_BUTTON:
      operationMode_.store(operationMode_.load() == 4 ? 0 : 4);
      Invalidate(0);
      return 0;
    case TONMESH_KIND_VOLUME:
      // The second press ends the drag. The cell is remembered when it starts, so that HitTest can
      // tell when the pen lands on another cell and end the drag there.
      if (dragMode_.load()) {
        dragMode_.store(0);
      } else {
        dragMode_.store(1);
        dragColumn_ = c;
        dragRow_ = r;
      }
      Invalidate(0);
      return 0;
    case TONMESH_KIND_TRACK_STATE:
      SetTrackState(TrackOfRow(r), -1);
      return 0;
    case TONMESH_KIND_FILE: {
      const TonmeshGridCell* cell = engine_.GetCell(c, r);
      // An empty file cell answers 2 where the other cases of this switch answer 0, so a caller
      // can tell that there was nothing to act on.
      return cell && !cell->content.text.empty() ? 0 : 2;
    }
    case TONMESH_KIND_TRIGGER_FLAGS:
      CycleTriggerFlags();
      return 0;
    case TONMESH_KIND_FX_SLOT:
      // effectSlot_ holds a column, or -1 for none; pressing the chosen slot again clears it.
      effectSlot_.store(effectSlot_.load() == c ? -1 : c);
      Invalidate(0);
      return 0;
    case TONMESH_KIND_INERT:
      return 0;
    case TONMESH_KIND_MENU:
      RunMainMenu();
      return 0;
    case TONMESH_KIND_VOLUME_PAN:
      panView_.store(panView_.load() ^ 1);
      Invalidate(0);
      return 0;
    case TONMESH_KIND_WEB:
      glue_.OpenWebLink(GetText(TONMESH_TXT_HELP_LINK));
      return 0;
    case TONMESH_KIND_LIST:
      ShowShareList();
      return 0;
    case TONMESH_KIND_RECORD: case TONMESH_KIND_PACK:
    case TONMESH_KIND_MAIN_CHAIN: case TONMESH_KIND_EQUALISER: case TONMESH_KIND_TRACK_CHAIN:
    case TONMESH_KIND_SLIDER:
      return 0;  // their screens have not joined
    default:
      // A kind without a case of its own ends here, so a new kind switches the track states until
      // it gets a case or a registered action.
      ToggleTrackStates();
      return 0;
  }
}

int32_t QelAppTonmeshCoreScreens::ActivateSelectedCell() {
  const int32_t screen = screen_.load();
  if (screen != TONMESH_SCREEN_MIXER) return OnListItemChosen();
  const TonmeshGridCell* cell = GetCell(-1, -1);
  if (!cell) return 0;
  const int32_t kind = cell->kind;
  const int32_t mode = operationMode_.load();
  // An armed operation takes over these five kinds. The others keep their ordinary action, so the
  // buttons that change or end the mode still work while it is armed.
  if (mode != 0 && (kind == 11 || kind == 13 || kind == 14 || kind == 15 || kind == 17)) {
    // For kinds 13 and 14 a mode that does not suit them does nothing at all; falling through
    // would run the cell's ordinary action in the middle of an operation.
    if ((kind == 13 || kind == 14) && mode != 2 && mode != 3 && mode != 5) return 0;
    return OperationOnCell(cell);
  }
  return CellAction(kind);
}

// ---------------------------------------------------------------------------
// Pen

int32_t QelAppTonmeshCoreScreens::HitTest(int32_t x, int32_t y, int32_t repeated, char* key) {
  // The answer is 1 when a key zone of the skin was hit, with its key in *key, 2 when a grid cell
  // took the pen, and 0 otherwise. The key is cleared first, so the caller can test it after each
  // of the three.
  if (key) *key = 0;
  if (!skin_) return 0;
  const int32_t screen = screen_.load();
  if (screen == TONMESH_SCREEN_MIXER) {
    // The order of the tests settles overlaps: the master volume comes first, then the help text,
    // the grid cells and last the key zones. The volume box and the help text return at once, so
    // no cell beneath them is selected.
    if (skin_->GlobVol().virtfocyind > 0 && InVolumeBox(x, y)) {
      ShowMasterSlider();
      return 0;
    }
    const TonmeshSkinDraw& d = skin_->Draw();
    if (x >= d.helptextx && x < d.helptextx + d.helptextw && y >= d.helptexty &&
        y < d.helptexty + d.helptexth) {
      const char* link = GetText(TONMESH_TXT_HELP_LINK);
      if (link && *link) glue_.OpenWebLink(link);
      return 0;
    }
    const TonmeshGridLayout* l = engine_.GridLayout();
    for (int32_t row = 0; row < l->rows; ++row) {
      for (int32_t col = 0; col < l->columns; ++col) {
        TonmeshGridCell* cell = engine_.GetCell(col, row);
        if (!Inside(cell, x, y)) continue;
        // The selection must move before the switch below, because ActivateSelectedCell acts on
        // the selected cell and not on the one found here.
        SetSelection(col, row);
        // The drag survives a move to another volume cell and ends on a cell of a different kind.
        if (dragMode_.load() && (dragColumn_ != col || dragRow_ != row) &&
            cell->kind != TONMESH_KIND_VOLUME)
          dragMode_.store(0);
        const int32_t mode = operationMode_.load();
        const uint32_t now = ZvTime_TickMs();
        switch (cell->kind) {
          case TONMESH_KIND_FILE:
            // With an operation armed the tap is its target at once.
            if (mode != 0) {
              ActivateSelectedCell();
            } else if (!repeated) {
              // The press is just recorded: OnPointerUp or the long press decides later what it
              // means. OnPointerDown has already cleared hit_, so a repeated press, which records
              // nothing, leaves nothing for them to act on.
              hit_ = PenHit{TONMESH_KIND_FILE, col, row, now, x};
            }
            break;
          case TONMESH_KIND_VOLUME:
            // In mono the level follows the pen at once; in stereo it is set
            // when the pen is lifted.
            if (engine_.mixChannels == 1) {
              SetTrackVolumeFromX(col, row, x);
            } else {
              hit_ = PenHit{TONMESH_KIND_VOLUME, col, row, now, x};
            }
            break;
          case TONMESH_KIND_MAIN_CHAIN:
          case TONMESH_KIND_TRACK_CHAIN:
            // With no operation armed, a chain cell waits like a file cell, since a short and a
            // long press differ there. With one armed it acts at once.
            if (mode == 0) {
              hit_ = PenHit{cell->kind, col, row, now, x};
              break;
            }
            ActivateSelectedCell();
            break;
          default:
            ActivateSelectedCell();
            break;
        }
        Invalidate(0);
        return 2;
      }
    }
  }
  for (const TonmeshSkinMagic& m : skin_->Magic()) {
    if (x < m.x || x >= m.x + m.w || y < m.y || y >= m.y + m.h) continue;
    // While an operation or a drag is on, a tap on a key zone just ends it and its key is not
    // reported. A second tap is needed for the key itself.
    if (screen == TONMESH_SCREEN_MIXER && (operationMode_.load() || dragMode_.load())) {
      operationMode_.store(0);
      dragMode_.store(0);
      Invalidate(0);
      return 0;
    }
    if (key) *key = m.key;
    return 1;
  }
  if (screen == TONMESH_SCREEN_EQUALISER) {
    // The help line tells whether the equaliser is on; a tap on it
    // switches.
    const TonmeshSkinDraw& d = skin_->Draw();
    if (x >= d.helptextx && x < d.helptextx + d.helptextw && y >= d.helptexty &&
        y < d.helptexty + d.helptexth) {
      ToggleEqBypass();
      return 0;
    }
    if (glue_.EqPenDown(x, y) == TONMESH_EQ_CLOSE_PANEL) ShowEqPresetList();
  }
  return 0;
}

int QelAppTonmeshCoreScreens::OnPointerDown(int32_t x, int32_t y, int32_t repeated) {
  penDown_.store(1);
  // A hit left over from an earlier press must not be finished by this one, also when a splash
  // swallows the tap below.
  hit_.kind = -1;
  if (splash_.load()) {
    EndSplash();
    return 1;
  }
  if (packSplashShown_.load()) {
    ReleasePackSplash();
    Invalidate(0);
    return 1;
  }
  // HitTest can run a cell's action and so change the screen. The old number is kept to notice
  // that and show the list of the new screen.
  const int32_t before = screen_.load();
  char key = 0;
  // The '*' zone opens the menu on the mixer and goes back on other screens. Further keys have no
  // effect here. The screen is read again, as HitTest may have changed it.
  if (HitTest(x, y, repeated, &key) == 1 && key == '*') {
    switch (screen_.load()) {
      case TONMESH_SCREEN_MIXER:
        RunMainMenu();
        break;
      default:
        BackFromList();
        break;
    }
  } else if (screen_.load() != before && screen_.load() != TONMESH_SCREEN_MIXER) {
    ShowCurrentList();
  }
  return 1;
}

int QelAppTonmeshCoreScreens::OnPointerUp() {
  penDown_.store(0);
  // A long press that has already acted left kind at -1, so lifting the pen does not act a second
  // time.
  if (hit_.kind != -1) FinishPenAction(1);
  return 1;
}

void QelAppTonmeshCoreScreens::FinishPenAction(int32_t force) {
  if (hit_.kind == -1) return;
  if (!force && ZvTime_TickMs() - hit_.downTime < kLongPressMs) return;
  // The hit is copied and cleared before the action runs, so a call made while the action is still
  // under way finds -1 and returns.
  const PenHit hit = hit_;
  hit_.kind = -1;
  // ActivateSelectedCell and OperationOnCell work on the selection, so it is pointed at the cell
  // the pen went down on. The stores bypass SetSelection on purpose of effect: no help line
  // restarts and no soft keys change for this brief move.
  const int32_t savedC = selColumn_.load();
  const int32_t savedR = selRow_.load();
  selColumn_.store(hit.column);
  selRow_.store(hit.row);
  const TonmeshGridCell* cell = engine_.GetCell(hit.column, hit.row);
  switch (hit.kind) {
    case TONMESH_KIND_MAIN_CHAIN:
    case TONMESH_KIND_TRACK_CHAIN:
      // The effect editor for a cell with a chain is the FX slot screens';
      // a long press (or an empty cell) runs the cell's action.
      if (force && cell && fxSlotOpener && engine_.GetChain(ChainIndexOf(hit.column, hit.row))) {
        fxSlotOpener(hit.column, hit.row);
      } else {
        ActivateSelectedCell();
      }
      break;
    case TONMESH_KIND_VOLUME:
      if (IsOperationTarget(cell)) {
        OperationOnCell(cell);
      } else {
        // The x is the one recorded at pen down, so the level is set by where the pen landed and
        // not by where it was lifted.
        SetTrackVolumeFromX(hit.column, hit.row, hit.x);
      }
      break;
    case TONMESH_KIND_FILE: {
      // The test below comes down to force and content together. A short press on a filled cell
      // goes to CellTap; a long press, or a press on a cell that is empty or of type 1, goes to
      // ActivateSelectedCell.
      const bool hasContent = cell && !cell->content.text.empty() && cell->content.type != 1;
      if (force && (playing_.load() || hasContent) && hasContent) {
        CellTap(hit.column, hit.row, 0);
      } else {
        ActivateSelectedCell();
      }
      break;
    }
    default:
      break;
  }
  // The earlier selection comes back whatever the action did to it, so a selection made inside the
  // action does not last.
  selColumn_.store(savedC);
  selRow_.store(savedR);
  Invalidate(0);
}

// ---------------------------------------------------------------------------
// Paint

void QelAppTonmeshCoreScreens::PaintSnapshot() {
  const TonmeshGridLayout* l = engine_.GridLayout();
  const size_t n = static_cast<size_t>(l->columns) * static_cast<size_t>(l->rows);
  // Resized just when the grid's size changes, so the texts in the views stay in place and assign
  // can reuse their memory at the next paint.
  if (cells_.size() != n) cells_.resize(n);
  const size_t T = static_cast<size_t>(engine_.TrackCount());
  paintTrackMode_.resize(T);
  paintTrackFlags_.resize(T);
  paintTrackLevel_.resize(T);
  paintTrackPan_.resize(T);
  paintDisplayed_.resize(T);
  // The engine's state is copied in one go under the lock, so the cells, levels and flags of one
  // paint belong together. The drawing that follows reads the copies. The arrays of the tracks are
  // sized before the lock is taken.
  ZvMutexLock lock(engine_.appLock);
  paintRecording_ = engine_.recordingFlag == 1;
  paintTempo_ = engine_.tempo.tempo;
  for (int32_t r = 0; r < l->rows; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* from = engine_.GetCell(c, r);
      // The index is column + columns * row: with 10 columns, column 3 of row 2 is entry 23.
      // PaintMixer and DrawCell count the same way and must change with it.
      TonmeshCellView& to = cells_[static_cast<size_t>(c) + static_cast<size_t>(l->columns) * r];
      to.kind = from->kind;
      to.left = from->left;
      to.right = from->right;
      to.top = from->top;
      to.bottom = from->bottom;
      to.type = from->content.type;
      to.loaded = from->content.loaded;
      // Working this out here, under the lock, spares DrawCell from following the cache entry's
      // pointer while painting.
      if (from->content.loaded && from->content.cacheEntry &&
          from->content.cacheEntry->kind == AUDIO_CACHE_RAW)
        to.loaded = 2;  // generator content (MIDI, generative)
      if (to.kind == TONMESH_KIND_FILE) {
        // Texts are kept for file cells alone. The others are cleared, since the same view may
        // have held a file cell's text at an earlier paint.
        to.text.assign(from->content.text);
      } else {
        to.text.clear();
      }
    }
  }
  paintChainBypassed_.assign(engine_.chainBypass.begin(), engine_.chainBypass.end());
  for (size_t t = 0; t < T; ++t) {
    paintTrackMode_[t] = engine_.trackMode[t];
    paintTrackFlags_[t] = engine_.trackFlags[t];
    // The level is kept as an index and not as the engine's volume, because the bars in
    // DrawTrackColumn are drawn on a scale of 127.
    paintTrackLevel_[t] = TonmeshMix_VolumeToIndex(engine_.trackVolume[t]);
    paintTrackPan_[t] = engine_.trackPan[t];
    paintDisplayed_[t] = engine_.displayedCell[t];
  }
}

int32_t QelAppTonmeshCoreScreens::MarkerX(const TonmeshCellView& cell) {
  // At the skin's marker offset, else at the cell's right end.
  int32_t w = 0, h = 0;
  // When the image gives no size, w stays 0 and the mark's place is the right edge itself. With
  // right 159, w 8 and no offset the mark starts at 151; with left 100 and offset 40 it starts at
  // 140.
  draw_->EnsureSkinImage(27, &w, &h);
  const int32_t offset = skin_->Draw().midioffx;
  return offset > 0 ? cell.left + offset : cell.right - w;
}

void QelAppTonmeshCoreScreens::DrawCell(ZvGraphicsContext* gc, const TonmeshCellView& cell,
                                        int32_t column, int32_t row) {
  if (!skin_ || !draw_) return;
  // The one is added because right and bottom are themselves part of the cell.
  const int32_t w = cell.right - cell.left + 1;
  const int32_t h = cell.bottom - cell.top + 1;
  if (w <= 0 || h <= 0) return;
  // Each path from here must reach the PopClip at the end; a return in between would leave the
  // clip on for the cells that follow.
  gc->PushClip(cell.left, cell.top, w, h);
  const TonmeshSkinColours& colours = skin_->Colours();
  ZvFont* font = draw_->Font(skin_->Ui().fontcell);
  if (cell.kind == TONMESH_KIND_MAIN_CHAIN || cell.kind == TONMESH_KIND_TRACK_CHAIN) {
    const int32_t index = cell.kind == TONMESH_KIND_MAIN_CHAIN ? 0 : TrackOfRow(row) + 1;
    std::string label;
    {
      // The label is copied under the lock and drawn after it, so text fitting and drawing do not
      // hold textLock_. An index past the labels leaves the label empty, and then nothing is
      // drawn.
      std::lock_guard<std::mutex> g(textLock_);
      if (index >= 0 && static_cast<size_t>(index) < chainLabels_.size())
        label = chainLabels_[static_cast<size_t>(index)];
    }
    if (!label.empty()) {
      const auto fill = static_cast<ZvColour>(
          cell.kind == TONMESH_KIND_MAIN_CHAIN ? colours.mainfxfillc : colours.trackfxfillc);
      auto ink = static_cast<ZvColour>(
          cell.kind == TONMESH_KIND_MAIN_CHAIN ? colours.mainfxtextc : colours.trackfxtextc);
      const bool bypassed = static_cast<size_t>(index) < paintChainBypassed_.size() &&
                            paintChainBypassed_[static_cast<size_t>(index)] == 1;
      if (bypassed) {
        // Passed by: the cell stays empty, framed and struck through, its
        // name in the fill's colour, so it reads as off at a glance.
        if (!ZvColour_IsNone(fill)) ink = fill;
        DrawBypassMarks(gc, cell.left, cell.top, w, h, ink);
      } else if (!ZvColour_IsNone(fill)) {
        gc->FillRect(cell.left, cell.top, fill, w, h);
      }
      if (font) {
        const TonmeshScreenDraw::FittedLabel fitted =
            draw_->FitGridLabel(skin_->Ui().fontcell, label, w - 4);
        gc->DrawTextFitted(fitted.font ? fitted.font : font, cell.left + 2, cell.top, w - 4, h,
                           fitted.text.c_str(), ZV_TEXT_VCENTRE, ink);
      }
    }
  } else if (cell.kind == TONMESH_KIND_FILE) {
    const int32_t t = TrackOfRow(row);
    // A file that is named but not loaded counts as empty for the fill, yet its name is still
    // drawn further down, so it shows as plain text without a colour.
    const bool empty = cell.type == 1 || cell.type == 2 || !cell.loaded;
    // The queue mark is not shown on a track that triggers at once while its switch is pending.
    // The test on t comes first because the arrays cannot be indexed with -1.
    const bool queued = t >= 0 && queuedColumn_[static_cast<size_t>(t)].load() == column &&
                        !((paintTrackFlags_[static_cast<size_t>(t)] & TONMESH_TRIGGER_NOW) &&
                          switchPending_[static_cast<size_t>(t)]);
    const size_t at = static_cast<size_t>(column) +
                      static_cast<size_t>(engine_.GridLayout()->columns) * static_cast<size_t>(row);
    // The order is the priority: queued hides the track colour, the image of type 2 comes next,
    // and then the fill of a loaded cell. A cell marked in problem_ gets 0xFF0000 in place of its
    // track's colour; the size test covers a problem_ shorter than the grid.
    if (queued && !empty) {
      gc->FillRect(cell.left, cell.top, static_cast<ZvColour>(skin_->FixedColours()[0]), w, h);
    } else if (cell.type == 2) {
      draw_->DrawSkinImage(gc, 17, cell.left, cell.top);
    } else if (!empty) {
      ZvColour fill = static_cast<ZvColour>(skin_->GetTrackColour(t));
      if (at < problem_.size() && problem_[at]) fill = 0xFF0000;
      gc->FillRect(cell.left, cell.top, fill, w, h);
      if (cell.loaded == 2) draw_->DrawSkinImage(gc, 27, MarkerX(cell), cell.top + 1);
    }
    if (!cell.text.empty() && font) {
      // The label ends before the generator mark when the cell shows one.
      const bool marked = cell.loaded == 2 && !empty && !queued && cell.type != 2;
      // With the mark at 151 and the cell's left at 100 the room is 48: the text starts at 102,
      // ends at 149 and leaves one pixel before the mark. Without a mark, two pixels stay free on
      // each side.
      const int32_t room = marked ? MarkerX(cell) - cell.left - 3 : w - 4;
      const TonmeshScreenDraw::FittedLabel label =
          draw_->FitGridLabel(skin_->Ui().fontcell, FileLabel(cell.text), room);
      gc->DrawTextFitted(label.font ? label.font : font, cell.left + 2, cell.top, room, h,
                         label.text.c_str(), ZV_TEXT_VCENTRE,
                         static_cast<ZvColour>(colours.filecelltextc));
    }
    if (paintRecording_ && cell.type == 0 && !empty)
      draw_->DrawSkinImage(gc, 26, cell.right - 12, cell.top + 1);
  }
  gc->PopClip();
}

void QelAppTonmeshCoreScreens::DrawBypassMarks(ZvGraphicsContext* gc, int32_t x, int32_t y,
                                               int32_t w, int32_t h, ZvColour colour) {
  // Lines of two pixels on the large skin, one on the small.
  const int32_t width = w >= 30 ? 2 : 1;
  // Each pass moves the frame one pixel inward: for w 40 the second starts at x + 1 and is 38
  // wide, so the thicker frame stays inside the cell.
  for (int32_t i = 0; i < width; ++i) {
    gc->DrawRect(x + i, y + i, colour, w - 2 * i, h - 2 * i);
    // From the bottom left corner to the top right one.
    gc->DrawLine(x + i, y + h - 1, colour, x + w - 1, y + i);
  }
}

const TonmeshGridCell* QelAppTonmeshCoreScreens::TrackLevelCell(int32_t track) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  const int32_t row = l->firstTrackCellY + track;
  // A missing skin, or a cellind outside the grid, falls back to column 0, so the lookup stays
  // within the columns.
  const int32_t column = skin_ ? skin_->VolCell().cellind : 0;
  return engine_.GetCell(column >= 0 && column < l->columns ? column : 0, row);
}

void QelAppTonmeshCoreScreens::DrawTrackColumn(ZvGraphicsContext* gc, bool bars) {
  const TonmeshSkinVolCell& v = skin_->VolCell();
  const TonmeshSkinColours& colours = skin_->Colours();
  const bool pan = panView_.load() != 0;
  const TonmeshGridLayout* l = engine_.GridLayout();
  ZvFont* font = draw_->Font(skin_->Ui().fontcell);
  for (int32_t t = 0; t < l->trackCount; ++t) {
    const TonmeshGridCell* cell = TrackLevelCell(t);
    if (!cell || cell->width <= 0 || cell->height <= 0) continue;
    const size_t i = static_cast<size_t>(t);
    // The bar starts at the skin's offset (an x inside the cell), else at
    // the cell's left.
    const int32_t x = v.x > cell->left && v.x <= cell->right ? v.x : cell->left;
    const int32_t width = v.pixwidth > 0 ? v.pixwidth : std::max(cell->right - x + 1, 1);
    if (bars) {
      const int32_t value = pan ? paintTrackPan_[i] : paintTrackLevel_[i];
      // Levels are scaled by 127 and pans by 128: at width 64 a level of 127 gives the full 64 and
      // a pan of 64 gives 32, half the bar. The minimum keeps a larger value from running past the
      // width.
      const int32_t length = std::min(width, value * width / (pan ? 128 : 127));
      gc->FillRect(x, cell->top + 2,
                   static_cast<ZvColour>(pan ? colours.panbarfillc : colours.volbarfillc), length,
                   std::max(cell->height - 4, 1));
      continue;
    }
    // The track's name, and under it a line as long as its level, so the
    // column always tells how loud each track plays.
    const int32_t length = std::min(width, paintTrackLevel_[i] * width / 127);
    // This line is drawn before the test for a label, so a track without a name or a skin without
    // the font still shows its level. It shows the level in the pan view too.
    gc->FillRect(x, cell->bottom - 1, static_cast<ZvColour>(colours.volbarfillc), length, 2);
    const std::vector<TonmeshSkinTrack>& tracks = skin_->Tracks();
    if (!font || i >= tracks.size() || tracks[i].label.empty()) continue;
    // A name wider than the cell is drawn smaller, down to the smallest
    // sheet, and abbreviated there when it still does not fit.
    const TonmeshScreenDraw::FittedLabel label =
        draw_->FitGridLabel(skin_->Ui().fontcell, tracks[i].label, cell->width - 2);
    gc->PushClip(cell->left, cell->top, cell->width, cell->height);
    gc->DrawTextFitted(label.font ? label.font : font, cell->left + 1, cell->top,
                       cell->width - 2, cell->height - 2, label.text.c_str(), ZV_TEXT_VCENTRE,
                       static_cast<ZvColour>(colours.titletextc));
    gc->PopClip();
  }
}

int32_t QelAppTonmeshCoreScreens::MasterKnobX(const TonmeshGridCell& box, int32_t knobWidth,
                                              int32_t index) {
  // With left 10, right 110 and a knob 20 wide the travel is 80: index 0 gives 10, index 64 gives
  // 50 and index 127 gives 90, so the knob's right end stops at the box's.
  const int32_t travel = box.right - knobWidth - box.left;
  const int32_t x = box.left + travel * std::clamp(index, 0, 127) / 127;
  // A knob wider than the box makes the travel negative. The inner max keeps the upper bound from
  // falling below the lower one, which std::clamp requires, and the knob then stays at the left.
  return std::clamp(x, box.left, std::max(box.left, box.right - knobWidth));
}

void QelAppTonmeshCoreScreens::DrawMasterVolume(ZvGraphicsContext* gc, bool selected) {
  const TonmeshGridCell& box = skin_->GlobalVolume();
  if (skin_->GlobVol().virtfocyind <= 0 || box.width <= 0) return;
  draw_->DrawSkinImage(gc, 5, box.left, box.top);  // the slider's groove
  int32_t kw = 0, kh = 0;
  // Without a knob image the groove stands alone and no focus is shown either, as the frame is
  // placed by the knob's size.
  if (!draw_->EnsureSkinImage(4, &kw, &kh) || kw <= 0) return;
  const int32_t x = MasterKnobX(box, kw, paintMasterIndex_.load());
  // Half of the height left over goes above the knob: a box 30 high with a knob 20 high puts it 5
  // pixels down.
  const int32_t y = box.top + (box.height - kh) / 2;
  draw_->DrawSkinImage(gc, 4, x, y);
  // The slider's row has no frame of its own: the knob shows the focus.
  if (selected)
    draw_->DrawCellFrame(gc, static_cast<ZvColour>(skin_->Ui().focuscol), x, y, x + kw - 1,
                         y + kh - 1, 0);
}

void QelAppTonmeshCoreScreens::DrawOperationScope(ZvGraphicsContext* gc,
                                                  const TonmeshGridCell* selected) {
  // A randomise operation shows the row or column it will change around a
  // cell it applies to; an armed scene start the column a tap would start.
  const int32_t mode = operationMode_.load();
  if (!selected) return;
  const bool scene = mode == TONMESH_OPERATION_SCENE && selected->kind == TONMESH_KIND_FILE;
  // An armed scene start needs a file cell. Modes 2 and 3 need a cell whose kind draw_ calls
  // active, and no other mode draws a box.
  if (!scene && ((mode != 2 && mode != 3) || !draw_->IsCellKindActive(selected))) return;
  const TonmeshGridLayout* l = engine_.GridLayout();
  const int32_t c = selColumn_.load(), r = selRow_.load();
  // Mode 2 spans the whole row, from column 0 to the last. Mode 3 and the scene start span the
  // selected column, from the first track's row to the last track's.
  const TonmeshGridCell* first =
      mode == 2 ? engine_.GetCell(0, r) : engine_.GetCell(c, l->firstTrackCellY);
  const TonmeshGridCell* last = mode == 2
                                    ? engine_.GetCell(l->columns - 1, r)
                                    : engine_.GetCell(c, l->firstTrackCellY + l->trackCount - 1);
  draw_->DrawSpanBox(gc, first, last, static_cast<ZvColour>(skin_->Ui().macrotargcol), -1);
}

const TonmeshGridCell* QelAppTonmeshCoreScreens::KindCellInColumn(int32_t kind, int32_t column) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  // Rows are searched from the top, so the uppermost cell of that kind wins; null when the column
  // has none.
  for (int32_t r = 0; r < l->rows; ++r) {
    const TonmeshGridCell* cell = engine_.GetCell(column, r);
    if (cell && cell->kind == kind) return cell;
  }
  return nullptr;
}

void QelAppTonmeshCoreScreens::DrawCellLabel(ZvGraphicsContext* gc) {
  if (!skin_ || !draw_) return;
  const TonmeshSkinDraw& d = skin_->Draw();
  ZvFont* font = draw_->Font(skin_->Ui().fonthelp);
  if (!font || d.helptextw <= 0) return;
  std::string text;
  // The signed difference keeps working when the tick counter wraps. A deadline set at tick
  // 0xFFFFFF00 becomes 2744; at tick 0xFFFFFFFF the difference is -2745, so the help text still
  // shows.
  if (screen_.load() == TONMESH_SCREEN_MIXER &&
      static_cast<int32_t>(ZvTime_TickMs() - helpLineDeadline_) >= 0) {
    // A unique_lock and not a lock_guard, because the branch below has to give the lock up before
    // it draws the status text.
    std::unique_lock<std::mutex> g(textLock_);
    if (!PaintedGridIsEmpty()) {
      g.unlock();
      // Once the selection has rested: the status line (the mix's title, or
      // what keeps the mixer busy, or the action armed). The help line's
      // panel may paint before the mixer: the mode is taken here too.
      lastHelpText_.clear();
      drawState_.operationMode = operationMode_.load();
      draw_->DrawStatusText(gc);
      // The status text moves on with the paints, so as long as it scrolls another paint must be
      // requested.
      if (draw_->StatusScroll() > 0) redrawRequest_ = 1;
      return;
    }
    // An empty grid says how to fill it instead.
    text = GetText(TONMESH_TXT_NOTHING_TO_PLAY);
  } else {
    std::lock_guard<std::mutex> g(textLock_);
    text = helpLine_;
  }
  // The scroll position belongs to one text. A different text starts at its first character
  // instead of somewhere in the middle.
  if (text != lastHelpText_) {
    lastHelpText_ = text;
    helpScroll_.store(0);
  }
  // A text that fits is right-aligned; a longer one scrolls a character at
  // each paint and starts over once its end was shown.
  const char* p = text.c_str();
  const int32_t scroll = helpScroll_.load();
  int32_t skip = 0;
  // The scroll counts characters, not bytes. Bytes of the form 10xxxxxx continue a UTF-8 character
  // and are skipped with it, so a scroll of 2 over a two-byte letter and a digit skips 3 bytes.
  // The loop stops at the end of the text.
  for (int32_t i = 0; i < scroll && p[skip]; ++i) {
    ++skip;
    while (p[skip] && (static_cast<unsigned char>(p[skip]) & 0xC0) == 0x80) ++skip;
  }
  // This is the width of what remains after the skipped characters; the whole text is measured
  // again below to decide whether it scrolls at all.
  const int32_t width = font->TextWidth(p + skip);
  const int32_t x = width <= d.helptextw ? d.helptextx + d.helptextw - width : d.helptextx;
  gc->PushClip(d.helptextx, d.helptexty, d.helptextw, d.helptexth);
  // Whole characters only: the scrolling shows the rest in turn.
  gc->DrawTextInRect(font, std::max(x, d.helptextx), d.helptexty, d.helptextw, d.helptexth,
                     p + skip, font->CharsThatFit(p + skip, d.helptextw), ZV_TEXT_VCENTRE,
                     static_cast<ZvColour>(skin_->Colours().helptextc));
  gc->PopClip();
  if (font->TextWidth(p) > d.helptextw) {
    // While the rest is too wide the next paint skips one character more. Once it fits, the scroll
    // goes to 0: a text 130 wide in a line of 100 moves until no more than 100 remains, then
    // starts over.
    helpScroll_.store(width > d.helptextw ? scroll + 1 : 0);
    redrawRequest_.store(1);
  }
}

void QelAppTonmeshCoreScreens::PaintTextPanel(void* core, ZvGraphicsContext* gc, const char*,
                                              ZvWidget* panel) {
  auto* self = static_cast<QelAppTonmeshCoreScreens*>(core);
  // The same conditions that stop PaintMixer are tested again here, since the panel is painted on
  // its own and can come before the mixer's paint.
  if (!self || !gc || !panel || !self->skin_ || !self->draw_ || self->quitting_.load()) return;
  // Not while the mixer's paint would draw nothing either.
  if (self->IsBusy() || self->listFilling_.load() || self->paintGuard_.load()) return;
  if (self->splashPanel_.load() && self->splash_.load()) return;
  // The line is placed in the widget's coordinates; the clip stays the
  // panel's.
  const int32_t x = gc->offsetX, y = gc->offsetY;
  // With the panel at x 40, the widget's x 50 falls on the panel's x 10. The offsets are put back
  // after the label, as the context goes on being used by the caller.
  gc->offsetX -= panel->GetX();
  gc->offsetY -= panel->GetY();
  self->DrawCellLabel(gc);
  gc->offsetX = x;
  gc->offsetY = y;
}

void QelAppTonmeshCoreScreens::PaintMixer(ZvGraphicsContext* gc) {
  if (!gc || !skin_ || !draw_ || quitting_.load()) return;
  if (IsBusy() || listFilling_.load() || paintGuard_.load()) return;
  if (splashPanel_.load() && splash_.load()) return;  // the panel paints itself
  // The snapshot must come first: the cells and track values drawn below are read from its copies.
  PaintSnapshot();
  const int32_t screen = screen_.load();
  const TonmeshSkinDraw& d = skin_->Draw();
  const TonmeshSkinColours& colours = skin_->Colours();
  const TonmeshSkinUi& ui = skin_->Ui();
  // drawState_ is how draw_ learns what to show, so it is filled in before the first call to
  // draw_. The title is copied under textLock_, because it is shared with the code that changes
  // it.
  drawState_.screen = screen;
  drawState_.operationMode = operationMode_.load();
  drawState_.operationFlag = operationFlag_;
  drawState_.operationSourceKind = operationSourceKind_;
  drawState_.elapsedMs = elapsedMs_.load();
  const ListList* records = ListOfScreen(TONMESH_SCREEN_RECORD);
  drawState_.playingList = records ? records->Gadget() : nullptr;
  drawState_.playingRow = screen == TONMESH_SCREEN_RECORD ? shownPlayingRow_.load() : -1;
  drawState_.barTitle = screen == TONMESH_SCREEN_FX_LIST ? FxListTitle() : std::string();
  {
    std::lock_guard<std::mutex> g(textLock_);
    drawState_.mixerTitle = mixTitle_;
    drawState_.pieceTitle = mixTitle_;
  }
  // Background.
  if (screen == TONMESH_SCREEN_MIXER || screen == TONMESH_SCREEN_EQUALISER ||
      packSplashShown_.load()) {
    int32_t bw = 0, bh = 0;
    // Without a background image a plain fill covers the skin's whole area, so nothing of the
    // previous paint shows through.
    if (draw_->EnsureSkinImage(1, &bw, &bh)) {
      draw_->DrawSkinImage(gc, 1, 0, 0);
    } else {
      gc->FillRect(0, 0, 0x202020, skin_->GetWidth(), skin_->GetHeight());
    }
    if (!playing_.load()) draw_->DrawSkinImage(gc, 2, d.playx, d.playy);
    if (paintRecording_) draw_->DrawSkinImage(gc, 3, d.recx, d.recy);
  } else if (CurrentList()) {
    draw_->DrawSkinImage(gc, 28, 0, 0);
  }
  draw_->DrawTimeBar(gc);
  draw_->DrawRightSoftKey(gc);
  const TonmeshGridLayout* l = engine_.GridLayout();
  const int32_t selC = selColumn_.load();
  const TonmeshGridCell* selected = GetCell(-1, -1);
  // The help line: the selection's text for three seconds, then the title.
  const std::string help = GetHelpLineText();
  {
    // Just the finished text is stored under the lock. DrawCellLabel takes the same lock to read
    // it, and may do so from the text panel's own paint.
    std::lock_guard<std::mutex> g(textLock_);
    helpLine_ = help;
  }
  if (!textPanel_) DrawCellLabel(gc);  // else the panel draws it
  if (screen == TONMESH_SCREEN_EQUALISER) DrawEqualiser(gc);
  if (screen == TONMESH_SCREEN_MIXER && !packSplashShown_.load()) {
    for (int32_t r = 0; r < l->rows; ++r) {
      for (int32_t c = 0; c < l->columns; ++c)
        DrawCell(gc, cells_[static_cast<size_t>(c) + static_cast<size_t>(l->columns) * r], c, r);
    }
    const std::vector<int32_t>& lines = skin_->CellLines();
    // Five numbers make a line: the colour, then x and y of the start, then x and y of the end. An
    // incomplete group at the end of the list is left out by the i + 4 test.
    for (size_t i = 0; i + 4 < lines.size(); i += 5)
      gc->DrawLine(lines[i + 1], lines[i + 2], static_cast<ZvColour>(lines[i]), lines[i + 3],
                   lines[i + 4]);
    // Track volume (or pan) bars, or the track names.
    const bool bars = (selected && selected->kind == TONMESH_KIND_VOLUME) ||
                      skin_->VolCell().alwaysshowslider;
    DrawTrackColumn(gc, bars);
    // Track states and trigger flags.
    for (int32_t t = 0; t < l->trackCount; ++t) {
      const int32_t row = l->firstTrackCellY + t;
      const TonmeshGridCell* stateCell = nullptr;
      // The column of the state cell depends on the skin, so it is looked up by kind. A track
      // without such a cell is skipped as a whole and gets no trigger mark and no play marker.
      for (int32_t c = 0; c < l->columns && !stateCell; ++c) {
        const TonmeshGridCell* cell = engine_.GetCell(c, row);
        if (cell && cell->kind == TONMESH_KIND_TRACK_STATE) stateCell = cell;
      }
      if (!stateCell) continue;
      const int32_t mode = paintTrackMode_[static_cast<size_t>(t)];
      const int32_t w = stateCell->right - stateCell->left + 1;
      const int32_t h = stateCell->bottom - stateCell->top + 1;
      // When the skin lacks the image, a plain block in one of two colours takes its place. A
      // silenced track gets just an outline below, so it can be told from a muted one.
      if (mode == TONMESH_TRACK_MUTED || mode == TONMESH_TRACK_SOLO) {
        int32_t iw = 0, ih = 0;
        if (draw_->EnsureSkinImage(mode == TONMESH_TRACK_MUTED ? 14 : 15, &iw, &ih)) {
          draw_->DrawSkinImage(gc, mode == TONMESH_TRACK_MUTED ? 14 : 15, stateCell->left,
                               stateCell->top);
        } else {
          gc->FillRect(stateCell->left + 2, stateCell->top + 2,
                       mode == TONMESH_TRACK_MUTED ? 0x808080 : 0xF0C000, w - 4, h - 4);
        }
      } else if (mode == TONMESH_TRACK_SILENCED) {
        gc->DrawRect(stateCell->left + 2, stateCell->top + 2, 0x808080, w - 4, h - 4);
      } else {
        gc->FillRect(stateCell->left + 2, stateCell->top + 2,
                     static_cast<ZvColour>(skin_->GetTrackColour(t)), w - 4, h - 4);
      }
      const int32_t flags = paintTrackFlags_[static_cast<size_t>(t)];
      // Image 24 stands for the now flag and 23 for stop; should both be set, now wins.
      if (flags & (TONMESH_TRIGGER_NOW | TONMESH_TRIGGER_STOP))
        draw_->DrawSkinImage(gc, flags & TONMESH_TRIGGER_NOW ? 24 : 23, stateCell->left,
                             stateCell->bottom - 8);
      // The play marker on the cell the track plays.
      if (playing_.load()) {
        const int32_t shown = paintDisplayed_[static_cast<size_t>(t)];
        // The displayed cell counts from the first track column: with firstTrackCellX 3, a value
        // of 2 is grid column 5. A negative value means that the track shows none.
        const TonmeshGridCell* playingCell =
            shown >= 0 ? engine_.GetCell(l->firstTrackCellX + shown, row) : nullptr;
        // Only a cell that plays something is marked.
        const size_t at = static_cast<size_t>(l->firstTrackCellX + shown) +
                          static_cast<size_t>(l->columns) * static_cast<size_t>(row);
        // playingCell must be tested first: it is null when shown is negative, and the index in at
        // means nothing then.
        if (playingCell && at < cells_.size() && cells_[at].loaded && !cells_[at].text.empty())
          gc->FillRect(playingCell->left, playingCell->bottom - 2, 0xFFFFFF,
                       playingCell->right - playingCell->left + 1, 3);
      }
    }
    // The text line: the tempo while the blink is on, else the pack.
    ZvFont* tempoFont = draw_->Font(ui.fonttempo);
    if (tempoFont && d.piecetitlew > 0) {
      std::string text;
      ZvColour ink;
      if (blink_.load()) {
        text = std::to_string(paintTempo_);
        ink = static_cast<ZvColour>(colours.tempotextc);
      } else {
        std::lock_guard<std::mutex> g(textLock_);
        text = mixTitle_;
        ink = static_cast<ZvColour>(colours.titletextc);
      }
      gc->DrawTextFitted(tempoFont, d.piecetitlex, d.piecetitley, d.piecetitlew, d.piecetitleh,
                         text.c_str(), ZV_TEXT_CENTRE | ZV_TEXT_VCENTRE, ink);
    }
    DrawMasterVolume(gc, selected && selected->kind == TONMESH_KIND_SLIDER);
    // The record mode's image, and the chosen effect slot's marker.
    const int32_t recordMode = glue_.rec.listMode;
    // Record modes 0, 1 and 2 choose images 7, 8 and 9; other values draw nothing.
    if (recordMode >= 0 && recordMode < 3) draw_->DrawSkinImage(gc, 7 + recordMode, d.motex, d.motey);
    const int32_t slotColumn = effectSlot_.load();
    const TonmeshGridCell* slot =
        slotColumn >= 0 ? KindCellInColumn(TONMESH_KIND_FX_SLOT, slotColumn) : nullptr;
    if (slot) draw_->DrawSkinImage(gc, 22, slot->left + 1, slot->top + 1);
    // The focus frame (none on the master volume's row).
    if (selected && selected->kind != TONMESH_KIND_SLIDER && selC >= 0) {
      // Later lines override earlier ones: the colour for an operation's target wins over the one
      // for a drag, and that over the plain focus.
      ZvColour colour = static_cast<ZvColour>(ui.focuscol);
      if (dragMode_.load()) colour = static_cast<ZvColour>(ui.tfocuscol);
      if (IsOperationTarget(selected)) colour = static_cast<ZvColour>(ui.macrotargcol);
      draw_->DrawCellFrame(gc, colour, selected->left, selected->top, selected->right,
                           selected->bottom, 0);
    }
    if (slot)
      draw_->DrawCellFrame(gc, static_cast<ZvColour>(ui.specialcol), slot->left, slot->top,
                           slot->right, slot->bottom, 0);
    DrawOperationScope(gc, selected);
    // The marker cells of the trigger and reload modes.
    const int32_t mode = operationMode_.load();
    if (mode == 4 || mode == 5) {
      const int32_t kind = mode == 4 ? TONMESH_KIND_TRIGGER_MODE_BUTTON : TONMESH_KIND_RELOAD_MODE;
      // A skin without the button gives a negative column or row, and then no marker is drawn.
      const int32_t c = skin_->KindColumn(kind), r = skin_->KindRow(kind);
      if (const TonmeshGridCell* m = c >= 0 && r >= 0 ? engine_.GetCell(c, r) : nullptr)
        draw_->DrawCellFrame(gc, static_cast<ZvColour>(ui.specialcol), m->left, m->top, m->right,
                             m->bottom, 0);
    }
  }
  // Drawn last, so that the splash covers whatever was painted before it.
  if (packSplashShown_.load() && packSplash_) {
    gc->DrawImage(packSplash_, 0, 0, skin_->GetWidth(), skin_->GetHeight(), 1.0f);
    // Painted under the list that chose the pack it is not seen yet: its
    // time starts once the mixer is the screen.
    int64_t unseen = kPackSplashUnseen;
    // The exchange succeeds just while the value is still unseen, so later paints of the same
    // splash do not restart its time. A failed exchange writes the current value into unseen,
    // which is why that is a local copy.
    if (screen_.load() == TONMESH_SCREEN_MIXER)
      packSplashEnd_.compare_exchange_strong(unseen, kPackSplashPainted);
  }
}

void QelAppTonmeshCoreScreens::OnFramePresented() {
  // The splash's time runs from now (an idle tick sleeps less than that).
  int64_t painted = kPackSplashPainted;
  // The second step of the same chain: from painted to the tick at which the splash ends. Frames
  // after that find a time instead of the painted mark and leave it alone, so the end is set once
  // for each splash.
  packSplashEnd_.compare_exchange_strong(painted,
                                         static_cast<int64_t>(ZvTime_TickMs()) + kPackSplashMs);
}
