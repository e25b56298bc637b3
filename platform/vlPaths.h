// Engine paths: tests, joining and splitting, and making directories.
//
// Paths are engine paths (Windows-1252, "\" and "/" both separate, "C:" a
// drive part, "\\server\share" a network share). Nothing here raises.
#pragma once

#include <string>
#include <string_view>

namespace vlUtils {

// True when path is not empty and starts with a delimiter or has a drive
// part (a drive letter with colon or a network share). No file access.
bool vlIsAbsolutePath(std::string_view path);
bool IsRootPath(std::string_view path);

// Path joined to base:
// - an empty path: base with a trailing delimiter;
// - an absolute path (vlIsAbsolutePath): path unchanged;
// - otherwise each leading "..\" of path takes one directory off base
//   (staying at its root once the root is reached) and the result is base
//   with a trailing delimiter followed by the rest of path. A relative base
//   that the steps use up entirely leaves the rest of path relative.
std::string MakeAbsolutePath(const std::string& base, const std::string& path);

// The directory part of path with its trailing delimiter ("" when path has
// none), the text after it (after the last "\", "/" or drive colon; the
// whole text without one), and path with one trailing delimiter added or
// removed.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);

// The operating system reports dir as an existing directory.
bool vlDirectoryExists(const std::string& dir);

// Creates dir and every missing directory above it. Without its trailing
// delimiter, a text shorter than 3 characters or an existing directory
// answers true at once. True when all levels exist afterwards; otherwise
// false with the platform's last error.
bool vlForceDirectories(const std::string& dir);

}  // namespace vlUtils
