// The list model: folder fills with their flags, the kept selection, the
// lock folder, modes, the selection helpers and the playlist file.
#include "app/list_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/zv_gadget_list.h"
#include "tests/app/app_rig_helper.h"

namespace {

// A list box of 200 by 200 on the rig's host for a ListList to fill. A test declares its ListRig
// before its lists, so they are destroyed first and the bound gadget outlives them; the
// destructor's body then releases the gadget while rig still exists.
struct ListRig {
  AppRig rig;
  ZvGadget_List* gadget = nullptr;

  ListRig() {
    ZvListRecord r;
    r.w = 200;
    r.h = 200;
    gadget = ZvGadget_List::Create(rig.host, r);
  }
  ~ListRig() {
    if (gadget) gadget->Release();
  }
  void Bind(ListList& list) { list.BindGadget(gadget); }
};

// Reads the model's texts, which keep the folder ("lib/a.mid"); Shown reads what the gadget
// displays for the same rows ("a.mid"). A difference between the two is often the point of a
// check.
std::vector<std::string> Rows(const ListList& list) {
  std::vector<std::string> rows;
  for (int32_t r = 0; r < list.GetRowCount(); ++r) rows.push_back(list.GetItemText(r));
  return rows;
}

std::vector<std::string> Shown(ZvGadget_List* g) {
  std::vector<std::string> rows;
  for (int32_t r = 0; r < g->GetCount(); ++r) rows.push_back(g->GetItemText(r));
  return rows;
}

// Filters answer 1 to keep a name and 0 to drop it. This one looks for ".ogg" anywhere in the
// name, with case.
int32_t NotOgg(void*, const char* name) {
  return std::string(name).find(".ogg") == std::string::npos ? 1 : 0;
}

int32_t All(void*, const char*) { return 1; }

using Strings = std::vector<std::string>;

TEST(ListList, SecondFillReusesTheListingAndKeepsTheRow) {
  ListRig t;
  t.rig.folder.Write("lib/a.mid", "x");
  t.rig.folder.Write("lib/b.wav", "x");
  t.rig.folder.Write("lib/c.ogg", "x");
  t.rig.folder.Write("lib/sub/d.mid", "x");
  t.rig.folder.Write("lib/.hidden/e.mid", "x");
  ListList list(0, nullptr, &t.rig.qel);
  t.Bind(list);
  ASSERT_EQ(list.FillFromFolder("lib", All, nullptr, nullptr, 0), ZV_OK);
  // Folder rows stand in parentheses ahead of the files, and .hidden gets no row.
  EXPECT_EQ(Rows(list), (Strings{"(..)", "(sub)", "lib/a.mid", "lib/b.wav", "lib/c.ogg"}));
  EXPECT_EQ(Shown(t.gadget), (Strings{"(..)", "(sub)", "a.mid", "b.wav", "c.ogg"}));
  EXPECT_EQ(list.GetSelectedIndex(), 2) << "a new folder selects its first file";
  // The last row is chosen so that a later, shorter fill has to move the selection.
  list.SelectIndex(4, 0);

  // Written after the first listing, so the row count tells whether the disk was read again: 5
  // without this file, 6 with it.
  t.rig.folder.Write("lib/f.mid", "x");
  ASSERT_EQ(list.FillFromFolder("lib", All, nullptr, nullptr, 0), ZV_OK);
  EXPECT_EQ(list.GetRowCount(), 5) << "the folder is not listed again";
  EXPECT_EQ(list.GetSelectedIndex(), 4);
  // "LIB" counts as the folder already listed, so the kept listing is only filtered anew: 5 rows
  // less c.ogg leave 4, still without f.mid, and the selection goes from 4 to 3.
  ASSERT_EQ(list.FillFromFolder("LIB", NotOgg, nullptr, nullptr, 0), ZV_OK);
  EXPECT_EQ(list.GetRowCount(), 4);
  EXPECT_EQ(list.GetSelectedIndex(), 3) << "kept, clamped to the shorter list";
  ASSERT_EQ(list.FillFromFolder("lib", All, nullptr, nullptr, LISTLIST_FORCE), ZV_OK);
  EXPECT_EQ(list.GetRowCount(), 6) << "flag 1 lists the folder again";
  EXPECT_EQ(list.GetSelectedIndex(), 3);
  ASSERT_EQ(list.FillFromFolder(nullptr, All, nullptr, nullptr, 0), ZV_OK);
  EXPECT_EQ(list.GetRowCount(), 6) << "no folder: the current one, listed again";

  // A different folder drops the kept selection and takes the first file, here row 1 behind
  // "(..)".
  ASSERT_EQ(list.FillFromFolder("lib/sub", All, nullptr, nullptr, 0), ZV_OK);
  EXPECT_EQ(Rows(list), (Strings{"(..)", "lib/sub/d.mid"}));
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  EXPECT_STREQ(list.GetSelectedText(), "lib/sub/d.mid");
  EXPECT_STREQ(list.GetCurrentFolder(), "lib/sub");
}

TEST(ListList, FillFlagsAndHeaders) {
  ListRig t;
  t.rig.folder.Write("f/x.mid", "x");
  t.rig.folder.Write("f/y.wav", "x");
  t.rig.folder.Write("f/sub/z.mid", "x");
  struct Case {
    int32_t flags;
    Strings rows;
  };
  // The header row stays in front whichever rows a flag hides; only LISTLIST_CLEAR_ONLY drops it
  // too. LISTLIST_NO_EXTENSION shortens the model's own text, "f/x.mid" to "f/x", not just what is
  // shown.
  const Case cases[] = {
      {0, {"[NONE]", "(..)", "(sub)", "f/x.mid", "f/y.wav"}},
      {LISTLIST_NO_PARENT, {"[NONE]", "(sub)", "f/x.mid", "f/y.wav"}},
      {LISTLIST_NO_FOLDERS, {"[NONE]", "(..)", "f/x.mid", "f/y.wav"}},
      {LISTLIST_NO_EXTENSION | LISTLIST_NO_PARENT, {"[NONE]", "(sub)", "f/x", "f/y"}},
      {LISTLIST_CLEAR_ONLY, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // A new list for each case, so that no selection or listing is carried over from the flags
    // before.
    ListList list(0, nullptr, &t.rig.qel);
    t.Bind(list);
    const char* headers[] = {"[NONE]", nullptr};
    ASSERT_EQ(list.FillFromFolder("f", All, nullptr, headers, c.flags | LISTLIST_FORCE), ZV_OK);
    EXPECT_EQ(Rows(list), c.rows);
    EXPECT_EQ(t.gadget->GetCount(), static_cast<int32_t>(c.rows.size()));
  }
  // The filter sees the name, or with flag 64 the whole path; the folder
  // filter each sub-folder's path.
  std::vector<std::string> seen;
  // Captures nothing, so it can be passed as a plain function pointer; the vector comes in through
  // ctx. It serves as both filters and refuses paths with "sub" in them.
  auto record = [](void* ctx, const char* name) -> int32_t {
    static_cast<std::vector<std::string>*>(ctx)->push_back(name);
    return std::string(name).find("sub") == std::string::npos ? 1 : 0;
  };
  ListList list(0, nullptr, &t.rig.qel);
  t.Bind(list);
  list.FillFromFolder("f", record, &seen, nullptr, LISTLIST_FILTER_PATH, record);
  // Sorted because the order in which the filters are asked is not what is tested. Each path was
  // asked about once, and "(..)" not at all.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Strings{"f/sub", "f/x.mid", "f/y.wav"}));
  EXPECT_EQ(Rows(list), (Strings{"(..)", "f/x.mid", "f/y.wav"})) << "the folder filter hid sub";
}

TEST(ListList, LockFolderHidesTheWayUpAndFoldersBelow) {
  ListRig t;
  t.rig.folder.Write("x/a.mid", "1");
  t.rig.folder.Write("x/y/b.mid", "1");
  t.rig.folder.Write("x/y/deeper/c.mid", "1");
  ListList list(0, nullptr, &t.rig.qel);
  t.Bind(list);
  // Set before the first fill, which already has to leave out "(..)".
  list.SetLockFolder("x");
  list.FillFromFolder("x", All, nullptr, nullptr, 0);
  EXPECT_EQ(Rows(list), (Strings{"(y)", "x/a.mid"})) << "at the lock: no way up";
  list.FillFromFolder("x/y", All, nullptr, nullptr, 0);
  EXPECT_EQ(Rows(list), (Strings{"(..)", "x/y/b.mid"})) << "inside it: no folder rows";
  // Inside the lock an entry with a last argument of 1 is refused with null, while the same path
  // with 0 is added. The file need not exist: q.mid was not written.
  EXPECT_EQ(list.AddScanEntry("x/y/q.mid", LISTLIST_LAST, 1), nullptr);
  EXPECT_NE(list.AddScanEntry("x/y/q.mid", LISTLIST_LAST, 0), nullptr);
}

TEST(ListList, ModesDedupeAndShowTheirTexts) {
  ListRig t;
  struct Case {
    int32_t mode;
    size_t items;
    Strings shown;
  };
  // The same three adds for each mode: 0 keeps the duplicate and shows the part behind the slash,
  // 2 merges it and shows the folder part, 5 keeps it and shows the whole path.
  const Case cases[] = {
      {0, 3, {"a.mid", "a.mid", "c.mid"}},
      {2, 2, {"p", "q"}},
      {5, 3, {"p/a.mid", "p/a.mid", "q/c.mid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ListList list(c.mode, nullptr, &t.rig.qel);
    t.Bind(list);
    list.FindOrAddItem("p/a.mid", LISTLIST_LAST, -1);
    list.FindOrAddItem("p/a.mid", LISTLIST_LAST, -1);
    list.FindOrAddItem("q/c.mid", LISTLIST_LAST, -1);
    EXPECT_EQ(list.Items().size(), c.items);
    list.FillGadget(1);
    EXPECT_EQ(Shown(t.gadget), c.shown);
  }
  // Setting rows built by a screen are shown whole, their "/" included.
  for (int32_t mode : {0, 2, 4}) {
    SCOPED_TRACE(mode);
    ListList list(mode, nullptr, &t.rig.qel);
    t.Bind(list);
    for (const char* row : {"<Tempo: 120 bpm, 4/4>", "+<Key: D/A>", "[Apply 1/2]"})
      list.AddHeaderItem(row, LISTLIST_LAST);
    // Cut like a path, "<Tempo: 120 bpm, 4/4>" would show as "4>" in mode 0 and lose its end in
    // mode 2.
    list.FillGadget(0);
    EXPECT_EQ(Shown(t.gadget), (Strings{"<Tempo: 120 bpm, 4/4>", "+<Key: D/A>", "[Apply 1/2]"}));
  }
  // Lengths: the first characters, a held pointer, and long texts cut on a
  // character boundary.
  ListList list(5, nullptr, &t.rig.qel);
  t.Bind(list);
  // The length counts characters, not bytes: 2 gives "h" and the two-byte "é", three bytes in all.
  EXPECT_STREQ(list.FindOrAddItem("h\xc3\xa9llo", LISTLIST_LAST, 2)->text, "h\xc3\xa9");
  // With length -2 the item holds this very pointer in value instead of a copy, so the text must
  // outlive the item; hence static.
  static const char held[] = "held text";
  ListListItem* h = list.FindOrAddItem(held, LISTLIST_FIRST, -2);
  EXPECT_EQ(h->value, held);
  EXPECT_STREQ(list.GetItemText(0), "held text");
  std::string longText(254, 'a');
  longText += "\xe2\x82\xac\xe2\x82\xac";  // two 3-byte characters across byte 255
  // A cut at 255 bytes would keep one byte of the first three-byte character, so the text ends at
  // 254.
  ListListItem* cut = list.FindOrAddItem(longText.c_str(), LISTLIST_LAST, -1);
  EXPECT_EQ(std::string(cut->text), std::string(254, 'a')) << "cut where a character begins";
  // Header items: case-insensitive duplicates in mode 2 only.
  ListList grouped(2, nullptr, &t.rig.qel);
  // Both calls give the same item, so it does not matter which of the two arguments is evaluated
  // first.
  EXPECT_EQ(grouped.AddHeaderItem("<Back", LISTLIST_LAST), grouped.AddHeaderItem("<BACK", 0));
  EXPECT_EQ(grouped.Headers().size(), 1u);
  ListList plain(0, nullptr, &t.rig.qel);
  plain.AddHeaderItem("b", LISTLIST_LAST);
  plain.AddHeaderItem("a", LISTLIST_FIRST);
  // Position 0 puts the row behind row 0, unlike LISTLIST_FIRST: "a", "b" becomes "a", "c", "b".
  plain.AddHeaderItem("c", 0);
  EXPECT_EQ(Rows(plain), (Strings{"a", "c", "b"}));
}

TEST(ListList, SelectionHelpers) {
  ListRig t;
  ListList list(0, nullptr, &t.rig.qel);
  EXPECT_EQ(list.FindRow("b", 0), -1) << "no gadget";
  // Without a gadget this has to be harmless; nothing is selected yet.
  list.SelectIndex(1, 0);
  t.Bind(list);
  const char* texts[] = {"c", "a", "B", nullptr};
  // The texts end at the null. The last argument 1 sorts without case; by bytes "B" would come
  // before "a".
  list.SetItems(texts, nullptr, nullptr, 1);
  EXPECT_EQ(Rows(list), (Strings{"a", "B", "c"}));
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  list.SelectIndex(7, 0);
  EXPECT_EQ(list.GetSelectedIndex(), 2);
  list.SelectIndex(-3, 0);
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  // Finds "B" without regard to case, and the 1 also selects the row found.
  EXPECT_EQ(list.FindRow("b", 1), 1);
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  EXPECT_EQ(list.FindRow("zz", 0), -1);
  // Gives one text per index until null ends the list; the bound keeps i inside the array.
  auto gen = [](void*, int32_t i) -> const char* {
    static const char* g[] = {"(f)", "(..)", "z", nullptr};
    return i < 3 ? g[i] : nullptr;
  };
  list.SetItems(nullptr, gen, nullptr, 0);
  // Rows in parentheses are passed over, so "(f)" and "(..)" leave row 2.
  list.SelectFirstFile();
  EXPECT_EQ(list.GetSelectedIndex(), 2);
  list.RequestRefresh();
  EXPECT_EQ(list.RefreshRequested(), 1);
  // Changes only what the gadget shows; the model keeps "z", so code that reads the row's text
  // still gets the real name.
  list.SetRowText(2, "shown");
  EXPECT_STREQ(t.gadget->GetItemText(2), "shown");
  EXPECT_STREQ(list.GetItemText(2), "z");
  list.Clear();
  EXPECT_EQ(list.GetRowCount(), 0);
  EXPECT_EQ(t.gadget->GetCount(), 0);
}

TEST(ListList, PlaylistIsWrittenAtDestructionAndReadAtConstruction) {
  AppRig rig;
  {
    // The constructor already tries to read the file; as it does not exist yet, the list starts
    // empty.
    ListList list(3, "lists/mine.xspf", &rig.qel);
    EXPECT_TRUE(list.Items().empty());
    list.FindOrAddItem("paks/a b/one.mid", LISTLIST_LAST, -1);
    list.FindOrAddItem("x&y.wav", LISTLIST_LAST, -1);
  }
  const std::string text = rig.folder.Read("lists/mine.xspf");
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
            "  <trackList>\n"
            "    <track><location>file://paks/a b/one.mid</location></track>\n"
            "    <track><location>file://x&amp;y.wav</location></track>\n"
            "  </trackList>\n"
            "</playlist>\n");
  ListList again(3, "lists/mine.xspf", &rig.qel);
  EXPECT_EQ(Rows(again), (Strings{"paks/a b/one.mid", "x&y.wav"}));
  // A failed read also empties the list: the two rows read before are gone.
  EXPECT_EQ(again.ReadPlaylist("lists/none.xspf"), ZV_ERR_ARG);
  EXPECT_TRUE(again.Items().empty());
  rig.folder.Write("lists/empty.xspf", "");
  EXPECT_EQ(again.ReadPlaylist("lists/empty.xspf"), ZV_ERR_ARG);
  rig.folder.Write("lists/other.xspf", "<playlist><title>t</title></playlist>");
  // A document without locations is a valid, empty playlist, while a missing or zero-length file
  // is an error.
  EXPECT_EQ(again.ReadPlaylist("lists/other.xspf"), ZV_OK);
  EXPECT_EQ(again.WritePlaylist(nullptr), ZV_ERR_ARG);
}

TEST(ListList, PlaylistNamesThatAreNoTextAreLeftOutBothWays) {
  AppRig rig;
  {
    ListList list(3, "lists/odd.xspf", &rig.qel);
    list.FindOrAddItem("good.mid", LISTLIST_LAST, -1);
    // The byte FF cannot occur in UTF-8, so writing this name would spoil the whole document; it
    // alone is left out.
    list.FindOrAddItem("bad\xFF.mid", LISTLIST_LAST, -1);
    list.FindOrAddItem("\xC3\xA9t\xC3\xA9.wav", LISTLIST_LAST, -1);
  }
  const std::string text = rig.folder.Read("lists/odd.xspf");
  EXPECT_EQ(text.find("bad"), std::string::npos) << text;
  ListList again(3, "lists/odd.xspf", &rig.qel);
  EXPECT_EQ(Rows(again), (Strings{"good.mid", "\xC3\xA9t\xC3\xA9.wav"}));
  // Bare location elements without a playlist around them are still read. The name with the byte
  // FF is skipped without failing the read.
  rig.folder.Write("lists/found.xspf", "<location>file://a\xFF</location><location>file://b&#1;"
                                       "</location><location>file://c</location>");
  EXPECT_EQ(again.ReadPlaylist("lists/found.xspf"), ZV_OK);
  EXPECT_EQ(Rows(again), (Strings{"b&#1;", "c"})) << "a reference stays as it is written";
}

}  // namespace
