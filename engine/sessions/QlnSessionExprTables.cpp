// The session: the expression language's view of the tables.
#include "foundation/QlnErrorNumbers.h"
#include "sessions/QlnSession.h"

#include <cstring>

#include "platform/WinPaths.h"

#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnText.h"
#include "foundation/QlnVars.h"
#include "sessions/QlnSessionInternal.h"

namespace QlnSession {

using namespace Internal;

// --- The expression language's view of the tables

std::string TQlnSession::TableName(TQlnRltnIdx rltnIdx) {
  // An index that is not valid gives an empty name, not an error.
  if (!IsValidRltnIdx(rltnIdx)) return "";
  std::string name;
  QlnFile::F_Name(GetRelation(rltnIdx)->DataFile->FileName, name);
  return name;
}

// Finds a column by number or by name and returns its number counted from 1, or 0 when there is
// none. A name made up of digits is taken as a number and never compared with the column names:
// with 12 columns "7" gives 7 and "13" gives 0.
uint16_t TQlnSession::FindColumn(TQlnRltnIdx rltnIdx, const std::string& name) {
  if (!IsValidRltnIdx(rltnIdx) || name.empty()) return 0;
  const QlnDataFile::TQlnDataFile& file = *GetRelation(rltnIdx)->DataFile;
  if (name.find_first_not_of("0123456789") == std::string::npos) {
    // The length limit keeps std::stoul from throwing on a long row of digits. Leading zeros count
    // towards it: "00007" gives 7, "000007" gives 0.
    const unsigned long number = name.size() <= 5 ? std::stoul(name) : 0;
    return number >= 1 && number <= file.ColumnCount ? static_cast<uint16_t>(number) : 0;
  }
  for (uint16_t c = 1; c <= file.ColumnCount; ++c)
    if (win::SameName(QlnString::LabString(file.Column(c).Name.View()), name)) return c;
  return 0;
}

// On false, name and info keep what the caller had in them; on true, info is reset first, so the
// link members stay at their defaults for columns that are neither links nor relations.
bool TQlnSession::GetColumn(TQlnRltnIdx rltnIdx, uint16_t column, std::string& name, QlnExprTables::TColumnInfo& info) {
  if (!IsValidRltnIdx(rltnIdx)) return false;
  const QlnDataFile::TQlnDataFile& file = *GetRelation(rltnIdx)->DataFile;
  if (column < 1 || column > file.ColumnCount) return false;
  const QlnDataFile::TColumnDefinition& d = file.Column(column);
  name = QlnString::LabString(d.Name.View());
  info = QlnExprTables::TColumnInfo{};
  info.Type = d.DataType;
  if (d.DataType == QlnDataFile::ctLink) {
    info.LinkedTable = OwnIdx(d.LinkRltnHdl);
  } else if (d.DataType == QlnDataFile::ctRelation) {
    info.LinkedTable = OwnIdx(d.LinkRltnHdl);
    info.PartnerTable = OwnIdx(d.LinkData1);
    // The relation table's second column leads to the partner.
    info.RelationColumn = info.LinkedTable != 0 ? 2 : 0;
  }
  return true;
}

// Translates a selection text into its number. Numbers count from 1, so the third entry of the
// list gives 3; if two entries match, the first wins. Without a match, value is left alone.
bool TQlnSession::FindEnumValue(TQlnRltnIdx rltnIdx, uint16_t column, const std::string& name, uint16_t& value) {
  if (!IsValidRltnIdx(rltnIdx)) return false;
  const QlnDataFile::TQlnDataFile& file = *GetRelation(rltnIdx)->DataFile;
  if (column < 1 || column > file.ColumnCount) return false;
  const QlnDataFile::TEnumNode* node = file.GetSelectionList(column);
  if (node == nullptr) return false;
  for (size_t k = 0; k < node->Values.size(); ++k) {
    if (!win::SameName(QlnDataFile::TQlnDataFile::MakeEnumString(node->Values[k].View()), name)) continue;
    value = static_cast<uint16_t>(k + 1);
    return true;
  }
  return false;
}

std::string TQlnSession::EnumValueText(TQlnRltnIdx rltnIdx, uint16_t column, uint16_t value) {
  if (!IsValidRltnIdx(rltnIdx)) return std::string();
  return GetRelation(rltnIdx)->DataFile->SelektNrToString(column, value);
}

// The result is -1 for an invalid index, so that it cannot be taken for a size.
int32_t TQlnSession::RecordSize(TQlnRltnIdx rltnIdx) {
  return IsValidRltnIdx(rltnIdx) ? GetRelation(rltnIdx)->DataFile->RecordSize : -1;
}

// Gives a table's position counted from 1. For the list {4, 7}, index 7 gives 2, index 0 gives 3
// (one past the end) and index 5, which is not listed, gives 0. Without a list there are just two
// positions: 1 for the primary table and 2 for any other.
uint16_t TQlnSession::RltnPosFromIdx(QlnServices::TQlnRelationVector relations, TQlnRltnIdx rltnIdx) {
  if (relations.empty()) return rltnIdx == primary_ ? 1 : 2;
  if (rltnIdx == 0) return static_cast<uint16_t>(relations.size() + 1);
  for (size_t k = 0; k < relations.size(); ++k)
    if (relations[k] == rltnIdx) return static_cast<uint16_t>(k + 1);
  return 0;
}

// Turns a column number into the field number that the relation's own methods take. 0 stands for a
// column out of range or one that ShowLabel turns down.
uint16_t TQlnSession::FieldOf(const TQlnRelation& relation, uint16_t c) {
  const QlnDataFile::TQlnDataFile& file = *relation.DataFile;
  if (c < 1 || c > file.ColumnCount || !QlnDataFile::ShowLabel(file.Column(c))) return 0;
  return file.VRecNr(c);
}

int16_t TQlnSession::GetField(TQlnRltnIdx rltnIdx, uint16_t column, uint8_t mode, QlnVariant::TQlnVariant& value,
                              bool& isNull) {
  isNull = false;
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return 58;
  // Both flags are globals that outlive a read, so they are cleared here; otherwise a null left by
  // an earlier field could show up in isNull.
  QlnDataFile::UnDef = QlnDataFile::CheckUnDef = false;
  const int16_t r = relation->GetField(mode, FieldOf(*relation, column), value);
  // A table in mayLackRow_ may have no record behind the current row. Its CurRecNo is then 0 and
  // its fields count as null, whatever the buffer holds. Null checking is switched on for such a
  // table after the read, so a field the read itself found undefined counts as well.
  if (QlnServices::InSetRltnIdx(rltnIdx, mayLackRow_)) {
    QlnDataFile::CheckUnDef = true;
    QlnDataFile::UnDef = QlnDataFile::UnDef || relation->DataFile->CurRecNo == 0;
  }
  isNull = QlnDataFile::UnDef && QlnDataFile::CheckUnDef;
  // The sign is turned round for the caller: -1 and 0 both come out as 0, and -58 would come out
  // as 58.
  return r == -1 ? 0 : static_cast<int16_t>(-r);  // -1: read from the record, no failure
}

bool TQlnSession::FieldAcceptsType(TQlnRltnIdx rltnIdx, uint16_t column, int16_t valueType) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  // A missing table is not reported here: the answer is true, and PutField then returns 58 for it.
  if (relation == nullptr || valueType == -1) return true;
  switch (relation->GetDataType(FieldOf(*relation, column))) {
    case QlnDataFile::ctDate: return valueType == QlnDataFile::ctDate || valueType == 3;
    case QlnDataFile::ctMemo: return valueType == QlnDataFile::ctMemo || valueType == 1;
    case QlnDataFile::ctDateTime: return valueType == QlnDataFile::ctDateTime || valueType == 3;
    default: return true;
  }
}

// Copies a memo's text into a memo field. The source is not passed in: it is the table and block
// noted in Services->MemoRltnHdl and Services->MemoBlock, which must still name the wanted memo at
// the time of the call.
int16_t TQlnSession::AssignMemo(TQlnRelation& relation, uint16_t field) {
  TQlnRelation* source = QlnRelation::DF->IsValidRltnHdl(Services->MemoRltnHdl)
                             ? QlnRelation::DF->GetRelation(Services->MemoRltnHdl)
                             : nullptr;
  if (source == nullptr || source->MemoFile == nullptr) return 58;
  QlnText::TTextZeile* lines = nullptr;
  int16_t r = source->ReadMemoTextList(Services->MemoBlock, lines);
  int32_t block = 0;
  // The write starts from the block the field has now; what block holds afterwards goes back into
  // the field below.
  relation.DataFile->GetBlockIdx(relation.DataFile->RecBuffer.data(), field, block);
  if (r == 0) r = relation.WriteMemoTextList(block, lines);
  // The lines are disposed of before r is tested, so a failed read or write does not skip this.
  // The record buffer gets its block number only after a successful write.
  QlnText::LoescheText(lines);
  if (r != 0) return QlnResult::ErrorNumber(r);
  relation.DataFile->SetBlockIdx(relation.DataFile->RecBuffer.data(), field, block);
  if (relation.SetDirtyBrowsersProc) relation.SetDirtyBrowsersProc(GetHandle(), relation.RltnIdx, 0);
  return 0;
}

int16_t TQlnSession::PutField(TQlnRltnIdx rltnIdx, uint16_t column, const QlnVariant::TQlnVariant& value) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return 58;
  const uint16_t field = FieldOf(*relation, column);
  // A memo value takes its own way because its text is found through Services, not in value. Other
  // values assigned to a memo field go through the relation's PutField.
  if (relation->GetDataType(field) == QlnDataFile::ctMemo && value.DataType == QlnDataFile::ctMemo)
    return AssignMemo(*relation, field);
  const int16_t r = relation->PutField(field, value);
  return QlnResult::ErrorNumber(r);
}

// Follows links from table to table up to the last step. With the steps A, B, C, the link in A's
// current record finds the record of B, and B's link finds that of C. B's state is saved and
// restored on the way, but C is left on the record found with its old state still pushed, so the
// caller owes a PopChain whenever final is not 0, even if an error is returned. A single step
// follows no link and leaves final at 0.
int16_t TQlnSession::GetChain(std::span<const QlnExprTables::TLinkStep> steps, TQlnRltnIdx& final, uint16_t& column,
                              int32_t& recNo) {
  final = 0;
  column = 0;
  recNo = 0;
  if (steps.empty()) return 0;
  std::vector<TLinkChainEntry> chain;
  for (const QlnExprTables::TLinkStep& step : steps) {
    const TQlnRelation* relation = LiveRelation(step.RltnIdx);
    // A table that is not live still gets its entry, with field 0, so the chain keeps its length
    // and the walk itself detects the gap.
    chain.push_back({step.RltnIdx, relation != nullptr ? FieldOf(*relation, step.Column) : uint16_t{0}});
  }
  QlnRelation::TKeyBuffer key{};
  int16_t result = 0;
  uint16_t field = 0;
  GetChain(chain, static_cast<uint16_t>(chain.size() - 1), final, field, key, result);
  // A final table with recNo 0 means that the chain reached its last table but found no record
  // there for the link value.
  if (final != 0) {
    column = steps.back().Column;
    recNo = GetRelation(final)->DataFile->CurRecNo;
  }
  // Positive results, such as the 1 for a table that is not live, are no errors here: the caller
  // sees 0 together with final 0.
  return result < 0 ? QlnResult::ErrorNumber(result) : int16_t{0};
}

// Takes back the one state that GetChain left pushed on its final table. Calls must pair up with
// it, since the states lie on a stack.
void TQlnSession::PopChain(TQlnRltnIdx rltnIdx) {
  if (TQlnRelation* relation = LiveRelation(rltnIdx); relation != nullptr) relation->Pop();
}

// Changes one field in a given record of a linked table, then puts the table back in the state it
// had before. The Pop is reached after a failed read, assignment or replacement too.
int16_t TQlnSession::PutLinkedField(TQlnRltnIdx rltnIdx, uint16_t column, const QlnVariant::TQlnVariant& value,
                                    int32_t recNo) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return 58;
  relation->Push();
  int16_t r = relation->ReadRec(recNo);
  if (r == 0) {
    relation->DataFile->CurRecNo = recNo;
    // The copy must be taken between ReadRec and PutField: ReplaceRecord gets it as the old
    // contents, and PutField changes the buffer.
    const std::vector<uint8_t> old(relation->DataFile->RecBuffer.begin(),
                                   relation->DataFile->RecBuffer.begin() + relation->DataFile->RecordSize);
    r = PutField(rltnIdx, column, value);
    bool changed = false;
    if (r == 0) r = relation->ReplaceRecord(old.data(), changed, true, true, true, 0);
  }
  relation->Pop();
  return QlnResult::ErrorNumber(r);
}

// Runs the expression over the combinations of linked records that belong to the primary table's
// current record. If that record has 2 records in one table and each of these has 3 in a table
// linked to it, LinkCount tests 6 combinations. The caller must look at error before using the
// result, because a failure still returns what was gathered so far.
double TQlnSession::SetFunction(QlnServices::TQlnSolverBase& solver, uint8_t token, TQlnRltnIdxSet set,
                                const std::string& code, QlnServices::TQlnRelationVector relations, int16_t& error) {
  error = 0;
  // Sel, and a set function without linked tables, read no records: they
  // test the current ones once.
  const bool current = token == QlnToken::tkSel || set == 0;
  const bool firstHitEnds = token == QlnToken::tkSel || token == QlnToken::tkExists;
  const TQlnRltnIdxSet files = AllFiles(set);
  TQlnRltnIdxSet locked = 0;
  if (current) {
    NotFoundSet = 0;
  } else {
    // The states are saved before the first lock is tried, so the PopFiles below is right even
    // when a lock fails. This also saves relRec_, which LiesSek overwrites.
    PushFiles(files);
    // One table at a time, so that exactly the locks taken are given back.
    for (TQlnRltnIdx i = 1; i <= MaxIdx && error == 0; ++i) {
      if (!InSet(i, files) || !IsValidRltnIdx(i)) continue;
      if (WaitReadFiles(Bit(i)) != 0) error = QlnErr::TableInUse;
      else QlnServices::IncludeRltnIdx(locked, i);
    }
    // With readStart false the primary record is not read again: the linked tables are sought from
    // the buffer as it stands.
    if (error == 0) error = QlnResult::ErrorNumber(LiesSek(primary_, set, false));
  }
  // LinkSum evaluates its expression with Solve, whose result the run that
  // called the set function may be building: it is kept.
  auto* core = dynamic_cast<QlnSolver::TQlnCoreSolver*>(&solver);
  const QlnVariant::TQlnVariant savedResult = core != nullptr ? core->Result : QlnVariant::TQlnVariant{};
  int32_t hits = 0;
  double sum = 0;
  // A table in NotFoundSet means there is no complete combination, so the loop body is skipped and
  // the result is 0.
  while (error == 0 && NotFoundSet == 0) {
    SendFiles();
    bool hit = false;
    if (token == QlnToken::tkLinkSum) {
      uint16_t type = 0;
      error = solver.Solve(code, type);
      // A solver that is not a TQlnCoreSolver ends in this error as well, so core is never null
      // where the sum is added.
      if (error == 0 && (core == nullptr || core->Result.DataType != 3)) {
        QlnError::Missed = QlnVars::GetTypeName(type) + "->REAL";
        error = 44;
      }
      if (error == 0) sum += core->Result.AsDouble();
    } else {
      uint16_t h = 0;
      hit = solver.X_Passt(code, 3, relations, error, h);
    }
    if (hit) {
      ++hits;
      if (token == QlnToken::tkLink) solver.CheckSummen(set);
    }
    // The order of the tests matters: NextRec moves the tables on, so it is asked last. Count + 1
    // makes it start with the last table read; when that one is exhausted it steps the one before.
    // Entry 0, the primary table, is never moved.
    if (error != 0 || current || (firstHitEnds && hit) || !NextRec(static_cast<uint16_t>(relRec_.Count + 1))) break;
  }
  if (core != nullptr) core->Result = savedResult;
  if (!current) {
    // Only the tables in locked are released, which after a failed lock may be fewer than those in
    // files.
    QlnResult::Discard(EndReadFiles(locked), QlnNet::ReleaseOwed);
    PopFiles(files);
  }
  switch (token) {
    case QlnToken::tkLinkCount: return hits;
    case QlnToken::tkLinkSum: return sum;
    case QlnToken::tkLink:
      solver.CheckSummen(set | 1);
      return hits > 0 ? 1 : 0;
    default: return hits > 0 ? 1 : 0;
  }
}

// Returns the table that is primary after the attempt. The caller notices a refused change by the
// returned number not being the one asked for.
int16_t TQlnSession::MakePrimary(TQlnRltnIdx rltnIdx) {
  QlnResult::Discard(ChangeFile(CalcRltnHdl(rltnIdx)), "the primary table afterwards is the answer");
  return GetFileNo();
}

int16_t TQlnSession::CloneTable(TQlnRltnIdx rltnIdx, const std::string& name, int32_t nextAutoNumber,
                                int16_t level) {
  const int16_t r = CloneRelation(rltnIdx, name, nextAutoNumber, level);
  return QlnResult::ErrorNumber(r);
}

bool TQlnSession::TakeBreakRequest() {
  const bool requested = BreakRequested;
  BreakRequested = BreakEnabled;
  return requested;
}
}  // namespace QlnSession
