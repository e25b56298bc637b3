// A new, empty container file (a single-file database) for tests that open
// a session on one.
#pragma once

#include <string>

#include "foundation/vlCompoundFile.h"

namespace qlntest {

// Creates the container file path (which must not exist) and leaves it
// closed.
inline void MakeEmptyContainer(const std::string& path) {
  vlCompoundFile::TvlCompoundFile container;
  container.SetFileName(path);
  container.NewFile();
}

}  // namespace qlntest
