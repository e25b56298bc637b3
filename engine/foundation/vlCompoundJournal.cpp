#include "foundation/vlCompoundJournal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/WinErrors.h"

namespace vlCompoundJournal {

namespace {

// Slicing by 8: table k maps a byte to its CRC after k further zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t i = 0; i < 256; ++i) tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
  return tables;
}

constexpr CrcTables Crc = MakeCrcTables();

constexpr int64_t HeaderSize = sizeof(TvlJournalHeader);
// The page sizes a journal may name (a container's are a part of them).
constexpr uint32_t MinPageSize = 512;
constexpr uint32_t MaxPageSize = 65536;
constexpr int64_t RecordHeaderSize = sizeof(TvlJournalRecordHeader);

uint32_t HeaderChecksum(const TvlJournalHeader& header) {
  return Crc32(&header, offsetof(TvlJournalHeader, Checksum));
}

uint32_t RecordChecksum(uint32_t salt, int32_t pageNo, const uint8_t* data, int32_t pageSize) {
  return Crc32(data, static_cast<size_t>(pageSize), Crc32(&pageNo, sizeof pageNo, salt));
}

// A salt other than 0, unlike the one of any journal before.
uint32_t NewSalt() {
  static std::mt19937 random{std::random_device{}()};
  static std::mutex guard;
  std::lock_guard<std::mutex> lock(guard);
  for (;;)
    if (uint32_t salt = random(); salt != 0) return salt;
}

// Reads the journal behind an open handle (see ReadJournal; never Busy).
TvlJournalState ReadFrom(win::Handle h, TvlJournalContents& contents) {
  contents = TvlJournalContents{};
  TvlJournalHeader header{};
  int32_t n = win::FileReadAtUnchecked(h, 0, &header, sizeof header);
  if (n < 0) return TvlJournalState::Failed;
  if (n != HeaderSize || header.Signature != JournalSignature || header.Version != JournalVersion ||
      header.Checksum != HeaderChecksum(header) || header.PageSize < MinPageSize || header.PageSize > MaxPageSize ||
      (header.PageSize & (header.PageSize - 1)) != 0 || header.PageCount < 2 || header.FileSize < 0)
    return TvlJournalState::Torn;
  const auto pageSize = static_cast<int32_t>(header.PageSize);
  contents.PageSize = pageSize;
  contents.PageCount = header.PageCount;
  contents.FileSize = header.FileSize;
  std::vector<uint8_t> record(static_cast<size_t>(RecordHeaderSize + pageSize));
  for (int64_t pos = HeaderSize;; pos += RecordHeaderSize + pageSize) {
    n = win::FileReadAtUnchecked(h, pos, record.data(), static_cast<int32_t>(record.size()));
    if (n < 0) return TvlJournalState::Failed;
    TvlJournalRecordHeader head{};
    std::memcpy(&head, record.data(), sizeof head);
    const uint8_t* page = record.data() + RecordHeaderSize;
    if (n != static_cast<int32_t>(record.size()) || head.PageNo < 0 || head.PageNo >= header.PageCount ||
        head.Checksum != RecordChecksum(header.Salt, head.PageNo, page, pageSize))
      break;
    contents.Pages.try_emplace(head.PageNo, page, page + pageSize);
  }
  return TvlJournalState::Hot;
}

// Zeroes the header behind an open handle.
bool ZeroHeader(win::Handle h) {
  const TvlJournalHeader zero{};
  return win::FileWriteAtUnchecked(h, 0, &zero, sizeof zero) == HeaderSize;
}

struct Closer {
  win::Handle h;
  ~Closer() { win::FileClose(h); }
};

}  // namespace

uint32_t Crc32(const void* data, size_t count, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (; count >= 8; count -= 8, p += 8) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + 4, 4);
    low ^= crc;
    crc = Crc[7][low & 0xFF] ^ Crc[6][(low >> 8) & 0xFF] ^ Crc[5][(low >> 16) & 0xFF] ^ Crc[4][low >> 24] ^
          Crc[3][high & 0xFF] ^ Crc[2][(high >> 8) & 0xFF] ^ Crc[1][(high >> 16) & 0xFF] ^ Crc[0][high >> 24];
  }
  for (; count > 0; --count, ++p) crc = Crc[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string JournalName(const std::string& containerName) { return containerName + JournalExtension; }

TvlJournalState ReadJournal(const std::string& name, TvlJournalContents& contents) {
  contents = TvlJournalContents{};
  if (win::GetFileAttributes(name) == win::INVALID_FILE_ATTRIBUTES) {
    uint32_t error = win::GetLastError();
    if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND) return TvlJournalState::None;
    return TvlJournalState::Failed;
  }
  win::Handle h = win::FileOpen(name, win::fmOpenRead | win::fmShareDenyNone);
  if (h < 0) {
    uint32_t error = win::GetLastError();
    if (error == win::ERROR_FILE_NOT_FOUND) return TvlJournalState::None;  // removed meanwhile
    return TvlJournalState::Failed;
  }
  Closer closer{h};
  TvlJournalState state = ReadFrom(h, contents);
  if (state == TvlJournalState::Hot && win::IsRangeLockedByOther(h, OwnerByte, 1)) {
    contents = TvlJournalContents{};
    win::SetLastError(win::ERROR_SHARING_VIOLATION);
    return TvlJournalState::Busy;
  }
  return state;
}

bool RollBack(win::Handle container, const TvlJournalContents& contents) {
  const int32_t pageSize = contents.PageSize;
  for (const auto& [pageNo, data] : contents.Pages) {
    if (win::FileWriteAtUnchecked(container, int64_t{pageNo} * pageSize, data.data(), pageSize) != pageSize)
      return false;
  }
  return win::SetFileSize(container, contents.FileSize);
}

bool Invalidate(const std::string& name) {
  win::Handle h = win::FileOpen(name, win::fmOpenReadWrite | win::fmShareDenyNone);
  if (h < 0) {
    uint32_t error = win::GetLastError();
    return error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND;
  }
  bool zeroed = ZeroHeader(h);
  return win::FileClose(h) && zeroed;
}

bool Discard(const std::string& name) {
  if (win::DeleteFile(name)) return true;
  uint32_t error = win::GetLastError();
  if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND) return true;
  // Emptied, it reads as a journal that was never used.
  win::Handle h = win::FileOpen(name, win::fmOpenReadWrite | win::fmShareDenyNone);
  if (h < 0) return false;
  bool emptied = win::SetFileSize(h, 0);
  return win::FileClose(h) && emptied;
}

// --- the writer -----------------------------------------------------------------

TvlJournalWriter::~TvlJournalWriter() { Close(); }

void TvlJournalWriter::Close() {
  if (handle_ >= 0) win::FileClose(handle_);  // releases the owner byte
  handle_ = -1;
}

bool TvlJournalWriter::Open() {
  if (handle_ >= 0) return true;
  handle_ = win::FileOpen(name_, win::fmOpenReadWrite | win::fmShareDenyNone);
  if (handle_ < 0 && win::GetLastError() == win::ERROR_FILE_NOT_FOUND) {
    // Created, then opened for sharing like every later open.
    win::Handle created = win::FileCreate(name_);
    if (created >= 0) win::FileClose(created);
    handle_ = win::FileOpen(name_, win::fmOpenReadWrite | win::fmShareDenyNone);
  }
  return handle_ >= 0;
}

void TvlJournalWriter::Begin(const std::string& name, int32_t pageSize, int32_t pageCount, int64_t fileSize) {
  if (name != name_) Close();
  name_ = name;
  pageSize_ = pageSize;
  pageCount_ = pageCount;
  fileSize_ = fileSize;
  written_ = false;
  abandoned_ = false;
  freePagesKnown_ = false;
  end_ = HeaderSize;
  saved_.assign(static_cast<size_t>(std::max(pageCount, 0)), 0);
}

bool TvlJournalWriter::NeedsSaving(int32_t pageNo) const {
  return pageNo >= 0 && pageNo < pageCount_ && saved_[static_cast<size_t>(pageNo)] == 0;
}

void TvlJournalWriter::SetFreePages(const std::vector<int32_t>& pages) {
  for (int32_t page : pages)
    if (page >= 0 && page < pageCount_) saved_[static_cast<size_t>(page)] = 1;
  freePagesKnown_ = true;
}

bool TvlJournalWriter::Save(int32_t pageNo, const uint8_t* data) {
  // A journal left on disk by a failed roll-back must stay as it is.
  if (abandoned_) return false;
  std::vector<uint8_t> record;
  record.reserve(static_cast<size_t>(HeaderSize + RecordHeaderSize + pageSize_));
  if (!written_) {
    if (!Open() || !win::LockFile(handle_, OwnerByte, 1)) return false;
    written_ = true;
    salt_ = NewSalt();
    TvlJournalHeader header{JournalSignature, JournalVersion, static_cast<uint32_t>(pageSize_), pageCount_,
                            fileSize_, salt_, 0};
    header.Checksum = HeaderChecksum(header);
    // Header and first record in one transfer.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    record.insert(record.end(), bytes, bytes + sizeof header);
    end_ = 0;
  }
  TvlJournalRecordHeader head{pageNo, RecordChecksum(salt_, pageNo, data, pageSize_)};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&head);
  record.insert(record.end(), bytes, bytes + sizeof head);
  record.insert(record.end(), data, data + pageSize_);
  auto size = static_cast<int32_t>(record.size());
  if (win::FileWriteAtUnchecked(handle_, end_, record.data(), size) != size) return false;
  end_ += size;
  saved_[static_cast<size_t>(pageNo)] = 1;
  return true;
}

bool TvlJournalWriter::Finish() {
  if (!written_) return true;
  if (abandoned_ || !ZeroHeader(handle_)) return false;
  win::UnlockFile(handle_, OwnerByte, 1);
  written_ = false;
  freePagesKnown_ = false;
  end_ = HeaderSize;
  std::fill(saved_.begin(), saved_.end(), 0);
  return true;
}

bool TvlJournalWriter::RollBackOwn(win::Handle container) {
  if (!written_) return true;
  TvlJournalContents contents;
  TvlJournalState state = abandoned_ ? TvlJournalState::Failed : ReadFrom(handle_, contents);
  if ((state == TvlJournalState::Hot && RollBack(container, contents)) || state == TvlJournalState::Torn) {
    if (Finish()) return true;
  }
  // Left for the next writer, as a dead writer's would be.
  abandoned_ = true;
  Close();
  return false;
}

}  // namespace vlCompoundJournal
