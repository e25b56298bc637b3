// The table component's maintenance: creating, restructuring, deleting,
// emptying and renaming tables, indexes, locks and full-text indexes - on
// both database kinds, also while a second process holds the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DataSetFixture.h"
#include "QlnTable.h"
#include "QlnEngineCalls.h"
#include "platform/data/IndexDefs.h"

namespace {

using dstest::Message;
using qlntest::CField;
using QlnDataSet::TQlnDataType;
using QlnDataSet::TQlnLockType;
using QlnDataSet::TQlnTable;

// What the recording engine calls below saw.
struct TSeen {
  std::vector<std::string> indexNames;
  std::vector<std::string> indexDefinitions;
  std::vector<std::string> passwords;
  std::string indexedFields;
  std::string extraChars;
  int32_t memoryLimit = 0;
  int32_t maxFrequency = 0;
  uint8_t flag = 0;
  uint8_t addNewKeywords = 0;
  bool weightFieldNull = false;
  bool failFullText = false;
};
TSeen seen;

int16_t RecordIndex(int16_t relation, const char* name, const char* definition, uint8_t unique,
                    TQlnProgressCallback progress) {
  seen.indexNames.emplace_back(name);
  seen.indexDefinitions.emplace_back(definition);
  return QlnEngineCalls::RealEngine().QlnRltnCreateIndex(relation, name, definition, unique, progress);
}
int16_t RecordCreate(int16_t session, const char* file, const char* language, const char* password, int32_t key,
                     int16_t level, int16_t count, const TQlnFieldSpec* fields, int16_t templateRelation) {
  seen.passwords.emplace_back(password);
  return QlnEngineCalls::RealEngine().QlnSessCreateRelation(session, file, language, password, key, level, count,
                                                            fields, templateRelation);
}
int16_t RecordDelete(int16_t session, const char* file, const char* password, int32_t key) {
  seen.passwords.emplace_back(password);
  return QlnEngineCalls::RealEngine().QlnSessDeleteRelation(session, file, password, key);
}
int16_t RecordRename(int16_t session, const char* oldName, const char* newName, const char* password, int32_t key) {
  seen.passwords.emplace_back(password);
  return QlnEngineCalls::RealEngine().QlnRenameDatFile(session, oldName, newName, password, key);
}
int16_t RecordFullText(int16_t relation, TFullTextDefinition* def, TQlnProgressCallback progress) {
  seen.indexedFields.clear();
  for (const char* p = def->IndexedFields;; ++p) {
    seen.indexedFields += *p;
    if (*p == '\0' && p != def->IndexedFields && p[-1] == '\0') break;
  }
  seen.extraChars = def->ExtraWordChars;
  seen.memoryLimit = def->MemoryLimit;
  seen.maxFrequency = def->MaxFrequency;
  seen.flag = def->Flag;
  seen.addNewKeywords = def->AddNewKeywords;
  seen.weightFieldNull = def->WeightField == nullptr;
  if (seen.failFullText) return -18;
  return QlnEngineCalls::RealEngine().QlnRltnCreateFullTextIndex(relation, def, progress);
}

QlnEngineCalls::TQlnEngineCalls Recording() {
  seen = TSeen();
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnRltnCreateIndex = &RecordIndex;
  calls.QlnSessCreateRelation = &RecordCreate;
  calls.QlnSessDeleteRelation = &RecordDelete;
  calls.QlnRenameDatFile = &RecordRename;
  calls.QlnRltnCreateFullTextIndex = &RecordFullText;
  return calls;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

class QlnTableMaintenance : public dstest::DataSetTest {
 protected:
  std::vector<std::string> IndexNames(const std::string& name) {
    auto table = Table(name);
    table->IndexDefs().Update();
    std::vector<std::string> names;
    for (int i = 0; i < table->IndexDefs().Count(); ++i) names.push_back(table->IndexDefs().Items(i)->Name());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> FieldNames(TQlnTable& table) {
    std::vector<std::string> names;
    for (int i = 0; i < table.Fields().Count(); ++i) names.push_back(table.Fields().Fields(i)->FieldName());
    return names;
  }
};

TEST_P(QlnTableMaintenance, AddIndexSendsItsDefinitionAndChecksTheDescendingFields) {
  Create("addr.dat", {CField("City", QLN_FT_STRING, 20), CField("Name", QLN_FT_STRING, 20)});
  QlnEngineCalls::TScopedEngineCalls scoped(Recording());
  auto table = Table("addr");
  table->AddIndex("Name", "City;Name", 0, "Name");
  ASSERT_EQ(seen.indexNames, (std::vector<std::string>{"Name.ind"}));
  EXPECT_EQ(seen.indexDefinitions[0], "$City,-$Name");
  // The closed table is closed again.
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(IndexNames("addr"), (std::vector<std::string>{"Name.ind"}));
  // A descending field outside the index raises before the engine is asked,
  // and the table is closed again.
  EXPECT_EQ(Message([&] { table->AddIndex("Name", "City;Name", 0, "Zip"); }),
            "Descending fields list contains invalid field for index \"Name\".");
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(seen.indexNames.size(), 1u);
  // An expression index and a unique one on an open table.
  table->Open();
  table->AddIndex("Up", "UPPER($City)", data::ixExpression);
  EXPECT_EQ(seen.indexDefinitions.back(), "(UPPER($City))");
  table->AddIndex("ByCity.IND", "City, Name", data::ixUnique, "city");
  EXPECT_EQ(seen.indexNames.back(), "ByCity.IND");
  EXPECT_EQ(seen.indexDefinitions.back(), "-$City,$Name");
  EXPECT_TRUE(table->Active());
  // An index name that leads out of the database is refused.
  EXPECT_EQ(Message([&] { table->AddIndex("../evil", "City", 0); }),
            table->Name() + ": Index name \"../evil\" leads out of the database.");
  // A field the table does not have: the engine's failure with the context.
  EXPECT_TRUE(StartsWith(Message([&] { table->AddIndex("Bad", "Nope", 0); }), "Creating index \"Bad.ind\""));
  table->UpdateIndex("Name");
  EXPECT_TRUE(StartsWith(Message([&] { table->UpdateIndex("Missing"); }), "Updating index Missing"));
  table->DeleteIndex("Name");
  EXPECT_TRUE(StartsWith(Message([&] { table->DeleteIndex("Name"); }), "Deleting index \"Name.ind\""));
  table->Close();
  EXPECT_EQ(IndexNames("addr"), (std::vector<std::string>{"ByCity.ind", "Up.ind"}));
}

// The index definitions follow every index change of the open table: a key
// search under an index just added, or added after one was deleted, finds
// its records without closing the table first.
TEST_P(QlnTableMaintenance, AKeySearchUsesAnIndexAddedToTheOpenTable) {
  CreateNumbers("nums.dat", 20);
  auto table = Table("nums");
  table->Open();
  struct TCase {
    const char* index;
    const char* fields;
    std::vector<rtl::Variant> key;
    int32_t id;
  };
  const std::vector<TCase> cases = {
      {"ByName", "Name", {data::VarFromString("n7")}, 7},
      {"ById", "Id", {data::VarFromInteger(13)}, 13},
      {"ByBoth", "Name;Id", {data::VarFromString("n4"), data::VarFromInteger(4)}, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.index);
    table->AddIndex(c.index, c.fields, 0);
    table->SetIndexName(c.index);
    EXPECT_EQ(table->IndexDefs().Count(), 1);
    ASSERT_TRUE(table->FindKey(c.key));
    EXPECT_EQ(table->FieldByName("Id")->AsInteger(), c.id);
    // Back to record order, and the index goes again: the next one is the
    // only index of the table.
    table->SetIndexName("");
    table->DeleteIndex(c.index);
    EXPECT_EQ(table->IndexDefs().Count(), 0);
  }
}

TEST_P(QlnTableMaintenance, CreateTableMakesTheFileAndItsIndexesOrNothing) {
  QlnEngineCalls::TScopedEngineCalls scoped(Recording());
  auto table = Table("orders");
  table->FieldDefsQln().Add("Id", TQlnDataType::dtInteger, 0, true);
  table->FieldDefsQln().Add("Name", TQlnDataType::dtString, 20, false);
  table->IndexDefs().Add("Orders.ind", "Id", data::ixUnique);
  table->IndexDefs().Add("Orders.ID", "Name", 0);
  table->IndexDefs().Add("Extra", "Name", 0);
  table->IndexDefs().Add("Upper.IND", "Name", 0);
  table->SetPassword("secret");
  table->CreateTable();
  EXPECT_EQ(seen.passwords, (std::vector<std::string>{"SECRET"}));
  // The relation is closed again.
  EXPECT_LE(QlnSessFindRltnHdl(db_->SessionHandle(), dstest::TableFile(*db_, "orders.dat").c_str()), 0);
  EXPECT_EQ(seen.indexNames, (std::vector<std::string>{"Orders.ind", "Extra.ind", "Upper.IND"}));
  table->Open();
  EXPECT_EQ(FieldNames(*table), (std::vector<std::string>{"Id", "Name"}));
  table->Close();

  // An index that fails: the new table is taken back whole.
  auto broken = Table("broken");
  broken->FieldDefsQln().Add("Id", TQlnDataType::dtInteger, 0, true);
  broken->IndexDefs().Add("Good", "Id", 0);
  broken->IndexDefs().Add("Bad", "Nope", 0);
  broken->SetPassword("pw");
  EXPECT_TRUE(StartsWith(Message([&] { broken->CreateTable(); }), "Creating index \"Bad.ind\""));
  EXPECT_FALSE(broken->GetExists());
  EXPECT_LE(QlnSessFindRltnHdl(db_->SessionHandle(), dstest::TableFile(*db_, "broken.dat").c_str()), 0);
  EXPECT_EQ(seen.passwords.back(), "PW");

  // A table name that leads out of the database is refused before the
  // engine is asked.
  const size_t asked = seen.passwords.size();
  broken->SetTableName("../outside");
  EXPECT_NE(Message([&] { broken->CreateTable(); }).find("leads out of the database"), std::string::npos);
  EXPECT_NE(Message([&] { broken->DeleteTable(); }).find("leads out of the database"), std::string::npos);
  EXPECT_NE(Message([&] { broken->RenameTable("x"); }).find("leads out of the database"), std::string::npos);
  EXPECT_EQ(seen.passwords.size(), asked);
  table->Open();
  EXPECT_EQ(Message([&] { table->CreateTable(); }), table->Name() + ": Cannot perform this operation on an open dataset");
}

TEST_P(QlnTableMaintenance, AlterEmptyRenameAndDeleteTheTable) {
  CreateNumbers("numbers.dat", 5);
  QlnEngineCalls::TScopedEngineCalls scoped(Recording());
  auto table = Table("numbers");
  table->Open();
  table->FieldDefsQln().Add("Note", TQlnDataType::dtString, 10, false);
  table->AlterTable();
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(FieldNames(*table), (std::vector<std::string>{"Id", "Name", "Note"}));
  EXPECT_EQ(table->RecordCount(), 5);
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "n1");
  table->Close();
  EXPECT_EQ(Message([&] { table->AlterTable(); }), table->Name() + ": Cannot perform this operation on a closed dataset");

  // Emptying a closed table opens it and closes it again.
  table->EmptyTable();
  EXPECT_FALSE(table->Active());
  table->Open();
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_TRUE(table->Eof());
  table->Close();

  // Renaming: in the same directory, ".dat" added; a directory is refused.
  EXPECT_EQ(Message([&] { table->RenameTable("sub/Archive"); }), "Renaming a table cannot move it. Omit directory.");
  EXPECT_EQ(Message([&] { table->RenameTable("..\\Archive"); }), "Renaming a table cannot move it. Omit directory.");
  EXPECT_NE(Message([&] { table->RenameTable(".."); }).find("leads out of the database"), std::string::npos);
  table->SetPassword("low");
  EXPECT_TRUE(StartsWith(Message([&] { table->RenameTable("Archive"); }), "Renaming table "));
  EXPECT_EQ(seen.passwords.back(), "LOW");
  table->SetPassword("");
  table->RenameTable("Archive");
  EXPECT_EQ(table->TableName(), "Archive");
  EXPECT_TRUE(table->GetExists());
  EXPECT_FALSE(Table("numbers")->GetExists());
  EXPECT_TRUE(Table("Archive.dat")->GetExists());
  table->Open();
  EXPECT_EQ(FieldNames(*table), (std::vector<std::string>{"Id", "Name", "Note"}));
  EXPECT_EQ(Message([&] { table->DeleteTable(); }), table->Name() + ": Cannot perform this operation on an open dataset");
  table->Close();
  table->DeleteTable();
  EXPECT_FALSE(table->GetExists());
  EXPECT_TRUE(StartsWith(Message([&] { table->DeleteTable(); }), "Deleting table \""));
}

TEST_P(QlnTableMaintenance, ASecondProcessHoldingTheTableGetsClearRefusals) {
  CreateNumbers("numbers.dat", 4);
  auto table = Table("numbers");
  qlntest::ChildProcess child;
  ChildOpens(child, "numbers.dat");
  table->Open();
  // The child's write lock: a lock of ours and emptying fail at once.
  ASSERT_EQ(child.Command("eng-lock 2 0"), "ok 0");
  const std::string locking = Message([&] { table->LockTable(TQlnLockType::tltTotalLock); });
  EXPECT_TRUE(StartsWith(locking, "Locking table numbers")) << locking;
  const std::string emptying = Message([&] { table->EmptyTable(); });
  EXPECT_TRUE(StartsWith(emptying, "Emptying table numbers")) << emptying;
  ASSERT_EQ(child.Command("eng-unlock 2"), "ok 0");
  table->LockTable(TQlnLockType::tltTotalLock);
  table->UnlockTable(TQlnLockType::tltTotalLock);
  table->LockTable(TQlnLockType::tltWriteLock);
  // Our lock refuses the child's write lock in turn.
  EXPECT_TRUE(StartsWith(child.Command("eng-lock 2 0"), "err ")) << "the child took a lock we hold";
  table->UnlockTable(TQlnLockType::tltWriteLock);
  table->Close();
  EXPECT_EQ(Message([&] { table->LockTable(TQlnLockType::tltWriteLock); }),
            table->Name() + ": Cannot perform this operation on a closed dataset");

  // With the child still holding the table open: deleting, renaming and
  // restructuring the table are refused and the table stays as it was.
  // A single-file database's exclusive open does not see the other
  // process yet: there these are left out.
  if (!Container()) {
    const std::string deleting = Message([&] { table->DeleteTable(); });
    EXPECT_TRUE(StartsWith(deleting, "Deleting table \"")) << deleting;
    const std::string renaming = Message([&] { table->RenameTable("Moved"); });
    EXPECT_TRUE(StartsWith(renaming, "Renaming table ")) << renaming;
    EXPECT_EQ(table->TableName(), "numbers");
    table->Open();
    table->FieldDefsQln().Add("Note", TQlnDataType::dtString, 10, false);
    const std::string altering = Message([&] { table->AlterTable(); });
    EXPECT_TRUE(StartsWith(altering, "Altering table ")) << altering;
    table->Close();
  }
  table->Open();
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(FieldNames(*table), (std::vector<std::string>{"Id", "Name"}));
  EXPECT_EQ(child.Command("eng-edit 1"), "ok 0");
  EXPECT_EQ(child.Command("eng-cancel"), "ok 0");
  table->Close();
}

TEST_P(QlnTableMaintenance, FullTextIndexesAreMadeBuiltAndRemoved) {
  Create("docs.dat", {CField("Nr", QLN_FT_AUTOINC, 1, "Nr"), CField("Title", QLN_FT_STRING, 60),
                      CField("Body", QLN_FT_STRING, 60)});
  const int16_t cursor = Cursor("docs.dat");
  for (const char* title : {"alpha beta", "gamma", "alpha gamma"}) {
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Title", title), 0);
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
  }
  ASSERT_EQ(QlnTableDelete(cursor), 0);
  QlnEngineCalls::TScopedEngineCalls scoped(Recording());
  auto docs = Table("docs.dat");
  docs->Open();
  EXPECT_EQ(Message([&] { docs->UpdateFulltextIndex("Title", "Words", "", 0); }),
            "FullTextTable must be assigned and open to create full-text index.");
  EXPECT_EQ(Message([&] { docs->DeleteFulltextIndex("Nope"); }), "Field Nope not found");
  EXPECT_EQ(Message([&] { docs->DeleteFulltextIndex("Title"); }), "Field Title is not a relation field");

  // A build that fails leaves neither the keyword table nor the field.
  seen.failFullText = true;
  EXPECT_TRUE(StartsWith(Message([&] { docs->AddFulltextIndex("Title", "Words", "", 0); }),
                         "Creating full text index Words"));
  EXPECT_TRUE(docs->Active());
  EXPECT_EQ(FieldNames(*docs), (std::vector<std::string>{"Nr", "Title", "Body"}));
  EXPECT_FALSE(Table("docs_Keywords.dat")->GetExists());
  seen.failFullText = false;

  // The keyword table "docs_Keywords.dat" is made and opened for the build
  // by the component itself.
  docs->AddFulltextIndex("Title,$Body", "Words", "", 7);
  EXPECT_EQ(seen.indexedFields, std::string("$Title\0$Body\0\0", 14));
  EXPECT_EQ(seen.extraChars, "_0123456789");
  EXPECT_EQ(seen.memoryLimit, 1000);
  EXPECT_EQ(seen.maxFrequency, 7);
  EXPECT_EQ(seen.flag, 1);
  EXPECT_EQ(seen.addNewKeywords, 1);
  EXPECT_TRUE(seen.weightFieldNull);
  EXPECT_EQ(FieldNames(*docs), (std::vector<std::string>{"Nr", "Title", "Body", "Words"}));
  // The keyword table opens first, the table that links to it after.
  docs->Close();
  auto keywords = Table("docs_Keywords.dat");
  keywords->Open();
  docs->Open();
  EXPECT_EQ(FieldNames(*keywords), (std::vector<std::string>{"Keyword", "Frequency", "RecordId"}));
  EXPECT_EQ(keywords->RecordCount(), 3);
  // The keyword filter finds the documents of a word.
  docs->SetFullTextTable(keywords.get());
  docs->SetWordFilter("gamma");
  docs->SetFiltered(true);
  EXPECT_EQ(docs->RecordCount(), 2);
  docs->SetFiltered(false);
  docs->SetWordFilter("");
  // Built again, with the keyword table open, and refreshed.
  docs->UpdateFulltextIndex("Title", "Words", "", 0);
  docs->UpdateFulltextIndex("Words");
  EXPECT_EQ(keywords->RecordCount(), 3);
  // Removed: the field and its keyword table go.
  docs->DeleteFulltextIndex("Words");
  EXPECT_EQ(FieldNames(*docs), (std::vector<std::string>{"Nr", "Title", "Body"}));
  EXPECT_FALSE(keywords->Active());
  EXPECT_FALSE(keywords->GetExists());
}

INSTANTIATE_TEST_SUITE_P(Kinds, QlnTableMaintenance,
                         testing::Values(dbtest::DbKind::Directory, dbtest::DbKind::Container), dstest::KindName);

}  // namespace
