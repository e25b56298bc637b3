/*
 * Sets up database sessions and changes, deletes and reads records of a relation for tests, at two
 * levels. The lower one writes records and the record count itself inside UnderWriteLock; the
 * higher one fills the record buffer and leaves the rest to AppendRec, DelRec and ReplaceRecord.
 * Both work through the relation's single RecBuffer, so a read between filling and writing a
 * record destroys it. The keyed-table functions build names and tags from a number that can be
 * parsed back, which lets a checker work out what each record may hold.
 */
#include "TableRecords.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <memory>

#include "foundation/QlnResult.h"
#include "foundation/QlnVariant.h"
#include "foundation/vlCompoundFile.h"
#include "foundation/vlFileSystem.h"
#include "platform/CodePages.h"
#include "tables/Qln00.h"

namespace qlntest {

namespace {
// Runs change under the write lock; the lock is given back in every case.
template <class F>
int16_t UnderWriteLock(QlnRelation::TQlnRelation& r, F&& change) {
  // Once WaitWrite has succeeded, EndWrite runs whatever change returns. The record count reaches
  // the header only after a successful change, and while the lock is still held. An error of the
  // change outranks one of EndWrite, so the caller sees the first cause.
  if (int16_t code = r.WaitWrite(); code != 0) return code;
  int16_t code = change();
  if (code == 0) code = r.DataFile->DoPutFileSize();
  int16_t end = r.EndWrite();
  return code != 0 ? code : end;
}
}  // namespace

void UseDirectory(QlnServices::TQlnServices& services, const std::string& dir, uint32_t connection,
                  const std::string& user) {
  services.SetDatabaseType(QlnServices::dbtDbDirectory);
  // Each setter takes ownership of the object it gets, so data and locks need a file system each,
  // both on the same directory.
  for (bool lock : {false, true}) {
    auto fs = std::make_unique<vlFileSystem::TvlOSFileSystem>();
    fs->SetBaseDirectory(dir);
    if (lock) services.SetLockFileSystem(std::move(fs));
    else services.SetDataFileSystem(std::move(fs));
  }
  services.ConnectionId = connection;
  services.UserName = user;
}

void UseContainer(QlnServices::TQlnServices& services, const std::string& dir, const std::string& container,
                  bool create, uint32_t connection, const std::string& user) {
  auto locks = std::make_unique<vlFileSystem::TvlOSFileSystem>();
  locks->SetBaseDirectory(dir);
  services.SetLockFileSystem(std::move(locks));
  auto cf = std::make_unique<vlCompoundFile::TvlCompoundFile>();
  cf->SetFileName(container);
  // A new container has to be made before it is opened, and both happen before cf is moved into
  // services, after which it can't be used here.
  if (create) cf->NewFile();
  cf->Open();
  services.SetDatabaseType(QlnServices::dbtSingleFile);
  services.SetDataFileSystem(std::move(cf));
  services.ConnectionId = connection;
  services.UserName = user;
}

int16_t SetIdIndex(QlnRelation::TQlnRelation& r, const std::string& Definition) {
  QlnDataFile::TIndexVector vector{};
  r.DataFile->OpenForTranslate();
  const int16_t code = Qln00::CheckIV(r, Definition, vector);
  if (code == 0) r.DataFile->SetIDIndexVector(vector);
  // Reached with a rejected definition too, so the OpenForTranslate above is always paired; the
  // vector is stored only when the definition was accepted.
  r.DataFile->CloseForTranslate();
  return code;
}

namespace {
// n records named "r" and their record number; with indexed their keys go
// into every index, which is written to disk before the lock goes.
int16_t Append(QlnRelation::TQlnRelation& r, int n, bool indexed) {
  return UnderWriteLock(r, [&]() -> int16_t {
    auto& f = *r.DataFile;
    for (int i = 0; i < n; ++i) {
      f.NewDat();
      // The new record goes right behind the last one. RecCount is raised only after WriteRec
      // succeeded, so a failed write leaves the count at the records that are there.
      const int32_t recNo = f.RecCount + 1;
      f.SetAsString(f.RecBuffer.data(), 1, "r" + std::to_string(recNo));
      if (int16_t code = f.WriteRec(recNo); code != 0) return code;
      f.RecCount = recNo;
      r.RecordCountChanged();
      if (int16_t code = indexed ? r.AddRecordToIndex() : 0; code != 0) return code;
    }
    if (!indexed) return 0;
    // The count goes into the header before the index flushes, ahead of the same call in
    // UnderWriteLock, which comes only after this function has returned.
    if (int16_t code = f.DoPutFileSize(); code != 0) return code;
    for (int slot = r.FirstIndexSlot(); slot <= r.IndexCount; ++slot)
      if (int16_t code = r.FlushInd(slot); code != 0) return code;
    return 0;
  });
}
}  // namespace

int16_t AppendRecords(QlnRelation::TQlnRelation& r, int n) { return Append(r, n, false); }

int16_t AppendIndexedRecords(QlnRelation::TQlnRelation& r, int n) { return Append(r, n, true); }

std::string IndexOrder(QlnRelation::TQlnRelation& r, int slot) {
  if (!r.CheckIndexOpen(slot, true)) return "err closed";
  Qln00::TIndexFile& index = *r.IndexFiles[static_cast<size_t>(slot)];
  std::string order;
  QlnRelation::TKeyBuffer key{};
  // Any code other than 0 ends the walk. RecordName reads each record into RecBuffer, so the
  // buffer's earlier content is lost.
  for (int16_t code = index.Erster_Index(key); code == 0; code = index.Naechster_Index(key))
    order += (order.empty() ? "" : ",") + RecordName(r, Qln00::KeyRecNo(key));
  return order;
}

int16_t AppendValues(QlnRelation::TQlnRelation& r, const std::vector<std::pair<uint16_t, std::string>>& fields) {
  r.DataFile->NewDat();
  // The number is set after NewDat has prepared the buffer and before the fields, so a field given
  // for the same column would come later and replace it.
  if (const int16_t e = r.SetAutoNum(); e != 0) return e;
  for (const auto& [field, text] : fields) {
    QlnVariant::TQlnVariant v;
    QlnVariant::QlnVariantSetStringValue(v, rtl::AnsiToWide(text));
    if (const int16_t e = r.PutField(field, v); e != 0) return e;
  }
  return r.AppendRec(true, 0);
}

int16_t DeleteRecord(QlnRelation::TQlnRelation& r, int32_t d) {
  return UnderWriteLock(r, [&]() -> int16_t {
    auto& f = *r.DataFile;
    const int32_t m = f.RecCount;
    // With 5 records and d = 2, the pair (2, 5) is appended to the move file, record 5 is copied
    // over record 2 and the count becomes 4. With d = 5 the record is written onto itself and just
    // the count drops. A number outside 1..count gives -3 before anything is written.
    if (d < 1 || d > m) return -3;
    if (r.LockFile->NetMode) {
      uint8_t entry[8];
      std::memcpy(entry, &d, 4);
      std::memcpy(entry + 4, &m, 4);
      auto& mov = *r.LockFile->MovStream;
      if (int16_t code = mov.WriteNBytes(mov.Size(), 8, entry, 0); code != 0) return code;
    }
    if (int16_t code = f.ReadRec(m); code != 0) return code;
    if (int16_t code = f.WriteRec(d); code != 0) return code;
    f.RecCount = m - 1;
    r.RecordCountChanged();
    return 0;
  });
}

std::string RecordName(QlnRelation::TQlnRelation& r, int32_t recNo) {
  auto& f = *r.DataFile;
  if (int16_t code = f.ReadRec(recNo); code != 0) return "err " + std::to_string(code);
  std::string name;
  f.GetAsString(f.RecBuffer.data(), 1, name, 255);
  return name;
}

std::vector<std::string> RecordNames(QlnRelation::TQlnRelation& r) {
  std::vector<std::string> names{""};
  for (int32_t i = 1; i <= r.DataFile->RecCount; ++i) names.push_back(RecordName(r, i));
  return names;
}

std::string MemoText(const std::string& name) {
  std::string text;
  // The name must not be empty, since its last character is used. For "a1" in ASCII that is 49 % 5
  // = 4, so the length is 300 + 97 * (2 + 4) = 882, reached by 294 copies of "a1;". Whole copies
  // are added, so other texts may run slightly over.
  const size_t length = 300 + 97 * (name.size() + static_cast<size_t>(name.back()) % 5);
  while (text.size() < length) text += name + ";";
  return text;
}

int16_t AppendMemoRecords(QlnRelation::TQlnRelation& r, const std::string& prefix, int n, uint16_t MemoField) {
  auto& f = *r.DataFile;
  for (int i = 1; i <= n; ++i) {
    const std::string name = prefix + std::to_string(i);
    f.NewDat();
    f.SetAsString(f.RecBuffer.data(), 1, name);
    // The memo is written first, so that the record appended next already belongs with it. A
    // failure stops the run but keeps the records appended before.
    if (int16_t code = r.WriteMemoString(nullptr, MemoField, MemoText(name)); code != 0) return code;
    if (int16_t code = r.AppendRec(true, 0); code != 0) return code;
  }
  return 0;
}

int16_t DeleteFirstRecords(QlnRelation::TQlnRelation& r, int n) {
  for (int i = 0; i < n; ++i) {
    // Set anew in each round, so that the deletion doesn't depend on where the previous DelRec
    // left the position.
    r.DataFile->CurRecNo = 1;
    bool notAdvanced = false;
    if (int16_t code = r.DelRec(true, false, 0, notAdvanced); code != 0) return code;
  }
  return 0;
}

}  // namespace qlntest

namespace qlntest {

namespace {
std::string Numbered(const char* prefix, int32_t i) {
  char text[24];
  // The zero padding makes text order equal number order: "t00000009" sorts before "t00000010",
  // while "t9" would sort after "t10". Index checks that compare names rely on it.
  std::snprintf(text, sizeof text, "%s%08d", prefix, static_cast<int>(i));
  return text;
}
}  // namespace

std::string KeyedName(int Writer, int32_t I) { return Numbered(("w" + std::to_string(Writer) + "-").c_str(), I); }
std::string KeyedTag(int32_t I) { return Numbered("t", I); }
std::string ReplacedTag(int32_t I) { return Numbered("u", I); }

int16_t AppendKeyed(QlnRelation::TQlnRelation& r, int Writer, int32_t I) {
  auto& f = *r.DataFile;
  f.NewDat();
  if (int16_t code = r.SetAutoNum(); code != 0) return code;
  f.SetAsString(f.RecBuffer.data(), 1, KeyedName(Writer, I));
  f.SetAsString(f.RecBuffer.data(), 2, KeyedTag(I));
  return r.AppendRec(true, 0);
}

int16_t Churn(QlnRelation::TQlnRelation& r, uint32_t Seed, int32_t Steps, ChurnCounts& Counts) {
  std::mt19937 rng(Seed);
  auto& f = *r.DataFile;
  for (int32_t step = 0; step < Steps; ++step) {
    if (step % 2 == 0) {
      // Counts.appended is also the next record number of writer 0, so a caller that starts it
      // above zero continues an earlier series without repeating names. The append comes before
      // this step's WaitWrite.
      if (int16_t code = AppendKeyed(r, 0, Counts.appended); code != 0) return code;
      ++Counts.appended;
    }
    int16_t code = r.WaitWrite();
    if (code != 0) return code;
    if (f.RecCount > 0) {
      // The count is read under the write lock, so the pick, from 1 to RecCount, stays valid until
      // EndWrite.
      const auto recNo = static_cast<int32_t>(rng() % static_cast<uint32_t>(f.RecCount)) + 1;
      code = r.ReadRec(recNo);
      std::string name, tag;
      f.GetAsString(f.RecBuffer.data(), 1, name, 255);
      f.GetAsString(f.RecBuffer.data(), 2, tag, 255);
      f.CurRecNo = recNo;
      if (code == 0 && name.rfind("w0-", 0) == 0) {
        bool notAdvanced = false;
        // Cleared first, so that a value found after DelRec stems from this call; it then counts
        // as a failure even though DelRec returned 0.
        r.Services->LastError = 0;
        code = r.DelRec(true, false, 0, notAdvanced);
        if (code == 0 && r.Services->LastError != 0) code = r.Services->LastError;
        ++Counts.deleted;
      } else if (code == 0 && tag[0] == 't') {
        // A copy is needed because the next line changes RecBuffer in place, and ReplaceRecord
        // takes the former bytes as well as the new ones.
        const std::vector<uint8_t> old = f.RecBuffer;
        f.SetAsString(f.RecBuffer.data(), 2, ReplacedTag(std::stoi(tag.substr(1))));
        bool keysChanged = false;
        code = r.ReplaceRecord(old.data(), keysChanged, false, false, false, 0);
        ++Counts.replaced;
      }
    }
    const int16_t end = r.EndWrite();
    if (code == 0) code = end;
    if (code != 0) return code;
  }
  return 0;
}

int16_t ReplaceTag(QlnRelation::TQlnRelation& r, int32_t RecNo, const std::string& Tag) {
  auto& f = *r.DataFile;
  // This read takes place before ReplaceRecord, with no lock taken here, so another process can
  // change or delete the record in between; ReplaceRandomTags handles the codes that result.
  if (int16_t code = r.ReadRec(RecNo); code != 0) return code;
  f.CurRecNo = RecNo;
  const std::vector<uint8_t> old = f.RecBuffer;
  f.SetAsString(f.RecBuffer.data(), 2, Tag);
  bool keysChanged = false;
  return r.ReplaceRecord(old.data(), keysChanged, false, true, false, 0);
}

std::string OtherTag(const std::string& Tag) {
  // "t00000012" becomes "u00000012" and the reverse, so the tag differs after every call. The text
  // after the first letter must be a number, or std::stoi throws.
  const int32_t i = std::stoi(Tag.substr(1));
  return Tag[0] == 't' ? ReplacedTag(i) : KeyedTag(i);
}

int16_t ReplaceRandomTags(QlnRelation::TQlnRelation& r, uint32_t Seed, int32_t N,
                          const std::function<void(int32_t)>& Progress) {
  std::mt19937 rng(Seed);
  auto& f = *r.DataFile;
  for (int32_t done = 0; done < N; ++done) {
    if (int16_t code = r.WaitRead(); code != 0) return code;
    // The count is only a snapshot: the read lock is gone before the record is picked, so the
    // number may lie past the end by the time it is read.
    const int32_t count = f.RecCount;
    QlnResult::Discard(r.EndRead(), QlnNet::ReleaseOwed);
    if (count < 1) return 0;
    const auto recNo = static_cast<int32_t>(rng() % static_cast<uint32_t>(count)) + 1;
    std::string tag;
    int16_t code = r.ReadRec(recNo);
    if (code == 0) {
      f.GetAsString(f.RecBuffer.data(), 2, tag, 255);
      code = ReplaceTag(r, recNo, OtherTag(tag));
    }
    // Read past the count another process lowered meanwhile, or deleted
    // between the read and the lock.
    if (code != 0 && code != 19 && code != -QlnStream::secRead) return code;
    // A record that was passed over counts as well, so N limits the attempts, not the successful
    // replacements.
    if (Progress) Progress(done + 1);
  }
  return 0;
}

int16_t DeleteRandomRecords(QlnRelation::TQlnRelation& r, uint32_t Seed, int32_t N, int32_t Batch,
                            const std::function<void(int32_t)>& Progress) {
  std::mt19937 rng(Seed);
  auto& f = *r.DataFile;
  for (int32_t done = 0; done < N;) {
    if (int16_t code = r.AcquireLock(true); code != 0) return code;
    int16_t code = 0;
    // The inner loop alone advances done, so Batch must be at least 1. With N = 10 and Batch = 4
    // the write accesses delete 4, 4 and 2 records. RecCount is tested before each deletion, so
    // the last record stays.
    for (int32_t k = 0; k < Batch && done < N && f.RecCount >= 2 && code == 0; ++k, ++done) {
      f.CurRecNo = static_cast<int32_t>(rng() % static_cast<uint32_t>(f.RecCount)) + 1;
      bool notAdvanced = false;
      code = r.DelRec(false, false, 0, notAdvanced);
      // Progress hears of a deletion before the batch is flushed and its lock released.
      if (code == 0 && Progress) Progress(done + 1);
    }
    // Flush and release also follow a failed deletion, whose code then takes precedence over that
    // of ReleaseLock.
    r.Flush(true);
    if (const int16_t ended = r.ReleaseLock(true); code == 0) code = ended;
    if (code != 0) return code;
    if (f.RecCount < 2) return 0;
  }
  return 0;
}

}  // namespace qlntest
