#include "QlnBatchMove.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <iterator>
#include <utility>

#include "QlnConsts.h"
#include "QlnFilterParser.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/vlShared.h"

namespace QlnBatchMove {

namespace {

using QlnDataSet::TQlnDataSet;
using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnTable;
using QlnEngineCalls::Engine;

// The engine interface's code for a handle that is not an open table
// cursor of the kind the call needs.
constexpr int32_t InvalidTableHandle = -101;

std::atomic<TQlnBatchMove*>& Running() {
  static std::atomic<TQlnBatchMove*> running{nullptr};
  return running;
}

// Makes a batch move the running one for its lifetime and the one before
// the running one again afterwards.
class TRunningScope {
 public:
  explicit TRunningScope(TQlnBatchMove* move) : previous_(Running().exchange(move)) {}
  ~TRunningScope() { Running().store(previous_); }
  TRunningScope(const TRunningScope&) = delete;
  TRunningScope& operator=(const TRunningScope&) = delete;

 private:
  TQlnBatchMove* previous_;
};

// Disables a dataset's controls for its lifetime.
class TControlsDisabled {
 public:
  explicit TControlsDisabled(data::TDataSet* dataSet) : dataSet_(dataSet) {
    if (dataSet_ != nullptr) dataSet_->DisableControls();
  }
  ~TControlsDisabled() {
    if (dataSet_ != nullptr) dataSet_->EnableControls();
  }
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  data::TDataSet* dataSet_;
};

// Position * 100 / maximum rounded to the nearest integer, halves to even,
// within 0..100 (maximum > 0).
uint8_t RoundedPercent(int32_t position, int32_t maximum) {
  const int64_t numerator = int64_t{position} * 100;
  int64_t quotient = numerator / maximum;
  const int64_t twiceRest = (numerator % maximum) * 2;
  if (twiceRest > maximum || (twiceRest == maximum && quotient % 2 != 0)) ++quotient;
  return static_cast<uint8_t>(std::clamp<int64_t>(quotient, 0, 100));
}

// A mapping line: the text before the first "=" (empty without one) and
// the text after it, both trimmed.
std::pair<std::string, std::string> SplitMapping(const std::string& line) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return {std::string(), std::string(data::Trim(line))};
  return {std::string(data::Trim(std::string_view(line).substr(0, equals))),
          std::string(data::Trim(std::string_view(line).substr(equals + 1)))};
}

// "$" and a column number 1..32767, else 0.
int16_t SourceColumnNumber(const std::string& source) {
  if (source.size() < 2 || source[0] != '$') return 0;
  int value = 0;
  const char* end = source.data() + source.size();
  const auto [at, error] = std::from_chars(source.data() + 1, end, value);
  if (error != std::errc() || at != end || value < 1 || value > INT16_MAX) return 0;
  return static_cast<int16_t>(value);
}

// The dataset's field of that name (case as the framework finds it), its
// position from 1, or 0.
int FieldPosition(data::TDataSet& dataSet, const std::string& name) {
  data::TField* field = dataSet.FindField(name);
  return field != nullptr ? field->Index() + 1 : 0;
}

// The target name of a mapping line of a dataset move: the text before
// "=", or the whole line without one; and the source name: the text after
// "=", the target name when that is empty.
std::pair<std::string, std::string> TransferMapping(const std::string& line) {
  auto [target, source] = SplitMapping(line);
  if (line.find('=') == std::string::npos) target = source;
  if (source.empty()) source = target;
  return {target, source};
}

// The text after "=" of a mapping line as it stands (empty without "="):
// a source field whose name has blanks around it, as other programs'
// tables may have, is found by it when the trimmed name finds none.
std::string UntrimmedMappingSource(const std::string& line) {
  const size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

// The engine's lock modes of a table: read lock, write access.
constexpr int16_t EngineReadLock = 1;
constexpr int16_t EngineWriteLock = 2;
constexpr int16_t NoWait = 0;

// A lock of a dataset move's engine table, taken once for the whole move
// when no other user is in its way (otherwise every record takes what it
// needs on its own, as before). Under the source's read lock a move to the
// next record does not look at the lock file first; under the target's
// write access the record count and the keys go out once, when it ends.
class TMoveLock {
 public:
  TMoveLock(data::TDataSet& dataSet, int16_t mode) : mode_(mode) {
    auto* table = dynamic_cast<TQlnDataSet*>(&dataSet);
    if (table != nullptr && table->Active() && Engine().QlnTableLock(table->TableHandle(), mode, NoWait) == 0)
      table_ = table;
  }
  ~TMoveLock() {
    if (table_ != nullptr)
      rtl::Discard(Engine().QlnTableUnlock(table_->TableHandle(), mode_),
                   "ending the lock on a failure: that failure is the answer");
  }
  TMoveLock(const TMoveLock&) = delete;
  TMoveLock& operator=(const TMoveLock&) = delete;

  // Whether the lock is held.
  bool Held() const { return table_ != nullptr; }

  // Ends the lock: 0, or the engine's code when it could not commit what
  // was written under a write access (it undid those records then).
  [[nodiscard]] int16_t End() {
    TQlnDataSet* table = std::exchange(table_, nullptr);
    return table != nullptr ? Engine().QlnTableUnlock(table->TableHandle(), mode_) : int16_t{0};
  }

 private:
  const int16_t mode_;
  TQlnDataSet* table_ = nullptr;
};

// Whether moving records through a dataset runs code of its user: the
// events that an append, a post or a move to the next record fires.
bool HasMoveEvents(const data::TDataSet& d) {
  return d.BeforeInsert || d.AfterInsert || d.OnNewRecord || d.BeforePost || d.AfterPost || d.OnPostError ||
         d.BeforeScroll || d.AfterScroll || d.OnCalcFields || d.BeforeCancel || d.AfterCancel ||
         d.OnFilterRecord();
}

// The column types whose values the engine's batch move carries as the
// fields' Assign does between columns of one type: texts whole, numbers
// exactly, dates, times, date-times and booleans as they are stored, memos
// and blobs byte for byte.
bool EngineMovesExactly(TQlnDataType type) {
  static constexpr TQlnDataType exact[] = {
      TQlnDataType::dtString, TQlnDataType::dtWideString, TQlnDataType::dtInteger,  TQlnDataType::dtSmallInt,
      TQlnDataType::dtByte,   TQlnDataType::dtLargeInt,   TQlnDataType::dtFloat,    TQlnDataType::dtDate,
      TQlnDataType::dtTime,   TQlnDataType::dtDateTime,   TQlnDataType::dtBoolean,  TQlnDataType::dtMemo,
      TQlnDataType::dtBlob};
  return std::find(std::begin(exact), std::end(exact), type) != std::end(exact);
}

}  // namespace

TQlnBatchMove* RunningBatchMove() { return Running().load(); }

int16_t BatchMoveProgress(int32_t position, int32_t maximum) {
  if (maximum == 0) maximum = position;
  if (maximum <= 0) maximum = 100;
  TQlnBatchMove* move = RunningBatchMove();
  if (move == nullptr || !move->OnProgress) return 0;
  try {
    bool stop = false;
    // A copy: the handler may assign another one while it runs.
    const QlnDataSet::TQlnProgressEvent handler = move->OnProgress;
    handler(move, RoundedPercent(position, maximum), stop);
    return stop ? 1 : 0;
  } catch (...) {
    // Nothing may unwind through the engine: Execute raises it after the
    // call.
    QlnDataSet::KeepCallbackException(std::current_exception());
    return 1;
  }
}

// --- the component

const data::TClassInfo& TQlnBatchMove::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TQlnBatchMove", &data::TComponent::StaticClass());
    i.Props.push_back(
        data::ComponentProp("QlnDataSet", &TQlnBatchMove::QlnDataSet, &TQlnBatchMove::SetQlnDataSet));
    i.Props.push_back(data::StrProp("FileName", &TQlnBatchMove::FileName, &TQlnBatchMove::SetFileName));
    data::TPropInfo fileType =
        data::OrdProp("FileType", data::TPropKind::Enum, &TQlnBatchMove::FileType, &TQlnBatchMove::SetFileType);
    fileType.Names = {"tffDBase", "tffSDF", "tffMyBase", "tffQln"};
    fileType.HasDefault = true;
    i.Props.push_back(std::move(fileType));
    data::TPropInfo charSet =
        data::OrdProp("CharSet", data::TPropKind::Enum, &TQlnBatchMove::CharSet, &TQlnBatchMove::SetCharSet);
    charSet.Names = {"tcsAnsi", "tcsOem"};
    charSet.HasDefault = true;
    i.Props.push_back(std::move(charSet));
    data::TPropInfo quote = data::OrdProp("Quote", data::TPropKind::Integer, &TQlnBatchMove::Quote, &TQlnBatchMove::SetQuote);
    quote.HasDefault = true;
    i.Props.push_back(std::move(quote));
    data::TPropInfo separator =
        data::OrdProp("Separator", data::TPropKind::Integer, &TQlnBatchMove::Separator, &TQlnBatchMove::SetSeparator);
    separator.HasDefault = true;
    i.Props.push_back(std::move(separator));
    data::TPropInfo direction =
        data::OrdProp("Direction", data::TPropKind::Enum, &TQlnBatchMove::Direction, &TQlnBatchMove::SetDirection);
    direction.Names = {"bmdImport", "bmdExport"};
    direction.HasDefault = true;
    i.Props.push_back(std::move(direction));
    data::TPropInfo columnNames =
        data::OrdProp("ColumnNames", data::TPropKind::Bool, &TQlnBatchMove::ColumnNames, &TQlnBatchMove::SetColumnNames);
    columnNames.HasDefault = true;
    i.Props.push_back(std::move(columnNames));
    i.Props.push_back(data::WideProp("Filter", &TQlnBatchMove::FilterW, &TQlnBatchMove::SetFilterW));
    i.Props.push_back(QlnDataSet::StringsProp<TQlnBatchMove, data::TStringList>("Mappings", &TQlnBatchMove::Mappings,
                                                                               &TQlnBatchMove::SetMappings));
    data::TPropInfo mode = data::OrdProp("Mode", data::TPropKind::Enum, &TQlnBatchMove::Mode, &TQlnBatchMove::SetMode);
    mode.Names = {"tbmAppend", "tbmUpdate", "tbmAppendUpdate", "tbmCopy", "tbmDelete"};
    mode.HasDefault = true;
    i.Props.push_back(std::move(mode));
    i.Props.push_back(data::ComponentProp("DataSet", &TQlnBatchMove::DataSet, &TQlnBatchMove::SetDataSet));
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TQlnBatchMove(owner); };
    return i;
  }();
  return info;
}

TQlnBatchMove::TQlnBatchMove(data::TComponent* owner)
    : TComponent(owner), mappings_(std::make_unique<data::TStringList>()) {}

TQlnBatchMove::~TQlnBatchMove() {
  SetQlnDataSet(nullptr);
  SetDataSet(nullptr);
}

void TQlnBatchMove::SetQlnDataSet(TQlnDataSet* value) {
  if (value == qlnDataSet_) return;
  if (qlnDataSet_ != nullptr) qlnDataSet_->RemoveFreeNotification(this);
  qlnDataSet_ = value;
  if (qlnDataSet_ != nullptr) qlnDataSet_->FreeNotification(this);
}

TQlnTable* TQlnBatchMove::GetQlnTable() const { return dynamic_cast<TQlnTable*>(qlnDataSet_); }

void TQlnBatchMove::SetDataSet(data::TDataSet* value) {
  if (value == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->RemoveFreeNotification(this);
  dataSet_ = value;
  if (dataSet_ != nullptr) dataSet_->FreeNotification(this);
}

void TQlnBatchMove::Notification(data::TComponent* component, data::TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != data::TOperation::opRemove) return;
  if (component == qlnDataSet_) qlnDataSet_ = nullptr;
  if (component == dataSet_) dataSet_ = nullptr;
}

std::string TQlnBatchMove::GetFilter() const { return rtl::WideToAnsi(filter_); }

void TQlnBatchMove::SetFilter(const std::string& value) { filter_ = rtl::AnsiToWide(value); }

void TQlnBatchMove::SetMappings(const data::TStrings& value) { mappings_->Assign(value); }

QlnDataSet::TQlnDatabase* TQlnBatchMove::GetDatabase() const {
  if (qlnDataSet_ == nullptr) return nullptr;
  return &qlnDataSet_->Database();
}

std::string TQlnBatchMove::TableSideName() const {
  if (const TQlnTable* table = GetQlnTable(); table != nullptr && !table->TableName().empty()) return table->TableName();
  return qlnDataSet_->Name();
}

bool TQlnBatchMove::Report(uint8_t percent) {
  if (!OnProgress) return false;
  bool stop = false;
  const QlnDataSet::TQlnProgressEvent handler = OnProgress;
  handler(this, percent, stop);
  return stop;
}

void TQlnBatchMove::Execute() {
  QlnDataSet::TQlnBusyScope operation(this);
  if (qlnDataSet_ == nullptr) data::DatabaseErrorFmt(QlnConsts::SNoTableForBatchMove, {Name()});
  if (!qlnDataSet_->Active() && qlnDataSet_->DatabaseName().empty())
    data::DatabaseErrorFmt(QlnConsts::SDataSetNeedsDatabase, {qlnDataSet_->Name()});
  if (fileName_.empty() && dataSet_ == nullptr) data::DatabaseErrorFmt(QlnConsts::SFileNameOrDataSet, {Name()});
  TRunningScope running(this);
  TControlsDisabled controls(qlnDataSet_);
  if (dataSet_ != nullptr) ExecuteTransfer();
  else ExecuteImportExport();
  if (direction_ == TBatchMoveDirection::bmdImport && qlnDataSet_->Active()) qlnDataSet_->Refresh();
}

std::vector<int16_t> TQlnBatchMove::ImportColumnMap() {
  QlnDataSet::TQlnFieldDefs& defs = qlnDataSet_->FieldDefsQln();
  std::vector<int16_t> map(static_cast<size_t>(defs.Count()), 0);
  if (mappings_->Count() == 0) {
    for (int i = 0; i < defs.Count(); ++i)
      if (defs.Items(i)->DataTypeQln() != TQlnDataType::dtAutoInc) map[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
    return map;
  }
  for (int line = 0; line < mappings_->Count(); ++line) {
    const auto [target, source] = SplitMapping(mappings_->Get(line));
    const int column = target.empty() ? -1 : defs.IndexOf(target);
    if (column < 0) throw rtl::Exception(data::Format(QlnConsts::SWrongTargetColumn, {target}));
    const int16_t sourceColumn = SourceColumnNumber(source);
    if (sourceColumn == 0) throw rtl::Exception(data::Format(QlnConsts::SWrongSourceColumn, {source}));
    if (defs.Items(column)->DataTypeQln() == TQlnDataType::dtAutoInc)
      throw rtl::Exception(data::Format(QlnConsts::SNoImportIntoAutoInc, {target}));
    map[static_cast<size_t>(column)] = sourceColumn;
  }
  return map;
}

void TQlnBatchMove::ExecuteImportExport() {
  if (!qlnDataSet_->Active()) data::DatabaseErrorFmt(QlnConsts::SDataSetNotOpen, {qlnDataSet_->Name()});
  // The engine moves what is stored: a pending edit is posted first.
  qlnDataSet_->CheckBrowseMode();
  const auto& engine = Engine();
  const int16_t handle = qlnDataSet_->TableHandle();
  const int16_t session = engine.GetSessHdlFromTableHdl(handle);
  std::string file = fileName_;
  if (fileType_ == TQlnTableFormat::tffQln) {
    if (QlnDataSet::LeavesDirectory(fileName_)) data::DatabaseErrorFmt(QlnConsts::STableOutsideDatabase, {fileName_});
    file = qlnDataSet_->GetTablePath(fileName_);
  }
  // The filter in the engine's language, its values quoted as literals.
  const std::u16string condition = QlnDataSet::TFilterParser(qlnDataSet_->FieldDefsQln()).Parse(filter_);
  const auto* engineCondition = reinterpret_cast<const uint16_t*>(condition.c_str());
  const auto charSet = static_cast<uint8_t>(charSet_);
  movedCount_ = 0;
  errorCount_ = 0;
  QlnDataSet::TQlnBusyScope busy(qlnDataSet_);

  if (direction_ == TBatchMoveDirection::bmdExport) {
    int32_t r = 0;
    switch (fileType_) {
      case TQlnTableFormat::tffDBase:
        r = QlnDataSet::EngineCall(engine.QlnTableExportToDBase, handle, file.c_str(), charSet, engineCondition,
                                   &BatchMoveProgress);
        break;
      case TQlnTableFormat::tffSDF:
        r = QlnDataSet::EngineCall(engine.QlnTableExportToSdf, handle, file.c_str(), separator_, quote_,
                                   static_cast<uint8_t>(columnNames_), charSet, engineCondition, &BatchMoveProgress);
        break;
      case TQlnTableFormat::tffMyBase:
        r = QlnDataSet::EngineCall(engine.QlnTableExportToMyBase, handle, file.c_str(), engineCondition,
                                   &BatchMoveProgress);
        break;
      case TQlnTableFormat::tffQln:
        r = QlnDataSet::EngineCall(engine.QlnTableExportToQln, handle, file.c_str(), engineCondition,
                                   &BatchMoveProgress);
        break;
    }
    if (r == InvalidTableHandle) data::DatabaseErrorFmt(QlnConsts::SNotAnOpenTable, {Name(), TableSideName()});
    if (r < 0) QlnDataSet::QlnDatabaseErrorFmt(session, QlnConsts::SExportingTable, {TableSideName(), fileName_}, r);
    movedCount_ = r;
    return;
  }

  if (fileType_ == TQlnTableFormat::tffMyBase) data::DatabaseError(QlnConsts::SCannotImportFormat);
  const std::vector<int16_t> map = ImportColumnMap();
  const auto mapCount = static_cast<int32_t>(map.size());
  const auto mode = static_cast<uint8_t>(mode_);
  const bool appending = mode_ == TQlnBatchMode::tbmAppend;
  const int32_t countBefore = appending ? engine.QlnTableRecordCount(handle) : 0;
  int32_t errors = 0;
  int32_t r = 0;
  switch (fileType_) {
    case TQlnTableFormat::tffDBase:
      r = QlnDataSet::EngineCall(engine.QlnTableImportFromDBase, handle, file.c_str(), mode, charSet, map.data(),
                                 mapCount, engineCondition, uint8_t{0}, &BatchMoveProgress, &errors);
      break;
    case TQlnTableFormat::tffSDF:
      r = QlnDataSet::EngineCall(engine.QlnTableImportFromSdf, handle, file.c_str(), mode, separator_, quote_,
                                 static_cast<uint8_t>(columnNames_), charSet, map.data(), mapCount, engineCondition,
                                 uint8_t{0}, &BatchMoveProgress, &errors);
      break;
    case TQlnTableFormat::tffQln:
      r = QlnDataSet::EngineCall(engine.QlnTableImportFromQln, handle, file.c_str(), "", int32_t{0}, mode,
                                 map.data(), mapCount, engineCondition, uint8_t{0}, &BatchMoveProgress, &errors);
      break;
    case TQlnTableFormat::tffMyBase:
      break;
  }
  errorCount_ = errors;
  if (r == InvalidTableHandle) data::DatabaseErrorFmt(QlnConsts::SNotAnOpenTable, {Name(), TableSideName()});
  if (r >= 0) {
    movedCount_ = r;
    return;
  }
  if (!appending) QlnDataSet::QlnDatabaseErrorFmt(session, QlnConsts::SImportingTable, {fileName_, TableSideName()}, r);
  // Without a transaction the records imported before the failure stay:
  // the message says how many.
  try {
    QlnDataSet::QlnDatabaseErrorFmt(session, QlnConsts::SImportingTable, {fileName_, TableSideName()}, r);
  } catch (const QlnDataSet::EQuillonError& e) {
    const int32_t countAfter = engine.QlnTableRecordCount(handle);
    if (countBefore < 0 || countAfter < 0) throw;
    movedCount_ = countAfter - countBefore;
    throw QlnDataSet::EQuillonError(e.ErrorCode(), e.Reason(),
                                    data::Format(QlnConsts::SImportedBeforeFailure, {e.Message(), movedCount_}));
  }
}

namespace {

// Whether two datasets are table components on the same table: the same
// table file, and in single-file databases the same database file too.
bool SameTable(data::TDataSet& a, data::TDataSet& b) {
  auto* first = dynamic_cast<QlnDataSet::TQlnTable*>(&a);
  auto* second = dynamic_cast<QlnDataSet::TQlnTable*>(&b);
  if (first == nullptr || second == nullptr || first->TableName().empty() || second->TableName().empty()) return false;
  if (first == second) return true;
  QlnDataSet::TQlnDatabase& firstDatabase = first->Database();
  QlnDataSet::TQlnDatabase& secondDatabase = second->Database();
  const bool singleFile = firstDatabase.DatabaseType() == QlnDataSet::TQlnDatabaseType::dbtSingleFile;
  if (singleFile != (secondDatabase.DatabaseType() == QlnDataSet::TQlnDatabaseType::dbtSingleFile)) return false;
  if (singleFile && !QlnDataSet::SameFileName(firstDatabase.Location(), secondDatabase.Location())) return false;
  return QlnDataSet::SameFileName(first->GetTableFileName(), second->GetTableFileName());
}

}  // namespace

void TQlnBatchMove::ExecuteTransfer() {
  // The move would read the records it writes: one record of a table
  // component moved into itself, or records without end from a second
  // component on the table.
  if (SameTable(*qlnDataSet_, *dataSet_))
    data::DatabaseErrorFmt(QlnConsts::SBatchMoveIntoItself, {Name(), TableSideName()});
  TControlsDisabled tableControls(qlnDataSet_);
  TControlsDisabled dataSetControls(dataSet_);
  if (direction_ == TBatchMoveDirection::bmdExport) {
    if (mode_ != TQlnBatchMode::tbmAppend && dynamic_cast<TQlnTable*>(dataSet_) == nullptr)
      data::DatabaseError(QlnConsts::SExportAppendOnly);
    TransferRecords(*qlnDataSet_, *dataSet_);
  } else {
    TransferRecords(*dataSet_, *qlnDataSet_);
  }
}

void TQlnBatchMove::TransferRecords(data::TDataSet& source, data::TDataSet& target) {
  rtl::Assert(mode_ <= TQlnBatchMode::tbmDelete, "QlnBatchMove", QlnConsts::SUnknownBatchMode);
  auto* targetTable = dynamic_cast<TQlnTable*>(&target);
  if (!source.Active()) source.Open();
  if (mode_ == TQlnBatchMode::tbmCopy) {
    if (targetTable == nullptr) data::DatabaseError(QlnConsts::SCopyNeedsQlnTable);
    targetTable->Close();
    QlnDataSet::TQlnFieldDefs& defs = targetTable->FieldDefsQln();
    auto* qlnSource = dynamic_cast<TQlnDataSet*>(&source);
    if (mappings_->Count() == 0) {
      if (qlnSource != nullptr) defs.Assign(&qlnSource->FieldDefsQln());
      else defs.Assign(&source.FieldDefs());
    } else {
      defs.Clear();
      for (int line = 0; line < mappings_->Count(); ++line) {
        const auto [targetName, name] = TransferMapping(mappings_->Get(line));
        QlnDataSet::TQlnFieldDef* copy = nullptr;
        if (qlnSource != nullptr) {
          QlnDataSet::TQlnFieldDef* def = qlnSource->FieldDefsQln().Find(name);
          if (def == nullptr) data::DatabaseErrorFmt(QlnConsts::SUnknownSourceColumn, {name});
          copy = defs.Add(def->Name(), def->DataTypeQln(), 0, false);
          copy->Assign(def);
        } else {
          int index = source.FieldDefs().IndexOf(name);
          if (index < 0) index = source.FieldDefs().IndexOf(UntrimmedMappingSource(mappings_->Get(line)));
          if (index < 0) data::DatabaseErrorFmt(QlnConsts::SUnknownSourceColumn, {name});
          const data::TFieldDef* def = source.FieldDefs().Items(index);
          copy = defs.Add(def->Name(), QlnDataSet::GetQlnDataTypeFromFieldType(def->DataType()), 0, false);
          copy->Assign(def);
        }
        copy->SetName(targetName);
      }
    }
    targetTable->CreateTable();
  }
  if (!target.Active()) target.Open();
  // From here on the handlers run: neither side may close under the move.
  QlnDataSet::TQlnBusyScope sourceBusy(dynamic_cast<QlnDataSet::TQlnBusy*>(&source));
  QlnDataSet::TQlnBusyScope targetBusy(dynamic_cast<QlnDataSet::TQlnBusy*>(&target));

  // Source field position (from 1) per target field, 0: none.
  std::vector<int> map(static_cast<size_t>(target.Fields().Count()), 0);
  if (mappings_->Count() > 0) {
    for (int line = 0; line < mappings_->Count(); ++line) {
      const auto [name, sourceName] = TransferMapping(mappings_->Get(line));
      const int targetPosition = FieldPosition(target, name);
      if (targetPosition == 0) data::DatabaseErrorFmt(QlnConsts::SUnknownTargetColumn, {name});
      int sourcePosition = FieldPosition(source, sourceName);
      if (sourcePosition == 0) sourcePosition = FieldPosition(source, UntrimmedMappingSource(mappings_->Get(line)));
      if (sourcePosition == 0) data::DatabaseErrorFmt(QlnConsts::SUnknownSourceColumn, {sourceName});
      map[static_cast<size_t>(targetPosition - 1)] = sourcePosition;
    }
  } else {
    for (int i = 0; i < target.Fields().Count(); ++i)
      if (i < source.Fields().Count() && target.Fields().Fields(i)->DataType() != data::TFieldType::ftAutoInc)
        map[static_cast<size_t>(i)] = i + 1;
  }

  const std::string savedFilter = source.Filter();
  const bool savedFiltered = source.Filtered();
  const auto restoreFilter = [&] {
    source.SetFiltered(savedFiltered);
    source.SetFilterText(savedFilter);
  };
  movedCount_ = 0;
  int32_t counter = 0;
  try {
    // The write access first: a source on the same table reads under it.
    TMoveLock writing(target, EngineWriteLock);
    TMoveLock reading(source, EngineReadLock);
    const int64_t total = int64_t{source.RecordCount()} + 1;
    const auto percent = [&] { return static_cast<uint8_t>(std::clamp<int64_t>((counter + 1) * int64_t{100} / total, 0, 100)); };
    bool stop = Report(percent());
    source.SetFilterText(GetFilter());
    source.SetFiltered(true);
    // With the target's write access the engine's move appends as the
    // records would; without it (another user writes) the records queue
    // one by one.
    const TEngineMove engineMove = writing.Held() ? EngineTransfer(source, target, map) : TEngineMove::NotTaken;
    if (engineMove == TEngineMove::Done) stop = true;
    else if (engineMove == TEngineMove::NotTaken) source.First();
    // Stopped: the source stands on the record the engine could not
    // append, the records before it are moved.
    counter = movedCount_;
    const auto assign = [&](bool keysOnly) {
      for (size_t i = 0; i < map.size(); ++i) {
        if (map[i] == 0) continue;
        data::TField& to = *target.Fields().Fields(static_cast<int>(i));
        if (keysOnly && to.IsBlob()) continue;
        to.Assign(source.Fields().Fields(map[i] - 1));
      }
    };
    while (!stop && !source.Eof()) {
      switch (mode_) {
        case TQlnBatchMode::tbmUpdate:
        case TQlnBatchMode::tbmAppendUpdate:
        case TQlnBatchMode::tbmDelete:
          if (targetTable != nullptr) {
            targetTable->SetKey();
            assign(true);
            if (targetTable->GotoKey()) {
              if (mode_ == TQlnBatchMode::tbmDelete) target.Delete();
              else target.Edit();
            } else if (mode_ == TQlnBatchMode::tbmAppendUpdate) {
              target.Append();
            }
          } else {
            target.Append();
          }
          break;
        case TQlnBatchMode::tbmAppend:
        case TQlnBatchMode::tbmCopy:
          target.Append();
          break;
      }
      if (target.State() == data::TDataSetState::dsEdit || target.State() == data::TDataSetState::dsInsert) {
        assign(false);
        target.Post();
        ++movedCount_;
      }
      ++counter;
      stop = Report(percent());
      source.Next();
    }
    rtl::Discard(reading.End(), "ending a read lock loses nothing");
    if (const int16_t ended = writing.End(); ended < 0) {
      movedCount_ = 0;
      auto& written = dynamic_cast<TQlnDataSet&>(target);
      const auto* table = dynamic_cast<TQlnTable*>(&written);
      QlnDataSet::QlnDatabaseErrorFmt(written.Database().SessionHandle(), QlnConsts::SUnlockingTable,
                                      {table != nullptr ? table->TableName() : written.Name()}, ended);
    }
  } catch (...) {
    // The record being moved is not written half: its pending edit goes.
    if (target.State() != data::TDataSetState::dsBrowse && target.Active()) target.Cancel();
    restoreFilter();
    throw;
  }
  restoreFilter();
}

TQlnBatchMove::TEngineMove TQlnBatchMove::EngineTransfer(data::TDataSet& source, data::TDataSet& target,
                                                          const std::vector<int>& map) {
  if (mode_ != TQlnBatchMode::tbmAppend && mode_ != TQlnBatchMode::tbmCopy) return TEngineMove::NotTaken;
  if (OnProgress || !filter_.empty()) return TEngineMove::NotTaken;
  auto* from = dynamic_cast<TQlnDataSet*>(&source);
  auto* to = dynamic_cast<TQlnTable*>(&target);
  if (from == nullptr || to == nullptr || !from->Active() || !to->Active() || to->ReadOnly()) return TEngineMove::NotTaken;
  if (auto* table = dynamic_cast<TQlnTable*>(from); table != nullptr && table->MasterSource() != nullptr) return TEngineMove::NotTaken;
  if (to->MasterSource() != nullptr || HasMoveEvents(source) || HasMoveEvents(target)) return TEngineMove::NotTaken;
  if (target.Constraints().Count() > 0) return TEngineMove::NotTaken;
  const auto& engine = Engine();
  const int16_t fromHandle = from->TableHandle();
  const int16_t toHandle = to->TableHandle();
  const int16_t session = engine.GetSessHdlFromTableHdl(toHandle);
  if (session < 1 || engine.GetSessHdlFromTableHdl(fromHandle) != session) return TEngineMove::NotTaken;
  // A source on the target's own table sees the records appended to it.
  if (engine.QlnTableGetRltnHdl(fromHandle) == engine.QlnTableGetRltnHdl(toHandle)) return TEngineMove::NotTaken;
  const int16_t columns = engine.QlnTableGetNumFields(toHandle);
  if (columns < 1) return TEngineMove::NotTaken;
  std::vector<int16_t> fieldMap(static_cast<size_t>(columns), 0);
  for (int i = 0; i < target.Fields().Count(); ++i) {
    const data::TField& field = *target.Fields().Fields(i);
    if (field.OnValidate || field.OnChange) return TEngineMove::NotTaken;
    if (map[static_cast<size_t>(i)] == 0) {
      // The post would find it without a value.
      if (field.Required()) return TEngineMove::NotTaken;
      continue;
    }
    const data::TField& value = *source.Fields().Fields(map[static_cast<size_t>(i)] - 1);
    // A required field takes only values that are always set: those of a
    // number column that keeps no null mark.
    if (field.Required() && !value.Required()) return TEngineMove::NotTaken;
    if (field.FieldKind() != data::TFieldKind::fkData || value.FieldKind() != data::TFieldKind::fkData) return TEngineMove::NotTaken;
    const int column = field.FieldNo();
    const int sourceColumn = value.FieldNo();
    if (column < 1 || column > columns || sourceColumn < 1 || sourceColumn > INT16_MAX) return TEngineMove::NotTaken;
    const TQlnDataType type = to->ColumnType(column);
    if (!EngineMovesExactly(type) || from->ColumnType(sourceColumn) != type || field.DataType() != value.DataType())
      return TEngineMove::NotTaken;
    if ((type == TQlnDataType::dtString || type == TQlnDataType::dtWideString) &&
        (field.Size() < value.Size() || value.Size() > 255))
      return TEngineMove::NotTaken;
    fieldMap[static_cast<size_t>(column - 1)] = static_cast<int16_t>(sourceColumn);
  }

  // As the record move: pending edits posted, the source on its first
  // record, the target's records counted for a failure.
  target.CheckBrowseMode();
  source.First();
  const int32_t countBefore = engine.QlnTableRecordCount(toHandle);
  const int32_t r = engine.QlnTableBatchMove(toHandle, fromHandle, "", fieldMap.data(), columns, 1, uint8_t{0}, nullptr);
  to->Refresh();
  if (r >= 0) {
    // Both datasets read their cursors anew: the source stands past its
    // last record as after the record move, the target on its last record.
    source.Last();
    source.Next();
    target.Last();
    movedCount_ = r;
    return TEngineMove::Done;
  }
  // The records before the one that failed stay; the record move takes
  // that one up again and ends as it would have ended there.
  const int32_t countAfter = engine.QlnTableRecordCount(toHandle);
  movedCount_ = countBefore >= 0 && countAfter >= countBefore ? countAfter - countBefore : 0;
  source.First();
  if (movedCount_ > 0) source.MoveBy(movedCount_);
  return TEngineMove::Stopped;
}

bool FileColumnNames(const std::string& fileName, TQlnTableFormat format, char separator, char quote,
                     TQlnCharSet charSet, std::vector<std::string>& names) {
  names.clear();
  if (format != TQlnTableFormat::tffSDF && format != TQlnTableFormat::tffDBase) return false;
  // The engine reads at most 64 KB of a record: its values and their end
  // marks fit twice that.
  std::vector<char> buffer(2 * 65536 + 2);
  const int32_t count = QlnEngineCalls::Engine().QlnFileGetColumnNames(
      fileName.c_str(), static_cast<uint8_t>(format), separator, quote, static_cast<uint8_t>(charSet), buffer.data(),
      static_cast<int32_t>(buffer.size()));
  if (count < 0) return false;
  const char* at = buffer.data();
  for (int32_t i = 0; i < count; ++i) {
    names.emplace_back(at);
    at += names.back().size() + 1;
  }
  return true;
}

}  // namespace QlnBatchMove
