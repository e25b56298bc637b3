// Full-text index building: the words of chosen columns of every record of
// a table (QlnFullTextWords) go into a keyword table (the dictionary) and
// links between records and words into the relation table of a relation
// column of the table.
//
// Keyword table, as written here: column 1 the keyword (a string, a longer
// word cut to the column), column 2 the frequency when the table has at
// least three columns and column 2 is a small integer (the number of
// indexed records holding the word), the record ID (auto-increment column)
// the keyword ID. Index 0 (record ID) and index 1 (the keyword index) and
// every further index are built from the records after each rewrite.
//
// Relation table: each record is a link, two 32-bit link values: on the
// side of the indexed table its record ID, on the side of the keyword
// table the keyword ID. Its keyword-side index (index 2 when link column 1
// leads to the indexed table, else index 1) holds the key keyword ID,
// record number of the indexed record (a part of kind 25), and, when made
// with a weight column, the 16-bit weight; the search reads records
// straight from these keys (QlnFullTextSearch). The other index (record
// side) holds the record ID. With option ftoIndexOnly there are no link
// records and no record-side keys: the table is index-only (record count
// -1) and its keyword-side index holds every link.
//
// Options (16-bit): ftoKeepKeywords (1) the keyword table's keywords keep
// their IDs and new ones continue its auto-increment counter, else IDs
// start at 1 and the table is rewritten from the words found;
// ftoNoNewKeywords (2) only known words are indexed; ftoIndexOnly (4);
// ftoHtml (8) texts are HTML; ftoNoScan (16) the table is not read and the
// relation table stays as it is, only the keyword table is rewritten from
// the keywords kept with option 1 (emptied without it); ftoFiles (32) a
// string value beginning with "#" names a text file below the directory
// the caller configures (QlnFullTextWords); without a directory it is
// text.
//
// Maximum frequency M (0: unlimited): a word found in M or more records
// gets neither a keyword record nor links. Links gathered in memory are
// written in batches when the memory limit (16 bytes per link, 1000000
// when 0) is passed; a word that reaches M after its links went out in a
// batch is found at the end, and the scan then runs once more with the
// word left out from the start, so no link of such a word stays. The
// links' index keys wait in memory up to the relation table's
// BuildSortBytes; beyond that each such batch is sorted and goes out as a
// sorted run to an unnamed work file of the session's private directory
// (the temporary directory without one). At the end the keys of each
// index, merged from the runs, fill the index (emptied by the scan) bottom
// up in one pass, every page full. An index whose pages could not number
// its keys is made anew, still empty, with larger pages first (its file
// keeps its page size in its header); when no page size can hold them
// (more than IndexPageLimit pages, when set) the build fails with -90,
// last error 90. The memos of the table are read under the run's read
// lock with one take of its memo sub-lock for the whole pass
// (TQlnRelation::BeginMemoReads). A scan that fails leaves the relation
// table empty.
//
// Locks: the write lock of the keyword table, of the relation table and
// the read lock of the indexed table, taken in this order and released on
// every path (also when a step fails or raises). A run killed part-way
// leaves tables that the table layer's opening repairs (indexes rebuilt
// from the records) and that the next build rewrites; the session marks
// the index as not built while a build runs (QlnFullTextSearch).
//
// Errors: -103 a lock refused (nothing changed); the table layer's negative
// codes of a failed read; rtl::Exception "Indexfehler" for an index the
// build needs that has no file, for a table write that fails part-way and
// for a work file that cannot be made, written or read (the locks are
// released); -90 (last error 90) for an index too large for its file.
// One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "expressions/QlnExprTables.h"
#include "foundation/QlnFTIndex.h"
#include "foundation/QlnResult.h"
#include "tables/QlnRelation.h"

namespace QlnSession {
class TQlnSession;
}

namespace QlnFullTextBuild {

constexpr uint16_t ftoKeepKeywords = 1;
constexpr uint16_t ftoNoNewKeywords = 2;
constexpr uint16_t ftoIndexOnly = 4;
constexpr uint16_t ftoHtml = 8;
constexpr uint16_t ftoNoScan = 16;
constexpr uint16_t ftoFiles = 32;

constexpr int32_t DefaultMemoryLimit = 1000000;
constexpr int32_t BytesPerLink = 16;

// Called with (position, total); the answer is not read.
using TProgress = std::function<int16_t(int32_t Position, int32_t Total)>;

// A table's read or write lock (WaitRead, WaitWrite), held from its
// making, when granted, until it goes.
class TTableLock {
 public:
  TTableLock(QlnRelation::TQlnRelation& relation, bool write);
  ~TTableLock() { QlnResult::Discard(Release(), QlnResult::EarlierFailure); }
  TTableLock(const TTableLock&) = delete;
  TTableLock& operator=(const TTableLock&) = delete;
  bool Held() const { return held_; }
  // Ends the lock now (once): 0, or the code of EndRead / EndWrite (3 when
  // the changes made under a write lock were undone).
  [[nodiscard]] int16_t Release();

 private:
  QlnRelation::TQlnRelation& relation_;
  bool write_;
  bool held_ = false;
};

// One indexed column: a column of the table, or the last column of a path
// of link columns (the steps of the expression language).
struct TColumnSource {
  std::vector<QlnExprTables::TLinkStep> Steps;  // empty: Column of the table
  uint16_t Column = 0;
};

// The columns of a comma-separated list of column references ("Name",
// "$Name", "$Table.Name" through link columns) of the session's table
// rltnIdx, each compiled by the session's coder: 0, or the coder's error
// number (a reference that is not a plain column: 14) with the session's
// last error set.
[[nodiscard]] int16_t CompileColumns(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx, const std::string& list,
                       std::vector<TColumnSource>& columns);

// The indexed table as a full build found it (under its read lock): its
// record count and the next record ID of its header (0 without one).
struct TTableState {
  int32_t RecordCount = 0;
  int32_t NextRecordId = 0;
};

// What a scan is given besides the three tables.
struct TScanParams {
  std::vector<TColumnSource> Columns;
  std::vector<TColumnSource> Exclusions;  // their words are not indexed
  std::string ExtraWordChars;
  uint16_t WeightColumn = 0;  // a small-integer column, else no weight
  int32_t MaxFrequency = 0;
  const std::vector<std::string>* StopWords = nullptr;  // sorted, not owned
  uint16_t Options = 0;
  int32_t MemoryLimit = 0;
  std::string FileDirectory;  // for ftoFiles
  TProgress Progress;
  TTableState* State = nullptr;  // receives the table's state, when set
  // The most pages an index of the relation table may take (0: as many as
  // its file can number).
  int32_t IndexPageLimit = 0;
};

// The full build of the index of the session's table rltnIdx into the
// relation table relTable and the keyword table keywordTable (relation
// indexes of the session): the number of links written (0 under
// ftoNoScan), or a negative code (-3, last error 3, when the changes could
// not be committed and were undone).
[[nodiscard]] int32_t ScanRecsNew(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx,
                    QlnServices::TQlnRltnIdx relTable, QlnServices::TQlnRltnIdx keywordTable,
                    const TScanParams& params);

// Indexes the table's current record (its record buffer and number): each
// word looked up in the keyword table's index 1 (letter case ignored),
// counted or appended as a new keyword (not under ftoNoNewKeywords), and
// one link per keyword appended. The record's former links stay; the
// maximum frequency and the exclusions are not applied. A built
// definition of the table for relTable that described the table up to the
// record before this one, appended since, then describes it up to this one
// (so records appended and updated in order keep the index current; see
// QlnFullTextSearch). 0 or a negative code (-3, last error 3: the
// definitions' list file could not be written).
[[nodiscard]] int32_t ScanRecNew(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx,
                   QlnServices::TQlnRltnIdx relTable, QlnServices::TQlnRltnIdx keywordTable,
                   const TScanParams& params);

// Builds definition for the session's table rltnIdx: the definition's
// relation column must be a relation column of the table whose relation
// table and keyword table are open (else -17, last error 17; a name that
// is no relation column: 14). The column list is compiled (its error
// answered, outputs unset). Otherwise ScanRecsNew runs; linkCount receives
// its result, keywordCount the keyword table's record count and
// recordCount the table's. 0 or the negative code of the run.
[[nodiscard]] int16_t BuildFullTextIndex(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx,
                           const QlnFTIndex::TFullTextIndex& definition, int32_t memoryLimit,
                           const TProgress& progress, int32_t& linkCount, int32_t& keywordCount,
                           int32_t& recordCount, TTableState* state = nullptr);

// The relation table and keyword table of relation column name of the
// session's table rltnIdx (their relation indexes): 0, 14 when the table
// has no relation column of that name, 17 when either is not open.
[[nodiscard]] int16_t IndexTables(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx, const std::string& name,
                    QlnServices::TQlnRltnIdx& relTable, QlnServices::TQlnRltnIdx& keywordTable);

// Defines (or redefines) the full-text index of relation column
// relationColumn of the session's table rltnIdx and builds it: the
// definition holds the column list, the extra word characters, the maximum
// frequency, the stop words of stopWordFile
// (QlnFullTextWords::ReadContraIndex) and the options; reserved is not
// read. The definition is stored in the table's list file whatever the
// build answers, marked as not built while the build runs and as built,
// with the table's state, once it ended. The three counts are set to 0
// first and to the build's counts when it succeeds. 0,
// -QlnErr::RelationHandleUsed (last error 17) for no open table,
// -QlnErr::ValueListTooLong (last error 150) when the table has 16
// definitions and none of the relation column, BuildFullTextIndex's
// negative code, or -90 (last error 90) when a write of its tables failed
// part-way.
[[nodiscard]] int16_t CreateFullTextIndex(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx,
                            const std::string& relationColumn, const std::string& indexedColumns,
                            const std::string& extraWordChars, uint16_t reserved, int32_t maxFrequency,
                            const std::string& stopWordFile, uint16_t options, int32_t memoryLimit,
                            const TProgress& progress, int32_t& linkCount, int32_t& keywordCount,
                            int32_t& recordCount);
// Builds the stored definition of relationColumn again (as above): 0, or
// the build's code; without such a definition 0 and the counts untouched.
[[nodiscard]] int16_t RefreshFulltextIndex(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx,
                             const std::string& relationColumn, int32_t memoryLimit, const TProgress& progress,
                             int32_t& linkCount, int32_t& keywordCount, int32_t& recordCount);

// The slot (1 or 2) of the keyword-side index of a relation table whose
// other link column leads to the keyword table keywordHdl (a relation
// handle): 1 when link column 1 leads there, else 2.
uint8_t KeywordSideSlot(QlnRelation::TQlnRelation& relTable, int16_t keywordHdl);

// The keyword column of a keyword table is column 1; its frequency column
// column 2 when the table has three columns or more and it is a small
// integer.
bool HasFrequencyColumn(QlnRelation::TQlnRelation& keywordTable);

}  // namespace QlnFullTextBuild
