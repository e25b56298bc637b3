// A session with an indexed table "docs" (record IDs, a title, a memo body
// and the relation column "Words"), its relation table "Words.rel" and the
// keyword table "kw" (Keyword, Frequency, Id), in a directory or in a
// container database, and a brute-force model of what a keyword search
// must find: the words of each document, found by a tokenizer of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "EmptyContainer.h"
#include "SessionFixture.h"
#include "foundation/QlnBitArray.h"
#include "sessions/QlnFullTextBuild.h"
#include "sessions/QlnFullTextSearch.h"

namespace qlntest {

// Upper case of a Windows-1252 letter.
inline char UpperAnsi(char c) {
  const auto u = static_cast<uint8_t>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
  if (u == 0x9A || u == 0x9C) return static_cast<char>(u - 16);
  if (u == 0xFF) return static_cast<char>(0x9F);
  return c;
}
inline std::string UpperText(std::string s) {
  for (char& c : s) c = UpperAnsi(c);
  return s;
}
inline bool IsLetter(char c) {
  const auto u = static_cast<uint8_t>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == 138 || u == 140 || u == 154 || u == 156 ||
         u == 159 || u == 181 || (u >= 192 && u != 215 && u != 247);
}
// "*" any run, "?" one character; both upper case already.
inline bool Wild(const std::string& text, const std::string& pattern, size_t t = 0, size_t p = 0) {
  if (p == pattern.size()) return t == text.size();
  if (pattern[p] == '*') return Wild(text, pattern, t, p + 1) || (t < text.size() && Wild(text, pattern, t + 1, p));
  return t < text.size() && (pattern[p] == '?' || pattern[p] == text[t]) && Wild(text, pattern, t + 1, p + 1);
}

// A document: its title and body.
struct TDoc {
  std::string Title;
  std::string Body;
  int16_t Weight = 0;
  std::set<std::string> Words() const {  // upper case
    std::set<std::string> w;
    std::string cur;
    for (char c : Title + " " + Body + " ") {
      if (IsLetter(c)) {
        cur += UpperAnsi(c);
      } else if (!cur.empty()) {
        w.insert(cur);
        cur.clear();
      }
    }
    return w;
  }
};

// Documents of a fixed seed over a small vocabulary with letters of any
// case and of Windows-1252, words sharing prefixes, and bodies long enough
// to span several memo lines.
inline std::vector<TDoc> MakeCorpus(uint32_t seed, int n) {
  static const std::vector<std::string> vocabulary = {
      "alpha", "Alps",   "alpine", "beta",  "BETTER", "bet",   "gamma",  "Delta",   "delta",  "epsilon",
      "zeta",  "eta",    "theta",  "iota",  "kappa",  "lambda", "M\xFCller", "Stra\xDF" "e", "\xC6ther",
      "omega", "omikron", "rho",   "sigma", "tau",    "upsilon", "phi",   "chi",     "psi",    "database"};
  std::mt19937 rng(seed);
  std::vector<TDoc> docs;
  for (int i = 0; i < n; ++i) {
    TDoc d;
    auto pick = [&] {
      // A skewed choice: low indexes far more often.
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      return vocabulary[static_cast<size_t>(u * u * static_cast<double>(vocabulary.size()))];
    };
    for (int k = 0, m = 1 + static_cast<int>(rng() % 3); k < m; ++k) d.Title += (k ? " " : "") + pick();
    for (int k = 0, m = static_cast<int>(rng() % 90); k < m; ++k) d.Body += pick() + (rng() % 7 == 0 ? ", " : " ");
    docs.push_back(std::move(d));
  }
  return docs;
}

class FullTextTest : public ::testing::Test {
 protected:
  void OpenDatabase(bool container) {
    if (container) {
      const std::string path = dir.File("db.qlnd");
      qlntest::MakeEmptyContainer(path);
      session.SetLocation(path);
    } else {
      session.SetLocation(dir.Path());
    }
    ASSERT_EQ(session.Open(1), 0);
    ASSERT_EQ(MakeTable(session, "docs.dat",
                        {{"Nr", QlnDataFile::ctAutoInc, 1, "Nr"},
                         {"Title", QlnDataFile::ctString, 60},
                         {"Body", QlnDataFile::ctMemo, 10},
                         {"Words", QlnDataFile::ctRelation, 0, "kw"},
                         {"Weight", QlnDataFile::ctSmallInt, 2}}),
              0);
    ASSERT_EQ(MakeTable(session, "Words.rel",
                        {{"L1", QlnDataFile::ctLink, 4, "docs"}, {"L2", QlnDataFile::ctLink, 4, "kw"}}),
              0);
    ASSERT_EQ(MakeTable(session, "kw.dat",
                        {{"Keyword", QlnDataFile::ctString, 40},
                         {"Frequency", QlnDataFile::ctSmallInt, 2},
                         {"Id", QlnDataFile::ctAutoInc, 1, "Keyword"}}),
              0);
    OpenTables();
  }
  void OpenTables() {
    ASSERT_EQ(session.OpenRelation("kw", "", 0, 0x0F, false, true), 1);
    ASSERT_EQ(session.OpenRelation("docs", "", 0, 0x0F, true, true), 2);
    docs = 2;
    rel = session.FindRltnIdx("Words.rel");
    ASSERT_NE(rel, 0);
    kw = 1;
  }
  void CloseTables() {
    ASSERT_EQ(session.CloseRelation(docs, QlnSession::rfmAll), 0);
    ASSERT_EQ(session.CloseRelation(kw, QlnSession::rfmNone), 0);
  }
  QlnRelation::TQlnRelation& Docs() { return *session.GetRelation(docs); }
  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(rel); }
  QlnRelation::TQlnRelation& Kw() { return *session.GetRelation(kw); }

  void Append(const TDoc& d) {
    QlnRelation::TQlnRelation& r = Docs();
    r.DataFile->NewDat();
    r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 2, d.Title);
    ASSERT_EQ(r.WriteMemoString(nullptr, 3, d.Body), 0);
    r.DataFile->SetSmallInt(r.DataFile->RecBuffer.data(), r.DataFile->VRecNr(5), false, d.Weight);
    ASSERT_EQ(r.SetAutoNum(), 0);
    ASSERT_EQ(r.AppendRec(true, 0), 0);
    model.push_back(d);
  }
  void AppendAll(const std::vector<TDoc>& corpus) {
    for (const TDoc& d : corpus) Append(d);
  }
  // Deletes record recNo; the last record moves into its place.
  void Delete(int32_t recNo) {
    QlnRelation::TQlnRelation& r = Docs();
    r.DataFile->CurRecNo = recNo;
    ASSERT_EQ(r.ReadRec(recNo), 0);
    bool notAdvanced = false;
    ASSERT_EQ(r.DelRec(true, false, 0, notAdvanced), 0);
    model[static_cast<size_t>(recNo - 1)] = model.back();
    model.pop_back();
  }

  int16_t Create(uint16_t options = 0, int32_t maxFrequency = 0, int32_t memoryLimit = 0,
                 const std::string& stopFile = "", const std::string& extra = "") {
    return session.CreateFullTextIndex(docs, "Words", "Title, Body", extra, 0, maxFrequency, stopFile, options,
                                       memoryLimit, nullptr, links, keywords, records);
  }
  // The keyword table: each keyword with its ID and frequency.
  struct TKeyword {
    int32_t Id = 0;
    int16_t Frequency = 0;
  };
  std::map<std::string, TKeyword> KeywordTable() {
    std::map<std::string, TKeyword> m;
    QlnDataFile::TQlnDataFile& f = *Kw().DataFile;
    for (int32_t n = 1; n <= f.RecCount; ++n) {
      EXPECT_EQ(f.ReadRec(n), 0);
      std::string w;
      f.GetAsString(f.RecBuffer.data(), 1, w, 255);
      TKeyword& k = m[w];
      f.GetRecordId(f.RecBuffer.data(), k.Id);
      f.GetSmallInt(f.RecBuffer.data(), 2, k.Frequency);
    }
    return m;
  }
  QlnFullTextSearch::TLinkTables LinkTables() const {
    QlnFullTextSearch::TLinkTables t{};
    t[0] = session.CalcRltnHdl(rel);
    return t;
  }
  // The record numbers the search finds, or {code} for a negative code.
  std::vector<int32_t> Search(const std::string& condition, const std::string& operators = "",
                              int32_t weightMask = 0) {
    return SearchWith(condition, operators, weightMask, LinkTables());
  }
  std::vector<int32_t> SearchWith(const std::string& condition, const std::string& operators, int32_t weightMask,
                                  const QlnFullTextSearch::TLinkTables& linkTables) {
    const int32_t n = Docs().DataFile->RecCount;
    QlnBitArray::TQlnBitArray bits(n + 1);
    const int32_t r = QlnFullTextSearch::MarkRecordsBit(session.CalcRltnHdl(docs), session.CalcRltnHdl(kw), condition,
                                                        "", operators, linkTables, weightMask, bits);
    if (r < 0) return {r};
    std::vector<int32_t> found;
    for (int32_t i = 1; i <= n; ++i)
      if (bits.TestBit(i)) found.push_back(i);
    EXPECT_EQ(static_cast<size_t>(r), found.size());
    return found;
  }
  // The records of the model whose word sets satisfy test.
  std::vector<int32_t> Expected(const std::function<bool(const std::set<std::string>&)>& test) const {
    std::vector<int32_t> found;
    for (size_t i = 0; i < model.size(); ++i)
      if (test(model[i].Words())) found.push_back(static_cast<int32_t>(i + 1));
    return found;
  }

  TempDir dir;
  QlnSession::TQlnSession session;
  QlnServices::TQlnRltnIdx docs = 0, rel = 0, kw = 0;
  std::vector<TDoc> model;
  int32_t links = -1, keywords = -1, records = -1;
};

// Word-set predicates of the model.
inline auto Has(const std::string& word) {
  return [w = UpperText(word)](const std::set<std::string>& s) { return s.count(w) != 0; };
}
inline auto Matches(const std::string& pattern) {
  return [p = UpperText(pattern)](const std::set<std::string>& s) {
    for (const std::string& w : s)
      if (Wild(w, p)) return true;
    return false;
  };
}

}  // namespace qlntest
