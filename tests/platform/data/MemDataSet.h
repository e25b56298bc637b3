// An in-memory dataset over a list of rows (an integer "ID" and a string
// "Name" of 20 characters, and on request a memo "Notes") for the tests of
// the dataset protocol, and a spy data link that records the notifications
// it receives.
//
// Buffer layout: the head of TKeyedRowsDataSet (key and bookmark flag),
// then per field a presence byte and the value, then the calculated fields. Memo contents live beside the rows (notes, by key);
// the content written in an edit waits in the dataset until the post.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeDataSet.h"
#include "KeyedRowsDataSet.h"
#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"

namespace memds {

struct Row {
  int32_t key;  // unique, never reused: the bookmark
  int32_t id;
  std::string name;
  bool operator==(const Row&) const = default;
};

class TMemDataSet : public TKeyedRowsDataSet {
 public:
  explicit TMemDataSet(data::TComponent* owner = nullptr) : TKeyedRowsDataSet(owner) {}
  ~TMemDataSet() override { Close(); }

  std::vector<Row> rows;
  int32_t nextKey = 1;
  // Calls of the protocol, in order (only the ones the tests follow).
  std::vector<std::string> calls;
  // Makes InternalPost fail once with this message when set.
  std::string failPost;
  // The type of the "ID" column (ftInteger or ftAutoInc).
  data::TFieldType idType = data::TFieldType::ftInteger;
  // Adds the memo column "Notes" with blob streams over notes.
  bool withNotes = false;
  std::map<int32_t, std::string> notes;
  // The conditions that constraints name, by their text.
  std::map<std::string, std::function<bool(TMemDataSet&)>> conditions;

  void AddRow(int32_t id, const std::string& name) { rows.push_back({nextKey++, id, name}); }

 protected:
  static constexpr int kIdOffset = kHeadSize;
  static constexpr int kNameOffset = kIdOffset + 5;
  static constexpr int kDataSize = kNameOffset + 1 + 21;

  int RowCount() const override { return static_cast<int>(rows.size()); }
  int32_t RowKey(int index) const override { return rows[static_cast<size_t>(index)].key; }
  void ReadRow(int index, data::TRecordBuffer buffer) override {
    const Row& row = rows[static_cast<size_t>(index)];
    std::memset(buffer, 0, kDataSize);
    buffer[kIdOffset] = 1;
    std::memcpy(buffer + kIdOffset + 1, &row.id, 4);
    buffer[kNameOffset] = 1;
    std::memcpy(buffer + kNameOffset + 1, row.name.data(), std::min<size_t>(row.name.size(), 20));
  }
  int GetRecordSize() override { return kDataSize; }

  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool) override {
    // Each record read has its calculated fields; moving next or prior
    // skips the records the filter refuses.
    for (;;) {
      data::TGetResult result = Fetch(buffer, mode);
      if (result == data::TGetResult::grOK) CalculateFields(buffer);
      if (result != data::TGetResult::grOK || mode == data::TGetMode::gmCurrent || AcceptRecord(buffer)) return result;
    }
  }
  void InternalInitRecord(data::TRecordBuffer buffer) override {
    calls.push_back("InternalInitRecord");
    std::memset(buffer, 0, kDataSize);
  }
  void InternalOpen() override {
    calls.push_back("InternalOpen");
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (Fields().Count() == 0) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    open_ = true;
  }
  void InternalClose() override {
    calls.push_back("InternalClose");
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add("ID", idType, 0, true);
    FieldDefs().Add("Name", data::TFieldType::ftString, 20);
    if (withNotes) FieldDefs().Add("Notes", data::TFieldType::ftMemo);
  }
  void OpenCursor(bool infoQuery) override {
    calls.push_back(infoQuery ? "OpenCursor(true)" : "OpenCursor(false)");
    TDataSet::OpenCursor(infoQuery);
  }
  void InternalInsert() override { calls.push_back("InternalInsert"); }
  void InternalEdit() override { calls.push_back("InternalEdit:" + std::to_string(pos_)); }
  void InternalCancel() override {
    calls.push_back("InternalCancel");
    ForgetNotes();
  }
  Row RowOf(data::TRecordBuffer buffer) const {
    Row row{0, 0, {}};
    std::memcpy(&row.key, buffer, 4);
    std::memcpy(&row.id, buffer + kIdOffset + 1, 4);
    row.name = reinterpret_cast<const char*>(buffer + kNameOffset + 1);
    return row;
  }
  void StoreNew(data::TRecordBuffer buffer, bool append) {
    Row row = RowOf(buffer);
    row.key = nextKey++;
    int at = NewRowPosition(buffer, append);
    rows.insert(rows.begin() + at, row);
    pos_ = at;
    StoreNotes(row.key);
  }
  void InternalPost() override {
    calls.push_back("InternalPost");
    if (!failPost.empty()) {
      std::string message = failPost;
      failPost.clear();
      data::DatabaseError(message, Name());
    }
    data::TRecordBuffer buffer = ActiveBuffer();
    if (State() == data::TDataSetState::dsInsert) {
      StoreNew(buffer, GetBookmarkFlag(buffer) == data::TBookmarkFlag::bfEOF);
      return;
    }
    Row row = RowOf(buffer);
    int at = PositionOf(row.key);
    rows[static_cast<size_t>(at)] = row;
    pos_ = at;
    StoreNotes(row.key);
  }
  void InternalDelete() override {
    calls.push_back("InternalDelete");
    rows.erase(rows.begin() + pos_);
  }
  void InternalAddRecord(data::TRecordBuffer buffer, bool append) override {
    calls.push_back("InternalAddRecord");
    StoreNew(buffer, append);
  }
  // Field values: data fields in the record part, calculated ones in the
  // calculated part after it.
  uint8_t* Slot(data::TField& field, data::TRecordBuffer buffer) override {
    if (field.Calculated() || field.Lookup()) return buffer + kDataSize + field.Offset();
    return buffer + (field.FieldNo() == 1 ? kIdOffset : kNameOffset);
  }
  bool EvaluateConstraint(const data::TCheckConstraint& constraint) override {
    calls.push_back("EvaluateConstraint:" + constraint.CustomConstraint());
    return conditions.at(constraint.CustomConstraint())(*this);
  }
  // Memo streams: reading gives the pending content of the edit, else the
  // stored one; writing (edit and insert only) replaces the pending one.
  std::unique_ptr<rtl::TStream> CreateBlobStream(data::TField& field, data::TBlobStreamMode mode) override {
    if (!withNotes) return TDataSet::CreateBlobStream(field, mode);
    auto& blob = dynamic_cast<data::TBlobField&>(field);
    if (mode == data::TBlobStreamMode::bmRead) {
      readNotes_ = blob.Modified() ? pendingNotes_ : StoredNotes();
      return std::make_unique<fakeds::BlobStream>(readNotes_);
    }
    return BlobWriteStream(field, [this]() -> std::string& { return pendingNotes_; });
  }
  bool GetFieldData(data::TField& field, void* out) override {
    if (GetStateBuffer() == nullptr) return false;
    if (field.FieldNo() == 3) return !StoredNotes().empty();
    return ReadSlot(field, out);
  }
  void SetFieldData(data::TField& field, const void* in) override { WriteSlot(field, in); }
  void ClearCalcFields(data::TRecordBuffer buffer) override {
    std::memset(buffer + kDataSize, 0, static_cast<size_t>(CalcFieldsSize()));
  }

 private:
  data::TBlobField* NotesField() const {
    return withNotes ? dynamic_cast<data::TBlobField*>(FindField("Notes")) : nullptr;
  }
  std::string StoredNotes() {
    data::TRecordBuffer buffer = GetStateBuffer();
    if (buffer == nullptr) return {};
    auto it = notes.find(RowOf(buffer).key);
    return it == notes.end() ? std::string() : it->second;
  }
  void StoreNotes(int32_t key) {
    if (data::TBlobField* field = NotesField(); field != nullptr && field->Modified()) notes[key] = pendingNotes_;
    ForgetNotes();
  }
  void ForgetNotes() {
    if (data::TBlobField* field = NotesField()) field->SetModified(false);
    pendingNotes_.clear();
  }

  bool open_ = false;
  std::string pendingNotes_;
  std::string readNotes_;
};

// Records every notification as a line: "active", "record", "record:<field>",
// "changed", "scrolled:<n>", "layout", "editing", "check", "update".
class SpyLink : public data::TDataLink {
 public:
  std::vector<std::string> events;
  // The IDs of the rows in the link's window, read through SetActiveRecord.
  std::vector<int> WindowIds() {
    std::vector<int> ids;
    int saved = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      ids.push_back(DataSet()->FieldByName("ID")->AsInteger());
    }
    SetActiveRecord(saved);
    return ids;
  }

 protected:
  void ActiveChanged() override { events.push_back("active"); }
  void RecordChanged(data::TField* field) override {
    events.push_back(field ? "record:" + field->FieldName() : "record");
  }
  void CheckBrowseMode() override { events.push_back("check"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int distance) override { events.push_back("scrolled:" + std::to_string(distance)); }
  void LayoutChanged() override { events.push_back("layout"); }
  void EditingChanged() override { events.push_back("editing"); }
  void UpdateData() override { events.push_back("update"); }
};

// The dataset "People" with the rows (10, "Row1") .. (rows * 10, "Row<rows>")
// followed by a spy link of linkBuffers rows.
struct Fixture {
  TMemDataSet ds;
  data::TDataSource source{nullptr};
  SpyLink link;
  // The scroll events, once TrackScrolls has run: "before", "after".
  std::vector<std::string> scrolls;

  explicit Fixture(int rows, int linkBuffers = 1) {
    ds.SetName("People");
    for (int i = 1; i <= rows; ++i) ds.AddRow(i * 10, "Row" + std::to_string(i));
    source.SetDataSet(&ds);
    link.SetBufferCount(linkBuffers);
    link.SetDataSource(&source);
  }
  int Id() { return ds.FieldByName("ID")->AsInteger(); }
  void TrackScrolls() {
    ds.BeforeScroll = [this](data::TDataSet&) { scrolls.push_back("before"); };
    ds.AfterScroll = [this](data::TDataSet&) { scrolls.push_back("after"); };
  }
  // Forgets the events seen so far.
  void Clear() {
    link.events.clear();
    scrolls.clear();
  }
};

// The message of the EDatabaseError that action raises; "" when it raises
// none.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const data::EDatabaseError& e) {
    return e.what();
  }
  return {};
}

// Adds a persistent field of the kind to the dataset.
inline data::TField* AddField(data::TDataSet& ds, data::TField* field, const std::string& name, data::TFieldKind kind) {
  field->SetFieldName(name);
  field->SetFieldKind(kind);
  ds.Fields().Add(field);
  return field;
}

}  // namespace memds
