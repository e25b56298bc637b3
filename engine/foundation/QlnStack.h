// The session's last-in, first-out stack of byte blocks.
//
// The engine saves state around nested work here: a running sort, key
// buffers, record buffers and file positions. Every entry is a heap block of
// exactly the pushed size; pops must mirror pushes in size and order, and a
// pop of the wrong size is an internal consistency failure.
//
// Memory exhaustion while pushing propagates as std::bad_alloc. One thread
// at a time (the stack belongs to one session).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace QlnStack {

// Opaque stack position (GetStackPosition / UnwindStack): the number of
// entries on the stack, 0 for an empty stack.
using TStackPosition = uint32_t;

class TQlnStack {
 public:
  TQlnStack() = default;
  ~TQlnStack();
  TQlnStack(const TQlnStack&) = delete;
  TQlnStack& operator=(const TQlnStack&) = delete;

  // Copies size bytes of data into a new top entry.
  void Push(const void* data, uint16_t size);
  // Takes the top entry off and copies its bytes into data. The entry must
  // hold exactly size bytes: otherwise it is freed all the same and
  // rtl::EAssertionFailed is raised ("Stack entry to pop has not the correct
  // size"). Popping an empty stack raises the same way.
  void Pop(void* data, uint16_t size);

  // The characters of s as one entry of s's length (at most 65535; a longer
  // text is an assertion failure) / the top entry into s.
  void PushAnsiStr(const std::string& s);
  void PopAnsiStr(std::string& s);

  // Size of the top entry; 0 for an empty stack.
  uint16_t StackGetTopSize() const;
  TStackPosition GetStackPosition() const { return depth_; }
  // Pops and frees entries until the entry at position is on top. Ending with
  // an empty stack (position 0) is an assertion failure, and so is a
  // position above the current one (nothing is popped then).
  void UnwindStack(TStackPosition position);

 private:
  struct TEntry {
    std::unique_ptr<uint8_t[]> Data;
    uint16_t Size;
    TEntry* Below;
  };
  // Unlinks the top entry; the caller owns it.
  std::unique_ptr<TEntry> TakeTop();

  TEntry* top_ = nullptr;
  TStackPosition depth_ = 0;
};

}  // namespace QlnStack
