#pragma once
// What the application context needs of the screens, which are built above
// it: the recent-file lists, the soft-key host menu, the dialogs the
// services ask the user with, and the two calls it makes on the views and
// editor dialogs it stacks. The screens implement these small interfaces and
// hand their factories to QelContext::Init; until they do (and in tests) the
// stand-ins below serve.

#include <cstdint>
#include <string>
#include <vector>

class QelContext;

// A recent-file list bound to its file in the virtual file system; the list
// reads and writes that file itself.
class QelRecentList {
 public:
  virtual ~QelRecentList() = default;
  virtual const char* Path() const = 0;
  // Puts path first (moving it when it is already listed) and saves the
  // list; the stand-in keeps nothing.
  virtual void Add(const char* path) { (void)path; }
  // Reads the list's file (a file that cannot be read is named once).
  virtual void Load() {}
};

// The soft-key host menu the context owns.
class QelHostMenu {
 public:
  virtual ~QelHostMenu() = default;
  // Posts the menu's refresh (when it is active) through the context's
  // soft-key callback.
  virtual void Post() = 0;
};

// A view on the context's view stack: its activation slot.
class QelStackView {
 public:
  virtual intptr_t ActivateView(intptr_t a, intptr_t b) = 0;

 protected:
  ~QelStackView() = default;
};

// An effect-editor dialog on the context's dialog stack: it sets its soft
// keys when it comes back on top.
class QelStackDialog {
 public:
  virtual void SetSoftKeys() = 0;

 protected:
  ~QelStackDialog() = default;
};

// The boxes the services ask the user with. Each call blocks its thread
// until the user answers.
// Flags of QelHostDialogs::MessageBox.
constexpr uint32_t QEL_BOX_QUESTION = 1;    // OK and Cancel, not OK alone
constexpr uint32_t QEL_BOX_NO_DEFAULT = 2;  // with QEL_BOX_QUESTION: Yes and No, and the
                                            // Action key answers No until the person moves
                                            // to Yes (a question whose Yes loses a file)

class QelHostDialogs {
 public:
  virtual ~QelHostDialogs() = default;
  // 1 when the user pressed OK (or Yes), else 0. Flags: QEL_BOX_*; none
  // gives OK alone.
  virtual int32_t MessageBox(const char* caption, const char* text, uint32_t flags) = 0;
  // 1 when the user confirmed a line of text under the prompt (null:
  // "Enter text"), which then replaces *text; 0 and *text unchanged when
  // cancelled.
  virtual int32_t TextEntry(const char* prompt, std::string* text) = 0;
  // The item selector over items with selected preselected: the chosen
  // index, or -1 when cancelled. The title is not shown by every selector.
  virtual int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                             int32_t selected) {
    (void)title;
    (void)items;
    (void)selected;
    return -1;
  }
  // The folder selector offering firstFolder (selected), secondFolder and
  // the documents folder under caption (what the folder is for; null: the
  // selector's own title): 1 with *folder set, else 0.
  virtual int32_t ChooseFolder(const char* caption, const char* firstFolder,
                               const char* secondFolder, std::string* folder) {
    (void)caption;
    (void)firstFolder;
    (void)secondFolder;
    (void)folder;
    return 0;
  }
  // The recent-files dialog over list; its open button browses for another
  // file in startFolder with filter (".ext;.ext"). 1 with *path set, else 0.
  virtual int32_t ChooseRecentFile(QelRecentList* list, const char* filter,
                                   const char* startFolder, std::string* path) {
    (void)list;
    (void)filter;
    (void)startFolder;
    (void)path;
    return 0;
  }
};

struct QelHostFactories {
  QelRecentList* (*makeRecentList)(QelContext* context, const char* path) = nullptr;
  QelHostMenu* (*makeHostMenu)(QelContext* context) = nullptr;
  // Optional: without it the context gets the stand-in.
  QelHostDialogs* (*makeDialogs)(QelContext* context) = nullptr;
};

// Stand-ins: a list that only keeps its path, a menu that counts its posts
// and, while active, invokes the context's soft-key callback.
class QelRecentListStandIn : public QelRecentList {
 public:
  explicit QelRecentListStandIn(const char* path) : path_(path ? path : "") {}
  const char* Path() const override { return path_.c_str(); }

 private:
  std::string path_;
};

class QelHostMenuStandIn : public QelHostMenu {
 public:
  explicit QelHostMenuStandIn(QelContext* context) : context_(context) {}
  void Post() override;

  int32_t posts = 0;
  bool active = false;

 private:
  QelContext* context_;
};

// Answers every box as told, without showing anything, and counts them.
class QelHostDialogsStandIn : public QelHostDialogs {
 public:
  int32_t MessageBox(const char* caption, const char* text, uint32_t flags) override;
  int32_t TextEntry(const char* prompt, std::string* text) override;
  int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                     int32_t selected) override;
  int32_t ChooseFolder(const char* caption, const char* firstFolder, const char* secondFolder,
                       std::string* folder) override;
  int32_t ChooseRecentFile(QelRecentList* list, const char* filter, const char* startFolder,
                           std::string* path) override;

  int32_t chooseItemAnswer = -1;  // cancel
  std::string chooseFolderAnswer;  // empty: cancel
  std::string recentFileAnswer;    // empty: cancel
  int32_t choices = 0;             // item, folder and recent-file questions

  int32_t messageBoxAnswer = 0;      // cancel (or OK of an OK-only box: 1)
  int32_t textEntryAnswer = 0;       // cancel
  std::string textEntryText;         // given back on a confirmed entry
  int32_t messageBoxes = 0;
  int32_t textEntries = 0;
  std::string lastCaption;           // of the last box, entry prompt or folder choice
};

// The stand-in factories.
const QelHostFactories& QelHost_StandInFactories();
