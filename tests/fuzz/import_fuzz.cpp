// Fuzz target: the import engine over delimited text. The input is one
// steering byte (bits 0-2 the batch mode, modulo 5; bit 3 a transaction;
// bit 4 matches through the unique index on Name) followed by the rows
// (comma-separated, quote character "). They go into a table with a column
// of every stored kind (text, numbers, dates and times, logical,
// enumeration, GUID, wide text, memo, wide memo) that holds three records,
// source column k into column k. The import answers a row count or its
// failure (-205), never another code; the error count stays within the rows;
// afterwards every index holds exactly the keys of the records, no record
// names a free memo block, and a failed import in a transaction (and a
// failed copy) leaves the three records.
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IndexCheck.h"
#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "sql/QlnImportExport.h"
#include "tables/QlnRelation.h"

namespace {

namespace dt = QlnDataFile;

struct Column {
  const char* Name;
  int16_t Type;
  int32_t Size;
  const char* Spec;
};
const Column kColumns[] = {{"Name", dt::ctString, 12, ""},     {"Qty", dt::ctInteger, 0, ""},
                           {"Big", dt::ctInt64, 0, ""},        {"Price", dt::ctFloat, 2, ""},
                           {"Day", dt::ctDate, 0, ""},         {"At", dt::ctTime, 0, ""},
                           {"Stamp", dt::ctDateTime, 0, ""},   {"Ok", dt::ctBoolean, 0, ""},
                           {"Kind", dt::ctEnum, 0, "one,two"}, {"Id", dt::ctGuid, 0, ""},
                           {"Wide", dt::ctWideString, 10, ""}, {"Note", dt::ctMemo, 0, ""},
                           {"Body", dt::ctWideMemo, 0, ""}};
constexpr int kFields = sizeof kColumns / sizeof kColumns[0];
constexpr int32_t kRecords = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  qlnfuzz::Input input(data, size);
  const uint8_t flags = input.Byte();
  const auto mode = static_cast<QlnImportExport::TQlnBatchMode>((flags & 7) % 5);
  const bool transaction = (flags & 8) != 0;
  const std::string db = qlnfuzz::ScratchFile("importdb");
  fs::remove_all(db);
  fs::create_directory(db);
  const std::string rows = db + "/rows.txt";
  qlnfuzz::WriteFile(rows, input.Rest(), input.RestSize());

  QlnSession::TQlnSession session;
  session.SetLocation(db);
  FUZZ_REQUIRE(session.Open(1) == 0, "the session does not open");
  {
    QlnRelation::TQlnRelation maker(session.Services.get());
    maker.DataFile->SetFileName(db + "/t.dat");
    maker.DataFile->Level = 3;
    for (const Column& c : kColumns)
      FUZZ_REQUIRE(maker.DataFile->AddColumn(c.Name, c.Type, c.Size, dt::cfNullable, c.Spec) == 0, "a column");
    FUZZ_REQUIRE(maker.NewFile() == 0, "the table is not made");
  }
  const int16_t h = session.OpenRelation("t", "", 0, 0x0F, false, true);
  FUZZ_REQUIRE(h > 0, "the table does not open");
  QlnRelation::TQlnRelation& r = *session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(h));
  FUZZ_REQUIRE(r.CreateIndex("Name", "byname", true, nullptr) == 0, "the index is not made");
  for (int32_t k = 1; k <= kRecords; ++k) {
    FUZZ_REQUIRE(r.WaitWrite() == 0, "the write lock");
    r.DataFile->NewDat();
    r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, "r" + std::to_string(k));
    FUZZ_REQUIRE(r.WriteMemoString(nullptr, 12, "memo " + std::to_string(k)) == 0 && r.AppendRec(true, 0) == 0,
                 "a record is not appended");
    FUZZ_REQUIRE(r.EndWrite() == 0, "the appended records are not committed");
  }

  {
    QlnBrowser::TQlnBrowser cursor(0, &session, QlnSession::TQlnSession::GetRltnIdx(h));
    FUZZ_REQUIRE(cursor.RegisterHandle() > 0 && cursor.Open() == 0 && cursor.SetColumns("", "") == 0, "the cursor");
    if ((flags & 16) != 0) FUZZ_REQUIRE(cursor.SetAccess("byname.ind", false) == 0, "the index access");
    QlnExtTable::TPlainTextTable source;
    source.SetTableName(rows);
    source.MaxLineLength = 4096;
    source.MaxLineValues = 64;
    std::vector<int16_t> map(kFields);
    for (int i = 0; i < kFields; ++i) map[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
    int32_t errors = -1;
    const int32_t result =
        QlnImportExport::ImportTable(cursor.TableHdl, source, mode, map, u"", transaction, nullptr, errors);
    FUZZ_REQUIRE(result >= 0 || result == QlnCode::ImportFailed, "an answer the import does not give");
    FUZZ_REQUIRE(errors >= 0 && errors <= static_cast<int32_t>(input.RestSize()), "an error count out of reach");
    if (result < 0 && (transaction || mode == QlnImportExport::tbmCopy))
      FUZZ_REQUIRE(r.DataFile->RecCount == kRecords, "a failed import in a transaction left records changed");
  }
  FUZZ_REQUIRE(qlntest::IndexDisagreement(r).empty(), "an index disagrees with the records");
  FUZZ_REQUIRE(r.CheckMemos() >= 0, "a record names a free or foreign memo block");
  FUZZ_REQUIRE(session.Close() == 0, "the imported tables cannot be closed");
  return 0;
}
