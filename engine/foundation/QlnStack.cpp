/*
 * Keeps byte blocks in a singly linked chain of heap entries, newest first; strings take the same
 * path as raw blocks, and every removal goes through TakeTop.
 */
#include "QlnStack.h"

#include <cstring>

#include "platform/RtlExceptions.h"

namespace QlnStack {

namespace {
constexpr const char* kWrongSize = "Stack entry to pop has not the correct size";
}

TQlnStack::~TQlnStack() {
  while (top_ != nullptr) TakeTop();
}

void TQlnStack::Push(const void* data, uint16_t size) {
  auto entry = std::make_unique<TEntry>();
  entry->Data = std::make_unique<uint8_t[]>(size);
  if (size > 0) std::memcpy(entry->Data.get(), data, size);
  entry->Size = size;
  // Linked only after both allocations succeeded, so std::bad_alloc leaves the stack unchanged.
  entry->Below = top_;
  top_ = entry.release();
  ++depth_;
}

std::unique_ptr<TQlnStack::TEntry> TQlnStack::TakeTop() {
  // Dereferences top_ unchecked: callers must ensure the stack is not empty.
  std::unique_ptr<TEntry> entry(top_);
  top_ = entry->Below;
  --depth_;
  return entry;
}

void TQlnStack::Pop(void* data, uint16_t size) {
  if (top_ == nullptr) throw rtl::EAssertionFailed(kWrongSize);
  std::unique_ptr<TEntry> entry = TakeTop();
  if (entry->Size != size) throw rtl::EAssertionFailed(kWrongSize);
  if (size > 0) std::memcpy(data, entry->Data.get(), size);
}

void TQlnStack::PushAnsiStr(const std::string& s) {
  rtl::Assert(s.size() <= UINT16_MAX, "QlnStack");
  Push(s.data(), static_cast<uint16_t>(s.size()));
}

void TQlnStack::PopAnsiStr(std::string& s) {
  rtl::Assert(top_ != nullptr, "QlnStack");
  // A separate buffer keeps s untouched if allocation fails.
  std::string text(top_->Size, '\0');
  Pop(text.data(), top_->Size);
  s = std::move(text);
}

uint16_t TQlnStack::StackGetTopSize() const { return top_ == nullptr ? 0 : top_->Size; }

void TQlnStack::UnwindStack(TStackPosition position) {
  rtl::Assert(position <= depth_, "QlnStack");
  while (depth_ > position) TakeTop();
  // Tested after the loop, so position 0 frees every entry before this fails; from depth 5,
  // position 3 frees two.
  rtl::Assert(depth_ > 0, "QlnStack");
}

}  // namespace QlnStack
