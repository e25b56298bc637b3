/*
 * Two Qt panels show a column definition or a table's settings and write the user's edits back.
 * Data enters through SetFieldDef or SetTableProperties, which fill the controls, and leaves
 * through the Commit functions, which read a control, check its value and store it. Dirty flags
 * link the two: typing sets them, CommitPendingEdits works them off, and binding another object
 * drops them, so pending text must be committed before that. In the column panel, loading_ keeps
 * the panel's own writes from counting as typing. Event handlers run commits through Guarded,
 * which turns exceptions into message boxes.
 */
#include "QlnTableProperties.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <cctype>
#include <exception>

#include "QlnProcs.h"
#include "platform/Discard.h"
#include "platform/RtlFormat.h"
#include "platform/data/DbStrings.h"
#include "platform/data/Fields.h"
#include "platform/gui/AnsiStrings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"

namespace QlnTableProperties {

using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnFieldDef;

// --- TQlnTableProperties

void TQlnTableProperties::SetTableLevel(int32_t value) {
  // The check comes before the assignment, so a refused level leaves the previous one in place.
  if (value < MinTableLevel || value > MaxTableLevel) throw EQlnTableDesigner(SInvalidTableLevel);
  tableLevel_ = value;
}

void TQlnTableProperties::SetPassword(const std::string& value) {
  // size() counts the bytes of the ANSI string, not the characters of the QString it was converted
  // from. Ten bytes pass, eleven throw and leave the old password.
  if (value.size() > static_cast<size_t>(MaxPasswordLength)) throw EQlnTableDesigner(SPasswordTooLong);
  password_ = value;
}

// Trims by moving two indexes instead of copying: for "  42 " begin stops at 2 and end at 4, so
// "42" is parsed. The cast to unsigned char is needed because isspace is undefined for negative
// char values, which ANSI letters above 127 can have.
int64_t StrToIntRange(const std::string& text, int64_t min, int64_t max) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
  int64_t value = 0;
  // The range is tested only once parsing has succeeded. Both failures raise the same error, which
  // quotes the text as typed, blanks included.
  if (!rtl::TryStrToInt(std::string_view(text).substr(begin, end - begin), value) || value < min || value > max)
    throw rtl::EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

namespace {

// Errors of event handlers: shown, never passed on into the event loop.
bool RunGuarded(const std::function<void()>& commit) {
  // The result tells CommitPendingEdits whether to go on. Only exceptions derived from
  // std::exception are caught here; another type thrown by a commit would still reach the event
  // loop.
  try {
    commit();
    return true;
  } catch (const std::exception& e) {
    gui::MessageDlg(gui::FromAnsi(e.what()), gui::MsgDlgType::mtError, gui::mbOK);
    return false;
  }
}

// A panel fills its owner as its only content.
void FillParent(QWidget* parent, QWidget* panel) {
  // A layout the parent already has is reused, because a QWidget can hold only one; otherwise a
  // new one is installed. Without a parent the panel stays a top-level widget.
  if (parent == nullptr) return;
  (parent->layout() != nullptr ? parent->layout() : new QVBoxLayout(parent))->addWidget(panel);
}

// A sub-panel: a caption over (or beside) its controls, hidden at first.
QWidget* SubPanel(QWidget* parent, const char* name) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->hide();
  return panel;
}

QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

std::string Text(const QLineEdit* edit) { return gui::ToAnsi(edit->text()); }

// The integer value of an edit's text within the range the definition
// takes; numbers outside raise message, other texts the conversion error.
int IntInRange(const std::string& text, int min, int max, const char* message) {
  // The text is first read over the whole 32-bit range so that a plain number gets the range
  // message. For a size, "300" parses and raises SInvalidSize, while "abc" and "3000000000"
  // already fail as conversion errors.
  const int64_t value = StrToIntRange(text, INT32_MIN, INT32_MAX);
  if (value < min || value > max) throw EQlnTableDesigner(message);
  return static_cast<int>(value);
}

}  // namespace

// --- TColumnPropertyEditor

TColumnPropertyEditor::TColumnPropertyEditor(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ColumnPropertyEditor"));
  FillParent(parent, this);
  auto* layout = new QVBoxLayout(this);
  auto* head = new QFormLayout();
  NameEdit = new QLineEdit(this);
  NameEdit->setObjectName(QStringLiteral("NameEdit"));
  NameEdit->setMaxLength(40);
  DataTypeBox = new QComboBox(this);
  DataTypeBox->setObjectName(QStringLiteral("DataTypeBox"));
  head->addRow(Caption(QStringLiteral("Name"), NameEdit, this), NameEdit);
  head->addRow(Caption(QStringLiteral("Data Type"), DataTypeBox, this), DataTypeBox);
  layout->addLayout(head);

  // The sub-panels below are built once and start hidden; SetupControls shows those that suit the
  // column's type. Each edit is a child of its sub-panel, so hiding the panel hides the caption
  // and the control together.
  SizePanel = SubPanel(this, "SizePanel");
  SizeEdit = new QLineEdit(SizePanel);
  SizeEdit->setObjectName(QStringLiteral("SizeEdit"));
  auto* sizeLayout = new QFormLayout(SizePanel);
  sizeLayout->addRow(Caption(QStringLiteral("Size"), SizeEdit, SizePanel), SizeEdit);

  NullablePanel = SubPanel(this, "NullablePanel");
  NullableBox = new QCheckBox(QStringLiteral("Nullable"), NullablePanel);
  NullableBox->setObjectName(QStringLiteral("NullableBox"));
  (new QVBoxLayout(NullablePanel))->addWidget(NullableBox);

  PrecisionPanel = SubPanel(this, "PrecisionPanel");
  PrecisionEdit = new QLineEdit(PrecisionPanel);
  PrecisionEdit->setObjectName(QStringLiteral("PrecisionEdit"));
  auto* precisionLayout = new QFormLayout(PrecisionPanel);
  precisionLayout->addRow(Caption(QStringLiteral("Precision"), PrecisionEdit, PrecisionPanel), PrecisionEdit);

  ValuesPanel = SubPanel(this, "ValuesPanel");
  ValuesMemo = new QPlainTextEdit(ValuesPanel);
  ValuesMemo->setObjectName(QStringLiteral("ValuesMemo"));
  auto* valuesLayout = new QVBoxLayout(ValuesPanel);
  valuesLayout->addWidget(Caption(QStringLiteral("Values"), ValuesMemo, ValuesPanel));
  valuesLayout->addWidget(ValuesMemo);

  LinkedTablePanel = SubPanel(this, "LinkedTablePanel");
  LinkedTableBox = new QComboBox(LinkedTablePanel);
  LinkedTableBox->setObjectName(QStringLiteral("LinkedTableBox"));
  LinkedTableBox->setEditable(true);
  // With NoInsert, pressing Enter does not add the typed text to the list, which keeps offering
  // just the names put there by FillLinkedTableBox. Free text is still accepted as the value.
  LinkedTableBox->setInsertPolicy(QComboBox::NoInsert);
  auto* linkedLayout = new QFormLayout(LinkedTablePanel);
  linkedLayout->addRow(Caption(QStringLiteral("Linked Table"), LinkedTableBox, LinkedTablePanel), LinkedTableBox);

  IndicationPanel = SubPanel(this, "IndicationPanel");
  IndicationBox = new QComboBox(IndicationPanel);
  IndicationBox->setObjectName(QStringLiteral("IndicationBox"));
  IndicationBox->setEditable(true);
  IndicationBox->setInsertPolicy(QComboBox::NoInsert);
  UniqueBox = new QCheckBox(QStringLiteral("Unique"), IndicationPanel);
  UniqueBox->setObjectName(QStringLiteral("UniqueBox"));
  auto* indicationLayout = new QFormLayout(IndicationPanel);
  indicationLayout->addRow(Caption(QStringLiteral("Indication"), IndicationBox, IndicationPanel), IndicationBox);
  indicationLayout->addRow(UniqueBox);

  // All six share one column of the layout. Hidden widgets take no space there, so the visible
  // ones move up under the head, and the stretch keeps them at the top.
  for (QWidget* panel : {SizePanel, NullablePanel, PrecisionPanel, ValuesPanel, LinkedTablePanel, IndicationPanel})
    layout->addWidget(panel);
  layout->addStretch(1);

  // Typing marks a control as changed; leaving it (or Enter) commits it.
  connect(NameEdit, &QLineEdit::textEdited, this, [this] { nameDirty_ = true; });
  connect(SizeEdit, &QLineEdit::textEdited, this, [this] { sizeDirty_ = true; });
  connect(PrecisionEdit, &QLineEdit::textEdited, this, [this] { precisionDirty_ = true; });
  // Unlike textEdited, textChanged and editTextChanged also fire when the program sets the text.
  // The loading_ test filters those out, and the "or" keeps a flag that is already set.
  connect(ValuesMemo, &QPlainTextEdit::textChanged, this, [this] { valuesDirty_ = valuesDirty_ || !loading_; });
  connect(LinkedTableBox, &QComboBox::editTextChanged, this, [this] { linkedDirty_ = linkedDirty_ || !loading_; });
  connect(IndicationBox, &QComboBox::editTextChanged, this,
          [this] { indicationDirty_ = indicationDirty_ || !loading_; });
  for (QLineEdit* edit : {NameEdit, SizeEdit, PrecisionEdit}) {
    // Enter and the later loss of focus both emit editingFinished. The second call finds the flag
    // cleared and does nothing, so a value is not committed twice.
    connect(edit, &QLineEdit::editingFinished, this,
            [this] { rtl::Discard(CommitPendingEdits(), "leaving a control: a refused value was shown"); });
  }
  // The memo and the combo boxes have no editingFinished signal, so the panel watches their
  // FocusOut events in eventFilter instead.
  for (QWidget* w : {static_cast<QWidget*>(ValuesMemo), static_cast<QWidget*>(LinkedTableBox),
                     static_cast<QWidget*>(IndicationBox)})
    w->installEventFilter(this);
  // clicked and activated fire on user action only, not on setChecked or setCurrentIndex.
  // SetupControls can therefore set these controls without starting a commit, and they need no
  // dirty flag.
  connect(NullableBox, &QCheckBox::clicked, this, [this] { Guarded([this] { CommitNullable(); }); });
  connect(UniqueBox, &QCheckBox::clicked, this, [this] { Guarded([this] { CommitUnique(); }); });
  connect(DataTypeBox, &QComboBox::activated, this, [this](int entry) { Guarded([this, entry] { ChangeDataType(entry); }); });

  // Qt selects the first item added to an empty combo box. ResetControls has to follow to set the
  // index back to -1, so that a panel without a column shows no type.
  FillDataTypeBox();
  ResetControls();
}

bool TColumnPropertyEditor::eventFilter(QObject* watched, QEvent* event) {
  // The commit runs before the control handles its own FocusOut. The event is not consumed: the
  // base class result is returned, so the control still gets it.
  if (event->type() == QEvent::FocusOut && (watched == ValuesMemo || watched == LinkedTableBox || watched == IndicationBox))
    rtl::Discard(CommitPendingEdits(), "leaving a control: a refused value was shown");
  return QWidget::eventFilter(watched, event);
}

bool TColumnPropertyEditor::Guarded(const std::function<void()>& commit) { return RunGuarded(commit); }

void TColumnPropertyEditor::SetQlnDatabase(QlnDataSet::TQlnDatabase* database) {
  database_ = database;
  FillLinkedTableBox();
}

void TColumnPropertyEditor::FillDataTypeBox() {
  DataTypeBox->clear();
  // List entry k stands for the enum value k + 1, so entry 0 is value 1 and entry 18 is value 19.
  // SetupControls and ChangeDataType rely on the same offset.
  for (int k = 0; k < DataTypeEntries; ++k)
    DataTypeBox->addItem(gui::FromAnsi(QlnProcs::GetDataTypeName(static_cast<TQlnDataType>(k + 1))));
}

void TColumnPropertyEditor::FillLinkedTableBox() {
  // The old loading_ value is saved, not assumed false, because a fill may run inside a longer
  // load. Clearing and refilling change the edit text, so that text is kept aside and put back
  // before the flag is restored.
  const bool wasLoading = loading_;
  loading_ = true;
  const QString text = LinkedTableBox->currentText();
  LinkedTableBox->clear();
  if (database_ != nullptr) {
    const auto names = database_->CreateTableNameList();
    for (int i = 0; i < names->Count(); ++i) LinkedTableBox->addItem(gui::FromAnsi(names->Get(i)));
  }
  LinkedTableBox->setEditText(text);
  loading_ = wasLoading;
}

void TColumnPropertyEditor::FillIndicationComboBox() {
  // SetupControls calls this while loading_ is already true and sets the edit text afterwards.
  // Resetting the flag to false here would make that later text count as the user's typing.
  const bool wasLoading = loading_;
  loading_ = true;
  const QString text = IndicationBox->currentText();
  IndicationBox->clear();
  if (fieldDefs_ != nullptr) {
    for (int i = 0; i < fieldDefs_->Count(); ++i) {
      const TQlnFieldDef* def = fieldDefs_->Items(i);
      // Auto-increment columns are left out of the choices, and that includes the shown column,
      // whose type is dtAutoInc when SetupControls fills this list.
      if (def->DataTypeQln() != TQlnDataType::dtAutoInc) IndicationBox->addItem(gui::FromAnsi(def->Name()));
    }
  }
  IndicationBox->setEditText(text);
  loading_ = wasLoading;
}

// ResetControls first wipes what the previous column left, pending edits included, since some
// types show no sub-panel that would overwrite it. For nullptr SetupControls returns at once and
// the panel stays blank.
void TColumnPropertyEditor::SetFieldDef(TQlnFieldDef* def) {
  fieldDef_ = def;
  ResetControls();
  SetupControls();
}

void TColumnPropertyEditor::ResetControls() {
  loading_ = true;
  NameEdit->clear();
  NameEdit->setEnabled(fieldDefs_ != nullptr && fieldDefs_->Count() > 0);
  DataTypeBox->setCurrentIndex(-1);
  DataTypeBox->setEnabled(false);
  for (QWidget* panel : {SizePanel, NullablePanel, PrecisionPanel, ValuesPanel, LinkedTablePanel, IndicationPanel})
    panel->hide();
  SizeEdit->clear();
  PrecisionEdit->clear();
  ValuesMemo->clear();
  LinkedTableBox->setEditText(QString());
  IndicationBox->setEditText(QString());
  // Clearing the flags matters because text typed for the previous column would otherwise be
  // committed into the next one.
  nameDirty_ = sizeDirty_ = precisionDirty_ = valuesDirty_ = linkedDirty_ = indicationDirty_ = false;
  loading_ = false;
}

void TColumnPropertyEditor::SetupControls() {
  if (fieldDef_ == nullptr) return;
  loading_ = true;
  NameEdit->setEnabled(true);
  NameEdit->setReadOnly(false);
  DataTypeBox->setEnabled(true);
  NameEdit->setText(gui::FromAnsi(fieldDef_->Name()));
  const TQlnDataType type = fieldDef_->DataTypeQln();
  // This reverses the offset of FillDataTypeBox: value 1 selects entry 0. A value of 0 would give
  // -1, which is no selection.
  DataTypeBox->setCurrentIndex(static_cast<int>(type) - 1);
  // The definition has one Specification text and one Required flag, and their meaning depends on
  // the type: a value list, a linked table or an indication for the text, not-nullable or unique
  // for the flag. The matching Commit functions write the same fields, so a new type must be
  // handled on both sides.
  switch (type) {
    case TQlnDataType::dtString:
    case TQlnDataType::dtWideString:
      SizeEdit->setText(QString::number(fieldDef_->Size()));
      SizePanel->show();
      break;
    case TQlnDataType::dtInteger:
    case TQlnDataType::dtSmallInt:
    case TQlnDataType::dtByte:
    case TQlnDataType::dtTime:
    case TQlnDataType::dtDateTime:
    case TQlnDataType::dtLargeInt:
    case TQlnDataType::dtGuid:
      NullableBox->setChecked(fieldDef_->Nullable());
      NullablePanel->show();
      break;
    case TQlnDataType::dtFloat:
      NullableBox->setChecked(fieldDef_->Nullable());
      PrecisionEdit->setText(QString::number(fieldDef_->Precision()));
      NullablePanel->show();
      PrecisionPanel->show();
      break;
    case TQlnDataType::dtEnum: {
      data::TStringList values;
      // The values are stored as one comma text and shown one per line; CommitValues does the
      // reverse.
      values.SetCommaText(fieldDef_->Specification());
      QStringList lines;
      for (int i = 0; i < values.Count(); ++i) lines << gui::FromAnsi(values.Get(i));
      ValuesMemo->setPlainText(lines.join(QLatin1Char('\n')));
      ValuesPanel->show();
      break;
    }
    case TQlnDataType::dtAutoInc:
      FillIndicationComboBox();
      IndicationBox->setEditText(gui::FromAnsi(fieldDef_->Specification()));
      UniqueBox->setChecked(fieldDef_->Required());
      IndicationPanel->show();
      break;
    case TQlnDataType::dtLink:
    case TQlnDataType::dtRelation:
      LinkedTableBox->setEditText(gui::FromAnsi(fieldDef_->Specification()));
      LinkedTablePanel->show();
      break;
    default:
      break;
  }
  loading_ = false;
}

void TColumnPropertyEditor::Changed() {
  if (OnChangeValue) OnChangeValue(this);
}

void TColumnPropertyEditor::CommitName() {
  // The flag is cleared before the check because the error box itself takes the focus from the
  // edit and so triggers another commit. With the flag still set, the same message would come up
  // again. The other commits with a flag keep this order too.
  nameDirty_ = false;
  if (fieldDef_ == nullptr) return;
  const std::string name = Text(NameEdit);
  // Two columns of one name could not be told apart in the column list.
  if (fieldDefs_ != nullptr) {
    for (int i = 0; i < fieldDefs_->Count(); ++i) {
      const TQlnFieldDef* other = fieldDefs_->Items(i);
      // The shown definition is skipped, so committing its own name again is no duplicate.
      if (other != fieldDef_ && data::SameName(other->Name(), name))
        throw EQlnTableDesigner("A column named \"" + name + "\" already exists.");
    }
  }
  fieldDef_->SetName(name);
  Changed();
}

void TColumnPropertyEditor::CommitSize() {
  sizeDirty_ = false;
  if (fieldDef_ == nullptr) return;
  // If IntInRange throws, neither SetSize nor Changed runs: the definition keeps its old size and
  // no notification goes out.
  fieldDef_->SetSize(IntInRange(Text(SizeEdit), MinColumnSize, MaxColumnSize, SInvalidSize));
  Changed();
}

void TColumnPropertyEditor::CommitPrecision() {
  precisionDirty_ = false;
  if (fieldDef_ == nullptr) return;
  fieldDef_->SetPrecision(IntInRange(Text(PrecisionEdit), MinPrecision, MaxPrecision, SInvalidPrecision));
  Changed();
}

void TColumnPropertyEditor::CommitNullable() {
  if (fieldDef_ == nullptr) return;
  // The box shows the opposite of what is stored: checked means Required is false.
  fieldDef_->SetRequired(!NullableBox->isChecked());
  Changed();
}

void TColumnPropertyEditor::CommitValues() {
  valuesDirty_ = false;
  if (fieldDef_ == nullptr) return;
  data::TStringList values;
  // For "red", "green" and a closing line break the split gives "red", "green" and an empty
  // string, and the last is dropped, leaving two values. An empty memo gives one empty string and
  // ends as an empty list. Only one trailing empty line is removed.
  for (const QString& line : ValuesMemo->toPlainText().split(QLatin1Char('\n'))) values.Add(gui::ToAnsi(line));
  // A final empty line is the memo's, not a value.
  if (values.Count() > 0 && values.Get(values.Count() - 1).empty()) values.Delete(values.Count() - 1);
  fieldDef_->SetSpecification(values.CommaText());
  Changed();
}

void TColumnPropertyEditor::CommitLinkedTable() {
  linkedDirty_ = false;
  if (fieldDef_ == nullptr) return;
  fieldDef_->SetSpecification(gui::ToAnsi(LinkedTableBox->currentText()));
  Changed();
}

void TColumnPropertyEditor::CommitIndication() {
  indicationDirty_ = false;
  if (fieldDef_ == nullptr) return;
  fieldDef_->SetSpecification(gui::ToAnsi(IndicationBox->currentText()));
  Changed();
}

void TColumnPropertyEditor::CommitUnique() {
  if (fieldDef_ == nullptr) return;
  // For an auto-increment column Required holds the unique setting, stored directly and not
  // inverted as in CommitNullable.
  fieldDef_->SetRequired(UniqueBox->isChecked());
  Changed();
}

bool TColumnPropertyEditor::CommitPendingEdits() {
  // The first refusal ends the run, while edits further down stay flagged. If a duplicate name is
  // refused, a size typed as well is stored by the next call. Values accepted before the refusal
  // are not rolled back.
  if (nameDirty_ && !Guarded([this] { CommitName(); })) return false;
  if (sizeDirty_ && !Guarded([this] { CommitSize(); })) return false;
  if (precisionDirty_ && !Guarded([this] { CommitPrecision(); })) return false;
  if (valuesDirty_ && !Guarded([this] { CommitValues(); })) return false;
  if (linkedDirty_ && !Guarded([this] { CommitLinkedTable(); })) return false;
  if (indicationDirty_ && !Guarded([this] { CommitIndication(); })) return false;
  return true;
}

void TColumnPropertyEditor::ChangeDataType(int entry) {
  if (fieldDef_ == nullptr || fieldDefs_ == nullptr || entry < 0 || entry >= DataTypeEntries) return;
  const TQlnDataType type = static_cast<TQlnDataType>(entry + 1);
  // Choosing the type the column already has must stop here, since going on would replace the
  // definition and lose its type-specific settings.
  if (type == fieldDef_->DataTypeQln()) return;
  // These are read before the old definition is deleted; the name is a copy, so it outlives its
  // source.
  const std::string name = fieldDef_->Name();
  const int position = fieldDef_->Index();
  const int16_t sourceColumn = fieldDef_->SourceColumn();
  // The new definition is added without a name, as the old one is still in existence. It takes the
  // name only after the deletion, so the two do not carry it at the same time.
  TQlnFieldDef* def = fieldDefs_->Add(std::string(), type, 0, false);
  // Pointers to the old definition held elsewhere are invalid from here on; callers must ask
  // FieldDef again after a type change.
  delete fieldDef_;
  fieldDef_ = nullptr;
  def->SetName(name);
  def->SetIndex(position);
  def->SetSourceColumn(sourceColumn);
  if (type == TQlnDataType::dtAutoInc && OnGetDefaultIndication) {
    std::string indication;
    OnGetDefaultIndication(this, indication);
    def->SetSpecification(indication);
  }
  // Binding the new definition switches the sub-panels before Changed tells the listener, which
  // therefore already sees the new column in FieldDef.
  SetFieldDef(def);
  Changed();
}

// --- TTablePropertyEditor

TTablePropertyEditor::TTablePropertyEditor(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TablePropertyEditor"));
  FillParent(parent, this);
  auto* layout = new QFormLayout(this);
  TablenameEdit = new QLineEdit(this);
  TablenameEdit->setObjectName(QStringLiteral("TablenameEdit"));
  TablenameEdit->setReadOnly(true);
  DatabaseNameEdit = new QLineEdit(this);
  DatabaseNameEdit->setObjectName(QStringLiteral("DatabaseNameEdit"));
  DatabaseNameEdit->setReadOnly(true);
  PasswordEdit = gui::NewSecretEdit(this, QStringLiteral("PasswordEdit"));
  KeyEdit = gui::NewSecretEdit(this, QStringLiteral("KeyEdit"));
  TableLevelBox = new QComboBox(this);
  TableLevelBox->setObjectName(QStringLiteral("TableLevelBox"));
  // The order matters: CommitTableLevel takes index + 1 as the level and SetTableProperties
  // selects level - 1.
  TableLevelBox->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  LangDriverEdit = new QLineEdit(this);
  LangDriverEdit->setObjectName(QStringLiteral("LangDriverEdit"));
  layout->addRow(Caption(QStringLiteral("Tablename"), TablenameEdit, this), TablenameEdit);
  layout->addRow(Caption(QStringLiteral("DatabaseName"), DatabaseNameEdit, this), DatabaseNameEdit);
  layout->addRow(Caption(QStringLiteral("Password"), PasswordEdit, this), PasswordEdit);
  layout->addRow(Caption(QStringLiteral("Key"), KeyEdit, this), KeyEdit);
  layout->addRow(Caption(QStringLiteral("Table Level"), TableLevelBox, this), TableLevelBox);
  layout->addRow(Caption(QStringLiteral("LangDriver"), LangDriverEdit, this), LangDriverEdit);

  connect(PasswordEdit, &QLineEdit::textEdited, this, [this] { passwordDirty_ = true; });
  connect(KeyEdit, &QLineEdit::textEdited, this, [this] { keyDirty_ = true; });
  connect(LangDriverEdit, &QLineEdit::textEdited, this, [this] { langDriverDirty_ = true; });
  for (QLineEdit* edit : {PasswordEdit, KeyEdit, LangDriverEdit})
    connect(edit, &QLineEdit::editingFinished, this,
            [this] { rtl::Discard(CommitPendingEdits(), "leaving a control: a refused value was shown"); });
  connect(TableLevelBox, &QComboBox::activated, this, [this] { Guarded([this] { CommitTableLevel(); }); });
  // The panel stays disabled until SetTableProperties binds an object to it.
  setEnabled(false);
}

bool TTablePropertyEditor::Guarded(const std::function<void()>& commit) { return RunGuarded(commit); }

void TTablePropertyEditor::SetTableProperties(TQlnTableProperties* properties) {
  properties_ = properties;
  setEnabled(properties != nullptr);
  // Text not yet committed to the previous object is dropped here, not stored. The setText calls
  // below do not emit textEdited, so the flags stay false after loading.
  passwordDirty_ = keyDirty_ = langDriverDirty_ = false;
  if (properties == nullptr) return;
  DatabaseNameEdit->setText(gui::FromAnsi(properties->Location()));
  TablenameEdit->setText(gui::FromAnsi(properties->FileName()));
  PasswordEdit->setText(gui::FromAnsi(properties->Password()));
  KeyEdit->setText(QString::number(properties->Key()));
  TableLevelBox->setCurrentIndex(properties->TableLevel() - 1);
  ShowLangDriver(properties->TableLevel());
}

// The language driver can be edited at level 3 only. Below that the edit is emptied, but the
// property keeps its value, so switching from 3 to 2 and back shows the stored driver again.
void TTablePropertyEditor::ShowLangDriver(int level) {
  if (level < MaxTableLevel) {
    LangDriverEdit->clear();
    LangDriverEdit->setEnabled(false);
  } else {
    LangDriverEdit->setEnabled(true);
    LangDriverEdit->setText(properties_ != nullptr ? gui::FromAnsi(properties_->LangDriver()) : QString());
  }
  langDriverDirty_ = false;
}

void TTablePropertyEditor::CommitPassword() {
  passwordDirty_ = false;
  if (properties_ != nullptr) properties_->SetPassword(gui::ToAnsi(PasswordEdit->text()));
}

void TTablePropertyEditor::CommitKey() {
  keyDirty_ = false;
  // An empty text leaves the key as it is; a key of 0 has to be typed as "0".
  if (properties_ == nullptr || KeyEdit->text().isEmpty()) return;
  // Typed as a signed 32-bit number; its bit pattern is the key.
  const int64_t value = StrToIntRange(gui::ToAnsi(KeyEdit->text()), INT32_MIN, INT32_MAX);
  // The cast goes through int32_t to uint32_t, so typing -1 stores 4294967295 and typing 5 stores
  // 5.
  properties_->SetKey(static_cast<uint32_t>(static_cast<int32_t>(value)));
}

void TTablePropertyEditor::CommitTableLevel() {
  if (properties_ == nullptr) return;
  // The level is stored first, because ShowLangDriver then works from the accepted value.
  properties_->SetTableLevel(TableLevelBox->currentIndex() + 1);
  ShowLangDriver(properties_->TableLevel());
}

void TTablePropertyEditor::CommitLangDriver() {
  langDriverDirty_ = false;
  // A disabled edit is empty because of the table level, so its text must not overwrite the stored
  // driver.
  if (properties_ != nullptr && LangDriverEdit->isEnabled()) properties_->SetLangDriver(gui::ToAnsi(LangDriverEdit->text()));
}

bool TTablePropertyEditor::CommitPendingEdits() {
  if (passwordDirty_ && !Guarded([this] { CommitPassword(); })) return false;
  if (keyDirty_ && !Guarded([this] { CommitKey(); })) return false;
  if (langDriverDirty_ && !Guarded([this] { CommitLangDriver(); })) return false;
  return true;
}

}  // namespace QlnTableProperties
