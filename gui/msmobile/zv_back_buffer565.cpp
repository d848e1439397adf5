/*
 * Allocates the pixels that painting writes to and keeps the process-wide paint mutex in an atomic
 * pointer, which is null before creation and after destruction.
 */
#include "gui/msmobile/zv_back_buffer565.h"

#include <atomic>
#include <new>

namespace {

std::atomic<ZvMutex*> g_paintMutex{nullptr};

}  // namespace

bool ZvBackBuffer565::Create(int32_t w, int32_t h) {
  Clear();
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  width = w;
  height = h;
  return true;
}

void ZvGlobalPaintMutex_Create() {
  if (g_paintMutex.load()) return;
  auto* m = new (std::nothrow) ZvMutex;
  // When two threads race here, the loser deletes its own mutex and the first stays.
  ZvMutex* expected = nullptr;
  if (m && !g_paintMutex.compare_exchange_strong(expected, m)) delete m;
}

void ZvGlobalPaintMutex_Destroy() { delete g_paintMutex.exchange(nullptr); }

ZvMutex* ZvGlobalPaintMutex_Get() { return g_paintMutex.load(); }
