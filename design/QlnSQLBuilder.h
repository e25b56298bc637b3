// The SQL builder: a dialog over a statement text with the tables of a
// database and the fields of the chosen table, whose names the user
// inserts into the text at the caret. The caller supplies the names
// through two callbacks, so the builder knows nothing of databases; the
// design-time package and the viewer's SQL window both open it through
// EditSQL.
//
// Decisions this unit keeps:
// - A callback that raises leaves its list empty; nothing is shown (the
//   caller's database may simply not be reachable).
// - Names are inserted as QuillonSQL reads them: a table name that is not
//   a plain name (an identifier of letters, the umlauts, digits, "-" and
//   "_" that starts with a letter or an umlaut and is no keyword) goes in
//   double quotes with each double quote doubled, which the dialect takes
//   as a table name. The dialect has no quoted column names: a field name
//   goes in as it is, so that a name the dialect cannot read gives a syntax
//   error rather than silently becoming a string value. A caller's quoting
//   test, when given, decides for both kinds instead.
// - OK hands back the text; Cancel (or Escape) leaves the caller's text as
//   it was.
#pragma once

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string>

#include "platform/data/DbStrings.h"
#include "platform/gui/Forms.h"

namespace QlnSQLBuilder {

// Fills list with the database's table names (list arrives filled with
// anything; the callback clears it). systemTables is passed on as the
// caller asked.
using TGetTableNamesProc = std::function<void(data::TStrings& list, bool systemTables)>;
// Fills list with the field names of tableName.
using TGetFieldNamesProc = std::function<void(const std::string& tableName, data::TStrings& list)>;
// Whether a name must be quoted to be read as a name.
using TNeedsQuoteFunc = std::function<bool(const std::string& name)>;

// Whether name is a plain QuillonSQL name (see above).
bool IsPlainName(const std::string& name);
// name as a table name of the statement text: plain, or in double quotes.
std::string QuoteTableName(const std::string& name);

// Caption "SQL Builder": the table list, the field list of the table
// selected there, "Add Table" and "Add Field" (a double click on an item
// does the same), the statement memo in a fixed-pitch font, OK and Cancel.
class TSQLEditForm : public gui::Form {
 public:
  TSQLEditForm(QWidget* owner, TGetTableNamesProc getTableNames, TGetFieldNamesProc getFieldNames,
               TNeedsQuoteFunc needsQuote = {});

  QListWidget* TableList;
  QListWidget* FieldList;
  QPushButton* AddTableBtn;
  QPushButton* AddFieldBtn;
  QPlainTextEdit* SQLMemo;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  // Asks for the table names (with or without system tables) and selects
  // startTable when listed (without regard to case), else the first table.
  void LoadTables(const std::string& startTable, bool systemTables);
  // Asks for the fields of the selected table.
  void TableListChange();
  // Insert the selected table's or field's name at the caret.
  void AddTableBtnClick();
  void AddFieldBtnClick();

 private:
  std::string TableText(const std::string& name) const;
  std::string FieldText(const std::string& name) const;
  void InsertName(const std::string& text);

  TGetTableNamesProc getTableNames_;
  TGetFieldNamesProc getFieldNames_;
  TNeedsQuoteFunc needsQuote_;
};

// Shows the builder modally over sql. OK: true with sql the edited text;
// Cancel: false, sql unchanged.
[[nodiscard]] bool EditSQL(QString& sql, const TGetTableNamesProc& getTableNames,
                           const TGetFieldNamesProc& getFieldNames, const std::string& startTable = {},
                           bool includeSystemTables = false, const TNeedsQuoteFunc& needsQuote = {});

}  // namespace QlnSQLBuilder
