#pragma once
// Fixtures of the application tests: an in-memory host of a given size in a
// temporary storage root (context, application context, adaptor, host
// surface, RGB565 back buffer) and skin.xml texts made from a few lines.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_widget.h"
#include "mixer/qel_context.h"
#include "tests/foundation/zv_temp_folder.h"

class AppRig {
 public:
  explicit AppRig(int32_t w = 240, int32_t h = 320);
  ~AppRig();
  AppRig(const AppRig&) = delete;
  AppRig& operator=(const AppRig&) = delete;

  std::unique_ptr<ZvGraphicsContext> Context();
  // The back buffer's pixel as 0x00RRGGBB.
  uint32_t Pixel(int32_t x, int32_t y) const { return ZvRgb565_Expand(buffer.At(x, y)); }
  // A colour as the back buffer stores it, expanded again.
  static uint32_t As565(uint32_t colour) {
    return ZvRgb565_Expand(ZvRgb565_FromColour(colour));
  }
  // The pixels of colour c on the outline of the widget's rectangle, and in
  // *of how many the outline has (a frame of c drawn round it: all of them).
  int OnOutline(ZvWidget* widget, ZvColour c, int* of) const;
  // Mounts the program's built content zip; false when it is not built.
  bool MountContent();

  ZvTempFolder folder{true};
  ZvContext context;
  QelContext qel;
  ZvGuiAdaptor_Msmobile* adaptor = nullptr;
  ZvHostSurface_Msmobile* host = nullptr;
  ZvBackBuffer565 buffer;
};

// A skin.xml holding every required section (and nothing else unless
// given): a grid of columns x rows cells of 10 x 10 pixels, `extra` added
// before the end. gridAttrs replace the grid's attributes when not empty.
std::string MinimalSkinXml(int32_t width, int32_t height, const std::string& extra = "",
                           const std::string& gridAttrs = "",
                           const std::string& cellList = "0,0,15");
