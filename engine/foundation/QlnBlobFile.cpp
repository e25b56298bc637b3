/*
 * Stores values of varying length in a file of equal-sized blocks, joined into chains by a link in
 * each block's first four bytes. Block 0 is the header with the head of the free chain and the
 * highest block number. The base class does block access and the free chain; one derived class
 * ends its text with an end byte, the other puts a length before its data. A write runs
 * BeginWrite, its InsertBlock calls, then CommitWrite, which frees the replaced chain and writes
 * the header last. Reads and writes share block_ and scratch_.
 */
#include "QlnBlobFile.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "QlnResult.h"
#include "platform/RtlExceptions.h"

namespace QlnBlobFile {

// Header words, links and blob lengths are copied by memcpy with no byte swapping.
static_assert(std::endian::native == std::endian::little, "the file layout is read in place");

namespace {

constexpr const char* kUnit = "QlnBlobFile";
// Block positions are signed 32-bit byte offsets.
constexpr int64_t kMaxFileBytes = int64_t{1} << 31;

const QlnStream::TQlnLowFileRights kNewFileRights{QlnStream::lfrReadUser, QlnStream::lfrWriteUser,
                                                  QlnStream::lfrReadGroup, QlnStream::lfrWriteGroup};

void Require(bool condition, const char* text) {
  if (!condition) throw rtl::EAssertionFailed(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// TQlnBlockedBinaryFile

TQlnBlockedBinaryFile::~TQlnBlockedBinaryFile() {
  QlnResult::Discard(Close(), "the header is always current: closing loses nothing");
}

void TQlnBlockedBinaryFile::SetFileSystem(vlFileSystem::TvlFileSystem* fileSystem) {
  Require(!IsOpen(), "TQlnDataFile cannot set file system while open");
  FileSystem = fileSystem;
}

void TQlnBlockedBinaryFile::Assign(const TQlnBlockedBinaryFile& other) {
  FileSystem = other.FileSystem;
  FileName = other.FileName;
  Key = other.Key;
  Mode = other.Mode;
  FixedBlockSize = other.FixedBlockSize;
  BlockSize = other.BlockSize;
  Damaged = other.Damaged;
}

uint32_t TQlnBlockedBinaryFile::Link(const uint8_t* block) {
  uint32_t link;
  std::memcpy(&link, block, 4);
  return link & LinkMask;
}

void TQlnBlockedBinaryFile::SetLink(uint8_t* block, uint32_t link) {
  link &= LinkMask;
  std::memcpy(block, &link, 4);
}

std::unique_ptr<uint8_t[]> TQlnBlockedBinaryFile::CreateBlock() const {
  return std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(BlockSize)]());
}

// The mark stays until Clear or Assign overwrites it. Callers that return a block number or an
// error in one int32_t rely on errors being negative.
int16_t TQlnBlockedBinaryFile::ChainDamaged() {
  Damaged = true;
  return DamageError();
}

int16_t TQlnBlockedBinaryFile::NewFile() {
  Require(!IsOpen(), "Cannot call NewFile on an open blob file.");
  Require(FileSystem != nullptr, "TQlnBlockedBinaryFile needs file system to create new file.");
  Require(BlockSize >= MinBlockSize, "Block size too small.");
  Require(BlockSize <= MaxBlockSize, "Block size too large.");
  QlnStream::TvlFileSystemStream stream(FileSystem);
  int16_t r = stream.Rewrite(FileName, Mode, kNewFileRights);
  if (r == 0) {
    auto header = CreateBlock();
    // FreeHead 1 with Highest 0 is the empty file: the first insert finds no free block and
    // appends block 1.
    const TBlobFileHeader words{1, 0, BlockSize};
    std::memcpy(header.get(), &words, sizeof words);
    r = stream.WriteNBytes(0, static_cast<uint16_t>(BlockSize), header.get(), 0);
  }
  const int16_t closed = stream.Close();
  return r != 0 ? r : closed;
}

int16_t TQlnBlockedBinaryFile::Open() {
  rtl::Assert(!IsOpen(), kUnit);
  Require(FileSystem != nullptr, "TQlnBlockedBinaryFile needs file system to open.");
  stream_ = std::make_unique<QlnStream::TvlFileSystemStream>(FileSystem);
  TBlobFileHeader header{};
  int16_t r = stream_->Reset(FileName, Mode);
  if (r == 0) r = stream_->ReadNBytes(0, 8, &header, 0);
  // With a fixed block size the third word is not read, and BlockSize keeps the value set
  // beforehand.
  if (r == 0 && !FixedBlockSize) r = stream_->ReadNBytes(8, 4, &header.BlockSize, 0);
  if (r != 0) {
    QlnResult::Discard(Close(), QlnResult::EarlierFailure);
    return r;
  }
  if (!FixedBlockSize) BlockSize = header.BlockSize == 0 ? 4096 : header.BlockSize;
  TakeHeader(header);
  return 0;
}

void TQlnBlockedBinaryFile::TakeHeader(const TBlobFileHeader& header) {
  FreeHead = header.FreeHead;
  Highest = header.Highest;
  // An unusable header does not make Open fail; block access is refused instead until Clear or a
  // good header. The 2^31 test keeps the offset of block Highest within int32_t.
  usable_ = BlockSize >= MinBlockSize && BlockSize <= MaxBlockSize && Highest >= 0 && FreeHead >= 1 &&
            (int64_t{Highest} + 1) * BlockSize <= kMaxFileBytes;
  if (!usable_) {
    Damaged = true;
    return;
  }
  const int32_t size = stream_->Size();
  // With 512-byte blocks a size of 2048 means blocks 0 to 3, so Highest may be 3 and FreeHead 4,
  // the place of the next append. A shorter file is marked damaged, but its blocks can still be
  // read.
  if (size >= 0 && (size / BlockSize < FreeHead || size / BlockSize <= Highest)) Damaged = true;
  if (!block_) {
    block_ = CreateBlock();
    scratch_ = CreateBlock();
  }
}

int16_t TQlnBlockedBinaryFile::ReadHeader() {
  rtl::Assert(IsOpen(), kUnit);
  TBlobFileHeader header{FreeHead, Highest, BlockSize};
  if (int16_t r = stream_->ReadNBytes(0, 8, &header, 0); r != 0) return r;
  if (header.FreeHead != FreeHead || header.Highest != Highest) TakeHeader(header);
  return 0;
}

int16_t TQlnBlockedBinaryFile::Clear(int32_t blockSize) {
  rtl::Assert(IsOpen(), kUnit);
  Require(blockSize >= MinBlockSize && blockSize <= MaxBlockSize, "Block size out of range.");
  const TBlobFileHeader words{1, 0, blockSize};
  std::vector<uint8_t> header(static_cast<size_t>(blockSize), 0);
  std::memcpy(header.data(), &words, sizeof words);
  // The header goes out before the cut: if this write fails, the cut is not made and the members
  // keep their values.
  if (int16_t r = stream_->WriteNBytes(0, static_cast<uint16_t>(blockSize), header.data(), 0); r != 0) return r;
  const int16_t cut = stream_->Cut(blockSize);
  // TakeHeader allocates buffers only when there are none, so those of the old size must go first.
  if (blockSize != BlockSize) {
    block_.reset();
    scratch_.reset();
  }
  BlockSize = blockSize;
  Damaged = false;
  TakeHeader(words);
  return cut;
}

int16_t TQlnBlockedBinaryFile::Close() {
  const int16_t closed = stream_ ? stream_->Close() : int16_t{0};
  stream_.reset();
  block_.reset();
  scratch_.reset();
  usable_ = false;
  return closed;
}

int16_t TQlnBlockedBinaryFile::Flush() {
  rtl::Assert(IsOpen(), kUnit);
  const TBlobFileHeader header{FreeHead, Highest, BlockSize};
  return stream_->WriteNBytes(0, sizeof header, &header, 0);
}

int32_t TQlnBlockedBinaryFile::GetFileSize() { return IsOpen() ? stream_->Size() : 0; }

void TQlnBlockedBinaryFile::UpdateDir() {
  if (IsOpen()) QlnResult::Discard(stream_->Close(), "the stream opens the file again at its next access");
}

// Upper bound for the blocks in one chain; a walk beyond it has met some block twice. With
// 512-byte blocks, a size of 2560 and Highest 10, the file holds 5 blocks including the header, so
// the limit is 4.
int32_t TQlnBlockedBinaryFile::ChainLimit() {
  const int32_t size = stream_->Size();
  return size < 0 ? Highest : std::min(Highest, std::max(size / BlockSize - 1, 0));
}

int16_t TQlnBlockedBinaryFile::ReadBlock(int32_t n, uint8_t* block) {
  rtl::Assert(IsOpen(), kUnit);
  if (!usable_ || n < 0 || (int64_t{n} + 1) * BlockSize > kMaxFileBytes) return ChainDamaged();
  const int16_t r = stream_->ReadNBytes(n * BlockSize, static_cast<uint16_t>(BlockSize), block, Key);
  // A block the header counts but the file does not hold (a cut file) is
  // damage of the file, not a failed read.
  if (r != 0) {
    const int32_t size = stream_->Size();
    if (size >= 0 && (int64_t{n} + 1) * BlockSize > size) return ChainDamaged();
  }
  return r;
}

int16_t TQlnBlockedBinaryFile::WriteBlock(int32_t n, const uint8_t* block) {
  rtl::Assert(IsOpen(), kUnit);
  if (!usable_ || n < 0 || (int64_t{n} + 1) * BlockSize > kMaxFileBytes) return ChainDamaged();
  return stream_->WriteNBytes(n * BlockSize, static_cast<uint16_t>(BlockSize), block, Key);
}

// Stores the block in the first free place and returns its number, or a negative error. It is
// linked to the place the next insert will use, so successive inserts chain themselves: from
// FreeHead 1 and Highest 0, block 1 links to 2 and block 2 to 3. A value's last block therefore
// also carries a link, and the end must be found from the content.
int32_t TQlnBlockedBinaryFile::InsertBlock(uint8_t* block) {
  if (!usable_) return ChainDamaged();
  int64_t n = FreeHead;
  const bool append = n < 1 || n > Highest;
  if (append) {
    // The free chain ends above Highest: the file grows by one block there,
    // but only when it holds the blocks up to Highest: appending after a
    // header that claims more would grow the file to where the header
    // points.
    if (n != int64_t{Highest} + 1) Damaged = true;
    n = int64_t{Highest} + 1;
    const int32_t size = stream_->Size();
    if (size >= 0 && size / BlockSize <= Highest) return ChainDamaged();
  }
  if (n + 1 > LinkMask || (n + 1) * BlockSize > kMaxFileBytes) return -QlnErr::BlobFileTooLarge;
  const auto number = static_cast<int32_t>(n);
  int16_t r;
  if (append) {
    SetLink(block, static_cast<uint32_t>(number + 1));
    if ((r = WriteBlock(number, block)) != 0) return r;
    Highest = number;
    FreeHead = number + 1;
  } else {
    // Read into scratch_ because the callers pass block_ with their data in it.
    if ((r = ReadBlock(number, scratch_.get())) != 0) return r;
    uint32_t next = Link(scratch_.get());
    // A free link outside 1..Highest ends the free chain: the next block
    // appends at Highest + 1, so that is where the block links.
    if (next < 1 || next > static_cast<uint32_t>(Highest)) {
      if (next != static_cast<uint32_t>(Highest) + 1) Damaged = true;
      next = static_cast<uint32_t>(Highest) + 1;
    }
    // A reused block keeps the link it had in the free chain, so after a rollback the old FreeHead
    // still leads through the same free blocks.
    SetLink(block, next);
    if ((r = WriteBlock(number, block)) != 0) return r;
    reused_.push_back(number);
    FreeHead = static_cast<int32_t>(next);
  }
  return number;
}

void TQlnBlockedBinaryFile::BeginWrite() {
  savedHeader_ = TBlobFileHeader{FreeHead, Highest, BlockSize};
  reused_.clear();
}

// Restores memory only. Appended blocks stay in the file above the restored Highest, where later
// appends overwrite them.
int32_t TQlnBlockedBinaryFile::RollBack(int32_t error) {
  FreeHead = savedHeader_.FreeHead;
  Highest = savedHeader_.Highest;
  return error;
}

int32_t TQlnBlockedBinaryFile::CommitWrite(int32_t start, int32_t first) {
  // A free chain that loops would have handed out one block twice.
  std::sort(reused_.begin(), reused_.end());
  if (std::adjacent_find(reused_.begin(), reused_.end()) != reused_.end()) return RollBack(ChainDamaged());
  // The old value is freed only once the new one is stored, so the new blocks cannot overwrite it.
  // A start of 0 means there is none.
  int16_t r = start > 0 ? FreeChain(start) : int16_t{0};
  if (r == 0) r = Flush();
  return r != 0 ? RollBack(r) : first;
}

// Puts a whole chain in front of the free chain by rewriting one block. For chain 3, 6 and
// FreeHead 9, block 6 is linked to 9 and FreeHead becomes 3. That change is in memory only; the
// caller must Flush.
int16_t TQlnBlockedBinaryFile::FreeChain(int32_t start) {
  if (!ValidBlock(start)) return ChainDamaged();
  const int32_t last = LastBlock(start);
  if (last < 0) return static_cast<int16_t>(last);
  int16_t r = ReadBlock(last, scratch_.get());
  if (r != 0) return r;
  SetLink(scratch_.get(), static_cast<uint32_t>(FreeHead));
  if ((r = WriteBlock(last, scratch_.get())) != 0) return r;
  FreeHead = start;
  return 0;
}

int16_t TQlnBlockedBinaryFile::DeleteChain(int32_t start) {
  if (!usable_) return ChainDamaged();
  BeginWrite();
  int16_t r = FreeChain(start);
  if (r == 0) r = Flush();
  return r != 0 ? static_cast<int16_t>(RollBack(r)) : int16_t{0};
}

int16_t TQlnBlockedBinaryFile::ReadTextList(int32_t start, QlnText::TTextZeile*& list) {
  std::string s;
  int16_t r = ReadString(start, s);
  if (r != 0) return r;
  list = QlnText::CreateTextListFromAnsiString(s);
  return 0;
}

// Passes the value through a string, so the two files may differ in block size and storage form.
// The write gets start 0 because it replaces nothing here.
int32_t TQlnBlockedBinaryFile::CopyFrom(TQlnBlockedBinaryFile& source, int32_t start) {
  if (start == 0) return 0;  // an empty value: nothing to copy
  std::string s;
  int16_t r = source.ReadString(start, s);
  if (r != 0) return r;
  return WriteString(0, s);
}

// ---------------------------------------------------------------------------
// TQlnMemoFile

TQlnMemoFile::TQlnMemoFile() {
  FixedBlockSize = true;
  BlockSize = MemoBlockSize;
}

// A result below the payload size marks the last block of a text; a block full to its last byte
// continues in the next one.
int32_t TQlnMemoFile::TextBytes(const uint8_t* block) const {
  const uint8_t* payload = block + 4;
  const int32_t room = BlockSize - 4;
  for (int32_t i = 0; i < room; ++i)
    if (payload[i] == 0 || payload[i] == 26) return i;
  return room;
}

// Calls callback for each block, the last included, with its content in block_. On an error, data
// holds only what was gathered so far.
int16_t TQlnMemoFile::ProcessMemoChain(int32_t start, TProcessBlockProc callback, int32_t& data) {
  if (!ValidBlock(start)) return ChainDamaged();
  const int32_t limit = ChainLimit();
  int32_t block = start;
  for (int32_t visited = 1;; ++visited) {
    if (visited > limit) return ChainDamaged();  // the chain loops
    if (int16_t r = ReadBlock(block, block_.get()); r != 0) return r;
    const int32_t count = TextBytes(block_.get());
    (this->*callback)(block, 4, count, data);
    if (count < BlockSize - 4) return 0;
    const uint32_t next = Link(block_.get());
    if (!ValidBlock(next)) return ChainDamaged();
    block = static_cast<int32_t>(next);
  }
}

void TQlnMemoFile::CountChars(int32_t, int32_t offset, int32_t count, int32_t& data) {
  const uint8_t* text = block_.get() + offset;
  // Each CR counts twice because ReadString returns it as CR LF: the stored bytes a, 13, b give 3
  // + 1 = 4. The 64-bit sum is capped at INT32_MAX.
  int64_t total = int64_t{data} + count + std::count(text, text + count, uint8_t{13});
  data = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void TQlnMemoFile::SaveCurrentBlock(int32_t block, int32_t, int32_t, int32_t& data) { data = block; }

int32_t TQlnMemoFile::LastBlock(int32_t start) {
  int32_t last = 0;
  int16_t r = ProcessMemoChain(start, &TQlnMemoFile::SaveCurrentBlock, last);
  return r != 0 ? r : last;
}

int32_t TQlnMemoFile::CalcMemoLength(int32_t start) {
  if (!usable_) return ChainDamaged();
  int32_t length = 0;
  int16_t r = ProcessMemoChain(start, &TQlnMemoFile::CountChars, length);
  return r != 0 ? r : length;
}

// The inner loop copies one block, the outer one follows the links. A negative maxLen means
// INT32_MAX, and s is empty when an error code is returned.
int16_t TQlnMemoFile::ReadMemo(int32_t start, std::string& s, int32_t maxLen, bool oneLine) {
  Require(start != 0, "Must not read from blob/memo block zero.");
  s.clear();
  if (!usable_ || !ValidBlock(start)) return ChainDamaged();
  const size_t limit = maxLen < 0 ? size_t{INT32_MAX} : static_cast<size_t>(maxLen);
  const int32_t blocks = ChainLimit();
  int32_t block = start;
  for (int32_t visited = 1;; ++visited) {
    if (visited > blocks) {
      s.clear();
      return ChainDamaged();  // the chain loops
    }
    if (int16_t r = ReadBlock(block, block_.get()); r != 0) {
      s.clear();
      return r;
    }
    const uint8_t* payload = block_.get() + 4;
    const int32_t room = BlockSize - 4;
    auto special = [](uint8_t b) { return b == 0 || b == 10 || b == 13 || b == 26; };
    for (int32_t i = 0;;) {
      // Tested before the end of the payload, so a filled limit does not read another block.
      if (s.size() >= limit) {
        // A CR LF that went one past the limit is dropped whole.
        if (s.size() > limit) s.resize(s.size() - 2);
        return 0;
      }
      if (i == room) break;
      const uint8_t b = payload[i];
      if (b == 0 || b == 26) return 0;
      if (b == 10 || b == 13) {
        s += b == 10 || oneLine ? " " : "\r\n";
        ++i;
        continue;
      }
      // A run of plain bytes, up to the limit.
      int32_t end = i + 1;
      while (end < room && !special(payload[end])) ++end;
      s.append(reinterpret_cast<const char*>(payload + i), std::min(static_cast<size_t>(end - i), limit - s.size()));
      i = end;
    }
    const uint32_t next = Link(block_.get());
    if (!ValidBlock(next)) {
      s.clear();
      return ChainDamaged();
    }
    block = static_cast<int32_t>(next);
  }
}

int16_t TQlnMemoFile::ReadString(int32_t start, std::string& s) { return ReadMemo(start, s, -1, false); }

// Builds the text in block_, inserting it each time it is full. An empty s stores nothing, frees
// the old chain and returns 0.
int32_t TQlnMemoFile::WriteString(int32_t start, const std::string& s) {
  if (!usable_) return ChainDamaged();
  BeginWrite();
  int32_t first = 0;
  if (!s.empty()) {
    uint8_t* block = block_.get();
    uint8_t* payload = block + 4;
    const int32_t room = BlockSize - 4;
    int32_t p = 0;
    auto store = [&](uint8_t b) -> int32_t {
      payload[p++] = b;
      if (p < room) return 0;
      // Inserting as soon as the payload is full leaves p below room after the loop, so the end
      // byte fits. With 512-byte blocks, 508 characters take a second block with just the end
      // byte.
      const int32_t n = InsertBlock(block);
      if (n < 0) return n;
      if (first == 0) first = n;
      p = 0;
      return 0;
    };
    for (size_t i = 0; i < s.size(); ++i) {
      auto c = static_cast<uint8_t>(s[i]);
      // LF and CR LF both become one CR: a, 13, 10, b, 10, c is stored as a, 13, b, 13, c.
      if (c == 10) {
        c = 13;
      } else if (c == 13 && i + 1 < s.size() && s[i + 1] == 10) {
        ++i;
      }
      if (int32_t r = store(c); r < 0) return RollBack(r);
    }
    payload[p] = 0;
    std::memset(payload + p + 1, 0, static_cast<size_t>(room - p - 1));
    const int32_t n = InsertBlock(block);
    if (n < 0) return RollBack(n);
    if (first == 0) first = n;
  }
  return CommitWrite(start, first);
}

int32_t TQlnMemoFile::WriteTextList(int32_t start, const QlnText::TTextZeile* list) {
  std::string s;
  QlnText::TextListToAnsiString(list, s);
  return WriteString(start, s);
}

int16_t TQlnMemoFile::CreateBlockList(std::vector<TMemoBlockInfo>& list) {
  list.clear();
  if (!usable_ || ChainLimit() < Highest) return ChainDamaged();
  list.resize(static_cast<size_t>(Highest) + 1);
  for (int32_t n = 1; n <= Highest; ++n) {
    if (int16_t r = ReadBlock(n, scratch_.get()); r != 0) {
      list.clear();
      return r;
    }
    list[n].Link = static_cast<int32_t>(Link(scratch_.get()));
    list[n].EndFlag = TextBytes(scratch_.get()) < BlockSize - 4;
  }
  return 0;
}

int16_t TQlnMemoFile::Check() {
  std::vector<TMemoBlockInfo> list;
  if (int16_t r = CreateBlockList(list); r != 0) return r;
  // One walk marks the blocks it passes: 1 when it meets its own chain (a
  // loop), 2 when it reaches, from a block without end byte, a block that an
  // earlier walk entered the same way (a shared continuation), else 0.
  auto walk = [&](int32_t block, int32_t chain) -> int16_t {
    // How the walk came to the block: 0 as its start, 1 from a block without end byte, 2 from one
    // with it. A link behind an end byte is not part of the text, so meeting an earlier chain
    // through it is no error.
    uint8_t entry = 0;
    while (block >= 1 && block <= Highest) {
      TMemoBlockInfo& info = list[block];
      if (info.Chain == chain) return 1;
      // If blocks 2 and 5 both lack an end byte and link to 7, the walk from 2 marks 7 with Entry
      // 1, and the walk from 5 returns 2 there.
      if (info.Chain != -1) return entry == 1 && info.Entry == 1 ? 2 : 0;
      info.Chain = chain;
      info.Entry = entry;
      entry = info.EndFlag ? 2 : 1;
      block = info.Link;
    }
    return 0;
  };
  // The free chain goes first as chain 0, so the loop below starts only at blocks it does not
  // reach.
  int16_t result = walk(FreeHead, 0);
  int32_t chain = 1;
  for (int32_t n = 1; n <= Highest; ++n) {
    if (list[n].Chain != -1) continue;
    const int16_t r = walk(n, chain++);
    if (result == 0) result = r;
  }
  return result;
}

// ---------------------------------------------------------------------------
// TQlnBlobFile

int64_t TQlnBlobFile::ChainBlocks(int64_t len) const {
  // The first block holds BlockSize - 8 data bytes, later ones BlockSize - 4, rounded up. With
  // 512-byte blocks, 504 bytes take 1, 505 take 1 + 508 / 508 = 2, and 1013 take 1 + 1016 / 508 =
  // 3.
  const int64_t first = BlockSize - 8;
  return len <= first ? 1 : 1 + (len - first + BlockSize - 5) / (BlockSize - 4);
}

// Returns the length or a negative error and leaves the first block in block_, where ReadString
// and LastBlock go on from it.
int32_t TQlnBlobFile::ReadFirst(int32_t start) {
  if (!usable_ || !ValidBlock(start)) return ChainDamaged();
  if (int16_t r = ReadBlock(start, block_.get()); r != 0) return r;
  int32_t len;
  std::memcpy(&len, block_.get() + 4, 4);
  // Bounds the length by what the file can hold before ReadString allocates that much. The later
  // walks end too, as they count from len.
  if (len < 0 || ChainBlocks(len) > ChainLimit()) return ChainDamaged();
  return len;
}

int16_t TQlnBlobFile::ReadString(int32_t start, std::string& s) {
  Require(start != 0, "Must not read from blob/memo block zero.");
  s.clear();
  const int32_t len = ReadFirst(start);
  if (len < 0) return static_cast<int16_t>(len);
  s.resize(static_cast<size_t>(len));
  int32_t pos = std::min(len, BlockSize - 8);
  std::memcpy(s.data(), block_.get() + 8, static_cast<size_t>(pos));
  while (pos < len) {
    const uint32_t next = Link(block_.get());
    int16_t r = ValidBlock(next) ? ReadBlock(static_cast<int32_t>(next), block_.get()) : ChainDamaged();
    if (r != 0) {
      s.clear();
      return r;
    }
    const int32_t n = std::min(len - pos, BlockSize - 4);
    std::memcpy(s.data() + pos, block_.get() + 4, static_cast<size_t>(n));
    pos += n;
  }
  return 0;
}

int32_t TQlnBlobFile::CalcBlobLength(int32_t start) { return ReadFirst(start); }

int32_t TQlnBlobFile::LastBlock(int32_t start) {
  const int32_t len = ReadFirst(start);
  if (len < 0) return len;
  const auto blocks = static_cast<int32_t>(ChainBlocks(len));
  int32_t block = start;
  for (int32_t i = 1; i < blocks; ++i) {
    const uint32_t next = Link(block_.get());
    if (!ValidBlock(next)) return ChainDamaged();
    block = static_cast<int32_t>(next);
    // The last block's number is enough, so it is not read: of 3 blocks, two are read.
    if (i < blocks - 1) {
      if (int16_t r = ReadBlock(block, block_.get()); r != 0) return r;
    }
  }
  return block;
}

int32_t TQlnBlobFile::WriteData(int32_t start, const void* data, int32_t len) {
  rtl::Assert(len >= 0, kUnit);
  if (!usable_) return ChainDamaged();
  // More blocks than a file can ever hold: refused before anything is written.
  const int64_t capacity = std::min<int64_t>(LinkMask - 1, kMaxFileBytes / BlockSize - 1);
  // An empty value is exempt because it takes no block, though ChainBlocks(0) is 1.
  if (len > 0 && ChainBlocks(len) > capacity) return -QlnErr::BlobFileTooLarge;
  BeginWrite();
  int32_t first = 0;
  const auto* source = static_cast<const uint8_t*>(data);
  uint8_t* block = block_.get();
  int32_t pos = 0;
  while (pos < len) {
    // The first block carries the length before its data.
    const int32_t offset = pos == 0 ? 8 : 4;
    if (pos == 0) std::memcpy(block + 4, &len, 4);
    const int32_t n = std::min(len - pos, BlockSize - offset);
    std::memcpy(block + offset, source + pos, static_cast<size_t>(n));
    // Zeroes the tail so that bytes of earlier blocks in the buffer do not reach the file.
    std::memset(block + offset + n, 0, static_cast<size_t>(BlockSize - offset - n));
    const int32_t number = InsertBlock(block);
    if (number < 0) return RollBack(number);
    if (first == 0) first = number;
    pos += n;
  }
  return CommitWrite(start, first);
}

int32_t TQlnBlobFile::WriteString(int32_t start, const std::string& s) {
  if (s.size() > static_cast<size_t>(INT32_MAX)) return -QlnErr::BlobFileTooLarge;
  return WriteData(start, s.data(), static_cast<int32_t>(s.size()));
}

}  // namespace QlnBlobFile
