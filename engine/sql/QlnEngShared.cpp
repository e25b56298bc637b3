// The engine interface's share with the statement unit (QlnEngShared.h).
#include "sql/QlnEngShared.h"

#include "sessions/QlnCursor.h"
#include "tables/QlnRelation.h"

namespace QlnEng {

QlnSolver::TQlnCoreSolver& SolverOf(QlnSession::TQlnSession& session) {
  auto* solver = AsClass<QlnSolver::TQlnCoreSolver>(session.Services->Solver.get());
  if (solver == nullptr) throw std::bad_cast();
  return *solver;
}

TPrimaryScope::TPrimaryScope(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx)
    : session_(session), saved_(session.GetPrimaryRelation()) {
  session_.SetPrimaryRelation(rltnIdx);
}

TPrimaryScope::~TPrimaryScope() {
  // The former primary table again, when it is still open.
  session_.SetPrimaryRelation(session_.IsValidRltnIdx(saved_) ? saved_ : 0);
}

bool DoCheckLocalEdit(int16_t exceptTableHdl, int16_t rltnHdl, int32_t recNo) {
  // Asked for every record a statement changes: most often no cursor edits.
  if (QlnCursor::TEditCount::Editing() == 0) return false;
  if (QlnRelation::DF == nullptr || !QlnRelation::DF->IsValidRltnHdl(rltnHdl)) return false;
  if (recNo == 0) recNo = QlnRelation::DF->GetRelation(rltnHdl)->DataFile->CurRecNo;
  for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h) {
    if (h == exceptTableHdl) continue;
    QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(h);
    if (cursor != nullptr && cursor->Alive() && cursor->IsEditingRecord(rltnHdl, recNo)) return true;
  }
  return false;
}

}  // namespace QlnEng
