// The query component: a dataset over the result of QuillonSQL text.
//
// Opening the query prepares and executes an engine statement and browses
// the statement's result cursor like a table (fields, editing of a live
// result, navigation come from TQlnDataSet); statements without a result
// run through ExecSQL. ":name" parameters of the text are found by the
// framework's SQL parser and handed to the engine by name, each as a value
// text with an engine column type. A data source makes the query the detail
// of a master dataset whose current record fills the parameters that have
// no value of their own.
//
// Parameters are values, never SQL text: the engine takes each value as a
// literal of its column type, whatever quotes, semicolons or comment
// markers it holds.
//
// Decisions this unit keeps:
// - RowsAffected is the number of rows the statement's last execution
//   inserted, changed or deleted, as the engine counts them
//   (QlnStmtGetRowsAffected): set by ExecSQL, and by an open, also by one
//   that raises ENoResultSet; 0 for a SELECT.
// - A statement that fails to prepare is deleted again: the query is then
//   unprepared, with no statement handle left behind. An open or ExecSQL
//   that prepared the query for its run unprepares it on every path.
// - A parameter set to Null goes to the engine as an empty text with the
//   engine's no-type code 255 (the byte the engine keeps of 65535), which
//   the engine reads as NULL.
// - A parameter whose value is a narrow or a wide string and whose data
//   type is ftBlob goes to the engine as raw bytes with the blob column
//   type (the framework keeps a blob's bytes in a narrow string).
// - The DataSource check refuses a data source whose dataset is the query
//   itself or follows the query, data source after data source.
// - Local, Prepared and RowsAffected are published but never written to a
//   property stream (they are read-only); Params is written as
//   "ParamData" only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "QlnComponentsExport.h"
#include "QlnDataSet.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbStrings.h"
#include "platform/data/Params.h"

namespace QlnDataSet {

// A syntax error of the query's SQL text, with its place in the text.
class QLN_COMPONENTS_EXPORT EQuillonSQLError : public data::EDatabaseError {
 public:
  EQuillonSQLError(int16_t errorCode, int16_t reason, int32_t line, int32_t column, std::string message);
  // The message is Format(format, args).
  EQuillonSQLError(int16_t errorCode, int16_t reason, int32_t line, int32_t column, std::string_view format,
                   data::TConstArgs args);

  // The engine interface's result (-59 for a syntax error).
  int16_t ErrorCode() const { return errorCode_; }
  // The session's last engine error number (positive), 0 when none.
  int16_t Reason() const { return reason_; }
  // The row and column of the error in the statement text (1-based, 0
  // when the engine knows no place).
  int32_t Line() const { return line_; }
  int32_t Column() const { return column_; }

 private:
  int16_t errorCode_;
  int16_t reason_;
  int32_t line_;
  int32_t column_;
};

// A statement without a result opened as a query; the message is the
// statement text. The statement has run.
class QLN_COMPONENTS_EXPORT ENoResultSet : public data::EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

class TQlnQuery;

// The query's link to its master: activating the master and moving it to
// another record reopen the query with the master's values; an edit of the
// query is posted before the master moves.
class QLN_COMPONENTS_EXPORT TQueryDataLink : public data::TDetailDataLink {
 public:
  explicit TQueryDataLink(TQlnQuery* query) : query_(query) {}
  data::TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(data::TField* field) override;

 private:
  TQlnQuery* query_;
};

// The dataset of a QuillonSQL text.
//
// States: unprepared (no statement) and prepared (an engine statement
// holding the text's commands with their query plans). Prepare moves to
// prepared; UnPrepare, Disconnect, closing the dataset and every change of
// the text move back. Opening and ExecSQL prepare an unprepared query for
// their run only.
//
// Closing, and the end of an open's or ExecSQL's own preparation, set the
// engine statement aside unprepared (its preparation kept in it, no table
// held open by it), and the next Prepare of the same text in the same
// session prepares that statement again instead of making one: the engine
// decides there whether what it kept still holds for the tables. UnPrepare,
// Disconnect and a new text free it.
//
// Failures: an empty text on open "The SQL statement contains no text"; a
// syntax error EQuillonSQLError; other failures EQuillonError with the
// context "Preparing SQL statement", "Opening Quillon query" or "Executing
// SQL statement"; a statement without a result opened ENoResultSet (the
// dataset stays closed); "Unknown SQL parameter type." for a parameter
// without a value of a kind the engine takes; "Invalid value for parameter
// "<name>": <value>" when the engine refuses a value; a master without a
// field of a parameter's name the framework's field-not-found error;
// ExecSQL on an open query the framework's error for an open dataset.
class QLN_COMPONENTS_EXPORT TQlnQuery : public TQlnDataSet {
  QLN_DATA_CLASS()
 public:
  explicit TQlnQuery(data::TComponent* owner);
  // Disconnects (closes and unprepares).
  ~TQlnQuery() override;

  // --- properties
  // Always true.
  bool Local() const { return true; }
  // Asks the engine for a live (editable) result where it can give one:
  // a SELECT of one table. True from construction.
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value) { requestLive_ = value; }
  // Kept for property streams; it has no effect.
  bool UniDirectional() const { return uniDirectional_; }
  void SetUniDirectional(bool value) { uniDirectional_ = value; }
  // The parameters of the text, rebuilt from it on every change while
  // ParamCheck is set (values are kept by name).
  data::TParams& Params() { return *params_; }
  const data::TParams& Params() const { return *params_; }
  // Copies the values of value's parameters into those of the same name;
  // the list itself does not change.
  void SetParamsList(const data::TParams& value) { params_->AssignValues(value); }
  // Raises the framework's error for an unknown name.
  data::TParam* ParamByName(std::string_view name) const { return params_->ParamByName(name); }
  // Whether a change of the text rebuilds Params (true from construction;
  // in design mode they are rebuilt whatever it says).
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }
  bool Prepared() const { return prepared_; }
  // See above.
  int32_t RowsAffected() const { return rowsAffected_; }
  // The statement lines; a change unprepares and closes the query.
  data::TStringList& SQL() { return *sql_; }
  const data::TStringList& SQL() const { return *sql_; }
  // A text that differs from the current one replaces it (closing the
  // query first); the same text changes nothing.
  void SetQuery(const data::TStrings& value);
  // The exact text the engine receives: the lines joined by CR LF, or the
  // text SetQueryW gave.
  const std::u16string& SQLW() const { return sqlW_; }
  // Replaces the text by a wide one, which the engine receives unchanged;
  // SQL holds it in the ANSI code page (characters it lacks replaced).
  void SetQueryW(const std::u16string& value);
  // The master's data source, nullptr when none.
  data::TDataSource* DataSource() const { return dataLink_->DataSource(); }
  // Refused ("DataSource property of query <Name> refers to a data source
  // that is itself linked to <Name>") when the data source's dataset is
  // the query or follows it.
  void SetDataSource(data::TDataSource* value);
  data::TDataSource* GetDataSource() const override { return DataSource(); }
  // The engine statement while prepared, 0 otherwise.
  int16_t StmtHandle() const { return stmtHandle_; }

  // --- statements
  // Creates the statement, sets the text and prepares it (unpreparing a
  // prepared query first); the statement set aside for the same text and
  // session is prepared again instead.
  void Prepare();
  // Frees the statement, and the one set aside; harmless when unprepared.
  void UnPrepare();
  // Runs the text without opening the query (parameters from Params only);
  // a result cursor the text yields is released at once.
  void ExecSQL();
  // Closes the query and unprepares it.
  virtual void Disconnect();

  // --- master and detail
  // Closes and reopens the query when its master is active and not taking
  // a key; the controls stay quiet meanwhile.
  void RefreshParams();
  // Fills every parameter without a value of its own (not Bound) from the
  // master's field of the same name; they stay unbound, so the next record
  // of the master fills them again.
  void SetParamsFromCursor();

  // "ParamData": the parameters, written when there is an ancestor whose
  // parameters differ, or without one when there is any parameter.
  void DefineProperties(data::TFiler& filer) override;

 protected:
  // Runs the text and takes its result cursor (see the class comment).
  void CreateHandle() override;
  void InternalOpen() override;
  // Unprepares, then closes the cursor.
  void InternalClose() override;

 private:
  // SQL's OnChange: rebuilds the parameters and the wide text.
  void QueryChanged();
  // Hands every parameter's value to the statement.
  void SetQueryParams();
  // Raises the failure of a statement call (syntax error or other).
  [[noreturn]] void StatementError(int16_t session, std::string_view context, int16_t code);
  [[noreturn]] void RaiseSqlError(int16_t session);
  // The engine's count of the rows the last execution changed.
  void ReadRowsAffected();
  // Unprepared, the statement kept aside for the next Prepare (see the
  // class comment).
  void SetAside();
  // Frees the statement set aside, if any.
  void DropAside();
  // The statement set aside after the preparation, in Session, of the
  // text of serial Text (see sqlSerial_).
  struct TAside {
    int16_t Handle = 0;
    int16_t Session = 0;
    uint64_t Text = 0;
  };

  bool requestLive_ = true;
  bool uniDirectional_ = false;
  std::unique_ptr<data::TParams> params_;
  int16_t stmtHandle_ = 0;
  int16_t stmtSession_ = 0;  // of stmtHandle_
  TAside aside_;
  std::unique_ptr<data::TStringList> sql_;
  std::u16string sqlW_;
  // Counts the texts sqlW_ took: a statement set aside is of the one it
  // names.
  uint64_t sqlSerial_ = 0;
  std::unique_ptr<TQueryDataLink> dataLink_;
  bool paramCheck_ = true;
  bool prepared_ = false;
  bool wideUpdate_ = false;
  int32_t rowsAffected_ = 0;
};

// The 1-based position in text of the character at line, column (both
// 1-based; a line ends at CR, LF or CR LF, counted once). Column may be one
// past the line's last character. -1 for a place outside the text.
QLN_COMPONENTS_EXPORT int FindTextPosition(std::u16string_view text, int32_t line, int32_t column);

}  // namespace QlnDataSet
