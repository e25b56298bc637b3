// Blob fields: the field class of blob and wide-memo columns and the stream
// on their cached content.
#pragma once

#include <cstdint>
#include <string>

#include "QlnComponentsExport.h"
#include "QlnDataSet.h"
#include "platform/data/Fields.h"
#include "platform/RtlStreams.h"

namespace QlnDataSet {

// The field class of blob and wide-memo columns: a wide memo reads and
// writes UTF-16 text (two bytes per character), a blob bytes.
class QLN_COMPONENTS_EXPORT TQlnBlobField : public data::TBlobField {
  QLN_DATA_CLASS()
 public:
  explicit TQlnBlobField(data::TComponent* owner) : TBlobField(owner) {}
  // A wide-string variant for a wide-memo column, else a string variant.
  rtl::Variant AsVariant() const override;
  // The whole content as UTF-16: (size + 1) div 2 characters.
  std::u16string AsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;

 protected:
  // A wide-string variant goes through SetAsWideString.
  void SetVarValue(const rtl::Variant& value) override;

 private:
  bool WideMemo() const;
};

// A stream on the cached content of a blob field in the buffer of the
// dataset's state when it was made: without a buffer it stays closed
// (reads and writes do nothing, size 0). Read mode loads the content once
// (LoadBlob); write mode starts from an empty content, read-write from the
// stored one (so appends and patches work); both need the edit or insert
// state and a writable field. The first change (opening in write mode, or
// the first write or resize) marks the field modified and the cache slot
// changed and tells the framework (then, not when the stream goes: a
// destructor cannot pass on what a change handler raises); a read-write
// stream that wrote nothing leaves the blob as it was. The changed slots
// are written when the record is posted.
class QLN_COMPONENTS_EXPORT TQlnBlobStream : public rtl::TStream {
 public:
  TQlnBlobStream(TQlnDataSet& dataSet, data::TBlobField& field, data::TBlobStreamMode mode);
  ~TQlnBlobStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  int64_t Size() override;
  // Cuts or extends (with zeros) the content.
  void SetSize(int64_t size) override;

 private:
  std::string* Content();
  // The first change: the cache slot is marked changed, the field
  // modified, and the framework told.
  void MarkChanged();

  TQlnDataSet& dataSet_;
  data::TBlobField& field_;
  data::TBlobStreamMode mode_;
  data::TRecordBuffer buffer_ = nullptr;
  bool opened_ = false;
  int32_t position_ = 0;
  bool changed_ = false;
};

}  // namespace QlnDataSet
