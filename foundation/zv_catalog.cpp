#include "foundation/zv_catalog.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_load.h"
#include "foundation/zv_string.h"
#include "foundation/zv_text.h"

namespace {

constexpr char kStart[] = "CATALOG_START";
constexpr char kEnd[] = "CATALOG_END";
constexpr char kString[] = "CATALOG_STRING";
template <size_t N>
constexpr size_t kLen(const char (&)[N]) {
  return N - 1;
}

// The first occurrence of pattern that lies wholly inside [from, end), or
// null. Catalogue texts are untrusted, so no scan may pass end.
const char* FindIn(const char* from, const char* end, const char* pattern) {
  size_t n = std::strlen(pattern);
  if (!from || from >= end || static_cast<size_t>(end - from) < n) return nullptr;
  return static_cast<const char*>(::memmem(from, static_cast<size_t>(end - from), pattern, n));
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// The next double quote before the line ends (or end), or null.
const char* QuoteOnLine(const char* from, const char* end) {
  for (const char* p = from; p < end && !IsLineEnd(*p); ++p) {
    if (*p == '"') return p;
  }
  return nullptr;
}

struct CatalogBlock {
  const char* body;  // just after the header line's end
  const char* end;   // at CATALOG_END
  const char* next;  // just after CATALOG_END
  const char* code;  // the language code (not NUL-terminated)
  size_t codeLength;
};

enum class BlockScan { kFound, kNone, kMalformed };

// Finds the next block at or after from. The header line holds the
// catalogue's name and the language code in double quotes; with
// oneTextIsCode a header holding a single quoted text gives the code.
BlockScan NextBlock(const char* from, const char* end, bool oneTextIsCode, CatalogBlock* out) {
  const char* start = FindIn(from, end, kStart);
  if (!start) return BlockScan::kNone;
  const char* header = start + kLen(kStart);
  const char* blockEnd = FindIn(header, end, kEnd);
  if (!blockEnd) return BlockScan::kMalformed;
  const char* lineEnd = header;
  while (lineEnd < blockEnd && !IsLineEnd(*lineEnd)) ++lineEnd;
  if (lineEnd == blockEnd) return BlockScan::kMalformed;

  const char* quotes[4] = {};
  int count = 0;
  for (const char* p = header; p < lineEnd && count < 4; ++p) {
    if (*p == '"') quotes[count++] = p;
  }
  const char* open;
  const char* close;
  if (count >= 4) {
    open = quotes[2];
    close = quotes[3];
  } else if (count >= 2 && oneTextIsCode) {
    open = quotes[0];
    close = quotes[1];
  } else {
    return BlockScan::kMalformed;
  }
  if (close - open < 2) return BlockScan::kMalformed;  // an empty code
  if (close - open > std::numeric_limits<int32_t>::max()) return BlockScan::kMalformed;
  *out = CatalogBlock{lineEnd, blockEnd, blockEnd + kLen(kEnd), open + 1,
                      static_cast<size_t>(close - open - 1)};
  return BlockScan::kFound;
}

// A decimal number with an optional sign, saturated to 32 bits. Null when no
// digit follows.
const char* ParseId(const char* p, const char* end, int32_t* id) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* digits = p;
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (value <= std::numeric_limits<int32_t>::max()) value = value * 10 + (*p - '0');
  }
  if (p == digits) return nullptr;
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
  *id = static_cast<int32_t>(value);
  return p;
}

// One entry's text as a new[] NUL-terminated copy with every backslash-n
// turned into a line feed; null when memory ran out.
char* Unescape(const char* from, const char* to, int32_t* byteLength) {
  char* text = new (std::nothrow) char[static_cast<size_t>(to - from) + 1];
  if (!text) return nullptr;
  char* out = text;
  for (const char* p = from; p < to; ++p) {
    if (*p == '\\' && p + 1 < to && p[1] == 'n') {
      *out++ = '\n';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
  *byteLength = static_cast<int32_t>(out - text);
  return text;
}

// A new[] NUL-terminated copy of [from, to), or null.
char* CopyText(const char* from, const char* to, int32_t* byteLength) {
  size_t n = static_cast<size_t>(to - from);
  char* text = new (std::nothrow) char[n + 1];
  if (!text) return nullptr;
  std::memcpy(text, from, n);
  text[n] = 0;
  *byteLength = static_cast<int32_t>(n);
  return text;
}

// Reads every entry in [from, limit) in file order and hands each to add
// (id, text, byte length), which takes the text over and returns ZV_OK or a
// code that stops the reading. ZV_ERR_ARG for a malformed entry.
template <typename Add>
ZvResult ReadEntries(const char* from, const char* limit, Add add) {
  const char* p = from;
  while (const char* key = FindIn(p, limit, kString)) {
    const char* q = key + kLen(kString);
    while (q < limit && ZvIsBlankChar(static_cast<unsigned char>(*q))) ++q;
    if (q == limit || *q == '"') return ZV_ERR_ARG;
    int32_t id = 0;
    q = ParseId(q, limit, &id);
    if (!q) return ZV_ERR_ARG;
    const char* open = QuoteOnLine(q, limit);
    const char* close = open ? QuoteOnLine(open + 1, limit) : nullptr;
    if (!close) return ZV_ERR_ARG;
    if (close - open > std::numeric_limits<int32_t>::max()) return ZV_ERR_ARG;
    int32_t byteLength = 0;
    char* text = Unescape(open + 1, close, &byteLength);
    if (!text) return ZV_ERR_NOMEM;
    ZvResult r = add(id, text, byteLength);
    if (r != ZV_OK) return r;
    p = close + 1;
  }
  return ZV_OK;
}

bool CodeEquals(const CatalogBlock& block, const char* code) {
  return std::strlen(code) == block.codeLength &&
         std::memcmp(block.code, code, block.codeLength) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// ZvStringResource

void ZvStringListItem::Destroy(uint32_t flags) {
  if (flags & 1) {
    delete this;
  } else {
    this->~ZvStringListItem();
  }
}

int ZvStringResource::Load(ZvContext* context, const char* name) {
  Init();
  if (!context || !name) return 0;
  ZvString path(name);
  if (!std::strchr(name, '.') && !path.Append(".asm")) return 0;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> text(ZvLoadResourceFile(&context->fileSystem, path.Data(), &size));
  if (!text) return 0;
  Parse(reinterpret_cast<const char*>(text.get()), size, context->GetUiLanguage());
  return 1;
}

ZvResult ZvStringResource::Parse(const char* text, uint32_t length, const char* language) {
  if (!text) return ZV_ERR_ARG;
  const char* end = text + length;
  const char* lastEnd = nullptr;
  CatalogBlock chosen{};
  bool found = false;
  ZvResult scan = ZV_OK;
  for (const char* p = text;;) {
    CatalogBlock block;
    BlockScan s = NextBlock(p, end, false, &block);
    if (s == BlockScan::kNone) break;
    if (s == BlockScan::kMalformed) {
      scan = ZV_ERR_ARG;
      break;
    }
    lastEnd = block.end;
    if (language && CodeEquals(block, language)) {
      chosen = block;
      found = true;
      break;
    }
    p = block.next;
  }
  // Without a block of the language every block is read: look-ups answer
  // with the first item of a number, so the first block in the file wins.
  const char* from = found ? chosen.body : text;
  const char* limit = found ? chosen.end : lastEnd;
  if (!limit) return scan;
  ZvResult r = ReadEntries(from, limit, [this](int32_t id, char* t, int32_t byteLength) {
    ZvStringListItem* item = new (std::nothrow) ZvStringListItem;
    if (!item) {
      delete[] t;
      return ZV_ERR_NOMEM;
    }
    item->id = id;
    item->text.reset(t);
    item->byteLength = byteLength;
    item->charCount = ZvUtf8_CharCount(t);
    if (items.Insert(item) != 0) {
      item->Destroy(1);
      return ZV_ERR_NOMEM;
    }
    return ZV_OK;
  });
  return r != ZV_OK ? r : scan;
}

const char* ZvStringResource::GetString(int32_t id) {
  ZvMutexLock lock(items.Mutex());
  for (auto* n = items.Head(); n; n = n->next) {
    if (n->element && n->element->id == id) return n->element->text.get();
  }
  return "";
}

// ---------------------------------------------------------------------------
// StringResource

namespace {

using Entry = StringResource::Entry;

void FreeEntryText(ZvListNode* node, int32_t) { delete[] reinterpret_cast<Entry*>(node)->text; }

// A zeroed entry owning text, linked at the end of list; ZV_ERR_NOMEM (text
// freed) when it cannot be made.
ZvResult AppendEntry(ZvLinkList* list, int32_t* count, int32_t id, char* text, int32_t byteLength) {
  ZvListNode* node = ZvList_AllocNode(sizeof(Entry));
  if (!node) {
    delete[] text;
    return ZV_ERR_NOMEM;
  }
  Entry* e = new (static_cast<void*>(node)) Entry{};
  e->text = text;
  e->byteLength = byteLength;
  e->charCount = ZvUtf8_CharCount(text);
  e->id = id;
  ZvLinkList_Append(list, &e->link);
  ++*count;
  return ZV_OK;
}

int CompareEntryIds(const void* a, const void* b) {
  int32_t x = (*static_cast<Entry* const*>(a))->id;
  int32_t y = (*static_cast<Entry* const*>(b))->id;
  return (x > y) - (x < y);
}

int CompareEntryToId(const void* element, const void* key) {
  int32_t x = static_cast<const Entry*>(element)->id;
  int32_t y = *static_cast<const int32_t*>(key);
  return (x > y) - (x < y);
}

}  // namespace

StringResource::StringResource(const char* name, ZvContext* owner) : owner_(owner) {
  if (!owner_ || !name) {
    status_ = ZV_ERR_ARG;
    return;
  }
  ZvString path(name);
  if (!path.Append(".asm")) {
    status_ = ZV_ERR_NOMEM;
    return;
  }
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> buffer(
      owner_->fileSystem.LoadFile(path.Data(), &size, ZV_CATALOG_MAX_BYTES));
  if (!buffer) {
    status_ = ZV_ERR_ARG;
    return;
  }
  const char* text = reinterpret_cast<const char*>(buffer.get());
  status_ = ListLanguages(text, size);
  if (status_ != ZV_OK) return;
  const char* ui = owner_->GetUiLanguage();
  const Entry* language = MatchLanguage(ui, ui);
  if (!language) language = MatchLanguage("en_GB", ui);
  if (!language) return;
  // An entry that cannot be read ends the reading; those before it serve.
  ReadBlock(text, size, language);
  if (BuildIndex() != ZV_OK) status_ = ZV_ERR_NOMEM;
}

StringResource::~StringResource() {
  ZvLinkList_Clear(&entries_, FreeEntryText);
  ZvLinkList_Clear(&languages_, FreeEntryText);
}

ZvResult StringResource::ListLanguages(const char* text, size_t length) {
  const char* end = text + length;
  for (const char* p = text;;) {
    CatalogBlock block;
    BlockScan s = NextBlock(p, end, true, &block);
    if (s == BlockScan::kNone) return ZV_OK;
    if (s == BlockScan::kMalformed) return ZV_ERR_ARG;
    int32_t byteLength = 0;
    char* code = CopyText(block.code, block.code + block.codeLength, &byteLength);
    if (!code) return ZV_ERR_NOMEM;
    ZvResult r = AppendEntry(&languages_, &languageCount_, languageCount_, code, byteLength);
    if (r != ZV_OK) return r;
    p = block.next;
  }
}

const StringResource::Entry* StringResource::MatchLanguage(const char* request,
                                                           const char* uiLanguage) {
  if (!request || !*request || (std::strlen(request) == 1 && (*request == 'C' || *request == 'c')))
    request = uiLanguage ? uiLanguage : "";
  ZvString work(request);
  if (!work.ToLower() || !work.Replace("-", "_")) return nullptr;
  // A request is served by its own code or, cut at its last '_' step by step,
  // by a more general one; never by a more specific block.
  for (;;) {
    for (ZvListNode* n = languages_.first; n; n = n->next) {
      const Entry* e = reinterpret_cast<const Entry*>(n);
      if (std::strcmp(e->text, work.Data()) == 0) return e;
    }
    const char* cut = std::strrchr(work.Data(), '_');
    if (!cut) return nullptr;
    work = work.SubString(0, static_cast<int32_t>(cut - work.Data()));
  }
}

ZvResult StringResource::ReadBlock(const char* text, size_t length, const Entry* language) {
  const char* end = text + length;
  for (const char* p = text;;) {
    CatalogBlock block;
    if (NextBlock(p, end, true, &block) != BlockScan::kFound) return ZV_ERR_ARG;
    if (CodeEquals(block, language->text)) {
      return ReadEntries(block.body, block.end, [this](int32_t id, char* t, int32_t byteLength) {
        return AppendEntry(&entries_, &entryCount_, id, t, byteLength);
      });
    }
    p = block.next;
  }
}

ZvResult StringResource::BuildIndex() {
  index_.reset(new (std::nothrow) Entry*[static_cast<size_t>(entryCount_) + 1]());
  if (!index_) return ZV_ERR_NOMEM;
  int32_t i = 0;
  for (ZvListNode* n = entries_.first; n && i < entryCount_; n = n->next) {
    index_[i++] = reinterpret_cast<Entry*>(n);
  }
  std::qsort(index_.get(), static_cast<size_t>(i), sizeof(Entry*), CompareEntryIds);
  return ZV_OK;
}

const StringResource::Entry* StringResource::Find(int32_t id) const {
  if (!index_) return nullptr;
  return static_cast<const Entry*>(ZvBinarySearch(reinterpret_cast<void* const*>(index_.get()),
                                                  entryCount_, CompareEntryToId, &id));
}

const char* StringResource::GetString(int32_t id, int32_t /*flag*/) const {
  const Entry* e = Find(id);
  return e ? e->text : "";
}

const char* StringResource::GetStringEx(int32_t id, int32_t* charCount) const {
  const Entry* e = Find(id);
  if (!e) return nullptr;
  if (charCount) *charCount = e->charCount;
  return e->text;
}
