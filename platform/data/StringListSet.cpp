/*
 * Presents the lines of a string list as a read-only, one-field dataset. Opening fixes the record
 * size and the number of visible lines; GetRecord then moves position_ and copies one line plus
 * its index into a record buffer. Field reads, record numbers and repositioning work from that
 * buffer, so the stored index ties a buffered record back to its line.
 */
#include "platform/data/StringListSet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/data/DbConsts.h"

namespace data {

const TClassInfo& TStringListSet::StaticClass() {
  static const TClassInfo info("TStringListSet", &TDataSet::StaticClass());
  return info;
}

TStringListSet::TStringListSet(TComponent* owner) : TDataSet(owner) {}

// Closing must happen here: once the base destructor runs, virtual calls no longer reach this
// class's InternalClose.
TStringListSet::~TStringListSet() { Close(); }

TRecordBuffer TStringListSet::AllocRecordBuffer() {
  // The calculated part, which this set leaves empty, follows the index.
  auto* buffer = static_cast<TRecordBuffer>(std::calloc(static_cast<size_t>(recordSize_ + 1 + 4 + CalcFieldsSize()), 1));
  if (buffer == nullptr) throw rtl::EOutOfMemory("Out of memory");
  return buffer;
}

void TStringListSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  std::free(buffer);
  buffer = nullptr;
}

// The index follows the text and its zero byte: with recordSize_ 20 it fills bytes 21 to 24. That
// offset may be unaligned, hence memcpy.
int32_t TStringListSet::LineIndex(TRecordBuffer buffer) const {
  int32_t index;
  std::memcpy(&index, buffer + recordSize_ + 1, 4);
  return index;
}

void TStringListSet::InternalOpen() {
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (Fields().Count() == 0) CreateFields();
  BindFields(true);
  SetBookmarkSize(0);
  recordSize_ = FieldDefs().Count() > 0 ? std::max(FieldDefs().Items(0)->Size(), 0) : 0;
  recordCount_ = list_.Count();
  position_ = -1;
  open_ = true;
}

void TStringListSet::InternalClose() {
  open_ = false;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
}

// Lines added after opening stay hidden, while removed ones shorten the set: opened with 5, a list
// of 8 gives 5 and a list of 3 gives 3.
int TStringListSet::LineCount() const { return std::min(recordCount_, list_.Count()); }

TGetResult TStringListSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  int count = LineCount();
  if (position_ > count) position_ = count;
  switch (mode) {
    case TGetMode::gmNext:
      if (position_ < count - 1) ++position_;
      else return TGetResult::grEOF;
      break;
    case TGetMode::gmPrior:
      if (position_ > 0) --position_;
      else return TGetResult::grBOF;
      break;
    case TGetMode::gmCurrent:
      break;
  }
  if (position_ >= count) return TGetResult::grEOF;
  if (position_ < 0) return TGetResult::grBOF;
  std::string line = list_.Get(position_);
  // Clearing one byte more than the text area keeps even a line cut at recordSize_
  // zero-terminated.
  std::memset(buffer, 0, static_cast<size_t>(recordSize_ + 1));
  std::memcpy(buffer, line.data(), std::min<size_t>(line.size(), static_cast<size_t>(recordSize_)));
  auto index = static_cast<int32_t>(position_);
  std::memcpy(buffer + recordSize_ + 1, &index, 4);
  return TGetResult::grOK;
}

void TStringListSet::InternalSetToRecord(TRecordBuffer buffer) {
  int32_t index = LineIndex(buffer);
  if (index >= 0 && index < LineCount()) position_ = index;
  else if (index == -1) position_ = LineCount();
}

bool TStringListSet::GetFieldData(TField& field, void* buffer) {
  TRecordBuffer record = open_ ? GetStateBuffer() : nullptr;
  // Only the first field holds the line; any other has no value.
  if (record == nullptr || field.FieldNo() != 1) return false;
  // A null buffer only asks whether there is a value; an empty line counts as one.
  if (buffer != nullptr) {
    auto size = static_cast<size_t>(field.DataSize());
    if (size == 0) return true;
    auto length = std::min(std::strlen(reinterpret_cast<const char*>(record)), size - 1);
    std::memset(buffer, 0, size);
    std::memcpy(buffer, record, length);
  }
  return true;
}

void TStringListSet::SetFieldData(TField&, const void*) { DatabaseError(SDataSetReadOnly, Name()); }

int TStringListSet::GetRecNo() {
  TRecordBuffer record = GetStateBuffer();
  return record != nullptr ? LineIndex(record) + 1 : 1;
}

void TStringListSet::SetRecNo(int value) {
  CheckBrowseMode();
  if (LineCount() == 0) return;
  DoBeforeScroll();
  // Record numbers start at 1 and are clamped: with 3 lines, 0 selects position 0 and 9 selects
  // position 2.
  position_ = std::clamp(value, 1, LineCount()) - 1;
  Resync(rmCenter);
  DoAfterScroll();
}

// Compares the key with whole lines, ignoring field names and options; the first match wins, and
// without one the current record stays.
bool TStringListSet::Locate(const std::string&, const rtl::Variant& keyValues, uint8_t) {
  CheckBrowseMode();
  std::string key = VarToStr(keyValues);
  for (int i = 0; i < LineCount(); ++i) {
    if (SameName(list_.Get(i), key)) {
      SetRecNo(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace data
