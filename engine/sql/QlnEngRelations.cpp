// The relation family of the engine interface: an open table of a session
// under its relation handle: closing it, its names, counts and information
// blocks, its indexes, its restructure, its link to a master table and the
// look-up of a record by its record id.
//
// Every function checks its handle first (QlnEng::ValidRelation: a valid
// slot of the relation handle table and an open session) and answers -17,
// changing nothing, when it fails.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/Qln00.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

// Serves C callers that name an open table by a 16-bit relation handle. Most functions pass the
// handle to WithRelation, which supplies the relation and its session to a lambda; answers come
// back as a number, through a caller's buffer or in a fixed block. Closing, deleting an index and
// restructuring first ask RefuseRelation, so they can be turned down while a callback runs. Index
// readers go through OpenIndex, and both link functions build their text through LinkDescription.
// The information blocks are copied to the caller as raw bytes, so their field offsets are part of
// the interface and are pinned at compile time.
static_assert(offsetof(TRltnInfoBlock, FileName) == 128 && offsetof(TRltnInfoBlock, FileSize) == 272 &&
              offsetof(TRltnInfoBlock, VisibleColumns) == 276 && offsetof(TRltnInfoBlock, RecordSize) == 278 &&
              offsetof(TRltnInfoBlock, DataSizeKB) == 280 && offsetof(TRltnInfoBlock, TotalSizeKB) == 284 &&
              offsetof(TRltnInfoBlock, Status1) == 288 && offsetof(TRltnInfoBlock, BlobIntact) == 289);
// Capacity fills the four bytes from 150 to 154, an offset that is no multiple of four, so the
// block has to stay packed: default alignment would move it and PageSize and stop the build here.
static_assert(offsetof(TIndexInfoBlock, KeyLength) == 144 && offsetof(TIndexInfoBlock, MinKeys) == 146 &&
              offsetof(TIndexInfoBlock, Depth) == 148 && offsetof(TIndexInfoBlock, Capacity) == 150 &&
              offsetof(TIndexInfoBlock, PageSize) == 154);

namespace {

using QlnEng::Guard;
using QlnEng::WithRelation;
using QlnRelation::TQlnRelation;
using QlnSession::TQlnSession;


// The index file of a slot when it opens, else nullptr.
Qln00::TIndexFile* OpenIndex(TQlnRelation& relation, int slot) {
  // Callers may pass the answer of GetIndexNo unchecked, so a negative slot has to be caught here,
  // and before the cast, which would turn it into a huge index.
  if (slot < 0 || static_cast<size_t>(slot) >= relation.IndexFiles.size()) return nullptr;
  // The slot is asked to open before its file pointer is read; the pointer is not relied on until
  // this succeeds.
  if (!relation.CheckIndexOpen(slot, false)) return nullptr;
  Qln00::TIndexFile* file = relation.IndexFiles[static_cast<size_t>(slot)].get();
  // A file without a tree counts as not open, so callers use Header and BTree without testing them
  // again.
  return file != nullptr && file->IsOpen && file->BTree != nullptr ? file : nullptr;
}

// One side of a link description: the table's file name without directory
// and extension, then its key parts in brackets (column names joined by
// ", ", a string part followed by ":" and its length; an expression in
// parentheses).
std::string LinkSide(TQlnRelation& relation, const QlnDataFile::TIndexVector& vector) {
  const QlnDataFile::TQlnDataFile& file = *relation.DataFile;
  std::string name = file.FileName;
  // Cuts at the first dot, so "orders.dat" gives "orders"; a name without a dot stays whole.
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  std::string parts;
  // The stored size is one more than the length shown: 31 gives ":30". Size 0 gives ":0" instead
  // of a negative number, and the number is capped at 999.
  auto length = [](uint16_t size) { return ":" + std::to_string(std::min<int>(size > 0 ? size - 1 : 0, 999)); };
  // An expression index is described by part 0 alone, with its text cut to 40 characters; the
  // length suffix is added after the closing parenthesis.
  if (Qln00::IsExpressionIndex(vector)) {
    const Qln00::TIndexPart part = Qln00::GetPart(vector, 0);
    parts = "(" + Qln00::ExpressionText(vector).substr(0, 40) + ")";
    if (part.Kind == QlnDataFile::ctString) parts += length(part.Size);
  } else {
    // At most ten parts are read; the first part without a usable column ends the list early.
    for (int i = 0; i < 10; ++i) {
      const Qln00::TIndexPart part = Qln00::GetPart(vector, i);
      // FieldNo carries the descending and variable flags in the same word as the column number,
      // so they are masked off before it serves as an index.
      const uint16_t column = part.FieldNo & static_cast<uint16_t>(~(Qln00::fnDescending | Qln00::fnVariable));
      // The upper bound also protects the Column calls below from a number the table does not
      // have.
      if (part.FieldNo == 0 || column == 0 || column > file.ColumnCount) break;
      if (!parts.empty()) parts += ", ";
      parts += file.Column(column).Name.Str();
      if (file.Column(column).DataType == QlnDataFile::ctString) parts += length(part.Size);
    }
  }
  return name + "[" + parts + "]";
}

// QlnEng::RefuseInCallback for the table of a relation handle (named by
// its data file when the handle names an open one).
int16_t RefuseRelation(int16_t rltnHdl) {
  // This runs before the caller's own handle check, so the relation may be null here; the text
  // then falls back to the handle number, such as "relation 12".
  const TQlnRelation* relation = QlnEng::ValidRelation(rltnHdl);
  return QlnEng::RefuseInCallback(QlnRelation::TRelationList::GetSessionHandle(rltnHdl),
                                  relation != nullptr ? relation->DataFile->GetFileName()
                                                      : "relation " + std::to_string(rltnHdl));
}

// The link description of a table to its master: the detail side over its
// link index, the master side over the master fields of the link. False
// when the link index does not open or the master is not open.
bool LinkDescription(TQlnRelation& detail, std::string& text) {
  Qln00::TIndexFile* index = OpenIndex(detail, detail.LinkIndex);
  // LinkActive holds the master's relation handle, which is looked up afresh because the master
  // may have been closed since the link was made.
  TQlnRelation* master = QlnEng::ValidRelation(static_cast<int16_t>(detail.LinkActive));
  if (index == nullptr || master == nullptr) return false;
  // Detail first, master second, for example "orders[Name:30]=customers[Name:30]". LinkVector
  // belongs to the detail, but its column numbers refer to the master's columns, hence the master
  // as the table of the second side.
  text = LinkSide(detail, index->Header.Vector) + "=" + LinkSide(*master, detail.LinkVector);
  return true;
}

}  // namespace

extern "C" {

int16_t QlnRltnClose(int16_t RltnHdl) {
  // Asked before the reopen note is dropped, so a refused call leaves that note in place too.
  if (const int16_t refused = RefuseRelation(RltnHdl); refused != 0) return refused;
  // A handle whose table a restructure left closed goes without opening
  // it.
  const int16_t owed = QlnEng::WithSession(QlnRelation::TRelationList::GetSessionHandle(RltnHdl), [&](TQlnSession& session) {
    // Dropping the note is the whole close in this case: the session no longer owes the table a
    // reopening, and 1 tells the code below that nothing is left to do.
    return static_cast<int16_t>(session.ForgetReopen(QlnRelation::TRelationList::GetRltnIdx(RltnHdl)) ? 1 : 0);
  });
  // Only 1 ends the call here. With 0, or an error from the session check, the normal path goes on
  // and WithRelation judges the handle.
  if (owed == 1) return 0;
  return WithRelation(
      RltnHdl,
      [&](TQlnRelation& relation, TQlnSession& session) -> int16_t {
        // Whatever reason the session gives for a failed close, the caller sees the one code
        // CannotDeleteRelation.
        return session.CloseRelation(relation.RltnIdx, QlnSession::rfmAll) == 0 ? 0 : QlnCode::CannotDeleteRelation;
      },
      QlnCode::CannotDeleteRelation);
}

int16_t QlnRltnDeleteNetFiles(int16_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession& session) -> int16_t {
    // The lock files are the other sessions' only coordination: while a
    // live one uses the table they stay.
    if (relation.NetUsers() > 1) return QlnCode::TableLocked;
    const std::string& fileName = relation.DataFile->FileName;
    // The path and the lock file system are fetched while the table is open, because the relation
    // is not to be used once CloseRelation has run. Only the last extension is cut: "a.b.dat"
    // gives the stem "a.b".
    const std::string stem =
        relation.Services->LockFilePath(relation.GetPhysicalDirectory(), fileName.substr(0, fileName.rfind('.')));
    vlFileSystem::TvlFileSystem* lockFiles = relation.Services->LockFileSystem.get();
    // Logging out needs an open lock stream and must come before the close, while the relation and
    // its lock file can still be reached.
    if (relation.LockFile->NetStream) relation.LockFile->LogOut();
    QlnResult::Discard(session.CloseRelation(relation.RltnIdx, QlnSession::rfmNone),
                       "the table is closed to drop its lock files, which go in any case");
    // The four lock files share one stem and differ only in extension; those that do not exist are
    // skipped.
    for (const char* ext : {".net", ".mov", ".rnt", ".rmv"}) {
      const std::string name = stem + ext;
      if (lockFiles->FileExists(name)) lockFiles->DeleteFile(name);
    }
    return 0;
  });
}

int16_t QlnRltnGetCountTables(int16_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    const int16_t sessHdl = QlnRelation::TRelationList::GetSessionHandle(RltnHdl);
    int32_t count = 0;
    for (int16_t h = 1; h <= QlnCursor::HighestTableHdl(); ++h) {
      const QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(h);
      // Relation indexes count per session, so the same index in another session means another
      // table; the session is compared first. A cursor adds one however many tables its browse set
      // holds.
      if (cursor != nullptr && cursor->SessionHdl() == sessHdl &&
          QlnServices::InSetRltnIdx(relation.RltnIdx, cursor->GetBrowseFiles()))
        ++count;
    }
    // Statements of the session that use the table are counted on top of the cursors.
    count += QlnEng::CountStatementUsers(sessHdl, relation.RltnIdx);
    return static_cast<int16_t>(count);
  });
}

int16_t QlnRltnGetLanguage(int16_t RltnHdl, char* Buffer) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    // Buffer comes without a size, so the caller must provide enough room for the three-character
    // limit passed here.
    QlnEng::CopyText(std::string_view(relation.Services->LangDriver).substr(0, 3), Buffer, 3);
    return 0;
  });
}

int16_t QlnRltnGetName(int16_t RltnHdl, char* Buffer, int32_t Size, uint8_t WithExtension) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    std::string name = relation.DataFile->FileName;
    if (WithExtension == 0) {
      const size_t dot = name.find('.');
      // The extension is cut only when the dot lies below Size. For "orders.dat" the dot is at 6:
      // Size 7 shortens the name to "orders", while Size 6 hands the full name to CopyText with
      // that limit.
      if (dot != std::string::npos && static_cast<int64_t>(dot) < Size) name.resize(dot);
    }
    QlnEng::CopyText(name, Buffer, Size);
    return 0;
  });
}

int16_t QlnRltnGetDir(int16_t RltnHdl, char* Buffer, int32_t Size) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    QlnEng::CopyText(relation.DataFile->Directory, Buffer, Size);
    return 0;
  });
}

int32_t QlnRltnRecordCount(int16_t RltnHdl) {
  // The result type is given explicitly because a record count can exceed 16 bits; the code for an
  // invalid handle arrives in the same 32-bit number.
  return WithRelation<int32_t>(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int32_t {
    // An index-only relation answers a fixed 1 instead of the data file's count.
    return relation.IndexOnly() ? 1 : relation.DataFile->RecCount;
  });
}

uint8_t QlnRltnIsAdlRltn(int16_t RltnHdl) {
  // Uses Guard instead of WithRelation because the unsigned byte cannot carry -17, which would
  // read as 239. An invalid handle therefore answers 0, the same as a table without an
  // auto-increment column.
  return Guard<uint8_t>(QlnRelation::TRelationList::GetSessionHandle(RltnHdl), 0, [&]() -> uint8_t {
    const TQlnRelation* relation = QlnEng::ValidRelation(RltnHdl);
    return relation != nullptr && relation->DataFile->HasAutoInc ? 1 : 0;
  });
}

int16_t QlnRltnGetLinkIndex(int16_t RltnHdl) {
  return WithRelation(RltnHdl, [](TQlnRelation& relation, TQlnSession&) -> int16_t { return relation.LinkIndex; });
}

int16_t QlnRltnGetRelationTableName(int16_t RltnHdl, const char* FieldName, char* Buffer, int32_t Size) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    std::string name;
    relation.CalcRelTableName(QlnEng::InText(FieldName), name);
    QlnEng::CopyText(name, Buffer, Size);
    return 0;
  });
}

int16_t QlnRltnGetMasterLink(int16_t RltnHdl, int16_t MasterRltnHdl, char* Buffer, int32_t Size) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession& session) -> int16_t {
    // The master must be open in the same session, since ChangeFile below works within this
    // session only.
    if (QlnEng::ValidRelation(MasterRltnHdl) == nullptr ||
        QlnRelation::TRelationList::GetSessionHandle(MasterRltnHdl) != session.GetHandle())
      return QlnCode::IndexNotAvailable;
    // Makes the given master the head of the link tree for the time of this call, so that the
    // LinkActive fields read below describe the way up to it.
    const int16_t previous = session.ChangeFile(MasterRltnHdl);
    if (previous < 0) return previous;
    int16_t result = QlnCode::IndexNotAvailable;
    // Puts the former primary table back on every way out from here, but only if there was one.
    // The text is copied to the buffer before this runs, as the links change with the tree.
    const rtl::TScopeExit restore([&] {
      if (previous > 0) QlnResult::Discard(session.ChangeFile(previous), "the tree was built before with it");
    });
    // Along the chain of masters to the table whose master is the given
    // one (a chain is at most one table per relation index long).
    TQlnRelation* detail = &relation;
    // The step limit ends the walk even if the links formed a ring. Example: A links to B and B to
    // the given master; the first round moves from A to B, the second stops at B, which is the
    // detail side wanted.
    for (int steps = 0; detail != nullptr && steps <= QlnRelation::MaxRltnIdx; ++steps) {
      if (detail->LinkActive == 0 || static_cast<int16_t>(detail->LinkActive) == MasterRltnHdl) break;
      detail = QlnEng::ValidRelation(static_cast<int16_t>(detail->LinkActive));
    }
    std::string text;
    // The loop also ends at an unlinked table, at a master that is no longer open and at the step
    // limit, so the match is tested again before describing it.
    if (detail != nullptr && static_cast<int16_t>(detail->LinkActive) == MasterRltnHdl &&
        LinkDescription(*detail, text)) {
      QlnEng::CopyText(text, Buffer, Size);
      result = 0;
    }
    return result;
  });
}

int16_t QlnRltnGetParentRltn(int16_t RltnHdl, char* Buffer, int32_t Size) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession& session) -> int16_t {
    // Cleared first, so that the returns below for an unlinked table or a failed description leave
    // an empty text.
    if (Buffer != nullptr) QlnEng::CopyText("", Buffer, Size);
    // The primary table heads the tree and has no parent, so it answers 0 like an unlinked table.
    if (relation.RltnIdx == session.GetPrimaryRelation() || relation.LinkActive == 0) return 0;
    if (Buffer != nullptr) {
      std::string text;
      // The link index has to open only when the text is wanted; with a null Buffer the parent's
      // handle is answered without it.
      if (!LinkDescription(relation, text)) return QlnCode::IndexNotAvailable;
      QlnEng::CopyText(text, Buffer, Size);
    }
    return static_cast<int16_t>(relation.LinkActive);
  });
}

int16_t QlnRltnGetIndexNames(int16_t RltnHdl, char* Buffer, int32_t Size) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    std::string names;
    // IndexCount is itself the last slot, so the bound is inclusive; the first slot depends on the
    // relation and is asked for.
    for (int slot = relation.FirstIndexSlot(); slot <= relation.IndexCount; ++slot) {
      if (!names.empty()) names += ',';
      names += relation.IndexNames[static_cast<size_t>(slot)];
    }
    QlnEng::CopyText(names, Buffer, Size);
    return 0;
  });
}

int16_t QlnRltnGetIndexDesc(int16_t RltnHdl, const char* IndexName, char* Buffer, int32_t Size,
                            uint8_t WithNumbers) {
  const int16_t result = WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    const int slot = relation.GetIndexNo(QlnEng::InText(IndexName));
    if (slot < 0) return QlnCode::NoIndex;
    Qln00::TIndexFile* file = OpenIndex(relation, slot);
    if (file == nullptr) return QlnCode::IndexNotAvailable;
    QlnEng::CopyText(Qln00::IndDefStr(relation, file->Header.Vector, WithNumbers != 0, false), Buffer, Size);
    // Success has two values: 1 for a unique index, 0 for any other. Callers must not take a
    // nonzero answer for an error.
    return file->Unique ? 1 : 0;
  });
  // The buffer is emptied for an invalid handle only; after NoIndex or IndexNotAvailable this
  // function has not written to it.
  if (result == QlnCode::InvalidRltnHdl) QlnEng::CopyText("", Buffer, Size);
  return result;
}

int16_t QlnRltnCreateIndex(int16_t RltnHdl, const char* IndexName, const char* Definition, uint8_t Unique,
                           TQlnProgressCallback Progress) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    // Definition and name are each cut to 255 characters before the relation sees them.
    return relation.CreateIndex(QlnEng::InText(Definition).substr(0, 255), QlnEng::InText(IndexName).substr(0, 255),
                                Unique != 0, QlnEng::InProgress(Progress));
  });
}

int16_t QlnRltnGetIndexFileOwner(int16_t RltnHdl, const char* IndexName, char* Buffer, int32_t Size) {
  // Cleared ahead of the handle check, so the buffer holds an owner only with the answers 2 and 3.
  QlnEng::CopyText("", Buffer, Size);
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    const std::string fileName = relation.UserIndexFileName(QlnEng::InText(IndexName).substr(0, 255));
    if (fileName.empty()) return QlnCode::InvalidIndexDefinition;
    // The table's own indexes are checked before other owners: 1 means its own, 0 that no owner
    // was found, 2 a listed owner and 3 another kind.
    if (relation.GetIndexNo(fileName) >= 0) return 1;
    const TQlnRelation::TIndexFileOwner owner = relation.OtherIndexFileOwner(fileName);
    if (owner.Kind == TQlnRelation::TIndexFileOwner::None) return 0;
    QlnEng::CopyText(owner.Table, Buffer, Size);
    return owner.Kind == TQlnRelation::TIndexFileOwner::Listed ? 2 : 3;
  });
}

int16_t QlnRltnDeleteIndex(int16_t RltnHdl, const char* IndexName) {
  if (const int16_t refused = RefuseRelation(RltnHdl); refused != 0) return refused;
  return WithRelation(
      RltnHdl,
      [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
        const int slot = relation.GetIndexNo(QlnEng::InText(IndexName));
        // Must come before the cast to uint8_t below, which would turn -1 into slot 255.
        if (slot < 0) return QlnCode::NoIndex;
        return relation.DelInd(static_cast<uint8_t>(slot)) == 0 ? 0 : QlnCode::CannotDeleteIndex;
      },
      QlnCode::CannotDeleteIndex);
}

int16_t QlnRltnRefreshIndex(int16_t RltnHdl, const char* IndexName, TQlnProgressCallback Progress) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession& session) -> int16_t {
    const auto progress = QlnEng::InProgress(Progress);
    const std::string name = QlnEng::InText(IndexName);
    // A name limits the work to that one index; an empty name rebuilds those of the whole table
    // and then of its related tables.
    if (!name.empty()) {
      const int slot = relation.GetIndexNo(name);
      if (slot < 0) return QlnCode::NoIndex;
      return relation.ErzeugeIndexFile(static_cast<uint8_t>(slot), true, progress, 0, 0);
    }
    int16_t result = relation.RegenIndex(progress);
    // Then the indexes of the relation tables of its relation columns that
    // are open.
    QlnDataFile::TQlnDataFile& file = *relation.DataFile;
    // Columns are numbered from 1, so the bound includes ColumnCount.
    for (uint16_t c = 1; c <= file.ColumnCount; ++c) {
      if (file.Column(c).DataType != QlnDataFile::ctRelation) continue;
      std::string tableName;
      relation.CalcRelTableName(file.Column(c).Name.Str(), tableName);
      const QlnServices::TQlnRltnIdx idx = session.FindRltnIdx(tableName);
      // Index 0 means the related table is not open, and it is not opened for this. A column that
      // points back to this same table is skipped, because its indexes were rebuilt above.
      if (idx != 0 && idx != relation.RltnIdx) result = session.GetRelation(idx)->RegenIndex(progress);
    }
    return result;
  });
}

int16_t QlnRltnRestructure(int16_t RltnHdl, const char* LangDriver, const char* Password, int32_t Key,
                           int16_t Level, int16_t FieldCount, const TQlnFieldSpec* Fields,
                           TQlnProgressCallback Progress) {
  if (const int16_t refused = RefuseRelation(RltnHdl); refused != 0) return refused;
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession& session) -> int16_t {
    std::vector<QlnTypes::TQlnFieldSpec> fields;
    // The field list is converted before the session is asked to alter anything, so a list that
    // cannot be read leaves the table as it was.
    if (!QlnEng::InFieldSpecs(Fields, FieldCount, fields)) return QlnCode::RestructureFailed;
    // The language is cut to 3 characters and the password to 10, the same limits as when a table
    // is created, so a longer password works alike in both.
    return session.AlterRelation(relation.RltnIdx, QlnEng::InText(LangDriver).substr(0, 3),
                                 QlnEng::InText(Password).substr(0, 10), static_cast<uint32_t>(Key), Level, fields,
                                 QlnEng::InProgress(Progress));
  });
}

int16_t QlnCheckIndexDescription(int16_t RltnHdl, const char* Definition) {
  return WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    QlnServices::TQlnServices& services = *relation.Services;
    // The error position lives in the services object, which outlasts this call; without the reset
    // an earlier failure's position could be reported for this definition.
    services.ErrorPos = 0;
    services.ErrorPosCode = 0;
    // A scratch target: the check fills it, but no index is made from it.
    QlnDataFile::TIndexVector vector{};
    const int16_t code = Qln00::CheckIV(relation, QlnEng::InText(Definition), vector);
    if (code == 0) return 0;
    // A known position in the text takes precedence over the error number; 0 is answered only for
    // a valid definition.
    if (services.ErrorPos > 0) return services.ErrorPos;
    return QlnResult::ErrorNumber(code);
  });
}

int32_t QlnRltnGetAutoNo(int16_t RltnHdl, const char* KeyText) {
  return WithRelation<int32_t>(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int32_t {
    // An IdIndex of 0 means the table has no record id index, so slot 0 is never tried.
    Qln00::TIndexFile* index = relation.IdIndex != 0 ? OpenIndex(relation, relation.IdIndex) : nullptr;
    if (index == nullptr) return QlnCode::NoRecordId;
    // Returns before Push and before the scope exit is set up, so a failed read lock leaves
    // nothing to undo.
    if (relation.WaitRead() != 0) return QlnCode::TableLocked;
    int32_t result = 0;
    relation.Push();
    // Undoes both steps in reverse order on every way out: the saved state is restored while the
    // read lock is still held, then the lock is released.
    const rtl::TScopeExit pop([&] {
      relation.Pop();
      QlnResult::Discard(relation.EndRead(), QlnNet::ReleaseOwed);
    });
    Qln00::TIndexInfo key{};
    const uint16_t keySize = index->Header.KeySize;
    // The first four bytes of a key are the record number, so a size of 4 or less leaves nothing
    // to compare, and the upper bound keeps memcmp inside the buffer. Text that does not convert
    // to a key ends in the answer 0.
    if (keySize > 4 && keySize <= key.size() &&
        Qln00::StringToIndex(relation, index->Header.Vector, QlnEng::InText(KeyText), Qln00::FirstKeyMode, ',',
                             key) == 0) {
      // The search works on a copy, because it overwrites its argument with the key it finds while
      // sameParts still needs the one asked for.
      Qln00::TIndexInfo found = key;
      // The key parts follow the record number; the parts must match and
      // the next key's must not (one record carries the id).
      auto sameParts = [&](const Qln00::TIndexInfo& a) {
        // Leaves out the record number: with a key size of 12, bytes 4 to 11 are compared.
        return std::memcmp(a.data() + 4, key.data() + 4, keySize - 4u) == 0;
      };
      if (index->Suche_Index(found) == 0 && sameParts(found)) {
        // Stepping on also overwrites its argument, so a second copy keeps the found key for
        // KeyRecNo.
        Qln00::TIndexInfo next = found;
        // Reaching the end of the index counts as unique too. If two records carry the id, the
        // next key matches as well and the answer stays 0, the same as for an id not found.
        if (index->Naechster_Index(next) != 0 || !sameParts(next)) result = Qln00::KeyRecNo(found);
      }
    }
    return result;
  });
}

void QlnRltnGetInfo(int16_t RltnHdl, TRltnInfoBlock* Info) {
  // The result is dropped, as the function returns nothing: with an invalid handle Info is left
  // unwritten, so a caller that needs to tell must preset it.
  WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    if (Info == nullptr) return 0;
    QlnDataFile::TQlnDataFile& file = *relation.DataFile;
    // Filled locally and copied in one go at the end, so the caller's block is not left half
    // written when something fails on the way.
    TRltnInfoBlock block;
    std::memset(&block, 0, sizeof block);
    // One byte less than the field is offered, so the zero set above remains as the terminator of
    // a full-length text.
    QlnEng::CopyText(file.Directory, block.Directory, sizeof block.Directory - 1);
    QlnEng::CopyText(file.FileName, block.FileName, sizeof block.FileName - 1);
    const int64_t dataSize = file.GetStreamSize();
    block.FileSize = static_cast<int32_t>(dataSize);
    uint16_t visible = 0;
    for (const QlnDataFile::TColumnDefinition& column : file.Columns)
      if (QlnDataFile::ShowLabel(column)) ++visible;
    block.VisibleColumns = visible;
    block.RecordSize = file.RecordSize;
    // Whole kilobytes, rounded down: 5000 bytes give 4.
    block.DataSizeKB = static_cast<int32_t>(dataSize / 1024);
    int64_t total = dataSize;
    // An index that does not open is left out of the total. Each other one counts one page more
    // than its tree reports: 9 pages of 4096 bytes add 40960.
    for (int slot = relation.FirstIndexSlot(); slot <= relation.IndexCount; ++slot)
      if (Qln00::TIndexFile* index = OpenIndex(relation, slot))
        total += int64_t{index->BTree->PageCount() + 1} * index->BTree->PageSize();
    // Memo and blob files count only when already open; they are not opened for this.
    if (file.HasMemo && relation.MemoFile != nullptr && relation.MemoFile->IsOpen())
      total += relation.MemoFile->GetFileSize();
    if (file.HasBlob && relation.BlobFile != nullptr && relation.BlobFile->IsOpen())
      total += relation.BlobFile->GetFileSize();
    // Divided once after summing in bytes, so remainders are not lost file by file: 1000 and 1000
    // bytes give 1, not 0.
    block.TotalSizeKB = static_cast<int32_t>(total / 1024);
    // The relation keeps no status of its own beyond being open: a table
    // in order reads 1.
    block.Status1 = 1;
    // A table without a blob file reads 1 as well; only an existing file marked as damaged gives
    // 0.
    block.BlobIntact = relation.BlobFile != nullptr && relation.BlobFile->Damaged ? 0 : 1;
    std::memcpy(Info, &block, sizeof block);
    return 0;
  });
}

void QlnIndexGetInfo(int16_t RltnHdl, const char* IndexName, TIndexInfoBlock* Info) {
  WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    if (Info == nullptr) return 0;
    // Cleared before the index is looked up, so an unknown index or one that does not open yields
    // a block of zeros, which is the only sign of failure here.
    std::memset(Info, 0, sizeof *Info);
    Qln00::TIndexFile* index = OpenIndex(relation, relation.GetIndexNo(QlnEng::InText(IndexName)));
    if (index == nullptr) return 0;
    QlnEng::CopyText(index->Name, Info->FileName, sizeof Info->FileName - 1);
    const QlnBTree::TQlnBTree& tree = *index->BTree;
    // Takes off the four bytes of the record number at the front of a key: 12 gives 8. A key size
    // below 4 gives 0 instead of wrapping around.
    Info->KeyLength = static_cast<uint16_t>(tree.KeySize() >= 4 ? tree.KeySize() - 4 : 0);
    Info->MinKeys = tree.MinItems();
    Info->Depth = tree.Depth();
    // An estimate from the minimum fill of a page, not a count of keys present: 50 minimum keys
    // give 3276700.
    Info->Capacity = static_cast<int32_t>(tree.MinItems()) * 65534;
    Info->PageSize = tree.PageSize();
    return 0;
  });
}

}  // extern "C"
