// The file and folder dialogs over a temporary tree and a mounted zip:
// filters, folder rows, up and "(..)", the acceptance callback, the answer's
// checks and lengths, the folder page, the folder selector, the runners and
// the host's own open and save dialogs.
#include "gui/zv_file_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_gadget_list.h"
#include "mixer/qel_context.h"
#include "tests/common/scoped_env.h"
#include "tests/common/stand_in_programs.h"
#include "tests/gui/standard_dialogs_helper.h"

namespace {

using Strings = std::vector<std::string>;

class FileDialogs : public testing::Test {
 protected:
  FileDialogs() {
    CopyGadgetContent(rig.folder.path());
    for (const char* f : {"song.MID", "a.wav", "README", "x.kar"})
      rig.folder.Write(std::string("Storage/Music/") + f, "data");
    std::filesystem::create_directories(rig.folder / "Storage/Music/Beta");
    std::filesystem::create_directories(rig.folder / "Storage/Music/alpha");
  }
  ~FileDialogs() override {
    for (ZvDialog* d : built_) Drop(rig, d);
  }

  ZvDialog_FileDialog* Open(const char* folder, const char* filter, uint32_t options = 0,
                            const char* name = "") {
    ZvFileDialogRequest r;
    r.options = options;
    r.openOnFiles = 1;
    ZvFileDialog_SetField(r.folder, folder);
    ZvFileDialog_SetField(r.filter, filter);
    ZvFileDialog_SetField(r.fileName, name);
    r.accept = accept;
    r.acceptContext = this;
    auto* d = new ZvDialog_FileDialog;
    EXPECT_EQ(d->Build(rig.host, rig.root, r), 1);
    Place(rig, d);
    built_.push_back(d);
    return d;
  }
  Strings Listed(ZvDialog_FileDialog* d) { return Rows(d->GetFileList()); }

  // The desktop's own tools never run here unless a test puts stand-ins.
  StandInPrograms noDesktopTools;
  DialogRig rig;
  ZvFileAcceptFn accept = nullptr;
  std::vector<ZvDialog*> built_;
};

TEST_F(FileDialogs, FiltersAndRows) {
  struct Case {
    const char* filter;
    Strings rows;
  };
  const Case cases[] = {
      {".mid;.kar", {"(..)", "(alpha)", "(Beta)", "README", "song.MID", "x.kar"}},
      {"*.mid", {"(..)", "(alpha)", "(Beta)", "README", "song.MID"}},
      {".*", {"(..)", "(alpha)", "(Beta)", "a.wav", "README", "song.MID", "x.kar"}},
      {"*.*", {"(..)", "(alpha)", "(Beta)", "a.wav", "README", "song.MID", "x.kar"}},
      {"", {"(..)", "(alpha)", "(Beta)", "a.wav", "README", "song.MID", "x.kar"}},
      {".WAV", {"(..)", "(alpha)", "(Beta)", "a.wav", "README"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ZvDialog_FileDialog* d = Open("/Storage/Music", c.filter);
    EXPECT_EQ(Listed(d), c.rows);
    EXPECT_EQ(d->GetFileList()->GetSelectedIndex(), 0);
    EXPECT_FALSE(d->IsFolderPage());
  }
  // The root has no way up.
  ZvDialog_FileDialog* root = Open("/", ".*");
  ASSERT_GT(root->GetFileList()->GetCount(), 0);
  EXPECT_STRNE(root->GetFileList()->GetItemText(0), "(..)");
  EXPECT_TRUE(ZvFileDialog_FilterAccepts(".mid", "noext"));
  EXPECT_FALSE(ZvFileDialog_FilterAccepts(".mid", "a.mid.wav"));
}

TEST_F(FileDialogs, UpAndFolderRows) {
  ZvDialog_FileDialog* d = Open("/Storage/Music", ".*");
  ZvGadget_List* list = d->GetFileList();
  // "(..)" from /Storage/Music shows /Storage.
  list->Select(0);
  d->FileListChoice();
  EXPECT_STREQ(d->GetFolderText(), "/Storage");
  EXPECT_EQ(Listed(d), (Strings{"(..)", "(Music)"}));
  // Entering a folder row.
  list->Select(1);
  d->FileListChoice();
  EXPECT_STREQ(d->GetFolderText(), "/Storage/Music");
  list->Select(2);  // (Beta)
  d->FileListChoice();
  EXPECT_STREQ(d->GetFolderText(), "/Storage/Music/Beta");
  EXPECT_EQ(Listed(d), (Strings{"(..)"}));
  // Up twice reaches /Storage, then "/", which stays.
  d->Up();
  d->Up();
  EXPECT_STREQ(d->GetFolderText(), "/Storage");
  d->Up();
  EXPECT_STREQ(d->GetFolderText(), "/");
  d->Up();
  EXPECT_STREQ(d->GetFolderText(), "/");
  // A folder relative to the storage root goes up to the root itself ("."),
  // which lists the storage root without a way further up; its folder rows
  // lead back to relative folders.
  d->SetFolderText("Storage");
  d->Up();
  EXPECT_STREQ(d->GetFolderText(), ".");
  const Strings top = Listed(d);
  ASSERT_FALSE(top.empty());
  EXPECT_NE(top[0], "(..)");
  EXPECT_NE(std::find(top.begin(), top.end(), "(Storage)"), top.end());
  d->Up();
  EXPECT_STREQ(d->GetFolderText(), ".");
  list->Select(static_cast<int32_t>(std::find(top.begin(), top.end(), "(Storage)") - top.begin()));
  d->FileListChoice();
  EXPECT_STREQ(d->GetFolderText(), "Storage");
  EXPECT_EQ(Listed(d), (Strings{"(..)", "(Music)"}));
  // A file named at the storage root is answered by its name alone.
  ZvDialog_FileDialog* s = Open(".", ".*", ZV_FILE_SAVE, "top.mid");
  s->Ok();
  ZvFileDialogRequest answer;
  EXPECT_EQ(s->GetResult(&answer), ZV_FILE_OK);
  EXPECT_STREQ(answer.fullPath, "top.mid");
  // One relative to the storage root stays relative, by "(..)" too.
  d->SetFolderText("corvastrelle/tonmesh/mixes/sub");
  d->Up();
  EXPECT_STREQ(d->GetFolderText(), "corvastrelle/tonmesh/mixes");
  d->SetFolderText("corvastrelle/tonmesh/mixes/sub/");
  d->GetFileList()->Clear();
  d->GetFileList()->AddItem("(..)", ZV_LIST_APPEND);
  d->GetFileList()->Select(0);
  d->FileListChoice();
  EXPECT_STREQ(d->GetFolderText(), "corvastrelle/tonmesh/mixes");
  // Through the keys: the list takes the focus, 32050 comes from the action
  // key, the soft keys answer.
  ZvDialog_FileDialog* k = Open("/Storage/Music", ".mid");
  k->GetFileList()->Select(0);
  rig.Key(ZV_KEY_ACTION);
  EXPECT_STREQ(k->GetFolderText(), "/Storage");
}

TEST_F(FileDialogs, TheAcceptanceCallbackHidesFiles) {
  accept = [](void* self, const char* full, const char* name, int32_t flag) -> int32_t {
    EXPECT_EQ(flag, 1);
    EXPECT_NE(std::string(full).find("/Storage/Music/"), std::string::npos);
    (void)self;
    return std::string(name) == "README" ? 0 : 1;
  };
  EXPECT_EQ(Listed(Open("/Storage/Music", ".mid")), (Strings{"(..)", "(alpha)", "(Beta)", "song.MID"}));
}

TEST_F(FileDialogs, NamesAndAnswers) {
  // A proposed name in the folder is selected (any case); one that is not
  // stays in save mode and is emptied in open mode.
  ZvDialog_FileDialog* open = Open("/Storage/Music", ".*", 0, "SONG.mid");
  EXPECT_STREQ(open->GetFileList()->GetSelectedText(), "song.MID");
  ZvDialog_FileDialog* gone = Open("/Storage/Music", ".*", 0, "new.mid");
  EXPECT_STREQ(gone->GetNameText(), "");
  ZvDialog_FileDialog* save = Open("/Storage/Music", ".*", ZV_FILE_SAVE, "new.mid");
  EXPECT_STREQ(save->GetNameText(), "new.mid");
  EXPECT_EQ(save->GetFileList()->GetSelectedIndex(), 0);

  const std::string music = "/Storage/Music";
  struct Case {
    uint32_t options;
    std::string name;
    int32_t result;
    std::string full;
  };
  const Case cases[] = {
      {0, "  song.MID \t", ZV_FILE_OK, music + "/song.MID"},
      {ZV_FILE_SAVE, "new.mid", ZV_FILE_OK, music + "/new.mid"},
      {ZV_FILE_MUST_EXIST, "song.MID", ZV_FILE_OK, music + "/song.MID"},
      {ZV_FILE_MUST_EXIST, "nothing.mid", ZV_FILE_REJECTED, music + "/nothing.mid"},
      {ZV_FILE_MUST_EXIST, "alpha", ZV_FILE_REJECTED, music + "/alpha"},
      {ZV_FILE_MUST_EXIST | ZV_FILE_MUST_BE_FOLDER, "alpha", ZV_FILE_OK, music + "/alpha"},
      {ZV_FILE_MUST_EXIST | ZV_FILE_MUST_BE_FOLDER, "song.MID", ZV_FILE_REJECTED,
       music + "/song.MID"},
      // A name longer than its field, or a path that would not fit.
      {ZV_FILE_SAVE, std::string(300, 'a'), ZV_FILE_REJECTED, ""},
      {ZV_FILE_SAVE, std::string(250, 'b'), ZV_FILE_REJECTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvDialog_FileDialog* d = Open(music.c_str(), ".*", c.options | ZV_FILE_SAVE);
    d->SetNameText(c.name.c_str());
    d->Ok();
    EXPECT_TRUE(d->IsDone());
    ZvFileDialogRequest out;
    EXPECT_EQ(d->GetResult(&out), c.result);
    EXPECT_EQ(std::string(out.fullPath), c.full);
    EXPECT_EQ(std::string(out.folder), music);
  }
  // A folder longer than its field is refused, not cut.
  const std::string deep = music + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  std::filesystem::create_directories(rig.folder / deep.substr(1));
  ZvDialog_FileDialog* d = Open(music.c_str(), ".*", ZV_FILE_SAVE);
  d->SetFolderText(deep.c_str());
  d->SetNameText("x");
  d->Ok();
  ZvFileDialogRequest out;
  EXPECT_EQ(d->GetResult(&out), ZV_FILE_REJECTED);
  EXPECT_STREQ(out.folder, "");
  EXPECT_STREQ(out.fullPath, "");
  // Cancel answers 0 with the folder filled.
  ZvDialog_FileDialog* c = Open(music.c_str(), ".*");
  rig.Key(ZV_KEY_SOFT_CANCEL);
  EXPECT_EQ(c->GetResult(&out), ZV_FILE_CANCELLED);
  EXPECT_STREQ(out.fullPath, "");
  // A file row chosen answers at once.
  ZvDialog_FileDialog* f = Open(music.c_str(), ".mid");
  f->GetFileList()->Select(f->GetFileList()->FindItem("song.MID", -1, 0));
  f->FileListChoice();
  EXPECT_EQ(f->GetResult(&out), ZV_FILE_OK);
  EXPECT_EQ(std::string(out.fullPath), music + "/song.MID");
  // Nothing named: no answer.
  ZvDialog_FileDialog* e = Open((music + "/Beta").c_str(), ".*", ZV_FILE_SAVE);
  e->Ok();
  EXPECT_EQ(e->GetResult(&out), ZV_FILE_REJECTED);
}

TEST_F(FileDialogs, AFolderInAMountedZipBrowsesLikeOneOnDisk) {
  const std::string zip = rig.folder / "pack.zip";
  ASSERT_TRUE(WriteZip(zip, {{"packs/demo/one.mid", "1"},
                             {"packs/demo/sub/two.mid", "2"},
                             {"packs/demo/skip.wav", "3"},
                             {"packs/other.txt", "4"}}));
  ASSERT_NE(rig.context.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr);
  ZvDialog_FileDialog* d = Open("/packs", ".mid", ZV_FILE_MUST_EXIST);
  EXPECT_EQ(Listed(d), (Strings{"(..)", "(demo)"}));
  d->GetFileList()->Select(1);
  d->FileListChoice();
  EXPECT_STREQ(d->GetFolderText(), "/packs/demo");
  EXPECT_EQ(Listed(d), (Strings{"(..)", "(sub)", "one.mid"}));
  d->GetFileList()->Select(2);
  d->FileListChoice();
  ZvFileDialogRequest out;
  EXPECT_EQ(d->GetResult(&out), ZV_FILE_OK);
  EXPECT_STREQ(out.fullPath, "/packs/demo/one.mid");
}

TEST_F(FileDialogs, TheFolderPage) {
  ZvFileDialogRequest r;
  ZvFileDialog_SetField(r.folder, "/Storage/Music");
  ZvFileDialog_SetField(r.secondFolder, "/Storage");
  auto* d = new ZvDialog_FileDialog;
  ASSERT_EQ(d->Build(rig.host, rig.root, r), 1);
  Place(rig, d);
  built_.push_back(d);
  // More than one folder to offer: it opens on the folder page.
  ASSERT_TRUE(d->IsFolderPage());
  ZvGadget_List* folders = d->GetFolderList();
  const std::string documents = d->GetDocumentsFolder();
  Strings expected{"/Storage/Music", "/Storage"};
  if (!documents.empty()) expected.push_back(documents);
  EXPECT_EQ(Rows(folders), expected);
  EXPECT_FALSE(d->GetFileList()->IsVisible());
  // Choosing a folder goes to the file page on it.
  folders->Select(1);
  rig.Key(ZV_KEY_SOFT_OK);
  EXPECT_FALSE(d->IsFolderPage());
  EXPECT_STREQ(d->GetFolderText(), "/Storage");
  EXPECT_FALSE(d->IsDone());
  // Home opens it again; cancel there goes back, cancel on the file page
  // ends the dialog.
  d->ShowFolderList(true);
  EXPECT_TRUE(d->IsFolderPage());
  rig.Key(ZV_KEY_SOFT_CANCEL);
  EXPECT_FALSE(d->IsFolderPage());
  EXPECT_FALSE(d->IsDone());
  rig.Key(ZV_KEY_SOFT_CANCEL);
  EXPECT_TRUE(d->IsDone());
  EXPECT_EQ(d->GetResultCode(), ZV_FILE_CANCELLED);
}

TEST_F(FileDialogs, TitlesFromTheCatalogue) {
  struct Case {
    uint32_t options;
    const char* title;
  };
  const Case cases[] = {
      {0, "Open File"},
      {ZV_FILE_SAVE, "Save File"},
      {ZV_FILE_TITLE_CHOOSE_FOLDER, "Choose Folder"},
      {ZV_FILE_TITLE_CHOOSE_FILE, "Choose File"},
      {ZV_FILE_TITLE_IMPORT, "Import File"},
      {ZV_FILE_SAVE | ZV_FILE_TITLE_IMPORT, "Save File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ZvDialog_FileDialog* d = Open("/Storage", ".*", c.options);
    EXPECT_STREQ(d->GetTitle(), c.title);
    EXPECT_STREQ(d->FindGadget("titletext")->GetText(), c.title);
  }
}

TEST_F(FileDialogs, FolderSelector) {
  ZvFolderSelectorRequest r;
  ZvFileDialog_SetField(r.firstFolder, "/storage/music");
  ZvFileDialog_SetField(r.secondFolder, "/Storage/Music");
  auto* d = new ZvDialog_FolderSelectorDialog;
  ASSERT_EQ(d->Build(rig.host, rig.root, r), 1);
  Place(rig, d);
  built_.push_back(d);
  EXPECT_STREQ(d->GetTitle(), "Select Folder");
  ZvGadget_List* list = d->GetList();
  ASSERT_GE(list->GetCount(), 2);
  EXPECT_EQ(list->GetSelectedIndex(), 0);
  // The documents row shows "Documents".
  const std::string documents = d->GetDocumentsFolder();
  ASSERT_FALSE(documents.empty());
  // The first folder given once (the selector compares exactly), selected
  // without case.
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(documents, list->GetItemText(2));
  list->Select(1);
  rig.Key(ZV_KEY_SOFT_OK);
  ZvFolderSelectorRequest out;
  EXPECT_EQ(d->GetResult(&out), 1);
  EXPECT_STREQ(out.chosenFolder, "/Storage/Music");
  EXPECT_EQ(out.chosenIndex, 1);

  EXPECT_STREQ(d->FindGadget("titletext")->GetText(), "Select Folder") << "without a caption";

  // No row selected: -999 and an empty folder. A caption says what the
  // folder is for above the list.
  ZvFolderSelectorRequest none;
  ZvFileDialog_SetField(none.caption, "Choose the folder for your recordings");
  auto* e = new ZvDialog_FolderSelectorDialog;
  ASSERT_EQ(e->Build(rig.host, rig.root, none), 1);
  Place(rig, e);
  built_.push_back(e);
  EXPECT_STREQ(e->FindGadget("titletext")->GetText(), "Choose the folder for your recordings");
  e->GetList()->Clear();
  e->Finish(1);
  EXPECT_EQ(e->GetResult(&out), ZV_ERR_ARG);
  EXPECT_STREQ(out.chosenFolder, "");
}

// The row texts the folder lists draw, through their text filter.
TEST_F(FileDialogs, TheDocumentsRowShowsDocuments) {
  TextLogFont* font = rig.InstallFont(10, 6, 11);
  ZvFolderSelectorRequest r;
  ZvFileDialog_SetField(r.firstFolder, "/Storage/Music");
  auto* d = new ZvDialog_FolderSelectorDialog;
  ASSERT_EQ(d->Build(rig.host, rig.root, r), 1);
  Place(rig, d);
  built_.push_back(d);
  font->drawn.clear();
  auto gc = rig.Context();
  rig.host->Paint(gc.get());
  const Strings texts = font->Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Documents"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "/Storage/Music"), texts.end());
}

// Storage cards are offered by their mount paths and shown by their volume
// names, on the folder page and in the folder selector.
TEST_F(FileDialogs, StorageCardsShowTheirVolumeNames) {
  TextLogFont* font = rig.InstallFont(10, 6, 11);
  ZvTempFolder media;
  std::filesystem::create_directories(media / "MY CARD");
  auto cards = std::make_unique<ScopedEnv>("TONMESH_MEDIA_ROOT", media.path());
  ZvFileDialogRequest r;
  ZvFileDialog_SetField(r.folder, "/Storage/Music");
  auto* d = new ZvDialog_FileDialog;
  ASSERT_EQ(d->Build(rig.host, rig.root, r), 1);
  Place(rig, d);
  built_.push_back(d);
  ZvFolderSelectorRequest f;
  ZvFileDialog_SetField(f.firstFolder, "/Storage");
  auto* selector = new ZvDialog_FolderSelectorDialog;
  ASSERT_EQ(selector->Build(rig.host, rig.root, f), 1);
  cards.reset();  // the dialogs keep the cards they listed
  Place(rig, selector);
  built_.push_back(selector);
  const std::string card = media / "MY CARD";
  for (ZvGadget_List* list : {d->GetFolderList(), selector->GetList()}) {
    const Strings rows = Rows(list);
    EXPECT_NE(std::find(rows.begin(), rows.end(), card), rows.end());
  }
  ASSERT_TRUE(d->IsFolderPage());
  ZvGadget_List* folders = d->GetFolderList();
  folders->Select(folders->FindItem(card.c_str(), -1, 0));
  font->drawn.clear();
  auto gc = rig.Context();
  rig.host->Paint(gc.get());
  const Strings texts = font->Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "MY CARD"), 2);
  EXPECT_EQ(std::find(texts.begin(), texts.end(), card), texts.end());
  // Chosen, the card is the folder listed.
  d->FolderListChoice();
  EXPECT_EQ(std::string(d->GetFolderText()), card);
}

// The folder page's last row hands over to the desktop's chooser, and only
// when the desktop has one.
TEST_F(FileDialogs, TheDesktopChooserRowRunsTheDesktopsChooser) {
  StandInPrograms tools;
  const std::string music = rig.folder / "Storage/Music";
  auto folderPage = [this](uint32_t options, const char* name) {
    ZvFileDialogRequest r;
    r.options = options;
    ZvFileDialog_SetField(r.folder, "/Storage/Music");
    ZvFileDialog_SetField(r.secondFolder, "/Storage");
    ZvFileDialog_SetField(r.filter, ".mid;.KAR");
    ZvFileDialog_SetField(r.fileName, name);
    auto* d = new ZvDialog_FileDialog;
    EXPECT_EQ(d->Build(rig.host, rig.root, r), 1);
    Place(rig, d);
    built_.push_back(d);
    return d;
  };
  auto chooseLastRow = [this](ZvDialog_FileDialog* d) {
    ZvGadget_List* folders = d->GetFolderList();
    folders->Select(folders->GetCount() - 1);
    rig.Key(ZV_KEY_SOFT_OK);
  };
  // Without zenity or kdialog there is no such row.
  ZvDialog_FileDialog* plain = folderPage(0, "");
  ASSERT_TRUE(plain->IsFolderPage());
  Strings rows = Rows(plain->GetFolderList());
  EXPECT_EQ(std::find(rows.begin(), rows.end(), "Desktop File Chooser"), rows.end());

  // zenity: the chosen path fills the folder and name; the storage folder is
  // handed over by its real path.
  tools.Add("zenity", 0, music + "/song.MID\n");
  ZvDialog_FileDialog* d = folderPage(0, "");
  ASSERT_TRUE(d->IsFolderPage());
  rows = Rows(d->GetFolderList());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), "Desktop File Chooser");
  chooseLastRow(d);
  EXPECT_EQ(tools.Calls("zenity"),
            (std::vector<Strings>{{"--file-selection", "--filename=" + music + "/",
                                   "--file-filter=*.mid *.MID *.kar *.KAR"}}));
  EXPECT_FALSE(d->IsFolderPage());
  EXPECT_EQ(std::string(d->GetFolderText()), music);
  EXPECT_STREQ(d->GetNameText(), "song.MID");
  ZvFileDialogRequest out;
  EXPECT_EQ(d->GetResult(&out), ZV_FILE_OK);
  EXPECT_EQ(std::string(out.fullPath), music + "/song.MID");

  // Cancel there changes nothing.
  tools.Add("zenity", 1);
  ZvDialog_FileDialog* cancelled = folderPage(0, "");
  chooseLastRow(cancelled);
  EXPECT_EQ(tools.Calls("zenity").size(), 2u);
  EXPECT_STREQ(cancelled->GetFolderText(), "/Storage/Music");
  EXPECT_STREQ(cancelled->GetNameText(), "");

  // kdialog when zenity is absent; saving proposes the name.
  std::filesystem::remove(tools.Folder() + "/zenity");
  tools.Add("kdialog", 0, music + "/new take.mid\n");
  ZvDialog_FileDialog* save = folderPage(ZV_FILE_SAVE, "take.mid");
  chooseLastRow(save);
  EXPECT_EQ(tools.Calls("kdialog"),
            (std::vector<Strings>{{"--getsavefilename", music + "/take.mid", "*.mid *.MID"}}));
  EXPECT_STREQ(save->GetNameText(), "new take.mid");
}

TEST_F(FileDialogs, RunnersAnswerThroughTheRequest) {
  // Keys queued for the modal loop: down to song.MID, then choose it.
  ZvFileDialogRequest r;
  r.openOnFiles = 1;
  r.options = ZV_FILE_MUST_EXIST;
  ZvFileDialog_SetField(r.folder, "/Storage/Music");
  ZvFileDialog_SetField(r.filter, ".mid");
  for (int i = 0; i < 4; ++i) QueueKey(rig, ZV_KEY_DOWN);
  QueueKey(rig, ZV_KEY_SOFT_OK);
  EXPECT_EQ(ZvRunFileDialog(rig.host, rig.root, &r), ZV_FILE_OK);
  EXPECT_STREQ(r.fullPath, "/Storage/Music/song.MID");
  EXPECT_STREQ(r.fileName, "song.MID");
  // A request of another size is refused.
  ZvFileDialogRequest bad;
  bad.size = 12;
  EXPECT_EQ(ZvRunFileDialog(rig.host, rig.root, &bad), 0);
  // The folder selector.
  ZvFolderSelectorRequest f;
  ZvFileDialog_SetField(f.firstFolder, "/Storage");
  QueueKey(rig, ZV_KEY_SOFT_OK);
  EXPECT_EQ(ZvRunFolderSelectorDialog(rig.host, rig.root, &f), 1);
  EXPECT_STREQ(f.chosenFolder, "/Storage");
  // Without a modal run the runners answer cancel.
  rig.qel.modalDialogsEnabled.store(0);
  EXPECT_EQ(ZvRunFileDialog(rig.host, rig.root, &r), ZV_FILE_CANCELLED);
  EXPECT_EQ(ZvRunFolderSelectorDialog(rig.host, rig.root, &f), 0);
  // A description that does not load: 0.
  std::filesystem::remove(rig.folder / "corvastrelle/gadgets/filedialog/gui.xml");
  rig.qel.modalDialogsEnabled.store(1);
  EXPECT_EQ(ZvRunFileDialog(rig.host, rig.root, &r), 0);
}

// The desktop's chooser always starts in a folder of the disk: a folder the
// program names from the storage root, or its nearest existing parent there.
TEST_F(FileDialogs, TheDesktopChooserStartsInAFolderThatExists) {
  StandInPrograms tools;
  const std::string root = rig.folder.path();
  std::filesystem::create_directories(root + "/corvastrelle/tonmesh");
  struct Case {
    std::string initial;
    std::string start;
  } cases[] = {
      {"/corvastrelle/tonmesh/paks", root + "/corvastrelle/tonmesh/"},
      {"corvastrelle/tonmesh", root + "/corvastrelle/tonmesh/"},
      {root + "/corvastrelle/tonmesh/paks/demo", root + "/corvastrelle/tonmesh/"},
      {"/nowhere/at/all", root + "/"},
      {root + "/Storage/Music", root + "/Storage/Music/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    tools.Add("zenity", 1);
    ZvHostFileDialogRequest open;
    ZvHost_SetPathField(open.initialFolder, c.initial.c_str());
    EXPECT_EQ(ZvHost_OpenFileDialog(&open, rig.host), 0);
    const auto calls = tools.Calls("zenity");
    ASSERT_FALSE(calls.empty());
    ASSERT_GE(calls.back().size(), 2u);
    EXPECT_EQ(calls.back()[1], "--filename=" + c.start);
  }
}

TEST_F(FileDialogs, HostOpenAndSaveDialogs) {
  auto* answers = static_cast<QelHostDialogsStandIn*>(rig.qel.hostDialogs.get());
  const std::string music = rig.folder / "Storage/Music";
  // Open: the filter of the extensions; the file chosen is the answer.
  ZvHostFileDialogRequest open;
  const char* exts[] = {"mid", "kar", nullptr};
  open.extensions = exts;
  ZvHost_SetPathField(open.initialFolder, music.c_str());
  for (int i = 0; i < 4; ++i) QueueKey(rig, ZV_KEY_DOWN);  // (..) (alpha) (Beta) README song.MID
  QueueKey(rig, ZV_KEY_SOFT_OK);
  EXPECT_EQ(ZvHost_OpenFileDialog(&open, rig.host), 1);
  EXPECT_EQ(std::string(open.result), music + "/song.MID");
  // Cancelled: 0 and an empty result.
  QueueKey(rig, ZV_KEY_SOFT_CANCEL);
  EXPECT_EQ(ZvHost_OpenFileDialog(&open, rig.host), 0);
  EXPECT_STREQ(open.result, "");

  // Save: a new name is the answer without a question.
  ZvHostFileDialogRequest save;
  ZvHost_SetPathField(save.initialFolder, music.c_str());
  ZvHost_SetPathField(save.defaultName, "take");
  ZvHost_SetPathField(save.extension, "mid");
  QueueKey(rig, ZV_KEY_SOFT_OK);
  EXPECT_EQ(ZvHost_SaveFileDialog(&save, rig.host), 1);
  EXPECT_EQ(std::string(save.result), music + "/take.mid");
  EXPECT_EQ(answers->messageBoxes, 0);
  // An existing name asks first; refused, the dialog comes back (cancelled
  // here), accepted, it is the answer.
  ZvHost_SetPathField(save.defaultName, "song");
  ZvHost_SetPathField(save.extension, "MID");
  answers->messageBoxAnswer = 0;
  QueueKey(rig, ZV_KEY_SOFT_OK);
  QueueKey(rig, ZV_KEY_SOFT_CANCEL, 200);  // for the dialog that comes back
  EXPECT_EQ(ZvHost_SaveFileDialog(&save, rig.host), 0);
  EXPECT_EQ(answers->messageBoxes, 1);
  EXPECT_EQ(answers->lastCaption, "Replace the existing file?");
  answers->messageBoxAnswer = 1;
  QueueKey(rig, ZV_KEY_SOFT_OK);
  EXPECT_EQ(ZvHost_SaveFileDialog(&save, rig.host), 1);
  EXPECT_EQ(std::string(save.result), music + "/song.MID");
  EXPECT_EQ(answers->messageBoxes, 2);
  // A result too long for the host's field is refused.
  std::string deep = music;
  while (deep.size() < 200) deep += "/" + std::string(40, 'z');
  std::filesystem::create_directories(deep);
  ZvHost_SetPathField(save.initialFolder, deep.c_str());
  ZvHost_SetPathField(save.defaultName, std::string(50, 'n').c_str());
  QueueKey(rig, ZV_KEY_SOFT_OK);
  EXPECT_EQ(ZvHost_SaveFileDialog(&save, rig.host), 0);
  EXPECT_STREQ(save.result, "");
}

// Boxes that keep the text of each and answer a question as told.
struct TextKeepingDialogs : QelHostDialogsStandIn {
  int32_t MessageBox(const char* caption, const char* text, uint32_t flags) override {
    shown.push_back(std::string(caption) + ": " + text + " (" + std::to_string(flags) + ")");
    return QelHostDialogsStandIn::MessageBox(caption, text, flags);
  }
  Strings shown;
};

// With applyExtension the save dialog gives the name its extension before
// anything is asked, so a question names the file as it will be written;
// a name that cannot name a file is refused with the reason. The desktop's
// chooser is told to ask about the file it names itself; a file the
// extension made of another name is asked about here.
TEST_F(FileDialogs, TheSaveDialogAsksAboutTheFileAsItWillBeWritten) {
  auto* boxes = new TextKeepingDialogs;
  rig.qel.hostDialogs.reset(boxes);
  const std::string music = rig.folder / "Storage/Music";
  const std::string question =
      "Replace the existing file?: A file named \"song.MID\" is there already. Replace it? It "
      "cannot be brought back. (3)";
  struct Case {
    const char* chosen;  // the chooser's answer, in the music folder
    int32_t answer;      // to a question
    int result;
    const char* written;  // the answer's file name
    int replaceAgreed;
    Strings shown;
  };
  const Case cases[] = {
      {"take", 0, 1, "take.MID", 0, {}},
      {"take.wav", 0, 1, "take.MID", 0, {}},
      {"song.wav", 0, 0, "", 0, {question}},
      {"song.wav", 1, 1, "song.MID", 1, {question}},
      {"song.MID", 0, 1, "song.MID", 1, {}},
      {".wav", 0, 0, "", 0,
       {"Not a file name: \".wav\" cannot name a file: it starts with a dot. Choose another "
        "name. (0)"}},
      {"..", 0, 0, "", 0,
       {"Not a file name: \"..\" cannot name a file: it is only dots. Choose another name. (0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + (c.answer ? ", Yes" : ", No"));
    StandInPrograms tools;
    tools.Add("zenity", 0, music + "/" + c.chosen + "\n");
    boxes->shown.clear();
    boxes->messageBoxAnswer = c.answer;
    ZvHostFileDialogRequest save;
    ZvHost_SetPathField(save.initialFolder, music.c_str());
    ZvHost_SetPathField(save.extension, "MID");
    save.applyExtension = 1;
    EXPECT_EQ(ZvHost_SaveFileDialog(&save, rig.host), c.result);
    EXPECT_EQ(std::string(save.result), *c.written ? music + "/" + c.written : std::string());
    EXPECT_EQ(save.replaceAgreed, c.replaceAgreed);
    EXPECT_EQ(boxes->shown, c.shown);
    const auto calls = tools.Calls("zenity");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], "--save");
    EXPECT_EQ(calls[0][2], "--confirm-overwrite");
  }

  // Our own dialog: "song.wav" typed is asked about as song.MID.
  boxes->shown.clear();
  boxes->messageBoxAnswer = 1;
  ZvHostFileDialogRequest save;
  ZvHost_SetPathField(save.initialFolder, music.c_str());
  ZvHost_SetPathField(save.extension, "MID");
  save.applyExtension = 1;
  for (const char ch : std::string("song.wav")) QueueKey(rig, ch);
  QueueKey(rig, ZV_KEY_SOFT_OK);
  EXPECT_EQ(ZvHost_SaveFileDialog(&save, rig.host), 1);
  EXPECT_EQ(std::string(save.result), music + "/song.MID");
  EXPECT_EQ(save.replaceAgreed, 1);
  EXPECT_EQ(boxes->shown, Strings{question});
  EXPECT_EQ(rig.folder.Read("Storage/Music/song.MID"), "data");
}

}  // namespace
