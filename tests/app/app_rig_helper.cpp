/*
 * Builds the in-memory host that application tests paint into, checks painted frames pixel by
 * pixel, and generates small skin texts. The constructor chains context, adaptor and host surface,
 * each step needing the one before, and sizes the back buffer to match the host. Graphics contexts
 * made here draw into that one buffer, which the outline check then reads back.
 */
#include "tests/app/app_rig_helper.h"

#include <filesystem>

AppRig::AppRig(int32_t w, int32_t h) {
  qel.Init(&context);
  adaptor = ZvGuiAdaptor_Msmobile::Create(&context, folder.path().c_str(), "/");
  if (adaptor) host = static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  if (host) host->SetClientSize(w, h);
  buffer.Create(w, h);
}

// The host goes first because the adaptor created it; the context and folder, being members,
// outlive both.
AppRig::~AppRig() {
  if (host) host->Release();
  if (adaptor) adaptor->Release();
}

std::unique_ptr<ZvGraphicsContext> AppRig::Context() {
  return std::make_unique<ZvGraphicsContext>(&buffer, host, 0, 0, buffer.width, buffer.height);
}

int AppRig::OnOutline(ZvWidget* widget, ZvColour c, int* of) const {
  // Reduced to 565 precision like the stored pixels, otherwise a colour with low bits set could
  // not match.
  const uint32_t want = As565(c);
  const int32_t x0 = widget->GetAbsX(), y0 = widget->GetAbsY();
  const int32_t x1 = x0 + widget->GetWidth() - 1, y1 = y0 + widget->GetHeight() - 1;
  int n = 0;
  *of = 0;
  for (int32_t x = x0; x <= x1; ++x)
    for (int32_t y : {y0, y1}) {
      ++*of;
      n += Pixel(x, y) == want;
    }
  // Skips the corner rows already counted above: a 4 x 3 widget gives 8 + 2 = 10 pixels.
  for (int32_t y = y0 + 1; y < y1; ++y)
    for (int32_t x : {x0, x1}) {
      ++*of;
      n += Pixel(x, y) == want;
    }
  return n;
}

bool AppRig::MountContent() {
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  if (!std::filesystem::exists(zip)) return false;
  return context.fileSystem.MountZip(zip.c_str(), "", nullptr) != nullptr;
}

std::string MinimalSkinXml(int32_t width, int32_t height, const std::string& extra,
                           const std::string& gridAttrs, const std::string& cellList) {
  const std::string size = std::to_string(width) + "," + std::to_string(height);
  std::string grid = gridAttrs.empty()
                         ? "viscellsx=\"4\" cellsy=\"2\" trackcount=\"1\" cellsintrack=\"2\" "
                           "firsttrackcellx=\"1\" firsttrackcelly=\"1\" tracks=\"0x112233,A\""
                         : gridAttrs;
  // The bounds stay at five columns and two rows whatever gridAttrs says; pairs are inclusive, so
  // 0,9 spans 10 pixels.
  return "<?xml version=\"1.0\"?>\n<skin>\n<screen size=\"" + size + "\"></screen>\n" +
         "<grid " + grid + "></grid>\n" + "<celllist value=\"" + cellList + "\"></celllist>\n" +
         "<cellboundsx value=\"0,9:10,19:20,29:30,39:40,49\"></cellboundsx>\n"
         "<cellboundsy value=\"0,9:10,19\"></cellboundsy>\n"
         "<volcell></volcell>\n<list></list>\n<ksplash></ksplash>\n<vis></vis>\n<draw></draw>\n"
         "<fxeq></fxeq>\n<ui></ui>\n" +
         extra + "</skin>\n";
}
