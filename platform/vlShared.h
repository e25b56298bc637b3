// The general-purpose routines of vlUtils that stand on the platform alone
// and that the engine and the dataset components both use: path tests and
// directory creation, text positions, bounded copies, the field reader of
// delimited texts, and the synchronized object list. The engine's vlUtils
// (and QlnString for ExtractPartialString) take them from here.
//
// Paths are engine paths (Windows-1252, "\" and "/" both separate, "C:" a
// drive part, "\\server\share" a network share). Nothing here raises except
// where a routine says so.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/vlDelCompat.h"

namespace vlUtils {

// --- Paths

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

// Creates dir (a relative one in the current directory) and every missing
// directory above it. A root, "" or an existing directory answers true at
// once. True when all levels exist afterwards; otherwise
// false with the platform's last error.
[[nodiscard]] bool vlForceDirectories(const std::string& dir);

// --- Texts

// The 1-based position in text of (line, column), both 1-based. A line
// ends at LF, CR, or CR followed by LF (one break). Column may be one past
// the last character of its line (the position of its break, or length + 1
// at the end of the text). -1 for a line beyond the text, a column beyond
// that, or a line or column below 1.
int32_t vlFindPosition(std::u16string_view text, int32_t line, int32_t column);

// Copies at most maxLen characters of source and a terminator into dest.
char16_t* WStrPLCopy(char16_t* dest, std::u16string_view source, int32_t maxLen);

// The field from Pos up to the next Delim outside a pair of Quote characters
// (quotes stay in the field): true with Dest := the field cut to MaxLen and
// Pos behind the delimiter; false, Pos and Dest unchanged, for an empty
// field.
[[nodiscard]] bool ExtractPartialString(std::string_view S, char Delim, char Quote, int& Pos, std::string& Dest,
                                        int MaxLen);

// An owning object list guarded by a re-entrant critical section.
//
// Every operation enters the critical section, performs the list
// operation of the same name (vlDelCompat::TvlObjectList) and leaves it,
// also when the operation raises. A caller that needs several operations
// as one unit (iterating, find-then-delete) brackets them with Acquire and
// Release (or Lock and Unlock, the same operations), which the same thread
// may nest. Destroying the list frees the owned items, then the critical
// section; nobody may hold the lock then.
template <class T>
class TvlSynchronizedObjectList {
 public:
  TvlSynchronizedObjectList() = default;
  virtual ~TvlSynchronizedObjectList() = default;
  TvlSynchronizedObjectList(const TvlSynchronizedObjectList&) = delete;
  TvlSynchronizedObjectList& operator=(const TvlSynchronizedObjectList&) = delete;

  virtual void Acquire() { CriticalSection.lock(); }
  virtual void Release() { CriticalSection.unlock(); }
  void Lock() { Acquire(); }
  void Unlock() { Release(); }

  int32_t Add(T* item) { return Locked([&] { return List.Add(item); }); }
  void Insert(int32_t index, T* item) { Locked([&] { List.Insert(index, item); }); }
  void Delete(int32_t index) { Locked([&] { List.Delete(index); }); }
  int32_t Remove(T* item) { return Locked([&] { return List.Remove(item); }); }
  T* Extract(T* item) { return Locked([&] { return List.Extract(item); }); }
  int32_t IndexOf(const T* item) { return Locked([&] { return List.IndexOf(item); }); }
  T* GetItem(int32_t index) { return Locked([&] { return List.GetItem(index); }); }
  void SetItem(int32_t index, T* item) { Locked([&] { List.SetItem(index, item); }); }
  int32_t GetCount() { return Locked([&] { return List.GetCount(); }); }
  bool GetOwnsObjects() { return Locked([&] { return List.GetOwnsObjects(); }); }
  void SetOwnsObjects(bool owns) { Locked([&] { List.SetOwnsObjects(owns); }); }

 private:
  template <class F>
  auto Locked(F operation) {
    struct Guard {
      TvlSynchronizedObjectList* self;
      ~Guard() { self->Release(); }
    };
    Acquire();
    Guard guard{this};
    return operation();
  }

  // Declared in this order so that the list (and its items) goes first.
  std::recursive_mutex CriticalSection;
  vlDelCompat::TvlObjectList<T> List;
};

}  // namespace vlUtils
