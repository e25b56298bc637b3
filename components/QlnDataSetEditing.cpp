// The dataset base: field data through the engine's record-field calls,
// expressions, constraints, and inserting, editing, posting, cancelling
// and deleting records.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"
#include "platform/RtlDateTime.h"
#include "platform/ScopeExit.h"
#include "platform/data/DbConsts.h"
#include "platform/vlShared.h"

namespace QlnDataSet {

using data::TDataSetState;
using data::TRecordBuffer;
using QlnEngineCalls::Engine;

namespace {

// The longest texts: a short string, a wide string column, an expression
// result.
constexpr size_t MaxShortString = 255;
// Counted in characters without the closing zero; SetFieldData sizes its scratch value from it.
constexpr int32_t MaxWideString = 127;
// Counted without the closing zero, so the result buffer is one element larger.
constexpr int16_t MaxResultChars = 255;
// Token buffers of expressions and conditions.
constexpr int32_t TokenBufferSize = 1024;
// Decimals of a number an expression answers.
constexpr int16_t ResultDecimals = 2;
// A time column holds minutes while its field holds milliseconds: 90 minutes are 5400000.
constexpr int32_t MSecsPerMinute = 60000;


}  // namespace

// --- reading and writing field values

bool TQlnDataSet::GetFieldData(data::TField& field, void* buffer) {
  // Answers whether the field has a value and copies it when buffer is given; a null buffer asks
  // for presence alone. Fields without a column number are read from the area behind the record,
  // placed columns straight from the record's bytes, and the rest through the engine.
  TRecordBuffer record = GetStateBuffer();
  if (record == nullptr) return false;
  if (field.FieldNo() < 1) {
    const TDataSetState state = State();
    if (state != TDataSetState::dsBrowse && state != TDataSetState::dsEdit && state != TDataSetState::dsInsert &&
        state != TDataSetState::dsCalcFields && state != TDataSetState::dsBlockRead)
      return false;
    // Such a field takes one presence byte followed by its value, in the space after the engine's
    // record of recordSize_ bytes. SetFieldData writes the same layout.
    const uint8_t* place = record + recordSize_ + field.Offset();
    if (place[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, place + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }
  // The return value tells whether the short way could serve this column, found whether there is a
  // value. Only a false return goes on to the engine.
  if (bool found = false; ReadPlacedField(field, record, buffer, found)) return found;
  const auto& engine = Engine();
  const int32_t fieldNo = field.FieldNo();
  // Each representation is read into just the room it takes: a number into
  // eight bytes, a short string into 256, a text or a wide text straight
  // into the field's own buffer (the engine cuts it to that size).
  alignas(8) std::array<uint8_t, 8> number{};
  int32_t isNull = 1;
  auto read = [&](int32_t mode, void* into, int32_t size) {
    // isNull is shared by all cases and refreshed by each read, so it has to be tested after the
    // read it belongs to.
    const int16_t r = engine.QlnTableGetRecordField(handle_, record, fieldNo, mode, into, size, &isNull);
    if (r < 0) EngineErrorFmt(QlnConsts::SReadingField, {field.FieldName()}, r);
  };
  auto readNumber = [&](int32_t mode) { read(mode, number.data(), static_cast<int32_t>(number.size())); };
  // A text read for its presence only still goes through the engine (which
  // reports a bad field); two bytes hold an empty wide text.
  std::array<uint8_t, 2> probe{};
  auto intoField = [&]() -> std::pair<void*, int32_t> {
    if (buffer == nullptr) return {probe.data(), static_cast<int32_t>(probe.size())};
    return {buffer, std::max(field.DataSize(), 2)};
  };
  switch (ColumnType(fieldNo)) {
    case TQlnDataType::dtString:
    case TQlnDataType::dtEnum: {
      std::array<uint8_t, MaxShortString + 1> text;
      // The first byte is the length and the characters follow without a zero. Setting it to 0
      // makes the text empty should the engine leave the buffer alone.
      text[0] = 0;
      read(QLN_FIELD_SHORT_STRING, text.data(), static_cast<int32_t>(text.size()));
      // An enumeration without a value has no text.
      if (ColumnType(fieldNo) == TQlnDataType::dtEnum && (isNull != 0 || text[0] == 0)) return false;
      if (buffer != nullptr) {
        // One byte is kept for the closing zero: a text of 30 characters in a field with DataSize
        // 21 is cut to 20.
        const size_t n = std::min<size_t>(text[0], static_cast<size_t>(std::max(field.DataSize() - 1, 0)));
        std::memcpy(buffer, text.data() + 1, n);
        static_cast<char*>(buffer)[n] = '\0';
      }
      // An empty text is still a value for a string column, so isNull is not asked, and
      // ReadPlacedField answers the same way.
      return true;
    }
    case TQlnDataType::dtInteger:
    case TQlnDataType::dtSmallInt:
    case TQlnDataType::dtAutoInc:
      readNumber(QLN_FIELD_INTEGER);
      if (isNull != 0) return false;
      if (buffer != nullptr) std::memcpy(buffer, number.data(), 4);
      return true;
    case TQlnDataType::dtBlob:
    case TQlnDataType::dtWideMemo:
      // The number itself is not used; the read serves to fill isNull. The content comes through
      // the blob stream.
      readNumber(QLN_FIELD_INTEGER);
      return isNull == 0;
    case TQlnDataType::dtMemo:
      readNumber(QLN_FIELD_INTEGER);
      // A memo's presence is decided by the number read being above zero, not by isNull as for the
      // blob types.
      return LoadUnaligned<int32_t>(number.data()) > 0;
    case TQlnDataType::dtFloat:
      readNumber(QLN_FIELD_DOUBLE);
      if (isNull != 0) return false;
      if (buffer != nullptr) std::memcpy(buffer, number.data(), 8);
      return true;
    case TQlnDataType::dtByte:
      readNumber(QLN_FIELD_INTEGER);
      if (isNull != 0) return false;
      if (buffer != nullptr) StoreUnaligned<int32_t>(buffer, LoadUnaligned<int32_t>(number.data()) & 0xFF);
      return true;
    case TQlnDataType::dtBoolean:
      readNumber(QLN_FIELD_INTEGER);
      if (isNull != 0) return false;
      // True is handed over as -1, all sixteen bits set, and any number from 1 up counts as true.
      if (buffer != nullptr) StoreUnaligned<int16_t>(buffer, LoadUnaligned<int32_t>(number.data()) >= 1 ? -1 : 0);
      return true;
    case TQlnDataType::dtDate:
      readNumber(QLN_FIELD_DOUBLE);
      if (isNull != 0) return false;
      if (buffer != nullptr) StoreUnaligned<int32_t>(buffer, rtl::DateTimeToTimeStamp(LoadUnaligned<double>(number.data())).Date);
      return true;
    case TQlnDataType::dtTime:
      readNumber(QLN_FIELD_NATIVE);
      if (isNull != 0) return false;
      // Minutes become milliseconds since midnight: 13:30 is stored as 810 and read as 48600000.
      // The widening to 32 bits comes before the multiplication, which would not fit 16 bits.
      if (buffer != nullptr) StoreUnaligned<int32_t>(buffer, int32_t{LoadUnaligned<int16_t>(number.data())} * MSecsPerMinute);
      return true;
    case TQlnDataType::dtDateTime: {
      readNumber(QLN_FIELD_DOUBLE);
      if (isNull != 0) return false;
      // The field's representation is one count of milliseconds for date and time together;
      // SetFieldData converts it back with MSecsToTimeStamp.
      double msecs = rtl::TimeStampToMSecs(rtl::DateTimeToTimeStamp(LoadUnaligned<double>(number.data())));
      // Before the time stamp's epoch: no value.
      if (msecs < 0) return false;
      if (buffer != nullptr) StoreUnaligned<double>(buffer, msecs);
      return true;
    }
    case TQlnDataType::dtWideString: {
      // Zero-terminated, cut to the field's characters by the engine.
      const auto [into, size] = intoField();
      // The size is in bytes and made even, so that no half character is asked for: 41 becomes 40.
      read(QLN_FIELD_WIDE_TEXT, into, size & ~1);
      return true;
    }
    case TQlnDataType::dtLargeInt:
      readNumber(QLN_FIELD_INT64);
      if (isNull != 0) return false;
      if (buffer != nullptr) std::memcpy(buffer, number.data(), 8);
      return true;
    case TQlnDataType::dtGuid: {
      const auto [into, size] = intoField();
      read(QLN_FIELD_TEXT, into, size);
      return true;
    }
    case TQlnDataType::dtLink:
    case TQlnDataType::dtRelation: {
      const std::string text = ColumnType(fieldNo) == TQlnDataType::dtLink ? ReadLinkText(field, record)
                                                                            : ReadRelationText(field, record);
      // For links and relations an empty text means no value, unlike for a string column.
      if (text.empty()) return false;
      if (buffer != nullptr) {
        const size_t n = std::min(text.size(), static_cast<size_t>(std::max(field.DataSize() - 1, 0)));
        std::memcpy(buffer, text.data(), n);
        static_cast<char*>(buffer)[n] = '\0';
      }
      return true;
    }
    default:
      return false;
  }
}

// Asks the engine where a column lies inside the record buffer and accepts the answer only if it
// stays within the record. ReadPlacedField and WritePlacedField use the offsets without checking
// them again, so this is where their bounds are kept.
TQlnFieldPlace TQlnDataSet::AskFieldPlace(int32_t fieldNo) const {
  TQlnFieldPlace place{};
  // A column the engine does not place is read through the engine.
  if (Engine().QlnTableGetFieldPlace(handle_, fieldNo, &place) != 0) return TQlnFieldPlace{};
  // Added in 64 bits so that a large offset cannot wrap. In a record of 100 bytes, offset 96 with
  // length 8 ends at 104 and is turned down.
  const int64_t end = int64_t{place.Offset} + place.Length;
  // A NullFlag of -1 says that the column has no presence byte; from 0 up it is that byte's offset
  // in the record.
  const bool inside = place.Offset >= 0 && place.Length > 0 && end <= recordSize_ && place.NullFlag >= -1 &&
                      place.NullFlag < recordSize_;
  return inside ? place : TQlnFieldPlace{};
}

// Reads a column from its known place in the record. A false return means the caller must ask the
// engine, and found is then left as it was; a null value is a handled read, with true returned and
// found set to false.
bool TQlnDataSet::ReadPlacedField(const data::TField& field, const uint8_t* record, void* buffer, bool& found) {
  const auto fieldNo = static_cast<size_t>(field.FieldNo());
  if (fieldNo >= places_.size()) return false;
  // Each column is asked for once and the answer kept, also when it is that the column has no
  // usable place.
  if (!places_[fieldNo]) places_[fieldNo] = TKnownPlace{AskFieldPlace(field.FieldNo())};
  const TQlnFieldPlace& place = places_[fieldNo]->Place;
  if (place.Form == QLN_PLACE_ASK) return false;
  const TQlnDataType type = columnTypes_[fieldNo];
  const uint8_t* value = record + place.Offset;
  // What the engine's reading in the form's format gives, made into the
  // field's own representation as GetFieldData does below.
  if (place.Form == QLN_PLACE_SHORT_TEXT) {
    if (type != TQlnDataType::dtString) return false;
    if (buffer != nullptr) {
      // Four limits apply: the length byte, the room in the column, the longest short string and
      // the field's buffer less its zero. The column's limit keeps a length byte larger than the
      // column from reading into the next one.
      const size_t n = std::min({size_t{value[0]}, static_cast<size_t>(place.Length - 1), MaxShortString,
                                 static_cast<size_t>(std::max(field.DataSize() - 1, 0))});
      std::memcpy(buffer, value + 1, n);
      static_cast<char*>(buffer)[n] = '\0';
    }
    found = true;
    return true;
  }
  // A presence byte of 0 means null. A column without such a byte counts as having a value.
  const bool isNull = place.NullFlag >= 0 && record[place.NullFlag] == 0;
  switch (place.Form) {
    case QLN_PLACE_UINT8:
    case QLN_PLACE_INT16:
    case QLN_PLACE_INT32: {
      // Unaligned loads are needed because a column may start at any offset in the record.
      const int32_t number = place.Form == QLN_PLACE_UINT8   ? int32_t{value[0]}
                             : place.Form == QLN_PLACE_INT16 ? int32_t{LoadUnaligned<int16_t>(value)}
                                                             : LoadUnaligned<int32_t>(value);
      // The form says how the bytes lie, the column type what the field expects. A pair not listed
      // here goes back to the engine, even when the value is null.
      switch (type) {
        case TQlnDataType::dtInteger:
        case TQlnDataType::dtSmallInt:
        case TQlnDataType::dtAutoInc:
          if (buffer != nullptr && !isNull) StoreUnaligned<int32_t>(buffer, number);
          break;
        case TQlnDataType::dtByte:
          if (buffer != nullptr && !isNull) StoreUnaligned<int32_t>(buffer, number & 0xFF);
          break;
        case TQlnDataType::dtBoolean:
          if (buffer != nullptr && !isNull) StoreUnaligned<int16_t>(buffer, number >= 1 ? -1 : 0);
          break;
        default:
          return false;
      }
      break;
    }
    case QLN_PLACE_INT64:
      if (type != TQlnDataType::dtLargeInt) return false;
      if (buffer != nullptr && !isNull) std::memcpy(buffer, value, 8);
      break;
    case QLN_PLACE_DOUBLE:
      if (type != TQlnDataType::dtFloat) return false;
      if (buffer != nullptr && !isNull) std::memcpy(buffer, value, 8);
      break;
    default:
      return false;
  }
  // For a null the buffer was left unwritten, so the caller must look at found before using it.
  found = !isNull;
  return true;
}

// Records that the engine has accepted a value for this column, which opens the direct way in
// WritePlacedField. SetFieldData calls it after a successful write that was not null, so a
// column's first value goes through the engine.
void TQlnDataSet::NoteFieldWritten(int32_t fieldNo) {
  const auto at = static_cast<size_t>(fieldNo);
  if (at >= places_.size()) return;
  if (!places_[at]) places_[at] = TKnownPlace{AskFieldPlace(fieldNo)};
  places_[at]->Written = true;
}

// Writes a value straight into the record once NoteFieldWritten has marked the column. Every
// refusal comes before the first byte is changed, so after a false return SetFieldData can start
// afresh with the engine. The buffer must not be null: clearing a field is left to the engine.
bool TQlnDataSet::WritePlacedField(const data::TField& field, uint8_t* record, const void* buffer) {
  const auto fieldNo = static_cast<size_t>(field.FieldNo());
  if (fieldNo >= places_.size() || !places_[fieldNo] || !places_[fieldNo]->Written) return false;
  const TQlnFieldPlace& place = places_[fieldNo]->Place;
  uint8_t* value = record + place.Offset;
  // The forms whose values the engine stores as they come, in the format
  // SetFieldData hands them over in (a text cut to the column's length).
  switch (place.Form) {
    case QLN_PLACE_INT32:
      // Type and length must both match, as the copy has a fixed size. Smaller integers, dates,
      // booleans and the like need a conversion and go through SetFieldData's switch.
      if (columnTypes_[fieldNo] != TQlnDataType::dtInteger || place.Length != 4) return false;
      std::memcpy(value, buffer, 4);
      break;
    case QLN_PLACE_INT64:
      if (columnTypes_[fieldNo] != TQlnDataType::dtLargeInt || place.Length != 8) return false;
      std::memcpy(value, buffer, 8);
      break;
    case QLN_PLACE_DOUBLE:
      if (columnTypes_[fieldNo] != TQlnDataType::dtFloat || place.Length != 8) return false;
      std::memcpy(value, buffer, 8);
      break;
    case QLN_PLACE_SHORT_TEXT: {
      if (columnTypes_[fieldNo] != TQlnDataType::dtString) return false;
      const std::string_view text = static_cast<const char*>(buffer);
      // One byte of the column is the length: with a Length of 21, a text of 25 characters is cut
      // to 20.
      const size_t n = std::min({text.size(), MaxShortString, static_cast<size_t>(place.Length - 1)});
      // Clears the whole column first, so that a shorter text leaves no characters of the old one
      // behind it.
      std::memset(value, 0, static_cast<size_t>(place.Length));
      value[0] = static_cast<uint8_t>(n);
      std::memcpy(value + 1, text.data(), n);
      break;
    }
    default:
      return false;
  }
  // Without this a column that was null would keep reading as null despite its new value.
  if (place.NullFlag >= 0) record[place.NullFlag] = 1;
  return true;
}

// Stores a field's value in the current record buffer, a null buffer meaning no value, and then
// tells the framework through FieldChanged. It changes the buffer only; InternalPost or
// InternalAddRecord hands the record to the engine.
void TQlnDataSet::SetFieldData(data::TField& field, const void* buffer) {
  TRecordBuffer record = GetStateBuffer();
  if (record == nullptr) rtl::AssertionFailed("QlnDataSet", QlnConsts::SNoBufferActive, std::source_location::current());
  if (field.FieldNo() < 1) {
    uint8_t* place = record + recordSize_ + field.Offset();
    place[0] = buffer != nullptr ? 1 : 0;
    // The value is zeroed before the copy, so clearing the field leaves none of its old bytes
    // behind the presence byte.
    std::memset(place + 1, 0, static_cast<size_t>(field.DataSize()));
    if (buffer != nullptr) std::memcpy(place + 1, buffer, static_cast<size_t>(field.DataSize()));
    FieldChanged(field);
    return;
  }
  // A null skips the direct way, which can only mark a value as present.
  if (buffer != nullptr && WritePlacedField(field, record, buffer)) {
    FieldChanged(field);
    return;
  }
  const auto& engine = Engine();
  const int32_t fieldNo = field.FieldNo();
  // Holds 2 * 128 + 256 = 512 bytes, room for the longest wide text with its zero and for a short
  // string of 256. The zero fill also ends the texts copied in without a terminator.
  std::array<uint8_t, 2 * (MaxWideString + 1) + 256> value{};
  bool isNull = buffer == nullptr;
  int32_t mode = QLN_FIELD_NATIVE;
  // Cleared by the cases that store their value elsewhere or have nothing to store; the engine
  // call at the end is then left out.
  bool write = true;
  switch (ColumnType(fieldNo)) {
    case TQlnDataType::dtString: {
      // No value writes an empty text.
      mode = QLN_FIELD_SHORT_STRING;
      const std::string_view text = buffer != nullptr ? static_cast<const char*>(buffer) : "";
      const size_t n = std::min(text.size(), MaxShortString);
      value[0] = static_cast<uint8_t>(n);
      std::memcpy(value.data() + 1, text.data(), n);
      // Overrides the null taken from the missing buffer, as the empty text written here is a
      // value.
      isNull = false;
      break;
    }
    case TQlnDataType::dtSmallInt:
      if (buffer != nullptr) StoreUnaligned<int16_t>(value.data(), static_cast<int16_t>(LoadUnaligned<int32_t>(buffer)));
      break;
    case TQlnDataType::dtInteger:
    case TQlnDataType::dtAutoInc:
      if (buffer != nullptr) std::memcpy(value.data(), buffer, 4);
      break;
    case TQlnDataType::dtLargeInt:
      if (buffer != nullptr) std::memcpy(value.data(), buffer, 8);
      break;
    case TQlnDataType::dtFloat:
      mode = QLN_FIELD_DOUBLE;
      if (buffer != nullptr) std::memcpy(value.data(), buffer, 8);
      break;
    case TQlnDataType::dtByte:
      if (buffer != nullptr) {
        // A byte column holds 0..255: a value beyond is refused, not cut.
        const int32_t number = LoadUnaligned<int32_t>(buffer);
        // Checked before narrowing, since a cast would store 256 as 0 and -1 as 255.
        if (number < 0 || number > 255)
          data::DatabaseErrorFmt(data::SFieldRangeError, {std::to_string(number), field.DisplayName(), "0", "255"});
        value[0] = static_cast<uint8_t>(number);
      }
      break;
    case TQlnDataType::dtBoolean:
      // The low byte is enough: true arrives as -1 and is stored as 255, which the reading side
      // takes as true because it is at least 1.
      if (buffer != nullptr) value[0] = static_cast<uint8_t>(LoadUnaligned<int16_t>(buffer) & 0xFF);
      break;
    case TQlnDataType::dtDate:
      mode = QLN_FIELD_DOUBLE;
      // The field holds a day number alone, so the time part of the stamp is 0.
      if (buffer != nullptr) StoreUnaligned<double>(value.data(), rtl::TimeStampToDateTime({0, LoadUnaligned<int32_t>(buffer)}));
      break;
    case TQlnDataType::dtDateTime:
      mode = QLN_FIELD_DOUBLE;
      if (buffer != nullptr)
        StoreUnaligned<double>(value.data(), rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(LoadUnaligned<double>(buffer))));
      break;
    case TQlnDataType::dtTime:
      // The division drops seconds: 5430000 milliseconds are stored as 90 minutes and read back as
      // 5400000.
      if (buffer != nullptr) StoreUnaligned<int16_t>(value.data(), static_cast<int16_t>(LoadUnaligned<int32_t>(buffer) / MSecsPerMinute));
      break;
    case TQlnDataType::dtEnum: {
      const std::string text = buffer != nullptr ? static_cast<const char*>(buffer) : "";
      // An empty text clears the column and is not looked up as an enumeration value.
      if (text.empty()) {
        isNull = true;
        break;
      }
      const int16_t ordinal = engine.QlnTableGetEnumValue(handle_, static_cast<int16_t>(fieldNo), text.c_str());
      // A valid ordinal starts at 1, so 0 is refused here along with the engine's negative error
      // codes.
      if (ordinal <= 0) data::DatabaseErrorFmt(QlnConsts::SInvalidEnumValue, {text});
      value[0] = static_cast<uint8_t>(ordinal);
      break;
    }
    case TQlnDataType::dtWideString:
      mode = QLN_FIELD_WIDE_TEXT;
      if (buffer != nullptr) {
        const auto* text = static_cast<const char16_t*>(buffer);
        // Counts at most 127 characters, so the scan ends even if the field's text has no zero
        // within that range.
        size_t n = 0;
        while (n < static_cast<size_t>(MaxWideString) && text[n] != 0) ++n;
        vlUtils::WStrPLCopy(reinterpret_cast<char16_t*>(value.data()), std::u16string_view(text, n), MaxWideString);
      }
      break;
    case TQlnDataType::dtGuid: {
      mode = QLN_FIELD_TEXT;
      write = buffer != nullptr;
      if (write) {
        const std::string_view text = static_cast<const char*>(buffer);
        // The rest of the scratch value is zero, which ends the text for the engine.
        std::memcpy(value.data(), text.data(), std::min(text.size(), MaxShortString));
      }
      break;
    }
    case TQlnDataType::dtMemo:
    case TQlnDataType::dtBlob:
    case TQlnDataType::dtWideMemo:
      // The content goes through the blob cache.
      write = false;
      break;
    case TQlnDataType::dtLink:
      WriteLink(field, record, static_cast<const char*>(buffer));
      write = false;
      break;
    case TQlnDataType::dtRelation:
      // No value changes nothing; the edit waits for the post.
      if (buffer == nullptr) return;
      WriteRelation(field, static_cast<const char*>(buffer));
      write = false;
      break;
    default:
      data::DatabaseErrorFmt(QlnConsts::SFieldNotEditable, {field.DisplayName()}, Name());
  }
  if (write) {
    // The scratch value goes along with a null too (zeros then).
    const int16_t r = engine.QlnTableSetRecordField(handle_, record, fieldNo, mode, value.data(), isNull ? 1 : 0);
    if (r < 0) EngineErrorFmt(QlnConsts::SWritingField, {field.FieldName()}, r);
    // Noted after the error check: a value the engine refused must not open the direct way for the
    // column.
    if (!isNull) NoteFieldWritten(fieldNo);
  }
  // Comes last, so whatever the framework calls in answer reads the new value.
  FieldChanged(field);
}

// Wide strings have the same representation whether or not the native format is asked for, so they
// skip the base class; the other types leave nativeFormat to it.
bool TQlnDataSet::GetFieldData(data::TField& field, void* buffer, bool nativeFormat) {
  if (field.DataType() == data::TFieldType::ftWideString) return GetFieldData(field, buffer);
  return TDataSet::GetFieldData(field, buffer, nativeFormat);
}

// Has to treat wide strings as the reading overload does, or a text would be written in another
// form than it is read.
void TQlnDataSet::SetFieldData(data::TField& field, const void* buffer, bool nativeFormat) {
  if (field.DataType() == data::TFieldType::ftWideString) {
    SetFieldData(field, buffer);
    return;
  }
  TDataSet::SetFieldData(field, buffer, nativeFormat);
}

// Raises on a negative answer but passes 0 on to the caller. SetFieldData, by contrast, refuses 0
// as well.
int16_t TQlnDataSet::GetEnumValue(int16_t fieldNo, const std::string& text) {
  const int16_t r = Engine().QlnTableGetEnumValue(handle_, fieldNo, text.c_str());
  if (r < 0) EngineErrorFmt(QlnConsts::SRetrievingEnumValue, {text}, r);
  return r;
}

// Compiles the expression into engine tokens and has the engine solve them for the record its
// cursor stands on. Both buffers belong to this call, so nothing is kept between calls and a
// repeated expression is compiled anew.
std::u16string TQlnDataSet::CalcExpressionAsString(const std::u16string& expression) {
  CheckActive();
  const auto& engine = Engine();
  std::vector<uint8_t> tokens(TokenBufferSize);
  // Held in a variable of its own because the engine receives a pointer into it.
  const std::u16string source = Terminated(expression);
  const std::string shown = rtl::WideToAnsi(expression);
  const int16_t compiled = engine.QlnTableTokenize(handle_, tokens.data(), reinterpret_cast<const uint16_t*>(source.c_str()),
                                                   TokenBufferSize);
  // A positive answer means that the expression itself was refused and is reported under one fixed
  // code; a negative one is an engine error and keeps its own code.
  if (compiled > 0) EngineErrorFmt(QlnConsts::SEvaluatingExpression, {shown}, QLN_ERR_INVALID_EXPRESSION);
  if (compiled < 0) EngineErrorFmt(QlnConsts::SEvaluatingExpression, {shown}, compiled);
  // While browsing, the engine's cursor may stand on another record than the active one, so it is
  // moved there first. In other states, such as an edit, the cursor is left alone.
  if (!IsEmpty() && State() == TDataSetState::dsBrowse) UpdateCursorPos();
  // One element more than the engine is told of, and zero-filled, so the text has an end when all
  // 255 characters are used.
  std::array<uint16_t, MaxResultChars + 1> result{};
  const int16_t r = engine.QlnTableSolve(handle_, result.data(), tokens.data(), MaxResultChars, ResultDecimals);
  if (r != 0) EngineErrorFmt(QlnConsts::SEvaluatingExpression, {shown}, r);
  return std::u16string(reinterpret_cast<const char16_t*>(result.data()));
}

// --- constraints

bool TQlnDataSet::EvaluateConstraint(const data::TCheckConstraint& constraint) {
  // Answers whether the current record meets the constraint. The record goes to the engine first,
  // then the condition is compiled and evaluated on it; any failure along the way raises, so false
  // means the condition was truly not met.
  const auto& engine = Engine();
  // The engine tests the record it holds: the one being posted.
  TRecordBuffer record = GetStateBuffer();
  if (record == nullptr) rtl::AssertionFailed("QlnDataSet", QlnConsts::SNoBufferActive, std::source_location::current());
  // Without this step the engine would test the values it held before the latest field changes,
  // which are in the dataset's buffer alone.
  if (const int16_t r = engine.QlnTableSetRecord(handle_, record); r < 0) EngineError(QlnConsts::SCheckingResults, r);
  std::vector<uint8_t> tokens(TokenBufferSize);
  const std::u16string condition = Terminated(rtl::AnsiToWide(constraint.CustomConstraint()));
  const int16_t compiled = engine.QlnTokenizeSelection(handle_, tokens.data(),
                                                       reinterpret_cast<const uint16_t*>(condition.c_str()),
                                                       TokenBufferSize);
  // The positive answer is part of the message here, along with the constraint's text.
  if (compiled > 0)
    EngineError(data::Format(QlnConsts::SConstraintSyntax, {constraint.CustomConstraint(), compiled}),
                QLN_ERR_INVALID_CONDITION);
  if (compiled < 0) EngineError(data::Format(QlnConsts::SConstraintNotCompiled, {constraint.CustomConstraint()}), compiled);
  const int16_t met = engine.QlnEvalSelection(handle_, tokens.data());
  if (met < 0) EngineError(QlnConsts::SCheckingResults, met);
  // The engine answers 0 for a condition that holds and a positive number for one that does not.
  return met == 0;
}

// --- editing

void TQlnDataSet::CheckNotDeleted(TRecordBuffer buffer) const {
  // A null buffer passes, as there is no record to judge.
  if (buffer != nullptr && BufferDeleted(buffer)) data::DatabaseError(QlnConsts::SRecordDeleted, Name());
}

// Opens an append in the engine and reads the new record into the active buffer, so the insert
// starts from the values the engine gives it. The append stays open until a post or add confirms
// it or InternalCancel ends it.
void TQlnDataSet::InternalInsert() {
  const auto& engine = Engine();
  ResetBlobModified();
  if (const int16_t r = engine.QlnTableAppend(handle_); r < 0) EngineErrorFmt(QlnConsts::SInsertingRecord, {Name()}, r);
  appendOpen_ = true;
  if (const int16_t r = engine.QlnTableGetRecord(handle_, ActiveBuffer()); r < 0) {
    // Ends the append at once, since the failed insert would otherwise leave it open in the
    // engine.
    rtl::Discard(engine.QlnTableAppendCancel(handle_), "the reading's failure below is the one reported");
    appendOpen_ = false;
    EngineErrorFmt(QlnConsts::SInsertingRecord, {Name()}, r);
  }
}

// Stores a whole record in one go: open the append if need be, hand over the buffer, write the
// blobs, confirm. If a step fails, appendOpen_ stays true, so a further call does not open a
// second append.
void TQlnDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  const auto& engine = Engine();
  // The framework's AppendRecord has opened the new record (InternalInsert).
  if (!appendOpen_) {
    if (const int16_t r = engine.QlnTableAppend(handle_); r < 0) EngineError(QlnConsts::SAddingRecord, r);
    appendOpen_ = true;
  }
  // Taken before QlnTableSetRecord, which replaces the entire record with the buffer, and put back
  // after it. The new record thus keeps the number the engine gave it, whatever the buffer holds
  // in that place.
  const int32_t autoNo = engine.QlnTableGetAutoNo(handle_);
  if (const int16_t r = engine.QlnTableSetRecord(handle_, buffer); r < 0) EngineError(QlnConsts::SAddingRecord, r);
  if (const int16_t r = engine.QlnTableSetAutoNo(handle_, autoNo); r < 0) EngineError(QlnConsts::SAddingRecord, r);
  // Must come while the append is open and after the record is set; the confirmation then stores
  // record and blobs together.
  WriteBlobs();
  if (const int16_t r = engine.QlnTableAppendConfirm(handle_); r < 0) EngineError(QlnConsts::SAddingRecord, r);
  appendOpen_ = false;
  outOfTable_ = TOutOfTableState::ootNone;
  ResetBlobModified();
  // Relation texts among the values go with the record, as at a post.
  if (!relations_.empty()) WriteRelations(engine.QlnTableGetAutoNo(handle_));
}

// Clears the modified mark of the blob fields when a record is begun, stored or given up. The mark
// belongs to the field, not to a record, and would otherwise carry over to the next one.
void TQlnDataSet::ResetBlobModified() {
  for (int i = 0; i < Fields().Count(); ++i)
    if (data::TField* field = Fields().Fields(i); field->IsBlob()) static_cast<data::TBlobField*>(field)->SetModified(false);
}

// Opens the engine's edit before it reads the record, so the values edited are those found under
// the edit. From then on any failure has to cancel the edit, which the catch block does before it
// raises the failure again.
void TQlnDataSet::InternalEdit() {
  TRecordBuffer buffer = ActiveBuffer();
  // This first check spares the engine call for a record already known to be deleted.
  CheckNotDeleted(buffer);
  const auto& engine = Engine();
  if (const int16_t r = engine.QlnTableEdit(handle_); r < 0) EngineError(QlnConsts::SEnteringRecord, r);
  ResetBlobModified();
  try {
    // The edit's look at the table may have brought the news that another
    // session deleted the record: the record moved into its place is not
    // edited in its stead.
    CheckNotDeleted(buffer);
    // The edit starts from the stored values: the record the cursor stands
    // on, the one the window's record names (the framework placed the
    // cursor there, and a move another session made renumbers both).
    FetchRecord(buffer, BufferRecNo(buffer));
  } catch (...) {
    rtl::Discard(engine.QlnTableEditCancel(handle_), "the failure is the one reported");
    throw;
  }
}

void TQlnDataSet::Post() {
  // BeforePost, OnPostError and AfterPost run on the record being posted.
  // A move that posts first goes on with the dataset: it holds its own
  // operation scope around the post.
  TQlnBusyScope posting(this);
  // Noted before the framework's post begins; InternalPost goes by this and not by State().
  postingEdit_ = State() == TDataSetState::dsEdit;
  // Runs on success and on an exception alike, so the note that the cursor holds the stored record
  // does not outlive this post. Declared after the busy scope, it is destroyed before it, while
  // the dataset is certain to exist: the end of the scope may free a dataset deleted in a handler.
  const rtl::TScopeExit settled([this] { readRecord_.reset(); });
  TDataSet::Post();
}

// Hands the buffer to the engine, writes the changed blobs and then confirms the edit or the
// append. Up to the confirmation a failure raises with the edit or append still open, so the user
// can correct the record and post again or cancel.
void TQlnDataSet::InternalPost() {
  const auto& engine = Engine();
  const bool editing = postingEdit_;
  const char* context = editing ? QlnConsts::SWritingRecord : QlnConsts::SAppendingRecord;
  if (const int16_t r = engine.QlnTableSetRecord(handle_, ActiveBuffer()); r < 0) EngineErrorFmt(context, {Name()}, r);
  // The blobs go in before the confirmation, which ends the edit or append they belong to.
  WriteBlobs();
  if (editing) {
    if (const int16_t r = engine.QlnTableEditConfirm(handle_); r < 0) EngineErrorFmt(context, {Name()}, r);
    // The cursor holds the record as it was stored, read under the write:
    // the window's read after the post takes it from there.
    readRecord_ = 0;
  } else {
    if (const int16_t r = engine.QlnTableAppendConfirm(handle_); r < 0) EngineErrorFmt(context, {Name()}, r);
    // Cleared after the confirmation succeeded, since a failed one leaves an append that
    // InternalCancel still has to end.
    appendOpen_ = false;
    outOfTable_ = TOutOfTableState::ootNone;
  }
  ResetBlobModified();
  // The relation edits follow the confirmed record.
  if (!relations_.empty()) WriteRelations(engine.QlnTableGetAutoNo(handle_));
}

// Gives up the open edit or append and the changes waiting beside it. Its engine calls may find
// nothing to end, so their answers are discarded and the steps run on regardless.
void TQlnDataSet::InternalCancel() {
  const auto& engine = Engine();
  ResetBlobModified();
  // Relation edits wait here for a post; left in place, they would be written with the next record
  // posted.
  relations_.clear();
  // A post that failed inside a memo or blob transfer may have left it
  // open: it ends here (its value goes with the cancelled record). The
  // answers say only whether there was one.
  rtl::Discard(engine.QlnTableDonePutMemo(handle_), "answers only whether a memo transfer was open");
  rtl::Discard(engine.QlnTableDonePutBlob(handle_), "answers only whether a blob transfer was open");
  // Cancelling answers only whether there was something to cancel.
  if (State() == TDataSetState::dsEdit) {
    // An edit did not move away from its record, so there is no place to return to as after an
    // insert.
    rtl::Discard(engine.QlnTableEditCancel(handle_), "answers only whether an edit was open");
    return;
  }
  if (State() != TDataSetState::dsInsert) return;
  rtl::Discard(engine.QlnTableAppendCancel(handle_), "answers only whether an append was open");
  appendOpen_ = false;
  // Reset before ReturnFromInsert, which may set it anew when the table has no record to stand on.
  outOfTable_ = TOutOfTableState::ootNone;
  ReturnFromInsert(ActiveBuffer());
}

// Puts the engine's cursor back where the insert began, as told by the bookmark flag of the
// insert's buffer: the first record, the last one, or the record the bookmark names.
void TQlnDataSet::ReturnFromInsert(TRecordBuffer buffer) {
  if (buffer == nullptr) return;
  const auto& engine = Engine();
  switch (GetBookmarkFlag(buffer)) {
    case data::TBookmarkFlag::bfBOF:
      // If there is no first record to go to, the dataset is noted as standing before the table's
      // start; the case below does the same for its end.
      if (engine.QlnTableFirst(handle_) < 0) outOfTable_ = TOutOfTableState::ootBOT;
      break;
    case data::TBookmarkFlag::bfEOF:
      if (engine.QlnTableLast(handle_) < 0) outOfTable_ = TOutOfTableState::ootEOT;
      break;
    default: {
      uint8_t bookmark[4];
      GetBookmarkData(buffer, bookmark);
      // The bookmark's four bytes are a record number, loaded unaligned because a byte array
      // promises no alignment. A number of 0 or less names no record and leaves the cursor alone.
      const int32_t recNo = LoadUnaligned<int32_t>(bookmark);
      if (recNo > 0)
        rtl::Discard(engine.QlnTableSetRecNo(handle_, recNo),
                     "the window is read again from there and reports a failure");
      break;
    }
  }
}

// Deletes the record the engine's cursor stands on, after checking that the active buffer's record
// is not already gone. The call goes through EngineCall so that an exception raised by a dataset
// following the deletion comes out after the engine has returned.
void TQlnDataSet::InternalDelete() {
  CheckNotDeleted(ActiveBuffer());
  const auto& engine = Engine();
  // The deletion calls back into the datasets of the table (Changed).
  if (const int16_t r = EngineCall(engine.QlnTableDeleteRecord, handle_); r < 0)
    EngineError(QlnConsts::SDeletingRecord, r);
  // With the last record gone there is nothing for the cursor to stand on, so the dataset is noted
  // as past the table's end.
  if (engine.QlnTableRecordCount(handle_) == 0) outOfTable_ = TOutOfTableState::ootEOT;
}

}  // namespace QlnDataSet
