/*
 * Serves small requests from the heap and large ones from aligned mappings, with a locked list of
 * freed mappings in between. A freed large block goes to that list, and the next large request
 * looks there before it maps anew. No block carries a header: the size the caller passes decides
 * between heap and mapping and gives the mapped length. An atomic counter follows the mapped bytes
 * in use, apart from the bytes kept.
 */
#include "RtlMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rtl {

namespace {

constexpr size_t kUnit = size_t{2} << 20;

bool IsLarge(size_t bytes) { return bytes >= LargeBlockBytes; }

// The mapped size of a large block of bytes; 0 when it cannot be mapped.
size_t Mapped(size_t bytes) { return bytes > SIZE_MAX - kUnit ? 0 : (bytes + kUnit - 1) / kUnit * kUnit; }

void* Map(size_t size) {
  // One unit more, so that an aligned start lies inside; the ends go back.
  void* raw = mmap(nullptr, size + kUnit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kUnit - 1) / kUnit * kUnit;
  // With start at 5 MB the block begins at 6 MB: 1 MB goes back in front and 1 MB behind. An
  // aligned start gives back the whole extra unit behind.
  if (aligned > start) munmap(raw, aligned - start);
  if (const size_t tail = start + kUnit - aligned; tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* block = reinterpret_cast<void*>(aligned);
  // The result is ignored because this is only a hint; the block works with small pages too.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

struct TKept {
  void* Block = nullptr;
  size_t Size = 0;  // mapped
};

// Kept blocks, oldest first.
class TKeptBlocks {
 public:
  ~TKeptBlocks() { Release(); }

  // The smallest kept block of at least size bytes, taken out, when it
  // is at most a quarter larger (a much larger one is left for a request
  // of its size); nullptr when none.
  TKept Take(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t best = count_;
    // best == count_ means none found yet. A request for 40 MB accepts kept blocks of 40 to 50 MB;
    // testing Size >= size first keeps the unsigned difference from wrapping.
    for (size_t i = 0; i < count_; ++i)
      if (kept_[i].Size >= size && kept_[i].Size - size <= size / 4 &&
          (best == count_ || kept_[i].Size < kept_[best].Size))
        best = i;
    if (best == count_) return {};
    const TKept k = kept_[best];
    RemoveAt(best);
    return k;
  }

  void Keep(void* block, size_t size) {
    // Such a block could not fit even into an empty list.
    if (size > KeptBlocksLimit) {
      munmap(block, size);
      return;
    }
    // Must come before the block is listed: afterwards another thread could take and fill it, and
    // a late MADV_FREE could lose that data.
    madvise(block, size, MADV_FREE);
    std::array<TKept, KeptBlocksMax> unmap{};
    size_t unmapCount = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // With 250 MB kept, a block of 10 MB pushes out the oldest. The evicted blocks are only
      // noted here and unmapped after the lock is released, so other threads do not wait for the
      // system calls.
      while (count_ > 0 && (count_ == KeptBlocksMax || bytes_ + size > KeptBlocksLimit)) {
        unmap[unmapCount++] = kept_[0];
        RemoveAt(0);
      }
      kept_[count_++] = {block, size};
      bytes_ += size;
    }
    for (size_t i = 0; i < unmapCount; ++i) munmap(unmap[i].Block, unmap[i].Size);
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count_; ++i) munmap(kept_[i].Block, kept_[i].Size);
    count_ = 0;
    bytes_ = 0;
  }

  size_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  // The caller holds mutex_. Shifting the later entries down keeps the order by age.
  void RemoveAt(size_t i) {
    bytes_ -= kept_[i].Size;
    std::copy(kept_.begin() + static_cast<ptrdiff_t>(i) + 1, kept_.begin() + static_cast<ptrdiff_t>(count_),
              kept_.begin() + static_cast<ptrdiff_t>(i));
    --count_;
  }

  std::mutex mutex_;
  std::array<TKept, KeptBlocksMax> kept_{};
  size_t count_ = 0;
  size_t bytes_ = 0;
};

TKeptBlocks& Kept() {
  static TKeptBlocks kept;
  return kept;
}

std::atomic<size_t> largeInUse{0};

}  // namespace

void* AllocateBlock(size_t bytes) noexcept {
  // malloc(0) may answer nullptr, which callers would take for exhausted memory.
  if (!IsLarge(bytes)) return std::malloc(std::max<size_t>(bytes, 1));
  const size_t size = Mapped(bytes);
  if (size == 0) return nullptr;
  void* block = nullptr;
  if (const TKept k = Kept().Take(size); k.Block != nullptr) {
    // What this request leaves over goes back to the system.
    if (k.Size > size) munmap(static_cast<uint8_t*>(k.Block) + size, k.Size - size);
    block = k.Block;
  } else {
    block = Map(size);
  }
  if (block != nullptr) largeInUse += size;
  return block;
}

void FreeBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (!IsLarge(bytes)) {
    std::free(block);
    return;
  }
  largeInUse -= Mapped(bytes);
  Kept().Keep(block, Mapped(bytes));
}

void* ResizeBlock(void* block, size_t bytes, size_t newBytes) noexcept {
  if (block == nullptr) return AllocateBlock(newBytes);
  if (!IsLarge(bytes) && !IsLarge(newBytes)) return std::realloc(block, std::max<size_t>(newBytes, 1));
  if (IsLarge(bytes) && IsLarge(newBytes)) {
    const size_t size = Mapped(bytes);
    const size_t newSize = Mapped(newBytes);
    if (newSize == 0) return nullptr;
    // 3 MB and 4 MB both occupy two units, so nothing needs to move.
    if (newSize == size) return block;
    void* moved = mremap(block, size, newSize, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    largeInUse += newSize;
    largeInUse -= size;
    return moved;
  }
  // From the heap to a mapping or back.
  void* moved = AllocateBlock(newBytes);
  if (moved == nullptr) return nullptr;
  // One of the two sizes lies below LargeBlockBytes, so less than 1 MB is copied.
  std::memcpy(moved, block, std::min(bytes, newBytes));
  FreeBlock(block, bytes);
  return moved;
}

void ReleaseKeptBlocks() noexcept { Kept().Release(); }

size_t KeptBlockBytes() noexcept { return Kept().Bytes(); }

size_t LargeBlockBytesInUse() noexcept { return largeInUse; }

}  // namespace rtl
