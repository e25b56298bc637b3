// Helpers of the container tests: raw bytes of the host file, a fixture
// with a new open container, and patching of containers on disk to make
// them damaged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "foundation/vlCompoundFile.h"

namespace qlntest {

inline std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Overwrites bytes of a closed container.
inline void PatchHostFile(const std::string& path, int64_t offset, const void* data, size_t count) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
}

inline void PatchInt32(const std::string& path, int64_t offset, int32_t value) {
  PatchHostFile(path, offset, &value, 4);
}

inline int32_t Int32At(const std::string& bytes, size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Offset in the host file of the FAT entry of page n (the FAT in page 0).
inline int64_t FATEntryOffset(int32_t page) { return 1024 + 4 * int64_t{page}; }

// A fresh container file in a temporary directory, open.
class ContainerTest : public ::testing::Test {
 protected:
  explicit ContainerTest(int32_t pageSize = 8192) : path(dir.File("test.qlnd")) {
    cf.SetPageSize(pageSize);
    cf.SetFileName(path);
    cf.NewFile();
    cf.Open();
  }

  // Creates a file with the given bytes and closes it (which writes it).
  void Put(const std::string& name, const std::string& data) {
    int32_t h = cf.CreateFile(name);
    ASSERT_GE(h, 32) << name << " error " << cf.GetLastError();
    ASSERT_EQ(cf.FileWrite(h, 0, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
    cf.CloseFile(h);
  }

  // The whole content of a file, read through a handle.
  std::string Get(const std::string& name) {
    int32_t h = cf.OpenFile(name, 0);
    if (h < 0) return "<missing>";
    std::string data(static_cast<size_t>(cf.GetFileSize(h)), '\0');
    int32_t n = cf.FileRead(h, 0, data.data(), static_cast<int32_t>(data.size()));
    cf.CloseFile(h);
    data.resize(static_cast<size_t>(std::max(n, 0)));
    return data;
  }

  // The findings of a check of the (closed) container.
  std::vector<std::string> Check() {
    std::vector<std::string> findings;
    cf.PerformCheck([&](const std::string& text) { findings.push_back(text); });
    return findings;
  }

  // Runs the commit step as the thread would.
  static void Commit(vlCompoundFile::TvlCompoundFile& container) {
    container.Acquire();
    container.DoCommit();
    container.Release();
  }
  void Commit() { Commit(cf); }

  TempDir dir;
  std::string path;
  vlCompoundFile::TvlCompoundFile cf;
};

}  // namespace qlntest
