/*
 * Checks that a callback slot passes its stored context and six arguments on unchanged and returns
 * the function's result, while an empty, cleared or null slot gives 0.
 */
#include "foundation/zv_callback.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<intptr_t> gSeen;

intptr_t Record(intptr_t context, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                intptr_t a6) {
  gSeen = {context, a1, a2, a3, a4, a5, a6};
  // Differs from 0, so this result cannot be taken for that of an empty slot.
  return 17;
}

}  // namespace

TEST(ZvCallback, InvokeCallsTheStoredFunctionWithItsContext) {
  ZvCallback slot;
  gSeen.clear();
  EXPECT_EQ(ZvCallback_Invoke(&slot, 1, 2, 3, 4, 5, 6), 0);  // nothing stored
  EXPECT_TRUE(gSeen.empty());

  static const char label[] = "Menu";
  ZvCallback_Set(&slot, Record, 99);
  EXPECT_EQ(ZvCallback_Invoke(&slot, 1, reinterpret_cast<intptr_t>(label), 3, 4, 5, -6), 17);
  EXPECT_EQ(gSeen, (std::vector<intptr_t>{99, 1, reinterpret_cast<intptr_t>(label), 3, 4, 5, -6}));

  gSeen.clear();
  ZvCallback_Set(&slot, nullptr, 0);
  EXPECT_EQ(ZvCallback_Invoke(&slot, 1, 2, 3, 4, 5, 6), 0);
  EXPECT_TRUE(gSeen.empty());
  EXPECT_EQ(ZvCallback_Invoke(nullptr, 1, 2, 3, 4, 5, 6), 0);
}
