// Windows file semantics on Linux: handles, sharing modes, byte-range locks.
//
// The engine's multi-user protocols (lock files, containers) rely on files
// behaving as on Windows. This unit decides those semantics once:
//
// Handles
//   A handle is a positive 32-bit number naming one open of one file; it owns
//   its own open file description, so two handles of one process behave like
//   two processes towards each other. Handles are not inherited by child
//   processes. Every function takes any value as a handle: an unknown one
//   fails with ERROR_INVALID_HANDLE.
//
// Sharing modes (the open-mode word: low two bits the access, 0 read,
//   1 write, 2 read and write; bits 4..6 the sharing, 0 and 16 exclusive,
//   32 deny write, 48 deny read, 64 deny none)
//   An open fails with ERROR_SHARING_VIOLATION when its access is denied by
//   a handle that has the file open, or when it would deny an access that
//   such a handle holds - between handles of one process and between
//   processes alike. Create-or-truncate is an open for reading and writing
//   that denies everything: it fails with 32 while any handle has the file
//   open and then truncates nothing. Deleting or renaming a file that any
//   handle has open fails with 32. Other access or sharing values (access 3,
//   sharing above 64) fail with ERROR_INVALID_PARAMETER.
//
// Read-only attribute
//   A file whose owner has no write permission is read-only for every user
//   (root too): opening it for writing, creating over it and deleting it
//   fail with ERROR_ACCESS_DENIED; renaming it is allowed, as on Windows.
//   Only regular files open; anything else fails with ERROR_ACCESS_DENIED.
//
// Byte-range locks
//   LockFile locks bytes of the file for one handle. Locks are exclusive,
//   never wait, may lie beyond the end of the file and conflict with every
//   other handle in this or any other process (ERROR_LOCK_VIOLATION). A
//   handle cannot lock a range that overlaps one it already holds (33, as on
//   Windows). UnlockFile releases exactly one range that the handle locked
//   (ERROR_NOT_LOCKED otherwise). Closing a handle releases its locks and
//   only its locks; a process that dies releases all of its locks. Ranges
//   must end at or below 2^62 (ERROR_INVALID_PARAMETER otherwise); the bytes
//   above belong to the sharing modes.
//
// Checked and unchecked I/O
//   The checked reads and writes (FileRead, FileWrite, FileReadAt,
//   FileWriteAt) fail as a whole with ERROR_LOCK_VIOLATION, transferring
//   nothing, when another handle holds a lock on any byte of the range: the
//   mandatory effect of Windows locks. The unchecked forms ignore locks; the
//   container uses them because its readers must read page 0 while others
//   hold lock bytes in it, and the engine's operating-system file system for
//   every file but the lock files.
//
// Reads at or beyond the end of the file transfer 0 bytes; writes beyond it
// extend the file. A count below 0 fails with ERROR_INVALID_PARAMETER.
//
// All functions are thread-safe; one handle is used by one thread at a time.
//
// The file API
//   Every file function of this unit and of WinFind goes through the
//   installed FileApi (see the end of this header): the host's files by
//   default, a test's replacement while one is installed, so that tests can
//   make any read, write, lock, truncation or rename fail.
#pragma once

#include <cstdint>
#include <string_view>

namespace win {

struct SearchRec;  // WinFind.h

using Handle = int32_t;
constexpr Handle INVALID_HANDLE_VALUE = -1;

// The open-mode word.
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
};

// File attributes.
enum : uint32_t {
  FILE_ATTRIBUTE_READONLY = 0x01,
  FILE_ATTRIBUTE_HIDDEN = 0x02,
  FILE_ATTRIBUTE_SYSTEM = 0x04,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
};
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Origins of FileSeek.
enum : int { FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2 };

// Opens an existing file. INVALID_HANDLE_VALUE on failure with the last
// error 2 (no such file), 3 (no such directory), 5 (a directory, or no
// permission), 32 (sharing), 123 (refused name).
[[nodiscard]] Handle FileOpen(std::string_view name, uint32_t mode);

// Creates the file, or truncates an existing one, and opens it for reading
// and writing, denying all sharing. Fails with 32 (truncating nothing) while
// another handle has the file open; 3, 5, 123 as FileOpen.
[[nodiscard]] Handle FileCreate(std::string_view name);

// Closes the handle and releases its locks. False with 6 for a bad handle.
[[nodiscard]] bool FileClose(Handle h);

// Positioned transfers; the handle's file pointer does not move. Answer the
// number of bytes transferred (0 at or beyond the end for reads), -1 on
// failure: 5 without the access, 33 over bytes locked by another handle
// (checked forms only), 112 when the disk is full.
[[nodiscard]] int32_t FileReadAt(Handle h, int64_t pos, void* buffer, int32_t count);
[[nodiscard]] int32_t FileWriteAt(Handle h, int64_t pos, const void* buffer, int32_t count);
[[nodiscard]] int32_t FileReadAtUnchecked(Handle h, int64_t pos, void* buffer, int32_t count);
[[nodiscard]] int32_t FileWriteAtUnchecked(Handle h, int64_t pos, const void* buffer, int32_t count);

// Sequential transfers at the handle's file pointer, which they advance by
// the count transferred. Checked like FileReadAt.
[[nodiscard]] int32_t FileRead(Handle h, void* buffer, int32_t count);
[[nodiscard]] int32_t FileWrite(Handle h, const void* buffer, int32_t count);

// Moves the file pointer; answers the new position or -1 (131 for a
// negative result, 6 for a bad handle).
[[nodiscard]] int64_t FileSeek(Handle h, int64_t offset, int origin);

// Size of the open file, -1 on failure.
[[nodiscard]] int64_t GetFileSize(Handle h);

// Cuts or extends the file to size (needs write access).
[[nodiscard]] bool SetFileSize(Handle h, int64_t size);

// Writes the file's data through to the disk.
[[nodiscard]] bool FlushFileBuffers(Handle h);

// Byte-range locks as described above. length 0 succeeds and locks (or
// unlocks) nothing.
[[nodiscard]] bool LockFile(Handle h, uint64_t offset, uint64_t length);
[[nodiscard]] bool UnlockFile(Handle h, uint64_t offset, uint64_t length);

// Whether another handle holds a lock on any byte of [offset, offset+length).
bool IsRangeLockedByOther(Handle h, uint64_t offset, uint64_t length);

// Name operations. False with the last error on failure: 2/3 missing,
// 5 no permission or a directory where a file is meant, 32 open by a
// handle, 123 refused name, 145 directory not empty, 183 target exists,
// 267 a file where a directory is meant.
[[nodiscard]] bool DeleteFile(std::string_view name);
[[nodiscard]] bool MoveFile(std::string_view oldName, std::string_view newName);
[[nodiscard]] bool CreateDirectory(std::string_view name);
[[nodiscard]] bool RemoveDirectory(std::string_view name);

// Attributes of a file or directory, INVALID_FILE_ATTRIBUTES (with 2 or 3)
// when it does not exist. Read-only is the absence of write permission for
// the owner; hidden is a name starting with "."; files carry the archive bit.
[[nodiscard]] uint32_t GetFileAttributes(std::string_view name);
// Only the read-only bit has an effect.
[[nodiscard]] bool SetFileAttributes(std::string_view name, uint32_t attributes);

// The attributes, by the rules of GetFileAttributes, of a host entry with
// the POSIX mode stMode and the name hostName (without its directory).
uint32_t AttributesOfHostEntry(uint32_t stMode, std::string_view hostName);

// Last-write time of an open file as a packed DOS date-time (local time:
// date in the high word, time in the low word), 0xFFFFFFFF on failure;
// setting it needs write access.
[[nodiscard]] uint32_t FileGetDate(Handle h);
[[nodiscard]] bool FileSetDate(Handle h, uint32_t dosDateTime);

// The packed DOS date-time (local time) of a POSIX time.
uint32_t UnixTimeToDosDateTime(int64_t unixSeconds);

// The file primitives behind the functions above and FindFirst, FindNext
// and FindClose of WinFind; each method has the contract of the function
// of the same meaning. ReadAt and WriteAt serve the checked (checked true)
// and the unchecked positioned transfers.
class FileApi {
 public:
  virtual ~FileApi() = default;
  [[nodiscard]] virtual Handle Open(std::string_view name, uint32_t mode) = 0;
  [[nodiscard]] virtual Handle Create(std::string_view name) = 0;
  [[nodiscard]] virtual bool Close(Handle h) = 0;
  [[nodiscard]] virtual int32_t ReadAt(Handle h, int64_t pos, void* buffer, int32_t count, bool checked) = 0;
  [[nodiscard]] virtual int32_t WriteAt(Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) = 0;
  [[nodiscard]] virtual int32_t Read(Handle h, void* buffer, int32_t count) = 0;
  [[nodiscard]] virtual int32_t Write(Handle h, const void* buffer, int32_t count) = 0;
  [[nodiscard]] virtual int64_t Seek(Handle h, int64_t offset, int origin) = 0;
  [[nodiscard]] virtual int64_t GetSize(Handle h) = 0;
  [[nodiscard]] virtual bool SetSize(Handle h, int64_t size) = 0;
  [[nodiscard]] virtual bool Flush(Handle h) = 0;
  [[nodiscard]] virtual bool Lock(Handle h, uint64_t offset, uint64_t length) = 0;
  [[nodiscard]] virtual bool Unlock(Handle h, uint64_t offset, uint64_t length) = 0;
  virtual bool IsRangeLockedByOther(Handle h, uint64_t offset, uint64_t length) = 0;
  [[nodiscard]] virtual bool Delete(std::string_view name) = 0;
  [[nodiscard]] virtual bool Move(std::string_view oldName, std::string_view newName) = 0;
  [[nodiscard]] virtual bool CreateDir(std::string_view name) = 0;
  [[nodiscard]] virtual bool RemoveDir(std::string_view name) = 0;
  [[nodiscard]] virtual uint32_t GetAttributes(std::string_view name) = 0;
  [[nodiscard]] virtual bool SetAttributes(std::string_view name, uint32_t attributes) = 0;
  [[nodiscard]] virtual uint32_t GetDate(Handle h) = 0;
  [[nodiscard]] virtual bool SetDate(Handle h, uint32_t dosDateTime) = 0;
  [[nodiscard]] virtual uint32_t FindFirst(std::string_view mask, uint32_t attr, SearchRec& rec) = 0;
  [[nodiscard]] virtual uint32_t FindNext(SearchRec& rec) = 0;
  virtual void FindClose(SearchRec& rec) = 0;
};

// The host's files with the semantics described atop this header. A test's
// file API derives from it and overrides what it changes.
class SystemFileApi : public FileApi {
 public:
  Handle Open(std::string_view name, uint32_t mode) override;
  Handle Create(std::string_view name) override;
  [[nodiscard]] bool Close(Handle h) override;
  [[nodiscard]] int32_t ReadAt(Handle h, int64_t pos, void* buffer, int32_t count, bool checked) override;
  [[nodiscard]] int32_t WriteAt(Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override;
  [[nodiscard]] int32_t Read(Handle h, void* buffer, int32_t count) override;
  [[nodiscard]] int32_t Write(Handle h, const void* buffer, int32_t count) override;
  int64_t Seek(Handle h, int64_t offset, int origin) override;
  int64_t GetSize(Handle h) override;
  [[nodiscard]] bool SetSize(Handle h, int64_t size) override;
  [[nodiscard]] bool Flush(Handle h) override;
  [[nodiscard]] bool Lock(Handle h, uint64_t offset, uint64_t length) override;
  [[nodiscard]] bool Unlock(Handle h, uint64_t offset, uint64_t length) override;
  bool IsRangeLockedByOther(Handle h, uint64_t offset, uint64_t length) override;
  [[nodiscard]] bool Delete(std::string_view name) override;
  [[nodiscard]] bool Move(std::string_view oldName, std::string_view newName) override;
  [[nodiscard]] bool CreateDir(std::string_view name) override;
  [[nodiscard]] bool RemoveDir(std::string_view name) override;
  uint32_t GetAttributes(std::string_view name) override;
  [[nodiscard]] bool SetAttributes(std::string_view name, uint32_t attributes) override;
  uint32_t GetDate(Handle h) override;
  [[nodiscard]] bool SetDate(Handle h, uint32_t dosDateTime) override;
  // Defined in WinFind.
  [[nodiscard]] uint32_t FindFirst(std::string_view mask, uint32_t attr, SearchRec& rec) override;
  [[nodiscard]] uint32_t FindNext(SearchRec& rec) override;
  void FindClose(SearchRec& rec) override;
};

// The installed file API; the system's when none is installed.
FileApi& InstalledFileApi();

// Installs a file API (not owned; it must outlive its installation and be
// thread-safe, since every thread's file calls reach it) and answers the
// previous one; nullptr reinstalls the system's. Handles stay valid across
// installations only while the APIs involved share the system's handles.
FileApi* SetFileApi(FileApi* api);

// Installs a file API for the lifetime of the guard.
class ScopedFileApi {
 public:
  explicit ScopedFileApi(FileApi* api) : previous_(SetFileApi(api)) {}
  ~ScopedFileApi() { SetFileApi(previous_); }
  ScopedFileApi(const ScopedFileApi&) = delete;
  ScopedFileApi& operator=(const ScopedFileApi&) = delete;

 private:
  FileApi* previous_;
};

}  // namespace win
