#include "platform/WinPaths.h"

#include <dirent.h>
#include <pthread.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "platform/WinErrors.h"

namespace win {

namespace {

// Host limits: one name of a directory, and a whole path.
constexpr size_t MaxHostName = NAME_MAX;
constexpr size_t MaxHostPath = PATH_MAX - 1;

struct DriveRootSetting {
  std::mutex mutex;
  std::string root = "/";
};

// Never destroyed, so that calls during process exit stay safe.
DriveRootSetting& DriveRootState() {
  static auto* setting = new DriveRootSetting;
  return *setting;
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

// Characters Windows refuses in a name: control characters, "<", ">", "\"",
// "|" and the colon (the drive part's colon is checked apart).
bool IsRefusedChar(unsigned char c) {
  return c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == ':';
}

// The components of text between delimiters; empty ones are dropped.
std::vector<std::string_view> SplitComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsPathDelimiter(text[i])) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Resolves "." and ".." as Windows does, without looking at the disk. In a
// rooted path ".." never climbs above the root; in a relative one leading
// ".." components stay.
std::vector<std::string_view> Normalize(const std::vector<std::string_view>& parts, bool rooted) {
  std::vector<std::string_view> out;
  for (auto part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  return out;
}

// Whether path is rooted at "/", has only "/" as delimiter, and has no
// empty, "." or ".." component (a single trailing "/" aside): what
// ExpandFileName would give back unchanged.
bool IsFullHostPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  size_t start = 1;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] == '\\') return false;
    if (i == path.size() || path[i] == '/') {
      const std::string_view part = path.substr(start, i - start);
      if (part.empty() ? i != path.size() : (part == "." || part == "..")) return false;
      start = i + 1;
    }
  }
  return true;
}

std::string Join(const std::vector<std::string_view>& parts, char delimiter) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += delimiter;
    out += parts[i];
  }
  return out;
}

bool EndsWithDelimiter(std::string_view path) { return !path.empty() && IsPathDelimiter(path.back()); }

// dir + "/" + name for host paths; an empty dir is the current directory.
std::string HostJoin(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool EntryExists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

// Whether the host name, upper-cased, is upper (Windows-1252).
bool SameUpperCasedName(std::string_view hostName, const std::string& upper) {
  bool ascii = true;
  for (char c : hostName) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return UpperCaseName(FromHostPath(hostName)) == upper;
  if (hostName.size() != upper.size()) return false;
  for (size_t i = 0; i < hostName.size(); ++i) {
    if (UpperCaseNameChar(hostName[i]) != upper[i]) return false;
  }
  return true;
}

// The scan that the directory index replaces where it can: the entry of
// hostDir whose upper-cased name is wanted and whose host name has length
// hostLength; of several, the byte-wise smallest. Empty when there is none.
std::string ScanCaseInsensitive(const std::string& hostDir, const std::string& wanted, size_t hostLength) {
  const DirListing dir = OpenDirListing(hostDir.empty() ? "." : hostDir);
  if (dir == nullptr) return {};
  std::string best;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    // The two letters of every case pair take the same number of UTF-8
    // bytes, so a name of another length cannot match.
    if (name.size() != hostLength || IsDotName(name)) continue;
    if (!SameUpperCasedName(name, wanted)) continue;
    if (best.empty() || name < best) best = name;
  }
  return best;
}

uint32_t RemoteOrLocal(const struct statfs& fs, const std::string& hostPath);

// The names of recently searched directories, by upper-cased name, so that
// a name that does not exist exactly (every new file) is looked up without
// reading the whole directory. Each indexed directory carries an inotify
// watch; the kernel queues every change of its entries (by any process on
// this machine, our own creates, renames and deletes included) before the
// changing call returns, and every lookup applies the queue first, so an
// index answers as a fresh scan would. A directory on a network file system
// (whose changes from other machines raise no events) is never indexed, nor
// is any when inotify is not available; an overflowing queue drops every
// index, and a child of fork starts with none. At most MaxDirectories
// directories are indexed, the least recently used one gives way.
class DirectoryIndex {
 public:
  // Answers true and sets match (empty when there is none) when the index
  // answered; false when the directory must be scanned.
  // dirStat, when given, is the directory's stat() taken just before.
  DirectoryIndex() { pthread_atfork(nullptr, nullptr, AfterFork); }

  // Of several names that fold to wanted, hostName itself when it is there,
  // else the byte-wise smallest of its length.
  // With entry, the index first answers as it stood after the last look at
  // the queue: when it held no name that folds to wanted then, that is the
  // answer, and entry records it for CheckNewEntry; otherwise the queue is
  // applied and the index answers afresh, as without entry.
  bool Find(const std::string& hostDir, const struct stat* dirStat, const std::string& wanted, std::string_view hostName,
            std::string& match, NewEntry* entry = nullptr) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!Ready()) return false;
    if (entry == nullptr) ApplyEvents();
    struct stat st;
    if (dirStat != nullptr) {
      st = *dirStat;
    } else if (stat(hostDir.empty() ? "." : hostDir.c_str(), &st) != 0) {
      return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    Directory* dir = Lookup(st);
    if (dir == nullptr && (dir = Build(hostDir, st)) == nullptr) return false;
    dir->lastUse = ++uses_;
    match.clear();
    auto it = dir->names.find(wanted);
    if (entry != nullptr) {
      if (it == dir->names.end()) {
        entry->absent = true;
        entry->directory = dir->serial;
        entry->key = wanted;
        entry->ticket = ++tickets_;
        trackers_.emplace(entry->ticket, Tracker{dir->serial, std::string(hostName)});
        return true;
      }
      // Known, at least until lately: the up-to-date answer.
      const uint64_t serial = dir->serial;
      ApplyEvents();
      dir = Lookup(st);
      if (dir == nullptr || dir->serial != serial) return false;
      it = dir->names.find(wanted);
    }
    if (it == dir->names.end()) return true;
    for (const auto& name : it->second) {
      if (name == hostName) {
        match = name;
        break;
      }
      if (name.size() == hostName.size() && (match.empty() || name < match)) match = name;
    }
    return true;
  }

  NewEntryCheck Check(NewEntry& entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto tracker = trackers_.find(std::exchange(entry.ticket, 0));
    if (tracker == trackers_.end()) return NewEntryCheck::Unknown;
    if (Ready()) ApplyEvents();
    const Tracker tracked = tracker->second;
    trackers_.erase(tracker);
    // The queue held the create itself, so exactly one change of the name
    // since the index's answer, a create, is that create and nothing after.
    if (tracked.changes != 1 || !tracked.createdOnly) return NewEntryCheck::Unknown;
    for (auto& [wd, dir] : dirs_) {
      if (dir.serial != entry.directory) continue;
      auto it = dir.names.find(entry.key);
      if (it == dir.names.end()) return NewEntryCheck::Unknown;
      return it->second.size() == 1 ? NewEntryCheck::Alone : NewEntryCheck::OtherCase;
    }
    return NewEntryCheck::Unknown;
  }

  void Release(uint64_t ticket) {
    std::lock_guard<std::mutex> guard(mutex_);
    trackers_.erase(ticket);
  }

 private:
  static constexpr size_t MaxDirectories = 64;
  static constexpr uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

  struct Directory {
    dev_t dev;
    ino_t ino;
    uint64_t lastUse = 0;
    uint64_t serial = 0;  // unique among every directory this process indexed
    // upper-cased engine name -> the host names that fold to it
    std::unordered_map<std::string, std::vector<std::string>> names;
  };

  // The changes of one name since a lookup of it (as a new entry), counted
  // for Check by whichever lookup applies them.
  struct Tracker {
    uint64_t serial;
    std::string hostName;
    int changes = 0;
    bool createdOnly = true;
  };

  static std::string Key(std::string_view hostName) {
    // ASCII reads the same in both code pages.
    const bool ascii = std::all_of(hostName.begin(), hostName.end(), [](char c) { return (c & 0x80) == 0; });
    return UpperCaseName(ascii ? hostName : std::string_view(FromHostPath(hostName)));
  }

  static void Add(Directory& dir, std::string_view hostName) {
    if (IsDotName(hostName)) return;
    auto& names = dir.names[Key(hostName)];
    if (std::find(names.begin(), names.end(), hostName) == names.end()) names.emplace_back(hostName);
  }

  static void Remove(Directory& dir, std::string_view hostName) {
    auto it = dir.names.find(Key(hostName));
    if (it == dir.names.end()) return;
    auto& names = it->second;
    names.erase(std::remove(names.begin(), names.end(), hostName), names.end());
    if (names.empty()) dir.names.erase(it);
  }

  bool Ready() {
    if (forked_.exchange(false) && fd_ >= 0) {
      // A child of fork shares the parent's queue: whoever reads an event
      // takes it from the other, so the child starts afresh.
      dirs_.clear();
      trackers_.clear();
      close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0 && !unavailable_) {
      fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      unavailable_ = fd_ < 0;
    }
    return fd_ >= 0;
  }

  Directory* Lookup(const struct stat& st) {
    for (auto& [wd, dir] : dirs_) {
      if (dir.dev == st.st_dev && dir.ino == st.st_ino) return &dir;
    }
    return nullptr;
  }

  void Forget(int wd) {
    if (dirs_.erase(wd) != 0) inotify_rm_watch(fd_, wd);
  }

  void ForgetAll() {
    while (!dirs_.empty()) Forget(dirs_.begin()->first);
  }

  // Watches the directory first, then reads it: a change between the two
  // is in the queue, which the lookup applies next.
  Directory* Build(const std::string& hostDir, const struct stat& st) {
    const std::string path = hostDir.empty() ? "." : hostDir;
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0 || RemoteOrLocal(fs, path) == DRIVE_REMOTE) return nullptr;
    if (dirs_.size() >= MaxDirectories) {
      auto oldest = std::min_element(dirs_.begin(), dirs_.end(),
                                     [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
      Forget(oldest->first);
    }
    const int wd = inotify_add_watch(fd_, path.c_str(), Events);
    if (wd < 0) return nullptr;
    const DirListing listing = OpenDirListing(path);
    struct stat watched;
    if (listing == nullptr || fstat(dirfd(listing.get()), &watched) != 0 || watched.st_dev != st.st_dev ||
        watched.st_ino != st.st_ino) {
      if (dirs_.count(wd) == 0) inotify_rm_watch(fd_, wd);
      return nullptr;  // replaced meanwhile: this lookup scans
    }
    // A listing cut short (a name may find no memory) leaves no index
    // that lacks names.
    bool listed = false;
    const rtl::TScopeExit unlisted([&] {
      if (!listed) Forget(wd);
    });
    Directory& dir = dirs_[wd];
    dir.dev = st.st_dev;
    dir.ino = st.st_ino;
    dir.serial = ++serials_;
    dir.names.clear();
    while (dirent* entry = readdir(listing.get())) Add(dir, entry->d_name);
    listed = true;
    ApplyEvents();
    auto it = dirs_.find(wd);
    return it == dirs_.end() ? nullptr : &it->second;
  }

  void ApplyEvents() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // EAGAIN: nothing queued
      // A read takes every queued event that fits: with room for one more
      // left over, the queue was empty.
      const bool drained = static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          ForgetAll();
          continue;
        }
        auto it = dirs_.find(event->wd);
        if (it == dirs_.end()) continue;
        if ((event->mask & IN_IGNORED) != 0) {
          dirs_.erase(it);
        } else if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          Forget(event->wd);
        } else if (event->len > 0) {
          const std::string_view name(event->name);
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) Add(it->second, name);
          if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) Remove(it->second, name);
          for (auto& [ticket, tracker] : trackers_) {
            if (tracker.serial != it->second.serial || name != tracker.hostName) continue;
            ++tracker.changes;
            tracker.createdOnly = tracker.createdOnly && (event->mask & IN_CREATE) != 0;
          }
        }
      }
      if (drained) return;
    }
  }

  static void AfterFork() { forked_.store(true); }

  std::mutex mutex_;
  int fd_ = -1;
  bool unavailable_ = false;
  static inline std::atomic<bool> forked_{false};
  uint64_t uses_ = 0;
  uint64_t serials_ = 0;
  uint64_t tickets_ = 0;
  std::unordered_map<uint64_t, Tracker> trackers_;  // by ticket
  std::unordered_map<int, Directory> dirs_;  // by watch descriptor
};

// Never destroyed, so that lookups during process exit stay safe.
DirectoryIndex& TheDirectoryIndex() {
  static auto* index = new DirectoryIndex;
  return *index;
}

// The entry of hostDir whose name equals ansiName (hostName in UTF-8)
// without regard to case; of several, the byte-wise smallest. Empty when
// there is none.
// dirStat, when given, is hostDir's stat() taken just before.
std::string FindCaseInsensitive(const std::string& hostDir, std::string_view ansiName, std::string_view hostName,
                                const struct stat* dirStat = nullptr) {
  const std::string wanted = UpperCaseName(ansiName);
  std::string match;
  if (TheDirectoryIndex().Find(hostDir, dirStat, wanted, hostName, match)) return match;
  return ScanCaseInsensitive(hostDir, wanted, hostName.size());
}

// base joined with every name but the last.
std::string DirectoryOfLast(const std::string& base, const std::vector<std::string>& names) {
  std::string parent = base;
  for (size_t i = 0; i + 1 < names.size(); ++i) parent = HostJoin(parent, names[i]);
  return parent;
}

// The host path of base/names when the directory of the last name exists
// exactly and its index answers for the last name (parts' last component):
// the entry of that name (or of another case), else the name as given, and
// then newEntry (when given) learns that the name is absent and where.
bool ResolveThroughIndex(const std::string& base, const std::vector<std::string>& names,
                         const std::vector<std::string_view>& parts, std::string& resolved, NewEntry* newEntry) {
  if (names.size() < 2 || names.back() == "..") return false;
  const std::string parent = DirectoryOfLast(base, names);
  struct stat parentStat;
  std::string match;
  if (stat(parent.c_str(), &parentStat) != 0 ||
      !TheDirectoryIndex().Find(parent, &parentStat, UpperCaseName(parts.back()), names.back(), match, newEntry))
    return false;
  resolved = HostJoin(parent, match.empty() ? names.back() : match);
  return true;
}

// The host directory of a drive part.
std::string DriveBase(std::string_view drive) {
  if (drive.size() == 2) return GetDriveRoot();
  // "\\server\share": no network client here; the share is a host directory.
  auto parts = SplitComponents(drive);
  std::string base;
  for (auto part : parts) {
    base += '/';
    base += rtl::AnsiToUtf8(part);
  }
  return base.empty() ? "/" : base;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

}  // namespace

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

size_t DrivePartLength(std::string_view path) {
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == DriveDelim) return 2;
  if (path.size() >= 2 && IsPathDelimiter(path[0]) && IsPathDelimiter(path[1])) {
    // "\\server\share": up to the delimiter after the share name.
    size_t i = 2;
    int delimiters = 0;
    while (i < path.size()) {
      if (IsPathDelimiter(path[i]) && ++delimiters == 2) break;
      ++i;
    }
    return i;
  }
  return 0;
}

bool IsAbsolutePath(std::string_view path) {
  return DrivePartLength(path) > 0 || (!path.empty() && IsPathDelimiter(path[0]));
}

void SetDriveRoot(std::string_view hostDir) {
  std::string root(hostDir);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) root = "/";
  auto& state = DriveRootState();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.root = std::move(root);
}

std::string GetDriveRoot() {
  auto& state = DriveRootState();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.root;
}

uint32_t CheckPathName(std::string_view path, bool allowWildcards) {
  const size_t drive = DrivePartLength(path);
  // The drive letter's colon is the only one allowed.
  const size_t from = drive == 2 ? 2 : 0;
  size_t lastComponent = path.size();
  while (lastComponent > from && !IsPathDelimiter(path[lastComponent - 1])) --lastComponent;
  for (size_t i = from; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsRefusedChar(c)) return ERROR_INVALID_NAME;
    if ((c == '*' || c == '?') && !(allowWildcards && i >= lastComponent && i >= drive))
      return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

namespace {

bool Resolve(std::string_view path, std::string& hostPath, bool allowWildcards, bool likelyNew, NewEntry* newEntry) {
  if (uint32_t err = CheckPathName(path, allowWildcards); err != ERROR_SUCCESS) {
    SetLastError(err);
    return false;
  }
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const size_t drive = DrivePartLength(path);
  std::string base;
  bool rooted = true;
  if (drive > 0) {
    base = DriveBase(path.substr(0, drive));
  } else if (IsPathDelimiter(path[0])) {
    base = "/";
  } else {
    rooted = false;
  }
  const auto parts = Normalize(SplitComponents(path.substr(drive)), rooted);

  std::vector<std::string> names;
  names.reserve(parts.size());
  for (auto part : parts) {
    names.push_back(rtl::AnsiToUtf8(part));
    if (names.back().size() > MaxHostName) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
  }

  std::string resolved;
  // A name about to be created: its directory's index answers without the
  // exact lookup that would fail.
  const bool indexed = likelyNew && !allowWildcards && ResolveThroughIndex(base, names, parts, resolved, newEntry);
  if (!indexed) {
    // Every component present exactly: the common case, one call.
    std::string exact = base;
    for (const auto& name : names) exact = HostJoin(exact, name);
    if (EntryExists(exact)) {
      resolved = std::move(exact);
    } else {
      resolved = base;
      size_t first = 0;
      // Usually only the last component is missing (a new file): when its
      // directory exists exactly, the directory needs no walk, the name (known
      // to be missing) no second look, and the directory's stat() serves the
      // case-insensitive search.
      struct stat parentStat;
      bool parentKnown = false;
      if (names.size() > 1 && names.back() != "..") {
        std::string parent = DirectoryOfLast(base, names);
        if (stat(parent.c_str(), &parentStat) == 0) {
          resolved = std::move(parent);
          first = names.size() - 1;
          parentKnown = true;
        }
      }
      bool dirExists = true;
      for (size_t i = first; i < names.size(); ++i) {
        const bool keepAsGiven = names[i] == ".." || !dirExists ||
                                 (allowWildcards && i + 1 == names.size() && HasWildcard(parts[i]));
        std::string candidate = HostJoin(resolved, names[i]);
        if (keepAsGiven || (!parentKnown && EntryExists(candidate))) {
          resolved = std::move(candidate);
          continue;
        }
        std::string match = FindCaseInsensitive(resolved, parts[i], names[i], parentKnown ? &parentStat : nullptr);
        if (match.empty()) {
          // Absent: this and the following components keep the case given.
          dirExists = false;
          resolved = std::move(candidate);
        } else {
          resolved = HostJoin(resolved, match);
        }
      }
    }
  }
  if (resolved.empty()) resolved = ".";
  if (EndsWithDelimiter(path) && !names.empty()) resolved += '/';
  if (resolved.size() > MaxHostPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  hostPath = std::move(resolved);
  return true;
}

}  // namespace

bool ToHostPath(std::string_view path, std::string& hostPath, bool allowWildcards, bool likelyNew) {
  return Resolve(path, hostPath, allowWildcards, likelyNew, nullptr);
}

NewEntry::~NewEntry() {
  if (ticket != 0) TheDirectoryIndex().Release(ticket);
}

bool ToHostPathOfNewEntry(std::string_view path, std::string& hostPath, NewEntry& entry) {
  // A trailing delimiter means a directory: no file to create.
  if (!Resolve(path, hostPath, false, true, EndsWithDelimiter(path) ? nullptr : &entry)) return false;
  return true;
}

NewEntryCheck CheckNewEntry(NewEntry& entry) {
  return entry.absent ? TheDirectoryIndex().Check(entry) : NewEntryCheck::Unknown;
}

std::string FromHostPath(std::string_view hostPath) { return rtl::Utf8ToAnsi(hostPath); }

std::string UpperCaseName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = UpperCaseNameChar(c);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return x == y || UpperCaseNameChar(x) == UpperCaseNameChar(y);
         });
}

DirListing OpenDirListing(const std::string& hostDir) { return DirListing(opendir(hostDir.c_str()), closedir); }

uint32_t HostPathError(std::string_view hostPath, int err) {
  if (err != ENOENT) return ErrnoToWinError(err);
  std::string parent(hostPath);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.rfind('/');
  if (slash == std::string::npos) {
    parent = ".";
  } else {
    parent.resize(slash == 0 ? 1 : slash);
  }
  struct stat st;
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

std::string ExpandFileName(std::string_view path) {
  if (path.empty()) return {};
  // The common case, a host path that is already full, comes back as it is
  // without taking it apart.
  if (IsFullHostPath(path)) return std::string(path);
  const size_t drive = DrivePartLength(path);
  const bool trailing = EndsWithDelimiter(path);
  if (drive > 0) {
    std::string prefix(path.substr(0, drive));
    for (char& c : prefix) {
      if (c == '/') c = PathDelim;
    }
    auto parts = Normalize(SplitComponents(path.substr(drive)), true);
    if (drive > 2 && parts.empty()) return prefix;
    std::string out = prefix + PathDelim + Join(parts, PathDelim);
    if (trailing && !parts.empty()) out += PathDelim;
    return out;
  }
  std::vector<std::string_view> parts;
  std::string cwd;
  if (!IsPathDelimiter(path[0])) {
    cwd = GetCurrentDirectory();
    parts = SplitComponents(cwd);
  }
  for (auto part : SplitComponents(path)) parts.push_back(part);
  parts = Normalize(parts, true);
  std::string out = "/" + Join(parts, '/');
  if (trailing && !parts.empty()) out += '/';
  return out;
}

std::string GetCurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::string cwd = buffer.data();
  while (cwd.size() > 1 && cwd.back() == '/') cwd.pop_back();
  return FromHostPath(cwd);
}

std::string GetDriveCurrentDirectory(char letter) {
  const std::string drive{letter, DriveDelim, PathDelim};
  const std::string cwd = GetCurrentDirectory();
  std::string root = FromHostPath(GetDriveRoot());
  if (root.back() != '/') root += '/';
  if (cwd.size() < root.size() || cwd.compare(0, root.size(), root) != 0) return drive;
  std::string below = cwd.substr(root.size());
  std::replace(below.begin(), below.end(), '/', PathDelim);
  return drive + below;
}

bool SetCurrentDirectory(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  if (chdir(host.c_str()) == 0) return true;
  const int err = errno;
  struct stat st;
  if (err == ENOTDIR && stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
  } else {
    SetLastError(HostPathError(host, err));
  }
  return false;
}

std::string GetTempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return FromHostPath(dir);
}

std::string GetModuleFileName() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return FromHostPath(std::string_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

// File-system magic numbers (statfs f_type) of network file systems.
constexpr uint64_t RemoteMagics[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x01021997,  // 9P
    0x564C,      // NCP
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x00C36400,  // Ceph
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x786F4256,  // VirtualBox shared folders
};
constexpr uint64_t FuseMagic = 0x65735546;
constexpr uint64_t CdromMagics[] = {0x9660 /* ISO 9660 */, 0x15013346 /* UDF */};

// The file-system type name that /proc/self/mountinfo gives the mount
// holding hostPath ("fuseblk", "fuse.sshfs", ...); empty when unknown.
std::string MountType(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return {};
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  FILE* f = fopen("/proc/self/mountinfo", "re");
  if (f == nullptr) return {};
  std::string type;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, f) > 0) {
    // "id parent major:minor root mountpoint options [optional...] - type source ..."
    std::string_view text = line;
    auto fields = text.find(' ', text.find(' ') + 1) + 1;
    if (text.substr(fields, device.size() + 1) != device + " ") continue;
    auto dash = text.find(" - ");
    if (dash == std::string_view::npos) continue;
    auto start = dash + 3;
    type = std::string(text.substr(start, text.find(' ', start) - start));
  }
  free(line);
  fclose(f);
  return type;
}

uint32_t RemoteOrLocal(const struct statfs& fs, const std::string& hostPath) {
  const auto magic = static_cast<uint64_t>(fs.f_type) & 0xFFFFFFFFu;
  for (auto m : RemoteMagics) {
    if (magic == m) return DRIVE_REMOTE;
  }
  for (auto m : CdromMagics) {
    if (magic == m) return DRIVE_CDROM;
  }
  // FUSE serves sshfs, s3fs, rclone, virtiofs and other network file systems;
  // only a block-device-backed FUSE mount counts as a local disk.
  if (magic == FuseMagic) return MountType(hostPath) == "fuseblk" ? DRIVE_FIXED : DRIVE_REMOTE;
  return DRIVE_FIXED;
}

}  // namespace

uint32_t GetDriveType(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, host)) return DRIVE_NO_ROOT_DIR;
  struct statfs fs;
  if (statfs(host.c_str(), &fs) != 0) return DRIVE_NO_ROOT_DIR;
  return RemoteOrLocal(fs, host);
}

}  // namespace win
