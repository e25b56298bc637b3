// The export engine: the rows of an open table cursor that satisfy a
// condition, copied into an external table opened for writing (delimited
// text, XML data packet, dBase file, engine table).
//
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
#pragma once

#include <cstdint>
#include <string>

#include "QlnExtTable.h"
#include "sessions/QlnCursorFilter.h"

namespace QlnImportExport {

constexpr int32_t ErrInvalidTableHandle = -101;
constexpr int32_t ErrExportFailed = -204;

int32_t ExportTable(int16_t tableHdl, QlnExtTable::TExternalTable& table, const std::u16string& condition,
                    QlnCursorFilter::TQlnProgress progress, std::string* errorPosText = nullptr);

}  // namespace QlnImportExport
