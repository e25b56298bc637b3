// Fuzz target: the single-file container. The input is the container file.
// Opens it, lists every directory, reads every file, closes it and checks
// it; a container that cannot be opened must not be called sound. When the
// check calls the container sound, the container must work:
// every listed file could be read, a new file and a change to an existing
// one can be written, the check still calls it sound afterwards, and every
// file reads back as written. A refusal of a damaged container (an error or
// the container's exception) is never a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/QlnString.h"

namespace {

using vlCompoundFile::TvlCompoundFile;

constexpr const char* kCompleted = "Checking of compound file completed.";
constexpr size_t kMaxEntries = 256;
constexpr int kMaxDepth = 8;

struct Listing {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
};

// Every entry below dir ("" for the root), names with their full path.
void List(TvlCompoundFile& cf, const std::string& dir, int depth, Listing& out) {
  if (depth > kMaxDepth) return;
  std::vector<std::string> subdirs;
  vlFileSystem::TvlFindFileRec rec;
  if (cf.FindFirstFile(dir + "\\*", 0, rec)) {
    do {
      if (out.files.size() + out.dirs.size() >= kMaxEntries) break;
      const std::string name = dir + "\\" + rec.Name;
      if ((rec.Attr & 16) != 0) {
        out.dirs.push_back(name);
        subdirs.push_back(name);
      } else {
        out.files.push_back(name);
      }
    } while (cf.FindNextFile(rec));
  }
  cf.FindFileClose(rec);
  for (const std::string& d : subdirs) List(cf, d, depth + 1, out);
}

// The whole content of a file; false when it cannot be read whole. A file
// larger than the container's host file cannot be read whole either.
bool ReadAll(TvlCompoundFile& cf, const std::string& name, size_t hostSize, std::string& out) {
  const int32_t h = cf.OpenFile(name, 0);
  if (h < 0) return false;
  const int64_t size = cf.GetFileSize(h);
  bool ok = size >= 0 && static_cast<uint64_t>(size) <= hostSize;
  if (ok) {
    out.assign(static_cast<size_t>(size), '\0');
    ok = size == 0 || cf.FileRead(h, 0, out.data(), static_cast<int32_t>(size)) == size;
  }
  cf.CloseFile(h);
  return ok;
}

bool Sound(const std::string& path) {
  TvlCompoundFile cf;
  cf.SetFileName(path);
  std::vector<std::string> findings;
  try {
    cf.PerformCheck([&findings](const std::string& text) { findings.push_back(text); });
  } catch (const rtl::Exception&) {
    return false;
  }
  return findings.size() == 1 && findings[0] == kCompleted;
}

bool SameName(const std::string& a, const std::string& b) { return QlnString::StrCmpIAnsi(a, b) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qlnfuzz::ScratchFile("fuzz.qlnd");
  qlnfuzz::WriteFile(path, data, size);

  // What a reader sees.
  Listing listing;
  std::map<std::string, std::string> contents;
  bool allRead = true;
  {
    TvlCompoundFile cf;
    cf.SetFileName(path);
    try {
      cf.Open();
    } catch (const rtl::Exception&) {
      FUZZ_REQUIRE(!Sound(path), "the check calls a container sound that cannot be opened");
      return 0;
    }
    try {
      List(cf, "", 0, listing);
      for (const std::string& name : listing.files) {
        std::string bytes;
        if (ReadAll(cf, name, size, bytes)) contents[name] = bytes;
        else allRead = false;
      }
    } catch (const rtl::Exception&) {
      allRead = false;
    }
    try {
      cf.Close();
    } catch (const rtl::Exception&) {
      allRead = false;
    }
  }
  if (!Sound(path)) return 0;
  FUZZ_REQUIRE(allRead, "a file of a container that the check calls sound cannot be read");

  // A sound container takes a new file and a change to an existing one.
  const std::string fresh = "\\fuzz-new.bin";
  const bool freshTaken = std::any_of(listing.dirs.begin(), listing.dirs.end(),
                                      [&](const std::string& d) { return SameName(d, fresh); });
  const std::string freshData = qlnfuzz::Pattern(size % 5000, static_cast<uint32_t>(size));
  std::string changed;
  for (const auto& [name, bytes] : contents)
    if (!SameName(name, fresh)) {
      changed = name;
      break;
    }
  {
    TvlCompoundFile cf;
    cf.SetFileName(path);
    try {
      cf.Open();
      if (!freshTaken) {
        const int32_t h = cf.CreateFile(fresh);
        if (h < 32) std::fprintf(stderr, "error %d\n", cf.GetLastError());
        FUZZ_REQUIRE(h >= 32, "a sound container refuses to create a file");
        const auto n = static_cast<int32_t>(freshData.size());
        const int32_t written = cf.FileWrite(h, 0, freshData.data(), n);
        if (written != n) std::fprintf(stderr, "%d of %d bytes written, error %d\n", written, n, cf.GetLastError());
        FUZZ_REQUIRE(written == n, "a write into a sound container failed");
        cf.CloseFile(h);
        for (auto it = contents.begin(); it != contents.end();)
          it = SameName(it->first, fresh) ? contents.erase(it) : std::next(it);
        contents[fresh] = freshData;
      }
      if (!changed.empty()) {
        std::string& expected = contents[changed];
        const int64_t pos = static_cast<int64_t>(expected.size() / 2 + 7);
        const std::string patch = qlnfuzz::Pattern(300, 7);
        const int32_t h = cf.OpenFile(changed, 0);
        FUZZ_REQUIRE(h >= 32, "a file of a sound container cannot be opened again");
        const int32_t written = cf.FileWrite(h, pos, patch.data(), 300);
        if (written != 300) std::fprintf(stderr, "%d of 300 bytes written, error %d\n", written, cf.GetLastError());
        FUZZ_REQUIRE(written == 300, "a change to a file of a sound container failed");
        cf.CloseFile(h);
        if (expected.size() < static_cast<size_t>(pos) + patch.size())
          expected.resize(static_cast<size_t>(pos) + patch.size(), '\0');
        expected.replace(static_cast<size_t>(pos), patch.size(), patch);
      }
      cf.Close();
    } catch (const rtl::Exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      FUZZ_REQUIRE(false, "a sound container raised an exception while it was written");
    }
  }
  FUZZ_REQUIRE(Sound(path), "writing into a sound container left it damaged");

  TvlCompoundFile cf;
  cf.SetFileName(path);
  cf.SetReadOnly(true);
  try {
    cf.Open();
    for (const auto& [name, expected] : contents) {
      std::string bytes;
      FUZZ_REQUIRE(ReadAll(cf, name, SIZE_MAX, bytes), "a file written into a sound container cannot be read back");
      FUZZ_REQUIRE(bytes == expected, "a file of a sound container does not read back as written");
    }
    cf.Close();
  } catch (const rtl::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    FUZZ_REQUIRE(false, "a sound container raised an exception while it was read back");
  }
  return 0;
}
