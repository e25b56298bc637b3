// A C++ program outside the source tree, built against an installed Quillon:
// the dataset components over the engine, from their installed headers and
// library.
#include <QlnDataSet.h>
#include <QlnEngineCalls.h>
#include <QlnProcs.h>

#include <cstdio>
#include <string>

namespace {

int Fail(const char* what) {
  std::printf("failed: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  using QlnDataSet::TQlnDataType;
  if (QlnEngineCalls::Engine().QlnGetVersion() != QLN_INTERFACE_VERSION) return Fail("version");
  if (QlnProcs::GetDataTypeName(TQlnDataType::dtEnum) != "Enumeration") return Fail("type name");
  if (QlnProcs::IsValidQlnName("Stra\xDF" "e") != 0 || QlnProcs::IsValidQlnName("1a") != 2) return Fail("names");

  // An engine failure as an exception, caught as the framework's class.
  const int16_t session = QlnCreateSession();
  if (session <= 0 || QlnSessOpen(session, "", 0) != 0) return Fail("session");
  const int16_t result = QlnSessOpenRelation(session, "nowhere", "", 0, 0xFEFF, 1);
  try {
    QlnDataSet::QlnDatabaseErrorFmt(session, "Opening table \"%s\"", {"nowhere"}, result);
  } catch (const QlnDataSet::EQuillonError& e) {
    if (e.ErrorCode() != QLN_ERR_CANNOT_OPEN_TABLE || e.Reason() <= 0) return Fail("error code");
    if (e.Message().rfind("Opening table \"nowhere\": Cannot open table. ", 0) != 0) return Fail("error text");
  }
  QlnSessDelete(session);
  try {
    QlnDataSet::QlnDatabaseError(session, "Closing", -1);
  } catch (const QlnDataSet::EQuillonError&) {
    return Fail("deleted session");
  } catch (const data::EDatabaseError& e) {
    if (e.Message() != "Invalid session handle") return Fail("deleted session text");
  }

  // Field definitions over the framework's, and the column they describe.
  data::TFieldDefs base(nullptr);
  QlnDataSet::TQlnFieldDefs defs(nullptr, &base);
  defs.Add("Id", TQlnDataType::dtAutoInc, 0, true)->SetSpecification("Id");
  TQlnFieldSpec spec;
  QlnDataSet::GetFieldSpec(*defs.Items(0), spec);
  if (std::string(spec.Specification) != "$Id" || base.Items(0)->DataType() != data::TFieldType::ftAutoInc)
    return Fail("field definitions");

  std::printf("components over engine interface %d\n", QlnGetVersion());
  return 0;
}
