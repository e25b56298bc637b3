/*
 * Reads a whole directory at once and then hands the matching entries out one by one. FindFirst
 * splits the mask into directory and pattern, collects the entries that pass name and attribute
 * tests into a FindState, sorts them and fills the record with the first. FindNext only steps
 * through that state and does not touch the disk. The record holds the state by shared_ptr, so
 * copies of a record share one position. The free functions forward to the installed file API.
 */
#include "platform/WinFind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/WinErrors.h"
#include "platform/WinFileId.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace win {

struct FindState {
  struct Entry {
    std::string name;      // Windows-1252
    std::string hostName;  // as on disk
    std::string upper;     // name upper-cased, for the order
    uint32_t attr;
    int64_t size;
    uint32_t time;
  };
  std::vector<Entry> entries;
  size_t next = 0;
};

namespace {

// Read-only and archive are left out, so those two bits never hide an entry.
constexpr uint32_t SpecialAttributes = faHidden | faSysFile | faVolumeID | faDirectory;

// Matches name against pattern ("*" any run, "?" one character), both
// already upper-cased.
bool Glob(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0;
  size_t starPattern = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the latest "*" and where its run began; a later mismatch lengthens that run by
      // one character and retries. With "A*B" and "AXBYB" the run grows from empty to "XBY", and
      // the final "B" then matches.
      starPattern = p++;
      starName = n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Whether hostDir is a root, whose listing has no "." and "..": the host's
// root or the drive root.
bool IsRootDirectory(int dirFd) {
  struct stat dir, root;
  // An unreadable status counts as "not a root", so "." and ".." stay in the listing.
  if (fstat(dirFd, &dir) != 0) return false;
  if (stat("/", &root) == 0 && SameEntry(dir, root)) return true;
  return stat(GetDriveRoot().c_str(), &root) == 0 && SameEntry(dir, root);
}

// The entry hostName of the directory dirFd, when its attributes pass attr.
// statError: the errno of a status that could not be read, else kept.
bool MakeEntry(int dirFd, const std::string& hostName, uint32_t attr, FindState::Entry& entry,
               int* statError = nullptr) {
  struct stat st;
  // The first call follows a symbolic link; the second describes the link itself, so a link with a
  // missing target is still listed.
  if (fstatat(dirFd, hostName.c_str(), &st, 0) != 0 &&
      fstatat(dirFd, hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (statError != nullptr) *statError = errno;
    return false;  // gone since it was listed
  }
  entry.attr = AttributesOfHostEntry(st.st_mode, hostName);
  // Any special bit that attr lacks refuses the entry: a directory (16) with attr 0 leaves 16 and
  // is skipped, with attr 63 it leaves 0 and passes.
  if ((entry.attr & SpecialAttributes & ~attr) != 0) return false;
  entry.hostName = hostName;
  entry.name = FromHostPath(hostName);
  entry.upper = UpperCaseName(entry.name);
  entry.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  entry.time = UnixTimeToDosDateTime(st.st_mtime);
  return true;
}

void Fill(SearchRec& rec, const FindState::Entry& entry) {
  rec.Time = entry.time;
  rec.Size = entry.size;
  rec.Attr = entry.attr;
  rec.Name = entry.name;
}

// Failures also go to the last error; success leaves the last error as it was.
uint32_t Finish(uint32_t code) {
  if (code != ERROR_SUCCESS) SetLastError(code);
  return code;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  const std::string upperName = UpperCaseName(name);
  const std::string upperMask = UpperCaseName(mask);
  if (Glob(upperName, upperMask)) return true;
  // A trailing ".*" also matches no extension at all: "*.*" matches every
  // name, "DATA.*" matches "DATA".
  std::string_view stem = upperMask;
  if (stem.size() >= 2 && stem.substr(stem.size() - 2) == ".*") {
    stem.remove_suffix(2);
    // The dot test keeps "X.A" from matching "*A.*", which the bare stem "*A" would otherwise let
    // through.
    return upperName.find('.') == std::string::npos && Glob(upperName, stem);
  }
  return false;
}

uint32_t SystemFileApi::FindFirst(std::string_view mask, uint32_t attr, SearchRec& rec) {
  // Dropped before any check, so after a failed search FindNext finds no state and reports the
  // end.
  rec.State.reset();
  if (CheckPathName(mask, true) != ERROR_SUCCESS) return Finish(ERROR_INVALID_NAME);
  const size_t drive = DrivePartLength(mask);
  // Moves back to just after the last delimiter, but not into the drive part: "C:\DATA\*.TXT" is
  // cut at 8, "C:*.TXT" at 2.
  size_t cut = mask.size();
  while (cut > drive && !IsPathDelimiter(mask[cut - 1])) --cut;
  const std::string_view dirPart = mask.substr(0, cut);
  const std::string_view pattern = mask.substr(cut);

  std::string hostDir = ".";
  // ToHostPath has already set the last error, so it is passed on without Finish.
  if (!dirPart.empty() && !ToHostPath(dirPart, hostDir)) return GetLastError();
  const DirListing opened = OpenDirListing(hostDir);
  DIR* dir = opened.get();
  if (dir == nullptr) {
    const int err = errno;
    return Finish(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(err));
  }
  auto state = std::make_shared<FindState>();
  const int dirFd = dirfd(dir);
  // "." and ".." take the listing branch because path resolution would fold them away. An empty
  // pattern, from a mask ending in a delimiter, takes neither branch and ends as
  // ERROR_FILE_NOT_FOUND.
  if (!pattern.empty() && !HasWildcard(pattern) && pattern != "." && pattern != "..") {
    // One name: resolve it as every other name is resolved (exact first).
    std::string host;
    FindState::Entry entry;
    if (ToHostPath(std::string(dirPart) + std::string(pattern), host)) {
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the
      // name.
      std::string hostName = host.substr(host.rfind('/') + 1);
      // Stays 0 when the attribute filter refuses the entry, which then counts as not found.
      int statError = 0;
      if (MakeEntry(dirFd, hostName, attr, entry, &statError)) {
        state->entries.push_back(std::move(entry));
      } else if (statError != 0 && statError != ENOENT && statError != ENOTDIR) {
        // Not "no such file": the name's status could not be read.
        return Finish(ErrnoToWinError(statError));
      }
    }
  } else if (!pattern.empty()) {
    const bool root = IsRootDirectory(dirFd);
    while (dirent* d = readdir(dir)) {
      const std::string hostName = d->d_name;
      const bool dots = hostName == "." || hostName == "..";
      if (dots && root) continue;
      // Tested before MakeEntry, so names that do not match cost no status call.
      if (!MatchesMask(FromHostPath(hostName), pattern)) continue;
      FindState::Entry entry;
      if (MakeEntry(dirFd, hostName, attr, entry)) state->entries.push_back(std::move(entry));
    }
  }

  // "." and ".." first, then by upper-cased name, then by the bytes on disk.
  auto rank = [](const FindState::Entry& e) { return e.hostName == "." ? 0 : e.hostName == ".." ? 1 : 2; };
  std::sort(state->entries.begin(), state->entries.end(), [&](const auto& a, const auto& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (a.upper != b.upper) return a.upper < b.upper;
    // Names differing only in case tie above; "A.TXT" then precedes "a.txt", whatever order
    // readdir gave.
    return a.hostName < b.hostName;
  });
  if (state->entries.empty()) return Finish(ERROR_FILE_NOT_FOUND);
  Fill(rec, state->entries[0]);
  // Entry 0 is already in rec, so FindNext continues at 1.
  state->next = 1;
  rec.State = std::move(state);
  return ERROR_SUCCESS;
}

uint32_t SystemFileApi::FindNext(SearchRec& rec) {
  // At the end rec keeps the last entry's fields; a closed record gets the same answer.
  if (rec.State == nullptr || rec.State->next >= rec.State->entries.size()) return Finish(ERROR_NO_MORE_FILES);
  Fill(rec, rec.State->entries[rec.State->next++]);
  return ERROR_SUCCESS;
}

void SystemFileApi::FindClose(SearchRec& rec) { rec.State.reset(); }

uint32_t FindFirst(std::string_view mask, uint32_t attr, SearchRec& rec) {
  return InstalledFileApi().FindFirst(mask, attr, rec);
}

uint32_t FindNext(SearchRec& rec) { return InstalledFileApi().FindNext(rec); }

void FindClose(SearchRec& rec) { InstalledFileApi().FindClose(rec); }

}  // namespace win
