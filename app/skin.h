#pragma once
// Skins: a skin is a folder below the skins root holding "skin.xml", an
// optional message catalogue "messages.asm" and its image folders
// ("screens", "overlays"). SkinBase finds the skin folders, chooses the
// variant that suits the screen and reads the sections every skin has (the
// help viewer's and the gadgets'); TonmeshSkin adds the mixer screen's
// description: the grid of cells (AudioGrid), colours, fonts, list colours,
// the positions of the screen's texts and images. The current skin is
// published to the toolkit as the shared record "skinclass".
//
// A variant's family is its folder name up to and including the first '_'
// ("abc_240x320" is of family "abc_"); a name without '_' is of the empty
// family.
//
// skin.xml is scanned, not parsed: a section is the text from its opening
// tag ("<grid", followed by a blank, '>' or '/') to the next closing tag
// ("</grid>"), without ASCII case; a key inside it is the key's name, not
// preceded by a letter, digit or '_', followed by '="'. Numbers are decimal
// or "0x" hexadecimal. Every read is bounded by its section and every list
// by the array it fills: a grid of more than kMaxGridSize columns or rows
// or tracks, or track cells outside the grid, is refused whole.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "gui/zv_gui_adaptor.h"
#include "mixer/tonmesh_core.h"

class QelContext;
class StringResource;
class ZvContext;
class ZvHostSurface;

// One skin folder found by the scan.
struct SkinVariant {
  std::string folder;   // "<root>/<name>"
  std::string skinXml;  // "<root>/<name>/skin.xml"
  std::string name;
  std::string family;   // the name through its first '_', or ""
  int32_t width = 0;    // the size of its <screen>
  int32_t height = 0;
};

// The help viewer's keys.
struct SkinHelpValues {
  int32_t vx = 50, vy = 50, vf = 9, vc = 0, va = 0;
  int32_t fc = 255, uc = 0xff0000, hrc = 0, hpc = 0xff00, hbwi = 2, hbwh = 2;
  std::string tags;  // at most kMaxHelpTags bytes, cut on a character boundary
};

// The gadget keys, read back through GetSetting.
struct SkinGadgetValues {
  int32_t focusc = 0xff0000;
  int32_t listtc = 0;
  int32_t listbc = 0xffffff;
  int32_t listbfc = 0xd6d6d6;
  int32_t listsbbc = 0x505050;
  int32_t listsgfc = 0x9ca6a5;
  int32_t listsgbc = 0x505050;
  int32_t listcornerTransparent = 0;
  int32_t listgrabberFixedHeight = 0;
  int32_t listgrabberTransparent = 0;
  int32_t dfs = 0;
  int32_t sliderindent = 5;
  int32_t sliderbackground = 0;  // 0xff000000 once a <gadgets> section is read
  int32_t showboundary = 0;
};

class SkinBase : public ZvSkin {
 public:
  static constexpr int32_t kMaxName = 254;       // folder names and paths
  static constexpr size_t kMaxHelpTags = 999;
  static constexpr int32_t kMaxSkinFile = 1 << 20;  // bytes of a skin.xml

  // Takes the screen size from the host (240x320 without one) and scans the
  // root in update mode.
  SkinBase(ZvContext* context, ZvHostSurface* host, const char* root);
  ~SkinBase() override;

  // 1 the current folder (as text, see GetFolder), 2-20 even: 1, 3-21 odd:
  // the gadget keys, 22 dfs, 23 sliderindent, 24 sliderbackground, else 0.
  int32_t GetSetting(int32_t id) override;
  int32_t GetWidth() override { return state_.chosenWidth; }
  int32_t GetHeight() override { return state_.chosenHeight; }
  const char* GetFolder() override { return state_.folder.c_str(); }

  // Lists the skin folders: 0, ZV_ERR_ARG when none is found, ZV_ERR_NOMEM.
  // Mode 1 keeps the folders already listed and drops those whose skin.xml
  // has gone.
  ZvResult ScanSkins(int32_t mode);
  // Chooses a variant of the family for the screen size (the forced one
  // when set): an exact size first, else the largest that fits within two
  // pixels, else the nearest. Its skin.xml goes to text and its folder to
  // folder. ZV_ERR_ARG when there is none or it cannot be read.
  ZvResult SelectVariant(std::string* folder, std::string* text, const char* family);
  // Reads a skin: a skin.xml path, or a folder (or a path whose file cannot
  // be read) through SelectVariant. Reads <screen>, <help> and <gadgets>;
  // the text goes to text. ZV_ERR_ARG for an empty or missing path, no
  // variant, or no <screen>.
  ZvResult Load(const char* path, std::string* text, const char* family);

  // Reads key="a,b:c,d" of the text into out as up to capacity pairs; their
  // number goes to count. ZV_OK, or ZV_ERR_ARG (count 0) when the key is
  // missing, empty, a pair lacks its comma or more pairs follow than fit.
  static ZvResult GetIntPairs(const char* text, int32_t length, const char* key, int32_t* out,
                              int32_t capacity, int32_t* count);

  // A forced size replaces the host's; 0, 0 follows the host again.
  void ForceScreenSize(int32_t width, int32_t height);
  // From now on skin texts come from the program's archives alone (a skin
  // of the storage folder under the same name is passed over); the folders
  // are listed again. ZV_OK, or ZV_ERR_ARG when the archives hold none.
  ZvResult UseShippedOnly();

  const std::vector<SkinVariant>& Variants() const { return variants_; }
  const std::string& CurrentFolder() const { return state_.folder; }
  const std::string& LoadedPath() const { return state_.loadedPath; }
  int32_t DesignWidth() const { return state_.designWidth; }
  int32_t DesignHeight() const { return state_.designHeight; }
  const SkinHelpValues& Help() const { return state_.help; }
  const SkinGadgetValues& Gadgets() const { return state_.gadgets; }
  // The gadget-boundary flag: set by showboundary="1".
  int32_t ShowBoundary() const { return state_.gadgets.showboundary; }
  // "<folder>/<sub>/<file>" and "<folder>/<file>".
  std::string ImagePath(const char* sub, const char* file) const;
  std::string ImagePath(const char* file) const;
  ZvContext* Context() const { return context_; }

 protected:
  // What a load sets; kept whole so a failed load can put the old back.
  struct LoadedState {
    std::string folder;
    std::string loadedPath;
    int32_t designWidth = 0;
    int32_t designHeight = 0;
    int32_t chosenWidth = 0;
    int32_t chosenHeight = 0;
    SkinHelpValues help;
    SkinGadgetValues gadgets;
  };
  LoadedState SaveState() const;
  void RestoreState(const LoadedState& s);

  // The whole file through the context's file system; false when absent,
  // unreadable or larger than kMaxSkinFile.
  bool LoadText(const char* path, std::string* text) const;
  bool Exists(const char* path, bool* isFolder) const;
  // The file system's Stat, or the archives' alone after UseShippedOnly.
  int StatText(const char* path, ZvStat* st) const;

 private:
  void ScreenSize(int32_t* w, int32_t* h) const;
  void ReadHelp(const char* text, int32_t length);
  void ReadGadgets(const char* text, int32_t length);

  ZvContext* context_;
  ZvHostSurface* host_;
  std::string root_;
  int32_t hostWidth_ = 240;
  int32_t hostHeight_ = 320;
  int32_t forcedWidth_ = 0;
  int32_t forcedHeight_ = 0;
  std::vector<SkinVariant> variants_;
  LoadedState state_;
  bool shippedOnly_ = false;
};

// Value scanning shared by the skin readers (exposed for tests).
// The span of a section: from "<name" (followed by a blank, '>' or '/') to
// the end of the next "</name>"; null when either is missing.
const char* SkinSectionSpan(const char* text, int32_t length, const char* name,
                            int32_t* spanLength);
// The value of key="..." in the span (key not preceded by a name
// character); null when missing or unterminated.
const char* SkinKeyValue(const char* span, int32_t length, const char* key, int32_t* valueLength);
// ZvParseInt of the key's value, or def.
int32_t SkinKeyInt(const char* span, int32_t length, const char* key, int32_t def);

// The grid of cells, stored row by row: (column c, row r) at c + columns x r.
class AudioGrid {
 public:
  static constexpr int32_t kMaxGridSize = 20;  // columns, rows and tracks

  AudioGrid() = default;
  virtual ~AudioGrid();
  AudioGrid(const AudioGrid&) = delete;
  AudioGrid& operator=(const AudioGrid&) = delete;

  // The cell at (column, row), or null outside the grid.
  TonmeshGridCell* Cell(int32_t column, int32_t row);
  const TonmeshGridCell* Cell(int32_t column, int32_t row) const;
  int32_t Columns() const { return columns_; }
  int32_t VisibleColumns() const { return visibleColumns_; }
  int32_t Rows() const { return rows_; }
  const TonmeshGridLayout& Layout() const { return layout_; }
  // Drops every cell's content and the cells.
  void ReleaseCells();

  // Builds the core's grid from this one's layout and gives every core cell
  // this grid's kind, advanced value and box. 1, or 0 when the core refuses
  // the layout.
  int ApplyTo(QelAppTonmeshCore* core) const;

 protected:
  std::vector<TonmeshGridCell> cells_;
  int32_t columns_ = 0;         // visible columns + 1
  int32_t visibleColumns_ = 0;
  int32_t rows_ = 0;
  TonmeshGridLayout layout_;
};

// A track's entry of <grid tracks>.
struct TonmeshSkinTrack {
  int32_t colour = 0;
  std::string label;  // the name the mixer shows in the track's volume cell
  int32_t second = -1;
  int32_t third = 0;
};

// A <celllist magic> box: a key character pressed by a tap in the box.
struct TonmeshSkinMagic {
  int32_t x = 0, y = 0, w = 0, h = 0;
  char key = 0;
};

struct TonmeshSkinGlobVol {
  int32_t virtfocyind = -1;  // 0 when the section is present without it
  int32_t x[2] = {0, 0};
  int32_t y[2] = {0, 0};
  int32_t sby = -1, sbtc = -1, sbkstc = -1, sbksxo = 0, sbksyo = 0, increment = 10;
};

struct TonmeshSkinVolCell {
  int32_t pixwidth = 0, cellind = 0, volpixheight = 0, y = 0, x = 0, w = 0;
  int32_t alwaysshowslider = 0, increment = 10;
};

// The list style record of the skin's lists.
struct TonmeshSkinList {
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t lbc = 0xffffff, ltc = 0;
  int32_t lstbc = 0xd2d8d4, lsttc = 0x505050;
  int32_t lst2bc = 0xd2d8d4, lst2tc = 0x505050;
  int32_t lstecbc = 0xd2d8d4, lstectc = 0x505050;
  int32_t lsbfc = 0xd6d6d6, lsbbc = 0x505050, lsbdrf = 0, lsbdrc = 0;
  int32_t lsgbc = 0x505050, lsgfc = 0x9ca6a5, leph = 2;
  int32_t lcornerTransparent = 0, lgrabberFixedHeight = 0, lgrabberTransparent = 0;
  int32_t litemdepth = 0, lseparatorflag = 0, lseparatorcolour = 0;
};

struct TonmeshSkinBox {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

struct TonmeshSkinDraw {
  int32_t piecetitlex = 0, piecetitley = 0, piecetitlew = 0, piecetitleh = 0;
  int32_t helptextx = 0, helptexty = 0, helptextw = 0, helptexth = 0;
  int32_t timetextx = 0, timetexty = 0, timetextw = 0, timetexth = 0;
  int32_t trackvx = 0, trackvy = 0, playx = 0, playy = 0, recx = 0, recy = 0;
  int32_t motex = 0, motey = 0, rtx = 0, rty = 0, sbw = 0, midioffx = 0;
  int32_t pbx = 0, pby = 0, pbc = 0, pbf = 0, pbsi = 0, pba = 3;
};

struct TonmeshSkinFxEq {
  static constexpr int32_t kMaxMap = 15;
  int32_t bands = 0, x = 0, y = 0, drawfocus = 0, initfocus = 0;
  int32_t barx = 0, bary = 0, barh = 0, barw = 0;
  int32_t map[kMaxMap][9] = {};
  int32_t mapCount = 0;
};

struct TonmeshSkinUi {
  int32_t fontmainmenu = 0, fontlist = 0, fontcell = 0, fonttempo = 0, fonttitle = 0;
  int32_t fonttime = 0, fonthelp = 0, fontviewhelp = 0;
  int32_t focuscol = 0, tfocuscol = 0, focuslockcol = 0, macrotargcol = 0, specialcol = 0;
  int32_t nonreccol = 0, focuswidth = 2, boxborderwidth = 1;
};

struct TonmeshSkinColours {
  int32_t titletextc = 0, timetextc = 0, helptextc = 0, fxbarfillc = 0, volbarfillc = 0;
  int32_t tempotextc = 0, keytextc = 0, panbarfillc = 0xff0000;
  int32_t filecelltextc = 0, mainfxtextc = 0, trackfxtextc = 0;
  int32_t mainfxfillc = 0xa0a0a0, trackfxfillc = 0xa0a0a0, timetextfillc = 0, cfxtextc = 255;
};

struct TonmeshSkinClose {
  int32_t tfs = 9, tc = 0, ta = 0, ox = 0, oy = 0, tx = 0, ty = 0, ts = 11;
  int32_t ti[4] = {-1, -1, -1, -1};
};

// The grid keys of <grid>.
struct TonmeshSkinGridKeys {
  int32_t viscellsx = 0, cellsy = 0, trackcount = 0, cellsintrack = 0;
  int32_t firsttrackcellx = 0, firsttrackcelly = 0, fxcolind = 0, celllockc = 0;
};

// One row of the skin image table.
struct TonmeshSkinImage {
  int32_t id;
  const char* sub;
  const char* file;
};

// Kinds whose positions the skin remembers (indexes 0-22).
constexpr int32_t TONMESH_SKIN_KINDS = 23;

class TonmeshSkin : public SkinBase, public AudioGrid {
 public:
  static constexpr int32_t kImageCount = 44;
  static constexpr int32_t kImageIds = 46;  // ids 0-45

  TonmeshSkin(ZvContext* context, ZvHostSurface* host, const char* root, int32_t flag = 0);
  ~TonmeshSkin() override;

  // Reads the skin (see SkinBase::Load) and its catalogue, parses it and
  // lays the cells out. On any failure the skin is as it was before.
  ZvResult Load(const char* path, const char* family, int32_t flag = 0);
  // Parses a skin.xml text into this skin (all or nothing): 0, ZV_ERR_ARG
  // (a required section missing, a bad cell value, a grid too large, track
  // cells outside the grid), ZV_ERR_NOMEM.
  ZvResult Parse(const char* text, int32_t length, int32_t flag = 0);

  // The colour of track t's entry (0 for a track without one).
  int32_t GetTrackColour(int32_t track) const;
  // The id of image table row index, -1 past the end.
  static int32_t ImageIdAt(int32_t index);
  // Writes "<folder>/<sub>/<file>" of the id; the row, or null for an id not
  // in the table.
  const TonmeshSkinImage* FormatImageName(int32_t id, std::string* out) const;
  // The remembered position of a kind: column and row, -1 when not set.
  int32_t KindColumn(int32_t kind) const;
  int32_t KindRow(int32_t kind) const;

  // The skin's own texts, or null.
  StringResource* Catalogue() const { return catalogue_.get(); }

  const TonmeshSkinGridKeys& Grid() const { return grid_; }
  const std::vector<TonmeshSkinTrack>& Tracks() const { return tracks_; }
  int32_t TracksFlag() const { return tracksFlag_; }
  const std::vector<TonmeshSkinMagic>& Magic() const { return magic_; }
  const std::vector<int32_t>& CellLines() const { return cellLines_; }
  const TonmeshGridCell& GlobalVolume() const { return globalVolume_; }
  const TonmeshSkinGlobVol& GlobVol() const { return globVol_; }
  const int32_t* HelpPanelX() const { return helpPanelX_; }
  const int32_t* HelpPanelY() const { return helpPanelY_; }
  const TonmeshSkinVolCell& VolCell() const { return volCell_; }
  const TonmeshSkinList& List() const { return list_; }
  const TonmeshSkinBox& Splash() const { return splash_; }
  int32_t SplashColour() const { return splashColour_; }
  const TonmeshSkinBox& Vis() const { return vis_; }
  int32_t VisDrawFocus() const { return visDrawFocus_; }
  const TonmeshSkinDraw& Draw() const { return draw_; }
  const TonmeshSkinFxEq& FxEq() const { return fxEq_; }
  const TonmeshSkinUi& Ui() const { return ui_; }
  const TonmeshSkinColours& Colours() const { return colours_; }
  const TonmeshSkinClose& Close() const { return close_; }
  // The four fixed colours of the mixer screen.
  const int32_t* FixedColours() const { return fixedColours_; }

  // The working state of one parse (defined in skin.cpp).
  struct Parsed;

 private:
  void Commit(Parsed* p);

  TonmeshSkinGridKeys grid_;
  std::vector<TonmeshSkinTrack> tracks_;
  int32_t tracksFlag_ = 1;
  std::vector<TonmeshSkinMagic> magic_;
  std::vector<int32_t> cellLines_;
  TonmeshGridCell globalVolume_;
  TonmeshSkinGlobVol globVol_;
  int32_t helpPanelX_[2] = {0, 0};
  int32_t helpPanelY_[2] = {0, 0};
  TonmeshSkinVolCell volCell_;
  TonmeshSkinList list_;
  TonmeshSkinBox splash_;
  int32_t splashColour_ = 0;
  TonmeshSkinBox vis_;
  int32_t visDrawFocus_ = 0;
  TonmeshSkinDraw draw_;
  TonmeshSkinFxEq fxEq_;
  TonmeshSkinUi ui_;
  TonmeshSkinColours colours_;
  TonmeshSkinClose close_;
  int32_t fixedColours_[4] = {0xffff00, 0xff0000, 0x0000ff, 0xff0000};
  int32_t kindColumn_[TONMESH_SKIN_KINDS];
  int32_t kindRow_[TONMESH_SKIN_KINDS];
  std::unique_ptr<StringResource> catalogue_;
};

// Applies a cell value list ("cols,rows,value" entries separated by ':',
// cols and rows a number or a range "first-last") to a grid of columns x
// rows cells: the value becomes each cell's kind, or with advanced 1 its
// advanced value; cells outside the grid are skipped; remember(user, value,
// column, row) runs for each cell set. ZV_ERR_ARG at a range whose end lies
// below its start or a missing comma; the entries before it stay applied.
ZvResult TonmeshSkin_ApplyCellValues(const char* value, int32_t length, int32_t advanced,
                                     std::vector<TonmeshGridCell>* cells, int32_t columns,
                                     int32_t rows,
                                     void (*remember)(void* user, int32_t value, int32_t column,
                                                      int32_t row),
                                     void* user);

// Publishes the skin as the context's "skinclass" record (a record already
// there is released once first). ZV_ERR_ARG without a context or skin.
ZvResult QelRegisterSkinClass(QelContext* context, ZvSkin* skin);
// Releases the registered "skinclass" record.
void QelReleaseSkinClass(QelContext* context);
