/*
 * Implements streams over memory and over files, and the shared helpers on top of their Read,
 * Write and Seek. Read and Write may answer fewer bytes than asked; ReadBuffer and WriteBuffer
 * turn that into exceptions, and CopyFrom is built on these two. The memory stream keeps its own
 * position and checks it through TargetPosition, while the file stream leaves position and size to
 * the platform handle.
 */
#include "platform/RtlStreams.h"

#include <algorithm>
#include <cstring>

#include "platform/Discard.h"
#include "platform/WinErrors.h"

namespace rtl {

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // A count of zero or less does nothing and does not reach Read.
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Zero means the whole source from its start; a positive count copies from the source's current
  // position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) return 0;
  constexpr int32_t kPiece = 64 * 1024;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kPiece)));
  int64_t left = count;
  while (left > 0) {
    // A count of 150000 goes in pieces of 65536, 65536 and 18928. If a piece fails, the exception
    // leaves the earlier ones written.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kPiece));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

int64_t TStream::TargetPosition(int64_t offset, TSeekOrigin origin, int64_t current, int64_t size) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? current : size;
  int64_t target;
  // Only overflow and negative targets are refused; a target beyond the size is allowed. From
  // position 10, offset -4 gives 6 and -11 throws.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) throw EStreamError("Invalid stream position");
  return target;
}

// --- TMemoryStream

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  int64_t size = Size();
  // The position can lie past the end after a Seek or a shrinking SetSize; the test also keeps the
  // difference below positive.
  if (count <= 0 || position_ >= size) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - position_));
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int64_t end;
  if (__builtin_add_overflow(position_, int64_t{count}, &end) || static_cast<uint64_t>(end) > data_.max_size())
    throw EOutOfMemory("Out of memory while expanding memory stream");
  // Growth is measured from the position, not the old size: size 10, position 20 and count 5 give
  // size 25. Overwriting inside the data leaves the size alone.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = TargetPosition(offset, origin, position_, Size());
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  // position_ stays where it was, even past the new end; Clear, in contrast, resets it.
  data_.resize(static_cast<size_t>(size));
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

// --- TFileStream

namespace {
std::string QuotedName(const char* what, std::string_view name) {
  return std::string(what) + " \"" + std::string(name) + "\".";
}
}  // namespace

TFileStream::TFileStream(std::string_view name, uint32_t mode)
    : handle_(mode == fmCreate ? win::FileCreate(name) : win::FileOpen(name, mode)) {
  if (handle_ >= 0) return;
  // Fetched before the message is built, since later calls could replace the last error. As the
  // constructor throws, the destructor does not run and no failed handle is closed.
  int error = static_cast<int>(win::GetLastError());
  if (mode == fmCreate) throw EFCreateError(QuotedName("Cannot create file", name), error);
  throw EFOpenError(QuotedName("Cannot open file", name), error);
}

TFileStream::~TFileStream() {
  rtl::Discard(win::FileClose(handle_), "a destructor cannot report; every write answered for itself");
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  // The platform's answer is passed on unchanged; ReadBuffer raises when it differs from count.
  return count <= 0 ? 0 : win::FileRead(handle_, buffer, count);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  return count <= 0 ? 0 : win::FileWrite(handle_, buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int winOrigin = origin == TSeekOrigin::soBeginning ? win::FILE_BEGIN
                  : origin == TSeekOrigin::soCurrent ? win::FILE_CURRENT
                                                     : win::FILE_END;
  int64_t pos = win::FileSeek(handle_, offset, winOrigin);
  if (pos < 0) throw EStreamError("Invalid stream position");
  return pos;
}

int64_t TFileStream::Size() {
  int64_t size = win::GetFileSize(handle_);
  if (size < 0) throw EStreamError("Cannot determine the stream size");
  return size;
}

void TFileStream::SetSize(int64_t size) {
  // A negative size is refused before the platform is asked.
  if (size < 0 || !win::SetFileSize(handle_, size)) throw EStreamError("Cannot set the stream size");
}

}  // namespace rtl
