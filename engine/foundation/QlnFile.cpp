/*
 * Builds and splits engine file names by plain string work, and copies, deletes, reads and writes
 * whole files through the platform layer. Names are taken apart at the last path delimiter or
 * drive colon, which NameStart finds for both BareName and FSplit. The file routines keep the
 * first error they meet, read right after the failing call because a later call may replace it.
 * Initialization has to run before LoadPath is used.
 */
#include "QlnFile.h"

#include <algorithm>
#include <vector>

#include "QlnString.h"
#include "foundation/QlnResult.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinFind.h"
#include "platform/WinPaths.h"
#include "vlUtils.h"

namespace QlnFile {

std::string LoadPath;

namespace {

constexpr size_t ShortStringCapacity = 255;
constexpr size_t ExtCapacity = 16;

std::string Cut(std::string s, size_t capacity = ShortStringCapacity) {
  if (s.size() > capacity) s.resize(capacity);
  return s;
}

int16_t LastError() { return static_cast<int16_t>(win::GetLastError()); }

// Index behind the directory part of path (its last delimiter or drive colon).
size_t NameStart(const std::string& path) {
  // Walks back from the end, so "C:\a.b\file" gives 7, "C:file" gives 2 and a bare name gives 0.
  size_t i = path.size();
  while (i > 0 && !win::IsPathDelimiter(path[i - 1]) && path[i - 1] != win::DriveDelim) --i;
  return i;
}

// The file-name part of path without its extension.
std::string BareName(const std::string& path) {
  std::string name = path.substr(NameStart(path));
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

void Initialization() {
  LoadPath = vlUtils::ExtractFilePath(win::ExpandFileName(win::GetModuleFileName()));
}

void Finalization() { LoadPath.clear(); }

std::string QlnIncludeTrailingDelimiter(const std::string& s) {
  // An empty directory gains no delimiter, since "\" in front of the name would turn a relative
  // name into one at the drive's root.
  return s.empty() ? s : vlUtils::IncludeTrailingPathDelimiter(s);
}

void MakeFileName(const std::string& dir, const std::string& name, const std::string& ext, std::string& result) {
  // The cut falls on the finished name, so an overlong one loses characters from its end, the
  // extension first.
  result = Cut(QlnIncludeTrailingDelimiter(dir) + BareName(name) + ext);
}

std::string MakeFileName2(const std::string& dir, const std::string& name, const std::string& ext) {
  return QlnIncludeTrailingDelimiter(dir) + name + ext;
}

void MakeOldIndexFileName(const std::string& dir, const std::string& tableName, const std::string& ext,
                          std::string& result) {
  // "Customers.dat" gives "Customer" before ext is added; shorter names stay whole.
  result = Cut(QlnIncludeTrailingDelimiter(dir) + BareName(tableName).substr(0, 8) + ext);
}

void FSplit(const std::string& path, std::string& dir, std::string& name, std::string& ext) {
  size_t start = NameStart(path);
  size_t dot = path.rfind('.');
  // A dot before start belongs to a directory: in "C:\a.b\file" it stands at 4 and start is 7, so
  // the extension is empty and the name is "file".
  if (dot == std::string::npos || dot < start) dot = path.size();
  // Each part is cut on its own after the split, so a long directory does not shorten the name.
  dir = Cut(path.substr(0, start));
  name = Cut(path.substr(start, dot - start));
  ext = Cut(path.substr(dot), ExtCapacity);
}

void F_Name(const std::string& path, std::string& name) {
  std::string dir, ext;
  FSplit(path, dir, name, ext);
}

void FExpand(std::string& path) { path = Cut(win::ExpandFileName(path)); }

void ExtractFileName(const std::string& s, std::string& result) {
  auto isNameChar = [](char c) { return QlnString::Letter(c) || c == '\\' || c == ':' || c == '.' || c == '~'; };
  // Nothing is skipped at the front: when the first character does not qualify, the result is
  // empty.
  result = Cut(s.substr(0, static_cast<size_t>(std::find_if_not(s.begin(), s.end(), isNameChar) - s.begin())));
}

bool TestExt(const std::string& name, const std::string& ext) {
  std::string dir, bare, nameExt;
  FSplit(name, dir, bare, nameExt);
  return QlnString::StrCmpIAnsi(nameExt, ext) == 0;
}

bool Existiert(const std::string& name) {
  win::SearchRec rec;
  bool found = win::FindFirst(name, 0, rec) == win::ERROR_SUCCESS;
  win::FindClose(rec);
  return found;
}

int16_t DelFile(const std::string& name) {
  // A read-only file is deleted too; the deletion answers for both.
  QlnResult::Discard(win::SetFileAttributes(name, 0), "the deletion's answer says whether the file went");
  return win::DeleteFile(name) ? 0 : LastError();
}

namespace {

// Closes a handle when it goes out of scope; Close answers the error of
// the close (0 when it worked or nothing was open).
class Handle {
 public:
  explicit Handle(win::Handle h) : h_(h) {}
  // An error of this close is lost; a caller that needs it calls Close itself beforehand.
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  win::Handle Get() const { return h_; }
  bool IsOpen() const { return h_ >= 0; }
  int16_t Close() {
    if (h_ < 0) return 0;
    bool closed = win::FileClose(h_);
    // Marks the handle as closed even after a failed close, so the destructor does not close it a
    // second time.
    h_ = win::INVALID_HANDLE_VALUE;
    return closed ? 0 : LastError();
  }

 private:
  win::Handle h_;
};

// The error of a transfer of count bytes that answered n.
int16_t TransferError(int32_t n, bool write) {
  // A short write, say 100 of 32767 bytes, comes back as a count and not as a failure, so it gets
  // an error number of its own.
  if (n >= 0) return write ? static_cast<int16_t>(win::ERROR_WRITE_FAULT) : int16_t{0};
  return LastError();
}

}  // namespace

int16_t CopyFile(const std::string& source, const std::string& dest) {
  constexpr int32_t BufferSize = 32767;
  Handle in(win::FileOpen(source, win::fmOpenRead | win::fmShareDenyNone));
  if (!in.IsOpen()) return LastError();
  uint32_t date = win::FileGetDate(in.Get());
  Handle out(win::FileCreate(dest));
  if (!out.IsOpen()) return LastError();

  std::vector<uint8_t> buffer(BufferSize);
  int16_t result = 0;
  for (;;) {
    int32_t n = win::FileRead(in.Get(), buffer.data(), BufferSize);
    if (n < 0) {
      result = LastError();
      break;
    }
    int32_t written = win::FileWrite(out.Get(), buffer.data(), n);
    if (written != n) {
      result = TransferError(written, true);
      break;
    }
    // A short block marks the end. A source of 65534 bytes fills two blocks, and a third read of 0
    // bytes ends the loop.
    if (n < BufferSize) break;
  }
  // The date is set after the last write, which would otherwise renew it.
  if (result == 0 && date != 0xFFFFFFFFu)
    QlnResult::Discard(win::FileSetDate(out.Get(), date), "the copy is whole; only its date is the copying's");
  // Closed before the deletion below, as Windows normally refuses to delete a file that is still
  // open without delete sharing.
  int16_t closeError = out.Close();
  if (result == 0) result = closeError;
  // A copy that failed half-way is removed rather than left looking whole.
  if (result != 0) QlnResult::Discard(win::DeleteFile(dest), QlnResult::EarlierFailure);
  return result;
}

int16_t ReadWriteFile(const std::string& name, bool write, void* buffer, uint16_t count) {
  int16_t result = 0;
  {
    Handle file(write ? win::FileCreate(name) : win::FileOpen(name, win::fmOpenRead | win::fmShareDenyNone));
    if (!file.IsOpen()) {
      result = LastError();
    } else {
      int32_t n = write ? win::FileWrite(file.Get(), buffer, count) : win::FileRead(file.Get(), buffer, count);
      if (n < 0 || (write && n != count)) result = TransferError(n, write);
      int16_t closeError = file.Close();
      if (result == 0) result = closeError;
    }
  }
  // Reached after a failed open or transfer as well, with the error already held in result.
  rtl::SetFileMode(win::fmOpenReadWrite | win::fmShareDenyNone);
  return result;
}

uint16_t GetFAttr(const rtl::FileRec& f, uint16_t& attr) {
  uint32_t attributes = win::GetFileAttributes(f.Name);
  // Whatever the cause, the answer is 2, and attr keeps its old value.
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return 2;
  attr = static_cast<uint16_t>(attributes);
  return 0;
}

uint16_t SetFAttr(const rtl::FileRec& f, uint16_t attr) {
  return win::SetFileAttributes(f.Name, attr) ? 0 : 65533;
}

void TextAssign(rtl::TextFile& t, const std::string& name) { rtl::AssignFile(t, name); }

}  // namespace QlnFile
