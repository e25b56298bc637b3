// The export and import engines: the rows of an open table cursor that
// satisfy a condition, copied into an external table opened for writing
// (delimited text, XML data packet, dBase file, engine table); the rows of
// an external table opened for reading applied to a cursor's table.
//
// Export

// Before the call the external table has its name, settings and one column
// per column of the cursor (the caller adds them). Each cursor column i
// (from 1) goes into value i - 1 of its row: blob columns as an empty
// value, memo columns as their text, wide-memo columns as their stored
// UTF-16LE bytes (each external table writes them as text in its own
// encoding), every other column as the engine's text form (at most 255
// characters; numbers without leading blanks). A row whose value cannot be
// read is not posted: the export stops there and fails.
//
// Results: the number of rows exported (0 and up); -101 an invalid table
// handle; -204 a failed export: the condition does not compile (the
// coder's error as the last error), the read locks are refused, the
// external table raised (last error 3) or a row could not be read (last
// error 2); then errorPosText, when given, becomes "Erfolgreich exportiert:
// " and the number of rows exported before the failure. Cancelled through
// progress (an answer of 1): last error 114 and the number of rows exported
// so far. The session's break flag is cleared at the end.
//
// Import
//   Applies each row of the source to the cursor's table by the batch mode
//   (see TQlnBatchMode). The column map holds one entry per column of the
//   table, in column order: the 1-based source column whose value goes into
//   that column, 0 or negative for a column that is not imported (an entry
//   beyond the source's columns, and a column beyond the map, likewise).
//   Auto-increment columns never take imported values. A row is built from
//   the column defaults and the imported values, and the condition (empty:
//   every row) is evaluated over it; only rows that pass are applied.
//   Matches (update, append-update, delete) are found through the cursor's
//   current index: a record whose key equals the row's key in every part;
//   a cursor without a current index matches nothing.
//   A source value that does not convert into its column counts one in
//   errorCount for its row, and that row is not applied at all.
//   The table's write lock is held for the whole run; with useTransaction
//   the run is one transaction, rolled back when the import fails or is
//   cancelled. A copy (tbmCopy) always runs in a transaction, so that an
//   import that fails never leaves the table emptied. Without a
//   transaction the rows applied before a failure or a cancel stay, each
//   record whole with its keys. Progress is called with (0, size) before the first row, with
//   (position, size) after every row (an answer of 1 cancels) and with
//   (100, 100) after an import that succeeded.
//
//   Results: the number of rows applied (0 and up); -101 an invalid table
//   handle; -30 a cursor that cannot modify its table (last error 34 with
//   the table's file name); -205 a failed import: a mode outside
//   TQlnBatchMode (last error 36), the condition does not compile (the
//   coder's error), the write lock is refused (its error), the
//   source raised (last error 2 with the source's name) or a record could
//   not be written (its engine error), or the transaction or the write
//   access could not be committed (last error set; 3 for an access that
//   was undone, with the rows it applied); then errorPosText, when given,
//   becomes "Erfolgreich importiert: <applied>, Feld: <last value read>",
//   the value cut to MaxErrorValueLength characters. Cancelled through
//   progress: last error 114 and the number of rows applied so far (undone
//   again inside a transaction).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QlnExtTable.h"
#include "sessions/QlnCursorFilter.h"

namespace QlnImportExport {

// How an import applies a source row to the table.
enum TQlnBatchMode : uint8_t {
  tbmAppend = 0,        // append every row
  tbmUpdate = 1,        // replace the imported columns of the matching record; no match: nothing
  tbmAppendUpdate = 2,  // as tbmUpdate; no match: append
  tbmCopy = 3,          // empty the table, then append every row
  tbmDelete = 4,        // delete the matching record; no match: nothing
};

// The kinds of external table a batch move reads or writes: dBase, delimited
// text, XML data packet, engine table.
enum TQlnTableFormat : uint8_t { tffDBase = 0, tffSDF = 1, tffMyBase = 2, tffQln = 3 };

// The longest source value an import's error position text shows.
constexpr size_t MaxErrorValueLength = 40;

[[nodiscard]] int32_t ExportTable(int16_t tableHdl, QlnExtTable::TExternalTable& table, const std::u16string& condition,
                    QlnCursorFilter::TQlnProgress progress, std::string* errorPosText = nullptr);

[[nodiscard]] int32_t ImportTable(int16_t tableHdl, QlnExtTable::TExternalTable& table, TQlnBatchMode mode,
                    const std::vector<int16_t>& map, const std::u16string& condition, bool useTransaction,
                    QlnCursorFilter::TQlnProgress progress, int32_t& errorCount,
                    std::string* errorPosText = nullptr);

}  // namespace QlnImportExport
