// Every gui.xml the program ships, loaded at 240x268 and 480x536 over the
// shipped content (the authored files, and the built content archive for
// the generated images): every gadget is made, every image it names is
// found, every name the dialog's class binds exists, and the standard
// dialogs' lists fill at least half the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gui/zv_file_dialog.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_mru_list.h"
#include "gui/zv_popup_menu.h"
#include "gui/zv_text_entry.h"
#include "tests/common/text_boxes.h"
#include "tests/gui/standard_dialogs_helper.h"

namespace {

namespace fs = std::filesystem;

const fs::path kContent = fs::path(TONMESH_SOURCE_DIR) / "content";
const std::string kArchive = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";

struct Bound {
  const char* path;
  const char* const* names;
};

// The standard dialogs: their descriptions and the names their builders
// bind.
std::vector<Bound> StandardDialogs() {
  return {
      {ZV_FILE_DIALOG_XML, ZvDialog_FileDialog::BoundNames()},
      {ZV_FOLDER_SELECTOR_XML, ZvDialog_FolderSelectorDialog::BoundNames()},
      {ZV_POPUP_MENU_XML, ZvDialog_PopupMenu::BoundNames()},
      {ZV_ITEM_SELECTOR_XML, ZvDialog_ItemSelector::BoundNames()},
      {ZV_MRU_DIALOG_XML, ZvDialog_MruDialog::BoundNames()},
  };
}

std::vector<std::string> ShippedDescriptions() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(kContent)) {
    if (e.is_regular_file() && e.path().filename() == "gui.xml")
      out.push_back(fs::relative(e.path(), kContent).generic_string());
  }
  return out;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names of the button presets, whose images the skin must hold.
bool IsPreset(const std::string& text) {
  static const char* kPresets[] = {"Cancel",  "Open",   "Help",   "About", "Exit",  "Close",
                                   "Home",    "Refresh", "Reset", "Up",    "Down",  "Save",
                                   "Save As", "Play",   "Stop",   "Rewind", "<<",   "Forward",
                                   ">>",      "Export", "Import"};
  if (text.size() == 2 && text != "OK" && (text[0] | 0x20) == 'o' && (text[1] | 0x20) == 'k')
    return true;
  for (const char* p : kPresets) {
    if (text == p) return true;
  }
  return false;
}

TEST(GuiContent, EveryShippedDescriptionBuildsWhole) {
  ASSERT_TRUE(fs::exists(kArchive)) << "the content archive is built with the program: " << kArchive;
  ZvGui_RegisterStandardGadgets();
  const std::vector<std::string> shipped = ShippedDescriptions();
  for (const Bound& b : StandardDialogs()) {
    EXPECT_NE(std::find(shipped.begin(), shipped.end(), b.path), shipped.end()) << b.path;
  }
  for (const auto& size : {std::make_pair(240, 268), std::make_pair(480, 536)}) {
    DialogRig rig(size.first, size.second);
    fs::copy(kContent, rig.folder.path(), fs::copy_options::recursive);
    ASSERT_NE(rig.context.fileSystem.MountZip(kArchive.c_str(), "", nullptr), nullptr);
    for (const std::string& path : shipped) {
      SCOPED_TRACE(path + " at " + std::to_string(size.first) + "x" + std::to_string(size.second));
      const std::string text = ReadAll(kContent / path);
      auto* d = new ZvDialog;
      ZvDialogParams params;
      params.path = path.c_str();
      params.context = d;
      ASSERT_EQ(d->LoadGuiXml(rig.host, rig.root, nullptr, &params), 1);
      const std::vector<ZvGuiXmlItem>& items = *params.items;
      ASSERT_EQ(d->GetGadgetCount(), static_cast<int32_t>(items.size()));
      for (int32_t i = 0; i < d->GetGadgetCount(); ++i) {
        ZvGadget* g = d->GetGadget(i);
        ASSERT_NE(g, nullptr) << "item " << i;
        const ZvGuiXmlItem& item = items[static_cast<size_t>(i)];
        if (auto* button = dynamic_cast<ZvGadget_Button*>(g)) {
          const std::string label = item.Text() ? item.Text() : "";
          const bool wantsImages = IsPreset(label) || label.find(";bu=") != std::string::npos;
          if (wantsImages) {
            EXPECT_NE(button->GetUpImage(), nullptr) << "button " << label;
          }
        }
        if (auto* picture = dynamic_cast<ZvGadget_Picture*>(g)) {
          EXPECT_NE(picture->GetImage(), nullptr) << "picture " << item.text;
        }
      }
      for (const Bound& b : StandardDialogs()) {
        if (path != b.path) continue;
        for (const char* const* n = b.names; *n; ++n) EXPECT_NE(d->FindGadget(*n), nullptr) << *n;
        // Lists lower than half the host would open the item selector.
        for (int32_t i = 0; i < d->GetGadgetCount(); ++i) {
          if (auto* list = dynamic_cast<ZvGadget_List*>(d->GetGadget(i))) {
            EXPECT_GE(list->GetHeight(), size.second / 2) << list->GetName();
          }
        }
        EXPECT_EQ(d->GetDesignWidth(), 240);
        EXPECT_EQ(d->GetDesignHeight(), 268);
        // Their catalogue holds the titles and the documents row.
        EXPECT_STREQ(d->GetString(ZV_FILE_TEXT_OPEN), "Open File");
        EXPECT_STREQ(d->GetString(ZV_FILE_TEXT_DOCUMENTS), "Documents");
        EXPECT_STREQ(d->GetString(ZV_FILE_TEXT_PLATFORM), "Desktop File Chooser");
      }
      d->Release();
    }
  }
}

// The pages of a description: frames that share their place with another
// frame, each with the items that follow it and lie inside it (the dialog
// shows one page at a time).
std::vector<std::vector<int32_t>> Pages(const std::vector<ZvGuiXmlItem>& items) {
  auto inside = [](const ZvGuiXmlItem& item, const ZvGuiXmlItem& frame) {
    return item.x >= frame.x && item.y >= frame.y && item.x + item.w <= frame.x + frame.w &&
           item.y + item.h <= frame.y + frame.h;
  };
  auto samePlace = [](const ZvGuiXmlItem& a, const ZvGuiXmlItem& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
  };
  std::vector<std::vector<int32_t>> pages;
  for (size_t f = 0; f < items.size(); ++f) {
    if (items[f].type != ZV_ITEM_FRAME) continue;
    bool shared = false;
    for (size_t o = 0; o < items.size(); ++o)
      shared = shared || (o != f && items[o].type == ZV_ITEM_FRAME && samePlace(items[o], items[f]));
    if (!shared) continue;
    std::vector<int32_t> page{static_cast<int32_t>(f)};
    for (size_t i = f + 1; i < items.size() && items[i].type != ZV_ITEM_FRAME &&
                           inside(items[i], items[f]);
         ++i)
      page.push_back(static_cast<int32_t>(i));
    pages.push_back(page);
  }
  return pages;
}

// Painted at both sizes, every shipped description shows each of its texts
// whole (or shortened with an ellipsis) and none over another.
TEST(GuiContent, EveryShippedDescriptionShowsItsTextsWholeAndApart) {
  ASSERT_TRUE(fs::exists(kArchive)) << "the content archive is built with the program: " << kArchive;
  ZvGui_RegisterStandardGadgets();
  for (const auto& size : {std::make_pair(240, 268), std::make_pair(480, 536)}) {
    DialogRig rig(size.first, size.second);
    fs::copy(kContent, rig.folder.path(), fs::copy_options::recursive);
    ASSERT_NE(rig.context.fileSystem.MountZip(kArchive.c_str(), "", nullptr), nullptr);
    for (const std::string& path : ShippedDescriptions()) {
      SCOPED_TRACE(path + " at " + std::to_string(size.first) + "x" + std::to_string(size.second));
      auto* d = new ZvDialog;
      ZvDialogParams params;
      params.path = path.c_str();
      params.context = d;
      ASSERT_EQ(d->LoadGuiXml(rig.host, rig.root, nullptr, &params), 1);
      Place(rig, d);
      const std::vector<std::vector<int32_t>> pages = Pages(*params.items);
      for (size_t shown = 0; shown < std::max<size_t>(pages.size(), 1); ++shown) {
        SCOPED_TRACE("page " + std::to_string(shown));
        for (size_t p = 0; p < pages.size(); ++p) {
          for (int32_t i : pages[p]) d->GetGadget(i)->SetVisible(p == shown ? 1 : 0);
        }
        TextBoxRecorder texts;
        auto gc = rig.Context();
        rig.host->Paint(gc.get());
        for (const std::string& p : texts.Problems()) ADD_FAILURE() << p;
        // The descriptions' own texts are laid out to be read whole.
        for (const ZvTextBox& b : texts.Boxes())
          EXPECT_EQ(b.text.find("\xE2\x80\xA6"), std::string::npos) << "shortened: " << b.text;
      }
      Drop(rig, d);
    }
  }
  ZvGadget_List_SetItemSelector(nullptr);
}

}  // namespace
