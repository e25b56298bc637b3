// Work areas: blocks of memory for arrays that may grow to many megabytes
// (sort runs, row lists, records kept beside them), and the growing array
// on them (TWorkArray).
//
// A block below LargeBlockBytes comes from the heap (malloc). A larger one
// is mapped from the operating system in whole 2 MB units, aligned to 2 MB
// and advised for transparent huge pages, so that filling it takes one page
// fault per 2 MB instead of one per 4 KB where the system grants huge pages.
// A large block grows and shrinks by remapping, without copying.
//
// A large block given back is kept for the next request that it can serve
// (the smallest kept block that is large enough and at most a quarter
// larger; the rest of it is unmapped), so that a program that
// sorts or collects the same amount again and again fills memory that is
// already mapped instead of having fresh pages cleared and faulted in each
// time. Kept blocks are marked as free to the system (MADV_FREE): under
// memory pressure it takes their pages back, and a block reused after that
// reads as zeros where it lost pages. At most KeptBlocksLimit bytes in
// KeptBlocksMax blocks are kept; the oldest kept blocks are unmapped to make
// room. ReleaseKeptBlocks unmaps them all (the engine does so when it is
// unloaded).
//
// The contents of a new block are undefined; a resized block keeps its
// first min(old, new) bytes. Every function may be called from any thread
// (the kept blocks are guarded by a lock); none throws.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace rtl {

constexpr size_t LargeBlockBytes = size_t{1} << 20;
constexpr size_t KeptBlocksLimit = size_t{256} << 20;
constexpr size_t KeptBlocksMax = 16;

// A block of at least bytes; nullptr when memory is exhausted.
void* AllocateBlock(size_t bytes) noexcept;
// Gives a block back; bytes is the size it was allocated or last resized
// with. nullptr does nothing.
void FreeBlock(void* block, size_t bytes) noexcept;
// The block resized from bytes to newBytes, possibly moved; nullptr when
// memory is exhausted, the block then unchanged.
void* ResizeBlock(void* block, size_t bytes, size_t newBytes) noexcept;
// Unmaps every kept block.
void ReleaseKeptBlocks() noexcept;
// The bytes of the blocks kept now.
size_t KeptBlockBytes() noexcept;
// The bytes of the large blocks in use now (as mapped; heap blocks are the
// heap's).
size_t LargeBlockBytesInUse() noexcept;

// A growing array of trivially copyable items in one block: unlike a
// standard vector, growing a large array remaps it instead of copying it.
// Items added by resize are zero; every growth that cannot be had raises
// std::bad_alloc, leaving the array as it was.
template <class T>
class TWorkArray {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));

 public:
  TWorkArray() = default;
  TWorkArray(TWorkArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TWorkArray& operator=(TWorkArray&& other) noexcept {
    if (this != &other) {
      FreeBlock(data_, capacity_ * sizeof(T));
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  TWorkArray(const TWorkArray&) = delete;
  TWorkArray& operator=(const TWorkArray&) = delete;
  ~TWorkArray() { FreeBlock(data_, capacity_ * sizeof(T)); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes of the block (0 without one).
  size_t capacityBytes() const { return capacity_ * sizeof(T); }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  // Keeps the block; only the items go.
  void clear() { size_ = 0; }
  // Room for n items in all.
  void reserve(size_t n) {
    if (n <= capacity_) return;
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* grown = ResizeBlock(data_, capacity_ * sizeof(T), n * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = n;
  }
  void push_back(const T& item) {
    if (size_ == capacity_) Grow(1);
    data_[size_++] = item;
  }
  // Appends the n items at items (which must not lie in this array).
  void append(const T* items, size_t n) {
    if (n > capacity_ - size_) Grow(n);
    if (n > 0) std::memcpy(data_ + size_, items, n * sizeof(T));
    size_ += n;
  }
  void resize(size_t n) {
    if (n > size_) {
      reserve(n);
      std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
    }
    size_ = n;
  }

 private:
  // Room for at least more items beyond size: twice as many as now, at least.
  void Grow(size_t more) {
    if (more > static_cast<size_t>(-1) / sizeof(T) - size_) throw std::bad_alloc();
    reserve(std::max({size_ + more, capacity_ * 2, size_t{16}}));
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace rtl
