// Full-text keyword search: the records of a table whose full-text links
// (QlnFullTextBuild) hold the words of a keyword condition.
//
// Condition (at most 255 characters; blanks between elements skipped):
//   Expr   = Term { OR Term }
//   Term   = Factor { AND Factor | AND NOT Factor | NOT Factor }
//   Factor = word | "(" Expr ")"
// A word is a run of word characters, extra word characters, "*" (any
// run) and "?" (one character); letter case does not count. The operators
// are the three characters of a 3-character operator text (AND, OR, NOT),
// else "," "+" "-". An operator is recognised only when it is not the last
// character of the condition (a trailing one is ignored). A character that
// starts no factor gives the empty set and is not consumed.
//
// A word is looked up in the keyword table's index 1 from its literal
// prefix (the characters before the first wildcard; a word that starts
// with one walks the whole dictionary) as long as the keywords begin with
// the prefix; each keyword that fits the whole word takes the records that
// the keyword-side index of each link table names for its ID. Entries that
// name a record number beyond the table's records are skipped, so the
// result never reaches past the bit array.
//
// Staleness: when the table's full-text list (QlnFTIndex, as its file
// holds it: read again only when it may have changed, see
// TQlnRelation::StoredFullTextList) has a definition for a link table, the search is
// refused with QlnCode::FullTextIndexOutdated unless that definition's last build ended
// and the table has the record count and next record ID it had then (a
// build in progress or killed, an append, a deletion or a change in place
// since make the index outdated until it is built again; records appended
// and then updated in order through ScanRecNew keep it current).
//
// Results: the number of matching records (MarkRecordsBit) or 0
// (MarkRecordsNew), or a negative code (QlnCode::FullText...):
//   -201 the table keeps no record IDs
//   -202 a link table that is neither 0 nor an open relation table
//   -203 a "(" without its ")"
//   -204 two or more characters left after the expression
//   -205 the index is outdated (see above)
//   -103 the table's read lock was refused
// A link table whose keyword-side index is not a relation index, or whose
// other table is not open, raises rtl::Exception "Kein Relindex".
//
// Outside input: any condition text is accepted or refused with these
// codes, in time bounded by its length and the dictionary; recursion is
// bounded by the 255 characters. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/QlnBitArray.h"
#include "foundation/QlnInterfaceCodes.h"

namespace QlnFullTextSearch {

constexpr int MaxLinkTables = 10;
using TLinkTables = std::array<int16_t, MaxLinkTables>;  // relation handles, 0 none

constexpr size_t MaxConditionLength = 255;

// Marks the matching records of table (a relation handle) in its mark list
// in ascending order, after clearing it; on an error the marks stay as
// they were. 0 or a negative code.
[[nodiscard]] int16_t MarkRecordsNew(int16_t table, int16_t keywordTable, const std::string& condition,
                       const std::string& extraWordChars, const std::string& operators,
                       const TLinkTables& linkTables, int32_t weightMask);

// The matches into bits, whose size (Size - 1) is taken as the record
// count: their number, or a negative code (bits then cleared).
[[nodiscard]] int32_t MarkRecordsBit(int16_t table, int16_t keywordTable, const std::string& condition,
                       const std::string& extraWordChars, const std::string& operators,
                       const TLinkTables& linkTables, int32_t weightMask, QlnBitArray::TQlnBitArray& bits);

// The syntax alone, without tables: 0 or -203 / -204 (the fuzz target and
// the checks of a condition before it is used).
[[nodiscard]] int16_t CheckCondition(const std::string& condition, const std::string& extraWordChars,
                       const std::string& operators);

}  // namespace QlnFullTextSearch
