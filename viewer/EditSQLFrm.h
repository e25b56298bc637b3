// The viewer's SQL window and its query files.
//
// The window holds the location of the database a statement runs against
// and the statement itself; the main window runs what it answers
// (QuillonViewerFrmQuery.cpp).
//
// Query file (".sql"): lines ending in CR LF, in Windows-1252 (the
// engine's text):
//   line 1    "DBNAME=" followed by the database location (a directory or
//             a single-file database path);
//   line 2... the statement, line by line.
// Reading takes any of CR LF, LF or CR as a line end; a file whose first
// line does not start with "DBNAME=" is all statement, and its database is
// the directory that holds it. A file larger than MaxQueryFileSize is
// refused.
//
// Decisions this unit keeps:
// - A location that came from a query file is only shown: nothing
//   connects to it before the user presses OK (or asks for the SQL
//   builder, which needs the database's tables).
// - OK without a database at the location refuses with a message and the
//   window stays.
// - A query file is written whole or not at all (a failure leaves the file
//   that was there).
#pragma once

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "QlnDatabase.h"
#include "platform/data/DbStrings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"

namespace EditSQLFrm {

inline constexpr const char* kQueryFileFilter = "SQL Query (*.sql)|*.sql";
inline constexpr const char* kDbNamePrefix = "DBNAME=";
inline constexpr qint64 MaxQueryFileSize = 16 * 1024 * 1024;

// The bytes of the query file at hostPath; raises EInOutError when it
// cannot be read or is too large.
std::string ReadQueryFile(const QString& hostPath);
// Writes the query file: "DBNAME=" and location, then the lines of sql,
// each ending in CR LF. Raises EInOutError on failure.
void WriteQueryFile(const QString& hostPath, const std::string& location, const data::TStrings& sql);
// Splits a query file that sql holds line by line: when its first line
// starts with "DBNAME=", answers true with location the rest of that line
// and the line removed from sql; otherwise false.
[[nodiscard]] bool TakeLocationLine(data::TStrings& sql, std::string& location);

// Caption "SQL Query", centred on the screen. Object names as the fields.
class TEditSQLFrm : public gui::Form {
 public:
  explicit TEditSQLFrm(QWidget* owner);
  // Disconnects and frees the window's own database.
  ~TEditSQLFrm() override;

  QLineEdit* LocationEdit;
  QPushButton* BrowseBtn;  // drops down BrowseMenu
  QMenu* BrowseMenu;
  QAction* DatabaseFile1;       // "Database File ..."
  QAction* DatabaseDirectory1;  // "Database Directory ..."
  QPlainTextEdit* SQLMemo;      // starts "SELECT * FROM"
  QPushButton* OKBtn;           // "&Ok"
  QPushButton* CancelBtn;       // "&Cancel"
  QPushButton* BuilderBtn;      // "Query Builder..."
  // The window's own database, named "TemporaryBase".
  std::unique_ptr<QlnDataSet::TQlnDatabase> TemporaryBase;

  // Puts text into the location edit and runs the location change.
  void SetLocation(const std::string& text);
  // Puts text into the location edit only; the location change runs when
  // the user presses OK, asks for the builder or leaves the edit.
  void ShowLocation(const std::string& text);
  // The database the location chose: a database component whose Location
  // is the location (without regard to case), else the own database when
  // it connected there, else nullptr.
  QlnDataSet::TQlnDatabase* CurrentDatabase() const { return current_; }
  // The statement text (lines separated by CR LF) and its setter.
  std::u16string Statement() const;
  void SetStatement(std::u16string_view text);

  // The location change (see CurrentDatabase).
  void LocationChange();
  void DatabaseFile1Click();
  void DatabaseDirectory1Click();
  void BuilderBtnClick();
  // Runs a pending location change; closes with OK when there is a
  // database, else says so and stays.
  void OKBtnClick();

  // The builder's callbacks over the current database.
  void GetTableNames(data::TStrings& list) const;
  void GetFieldNames(const std::string& tableName, data::TStrings& list) const;

  gui::FileDialogRequest OpenDialog;  // "Database File ..."

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing disconnects the own database.
  void hideEvent(QHideEvent* event) override;

 private:
  std::string Location() const;
  void RunPendingLocationChange();

  QlnDataSet::TQlnDatabase* current_ = nullptr;
  bool pending_ = false;
};

}  // namespace EditSQLFrm
