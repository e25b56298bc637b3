// A dataset double for the tests of fields and definitions: one record
// buffer with a presence byte and the field's value bytes per field, blob
// contents beside it, and counters of the calls made through
// IDataSetAccess.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/data/Fields.h"

namespace fakeds {

// A stream over one blob content of the double.
class BlobStream : public rtl::TStream {
 public:
  // Keeps a reference, so the content must outlive the stream. The double's contents are std::map
  // values, which stay in place when other fields are added.
  explicit BlobStream(std::string& content) : content_(content) {}
  int32_t Read(void* buffer, int32_t count) override {
    // At or past the end nothing is read. Otherwise the count is cut to what is left: with 7 bytes
    // of content and position 5, a request for 10 gives 2.
    if (count <= 0 || position_ >= static_cast<int64_t>(content_.size())) return 0;
    auto n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(content_.size()) - position_));
    std::memcpy(buffer, content_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    // Writing cuts the content at the position first, so whatever followed is lost: "abcdef"
    // written with "XY" at position 2 becomes "abXY". A position past the end is first filled up
    // with zero bytes.
    content_.resize(static_cast<size_t>(position_));
    content_.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    position_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    position_ = TargetPosition(offset, origin, position_, Size());
    return position_;
  }
  int64_t Size() override { return static_cast<int64_t>(content_.size()); }
  void SetSize(int64_t size) override { content_.resize(static_cast<size_t>(size)); }

 private:
  std::string& content_;
  int64_t position_ = 0;
};

class TFakeDataSet : public data::TComponent, public data::IDataSetAccess {
 public:
  explicit TFakeDataSet(const std::string& name) : TComponent(nullptr), fields(this) { SetName(name); }

  data::TComponent& DataSetComponent() override { return *this; }
  data::TDataSetState State() const override { return state; }

  bool GetFieldData(data::TField& field, void* buffer) override {
    auto it = values.find(&field);
    // A null buffer asks just whether there is a value; otherwise the caller's buffer must hold
    // all the stored bytes.
    if (it == values.end() || !it->second.present) return false;
    if (buffer) std::memcpy(buffer, it->second.bytes.data(), it->second.bytes.size());
    return true;
  }
  void SetFieldData(data::TField& field, const void* buffer) override {
    Value& v = values[&field];
    // A null buffer stores null, yet leaves DataSize() zero bytes behind. A real buffer must have
    // at least DataSize() bytes, as that many are copied whatever the value's own length.
    v.present = buffer != nullptr;
    v.bytes.assign(static_cast<size_t>(field.DataSize()), 0);
    if (buffer) std::memcpy(v.bytes.data(), buffer, v.bytes.size());
    // Comes after the store, so that an OnChange handler reading the field sees the new value.
    field.Change();
  }
  std::unique_ptr<rtl::TStream> CreateBlobStream(data::TField& field, data::TBlobStreamMode mode) override {
    std::string& content = blobs[&field];
    // Opening for writing empties the content at once, before a byte is written, and marks the
    // field modified. Other modes leave both alone.
    if (mode == data::TBlobStreamMode::bmWrite) {
      content.clear();
      if (auto* blob = dynamic_cast<data::TBlobField*>(&field)) blob->SetModified(true);
    }
    return std::make_unique<BlobStream>(content);
  }
  void InitFieldDefs() override { ++initFieldDefsCalls; }
  void UpdateIndexDefs() override { ++updateIndexDefsCalls; }
  void DefChanged(data::TPersistent*) override { ++defChangedCalls; }
  const data::TClassInfo* GetFieldClass(data::TFieldType type) override { return data::DefaultFieldClass(type); }
  void RefreshLookupList(data::TField& field) override { field.LookupList().Clear(); }

  // The bytes last stored for a field (empty when none).
  std::vector<uint8_t> Bytes(data::TField& field) { return values[&field].bytes; }
  // Stores raw bytes as the field's value.
  void Put(data::TField& field, std::vector<uint8_t> bytes) { values[&field] = Value{true, std::move(bytes)}; }

  struct Value {
    bool present = false;
    std::vector<uint8_t> bytes;
  };
  // Starts in edit state so that tests can write values without further setup.
  data::TDataSetState state = data::TDataSetState::dsEdit;
  data::TFields fields;
  std::map<data::TField*, Value> values;
  std::map<data::TField*, std::string> blobs;
  int initFieldDefsCalls = 0;
  int updateIndexDefsCalls = 0;
  int defChangedCalls = 0;
};

}  // namespace fakeds
