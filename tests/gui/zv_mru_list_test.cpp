// The recent-file list and its dialog: order, the newest 20, case, the
// byte-exact file with escaped paths, vanished files, the empty-list
// notice, choosing, browsing and clearing, and the toolkit's factories.
#include "gui/zv_mru_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "gui/zv_gadget_list.h"
#include "gui/zv_text_entry.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "tests/gui/standard_dialogs_helper.h"

namespace {

using Strings = std::vector<std::string>;

class Mru : public testing::Test {
 protected:
  Mru() { CopyGadgetContent(rig.folder.path()); }

  // A file that exists, by its absolute path.
  std::string File(const std::string& rel) {
    rig.folder.Write(rel, "x");
    return rig.folder / rel;
  }
  Strings Entries(const MruList& l) { return Strings(l.Entries().begin(), l.Entries().end()); }
  QelHostDialogsStandIn* Answers() {
    return static_cast<QelHostDialogsStandIn*>(rig.qel.hostDialogs.get());
  }

  DialogRig rig;
};

TEST_F(Mru, OrderTheNewestTwentyAndCase) {
  MruList list(&rig.context, "corvastrelle/tonmesh/mru.xml");
  EXPECT_EQ(list.FilePath(), rig.folder / "corvastrelle/tonmesh/mru.xml");
  Strings paths;
  for (int i = 0; i < 25; ++i) paths.push_back(File("m/p" + std::to_string(i) + ".tonmesh"));
  for (const std::string& p : paths) list.Add(p.c_str());
  EXPECT_EQ(list.Entries().size(), 25u);  // memory is not trimmed
  MruList again(&rig.context, "corvastrelle/tonmesh/mru.xml");
  again.Load();
  Strings newest(paths.rbegin(), paths.rbegin() + 20);
  EXPECT_EQ(Entries(again), newest);
  // Re-adding the third moves it first; the others keep their order.
  const std::string third = again.Entries()[2];
  again.Add(third.c_str());
  Strings moved = newest;
  moved.erase(moved.begin() + 2);
  moved.insert(moved.begin(), third);
  EXPECT_EQ(Entries(again), moved);
  // Paths differing in case are two entries.
  const std::string upper = File("m/Case.mid");
  const std::string lower = File("m/case.mid");
  again.Add(upper.c_str());
  again.Add(lower.c_str());
  EXPECT_EQ(again.Entries()[0], lower);
  EXPECT_EQ(again.Entries()[1], upper);
  // A vanished file is dropped at the next load.
  std::filesystem::remove(upper);
  again.Load();
  EXPECT_EQ(again.Entries()[0], lower);
  EXPECT_NE(again.Entries()[1], upper);
  EXPECT_EQ(again.Entries().size(), 19u);
}

TEST_F(Mru, TheFileIsByteExactAndEscaped) {
  EXPECT_EQ(MruList::Format({"/a/b.tonmesh"}),
            "<?xml version=\"1.0\"?>\n<mrulist>\n  <mru path=\"/a/b.tonmesh\"></mru>\n</mrulist>\n");
  EXPECT_EQ(MruList::Format({}), "<?xml version=\"1.0\"?>\n<mrulist>\n</mrulist>\n");
  MruList list(&rig.context, "corvastrelle/synvale/mru.xml");
  list.Add("/a/b.tonmesh");  // Add saves even for a file that is not there
  EXPECT_EQ(rig.folder.Read("corvastrelle/synvale/mru.xml"), MruList::Format({"/a/b.tonmesh"}));
  // The five special characters go out as entities and come back.
  const std::string odd = File("odd/R&B \"live\" <1> 'x'.mid");
  list.Add(odd.c_str());
  const std::string text = rig.folder.Read("corvastrelle/synvale/mru.xml");
  EXPECT_NE(text.find("R&amp;B &quot;live&quot; &lt;1&gt; &apos;x&apos;.mid"), std::string::npos);
  MruList back(&rig.context, "corvastrelle/synvale/mru.xml");
  back.Load();
  EXPECT_EQ(Entries(back), (Strings{odd}));  // /a/b.tonmesh is not on disk
  // Reading takes only <mru ...></mru> elements and their path.
  const std::string loose =
      "junk <MRU Path=\"/x\"></MRU> <mru name=\"n\"></mru> <mru path=\"\"></mru>"
      "<mru path=\"/y&amp;z\" ></mru> <mru path=\"/unclosed";
  EXPECT_EQ(MruList::Parse(loose.data(), loose.size()), (Strings{"/x", "/y&z"}));
  // A list that cannot be written keeps the old file.
  std::filesystem::permissions(rig.folder / "corvastrelle/synvale",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {  // root writes anyway
    EXPECT_EQ(back.Save(), ZV_ERR_ARG);
  }
  std::filesystem::permissions(rig.folder / "corvastrelle/synvale", std::filesystem::perms::owner_all);
  EXPECT_EQ(rig.folder.Read("corvastrelle/synvale/mru.xml"), text);
}

// The list's file is written only when what it holds changes: not for a
// path already first, not for a list read and saved as it was, and not at
// all for an empty list where there is none.
TEST_F(Mru, TheFileIsWrittenOnlyWhenWhatItHoldsChanges) {
  const std::string file = rig.folder / "corvastrelle/tonmesh/mru.xml";
  auto inode = [&] {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  MruList list(&rig.context, "corvastrelle/tonmesh/mru.xml");
  list.Clear();
  EXPECT_EQ(list.Save(), ZV_OK);
  EXPECT_FALSE(rig.folder.Exists("corvastrelle/tonmesh/mru.xml")) << "nothing to hold";
  const std::string a = File("m/a.tonmesh");
  const std::string b = File("m/b.tonmesh");
  list.Add(a.c_str());
  const ino_t first = inode();
  ASSERT_NE(first, ino_t(0));
  list.Add(a.c_str());
  EXPECT_EQ(inode(), first) << "already first";
  MruList again(&rig.context, "corvastrelle/tonmesh/mru.xml");
  again.Load();
  EXPECT_EQ(again.Save(), ZV_OK);
  EXPECT_EQ(inode(), first) << "read and saved as it was";
  again.Add(b.c_str());
  EXPECT_NE(inode(), first);
  EXPECT_EQ(Entries(again), (Strings{b, a}));
}

TEST(MruListText, ReadWriteReadIsAFixedPoint) {
  std::string fifteen;
  Strings fourteen;
  for (int i = 0; i < 14; ++i) {
    fourteen.push_back("/m/p" + std::to_string(i));
    fifteen += "<mru path=\"" + fourteen.back() + "\"></mru>";
  }
  struct Case {
    const char* name;
    std::string text;
    Strings kept;
  } cases[] = {
      {"a byte that is not UTF-8 hides a quote",
       "<mrulist>\n<mru path=\"a\xFFh=\"a\xFF b\"> b\"></mru><mru path=\"c\"></mru></mrulist>",
       {"c"}},
      {"fifteen paths, one not UTF-8", fifteen + "<mru path=\"/m/\xC3(\"></mru>", fourteen},
      {"a NUL first", std::string("<mru path=\"\0x\"></mru><mru path=\"/d\"></mru>", 42), {"/d"}},
      {"a control character", "<mru path=\"/a\x01\"></mru><mru path=\"/e\"></mru>", {"/e"}},
      {"an overlong form and a surrogate",
       "<mru path=\"\xC0\xAF\"></mru><mru path=\"\xED\xA0\x80\"></mru><mru path=\"/\xC3\xA9\"></mru>",
       {"/\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Strings first = MruList::Parse(c.text.data(), c.text.size());
    EXPECT_EQ(first, c.kept);
    for (const std::string& p : first) EXPECT_TRUE(TonmeshXml_IsText(p)) << p;
    const std::string written = MruList::Format(std::deque<std::string>(first.begin(), first.end()));
    EXPECT_EQ(MruList::Parse(written.data(), written.size()), first);
  }
  // A path that is no text, added in memory, is never written.
  EXPECT_EQ(MruList::Format({"/ok", "/bad\xFF", "/x\x02"}), MruList::Format({"/ok"}));
}

TEST_F(Mru, TheDialogShowsTheEntriesThatStillExist) {
  MruList list(&rig.context, "mru.xml");
  const std::string kept = File("songs/kept.mid");
  const std::string gone = File("songs/gone.mid");
  list.Add(gone.c_str());
  list.Add(kept.c_str());
  std::filesystem::remove(gone);
  ZvFileDialogRequest r;
  auto* d = new ZvDialog_MruDialog;
  ASSERT_EQ(d->Build(rig.host, rig.root, r, &list), 1);
  Place(rig, d);
  EXPECT_EQ(Rows(d->GetFileList()), (Strings{"kept.mid"}));
  EXPECT_EQ(rig.host->GetFocusWidget(), d->GetBrowseButton());
  // Chosen: the full path is the answer.
  d->GetFileList()->Select(0);
  d->EntryChosen();
  EXPECT_TRUE(d->IsDone());
  ZvFileDialogRequest out;
  EXPECT_EQ(d->GetResult(&out), 1);
  EXPECT_EQ(std::string(out.fullPath), kept);
  EXPECT_STREQ(out.fileName, "kept.mid");
  Drop(rig, d);
  // A file deleted while the dialog is open leaves the list when chosen.
  auto* e = new ZvDialog_MruDialog;
  ASSERT_EQ(e->Build(rig.host, rig.root, r, &list), 1);
  Place(rig, e);
  std::filesystem::remove(kept);
  e->GetFileList()->Select(0);
  e->EntryChosen();
  EXPECT_FALSE(e->IsDone());
  EXPECT_EQ(e->GetFileList()->GetCount(), 0);
  EXPECT_TRUE(list.Entries().empty());
  Drop(rig, e);
}

TEST_F(Mru, AnEmptyListSaysSoOnce) {
  MruList list(&rig.context, "mru.xml");
  ZvFileDialogRequest r;
  auto* d = new ZvDialog_MruDialog;
  ASSERT_EQ(d->Build(rig.host, rig.root, r, &list), 1);
  Place(rig, d);
  // Not while it is being built: right after, on the host's queue.
  EXPECT_EQ(Answers()->messageBoxes, 0);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    rig.host->ProcessEvents();
  }
  EXPECT_EQ(Answers()->messageBoxes, 1);
  EXPECT_EQ(Answers()->lastCaption, "You have no files in the list.");
  EXPECT_EQ(rig.host->GetFocusWidget(), d->GetBrowseButton());
  Drop(rig, d);
}

TEST_F(Mru, ClearAsksFirst) {
  MruList list(&rig.context, "mru.xml");
  list.Add(File("a.mid").c_str());
  list.Add(File("b.mid").c_str());
  ZvFileDialogRequest r;
  auto* d = new ZvDialog_MruDialog;
  ASSERT_EQ(d->Build(rig.host, rig.root, r, &list), 1);
  Place(rig, d);
  Answers()->messageBoxAnswer = 0;
  d->ClearList();
  EXPECT_EQ(list.Entries().size(), 2u);
  EXPECT_EQ(Answers()->lastCaption, "Clear the file list?");
  Answers()->messageBoxAnswer = 1;
  d->ClearList();
  EXPECT_TRUE(list.Entries().empty());
  EXPECT_EQ(d->GetFileList()->GetCount(), 0);
  EXPECT_EQ(rig.folder.Read("mru.xml"), MruList::Format({}));
  Drop(rig, d);
}

TEST_F(Mru, RunnerBrowseAndTheServicesInterface) {
  MruList list(&rig.context, "mru.xml");
  const std::string song = File("lib/song.mid");
  list.Add(song.c_str());
  ZvFileDialogRequest r;
  r.options = ZV_FILE_MUST_EXIST;
  QueueKey(rig, ZV_KEY_TAB);     // browse -> clear
  QueueKey(rig, ZV_KEY_TAB);     // -> OK
  QueueKey(rig, ZV_KEY_ACTION);  // OK: the selected entry
  EXPECT_EQ(ZvRunMruDialog(rig.host, rig.root, &r, &list), 1);
  EXPECT_EQ(std::string(r.fullPath), song);
  // Browse: the file dialog over the request; its answer is the answer.
  ZvFileDialogRequest b;
  b.options = ZV_FILE_MUST_EXIST;
  b.openOnFiles = 1;
  ZvFileDialog_SetField(b.folder, (rig.folder / "lib").c_str());
  QueueKey(rig, ZV_KEY_ACTION);        // the focused browse button
  QueueKey(rig, ZV_KEY_DOWN, 150);     // in the file dialog: song.mid
  QueueKey(rig, ZV_KEY_SOFT_OK, 200);
  EXPECT_EQ(ZvRunMruDialog(rig.host, rig.root, &b, &list), 1);
  EXPECT_EQ(std::string(b.fullPath), song);
  // Cancel, and a run that did not happen, answer 0.
  QueueKey(rig, ZV_KEY_SOFT_CANCEL);
  EXPECT_EQ(ZvRunMruDialog(rig.host, rig.root, &r, &list), 0);
  rig.qel.modalDialogsEnabled.store(0);
  EXPECT_EQ(ZvRunMruDialog(rig.host, rig.root, &r, &list), 0);
  rig.qel.modalDialogsEnabled.store(1);

  // The toolkit's factories give the context MruLists, and its dialogs
  // reach the recent-files dialog.
  ZvContext zv("", 0);
  QelContext qel;
  ASSERT_EQ(qel.Init(&zv, &ZvGui_HostFactories()), 1);
  auto* tonmesh = dynamic_cast<MruList*>(qel.mruTonmesh.get());
  ASSERT_NE(tonmesh, nullptr);
  EXPECT_STREQ(tonmesh->Path(), "corvastrelle/tonmesh/mru.xml");
  EXPECT_STREQ(qel.mruSynvale->Path(), "corvastrelle/synvale/mru.xml");
  auto* dialogs = dynamic_cast<ZvHostDialogs*>(qel.hostDialogs.get());
  ASSERT_NE(dialogs, nullptr);
  zv.hostSurface = rig.host;
  tonmesh->Add(song.c_str());
  QueueKey(rig, ZV_KEY_TAB);
  QueueKey(rig, ZV_KEY_TAB);
  QueueKey(rig, ZV_KEY_ACTION);
  std::string path;
  EXPECT_EQ(dialogs->ChooseRecentFile(tonmesh, ".mid", "/", &path), 1);
  EXPECT_EQ(path, song);
  // The item and folder selectors through the same interface.
  QueueKey(rig, ZV_KEY_DOWN);
  QueueKey(rig, ZV_KEY_ACTION);
  EXPECT_EQ(dialogs->ChooseItem("Pick", {"a", "b", "c"}, 0), 1);
  QueueKey(rig, ZV_KEY_SOFT_OK);
  std::string folder;
  EXPECT_EQ(dialogs->ChooseFolder("Where it goes", "/Music", "", &folder), 1);
  EXPECT_EQ(folder, "/Music");
  QueueKey(rig, ZV_KEY_SOFT_CANCEL);
  EXPECT_EQ(dialogs->ChooseFolder(nullptr, "/Music", "", &folder), 0);
}

}  // namespace

namespace {

// A list file that is there but cannot be read is the user's: loading
// leaves it as it is (and says so once), and only a change moves it aside
// to "mru.xml.bad" before the new list is written; a folder or FIFO in its
// place is never written. A readable list keeps its entries when a path is
// added before anything loaded it.
TEST_F(Mru, AListThatCannotBeReadIsKept) {
  const std::string rel = "corvastrelle/tonmesh/mru.xml";
  const std::string file = rig.folder / rel;
  const std::string added = File("m/new.tonmesh");
  const std::string kept = File("m/kept.tonmesh");
  struct Case {
    const char* name;
    std::function<void()> make;
    bool regular;
    const char* said;
  };
  const std::string good = MruList::Format({kept});
  const Case cases[] = {
      {"no text", [&] { rig.folder.Write(rel, std::string(100, '\0')); }, true, "does not hold"},
      {"cut short", [&] { rig.folder.Write(rel, good.substr(0, good.size() - 12)); }, true,
       "cut short"},
      {"too large",
       [&] { rig.folder.Write(rel, good + std::string(ZV_MRU_MAX_BYTES, ' ')); }, true,
       "larger than"},
      {"a folder", [&] { std::filesystem::create_directories(file); }, false, "is a folder"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false, "is a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file);
    std::filesystem::remove_all(file + ".bad");
    c.make();
    const std::string before = c.regular ? rig.folder.Read(rel) : std::string();
    MruList list(&rig.context, rel.c_str());
    testing::internal::CaptureStderr();
    list.Load();
    list.Load();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(list.Entries().empty());
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (c.regular) {
      EXPECT_EQ(rig.folder.Read(rel), before);
    }
    list.Add(added.c_str());
    if (c.regular) {
      EXPECT_EQ(rig.folder.Read(rel + ".bad"), before) << "kept beside";
      EXPECT_EQ(rig.folder.Read(rel), MruList::Format({added}));
    } else {
      EXPECT_EQ(std::filesystem::is_directory(file), std::string(c.name) == "a folder");
      EXPECT_EQ(std::filesystem::is_fifo(file), std::string(c.name) == "a FIFO");
      EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
    }
  }
  // A readable list that nothing loaded yet keeps its entries.
  std::filesystem::remove_all(file);
  rig.folder.Write(rel, good);
  MruList fresh(&rig.context, rel.c_str());
  fresh.Add(added.c_str());
  EXPECT_EQ(rig.folder.Read(rel), MruList::Format({added, kept}));
}

}  // namespace
