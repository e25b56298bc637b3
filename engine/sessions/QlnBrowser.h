// The table cursor: a private position on one open table of a session.
//
// A table cursor (TQlnBrowser) walks its relation along one access path:
// - NummerZgr: record numbers 1 .. record count, ascending; with a range,
//   the record numbers in the first four bytes of the range keys bound it.
//   Forward steps stop at the range end, but backward steps go down to
//   record 1 whatever the range start says, as callers of this access have
//   always found it.
// - MarkZgr: the access marks, in list order.
// - IndexZgr: the keys of index IndexNo in index order, within the range
//   keys when they are set; Position holds the current key and its record
//   number.
// A table whose data file reports a negative record count (an index-only
// table) is always walked through index 1.
//
// Navigation never changes the relation's own navigation state: the cursor
// steps its own key through the relation's index files and reads records
// into its own buffer (QlnRelation::ReadRecord). Scans and expressions over
// the current record borrow the relation for their time (QlnCursor::
// TRelationLoan).
//
// Results (interface codes): First and Last 1 when positioned and read,
// -11 no record, -47 (First only) the read lock was refused, -201 the read
// failed; MoveBy 0 moved and read, -11 ran out of records (in MarkZgr access
// the cursor is then without current record; in the other kinds it stays),
// -47 locks refused, -201 read failed; SetRecordNo the record number or
// -11 (also for a number below 1); GotoMark 1 or -11; SetAccess 0 or -15;
// SetIndex 0 or -16 (nothing changed). A stale cursor (QlnCursor.h)
// answers ErrStale.
//
// An editing cursor (EditCount > 0) keeps its record buffer when another
// cursor's deletion renumbers its record: its changes are not read over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sessions/QlnCursor.h"

namespace QlnBrowser {

using QlnCursor::TQlnCursor;
using QlnServices::TQlnRltnIdx;

class TQlnBrowser : public TQlnCursor {
 public:
  // A cursor on relation rltnIdx of session.
  TQlnBrowser(int16_t tableHdl, QlnSession::TQlnSession* session, TQlnRltnIdx rltnIdx);
  // The clone of source (QlnCursor's copy constructor).
  TQlnBrowser(int16_t tableHdl, const TQlnBrowser& source);
  ~TQlnBrowser() override;

  int32_t CurRecNo = 0;
  std::string SubsetCode;
  uint16_t SubsetMode = 0;

  // --- The cursor's operations
  int32_t GetRecordCount() override;
  int32_t GetRecordNo() override { return CurRecNo; }
  int32_t Search(const std::string& code, uint16_t mode, QlnCursorFilter::TQlnProgress progress) override;
  int16_t FirstRecNo(bool first) override;
  int16_t NextRecNo(bool forward) override;
  void SetDateiZeiger(int32_t recNo) override { CurRecNo = recNo; }
  // Buffers, browse and dependent relations, the saved calculated-column
  // state, the access path, then Recalc: 0, ErrStale, or Recalc's code.
  int16_t Open() override;
  // Writes the buffered appends (FlushBuffers), gives the relation its
  // calculated columns back, frees ranges and marks and ends the edit lock.
  void Close() override;
  int16_t Recalc() override;
  bool CanModify() override;
  int16_t GetDataType(int32_t colNo) override;
  int32_t GetPhysicalRecordNo() override { return CurRecNo; }
  int16_t First() override;
  int16_t Last() override;
  int16_t MoveBy(int32_t count) override;
  int32_t SetRecordNo(int32_t recNo) override;
  bool IsSequenced() override { return AccessKind == QlnRelation::NummerZgr; }
  int32_t GetSequenceNo() override { return -1; }
  int32_t SetSequenceNo(int32_t) override { return -1; }
  int16_t GotoMark(int32_t direction, bool fromStart) override;
  int16_t GetRecord(uint8_t* dest) override;
  int16_t GetRecordField(const uint8_t* record, int32_t colNo, uint16_t mode, void* dest, int32_t destSize,
                         bool& isSet) override;
  int16_t GetFieldAsString(const uint8_t* record, const std::string& name, std::string& dest,
                           int32_t maxLen) override;
  int16_t ReadRel() override;
  int16_t GetMemo(int32_t colNo, std::string& text) override;
  int16_t GetBlob(int32_t colNo, std::string& data) override;
  int16_t SetAccess(const std::string& name, bool takeMarks) override;
  void SetToRelations(bool flag) override;
  void GetFromRelations() override;
  void RecordDeleted(int16_t rltnHdl, int32_t deleted, int32_t moved) override;
  int16_t Update() override;
  void RelationEmptied(int16_t rltnHdl) override;

  // --- Table cursor operations
  int16_t SetIndex(const std::string& indexName);
  // The columns: every shown column of the relation for an empty text.
  int16_t SetColumns(const std::string& columns, const std::string& names);
  // SetToRelations, then the relation's range references cleared.
  void ResetFile();
  // The range of the access path: a copy of the keys (nullptr clears).
  void SetRange(const QlnRelation::TKeyBuffer* start, const QlnRelation::TKeyBuffer* end);
  // The range from texts of part values as the relation reads them
  // (QlnRelation::TQlnRelation::SetFirstInd / SetLastInd) for the current
  // access path: none for an empty first; with an empty last both bounds
  // from first (under an index that starts with a text part: every text
  // that begins with first). 0 or the conversion's code.
  int16_t SetRangeText(const std::string& first, const std::string& last);
  // Pushes the relation's state, its mark list and this table handle onto
  // the session's stack and gives the relation the cursor's record, number,
  // access kind, index and (shared) access marks (QlnCursor::
  // QlnTableUnrestore1 undoes it).
  void RestoreTable1();

  // --- Filters, marks and search (QlnCursorFilter.cpp)
  int16_t SetSubsetFilter(const std::u16string& filter, uint16_t mode);
  // The scan: the Mode operation on target for every record that passes
  // code, over the source marks (when not empty) or all records. The number
  // of hits or a negative code (-47 locks refused, a read's code,
  // ErrInvalidMode).
  int32_t MarkRecords(const std::string& code, uint16_t mode, QlnMarks::MarkList& source, QlnMarks::MarkList& target,
                      QlnCursorFilter::TQlnProgress progress);
  // The current record (just written) joins the lists whose conditions it
  // passes.
  void AddRecordToMarkLists();

 private:
  // Takes (take) or gives back the read locks of the browse relations: 0 or
  // the lock's code.
  int16_t LockBrowse(bool take);
  // Whether the relation can open its index slot; the index file or nullptr.
  Qln00::TIndexFile* IndexFile(uint8_t slot);
  // The definition text of the cursor's index, "" when it does not open.
  std::string IndexDefinition();
  // Rebuilds Position from the current record in IndexZgr access.
  void MakePosition();
  // Sorts the three mark lists by the definition: 0 or the first error.
  int16_t SortMarkLists(const std::string& definition);
  // Inserts recNo into list in the cursor's order.
  void InsertIntoList(QlnMarks::MarkList& list, int32_t recNo);
  // Tests the current record (in the relation's buffer) against code.
  bool Passes(const std::string& code, uint16_t mode);
};

// Writes a cursor's queue of buffered appends: filled by the editing
// operations of table cursors; Close calls it when set.
extern std::function<int16_t(TQlnBrowser&)> FlushBuffers;

// The table cursor of a valid table handle, else nullptr.
TQlnBrowser* GetBrowser(int16_t tableHdl);

}  // namespace QlnBrowser
