#include "foundation/vlCompoundJournal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "platform/WinErrors.h"

namespace vlCompoundJournal {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

constexpr int64_t HeaderSize = sizeof(TvlJournalHeader);
// The page sizes a journal may name (a container's are a part of them).
constexpr uint32_t MinPageSize = 512;
constexpr uint32_t MaxPageSize = 65536;
constexpr int64_t RecordHeaderSize = sizeof(TvlJournalRecordHeader);

uint32_t HeaderChecksum(const TvlJournalHeader& header) {
  return Crc32(&header, offsetof(TvlJournalHeader, Checksum));
}

uint32_t RecordChecksum(int32_t pageNo, const uint8_t* data, int32_t pageSize) {
  return Crc32(data, static_cast<size_t>(pageSize), Crc32(&pageNo, sizeof pageNo));
}

}  // namespace

uint32_t Crc32(const void* data, size_t count, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) crc = CrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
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
    return error == win::ERROR_SHARING_VIOLATION ? TvlJournalState::Busy : TvlJournalState::Failed;
  }
  struct Closer {
    win::Handle h;
    ~Closer() { win::FileClose(h); }
  } closer{h};
  TvlJournalHeader header{};
  int32_t n = win::FileReadAt(h, 0, &header, sizeof header);
  if (n < 0) return TvlJournalState::Failed;
  if (n != HeaderSize || header.Signature != JournalSignature || header.Version != JournalVersion ||
      header.Checksum != HeaderChecksum(header) || header.PageSize < MinPageSize || header.PageSize > MaxPageSize ||
      (header.PageSize & (header.PageSize - 1)) != 0 || header.PageCount < 2 || header.FileSize < 0)
    return TvlJournalState::Torn;
  const auto pageSize = static_cast<int32_t>(header.PageSize);
  contents.PageSize = pageSize;
  contents.PageCount = header.PageCount;
  contents.FileSize = header.FileSize;
  std::vector<uint8_t> page(static_cast<size_t>(pageSize));
  for (int64_t pos = HeaderSize;; pos += RecordHeaderSize + pageSize) {
    TvlJournalRecordHeader record{};
    n = win::FileReadAt(h, pos, &record, sizeof record);
    if (n < 0) return TvlJournalState::Failed;
    if (n != RecordHeaderSize || record.PageNo < 0 || record.PageNo >= header.PageCount) break;
    n = win::FileReadAt(h, pos + RecordHeaderSize, page.data(), pageSize);
    if (n < 0) return TvlJournalState::Failed;
    if (n != pageSize || record.Checksum != RecordChecksum(record.PageNo, page.data(), pageSize)) break;
    contents.Pages.try_emplace(record.PageNo, page);
  }
  return TvlJournalState::Hot;
}

bool RollBack(win::Handle container, const TvlJournalContents& contents) {
  const int32_t pageSize = contents.PageSize;
  for (const auto& [pageNo, data] : contents.Pages) {
    if (win::FileWriteAtUnchecked(container, int64_t{pageNo} * pageSize, data.data(), pageSize) != pageSize)
      return false;
  }
  return win::SetFileSize(container, contents.FileSize);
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
  if (handle_ >= 0) win::FileClose(handle_);
  handle_ = -1;
}

void TvlJournalWriter::Begin(const std::string& name, int32_t pageSize, int32_t pageCount, int64_t fileSize) {
  Close();
  name_ = name;
  pageSize_ = pageSize;
  pageCount_ = pageCount;
  fileSize_ = fileSize;
  written_ = false;
  end_ = HeaderSize;
  saved_.assign(static_cast<size_t>(std::max(pageCount, 0)), 0);
}

bool TvlJournalWriter::NeedsSaving(int32_t pageNo) const {
  return pageNo >= 0 && pageNo < pageCount_ && saved_[static_cast<size_t>(pageNo)] == 0;
}

bool TvlJournalWriter::Save(int32_t pageNo, const uint8_t* data) {
  std::vector<uint8_t> record(static_cast<size_t>(RecordHeaderSize + pageSize_));
  TvlJournalRecordHeader head{pageNo, RecordChecksum(pageNo, data, pageSize_)};
  std::memcpy(record.data(), &head, sizeof head);
  std::memcpy(record.data() + RecordHeaderSize, data, static_cast<size_t>(pageSize_));
  // A journal left on disk by a failed roll-back must stay as it is.
  if (handle_ < 0 && written_) return false;
  if (handle_ < 0) {
    handle_ = win::FileCreate(name_);  // no sharing: the mark of a living writer
    if (handle_ < 0) return false;
    written_ = true;
    TvlJournalHeader header{JournalSignature, JournalVersion, static_cast<uint32_t>(pageSize_), pageCount_,
                            fileSize_, 0, 0};
    header.Checksum = HeaderChecksum(header);
    // Header and first record in one transfer.
    record.insert(record.begin(), reinterpret_cast<const uint8_t*>(&header),
                  reinterpret_cast<const uint8_t*>(&header) + sizeof header);
    end_ = 0;
  }
  auto size = static_cast<int32_t>(record.size());
  if (win::FileWriteAt(handle_, end_, record.data(), size) != size) return false;
  end_ += size;
  saved_[static_cast<size_t>(pageNo)] = 1;
  return true;
}

bool TvlJournalWriter::Finish() {
  Close();
  if (!written_) return true;
  if (!Discard(name_)) return false;
  written_ = false;
  end_ = HeaderSize;
  std::fill(saved_.begin(), saved_.end(), 0);
  return true;
}

bool TvlJournalWriter::RollBackOwn(win::Handle container) {
  Close();
  if (!written_) return true;
  TvlJournalContents contents;
  TvlJournalState state = ReadJournal(name_, contents);
  if (state == TvlJournalState::Hot && !RollBack(container, contents)) return false;
  if (state == TvlJournalState::Busy || state == TvlJournalState::Failed) return false;
  return Finish();
}

}  // namespace vlCompoundJournal
