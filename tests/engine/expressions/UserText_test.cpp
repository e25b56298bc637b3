#include "expressions/UserText.h"

#include <gtest/gtest.h>

#include <string>

#include "ExprFixture.h"
#include "ChildProcess.h"
#include "TempDir.h"
#include "expressions/QlnBuiltIns.h"
#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnRamFiles.h"

namespace {

using QlnVariant::TQlnVariant;

// Text-file built-ins with the action switch on; every slot closed after
// each test.
class TextFiles : public exprtest::Expr {
 protected:
  TextFiles() : allow(*solver, true) { solver->SystemFunctions = &library; }
  ~TextFiles() override {
    UserText::CloseAllTextFiles();
    UserText::StandardText = false;
    solver->SystemFunctions = nullptr;
  }

  // The text of Text with the single quotes of a file name.
  std::string Quoted(const std::string& Path) { return "'" + Path + "'"; }

  int16_t ErrorOf(const std::string& Text) {
    TQlnVariant v;
    return Solve(Text, v);
  }

  QlnSolver::ActionScope allow;
  QlnBuiltIns::TQlnBuiltIns library;
  qlntest::TempDir dir;
};

TEST_F(TextFiles, WriteThenReadLines) {
  const std::string f = Quoted(dir.File("t.txt"));
  EXPECT_EQ(Number("Rewrite(" + f + ")"), 1);
  EXPECT_EQ(Text("Writeln(1, 'abc')"), "abc");
  EXPECT_EQ(Text("Write(1, 'de')"), "de");
  EXPECT_EQ(Number("Close(1)"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.txt")), "abc\r\nde");
  EXPECT_EQ(Number("TAppend(" + f + ")"), 1);
  EXPECT_EQ(Text("Writeln(1, 'f')"), "f");
  EXPECT_EQ(Number("Close(1)"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.txt")), "abc\r\ndef\r\n");
  EXPECT_EQ(Number("Reset(" + f + ")"), 1);
  EXPECT_EQ(Text("Read(1)"), "a");
  EXPECT_EQ(Text("ReadLn(1)"), "bc");
  EXPECT_EQ(Number("EoT(1)"), 0);
  EXPECT_EQ(Text("ReadLn(1)"), "def");
  EXPECT_EQ(Number("EoT(1)"), 1);
  EXPECT_EQ(Text("ReadLn(1)"), "");
  // An I/O failure says what happened, not what an engine message of the
  // same number would say.
  EXPECT_EQ(ErrorOf("Write(1, 'x')"), 3);
  EXPECT_EQ(QlnError::Missed.Str(), dir.File("t.txt") + " (file not open for output, I/O result 105)");
  EXPECT_NE(services.LastErrorText.find("file not open for output"), std::string::npos) << services.LastErrorText;
}

TEST_F(TextFiles, LineEndsAndCtrlZ) {
  qlntest::WriteHostFile(dir.File("r.txt"), "a\r\nb\nc\x1a" "d\r\ne\x1a");
  EXPECT_EQ(Number("Reset(" + Quoted(dir.File("r.txt")) + ")"), 1);
  for (const char* line : {"a", "b", "c\x1a" "d", "e"}) EXPECT_EQ(Text("ReadLn(1)"), line);
  EXPECT_EQ(Number("EoT(1)"), 1);
}

TEST_F(TextFiles, ReadLnStopsAtTheTextCap) {
  constexpr size_t cap = UserText::MaxLineLength;
  // A line of exactly the cap, ended by CR LF across the cap, then a line
  // beyond it, then a short one.
  qlntest::WriteHostFile(dir.File("big.txt"), std::string(cap, 'a') + "\r\n" + std::string(cap + 5, 'b') + "\nc\r\n");
  EXPECT_EQ(Number("Reset(" + Quoted(dir.File("big.txt")) + ")"), 1);
  EXPECT_EQ(Number("Length(ReadLn(1))"), static_cast<double>(cap));
  EXPECT_EQ(ErrorOf("ReadLn(1)"), QlnErr::IllegalOperand);
  // The rest of the long line stays for the next read; the file goes on.
  EXPECT_EQ(Text("ReadLn(1)"), "bbbbb");
  EXPECT_EQ(Text("ReadLn(1)"), "c");
  EXPECT_EQ(Number("EoT(1)"), 1);
}

TEST_F(TextFiles, AppendWritesOverAFinalCtrlZ) {
  // The Ctrl-Z that ends a file's text gives way to the appended text; one
  // inside the text stays, and so does a final one when nothing is written.
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"a\r\n\x1a", "a\r\nb\r\n"},
      {"a\r\n", "a\r\nb\r\n"},
      {"", "b\r\n"},
      {"\x1a", "b\r\n"},
      {"a\x1a" "c\r\n", "a\x1a" "c\r\nb\r\n"},
  };
  const std::string f = dir.File("a.txt");
  for (const auto& c : cases) {
    qlntest::WriteHostFile(f, c.before);
    EXPECT_EQ(Number("TAppend(" + Quoted(f) + ")"), 1);
    EXPECT_EQ(Text("Writeln(1, 'b')"), "b");
    EXPECT_EQ(Number("Close(1)"), 0);
    EXPECT_EQ(qlntest::ReadHostFile(f), c.after) << c.before;
  }
  qlntest::WriteHostFile(f, "a\x1a");
  EXPECT_EQ(Number("TAppend(" + Quoted(f) + ")"), 1);
  EXPECT_EQ(Number("Close(1)"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(f), "a\x1a");
  EXPECT_EQ(Number("Reset(" + Quoted(f) + ")"), 1);
  EXPECT_EQ(Text("ReadLn(1)"), "a");
  EXPECT_EQ(Number("EoT(1)"), 1);
}

TEST_F(TextFiles, ReadCounts) {
  qlntest::WriteHostFile(dir.File("long.txt"), std::string(400, 'x'));
  EXPECT_EQ(Number("Reset(" + Quoted(dir.File("long.txt")) + ")"), 1);
  EXPECT_EQ(Text("Read(1, 300)").size(), 255u);
  EXPECT_EQ(Text("Read(1, 0)"), "");
  QlnRamFiles::RewriteRamText();
  QlnRamFiles::WriteRamTextL(std::string(400, 'r'));
  EXPECT_EQ(Number("Reset('RAMTEXT')"), 255);
  EXPECT_EQ(Text("Read(255, 300)").size(), 300u);
  EXPECT_EQ(Text("Read(255, 100)").size(), 100u);
  EXPECT_EQ(ErrorOf("Read(255, 1)"), 2);  // read past the end
  EXPECT_EQ(QlnError::Missed.Str(), "RAMTEXT (read past the end of the memory text)");
}

TEST_F(TextFiles, MemoryText) {
  EXPECT_EQ(Number("Rewrite(' ramtext ')"), 255);
  EXPECT_EQ(Text("Writeln(255, 'one')"), "one");
  EXPECT_EQ(Number("Reset(' ramtext ')"), 255);
  EXPECT_EQ(Text("ReadLn(255)"), "one");
  EXPECT_EQ(Text("ReadLn(255)"), "");
  EXPECT_EQ(Number("EoT(255)"), 1);
  EXPECT_EQ(Number("TAppend('RAMTEXT')"), 255);
  EXPECT_EQ(QlnRamFiles::RamTextSize(), 0);
}

TEST_F(TextFiles, SlotsAndHandles) {
  // A missing file: 0 without an error; names without a file part: 26.
  EXPECT_EQ(Number("Reset(" + Quoted(dir.File("missing.txt")) + ")"), 0);
  EXPECT_EQ(ErrorOf("Reset('')"), 26);
  EXPECT_EQ(ErrorOf("Reset(" + Quoted(dir.Path() + "/") + ")"), 26);
  // A failed open that is no missing file is reported.
  EXPECT_EQ(ErrorOf("Rewrite(" + Quoted(dir.File("no/such/dir.txt")) + ")"), 3);
  EXPECT_EQ(QlnError::Missed.Str(), dir.File("no/such/dir.txt") + " (path not found, I/O result 3)");
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(Number("Rewrite(" + Quoted(dir.File(std::to_string(i))) + ")"), i);
  EXPECT_EQ(Number("Rewrite(" + Quoted(dir.File("4")) + ")"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("4")), "");
  EXPECT_FALSE(QlnFile::Existiert(dir.File("4")));
  EXPECT_EQ(Number("Close(1)"), 0);
  EXPECT_EQ(Number("Rewrite(" + Quoted(dir.File("5")) + ")"), 1);
  // Handles that name no file.
  EXPECT_EQ(ErrorOf("Write(7, 'x')"), 18);
  EXPECT_EQ(ErrorOf("ReadLn(7)"), 18);
  EXPECT_EQ(Number("EoT(7)"), 18);
  EXPECT_EQ(Number("Close(7)"), 18);
  // The 0 of a failed open does not write to standard output.
  EXPECT_EQ(ErrorOf("Write(0, 'x')"), 18);
}

TEST_F(TextFiles, NothingHappensWithoutPermission) {
  QlnSolver::ActionScope deny(*solver, false);
  EXPECT_EQ(Number("Rewrite(" + Quoted(dir.File("w.txt")) + ")"), 0);
  EXPECT_FALSE(QlnFile::Existiert(dir.File("w.txt")));
  EXPECT_EQ(Text("Write(7, 'x')"), "x");
  EXPECT_EQ(Text("ReadLn(7)"), "");
  EXPECT_EQ(Number("Close(7)"), 0);
  EXPECT_EQ(ErrorOf("Write(7 'x')"), 56);
}

}  // namespace

namespace {

// Text handle 0 in a process of its own: the child's standard input and
// output are pipes of the test, and its answers share its standard output.
TEST(StandardText, HandleZeroIsTheProcessStandardInputAndOutput) {
  qlntest::ChildProcess child;
  // Until the program sets StandardText, handle 0 names no file and nothing
  // reaches standard output.
  EXPECT_EQ(child.Command("expr Writeln(0, 'x')"), "err 18");
  EXPECT_EQ(child.Command("expr ReadLn(0)"), "err 18");
  EXPECT_EQ(child.Command("expr-stdtext 1"), "ok");
  child.Send("expr Writeln(0, 'hello') + Write(0, 'ab') + '!'");
  EXPECT_EQ(child.Reply(), "hello\r");
  EXPECT_EQ(child.Reply(), "abok helloab!");
  // Lines come from standard input, ended by CR LF or LF alone.
  child.Send("expr Upper(ReadLn(0)) + '|' + ReadLn(0)");
  child.Send("line one\r");
  child.Send("two");
  EXPECT_EQ(child.Reply(), "ok LINE ONE|two");
  // Read takes single characters, line ends too; EoT waits for input.
  child.Send("expr Read(0, 3) + '|' + Read(0) + '|' + Str(EoT(0)) + '|' + ReadLn(0)");
  child.Send("abcdef");
  EXPECT_EQ(child.Reply(), "ok abc|d|0|ef");
  EXPECT_EQ(child.Command("expr Close(0) + EoT(7)"), "ok 18");  // Close(0) does nothing
  EXPECT_EQ(child.Command("expr-stdtext 0"), "ok");
  EXPECT_EQ(child.Command("expr Write(0, 'x')"), "err 18");
}

}  // namespace
