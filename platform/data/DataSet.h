// Datasets, data sources and data links.
//
// TDataSet is the base of every dataset: it keeps a window of record
// buffers over the records of a cursor that a descendant supplies through
// the record-buffer protocol (the protected virtual methods below), and it
// runs navigation, editing and the data events on top of it.
//
// Protocol between the base and a descendant:
// - Record buffers are raw memory that the descendant allocates and frees
//   (AllocRecordBuffer, FreeRecordBuffer); nothing with a destructor may
//   live in them. The base keeps BufferCount buffers for the window, one
//   spare behind them (Lookup, Locate and FindRecord read records into it),
//   a calculated-field buffer and, once the key state was entered, the key
//   buffer. BufferCount follows the largest link's count, growing and
//   shrinking with it (the window keeps the active record).
// - Buffer layout: a buffer holds at least GetRecordSize() +
//   CalcFieldsSize() bytes, the descendant's record part first. The values
//   of calculated and lookup fields live in the calculated part:
//   CalcFieldsSize() bytes, per field at its Offset a presence byte then the
//   value in the field's layout, placed at GetRecordSize() (a dataset that
//   keeps no calculated values, as TStringListSet, may put other data
//   there). Where the bookmark data and flag live is the descendant's
//   choice (GetBookmarkData, GetBookmarkFlag). The base itself touches a
//   buffer's bytes only to clear the key buffer's first GetRecordSize() +
//   CalcFieldsSize() bytes.
// - Field values: GetFieldData reads the buffer GetStateBuffer chooses for
//   the state, answers false for a field without a value (null) and then
//   leaves the caller's buffer as it was; SetFieldData stores into that
//   buffer (nullptr: no value) and calls FieldChanged. Values are in the
//   layouts of Fields.h; the second form of both (nativeFormat false)
//   converts through DataConvert.
// - The cursor of the descendant stands before the first record, on a
//   record, or after the last. GetRecord(buffer, mode) moves it (next,
//   prior) or stays (current) and fills the buffer, answering grOK, grBOF,
//   grEOF or grError. InternalFirst puts the cursor before the first record,
//   InternalLast after the last; InternalSetToRecord puts it on the record of
//   a buffer, InternalGotoBookmark on a bookmark. A descendant's GetRecord
//   computes the calculated and lookup fields of each record it reads
//   (CalculateFields), then, moving next or prior, skips the records
//   AcceptRecord refuses (so filters see calculated values).
// - Each buffer carries a bookmark flag: bfCurrent (a record), bfBOF, bfEOF
//   (a new record appended at the end), bfInserted (a new record inserted
//   before the record whose bookmark the buffer holds).
// - After InternalPost, InternalAddRecord and InternalRefresh the cursor
//   stands on the record concerned; after InternalDelete it stands on the
//   record that followed the deleted one (or after the last). The base then
//   re-reads its window around that record (Resync); GetRecord with
//   gmCurrent need not filter, Resync passes the record through
//   AcceptRecord and takes the next (else the prior) record when it is
//   refused.
// - Open: OpenCursor(false) -> InternalOpen (field definitions, default
//   fields, BindFields) -> buffers allocated and filled through GetRecord
//   from before the first record. OpenCursor(true) opens for field
//   information only (InitFieldDefs on a closed dataset); during the open
//   itself InitFieldDefs calls InternalInitFieldDefs directly.
// - Insert and Append: InitRecord (InternalInitRecord, ClearCalcFields,
//   flag bfInserted) before InternalInsert. Edit: UpdateCursorPos before
//   InternalEdit. Post, Cancel and Delete end in browse with a Resync.
// - Calculated and lookup fields: CalculateFields clears the calculated
//   part, gives each lookup field its value, then runs OnCalcFields, all in
//   the calc-fields state on the buffer concerned. A lookup field's value is
//   its LookupDataSet's Lookup(LookupKeyFields, the values of this
//   dataset's KeyFields, LookupResultField), or the value of its LookupList
//   with LookupCache set; it has no value when a key field has none, the
//   lookup dataset is closed, or (without a filled cache) the lookup
//   dataset is not browsing: a lookup never posts or cancels its edit.
//   While editing, a change of a data field
//   computes the record's calculated and lookup fields again
//   (AutoCalcFields; when it is false only the lookup fields).
// - Required fields: Post and AppendRecord/InsertRecord refuse a data field
//   marked Required that has no value (read-only and auto-increment fields
//   excepted: the store fills them), with "Field '<display name>' must
//   have a value" prefixed by the dataset's name, after BeforePost and
//   before the constraints; the edit and the state are kept.
// - Constraints: then each item of Constraints with a CustomConstraint, in
//   order, is evaluated on the record (EvaluateConstraint, which a dataset
//   that keeps constraints overrides: the base refuses to post with
//   SConstraintUnchecked); the first one not met raises EDatabaseError with
//   its ErrorMessage (SConstraintFailed with the condition when it has
//   none). They run inside the post's error handling (OnPostError) just
//   before InternalPost, and before InternalAddRecord.
// - The key state (EnterKeyState) writes fields into the key buffer; Post
//   and Cancel both leave it the same way: a check-browse-mode event, the
//   browse state, a dataset-change event, the key buffer kept.
// - A failure in any step leaves the dataset in its former state (a failing
//   post stays in edit or insert with the values entered; a failing open
//   leaves it closed) and is raised again. Event handlers may raise: the
//   temporary states and DisableControls counts are restored on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/CheckConstraints.h"
#include "platform/data/DbErrors.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"
#include "platform/data/IndexDefs.h"

namespace data {

class TDataSet;

// The names of a ";" list, each without the blanks around it; empty names
// are skipped.
std::vector<std::string> SplitNames(const std::string& names);
class TDataSource;
class TDataLink;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
// How Resync places the current record: rmExact raises when it is gone
// (otherwise the next, then the prior record is taken); rmCenter puts it in
// the middle of the window (otherwise it keeps its row in the window).
enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };
// dePropertyChange: a property that shapes the data (a table name, a query
// text) changed: the field definitions are out of date; links are not
// told.
enum class TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord, deUpdateState,
  deCheckBrowseMode, dePropertyChange,
};
// The answer of an error event: raise the error, end silently, or try again.
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };

// Options of Locate: texts compared without regard to case, and a key that
// only has to begin the field's text.
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };

// Options of Filter for the datasets that read it.
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };

// The silent exception: ends an operation without a message.
class EAbort : public rtl::Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};
[[noreturn]] void Abort();

// The public operations of datasets running on the calling thread. A
// handler may free a component while one runs; a class that must outlive
// the operation then keeps the object (InOperationScope) and destroys it in
// the handler set with SetOperationsEndedHandler, which runs each time the
// outermost scope of the thread ends, after the operation touched its
// objects for the last time. A scope that holds only (the work goes on
// with its dataset when it ends, as a fetch inside a move) runs nothing
// when it is the outermost.
class TOperationScope {
 public:
  explicit TOperationScope(bool holdOnly = false);
  ~TOperationScope();
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;

 private:
  bool holdOnly_;
};

bool InOperationScope();
using TOperationsEndedHandler = void (*)();
void SetOperationsEndedHandler(TOperationsEndedHandler handler);

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, const rtl::Exception&, TDataAction&)>;

class TDataSet : public TComponent, public IDataSetAccess {
  QLN_DATA_CLASS()
 public:
  explicit TDataSet(TComponent* owner);
  // A descendant's destructor must Close (the base can no longer reach the
  // descendant's cursor here); the base lets its sources go.
  ~TDataSet() override;

  // --- state and activity
  bool Active() const { return state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsOpening; }
  // A descendant may refuse a change (a dataset that cannot close now).
  // Closing is refused while Operating.
  virtual void SetActive(bool value);
  // One of the dataset's public operations (a move, an open, an edit, a
  // post, a delete, a search) runs and has not reached its closing After
  // events: a handler that closed the dataset now would pull the buffers
  // from under the operation.
  bool Operating() const { return operating_ > 0; }
  void Open() { SetActive(true); }
  // Closing discards an edit that was not posted.
  void Close() { SetActive(false); }
  TDataSetState State() const override { return state_; }
  bool Modified() const { return modified_; }

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by distance records; answers how far it moved.
  int MoveBy(int distance);
  // Before the first record, after the last (Eof: EOF is the C library's
  // macro).
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return activeRecordCount() == 0 && state_ != TDataSetState::dsInsert; }
  // The bookmark of the active record (empty when there is none).
  TBookmark Bookmark();
  void GotoBookmark(const TBookmark& bookmark);
  int RecNo() { return GetRecNo(); }
  void SetRecNoValue(int value) { SetRecNo(value); }
  int RecordCount() { return GetRecordCount(); }
  bool CanModify() { return GetCanModify(); }
  // Whether RecNo and RecordCount are exact (a scroll bar can show the
  // position); otherwise they are estimates or unknown.
  virtual bool IsSequenced() { return true; }
  // Re-reads the window around the cursor's record. A read that fails
  // leaves the rows read so far around that record (or, when the record
  // itself fails, an empty window) and is raised again.
  void Resync(uint8_t mode);

  // --- editing
  void Insert();
  void Append();
  void Edit();
  // Virtual for datasets that do more around them (they call these).
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void Refresh();
  // A new record with the values in field order (null: left empty), stored
  // through InternalAddRecord; on failure nothing is added.
  void AppendRecord(const std::vector<rtl::Variant>& values) { AddRecord(values, true); }
  void InsertRecord(const std::vector<rtl::Variant>& values) { AddRecord(values, false); }
  // Moves to the first record (in the dataset's order, through its filter)
  // whose key fields (names separated by ";") hold the key values (one
  // value, or an array of one per field): null matches a field without a
  // value; text fields compare their texts (loCaseInsensitive: without
  // regard to case; loPartialKey: the key only has to begin the text);
  // other fields compare the key converted to their kind (a key that does
  // not convert matches nothing). Answers whether one was found; BeforeScroll
  // runs first, AfterScroll when found; otherwise the dataset stays on its
  // record, its window untouched.
  [[nodiscard]] virtual bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options);
  // The values of resultFields (";" between names: an array of one value per
  // field) of the first record whose key fields hold the key values, as
  // Locate compares them without options; null when there is none. The
  // dataset stays where it is and no scroll event runs.
  virtual rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                              const std::string& resultFields);
  // Moves to the first, last, next or prior record that OnFilterRecord
  // accepts (every record without a handler), whether or not Filtered is
  // set; answers whether one was found (also kept as Found), staying on the
  // former record otherwise. BeforeScroll and AfterScroll run in both cases.
  // A dataset that filters by its Filter text overrides FindRecord.
  [[nodiscard]] bool FindFirst() { return FindRecord(true, true); }
  [[nodiscard]] bool FindLast() { return FindRecord(true, false); }
  [[nodiscard]] bool FindNext() { return FindRecord(false, true); }
  [[nodiscard]] bool FindPrior() { return FindRecord(false, false); }
  [[nodiscard]] virtual bool FindRecord(bool restart, bool goForward);
  bool Found() const { return found_; }
  // Posts an edit, or ends the key state (the browse state's guard).
  void CheckBrowseMode() {
    if (state_ != TDataSetState::dsBrowse || !sources_.empty()) CheckBrowseModeFully();
  }

  // --- filters
  // The filter text is kept for the dataset to apply in its own language;
  // the base applies OnFilterRecord (see AcceptRecord). Changing any of
  // them on an open dataset goes back to the first record.
  const std::string& Filter() const { return filterText_; }
  virtual void SetFilterText(const std::string& value);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  uint8_t FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(uint8_t value);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& value);

  // --- fields and definitions
  TFields& Fields() { return fields_; }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField* FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  // The fields named in names (";" between them, blanks around a name
  // ignored, empty names skipped); an unknown name raises SFieldNotFound.
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // The field names in order: of Fields when there are fields, else of
  // FieldDefs, brought up to date first (which may open the data's source
  // and raise).
  std::vector<std::string> GetFieldNames();
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  // Whether the fields were made at open from the definitions by
  // CreateFields (false for persistent fields made before the open).
  bool DefaultFields() const { return defaultFields_; }
  // The default fields belong to the dataset and are made again at the
  // next open: a property stream writes only the persistent ones.
  bool WritesChild(const TComponent& child) const override;
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
  // Record-level check constraints applied at post (see above).
  TCheckConstraints& Constraints() { return constraints_; }

  // --- links
  // The data source this dataset follows (a master's); none in the base.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether source is the data source this dataset follows, or one that
  // the dataset of that source follows, and so on.
  bool IsLinkedTo(const TDataSource* source) const;
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  int BufferCount() const { return bufferCount_; }
  // The window's number of records and the active row in it.
  int WindowRecordCount() const { return recordCount_; }
  int ActiveRecord() const { return activeRecord_; }

  // --- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // --- IDataSetAccess
  TComponent& DataSetComponent() override { return *this; }
  [[nodiscard]] bool GetFieldData(TField& field, void* buffer) override = 0;
  void SetFieldData(TField& field, const void* buffer) override = 0;
  // The second forms: with nativeFormat false the value is in the form
  // DataConvert gives callers (a TDateTime for dates and times).
  [[nodiscard]] virtual bool GetFieldData(TField& field, void* buffer, bool nativeFormat);
  virtual void SetFieldData(TField& field, const void* buffer, bool nativeFormat);
  // The base keeps no blobs: it raises SBlobStreamMissing; a dataset with
  // blob fields overrides it (a stream for writing only in the edit and
  // insert states; writing marks the field Modified and calls FieldChanged).
  std::unique_ptr<rtl::TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  void InitFieldDefs() override;
  void UpdateIndexDefs() override {}
  void DefChanged(TPersistent*) override {}
  // The framework's class of the type (DefaultFieldClass); datasets with
  // field classes of their own override it.
  const TClassInfo* GetFieldClass(TFieldType type) override;
  // Fills the list when the lookup dataset is open (otherwise it stays
  // empty and is filled when first needed with that dataset open).
  void RefreshLookupList(TField& field) override;

 protected:
  // --- the record-buffer protocol
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual int GetRecordSize() = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  virtual bool BookmarkValid(const uint8_t* bookmark) { return bookmark != nullptr && bookmarkSize_ > 0; }
  // Negative when a is before b, 0 when equal, positive after.
  virtual int CompareBookmarks(const uint8_t* a, const uint8_t* b) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // InternalInitRecord, ClearCalcFields, flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer) {}
  // Fills the calculated and lookup fields of a buffer (see above).
  void CalculateFields(TRecordBuffer buffer) {
    if (calcFieldsSize_ != 0 || OnCalcFields) CalculateFields(buffer, false);
  }
  virtual void OpenCursor(bool infoQuery);
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException() {}
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalRefresh() {}
  // Copies the cursor's record into buffer; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
  virtual bool GetCanModify() { return true; }
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int) {}
  // The buffer that field reads and writes go to in the current state:
  // browse and block-read: the active buffer (none on an empty dataset);
  // edit, insert, new-value: the active buffer; set-key: the key buffer;
  // calc-fields and internal-calc: the calculated-field buffer; filter:
  // FilterBuffer; anything else none.
  virtual TRecordBuffer GetStateBuffer();
  // Converts a value between the layout of Fields.h (native) and the form
  // of the second GetFieldData/SetFieldData: dates, times and date-times
  // as a TDateTime (8 bytes); every other type the same DataSize bytes.
  virtual void DataConvert(TField& field, const void* source, void* dest, bool toNative);
  // Whether the record being posted (the state buffer) meets a constraint;
  // the base cannot evaluate conditions and raises SConstraintUnchecked.
  virtual bool EvaluateConstraint(const TCheckConstraint& constraint);

  // --- helpers for descendants
  // Fields made from the definitions, owned by the dataset (DefaultFields
  // becomes true); DestroyFields frees them again.
  void CreateFields();
  void DestroyFields();
  // Binding gives each data field the column number of its definition
  // (SFieldNotFound for a name without one, a type mismatch refused),
  // calculated and lookup fields their offsets in the calculated part of a
  // buffer (CalcFieldsSize: per field a presence byte, then the value) and
  // counts the blob fields; false unbinds.
  void BindFields(bool binding);
  int CalcFieldsSize() const { return calcFieldsSize_; }
  int BlobFieldCount() const { return blobFieldCount_; }
  int BookmarkSize() const { return bookmarkSize_; }
  void SetBookmarkSize(int value) { bookmarkSize_ = value; }
  TRecordBuffer ActiveBuffer() const { return recordCount_ > 0 || state_ == TDataSetState::dsInsert ? buffers_[static_cast<size_t>(activeRecord_)] : nullptr; }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  // The key state: after the check of browse mode, field writes go to the
  // key buffer (allocated on first use, freed at close), zero-filled first
  // (record and calculated parts) when clear is set, else as the last key
  // state left it; a dataset-change event follows.
  void EnterKeyState(bool clear);
  TRecordBuffer KeyBuffer() const { return keyBuffer_; }
  TRecordBuffer FilterBuffer() const { return filterBuffer_; }
  void SetFilterBuffer(TRecordBuffer buffer) { filterBuffer_ = buffer; }
  // Enters a state for a while, answering the former one for RestoreState.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetState(TDataSetState value);
  // Puts the cursor on the active record; CursorPosChanged forgets where it
  // is so that the next use puts it there again.
  void UpdateCursorPos();
  void CursorPosChanged() { currentRecord_ = -1; }
  // Empties the window (no records, BOF and EOF).
  void ClearBuffers();
  // Without sources there is nobody to tell (nor to tell later).
  void DataEvent(TDataEvent event, intptr_t info = 0) {
    if (!sources_.empty() || event == TDataEvent::dePropertyChange) SendDataEvent(event, info);
  }
  // A descendant's SetFieldData calls this once a value is stored: the
  // record counts as modified, and outside the calc-fields, filter and
  // new-value states the field's OnChange runs and a field-change event goes
  // out.
  void FieldChanged(TField& field);
  // Whether the record in buffer passes OnFilterRecord (always when not
  // Filtered or without a handler): the handler sees the record in the
  // filter state. A descendant's GetRecord skips the records it refuses
  // when moving next or prior.
  bool AcceptRecord(TRecordBuffer buffer) { return !filtered_ || !onFilterRecord_ || FilterAccepts(buffer); }
  // Runs an event handler when one is set.
  void DoEvent(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  // BeforeScroll and AfterScroll go out through these, for datasets that
  // do more before or after each move (they call these).
  virtual void DoBeforeScroll() { DoEvent(BeforeScroll); }
  virtual void DoAfterScroll() { DoEvent(AfterScroll); }
  // Raises EDatabaseError with the dataset's name when inactive.
  void CheckActive() const;
  void CheckInactive() const;
  // For datasets that search by themselves (Locate, Lookup, FindRecord):
  // the spare buffer behind the window; the Found answer; OnFilterRecord's
  // answer for the record in buffer, Filtered or not (true without a
  // handler); work run with buffer as the calc-fields state's record (its
  // fields read there); the fields of a ";" list that must name one
  // (SFieldNotFound otherwise); their values (one, or an array).
  TRecordBuffer SpareBuffer() const { return buffers_[static_cast<size_t>(bufferCount_)]; }
  void SetFound(bool value) { found_ = value; }
  bool OnFilterRecordAccepts(TRecordBuffer buffer) { return !onFilterRecord_ || FilterAccepts(buffer); }
  void WithCalcRecord(TRecordBuffer buffer, const std::function<void()>& work) {
    RunInState(TDataSetState::dsCalcFields, calcBuffer_, buffer, work);
  }
  std::vector<TField*> GetKeyFieldList(const std::string& names) const;
  static rtl::Variant FieldValues(const std::vector<TField*>& fields);

 private:
  friend class TDataSource;
  friend class TDataLink;

  // A public operation of this dataset: Operating until Release (before
  // the operation's closing After events) or its end, in an operation scope
  // to its end.
  class TRunning {
   public:
    explicit TRunning(TDataSet& dataSet) : dataSet_(dataSet) { ++dataSet_.operating_; }
    ~TRunning() { Release(); }
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;
    void Release() {
      if (held_) --dataSet_.operating_;
      held_ = false;
    }

   private:
    TOperationScope scope_;
    TDataSet& dataSet_;
    bool held_ = true;
  };

  int activeRecordCount() const { return recordCount_; }
  void SetBufferCount(int value);
  void FreeBuffers();
  void CloseAll();
  void SetCurrentRecord(int index) {
    if (currentRecord_ != index) PutCursorOn(index);
  }
  void PutCursorOn(int index);
  void SendDataEvent(TDataEvent event, intptr_t info);
  // CheckBrowseMode with its event to the links.
  void CheckBrowseModeFully();
  // First (false) or Last (true): the window read again from that end.
  void MoveToEnd(bool last);
  bool GetNextRecord();
  bool GetPriorRecord();
  // Reads the record after the window's last (forward) or before its first
  // into the window; false at the end.
  bool FetchBeside(bool forward);
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  void BeginInsertAppend();
  void EndInsertAppend(TRunning& operation);
  void AddRecord(const std::vector<rtl::Variant>& values, bool append);
  void CheckRequiredFields();
  void CheckConstraints();
  // Leaves the key state (Post and Cancel alike).
  void PostKeyBuffer();
  void CalculateFields(TRecordBuffer buffer, bool lookupsOnly);
  void CalculateLookupFields();
  // Refuses a lookup field whose lookup information is incomplete or whose
  // lookups lead back to this dataset; marks its cache stale.
  void CheckLookupField(TField& field);
  // Whether from is to, or its lookup fields lead, dataset after dataset,
  // to it.
  static bool LookupsReach(const TDataSet* from, const TDataSet* to, std::vector<const TDataSet*>& seen);
  // OnFilterRecord's answer for the record in buffer, Filtered or not.
  bool FilterAccepts(TRecordBuffer buffer);
  // Reads the records from the first on (through the filter) into the
  // spare buffer and runs visit on each in the calc-fields state, until
  // visit answers true (the cursor then stands on that record: answers
  // true). The window is untouched; the cursor's place is forgotten.
  bool ScanRecords(const std::function<bool()>& visit);
  // Whether the fields hold the key values (see Locate).
  static bool KeyMatches(const std::vector<TField*>& fields, const std::vector<rtl::Variant>& keys, uint8_t options);
  void CheckCanModify();
  void UpdateRecord();
  // Runs the operation, asking the error event what to do on failure.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
  void UpdateBufferCount();
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  // Runs work in a temporary state with slot (the calc or filter buffer)
  // pointing at buffer; both are restored on every path.
  void RunInState(TDataSetState state, TRecordBuffer& slot, TRecordBuffer buffer, const std::function<void()>& work);
  // Goes back to the first record after a filter change on an open dataset.
  void FilterChanged();

  TDataSetState state_ = TDataSetState::dsInactive;
  std::string filterText_;
  bool filtered_ = false;
  uint8_t filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
  TFields fields_;
  TFieldDefs fieldDefs_;
  TIndexDefs indexDefs_;
  std::vector<TDataSource*> sources_;
  std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 1 (the spare last)
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer filterBuffer_ = nullptr;
  TRecordBuffer keyBuffer_ = nullptr;
  TCheckConstraints constraints_{this};
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  int blobFieldCount_ = 0;
  int disableCount_ = 0;
  int operating_ = 0;
  bool disabledChange_ = false;
  bool disabledStateChange_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool defaultFields_ = false;
  bool infoQuery_ = false;
  bool autoCalcFields_ = true;
  bool found_ = false;
};

// Scoped DisableControls: enables again on every path.
class TControlsDisabler {
 public:
  explicit TControlsDisabler(TDataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
  ~TControlsDisabler() { dataSet_.EnableControls(); }
  TControlsDisabler(const TControlsDisabler&) = delete;
  TControlsDisabler& operator=(const TControlsDisabler&) = delete;

 private:
  TDataSet& dataSet_;
};

// Joins links to a dataset: every data event of the dataset reaches each
// link of each enabled source.
class TDataSource : public TComponent {
  QLN_DATA_CLASS()
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // Refuses (SCircularDataLink) a dataset whose links would lead back to
  // this source.
  void SetDataSet(TDataSet* value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // The dataset's state; inactive without a dataset or when disabled.
  TDataSetState State() const;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  // Whether the links of from's sources lead, link after link, to to.
  static bool Reaches(const TDataSet* from, const TDataSet* to, std::vector<const TDataSet*>& seen);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  std::vector<TDataLink*> links_;
};

// Follows the dataset of a data source through a window of BufferCount
// rows of the dataset's buffers; descendants override the notifications.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* value);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  int BufferCount() const { return bufferCount_; }
  // The dataset's window follows the largest link's count.
  void SetBufferCount(int value);
  // The link's row of the active record (0..BufferCount-1), and the rows
  // filled.
  int ActiveRecord() const;
  int RecordCount() const;
  // Makes a row of the link's window the dataset's active record (in the
  // browse, edit and insert states); controls read a row's fields this way
  // and set it back before anything else runs (field writes go to the
  // active record).
  void SetActiveRecord(int value);
  bool Editing() const { return editing_; }
  // Asks the dataset to edit; answers whether it is editing.
  [[nodiscard]] bool Edit();
  // Collects the control's pending value (UpdateData) before a post.
  void UpdateRecord();
  // The dataset reached through this link (for the circular-link check).
  virtual TDataSet* LinkedDataSet() const { return nullptr; }

 protected:
  virtual void ActiveChanged() {}
  virtual void RecordChanged(TField*) {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  // Keeps the dataset's active record inside the window; answers how many
  // rows the window moved.
  int UpdateRange();

  TDataSource* source_ = nullptr;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

// A link through which a dataset (the detail) follows another.
class TDetailDataLink : public TDataLink {
 public:
  // The dataset that follows this link's dataset.
  virtual TDataSet* DetailDataSet() const { return nullptr; }
  TDataSet* LinkedDataSet() const override { return DetailDataSet(); }
};

// The link of a detail dataset to its master: the master's fields named by
// FieldNames (";" between names) are looked up each time the master opens
// (an unknown name raises SFieldNotFound there); OnMasterChange runs when
// the master moves or one of those fields changes, OnMasterDisable when the
// master closes or its source is disabled. Before the master moves, an edit
// of the detail is posted (CheckBrowseMode).
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
  TDataSet* DetailDataSet() const override { return detail_; }
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& value);
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }

 private:
  TDataSet* detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace data
