// The property editors of the design-time package (Register is in
// QlnRegister.cpp).
#include "QlnReg.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

#include "QlnBatchMove.h"
#include "QlnTable.h"
#include "QlnDbDialogs.h"
#include "QlnEnumValueSet.h"
#include "QlnQuery.h"
#include "QlnSQLBuilder.h"
#include "QlnTableEditor.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "platform/data/DataSet.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "vlDialogs.h"

namespace QlnReg {

using QlnDataSet::TQlnDatabase;
using QlnDataSet::TQlnDataSet;

namespace {

// Gives the first selected component as a T; the rest of a multiple selection is not looked at.
// Another class raises EComponentError with the property's name, so callers use the result without
// a null check.
template <class T>
T& Selected(const gui::TPropertyEditor& editor) {
  auto* component = dynamic_cast<T*>(editor.GetComponent(0));
  if (component == nullptr) throw data::EComponentError("Property " + editor.GetName() + " edits no such component");
  return *component;
}

// Runs work on the database named databaseName: its database component,
// or a temporary one without owner at databaseName as location, connected
// for the call and freed after it. Every failure is swallowed (what work
// did before it stays done).
void WithDatabase(const std::string& databaseName, const std::function<void(TQlnDatabase&)>& work) {
  // Declared outside the try block so that it can still be closed below after Open or work has
  // thrown.
  std::unique_ptr<TQlnDatabase> temporary;
  try {
    // A component found here is used as it stands and is not closed afterwards; only the temporary
    // one is.
    TQlnDatabase* database = QlnDataSet::FindQlnDatabase(databaseName);
    if (database == nullptr) {
      temporary = std::make_unique<TQlnDatabase>(nullptr);
      temporary->SetDatabaseName(databaseName);
      temporary->SetLocation(databaseName);
      temporary->Open();
      database = temporary.get();
    }
    work(*database);
  } catch (const std::exception&) {
  }
  if (temporary) {
    // Close has its own try block so that its failure does not reach the caller either. The
    // component itself is freed when temporary goes out of scope.
    try {
      temporary->Close();
    } catch (const std::exception&) {
    }
  }
}

// Hands the names over one at a time inside WithDatabase. An exception from proc therefore ends
// the listing quietly, and the names passed before it stay with the caller.
void ForEachTableName(const std::string& databaseName, const std::function<void(const std::string&)>& proc) {
  WithDatabase(databaseName, [&](TQlnDatabase& database) {
    const std::unique_ptr<data::TStringList> names = database.CreateTableNameList();
    for (int i = 0; i < names->Count(); ++i) proc(names->Get(i));
  });
}

}  // namespace

void TQlnDatabaseNameProperty::SetValue(const std::string& value) {
  TQlnDatabase& database = Selected<TQlnDatabase>(*this);
  // Copied before SetStrValue runs, because afterwards the component no longer holds the name that
  // the data sets are matched against.
  const std::string oldName = database.DatabaseName();
  SetStrValue(value);
  // Read back from the component, not taken from value, so the comparison and the data sets use
  // the name it really holds.
  const std::string newName = database.DatabaseName();
  // Data sets are found through the common owner, so a database without one has none to rename.
  if (newName != oldName && database.Owner() != nullptr) {
    data::TComponent& owner = *database.Owner();
    for (int i = 0; i < owner.ComponentCount(); ++i) {
      auto* dataSet = dynamic_cast<TQlnDataSet*>(owner.Components(i));
      if (dataSet != nullptr && dataSet->DatabaseName() == oldName) dataSet->SetDatabaseName(newName);
    }
  }
  Modified();
}

void TQlnDatabaseLocationProperty::Edit() {
  TQlnDatabase& database = Selected<TQlnDatabase>(*this);
  QlnDbDialogs::TSelectDBDialog dialog;
  dialog.LocationEdit->setText(gui::FromAnsi(database.Location()));
  // Set up before the dialog is shown so that Modified runs on every way out: OK, Cancel, and an
  // exception from Open.
  const rtl::TScopeExit modified([this] { Modified(); });
  if (dialog.ShowModal() == gui::mrOk) {
    const std::string location = dialog.Location();
    if (location != database.Location()) database.Close();
    database.SetLocation(location);
    // The type has to be set before Open, which connects with it. A path where no file is found
    // counts as a directory.
    database.SetDatabaseType(QlnDbDialogs::FileExists(location) ? QlnDataSet::TQlnDatabaseType::dbtSingleFile
                                                                 : QlnDataSet::TQlnDatabaseType::dbtDirectory);
    database.Open();
  }
}

// The folder dialog works with UTF-16 text and the property with ANSI text, so the caption and the
// chosen folder are converted in opposite directions. Modified is called after a cancelled dialog
// too.
void TQlnDatabasePrivateDirProperty::Edit() {
  std::u16string directory;
  if (vlDialogs::vlSelectDirectory(rtl::AnsiToWide(SDirectoryCaption), u"", directory))
    SetStrValue(rtl::WideToAnsi(directory));
  Modified();
}

void TQlnDataSetDatabaseNameProperty::Edit() {
  TQlnDataSet& dataSet = Selected<TQlnDataSet>(*this);
  const std::string current = dataSet.DatabaseName();
  std::string name = current;
  {
    // The inner block destroys this dialog before the data set is closed and a connection for the
    // new name is looked for.
    QlnDbDialogs::TDatabaseNameDlg dialog;
    dialog.SetDatabaseName(current);
    if (dialog.ShowModal() == gui::mrOk) name = dialog.GetDatabaseName();
  }
  if (name == current) return;
  // Closed before the name changes, and not opened again here.
  dataSet.Close();
  if (QlnDbDialogs::FileOrDirectoryExists(name)) {
    const std::string connection = QlnTableEditor::GetNewDatabaseConnection(dataSet, Designer(), name);
    dataSet.SetDatabaseName(connection.empty() ? name : connection);
  } else {
    dataSet.SetDatabaseName(name);
  }
  Modified();
}

void TQlnTableTableNameProperty::GetValues(const gui::TGetStrProc& proc) {
  ForEachTableName(Selected<QlnDataSet::TQlnTable>(*this).DatabaseName(), proc);
}

void TQlnTableIndexNameProperty::GetValues(const gui::TGetStrProc& proc) {
  data::TIndexDefs& indexDefs = Selected<QlnDataSet::TQlnTable>(*this).IndexDefs();
  // Failures are not caught here, so they go on to the caller.
  for (int i = 0; i < indexDefs.Count(); ++i) proc(indexDefs.Items(i)->Name());
}

void TQlnBatchMoveFileNameProperty::Edit() {
  gui::FileDialogRequest request;
  request.DialogKind = gui::FileDialogRequest::Kind::Open;
  request.Filter = QString::fromLatin1(SBatchMoveFilter);
  QStringList files;
  // An accepted dialog with an empty list changes nothing. Only the first file is used, converted
  // from the host's path form to the engine's.
  if (gui::ExecuteOpenDialog(request, files) && !files.isEmpty()) SetStrValue(gui::HostPathToEngine(files.front()));
  Modified();
}

void TQlnEnumFieldProperty::GetValueList(std::vector<std::string>& list) {
  list.clear();
  try {
    data::TPersistent& component = *GetComponent(0);
    // Looks the property up by name in the class information, so the editor works for a component
    // of whatever class has a "DataSource" of kind Component. Without one, or with no data set
    // behind it, the list stays empty.
    const data::TPropInfo* source = component.ClassType().FindProp("DataSource");
    if (source == nullptr || source->Kind != data::TPropKind::Component || !source->GetComponent) return;
    auto* dataSource = dynamic_cast<data::TDataSource*>(source->GetComponent(component));
    if (dataSource == nullptr || dataSource->DataSet() == nullptr) return;
    // A data set of another family raises std::bad_cast here; the handler below catches it and the
    // list stays empty.
    auto& dataSet = dynamic_cast<TQlnDataSet&>(*dataSource->DataSet());
    QlnDataSet::TQlnFieldDefs& defs = dataSet.FieldDefsQln();
    for (int i = 0; i < defs.Count(); ++i) {
      const QlnDataSet::TQlnFieldDef& def = *defs.Items(i);
      if (def.DataTypeQln() == QlnDataSet::TQlnDataType::dtEnum) list.push_back(def.Name());
    }
  } catch (const std::exception&) {
  }
}

void TQlnSQLBuilderProperty::Edit() {
  auto& query = Selected<QlnDataSet::TQlnQuery>(*this);
  // Both callbacks keep a reference to this local string, so they must not be called after Edit
  // has returned.
  const std::string databaseName = query.DatabaseName();
  QString sql = gui::FromAnsi(query.SQL().Text());
  const bool ok = QlnSQLBuilder::EditSQL(
      sql, [&databaseName](data::TStrings& list, bool) { GetTableNames(databaseName, list); },
      [&databaseName](const std::string& table, data::TStrings& list) { GetFieldNames(databaseName, table, list); });
  if (ok) query.SQL().SetText(gui::ToAnsi(sql));
  Modified();
}

void TQlnSQLBuilderProperty::GetTableNames(const std::string& databaseName, data::TStrings& list) {
  list.Clear();
  ForEachTableName(databaseName, [&list](const std::string& name) {
    // Cuts the extension off by length: "orders.dat" has 10 characters and ".dat" 4, so the first
    // 6, "orders", are kept. A name without an extension is added whole.
    list.Add(name.substr(0, name.size() - QlnDbDialogs::ExtractFileExt(name).size()));
  });
}

void TQlnSQLBuilderProperty::GetFieldNames(const std::string& databaseName, const std::string& tableName,
                                           data::TStrings& list) {
  list.Clear();
  try {
    QlnDataSet::TQlnTable table(nullptr);
    table.SetDatabaseName(databaseName);
    // Puts back what GetTableNames cut off: "orders" becomes "orders.dat", while "orders.dbf"
    // stays as it is. A table whose extension was cut and is not STableExt is therefore looked up
    // under STableExt.
    table.SetTableName(QlnDbDialogs::ExtractFileExt(tableName).empty() ? tableName + STableExt : tableName);
    // The names are fetched in full before the first Add, so when the table cannot be read the
    // list stays empty.
    for (const std::string& name : table.GetFieldNames()) list.Add(name);
  } catch (const std::exception&) {
  }
}

}  // namespace QlnReg
