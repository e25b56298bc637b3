// Memo (".mmo") and blob (".blb") files: the values of a table's memo and
// blob columns, kept outside the record as chains of fixed-size blocks. The
// record holds the number of a chain's first block (0 for an empty value).
//
// File layout (little-endian; block n occupies n * BlockSize ..
// (n + 1) * BlockSize - 1):
//
//   Block 0, the header (only the first 12 bytes are used, the rest is zero
//   when the file is created; never scrambled):
//     0  i32  FreeHead   next block to allocate: the first block of the free
//                        chain, or Highest + 1 when the chain is empty
//     4  i32  Highest    highest block number in use
//     8  i32  BlockSize  in bytes; 0 means 4096; not read for memo files,
//                        whose blocks are always 256 bytes
//
//   Data blocks (scrambled with the table's key, when it has one):
//     0  u32  link: the next block in its low 28 bits; the top 4 bits are 0
//     4  BlockSize - 4 bytes of payload
//   A block written as part of a chain links to the block the file will
//   allocate next, so a chain's end is read from its content, never from the
//   link:
//   - memo: the payload is text that ends at the first byte 0 or 26; a
//     payload without one is full and the text goes on in the linked block.
//     Line breaks are stored as the single byte 13.
//   - blob: the first 4 payload bytes of the first block hold the length
//     (i32), then the data; further blocks carry data in their whole
//     payload. A chain has exactly the blocks its length needs:
//     BlockSize - 8 bytes in the first, BlockSize - 4 in each further one.
//
//   Free chain: from FreeHead along the links of freed blocks; it ends at the
//   first block number above Highest, where allocation appends to the file.
//   A freed chain keeps its own links and becomes the front of the free chain.
//
// Rewriting a value writes the complete new chain before the old chain is
// freed; a write that fails (an I/O error, a full file, a damaged old chain)
// leaves the old value and the header as they were, with nothing allocated.
//
// Damage. The file is outside input. A header with a block size outside
// 256..65535, a negative Highest, a FreeHead below 1 or more blocks than 2 GiB
// hold, or a FreeHead or Highest beyond the file's end, sets Damaged; so does
// a chain whose link leaves 1..Highest, that loops (passes more blocks than
// the file holds), or a blob length that the file cannot hold. Such chains answer the damage error (112 memo, 113 blob); a
// file whose header makes blocks unaddressable answers it for every
// operation. A write that would append to a file that does not hold the
// blocks up to Highest answers the damage error too, and the file keeps
// its size. Damaged stays set until the object is reassigned; the file
// stays usable as far as it can be.
//
// Results: 16-bit engine results (0, or a negated error number or stream
// code) unless an operation says otherwise; -156 when a file would grow
// beyond 2^28 blocks or 2 GiB.
//
// Thread rules: one object belongs to one relation and one thread. Between
// sessions the caller serialises changes with the lock file's F_Memo
// sub-lock; whoever takes it calls ReadHeader, since another session may
// have allocated or freed blocks since.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QlnErrorNumbers.h"
#include "QlnStream.h"
#include "QlnText.h"
#include "vlFileSystem.h"

namespace QlnBlobFile {

#pragma pack(push, 1)
struct TBlobFileHeader {
  int32_t FreeHead;
  int32_t Highest;
  int32_t BlockSize;
};
#pragma pack(pop)
static_assert(sizeof(TBlobFileHeader) == 12);
static_assert(offsetof(TBlobFileHeader, Highest) == 4 && offsetof(TBlobFileHeader, BlockSize) == 8);

constexpr int32_t MinBlockSize = 256;
constexpr int32_t MaxBlockSize = 65535;
constexpr int32_t MemoBlockSize = 256;
constexpr int32_t DefaultBlobBlockSize = 512;
constexpr uint32_t LinkMask = 0x0FFFFFFF;  // the block number bits of a link

class TQlnBlockedBinaryFile {
 public:
  TQlnBlockedBinaryFile() = default;
  // Closes an open file (owners close it themselves; a destructor must not
  // raise).
  virtual ~TQlnBlockedBinaryFile();
  TQlnBlockedBinaryFile(const TQlnBlockedBinaryFile&) = delete;
  TQlnBlockedBinaryFile& operator=(const TQlnBlockedBinaryFile&) = delete;

  vlFileSystem::TvlFileSystem* FileSystem = nullptr;  // not owned
  std::string FileName;
  int32_t Key = 0;    // the table's key, applied to every data block; 0 none
  uint8_t Mode = 0;   // open mode
  bool FixedBlockSize = false;  // memo files: the header's block size is not read
  int32_t BlockSize = 0;
  int32_t FreeHead = 0;  // while open
  int32_t Highest = 0;   // while open
  bool Damaged = false;

  // Reads chain start (> 0; 0 is an assertion failure) into s.
  virtual int16_t ReadString(int32_t start, std::string& s) = 0;
  // Writes s as a new chain replacing chain start (0: none). Answers the new
  // chain's first block (0 for an empty value) or a negative error; the
  // caller stores the answer in the record.
  virtual int32_t WriteString(int32_t start, const std::string& s) = 0;
  // Frees chain start and writes the header.
  virtual int16_t DeleteChain(int32_t start);
  virtual int16_t Check() = 0;

  // Only while closed (assertion).
  void SetFileSystem(vlFileSystem::TvlFileSystem* fileSystem);
  // The block size of the next NewFile.
  void SetBlockSize(int32_t size) { BlockSize = size; }
  // Copies file system, name, key, mode, FixedBlockSize, block size and
  // Damaged.
  void Assign(const TQlnBlockedBinaryFile& other);

  // Creates the file (one header block, written without the key) and leaves
  // it closed. Must be closed, have a file system and a block size of
  // 256..65535 (assertions).
  int16_t NewFile();
  // Opens the file and reads the header (see Damage above). Must be closed
  // and have a file system (assertions). A failure leaves it closed.
  int16_t Open();
  // Reads FreeHead and Highest again (file open: assertion), with the checks
  // of Open when they changed; the block size stays. 0 or the stream's code
  // (the header words kept).
  int16_t ReadHeader();
  // Empties the open file in place (assertion): a fresh header of
  // blockSize (256..65535, assertion), then the file cut to that one block;
  // Damaged is cleared. A header that cannot be written leaves the file and
  // this object as they were; a cut that fails leaves blocks beyond the
  // header that no chain reaches. 0 or the stream's code.
  int16_t Clear(int32_t blockSize);
  // Frees the buffers and the stream; the header is always current already.
  [[nodiscard]] int16_t Close();
  bool IsOpen() const { return stream_ != nullptr; }
  // Writes the three header words (file open: assertion).
  int16_t Flush();
  // The file's size, 0 when closed.
  int32_t GetFileSize();
  // Closes the stream's handle so that the file system brings its directory
  // entry up to date; the stream reopens the file at its next access.
  void UpdateDir();

  // One whole block at n * BlockSize, with Key (file open: assertion).
  int16_t ReadBlock(int32_t n, uint8_t* block);
  int16_t WriteBlock(int32_t n, const uint8_t* block);
  // A zeroed buffer of BlockSize bytes.
  std::unique_ptr<uint8_t[]> CreateBlock() const;
  // Writes block into a newly allocated block, its link set to the block
  // the next call will answer; answers its number or a negative error. The
  // header is written by the operation that allocates, not here.
  int32_t InsertBlock(uint8_t* block);

  // Reads chain start as a text line list (a new list into list).
  int16_t ReadTextList(int32_t start, QlnText::TTextZeile*& list);
  // Copies chain start of source into a new chain of this file: its first
  // block, 0 for start 0 (an empty value), or a negative error.
  int32_t CopyFrom(TQlnBlockedBinaryFile& source, int32_t start);

 protected:
  // FreeHead and Highest from header; sets usable_ and Damaged (see Damage
  // above) and the block buffers once usable.
  void TakeHeader(const TBlobFileHeader& header);
  // The error of a damaged chain: 112 memo, 113 blob.
  virtual int16_t DamageError() const = 0;
  int16_t ChainDamaged();
  // Whether block n can be a block of a chain (1..Highest).
  bool ValidBlock(int64_t n) const { return n >= 1 && n <= Highest; }
  // How many blocks one chain can pass without repeating one: those of
  // 1..Highest that the file holds (Highest when its size is unknown).
  int32_t ChainLimit();
  static uint32_t Link(const uint8_t* block);
  static void SetLink(uint8_t* block, uint32_t link);

  // A rewrite: BeginWrite saves the header; CommitWrite frees the replaced
  // chain and writes the header, or RollBack restores the saved header.
  void BeginWrite();
  int32_t CommitWrite(int32_t start, int32_t first);
  int32_t RollBack(int32_t error);
  // Frees chain start (its last block found by LastBlock) without writing
  // the header.
  int16_t FreeChain(int32_t start);
  virtual int32_t LastBlock(int32_t start) = 0;

  std::unique_ptr<QlnStream::TvlFileSystemStream> stream_;
  std::unique_ptr<uint8_t[]> block_;    // the current block
  std::unique_ptr<uint8_t[]> scratch_;  // the scratch block
  bool usable_ = false;                 // the header allows block access

 private:
  TBlobFileHeader savedHeader_{};
  std::vector<int32_t> reused_;  // blocks a write took from the free chain
};

// One block of the memo file's block list.
struct TMemoBlockInfo {
  int32_t Link = 0;     // the next block (low 28 bits of the link word)
  int32_t Chain = -1;   // the walk that met the block, -1 none
  uint8_t Entry = 0;    // 0 first block of a walk, 1 after a block without
                        // an end byte, 2 after one with an end byte
  bool EndFlag = false; // the payload holds a byte 0 or 26
};

class TQlnMemoFile : public TQlnBlockedBinaryFile {
 public:
  // FixedBlockSize, block size 256.
  TQlnMemoFile();

  // The text of chain start (> 0: assertion): bytes 10 and 13 as stored
  // become a blank (10) and CR LF (13; a blank with oneLine). At most maxLen
  // characters (negative: no limit); a CR LF that would pass maxLen is
  // dropped whole.
  int16_t ReadMemo(int32_t start, std::string& s, int32_t maxLen, bool oneLine);
  int16_t ReadString(int32_t start, std::string& s) override;
  // CR LF, CR and LF are each stored as one byte 13; the text ends with a
  // byte 0 (so a text ending exactly at a block's end takes one more block).
  int32_t WriteString(int32_t start, const std::string& s) override;
  int32_t WriteTextList(int32_t start, const QlnText::TTextZeile* list);
  // The length ReadMemo answers without limit and with oneLine false, or a
  // negative error.
  int32_t CalcMemoLength(int32_t start);
  // Walks every chain of the file: 0 consistent, 1 a chain loops, 2 two
  // chains share a continuation block (the first walk that finds one
  // decides), a read error, or -112 when the header names blocks beyond the
  // file's end.
  int16_t Check() override;

  // Calls callback (block number, payload offset 4, count of text bytes in
  // the payload, data) for each block of chain start; the block is in
  // the current block buffer.
  using TProcessBlockProc = void (TQlnMemoFile::*)(int32_t block, int32_t offset, int32_t count,
                                                   int32_t& data);
  int16_t ProcessMemoChain(int32_t start, TProcessBlockProc callback, int32_t& data);
  // Adds the count and the bytes 13 among them to data.
  void CountChars(int32_t block, int32_t offset, int32_t count, int32_t& data);
  // data := the block number.
  void SaveCurrentBlock(int32_t block, int32_t offset, int32_t count, int32_t& data);
  // Entries 1..Highest for the blocks of the file (entry 0 unused).
  int16_t CreateBlockList(std::vector<TMemoBlockInfo>& list);

 protected:
  int16_t DamageError() const override { return -QlnErr::MemoDamaged; }
  int32_t LastBlock(int32_t start) override;

 private:
  // Bytes before the first 0 or 26 of the current block's payload.
  int32_t TextBytes(const uint8_t* block) const;
};

class TQlnBlobFile : public TQlnBlockedBinaryFile {
 public:
  int16_t ReadString(int32_t start, std::string& s) override;
  int32_t WriteString(int32_t start, const std::string& s) override;
  // Writes len bytes of data as a new chain replacing chain start; no block
  // for len 0 (answer 0).
  int32_t WriteData(int32_t start, const void* data, int32_t len);
  // The stored length of chain start, or a negative error.
  int32_t CalcBlobLength(int32_t start);
  // Always 0.
  int16_t Check() override { return 0; }

 protected:
  int16_t DamageError() const override { return -QlnErr::BlobDamaged; }
  int32_t LastBlock(int32_t start) override;

 private:
  // Blocks a chain of len bytes has.
  int64_t ChainBlocks(int64_t len) const;
  // Reads the first block of chain start into the current block and answers
  // its length, or a negative error.
  int32_t ReadFirst(int32_t start);
};

}  // namespace QlnBlobFile
