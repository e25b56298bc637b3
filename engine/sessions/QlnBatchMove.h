// The batch move from a cursor into a table: every row of a source cursor
// (a table cursor or a result set) becomes a new record of the target
// table, field by field according to a field map.
//
// Target: the primary relation of the source cursor's session (the caller
// makes the target table primary). Field map: one signed 16-bit source
// column number per field of the target, in field order; an entry of 0 or
// below (and a field beyond the map) leaves the target field at its
// default. Auto-increment, link and relation fields are never copied; an
// auto-increment field always gets a new number. A memo (blob) field takes
// the source column's memo (blob) when the source column is one, and stays
// empty otherwise; a wide-string field takes the source value as wide text
// (whole, up to 255 characters), every other field as a short text (the
// generic formats of QlnRelation), null when the source value is not set.
//
// The move holds the target's write lock from start to end (in a
// single-file database also the container's write access, so that the
// container commits or undoes the move whole: other processes wait for
// the container meanwhile) and, with useTransaction, runs in a transaction; the target's record state is saved
// and restored around it, and its lock file does not report other users'
// changes meanwhile. A source cursor that reads the target table itself
// (also through a result set) has its rows taken first, so that the records
// the move appends never become rows of the move.
//
// Result: the number of records appended, or a negative code: -25 an
// append failed (last error: the append's engine error, e.g. 30 for a
// duplicate key), the memo or blob transfer's negative code (last error
// cleared), the source's negative code when one of its rows cannot be
// reached or read (end of the rows excepted), the write lock's negative code
// (last error 103 or its own) when the target cannot be locked, -114 when
// the session's user-break flag was found set after the last row (last
// error 114, "Operation canceled"), QlnCode::InvalidRltnHdl (-17) without a
// target; -25 also when the record count, the transaction or the write
// access could not be written or committed (last error set, 3 for an
// access that the file system undid with the records it appended). The
// move stops at the first failure, also at a failed file call whose
// caller went on (the file system undid the access): it writes no row
// after it. After any failure a running transaction is rolled back;
// without one the records appended before stay (those the file's record
// count holds: this session then reads what any other reads), unless the
// access was undone. Progress (optional) is called with
// (0, row count) at the start and (100, 100) after a move that succeeded;
// its answers are not used.
//
// A mode other than 1 (append) is an internal error (rtl::EAssertionFailed
// "Unknown mode in QlnBatchMoveFromDataSet"), raised before anything is
// touched.
//
// Thread rules: those of the session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sessions/QlnCursor.h"

namespace QlnBatchMove {

constexpr int32_t ModeAppend = 1;

[[nodiscard]] int32_t QlnBatchMoveFromDataSet(QlnCursor::TQlnCursor& source, const std::string& name,
                                const std::vector<int16_t>& fieldMap, int32_t mode, bool useTransaction,
                                QlnCursorFilter::TQlnProgress progress);

}  // namespace QlnBatchMove
