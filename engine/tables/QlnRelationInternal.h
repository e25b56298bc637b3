// Helpers that the relation's topic files (QlnRelation*.cpp) share; not
// for use outside the relation unit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/QlnFile.h"
#include "tables/QlnRelation.h"

namespace QlnRelation::Internal {

inline constexpr const char* Unit = "QlnRelation";

// A value of type T from unaligned record bytes.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The name of the data file's companion file with extension ext.
inline std::string WithExt(const QlnDataFile::TQlnDataFile& f, std::string_view ext) {
  std::string name;
  QlnFile::MakeFileName(f.Directory, f.FileName, std::string(ext), name);
  return name;
}

inline bool IsUserIndexName(std::string_view Name) { return QlnFile::TestExt(std::string(Name), ".ind"); }

// Temporary indexes outside the table's directory lie in the operating
// system's file system, also for a single-file database.
inline vlFileSystem::TvlFileSystem* FileSystemFor(const TQlnRelation& Rel, const std::string& Dir) {
  return Dir == Rel.DataFile->Directory ? Rel.DataFile->FileSystem : Rel.Services->LockFileSystem.get();
}

}  // namespace QlnRelation::Internal
