/*
 * Builds a dialog from an XML description, scales it from design units to the host's pixels, runs
 * it modally and moves the key focus among its gadgets. Loading runs in a fixed order: parse the
 * text, choose the variant nearest the host's size, open its string catalogue, work out scales and
 * fonts, then create the client area and the gadgets in it. Gadgets come from a table of creator
 * functions indexed by item type. Three flags tie the later stages together: done_ ends a modal
 * run, closed_ lets closing happen once, and onStack_ tells Close and the destructor whether the
 * dialog still has to leave the application's dialog stack.
 */
#include "gui/zv_dialog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/zv_catalog.h"
#include "foundation/zv_context.h"
#include "foundation/zv_xml.h"
#include "gui/msmobile/zv_2d_component_msmobile.h"
#include "gui/msmobile/zv_host.h"
#include "gui/zv_gadget_edit_text.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"
#include "platform/pf_thread.h"

namespace {

// How often a waiting thread that does not deliver events itself looks at done_ and at the host's
// state.
constexpr uint32_t kModalSleepMs = 10;
constexpr uint32_t kModalWaitMs = 100;
constexpr int32_t kOne = 4096;  // 1.0 in 4.12 fixed point

// A double truncated toward zero into the 32-bit range.
int32_t SatTrunc(double v) {
  // The tests come before the cast because casting NaN or an out-of-range double to int32_t is
  // undefined.
  if (!(v == v)) return 0;  // NaN
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t Sat(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

// INT32_MIN has no positive counterpart in 32 bits, so it becomes INT32_MAX.
int32_t Abs(int32_t v) { return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v); }

// Only ASCII letters are folded, whatever the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  // True only when both strings end together, so "Ok" does not match "Okay".
  return *a == *b;
}

// One axis of an item's rectangle: see ZvDialog::ScaleItemRect. True when
// the axis was scaled.
bool ScaleAxis(int32_t* pos, int32_t* size, int32_t scale, int32_t design, int32_t host) {
  if (*pos == 0 && *size == design) {
    // Spans the whole host whatever the scale.
    *size = host;
    return false;
  }
  // At a scale of 1.0 only the signs are dropped. Otherwise a design of 240 on a host of 480 gives
  // the scale 8192, which turns position 30 into 60 and size 100 into 200. A negative value is not
  // scaled, only made positive: -30 becomes 30.
  if (scale == kOne) {
    *pos = Abs(*pos);
    *size = Abs(*size);
    return false;
  }
  *pos = *pos >= 0 ? SatTrunc(static_cast<double>(*pos) * scale / kOne) : Abs(*pos);
  *size = *size >= 0 ? Sat((int64_t{*size} * scale) >> 12) : Abs(*size);
  return true;
}

// Keeps a described rectangle within ZV_COORD_LIMIT, so the gadgets' sums
// of positions and sizes stay in 32 bits.
void Bound(int32_t* v) { *v = std::max(-ZV_COORD_LIMIT, std::min(*v, ZV_COORD_LIMIT)); }

// Items whose c2 is a font height in design units.
bool HasOwnFontHeight(uint8_t type) {
  return type == ZV_ITEM_TEXT || type == ZV_ITEM_TEXTAREA || type == ZV_ITEM_LIST ||
         type == ZV_ITEM_FRAME || type == ZV_ITEM_CHECKBOX || type == ZV_ITEM_RADIO;
}

// Items never lower than the gadget font's line.
bool AtLeastOneLine(uint8_t type) {
  return type == ZV_ITEM_BUTTON || type == ZV_ITEM_TEXT || type == ZV_ITEM_CHECKBOX ||
         type == ZV_ITEM_RADIO || type == ZV_ITEM_EDITTEXT || type == ZV_ITEM_PICTURE ||
         type == ZV_ITEM_TEXTAREA;
}

ZvGadget* MakeButton(ZvHostSurface* h, const ZvGadgetRecord& r) { return ZvGadget_Button::Create(h, r); }
ZvGadget* MakeFrame(ZvHostSurface* h, const ZvGadgetRecord& r) { return ZvGadget_Frame::Create(h, r); }
ZvGadget* MakeText(ZvHostSurface* h, const ZvGadgetRecord& r) { return ZvGadget_Text::Create(h, r); }
ZvGadget* MakeCheckbox(ZvHostSurface* h, const ZvGadgetRecord& r) {
  return ZvGadget_Checkbox::Create(h, r);
}
ZvGadget* MakeRadio(ZvHostSurface* h, const ZvGadgetRecord& r) { return ZvGadget_Radio::Create(h, r); }
ZvGadget* MakeEditText(ZvHostSurface* h, const ZvGadgetRecord& r) {
  return ZvGadget_EditText::Create(h, r);
}
ZvGadget* MakePicture(ZvHostSurface* h, const ZvGadgetRecord& r) {
  return ZvGadget_Picture::Create(h, r);
}
ZvGadget* MakeTextArea(ZvHostSurface* h, const ZvGadgetRecord& r) {
  return ZvGadget_TextArea::Create(h, r);
}

// Translates the general gadget record into the list's own record. For a list c1 is the text
// colour, c3 the background and flags the colour set; c2 is not copied, because it has already
// arrived, scaled, as fontHeight.
ZvGadget* MakeList(ZvHostSurface* h, const ZvGadgetRecord& r) {
  ZvListRecord lr;
  // Only these three style bits reach the list; others in the item's style are dropped.
  lr.style.flags = static_cast<uint32_t>(r.style) &
                   (ZV_LIST_SKINNED | ZV_LIST_PRESS_KEEPS_FOCUS | ZV_LIST_EXTRA_SPACING);
  lr.style.messageTarget = r.messageTarget;
  lr.style.font = r.font;
  lr.style.fontHeight = r.fontHeight;
  lr.style.textColour = r.c1;
  lr.style.background = r.c3;
  lr.style.rowHeight = r.listItemDepth;
  lr.style.separatorFlag = r.listSeparatorFlag;
  lr.style.separatorColour = r.listSeparatorColour;
  lr.style.borderColour = r.listBorderColour;
  lr.colourSet = r.flags;
  lr.parent = r.parent;
  lr.x = r.x;
  lr.y = r.y;
  lr.w = r.w;
  lr.h = r.h;
  lr.notify = r.action;
  lr.notifyContext = r.context;
  return ZvGadget_List::Create(h, lr);
}

// The factory's classes by item type; the slider family registers its own.
std::atomic<ZvGadgetCreateFn> gCreators[ZV_ITEM_LAST + 1] = {
    {nullptr},      {MakeButton},   {MakeFrame}, {MakeText},    {nullptr},
    {MakeCheckbox}, {MakeRadio},    {MakeList},  {MakeEditText}, {nullptr},
    {MakePicture},  {MakeTextArea}, {nullptr},
};

// The dialog's client area: the parent of its gadgets, filled with the
// dialog's background.
class ZvDialogClientArea : public ZvWidget {
 public:
  explicit ZvDialogClientArea(ZvDialog* dialog) : dialog_(dialog) {}
  const char* GetClassName() const override { return "ZvWidget"; }
  void Paint(ZvGraphicsContext* gc) override {
    // Colour and fill are asked of the dialog at each paint instead of being kept here, so there
    // is no second copy to update.
    if (dialog_->FillsBackground()) gc->FillRect(0, 0, dialog_->GetBackground(), GetWidth(), GetHeight());
  }

 private:
  // A plain pointer without a reference: the area is a child of the dialog, and a reference back
  // would form a cycle.
  ZvDialog* dialog_;
};

}  // namespace

// Replaces the creator for one type; a type outside 1 to ZV_ITEM_LAST is ignored. The table is
// read for each item as it is built, so a creator has to be registered before a dialog that uses
// its type is loaded. The entries are atomic, so registering and loading may happen on different
// threads.
void ZvDialog_SetGadgetCreator(uint8_t type, ZvGadgetCreateFn create) {
  if (type >= 1 && type <= ZV_ITEM_LAST) gCreators[type].store(create);
}

ZvGadgetCreateFn ZvDialog_GetGadgetCreator(uint8_t type) {
  return (type >= 1 && type <= ZV_ITEM_LAST) ? gCreators[type].load() : nullptr;
}

// ---------------------------------------------------------------------------
// Construction and destruction

ZvDialog::ZvDialog() = default;

ZvDialog::~ZvDialog() {
  ZvHostSurface* host = GetHost();
  // The gadgets go before the fonts, catalogue and description they were built from.
  ReleaseGadgets();
  if (gadgetFont_) gadgetFont_->Release();
  if (titleFont_) titleFont_->Release();
  gadgetFont_ = titleFont_ = nullptr;
  if (catalogue_) catalogue_->Release();
  catalogue_ = nullptr;
  ZvGuiXml_Free(description_);
  description_ = nullptr;
  // Close clears onStack_ when it pops the dialog, so the dialog leaves the stack only once.
  if (onStack_) {
    if (QelContext* qel = AppContextOf(host)) qel->PopDialog(this);
    onStack_ = 0;
  }
  // Off the stack first, so that the keys can go to the screen or box
  // below when the widget they came from has gone.
  if (host) {
    ZvWidget* back = host->GiveKeysBack(previousFocus_ != this ? previousFocus_ : nullptr, this);
    // previousFocus_ may point to a widget that has gone, so it is only compared here; the calls
    // go through back, the widget the host returned.
    if (back && back == previousFocus_ && back->WantsTargetNotify() == 1) {
      if (auto* g = dynamic_cast<ZvGadget*>(back)) g->NotifyTargetChain(0);
    }
  }
}

// Drops the references held by the array; the client area keeps its own. It also copes with a
// half-finished allocation, because deleting a null array does nothing.
void ZvDialog::ReleaseGadgets() {
  if (gadgets_) {
    for (int32_t i = 0; i < gadgetCount_; ++i) {
      if (gadgets_[i]) gadgets_[i]->Release();
    }
  }
  delete[] gadgets_;
  delete[] candidates_;
  gadgets_ = nullptr;
  candidates_ = nullptr;
  gadgetCount_ = 0;
  // These three are borrowed pointers to gadgets in the array, so they have to be cleared together
  // with it.
  focused_ = nullptr;
  cancelButton_ = okButton_ = nullptr;
}

// GetFocusedGadget does more than ask: it hands the keys to a gadget if one can take them. The
// dialog takes them itself only when none can.
void ZvDialog::TakeKeysBack() {
  if (!GetFocusedGadget()) ZvWidget::SetFocus();
}

// Each link from the host to the application context may be absent. Null then means that there is
// no dialog stack and that no modal run can start.
QelContext* ZvDialog::AppContextOf(ZvHostSurface* host) {
  ZvGuiAdaptor* a = host ? host->GetGuiAdaptor() : nullptr;
  ZvContext* zv = a ? a->GetResources() : nullptr;
  return zv ? zv->qelContext : nullptr;
}

// onStack_ is set only after a real push, so a call made without an application context can be
// repeated later.
void ZvDialog::JoinDialogStack() {
  if (onStack_) return;
  if (QelContext* qel = AppContextOf(GetHost())) {
    qel->PushDialog(this);
    onStack_ = 1;
  }
}

// ---------------------------------------------------------------------------
// Loading

int ZvDialog::LoadGuiXml(ZvHostSurface* host, ZvWidget* owner, const char* title,
                         ZvDialogParams* params) {
  if (!host || !params || params->size != ZV_DIALOG_PARAMS_SIZE) return 0;
  uint32_t length = 0;
  ZvPtrResult<char> text = ZvGuiXml_Load(host->GetGuiAdaptor(), params->path, &length);
  if (!text) {
    // A load that fails this early still attaches a dialog that has no host yet, as LoadGuiXmlText
    // would have done.
    if (GetRefCount() == ZV_REF_UNINITIALISED) Attach(host);
    return 0;
  }
  const int result = LoadGuiXmlText(host, owner, title, params, text.ptr, length);
  delete[] text.ptr;
  return result;
}

// Picks the variant whose screen size is nearest the host's, by the sum of the differences in
// width and height. On a 480 x 800 host a 240 x 320 variant scores 240 + 480 = 720 and a 480 x 640
// one scores 160, so the second wins. Variants with sw 0 are passed over, a tie keeps the earlier
// one, and the first is used when none qualifies. The description must hold at least one dialog.
void ZvDialog::ChooseVariant(ZvDialogParams* params) {
  const ZvSize host = GetHost()->GetSize();
  const std::vector<ZvGuiXmlDialog>& dialogs = description_->dialogs;
  int32_t chosen = 0;
  int64_t best = -1;
  for (size_t i = 0; i < dialogs.size(); ++i) {
    if (dialogs[i].sw == 0) continue;
    const int64_t d = std::llabs(int64_t{dialogs[i].sw} - host.width) +
                      std::llabs(int64_t{dialogs[i].sh} - host.height);
    if (best < 0 || d < best) {
      best = d;
      chosen = static_cast<int32_t>(i);
      if (d == 0) break;
    }
  }
  const ZvGuiXmlDialog& v = dialogs[static_cast<size_t>(chosen)];
  params->designWidth = v.dw;
  params->designHeight = v.dh;
  // A variant's font heights replace the caller's only above these floors.
  if (v.df > 8) params->fontHeight = v.df;
  if (v.dtf > 12) params->titleFontHeight = v.dtf;
  params->options |= ZV_DIALOG_FIT;
  // Points into description_, so it is valid only as long as the dialog keeps its description.
  params->items = &v.items;
  params->variant = chosen;
}

int ZvDialog::LoadGuiXmlText(ZvHostSurface* host, ZvWidget* owner, const char* title,
                             ZvDialogParams* params, const char* text, uint32_t length) {
  if (!host || !params || params->size != ZV_DIALOG_PARAMS_SIZE) return 0;
  // The first load attaches the dialog; one that is already attached can only be loaded for the
  // same host.
  if (GetRefCount() == ZV_REF_UNINITIALISED) {
    if (!Attach(host)) return 0;
  } else if (GetHost() != host) {
    return 0;
  }
  // A dialog is loaded once.
  if (description_) return 0;
  ZvGuiAdaptor* adaptor = host->GetGuiAdaptor();
  ZvSkin* skin = adaptor ? adaptor->GetSkin() : nullptr;
  skinFontHeight_ = skin ? skin->GetSetting(22) : 0;
  if (!ZvGuiXml_Parse(text, length, params->actions, &description_, skin)) return 0;
  params->description = description_;

  // Recorded before any gadget exists, because CreateGadgets ends by giving the keys to one of
  // them.
  previousFocus_ = host->GetFocusWidget();
  owner_ = owner;
  if (params->dialogFlags == 0) params->dialogFlags = ZV_DIALOG_BORDER | ZV_DIALOG_TITLEBAR | ZV_DIALOG_FILL;
  SetTitle(title ? title : "");
  // Dialogs have neither border nor title bar.
  params->dialogFlags &= ~(ZV_DIALOG_BORDER | ZV_DIALOG_TITLEBAR);
  // When the caller passed 0, what is left at this point is ZV_DIALOG_FILL.
  dialogFlags_ = params->dialogFlags;
  params->fontHeight = std::max(params->fontHeight, 8);
  params->titleFontHeight = std::max(params->titleFontHeight, 12);
  // ChooseVariant may overwrite these heights, but Layout puts the skin's height back for the
  // gadget font.
  if (skinFontHeight_ > 0) params->fontHeight = params->titleFontHeight = skinFontHeight_;

  ChooseVariant(params);
  const ZvGuiXmlDialog& variant = description_->dialogs[static_cast<size_t>(params->variant)];
  if (!variant.cat.empty()) {
    // The catalogue has to be open before the title and the item texts are resolved, since either
    // may be an id in it. A named catalogue that cannot be opened fails the load.
    catalogue_ = ZvStringResource::Create(adaptor, variant.cat.c_str());
    if (!catalogue_) return 0;
  }
  if (variant.hasTitle) SetTitle(Resolve(variant.title.c_str()));
  designWidth_ = variant.dw;
  designHeight_ = variant.dh;
  // The gadgets need the scales and the gadget font that Layout works out.
  if (!Layout(params)) return 0;

  background_ = 0xEEEEEE;
  backgroundFill_ = (params->dialogFlags & ZV_DIALOG_FILL) ? 1 : 0;
  if (params->options & ZV_DIALOG_OWN_COLOUR) background_ = params->background;
  params->background = background_;

  const ZvSize size = host->GetSize();
  auto* area = new (std::nothrow) ZvDialogClientArea(this);
  if (!area) return 0;
  if (!area->Attach(host)) {
    area->Destroy(1);
    return 0;
  }
  // Without a fill the area shows what lies under the dialog.
  if (!backgroundFill_) area->SetTransparent(1);
  clientArea_ = area;
  backgroundWidth_ = size.width;
  backgroundHeight_ = size.height;
  AddChild(area, 0);
  // Comes after clientArea_ is set, because SetSize passes the new size on to it.
  SetSize(size.width, size.height);
  if (variant.items.empty()) return 1;
  // A result of 0 can mean that only some gadgets failed; the others stay in place and params
  // still receives the array.
  const int made = CreateGadgets(variant.items, clientArea_, gadgetFont_, params->context,
                                 params->scaleX, params->scaleY, params);
  params->gadgets = gadgets_;
  return made;
}

// Works out scales and fonts, and rewrites params from design units into host pixels. designWidth_
// and designHeight_ keep the design size, which ScaleItemRect still needs to recognise items that
// span the whole dialog.
int ZvDialog::Layout(ZvDialogParams* params) {
  ZvHostSurface* host = GetHost();
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  if (!adaptor || designWidth_ < 1 || designHeight_ < 1) return 0;
  const ZvSize s = host->GetSize();
  // The title font is 7/200 of the host's height but at least 7: a height of 400 gives 14, while
  // 100 would give 3 and is raised to 7.
  const int32_t titleHeight = Sat(std::max<int64_t>(7, int64_t{7} * s.height / 200));
  params->titleFontHeight = titleHeight;
  if (titleFont_) titleFont_->Release();
  titleFont_ = adaptor->GetFont(titleHeight);
  if (!titleFont_) return 0;
  const double sy = static_cast<double>(s.height) / designHeight_;
  const double sx = static_cast<double>(s.width) / designWidth_;
  // Without a skin height the font follows the vertical scale: 12 in a design 320 high becomes 24
  // on a host 640 high.
  const int32_t fontHeight =
      skinFontHeight_ > 0 ? skinFontHeight_ : std::max(7, SatTrunc(params->fontHeight * sy));
  if (gadgetFont_) gadgetFont_->Release();
  gadgetFont_ = adaptor->GetFont(fontHeight);
  if (!gadgetFont_) return 0;
  params->scaleX = SatTrunc(sx * kOne);
  params->scaleY = SatTrunc(sy * kOne);
  params->fontHeight = skinFontHeight_ > 0
                           ? skinFontHeight_
                           : Sat(int64_t{params->fontHeight} * params->scaleY / kOne);
  params->designWidth = s.width;
  params->designHeight = s.height;
  params->font = gadgetFont_;
  return 1;
}

// Scales each axis on its own. The font height follows the vertical axis alone, and only when that
// axis was really scaled, so an item spanning the full height keeps its design font height.
void ZvDialog::ScaleItemRect(const ZvDialogParams*, int32_t* x, int32_t* y, int32_t* w, int32_t* h,
                             int32_t scaleX, int32_t scaleY, int32_t* fontHeight) const {
  const ZvSize host = GetHost() ? GetHost()->GetSize() : ZvSize{};
  ScaleAxis(x, w, scaleX, designWidth_, host.width);
  const bool scaled = ScaleAxis(y, h, scaleY, designHeight_, host.height);
  for (int32_t* v : {x, y, w, h}) Bound(v);
  const double factor = scaled ? static_cast<double>(scaleY) / kOne : 1.0;
  // At a vertical scale of 6144, which is 1.5, a height of 14 becomes 21. A height of 0 means none
  // was given and stays 0.
  if (fontHeight && *fontHeight != 0 && factor != 1.0)
    *fontHeight = std::max(7, SatTrunc(*fontHeight * factor));
}

// A text beginning with a digit is taken as a catalogue id, so "12" fetches string 12. Without a
// catalogue the text is returned as it is.
const char* ZvDialog::Resolve(const char* text) {
  if (!text || !catalogue_ || text[0] < '0' || text[0] > '9') return text;
  return catalogue_->GetString(ZvParseInt(text));
}

// A type without a creator and a creator that fails both give null, which CreateGadgets counts as
// a failure.
ZvGadget* ZvDialog::BuildGadgets(const ZvGuiXmlItem& item, const ZvGadgetRecord& record) {
  ZvGadgetCreateFn create = ZvDialog_GetGadgetCreator(item.type);
  return create ? create(GetHost(), record) : nullptr;
}

// Replaces the current gadgets with one per item, slot i belonging to item i. An item whose gadget
// cannot be made leaves its slot null and turns the result to 0, but the remaining items are still
// built. A type above ZV_ITEM_LAST ends the building without changing the result, and the slots
// from there on stay null.
int ZvDialog::CreateGadgets(const std::vector<ZvGuiXmlItem>& items, ZvWidget* clientArea,
                            ZvFont* font, void* context, int32_t scaleX, int32_t scaleY,
                            ZvDialogParams* params) {
  ReleaseGadgets();
  const size_t n = items.size();
  // The trailing parentheses zero both arrays, and the rest of the class relies on null for an
  // empty slot.
  gadgets_ = new (std::nothrow) ZvGadget*[n + 1]();
  candidates_ = new (std::nothrow) uint8_t[n + 1]();
  if (!gadgets_ || !candidates_) {
    ReleaseGadgets();
    return 0;
  }
  gadgetCount_ = static_cast<int32_t>(n);
  const int32_t lineHeight = font ? font->GetHeight() : 0;
  int ok = 1;
  for (size_t i = 0; i < n; ++i) {
    const ZvGuiXmlItem& item = items[i];
    if (item.type > ZV_ITEM_LAST) break;
    ZvGadgetRecord r;
    r.flags = item.colourSet;
    r.parent = clientArea;
    r.text = Resolve(item.Text());
    r.font = font;
    r.c1 = item.c1;
    r.c2 = item.c2;
    r.c3 = item.c3;
    r.c4 = item.c4;
    r.c5 = item.c5;
    r.value = item.value;
    r.style = item.style;
    r.action = item.action;
    r.context = context;
    r.x = item.x;
    r.y = item.y;
    r.w = item.w;
    r.h = item.h;
    // The record gets c2 twice: unchanged as c2, and scaled as fontHeight for the types where it
    // is a font height.
    int32_t fontHeight = HasOwnFontHeight(item.type) ? static_cast<int32_t>(item.c2) : 0;
    ScaleItemRect(params, &r.x, &r.y, &r.w, &r.h, scaleX, scaleY, &fontHeight);
    r.fontHeight = fontHeight;
    // Raised after scaling, so that shrinking a design cannot cut off a line of text.
    if (AtLeastOneLine(item.type)) r.h = std::max(r.h, lineHeight);
    r.listItemDepth = item.listItemDepth;
    // A depth of 20 at scale 6144 becomes 30. The floor of 1 keeps a small positive depth from
    // turning into 0 when the design shrinks.
    if (item.type == ZV_ITEM_LIST && r.listItemDepth > 0 && scaleY != kOne) {
      // Rows are design units too: a scaled design keeps its proportions.
      r.listItemDepth = std::max(1, Sat((int64_t{r.listItemDepth} * scaleY) >> 12));
    }
    Bound(&r.listItemDepth);
    r.listSeparatorFlag = item.listSeparatorFlag;
    r.listSeparatorColour = item.listSeparatorColour;
    r.listBorderColour = item.listBorderColour;
    r.inPlace = (item.type == ZV_ITEM_KNOB && item.style == 1) ? 1 : 0;
    r.underlayColour = item.sliderBackgroundColour;
    ZvGadget* g = BuildGadgets(item, r);
    if (!g) {
      ok = 0;
      continue;
    }
    // The array's own reference: the client area holds the other.
    g->AddRef();
    gadgets_[i] = g;
    if (item.type == ZV_ITEM_BUTTON) {
      // Compares the text as written in the description, not the resolved one, so a button whose
      // caption is a catalogue id is recognised only by its name. The first match of each kind is
      // kept.
      if (EqualsNoCase(item.Text(), "Cancel") || EqualsNoCase(item.name.c_str(), "cancelbutton")) {
        if (!cancelButton_) cancelButton_ = g;
      } else if (EqualsNoCase(item.Text(), "Ok") || EqualsNoCase(item.name.c_str(), "okbutton")) {
        if (!okButton_) okButton_ = g;
      }
    }
    g->SetName(item.name.c_str());
    if (item.hidden == 1) g->SetVisible(0);
  }
  // The dialog becomes the target only once every gadget has been built. A candidate entry that
  // stays 0 keeps its slot out of the focus search.
  for (size_t i = 0; i < n; ++i) {
    if (!gadgets_[i]) continue;
    gadgets_[i]->SetTarget(this);
    candidates_[i] = items[i].type;
  }
  // Runs after hidden items were made invisible, so the keys start on the first gadget that can
  // really take them.
  for (int32_t i = 0; i < gadgetCount_; ++i) {
    if (MayFocus(i)) {
      GiveFocus(i);
      break;
    }
  }
  return ok;
}

// Creates a list from a copy of the record with another rectangle. The coordinates are used as
// given, without scaling, and holder receives null when creation fails.
int32_t ZvDialog::CreateListGadget(ZvGadget_List** holder, ZvHostSurface* host,
                                   const ZvListRecord& record, int32_t x, int32_t y, int32_t w,
                                   int32_t h) {
  ZvListRecord r = record;
  r.x = x;
  r.y = y;
  r.w = w;
  r.h = h;
  ZvGadget_List* list = ZvGadget_List::Create(host, r);
  if (holder) *holder = list;
  return list ? ZV_OK : ZV_ERR_NOMEM;
}

// ---------------------------------------------------------------------------
// Size, paint, placement

void ZvDialog::SetSize(int32_t width, int32_t height) {
  ZvGadget::SetSize(width, height);
  // There is no client area until a load has created one.
  if (clientArea_) clientArea_->SetSize(width, height);
}

void ZvDialog::Paint(ZvGraphicsContext* gc) {
  if (backgroundFill_) gc->FillRect(0, 0, background_, backgroundWidth_, backgroundHeight_);
}

// Despite its name this stores nothing: it places the dialog, hidden while it moves, and shows it
// again if CanShow agrees. The place is the centre of the host, unless a stored position exists
// and centreOnly_ is off.
void ZvDialog::SavePosition() {
  ZvHostSurface* host = GetHost();
  if (!host) return;
  const ZvSize s = host->GetSize();
  SetVisible(0);
  // A dialog 200 wide on a host of 480 lands at 140. One larger than the host starts at 0, so its
  // top left corner stays on screen.
  int32_t x = std::max((s.width - GetWidth()) / 2, 0);
  int32_t y = std::max((s.height - GetHeight()) / 2, 0);
  if (!centreOnly_) {
    ZvGuiAdaptor* a = host->GetGuiAdaptor();
    ZvContext* zv = a ? a->GetResources() : nullptr;
    // A position stored for dialogs keeps the dialog where it is.
    if (zv && zv->GetNdaData("QELAPP_DIALOG_POS:0")) {
      x = GetX();
      y = GetY();
    }
  }
  SetSize(GetWidth(), GetHeight());
  SetPosition(x, y);
  if (CanShow() == 1) SetVisible(1);
}

void ZvDialog::SetTitle(const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  if (n > ZV_GUIXML_MAX_TITLE) {
    // If the cut would fall inside a UTF-8 character, it moves back to that character's first
    // byte, so the title never ends in half a character.
    n = ZV_GUIXML_MAX_TITLE;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  {
    // The lock covers only the change of the buffer, so that a paint cannot read a half-copied
    // title; the repaint is requested after it is released.
    ZvPaintGuard g(PaintLock());
    std::memcpy(title_, text, n);
    title_[n] = '\0';
  }
  Invalidate();
}

// ---------------------------------------------------------------------------
// Modal run and closing

int ZvDialog::RunModal() {
  // Returns 1 when the dialog was finished through done_, and 0 when it could not start or the
  // host began to quit or shut down. How it waits depends on the calling thread: it polls if the
  // component thread delivers the events, runs the UI loop on the UI thread, and otherwise
  // delivers the events itself.
  ZvHostSurface* host = GetHost();
  QelContext* qel = AppContextOf(host);
  auto ending = [host] {
    return host->IsShuttingDown() || host->IsShutdown() || host->GetQuitState() >= 1;
  };
  // The order matters: ending() uses host without a check, so the null test has to come first.
  if (!host || !qel || !qel->modalDialogsEnabled.load() || ending()) {
    done_.store(0);
    return 0;
  }
  // The keys go to the dialog's focused gadget (the dialog itself when it
  // has none), which hands on what it does not use.
  if (!GetFocusedGadget()) ZvWidget::SetFocus();
  Invalidate();
  // Cleared before waiting, so that an earlier finish does not end this run at once.
  done_.store(0);
  Zv2dComponent_Msmobile* component = ZvHost_GetComponent();
  const bool window = component && component->GetHost() == host;
  int ran = 0;
  if (window && !ZvHost_IsUiThread() && !component->IsComponentThread()) {
    // Another thread: the component thread delivers; this one waits.
    while (!done_.load() && !ending()) PfThread_SleepMs(kModalSleepMs);
    ran = done_.load() ? 1 : 0;
    done_.store(0);
    return ran;
  }
  // Balanced by the DecrementModal at the end. The polling branch above returns earlier and never
  // changes the count.
  host->IncrementModal();
  if (window && ZvHost_IsUiThread()) {
    // Nobody else paints or delivers while the UI thread waits here.
    ZvHost_RunUiModalLoop([&] { return done_.load() != 0 || ending(); });
    ran = done_.load() ? 1 : 0;
  } else {
    ZvGuiAdaptor* adaptor = host->GetGuiAdaptor();
    for (;;) {
      if (ending()) break;
      // The count has already been taken down elsewhere, so this way out skips the decrement.
      if (host->GetModalCount() < 1) return 0;
      host->DeliverBoxMessages();
      host->ProcessEvents([this] { return done_.load() != 0; });
      // Tested after the events and before the wait, so a dialog closed by one of them returns
      // without sleeping.
      if (done_.load()) {
        ran = 1;
        break;
      }
      if (!adaptor) break;
      // Closing posts a message and the quit and shutdown wake the host,
      // so the bound is only a safety net.
      host->WaitForWork(kModalWaitMs, true);
    }
  }
  done_.store(0);
  host->DecrementModal();
  return ran;
}

int ZvDialog::RunAsChildOfRoot() {
  ZvHostSurface* host = GetHost();
  ZvWidget* root = host ? host->GetRootWidget() : nullptr;
  if (!root) return 0;
  bool added = false;
  // The extra reference belongs to the widget tree. A dialog that already has a parent stays where
  // it is, both now and after the run.
  if (!GetParent()) {
    AddRef();
    root->AddChild(this, 0);
    added = true;
  }
  const int ran = RunModal();
  // Unless the close message will release the tree's reference, it goes
  // now.
  if (added && (!ran || !closed_) && GetParent() == root && root->RemoveChild(this)) Release();
  return ran;
}

// Repeated calls do nothing. The modal run is released before the host is needed, so it ends even
// for a dialog without one. The closed message goes last, when the dialog has left the stack and
// given up the keys, and without an owner it goes to the dialog itself.
void ZvDialog::Close() {
  if (closed_) return;
  closed_ = 1;
  SetVisible(0);
  MarkDone();
  ZvHostSurface* host = GetHost();
  if (!host) return;
  // The soft keys go to the dialog below; the keys back where they were at
  // once (or, when that has gone, to the dialog below too).
  if (onStack_) {
    if (QelContext* qel = AppContextOf(host)) qel->PopDialog(this);
    onStack_ = 0;
  }
  host->GiveKeysBack(previousFocus_ != this ? previousFocus_ : nullptr, this);
  host->PostMessage(ZV_MESSAGE_CLOSED, owner_ ? owner_ : this, this);
}

// ---------------------------------------------------------------------------
// Gadgets and focus

ZvGadget* ZvDialog::GetGadget(int32_t index) const {
  return (gadgets_ && index >= 0 && index < gadgetCount_) ? gadgets_[index] : nullptr;
}

// Compares addresses without touching w, so a pointer to a widget that has gone simply yields -1
// as long as its address is not in the array.
int32_t ZvDialog::IndexOf(ZvWidget* w) const {
  if (!w || !gadgets_) return -1;
  for (int32_t i = 0; i < gadgetCount_; ++i) {
    if (gadgets_[i] == w) return i;
  }
  return -1;
}

// The first gadget with the name wins, and unlike the search for the Cancel and Ok buttons the
// comparison is case-sensitive.
ZvGadget* ZvDialog::FindGadget(const char* name) {
  if (!name || !gadgets_) return nullptr;
  for (int32_t i = 0; i < gadgetCount_; ++i) {
    if (gadgets_[i] && std::strcmp(gadgets_[i]->GetName(), name) == 0) return gadgets_[i];
  }
  return nullptr;
}

// candidates_ is indexed without a check of its own, because GetGadget has already rejected a bad
// index.
bool ZvDialog::MayFocus(int32_t i) {
  ZvGadget* g = GetGadget(i);
  return g && candidates_[i] != 0 && g->IsVisible() && g->GetProperty(1) == 1;
}

void ZvDialog::GiveFocus(int32_t index) {
  ZvGadget* g = GetGadget(index);
  if (!g) return;
  ZvGadget* old = focused_;
  focused_ = g;
  // The qualified call runs the base class's version directly, whatever class the gadget has.
  g->ZvWidget::SetFocus();
  EnsureVisible(g);
  if (old) old->Invalidate();
  g->Invalidate();
  Invalidate();
}

// A gadget of another dialog, or one that may not take focus, is refused and the focus stays where
// it was.
int32_t ZvDialog::SetFocus(ZvGadget* gadget) {
  const int32_t i = IndexOf(gadget);
  if (i < 0 || !MayFocus(i)) return ZV_ERR_ARG;
  GiveFocus(i);
  return ZV_OK;
}

int32_t ZvDialog::MoveFocus(ZvWidget* from, int32_t direction) {
  if (!gadgets_ || gadgetCount_ == 0) return ZV_ERR_ARG;
  const int32_t start = IndexOf(from);
  if (start < 0) return ZV_ERR_ARG;
  if (direction == 0) return ZV_OK;
  const int32_t step = direction > 0 ? 1 : -1;
  // Adding the count keeps the index from going negative: with five gadgets, one step back from 0
  // is (0 - 1 + 5) % 5 = 4. The walk stops on returning to the start, so with nothing else to
  // focus the result is still ZV_OK and nothing moves.
  for (int32_t i = (start + step + gadgetCount_) % gadgetCount_; i != start;
       i = (i + step + gadgetCount_) % gadgetCount_) {
    if (MayFocus(i)) {
      GiveFocus(i);
      break;
    }
  }
  return ZV_OK;
}

// Finds the nearest gadget in a direction. Gadgets that overlap the current one's row (for left
// and right) or column (for up and down) beat the others, and between equals the smaller squared
// distance of the centres wins. Returns null when no gadget of this dialog holds the keys.
ZvGadget* ZvDialog::MoveFocusDirection(int32_t direction) {
  ZvHostSurface* host = GetHost();
  const int32_t cur = IndexOf(host ? host->GetFocusWidget() : nullptr);
  if (cur < 0) return nullptr;
  const bool horizontal = direction == ZV_FOCUS_LEFT || direction == ZV_FOCUS_RIGHT;
  const bool forward = direction == ZV_FOCUS_RIGHT || direction == ZV_FOCUS_DOWN;
  struct Box {
    // Held in 64 bits because the squared distances could overflow 32.
    int64_t x, y, w, h, cx, cy;
  };
  auto boxOf = [](ZvGadget* g) {
    Box b{g->GetAbsX(), g->GetAbsY(), g->GetWidth(), g->GetHeight(), 0, 0};
    b.cx = (b.x + (b.x + b.w - 1)) / 2;
    b.cy = (b.y + (b.y + b.h - 1)) / 2;
    return b;
  };
  const Box c = boxOf(gadgets_[cur]);
  const int64_t span = horizontal ? GetWidth() : GetHeight();
  int32_t best = -1;
  bool bestInLine = false;
  int64_t bestDistance = 0;
  int64_t bestOther = 0;
  for (int32_t i = 0; i < gadgetCount_; ++i) {
    if (i == cur || !MayFocus(i)) continue;
    Box b = boxOf(gadgets_[i]);
    const int64_t pos = horizontal ? b.x : b.y;
    const int64_t curPos = horizontal ? c.x : c.y;
    // A gadget starting at the same coordinate lies in neither direction, for example one straight
    // below when moving right.
    if (pos == curPos) continue;
    // A gadget behind the current one is reached by wrapping round the
    // dialog's edge.
    const bool behind = forward ? pos < curPos : pos > curPos;
    // Only the centre is shifted, by the dialog's size. Moving right in a dialog 400 wide, a
    // gadget behind with its centre at 50 counts as being at 450, so gadgets really ahead tend to
    // win.
    if (behind) (horizontal ? b.cx : b.cy) += forward ? span : -span;
    const bool inLine = horizontal ? (b.y <= c.y + c.h - 1 && c.y <= b.y + b.h - 1)
                                   : (b.x <= c.x + c.w - 1 && c.x <= b.x + b.w - 1);
    const int64_t dx = b.cx - c.cx;
    const int64_t dy = b.cy - c.cy;
    const int64_t distance = dx * dx + dy * dy;
    const int64_t other = horizontal ? b.cy : b.cx;
    const int64_t curOther = horizontal ? c.cy : c.cx;
    bool take;
    if (best < 0) {
      take = true;
    } else if (inLine != bestInLine) {
      take = inLine;
    } else if (distance != bestDistance) {
      take = distance < bestDistance;
    } else {
      take = std::llabs(curOther - other) < std::llabs(bestOther - other);
    }
    if (take) {
      best = i;
      bestInLine = inLine;
      bestDistance = distance;
      bestOther = other;
    }
  }
  if (best >= 0) {
    GiveFocus(best);
  } else {
    // No candidate is left when, say, the gadgets share one left edge and the key was left or
    // right. The move then follows the order of the items.
    MoveFocus(gadgets_[cur], forward ? 1 : -1);
  }
  return focused_;
}

// When nothing can take focus it still returns the first slot, which may be null, and leaves the
// focus unchanged.
ZvGadget* ZvDialog::FocusFirst() {
  for (int32_t i = 0; i < gadgetCount_; ++i) {
    if (MayFocus(i)) {
      GiveFocus(i);
      return gadgets_[i];
    }
  }
  return GetGadget(0);
}

// Not a plain getter: if no gadget of the dialog holds the keys, it gives them to the recorded
// gadget, or failing that to the first that may take them. Null means that none could.
ZvGadget* ZvDialog::GetFocusedGadget() {
  ZvHostSurface* host = GetHost();
  const int32_t cur = IndexOf(host ? host->GetFocusWidget() : nullptr);
  if (cur >= 0) return gadgets_[cur];
  const int32_t recorded = IndexOf(focused_);
  if (recorded >= 0 && MayFocus(recorded)) {
    focused_->ZvWidget::SetFocus();
    return focused_;
  }
  for (int32_t i = 0; i < gadgetCount_; ++i) {
    if (MayFocus(i)) {
      GiveFocus(i);
      return gadgets_[i];
    }
  }
  return nullptr;
}

// Moves the whole dialog, not the gadget, until the gadget lies within the host.
void ZvDialog::EnsureVisible(ZvGadget* gadget) {
  ZvHostSurface* host = GetHost();
  if (!host || !gadget) return;
  const ZvSize s = host->GetSize();
  // A dialog the size of the host, give or take a pixel, stays in place, since moving it would
  // uncover an edge.
  if (std::abs(GetWidth() - s.width) <= 1 && std::abs(GetHeight() - s.height) <= 1) return;
  const int64_t left = gadget->GetAbsX();
  const int64_t top = gadget->GetAbsY();
  const int64_t right = left + gadget->GetWidth();
  const int64_t bottom = top + gadget->GetHeight();
  int64_t dx = 0;
  int64_t dy = 0;
  if (left < 0) {
    dx = -left;
  } else if (right > s.width) {
    // On a host 480 wide, a gadget from 450 to 530 gives max(-50, -450) = -50. One from 20 to 600
    // gives max(-120, -20) = -20: it cannot fit, so its left edge is kept in view.
    dx = std::max<int64_t>(s.width - right, -left);
  }
  if (top < 0) {
    dy = -top;
  } else if (bottom > s.height) {
    dy = std::max<int64_t>(s.height - bottom, -top);
  }
  if (dx != 0 || dy != 0) SetPositionPoint(ZvPoint{Sat(GetX() + dx), Sat(GetY() + dy)});
}

int32_t ZvDialog::ForEachGadget(void (*fn)(ZvGadget* gadget, void* context), void* context) {
  if (!gadgets_ || gadgetCount_ == 0) return ZV_ERR_ARG;
  for (int32_t i = 0; i < gadgetCount_; ++i) {
    if (gadgets_[i] && fn) fn(gadgets_[i], context);
  }
  return ZV_OK;
}

// Unlike Resolve, this has no text to fall back on, so the result is null without a catalogue.
const char* ZvDialog::GetString(int32_t id) {
  return catalogue_ ? catalogue_->GetString(id) : nullptr;
}

// ---------------------------------------------------------------------------
// Keys

int ZvDialog::HandleEvent(ZvKeyEvent* event) {
  ZvHostSurface* host = GetHost();
  switch (event->keyCode) {
    case ZV_KEY_UP:
      MoveFocusDirection(ZV_FOCUS_UP);
      return 1;
    case ZV_KEY_DOWN:
      MoveFocusDirection(ZV_FOCUS_DOWN);
      return 1;
    case ZV_KEY_LEFT:
      MoveFocusDirection(ZV_FOCUS_LEFT);
      return 1;
    case ZV_KEY_RIGHT:
      MoveFocusDirection(ZV_FOCUS_RIGHT);
      return 1;
    case ZV_KEY_TAB:
      // The first flag byte asks for the reverse order (the window's own
      // keys leave it 0).
      MoveFocus(host ? host->GetFocusWidget() : nullptr, event->flags[0] == 1 ? -1 : 1);
      return 1;
    case '0':
    case ZV_KEY_DIGIT_0:
      FocusFirst();
      return 1;
    case ZV_KEY_ESCAPE: {
      // A dialog without a Cancel button treats Escape as its Ok button; with neither, the key
      // goes on to the target.
      ZvGadget* button = cancelButton_ ? cancelButton_ : okButton_;
      if (button) {
        // Activating the button may close the dialog and drop other references to it, and target_
        // is still read afterwards, so the dialog holds itself until then.
        AddRef();
        button->Activate(ZV_KEY_UP);
        const int r = target_ ? target_->HandleEvent(event) : 0;
        (void)r;
        Release();
        return 1;
      }
      break;
    }
    default:
      break;
  }
  // Keys the dialog does not use go to its target, and 0 tells the caller that nobody took them.
  return target_ ? target_->HandleEvent(event) : 0;
}
