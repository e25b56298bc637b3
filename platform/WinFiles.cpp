// Windows file semantics on open-file-description locks.
//
// Every handle owns one open file description (its own open() of the file,
// with O_CLOEXEC), and every lock it takes is an open-file-description lock
// (F_OFD_SETLK, never the process-wide F_SETLK): such a lock belongs to the
// description, conflicts with every other description in this or another
// process, goes away when the handle is closed or the process dies, and is
// never inherited by a program started from here.
//
// Byte-range locks are exclusive locks on data bytes below MarkerBase. The
// kernel merges and splits the locks of one description; Windows does not,
// so each handle keeps the list of its ranges (overlap 33, unlock of a range
// not locked exactly 158).
//
// Sharing modes live in shared locks on marker bytes far above any data
// offset; data locks and lock checks never reach them:
//
//   MarkerBase + 0   gate: held exclusively for the few calls of an open, a
//                    delete or a rename, so that these see each other whole
//   MarkerBase + 1   the handle has the file open
//   MarkerBase + 2   it has read access     MarkerBase + 3   write access
//   MarkerBase + 4   it denies reading      MarkerBase + 5   denies writing
//
// An open waits for the gate, checks that its descriptor still names the
// path (a delete or rename may have come between its open() and the gate),
// takes its own markers, looks for another handle's marker that conflicts
// with its access or sharing (F_OFD_GETLK), gives its markers back on a
// conflict, and leaves the gate. An open that denies all sharing (with a
// writable descriptor) holds its markers exclusively instead: taking them
// succeeds exactly when no other handle has the file open, so it needs no
// look for conflicts, and it first tries to take the gate and its markers
// in one call that does not wait. Create-or-truncate opens without O_TRUNC
// and truncates only after it holds its deny-all markers, and only a file
// that is not empty. Delete and rename take the gate of the file, refuse
// while any handle holds "open" and hold "open" themselves (exclusively,
// when their descriptor is writable) until the change is done. A create of
// a name that its directory's index (WinPaths) shows absent creates
// exclusively instead, takes its markers without the gate, and lets the
// index, rather than a stat of the name, tell that no delete or rename came
// before its markers.
//
// Descriptors are opened for reading and writing whenever the permissions
// allow, whatever the handle's access (which this unit enforces), because
// the gate and byte locks are exclusive locks and those need a writable
// descriptor. A handle that can only read (a file without write permission,
// a read-only file system) takes no gate and shared byte locks: its open
// takes its markers before it checks, so two racing opens may both fail
// but never both succeed.
//
// A file whose owner lacks write permission carries the read-only
// attribute: opening it for writing, truncating or deleting it fails with
// ERROR_ACCESS_DENIED for every user, as on Windows.
#include "platform/WinFiles.h"
#include "platform/WinFileViews.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/CodePages.h"
#include "platform/WinFileId.h"
#include "platform/WinErrors.h"
#include "platform/WinPaths.h"

namespace win {

namespace {

constexpr int64_t MarkerBase = int64_t{1} << 62;

enum Marker : int64_t {
  GateByte = 0,
  OpenMarker = 1,
  ReadMarker = 2,
  WriteMarker = 3,
  DenyReadMarker = 4,
  DenyWriteMarker = 5,
  MarkerCount = 6,
};

// An open before which the path changed identity more often than this
// gives up with a sharing violation: something keeps replacing the file.
constexpr int MaxOpenAttempts = 8;

struct LockedRange {
  uint64_t offset;
  uint64_t length;
};

struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() { close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  const int fd;
  bool canRead = false;
  bool canWrite = false;
  bool exclusiveLocks = false;  // the descriptor is writable
  bool sole = false;            // denies all sharing: no other handle can lock
  int64_t position = 0;
  std::vector<LockedRange> locks;
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<Handle, std::shared_ptr<OpenFile>> files;
  Handle next = 1;
};

// Never destroyed, so that handles closed during process exit stay safe.
HandleTable& Handles() {
  static auto* table = new HandleTable;
  return *table;
}

Handle Register(std::shared_ptr<OpenFile> file) {
  auto& table = Handles();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto advance = [&] { table.next = table.next == INT32_MAX ? 1 : table.next + 1; };
  while (table.files.count(table.next) != 0) advance();
  const Handle h = table.next;
  advance();
  table.files.emplace(h, std::move(file));
  return h;
}

std::shared_ptr<OpenFile> Lookup(Handle h) {
  auto& table = Handles();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.files.find(h);
  if (it == table.files.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

// One open-file-description lock call; 0 or the errno value.
int LockCall(int fd, int cmd, short type, int64_t start, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  int rc;
  do {
    rc = fcntl(fd, cmd, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// 1 when another description holds a lock on a byte of the range, 0 when
// none does, -errno when the kernel cannot tell.
int LockedByOther(int fd, int64_t start, int64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -errno;
  return fl.l_type != F_UNLCK ? 1 : 0;
}

// Whether data bytes [pos, pos + count) carry another handle's lock; the
// marker bytes are never part of the test. Sets the last error when true.
bool TransferBlocked(const OpenFile& file, int64_t pos, int64_t count) {
  if (count <= 0 || pos >= MarkerBase || file.sole) return false;
  const int64_t length = count < MarkerBase - pos ? count : MarkerBase - pos;
  const int rc = LockedByOther(file.fd, pos, length);
  if (rc == 0) return false;
  SetLastError(rc > 0 ? ERROR_LOCK_VIOLATION : ErrnoToWinError(-rc));
  return true;
}

// Holds the gate of a file while it lives; a descriptor that cannot hold
// exclusive locks goes without.
class Gate {
 public:
  Gate(int fd, bool writable) : fd_(fd) {
    if (!writable) return;
    error_ = LockCall(fd_, F_OFD_SETLKW, F_WRLCK, MarkerBase + GateByte, 1);
    held_ = error_ == 0;
  }
  ~Gate() {
    if (held_) LockCall(fd_, F_OFD_SETLK, F_UNLCK, MarkerBase + GateByte, 1);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  int Error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  bool held_ = false;
};

// Access and sharing of one open.
struct Sharing {
  bool read = false;
  bool write = false;
  bool denyRead = false;
  bool denyWrite = false;
};

bool DecodeMode(uint32_t mode, Sharing& sharing) {
  const uint32_t access = mode & 3;
  const uint32_t share = (mode & 0xF0) >> 4;
  if (access > 2 || share > 4) return false;
  sharing.read = access != fmOpenWrite;
  sharing.write = access != fmOpenRead;
  sharing.denyRead = share <= 1 || share == 3;
  sharing.denyWrite = share <= 2;
  return true;
}

void ReleaseMarkers(int fd) { LockCall(fd, F_OFD_SETLK, F_UNLCK, MarkerBase + OpenMarker, MarkerCount - 1); }

// Calls visit(first, count) for each run of consecutive markers in set (bit
// n for marker n), so that neighbouring markers take one lock call; stops at
// and answers the first answer of visit that is not 0.
template <class Visit>
int ForEachMarkerRun(uint32_t set, Visit visit) {
  for (int first = 0; first < MarkerCount;) {
    if (((set >> first) & 1) == 0) {
      ++first;
      continue;
    }
    int end = first;
    while (end < MarkerCount && ((set >> end) & 1) != 0) ++end;
    if (int rc = visit(first, end - first); rc != 0) return rc;
    first = end;
  }
  return 0;
}

uint32_t MarkerBit(bool wanted, Marker marker) { return wanted ? 1u << marker : 0u; }

uint32_t LockError(int err) { return err == EAGAIN || err == EACCES ? ERROR_SHARING_VIOLATION : ErrnoToWinError(err); }

// Takes the markers of an open and checks them against every other handle
// of the file: ERROR_SUCCESS, ERROR_SHARING_VIOLATION or another error (and
// then no marker is held). A sole open (denying all sharing, writable
// descriptor) holds them exclusively.
uint32_t TakeMarkers(int fd, const Sharing& sharing, bool sole) {
  if (sole) {
    const int err = LockCall(fd, F_OFD_SETLK, F_WRLCK, MarkerBase + OpenMarker, MarkerCount - 1);
    return err == 0 ? ERROR_SUCCESS : LockError(err);
  }
  const uint32_t own = MarkerBit(true, OpenMarker) | MarkerBit(sharing.read, ReadMarker) |
                       MarkerBit(sharing.write, WriteMarker) | MarkerBit(sharing.denyRead, DenyReadMarker) |
                       MarkerBit(sharing.denyWrite, DenyWriteMarker);
  if (int err = ForEachMarkerRun(own, [&](int first, int count) {
        return LockCall(fd, F_OFD_SETLK, F_RDLCK, MarkerBase + first, count);
      });
      err != 0) {
    ReleaseMarkers(fd);
    return LockError(err);
  }
  // What this open does against what another handle denies, and what this
  // open denies against what another handle does.
  const uint32_t conflicts = MarkerBit(sharing.read, DenyReadMarker) | MarkerBit(sharing.write, DenyWriteMarker) |
                             MarkerBit(sharing.denyRead, ReadMarker) | MarkerBit(sharing.denyWrite, WriteMarker);
  if (int rc = ForEachMarkerRun(conflicts, [&](int first, int count) {
        return LockedByOther(fd, MarkerBase + first, count);
      });
      rc != 0) {
    ReleaseMarkers(fd);
    return rc > 0 ? ERROR_SHARING_VIOLATION : ErrnoToWinError(-rc);
  }
  return ERROR_SUCCESS;
}

// A descriptor of a regular file, writable when the permissions allow.
struct Descriptor {
  int fd = -1;
  bool writable = false;
  struct stat st {};
};

// Opens hostPath (extraFlags: O_CREAT, O_NOFOLLOW); with readOnlyFallback a
// file that cannot be opened for writing is opened for reading. Answers
// ERROR_SUCCESS or the Windows error; directories and other non-regular
// files are refused with ERROR_ACCESS_DENIED.
uint32_t OpenDescriptor(const std::string& hostPath, int extraFlags, bool readOnlyFallback, Descriptor& out) {
  // O_NONBLOCK keeps a FIFO from blocking the open; on the regular files
  // that stay open it changes nothing, so it is left set.
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags;
  int fd = open(hostPath.c_str(), O_RDWR | common, 0666);
  bool writable = fd >= 0;
  if (fd < 0 && readOnlyFallback && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
    fd = open(hostPath.c_str(), O_RDONLY | common);
  }
  if (fd < 0) {
    const int err = errno;
    return err == EISDIR || err == ELOOP ? ERROR_ACCESS_DENIED : HostPathError(hostPath, err);
  }
  if (fstat(fd, &out.st) != 0 || !S_ISREG(out.st.st_mode)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  out.fd = fd;
  out.writable = writable;
  return ERROR_SUCCESS;
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Whether the descriptor of d still is the file that hostPath names; byName
// receives what the name's stat() found.
bool StillNames(const Descriptor& d, const std::string& hostPath, bool followLinks, struct stat& byName) {
  if ((followLinks ? stat(hostPath.c_str(), &byName) : lstat(hostPath.c_str(), &byName)) != 0) return false;
  return d.st.st_dev == byName.st_dev && d.st.st_ino == byName.st_ino;
}

// Takes the gate and the exclusive markers of a sole open in one call that
// does not wait, and checks that the descriptor still names the path: true
// when that worked (no other handle has the file open, and nobody is
// opening, deleting or renaming it), with the gate released again and a
// file being created emptied; false (nothing held) when the file is in use
// or under way in another call, and the open must go the long way. An error
// sets error.
bool TakeSoleAtOnce(const Descriptor& d, const std::string& hostPath, bool create, uint32_t& error) {
  if (LockCall(d.fd, F_OFD_SETLK, F_WRLCK, MarkerBase + GateByte, MarkerCount) != 0) return false;
  struct stat byName;
  if (!StillNames(d, hostPath, true, byName)) {
    LockCall(d.fd, F_OFD_SETLK, F_UNLCK, MarkerBase + GateByte, MarkerCount);
    return false;
  }
  // Nobody else can open the file now, so its size is as the name showed.
  if (create && byName.st_size != 0 && ftruncate(d.fd, 0) != 0) error = ErrnoToWinError(errno);
  LockCall(d.fd, F_OFD_SETLK, F_UNLCK, MarkerBase + GateByte, 1);
  return true;
}

// Creates hostPath, which its directory's index showed absent (entry), in
// the calls that creating a file needs anyway. The exclusive create proves
// the file new (regular, empty, nobody else's), so it needs no look at its
// status and no truncation. Its deny-all markers are taken in one call that
// needs no gate: it either finds no marker of another handle or fails. A
// delete or rename holds the file's "open" marker from its check to the end
// of its change, so once the markers are held, such a change either failed
// or is done and queued in the directory's index; the index, taking in the
// directory's changes, then tells whether the create is the only change of
// the name since the lookup, which replaces a stat of the name. That look
// also finds an entry of the name in another case that came after the
// lookup (the index may have answered from changes it took in a while ago):
// the new file is removed again (nobody can have it open) and the create
// takes the ordinary way, which opens that entry. INVALID_HANDLE_VALUE,
// with nothing held, whenever this way does not apply; the create then goes
// the ordinary way.
Handle CreateNew(const std::string& hostPath, NewEntry& entry) {
  const int fd = open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  auto file = std::make_shared<OpenFile>(fd);
  if (LockCall(fd, F_OFD_SETLK, F_WRLCK, MarkerBase + OpenMarker, MarkerCount - 1) != 0) return INVALID_HANDLE_VALUE;
  switch (CheckNewEntry(entry)) {
    case NewEntryCheck::Alone: break;
    case NewEntryCheck::OtherCase: unlink(hostPath.c_str()); return INVALID_HANDLE_VALUE;
    case NewEntryCheck::Unknown: return INVALID_HANDLE_VALUE;  // left as it is: the ordinary way finds out
  }
  file->canRead = true;
  file->canWrite = true;
  file->sole = true;
  file->exclusiveLocks = true;
  return Register(std::move(file));
}

Handle OpenHandle(std::string_view name, const Sharing& sharing, bool create) {
  std::string host;
  if (create) {
    NewEntry entry;
    if (!ToHostPathOfNewEntry(name, host, entry)) return INVALID_HANDLE_VALUE;
    if (entry.absent) {
      if (Handle h = CreateNew(host, entry); h != INVALID_HANDLE_VALUE) return h;
      // The index answered from what it knew; the ordinary way asks afresh.
      if (!ToHostPath(name, host, false, true)) return INVALID_HANDLE_VALUE;
    }
  } else if (!ToHostPath(name, host)) {
    return INVALID_HANDLE_VALUE;
  }
  for (int attempt = 0; attempt < MaxOpenAttempts; ++attempt) {
    Descriptor d;
    if (uint32_t err = OpenDescriptor(host, create ? O_CREAT : 0, !sharing.write, d); err != ERROR_SUCCESS) {
      SetLastError(err);
      return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<OpenFile>(d.fd);
    if (sharing.write && IsReadOnly(d.st)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    const bool sole = sharing.denyRead && sharing.denyWrite && d.writable;
    uint32_t error = ERROR_SUCCESS;
    if (!sole || !TakeSoleAtOnce(d, host, create, error)) {
      Gate gate(d.fd, d.writable);
      if (gate.Error() != 0) {
        SetLastError(ErrnoToWinError(gate.Error()));
        return INVALID_HANDLE_VALUE;
      }
      struct stat byName;
      if (!StillNames(d, host, true, byName)) continue;  // deleted or replaced meanwhile
      error = TakeMarkers(d.fd, sharing, sole);
      if (error == ERROR_SUCCESS && create && ftruncate(d.fd, 0) != 0) error = ErrnoToWinError(errno);
    }
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;  // closing the descriptor gives back what it held
    }
    file->canRead = sharing.read;
    file->canWrite = sharing.write;
    file->sole = sole;
    file->exclusiveLocks = d.writable;
    return Register(std::move(file));
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return INVALID_HANDLE_VALUE;
}

// Common checks of a transfer; nullptr (last error set) when it cannot run.
std::shared_ptr<OpenFile> BeginTransfer(Handle h, int64_t pos, const void* buffer, int32_t count, bool write,
                                        bool checked) {
  auto file = Lookup(h);
  if (file == nullptr) return nullptr;
  if (count < 0 || (buffer == nullptr && count > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (pos < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return nullptr;
  }
  if (write ? !file->canWrite : !file->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (checked && TransferBlocked(*file, pos, count)) return nullptr;
  return file;
}

int32_t ReadFrom(const OpenFile& file, int64_t pos, void* buffer, int32_t count) {
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = pread(file.fd, out + done, static_cast<size_t>(count - done), pos + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A position the file system cannot reach reads as the end of the file.
      if (errno == EINVAL || errno == EOVERFLOW) return done;
      SetLastError(errno == EIO ? ERROR_READ_FAULT : ErrnoToWinError(errno));
      return -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t WriteTo(const OpenFile& file, int64_t pos, const void* buffer, int32_t count) {
  const auto* in = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(file.fd, in + done, static_cast<size_t>(count - done), pos + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(n == 0 || errno == EIO ? ERROR_WRITE_FAULT : ErrnoToWinError(errno));
      return -1;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t ReadAt(Handle h, int64_t pos, void* buffer, int32_t count, bool checked) {
  auto file = BeginTransfer(h, pos, buffer, count, false, checked);
  return file == nullptr ? -1 : ReadFrom(*file, pos, buffer, count);
}

int32_t WriteAt(Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) {
  auto file = BeginTransfer(h, pos, buffer, count, true, checked);
  return file == nullptr ? -1 : WriteTo(*file, pos, buffer, count);
}

std::string_view LastHostName(std::string_view hostPath) {
  while (hostPath.size() > 1 && hostPath.back() == '/') hostPath.remove_suffix(1);
  auto slash = hostPath.rfind('/');
  return slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
}

std::string HostParent(std::string_view hostPath) {
  while (hostPath.size() > 1 && hostPath.back() == '/') hostPath.remove_suffix(1);
  auto slash = hostPath.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(hostPath.substr(0, slash == 0 ? 1 : slash));
}

// Runs change (a delete or rename of hostPath, answering a Windows error)
// unless a handle has the file open, under the file's gate and its "open"
// marker so that no open or create slips in between. Entries other than
// regular files have no handles.
uint32_t ChangeUnlessOpen(const std::string& hostPath, const std::function<uint32_t()>& change) {
  for (int attempt = 0; attempt < MaxOpenAttempts; ++attempt) {
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0) return HostPathError(hostPath, errno);
    if (!S_ISREG(st.st_mode)) return change();
    Descriptor d;
    if (uint32_t err = OpenDescriptor(hostPath, O_NOFOLLOW, true, d); err != ERROR_SUCCESS) return err;
    OpenFile holder(d.fd);
    Gate gate(d.fd, d.writable);
    if (gate.Error() != 0) return ErrnoToWinError(gate.Error());
    struct stat byName;
    if (!StillNames(d, hostPath, false, byName)) continue;
    // The "open" marker is held through the change: a create that made the
    // file but has not marked it yet cannot mark it before the change is
    // done, and then sees it (CreateNew).
    if (d.writable) {
      if (int err = LockCall(d.fd, F_OFD_SETLK, F_WRLCK, MarkerBase + OpenMarker, 1); err != 0) return LockError(err);
    } else if (int rc = LockedByOther(d.fd, MarkerBase + OpenMarker, 1); rc != 0) {
      return rc > 0 ? ERROR_SHARING_VIOLATION : ErrnoToWinError(-rc);
    }
    return change();
  }
  return ERROR_SHARING_VIOLATION;
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// Days of a month of the Gregorian calendar.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

}  // namespace

Handle SystemFileApi::Open(std::string_view name, uint32_t mode) {
  Sharing sharing;
  if (!DecodeMode(mode, sharing)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return OpenHandle(name, sharing, false);
}

Handle SystemFileApi::Create(std::string_view name) {
  Sharing sharing;
  DecodeMode(fmOpenReadWrite | fmShareExclusive, sharing);
  return OpenHandle(name, sharing, true);
}

bool SystemFileApi::Close(Handle h) {
  auto& table = Handles();
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.files.find(h);
    if (it == table.files.end()) return Fail(ERROR_INVALID_HANDLE);
    file = std::move(it->second);
    table.files.erase(it);
  }
  return true;  // the descriptor, and with it every lock, goes with the last reference
}

int32_t SystemFileApi::ReadAt(Handle h, int64_t pos, void* buffer, int32_t count, bool checked) {
  return win::ReadAt(h, pos, buffer, count, checked);
}

int32_t SystemFileApi::WriteAt(Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) {
  return win::WriteAt(h, pos, buffer, count, checked);
}

int32_t SystemFileApi::Read(Handle h, void* buffer, int32_t count) {
  auto file = Lookup(h);
  if (file == nullptr) return -1;
  int32_t n = win::ReadAt(h, file->position, buffer, count, true);
  if (n > 0) file->position += n;
  return n;
}

int32_t SystemFileApi::Write(Handle h, const void* buffer, int32_t count) {
  auto file = Lookup(h);
  if (file == nullptr) return -1;
  int32_t n = win::WriteAt(h, file->position, buffer, count, true);
  if (n > 0) file->position += n;
  return n;
}

int64_t SystemFileApi::Seek(Handle h, int64_t offset, int origin) {
  auto file = Lookup(h);
  if (file == nullptr) return -1;
  int64_t base;
  switch (origin) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = file->position; break;
    case FILE_END: {
      struct stat st;
      if (fstat(file->fd, &st) != 0) {
        SetLastError(ErrnoToWinError(errno));
        return -1;
      }
      base = st.st_size;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return -1;
  }
  file->position = target;
  return target;
}

int64_t SystemFileApi::GetSize(Handle h) {
  auto file = Lookup(h);
  if (file == nullptr) return -1;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetLastError(ErrnoToWinError(errno));
    return -1;
  }
  return st.st_size;
}

bool SystemFileApi::SetSize(Handle h, int64_t size) {
  auto file = Lookup(h);
  if (file == nullptr) return false;
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (size < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (ftruncate(file->fd, size) != 0) return Fail(ErrnoToWinError(errno));
  return true;
}

bool SystemFileApi::Flush(Handle h) {
  auto file = Lookup(h);
  if (file == nullptr) return false;
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(file->fd) != 0) return Fail(errno == EIO ? ERROR_WRITE_FAULT : ErrnoToWinError(errno));
  return true;
}

bool SystemFileApi::Lock(Handle h, uint64_t offset, uint64_t length) {
  auto file = Lookup(h);
  if (file == nullptr) return false;
  if (length == 0) return true;
  const auto limit = static_cast<uint64_t>(MarkerBase);
  if (offset >= limit || length > limit - offset) return Fail(ERROR_INVALID_PARAMETER);
  for (const auto& held : file->locks) {
    if (offset < held.offset + held.length && held.offset < offset + length) return Fail(ERROR_LOCK_VIOLATION);
  }
  const int err = LockCall(file->fd, F_OFD_SETLK, file->exclusiveLocks ? F_WRLCK : F_RDLCK,
                           static_cast<int64_t>(offset), static_cast<int64_t>(length));
  if (err != 0) return Fail(err == EAGAIN || err == EACCES ? ERROR_LOCK_VIOLATION : ErrnoToWinError(err));
  file->locks.push_back({offset, length});
  return true;
}

bool SystemFileApi::Unlock(Handle h, uint64_t offset, uint64_t length) {
  auto file = Lookup(h);
  if (file == nullptr) return false;
  if (length == 0) return true;
  for (auto it = file->locks.begin(); it != file->locks.end(); ++it) {
    if (it->offset != offset || it->length != length) continue;
    if (int err = LockCall(file->fd, F_OFD_SETLK, F_UNLCK, static_cast<int64_t>(offset), static_cast<int64_t>(length));
        err != 0)
      return Fail(ErrnoToWinError(err));
    file->locks.erase(it);
    return true;
  }
  return Fail(ERROR_NOT_LOCKED);
}

const void* MapFileView(Handle h, int64_t length) {
  auto file = Lookup(h);
  if (file == nullptr) return nullptr;
  if (length <= 0 || !file->canRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct stat st {};
  if (fstat(file->fd, &st) != 0) {
    SetLastError(ErrnoToWinError(errno));
    return nullptr;
  }
  // A view past the end of the file would fault when read.
  if (st.st_size < length) {
    SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, file->fd, 0);
  if (view == MAP_FAILED) {
    SetLastError(ErrnoToWinError(errno));
    return nullptr;
  }
  return view;
}

void UnmapFileView(const void* view, int64_t length) {
  if (view != nullptr && length > 0) munmap(const_cast<void*>(view), static_cast<size_t>(length));
}

bool SystemFileApi::IsRangeLockedByOther(Handle h, uint64_t offset, uint64_t length) {
  auto file = Lookup(h);
  if (file == nullptr) return false;
  const auto limit = static_cast<uint64_t>(MarkerBase);
  if (length == 0 || offset >= limit) return false;
  const uint64_t clipped = length < limit - offset ? length : limit - offset;
  return LockedByOther(file->fd, static_cast<int64_t>(offset), static_cast<int64_t>(clipped)) > 0;
}

bool SystemFileApi::Delete(std::string_view name) {
  std::string host;
  if (!ToHostPath(name, host)) return false;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return Fail(HostPathError(host, errno));
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st))) return Fail(ERROR_ACCESS_DENIED);
  const uint32_t err = ChangeUnlessOpen(host, [&]() -> uint32_t {
    return unlink(host.c_str()) == 0 ? ERROR_SUCCESS : HostPathError(host, errno);
  });
  return err == ERROR_SUCCESS || Fail(err);
}

bool SystemFileApi::Move(std::string_view oldName, std::string_view newName) {
  // Both names are checked before anything happens.
  if (CheckPathName(oldName) != ERROR_SUCCESS || CheckPathName(newName) != ERROR_SUCCESS)
    return Fail(ERROR_INVALID_NAME);
  std::string from, to;
  if (!ToHostPath(oldName, from) || !ToHostPath(newName, to)) return false;
  struct stat source, target;
  if (lstat(from.c_str(), &source) != 0) return Fail(HostPathError(from, errno));
  bool caseChange = false;
  if (lstat(to.c_str(), &target) == 0) {
    // The new name finds the entry itself: a change of case only, in place.
    struct stat fromDir, toDir;
    caseChange = SameEntry(source, target) &&
                 UpperCaseName(FromHostPath(LastHostName(from))) == UpperCaseName(FromHostPath(LastHostName(to))) &&
                 stat(HostParent(from).c_str(), &fromDir) == 0 && stat(HostParent(to).c_str(), &toDir) == 0 &&
                 SameEntry(fromDir, toDir);
    if (!caseChange) return Fail(ERROR_ALREADY_EXISTS);
    std::string_view given = newName;
    while (!given.empty() && IsPathDelimiter(given.back())) given.remove_suffix(1);
    size_t cut = given.size();
    while (cut > DrivePartLength(given) && !IsPathDelimiter(given[cut - 1])) --cut;
    to = HostParent(to) + "/" + rtl::AnsiToUtf8(given.substr(cut));
  }
  const uint32_t err = ChangeUnlessOpen(from, [&]() -> uint32_t {
    int rc = caseChange ? rename(from.c_str(), to.c_str())
                        : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL && !caseChange) {
      // A file system without RENAME_NOREPLACE.
      struct stat existing;
      if (lstat(to.c_str(), &existing) == 0) return ERROR_ALREADY_EXISTS;
      rc = rename(from.c_str(), to.c_str());
    }
    if (rc == 0) return ERROR_SUCCESS;
    const int e = errno;
    if (e == EEXIST || e == ENOTEMPTY) return ERROR_ALREADY_EXISTS;
    struct stat still;
    if (e == ENOENT && lstat(from.c_str(), &still) == 0) return HostPathError(to, e);
    return HostPathError(from, e);
  });
  return err == ERROR_SUCCESS || Fail(err);
}

bool SystemFileApi::CreateDir(std::string_view name) {
  std::string host;
  if (!ToHostPath(name, host)) return false;
  if (mkdir(host.c_str(), 0777) == 0) return true;
  return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : HostPathError(host, errno));
}

bool SystemFileApi::RemoveDir(std::string_view name) {
  std::string host;
  if (!ToHostPath(name, host)) return false;
  if (rmdir(host.c_str()) == 0) return true;
  const int err = errno;
  if (err == ENOTEMPTY || err == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
  if (err == EBUSY) return Fail(ERROR_SHARING_VIOLATION);
  if (err == ENOTDIR) {
    std::string entry = host;
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    struct stat st;
    return Fail(stat(entry.c_str(), &st) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
  }
  return Fail(HostPathError(host, err));
}

uint32_t AttributesOfHostEntry(uint32_t stMode, std::string_view hostName) {
  uint32_t attributes = S_ISDIR(stMode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((stMode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!hostName.empty() && hostName[0] == '.' && hostName != "." && hostName != "..")
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

uint32_t SystemFileApi::GetAttributes(std::string_view name) {
  std::string host;
  if (!ToHostPath(name, host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetLastError(HostPathError(host, errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOfHostEntry(st.st_mode, LastHostName(host));
}

bool SystemFileApi::SetAttributes(std::string_view name, uint32_t attributes) {
  std::string host;
  if (!ToHostPath(name, host)) return false;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return Fail(HostPathError(host, errno));
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if ((mode & S_IWUSR) == 0) {
    mode |= S_IWUSR;
  }
  if (chmod(host.c_str(), mode) != 0) return Fail(ErrnoToWinError(errno));
  return true;
}

uint32_t UnixTimeToDosDateTime(int64_t unixSeconds) {
  // The DOS format holds 1980 to 2107; times outside are clamped to its ends.
  constexpr uint32_t Earliest = (1u << 5 | 1u) << 16;                                    // 1980-01-01 00:00:00
  constexpr uint32_t Latest = ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);  // 2107-12-31 23:59:58
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return unixSeconds < 0 ? Earliest : Latest;
  const int year = local.tm_year + 1900;
  if (year < 1980) return Earliest;
  if (year > 2107) return Latest;
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  const uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | time;
}

uint32_t SystemFileApi::GetDate(Handle h) {
  auto file = Lookup(h);
  if (file == nullptr) return 0xFFFFFFFFu;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetLastError(ErrnoToWinError(errno));
    return 0xFFFFFFFFu;
  }
  return UnixTimeToDosDateTime(st.st_mtime);
}

bool SystemFileApi::SetDate(Handle h, uint32_t dosDateTime) {
  auto file = Lookup(h);
  if (file == nullptr) return false;
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  const uint32_t date = dosDateTime >> 16;
  const uint32_t time = dosDateTime & 0xFFFF;
  struct tm local {};
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
  local.tm_mday = static_cast<int>(date & 31);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 63);
  local.tm_sec = static_cast<int>(time & 31) * 2;
  local.tm_isdst = -1;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 ||
      local.tm_mday > DaysInMonth(local.tm_year + 1900, local.tm_mon + 1) || local.tm_hour > 23 || local.tm_min > 59 ||
      local.tm_sec > 59)
    return Fail(ERROR_INVALID_PARAMETER);
  const time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1)) return Fail(ERROR_INVALID_PARAMETER);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  if (futimens(file->fd, times) != 0) return Fail(ErrnoToWinError(errno));
  return true;
}

// --- the installed file API and the functions that go through it

namespace {

// Never destroyed, so that files closed during process exit stay safe.
SystemFileApi& TheSystemFileApi() {
  static auto* api = new SystemFileApi;
  return *api;
}

std::atomic<FileApi*> installedApi{nullptr};

}  // namespace

FileApi& InstalledFileApi() {
  FileApi* api = installedApi.load(std::memory_order_acquire);
  return api != nullptr ? *api : TheSystemFileApi();
}

FileApi* SetFileApi(FileApi* api) { return installedApi.exchange(api, std::memory_order_acq_rel); }

Handle FileOpen(std::string_view name, uint32_t mode) { return InstalledFileApi().Open(name, mode); }
Handle FileCreate(std::string_view name) { return InstalledFileApi().Create(name); }
bool FileClose(Handle h) { return InstalledFileApi().Close(h); }
int32_t FileReadAt(Handle h, int64_t pos, void* buffer, int32_t count) {
  return InstalledFileApi().ReadAt(h, pos, buffer, count, true);
}
int32_t FileWriteAt(Handle h, int64_t pos, const void* buffer, int32_t count) {
  return InstalledFileApi().WriteAt(h, pos, buffer, count, true);
}
int32_t FileReadAtUnchecked(Handle h, int64_t pos, void* buffer, int32_t count) {
  return InstalledFileApi().ReadAt(h, pos, buffer, count, false);
}
int32_t FileWriteAtUnchecked(Handle h, int64_t pos, const void* buffer, int32_t count) {
  return InstalledFileApi().WriteAt(h, pos, buffer, count, false);
}
int32_t FileRead(Handle h, void* buffer, int32_t count) { return InstalledFileApi().Read(h, buffer, count); }
int32_t FileWrite(Handle h, const void* buffer, int32_t count) { return InstalledFileApi().Write(h, buffer, count); }
int64_t FileSeek(Handle h, int64_t offset, int origin) { return InstalledFileApi().Seek(h, offset, origin); }
int64_t GetFileSize(Handle h) { return InstalledFileApi().GetSize(h); }
bool SetFileSize(Handle h, int64_t size) { return InstalledFileApi().SetSize(h, size); }
bool FlushFileBuffers(Handle h) { return InstalledFileApi().Flush(h); }
bool LockFile(Handle h, uint64_t offset, uint64_t length) { return InstalledFileApi().Lock(h, offset, length); }
bool UnlockFile(Handle h, uint64_t offset, uint64_t length) { return InstalledFileApi().Unlock(h, offset, length); }
bool IsRangeLockedByOther(Handle h, uint64_t offset, uint64_t length) {
  return InstalledFileApi().IsRangeLockedByOther(h, offset, length);
}
bool DeleteFile(std::string_view name) { return InstalledFileApi().Delete(name); }
bool MoveFile(std::string_view oldName, std::string_view newName) { return InstalledFileApi().Move(oldName, newName); }
bool CreateDirectory(std::string_view name) { return InstalledFileApi().CreateDir(name); }
bool RemoveDirectory(std::string_view name) { return InstalledFileApi().RemoveDir(name); }
uint32_t GetFileAttributes(std::string_view name) { return InstalledFileApi().GetAttributes(name); }
bool SetFileAttributes(std::string_view name, uint32_t attributes) {
  return InstalledFileApi().SetAttributes(name, attributes);
}
uint32_t FileGetDate(Handle h) { return InstalledFileApi().GetDate(h); }
bool FileSetDate(Handle h, uint32_t dosDateTime) { return InstalledFileApi().SetDate(h, dosDateTime); }

}  // namespace win
