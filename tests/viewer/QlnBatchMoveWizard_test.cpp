// The batch-move wizard over real databases of both kinds: its pages and
// their visibility, the previews (and how much of a file they read), the
// source columns of each reader, the mapping operations, and transfers
// checked against the tools people use (Python's csv, dbf and dbfread
// modules, xmllint).
#include "QlnBatchMoveWizard.h"

#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostTools.h"
#include "ViewerFixture.h"
#include "ViewerFormFixture.h"
#include "platform/gui/AnsiStrings.h"

namespace {

using viewertest::Named;
using QlnBatchMoveWizard::TQlnBatchMoveWizardForm;
using qlntest::CField;

// HasModule and Python both use this path, so a module that was found is there for the script too.
constexpr const char* kPython = "/usr/bin/python3";

// Bytes this process has read through read calls so far.
int64_t BytesRead() {
  // The file holds pairs of a name with its colon and a number, read one pair at a time. rchar
  // counts what read calls returned, from the disk or from the cache alike; -1 means that the
  // entry was not found.
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// Empty lines are dropped, also those in the middle, so an index into the result counts only lines
// with text.
QStringList Lines(const QPlainTextEdit& memo) {
  return memo.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Which tabs show, as a string of 0 and 1.
std::string Tabs(const TQlnBatchMoveWizardForm& form) {
  // One digit per page in the order data source, text format, mapping, mode, transfer. "10111",
  // for example, hides only the text format page.
  std::string text;
  for (int i = 0; i < form.PageControl->count(); ++i) text += form.PageControl->isTabVisible(i) ? '1' : '0';
  return text;
}

class BatchMoveWizardTest : public qlntest::GuiTest, public testing::WithParamInterface<dbtest::DbKind> {
 protected:
  // The mapping lists in the tests follow the order of these three fields, and an unmapped field
  // appears there as its bare name.
  BatchMoveWizardTest() : db(GetParam()) {
    db.CreateTable("T.dat", {CField("F1", QLN_FT_STRING, 20), CField("F2", QLN_FT_STRING, 20),
                             CField("Qty", QLN_FT_INTEGER, 0)});
  }

  std::string File(const std::string& name) { return dir.File(name); }
  void Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the wizard looks at it.
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool HasModule(const char* module) {
    return qlntest::RunTool(std::string(kPython) + " -c 'import " + module + "'", File("err.txt")) == 0;
  }
  // Runs a Python script with args; its standard output.
  std::string Python(const std::string& script, const std::string& args) {
    // Each call overwrites script.py and out.txt. The output encoding is fixed to UTF-8 so that
    // the comparison with literals such as "Müller" does not depend on the locale; when the script
    // fails, its error output is shown with the failed check.
    Write("script.py", script);
    EXPECT_EQ(qlntest::RunTool("PYTHONIOENCODING=utf-8 " + std::string(kPython) + " " + File("script.py") + " " + args + " >" + File("out.txt"),
                               File("err.txt")),
              0)
        << Read("err.txt");
    return Read("out.txt");
  }

  std::unique_ptr<TQlnBatchMoveWizardForm> Wizard() {
    auto form = std::make_unique<TQlnBatchMoveWizardForm>();
    form->SetDatabaseName("Main");
    form->SetTableName("T.dat");
    form->show();
    qlntest::ProcessEvents();
    return form;
  }
  // Chooses import (or export) from or to the file as the user types it.
  void Choose(TQlnBatchMoveWizardForm& form, bool import, const std::string& file) {
    (import ? form.ImportRadio : form.ExportRadio)->setChecked(true);
    // QLineEdit::setText emits neither textEdited nor editingFinished, so the handlers for typing
    // and for leaving the field are called here in the order a user would cause them.
    form.FileNameEdit->setText(QString::fromStdString(file));
    form.FileNameChanged();
    form.FileNameDone();
  }
  void GoTo(TQlnBatchMoveWizardForm& form, int page) {
    // Goes forward only. Five clicks are enough for five pages, so a Continue button that stays
    // disabled ends in the failed assertion below instead of an endless loop. That assertion
    // leaves this helper, not the calling test.
    for (int i = 0; i < 5 && form.PageControl->currentIndex() != page; ++i) form.ContinueBtn->click();
    ASSERT_EQ(form.PageControl->currentIndex(), page);
  }
  // The table's rows, values joined by "|".
  std::vector<std::string> Rows() {
    // Reads through a table object of its own, not the wizard's, and returns an empty list when
    // there are no records.
    auto table = db.Table("T.dat");
    table->Open();
    std::vector<std::string> rows;
    for (table->First(); !table->Eof(); table->Next())
      rows.push_back(table->FieldByName("F1")->AsString() + "|" + table->FieldByName("F2")->AsString() + "|" +
                     table->FieldByName("Qty")->AsString());
    return rows;
  }
  // Expects three values in the order F1, F2, Qty; the number is given as text and converted by
  // the field.
  void Append(const std::vector<std::string>& row) {
    auto table = db.Table("T.dat");
    table->Open();
    table->Append();
    table->FieldByName("F1")->SetAsString(row[0]);
    table->FieldByName("F2")->SetAsString(row[1]);
    table->FieldByName("Qty")->SetAsString(row[2]);
    table->Post();
  }

  qlntest::TempDir dir;
  viewertest::RealDatabase db;
  viewertest::ViewerDialogs script;
  // Refers to script, so it is declared after it and destroyed before it.
  gui::ScopedDialogService installed{script};
};

TEST_P(BatchMoveWizardTest, ATextFileWithoutHeaderIsMappedByOrderAndImported) {
  Write("ab.txt", "a,b\r\n");
  auto form = Wizard();
  EXPECT_EQ(form->windowTitle(), "Quillon Batch Move Wizard");
  EXPECT_EQ(Tabs(*form), "10000");
  EXPECT_FALSE(form->BackBtn->isEnabled());
  EXPECT_FALSE(form->ContinueBtn->isEnabled());  // no source yet
  EXPECT_FALSE(form->AdoRadio->isEnabled());
  EXPECT_FALSE(form->SqlMemo->isEnabled());
  EXPECT_FALSE(form->SelectSourceBtn->isEnabled());
  qlntest::SaveScreenshot(*form, QStringLiteral("BatchMoveWizard1DataSource"));

  Choose(*form, true, File("ab.txt"));
  // Naming an existing file makes the remaining four pages visible at once.
  EXPECT_EQ(Tabs(*form), "11111");
  EXPECT_TRUE(form->CommaRadio->isChecked());  // detected
  EXPECT_EQ(form->QuoteBox->currentText(), "None");
  EXPECT_EQ(Lines(*form->PreviewMemo), QStringList{"a,b"});
  form->HeaderNoRadio->setChecked(true);
  // Without a header the first line is data, so the columns are numbered and show that line's
  // value as a sample.
  EXPECT_EQ(qlntest::ListTexts(*form->SourceList), (QStringList{"Column #1 (a)", "Column #2 (b)"}));
  EXPECT_EQ(form->SourceColumns(), (std::vector<std::string>{"Column #1 (a)", "Column #2 (b)"}));
  EXPECT_EQ(qlntest::ListTexts(*form->MappingList), (QStringList{"F1", "F2", "Qty"}));

  GoTo(*form, 1);
  EXPECT_TRUE(form->BackBtn->isEnabled());
  qlntest::SaveScreenshot(*form, QStringLiteral("BatchMoveWizard2TextFormat"));
  GoTo(*form, 2);
  // Without a header row the order assignment is chosen and the name one
  // not offered.
  EXPECT_TRUE(form->ByOrderRadio->isChecked());
  EXPECT_FALSE(form->ByNameRadio->isEnabled());
  form->AutoAssignBtn->click();
  // Two source columns meet three fields: the first two lines are filled in order and Qty stays
  // without a source.
  EXPECT_EQ(qlntest::ListTexts(*form->MappingList), (QStringList{"F1=Column #1 (a)", "F2=Column #2 (b)", "Qty"}));
  EXPECT_FALSE(form->AssignBtn->isEnabled());
  qlntest::SaveScreenshot(*form, QStringLiteral("BatchMoveWizard3Mapping"));
  GoTo(*form, 3);
  EXPECT_FALSE(form->IndexBox->isEnabled());  // append
  qlntest::SaveScreenshot(*form, QStringLiteral("BatchMoveWizard4Mode"));
  GoTo(*form, 4);
  EXPECT_EQ(form->ContinueBtn->text(), "Transfer");
  EXPECT_TRUE(form->ContinueBtn->isEnabled());
  form->ContinueBtn->click();
  // Text columns are passed on by position, "$1" being the first one, not by the captions in the
  // list. Qty has no source and so gets no line here.
  EXPECT_EQ(form->BatchMove->Mappings().Text(), "F1=$1\r\nF2=$2\r\n");
  EXPECT_EQ(Lines(*form->ResultMemo),
            (QStringList{"The batch move completed successfully.", "1 records have been transfered."}));
  EXPECT_FALSE(form->ContinueBtn->isEnabled());  // once per pass
  EXPECT_TRUE(form->WizardTable->IndexName().empty());
  qlntest::SaveScreenshot(*form, QStringLiteral("BatchMoveWizard5Transfer"));
  // Leaving the last page and coming back starts a new pass, which enables the button again. It is
  // not clicked a second time, so the table must end up with one record.
  form->BackBtn->click();
  form->ContinueBtn->click();
  EXPECT_TRUE(form->ContinueBtn->isEnabled());
  // The wizard is destroyed before Rows opens the same table.
  form.reset();
  // The unmapped integer field reads as 0.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a|b|0"}));
}

TEST_P(BatchMoveWizardTest, ACsvFileWrittenByPythonIsImportedByName) {
  // The header differs from the table in order and case and has one column too many, so neither
  // position nor exact spelling can give the right mapping.
  Python(R"(import csv, sys
with open(sys.argv[1], 'w', newline='', encoding='cp1252') as f:
    w = csv.writer(f, quoting=csv.QUOTE_ALL)
    w.writerow(['qty', 'F2', 'Other', 'f1'])
    w.writerow(['3', 'x, with comma', 'z', 'Smith'])
    w.writerow(['4', 'say "hi"', 'z', 'Jones'])
)",
         File("people.csv"));
  auto form = Wizard();
  Choose(*form, true, File("people.csv"));
  EXPECT_TRUE(form->CommaRadio->isChecked());
  EXPECT_EQ(form->QuoteBox->currentText(), "Doublequote");
  EXPECT_EQ(qlntest::ListTexts(*form->SourceList), (QStringList{"qty", "F2", "Other", "f1"}));
  GoTo(*form, 2);
  EXPECT_TRUE(form->ByNameRadio->isChecked());
  form->AutoAssignBtn->click();  // by name, without regard to case
  EXPECT_EQ(qlntest::ListTexts(*form->MappingList), (QStringList{"F1=f1", "F2=F2", "Qty=qty"}));
  // No field is called Other, so this column remains in the source list and is not imported.
  EXPECT_EQ(qlntest::ListTexts(*form->SourceList), QStringList{"Other"});
  GoTo(*form, 4);
  form->ContinueBtn->click();
  // The lines follow the table's fields while the numbers follow the file: f1 is its fourth
  // column, hence F1=$4.
  EXPECT_EQ(form->BatchMove->Mappings().Text(), "F1=$4\r\nF2=$2\r\nQty=$1\r\n");
  EXPECT_EQ(Lines(*form->ResultMemo).value(1), "2 records have been transfered.") << form->ResultMemo->toPlainText().toStdString();
  form.reset();
  // The comma inside quotes did not split the value, and the doubled quotes that Python wrote were
  // read back as single ones.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Smith|x, with comma|3", "Jones|say \"hi\"|4"}));
}

TEST_P(BatchMoveWizardTest, ADBaseFileWrittenByPythonIsImported) {
  if (!HasModule("dbf")) GTEST_SKIP() << "Python's dbf is not installed (scripts/install-deps.sh installs it)";
  Python(R"(import dbf, sys
t = dbf.Table(sys.argv[1], 'F1 C(20); NOTE C(10); QTY N(5,0)', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('Müller', 'n1', 7))
t.append(('Smith', 'n2', 8))
t.close()
)",
         File("in.dbf"));
  auto form = Wizard();
  Choose(*form, true, File("in.dbf"));
  EXPECT_EQ(form->FileTypeBox->currentText(), "dBase table");
  // A dBase file describes its own columns, so the text format page is hidden.
  EXPECT_EQ(Tabs(*form), "10111");
  EXPECT_EQ(qlntest::ListTexts(*form->SourceList), (QStringList{"F1", "NOTE", "QTY"}));
  GoTo(*form, 2);
  form->AutoAssignBtn->click();
  // NOTE matches no field and F2 finds no column, so one is left over on each side.
  EXPECT_EQ(qlntest::ListTexts(*form->MappingList), (QStringList{"F1=F1", "F2", "Qty=QTY"}));
  // ">>" gives every source back; "<<" assigns them in order.
  form->UnassignAllBtn->click();
  // NOTE was still unassigned and stays in front; the released columns are added behind it in the
  // order of their mapping lines.
  EXPECT_EQ(qlntest::ListTexts(*form->SourceList), (QStringList{"NOTE", "F1", "QTY"}));
  form->AssignAllBtn->click();
  // Assignment goes by position in the source list, not by name: NOTE is now first and so lands on
  // F1. QTY meets Qty again only because both are third.
  EXPECT_EQ(qlntest::ListTexts(*form->MappingList), (QStringList{"F1=NOTE", "F2=F1", "Qty=QTY"}));
  // ">" on one line, "<" puts another source there.
  form->MappingList->setCurrentRow(0);
  form->UnassignBtn->click();
  EXPECT_EQ(qlntest::ListTexts(*form->SourceList), QStringList{"NOTE"});
  form->MappingList->setCurrentRow(1);
  form->AssignBtn->click();  // F2's source goes back, NOTE takes its place
  EXPECT_EQ(qlntest::ListTexts(*form->MappingList), (QStringList{"F1", "F2=NOTE", "Qty=QTY"}));
  EXPECT_EQ(qlntest::ListTexts(*form->SourceList), QStringList{"F1"});
  GoTo(*form, 4);
  form->ContinueBtn->click();
  EXPECT_EQ(Lines(*form->ResultMemo).value(1), "2 records have been transfered.") << form->ResultMemo->toPlainText().toStdString();
  form.reset();
  // After the swaps the file's F1 column is mapped to nothing, so the names are not imported and
  // F1 stays empty, while the notes are in F2.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"|n1|7", "|n2|8"}));
}

TEST_P(BatchMoveWizardTest, ExportsAreReadBackByTheToolsPeopleUse) {
  Append({"M\xFCller", "a,b", "1"});  // Windows-1252
  Append({"Smith", "say \"x\"", "2"});
  auto form = Wizard();
  // The export preview: the header and the records as they would be
  // written.
  Choose(*form, false, File("export.txt"));
  // An export has no mapping and no mode to choose, so pages 2 and 3 are hidden.
  EXPECT_EQ(Tabs(*form), "11001");
  form->CommaRadio->setChecked(true);
  form->QuoteBox->setCurrentIndex(2);
  // The header names stay unquoted while each value is quoted, the integer too. The byte FC from
  // the table has to show as "ü".
  EXPECT_EQ(Lines(*form->PreviewMemo),
            (QStringList{"F1,F2,Qty", "\"Müller\",\"a,b\",\"1\"", "\"Smith\",\"say \"x\"\",\"2\""}));
  GoTo(*form, 4);
  form->ContinueBtn->click();
  EXPECT_EQ(Lines(*form->ResultMemo).value(1), "2 records have been transfered.") << form->ResultMemo->toPlainText().toStdString();
  // Python decodes the file as Windows-1252 and prints UTF-8. That "a,b" comes back as one value
  // shows that the quoting protects the comma.
  EXPECT_EQ(Python(R"(import csv, sys
with open(sys.argv[1], newline='', encoding='cp1252') as f:
    for row in csv.reader(f): print('|'.join(row))
)",
                   File("export.txt")),
            "F1|F2|Qty\nMüller|a,b|1\nSmith|say \"x\"|2\n");

  // Back skips hidden pages as well: with tabs 11001 it goes from page 4 to 1 and then to 0. After
  // the dBase export, with 10001, one click is enough.
  form->BackBtn->click();
  form->BackBtn->click();
  Choose(*form, false, File("out.dbf"));
  EXPECT_EQ(Tabs(*form), "10001");
  GoTo(*form, 4);
  form->ContinueBtn->click();
  EXPECT_EQ(Lines(*form->ResultMemo).value(0), "The batch move completed successfully.");
  if (HasModule("dbfread")) {
    EXPECT_EQ(Python(R"(import dbfread, sys
for r in dbfread.DBF(sys.argv[1], encoding='cp1252'): print('|'.join(str(v) for v in r.values()))
)",
                     File("out.dbf")),
              "Müller|a,b|1\nSmith|say \"x\"|2\n");
  }

  form->BackBtn->click();
  Choose(*form, false, File("out.xml"));
  // The file type follows the extension typed, without a choice in the box.
  EXPECT_EQ(form->FileTypeBox->currentText(), "XML data packet");
  GoTo(*form, 4);
  form->ContinueBtn->click();
  EXPECT_EQ(Lines(*form->ResultMemo).value(0), "The batch move completed successfully.");
  if (qlntest::ToolPresent("xmllint")) {
    EXPECT_EQ(qlntest::RunTool("xmllint --noout " + File("out.xml"), File("err.txt")), 0) << Read("err.txt");
  }
  // ElementTree raises an error on XML that is not well formed, so the quotes in the second record
  // must have been escaped. The values are read as attributes of the ROW elements.
  EXPECT_EQ(Python(R"(import sys, xml.etree.ElementTree as ET
for row in ET.parse(sys.argv[1]).getroot().iter('ROW'): print(row.get('F1') + '|' + row.get('F2'))
)",
                   File("out.xml")),
            "Müller|a,b\nSmith|say \"x\"\n");
}

TEST_P(BatchMoveWizardTest, AnXmlDataPacketCannotBeImported) {
  Write("in.xml", "<?xml version=\"1.0\"?><DATAPACKET/>");
  auto form = Wizard();
  Choose(*form, true, File("in.xml"));
  EXPECT_EQ(script.MessageTexts(), QStringList{"Import-Format not supported"});
  // The refused file must not leave columns behind that could be mapped.
  EXPECT_EQ(form->SourceList->count(), 0);
}

TEST_P(BatchMoveWizardTest, PreviewsShowTenLinesAndReadNoMore) {
  std::string text;
  // Writes 13 lines: twelve with text and an empty one after v3.
  for (int i = 1; i <= 12; ++i) text += "v" + std::to_string(i) + ";w\r\n" + (i == 3 ? "\r\n" : "");
  Write("long.txt", text);
  auto form = Wizard();
  Choose(*form, true, File("long.txt"));
  QStringList expected;
  // The preview takes the first ten lines of the file: v1 to v3, the empty one, and v4 to v9.
  // Lines drops the empty one, so nine are expected before the cut mark.
  for (int i = 1; i <= 9; ++i) expected << QStringLiteral("v%1;w").arg(i);  // the empty fourth line left out
  expected << "...<textfile cutted>...";
  EXPECT_EQ(Lines(*form->PreviewMemo), expected);
  EXPECT_TRUE(form->SemicolonRadio->isChecked());

  // A gigabyte without a line end: the preview and the source columns
  // read a bounded part of it.
  {
    // The inner block closes the stream, so the ten bytes are in the file before it is resized.
    // The rest up to 1 GiB is filled with zeros and contains no line end.
    std::ofstream big(File("big.txt"), std::ios::binary);
    big << "first|line";
  }
  std::filesystem::resize_file(File("big.txt"), int64_t{1} << 30);
  int64_t before = BytesRead();
  Choose(*form, true, File("big.txt"));
  int64_t read = BytesRead() - before;
  // The limit is 1 MiB, a 1024th of the file, so reading the whole file even once would fail here.
  EXPECT_LT(read, 1 << 20) << read;
  EXPECT_EQ(Lines(*form->PreviewMemo).value(0).size(), QlnBatchMoveWizard::kPreviewLineBytes);
  EXPECT_EQ(Lines(*form->PreviewMemo).value(1), "...<textfile cutted>...");

  // A dBase file of a gigabyte: only its header is read.
  std::string header(32 + 32 + 1, '\0');
  // The header is 32 bytes, one field descriptor of 32 and an end mark at offset 64, 65 bytes in
  // all. The descriptor starts at 32 with the name, has the type at 11 and the length at 16 within
  // it. A record takes 11 bytes: the 10 of the field and one for the deletion flag.
  header[0] = 0x03;
  header[8] = static_cast<char>(65);  // header length
  header[10] = 11;                    // record length
  std::memcpy(&header[32], "NAME", 4);
  header[32 + 11] = 'C';
  header[32 + 16] = 10;
  header[64] = 0x0D;
  Write("big.dbf", header);
  std::filesystem::resize_file(File("big.dbf"), int64_t{1} << 30);
  before = BytesRead();
  Choose(*form, true, File("big.dbf"));
  read = BytesRead() - before;
  EXPECT_LT(read, 1 << 20) << read;
  EXPECT_EQ(qlntest::ListTexts(*form->SourceList), QStringList{"NAME"});
  std::filesystem::remove(File("big.txt"));
  std::filesystem::remove(File("big.dbf"));
}

TEST_P(BatchMoveWizardTest, NoMappingLineIsDroppedSilently) {
  Write("ab.txt", "F1,F2\r\nx,y\r\n");
  auto form = Wizard();
  Choose(*form, true, File("ab.txt"));
  GoTo(*form, 2);
  form->AutoAssignBtn->click();
  ASSERT_EQ(qlntest::ListTexts(*form->MappingList), (QStringList{"F1=F1", "F2=F2", "Qty"}));
  // An unknown source, a blank source and a blank field name. Each must stop the transfer with a
  // message, since skipping the line would lose a column unnoticed.
  for (const char* line : {"F2=Nowhere", "F2= ", " =F2"}) {
    SCOPED_TRACE(line);
    form->MappingList->item(1)->setText(QString::fromLatin1(line));
    GoTo(*form, 4);
    form->ContinueBtn->click();
    // A single line means that the error stands alone, with no success message and no record count
    // beside it.
    EXPECT_EQ(Lines(*form->ResultMemo).size(), 1);
    EXPECT_TRUE(Lines(*form->ResultMemo).value(0).startsWith("Mapping line 2")) << form->ResultMemo->toPlainText().toStdString();
    // Transfer works once per pass, so the page is left here and GoTo enters it again for the next
    // line.
    form->BackBtn->click();
  }
  form.reset();
  EXPECT_TRUE(Rows().empty());
}

TEST_P(BatchMoveWizardTest, TransferNeedsASourceAndTheBrowseDialogProposesTxt) {
  auto form = Wizard();
  Choose(*form, true, File("missing.txt"));
  EXPECT_EQ(Tabs(*form), "10000");  // an import source must exist
  // An export may name a file that does not exist yet, but not an empty name.
  Choose(*form, false, "");
  EXPECT_EQ(Tabs(*form), "10000");
  script.FileAnswers.push_back({QString::fromStdString(File("out"))});
  form->FileNameEdit->setText("out");
  form->FileNameChanged();
  form->BrowseBtn->click();
  ASSERT_EQ(script.FileDialogs.size(), 1u);
  EXPECT_EQ(script.FileDialogs[0].Title, "Save exported data as");
  EXPECT_EQ(script.FileDialogs[0].DefaultExt, "txt");
  // The answer has no extension, and the name is taken over as the dialog returned it; "txt" is
  // only handed to the dialog as its default.
  EXPECT_EQ(form->FileNameEdit->text().toStdString(), File("out"));
  EXPECT_EQ(Tabs(*form), "11001");
  // Modes that find records enable the index box; the index is set only
  // for them.
  form->ImportRadio->setChecked(true);
  Write("in.txt", "F1;F2\r\nx;y\r\n");
  Choose(*form, true, File("in.txt"));
  form->UpdateRadio->setChecked(true);
  EXPECT_TRUE(form->IndexBox->isEnabled());
  // Replace leaves the index box disabled, so of the two modes tried here only Update needs an
  // index to find records.
  form->ReplaceRadio->setChecked(true);
  EXPECT_FALSE(form->IndexBox->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Kinds, BatchMoveWizardTest, testing::Values(dbtest::DbKind::Directory, dbtest::DbKind::Container),
                         [](const testing::TestParamInfo<dbtest::DbKind>& info) {
                           // The name becomes part of the test's name, where GoogleTest accepts no
                           // blanks or punctuation other than underscores.
                           return info.param == dbtest::DbKind::Directory ? std::string("Directory")
                                                                          : std::string("Container");
                         });

// The main window's "&Export/Import Records..." runs the wizard on the open
// table and opens the table again afterwards.
class TransferActTest : public viewertest::ViewerFormTest {};

TEST_F(TransferActTest, ExportImportRecordsRunsTheWizardOnTheOpenTable) {
  std::string shop = MakeShop();
  Sql(shop, {"CREATE TABLE Notes (Title CHAR(20), Qty INTEGER)", "INSERT INTO Notes (Title, Qty) VALUES ('a', 1)",
             "INSERT INTO Notes (Title, Qty) VALUES ('b', 2)"});
  auto form = MakeForm({shop + "/Notes.dat"});
  ASSERT_EQ(form->Mode(), QuillonViewerFrm::TViewerMode::Table);
  EXPECT_TRUE(Named<QMenu>(*form, "TableMenu")->actions().contains(Named<gui::Action>(*form, "TransferAct")));
  const std::string out = dir.File("notes.txt");
  // Queued before the action runs, because Execute shows the dialog and returns only after this
  // script has. The captures by reference are therefore still alive when it is called.
  script.FormScripts.push_back([&](QDialog& dialog) {
    auto& wizard = dynamic_cast<TQlnBatchMoveWizardForm&>(dialog);
    EXPECT_EQ(wizard.WizardTable->TableName(), form->Table().TableName());
    wizard.show();
    // Neither radio button is set: the wizard starts with export, which is why a file that does
    // not exist yet is accepted.
    wizard.FileNameEdit->setText(QString::fromStdString(out));
    wizard.FileNameChanged();
    wizard.QuoteBox->setCurrentIndex(2);
    // Jumps straight to the transfer page instead of clicking through the pages before it.
    wizard.PageControl->setCurrentIndex(4);
    wizard.ContinueBtn->click();
    EXPECT_EQ(wizard.ResultMemo->toPlainText().split('\n').value(1), "2 records have been transfered.");
    // The dialog ends as cancelled although records were transferred; the window must open its
    // table again in this case too.
    return static_cast<int>(gui::mrCancel);
  });
  EXPECT_TRUE(Named<gui::Action>(*form, "TransferAct")->Execute());
  EXPECT_EQ(script.Forms, std::vector<QString>{"QlnBatchMoveWizardForm"});
  EXPECT_TRUE(form->Table().Active());
  EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
