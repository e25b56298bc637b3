// The container: page sizes, directory entries and errors, and the life of
// the container (creating, opening, closing).
#include "foundation/vlCompoundFile.h"

#include <algorithm>
#include <cstring>

#include "foundation/QlnResult.h"
#include "foundation/vlCompoundFileInternal.h"

namespace vlCompoundFile {

using namespace Internal;

bool IsValidPageSize(int64_t pageSize) {
  // A power of two has a single set bit, so clearing the lowest one leaves 0: 4096 & 4095 is 0,
  // while 6144 & 6143 is 4096 and is refused. The range test keeps out 0 and negative sizes, which
  // the bit test alone would not reliably do.
  return pageSize >= MinPageSize && pageSize <= MaxPageSize && (pageSize & (pageSize - 1)) == 0;
}

// --- entries and errors ------------------------------------------------------------

std::string TvlDirectoryEntry::GetName() const { return std::string(Name, strnlen(Name, sizeof(Name))); }

void TvlDirectoryEntry::SetName(std::string_view name) {
  // The whole field is zeroed first, so byte 79 stays 0 as the terminator whatever is copied. A
  // name of 100 characters is cut to its first 79 without an error.
  std::memset(Name, 0, sizeof(Name));
  std::memcpy(Name, name.data(), std::min(name.size(), static_cast<size_t>(MaxNameLength)));
}

// Without arguments the text is taken literally and not as a format, so a finished message, such
// as the one Close passes on, may contain a percent sign from a file name.
EvlCompoundFileError::EvlCompoundFileError(int16_t code, std::string_view format,
                                           std::initializer_list<rtl::FormatArg> args)
    : rtl::Exception(args.size() == 0 ? std::string(format) : rtl::Format(format, args)), code_(code) {}

// --- life -------------------------------------------------------------------------

TvlCompoundFile::TvlCompoundFile() = default;

// Close asserts that both counts are 0, and its wait for the commit thread needs the critical
// section free, so open accesses must end first.
TvlCompoundFile::~TvlCompoundFile() {
  // Destroyed inside an access of this thread (LockFile without UnlockFile):
  // the access ends here.
  while (writeCount_ > 0) EndWrite();
  while (readCount_ > 0) EndRead();
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; Close has freed what it could.
  }
}

void TvlCompoundFile::SetPageSize(int32_t size) {
  rtl::Assert(!IsOpen(), Unit);
  if (!IsValidPageSize(size)) throw EvlCompoundFileError(0, "Invalid page size %d.", {int64_t{size}});
  pageSize_ = size;
}

void TvlCompoundFile::SetLastError(int32_t code) { lastError_ = code; }

// Reading and clearing are one atomic step, so an error that another thread sets meanwhile is not
// wiped out unread.
int32_t TvlCompoundFile::GetLastError() { return lastError_.exchange(0); }

bool TvlCompoundFile::Fail(int32_t code) {
  lastError_ = code;
  return false;
}

void TvlCompoundFile::CheckOpen(bool forWrite) {
  if (!IsOpen()) throw rtl::EInOutError(rtl::Format("Compound file \"%s\" not open.", {fileName_}));
  if (forWrite && readOnly_)
    throw rtl::EInOutError(rtl::Format("Compound file \"%s\" not open for writing.", {fileName_}));
}

int32_t TvlCompoundFile::GetFileMode() const {
  int32_t mode = readOnly_ ? win::fmOpenRead : win::fmOpenReadWrite;
  if (!exclusive_) mode |= win::fmShareDenyNone;
  return mode;
}

void TvlCompoundFile::CloseHandleQuietly() {
  if (handle_ >= 0) QlnResult::Discard(win::FileClose(handle_), "quietly: the commits answered for what was written");
  // Set even when closing failed: IsOpen turns false and the handle is not closed a second time.
  handle_ = -1;
}

void TvlCompoundFile::CheckIntact(bool condition) {
  if (!condition) RaiseDamaged();
}

void TvlCompoundFile::RaiseDamaged() {
  throw EvlCompoundFileError(ErrorFileCorrupt, "Compound file %s is damaged.", {fileName_});
}

void TvlCompoundFile::RaiseFull() {
  throw EvlCompoundFileError(win::ERROR_DISK_FULL, "Compound file %s is full.", {fileName_});
}

void TvlCompoundFile::ReadHeaderFromDisk(TvlCompoundFileHeader& header) {
  // A short or failed read yields a header of zeros, whose signature Open then refuses. A file of
  // fewer than 28 bytes is thus reported as invalid.
  if (ReadRaw(0, &header, sizeof header) != static_cast<int32_t>(sizeof header)) std::memset(&header, 0, sizeof header);
}

void TvlCompoundFile::NewFile() {
  rtl::Assert(!IsOpen(), Unit);
  // One full page for the FAT and only the first entry of page 1: with pages of 8192 bytes the
  // file has 8301.
  std::vector<uint8_t> bytes(static_cast<size_t>(pageSize_) + DirectoryEntrySize, 0);
  TvlCompoundFileHeader header{CompoundFileSignature, CompoundFileVersion, static_cast<uint32_t>(pageSize_), 2,
                               DirectoryEntrySize, NoPage, 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  const int32_t endOfChain = EndOfChain;
  std::memcpy(bytes.data() + FATHeaderSize, &endOfChain, 4);      // page 0: the FAT
  std::memcpy(bytes.data() + FATHeaderSize + 4, &endOfChain, 4);  // page 1: the root directory
  TvlDirectoryEntry root{};
  root.StartPage = EndOfChain;
  std::memcpy(bytes.data() + pageSize_, &root, sizeof root);

  std::string failure = rtl::Format("Cannot create file %s.", {fileName_});
  win::Handle h = win::FileCreate(fileName_);
  if (h < 0) throw rtl::EInOutError(failure, static_cast<int>(win::GetLastError()));
  auto size = static_cast<int32_t>(bytes.size());
  // A partial transfer counts as a failure, since the header already claims two pages.
  bool written = win::FileWriteAtUnchecked(h, 0, bytes.data(), size) == size;
  uint32_t error = win::GetLastError();
  bool closed = win::FileClose(h);
  // A journal that an earlier container of this name left is not this one's.
  if (written && closed && !vlCompoundJournal::Discard(vlCompoundJournal::JournalName(fileName_))) {
    written = false;
    error = win::GetLastError();
  }
  if (!written || !closed) {
    // The result of the deletion is dropped so that the caller learns of the failure that came
    // first.
    QlnResult::Discard(win::DeleteFile(fileName_), QlnResult::EarlierFailure);
    throw rtl::EInOutError(failure, static_cast<int>(error));
  }
}

void TvlCompoundFile::Open() {
  rtl::Assert(!IsOpen(), Unit);
  win::Handle h = win::FileOpen(fileName_, static_cast<uint32_t>(GetFileMode()));
  if (h < 0)
    throw rtl::EInOutError(rtl::Format("Cannot open file %s.", {fileName_}), static_cast<int>(win::GetLastError()));
  handle_ = h;
  fileLength_ = -1;
  readCount_ = writeCount_ = 0;
  physicalLock_ = pltNone;
  pendingFailure_ = 0;
  pendingMessage_.clear();
  cacheStale_ = false;
  // The write lock is taken even for a read-only container, so no other process changes the file
  // between the recovery and the reading of the header.
  if (!Lock(true)) {
    CloseHandleQuietly();
    throw rtl::EInOutError(rtl::Format("Cannot lock file %s.", {fileName_}), lastError_);
  }
  physicalLock_ = pltWrite;
  // The access is entered by hand, without BeginWrite, so that the reads below find the lock they
  // need. Every way out must reset these fields by hand too.
  writeCount_ = 1;
  // Undoes a half-made Open. The two borrowed pointers are cleared along with openFiles_, which
  // owns their objects, and Unlock must run while the file handle is still open.
  auto release = [this] {
    overlay_.reset();
    openFiles_.clear();
    fatFile_ = nullptr;
    rootDirectory_ = nullptr;
    Unlock(true);
    physicalLock_ = pltNone;
    writeCount_ = 0;
  };
  try {
    // A commit that a dead writer left half done is rolled back first; a
    // read-only container is read as it was before that commit.
    if (readOnly_) {
      RefreshOverlay();
    } else if (!RecoverJournal()) {
      throw rtl::EInOutError(rtl::Format("Cannot open file %s.", {fileName_}), lastError_);
    }
    TvlCompoundFileHeader header;
    ReadHeaderFromDisk(header);
    // The signature is tested before the version, so a foreign file is called invalid and not a
    // container of an unsupported version.
    if (header.Signature != CompoundFileSignature)
      throw rtl::EInOutError(rtl::Format("File %s is not a valid Veltric Compound file.", {fileName_}));
    if (header.Version > CompoundFileVersion)
      throw rtl::EInOutError(rtl::Format("Do not support Veltric Compound file version %d (%s).",
                                         {int64_t{header.Version}, fileName_}));
    if (!HeaderIsSound(header) || (overlay_ && overlay_->PageSize != static_cast<int32_t>(header.PageSize)))
      throw rtl::EInOutError(rtl::Format("File %s is not a valid Veltric Compound file.", {fileName_}));
    // Must be set before the length check and the loaded files, which count in pages of this size.
    pageSize_ = static_cast<int32_t>(header.PageSize);
    if (!checking_ && !FileHoldsPages(header.PageCount)) RaiseDamaged();
    auto fat = std::make_unique<TvlVirtualFile>(this, 0, -1);
    fatFile_ = fat.get();
    fat->SetRefCounter(1);
    openFiles_.push_back(std::move(fat));
    // Page 0 has to be in memory before GetRootDirSize below, which reads the header from there.
    // The FAT is also pushed first because it must hold position 0, and the root directory
    // position 1.
    fatFile_->LoadLockedPage0();
    auto root = std::make_unique<TvlVirtualDirectory>(this, 1, GetRootDirSize());
    rootDirectory_ = root.get();
    root->SetRefCounter(1);
    openFiles_.push_back(std::move(root));
  } catch (...) {
    release();
    CloseHandleQuietly();
    throw;
  }
  Unlock(true);
  physicalLock_ = pltNone;
  writeCount_ = 0;
  // Started only when the fields are set and the lock is given back, because its passes work on
  // this object from another thread.
  commitThread_ = std::make_unique<vlCompoundFileThread::TvlCompoundFileThread>(this);
}

void TvlCompoundFile::Close() {
  if (!IsOpen()) return;
  {
    // The guard ends with this block. Held any longer, it would block the thread's last pass while
    // the reset below waits for that thread, and neither could go on.
    std::lock_guard<std::recursive_mutex> guard(criticalSection_);
    rtl::Assert(readCount_ == 0 && writeCount_ == 0, Unit);
    // Closing commits what a hold kept back.
    commitHolds_ = 0;
  }
  // The thread's last pass writes the modified pages and releases the locks.
  commitThread_.reset();
  std::lock_guard<std::recursive_mutex> guard(criticalSection_);
  rtl::Assert(physicalLock_ == pltNone, Unit);
  // Freed from the end, so the root directory at position 1 and the FAT at position 0 outlive the
  // other files.
  for (size_t i = openFiles_.size(); i-- > 0;) openFiles_[i].reset();
  openFiles_.clear();
  fatFile_ = nullptr;
  rootDirectory_ = nullptr;
  listings_.clear();
  overlay_.reset();
  journal_.Close();
  pending_.reset();
  ForgetDeferredPages();
  CloseHandleQuietly();
  // Raised last, after everything is freed: the container is closed even when Close throws, and a
  // second Close returns at once.
  if (pendingFailure_ != 0) {
    // The last commit failed: the changes since the one before are lost.
    auto code = static_cast<int16_t>(pendingFailure_);
    std::string message = std::move(pendingMessage_);
    pendingFailure_ = 0;
    throw EvlCompoundFileError(code, message);
  }
}

}  // namespace vlCompoundFile
