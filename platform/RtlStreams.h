// The run-time library's byte streams: an abstract stream with a position,
// a stream in memory and a stream on a platform file.
//
// Contract of every stream:
// - Read and Write transfer up to count bytes at the position and advance
//   it by what they transferred. Read answers 0 at or beyond the end. Both
//   answer -1 when the underlying file fails (the platform's last error
//   tells why); a count of 0 or less transfers nothing and answers 0.
// - ReadBuffer and WriteBuffer transfer exactly count bytes or raise
//   EReadError "Stream read error" / EWriteError "Stream write error"; a
//   short read has still advanced the position by what it read.
// - Seek answers the new position; a position before the start (or beyond
//   the 64-bit range) raises EStreamError. A position beyond the end is
//   allowed: a later write there fills the gap with zeros, a read there
//   answers 0.
// - Size answers the number of bytes; SetSize cuts or extends (with zeros)
//   and keeps the position, raising EStreamError on failure.
//
// Thread rules: a stream object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RtlExceptions.h"
#include "platform/WinFiles.h"

namespace rtl {

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// A file stream that could not open or create its file; ErrorCode is the
// platform's error number.
class EFOpenError : public EStreamError {
 public:
  EFOpenError(std::string message, int errorCode) : EStreamError(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};
class EFCreateError : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes from source's position to this stream's position
  // (count 0: the whole of source, from its start), in pieces; answers the
  // bytes copied. A short source raises EReadError, a failed write
  // EWriteError.
  int64_t CopyFrom(TStream& source, int64_t count);

 protected:
  // The position that Seek asks for; raises EStreamError when it lies
  // before the start or beyond the 64-bit range.
  static int64_t TargetPosition(int64_t offset, TSeekOrigin origin, int64_t current, int64_t size);
};

// A stream on a block of memory that grows as it is written; a write whose
// end no memory block can hold raises EOutOfMemory.
class TMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  // The stream's bytes; valid until the next write or SetSize.
  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  // Size 0, position 0.
  void Clear();

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// A stream on a platform file, which it owns and closes. Transfers are the
// platform's checked ones: bytes that another handle has locked fail the
// transfer with ERROR_LOCK_VIOLATION.
class TFileStream : public TStream {
 public:
  // Mode of the constructor that creates (or truncates) the file instead of
  // opening an existing one.
  static constexpr uint32_t fmCreate = 0xFF00;

  // Opens name with the platform's open-mode word, or creates it with
  // fmCreate. Raises EFOpenError "Cannot open file "<name>"." or
  // EFCreateError "Cannot create file "<name>"." with the platform's error.
  TFileStream(std::string_view name, uint32_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  win::Handle Handle() const { return handle_; }

 private:
  win::Handle handle_;
};

}  // namespace rtl
