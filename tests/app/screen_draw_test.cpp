// The drawing helpers: time texts, labels, row orders, list painting with
// the shipped skins, the load image, frames, the status line, cell states
// and levels.
#include "app/screen_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/msmobile/zv_png.h"
#include "mixer/content_kinds.h"
#include "tests/app/app_rig_helper.h"

namespace {

// Skins folder of the source tree. The tests pass it both as the skin's root and as the path to
// load, and the rig's screen size then decides whether the 240 or the 480 pixel design is used.
const std::string kShipped =
    std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/skins";

// Replaces the first occurrence alone. A pattern that is not found leaves the text as it was
// without a word, so the skin tests below depend on MinimalSkinXml holding the exact empty element
// they replace.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(ZvFormatHms, HoursMinutesSeconds) {
  struct Row {
    int64_t ms;
    const char* text;
  };
  // 3725000 ms is 3600000 + 2 * 60000 + 5 * 1000, hence 1:02:05. A negative time reads as zero, a
  // part of a second is dropped and not rounded (59999 gives 59 s), and hours run on past 24:
  // 360000000 / 3600000 = 100.
  const Row rows[] = {{3725000, "1:02:05"}, {0, "0:00:00"},       {-5, "0:00:00"},
                      {59999, "0:00:59"},  {360000000, "100:00:00"}, {86399000, "23:59:59"}};
  for (const Row& r : rows) EXPECT_EQ(ZvFormatHms(r.ms), r.text) << r.ms;
  // Five bytes hold four characters and the terminator, so the buffer form must cut "1:02:05" to
  // "1:02" and still end the string.
  char small[5];
  ZvFormatHms(small, sizeof small, 3725000);
  EXPECT_STREQ(small, "1:02");
}

TEST(TonmeshScreenDraw, Labels) {
  EXPECT_EQ(TonmeshScreenDraw::GetFileLabel("paks/x/b_Song.mid"), "b_Song.mid");
  EXPECT_EQ(TonmeshScreenDraw::GetContentLabel("paks/x/b_Song.mid"), "Song.mid");
  EXPECT_EQ(TonmeshScreenDraw::GetContentLabel("Song.mid"), "Song.mid");
  // A letter and an underscore make a kind prefix; a digit and an underscore do not, so this name
  // stays whole.
  EXPECT_EQ(TonmeshScreenDraw::GetContentLabel("1_x"), "1_x");
  TonmeshScreenState state;
  // Labels need neither skin nor adaptor, so both may be null here. The state must outlive the
  // drawer, which keeps a pointer to it.
  TonmeshScreenDraw draw(nullptr, nullptr, &state);
  // Text 3 stands in for an effect chain that has no t attribute; any other id gives an empty
  // text, so asking for the wrong one shows up below.
  draw.SetTextSource([](int32_t id) { return id == 3 ? "No effect" : ""; });
  EXPECT_EQ(draw.GetCellLabel("<fxm t=\"Big Room\" p=\"1\">"), "Big Room");
  EXPECT_EQ(draw.GetCellLabel("<fxm p=\"1\">"), "No effect");
  EXPECT_EQ(draw.GetCellLabel("a/u_Lead.synvale"), "Lead.synvale");
}

// Grid labels in cells too narrow for them: a smaller sheet first, then
// abbreviated by rule at the smallest, never wider than the cell.
TEST(TonmeshScreenDraw, GridLabelsFitTheirCells) {
  AppRig rig;
  TonmeshScreenState state;
  TonmeshScreenDraw draw(nullptr, rig.adaptor, &state);
  ZvFont* f9 = draw.Font(9);
  ZvFont* f8 = draw.Font(TonmeshScreenDraw::kSmallestFont);
  ASSERT_NE(f9, nullptr);
  ASSERT_NE(f8, nullptr);
  auto w9 = [&](const char* t) { return f9->TextWidth(t); };
  auto w8 = [&](const char* t) { return f8->TextWidth(t); };
  // The second case below gives "Drums" one pixel less than its width at size 9 and expects it
  // whole at the smallest size. That can hold only if the smaller sheet is really narrower, so
  // this is checked first.
  ASSERT_LT(w8("Drums"), w9("Drums")) << "the sheets differ in width";
  struct Case {
    const char* text;
    int32_t width;
    ZvFont* font;
    const char* shown;
  };
  // Widths are measured with the fonts themselves, so the cases hold whatever the glyph sizes are.
  // The steps add up as the cell narrows: "d_bass" first loses its prefix, then its vowel to
  // become "bss". "Extra" keeps its leading E though it is a vowel, and as "Extr" is still too
  // wide it is cut to "Ext".
  const Case cases[] = {
      {"Drums", w9("Drums"), f9, "Drums"},          // fits as it is
      {"Drums", w9("Drums") - 1, f8, "Drums"},      // one sheet smaller
      {"Drums", w8("Drums") - 1, f8, "Drms"},       // vowels go
      {"d_bass", w8("d_bass") - 1, f8, "bass"},     // the kind prefix first
      {"d_bass", w8("bass") - 1, f8, "bss"},
      {"Chords Pad", w8("Chrds Pd"), f8, "Chrds Pd"},  // each word keeps its first letter
      {"Extra", w8("Ext"), f8, "Ext"},               // cut, without an ellipsis
      {"Extra", 0, f8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    const TonmeshScreenDraw::FittedLabel l = draw.FitGridLabel(9, c.text, c.width);
    EXPECT_EQ(l.font, c.font);
    EXPECT_EQ(l.text, c.shown);
    // Checked before the width is measured through the pointer. Even a cell of width 0 gets a
    // font, with an empty text.
    ASSERT_NE(l.font, nullptr);
    EXPECT_LE(l.font->TextWidth(l.text.c_str()), std::max(c.width, 0));
  }
}

// Forty names: folders, content files of every kind letter, numbers and
// kinds, other files, case twins and prefixes.
std::vector<std::string> FortyNames() {
  // The names must all differ, as a tie between two of them counts as an error. The hard pairs are
  // those that differ only in case, only in folder (p/ and q/ with the same file name), only in
  // extension, or where one title begins another. The last name holds bytes above 0x7F.
  return {"(..)",
          "(Beats)",
          "(beats)",
          "(zed)",
          "p/b_12-Bass-km.synvale",
          "p/b_3-Bass-km.synvale",
          "p/b_Bass-a.synvale",
          "p/u_Bass-a.synvale",
          "p/u_bass-A.synvale",
          "p/c_7-Chords-s.synvale",
          "p/d_Drums.mid",
          "p/d_drums.MID",
          "p/l_Loop.wav",
          "p/l_Loop2.wav",
          "p/l_Lo.wav",
          "p/u_Lead-o.synvale",
          "p/u_Lead.synvale",
          "p/c_x.txt",
          "p/b_-x.synvale",
          "p/b_.mid",
          "p/B_Upper.mid",
          "q/b_12-Bass-km.synvale",
          "a.mid",
          "A.mid",
          "b.wav",
          "readme",
          "README",
          "z_notcontent.mid",
          "x_y.wav",
          "p/song.genwold",
          "p/u_9-Arp-m.synvale",
          "p/u_10-Arp-m.synvale",
          "p/u_0-Arp-m.synvale",
          "p/d_5-Kit.mid",
          "p/d_5-Kit-k.synvale",
          "p/l_Pad.ogg",
          "p/l_pad.ogg",
          "p/c_Pad.au",
          "p/u_Pad-ks.synvale",
          "p/\xc3\xa9t\xc3\xa9.wav"};
}

// Comparators promise only the sign of their result, not its size. Reducing it to -1, 0 or 1 lets
// cmp(a, b) be compared with the negated cmp(b, a).
int Sgn(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Tries all triples, 64000 for forty names. It checks that a name equals itself, that swapping the
// arguments swaps the sign, that distinct names never tie, and that a < b and b < c give a < c. An
// ASSERT that fails here leaves this helper only; the calling test goes on.
template <typename Cmp>
void ExpectStrictTotalOrder(const std::vector<std::string>& names, Cmp cmp) {
  const size_t n = names.size();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(cmp(names[i], names[i]), 0) << names[i];
    for (size_t j = 0; j < n; ++j) {
      const int ab = Sgn(cmp(names[i], names[j]));
      ASSERT_EQ(ab, -Sgn(cmp(names[j], names[i]))) << names[i] << " / " << names[j];
      if (i != j) {
        ASSERT_NE(ab, 0) << "distinct names tie: " << names[i] << " / " << names[j];
      }
      for (size_t k = 0; k < n; ++k) {
        // Only triples already in rising order are of interest. The falling ones come up as rising
        // ones when i, j and k take the other places.
        if (ab < 0 && cmp(names[j], names[k]) < 0) {
          ASSERT_LT(cmp(names[i], names[k]), 0) << names[i] << " < " << names[j] << " < " << names[k];
        }
      }
    }
  }
}

// Asks for more than a weak order: no two different names may compare equal, so the sorted list
// does not depend on the order in which rows were added. Content names are checked with
// wholeFileNames off and on, since the flag changes the keys compared.
TEST(TonmeshScreenDraw, RowOrdersAreStrictWeakOrders) {
  const std::vector<std::string> names = FortyNames();
  ASSERT_EQ(names.size(), 40u);
  for (int whole = 0; whole < 2; ++whole) {
    SCOPED_TRACE(whole);
    TonmeshScreenState state;
    state.wholeFileNames = whole;
    TonmeshScreenDraw draw(nullptr, nullptr, &state);
    ExpectStrictTotalOrder(names, [&](const std::string& a, const std::string& b) {
      return draw.CompareContentNames(a.c_str(), b.c_str());
    });
  }
  ExpectStrictTotalOrder(names, [](const std::string& a, const std::string& b) {
    return TonmeshScreenDraw::CompareCellNames(a.c_str(), b.c_str());
  });

  TonmeshScreenState state;
  TonmeshScreenDraw draw(nullptr, nullptr, &state);
  // Captures the drawer by reference, so the same lambda follows the change of wholeFileNames made
  // further down.
  auto less = [&](const char* a, const char* b) { return draw.CompareContentNames(a, b) < 0; };
  EXPECT_TRUE(less("(zed)", "p/b_x.mid")) << "folders first";
  EXPECT_TRUE(less("p/d_Drums.mid", "a.mid")) << "content files before other files";
  EXPECT_TRUE(less("p/u_Bass-a.synvale", "p/b_12-Bass-km.synvale")) << "the greater kind first";
  EXPECT_TRUE(less("p/u_Arp.synvale", "p/b_Bass.synvale")) << "then by title";
  // Takes effect without a new drawer: the comparison reads the state through its pointer at each
  // call.
  state.wholeFileNames = 1;
  EXPECT_TRUE(less("p/b_12-Bass-km.synvale", "p/b_3-Bass-km.synvale")) << "the greater number first";
  EXPECT_TRUE(TonmeshScreenDraw::CompareCellNames("x/a_b.mid", "x/aa.mid") < 0);
  EXPECT_TRUE(TonmeshScreenDraw::CompareCellNames("(f)", "x/a_b.mid") < 0);

  // The list comparators read the drawer from the items' sort value.
  ListList list(0, nullptr, nullptr);
  // The comparator is a plain function with no captures, so the drawer's address travels as an
  // integer beside it. The drawer must therefore outlive the sorting; here it is declared before
  // the list and destroyed after it.
  list.SetComparator(TonmeshScreenDraw::CompareContentRows, reinterpret_cast<intptr_t>(&draw));
  for (const std::string& n : names) list.FindOrAddItem(n.c_str(), LISTLIST_LAST, -1);
  list.FillGadget(1);
  EXPECT_STREQ(list.Items()[0]->Text(), "(..)");
  EXPECT_EQ(list.Items()[0]->sortValue, reinterpret_cast<intptr_t>(&draw));
}

// A list of the skin's list box filled with rows, painted.
struct PaintedList {
  // The order of these members matters. The skin is built from the rig, and the drawer from the
  // skin, the rig and the state, so each must come after what it uses; destruction then runs the
  // other way.
  AppRig rig;
  TonmeshSkin skin;
  TonmeshScreenState state;
  TonmeshScreenDraw draw;
  // Holds a reference that the destructor releases. It stays null if the list could not be made,
  // so tests assert it before painting.
  ZvGadget_List* gadget = nullptr;

  PaintedList(int32_t w, int32_t h)
      : rig(w, h), skin(&rig.context, rig.host, kShipped.c_str()), draw(&skin, rig.adaptor, &state) {
    // Must come before the list record is filled: the list's style and box are read from the
    // loaded skin.
    skin.Load(kShipped.c_str(), "");
    ZvListRecord r;
    r.style = draw.ListStyle();
    const TonmeshSkinList& l = skin.List();
    r.x = l.x;
    r.y = l.y;
    r.w = l.w;
    r.h = l.h;
    gadget = ZvGadget_List::Create(rig.host, r);
    // Makes this the pieces list, whose file rows take the colour of their kind. A test that wants
    // plain rows has to clear it again.
    state.piecesList = gadget;
  }
  // Runs before the members are destroyed, so the gadget is released while its host in the rig
  // still exists.
  ~PaintedList() {
    if (gadget) gadget->Release();
  }
  void Paint() {
    const TonmeshSkinList& l = skin.List();
    // The context covers just the list's box. Row tops count from the top of the list, which is
    // why the pixel helpers below add l.y to them.
    ZvGraphicsContext gc(&rig.buffer, rig.host, l.x, l.y, l.w, l.h);
    gadget->Paint(&gc);
  }
  // A pixel of row i near its right end, left of the scroll bar.
  uint32_t RowPixel(int32_t i) {
    const TonmeshSkinList& l = skin.List();
    // Three pixels left of the scroll bar and at half the row's height, a short text does not
    // reach, so the pixel shows the row's background.
    const int32_t x = l.x + l.w - gadget->GetScrollBarWidth() - 3;
    const int32_t y = l.y + gadget->GetRowTop(i) + gadget->GetRowHeight() / 2;
    return rig.Pixel(x, y);
  }
  // Counts pixels of exactly this colour in the left half of the row, where its text begins. The
  // colour is first reduced to 16 bits as the buffer holds it; a full 24-bit value would seldom
  // match.
  int CountInRow(int32_t i, uint32_t colour) {
    const TonmeshSkinList& l = skin.List();
    int n = 0;
    for (int32_t y = l.y + gadget->GetRowTop(i); y < l.y + gadget->GetRowTop(i) + gadget->GetRowHeight(); ++y)
      for (int32_t x = l.x; x < l.x + l.w / 2; ++x) n += rig.Pixel(x, y) == AppRig::As565(colour);
    return n;
  }
};

TEST(TonmeshScreenDraw, ListRowsPaintedInTheSkinColours) {
  // Factor 1 gives a 240x268 screen and factor 2 one of 480x536, so both shipped designs are
  // painted. The design width is asserted to follow, else the second round would only repeat the
  // first.
  for (int32_t k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    PaintedList p(240 * k, 268 * k);
    ASSERT_NE(p.gadget, nullptr);
    ASSERT_EQ(p.skin.DesignWidth(), 240 * k);
    for (const char* row : {"(folder)", "+<Setting", "[NONE]", "  <Indented", "b_Song.mid",
                            "plain.txt"})
      p.gadget->AddItem(row, ZV_LIST_APPEND);
    // Row 5 is the plain file. Selecting it leaves the marked rows above in their normal colours
    // and shows the swap on a row coloured by its kind.
    p.gadget->Select(5);
    p.Paint();
    const TonmeshSkinList& l = p.skin.List();
    EXPECT_EQ(p.RowPixel(0), AppRig::As565(l.lbc)) << "folder row";
    EXPECT_GT(p.CountInRow(0, l.ltc), 0) << "folder row text";
    EXPECT_EQ(p.RowPixel(1), AppRig::As565(l.lst2bc)) << "+< row";
    EXPECT_GT(p.CountInRow(1, l.lst2tc), 0);
    EXPECT_EQ(p.RowPixel(2), AppRig::As565(l.lstbc)) << "[ row: the first style";
    EXPECT_EQ(p.RowPixel(3), AppRig::As565(l.lst2bc)) << "blanks then <: the second style";
    EXPECT_EQ(p.RowPixel(4), AppRig::As565(l.lbc));
    // A pieces-list file row takes its kind's colour; selected, the colours
    // swap.
    EXPECT_EQ(p.RowPixel(5), AppRig::As565(TonmeshContent_KindColour(0)));
    EXPECT_GT(p.CountInRow(5, l.lbc), 0) << "selected text in the background colour";
  }
}

// A bold row is drawn in the bold face: its ink reaches past where the
// normal face drawn twice a pixel apart would end.
TEST(TonmeshScreenDraw, BoldRowsUseTheBoldFace) {
  PaintedList p(240, 268);
  ASSERT_NE(p.gadget, nullptr);
  p.gadget->AddItem("[NONE]", ZV_LIST_APPEND);
  p.gadget->AddItem("plain", ZV_LIST_APPEND);
  // Selects the other row: a selected "[NONE]" would be drawn in swapped colours, and the search
  // for lsttc pixels below would not find its text.
  p.gadget->Select(1);
  p.Paint();
  const TonmeshSkinList& l = p.skin.List();
  const int32_t size = p.skin.Ui().fontlist;
  ZvFont* bold = p.draw.BoldFont(size);
  ASSERT_NE(bold, nullptr);
  const int32_t normalWidth = p.draw.Font(size)->TextWidth("[NONE]");
  // Without this margin of more than two pixels, the last check could not tell the bold face from
  // the normal one drawn twice.
  ASSERT_GT(bold->TextWidth("[NONE]"), normalWidth + 2);
  // Stays -1 if no text pixel is found, which makes the final comparison fail instead of passing
  // on an empty row.
  int32_t right = -1;
  const int32_t top = l.y + p.gadget->GetRowTop(0);
  for (int32_t y = top; y < top + p.gadget->GetRowHeight(); ++y)
    for (int32_t x = l.x; x < l.x + l.w / 2; ++x)
      if (p.rig.Pixel(x, y) == AppRig::As565(l.lsttc)) right = std::max(right, x);
  // The limit allows 2 pixels before the text, the normal width, and 1 pixel for a second stroke.
  // Ink beyond it can only come from wider glyphs.
  EXPECT_GT(right, l.x + 2 + normalWidth + 1);
}

// The row of the recording that plays ends in a play sign in its text
// colour, selected or not; the other rows have none.
TEST(TonmeshScreenDraw, ThePlayingRowEndsInAPlaySign) {
  for (int32_t k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    PaintedList p(240 * k, 268 * k);
    ASSERT_NE(p.gadget, nullptr);
    // Taken out of the pieces list's role, file rows fall back to ltc on lbc. The sign is looked
    // for in those colours, not in a kind's colour.
    p.state.piecesList = nullptr;
    p.state.playingList = p.gadget;
    for (const char* row : {"mix1.wav", "mix2.wav", "mix3.wav"}) p.gadget->AddItem(row, ZV_LIST_APPEND);
    const TonmeshSkinList& l = p.skin.List();
    // Text-coloured pixels in the last quarter of a row, left of the bar.
    auto signPixels = [&](int32_t i, uint32_t colour) {
      // The area searched is a quarter of the list's width, ending at the scroll bar. The short
      // names do not reach it, as the zero count for row 0 confirms.
      const int32_t right = l.x + l.w - p.gadget->GetScrollBarWidth();
      int32_t n = 0;
      for (int32_t y = l.y + p.gadget->GetRowTop(i);
           y < l.y + p.gadget->GetRowTop(i) + p.gadget->GetRowHeight(); ++y)
        for (int32_t x = right - l.w / 4; x < right; ++x) n += p.rig.Pixel(x, y) == AppRig::As565(colour);
      return n;
    };
    // Row 2 is selected in both rounds, so playing row 1 tests the sign in the normal text colour
    // and row 2 tests it in the selected one, lbc.
    for (int32_t playing : {1, 2}) {
      SCOPED_TRACE(playing);
      p.state.playingRow = playing;
      p.gadget->Select(2);
      p.Paint();
      EXPECT_GT(signPixels(playing, playing == 2 ? l.lbc : l.ltc), 4) << "the sign";
      EXPECT_EQ(signPixels(0, l.ltc), 0) << "a row that does not play";
    }
    // No row has index -1, so this means nothing plays. Painting again is needed because the
    // buffer keeps the pixels of the last paint.
    p.state.playingRow = -1;
    p.Paint();
    EXPECT_EQ(signPixels(1, l.ltc), 0) << "nothing plays";
  }
}

TEST(TonmeshScreenDraw, RowColoursByListAndText) {
  AppRig rig;
  TonmeshSkin skin(&rig.context, rig.host, kShipped.c_str());
  ASSERT_EQ(skin.Load(kShipped.c_str(), ""), ZV_OK);
  TonmeshScreenState state;
  TonmeshScreenDraw draw(&skin, rig.adaptor, &state);
  // Made-up addresses: they serve only to be compared with those in the state. RowColours must not
  // read through the list pointer, or this test would crash.
  const ZvGadget_List* pieces = reinterpret_cast<const ZvGadget_List*>(0x10);
  const ZvGadget_List* cells = reinterpret_cast<const ZvGadget_List*>(0x20);
  const ZvGadget_List* help = reinterpret_cast<const ZvGadget_List*>(0x30);
  state.piecesList = pieces;
  state.cellsList = cells;
  state.helpPanelList = help;
  const TonmeshSkinList& l = skin.List();
  struct Case {
    const ZvGadget_List* list;
    const char* text;
    bool selected;
    uint32_t tc, bc;
    bool bold;
  };
  const uint32_t cfx = static_cast<uint32_t>(skin.Colours().cfxtextc);
  // The help list ignores the marks and a null text gets the plain colours. In the pieces list "-"
  // alone gives the first style and "-<" the second. A tab before "[" gives the second style too,
  // though a bare "[" gives the first. Selection swaps text and background, including the effects
  // colour cfx in the cells list.
  const Case cases[] = {
      {help, "-<x", false, static_cast<uint32_t>(l.ltc), static_cast<uint32_t>(l.lbc), false},
      {pieces, nullptr, false, static_cast<uint32_t>(l.ltc), static_cast<uint32_t>(l.lbc), false},
      {pieces, "-<x", false, static_cast<uint32_t>(l.lst2tc), static_cast<uint32_t>(l.lst2bc), true},
      {pieces, "-x", false, static_cast<uint32_t>(l.lsttc), static_cast<uint32_t>(l.lstbc), true},
      {pieces, "\t[x", true, static_cast<uint32_t>(l.lst2bc), static_cast<uint32_t>(l.lst2tc), true},
      {pieces, "a.mid", false, TonmeshContent_KindColour(1), static_cast<uint32_t>(l.lbc), false},
      {pieces, "a.txt", false, TonmeshContent_KindColour(0), static_cast<uint32_t>(l.lbc), false},
      {nullptr, "a.txt", false, static_cast<uint32_t>(l.ltc), static_cast<uint32_t>(l.lbc), false},
      {cells, "u_Lead.mid", false, cfx, static_cast<uint32_t>(l.lbc), false},
      {cells, "u_Lead.mid", true, static_cast<uint32_t>(l.lbc), cfx, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    ZvColour tc = 0, bc = 0;
    bool bold = false;
    draw.RowColours(c.list, c.text, c.selected, &tc, &bc, &bold);
    EXPECT_EQ(tc, c.tc);
    EXPECT_EQ(bc, c.bc);
    EXPECT_EQ(bold, c.bold);
  }
}

// What a row shows of its text: the effects list's chains without prefix
// and extension but its "More..." and "Fewer..." whole; the equaliser's
// presets by name and its commands without their "<" mark.
TEST(TonmeshScreenDraw, RowLabelsShowNamesWithoutMarkupOrExtension) {
  AppRig rig;
  TonmeshSkin skin(&rig.context, rig.host, kShipped.c_str());
  ASSERT_EQ(skin.Load(kShipped.c_str(), ""), ZV_OK);
  TonmeshScreenState state;
  TonmeshScreenDraw draw(&skin, rig.adaptor, &state);
  const ZvGadget_List* cells = reinterpret_cast<const ZvGadget_List*>(0x20);
  const ZvGadget_List* help = reinterpret_cast<const ZvGadget_List*>(0x30);
  const ZvGadget_List* presets = reinterpret_cast<const ZvGadget_List*>(0x40);
  const ZvGadget_List* pieces = reinterpret_cast<const ZvGadget_List*>(0x50);
  const ZvGadget_List* other = reinterpret_cast<const ZvGadget_List*>(0x60);
  state.piecesList = pieces;
  state.cellsList = cells;
  state.helpPanelList = help;
  state.presetsList = presets;
  struct Case {
    const ZvGadget_List* list;
    const char* text;
    std::string shown;
    bool bold;
  };
  // Which parts are dropped depends on the list: the cells list loses kind prefix and extension,
  // the presets list folder, extension and a leading "<". Only the last extension goes, so
  // "My.Mix.10band" keeps its first dot. The other list shows the text as it is.
  const Case cases[] = {
      {cells, "More...", "More...", false},
      {cells, "Fewer...", "Fewer...", false},
      {cells, "echo.fxm", "echo", false},
      {cells, "u_Lead.mid", "Lead", false},
      {cells, "[Bypass]", "[Bypass]", false},
      {presets, "<Preset commands...", "Preset commands...", false},
      {presets, "corvastrelle/tonmesh/eq/Bright.5band", "Bright", false},
      {presets, "My.Mix.10band", "My.Mix", false},
      {help, "<b>Title", "Title", true},
      {other, "plain.txt", "plain.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t count = -1;
    bool bold = false;
    const char* shown = draw.RowLabel(c.list, c.text, &count, &bold);
    // Building a std::string from a null pointer is undefined, so the test stops here if there is
    // no label.
    ASSERT_NE(shown, nullptr);
    const std::string all(shown);
    // The label need not end where the shown part ends; count says how many characters to show.
    // With "echo.fxm" a count of 4 leaves "echo". A count of -1 turns into the greatest size_t,
    // and the minimum then picks the whole text.
    EXPECT_EQ(all.substr(0, std::min<size_t>(all.size(), static_cast<size_t>(count))), c.shown);
    EXPECT_EQ(bold, c.bold);
  }
}

// An image that has no pixels.
class EmptyImage : public ZvImage {
 public:
  // The name is the path under which the drawer will look the image up in the cache, so it must
  // equal what FormatImageName gives.
  explicit EmptyImage(const char* path) {
    ZvBase::Init();
    name = path;
  }
  int Init(ZvGuiAdaptor*) override { return 0; }
  int LoadFromFile(ZvGuiAdaptor*, const char*) override { return 0; }
  int Create(ZvGuiAdaptor*, int32_t, int32_t) override { return 0; }
  // There is no buffer to draw from; a caller that used this result unchecked would crash.
  ZvBackBuffer565* SelectIntoDC() override { return nullptr; }
  void UnselectDC(ZvBackBuffer565*) override {}
  // Zero width beside a height of 30 makes the image empty in one direction only, so a check of
  // the height alone would let it through to any scaling by width.
  int32_t GetWidth() override { return 0; }
  int32_t GetHeight() override { return 30; }
  uint32_t GetPixel(int32_t, int32_t) override { return 0; }
  void SetPixel(int32_t, int32_t, ZvColour) override {}
};

TEST(TonmeshScreenDraw, LoadImageTwoPixelsSmallerIsDrawnUnscaled) {
  AppRig rig(120, 100);
  // A 50 x 40 image: its first column green, the rest red.
  std::vector<uint8_t> px(50 * 40 * 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      // Three bytes a pixel and fifty pixels a row, so a row takes 150 bytes. The single green
      // column marks the image's left edge: stretching or shifting would move or widen it.
      uint8_t* p = &px[(y * 50 + x) * 3];
      p[0] = x == 0 ? 0 : 255;
      p[1] = x == 0 ? 255 : 0;
      p[2] = 0;
    }
  std::vector<uint8_t> png;
  ASSERT_EQ(ZvPng_Encode(px.data(), 50, 40, 3, &png), ZV_OK);
  rig.folder.Write("skins/l/screens/tnm_load.png", std::string(png.begin(), png.end()));
  // The box is 52x42 at (10, 10), two pixels more than the image each way. Centred, the image
  // covers x 11 to 60 and y 11 to 50, leaving a blue rim one pixel wide out to (61, 51).
  const std::string xml = Replace(MinimalSkinXml(120, 100), "<ksplash></ksplash>",
                                  "<ksplash x=\"10\" y=\"10\" w=\"52\" h=\"42\" c=\"0x0000ff\">"
                                  "</ksplash>");
  rig.folder.Write("skins/l/skin.xml", xml);
  TonmeshSkin skin(&rig.context, rig.host, "skins");
  ASSERT_EQ(skin.Load("skins/l/skin.xml", ""), ZV_OK);
  TonmeshScreenState state;
  TonmeshScreenDraw draw(&skin, rig.adaptor, &state);
  auto gc = rig.Context();
  draw.DrawLoadImage(gc.get());
  const uint32_t blue = AppRig::As565(0x0000ff), red = AppRig::As565(0xff0000),
                 green = AppRig::As565(0x00ff00);
  EXPECT_EQ(rig.Pixel(10, 10), blue);
  EXPECT_EQ(rig.Pixel(11, 11), green);
  EXPECT_EQ(rig.Pixel(11, 50), green);
  EXPECT_EQ(rig.Pixel(12, 11), red) << "one column of green: not stretched";
  EXPECT_EQ(rig.Pixel(60, 50), red);
  EXPECT_EQ(rig.Pixel(61, 51), blue);
  // One pixel outside the box the buffer must still be as it started.
  EXPECT_EQ(rig.Pixel(9, 9), 0u);

  // An image without pixels leaves the box filled.
  TonmeshSkin other(&rig.context, rig.host, "skins");
  rig.folder.Write("skins/e/skin.xml", xml);
  ASSERT_EQ(other.Load("skins/e/skin.xml", ""), ZV_OK);
  std::string path;
  // Asks the skin for the name of its load picture, so the empty image can be put in the cache
  // under the name that drawing will use.
  other.FormatImageName(0, &path);
  auto* empty = new EmptyImage(path.c_str());
  empty->cached = 1;
  empty->adaptor = rig.adaptor;
  rig.adaptor->ImageCache().Insert(empty);
  TonmeshScreenDraw second(&other, rig.adaptor, &state);
  // Cleared so that the blue found below must come from the second drawing and not from the first.
  rig.buffer.pixels.assign(rig.buffer.pixels.size(), 0);
  second.DrawLoadImage(gc.get());
  EXPECT_EQ(rig.Pixel(30, 30), blue);
  // The drawer lets go of its images first; after that the test gives up the reference it has held
  // since new.
  second.ReleaseSkinImages();
  empty->Release();
}

TEST(TonmeshScreenDraw, CellFramesAndSpanBoxes) {
  AppRig rig(60, 60);
  TonmeshSkin skin(&rig.context, rig.host, "skins");
  rig.folder.Write("skins/f/skin.xml",
                   Replace(MinimalSkinXml(60, 60), "<ui></ui>",
                           "<ui focuswidth=\"2\" boxborderwidth=\"3\"></ui>"));
  ASSERT_EQ(skin.Load("skins/f/skin.xml", ""), ZV_OK);
  TonmeshScreenState state;
  TonmeshScreenDraw draw(&skin, rig.adaptor, &state);
  auto gc = rig.Context();
  // The corners are inclusive, 20 to 29. One pixel is left free on each side, at 19 and 30, and
  // the focus width of 2 puts the band on 17 and 18 and on 31 and 32.
  draw.DrawCellFrame(gc.get(), 0xffffff, 20, 20, 29, 29, 1);
  const uint32_t w = AppRig::As565(0xffffff);
  // The band is two pixels wide, one pixel away from the box.
  EXPECT_EQ(rig.Pixel(17, 17), w);
  EXPECT_EQ(rig.Pixel(18, 18), w);
  EXPECT_EQ(rig.Pixel(19, 19), 0u);
  EXPECT_EQ(rig.Pixel(20, 20), 0u);
  EXPECT_EQ(rig.Pixel(31, 31), w);
  EXPECT_EQ(rig.Pixel(32, 32), w);
  EXPECT_EQ(rig.Pixel(33, 33), 0u);
  EXPECT_EQ(rig.Pixel(25, 17), w);
  EXPECT_EQ(rig.Pixel(17, 25), w);
  EXPECT_EQ(rig.Pixel(32, 25), w);
  EXPECT_EQ(rig.Pixel(25, 32), w);
  // A span box from cell (0, 0) to (1, 1) at the skin's border width.
  rig.buffer.pixels.assign(rig.buffer.pixels.size(), 0);
  // The -1 takes the width from the skin, where boxborderwidth is 3. Cell (1, 1) ends at 19, so 20
  // to 22 stay free and the band begins at 23.
  draw.DrawSpanBox(gc.get(), skin.Cell(0, 0), skin.Cell(1, 1), 0xffffff, -1);
  EXPECT_EQ(rig.Pixel(5, 21), 0u) << "the gap below the box";
  EXPECT_EQ(rig.Pixel(5, 24), w);
  EXPECT_EQ(rig.Pixel(23, 23), w) << "right band: 19 + 3 + 1 = 23";
  EXPECT_EQ(rig.Pixel(22, 10), 0u);
}

TEST(TonmeshScreenDraw, StatusTextByScreenAndScrolling) {
  TonmeshScreenState s;
  TonmeshScreenDraw draw(nullptr, nullptr, &s);
  draw.SetTextSource([](int32_t id) -> const char* {
    switch (id) {
      case 4: return "Loading";
      case 6: return "Record mode";
      case 7: return "Help record";
      // The doubled percent sign comes out as one in the expected text, which shows that this text
      // is used as a format and not copied.
      case 1142: return "Take %d: %s (100%%)";
      default: return "";
    }
  });
  s.mixerTitle = "Mixer";
  s.pieceTitle = "Piece";
  s.screenText = "EQ";
  struct Case {
    int32_t screen, loading, record, possible, takeList;
    const char* want;
  };
  // Loading comes before the rest on screen 0. There the record text shows only while recording is
  // not possible, but on screen 2 it shows even when it is. Screens 12 and 15 take the piece's
  // title, 5 the screen's own text and 6 the text of id 7.
  const Case cases[] = {
      {0, 1, 0, 1, 0, "Loading"},   {0, 0, 1, 0, 0, "Record mode"}, {0, 0, 1, 1, 0, "Mixer"},
      {2, 0, 1, 1, 0, "Record mode"}, {2, 0, 0, 1, 0, "Piece"},     {5, 0, 1, 1, 0, "EQ"},
      {6, 0, 1, 1, 0, "Help record"}, {12, 0, 0, 1, 0, "Piece"},    {15, 0, 1, 1, 0, "Piece"},
      {14, 0, 0, 1, 1, "Take 3: Vox (100%)"},
  };
  for (const Case& c : cases) {
    s.screen = c.screen;
    s.loading = c.loading;
    s.recordMode = c.record;
    s.recordingPossible = c.possible;
    s.takeList = c.takeList;
    // The two numbers differ on purpose: the expected "Take 3" shows that the line is made with
    // takeCount, not takeNumber.
    s.takeNumber = 9;
    s.takeCount = 3;
    s.takeName = "Vox";
    EXPECT_EQ(draw.ChooseStatusText(), c.want) << c.screen;
  }

  // A text wider than its box scrolls a character per paint.
  AppRig rig(240, 268);
  TonmeshSkin skin(&rig.context, rig.host, kShipped.c_str());
  ASSERT_EQ(skin.Load(kShipped.c_str(), ""), ZV_OK);
  TonmeshScreenState state;
  TonmeshScreenDraw status(&skin, rig.adaptor, &state);
  auto gc = rig.Context();
  state.screen = 0;
  state.mixerTitle = "short";
  status.DrawStatusText(gc.get());
  status.DrawStatusText(gc.get());
  // A text that fits stays at 0 however often it is painted.
  EXPECT_EQ(status.StatusScroll(), 0);
  state.mixerTitle = "\xc3\xa9 a very long title that cannot fit the status line of the screen";
  status.DrawStatusText(gc.get());
  // The scroll counts characters, not bytes: the first letter takes two bytes in UTF-8, yet one
  // paint moves the text by 1.
  EXPECT_EQ(status.StatusScroll(), 1);
  status.DrawStatusText(gc.get());
  EXPECT_EQ(status.StatusScroll(), 2);
  state.mixerTitle = "new";
  status.DrawStatusText(gc.get());
  EXPECT_EQ(status.StatusScroll(), 0) << "a new text starts again";
  EXPECT_EQ(status.StatusText(), "new");
  // The soft key and time bar draw inside their boxes.
  state.elapsedMs = 125000;
  status.DrawTimeBar(gc.get());
  const TonmeshSkinDraw& d = skin.Draw();
  // One pixel inside the corner of the time box, where the fill shows and the digits do not reach.
  EXPECT_EQ(rig.Pixel(d.timetextx + 1, d.timetexty + 1),
            AppRig::As565(static_cast<uint32_t>(skin.Colours().timetextfillc)));
  // Answers every id alike, so the soft key has a text whichever one it asks for.
  status.SetTextSource([](int32_t) { return "Menu"; });
  status.DrawRightSoftKey(gc.get());
}

TEST(TonmeshScreenDraw, CellKindsActiveByOperationMode) {
  TonmeshScreenState s;
  TonmeshScreenDraw draw(nullptr, nullptr, &s);
  struct Case {
    int32_t mode, flag, source, kind, want;
  };
  // Mode 1 accepts cells of the source's kind, with 11 and 17 standing for each other; the flag
  // lifts that limit, so source 15 accepts kind 11. Mode 2 accepts 13, mode 3 accepts 14, and
  // modes 4 and 5 accept 15. Modes 0 and 6 refuse even 15.
  const Case cases[] = {
      {0, 0, 0, 15, 0},  {1, 0, 15, 15, 1}, {1, 0, 11, 15, 0}, {1, 0, 11, 17, 1},
      {1, 0, 17, 11, 1}, {1, 1, 15, 11, 1}, {1, 0, 15, 13, 0}, {2, 0, 0, 13, 1},
      {3, 0, 0, 14, 1},  {5, 0, 0, 15, 1},  {2, 0, 0, 11, 0},  {4, 0, 0, 15, 1},
      {4, 0, 0, 13, 0},  {6, 0, 0, 15, 0},  {2, 0, 0, 18, 0},  {2, 0, 0, 10, 0},
  };
  for (const Case& c : cases) {
    s.operationMode = c.mode;
    s.operationFlag = c.flag;
    s.operationSourceKind = c.source;
    TonmeshGridCell cell;
    cell.kind = c.kind;
    EXPECT_EQ(draw.IsCellKindActive(&cell), c.want)
        << "mode " << c.mode << " flag " << c.flag << " source " << c.source << " kind " << c.kind;
  }
  // No cell at all counts as not active.
  EXPECT_EQ(draw.IsCellKindActive(nullptr), 0);
  // With the insert open, SetTrackLevel writes to the insert's level and gain. Levels are held to
  // 0 to 127: 300 becomes 127 with the gain at 0x1000000, and -4 becomes 0.
  s.insertOpen = 1;
  draw.SetTrackLevel(300);
  EXPECT_EQ(s.insertLevel, 127);
  EXPECT_EQ(s.insertGain, 0x1000000);
  draw.SetTrackLevel(-4);
  EXPECT_EQ(s.insertLevel, 0);
}

}  // namespace
