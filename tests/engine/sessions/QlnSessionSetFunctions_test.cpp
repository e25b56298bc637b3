// The set functions Exists, Sel, Link, LinkCount and LinkSum over the
// records linked to the primary table's current record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnStack.h"
#include "platform/CodePages.h"

namespace {

using qlntest::MakeTable;
using QlnDataFile::ctAutoInc;
using QlnDataFile::ctFloat;
using QlnDataFile::ctLink;

// Artists 1..3; songs link to their artist: s1 (2.5 min) and s2 (4) of A1,
// s3 (3) of A3; A2 has none. Lines of songs (a third table linked to the
// songs) give combinations of two linked tables.
class SetFunctions : public qlntest::SessionTest {
 protected:
  static constexpr uint8_t kArtist = 1, kSong = 2, kLine = 3;

  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "artist.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Name"}}), 0);
    ASSERT_EQ(MakeTable(session, "song.dat",
                        {{"Nr", ctAutoInc, 1, "Nr"}, {"Title"}, {"Artist", ctLink, 4, "artist"}, {"Minutes", ctFloat, 8}}),
              0);
    ASSERT_EQ(Open("artist"), kArtist);
    ASSERT_EQ(Open("song"), kSong);
    for (const char* name : {"A1", "A2", "A3"}) Add(kArtist, {name});
    Add(kSong, {"s1", "1", "2.5"});
    Add(kSong, {"s2", "1", "4"});
    Add(kSong, {"s3", "3", "3"});
    session.SetFileNo(kArtist);
    session.CheckLinkFiles();
    ASSERT_EQ(session.LinkError(), 0);
  }

  QlnRelation::TQlnRelation& Rel(uint8_t i) { return *session.GetRelation(i); }
  QlnSolver::TQlnCoreSolver& Solver() { return static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver); }

  // A record with the next auto-increment number and the texts of the
  // columns after it (link columns take the linked number).
  void Add(uint8_t table, const std::vector<std::string>& values) {
    QlnRelation::TQlnRelation& r = Rel(table);
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    f.NewDat();
    ASSERT_EQ(r.SetAutoNum(), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      const auto column = static_cast<uint16_t>(i + 2);
      if (f.Column(column).DataType == ctLink)
        ASSERT_EQ(f.SetLinkValue(f.RecBuffer.data(), column, std::stoi(values[i])), 0);
      else
        ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), column, values[i]), 0);
    }
    ASSERT_EQ(r.AppendRec(true, 0), 0) << Services().LastErrorText;
  }

  void Go(uint8_t table, int32_t n) {
    Rel(table).DataFile->CurRecNo = n;
    ASSERT_EQ(Rel(table).ReadDat(), 0);
  }

  // Compiles text for the primary table and solves it: the error, the
  // number in value.
  int16_t Run(const std::string& text, double& value) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    const int16_t r = Services().Coder->Transform(kArtist, code, tables, rtl::AnsiToWide(text));
    EXPECT_EQ(r, 0) << text << ": " << Services().LastErrorText;
    uint16_t type = 0;
    const int16_t e = Solver().Solve(code, type);
    value = Solver().Result.AsDouble();
    return e;
  }
  double Number(const std::string& text) {
    double v = -1;
    EXPECT_EQ(Run(text, v), 0) << text << ": " << Services().LastErrorText;
    return v;
  }
};

TEST_F(SetFunctions, OverTheRecordsLinkedToTheCurrentOne) {
  const struct {
    int32_t artist;
    const char* text;
    double value;
  } cases[] = {
      {1, "LinkCount(song.Minutes > 0)", 2},
      {1, "LinkCount(song.Minutes > 3)", 1},
      {2, "LinkCount(song.Minutes > 0)", 0},  // no linked record
      {3, "LinkCount(song.Title like 's*')", 1},
      {1, "Exists(song.Title = 's2')", 1},
      {1, "Exists(song.Title = 's3')", 0},
      {3, "Exists(song.Title = 's3')", 1},
      {1, "LinkSum(song.Minutes)", 6.5},
      {1, "LinkSum(song.Minutes * 2)", 13},
      {2, "LinkSum(song.Minutes)", 0},
      {1, "Link(song.Title = 's1')", 1},
      {1, "Link(song.Title = 's3')", 0},
      {1, "10 + LinkCount(song.Minutes > 0) * 3", 16},  // the run around it keeps its value
      {1, "LinkSum(song.Minutes) + LinkSum(song.Minutes)", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Go(kArtist, c.artist);
    Go(kSong, 3);
    EXPECT_EQ(Number(c.text), c.value);
    // The linked table is back on its record, nothing left on the stack.
    EXPECT_EQ(Rel(kSong).DataFile->CurRecNo, 3);
    EXPECT_EQ(Services().Stack->GetStackPosition(), 0u);
    EXPECT_EQ(Rel(kArtist).DataFile->CurRecNo, c.artist);
  }
}

TEST_F(SetFunctions, SelTestsTheCurrentRecordsOnce) {
  Go(kArtist, 1);
  Go(kSong, 3);
  EXPECT_EQ(Number("Sel(song.Title = 's3')"), 1);
  EXPECT_EQ(Number("Sel(song.Title = 's1')"), 0);
  EXPECT_EQ(Rel(kSong).DataFile->CurRecNo, 3);
}

TEST_F(SetFunctions, ErrorsOfTheArgument) {
  Go(kArtist, 1);
  double v = 0;
  EXPECT_EQ(Run("LinkSum(song.Title)", v), 44);  // a text is no sum
  EXPECT_EQ(Run("LinkCount(song.Title = 1)", v), 44);  // checked before any record is read
  EXPECT_EQ(Services().Stack->GetStackPosition(), 0u);
  // Outside mode 3: not computable now, no record read.
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  ASSERT_EQ(Services().Coder->Transform(kArtist, code, tables, rtl::AnsiToWide("LinkCount(song.Minutes > 0)")), 0);
  int32_t pos = 1;
  QlnVariant::TQlnVariant value;
  uint16_t h = 0;
  EXPECT_EQ(Solver().CalcExpression(code, pos, 0, {}, value, h), -1);
  EXPECT_EQ(value.AsDouble(), 0);
}

TEST_F(SetFunctions, ASetFunctionInsideAConditionOfAnother) {
  Go(kArtist, 1);
  int16_t e = 0;
  uint16_t h = 0;
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  ASSERT_EQ(Services().Coder->Transform(kArtist, code, tables,
                                        rtl::AnsiToWide("LinkCount(song.Minutes > 0) = 2, Exists(song.Title = 's2')")),
            0);
  EXPECT_TRUE(Solver().X_Passt(code, 3, {}, e, h));
  EXPECT_EQ(e, 0);
  Go(kArtist, 3);
  EXPECT_FALSE(Solver().X_Passt(code, 3, {}, e, h));
  EXPECT_EQ(e, 0);
}

TEST_F(SetFunctions, CombinationsOfTwoLinkedTables) {
  ASSERT_EQ(MakeTable(session, "line.dat", {{"Text"}, {"Song", ctLink, 4, "song"}}), 0);
  ASSERT_EQ(Open("line"), kLine);
  QlnDataFile::TQlnDataFile& f = *Rel(kLine).DataFile;
  for (auto [text, song] : std::vector<std::pair<const char*, int>>{{"l1", 1}, {"l2", 1}, {"l3", 2}, {"l4", 3}}) {
    f.NewDat();
    ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, text), 0);
    ASSERT_EQ(f.SetLinkValue(f.RecBuffer.data(), 2, song), 0);
    ASSERT_EQ(Rel(kLine).AppendRec(true, 0), 0);
  }
  session.SetFileNo(kArtist);
  session.CheckLinkFiles();
  ASSERT_EQ(session.LinkError(), 0);
  Go(kArtist, 1);
  // A1's songs s1 (lines l1, l2) and s2 (l3): three combinations.
  EXPECT_EQ(Number("LinkCount(line.Text like 'l*')"), 3);
  EXPECT_EQ(Number("LinkSum(song.Minutes)"), 6.5);
  EXPECT_EQ(Number("LinkCount(line.Text = 'l3', song.Title = 's2')"), 1);
  Go(kArtist, 3);
  EXPECT_EQ(Number("LinkCount(line.Text like 'l*')"), 1);
}

}  // namespace
