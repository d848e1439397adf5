#pragma once
// The program's root until the application screens exist: the host area in
// light grey with "Tonmesh" in the middle, on the dialog stack with the soft
// keys "Exit" (also Escape) and "About" (a message box).

#include <cstdint>

#include "gui/zv_widget.h"
#include "mixer/qel_host_services.h"

class ZvFont;

constexpr int32_t TONMESH_STANDIN_EXIT = 32048;
constexpr int32_t TONMESH_STANDIN_ABOUT = 32049;
constexpr uint32_t TONMESH_STANDIN_BACKGROUND = 0xEEEEEE;

class Tonmesh_StandInRoot : public ZvWidget_AppAdaptor, public QelStackDialog {
 public:
  explicit Tonmesh_StandInRoot(ZvContext* context);
  // Leaves the dialog stack.
  ~Tonmesh_StandInRoot() override;
  const char* GetClassName() const override { return "Tonmesh_StandInRoot"; }

  // Joins the dialog stack and takes the focus.
  int Attach(ZvHostSurface* host) override;
  void Paint(ZvGraphicsContext* gc) override;
  int HandleEvent(ZvKeyEvent* event) override;
  // The first tick shows the soft keys (the window takes them from then on).
  void OnTick(ZvHostSurface* host, int32_t timerId) override;
  void SetSoftKeys() override;

 private:
  ZvContext* context_;
  ZvFont* font_ = nullptr;
  bool onStack_ = false;
  bool keysShown_ = false;
};
