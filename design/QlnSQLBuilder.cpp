/*
 * Backs a modal dialog in which names picked from lists are put into a statement text. EditSQL
 * builds the form, loads the caller's text into the memo and calls LoadTables, which fills the
 * table list and then, through TableListChange, the field list. Each add action reads the current
 * item, converts it back to the engine's ANSI text, passes it through TableText or FieldText for
 * quoting and inserts it into the memo. The caller's callbacks run under Fill, so one that fails
 * costs only its own list.
 */
#include "QlnSQLBuilder.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>
#include <string_view>

#include "QlnDbDialogs.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Application.h"

namespace QlnSQLBuilder {

namespace {

// The reserved words of QuillonSQL: a table of one of these names must be
// quoted.
constexpr std::array<std::string_view, 49> kReservedWords{
    "ADD",    "ALTER",  "AND",    "AS",     "ASC",     "ASCENDING", "BETWEEN",  "BY",        "COLUMN", "CREATE",
    "DAT",    "DELETE", "DESC",   "DESCENDING", "DISTINCT", "DROP", "FALSE",    "FOR",       "FROM",   "FULL",
    "GROUP",  "HAVING", "INDEX",  "INNER",  "INSERT",  "INTO",      "IS",       "JOIN",      "LEFT",   "LIKE",
    "MODIFY", "NOT",    "NULL",   "NUMERIC", "ON",     "OR",        "ORDER",    "OUTER",     "PRECISION",
    "RENAME", "RIGHT",  "SELECT", "SET",    "TABLE",   "TO",        "TRUE",     "UPDATE",    "VALUES", "WHERE"};

// The engine's text is Windows-1252: the umlauts äöüÄÖÜ and ß.
bool IsUmlaut(unsigned char c) { return c == 0xE4 || c == 0xF6 || c == 0xFC || c == 0xC4 || c == 0xD6 || c == 0xDC; }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsUmlaut(c); }
// 0xDF (ß) is accepted here but not by IsLetter, so a name may contain it, but one that begins
// with it fails IsPlainName and gets quoted as a table name.
bool IsNamePart(unsigned char c) { return IsLetter(c) || c == 0xDF || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Only ASCII letters are raised to upper case, which is enough because the listed words hold
// nothing else: "select" becomes "SELECT" and matches.
bool IsReserved(const std::string& name) {
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view word : kReservedWords)
    if (word == upper) return true;
  return false;
}

// Doubles each inner quote so that it does not end the name early: a"b becomes "a""b".
std::string Quoted(const std::string& name) {
  std::string text = "\"";
  for (char c : name) {
    text += c;
    if (c == '"') text += '"';
  }
  return text + "\"";
}

// Runs a callback into list; a failure leaves the list empty.
void Fill(data::TStringList& list, const std::function<void()>& callback) {
  // Cleared before the callback check, so a missing callback also yields an empty list, and
  // cleared again after a failure because the callback may have added names before it threw.
  list.Clear();
  if (!callback) return;
  try {
    callback();
  } catch (...) {
    list.Clear();
  }
}

void ShowNames(QListWidget& widget, const data::TStrings& names) {
  widget.clear();
  for (int i = 0; i < names.Count(); ++i) widget.addItem(gui::FromAnsi(names.Get(i)));
}

QListWidget* AddList(QWidget* parent, QBoxLayout& layout, const QString& caption, const QString& name) {
  auto* label = new QLabel(caption, parent);
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  label->setBuddy(list);
  layout.addWidget(label);
  layout.addWidget(list, 1);
  return list;
}

}  // namespace

bool IsPlainName(const std::string& name) {
  // The empty test has to come first, since front() on an empty string is undefined. By these
  // rules "order_1" is plain, while "1st" (starts with a digit) and "order" (reserved) are not.
  if (name.empty() || !IsLetter(static_cast<unsigned char>(name.front()))) return false;
  for (char c : name)
    if (!IsNamePart(static_cast<unsigned char>(c))) return false;
  return !IsReserved(name);
}

std::string QuoteTableName(const std::string& name) { return IsPlainName(name) ? name : Quoted(name); }

TSQLEditForm::TSQLEditForm(QWidget* owner, TGetTableNamesProc getTableNames, TGetFieldNamesProc getFieldNames,
                           TNeedsQuoteFunc needsQuote)
    : gui::Form(owner, QStringLiteral("SQLEditForm")),
      getTableNames_(std::move(getTableNames)),
      getFieldNames_(std::move(getFieldNames)),
      needsQuote_(std::move(needsQuote)) {
  setWindowTitle(QStringLiteral("SQL Builder"));
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  auto* lists = new QVBoxLayout;
  TableList = AddList(this, *lists, QStringLiteral("&Tables"), QStringLiteral("TableList"));
  AddTableBtn = new QPushButton(QStringLiteral("Add &Table"), this);
  AddTableBtn->setObjectName(QStringLiteral("AddTableBtn"));
  lists->addWidget(AddTableBtn);
  FieldList = AddList(this, *lists, QStringLiteral("&Fields"), QStringLiteral("FieldList"));
  AddFieldBtn = new QPushButton(QStringLiteral("Add F&ield"), this);
  AddFieldBtn->setObjectName(QStringLiteral("AddFieldBtn"));
  lists->addWidget(AddFieldBtn);
  body->addLayout(lists);

  auto* text = new QVBoxLayout;
  SQLMemo = new QPlainTextEdit(this);
  SQLMemo->setObjectName(QStringLiteral("SQLMemo"));
  SQLMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  SQLMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* label = new QLabel(QStringLiteral("&SQL Statement"), this);
  label->setBuddy(SQLMemo);
  text->addWidget(label);
  text->addWidget(SQLMemo, 1);
  body->addLayout(text, 2);
  layout->addLayout(body, 1);

  QlnDbDialogs::AddOkCancelButtons(*this, *layout, QStringLiteral("OK"), gui::mrOk, OKBtn, CancelBtn);
  resize(640, 420);

  connect(TableList, &QListWidget::currentRowChanged, this, gui::Guarded([this](auto&&...) { TableListChange(); }));
  connect(TableList, &QListWidget::itemDoubleClicked, this, gui::Guarded([this](auto&&...) { AddTableBtnClick(); }));
  connect(FieldList, &QListWidget::itemDoubleClicked, this, gui::Guarded([this](auto&&...) { AddFieldBtnClick(); }));
  connect(AddTableBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { AddTableBtnClick(); }));
  connect(AddFieldBtn, &QPushButton::clicked, this, gui::Guarded([this](auto&&...) { AddFieldBtnClick(); }));
}

void TSQLEditForm::LoadTables(const std::string& startTable, bool systemTables) {
  data::TStringList names;
  Fill(names, [&] {
    if (getTableNames_) getTableNames_(names, systemTables);
  });
  // Filling the list and setting the row could emit currentRowChanged and ask for fields before
  // the wanted table is current. With the signals blocked, the explicit TableListChange at the end
  // asks once.
  const QSignalBlocker quiet(TableList);
  ShowNames(*TableList, names);
  // Row 0 is the fallback, or -1 for an empty list. MatchFixedString compares the whole text
  // without regard to case, so "ORDERS" finds "orders"; the first hit is taken.
  int row = TableList->count() > 0 ? 0 : -1;
  if (!startTable.empty()) {
    const QList<QListWidgetItem*> found = TableList->findItems(gui::FromAnsi(startTable), Qt::MatchFixedString);
    if (!found.isEmpty()) row = TableList->row(found.front());
  }
  TableList->setCurrentRow(row);
  TableListChange();
}

void TSQLEditForm::TableListChange() {
  data::TStringList names;
  QListWidgetItem* table = TableList->currentItem();
  // With no current table the names stay empty, so the fields of the table shown before are
  // removed rather than left standing.
  if (table != nullptr)
    Fill(names, [&] {
      if (getFieldNames_) getFieldNames_(gui::ToAnsi(table->text()), names);
    });
  ShowNames(*FieldList, names);
  if (FieldList->count() > 0) FieldList->setCurrentRow(0);
}

std::string TSQLEditForm::TableText(const std::string& name) const {
  // A given needsQuote_ replaces the plain-name test entirely: even a reserved word goes in bare
  // when it returns false.
  if (needsQuote_) return needsQuote_(name) ? Quoted(name) : name;
  return QuoteTableName(name);
}

std::string TSQLEditForm::FieldText(const std::string& name) const {
  return needsQuote_ && needsQuote_(name) ? Quoted(name) : name;
}

void TSQLEditForm::InsertName(const std::string& text) {
  // insertPlainText replaces the selected text if there is any. The focus then returns to the
  // memo, so typing continues after the inserted name.
  SQLMemo->insertPlainText(gui::FromAnsi(text));
  SQLMemo->setFocus();
}

void TSQLEditForm::AddTableBtnClick() {
  if (QListWidgetItem* item = TableList->currentItem()) InsertName(TableText(gui::ToAnsi(item->text())));
}

void TSQLEditForm::AddFieldBtnClick() {
  if (QListWidgetItem* item = FieldList->currentItem()) InsertName(FieldText(gui::ToAnsi(item->text())));
}

bool EditSQL(QString& sql, const TGetTableNamesProc& getTableNames, const TGetFieldNamesProc& getFieldNames,
             const std::string& startTable, bool includeSystemTables, const TNeedsQuoteFunc& needsQuote) {
  TSQLEditForm form(nullptr, getTableNames, getFieldNames, needsQuote);
  form.SQLMemo->setPlainText(sql);
  form.LoadTables(startTable, includeSystemTables);
  if (form.ShowModal() != gui::mrOk) return false;
  sql = form.SQLMemo->toPlainText();
  return true;
}

}  // namespace QlnSQLBuilder
