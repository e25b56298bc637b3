// Cursor filters, marks and search: the mode word of scans, the compile of
// a condition for a cursor, and what a scan does to a mark list.
//
// A cursor selects records by conditions of the expression language,
// compiled once into token code and tested against every candidate record;
// the records that pass are collected in mark lists (QlnMarks), or, for a
// statement that changes them, in a vector of record numbers. The cursor
// methods built on this unit (TQlnCursor::SetFilter, ActivateFilter, Mark,
// UnMark; TQlnBrowser::SetSubsetFilter, Search, MarkRecords, SelectRecords,
// Recalc, AddRecordToMarkLists) are defined in QlnCursorMarks.cpp and
// QlnBrowserSearch.cpp; the classes declare them (QlnCursor.h, QlnBrowser.h).
//
// Mode word (16 bits) of filters, marking and searching:
//   low 4 bits  the operation on each record that passes: 1 add it to the
//               target list (when absent), 2 toggle it, 3 remove it (when
//               present), 4 stop at it (it becomes the current record), 5
//               stop at it and read it
//   bit 0x10    compare strings without regard to case
//   bit 0x20    partial string comparison
// Mode words are outside input: an operation outside 1..5 is refused with
// QlnCode::Unspecified (the session's last error 123, "Invalid mode in
// TQlnBrowser.Search"), never an internal error.
//
// Thread rules: those of the session.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnString.h"
#include "sessions/QlnSession.h"

namespace QlnCursorFilter {

enum TModeOperation : uint16_t { moAdd = 1, moToggle = 2, moRemove = 3, moStop = 4, moStopAndRead = 5 };
constexpr uint16_t ModeOperationMask = 0x0F;
constexpr uint16_t ModeIgnoreCase = 0x10;
constexpr uint16_t ModePartial = 0x20;

// The progress callback of scans: (current count, total count); an answer
// of 1 stops a table cursor's scan. Plain C, as applications install it.
extern "C" typedef int16_t (*TQlnProgress)(int32_t Position, int32_t Total);

inline uint16_t Operation(uint16_t mode) { return mode & ModeOperationMask; }
inline bool ValidMode(uint16_t mode) { return Operation(mode) >= moAdd && Operation(mode) <= moStopAndRead; }
// scoCaseSensitive unless bit 0x10, scoPartialCompare with bit 0x20.
QlnString::TStrCmpOptions StrCmpOptionsFromMode(uint16_t mode);

// Applies the list operation of mode (1..3) to recNo in list: 0, or 99
// when no memory is left for an addition.
[[nodiscard]] int16_t ApplyToList(QlnMarks::MarkList& list, int32_t recNo, uint16_t mode);

// Compiles the condition text for relation rltnIdx of session (made the
// primary relation for the call) and checks it without a record. 0; the
// coder's error negated when it does not compile; QlnCode::InvalidCondition when
// the check fails. A non-zero error becomes the session's last error with
// the coder's error argument.
[[nodiscard]] int16_t TokenizeSelection(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx, std::string& code,
                          const std::u16string& text);

}  // namespace QlnCursorFilter
