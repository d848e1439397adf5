#pragma once
// The drawing helpers the mixer screen and the list screens share: skin
// images drawn at their own size (loaded on first use), cell frames, the
// scaled load image, the right soft-key label, the time bar, the status
// line, cell and file labels, and the painters of the application's lists
// (rows coloured by their text, the scroll-bar track and grabber) with the
// two row orders of the content and cell lists.
//
// TonmeshScreenDraw draws with the current skin and the adaptor's fonts
// and images; what it shows depends on the screen state that the
// application's screen half keeps in TonmeshScreenState.
//
// Skin keys used beyond their own sections: the right soft-key box is
// <draw rtx, rty> (its right end and top) with width sbw, in <colours
// keytextc>; the time bar is the <draw timetext*> box, drawn with skin
// image <draw pbsi> when that is a skin image id above 0 that loads, else
// filled with <colours timetextfillc>; the elapsed time is drawn in <colours
// timetextc> with <ui fonttime>; the status line is the <draw helptext*>
// box in <colours helptextc> with <ui fonthelp>.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/list_list.h"
#include "app/skin.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_graphics_context.h"

class QelAppTonmeshCoreGlue;
class ZvFont;
class ZvGuiAdaptor;
class ZvImage;

// "%d:%02d:%02d" of a duration (hours, minutes, seconds); "0:00:00" for 0
// or less.
std::string ZvFormatHms(int64_t milliseconds);
// The same into a buffer of size bytes (cut when it is shorter).
void ZvFormatHms(char* out, size_t size, int64_t milliseconds);

// The operation mode of the cell action "Start a whole column" while it is
// armed: the next tap on a cell starts the cell's column.
constexpr int32_t TONMESH_OPERATION_SCENE = 20;

// What the screens tell the drawing helpers.
struct TonmeshScreenState {
  int32_t screen = 0;  // 0 mixer, 5 equaliser, 6 help, 1-4 and 7-14 lists
  // The operation mode of the cell action screen (0 none, 1 copy, 2 and 3
  // randomise, 4 trigger, 5 reload, ...), its copy flag and source kind.
  int32_t operationMode = 0;
  int32_t operationFlag = 0;
  int32_t operationSourceKind = 0;
  int32_t recordMode = 0;         // non-zero: the record mode is on
  int32_t recordingPossible = 1;  // 0: no recording can be made now
  int32_t loading = 0;            // a load is running
  int32_t wholeFileNames = 0;     // option 24: lists show whole file names
  int64_t elapsedMs = 0;          // the play clock
  std::string mixerTitle;
  std::string pieceTitle;
  std::string screenText;  // the equaliser screen's own text
  std::string barTitle;    // what a list screen is about, in its time bar
  int32_t takeList = 0;    // screen 14 shows a take list
  int32_t takeNumber = 0;
  int32_t takeCount = 0;
  std::string takeName;
  int32_t currentTrack = 0;
  int32_t insertOpen = 0;  // the insert effect's level is being set
  int32_t insertLevel = 0;
  int32_t insertGain = 0;
  // The lists whose rows are painted differently.
  const ZvGadget_List* piecesList = nullptr;
  const ZvGadget_List* cellsList = nullptr;
  // The equaliser's presets: files by name, commands without their mark.
  const ZvGadget_List* presetsList = nullptr;
  const ZvGadget_List* helpPanelList = nullptr;
  // The list whose row playingRow is being played (a recording), marked
  // with a play sign; -1 none.
  const ZvGadget_List* playingList = nullptr;
  int32_t playingRow = -1;
};

class TonmeshScreenDraw {
 public:
  // Message ids the helpers show.
  static constexpr int32_t kMsgRightKeyMixer = 625;
  static constexpr int32_t kMsgNoEffectName = 3;
  static constexpr int32_t kMsgLoading = 4;
  static constexpr int32_t kMsgRecordMode = 6;
  static constexpr int32_t kMsgRecordModeHelp = 7;
  static constexpr int32_t kMsgTakeFormat = 1142;
  static constexpr int32_t kMsgSceneArmed = 271;

  // The skin, adaptor and state outlive the helpers. glue (optional) gives
  // message texts, file kinds and track volumes.
  TonmeshScreenDraw(TonmeshSkin* skin, ZvGuiAdaptor* adaptor, TonmeshScreenState* state,
                    QelAppTonmeshCoreGlue* glue = nullptr);
  ~TonmeshScreenDraw();
  TonmeshScreenDraw(const TonmeshScreenDraw&) = delete;
  TonmeshScreenDraw& operator=(const TonmeshScreenDraw&) = delete;

  // Replaces where texts and file kinds come from (tests, screens without
  // the glue). kind answers a file name's classification.
  void SetTextSource(std::function<const char*(int32_t id)> text) { text_ = std::move(text); }
  void SetKindSource(std::function<int32_t(const char* name)> kind) { kind_ = std::move(kind); }
  // The skin changed: images and fonts are taken again on their next use.
  void SetSkin(TonmeshSkin* skin);

  // The image of a skin image id, loaded on first use (null when it does
  // not load); its size goes to w and h.
  ZvImage* EnsureSkinImage(int32_t id, int32_t* w = nullptr, int32_t* h = nullptr);
  void ReleaseSkinImages();
  // The two images drawn over the load image (bottom right, top left), or
  // null; not owned.
  void SetLoadOverlays(ZvImage* bottomRight, ZvImage* topLeft);

  void DrawSkinImage(ZvGraphicsContext* gc, int32_t id, int32_t x, int32_t y);
  // A frame focuswidth wide, distance outside the box.
  void DrawCellFrame(ZvGraphicsContext* gc, ZvColour colour, int32_t left, int32_t top,
                     int32_t right, int32_t bottom, int32_t distance);
  // The frame around two cells' box; distance -1 is the skin's
  // boxborderwidth.
  void DrawSpanBox(ZvGraphicsContext* gc, const TonmeshGridCell* first,
                   const TonmeshGridCell* last, ZvColour colour, int32_t distance);
  // The splash box filled, the load image scaled into it and centred (an
  // image two pixels smaller than the box unscaled; an image without pixels
  // draws nothing), then the two overlays at its corners.
  void DrawLoadImage(ZvGraphicsContext* gc);
  // Where DrawLoadImage draws the load image; false when it draws none.
  bool LoadImageBox(TonmeshSkinBox* drawn);
  void DrawRightSoftKey(ZvGraphicsContext* gc);
  void DrawTimeBar(ZvGraphicsContext* gc);
  void DrawStatusText(ZvGraphicsContext* gc);
  // A play sign (a triangle pointing right) size pixels high at (x, y).
  static void DrawPlaySign(ZvGraphicsContext* gc, int32_t x, int32_t y, int32_t size,
                           ZvColour colour);
  static int32_t PlaySignWidth(int32_t size) { return std::max(size * 3 / 4, 1); }
  // The image repeated downwards in steps of its height, each copy
  // stretched to the width.
  void DrawTiledImage(ZvGraphicsContext* gc, ZvImage* image, int32_t x, int32_t y, int32_t width,
                      int32_t height);

  // Labels.
  // A grid label fitted to width pixels: the text at the first size, from
  // size down to the smallest sheet shipped, at which it fits whole; else,
  // at the smallest, abbreviated by rule: a content name's kind prefix
  // ("d_") goes, then the lower-case vowels after each word's first letter,
  // then what still does not fit is cut (no ellipsis: in a grid cell it
  // would take the place of the letters that tell labels apart).
  struct FittedLabel {
    ZvFont* font = nullptr;
    std::string text;
  };
  FittedLabel FitGridLabel(int32_t size, const std::string& text, int32_t width);
  static std::string GetFileLabel(const char* path);
  static std::string GetContentLabel(const char* path);
  // The smallest font sheet the program ships.
  static constexpr int32_t kSmallestFont = 8;
  std::string GetCellLabel(const char* text);

  // Whether a cell of kind 11-17 is shown active in the operation mode
  // (modes 1-5; kinds 11 and 17 count as one).
  int32_t IsCellKindActive(const TonmeshGridCell* cell) const;
  // A level 0-127 (clamped) for the current track, or for the insert
  // effect while it is open.
  void SetTrackLevel(int32_t value);

  // The status text now shown and its scroll position in characters.
  const std::string& StatusText() const { return status_; }
  int32_t StatusScroll() const { return statusScroll_; }
  // The text the status line shows for the state.
  std::string ChooseStatusText();

  // The list style record: the three painters, each made with this object.
  ZvListStyle ListStyle();
  // The painters.
  void DrawListRow(ZvListPaintRecord* record);
  // What a row of list shows of its text: the start of the shown text,
  // *count its characters (the rest is not shown), *bold set for a row that
  // is drawn bold by its markup.
  const char* RowLabel(const ZvGadget_List* list, const char* text, int32_t* count,
                       bool* bold) const;
  void DrawScrollBarBack(ZvListPaintRecord* record);
  void DrawGrabber(ZvListPaintRecord* record);
  // The row colours for a text (what DrawListRow paints): text and
  // background, and whether the bold face is used.
  void RowColours(const ZvGadget_List* list, const char* text, bool selected, ZvColour* textColour,
                  ZvColour* background, bool* bold) const;

  // Row orders: strict weak orders with folder rows first; the items' sort
  // value is the TonmeshScreenDraw (null: names only, whole names off).
  static int CompareContentRows(const ListListItem* a, const ListListItem* b);
  static int CompareCellRows(const ListListItem* a, const ListListItem* b);
  int CompareContentNames(const char* a, const char* b) const;
  static int CompareCellNames(const char* a, const char* b);

  // The classification of a file name (glue, else the name alone).
  int32_t ClassifyName(const char* name) const;
  const char* Text(int32_t id) const;
  ZvFont* Font(int32_t size);
  // The bold face of that size (null when neither the platform's nor the
  // bitmap bold face loads).
  ZvFont* BoldFont(int32_t size);
  TonmeshSkin* Skin() const { return skin_; }
  TonmeshScreenState* State() const { return state_; }

 private:
  struct Slot {
    ZvImage* image = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t tried = 0;
  };
  void DrawBoldText(ZvGraphicsContext* gc, int32_t size, int32_t x, int32_t y, int32_t w,
                    int32_t h, const char* text, int32_t count, int32_t flags, ZvColour colour,
                    bool bold);

  TonmeshSkin* skin_;
  ZvGuiAdaptor* adaptor_;
  TonmeshScreenState* state_;
  QelAppTonmeshCoreGlue* glue_;
  std::function<const char*(int32_t)> text_;
  std::function<int32_t(const char*)> kind_;
  Slot slots_[TonmeshSkin::kImageIds];
  ZvImage* overlays_[2] = {nullptr, nullptr};
  struct FontSlot {
    int32_t size;
    ZvFont* font;
    bool bold;
  };
  ZvFont* FontOfFace(int32_t size, bool bold);
  std::vector<FontSlot> fonts_;
  std::string status_;
  int32_t statusScroll_ = 0;
};
