#pragma once
// The help viewer and the text panel.
//
// A help page is a plain text file with a small line markup (tags only at
// the start of a line, any case):
//
//   <cond v="tag1;tag2">   the lines up to </cond> stay only when one of the
//   </cond>                tags is a skin help tag or one of the extra tags
//   <a href="help:topic">text      a link to another page
//   <a href="find:text">text       a link to a row of this page
//   <a href="http://...">text      an outside link (asked before opening)
//   <b>text                a bold row
//   <hr>                   a rule across the row
//   <a name="place">       a place links and openings land on: no row of its
//                          own; landing selects the row after it
//
// The first entity of a line is replaced: "&v;", "&n;" and "&p;" by the
// viewer's texts, "&s;" by the screen size ("240x268"). A line wider than
// the list wraps at blanks (inside a word only when a word is wider than
// the row) and never inside a UTF-8 character; every row keeps the line's
// markup, so each row of a link is the link.
//
// QelAppHelpViewer fills a value-mode ListList with the rows and paints them
// through the list's row hook. It runs on the component thread; DrawRow on
// the paint, reading only the rows the list holds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zv_base.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_widget.h"

class ListList;
class QelContext;
class ZvFont;
class ZvGraphicsContext;

// Rows hold at most this many bytes.
constexpr size_t QEL_HELP_ROW_MAX = 199;

// 0 when the ';'-separated list holds the tag (same length, ASCII case
// ignored), else -1; -1 for an empty or null list.
int32_t QelTagListContains(const char* tag, size_t length, const char* list);

// One row of a wrapped line: the byte offset and length of its piece in the
// text, and whether the row starts after a cut.
struct QelHelpWrapRow {
  size_t start = 0;
  size_t length = 0;
};

// Cuts text (its display text, after the indent) into rows no wider than
// width (first row: firstWidth) with the font, at blanks when a blank lies
// inside the row, never inside a UTF-8 character, each at most maxBytes and
// at least one character long. Blanks after a cut are skipped.
void QelHelpWrap(ZvFont* font, const char* text, size_t length, int32_t firstWidth, int32_t width,
                 size_t maxBytes, std::vector<QelHelpWrapRow>* rows);

struct QelHelpColours {
  ZvColour text = 0x000000;
  ZvColour background = 0xFFFFFF;
  ZvColour helpLink = 0x00FF00;
  ZvColour otherLink = 0xFF0000;
  ZvColour frame = 0x0000FF;
  ZvColour rule = 0x000000;
};

// The kinds of a pending navigation.
constexpr int32_t QEL_HELP_TOPIC = 0;

class QelAppHelpViewer {
 public:
  static constexpr size_t kMaxPattern = 255;
  static constexpr size_t kMaxTags = 1003;
  static constexpr size_t kMaxEntity = 255;
  static constexpr size_t kMaxTarget = 254;

  // The list is not owned and must outlive the viewer; its gadget (when
  // bound) gets the viewer's row painter. pattern holds one "%s" (the
  // topic).
  QelAppHelpViewer(QelContext* context, ListList* list, const char* pattern, const char* skinTags,
                   ZvFont* normal, ZvFont* bold, const QelHelpColours& colours,
                   const char* vText, int32_t frameWidth, int32_t margin, const char* nText,
                   const char* pText);
  virtual ~QelAppHelpViewer();
  QelAppHelpViewer(const QelAppHelpViewer&) = delete;
  QelAppHelpViewer& operator=(const QelAppHelpViewer&) = delete;

  // Mode 0: name is "topic" or "topic#anchor", filled into the pattern;
  // mode 1: name is the path. The page in the language's folder, then in
  // each shorter language (cut at its last '_'), then without one. ZV_OK,
  // or ZV_ERR_ARG when none loads (the rows stay as they were). Extra tags,
  // when given, replace the first extra tag text.
  ZvResult LoadPage(const char* name, const char* extraTags, int32_t mode);
  // Fills the list from a page text; the anchor's row (or "<b>" + anchor,
  // or the row after an "<a name=" place of that name) is selected, else
  // row 0.
  void ParseText(const char* text, size_t length, const char* anchor);
  // One line through the conditions and the wrap, appended.
  void AddLine(const char* line, size_t length);
  // The text a row shows (after its markup), the markup's length and the
  // font it is drawn with.
  const char* GetDisplayText(const char* row, size_t* markupLength, ZvFont** font) const;
  // The list's row painter.
  void DrawRow(ZvListPaintRecord* record);
  // Follows the link of the selected row.
  void OnRowActivated();
  ZvResult RequestOpen(const char* topic, const char* anchor, int32_t kind);
  // The target of an outside link row ("www." gets "http://" in front);
  // ZV_ERR_ARG without a closing quote or for an empty target.
  static ZvResult BuildLinkTarget(const char* line, std::string* target);

  // The pending navigation, taken once (false when none).
  bool TakePending(std::string* topic, std::string* anchor, int32_t* kind);
  bool HasPending() const { return pending_; }

  // The language the pages are looked for in (the context's UI language,
  // "en" for "c", by default).
  void SetLanguage(const char* language);
  void SetSecondTags(const char* tags) { secondTags_ = tags ? tags : ""; }
  // The width rows are wrapped to (the list row's width) and the screen size
  // of "&s;". Without them: the gadget's width and the host's size.
  void SetRowWidth(int32_t width) { rowWidth_ = width; }
  void SetScreenSize(int32_t width, int32_t height);
  // Outside links go here (the application asks the user first).
  std::function<ZvResult(const char* url)> openLink;

  ListList* List() const { return list_; }
  int32_t TextWidth() const;
  // The row a named place of the page lands on, -1 when the page has none
  // of that name (any case).
  int32_t PlaceRow(const char* name) const;

 private:
  void ResetConditions() {
    inCondition_ = 0;
    conditionMatched_ = 0;
  }
  bool HandleCondition(const char* line, size_t length);
  bool ConditionMatches(const char* tags, size_t length) const;
  // The first entity replaced.
  std::string Substitute(const char* text, size_t length) const;
  void AppendRow(const std::string& text);
  void FindTarget(const char* target);
  // Selects the row equal to target, else "<b>" + target, else the row of
  // the place named target; false when none.
  bool SelectTarget(const char* target);
  // A "<a name=" line: the place is kept, no row is added. False for any
  // other line.
  bool HandlePlace(const char* line, size_t length);

  QelContext* context_;
  ListList* list_;
  ZvListPainter listRowPainter_;  // the list's own, given back at the end
  std::string pattern_;
  std::string skinTags_;
  ZvFont* normal_;
  ZvFont* bold_;
  QelHelpColours colours_;
  std::string vText_, nText_, pText_;
  int32_t frameWidth_;
  int32_t margin_;
  std::string firstTags_;
  std::string secondTags_;
  std::string language_;
  int32_t inCondition_ = 0;
  int32_t conditionMatched_ = 0;
  bool pending_ = false;
  std::string pendingTopic_;
  std::string pendingAnchor_;
  int32_t pendingHasAnchor_ = 0;
  int32_t pendingKind_ = 0;
  // The named places of the page: name and the row they land on.
  std::vector<std::pair<std::string, int32_t>> places_;
  int32_t rowWidth_ = 0;
  int32_t screenW_ = 0;
  int32_t screenH_ = 0;
};

using QelTextpanelPaintFn = void (*)(void* context, ZvGraphicsContext* gc, const char* text,
                                     ZvWidget* panel);
using QelTextpanelPressFn = int (*)(void* context, ZvMouseEvent* event, ZvWidget* panel);

// A widget that paints a text through a callback.
class QelAppLibTextpanel : public ZvWidget {
 public:
  // A panel on the parent's host, placed, sized and added to the parent at
  // the z-order; null when it cannot be made.
  static QelAppLibTextpanel* Create(ZvWidget* parent, int32_t x, int32_t y, int32_t width,
                                    int32_t height, QelTextpanelPaintFn paint,
                                    QelTextpanelPressFn press, void* context, int32_t z);
  ~QelAppLibTextpanel() override = default;
  const char* GetClassName() const override { return "QelAppLibTextpanel"; }
  void Paint(ZvGraphicsContext* gc) override;
  // With a press callback: the event in panel coordinates for the call.
  int OnPointerDown(ZvMouseEvent* event) override;
  // Keeps a given text, then invalidates.
  void SetText(const char* text);
  const char* Text() const { return text_.c_str(); }

 private:
  QelTextpanelPaintFn paint_ = nullptr;
  QelTextpanelPressFn press_ = nullptr;
  void* context_ = nullptr;
  std::string text_;
};
