// The dataset base of the components: record buffers, navigation, field
// data, editing over one engine table cursor.
//
// The components reach the engine only through the exported functions of
// <quillon.h>, called through the table of QlnEngineCalls.h.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QlnBatchMoveTypes.h"
#include "QlnComponentsExport.h"
#include "QlnDataSetCallbacks.h"
#include "QlnDataSetErrors.h"
#include "QlnDataSetFieldDefs.h"
#include "QlnDataSetTypes.h"
#include "QlnDatabase.h"
#include "QlnRelationLinks.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbStrings.h"
#include "platform/data/Fields.h"
#include "platform/RtlStreams.h"

namespace QlnDataSet {

// Where the cursor of a dataset stands besides on a record.
enum class TOutOfTableState : uint8_t { ootNone, ootBOT, ootEOT };

// The filter kinds of a dataset: a condition, or keywords of a full-text
// index.
enum class TQlnFilterType : uint8_t { tftCondition, tftKeywords };

// The largest content a blob field holds: the engine reports a blob's
// length, its 2-byte header included, as a signed 32-bit number.
inline constexpr int64_t MaxBlobContentSize = INT32_MAX - 2;

// The abstract dataset component over one engine table cursor (a table
// handle): it runs the framework's record-buffer protocol over the cursor,
// moves field values between the framework's fields and the engine's
// record image through the engine's typed field calls, keeps bookmarks
// (record numbers), edits, posts and deletes records, and caches memo and
// blob contents per record buffer. A descendant supplies the cursor
// (CreateHandle); every engine call goes through QlnEngineCalls::Engine().
//
// Record buffer (zero-filled when allocated), in this order:
//   engine record   RecordSize bytes, the record image as QlnTableGetRecord
//                   delivers it (opaque: read and written only through
//                   QlnTableGetRecordField / QlnTableSetRecordField);
//   calculated part CalcFieldsSize bytes (per calculated or lookup field at
//                   its Offset a presence byte, then the value);
//   blob cache      8 bytes per blob field, in blob-field order (a field's
//                   Offset): a pointer to the slot that holds the cached
//                   content, its loaded and changed flags (null: nothing
//                   cached). Slots are freed with the buffer and whenever
//                   the cache is cleared;
//   record info     20 bytes, the last of the buffer:
//                     offset 0  int32  record number of the record
//                            4  uint8  bookmark flag (TBookmarkFlag)
//                            5  int32  bookmark: the record number at fetch
//                            9  uint8  deleted flag (another cursor deleted
//                                      the record)
//                           10  ...    unused
// A bookmark is the record number, 4 bytes, little-endian.
//
// Decisions this unit keeps:
// - Record numbers in buffers follow the engine's record-deleted
//   notification (Changed): a buffer of the deleted record is marked
//   deleted (editing and deleting it are refused with "This record has
//   been deleted"); one of the record that moved into its place takes the
//   deleted record's number as record number and as bookmark.
// - CompareBookmarks is negative when the first bookmark's record comes
//   first; BookmarkValid asks the engine whether the record still exists.
// - RecordCount under OnFilterRecord walks the records with a spare buffer
//   and puts the cursor and its before-first/after-last state back.
// - Constraints run where the framework checks them (before InternalPost
//   and InternalAddRecord), on the record copied into the engine first; a
//   condition that does not compile reports its position and its text.
// - Posting is all or nothing: the record, its memos and blobs are written
//   by the engine at the confirm, or not at all (a failure before the
//   confirm leaves the edit open in the dataset and nothing stored). Every
//   transfer call's answer is checked at once; a transfer a failure left
//   open ends when the edit is cancelled.
// - A byte column takes 0..255: a value beyond raises the framework's range
//   error instead of being cut.
// - A blob that links a file (odd header) reads the file only from inside
//   the database's directory (the directory of a directory database, the
//   one holding the container file of a single-file database), only a
//   regular file, and at most MaxBlobContentSize bytes; anything else
//   raises EDatabaseError naming the link.
//
// Closing the dataset (or its database) inside a handler its running
// operation calls is refused with SDataSetBusy; freeing it there is
// deferred to the operation's end (TQlnBusy).
class QLN_COMPONENTS_EXPORT TQlnDataSet : public data::TDataSet, public TQlnDataSetHooks, public TQlnBusy {
  QLN_DATA_CLASS()
 public:
  explicit TQlnDataSet(data::TComponent* owner);
  // Closes the dataset.
  ~TQlnDataSet() override;
  // A dataset freed while busy is destroyed when its operation has ended.
  static void operator delete(TQlnDataSet* dataSet, std::destroying_delete_t) { DestroyOrDefer(dataSet); }
  // Closing while busy raises SDataSetBusy and changes nothing.
  void SetActive(bool value) override;
  // An operation of the component, or one of the framework's before its
  // closing After events (a move's BeforeScroll, Delete's BeforeDelete,
  // Edit's BeforeEdit, Insert's BeforeInsert and OnNewRecord), runs.
  bool Busy() const override { return TQlnBusy::Busy() || Operating(); }

  // --- properties
  std::string DatabaseName() const override { return databaseName_; }
  // A trailing backslash is removed; the database found before is
  // forgotten. Refused while active.
  void SetDatabaseName(const std::string& value) override;
  // "4.0.9/" and the engine's version (VersionText); writing is ignored.
  std::string Version() const { return VersionText(); }
  void SetVersion(const std::string&) {}
  // Active read from a property stream takes effect when the stream is
  // done: the dataset opens then, after its database was read.
  void Loaded() override;
  TQlnFieldDefs& FieldDefsQln() { return *fieldDefsQln_; }
  // Notes whether the record is an edited one or a new one before the
  // BeforePost handler runs: a post that the handler cancelled names in its
  // error what it was doing.
  void Post() override;
  const std::string& WordFilter() const { return wordFilter_; }
  // See "filters" below.
  virtual void SetWordFilter(const std::string& value);
  TQlnProgressEvent OnProgress;
  TResolveLinkEvent OnResolveLink;

  // The dataset's database after CheckDatabaseOpen: found or made, and
  // connected. The dataset keeps it until its DatabaseName changes or the
  // database is destroyed.
  TQlnDatabase& Database();
  void Notification(data::TComponent* component, data::TOperation operation) override;
  // The table directory of the database named exactly DatabaseName, else
  // DatabaseName itself; a relative one expanded against the current
  // directory ("" stays "": a single-file database's tables). Kept while
  // QlnDatabaseDirectoryStamp stays the same, unless it depends on the
  // current directory. The answer holds until the next call.
  const std::string& GetDirectory();
  // Name when it is a root path; else the directory, a delimiter and Name
  // (Name alone when the directory is empty); ".dat" appended when the
  // result has no extension.
  std::string GetTablePath(const std::string& name);

  // --- TQlnDataSetHooks
  int16_t TableHandle() const override { return handle_; }
  bool Progress(uint8_t percentDone) override;
  // Follows a record deleted by any cursor of the table (see above). A
  // negative movedRecNo is an internal error and changes nothing.
  void Changed(int32_t deletedRecNo, int32_t movedRecNo) override;

  TOutOfTableState OutOfTableState() const { return outOfTable_; }
  virtual TQlnFilterType GetFilterType() const { return TQlnFilterType::tftCondition; }

  // --- field data
  [[nodiscard]] bool GetFieldData(data::TField& field, void* buffer) override;
  void SetFieldData(data::TField& field, const void* buffer) override;
  [[nodiscard]] bool GetFieldData(data::TField& field, void* buffer, bool nativeFormat) override;
  void SetFieldData(data::TField& field, const void* buffer, bool nativeFormat) override;
  // The ordinal of an enumeration value of the column fieldNo; raises
  // "Retrieving enumeration value <text>" on failure.
  int16_t GetEnumValue(int16_t fieldNo, const std::string& text);
  // Evaluates an expression of the engine's language on the current record
  // and answers its result text (at most 255 characters; numbers with two
  // decimals). The expression is the program's own and runs with its
  // rights: text a user typed belongs inside it as a quoted literal only.
  // A text that does not compile raises "Evaluating expression '<text>'".
  std::u16string CalcExpressionAsString(const std::u16string& expression);
  const data::TClassInfo* GetFieldClass(data::TFieldType type) override;

  // --- blobs
  std::unique_ptr<rtl::TStream> CreateBlobStream(data::TField& field, data::TBlobStreamMode mode) override;
  // The cached content of a blob field in a buffer ("" when none).
  std::string GetBlobData(data::TField& field, data::TRecordBuffer buffer);
  void SetBlobData(data::TField& field, data::TRecordBuffer buffer, const std::string& value);
  // Reads the stored content of the blob field of the active record.
  void LoadBlob(data::TField& field, std::string& content);
  // The components' data type of the column fieldNo (dtUnknown for none).
  TQlnDataType ColumnType(int fieldNo) const;

  // --- navigation and state
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) override;
  bool BookmarkValid(const uint8_t* bookmark) override;
  bool IsSequenced() override;

  // --- link and relation fields
  //
  // A link field reads as the display text of the linked record; writing a
  // text looks it up in the linked table (which must be open in the
  // session) through its ".id" index: only a record whose key matches the
  // text exactly is linked; otherwise OnResolveLink is asked (Cancel
  // starting true, RecordId the nearest record's number) and, unless it
  // names a record, the link becomes null. No text (or an empty one) makes
  // the link null.
  //
  // A relation field reads as the texts of its links joined by "/". Writing
  // a text (pieces separated by "/") edits the record's links in the
  // relations list, which the post writes after the record is confirmed:
  // piece i replaces the i-th stored link, stored links beyond the last
  // piece are removed, pieces beyond the stored links are added. A piece
  // not found exactly asks OnResolveLink as for link fields; a piece
  // neither found nor resolved (or cancelled) ends the edit there, and the
  // stored links from its place on stay as they are. An empty text removes
  // every link of the record in that field; writing no value (Clear)
  // changes nothing. The list is dropped by any scroll, by Cancel and
  // after the post.
  //
  // When writing the links at post fails, the links already written are
  // taken back and EDatabaseError says that the record was saved and
  // whether its links were left unchanged or, when taking back failed too,
  // how many of them were changed.

  // The record id stored in the link field of the state buffer (0: none).
  // A field that is not a link field raises SNotALinkField.
  int32_t GetLinkData(data::TField& field);
  // Stores value as the link's record id (0 stores null).
  void SetLinkData(data::TField& field, int32_t value);
  // The stored links of the relation field for the record in buffer,
  // owned by the caller; nullptr when the record has no relation table.
  std::unique_ptr<TRelations> CreateRelations(data::TField& field, data::TRecordBuffer buffer);
  // Puts the cursor on the active record (a detail or another table asks).
  void UpdateCursorPosition() { UpdateCursorPos(); }

  // --- filters, locate, lookup, find and replace
  //
  // Filter (Windows-1252) and FilterW (UTF-16) are one filter text in the
  // language of TFilterParser; WordFilter holds keywords of a full-text
  // index (the table component's keyword filter). The engine marks the
  // records the filter lets through (the filter's flags: 1, 16 with
  // foCaseInsensitive, 32 unless foNoPartialCompare: a text ending in "*"
  // then matches the texts it begins) and, with Filtered, shows only
  // those; OnFilterRecord judges the records after the engine.
  // On an inactive dataset the setters only store; opening and Refresh
  // install the filter. On an active one each first posts a pending edit:
  // - SetFilterText / SetFilterW: a different text marks the filter stale
  //   and, with Filtered, installs it at once (a text that does not
  //   translate raises before anything changes); then the text is kept and,
  //   with Filtered, the dataset goes to its first record.
  // - SetWordFilter, SetFilterOptions: likewise.
  // - SetFiltered: on, installs a stale filter and switches the engine's
  //   filter on when there is a filter text or keywords; off, switches it
  //   off; then the first record (also when the value stays).
  // - SetOnFilterRecord: kept; the first record when filtered.
  void SetFilterText(const std::string& value) override;
  const std::u16string& FilterW() const { return filterW_; }
  virtual void SetFilterW(const std::u16string& value);
  void SetFiltered(bool value) override;
  void SetFilterOptions(uint8_t value) override;
  void SetOnFilterRecord(const data::TFilterRecordEvent& value) override;
  // The installed condition in the engine's language ("" for none).
  const std::u16string& EngineFilter() const { return engineFilter_; }

  // The first record, through the filter, whose key fields (";" between
  // names) hold the key values (one value, or an array with one per field):
  // the engine searches for "$Field = <literal>" joined by " and " ("not
  // $Field" for a null value), each literal written by ExpressionLiteral
  // for the field's type; a text key with loPartialKey is a key the text
  // begins with, with loCaseInsensitive compared without regard to case.
  // A key that is no value of its field raises EDatabaseError before the
  // engine is asked. Locate moves to the record (BeforeScroll and, when
  // found, AfterScroll); Lookup answers the values of resultFields (one, or
  // an array) of that record with its calculated fields, or null, and
  // stays where it is.
  [[nodiscard]] bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options) override;
  rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                      const std::string& resultFields) override;
  // FindFirst, FindLast, FindNext and FindPrior: with Filtered, the next
  // record the dataset shows; otherwise the next record of the filter's
  // marks when there is a filter text or keywords (Filtered or not), else
  // of the table; OnFilterRecord, when assigned, must accept it. Not found:
  // the dataset stays on its record.
  [[nodiscard]] bool FindRecord(bool restart, bool goForward) override;
  // Whether the active record meets condition, a condition of the engine's
  // language (the program's own text: what a user typed belongs inside it
  // only as ExpressionLiteral's literals). One that does not compile raises
  // "Evaluating condition '<condition>'".
  bool IsConditionValid(const std::u16string& condition);
  // Sets fieldNames (comma-separated) to expressions (comma-separated,
  // commas inside quotes kept; an empty piece ends the list) in every
  // record of the filter that meets condition (empty: every record); the
  // number of records changed. Condition and expressions are the program's
  // own (see IsConditionValid). Raises "Number of fields differs from
  // number of expressions", "Checking filter expression <condition>" (a
  // condition that does not compile), "Checking replacement expression
  // <list>" and "Replacing <list>", each before anything is changed but the
  // last; OnProgress reports and may stop it.
  int32_t Replace(const std::string& condition, const std::string& fieldNames, const std::string& expressions);

  // Exports the dataset's records into fileName in format through a batch
  // move of its own (export, tbmCopy, this dataset's OnProgress; delimited
  // text with commas, double quotes and a header line); the number of
  // records written. Raises what the batch move raises. Defined with the
  // batch move (QlnBatchMoveDataSets.cpp).
  int32_t SaveToFile(const std::string& fileName, TQlnTableFormat format);

 protected:
  // Installs filter (translated by TFilterParser; raising before the engine
  // is touched) with the flags of options: with Filtered the engine's
  // filter is switched off around the change and on again when there is a
  // filter text or keywords; the filter is then valid. The base has no
  // keywords of its own: a descendant with a full-text index overrides it
  // and calls SetKeywordFilter after the base.
  virtual void SetFilterData(const std::u16string& filter, const std::string& wordFilter, uint8_t options);
  // Marks the records whose full-text index, the relation column of this
  // dataset's table (relationHandle) that leads to the keyword table
  // (keywordRelationHandle, opened by the active dataset fullTextTable
  // under keywordTableName), meets wordFilter: refining the condition
  // filter's marks when filter is not empty. Raises "Keyword table must be
  // defined and active for keyword filtering." without an active
  // fullTextTable, "The full text table is not linked via a relation field
  // or its first column is not alphanumeric." when no relation column leads
  // there, and "Setting filter" for a failed search. The filter is then
  // valid.
  void SetKeywordFilter(TQlnDataSet* fullTextTable, int16_t relationHandle, int16_t keywordRelationHandle,
                        const std::string& keywordTableName, const std::u16string& filter,
                        const std::string& wordFilter);
  // A move of the dataset's own: move (browse mode, BeforeScroll, the
  // cursor moved and the window read again) runs with the dataset busy,
  // then AfterScroll, which may close it, when move answered true. What a
  // handler freed meanwhile is destroyed once the move has ended. Answers
  // move's answer.
  bool Scroll(const std::function<bool()>& move);
  // Resync(mode) when the engine's cursor has just read its current record
  // under a look at the table of its own (a search that placed it, a
  // confirmed edit): the window takes that record as it is, without another
  // look. recNo: the record's number when the caller has it, else 0.
  void ResyncOnReadRecord(uint8_t mode, int32_t recNo = 0);

 private:
  // The search of Locate and Lookup: true when found (syncCursor: the
  // cursor stands on the record).
  [[nodiscard]] bool LocateRecord(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options,
                                  bool syncCursor);
  // Switches the engine's filter on or off when it is not so yet.
  void ActivateEngineFilter(bool active);
  // Goes to the first record when the dataset is active and filtered.
  void FirstWhenFiltered();

  std::u16string filterW_;
  std::u16string engineFilter_;
  bool engineFilterActive_ = false;

 protected:
  // Makes the cursor and sets the table handle (SetTableHandle), or
  // raises; the base class cannot (an internal error).
  virtual void CreateHandle();
  // The places of the columns are asked again of a new cursor.
  void SetTableHandle(int16_t handle) {
    handle_ = handle;
    canModify_.reset();
    for (std::optional<TKnownPlace>& place : places_) place.reset();
  }
  // Deletes the cursor (handle 0) and lets the database close the tables
  // no cursor uses any more.
  void DestroyHandle();
  // Installs the filter in the engine (SetFilterData with FilterW,
  // WordFilter and FilterOptions); called with the filter marked stale on
  // open and on refresh, and before a search with a stale filter.
  virtual void UpdateFilter();
  bool FilterValid() const { return filterValid_; }
  void SetFilterValid(bool value) { filterValid_ = value; }

  // The record-buffer protocol.
  data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
  int GetRecordSize() override { return recordSize_; }
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(data::TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(data::TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(data::TRecordBuffer buffer, const uint8_t* data) override;
  data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer buffer) override;
  void SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag value) override;
  void InternalInitRecord(data::TRecordBuffer buffer) override;
  void InitRecord(data::TRecordBuffer buffer) override;
  void ClearCalcFields(data::TRecordBuffer buffer) override;
  void OpenCursor(bool infoQuery) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return handle_ > 0; }
  void InternalInitFieldDefs() override;
  void InternalHandleException() override {}
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(data::TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;
  bool GetCurrentRecord(data::TRecordBuffer buffer) override;
  bool GetCanModify() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int value) override;
  bool EvaluateConstraint(const data::TCheckConstraint& constraint) override;
  // Empties the relations list, then BeforeScroll.
  void DoBeforeScroll() override;
  void SetOutOfTableState(TOutOfTableState value) { outOfTable_ = value; }

  // Fetching one record into a buffer (with doCheck a failure raises
  // "Fetching record").
  data::TGetResult InternalGetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck);
  // Fills a buffer from the cursor's record, whose number is recNo when
  // the caller knows it (else the engine is asked); copied: the record and
  // its number came with the move (QlnTableMoveByGetRecord).
  void FetchRecord(data::TRecordBuffer buffer, int32_t recNo = 0, bool copied = false);

  // Raises an engine failure of this dataset's session.
  [[noreturn]] void EngineError(std::string_view context, int32_t code) const;
  [[noreturn]] void EngineErrorFmt(std::string_view format, data::TConstArgs args, int32_t code) const;

 private:
  friend class TQlnBlobStream;
  // A blob cache slot: the cached content, whether it was loaded, whether
  // a stream changed it (written at post).
  struct TBlobSlot {
    std::string content;
    bool loaded = false;
    bool changed = false;
  };

  // Record info of a buffer.
  int32_t BufferRecNo(data::TRecordBuffer buffer) const;
  void SetBufferRecNo(data::TRecordBuffer buffer, int32_t value) const;
  bool BufferDeleted(data::TRecordBuffer buffer) const;
  void SetBufferDeleted(data::TRecordBuffer buffer, bool value) const;
  // The blob cache slot of a blob field in a buffer (made when make is
  // set, else null when there is none).
  TBlobSlot* BlobSlot(data::TRecordBuffer buffer, const data::TField& field, bool make);
  void ClearBlobCache(data::TRecordBuffer buffer);
  // Writes the changed memos and blobs of the active buffer into the
  // engine's open record.
  void WriteBlobs();
  // The buffer field values go to and come from in the current state.
  data::TRecordBuffer StateBuffer();
  // Reads the stored content of the blob field of the record in buffer.
  void LoadBlobOf(data::TRecordBuffer buffer, data::TField& field, std::string& content);
  // The directory linked blob files must lie in.
  std::string BlobLinkDirectory();
  // Clears the framework's modified mark of the blob fields.
  void ResetBlobModified();
  // Refuses to edit or delete a buffer of a record another cursor deleted.
  void CheckNotDeleted(data::TRecordBuffer buffer) const;
  // Moves the cursor back to where a cancelled insert stood.
  void ReturnFromInsert(data::TRecordBuffer buffer);
  int16_t Session() const;
  // Where column fieldNo keeps its value in a record buffer, asked of the
  // engine (form "ask" for a place outside the record or a failed call).
  TQlnFieldPlace AskFieldPlace(int32_t fieldNo) const;
  // The value of a field read out of record where its column's place
  // allows (GetFieldData's answer in found): false for a column read
  // through the engine. The place is asked at the column's first read
  // after the open: plain values then cost no engine call.
  bool ReadPlacedField(const data::TField& field, const uint8_t* record, void* buffer, bool& found);
  // Writes a field's value (not null) into record where its column's place
  // allows, as the engine's writing would: true when written. A column is
  // written so once the engine has taken a value of it from this dataset
  // (NoteFieldWritten): a column the engine refuses (an expression, a
  // column of another table) never is.
  bool WritePlacedField(const data::TField& field, uint8_t* record, const void* buffer);
  void NoteFieldWritten(int32_t fieldNo);

  std::unique_ptr<TQlnFieldDefs> fieldDefsQln_;
  std::vector<data::TRecordBuffer> allocated_;
  std::vector<TQlnDataType> columnTypes_;
  // The column stamp of the definitions columnTypes_ was taken from (0:
  // none known).
  uint64_t columnTypesStamp_ = 0;
  // A column's place, and whether the engine has taken a value of it.
  struct TKnownPlace {
    TQlnFieldPlace Place;
    bool Written = false;
  };
  // Per column number, once asked (ReadPlacedField, NoteFieldWritten);
  // empty while closed.
  std::vector<std::optional<TKnownPlace>> places_;
  bool blobCacheOn_ = true;
  int recordSize_ = 0;
  int blobCacheOffset_ = 0;
  int recordInfoOffset_ = 0;
  int bufferSize_ = 0;
  std::string wordFilter_;
  bool streamedActive_ = false;
  int16_t handle_ = 0;
  // Whether the cursor may change its table: the mode its table was
  // opened in, asked once a cursor (GetCanModify).
  std::optional<bool> canModify_;
  std::string databaseName_;
  TQlnDatabase* database_ = nullptr;
  // GetDirectory's last answer for databaseName_, the directory stamp it
  // holds under, and whether it holds whatever the current directory is.
  struct TKeptDirectory {
    uint64_t Stamp;
    bool Kept;
    std::string Path;
  };
  std::optional<TKeptDirectory> keptDirectory_;
  TOutOfTableState outOfTable_ = TOutOfTableState::ootNone;
  bool filterValid_ = false;
  // The engine has an append of this dataset open (InternalInsert).
  bool appendOpen_ = false;
  // The post under way writes an edited record (else it appends).
  bool postingEdit_ = false;
  // The cursor stands on the record it has just read under a look at the
  // table (ResyncOnReadRecord, a confirmed edit): the next read of the
  // current record takes it as it is, without another look. Its number
  // when the reader knew it, else 0.
  std::optional<int32_t> readRecord_;
  // What Locate's condition holds for each key field whatever the values
  // (LocateRecord): kept for the key fields and options of the last
  // Locate while the dataset stays open.
  struct TLocateKey {
    std::u16string Equal;  // "$Name = "
    std::u16string Empty;  // "not $Name"
    TQlnDataType Type = TQlnDataType::dtUnknown;
    bool Partial = false;
    std::vector<std::string> EnumValues;
  };
  std::string locateKeyFields_;
  uint8_t locateOptions_ = 0;
  std::vector<TLocateKey> locateKeys_;

  // --- link and relation fields (QlnDataSetLinks.cpp)
  std::string ReadLinkText(data::TField& field, data::TRecordBuffer record);
  std::string ReadRelationText(data::TField& field, data::TRecordBuffer record);
  void WriteLink(data::TField& field, data::TRecordBuffer record, const char* text);
  void WriteRelation(data::TField& field, const std::string& text);
  // The relation handle of the table a link or relation field names, or
  // raises SLinkTableMustBeOpen.
  int16_t LinkedRelation(data::TField& field);
  // Looks text up in the linked table through the cursor: the record id to
  // link, 0 when none was found or resolved.
  // The record id a text links (0: none); a relation piece's handler
  // starts with Cancel false.
  int32_t ResolveLink(int16_t cursor, data::TField& field, const std::string& text, bool relationPiece);
  // Writes the relations list for the record just confirmed (recordId).
  void WriteRelations(int32_t recordId);
  void ClearRelations() { relations_.clear(); }
  // Position FieldNo - 1: the relation edits of that field (null: none).
  std::vector<std::unique_ptr<TRelations>> relations_;
};

}  // namespace QlnDataSet
