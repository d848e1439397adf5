/*
 * Reads dialog layouts written in an XML-like notation by searching the text directly, without
 * building a tree. ZvGuiXml_Load fetches the text, and ZvGuiXml_Parse turns it into a description
 * that the caller releases with ZvGuiXml_Free. Inside, Parse cuts the text into dialog and item
 * blocks and hands each as a Span to ReadDialog or ReadItem, which pick out attributes with
 * FindAttribute. The result is all or nothing: one block that is rejected makes the whole parse
 * fail.
 */
#include "gui/zv_gui_xml.h"

#include <climits>
#include <cstring>
#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_xml.h"
#include "gui/zv_gui_adaptor.h"

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// A span of the text being parsed: [begin, end) offsets into it.
struct Span {
  const char* text;
  size_t begin;
  size_t end;
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

// The first offset in [from, end) where pattern starts (ASCII case
// ignored), or kNone. Never reads at or past end.
size_t Find(const char* text, size_t from, size_t end, const char* pattern) {
  // The pattern has to be in lower case, since only the text is folded; a pattern with a capital
  // letter would never match.
  const size_t n = std::strlen(pattern);
  if (n == 0 || end < n) return kNone;
  for (size_t i = from; i + n <= end; ++i) {
    size_t k = 0;
    while (k < n && Lower(text[i + k]) == pattern[k]) ++k;
    if (k == n) return i;
  }
  return kNone;
}

// Looks for name=" (or name= when the quote may be missing) in the span,
// where name stands at the span's start or after white space. The value
// runs to the next double quote (without a quote: to the next blank, quote,
// '/' or '>'). False when absent or the closing quote is missing.
bool FindAttribute(const Span& s, const char* name, std::string* value, bool quoteOptional) {
  const size_t n = std::strlen(name);
  size_t from = s.begin;
  for (;;) {
    const size_t at = Find(s.text, from, s.end, name);
    if (at == kNone) return false;
    from = at + 1;
    // A hit inside a longer word is passed over. Looking for x in text="max" x="5", the search
    // skips the x of "text" and the x of "max", and accepts the third, which follows a blank and
    // is followed by '='.
    if (at != s.begin && !IsBlank(s.text[at - 1])) continue;
    size_t p = at + n;
    if (p >= s.end || s.text[p] != '=') continue;
    ++p;
    if (p < s.end && s.text[p] == '"') {
      ++p;
      size_t q = p;
      while (q < s.end && s.text[q] != '"') ++q;
      if (q >= s.end) return false;
      value->assign(s.text + p, q - p);
      return true;
    }
    // Where the quote is required, an unquoted name= does not end the search; a later quoted one
    // can still match.
    if (!quoteOptional) continue;
    size_t q = p;
    while (q < s.end && q - p < 32 && !IsBlank(s.text[q]) && s.text[q] != '"' &&
           s.text[q] != '/' && s.text[q] != '>')
      ++q;
    value->assign(s.text + p, q - p);
    return true;
  }
}

// atoi: optional blanks, an optional sign, decimal digits; saturated.
int32_t Decimal(const std::string& v) {
  size_t i = 0;
  while (i < v.size() && IsBlank(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  int64_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    // The limit is one above INT32_MAX so that a negated value can still reach INT32_MIN:
    // "-99999999999" gives -2147483648, while "99999999999" is cut to 2147483647 below. Capping at
    // each digit also keeps n far from overflowing 64 bits.
    if (n > int64_t{INT32_MAX} + 1) n = int64_t{INT32_MAX} + 1;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  return static_cast<int32_t>(n);
}

// "0x" and hexadecimal digits, or a decimal number.
uint32_t Number(const std::string& v) { return static_cast<uint32_t>(ZvParseInt(v.c_str())); }

bool EqualsNoCase(const char* a, const std::string& b) {
  const size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

ZvGadgetAction ActionFor(const ZvDialogAction* actions, const std::string& name) {
  if (!actions || name.empty()) return nullptr;
  // The table ends with an entry whose name is null, and the first matching name wins. An item
  // without a match gets a null action and is still accepted.
  for (const ZvDialogAction* a = actions; a->name; ++a) {
    if (EqualsNoCase(a->name, name)) return a->action;
  }
  return nullptr;
}

bool ReadItem(const Span& s, const ZvDialogAction* actions, ZvColour sliderDefault,
              ZvGuiXmlItem* item) {
  std::string v;
  if (!FindAttribute(s, "type", &v, false)) return false;
  item->type = ZvGuiXml_TypeOf(v.data(), v.size());
  if (item->type == 0) return false;
  if (FindAttribute(s, "name", &v, false)) item->name = v;
  item->action = ActionFor(actions, item->name);
  struct IntField {
    const char* name;
    int32_t* field;
  };
  for (const IntField& f : {IntField{"x", &item->x}, IntField{"y", &item->y},
                            IntField{"w", &item->w}, IntField{"h", &item->h}}) {
    if (FindAttribute(s, f.name, &v, false)) *f.field = Decimal(v);
  }
  if (FindAttribute(s, "text", &v, false) && !v.empty()) {
    item->hasText = true;
    item->text = v;
  }
  const bool isSlider = item->type == ZV_ITEM_SLIDER || item->type == ZV_ITEM_KNOB;
  // Defaults that depend on the type are set before the attributes are read, so that a c4 in the
  // text replaces them. The value defaults further down rely on the same order.
  if (item->type == ZV_ITEM_LIST) item->c4 = 0;
  if (item->type == ZV_ITEM_FRAME) item->c4 = 0xEEEEEE;
  struct ColourField {
    const char* name;
    ZvColour* field;
    uint32_t bit;
  };
  for (const ColourField& f :
       {ColourField{"c1", &item->c1, ZV_COLOUR_C1}, ColourField{"c2", &item->c2, ZV_COLOUR_C2},
        ColourField{"c3", &item->c3, ZV_COLOUR_C3}, ColourField{"c4", &item->c4, ZV_COLOUR_C4}}) {
    if (FindAttribute(s, f.name, &v, false)) {
      *f.field = Number(v);
      // Records that the colour was given, which the value alone cannot tell: a list with c4="0"
      // has the same c4 as one without the attribute, but only the first has the bit set.
      item->colourSet |= f.bit;
    }
  }
  // Unlike c1 to c4, this one is read as a signed decimal and sets no bit in colourSet; "0x10"
  // would give 0 because reading stops at the x.
  if (FindAttribute(s, "c5", &v, false)) item->c5 = Decimal(v);
  if (isSlider) {
    item->value = 100;
    item->sliderBackgroundColour = sliderDefault;
  } else if (item->type == ZV_ITEM_FRAME) {
    item->value = 2;
  }
  if (FindAttribute(s, "value", &v, false)) item->value = Decimal(v);
  if (FindAttribute(s, "hidden", &v, false)) item->hidden = Decimal(v);
  if (FindAttribute(s, "style", &v, false)) item->style = Decimal(v);
  if (isSlider && FindAttribute(s, "sliderbackgroundcolour", &v, true))
    item->sliderBackgroundColour = Number(v);
  if (item->type == ZV_ITEM_LIST) {
    if (FindAttribute(s, "litemdepth", &v, true))
      item->listItemDepth = static_cast<int32_t>(Number(v));
    if (FindAttribute(s, "lseparatorflag", &v, true))
      item->listSeparatorFlag = static_cast<int32_t>(Number(v));
    if (FindAttribute(s, "lseparatorcolour", &v, true)) item->listSeparatorColour = Number(v);
    if (FindAttribute(s, "lbordercolour", &v, true)) item->listBorderColour = Number(v);
  }
  return true;
}

bool ReadDialog(const Span& s, ZvGuiXmlDialog* d) {
  std::string v;
  struct IntField {
    const char* name;
    int32_t* field;
  };
  // An absent attribute leaves the field's default in place. The span takes in the dialog's items
  // as well, so a dialog attribute needs a name that the items do not use.
  for (const IntField& f : {IntField{"forcesize", &d->forceSize}, IntField{"df", &d->df},
                            IntField{"dtf", &d->dtf}, IntField{"sw", &d->sw},
                            IntField{"sh", &d->sh}, IntField{"dw", &d->dw},
                            IntField{"dh", &d->dh}}) {
    if (FindAttribute(s, f.name, &v, false)) *f.field = Decimal(v);
  }
  // A design size below 1 would divide the layout by zero.
  if (d->dw < 1 || d->dh < 1) return false;
  if (FindAttribute(s, "cat", &v, false)) {
    if (v.size() > ZV_GUIXML_MAX_CAT) return false;
    d->cat = v;
  }
  if (FindAttribute(s, "title", &v, false) && !v.empty()) {
    if (v.size() > ZV_GUIXML_MAX_TITLE) return false;
    d->hasTitle = true;
    d->title = v;
  }
  // An empty flags="" still counts as given, whereas an empty title leaves hasTitle unset.
  if (FindAttribute(s, "flags", &v, false)) {
    d->hasFlags = true;
    d->flags = v;
  }
  return true;
}

bool Parse(const char* text, size_t length, const ZvDialogAction* actions, ZvColour sliderDefault,
           ZvGuiXmlDescription* out) {
  size_t pos = 0;
  for (;;) {
    const size_t d = Find(text, pos, length, "<dialog");
    // An item before this dialog (or after the last) belongs to none.
    if (Find(text, pos, d == kNone ? length : d, "<item") != kNone) return false;
    if (d == kNone) break;
    // The offsets are tag lengths: 7 for "<dialog" and "</item>", 9 for "</dialog>", 5 for
    // "<item". Adding them continues the search just behind the tag.
    const size_t e = Find(text, d + 7, length, "</dialog>");
    if (e == kNone) return false;
    if (static_cast<int32_t>(out->dialogs.size()) >= ZV_GUIXML_MAX_DIALOGS) return false;
    out->dialogs.emplace_back();
    // The reference is good for this round only, since adding the next dialog may move the
    // elements of the vector.
    ZvGuiXmlDialog& dialog = out->dialogs.back();
    if (!ReadDialog(Span{text, d, e + 9}, &dialog)) return false;
    for (size_t ipos = d + 7;;) {
      const size_t i = Find(text, ipos, e, "<item");
      if (i == kNone) break;
      const size_t c = Find(text, i + 5, length, "</item>");
      // The search runs to the end of the text, so an unclosed item may find the "</item>" of a
      // later dialog; a closing tag that ends beyond this dialog's own end is therefore rejected.
      if (c == kNone || c + 7 > e) return false;
      dialog.items.emplace_back();
      if (!ReadItem(Span{text, i, c + 7}, actions, sliderDefault, &dialog.items.back()))
        return false;
      ipos = c + 7;
    }
    if (dialog.items.empty()) return false;
    pos = e + 9;
  }
  return !out->dialogs.empty();
}

}  // namespace

uint8_t ZvGuiXml_TypeOf(const char* value, size_t length) {
  // The order matters because the first match wins: "text" has to stand before "textarea" and
  // "textedit", which begin with the same letters.
  static const struct {
    const char* keyword;
    uint8_t type;
  } kTypes[] = {
      {"button", ZV_ITEM_BUTTON},     {"frame", ZV_ITEM_FRAME},      {"text", ZV_ITEM_TEXT},
      {"textarea", ZV_ITEM_TEXTAREA}, {"slider", ZV_ITEM_SLIDER},    {"xy", ZV_ITEM_XY},
      {"checkbox", ZV_ITEM_CHECKBOX}, {"radio", ZV_ITEM_RADIO},      {"list", ZV_ITEM_LIST},
      {"edittext", ZV_ITEM_EDITTEXT}, {"textedit", ZV_ITEM_EDITTEXT}, {"knob", ZV_ITEM_KNOB},
      {"picture", ZV_ITEM_PICTURE},
  };
  for (const auto& t : kTypes) {
    const size_t n = std::strlen(t.keyword);
    // A value may be a shortened keyword, so only values longer than the keyword are ruled out
    // here. "textar" is too long for "text" and gives the text area, "check" gives the checkbox,
    // and an empty value matches the first entry, the button.
    if (length > n) continue;
    size_t k = 0;
    while (k < length && Lower(value[k]) == t.keyword[k]) ++k;
    if (k == length) return t.type;
  }
  return 0;
}

int ZvGuiXml_Parse(const char* text, uint32_t length, const ZvDialogAction* actions,
                   ZvGuiXmlDescription** out, ZvSkin* skin) {
  if (!out) return 0;
  *out = nullptr;
  if (!text) return 0;
  const ZvColour sliderDefault = skin ? static_cast<ZvColour>(skin->GetSetting(24)) : 0;
  auto* description = new (std::nothrow) ZvGuiXmlDescription;
  if (!description) return 0;
  // A failed parse may have filled some dialogs already; they are deleted with the description,
  // and *out stays null.
  if (!Parse(text, length, actions, sliderDefault, description)) {
    delete description;
    return 0;
  }
  *out = description;
  return 1;
}

void ZvGuiXml_Free(ZvGuiXmlDescription* description) { delete description; }

ZvPtrResult<char> ZvGuiXml_Load(ZvGuiAdaptor* adaptor, const char* path, uint32_t* outLength) {
  if (outLength) *outLength = 0;
  if (!adaptor || !path || !*path || !adaptor->GetResources())
    return ZvPtrResult<char>::Fail(ZV_ERR_ARG);
  uint32_t size = 0;
  uint8_t* data = nullptr;
  // Without a skin, "<skin>/" would resolve to the bare path, which the direct load below tries
  // anyway. That load also serves as the fallback when the skin lacks the file.
  if (adaptor->GetSkin()) {
    std::string skinned = std::string("<skin>/") + path;
    data = adaptor->LoadResourceFile(skinned.c_str(), &size);
  }
  if (!data) data = adaptor->GetResources()->fileSystem.LoadFile(path, &size);
  if (!data) return ZvPtrResult<char>::Fail(ZV_ERR_ARG);
  if (outLength) *outLength = size;
  return ZvPtrResult<char>::Ok(reinterpret_cast<char*>(data));
}
