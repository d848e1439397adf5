#pragma once
// The work a piece of code does over memory the test owns, counted by the
// test rather than reported by the code: the memory lies in pages of the
// test's own, none of them usable while the work runs until it is touched.
// A touch of a closed page faults; the fault opens that page, closes the one
// opened longest ago (eight stay open at once: an access may straddle two
// pages, a copy reads one buffer while it writes another, and a reader
// keeps a few blocks of its own in use beside the text) and counts a visit.
// A pass over a text visits each of its pages once; a scan that goes back
// over the text for every mark in it visits them again and again.
//
// What is counted: a text placed in the pages (Text), and, where the test
// executable counts allocations (tests/common/alloc_count.h), every block
// the work allocates while the pages serve the thread's allocations
// (Arena), so a reader that copies its input is followed into the copy. The
// work must not hand counted memory to a system call (the kernel reports no
// fault but fails the call).
//
// One count runs at a time, on one thread; the pages stay mapped until the
// process ends (a block made in them may be deleted after the count, and
// a delete into them is dropped).

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "tests/common/alloc_count.h"

class ZvTestPages {
 public:
  // Pages open at a time.
  static constexpr int kOpen = 8;

  // Reserves bytes of address space; memory is taken only where used.
  explicit ZvTestPages(size_t bytes = size_t{256} << 20) {
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    bytes_ = (bytes + page_ - 1) / page_ * page_;
    void* at = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
    if (!base_) bytes_ = 0;
  }
  ZvTestPages(const ZvTestPages&) = delete;
  ZvTestPages& operator=(const ZvTestPages&) = delete;
  // The mapping is kept: what the work made in it may still be deleted.
  ~ZvTestPages() = default;

  bool Ok() const { return base_ != nullptr; }

  // A copy of text, NUL-terminated, from the start of a page of its own.
  const char* Text(const std::string& text) {
    used_ = (used_ + page_ - 1) / page_ * page_;
    char* at = static_cast<char*>(Allocate(text.size() + 1));
    if (!at) return nullptr;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at;
  }

  // n bytes (16-aligned) from the pages; null when they are used up.
  void* Allocate(size_t n) {
    const size_t at = (used_ + 15) / 16 * 16;
    if (!base_ || n > bytes_ - at) return nullptr;
    used_ = at + (n ? n : 1);
    return base_ + at;
  }

  // The allocations of a thread, served from these pages (see alloc_count.h).
  ZvTestAllocationArena Arena() {
    return ZvTestAllocationArena{
        [](void* self, size_t n) { return static_cast<ZvTestPages*>(self)->Allocate(n); }, this,
        base_, base_ + bytes_};
  }

  // Pages the count may visit: those in use when it began and any taken
  // during it.
  int64_t PagesUsed() const { return static_cast<int64_t>((used_ + page_ - 1) / page_); }

  // Runs work with every page in use closed and returns the visits it made
  // to them. Past limit visits the count stops (every page opens), so a
  // walk that is far too long finishes at full speed: the result is then
  // limit + 1.
  int64_t Visits(const std::function<void()>& work, int64_t limit = 1000000) {
    if (!base_) return -1;
    self_ = this;
    visits_ = 0;
    limit_ = limit;
    over_ = false;
    for (char*& slot : open_) slot = nullptr;
    next_ = 0;
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, &old_);
    // Every page closes, those not used yet too: a block taken during the
    // work is counted when it is first touched.
    ::mprotect(base_, bytes_, PROT_NONE);
    work();
    ::mprotect(base_, bytes_, PROT_READ | PROT_WRITE);
    ::sigaction(SIGSEGV, &old_, nullptr);
    self_ = nullptr;
    return over_ ? limit_ + 1 : visits_;
  }

 private:

  static void OnFault(int, siginfo_t* info, void*) {
    ZvTestPages* p = self_;
    char* at = static_cast<char*>(info->si_addr);
    if (!p || !p->base_ || at < p->base_ || at >= p->base_ + p->bytes_) {
      // Not ours: the fault it is, reported by whoever handled it before.
      ::sigaction(SIGSEGV, &p->old_, nullptr);
      return;
    }
    char* page = p->base_ + static_cast<size_t>(at - p->base_) / p->page_ * p->page_;
    if (p->over_) {
      ::mprotect(page, p->page_, PROT_READ | PROT_WRITE);
      return;
    }
    if (++p->visits_ > p->limit_) {
      p->over_ = true;
      ::mprotect(p->base_, p->bytes_, PROT_READ | PROT_WRITE);
      return;
    }
    if (char* old = p->open_[p->next_]) ::mprotect(old, p->page_, PROT_NONE);
    p->open_[p->next_] = page;
    p->next_ = (p->next_ + 1) % kOpen;
    ::mprotect(page, p->page_, PROT_READ | PROT_WRITE);
  }

  static inline ZvTestPages* self_ = nullptr;
  char* base_ = nullptr;
  size_t bytes_ = 0;
  size_t used_ = 0;
  size_t page_ = 4096;
  struct sigaction old_ {};
  char* open_[kOpen] = {};
  int next_ = 0;
  volatile int64_t visits_ = 0;
  int64_t limit_ = 0;
  volatile bool over_ = false;
};
