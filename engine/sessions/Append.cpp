#include "foundation/QlnErrorNumbers.h"
#include "sessions/Append.h"

#include <cstring>
#include <span>
#include <vector>

#include "expressions/Qln02.h"
#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVariant.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnSession.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace Append {

using QlnRelation::TQlnRelation;
using QlnServices::TQlnRltnIdx;
using QlnSession::TQlnSession;

namespace {

constexpr uint8_t CalculatedFlag = 1;

uint8_t Byte(const std::string& code, size_t at) { return static_cast<uint8_t>(code[at]); }
uint16_t Word(const std::string& code, size_t at) {
  return static_cast<uint16_t>(Byte(code, at) | (Byte(code, at + 1) << 8));
}

// A linked record to write once the list has been evaluated.
struct TLinkedWrite {
  TQlnRltnIdx RltnIdx;
  int32_t RecNo;
  uint16_t FieldNo;
  QlnVariant::TQlnVariant Value;
  std::vector<uint8_t> Old;      // the record before the write
  std::vector<uint8_t> Written;  // and after it (empty: not written)
};

class TListRun {
 public:
  TListRun(TQlnSession& session, const std::string& code) : session_(session), code_(code) {}

  // The list's table and where its first item starts; false when none.
  bool FindTable(TQlnRltnIdx& rltnIdx, size_t& start) const {
    if (code_.size() >= 4 && Byte(code_, 0) == QlnToken::tkTable) {
      rltnIdx = Byte(code_, 1);
      start = 3;
    } else if (code_.size() >= 4 && Byte(code_, 0) == QlnToken::tkField) {
      rltnIdx = Byte(code_, 1);
      start = 0;
    } else if (!code_.empty() && Byte(code_, 0) == QlnToken::tkPath) {
      rltnIdx = session_.GetPrimaryRelation();
      start = 0;
    } else {
      return false;
    }
    return session_.IsValidRltnIdx(rltnIdx);
  }

  // Runs the items from start against table rltnIdx: plain targets go into
  // its record buffer (unless checkOnly), linked ones into Linked. 0 or the
  // engine error, recorded with its position.
  int16_t Run(TQlnRltnIdx rltnIdx, size_t start, bool checkOnly, uint8_t flags) {
    size_t pos = start;
    size_t item = start;
    int16_t error = 0;
    bool stop = false;
    while (pos < code_.size() && error == 0 && !stop) {
      item = pos;
      TQlnRltnIdx target = 0;
      uint16_t field = 0;
      int32_t recNo = 0;
      bool linked = false;
      if (Byte(code_, pos) == QlnToken::tkPath && pos + 1 < code_.size()) {
        const uint16_t n = Byte(code_, pos + 1);
        const size_t bytes = (static_cast<size_t>(n) + 1) * sizeof(QlnSession::TLinkChainEntry);
        if (pos + 2 + bytes > code_.size()) {
          stop = true;
          break;
        }
        std::vector<QlnSession::TLinkChainEntry> chain(n + 1u);
        std::memcpy(chain.data(), code_.data() + pos + 2, bytes);
        QlnRelation::TKeyBuffer key{};
        int16_t result = 0;
        // Following the chain reads the list's own record again: the values
        // assigned so far stay.
        TQlnRelation& own = *session_.GetRelation(rltnIdx);
        const std::vector<uint8_t> assigned = own.DataFile->RecBuffer;
        const int32_t ownRecNo = own.DataFile->CurRecNo;
        session_.GetChain(std::span<const QlnSession::TLinkChainEntry>(chain), n, target, field, key, result);
        if (target != 0 && session_.IsValidRltnIdx(target)) {
          TQlnRelation& r = *session_.GetRelation(target);
          recNo = r.DataFile->CurRecNo;
          r.Pop();
        }
        own.DataFile->RecBuffer = assigned;
        own.DataFile->CurRecNo = ownRecNo;
        if (result != 0 || target == 0) {
          if (result < 0) error = QlnResult::ErrorNumber(result);
          stop = true;
          break;
        }
        if (!checkOnly && recNo == 0) {
          stop = true;
          break;
        }
        linked = true;
        pos += 2 + bytes;
      } else if (Byte(code_, pos) == QlnToken::tkField && pos + 3 < code_.size()) {
        target = Byte(code_, pos + 1);
        field = Word(code_, pos + 2);
        if (target != rltnIdx) {
          stop = true;
          break;
        }
        pos += 4;
      } else {
        stop = true;
        break;
      }
      if (pos >= code_.size() || (Byte(code_, pos) != QlnToken::tkEqual && Byte(code_, pos) != QlnToken::tkAssign)) {
        error = QlnErr::EqualMissing;
        break;
      }
      ++pos;
      if (!session_.IsValidRltnIdx(target)) {
        stop = true;
        break;
      }
      TQlnRelation& r = *session_.GetRelation(target);
      QlnVariant::TQlnVariant value;
      uint16_t h = 0;
      auto at = static_cast<int32_t>(pos + 1);
      const int16_t e = session_.Services->Solver->CalcExpression(code_, at, 3, {}, value, h);
      if (e > 0) {
        error = e;
        break;
      }
      pos = at > 0 ? static_cast<size_t>(at - 1) : code_.size();
      QlnDataFile::TColumnDefinition definition;
      if (!r.GetColumnDefinition(field, definition)) {
        stop = true;
        break;
      }
      if ((r.DataFile->FileMode & 3) == 0) {
        error = QlnErr::TableNameExpected;
        break;
      }
      if ((definition.Flags & flags) != 0 || !Qln02::TypeOkay(r.GetDataType(field), value.DataType)) {
        QlnError::Missed = r.GetFieldName(field);
        error = QlnErr::TypeMismatch;
        break;
      }
      if (!checkOnly) {
        if (linked) {
          Linked.push_back({target, recNo, field, value, {}, {}});
        } else {
          if (flags != 0 && r.AccessKind == QlnRelation::IndexZgr && r.DataFile->CurRecNo != 0 && KeyField(r, field)) {
            error = QlnErr::InvalidAccess;
            break;
          }
          if (const int16_t p = r.PutField(field, value); p != 0) {
            error = QlnResult::ErrorNumber(p);
            break;
          }
        }
      }
      if (pos < code_.size()) {
        if (Byte(code_, pos) != QlnToken::tkAnd) {
          QlnError::Missed = ",";
          error = QlnErr::ExpressionExpected;
          break;
        }
        ++pos;
        if (pos >= code_.size()) stop = true;
      }
    }
    if (stop && error == 0) error = QlnErr::UnknownError;
    if (error != 0)
      session_.Services->Coder->SetReconvert(error, code_, 1, static_cast<uint16_t>(std::min<size_t>(item + 1, 0xFFFF)),
                                             true);
    return error;
  }

  // Writes the linked records: 0 or the first failing write's error (the
  // ones written before it put back). own: the list's table.
  int16_t WriteLinked(int16_t tableHdl, TQlnRelation& own) {
    // Writing a record may read the linked records of the others again:
    // the list's own record keeps what was assigned.
    const std::vector<uint8_t> assigned = own.DataFile->RecBuffer;
    const int32_t ownRecNo = own.DataFile->CurRecNo;
    struct Keep {
      TQlnRelation& Own;
      const std::vector<uint8_t>& Record;
      int32_t RecNo;
      ~Keep() {
        Own.DataFile->RecBuffer = Record;
        Own.DataFile->CurRecNo = RecNo;
      }
    } keep{own, assigned, ownRecNo};
    for (TLinkedWrite& w : Linked) {
      TQlnRelation& r = *session_.GetRelation(w.RltnIdx);
      r.Push();
      r.DataFile->CurRecNo = w.RecNo;
      int16_t e = r.ReadDat();
      if (e == 0) {
        w.Old = r.DataFile->RecBuffer;
        e = r.PutField(w.FieldNo, w.Value);
      }
      bool changed = false;
      if (e == 0) e = r.ReplaceRecord(w.Old.data(), changed, true, true, true, tableHdl);
      if (e == 0) w.Written = r.DataFile->RecBuffer;
      else r.FreeNewChains();
      r.Pop();
      if (e != 0) {
        PutBack(tableHdl);
        return QlnResult::ErrorNumber(e);
      }
    }
    return 0;
  }

  // Puts the linked records written back, latest first, unless another
  // write changed them meanwhile; their memo and blob references stay.
  void PutBack(int16_t tableHdl) {
    for (auto w = Linked.rbegin(); w != Linked.rend(); ++w) {
      if (w->Written.empty()) continue;
      TQlnRelation& r = *session_.GetRelation(w->RltnIdx);
      r.Push();
      r.DataFile->CurRecNo = w->RecNo;
      if (r.ReadDat() == 0 && r.DataFile->RecBuffer == w->Written) {
        for (uint16_t f = 1; f <= r.GetFieldCount(); ++f) {
          const uint8_t type = r.GetDataType(f);
          if (type != QlnDataFile::ctMemo && type != QlnDataFile::ctBlob && type != QlnDataFile::ctWideMemo) continue;
          int32_t block = 0;
          r.DataFile->GetBlockIdx(w->Written.data(), f, block);
          r.DataFile->SetBlockIdx(w->Old.data(), f, block);
        }
        r.DataFile->RecBuffer = w->Old;
        bool changed = false;
        r.ReplaceRecord(w->Written.data(), changed, false, true, true, tableHdl);
      }
      r.Pop();
    }
  }

  std::vector<TLinkedWrite> Linked;

 private:
  // Whether field is a part of the key of the relation's current index.
  static bool KeyField(TQlnRelation& r, uint16_t field) {
    if (r.CurIndex == 0 || !r.CheckIndexOpen(r.CurIndex, false)) return false;
    const QlnDataFile::TIndexVector& vector = r.IndexFiles[r.CurIndex]->Header.Vector;
    if (Qln00::IsExpressionIndex(vector)) return true;
    for (int k = 0; k < Qln00::MaxParts; ++k) {
      const Qln00::TIndexPart part = Qln00::GetPart(vector, k);
      if (part.FieldNo == 0) break;
      if ((part.FieldNo & 0x3FFF) == field) return true;
    }
    return false;
  }

  TQlnSession& session_;
  const std::string& code_;
};

TQlnSession* OpenSession(int16_t sessionHdl) {
  return QlnSession::Sessions != nullptr ? QlnSession::Sessions->OpenedSession(sessionHdl) : nullptr;
}

// The solver's action switch (set by the SQL executor around INSERT and
// UPDATE): replacing outside the caller's locked tables is allowed then.
bool ActionsAllowed(TQlnSession& session) {
  auto* core = dynamic_cast<QlnSolver::TQlnCoreSolver*>(session.Services->Solver.get());
  return core != nullptr && core->AllowActions;
}

// The list's table and where its first item starts: 0, or 58 (last error
// 58 when the session is there) for a session or table that is not.
int16_t ListTable(TQlnSession* session, const std::string& code, TQlnRltnIdx& rltnIdx, size_t& start) {
  if (session == nullptr) return QlnErr::TableNameExpected;
  if (TListRun(*session, code).FindTable(rltnIdx, start)) return 0;
  session->Services->SetLastError(QlnErr::TableNameExpected, "");
  return QlnErr::TableNameExpected;
}

}  // namespace

void Replace(int16_t sessionHdl, const std::string& code, bool checkOnly, bool option,
             QlnServices::TQlnRltnIdxSet relations, int16_t tableHdl, int16_t& error) {
  TQlnSession* session = OpenSession(sessionHdl);
  TQlnRltnIdx rltnIdx = 0;
  size_t start = 0;
  error = ListTable(session, code, rltnIdx, start);
  if (error != 0) return;
  TListRun run(*session, code);
  if (!checkOnly && !QlnServices::InSetRltnIdx(rltnIdx, relations) && !ActionsAllowed(*session)) {
    error = QlnErr::InvalidAccess;
    session->Services->SetLastError(error, "");
    return;
  }
  TQlnRelation& r = *session->GetRelation(rltnIdx);
  const std::vector<uint8_t> old = r.DataFile->RecBuffer;
  error = run.Run(rltnIdx, start, checkOnly, CalculatedFlag);
  if (error == 0 && !checkOnly) error = run.WriteLinked(tableHdl, r);
  if (error == 0 && !checkOnly) {
    bool changed = false;
    error = QlnResult::ErrorNumber(r.ReplaceRecord(old.data(), changed, true, option, true, tableHdl));
    if (error != 0) run.PutBack(tableHdl);
  }
  if (error != 0 || checkOnly) {
    r.FreeNewChains();
    r.DataFile->RecBuffer = old;
  }
}

void AppendRecord(int16_t sessionHdl, const std::string& code, bool checkOnly,
                  QlnServices::TQlnRltnIdxSet& relations, int16_t& error) {
  TQlnSession* session = OpenSession(sessionHdl);
  TQlnRltnIdx rltnIdx = 0;
  size_t start = 0;
  error = ListTable(session, code, rltnIdx, start);
  if (error != 0) return;
  TListRun run(*session, code);
  TQlnRelation& r = *session->GetRelation(rltnIdx);
  r.Push();
  QlnServices::ExcludeRltnIdx(relations, rltnIdx);
  r.DataFile->CurRecNo = 0;
  r.DataFile->NewDat();
  if (!checkOnly) r.SetAutoNum();
  error = run.Run(rltnIdx, start, checkOnly, 0);
  if (error == 0 && !checkOnly) error = QlnResult::ErrorNumber(r.BerechneFormeln(nullptr, false));
  if (error == 0 && !checkOnly) error = run.WriteLinked(0, r);
  if (error == 0 && !checkOnly) {
    // Inside the caller's write access the record count and the keys go
    // out once, when that access ends.
    const bool outer = r.InWriteAccess();
    if (r.WaitWrite() != 0) {
      error = 103;
    } else {
      // The access ends however the append ends (it may find no memory):
      // one left standing would keep every other session out.
      bool accessEnded = false;
      const rtl::TScopeExit endAccess([&] {
        if (!accessEnded) QlnResult::Discard(r.EndWrite(), QlnResult::EarlierFailure);
      });
      const int16_t e = r.AppendRec(!outer, 0);
      error = e == -47 ? int16_t{103} : QlnResult::ErrorNumber(e);
      if (error == 0 && outer) r.NotifyChange(0);
      // An access that could not be committed was undone whole, the
      // record's chains with it: the written record leaves no new chain to
      // give back, and the linked changes are put back as for a failure.
      accessEnded = true;
      if (r.EndWrite() != 0 && error == 0) error = 3;
    }
    if (error != 0) {
      session->Services->SetLastError(error, r.DataFile->GetFileName());
      run.PutBack(0);
    }
  }
  if (error != 0 || checkOnly) {
    r.FreeNewChains();
    if (!checkOnly) r.DecAutoNum();
  }
  r.Pop();
}

}  // namespace Append
