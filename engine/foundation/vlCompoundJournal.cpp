#include "foundation/vlCompoundJournal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>

#include "foundation/QlnResult.h"
#include "platform/WinErrors.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Whole 16-byte blocks (count >= 64, a multiple of 16) by carry-less
// multiplication: four 128-bit lanes are folded forward over 64 bytes at a
// time, then into one lane, then reduced to 32 bits (Barrett). The
// constants are powers of x modulo the CRC-32 polynomial in its reflected
// form: x^(4*128+32), x^(4*128-32) for the four lanes, x^(128+32),
// x^(128-32) for one, x^64 for the step to 64 bits, then the polynomial and
// its Barrett quotient. crc is the running (complemented) value.
#define QLN_CLMUL __attribute__((target("pclmul,sse4.1")))

QLN_CLMUL inline __m128i LoadBlock(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x carried forward by the distance of k, added to next.
QLN_CLMUL inline __m128i FoldBlock(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

QLN_CLMUL uint32_t FoldCrc(const uint8_t* p, size_t count, uint32_t crc) {
  const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i to64 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x1 = _mm_xor_si128(LoadBlock(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = LoadBlock(p + 16);
  __m128i x3 = LoadBlock(p + 32);
  __m128i x4 = LoadBlock(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; p += 64, count -= 64) {
    x1 = FoldBlock(x1, fold4, LoadBlock(p));
    x2 = FoldBlock(x2, fold4, LoadBlock(p + 16));
    x3 = FoldBlock(x3, fold4, LoadBlock(p + 32));
    x4 = FoldBlock(x4, fold4, LoadBlock(p + 48));
  }
  x1 = FoldBlock(x1, fold1, x2);
  x1 = FoldBlock(x1, fold1, x3);
  x1 = FoldBlock(x1, fold1, x4);
  for (; count >= 16; p += 16, count -= 16) x1 = FoldBlock(x1, fold1, LoadBlock(p));
  // 128 bits to 64, then to 32 bits followed by the 32 bits to reduce.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold1, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), to64, 0x00));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

#undef QLN_CLMUL

bool CanFoldCrc() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}
#endif

constexpr int64_t HeaderSize = sizeof(TvlJournalHeader);
// The page sizes a journal may name (a container's are a part of them).
constexpr uint32_t MinPageSize = 512;
constexpr uint32_t MaxPageSize = 65536;
constexpr int64_t RecordHeaderSize = sizeof(TvlJournalRecordHeader);
// Room of the writer's record buffer that stays for the next access.
constexpr size_t KeptBufferBytes = 4 << 20;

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
  ~Closer() { QlnResult::Discard(win::FileClose(h), "the journal's writes and its flush answered for themselves"); }
};

}  // namespace

uint32_t Crc32(const void* data, size_t count, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
#if defined(__x86_64__)
  if (count >= 64 && CanFoldCrc()) {
    const size_t blocks = count & ~size_t{15};
    crc = FoldCrc(p, blocks, crc);
    p += blocks;
    count -= blocks;
  }
#endif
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
  // Releases the owner byte.
  if (handle_ >= 0) QlnResult::Discard(win::FileClose(handle_), "the journal's writes and its flush answered for themselves");
  handle_ = -1;
}

bool TvlJournalWriter::Open() {
  if (handle_ >= 0) return true;
  handle_ = win::FileOpen(name_, win::fmOpenReadWrite | win::fmShareDenyNone);
  if (handle_ < 0 && win::GetLastError() == win::ERROR_FILE_NOT_FOUND) {
    // Created, then opened for sharing like every later open.
    win::Handle created = win::FileCreate(name_);
    if (created >= 0) QlnResult::Discard(win::FileClose(created), "an empty file: the open below answers");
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
  unwritten_.clear();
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

bool TvlJournalWriter::Save(int32_t pageNo, const uint8_t* data, bool later) {
  // A journal left on disk by a failed roll-back must stay as it is.
  if (abandoned_) return false;
  // The buffer keeps its room from one access to the next (see WriteSaved).
  std::vector<uint8_t>& record = unwritten_;
  if (!written_) {
    if (!Open() || !win::LockFile(handle_, OwnerByte, 1)) return false;
    written_ = true;
    salt_ = NewSalt();
    TvlJournalHeader header{JournalSignature, JournalVersion, static_cast<uint32_t>(pageSize_), pageCount_,
                            fileSize_, salt_, 0};
    header.Checksum = HeaderChecksum(header);
    // Header and first record in one transfer (with the records after it
    // when they wait for WriteSaved).
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    record.insert(record.end(), bytes, bytes + sizeof header);
    end_ = 0;
  }
  TvlJournalRecordHeader head{pageNo, RecordChecksum(salt_, pageNo, data, pageSize_)};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&head);
  record.insert(record.end(), bytes, bytes + sizeof head);
  record.insert(record.end(), data, data + pageSize_);
  saved_[static_cast<size_t>(pageNo)] = 1;
  return later || WriteSaved();
}

bool TvlJournalWriter::WriteSaved() {
  if (unwritten_.empty()) return true;
  auto size = static_cast<int32_t>(unwritten_.size());
  if (abandoned_ || win::FileWriteAtUnchecked(handle_, end_, unwritten_.data(), size) != size) return false;
  end_ += size;
  unwritten_.clear();
  if (unwritten_.capacity() > KeptBufferBytes) unwritten_.shrink_to_fit();
  return true;
}

bool TvlJournalWriter::Finish() {
  if (!written_) return true;
  if (abandoned_ || !unwritten_.empty() || !ZeroHeader(handle_)) return false;
  QlnResult::Discard(win::UnlockFile(handle_, OwnerByte, 1), "the journal is empty: its owner byte tells a reader nothing");
  written_ = false;
  freePagesKnown_ = false;
  end_ = HeaderSize;
  std::fill(saved_.begin(), saved_.end(), 0);
  return true;
}

bool TvlJournalWriter::RollBackOwn(win::Handle container) {
  // Pages whose records never left memory were not written either.
  unwritten_.clear();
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
