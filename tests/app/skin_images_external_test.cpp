// The shipped skins with the images tonmesh-skingen draws for them: every
// image of the table at both sizes, 8-bit RGB or RGBA without a colour
// profile, loaded through the toolkit's PNG loader, and the gadget images
// found through "<skin>/" once the skin is the skin class.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/skin.h"
#include "gui/msmobile/zv_png.h"
#include "tests/app/app_rig_helper.h"
#include "tests/audio/command_helper.h"

namespace {

const std::string kSkingen = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-skingen";
const std::string kSkins = std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/skins";

// The bytes of a PNG's IHDR: bit depth and colour type.
void Header(const std::string& png, int* depth, int* type) {
  *depth = png.size() > 25 ? static_cast<uint8_t>(png[24]) : -1;
  *type = png.size() > 25 ? static_cast<uint8_t>(png[25]) : -1;
}

TEST(SkinImagesExternal, EveryImageOfBothSkinsLoads) {
  AppRig rig(240, 268);
  const std::string out = rig.folder / "gen";
  ASSERT_EQ(RunCommand("'" + kSkingen + "' '" + out + "' 2>&1").status, 0);
  // The skin descriptions beside the generated images.
  const std::string root = out + "/corvastrelle/tonmesh/skins";
  for (const char* s : {"mesh240", "mesh480"})
    std::filesystem::copy_file(kSkins + "/" + s + "/skin.xml", root + "/" + s + "/skin.xml");

  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    TonmeshSkin skin(&rig.context, rig.host, root.c_str());
    skin.ForceScreenSize(240 * k, 268 * k);
    ASSERT_EQ(skin.Load(root.c_str(), ""), ZV_OK);
    for (int32_t i = 0; i < TonmeshSkin::kImageCount; ++i) {
      const int32_t id = TonmeshSkin::ImageIdAt(i);
      std::string path;
      ASSERT_NE(skin.FormatImageName(id, &path), nullptr);
      SCOPED_TRACE(path);
      const std::string bytes = rig.folder.Read(path.substr(rig.folder.path().size() + 1));
      int depth = 0, type = 0;
      Header(bytes, &depth, &type);
      EXPECT_EQ(depth, 8);
      EXPECT_TRUE(type == 2 || type == 6) << type;
      EXPECT_EQ(bytes.find("iCCP"), std::string::npos);
      ZvImage* image = rig.adaptor->GetImage(path.c_str());
      ASSERT_NE(image, nullptr);
      EXPECT_GT(image->GetWidth(), 0);
      EXPECT_EQ(image->GetWidth() % k, 0);
      if (path.find("/screens/") != std::string::npos && path.find("tnm_load") == std::string::npos) {
        EXPECT_EQ(image->GetWidth(), skin.DesignWidth());
        EXPECT_EQ(image->GetHeight(), skin.DesignHeight());
      }
      image->Release();
    }
    // The gadget images through the skin class.
    ASSERT_EQ(QelRegisterSkinClass(&rig.qel, &skin), ZV_OK);
    ZvImage* grabber = rig.adaptor->GetImage("<skin>/corvastrelle/gadgets/list/tnm_listsb_grabber.png");
    EXPECT_NE(grabber, nullptr);
    if (grabber) grabber->Release();
    QelReleaseSkinClass(&rig.qel);
  }
}

}  // namespace
