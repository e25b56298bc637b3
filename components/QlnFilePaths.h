// Inside the components' library (not installed): file paths as the
// components compare and join them, and the table files that link and
// relation columns name.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinPaths.h"
#include "platform/data/Fields.h"

namespace QlnDataSet {

// Whether two paths name the same file: both in full form against the
// current directory, the same but for case.
inline bool SameFileName(std::string_view a, std::string_view b) {
  return data::SameName(win::ExpandFileName(a), win::ExpandFileName(b));
}

// The file name of the table a link or relation column names (its
// specification), without directory: "" when there is none to open ("@",
// the table itself, included), or when the name has a directory or drive
// part. A name without extension is a ".dat" file.
std::string LinkedTableName(const std::string& specification);

// Whether name is an existing file (not a directory).
bool FileExists(const std::string& name);

// directory and name as one path, with the delimiter of the directory's
// form between them where it does not end in one: "\" after a path with a
// drive part ("C:\db", "\\server\share"), "/" after any other (the host
// form in which ExpandFileName answers such paths): the path the engine is
// given and the user is shown. name alone for an empty directory.
std::string JoinPath(std::string_view directory, std::string_view name);

}  // namespace QlnDataSet
