// The relation: index maintenance and building.
#include "tables/QlnRelation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnSort.h"
#include "platform/ScopeExit.h"
#include "platform/WinPaths.h"
#include "tables/Qln00.h"
#include "tables/QlnRelationInternal.h"

namespace QlnRelation {

using namespace QlnDataFile;
using namespace Internal;

// --- Index maintenance and building

namespace {

// Records read in blocks for a pass over the whole table, each as ReadRec
// gives it (descrambled on its own).
class TRecordBlocks {
 public:
  explicit TRecordBlocks(QlnDataFile::TQlnDataFile& File)
      : file_(File), perBlock_(File.RecordsPerBlock()) {}
  // nullptr when the record cannot be read.
  const uint8_t* Record(int32_t RecNo) {
    const int32_t size = file_.RecordSize;
    if (RecNo < first_ || RecNo >= first_ + count_) {
      const int32_t count = std::min(perBlock_, file_.RecCount - RecNo + 1);
      if (count < 1 || RecNo < 1) return nullptr;
      buffer_.resize(static_cast<size_t>(count) * static_cast<size_t>(size));
      first_ = RecNo;
      count_ = 0;
      if (file_.ReadRecords(RecNo, count, buffer_.data()) != 0) return nullptr;
      count_ = count;
    }
    return buffer_.data() + static_cast<size_t>(RecNo - first_) * static_cast<size_t>(size);
  }

 private:
  QlnDataFile::TQlnDataFile& file_;
  const int32_t perBlock_;
  std::vector<uint8_t> buffer_;
  int32_t first_ = 0;
  int32_t count_ = 0;
};

}  // namespace

bool TQlnRelation::OpenForKeys(int& Slot) {
  const Qln00::TIndexFile* before = IndexAt(Slot);
  if (CheckIndexOpen(Slot, false)) return true;
  // A dropped index leaves its slot to the next one: that one comes next.
  if (IndexAt(Slot) != before) --Slot;
  return false;
}

int16_t TQlnRelation::AddRecordToIndex() {
  const TKeyBuffer saved = KeyBuffer;
  const int32_t recNo = DataFile->RecCount;
  const uint8_t* rec = DataFile->RecBuffer.data();
  int16_t result = 0;
  int slot = FirstIndexSlot();
  for (; slot <= IndexCount; ++slot) {
    // An index that cannot be opened is rebuilt or dropped when it is
    // opened next.
    if (!OpenForKeys(slot)) continue;
    Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
    Qln00::MachIndex(*this, rec, file.Header.Vector, recNo, KeyBuffer);
    result = file.Add_Index(KeyBuffer);
    // A tree that cannot be read (a writer died between its page
    // transfers) is built again from the records, this one included.
    if (result < 0 && TreeUnreadable(file) && RebuildOpenIndex(static_cast<uint8_t>(slot))) result = 1;
    // The key is there already when opening the index rebuilt it from
    // the records, this one included.
    if (result == 1) result = 0;
    if (result != 0) break;
  }
  if (result != 0) {
    Error(QlnErr::ErrorCreatingIndex, IndexFiles[static_cast<size_t>(slot)]->Name);
    TakeKeysOut(rec, recNo, slot);
  }
  KeyBuffer = saved;
  return result;
}

void TQlnRelation::TakeKeysOut(const uint8_t* Rec, int32_t RecNo, int Below) {
  const TKeyBuffer saved = KeyBuffer;
  for (int k = FirstIndexSlot(); k < Below; ++k) {
    Qln00::TIndexFile* file = IndexAt(k);
    if (file == nullptr || !file->IsOpen) continue;
    Qln00::MachIndex(*this, Rec, file->Header.Vector, RecNo, KeyBuffer);
    file->Loesche_Index(KeyBuffer);
  }
  KeyBuffer = saved;
}

bool TQlnRelation::TreeUnreadable(const Qln00::TIndexFile& File) {
  const int16_t code = File.BTree->ResultCode;
  return File.IsOpen && (code == QlnBTree::btrDamaged || code == QlnStream::secRead || code == QlnBTree::btrBadHeader);
}

bool TQlnRelation::RebuildOpenIndex(uint8_t Slot, bool Writing) {
  Qln00::TIndexFile& file = *IndexFiles[Slot];
  // Its cached pages belong to the tree that failed.
  file.BTree->FileChanged();
  file.Schliesse_Index(false);
  RebuildLostPages(Slot, Writing);
  return file.IsOpen;
}

bool TQlnRelation::RepairIndexMetDamaged(uint8_t Slot) {
  Qln00::TIndexFile* file = IndexAt(Slot);
  if (file == nullptr || !TreeUnreadable(*file) || IndexOnly()) return false;
  const bool writing = writeDepth_ > 0 || (LockFile && LockFile->WriteCount > 0);
  // Others may read the file: it changes only under the write lock, and
  // never through a handle that cannot write.
  const bool readOnly = (file->Mode & 3) == 0;
  const int16_t locked = readOnly || writing ? int16_t{0} : AcquireLock(true);
  if (readOnly || locked != 0) {
    file->BTree->FileChanged();
    file->Schliesse_Index(false);
    if (readOnly) Error(QlnErr::IndexDoesNotMatch, file->Name);
    else LockRefused(locked);
    return false;
  }
  const bool rebuilt = RebuildOpenIndex(Slot, writing);
  // A rebuild the container undid with the access (EndWrite set last
  // error 3) repaired nothing.
  if (!writing && EndWrite() != 0) return false;
  return rebuilt;
}

bool TQlnRelation::ReplaceRecordToIndex(const uint8_t* OldRec, int32_t RecNo) {
  // Most replacements leave every key as it was: the key buffers are set
  // up only for an index whose columns changed.
  int slot = FirstIndexSlot();
  for (; slot <= IndexCount; ++slot) {
    if (!OpenForKeys(slot)) continue;
    if (!Qln00::SameKeyColumns(*this, DataFile->RecBuffer.data(), OldRec,
                               IndexFiles[static_cast<size_t>(slot)]->Header.Vector))
      break;
  }
  if (slot > IndexCount) return false;
  const TKeyBuffer saved = KeyBuffer;
  bool result = false;
  TKeyBuffer newKey{}, oldKey{};
  for (; slot <= IndexCount; ++slot) {
    if (!OpenForKeys(slot)) continue;
    Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
    if (Qln00::SameKeyColumns(*this, DataFile->RecBuffer.data(), OldRec, file.Header.Vector)) continue;
    Qln00::MachIndex(*this, DataFile->RecBuffer.data(), file.Header.Vector, RecNo, newKey);
    Qln00::MachIndex(*this, OldRec, file.Header.Vector, RecNo, oldKey);
    if (Qln00::Gleicher_Index(*this, newKey, oldKey, file.Header.Vector)) continue;
    if (slot == CurIndex) result = true;
    KeyBuffer = oldKey;
    if (file.Loesche_Index(KeyBuffer) != 0) {
      // Built again from the records, it holds the new key.
      if (TreeUnreadable(file) && RebuildOpenIndex(static_cast<uint8_t>(slot))) continue;
      Error(QlnErr::ErrorDeletingIndex, file.Name);
    } else {
      KeyBuffer = newKey;
      if (file.Add_Index(KeyBuffer) != 0) {
        if (TreeUnreadable(file) && RebuildOpenIndex(static_cast<uint8_t>(slot))) continue;
        Error(QlnErr::ErrorCreatingIndex, file.Name);
        // The record keeps its old key rather than none.
        KeyBuffer = oldKey;
        file.Add_Index(KeyBuffer);
      }
    }
  }
  KeyBuffer = saved;
  return result;
}

bool TQlnRelation::KeysMayChange(std::span<const uint16_t> Columns) {
  std::vector<uint16_t> changing(Columns.begin(), Columns.end());
  for (const TCalcNode& node : DataFile->CalcList) changing.push_back(node.Column);
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (!CheckIndexOpen(slot, false) ||
        Qln00::KeyUsesColumns(*this, IndexFiles[static_cast<size_t>(slot)]->Header.Vector, changing))
      return true;
  return false;
}

bool TQlnRelation::Doppelt(uint8_t Slot, const TKeyBuffer& Key) {
  if (!CheckIndexOpen(Slot, false)) return false;
  Qln00::TIndexFile& file = *IndexFiles[Slot];
  const TKeyBuffer saved = KeyBuffer;
  KeyBuffer = Key;
  Qln00::SetKeyRecNo(KeyBuffer, 0);
  const TKeyBuffer probe = KeyBuffer;
  if (file.Suche_Index(KeyBuffer) != 0) KeyBuffer = probe;
  const bool result = Qln00::Gleicher_Index(*this, Key, KeyBuffer, file.Header.Vector);
  KeyBuffer = saved;
  return result;
}

bool TQlnRelation::InsertInterleaved(int N, uint16_t ItemSize, const std::function<bool(uint8_t*)>& Next,
                                     const std::function<bool(const uint8_t*)>& Insert) {
  std::vector<uint8_t> held;  // items held back, the last on top
  TKeyBuffer item{};
  auto insertHeld = [&] {
    while (!held.empty()) {
      const size_t at = held.size() - ItemSize;
      if (!Insert(held.data() + at)) return false;
      held.resize(at);
    }
    return true;
  };
  bool more = true;
  for (int i = 0; i < N && (more = Next(item.data())); ++i)
    if (!Insert(item.data())) return false;
  while (more) {
    for (int i = 0; i < N && (more = Next(item.data())); ++i) held.insert(held.end(), item.data(), item.data() + ItemSize);
    for (int i = 0; i <= N && more && (more = Next(item.data())); ++i)
      if (!Insert(item.data())) return false;
    if (!insertHeld()) return false;
  }
  return true;
}

int16_t TQlnRelation::ErzeugeIndexFile(uint8_t Slot, bool Regenerate, const TProgress& Progress,
                                       uint16_t LinkColumn, uint16_t WithWeight) {
  // Held: an index that fails to open may leave its slot.
  const std::shared_ptr<Qln00::TIndexFile> held = Slot < IndexFiles.size() ? IndexFiles[Slot] : nullptr;
  Qln00::TIndexFile* index = held.get();
  if (index == nullptr) return -1;
  QlnBTree::TQlnBTree& tree = *index->BTree;
  tree.ResultCode = 0;
  // Nothing of the file changes before the lock is held, and nobody sees
  // it half built: a refused lock leaves the index as it was.
  const bool forWrite = Regenerate || LinkColumn != 0;
  if (const int16_t locked = AcquireLock(forWrite); locked != 0) {
    LockRefused(locked);
    return -QlnErr::TableInUse;
  }
  // The lock goes however the build ends (the progress callback may throw
  // through it, the sort may find no memory): a build left half done is
  // closed, before the lock goes, and made again at the index's next use.
  bool lockEnded = false;
  const rtl::TScopeExit endLock([&] {
    if (lockEnded) return;
    index->Schliesse_Index(false);
    tree.ResultCode = 1;
    QlnResult::Discard(ReleaseLock(forWrite), QlnResult::EarlierFailure);
  });
  // An index about to be built anyway is not compared with the table.
  if (Regenerate && !index->IsOpen) OpenIndex(Slot, false, false);
  Qln00::TIndexHeader& header = index->Header;
  int16_t result = 0;
  // A tree call that failed: a write that failed (the tree's code 3; for
  // the new file, also one that could not be opened once created, as a
  // container that undid the creation leaves it) is told as such, with the
  // file's name; anything else as an index that could not be made.
  auto failed = [&](int16_t code, bool creating = false) {
    if (code == -QlnErr::WriteError || (creating && code == -1 && tree.ResultCode != 0)) {
      Error(QlnErr::WriteError, index->GetFileName());
      result = -QlnErr::WriteError;
    } else {
      Error(QlnErr::ErrorCreatingIndex, index->Name);
      result = -QlnErr::ErrorCreatingIndex;
    }
  };
  if (Regenerate && (IndexAt(Slot) != index || !index->IsOpen)) {
    tree.ResultCode = 1;
    result = -1;
  } else if (!Qln00::IV_Okay(*this, header.Vector)) {
    Error(QlnErr::DamagedIndexDescription, index->Name);
    tree.ResultCode = 1;
    result = -QlnErr::DamagedIndexDescription;
  }
  uint16_t keySize = 0;
  if (result == 0) {
    Qln00::CalcIndSize(header.Vector, keySize);
    header.KeyCount = 0;
    int16_t prepared;
    if (LinkColumn != 0) {
      index->Schliesse_Index(true);
      Qln00::SetPart(header.Vector, 1, {LinkColumn, 4, Qln00::kindLinkedRecNo});
      if (WithWeight != 0) Qln00::SetPart(header.Vector, 2, {Qln00::fnExpression, 2, QlnDataFile::ctSmallInt});
      Qln00::CalcIndSize(header.Vector, keySize);
      prepared = index->Erzeuge_Index(Services->IndexPageSize);
    } else if (Regenerate) {
      // The emptied tree goes out with its count of 0.
      prepared = index->Clear_Index();
      if (prepared == 0) prepared = index->Flush(false);
    } else {
      prepared = index->Erzeuge_Index(Services->IndexPageSize);
    }
    if (prepared != 0) {
      failed(prepared, !Regenerate);
      tree.ResultCode = 1;
    }
  }
  if (result != 0) return result;

  QlnSort::TQlnSorter& sorter = *Services->Sorter;
  const uint32_t cacheSize = tree.CacheSize();
  const std::vector<uint8_t> savedRecord = DataFile->RecBuffer;
  const TKeyBuffer savedKey = KeyBuffer;
  DataFile->ClrCache();
  sorter.InitSort();
  // The sort, the tree's cache and the record go back however the build
  // ends.
  bool sortEnded = false;
  const auto endSort = [&] {
    sortEnded = true;
    tree.SetCacheSize(cacheSize);
    tree.HeaderWrite = 1;
    sorter.ExitSort();
    KeyBuffer = savedKey;
    DataFile->RecBuffer = savedRecord;
  };
  const rtl::TScopeExit leaveSort([&] {
    if (!sortEnded) endSort();
  });
  sorter.InitSortVar(&header);
  index->IsOpen = true;
  header.Distinct = 1;
  const QlnBTree::TQlnBTreeLess less = Qln00::KeyOrder(*this);

  const int32_t records = std::max<int32_t>(DataFile->RecCount, 0);
  const int32_t total = 2 * records;
  const int32_t step = std::max<int32_t>(total / 100, 1);
  int32_t count = 0;
  auto progress = [&] {
    ++count;
    if (Progress && count % step == 0) Progress(count, total);
  };
  auto sendFiles = [&] {
    if (OnSendFiles) OnSendFiles();
  };
  tree.HeaderWrite = 0;
  // Every batch reaches into the whole tree: a build keeps the tree's
  // pages in memory up to BuildCacheSize and writes them when it ends.
  tree.SetCacheSize(std::max(cacheSize, BuildCacheSize));
  if (Progress) Progress(0, total);
  DataFile->ClrCache();
  // The keys of as many records as BuildSortBytes hold are sorted at once:
  // the first batch fills the empty tree bottom up, later ones (of a table
  // larger than that) go in key by key.
  const int32_t batch = std::max<int32_t>(int32_t{tree.MaxItems()} * 100,
                                          static_cast<int32_t>(BuildSortBytes / (size_t{keySize} + 4)));
  const int n = tree.MinItems();
  TKeyBuffer key{};
  auto insert = [&](const uint8_t* k) -> bool {
    progress();
    std::memcpy(key.data(), k, keySize);
    const int16_t r = Regenerate ? index->Add_Index_Reg(key) : index->Add_Index(key);
    if (r < 0) {
      failed(r);
      return false;
    }
    return true;
  };
  auto nextSorted = [&](TKeyBuffer& item) {
    if (sorter.SortEmpty()) return false;
    sorter.FromSort(item.data());
    progress();
    sendFiles();
    return true;
  };
  auto buildBatch = [&]() -> bool {
    const int16_t built = index->Build_Index(nextSorted, !Regenerate);
    if (built == 0) return true;
    failed(built);
    return false;
  };
  auto insertBatch = [&] {
    return InsertInterleaved(
        n, keySize,
        [&](uint8_t* item) {
          if (sorter.SortEmpty()) return false;
          sorter.FromSort(item);
          return true;
        },
        [&](const uint8_t* item) {
          sendFiles();
          return insert(item);
        });
  };
  auto flushBatch = [&]() -> bool {
    sorter.SortStart(less);
    sendFiles();
    const bool done = tree.Depth() == 0 && tree.PageCount() == 0 ? buildBatch() : insertBatch();
    sorter.ClearSort();
    return done;
  };
  int32_t collected = 0;
  TRecordBlocks blocks(*DataFile);
  for (int32_t r = 1; r <= records && result == 0; ++r) {
    const uint8_t* record = blocks.Record(r);
    if (record == nullptr) {
      Error(QlnErr::ReadError, "");
      result = -2;
      break;
    }
    Qln00::MachIndex(*this, record, header.Vector, r, key);
    progress();
    sorter.ToSort(key.data(), static_cast<int16_t>(keySize));
    sendFiles();
    if (sorter.Overflow()) {
      Error(QlnErr::NotEnoughMemory, index->Name);
      result = -QlnErr::NotEnoughMemory;
      break;
    }
    if ((++collected == batch || r == records) && !flushBatch()) break;
    if (collected == batch) collected = 0;
  }
  // The header and the last pages go out before the lock is given back.
  if (result == 0) {
    if (const int16_t closed = index->Schliesse_Index(true); closed != 0) {
      failed(closed);
      tree.ResultCode = 1;
    }
  } else {
    index->Schliesse_Index(false);
    tree.ResultCode = 1;
  }
  endSort();
  if (Progress) Progress(total, total);
  lockEnded = true;
  if (!forWrite) {
    QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed);
  } else if (EndWrite() != 0 && result == 0) {
    // The container undid the build with the access (EndWrite set last
    // error 3): the index is built again at its next use.
    tree.ResultCode = 1;
    result = -QlnErr::WriteError;
  }
  // Just built from the records: opened without comparing again.
  if (result == 0) OpenIndex(Slot, false, false);
  return result;
}

namespace {

// The index names the header of table file Path lists, read without writing
// anything; where the file cannot be opened (a table held exclusively), the
// list of a relation of this process that has it open. None when neither
// answers.
std::optional<std::vector<std::string>> ListedIndexNames(vlFileSystem::TvlFileSystem& Fs, const std::string& Path) {
  TQlnDataFile header;
  header.SetFileSystem(&Fs);
  header.SetFileName(Path);
  header.FileMode = win::fmOpenRead | win::fmShareDenyNone;
  if (header.Open() == 0) {
    std::vector<std::string> names = header.IndexNames;
    QlnResult::Discard(header.Close(), "a header only read leaves nothing to write");
    return names;
  }
  const std::string wanted = win::UpperCaseName(Fs.ExpandFileName(Path));
  for (int16_t handle = 1; handle <= MaxRelationHandles; ++handle) {
    const TQlnRelation* open = DF != nullptr ? DF->GetRelation(handle) : nullptr;
    if (open == nullptr || !open->DataFile || !open->DataFile->GetIsOpen() || open->DataFile->FileSystem == nullptr)
      continue;
    vlFileSystem::TvlFileSystem& fs = *open->DataFile->FileSystem;
    // Sessions on one directory have file systems of their own; a single-
    // file database's tables are its own.
    const bool sameKind = &fs == &Fs || (dynamic_cast<vlFileSystem::TvlOSFileSystem*>(&fs) != nullptr &&
                                         dynamic_cast<vlFileSystem::TvlOSFileSystem*>(&Fs) != nullptr);
    if (sameKind && win::UpperCaseName(fs.ExpandFileName(open->DataFile->GetFileName())) == wanted)
      return open->DataFile->IndexNames;
  }
  return std::nullopt;
}

std::atomic<uint64_t> indexDefinitions{0};

}  // namespace

uint64_t IndexDefinitionSerial() { return indexDefinitions.load(std::memory_order_relaxed); }

void TQlnRelation::AppendIndexNames(std::string& stamp) const {
  stamp.append(reinterpret_cast<const char*>(&IndexCount), sizeof IndexCount);
  for (size_t slot = 1; slot <= IndexCount && slot < IndexNames.size(); ++slot) {
    stamp += IndexNames[slot];
    stamp += '\0';
  }
}

std::string TQlnRelation::UserIndexFileName(const std::string& Name) const {
  std::string fileName = Name;
  if (!fileName.empty() && fileName.back() == '.') fileName.pop_back();
  if (!QlnFile::TestExt(fileName, ".ind")) fileName += ".ind";
  std::string dir, base, ext;
  QlnFile::FSplit(fileName, dir, base, ext);
  if (!dir.empty() || base.empty() || !Qln00::IsSafeIndexName(fileName)) return {};
  fileName = Qln00::IndexFileName(base, ".ind", DataFile->Level);
  return Qln00::IsSafeIndexName(fileName) ? fileName : std::string();
}

TQlnRelation::TIndexFileOwner TQlnRelation::OtherIndexFileOwner(const std::string& FileName) {
  TIndexFileOwner owner;
  vlFileSystem::TvlFileSystem* fs = DataFile->FileSystem;
  const std::string& dir = DataFile->Directory;
  if (fs == nullptr || fs->FileState(dir + FileName) == vlFileSystem::TvlFileState::Absent) return owner;
  // File names compare as the platform finds files.
  const std::string wanted = win::UpperCaseName(FileName);
  const std::string own = win::UpperCaseName(DataFile->FileName);
  for (const std::string& table : fs->FileNames(dir + "*.*")) {
    if (win::UpperCaseName(table) == own || (!QlnFile::TestExt(table, std::string(DatExt)) &&
                                             !QlnFile::TestExt(table, std::string(RelExt))))
      continue;
    const std::optional<std::vector<std::string>> names = ListedIndexNames(*fs, dir + table);
    if (!names) {
      if (owner.Kind == TIndexFileOwner::None) owner = {TIndexFileOwner::Unreadable, table};
      continue;
    }
    if (std::any_of(names->begin(), names->end(),
                    [&](const std::string& name) { return win::UpperCaseName(name) == wanted; }))
      return {TIndexFileOwner::Listed, table};
  }
  return owner;
}

int16_t TQlnRelation::NewIndex(const std::string& Definition, const std::string& Name, bool Unique,
                               const TProgress& Progress) {
  if (!GetActive() || (OpenMode & 0x0F) == 0) {
    Error(QlnErr::NoIndexPermission, Name);
    return 0;
  }
  const std::string fileName = UserIndexFileName(Name);
  if (fileName.empty()) {
    Error(QlnErr::IllegalOperation, Name);
    return 0;
  }
  std::string dir, base, ext;
  QlnFile::FSplit(fileName, dir, base, ext);
  if (GetIndexNo(fileName) >= 0) {
    Error(QlnErr::IndexAlreadyExists, fileName);
    return 0;
  }
  // Index files are per directory (or container): the file another table
  // lists stays that table's.
  if (const TIndexFileOwner owner = OtherIndexFileOwner(fileName); owner.Kind != TIndexFileOwner::None) {
    Error(QlnErr::IndexAlreadyExists, fileName);
    Services->LastErrorText += owner.Kind == TIndexFileOwner::Listed
                                   ? ": \"" + fileName + "\" belongs to table \"" + owner.Table + "\""
                                   : ": \"" + fileName + "\" may belong to table \"" + owner.Table +
                                         "\", which cannot be read";
    return 0;
  }
  if (const int16_t locked = WaitRead(); locked != 0) {
    // A lock file that could not be written said so itself (WaitRead).
    LockRefused(locked);
    return 0;
  }
  const rtl::TScopeExit endRead([this] { QlnResult::Discard(EndRead(), QlnNet::ReleaseOwed); });
  int16_t result = 0;
  QlnDataFile::TIndexVector vector{};
  if (Qln00::CheckIV(*this, Definition, vector) != 0) {
    // reported by the check
  } else if (Qln00::HasVariablePart(vector)) {
    Error(QlnErr::NotADataField, "");  // an index file keeps columns and expressions only
  } else if (IndexCount >= 15) {
    Error(QlnErr::TooManyIndexes, fileName);
  } else {
    const uint8_t slot = static_cast<uint8_t>(++IndexCount);
    int16_t code = 0;
    NewInd(slot, base, ".ind", code);
    if (code != 0) {
      IndexFiles[slot].reset();
      IndexNames[slot].clear();
      --IndexCount;
      Error(code == -2 ? 34 : 99, fileName);
    } else {
      Qln00::TIndexFile& file = *IndexFiles[slot];
      file.Header = Qln00::TIndexHeader{};
      file.Header.Vector = vector;
      file.Unique = Unique;
      // The index is the table's once the table's header lists it: a list
      // that could not be written undoes the build, and the header this
      // process keeps lists the indexes it listed before.
      const std::vector<std::string> listed = DataFile->IndexNames;
      bool built = false;
      // An index not built goes, also when its build ends in an exception
      // (the progress callback may throw through it).
      const rtl::TScopeExit dropUnbuilt([&] {
        if (built) return;
        DeleteIndex(slot);
        // The build wrote under the read lock, so no write access of the
        // table commits after it: a container that undid what it wrote
        // keeps the failure for its next call, which would be a retry's.
        // It is this build's failure, answered here.
        QlnResult::Discard(DataFile->FileSystem->CommitNow(), QlnResult::EarlierFailure);
      });
      vlFileSystem::TvlFileSystem& fs = *DataFile->FileSystem;
      const uint32_t undoneBefore = fs.UndoneWriteAccesses();
      built = ErzeugeIndexFile(slot, false, Progress, 0, 0) == 0;
      // The build's pages are committed before the table lists the index.
      // A container whose commit thread failed on them gave them up, and
      // the failure went to whichever call came next, perhaps one that
      // only read (or none of the build's: they all answered success): it
      // is this build's failed write.
      if (!(fs.CommitNow() && fs.UndoneWriteAccesses() == undoneBefore)) {
        Error(QlnErr::WriteError, file.GetFileName());
        built = false;
      }
      if (built) {
        if (const int16_t named = WriteIndNames(); named != 0) {
          DataFile->IndexNames = listed;
          if (named == -QlnErr::TableInUse)
            LockRefused(named);
          else
            Error(QlnErr::WriteError, DataFile->GetFileName());
          built = false;
        }
      }
      if (built) {
        indexDefinitions.fetch_add(1, std::memory_order_relaxed);
        result = slot;
      }
    }
  }
  return result;
}

int16_t TQlnRelation::CreateIndex(const std::string& Definition, const std::string& Name, bool Unique,
                                  const TProgress& Progress) {
  // A failure names itself in the last error: a file that could not be
  // written (error 3) is answered as such.
  Services->SetLastError(0, "");
  const int16_t slot = NewIndex(Definition, Name, Unique, Progress);
  if (slot < 1)
    return Services->LastError == -QlnErr::WriteError ? QlnResult::NegatedCode(QlnErr::WriteError)
                                                       : QlnCode::InvalidIndexDefinition;
  if (!CheckIndexOpen(slot, true)) return QlnCode::IndexNotAvailable;
  Qln00::TIndexFile& file = *IndexFiles[static_cast<size_t>(slot)];
  if (!Unique || file.Header.Distinct != 0) return 0;
  Error(QlnErr::DuplicateEntry, file.Name);
  if (Qln00::IsUnique(file.Header.Vector)) Qln00::SetPart(file.Header.Vector, Qln00::MaxParts - 1, {});
  file.Unique = false;
  if (WaitWrite() != 0) return QlnCode::TableLocked;
  // A header that keeps the unique mark on disk would refuse the
  // duplicates again at the next open.
  const int16_t flushed = FlushIV(slot);
  const int16_t ended = EndWrite();
  if (flushed != 0 || ended != 0) {
    Error(QlnErr::WriteError, file.GetFileName());
    return QlnResult::NegatedCode(QlnErr::WriteError);
  }
  return 1;
}

void TQlnRelation::DeleteIndex(int Slot) {
  if (Slot < 0 || Slot >= static_cast<int>(IndexFiles.size())) return;
  std::string name = IndexNames[static_cast<size_t>(Slot)], dir = DataFile->Directory;
  if (Qln00::TIndexFile* file = IndexAt(Slot)) {
    file->Schliesse_Index(false);
    name = file->Name;
    dir = file->Directory;
  }
  // Only a plain name is ever deleted.
  if (Qln00::IsSafeIndexName(name))
    if (vlFileSystem::TvlFileSystem* fs = FileSystemFor(*this, dir)) fs->DeleteFile(dir + name);
  ShiftIndexSlots(Slot);
  indexDefinitions.fetch_add(1, std::memory_order_relaxed);
}

int16_t TQlnRelation::DelInd(uint8_t Slot) {
  Qln00::TIndexFile* file = IndexAt(Slot);
  const std::string name = file != nullptr ? file->Name : IndexNames[Slot < static_cast<int>(IndexSlots) ? Slot : 0];
  int16_t n = 0;
  if (!Services->CanDeleteIndex(RltnIdx, Slot)) {
    n = 116;
  } else if (file == nullptr || Slot > IndexCount || !IsUserIndexName(name)) {
    n = 34;
  } else {
    IncWaiters();
    if (!Check1Write()) {
      DecWaiters();
      n = 103;
    } else {
      if ((OpenMode & 0x0F) == 0) {
        n = 34;
      } else if (file->Schliesse_Index(false) != 0) {
        n = 3;
      } else if (WriteIndNames(Slot) != 0) {
        // The header goes first: when it cannot be written the index stays
        // listed with its file (it opens again at its next use).
        n = 3;
      } else {
        // A file that cannot be deleted now stays behind, named by nothing.
        DeleteIndex(Slot);
      }
      if (EndWrite() != 0 && n == 0) n = 3;
    }
  }
  if (n == 0) {
    Services->IndexDeleted(RltnIdx, Slot);
    return 0;
  }
  std::string shown = name, dir, bare, ext;
  QlnFile::FSplit(name, dir, bare, ext);
  if (ext.empty()) shown += ".ind";
  Error(n, DataFile->Directory + shown);
  return static_cast<int16_t>(-n);
}

int16_t TQlnRelation::RegenIndex(const TProgress& Progress) {
  if ((OpenMode & 0x0F) == 0) return 0;
  for (int slot = FirstIndexSlot(); slot <= IndexCount; ++slot)
    if (IndexAt(slot) != nullptr)
      if (int16_t r = ErzeugeIndexFile(static_cast<uint8_t>(slot), true, Progress, 0, 0); r != 0) return r;
  return 0;
}

int16_t TQlnRelation::xRelIndex(int16_t Slot, uint16_t WithWeight) {
  if (Slot != 1 && Slot != 2) {
    Error(QlnErr::TableNameExpected, "");
    return 58;
  }
  return static_cast<int16_t>(
      -ErzeugeIndexFile(static_cast<uint8_t>(Slot), false, nullptr, static_cast<uint16_t>(3 - Slot), WithWeight));
}

int16_t TQlnRelation::FlushIndex(int Slot, bool Full) {
  if (!CheckIndexOpen(Slot, false)) return 0;
  // The stored key count is the count of keys the tree holds, never the
  // table's record count: after a crash between writing the data header
  // and the index, the two differ and the next open rebuilds the index.
  return IndexFiles[static_cast<size_t>(Slot)]->Flush(Full);
}

int16_t TQlnRelation::FlushInd(int Slot) { return FlushIndex(Slot, false); }
int16_t TQlnRelation::FlushIV(int Slot) { return FlushIndex(Slot, true); }

}  // namespace QlnRelation
