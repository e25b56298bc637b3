/*
 * Describes the database datasets, tables and queries as lists of named properties with accessors,
 * and holds the setters behind several of them. Each class description is built on first use and
 * linked to its parent's, so a class lists only what it adds. A new database or table name must
 * pass CheckInactive, while a change of the SQL text closes the query itself and can rebuild its
 * parameters. An Active value that arrives during loading is held until Loaded opens the dataset.
 */
#include "platform/data/DbTables.h"

#include <utility>

#include "platform/RtlStreams.h"
#include "platform/data/DbConsts.h"

namespace data {

namespace {

TPropInfo ActiveProp() {
  TPropInfo p;
  p.Name = "Active";
  p.Kind = TPropKind::Bool;
  // The casts in both accessors are unchecked, so this entry belongs only in the list of
  // TDBDataSet, whose descendants inherit it.
  p.GetOrd = [](const TPersistent& o) -> int64_t { return static_cast<const TDBDataSet&>(o).Active() ? 1 : 0; };
  // Goes through SetStreamedActive and not SetActive, so that a value read during loading can
  // wait.
  p.SetOrd = [](TPersistent& o, int64_t v) { static_cast<TDBDataSet&>(o).SetStreamedActive(v != 0); };
  p.HasDefault = true;
  return p;
}

TPropInfo BoolProp(std::string name, bool (TDataSet::*get)() const, void (TDataSet::*set)(bool), bool def) {
  TPropInfo p = OrdProp(std::move(name), TPropKind::Bool, get, set);
  p.HasDefault = true;
  p.Default = def ? 1 : 0;
  return p;
}

// Callers write C out, because it cannot be deduced from a lambda passed for the function pointer.
// The entry has no setter: a reader gets the object's own collection and works on that.
template <class C>
TPropInfo CollectionProp(std::string name, TPersistent* (*get)(C&)) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::Collection;
  p.GetObject = [get](TPersistent& o) -> TPersistent* { return get(static_cast<C&>(o)); };
  return p;
}

}  // namespace

// --- TDBDataSet

const TClassInfo& TDBDataSet::StaticClass() {
  // A local static is initialised once, even with several threads calling, and stays in place, so
  // callers may keep the reference.
  static const TClassInfo info = [] {
    TClassInfo i("TDBDataSet", &TDataSet::StaticClass());
    i.Props.push_back(ActiveProp());
    i.Props.push_back(BoolProp("AutoCalcFields", &TDataSet::AutoCalcFields, &TDataSet::SetAutoCalcFields, true));
    i.Props.push_back(StrProp("DatabaseName", &TDBDataSet::DatabaseName, &TDBDataSet::SetDatabaseName));
    i.Props.push_back(StrProp("Filter", &TDataSet::Filter, &TDataSet::SetFilterText));
    i.Props.push_back(BoolProp("Filtered", &TDataSet::Filtered, &TDataSet::SetFiltered, false));
    TPropInfo options = OrdProp("FilterOptions", TPropKind::Set, &TDataSet::FilterOptions, &TDataSet::SetFilterOptions);
    options.Names = {"foCaseInsensitive", "foNoPartialCompare"};
    options.HasDefault = true;
    i.Props.push_back(std::move(options));
    return i;
  }();
  return info;
}

TDBDataSet::TDBDataSet(TComponent* owner) : TDataSet(owner) {}

void TDBDataSet::SetDatabaseName(const std::string& value) {
  // The comparison comes before CheckInactive, so setting the same name again is accepted on an
  // open dataset too.
  if (value == databaseName_) return;
  CheckInactive();
  databaseName_ = value;
  DataEvent(TDataEvent::dePropertyChange);
}

void TDBDataSet::SetStreamedActive(bool value) {
  // Opening at once could come before other properties, such as the database name, have been read.
  if (InState(csLoading)) streamedActive_ = value;
  else SetActive(value);
}

void TDBDataSet::Loaded() {
  TDataSet::Loaded();
  if (streamedActive_) {
    // Cleared before Open, so a later Loaded does not try again, even if Open raises.
    streamedActive_ = false;
    Open();
  }
}

// --- TTable

const TClassInfo& TTable::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TTable", &TDBDataSet::StaticClass());
    i.Props.push_back(CollectionProp<TTable>("FieldDefs", [](TTable& t) -> TPersistent* { return &t.FieldDefs(); }));
    i.Props.push_back(CollectionProp<TTable>("IndexDefs", [](TTable& t) -> TPersistent* { return &t.IndexDefs(); }));
    i.Props.push_back(StrProp("TableName", &TTable::TableName, &TTable::SetTableName));
    return i;
  }();
  return info;
}

TTable::TTable(TComponent* owner) : TDBDataSet(owner) {}

void TTable::SetTableName(const std::string& value) {
  if (value == tableName_) return;
  CheckInactive();
  tableName_ = value;
  // The definitions kept so far describe the former table and must not pass as those of the new
  // one.
  FieldDefs().SetUpdated(false);
  IndexDefs().SetUpdated(false);
  DataEvent(TDataEvent::dePropertyChange);
}

void TTable::GetIndexNames(TStrings& list) {
  // Clearing the flag makes Update fetch the indexes again instead of relying on definitions kept
  // from earlier.
  IndexDefs().SetUpdated(false);
  IndexDefs().Update();
  // The caller's list is cleared only after Update, so it keeps its content if Update raises.
  list.Clear();
  for (int i = 0; i < IndexDefs().Count(); ++i) list.Add(IndexDefs().Items(i)->Name());
}

// --- TQuery

const TClassInfo& TQuery::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TQuery", &TDBDataSet::StaticClass());
    i.Props.push_back(CollectionProp<TQuery>("Constraints", [](TQuery& q) -> TPersistent* { return &q.Constraints(); }));
    i.Props.push_back(ComponentProp("DataSource", &TQuery::DataSource, &TQuery::SetDataSource));
    TPropInfo check = OrdProp("ParamCheck", TPropKind::Bool, &TQuery::ParamCheck, &TQuery::SetParamCheck);
    check.HasDefault = true;
    check.Default = 1;
    i.Props.push_back(std::move(check));
    i.Props.push_back(CollectionProp<TQuery>("Params", [](TQuery& q) -> TPersistent* { return &q.Params(); }));
    TPropInfo live = OrdProp("RequestLive", TPropKind::Bool, &TQuery::RequestLive, &TQuery::SetRequestLive);
    live.HasDefault = true;
    i.Props.push_back(std::move(live));
    TPropInfo sql;
    sql.Name = "SQL";
    sql.Kind = TPropKind::Strings;
    sql.GetLines = [](const TPersistent& o) {
      const TStringList& lines = static_cast<const TQuery&>(o).SQL();
      std::vector<std::string> result;
      for (int n = 0; n < lines.Count(); ++n) result.push_back(lines.Get(n));
      return result;
    };
    // Collects the lines and hands them over as one list. Adding them singly to the query's own
    // SQL would run QueryChanged for every line.
    sql.SetLines = [](TPersistent& o, const std::vector<std::string>& lines) {
      TStringList list;
      for (const std::string& line : lines) list.Add(line);
      static_cast<TQuery&>(o).SetSQL(list);
    };
    i.Props.push_back(std::move(sql));
    TPropInfo uni = OrdProp("UniDirectional", TPropKind::Bool, &TQuery::UniDirectional, &TQuery::SetUniDirectional);
    uni.HasDefault = true;
    i.Props.push_back(std::move(uni));
    return i;
  }();
  return info;
}

TQuery::TQuery(TComponent* owner)
    : TDBDataSet(owner), sql_(std::make_unique<TStringList>()), params_(std::make_unique<TParams>(this)) {
  // Three lines added singly run QueryChanged three times; between BeginUpdate and EndUpdate they
  // run it once.
  sql_->OnChange = [this](TStrings&) { QueryChanged(); };
}

TQuery::~TQuery() {
  // The handler holds a pointer to this query, so it is removed before destruction goes on.
  sql_->OnChange = nullptr;
  // Withdraws the free notification, so the data source does not keep a pointer to a destroyed
  // query.
  SetDataSource(nullptr);
}

void TQuery::QueryChanged() {
  Close();
  FieldDefs().SetUpdated(false);
  if (paramCheck_ || InState(csDesigning)) {
    // The new parameters are parsed apart and take over values from the present ones before
    // replacing them; replacing first would lose those values. With ParamCheck off and outside
    // design mode, the parameters stay as they are.
    TParams fresh;
    fresh.ParseSQL(sql_->Text(), true);
    fresh.AssignValues(*params_);
    params_->Assign(&fresh);
  }
  DataEvent(TDataEvent::dePropertyChange);
}

void TQuery::SetDataSource(TDataSource* value) {
  if (value == dataSource_) return;
  if (value != nullptr && value->DataSet() != nullptr) {
    std::vector<const TDataSet*> seen;
    for (TDataSet* master = value->DataSet(); master != nullptr;) {
      // Raised before dataSource_ changes, so the former link stays. If B already follows A,
      // linking A to B walks from B to A and stops here.
      if (master == this) DatabaseError(SCircularDataLink, Name());
      // Ends the walk when other datasets form a loop that does not include this query; otherwise
      // it would run forever.
      if (std::find(seen.begin(), seen.end(), master) != seen.end()) break;
      seen.push_back(master);
      TDataSource* next = master->GetDataSource();
      master = next != nullptr ? next->DataSet() : nullptr;
    }
  }
  if (dataSource_ != nullptr) dataSource_->RemoveFreeNotification(this);
  dataSource_ = value;
  if (dataSource_ != nullptr) dataSource_->FreeNotification(this);
}

void TQuery::Notification(TComponent* component, TOperation operation) {
  TDBDataSet::Notification(component, operation);
  // The query does not own the data source, so it drops its pointer when the source is removed.
  if (operation == TOperation::opRemove && component == dataSource_) dataSource_ = nullptr;
}

}  // namespace data
