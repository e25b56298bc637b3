// An in-memory dataset with the component field definitions of the dataset
// components (TQlnFieldDefs), for the viewer's tests: columns of any
// component data type, rows in memory, blob and memo contents beside the
// rows.
//
// Buffer layout: the head of TKeyedRowsDataSet (key and bookmark flag),
// then per field that is not a blob a presence byte and the field's data
// bytes. Blob contents live in the row; the content written
// during an edit waits in the dataset until the post.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FakeDataSet.h"
#include "KeyedRowsDataSet.h"
#include "QlnDataSet.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"
#include "vLDbGrid.h"

namespace qlnmem {

struct Column {
  std::string Name;
  QlnDataSet::TQlnDataType Type;
  int Size = 0;
  std::string Specification;
};

class TQlnMemDataSet : public memds::TKeyedRowsDataSet, public vLDbGrid::TvLQlnDataSetView {
 public:
  struct Row {
    int32_t key;
    std::vector<uint8_t> data;         // the record part of the buffer
    std::map<int, std::string> blobs;  // by field number
  };

  // tableName: the dataset stands for a table component of that name;
  // nullopt: for a query.
  TQlnMemDataSet(std::vector<Column> columns, std::optional<std::string> tableName)
      : TKeyedRowsDataSet(nullptr),
        columns_(std::move(columns)),
        tableName_(std::move(tableName)),
        defs_(this, &FieldDefs()) {}
  ~TQlnMemDataSet() override { Close(); }

  QlnDataSet::TQlnFieldDefs& FieldDefsQln() override { return defs_; }
  std::optional<std::string> QlnTableName() const override { return tableName_; }

  std::vector<Row> rows;
  bool readOnly = false;

  // The stored content of a blob field of row index.
  std::string Blob(size_t index, const std::string& field) {
    auto it = rows.at(index).blobs.find(FieldByName(field)->FieldNo());
    return it == rows[index].blobs.end() ? std::string() : it->second;
  }

 protected:
  int RowCount() const override { return static_cast<int>(rows.size()); }
  int32_t RowKey(int index) const override { return rows[static_cast<size_t>(index)].key; }
  void ReadRow(int index, data::TRecordBuffer buffer) override {
    std::memcpy(buffer, rows[static_cast<size_t>(index)].data.data(), static_cast<size_t>(recordSize_));
  }
  int GetRecordSize() override { return recordSize_; }
  bool GetCanModify() override { return !readOnly; }
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool) override {
    return Fetch(buffer, mode);
  }
  void InternalInitRecord(data::TRecordBuffer buffer) override {
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
  }
  void InternalOpen() override {
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (Fields().Count() == 0) CreateFields();
    BindFields(true);
    // The layout: every field that is not a blob gets its slot.
    offsets_.clear();
    recordSize_ = kHeadSize;
    for (int i = 0; i < Fields().Count(); ++i) {
      data::TField* field = Fields().Fields(i);
      if (field->FieldKind() != data::TFieldKind::fkData || IsBlob(*field)) continue;
      offsets_[field->FieldNo()] = recordSize_;
      recordSize_ += 1 + field->DataSize();
    }
    SetBookmarkSize(4);
    open_ = true;
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {
    defs_.Clear();
    for (const Column& column : columns_) {
      QlnDataSet::TQlnFieldDef* def = defs_.Add(column.Name, column.Type, column.Size, false);
      if (!column.Specification.empty()) def->SetSpecification(column.Specification);
    }
  }
  void InternalCancel() override { pending_.clear(); }
  void StoreNew(data::TRecordBuffer buffer, bool append) {
    int at = NewRowPosition(buffer, append);
    rows.insert(rows.begin() + at, Row{nextKey_++, std::vector<uint8_t>(buffer, buffer + recordSize_), {}});
    pos_ = at;
  }
  void InternalPost() override {
    data::TRecordBuffer buffer = ActiveBuffer();
    if (State() == data::TDataSetState::dsInsert) {
      StoreNew(buffer, GetBookmarkFlag(buffer) == data::TBookmarkFlag::bfEOF);
    } else {
      pos_ = PositionOf(KeyOf(buffer));
      rows[static_cast<size_t>(pos_)].data.assign(buffer, buffer + recordSize_);
    }
    Row& row = rows[static_cast<size_t>(pos_)];
    for (auto& [fieldNo, content] : pending_) row.blobs[fieldNo] = content;
    pending_.clear();
    for (int i = 0; i < Fields().Count(); ++i)
      if (auto* blob = dynamic_cast<data::TBlobField*>(Fields().Fields(i))) blob->SetModified(false);
  }
  void InternalDelete() override { rows.erase(rows.begin() + pos_); }
  void InternalAddRecord(data::TRecordBuffer buffer, bool append) override { StoreNew(buffer, append); }
  // Blob streams: reading gives the pending content of the edit, else the
  // stored one; writing (edit and insert only) replaces the pending one.
  std::unique_ptr<rtl::TStream> CreateBlobStream(data::TField& field, data::TBlobStreamMode mode) override {
    if (mode == data::TBlobStreamMode::bmRead) {
      auto it = pending_.find(field.FieldNo());
      read_ = it != pending_.end() ? it->second : Stored(field.FieldNo());
      return std::make_unique<fakeds::BlobStream>(read_);
    }
    return BlobWriteStream(field, [&]() -> std::string& { return pending_[field.FieldNo()]; });
  }
  bool GetFieldData(data::TField& field, void* out) override {
    if (GetStateBuffer() == nullptr) return false;
    if (IsBlob(field)) {
      auto it = pending_.find(field.FieldNo());
      return !(it != pending_.end() ? it->second : Stored(field.FieldNo())).empty();
    }
    return ReadSlot(field, out);
  }
  void SetFieldData(data::TField& field, const void* in) override { WriteSlot(field, in); }
  uint8_t* Slot(data::TField& field, data::TRecordBuffer buffer) override {
    return buffer + offsets_.at(field.FieldNo());
  }

 private:
  static bool IsBlob(const data::TField& field) { return dynamic_cast<const data::TBlobField*>(&field) != nullptr; }
  // The stored content of a blob field of the record shown (none for a
  // record being inserted).
  std::string Stored(int fieldNo) {
    data::TRecordBuffer buffer = GetStateBuffer();
    if (buffer == nullptr || GetBookmarkFlag(buffer) != data::TBookmarkFlag::bfCurrent) return {};
    int at = PositionOf(KeyOf(buffer));
    if (at < 0) return {};
    auto it = rows[static_cast<size_t>(at)].blobs.find(fieldNo);
    return it == rows[static_cast<size_t>(at)].blobs.end() ? std::string() : it->second;
  }

  std::vector<Column> columns_;
  std::optional<std::string> tableName_;
  QlnDataSet::TQlnFieldDefs defs_;
  std::map<int, int> offsets_;
  std::map<int, std::string> pending_;
  std::string read_;
  int recordSize_ = kHeadSize;
  int32_t nextKey_ = 1;
  bool open_ = false;
};

}  // namespace qlnmem
