// The design-time package's registration (Register) and the property
// editors it registers for the components' string properties: dialogs
// behind the inspector's ellipsis button and drop-down lists of names.
//
// The package (the shared library dclquillon40160) exports Register alone;
// a host calls it once after loading the package (gui::LoadDesignPackage).
// Everything here runs in the host's GUI thread while a form is designed.
//
// Decisions these editors keep:
// - The location editor disconnects a connected database before it gives
//   it another location, so the component never shows one location while
//   it is connected to another; the same location leaves it connected.
// - An editor that changed a property tells the designer (Modified) also
//   when connecting the new database then fails (the failure is raised to
//   the host, the new value stays), and the dataset DatabaseName editor
//   tells it whenever the name changed.
// - The dataset DatabaseName editor touches the dataset only when the name
//   changed (a cancelled dialog leaves an open dataset open); when no
//   database component could be made for an existing location the dataset
//   takes the location itself.
// - The SQL builder stores the text back only when the builder closed with
//   OK, so a cancelled builder leaves the query as it was (an open query
//   stays open); the designer is told in both cases.
// - The lists (table names, the SQL builder's names, enumeration fields)
//   swallow every failure and offer what they have got so far.
#pragma once

#include <string>
#include <vector>

#include "platform/data/DbStrings.h"
#include "platform/gui/DesignIntf.h"

namespace QlnReg {

// The palette page of the package's components.
inline constexpr const char* SPalettePage = "Quillon";
// What the inspector shows for a query's SQL.
inline constexpr const char* SSQLBuilderValue = "(SQLBuilder)";
// The open-file dialog's filter of the batch move's FileName.
inline constexpr const char* SBatchMoveFilter =
    "Text files (*.txt)|*.txt|Comma separated text files (*.csv)|*.csv|XML files (*.xml)|*.xml|"
    "Quillon tables (*.dat)|*.dat|dBase tables (*.dbf)|*.dbf";
// The caption of the private directory's folder dialog.
inline constexpr const char* SDirectoryCaption = "Directory";
// The extension the SQL builder's field list adds to a table name without one.
inline constexpr const char* STableExt = ".dat";

// TQlnDatabase.DatabaseName: stores the name on the selection; when the
// first database's name changed (exact comparison) every TQlnDataSet owned
// by that database's owner whose DatabaseName is exactly the old name
// takes the new one. Tells the designer.
class TQlnDatabaseNameProperty : public gui::TStringProperty {
 public:
  using gui::TStringProperty::TStringProperty;
  void SetValue(const std::string& value) override;
};

// TQlnDatabase.Location: the select-database dialog preset with Location.
// OK: Location becomes the dialog's, DatabaseType single-file when a file
// of that name exists (else directory), and the database connects.
// Tells the designer, also after Cancel.
class TQlnDatabaseLocationProperty : public gui::TStringProperty {
 public:
  using gui::TStringProperty::TStringProperty;
  void Edit() override;
  gui::TPropertyAttributes GetAttributes() override { return gui::paDialog; }
};

// TQlnDatabase.PrivateDir: the folder dialog "Directory"; OK sets the
// chosen folder. Tells the designer.
class TQlnDatabasePrivateDirProperty : public gui::TStringProperty {
 public:
  using gui::TStringProperty::TStringProperty;
  void Edit() override;
  gui::TPropertyAttributes GetAttributes() override { return gui::paDialog; }
};

// TQlnDataSet.DatabaseName (tables and queries): the database-name dialog
// preset with the name. Another name closes the dataset; a name that is an
// existing file or directory goes through GetNewDatabaseConnection (the
// database component made for it, or the location), any other is taken as
// it is.
class TQlnDataSetDatabaseNameProperty : public gui::TStringProperty {
 public:
  using gui::TStringProperty::TStringProperty;
  void Edit() override;
  gui::TPropertyAttributes GetAttributes() override { return gui::paDialog; }
};

// TQlnTable.TableName: the table names of the table's database (the
// database component of that DatabaseName, else a temporary one at the
// DatabaseName as location); nothing when it cannot be reached.
class TQlnTableTableNameProperty : public gui::TStringProperty {
 public:
  using gui::TStringProperty::TStringProperty;
  gui::TPropertyAttributes GetAttributes() override { return gui::paValueList | gui::paSortList; }
  void GetValues(const gui::TGetStrProc& proc) override;
};

// TQlnTable.IndexName: the names of the table's IndexDefs, as they are.
class TQlnTableIndexNameProperty : public gui::TStringProperty {
 public:
  using gui::TStringProperty::TStringProperty;
  gui::TPropertyAttributes GetAttributes() override { return gui::paValueList | gui::paSortList; }
  void GetValues(const gui::TGetStrProc& proc) override;
};

// TQlnBatchMove.FileName: the open-file dialog (SBatchMoveFilter); a file
// chosen becomes FileName of every selected batch move. Tells the designer.
class TQlnBatchMoveFileNameProperty : public gui::TStringProperty {
 public:
  using gui::TStringProperty::TStringProperty;
  void Edit() override;
  gui::TPropertyAttributes GetAttributes() override { return gui::paDialog; }
};

// TQlnEnumValueSet.EnumField: the enumeration columns (FieldDefsQln of
// type dtEnum, in definition order) of the TQlnDataSet behind the
// component's "DataSource".
class TQlnEnumFieldProperty : public gui::TFieldNameProperty {
 public:
  using gui::TFieldNameProperty::TFieldNameProperty;
  void GetValueList(std::vector<std::string>& list) override;
};

// TQlnQuery.SQL: shows SSQLBuilderValue; Edit opens the SQL builder over
// the query's text with the query's database's table names (without
// extension) and a table's field names (STableExt added to a name without
// extension). Tells the designer.
class TQlnSQLBuilderProperty : public gui::TStringProperty {
 public:
  using gui::TStringProperty::TStringProperty;
  void Edit() override;
  gui::TPropertyAttributes GetAttributes() override { return gui::paDialog; }
  std::string GetValue() override { return SSQLBuilderValue; }

  // The builder's callbacks for a query on the database databaseName.
  // Both clear the list first and swallow every failure.
  static void GetTableNames(const std::string& databaseName, data::TStrings& list);
  static void GetFieldNames(const std::string& databaseName, const std::string& tableName, data::TStrings& list);
};

}  // namespace QlnReg

// The package's entry (gui::TRegisterProc), in this order: the field
// classes TQlnStringField and TQlnBlobField; on the page "Quillon" the
// table, the query with its component editor and the SQL property editor,
// then the database, the enumeration value set and the batch move; the
// component editors of table, database, enumeration value set and batch
// move; the property editors of database "DatabaseName", "Location",
// "PrivateDir", dataset "DatabaseName", table "TableName", "IndexName",
// batch move "FileName" and enumeration value set "EnumField"; finally the
// process-wide password prompt (QlnDbDialogs::InstallPasswordRequester).
extern "C" __attribute__((visibility("default"))) void Register(gui::TDesignRegistry* registry);
