/*
 * Three pen and key gadgets that pick numbers: a straight slider, a round knob and a two-axis pad,
 * with the band that carries an enlarged copy of a slider or knob. Slider and knob share a base
 * that keeps an atomic position from 0 to the range; the minimum is added when a value goes out. A
 * press on a narrow slider, or on a knob not marked inPlace, opens a copy whose moves are mirrored
 * into the source, which then tells its own listener. Closing the band destroys the copy, and its
 * destructor restores source and focus. Pen and key handlers hold a reference across callbacks
 * that may close the gadget. The pad keeps its own coordinates and repaints pen and key moves from
 * a timer.
 */
#include "gui/zv_gadget_slider.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "foundation/zv_timer.h"
#include "gui/zv_dialog.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"

namespace {

// Stands in for a record value below 2, and is also the scale's first upper end.
constexpr int32_t kDefaultRange = 100;
// Pixels left free at each side of the band when the skin gives no positive setting.
constexpr int32_t kDefaultIndent = 5;
constexpr int32_t kSkinSliderIndent = 23;
// The band lies above everything else of its parent.
constexpr int32_t kBandZ = 0x7FFFFFFF;

// Takes 64 bits so that callers can add, subtract or multiply first and limit afterwards without
// wrapping.
int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
}

// A double truncated toward zero into the 32-bit range (0 for NaN).
int32_t SatTrunc(double v) {
  if (!(v == v)) return 0;
  // The limits are tested before the cast, because converting a double outside the int range is
  // undefined in C++.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// True when the colour's own bit is set, or any bit of ZV_COLOUR_ALL.
bool Given(const ZvGadgetRecord& r, uint32_t bit) {
  return (r.flags & (ZV_COLOUR_ALL | bit)) != 0;
}

// The digit a keypad code stands for, or the code itself.
int32_t KeypadDigit(int32_t code) {
  // The table swaps the top and bottom rows of the pad: offset 1 gives '7' and offset 7 gives '1',
  // while 0 and 4 to 6 keep their digit. The key handlers can then switch on the characters alone.
  static const char kDigits[] = {'0', '7', '8', '9', '4', '5', '6', '1', '2', '3'};
  if (code >= ZV_KEY_DIGIT_0 && code <= ZV_KEY_DIGIT_0 + 9) return kDigits[code - ZV_KEY_DIGIT_0];
  return code;
}

// Puts low and high in order; equal values give high = low + 1.
void OrderScale(int32_t* low, int32_t* high) {
  if (*low > *high) std::swap(*low, *high);
  // 5 and 5 become 5 and 6. At INT32_MAX high cannot grow, so the next line lowers low instead;
  // either way the span ends up at least 1.
  if (*low == *high) *high = *low == INT32_MAX ? INT32_MAX : *low + 1;
  if (*low == *high) *low = *high - 1;
}

// Image path and options: "path;option;...". The path (cut at 255 bytes)
// goes into buffer; "stretch=1" sets *stretch, "ap=" *plain.
void ParseImageText(const char* text, char (&buffer)[256], uint8_t* stretch, bool* plain) {
  // When a longer text is cut, the loop below steps back over UTF-8 continuation bytes so that the
  // cut does not split a character. A text that fits is taken whole and the loop does not run.
  size_t n = std::min(std::strlen(text), sizeof buffer - 1);
  while (n > 0 && n < std::strlen(text) && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  *stretch = 0;
  *plain = false;
  // The first character is always path.
  for (char* c = buffer + (n > 0 ? 1 : 0); *c; ++c) {
    // Each ';' is overwritten with a terminator, so the buffer read as a string is the path alone.
    // "pad.png;stretch=1;ap=" leaves "pad.png", with *stretch 1 and *plain true.
    if (*c != ';') continue;
    *c = '\0';
    // The option still runs on into the ones after it, since their ';' has not been reached yet;
    // hence the comparison by prefix.
    const char* option = c + 1;
    if (std::strncmp(option, "stretch=1", 9) == 0) *stretch = 1;
    if (std::strncmp(option, "ap=", 3) == 0) *plain = true;
  }
}

// The image of a pad's path: as given with "ap=", else through the skin
// first and then as given.
ZvImage* LoadPadImage(ZvGuiAdaptor* adaptor, const char* path, bool plain) {
  // The pad keeps the returned image and gives it back with ReleaseImage in its destructor.
  if (!adaptor || !path[0]) return nullptr;
  // A path that starts with '<' skips the skin as well, even without "ap=".
  if (plain || path[0] == '<') return adaptor->GetImage(path);
  const ZvString resolved = adaptor->ResolvePath(path, 0);
  ZvImage* image = adaptor->GetImage(resolved.c_str());
  return image ? image : adaptor->GetImage(path);
}

// Null is allowed, and the pointer is cleared, so a second call does nothing.
void ReleaseImage(ZvImage** image) {
  if (*image) (*image)->Release();
  *image = nullptr;
}

// The enlarged copy's change callback: writes each new position into the
// gadget it stands for.
void MirrorIntoSource(ZvGadget_Slider_Base* copy, void* context, int32_t, int32_t) {
  // The context is the source, kept alive by the reference ShowUnderlay took. Copy and source
  // share minimum and range, so the bare position carries over and the source then tells its own
  // listener.
  auto* source = static_cast<ZvGadget_Slider_Base*>(context);
  source->SetPositionNotify(copy->GetPosition());
}

}  // namespace

// ---------------------------------------------------------------------------
// ZvGadget_Slider_Base

ZvGadget_Slider_Base::~ZvGadget_Slider_Base() = default;

// Both Setup methods run this first: painting and pen handling rely on the range and position it
// stores.
void ZvGadget_Slider_Base::SetupValue(const ZvGadgetRecord& record) {
  // Kept whole because a later press hands it to ShowUnderlay as the pattern for the enlarged
  // copy.
  record_ = record;
  record_.text = nullptr;  // not kept: the record's text belongs to the caller
  focusColour_ = ZvGadget_FocusColour(Adaptor());
  steps_ = kDefaultRange;
  low_ = 0;
  high_ = kDefaultRange;
  logarithmic_ = 0;
  minimum_ = 0;
  // The range must be stored before the position, which is clamped against it: a value of 50 with
  // a position of 80 starts at 50.
  range_.store(record.value < 2 ? kDefaultRange : record.value);
  lastStep_ = 1;
  // The size at creation stays fixed when the gadget is resized later; KnobOffset picks its way of
  // dividing by it.
  createdWidth_ = record.w;
  createdHeight_ = record.h;
  position_.store(Clamp(record.position, 0, range_.load()));
  if (Given(record, ZV_COLOUR_C1)) c1_ = record.c1;
  action_ = record.action;
  actionContext_ = record.context;
}

void ZvGadget_Slider_Base::SetCallback(ZvSliderCallback callback, void* context) {
  callback_ = callback;
  callbackContext_ = context;
}

void ZvGadget_Slider_Base::Notify() {
  // Added in 64 bits and capped, so that minimum plus position cannot wrap.
  const int32_t value = static_cast<int32_t>(
      std::min<int64_t>(int64_t{minimum_} + position_.load(), INT32_MAX));
  // A callback set with SetCallback takes the place of the record's action; the two are not both
  // called.
  if (callback_) {
    callback_(this, callbackContext_, value, minimum_);
  } else if (action_) {
    action_(this, actionContext_, value);
  }
}

void ZvGadget_Slider_Base::StorePosition(int32_t position) {
  // The paint reads the position on the UI thread, so it changes under the paint lock. Nothing is
  // clamped here: the caller must bring a position that fits the range.
  ZvPaintGuard g(PaintLock());
  position_.store(position);
}

void ZvGadget_Slider_Base::SetValue(int32_t value, int32_t notify) {
  // The position is the offset from the minimum: with minimum -10 and range 20, a value of 15
  // gives 25 and is cut to 20.
  const int32_t p = Clamp(int64_t{value} - minimum_, 0, range_.load());
  // An unchanged position neither notifies nor repaints, which also stops a listener that sets the
  // same value again from looping.
  if (p == position_.load()) return;
  StorePosition(p);
  if (notify == 1) Notify();
  Invalidate();
}

// Counts from 0, so it also drops a minimum set earlier. Returns 0 and changes nothing for a count
// below 2; no listener is told when the position gets clamped.
int32_t ZvGadget_Slider_Base::SetRange(int32_t count) {
  if (count < 2) return 0;
  {
    ZvPaintGuard g(PaintLock());
    minimum_ = 0;
    range_.store(count);
    position_.store(Clamp(position_.load(), 0, count));
  }
  Invalidate();
  return 1;
}

int32_t ZvGadget_Slider_Base::SetRange(int32_t minimum, int32_t maximum) {
  // Taken in 64 bits because the difference of two ints may not fit: -2000000000 to 2000000000
  // spans 4000000000 and is refused.
  const int64_t range = int64_t{maximum} - minimum;
  if (range < 2 || range > INT32_MAX) return 0;
  {
    // One lock covers all three, so the paint cannot see the new range with the old position. The
    // position stays an offset: moving the minimum from 0 to 10 turns value 5 into 15.
    ZvPaintGuard g(PaintLock());
    minimum_ = minimum;
    range_.store(static_cast<int32_t>(range));
    position_.store(Clamp(position_.load(), 0, static_cast<int32_t>(range)));
  }
  Invalidate();
  return 1;
}

int32_t ZvGadget_Slider_Base::GetValue() {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{minimum_} + position_.load(), INT32_MAX));
}

// The scale only converts numbers for GetScaledValue and SetScaledValue; the position itself still
// counts plain steps.
void ZvGadget_Slider_Base::SetScale(int32_t steps, int32_t low, int32_t high, int32_t logarithmic) {
  OrderScale(&low, &high);
  // The logarithm of a low of 0 or less has no value: the scale starts at 1.
  if (logarithmic && low <= 0) {
    low = 1;
    // A scale of 0 to 1 would otherwise become 1 to 1, with no span between the logarithms; it
    // becomes 1 to 2.
    if (high <= low) high = 2;
  }
  steps_ = steps;
  low_ = low;
  high_ = high;
  logarithmic_ = logarithmic ? 1 : 0;
  // One position per step. This puts the minimum back to 0, and a count below 2 leaves the range
  // as it was.
  SetRange(steps);
}

int32_t ZvGadget_Slider_Base::ScaleToValue(int32_t value) const {
  const int32_t steps = steps_ >= 1 ? steps_ : 1;
  // Multiplying before dividing keeps the fraction: low 0, high 200, 100 steps and value 25 give
  // 200 * 25 / 100 = 50.
  if (!logarithmic_) return Clamp(int64_t{low_} + (int64_t{high_} - low_) * value / steps, INT32_MIN, INT32_MAX);
  // The ends are the scale's own values, not a power that misses them by a
  // rounding.
  if (value <= 0) return low_;
  if (value >= steps) return high_;
  // Equal steps multiply the value by an equal factor: with low 1, high 10000 and 4 steps, value 2
  // has exponent 2 and gives 100.
  const float lo = std::log10(static_cast<float>(low_));
  const float hi = std::log10(static_cast<float>(high_));
  const float exponent = lo + (hi - lo) / static_cast<float>(steps) * static_cast<float>(value);
  return SatTrunc(std::pow(10.0f, exponent));
}

// The inverse of ScaleToValue. The result may lie outside 0 to steps; SetScaledValue relies on
// SetValue to clamp it.
int32_t ZvGadget_Slider_Base::ValueToPosition(int32_t v) const {
  const int32_t steps = steps_ >= 1 ? steps_ : 1;
  if (!logarithmic_) {
    const int64_t span = int64_t{high_} - low_;
    // With low 0, high 200 and 100 steps, v 50 gives 50 * 100 / 200 = 25. The division truncates,
    // so a value between two steps takes the one nearer to low.
    return Clamp((int64_t{v} - low_) * steps / (span != 0 ? span : 1), INT32_MIN, INT32_MAX);
  }
  if (v < 1) v = 1;
  const float lo = std::log10(static_cast<float>(low_));
  const float hi = std::log10(static_cast<float>(high_));
  const float per = (hi - lo) / static_cast<float>(steps);
  // Written as a negated test so that NaN is caught too, not just a step of 0 or less.
  if (!(per > 0.0f)) return 0;
  // The added half rounds to the nearest step: on a scale of 1 to 10000 in 4 steps, 50 has
  // logarithm 1.7 and lands on step 2.
  return SatTrunc((std::log10(static_cast<float>(v)) - lo) / per + 0.5f);
}

int32_t ZvGadget_Slider_Base::GetScaledValue() { return ScaleToValue(GetValue()); }

void ZvGadget_Slider_Base::SetScaledValue(int32_t value) {
  // SetValue takes the minimum off again and clamps. The 0 keeps the change silent.
  SetValue(static_cast<int32_t>(std::min<int64_t>(int64_t{ValueToPosition(value)} + minimum_,
                                                  INT32_MAX)),
           0);
}

void ZvGadget_Slider_Base::SetPositionNotify(int32_t position) {
  // Takes an offset from the minimum, not a value, and unlike SetValue tells the listener even
  // when nothing changed.
  StorePosition(position);
  Invalidate();
  Notify();
}

int32_t ZvGadget_Slider_Base::GetProperty(int32_t id, int32_t) { return id == 1 ? 1 : 0; }

int ZvGadget_Slider_Base::HandleEvent(ZvKeyEvent* event) {
  const int32_t range = range_.load();
  const int32_t position = position_.load();
  // lastStep_ keeps the sign of the last digit key; arrows bring their own direction and need only
  // its size.
  const int32_t stepSize = lastStep_ < 0 ? -lastStep_ : lastStep_;
  int32_t key = KeypadDigit(event->keyCode);
  int64_t p = position;
  // An arrow along the gadget moves it even when not captured (as the
  // mixer's volume does), by a hundredth of the range at least; the other
  // arrows move the focus. Such an arrow is the gadget's at either end too,
  // so the focus does not slip away from it.
  bool ownArrow = false;
  switch (key) {
    case ZV_KEY_UP:
    case ZV_KEY_RIGHT:
    case ZV_KEY_DOWN:
    case ZV_KEY_LEFT: {
      const bool up = key == ZV_KEY_UP || key == ZV_KEY_RIGHT;
      // A captured arrow repeats the last step size, so after '6' on a range of 100 each arrow
      // moves by 10. The result is not clamped here: the range test after the switch refuses it
      // whole.
      if (captured_) {
        p += up ? stepSize : -stepSize;
        break;
      }
      if (!ArrowMovesValue(key)) return ZvGadget::HandleEvent(event);
      ownArrow = true;
      // A range of 1000 moves by at least 10; one of 50 would give 0, so the last step size
      // applies.
      const int32_t step = std::max(stepSize, range / 100);
      // Clamped, so the last arrow still reaches the end: 995 of 1000 with a step of 10 goes to
      // 1000.
      p = std::clamp<int64_t>(p + (up ? step : -step), 0, range);
      break;
    }
    case '1':
    case ZV_KEY_HOME:
      p = 0;
      break;
    case '2':
    case '8':
      p = range / 2;
      break;
    case '3':
    case ZV_KEY_END:
      p = range;
      break;
    case '4':
      // Digit keys remember their step for later captured arrows. Below 10, a tenth of the range
      // would round to 0, so it is 1.
      lastStep_ = range < 10 ? -1 : -(range / 10);
      p += lastStep_;
      break;
    case '6':
      lastStep_ = range < 10 ? 1 : range / 10;
      p += lastStep_;
      break;
    case '7':
      lastStep_ = range < 50 ? -1 : -5;
      p += lastStep_;
      break;
    case '9':
      lastStep_ = range < 50 ? 1 : 5;
      p += lastStep_;
      break;
    case '*':
    case ZV_KEY_PAGE_DOWN:
      lastStep_ = -1;
      p -= 1;
      break;
    case '#':
    case ZV_KEY_PAGE_UP:
      lastStep_ = 1;
      p += 1;
      break;
    case ' ':
    case '5':
    case ZV_KEY_ACTION:
      // Capture makes all four arrows change the value, until the same key lets them move the
      // focus again.
      captured_ = captured_ ? 0 : 1;
      Invalidate();
      return 1;
    case ZV_KEY_ESCAPE:
      // Closing the band may destroy this copy, so nothing of the object is touched after Close.
      if (enlarged_) {
        if (auto* band = dynamic_cast<MySliderUnderlay*>(GetParent())) {
          band->Close();
          return 1;
        }
      }
      return ZvGadget::HandleEvent(event);
    default:
      return ZvGadget::HandleEvent(event);
  }
  // A step past an end is dropped, not shortened: at 95 of 100, '6' asks for 105 and the position
  // stays 95. The key then counts as consumed only when captured or an own arrow.
  if (p < 0 || p > range || p == position) return ownArrow ? 1 : captured_;
  AddRef();  // the callback or the target may close what holds the gadget
  StorePosition(static_cast<int32_t>(p));
  Notify();
  Invalidate();
  // An uncaptured digit key has moved the value but still goes on to the base, whose answer is
  // returned. The result is worked out before Release, which may free the object.
  const int result = captured_ || ownArrow ? 1 : ZvGadget::HandleEvent(event);
  Release();
  return result;
}

// ---------------------------------------------------------------------------
// ZvGadget_Slider

ZvGadget_Slider* ZvGadget_Slider::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* s = new (std::nothrow) ZvGadget_Slider;
  if (!s) return nullptr;
  // A gadget that did not attach is ended with Destroy; once attached, a failed Setup is undone
  // with Release.
  if (!s->Attach(host)) {
    s->Destroy(1);
    return nullptr;
  }
  if (!s->Setup(host, record)) {
    s->Release();
    return nullptr;
  }
  return s;
}

int ZvGadget_Slider::Setup(ZvHostSurface*, const ZvGadgetRecord& record) {
  SetupValue(record);
  // A square gadget counts as horizontal.
  vertical_ = record.h > record.w ? 1 : 0;
  if (record.w < 1) return 0;
  ZvGuiAdaptor* a = Adaptor();
  if (!a) return 0;
  horKnob_ = a->GetImage(ZV_SLIDER_HOR_KNOB);
  horLeft_ = a->GetImage(ZV_SLIDER_HOR_LEFT);
  horMiddle_ = a->GetImage(ZV_SLIDER_HOR_MIDDLE);
  horRight_ = a->GetImage(ZV_SLIDER_HOR_RIGHT);
  verBottom_ = a->GetImage(ZV_SLIDER_VER_BOTTOM);
  verKnob_ = a->GetImage(ZV_SLIDER_VER_KNOB);
  verMiddle_ = a->GetImage(ZV_SLIDER_VER_MIDDLE);
  verTop_ = a->GetImage(ZV_SLIDER_VER_TOP);
  // Both orientations load all their images, and one missing makes Create fail, because Paint
  // draws them without a test. The destructor releases those that did load.
  if (!horKnob_ || !horLeft_ || !horMiddle_ || !horRight_ || !verBottom_ || !verKnob_ ||
      !verMiddle_ || !verTop_)
    return 0;
  FinishSetup(record, true);
  return 1;
}

ZvGadget_Slider::~ZvGadget_Slider() {
  if (enlarged_) {
    // The copy goes with its band: the gadget it stood for shows again
    // (when it was shown before) and the focus goes back where it was.
    ZvHostSurface* host = GetHost();
    if (source_) {
      if (sourceShown_) source_->SetVisible(1);
      source_->Invalidate();
    }
    // Only keys the copy still holds go back: a dialog that closed over it
    // has already handed them to the screen below.
    if (host) host->GiveKeysBack(previousFocus_ != this ? previousFocus_ : nullptr, this);
    if (host) host->RequestRepaint();
    // Gives back the reference ShowUnderlay took. It comes last because the steps above still use
    // the source.
    if (source_) source_->Release();
    source_ = nullptr;
  }
  ReleaseImage(&horKnob_);
  ReleaseImage(&horLeft_);
  ReleaseImage(&horMiddle_);
  ReleaseImage(&horRight_);
  ReleaseImage(&verBottom_);
  ReleaseImage(&verKnob_);
  ReleaseImage(&verMiddle_);
  ReleaseImage(&verTop_);
}

bool ZvGadget_Slider::ArrowMovesValue(int32_t key) const {
  return vertical_ ? key == ZV_KEY_UP || key == ZV_KEY_DOWN
                   : key == ZV_KEY_LEFT || key == ZV_KEY_RIGHT;
}

// The knob's near edge in pixels from the left or top. A vertical slider has its maximum at the
// top, so it measures from range down to position.
int32_t ZvGadget_Slider::KnobOffset() const {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  const int32_t range = std::max(range_.load(), 1);
  const int32_t position = position_.load();
  ZvImage* knob = vertical_ ? verKnob_ : horKnob_;
  const int32_t travel = (vertical_ ? h : w) - (knob ? (vertical_ ? knob->GetHeight() : knob->GetWidth()) : 0);
  const int32_t created = vertical_ ? createdHeight_ : createdWidth_;
  const int64_t along = vertical_ ? int64_t{range} - position : position;
  int64_t k;
  if (range >= created) {
    // With a track of 110, a knob of 10 and a range of 200, position 50 lies at 50 * 100 / 200 =
    // 25.
    k = along * travel / range;
  } else {
    // Fewer positions than pixels: a finer division, nudged so an exact
    // quotient is not lost to rounding.
    k = SatTrunc(static_cast<float>(along) * static_cast<float>(travel) / static_cast<float>(range) +
                 0.00001f);
  }
  // A knob longer than the track has negative travel and stays at 0.
  return Clamp(k, 0, std::max(travel, 0));
}

void ZvGadget_Slider::Paint(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  if (!vertical_) {
    const int32_t lw = horLeft_->GetWidth();
    const int32_t rw = horRight_->GetWidth();
    gc->DrawImage(horLeft_, 0, 0, lw, h, 1.0f);
    // The end pieces keep their own width and the middle is tiled between them; it is left out
    // when the ends already fill the gadget.
    if (w - rw - lw > 0) gc->DrawImageTiledH(horMiddle_, lw, 0, w - rw - lw, h);
    gc->DrawImage(horRight_, w - rw, 0, rw, h, 1.0f);
  } else {
    const int32_t th = verTop_->GetHeight();
    const int32_t bh = verBottom_->GetHeight();
    gc->DrawImage(verTop_, 0, 0, w, th, 1.0f);
    if (h - bh - th > 0) gc->DrawImageTiledV(verMiddle_, 0, th, w, h - bh - th);
    gc->DrawImage(verBottom_, 0, h - bh, w, bh, 1.0f);
  }
  // Drawn before the knob, so the knob lies over the frame.
  if (HasFocus()) gc->DrawRect(0, 0, focusColour_, w, h);
  const int32_t k = KnobOffset();
  if (!vertical_) {
    gc->DrawImage(horKnob_, k, 0, horKnob_->GetWidth(), h, 1.0f);
  } else {
    gc->DrawImage(verKnob_, 0, k, w, verKnob_->GetHeight(), 1.0f);
  }
}

int32_t ZvGadget_Slider::KnobLength() const {
  ZvImage* knob = vertical_ ? verKnob_ : horKnob_;
  return knob ? (vertical_ ? knob->GetHeight() : knob->GetWidth()) : 0;
}

// Same geometry as MoveToPen, kept in fractions: width 110, knob 10, range 100 and position 25
// give 25 + 5 = 30. The travel is at least 1 because MoveToPen divides by it.
double ZvGadget_Slider::KnobCentre() const {
  const int32_t knob = KnobLength();
  const int32_t travel = std::max((vertical_ ? GetHeight() : GetWidth()) - knob, 1);
  const double along = static_cast<double>(position_.load()) / std::max(range_.load(), 1) * travel;
  return (vertical_ ? travel - along : along) + knob / 2.0;
}

int ZvGadget_Slider::MoveToPen(int32_t localX, int32_t localY) {
  // The knob's centre goes where the pen holds it: its travel is the track
  // less the knob, so the pen at either end of the track reaches the
  // minimum or the maximum, and the knob never leaves the pen.
  const int32_t range = range_.load();
  const int32_t knob = KnobLength();
  const int32_t travel = std::max((vertical_ ? GetHeight() : GetWidth()) - knob, 1);
  // grip_ is how far from the knob's centre the pen took hold. Width 110, knob 10, range 100, grip
  // 0 and a pen at 30 give 30 - 5 = 25, a share of 0.25 and position 25.
  const double along = (vertical_ ? localY : localX) - grip_ - knob / 2.0;
  double share = vertical_ ? (travel - along) / travel : along / travel;
  // Up turns a knob's copy up, as far as the same distance to the right.
  if (dragStartY_ != INT32_MIN && !vertical_)
    share += static_cast<double>(dragStartY_ - localY) / travel;
  // Rounded to the nearest position and clamped, so a pen beyond the track stays at the end.
  const int32_t position =
      Clamp(static_cast<int64_t>(std::floor(share * range + 0.5)), 0, range);
  if (position == position_.load()) return 0;
  AddRef();
  StorePosition(position);
  Invalidate();
  Notify();
  Release();
  return 1;
}

int ZvGadget_Slider::OnPointerDown(ZvMouseEvent* event) {
  ZvHostSurface* host = GetHost();
  // On a host 320 wide the limit is 208: a narrower slider opens its copy, a wider one is dragged
  // in place. The copy itself is excluded, or it would open another.
  if (!enlarged_ && host &&
      int64_t{GetWidth()} < int64_t{host->GetSize().width} * 65 / 100) {
    ShowUnderlay(record_, this, true, GetX() + event->localX);
    return 1;
  }
  SetFocus();
  // Pressed on the knob: held where it was pressed, nothing changes.
  const double pen = vertical_ ? event->localY : event->localX;
  const double fromCentre = pen - KnobCentre();
  // Within half a knob of the centre the offset is kept, so the knob does not jump; elsewhere the
  // grip is 0 and the centre goes to the pen.
  if (std::abs(fromCentre) <= KnobLength() / 2.0) {
    grip_ = fromCentre;
    Invalidate();
    return 1;
  }
  grip_ = 0.0;
  // Repaints even when the position stays, since the focus frame may have changed.
  if (!MoveToPen(event->localX, event->localY)) Invalidate();
  return 1;
}

int ZvGadget_Slider::OnPointerMove(ZvMouseEvent* event) {
  if (!event->penHeld) return 0;
  MoveToPen(event->localX, event->localY);
  return 1;
}

int ZvGadget_Slider::OnPointerUp(ZvMouseEvent* event) {
  if (enlarged_) {
    // The lift ends at the copy, which was handed the pen; the band decides whether it closes. If
    // it does, this object may be gone on return.
    if (ZvWidget* band = GetParent()) return band->OnPointerUp(event);
  }
  return 1;
}

// Returns 0 when no copy can be opened. The source is not hidden or referenced until the copy
// exists, so an early return leaves it as it was. penX and penY are in the parent's coordinates,
// INT32_MIN when not given.
int ZvGadget_Slider::ShowUnderlay(const ZvGadgetRecord& record, ZvGadget_Slider_Base* source,
                                  bool penHeld, int32_t penX, int32_t penY) {
  ZvHostSurface* host = source ? source->GetHost() : nullptr;
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  ZvWidget* parent = source ? source->GetParent() : nullptr;
  if (!adaptor || !parent) return 0;
  ZvSkin* skin = adaptor->GetSkin();
  int32_t indent = skin ? skin->GetSetting(kSkinSliderIndent) : 0;
  if (indent <= 0) indent = kDefaultIndent;
  // Loaded just for its size, which sets the band's height, and released at once.
  ZvImage* knob = adaptor->GetImage(ZV_SLIDER_HOR_KNOB);
  if (!knob) return 0;
  const int32_t bandHeight = knob->GetHeight();
  const int32_t knobWidth = knob->GetWidth();
  knob->Release();
  const ZvSize hostSize = host->GetSize();
  const int32_t bandWidth = hostSize.width - 2 * indent;
  if (bandWidth < 1 || bandHeight < 1) return 0;
  // Centred on the source: at y 50 with height 30, a band of 20 lies at 55.
  int32_t bandY = source->GetY() + (source->GetHeight() - bandHeight) / 2;
  if (penHeld) {
    // Under a held pen the band moves clear of the source: below it at 81 in that example, else
    // above it at 29, else it stays centred.
    const int32_t below = source->GetY() + source->GetHeight() + 1;
    const int32_t above = source->GetY() - bandHeight - 1;
    if (below + bandHeight <= parent->GetHeight()) {
      bandY = below;
    } else if (above >= 0) {
      bandY = above;
    }
  }
  MySliderUnderlay* band = MySliderUnderlay::Create(host, indent, bandY, bandWidth, bandHeight);
  if (!band) return 0;
  // Covers the parent and at least the host's size, so presses beside the copy reach the band.
  band->SetSize(std::max(parent->GetWidth(), hostSize.width),
                std::max(parent->GetHeight(), hostSize.height));

  // The copy lies on the band, with the source's minimum, range and
  // position exactly, and writes every move back into the source. Opened
  // by the pen, it lies with its knob under the pen, as wide as it can be
  // with both ends on the band, so the pen drags the knob from where it is
  // and reaches both ends.
  int32_t copyX = indent;
  int32_t copyWidth = bandWidth;
  if (penX != INT32_MIN && bandWidth > knobWidth) {
    const double share =
        static_cast<double>(source->GetPosition()) / std::max(source->GetRange(), 1);
    const double half = knobWidth / 2.0;
    const double pen = std::clamp<double>(penX, indent + half, indent + bandWidth - half);
    double travel = bandWidth - knobWidth;
    // The knob's centre must fall on the pen while both ends stay on the band, so each side limits
    // the travel. Indent 5, band 210, knob 10, share 0.5 and pen 60 allow 100 on the left and 300
    // on the right: the copy is 110 wide at x 5, its knob centred on 60. The tests on share avoid
    // dividing by 0.
    if (share > 0) travel = std::min(travel, (pen - half - indent) / share);
    if (share < 1) travel = std::min(travel, (indent + bandWidth - pen - half) / (1 - share));
    travel = std::max(travel, 1.0);
    copyWidth = static_cast<int32_t>(travel) + knobWidth;
    // Clamped because rounding could push an end off the band.
    copyX = std::clamp(static_cast<int32_t>(std::lround(pen - half - share * (copyWidth - knobWidth))),
                       indent, indent + bandWidth - copyWidth);
    // A press beside a slider's knob may leave less room than the slider
    // has: the copy then lies just over it, and the pen moves it as it
    // would move the slider.
    const auto* slider = dynamic_cast<const ZvGadget_Slider*>(source);
    if (slider && !slider->IsVertical() && copyWidth < source->GetWidth() && source->GetX() >= indent &&
        source->GetX() + source->GetWidth() <= indent + bandWidth) {
      copyX = source->GetX();
      copyWidth = source->GetWidth();
    }
  }
  ZvGadgetRecord r = record;
  r.parent = band;
  r.x = copyX;
  r.y = bandY;
  r.w = copyWidth;
  r.h = bandHeight;
  // SetupValue would read a value below 2 as 100.
  r.value = std::max(source->GetRange(), 2);
  r.position = source->GetPosition();
  // The copy must not call the owner's action itself; it reaches the owner through the mirror
  // callback and the source.
  r.action = nullptr;
  r.context = nullptr;
  r.text = nullptr;
  ZvGadget_Slider* copy = Create(host, r);
  if (!copy) {
    band->Release();
    return 0;
  }
  // Create starts with minimum 0, so the source's minimum is set here, and the position is stored
  // again to match.
  copy->SetRange(source->GetMinimum(),
                 static_cast<int32_t>(std::min<int64_t>(int64_t{source->GetMinimum()} + source->GetRange(),
                                                        INT32_MAX)));
  copy->StorePosition(source->GetPosition());
  copy->SetCallback(MirrorIntoSource, source);
  // Marks the copy: a press on it opens no further copy, Escape closes its band, and its
  // destructor restores the source.
  copy->enlarged_ = 1;
  // The keys act on the copy that shows the focus: its arrows step it.
  copy->captured_ = 1;
  if (penX != INT32_MIN) {
    // Held where the pen is, when it is on the knob; else the first move
    // brings the knob to the pen.
    const double fromCentre = (penX - copyX) - copy->KnobCentre();
    copy->grip_ = std::abs(fromCentre) <= knobWidth / 2.0 ? fromCentre : 0.0;
  }
  // Only a knob's copy also follows upward drags. The start is measured from the band's top, as
  // the copy's own pen coordinates are.
  if (penY != INT32_MIN && dynamic_cast<ZvGadget_Knob*>(source))
    copy->dragStartY_ = penY - bandY;
  // Focus and visibility are noted before the lines below change them; the destructor puts them
  // back.
  copy->previousFocus_ = host->GetFocusWidget();
  copy->source_ = source;
  copy->sourceShown_ = source->IsVisible() ? 1 : 0;
  source->AddRef();  // the copy may outlive the source's place in its dialog
  copy->SetTarget(source->GetTarget());
  band->SetProperty(0, static_cast<int32_t>(copy->GetUnderlayColour()));
  if (!source->StaysVisibleUnderCopy()) source->SetVisible(0);
  parent->AddChild(band, kBandZ);
  copy->SetFocus();
  copy->Invalidate();
  // The pen that opened the copy drags it (moves go to the focus) and, when
  // it lifts, closes it.
  band->SetClosesOnLift(penHeld);
  if (penHeld) host->HandPenTo(copy);
  return 1;
}

// ---------------------------------------------------------------------------
// ZvGadget_Knob

ZvGadget_Knob* ZvGadget_Knob::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* k = new (std::nothrow) ZvGadget_Knob;
  if (!k) return nullptr;
  if (!k->Attach(host)) {
    k->Destroy(1);
    return nullptr;
  }
  if (!k->Setup(host, record)) {
    k->Release();
    return nullptr;
  }
  return k;
}

int ZvGadget_Knob::Setup(ZvHostSurface*, const ZvGadgetRecord& record) {
  SetupValue(record);
  // A missing image does not fail the setup; Paint then draws nothing.
  if (ZvGuiAdaptor* a = Adaptor()) image_ = a->GetImage(ZV_KNOB_IMAGE);
  FinishSetup(record, true);
  return 1;
}

ZvGadget_Knob::~ZvGadget_Knob() { ReleaseImage(&image_); }

// In radians, counter-clockwise from the right: position 0 is at 243 degrees (lower left), the
// middle at 90 (straight up) and the full range at -63 (lower right), a sweep of 306 degrees.
double ZvGadget_Knob::Angle() const {
  const int32_t range = std::max(range_.load(), 1);
  return 4.2411466 - 5.3407035 * position_.load() / range;
}

ZvPoint ZvGadget_Knob::Tip() const {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  const int32_t s = std::min(w, h);
  const double r = s / 2 - 2;
  const double a = Angle();
  // y is subtracted because angles grow upward and screen rows downward.
  return ZvPoint{w / 2 + SatTrunc(r * std::cos(a)), h / 2 - SatTrunc(r * std::sin(a))};
}

void ZvGadget_Knob::Paint(ZvGraphicsContext* gc) {
  if (!image_) return;
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  const int32_t s = std::min(w, h);
  gc->DrawImage(image_, (w - s) / 2, (h - s) / 2, s, s, 1.0f);
  const int32_t cx = w / 2;
  const int32_t cy = h / 2;
  const ZvPoint tip = Tip();
  // Five lines from the centre and its four neighbours meet at the tip, which makes a pointer that
  // narrows outward.
  gc->DrawLine(cx, cy, ZV_KNOB_POINTER, tip.x, tip.y);
  gc->DrawLine(cx - 1, cy, ZV_KNOB_POINTER, tip.x, tip.y);
  gc->DrawLine(cx + 1, cy, ZV_KNOB_POINTER, tip.x, tip.y);
  gc->DrawLine(cx, cy - 1, ZV_KNOB_POINTER, tip.x, tip.y);
  gc->DrawLine(cx, cy + 1, ZV_KNOB_POINTER, tip.x, tip.y);
  gc->DrawRect(tip.x - 1, tip.y - 1, 0x000000, 3, 3);
  gc->SetPixel(tip.x, tip.y, ZV_KNOB_TIP);
  if (HasFocus()) {
    // A dotted frame: along x the bottom and top rows take turns, along y
    // the right and left columns.
    for (int32_t x = 0; x < w; ++x) gc->SetPixel(x, (x & 1) ? 0 : h - 1, focusColour_);
    for (int32_t y = 0; y < h; ++y) gc->SetPixel((y & 1) ? 0 : w - 1, y, focusColour_);
  }
}

// Returns 1 when the listener was told. allowJump is true for a press, which may land at any
// angle, and false for moves.
int ZvGadget_Knob::ApplyPen(int32_t x, int32_t y, bool allowJump) {
  const int32_t range = range_.load();
  const int32_t position = position_.load();
  const int32_t cx = GetWidth() / 2;
  const int32_t cy = GetHeight() / 2;
  int64_t p;
  if (verticalDrag_) {
    // One position for each pixel upward. lastY_ follows the pen even at an end, so turning back
    // takes effect at once.
    p = int64_t{position} + (int64_t{lastY_} - y);
    lastY_ = y;
  } else if (x == cx) {
    // Straight above or below the centre the slope would divide by zero: below is the minimum,
    // above the middle.
    p = y >= cy ? 0 : range / 2;
  } else if (y == cy) {
    p = x >= cx ? int64_t{3} * range / 4 : range / 4;
  } else {
    // Each half of the range covers 135 degrees from the top. With range 100, a pen 10 left and 10
    // above the centre has t = -0.785 and gives 50 - 16 = 34; 10 right and 10 above gives 100 - 33
    // = 67. Below the ends the result leaves the range and is clamped.
    const float t = std::atan(static_cast<float>(cy - y) / static_cast<float>(x - cx));
    const float half = static_cast<float>(range) * 0.5f;
    if (x <= cx) {
      p = range / 2 - SatTrunc(half * (t + 1.570795f) * 0.42441353f);
    } else {
      p = 2 * (range / 2) - SatTrunc(half * (t + 0.7853975f) * 0.42441353f);
    }
  }
  const int32_t np = Clamp(p, 0, range);
  // Stops a drag through the bottom from flipping between the ends: at 95 of 100, a pen angle
  // worth 3 is ignored.
  if (!allowJump && std::abs(int64_t{np} - position) > range / 2) return 0;
  if (np == position && !verticalDrag_) return 0;
  AddRef();
  // Set silently and told once by the Notify below.
  SetValue(static_cast<int32_t>(std::min<int64_t>(int64_t{minimum_} + np, INT32_MAX)), 0);
  Notify();
  Release();
  return 1;
}

int ZvGadget_Knob::OnPointerDown(ZvMouseEvent* event) {
  // penY goes along so that dragging up also turns the value up in the copy.
  if (!record_.inPlace) {
    ZvGadget_Slider::ShowUnderlay(record_, this, true, GetX() + event->localX,
                                  GetY() + event->localY);
    return 1;
  }
  SetFocus();
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  // A 5 by 5 spot at the centre, 16 to 20 for a width of 40. A press there starts a vertical drag,
  // which lasts until the pen lifts.
  const int32_t x0 = (w - 5) / 2 - 1;
  const int32_t y0 = (h - 5) / 2 - 1;
  if (event->localX >= x0 && event->localX < x0 + 5 && event->localY >= y0 &&
      event->localY < y0 + 5) {
    verticalDrag_ = 1;
    lastY_ = event->localY;
  }
  if (!ApplyPen(event->localX, event->localY, true)) Invalidate();
  return 1;
}

int ZvGadget_Knob::OnPointerMove(ZvMouseEvent* event) {
  if (!event->penHeld) return 0;
  ApplyPen(event->localX, event->localY, false);
  return 1;
}

int ZvGadget_Knob::OnPointerUp(ZvMouseEvent*) {
  if (verticalDrag_) {
    verticalDrag_ = 0;
    Invalidate();
  }
  return 1;
}

// ---------------------------------------------------------------------------
// MySliderUnderlay

MySliderUnderlay* MySliderUnderlay::Create(ZvHostSurface* host, int32_t indent, int32_t y,
                                           int32_t bandWidth, int32_t bandHeight) {
  auto* u = new (std::nothrow) MySliderUnderlay;
  if (!u) return nullptr;
  if (!u->Attach(host)) {
    u->Destroy(1);
    return nullptr;
  }
  u->indent_ = indent;
  u->bandX_ = indent;
  u->bandWidth_ = bandWidth;
  u->bandHeight_ = bandHeight;
  u->bandY_ = y;
  // The band covers its parent: a tap anywhere outside the copy closes it,
  // and what lies under it is still painted.
  u->SetTransparent(1);
  u->SetPosition(0, 0);
  return u;
}

void MySliderUnderlay::Paint(ZvGraphicsContext* gc) {
  // Only the strip is filled, not the whole area the band covers; with no colour nothing is drawn.
  if (!ZvColour_IsNone(colour_)) gc->FillRect(bandX_, bandY_, colour_, bandWidth_, bandHeight_);
}

int MySliderUnderlay::OnPointerDown(ZvMouseEvent*) {
  Close();
  return 1;
}

int MySliderUnderlay::OnPointerUp(ZvMouseEvent*) {
  if (closesOnLift_) Close();
  return 1;
}

// The id is not looked at: any value sets the strip's colour.
int32_t MySliderUnderlay::SetProperty(int32_t, int32_t value) {
  {
    // The paint on the UI thread reads it.
    ZvPaintGuard g(GetHost() ? &GetHost()->PaintLock() : nullptr);
    colour_ = static_cast<ZvColour>(value);
  }
  Invalidate();
  return 0;
}

void MySliderUnderlay::Close() {
  // Lift, press and Escape can each end up here; the flag keeps a second call from releasing
  // again.
  if (closed_) return;
  closed_ = 1;
  // Read into locals first, because after the Release below this object may no longer exist.
  ZvHostSurface* host = GetHost();
  ZvWidget* parent = GetParent();
  SetVisible(0);
  // The parent's reference comes to us; releasing it destroys the copy,
  // which gives the focus back.
  if (parent && parent->RemoveChild(this)) Release();
  if (host) host->RequestRepaint();
}

// ---------------------------------------------------------------------------
// ZvGadget_Xy

ZvGadget_Xy* ZvGadget_Xy::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* p = new (std::nothrow) ZvGadget_Xy;
  if (!p) return nullptr;
  if (!p->Attach(host)) {
    p->Destroy(1);
    return nullptr;
  }
  if (!p->Setup(host, record)) {
    p->Release();
    return nullptr;
  }
  return p;
}

int ZvGadget_Xy::Setup(ZvHostSurface*, const ZvGadgetRecord& record) {
  // The background's text is required, though its image may fail to load; the pointer is optional
  // and Paint draws a square without it.
  if (!record.text || !record.text[0]) return 0;
  ZvGuiAdaptor* a = Adaptor();
  bool plain = false;
  ParseImageText(record.text, backgroundPath_, &backgroundStretch_, &plain);
  background_ = LoadPadImage(a, backgroundPath_, plain);
  if (record.text2 && record.text2[0]) {
    ParseImageText(record.text2, pointerPath_, &pointerStretch_, &plain);
    pointer_ = LoadPadImage(a, pointerPath_, plain);
  }
  if (Given(record, ZV_COLOUR_C1)) c1_ = record.c1;
  focusColour_ = ZvGadget_FocusColour(a);
  action_ = record.action;
  actionContext_ = record.context;
  if (record.w < 1 || record.h < 1) return 0;
  FinishSetup(record, true);
  // The timer comes last, when the state its callback reads is in place. It holds a bare pointer
  // to the pad, so the destructor must stop it.
  const ZvTimerParams params{ZV_TIMER_PARAMS_SIZE, OnTimer, ZV_XY_REDRAW_MS, this, nullptr};
  timer_ = ZvTimer_Msmobile::Create(&params);
  if (!timer_) return 0;
  timer_->Start();
  return 1;
}

ZvGadget_Xy::~ZvGadget_Xy() {
  // The timer's callback reads this pad: it goes first.
  if (timer_) {
    timer_->Stop();
    timer_->Release();
    timer_ = nullptr;
  }
  ReleaseImage(&background_);
  ReleaseImage(&pointer_);
}

int ZvGadget_Xy::OnTimer(void* pad, void*) {
  auto* self = static_cast<ZvGadget_Xy*>(pad);
  // Reads and clears in one step, so a change made during the tick is kept for the next one. Many
  // moves between two ticks cost one repaint.
  if (self->changed_.exchange(0)) {
    ZvHostSurface* host = self->GetHost();
    if (host && !host->IsShuttingDown()) host->RequestRepaint();
  }
  return 1;
}

void ZvGadget_Xy::SetCallback(ZvXyCallback callback, void* context) {
  callback_ = callback;
  callbackContext_ = context;
}

void ZvGadget_Xy::Notify(int32_t x, int32_t y) {
  if (callback_) {
    callback_(this, callbackContext_, x, y);
  } else if (action_) {
    // The action takes a single number, so it gets 0 in place of the two coordinates.
    action_(this, actionContext_, 0);
  }
}

void ZvGadget_Xy::SetValues(int32_t x, int32_t y) {
  {
    // One lock for both, so the paint cannot draw a new x with an old y. The values are stored as
    // given, and no listener is told.
    ZvPaintGuard g(PaintLock());
    x_.store(x);
    y_.store(y);
  }
  Invalidate();
}

void ZvGadget_Xy::SetRanges(int32_t xSteps, int32_t xLow, int32_t xHigh, int32_t xLog,
                            int32_t ySteps, int32_t yLow, int32_t yHigh, int32_t yLog) {
  OrderScale(&xLow, &xHigh);
  OrderScale(&yLow, &yHigh);
  xScale_ = Scale{xSteps, xLow, xHigh, xLog};
  yScale_ = Scale{ySteps, yLow, yHigh, yLog};
  {
    // A range below 1 would divide by zero in the paint and the pen.
    ZvPaintGuard g(PaintLock());
    xRange_.store(std::max(xSteps, 1));
    yRange_.store(std::max(ySteps, 1));
  }
  Invalidate();
}

int32_t ZvGadget_Xy::GetProperty(int32_t id, int32_t arg) {
  if (id == 1) return 1;
  // This id changes state: arg 1 enters key mode, any other value leaves it, without the
  // notification the key gives.
  if (id == 1024) {
    keyMode_ = arg == 1 ? 1 : 0;
    changed_.store(1);
    return 0;
  }
  return 0;
}

void ZvGadget_Xy::SetFromPen(int32_t localX, int32_t localY) {
  const int32_t w = std::max(GetWidth(), 1);
  const int32_t h = std::max(GetHeight(), 1);
  // A pen dragged off the pad is held at its edge.
  const int64_t px = std::min<int64_t>(std::max<int64_t>(localX, 0), w - 1);
  const int64_t py = std::min<int64_t>(std::max<int64_t>(localY, 0), h - 1);
  // Width 200 and range 100 turn pixel 50 into 25; Paint maps 25 back to pixel 50.
  const int32_t x = static_cast<int32_t>(xRange_.load() * px / w);
  const int32_t y = static_cast<int32_t>(yRange_.load() * py / h);
  {
    ZvPaintGuard g(PaintLock());
    x_.store(x);
    y_.store(y);
  }
  // The screen follows at the next timer tick; the callback hears every
  // move at once.
  changed_.store(1);
  Notify(x, y);
}

int ZvGadget_Xy::OnPointerDown(ZvMouseEvent* event) {
  penDown_ = 1;
  SetFocus();
  AddRef();
  SetFromPen(event->localX, event->localY);
  Release();
  return 1;
}

int ZvGadget_Xy::OnPointerMove(ZvMouseEvent* event) {
  if (!penDown_) return 0;
  AddRef();
  SetFromPen(event->localX, event->localY);
  Release();
  return 1;
}

int ZvGadget_Xy::OnPointerUp(ZvMouseEvent*) {
  penDown_ = 0;
  return 1;
}

int ZvGadget_Xy::HandleEvent(ZvKeyEvent* event) {
  const int32_t key = KeypadDigit(event->keyCode);
  int64_t dx = 0;
  int64_t dy = 0;
  switch (key) {
    case ZV_KEY_UP:
    case ZV_KEY_DOWN:
    case ZV_KEY_LEFT:
    case ZV_KEY_RIGHT:
      // Outside key mode the arrows go to the base; in it they move the point by 1.
      if (!keyMode_) return ZvGadget::HandleEvent(event);
      if (key == ZV_KEY_UP) dy = -1;
      if (key == ZV_KEY_DOWN) dy = 1;
      if (key == ZV_KEY_LEFT) dx = -1;
      if (key == ZV_KEY_RIGHT) dx = 1;
      break;
    case '1':
    case ZV_KEY_HOME:
      // Digits move by 5 toward their place on the pad: 1 is up and left, 9 down and right, with y
      // growing downward.
      dx = -5;
      dy = -5;
      break;
    case '2':
      dy = -5;
      break;
    case '3':
    case ZV_KEY_END:
      dx = 5;
      dy = -5;
      break;
    case '4':
      dx = -5;
      break;
    case '6':
      dx = 5;
      break;
    case '7':
      dx = -5;
      dy = 5;
      break;
    case '8':
      dy = 5;
      break;
    case '9':
      dx = 5;
      dy = 5;
      break;
    case ' ':
    case '5':
    case ZV_KEY_ACTION:
      keyMode_ = keyMode_ ? 0 : 1;
      AddRef();
      if (keyMode_) {
        changed_.store(1);
      } else {
        // Leaving key mode ends the edit.
        Notify(-1, -1);
      }
      Release();
      return 1;
    default:
      return ZvGadget::HandleEvent(event);
  }
  const int32_t ox = x_.load();
  const int32_t oy = y_.load();
  const int32_t x = Clamp(ox + dx, 0, xRange_.load());
  const int32_t y = Clamp(oy + dy, 0, yRange_.load());
  // Each axis is clamped alone, so a diagonal key still slides along an edge. Only when neither
  // axis moves is the key left unconsumed.
  if (x == ox && y == oy) return 0;
  AddRef();
  {
    ZvPaintGuard g(PaintLock());
    x_.store(x);
    y_.store(y);
  }
  Notify(x, y);
  changed_.store(1);
  // The key goes on to the base even though the point has moved, and the base's answer is
  // returned.
  const int result = ZvGadget::HandleEvent(event);
  Release();
  return result;
}

void ZvGadget_Xy::Paint(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  const bool focused = HasFocus() != 0;
  if (background_) {
    if (backgroundStretch_) {
      gc->DrawImage(background_, 0, 0, w, h, 1.0f);
    } else {
      gc->DrawImage(background_, 0, 0, background_->GetWidth(), background_->GetHeight(), 1.0f);
    }
  }
  const int32_t px = static_cast<int32_t>(int64_t{x_.load()} * w / std::max(xRange_.load(), 1));
  const int32_t py = static_cast<int32_t>(int64_t{y_.load()} * h / std::max(yRange_.load(), 1));
  if (pointer_) {
    int32_t pw = pointer_->GetWidth();
    int32_t ph = pointer_->GetHeight();
    // Scales the pointer by the same ratio as a stretched background: one 100 wide on a pad of 200
    // turns a pointer of 10 into 20.
    if (pointerStretch_ && background_ && background_->GetWidth() > 0 && background_->GetHeight() > 0) {
      pw = static_cast<int32_t>(int64_t{pw} * w / background_->GetWidth());
      ph = static_cast<int32_t>(int64_t{ph} * h / background_->GetHeight());
    }
    // The pointer's middle lies on the point, so near an edge part of it falls outside the pad.
    gc->DrawImage(pointer_, px - pw / 2, py - ph / 2, pw, ph, 1.0f);
  } else {
    gc->FillRect(px - 5, py - 5, focused ? focusColour_ : 0xAAAAAA, 10, 10);
  }
  if (focused) gc->DrawRect(0, 0, focusColour_, w, h);
}

// ---------------------------------------------------------------------------

namespace {

// These wrappers give the three Create methods one signature returning ZvGadget*, as a creator
// function needs; the methods themselves return their own types.
ZvGadget* MakeSlider(ZvHostSurface* h, const ZvGadgetRecord& r) { return ZvGadget_Slider::Create(h, r); }
ZvGadget* MakeKnob(ZvHostSurface* h, const ZvGadgetRecord& r) { return ZvGadget_Knob::Create(h, r); }
ZvGadget* MakeXy(ZvHostSurface* h, const ZvGadgetRecord& r) { return ZvGadget_Xy::Create(h, r); }

}  // namespace

// Has to run before a dialog is to make these items through the registered creators.
void ZvGadget_Slider_RegisterCreators() {
  ZvDialog_SetGadgetCreator(ZV_ITEM_SLIDER, MakeSlider);
  ZvDialog_SetGadgetCreator(ZV_ITEM_KNOB, MakeKnob);
  ZvDialog_SetGadgetCreator(ZV_ITEM_XY, MakeXy);
}
