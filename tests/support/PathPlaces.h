// Places a database can be named by, relative and absolute, for tests that
// check that every form names the same database. The test runs in
// <root>/work/here; "work/here/sub", "work/x" and "outside" exist beside.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "TempDir.h"

namespace qlntest {

struct PathPlace {
  const char* name;
  // The location as the caller names it: "@" stands for the absolute
  // directory the test runs in, "%" for the absolute one beside it.
  std::string location;
  // Where it is, relative to the test's root.
  std::string where;
  bool singleFile;
};

inline void PrintTo(const PathPlace& place, std::ostream* out) { *out << place.name; }

// Makes the directories of the layout under root.
inline void MakePathLayout(const TempDir& root) {
  for (const char* d : {"work/here/sub", "work/x", "outside"}) std::filesystem::create_directories(root.File(d));
}

// The location of place as the test hands it over.
inline std::string PlaceLocation(const PathPlace& place, const TempDir& root) {
  if (place.location.starts_with("@")) return root.File("work/here") + place.location.substr(1);
  if (place.location.starts_with("%")) return root.File("outside") + place.location.substr(1);
  return place.location;
}

}  // namespace qlntest
