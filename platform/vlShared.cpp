#include "platform/vlShared.h"

#include <algorithm>

#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace vlUtils {

// --- Paths

namespace {

bool EndsWithDelimiter(std::string_view path) {
  return !path.empty() && win::IsPathDelimiter(path.back());
}

// Length of the root of path: its drive part and the delimiter after it,
// or the single leading delimiter of a path without drive part; 0 for a
// relative path.
size_t RootLength(std::string_view path) {
  size_t drive = win::DrivePartLength(path);
  if (drive > 0) return drive + (path.size() > drive && win::IsPathDelimiter(path[drive]) ? 1 : 0);
  return !path.empty() && win::IsPathDelimiter(path[0]) ? 1 : 0;
}

// The parent directory of dir (which has no trailing delimiter unless it
// is a root): dir itself once the root is reached, "" for a relative name
// without delimiter.
std::string ParentDirectory(const std::string& dir) {
  size_t root = RootLength(dir);
  if (dir.size() <= root) return dir;
  size_t i = dir.size();
  while (i > root && !win::IsPathDelimiter(dir[i - 1])) --i;
  // i is behind the last delimiter after the root (or at the root); drop
  // that delimiter and any run of them, but never into the root.
  while (i > root && win::IsPathDelimiter(dir[i - 1])) --i;
  return dir.substr(0, i);
}

bool StartsWithParentStep(std::string_view path) {
  return path.size() >= 3 && path[0] == '.' && path[1] == '.' && win::IsPathDelimiter(path[2]);
}

}  // namespace

bool vlIsAbsolutePath(std::string_view path) {
  return !path.empty() && (win::IsPathDelimiter(path[0]) || win::DrivePartLength(path) > 0);
}

bool IsRootPath(std::string_view path) { return vlIsAbsolutePath(path); }

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  if (!EndsWithDelimiter(path)) result += win::PathDelim;
  return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  if (EndsWithDelimiter(path)) path.remove_suffix(1);
  return std::string(path);
}

std::string ExtractFilePath(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !win::IsPathDelimiter(path[i - 1]) && path[i - 1] != win::DriveDelim) --i;
  return std::string(path.substr(0, i));
}

std::string ExtractFileName(std::string_view path) {
  return std::string(path.substr(ExtractFilePath(path).size()));
}

std::string MakeAbsolutePath(const std::string& base, const std::string& path) {
  if (path.empty()) return IncludeTrailingPathDelimiter(base);
  if (vlIsAbsolutePath(path)) return path;
  std::string dir = ExcludeTrailingPathDelimiter(base);
  std::string_view rest(path);
  while (StartsWithParentStep(rest)) {
    rest.remove_prefix(3);
    dir = ParentDirectory(dir);
  }
  if (dir.empty()) return std::string(rest);
  return IncludeTrailingPathDelimiter(dir) + std::string(rest);
}

bool vlDirectoryExists(const std::string& dir) {
  uint32_t attributes = win::GetFileAttributes(dir);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool vlForceDirectories(const std::string& dir) {
  // A relative name is the current directory's: in full form only a root
  // is shorter than 3 characters ("db" is a directory to make).
  std::string path = ExcludeTrailingPathDelimiter(dir.empty() ? dir : win::ExpandFileName(dir));
  if (path.size() < 3 || vlDirectoryExists(path)) return true;
  std::string parent = ExtractFilePath(path);
  if (parent == path) return true;
  if (!vlForceDirectories(parent)) return false;
  // Another process may create the directory between the test and here.
  return win::CreateDirectory(path) || vlDirectoryExists(path);
}

// --- Texts

int32_t vlFindPosition(std::u16string_view text, int32_t line, int32_t column) {
  if (line < 1 || column < 1) return -1;
  auto isBreak = [](char16_t c) { return c == u'\r' || c == u'\n'; };
  size_t start = 0;  // 0-based start of the current line
  for (int32_t current = 1; current < line; ++current) {
    size_t i = start;
    while (i < text.size() && !isBreak(text[i])) ++i;
    if (i == text.size()) return -1;
    start = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? i + 2 : i + 1;
  }
  size_t end = start;
  while (end < text.size() && !isBreak(text[end])) ++end;
  if (static_cast<size_t>(column) > end - start + 1) return -1;
  return static_cast<int32_t>(start) + column;
}

char16_t* WStrPLCopy(char16_t* dest, std::u16string_view source, int32_t maxLen) {
  size_t n = std::min(source.size(), static_cast<size_t>(std::max(maxLen, 0)));
  std::copy(source.begin(), source.begin() + n, dest);
  dest[n] = 0;
  return dest;
}

bool ExtractPartialString(std::string_view S, char Delim, char Quote, int& Pos, std::string& Dest,
                          int MaxLen) {
  const size_t start = static_cast<size_t>(std::max(Pos, 1));
  size_t i = start;  // 1-based
  bool quoted = false;
  while (i <= S.size() && (quoted || S[i - 1] != Delim)) {
    if (S[i - 1] == Quote) quoted = !quoted;
    ++i;
  }
  if (i == start) return false;
  Dest.assign(S.substr(start - 1, std::min(i - start, static_cast<size_t>(std::clamp(MaxLen, 0, 255)))));
  Pos = static_cast<int>(i + 1);
  return true;
}

}  // namespace vlUtils
