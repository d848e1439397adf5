#pragma once
// String catalogues: user-visible texts fetched by number from catalogue
// files (".asm", UTF-8), one block per language:
//
//   CATALOG_START "messages" "de"
//   CATALOG_STRING 1 "Datei"
//   CATALOG_STRING 2 "Zeile eins\nZeile zwei"
//   CATALOG_END
//
// A text runs from one double quote to the next on the same line; "\n" in it
// stands for a line feed and there is no other escape. Two readers share the
// format: ZvStringResource for the GUI toolkit's dialog texts, StringResource
// for the application's messages. They differ in how they choose the language
// and how they look texts up.

#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "foundation/zv_list.h"

class ZvContext;
class ZvGuiAdaptor;

// One catalogue text of a ZvStringResource.
class ZvStringListItem {
 public:
  virtual ~ZvStringListItem() = default;
  // With bit 0 of flags set also frees the item (made with new).
  virtual void Destroy(uint32_t flags);

  int32_t id = 0;
  std::unique_ptr<char[]> text;  // NUL-terminated, line feeds unescaped
  int32_t byteLength = 0;        // without the NUL
  int32_t charCount = 0;         // UTF-8 characters
};

// The GUI toolkit's catalogue: the block of the user-interface language, or
// when there is none every block's entries, so that the first block in the
// file answers each number.
class ZvStringResource : public ZvBase {
 public:
  // Initialises the object (one reference) and loads name, with ".asm"
  // appended when the name holds no '.', through the context's file system,
  // then parses it for the context's user-interface language. 1, or 0 when
  // the file could not be loaded (the caller then releases the object). The
  // GUI adaptor, which first resolves its skin and user prefixes, loads the
  // text itself and calls Parse.
  int Load(ZvContext* context, const char* name);
  // Reads the entries of the block whose language code equals language, or
  // of every block when none does, appending them to items. Stops at the first
  // malformed block or entry; what was read before stays. ZV_OK, ZV_ERR_ARG
  // when the scan stopped early, ZV_ERR_NOMEM when an item could not be made.
  // text needs no NUL: no byte at or past text + length is read.
  ZvResult Parse(const char* text, uint32_t length, const char* language);
  // A catalogue loaded through the GUI toolkit's adaptor (its skin and user
  // prefixes resolved), with one reference; null when it cannot be loaded.
  // Defined by the toolkit (gui/zv_gadget.cpp), which dialogs load their
  // texts with.
  static ZvStringResource* Create(ZvGuiAdaptor* adaptor, const char* name);

  // The text of the first item with that number; the empty text when none.
  const char* GetString(int32_t id);

  const char* GetClassName() const override { return "ZvStringResource"; }

  TZvElementList<ZvStringListItem> items;  // owning, thread-safe, file order
};

// The largest catalogue read: a few hundred short texts in a few languages
// take tens of kilobytes.
constexpr uint32_t ZV_CATALOG_MAX_BYTES = 1u << 20;

// The application's catalogue ("corvastrelle/tonmesh/messages", the skins'
// and content packs' catalogues): the block that best matches the
// user-interface language, else the one matching "en_GB", looked up by a
// binary search over the numbers.
class StringResource {
 public:
  // Loads name + ".asm" through the context's file system and reads the
  // chosen block. A file that cannot be read, a malformed header or a missing
  // CATALOG_END leaves an empty catalogue and is reported by Status(). One
  // larger than ZV_CATALOG_MAX_BYTES is refused before it is read (or
  // inflated) and named in one line by the file system.
  StringResource(const char* name, ZvContext* owner);
  virtual ~StringResource();
  StringResource(const StringResource&) = delete;
  StringResource& operator=(const StringResource&) = delete;

  // ZV_OK when the file was read and its language blocks listed; otherwise
  // the loader's code or ZV_ERR_ARG (malformed header, missing CATALOG_END)
  // or ZV_ERR_NOMEM. An owner that gets an error destroys the catalogue.
  ZvResult Status() const { return status_; }

  // The text of id, or the empty text when the catalogue has none. The flag
  // that callers pass does not change the result.
  const char* GetString(int32_t id, int32_t flag = 0) const;
  // The text of id and its character count, or null (charCount untouched)
  // when the catalogue has none.
  const char* GetStringEx(int32_t id, int32_t* charCount) const;

  int32_t EntryCount() const { return entryCount_; }
  int32_t LanguageCount() const { return languageCount_; }

  // An entry, and also a language record: text holds the block's code and id
  // its position among the blocks.
  struct Entry {
    ZvListNode link;  // first, so an entry is a node of a ZvLinkList
    char* text;       // new[]; NUL-terminated
    int32_t byteLength;
    int32_t charCount;
    int32_t id;
  };

 private:
  ZvResult ListLanguages(const char* text, size_t length);
  // The code of the first language block matching the request, or null.
  const Entry* MatchLanguage(const char* request, const char* uiLanguage);
  ZvResult ReadBlock(const char* text, size_t length, const Entry* language);
  ZvResult BuildIndex();
  const Entry* Find(int32_t id) const;

  ZvContext* owner_;
  ZvLinkList entries_;
  int32_t entryCount_ = 0;
  ZvLinkList languages_;
  int32_t languageCount_ = 0;
  ZvResult status_ = ZV_OK;
  std::unique_ptr<Entry*[]> index_;  // entryCount_ + 1 slots, sorted by id
};
