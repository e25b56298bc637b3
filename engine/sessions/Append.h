// Assignment lists: replacing fields of a table's current record and
// appending a record, by a comma-separated list "field := expression" of
// the expression language compiled by the session's coder.
//
// Compiled list (token code), as read here:
// - the list's table: a table token (tkTable, relation index, one byte
//   more) before the first item; or the first item's field token (tkField,
//   relation index, 16-bit field number); or, when the list starts with a
//   linked field (tkPath), the session's primary table. Any other first
//   byte: no table.
// - an item: a target, an assignment operator (tkEqual "=" or tkAssign
//   ":="), an expression the solver evaluates; items separated by ",".
//   Targets: a field token of the list's table, or a linked field (tkPath,
//   chain length n, n + 1 steps of QlnSession::TLinkChainEntry) reached
//   through link columns from the current record.
//
// Errors (engine error numbers, positive; recorded with their position in
// the list through the coder's SetReconvert, so that the text shows where
// the list failed): 58 no table, or the target's table is open read-only;
// 36 replacing in a table the caller has not locked, or changing a key
// field of the index the table is walked by; 54 "'=' missing"; 44 a value
// the column cannot take, or a calculated column (replace); 56 items not
// separated by ","; 52 a target of another table than the list's, a linked
// record that cannot be reached, or a list cut short; any error of the
// expression, the chain, the calculated columns or the record write.
//
// Linked targets are written only when the whole list has been evaluated,
// each under the table's write lock; when the list's own record cannot be
// written afterwards, the linked records are put back as they were (their
// memo and blob values excepted: a replaced chain is freed once its record
// is written, so those keep the new value). A list that fails leaves the
// table's record buffer as it was.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/QlnServices.h"

namespace Append {

// Changes the current record of the list's table. relations: the tables
// the caller has locked for writing (the list's table must be one of them
// unless the solver's action switch is on); tableHdl and option (the
// cursors are told of the change) go to the record write. checkOnly: the
// list is evaluated and checked, nothing stored. error: 0 or the engine
// error number.
void Replace(int16_t sessionHdl, const std::string& code, bool checkOnly, bool option,
             QlnServices::TQlnRltnIdxSet relations, int16_t tableHdl, int16_t& error);
// Appends a new record made by the list (its other fields empty, a new
// auto-increment number, calculated columns computed) and takes the list's
// table out of relations. The table's current record and state stay.
void AppendRecord(int16_t sessionHdl, const std::string& code, bool checkOnly,
                  QlnServices::TQlnRltnIdxSet& relations, int16_t& error);

}  // namespace Append
