#pragma once
// The value gadgets: ZvGadget_Slider_Base (an integer position 0..range over
// a minimum, with a linear or base-10 logarithmic scale onto a parameter
// range, and the keypad editing sliders and knobs share), ZvGadget_Slider
// (a skinned horizontal or vertical slider), ZvGadget_Knob (a rotary knob
// drawn over a skin image), MySliderUnderlay (the full-width band on which
// an enlarged copy of a small slider or knob is dragged) and ZvGadget_Xy (a
// two-dimensional pad with a pointer).
//
// Callbacks: a gadget calls its change callback, set with SetCallback, as
// callback(gadget, context, value, minimum); without one it calls the
// record's action (the dialog's action table) as action(gadget, context,
// value). The pad calls callback(pad, context, x, y), and (-1, -1) when the
// user leaves key mode; its record action gets (pad, context, 0).
//
// Threads: everything runs on the component thread except Paint (UI thread,
// under the host's paint lock, reading the atomic position) and the pad's
// 200 ms timer, which only takes the pad's atomic changed byte and asks the
// host for a repaint.
//
// The dialog factory makes these gadgets once their creators are registered
// (ZvGadget_Slider_RegisterCreators, which ZvGui_RegisterStandardGadgets
// calls).

#include <atomic>
#include <climits>
#include <cstdint>

#include "gui/zv_gadget.h"

class ZvGadget_Slider_Base;
class ZvGadget_Xy;
class ZvImage;
class ZvTimer;

using ZvSliderCallback = void (*)(ZvGadget_Slider_Base* gadget, void* context, int32_t value,
                                  int32_t minimum);
using ZvXyCallback = void (*)(ZvGadget_Xy* pad, void* context, int32_t x, int32_t y);

// The images of the skinned slider and the knob.
constexpr const char* ZV_SLIDER_HOR_KNOB = "<skin>/corvastrelle/gadgets/slider/tnm_slider_hor_knob.png";
constexpr const char* ZV_SLIDER_HOR_LEFT = "<skin>/corvastrelle/gadgets/slider/tnm_slider_hor_left.png";
constexpr const char* ZV_SLIDER_HOR_MIDDLE =
    "<skin>/corvastrelle/gadgets/slider/tnm_slider_hor_middle.png";
constexpr const char* ZV_SLIDER_HOR_RIGHT = "<skin>/corvastrelle/gadgets/slider/tnm_slider_hor_right.png";
constexpr const char* ZV_SLIDER_VER_BOTTOM =
    "<skin>/corvastrelle/gadgets/slider/tnm_slider_ver_bottom.png";
constexpr const char* ZV_SLIDER_VER_KNOB = "<skin>/corvastrelle/gadgets/slider/tnm_slider_ver_knob.png";
constexpr const char* ZV_SLIDER_VER_MIDDLE =
    "<skin>/corvastrelle/gadgets/slider/tnm_slider_ver_middle.png";
constexpr const char* ZV_SLIDER_VER_TOP = "<skin>/corvastrelle/gadgets/slider/tnm_slider_ver_top.png";
constexpr const char* ZV_KNOB_IMAGE = "<skin>/corvastrelle/gadgets/knob/knob.png";

// The knob's pointer colours.
constexpr ZvColour ZV_KNOB_POINTER = 0xFEF624;
constexpr ZvColour ZV_KNOB_TIP = 0x00FF00;

// The pad's redraw period.
constexpr uint32_t ZV_XY_REDRAW_MS = 200;

class ZvGadget_Slider_Base : public ZvGadget {
 public:
  ~ZvGadget_Slider_Base() override;
  const char* GetClassName() const override { return "ZvGadget_Slider_Base"; }

  // Keypad editing: '1' bottom, '2'/'8' middle, '3' top, '4'/'6' a tenth
  // (one below a range of 10), '7'/'9' five (one below 50), '*'/'#' one;
  // space, '5' and the action key capture the arrows, which then repeat
  // the last step. Escape on an enlarged copy closes its band.
  int HandleEvent(ZvKeyEvent* event) override;
  // 1: takes the focus.
  int32_t GetProperty(int32_t id, int32_t arg = 0) override;
  void OnFocusLost() override {}

  // Position = value - minimum, clamped; redraws when it changed and, with
  // notify 1, calls the callback.
  virtual void SetValue(int32_t value, int32_t notify);
  // Minimum 0 and range count; 0 (the old range kept) below 2, else 1.
  virtual int32_t SetRange(int32_t count);
  // Minimum and range maximum - minimum; 0 (kept) when that is below 2.
  virtual int32_t SetRange(int32_t minimum, int32_t maximum);
  virtual int32_t GetValue();
  // low and high put in order (equal: high = low + 1); a logarithmic scale
  // with low <= 0 takes low 1 (and high at least 2); then SetRange(steps).
  virtual void SetScale(int32_t steps, int32_t low, int32_t high, int32_t logarithmic);
  // The value of the position on the scale (linear by integer division;
  // logarithmic by powers of ten, exactly high at the last step).
  virtual int32_t GetScaledValue();
  // The position of a scale value, set without notification.
  virtual void SetScaledValue(int32_t value);
  // The band colour of the enlarged copy (0 in the base).
  virtual ZvColour GetUnderlayColour() { return 0; }
  // 1 when the gadget stays visible while its enlarged copy is shown (the
  // knob); the slider answers 0.
  virtual int32_t StaysVisibleUnderCopy() { return 1; }
  // Whether an arrow changes the value while the keys are not captured:
  // every arrow turns a knob; a slider takes the two along its track.
  virtual bool ArrowMovesValue(int32_t) const { return true; }

  // Stores the position as given, redraws and calls the callback (the
  // enlarged copy mirrors itself into a knob this way).
  void SetPositionNotify(int32_t position);
  void SetCallback(ZvSliderCallback callback, void* context);

  int32_t GetMinimum() const { return minimum_; }
  int32_t GetRange() const { return range_.load(); }
  int32_t GetPosition() const { return position_.load(); }
  bool IsCaptured() const { return captured_ != 0; }
  int32_t GetLastStep() const { return lastStep_; }
  bool IsEnlarged() const { return enlarged_ != 0; }
  int32_t GetSteps() const { return steps_; }
  int32_t GetLow() const { return low_; }
  int32_t GetHigh() const { return high_; }
  bool IsLogarithmic() const { return logarithmic_ != 0; }
  // The scale's value at a position, and the position of a value.
  int32_t ScaleToValue(int32_t position) const;
  int32_t ValueToPosition(int32_t value) const;

 protected:
  ZvGadget_Slider_Base() = default;
  // The set-up the slider and the knob share: scale 100, 0..100 linear,
  // minimum 0, range the record's value (100 below 2), the record's
  // position, callback and action.
  void SetupValue(const ZvGadgetRecord& record);
  // The callback with minimum + position.
  void Notify();
  // Stores a new position under the paint lock.
  void StorePosition(int32_t position);

  int32_t minimum_ = 0;
  std::atomic<int32_t> range_{100};
  std::atomic<int32_t> position_{0};
  int32_t createdWidth_ = 0;
  int32_t createdHeight_ = 0;
  ZvSliderCallback callback_ = nullptr;
  void* callbackContext_ = nullptr;
  ZvGadgetAction action_ = nullptr;
  void* actionContext_ = nullptr;
  int32_t steps_ = 100;
  int32_t low_ = 0;
  int32_t high_ = 100;
  uint8_t logarithmic_ = 0;
  uint8_t captured_ = 0;
  int32_t lastStep_ = 1;
  uint8_t enlarged_ = 0;
  ZvWidget* previousFocus_ = nullptr;       // of an enlarged copy
  ZvGadget_Slider_Base* source_ = nullptr;  // what an enlarged copy stands for
  uint8_t sourceShown_ = 0;                 // the source was shown before the copy
  ZvGadgetRecord record_;                   // kept for the enlarged copy
  ZvColour focusColour_ = 0xFF0000;
  ZvColour c1_ = 0;
};

class ZvGadget_Slider : public ZvGadget_Slider_Base {
 public:
  // A slider from the record, or null: a width below 1 or a missing skin
  // image fails.
  static ZvGadget_Slider* Create(ZvHostSurface* host, const ZvGadgetRecord& record);

  // An enlarged copy shows its source again and gives the focus back.
  ~ZvGadget_Slider() override;
  const char* GetClassName() const override { return "ZvGadget_Slider"; }

  void Paint(ZvGraphicsContext* gc) override;
  // A slider narrower than 65 % of the host (not itself a copy) opens its
  // enlarged copy; otherwise it takes the focus. A press on the knob grips
  // it where it was pressed (nothing changes); a press beside it moves the
  // knob's centre to the pen.
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerMove(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  int32_t GetTypeCode() override { return 4; }
  ZvColour GetUnderlayColour() override { return record_.underlayColour; }
  int32_t StaysVisibleUnderCopy() override { return 0; }
  bool ArrowMovesValue(int32_t key) const override;

  // Opens the band with an enlarged copy standing for source, made from
  // record. 1, or 0 when it cannot be made. With penHeld the pen that opened
  // it drags the copy and closes it on lifting; without, it is a pop-up that
  // stays for taps on it until a press beside the copy. penX (in the
  // coordinates of the source's parent; INT32_MIN: none) is where the pen
  // went down: the copy is then laid so that its knob lies under the pen,
  // as wide as the band allows with both its ends inside the band, and the
  // pen drags the knob from there without a jump. The copy's arrows change
  // its value at once (it starts captured). A band the pen drags lies on
  // the row below the source (above it at the parent's foot), so the
  // source's caption and value stay in sight. A copy standing for a knob
  // also follows the pen up and down from penY (in the same coordinates),
  // as a knob turns by an up/down drag.
  static int ShowUnderlay(const ZvGadgetRecord& record, ZvGadget_Slider_Base* source,
                          bool penHeld = true, int32_t penX = INT32_MIN,
                          int32_t penY = INT32_MIN);

  bool IsVertical() const { return vertical_ != 0; }
  // The knob's offset along the track (x, or y for a vertical slider).
  int32_t KnobOffset() const;

 private:
  ZvGadget_Slider() = default;
  int Setup(ZvHostSurface* host, const ZvGadgetRecord& record);
  // 1 when the pen moved the position: the knob's centre follows the pen
  // (less the grip), the track's ends giving the minimum and the maximum.
  int MoveToPen(int32_t localX, int32_t localY);
  // The knob's length along the track, and its centre for the position
  // (exact, not rounded to a pixel).
  int32_t KnobLength() const;
  double KnobCentre() const;

  // Where the pen holds the knob, from its centre along the track.
  double grip_ = 0.0;
  // A knob's copy: the pen's y where the drag began (INT32_MIN: the copy
  // follows x alone).
  int32_t dragStartY_ = INT32_MIN;
  uint8_t vertical_ = 0;
  ZvImage* horKnob_ = nullptr;
  ZvImage* horLeft_ = nullptr;
  ZvImage* horMiddle_ = nullptr;
  ZvImage* horRight_ = nullptr;
  ZvImage* verBottom_ = nullptr;
  ZvImage* verKnob_ = nullptr;
  ZvImage* verMiddle_ = nullptr;
  ZvImage* verTop_ = nullptr;
};

class ZvGadget_Knob : public ZvGadget_Slider_Base {
 public:
  // A knob from the record (its image is optional), or null.
  static ZvGadget_Knob* Create(ZvHostSurface* host, const ZvGadgetRecord& record);

  ~ZvGadget_Knob() override;
  const char* GetClassName() const override { return "ZvGadget_Knob"; }

  // Nothing without the image: the face, then the pointer and its tip.
  void Paint(ZvGraphicsContext* gc) override;
  // In place: takes the focus and turns to the pen (the centre square
  // starts a vertical drag); otherwise opens the enlarged copy.
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerMove(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  int32_t GetTypeCode() override { return 9; }
  ZvColour GetUnderlayColour() override { return record_.underlayColour; }

  // The pointer's angle in radians for the current position (243 degrees
  // at 0, turning clockwise through 306 degrees) and its tip.
  double Angle() const;
  ZvPoint Tip() const;
  bool IsInPlace() const { return record_.inPlace != 0; }
  bool IsVerticalDrag() const { return verticalDrag_ != 0; }

 private:
  ZvGadget_Knob() = default;
  int Setup(ZvHostSurface* host, const ZvGadgetRecord& record);
  // 1 when the pen changed the position; jumps of more than half the range
  // are refused unless allowJump.
  int ApplyPen(int32_t x, int32_t y, bool allowJump);

  uint8_t verticalDrag_ = 0;
  int32_t lastY_ = 0;
  ZvImage* image_ = nullptr;
};

// The band an enlarged copy lies on. The widget covers its source's parent
// (transparent, so what lies under it is still painted) and fills the band,
// the host's width less an indent on each side, across the source; a tap
// anywhere outside the copy closes it.
class MySliderUnderlay : public ZvWidget {
 public:
  // A band attached to host, drawn at (indent, y) bandWidth x bandHeight,
  // or null. The caller sizes the widget to the parent it adds it to.
  static MySliderUnderlay* Create(ZvHostSurface* host, int32_t indent, int32_t y,
                                  int32_t bandWidth, int32_t bandHeight);
  const char* GetClassName() const override { return "MySliderUnderlay"; }

  // Fills the band unless its colour is no colour.
  void Paint(ZvGraphicsContext* gc) override;
  // Closes the band: a press outside the copy, or the pen that opened the
  // copy lifting (unless the band is a pop-up that stays for taps).
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  void SetClosesOnLift(bool closes) { closesOnLift_ = closes ? 1 : 0; }
  // Sets the band colour (id ignored) and redraws.
  int32_t SetProperty(int32_t id, int32_t value);
  // Takes the band out of its parent and releases it (the copy with it);
  // the host repaints.
  void Close();

  ZvColour GetColour() const { return colour_; }
  int32_t GetIndent() const { return indent_; }
  int32_t GetBandY() const { return bandY_; }
  int32_t GetBandWidth() const { return bandWidth_; }
  int32_t GetBandHeight() const { return bandHeight_; }

 private:
  MySliderUnderlay() = default;

  int32_t indent_ = 5;
  int32_t bandX_ = 0;
  int32_t bandY_ = 0;
  int32_t bandWidth_ = 0;
  int32_t bandHeight_ = 0;
  ZvColour colour_ = ZV_NO_COLOUR;
  uint8_t closed_ = 0;
  uint8_t closesOnLift_ = 1;
};

class ZvGadget_Xy : public ZvGadget {
 public:
  // A pad from the record: text is the background image (required), text2
  // the pointer image, each "path;option;..." ("stretch=1", "ap="); a size
  // below 1 or a timer that cannot be made fails. Null on failure.
  static ZvGadget_Xy* Create(ZvHostSurface* host, const ZvGadgetRecord& record);

  // Stops and releases the timer, then the images.
  ~ZvGadget_Xy() override;
  const char* GetClassName() const override { return "ZvGadget_Xy"; }

  void Paint(ZvGraphicsContext* gc) override;
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerMove(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  void OnFocusLost() override {}
  // Arrows (in key mode) and the digits move the pointer; space, '5' and
  // the action key switch key mode.
  int HandleEvent(ZvKeyEvent* event) override;
  // 1: 1; 1024: key mode on or off (0); else 0.
  int32_t GetProperty(int32_t id, int32_t arg = 0) override;
  int32_t GetTypeCode() override { return 12; }

  // Stores both and redraws, no callback.
  void SetValues(int32_t x, int32_t y);
  // Each low/high pair in order (equal: high = low + 1); the ranges are the
  // steps (at least 1); the scales are kept for the caller.
  void SetRanges(int32_t xSteps, int32_t xLow, int32_t xHigh, int32_t xLog, int32_t ySteps,
                 int32_t yLow, int32_t yHigh, int32_t yLog);
  void SetCallback(ZvXyCallback callback, void* context);

  int32_t GetXValue() const { return x_.load(); }
  int32_t GetYValue() const { return y_.load(); }
  int32_t GetXRange() const { return xRange_.load(); }
  int32_t GetYRange() const { return yRange_.load(); }
  bool IsKeyMode() const { return keyMode_ != 0; }
  bool IsChanged() const { return changed_.load() != 0; }

  struct Scale {
    int32_t steps = 100;
    int32_t low = 0;
    int32_t high = 100;
    int32_t logarithmic = 0;
  };
  const Scale& GetXScale() const { return xScale_; }
  const Scale& GetYScale() const { return yScale_; }

 private:
  ZvGadget_Xy() = default;
  int Setup(ZvHostSurface* host, const ZvGadgetRecord& record);
  void SetFromPen(int32_t localX, int32_t localY);
  void Notify(int32_t x, int32_t y);
  // Runs on the timer thread: the changed byte and a repaint request only.
  static int OnTimer(void* pad, void* unused);

  ZvColour c1_ = 0;
  char backgroundPath_[256] = {};
  ZvImage* background_ = nullptr;
  uint8_t backgroundStretch_ = 0;
  char pointerPath_[256] = {};
  ZvImage* pointer_ = nullptr;
  uint8_t pointerStretch_ = 0;
  std::atomic<int32_t> xRange_{100};
  std::atomic<int32_t> yRange_{100};
  std::atomic<int32_t> x_{0};
  std::atomic<int32_t> y_{0};
  ZvXyCallback callback_ = nullptr;
  void* callbackContext_ = nullptr;
  ZvGadgetAction action_ = nullptr;
  void* actionContext_ = nullptr;
  uint8_t keyMode_ = 0;
  ZvColour focusColour_ = 0xFF0000;
  uint8_t penDown_ = 0;
  Scale xScale_;
  Scale yScale_;
  ZvTimer* timer_ = nullptr;
  std::atomic<uint8_t> changed_{0};
};

// Registers the slider, knob and pad creators with the dialog factory.
void ZvGadget_Slider_RegisterCreators();
