// The framework's own table and query components, as the component
// library's data-access layer has them over its database engine: TTable
// (the rows of one table, named by DatabaseName and TableName) and TQuery
// (the result of an SQL text with parameters). Both are abstract: the
// record-buffer protocol is left to a descendant that knows where the rows
// live. Programs that move from these components to the Quillon ones (the
// design-time import wizards) read them only through the properties and
// operations declared here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/data/DataSet.h"
#include "platform/data/DbStrings.h"
#include "platform/data/Params.h"

namespace data {

// --- the abstract components

// A dataset of a named database (the component library's database alias or
// directory).
class TDBDataSet : public TDataSet {
  QLN_DATA_CLASS()
 public:
  explicit TDBDataSet(TComponent* owner);

  const std::string& DatabaseName() const { return databaseName_; }
  // Refused on an open dataset (SDataSetOpen).
  void SetDatabaseName(const std::string& value);
  // The published Active: while the component is being loaded from a
  // stream the open waits for Loaded.
  void SetStreamedActive(bool value);
  void Loaded() override;

 private:
  std::string databaseName_;
  bool streamedActive_ = false;
};

class TTable : public TDBDataSet {
  QLN_DATA_CLASS()
 public:
  explicit TTable(TComponent* owner);

  const std::string& TableName() const { return tableName_; }
  // Refused on an open table (SDataSetOpen); the definitions are out of
  // date afterwards.
  void SetTableName(const std::string& value);
  // The names of the table's indexes, in the order of its index
  // definitions, which are read again first (IndexDefs().Update()).
  void GetIndexNames(TStrings& list);

 private:
  std::string tableName_;
};

class TQuery : public TDBDataSet {
  QLN_DATA_CLASS()
 public:
  // ParamCheck true; RequestLive and UniDirectional false.
  explicit TQuery(TComponent* owner);
  ~TQuery() override;

  // The statement lines. A change closes the query and, with ParamCheck,
  // makes Params again from the text (":name"), keeping the values of the
  // parameters that keep their name.
  TStringList& SQL() { return *sql_; }
  const TStringList& SQL() const { return *sql_; }
  void SetSQL(const TStrings& value) { sql_->Assign(value); }
  TParams& Params() { return *params_; }
  const TParams& Params() const { return *params_; }
  // Copies every parameter of value (the list becomes value's).
  void SetParams(const TParams& value) { params_->Assign(&value); }
  TParam* ParamByName(std::string_view name) const { return params_->ParamByName(name); }
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value) { requestLive_ = value; }
  bool UniDirectional() const { return uniDirectional_; }
  void SetUniDirectional(bool value) { uniDirectional_ = value; }
  // The master's data source (not owned; dropped when it is freed).
  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* value);
  TDataSource* GetDataSource() const override { return dataSource_; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void QueryChanged();

  std::unique_ptr<TStringList> sql_;
  std::unique_ptr<TParams> params_;
  TDataSource* dataSource_ = nullptr;
  bool paramCheck_ = true;
  bool requestLive_ = false;
  bool uniDirectional_ = false;
};

}  // namespace data
