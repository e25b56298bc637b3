// The relation: calculated, link and relation columns.
#include "platform/ScopeExit.h"
#include "tables/QlnRelation.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "tables/Qln00.h"
#include "tables/QlnRelationInternal.h"

namespace QlnRelation {

using namespace QlnDataFile;
using namespace Internal;

// --- Calculated, link and relation columns

namespace {

// Whether a value of the solver's type ValueType (3 a number, 1 or 18 a
// text) may be stored into a calculated column of type ColumnType: a number
// into a numeric column, a text into a text, link or relation column; never
// into a memo or auto-increment column.
bool CalculatedValueFits(uint8_t ColumnType, int16_t ValueType) {
  if (ColumnType >= A_Norm.size() || ColumnType == ctMemo || ColumnType == ctAutoInc) return false;
  const uint8_t kind = A_Norm[ColumnType];
  if (ValueType == 3) return kind == 3;
  if (ValueType == 1 || ValueType == 18)
    return kind == 1 || kind == 18 || ColumnType == ctLink || ColumnType == ctRelation;
  return false;
}

// Strips blanks at both ends, but not tabs or line breaks. In "  ab " first is 2 and the last
// non-blank is at 3, so 3 - 2 + 1 = 2 characters remain.
std::string TrimBlanks(std::string_view S) {
  const size_t first = S.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  return std::string(S.substr(first, S.find_last_not_of(' ') - first + 1));
}

}  // namespace

// Compiles the text of each calculated column, then stores the results in the record buffer
// through PutField, pass after pass, until no value changes. Returns 0 on success, a refusal of
// OnSwitchPrimFile negated, otherwise the error of the step that failed. Values stored before an
// error stay in the buffer.
int16_t TQlnRelation::BerechneFormeln(const uint8_t* Buffer, bool SkipFlagged) {
  rtl::Assert(Buffer == nullptr, "QlnRelation", "BerechneFormeln with foreign record buffer is untested.");
  std::vector<TCalcNode>& formulas = DataFile->CalcList;
  if (formulas.empty()) return 0;
  rtl::Assert(Services->Coder != nullptr && Services->Solver != nullptr && OnAcquireLocks && OnReleaseLocks,
              "QlnRelation", "Calculated columns are computed only in a session.");
  const int16_t handle = GetRltnHdl();
  // A refused switch returns before the restoring guard exists, so OnRestorePrimFile is not called
  // for a switch that did not happen.
  if (OnSwitchPrimFile)
    if (const int16_t refused = OnSwitchPrimFile(handle); refused != 0) return static_cast<int16_t>(-refused);
  // The primary file switched above comes back however the computation ends.
  const rtl::TScopeExit restorePrimFile([this] {
    if (OnRestorePrimFile) OnRestorePrimFile();
  });
  int16_t result = 0;
  {
    const uint16_t size = DataFile->RecordSize;
    std::vector<uint8_t> work(DataFile->RecBuffer.begin(), DataFile->RecBuffer.begin() + size);
    QlnVars::TQlnVarScope scope(*Services->Variables);
    TQlnRltnIdxSet read = 0;
    for (TCalcNode& node : formulas) {
      // Clearing first means that a text which no longer compiles keeps no code from an earlier
      // call. The loop goes on after a failure, so the remaining nodes are still compiled and 25
      // is reported once.
      node.Code.clear();
      std::string code;
      TQlnRltnIdxSet tables = 0;
      if (Services->Coder->Transform(handle, code, tables, rtl::AnsiToWide(node.Text)) == 0) {
        node.Code = std::move(code);
        read |= tables;
      } else if (result == 0) {
        result = 25;
      }
    }
    if (result != 0) Error(result, "");
    // One pass: every calculated column computed and stored; the first
    // error ends it.
    auto pass = [&]() -> int16_t {
      for (const TCalcNode& node : formulas) {
        const TColumnDefinition& d = DataFile->Column(node.Column);
        if (SkipFlagged && (d.Flags & cfSkipWhenFlagged) != 0) continue;
        QlnVariant::TQlnVariant value;
        uint16_t h = 0;
        // Stored text, whoever computes it: evaluated without actions.
        int16_t e = Services->Solver->CalcDef(node.Code, 3, {}, value, h);
        // Error 43 counts as the number 0, which must still pass the type test below.
        if (e == 43) {
          QlnVariant::QlnVariantSetDoubleValue(value, 0);
          e = 0;
        }
        if (e != 0) return e;
        if (!CalculatedValueFits(d.DataType, value.DataType)) {
          QlnError::Missed = (QlnVars::GetTypeName(static_cast<uint16_t>(value.DataType)) + "->" +
                              QlnString::LabString(d.Name.View())).substr(0, 255);
          Services->SetLastErrorPos(44, 1, node.Text, true);
          return 44;
        }
        const uint16_t field = ShowLabel(d) ? DataFile->VRecNr(node.Column) : 0;
        if (const int16_t r = PutField(field, value); r != 0) return QlnResult::ErrorNumber(r);
      }
      return 0;
    };
    if (result == 0) {
      const TQlnRltnIdxSet locks = read ^ QlnServices::MakeRltnIdxSetFromIdx(RltnIdx);
      // The locks are taken once for all passes and released with the same set. If they are
      // refused, no pass runs.
      result = OnAcquireLocks(locks, false);
      if (result == 0) {
        // An internal error leaves no table locked either.
        const rtl::TScopeExit unlock([&] { OnReleaseLocks(locks, false); });
        // A formula may use a column computed later in the list, so one pass may not be enough.
        // Take A = B + 1 listed before B = C * 2, with C = 3 and A and B at 0: pass one stores A =
        // 1 and B = 6, pass two A = 7, pass three changes nothing and ends the loop. Formulas that
        // refer to each other in a circle stop after ColumnCount passes, without an error.
        for (uint16_t n = 0; n < DataFile->ColumnCount; ++n) {
          result = pass();
          if (result != 0) break;
          bool changed = false;
          for (const TCalcNode& node : formulas) {
            std::string now, before;
            DataFile->GetAsString(DataFile->RecBuffer.data(), node.Column, now, 255);
            DataFile->GetAsString(work.data(), node.Column, before, 255);
            changed = changed || now != before;
          }
          if (!changed) break;
          std::copy_n(DataFile->RecBuffer.begin(), size, work.begin());
        }
      }
    }
  }
  return result;
}

// Link texts

bool TQlnRelation::GetIDInfo(int32_t Key, std::string& S) const {
  // Link 0 means no link and counts as found, with an empty text. A miss returns false and leaves
  // S as it was.
  if (Key == 0) {
    S.clear();
    return true;
  }
  for (const TIDInfo& info : IDInfos) {
    if (info.Key != Key) continue;
    S = info.Text;
    return true;
  }
  return false;
}

void TQlnRelation::InsertIDInfo(int32_t Key, const std::string& S) {
  // IDInfos is used as a ring and IDInfoPos is the slot written last, counted from 1. With 4
  // slots, position 3 moves to 4 and then back to 1, where the oldest entry is overwritten.
  IDInfoPos = IDInfoPos >= IDInfos.size() ? 1 : static_cast<uint16_t>(IDInfoPos + 1);
  IDInfos[IDInfoPos - 1u] = TIDInfo{Key, S};
}

// Runs on the table that the link points to: finds the record by its automatic number and lets
// IndString build its text. S stays empty when there is no such record.
void TQlnRelation::DoGetLinkString(int32_t LinkValue, std::string& S) {
  S.clear();
  if (LinkValue == 0) return;
  if (!DataFile->HasAutoInc) {
    Error(QlnErr::InvalidSpecifications, DataFile->GetFileName());
    return;
  }
  if (GetIDInfo(LinkValue, S)) return;
  const TKeyBuffer savedKey = KeyBuffer;
  TKeyBuffer key{};
  std::memcpy(key.data() + 4, &LinkValue, 4);
  // The search writes the entry it found into key, so the number is compared again to rule out a
  // neighbouring entry.
  if (CheckIndexOpen(0, false) && IndexFiles[0]->Suche_Index(key) == 0 && Load<int32_t>(key.data() + 4) == LinkValue) {
    Push();
    AccessKind = NummerZgr;
    if (ReadRec(Qln00::KeyRecNo(key)) == 0) IndString(IdIndex, S);
    Pop();
  }
  KeyBuffer = savedKey;
  // A link without a record is cached too, with an empty text, which spares a repeated search.
  InsertIDInfo(LinkValue, S);
}

TQlnRelation* TQlnRelation::LinkedRelation(uint16_t Handle) {
  const auto handle = static_cast<int16_t>(Handle);
  return DF != nullptr && DF->IsValidRltnHdl(handle) ? DF->GetRelation(handle) : nullptr;
}

int32_t TQlnRelation::FindOrAppendLinked(TQlnRelation& Linked, const std::string& Text) {
  if (!Linked.DataFile->HasAutoInc || Linked.IdIndex == 0 || !Linked.CheckIndexOpen(Linked.IdIndex, false)) return 0;
  Qln00::TIndexFile& file = *Linked.IndexFiles[Linked.IdIndex];
  const QlnDataFile::TIndexVector vector = file.Header.Vector;
  int32_t id = 0;
  Linked.Push();
  TKeyBuffer key{};
  if (Qln00::StringToIndex(Linked, vector, Text, Qln00::FirstKeyMode, ',', key) == 0) {
    // Puts the key values into the linked table's record buffer, so that an append below stores
    // them in the new record.
    Linked.IndexToDat(key, Linked.DataFile->RecBuffer.data());
    TKeyBuffer found = key;
    // Record number 0 keeps the search from asking for one particular record. Gleicher_Index then
    // decides whether the entry found has the wanted values.
    Qln00::SetKeyRecNo(found, 0);
    if (file.Suche_Index(found) == 0 && Qln00::Gleicher_Index(Linked, key, found, vector)) {
      Linked.AccessKind = NummerZgr;
      Linked.DataFile->CurRecNo = Qln00::KeyRecNo(found);
      if (Linked.ReadRec(Linked.DataFile->CurRecNo) == 0) id = Linked.AutoNr();
    } else if (Linked.SetAutoNum() == 0) {
      // The linked record is made from the text; a link never names a
      // record that could not be written.
      id = Linked.AppendRec(true, 0) == 0 ? Linked.AutoNr() : 0;
    }
  }
  Linked.Pop();
  return id;
}

int32_t TQlnRelation::ReplaceLink(uint16_t FieldNo, const std::string& Text) {
  const uint16_t c = FieldColumn(FieldNo);
  TQlnRelation* linked = c != 0 ? LinkedRelation(DataFile->Column(c).LinkRltnHdl) : nullptr;
  if (Text.empty() || linked == nullptr) return 0;
  return FindOrAppendLinked(*linked, Text);
}

// Splits Text at '/' and stores one record per item in the relation table, holding this record's
// number and the linked one's: "Red / Blue" gives two records. Pairs stored earlier that are
// missing from Text stay.
void TQlnRelation::ReplaceRel(uint16_t FieldNo, const std::string& Text) {
  const uint16_t c = FieldColumn(FieldNo);
  if (c == 0) return;
  TQlnRelation* rel = LinkedRelation(DataFile->Column(c).LinkRltnHdl);
  TQlnRelation* linked = LinkedRelation(DataFile->Column(c).LinkData1);
  if (rel == nullptr || linked == nullptr || rel->DataFile->RecordSize < 8) return;
  const int32_t own = AutoNr();
  std::string_view rest = Text;
  for (;;) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (rest.empty()) break;
    const size_t slash = rest.find('/');
    const std::string item = TrimBlanks(rest.substr(0, std::min<size_t>(slash, 60)));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (item.empty()) break;
    const int32_t other = FindOrAppendLinked(*linked, item);
    if (other == 0) continue;
    bool checked = false;
    QlnDataFile::TIndexVector vector{};
    // Index 3 can tell whether a pair is already stored only if its first two parts are fields 1
    // and 2; otherwise the pair is appended without a check.
    if (rel->IndexCount > 2) {
      if (!rel->CheckIndexOpen(3, false)) return;
      vector = rel->IndexFiles[3]->Header.Vector;
      checked = Qln00::GetPart(vector, 0).FieldNo == 1 && Qln00::GetPart(vector, 1).FieldNo == 2;
    }
    uint8_t* rec = rel->DataFile->RecBuffer.data();
    std::fill_n(rec, rel->DataFile->RecordSize, uint8_t{0});
    std::memcpy(rec, &own, 4);
    std::memcpy(rec + 4, &other, 4);
    if (checked) {
      TKeyBuffer key{};
      Qln00::MachIndex(*rel, rec, vector, 0, key);
      TKeyBuffer found = key;
      const size_t pair = Qln00::GetPart(vector, 0).Size + Qln00::GetPart(vector, 1).Size;
      if (rel->IndexFiles[3]->Suche_Index(found) == 0 && Qln00::KeyRecNo(found) != 0 &&
          std::memcmp(key.data() + 4, found.data() + 4, std::min(pair, key.size() - 4)) == 0)
        continue;
    }
    rel->AppendRec(true, 0);
  }
}

// Relation tables

void TQlnRelation::CalcRelTableName(const std::string& Name, std::string& TableName) const {
  // Below level 2 the name is cut to 8 characters before the extension is added: "Categories"
  // becomes "Categori" plus RelExt.
  TableName = (DataFile->Level < 2 ? Name.substr(0, 8) : Name) + std::string(RelExt);
}

bool TQlnRelation::HasRelTable(const std::string& Name) const {
  for (const TColumnDefinition& d : DataFile->Columns) {
    if (d.DataType != ctRelation || d.Width != 0) continue;
    std::string table;
    CalcRelTableName(QlnString::LabString(d.Name.View()), table);
    if (QlnString::StrCmpIAnsi(table, Name) == 0) return true;
  }
  return false;
}

// Takes the linked table's name from the name of the relation table's second column. The result is
// empty if that table cannot be reached or has fewer than two columns.
std::string TQlnRelation::RelatedTable(uint16_t Column) {
  if (!Services->OnFindRltnIdx || !Services->OnCalcRltnHdl) return std::string();
  std::string table;
  CalcRelTableName(QlnString::LabString(DataFile->Column(Column).Name.View()), table);
  const TQlnRltnIdx index = Services->FindRltnIdx(table);
  TQlnRelation* rel = index != 0 ? LinkedRelation(static_cast<uint16_t>(Services->CalcRltnHdl(index))) : nullptr;
  std::string related;
  if (rel != nullptr && rel->DataFile->ColumnCount >= 2)
    QlnParse::NameExtrakt(rel->DataFile->Column(2).Name.View(), related);
  return related;
}

// Change listeners

void TQlnRelation::AddListener(const TQlnRecordChangeEvent& Listener) { Listeners.push_back(Listener); }

void TQlnRelation::RemoveListener(const TQlnRecordChangeEvent& Listener) {
  using TPlain = void (*)(TChangeType, int32_t);
  const auto sameCode = [&](const TQlnRecordChangeEvent& entry) {
    // Function objects cannot be compared directly, so the type they hold is compared first and
    // then, for plain functions, the address. Other callables match by type alone. The caller
    // removes just the first match.
    if (entry.target_type() != Listener.target_type()) return false;
    const TPlain* a = entry.target<TPlain>();
    const TPlain* b = Listener.target<TPlain>();
    return a == nullptr || b == nullptr || *a == *b;
  };
  if (auto it = std::find_if(Listeners.begin(), Listeners.end(), sameCode); it != Listeners.end()) Listeners.erase(it);
}

}  // namespace QlnRelation
