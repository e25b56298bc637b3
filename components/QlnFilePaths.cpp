// File paths as the components compare and join them, and the table files
// that link and relation columns name.
#include "QlnFilePaths.h"

#include <algorithm>
#include <cstdint>

#include "platform/WinFiles.h"

namespace QlnDataSet {

bool FileExists(const std::string& name) {
  const uint32_t attributes = win::GetFileAttributes(name);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!directory.empty() && !win::IsPathDelimiter(directory.back()))
    path += win::DrivePartLength(directory) > 0 ? win::PathDelim : '/';
  path += name;
  return path;
}

std::string LinkedTableName(const std::string& specification) {
  if (specification.empty() || specification == "@" || specification == "." || specification == "..") return {};
  const bool plainName = std::none_of(specification.begin(), specification.end(),
                                      [](char c) { return win::IsPathDelimiter(c) || c == win::DriveDelim; });
  if (!plainName) return std::string();
  // A link leads to a data table, not to a relation table of that name.
  const bool hasExtension = specification.find('.') != std::string::npos;
  return specification + (hasExtension ? "" : ".dat");
}

}  // namespace QlnDataSet
