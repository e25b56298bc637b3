// The dataset base: construction, opening and closing, record buffers,
// fetching, positioning, bookmarks, counting and the record-deleted
// notification.
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/ScopeExit.h"
#include "platform/WinPaths.h"
#include "platform/vlShared.h"

namespace QlnDataSet {

using data::TBookmarkFlag;
using data::TDataSetState;
using data::TGetMode;
using data::TGetResult;
using data::TRecordBuffer;
using QlnEngineCalls::Engine;

namespace {

// Record info: its size and the offsets of its parts.
constexpr int RecordInfoSize = 20;
// Offsets count from recordInfoOffset_: the record number takes bytes 0 to 3, the bookmark flag
// byte 4, the bookmark bytes 5 to 8 and the deleted mark byte 9. The bookmark starts on an odd
// offset, so its number must be read and written through the unaligned helpers or memcpy, not
// through an int32_t pointer.
constexpr int InfoRecNo = 0;
constexpr int InfoFlag = 4;
constexpr int InfoBookmark = 5;
constexpr int InfoDeleted = 9;
// One blob cache slot: a pointer to the slot's content.
constexpr int BlobSlotSize = 8;
// A slot's pointer is copied in and out with memcpy. Where pointers have four bytes, the other
// four of the slot stay zero.
static_assert(sizeof(void*) <= BlobSlotSize);

// An owned collection of the dataset; a property stream writes it only
// when it has items.
data::TPropInfo CollectionProp(std::string name, data::TPersistent& (*get)(TQlnDataSet&)) {
  data::TPropInfo p;
  p.Name = std::move(name);
  p.Kind = data::TPropKind::Collection;
  p.GetObject = [get](data::TPersistent& o) -> data::TPersistent* { return &get(static_cast<TQlnDataSet&>(o)); };
  return p;
}

}  // namespace

const data::TClassInfo& TQlnDataSet::StaticClass() {
  static const data::TClassInfo info = [] {
    using data::TPropKind;
    data::TClassInfo i("TQlnDataSet", &data::TDataSet::StaticClass());
    // Active while a stream is read is kept until Loaded.
    data::TPropInfo active;
    active.Name = "Active";
    active.Kind = TPropKind::Bool;
    active.HasDefault = true;
    active.GetOrd = [](const data::TPersistent& o) -> int64_t { return static_cast<const TQlnDataSet&>(o).Active(); };
    // During loading the value is only noted. DatabaseName may come later in the stream, and its
    // setter demands an inactive dataset, so opening at once would make that property fail.
    active.SetOrd = [](data::TPersistent& o, int64_t v) {
      auto& dataSet = static_cast<TQlnDataSet&>(o);
      if (dataSet.InState(data::csLoading))
        dataSet.streamedActive_ = v != 0;
      else
        dataSet.SetActive(v != 0);
    };
    i.Props.push_back(std::move(active));
    data::TPropInfo autoCalc = data::OrdProp("AutoCalcFields", TPropKind::Bool, &TQlnDataSet::AutoCalcFields,
                                             &TQlnDataSet::SetAutoCalcFields);
    autoCalc.HasDefault = true;
    autoCalc.Default = 1;
    i.Props.push_back(std::move(autoCalc));
    i.Props.push_back(
        CollectionProp("Constraints", [](TQlnDataSet& d) -> data::TPersistent& { return d.Constraints(); }));
    i.Props.push_back(data::StrProp("DatabaseName", &TQlnDataSet::DatabaseName, &TQlnDataSet::SetDatabaseName));
    i.Props.push_back(data::StrProp("Filter", &data::TDataSet::Filter, &data::TDataSet::SetFilterText));
    data::TPropInfo filtered =
        data::OrdProp("Filtered", TPropKind::Bool, &data::TDataSet::Filtered, &data::TDataSet::SetFiltered);
    filtered.HasDefault = true;
    i.Props.push_back(std::move(filtered));
    data::TPropInfo options =
        data::OrdProp("FilterOptions", TPropKind::Set, &data::TDataSet::FilterOptions, &data::TDataSet::SetFilterOptions);
    options.Names = {"foCaseInsensitive", "foNoPartialCompare"};
    options.HasDefault = true;
    i.Props.push_back(std::move(options));
    i.Props.push_back(data::StrProp("Version", &TQlnDataSet::Version, &TQlnDataSet::SetVersion));
    i.Props.push_back(
        CollectionProp("FieldDefsQln", [](TQlnDataSet& d) -> data::TPersistent& { return d.FieldDefsQln(); }));
    return i;
  }();
  return info;
}

// The base is built first, so its FieldDefs() already exists when its address is handed to the
// engine definitions.
TQlnDataSet::TQlnDataSet(data::TComponent* owner)
    : TDataSet(owner), fieldDefsQln_(std::make_unique<TQlnFieldDefs>(this, &FieldDefs())) {}

// Closing has to happen here: once this body ends, virtual calls made by the base destructor no
// longer reach this class's overrides. A derived class's own overrides are already out of reach at
// this point.
TQlnDataSet::~TQlnDataSet() { Close(); }

void TQlnDataSet::SetActive(bool value) {
  // Only closing is refused while busy, because it would take away the cursor that the running
  // operation still uses. Opening, or closing a dataset that is already inactive, passes through
  // to the base.
  if (!value && Busy() && State() != TDataSetState::dsInactive)
    data::DatabaseErrorFmt(QlnConsts::SDataSetBusy, {Name()}, Name());
  TDataSet::SetActive(value);
}

void TQlnDataSet::Loaded() {
  TDataSet::Loaded();
  if (streamedActive_) {
    // Cleared before Open, so that an Open that raises does not leave a request behind for a later
    // Loaded.
    streamedActive_ = false;
    Open();
  }
}

// --- properties

void TQlnDataSet::SetDatabaseName(const std::string& value) {
  CheckInactive();
  std::string name = value;
  // Exactly one trailing backslash is dropped, so "data\" and "data" give the same name.
  if (!name.empty() && name.back() == '\\') name.pop_back();
  databaseName_ = name;
  // The database pointer and the resolved directory both belong to the old name. Keeping either
  // would send later opens to the former place.
  database_ = nullptr;
  keptDirectory_.reset();
}

TQlnDatabase& TQlnDataSet::Database() {
  // CheckDatabaseOpen may put another database into database_. Comparing with the pointer held
  // before shows whether that happened, and the notice of its end is asked for only then.
  // Notification relies on that notice to clear the pointer.
  TQlnDatabase* before = database_;
  TQlnDatabase& database = CheckDatabaseOpen(database_, databaseName_);
  if (database_ != before) database.FreeNotification(this);
  return database;
}

void TQlnDataSet::Notification(data::TComponent* component, data::TOperation operation) {
  TDataSet::Notification(component, operation);
  // Without this the pointer would outlive the database, and InternalClose and DestroyHandle,
  // which only test it for null, would call into a destroyed object.
  if (operation == data::TOperation::opRemove && component == database_) database_ = nullptr;
}

// Returns a reference into keptDirectory_. It holds only until SetDatabaseName resets the entry or
// a later call resolves the directory again, so copy it if it must last longer.
const std::string& TQlnDataSet::GetDirectory() {
  // The stamp is taken before the lookup. If the databases change while the directory is being
  // resolved, the entry carries the older stamp and the next call resolves it again.
  const uint64_t stamp = QlnDatabaseDirectoryStamp();
  if (keptDirectory_ && keptDirectory_->Kept && keptDirectory_->Stamp == stamp) return keptDirectory_->Path;
  TQlnDatabase* database = FindQlnDatabase(databaseName_);
  // A database found under the name counts only if its DatabaseName matches exactly. Otherwise the
  // name itself is taken as the directory.
  const std::string directory = database != nullptr && database->DatabaseName() == databaseName_
                                    ? database->GetTableDirectory()
                                    : databaseName_;
  // The engine takes a relative directory as relative to the session's
  // own, which a relative location already is: expanded here against the
  // current directory, as opening a table through the database does.
  const bool kept = directory.empty() || vlUtils::IsRootPath(directory);
  // A relative directory is stored with Kept false, since its expansion depends on the current
  // directory: "data" gives C:\app\data while C:\app is current and something else after a change.
  // It is stored all the same, because the function returns a reference to it.
  keptDirectory_ = TKeptDirectory{stamp, kept, win::ExpandFileName(directory)};
  return keptDirectory_->Path;
}

std::string TQlnDataSet::GetTablePath(const std::string& name) {
  std::string path;
  if (vlUtils::IsRootPath(name)) {
    path = name;
  } else {
    path = JoinPath(GetDirectory(), name);
  }
  // Only the file name is searched for a dot, so one in a directory does not count: "v1.2\orders"
  // becomes "v1.2\orders.dat", while "orders.old" stays as it is.
  if (vlUtils::ExtractFileName(path).find('.') == std::string::npos) path += ".dat";
  return path;
}

// True asks the caller to stop. With no handler assigned the answer is false, so the work goes on.
bool TQlnDataSet::Progress(uint8_t percentDone) {
  bool stop = false;
  if (OnProgress) OnProgress(this, percentDone, stop);
  return stop;
}

int16_t TQlnDataSet::Session() const { return Engine().GetSessHdlFromTableHdl(handle_); }

void TQlnDataSet::EngineError(std::string_view context, int32_t code) const {
  QlnDatabaseError(Session(), context, code);
}

void TQlnDataSet::EngineErrorFmt(std::string_view format, data::TConstArgs args, int32_t code) const {
  QlnDatabaseErrorFmt(Session(), format, args, code);
}

// --- record info and the blob cache of a buffer

int32_t TQlnDataSet::BufferRecNo(TRecordBuffer buffer) const { return LoadUnaligned<int32_t>(buffer + recordInfoOffset_ + InfoRecNo); }

void TQlnDataSet::SetBufferRecNo(TRecordBuffer buffer, int32_t value) const {
  StoreUnaligned<int32_t>(buffer + recordInfoOffset_ + InfoRecNo, value);
}

bool TQlnDataSet::BufferDeleted(TRecordBuffer buffer) const { return buffer[recordInfoOffset_ + InfoDeleted] != 0; }

void TQlnDataSet::SetBufferDeleted(TRecordBuffer buffer, bool value) const {
  buffer[recordInfoOffset_ + InfoDeleted] = value ? 1 : 0;
}

// For a data blob field, Offset is the slot's index given by InternalOpen, not a byte position:
// the third such field has Offset 2 and its slot starts 16 bytes into the cache. Without make, an
// unused slot answers null. The buffer owns a slot made here, and ClearBlobCache deletes it.
TQlnDataSet::TBlobSlot* TQlnDataSet::BlobSlot(TRecordBuffer buffer, const data::TField& field, bool make) {
  uint8_t* place = buffer + blobCacheOffset_ + BlobSlotSize * field.Offset();
  TBlobSlot* slot = nullptr;
  std::memcpy(&slot, place, sizeof slot);
  if (slot == nullptr && make) {
    slot = new TBlobSlot;
    std::memcpy(place, &slot, sizeof slot);
  }
  return slot;
}

void TQlnDataSet::ClearBlobCache(TRecordBuffer buffer) {
  // The slot count follows from the layout: with three blob fields the two offsets lie 24 bytes
  // apart, which makes three slots. Each place must hold either zero or a pointer from BlobSlot.
  for (int i = 0; i < (recordInfoOffset_ - blobCacheOffset_) / BlobSlotSize; ++i) {
    uint8_t* place = buffer + blobCacheOffset_ + BlobSlotSize * i;
    TBlobSlot* slot = nullptr;
    std::memcpy(&slot, place, sizeof slot);
    delete slot;
    // Zeroed after the delete, so that clearing the same buffer again finds nothing to free.
    std::memset(place, 0, BlobSlotSize);
  }
}

TRecordBuffer TQlnDataSet::AllocRecordBuffer() {
  // The trailing parentheses zero the memory. ClearBlobCache would otherwise take leftover bytes
  // for slot pointers and delete them. The size comes from InternalOpen, which must have laid out
  // the buffer first.
  auto* buffer = new uint8_t[static_cast<size_t>(bufferSize_)]();
  // Changed walks this list to correct the record numbers held in buffers, so a buffer missing
  // from it would keep a stale number.
  allocated_.push_back(buffer);
  return buffer;
}

void TQlnDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (buffer == nullptr) return;
  // Slots are freed whatever the cache flag says: nothing may leak.
  ClearBlobCache(buffer);
  // Taken off the list before the memory goes, or Changed would later write into a freed buffer.
  allocated_.erase(std::remove(allocated_.begin(), allocated_.end(), buffer), allocated_.end());
  delete[] buffer;
  buffer = nullptr;
}

void TQlnDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  // A bookmark is the record number itself in four bytes, the size InternalOpen announces with
  // SetBookmarkSize.
  std::memcpy(data, buffer + recordInfoOffset_ + InfoBookmark, 4);
}

void TQlnDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + recordInfoOffset_ + InfoBookmark, data, 4);
}

TBookmarkFlag TQlnDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[recordInfoOffset_ + InfoFlag]);
}

void TQlnDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  buffer[recordInfoOffset_ + InfoFlag] = static_cast<uint8_t>(value);
}

int TQlnDataSet::CompareBookmarks(const uint8_t* a, const uint8_t* b) {
  // A null bookmark sorts before any other and two nulls are equal: null against a bookmark gives
  // 0 - 1 = -1.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  // Widened to 64 bits first, since the difference of two 32-bit numbers may not fit in 32:
  // 2000000000 minus -2000000000 is 4000000000.
  const int64_t difference = int64_t{LoadUnaligned<int32_t>(a)} - LoadUnaligned<int32_t>(b);
  return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// In browsing, the bookmark is tried by moving the cursor there and back. During an edit or insert
// only the upper bound is checked: with 10 records, bookmark 7 passes without record 7 being
// visited.
bool TQlnDataSet::BookmarkValid(const uint8_t* bookmark) {
  if (bookmark == nullptr || handle_ <= 0) return false;
  const int32_t recNo = LoadUnaligned<int32_t>(bookmark);
  if (recNo <= 0) return false;
  const auto& engine = Engine();
  // An open edit keeps the cursor where it is.
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
    return recNo <= engine.QlnTableRecordCount(handle_);
  const int32_t saved = engine.QlnTableGetRecNo(handle_);
  // The engine answers with the number it landed on, so a failure code or a different record both
  // make the bookmark invalid.
  const bool valid = engine.QlnTableSetRecNo(handle_, recNo) == recNo;
  if (saved > 0 && saved != recNo)
    rtl::Discard(engine.QlnTableSetRecNo(handle_, saved),
                 "the check is answered; the next fetch places the cursor anew");
  // The trial moved the cursor behind the base's back, so the base must not go on assuming that it
  // still stands on the active record.
  CursorPosChanged();
  return valid;
}

// Brings buffers in line after a deletion in which another record may have taken the freed number.
// With deletedRecNo 3 and movedRecNo 10, buffers of record 3 are marked deleted and those of
// record 10 become record 3. A movedRecNo of 0 means that no record moved.
void TQlnDataSet::Changed(int32_t deletedRecNo, int32_t movedRecNo) {
  if (movedRecNo < 0) rtl::AssertionFailed("QlnDataSet", QlnConsts::SUnexpectedRecNo2, std::source_location::current());
  // An offset of zero means InternalOpen has not laid out any buffers yet, so there is no record
  // info to read.
  if (recordInfoOffset_ == 0) return;
  for (TRecordBuffer buffer : allocated_) {
    const int32_t recNo = BufferRecNo(buffer);
    if (recNo == deletedRecNo) {
      // The mark stays until FetchRecord fills the buffer again and clears it.
      SetBufferDeleted(buffer, true);
    } else if (recNo == movedRecNo && movedRecNo > 0) {
      SetBufferRecNo(buffer, deletedRecNo);
      // The bookmark repeats the record number, so both change together. A bookmark left at the
      // old number would lead InternalGotoBookmark to the wrong record.
      StoreUnaligned<int32_t>(buffer + recordInfoOffset_ + InfoBookmark, deletedRecNo);
    }
  }
}

// --- opening and closing

void TQlnDataSet::CreateHandle() { rtl::AssertionFailed("QlnDataSet", QlnConsts::SCreateHandleAbstract, std::source_location::current()); }

void TQlnDataSet::DestroyHandle() {
  // Makes a second call harmless, and lets InternalClose run when there is no cursor.
  if (handle_ <= 0) return;
  // The cursor goes whatever the engine answers. Closing also runs in
  // destructors, which cannot raise: a program that locked the table for
  // writing learns whether its changes were committed from UnlockTable.
  rtl::Discard(Engine().QlnTableDelete(handle_), "closing cannot raise; UnlockTable reports a failed commit");
  // Reset before the database looks at its relations, so that the deleted handle is no longer
  // reachable through this dataset.
  handle_ = 0;
  if (database_ != nullptr && database_->Connected()) database_->CheckRelationsClose();
}

void TQlnDataSet::OpenCursor(bool infoQuery) {
  // An info query does not go through InternalOpen, yet reading the field definitions needs a
  // handle, so one is made here unless it already exists.
  if (infoQuery && handle_ <= 0) CreateHandle();
  TDataSet::OpenCursor(infoQuery);
}

void TQlnDataSet::InternalInitFieldDefs() {
  // Definitions kept for columns of the stamp the column types were taken
  // for give the same types: a dataset opened again on its columns keeps
  // them.
  const bool kept = ReadFieldDefs(handle_, *fieldDefsQln_);
  const uint64_t stamp = fieldDefsQln_->ReadSpecs().Stamp;
  // A stamp of zero never counts as a match, so in that case the types are always built again.
  if (kept && stamp != 0 && stamp == columnTypesStamp_) return;
  // Zero while the table is being rebuilt: if a step below raises, the half-filled types are not
  // mistaken for good ones next time.
  columnTypesStamp_ = 0;
  columnTypes_.assign(1, TQlnDataType::dtUnknown);
  for (int i = 0; i < fieldDefsQln_->Count(); ++i) {
    TQlnFieldDef* def = fieldDefsQln_->Items(i);
    // The table is indexed by field number, not by position in the list. Numbers 1, 2 and 5 give
    // six entries, with 0, 3 and 4 left dtUnknown. A negative number falls on entry 0, which
    // ColumnType never hands out.
    const auto fieldNo = static_cast<size_t>(std::max(def->FieldNo(), 0));
    if (columnTypes_.size() <= fieldNo) columnTypes_.resize(fieldNo + 1, TQlnDataType::dtUnknown);
    columnTypes_[fieldNo] = def->DataTypeQln();
  }
  columnTypesStamp_ = stamp;
}

TQlnDataType TQlnDataSet::ColumnType(int fieldNo) const {
  return fieldNo > 0 && static_cast<size_t>(fieldNo) < columnTypes_.size() ? columnTypes_[static_cast<size_t>(fieldNo)]
                                                                           : TQlnDataType::dtUnknown;
}

void TQlnDataSet::InternalOpen() {
  // Stands outside the try block: if no handle could be made, there is nothing for InternalClose
  // to undo. Any failure after it closes what was opened so far.
  CreateHandle();
  try {
    const auto& engine = Engine();
    if (const int16_t r = engine.QlnTableSetCallback(handle_, &RecordDeletedCallback); r < 0)
      EngineErrorFmt(QlnConsts::SOpeningDataSet, {Name()}, r);
    Database().RegisterClient(this);
    SetBookmarkSize(4);
    // The definitions must be there before CreateFields, and the fields before BindFields. Fields
    // that already exist are kept, and none are created beside them.
    InternalInitFieldDefs();
    if (Fields().Count() == 0) CreateFields();
    BindFields(true);
    // Each data blob field's place in the blob cache is its Offset.
    int blobFields = 0;
    for (int i = 0; i < Fields().Count(); ++i) {
      data::TField* field = Fields().Fields(i);
      if (field->FieldKind() == data::TFieldKind::fkData && field->IsBlob())
        field->SetOffset(blobFields++);
    }
    const int32_t recordSize = engine.QlnTableGetRecordSize(handle_);
    if (recordSize < 0) EngineErrorFmt(QlnConsts::SOpeningDataSet, {Name()}, recordSize);
    // The buffer holds the engine's record, the calculated fields, the blob slots and the record
    // info, in that order. With a record of 100 bytes, 20 bytes of calculated fields and two blob
    // fields, the cache starts at 120, the info at 136 and the buffer has 156 bytes.
    recordSize_ = recordSize;
    // One place for each entry of columnTypes_, so both are indexed by field number. It has to
    // follow InternalInitFieldDefs, which sets that size.
    places_.assign(columnTypes_.size(), std::nullopt);
    blobCacheOffset_ = recordSize_ + CalcFieldsSize();
    recordInfoOffset_ = blobCacheOffset_ + BlobSlotSize * blobFields;
    bufferSize_ = recordInfoOffset_ + RecordInfoSize;
    outOfTable_ = TOutOfTableState::ootNone;
    // A filter set up for an earlier cursor says nothing about this one, so it is marked stale
    // before UpdateFilter runs.
    filterValid_ = false;
    UpdateFilter();
  } catch (...) {
    InternalClose();
    throw;
  }
}

// Also runs after an InternalOpen that failed halfway, so each step has to cope with work that was
// never done. The fields are unbound before they are destroyed, and database_ is kept because
// DestroyHandle still asks it to check relations.
void TQlnDataSet::InternalClose() {
  relations_.clear();
  places_.clear();
  if (database_ != nullptr) {
    // Letting go of the client also drops the notice of the database's
    // end, which the dataset still needs: it keeps the database.
    database_->UnRegisterClient(this);
    database_->FreeNotification(this);
  }
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  DestroyHandle();
  outOfTable_ = TOutOfTableState::ootNone;
  appendOpen_ = false;
  engineFilterActive_ = false;
  locateKeys_.clear();
}

// --- fetching

TGetResult TQlnDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  // OnCalcFields and OnFilterRecord run on the buffer being filled, and
  // the move that asked goes on with the dataset: held only.
  TQlnBusyScope fetching(this, nullptr, false);
  // Records that OnFilterRecord refuses are passed over by repeating the same move until one is
  // accepted or the move ends. gmCurrent is returned unfiltered, since repeating it would fetch
  // the same refused record forever.
  for (;;) {
    const TGetResult result = InternalGetRecord(buffer, mode, doCheck);
    if (result != TGetResult::grOK || mode == TGetMode::gmCurrent || !Filtered() || !OnFilterRecord()) return result;
    if (AcceptRecord(buffer)) return result;
  }
}

// Works in three stages: the mode moves the cursor or checks its place, the buffer is then filled
// or blanked, and a failure is raised if doCheck asks for it. With a null buffer only the cursor
// moves. Reaching either end is a result, not an error.
TGetResult TQlnDataSet::InternalGetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  const auto& engine = Engine();
  TGetResult result = TGetResult::grError;
  int32_t code = 0;
  int32_t knownRecNo = 0;
  // A step into a buffer takes its record and its number with it: one
  // engine call for each record fetched. A step that landed but could not
  // copy its record fails as the fetch of that record.
  bool copied = false;
  auto stepInto = [&](int32_t count) {
    if (buffer == nullptr) return engine.QlnTableMoveBy(handle_, count);
    constexpr int32_t NotMoved = std::numeric_limits<int32_t>::min();
    // Starts at a value that is no record number. If the engine answers with a failure but has
    // changed it, the step did land and only the copy failed.
    int32_t recNo = NotMoved;
    const int32_t answer = engine.QlnTableMoveByGetRecord(handle_, count, buffer, &recNo);
    if (answer < 0 && recNo != NotMoved) {
      // The cursor stands on a record by now, so the state must say so before the error is raised.
      // This error is raised even when doCheck is false.
      outOfTable_ = TOutOfTableState::ootNone;
      EngineError(QlnConsts::SFetchingRecord, answer);
    }
    copied = answer >= 0;
    knownRecNo = recNo;
    return answer;
  };
  // A move: on a record, or at the end it ran into, or a failure.
  auto step = [&](int32_t answer, TOutOfTableState end, TGetResult atEnd) {
    code = answer;
    if (code >= 0) {
      outOfTable_ = TOutOfTableState::ootNone;
      return TGetResult::grOK;
    }
    // Running out of records is the one negative answer that marks an end. After other failures
    // outOfTable_ stays as it was.
    if (code != QLN_ERR_NO_RECORD) return TGetResult::grError;
    outOfTable_ = end;
    return atEnd;
  };
  switch (mode) {
    case TGetMode::gmCurrent:
      if (outOfTable_ == TOutOfTableState::ootBOT) {
        result = TGetResult::grBOF;
      } else if (outOfTable_ == TOutOfTableState::ootEOT) {
        result = TGetResult::grEOF;
      } else {
        // The record the cursor has just read counts while it stands on
        // one (an edit may have taken it out of its marks with no record
        // left there): it needs no other look at the table.
        if (const std::optional<int32_t> read = std::exchange(readRecord_, std::nullopt))
          knownRecNo = *read > 0 ? *read : std::max(engine.QlnTableGetRecNo(handle_), 0);
        // With a known number the engine is not asked again. Otherwise a move by 0 tests whether
        // the cursor still stands on a record. The number kept from the last read serves only
        // once, as the exchange above empties it.
        code = knownRecNo > 0 ? 0 : engine.QlnTableMoveBy(handle_, 0);
        result = code < 0 ? TGetResult::grError : TGetResult::grOK;
      }
      break;
    case TGetMode::gmNext:
      // InternalFirst sets only the state and leaves the cursor where it was, so a step by 1 from
      // there could land anywhere. The first record is asked for by name instead, and FetchRecord
      // then copies it.
      result = step(outOfTable_ == TOutOfTableState::ootBOT ? engine.QlnTableFirst(handle_) : stepInto(1),
                    TOutOfTableState::ootEOT, TGetResult::grEOF);
      break;
    case TGetMode::gmPrior:
      // The mirror of gmNext: from past the end, the record before is the last one, wherever the
      // cursor really stands.
      result = step(outOfTable_ == TOutOfTableState::ootEOT ? engine.QlnTableLast(handle_) : stepInto(-1),
                    TOutOfTableState::ootBOT, TGetResult::grBOF);
      break;
    default:
      rtl::AssertionFailed("QlnDataSet", QlnConsts::SUnexpectedGetMode, std::source_location::current());
  }
  if (buffer != nullptr) {
    if (result == TGetResult::grOK) {
      FetchRecord(buffer, knownRecNo, copied);
    } else {
      // The slots are freed before the memset, which would otherwise wipe their pointers and leak
      // them.
      ClearBlobCache(buffer);
      std::memset(buffer, 0, static_cast<size_t>(bufferSize_));
    }
  }
  if (result == TGetResult::grError && doCheck) EngineError(QlnConsts::SFetchingRecord, code);
  return result;
}

// With copied true, the record bytes and the number have already arrived with the step. Otherwise
// the record is read here, and its number is asked for only if the caller did not know it.
void TQlnDataSet::FetchRecord(TRecordBuffer buffer, int32_t recNo, bool copied) {
  const auto& engine = Engine();
  if (!copied) {
    if (const int16_t r = engine.QlnTableGetRecord(handle_, buffer); r < 0) EngineError(QlnConsts::SFetchingRecord, r);
    if (recNo <= 0) recNo = engine.QlnTableGetRecNo(handle_);
  }
  SetBufferRecNo(buffer, recNo);
  StoreUnaligned<int32_t>(buffer + recordInfoOffset_ + InfoBookmark, recNo);
  SetBufferDeleted(buffer, false);
  SetBookmarkFlag(buffer, outOfTable_ == TOutOfTableState::ootBOT   ? TBookmarkFlag::bfBOF
                          : outOfTable_ == TOutOfTableState::ootEOT ? TBookmarkFlag::bfEOF
                                                                    : TBookmarkFlag::bfCurrent);
  // The slots still hold blob contents of the record that was in this buffer before.
  if (blobCacheOn_) ClearBlobCache(buffer);
  // Comes last, because calculating may read the record and its info from this same buffer.
  CalculateFields(buffer);
}

bool TQlnDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || ActiveBuffer() == nullptr || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent)
    return false;
  // Fetches for other rows may have left the engine's cursor elsewhere, so it is brought back to
  // the active record first. Only the engine's record is copied, without calculated fields or
  // record info.
  UpdateCursorPos();
  return Engine().QlnTableGetRecord(handle_, buffer) == 0;
}

// --- positioning

void TQlnDataSet::InternalFirst() {
  // Before the first record: the next fetch from there asks the engine
  // for it (and reports a failure), so it is not asked here as well.
  outOfTable_ = TOutOfTableState::ootBOT;
}

void TQlnDataSet::InternalLast() {
  if (State() == TDataSetState::dsBrowse || State() == TDataSetState::dsBlockRead)
    rtl::Discard(Engine().QlnTableLast(handle_), "the next fetch from EOT asks again and reports a failure");
  // From this state the next gmPrior fetch asks for the last record, and gmCurrent answers grEOF
  // without calling the engine.
  outOfTable_ = TOutOfTableState::ootEOT;
}

void TQlnDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  const int32_t r = Engine().QlnTableSetRecNo(handle_, LoadUnaligned<int32_t>(bookmark));
  if (r < 0) EngineError(QlnConsts::SGoingToBookmark, r);
  // Reached only if the move succeeded; after a failure the earlier state stands.
  outOfTable_ = TOutOfTableState::ootNone;
}

void TQlnDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  const int32_t recNo = BufferRecNo(buffer);
  // A blanked buffer has number 0 and moves nothing. Its flag still decides the state below.
  if (recNo > 0) rtl::Discard(Engine().QlnTableSetRecNo(handle_, recNo), "a fetch there reports a failure");
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfBOF:
      outOfTable_ = TOutOfTableState::ootBOT;
      break;
    case TBookmarkFlag::bfEOF:
      outOfTable_ = TOutOfTableState::ootEOT;
      break;
    default:
      outOfTable_ = TOutOfTableState::ootNone;
      break;
  }
}

int TQlnDataSet::GetRecNo() {
  TRecordBuffer buffer = GetStateBuffer();
  return buffer != nullptr ? BufferRecNo(buffer) : 0;
}

// The after-scroll event fires once the inner scope on this dataset has ended, so its handler does
// not run inside the move. It is skipped if the move answers false or raises.
bool TQlnDataSet::Scroll(const std::function<bool()>& move) {
  TQlnBusyScope operation(nullptr);
  bool moved = false;
  {
    TQlnBusyScope busy(this);
    moved = move();
  }
  if (moved) DoAfterScroll();
  return moved;
}

void TQlnDataSet::SetRecNo(int value) {
  int32_t r = 0;
  const bool moved = Scroll([&] {
    CheckActive();
    CheckBrowseMode();
    DoBeforeScroll();
    r = Engine().QlnTableSetRecNo(handle_, value);
    // Landing on any other number counts as a failed move, and the state and window are then left
    // alone.
    if (r != value) return false;
    outOfTable_ = TOutOfTableState::ootNone;
    Resync(data::rmCenter);
    return true;
  });
  if (moved) return;
  // The cursor stays where it was: the window is read again from there.
  CursorPosChanged();
  // An answer that is not a failure code but differs from the wanted number is reported as a
  // missing record, just like the engine's own no-record code. Other codes are raised as engine
  // errors.
  if (r >= 0 || r == QLN_ERR_NO_RECORD) data::DatabaseErrorFmt(QlnConsts::SRecordNotFound, {value}, Name());
  EngineErrorFmt(QlnConsts::SSettingToRecordNo, {value}, r);
}

// Comparing with 1 makes a negative failure code count as no.
bool TQlnDataSet::IsSequenced() { return handle_ > 0 && Engine().QlnTableIsSequenced(handle_) == 1; }

bool TQlnDataSet::GetCanModify() {
  if (handle_ <= 0) return false;
  // The engine is asked once and its answer kept, since this may be queried often. A failure code
  // counts as not modifiable.
  if (!canModify_) canModify_ = Engine().QlnTableCanModify(handle_) == 1;
  return *canModify_;
}

// --- counting and refreshing

int TQlnDataSet::GetRecordCount() {
  CheckActive();
  const auto& engine = Engine();
  // The engine's count is enough unless filtering is on and a handler is assigned, because the
  // engine knows nothing of what OnFilterRecord decides.
  if (!Filtered() || !OnFilterRecord()) {
    const int32_t count = engine.QlnTableRecordCount(handle_);
    if (count < 0) EngineError(QlnConsts::SCountingRecords, count);
    return count;
  }
  // One by one through OnFilterRecord, the cursor and its state put back.
  TRecordBuffer buffer = AllocRecordBuffer();
  const int32_t saved = engine.QlnTableGetRecNo(handle_);
  const TOutOfTableState savedState = outOfTable_;
  int count = 0;
  auto restore = [&] {
    if (saved > 0)
      rtl::Discard(engine.QlnTableSetRecNo(handle_, saved), "the count is made; a fetch reports a lost place");
    outOfTable_ = savedState;
    FreeRecordBuffer(buffer);
  };
  {
    // The scope exit also runs when the handler raises, so the cursor, the state and the temporary
    // buffer are restored either way.
    const rtl::TScopeExit restored(restore);
    // Starting before the first record makes the first gmNext fetch ask for the first record,
    // wherever the cursor stood.
    outOfTable_ = TOutOfTableState::ootBOT;
    while (GetRecord(buffer, TGetMode::gmNext, false) == TGetResult::grOK) ++count;
  }
  return count;
}

void TQlnDataSet::InternalRefresh() {
  // Marks the filter stale so that UpdateFilter does not rely on the one set up before the
  // refresh.
  filterValid_ = false;
  UpdateFilter();
}

// --- new records

void TQlnDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Must come before the memset, which would erase the slot pointers without freeing what they
  // point to.
  ClearBlobCache(buffer);
  std::memset(buffer, 0, static_cast<size_t>(bufferSize_));
  if (const int16_t r = Engine().QlnTableInitRecord(handle_, buffer); r < 0)
    EngineErrorFmt(QlnConsts::SInsertingRecord, {Name()}, r);
}

void TQlnDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  if (blobCacheOn_) ClearBlobCache(buffer);
}

void TQlnDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Covers just the stretch between the engine's record and blobCacheOffset_, so the slot pointers
  // behind it survive.
  std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

}  // namespace QlnDataSet
