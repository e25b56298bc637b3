// The batch move: records between a dataset of the components (the table
// side, normally a TQlnTable) and either a file - delimited text, dBase,
// XML data packet (written only), engine table - or another dataset of the
// framework.
//
// File moves run in the engine (its export and import calls, with the
// table side's cursor); dataset moves run record by record on the
// framework's dataset operations.
//
// Decisions this unit keeps:
// - Filter is a filter of the datasets' filter language (TQlnDataSet's
//   Filter): a file move hands the engine its translation over the table
//   side's fields, values quoted as literals, so that a typed filter never
//   becomes code of the expression language; a dataset move sets it as the
//   source's Filter.
// - An engine table file (tffQln) stays inside the table side's database:
//   a name with a drive, an absolute one or one with a ".." step is
//   refused (STableOutsideDatabase) before anything is read or written.
// - Execute gives the table side's controls back and restores the running
//   batch move also when it fails; a move started while another runs (from
//   its progress handler) makes the other the running one again when it
//   ends.
// - A table component's table is never moved into itself: the same
//   component, or another table component on the same table file (of the
//   same database file, in single-file databases), on the other side is
//   refused before anything moves.
// - A dataset move that fails cancels the target's pending record: the
//   records moved before stay and MovedCount counts them. A file import
//   that appends (tbmAppend) and fails says in its message how many records
//   it imported before the failure, and MovedCount holds them (a copy is
//   undone whole by the engine).
// - A dataset move holds the read lock of a source and the write access of
//   a target that are datasets of the engine for the whole move, when no
//   other user is in the way (else each record takes what it needs, as
//   any move or append does): no look at the lock file before every
//   record, and the target's record count and keys go out once at the
//   end. Other users wait to write to either table until the move ends.
// - The engine progress callback keeps a handler's exception for the
//   calling thread and answers "stop"; Execute raises it once the engine
//   call has returned.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QlnComponentsExport.h"
#include "QlnTable.h"

namespace QlnBatchMove {

using QlnDataSet::TQlnBatchMode;
using QlnDataSet::TQlnCharSet;
using QlnDataSet::TQlnTableFormat;

// Into the table side (import) or out of it (export).
enum class TBatchMoveDirection : uint8_t { bmdImport, bmdExport };

//
// While Execute runs, the datasets it moves between cannot be closed from
// OnProgress (SDataSetBusy); the batch move and its datasets freed there
// are destroyed once Execute has returned.
class QLN_COMPONENTS_EXPORT TQlnBatchMove : public data::TComponent, public QlnDataSet::TQlnBusy {
  QLN_DATA_CLASS()
 public:
  // Every property zero: tffDBase, tcsAnsi, no quote, no separator,
  // bmdImport, no header, tbmAppend; Mappings empty.
  explicit TQlnBatchMove(data::TComponent* owner);
  ~TQlnBatchMove() override;
  // A batch move freed while it runs is destroyed when Execute returns.
  static void operator delete(TQlnBatchMove* move, std::destroying_delete_t) { QlnDataSet::DestroyOrDefer(move); }

  // --- published properties, in their stream order
  QlnDataSet::TQlnDataSet* QlnDataSet() const { return qlnDataSet_; }
  void SetQlnDataSet(QlnDataSet::TQlnDataSet* value);
  // The table side as a table component (nullptr for another dataset).
  QlnDataSet::TQlnTable* GetQlnTable() const;
  void SetQlnTable(QlnDataSet::TQlnTable* value) { SetQlnDataSet(value); }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& value) { fileName_ = value; }
  TQlnTableFormat FileType() const { return fileType_; }
  void SetFileType(TQlnTableFormat value) { fileType_ = value; }
  TQlnCharSet CharSet() const { return charSet_; }
  void SetCharSet(TQlnCharSet value) { charSet_ = value; }
  // The quote character of delimited text (0: none).
  char Quote() const { return quote_; }
  void SetQuote(char value) { quote_ = value; }
  char Separator() const { return separator_; }
  void SetSeparator(char value) { separator_ = value; }
  TBatchMoveDirection Direction() const { return direction_; }
  void SetDirection(TBatchMoveDirection value) { direction_ = value; }
  // The text file has a header line with the column names.
  bool ColumnNames() const { return columnNames_; }
  void SetColumnNames(bool value) { columnNames_ = value; }
  // The filter as text (Windows-1252) and as it is kept (UTF-16).
  std::string GetFilter() const;
  void SetFilter(const std::string& value);
  const std::u16string& FilterW() const { return filter_; }
  void SetFilterW(const std::u16string& value) { filter_ = value; }
  // Lines "<target>=<source>". A file import's source is "$" and the
  // 1-based column number in the file; a dataset move's source is a field
  // name of the source dataset, trimmed, or when no field has that name the
  // text after "=" as it stands (a name with blanks around it); a tbmCopy
  // line without a value copies the field of the target's name.
  data::TStringList& Mappings() { return *mappings_; }
  // Copies the lines.
  void SetMappings(const data::TStrings& value);
  TQlnBatchMode Mode() const { return mode_; }
  void SetMode(TQlnBatchMode value) { mode_ = value; }
  // The other dataset of a dataset move.
  data::TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(data::TDataSet* value);
  QlnDataSet::TQlnProgressEvent OnProgress;

  // The records exported, imported or moved by the last run (a dataset
  // move that failed: those moved before the failure).
  int32_t MovedCount() const { return movedCount_; }
  // The source rows of the last file import whose values did not convert
  // (they were left out).
  int32_t ErrorCount() const { return errorCount_; }

  // The database component of the table side (nullptr without one).
  QlnDataSet::TQlnDatabase* GetDatabase() const;

  // Runs the move. Raises EDatabaseError "No table defined for batch move
  // <Name>." without a table side, "Quillon data set <name> must be open or
  // have database set." when it has neither, "<Name>: Either FileName or
  // DataSet must be set for batch move." without a file and a dataset;
  // then what the file or dataset move raises.
  void Execute();
  // A file move; a pending edit of the table side is posted first. Raises "Quillon data set <name> is not open." for a closed
  // table side, "Cannot import from this table format." for an XML import,
  // the column map's errors (rtl::Exception "Wrong target column name
  // '<name>'", "Wrong source column name '<text>'", "Must not import into
  // AutoInc field "<name>""), "<Name>: <table> must be an open database
  // table (not a result set and not a detail table)." when the engine takes
  // no such cursor, and EQuillonError "Exporting from table <table> into
  // file <file>" / "Importing from file <file> into table <table>".
  void ExecuteImportExport();
  // A dataset move; refuses a non-append export into a dataset that is not
  // a TQlnTable ("Export to non-Quillon table works in only in append
  // mode.").
  void ExecuteTransfer();
  // Moves source's records (through Filter) into target by Mode; see
  // Mappings. tbmCopy needs a TQlnTable target ("Batch move with Mode =
  // tbmCopy needs Quillon table component as the target data set.") and
  // makes it anew; unknown names raise "Unknown source column name
  // "<name>"." / "Unknown target column name "<name>".". A closed source is
  // opened. The source's Filter and Filtered are restored afterwards. When
  // the engine cannot commit the records written under the target's write
  // access (it undoes them), raises EQuillonError "Unlocking table
  // <table>" and MovedCount is 0.
  void TransferRecords(data::TDataSet& source, data::TDataSet& target);

  // The column map of a file import over the table side's field
  // definitions: one entry per column, the source file's 1-based column
  // number or 0 (see ExecuteImportExport for the errors).
  std::vector<int16_t> ImportColumnMap();

  void Notification(data::TComponent* component, data::TOperation operation) override;

 private:
  // The name the messages give the table side.
  std::string TableSideName() const;
  // Calls OnProgress (when assigned) with percent; whether it asked to stop.
  bool Report(uint8_t percent);
  // TransferRecords' move by the engine's own batch move (both sides
  // engine datasets of one session, the target's write access held by the
  // caller), taken only where it ends as the record-by-record move would:
  // appending or copying, no Filter, no OnProgress, no event handler of
  // either dataset or of a target field that the record move would run,
  // every mapped pair of the same column type and size (no memo, blob,
  // link, relation or auto-increment column), no constraint, every
  // required target field mapped from a required source field. map:
  // TransferRecords' source position (from 1) per target field.
  // NotTaken: nothing done, the source not moved. Done: every record
  // moved (MovedCount), the source past its last record. Stopped: a record
  // could not be appended; those before it are moved (MovedCount) and the
  // source stands on it for the record move to take up.
  enum class TEngineMove { NotTaken, Done, Stopped };
  TEngineMove EngineTransfer(data::TDataSet& source, data::TDataSet& target, const std::vector<int>& map);

  QlnDataSet::TQlnDataSet* qlnDataSet_ = nullptr;
  std::string fileName_;
  TQlnTableFormat fileType_ = TQlnTableFormat::tffDBase;
  TQlnCharSet charSet_ = TQlnCharSet::tcsAnsi;
  char quote_ = 0;
  char separator_ = 0;
  TBatchMoveDirection direction_ = TBatchMoveDirection::bmdImport;
  bool columnNames_ = false;
  std::u16string filter_;
  std::unique_ptr<data::TStringList> mappings_;
  TQlnBatchMode mode_ = TQlnBatchMode::tbmAppend;
  data::TDataSet* dataSet_ = nullptr;
  int32_t movedCount_ = 0;
  int32_t errorCount_ = 0;
};

// The column names an import of fileName as format would offer, for a
// preview: tffSDF the values of the file's first record (read with
// separator, quote and charSet; at most 64 KB of the file are read),
// tffDBase the field names of its header. False (names empty) when the
// file cannot be read so or for another format.
[[nodiscard]] QLN_COMPONENTS_EXPORT bool FileColumnNames(const std::string& fileName, TQlnTableFormat format,
                                                         char separator, char quote, TQlnCharSet charSet,
                                                         std::vector<std::string>& names);

// The batch move whose Execute runs now (nullptr when none).
QLN_COMPONENTS_EXPORT TQlnBatchMove* RunningBatchMove();

// The engine's progress callback of file moves: a maximum of 0 takes the
// position as maximum, and when that is 0 too, 100; with a running batch
// move that has OnProgress, calls it (sender: the batch move) with
// position * 100 / maximum rounded to the nearest integer, halves to even,
// clamped to 0..100, and answers 1 when it asked to stop, else 0.
QLN_COMPONENTS_EXPORT int16_t BatchMoveProgress(int32_t position, int32_t maximum);

}  // namespace QlnBatchMove
