#pragma once
// Shared fixtures of the GUI tests: an in-memory host (context, adaptor, host
// surface and RGB565 back buffer in a temporary storage root), PNG files
// written by libpng or chunk by chunk, a skin that answers its folder, a
// font with fixed widths, and a widget that records what reaches it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/msmobile/zv_image_msmobile.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_widget.h"
#include "tests/foundation/zv_temp_folder.h"

// A host of w x h in a temporary storage root. The adaptor, host and buffer
// are released by the destructor.
class GuiRig {
 public:
  explicit GuiRig(int32_t w = 240, int32_t h = 320);
  ~GuiRig();
  GuiRig(const GuiRig&) = delete;
  GuiRig& operator=(const GuiRig&) = delete;

  // A graphics context over the back buffer at origin (0, 0).
  std::unique_ptr<ZvGraphicsContext> Context();
  // The back buffer's pixel expanded to 0x00RRGGBB.
  uint32_t Pixel(int32_t x, int32_t y) const { return ZvRgb565_Expand(buffer.At(x, y)); }
  // Fills the whole buffer with one colour.
  void Clear(ZvColour c);
  // Pixels equal to c inside the rectangle.
  int Count(ZvColour c, int32_t x = 0, int32_t y = 0, int32_t w = -1, int32_t h = -1) const;
  // The buffer as rows of '#' (pixel equal to c) and '.'.
  std::string Picture(ZvColour c, int32_t x, int32_t y, int32_t w, int32_t h) const;

  ZvTempFolder folder{true};
  ZvContext context;
  ZvGuiAdaptor_Msmobile* adaptor = nullptr;
  ZvHostSurface_Msmobile* host = nullptr;
  ZvBackBuffer565 buffer;
};

// A skin that answers its folder and a table of settings.
class FakeSkin : public ZvSkin {
 public:
  explicit FakeSkin(const char* folder) : ZvSkin(0, "fake"), folder_(folder) {}
  int32_t GetSetting(int32_t id) override { return id == 2 ? 1 : (id == 3 ? 0x00FF00 : 0); }
  int32_t GetWidth() override { return 240; }
  int32_t GetHeight() override { return 268; }
  const char* GetFolder() override { return folder_.c_str(); }

 private:
  std::string folder_;
};

// Every character is charWidth pixels wide; DrawText records where it drew.
class FakeFont : public ZvFont {
 public:
  FakeFont(int32_t charWidth, int32_t height) : charWidth_(charWidth), height_(height) {
    Init(nullptr, height);
  }
  using ZvFont::Init;
  int Init(ZvGuiAdaptor*, int32_t s) override {
    ZvBase::Init();
    size = s;
    return 1;
  }
  int32_t DrawText(ZvGraphicsContext*, ZvBackBuffer565*, int32_t x, int32_t y, const char* text,
                   int32_t count, ZvColour) override;
  int32_t GetHeight() override { return height_; }
  int32_t CharsThatFit(const char* text, int32_t maxWidth) override;
  int32_t TextWidth(const char* text) override { return TextWidthN(text, 0x7FFFFFFF); }
  int32_t TextWidthN(const char* text, int32_t count) override;

  struct Call {
    int32_t x, y, count;
  };
  std::vector<Call> calls;

 private:
  int32_t charWidth_;
  int32_t height_;
};

// A widget that appends what reaches it to a shared log ("down:a@3,4").
class Probe : public ZvWidget {
 public:
  Probe(std::vector<std::string>* log, const char* name, int answer = 1)
      : log_(log), label_(name), answer_(answer) {}
  void Paint(ZvGraphicsContext* gc) override;
  int OnPointerDown(ZvMouseEvent* e) override;
  int OnPointerUp(ZvMouseEvent* e) override;
  int OnPointerMove(ZvMouseEvent* e) override;
  int OnPointerDoubleTap(ZvMouseEvent* e) override;
  int HandleEvent(ZvKeyEvent* e) override;
  void HandleMessage(ZvMessage* m) override;

  ZvColour fill = ZV_NO_COLOUR;  // painted over the whole widget when set

 private:
  int Log(const std::string& what, ZvMouseEvent* e);
  std::vector<std::string>* log_;
  std::string label_;
  int answer_;
};

// A probe attached to host, placed and added to parent (or made the root when
// parent is null). The tree holds its reference.
Probe* AddProbe(ZvHostSurface* host, ZvWidget* parent, std::vector<std::string>* log,
                const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t z = 0,
                int answer = 1);

// ---------------------------------------------------------------------------
// PNG fixtures

struct PngFixture {
  int32_t width = 1;
  int32_t height = 1;
  int colourType = 6;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  // Packed rows as libpng takes them (16-bit samples big-endian).
  std::vector<uint8_t> rows;
  std::vector<uint8_t> paletteRgb;  // 3 bytes per entry
  std::vector<uint8_t> trnsAlpha;   // palette alpha
};

// A PNG written by libpng.
std::vector<uint8_t> MakePng(const PngFixture& fixture);
// 8-bit RGBA pixels (4 bytes each, rows top-down) as a PNG.
std::vector<uint8_t> MakeRgbaPng(int32_t w, int32_t h, const std::vector<uint8_t>& rgba);
// A PNG made chunk by chunk: signature, an IHDR of any size, one IDAT of
// idatBytes zero bytes compressed, IEND. For sizes libpng would not write.
std::vector<uint8_t> RawPng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType,
                            size_t idatBytes);
// The offset of the first chunk of that type, or 0.
size_t FindChunk(const std::vector<uint8_t>& png, const char* type);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
