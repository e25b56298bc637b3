// The query component: statement, parameters, master link, property stream.
#include "QlnQuery.h"

#include <array>
#include <cmath>
#include <source_location>
#include <utility>
#include <vector>

#include "QlnConsts.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/RtlDateTime.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/ScopeExit.h"
#include "platform/data/PropertyStreams.h"

namespace QlnDataSet {

namespace {

using QlnEngineCalls::Engine;

// Texts the engine hands out are at most this long.


const uint16_t* Units(const std::u16string& text) { return reinterpret_cast<const uint16_t*>(text.c_str()); }

// The column type of a parameter that stands for NULL: the engine's
// "no type", 65535 cut to the byte the engine keeps of a parameter's type
// (the interface takes 0..255).
constexpr int16_t NullParamType = 255;

// The value text and engine column type of a parameter's value.
struct TParamValue {
  // For a blob these units are raw bytes packed in pairs, not characters, and may include zeros.
  std::u16string text;
  int16_t type;
};

// The type the value has at the moment decides, not the parameter's declared type; the exception
// is a text value declared as ftBlob, which goes out as bytes. A kind of value not listed raises
// EDatabaseError, so nothing is bound for it.
TParamValue ParamValue(const data::TParam& param) {
  const rtl::Variant& value = param.Value();
  switch (value.VType) {
    case rtl::varNull:
      return {u"", NullParamType};
    case rtl::varSmallint:
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
      return {rtl::AnsiToWide(param.AsString()), QLN_FT_INTEGER};
    case rtl::varSingle:
    case rtl::varDouble:
    case rtl::varCurrency:
      return {rtl::AnsiToWide(rtl::FloatToStrFixed(param.AsFloat(), 15)), QLN_FT_FLOAT};
    case rtl::varDate: {
      const rtl::TDateTime moment = param.AsDateTime();
      // The whole part of a TDateTime counts days and the fraction is the time of day. So 0.5
      // becomes the time "12:00", 2.0 the date "01.01.1900", and 2.5 the date-time
      // "1.1.1900_12:00:00.000". A value of exactly 0 counts as the time "00:00", because this
      // test comes first.
      if (std::trunc(moment) == 0) return {rtl::AnsiToWide(rtl::FormatDateTime("hh:nn", moment)), QLN_FT_TIME};
      if (moment == std::trunc(moment))
        return {rtl::AnsiToWide(rtl::FormatDateTime("dd.mm.yyyy", moment)), QLN_FT_DATE};
      return {rtl::AnsiToWide(rtl::FormatDateTime("d.m.yyyy_hh:nn:ss.zzz", moment)), QLN_FT_DATETIME};
    }
    case rtl::varOleStr:
    case rtl::varString:
      if (param.DataType() == data::TFieldType::ftBlob) {
        // The raw bytes, two to a character (the last one padded).
        const int size = param.GetDataSize();
        // The extra zero byte lets the loop below read a full pair at the end of an odd size: the
        // bytes 01 02 03 give two units, 0x0201 and 0x0003.
        std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1, 0);
        if (size > 0) param.GetData(bytes.data());
        std::u16string raw((static_cast<size_t>(size) + 1) / 2, u'\0');
        for (size_t i = 0; i < raw.size(); ++i)
          raw[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return {std::move(raw), QLN_FT_BLOB};
      }
      // Wide text is passed on as it is; a detour through AsString could lose characters the ANSI
      // code page lacks.
      if (value.VType == rtl::varOleStr) return {value.VOleStr, QLN_FT_WIDESTRING};
      return {rtl::AnsiToWide(param.AsString()), QLN_FT_STRING};
    case rtl::varBoolean:
      return {param.AsBoolean() ? u"true" : u"false", QLN_FT_BOOLEAN};
    case rtl::varInt64:
      return {rtl::AnsiToWide(param.AsString()), QLN_FT_INT64};
    default:
      data::DatabaseError(QlnConsts::SUnknownParamType);
  }
}

// A published property without a setter: shown, never written to a
// property stream.
template <class G>
data::TPropInfo ReadOnlyProp(std::string name, data::TPropKind kind, G (TQlnQuery::*get)() const) {
  data::TPropInfo p;
  p.Name = std::move(name);
  p.Kind = kind;
  p.GetOrd = [get](const data::TPersistent& o) { return static_cast<int64_t>((static_cast<const TQlnQuery&>(o).*get)()); };
  // Answering false keeps the property out of the stream, where a reader would have no setter to
  // give it to.
  p.Stored = [](const data::TPersistent&) { return false; };
  return p;
}

}  // namespace

// --- exceptions

EQuillonSQLError::EQuillonSQLError(int16_t errorCode, int16_t reason, int32_t line, int32_t column,
                                   std::string message)
    : EDatabaseError(std::move(message)), errorCode_(errorCode), reason_(reason), line_(line), column_(column) {}

EQuillonSQLError::EQuillonSQLError(int16_t errorCode, int16_t reason, int32_t line, int32_t column,
                                   std::string_view format, data::TConstArgs args)
    : EQuillonSQLError(errorCode, reason, line, column, data::Format(format, args)) {}

int FindTextPosition(std::u16string_view text, int32_t line, int32_t column) {
  if (line < 1 || column < 1) return -1;
  size_t start = 0;
  for (int32_t row = 1; row < line; ++row) {
    const size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) return -1;
    // A carriage return with its line feed is one line break; either of them alone is one too.
    start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
  }
  size_t end = text.find_first_of(u"\r\n", start);
  if (end == std::u16string_view::npos) end = text.size();
  // The column just behind the last character is still accepted, so an error at the end of a line
  // has a place: "cd" allows columns 1 to 3.
  if (static_cast<size_t>(column - 1) > end - start) return -1;
  return static_cast<int>(start) + column;
}

// --- the data link

data::TDataSet* TQueryDataLink::DetailDataSet() const { return query_; }

void TQueryDataLink::ActiveChanged() {
  // RefreshParams does nothing while the master is closed, so a closing master leaves the query's
  // rows as they are.
  if (query_->Active()) query_->RefreshParams();
}

void TQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

void TQueryDataLink::RecordChanged(data::TField* field) {
  // A null field stands for the record as a whole; a change to a single field of the master does
  // not run the statement again.
  if (field == nullptr && query_->Active()) query_->RefreshParams();
}

// --- the component

const data::TClassInfo& TQlnQuery::StaticClass() {
  // The initializer runs once, on the first call, and later calls share the same description.
  static const data::TClassInfo info = [] {
    using data::TPropKind;
    data::TClassInfo i("TQlnQuery", &TQlnDataSet::StaticClass());
    data::TPropInfo source;
    source.Name = "DataSource";
    source.Kind = TPropKind::Component;
    source.GetComponent = [](const data::TPersistent& o) -> data::TComponent* {
      return static_cast<const TQlnQuery&>(o).DataSource();
    };
    source.SetComponent = [](data::TPersistent& o, data::TComponent* c) {
      // A component that is not a data source becomes null in the cast and so clears the link.
      static_cast<TQlnQuery&>(o).SetDataSource(dynamic_cast<data::TDataSource*>(c));
    };
    i.Props.push_back(std::move(source));
    i.Props.push_back(ReadOnlyProp("Local", TPropKind::Bool, &TQlnQuery::Local));
    data::TPropInfo live = data::OrdProp("RequestLive", TPropKind::Bool, &TQlnQuery::RequestLive,
                                         &TQlnQuery::SetRequestLive);
    live.HasDefault = true;
    live.Default = 1;
    i.Props.push_back(std::move(live));
    data::TPropInfo uni = data::OrdProp("UniDirectional", TPropKind::Bool, &TQlnQuery::UniDirectional,
                                        &TQlnQuery::SetUniDirectional);
    uni.HasDefault = true;
    i.Props.push_back(std::move(uni));
    data::TPropInfo params;
    params.Name = "Params";
    params.Kind = TPropKind::Collection;
    params.GetObject = [](data::TPersistent& o) -> data::TPersistent* { return &static_cast<TQlnQuery&>(o).Params(); };
    // The parameters do not go into the stream as a property; DefineProperties writes them under
    // "ParamData".
    params.Stored = [](const data::TPersistent&) { return false; };
    i.Props.push_back(std::move(params));
    data::TPropInfo check =
        data::OrdProp("ParamCheck", TPropKind::Bool, &TQlnQuery::ParamCheck, &TQlnQuery::SetParamCheck);
    check.HasDefault = true;
    check.Default = 1;
    i.Props.push_back(std::move(check));
    i.Props.push_back(ReadOnlyProp("Prepared", TPropKind::Bool, &TQlnQuery::Prepared));
    i.Props.push_back(ReadOnlyProp("RowsAffected", TPropKind::Integer, &TQlnQuery::RowsAffected));
    i.Props.push_back(StringsProp<TQlnQuery, data::TStringList>("SQL", &TQlnQuery::SQL, &TQlnQuery::SetQuery));
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TQlnQuery(owner); };
    return i;
  }();
  return info;
}

TQlnQuery::TQlnQuery(data::TComponent* owner)
    : TQlnDataSet(owner),
      params_(std::make_unique<data::TParams>(this)),
      sql_(std::make_unique<data::TStringList>()),
      dataLink_(std::make_unique<TQueryDataLink>(this)) {
  // Edits made directly to the list returned by SQL() also come through this handler, so they
  // release the old statement just as SetQuery does.
  sql_->OnChange = [this](data::TStrings&) { QueryChanged(); };
}

TQlnQuery::~TQlnQuery() {
  // Closing has to happen while the object is still a TQlnQuery: during the base destructor,
  // virtual calls no longer reach this class's InternalClose.
  Disconnect();
  // The handler captures this, so it is detached before the members it uses are destroyed.
  sql_->OnChange = nullptr;
}

// --- text and parameters

void TQlnQuery::SetQuery(const data::TStrings& value) {
  // Setting the same text again leaves an open query open and a prepared statement prepared.
  if (sql_->Text() == value.Text()) return;
  Disconnect();
  data::TStrings::TUpdate update(*sql_);
  sql_->Assign(value);
}

void TQlnQuery::SetQueryW(const std::u16string& value) {
  if (sqlW_ == value) return;
  Disconnect();
  // sqlW_ is the text the engine gets; sql_ receives an ANSI copy that may lack some characters.
  // The serial is raised here because QueryChanged leaves both alone while wideUpdate_ is set.
  sqlW_ = value;
  ++sqlSerial_;
  wideUpdate_ = true;
  {
    // Declared before update and therefore run after it, so a notification sent as the update ends
    // still finds wideUpdate_ set. Otherwise QueryChanged would replace sqlW_ with the text
    // converted back from ANSI.
    const rtl::TScopeExit updated([this] { wideUpdate_ = false; });
    data::TStrings::TUpdate update(*sql_);
    sql_->SetText(rtl::WideToAnsi(value));
  }
}

void TQlnQuery::QueryChanged() {
  // While the component is being loaded, the parameters come from the stream, so parsing the
  // statement here would compete with them; only the wide copy follows the text.
  if (!InState(data::csReading)) {
    Disconnect();
    if (paramCheck_ || InState(data::csDesigning)) {
      data::TParams list(this);
      list.ParseSQL(sql_->Text(), true);
      // The old values are carried over before params_ is cleared. When a text with :A becomes one
      // with :A and :B, A keeps its value and B starts without one.
      list.AssignValues(*params_);
      params_->Clear();
      params_->Assign(&list);
    }
    DataEvent(data::TDataEvent::dePropertyChange, 0);
  }
  if (!wideUpdate_) {
    sqlW_ = rtl::AnsiToWide(sql_->Text());
    // The serial identifies the text: Prepare takes up a statement set aside only when its serial
    // is still the current one.
    ++sqlSerial_;
  }
}

void TQlnQuery::SetDataSource(data::TDataSource* value) {
  // The data source must not lead back to the query, source after source.
  std::vector<const data::TDataSet*> seen;
  for (const data::TDataSource* source = value; source != nullptr;) {
    const data::TDataSet* dataSet = source->DataSet();
    // The list of data sets seen ends the walk when other data sets form a ring without this
    // query, such as A to B to A, which would otherwise go round forever.
    if (dataSet == nullptr || std::find(seen.begin(), seen.end(), dataSet) != seen.end()) break;
    // Raised before the link is touched, so a refused data source leaves the previous one in
    // place.
    if (dataSet == this) data::DatabaseErrorFmt(QlnConsts::SCircularQueryLink, {Name(), Name()}, Name());
    seen.push_back(dataSet);
    source = dataSet->GetDataSource();
  }
  dataLink_->SetDataSource(value);
}

// Binds the current parameter values to stmtHandle_, so Prepare must have run. ExecSQL and
// CreateHandle call it before each execution.
void TQlnQuery::SetQueryParams() {
  const auto& engine = Engine();
  // Values of an earlier run that stay bound would run the statement with
  // them: a failure to clear them stops it.
  if (const int16_t r = engine.QlnStmtClearParams(stmtHandle_); r < 0)
    QlnDatabaseError(Database().SessionHandle(), QlnConsts::SExecutingStatement, r);
  for (int i = 0; i < params_->Count(); ++i) {
    const data::TParam& param = *params_->Items(i);
    const TParamValue value = ParamValue(param);
    const std::u16string name = Terminated(rtl::AnsiToWide(param.Name()));
    const std::u16string text = Terminated(value.text);
    // The size is in bytes and counts the value alone, without a terminator: "abc" gives 6. A blob
    // may contain zero units, so its end could not be found from the text itself.
    const auto size = static_cast<int32_t>(value.text.size() * 2);
    if (engine.QlnStmtSetParam(stmtHandle_, Units(name), Units(text), size, value.type) < 0)
      data::DatabaseErrorFmt(QlnConsts::SInvalidParamValue, {param.Name(), rtl::WideToAnsi(value.text)});
  }
}

// Fills the parameters from the master's fields of the same names, in its current record.
// CreateHandle calls it before SetQueryParams, which then sends the values.
void TQlnQuery::SetParamsFromCursor() {
  data::TDataSet* master = dataLink_->DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < params_->Count(); ++i) {
    data::TParam& param = *params_->Items(i);
    // A bound parameter has a value of its own, which takes precedence over the master's field.
    if (param.Bound()) continue;
    param.AssignField(*master->FieldByName(param.Name()));
    // Left unbound so that the next open takes the value from the master's record of that time; a
    // bound parameter would be skipped above and keep the old one.
    param.SetBound(false);
  }
}

void TQlnQuery::RefreshParams() {
  // Controls stay disabled until the method returns, so they do not show the closed state between
  // Close and Open.
  data::TControlsDisabler quiet(*this);
  data::TDataSet* master = dataLink_->DataSet();
  // In dsSetKey the master's fields hold search keys being entered, not a record to take
  // parameters from.
  if (master != nullptr && master->Active() && master->State() != data::TDataSetState::dsSetKey) {
    Close();
    Open();
  }
}

// --- statements

void TQlnQuery::StatementError(int16_t session, std::string_view context, int16_t code) {
  // RaiseSqlError asks stmtHandle_ for the place of the error, so callers must come here before
  // the statement is released or set aside.
  if (code == QLN_ERR_SQL_SYNTAX) RaiseSqlError(session);
  QlnDatabaseError(session, context, code);
}

void TQlnQuery::RaiseSqlError(int16_t session) {
  const auto& engine = Engine();
  std::array<char, TextSize + 1> format{};
  engine.QlnGetErrorMsg(QLN_ERR_SQL_SYNTAX, format.data(), TextSize);
  int16_t lastError = 0;
  std::array<char, TextSize + 1> lastText{};
  rtl::Discard(engine.QlnSessGetLastError(session, &lastError, lastText.data(), TextSize),
               "without a last error the syntax error is raised with an empty detail");
  int32_t row = 0;
  int32_t column = 0;
  rtl::Discard(engine.QlnStmtGetErrorPos(stmtHandle_, &row, &column),
               "without a position the syntax error is raised at row and column 0");
  // The message shows the line up to the error. For "select *\r\nfrm x" with row 2 and column 4,
  // start is 11 and end 14, which gives "frm". A place outside the text gives -1 and an empty
  // prefix.
  const int start = FindTextPosition(sqlW_, row, 1);
  const int end = FindTextPosition(sqlW_, row, column);
  std::u16string prefix;
  if (start > 0 && end >= start) prefix = sqlW_.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start));
  const auto reason = static_cast<int16_t>(lastError < 0 ? -lastError : lastError);
  // The engine's message serves as a format itself: row and column come first among the arguments,
  // and the two added places take the prefix and the last error's text.
  const std::string layout = std::string(format.data()) + ": \r\n%s\r\n%s.";
  throw EQuillonSQLError(QLN_ERR_SQL_SYNTAX, reason, row, column, layout,
                         {row, column, rtl::WideToAnsi(prefix), std::string(lastText.data())});
}

void TQlnQuery::Prepare() {
  // Preparing may ask OnPassword. An open that prepares goes on with the
  // query inside the open's own scope.
  TQlnBusyScope busy(this);
  // UnPrepare also drops a statement set aside, so preparing a prepared query starts with a new
  // statement.
  if (prepared_) UnPrepare();
  const int16_t session = Database().SessionHandle();
  const auto& engine = Engine();
  if (aside_.Handle > 0 && aside_.Session == session && aside_.Text == sqlSerial_) {
    // The statement of the last preparation: its session still open, it
    // is prepared again; a statement gone (its session closed meanwhile)
    // is freed and a new one made.
    const int16_t handle = std::exchange(aside_.Handle, 0);
    const std::string& directory = GetDirectory();
    const int16_t r = EngineCall(engine.QlnStmtPrepare, handle, directory.c_str());
    if (r != QLN_ERR_INVALID_STATEMENT_HANDLE && r != QLN_ERR_INVALID_SESSION_HANDLE) {
      // The handle is taken over before the result is examined, because a syntax error looks up
      // its position through stmtHandle_.
      stmtHandle_ = handle;
      stmtSession_ = session;
      if (r < 0) {
        try {
          StatementError(session, QlnConsts::SPreparingStatement, r);
        } catch (...) {
          UnPrepare();
          throw;
        }
      }
      prepared_ = true;
      return;
    }
    rtl::Discard(engine.QlnStmtDelete(handle), "the statement's session is gone: only its slot is freed");
  }
  // What is still set aside here belongs to another text or session and is of no use for this
  // preparation.
  DropAside();
  const int16_t statement = engine.QlnSessCreateStatement(session);
  if (statement <= 0) QlnDatabaseError(session, QlnConsts::SPreparingStatement, statement);
  stmtHandle_ = statement;
  stmtSession_ = session;
  try {
    const std::u16string text = Terminated(sqlW_);
    if (const int16_t r = engine.QlnStmtSetSQLText(stmtHandle_, Units(text)); r < 0)
      StatementError(session, QlnConsts::SPreparingStatement, r);
    const std::string& directory = GetDirectory();
    if (const int16_t r = EngineCall(engine.QlnStmtPrepare, stmtHandle_, directory.c_str()); r < 0)
      StatementError(session, QlnConsts::SPreparingStatement, r);
  } catch (...) {
    // The half-made statement is freed before the error goes on, so a failed Prepare leaves no
    // handle behind.
    UnPrepare();
    throw;
  }
  prepared_ = true;
}

void TQlnQuery::UnPrepare() {
  prepared_ = false;
  const auto& engine = Engine();
  if (stmtHandle_ > 0) {
    // Both answer a failure only for a handle that names no statement any
    // more (its session went first): nothing of it is left to free.
    rtl::Discard(engine.QlnStmtUnPrepare(stmtHandle_), "fails only for a statement already gone");
    rtl::Discard(engine.QlnStmtDelete(stmtHandle_), "fails only for a statement already gone");
  }
  stmtHandle_ = 0;
  DropAside();
}

// Ends the preparation but keeps the statement, its text already set, for the next Prepare. A
// master that moves from record to record thus reopens its detail query without creating a
// statement each time.
void TQlnQuery::SetAside() {
  prepared_ = false;
  if (stmtHandle_ <= 0) return;
  // There is room for one statement set aside, so an earlier one is freed before its handle is
  // overwritten.
  DropAside();
  const int16_t handle = std::exchange(stmtHandle_, 0);
  if (Engine().QlnStmtUnPrepare(handle) == 0) {
    // Session and serial are noted with the handle, as Prepare compares both before it uses the
    // statement again.
    aside_ = {handle, stmtSession_, sqlSerial_};
    return;
  }
  rtl::Discard(Engine().QlnStmtDelete(handle), "fails only for a statement already gone");
}

void TQlnQuery::DropAside() {
  if (aside_.Handle > 0)
    rtl::Discard(Engine().QlnStmtDelete(aside_.Handle), "fails only for a statement already gone");
  aside_ = {};
}

void TQlnQuery::ReadRowsAffected() {
  int32_t count = 0;
  rowsAffected_ = Engine().QlnStmtGetRowsAffected(stmtHandle_, &count) == 0 ? count : 0;
}

void TQlnQuery::ExecSQL() {
  // Running the statement may ask OnPassword: a query freed there goes
  // when ExecSQL returns.
  TQlnBusyScope operation(this);
  CheckInactive();
  TQlnDatabase& database = Database();
  // A statement the caller prepared stays prepared for further runs; one prepared here is set
  // aside at the end, also when an error is raised.
  const bool wasPrepared = prepared_;
  if (!wasPrepared) Prepare();
  {
    const rtl::TScopeExit unprepared([&] {
      if (!wasPrepared) SetAside();
    });
    SetQueryParams();
    const int16_t r = EngineCall(Engine().QlnStmtExecute, stmtHandle_, uint8_t{0});
    // Read before the result is checked and before the statement is set aside, so RowsAffected
    // belongs to this run even when it failed.
    ReadRowsAffected();
    // An error of the statement's text found at its turn comes with its place.
    if (r < 0) StatementError(database.SessionHandle(), QlnConsts::SExecutingStatement, r);
    // The result ExecSQL does not keep: freeing it closes and deletes a
    // temporary result table, and a failure there is reported.
    if (r > 0) {
      if (const int16_t freed = Engine().QlnTableDelete(r); freed < 0)
        QlnDatabaseError(database.SessionHandle(), QlnConsts::SExecutingStatement, freed);
    }
  }
}

void TQlnQuery::Disconnect() {
  // Close may set the statement aside; UnPrepare after it frees that one as well, so no handle
  // remains.
  Close();
  UnPrepare();
}

void TQlnQuery::CreateHandle() {
  // Running the statement may ask OnPassword; the open goes on with the
  // query: held only.
  TQlnBusyScope busy(this, nullptr, false);
  if (sqlW_.empty()) data::DatabaseError(QlnConsts::SEmptySQLStatement, Name());
  TQlnDatabase& database = Database();
  const bool wasPrepared = prepared_;
  if (!wasPrepared) Prepare();
  int16_t handle = 0;
  {
    const rtl::TScopeExit unprepared([&] {
      if (!wasPrepared) SetAside();
    });
    // With a data source the unbound parameters are filled first, as SetQueryParams sends whatever
    // they hold at that moment.
    if (dataLink_->DataSource() != nullptr) SetParamsFromCursor();
    SetQueryParams();
    handle = EngineCall(Engine().QlnStmtExecute, stmtHandle_, static_cast<uint8_t>(requestLive_ ? 1 : 0));
    ReadRowsAffected();
    // Its place is asked of the statement, before it goes.
    if (handle == QLN_ERR_SQL_SYNTAX) RaiseSqlError(database.SessionHandle());
  }
  // Errors other than syntax need nothing from the statement, so they are raised after the scope
  // has set it aside.
  if (handle < 0) QlnDatabaseError(database.SessionHandle(), QlnConsts::SOpeningQuery, handle);
  // 0 means the statement ran without giving a result table. Its effect has already taken place
  // when this exception is raised.
  if (handle == 0) throw ENoResultSet(rtl::WideToAnsi(sqlW_));
  SetTableHandle(handle);
}

void TQlnQuery::InternalOpen() {
  // CreateHandle would overwrite a table handle still held, and that table could no longer be
  // closed.
  if (TableHandle() != 0)
    rtl::AssertionFailed("QlnQuery", QlnConsts::SQueryHandleOpen, std::source_location::current());
  TQlnDataSet::InternalOpen();
}

void TQlnQuery::InternalClose() {
  // This also applies to a statement the caller prepared: after closing, Prepared is false and the
  // next open prepares again.
  if (prepared_) SetAside();
  TQlnDataSet::InternalClose();
}

// --- property stream

void TQlnQuery::DefineProperties(data::TFiler& filer) {
  TQlnDataSet::DefineProperties(filer);
  bool hasData = params_->Count() > 0;
  // With an ancestor, the parameters are written only where they differ from the inherited ones.
  if (const auto* ancestor = dynamic_cast<const TQlnQuery*>(filer.Ancestor())) hasData = !params_->IsEqual(*ancestor->params_);
  filer.DefineProperty(
      "ParamData",
      [this](data::TReader& reader) {
        (void)reader.ReadValue();
        // The value marker in front of the collection has been consumed by the ReadValue above;
        // ReadCollection starts behind it.
        reader.ReadCollection(*params_);
      },
      [this](data::TWriter& writer) { writer.WriteCollection(*params_); }, hasData);
}

// The database component runs one statement through a query of its own.
int32_t TQlnDatabase::Execute(const std::string& sql, const data::TParams* params) {
  auto query = std::make_unique<TQlnQuery>(nullptr);
  // The default database answers to the empty name; every other one, also
  // a database made for a file, to its own name (or, without one, to its
  // location), so the statement runs here and nowhere else.
  const bool isDefault = this == GetQlnDatabase(0);
  query->SetDatabaseName(isDefault ? std::string() : !databaseName_.empty() ? databaseName_ : location_);
  data::TStringList lines;
  lines.SetText(sql);
  query->SetQuery(lines);
  if (params != nullptr) {
    // Assigned after SetQuery, because a change of text rebuilds the parameter list.
    query->Params().Assign(params);
  } else {
    // Without parameters from the caller, those parsed from the text are dropped, so nothing is
    // bound for a name the text seems to contain.
    query->Params().Clear();
  }
  query->ExecSQL();
  return query->RowsAffected();
}

}  // namespace QlnDataSet
