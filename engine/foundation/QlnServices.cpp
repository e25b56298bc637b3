/*
 * Implements the services object of a session, which owns the stack, sorter, variables and file
 * systems and keeps the last error. A language driver is loaded from a library and checked before
 * its entry points are stored in the object. The string comparisons go through those pointers
 * while they are set and otherwise use the engine's own routines. Error positions are recorded
 * together with a cut copy of the source text, and table lookups and index deletions are passed on
 * to installed hooks.
 */
#include "QlnServices.h"

#include <algorithm>

#include "QlnError.h"
#include "QlnFile.h"
#include "QlnResult.h"
#include "QlnVars.h"
#include "foundation/QlnErrorNumbers.h"
#include "platform/RtlExceptions.h"
#include "platform/WinPaths.h"

namespace QlnServices {

// ---------------------------------------------------------------------------
// Process-wide settings

namespace {

// Constructed on first use, so that no static initialisation order matters.
std::string& DriverDirectory() {
  static std::string dir;
  return dir;
}

constexpr size_t kMaxErrorSource = 255;
constexpr size_t kMaxErrorMissed = 40;
constexpr size_t kMaxTempPath = 260;

}  // namespace

void SetLangDriverDirectory(const std::string& dir) { DriverDirectory() = dir; }

std::string GetLangDriverDirectory() { return DriverDirectory(); }

// ---------------------------------------------------------------------------
// Language drivers

namespace {

// The driver name is appended as the file extension, so the name GER loads QlnLDr60.GER.
constexpr const char* kDriverPrefix = "QlnLDr60.";
constexpr int32_t kMinDriverVersion = 600;
// A library that does not unload stays mapped: nothing of it is used again.
constexpr char LibraryKept[] = "a library that stays loaded is used no more";

// A loaded driver library and its entry points.
struct TDriver {
  win::HMODULE Handle = nullptr;
  TQlnGetVersionProc GetVersion = nullptr;
  TQlnCompareStrLProc CompareStrL = nullptr;
  TQlnCompareStrWProc CompareStrW = nullptr;

  // Also clears the entry points, so none is left pointing into an unloaded library and a second
  // call does nothing. There is no destructor: each path that gives up a loaded driver has to call
  // this.
  void Free() {
    if (Handle != nullptr) QlnResult::Discard(win::FreeLibrary(Handle), LibraryKept);
    *this = TDriver();
  }
};

// Driver names become file names: letters, digits and "_" only.
bool AcceptableDriverName(const std::string& name) {
  // Without dots and path delimiters a name cannot lead out of the driver directory. An empty name
  // would pass, so the caller deals with it earlier.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The driver library from the configured driver directory, else from the
// program's own directory; nullptr when neither holds a loadable one.
win::HMODULE LoadDriverLibrary(const std::string& name) {
  for (const std::string& dir : {GetLangDriverDirectory(), QlnFile::LoadPath}) {
    if (dir.empty()) continue;
    win::HMODULE handle = win::LoadLibrary(QlnFile::QlnIncludeTrailingDelimiter(dir) + kDriverPrefix + name);
    if (handle != nullptr) return handle;
  }
  return nullptr;
}

// The loading steps shared by LoadLangDriver and TestLangDriver: driver is
// filled only on success with a library.
int16_t DoLoadLangDriver(const std::string& name, const std::string& current, TDriver& driver) {
  // The order of these tests matters. "*" means that no driver has been chosen yet, and only then
  // may a new one be loaded. After GER was loaded, GER again answers 0 without loading, while FRA
  // answers the negated DifferentLangDriver with FRA as the missed name.
  if (name == current) return 0;
  if (current != "*") {
    QlnError::Missed = name;
    return -QlnErr::DifferentLangDriver;
  }
  // An empty name succeeds without a library, which leaves the engine's own comparison in use.
  if (name.empty()) return 0;
  if (!AcceptableDriverName(name)) return -QlnErr::LangDriverNotFound;
  TDriver loaded;
  loaded.Handle = LoadDriverLibrary(name);
  if (loaded.Handle == nullptr) return -QlnErr::LangDriverNotFound;
  loaded.GetVersion = reinterpret_cast<TQlnGetVersionProc>(win::GetProcAddress(loaded.Handle, "GetVersion"));
  loaded.CompareStrL =
      reinterpret_cast<TQlnCompareStrLProc>(win::GetProcAddress(loaded.Handle, "CompareStrL"));
  loaded.CompareStrW =
      reinterpret_cast<TQlnCompareStrWProc>(win::GetProcAddress(loaded.Handle, "CompareStrW"));
  if (loaded.GetVersion == nullptr || loaded.CompareStrL == nullptr || loaded.CompareStrW == nullptr) {
    loaded.Free();
    return -QlnErr::LangDriverNotFound;
  }
  if (loaded.GetVersion() < kMinDriverVersion) {
    loaded.Free();
    QlnError::Missed = name;
    return -QlnErr::LangDriverNotFound;
  }
  // A trial comparison: a result below -1 is no ordering but the driver's sign that it cannot
  // work, so the library is released again.
  if (loaded.CompareStrL("a", "b", 1, 1, 0) < -1 || loaded.CompareStrW(u"a", u"b", 1, 1, 0) < -1) {
    loaded.Free();
    return -QlnErr::LangDriverNotSupported;
  }
  // From here the caller owns the library handle.
  driver = loaded;
  return 0;
}

}  // namespace

int16_t TQlnServices::LoadLangDriver(const std::string& name) {
  TDriver driver;
  int16_t result = DoLoadLangDriver(name, LangDriver, driver);
  if (result != 0) return result;
  // The handle is null for an unchanged or empty name. Storing it regardless would lose the
  // library already loaded and its entry points.
  if (driver.Handle != nullptr) {
    LangDriverHandle = driver.Handle;
    GetVersionProc = driver.GetVersion;
    CompareStrLProc = driver.CompareStrL;
    CompareStrWProc = driver.CompareStrW;
  }
  // An empty name is stored too, so another name is refused afterwards until ResetLangDriver puts
  // "*" back.
  LangDriver = name;
  return 0;
}

int16_t TQlnServices::TestLangDriver(const std::string& name) {
  TDriver driver;
  int16_t result = DoLoadLangDriver(name, LangDriver, driver);
  // Frees only the library loaded for the test; the session's own driver stays in use.
  driver.Free();
  return result;
}

void TQlnServices::ResetLangDriver() {
  // The pointers below must be cleared along with the library, or the next comparison would call
  // into unloaded code.
  if (LangDriverHandle != nullptr) QlnResult::Discard(win::FreeLibrary(LangDriverHandle), LibraryKept);
  LangDriverHandle = nullptr;
  GetVersionProc = nullptr;
  CompareStrLProc = nullptr;
  CompareStrWProc = nullptr;
  LangDriver.assign(1, '*');  // not = "*": a false -Wrestrict of GCC 12
}

int32_t TQlnServices::StrCompare(const std::string& s1, const std::string& s2,
                                 QlnString::TStrCmpOptions options) {
  // Only the first 255 bytes take part: strings of 300 and 256 bytes are both compared with length
  // 255. StrCompareL and StrCompareW do not cut.
  constexpr size_t kShortString = 255;
  return StrCompareL(s1.data(), s2.data(), static_cast<int32_t>(std::min(s1.size(), kShortString)),
                     static_cast<int32_t>(std::min(s2.size(), kShortString)), options);
}

int32_t TQlnServices::StrCompareL(const char* s1, const char* s2, int32_t len1, int32_t len2,
                                  QlnString::TStrCmpOptions options) {
  if (CompareStrLProc != nullptr) return CompareStrLProc(s1, s2, len1, len2, options.Bits());
  return QlnString::StrCmpL(s1, s2, len1, len2, options);
}

int32_t TQlnServices::StrCompareU(const char16_t* s1, const char16_t* s2, int32_t len1,
                                  int32_t len2, QlnString::TStrCmpOptions options) {
  if (CompareStrWProc != nullptr) return CompareStrWProc(s1, s2, len1, len2, options.Bits());
  return QlnString::StrCmpU(s1, s2, len1, len2, options);
}

int32_t TQlnServices::StrCompareW(const std::u16string& s1, const std::u16string& s2,
                                  QlnString::TStrCmpOptions options) {
  return StrCompareU(s1.data(), s2.data(), static_cast<int32_t>(s1.size()),
                     static_cast<int32_t>(s2.size()), options);
}

std::string TQlnServices::MaximumStringL(int32_t n) {
  // A negative n gives an empty string; cast unclamped, it would become a huge size.
  return std::string(static_cast<size_t>(std::max(n, 0)), '\xFE');
}

std::u16string TQlnServices::MaximumStringU(int32_t n) {
  return std::u16string(static_cast<size_t>(std::max(n, 0)), u'\uFFFF');
}

// ---------------------------------------------------------------------------
// The services object

TQlnServices::TQlnServices(int16_t sessionHandle)
    : SessionHandle(sessionHandle),
      Stack(std::make_unique<QlnStack::TQlnStack>()),
      Sorter(std::make_unique<QlnSort::TQlnSorter>(*Stack)),
      Variables(std::make_unique<QlnVars::TQlnVariables>(*Stack, *Sorter)) {}

// Variables refers to the sorter and the stack, and the sorter to the stack, so users are
// destroyed before what they use. The driver goes last, which keeps the comparison routines
// callable until then.
TQlnServices::~TQlnServices() {
  LockFileSystem.reset();
  DataFileSystem.reset();
  Solver.reset();
  Coder.reset();
  Variables.reset();
  Sorter.reset();
  Stack.reset();
  ResetLangDriver();
}

void TQlnServices::SetDataFileSystem(std::unique_ptr<vlFileSystem::TvlFileSystem> fileSystem) {
  // The file system can be set only once, and the object then owns it.
  rtl::Assert(DataFileSystem == nullptr, "QlnServices");
  DataFileSystem = std::move(fileSystem);
}

void TQlnServices::SetLockFileSystem(std::unique_ptr<vlFileSystem::TvlFileSystem> fileSystem) {
  rtl::Assert(LockFileSystem == nullptr, "QlnServices");
  LockFileSystem = std::move(fileSystem);
}

void TQlnServices::SetDatabaseType(TQlnDatabaseType databaseType) {
  // The type has to be chosen before the data file system is set.
  rtl::Assert(DataFileSystem == nullptr, "QlnServices");
  DatabaseType = databaseType;
}

void TQlnServices::SetPrivateDir(const std::string& dir) {
  // Only the temporary path standing in for an empty dir is cut to 260 characters.
  std::string d = dir.empty() ? win::GetTempPath().substr(0, kMaxTempPath) : dir;
  PrivateDir = QlnFile::QlnIncludeTrailingDelimiter(d);
}

void TQlnServices::SetLastError(int16_t code, const std::string& arg) {
  rtl::Assert(code >= 0, "QlnServices");
  // Code 17 is kept as -17, the negated form, while the message is looked up by the positive
  // number.
  LastError = static_cast<int16_t>(-code);
  LastErrorText.clear();
  LastErrorText = QlnError::ErrorMessage(code, arg);
}

void TQlnServices::RecordPosition(int16_t code, const std::string& source, int16_t position) {
  ErrorPosCode = code;
  ErrorSource = source.substr(0, kMaxErrorSource);
  ErrorMissed = QlnError::Missed.Str().substr(0, kMaxErrorMissed);
  ErrorPosition = position;
  // Each tab becomes exactly one blank, so positions in the source stay valid.
  std::replace(ErrorSource.begin(), ErrorSource.end(), '\t', ' ');
}

void TQlnServices::SetErrorPos(int16_t code, const std::string& source, uint16_t pos) {
  // The position is limited twice: ErrorPosition to 32767 and ErrorPos to the stored source. For a
  // source of 300 bytes and pos 280 they become 280 and 255. RecordPosition has to run first,
  // since it sets the source and missed text used below.
  RecordPosition(code, source, static_cast<int16_t>(std::min<uint16_t>(pos, INT16_MAX)));
  ErrorPos = static_cast<int16_t>(std::min<size_t>(pos, ErrorSource.size()));
  SetLastError(code, ErrorMissed);
  Variables->SetSysError(static_cast<uint16_t>(code));
}

void TQlnServices::SetLastErrorPos(int16_t code, int16_t pos, const std::string& source, bool force) {
  // Without force the first recorded error wins, and later calls change nothing while its code is
  // not 0.
  if (!force && ErrorPosCode != 0) return;
  RecordPosition(code, source, pos);
  ErrorPos = pos;
  // A forced call with code 0 resets the recorded position code but leaves the last error as it
  // was.
  if (code != 0) SetLastError(code, QlnError::Missed.Str());
}

TQlnRltnIdx TQlnServices::FindRltnIdx(const std::string& tableName) {
  // The hook must be installed before the first lookup.
  rtl::Assert(static_cast<bool>(OnFindRltnIdx), "QlnServices");
  return OnFindRltnIdx(tableName);
}

int16_t TQlnServices::CalcRltnHdl(TQlnRltnIdx rltnIdx) {
  rtl::Assert(static_cast<bool>(OnCalcRltnHdl), "QlnServices");
  return OnCalcRltnHdl(rltnIdx);
}

bool TQlnServices::CanDeleteIndex(TQlnRltnIdx rltnIdx, uint16_t indexNo) {
  // Without a hook, deletion is allowed.
  bool result = true;
  if (CanDeleteIndexProc) CanDeleteIndexProc(SessionHandle, rltnIdx, indexNo, result);
  return result;
}

void TQlnServices::IndexDeleted(TQlnRltnIdx rltnIdx, uint16_t indexNo) {
  if (IndexDeletedProc) IndexDeletedProc(SessionHandle, rltnIdx, indexNo);
}

}  // namespace QlnServices
