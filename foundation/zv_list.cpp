/*
 * Implements singly linked lists of caller-made nodes, and a growable string array kept in a
 * vector. Positions are found by walking from the head, so indexed operations cost time in
 * proportion to the index. Both list kinds share the walking and sorting helpers, while the kind
 * with a tail pointer must also correct that pointer whenever its last node changes. Inserting
 * hands a node to the list, which later frees it on removal or clearing, after any callback has
 * seen it. Nothing here takes a lock.
 */
#include "foundation/zv_list.h"

#include <cstdlib>

namespace {

// The node at index, or null when the list is shorter (or index negative).
ZvListNode* NodeAt(ZvListNode* head, int32_t index, ZvListNode** prev) {
  *prev = nullptr;
  if (index < 0) return nullptr;
  ZvListNode* n = head;
  // With three nodes, index 2 stops on the third with prev on the second; index 3 runs off the end
  // and gives null. For index 0 prev stays null, which tells callers to relink the head itself.
  for (int32_t i = 0; n && i < index; ++i) {
    *prev = n;
    n = n->next;
  }
  return n;
}

// The node at index, or the last node when the list is shorter.
ZvListNode* NodeAtOrLast(ZvListNode* head, int32_t index) {
  ZvListNode* n = head;
  // Reads n->next at once, so the list must not be empty; both insert functions deal with an empty
  // list first. A negative index ends the loop immediately and gives the head.
  for (int32_t i = 0; n->next && i < index; ++i) n = n->next;
  return n;
}

size_t CountNodes(const ZvListNode* head) {
  size_t count = 0;
  for (; head; head = head->next) ++count;
  return count;
}

// Copies the node pointers into a new array, sorts it and relinks the chain
// in that order. Returns the new last node, or null when the array cannot be
// allocated (the chain is then unchanged).
ZvListNode* SortChain(ZvListNode** head, size_t count, ZvListCompare compare) {
  ZvListNode** nodes = new (std::nothrow) ZvListNode*[count];
  if (!nodes) return nullptr;
  ZvListNode* n = *head;
  for (size_t i = 0; i < count; ++i, n = n->next) nodes[i] = n;
  // The comparator gets the addresses of array slots, so it must dereference once to reach a node.
  // qsort is not stable: nodes that compare equal may change their relative order.
  std::qsort(nodes, count, sizeof(ZvListNode*), compare);
  for (size_t i = 0; i + 1 < count; ++i) nodes[i]->next = nodes[i + 1];
  // Needs count to be at least 1; the callers return early for fewer than two nodes.
  ZvListNode* last = nodes[count - 1];
  last->next = nullptr;
  *head = nodes[0];
  delete[] nodes;
  return last;
}

}  // namespace

ZvListNode* ZvList_AllocNode(size_t bytes) {
  if (bytes < sizeof(ZvListNode)) bytes = sizeof(ZvListNode);
  return reinterpret_cast<ZvListNode*>(ZvAllocZeroed(bytes, 1));
}

// Releases raw bytes and runs no destructors, so whatever a node's payload owns has to be released
// in the callback.
void ZvList_FreeNode(ZvListNode* node) { delete[] reinterpret_cast<uint8_t*>(node); }

// ---------------------------------------------------------------------------
// ZvList

ZvResult ZvList_InsertAfter(ZvList* list, ZvListNode* node, int32_t index) {
  if (!list || !node) return ZV_ERR_ARG;
  if (!list->head) {
    node->next = nullptr;
    list->head = node;
    return ZV_OK;
  }
  ZvListNode* at = NodeAtOrLast(list->head, index);
  node->next = at->next;
  at->next = node;
  return ZV_OK;
}

ZvResult ZvList_RemoveAt(ZvList* list, int32_t index, ZvListNodeCallback callback) {
  if (!list) return ZV_ERR_ARG;
  ZvListNode* prev;
  ZvListNode* n = NodeAt(list->head, index, &prev);
  if (!n) return ZV_ERR_ARG;
  (prev ? prev->next : list->head) = n->next;
  // The node is already unlinked here, so a callback that looks at the list no longer finds it;
  // index is the position it had.
  if (callback) callback(n, index);
  ZvList_FreeNode(n);
  return ZV_OK;
}

void ZvList_Clear(ZvList* list, ZvListNodeCallback callback) {
  if (!list) return;
  ZvListNode* n = list->head;
  // Emptied before the walk, so nodes a callback inserts into this list start a new chain and are
  // not freed by this loop.
  list->head = nullptr;
  for (int32_t i = 0; n; ++i) {
    ZvListNode* next = n->next;
    if (callback) callback(n, i);
    ZvList_FreeNode(n);
    n = next;
  }
}

int ZvList_Sort(ZvList* list, ZvListCompare compare) {
  if (!list || !compare) return 0;
  size_t count = CountNodes(list->head);
  if (count < 2) return 1;
  return SortChain(&list->head, count, compare) ? 1 : 0;
}

int ZvList_SortWithArgs(ZvList* list, ZvListCompare compare, void* argA, void* argB) {
  if (!list || !compare) return ZV_ERR_ARG;
  size_t count = CountNodes(list->head);
  if (count < 2) return 0;
  ZvListSortEntry* entries = new (std::nothrow) ZvListSortEntry[count];
  if (!entries) return 12;
  ZvListNode* n = list->head;
  // qsort has no context parameter, so the two caller values travel in each record beside the
  // node.
  for (size_t i = 0; i < count; ++i, n = n->next) entries[i] = {n, argA, argB};
  std::qsort(entries, count, sizeof(ZvListSortEntry), compare);
  for (size_t i = 0; i + 1 < count; ++i) entries[i].node->next = entries[i + 1].node;
  entries[count - 1].node->next = nullptr;
  list->head = entries[0].node;
  delete[] entries;
  return 0;
}

// ---------------------------------------------------------------------------
// ZvLinkList

ZvResult ZvLinkList_InsertAt(ZvLinkList* list, ZvListNode* node, int32_t index) {
  if (!list || !node) return ZV_ERR_ARG;
  if (!list->first) {
    node->next = nullptr;
    list->first = list->last = node;
    return ZV_OK;
  }
  if (index < 0) {
    node->next = list->first;
    list->first = node;
    return ZV_OK;
  }
  ZvListNode* at = NodeAtOrLast(list->first, index);
  node->next = at->next;
  at->next = node;
  // Inserting behind the old tail makes the new node the tail; without this a later append would
  // overwrite its link and lose it.
  if (at == list->last) list->last = node;
  return ZV_OK;
}

ZvResult ZvLinkList_Append(ZvLinkList* list, ZvListNode* node) {
  if (!list || !node) return ZV_ERR_ARG;
  // A reused or uncleared node would otherwise drag a stale chain behind it.
  node->next = nullptr;
  if (list->last) {
    list->last->next = node;
  } else {
    list->first = node;
  }
  list->last = node;
  return ZV_OK;
}

ZvResult ZvLinkList_RemoveAt(ZvLinkList* list, int32_t index, ZvListNodeCallback callback) {
  if (!list) return ZV_ERR_ARG;
  ZvListNode* prev;
  ZvListNode* n = NodeAt(list->first, index, &prev);
  if (!n) return ZV_ERR_ARG;
  (prev ? prev->next : list->first) = n->next;
  // Removing the only node leaves prev null, so first and last become null together.
  if (n == list->last) list->last = prev;
  if (callback) callback(n, index);
  ZvList_FreeNode(n);
  return ZV_OK;
}

void ZvLinkList_Clear(ZvLinkList* list, ZvListNodeCallback callback) {
  if (!list) return;
  ZvList chain;
  chain.head = list->first;
  list->first = list->last = nullptr;
  ZvList_Clear(&chain, callback);
}

ZvResult ZvLinkList_Sort(ZvLinkList* list, ZvListCompare compare) {
  if (!list || !compare) return ZV_ERR_ARG;
  size_t count = CountNodes(list->first);
  if (count < 2) return ZV_OK;
  // Null means the array could not be allocated; the chain is unchanged, so the old tail is still
  // right.
  ZvListNode* last = SortChain(&list->first, count, compare);
  if (!last) return ZV_ERR_NOMEM;
  list->last = last;
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// ZvStringArray

ZvStringArray::ZvStringArray(int32_t count) {
  // The test also keeps a negative count from becoming a huge size_t.
  if (count > 0) items_.resize(static_cast<size_t>(count));
}

ZvStringArray::~ZvStringArray() { Clear(); }

// Swapping with a temporary gives the storage back, whereas vector's clear() would keep the
// capacity.
void ZvStringArray::Clear() { std::vector<ZvString>().swap(items_); }

ZvString* ZvStringArray::At(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(index)];
}

const ZvString* ZvStringArray::At(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(index)];
}

int32_t ZvStringArray::Add(const char* text) {
  // Growth may move the strings, so pointers obtained from At must not be kept across an Add.
  items_.emplace_back(text);
  return static_cast<int32_t>(items_.size() - 1);
}
