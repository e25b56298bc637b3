// Table cursors on an index-only table (the links of a full-text index kept
// in their keyword-side index alone), as the viewer opens one: walks in
// both directions, by number and by index, positioning, searches and marks,
// against the links the model of the indexed table gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FullTextFixture.h"
#include "CursorFixture.h"
#include "platform/CodePages.h"
#include "sessions/QlnBrowser.h"

namespace {

using Link = std::pair<int32_t, int32_t>;  // keyword ID, record number of the link

class IndexOnlyCursor : public qlntest::FullTextTest {
 protected:
  void SetUp() override {
    OpenDatabase(false);
    AppendAll(qlntest::MakeCorpus(13, 25));
    ASSERT_EQ(Create(QlnFullTextBuild::ftoIndexOnly), 0);
    ASSERT_EQ(Rel().DataFile->RecCount, -1);
    for (const auto& [word, k] : KeywordTable()) ids[qlntest::UpperText(word)] = k.Id;
    for (size_t i = 0; i < model.size(); ++i)
      for (const std::string& w : model[i].Words()) keywordIds.push_back(ids.at(w));
    std::sort(keywordIds.begin(), keywordIds.end());
    ASSERT_EQ(static_cast<int32_t>(keywordIds.size()), links);
  }
  void TearDown() override {
    for (auto& c : cursors) c->UnregisterHandle();
    cursors.clear();
  }
  QlnBrowser::TQlnBrowser& NewCursor() {
    auto c = std::make_unique<QlnBrowser::TQlnBrowser>(0, &session, rel);
    EXPECT_NE(c->RegisterHandle(), 0);
    EXPECT_EQ(c->Open(), 0);
    cursors.push_back(std::move(c));
    return *cursors.back();
  }
  // The link in the cursor's record: its keyword ID and the record number
  // the key names.
  Link LinkOf(QlnBrowser::TQlnBrowser& c) {
    std::string keyword;
    EXPECT_EQ(c.GetFieldAsString(c.RecBuffer.data(), "L2", keyword, 255), 0);
    return {std::stoi(keyword.empty() ? "0" : keyword), c.CurRecNo};
  }
  std::vector<Link> Walk(QlnBrowser::TQlnBrowser& c, bool forward) {
    std::vector<Link> seen;
    if ((forward ? c.First() : c.Last()) != 1) return seen;
    do seen.push_back(LinkOf(c));
    while (c.MoveBy(forward ? 1 : -1) == 0 && seen.size() <= keywordIds.size() * 2);
    return seen;
  }

  std::map<std::string, int32_t> ids;
  std::vector<int32_t> keywordIds;  // of every link, ascending
  std::vector<std::unique_ptr<QlnBrowser::TQlnBrowser>> cursors;
};

TEST_F(IndexOnlyCursor, WalksEveryLinkBothWays) {
  QlnBrowser::TQlnBrowser& c = NewCursor();
  // In key order: by keyword ID, each link once, each under its own number.
  const std::vector<Link> forward = Walk(c, true);
  std::vector<int32_t> walked;
  std::set<int32_t> numbers;
  for (const Link& l : forward) {
    walked.push_back(l.first);
    numbers.insert(l.second);
  }
  EXPECT_EQ(walked, keywordIds);
  EXPECT_EQ(numbers.size(), keywordIds.size());
  std::vector<Link> backward = Walk(c, false);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);
}

TEST_F(IndexOnlyCursor, SearchesAndMarksFindTheLinksOfAKeyword) {
  QlnBrowser::TQlnBrowser& c = NewCursor();
  const std::vector<Link> all = Walk(c, true);
  for (const char* word : {"ALPHA", "ZETA"}) {
    const int32_t id = ids.at(word);
    std::set<int32_t> links;
    for (const Link& l : all)
      if (l.first == id) links.insert(l.second);
    ASSERT_FALSE(links.empty()) << word;
    const std::u16string condition = u"L2 = " + rtl::AnsiToWide(std::to_string(id));
    // Marked: every link of the keyword, and only those.
    ASSERT_EQ(c.UnMark(), 0);
    EXPECT_EQ(c.Mark(condition, 1, nullptr), static_cast<int32_t>(links.size())) << word;
    const qlntest::Numbers marked = qlntest::MarkNumbers(c.FilterMarks);
    EXPECT_EQ(std::set<int32_t>(marked.begin(), marked.end()), links) << word;
    EXPECT_EQ(marked.size(), links.size()) << word;
    // The marks walked from the first, each read with its keyword.
    std::set<int32_t> visited;
    for (int16_t r = c.GotoMark(1, true); r == 1 && visited.size() <= links.size(); r = c.GotoMark(1, false)) {
      EXPECT_EQ(LinkOf(c).first, id) << word;
      visited.insert(c.CurRecNo);
    }
    EXPECT_EQ(visited, links) << word;
    // A search that stops at the first link of the keyword, and reads it.
    ASSERT_EQ(c.First(), 1);
    EXPECT_EQ(c.Mark(condition, 5, nullptr), 1) << word;
    EXPECT_EQ(LinkOf(c).first, id) << word;
    EXPECT_TRUE(links.count(c.CurRecNo)) << word;
  }
}

}  // namespace
