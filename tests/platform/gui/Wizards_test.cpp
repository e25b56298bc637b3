#include "platform/gui/Wizards.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// path: one character a page, '+' on the path, '-' off it.
int Step(const std::string& path, int from, int step) {
  return gui::StepPage(from, step, static_cast<int>(path.size()),
                       [&](int page) { return path[static_cast<size_t>(page)] == '+'; });
}

TEST(Wizards, StepsToTheNearestPageOnThePathOrStays) {
  struct Case {
    const char* path;
    int from;
    int step;
    int expected;
  };
  const Case cases[] = {
      {"+++++", 0, 1, 1},  {"+++++", 4, 1, 4},   // the last page has no next
      {"+++++", 2, -1, 1}, {"+++++", 0, -1, 0},  // the first has no previous
      {"+--++", 0, 1, 3},  {"+--++", 3, -1, 0},  // pages off the path are skipped
      {"-+-++", 1, -1, 1},                       // nothing before on the path
      {"++---", 1, 1, 1},                        // nothing after on the path
      {"+-+-+", 2, 1, 4},  {"+-+-+", 4, -1, 2},
      {"+", 0, 1, 0},      {"+", 0, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Step(c.path, c.from, c.step), c.expected) << c.path << " from " << c.from << " by " << c.step;
}

}  // namespace
