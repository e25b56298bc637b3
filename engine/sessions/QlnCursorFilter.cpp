/*
 * Turns a mode word into string comparison options or a change to a mark list, and condition text
 * into tested token code. The functions keep no state of their own; the compile works through the
 * session, whose primary relation it switches for the call.
 */
#include "sessions/QlnCursorFilter.h"

#include <cstdlib>

#include "foundation/QlnError.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"

namespace QlnCursorFilter {

QlnString::TStrCmpOptions StrCmpOptionsFromMode(uint16_t mode) {
  QlnString::TStrCmpOptions options;
  // This bit works inverted: mode 0x21 gives both options, 0x11 neither.
  if ((mode & ModeIgnoreCase) == 0) options.Include(QlnString::scoCaseSensitive);
  if ((mode & ModePartial) != 0) options.Include(QlnString::scoPartialCompare);
  return options;
}

int16_t ApplyToList(QlnMarks::MarkList& list, int32_t recNo, uint16_t mode) {
  switch (Operation(mode)) {
    case moAdd:
      return QlnMarks::TestMark(list, recNo) ? int16_t{0} : QlnMarks::SetMark(list, recNo);
    case moToggle:
      return QlnMarks::FlipMark(list, recNo);
    case moRemove:
      QlnMarks::ResetMark(list, recNo);
      return 0;
    // The stop operations leave the list untouched.
    default:
      return 0;
  }
}

int16_t TokenizeSelection(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx, std::string& code,
                          const std::u16string& text) {
  QlnServices::TQlnServices& services = *session.Services;
  const QlnServices::TQlnRltnIdx savedPrimary = session.GetPrimaryRelation();
  session.SetPrimaryRelation(rltnIdx);
  services.ErrorPosCode = 0;
  QlnServices::TQlnRltnIdxSet tables = 0;
  code.clear();
  int16_t result = services.Coder->Transform(session.CalcRltnHdl(rltnIdx), code, tables, text);
  int16_t error = QlnResult::ErrorNumber(result);
  // Only code that compiled is tested; otherwise the coder's result stands.
  if (result == 0) {
    error = services.Solver->TestSelektion(code, 0);
    // The caller gets the general code, while error keeps the solver's number for SetLastError.
    if (error > 0) result = QlnCode::InvalidCondition;
  }
  if (error > 0) services.SetLastError(error, QlnError::Missed.Str());
  // Failures also reach this line, since nothing returns earlier.
  session.SetPrimaryRelation(savedPrimary);
  return result;
}

}  // namespace QlnCursorFilter
