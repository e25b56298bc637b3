/*
 * Lets an engine table stand as an external table, read record by record or created and filled
 * anew. To write, field specs are gathered first, Open creates the file from them and takes the
 * write lock, and each record then goes through Append, SetFieldString and Post. To read, First
 * and Next load a record into the relation's buffer, from which GetFieldString takes its values.
 * The relation handle ties the steps together: 0 means closed, and the record and field methods
 * raise an error then. Close commits what was written.
 */
#include "QlnExtQlnTable.h"

#include <algorithm>

#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "platform/RtlExceptions.h"
#include "sessions/QlnSession.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace QlnExtQlnTable {

namespace dt = QlnDataFile;
using QlnExtTable::ETable;

namespace {

constexpr const char* Unit = "QlnExtQlnTable";
// Access words of the opens: all rights; all rights but writing.
constexpr uint16_t kModeWrite = QlnSession::ModeNewTable;
constexpr uint16_t kModeRead = 0xFEF0;

}  // namespace

TExtQlnTable::TExtQlnTable(int16_t sessionHandle) : sessionHandle_(sessionHandle) {}

TExtQlnTable::~TExtQlnTable() { CloseQuietly(); }

// Looked up by handle at each call, so a session closed in the meantime gives an error and not a
// dangling pointer. TableError must not return: the next line dereferences the pointer.
QlnSession::TQlnSession& TExtQlnTable::Session() {
  QlnSession::TQlnSession* s =
      QlnSession::Sessions != nullptr ? QlnSession::Sessions->OpenedSession(sessionHandle_) : nullptr;
  if (!s) TableError("Invalid session handle.", QlnCode::InvalidSessionHdl);
  return *s;
}

QlnRelation::TQlnRelation& TExtQlnTable::Rel() {
  QlnRelation::TQlnRelation* r = rltnHdl_ != 0 && QlnRelation::DF ? QlnRelation::DF->GetRelation(rltnHdl_) : nullptr;
  if (!r) TableError("Invalid relation handle.", QlnCode::InvalidRltnHdl);
  return *r;
}

// Turns the caller's zero-based index into the data file's column number by way of the one-based
// field number: i = 0 asks for field 1. The range is checked before the cast, which would wrap a
// negative index.
uint16_t TExtQlnTable::ColumnOf(int32_t i) {
  QlnRelation::TQlnRelation& r = Rel();
  const uint16_t c = i >= 0 && i < r.GetFieldCount() ? r.GetFieldIndex(static_cast<uint16_t>(i + 1)) : 0;
  if (c == 0) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {i}));
  return c;
}

int32_t TExtQlnTable::GetColumnCount() { return Rel().GetFieldCount(); }

std::string TExtQlnTable::GetColumnName(int32_t i) {
  // Called for its range check alone; the name is asked by field number, not by column.
  ColumnOf(i);
  return Rel().GetFieldName(static_cast<uint16_t>(i + 1));
}

int32_t TExtQlnTable::GetColumnType(int32_t i) { return Rel().DataFile->Column(ColumnOf(i)).DataType; }

int32_t TExtQlnTable::GetColumnWidth(int32_t i) {
  ColumnOf(i);
  QlnTypes::TQlnFieldSpec spec;
  Rel().GetFieldSpec(static_cast<uint16_t>(i + 1), spec);
  return spec.Size;
}

int32_t TExtQlnTable::GetSize() { return std::max(Rel().DataFile->RecCount, 0); }
// current_ counts records from 1, with 0 for none, so position 0 stands both for record 1 and for
// no record loaded.
int32_t TExtQlnTable::GetPosition() { return std::max(current_ - 1, 0); }

std::string TExtQlnTable::GetFieldString(int32_t i) {
  QlnRelation::TQlnRelation& r = Rel();
  const uint16_t c = ColumnOf(i);
  const auto field = static_cast<uint16_t>(i + 1);
  const uint8_t* rec = r.DataFile->RecBuffer.data();
  std::string text;
  int16_t code = 0;
  switch (r.DataFile->Column(c).DataType) {
    case dt::ctMemo:
      code = r.ReadMemoString(rec, field, text, INT32_MAX, false);
      break;
    case dt::ctBlob:
      code = r.ReadBlobData(rec, field, text);
      break;
    case dt::ctWideMemo:  // its stored UTF-16LE bytes, as every external table takes them
      code = r.ReadBlobData(rec, field, text);
      break;
    default:
      code = r.DataFile->GetAsString(rec, c, text, 255);
  }
  // Only negative codes are failures here; with a positive one the text is returned as read. The
  // message counts fields from 1.
  if (code < 0) throw ETable("Could not read field %d.", {i + 1}, code);
  return text;
}

void TExtQlnTable::SetFieldString(int32_t i, std::string_view text) {
  QlnRelation::TQlnRelation& r = Rel();
  const uint16_t c = ColumnOf(i);
  const auto field = static_cast<uint16_t>(i + 1);
  int16_t code = 0;
  switch (r.DataFile->Column(c).DataType) {
    case dt::ctBlob:
    // Left out without an error; Post has the relation number the auto-increment columns.
    case dt::ctAutoInc:
      return;
    case dt::ctMemo:
      if (!text.empty()) code = r.WriteMemoString(nullptr, field, std::string(text));
      break;
    case dt::ctWideMemo:
      if (!text.empty()) code = r.WriteBlobDataWide(nullptr, field, QlnExtTable::WideValueText(text));
      break;
    default:
      code = r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), c, text);
      // A blank text leaves the field empty: null, or its zero value in a
      // column without a null flag.
      if (text.find_first_not_of(' ') == std::string_view::npos) code = 0;
  }
  if (code != 0) throw ETable("Could not set field %d.", {i + 1}, code);
}

void TExtQlnTable::Open() {
  rtl::Assert(rltnHdl_ == 0, Unit, "TExtQlnTable.Open of an open table");
  SetTableName(QlnExtTable::NameWithExtension(tableName_, ".dat"));
  QlnSession::TQlnSession& session = Session();
  if (Writing) {
    std::string language, password;
    const int16_t code =
        session.CreateRelation(tableName_, specs_, language, password, 0, QlnSession::rfmNone, 3);
    if (code != 0) throw ETable("Could not create file \"%s\".", {tableName_}, code);
    // Cleared only once the file exists; a further Open for writing needs its specs added again.
    specs_.clear();
  }
  const int16_t h = session.OpenRelation(tableName_, Password.substr(0, 10), Code, Writing ? kModeWrite : kModeRead,
                                         false, false);
  if (h < 1) throw ETable("Could not open file \"%s\".", {tableName_}, h);
  // Set before the lock is asked for, so that CloseQuietly can close the relation when the lock is
  // refused. writeLocked_ is still false then, and Close skips the flush and EndWrite.
  rltnHdl_ = h;
  current_ = 0;
  if (Writing) {
    if (const int16_t code = Rel().WaitWrite(); code != 0) {
      CloseQuietly();
      throw ETable("Could not open file \"%s\".", {tableName_}, code);
    }
    // Kept while the table object lives.
    Rel().LetCommitsPass();
    writeLocked_ = true;
  }
}

// A failed commit goes unreported on this path: a writer that must know its records were kept
// calls Close itself.
void TExtQlnTable::CloseQuietly() noexcept {
  if (rltnHdl_ == 0) return;
  try {
    Close();
  } catch (...) {  // the table is closed all the same; a destructor raises nothing
  }
}

void TExtQlnTable::Close() {
  if (rltnHdl_ == 0) return;
  const int16_t h = rltnHdl_;
  int16_t code = 0;
  if (writeLocked_) {
    QlnRelation::TQlnRelation& r = Rel();
    // What was written counts only once it is committed: a failed write of
    // either is the close's failure.
    const int16_t flushed = r.FlushChecked(true);
    // Runs even after a failed flush, so the lock is given up either way; the flush's code takes
    // precedence.
    const int16_t ended = r.EndWrite();
    code = QlnResult::NegatedCode(flushed != 0 ? flushed : ended);
    writeLocked_ = false;
  }
  // Cleared before the relation is closed, so a failure below leaves the object closed and a
  // second Close does nothing.
  rltnHdl_ = 0;
  current_ = 0;
  const int16_t closed = Session().CloseRelation(QlnRelation::TRelationList::GetRltnIdx(h), QlnSession::rfmNone);
  if (code == 0) code = closed;
  if (code < 0) throw ETable("Could not close file \"%s\".", {tableName_}, code);
}

void TExtQlnTable::First() {
  current_ = 0;
  Next();
}

// With 3 records, successive calls load 1, 2 and 3, then set current_ to 0; one more call would
// start at record 1 again. The record count is compared and the record read under one read lock.
void TExtQlnTable::Next() {
  QlnRelation::TQlnRelation& r = Rel();
  if (const int16_t code = r.WaitRead(); code != 0) throw ETable("Could not read file \"%s\".", {tableName_}, code);
  int16_t code = 0;
  if (current_ >= r.DataFile->RecCount) {
    current_ = 0;
  } else {
    ++current_;
    code = r.DataFile->ReadRec(current_);
  }
  // The lock is released before a read failure is raised, and the release's own result doesn't
  // replace the read's code.
  QlnResult::Discard(r.EndRead(), QlnNet::ReleaseOwed);
  if (code != 0) {
    current_ = 0;
    throw ETable("Could not read file \"%s\".", {tableName_}, code);
  }
}

void TExtQlnTable::Append() { Rel().DataFile->NewDat(); }

void TExtQlnTable::Post() {
  QlnRelation::TQlnRelation& r = Rel();
  // Numbered before the append, so that the stored record carries its number; if numbering fails,
  // nothing is appended.
  int16_t code = r.DataFile->HasAutoInc ? r.SetAutoNum() : 0;
  if (code == 0) code = r.AppendRec(false, 0);
  if (code != 0) throw ETable("Could not append to file \"%s\".", {tableName_}, code);
}

// Columns come as whole field specs through AddFieldSpec; a call here fails the assertion.
void TExtQlnTable::AddColumn(std::string_view, int32_t, int32_t) {
  rtl::Assert(false, Unit, "TExtQlnTable.AddColumn");
}

void TExtQlnTable::AddFieldSpec(const QlnTypes::TQlnFieldSpec& spec) {
  QlnTypes::TQlnFieldSpec s = spec;
  s.FieldNo = 0;
  // The target takes values: calculated and range-checked columns become
  // plain columns.
  s.Flags &= static_cast<uint8_t>(~(dt::cfCalculated | dt::cfRange));
  s.Expression[0] = 0;
  // As a plain integer the column takes the source's values, where SetFieldString would pass over
  // an auto-increment one.
  if (s.DataType == dt::ctAutoInc || s.DataType == dt::ctLink) {
    s.DataType = dt::ctInteger;
    s.Size = 0;
    s.Specification[0] = 0;
    s.Flags = 0;
  } else if (s.DataType == dt::ctRelation) {
    s.DataType = dt::ctString;
    // The same 255 that GetFieldString passes when it reads such a column as text.
    s.Size = 255;
    s.Specification[0] = 0;
  }
  specs_.push_back(s);
}

// Replaces the specs gathered so far with those of another open relation, so it belongs before an
// Open for writing. An invalid handle raises its error before anything is cleared.
void TExtQlnTable::CopyQlnStructure(int16_t rltnHdl) {
  QlnRelation::TQlnRelation* r = QlnRelation::DF ? QlnRelation::DF->GetRelation(rltnHdl) : nullptr;
  if (!r) TableError("Invalid relation handle.", QlnCode::InvalidRltnHdl);
  specs_.clear();
  for (uint16_t f = 1; f <= r->GetFieldCount(); ++f) {
    QlnTypes::TQlnFieldSpec spec;
    r->GetFieldSpec(f, spec);
    AddFieldSpec(spec);
  }
}

}  // namespace QlnExtQlnTable
