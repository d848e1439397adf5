// Parsing gui.xml descriptions: type keywords by prefix, the defaults each
// type gets, colour-set bits, attribute names only after white space, the
// action table, the loader's skin-first look-up, and every text the parse
// refuses (ASan's leak check covers the failures).
#include "gui/zv_gui_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/zv_context.h"
#include "tests/gui/gui_rig_helper.h"

namespace {

// The description of one text, or null when the parse fails.
struct Parsed {
  // The parser gets the length without a terminator. The texts passed in are mostly temporaries
  // that die once the constructor returns, so the description has to keep its own copies for the
  // later checks.
  explicit Parsed(const std::string& text, const ZvDialogAction* actions = nullptr,
                  ZvSkin* skin = nullptr) {
    ok = ZvGuiXml_Parse(text.data(), static_cast<uint32_t>(text.size()), actions, &d, skin);
  }
  // Runs after refused parses too, where d is null. A Parsed owns its description, so it must not
  // be copied: both copies would free the same d.
  ~Parsed() { ZvGuiXml_Free(d); }
  // Looks only in the first dialog. at() throws on a missing index, but d itself is not checked,
  // so assert ok before calling this.
  const ZvGuiXmlItem& Item(size_t i = 0) const { return d->dialogs.at(0).items.at(i); }

  int ok = 0;
  // Starts null, so the destructor and the null checks have a defined value even when the parse
  // writes nothing.
  ZvGuiXmlDescription* d = nullptr;
};

// Both design sizes are given because a description without a positive dw and dh is refused; a
// failure then comes from the item under test. RefusedDescriptions inserts at offset 7, straight
// after "<dialog", so the text must keep starting that way.
std::string One(const std::string& item) {
  return "<dialog dw=\"240\" dh=\"268\">" + item + "</dialog>";
}

// Gives setting 24 a recognisable colour, which shows that a slider's default background is
// fetched from the skin. Other ids fall through to FakeSkin.
class SettingsSkin : public FakeSkin {
 public:
  SettingsSkin() : FakeSkin("skin") {}
  int32_t GetSetting(int32_t id) override { return id == 24 ? 0x123456 : FakeSkin::GetSetting(id); }
};

// The value may be any leading part of a keyword, in either case, and the first keyword in the
// parser's table wins. "t" and "text" fit several keywords and give a text, while "texta" is long
// enough to fit only the text area. "buttons" and "textareas" run past their keywords and are
// refused.
TEST(ZvGuiXml, TypeKeywordsMatchByPrefixInTableOrder) {
  const struct {
    const char* value;
    // 0 marks a value that must be refused.
    uint8_t type;
  } cases[] = {
      {"t", ZV_ITEM_TEXT},         {"", ZV_ITEM_BUTTON},       {"texta", ZV_ITEM_TEXTAREA},
      {"Slider", ZV_ITEM_SLIDER},  {"x", ZV_ITEM_XY},          {"buttons", 0},
      {"text", ZV_ITEM_TEXT},      {"TEXTAREA", ZV_ITEM_TEXTAREA}, {"edit", ZV_ITEM_EDITTEXT},
      {"textedit", ZV_ITEM_EDITTEXT}, {"k", ZV_ITEM_KNOB},     {"p", ZV_ITEM_PICTURE},
      {"l", ZV_ITEM_LIST},         {"r", ZV_ITEM_RADIO},       {"c", ZV_ITEM_CHECKBOX},
      {"f", ZV_ITEM_FRAME},        {"s", ZV_ITEM_SLIDER},      {"textareas", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Parsed p(One(std::string("<item type=\"") + c.value + "\"></item>"));
    if (c.type == 0) {
      EXPECT_EQ(p.ok, 0);
      EXPECT_EQ(p.d, nullptr);
    } else {
      // Must be an assertion: Item() reads through d, which is null after a refusal.
      ASSERT_EQ(p.ok, 1);
      EXPECT_EQ(p.Item().type, c.type);
    }
  }
}

// The items carry little more than a type, so what is read back is what the parser filled in. The
// knob's value="7" shows that a given attribute replaces the default.
TEST(ZvGuiXml, EachTypeGetsItsDefaults) {
  SettingsSkin skin;
  Parsed p(One("<item type=\"list\"></item><item type=\"frame\"></item>"
               "<item type=\"slider\"></item><item type=\"knob\" value=\"7\"></item>"
               "<item type=\"button\"></item>"),
           nullptr, &skin);
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.Item(0).c4, 0u);
  EXPECT_EQ(p.Item(0).value, 0);
  EXPECT_EQ(p.Item(0).listBorderColour, 0xFF000000u);
  EXPECT_EQ(p.Item(1).c4, 0xEEEEEEu);
  EXPECT_EQ(p.Item(1).value, 2);
  EXPECT_EQ(p.Item(2).value, 100);
  // The colour SettingsSkin returns for setting 24, not a constant of the parser.
  EXPECT_EQ(p.Item(2).sliderBackgroundColour, 0x123456u);
  EXPECT_EQ(p.Item(3).value, 7);
  EXPECT_EQ(p.Item(4).c3, 0xFFFFFFu);
  EXPECT_EQ(p.Item(4).c4, 0xFFFFFFu);
  EXPECT_EQ(p.Item(4).value, 0);
  // Defaults fill c3 and c4 without setting their bits, so a caller can tell a colour the
  // description gave from one the parser supplied.
  EXPECT_EQ(p.Item(4).colourSet, 0u);
  EXPECT_FALSE(p.Item(4).hasText);
  // Without a skin the sliders' background is 0.
  Parsed bare(One("<item type=\"slider\"></item>"));
  ASSERT_EQ(bare.ok, 1);
  EXPECT_EQ(bare.Item().sliderBackgroundColour, 0u);
}

// Mixes number forms and quoting on purpose: hex digits in both cases, decimal, a negative
// position, and values without quotes such as lseparatorflag=1.
TEST(ZvGuiXml, AttributesColoursAndBits) {
  Parsed p(One("<item type=\"text\" name=\"title\" x=\"-5\" y=\"7\" w=\"100\" h=\"12\" "
               "text=\"Hello\" c1=\"0xFF00aa\" c3=\"255\" c5=\"9\" hidden=\"1\" style=\"3\">"
               "</item>"
               "<item type=\"list\" c4=\"0x10\" litemdepth=\"30\" lseparatorflag=1 "
               "lseparatorcolour=0xABCDEF lbordercolour=\"0x000000\"></item>"
               "<item type=\"slider\" sliderbackgroundcolour=0x00FF00></item>"));
  ASSERT_EQ(p.ok, 1);
  const ZvGuiXmlItem& t = p.Item(0);
  EXPECT_EQ(t.name, "title");
  EXPECT_EQ(t.x, -5);
  EXPECT_EQ(t.y, 7);
  EXPECT_EQ(t.w, 100);
  EXPECT_EQ(t.h, 12);
  EXPECT_STREQ(t.Text(), "Hello");
  EXPECT_EQ(t.c1, 0xFF00AAu);
  // Colours may be decimal as well: "255" is 0x0000FF.
  EXPECT_EQ(t.c3, 255u);
  EXPECT_EQ(t.c5, 9);
  EXPECT_EQ(t.hidden, 1);
  EXPECT_EQ(t.style, 3);
  // Only the colours written in the text set bits. c5 was given as well, yet it adds none.
  EXPECT_EQ(t.colourSet, ZV_COLOUR_C1 | ZV_COLOUR_C3);
  const ZvGuiXmlItem& l = p.Item(1);
  // The separator and border colours have fields of their own and leave no bit here; only c4 does.
  EXPECT_EQ(l.colourSet, ZV_COLOUR_C4);
  EXPECT_EQ(l.c4, 0x10u);
  // litemdepth=" holds h=" only inside a name: h stays 0.
  EXPECT_EQ(l.listItemDepth, 30);
  EXPECT_EQ(l.h, 0);
  EXPECT_EQ(l.listSeparatorFlag, 1);
  EXPECT_EQ(l.listSeparatorColour, 0xABCDEFu);
  // The list's default border is 0xFF000000, so 0 proves that the attribute was read.
  EXPECT_EQ(l.listBorderColour, 0u);
  EXPECT_EQ(p.Item(2).sliderBackgroundColour, 0x00FF00u);
}

TEST(ZvGuiXml, DialogAttributesVariantsAndActions) {
  // A lambda without captures converts to a plain function pointer, so the address stored in the
  // item can be compared directly.
  int32_t (*ok)(ZvGadget*, void*, int32_t) = [](ZvGadget*, void*, int32_t) { return 1; };
  // The table ends at the entry with a null name. "OkButton" has to match the item's "okbutton",
  // so names are compared without regard to case.
  const ZvDialogAction actions[] = {{"OkButton", ok}, {nullptr, nullptr}};
  // Text before, between and after the dialogs is skipped, and each dialog becomes an entry of its
  // own in the order written.
  Parsed p("junk before <dialog sw=\"240\" sh=\"320\" dw=\"240\" dh=\"320\" df=\"10\" dtf=\"14\" "
           "cat=\"corvastrelle/gadgets/messages\" title=\"12\" forcesize=\"1\" flags=\"x y\">"
           "<item type=\"button\" name=\"okbutton\"></item><item type=\"text\" text=\"\"></item>"
           "</dialog> between <dialog dw=\"480\" dh=\"536\"><item type=\"\"></item></dialog> after",
           actions);
  ASSERT_EQ(p.ok, 1);
  ASSERT_EQ(p.d->dialogs.size(), 2u);
  const ZvGuiXmlDialog& a = p.d->dialogs[0];
  EXPECT_EQ(a.sw, 240);
  EXPECT_EQ(a.sh, 320);
  EXPECT_EQ(a.dw, 240);
  EXPECT_EQ(a.dh, 320);
  EXPECT_EQ(a.df, 10);
  EXPECT_EQ(a.dtf, 14);
  EXPECT_EQ(a.cat, "corvastrelle/gadgets/messages");
  EXPECT_EQ(a.title, "12");
  EXPECT_EQ(a.forceSize, 1);
  EXPECT_EQ(a.flags, "x y");
  EXPECT_EQ(a.items[0].action, ok);
  EXPECT_EQ(a.items[1].action, nullptr);
  // An empty text attribute counts as no text at all.
  EXPECT_FALSE(a.items[1].hasText);
  const ZvGuiXmlDialog& b = p.d->dialogs[1];
  // sw may be left out and reads as 0, unlike dw and dh, without which the description is refused.
  EXPECT_EQ(b.sw, 0);
  EXPECT_EQ(b.dw, 480);
  EXPECT_FALSE(b.hasTitle);
  // An empty type is a button.
  EXPECT_EQ(b.items[0].type, ZV_ITEM_BUTTON);
}

// Limits are tested from both sides: 100 dialogs pass and 101 fail, a cat of 255 bytes passes and
// 256 fails, a title of 254 passes and 255 fails. The title's limit is one byte lower than the
// cat's.
TEST(ZvGuiXml, RefusedDescriptions) {
  std::string many;
  for (int i = 0; i < 101; ++i) many += One("<item type=\"t\"></item>");
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += One("<item type=\"t\"></item>");
  const struct {
    const char* name;
    std::string text;
    int ok;
  } cases[] = {
      {"no dialog", "<item type=\"t\"></item>", 0},
      {"empty text", "", 0},
      {"a dialog without items", "<dialog dw=\"240\" dh=\"268\"></dialog>", 0},
      {"a dialog without its end", "<dialog dw=\"240\" dh=\"268\"><item type=\"t\"></item>", 0},
      {"an item past </dialog>",
       "<dialog dw=\"240\" dh=\"268\"><item type=\"t\"></dialog></item>", 0},
      {"an item after the dialog", One("<item type=\"t\"></item>") + "<item type=\"t\"></item>",
       0},
      {"an item without its end", "<dialog dw=\"240\" dh=\"268\"><item type=\"t\"></dialog>", 0},
      {"no type", One("<item name=\"a\"></item>"), 0},
      {"an unknown type", One("<item type=\"buttons\"></item>"), 0},
      {"dw 0", "<dialog dw=\"0\" dh=\"268\"><item type=\"t\"></item></dialog>", 0},
      {"no dh", "<dialog dw=\"240\"><item type=\"t\"></item></dialog>", 0},
      {"dh negative", "<dialog dw=\"240\" dh=\"-1\"><item type=\"t\"></item></dialog>", 0},
      {"101 dialogs", many, 0},
      {"100 dialogs", hundred, 1},
      {"cat of 256 bytes", One("<item type=\"t\"></item>").insert(7, " cat=\"" + std::string(256, 'c') + "\""), 0},
      {"cat of 255 bytes", One("<item type=\"t\"></item>").insert(7, " cat=\"" + std::string(255, 'c') + "\""), 1},
      {"title of 255 bytes", One("<item type=\"t\"></item>").insert(7, " title=\"" + std::string(255, 't') + "\""), 0},
      {"title of 254 bytes", One("<item type=\"t\"></item>").insert(7, " title=\"" + std::string(254, 't') + "\""), 1},
      {"a quote that never closes", One("<item type=\"t></item>"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p(c.text);
    EXPECT_EQ(p.ok, c.ok);
    // A refusal must leave no partial description behind, since callers take a null d to mean
    // there is nothing to free.
    EXPECT_EQ(p.d != nullptr, c.ok == 1);
  }
}

// The string still holds its bytes beyond the length passed in, so a scan that ran past the end
// would find them and change the result.
TEST(ZvGuiXml, ScansStayInsideTheLengthGiven) {
  const std::string text = One("<item type=\"t\"></item>") + "<item";
  // Cut before the stray item: it is not seen.
  Parsed whole(text);
  // The stray "<item" after the dialog is enough to refuse the whole text.
  EXPECT_EQ(whole.ok, 0);
  ZvGuiXmlDescription* d = nullptr;
  // Five bytes fewer is exactly the stray "<item", which leaves one complete dialog.
  EXPECT_EQ(ZvGuiXml_Parse(text.data(), static_cast<uint32_t>(text.size() - 5), nullptr, &d, nullptr), 1);
  ZvGuiXml_Free(d);
  // Cut inside the closing tag: the dialog has no end.
  EXPECT_EQ(ZvGuiXml_Parse(text.data(), static_cast<uint32_t>(text.size() - 7), nullptr, &d, nullptr), 0);
  EXPECT_EQ(d, nullptr);
}

TEST(ZvGuiXml, LoadTriesTheSkinFirstThenThePath) {
  GuiRig rig;
  rig.folder.Write("ui/dlg/gui.xml", "plain");
  rig.folder.Write("skins/blue/ui/dlg/gui.xml", "skinned");
  uint32_t n = 0;
  // No skin is registered yet, so the plain path is the only candidate even though a skinned file
  // exists.
  ZvPtrResult<char> r = ZvGuiXml_Load(rig.adaptor, "ui/dlg/gui.xml", &n);
  ASSERT_TRUE(r.ok());
  EXPECT_STREQ(r.ptr, "plain");
  // The count leaves out the terminator, which the buffer has all the same, as the string
  // comparison needs it.
  EXPECT_EQ(n, 5u);
  // The caller owns the buffer and frees it with delete[].
  delete[] r.ptr;
  FakeSkin skin("skins/blue");
  // From here on the loader finds a skin and tries its folder, skins/blue, before the plain path.
  ZvNda* nda = rig.context.AddNda("skinclass", &skin, sizeof skin);
  r = ZvGuiXml_Load(rig.adaptor, "ui/dlg/gui.xml", &n);
  ASSERT_TRUE(r.ok());
  EXPECT_STREQ(r.ptr, "skinned");
  delete[] r.ptr;
  // A skin without the file falls back to the path.
  rig.folder.Write("ui/other/gui.xml", "other");
  r = ZvGuiXml_Load(rig.adaptor, "ui/other/gui.xml", &n);
  ASSERT_TRUE(r.ok());
  EXPECT_STREQ(r.ptr, "other");
  delete[] r.ptr;
  EXPECT_FALSE(ZvGuiXml_Load(rig.adaptor, "ui/none/gui.xml", &n).ok());
  // n still held 5 from the load before, so 0 shows that a failed load resets the count.
  EXPECT_EQ(n, 0u);
  nda->Release();
}

}  // namespace
