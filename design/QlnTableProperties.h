// The column and table property panels of the table designer, and the
// table settings they edit.
//
// TQlnTableProperties holds the settings of one table as the designer
// edits them: location and file name (shown only), table level (1..3),
// password (at most 10 characters), encryption key (32 bits, unsigned) and
// language driver. Its setters refuse what the engine would not take with
// EQlnTableDesigner.
//
// TColumnPropertyEditor shows one column definition of the designer's
// working list: its name and data type, and the sub-panel of its type
// (size; nullable; nullable and precision; values; linked table;
// indication and unique). TTablePropertyEditor shows a TQlnTableProperties.
//
// Each panel writes a control's value back when the user leaves the control
// (or presses Enter in it); CommitPendingEdits writes back every control
// whose text the user changed and did not yet commit, so that whoever reads
// the panel next sees what the user typed, whatever the order in which the
// widgets lost the focus. A value the definition or the properties refuse
// raises EQlnTableDesigner (or rtl::EConvertError for a text that is no
// integer) from the Commit functions; the panels' own event handlers show
// the message in an error box instead, and the refused value stays as it
// was in the definition (the control keeps the wrong text until it is
// corrected). A committed column change ends with the change notification.
//
// Both panels are plain widgets that the designer embeds in its pages; the
// widgets carry the component names the designer and the tests look for.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "QlnDataSetFieldDefs.h"
#include "QlnDatabase.h"
#include "platform/RtlExceptions.h"

namespace QlnTableProperties {

// Invalid settings in the designer's panels.
class EQlnTableDesigner : public rtl::Exception {
 public:
  using Exception::Exception;
};

// The limits of the settings.
inline constexpr int MinTableLevel = 1;
inline constexpr int MaxTableLevel = 3;
inline constexpr int MaxPasswordLength = 10;
inline constexpr int MinColumnSize = 1;
inline constexpr int MaxColumnSize = 255;
inline constexpr int MinPrecision = 0;
inline constexpr int MaxPrecision = 9;
// The entries of the data-type list: dtString to dtGuid.
inline constexpr int DataTypeEntries = 19;

// The messages of the panels.
inline constexpr const char* SInvalidTableLevel = "Version must be between 1 and 3.";
inline constexpr const char* SPasswordTooLong = "Maximum length of password is 10 characters.";
inline constexpr const char* SInvalidSize = "Size must be between 1 and 255.";
inline constexpr const char* SInvalidPrecision = "Precision must be between 0 and 9.";

class TQlnTableProperties {
 public:
  const std::string& Location() const { return location_; }
  void SetLocation(const std::string& value) { location_ = value; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& value) { fileName_ = value; }
  int32_t TableLevel() const { return tableLevel_; }
  // 1..3, else EQlnTableDesigner SInvalidTableLevel.
  void SetTableLevel(int32_t value);
  const std::string& Password() const { return password_; }
  // At most 10 characters, else EQlnTableDesigner SPasswordTooLong.
  void SetPassword(const std::string& value);
  uint32_t Key() const { return key_; }
  void SetKey(uint32_t value) { key_ = value; }
  const std::string& LangDriver() const { return langDriver_; }
  void SetLangDriver(const std::string& value) { langDriver_ = value; }

 private:
  std::string location_;
  std::string fileName_;
  int32_t tableLevel_ = 2;
  std::string password_;
  uint32_t key_ = 0;
  std::string langDriver_;
};

// Reads text as a decimal integer in [min, max] (blanks around it allowed);
// a text that is no such integer raises rtl::EConvertError
// "'<text>' is not a valid integer value".
int64_t StrToIntRange(const std::string& text, int64_t min, int64_t max);

// Supplies the specification of a column that becomes auto-increment.
using TGetDefaultIndication = std::function<void(QObject* sender, std::string& indication)>;
using TNotifyEvent = std::function<void(QObject* sender)>;

class TColumnPropertyEditor : public QWidget {
 public:
  // Fills parent (when given) as its only content.
  explicit TColumnPropertyEditor(QWidget* parent = nullptr);

  // --- set by the designer
  // The working column list (not owned); the panel edits its definitions.
  void SetFieldDefs(QlnDataSet::TQlnFieldDefs* defs) { fieldDefs_ = defs; }
  QlnDataSet::TQlnFieldDefs* FieldDefs() const { return fieldDefs_; }
  // The database whose tables the linked-table list offers (not owned;
  // nullptr: an empty list). Refills the list.
  void SetQlnDatabase(QlnDataSet::TQlnDatabase* database);
  // Shows def (a definition of FieldDefs, or nullptr for none). A type
  // change replaces the definition: FieldDef then answers the new one.
  void SetFieldDef(QlnDataSet::TQlnFieldDef* def);
  QlnDataSet::TQlnFieldDef* FieldDef() const { return fieldDef_; }
  TNotifyEvent OnChangeValue;
  TGetDefaultIndication OnGetDefaultIndication;

  void FillDataTypeBox();
  void FillLinkedTableBox();
  void FillIndicationComboBox();

  // --- commits (see the head of the file); each raises on a refused value
  void CommitName();
  void CommitSize();
  void CommitPrecision();
  void CommitNullable();
  void CommitValues();
  void CommitLinkedTable();
  void CommitIndication();
  void CommitUnique();
  // Commits every control the user changed since its last commit; answers
  // false after showing the message of the first refused value.
  [[nodiscard]] bool CommitPendingEdits();
  // Replaces the shown definition by one of the data type of list entry
  // entry (0..18), keeping name, position and source column.
  void ChangeDataType(int entry);

  // --- controls (object names as the component names)
  QLineEdit* NameEdit;            // "NameEdit"
  QComboBox* DataTypeBox;         // "DataTypeBox"
  QWidget* SizePanel;             // "SizePanel"
  QLineEdit* SizeEdit;            // "SizeEdit"
  QWidget* NullablePanel;         // "NullablePanel"
  QCheckBox* NullableBox;         // "NullableBox"
  QWidget* PrecisionPanel;        // "PrecisionPanel"
  QLineEdit* PrecisionEdit;       // "PrecisionEdit"
  QWidget* ValuesPanel;           // "ValuesPanel"
  QPlainTextEdit* ValuesMemo;     // "ValuesMemo"
  QWidget* LinkedTablePanel;      // "LinkedTablePanel"
  QComboBox* LinkedTableBox;      // "LinkedTableBox"
  QWidget* IndicationPanel;       // "IndicationPanel"
  QComboBox* IndicationBox;       // "IndicationBox"
  QCheckBox* UniqueBox;           // "UniqueBox"

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ResetControls();
  void SetupControls();
  void Changed();
  // Runs commit from an event handler: a refused value shows its message.
  bool Guarded(const std::function<void()>& commit);

  QlnDataSet::TQlnDatabase* database_ = nullptr;
  QlnDataSet::TQlnFieldDef* fieldDef_ = nullptr;
  QlnDataSet::TQlnFieldDefs* fieldDefs_ = nullptr;
  bool loading_ = false;
  // Controls changed by the user since their last commit.
  bool nameDirty_ = false, sizeDirty_ = false, precisionDirty_ = false, valuesDirty_ = false,
       linkedDirty_ = false, indicationDirty_ = false;
};

class TTablePropertyEditor : public QWidget {
 public:
  explicit TTablePropertyEditor(QWidget* parent = nullptr);

  // Binds the panel to properties (not owned) and shows them.
  void SetTableProperties(TQlnTableProperties* properties);

  // --- commits (see the head of the file)
  void CommitPassword();
  // A text that is no signed 32-bit integer raises rtl::EConvertError.
  void CommitKey();
  void CommitTableLevel();
  void CommitLangDriver();
  [[nodiscard]] bool CommitPendingEdits();

  QLineEdit* TablenameEdit;     // "TablenameEdit", read-only
  QLineEdit* DatabaseNameEdit;  // "DatabaseNameEdit", read-only
  QLineEdit* PasswordEdit;      // "PasswordEdit", masked
  QLineEdit* KeyEdit;           // "KeyEdit", masked
  QComboBox* TableLevelBox;     // "TableLevelBox": "1", "2", "3"
  QLineEdit* LangDriverEdit;    // "LangDriverEdit"

 private:
  void ShowLangDriver(int level);
  bool Guarded(const std::function<void()>& commit);

  TQlnTableProperties* properties_ = nullptr;
  bool passwordDirty_ = false, keyDirty_ = false, langDriverDirty_ = false;
};

}  // namespace QlnTableProperties
