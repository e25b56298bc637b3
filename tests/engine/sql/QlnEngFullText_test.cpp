// The full-text family of the engine interface: building an index from a
// definition record, marking a cursor's records by keywords, and listing
// keyword tables and relation columns, through the exported C functions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "foundation/QlnMarks.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"

namespace {

using qlntest::FieldSpec;

// The byte layout the header states for 64-bit machines.
static_assert(sizeof(void*) != 8 || (sizeof(TFullTextDefinition) == 74 && sizeof(TFullTextSearch) == 42));
static_assert(sizeof(void*) != 8 || (offsetof(TFullTextDefinition, WeightField) == 41 &&
                                     offsetof(TFullTextDefinition, MaxFrequency) == 49 &&
                                     offsetof(TFullTextDefinition, LinksOnly) == 61 &&
                                     offsetof(TFullTextDefinition, LinkResult) == 70 &&
                                     offsetof(TFullTextSearch, WeightMask) == 40));

// Table "docs" (record IDs, Title, the relation column Words to the
// keyword table "kw") with five titles, its relation table Words.rel and
// the keyword table, all open.
class EngFullText : public qlntest::EngTable {
 protected:
  void SetUp() override {
    OpenSession();
    const TQlnFieldSpec kwFields[] = {FieldSpec("Keyword", QlnDataFile::ctString, 40),
                                      FieldSpec("Frequency", QlnDataFile::ctSmallInt, 2),
                                      FieldSpec("Id", QlnDataFile::ctAutoInc, 1, "Keyword")};
    ASSERT_EQ(QlnSessCreateRelation(hdl, "kw", nullptr, nullptr, 0, 3, 3, kwFields, 0), 0);
    const TQlnFieldSpec docFields[] = {FieldSpec("Nr", QlnDataFile::ctAutoInc, 1, "Nr"),
                                       FieldSpec("Title", QlnDataFile::ctString, 60),
                                       FieldSpec("Words", QlnDataFile::ctRelation, 0, "kw")};
    ASSERT_EQ(QlnSessCreateRelation(hdl, "docs", nullptr, nullptr, 0, 3, 3, docFields, 0), 0);
    kw = QlnSessOpenRelation(hdl, "kw", nullptr, 0, 0x0F, 0);
    ASSERT_GT(kw, 0);
    rel = QlnSessOpenRelation(hdl, "docs", nullptr, 0, 0x0F, 1);
    ASSERT_GT(rel, 0);
    for (const char* title : {"alpha beta", "gamma", "alpha gamma", "delta", "alpha"}) Append(title);
    def.KeywordTable = "kw";
    def.RelationField = "Words";
    def.IndexedFields = "Title\0";
    def.ExtraWordChars = "";
    def.StopWordFile = "";
    def.AddNewKeywords = 1;
  }
  void Append(const std::string& title) {
    QlnRelation::TQlnRelation& r = Relation();
    r.DataFile->NewDat();
    r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 2, title);
    ASSERT_EQ(r.SetAutoNum(), 0);
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  }
  // The matches of condition marked in a cursor's list.
  int32_t Mark(int16_t cursor, const std::string& condition, bool refine = false,
               const char* linkTables = "Words.rel\0") {
    const auto w = qlntest::Wide(condition);
    const auto none = qlntest::Wide("");
    TFullTextSearch search{"kw", linkTables, w.data(), none.data(), nullptr, 0};
    return QlnTableMarkFullText(cursor, &search, refine ? 1 : 0, nullptr);
  }
  static std::vector<int32_t> Marks(const QlnMarks::MarkList& list) {
    std::vector<int32_t> out;
    for (const QlnMarks::TMarkItem* m = list.First; m != nullptr; m = m->Next) out.push_back(m->RecNo);
    return out;
  }
  QlnCursor::TQlnCursor& Cursor(int16_t h) { return *QlnCursor::GetCursor(h); }

  int16_t kw = 0;
  TFullTextDefinition def{};
};

TEST_F(EngFullText, BuildingWritesTheCountsAndPutsKeywordCursorsOnTheirFirstRecord) {
  const int16_t onKeywords = [&] {
    auto* cursor = new QlnBrowser::TQlnBrowser(0, &Session(), QlnSession::TQlnSession::GetRltnIdx(kw));
    const int16_t h = cursor->RegisterHandle();
    EXPECT_EQ(cursor->Open(), 0);
    return h;
  }();
  // Without new keywords into an empty dictionary nothing is linked.
  def.AddNewKeywords = 0;
  ASSERT_EQ(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0) << LastError().second;
  EXPECT_EQ(def.RecordCount, 5);
  EXPECT_EQ(def.KeywordCount, 0);
  EXPECT_EQ(def.LinkResult, 0);
  def.AddNewKeywords = 1;
  ASSERT_EQ(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0) << LastError().second;
  EXPECT_EQ(def.RecordCount, 5);
  EXPECT_EQ(def.KeywordCount, 4);  // alpha, beta, gamma, delta
  EXPECT_EQ(def.LinkResult, 7);
  EXPECT_EQ(Cursor(onKeywords).GetRecordNo(), 1);
  const int16_t docs = NewCursor();
  EXPECT_EQ(Mark(docs, "alpha"), 3);
  EXPECT_EQ(Marks(Cursor(docs).FilterMarks), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(Mark(docs, "gamma + delta"), 3);
  EXPECT_EQ(Marks(Cursor(docs).FilterMarks), (std::vector<int32_t>{2, 3, 4}));

  // Operators of the caller's own.
  const auto w = qlntest::Wide("gamma | beta");
  const auto none = qlntest::Wide("");
  const auto operators = qlntest::Wide("&|!");
  const TFullTextSearch search{"kw", "Words.rel\0", w.data(), none.data(), operators.data(), 0};
  EXPECT_EQ(QlnTableMarkFullText(docs, &search, 0, nullptr), 3);
  EXPECT_EQ(Marks(Cursor(docs).FilterMarks), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(EngFullText, ADefinitionThatDoesNotFitIsRefusedWithItsCode) {
  const struct {
    const char* keywordTable;
    const char* relationField;
    const char* indexedFields;
    int16_t result;
    int16_t lastError;
  } cases[] = {
      {"kw", "Title", "Title\0", -10, -50},      // no relation column
      {"kw", "Nope", "Title\0", -10, -50},       // no column
      {"kw", "Words", "Titel\0", -7, -50},       // misspelt field
      {"nokw", "Words", "Title\0", -17, 0},      // keyword table not open
      {"docs", "Words", "Title\0", -10, -50},    // the column leads elsewhere
  };
  for (const auto& c : cases) {
    def.KeywordTable = c.keywordTable;
    def.RelationField = c.relationField;
    def.IndexedFields = c.indexedFields;
    EXPECT_EQ(QlnRltnCreateFullTextIndex(rel, &def, nullptr), c.result) << c.relationField << c.indexedFields;
    const auto [error, text] = LastError();
    EXPECT_EQ(error, c.lastError) << c.relationField << c.indexedFields;
    if (c.result == -10) {
      EXPECT_NE(text.find(c.relationField), std::string::npos) << text;
    }
  }
  EXPECT_EQ(QlnRltnCreateFullTextIndex(0, &def, nullptr), -17);
  EXPECT_EQ(QlnRltnCreateFullTextIndex(static_cast<int16_t>(rel + 9), &def, nullptr), -17);
  EXPECT_EQ(QlnRltnCreateFullTextIndex(rel, nullptr, nullptr), -203);
  EXPECT_EQ(QlnRltnRefreshFullTextIndex(0, "Words", 0, nullptr), -17);
}

TEST_F(EngFullText, RefiningKeepsTheMarkedMatchesInTheirOrder) {
  ASSERT_EQ(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0);
  const int16_t docs = NewCursor();
  for (int32_t n : {4, 3, 2, 5}) QlnMarks::SetMark(Cursor(docs).FilterMarks, n);
  EXPECT_EQ(Mark(docs, "gamma + alpha", true), 4);  // matches in the whole table
  EXPECT_EQ(Marks(Cursor(docs).FilterMarks), (std::vector<int32_t>{3, 2, 5}));
  // With the filter active the access marks are the target.
  Cursor(docs).FilterActive = true;
  for (int32_t n : {1, 2}) QlnMarks::SetMark(Cursor(docs).AccessMarks, n);
  EXPECT_EQ(Mark(docs, "beta", true), 1);
  EXPECT_EQ(Marks(Cursor(docs).AccessMarks), (std::vector<int32_t>{1}));
  EXPECT_EQ(Marks(Cursor(docs).FilterMarks), (std::vector<int32_t>{3, 2, 5}));
  Cursor(docs).FilterActive = false;
}

TEST_F(EngFullText, AFailedSearchLeavesTheMarksAndNamesTheCondition) {
  ASSERT_EQ(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0);
  const int16_t docs = NewCursor();
  QlnMarks::SetMark(Cursor(docs).FilterMarks, 4);
  EXPECT_EQ(Mark(docs, "(alpha + beta"), -7);
  EXPECT_EQ(Marks(Cursor(docs).FilterMarks), (std::vector<int32_t>{4}));
  EXPECT_EQ(Session().Services->ErrorSource, "(alpha + beta");
  EXPECT_EQ(LastError().first, -128);
  // More than ten link tables are refused, never read into the array.
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += std::string("Words.rel") + '\0';
  eleven += '\0';
  EXPECT_EQ(Mark(docs, "alpha", false, eleven.c_str()), -7);
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += std::string("Words.rel") + '\0';
  ten += '\0';
  EXPECT_EQ(Mark(docs, "alpha", false, ten.c_str()), 3);
  // A keyword table that is not open; handles that are no table cursor.
  const auto w = qlntest::Wide("alpha");
  TFullTextSearch search{"nokw", "Words.rel\0", w.data(), nullptr, nullptr, 0};
  EXPECT_EQ(QlnTableMarkFullText(docs, &search, 0, nullptr), -17);
  EXPECT_EQ(QlnTableMarkFullText(0, &search, 0, nullptr), -101);
  EXPECT_EQ(QlnTableMarkFullText(docs, nullptr, 0, nullptr), -7);
}

TEST_F(EngFullText, RefreshingBuildsTheStoredDefinitionAgain) {
  ASSERT_EQ(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0);
  Append("alpha omega");
  const int16_t docs = NewCursor();
  // Outdated until built again: a failed search to a C caller.
  EXPECT_EQ(Mark(docs, "omega"), -7);
  EXPECT_EQ(LastError().first, -128);
  EXPECT_EQ(QlnRltnRefreshFullTextIndex(rel, "Words", 0, nullptr), 0);
  EXPECT_EQ(Mark(docs, "omega"), 1);
  EXPECT_EQ(Marks(Cursor(docs).FilterMarks), (std::vector<int32_t>{6}));
  EXPECT_EQ(QlnRltnRefreshFullTextIndex(rel, "Title", 0, nullptr), 0);  // no index of that column
}

TEST_F(EngFullText, KeywordTablesAndTheirRelationColumnsAreNamed) {
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QlnRltnFullTextIndexGetIndexNames(rel, buffer, 31), 0);
  EXPECT_EQ(std::string(buffer, 5), std::string("kw\0\0#", 5));
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QlnRltnFullTextIndexGetIndexNames(kw, buffer, 31), 0);  // no relation column
  EXPECT_EQ(std::string(buffer, 2), std::string("\0#", 2));
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QlnRltnFullTextIndexGetIndexNames(rel, buffer, 2), 0);  // cut: one closing zero
  EXPECT_EQ(std::string(buffer, 3), std::string("k\0#", 3));
  EXPECT_EQ(QlnRltnFullTextIndexGetIndexNames(rel, buffer, 0), 0);
  EXPECT_EQ(QlnRltnFullTextIndexGetIndexNames(0, buffer, 31), -17);

  EXPECT_EQ(QlnRltnFullTextIndexGetRelationNames(rel, kw, buffer, 31), 0);
  EXPECT_STREQ(buffer, "Words");
  EXPECT_EQ(QlnRltnFullTextIndexGetRelationNames(rel, kw, buffer, 3), 0);
  EXPECT_STREQ(buffer, "Wor");
  EXPECT_EQ(QlnRltnFullTextIndexGetRelationNames(kw, rel, buffer, 31), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(QlnRltnFullTextIndexGetRelationNames(-1, kw, buffer, 31), -17);
}

// A relation column keeps no handle of a table that was closed, after a
// build as well: the handle would name whatever table is opened in its
// place. The keyword table opened again is linked again.
TEST_F(EngFullText, AClosedKeywordTableIsNoLongerNamedByTheRelationColumn) {
  ASSERT_EQ(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0) << LastError().second;
  char buffer[32] = {};
  ASSERT_EQ(QlnRltnFullTextIndexGetRelationNames(rel, kw, buffer, 31), 0);
  EXPECT_STREQ(buffer, "Words");
  const int16_t closed = kw;
  ASSERT_EQ(QlnRltnClose(kw), 0);
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QlnRltnFullTextIndexGetRelationNames(rel, closed, buffer, 31), 0);
  EXPECT_STREQ(buffer, "");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(QlnRltnFullTextIndexGetIndexNames(rel, buffer, 31), 0);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0#", 2));
  const QlnDataFile::TColumnDefinition& words = Relation().DataFile->Column(3);
  EXPECT_EQ(words.LinkData1, 0);
  // The relation table closed as well: the column names no table at all.
  const int16_t relTable = QlnSession::TQlnSession::GetRltnIdx(static_cast<int16_t>(words.LinkRltnHdl));
  ASSERT_GT(relTable, 0);
  ASSERT_EQ(Session().CloseRelation(relTable, QlnSession::rfmNone), 0);
  EXPECT_EQ(words.LinkRltnHdl, 0);
  // A build now refuses: its tables are not open.
  EXPECT_LT(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0);

  kw = QlnSessOpenRelation(hdl, "kw", nullptr, 0, 0x0F, 0);
  ASSERT_GT(kw, 0);
  ASSERT_GT(QlnSessOpenRelation(hdl, "Words.rel", nullptr, 0, 0x0F, 0), 0);
  EXPECT_EQ(QlnRltnFullTextIndexGetRelationNames(rel, kw, buffer, 31), 0);
  EXPECT_STREQ(buffer, "Words");
  EXPECT_EQ(Mark(NewCursor(), "alpha"), 3);
}

TEST_F(EngFullText, MarkTableSearchesThroughTheHookOfTheExpressionLanguage) {
  ASSERT_EQ(QlnRltnCreateFullTextIndex(rel, &def, nullptr), 0);
  const int kwIdx = QlnSession::TQlnSession::GetRltnIdx(kw);
  const int relIdx = Session().FindRltnIdx("Words.rel");
  EXPECT_EQ(Solve("MarkTable(docs, " + std::to_string(kwIdx) + ", 'gamma', '', '', 0, " + std::to_string(relIdx) + ")"),
            "0");
  std::vector<int32_t> marks = Marks(Relation().Marks);
  EXPECT_EQ(marks, (std::vector<int32_t>{2, 3}));
  EXPECT_NE(Solve("MarkTable(docs, " + std::to_string(kwIdx) + ", '(gamma', '', '', 0, " + std::to_string(relIdx) + ")"),
            "0");
}

TEST_F(EngFullText, ScanRecsBuildsTheLinksThroughTheHookOfTheExpressionLanguage) {
  const std::string kwIdx = std::to_string(QlnSession::TQlnSession::GetRltnIdx(kw));
  const std::string relIdx = std::to_string(Session().FindRltnIdx("Words.rel"));
  EXPECT_EQ(Solve("ScanRecs(docs, " + kwIdx + ", " + relIdx + ", Fields(Title))"), "7");
  EXPECT_EQ(Solve("MarkTable(docs, " + kwIdx + ", 'alpha', '', '', 0, " + relIdx + ")"), "0");
  EXPECT_EQ(Marks(Relation().Marks), (std::vector<int32_t>{1, 3, 5}));
  // Table numbers that name no open table stop the run.
  EXPECT_EQ(Solve("ScanRecs(docs, " + kwIdx + ", 60, Fields(Title))"), "err -7");
}

}  // namespace
