// The dataset's searches: locate and lookup, the find operations, condition
// tests and search-and-replace, each run by the engine over the cursor.
#include <string>
#include <utility>
#include <vector>

#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "QlnFilterParser.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"

namespace QlnDataSet {

using data::TGetMode;
using data::TGetResult;
using data::TRecordBuffer;
using QlnEngineCalls::Engine;

namespace {

// The mode word of a search that stops at the record found (5: and reads
// it), with the options of Locate.
int16_t LocateFlags(uint8_t options, bool syncCursor) {
  return static_cast<int16_t>(4 + (syncCursor ? 1 : 0) + ((options & data::loPartialKey) != 0 ? 32 : 0) +
                              ((options & data::loCaseInsensitive) != 0 ? 16 : 0));
}

bool IsTextType(TQlnDataType type) {
  return type == TQlnDataType::dtString || type == TQlnDataType::dtWideString || type == TQlnDataType::dtGuid;
}

// The pieces of a comma-separated list of expressions: commas inside single
// or double quotes do not separate; an empty piece ends the list.
std::vector<std::string> SplitExpressions(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ',') {
      if (piece.empty()) return pieces;
      pieces.push_back(piece);
      piece.clear();
      continue;
    }
    piece += c;
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

std::vector<std::string> SplitFieldNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') + 1 - first);
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

}  // namespace

// --- locate and lookup

bool TQlnDataSet::LocateRecord(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options,
                               bool syncCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  // The key fields, each checked as a data field of the table: their part
  // of the condition is the same for every value.
  if (locateKeys_.empty() || keyFields != locateKeyFields_ || options != locateOptions_) {
    locateKeys_.clear();
    std::vector<TLocateKey> keys;
    for (data::TField* field : GetKeyFieldList(keyFields)) {
      const TQlnFieldDef* def = fieldDefsQln_->Find(field->FieldName());
      if (def == nullptr || field->FieldKind() != data::TFieldKind::fkData)
        data::DatabaseErrorFmt(QlnConsts::SFieldNotFound, {field->FieldName()}, Name());
      const std::u16string name = rtl::AnsiToWide(def->Name());
      const TQlnDataType type = def->DataTypeQln();
      // A partial key: the text the field begins with, "*" at its end.
      keys.push_back({u"$" + name + u" = ", u"not $" + name, type,
                      (options & data::loPartialKey) != 0 && IsTextType(type),
                      type == TQlnDataType::dtEnum ? EnumValues(*def) : std::vector<std::string>()});
    }
    locateKeys_ = std::move(keys);
    locateKeyFields_ = keyFields;
    locateOptions_ = options;
  }
  // The condition, every key checked as a value of its field before the
  // engine is asked.
  std::u16string condition;
  const bool array = data::VarIsArray(keyValues);
  rtl::Variant item;
  for (size_t i = 0; i < locateKeys_.size(); ++i) {
    const TLocateKey& key = locateKeys_[i];
    if (array) item = data::VarArrayGet(keyValues, static_cast<int>(i));
    const rtl::Variant& value = array ? item : keyValues;
    if (!condition.empty()) condition += u" and ";
    if (data::VarIsClear(value)) {
      condition += key.Empty;
      continue;
    }
    condition += key.Equal;
    condition += ExpressionLiteral(
        key.Type, key.Partial ? data::VarFromOleStr(data::VarToWideStr(value) + u"*") : value, key.EnumValues);
  }
  const int32_t r = Engine().QlnTableMark(handle_, reinterpret_cast<const uint16_t*>(condition.c_str()),
                                          LocateFlags(options, syncCursor), nullptr);
  if (r < 0) EngineErrorFmt(QlnConsts::SLocating, {Name()}, r);
  if (r > 0 && syncCursor) outOfTable_ = TOutOfTableState::ootNone;
  return r > 0;
}

bool TQlnDataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options) {
  return Scroll([&] {
    CheckBrowseMode();
    DoBeforeScroll();
    if (!LocateRecord(keyFields, keyValues, options, true)) return false;
    ResyncOnReadRecord(data::rmExact | data::rmCenter);
    return true;
  });
}

void TQlnDataSet::ResyncOnReadRecord(uint8_t mode, int32_t recNo) {
  readRecord_ = recNo;
  const rtl::TScopeExit once([this] { readRecord_.reset(); });
  Resync(mode);
}

rtl::Variant TQlnDataSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                 const std::string& resultFields) {
  // OnFilterRecord and OnCalcFields run. The framework's lookup fields,
  // which go on with the dataset, ask inside an operation scope of their
  // own.
  TQlnBusyScope busy(this);
  CheckBrowseMode();
  const std::vector<data::TField*> results = GetKeyFieldList(resultFields);
  rtl::Variant result = data::VarNull();
  if (!LocateRecord(keyFields, keyValues, 0, true)) return result;
  TRecordBuffer spare = SpareBuffer();
  FetchRecord(spare);
  WithCalcRecord(spare, [&] { result = FieldValues(results); });
  return result;
}

// --- find

bool TQlnDataSet::FindRecord(bool restart, bool goForward) {
  // AfterScroll runs whether found or not.
  bool found = false;
  Scroll([&] {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    UpdateCursorPos();
    CursorPosChanged();
    if (!filterValid_) UpdateFilter();
    TRecordBuffer spare = SpareBuffer();
    if (Filtered()) {
      // The records the dataset shows (the engine's filter, OnFilterRecord).
      if (restart) {
        if (goForward) InternalFirst();
        else InternalLast();
      }
      found = GetRecord(spare, goForward ? TGetMode::gmNext : TGetMode::gmPrior, true) == TGetResult::grOK;
    } else {
      // The cursor steps by itself: through the filter's marks when there is
      // a filter, else through the table; OnFilterRecord judges each record.
      const auto& engine = Engine();
      const bool byMarks = !engineFilter_.empty() || !WordFilter().empty();
      bool firstStep = restart;
      for (;;) {
        int32_t r = 0;
        // The engine's GotoMark goes backwards for a direction of 0.
        if (byMarks) r = engine.QlnTableGotoMark(handle_, goForward ? 1 : 0, firstStep ? 1 : 0);
        else if (firstStep) r = goForward ? engine.QlnTableFirst(handle_) : engine.QlnTableLast(handle_);
        else r = engine.QlnTableMoveBy(handle_, goForward ? 1 : -1);
        firstStep = false;
        if (r == QLN_ERR_NO_RECORD) {
          outOfTable_ = goForward ? TOutOfTableState::ootEOT : TOutOfTableState::ootBOT;
          break;
        }
        if (r < 0) EngineError(QlnConsts::SFetchingRecord, r);
        outOfTable_ = TOutOfTableState::ootNone;
        FetchRecord(spare);
        if (OnFilterRecordAccepts(spare)) {
          found = true;
          break;
        }
      }
    }
    if (found) {
      outOfTable_ = TOutOfTableState::ootNone;
      Resync(data::rmExact | data::rmCenter);
      SetFound(true);
    } else {
      // Back to the active record.
      CursorPosChanged();
      UpdateCursorPos();
    }
    return true;
  });
  return found;
}

// --- conditions and replacing

bool TQlnDataSet::IsConditionValid(const std::u16string& condition) {
  CheckActive();
  const auto& engine = Engine();
  const std::string shown = rtl::WideToAnsi(condition);
  std::vector<uint8_t> tokens(1024);
  const std::u16string text = Terminated(condition);
  const int16_t compiled = engine.QlnTokenizeSelection(handle_, tokens.data(),
                                                       reinterpret_cast<const uint16_t*>(text.c_str()),
                                                       static_cast<int32_t>(tokens.size()));
  if (compiled > 0) EngineErrorFmt(QlnConsts::SEvaluatingCondition, {shown}, QLN_ERR_INVALID_CONDITION);
  if (compiled < 0) EngineErrorFmt(QlnConsts::SEvaluatingCondition, {shown}, compiled);
  CursorPosChanged();
  UpdateCursorPos();
  const int16_t met = engine.QlnEvalSelection(handle_, tokens.data());
  if (met < 0) EngineErrorFmt(QlnConsts::SEvaluatingCondition, {shown}, met);
  return met == 0;
}

int32_t TQlnDataSet::Replace(const std::string& condition, const std::string& fieldNames,
                             const std::string& expressions) {
  CheckActive();
  CheckBrowseMode();
  // OnProgress reports; freeing the dataset there takes effect on return.
  TQlnBusyScope busy(this, this);
  // The window is read again around the active record afterwards.
  UpdateCursorPos();
  const std::vector<std::string> names = SplitFieldNames(fieldNames);
  const std::vector<std::string> values = SplitExpressions(expressions);
  if (names.size() != values.size()) data::DatabaseError(QlnConsts::SFieldCountMismatch, Name());
  std::string assignments;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) assignments += ',';
    assignments += names[i] + ":=" + values[i];
  }
  const auto& engine = Engine();
  // The condition must compile before anything is changed.
  const std::u16string conditionText = Terminated(rtl::AnsiToWide(condition));
  if (!condition.empty()) {
    std::vector<uint8_t> tokens(1024);
    const int16_t compiled =
        engine.QlnTokenizeSelection(handle_, tokens.data(), reinterpret_cast<const uint16_t*>(conditionText.c_str()),
                                    static_cast<int32_t>(tokens.size()));
    if (compiled != 0)
      EngineErrorFmt(QlnConsts::SCheckingFilterExpression, {condition},
                     compiled > 0 ? int16_t{QLN_ERR_INVALID_CONDITION} : compiled);
  }
  if (const int16_t r = engine.QlnTableCheckReplacement(handle_, assignments.c_str()); r < 0)
    EngineErrorFmt(QlnConsts::SCheckingReplacement, {assignments}, r);
  const std::u16string assignmentText = Terminated(rtl::AnsiToWide(assignments));
  // The engine replaces in the session's primary table only: the cursor
  // hands its state to its table and takes it back, which makes the table
  // primary and leaves the cursor as it was.
  engine.QlnTableRestore(handle_);
  engine.QlnTableAttach(handle_);
  std::exception_ptr handlerFailure;
  const int32_t changed = EngineCallKeeping(
      handlerFailure, engine.QlnTableReplace, handle_, reinterpret_cast<const uint16_t*>(conditionText.c_str()),
      reinterpret_cast<const uint16_t*>(assignmentText.c_str()), &ProgressFunc, uint8_t{0});
  if (handlerFailure != nullptr && changed < 0) std::rethrow_exception(handlerFailure);
  if (changed < 0) EngineErrorFmt(QlnConsts::SReplacing, {assignments}, changed);
  // The window shows what was replaced, also before a handler's exception
  // raised once the engine no longer listened.
  CursorPosChanged();
  Resync(0);
  if (handlerFailure != nullptr) std::rethrow_exception(handlerFailure);
  return changed;
}

}  // namespace QlnDataSet
