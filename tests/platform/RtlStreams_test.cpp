/*
 * Runs one shared sequence of reads, writes, seeks and resizes over the memory stream and the file
 * stream, so both must behave alike. Further tests cover what differs or needs a real file: open
 * errors, read-only access, locked ranges and copying between streams. File tests work in a
 * temporary directory, and the last one swaps in a file layer that fails on demand.
 */
#include "platform/RtlStreams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FailingFileApi.h"
#include "TempDir.h"
#include "platform/WinErrors.h"

namespace {

using rtl::TSeekOrigin;

// The common stream contract, checked on both kinds of stream.
void ExerciseStream(rtl::TStream& s) {
  // The stream must arrive empty. The sequence leaves six bytes, "hell" and two zeros, which the
  // callers check afterwards.
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Write("", 0), 0);
  // A negative count transfers nothing and returns 0, not an error.
  EXPECT_EQ(s.Write("x", -1), 0);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, 4), 0);  // at the end
  EXPECT_EQ(s.Seek(1, TSeekOrigin::soBeginning), 1);
  EXPECT_EQ(s.Read(buf, 16), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 3);
  EXPECT_EQ(s.Seek(1, TSeekOrigin::soCurrent), 4);
  // From position 4 these targets lie before the start or overflow 64 bits. Each is refused and
  // the position stays at 4.
  EXPECT_THROW(s.Seek(-5, TSeekOrigin::soCurrent), rtl::EStreamError);
  EXPECT_THROW(s.Seek(INT64_MAX, TSeekOrigin::soCurrent), rtl::EStreamError);
  EXPECT_THROW(s.Seek(INT64_MIN, TSeekOrigin::soEnd), rtl::EStreamError);
  EXPECT_EQ(s.Position(), 4);

  // Writing beyond the end fills the gap with zeros.
  s.SetPosition(8);
  // The size was 5, so bytes 5 to 7 become zeros and the mark lands at 8, making nine bytes.
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Size(), 9);
  s.SetPosition(0);
  s.ReadBuffer(buf, 9);
  EXPECT_EQ(std::string(buf, 9), std::string("hello\0\0\0!", 9));
  s.SetPosition(7);
  try {
    // Only two bytes remain from position 7. The call raises, yet those two are consumed, so the
    // position ends at 9.
    s.ReadBuffer(buf, 3);
    FAIL() << "short read not reported";
  } catch (const rtl::EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  EXPECT_EQ(s.Position(), 9);

  s.SetPosition(2);
  // Shrinking drops the "o" at index 4; growing to 6 afterwards must show zeros there, not the old
  // byte.
  s.SetSize(4);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Position(), 2);
  s.SetSize(6);
  s.SetPosition(0);
  EXPECT_EQ(s.Read(buf, 16), 6);
  EXPECT_EQ(std::string(buf, 6), std::string("hell\0\0", 6));
  EXPECT_THROW(s.SetSize(-1), rtl::EStreamError);
}

TEST(MemoryStream, Contract) {
  rtl::TMemoryStream s;
  ExerciseStream(s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 4), "hell");
  // A position no memory block can reach.
  s.SetPosition(INT64_MAX - 1);
  // Position plus count would exceed the 64-bit range; the write must raise and leave the size as
  // it was.
  EXPECT_THROW(s.Write("abc", 3), rtl::EOutOfMemory);
  EXPECT_EQ(s.Size(), 6);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(FileStream, Contract) {
  qlntest::TempDir dir;
  {
    // The inner scope ends the writing stream before the size is checked and the file is reopened
    // with other writers denied.
    rtl::TFileStream s(dir.File("s.dat"), rtl::TFileStream::fmCreate);
    EXPECT_GE(s.Handle(), 0);
    ExerciseStream(s);
  }
  EXPECT_EQ(std::filesystem::file_size(dir.File("s.dat")), 6u);
  rtl::TFileStream r(dir.File("s.dat"), win::fmOpenRead | win::fmShareDenyWrite);
  char buf[4];
  r.ReadBuffer(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "hell");
  try {
    r.WriteBuffer("x", 1);  // opened for reading only
    FAIL() << "write not refused";
  } catch (const rtl::EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  EXPECT_THROW(r.SetSize(0), rtl::EStreamError);
}

TEST(FileStream, OpenFailuresNameTheFile) {
  qlntest::TempDir dir;
  std::string missing = dir.File("missing.dat");
  try {
    rtl::TFileStream s(missing, win::fmOpenRead);
    FAIL() << "opened";
  } catch (const rtl::EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\".");
    // 2 is the Windows code for a missing file; 3, in the creation case below, stands for a
    // missing directory on the path.
    EXPECT_EQ(e.ErrorCode, 2);
  }
  std::string bad = dir.File("no/dir.dat");
  try {
    rtl::TFileStream s(bad, rtl::TFileStream::fmCreate);
    FAIL() << "created";
  } catch (const rtl::EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + bad + "\".");
    EXPECT_EQ(e.ErrorCode, 3);
  }
}

TEST(FileStream, LockedBytesFailTheTransfer) {
  qlntest::TempDir dir;
  std::ofstream(dir.File("l.dat")) << "0123456789";
  rtl::TFileStream a(dir.File("l.dat"), win::fmOpenReadWrite | win::fmShareDenyNone);
  rtl::TFileStream b(dir.File("l.dat"), win::fmOpenReadWrite | win::fmShareDenyNone);
  // Stream a locks bytes 4 and 5, so a ten-byte read through b overlaps them and fails as a whole
  // with -1 and lock violation 33, instead of returning the four bytes before the lock.
  ASSERT_TRUE(win::LockFile(a.Handle(), 4, 2));
  char buf[10];
  EXPECT_EQ(b.Read(buf, 10), -1);
  EXPECT_EQ(win::GetLastError(), 33u);
  EXPECT_THROW(b.ReadBuffer(buf, 10), rtl::EReadError);
  // Bytes 0 to 3 end just before the locked range, so this read succeeds.
  EXPECT_EQ(b.Read(buf, 4), 4);
}

TEST(StreamCopy, CopiesCountBytesOrTheWholeSource) {
  rtl::TMemoryStream source;
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  source.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));

  rtl::TMemoryStream target;
  target.WriteBuffer("head", 4);
  source.SetPosition(10);
  EXPECT_EQ(target.CopyFrom(source, 5), 5);
  EXPECT_EQ(source.Position(), 15);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 9), "head" + bytes.substr(10, 5));

  // Count 0: the whole source from its start, across several pieces.
  target.Clear();
  // The source stands at 15 here, so a full copy shows that count 0 rewinds it first.
  EXPECT_EQ(target.CopyFrom(source, 0), 200000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 200000), bytes);

  source.SetPosition(199990);
  // Only ten bytes remain, so asking for eleven raises instead of copying short.
  EXPECT_THROW(target.CopyFrom(source, 11), rtl::EReadError);
}

TEST(StreamCopy, AFailedWriteRaises) {
  qlntest::TempDir dir;
  const std::string name = dir.File("copy.bin");
  rtl::TMemoryStream source;
  source.WriteBuffer("0123456789", 10);
  // Declared before the scope object and the target, so it is destroyed after both of them.
  qlntest::FailingFileApi api;
  win::ScopedFileApi scoped(&api);
  rtl::TFileStream target(name, rtl::TFileStream::fmCreate);
  // Armed only once the target exists, so that creating the file is not affected.
  api.Arm(qlntest::fcWrite, 0);
  EXPECT_THROW(target.CopyFrom(source, 0), rtl::EWriteError);
  // Confirms that the exception came from the injected failure.
  EXPECT_TRUE(api.Fired());
}

}  // namespace
