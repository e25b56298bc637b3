// The table component's key search: the key state, searching the active
// index for a key, and moving to another table's record.
#include <string>
#include <vector>

#include "QlnConsts.h"
#include "QlnTable.h"
#include "QlnEngineCalls.h"
#include "platform/ScopeExit.h"
#include "platform/data/Fields.h"
#include "platform/data/DbConsts.h"
#include "platform/data/IndexDefs.h"

namespace QlnDataSet {

using data::TDataSetState;
using QlnEngineCalls::Engine;

void TQlnTable::SetKey() { EnterKeyState(true); }

void TQlnTable::EditKey() { EnterKeyState(false); }

// The index counts from 0 within the active index's field list: for "Last;First", 0 gives the
// field Last, 1 gives First and 2 raises. An active index without a definition raises as well.
data::TField* TQlnTable::GetIndexField(int index) {
  const auto* def = static_cast<const data::TIndexDef*>(IndexDefs().Find(IndexName()));
  if (def == nullptr) data::DatabaseError(data::SFieldIndexError, Name());
  // The names are taken apart again only when the definition's list changed.
  if (def->Fields() != indexFieldsText_) {
    std::string fields = def->Fields();
    for (char& c : fields)
      if (c == ';') c = ',';
    data::TStringList names;
    names.SetCommaText(fields);
    indexFieldNames_.clear();
    for (int i = 0; i < names.Count(); ++i) indexFieldNames_.push_back(names.Get(i));
    // Kept in the definition's own form, semicolons included, because that is what the comparison
    // above sees. The converted text would never match a list holding ";", and each call would
    // split the names again.
    indexFieldsText_ = def->Fields();
  }
  if (index < 0 || static_cast<size_t>(index) >= indexFieldNames_.size()) data::DatabaseError(data::SFieldIndexError, Name());
  return FieldByName(indexFieldNames_[static_cast<size_t>(index)]);
}

bool TQlnTable::GotoKey() {
  return Scroll([this] {
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    if (IndexName().empty()) data::DatabaseError(QlnConsts::SNeedActiveIndex, Name());
    const auto& engine = Engine();
    uint8_t exact = 0;
    const int32_t recNo = engine.QlnTableFindRec2(TableHandle(), IndexName().c_str(), KeyBuffer(), &exact);
    if (recNo < 0 && recNo != QLN_ERR_NO_RECORD) EngineError(QlnConsts::SKeySearchingRecord, recNo);
    // The engine can answer a record number without an exact match. Record 7 with exact at 0
    // counts as not found here and the cursor stays put, while GotoNearest would move to record 7.
    const bool found = recNo >= 1 && exact != 0;
    if (!found) return false;
    const int32_t at = engine.QlnTableSetRecNo(TableHandle(), recNo);
    if (at < 0) EngineErrorFmt(QlnConsts::SSettingToRecordNo, {recNo}, at);
    SetOutOfTableState(TOutOfTableState::ootNone);
    // Setting the record number read the record under its look, and
    // answered where the cursor stands.
    ResyncOnReadRecord(data::rmExact | data::rmCenter, at);
    return true;
  });
}

void TQlnTable::GotoNearest() {
  // Set inside the scroll and acted on after it, so that the move to the last record does not run
  // nested in this one.
  bool last = false;
  Scroll([&] {
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    const auto& engine = Engine();
    uint8_t exact = 0;
    const int32_t recNo = engine.QlnTableFindRec2(TableHandle(), IndexName().c_str(), KeyBuffer(), &exact);
    // No key at or after the one given: the last record is the nearest.
    last = recNo == QLN_ERR_NO_RECORD;
    // Tested before the general error check, so that a search past the last key does not raise.
    if (last) return false;
    if (recNo < 0) EngineError(QlnConsts::SSearchingNearestRecord, recNo);
    if (const int32_t r = engine.QlnTableSetRecNo(TableHandle(), recNo); r < 0)
      EngineErrorFmt(QlnConsts::SSettingToRecordNo, {recNo}, r);
    SetOutOfTableState(TOutOfTableState::ootNone);
    Resync(data::rmCenter);
    return true;
  });
  if (last) Last();
}

// Values are matched to index fields by position. More values than the index has fields makes
// GetIndexField raise, and the scope exit still leaves the key state.
void TQlnTable::SetKeyValues(const std::vector<rtl::Variant>& values) {
  CheckBrowseMode();
  SetKey();
  // Leaves the key state; the key buffer keeps the values.
  const rtl::TScopeExit cancelled([this] { Cancel(); });
  for (size_t i = 0; i < values.size(); ++i) GetIndexField(static_cast<int>(i))->SetAsVariant(values[i]);
}

bool TQlnTable::FindKey(const std::vector<rtl::Variant>& values) {
  SetKeyValues(values);
  return GotoKey();
}

void TQlnTable::FindNearest(const std::vector<rtl::Variant>& values) {
  SetKeyValues(values);
  GotoNearest();
}

void TQlnTable::GotoCurrent(TQlnTable& table) {
  CheckBrowseMode();
  table.CheckBrowseMode();
  // A record number means something only within its own table, so both components must name the
  // same database and table.
  if (!data::SameName(DatabaseName(), table.DatabaseName()) || !data::SameName(TableName(), table.TableName()))
    data::DatabaseError(QlnConsts::STableMismatch, Name());
  table.UpdateCursorPosition();
  const int32_t recNo = Engine().QlnTableGetRecNo(table.TableHandle());
  const int32_t r = Engine().QlnTableSetRecNo(TableHandle(), recNo);
  if (r < 0) EngineErrorFmt(QlnConsts::SSettingToRecordNo, {recNo}, r);
  // The engine may answer a different number than the one asked for without reporting an error,
  // which is also treated as record not found.
  if (r != recNo) data::DatabaseErrorFmt(QlnConsts::SRecordNotFound, {recNo}, Name());
  SetOutOfTableState(TOutOfTableState::ootNone);
  Scroll([this] {
    DoBeforeScroll();
    Resync(data::rmExact | data::rmCenter);
    return true;
  });
}

}  // namespace QlnDataSet
