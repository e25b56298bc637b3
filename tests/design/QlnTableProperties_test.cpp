// The column and table property panels: lists, sub-panels per type, the
// commit rules with their limits, type changes, and pending edits committed
// explicitly before anyone reads the panel.
#include "QlnTableProperties.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <memory>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "QlnTable.h"

namespace {

using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnFieldDef;
using QlnTableProperties::EQlnTableDesigner;
using QlnTableProperties::TColumnPropertyEditor;
using QlnTableProperties::TQlnTableProperties;
using QlnTableProperties::TTablePropertyEditor;

using qlntest::Type;

// Turns the outcome of an action into a string that can be compared: the what() text of a thrown
// std::exception, or an empty string when nothing is thrown. This lets the case tables below use
// "" for an accepted value.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A column panel over three definitions whose order the tests rely on: Items(0) is Name (String,
// 20), Items(1) is Amount (Float, precision 2) and Items(2) is City (String, 30), with source
// columns 1 to 3.
class ColumnPanel : public qlntest::GuiTest {
 protected:
  ColumnPanel() {
    table = std::make_unique<QlnDataSet::TQlnTable>(nullptr);
    // Borrowed from the table, so it must not be used once table is gone.
    defs = &table->FieldDefsQln();
    auto* name = defs->Add("Name", TQlnDataType::dtString, 20, false);
    name->SetSourceColumn(1);
    auto* amount = defs->Add("Amount", TQlnDataType::dtFloat, 0, false);
    amount->SetSourceColumn(2);
    amount->SetPrecision(2);
    auto* city = defs->Add("City", TQlnDataType::dtString, 30, false);
    city->SetSourceColumn(3);
    panel = std::make_unique<TColumnPropertyEditor>(&host);
    panel->SetFieldDefs(defs);
    // Counts change notifications, so that a test can tell a real write from a commit that had
    // nothing to do.
    panel->OnChangeValue = [this](QObject*) { ++changes; };
    // Supplies the indication column that a change to auto-increment asks for; the type change
    // test finds this "Name" again as the specification.
    panel->OnGetDefaultIndication = [](QObject*, std::string& indication) { indication = "Name"; };
    host.resize(360, 420);
  }
  // The panel is held by the unique_ptr and also has host as its parent. Deleting it while host
  // still lives takes it off the host's child list, so host does not delete it a second time.
  ~ColumnPanel() override { panel.reset(); }

  qlntest::ScriptedDialogs script;
  // Declared after script because it refers to it: members are destroyed in reverse order, so the
  // dialog service is uninstalled before the script goes away.
  gui::ScopedDialogService installed{script};
  std::unique_ptr<QlnDataSet::TQlnTable> table;
  QlnDataSet::TQlnFieldDefs* defs;
  QWidget host;
  std::unique_ptr<TColumnPropertyEditor> panel;
  int changes = 0;
};

TEST_F(ColumnPanel, TheTypeListHoldsTheNineteenTypesFromStringToGuid) {
  ASSERT_EQ(panel->DataTypeBox->count(), 19);
  EXPECT_EQ(panel->DataTypeBox->itemText(0), QStringLiteral("String"));
  EXPECT_EQ(panel->DataTypeBox->itemText(18), QStringLiteral("GUID"));
  // Nothing shown: name and type disabled, no sub-panel.
  panel->SetFieldDefs(nullptr);
  panel->SetFieldDef(nullptr);
  EXPECT_FALSE(panel->NameEdit->isEnabled());
  EXPECT_FALSE(panel->DataTypeBox->isEnabled());
}

// Adds one column per type, named "T" plus the type's number, shows it, and checks both the
// sub-panels that must appear and those that must stay hidden.
TEST_F(ColumnPanel, EachTypeShowsItsSubPanels) {
  struct Case {
    TQlnDataType type;
    std::vector<QWidget*> shown;
  };
  const std::vector<Case> cases = {
      {TQlnDataType::dtString, {panel->SizePanel}},
      {TQlnDataType::dtWideString, {panel->SizePanel}},
      {TQlnDataType::dtInteger, {panel->NullablePanel}},
      {TQlnDataType::dtSmallInt, {panel->NullablePanel}},
      {TQlnDataType::dtByte, {panel->NullablePanel}},
      {TQlnDataType::dtTime, {panel->NullablePanel}},
      {TQlnDataType::dtDateTime, {panel->NullablePanel}},
      {TQlnDataType::dtLargeInt, {panel->NullablePanel}},
      {TQlnDataType::dtGuid, {panel->NullablePanel}},
      {TQlnDataType::dtFloat, {panel->NullablePanel, panel->PrecisionPanel}},
      {TQlnDataType::dtEnum, {panel->ValuesPanel}},
      {TQlnDataType::dtAutoInc, {panel->IndicationPanel}},
      {TQlnDataType::dtLink, {panel->LinkedTablePanel}},
      {TQlnDataType::dtRelation, {panel->LinkedTablePanel}},
      {TQlnDataType::dtBoolean, {}},
      {TQlnDataType::dtDate, {}},
      {TQlnDataType::dtMemo, {}},
      {TQlnDataType::dtBlob, {}},
      {TQlnDataType::dtWideMemo, {}},
  };
  // Ties the table to the length of the type list; a type added to the list needs a row here too.
  ASSERT_EQ(cases.size(), 19u);
  // The full set is walked for each type, so a sub-panel left over from the column shown before is
  // noticed as well.
  const std::vector<QWidget*> all = {panel->SizePanel,   panel->NullablePanel,    panel->PrecisionPanel,
                                     panel->ValuesPanel, panel->LinkedTablePanel, panel->IndicationPanel};
  for (const Case& c : cases) {
    auto* def = defs->Add("T" + std::to_string(static_cast<int>(c.type)), c.type, 0, false);
    panel->SetFieldDef(def);
    // The list has no entry for the number 0, so a type's index is its number minus one.
    // ChangeDataType takes the same index.
    EXPECT_EQ(panel->DataTypeBox->currentIndex(), static_cast<int>(c.type) - 1);
    for (QWidget* sub : all) {
      const bool expected = std::find(c.shown.begin(), c.shown.end(), sub) != c.shown.end();
      // isHidden is asked rather than isVisible because host has not been shown: in an unshown
      // window isVisible is false for each child, whatever the panel decided.
      EXPECT_EQ(!sub->isHidden(), expected) << sub->objectName().toStdString() << " for type "
                                            << static_cast<int>(c.type);
    }
  }
  // An enumeration's values one per line; an auto-increment's indication
  // list offers every column that is not an auto-increment.
  auto* colors = defs->Add("Color", TQlnDataType::dtEnum, 0, false);
  colors->SetSpecification("red,green,blue");
  panel->SetFieldDef(colors);
  EXPECT_EQ(panel->ValuesMemo->toPlainText(), QStringLiteral("red\ngreen\nblue"));
  auto* id = defs->Add("RecordId", TQlnDataType::dtAutoInc, 0, true);
  id->SetSpecification("City");
  panel->SetFieldDef(id);
  EXPECT_EQ(panel->IndicationBox->currentText(), QStringLiteral("City"));
  EXPECT_TRUE(panel->UniqueBox->isChecked());
  EXPECT_EQ(panel->IndicationBox->findText(QStringLiteral("RecordId")), -1);
  EXPECT_EQ(panel->IndicationBox->itemText(0), QStringLiteral("Name"));
}

// Calling CommitSize or CommitPrecision directly lets the exception through, which is how Message
// reads the refusal. CommitPendingEdits, used at the end, turns the same refusal into a dialog
// message and a false result.
TEST_F(ColumnPanel, SizeAndPrecisionKeepToTheirLimits) {
  TQlnFieldDef* name = defs->Items(0);
  panel->SetFieldDef(name);
  struct Case {
    const char* text;
    const char* refusal;  // "" accepted
    int stored;
  };
  for (const Case& c : {Case{"0", "Size must be between 1 and 255.", 20},
                        Case{"256", "Size must be between 1 and 255.", 20}, Case{"1", "", 1}, Case{"255", "", 255},
                        Case{"x1", "'x1' is not a valid integer value", 255}}) {
    // Accepted rows start again from 20, while refused rows keep what the row before left. So "0"
    // and "256" leave the fixture's 20, "1" stores 1, "255" stores 255, and "x1" still finds 255.
    if (*c.refusal == '\0') name->SetSize(20);
    panel->SizeEdit->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(Message([&] { panel->CommitSize(); }), c.refusal) << c.text;
    EXPECT_EQ(name->Size(), c.stored) << c.text;
  }
  TQlnFieldDef* amount = defs->Items(1);
  panel->SetFieldDef(amount);
  // These rows build on each other without a reset: "10" leaves the fixture's 2, then 0 and 9 are
  // stored. The 9 is the value the refused edit below must preserve.
  for (const Case& c : {Case{"10", "Precision must be between 0 and 9.", 2}, Case{"0", "", 0}, Case{"9", "", 9}}) {
    panel->PrecisionEdit->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(Message([&] { panel->CommitPrecision(); }), c.refusal) << c.text;
    EXPECT_EQ(amount->Precision(), c.stored) << c.text;
  }
  // Typed and committed through the panel's own handling: the message is
  // shown, the value stays, the wrong text stays for correction.
  Type(panel->PrecisionEdit, QStringLiteral("10"));
  EXPECT_FALSE(panel->CommitPendingEdits());
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Precision must be between 0 and 9."));
  EXPECT_EQ(amount->Precision(), 9);
  EXPECT_EQ(panel->PrecisionEdit->text(), QStringLiteral("10"));
}

// Typing changes the edit controls alone; the definition is written when CommitPendingEdits runs,
// which a caller has to do before reading the columns.
TEST_F(ColumnPanel, PendingEditsAreCommittedExplicitlyWithoutFocusChanges) {
  panel->SetFieldDef(defs->Items(0));
  Type(panel->NameEdit, QStringLiteral("Surname"));
  Type(panel->SizeEdit, QStringLiteral("40"));
  EXPECT_EQ(defs->Items(0)->Name(), "Name") << "nothing is committed while typing";
  EXPECT_TRUE(panel->CommitPendingEdits());
  EXPECT_EQ(defs->Items(0)->Name(), "Surname");
  EXPECT_EQ(defs->Items(0)->Size(), 40);
  // One notification for the name and one for the size.
  EXPECT_EQ(changes, 2);
  // Nothing pending: nothing written again.
  EXPECT_TRUE(panel->CommitPendingEdits());
  EXPECT_EQ(changes, 2);
  // A second column of the same name is refused, the name kept.
  Type(panel->NameEdit, QStringLiteral("city"));
  EXPECT_FALSE(panel->CommitPendingEdits());
  EXPECT_EQ(defs->Items(0)->Name(), "Surname");
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("A column named \"city\" already exists."));
}

TEST_F(ColumnPanel, ATypeChangeKeepsNamePositionAndSourceColumnOnly) {
  TQlnFieldDef* city = defs->Items(2);
  // Another column is shown first, so the type change has to act on the column shown last and not
  // on the first one given.
  panel->SetFieldDef(defs->Items(0));
  panel->SetFieldDef(city);
  panel->ChangeDataType(static_cast<int>(TQlnDataType::dtInteger) - 1);
  ASSERT_EQ(defs->Count(), 3);
  // Fetched again by position, since the test does not count on the old pointer city surviving the
  // type change. Code holding a definition across ChangeDataType should do the same.
  TQlnFieldDef* now = defs->Items(2);
  EXPECT_EQ(panel->FieldDef(), now);
  EXPECT_EQ(now->Name(), "City");
  EXPECT_EQ(now->SourceColumn(), 3);
  EXPECT_EQ(now->DataTypeQln(), TQlnDataType::dtInteger);
  EXPECT_FALSE(panel->NullablePanel->isHidden());
  EXPECT_TRUE(panel->SizePanel->isHidden());
  // The whole type change is reported once, not once per property.
  EXPECT_EQ(changes, 1);
  // Back to String: the size is not carried over.
  panel->ChangeDataType(0);
  // The original size of 30 was dropped on the way through Integer. The new column starts at 0, a
  // value that CommitSize would refuse if it were typed.
  EXPECT_EQ(defs->Items(2)->Size(), 0);
  EXPECT_EQ(panel->SizeEdit->text(), QStringLiteral("0"));
  // The first column becoming an auto-increment asks for its indication.
  panel->SetFieldDef(defs->Items(0));
  panel->ChangeDataType(static_cast<int>(TQlnDataType::dtAutoInc) - 1);
  EXPECT_EQ(defs->Items(0)->Name(), "Name");
  // This is the answer of the fixture's OnGetDefaultIndication; that the column itself is also
  // called Name is a coincidence of the test data.
  EXPECT_EQ(defs->Items(0)->Specification(), "Name");
  EXPECT_EQ(defs->Items(0)->SourceColumn(), 1);
  EXPECT_FALSE(defs->Items(0)->Required());
  // A committed enumeration's values come from the memo's lines.
  panel->SetFieldDef(defs->Items(1));
  panel->ChangeDataType(static_cast<int>(TQlnDataType::dtEnum) - 1);
  // Two values: the line break separates them, the comma inside the second one does not, and the
  // final line break adds no empty third value. The stored form quotes "mid, high" so that its
  // comma is not taken for a separator.
  panel->ValuesMemo->setPlainText(QStringLiteral("low\nmid, high\n"));
  panel->CommitValues();
  EXPECT_EQ(defs->Items(1)->Specification(), "low,\"mid, high\"");
  host.show();
  qlntest::SaveScreenshot(host, QStringLiteral("ColumnPropertyEditor"));
}

// A table panel over settings that start at level 3, the level at which the language driver can be
// edited.
class TablePanel : public qlntest::GuiTest {
 protected:
  TablePanel() {
    properties.SetLocation("/data/base");
    properties.SetFileName("orders.dat");
    properties.SetTableLevel(3);
    properties.SetLangDriver("ANSI");
    panel = std::make_unique<TTablePropertyEditor>(&host);
    panel->SetTableProperties(&properties);
    host.resize(360, 260);
  }
  ~TablePanel() override { panel.reset(); }
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  // Declared before panel, which keeps a pointer to it and therefore has to be destroyed first.
  TQlnTableProperties properties;
  QWidget host;
  std::unique_ptr<TTablePropertyEditor> panel;
};

// Checks the settings object without a panel: the setters themselves throw, and a refused value
// leaves the old one in place. Ten characters are the longest password accepted, eleven are
// refused.
TEST(TableProperties, LimitsOfLevelAndPassword) {
  TQlnTableProperties p;
  EXPECT_EQ(p.TableLevel(), 2);
  EXPECT_EQ(p.Key(), 0u);
  EXPECT_EQ(Message([&] { p.SetTableLevel(4); }), "Version must be between 1 and 3.");
  EXPECT_EQ(Message([&] { p.SetTableLevel(0); }), "Version must be between 1 and 3.");
  EXPECT_EQ(p.TableLevel(), 2);
  EXPECT_EQ(Message([&] { p.SetPassword("abcdefghijk"); }), "Maximum length of password is 10 characters.");
  EXPECT_EQ(p.Password(), "");
  p.SetPassword("abcdefghij");
  EXPECT_EQ(p.Password(), "abcdefghij");
}

TEST_F(TablePanel, ShowsTheSettingsWithMaskedSecrets) {
  EXPECT_EQ(panel->DatabaseNameEdit->text(), QStringLiteral("/data/base"));
  EXPECT_EQ(panel->TablenameEdit->text(), QStringLiteral("orders.dat"));
  EXPECT_TRUE(panel->DatabaseNameEdit->isReadOnly());
  EXPECT_TRUE(panel->TablenameEdit->isReadOnly());
  EXPECT_EQ(panel->PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(panel->KeyEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(panel->TableLevelBox->currentText(), QStringLiteral("3"));
  EXPECT_TRUE(panel->LangDriverEdit->isEnabled());
  EXPECT_EQ(panel->LangDriverEdit->text(), QStringLiteral("ANSI"));
  host.show();
  qlntest::SaveScreenshot(host, QStringLiteral("TablePropertyEditor"));
}

TEST_F(TablePanel, PasswordKeyAndLevelCommitByTheirRules) {
  // An 11-character password is refused and the old one kept.
  Type(panel->PasswordEdit, QStringLiteral("abcdefghijk"));
  EXPECT_FALSE(panel->CommitPendingEdits());
  ASSERT_EQ(script.Messages.size(), 1u);
  EXPECT_EQ(script.Messages[0].Text, QStringLiteral("Maximum length of password is 10 characters."));
  EXPECT_EQ(properties.Password(), "");
  Type(panel->PasswordEdit, QStringLiteral("secret"));
  EXPECT_TRUE(panel->CommitPendingEdits());
  EXPECT_EQ(properties.Password(), "secret");
  // The key typed as a signed number keeps its bit pattern.
  Type(panel->KeyEdit, QStringLiteral("-1"));
  EXPECT_TRUE(panel->CommitPendingEdits());
  EXPECT_EQ(properties.Key(), 4294967295u);
  // The very number now stored is refused as text, because it exceeds 2147483647, the largest
  // signed 32-bit value.
  Type(panel->KeyEdit, QStringLiteral("4294967295"));
  EXPECT_FALSE(panel->CommitPendingEdits());
  EXPECT_EQ(script.Messages.back().Text, QStringLiteral("'4294967295' is not a valid integer value"));
  Type(panel->KeyEdit, QStringLiteral("12x"));
  EXPECT_FALSE(panel->CommitPendingEdits());
  EXPECT_EQ(properties.Key(), 4294967295u);
  // The lowest signed 32-bit value is still accepted and is stored as 2^31 = 2147483648.
  Type(panel->KeyEdit, QStringLiteral("-2147483648"));
  EXPECT_TRUE(panel->CommitPendingEdits());
  EXPECT_EQ(properties.Key(), 2147483648u);
  // An empty key text leaves the key alone.
  panel->KeyEdit->clear();
  // Called directly, so the rule for empty text is tested in the commit itself and does not depend
  // on whether the panel regards the edit as pending.
  panel->CommitKey();
  EXPECT_EQ(properties.Key(), 2147483648u);
  // A level below 3 disables and empties the language driver; the stored
  // value stays and comes back at level 3.
  panel->TableLevelBox->setCurrentIndex(1);
  panel->CommitTableLevel();
  EXPECT_EQ(properties.TableLevel(), 2);
  EXPECT_FALSE(panel->LangDriverEdit->isEnabled());
  EXPECT_TRUE(panel->LangDriverEdit->text().isEmpty());
  EXPECT_EQ(properties.LangDriver(), "ANSI");
  panel->TableLevelBox->setCurrentIndex(2);
  panel->CommitTableLevel();
  EXPECT_TRUE(panel->LangDriverEdit->isEnabled());
  EXPECT_EQ(panel->LangDriverEdit->text(), QStringLiteral("ANSI"));
  // With level 3 back, the driver is an ordinary pending edit again and replaces the stored
  // "ANSI".
  Type(panel->LangDriverEdit, QStringLiteral("OEM"));
  EXPECT_TRUE(panel->CommitPendingEdits());
  EXPECT_EQ(properties.LangDriver(), "OEM");
}

}  // namespace
