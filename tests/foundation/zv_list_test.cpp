#include "foundation/zv_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/page_visits.h"

namespace {

// Counts how often it is destroyed with the free flag.
struct Item : ZvBase {
  int id;
  std::atomic<int>* destroyed;
  Item(int i, std::atomic<int>* d) : id(i), destroyed(d) {}
  ZvBase* Destroy(uint32_t flags) override {
    if (flags & 1) ++*destroyed;
    return ZvBase::Destroy(flags);
  }
};

using ItemList = TZvElementList<Item>;

// An element like Item whose list nodes the test places (below).
struct PagedItem : ZvBase {
  int id;
  std::atomic<int>* destroyed;
  PagedItem(int i, std::atomic<int>* d) : id(i), destroyed(d) {}
  ZvBase* Destroy(uint32_t flags) override {
    if (flags & 1) ++*destroyed;
    return ZvBase::Destroy(flags);
  }
};

// The pages that hold every node of a PagedItem list.
ZvTestPages& NodePages() {
  static ZvTestPages pages(size_t{64} << 20);
  return pages;
}

}  // namespace

// The list's node for PagedItem, laid out as every other, made in the
// test's pages; its memory stays the test's (a delete gives nothing back).
template <>
struct TZvElementListNode<PagedItem> {
  TZvElementListNode* next;
  TZvElementListNode* prev;
  PagedItem* element;
  static void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return NodePages().Allocate(n);
  }
  static void operator delete(void*) noexcept {}
  static void operator delete(void*, const std::nothrow_t&) noexcept {}
};

namespace {

using PagedItemList = TZvElementList<PagedItem>;

// The ids front to back; checks that prev links mirror next links and that
// tail is the last node.
std::vector<int> Walk(ItemList& list) {
  std::vector<int> ids;
  ItemList::Node* prev = nullptr;
  for (ItemList::Node* n = list.Head(); n; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    ids.push_back(n->element ? n->element->id : -1);
    prev = n;
  }
  EXPECT_EQ(list.Tail(), prev);
  return ids;
}

TEST(TZvElementList, InsertPlacesAfterTheGivenElement) {
  std::atomic<int> destroyed{0};
  Item a(1, &destroyed), b(2, &destroyed), c(3, &destroyed), d(4, &destroyed), e(5, &destroyed);
  Item stranger(9, &destroyed);
  ItemList list;
  list.ownsElements = 0;
  EXPECT_EQ(list.Insert(&a, nullptr), 0);
  EXPECT_EQ(list.Insert(&b, &stranger), 0);  // not in the list: at the tail
  EXPECT_EQ(list.Insert(&c, &a), 0);         // in the middle
  EXPECT_EQ(list.Insert(&d, &b), 0);         // after the tail: becomes the tail
  EXPECT_EQ(Walk(list), (std::vector<int>{1, 3, 2, 4}));

  ItemList::Node* node = ItemList::NewNode(&e);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(list.InsertNodeAfter(node, nullptr), 0);
  EXPECT_EQ(list.Tail(), node);
  EXPECT_EQ(Walk(list), (std::vector<int>{1, 3, 2, 4, 5}));
}

TEST(TZvElementList, RemoveTakesEveryNodeOfTheElement) {
  struct Case {
    const char* name;
    std::vector<int> inserted;  // indices into the items
    int remove;
    int result;
    std::vector<int> left;
  };
  const Case cases[] = {
      {"twice, at both ends", {0, 1, 0}, 0, 1, {2}},
      {"only node", {0}, 0, 1, {}},
      {"tail", {0, 1, 2}, 2, 1, {1, 2}},
      {"head", {0, 1, 2}, 0, 1, {2, 3}},
      {"adjacent twice", {1, 0, 0, 2}, 0, 1, {2, 3}},
      {"absent", {1, 2}, 0, 0, {2, 3}},
      {"empty list", {}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> destroyed{0};
    Item items[] = {Item(1, &destroyed), Item(2, &destroyed), Item(3, &destroyed)};
    ItemList list;
    list.ownsElements = 0;
    for (int i : c.inserted) list.Insert(&items[i], nullptr);
    EXPECT_EQ(list.Remove(&items[c.remove]), c.result);
    EXPECT_EQ(Walk(list), c.left);
    EXPECT_EQ(destroyed, 0);  // the element itself is never deleted by Remove
  }
}

TEST(TZvElementList, RemoveAllDestroysOwnedElementsOnce) {
  struct Case {
    const char* name;
    uint8_t owns;
    int expectDestroyed;
  };
  const Case cases[] = {{"owning", 1, 3}, {"referencing", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> destroyed{0};
    Item* a = new Item(1, &destroyed);
    Item* b = new Item(2, &destroyed);
    Item* d = new Item(3, &destroyed);
    {
      ItemList list;
      list.ownsElements = c.owns;
      list.Insert(a, nullptr);
      list.Insert(b, nullptr);
      list.Insert(a, b);  // the same element twice
      list.Insert(nullptr, nullptr);
      list.Insert(d, nullptr);
      list.RemoveAll();
      EXPECT_EQ(list.Head(), nullptr);
      EXPECT_EQ(list.Tail(), nullptr);
      EXPECT_EQ(destroyed, c.expectDestroyed);
      list.RemoveAll();  // an empty list: nothing more
      EXPECT_EQ(destroyed, c.expectDestroyed);
      if (!c.owns) {
        // Alive: reusable, and the destructor must not destroy them either.
        list.Insert(a, nullptr);
        EXPECT_EQ(a->id, 1);
      }
    }
    EXPECT_EQ(destroyed, c.expectDestroyed);
    if (!c.owns) {
      delete a;
      delete b;
      delete d;
    }
  }
}

TEST(TZvElementList, DestructorDestroysOwnedElements) {
  std::atomic<int> destroyed{0};
  {
    ItemList list;
    for (int i = 0; i < 4; ++i) list.Insert(new Item(i, &destroyed), nullptr);
  }
  EXPECT_EQ(destroyed, 4);
}

// The search for elements linked twice walks the list a few times, not once
// for every node: a list of many thousands (the entries of a large archive)
// empties in work linear in its length. The test counts the walk itself:
// the nodes of its own element type lie in pages the test owns, and every
// return to one of those pages is counted (tests/common/page_visits.h),
// whatever the list says about its work.
TEST(TZvElementList, RemoveAllFindsElementsLinkedTwiceInLinearWork) {
  struct Case {
    const char* name;
    int distinct;
    int twiceEvery;  // every n-th element is linked again at the tail; 0: none
  };
  const Case cases[] = {
      {"five thousand, none twice", 5000, 0},
      {"five thousand, each twice", 5000, 1},
      {"twenty thousand, every tenth twice", 20000, 10},
      {"twenty thousand, each twice", 20000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> destroyed{0};
    int64_t visits = 0;
    int64_t pages = 0;
    {
      PagedItemList list;
      std::vector<PagedItem*> twice;
      const int64_t before = NodePages().PagesUsed();
      for (int i = 0; i < c.distinct; ++i) {
        PagedItem* item = new PagedItem(i, &destroyed);
        ASSERT_EQ(list.Insert(item, nullptr), 0);
        if (c.twiceEvery && i % c.twiceEvery == 0) twice.push_back(item);
      }
      for (PagedItem* item : twice) ASSERT_EQ(list.Insert(item, nullptr), 0);
      pages = NodePages().PagesUsed() - before + 1;
      ASSERT_GE(pages, 4 * ZvTestPages::kOpen) << "more nodes than the pages open at once hold";
      // Pair by pair, each node's page would be visited again for every
      // node before it.
      visits = NodePages().Visits([&list] { list.RemoveAll(); }, 100 * pages);
      EXPECT_EQ(list.Head(), nullptr);
    }
    EXPECT_EQ(destroyed, c.distinct) << "each element destroyed once";
    EXPECT_LE(visits, 4 * pages + 8) << pages << " pages of nodes";
  }
}

// Four threads insert and remove their own elements while walking under the
// list's mutex; afterwards the chain is consistent and holds exactly the
// elements that were not removed.
TEST(TZvElementList, ConcurrentInsertsAndRemovesKeepTheListConsistent) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::atomic<int> destroyed{0};
  std::vector<std::unique_ptr<Item>> items;
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    items.push_back(std::make_unique<Item>(i, &destroyed));
  }
  ItemList list;
  list.ownsElements = 0;
  std::atomic<int> walkErrors{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Item* previous = nullptr;
      for (int i = 0; i < kPerThread; ++i) {
        Item* item = items[static_cast<size_t>(t * kPerThread + i)].get();
        list.Insert(item, previous);  // after this thread's last survivor, or at the tail
        if (i % 3 == 2) {
          list.Remove(previous);
          previous = nullptr;
        } else {
          previous = item;
        }
        if (i % 50 == 0) {
          ZvMutexLock lock(list.Mutex());
          ItemList::Node* prev = nullptr;
          for (ItemList::Node* n = list.Head(); n; n = n->next) {
            if (n->prev != prev) ++walkErrors;
            prev = n;
          }
          if (list.Tail() != prev) ++walkErrors;
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(walkErrors, 0);
  std::vector<int> ids = Walk(list);
  std::set<int> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      if (i % 3 != 1) want.insert(t * kPerThread + i);  // i % 3 == 1 was removed
    }
  }
  EXPECT_EQ(ids.size(), want.size());
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), want);
  EXPECT_EQ(destroyed, 0);
}

// ---------------------------------------------------------------------------
// ZvList / ZvLinkList: nodes carrying one character.

struct CharNode {
  ZvListNode link;
  char c;
};

ZvListNode* MakeNode(char c) {
  ZvListNode* n = ZvList_AllocNode(sizeof(CharNode));
  reinterpret_cast<CharNode*>(n)->c = c;
  return n;
}

char CharOf(const ZvListNode* n) { return reinterpret_cast<const CharNode*>(n)->c; }

std::string Chars(const ZvListNode* head) {
  std::string s;
  for (; head; head = head->next) s += CharOf(head);
  return s;
}

ZvList MakeList(const char* chars) {
  ZvList list;
  for (int i = 0; chars[i]; ++i) ZvList_InsertAfter(&list, MakeNode(chars[i]), 0x7fffffff);
  return list;
}

ZvLinkList MakeLinkList(const char* chars) {
  ZvLinkList list;
  for (const char* p = chars; *p; ++p) ZvLinkList_Append(&list, MakeNode(*p));
  return list;
}

// The last node of a chain, for checking a ZvLinkList's `last`.
const ZvListNode* LastOf(const ZvListNode* n) {
  while (n && n->next) n = n->next;
  return n;
}

std::string g_seen;
void Record(ZvListNode* node, int32_t index) {
  g_seen += CharOf(node);
  g_seen += static_cast<char>('0' + index);
}

int CompareChars(const void* a, const void* b) {
  return CharOf(*static_cast<ZvListNode* const*>(a)) - CharOf(*static_cast<ZvListNode* const*>(b));
}

TEST(ZvList, InsertAfterAndRemoveAtIndices) {
  struct Case {
    const char* start;
    int32_t index;
    const char* afterInsert;  // inserting 'x'
    const char* afterRemove;  // then removing at the same index
    const char* seen;         // what the callback saw
  };
  const Case cases[] = {
      {"", 0, "x", "", "x0"},
      {"", 3, "x", "x", ""},       // inserted as head; index 3 is then past the end
      {"ab", 0, "axb", "xb", "a0"},
      {"ab", 1, "abx", "ax", "b1"},
      {"ab", 5, "abx", "abx", ""},  // shorter list: appended; nothing at 5
      {"ab", -1, "axb", "axb", ""},
      {"abc", 2, "abcx", "abx", "c2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " @" << c.index);
    ZvList list = MakeList(c.start);
    EXPECT_EQ(ZvList_InsertAfter(&list, MakeNode('x'), c.index), ZV_OK);
    EXPECT_EQ(Chars(list.head), c.afterInsert);
    g_seen.clear();
    ZvResult r = ZvList_RemoveAt(&list, c.index, Record);
    EXPECT_EQ(r, *c.seen ? ZV_OK : ZV_ERR_ARG);
    EXPECT_EQ(Chars(list.head), c.afterRemove);
    EXPECT_EQ(g_seen, c.seen);
    ZvList_Clear(&list, nullptr);
    EXPECT_EQ(list.head, nullptr);
  }
}

TEST(ZvList, ClearHandsEveryNodeInOrder) {
  ZvList list = MakeList("abc");
  g_seen.clear();
  ZvList_Clear(&list, Record);
  EXPECT_EQ(g_seen, "a0b1c2");
  EXPECT_EQ(list.head, nullptr);
}

int CompareWithArgs(const void* a, const void* b) {
  auto* ea = static_cast<const ZvListSortEntry*>(a);
  auto* eb = static_cast<const ZvListSortEntry*>(b);
  int direction = *static_cast<int*>(ea->argA);
  EXPECT_EQ(ea->argB, eb->argB);
  return direction * (CharOf(ea->node) - CharOf(eb->node));
}

TEST(ZvList, Sort) {
  const char* inputs[] = {"", "q", "dbca", "abcd", "zzay"};
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    std::string sorted(in);
    std::sort(sorted.begin(), sorted.end());

    ZvList list = MakeList(in);
    EXPECT_EQ(ZvList_Sort(&list, CompareChars), 1);
    EXPECT_EQ(Chars(list.head), sorted);

    int down = -1;
    int marker = 0;
    EXPECT_EQ(ZvList_SortWithArgs(&list, CompareWithArgs, &down, &marker), 0);
    EXPECT_EQ(Chars(list.head), std::string(sorted.rbegin(), sorted.rend()));
    ZvList_Clear(&list, nullptr);

    ZvLinkList link = MakeLinkList(in);
    EXPECT_EQ(ZvLinkList_Sort(&link, CompareChars), ZV_OK);
    EXPECT_EQ(Chars(link.first), sorted);
    EXPECT_EQ(link.last, LastOf(link.first));
    ZvLinkList_Clear(&link, nullptr);
    EXPECT_EQ(link.first, nullptr);
    EXPECT_EQ(link.last, nullptr);
  }
}

TEST(ZvLinkList, InsertAtKeepsFirstAndLast) {
  struct Case {
    const char* start;
    int32_t index;
    const char* want;
  };
  const Case cases[] = {
      {"", -1, "x"},   {"", 4, "x"},       {"ab", -1, "xab"}, {"ab", 0, "axb"},
      {"ab", 1, "abx"}, {"ab", 0x7fffffff, "abx"}, {"abc", 5, "abcx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " @" << c.index);
    ZvLinkList list = MakeLinkList(c.start);
    EXPECT_EQ(ZvLinkList_InsertAt(&list, MakeNode('x'), c.index), ZV_OK);
    EXPECT_EQ(Chars(list.first), c.want);
    EXPECT_EQ(list.last, LastOf(list.first));
    ZvLinkList_Clear(&list, nullptr);
  }
}

TEST(ZvLinkList, RemoveAtKeepsFirstAndLast) {
  struct Case {
    const char* start;
    int32_t index;
    const char* want;
    const char* seen;
  };
  const Case cases[] = {
      {"abc", 2, "ab", "c2"}, {"abc", 0, "bc", "a0"}, {"abc", 1, "ac", "b1"},
      {"a", 0, "", "a0"},     {"abc", 3, "abc", ""},  {"abc", -1, "abc", ""},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " @" << c.index);
    ZvLinkList list = MakeLinkList(c.start);
    g_seen.clear();
    ZvLinkList_RemoveAt(&list, c.index, Record);
    EXPECT_EQ(g_seen, c.seen);
    EXPECT_EQ(Chars(list.first), c.want);
    EXPECT_EQ(list.last, LastOf(list.first));
    ZvLinkList_Clear(&list, nullptr);
  }
}

TEST(ZvLinkList, AppendClearsTheNodesLink) {
  ZvLinkList list = MakeLinkList("ab");
  ZvListNode* stale = MakeNode('s');
  ZvListNode* node = MakeNode('c');
  node->next = stale;  // a reused node still pointing somewhere
  ZvLinkList_Append(&list, node);
  EXPECT_EQ(Chars(list.first), "abc");
  EXPECT_EQ(list.last, node);
  EXPECT_EQ(node->next, nullptr);
  ZvLinkList_Append(&list, MakeNode('d'));
  EXPECT_EQ(Chars(list.first), "abcd");
  ZvLinkList_Clear(&list, nullptr);
  ZvList_FreeNode(stale);
}

TEST(ZvStringArray, HoldsCountEmptyStrings) {
  struct Case {
    int32_t count;
    int32_t want;
  };
  const Case cases[] = {{3, 3}, {0, 0}, {-2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ZvStringArray a(c.count);
    EXPECT_EQ(a.Count(), c.want);
    for (int32_t i = 0; i < a.Count(); ++i) EXPECT_STREQ(a.At(i)->Data(), "");
    EXPECT_EQ(a.At(c.want), nullptr);
    EXPECT_EQ(a.At(-1), nullptr);
    EXPECT_EQ(a.Add("tail"), c.want);
    EXPECT_STREQ(a.At(c.want)->Data(), "tail");
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
  }
}

}  // namespace
