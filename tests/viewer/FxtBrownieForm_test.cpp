// The full-text index wizard over the viewer's open table: its ready
// checks and messages, its page path, a new keyword table built through it
// and searched through the filter bar, the update of an existing one, and
// failures injected through the components' engine call table that leave
// nothing half done.
#include "FxtBrownieForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <string>
#include <vector>

#include "QlnEngineCalls.h"
#include "ViewerFormFixture.h"

namespace {

using viewertest::Named;
using FxtBrownieForm::TFxtBrownieForm;
using QuillonViewerFrm::TQuillonViewerFrm;

class FxtWizardTest : public viewertest::ViewerFormTest {
 protected:
  // The shop with Docs: a record id, a title, a memo, a wide string and
  // three records.
  std::string MakeDocs() {
    std::string shop = MakeShop();
    Sql(shop, {"CREATE TABLE Docs (Nr AUTOINC, Title CHAR(60), Body LONGVARCHAR, Wide WCHAR(20), Qty INTEGER)",
               "INSERT INTO Docs (Title, Body) VALUES ('alpha beta', 'one')",
               "INSERT INTO Docs (Title, Body) VALUES ('gamma', 'two')",
               "INSERT INTO Docs (Title, Body) VALUES ('alpha gamma', 'three')"});
    return shop;
  }
  // Runs the wizard's pages as a user creating a new keyword table would.
  static int CreateNew(TFxtBrownieForm& wizard, const char* keywordTable) {
    EXPECT_EQ(wizard.Pages->currentIndex(), 1);  // no keyword table: page 1 skipped
    EXPECT_FALSE(wizard.PrevBtn->isVisible());
    EXPECT_EQ(wizard.RelationFieldEdit->text(), "Keywords");
    EXPECT_FALSE(wizard.NextBtn->isEnabled());  // no keyword table name yet
    wizard.KeywordTableEdit->setText(QString::fromLatin1(keywordTable));
    wizard.RelationFieldEdit->setText("Title");  // an existing column
    EXPECT_FALSE(wizard.NextBtn->isEnabled());
    wizard.RelationFieldEdit->setText("Keywords");
    EXPECT_TRUE(wizard.NextBtn->isEnabled());
    qlntest::SaveScreenshot(wizard, QStringLiteral("FxtWizard2NewTable"));
    wizard.NextBtn->click();
    EXPECT_FALSE(wizard.NextBtn->isEnabled());  // nothing to index yet
    wizard.AvailableList->setCurrentRow(wizard.AvailableList->count() - 1);  // Title, after Body
    wizard.RightBtn->click();
    EXPECT_TRUE(wizard.NextBtn->isEnabled());
    qlntest::SaveScreenshot(wizard, QStringLiteral("FxtWizard3Columns"));
    wizard.NextBtn->click();
    qlntest::SaveScreenshot(wizard, QStringLiteral("FxtWizard4Frequency"));
    wizard.NextBtn->click();
    EXPECT_EQ(wizard.NextBtn->text(), "Finish");
    qlntest::SaveScreenshot(wizard, QStringLiteral("FxtWizard5Build"));
    wizard.NextBtn->click();
    return wizard.result();
  }
  // From page 2 of an update: every column indexed, through to Finish;
  // the update used the relation column Keywords.
  static void BuildUpdateOfKeywords(TFxtBrownieForm& wizard) {
    EXPECT_EQ(wizard.Pages->currentIndex(), 2);
    wizard.AllRightBtn->click();
    wizard.NextBtn->click();
    wizard.NextBtn->click();
    wizard.NextBtn->click();
    EXPECT_FALSE(wizard.CreateNew());
    EXPECT_EQ(wizard.RelationFieldName(), "Keywords");
  }
  // Shows the wizard of the window's action, run by script.
  void RunWizard(TQuillonViewerFrm& form, std::function<int(TFxtBrownieForm&)> run) {
    script.FormScripts.push_back([run](QDialog& dialog) {
      auto& wizard = dynamic_cast<TFxtBrownieForm&>(dialog);
      wizard.CloseDelayMs = 0;
      wizard.show();
      qlntest::ProcessEvents();
      return run(wizard);
    });
    EXPECT_TRUE(Named<gui::Action>(form, "FulltextIndexAct")->Execute());
  }
  std::vector<std::string> Columns(TQuillonViewerFrm& form) {
    std::vector<std::string> names;
    for (int i = 0; i < form.Table().FieldDefs().Count(); ++i)
      names.push_back(form.Table().FieldDefs().Items(i)->Name());
    return names;
  }
};

TEST_F(FxtWizardTest, ANewKeywordTableIsBuiltAndSearchedThroughTheFilterBar) {
  std::string shop = MakeDocs();
  auto form = MakeForm({shop + "/Docs.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_TRUE(Named<gui::Action>(*form, "FulltextIndexAct")->isEnabled());
  EXPECT_FALSE(Named<QComboBox>(*form, "FilterTypeComboBox")->isEnabled());
  RunWizard(*form, [](TFxtBrownieForm& wizard) {
    EXPECT_EQ(wizard.windowTitle(), "Fulltext Index");
    EXPECT_FALSE(wizard.HelpBtn->isVisible());
    // Memo columns are offered, wide strings and numbers are not.
    QStringList offered;
    for (int i = 0; i < wizard.AvailableList->count(); ++i) offered << wizard.AvailableList->item(i)->text();
    EXPECT_EQ(offered, (QStringList{"Body", "Title"}));
    return CreateNew(wizard, "DocWords");
  });
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_TRUE(std::filesystem::exists(shop + "/DocWords.dat"));
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  ASSERT_NE(form->Table().FullTextTable(), nullptr);
  EXPECT_TRUE(Named<QComboBox>(*form, "FilterTypeComboBox")->isEnabled());
  Named<QComboBox>(*form, "FilterTypeComboBox")->setCurrentIndex(1);
  emit Named<QComboBox>(*form, "FilterTypeComboBox")->activated(1);
  Named<QLineEdit>(*form, "FilterEdit")->setText("gamma");
  emit Named<QLineEdit>(*form, "FilterEdit")->textEdited(Named<QLineEdit>(*form, "FilterEdit")->text());
  Named<QCheckBox>(*form, "FilterCheckBox")->click();
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "2");
  Named<QCheckBox>(*form, "FilterCheckBox")->click();

  // Again: the keyword table is known, page 1 offers the update, which
  // skips page 2 and uses the existing relation column.
  RunWizard(*form, [](TFxtBrownieForm& wizard) {
    EXPECT_EQ(wizard.Pages->currentIndex(), 0);
    EXPECT_EQ(wizard.InfoLabel->text(),
              QString::fromUtf8("Die Tabelle ist bereits über das Feld Keywords mit der Volltexttabelle DocWords "
                                "verknüpft."));
    EXPECT_TRUE(wizard.UpdateRadio->isChecked());
    EXPECT_FALSE(wizard.PrevBtn->isVisible());
    qlntest::SaveScreenshot(wizard, QStringLiteral("FxtWizard1Choice"));
    wizard.NextBtn->click();
    BuildUpdateOfKeywords(wizard);
    EXPECT_EQ(wizard.IndexedFields(), "Body,Title");
    return wizard.result();
  });
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  Named<QComboBox>(*form, "FilterTypeComboBox")->setCurrentIndex(1);
  emit Named<QComboBox>(*form, "FilterTypeComboBox")->activated(1);
  Named<QLineEdit>(*form, "FilterEdit")->setText("three");  // a word of the memo now indexed too
  emit Named<QLineEdit>(*form, "FilterEdit")->textEdited(Named<QLineEdit>(*form, "FilterEdit")->text());
  Named<QCheckBox>(*form, "FilterCheckBox")->click();
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "1");
}

// A user who looks at the page of a new keyword table, goes back and
// chooses the update builds with the table's existing relation column, not
// with the name typed on the page left behind.
TEST_F(FxtWizardTest, TheUpdateUsesTheExistingColumnAfterAVisitToTheNewTablePage) {
  std::string shop = MakeDocs();
  auto form = MakeForm({shop + "/Docs.dat"});
  RunWizard(*form, [](TFxtBrownieForm& wizard) { return CreateNew(wizard, "DocWords"); });
  ASSERT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  RunWizard(*form, [](TFxtBrownieForm& wizard) {
    EXPECT_EQ(wizard.Pages->currentIndex(), 0);
    wizard.CreateRadio->setChecked(true);
    wizard.NextBtn->click();
    EXPECT_EQ(wizard.Pages->currentIndex(), 1);
    wizard.KeywordTableEdit->setText("OtherTable");
    wizard.RelationFieldEdit->setText("OtherWords");
    wizard.PrevBtn->click();
    EXPECT_EQ(wizard.Pages->currentIndex(), 0);
    wizard.UpdateRadio->setChecked(true);
    wizard.NextBtn->click();
    BuildUpdateOfKeywords(wizard);
    return wizard.result();
  });
  EXPECT_TRUE(script.Messages.empty()) << script.MessageTexts().join("|").toStdString();
  EXPECT_FALSE(std::filesystem::exists(shop + "/OtherTable.dat"));
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  auto* filterType = Named<QComboBox>(*form, "FilterTypeComboBox");
  auto* filter = Named<QLineEdit>(*form, "FilterEdit");
  ASSERT_TRUE(filterType != nullptr && filter != nullptr);
  filterType->setCurrentIndex(1);
  emit filterType->activated(1);
  filter->setText("three");  // a word of the memo, indexed by the update
  emit filter->textEdited(filter->text());
  Named<QCheckBox>(*form, "FilterCheckBox")->click();
  EXPECT_EQ(Named<QLabel>(*form, "StatusPanel1")->text(), "1");
}

TEST_F(FxtWizardTest, TablesThatCannotHaveAnIndexAreRefusedWithTheirMessage) {
  std::string shop = MakeShop();
  Sql(shop, {"CREATE TABLE NoId (Title CHAR(20))", "CREATE TABLE Numbers (Nr AUTOINC, Qty INTEGER)"});
  for (const auto& [table, message] : {std::pair{"NoId.dat", "Table must contain an AutoInc field to proceed"},
                                       std::pair{"Numbers.dat",
                                                 "Table must contain at least one alphanumeric field to proceed"}}) {
    SCOPED_TRACE(table);
    auto form = MakeForm({shop + "/" + table});
    ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
    script.Messages.clear();
    EXPECT_TRUE(Named<gui::Action>(*form, "FulltextIndexAct")->Execute());
    EXPECT_EQ(script.MessageTexts(), QStringList{message});
    EXPECT_TRUE(script.Forms.empty());  // not shown
  }
}

TEST_F(FxtWizardTest, AKeywordTableNoColumnRefersToOffersOnlyANewOne) {
  std::string shop = MakeDocs();
  auto form = MakeForm({shop + "/Docs.dat"});
  QlnDataSet::TQlnTable other(nullptr);
  other.SetDatabaseName(form->Table().DatabaseName());
  other.SetTableName("Customers.dat");
  form->Table().SetFullTextTable(&other);
  TFxtBrownieForm wizard;
  wizard.SetTable(&form->Table());
  EXPECT_TRUE(wizard.Ready());
  EXPECT_EQ(wizard.InfoLabel->text(),
            QString::fromUtf8("Für die Volltexttabelle Customers.dat ist kein gültiges Feld vorhanden."));
  EXPECT_FALSE(wizard.UpdateRadio->isEnabled());
  EXPECT_TRUE(wizard.CreateRadio->isChecked());
  EXPECT_EQ(wizard.Pages->currentIndex(), 0);
  wizard.NextClick();
  EXPECT_EQ(wizard.Pages->currentIndex(), 1);  // creating: page 2 on the path
  wizard.show();
  EXPECT_TRUE(wizard.PrevBtn->isVisible());
  script.Messages.clear();
  wizard.RelationFieldEdit->setText("Title");
  wizard.RelationFieldDone();
  EXPECT_EQ(script.MessageTexts(), QStringList{"Field (Title) already exists"});
  EXPECT_FALSE(wizard.NextBtn->isEnabled());
  form->Table().SetFullTextTable(nullptr);
}

// Failures of the engine calls the wizard's steps make.
int16_t FailingRestructure(int16_t, const char*, const char*, int32_t, int16_t, int16_t, const TQlnFieldSpec*,
                           TQlnProgressCallback) {
  return -1;
}
int restructures = 0;
int16_t SecondRestructureFails(int16_t rltn, const char* driver, const char* password, int32_t key, int16_t level,
                               int16_t count, const TQlnFieldSpec* specs, TQlnProgressCallback progress) {
  return ++restructures == 1 ? QlnRltnRestructure(rltn, driver, password, key, level, count, specs, progress)
                             : int16_t{-1};
}
int16_t FailingBuild(int16_t, TFullTextDefinition*, TQlnProgressCallback) { return -1; }

TEST_F(FxtWizardTest, InjectedFailuresLeaveNoHalfDoneKeywordTableOrColumn) {
  std::string shop = MakeDocs();
  auto form = MakeForm({shop + "/Docs.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  const std::vector<std::string> before = Columns(*form);
  struct Case {
    const char* name;
    decltype(QlnEngineCalls::TQlnEngineCalls::QlnRltnRestructure) restructure;
    decltype(QlnEngineCalls::TQlnEngineCalls::QlnRltnCreateFullTextIndex) build;
    bool left;  // the take-back fails too: what stays is named
  };
  for (const Case& c : {Case{"restructure", FailingRestructure, &::QlnRltnCreateFullTextIndex, false},
                        Case{"build", &::QlnRltnRestructure, FailingBuild, false},
                        Case{"build and take-back", SecondRestructureFails, FailingBuild, true}}) {
    SCOPED_TRACE(c.name);
    script.Messages.clear();
    restructures = 0;
    QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
    calls.QlnRltnRestructure = c.restructure;
    calls.QlnRltnCreateFullTextIndex = c.build;
    int result = -1;
    {
      QlnEngineCalls::TScopedEngineCalls scoped(calls);
      RunWizard(*form, [&](TFxtBrownieForm& wizard) {
        result = CreateNew(wizard, "Failed");
        return result == 0 ? static_cast<int>(gui::mrCancel) : result;
      });
    }
    ASSERT_EQ(script.Messages.size(), 1u);
    const QString message = script.Messages[0].Text;
    if (c.left) {
      EXPECT_TRUE(message.contains("The relation column Keywords was left in the table.")) << message.toStdString();
      EXPECT_TRUE(message.contains("The keyword table")) << message.toStdString();
      // Clean up through the real calls for the next case.
      form->Table().DeleteFulltextIndex("Keywords");
    } else {
      EXPECT_FALSE(message.contains("left")) << message.toStdString();
      EXPECT_FALSE(std::filesystem::exists(shop + "/Failed.dat"));
      EXPECT_EQ(Columns(*form), before);
    }
    EXPECT_NE(result, static_cast<int>(gui::mrOk));
  }
  EXPECT_FALSE(std::filesystem::exists(shop + "/Failed.dat"));
  EXPECT_EQ(Columns(*form), before);
}

}  // namespace
