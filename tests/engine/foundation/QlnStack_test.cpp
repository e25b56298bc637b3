/*
 * Checks that TQlnStack gives entries back in reverse order and keeps each entry's size with it.
 * Push and Pop take a size that has to match on both sides, strings travel through PushAnsiStr and
 * PopAnsiStr, and UnwindStack drops everything above a position that GetStackPosition returned
 * earlier. Breaches of these rules raise rtl::EAssertionFailed, yet some change the stack before
 * they raise, so the tests also look at what is left.
 */
#include "foundation/QlnStack.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/RtlExceptions.h"

namespace {

using QlnStack::TQlnStack;

TEST(QlnStack, PopsMirrorPushes) {
  TQlnStack s;
  int32_t a = 7;
  double b = 2.5;
  s.Push(&a, sizeof(a));
  s.Push(&b, sizeof(b));
  EXPECT_EQ(s.StackGetTopSize(), sizeof(double));
  double b2 = 0;
  int32_t a2 = 0;
  s.Pop(&b2, sizeof(b2));
  s.Pop(&a2, sizeof(a2));
  EXPECT_EQ(b2, 2.5);
  EXPECT_EQ(a2, 7);
  EXPECT_EQ(s.StackGetTopSize(), 0);
  EXPECT_EQ(s.GetStackPosition(), 0u);
}

TEST(QlnStack, PopOfWrongSizeFailsAfterTakingTheEntry) {
  TQlnStack s;
  int32_t below = 1;
  int64_t top = 2;
  s.Push(&below, sizeof(below));
  s.Push(&top, sizeof(top));
  int32_t x = 0;
  try {
    s.Pop(&x, sizeof(x));
    FAIL() << "no assertion";
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Stack entry to pop has not the correct size");
  }
  // The wrong-sized entry is gone; the one below is on top.
  EXPECT_EQ(s.StackGetTopSize(), sizeof(int32_t));
  s.Pop(&x, sizeof(x));
  EXPECT_EQ(x, 1);
  EXPECT_THROW(s.Pop(&x, sizeof(x)), rtl::EAssertionFailed);
}

TEST(QlnStack, Strings) {
  TQlnStack s;
  s.PushAnsiStr("");
  s.PushAnsiStr(std::string("a\0b\xFF", 4));
  std::string t;
  s.PopAnsiStr(t);
  EXPECT_EQ(t, std::string("a\0b\xFF", 4));
  s.PopAnsiStr(t);
  EXPECT_EQ(t, "");
  // 65535 bytes is the longest string taken; one more raises, and the stack still accepts the next
  // push.
  EXPECT_THROW(s.PushAnsiStr(std::string(65536, 'x')), rtl::EAssertionFailed);
  s.PushAnsiStr(std::string(65535, 'x'));
  EXPECT_EQ(s.StackGetTopSize(), 65535);
}

TEST(QlnStack, UnwindToAPosition) {
  TQlnStack s;
  uint8_t v = 1;
  s.Push(&v, 1);
  QlnStack::TStackPosition mark = s.GetStackPosition();
  for (int i = 0; i < 5; ++i) s.Push(&i, sizeof(i));
  s.UnwindStack(mark);
  EXPECT_EQ(s.GetStackPosition(), mark);
  uint8_t w = 0;
  s.Pop(&w, 1);
  EXPECT_EQ(w, 1);
  // Unwinding to an empty stack is a contract violation.
  s.Push(&v, 1);
  // The call raises, but the stack is empty afterwards, as the position 0 shows.
  EXPECT_THROW(s.UnwindStack(0), rtl::EAssertionFailed);
  EXPECT_EQ(s.GetStackPosition(), 0u);
  // So is a position that is not on the stack.
  s.Push(&v, 1);
  EXPECT_THROW(s.UnwindStack(2), rtl::EAssertionFailed);
}

}  // namespace
