// A read-only dataset over a string list: one record per line.
//
// The record is the line's text; the first field definition (which the
// user adds before opening) receives it, cut to the field's size, and its
// size is the record size. There are no bookmarks; the record number is
// the line's index + 1 (1 when there is no record), and setting it moves
// to that line (a number beyond the lines to the nearest line). The list
// may change while the dataset is open: lines beyond the list's end read as
// the end of the data. No record can be added, changed or deleted
// (CanModify is false whatever ReadOnly says: the set keeps no edits).
//
// Record buffer: the text (record size + 1 bytes, zero-terminated), then
// the line's index (32-bit signed, 0-based), then room for the calculated
// part, which stays empty: calculated fields have no value in this set.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/data/DbStrings.h"

namespace data {

class TStringListSet : public TDataSet {
  QLN_DATA_CLASS()
 public:
  explicit TStringListSet(TComponent* owner);
  ~TStringListSet() override;

  TStringList& Lines() { return list_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }

  // The key value's text searched as a whole line, the first match without
  // regard to case; the key fields and the options are not used.
  [[nodiscard]] bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options) override;

  [[nodiscard]] bool GetFieldData(TField& field, void* buffer) override;
  // Refused: the set is read-only.
  void SetFieldData(TField& field, const void* buffer) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  int GetRecordSize() override { return recordSize_; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalFirst() override { position_ = -1; }
  void InternalLast() override { position_ = LineCount(); }
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t*) override {}
  void GetBookmarkData(TRecordBuffer, uint8_t*) override {}
  void SetBookmarkData(TRecordBuffer, const uint8_t*) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return TBookmarkFlag::bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  int CompareBookmarks(const uint8_t*, const uint8_t*) override { return 0; }
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  // The definitions are the user's.
  void InternalInitFieldDefs() override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalAddRecord(TRecordBuffer, bool) override {}
  bool GetCanModify() override { return false; }
  int GetRecordCount() override { return list_.Count(); }
  int GetRecNo() override;
  void SetRecNo(int value) override;

  // The lines the records range over: those at the open still in the list.
  int LineCount() const;
  // The line index of a buffer.
  int32_t LineIndex(TRecordBuffer buffer) const;

 private:
  TStringList list_;
  bool open_ = false;
  bool readOnly_ = true;
  int position_ = -1;
  int recordCount_ = 0;
  int recordSize_ = 0;
};

}  // namespace data
