// Blob fields: the stream on a blob's cached content, the dataset's making
// of it, and the blob field class.
#include "QlnDataSetBlobs.h"

#include <algorithm>
#include <cstring>

#include "QlnDataSetInternal.h"
#include "platform/data/DbConsts.h"

namespace QlnDataSet {

using data::TDataSetState;
using data::TRecordBuffer;

// --- the stream

std::unique_ptr<rtl::TStream> TQlnDataSet::CreateBlobStream(data::TField& field, data::TBlobStreamMode mode) {
  // The cast is by reference type, so a field that is no blob field gives nullptr and falls to the
  // base class instead of raising.
  auto* blob = dynamic_cast<data::TBlobField*>(&field);
  if (blob == nullptr) return TDataSet::CreateBlobStream(field, mode);
  return std::make_unique<TQlnBlobStream>(*this, *blob, mode);
}

// Binds the stream to the buffer of the dataset's current state. Each early return leaves opened_
// false, which the other methods test before they touch the cache; a failed check raises instead,
// so no stream is made.
TQlnBlobStream::TQlnBlobStream(TQlnDataSet& dataSet, data::TBlobField& field, data::TBlobStreamMode mode)
    : dataSet_(dataSet), field_(field), mode_(mode) {
  buffer_ = dataSet.GetStateBuffer();
  if (buffer_ == nullptr || field.FieldKind() != data::TFieldKind::fkData) return;
  if (mode != data::TBlobStreamMode::bmRead) {
    // These checks run before the slot is asked for, so a refused write leaves the cache
    // untouched.
    if (field.ReadOnly()) data::DatabaseErrorFmt(data::SFieldReadOnly, {field.DisplayName()});
    const TDataSetState state = dataSet.State();
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)
      data::DatabaseError(data::SNotEditing, dataSet.Name());
  }
  TQlnDataSet::TBlobSlot* slot = dataSet.BlobSlot(buffer_, field, true);
  // Read and read-write start from the stored content (loaded once); write
  // replaces it from the start.
  if (!slot->loaded && (mode != data::TBlobStreamMode::bmWrite || field.Modified())) {
    dataSet.LoadBlobOf(buffer_, field, slot->content);
    slot->loaded = true;
  }
  // Set before the write-mode block, because MarkChanged may reach change handlers and the stream
  // has to be usable by then.
  opened_ = true;
  if (mode == data::TBlobStreamMode::bmWrite) {
    // An emptied slot counts as loaded: otherwise a later read stream would fetch the stored
    // content over it.
    slot->content.clear();
    slot->loaded = true;
    MarkChanged();
  }
}

TQlnBlobStream::~TQlnBlobStream() = default;

// Looks the slot up again at each call rather than keeping a pointer, so the stream holds no
// address into the cache between calls. Answers nullptr for a closed stream.
std::string* TQlnBlobStream::Content() {
  if (!opened_) return nullptr;
  return &dataSet_.BlobSlot(buffer_, field_, true)->content;
}

void TQlnBlobStream::MarkChanged() {
  if (changed_) return;
  // Set before FieldChanged, so a write made from a change handler on this stream, or a handler
  // that raises, does not bring a second notice.
  changed_ = true;
  dataSet_.BlobSlot(buffer_, field_, true)->changed = true;
  field_.SetModified(true);
  dataSet_.FieldChanged(field_);
}

int32_t TQlnBlobStream::Read(void* buffer, int32_t count) {
  std::string* content = Content();
  if (content == nullptr || count <= 0) return 0;
  // Negative when the position lies past the end; the clamp then makes it 0. With 10 bytes of
  // content, position 8 and count 5, available is 2 and two bytes are copied.
  const int64_t available = static_cast<int64_t>(content->size()) - position_;
  const auto n = static_cast<int32_t>(std::clamp<int64_t>(available, 0, count));
  if (n > 0) std::memcpy(buffer, content->data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TQlnBlobStream::Write(const void* buffer, int32_t count) {
  if (!opened_ || mode_ == data::TBlobStreamMode::bmRead || count <= 0) return 0;
  // The sum is made in 64 bits, since position plus count could overflow an int32_t. The check
  // comes before MarkChanged: a refused write marks nothing.
  if (int64_t{position_} + count > MaxBlobContentSize) throw rtl::EWriteError("Blob content too large");
  MarkChanged();
  // Fetched after MarkChanged, whose handlers may have changed the cache. If the position lies
  // past the end, the resize fills the gap with zeros.
  std::string& content = *Content();
  // What lay after the written range is dropped.
  content.resize(static_cast<size_t>(position_) + static_cast<size_t>(count));
  std::memcpy(content.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TQlnBlobStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  const int64_t target = TargetPosition(offset, origin, position_, Size());
  // The limit is checked before the position is narrowed to 32 bits.
  if (target > MaxBlobContentSize) throw rtl::EStreamError("Seek beyond the largest blob");
  position_ = static_cast<int32_t>(target);
  return position_;
}

int64_t TQlnBlobStream::Size() {
  std::string* content = Content();
  return content != nullptr ? static_cast<int64_t>(content->size()) : 0;
}

void TQlnBlobStream::SetSize(int64_t size) {
  if (!opened_ || mode_ == data::TBlobStreamMode::bmRead) return;
  if (size < 0 || size > MaxBlobContentSize) throw rtl::EStreamError("Invalid blob size");
  MarkChanged();
  Content()->resize(static_cast<size_t>(size));
  // A cut pulls the position back to the new end: position 50 with size 20 becomes 20. Growing
  // leaves it where it is.
  position_ = std::min<int32_t>(position_, static_cast<int32_t>(size));
}

// --- the blob field

const data::TClassInfo& TQlnBlobField::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TQlnBlobField", &data::TBlobField::StaticClass());
    // Lets the framework create the field from its class information alone.
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TQlnBlobField(owner); };
    return i;
  }();
  return info;
}

// Without a dataset, or with one of another class, the cast gives nullptr and the field is treated
// as a plain blob.
bool TQlnBlobField::WideMemo() const {
  const auto* dataSet = dynamic_cast<const TQlnDataSet*>(DataSet());
  return dataSet != nullptr && dataSet->ColumnType(FieldNo()) == TQlnDataType::dtWideMemo;
}

rtl::Variant TQlnBlobField::AsVariant() const {
  if (!WideMemo()) return TBlobField::AsVariant();
  return IsNull() ? data::VarNull() : data::VarFromOleStr(AsWideString());
}

std::u16string TQlnBlobField::AsWideString() const {
  const std::string bytes = ReadAll();
  // Rounds up so an odd last byte is kept: 5 bytes give 3 characters, the last one's second byte
  // staying zero.
  std::u16string text((bytes.size() + 1) / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), bytes.size());
  return text;
}

// The length is passed in bytes and without a terminator, so 3 characters store 6 bytes.
void TQlnBlobField::SetAsWideString(const std::u16string& value) { WriteAll(value.data(), value.size() * 2); }

void TQlnBlobField::SetVarValue(const rtl::Variant& value) {
  if (value.VType == rtl::varOleStr) {
    SetAsWideString(data::VarToWideStr(value));
    return;
  }
  TBlobField::SetVarValue(value);
}

}  // namespace QlnDataSet
