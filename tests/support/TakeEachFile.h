// Takes files away as soon as they appear: the other side of tests in which
// one thread or process creates files while another deletes or renames them.
#pragma once

#include <chrono>
#include <string>

#include "platform/WinFiles.h"

namespace qlntest {

// Takes prefix + "0" .. prefix + (count - 1) away in that order, each as soon
// as it can: even numbers are deleted, odd ones renamed to their name + ".moved".
// Gives up on a file after seconds and answers how many it took.
inline int TakeEachFile(const std::string& prefix, int count, int seconds = 20) {
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!(i % 2 == 0 ? win::DeleteFile(name) : win::MoveFile(name, name + ".moved"))) {
      if (std::chrono::steady_clock::now() > deadline) return taken;
    }
    ++taken;
  }
  return taken;
}

}  // namespace qlntest
