// The column names a preview of an import offers: the first record of a
// delimited text read with the caller's settings, the field names of a
// dBase header; whole names only, and never more of the file than the
// preview needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using qlntest::TempDir;

// The names the call wrote, or its negative answer as the only entry.
std::vector<std::string> Names(const std::string& file, uint8_t format, char separator, char quote,
                               int32_t size = 4096) {
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
  const int32_t count = QlnFileGetColumnNames(file.c_str(), format, separator, quote, 0, buffer.data(), size);
  EXPECT_EQ(buffer[static_cast<size_t>(size)], '#');  // nothing past Size
  if (count < 0) return {std::to_string(count)};
  std::vector<std::string> names;
  const char* at = buffer.data();
  for (int32_t i = 0; i < count; ++i) {
    names.emplace_back(at);
    at += names.back().size() + 1;
  }
  return names;
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(EngFileColumns, TheFirstRecordOfATextIsReadWithTheCallersSettings) {
  TempDir dir;
  const std::string file = dir.File("in.txt");
  Write(file, "\"a,1\",b ,\"say \"\"x\"\"\"\r\nnext,line\r\n");
  EXPECT_EQ(Names(file, 1, ',', '"'), (std::vector<std::string>{"a,1", "b", "say \"x\""}));
  EXPECT_EQ(Names(file, 1, ';', 0), (std::vector<std::string>{"\"a,1\",b ,\"say \"\"x\"\"\""}));
  // Whole names only: a buffer of 6 bytes holds "a,1" and "b".
  EXPECT_EQ(Names(file, 1, ',', '"', 6), (std::vector<std::string>{"a,1", "b"}));
  EXPECT_EQ(Names(file, 1, ',', '"', 0), std::vector<std::string>{});
  EXPECT_EQ(QlnFileGetColumnNames(file.c_str(), 1, ',', '"', 0, nullptr, 100), 0);
  // Settings the reader refuses, another format, no file.
  EXPECT_EQ(Names(file, 1, '\0', '"'), std::vector<std::string>{"-205"});
  EXPECT_EQ(Names(file, 1, '"', '"'), std::vector<std::string>{"-205"});
  EXPECT_EQ(Names(file, 2, ',', '"'), std::vector<std::string>{"-205"});
  EXPECT_EQ(Names(dir.File("none.txt"), 1, ',', '"'), std::vector<std::string>{"-205"});
  EXPECT_EQ(QlnFileGetColumnNames(nullptr, 1, ',', '"', 0, nullptr, 0), -205);
  EXPECT_EQ(QlnFileGetColumnNames("", 1, ',', '"', 0, nullptr, 0), -205);
}

TEST(EngFileColumns, ARecordLongerThanThePreviewReadsIsRefused) {
  TempDir dir;
  const std::string file = dir.File("long.txt");
  Write(file, std::string(70000, 'x') + "\r\n");
  EXPECT_EQ(Names(file, 1, ',', '"'), std::vector<std::string>{"-205"});
  Write(file, std::string(60000, 'x') + "\r\n");
  EXPECT_EQ(Names(file, 1, ',', '"', 70000).at(0).size(), 60000u);
}

TEST(EngFileColumns, TheFieldNamesOfADBaseHeader) {
  TempDir dir;
  const std::string file = dir.File("in.dbf");
  // Version 3, no records, two fields NAME (C 10) and QTY (N 5).
  std::string header(32 + 2 * 32 + 1, '\0');
  header[0] = 0x03;
  header[8] = static_cast<char>(header.size());
  header[10] = 16;
  header.replace(32, 4, "NAME");
  header[32 + 11] = 'C';
  header[32 + 16] = 10;
  header.replace(64, 3, "QTY");
  header[64 + 11] = 'N';
  header[64 + 16] = 5;
  header[96] = 0x0D;
  Write(file, header);
  EXPECT_EQ(Names(file, 0, 0, 0), (std::vector<std::string>{"NAME", "QTY"}));
  Write(file, "not a dBase file at all, but long enough for a header");
  EXPECT_EQ(Names(file, 0, 0, 0), std::vector<std::string>{"-205"});
}

}  // namespace
