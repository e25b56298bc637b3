/*
 * Drives the CGI layer without a web server: the procedure variables for writing, reading and
 * looking up environment values point at plain functions backed by globals. A test fills the
 * environment and the input, calls CgiInit, and then looks at the parameters, at how much input
 * was consumed or at the list of writes. The fixture empties those globals before each test and
 * puts the former procedures and the content limit back afterwards.
 */
#include "expressions/QlnCgi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/QlnRamFiles.h"

namespace {

// The request and the answer of one test, through the procedure variables.
std::map<std::string, std::string> environment;
std::string input;
size_t inputPos = 0;
std::vector<std::string> writes;
// The largest Count asked for in a single read; it shows whether a body was fetched in pieces.
int64_t largestRead = 0;

// Each call becomes one element, so a test sees how the output was split and not just its text.
int16_t TestWrite(const char* Text) {
  writes.emplace_back(Text);
  return 0;
}

int16_t TestRead(char* Buffer, int16_t Count) {
  largestRead = std::max<int64_t>(largestRead, Count);
  // Hands out at most what is left, so an exhausted input answers with 0 bytes.
  const size_t n = std::min(input.size() - inputPos, static_cast<size_t>(Count));
  std::memcpy(Buffer, input.data() + inputPos, n);
  inputPos += n;
  return static_cast<int16_t>(n);
}

int32_t TestGetVariable(const char* Name, char* Buffer, int32_t Size) {
  const auto it = environment.find(Name);
  if (it == environment.end()) return 0;
  const auto length = static_cast<int32_t>(it->second.size());
  // A value that does not fit together with its NUL is not copied; the result is then the size
  // needed. For 1000 characters that is 1001, and a result above Size tells the caller to come
  // again with a larger buffer.
  if (length >= Size) return length + 1;
  std::memcpy(Buffer, it->second.c_str(), it->second.size() + 1);
  return length;
}

class Cgi : public ::testing::Test {
 protected:
  Cgi() {
    environment.clear();
    input.clear();
    inputPos = 0;
    writes.clear();
    largestRead = 0;
    QlnCgi::CGIWrite = TestWrite;
    QlnCgi::CGIRead = TestRead;
    QlnCgi::CGIGetVariable = TestGetVariable;
  }
  // CgiExit runs first, while the test procedures are still in place.
  ~Cgi() override {
    QlnCgi::CgiExit();
    QlnCgi::CGIWrite = saved.write;
    QlnCgi::CGIRead = saved.read;
    QlnCgi::CGIGetVariable = saved.get;
    QlnCgi::MaxContentLength = QlnCgi::DefaultMaxContentLength;
  }

  // These initializers run before the constructor's body, so they catch the procedures that were
  // set before the test's own.
  struct {
    QlnCgi::TCGIWriteProc write = QlnCgi::CGIWrite;
    QlnCgi::TCGIReadProc read = QlnCgi::CGIRead;
    QlnCgi::TCGIGetVariableProc get = QlnCgi::CGIGetVariable;
  } saved;
};

TEST_F(Cgi, QueryStringAndBody) {
  // The name a comes twice here and once more in the body, and its first value wins. The malformed
  // %zz yields a NUL, so k has three characters.
  environment["QUERY_STRING"] = "a=1&b=hello+world&a=2&j=%6a&k=%4A%41%zz";
  environment["CONTENT_LENGTH"] = "7";
  input = "a=2&c=3 and more";
  EXPECT_TRUE(QlnCgi::CgiInit());
  const struct {
    const char* name;
    const char* value;
  } cases[] = {{"a", "1"}, {"B", "hello world"}, {"c", "3"}, {"j", "j"}, {"K", "JA\0"}, {"none", ""}};
  // The value of k contains a NUL, where strlen would stop at 2; hence the explicit 3.
  for (const auto& c : cases) EXPECT_EQ(QlnCgi::CGIFindParameter(c.name), std::string(c.value, c.name[0] == 'K' ? 3 : std::strlen(c.value))) << c.name;
  EXPECT_EQ(inputPos, 7u);  // exactly the body, not what follows it
  // Pre-order: a (the root), b right of it, j right of b with c (from the
  // body) left of j and k right of it.
  std::vector<std::string> names;
  // Index 5 lies behind the five names and yields a single NUL character.
  for (int i = 0; i < 6; ++i) names.push_back(QlnCgi::CGIGetParamName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "j", "c", "k", std::string(1, '\0')}));
  // A new request forgets the old one.
  environment.clear();
  environment["QUERY_STRING"] = "z=1";
  EXPECT_TRUE(QlnCgi::CgiInit());
  EXPECT_EQ(QlnCgi::CGIFindParameter("a"), "");
  EXPECT_EQ(QlnCgi::CGIFindParameter("z"), "1");
}

TEST_F(Cgi, LongValuesAndTextParametersBecomeMemoryTexts) {
  const std::string long300(300, 'x'), long255(255, 'y');
  // 300 characters are too many for a plain value, 255 are not. TEXT1 goes to a memory text by its
  // name, however short it is; %43 becomes C and the second = is dropped.
  environment["QUERY_STRING"] = "x=" + long300 + "&y=" + long255 + "&TEXT1=ab%43=d&other=1";
  EXPECT_TRUE(QlnCgi::CgiInit());
  EXPECT_EQ(QlnCgi::CGIFindParameter("x"), long300);
  EXPECT_TRUE(QlnRamFiles::RestoreRamText("x"));
  EXPECT_EQ(QlnRamFiles::RamTextView(), long300);
  EXPECT_FALSE(QlnRamFiles::RestoreRamText("y"));
  EXPECT_EQ(QlnCgi::CGIFindParameter("text1"), "abCd");
  EXPECT_EQ(QlnRamFiles::RamTextView(), "abCd");
}

TEST_F(Cgi, BadContentLengthsAreRefusedBeforeReading) {
  input = std::string(100, 'q');
  // 16777217 is 16 * 1024 * 1024 + 1, and the twenty nines exceed 64 bits. The other texts are not
  // made of decimal digits alone.
  for (const char* bad : {"-1", "16777217", "99999999999999999999", "12x", " 7", "0x10", "+7"}) {
    environment["QUERY_STRING"] = "a=1";
    environment["CONTENT_LENGTH"] = bad;
    EXPECT_FALSE(QlnCgi::CgiInit()) << bad;
    EXPECT_EQ(inputPos, 0u) << bad;
    // The query string is parsed even though the body is refused.
    EXPECT_EQ(QlnCgi::CGIFindParameter("a"), "1") << bad;
  }
  QlnCgi::MaxContentLength = 10;
  environment["CONTENT_LENGTH"] = "11";
  EXPECT_FALSE(QlnCgi::CgiInit());
  environment["CONTENT_LENGTH"] = "10";
  EXPECT_TRUE(QlnCgi::CgiInit());
  EXPECT_EQ(inputPos, 10u);
}

TEST_F(Cgi, LargeBodiesAreReadInPieces) {
  // The announced length is 100004, so reads of at most 32767 bytes have to come at least four
  // times.
  const std::string value(100000, 'v');
  input = "big=" + value;
  environment["CONTENT_LENGTH"] = std::to_string(input.size());
  EXPECT_TRUE(QlnCgi::CgiInit());
  EXPECT_EQ(QlnCgi::CGIFindParameter("big"), value);
  EXPECT_LE(largestRead, 32767);
  // A body shorter than announced is parsed as far as it came.
  input = "s=1";
  inputPos = 0;
  // After 3 of 50 bytes the next read returns 0, and reading has to stop there.
  environment["CONTENT_LENGTH"] = "50";
  EXPECT_TRUE(QlnCgi::CgiInit());
  EXPECT_EQ(QlnCgi::CGIFindParameter("s"), "1");
}

TEST_F(Cgi, ManyNamesInOrderNeitherOverflowNorSlowDownFreeing) {
  std::string query;
  // Ascending names turn an unbalanced binary tree into a chain 20000 deep, where recursion per
  // node could exhaust the stack.
  for (int i = 0; i < 20000; ++i) query += (i ? "&n" : "n") + std::to_string(100000 + i) + "=1";
  environment["QUERY_STRING"] = query;
  EXPECT_TRUE(QlnCgi::CgiInit());
  EXPECT_EQ(QlnCgi::CGIGetParamName(19999), "n119999");
}

TEST_F(Cgi, Output) {
  QlnCgi::CGIOutLn("x");
  EXPECT_EQ(writes, (std::vector<std::string>{"x", "\r\n"}));
  writes.clear();
  QlnCgi::CGIOutHTM("a<");
  EXPECT_EQ(writes, (std::vector<std::string>{"a", "&lt;"}));
  writes.clear();
  QlnCgi::CGIOut(std::string(300, 'o'));
  // One write of 255 characters; the other 45 are dropped.
  EXPECT_EQ(writes, (std::vector<std::string>{std::string(255, 'o')}));
}

TEST_F(Cgi, EnvironmentValuesOfAnyLength) {
  environment["LONG"] = std::string(1000, 'l');
  EXPECT_EQ(QlnCgi::GetVariable("LONG"), std::string(1000, 'l'));
  EXPECT_EQ(QlnCgi::GetVariable("UNSET"), "");
}

}  // namespace
