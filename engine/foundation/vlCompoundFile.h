// The single-file container: a tree of virtual files and directories inside
// one operating-system file, shared by the threads of a process through one
// critical section and by processes through byte-range locks.
//
// Byte layout (all numbers little-endian, signed numbers two's complement)
// ---------------------------------------------------------------------------
// Pages. The file is a sequence of pages of PageSize bytes (a power of two
// from 2048 to 65536, chosen at creation); page n starts at byte
// n * PageSize. Page offsets stay below 2 GiB, so a container holds at most
// 2^31 / PageSize pages. The file may end before the end of its last page
// (a new file ends 109 bytes into page 1). Bytes of a page beyond the data of
// its virtual file have no meaning.
//
// Header, the first 28 bytes of page 0 (TvlCompoundFileHeader):
//   0  u32  signature 0x39E47581 (bytes 81 75 E4 39)
//   4  u32  version, 1
//   8  u32  page size in bytes
//   12 i32  PageCount: number of pages of the file (2 when new)
//   16 i32  RootDirSize: size of the root directory in bytes (109 when new)
//   20 i32  FirstFreePage: first page of the free list, negative when the
//           list is empty (-2147483648 when new)
//   24 i32  ChangeCounter: increased each time a process takes write access
// Bytes 28..1023 of page 0 are reserved and zero. Bytes 0..9 double as the
// lock bytes between processes (locking never changes them).
//
// FAT. A virtual file whose chain starts at page 0 and whose size is
// 1024 + 4 * PageCount: the 1024-byte header area followed by one i32 entry
// per page; the entry of page n, at FAT offset 1024 + 4n, holds the next page
// of the chain that contains page n, or -1 when n ends its chain. Beyond page
// 0 the FAT continues in pages of its own chain.
//
// Free list. Freed pages form one chain from FirstFreePage along the FAT
// entries up to the first negative entry. A page taken out of the middle of
// the list gets the entry -2147483648.
//
// Directories. The root directory is the chain from page 1 with size
// RootDirSize; a subdirectory is the chain and size of its entry. A directory
// is a sequence of 109-byte entries (TvlDirectoryEntry), entry i at 109 * i:
//   0   char[80] name, terminated by byte 0 (at most 79 characters); an empty
//                name marks a free entry
//   80  u8   flags: bit 0 directory, bit 1 internal (reserved)
//   81  i64  size of the virtual file in bytes
//   89  f64  creation time (days since 1899-12-30, time as fraction)
//   97  f64  time of the last change of start page or size
//   105 i32  start page; -1 without pages; -2147483648 in a deleted entry
// Names compare without regard to case (Windows-1252).
//
// A new container: the header at 0, zero to 1024, FAT entries -1 and -1 for
// pages 0 and 1 at 1024, zero to PageSize, one free root entry (all zero but
// the start page -1) at PageSize; the file ends at PageSize + 109.
//
// Commits (see vlCompoundJournal.h): the changes of one write access, from
// taking the write lock to giving it back, reach the file as a whole or not
// at all when the process dies: old contents of the pages in use go to a
// journal beside the container before the pages are overwritten, and the
// next writer rolls back a journal that a dead process left. Whole pages of
// a file that are overwritten are not saved but moved: the new bytes go to
// pages that were free when the access began (or lie beyond its end), the
// file's chain is relinked to them, and the old pages join the free list
// only at the commit (RetirePage), so that nothing of the old state is
// overwritten before the commit; the FAT pages that hold the chain are
// journaled as any other. A file longer than its pages (the tail that a
// commit gives back is cut after the commit) is sound; a file too short to
// hold its last page is damaged.
//
// Sharing (see BeginRead/BeginWrite): a read lock is one of the bytes 0..9,
// the write lock all ten; up to ten processes read at once and a writer
// excludes all of them. A process compares the change counter on disk with
// its own each time it takes a lock anew and discards its cache when they
// differ. Locks and modified pages are given back lazily by the commit
// thread, which runs every 50 ms.
//
// Errors. The file-system operations answer failures through GetLastError
// in the platform's numbering: 2 missing (or of the wrong kind), 3 directory
// part missing, 5 container opened read-only, 6 bad handle, 29 a commit
// failed (reported by the call after it), 30 a page could not be read,
// 32 access refused or file in use, 87 bad position or count,
// 112 the container is full (2 GiB), 123 refused name, 183 name exists,
// 1000 another lock failure, 1392 damaged container. Misuse by the caller
// raises rtl::EAssertionFailed; the texts the callers see are listed with
// each operation.
//
// Thread rules: one object serves all threads of a process; every operation
// takes the critical section. LockFile/UnlockFile and Begin*/End* pairs hold
// the critical section in between and must come from the same thread.
//
// The unit also holds the loaded files (TvlVirtualFile, TvlVirtualDirectory:
// the container's page chains with their caches) and the commit thread
// (TvlCompoundFileThread), declared at the end of this header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/vlCompoundJournal.h"
#include "foundation/vlFileSystem.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"

namespace vlVirtualFile {
struct TvlPageSlot;
class TvlVirtualFile;
class TvlVirtualDirectory;
}  // namespace vlVirtualFile
namespace vlCompoundFileThread {
class TvlCompoundFileThread;
}

namespace vlCompoundFile {

constexpr uint32_t CompoundFileSignature = 0x39E47581;
constexpr uint32_t CompoundFileVersion = 1;
constexpr int32_t DefaultPageSize = 8192;
constexpr int32_t MinPageSize = 2048;
constexpr int32_t MaxPageSize = 65536;
// Size of the header area at the start of the FAT.
constexpr int32_t FATHeaderSize = 1024;
// Chain end; a file or directory without pages.
constexpr int32_t EndOfChain = -1;
// Empty free list, page taken out of the free list, deleted entry.
constexpr int32_t NoPage = INT32_MIN;
// Page offsets are 32-bit: the container and every file in it stay below.
constexpr int64_t MaxContainerSize = int64_t{1} << 31;
constexpr int32_t DirectoryEntrySize = 109;
constexpr int32_t MaxNameLength = 79;
// Bytes 0..9: one of them is a read lock, all of them the write lock.
constexpr int32_t LockByteCount = 10;
// Lock retries (through vlFileSystem::RetryLock, after a first try) in one
// round; rounds follow each other until LockWait has passed.
constexpr int32_t MaxLockTries = 100;
// The commit thread's period in milliseconds.
constexpr uint32_t CommitInterval = 50;
// How long Open and a Begin wait (on the installed clock,
// win::GetTickCount) for a lock that other processes hold while they write
// and commit, in milliseconds, before they give up with error 32.
constexpr uint32_t LockWait = 10000;

// Error numbers of the container besides the platform's own.
constexpr int32_t ErrorOtherLockFailure = 1000;
constexpr int32_t ErrorFileCorrupt = 1392;  // Windows' ERROR_FILE_CORRUPT

#pragma pack(push, 1)
struct TvlCompoundFileHeader {
  uint32_t Signature;
  uint32_t Version;
  uint32_t PageSize;
  int32_t PageCount;
  int32_t RootDirSize;
  int32_t FirstFreePage;
  int32_t ChangeCounter;
};
static_assert(sizeof(TvlCompoundFileHeader) == 28);
static_assert(offsetof(TvlCompoundFileHeader, PageSize) == 8);
static_assert(offsetof(TvlCompoundFileHeader, PageCount) == 12);
static_assert(offsetof(TvlCompoundFileHeader, RootDirSize) == 16);
static_assert(offsetof(TvlCompoundFileHeader, FirstFreePage) == 20);
static_assert(offsetof(TvlCompoundFileHeader, ChangeCounter) == 24);

// Bits of TvlDirectoryEntry::Flags.
enum TvlDirectoryEntryFlag : uint8_t {
  defDirectory = 1,  // bit 0: the entry is a subdirectory
  defInternal = 2,   // bit 1: reserved, never set here
};
using TvlDirectoryEntryFlags = uint8_t;

struct TvlDirectoryEntry {
  char Name[80];
  TvlDirectoryEntryFlags Flags;
  int64_t Size;
  double Created;
  double Modified;
  int32_t StartPage;

  // The characters before the first byte 0 (all 80 when there is none).
  std::string GetName() const;
  // Stores name (at most 79 characters) and zeroes the rest of the field.
  void SetName(std::string_view name);
  bool IsFree() const { return Name[0] == 0; }
  bool IsDirectory() const { return (Flags & defDirectory) != 0; }
};
static_assert(sizeof(TvlDirectoryEntry) == DirectoryEntrySize);
static_assert(offsetof(TvlDirectoryEntry, Flags) == 80);
static_assert(offsetof(TvlDirectoryEntry, Size) == 81);
static_assert(offsetof(TvlDirectoryEntry, Created) == 89);
static_assert(offsetof(TvlDirectoryEntry, Modified) == 97);
static_assert(offsetof(TvlDirectoryEntry, StartPage) == 105);
#pragma pack(pop)

// The byte locks this process holds on the container file.
enum TvlPhysicalLockType { pltNone, pltRead, pltWrite };

// One finding of PerformCheck.
using TvlCompoundFileDefectEvent = std::function<void(const std::string&)>;

// The container's own exception. Code is 0 for the failures the container
// has always raised ("Fatal compound file error: Cannot commit page", the
// End*/downgrade errors, an invalid page size); otherwise it is the error
// number that operations report for it: 112 full, 1392 damaged.
class EvlCompoundFileError : public rtl::Exception {
 public:
  EvlCompoundFileError(int16_t code, std::string_view format, std::initializer_list<rtl::FormatArg> args = {});
  int16_t Code() const { return code_; }

 private:
  int16_t code_;
};

// True for the page sizes a container may have: powers of two from 2048 to
// 65536 (a smaller page would overlap the header's FAT entries).
bool IsValidPageSize(int64_t pageSize);


class TvlCompoundFile : public vlFileSystem::TvlFileSystem {
 public:
  using TvlFindFileRec = vlFileSystem::TvlFindFileRec;
  using TvlLockResult = vlFileSystem::TvlLockResult;
  using TvlVirtualFile = vlVirtualFile::TvlVirtualFile;
  using TvlVirtualDirectory = vlVirtualFile::TvlVirtualDirectory;

  // A closed container: page size 8192, delimiter "\", not read-only, not
  // exclusive.
  TvlCompoundFile();
  // Ends an access that this thread left open and closes the container
  // when it is open; reports nothing.
  ~TvlCompoundFile() override;

  // --- properties ----------------------------------------------------------
  // The operating-system path of the container file; used by Open, NewFile
  // and in messages.
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name) { fileName_ = name; }
  // Opened for reading only; every changing operation raises
  // "Compound file "%s" not open for writing.".
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  // Opened without sharing; no byte locks are taken.
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  bool IsOpen() const { return handle_ >= 0; }
  int32_t PageSize() const { return pageSize_; }
  // The page size of the next NewFile. Precondition: closed. A size that is
  // not a power of two from 2048 to 65536 raises EvlCompoundFileError
  // "Invalid page size %d." and keeps the old one. Open adopts the size that
  // the file's header holds.
  void SetPageSize(int32_t size);
  // Only the recognition of the root ("" or the delimiter) uses it; names
  // are split at "\" and "/".
  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char c) { delimiter_ = c; }

  // --- the file-system operations ------------------------------------------
  void SetLastError(int32_t code) override;
  // Opens FileName: raises rtl::EInOutError "Cannot open file %s." (also
  // when a journal that a dead writer left cannot be rolled back, or its
  // writer still holds its owner byte: error 32), "Cannot lock file %s."
  // (after waiting up to LockWait while others hold the container), "File %s is
  // not a valid Veltric Compound file." (also for a damaged header or page
  // size) or "Do not support Veltric Compound file version %d (%s).", and
  // EvlCompoundFileError 1392 "Compound file %s is damaged." for a file too
  // short to hold its pages; a failed Open leaves the object closed. A
  // writable container rolls back a hot journal first (vlCompoundJournal.h);
  // a read-only one reads through it. Precondition: closed.
  void Open() override;
  // Waits for the commit thread's last pass (modified pages written, locks
  // released) and closes the file. Nothing happens when already closed.
  // Precondition: no access of this process under way.
  void Close() override;
  // The last error; reading it clears it.
  int32_t GetLastError() override;
  // Operations 5 to 21 raise rtl::EInOutError "Compound file "%s" not
  // open." on a closed container, and the changing ones "Compound file "%s"
  // not open for writing." on a read-only one. Handles are 32 and up; every
  // open of a file answers the same handle, counted until CloseFile.
  // A name with a ":" other than that of a leading drive fails with 123 in
  // every operation that takes one; a leading drive ("C:\x") raises
  // rtl::EInOutError ""C:\" is an invalid directory name.".
  // Creates or empties a file: fails with 2 for a directory, 3 when the
  // directory part is missing, 32 while the file is open, 123 for a refused
  // name.
  int32_t CreateFile(const std::string& name) override;
  // Mode is not used. Fails with 2 for a missing name or a directory.
  int32_t OpenFile(const std::string& name, int32_t mode) override;
  // Reads up to count bytes; 0 at or beyond the end.
  int32_t FileRead(int32_t handle, int64_t pos, void* buffer, int32_t count) override;
  // Writes count bytes; a position beyond the end extends the file with
  // zeros. -1 with 112 when the file would pass 2 GiB.
  int32_t FileWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count) override;
  // GetFileSize and SetFileSize never raise (vlFileSystem.h): a closed
  // container answers -1 or false with 6, a read-only one refuses
  // SetFileSize with 5, a negative size fails with 131, one beyond 2 GiB
  // with 112, and a failure of the pages with the error that the other
  // operations report for it (1392 damaged, 29 not written, 30 not read).
  int64_t GetFileSize(int32_t handle) override;
  // Cuts or extends (with zeros) the file.
  bool SetFileSize(int32_t handle, int64_t size) override;
  // True for a bad handle.
  bool EndOfFile(int32_t handle, int64_t pos) override;
  // The last CloseFile of a file writes its modified pages and frees it.
  void CloseFile(int32_t handle) override;
  // Start and stop are not used: begins write (exclusive) or read access to
  // the whole container, held until UnlockFile: Locked, Busy (error 32 after
  // waiting up to LockWait) or Error. A bad handle records error 6 and is not refused.
  TvlLockResult LockFile(int32_t handle, int64_t start, int64_t stop, bool exclusive) override;
  // Ends that access. Without it raises EvlCompoundFileError "EndRead
  // without BeginRead called." or "EndWrite without BeginWrite called.".
  bool UnlockFile(int32_t handle, int64_t start, int64_t stop, bool exclusive) override;
  // Fails with 3 when the parent is missing, 183 when the name exists.
  bool CreateDir(const std::string& name) override;
  // Removes an empty directory other than the root; otherwise fails with 2.
  bool RemoveDir(const std::string& name) override;
  // Lists the entries of one directory whose names match the mask's last
  // component: a pattern that starts with "*" matches every entry, any
  // other one the entry of that name. Attr does not select entries, except
  // that the mask "" or "\" answers the root itself only with Attr 16.
  bool FindFirstFile(const std::string& mask, int32_t attr, TvlFindFileRec& rec) override;
  bool FindNextFile(TvlFindFileRec& rec) override;
  void FindFileClose(TvlFindFileRec& rec) override;
  // Refuses directories (2) and open files (32).
  bool DeleteFile(const std::string& name) override;
  // Renames within one directory: false without a new error when the
  // directory parts differ; 2 missing, 32 open, 183 new name exists,
  // 123 refused new name.
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  // Name unchanged when it has a directory part, else "\" + name.
  std::string ExpandFileName(const std::string& name) override;
  // The commit step of the commit thread (CommitPass), now, when this
  // process holds the write lock and no access is under way: the modified
  // pages are written, the journal committed and the write lock given
  // back (a read access of this process under way keeps a read lock).
  // Nothing happens while a write access is under way (its End leaves the
  // commit to the next CommitNow or pass) or without the write lock. False
  // with the failure's error (29 when no other is known) when the commit
  // failed and the write access was undone, or when a failure since the
  // last commit undid it already (the failure the next Begin would report);
  // that failure is not reported again by the next Begin.
  bool CommitNow() override;
  uint32_t UndoneWriteAccesses() const override { return undoneWrites_.load(); }
  // While a hold lasts, CommitPass keeps the write lock and the modified
  // pages (a later failure undoes everything since the hold began);
  // ReleaseCommits without a hold does nothing.
  void HoldCommits() override;
  void ReleaseCommits() override;
  // The first page of the chain of a file or directory ("" and the
  // delimiter: the root, page 1), which identifies its contents: two
  // entries share it only in a damaged container (a directory that is one
  // of its own parents, say). EndOfChain for one without pages; NoPage with
  // error 2 when the name is missing.
  int32_t GetStartPage(const std::string& name);

  // --- container operations ------------------------------------------------
  // Writes a new empty container at FileName with the current page size and
  // leaves the object closed; a journal beside it (of an earlier container
  // of that name) is removed. Raises rtl::EInOutError "Cannot create file
  // %s." (nothing is left behind). Precondition: closed.
  void NewFile();
  // Copies a virtual file into the operating-system file osName (created or
  // emptied). Raises rtl::EInOutError "Sharing violation in export", "File
  // %s not found.", "Cannot create file %s." or "Cannot write file %s.".
  void ExportFile(const std::string& name, const std::string& osName);
  // Exports the entries of a directory that match the pattern's last
  // component into destDir (which ends with a delimiter); subdirectories are
  // created and exported recursively when recurse is set, else skipped.
  // Raises rtl::EInOutError "Directory "%s" not found." and, for an entry
  // name that could leave destDir (separators, "..", ":", control
  // characters), "Invalid file name "%s" in compound file.".
  void ExportFiles(const std::string& pattern, const std::string& destDir, bool recurse);
  // Consistency check of a closed container: opens it exclusively (rolling
  // back a hot journal first, unless ReadOnly), reports each finding through
  // onDefect (nothing when unset), ends with "Checking of compound file
  // completed." and closes it again; Exclusive keeps its value. It reads
  // every FAT entry along the FAT's own chain and every directory entry, and
  // reports: a file shorter than its pages ("Compound file %s is too short:
  // ..."), FAT entries it cannot reach, entries with a negative size or a
  // start page outside the container, two entries with one start page
  // ("Two directory entries use the same start page."), names held twice,
  // directory sizes that are no multiple of 109, links beyond the page
  // count, chains in a circle, shared pages, chains without entry, and
  // sizes that their chains do not match. A failure while checking is
  // reported as a finding too. Raises only what Open raises and
  // rtl::EInOutError "Compound file %s must not be open in order to perform
  // check.".
  void PerformCheck(const TvlCompoundFileDefectEvent& onDefect);

  // Header fields, read from and written to page 0 in memory, as this
  // process last read or changed them (GetPageCount answers 2 while nothing
  // is open; the others raise rtl::EAssertionFailed then). The setters
  // belong inside a write access.
  int32_t GetPageCount();
  void SetPageCount(int32_t value);
  int32_t GetRootDirSize();
  void SetRootDirSize(int32_t value);
  int32_t GetFirstFreePage();
  void SetFirstFreePage(int32_t value);
  int32_t GetChangeCounter();
  // Dirty false stores the value without marking page 0 modified.
  void SetChangeCounter(int32_t value, bool dirty);
  // The length of the free list, under read access (-1 when refused; a
  // damaged list raises EvlCompoundFileError).
  int32_t GetFreePagesCount();

  // --- access --------------------------------------------------------------
  // Begin read or write access to the whole container. True: the critical
  // section is held until the matching End. False: the critical section is
  // not held and the last error tells why (32 refused, 1000 other lock
  // failure, 5 write on a read-only container, or the error of a commit
  // that failed since the last call).
  bool BeginRead();
  void EndRead();
  bool BeginWrite();
  void EndWrite();
  // Called, when set, by the EndWrite that ends this process's write
  // access, still inside the critical section: the seam where tests run
  // the commit thread's pass (CommitPass) as a slow process meets it,
  // between any two changes.
  std::function<void()> OnWriteAccessEnd;
  // The critical section (re-entrant).
  void Acquire() { criticalSection_.lock(); }
  void Release() { criticalSection_.unlock(); }
  // One commit step: writes the modified pages and releases the locks when
  // no access is under way. Critical section held. Raises what a failed
  // commit raises; see CommitPass.
  void DoCommit();
  // The commit thread's step: DoCommit, but a failure gives up the pages
  // that could not be written, releases the locks and is reported by the
  // next Begin. Under a hold (HoldCommits) the write lock and its pages
  // stay; a read lock is released as before. Never raises. Critical
  // section held.
  void CommitPass();
  // Pages cached by all loaded files (each file keeps at most
  // TvlVirtualFile::MaxCachedBytes worth).
  int32_t CachedPageCount();
  TvlPhysicalLockType PhysicalLock() const {
    std::lock_guard<std::recursive_mutex> guard(criticalSection_);
    return physicalLock_;
  }
  // The commit step changes the counts for a moment: read them under the
  // critical section too.
  int32_t ReadCount() const {
    std::lock_guard<std::recursive_mutex> guard(criticalSection_);
    return readCount_;
  }
  int32_t WriteCount() const {
    std::lock_guard<std::recursive_mutex> guard(criticalSection_);
    return writeCount_;
  }

 private:
  friend class vlVirtualFile::TvlVirtualFile;
  friend class vlVirtualFile::TvlVirtualDirectory;

  // An operation's access, ended by the destructor on every path.
  class AccessScope;
  // The container's part of a search record.
  struct ListState;

  template <class Result, class Body>
  Result Guarded(Result failure, Body&& body);
  template <class Result, class Body>
  Result Operation(bool forWrite, Result failure, Body&& body);
  template <class Result, class Body>
  Result FileOperation(int32_t handle, bool forWrite, Result failure, Body&& body);
  // An operation that raises nothing: every failure, a closed container
  // (6) or a read-only one for a change (5) included, answers failure
  // with its error.
  template <class Result, class Body>
  Result Unraised(bool forWrite, Result failure, Body&& body);
  // Sets the error and answers false (a failure with error code).
  bool Fail(int32_t code);
  void CheckOpen(bool forWrite);
  int32_t GetFileMode() const;
  bool IsRootName(const std::string& name) const;
  bool CheckHandle(int32_t handle);
  // A handle that CreateFile or OpenFile gave out for a plain file.
  bool CheckFileHandle(int32_t handle);
  TvlVirtualFile* GetVirtualFile(int32_t handle);
  // The loaded object of a name, loading it when needed; nullptr when the
  // name is missing. The root for "" and the delimiter.
  TvlVirtualFile* GetVirtualFile(const std::string& name);
  // The directory of a path, nullptr when a part is missing or a file.
  // Raises rtl::EInOutError ""%s" is an invalid directory name." for a part
  // that is a drive ("C:").
  TvlVirtualDirectory* GetVirtualDirectory(const std::string& path);
  TvlVirtualFile* LoadedFile(const TvlVirtualDirectory* dir, int32_t index) const;
  TvlVirtualFile* LoadEntry(TvlVirtualDirectory* dir, int32_t index);
  int32_t AddVirtualFile(std::unique_ptr<TvlVirtualFile> file);
  void DropVirtualFile(TvlVirtualFile* file);
  int32_t HandleOf(const TvlVirtualFile* file) const;
  bool HasLoadedChildren(const TvlVirtualDirectory* dir) const;
  ListState* OwnedListing(const TvlFindFileRec& rec);
  static void FillFindFileRec(TvlFindFileRec& rec, const TvlDirectoryEntry& entry);

  // Byte locks and the commit.
  bool TakePendingFailure();
  // CommitPass whatever the holds.
  void CommitStep();
  bool Lock(bool forWrite);
  void Unlock(bool forWrite);
  void DoEndRead();
  void DoEndWrite();
  void DoFlush();
  void DoUpdate();
  void DiscardBuffers();
  // Gives up every cached page after a failed commit or a change that
  // failed part-way, rolling back the write access through its journal;
  // without an access under way also the byte locks. The failure is kept
  // for the next Begin (or Close): the changes since the last commit are
  // lost. Without a code: the cause's code, else 29 (write fault).
  void AbandonCache(const std::exception& cause, int32_t code);
  void AbandonCache(const std::exception& cause);

  // Pages.
  // A page from the free list or the end of the container, appended to the
  // chain that contains afterChainOf (when >= 0); its entry becomes -1.
  int32_t AllocatePage(int32_t afterChainOf);
  // Tells the journal, before the free list first changes in a write
  // access, which pages were free when it began: they need no saving.
  void NoteFreePages();
  // Takes the head of the free list; the list is checked once per lock.
  int32_t TakeFreePage();
  // Which pages the free list holds; raises the damaged-container error for
  // a list that leaves the container or runs in a circle.
  std::vector<uint8_t> FreePageMap();
  // Walks the free list: listed := which pages it holds, and the pages in
  // list order appended to pages (when given). False, part-way, for a list
  // that leaves the container or runs in a circle.
  [[nodiscard]] bool WalkFreeList(std::vector<uint8_t>& listed, std::vector<int32_t>* pages);
  int32_t LastPageOfChain(int32_t page);
  // Puts the chain from start in front of the free list.
  void AddPagesToFreeList(int32_t start);
  // A page to take the new bytes of page oldPage, which a file overwrites
  // whole, in place of journaling its old contents: one that was free when
  // the access began or lies beyond its end, its entry -1. -1 when oldPage
  // needs no saving (it may be overwritten in place) or the free list's
  // head would itself need saving (oldPage is then overwritten in place,
  // journaled).
  int32_t AllocateShadowPage(int32_t oldPage);
  // A page that left its chain in this write access (replaced by a shadow
  // page): it keeps its old bytes until the commit, which gives it to the
  // free list (ReleaseRetiredPages); a roll-back forgets it.
  void RetirePage(int32_t page);
  void ReleaseRetiredPages();
  // Takes the free pages at the end of the container off the free list and
  // the container, cuts the file and writes the FAT.
  void TrimFreePages();
  // Pages for the FAT's own chain while its entries outgrow its pages.
  void GrowFAT();
  // Reads count pages from firstPage on. The last page of the file may end
  // early (the rest reads as zeros); a page that starts at or beyond the end
  // of the file is damage (1392). Needs a lock.
  void ReadPages(int32_t firstPage, int32_t count, uint8_t* buffer);
  // Bytes of the container as this process must see them: those of a hot
  // journal in place of the file's own. Answers the count that the file (or
  // the journal) has, -1 on a failed read; the rest of buffer is zeroed.
  int32_t ReadRaw(int64_t pos, void* buffer, int32_t count);
  // ReadRaw without writing the deferred pages and the pending run first:
  // only for pages that this write access has not written.
  int32_t ReadDisk(int64_t pos, void* buffer, int32_t count);
  // The container file's length, as it was before a hot journal's commit.
  int64_t ContainerFileSize();
  // The pages the file can hold: it must reach into its last page.
  bool FileHoldsPages(int32_t pageCount);
  // Under the write lock, before anything else: rolls back a journal that a
  // dead writer left. False with the last error set (32 when its writer
  // still lives).
  bool RecoverJournal();
  // Under a read lock: reads a hot journal for ReadRaw, or forgets the one
  // read before. Raises EvlCompoundFileError when it cannot be read.
  void RefreshOverlay();
  // Whether a journal may concern this process, which must then look for
  // one: another process changed the container since (its change counter
  // on disk differs from this process's), or the cache is stale, or a
  // journal is read through. A writer writes page 0 with its new counter
  // before any other page of the container, so an unchanged counter means
  // an untouched container, whatever journal lies beside it.
  bool JournalMayBeLeft();
  // The container file's length as this process last saw or made it: the
  // file may have grown since by pages that a writer appended beyond its
  // page count before it died (its change counter never reached the disk),
  // never shrunk, for as long as the change counter on disk is as this
  // process left it. Asked of the file when not known.
  int64_t KnownFileLength();
  // A transfer of this process wrote up to end.
  void Wrote(int64_t end);
  // The write access begins its journal on the container as it is on disk
  // (a tail beyond the pages that a dead writer appended is not part of it).
  void BeginJournal();
  // After the commit: cuts the file to its pages.
  void TrimFile();
  void LoadPage(vlVirtualFile::TvlPageSlot& slot);
  // Writes the slot's page whole. Needs the write lock.
  void WritePage(const vlVirtualFile::TvlPageSlot& slot);
  // Writes count pages from firstPage on in one transfer, each saved to
  // the journal first when it must be. Needs the write lock. mayWait:
  // pages that need no saving may wait in the pending run (whole pages of
  // file data).
  void WritePages(int32_t firstPage, int32_t count, const uint8_t* data, bool mayWait = false);
  // Called before a clean cached page changes (its bytes are the disk's):
  // saves them to the journal in memory, when the page needs saving, so
  // that its writing need not read them back. Records that wait go out
  // before any page is written.
  void SaveBeforeChange(const vlVirtualFile::TvlPageSlot& slot);
  // The pending run: consecutive pages that need no saving wait in one
  // buffer until the run reaches a multiple of PendingRunBytes in the
  // container file, or until any other transfer of the container; so long
  // sequential writes reach the file in large aligned pieces, which the
  // kernel caches in large pages that read back faster. Raises the failed
  // commit's error when the run cannot be written.
  void AddPendingPages(int32_t firstPage, int32_t count, const uint8_t* data);
  void WritePendingPages();
  // Writes the journal records that wait, then the pages that the commit
  // deferred (see DoFlush). Raises the failed commit's error.
  void WriteDeferredPages();
  // Reads count bytes from offset of page (within the page), as ReadPages
  // does. Needs a lock.
  void ReadPagePart(int32_t page, int32_t offset, int32_t count, uint8_t* buffer);
  int32_t GetFATEntry(int32_t pageNo);
  void SetFATEntry(int32_t pageNo, int32_t value);
  int32_t MaxPageCount() const { return static_cast<int32_t>(MaxContainerSize / pageSize_); }
  // Raise EvlCompoundFileError with 1392 "Compound file %s is damaged." or
  // 112 "Compound file %s is full.".
  void CheckIntact(bool condition);
  [[noreturn]] void RaiseDamaged();
  [[noreturn]] void RaiseFull();

  int32_t ReadHeaderField(int32_t offset);
  void WriteHeaderField(int32_t offset, int32_t value, bool dirty);
  void ReadHeaderFromDisk(TvlCompoundFileHeader& header);
  void CloseHandleQuietly();

  void ExportDirectory(TvlVirtualDirectory* dir, const std::string& dirPath, const std::string& pattern,
                       const std::string& destDir, bool recurse, std::vector<int32_t>& walked);
  void CheckContainer(const TvlCompoundFileDefectEvent& onDefect);

  // Fields in the order of the format's description.
  std::string fileName_;
  bool readOnly_ = false;
  bool exclusive_ = false;
  int32_t pageSize_ = DefaultPageSize;
  int32_t handle_ = -1;
  TvlVirtualFile* fatFile_ = nullptr;             // position 0 of openFiles_
  TvlVirtualDirectory* rootDirectory_ = nullptr;  // position 1
  // Owns every loaded file; handle = position + 32; empty positions reused.
  std::vector<std::unique_ptr<TvlVirtualFile>> openFiles_;
  char delimiter_ = '\\';
  std::atomic<int32_t> lastError_{0};
  int32_t readCount_ = 0;
  int32_t writeCount_ = 0;
  int32_t lastReadByte_ = 0;
  TvlPhysicalLockType physicalLock_ = pltNone;
  std::unique_ptr<vlCompoundFileThread::TvlCompoundFileThread> commitThread_;
  mutable std::recursive_mutex criticalSection_;
  // A commit that failed outside an operation, reported by the next Begin.
  int32_t pendingFailure_ = 0;
  // Write accesses undone so far (AbandonCache under the write lock); read
  // outside the critical section.
  std::atomic<uint32_t> undoneWrites_{0};
  // HoldCommits less ReleaseCommits, since the container opened.
  int32_t commitHolds_ = 0;
  std::string pendingMessage_;
  // The cache must be read anew at the next lock, whatever the counter says.
  bool cacheStale_ = false;
  // The free list was walked since the lock was taken.
  bool freeListChecked_ = false;
  // The search states handed out by FindFirstFile and still alive.
  std::vector<std::weak_ptr<void>> listings_;
  // The journal of the write access under way.
  vlCompoundJournal::TvlJournalWriter journal_;
  // A hot journal that this process reads through (it holds no write lock).
  std::unique_ptr<vlCompoundJournal::TvlJournalContents> overlay_;
  // Opened by PerformCheck: a file too short for its pages is a finding,
  // not a refusal.
  bool checking_ = false;
  // The pending run (AddPendingPages): pendingCount_ pages from
  // pendingFirst_ on, in a buffer of PendingRunBytes kept while open. Large
  // enough that the kernel caches a run in large pages, small enough that
  // the buffer stays in the core's cache between the copy into it and the
  // transfer out of it (a run of 2 MiB made the copy cost about as much
  // as the write of the plain file).
  static constexpr int32_t PendingRunBytes = 256 << 10;
  std::unique_ptr<uint8_t[]> pending_;
  int32_t pendingFirst_ = 0;
  int32_t pendingCount_ = 0;
  // KnownFileLength, -1 when not known.
  int64_t fileLength_ = -1;
  // While the commit flushes: pages to write, by page number, once their
  // journal records are written (WriteDeferredPages). Their bytes wait in
  // deferredData_ (page number -> offset there); this buffer, the run
  // buffer and the pages whose old contents go to the journal are kept
  // between commits (up to KeptBufferBytes), so that a commit allocates
  // nothing.
  static constexpr size_t KeptBufferBytes = 4 << 20;
  void ForgetDeferredPages();
  bool deferring_ = false;
  // Page 0 was written (or deferred) in this write access.
  bool page0Out_ = false;
  // The pages retired in this write access, a chain of the FAT from
  // retiredFirst_ to retiredLast_ (-1 when none).
  int32_t retiredFirst_ = -1;
  int32_t retiredLast_ = -1;
  std::map<int32_t, size_t> deferredPages_;
  std::vector<uint8_t> deferredData_;
  std::vector<uint8_t> runBuffer_;
  std::vector<uint8_t> oldPage_;
};

}  // namespace vlCompoundFile

// ===========================================================================
// The loaded files of a container: one page chain each, with its page cache.
//
// A TvlVirtualFile stands for one chain of the container's FAT (a virtual
// file, a directory, the FAT itself or the root directory) and caches whole
// pages of it in page slots. Slots are kept in load order (the newest first);
// a map from chain position to slot finds them, and an index of the chain's
// page numbers spares walking the FAT on every miss. At most
// MaxCachedBytes worth of slots stay cached per file; beyond that the
// oldest clean slot is reused, and modified ones are written first. Whole
// pages of a file that are not cached are read straight into the caller's
// buffer and written straight from it (consecutive pages in one transfer;
// pages that need no saving to the journal join the container's pending
// run, see TvlCompoundFile::AddPendingPages), and so is a large part (half a
// page or more) of a page that is not cached. Whole pages written over move
// to pages that need no saving (TvlCompoundFile::AllocateShadowPage): the
// chain is relinked, and the old pages are freed at the commit.
// A file's bytes between its old end and a new one read as zeros.
//
// All work happens inside the owning container's critical section and under
// its read or write access (see above); these objects have no locks
// of their own. The container owns them (its open-file list); a file keeps
// a borrowed pointer to the container and to the directory that holds its
// entry, which the container keeps loaded while a file below it is.

namespace vlVirtualFile {

using vlCompoundFile::TvlCompoundFile;
using vlCompoundFile::TvlDirectoryEntry;

// Bits of TvlPageSlot::Flags.
enum TvlFilePageFlag : uint8_t {
  fpfUnused = 1,    // the slot holds no page
  fpfNew = 2,       // a new page that has no page number yet
  fpfModified = 4,  // the buffer differs from the disk
  fpfLocked = 8,    // never freed by a commit (page 0 of the FAT only)
};
using TvlFilePageFlags = uint8_t;

// One cached page.
struct TvlPageSlot {
  int32_t PageNo = vlCompoundFile::NoPage;  // -1: no page number yet
  int64_t Position = INT64_MIN;             // offset of the page in its file
  TvlFilePageFlags Flags = fpfUnused;
  std::unique_ptr<uint8_t[]> Data;          // PageSize bytes
  TvlPageSlot* Previous = nullptr;          // newer slot
  TvlPageSlot* Next = nullptr;              // older slot

  bool IsDirty() const { return (Flags & (fpfNew | fpfModified)) != 0; }
};

class TvlVirtualDirectory;

class TvlVirtualFile {
 public:
  // Cache bound per file (at least MinCachedPages pages).
  static constexpr int64_t MaxCachedBytes = 2 << 20;
  static constexpr int32_t MinCachedPages = 16;

  // The file of entry entryIndex of directory; start page and size come
  // from the entry when first needed.
  TvlVirtualFile(TvlVirtualDirectory* directory, int32_t entryIndex);
  // A chain without entry: the FAT file (start page 0) or the root
  // directory (start page 1).
  TvlVirtualFile(TvlCompoundFile* compoundFile, int32_t startPage, int64_t size);
  // Precondition: no slot is new or modified.
  virtual ~TvlVirtualFile();
  TvlVirtualFile(const TvlVirtualFile&) = delete;
  TvlVirtualFile& operator=(const TvlVirtualFile&) = delete;

  // Copies up to count bytes from pos (0 <= pos <= size); answers the count
  // copied.
  int32_t Read(int64_t pos, void* buffer, int32_t count);
  // Writes count bytes at pos; a pos beyond the end first extends the file
  // with zeros. Answers count (0 for count <= 0). Raises the full-container
  // error beyond 2 GiB.
  int32_t Write(int64_t pos, const void* buffer, int32_t count);
  int64_t GetSize();
  // Cuts (giving the pages back, and dropping their cached copies) or
  // extends (with zeros) the file; then updates its entry and flushes the
  // root directory.
  void SetSize(int64_t newSize);
  // Writes the modified pages, then the entry (start page, size), or for
  // the root directory its size in the header.
  void Flush();
  void Rename(const std::string& newName);
  bool EndOfFile(int64_t pos) { return GetSize() <= pos; }
  void IncRefCounter() { ++refCounter_; }
  // True when the counter fell below 1.
  bool DecRefCounter() { return --refCounter_ < 1; }
  // Forgets every cached page (and the size of a file with an entry).
  // Precondition: none is new or modified ("Discarding uncommitted page").
  void DiscardBuffers();
  // Forgets every cached page, modified or not (after a failed commit).
  void AbandonBuffers();
  // Writes the new and modified slots, oldest first; with discard, then
  // frees every slot that is not locked.
  void CommitPageSlots(bool discard);
  bool HasDirtySlots() const;

  TvlVirtualDirectory* Directory() const { return directory_; }
  int32_t EntryIndex() const { return entryIndex_; }
  int32_t StartPage();
  int32_t RefCounter() const { return refCounter_; }
  void SetRefCounter(int32_t value) { refCounter_ = value; }
  virtual bool IsDirectory() const { return false; }
  // The FAT file and the root directory have no entry.
  bool HasEntry() const { return directory_ != nullptr; }
  // Loads page 0 of the FAT into a slot that lives until the container
  // closes.
  void LoadLockedPage0();
  int32_t CachedSlotCount() const { return slotCount_; }

 protected:
  TvlCompoundFile* compoundFile_;
  TvlVirtualDirectory* directory_;
  int32_t entryIndex_;
  int32_t startPage_;
  int64_t size_;
  TvlPageSlot* newestSlot_ = nullptr;
  TvlPageSlot* oldestSlot_ = nullptr;
  int32_t refCounter_ = 0;
  bool committing_ = false;

  // Forgets slots, chain index and (for a file with an entry) the size.
  virtual void ResetCache();

 private:
  friend class vlCompoundFile::TvlCompoundFile;

  bool IsFATFile() const { return directory_ == nullptr && entryIndex_ == -1 && startPage_ == 0; }
  int32_t PageSize() const;
  // Start page and size from the entry, checked.
  void DetermineSize();
  // The page at chain position index (0-based), -1 past the chain's end.
  int32_t PageAt(int64_t index);
  // The last page of the chain, -1 without pages.
  int32_t LastPage();
  // The slot whose page holds pos. wholePage: the caller overwrites the
  // whole page, so it need not be read.
  TvlPageSlot* GetPageSlot(bool forWrite, int64_t pos, bool wholePage = false);
  // A slot for page pageNo (-1: a new page) at pos, put in front.
  TvlPageSlot* LoadPageSlot(int32_t pageNo, int64_t pos, bool readPage = true);
  void InsertPageSlot(TvlPageSlot* slot);
  void ExtractPageSlot(TvlPageSlot* slot);
  TvlPageSlot* FindFirstPageSlot() const { return oldestSlot_; }
  TvlPageSlot* FindSlot(int64_t pos) const;
  void ReleaseSlot(TvlPageSlot* slot);
  void FreeSlots();
  // Makes room for one more slot within the cache bound.
  TvlPageSlot* ReuseOldestSlot();
  // Writes one slot: a new page gets its page number, appended to the chain.
  void CommitSlot(TvlPageSlot* slot);
  // Writes [pos, pos + count) from data, or zeros when data is null.
  void WriteBytes(int64_t pos, const uint8_t* data, int64_t count);
  // Writes whole pages from pos (a page boundary) straight to the container,
  // bypassing the cache: appended at the end of the file, or over pages
  // that have no cached copy. Answers the bytes written, a multiple of the
  // page size (0 when the first page has a cached copy).
  int64_t WriteWholePages(int64_t pos, const uint8_t* data, int64_t count);
  // Gives back the pages behind chain position keep - 1.
  void TruncateChain(int64_t keep);
  // The FAT file's size follows the header's page count.
  void SyncFATSize();

  std::unordered_map<int64_t, TvlPageSlot*> slotIndex_;  // page position / PageSize -> slot
  // The two slots FindSlot found last (header and FAT entries alternate
  // between page 0 and another page of the FAT); none is a removed slot.
  mutable TvlPageSlot* recentSlots_[2] = {nullptr, nullptr};
  int32_t slotCount_ = 0;
  std::vector<int32_t> chain_;  // known prefix of the chain's pages
  bool chainComplete_ = false;
  bool extendingChain_ = false;
};

// A virtual file of directory entries, entry i at 109 * i.
class TvlVirtualDirectory : public TvlVirtualFile {
 public:
  using TvlVirtualFile::TvlVirtualFile;

  bool IsDirectory() const override { return true; }
  void ReadEntry(int32_t index, TvlDirectoryEntry& entry);
  void WriteEntry(int32_t index, const TvlDirectoryEntry& entry);
  int32_t EntryCount();
  // The first entry from `from` on that matches pattern: a pattern that
  // starts with "*" matches every used entry, the empty pattern a free one,
  // any other the entry of that name (without regard to case). -1 if none.
  int32_t FindEntry(const std::string& pattern, int32_t from);
  // The used entry of exactly that name (without regard to case), -1 if
  // none. Wildcards have no meaning here.
  int32_t FindName(const std::string& name);
  // A new entry (in the first free one, else at the end); answers its index.
  // Precondition: the name is not there.
  int32_t InsertVirtualFile(const std::string& name, vlCompoundFile::TvlDirectoryEntryFlags flags,
                            int32_t startPage);
  // Raises rtl::EInOutError "File %s not found." for a missing name.
  void DeleteVirtualFile(const std::string& name);
  void UpdateEntry(int32_t index, int32_t startPage, int64_t size);
  bool IsEmpty();

 protected:
  void ResetCache() override;

 private:
  void BuildNameIndex();
  void IndexEntry(int32_t index, const TvlDirectoryEntry& entry);
  void UnindexEntry(int32_t index);

  // Upper-cased name (QlnString::ToUpperL) -> entry index of every used
  // entry, and the free entries, built on the first lookup.
  bool indexed_ = false;
  bool duplicates_ = false;  // a name is held twice (a damaged directory)
  std::unordered_map<std::string, int32_t> names_;
  std::vector<std::string> entryNames_;  // upper-cased name per entry, "" when free
  std::set<int32_t> freeEntries_;
};

}  // namespace vlVirtualFile

// ===========================================================================
// The commit thread of an open container.
//
// Every 50 ms (CommitInterval) the thread enters the container's critical
// section and runs one commit pass (TvlCompoundFile::CommitPass): modified
// pages are written and the byte locks released when no access is under
// way. A pass never raises; a failed commit is kept by the container and
// reported by its next call, so the process never ends because of it.
//
// Ownership: the container creates the thread when it opens and destroys it
// when it closes; the thread borrows the container. Terminate wakes the
// thread at once; it then ends after the first pass that leaves the
// container without byte locks.

namespace vlCompoundFileThread {

class TvlCompoundFileThread {
 public:
  // Starts the thread.
  explicit TvlCompoundFileThread(vlCompoundFile::TvlCompoundFile* compoundFile);
  // Terminate, then WaitFor.
  ~TvlCompoundFileThread();
  TvlCompoundFileThread(const TvlCompoundFileThread&) = delete;
  TvlCompoundFileThread& operator=(const TvlCompoundFileThread&) = delete;

  // Asks the thread to end after its next pass that leaves no lock held.
  void Terminate();
  // Waits for the end of the thread. Not from the thread itself.
  void WaitFor();

 private:
  void Execute();
  // Waits for the period, or less when woken by Terminate; answers whether
  // the thread was asked to end.
  bool WaitForPass();

  vlCompoundFile::TvlCompoundFile* compoundFile_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool terminated_ = false;
  bool woken_ = false;
  std::thread thread_;
};

}  // namespace vlCompoundFileThread
