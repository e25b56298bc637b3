// The statement's text, preparation, execution plans and the run of its
// commands; the work tables of grouped and DISTINCT queries.
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "sql/QlnStatement.h"
#include "sql/QlnStatementInternal.h"

#include <algorithm>
#include <random>
#include <typeinfo>
#include <utility>

#include "foundation/QlnCommon.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/vlUtils.h"
#include "platform/RtlExceptions.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinFind.h"
#include "platform/WinPaths.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnSqlParser.h"
#include "tables/Qln00.h"

namespace QlnStatement {

using Internal::HasExtension;
using Internal::Narrow;

using QlnSqlCommand::TQlnSqlSelectCommand;
using QlnSqlCommand::TQlnSqlTableReference;
using QlnSqlLexer::ESqlCommand;
using QlnSqlLexer::ESqlParser;

namespace {

// Access rights of the tables a statement opens (insert, change, delete and
// the rest), with secure flushing when the session asks for it.
constexpr uint16_t StatementRights = 0xFCFF;
constexpr uint16_t SecureFlush = 0x200;
// The open's answer for a table that cannot be opened for writing, and for
// a wrong password.
// A password of at most 40 characters and its terminating zero.
constexpr size_t PasswordBufferSize = 41;

constexpr const char* TextFieldNotFound = "Field %s not found in CreateQueryExecutionPlan.";
constexpr const char* TextNotPrepared =
    "The statement is not prepared: QlnStmtPrepare must follow each new text before it is executed";
constexpr const char* TextCalculatedJoin = "Fatal Error: QuillonSQL does not support calculated joins";

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    std::string item = list.substr(start, comma - start);
    if (!item.empty()) items.push_back(std::move(item));
    start = comma + 1;
  }
  return items;
}

// Every single table of the FROM clause, left to right.
std::vector<TQlnSqlTableReference*> FromTables(TQlnSqlSelectCommand& select) {
  std::vector<TQlnSqlTableReference*> tables;
  for (auto& ref : select.TableReferences) ref->Tables(tables);
  return tables;
}

// A column of a join condition: "$table.column" or "$column" without its
// "$"; empty when the side is not a plain column.
std::string JoinColumn(const TQlnSqlExpression& side) {
  std::string text = Narrow(side.GetQlnExpression());
  if (!text.empty() && text[0] == '$') text.erase(0, 1);
  return text;
}

[[noreturn]] void JoinAssertion(const std::string& text) { throw rtl::EAssertionFailed(text); }

}  // namespace

// --- Statements' tables opened by one Prepare

class TQlnStatement::TOpenedTables {
 public:
  explicit TOpenedTables(QlnSession::TQlnSession& session) : session_(session), before_(session.GetCurrentRltnSet()) {}
  // Closes the tables opened since the start.
  void CloseNew() {
    const TQlnRltnIdxSet opened = session_.GetCurrentRltnSet() & ~before_;
    if (opened != 0) QlnResult::Discard(session_.CloseFiles(opened), QlnResult::EarlierFailure);
  }

 private:
  QlnSession::TQlnSession& session_;
  TQlnRltnIdxSet before_;
};

// --- Work tables

namespace {

// Deletes the files in a work table's own directory, then the directory.
// The directory was made for the table alone, so whatever is in it is the
// table's.
// A work file or directory that cannot go stays in the private directory,
// where it is no one's data.
constexpr char WorkFilesLeft[] = "a work file left in the private directory is no one's data";

void RemoveWorkDirectory(const std::string& dir) {
  const std::string prefix = vlUtils::IncludeTrailingPathDelimiter(dir);
  win::SearchRec entry;
  for (uint32_t found = win::FindFirst(prefix + "*", 0, entry); found == 0; found = win::FindNext(entry))
    QlnResult::Discard(win::DeleteFile(prefix + entry.Name), WorkFilesLeft);
  win::FindClose(entry);
  QlnResult::Discard(win::RemoveDirectory(dir), WorkFilesLeft);
}

}  // namespace

TQlnTempTableBrowser::TQlnTempTableBrowser(QlnSession::TQlnSession* session, TQlnRltnIdx rltnIdx)
    : TQlnBrowser(0, session, rltnIdx),
      directory_(vlUtils::ExcludeTrailingPathDelimiter(
          vlUtils::ExtractFilePath(session->GetRelation(rltnIdx)->DataFile->GetFileName()))) {}

TQlnTempTableBrowser::~TQlnTempTableBrowser() {
  // A session freed meanwhile took the table with it; one closed meanwhile
  // closed it (its files stay in the private directory then).
  if (generations_.expired() || Session->Services == nullptr) return;
  if (Alive()) Close();
  // The table is the cursor's alone: it goes with it, files and all.
  if (Session->IsValidRltnIdx(RltnIdx) && Session->SlotGeneration(RltnIdx) == generation_) {
    if (Session->DeleteRelation(RltnIdx, QlnSession::rfmNone, {}) != 0) {
      if (Session->IsValidRltnIdx(RltnIdx))
        QlnResult::Discard(Session->CloseRelation(RltnIdx, QlnSession::rfmNone),
                           "a work table left in the private directory is no one's data");
      return;
    }
    QlnResult::Discard(win::RemoveDirectory(directory_), WorkFilesLeft);
  }
}

int16_t TQlnStatement::CreateTempTable(std::vector<QlnTypes::TQlnFieldSpec>& Fields, TQlnRltnIdx& RltnIdx) {
  QlnServices::TQlnServices& services = *session_->Services;
  const std::string dir = services.PrivateDir.empty()
                              ? vlUtils::IncludeTrailingPathDelimiter(win::GetTempPath())
                              : services.PrivateDir;
  std::random_device random;
  std::uniform_int_distribution<int> letter(0, 25);
  for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
    std::string name;
    for (int i = 0; i < 8; ++i) name.push_back(static_cast<char>('A' + letter(random)));
    // The table's files go into a directory made for it now: making a
    // directory fails when the name exists, so none of the files the table
    // makes there (data, indexes, memos) can be one placed beforehand, a
    // link to elsewhere say.
    const std::string tableDir = dir + name;
    if (!win::CreateDirectory(tableDir)) {
      if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) continue;
      services.SetLastError(QlnErr::WriteError, tableDir);
      return QlnCode::SqlExecute;
    }
    const std::string path = vlUtils::IncludeTrailingPathDelimiter(tableDir) + name + ".dat";
    // A failure that named no reason of its own is the work table's file.
    auto failed = [&] {
      if (services.LastError == 0) services.SetLastError(QlnErr::WriteError, path);
      RemoveWorkDirectory(tableDir);
      return QlnCode::SqlExecute;
    };
    if (const int16_t r = session_->CreateWorkRelation(path, Fields); r != 0) {
      // Every table of the session taken (the static results held open
      // take one each): that is the reason, not the work table's file.
      if (r == -QlnErr::TooManyOpenTables && services.LastError == 0)
        services.SetLastError(QlnErr::TooManyOpenTables, "");
      return failed();
    }
    const int16_t hdl = session_->OpenRelation(path, "", 0, 0x101 | QlnSession::ModeExclusive, false, false);
    if (hdl <= 0) return failed();
    RltnIdx = QlnSession::TQlnSession::GetRltnIdx(hdl);
    return 0;
  }
  return QlnCode::SqlExecute;
}

// --- Work counts

namespace {

TWorkCounts workCounts;

}  // namespace

const TWorkCounts& WorkCounts() { return workCounts; }

TWorkCounts& Internal::Counts() { return workCounts; }

// --- Life

TQlnStatement::TQlnStatement(QlnSession::TQlnSession* session)
    : TStatement(session->GetHandle()), session_(session) {}

TQlnStatement::~TQlnStatement() = default;

std::unique_ptr<QlnCursor::TQlnCursor> TQlnStatement::DetachResultCursor() { return std::move(resultCursor_); }

std::unique_ptr<QlnCursor::TQlnCursor> TQlnStatement::LendResultCursor() {
  lent_ = nullptr;
  lentShape_ = {};
  lentStamp_ = resultCursor_ != nullptr && resultCursor_.get() == stamped_ ? stampedColumns_ : 0;
  stamped_ = nullptr;
  if (resultCursor_ != nullptr && resultCursor_.get() == bound_) {
    lent_ = bound_;
    lentShape_.Command = boundCommand_;
    lentShape_.Schema = boundSchema_;
  }
  bound_ = nullptr;
  return std::move(resultCursor_);
}

void TQlnStatement::TakeBack(std::unique_ptr<QlnCursor::TQlnCursor> cursor) {
  if (cursor == nullptr) return;
  cursor->Close();
  if (cursor.get() != lent_) return;
  lent_ = nullptr;
  auto* rows = QlnEng::AsClass<QlnResultSet::TQlnResultSet>(cursor.get());
  if (rows == nullptr) return;
  rows->GiveParts(spareParts_);
  spare_ = lentShape_;
}

void TQlnStatement::DropSpare() {
  bound_ = nullptr;
  lent_ = nullptr;
  lentShape_ = {};
  spare_ = {};
  spareParts_.Plan.reset();
}

int16_t TQlnStatement::Failed() {
  try {
    throw;
  } catch (const QlnCommon::EQlnEngine& e) {
    session_->Services->SetLastError(QlnResult::ErrorNumber(e.ErrorCode), e.ErrorArg);
  } catch (const std::exception& e) {
    return QlnCursor::Refuse(*session_->Services, e.what());
  } catch (...) {
    session_->Services->SetLastError(QlnErr::Exception, "");
  }
  return QlnCode::Unspecified;
}

int16_t TQlnStatement::SyntaxError(const QlnSqlLexer::ESqlParser& Error) {
  errorRow_ = Error.Row;
  errorColumn_ = Error.Column;
  session_->Services->SetLastError(Error.ErrorId, Error.Token);
  return QlnCode::SqlSyntax;
}

// --- Text

void TQlnStatement::Forget() {
  DropSpare();
  shapes_.clear();
  schemas_.clear();
  liveColumns_.clear();
  preparations_.clear();
  inserts_.clear();
  paramFactors_.clear();
  valuesUnlisted_ = false;
  tableNames_.clear();
  commands_.clear();
  plans_.clear();
  deferred_.clear();
  textError_.reset();
  prepared_ = false;
  kept_ = false;
  stamp_.clear();
  text_.clear();
  parsedWhole_ = false;
  fresh_ = true;
}

int16_t TQlnStatement::Parse(const std::u16string& Text) {
  Forget();
  ++workCounts.Parses;
  try {
    QlnSqlParser::TSqlParser parser(Text);
    for (auto command = parser.ParseFirst(session_); command != nullptr; command = parser.ParseNext(session_)) {
      commands_.push_back(std::move(command));
      plans_.emplace_back();
    }
    text_ = Text;
    parsedWhole_ = true;
    return 0;
  } catch (const ESqlParser& e) {
    textError_ = e;
    return SyntaxError(e);
  } catch (...) {
    return Failed();
  }
}

int16_t TQlnStatement::SetText(const std::u16string& Text) {
  given_.clear();
  if (TakeKept(Text)) return 0;
  return Parse(Text);
}

// --- Kept preparations

struct TQlnStatement::TKept {
  const QlnSession::TQlnSession* Session = nullptr;
  uint64_t Used = 0;  // the use count of the list when it was kept
  std::u16string Text;
  std::string Directory;
  std::string Stamp;
  std::vector<std::unique_ptr<TQlnSqlCommand>> Commands;
  std::vector<std::unique_ptr<TQlnQueryExecutionPlan>> Plans;
  std::vector<TParamFactors> ParamFactors;
  std::map<const TQlnSqlCommand*, TConditionShape> Shapes;
  std::map<const TQlnSqlCommand*, TSchemaEntry> Schemas;
  std::map<const TQlnSqlCommand*, TLiveColumns> LiveColumns;
  uint64_t SchemaSerial = 0;
  std::map<const TQlnSqlCommand*, TPreparation> Preparations;
  std::map<const TQlnSqlCommand*, TInsertPreparation> Inserts;
  TQlnRltnIdxSet RelationSet = 0;
  std::map<std::string, TQlnRltnIdx, std::less<>> Found;
  QlnSession::TSlotGenerations FoundAt;
  std::string FoundDirectory;
};

std::vector<std::unique_ptr<TQlnStatement::TKept>>& TQlnStatement::KeptList() {
  // Freed entry by entry (ForgetKept), never as a whole at exit, when the
  // sessions its entries name may be gone.
  static auto* list = new std::vector<std::unique_ptr<TKept>>();
  return *list;
}

namespace {

uint64_t keptUses = 0;

}  // namespace

bool TQlnStatement::Keepable() const {
  if (!parsedWhole_ || commands_.empty() || session_->Services == nullptr) return false;
  for (size_t i = 0; i < commands_.size(); ++i) {
    const TQlnSqlCommand* command = commands_[i].get();
    if (deferred_.size() != commands_.size() || deferred_[i]) return false;
    const std::type_info& kind = typeid(*command);
    if (kind != typeid(TQlnSqlSelectCommand) && kind != typeid(QlnSqlCommand::TQlnSqlInsertCommand) &&
        kind != typeid(QlnSqlCommand::TQlnSqlUpdateCommand) && kind != typeid(QlnSqlCommand::TQlnSqlDeleteCommand))
      return false;
  }
  return true;
}

bool TQlnStatement::DefinitionStamp(std::string& Stamp) const {
  Stamp.clear();
  const auto append = [&Stamp](auto value) { Stamp.append(reinterpret_cast<const char*>(&value), sizeof value); };
  append(QlnRelation::IndexDefinitionSerial());
  const auto table = [&](TQlnRltnIdx idx) {
    if (idx == 0 || !TableInputs(idx, Stamp)) return false;
    session_->GetRelation(idx)->AppendIndexNames(Stamp);
    return true;
  };
  for (size_t i = 0; i < commands_.size(); ++i) {
    auto names = tableNames_.find(commands_[i].get());
    if (names == tableNames_.end())
      names = tableNames_.emplace(commands_[i].get(), SplitList(commands_[i]->GetTableList())).first;
    for (const std::string& name : names->second)
      if (!table(FindTable(name))) return false;
    if (plans_[i] != nullptr)
      for (TQlnRltnIdx idx : plans_[i]->RelationVector())
        if (!table(idx)) return false;
  }
  return true;
}

void TQlnStatement::Retire() {
  if (!(prepared_ || kept_) || !Keepable()) {
    Forget();
    return;
  }
  DropSpare();
  // Whoever takes it gives the parameters values of its own.
  ClearParams();
  auto kept = std::make_unique<TKept>();
  kept->Session = session_;
  kept->Used = ++keptUses;
  kept->Text = std::move(text_);
  kept->Directory = directory_;
  kept->Stamp = std::move(stamp_);
  kept->Commands = std::move(commands_);
  kept->Plans = std::move(plans_);
  kept->ParamFactors = std::move(paramFactors_);
  kept->Shapes = std::move(shapes_);
  kept->Schemas = std::move(schemas_);
  kept->LiveColumns = std::move(liveColumns_);
  kept->SchemaSerial = schemaSerial_;
  kept->Preparations = std::move(preparations_);
  kept->Inserts = std::move(inserts_);
  kept->RelationSet = relationSet_;
  kept->Found = std::move(found_);
  kept->FoundAt = foundAt_;
  kept->FoundDirectory = foundDirectory_;
  found_.clear();
  Forget();
  std::vector<std::unique_ptr<TKept>>& list = KeptList();
  // One entry for a text and directory of a session; the session keeps
  // those used last.
  std::erase_if(list, [&kept](const std::unique_ptr<TKept>& k) {
    return k->Session == kept->Session && k->Text == kept->Text && k->Directory == kept->Directory;
  });
  const auto ofSession = [&kept](const std::unique_ptr<TKept>& k) { return k->Session == kept->Session; };
  while (static_cast<size_t>(std::count_if(list.begin(), list.end(), ofSession)) >= KeptPerSession) {
    auto oldest = list.end();
    for (auto k = list.begin(); k != list.end(); ++k)
      if (ofSession(*k) && (oldest == list.end() || (*k)->Used < (*oldest)->Used)) oldest = k;
    list.erase(oldest);
  }
  list.push_back(std::move(kept));
}

bool TQlnStatement::TakeKept(const std::u16string& Text) {
  std::vector<std::unique_ptr<TKept>>& list = KeptList();
  auto found = list.end();
  for (auto k = list.begin(); k != list.end(); ++k)
    if ((*k)->Session == session_ && (*k)->Text == Text && (found == list.end() || (*k)->Used > (*found)->Used))
      found = k;
  if (found == list.end()) return false;
  const std::unique_ptr<TKept> kept = std::move(*found);
  list.erase(found);
  Forget();
  text_ = kept->Text;
  parsedWhole_ = true;
  fresh_ = false;
  kept_ = true;
  directory_ = kept->Directory;
  stamp_ = kept->Stamp;
  commands_ = std::move(kept->Commands);
  plans_ = std::move(kept->Plans);
  deferred_.assign(commands_.size(), false);
  paramFactors_ = std::move(kept->ParamFactors);
  shapes_ = std::move(kept->Shapes);
  schemas_ = std::move(kept->Schemas);
  liveColumns_ = std::move(kept->LiveColumns);
  schemaSerial_ = std::max(schemaSerial_, kept->SchemaSerial);
  preparations_ = std::move(kept->Preparations);
  inserts_ = std::move(kept->Inserts);
  relationSet_ = kept->RelationSet;
  found_ = std::move(kept->Found);
  foundAt_ = kept->FoundAt;
  foundDirectory_ = kept->FoundDirectory;
  return true;
}

void TQlnStatement::ForgetKept(const QlnSession::TQlnSession* session) {
  std::erase_if(KeptList(),
                [session](const std::unique_ptr<TKept>& k) { return session == nullptr || k->Session == session; });
}

// --- Parameters

void TQlnStatement::ClearParams() {
  given_.clear();
  // Values reach the commands through the factors SetParamValue lists by
  // name: those are cleared, unless factors may hold values the lists do
  // not reach (readying made the commands, or dropped a list).
  if (valuesUnlisted_) {
    ++workCounts.ParameterWalks;
    for (auto& command : commands_) command->ClearParameterValues();
    valuesUnlisted_ = false;
    return;
  }
  for (TParamFactors& listed : paramFactors_)
    for (QlnSqlExpression::TSqlFactor* f : listed.Factors) f->ClearParameterValues();
}

void TQlnStatement::SetParamValue(const char16_t* Name, const char16_t* Value, int32_t Size, int16_t DataType) {
  if (Name == nullptr || Value == nullptr) return;
  // A name given as it was before is known without a look at its letters.
  const std::u16string_view given(Name);
  {
    auto value = std::find_if(given_.begin(), given_.end(), [given](const TGivenValue& v) { return v.Name == given; });
    if (value == given_.end()) value = given_.insert(given_.end(), TGivenValue{std::u16string(given), {}, -1, 0});
    if (Size < 0)
      value->Value.assign(Value);
    else
      value->Value.assign(Value, (static_cast<size_t>(Size) + 1) / 2);
    value->Size = Size;
    value->DataType = DataType;
  }
  auto known = std::find_if(paramFactors_.begin(), paramFactors_.end(),
                            [given](const TParamFactors& p) { return p.Given == given; });
  const std::string name = known == paramFactors_.end() ? Narrow(given) : std::string();
  if (known == paramFactors_.end())
    known = std::find_if(paramFactors_.begin(), paramFactors_.end(),
                         [&name](const TParamFactors& p) { return win::SameName(p.Name, name); });
  if (known == paramFactors_.end()) {
    TParamFactors found{std::u16string(given), name, {}};
    for (auto& command : commands_)
      command->ForEachParameterFactor([&found](QlnSqlExpression::TSqlFactor& f) {
        if (f.GetIsParam() && win::SameName(f.ParamName, found.Name)) found.Factors.push_back(&f);
      });
    if (found.Factors.empty()) return;
    known = paramFactors_.insert(paramFactors_.end(), std::move(found));
  }
  for (QlnSqlExpression::TSqlFactor* f : known->Factors) f->TakeValue(Value, Size, static_cast<uint8_t>(DataType));
}

// --- Preparation

std::string TQlnStatement::TablePath(const std::string& Name) const {
  std::string path = vlUtils::vlIsAbsolutePath(Name) ? Name : directory_ + Name;
  if (!HasExtension(path)) path += ".dat";
  return path;
}

TQlnRltnIdx TQlnStatement::FindTable(const std::string& Name) const {
  // Which slot a name names changes only with a slot (a table opened into
  // one, closed or freed) or with the directory in front of it.
  const std::shared_ptr<const QlnSession::TSlotGenerations> now = session_->Generations().lock();
  if (now != nullptr && now->Slot == foundAt_.Slot && foundDirectory_ == directory_) {
    if (const auto known = found_.find(Name);
        known != found_.end() && (known->second == 0 || session_->IsValidRltnIdx(known->second)))
      return known->second;
  } else if (now != nullptr) {
    found_.clear();
    foundAt_ = *now;
    foundDirectory_ = directory_;
  }
  const std::string path = TablePath(Name);
  ++workCounts.TableSearches;
  const TQlnRltnIdx idx = session_->FindRltnIdx(path);
  // A path with a relative directory is taken against the current one,
  // which may change: searched every time.
  if (now != nullptr && (vlUtils::vlIsAbsolutePath(path) || vlUtils::ExtractFilePath(path).empty()))
    found_[Name] = idx;
  return idx;
}

int16_t TQlnStatement::OpenTable(const std::string& Path) {
  uint16_t rights = static_cast<uint16_t>(StatementRights | (session_->FlushFlag ? SecureFlush : 0));
  std::string password;
  uint32_t key = 0;
  int asked = 0;
  for (;;) {
    const int16_t r = session_->OpenRelation(Path, password, key, rights, false, false);
    if (r > 0) return 0;
    if (r == -QlnErr::FileNotFound && (rights & 0x000F) != 0) {
      rights &= 0xFFF0;
      continue;
    }
    QlnServices::TQlnPasswordCallback callback = session_->Services->PasswordCallback;
    if (r != -QlnErr::WrongKey || callback == nullptr || asked >= PasswordAttempts) return QlnCode::CannotOpenTable;
    ++asked;
    char buffer[PasswordBufferSize] = {};
    int32_t newKey = static_cast<int32_t>(key);
    const int16_t answer = [&] {
      const QlnCursor::TCallingOut out;
      return callback(session_->GetHandle(), Path.c_str(), buffer, &newKey);
    }();
    if (answer != 0) return QlnCode::CannotOpenTable;
    buffer[PasswordBufferSize - 1] = '\0';
    password = buffer;
    key = static_cast<uint32_t>(newKey);
  }
}

int16_t TQlnStatement::OpenSelfJoinCopies(TQlnSqlSelectCommand& Select) {
  const std::vector<TQlnSqlTableReference*> tables = FromTables(Select);
  for (size_t j = 1; j < tables.size(); ++j) {
    const std::string path = TablePath(tables[j]->TableName);
    int32_t earlier = 0;
    for (size_t i = 0; i < j; ++i)
      if (QlnString::StrCmpIAnsi(TablePath(tables[i]->TableName), path) == 0) ++earlier;
    if (earlier == 0) continue;
    // The c-th repetition of a table reads the c-th copy: orders.dat,
    // orders1.dat, orders2.dat, ...
    std::string dir, bare, ext;
    QlnFile::FSplit(path, dir, bare, ext);
    const std::string copy = dir + bare + std::to_string(earlier) + ext;
    const TQlnRltnIdx base = session_->FindRltnIdx(path);
    if (base == 0) return QlnCode::CannotOpenTable;
    if (session_->FindRltnIdx(copy) == 0) {
      const int16_t r = session_->OpenVirtualRelation(copy, session_->GetRelation(base));
      if (r <= 0) return r == 0 ? QlnCode::CannotOpenTable : r;
    }
    tables[j]->InternalName = copy;
  }
  return 0;
}

int16_t TQlnStatement::OpenCommandTables(TQlnSqlCommand& Command) {
  if (dynamic_cast<QlnSqlCommand::TQlnSqlCreateTableCommand*>(&Command) != nullptr) return 0;
  for (const std::string& name : SplitList(Command.GetTableList())) {
    const std::string path = TablePath(name);
    if (session_->FindRltnIdx(path) != 0) continue;
    if (const int16_t r = OpenTable(path); r != 0) return r;
  }
  if (auto* select = dynamic_cast<TQlnSqlSelectCommand*>(&Command)) return OpenSelfJoinCopies(*select);
  return 0;
}

bool TQlnStatement::NamesCreatedTable(TQlnSqlCommand& Command, const std::vector<std::string>& Created) const {
  for (const std::string& name : SplitList(Command.GetTableList())) {
    const std::string path = TablePath(name);
    for (const std::string& made : Created)
      if (QlnString::StrCmpIAnsi(made, path) == 0) return true;
  }
  return false;
}

void TQlnStatement::PrepareCommand(size_t Index) {
  TQlnSqlCommand& command = *commands_[Index];
  valuesUnlisted_ = true;
  tableNames_.erase(&command);
  command.Prepare();
  if (auto* select = dynamic_cast<TQlnSqlSelectCommand*>(&command)) {
    plans_[Index] = CreateQueryExecutionPlan(*select);
  } else if (auto* insert = dynamic_cast<QlnSqlCommand::TQlnSqlInsertCommand*>(&command);
             insert != nullptr && insert->SourceQuery != nullptr) {
    plans_[Index] = CreateQueryExecutionPlan(*insert->SourceQuery);
  }
}

const std::string& TQlnStatement::WorkDirectory(std::string_view Directory) {
  if (session_->GetIsSingleFile() || Directory.empty()) {
    workDirectory_ = {};
    return workDirectory_.Path;
  }
  // A relative directory is the current directory's, as the session's own
  // location is: absolute here, since the session's file system would take
  // it against the database's directory a second time. The current
  // directory may change: only an absolute one given again comes to the
  // same path without a new look.
  if (Directory != workDirectory_.Given || !vlUtils::vlIsAbsolutePath(Directory))
    workDirectory_ = {std::string(Directory), vlUtils::IncludeTrailingPathDelimiter(win::ExpandFileName(Directory))};
  return workDirectory_.Path;
}

int16_t TQlnStatement::Prepare(std::string_view Directory) {
  Unprepare();
  // The commands before a syntax error were parsed, but a text that is
  // wrong somewhere runs none of its commands.
  if (textError_) return SyntaxError(*textError_);
  const std::string& directory = WorkDirectory(Directory);
  TCarriedColumns carried;
  if (kept_) {
    kept_ = false;
    // Checked in a text of the statement's own, whose room stays from one
    // check to the next.
    if (directory == directory_ && DefinitionStamp(checkedStamp_) && checkedStamp_ == stamp_) {
      prepared_ = true;
      return 0;
    }
    // Its tables were closed since (a query closes them between its runs)
    // or changed: the text is prepared again, and its column sets go on
    // where the tables came back as they were.
    carried = TakeColumnSets();
  }
  if (!fresh_ && parsedWhole_) {
    // Readying changed the commands: the text is parsed again (it parsed
    // before), with the parameter values given since.
    const std::vector<TGivenValue> values = std::move(given_);
    if (const int16_t r = Parse(std::u16string(text_)); r != 0) return r;
    for (const TGivenValue& v : values) SetParamValue(v.Name.c_str(), v.Value.c_str(), v.Size, v.DataType);
  }
  fresh_ = false;
  TOpenedTables opened(*session_);
  directory_ = directory;
  deferred_.assign(commands_.size(), false);
  int16_t result = 0;
  try {
    // A command that names a table an earlier CREATE TABLE of the text
    // makes is readied at its turn, when the table is there.
    std::vector<std::string> created;
    for (size_t i = 0; result == 0 && i < commands_.size(); ++i) {
      TQlnSqlCommand& command = *commands_[i];
      deferred_[i] = NamesCreatedTable(command, created);
      if (auto* create = dynamic_cast<QlnSqlCommand::TQlnSqlCreateTableCommand*>(&command))
        created.push_back(TablePath(create->TableName));
      else if (!deferred_[i])
        result = OpenCommandTables(command);
    }
    for (size_t i = 0; result == 0 && i < commands_.size(); ++i)
      if (!deferred_[i]) PrepareCommand(i);
  } catch (const ESqlCommand& e) {
    session_->Services->SetLastError(e.ErrorId, e.Token);
    result = QlnCode::InvalidQuery;
  } catch (const ESqlParser& e) {
    result = SyntaxError(e);
  } catch (const QlnQueryPlan::EQlnQueryPlan& e) {
    QlnCursor::Refuse(*session_->Services, e.what());
    result = QlnCode::InvalidQuery;
  } catch (...) {
    result = Failed();
  }
  if (result != 0) {
    Unprepare();
    opened.CloseNew();
    return result;
  }
  prepared_ = true;
  if (!DefinitionStamp(stamp_)) stamp_.clear();
  CarryColumns(carried);
  return 0;
}

void TQlnStatement::Unprepare() {
  // A kept preparation keeps the result it lent and the parts given back
  // with it: they serve its commands when it is prepared again.
  if (kept_) return;
  if (prepared_ && Keepable()) {
    prepared_ = false;
    kept_ = true;
    return;
  }
  DropSpare();
  shapes_.clear();
  schemas_.clear();
  liveColumns_.clear();
  preparations_.clear();
  inserts_.clear();
  for (auto& plan : plans_) plan.reset();
  prepared_ = false;
}

// --- Execution plans

void TQlnStatement::AddJoinLinks(TQlnQueryExecutionPlan& Plan, TQlnSqlTableReference& Item, TQlnRltnIdxSet& Set) {
  if (!Item.IsJoin) {
    const TQlnRltnIdx idx = FindTable(Item.GetInternalName());
    rtl::Assert(idx != 0, "QlnStatement", "A table of the statement is not open");
    Plan.AddRelation(idx);
    QlnServices::IncludeRltnIdx(Set, idx);
    return;
  }
  AddJoinLinks(Plan, *Item.Left, Set);
  AddJoinLinks(Plan, *Item.Right, Set);
  const QlnSqlExpression::TSqlBooleanFactor* on =
      Item.OnCondition != nullptr && !Item.OnCondition->Terms.empty() && !Item.OnCondition->Terms[0]->Factors.empty()
          ? Item.OnCondition->Terms[0]->Factors[0].get()
          : nullptr;
  if (on == nullptr || on->Left == nullptr || on->Right == nullptr) JoinAssertion(TextCalculatedJoin);
  TQlnRltnIdx idx[2] = {};
  QlnDataFile::TIndexVector keys[2] = {};
  const TQlnSqlExpression* sides[2] = {on->Left.get(), on->Right.get()};
  for (int s = 0; s < 2; ++s) {
    const std::string column = JoinColumn(*sides[s]);
    int16_t fieldNo = 0;
    if (!session_->FindField(column, Set, idx[s], fieldNo)) {
      // A side that is a plain name names a column of the joined tables;
      // one that is none is an invalid query, as an unknown column is
      // elsewhere.
      if (sides[s]->GetIsColumnName()) throw ESqlCommand(QlnErr::UnknownIdentifier, column);
      std::string text = TextFieldNotFound;
      text.replace(text.find("%s"), 2, column);
      JoinAssertion(text);
    }
    if (!sides[s]->GetIsColumnName() ||
        Qln00::CheckIV(*session_->GetRelation(idx[s]), column.substr(column.rfind('.') + 1), keys[s]) != 0)
      JoinAssertion(TextCalculatedJoin);
  }
  Plan.AddOperator(Item.JoinType, idx[0], idx[1], keys[0], keys[1]);
}

bool TQlnStatement::WhereLink(TQlnQueryExecutionPlan& Plan, const QlnSqlExpression::TSqlBooleanFactor& Factor,
                              TQlnRltnIdxSet Set) {
  if (Factor.Negated || Factor.Operator != "=" || Factor.Left == nullptr || Factor.Right == nullptr ||
      !Factor.Left->GetIsColumnName() || !Factor.Right->GetIsColumnName())
    return false;
  TQlnRltnIdx idx[2] = {};
  int16_t fieldNo[2] = {};
  QlnDataFile::TIndexVector keys[2] = {};
  QlnTypes::TQlnFieldSpec spec[2];
  const TQlnSqlExpression* sides[2] = {Factor.Left.get(), Factor.Right.get()};
  for (int s = 0; s < 2; ++s) {
    const std::string column = JoinColumn(*sides[s]);
    if (!session_->FindField(column, Set, idx[s], fieldNo[s])) return false;
    QlnRelation::TQlnRelation& r = *session_->GetRelation(idx[s]);
    if (!r.GetFieldSpec(static_cast<uint16_t>(fieldNo[s]), spec[s]) ||
        Qln00::CheckIV(r, column.substr(column.rfind('.') + 1), keys[s]) != 0)
      return false;
  }
  // A link compares the stored keys: only columns of one type and size.
  if (idx[0] == idx[1] || Plan.HasLink(idx[0], idx[1]) || spec[0].DataType != spec[1].DataType ||
      spec[0].Size != spec[1].Size)
    return false;
  return Plan.SetLink(QlnQueryPlan::tjtInnerJoin, idx[0], idx[1], keys[0], keys[1]);
}

std::unique_ptr<TQlnQueryExecutionPlan> TQlnStatement::CreateQueryExecutionPlan(TQlnSqlSelectCommand& Select) {
  ++workCounts.Plans;
  auto plan = std::make_unique<TQlnQueryExecutionPlan>(session_);
  plan->BeginBuild();
  TQlnRltnIdxSet set = 0;
  for (size_t i = 0; i < Select.TableReferences.size(); ++i) {
    AddJoinLinks(*plan, *Select.TableReferences[i], set);
    if (i > 0) plan->AddOperator(QlnQueryPlan::tjtNone, 0, 0, {}, {});
  }
  plan->EndBuild();
  // Equate joins of a WHERE that is one AND chain become links.
  bool again = true;
  while (again && Select.Where != nullptr && Select.Where->Terms.size() == 1) {
    again = false;
    for (auto& factor : Select.Where->Terms[0]->Factors) {
      if (factor->Condition != nullptr) break;
      if (WhereLink(*plan, *factor, set)) {
        paramFactors_.clear();
        Select.DeleteFactor(factor.get());
        again = true;
        break;
      }
    }
  }
  relationSet_ = 0;
  for (TQlnRltnIdx idx : plan->RelationVector()) QlnServices::IncludeRltnIdx(relationSet_, idx);
  return plan;
}

// --- Execution

int16_t TQlnStatement::Execute(TQlnCursorType CursorType, bool Live) {
  rowsAffected_ = 0;
  stamped_ = nullptr;
  if (!prepared_) {
    // Execute runs what Prepare readied, never a text of its own.
    QlnCursor::Refuse(*session_->Services, TextNotPrepared);
    return QlnCode::InvalidQuery;
  }
  try {
    // A SELECT is prepared again only when what its preparation takes from
    // outside its text changed since it was last prepared.
    for (size_t i = 0; i < commands_.size(); ++i) {
      TQlnSqlCommand& command = *commands_[i];
      if (deferred_[i]) continue;  // readied at its turn below
      const std::string inputs = PrepareInputs(command, plans_[i].get());
      const auto noted = preparations_.find(&command);
      if (!inputs.empty() && noted != preparations_.end() && noted->second.Inputs == inputs) continue;
      if (noted != preparations_.end()) preparations_.erase(noted);
      if (spare_.Command == &command) DropSpare();
      tableNames_.erase(&command);
      command.Prepare();
      // Its condition's parameter is bound again by the next coding.
      if (const auto shape = shapes_.find(&command); shape != shapes_.end()) shape->second.Single = nullptr;
      if (std::string now = PrepareInputs(command, plans_[i].get()); !now.empty())
        preparations_[&command].Inputs = std::move(now);
    }
  } catch (const ESqlParser& e) {
    return SyntaxError(e);
  } catch (const ESqlCommand& e) {
    session_->Services->SetLastError(e.ErrorId, e.Token);
    return QlnCode::InvalidQuery;
  } catch (...) {
    Failed();
    return QlnCode::InvalidQuery;
  }
  for (size_t i = 0; i < commands_.size(); ++i) {
    int16_t result = 0;
    try {
      if (deferred_[i]) {
        // Its tables are made by the commands before it: opened and the
        // command prepared now, as Prepare does.
        TQlnSqlCommand& command = *commands_[i];
        if (spare_.Command == &command) DropSpare();
        shapes_.erase(&command);
        schemas_.erase(&command);
        liveColumns_.erase(&command);
        inserts_.erase(&command);
        preparations_.erase(&command);
        if ((result = OpenCommandTables(command)) == 0) PrepareCommand(i);
      }
      if (result == 0) result = ExecuteCommand(*commands_[i], plans_[i].get(), CursorType, Live);
    } catch (const ESqlParser& e) {
      result = SyntaxError(e);
    } catch (const ESqlCommand& e) {
      session_->Services->SetLastError(e.ErrorId, e.Token);
      result = QlnCode::InvalidQuery;
    } catch (const QlnQueryPlan::EQlnQueryPlan& e) {
      QlnCursor::Refuse(*session_->Services, e.what());
      result = QlnCode::InvalidQuery;
    } catch (...) {
      result = Failed();
    }
    // A work table (of a sort, DISTINCT or groups) that could not be
    // written fails the command; a step that named no reason of its own
    // names the write.
    if (result == QlnCode::SqlExecute && session_->Services->LastError == 0)
      session_->Services->SetLastError(QlnErr::WriteError, "");
    if (result != 0) return result;
  }
  return 0;
}

bool TQlnStatement::TableInputs(TQlnRltnIdx Idx, std::string& Inputs) const {
  if (!session_->IsValidRltnIdx(Idx)) return false;
  const auto append = [&Inputs](auto value) {
    Inputs.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  const QlnDataFile::TQlnDataFile& f = *session_->GetRelation(Idx)->DataFile;
  append(Idx);
  append(session_->SlotGeneration(Idx));
  append(f.RecordSize);
  append(f.ColumnCount);
  return true;
}

std::string TQlnStatement::PrepareInputs(TQlnSqlCommand& Command, const TQlnQueryExecutionPlan* Plan) const {
  std::string inputs;
  auto* select = QlnEng::AsClass<QlnSqlCommand::TQlnSqlSelectCommand>(&Command);
  if (auto* insert = select == nullptr ? QlnEng::AsClass<QlnSqlCommand::TQlnSqlInsertCommand>(&Command) : nullptr) {
    // An INSERT of values checks its literals against its table's columns:
    // the table of its kept preparation, while that holds.
    if (insert->SourceQuery != nullptr || !insert->Prepared) return {};
    const auto kept = inserts_.find(insert);
    if (kept == inserts_.end() || !InsertKept(kept->second)) return {};
    return TableInputs(kept->second.RltnIdx, inputs) ? inputs : std::string();
  }
  if (select == nullptr || Plan == nullptr || !select->Prepared) return {};
  // Each table as the bytes of its slot, slot generation, record size and
  // column count.
  for (TQlnRltnIdx idx : Plan->RelationVector())
    if (!TableInputs(idx, inputs)) return {};
  bool dated = false;
  const auto visit = [&](QlnSqlExpression::TSqlFactor& f) {
    // Date, time, timestamp and enumeration operands make the preparation
    // check and rewrite the literals beside them, parameter values too.
    const uint8_t t = f.ColumnType;
    dated = dated || t == QlnDataFile::ctDate || t == QlnDataFile::ctEnum || t == QlnDataFile::ctTime ||
            t == QlnDataFile::ctDateTime;
    if (f.GetIsParam()) {
      inputs += f.HasValue ? '1' : '0';
      inputs += static_cast<char>(t);
    }
  };
  if (select->Where != nullptr) select->Where->ForEachFactor(visit);
  if (select->Having != nullptr) select->Having->ForEachFactor(visit);
  return dated ? std::string() : inputs;
}

int16_t TQlnStatement::ExecuteCommand(TQlnSqlCommand& Command, TQlnQueryExecutionPlan* Plan,
                                      TQlnCursorType CursorType, bool Live) {
  using namespace QlnSqlCommand;
  // A SELECT and an INSERT of their exact classes first, without a cast
  // that searches: a prepared one runs once a row.
  auto* select =
      typeid(Command) == typeid(TQlnSqlSelectCommand) ? static_cast<TQlnSqlSelectCommand*>(&Command) : nullptr;
  if (select == nullptr) {
    if (auto* insert = QlnEng::AsClass<TQlnSqlInsertCommand>(&Command)) return ExecuteInsertCommand(*insert, Plan);
    select = dynamic_cast<TQlnSqlSelectCommand*>(&Command);
  }
  if (select != nullptr) {
    rtl::Assert(Plan != nullptr, "QlnStatement", "A SELECT without plan");
    return ExecuteSelectCommand(*select, *Plan, CursorType, Live);
  }
  if (auto* update = dynamic_cast<TQlnSqlUpdateCommand*>(&Command)) return ExecuteUpdateCommand(*update);
  if (auto* del = dynamic_cast<TQlnSqlDeleteCommand*>(&Command)) return ExecuteDeleteCommand(*del);
  if (auto* create = dynamic_cast<TQlnSqlCreateTableCommand*>(&Command)) return ExecuteCreateTableCommand(*create);
  if (auto* index = dynamic_cast<TQlnSqlCreateIndexCommand*>(&Command)) return ExecuteCreateIndexCommand(*index);
  if (auto* alter = dynamic_cast<TQlnSqlAlterTableCommand*>(&Command)) return ExecuteAlterTableCommand(*alter);
  if (auto* drop = dynamic_cast<TQlnSqlDropCommand*>(&Command)) return ExecuteDropCommand(*drop);
  return QlnCode::InvalidQuery;
}

namespace Internal {

std::string Narrow(std::u16string_view text) {
  std::string s(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) s[i] = text[i] < 0x100 ? static_cast<char>(text[i]) : '?';
  return s;
}

bool HasExtension(const std::string& name) {
  const size_t slash = name.find_last_of("\\/");
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

}  // namespace Internal

}  // namespace QlnStatement
