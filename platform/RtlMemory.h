// Work areas: blocks of memory for arrays that may grow to many megabytes
// (sort runs, row lists, records kept beside them).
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

#include <cstddef>
#include <new>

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

// An allocator over these blocks for standard containers.
template <class T>
struct TBlockAllocator {
  using value_type = T;
  TBlockAllocator() = default;
  template <class U>
  TBlockAllocator(const TBlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = AllocateBlock(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { FreeBlock(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TBlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace rtl
