// Support of the database component's tests: databases of both kinds in a
// temporary directory, tables made through the engine interface, and a
// dataset that stands in for the dataset component (it registers with its
// database while open and records what the database asks of it).
#pragma once

#include "DbKind.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngFieldSpec.h"
#include "QlnDatabase.h"
#include "TempDir.h"
#include "platform/data/DataSet.h"
#include "platform/vlShared.h"

namespace dbtest {

using qlntest::CField;

using qlntest::DbKind;

inline std::string KindName(DbKind kind) { return kind == DbKind::Directory ? "Directory" : "Container"; }

// The location of a database of kind in dir, not yet made.
inline std::string LocationIn(const qlntest::TempDir& dir, DbKind kind) {
  return kind == DbKind::Directory ? dir.File("data/base") : dir.File("base.qlnd");
}

inline QlnDataSet::TQlnDatabaseType TypeOf(DbKind kind) {
  return kind == DbKind::Directory ? QlnDataSet::TQlnDatabaseType::dbtDirectory
                                   : QlnDataSet::TQlnDatabaseType::dbtSingleFile;
}

// A database component named "Main" of kind, made in dir (its private
// directory there too) and connected.
inline std::unique_ptr<QlnDataSet::TQlnDatabase> MakeMainDatabase(const qlntest::TempDir& dir, DbKind kind) {
  auto db = std::make_unique<QlnDataSet::TQlnDatabase>(nullptr);
  db->SetDatabaseName("Main");
  db->SetLocation(LocationIn(dir, kind));
  db->SetDatabaseType(TypeOf(kind));
  db->SetPrivateDir(dir.File("private"));
  db->CreateDatabase();
  db->Open();
  return db;
}

// Creates a table of the columns in the database's session (connected).
inline int16_t CreateTable(const QlnDataSet::TQlnDatabase& db, const std::string& name,
                           const std::vector<TQlnFieldSpec>& columns, const char* password = "") {
  const std::string dir = db.GetTableDirectory();
  const std::string file = dir.empty() ? name : vlUtils::IncludeTrailingPathDelimiter(dir) + name;
  return QlnSessCreateRelation(db.SessionHandle(), file.c_str(), "", password, 0, 3,
                               static_cast<int16_t>(columns.size()), columns.data(), 0);
}

// A dataset of the components as the database sees it.
class FakeDataSet : public data::TDataSet, public QlnDataSet::TQlnDataSetHooks {
 public:
  explicit FakeDataSet(data::TComponent* owner, QlnDataSet::TQlnDatabase* database = nullptr,
                       std::vector<std::string>* log = nullptr)
      : TDataSet(owner), database_(database), log_(log) {}
  ~FakeDataSet() override { Close(); }

  int16_t handle = 0;
  std::string databaseName;
  std::vector<std::pair<int32_t, int32_t>> changes;
  int refreshes = 0;

  int16_t TableHandle() const override { return handle; }
  bool Progress(uint8_t) override { return false; }
  void Changed(int32_t deletedRecNo, int32_t movedRecNo) override { changes.emplace_back(deletedRecNo, movedRecNo); }
  std::string DatabaseName() const override { return databaseName; }
  void SetDatabaseName(const std::string& value) override { databaseName = value; }

  bool GetFieldData(data::TField&, void*) override { return false; }
  void SetFieldData(data::TField&, const void*) override {}

 protected:
  data::TRecordBuffer AllocRecordBuffer() override { return new uint8_t[8]{}; }
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  int GetRecordSize() override { return 8; }
  data::TGetResult GetRecord(data::TRecordBuffer, data::TGetMode, bool) override { return data::TGetResult::grEOF; }
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalSetToRecord(data::TRecordBuffer) override {}
  void InternalGotoBookmark(const uint8_t*) override {}
  void GetBookmarkData(data::TRecordBuffer, uint8_t*) override {}
  void SetBookmarkData(data::TRecordBuffer, const uint8_t*) override {}
  data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer) override { return data::TBookmarkFlag::bfCurrent; }
  void SetBookmarkFlag(data::TRecordBuffer, data::TBookmarkFlag) override {}
  int CompareBookmarks(const uint8_t*, const uint8_t*) override { return 0; }
  void InternalInitRecord(data::TRecordBuffer) override {}
  void InternalOpen() override {
    open_ = true;
    if (database_ != nullptr) database_->RegisterClient(this);
  }
  void InternalClose() override {
    open_ = false;
    if (log_ != nullptr) log_->push_back(Name());
    if (database_ != nullptr) database_->UnRegisterClient(this);
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalAddRecord(data::TRecordBuffer, bool) override {}
  void InternalRefresh() override { ++refreshes; }

 private:
  QlnDataSet::TQlnDatabase* database_;
  std::vector<std::string>* log_;
  bool open_ = false;
};

}  // namespace dbtest
