#pragma once
// The FX slot editor: edits the effect chain of a slot (the master or a
// track's chain cell, or an effect holder such as the take player's) while
// the mix plays. When the chain has a unit with an editor of its own, the
// first such unit opens in its editor (QelFxDialog through the registered
// opener); otherwise the chain opens in the effect-graph editor. Every
// change is written back to the slot's chain text and applied to the live
// chain at once; cancel puts back the text and the chain as they were.
//
// Chain text: "<fxm>" with "<unit t=\"TYPE\" p=\"PARAMS\" .../>" elements,
// or the name of a ".fxm" file whose contents are the chain. Units of type
// "j" and "j/c" are junctions without editors.
//
// Runs on the component thread. Live chains are swapped under the lock of
// their renderer; a unit's parameters reach the live chain under it too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"
#include "fx/qel_fx.h"

class QelAppTonmeshCoreScreens;
class ZvDialog;
class ZvStream;

// The effects folder and its chain files.
constexpr const char* TONMESH_FX_FOLDER = "corvastrelle/tonmesh/fx";

// 1 when the extension after the last '.' is ".fxm" (ASCII case ignored).
int32_t QelIsFxmFile(const char* name);

// An effect holder: a chain object and its text, outside the grid.
struct TonmeshFxHolder {
  std::string text;
  ZvRef<QelFxP> chain;
  // The lock the holder's chain is rendered under (null: the application
  // lock).
  ZvMutex* lock = nullptr;
  // Puts every new chain where it plays when it plays outside the mix (the
  // take player, the capture input); called outside the lock. The player
  // runs the chain under `lock`.
  std::function<void(QelFxP* chain)> install;
  int32_t flag = 0;  // the slot state of the effects list's first row
  // Told every new text (the holder's owner keeps it).
  std::function<void(const std::string&)> onChanged;
};

// Where the scan found the edited unit.
struct FxSlotUnitScan {
  int32_t unit = 0;         // counted from 1; 0 when none was taken
  int32_t scanned = 0;      // units visited
  size_t typeEnd = 0;       // just after the closing quote of its type value
  size_t valueStart = 0;    // its p value (or typeEnd without one)
  size_t valueEnd = 0;
  bool hadParams = false;
  std::string type;
  std::string params;
  std::string guiId;        // the editor's GUI id
};

// Answers the GUI id of a type's editor, or "" (no editor).
using FxSlotEditorQuery = std::function<std::string(const std::string& type)>;

// Visits every "unit t=\"" (or "unit type=\"") in order, the first
// QEL_FXM_MAX_UNITS at most (a graph makes no more), and takes the first
// unit other than a junction whose editor query answers an id. The p value
// is looked for inside that unit's element only. Bounded by the text.
FxSlotUnitScan FxSlot_ScanUnits(const std::string& text, const FxSlotEditorQuery& query);
// The text with the unit's p value replaced by params, or ` p="params"`
// added after its type value when it had none. Params never close the
// attribute: a '"' in them is left out.
std::string FxSlot_BuildChainText(const std::string& text, const FxSlotUnitScan& scan,
                                  const std::string& params);
// The editor query through the unit factory: the unit's editor path.
std::string FxSlot_EditorOfType(const std::string& type, uintptr_t creationContext);

// The chain a slot's text stands for: the text itself when it is empty or
// begins with '<', else the contents of the file it names (below the data
// folder, else in the program's content). ZV_ERR_ARG for a file that cannot
// be read, ZV_ERR_NOMEM.
ZvResult FxSlot_ResolveText(QelAppTonmeshCoreScreens* core, const std::string& text,
                            std::string* chain);
// A chain object from a chain text in the engine's format (null for the
// empty text). ZV_ERR_ARG when the text makes none. A text past a chain's
// limits makes the part within them, with one line on stderr naming what
// was left out.
ZvResult FxSlot_MakeChain(QelAppTonmeshCoreScreens* core, const std::string& chain,
                          ZvRef<QelFxP>* out);
// The holder's chain made again from its text, and installed where it
// plays; the old one stays when the text makes none.
ZvResult FxSlot_ApplyHolder(QelAppTonmeshCoreScreens* core, TonmeshFxHolder* holder);
// The lock the holder's chain is changed under: its own, else the
// application lock.
ZvMutex& FxSlot_HolderLock(QelAppTonmeshCoreScreens* core, TonmeshFxHolder* holder);

class FxSlotEditor {
 public:
  // The slot is the holder when given, else the cell (column, row). The
  // editor is open when Result() is 0.
  FxSlotEditor(QelAppTonmeshCoreScreens* core, int32_t column, int32_t row,
               TonmeshFxHolder* holder, int32_t holderValue);
  virtual ~FxSlotEditor();
  FxSlotEditor(const FxSlotEditor&) = delete;
  FxSlotEditor& operator=(const FxSlotEditor&) = delete;

  // 0 when an editor is open; ZV_ERR_NOMEM; else the number of units
  // scanned.
  int32_t Result() const { return result_; }
  std::string BuildChainText() const;
  // The chain text of the editor (the graph editor's text, else
  // BuildChainText) into the slot's text.
  void CommitText(ZvDialog* editor);
  // A new live chain from a text; a text that makes none leaves the live
  // chain (and answers ZV_ERR_ARG). An empty text removes the chain.
  ZvResult ApplyChainText(const char* text, size_t length);
  void OnUnitParams(int32_t unit, const char* params);
  void OnEditorDone(ZvDialog* dialog);
  void OnEditorCancel(ZvDialog* dialog);
  // The file access of the graph editor: below the data folder or
  // "device/" only, never "..": a write stream (mode "wbx": one that
  // replaces nothing at its close; mode "c": made ready by the host
  // information, null).
  ZvStream* OpenFile(const char* path, const char* mode);

  const std::string& SavedText() const { return saved_; }
  const std::string& WorkingText() const { return working_; }
  const FxSlotUnitScan& Scan() const { return scan_; }
  ZvDialog* UnitEditor() const { return unitEditor_; }
  ZvDialog* ChainEditor() const { return chainEditor_; }
  int32_t ChainIndex() const { return chainIndex_; }

 private:
  friend struct FxSlotEditorAccess;
  std::string* SlotText();
  QelFxP* LiveChain();
  ZvMutex* LiveLock();
  void AssignText(const std::string& text);
  void CloseDialog(ZvDialog* dialog);
  void Finish(ZvDialog* dialog);
  void OpenEditor();
  // working_ becomes text, scanned again for the edited unit: every later
  // edit replaces that unit's one p value where the text now holds it.
  void SetWorkingText(const std::string& text);

  QelAppTonmeshCoreScreens* core_;
  int32_t column_, row_;
  TonmeshFxHolder* holder_;
  int32_t holderValue_;
  int32_t chainIndex_ = -1;
  ZvDialog* chainEditor_ = nullptr;
  ZvDialog* unitEditor_ = nullptr;
  int32_t result_ = 0;
  std::string saved_;    // the slot's text at opening: the cancel state
  std::string working_;  // the chain itself (a file's contents loaded)
  std::string opening_;  // the chain that played at opening
  FxSlotUnitScan scan_;
  std::string params_;   // the edited unit's current parameters
  bool changed_ = false;
  bool finished_ = false;
};
