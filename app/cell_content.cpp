// Cell content: loading with the settings of meta files and packs,
// transposition to the mix's key, loop lengths, effect chains, editing, the
// mix format and content handed over by the host.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/app_texts.h"
#include "app/pack_info_dialog.h"
#include "app/tonmesh_app.h"
#include "app/tonmesh_names.h"
#include "app/tonmesh_text_format.h"
#include "audio/zv_dsp.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_time.h"
#include "foundation/zv_xml.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "mixer/text_import.h"
#include "mixer/tonmesh_svr.h"

namespace {

// Meta files larger than this are not meta files.
constexpr uint32_t kMetaMaxBytes = 16u << 10;
// ReloadCell and ResetMixSettings both give a track this volume index, together with a pan of 64.
constexpr int32_t kDefaultVolumeIndex = 86;
// "Key %s, %d beats a minute" of the pack's about box.
constexpr int32_t kTextPackKeyTempo = 274;

bool SameNoCase(const std::string& a, const std::string& b) {
  return ZvFile_CompareNoCase(a.c_str(), b.c_str()) == 0;
}

// Gives the folder without its closing slash, so callers add "/" themselves: "a/b/kick.ogg" gives
// "a/b". A path with no slash gives an empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads one meta file's <tonmesh_meta> over the values; 1 when it was read.
int32_t ReadMetaText(ZvFileSystem* fs, const std::string& path, TonmeshTempo* tempo,
                     std::string* root, std::string* scale) {
  ZvStat st;
  // The size is checked before loading, so that a large file is not read into memory, and again on
  // the loaded data, because the file may have changed in between.
  if (!fs || fs->Stat(path.c_str(), &st) != 0 || st.mode != 0 || st.size > kMetaMaxBytes)
    return 0;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(fs->LoadFile(path.c_str(), &size));
  if (!data || size > kMetaMaxBytes) return 0;
  return TonmeshMeta_Read(reinterpret_cast<const char*>(data.get()), size, tempo, root, scale);
}

}  // namespace

// Values that are missing or refused keep what the caller put in, so callers can lay one file over
// another. The result 1 says only that the element was found, not that any value changed.
int32_t TonmeshMeta_Read(const char* text, size_t length, TonmeshTempo* tempo, std::string* root,
                         std::string* scale) {
  if (!text || !tempo || !root || !scale) return 0;
  const char* end = text + length;
  const char* lt = TonmeshXml_FindElement(text, end, "tonmesh_meta");
  if (!lt) return 0;
  const TonmeshXmlTag tag = TonmeshXml_TagAt(lt, end);
  std::string_view v;
  auto number = [&](const char* name, int32_t lo, int32_t hi, int32_t* out) {
    // The length limit comes before the conversion, so an overlong digit string never reaches the
    // parser. A value outside lo to hi is dropped, not clamped: tempo="1200" leaves the caller's
    // tempo as it was.
    if (!TonmeshXml_FindAttribute(tag, name, &v) || v.empty() || v.size() > 12) return;
    const int32_t n = ZvParseInt(std::string(v).c_str());
    if (n >= lo && n <= hi) *out = n;
  };
  number("tempo", 1, 999, &tempo->tempo);
  number("tstop", 1, 32, &tempo->beats);
  number("tsbottom", 1, 32, &tempo->unit);
  // The limit of three bytes applies to the escaped text. An empty root is ignored, while an empty
  // scale, below, does replace the caller's.
  if (TonmeshXml_FindAttribute(tag, "root", &v) && !v.empty() && v.size() <= 3)
    *root = TonmeshMix_UnescapeText(v.data(), v.size());
  if (TonmeshXml_FindAttribute(tag, "scale", &v) && v.size() <= 64)
    *scale = TonmeshMix_UnescapeText(v.data(), v.size());
  return 1;
}

// ---------------------------------------------------------------------------
// Settings

int32_t QelAppTonmeshCoreScreens::TransposeSemitones(const char* mixRoot, const char* contentRoot) {
  // The remainder keeps its sign, so the difference lies between -11 and 11, and the two steps
  // below fold it to the nearer direction. A difference of 11 becomes -1 and -10 becomes 2, while
  // 6 and -6 both stay, so no content is shifted by more than half an octave.
  int32_t s = (ParseNoteName(mixRoot) - ParseNoteName(contentRoot)) % 12;
  if (s >= 7) s -= 12;
  if (s < -6) s += 12;
  return s;
}

// The ratio is fixed point with 24 fraction bits: 0x1000000 is unchanged pitch, 12 semitones give
// 0x2000000 and -12 give 0x800000. Zero is answered directly, so unpitched content gets exactly
// the unit value.
int32_t QelAppTonmeshCoreScreens::PitchRatio(int32_t semitones) {
  if (semitones == 0) return 0x1000000;
  return static_cast<int32_t>(std::lround(std::pow(2.0, semitones / 12.0) * 16777216.0));
}

int32_t QelAppTonmeshCoreScreens::FitLoopLength(int32_t mixRate, const TonmeshTempo& mixTempo,
                                                const TonmeshTempo& contentTempo, int32_t frames,
                                                int32_t pitch) {
  return TonmeshFitLoopFrames(mixRate, mixTempo, contentTempo, frames, pitch);
}

// Both reads write to the same outputs, so a value missing from the file's own meta text keeps the
// folder's. The result is 1 when either file held the element.
int32_t QelAppTonmeshCoreScreens::ReadContentMetaFile(const char* path, TonmeshTempo* tempo,
                                                      std::string* root, std::string* scale) {
  if (!path || !context_ || !context_->zvContext) return 0;
  ZvFileSystem* fs = &context_->zvContext->fileSystem;
  const std::string p = path;
  // The folder's file first, then the file's own, which wins.
  int32_t read = ReadMetaText(fs, FolderOf(p) + "/tonmesh.xml", tempo, root, scale);
  const size_t slash = p.rfind('/');
  const size_t dot = p.rfind('.');
  // A dot counts as the start of an extension only after the last slash. "a/kick.ogg" gives the
  // stem "a/kick", so "a/kick_tonmesh.xml" is read, while "v1.2/kick" is kept whole.
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? p.substr(0, dot) : p;
  read |= ReadMetaText(fs, stem + "_tonmesh.xml", tempo, root, scale);
  return read;
}

// Settings are layered: the mix's tempo first, then that of the pack whose folder holds the file,
// then the meta files'. The pitch stays at unity unless a pack or a meta file declares a root.
// settings->root is written only for transposable content that is not drums; otherwise it stays as
// the caller passed it.
void QelAppTonmeshCoreScreens::ReadCellFileSettings(int32_t, int32_t, const char* path,
                                                    TonmeshCellSettings* settings) {
  if (!path || !settings) return;
  settings->tempo = engine_.tempo;
  settings->semitones = 0;
  settings->pitch = 0x1000000;
  const std::string p = path;
  const std::string folder = FolderOf(p);
  const TonmeshPakRecord* pack = nullptr;
  for (const TonmeshPakRecord& r : packs_.Records()) {
    // Only files directly in a pack's folder match, not those in its subfolders. The loop does not
    // stop at a match, so the last matching record counts.
    if (!folder.empty() && SameNoCase(r.folderPath, folder)) pack = &r;
  }
  bool transposable = false;
  std::string root;
  TonmeshTempo metaTempo;
  // Zero marks "no tempo given", which works because the meta reader accepts only 1 to 999. Beats
  // and unit start from the mix, so a meta file with a tempo alone is paired with the mix's time
  // signature, and a signature without a tempo has no effect.
  metaTempo.tempo = 0;
  metaTempo.beats = settings->tempo.beats;
  metaTempo.unit = settings->tempo.unit;
  std::string metaRoot, scale;
  const int32_t meta = ReadContentMetaFile(path, &metaTempo, &metaRoot, &scale);
  if (pack) {
    settings->tempo.tempo = pack->tempo;
    settings->tempo.beats = pack->tsTop;
    settings->tempo.unit = pack->tsBottom;
    // Without this flag the pack still sets the tempo, but its root is not used. A root in a meta
    // file can still make the content transposable.
    if (pack->suiok == 1) {
      root = pack->root;
      transposable = true;
    }
  }
  if (meta) {
    if (metaTempo.tempo > 0) {
      settings->tempo.tempo = metaTempo.tempo;
      settings->tempo.beats = metaTempo.beats;
      settings->tempo.unit = metaTempo.unit;
    }
    if (!metaRoot.empty()) {
      root = metaRoot;
      transposable = true;
    }
  }
  // With no root known, the mix's own key stands in, so the comparison below finds no difference
  // and the pitch stays at unity.
  if (root.empty()) root = glue_.rootKey;
  const std::string name = NameOf(p);
  // Files whose names begin with "d_" or "D_" keep their pitch whatever root is declared:
  // "d_loop.ogg" is not transposed, "drums.ogg" can be.
  const bool drums = name.size() >= 2 && (name[0] == 'd' || name[0] == 'D') && name[1] == '_';
  // A generative piece composes in the key it is given rather than being
  // pitched.
  if (transposable && !drums) settings->root = glue_.rootKey;
  if (transposable && !drums && ZvFile_CompareNoCase(root.c_str(), glue_.rootKey.c_str()) != 0) {
    settings->semitones = TransposeSemitones(glue_.rootKey.c_str(), root.c_str());
    settings->pitch = PitchRatio(settings->semitones);
  }
}

// ---------------------------------------------------------------------------
// Loading

ZvResult QelAppTonmeshCoreScreens::LoadCellFile(int32_t column, int32_t row) {
  TonmeshGridCell* cell = engine_.GetCell(column, row);
  if (!cell) return ZV_ERR_ARG;
  // problem_ is laid out row by row: with 10 columns, column 3 of row 2 is entry 23. The entry is
  // cleared before the attempt, so an old failure does not outlast a new load or a clear.
  const size_t at = static_cast<size_t>(column) +
                    static_cast<size_t>(engine_.GridLayout()->columns) * static_cast<size_t>(row);
  if (at < problem_.size()) problem_[at] = 0;
  if (cell->content.text.empty()) return engine_.ClearCell(column, row);
  const ZvResult r = engine_.LoadCellFile(column, row);
  if (r != ZV_OK && at < problem_.size()) problem_[at] = 1;
  Invalidate(0);
  return r;
}

// Puts a chain's text into effect. The text is either the chain itself, beginning with "<", or the
// name of a chain file, which is loaded first. Callers change glue_.chainText and then call this;
// an empty text goes through the same path.
ZvResult QelAppTonmeshCoreScreens::ApplyFxCell(int32_t column, int32_t row, int32_t clear) {
  if (fxSlotCloser) fxSlotCloser();
  const int32_t index = ChainIndexOf(column, row);
  if (index < 0 || static_cast<size_t>(index) >= glue_.chainText.size()) return ZV_ERR_ARG;
  std::string& text = glue_.chainText[static_cast<size_t>(index)];
  // The name list may be shorter than the text list and is grown here when needed. Code that uses
  // it elsewhere checks its size first.
  if (static_cast<size_t>(index) >= glue_.chainName.size())
    glue_.chainName.resize(static_cast<size_t>(index) + 1);
  std::string& chainName = glue_.chainName[static_cast<size_t>(index)];
  if (text.empty()) chainName.clear();
  ZvResult r = ZV_OK;
  if (!text.empty() && text[0] != '<') {
    // A chain file is loaded whole and becomes the cell's text; the cell
    // goes on showing the file's name, as it was chosen.
    const std::string name = text;
    // The name is passed from a copy because the load replaces the text it came from, and the name
    // is still needed afterwards for the label. If the load fails, the chain is not applied and
    // its bypass state is left alone.
    r = glue_.LoadFxText(index, name.c_str(), static_cast<int32_t>(name.size()), 1);
    if (r != ZV_OK) {
      RefreshChainLabels();
      return r;
    }
    chainName = TonmeshName_FileStem(name);
  }
  // Made outside the lock; swapped under it with command 7; the old chain
  // released after.
  r = glue_.ApplyFxCell(index);
  // The bypass is lifted whether or not applying the chain succeeded; r still carries the result
  // to the caller.
  if (clear) SetChainBypassed(index, 0);
  RefreshChainLabels();
  Invalidate(0);
  return r;
}

// Each chain's label is the chosen file's name if there is one, else the text's t value, else
// "FX". The list is built aside and swapped in under textLock_, so the lock is held only briefly
// and a reader holding it never meets a half-built list.
void QelAppTonmeshCoreScreens::RefreshChainLabels() {
  std::vector<std::string> labels;
  for (size_t i = 0; i < glue_.chainText.size(); ++i) {
    // A chain that is not installed shows nothing.
    if (!engine_.GetChain(static_cast<int32_t>(i))) {
      // The empty entry keeps label positions equal to chain indexes.
      labels.emplace_back();
      continue;
    }
    const std::string& text = glue_.chainText[i];
    const size_t t = text.find("t=\"");
    std::string label = "FX";
    if (i < glue_.chainName.size() && !glue_.chainName[i].empty()) {
      label = glue_.chainName[i];
    } else if (t != std::string::npos) {
      // Skips the three characters of the attribute's opening and stops at the next quote. With
      // the match at 5 and the quote at 12, the label is the 4 characters from position 8. With no
      // closing quote, the rest of the text is taken.
      const size_t q = text.find('"', t + 3);
      label = text.substr(t + 3, q == std::string::npos ? std::string::npos : q - t - 3);
    }
    labels.push_back(ListList_CutUtf8(label.c_str(), label.size(), 64));
  }
  std::lock_guard<std::mutex> g(textLock_);
  chainLabels_ = std::move(labels);
}

// For a chain cell only the text is stored, and ApplyFxCell must follow for it to be heard; a file
// cell is loaded or cleared at once. Cells of other kinds are left alone. The answer is 2 on every
// path.
int32_t QelAppTonmeshCoreScreens::SetCellText(int32_t column, int32_t row, const char* text) {
  TonmeshGridCell* cell = engine_.GetCell(column, row);
  if (!cell) return 2;
  const char* t = text ? text : "";
  while (*t == ' ' || *t == '\t') ++t;
  // A choice beginning with "[" or "-[" is a menu entry meaning nothing, so it empties the cell.
  // "-[none]" clears, while "-12.ogg" is kept as a file name.
  const bool clear = t[0] == '[' || (t[0] == '-' && t[1] == '[');
  const std::string value = clear ? std::string() : std::string(t);
  const int32_t chain = ChainIndexOf(column, row);
  if (chain >= 0) {
    if (static_cast<size_t>(chain) < glue_.chainText.size())
      glue_.chainText[static_cast<size_t>(chain)] = value;
    // A new text names no chosen file until it is loaded from one.
    if (static_cast<size_t>(chain) < glue_.chainName.size())
      glue_.chainName[static_cast<size_t>(chain)].clear();
    return 2;
  }
  if (cell->kind != TONMESH_KIND_FILE) return 2;
  if (value.empty()) {
    engine_.ClearCell(column, row);
  } else {
    {
      // The lock covers only the change of text and type. It is released before LoadCellFile, so
      // the file is not loaded while it is held.
      ZvMutexLock lock(engine_.appLock);
      cell->content.text = value;
      cell->content.type = 0;
    }
    LoadCellFile(column, row);
  }
  Invalidate(0);
  return 2;
}

// Puts one cell back to its resting state: chains are emptied, volume and pan return to their
// defaults, a special track state is ended and a file cell is cleared. It answers 1 when the
// cell's kind is handled here, even if nothing had to change, and 0 otherwise or away from the
// mixer screen.
int32_t QelAppTonmeshCoreScreens::ReloadCell(int32_t column, int32_t row, int32_t playState) {
  TonmeshGridCell* cell = engine_.GetCell(column, row);
  if (!cell) return 0;
  if (screen_.load() != TONMESH_SCREEN_MIXER) return 0;
  switch (cell->kind) {
    case TONMESH_KIND_MAIN_CHAIN:
    case TONMESH_KIND_TRACK_CHAIN: {
      const int32_t chain = ChainIndexOf(column, row);
      if (chain < 0 || glue_.chainText[static_cast<size_t>(chain)].empty()) return 1;
      glue_.chainText[static_cast<size_t>(chain)].clear();
      ApplyFxCell(column, row, 1);
      return 1;
    }
    case TONMESH_KIND_VOLUME: {
      const int32_t t = TrackOfRow(row);
      if (t < 0) return 1;
      glue_.SetTrackVolumeIndex(t, kDefaultVolumeIndex);
      ZvMutexLock lock(engine_.appLock);
      engine_.trackPan[static_cast<size_t>(t)] = 64;
      return 1;
    }
    case TONMESH_KIND_TRACK_STATE: {
      const int32_t t = TrackOfRow(row);
      int32_t state = 0;
      if (t >= 0) {
        ZvMutexLock lock(engine_.appLock);
        // The mode is copied under the lock and acted on after it is released, so SetTrackState is
        // not called with the lock held.
        state = engine_.trackMode[static_cast<size_t>(t)];
      }
      if (t >= 0 && state != TONMESH_TRACK_NORMAL && state != TONMESH_TRACK_SILENCED)
        SetTrackState(t, -1);
      return 1;
    }
    case TONMESH_KIND_FILE:
      // An empty cell that already has the wanted type is skipped. An empty cell of type 1 asked
      // for 1 stays untouched; asked for 0, it is cleared.
      if (!cell->content.text.empty() || cell->content.type != playState) {
        engine_.ClearCell(column, row);
        if (playState == 1 || playState == 2) {
          ZvMutexLock lock(engine_.appLock);
          // Set after the clear, so that this is the value that remains. Only 1 and 2 are written;
          // for other values the cell keeps whatever type the clear left.
          cell->content.type = playState;
        }
        Invalidate(0);
      }
      return 1;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Clearing and resetting

void QelAppTonmeshCoreScreens::ClearFileCells(int32_t ask) {
  // Only the cells go: the question says what stays.
  if (ask == 1 && !MessageBox(GetText(TONMESH_TXT_CLEAR_CELLS_TITLE),
                              GetText(TONMESH_TXT_CLEAR_CELLS_TEXT), 1))
    return;
  // Any ask value but 1 gets here without a question, which is how ConfirmClearMix avoids asking
  // twice.
  const TonmeshGridLayout* l = engine_.GridLayout();
  for (int32_t r = 0; r < l->rows; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* cell = engine_.GetCell(c, r);
      // Cells without text are passed over, so the type of an empty cell is not changed here.
      if (cell && cell->kind == TONMESH_KIND_FILE && !cell->content.text.empty())
        engine_.ClearCell(c, r);
    }
  }
  Invalidate(0);
}

// Unlike ClearFileCells this also reaches the empty file cells, and it works through CellTap
// instead of clearing the cells directly.
void QelAppTonmeshCoreScreens::ResetFileCells() {
  const TonmeshGridLayout* l = engine_.GridLayout();
  for (int32_t r = 0; r < l->rows; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* cell = engine_.GetCell(c, r);
      if (cell && cell->kind == TONMESH_KIND_FILE) CellTap(c, r, 1);
    }
  }
}

// Resets volumes, pans, the main chain and the track modes. The texts of file cells and track
// chains are not touched.
void QelAppTonmeshCoreScreens::ResetMixSettings(int32_t ask) {
  if (ask == 1) {
    const int32_t ok =
        MessageBox(GetText(TONMESH_TXT_RESET_TITLE), GetText(TONMESH_TXT_RESET_TEXT), 1);
    // Runs for either answer, before the early return, so the soft keys are brought up to date
    // after a refusal too.
    UpdateSoftKeys();
    if (!ok) return;
  }
  for (int32_t t = 0; t < engine_.TrackCount(); ++t) {
    glue_.SetTrackVolumeIndex(t, kDefaultVolumeIndex);
    ZvMutexLock lock(engine_.appLock);
    engine_.trackPan[static_cast<size_t>(t)] = 64;
  }
  const TonmeshGridLayout* l = engine_.GridLayout();
  for (int32_t r = 0; r < l->rows; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* cell = engine_.GetCell(c, r);
      if (!cell) continue;
      if (cell->kind == TONMESH_KIND_MAIN_CHAIN) {
        // The main chain is entry 0 of chainText. The text must be emptied before ApplyFxCell,
        // which works from it.
        glue_.chainText[0].clear();
        ApplyFxCell(c, r, 1);
      }
    }
  }
  {
    ZvMutexLock lock(engine_.appLock);
    std::fill(engine_.trackMode.begin(), engine_.trackMode.end(), TONMESH_TRACK_NORMAL);
  }
  // Passes track 0 the mode it already has, normal after the fill above. The lock has been
  // released by then, and a mix without tracks gives 0 instead of reading an empty list.
  SetTrackState(0, engine_.trackMode.empty() ? 0 : engine_.trackMode[0]);
  Invalidate(0);
}

// One question covers all three steps, so the steps that could ask are called with 0.
void QelAppTonmeshCoreScreens::ConfirmClearMix() {
  if (!MessageBox(GetText(TONMESH_TXT_CLEAR_MIX_TITLE), GetText(TONMESH_TXT_CLEAR_MIX_TEXT), 1))
    return;
  ClearFileCells(0);
  ResetFileCells();
  ResetMixSettings(0);
}

// Copies, forgets or pastes at the selected cell; TONMESH_KEY_CELL_MENU is the paste. The clip
// holds text, not loaded content, so a paste loads the file or applies the chain again.
void QelAppTonmeshCoreScreens::CellClipboard(int32_t command) {
  const int32_t c = selColumn_.load();
  const int32_t r = selRow_.load();
  TonmeshGridCell* cell = engine_.GetCell(c, r);
  // Main and track chains count as one kind, so a chain can be pasted between them, while a file
  // cell accepts only a file cell's clip.
  const auto fold = [](int32_t k) { return k == TONMESH_KIND_TRACK_CHAIN ? TONMESH_KIND_MAIN_CHAIN : k; };
  switch (command) {
    case TONMESH_CELL_COPY:
      if (cell) {
        const int32_t chain = ChainIndexOf(c, r);
        // Set even when the copied cell is empty. This tells an empty clip, whose paste clears the
        // target, from having copied nothing, where a paste does nothing.
        clip_.full = 1;
        clip_.kind = cell->kind;
        clip_.text = chain >= 0 ? glue_.chainText[static_cast<size_t>(chain)] : cell->content.text;
        clip_.name = chain >= 0 && static_cast<size_t>(chain) < glue_.chainName.size()
                         ? glue_.chainName[static_cast<size_t>(chain)]
                         : std::string();
        clip_.playState = cell->content.type;
      }
      break;
    case TONMESH_CELL_FORGET:
      clip_ = Clip();
      break;
    case TONMESH_KEY_CELL_MENU:
      if (!cell || !clip_.full || fold(cell->kind) != fold(clip_.kind)) break;
      if (cell->kind == TONMESH_KIND_FILE) {
        // Permission is checked at each paste, before the target changes, so a refused paste
        // leaves the cell as it was.
        if (!clip_.text.empty() && packs_.CheckContentAllowed(clip_.text.c_str()) != ZV_OK) break;
        if (clip_.text.empty()) {
          engine_.ClearCell(c, r);
        } else {
          {
            ZvMutexLock lock(engine_.appLock);
            cell->content.text = clip_.text;
            // Type 1 marks a cell that SendToColumn and ColumnHasSomethingToPlay pass over, so it
            // must not go along with a file that is meant to play. A copied 1 becomes 0; a copied
            // 2 stays 2.
            cell->content.type = clip_.playState == 1 ? 0 : clip_.playState;
          }
          LoadCellFile(c, r);
        }
      } else if (cell->kind == TONMESH_KIND_MAIN_CHAIN || cell->kind == TONMESH_KIND_TRACK_CHAIN) {
        const int32_t chain = ChainIndexOf(c, r);
        if (chain >= 0) {
          glue_.chainText[static_cast<size_t>(chain)] = clip_.text;
          // The name must travel with the text: a clip that holds a chain's text and not a file
          // name gets no name from ApplyFxCell, and the label would fall back to the t value or
          // "FX".
          if (static_cast<size_t>(chain) < glue_.chainName.size())
            glue_.chainName[static_cast<size_t>(chain)] = clip_.name;
          ApplyFxCell(c, r, 1);
        }
      }
      break;
    default:
      break;
  }
  UpdateSoftKeys();
  Invalidate(0);
}

// Sends the command once for each track whose cell in this column is a loaded file cell, is not of
// type 1 and has no switch waiting. A queuedColumn_ of -1 means the track has nothing queued.
void QelAppTonmeshCoreScreens::SendToColumn(int32_t column, int32_t command, bool mark) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  for (int32_t t = 0; t < l->trackCount; ++t) {
    const int32_t row = l->firstTrackCellY + t;
    const TonmeshGridCell* cell = engine_.GetCell(column, row);
    if (!cell || cell->kind != TONMESH_KIND_FILE || cell->content.type == 1 ||
        !cell->content.loaded || queuedColumn_[static_cast<size_t>(t)].load() != -1)
      continue;
    {
      // All tracks share this one pair of command fields, so each cell's command is sent before
      // the next pass overwrites them. The lock is released before ServerCommand is called.
      ZvMutexLock lock(engine_.appLock);
      engine_.commandColumn = column;
      engine_.commandRow = row;
    }
    // Marked as queued, as a tapped cell is, until its switch is made.
    if (mark) queuedColumn_[static_cast<size_t>(t)].store(column);
    ServerCommand(command, 0);
  }
}

// Uses the same cell test as SendToColumn, apart from the queue check; the two should change
// together, or a column could start with nothing to play.
bool QelAppTonmeshCoreScreens::ColumnHasSomethingToPlay(int32_t column) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  for (int32_t t = 0; t < l->trackCount; ++t) {
    const TonmeshGridCell* cell = engine_.GetCell(column, l->firstTrackCellY + t);
    if (cell && cell->kind == TONMESH_KIND_FILE && cell->content.type != 1 && cell->content.loaded)
      return true;
  }
  return false;
}

void QelAppTonmeshCoreScreens::QueueColumn(int32_t column) {
  SendToColumn(column, TONMESH_CMD_QUEUE_CELL, true);
}

// While the mix plays, the column is queued; when it is stopped, the column starts the mix.
// Columns outside the track cells are ignored, and so is a column with nothing to play when the
// mix is stopped.
void QelAppTonmeshCoreScreens::LaunchColumn(int32_t column) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  if (column < l->firstTrackCellX || column >= l->columns) return;
  if (playing_.load()) {
    QueueColumn(column);
  } else if (ColumnHasSomethingToPlay(column)) {
    // A stopped mix starts with the column: its cells are the first sound
    // (tracks with nothing there wait silent), so nothing else is heard
    // before them and cut.
    {
      ZvMutexLock lock(engine_.appLock);
      engine_.startColumn = column;
    }
    PlayFromTheUser();
    ZvMutexLock lock(engine_.appLock);
    // startColumn applies to this one start only. Left set, it would make a later ordinary start
    // begin with this column too.
    engine_.startColumn = -1;
  }
  Invalidate(0);
}

// ---------------------------------------------------------------------------
// The mixing format

void QelAppTonmeshCoreScreens::ChangeMixFormat(int32_t rate, int32_t channels) {
  // Formats outside 8000 to 192000 Hz or other than one or two channels are refused before
  // playback is touched.
  if (rate < 8000 || rate > 192000 || channels < 1 || channels > 2) return;
  const bool wasPlaying = playing_.load() != 0;
  if (wasPlaying) StopPlayback(1);
  if (fxSlotCloser) fxSlotCloser();
  HideOverlay();
  // The server goes before the content it may be playing is released. The new format is then set
  // before CreateServer, and the cells are reloaded last, once both are in place.
  engine_.DestroyServer();
  // Every cell lets go of its content; the texts stay for the reload.
  glue_.ReleaseAllContent();
  {
    ZvMutexLock lock(engine_.appLock);
    engine_.SetMixFormat(rate, channels);
  }
  glue_.options.rate = rate;
  glue_.options.channels = channels;
  glue_.CreateServer();
  // Start and stop once, so that the output opens in the new format.
  ServerCommand(TONMESH_CMD_PLAY, 0);
  ServerCommand(TONMESH_CMD_STOP_ALL, 0);
  // Loaded outside the lock, attached under it.
  glue_.ReloadAllCells();
  RefreshChainLabels();
  if (wasPlaying) {
    Resume();
  } else {
    StopPlayback(1);
  }
  Invalidate(0);
}

// ---------------------------------------------------------------------------
// Handed-over content

ZvResult QelAppTonmeshCoreScreens::LoadData(const char* name, const uint8_t* data, uint32_t size) {
  // Data that is recognised as a mix is checked, imported and resumed; anything else is treated as
  // a synth piece, which needs an acceptable name. Empty or oversized data is refused without a
  // message.
  if (!data || size == 0 || size > TONMESH_IMPORT_MAX_BYTES) return ZV_ERR_ARG;
  const char* kFailed = "The mix couldn't be loaded!";
  if (TonmeshImport_IsMix(data, size)) {
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* global = TonmeshXml_FindElement(text, end, "global");
    std::string_view pak, file;
    TonmeshXmlTag tag{};
    // The tag is read only when the element exists. A missing filename is allowed, while a missing
    // pak reaches the name check as an empty string.
    if (global) tag = TonmeshXml_TagAt(global, end);
    std::string pack, fileName;
    if (global && TonmeshXml_FindAttribute(tag, "pak", &pak))
      pack = TonmeshMix_UnescapeText(pak.data(), pak.size());
    if (global && TonmeshXml_FindAttribute(tag, "filename", &file))
      fileName = TonmeshMix_UnescapeText(file.data(), file.size());
    // Names from outside stay in the pack's folder.
    if (!TonmeshName_IsSafe(pack) || (!fileName.empty() && !TonmeshName_IsSafe(fileName))) {
      MessageBox(kFailed, "The Mix data appears to be invalid!", 0);
      return ZV_ERR_ARG;
    }
    // The pack is looked up before the import, so a mix whose pack is not installed is refused
    // while the current mix is still untouched.
    const TonmeshPakRecord* record = packs_.Find(pack.c_str());
    if (!record) {
      const std::string why = "You must first install the " + pack + " Blorpak!";
      MessageBox(kFailed, why.c_str(), 0);
      return ZV_ERR_ARG;
    }
    const ZvResult r = glue_.LoadImportedData(name, data, size);
    if (r != ZV_OK) return r;
    // Reached only after a successful import; on failure the screen and the opened state stay as
    // they were.
    mixOpened_ = 1;
    AfterMixOpened(1);
    SetScreen(TONMESH_SCREEN_MIXER);
    Resume();
    return ZV_OK;
  }
  const std::string n = name ? name : "";
  if (!TonmeshName_IsSafe(n)) {
    MessageBox("Synvale file  couldn't be loaded!",
               "Could not load the supplied data - is the data valid?", 0);
    return ZV_ERR_ARG;
  }
  // Playback is stopped only once the name has passed, so refused data does not interrupt the mix.
  StopPlayback(0);
  return glue_.LoadImportedData(n.c_str(), data, size);
}

// ---------------------------------------------------------------------------
// The pack's splash

void QelAppTonmeshCoreScreens::LoadPackSplash() {
  // The old picture goes first, so a missing pack, adaptor or image leaves no splash instead of
  // the previous pack's.
  ReleasePackSplash();
  const TonmeshPakRecord* pack = packs_.Current();
  ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  if (!pack || !adaptor) return;
  const std::string path = pack->folderPath + "/splash.png";
  packSplash_ = adaptor->GetImage(path.c_str());
  if (!packSplash_) return;
  // The end mark is stored before the shown flag, so code that sees the flag set does not meet the
  // previous splash's end time.
  packSplashEnd_.store(kPackSplashUnseen);
  packSplashShown_.store(1);
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::ShowPackInfo() {
  const TonmeshPakRecord* pack = packs_.Current();
  if (!pack || !ui_) return;
  ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  // This picture is requested separately from packSplash_ and released below after the dialog
  // call. Without an adaptor it is null, and the dialog is still opened.
  ZvImage* picture =
      adaptor ? adaptor->GetImage((pack->folderPath + "/splash.png").c_str()) : nullptr;
  std::string licence;
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(
      zv ? zv->fileSystem.LoadFile((pack->folderPath + "/license.txt").c_str(), &size) : nullptr);
  // A licence longer than a screen of text is cut; the help page has it whole.
  if (data) licence.assign(reinterpret_cast<const char*>(data.get()), std::min<uint32_t>(size, 4096));
  // The heading has two lines: the pack's display name, then its key and tempo. A root of A and a
  // tempo of 120 fill the two places of the catalogue message.
  const std::string heading =
      pack->displayName + "\n" +
      TonmeshText_FormatChecked(GetText(kTextPackKeyTempo), {pack->root, pack->tempo});
  ui_->ShowPackInfo(owner_, picture, TonmeshPackInfo_Text(heading, licence));
  if (picture) picture->Release();
  Invalidate(0);
}

// Can be called with no splash loaded; then only the shown flag is cleared.
void QelAppTonmeshCoreScreens::ReleasePackSplash() {
  packSplashShown_.store(0);
  if (packSplash_) {
    ZvImage* image = packSplash_;
    ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
    if (host) {
      // The pointer is cleared under the paint lock, so a paint holding that lock is not using the
      // image when it is dropped. The release itself comes after the lock, through the local copy.
      ZvMutexLock lock(host->PaintLock());
      packSplash_ = nullptr;
    } else {
      packSplash_ = nullptr;
    }
    image->Release();
  }
}
