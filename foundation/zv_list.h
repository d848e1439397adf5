#pragma once
// The system's collections: TZvElementList<T>, a doubly linked list of element
// pointers with an optional lock and optional ownership of its elements;
// ZvList (one head word) and ZvLinkList (first and last), singly linked lists
// of caller-made nodes; and ZvStringArray, a growable array of ZvString.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_string.h"

// ---------------------------------------------------------------------------
// TZvElementList<T>: T derives from ZvBase (owned elements are destroyed
// through Destroy(1)).

template <typename T>
struct TZvElementListNode {
  TZvElementListNode* next;
  TZvElementListNode* prev;
  T* element;
};

template <typename T>
class TZvElementList {
 public:
  using Node = TZvElementListNode<T>;

  TZvElementList() = default;
  TZvElementList(const TZvElementList&) = delete;
  TZvElementList& operator=(const TZvElementList&) = delete;
  virtual ~TZvElementList() { RemoveAll(); }

  // Wraps element in a new node linked after the first node holding `after`;
  // at the tail when `after` is null or not in the list. Returns 0, or -1
  // when the node cannot be allocated (the element is then not linked).
  int Insert(T* element, T* after = nullptr);
  // Links a prepared node (from NewNode) after the node `after`, or at the
  // tail when `after` is null. The caller holds the lock when the list is
  // shared. Returns 0.
  int InsertNodeAfter(Node* node, Node* after);
  // Unlinks and frees every node holding element (the element itself stays).
  // Returns 1 when at least one node was removed, else 0.
  int Remove(T* element);
  // Frees every node; an owning list first destroys each element, once even
  // when it was inserted more than once. The search for elements linked
  // more than once is linear in the list's length; comparisons, when given,
  // receives how many times it compared two elements.
  void RemoveAll(uint64_t* comparisons = nullptr);

  // A node for InsertNodeAfter; the list frees it when it is removed.
  static Node* NewNode(T* element) { return new (std::nothrow) Node{nullptr, nullptr, element}; }

  // Walks start here and follow next. A caller walking a list that other
  // threads change holds Mutex() around the walk; the mutex is recursive, so
  // list operations may be called inside such a walk.
  Node* Head() const { return head_; }
  Node* Tail() const { return tail_; }
  ZvMutex& Mutex() { return cs_.Mutex(); }

  // 1: the list destroys its elements when it empties. Lists that only
  // reference their elements clear it.
  uint8_t ownsElements = 1;
  // 1: every list operation takes the mutex.
  uint8_t threadSafe = 1;

 private:
  // Locks the list's mutex for a scope when the list is thread-safe.
  class Guard {
   public:
    explicit Guard(TZvElementList& l) : m_(l.threadSafe ? &l.Mutex() : nullptr) {
      if (m_) m_->Lock();
    }
    ~Guard() {
      if (m_) m_->Unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    ZvMutex* m_;
  };

  // Clears the element of every node of chain that an earlier node holds
  // too; the comparisons made.
  static uint64_t ClearRepeats(Node* chain);

  ZvMutexCriticalSection cs_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

template <typename T>
int TZvElementList<T>::Insert(T* element, T* after) {
  Node* node = NewNode(element);
  if (!node) return -1;
  Guard g(*this);
  Node* at = nullptr;
  if (after) {
    for (at = head_; at && at->element != after; at = at->next) {
    }
  }
  return InsertNodeAfter(node, at);
}

template <typename T>
int TZvElementList<T>::InsertNodeAfter(Node* node, Node* after) {
  if (!node) return 0;
  if (!after) after = tail_;
  node->prev = after;
  node->next = after ? after->next : nullptr;
  if (after) {
    after->next = node;
  } else {
    head_ = node;
  }
  if (node->next) {
    node->next->prev = node;
  } else {
    tail_ = node;
  }
  return 0;
}

template <typename T>
int TZvElementList<T>::Remove(T* element) {
  Guard g(*this);
  int removed = 0;
  for (Node* n = head_; n;) {
    Node* next = n->next;
    if (n->element == element) {
      (n->prev ? n->prev->next : head_) = n->next;
      (n->next ? n->next->prev : tail_) = n->prev;
      delete n;
      removed = 1;
    }
    n = next;
  }
  return removed;
}

template <typename T>
uint64_t TZvElementList<T>::ClearRepeats(Node* chain) {
  size_t count = 0;
  for (Node* n = chain; n; n = n->next) ++count;
  // A short chain is compared pair by pair; a longer one goes through a
  // table of the elements seen, so a list of many thousands (the entries of
  // a large archive) is not walked once for each of them.
  constexpr size_t kShort = 16;
  std::unique_ptr<T*[]> seen;
  size_t slots = 64;
  if (count > kShort) {
    while (slots < 2 * count) slots *= 2;
    seen.reset(new (std::nothrow) T*[slots]());
  }
  uint64_t compared = 0;
  if (!seen) {
    // Also when the table cannot be had: slow, but never an element
    // destroyed twice.
    for (Node* n = chain; n; n = n->next) {
      if (!n->element) continue;
      for (Node* later = n->next; later; later = later->next) {
        ++compared;
        if (later->element == n->element) later->element = nullptr;
      }
    }
    return compared;
  }
  const size_t mask = slots - 1;
  for (Node* n = chain; n; n = n->next) {
    if (!n->element) continue;
    // The pointer's bits mixed (the finaliser of MurmurHash3), open
    // addressing with linear probes in a table at most half full.
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(n->element));
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    for (size_t at = static_cast<size_t>(h) & mask;; at = (at + 1) & mask) {
      ++compared;
      if (!seen[at]) {
        seen[at] = n->element;
        break;
      }
      if (seen[at] == n->element) {
        n->element = nullptr;
        break;
      }
    }
  }
  return compared;
}

template <typename T>
void TZvElementList<T>::RemoveAll(uint64_t* comparisons) {
  Node* chain;
  {
    // Detach under the lock, destroy outside it: an element's destructor may
    // take other locks or touch this list again.
    Guard g(*this);
    chain = head_;
    head_ = tail_ = nullptr;
  }
  const bool owns = ownsElements != 0;
  // An element linked twice must be destroyed only once.
  const uint64_t compared = owns ? ClearRepeats(chain) : 0;
  if (comparisons) *comparisons = compared;
  while (chain) {
    Node* next = chain->next;
    if (owns && chain->element) chain->element->Destroy(1);
    delete chain;
    chain = next;
  }
}

// ---------------------------------------------------------------------------
// ZvList and ZvLinkList: a node is a byte block (allocated with new[], freed
// with delete[]) whose first word is its next pointer.

struct ZvListNode {
  ZvListNode* next;
};

struct ZvList {
  ZvListNode* head = nullptr;
};

struct ZvLinkList {
  ZvListNode* first = nullptr;
  ZvListNode* last = nullptr;
};

// Called with each node before it is freed, and its position.
using ZvListNodeCallback = void (*)(ZvListNode* node, int32_t index);
// qsort comparator; receives pointers to two node pointers.
using ZvListCompare = int (*)(const void* a, const void* b);

// One array entry of ZvList_SortWithArgs; the comparator receives pointers to
// two entries.
struct ZvListSortEntry {
  ZvListNode* node;
  void* argA;
  void* argB;
};

// A zeroed node block of `bytes` bytes (at least one word), freed by the
// lists with delete[]; null when memory ran out.
ZvListNode* ZvList_AllocNode(size_t bytes);
void ZvList_FreeNode(ZvListNode* node);

// Makes node the head of an empty list; otherwise links it after the node at
// index (0 = after the head; negative counts as 0), or after the last node
// when the list is shorter. Returns ZV_OK, or ZV_ERR_ARG for a null argument.
ZvResult ZvList_InsertAfter(ZvList* list, ZvListNode* node, int32_t index);
// Unlinks the node at index, hands it to the callback, frees it. Returns
// ZV_OK, or ZV_ERR_ARG when there is no such node.
ZvResult ZvList_RemoveAt(ZvList* list, int32_t index, ZvListNodeCallback callback);
// Hands each node in order to the callback and frees it; the list empties.
void ZvList_Clear(ZvList* list, ZvListNodeCallback callback);
// Sorts with qsort over the node pointers. Returns 1, or 0 when the array
// cannot be allocated (list unchanged).
int ZvList_Sort(ZvList* list, ZvListCompare compare);
// The same over ZvListSortEntry records carrying two caller values. Returns
// 0 (also for an empty list), or 12 when the array cannot be allocated.
int ZvList_SortWithArgs(ZvList* list, ZvListCompare compare, void* argA, void* argB);

// Index -1 (any negative index) puts the node first; otherwise after the node
// at index, or after the last node when the list is shorter (0x7fffffff
// appends). Returns ZV_OK, or ZV_ERR_ARG for a null argument.
ZvResult ZvLinkList_InsertAt(ZvLinkList* list, ZvListNode* node, int32_t index);
// Links node after the last one; its next link is cleared.
ZvResult ZvLinkList_Append(ZvLinkList* list, ZvListNode* node);
// Unlinks the node at index keeping first and last right, hands it to the
// callback, frees it. Returns ZV_OK, or ZV_ERR_ARG when there is no such node.
ZvResult ZvLinkList_RemoveAt(ZvLinkList* list, int32_t index, ZvListNodeCallback callback);
void ZvLinkList_Clear(ZvLinkList* list, ZvListNodeCallback callback);
// Returns ZV_OK (also for an empty list), or ZV_ERR_NOMEM (list unchanged).
ZvResult ZvLinkList_Sort(ZvLinkList* list, ZvListCompare compare);

// ---------------------------------------------------------------------------
// ZvStringArray: takes no locks.

class ZvStringArray {
 public:
  // count empty strings (none for count < 1).
  explicit ZvStringArray(int32_t count = 0);
  virtual ~ZvStringArray();
  ZvStringArray(const ZvStringArray&) = delete;
  ZvStringArray& operator=(const ZvStringArray&) = delete;

  // Destroys every string and frees the storage.
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // The string at index, or null outside the array.
  ZvString* At(int32_t index);
  const ZvString* At(int32_t index) const;
  // Appends a copy of text; returns its index.
  int32_t Add(const char* text);

 private:
  std::vector<ZvString> items_;
};
