// The navigation that the in-memory test datasets share: rows in memory,
// each with a unique key that is never reused (the bookmark), a position
// among them, and the record buffers' head.
//
// Buffer head: the row's key (4 bytes), then the bookmark flag (1 byte);
// the dataset's own layout follows from byte 5.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FakeDataSet.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"

namespace memds {

class TKeyedRowsDataSet : public data::TDataSet {
 public:
  using TDataSet::TDataSet;
  // The current row's index: -1 before the first row, the row count after
  // the last one.
  int Position() const { return pos_; }

 protected:
  static constexpr int kHeadSize = 5;

  virtual int RowCount() const = 0;
  virtual int32_t RowKey(int index) const = 0;
  // Fills the dataset's part of buffer (from byte kHeadSize) with row index.
  virtual void ReadRow(int index, data::TRecordBuffer buffer) = 0;

  // Moves as mode says and reads the row there (key and flag included).
  data::TGetResult Fetch(data::TRecordBuffer buffer, data::TGetMode mode) {
    int n = RowCount();
    switch (mode) {
      case data::TGetMode::gmNext:
        if (pos_ + 1 >= n) {
          pos_ = n;
          return data::TGetResult::grEOF;
        }
        ++pos_;
        break;
      case data::TGetMode::gmPrior:
        if (pos_ - 1 < 0) {
          pos_ = -1;
          return data::TGetResult::grBOF;
        }
        pos_ = std::min(pos_, n) - 1;
        break;
      case data::TGetMode::gmCurrent:
        if (pos_ < 0) return data::TGetResult::grBOF;
        if (pos_ >= n) return data::TGetResult::grEOF;
        break;
    }
    ReadRow(pos_, buffer);
    int32_t key = RowKey(pos_);
    std::memcpy(buffer, &key, 4);
    buffer[4] = static_cast<uint8_t>(data::TBookmarkFlag::bfCurrent);
    return data::TGetResult::grOK;
  }

  // The index of the row with key, -1 when none. Rows that were only
  // added stand at their key's place.
  int PositionOf(int32_t key) const {
    if (key >= 1 && key <= RowCount() && RowKey(key - 1) == key) return key - 1;
    for (int i = 0; i < RowCount(); ++i)
      if (RowKey(i) == key) return i;
    return -1;
  }
  static int32_t KeyOf(const uint8_t* buffer) {
    int32_t key;
    std::memcpy(&key, buffer, 4);
    return key;
  }
  // Where the new record of buffer goes: the end when appended, else
  // before the record it was inserted at (the first place at the start).
  int NewRowPosition(data::TRecordBuffer buffer, bool append) {
    if (append) return RowCount();
    switch (GetBookmarkFlag(buffer)) {
      case data::TBookmarkFlag::bfBOF:
        return 0;
      case data::TBookmarkFlag::bfInserted: {
        int found = PositionOf(KeyOf(buffer));
        return found >= 0 ? found : RowCount();
      }
      default:
        return RowCount();
    }
  }

  // The slot of a field that is not a blob in buffer: a presence byte,
  // then the field's data bytes.
  virtual uint8_t* Slot(data::TField& field, data::TRecordBuffer buffer) = 0;
  // The field's value in the record buffer of the state, through its slot.
  bool ReadSlot(data::TField& field, void* out) {
    data::TRecordBuffer buffer = GetStateBuffer();
    if (buffer == nullptr) return false;
    uint8_t* slot = Slot(field, buffer);
    if (slot[0] == 0) return false;
    if (out) std::memcpy(out, slot + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }
  void WriteSlot(data::TField& field, const void* in) {
    data::TRecordBuffer buffer = GetStateBuffer();
    if (buffer == nullptr) data::DatabaseError(data::SNotEditing, Name());
    uint8_t* slot = Slot(field, buffer);
    slot[0] = in != nullptr;
    std::memset(slot + 1, 0, static_cast<size_t>(field.DataSize()));
    if (in) std::memcpy(slot + 1, in, static_cast<size_t>(field.DataSize()));
    FieldChanged(field);
  }

  // A stream that writes the content of a blob field anew (edit and insert
  // only): the content (contentOf(), asked once the state is checked) is
  // emptied, the field marked modified and changed.
  template <class ContentOf>
  std::unique_ptr<rtl::TStream> BlobWriteStream(data::TField& field, ContentOf contentOf) {
    if (State() != data::TDataSetState::dsEdit && State() != data::TDataSetState::dsInsert)
      data::DatabaseError(data::SNotEditing, Name());
    std::string& content = contentOf();
    content.clear();
    dynamic_cast<data::TBlobField&>(field).SetModified(true);
    FieldChanged(field);
    return std::make_unique<fakeds::BlobStream>(content);
  }

  data::TRecordBuffer AllocRecordBuffer() override {
    return static_cast<data::TRecordBuffer>(std::calloc(static_cast<size_t>(GetRecordSize() + CalcFieldsSize()), 1));
  }
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override {
    std::free(buffer);
    buffer = nullptr;
  }
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = RowCount(); }
  void InternalSetToRecord(data::TRecordBuffer buffer) override {
    switch (GetBookmarkFlag(buffer)) {
      case data::TBookmarkFlag::bfBOF:
        pos_ = -1;
        break;
      case data::TBookmarkFlag::bfEOF:
        pos_ = RowCount();
        break;
      default:
        InternalGotoBookmark(buffer);
    }
  }
  void InternalGotoBookmark(const uint8_t* bookmark) override {
    int at = PositionOf(KeyOf(bookmark));
    if (at < 0) data::DatabaseError("Bookmark not found", Name());
    pos_ = at;
  }
  void GetBookmarkData(data::TRecordBuffer buffer, uint8_t* out) override { std::memcpy(out, buffer, 4); }
  void SetBookmarkData(data::TRecordBuffer buffer, const uint8_t* in) override { std::memcpy(buffer, in, 4); }
  data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer buffer) override {
    return static_cast<data::TBookmarkFlag>(buffer[4]);
  }
  void SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag value) override {
    buffer[4] = static_cast<uint8_t>(value);
  }
  bool BookmarkValid(const uint8_t* bookmark) override { return PositionOf(KeyOf(bookmark)) >= 0; }
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) override {
    return PositionOf(KeyOf(a)) - PositionOf(KeyOf(b));
  }
  int GetRecordCount() override { return RowCount(); }
  int GetRecNo() override {
    data::TRecordBuffer buffer = ActiveBuffer();
    if (buffer == nullptr || GetBookmarkFlag(buffer) != data::TBookmarkFlag::bfCurrent) return -1;
    return PositionOf(KeyOf(buffer)) + 1;
  }

  int pos_ = -1;
};

}  // namespace memds
