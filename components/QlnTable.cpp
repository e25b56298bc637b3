// The table component: properties, opening the table and its cursor,
// master/detail links, index names and index definitions.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "QlnConsts.h"
#include "QlnFilterParser.h"
#include "QlnTable.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/WinPaths.h"
#include "platform/data/DbConsts.h"
#include "platform/data/IndexDefs.h"
#include "platform/vlShared.h"

namespace QlnDataSet {

using data::TDataSetState;
using QlnEngineCalls::Engine;

namespace {

// Buffers of the engine's texts: index names, index descriptions, links.
constexpr int32_t IndexNamesSize = 1023;
constexpr int32_t IndexDescSize = 255;
constexpr int32_t MasterLinkSize = 255;
// The language driver's name: at most 3 characters and a zero.
constexpr size_t LanguageSize = 4;
// The rights of a table opened for reading only.
constexpr bool ReadOnlyRights = true;

// The file-name part of a table name without its extension.
std::string BaseTableName(const std::string& tableName) {
  std::string name = vlUtils::ExtractFileName(tableName);
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// The entries of a description in the framework's comma-text form.
std::vector<std::string> CommaEntries(const std::string& text) {
  data::TStringList list;
  list.SetCommaText(text);
  std::vector<std::string> entries;
  for (int i = 0; i < list.Count(); ++i) entries.push_back(list.Get(i));
  return entries;
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// A definitions collection of the table: written only when StoreDefs is
// set and it holds a definition.
data::TPropInfo DefsProp(std::string name, data::TCollection& (*get)(TQlnTable&)) {
  data::TPropInfo p;
  p.Name = std::move(name);
  p.Kind = data::TPropKind::Collection;
  p.GetObject = [get](data::TPersistent& o) -> data::TPersistent* { return &get(static_cast<TQlnTable&>(o)); };
  p.Stored = [get](const data::TPersistent& o) {
    auto& table = const_cast<TQlnTable&>(static_cast<const TQlnTable&>(o));
    return table.StoreDefs() && get(table).Count() > 0;
  };
  return p;
}

// Sets a flag for its lifetime and gives back the value it had.
class ReadingDefs {
 public:
  explicit ReadingDefs(bool& flag) : flag_(flag), saved_(flag) { flag = true; }
  ~ReadingDefs() { flag_ = saved_; }
  ReadingDefs(const ReadingDefs&) = delete;
  ReadingDefs& operator=(const ReadingDefs&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

std::string IndexFileName(const std::string& name) {
  if (name.empty()) return name;
  const std::string fileName = vlUtils::ExtractFileName(name);
  const size_t dot = fileName.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = Upper(std::string_view(fileName).substr(dot));
    if (ext == ".IND" || ext == ".ID" || ext == ".INR") return name;
    if (ext.size() == 4 && ext.compare(0, 3, ".IN") == 0 && ext[3] >= '1' && ext[3] <= '9') return name;
  }
  if (name.back() == '.') return name + "ind";
  return name + ".ind";
}

// --- construction and properties

const data::TClassInfo& TQlnTable::StaticClass() {
  static const data::TClassInfo info = [] {
    using data::TPropKind;
    data::TClassInfo i("TQlnTable", &TQlnDataSet::StaticClass());
    data::TPropInfo filterType =
        data::OrdProp("FilterType", TPropKind::Enum, &TQlnTable::FilterType, &TQlnTable::SetFilterType);
    filterType.Names = {"tftCondition", "tftKeywords"};
    filterType.HasDefault = true;
    i.Props.push_back(std::move(filterType));
    data::TPropInfo exclusive =
        data::OrdProp("Exclusive", TPropKind::Bool, &TQlnTable::Exclusive, &TQlnTable::SetExclusive);
    exclusive.HasDefault = true;
    i.Props.push_back(std::move(exclusive));
    i.Props.push_back(DefsProp("IndexDefs", [](TQlnTable& t) -> data::TCollection& { return t.IndexDefs(); }));
    i.Props.push_back(data::StrProp("IndexName", &TQlnTable::IndexName, &TQlnTable::SetIndexName));
    i.Props.push_back(data::ComponentProp("MasterSource", &TQlnTable::MasterSource, &TQlnTable::SetMasterSource));
    data::TPropInfo readOnly = data::OrdProp("ReadOnly", TPropKind::Bool, &TQlnTable::ReadOnly, &TQlnTable::SetReadOnly);
    readOnly.HasDefault = true;
    i.Props.push_back(std::move(readOnly));
    data::TPropInfo storeDefs =
        data::OrdProp("StoreDefs", TPropKind::Bool, &TQlnTable::StoreDefs, &TQlnTable::SetStoreDefs);
    storeDefs.HasDefault = true;
    i.Props.push_back(std::move(storeDefs));
    i.Props.push_back(data::StrProp("TableName", &TQlnTable::TableName, &TQlnTable::SetTableName));
    i.Props.push_back(DefsProp("FieldDefsQln", [](TQlnTable& t) -> data::TCollection& { return t.FieldDefsQln(); }));
    i.Props.push_back(data::ComponentProp("FullTextTable", &TQlnTable::FullTextTable, &TQlnTable::SetFullTextTable));
    i.Props.push_back(data::StrProp("LangDriver", &TQlnTable::LangDriver, &TQlnTable::SetLangDriver));
    i.Props.push_back(data::StrProp("MasterFields", &TQlnTable::MasterFields, &TQlnTable::SetMasterFields));
    i.Props.push_back(data::StrProp("DetailFields", &TQlnTable::DetailFields, &TQlnTable::SetDetailFields));
    i.Props.push_back(data::OrdProp("TableLevel", TPropKind::Integer, &TQlnTable::TableLevel, &TQlnTable::SetTableLevel));
    data::TPropInfo flush = data::OrdProp("FlushMode", TPropKind::Enum, &TQlnTable::FlushMode, &TQlnTable::SetFlushMode);
    flush.Names = {"tfmDefault", "tfmSecure", "tfmFast"};
    flush.HasDefault = true;
    i.Props.push_back(std::move(flush));
    i.Props.push_back(data::StrProp("WordFilter", &TQlnTable::WordFilter, &TQlnTable::SetWordFilter));
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TQlnTable(owner); };
    return i;
  }();
  return info;
}

TQlnTable::TQlnTable(data::TComponent* owner)
    : TQlnDataSet(owner), masterLink_(std::make_unique<TQlnMasterDataLink>(this)) {
  masterLink_->OnMasterChange = [this] { MasterChanged(); };
  masterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TQlnTable::~TQlnTable() {
  Close();
  masterLink_->OnMasterChange = nullptr;
  masterLink_->OnMasterDisable = nullptr;
  masterLink_->SetDataSource(nullptr);
}

void TQlnTable::SetTableName(const std::string& value) {
  if ((ComponentState() & data::csReading) != 0) {
    tableName_ = value;
    return;
  }
  if (value == tableName_) return;
  CheckInactive();
  tableName_ = value;
  DataEvent(data::TDataEvent::dePropertyChange);
}

void TQlnTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TQlnTable::SetTableLevel(int32_t value) {
  if (value < 1 || value > 3) data::DatabaseError(QlnConsts::SInvalidTableLevel, Name());
  tableLevel_ = value;
}

void TQlnTable::SetIndexName(const std::string& value) {
  const std::string name = IndexFileName(value);
  if (name == indexName_) return;
  indexName_ = name;
  if (TableHandle() > 0 && Active()) {
    CheckBrowseMode();
    // A detail's cursor is made again in the index's order.
    if (detailCursor_) {
      RecreateHandle();
    } else {
      ApplyIndex();
    }
    First();
  }
}

void TQlnTable::SetIndexDefs(const data::TIndexDefs& value) { IndexDefs().Assign(&value); }

void TQlnTable::SetMasterSource(data::TDataSource* value) {
  if (value != nullptr) {
    // The new master must not follow this table, link after link.
    std::vector<const data::TDataSet*> seen;
    for (const data::TDataSet* dataSet = value->DataSet(); dataSet != nullptr;) {
      if (dataSet == this) data::DatabaseError(data::SCircularDataLink, Name());
      if (std::find(seen.begin(), seen.end(), dataSet) != seen.end()) break;
      seen.push_back(dataSet);
      const data::TDataSource* followed = dataSet->GetDataSource();
      dataSet = followed != nullptr ? followed->DataSet() : nullptr;
    }
  }
  if (value == masterSource_) return;
  if (masterSource_ != nullptr) masterSource_->RemoveFreeNotification(this);
  masterSource_ = value;
  if (masterSource_ != nullptr) masterSource_->FreeNotification(this);
  if (TableHandle() > 0) MasterSourceChanged();
}

void TQlnTable::SetFullTextTable(TQlnTable* value) {
  if (value == fullTextTable_) return;
  if (fullTextTable_ != nullptr) fullTextTable_->RemoveFreeNotification(this);
  fullTextTable_ = value;
  if (fullTextTable_ != nullptr) fullTextTable_->FreeNotification(this);
}

void TQlnTable::Notification(data::TComponent* component, data::TOperation operation) {
  TQlnDataSet::Notification(component, operation);
  if (operation != data::TOperation::opRemove) return;
  if (component == masterSource_) {
    masterSource_ = nullptr;
    masterLink_->SetDataSource(nullptr);
  }
  if (component == fullTextTable_) fullTextTable_ = nullptr;
}

std::string TQlnTable::MasterFields() const {
  if (!Active()) return masterFields_;
  return masterLink_->Automatic() ? std::string() : masterLink_->FieldNames();
}

void TQlnTable::SetMasterFields(const std::string& value) {
  masterFields_ = value;
  masterLink_->SetFieldNames(value);
}

void TQlnTable::SetDetailFields(const std::string& value) {
  if (value == detailFields_) return;
  detailFields_ = value;
  if (TableHandle() > 0) {
    MasterSourceChanged();
    MasterChanged();
  }
}

void TQlnTable::Assign(const data::TPersistent* source) {
  if (const auto* table = dynamic_cast<const TQlnTable*>(source)) {
    SetDatabaseName(table->DatabaseName());
    SetTableName(table->TableName());
    SetExclusive(table->Exclusive());
    SetReadOnly(table->ReadOnly());
    return;
  }
  TQlnDataSet::Assign(source);
}

void TQlnTable::DefChanged(data::TPersistent*) {
  if (!readingDefs_) storeDefs_ = true;
}

// --- opening

void TQlnTable::CheckRelationOpen() {
  TQlnDatabase& database = Database();
  if (tableName_.empty()) data::DatabaseErrorFmt(QlnConsts::SNoTableName, {Name()});
  // Table names stay inside their database.
  if (LeavesDirectory(tableName_)) data::DatabaseErrorFmt(QlnConsts::STableOutsideDatabase, {tableName_}, Name());
  const std::string fileName = GetTableFileName();
  int16_t r = database.CheckRelationOpen(fileName, password_, key_,
                                         database.GetTableRights(exclusive_, readOnly_, flushMode_));
  // A table that cannot be opened for writing is opened for reading.
  if (r == QLN_ERR_CANNOT_OPEN_TABLE && !readOnly_ && !database.ReadOnly())
    r = database.CheckRelationOpen(fileName, password_, key_,
                                   database.GetTableRights(exclusive_, ReadOnlyRights, flushMode_));
  if (r < 1) QlnDatabaseErrorFmt(database.SessionHandle(), QlnConsts::SOpeningTableNamed, {fileName}, r);
  relationHandle_ = r;
}

std::string TQlnTable::CalcEquateJoin() {
  auto* master = masterSource_ != nullptr ? dynamic_cast<TQlnTable*>(masterSource_->DataSet()) : nullptr;
  if (masterFields_.empty() || master == nullptr) return std::string();
  const std::string detailFields = detailFields_.empty() ? masterFields_ : detailFields_;
  return "_" + BaseTableName(tableName_) + "[" + Replaced(detailFields, ';', ',') + "]=_" +
         BaseTableName(master->TableName()) + "[" + Replaced(masterFields_, ';', ',') + "]";
}

std::u16string TQlnTable::DetailCondition(int16_t columnsOf) {
  data::TDataSet* master = masterSource_ != nullptr ? masterSource_->DataSet() : nullptr;
  std::u16string condition;
  if (master == nullptr) return condition;
  const std::string& detailFields = detailFields_.empty() ? masterFields_ : detailFields_;
  int masterPos = 1;
  int detailPos = 1;
  std::string masterField;
  std::string detailField;
  while (vlUtils::ExtractPartialString(masterFields_, ';', '"', masterPos, masterField, 255) &&
         vlUtils::ExtractPartialString(detailFields, ';', '"', detailPos, detailField, 255)) {
    data::TField* field = master->FieldByName(masterField);
    const data::TFieldType type = field->DataType();
    const bool linkable = type == data::TFieldType::ftString || type == data::TFieldType::ftWideString ||
                          type == data::TFieldType::ftAutoInc ||
                          (type >= data::TFieldType::ftSmallint && type <= data::TFieldType::ftDateTime);
    if (!linkable) data::DatabaseError(QlnConsts::SCannotLink);
    if (!condition.empty()) condition += u" and ";
    // The master's values are outside input: literals only, which read
    // back as the same value; no value is tested as such.
    const rtl::Variant value = field->AsVariant();
    if (data::VarIsNull(value) || (value.VType == rtl::varString && value.VString.empty())) {
      condition += u"not " + rtl::AnsiToWide(detailField);
      continue;
    }
    TQlnDataType literal = GetQlnDataTypeFromFieldType(type);
    if (columnsOf > 0) {
      const auto& engine = Engine();
      const int16_t fieldNo = engine.QlnTableGetFieldNo(columnsOf, detailField.c_str());
      TQlnFieldSpec spec{};
      if (fieldNo > 0 && engine.QlnTableGetFieldSpec(columnsOf, fieldNo, &spec) == 0)
        literal = GetQlnDataTypeFromEngDataType(static_cast<int16_t>(spec.DataType));
    }
    condition += rtl::AnsiToWide(detailField) + u" = " + ExpressionLiteral(literal, value);
  }
  return condition;
}

namespace {

// Field types whose values a link compares as whole numbers.
bool WholeNumberField(data::TFieldType type) {
  return type == data::TFieldType::ftSmallint || type == data::TFieldType::ftInteger ||
         type == data::TFieldType::ftWord || type == data::TFieldType::ftAutoInc;
}

// Columns that take every such value as it is (a narrower one would read
// a bound it cannot hold as another value).
bool WholeNumberColumn(int16_t type) { return type == QLN_FT_INTEGER || type == QLN_FT_AUTOINC; }

// An index has at most 10 parts.
constexpr size_t MaxRangeLinkFields = 10;

}  // namespace

bool TQlnTable::RangeLinkable(TQlnTable& master) {
  rangeLinkParts_.clear();
  const std::string detailText = detailFields_.empty() ? masterFields_ : detailFields_;
  // Lists with quotes or blanks are left to the engine's reading of them.
  if (masterFields_.empty() || indexName_.empty() || masterFields_.find_first_of("\" ") != std::string::npos ||
      detailText.find_first_of("\" ") != std::string::npos)
    return false;
  // An empty name in a list is left to the engine too.
  const std::vector<std::string> masterNames = data::SplitNames(masterFields_);
  const std::vector<std::string> detailNames = data::SplitNames(detailText);
  const auto whole = [](const std::vector<std::string>& names, const std::string& list) {
    return names.size() == static_cast<size_t>(std::count(list.begin(), list.end(), ';')) + 1;
  };
  if (!whole(masterNames, masterFields_) || !whole(detailNames, detailText) ||
      masterNames.size() != detailNames.size() || masterNames.size() > MaxRangeLinkFields)
    return false;
  const auto& engine = Engine();
  std::array<char, IndexDescSize + 1> description{};
  if (engine.QlnRltnGetIndexDesc(relationHandle_, indexName_.c_str(), description.data(), IndexDescSize, 0) < 0)
    return false;
  // The index's first parts: the detail's fields in their order, each
  // whole, in either direction (equal bounds take a value's records from
  // an ascending part as from a descending one).
  const std::string desc(description.data());
  std::vector<std::string> indexParts;
  for (size_t pos = 0; pos < desc.size() && indexParts.size() < detailNames.size();) {
    const size_t end = std::min(desc.find(',', pos), desc.size());
    std::string part = desc.substr(pos, end - pos);
    part.erase(0, part.find_first_not_of(' '));
    if (part.starts_with('-')) part.erase(0, 1);
    indexParts.push_back(part);
    pos = end + 1;
  }
  if (indexParts.size() < detailNames.size()) return false;
  for (size_t i = 0; i < detailNames.size(); ++i)
    if (!data::SameName(indexParts[i], detailNames[i])) return false;
  const int16_t probe = engine.QlnTableCreate(relationHandle_);
  if (probe < 1) return false;
  std::vector<TRangeLinkPart> parts;
  for (size_t i = 0; i < masterNames.size(); ++i) {
    const data::TField* masterField = master.FindField(masterNames[i]);
    const int16_t fieldNo = engine.QlnTableGetFieldNo(probe, detailNames[i].c_str());
    const int16_t masterNo = engine.QlnTableGetFieldNo(master.TableHandle(), masterNames[i].c_str());
    TQlnFieldSpec spec{};
    TQlnFieldSpec masterSpec{};
    if (masterField == nullptr || fieldNo < 1 || masterNo < 1 || engine.QlnTableGetFieldSpec(probe, fieldNo, &spec) != 0 ||
        engine.QlnTableGetFieldSpec(master.TableHandle(), masterNo, &masterSpec) != 0)
      break;
    // A text on both sides, the master's value read as the column holds
    // it, or whole numbers on both (a text and a number compare
    // otherwise).
    if (masterField->DataType() == data::TFieldType::ftString) {
      if (masterSpec.DataType != QLN_FT_STRING || spec.DataType != QLN_FT_STRING || spec.Size < 1) break;
      parts.push_back({masterNames[i], spec.Size});
    } else if (WholeNumberField(masterField->DataType()) && WholeNumberColumn(static_cast<int16_t>(spec.DataType))) {
      parts.push_back({masterNames[i], 0});
    } else {
      break;
    }
  }
  rtl::Discard(engine.QlnTableDelete(probe), "a cursor that only looked holds nothing to lose");
  if (parts.size() != masterNames.size()) return false;
  rangeLinkParts_ = std::move(parts);
  return true;
}

int16_t TQlnTable::CreateRangeCursor() {
  const auto& engine = Engine();
  const int16_t handle = engine.QlnTableCreate(relationHandle_);
  if (handle < 1) QlnDatabaseErrorFmt(Database().SessionHandle(), QlnConsts::SOpeningDetailTable, {GetTableFileName()}, handle);
  rangeValues_.clear();
  if (engine.QlnTableSetIndex(handle, indexName_.c_str()) == 0 && MoveLinkRange(handle)) return handle;
  rtl::Discard(engine.QlnTableDelete(handle), "a cursor that only read holds nothing to lose; the link is made anew");
  return 0;
}

std::string TQlnTable::RangeLinkFields() const { return masterFields_ + '\n' + detailFields_ + '\n' + indexName_; }

bool TQlnTable::MoveLinkRange(int16_t handle) {
  data::TDataSet* master = masterSource_ != nullptr ? masterSource_->DataSet() : nullptr;
  // The range follows the master's shown record; one being entered, or a
  // field without a value, is linked as the engine links it.
  if (master == nullptr || !master->Active() || master->State() != TDataSetState::dsBrowse ||
      rangeLinkParts_.empty())
    return false;
  std::array<std::string, MaxRangeLinkFields> values;
  std::array<const char*, MaxRangeLinkFields> bounds{};
  for (size_t i = 0; i < rangeLinkParts_.size(); ++i) {
    const data::TField* field = master->FindField(rangeLinkParts_[i].MasterField);
    if (field == nullptr || field->IsNull()) return false;
    if (const int32_t size = rangeLinkParts_[i].TextSize; size > 0) {
      // An empty text would bound a part without a value (the first) or
      // with any value (a later one), and one longer than the detail's
      // column would be cut to a shorter one: both are linked as the
      // engine links them.
      values[i] = field->AsString();
      if (values[i].empty() || values[i].size() > static_cast<size_t>(size)) return false;
    } else {
      values[i] = std::to_string(field->AsInteger());
    }
    bounds[i] = values[i].c_str();
  }
  const size_t count = rangeLinkParts_.size();
  // The same values bound the same records: the range stays, and what
  // another process changed in it meanwhile is read by the next move of
  // the cursor, which looks at the table when it changed.
  if (rangeValues_.size() == count && std::equal(rangeValues_.begin(), rangeValues_.end(), values.begin()))
    return true;
  rangeValues_.clear();
  if (Engine().QlnTableSetRangeValues(handle, static_cast<int16_t>(count), bounds.data(), nullptr) != 0) return false;
  rangeValues_.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  return true;
}

void TQlnTable::ShowMarkedDetails(int16_t handle, int16_t mode, const std::string& order, int16_t columnsOf) {
  const auto& engine = Engine();
  const std::u16string condition = DetailCondition(columnsOf) + u'\0';
  const int32_t marked =
      engine.QlnTableMark(handle, reinterpret_cast<const uint16_t*>(condition.c_str()), mode, nullptr);
  int16_t r = marked < 0 ? static_cast<int16_t>(marked) : 0;
  if (r == 0 && !order.empty()) r = engine.QlnTableSortMarkedRecs(handle, order.c_str());
  if (r == 0) r = engine.QlnTableSetAccess(handle, "Markierung", 1);
  if (r < 0) {
    const int16_t session = Database().SessionHandle();
    rtl::Discard(engine.QlnTableDelete(handle),
                 "a cursor that only marked holds nothing to lose; the marking's failure is reported");
    QlnDatabaseErrorFmt(session, QlnConsts::SOpeningDetailTable, {GetTableFileName()}, r);
  }
}

void TQlnTable::CreateHandle() {
  // Opening may ask OnPassword; the open goes on with the table: held only.
  TQlnBusyScope opening(this, nullptr, false);
  TQlnDatabase& database = Database();
  const auto& engine = Engine();
  data::TDataSet* master = masterSource_ != nullptr ? masterSource_->DataSet() : nullptr;
  detailCursor_ = false;
  rangeLink_ = false;
  if (master == nullptr || !master->Active()) {
    CheckRelationOpen();
    const int16_t handle = engine.QlnTableCreate(relationHandle_);
    if (handle < 1) QlnDatabaseErrorFmt(database.SessionHandle(), QlnConsts::SOpeningTable, {GetTableFileName()}, handle);
    SetTableHandle(handle);
    return;
  }
  CheckRelationOpen();
  if (auto* masterDataSet = dynamic_cast<TQlnDataSet*>(master)) masterDataSet->UpdateCursorPosition();
  int16_t handle = 0;
  if (auto* masterTable = dynamic_cast<TQlnTable*>(master)) {
    // A detail over an index that starts with its one link field keeps
    // that index and follows the master by its range.
    if (RangeLinkable(*masterTable)) handle = CreateRangeCursor();
    rangeLink_ = handle > 0;
    rangeLinkFields_ = RangeLinkFields();
  }
  if (rangeLink_) {
    // Made above.
  } else if (auto* masterTable = dynamic_cast<TQlnTable*>(master)) {
    std::array<char, IndexDescSize + 1> description{};
    if (!indexName_.empty()) {
      rtl::Discard(
          engine.QlnRltnGetIndexDesc(relationHandle_, indexName_.c_str(), description.data(), IndexDescSize, 1),
          "a failure leaves the description empty: the link then takes the table's own order");
    }
    const std::string join = CalcEquateJoin();
    handle = engine.QlnTableCreateLinkedTable(masterTable->TableHandle(), relationHandle_, join.c_str(),
                                              description.data());
    // The engine links through an index of the detail that begins with
    // the link fields; without one it leaves the cursor on every record.
    // The master's records are then marked by their values, texts equal
    // without regard to case as an index compares them, in the order of
    // the description.
    if (handle > 0 && !join.empty() && engine.QlnTableGetAccessIndex(handle) != QLN_ACCESS_MARKS)
      ShowMarkedDetails(handle, QLN_MODE_ADD | QLN_MODE_IGNORE_CASE, description.data(), handle);
  } else {
    if (masterFields_.empty()) data::DatabaseError(QlnConsts::SMasterFieldsMissing, Name());
    if (detailFields_.empty()) detailFields_ = masterFields_;
    handle = engine.QlnTableCreate(relationHandle_);
    if (handle < 1) QlnDatabaseErrorFmt(database.SessionHandle(), QlnConsts::SOpeningTable, {GetTableFileName()}, handle);
    ShowMarkedDetails(handle, QLN_MODE_ADD, "", 0);
  }
  detailCursor_ = true;
  if (handle < 1) QlnDatabaseErrorFmt(database.SessionHandle(), QlnConsts::SOpeningDetailTable, {GetTableFileName()}, handle);
  SetTableHandle(handle);
  MasterSourceChanged();
  linkedValues_ = MasterLinkValues();
}

void TQlnTable::InternalOpen() {
  // The definitions read from the table are no change of the user's.
  const ReadingDefs reading(readingDefs_);
  TQlnDataSet::InternalOpen();
  try {
    const auto& engine = Engine();
    const int16_t level = engine.QlnTableGetRltnVersion(TableHandle());
    if (level >= 1 && level <= 3) tableLevel_ = level;
    std::array<char, LanguageSize> language{};
    if (engine.QlnRltnGetLanguage(relationHandle_, language.data()) == 0)
      langDriver_ = std::string(language.data(), strnlen(language.data(), LanguageSize));
    IndexDefs().SetUpdated(false);
    IndexDefs().Update();
    // A detail's cursor keeps the access path of the master's records; it
    // was made in the index's order.
    if (!detailCursor_) ApplyIndex();
  } catch (...) {
    InternalClose();
    throw;
  }
}

void TQlnTable::InternalClose() {
  TQlnDataSet::InternalClose();
  relationHandle_ = 0;
}

void TQlnTable::SetFilterData(const std::u16string& filter, const std::string& wordFilter, uint8_t options) {
  TQlnDataSet::SetFilterData(filter, wordFilter, options);
  if (wordFilter.empty()) return;
  const bool keywords = fullTextTable_ != nullptr && fullTextTable_->Active();
  SetKeywordFilter(fullTextTable_, relationHandle_, keywords ? fullTextTable_->RelationHandle() : 0,
                   keywords ? fullTextTable_->GetTableFileName() : std::string(), filter, wordFilter);
}

void TQlnTable::ApplyIndex() {
  const int16_t r = Engine().QlnTableSetIndex(TableHandle(), indexName_.c_str());
  if (r == QLN_ERR_NO_INDEX) data::DatabaseErrorFmt(QlnConsts::SInvalidIndexName, {indexName_}, Name());
  if (r != 0) EngineErrorFmt(QlnConsts::SApplyingIndexName, {indexName_}, r);
  InternalFirst();
}

void TQlnTable::UpdateIndexDefs() {
  // The definitions come from the table: without one they stay as they are.
  if (relationHandle_ <= 0) {
    if (tableName_.empty()) return;
    CheckRelationOpen();
  }
  const ReadingDefs reading(readingDefs_);
  data::TIndexDefs& defs = IndexDefs();
  defs.Clear();
  const auto& engine = Engine();
  std::array<char, IndexNamesSize + 1> names{};
  if (const int16_t r = engine.QlnRltnGetIndexNames(relationHandle_, names.data(), IndexNamesSize); r < 0)
    EngineErrorFmt(QlnConsts::SReadingIndexDefs, {tableName_}, r);
  std::string_view list = names.data();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string name(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name.empty()) continue;
    std::array<char, IndexDescSize + 1> buffer{};
    const int16_t unique = engine.QlnRltnGetIndexDesc(relationHandle_, name.c_str(), buffer.data(), IndexDescSize, 0);
    if (unique < 0) continue;
    const std::string description = buffer.data();
    data::TIndexDef* def = defs.AddIndexDef();
    def->SetName(name);
    if (description.empty()) continue;
    if (description.front() == '(') {
      const size_t close = description.rfind(')');
      def->SetExpression(description.substr(1, (close == std::string::npos || close == 0 ? description.size() : close) - 1));
      def->SetOptions(data::ixExpression);
      continue;
    }
    std::vector<std::string> fields;
    std::vector<std::string> descending;
    for (std::string entry : CommaEntries(description)) {
      if (!entry.empty() && entry.front() == '-') {
        entry.erase(0, 1);
        descending.push_back(entry);
      }
      fields.push_back(entry);
    }
    def->SetFields(Joined(fields, ";"));
    def->SetDescFields(Joined(descending, ";"));
    def->SetOptions(unique == 1 ? static_cast<uint32_t>(data::ixUnique) : 0u);
  }
}

std::string TQlnTable::IndexFieldsWithLengths(const std::string& name) {
  CheckRelationOpen();
  std::array<char, IndexDescSize + 1> buffer{};
  const std::string fileName = IndexFileName(name);
  if (const int16_t r = Engine().QlnRltnGetIndexDesc(relationHandle_, fileName.c_str(), buffer.data(), IndexDescSize, 1);
      r < 0)
    EngineErrorFmt(QlnConsts::SReadingIndexDefs, {tableName_}, r);
  const std::string description = buffer.data();
  if (description.empty() || description.front() == '(') return std::string();
  FieldDefs().Update();
  std::vector<std::string> parts;
  // "Name:10, -City:20": every part with the size of its key.
  for (std::string part : CommaEntries(description)) {
    if (!part.empty() && part.front() == '-') part.erase(0, 1);
    const size_t colon = part.rfind(':');
    const std::string column = part.substr(0, colon);
    if (colon != std::string::npos) {
      const TQlnFieldDef* def = FieldDefsQln().Find(column);
      int64_t length = 0;
      if (def != nullptr && def->DataTypeQln() == TQlnDataType::dtString &&
          rtl::TryStrToInt(std::string_view(part).substr(colon + 1), length) && length > 0 && length < def->Size()) {
        parts.push_back(column + ":" + std::to_string(length));
        continue;
      }
    }
    parts.push_back(column);
  }
  return Joined(parts, ";");
}

// --- master/detail

void TQlnTable::MasterSourceChanged() {
  data::TDataSource* source = masterSource_;
  if (source == nullptr) {
    masterLink_->SetDataSource(nullptr);
    return;
  }
  data::TDataSet* master = source->DataSet();
  if (master == nullptr) return;
  auto* masterTable = dynamic_cast<TQlnTable*>(master);
  if (masterTable == nullptr || !masterFields_.empty()) {
    masterLink_->SetAutomatic(false);
    masterLink_->SetDataSource(source);
    masterLink_->SetFieldNames(masterFields_);
    return;
  }
  masterLink_->SetAutomatic(true);
  masterTable->CheckRelationOpen();
  std::array<char, MasterLinkSize + 1> link{};
  if (Engine().QlnRltnGetMasterLink(relationHandle_, masterTable->RelationHandle(), link.data(), MasterLinkSize) != 0)
    return;
  masterLink_->SetDataSource(source);
  masterLink_->SetFieldNames(AutomaticLinkFields(link.data()));
}

std::string AutomaticLinkFields(std::string_view link) {
  const size_t equals = link.find('=');
  if (equals == std::string_view::npos) return std::string();
  std::string_view master = link.substr(equals + 1);
  const size_t open = master.find('[');
  if (open != std::string_view::npos) {
    const size_t close = master.find(']', open + 1);
    master = master.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  }
  // Every part of the link, each without the length of a string part.
  std::vector<std::string> parts;
  while (true) {
    const size_t comma = master.find(',');
    std::string_view part = master.substr(0, comma);
    if (const size_t colon = part.find(':'); colon != std::string_view::npos) part = part.substr(0, colon);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty() && part.front() == '$') part.remove_prefix(1);
    if (!part.empty()) parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    master = master.substr(comma + 1);
  }
  return Joined(parts, ";");
}

void TQlnTable::RecreateHandle() {
  // The new cursor is made before the old one goes, so that the tables
  // stay open in between.
  const int16_t old = TableHandle();
  SetTableHandle(0);
  try {
    CreateHandle();
  } catch (...) {
    SetTableHandle(old);
    DestroyHandle();
    throw;
  }
  const int16_t made = TableHandle();
  SetTableHandle(old);
  DestroyHandle();
  SetTableHandle(made);
  if (const int16_t r = Engine().QlnTableSetCallback(TableHandle(), &RecordDeletedCallback); r < 0)
    EngineErrorFmt(QlnConsts::SOpeningDataSet, {Name()}, r);
  if (!detailCursor_) ApplyIndex();
  SetFilterValid(false);
  UpdateFilter();
}

std::vector<std::optional<std::string>> TQlnTable::MasterLinkValues() const {
  std::vector<std::optional<std::string>> values;
  for (const data::TField* field : masterLink_->Fields())
    values.push_back(field->IsNull() ? std::nullopt : std::optional<std::string>(field->AsString()));
  return values;
}

void TQlnTable::MasterChanged() {
  if (!Active() || TableHandle() <= 0) return;
  CheckBrowseMode();
  // The master's edit begun shows the records the cursor was made for; a
  // change of a link field or the post follows.
  const data::TDataSet* master = masterLink_->DataSet();
  if (master != nullptr && master->State() == TDataSetState::dsEdit && !linkedValues_.empty() &&
      MasterLinkValues() == linkedValues_)
    return;
  const int32_t recNo = Engine().QlnTableGetRecNo(TableHandle());
  // The range follows the master while the link stays the one it was
  // made for.
  if (rangeLink_ && rangeLinkFields_ == RangeLinkFields() && MoveLinkRange(TableHandle())) {
    SetFilterValid(false);
    UpdateFilter();
  } else {
    RecreateHandle();
  }
  linkedValues_ = MasterLinkValues();
  if (recNo > 0 && Engine().QlnTableSetRecNo(TableHandle(), recNo) > 0) {
    SetRecNo(recNo);
  } else {
    First();
  }
}

void TQlnTable::MasterDisabled() {
  if (!Active() || TableHandle() <= 0) return;
  CheckBrowseMode();
  RecreateHandle();
  First();
}

// --- the table itself

void TQlnTable::GetUsage(TQlnTableUsage& usage) {
  CheckActive();
  if (const int16_t r = Engine().QlnTableGetUsage(TableHandle(), &usage); r < 0)
    EngineErrorFmt(QlnConsts::SReadingTableUsage, {tableName_}, r);
}

namespace {

// Whether the database a dataset names is a single-file one (its location
// an existing file), told without connecting it.
bool SingleFileDatabase(const std::string& databaseName) {
  TQlnDatabase* database = FindQlnDatabase(databaseName);
  if (database != nullptr && database->DatabaseName() == databaseName)
    return database->DatabaseType() == TQlnDatabaseType::dbtSingleFile || FileExists(database->Location());
  return FileExists(databaseName);
}

}  // namespace

bool TQlnTable::GetExists() {
  if (Active()) return true;
  if (tableName_.empty() || LeavesDirectory(tableName_)) return false;
  // A directory database: the table's file, found without connecting.
  if (!SingleFileDatabase(DatabaseName())) return FileExists(GetTableFileName());
  std::string wanted = tableName_;
  if (vlUtils::ExtractFileName(wanted).find('.') == std::string::npos) wanted += ".dat";
  // The database's own list: a single-file database's tables are inside
  // its container.
  const std::unique_ptr<data::TStringList> names = Database().CreateTableNameList();
  for (int i = 0; i < names->Count(); ++i)
    if (data::SameName(names->Get(i), wanted)) return true;
  return false;
}

}  // namespace QlnDataSet
