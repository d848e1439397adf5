/*
 * Turns help pages, plain text with a few markups at the start of a line, into rows of a list,
 * paints those rows and follows their links. LoadPage chooses a file by language and gives its
 * text to ParseText, which drops lines under a failed condition, notes named places, fills in
 * entities and wraps long lines. Each wrapped row repeats its markup, because painting and
 * activation read it again from the row's own text. A help link is only stored by RequestOpen; the
 * owner collects it with TakePending and loads the page. A small text panel that leaves painting
 * and presses to callbacks follows at the end.
 */
#include "app/help_viewer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "app/list_list.h"
#include "foundation/zv_context.h"
#include "foundation/zv_load.h"
#include "foundation/zv_text.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"

namespace {

// Pages larger than this are not read.
constexpr uint32_t kMaxPageBytes = 4u << 20;

// Reads no further than length, so it also works on a line inside the page buffer, which has no
// terminator. The casts matter: tolower is undefined for a negative char, which a UTF-8 byte can
// be.
bool StartsNoCase(const char* text, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool StartsNoCase(const std::string& text, const char* prefix) {
  return StartsNoCase(text.data(), text.size(), prefix);
}

size_t Utf8Length(const unsigned char* p, size_t left) {
  return static_cast<size_t>(ZvUtf8_WellFormedLength(reinterpret_cast<const char*>(p), left));
}

// The text with every byte that starts no well-formed character, and every
// control character but tab, as '?'.
std::string CleanUtf8(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const size_t n = Utf8Length(p + i, length - i);
    if (n == 0 || (n == 1 && p[i] < 0x20 && p[i] != '\t') || (n == 1 && p[i] == 0x7F)) {
      out.push_back('?');
      ++i;
    } else {
      out.append(text + i, n);
      i += n;
    }
  }
  return out;
}

// Without a font every text measures 0 and counts as fitting, so AddLine then wraps by the byte
// limit alone.
int32_t WidthOf(ZvFont* font, const std::string& text) {
  return font && !text.empty() ? font->TextWidth(text.c_str()) : 0;
}

}  // namespace

// Answers 0 when found and -1 when not, so callers must compare with 0 and not use the result as a
// truth value. An empty tag matches nothing, not even an empty entry between two semicolons.
int32_t QelTagListContains(const char* tag, size_t length, const char* list) {
  if (!tag || !list || !*list) return -1;
  const char* p = list;
  while (*p) {
    const char* end = std::strchr(p, ';');
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // The equal lengths make the prefix test a whole-word test: "touch" does not match the entry
    // "touchable".
    if (n == length && n > 0 && StartsNoCase(p, n, std::string(tag, length).c_str())) return 0;
    if (!end) break;
    p = end + 1;
  }
  return -1;
}

// Rows are offsets into text, not copies. A null font counts each character as 1 wide: "ab cd ef"
// at width 4 first takes "ab c", goes back to the blank and gives {0,2}, then {3,2} and {6,2}. The
// blanks at a break belong to no row.
void QelHelpWrap(ZvFont* font, const char* text, size_t length, int32_t firstWidth, int32_t width,
                 size_t maxBytes, std::vector<QelHelpWrapRow>* rows) {
  if (!rows) return;
  rows->clear();
  if (maxBytes == 0) maxBytes = 1;
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  size_t pos = 0;
  bool first = true;
  while (pos < length) {
    const int32_t limit = first ? firstWidth : width;
    // As many whole characters as fit the width and the byte limit; at least
    // one, so every row moves on.
    size_t end = pos;
    int32_t used = 0;
    while (end < length) {
      size_t n = Utf8Length(u + end, length - end);
      if (n == 0) n = 1;
      if (end + n - pos > maxBytes) break;
      const int32_t w = font ? font->TextWidthN(text + end, 1) : 1;
      // The first character is taken whatever its width; the check after it then ends the row.
      // Without this a character wider than the limit would keep pos where it is and the loop
      // would not end.
      if (end > pos && used + w > limit) break;
      used += w;
      end += n;
      if (used > limit) break;
    }
    if (end == pos) {  // a character longer than the byte limit: never in clean text
      size_t n = Utf8Length(u + pos, length - pos);
      end = pos + (n ? n : 1);
    }
    // Not at the end: cut back to the last blank inside the row, when there
    // is one after the row's start.
    if (end < length && !ZvIsBlankChar(u[end])) {
      size_t b = end;
      while (b > pos && !ZvIsBlankChar(u[b - 1])) --b;
      // When the row holds no blank, b runs back to pos and end is left alone: a word longer than
      // the row is split between two characters.
      if (b > pos) {
        size_t keep = b;
        while (keep > pos && ZvIsBlankChar(u[keep - 1])) --keep;
        if (keep > pos) end = keep;
      }
    }
    // From here end serves two purposes: pieceEnd goes back from it to drop trailing blanks from
    // this row, and cut goes forward from it so that the next row does not start with a blank.
    size_t cut = end;
    size_t pieceEnd = end;
    while (pieceEnd > pos && ZvIsBlankChar(u[pieceEnd - 1])) --pieceEnd;
    if (pieceEnd == pos) pieceEnd = end;  // a row of blanks alone
    rows->push_back(QelHelpWrapRow{pos, pieceEnd - pos});
    while (cut < length && ZvIsBlankChar(u[cut])) ++cut;
    pos = cut;
    first = false;
  }
}

// ---------------------------------------------------------------------------
// QelAppHelpViewer

QelAppHelpViewer::QelAppHelpViewer(QelContext* context, ListList* list, const char* pattern,
                                   const char* skinTags, ZvFont* normal, ZvFont* bold,
                                   const QelHelpColours& colours, const char* vText,
                                   int32_t frameWidth, int32_t margin, const char* nText,
                                   const char* pText)
    : context_(context),
      list_(list),
      pattern_(pattern ? std::string(pattern).substr(0, kMaxPattern) : std::string()),
      skinTags_(skinTags ? std::string(skinTags).substr(0, kMaxTags) : std::string()),
      normal_(normal),
      bold_(bold ? bold : normal),
      colours_(colours),
      vText_(vText ? std::string(vText).substr(0, kMaxEntity) : std::string()),
      nText_(nText ? std::string(nText).substr(0, kMaxEntity) : std::string()),
      pText_(pText ? std::string(pText).substr(0, kMaxEntity) : std::string()),
      frameWidth_(std::max(frameWidth, 0)),
      margin_(std::max(margin, 0)) {
  const char* lang = context_ && context_->zvContext ? context_->zvContext->GetUiLanguage() : "en";
  SetLanguage(lang);
  if (list_ && list_->Gadget()) {
    // Only the rows are ours: the scroll bar keeps the painters (and their
    // objects) the list was made with.
    ZvListStyle hooks = list_->Gadget()->GetStyle();
    // The painter found here is kept so that the destructor can put it back.
    listRowPainter_ = hooks.rowPainter;
    hooks.rowPainter = ZvListPainter::Of<QelAppHelpViewer, &QelAppHelpViewer::DrawRow>(this);
    list_->Gadget()->SetPaintHooks(hooks);
  }
}

QelAppHelpViewer::~QelAppHelpViewer() {
  if (list_ && list_->Gadget()) {
    ZvListStyle hooks = list_->Gadget()->GetStyle();
    // The list can outlive the viewer, and its painter points at this object. It is taken out only
    // if it is still ours; a painter set by someone else since then stays.
    if (hooks.rowPainter.context == this) {
      hooks.rowPainter = listRowPainter_;
      list_->Gadget()->SetPaintHooks(hooks);
    }
  }
}

// Lower-cases the name, so "de_AT" looks in the folder "de_at". Null, empty and "C" become "en".
// Only later calls of LoadPage use it; the page shown is not loaded again.
void QelAppHelpViewer::SetLanguage(const char* language) {
  std::string l = language ? language : "";
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l.empty() || l == "c") l = "en";
  // A language is a folder name: nothing that leaves the help folder.
  if (l.find('/') != std::string::npos || l.find('\\') != std::string::npos ||
      l.find("..") != std::string::npos)
    l = "en";
  language_ = l;
}

void QelAppHelpViewer::SetScreenSize(int32_t width, int32_t height) {
  screenW_ = width;
  screenH_ = height;
}

int32_t QelAppHelpViewer::TextWidth() const {
  int32_t row = rowWidth_;
  if (row <= 0 && list_ && list_->Gadget()) {
    ZvGadget_List* g = list_->Gadget();
    row = g->GetSize().width - g->GetScrollBarWidth();
  }
  // Margin and frame are taken off on both sides: a row of 300 with margin 4 and frame 2 leaves
  // 300 - 2 * 6 = 288. DrawRow insets the text by the same sum, so the two must change together.
  // At least 1 is answered, which keeps wrapping possible in a list that has no size yet.
  return std::max(row - 2 * (margin_ + frameWidth_), 1);
}

// Mode 0 takes "topic#anchor"; mode 1 takes name as the path itself, without the pattern or the
// checks on the topic. The list and the tags are touched only once a file has been read, so after
// a failure the old page is still complete.
ZvResult QelAppHelpViewer::LoadPage(const char* name, const char* extraTags, int32_t mode) {
  if (!name) return ZV_ERR_ARG;
  std::string topic = name;
  std::string anchor;
  if (mode == 0) {
    const size_t hash = topic.find('#');
    if (hash != std::string::npos) {
      anchor = topic.substr(hash + 1);
      topic.resize(hash);
    }
    topic = topic.substr(0, kMaxTarget);
  }
  std::string path;
  if (mode == 1) {
    path = topic;
  } else {
    const size_t at = pattern_.find("%s");
    if (at == std::string::npos) return ZV_ERR_ARG;
    // A topic comes from a page: it names a file of the help folder only.
    if (topic.empty() || topic.find('/') != std::string::npos ||
        topic.find('\\') != std::string::npos || topic.find("..") != std::string::npos)
      return ZV_ERR_ARG;
    path = pattern_.substr(0, at) + topic + pattern_.substr(at + 2);
  }
  ZvFileSystem* fs = context_ && context_->zvContext ? &context_->zvContext->fileSystem : nullptr;
  if (!fs) return ZV_ERR_ARG;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> tries;
  // Goes from the exact language to the general one: "de_at" tries the folders de_at and de, and
  // the push after the loop adds the file without a language folder.
  for (std::string lang = language_; !lang.empty();) {
    tries.push_back(folder + lang + "/" + file);
    const size_t cut = lang.rfind('_');
    if (cut == std::string::npos) break;
    lang.resize(cut);
  }
  tries.push_back(path);
  std::unique_ptr<uint8_t[]> text;
  uint32_t size = 0;
  for (const std::string& t : tries) {
    uint32_t n = 0;
    ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer(t.c_str(), &n, fs, nullptr);
    if (!r.ok()) continue;
    // Takes ownership before the size is checked, so a buffer that is turned down is freed before
    // the next try.
    std::unique_ptr<uint8_t[]> held(r.ptr);
    if (n == 0 || n > kMaxPageBytes) continue;
    text = std::move(held);
    size = n;
    break;
  }
  if (!text) return ZV_ERR_ARG;
  // Must come before ParseText, whose conditions test these tags. A null extraTags keeps those of
  // an earlier page.
  if (extraTags) firstTags_ = std::string(extraTags).substr(0, kMaxTags);
  if (list_) list_->Clear();
  ParseText(reinterpret_cast<const char*>(text.get()), size, anchor.empty() ? nullptr : anchor.c_str());
  return ZV_OK;
}

void QelAppHelpViewer::ParseText(const char* text, size_t length, const char* anchor) {
  // A condition left open at the end of the last page would otherwise hide the start of this one.
  ResetConditions();
  places_.clear();
  if (!text) length = 0;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    AddLine(text + start, i - start);
    // CR LF counts as one line end; a lone CR or LF ends a line too.
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < length) AddLine(text + start, length - start);
  if (!list_) return;
  // The rows go to the gadget first, because the style below is set by gadget row number.
  list_->FillGadget(0);
  if (ZvGadget_List* g = list_->Gadget()) {
    ZvListItemStyle rule;
    rule.unused = 20;
    rule.userWord = reinterpret_cast<intptr_t>(normal_);
    rule.textColour = 0;
    rule.background = colours_.background;
    // A rule row is only three pixels high; DrawRow puts its line on the topmost one.
    rule.height = 3;
    for (int32_t r = 0; r < list_->GetRowCount(); ++r) {
      if (StartsNoCase(list_->GetItemText(r), std::strlen(list_->GetItemText(r)), "<hr>"))
        g->SetItemStyle(r, rule);
    }
  }
  list_->SelectIndex(0, 0);
  // The anchor is looked up last, when all rows and places exist. One that is not found leaves the
  // page at its first row.
  if (anchor && *anchor && !SelectTarget(anchor)) list_->SelectIndex(0, 0);
  list_->ShowView();
}

// Tries the target as row text, then as a bold heading, then as a named place, so a heading wins
// over a place of the same name. Only the place needs its row selected here.
bool QelAppHelpViewer::SelectTarget(const char* target) {
  if (!list_ || !target) return false;
  if (list_->FindRow(target, 0) >= 0) return true;
  const std::string bold = std::string("<b>") + target;
  if (list_->FindRow(bold.c_str(), 0) >= 0) return true;
  const int32_t row = PlaceRow(target);
  if (row < 0) return false;
  list_->SelectIndex(row, 0);
  return true;
}

// Compares whole names without regard to case, and the first of several equal names wins. A place
// after the last line was stored with a row that does not exist: in a page of 12 rows it holds 12,
// and 11 is answered.
int32_t QelAppHelpViewer::PlaceRow(const char* name) const {
  if (!name || !list_) return -1;
  const int32_t rows = list_->GetRowCount();
  if (rows <= 0) return -1;
  const size_t n = std::strlen(name);
  for (const auto& place : places_) {
    if (place.first.size() == n && StartsNoCase(place.first, name))
      return std::min(place.second, rows - 1);
  }
  return -1;
}

// A place adds no row. It stores the present row count, which is the index the next row will get.
// The rest of the line is dropped, and a line with an empty or overlong name is used up without
// storing anything.
bool QelAppHelpViewer::HandlePlace(const char* line, size_t length) {
  if (!StartsNoCase(line, length, "<a name=\"")) return false;
  const char* name = line + 9;
  const size_t left = length - 9;
  const void* q = std::memchr(name, '"', left);
  // Without its closing quote the line is no place; it shows as it stands.
  if (!q) return false;
  const size_t n = static_cast<size_t>(static_cast<const char*>(q) - name);
  if (n > 0 && n <= kMaxTarget && list_)
    places_.emplace_back(std::string(name, n), list_->GetRowCount());
  return true;
}

bool QelAppHelpViewer::ConditionMatches(const char* tags, size_t length) const {
  size_t start = 0;
  // Runs one step past the end so that the last tag, which has no semicolon after it, is tested
  // too. One tag found in one of the three lists is enough: "keyboard;touchable" holds on a device
  // that has either.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && tags[i] != ';') continue;
    const size_t n = i - start;
    if (n > 0) {
      const char* t = tags + start;
      if (QelTagListContains(t, n, skinTags_.c_str()) == 0 ||
          QelTagListContains(t, n, firstTags_.c_str()) == 0 ||
          QelTagListContains(t, n, secondTags_.c_str()) == 0)
        return true;
    }
    start = i + 1;
  }
  return false;
}

// Conditions do not nest: a new one replaces the one before, and a single end line closes whatever
// is open. Text after the markup on either line is dropped. Without a closing quote the rest of
// the line is read as tags.
bool QelAppHelpViewer::HandleCondition(const char* line, size_t length) {
  if (StartsNoCase(line, length, "<cond v=\"")) {
    const char* tags = line + 9;
    const size_t left = length - 9;
    const void* q = std::memchr(tags, '"', left);
    const size_t n = q ? static_cast<size_t>(static_cast<const char*>(q) - tags) : left;
    inCondition_ = 1;
    conditionMatched_ = ConditionMatches(tags, n) ? 1 : 0;
    return true;
  }
  if (StartsNoCase(line, length, "</cond>")) {
    ResetConditions();
    return true;
  }
  return false;
}

std::string QelAppHelpViewer::Substitute(const char* text, size_t length) const {
  std::string s(text, length);
  const size_t amp = s.find('&');
  if (amp == std::string::npos) return s;
  // Only the first entity is replaced; an unknown one stays as it is.
  static const char* const kNames[] = {"&v;", "&n;", "&p;", "&s;"};
  for (int i = 0; i < 4; ++i) {
    // Near the end of the text compare takes the fewer characters left and finds them unequal, so
    // a lone '&' at the end does no harm.
    if (s.compare(amp, 3, kNames[i]) != 0) continue;
    std::string value;
    if (i == 0) value = vText_;
    else if (i == 1) value = nText_;
    else if (i == 2) value = pText_;
    else {
      int32_t w = screenW_, h = screenH_;
      // A size set through SetScreenSize goes first; the host's size is used when either number is
      // missing. The result reads like "800x600".
      if ((w <= 0 || h <= 0) && list_ && list_->Gadget() && list_->Gadget()->GetHost()) {
        const ZvSize size = list_->Gadget()->GetHost()->GetSize();
        w = size.width;
        h = size.height;
      }
      value = std::to_string(w) + "x" + std::to_string(h);
    }
    s.replace(amp, 3, value);
    break;
  }
  return s;
}

// Returns a pointer into row, so it is valid only as long as row is. For a link to help:keys
// labelled Keys the markup is 9 + 9 + 2 = 20 bytes and "Keys" is returned. A rule counts as markup
// to its end and shows nothing; a link without '>' has no markup and shows as it stands.
const char* QelAppHelpViewer::GetDisplayText(const char* row, size_t* markupLength,
                                             ZvFont** font) const {
  size_t markup = 0;
  ZvFont* f = normal_;
  if (!row) row = "";
  const size_t n = std::strlen(row);
  if (StartsNoCase(row, n, "<hr>")) {
    markup = n;
  } else if (StartsNoCase(row, n, "<b>")) {
    markup = 3;
    f = bold_;
  } else if (StartsNoCase(row, n, "<a href=\"")) {
    const char* gt = std::strchr(row, '>');
    markup = gt ? static_cast<size_t>(gt - row) + 1 : 0;
  }
  if (markupLength) *markupLength = markup;
  if (font) *font = f;
  return row + markup;
}

void QelAppHelpViewer::AppendRow(const std::string& text) {
  if (list_) list_->FindOrAddItem(text.c_str(), LISTLIST_LAST, static_cast<int32_t>(text.size()));
}

void QelAppHelpViewer::AddLine(const char* line, size_t length) {
  if (!line) return;
  // The order matters. Condition lines are handled before the skip, or the end line of a failed
  // condition would itself be skipped. Places come after it, so those in a hidden part are not
  // recorded.
  if (HandleCondition(line, length)) return;
  if (inCondition_ && !conditionMatched_) return;
  if (HandlePlace(line, length)) return;
  const std::string clean = CleanUtf8(line, length);
  size_t markup = 0;
  ZvFont* font = normal_;
  GetDisplayText(clean.c_str(), &markup, &font);
  // A long markup is cut at a character's start: a row stays whole UTF-8.
  size_t cut = std::min(markup, QEL_HELP_ROW_MAX / 2);
  while (cut > 0 && cut < clean.size() && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80)
    --cut;
  const std::string prefix = clean.substr(0, cut);
  if (StartsNoCase(prefix, "<hr>")) {
    AppendRow("<hr>");
    return;
  }
  // Entities are filled in after the markup is split off, so link targets keep theirs, and before
  // measuring, so the widths are those of the final text.
  const std::string body = Substitute(clean.data() + markup, clean.size() - markup);
  const int32_t usable = TextWidth();
  if (prefix.size() + body.size() <= QEL_HELP_ROW_MAX && WidthOf(font, body) <= usable) {
    AppendRow(prefix + body);
    return;
  }
  // The indent: a leading '-' and the blanks after it, or the leading blanks.
  size_t indentEnd = 0;
  if (!body.empty() && body[0] == '-') indentEnd = 1;
  while (indentEnd < body.size() && (body[indentEnd] == ' ' || body[indentEnd] == '\t'))
    ++indentEnd;
  std::string indent = body.substr(0, indentEnd);
  // An indent that leaves no room for text is given up and wrapped as ordinary text. This also
  // keeps the byte limit passed to QelHelpWrap at 1 or more.
  if (prefix.size() + indent.size() + 1 > QEL_HELP_ROW_MAX || WidthOf(font, indent) >= usable)
    indent.clear(), indentEnd = 0;
  std::string later = indent;
  // Later rows line up under the text, not under the dash: "- one two" broken after "one" gives "-
  // one" and then "two" behind two blanks.
  if (!later.empty() && later[0] == '-') later[0] = ' ';
  const int32_t indentWidth = WidthOf(font, indent);
  const int32_t width = std::max(usable - indentWidth, 1);
  std::vector<QelHelpWrapRow> rows;
  const std::string rest = body.substr(indentEnd);
  // The limit leaves room for the prefix and indent added below, so a finished row stays within
  // QEL_HELP_ROW_MAX.
  QelHelpWrap(font, rest.data(), rest.size(), width, width,
              QEL_HELP_ROW_MAX - prefix.size() - indent.size(), &rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    // With the prefix on each piece, a wrapped link can be activated from any of its rows and a
    // wrapped heading stays bold.
    AppendRow(prefix + (i == 0 ? indent : later) + rest.substr(rows[i].start, rows[i].length));
  }
}

void QelAppHelpViewer::DrawRow(ZvListPaintRecord* r) {
  if (!r || !r->gc || r->kind != ZV_LIST_PAINT_ROW) return;
  ZvGraphicsContext* gc = r->gc;
  // Clears the whole row before anything else is drawn, so a row that has lost the selection loses
  // its frame.
  gc->FillRect(r->x, r->y, colours_.background, r->w, r->h);
  if ((r->state & ZV_LIST_STATE_SELECTED) && frameWidth_ > 0) {
    // Marks the selected row by its left and right edges only, frameWidth_ lines on each side,
    // growing inwards.
    for (int32_t i = 0; i < frameWidth_; ++i) {
      gc->DrawLine(r->x + i, r->y, colours_.frame, r->x + i, r->y + r->h - 1);
      gc->DrawLine(r->x + r->w - 1 - i, r->y, colours_.frame, r->x + r->w - 1 - i, r->y + r->h - 1);
    }
  }
  const char* row = r->text ? r->text : "";
  const size_t n = std::strlen(row);
  if (StartsNoCase(row, n, "<hr>")) {
    gc->DrawLine(r->x, r->y, colours_.rule, r->x + r->w - 1, r->y);
    return;
  }
  ZvColour colour = colours_.text;
  if (StartsNoCase(row, n, "<a href=\"help:") || StartsNoCase(row, n, "<a href=\"find:")) {
    colour = colours_.helpLink;
  } else if (StartsNoCase(row, n, "<a href=\"")) {
    colour = colours_.otherLink;
  }
  ZvFont* font = nullptr;
  const char* shown = GetDisplayText(row, nullptr, &font);
  if (!font) return;
  const int32_t x = r->x + margin_ + frameWidth_;
  const int32_t w = std::max(r->w - 2 * (margin_ + frameWidth_), 0);
  gc->DrawTextFitted(font, x, r->y, w, r->h, shown, ZV_TEXT_VCENTRE, colour);
  // The bold row: a second pass one pixel to the right when no bold face
  // of its own was given.
  if (font == bold_ && bold_ == normal_ && font != nullptr && row != shown)
    gc->DrawTextFitted(font, x + 1, r->y, w - 1, r->h, shown, ZV_TEXT_VCENTRE, colour);
}

void QelAppHelpViewer::FindTarget(const char* target) {
  if (!list_) return;
  const int32_t before = list_->GetSelectedIndex();
  // The last row first, so the match scrolls into view from below.
  list_->SelectIndex(list_->GetRowCount() - 1, 0);
  if (SelectTarget(target)) return;
  // Nothing matched: the selection goes back to where it was before the jump to the last row.
  list_->SelectIndex(before, 0);
}

// A find link moves within the page at once, a help link is only stored for the owner, and other
// links go to openLink when it is set. Rows without a link do nothing.
void QelAppHelpViewer::OnRowActivated() {
  if (!list_) return;
  const char* row = list_->GetSelectedText();
  if (!row) return;
  const size_t n = std::strlen(row);
  const bool help = StartsNoCase(row, n, "<a href=\"help:");
  const bool find = StartsNoCase(row, n, "<a href=\"find:");
  if (help || find) {
    // Both prefixes are 14 characters long, so one offset serves help and find alike.
    const char* start = row + 14;
    const char* q = std::strchr(start, '"');
    if (!q || q == start) return;
    // A copy, because FindTarget changes the selection that row was read from.
    const std::string target(start, std::min(static_cast<size_t>(q - start), kMaxTarget));
    if (find) {
      FindTarget(target.c_str());
    } else {
      // An anchor may still be part of the target: "keys#top" goes through as the topic, and
      // LoadPage splits it later.
      RequestOpen(target.c_str(), nullptr, QEL_HELP_TOPIC);
    }
    return;
  }
  if (!StartsNoCase(row, n, "<a href=\"")) return;
  std::string target;
  if (BuildLinkTarget(row, &target) != ZV_OK) return;
  if (openLink) openLink(target.c_str());
}

// There is room for one request: a second one made before TakePending replaces the first.
ZvResult QelAppHelpViewer::RequestOpen(const char* topic, const char* anchor, int32_t kind) {
  pending_ = true;
  pendingTopic_ = topic ? topic : "";
  pendingHasAnchor_ = anchor ? 1 : 0;
  pendingAnchor_ = anchor ? anchor : "";
  pendingKind_ = kind;
  return ZV_OK;
}

bool QelAppHelpViewer::TakePending(std::string* topic, std::string* anchor, int32_t* kind) {
  if (!pending_) return false;
  pending_ = false;
  if (topic) *topic = pendingTopic_;
  // A null anchor and an empty one come out alike, as an empty string.
  if (anchor) *anchor = pendingHasAnchor_ ? pendingAnchor_ : std::string();
  if (kind) *kind = pendingKind_;
  return true;
}

ZvResult QelAppHelpViewer::BuildLinkTarget(const char* line, std::string* target) {
  if (!line || !target) return ZV_ERR_ARG;
  const char* q = std::strchr(line, '"');
  if (!q) return ZV_ERR_ARG;
  const char* start = q + 1;
  while (*start && ZvIsBlankChar(static_cast<unsigned char>(*start))) ++start;
  const char* end = std::strchr(start, '"');
  if (!end || end == start) return ZV_ERR_ARG;
  std::string t(start, static_cast<size_t>(end - start));
  const size_t colon = t.find(':');
  const bool hasScheme = StartsNoCase(t, "http:") || StartsNoCase(t, "https:") ||
                         StartsNoCase(t, "file:") || StartsNoCase(t, "mailto:");
  if (!hasScheme || colon == std::string::npos) t = "http://" + t;
  *target = t.substr(0, kMaxTarget);
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// QelAppLibTextpanel

QelAppLibTextpanel* QelAppLibTextpanel::Create(ZvWidget* parent, int32_t x, int32_t y,
                                               int32_t width, int32_t height,
                                               QelTextpanelPaintFn paint,
                                               QelTextpanelPressFn press, void* context,
                                               int32_t z) {
  if (!parent || !parent->GetHost()) return nullptr;
  auto* panel = new (std::nothrow) QelAppLibTextpanel;
  if (!panel) return nullptr;
  if (!panel->Attach(parent->GetHost())) {
    panel->Destroy(1);
    return nullptr;
  }
  panel->paint_ = paint;
  panel->press_ = press;
  panel->context_ = context;
  panel->SetPosition(x, y);
  panel->SetSize(width, height);
  // Joined to the parent last, when callbacks, place and size are already set.
  parent->AddChild(panel, z);
  return panel;
}

void QelAppLibTextpanel::Paint(ZvGraphicsContext* gc) {
  if (paint_) paint_(context_, gc, text_.c_str(), this);
}

int QelAppLibTextpanel::OnPointerDown(ZvMouseEvent* event) {
  if (!press_ || !event) return 0;
  const int32_t x = event->x, y = event->y;
  // The callback sees the press relative to the panel: at 100,50 a press on 120,60 arrives as
  // 20,10. The event belongs to the caller, so its own coordinates are put back afterwards.
  event->x -= GetAbsX();
  event->y -= GetAbsY();
  const int r = press_(context_, event, this);
  event->x = x;
  event->y = y;
  return r;
}

// Null keeps the present text but still asks for a repaint.
void QelAppLibTextpanel::SetText(const char* text) {
  if (text) text_ = text;
  Invalidate();
}
