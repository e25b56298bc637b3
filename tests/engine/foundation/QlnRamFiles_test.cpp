/*
 * Tests two kinds of memory storage against real files in a temporary directory. A memory file is
 * loaded whole when opened for reading, while one opened for writing collects bytes in its buffer
 * and reaches the disk when closed. The memory text is one buffer shared by the whole process,
 * with a read position, saved copies and an optional clipboard hook. Errors are reported through
 * the globals RamFileResult and RamTextResult, so the order of calls matters: a test clears the
 * code, or reopens, before it provokes the next failure. The fixtures reset this shared state
 * around each test.
 */
#include "foundation/QlnRamFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "TempDir.h"

namespace {

using namespace QlnRamFiles;
using QlnText::TEOLState;

using qlntest::ReadHostFile;
using qlntest::WriteHostFile;

// Memory files

class QlnRamFile : public ::testing::Test {
 protected:
  // The code is a global, so a failure left by one test would otherwise still be there when the
  // next one checks it.
  void SetUp() override { RamFileResult = 0; }
  // Opens a memory file on the given bytes.
  void Open(const std::string& bytes) {
    WriteHostFile(dir.File("in.dat"), bytes);
    ResetRamFile(f, dir.File("in.dat"));
    // A failing ASSERT returns from Open only; the test that called it carries on.
    ASSERT_EQ(RamFileResult, 0);
  }
  // Closing here is harmless for tests that have already closed f, since a closed file is left
  // alone. It also happens before dir is destroyed, which matters for a file open for writing
  // because its data goes to disk on close.
  void TearDown() override { CloseRamFile(f); }
  qlntest::TempDir dir;
  RamFile f;
};

// The limit is exclusive: RamFileLimit - 1 bytes still load, RamFileLimit bytes are refused with
// 1. A missing file gives 2, and after either failure the file is not open.
TEST_F(QlnRamFile, SizeLimitOfFilesToRead) {
  WriteHostFile(dir.File("fits.dat"), std::string(RamFileLimit - 1, 'x'));
  ResetRamFile(f, dir.File("fits.dat"));
  EXPECT_EQ(RamFileResult, 0);
  EXPECT_TRUE(f.IsOpen);
  EXPECT_EQ(f.Size, RamFileLimit - 1);
  CloseRamFile(f);
  EXPECT_FALSE(f.IsOpen);

  WriteHostFile(dir.File("big.dat"), std::string(RamFileLimit, 'x'));
  ResetRamFile(f, dir.File("big.dat"));
  EXPECT_EQ(RamFileResult, 1);
  EXPECT_FALSE(f.IsOpen);

  ResetRamFile(f, dir.File("missing.dat"));
  EXPECT_EQ(RamFileResult, 2);
  EXPECT_FALSE(f.IsOpen);
  // A file that failed to open counts as being at its end, so a loop of the form while
  // (!EORamFile(f)) stops at once.
  EXPECT_TRUE(EORamFile(f));

  // An empty file is no error: it opens with result 0 and is at its end straight away, where a
  // character read yields 26.
  WriteHostFile(dir.File("empty.dat"), "");
  ResetRamFile(f, dir.File("empty.dat"));
  EXPECT_EQ(RamFileResult, 0);
  EXPECT_TRUE(EORamFile(f));
  EXPECT_EQ(ReadCharRamFile(f), 26);
}

TEST_F(QlnRamFile, TransfersAreAllOrNothing) {
  Open("0123456789");
  char buf[16] = {};
  ReadRamFile(f, buf, 5);
  EXPECT_EQ(std::string(buf, 5), "01234");
  EXPECT_EQ(RamFilePos(f), 5);
  // Current points into Buffer and moves with the position, so after 5 bytes both stand at offset
  // 5.
  EXPECT_EQ(f.Current, f.Buffer.get() + 5);
  // A request larger than the rest is refused whole, not cut to the 5 bytes that remain, and the
  // position stays at 5.
  ReadRamFile(f, buf, 8);  // 5 remain
  EXPECT_EQ(RamFileResult, 2);
  EXPECT_EQ(RamFilePos(f), 5);
  // Cleared so that the 2 expected next must come from the negative count.
  RamFileResult = 0;
  ReadRamFile(f, buf, -1);
  EXPECT_EQ(RamFileResult, 2);
  // Neither refused read moved the position, so the next character is the one at offset 5.
  EXPECT_EQ(ReadCharRamFile(f), '5');
  // Offset 10 equals the size: one past the last byte is where EORamFile turns true.
  SeekRamFile(f, 10);
  EXPECT_EQ(ReadCharRamFile(f), 26);  // at the end, without moving
  EXPECT_EQ(RamFilePos(f), 10);
  EXPECT_TRUE(EORamFile(f));
}

TEST_F(QlnRamFile, SeeksOffTheDataReadNothing) {
  Open("0123456789");
  // A seek past the data reports 2 but still moves, so the position can lie outside the buffer and
  // the reads have to check it themselves.
  SeekRamFile(f, 20);
  EXPECT_EQ(RamFileResult, 2);
  EXPECT_EQ(RamFilePos(f), 20);
  RamFileResult = 0;
  char buf[4];
  ReadRamFile(f, buf, 1);
  EXPECT_EQ(RamFileResult, 2);
  RamFileResult = 0;
  SeekRamFile(f, -3);
  EXPECT_EQ(RamFileResult, 2);
  // With the position at -3, a read must be stopped by a check of the lower bound too; 10 - (-3)
  // would otherwise look like 13 bytes remaining. The character read gives 26, the line comes back
  // empty, and the final check shows that none of the three calls moved.
  ReadRamFile(f, buf, 1);
  EXPECT_EQ(ReadCharRamFile(f), 26);
  std::string line;
  ReadLineRamFile(f, line, 10);
  EXPECT_EQ(line, "");
  EXPECT_EQ(RamFilePos(f), -3);
}

TEST_F(QlnRamFile, WritingBuildsTheFileOnClose) {
  RewriteRamFile(f, dir.File("out.dat"));
  // While writing, Size is the room in the buffer and not the amount written; the file below ends
  // up with 10 bytes.
  EXPECT_EQ(f.Size, RamFileCapacity);
  EXPECT_FALSE(std::ifstream(dir.File("out.dat")).good());  // nothing on disk yet
  WriteRamFile(f, "abc", 3);
  WriteStrRamFile(f, "xyz");
  CloseRamFile(f);
  EXPECT_EQ(RamFileResult, 0);
  // WriteRamFile stores the 3 bytes bare, WriteStrRamFile puts a 4-byte length, low byte first,
  // before its text: 3 + 4 + 3 = 10. The count is passed to std::string because the literal
  // contains 0 bytes.
  EXPECT_EQ(ReadHostFile(dir.File("out.dat")), std::string("abc\x03\0\0\0xyz", 10));

  RewriteRamFile(f, dir.File("full.dat"));
  // Leaves exactly one free byte, so the next writes meet the boundary.
  const std::vector<char> block(RamFileCapacity - 1, 'q');
  WriteRamFile(f, block.data(), static_cast<int32_t>(block.size()));
  EXPECT_EQ(RamFileResult, 0);
  // Two bytes for one free place are refused whole; the place stays free for the "a" written
  // further down.
  WriteRamFile(f, "ab", 2);  // one byte left
  EXPECT_EQ(RamFileResult, 2);
  RamFileResult = 0;
  WriteStrRamFile(f, "");  // needs 4 bytes: nothing is written
  EXPECT_EQ(RamFileResult, 2);
  WriteRamFile(f, "a", 1);
  // After "a" the buffer is exactly full, and the seek then puts the position 100 bytes beyond it.
  // Close must not copy that many bytes from the buffer.
  SeekRamFile(f, RamFileCapacity + 100);  // writes at most the capacity
  CloseRamFile(f);
  EXPECT_EQ(ReadHostFile(dir.File("full.dat")).size(), static_cast<size_t>(RamFileCapacity));

  // The directory does not exist, which is reported as 3 by the time of the close. The file still
  // ends up closed, so the second close has nothing to do and keeps the code.
  RewriteRamFile(f, dir.File("no/such/dir/x.dat"));
  CloseRamFile(f);
  EXPECT_EQ(RamFileResult, 3);
  EXPECT_FALSE(f.IsOpen);
  CloseRamFile(f);  // a closed file is left alone
  EXPECT_EQ(RamFileResult, 3);
}

TEST_F(QlnRamFile, StringFormAndDamagedLengths) {
  RewriteRamFile(f, dir.File("s.dat"));
  WriteStrRamFile(f, "hello");
  // Written in full, although ReadDynStrRamFile cannot take it back: the 300 bytes have to be
  // skipped by hand below.
  WriteStrRamFile(f, std::string(300, 'l'));
  WriteStrRamFile(f, "dyn");
  CloseRamFile(f);
  ResetRamFile(f, dir.File("s.dat"));
  EXPECT_EQ(ReadStrRamFile(f), "hello");
  QlnString::PDynString p;
  ReadDynStrRamFile(f, p);  // a length above 255 gives no string
  EXPECT_EQ(RamFileResult, 2);
  EXPECT_EQ(p, nullptr);
  RamFileResult = 0;
  // The refused call consumed the 4 length bytes but not the text, so skipping 300 bytes lands
  // exactly on the length of "dyn". The temporary vector lives until the end of the statement,
  // which is long enough for the call.
  ReadRamFile(f, std::vector<char>(300).data(), 300);
  ReadDynStrRamFile(f, p);
  ASSERT_NE(p, nullptr);
  // The length sits in the first byte and the characters follow from p + 1, which is why 255 is
  // the longest string this form can hold.
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.get() + 1), 3), "dyn");
  CloseRamFile(f);

  // Negative lengths, one larger than the 3 bytes that follow, and INT32_MAX, which would overflow
  // if it were added to the position 4 instead of being compared with the bytes remaining.
  for (int32_t length : {-1, 1000, INT32_MAX, INT32_MIN}) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    Open(bytes + "abc");
    RamFileResult = 0;
    EXPECT_EQ(ReadStrRamFile(f), "") << length;
    EXPECT_EQ(RamFileResult, 2);
    CloseRamFile(f);
    Open(bytes + "abc");
    RamFileResult = 0;
    // On the first pass p still holds "dyn" from above, so the null check also shows that a failed
    // read clears the old string.
    ReadDynStrRamFile(f, p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(RamFileResult, 2);
    CloseRamFile(f);
  }
  // One byte where four are needed.
  Open("\x02");  // the length itself is cut off
  EXPECT_EQ(ReadStrRamFile(f), "");
  EXPECT_EQ(RamFileResult, 2);
}

// Each case lists the lines expected from repeated reads. A line takes up to maxLen - 1
// characters, but at least 1 and at most 255. With 10, "hello world" is looked at as "hello wor"
// and broken at the blank, which is dropped: "hello" is soft. Without a usable blank the cut is
// e_none, and a blank at the very start is not usable, as " abcdefgh" shows. CR, LF and CR LF each
// end a hard line, and so does the end of the file.
TEST_F(QlnRamFile, ReadLineRamFile) {
  struct Case {
    std::string bytes;
    int32_t maxLen;
    std::vector<std::pair<std::string, TEOLState>> lines;
  } cases[] = {
      {"hello world", 10, {{"hello", QlnText::e_soft}, {"world", QlnText::e_hard}}},
      {"abcdefghijklmn", 10, {{"abcdefghi", QlnText::e_none}, {"jklmn", QlnText::e_hard}}},
      {"ab\r\ncd", 10, {{"ab", QlnText::e_hard}, {"cd", QlnText::e_hard}}},
      {"ab\ncd\ref", 10, {{"ab", QlnText::e_hard}, {"cd", QlnText::e_hard}, {"ef", QlnText::e_hard}}},
      {"ab\n\ncd", 10, {{"ab", QlnText::e_hard}, {"", QlnText::e_hard}, {"cd", QlnText::e_hard}}},
      {" abcdefghijk", 10, {{" abcdefgh", QlnText::e_none}, {"ijk", QlnText::e_hard}}},
      {"abc", 1, {{"a", QlnText::e_none}, {"b", QlnText::e_none}, {"c", QlnText::e_hard}}},
      {std::string(300, 'x'), 1000, {{std::string(255, 'x'), QlnText::e_none}, {std::string(45, 'x'), QlnText::e_hard}}},
  };
  for (const Case& c : cases) {
    Open(c.bytes);
    std::vector<std::pair<std::string, TEOLState>> lines;
    std::string line;
    // The loop ends only because each call consumes something. For maxLen 1 the limit of maxLen -
    // 1 would be 0 characters and the loop would never finish, hence the minimum of one.
    while (!EORamFile(f)) {
      const TEOLState state = ReadLineRamFile(f, line, c.maxLen);
      lines.emplace_back(line, state);
    }
    EXPECT_EQ(lines, c.lines) << c.bytes;
    CloseRamFile(f);
  }
}

TEST_F(QlnRamFile, StreamOverAMemoryFile) {
  Open("0123456789");
  TRamFileStream s(&f);
  // Origin 2 subtracts the offset: 10 - 3 = 7. Stream classes usually add it, so a caller used to
  // passing negative offsets here would go the wrong way.
  EXPECT_EQ(s.Seek(3, 2), 7);  // counts back from the end
  EXPECT_EQ(s.Position(), 7);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "78");
  // At position 9 one byte is left. The stream keeps the all-or-nothing rule of the memory file
  // and returns 0, not a short count of 1.
  EXPECT_EQ(s.Read(buf, 5), 0);  // does not fit: nothing moves
  EXPECT_EQ(RamFileResult, 2);
  EXPECT_EQ(s.Seek(-4, 1), 5);
  EXPECT_EQ(s.Seek(1, 9), 5);  // an unknown origin does not move
  EXPECT_EQ(s.Seek(int64_t{2}, rtl::TSeekOrigin::soBeginning), 2);
  EXPECT_EQ(s.Size(), 10);
  RamFileResult = 0;
  // Reads from position 2 and leaves 5 bytes, so asking for 8 next must throw: ReadBuffer turns an
  // incomplete read into an exception.
  s.ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_THROW(s.ReadBuffer(buf, 8), rtl::EReadError);
}

// The memory text

class QlnRamText : public ::testing::Test {
 protected:
  void SetUp() override { RewriteRamText(); }
  void TearDown() override {
    // The hook in the clipboard test captures locals by reference and must not outlive that test.
    // Saved texts are global as well and would use up places in later tests.
    SetClipboardHook({});
    ClearAllRamTexts();
    RewriteRamText();
  }
  qlntest::TempDir dir;
};

// Reaching 65535 bytes already counts as full: the bytes are stored, but the result is 1. The
// longest text written without an error is therefore 65534 bytes.
TEST_F(QlnRamText, WritesStopBeforeTheTextReaches65535Bytes) {
  EXPECT_TRUE(EOFRamText());
  WriteRamTextL(std::string(65535, 'a'));
  EXPECT_EQ(RamTextResult, 1);
  EXPECT_EQ(RamTextSize(), 65535);
  WriteRamText("x");  // full until rewritten
  EXPECT_EQ(RamTextResult, 1);

  RewriteRamText();
  WriteRamTextL(std::string(65534, 'a'));
  EXPECT_EQ(RamTextResult, 0);
  EXPECT_EQ(RamTextSize(), 65534);
  // The line end needs two bytes and one is free, so only the first is stored. Unlike memory
  // files, the memory text accepts part of a write.
  WriteLnRamText("");
  EXPECT_EQ(RamTextResult, 1);
  EXPECT_EQ(RamTextSize(), 65535);

  RewriteRamText();
  WriteRamText(std::string(300, 'b'));  // a short string holds 255
  EXPECT_EQ(RamTextSize(), 255);
  WriteLnRamTextL("c");
  EXPECT_EQ(RamTextView(), std::string(255, 'b') + "c\r\n");
}

TEST_F(QlnRamText, ReadingCharactersAndLines) {
  WriteRamText("abcdef");
  ResetRamText();
  std::string s;
  ReadRamText(s, 4);
  EXPECT_EQ(s, "abcd");
  // 70000 - 65536 = 4464 is still more than the 2 characters left; the read delivers those two
  // instead of refusing.
  ReadRamTextL(s, 70000);  // N taken as 16 bits: 4464
  EXPECT_EQ(s, "ef");
  EXPECT_TRUE(EOFRamText());
  // A read that starts at the end sets 2 and does not touch the string, so a caller who ignores
  // the result would take the old contents for new data.
  s = "kept";
  ReadRamText(s, 1);
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(RamTextResult, 2);
  EXPECT_TRUE(EOFRamText());

  ResetRamText();
  char p[8];
  // The filler makes stray writes visible: 3 characters and the closing 0 occupy p[0] to p[3], and
  // p[4] must stay as it was.
  std::memset(p, '#', sizeof p);
  ReadRamTextStr(p, 3);
  EXPECT_STREQ(p, "abc");
  EXPECT_EQ(p[4], '#');
  ReadRamTextStr(p, -1);  // a negative count reads nothing
  EXPECT_STREQ(p, "");

  RewriteRamText();
  WriteRamText("ab\rcd\r\n");
  WriteRamTextL(std::string(300, 'x'));
  ResetRamText();
  // A lone CR does not end a line here, whereas ReadLineRamFile accepts it as a line end.
  EXPECT_EQ(ReadLnRamTextL(s), QlnText::e_hard);
  EXPECT_EQ(s, "ab\rcd");
  EXPECT_EQ(ReadLnRamText(s, 1000), QlnText::e_none);  // at most 255
  EXPECT_EQ(s, std::string(255, 'x'));
  // The 300 characters come out as 255 + 10 + 35. The final piece is e_none too, because no line
  // end follows it; ReadLineRamFile would call it hard at the end of its data.
  EXPECT_EQ(ReadLnRamText(s, 10), QlnText::e_none);
  EXPECT_EQ(s, std::string(10, 'x'));
  EXPECT_EQ(ReadLnRamTextL(s), QlnText::e_none);
  EXPECT_EQ(s, std::string(35, 'x'));
  EXPECT_EQ(ReadLnRamTextL(s), QlnText::e_none);  // at the end: empty, no error
  EXPECT_EQ(s, "");
  EXPECT_EQ(RamTextResult, 0);
  EXPECT_TRUE(EOFRamText());
}

TEST_F(QlnRamText, ReadsNeverLeaveTheBuffer) {
  // Written without a rewind, then read: the read position is not the write
  // position, and a read must still stay inside the buffer.
  WriteRamTextL(std::string(65000, 'w'));
  std::string s;
  // The requests add up to far more than the buffer holds, so a position that was advanced without
  // a check would run out of it.
  for (int i = 0; i < 300; ++i) ReadRamTextL(s, 65535);
  ReadLnRamTextL(s);
  // Room for 65535 characters and the closing 0, the most this call can be asked to write.
  std::vector<char> p(65536, '#');
  ReadRamTextStr(p.data(), 65535);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(RamTextSize(), 65000);
  EXPECT_EQ(RamTextView(), std::string(65000, 'w'));
}

// Returns 1 when the marker was replaced and 0 when nothing was done, the reverse of
// InsertRamText. An absent marker, an empty one and a result that is too long all count as nothing
// done.
TEST_F(QlnRamText, InsertRamTextPChar) {
  WriteRamText("abc");
  EXPECT_EQ(InsertRamTextPChar("###", "word"), 0);  // absent
  EXPECT_EQ(InsertRamTextPChar("", "word"), 0);
  RewriteRamText();
  WriteRamText("a###b");
  // 5 bytes lose a 3-byte marker and gain 5 bytes: 5 - 3 + 5 = 7.
  EXPECT_EQ(InsertRamTextPChar("###", "hello"), 1);
  EXPECT_EQ(RamTextView(), "ahellob");
  EXPECT_EQ(RamTextSize(), 7);
  WriteRamText("!");  // the position is at the end of the text
  EXPECT_EQ(RamTextView(), "ahellob!");

  EXPECT_EQ(InsertRamTextPChar("hello", ""), 1);  // a shorter text leaves no rest behind
  EXPECT_EQ(RamTextView(), "ab!");
  testing::internal::CaptureStdout();
  CGIOutRamText();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ab!");

  RewriteRamText();
  WriteRamTextL(std::string(65530, 'x'));
  WriteRamText("#");
  // 65531 - 1 + 5 = 65535 just fits. One byte more, as in the next call, is refused and leaves the
  // text as it was.
  EXPECT_EQ(InsertRamTextPChar("#", "12345"), 1);  // exactly 65535
  EXPECT_EQ(RamTextSize(), 65535);
  EXPECT_EQ(InsertRamTextPChar("x", "yy"), 0);  // would exceed
  EXPECT_EQ(RamTextSize(), 65535);
}

TEST_F(QlnRamText, InsertRamTextAndInsertString) {
  WriteRamText(std::string("ab\0c<M>d", 8));
  // Here 0 means success, and 1 an absent or empty marker. The marker lies behind a 0 byte, so the
  // search has to go by the text's length: 8 - 3 + 2 = 7 bytes remain.
  EXPECT_EQ(InsertRamText("<M>", "XY"), 0);  // 0 bytes do not end the search
  EXPECT_EQ(RamTextView(), std::string("ab\0cXYd", 7));
  EXPECT_EQ(InsertRamText("<M>", "XY"), 1);
  EXPECT_EQ(InsertRamText("", "XY"), 1);

  RewriteRamText();
  WriteRamText("Dear <NAME>, <X>");
  std::string name = "A<B";
  // With 1 as the last argument "<" is inserted as "&lt;". The string is emptied by the call, so a
  // caller who still needs it must keep a copy.
  EXPECT_EQ(InsertString("<NAME>", name, 1), 1);
  EXPECT_EQ(name, "");
  EXPECT_EQ(RamTextView(), "Dear A&lt;B, <X>");
  std::string empty;
  EXPECT_EQ(InsertString("<X>", empty, 0), 1);  // an empty text removes the marker
  EXPECT_EQ(RamTextView(), "Dear A&lt;B, ");
  std::string none = "z";
  EXPECT_EQ(InsertString("<absent>", none, 0), 0);
}

TEST_F(QlnRamText, CopyingBetweenFilesAndTheMemoryText) {
  WriteRamText("text\r\nmore");
  // The name RAMTEXT, in capitals or small letters, stands for the memory text, and "con" for
  // standard output.
  EXPECT_EQ(DoCopyFile("RAMTEXT", dir.File("out.txt")), 0);
  EXPECT_EQ(ReadHostFile(dir.File("out.txt")), "text\r\nmore");

  testing::internal::CaptureStdout();
  EXPECT_EQ(DoCopyFile("ramtext", "con"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "text\r\nmore");

  std::string big(70000, 'b');
  // Offset 65534 is the last one that fits, so finding the E at the back proves the cut is neither
  // early nor late. The cut itself is not reported: the copy returns 0.
  big[65534] = 'E';
  WriteHostFile(dir.File("big.txt"), big);
  EXPECT_EQ(DoCopyFile(dir.File("big.txt"), "ramtext"), 0);
  EXPECT_EQ(RamTextSize(), 65535);
  EXPECT_EQ(RamTextView().back(), 'E');

  // A copy between two files does not pass through the memory text, which still has its 65535
  // bytes in the check below.
  EXPECT_EQ(DoCopyFile(dir.File("out.txt"), dir.File("copy.txt")), 0);
  EXPECT_EQ(ReadHostFile(dir.File("copy.txt")), "text\r\nmore");

  EXPECT_EQ(ToRamText(dir.File("missing.txt")), 2);
  EXPECT_EQ(RamTextSize(), 65535);  // unchanged
  EXPECT_EQ(FromRamText(dir.File("no/dir/x.txt")), 3);
}

TEST_F(QlnRamText, LineListsFromAndToTheMemoryText) {
  WriteRamTextL("one\r\ntwo\nthree\r" + std::string(300, 'x'));
  QlnText::TTextZeile* list = nullptr;
  EXPECT_EQ(ReadTextRam(list, true, 10), 0);
  std::vector<std::pair<std::string, TEOLState>> lines;
  // LF, CR and CR LF are all taken as hard ends. The 300 characters are split into 255 + 45, and
  // both parts are e_none because no line end follows.
  for (auto* l = list; l; l = l->Next) lines.emplace_back(QlnText::LineText(*l), l->EOL);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, TEOLState>>{{"one", QlnText::e_hard},
                                                                   {"two", QlnText::e_hard},
                                                                   {"three", QlnText::e_hard},
                                                                   {std::string(255, 'x'), QlnText::e_none},
                                                                   {std::string(45, 'x'), QlnText::e_none}}));

  // Writing replaces the old text. Hard lines get CR LF whatever they ended with before, and
  // e_none lines are joined without anything between them, which restores the run of 300.
  EXPECT_EQ(WriteTextRam(list, true), 0);
  EXPECT_EQ(RamTextView(), "one\r\ntwo\r\nthree\r\n" + std::string(300, 'x'));
  QlnText::LoescheText(list);

  RewriteRamText();
  WriteRamText(std::string("a\0b", 3));  // a 0 byte ends the text
  ReadTextRam(list, false, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(QlnText::LineText(*list), "a");
  EXPECT_EQ(list->Next, nullptr);
  QlnText::LoescheText(list);

  // Trailing blanks of hard lines are dropped; OEM is converted unless Ansi.
  QlnText::TTextZeile* first = nullptr;
  QlnText::TTextZeile* last = nullptr;
  // 0x81 is the u umlaut in the OEM code page and becomes 0xFC in the Windows one.
  std::string s = "gr\x81n   ";
  QlnText::AppendString(s, first, last, QlnText::e_hard);
  s = "soft ";
  QlnText::AppendString(s, first, last, QlnText::e_soft);
  s = "end";
  QlnText::AppendString(s, first, last, QlnText::e_none);
  EXPECT_EQ(WriteTextRam(first, false), 0);
  // The soft line keeps its own blank and its soft end adds another, hence two blanks before
  // "end". The last line is e_none and gets no line end.
  EXPECT_EQ(RamTextView(), "gr\xFCn\r\nsoft  end");
  QlnText::LoescheText(first);
}

TEST_F(QlnRamText, SavedTexts) {
  WriteRamText("first");
  SaveRamText("One");
  RewriteRamText();
  WriteRamText("second");
  SaveRamText("ONE");  // the same name in other letters: replaced
  RewriteRamText();
  EXPECT_TRUE(RestoreRamText("one"));
  EXPECT_EQ(RamTextView(), "second");
  EXPECT_FALSE(RestoreRamText("unknown"));
  EXPECT_EQ(RamTextView(), "second");

  // Together with "one" this makes 20 names, each of the new ones holding "second". Restoring n18
  // below therefore brings back "second" and not the current "21st".
  for (int i = 0; i < 19; ++i) SaveRamText("n" + std::to_string(i));
  RewriteRamText();
  WriteRamText("21st");
  SaveRamText("twentyfirst");  // 20 are saved: nothing happens
  EXPECT_FALSE(RestoreRamText("twentyfirst"));
  EXPECT_TRUE(RestoreRamText("n18"));
  EXPECT_EQ(RamTextView(), "second");

  ClearAllRamTexts();
  EXPECT_FALSE(RestoreRamText("one"));
}

TEST_F(QlnRamText, ClipboardThroughAnInstalledHook) {
  WriteRamText("to clip");
  SysTextToClipBoard(nullptr);  // no hook: nothing happens
  SysTextFromClipBoard(nullptr);
  EXPECT_EQ(RamTextView(), "to clip");

  std::string clipboard;
  // The handle is only passed through to the hook and never dereferenced, so a made-up value will
  // do.
  void* window = reinterpret_cast<void*>(0x1234);
  SetClipboardHook({[&](TWindowHandle w, std::string_view text) {
                      EXPECT_EQ(w, window);
                      clipboard = text;
                      return true;
                    },
                    [&](TWindowHandle, std::string& text) {
                      text = clipboard;
                      return true;
                    }});
  SysTextToClipBoard(window);
  EXPECT_EQ(clipboard, "to clip");
  clipboard = std::string(70000, 'c');
  SysTextFromClipBoard(window);
  EXPECT_EQ(RamTextSize(), 65535);  // cut to the buffer
  // The clipboard text is taken up to its first 0 byte, so "rest" is dropped.
  clipboard = std::string("short\0rest", 10);
  SysTextFromClipBoard(window);
  EXPECT_EQ(RamTextView(), "short");
  std::string s;
  ReadRamText(s, 10);  // positioned for reading
  EXPECT_EQ(s, "short");
}

}  // namespace
