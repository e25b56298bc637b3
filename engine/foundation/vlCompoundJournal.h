// The commit journal of a container: makes the changes of one write access
// atomic against the death of the process that makes them.
//
// While a process holds a container's write lock it changes pages in place
// (whole pages of a file written over move to free pages instead, and need
// no saving: see vlCompoundFile.h).
// Before it overwrites a page that the container used when the write lock
// was taken, it appends the page's old contents to the journal, a file
// beside the container (its name followed by ".jnl"); only when that append
// has returned is the page written. The old contents of a page that the
// container has cached are taken when the cached copy first changes and
// wait in memory; the commit step appends the records of all the pages it
// writes in one transfer, then writes the pages (page 0, the lowest,
// first). Pages that were free then, or lay
// beyond the page count, are not saved: nothing refers to their contents
// once the FAT and directory pages that do are rolled back. When the write
// access ends and every page is written, the journal's header is zeroed:
// that is the commit. The file stays for the next write access (of any
// process) and is only ever removed by NewFile. The container file is cut to
// its new page count only after the commit (a container file longer than its
// pages is sound). Nothing is synced to the disk: the journal protects
// against a process that dies, not against a machine that does.
//
// A journal with a sound header whose writer no longer holds it is hot: its
// writer died (or gave up a commit it could not roll back). The next process
// that takes the write lock rolls it back before anything else: it writes
// every saved page back, cuts the container to its old length and zeroes the
// header. A process that may only read uses the saved pages in place of the
// container's own ones (TvlJournalContents), so it reads the state from
// before the torn commit.
//
// Looking for it. The container writes its page 0, with the change counter
// that the write access increased, before any other page it changes. So a
// process that finds the counter on disk as it left it knows that nobody
// touched the container since, and only a changed counter makes it look
// for a journal.
//
// Owner. Everybody opens the journal shared. From the first saved page of a
// write access until its commit (or its own roll-back) the writer holds a
// byte-range lock on byte OwnerByte of the journal through its handle. The
// platform releases the locks of a handle that is closed and of a process
// that dies, so a sound header whose owner byte nobody else has locked has
// no living writer: it is hot; one whose byte is locked by another handle is
// still being written (Busy). The container's write lock, which a living
// writer holds for as long as its journal is live, keeps every other process
// from meeting a journal in that state in the first place.
//
// Byte layout (little-endian)
// ---------------------------------------------------------------------------
// Header, 32 bytes (TvlJournalHeader):
//   0  u32 signature 0x4A4E4C51 (bytes 51 4C 4E 4A, "QLNJ")
//   4  u32 version, 1
//   8  u32 page size of the container
//   12 i32 page count of the container when the write lock was taken
//   16 i64 length in bytes of the container file then
//   24 u32 salt: a random number other than 0, new for each journal
//   28 u32 CRC-32 of bytes 0..27
// Records, one per saved page, from offset 32, each 8 + page size bytes:
//   0  i32 page number, 0 <= n < the header's page count
//   4  u32 CRC-32 of the page number's 4 bytes followed by the page bytes,
//          started from the salt (CRC-32 continued from it; a salt of 0, as
//          older journals have, gives the plain CRC-32)
//   8  the page's contents when the write lock was taken
// The header and the first record are written before any page of the
// container is touched, and each record before its page. So a journal whose
// header is short, zeroed or fails its CRC was never used (or is committed:
// the container is as it should be and the journal is left alone), and a
// record that is short or fails its CRC is the one its writer died writing:
// its page was not touched, and it ends the journal. Records of an earlier
// journal beyond the end of the current one fail their CRC: their salt is
// another one. A page saved twice (never done) keeps its first record.
//
// Errors: the functions answer false or a state and leave the platform's
// last error set; they raise nothing. Thread rules: one object per
// container, used inside the container's critical section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/WinFiles.h"

namespace vlCompoundJournal {

constexpr uint32_t JournalSignature = 0x4A4E4C51;
constexpr uint32_t JournalVersion = 1;
constexpr const char* JournalExtension = ".jnl";
// The byte that the writer of a live journal holds locked.
constexpr uint64_t OwnerByte = uint64_t{1} << 40;

#pragma pack(push, 1)
struct TvlJournalHeader {
  uint32_t Signature;
  uint32_t Version;
  uint32_t PageSize;
  int32_t PageCount;
  int64_t FileSize;
  uint32_t Salt;
  uint32_t Checksum;
};
static_assert(sizeof(TvlJournalHeader) == 32);

struct TvlJournalRecordHeader {
  int32_t PageNo;
  uint32_t Checksum;
};
static_assert(sizeof(TvlJournalRecordHeader) == 8);
#pragma pack(pop)

// CRC-32 (polynomial 0xEDB88320) of bytes, continuing from crc (0 to start).
uint32_t Crc32(const void* data, size_t count, uint32_t crc = 0);

// The journal's name for a container file.
std::string JournalName(const std::string& containerName);

// What a hot journal holds: the container as it was before the torn commit.
struct TvlJournalContents {
  int32_t PageSize = 0;
  int32_t PageCount = 0;
  int64_t FileSize = 0;
  // Page number -> the page's old contents (page size bytes).
  std::unordered_map<int32_t, std::vector<uint8_t>> Pages;
};

enum class TvlJournalState {
  None,    // no journal: the container is sound
  Torn,    // a journal that was never used: to be discarded
  Hot,     // a journal without a living writer: contents filled in
  Busy,    // its writer still holds its owner byte (error 32)
  Failed,  // it could not be read; the platform's last error tells why
};

// Reads a journal. One whose header is short, zeroed, fails its CRC or
// names a page size that no container has is Torn (never used, or
// committed).
TvlJournalState ReadJournal(const std::string& name, TvlJournalContents& contents);

// Writes the saved pages back into the open container file and cuts it to
// its old length. False on a failed write.
bool RollBack(win::Handle container, const TvlJournalContents& contents);

// Removes a journal; a missing one counts as removed. When it cannot be
// removed it is emptied (an empty journal was never used). False when
// neither works. Only for a container that nobody has open (NewFile): a
// writer keeps its journal open between write accesses.
bool Discard(const std::string& name);

// Zeroes the header of a journal that was rolled back, in place: it then
// reads as never used. A missing journal counts as done.
bool Invalidate(const std::string& name);

// The writer's side, one write access after the other.
class TvlJournalWriter {
 public:
  TvlJournalWriter() = default;
  ~TvlJournalWriter();  // Close
  TvlJournalWriter(const TvlJournalWriter&) = delete;
  TvlJournalWriter& operator=(const TvlJournalWriter&) = delete;

  // A write access begins on a container whose pages and file length are
  // these; nothing is saved yet.
  void Begin(const std::string& name, int32_t pageSize, int32_t pageCount, int64_t fileSize);
  // Whether page pageNo must be saved before it is written: it belonged to
  // the container when the access began, was not free then, and is not
  // saved yet.
  bool NeedsSaving(int32_t pageNo) const;
  // Whether the free pages of the access's start were told (SetFreePages).
  bool FreePagesKnown() const { return freePagesKnown_; }
  // The pages that were free when the access began: they need no saving.
  void SetFreePages(const std::vector<int32_t>& pages);
  // Appends the old contents of a page (page size bytes). The first call of
  // an access opens (or creates) the journal, takes its owner byte and
  // writes the header. False when it could not be written completely.
  // later: the record waits in memory for WriteSaved (which must come
  // before the page changes), so that several go out in one transfer.
  bool Save(int32_t pageNo, const uint8_t* data, bool later = false);
  // Writes the records that wait; false when they could not be written.
  bool WriteSaved();
  // The commit: zeroes the header and lets go of the owner byte. False when
  // the header could not be zeroed (or records still wait); the journal
  // then stays live, for RollBackOwn.
  bool Finish();
  // Undoes the access: writes the saved pages back into the container,
  // cuts it to its old length and zeroes the header. The access may go
  // on afterwards, from the old state. False when that failed; the journal
  // then stays on disk as a hot one, its owner byte released.
  bool RollBackOwn(win::Handle container);
  // Whether this access's journal is live (something was saved).
  bool Active() const { return written_; }
  int32_t PageCount() const { return pageCount_; }
  // Closes the journal file (when the container closes); a live journal
  // stays behind as a hot one.
  void Close();

 private:
  bool Open();

  std::string name_;
  int32_t pageSize_ = 0;
  int32_t pageCount_ = 0;
  int64_t fileSize_ = 0;
  win::Handle handle_ = -1;
  bool written_ = false;  // the header of this access is written, not yet zeroed
  bool abandoned_ = false;  // a roll-back failed: the journal stays as it is
  bool freePagesKnown_ = false;
  uint32_t salt_ = 0;
  int64_t end_ = 0;       // where the next record goes
  std::vector<uint8_t> unwritten_;  // records (and the header) waiting for WriteSaved
  std::vector<uint8_t> saved_;  // per page below pageCount_: saved already, or free
};

}  // namespace vlCompoundJournal
