// Fuzz target: the sort text of a result set (the ORDER BY list that
// TQlnResultSet::SetSchema reads). The input is the text, Windows-1252.
// A table of a few records is open in a session; for every text
// - SetSchema answers 0 or -46, and -46 only with last error 98 (a name
//   that is no column) or 11 (a key too long);
// - after 0, the result set opens with every record as one row, and the
//   rows come in the order of the sort: no two neighbours are reversed on
//   the first sort part.
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "sessions/QlnResultSet.h"
#include "sessions/QlnSession.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace {

constexpr int32_t kRecords = 7;

// The session with t.dat (Name, Age, Price) of kRecords records, open for
// the whole process.
QlnSession::TQlnSession& Session() {
  static QlnSession::TQlnSession* session = [] {
    QlnSession::TQlnSession* s = &qlnfuzz::TableSession({{"Name", QlnDataFile::ctString, 20, 0},
                                                          {"Age", QlnDataFile::ctInteger, 4, 0},
                                                          {"Price", QlnDataFile::ctFloat, 8, 0}});
    QlnRelation::TQlnRelation& r = *s->GetRelation(1);
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    for (int32_t i = 0; i < kRecords; ++i) {
      f.NewDat();
      f.SetShortString(f.RecBuffer.data(), 1, std::string(1, static_cast<char>('a' + (i * 5) % 7)));
      f.SetInteger(f.RecBuffer.data(), 2, false, (i * 3) % 4);
      f.SetDouble(f.RecBuffer.data(), 3, false, i * 0.5);
      FUZZ_REQUIRE(r.AppendRec(true, 0) == 0, "a record was not appended");
    }
    return s;
  }();
  return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QlnSession::TQlnSession& session = Session();
  const std::string sort(reinterpret_cast<const char*>(data), size);
  QlnResultSet::TQlnResultSet rs(0, &session);
  auto plan = std::make_unique<QlnQueryPlan::TQlnQueryExecutionPlan>(&session);
  plan->BeginBuild();
  plan->AddRelation(1);
  plan->EndBuild();
  rs.SetQueryExecutionPlan(std::move(plan));
  session.Services->SetLastError(0, "");
  const int16_t r = rs.SetSchema({}, "", "", sort);
  FUZZ_REQUIRE(r == 0 || (r == -46 && (session.Services->LastError == -98 || session.Services->LastError == -11)),
               "the sort text was answered with a code SetSchema does not have");
  if (r != 0) return 0;
  FUZZ_REQUIRE(rs.Open() == 0, "a result set with a valid sort did not open");
  FUZZ_REQUIRE(rs.GetRecordCount() == kRecords, "a record was lost or doubled");
  const QlnDataFile::TIndexVector& v = rs.SortDescription();
  const uint16_t first = static_cast<uint16_t>(v[0] | (v[1] << 8));
  if (first == 0) return 0;
  const int32_t col = first & 0x3FFF;
  const bool descending = (first & 0x8000) != 0;
  std::string previous;
  for (int32_t row = 1; row <= kRecords; ++row) {
    FUZZ_REQUIRE(rs.SetRecordNo(row) == row, "a row cannot be read");
    std::string value;
    FUZZ_REQUIRE(rs.GetFieldAsString(nullptr, "$" + std::to_string(col), value, 255) == 0, "a sort column cannot be read");
    if (col != 1 && row > 1) {
      const double a = std::stod(previous), b = std::stod(value);
      FUZZ_REQUIRE(descending ? a >= b : a <= b, "two rows are out of order");
    } else if (row > 1) {
      FUZZ_REQUIRE(descending ? previous >= value : previous <= value, "two rows are out of order");
    }
    previous = value;
  }
  return 0;
}
