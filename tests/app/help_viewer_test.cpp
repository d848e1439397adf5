// The help viewer: pages by language, conditions, entities, the wrap of
// long lines, links; the shipped pages and the help request of the
// application.

#include "app/help_viewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/list_list.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_string.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_adaptor.h"
#include "tests/app/app_rig_helper.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/window_test_support.h"

namespace {

// Every character is 6 pixels wide, whatever its bytes.
class FixedFont : public ZvFont {
 public:
  int Init(ZvGuiAdaptor*, int32_t) override { return 1; }
  int32_t DrawText(ZvGraphicsContext*, ZvBackBuffer565*, int32_t, int32_t, const char*, int32_t,
                   ZvColour) override {
    return 0;
  }
  int32_t GetHeight() override { return 10; }
  int32_t CharsThatFit(const char* text, int32_t maxWidth) override {
    // Works in characters, not bytes, and rounds down: 120 pixels hold 20 characters, and 3 pixels
    // hold none, even for a text that is not empty. The narrowest wrap case depends on that zero.
    return std::min(Chars(text, 0x7FFFFFFF), maxWidth / kAdvance);
  }
  int32_t TextWidth(const char* text) override { return TextWidthN(text, 0x7FFFFFFF); }
  int32_t TextWidthN(const char* text, int32_t count) override {
    return Chars(text, count) * kAdvance;
  }
  static constexpr int32_t kAdvance = 6;

 private:
  // Counts a character at its lead byte and passes over bytes of the form 10xxxxxx, so E2 82 AC
  // adds one, not three. A null text counts as empty, and the walk ends at the terminator or once
  // count characters are reached.
  static int32_t Chars(const char* text, int32_t count) {
    int32_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
         *p && n < count; ++p) {
      if ((*p & 0xC0) != 0x80) ++n;
    }
    return n;
  }
};

// Checks only the shape of the sequences: a lead byte followed by as many continuation bytes as it
// announces. Overlong forms and surrogates pass, so C0 AF counts as one two-byte character here.
// Text that needs the strict rule goes through ZvUtf8_IsWellFormed.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The shifts leave just the length bits of the lead byte: E2 >> 4 is 14, so three bytes. A
    // continuation byte in this place, such as 82, matches none of them and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is tested before the continuation bytes are read, so a character cut by the end
    // of the string is refused without reading past it.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Member order matters: the list takes a pointer into rig, and the viewer takes pointers to rig,
// list and font. Members are built from the top down and destroyed from the bottom up, so what is
// pointed to has to stand above its users.
struct HelpRig {
  AppRig rig{240, 268};
  FixedFont font;
  ZvGadget_List* gadget = nullptr;
  ListList list{5, nullptr, &rig.qel};
  std::unique_ptr<QelAppHelpViewer> viewer;

  explicit HelpRig(const char* skinTags = "plat_linux;bigscreen", int32_t rowWidth = 240) {
    ZvListRecord r;
    r.w = 240;
    r.h = 200;
    gadget = ZvGadget_List::Create(rig.host, r);
    list.BindGadget(gadget);
    viewer.reset(new QelAppHelpViewer(&rig.qel, &list, "corvastrelle/tonmesh/help/%s.txt",
                                      skinTags, &font, &font, QelHelpColours(), "1.2", 2, 2,
                                      "Tonmesh", "Demo Pack"));
    // This width, not the gadget's 240, is what the rows are wrapped to. The text gets a little
    // less than that: the dash test passes 128 to have 120 usable pixels.
    viewer->SetRowWidth(rowWidth);
  }
  ~HelpRig() {
    // The viewer goes first because it was given the list's address. The list is then unbound
    // before the gadget is released, since the list itself lives on until the members are
    // destroyed and must not keep a gadget that is gone.
    viewer.reset();
    list.BindGadget(nullptr);
    if (gadget) gadget->Release();
  }
  // The path is relative to the folder in the pattern given to the viewer, so "de/topic.txt" lands
  // in a language folder. The two spellings of that folder have to agree, or LoadPage finds
  // nothing.
  void Page(const std::string& rel, const std::string& text) {
    rig.folder.Write("corvastrelle/tonmesh/help/" + rel, text);
  }
  // Copies the texts, so a result stays comparable after a later LoadPage has replaced the rows.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int32_t r = 0; r < list.GetRowCount(); ++r) rows.push_back(list.GetItemText(r));
    return rows;
  }
};

}  // namespace

TEST(QelAppHelpViewer, LanguageFoldersFromTheLongestToNone) {
  HelpRig h;
  h.Page("de_at/topic.txt", "de_at page");
  h.Page("de/topic.txt", "de page");
  h.Page("topic.txt", "plain page");
  // The language is given with capitals while the folder on disk is de_at: the name is lowered
  // before it is used as a folder.
  h.viewer->SetLanguage("de_AT");
  ASSERT_EQ(h.viewer->LoadPage("topic", nullptr, 0), ZV_OK);
  EXPECT_EQ(h.Rows(), std::vector<std::string>{"de_at page"});
  std::filesystem::remove(h.rig.folder / "corvastrelle/tonmesh/help/de_at/topic.txt");
  // The same call with the same language now gives another page, so the search through the folders
  // is made again at each load and nothing is kept from the one before.
  ASSERT_EQ(h.viewer->LoadPage("topic", nullptr, 0), ZV_OK);
  EXPECT_EQ(h.Rows(), std::vector<std::string>{"de page"});
  std::filesystem::remove(h.rig.folder / "corvastrelle/tonmesh/help/de/topic.txt");
  ASSERT_EQ(h.viewer->LoadPage("topic", nullptr, 0), ZV_OK);
  EXPECT_EQ(h.Rows(), std::vector<std::string>{"plain page"});
  // Missing everywhere: -999 and the rows stay; an empty page counts as
  // missing; a topic never leaves the help folder.
  EXPECT_EQ(h.viewer->LoadPage("absent", nullptr, 0), ZV_ERR_ARG);
  h.Page("empty.txt", "");
  EXPECT_EQ(h.viewer->LoadPage("empty", nullptr, 0), ZV_ERR_ARG);
  // This file really exists where the topic with ".." would lead, so a missing file cannot explain
  // the error expected next.
  h.rig.folder.Write("corvastrelle/tonmesh/secret.txt", "secret");
  EXPECT_EQ(h.viewer->LoadPage("../secret", nullptr, 0), ZV_ERR_ARG);
  EXPECT_EQ(h.Rows(), std::vector<std::string>{"plain page"});
  // "c" is English.
  h.Page("en/topic.txt", "english");
  // The plain page is still on disk, so getting the English text also shows that the en folder is
  // tried before the folder without a language.
  h.viewer->SetLanguage("C");
  ASSERT_EQ(h.viewer->LoadPage("topic", nullptr, 0), ZV_OK);
  EXPECT_EQ(h.Rows(), std::vector<std::string>{"english"});
}

TEST(QelAppHelpViewer, ConditionsKeepOrDropTheirLinesAndNeverShow) {
  // Tags reach the viewer by three ways: this constructor, SetSecondTags and the second argument
  // of LoadPage. A condition holds when one of its own tags is among them.
  HelpRig h("plat_linux;bigscreen");
  h.viewer->SetSecondTags("touchable;nokeyboard");
  // The page mixes the line ends \n, \r\n and a bare \r, and writes a tag and a condition in
  // capitals. "other;PLAT_LINUX" holds through its second tag alone. "keyboard" fails although
  // "nokeyboard" is set, because tags are compared whole.
  h.Page("c.txt",
         "top\n<cond v=\"other;PLAT_LINUX\">\nlinux line\n</cond>\n"
         "<COND v=\"nope;never\">\ndropped\n</cond>\r\n"
         "<cond v=\"touchable\">\rtouch line\r</cond>\n"
         "<cond v=\"keyboard\">\nkeys line\n</cond>\n"
         "<cond v=\"extra\">\nextra line\n</cond>\nlast");
  ASSERT_EQ(h.viewer->LoadPage("c", nullptr, 0), ZV_OK);
  EXPECT_EQ(h.Rows(), (std::vector<std::string>{"top", "linux line", "touch line", "last"}));
  // Extra tags replace the first extra tag text.
  ASSERT_EQ(h.viewer->LoadPage("c", "extra", 0), ZV_OK);
  // "touch line" is still among the rows: tags passed to LoadPage do not displace those from
  // SetSecondTags.
  EXPECT_EQ(h.Rows(), (std::vector<std::string>{"top", "linux line", "touch line", "extra line",
                                                "last"}));
}

TEST(QelAppHelpViewer, EntitiesAndMarkupRows) {
  HelpRig h;
  h.Page("e.txt",
         "Screen &s; here\nv&v; n&n; p&p;\n&x; &s; stays\n<hr>\n<B>Bold\n"
         "<a href=\"help:next\">Next page\n");
  h.viewer->SetScreenSize(0, 0);  // the host's own size
  ASSERT_EQ(h.viewer->LoadPage("e", nullptr, 0), ZV_OK);
  const std::vector<std::string> rows = h.Rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "Screen 240x268 here");
  EXPECT_EQ(rows[1], "v1.2 n&n; p&p;") << "only the first entity";
  // The unknown entity comes first and uses up the line's one replacement, so the known one after
  // it stays as written.
  EXPECT_EQ(rows[2], "&x; &s; stays");
  EXPECT_EQ(rows[3], "<hr>");
  size_t markup = 0;
  ZvFont* font = nullptr;
  // The list keeps the row with its markup. GetDisplayText returns a pointer into the text behind
  // the markup and reports the length of what it skipped in bytes. The capital B is taken like a
  // small one.
  EXPECT_STREQ(h.viewer->GetDisplayText(rows[4].c_str(), &markup, &font), "Bold");
  EXPECT_STREQ(h.viewer->GetDisplayText(rows[5].c_str(), &markup, &font), "Next page");
  EXPECT_EQ(markup, std::strlen("<a href=\"help:next\">"));
}

TEST(QelAppHelpViewer, ADashLineWrapsAlignedUnderItsText) {
  // 120 usable pixels: 20 characters of 6.
  HelpRig h("", 120 + 2 * (2 + 2));
  // The line has 50 characters, 300 pixels at 6 each, against 120 usable ones, so it has to break.
  h.Page("d.txt", "- one two three four five six seven eight nine ten\n");
  ASSERT_EQ(h.viewer->LoadPage("d", nullptr, 0), ZV_OK);
  const std::vector<std::string> rows = h.Rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 2), "- ");
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_EQ(rows[i].substr(0, 2), "  ") << "a blank where the '-' was";
    EXPECT_NE(rows[i][2], ' ');
  }
  for (const std::string& r : rows) EXPECT_LE(FixedFont().TextWidth(r.c_str()), 120);
  // Cuts the two leading characters off each row and puts back one blank for each break. The
  // comparison then fails for a word lost, repeated or split, and also for a row that kept a blank
  // at its end.
  std::string joined;
  for (const std::string& r : rows) joined += r.substr(2) + " ";
  EXPECT_EQ(joined, "one two three four five six seven eight nine ten ");
}

TEST(QelHelpWrap, RowsFitNeverSplitACharacterAndStayShort) {
  FixedFont font;
  const std::string word(300, 'w');
  std::string threeByte;
  // 450 bytes in 150 characters. At 2000 pixels the width would allow 333 characters, so there the
  // byte limit makes the breaks. With a limit of 199 bytes, 66 characters fill 198, and a cut at
  // the limit itself would split the 67th.
  for (int i = 0; i < 150; ++i) threeByte += "\xE2\x82\xAC";  // the euro sign
  std::string mixed;
  // Each round adds 7 characters in 11 bytes, with characters of one, two and four bytes, so
  // counting bytes as characters would show up as a wrong width or a split character.
  for (int i = 0; i < 60; ++i) mixed += "ab\xC3\xA9 \xF0\x9F\x8E\xB5x ";
  const struct {
    const char* name;
    std::string text;
    int32_t width;
  } cases[] = {{"a 300-character word", word, 120},
               {"3-byte characters", threeByte, 2000},
               {"3-byte characters, narrow", threeByte, 30},
               {"mixed widths", mixed, 90},
               {"narrower than a character", word, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QelHelpWrapRow> rows;
    QelHelpWrap(&font, c.text.data(), c.text.size(), c.width, c.width, QEL_HELP_ROW_MAX, &rows);
    ASSERT_FALSE(rows.empty());
    size_t covered = 0;
    for (const QelHelpWrapRow& r : rows) {
      // A row is a start and a length in bytes within the wrapped text, not a copy of it.
      const std::string piece = c.text.substr(r.start, r.length);
      EXPECT_GT(piece.size(), 0u) << "every row moves on";
      EXPECT_LE(piece.size(), QEL_HELP_ROW_MAX);
      EXPECT_TRUE(ValidUtf8(piece));
      // At 3 pixels not even one character of 6 fits, yet a row must hold at least one so that the
      // wrap moves on. The width is therefore checked only where a character can fit.
      if (c.width >= FixedFont::kAdvance) {
        EXPECT_LE(font.TextWidth(piece.c_str()), c.width);
      }
      covered += r.length;
    }
    // A blank at a break may belong to no row, so the lengths need not add up to the whole text.
    // One byte for each row and a fifth of the text are allowed for: of the 660 mixed bytes, 528
    // must be accounted for.
    EXPECT_GE(covered + rows.size(), c.text.size() - c.text.size() / 5);
  }
  // Through the viewer: rows with their markup stay within 199 bytes and
  // hold whole characters.
  HelpRig h("", 4000);
  h.Page("w.txt", "<a href=\"find:x\">" + threeByte + "\n" + word + "\n");
  ASSERT_EQ(h.viewer->LoadPage("w", nullptr, 0), ZV_OK);
  for (const std::string& r : h.Rows()) {
    EXPECT_LE(r.size(), QEL_HELP_ROW_MAX);
    EXPECT_TRUE(ValidUtf8(r));
  }
  // Row 1 continues the first line of the page, whose 450 bytes of text cannot share one row with
  // the 17 bytes of link markup. The markup is repeated on it, so a continued row can be activated
  // as well.
  EXPECT_EQ(h.Rows()[1].substr(0, 17), "<a href=\"find:x\">") << "every row keeps its link";
}

TEST(QelAppHelpViewer, PagesWithBadBytesGiveWellFormedRows) {
  std::string euros;
  // 40 characters of three bytes make a target of 120 bytes. With the 16 bytes of markup around it
  // that is 136, more than half of a 199-byte row, so the markup itself may have to be shortened
  // between two characters.
  for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string page;
  } cases[] = {
      {"a link target of 3-byte characters past the markup's half row",
       "<a href=\"help:" + euros + "\">x</a>\n"},
      {"stray, cut and overlong bytes", "abc \xFF\xFE def \xC3 ghi \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80\n"},
      {"bad bytes in the markup", "<a href=\"find:\xFF" + euros + "\xC3\">li\xC3nk</a>\n<b>\xE2\x82</b>\n"},
      {"a character cut by the end of the page", "tail \xF0\x9F\x98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so no rows or files carry over. At 4000 pixels the byte limit
    // decides the breaks, not the width.
    HelpRig h("", 4000);
    h.Page("bad.txt", c.page);
    // Bad bytes do not make a page fail to load; they are dealt with while the rows are made.
    ASSERT_EQ(h.viewer->LoadPage("bad", nullptr, 0), ZV_OK);
    ASSERT_FALSE(h.Rows().empty());
    for (const std::string& r : h.Rows()) {
      EXPECT_LE(r.size(), QEL_HELP_ROW_MAX);
      // The strict check is needed here: C0 AF, ED A0 80 and F4 90 80 80 from the second page have
      // the right shape and would pass ValidUtf8.
      EXPECT_TRUE(ZvUtf8_IsWellFormed(r.data(), r.size())) << r;
    }
  }
}

TEST(QelAppHelpViewer, LinksFindHelpAndOutside) {
  HelpRig h;
  h.Page("l.txt",
         "<a href=\"find:Target\">go\n<a href=\"help:other#part\">other\n"
         "<a href=\" www.t.test/x\">web\n<a href=\"find:absent\">none\nfiller\n<b>Target\ntail\n");
  ASSERT_EQ(h.viewer->LoadPage("l", nullptr, 0), ZV_OK);
  // OnRowActivated takes no row and acts on the selected one, so each step selects first.
  h.list.SelectIndex(0, 0);
  h.viewer->OnRowActivated();
  EXPECT_EQ(h.list.GetSelectedIndex(), 5) << "a find link reaches a bold-only row";
  h.list.SelectIndex(3, 0);
  h.viewer->OnRowActivated();
  EXPECT_EQ(h.list.GetSelectedIndex(), 3) << "not found: the old row";
  h.list.SelectIndex(1, 0);
  h.viewer->OnRowActivated();
  std::string topic, anchor;
  // Starts at -1 so that the 0 expected below must have been written by TakePending.
  int32_t kind = -1;
  // Activating a help link does not load the page. The viewer holds the topic until its owner
  // takes it, with the part after '#' still attached, and hands it out once: the second call
  // returns false.
  ASSERT_TRUE(h.viewer->TakePending(&topic, &anchor, &kind));
  EXPECT_EQ(topic, "other#part");
  EXPECT_EQ(kind, 0);
  EXPECT_FALSE(h.viewer->TakePending(&topic, &anchor, &kind));
  std::vector<std::string> opened;
  // Replaces the opening of outside links, so the test starts no browser. The lambda holds a
  // reference to opened, which therefore has to outlive the activation below.
  h.viewer->openLink = [&opened](const char* url) {
    opened.push_back(url);
    return ZV_OK;
  };
  h.list.SelectIndex(2, 0);
  h.viewer->OnRowActivated();
  EXPECT_EQ(opened, std::vector<std::string>{"http://www.t.test/x"});
  const struct {
    const char* line;
    ZvResult result;
    const char* target;
  } cases[] = {{"<a href=\"https://t.test\">x", ZV_OK, "https://t.test"},
               {"<a href=\"FILE:/a\">x", ZV_OK, "FILE:/a"},
               {"<a href=\"t.test\">x", ZV_OK, "http://t.test"},
               {"<a href=\"\">x", ZV_ERR_ARG, ""},
               {"<a href=\"   \">x", ZV_ERR_ARG, ""},
               {"<a href=\"open", ZV_ERR_ARG, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string t;
    EXPECT_EQ(QelAppHelpViewer::BuildLinkTarget(c.line, &t), c.result);
    if (c.result == ZV_OK) {
      EXPECT_EQ(t, c.target);
    }
  }
}

TEST(QelAppHelpViewer, NamedPlacesAreLandedOnButShowNoRow) {
  HelpRig h;
  h.Page("p.txt",
         "<a href=\"find:mode_mixer\">The mixer\n<a href=\"find:END\">end\nintro\n"
         "<a name=\"mode_mixer\">\n<b>The mixer\ntext\n"
         "<cond v=\"never\">\n<a name=\"hidden\">\n</cond>\n"
         "<a name=\"open\nlast\n<a name=\"end\">\n");
  ASSERT_EQ(h.viewer->LoadPage("p", nullptr, 0), ZV_OK);
  const std::vector<std::string> rows = h.Rows();
  EXPECT_EQ(rows, (std::vector<std::string>{"<a href=\"find:mode_mixer\">The mixer",
                                            "<a href=\"find:END\">end", "intro",
                                            "<b>The mixer", "text", "<a name=\"open", "last"}))
      << "a place shows nothing; a line without its closing quote is no place";
  // Rows are counted without the places themselves, so mode_mixer stands for row 3, the heading
  // behind it. No row follows "end", so it falls back to the last one, 6. A place inside a dropped
  // condition or without its closing quote does not exist and gives -1.
  const struct Case {
    const char* name;
    int32_t row;
  } cases[] = {{"mode_mixer", 3}, {"MODE_MIXER", 3}, {"end", 6}, {"hidden", -1}, {"open", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.viewer->PlaceRow(c.name), c.row);
    // The part after '#' names the place to open at. An unknown place is no error: the page still
    // loads, with row 0 selected.
    ASSERT_EQ(h.viewer->LoadPage((std::string("p#") + c.name).c_str(), nullptr, 0), ZV_OK);
    EXPECT_EQ(h.list.GetSelectedIndex(), c.row < 0 ? 0 : c.row) << "opened at the place";
  }
  const struct Link {
    int32_t from;
    int32_t to;
  } links[] = {{0, 3}, {1, 6}};
  // The second link asks for "END" while the page names "end", so links find places without regard
  // to case too.
  for (const Link& l : links) {
    SCOPED_TRACE(l.from);
    h.list.SelectIndex(l.from, 0);
    h.viewer->OnRowActivated();
    EXPECT_EQ(h.list.GetSelectedIndex(), l.to) << "a find link lands on the row after the place";
  }
}

// The result is 0 for found and -1 for not found, so it must not be used as a truth value. The tag
// comes with its length, which lets a caller point into a longer text without copying.
TEST(QelTagListContains, WholeTagsWithoutCase) {
  EXPECT_EQ(QelTagListContains("Key", 3, "a;key;b"), 0);
  EXPECT_EQ(QelTagListContains("ke", 2, "a;key;b"), -1);
  EXPECT_EQ(QelTagListContains("key", 3, ""), -1);
  EXPECT_EQ(QelTagListContains("key", 3, "keyboard"), -1);
  EXPECT_EQ(QelTagListContains("b", 1, "a;b"), 0);
}

TEST(QelAppLibTextpanel, PaintsThroughItsCallbackAndShiftsThePress) {
  AppRig rig;
  ZvWidget* root = ZvWidget::Create(rig.host);
  ASSERT_NE(root, nullptr);
  struct Seen {
    std::string painted;
    int32_t x = -1, y = -1;
  } seen;
  // The lambdas capture nothing, which lets them turn into plain function pointers. What they
  // record goes through the context pointer to seen, which must live as long as the panel can
  // still call them.
  auto paint = [](void* c, ZvGraphicsContext*, const char* text, ZvWidget*) {
    static_cast<Seen*>(c)->painted = text;
  };
  auto press = [](void* c, ZvMouseEvent* e, ZvWidget*) {
    static_cast<Seen*>(c)->x = e->x;
    static_cast<Seen*>(c)->y = e->y;
    return 7;
  };
  QelAppLibTextpanel* panel = QelAppLibTextpanel::Create(root, 10, 20, 50, 30, paint, press, &seen, 0);
  ASSERT_NE(panel, nullptr);
  panel->SetText("hello");
  // Null leaves the text as it is: "hello" is still what gets painted below.
  panel->SetText(nullptr);
  auto gc = rig.Context();
  panel->Paint(gc.get());
  EXPECT_EQ(seen.painted, "hello");
  ZvMouseEvent e;
  e.x = 15;
  e.y = 27;
  // The callback's 7 comes back as the panel's own result. The event is shifted in place to the
  // panel's coordinates for the call and put back afterwards, so the caller goes on with its own
  // position.
  EXPECT_EQ(panel->OnPointerDown(&e), 7);
  EXPECT_EQ(seen.x, 15 - panel->GetAbsX());
  EXPECT_EQ(e.x, 15) << "restored after the call";
  root->Release();
}

// ---------------------------------------------------------------------------
// The shipped pages and the application

namespace {

// The help key on the mixer of a started application, after its splash:
// the help screen's list, null when the help screen did not open.
ListList* OpenHelpScreen(TonmeshAppHarness* app) {
  // Lets the splash run out first, so that the key reaches the mixer.
  app->Advance(6000);
  app->Key(218);
  // The key only asks for the help screen. The change happens with the next paint, so without
  // Paint and Deliver the test below would still see the mixer.
  app->Paint();
  app->Deliver();
  QelAppTonmeshCoreScreens* core = app->Core();
  return core->screen_.load() == TONMESH_SCREEN_HELP ? core->CurrentList() : nullptr;
}

}  // namespace

// A viewer replaces one entity a line: a shipped row shows no entity
// left as it was written, whichever device's lines it keeps.
TEST(TonmeshHelp, ShippedPagesShowNoEntityUnreplaced) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
  HelpRig h;
  // Puts the built content where the viewer's path pattern finds it; without it the loads below
  // would find no shipped page.
  ASSERT_TRUE(h.rig.MountContent());
  // The two sets are opposites, so a line kept for one kind of device and dropped for the other is
  // seen in one of the two rounds.
  for (const char* tags : {"touchable;keyboard", "nottouchable;nokeyboard"}) {
    for (const char* page : {"help", "ltonmesh", "lzvblorpak", "ZV_GenMix1_DMaj"}) {
      SCOPED_TRACE(std::string(page) + " " + tags);
      h.viewer->SetSecondTags(tags);
      ASSERT_EQ(h.viewer->LoadPage(page, nullptr, 0), ZV_OK);
      for (const std::string& r : h.Rows()) {
        for (const char* entity : {"&v;", "&n;", "&p;", "&s;"})
          EXPECT_EQ(r.find(entity), std::string::npos) << r;
      }
    }
  }
}

TEST(TonmeshHelp, ShippedLinksAllLeadSomewhere) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
  HelpRig h;
  ASSERT_TRUE(h.rig.MountContent());
  for (const char* page : {"help", "ltonmesh", "lzvblorpak", "ZV_GenMix1_DMaj"}) {
    SCOPED_TRACE(page);
    h.viewer->SetSecondTags("touchable;keyboard");
    ASSERT_EQ(h.viewer->LoadPage(page, nullptr, 0), ZV_OK);
    const std::vector<std::string> rows = h.Rows();
    for (const std::string& r : rows) {
      SCOPED_TRACE(r);
      EXPECT_EQ(r.find("<cond"), std::string::npos);
      EXPECT_EQ(r.find("<a name"), std::string::npos);
      // A place's name is for links only: no heading shows it.
      EXPECT_EQ(std::strchr(h.viewer->GetDisplayText(r.c_str(), nullptr, nullptr), '_'), nullptr);
      if (r.rfind("<a href=\"find:", 0) == 0) {
        // 14 is the length of the markup up to and including "find:", and "help:" is just as long,
        // so both branches cut at the same place. The target runs to the next quote.
        const std::string target = r.substr(14, r.find('"', 14) - 14);
        bool found = false;
        // Accepts a row that is the target, plain or in bold. If none matches, a named place will
        // do.
        for (const std::string& s : rows) found |= s == target || s == "<b>" + target;
        EXPECT_TRUE(found || h.viewer->PlaceRow(target.c_str()) >= 0) << target;
      } else if (r.rfind("<a href=\"help:", 0) == 0) {
        const std::string target = r.substr(14, r.find('"', 14) - 14);
        uint32_t size = 0;
        // Looks in the plain help folder only, not in a language folder, so a linked page must
        // exist there. Like the viewer, it counts an empty page as missing.
        std::unique_ptr<uint8_t[]> data(h.rig.context.fileSystem.LoadFile(
            ("corvastrelle/tonmesh/help/" + target + ".txt").c_str(), &size));
        EXPECT_TRUE(data && size > 0) << target;
      }
    }
  }
}

TEST(TonmeshHelp, HelpKeyOpensTheHelpScreenAtTheMixerRow) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
  TonmeshAppHarness app;
  ASSERT_TRUE(app.Start());
  app.Advance(6000);
  QelAppTonmeshCoreScreens* core = app.Core();
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
  app.Key(218);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER) << "at the next paint";
  app.Paint();
  app.Deliver();
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_HELP);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->GetSelectedText(), "<b>The mixer screen");
  ASSERT_NE(list->Gadget(), nullptr);
  EXPECT_TRUE(list->Gadget()->IsVisible());
  // A help link opens its page on the same screen.
  const int32_t about = list->FindRow("<a href=\"help:ltonmesh\">About Tonmesh", 0);
  ASSERT_GE(about, 0);
  core->ActivateSelectedCell();
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_HELP);
  // The list pointer from before the activation is still used: the new page fills the same list
  // instead of opening another.
  EXPECT_STREQ(list->GetItemText(0), "<b>About Tonmesh");
  app.Stop();
}

// The About page names the program with its version, the one the build
// declares.
TEST(TonmeshHelp, AboutPageShowsTheBuildsVersion) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
  const std::string cmake = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) + "/CMakeLists.txt");
  const size_t at = cmake.find("project(Tonmesh VERSION ");
  ASSERT_NE(at, std::string::npos);
  const size_t from = at + std::strlen("project(Tonmesh VERSION ");
  // The version ends at the next blank, so the project line needs another word after it: "1.2
  // LANGUAGES" gives "1.2".
  const std::string version = cmake.substr(from, cmake.find(' ', from) - from);
  ASSERT_FALSE(version.empty());
  TonmeshAppHarness app;
  ASSERT_TRUE(app.Start());
  QelAppTonmeshCoreScreens* core = app.Core();
  ListList* list = OpenHelpScreen(&app);
  ASSERT_NE(list, nullptr);
  const int32_t about = list->FindRow("<a href=\"help:ltonmesh\">About Tonmesh", 0);
  ASSERT_GE(about, 0);
  core->ActivateSelectedCell();
  ASSERT_STREQ(list->GetItemText(0), "<b>About Tonmesh");
  EXPECT_EQ(std::string(list->GetItemText(1)), "Tonmesh " + version + ", the performance mixer.");
  app.Stop();
}

// The help list is the screens' list with the viewer's rows: its scroll bar
// is still painted by the screens' drawing with the skin's colours.
TEST(TonmeshHelp, TheHelpScreenPaintsItsRowsAndTheSkinsScrollBar) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
  TonmeshAppHarness app;
  ASSERT_TRUE(app.Start());
  QelAppTonmeshCoreScreens* core = app.Core();
  ListList* list = OpenHelpScreen(&app);
  ASSERT_NE(list, nullptr);
  ZvGadget_List* gadget = list->Gadget();
  ASSERT_NE(gadget, nullptr);
  ASSERT_GT(gadget->GetCount(), 10) << "a page long enough to scroll";
  app.Paint();
  const TonmeshSkinList& l = core->Skin()->List();
  // The left edge of the scroll bar: a list 240 wide at 0 with a bar of 12 gives 228. The scan for
  // text below stops there, so the bar's pixels are not counted as ink.
  const int32_t barX = gadget->GetAbsX() + gadget->GetWidth() - gadget->GetScrollBarWidth();
  const int32_t middle = gadget->GetAbsY() + gadget->GetHeight() / 2;
  EXPECT_EQ(app.rig.Pixel(barX, middle), AppRig::As565(static_cast<uint32_t>(l.lsbbc)))
      << "the track's edge line";
  // The rows show their text.
  const uint32_t ink = AppRig::As565(static_cast<uint32_t>(l.ltc));
  // Only pixels of exactly the text colour in its 565 form are counted, so a blended edge of a
  // letter adds nothing.
  int32_t inked = 0;
  for (int32_t y = gadget->GetAbsY(); y < gadget->GetAbsY() + gadget->GetHeight(); ++y)
    for (int32_t x = gadget->GetAbsX(); x < barX; ++x) inked += app.rig.Pixel(x, y) == ink;
  EXPECT_GT(inked, 200);
  app.Stop();
}

TEST(TonmeshHelp, TheHelpLineIsDrawnInItsPanelAndTheRecordListHidesTheHelpList) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
  TonmeshAppHarness app;
  ASSERT_TRUE(app.Start());
  app.Advance(6000);
  QelAppTonmeshCoreScreens* core = app.Core();
  QelAppLibTextpanel* panel = core->TextPanel();
  ASSERT_NE(panel, nullptr);
  const TonmeshSkinDraw& d = core->Skin()->Draw();
  EXPECT_EQ(panel->GetX(), d.helptextx);
  EXPECT_EQ(panel->GetY(), d.helptexty);
  EXPECT_EQ(panel->GetWidth(), d.helptextw);
  EXPECT_EQ(panel->GetHeight(), d.helptexth);
  // The mixer's title is drawn by the panel alone: hidden, the box keeps
  // only the background.
  const uint32_t text = AppRig::As565(static_cast<uint32_t>(core->Skin()->Colours().helptextc));
  // Paints before it counts, so each call shows the state at that moment, such as the panel just
  // hidden.
  auto textPixels = [&]() {
    app.Paint();
    int32_t n = 0;
    for (int32_t y = d.helptexty; y < d.helptexty + d.helptexth; ++y)
      for (int32_t x = d.helptextx; x < d.helptextx + d.helptextw; ++x) n += app.rig.Pixel(x, y) == text;
    return n;
  };
  EXPECT_GT(textPixels(), 10);
  panel->SetVisible(0);
  EXPECT_EQ(textPixels(), 0);
  // Any screen shows it again.
  core->SetScreen(TONMESH_SCREEN_MIXER);
  EXPECT_TRUE(panel->IsVisible());

  // The record list opened afresh hides a help list left showing.
  ListList* help = core->ListOfScreen(TONMESH_SCREEN_HELP);
  ASSERT_NE(help, nullptr);
  ASSERT_EQ(core->ShowRecordList(0), ZV_OK);
  // Makes the help list visible behind the record list, the state the next two calls are told
  // apart by: with 0 the record list leaves it showing, with 1 it hides it.
  help->ShowView();
  ASSERT_EQ(core->ShowRecordList(0), ZV_OK);
  EXPECT_TRUE(help->Gadget()->IsVisible());
  ASSERT_EQ(core->ShowRecordList(1), ZV_OK);
  EXPECT_FALSE(help->Gadget()->IsVisible());
  EXPECT_TRUE(core->ListOfScreen(TONMESH_SCREEN_RECORD)->Gadget()->IsVisible());
  app.Stop();
}
