// Full-text building and keyword search against a brute-force model, in a
// directory and in a container database: the operators, parentheses,
// prefixes and wildcards, custom operator texts, the maximum frequency,
// batches, refreshing after appends and deletions, and the definitions
// kept in the table's list file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "FullTextFixture.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnText.h"
#include "sessions/QlnFullTextWords.h"

namespace {

using qlntest::Has;
using qlntest::Matches;
using WordSet = std::set<std::string>;
using Test = std::function<bool(const WordSet&)>;

struct TQuery {
  std::string condition;
  std::string operators;
  Test test;
};

std::vector<TQuery> Queries() {
  auto all = [](std::vector<Test> t) {
    return [t](const WordSet& s) {
      for (const Test& f : t)
        if (!f(s)) return false;
      return true;
    };
  };
  auto any = [](std::vector<Test> t) {
    return [t](const WordSet& s) {
      for (const Test& f : t)
        if (f(s)) return true;
      return false;
    };
  };
  auto but = [](Test a, Test b) { return [a, b](const WordSet& s) { return a(s) && !b(s); }; };
  return {
      {"alpha", "", Has("alpha")},
      {"ALPHA", "", Has("alpha")},
      {"m\xDCller", "", Has("M\xFCller")},
      {"omega", "", Has("omega")},
      {"nothing", "", [](const WordSet&) { return false; }},
      {"alpha,beta", "", all({Has("alpha"), Has("beta")})},
      {"alpha+beta", "", any({Has("alpha"), Has("beta")})},
      {"alpha,-beta", "", but(Has("alpha"), Has("beta"))},
      {"alpha-beta", "", but(Has("alpha"), Has("beta"))},
      {" ( alpha + beta ) , gamma ", "", all({any({Has("alpha"), Has("beta")}), Has("gamma")})},
      {"alpha+beta,gamma", "", any({Has("alpha"), all({Has("beta"), Has("gamma")})})},
      {"(alpha,gamma)+(delta,-eta)", "", any({all({Has("alpha"), Has("gamma")}), but(Has("delta"), Has("eta"))})},
      {"alp*", "", Matches("alp*")},
      {"bet*", "", Matches("bet*")},
      {"?eta", "", Matches("?eta")},
      {"*ta", "", Matches("*ta")},
      {"o*on", "", Matches("o*on")},
      {"*", "", Matches("*")},
      {"d?lta,-alp*", "", but(Matches("d?lta"), Matches("alp*"))},
      {"alpha+", "", Has("alpha")},  // a trailing operator is ignored
      {"alpha&beta", "&|!", all({Has("alpha"), Has("beta")})},
      {"alpha|beta!gamma", "&|!", any({Has("alpha"), but(Has("beta"), Has("gamma"))})},
      {"alpha&!beta", "&|!", but(Has("alpha"), Has("beta"))},
      {"alpha,beta", "&|", all({Has("alpha"), Has("beta")})},  // not 3 characters: the defaults
      {"", "", [](const WordSet&) { return false; }},
  };
}

class FullTextSearch : public qlntest::FullTextTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    OpenDatabase(GetParam());
    AppendAll(qlntest::MakeCorpus(7, 120));
  }
  void ExpectModel() {
    for (const TQuery& q : Queries())
      EXPECT_EQ(Search(q.condition, q.operators), Expected(q.test)) << q.condition << " " << q.operators;
  }
};

TEST_P(FullTextSearch, QueriesFindWhatTheModelFinds) {
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(records, 120);
  std::set<std::string> vocabulary;
  size_t pairs = 0;
  for (const qlntest::TDoc& d : model) {
    const auto w = d.Words();
    pairs += w.size();
    vocabulary.insert(w.begin(), w.end());
  }
  EXPECT_EQ(links, static_cast<int32_t>(pairs));  // one link per record and word
  EXPECT_EQ(keywords, static_cast<int32_t>(vocabulary.size()));
  ExpectModel();
}

TEST_P(FullTextSearch, MarksAreTheMatchesInOrder) {
  ASSERT_EQ(Create(), 0);
  QlnMarks::SetMark(Docs().Marks, 99);
  ASSERT_EQ(QlnFullTextSearch::MarkRecordsNew(session.CalcRltnHdl(docs), session.CalcRltnHdl(kw), "gamma,-alpha",
                                              "", "", LinkTables(), 0),
            0);
  std::vector<int32_t> marked;
  int16_t status = 0;
  for (int32_t n = QlnMarks::FindFirstMark(Docs().Marks, status); status == 0;
       n = QlnMarks::FindNextMark(Docs().Marks, n, status))
    marked.push_back(n);
  EXPECT_EQ(marked, Expected([](const WordSet& s) { return Has("gamma")(s) && !Has("alpha")(s); }));
}

TEST_P(FullTextSearch, SyntaxErrorsAndBadArguments) {
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(Search("(alpha+beta"), std::vector<int32_t>{QlnCode::FullTextMissingParenthesis});
  EXPECT_EQ(Search("alpha ))"), std::vector<int32_t>{QlnCode::FullTextTextLeft});
  EXPECT_EQ(Search("alpha )").size(), Search("alpha").size());  // one character left is no error
  QlnBitArray::TQlnBitArray bits(200);
  QlnFullTextSearch::TLinkTables bad{};
  bad[3] = session.CalcRltnHdl(docs);  // no relation table
  EXPECT_EQ(QlnFullTextSearch::MarkRecordsBit(session.CalcRltnHdl(docs), session.CalcRltnHdl(kw), "alpha", "", "",
                                              bad, 0, bits),
            QlnCode::FullTextInvalidLinkTable);
  bad[3] = 4711;
  EXPECT_EQ(QlnFullTextSearch::MarkRecordsBit(session.CalcRltnHdl(docs), session.CalcRltnHdl(kw), "alpha", "", "",
                                              bad, 0, bits),
            QlnCode::FullTextInvalidLinkTable);
  // The keyword table keeps record IDs, the relation table none.
  EXPECT_EQ(QlnFullTextSearch::MarkRecordsBit(session.CalcRltnHdl(rel), session.CalcRltnHdl(kw), "alpha", "", "",
                                              LinkTables(), 0, bits),
            QlnCode::FullTextNoRecordIds);
}

TEST_P(FullTextSearch, AFrequentWordLeavesNoLinks) {
  // Batches of a few links each: words reach the limit after their first
  // links went out.
  const std::vector<TQuery> queries = Queries();
  for (int32_t limit : {0, 64}) {
    const int32_t maxFrequency = 40;
    ASSERT_EQ(Create(0, maxFrequency, limit), 0) << limit;
    size_t pairs = 0;
    std::map<std::string, int> frequency;
    for (const qlntest::TDoc& d : model)
      for (const std::string& w : d.Words()) ++frequency[w];
    for (const auto& [w, f] : frequency)
      if (f < maxFrequency) pairs += static_cast<size_t>(f);
    EXPECT_EQ(links, static_cast<int32_t>(pairs)) << limit;
    EXPECT_EQ(Rel().DataFile->RecCount, links);
    for (const auto& [w, f] : frequency) {
      const std::vector<int32_t> expected =
          f < maxFrequency ? Expected(Has(w)) : std::vector<int32_t>{};
      EXPECT_EQ(Search(w), expected) << w << " in " << f << " records, limit " << limit;
    }
  }
}

TEST_P(FullTextSearch, RefreshAfterAppendsAndDeletions) {
  ASSERT_EQ(Create(), 0);
  for (const qlntest::TDoc& d : qlntest::MakeCorpus(99, 15)) Append(d);
  EXPECT_EQ(Search("alpha"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
  ASSERT_EQ(QlnFullTextBuild::RefreshFulltextIndex(session, docs, "Words", 0, nullptr, links, keywords, records), 0);
  EXPECT_EQ(records, 135);
  ExpectModel();

  // A deletion moves the last record into the hole: the index names the
  // old record numbers until it is built again.
  Delete(3);
  Delete(50);
  EXPECT_EQ(Search("alpha"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
  ASSERT_EQ(QlnFullTextBuild::RefreshFulltextIndex(session, docs, "Words", 0, nullptr, links, keywords, records), 0);
  EXPECT_EQ(records, 133);
  ExpectModel();

  // Emptied and filled again to the same count: the record IDs tell.
  const int32_t n = Docs().DataFile->RecCount;
  Delete(n);
  Append(qlntest::MakeCorpus(5, 1)[0]);
  EXPECT_EQ(Search("alpha"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
}

TEST_P(FullTextSearch, ChangesInPlaceMakeTheIndexOutdated) {
  ASSERT_EQ(Create(), 0);
  // A record edited in place: the index still names its old words.
  QlnRelation::TQlnRelation& r = Docs();
  ASSERT_EQ(r.ReadRec(4), 0);
  r.DataFile->CurRecNo = 4;
  const std::vector<uint8_t> old = r.DataFile->RecBuffer;
  r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 2, "zulu");
  bool keysChanged = false;
  ASSERT_EQ(r.ReplaceRecord(old.data(), keysChanged, false, true, false, 0), 0);
  EXPECT_EQ(Search("zulu"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
  // Seen from a fresh open too: the state lives in the table's list file.
  CloseTables();
  OpenTables();
  EXPECT_EQ(Search("zulu"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
  ASSERT_EQ(QlnFullTextBuild::RefreshFulltextIndex(session, docs, "Words", 0, nullptr, links, keywords, records), 0);
  EXPECT_EQ(Search("zulu"), std::vector<int32_t>{4});

  // The last record deleted and another appended under its record ID: the
  // same count and the same next ID as at the build.
  const int32_t n = Docs().DataFile->RecCount;
  Delete(n);
  ASSERT_EQ(Docs().DecAutoNum(), 0);
  Append(qlntest::MakeCorpus(5, 1)[0]);
  ASSERT_EQ(Docs().DataFile->RecCount, n);
  EXPECT_EQ(Search("alpha"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
}

TEST_P(FullTextSearch, ChangesInOneWriteAccessReadTheListOnce) {
  ASSERT_EQ(Create(), 0);
  QlnRelation::TQlnRelation& r = Docs();
  auto replace = [&](int32_t recNo, const std::string& title) {
    ASSERT_EQ(r.ReadRec(recNo), 0);
    r.DataFile->CurRecNo = recNo;
    const std::vector<uint8_t> old = r.DataFile->RecBuffer;
    r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 2, title);
    bool keysChanged = false;
    ASSERT_EQ(r.ReplaceRecord(old.data(), keysChanged, false, false, false, 0), 0);
  };
  ASSERT_EQ(r.AcquireLock(true), 0);
  qlntest::FailingFileApi api;
  {
    win::ScopedFileApi useApi{&api};
    api.Arm(qlntest::fcOpen, -1);
    for (int32_t recNo = 1; recNo <= 40; ++recNo) replace(recNo, "changed " + std::to_string(recNo));
    // The list file is read at the first change only: the files opened do
    // not grow with the changes (a list read per change opens 40).
    EXPECT_LT(api.Counted(), 10);
    api.Disarm();
  }
  EXPECT_EQ(Search("zulu"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
  // A build inside the access writes the list: the next change reads it
  // again and makes the index outdated once more.
  ASSERT_EQ(QlnFullTextBuild::RefreshFulltextIndex(session, docs, "Words", 0, nullptr, links, keywords, records), 0);
  replace(41, "zulu");
  EXPECT_EQ(Search("zulu"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
  ASSERT_EQ(r.ReleaseLock(true), 0);
  // Seen by the next access too, from the list file.
  CloseTables();
  OpenTables();
  EXPECT_EQ(Search("zulu"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
}

TEST_P(FullTextSearch, ARecordUpdateKeepsTheIndexCurrent) {
  ASSERT_EQ(Create(), 0);
  QlnFullTextBuild::TScanParams p;
  ASSERT_EQ(QlnFullTextBuild::CompileColumns(session, docs, "Title, Body", p.Columns), 0);
  // Appended records indexed one by one, in order, as they come.
  for (const qlntest::TDoc& d : qlntest::MakeCorpus(41, 3)) {
    Append(d);
    const int32_t n = Docs().DataFile->RecCount;
    ASSERT_EQ(Docs().ReadRec(n), 0);
    Docs().DataFile->CurRecNo = n;
    ASSERT_EQ(QlnFullTextBuild::ScanRecNew(session, docs, rel, kw, p), 0);
  }
  ExpectModel();
  // An update does not remove the old words of an edited record: after an
  // edit in place the index stays outdated until it is built again.
  QlnRelation::TQlnRelation& r = Docs();
  ASSERT_EQ(r.ReadRec(2), 0);
  r.DataFile->CurRecNo = 2;
  const std::vector<uint8_t> old = r.DataFile->RecBuffer;
  r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 2, "zulu");
  bool keysChanged = false;
  ASSERT_EQ(r.ReplaceRecord(old.data(), keysChanged, false, true, false, 0), 0);
  ASSERT_EQ(QlnFullTextBuild::ScanRecNew(session, docs, rel, kw, p), 0);
  EXPECT_EQ(Search("zulu"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
}

TEST_P(FullTextSearch, DefinitionsSurviveReopening) {
  qlntest::WriteHostFile(dir.File("stop.txt"), "beta\r\nGAMMA\r\n");
  ASSERT_EQ(Create(0, 0, 0, dir.File("stop.txt"), "'"), 0);
  CloseTables();
  OpenTables();
  const QlnFTIndex::TFullTextIndex* d = Docs().FullTextIndexes->FindFullTextIndex("Words");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->IndexedFields, "Title, Body");
  EXPECT_EQ(d->ExtraWordChars, "'");
  EXPECT_EQ(d->ContraIndex, (std::vector<std::string>{"beta", "GAMMA"}));
  EXPECT_TRUE(d->Built);
  EXPECT_EQ(Search("beta+gamma"), std::vector<int32_t>{});  // stop words
  EXPECT_EQ(Search("alpha"), Expected(Has("alpha")));
  Append(qlntest::MakeCorpus(3, 1)[0]);
  links = keywords = records = -1;
  ASSERT_EQ(QlnFullTextBuild::RefreshFulltextIndex(session, docs, "Words", 0, nullptr, links, keywords, records), 0);
  EXPECT_EQ(records, 121);
  EXPECT_EQ(Search("alpha"), Expected(Has("alpha")));
  // No definition of that column: nothing happens, the counts stay.
  links = keywords = records = -1;
  EXPECT_EQ(QlnFullTextBuild::RefreshFulltextIndex(session, docs, "Other", 0, nullptr, links, keywords, records), 0);
  EXPECT_EQ(links, -1);
  EXPECT_EQ(records, -1);
}

// What a build leaves in the relation table: its link records and, per
// index, the keys in order and the shape of the tree.
struct TLinkImage {
  std::vector<std::vector<uint8_t>> Records;
  std::vector<std::vector<std::vector<uint8_t>>> Keys;  // per slot 1, 2
  std::vector<std::vector<int32_t>> Shape;              // page size, pages, depth, key count
  bool operator==(const TLinkImage&) const = default;
};

TLinkImage ImageOf(QlnRelation::TQlnRelation& rel) {
  TLinkImage image;
  QlnDataFile::TQlnDataFile& data = *rel.DataFile;
  for (int32_t n = 1; n <= data.RecCount; ++n) {
    EXPECT_EQ(data.ReadRec(n), 0);
    image.Records.push_back(data.RecBuffer);
  }
  for (uint8_t slot : {uint8_t{1}, uint8_t{2}}) {
    EXPECT_TRUE(rel.CheckIndexOpen(slot, true));
    Qln00::TIndexFile& index = *rel.IndexFiles[slot];
    uint16_t keySize = 0;
    Qln00::CalcIndSize(index.Header.Vector, keySize);
    std::vector<std::vector<uint8_t>> keys;
    QlnRelation::TKeyBuffer key{};
    for (int16_t r = index.Erster_Index(key); r == 0; r = index.Naechster_Index(key))
      keys.emplace_back(key.begin(), key.begin() + keySize);
    image.Keys.push_back(std::move(keys));
    image.Shape.push_back({index.BTree->PageSize(), index.BTree->PageCount(), index.BTree->Depth(),
                           index.Header.KeyCount});
  }
  return image;
}

TEST_P(FullTextSearch, ABuildBeyondOneSortGivesTheIndexOfOneSort) {
  // Batches of a few links each; the keys of one batch exceed what the
  // relation table sorts at once, so every batch goes out as a sorted run
  // and the runs are merged into the indexes.
  for (uint16_t options : {uint16_t{0}, QlnFullTextBuild::ftoIndexOnly}) {
    ASSERT_EQ(Create(options, 0, 64), 0);
    const int32_t oneSortLinks = links;
    const TLinkImage oneSort = ImageOf(Rel());
    Rel().BuildSortBytes = 64;
    ASSERT_EQ(Create(options, 0, 64), 0) << options;
    EXPECT_EQ(links, oneSortLinks);
    const TLinkImage runs = ImageOf(Rel());
    EXPECT_TRUE(runs == oneSort) << options;
    EXPECT_EQ(runs.Keys[0].size() + runs.Keys[1].size(), static_cast<size_t>(options ? links : 2 * links));
    if (!options) {
      // Each key names its link record, which holds the key's link value.
      for (const std::vector<std::vector<uint8_t>>& keys : runs.Keys) {
        std::set<int32_t> named;
        for (const std::vector<uint8_t>& key : keys) {
          int32_t recNo = 0, value = 0, held = 0;
          std::memcpy(&recNo, key.data(), 4);
          std::memcpy(&value, key.data() + 4, 4);
          ASSERT_TRUE(recNo >= 1 && recNo <= links) << recNo;
          named.insert(recNo);
          const std::vector<uint8_t>& record = runs.Records[static_cast<size_t>(recNo - 1)];
          const bool recordSide = &keys == &runs.Keys[0];
          Rel().DataFile->GetLinkValue(record.data(), Rel().DataFile->VRecNr(recordSide ? 1 : 2), held);
          EXPECT_EQ(held, value) << recNo;
        }
        EXPECT_EQ(named.size(), static_cast<size_t>(links));
      }
    }
    ExpectModel();
    // The runs go to the private directory: where no file can be made
    // there, the build fails and leaves no links; one sort needs none.
    const std::string privateDir = session.Services->PrivateDir;
    session.Services->PrivateDir = dir.File("docs.dat") + "\\";
    EXPECT_EQ(Create(options, 0, 64), -QlnErr::ErrorWritingIndex);
    EXPECT_EQ(session.Services->LastError, -QlnErr::ErrorWritingIndex);
    const TLinkImage failed = ImageOf(Rel());
    EXPECT_TRUE(failed.Records.empty());
    EXPECT_TRUE(failed.Keys[0].empty() && failed.Keys[1].empty());
    EXPECT_EQ(failed.Shape[0][3] + failed.Shape[1][3], 0);
    EXPECT_EQ(Search("alpha"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
    Rel().BuildSortBytes = size_t{64} << 20;
    ASSERT_EQ(Create(options, 0, 64), 0);
    EXPECT_TRUE(ImageOf(Rel()) == oneSort);
    session.Services->PrivateDir = privateDir;
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, FullTextSearch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Container" : "Directory"; });

class FullTextBuild : public qlntest::FullTextTest {
 protected:
  void SetUp() override { OpenDatabase(false); }
};

TEST_F(FullTextBuild, SixteenDefinitionsAreTheMost) {
  AppendAll(qlntest::MakeCorpus(1, 3));
  for (int i = 1; i <= 16; ++i) Docs().FullTextIndexes->CreateNewFullTextIndex()->RelationField = "F" + std::to_string(i);
  links = keywords = records = -1;
  EXPECT_EQ(Create(), -QlnErr::ValueListTooLong);
  EXPECT_EQ(links, 0);
  EXPECT_EQ(keywords, 0);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(session.Services->LastError, -150);
}

// A memo gives the words of its lines (QlnText's list of the memo's text):
// lines cut within a long run, at a blank or at a line end, with and
// without HTML, and with blanks or line ends among the extra characters.
TEST_F(FullTextBuild, AMemoGivesTheWordsOfItsLines) {
  const std::string texts[] = {
      std::string(254, 'a') + "b cd",
      std::string(255, 'a') + " next",
      std::string(300, 'x') + "\r\n\r\nyz\rtail",
      "one\ntwo\r\nthree\rfour  five ",
      std::string(250, 'q') + " <b>bo\r\nld</b> M&uu\r\nml;ller &amp;rest <open",
      "",
  };
  for (const std::string& text : texts) Append({"", text});
  QlnDataFile::TQlnDataFile& f = *Docs().DataFile;
  using W = std::vector<std::string>;
  for (int32_t n = 1; n <= f.RecCount; ++n) {
    ASSERT_EQ(f.ReadRec(n), 0);
    std::string stored;
    ASSERT_EQ(Docs().ReadMemoString(f.RecBuffer.data(), f.VRecNr(3), stored, -1, false), 0);
    for (uint16_t options : {uint16_t{0}, uint16_t{8}}) {
      for (const char* extra : {"", " ", "\r\n", "1"}) {
        W lines, memo;
        QlnFullTextWords::TWordScanner model(options, extra, nullptr,
                                             [&](std::string_view w) { lines.emplace_back(w); });
        QlnText::TTextZeile* list = QlnText::CreateTextListFromAnsiString(stored);
        model.StartColumn();
        model.TakeLines(list);
        QlnText::LoescheText(list);
        QlnFullTextWords::TWordScanner s(options, extra, nullptr, [&](std::string_view w) { memo.emplace_back(w); });
        ASSERT_EQ(s.TakeColumn(Docs(), 3, f.RecBuffer.data()), 0);
        EXPECT_EQ(memo, lines) << "record " << n << " options " << options << " extra " << extra;
      }
    }
  }
}

TEST_F(FullTextBuild, OptionsKeepAndAddNoKeywords) {
  // The keyword table's counter is past every keyword's ID.
  auto counterPassesIds = [&](const char* build) {
    int32_t next = 0;
    ASSERT_EQ(Kw().DataFile->DoGetRecordId(next), 0) << build;
    for (const auto& [w, k] : KeywordTable()) EXPECT_GT(next, k.Id) << build << " " << w;
  };
  AppendAll({{"red green", ""}, {"green blue", ""}});
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(keywords, 3);
  const auto before = KeywordTable();
  EXPECT_EQ(before.size(), 3u);
  counterPassesIds("new");
  Append({"yellow red", ""});
  // Keep: the known words keep their IDs, the new one takes the next.
  ASSERT_EQ(Create(QlnFullTextBuild::ftoKeepKeywords), 0);
  auto after = KeywordTable();
  for (const auto& [w, k] : before) EXPECT_EQ(after[w].Id, k.Id) << w;
  EXPECT_GT(after["yellow"].Id, 3);
  counterPassesIds("keep");
  EXPECT_EQ(Search("yellow"), (std::vector<int32_t>{3}));
  // Keep and add none: a new word is not indexed.
  Append({"purple", ""});
  ASSERT_EQ(Create(QlnFullTextBuild::ftoKeepKeywords | QlnFullTextBuild::ftoNoNewKeywords), 0);
  EXPECT_EQ(Search("purple"), std::vector<int32_t>{});
  EXPECT_EQ(Search("red"), (std::vector<int32_t>{1, 3}));
  // Frequencies: the number of records with the word.
  for (const auto& [w, k] : KeywordTable()) EXPECT_EQ(k.Frequency, w == "green" || w == "red" ? 2 : 1) << w;
  // No scan without keeping: the keyword table is emptied, the links stay.
  const int32_t relCount = Rel().DataFile->RecCount;
  ASSERT_EQ(Create(QlnFullTextBuild::ftoNoScan), 0);
  EXPECT_EQ(Kw().DataFile->RecCount, 0);
  EXPECT_EQ(Rel().DataFile->RecCount, relCount);
}

TEST_F(FullTextBuild, IndexOnlyLinks) {
  AppendAll(qlntest::MakeCorpus(21, 40));
  ASSERT_EQ(Create(QlnFullTextBuild::ftoIndexOnly), 0);
  EXPECT_EQ(Rel().DataFile->RecCount, -1);  // the links live in the keyword-side index alone
  for (const char* w : {"alpha", "zeta", "M\xFCller"}) EXPECT_EQ(Search(w), Expected(Has(w))) << w;
  CloseTables();
  OpenTables();
  for (const char* w : {"alpha", "zeta", "M\xFCller"}) EXPECT_EQ(Search(w), Expected(Has(w))) << w;
  ASSERT_EQ(Create(), 0);  // and back to link records
  EXPECT_EQ(Rel().DataFile->RecCount, links);
  EXPECT_EQ(Search("alpha"), Expected(Has("alpha")));
}

TEST_F(FullTextBuild, WeightsSelectLinks) {
  std::vector<qlntest::TDoc> corpus = qlntest::MakeCorpus(8, 30);
  for (size_t i = 0; i < corpus.size(); ++i) corpus[i].Weight = static_cast<int16_t>(1 << (i % 3));
  AppendAll(corpus);
  QlnFullTextBuild::TScanParams p;
  ASSERT_EQ(QlnFullTextBuild::CompileColumns(session, docs, "Title, Body", p.Columns), 0);
  p.WeightColumn = 5;
  ASSERT_GT(QlnFullTextBuild::ScanRecsNew(session, docs, rel, kw, p), 0);
  for (int32_t mask : {0, 1, 2, 5}) {
    const std::vector<int32_t> found = Search("alpha+gamma", "", mask);
    std::vector<int32_t> expected;
    for (int32_t n : Expected([](const WordSet& s) { return Has("alpha")(s) || Has("gamma")(s); }))
      if (mask == 0 || (model[static_cast<size_t>(n - 1)].Weight & mask) != 0) expected.push_back(n);
    EXPECT_EQ(found, expected) << mask;
  }
}

TEST_F(FullTextBuild, AnIndexTooLargeForItsPagesGrowsThemOrFailsCleanly) {
  AppendAll(qlntest::MakeCorpus(31, 150));
  ASSERT_EQ(Create(), 0);
  const int32_t linkCount = links;
  const auto keywordTable = KeywordTable();
  const uint8_t recSlot = static_cast<uint8_t>(3 - QlnFullTextBuild::KeywordSideSlot(Rel(), Kw().GetRltnHdl()));
  const TLinkImage built = ImageOf(Rel());
  const int32_t recPages = built.Shape[recSlot - 1][1];
  const int32_t kwPages = built.Shape[2 - recSlot][1];
  ASSERT_GT(recPages, 2 * kwPages);  // 8-byte keys have small pages
  QlnFullTextBuild::TScanParams p;
  ASSERT_EQ(QlnFullTextBuild::CompileColumns(session, docs, "Title, Body", p.Columns), 0);
  // Too few pages at any page size: the build fails and leaves no links;
  // the keyword table stays as it was.
  p.IndexPageLimit = 1;
  EXPECT_EQ(QlnFullTextBuild::ScanRecsNew(session, docs, rel, kw, p), -QlnErr::ErrorWritingIndex);
  EXPECT_EQ(session.Services->LastError, -QlnErr::ErrorWritingIndex);
  const TLinkImage failed = ImageOf(Rel());
  EXPECT_TRUE(failed.Records.empty());
  EXPECT_TRUE(failed.Keys[0].empty() && failed.Keys[1].empty());
  EXPECT_EQ(KeywordTable().size(), keywordTable.size());
  // Fewer pages than the record-side index takes at its page size: it is
  // made anew with larger pages, and the build is whole.
  p.IndexPageLimit = recPages * 3 / 4;
  EXPECT_EQ(QlnFullTextBuild::ScanRecsNew(session, docs, rel, kw, p), linkCount);
  const TLinkImage grown = ImageOf(Rel());
  EXPECT_GT(grown.Shape[recSlot - 1][0], built.Shape[recSlot - 1][0]);
  EXPECT_LT(grown.Shape[recSlot - 1][1], recPages);
  EXPECT_EQ(grown.Shape[2 - recSlot], built.Shape[2 - recSlot]);
  EXPECT_TRUE(grown.Records == built.Records && grown.Keys == built.Keys);
  CloseTables();
  OpenTables();
  for (const char* w : {"alpha", "zeta", "M\xFCller"}) EXPECT_EQ(Search(w), Expected(Has(w))) << w;
  EXPECT_TRUE(ImageOf(Rel()).Keys == built.Keys);
}

TEST_F(FullTextBuild, TheSearchChecksItsLinkTables) {
  AppendAll(qlntest::MakeCorpus(4, 10));
  ASSERT_EQ(Create(), 0);
  QlnFullTextSearch::TLinkTables none{};
  EXPECT_EQ(SearchWith("alpha", "", 0, none), std::vector<int32_t>{});  // no link table: no record
  QlnFullTextSearch::TLinkTables twice{};
  twice[0] = twice[9] = session.CalcRltnHdl(rel);
  EXPECT_EQ(SearchWith("alpha", "", 0, twice), Expected(Has("alpha")));
}

TEST_F(FullTextBuild, HtmlMemoBecomesText) {
  AppendAll({{"t", "<p>M&uuml;ller &amp; S&ouml;hne</p>\r\n<b>x</b> &unknown; &lt;"}, {"plain", "no markup"}});
  ASSERT_EQ(Docs().ReadRec(1), 0);
  Docs().DataFile->CurRecNo = 1;
  ASSERT_EQ(QlnFullTextWords::ConvMemoNew(Docs(), 3), 0);
  std::string text;
  ASSERT_EQ(Docs().ReadRec(1), 0);
  ASSERT_EQ(Docs().ReadMemoString(nullptr, 3, text, 1000, false), 0);
  EXPECT_EQ(text, "M\xFCller & S\xF6hne\r\nx &unknown; <");
  ASSERT_EQ(Docs().ReadRec(2), 0);
  Docs().DataFile->CurRecNo = 2;
  const std::vector<uint8_t> before = Docs().DataFile->RecBuffer;
  ASSERT_EQ(QlnFullTextWords::ConvMemoNew(Docs(), 3), 0);
  EXPECT_EQ(Docs().DataFile->RecBuffer, before);  // nothing to convert: the record stays
  EXPECT_EQ(QlnFullTextWords::ConvMemoNew(Docs(), 2), 44);  // no memo column
}

TEST_F(FullTextBuild, AnEmptyTableGivesNoLinks) {
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(links, 0);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(Rel().DataFile->RecCount, 0);
  EXPECT_EQ(Search("anything"), std::vector<int32_t>{});
}

TEST_F(FullTextBuild, HtmlText) {
  AppendAll({{"caf&eacute;", "<p>M&uuml;ller <b>bold</b>wo<i>rd</i></p>"}, {"plain", "uuml"}});
  ASSERT_EQ(Create(QlnFullTextBuild::ftoHtml), 0);
  EXPECT_EQ(Search("m\xFCller"), (std::vector<int32_t>{1}));
  EXPECT_EQ(Search("caf\xC9"), (std::vector<int32_t>{1}));
  EXPECT_EQ(Search("bold,wo,rd"), (std::vector<int32_t>{1}));
  EXPECT_EQ(Search("uuml"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Search("p+b+i"), std::vector<int32_t>{});
}

// The first file's name is a word no temporary directory's name holds (the
// third value is a path through that directory).
TEST_F(FullTextBuild, FilesNamedByValuesOnlyWhenAllowedAndInsideTheirDirectory) {
  std::filesystem::create_directory(dir.File("texts"));
  qlntest::WriteHostFile(dir.File("texts/quillonpage.txt"), "inside words\r\n");
  qlntest::WriteHostFile(dir.File("secret.txt"), "outside\r\n");
  AppendAll({{"#quillonpage.txt", ""}, {"#../secret.txt", ""}, {"#" + dir.File("secret.txt"), ""}, {"#missing.txt", ""}});
  // Off by default: the values are text.
  ASSERT_EQ(Create(QlnFullTextBuild::ftoFiles), 0);
  EXPECT_EQ(Search("inside"), std::vector<int32_t>{});
  EXPECT_EQ(Search("quillonpage,txt"), (std::vector<int32_t>{1}));
  session.FullTextFileDirectory = dir.File("texts");
  ASSERT_EQ(Create(QlnFullTextBuild::ftoFiles), 0);
  EXPECT_EQ(Search("inside,words"), (std::vector<int32_t>{1}));
  EXPECT_EQ(Search("outside"), std::vector<int32_t>{});
  EXPECT_EQ(Search("secret+txt+missing"), std::vector<int32_t>{});
  // The directory alone does not do it: the definition must ask for it.
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(Search("inside"), std::vector<int32_t>{});
}

TEST_F(FullTextBuild, AColumnListThatDoesNotCompileLeavesTheCounts) {
  AppendAll(qlntest::MakeCorpus(1, 3));
  EXPECT_LT(QlnFullTextBuild::CreateFullTextIndex(session, docs, "Words", "Title, NoSuchColumn", "", 0, 0, "", 0, 0,
                                                  nullptr, links, keywords, records),
            0);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(Search("alpha"), std::vector<int32_t>{QlnCode::FullTextIndexOutdated});
  EXPECT_LT(QlnFullTextBuild::CreateFullTextIndex(session, docs, "Title", "Title", "", 0, 0, "", 0, 0, nullptr, links,
                                                  keywords, records),
            0);  // no relation column
}

TEST_F(FullTextBuild, RecordUpdateAddsLinks) {
  AppendAll({{"red green", ""}, {"green", ""}});
  ASSERT_EQ(Create(), 0);
  Append({"green violet green", ""});
  QlnFullTextBuild::TScanParams p;
  ASSERT_EQ(QlnFullTextBuild::CompileColumns(session, docs, "Title", p.Columns), 0);
  ASSERT_EQ(Docs().ReadRec(3), 0);
  Docs().DataFile->CurRecNo = 3;
  ASSERT_EQ(QlnFullTextBuild::ScanRecNew(session, docs, rel, kw, p), 0);
  EXPECT_EQ(Rel().DataFile->RecCount, 3 + 2);
  auto frequency = KeywordTable();
  EXPECT_EQ(frequency["green"].Frequency, 4);  // each occurrence counts
  EXPECT_EQ(frequency["violet"].Frequency, 1);
}

}  // namespace
