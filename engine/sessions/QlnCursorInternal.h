// Helpers that the cursor's and the table cursor's filter, mark and search
// methods (QlnCursorMarks.cpp, QlnBrowserSearch.cpp) share; not for use
// outside those units.
#pragma once

#include <memory>
#include <string>

#include "expressions/QlnToken.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnCursor.h"
#include "sessions/QlnCursorFilter.h"
#include "sessions/QlnNativeCondition.h"

namespace QlnCursor::Internal {

// A mode word whose operation is not 1..5: QlnCode::Unspecified, with the text
// as the session's last error.
[[nodiscard]] inline int16_t RefuseMode(QlnServices::TQlnServices& services) {
  return QlnCursor::Refuse(services, "Invalid mode in TQlnBrowser.Search");
}

// Runs what with relation r (slot RltnIdx of session) as the session's
// primary one; the relation's own state comes back afterwards.
template <class What>
[[nodiscard]] bool AsPrimary(QlnSession::TQlnSession& session, QlnRelation::TQlnRelation& r,
                             QlnServices::TQlnRltnIdx RltnIdx, What what) {
  const QlnCursor::TRelationLoan loan(r);
  const QlnServices::TQlnRltnIdx savedPrimary = session.GetPrimaryRelation();
  session.SetPrimaryRelation(RltnIdx);
  const bool ok = what();
  session.SetPrimaryRelation(savedPrimary);
  return ok;
}

// Counts a check of a condition's code (CodeChecks).
void CountCodeCheck();

// Checks the code of a condition (mode 0) as the primary relation's: whether
// it went through. The check reads the relation's current record.
[[nodiscard]] inline bool CheckedCode(QlnServices::TQlnServices& services, const std::string& code) {
  CountCodeCheck();
  int16_t error = 0;
  uint16_t h = 0;
  QlnResult::Discard(services.Solver->X_Passt(code, 0, {}, error, h), "a check without records: only its error counts");
  return error <= 0;
}

// Compiles condition for relation r (slot RltnIdx, handle RltnHdl) of
// session into code and checks it (mode 0): whether both went through.
[[nodiscard]] inline bool CompileChecked(QlnSession::TQlnSession& session, QlnRelation::TQlnRelation& r, QlnServices::TQlnRltnIdx RltnIdx,
                    int16_t RltnHdl, const std::u16string& condition, std::string& code) {
  QlnServices::TQlnServices& services = *session.Services;
  return AsPrimary(session, r, RltnIdx, [&] {
    QlnServices::TQlnRltnIdxSet tables = 0;
    return services.Coder->Transform(RltnHdl, code, tables, condition) == 0 && CheckedCode(services, code);
  });
}

// The column and the text of code that is one comparison of a column of
// relation rltnIdx for equality with a text ("$column = 'text'").
[[nodiscard]] inline bool TextEquality(const std::string& code, QlnServices::TQlnRltnIdx rltnIdx, uint16_t& column,
                                       std::u16string& text) {
  const auto byte = [&code](size_t i) { return static_cast<uint8_t>(code[i]); };
  // tkField, the relation index, the column word, tkEqual, tkString
  constexpr int32_t textAt = 7;  // 1-based, behind tkString
  if (code.size() < textAt || byte(0) != QlnToken::tkField || byte(1) != rltnIdx || byte(4) != QlnToken::tkEqual ||
      byte(5) != QlnToken::tkString)
    return false;
  int32_t pos = textAt;
  if (!QlnToken::ReadString(code, pos, text) || pos != static_cast<int32_t>(code.size()) + 1) return false;
  column = static_cast<uint16_t>(byte(2) | byte(3) << 8);
  return true;
}

// The native test of code over relation r (slot rltnIdx of session) alone,
// read from the relation's record buffer; nullptr when the condition has
// none.
std::unique_ptr<QlnNativeCondition::TQlnNativeCondition> NativeTest(QlnSession::TQlnSession& session,
                                                                    QlnServices::TQlnRltnIdx rltnIdx,
                                                                    QlnRelation::TQlnRelation& r,
                                                                    const std::string& code);

}  // namespace QlnCursor::Internal
