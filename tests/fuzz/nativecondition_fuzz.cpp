// Fuzz target: the native record tests of a query plan's condition
// (QlnNativeCondition). The input is token code, compiled as a plan
// compiles its condition over one open table of every kind of column the
// tests read (text, integer, float, a nullable float, date, small integer)
// whose records hold a NaN, a null over a stored value, a negative zero
// and a switch mark. For every input
// - Compile refuses it or gives tests;
// - given tests, on every record they answer exactly what the solver's
//   X_Passt in mode 3 answers: the same truth, the same fail position and
//   no error.
#include <limits>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QlnServices.h"
#include "sessions/QlnNativeCondition.h"
#include "sessions/QlnSession.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace {

constexpr int32_t kRecords = 6;

// The session with t.dat open as relation 1, for the whole process.
QlnSession::TQlnSession& Session() {
  static QlnSession::TQlnSession* session = [] {
    QlnSession::TQlnSession* s =
        &qlnfuzz::TableSession({{"Name", QlnDataFile::ctString, 20, 0},
                                {"Age", QlnDataFile::ctInteger, 4, 0},
                                {"Price", QlnDataFile::ctFloat, 8, 0},
                                {"Bonus", QlnDataFile::ctFloat, 8, QlnDataFile::cfNullable},
                                {"Born", QlnDataFile::ctDate, 4, 0},
                                {"Small", QlnDataFile::ctSmallInt, 2, 0}});
    QlnRelation::TQlnRelation& r = *s->GetRelation(1);
    QlnDataFile::TQlnDataFile& f = *r.DataFile;
    const char* names[kRecords] = {"Smith", "b^a", "", "smith", "Zed^", "A"};
    const double prices[kRecords] = {2.5, std::numeric_limits<double>::quiet_NaN(), -0.0, 7, -1.25, 1e300};
    const char* born[kRecords] = {"01.02.1990", "", "29.02.2000", "31.12.1899", "15.06.1985", "01.01.2100"};
    for (int32_t i = 0; i < kRecords; ++i) {
      f.NewDat();
      uint8_t* rec = f.RecBuffer.data();
      f.SetShortString(rec, 1, names[i]);
      f.SetInteger(rec, 2, false, (i * 37) % 11 - 5);
      f.SetDouble(rec, 3, false, prices[i]);
      // Record 3's bonus is null over the stored value 4.
      f.SetDouble(rec, 4, i == 3, i == 3 ? 4 : i - 2);
      f.SetAsString(rec, 5, born[i]);
      f.SetSmallInt(rec, 6, false, static_cast<int16_t>(i * 1000 - 2500));
      FUZZ_REQUIRE(r.AppendRec(true, 0) == 0, "a record was not appended");
    }
    return s;
  }();
  return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  QlnSession::TQlnSession& session = Session();
  const std::string code(reinterpret_cast<const char*>(data), size);
  const std::vector<QlnServices::TQlnRltnIdx> vector{1};
  const auto native = QlnNativeCondition::TQlnNativeCondition::Compile(session, code, vector);
  if (native == nullptr) return 0;
  QlnRelation::TQlnRelation& r = *session.GetRelation(1);
  for (int32_t n = 1; n <= kRecords; ++n) {
    r.DataFile->CurRecNo = n;
    FUZZ_REQUIRE(r.ReadDat() == 0, "a record cannot be read");
    uint16_t hn = 0, hs = 0;
    int16_t error = 0;
    const bool passes = native->Passes(hn);
    const bool solved = session.Services->Solver->X_Passt(code, 3, vector, error, hs);
    FUZZ_REQUIRE(error == 0, "the solver fails on a condition that compiled to native tests");
    FUZZ_REQUIRE(passes == solved, "the native tests and the solver disagree");
    FUZZ_REQUIRE(hn == hs, "the native tests name another fail position than the solver");
  }
  return 0;
}
