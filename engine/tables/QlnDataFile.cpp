// The table data file: its constants and the life of the in-memory object
// (open, close, views, translation).
#include "tables/QlnDataFile.h"

#include <memory>

#include "foundation/QlnResult.h"
#include "tables/QlnDataFileInternal.h"

namespace QlnDataFile {

using namespace Internal;

const std::array<uint8_t, 22> A_Norm = {1, 1, 3, 3, 3, 3, 3, 7, 3, 3, 3, 11, 12, 3, 3, 15, 3, 3, 18, 19, 3, 1};
const char* const JaNein[2] = {"Nein", "Ja"};
const char* const JaNeinE[2] = {"False", "True"};
const char* const SMemo[2] = {"", "Memo"};
const char* const SBlob[2] = {"", "Image"};
bool UnDef = false;
bool CheckUnDef = false;

// ---------------------------------------------------------------------------
// Lifecycle

TQlnDataFile::TQlnDataFile() = default;

TQlnDataFile::TQlnDataFile(const TQlnDataFile& Source, int16_t NewLevel) : TDataFileFields(Source) {
  // Taken over whole, the calculation texts and range limits included, so
  // that the flags that mark those columns stay true in a header written
  // from the copy. Set differently: the level, no records and numbering
  // from 1 (a new table), and the enumerations made anew from their
  // specifications.
  Level = NewLevel;
  RecCount = 0;
  NextAutoNumber = 1;
  for (const TEnumNode& node : Source.EnumList) MakeSelekt(node.Column, Source.CalcEnumSpec(node.Column));
  if ((Source.Level == 1) != (NewLevel == 1)) {
    int delta = NewLevel == 1 ? -2 : 2;
    for (TColumnDefinition& d : Columns) {
      if (d.DataType != ctFloat || !Stored(d)) continue;
      d.Size = static_cast<uint16_t>(d.Size + delta);
      RecordSize = static_cast<uint16_t>(RecordSize + delta);
    }
  }
}

TQlnDataFile::~TQlnDataFile() {
  // The owner should Close first; a stream still open is closed here.
  if (Stream && !IsView && Stream.use_count() == 1)
    QlnResult::Discard(Stream->Close(), "an owner that did not close the file hears of nothing");
}

void TQlnDataFile::SetFileSystem(vlFileSystem::TvlFileSystem* fileSystem) {
  rtl::Assert(!GetIsOpen(), Unit);
  FileSystem = fileSystem;
}

void TQlnDataFile::SetFileName(const std::string& Full) {
  size_t cut = Full.find_last_of("\\/:");
  Directory = cut == std::string::npos ? std::string() : Full.substr(0, cut + 1);
  FileName = cut == std::string::npos ? Full : Full.substr(cut + 1);
}

void TQlnDataFile::UpdateDir() {
  if (Stream) QlnResult::Discard(Stream->Close(), "the stream opens the file again at its next access");
}

int32_t TQlnDataFile::GetFilePosRecordCount() const {
  switch (Level) {
    case 1:
      return 0;
    case 2:
      return 6;
    case 3:
      return 10;
    default:
      rtl::Assert(false, Unit, "Unknown table level in GetFilePosRecordCount");
      return 0;
  }
}

int16_t TQlnDataFile::Open() {
  rtl::Assert(Stream == nullptr && !forTranslate_, Unit);
  rtl::Assert(FileSystem != nullptr, Unit);
  Stream = std::make_shared<QlnStream::TQlnLowFile>(FileSystem);
  if (Stream->Reset(GetFileName(), FileMode) < 0) {
    int32_t error = FileSystem->GetLastError();
    Stream.reset();
    if (error == 5 && FileMode != fmReadOnlyShared) return -QlnErr::NoWriteAccess;
    if (error == 32) return -QlnErr::SharingViolation;
    return -QlnErr::FileNotFound;
  }
  int16_t result = ReadHeader();
  if (result != 0) {
    FreeStructures();
    QlnResult::Discard(Stream->Close(), QlnResult::EarlierFailure);
    Stream.reset();
  }
  return result;
}

void TQlnDataFile::BuildStructures() {
  VisibleCount = 0;
  for (const TColumnDefinition& d : Columns)
    if (ShowLabel(d)) ++VisibleCount;
  RecBuffer.clear();
  NewDat();
  InitHashTable();
  InitFieldIdxList();
  InitBufferMap();
  InitCache();
}

void TQlnDataFile::FreeStructures() {
  OldDat();
  ExitCache();
  ExitBufferMap();
  ExitHashTable();
  ExitFieldIdxList();
  Columns.clear();
  EnumList.clear();
  CalcList.clear();
  RangeList.clear();
  IndexNames.clear();
}

int16_t TQlnDataFile::Close() {
  if (forTranslate_) {
    CloseForTranslate();
    return 0;
  }
  if (!Stream) return 0;
  int16_t result = 0;
  if (!IsView) {
    // What the file still gathers goes out before the count that covers
    // it; the first failure is the answer.
    const int16_t flushed = FlushRecords();
    const int16_t counted = PutPendingFileSize();
    const int16_t closed = Stream->Close();
    result = flushed != 0 ? flushed : counted != 0 ? counted : closed;
  }
  Stream.reset();
  FreeStructures();
  IsView = false;
  return result;
}

int16_t TQlnDataFile::OpenVirtual(TQlnDataFile& Source) {
  rtl::Assert(!GetIsOpen() && Source.Stream != nullptr, Unit);
  IsView = true;
  FollowSource(Source);
  return 0;
}

void TQlnDataFile::FollowSource(TQlnDataFile& Source) {
  rtl::Assert(IsView && Source.Stream != nullptr, Unit);
  Stream = Source.Stream;
  cache_ = Source.cache_;
  IndexNames = Source.IndexNames;
  nameHash_ = Source.nameHash_;
  fieldIdxList_ = Source.fieldIdxList_;
  EnumList = Source.EnumList;
  // Taken over whole (an encrypted table's view reads and writes with the
  // table's key). Set differently: the view keeps its own file mode and
  // name and starts before the first record.
  const uint8_t ownMode = FileMode;
  std::string ownName = FileName;
  static_cast<TDataFileFields&>(*this) = Source;
  FileMode = ownMode;
  if (!ownName.empty()) FileName = std::move(ownName);
  CurRecNo = 0;
  RecBuffer.clear();
  NewDat();
  ExitBufferMap();
  InitBufferMap();
}

void TQlnDataFile::OpenForTranslate() {
  rtl::Assert(!GetIsOpen(), Unit);
  InitHashTable();
  InitFieldIdxList();
  forTranslate_ = true;
}

void TQlnDataFile::CloseForTranslate() {
  ExitHashTable();
  ExitFieldIdxList();
  forTranslate_ = false;
}

}  // namespace QlnDataFile
