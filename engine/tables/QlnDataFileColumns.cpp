// The table data file: columns (adding, enumerations, ranges, calculations)
// and the maps from names and fields to columns.
#include "tables/QlnDataFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "foundation/QlnFile.h"
#include "foundation/QlnParse.h"
#include "platform/RtlFormat.h"
#include "tables/QlnDataFileInternal.h"

namespace QlnDataFile {

using namespace Internal;

// ---------------------------------------------------------------------------
// Columns

int16_t TQlnDataFile::AddColumn(const std::string& Name, int16_t DataType, int32_t Size, uint16_t Flags,
                                const std::string& Spec) {
  // The checks down to the record size run before anything is changed, so a column they refuse
  // leaves the table as it was. Errors come back as negative codes, success as 0.
  if (ColumnCount >= MaxColumns) return -QlnErr::TooManyColumns;
  if (!ValidType(DataType)) return -QlnErr::UnknownFieldType;
  // A record keeps one length byte for a string at every level.
  if (DataType == ctString && Size >= 256) return -QlnErr::InvalidTableStructure;
  if ((DataType == ctString || DataType == ctWideString) && Size <= 0) return -QlnErr::FieldSizeIsZero;
  if (DataType == ctInteger && Level == 1) return -QlnErr::InvalidTableStructure;
  if (DataType >= ctDateTime && Level < 3) return -QlnErr::InvalidTableStructure;
  if (DataType == ctLink && GetLinkFieldCount() >= MaxLinkColumns) return -QlnErr::TooManyLinkFields;
  if (DataType == ctAutoInc && Spec.empty()) return -QlnErr::InvalidTableStructure;
  // A record beyond the limit could be written but never opened again.
  const int64_t bytes = ValueBytes(DataType, Size, Level);
  const bool nullable = MayBeUndef(static_cast<uint16_t>(DataType)) && (Flags & cfNullable) != 0;
  // The sum is taken in 64 bits, before anything is narrowed to the 16-bit RecordSize. The extra
  // byte is the null flag, counted here just as it is added to RecordSize below.
  if (RecordSize + bytes + (nullable ? 1 : 0) > MaxRecordSize) return -QlnErr::InvalidTableStructure;

  ++ColumnCount;
  uint16_t c = ColumnCount;
  Columns.emplace_back();
  TColumnDefinition& d = Columns.back();
  d.X = 1;
  d.Y = static_cast<uint8_t>(c);
  d.DataType = static_cast<uint8_t>(DataType);
  if (DataType == ctLink || DataType == ctRelation) {
    std::string target = Spec;
    if (DataType == ctLink) QlnFile::F_Name(Spec, target);
    // The name is cut to 40 characters before the target is attached, so a long name cannot push
    // the target out: Name "Order" with target "CUST" becomes "Order(CUST)".
    d.Name = Name.substr(0, 40) + "(" + target + ")";
  } else {
    d.Name = Name;
  }
  d.Flags = static_cast<uint8_t>(Flags);
  // The flag is dropped for types that cannot be undefined, by the same test that gave nullable
  // above, so the size that was checked and the size that is laid out agree.
  if (!MayBeUndef(static_cast<uint16_t>(DataType))) d.Flags &= static_cast<uint8_t>(~cfNullable);
  uint16_t width = 2;
  switch (DataType) {
    case ctString:
    case ctWideString:
      // Width is capped at 40 while the field keeps its full length in Size: a string of 100 gets
      // width 40, one of 12 gets width 12.
      width = static_cast<uint16_t>(std::min(Size, 40));
      break;
    case ctFloat: {
      // The low four bits are the decimals; the bits above keep the width
      // the caller gave (Size = width * 16 + decimals), where the stored
      // field holds it (one byte below level 3); without one, 0xF0.
      const int32_t w = Size >> 4;
      // Size 130 (8 * 16 + 2) is kept as 130. Size 2 has no width, so it becomes 0xF0 | 2 = 242.
      // Size 322 (20 * 16 + 2) stays 322 from level 3 on, but gives 242 below it, where a width
      // above 15 does not fit.
      width = static_cast<uint16_t>(w >= 1 && w <= (Level < 3 ? 15 : 255) ? (Size & 0xFFF) : 0xF0 | (Size & 15));
      break;
    }
    case ctEnum:
      // An empty list gives width 0, which the test after the switch turns into FieldSizeIsZero.
      width = MakeSelekt(c, Spec);
      break;
    case ctAutoInc:
      // For this type Size is the first number to hand out, not a length. A negative one gives
      // width 0, and so the FieldSizeIsZero error below.
      if (Size >= 0) {
        NextAutoNumber = Size;
        width = 10;
        AutoIncColumn = c;
      } else {
        NextAutoNumber = 1;
        width = 0;
        AutoIncColumn = 0;
      }
      break;
    case ctLink:
      width = 1;
      break;
    case ctRelation:
      width = 0;
      break;
    default:
      break;
  }
  d.Width = width;
  // Size is one less than the bytes the field takes up, null flag included, so code that walks a
  // record steps by Size + 1. A 4-byte value has Size 4 and takes 5 bytes with a null flag, or
  // Size 3 and 4 bytes without.
  d.Size = static_cast<uint16_t>(HasNullByte(d) ? bytes : bytes - 1);
  // Relations are the one type allowed a width of 0.
  if (d.Width == 0 && DataType != ctRelation) return -QlnErr::FieldSizeIsZero;
  if (DataType == ctMemo) HasMemo = true;
  if (DataType == ctBlob || DataType == ctWideMemo) HasBlob = true;
  if (DataType == ctAutoInc) HasAutoInc = true;
  RecordSize = static_cast<uint16_t>(RecordSize + d.Size + 1);
  if ((d.Flags & cfCalculated) != 0) CalcList.push_back({c, Spec.substr(0, 255), {}});
  if ((d.Flags & cfRange) != 0) {
    // The spec is the lower and upper limit around the first semicolon: "0;100" gives Min 0 and
    // Max 100. Both parts have to be numbers.
    size_t semi = Spec.find(';');
    TRangeNode node{c, 0, 0};
    if (semi == std::string::npos || !rtl::TryStrToFloat(std::string_view(Spec).substr(0, semi), node.Min) ||
        !rtl::TryStrToFloat(std::string_view(Spec).substr(semi + 1), node.Max))
      return -QlnErr::InvalidRange;
    RangeList.push_back(node);
  }
  return 0;
}

uint8_t TQlnDataFile::MakeSelekt(uint16_t c, const std::string& Spec) {
  TEnumNode node;
  node.Column = c;
  // Positions count from 1, as NextWord takes and returns them, hence the pos - 1 at each access
  // to Spec.
  int32_t pos = 1;
  const int32_t length = static_cast<int32_t>(Spec.size());
  auto skipBlanks = [&] {
    while (pos <= length && (Spec[pos - 1] == ' ' || Spec[pos - 1] == '\t')) ++pos;
  };
  skipBlanks();
  // Words beyond MaxEnumValues are dropped without an error, which keeps the count within the low
  // four bits of the returned width.
  while (pos <= length && node.Values.size() < MaxEnumValues) {
    skipBlanks();
    std::string word;
    int32_t before = pos;
    QlnParse::NextWord(Spec, '^', pos, word);
    // A quoted word leaves the position on its closing quote.
    if (pos <= length && (Spec[pos - 1] == '\'' || Spec[pos - 1] == '"') && before <= length &&
        pos > before)
      ++pos;
    // Without this step a character that NextWord does not consume would keep the loop on the same
    // spot. A comma is left alone because the end of the loop body steps over it.
    if (pos == before && pos <= length && Spec[pos - 1] != ',') ++pos;  // a character no word takes
    word.resize(std::min<size_t>(word.size(), 20));
    // An empty word still takes a place, since values are numbered by position and the later ones
    // would otherwise shift. MakeEnumString turns the single blank back into an empty text.
    node.Values.emplace_back(word.empty() ? std::string(" ") : word);
    skipBlanks();
    if (pos <= length && Spec[pos - 1] == ',') ++pos;
  }
  if (node.Values.empty()) return 0;
  // The count has to be read before the node is moved into EnumList. Three values give the width
  // 0xF0 | 3 = 243.
  uint8_t count = static_cast<uint8_t>(node.Values.size());
  EnumList.push_back(std::move(node));
  return static_cast<uint8_t>(0xF0 | count);
}

std::string TQlnDataFile::MakeEnumString(std::string_view Value) {
  std::string s;
  // Gives the display form of a value: "^New York " becomes "New_York". Trailing underscores go
  // too, whether they came from blanks or were in the value.
  for (char ch : Value) {
    if (ch == '^') continue;
    s += ch == ' ' ? '_' : ch;
  }
  while (!s.empty() && s.back() == '_') s.pop_back();
  return s;
}

const TEnumNode* TQlnDataFile::GetSelectionList(uint16_t c) const {
  // The result points into EnumList and stays owned by the table. It is null for a column without
  // a value list.
  for (const TEnumNode& node : EnumList)
    if (node.Column == c) return &node;
  return nullptr;
}

std::string TQlnDataFile::CalcEnumSpec(uint16_t c) const {
  std::string spec;
  const TEnumNode* node = GetSelectionList(c);
  if (node == nullptr) return spec;
  // The list is rebuilt from display forms, so it can differ from the spec given to AddColumn: '^'
  // marks are gone and blanks inside a value are underscores.
  for (size_t i = 0; i < node->Values.size(); ++i) {
    if (i > 0) spec += ',';
    spec += MakeEnumString(node->Values[i].View());
  }
  return spec;
}

uint16_t TQlnDataFile::SelektLength(uint16_t c) const {
  // Each value counts with one separator, the last one included: "Yes" and "No" give 4 + 3 = 7,
  // one more than the length of "Yes,No".
  uint16_t total = 0;
  if (const TEnumNode* node = GetSelectionList(c))
    for (const QlnString::Str20& v : node->Values)
      total = static_cast<uint16_t>(total + MakeEnumString(v.View()).size() + 1);
  return total;
}

std::string TQlnDataFile::SelektNrToString(uint16_t c, uint16_t k) const {
  const TEnumNode* node = GetSelectionList(c);
  // Value numbers start at 1. Number 0, which stands for no value, and numbers past the end of the
  // list give an empty text.
  if (node == nullptr || k == 0 || k > node->Values.size()) return std::string();
  return MakeEnumString(node->Values[k - 1].View());
}

uint16_t TQlnDataFile::StringToSelektNr(uint16_t c, std::string_view S) const {
  const TEnumNode* node = GetSelectionList(c);
  // The reverse of SelektNrToString. The text must equal the display form exactly, case included:
  // for a value "New York", "New_York" is found and "New York" gives 0. Of two equal forms the
  // first wins.
  if (node == nullptr || S.empty()) return 0;
  for (size_t i = 0; i < node->Values.size(); ++i)
    if (MakeEnumString(node->Values[i].View()) == S) return static_cast<uint16_t>(i + 1);
  return 0;
}

uint16_t TQlnDataFile::GetLinkFieldCount() const {
  return static_cast<uint16_t>(
      std::count_if(Columns.begin(), Columns.end(), [](const TColumnDefinition& d) {
        return d.DataType == ctLink;
      }));
}

bool TQlnDataFile::AreMemosLong() const {
  // The first memo column decides for the table. Size 3 means a field of four bytes, as Size is
  // one less than the bytes taken.
  for (const TColumnDefinition& d : Columns)
    if (d.DataType == ctMemo) return d.Size == 3;
  return false;
}

bool TQlnDataFile::EmptyRec(const uint8_t* Rec) const {
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    const TColumnDefinition& d = Columns[c - 1];
    // The automatic number does not count as content, so a record that holds nothing else is still
    // empty.
    if (!Stored(d) || d.DataType == ctAutoInc || d.DataType == ctRelation) continue;
    // At least 8 bytes, because a float arrives in the buffer as an 8-byte double even where its
    // stored form is shorter.
    std::vector<uint8_t> temp(static_cast<size_t>(std::max(ValueLength(d), 8)), 0);
    bool isNull;
    CopyFieldTemp(d, Level, Rec + Offset(c), temp.data(), isNull);
    // A value of 0 looks the same as an empty field here, so a record of zeros is reported as
    // empty.
    int length = d.DataType == ctFloat ? 8 : ValueLength(d);
    for (int k = 0; k < length; ++k)
      if (temp[static_cast<size_t>(k)] != 0) return false;
  }
  return true;
}

bool TQlnDataFile::CompareRec(const uint8_t* A, const uint8_t* B, uint16_t Length) {
  return Length == 0 || std::memcmp(A, B, Length) == 0;
}

void TQlnDataFile::GetRange(uint16_t Column, double& Min, double& Max) const {
  // A column without a range reports 0 and 0, which the caller cannot tell from a range that
  // really is 0 to 0.
  Min = Max = 0;
  for (const TRangeNode& node : RangeList)
    if (node.Column == Column) {
      Min = node.Min;
      Max = node.Max;
      return;
    }
}

std::string TQlnDataFile::CalcExpressionSpec(uint16_t Column) const {
  for (const TCalcNode& node : CalcList)
    if (node.Column == Column) return node.Text.substr(0, 255);
  return std::string();
}

void TQlnDataFile::DeleteIndexName(uint8_t k) {
  // k counts from 1. Names after the removed one move down by one number, and a k outside the list
  // is ignored.
  if (k >= 1 && k <= IndexNames.size()) IndexNames.erase(IndexNames.begin() + (k - 1));
}

// ---------------------------------------------------------------------------
// Names and maps

namespace {
size_t NameKey(std::string_view name) {
  // The sum of the bytes modulo 128 picks the bucket: "AB" gives 65 + 66 = 131, so bucket 3. "BA"
  // lands there as well, which is why L_Nr compares the names themselves.
  unsigned sum = 0;
  for (char ch : name) sum += static_cast<uint8_t>(ch);
  return sum & 127;
}
}  // namespace

void TQlnDataFile::InitHashTable() {
  // Emptying the buckets first allows a repeated call without double entries. It also brings back
  // names that L_Nr has hidden.
  for (auto& bucket : nameHash_) bucket.clear();
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    TColumnDefinition& d = Columns[c - 1];
    if (!Stored(d) && d.DataType != ctRelation) continue;
    std::string name = d.Name.Str();
    std::replace(name.begin(), name.end(), ' ', '_');
    std::string label = QlnString::LabString(name);
    // The label goes back into the column name because L_Nr compares against the name without
    // replacing blanks itself. The name keeps its length, so whatever follows the label, such as a
    // link's target, stays in place.
    std::memcpy(d.Name.Chars, label.data(), std::min(label.size(), d.Name.Length()));
    nameHash_[NameKey(label)].push_back(c);
  }
}

void TQlnDataFile::ExitHashTable() {
  for (auto& bucket : nameHash_) bucket.clear();
}

uint16_t TQlnDataFile::L_Nr(std::string_view Name, bool Hide) {
  Name = Name.substr(0, 40);
  // Name must already be in label form, with underscores for blanks. The loop variable is a
  // reference so that Hide can zero the entry: the next search for the same name then finds a
  // later column of that name, or returns 0.
  for (uint16_t& c : nameHash_[NameKey(Name)]) {
    if (c == 0 || QlnString::LabString(Columns[c - 1].Name.View()) != Name) continue;
    uint16_t found = c;
    if (Hide) c = 0;
    return found;
  }
  return 0;
}

std::string TQlnDataFile::LabelString(uint16_t Column, bool Raw) const {
  rtl::Assert(Column >= 1 && Column <= ColumnCount, Unit);
  const TColumnDefinition& d = Columns[Column - 1];
  if (Raw && d.DataType == ctLink) return d.Name.Str();
  return QlnString::LabString(d.Name.View());
}

void TQlnDataFile::InitFieldIdxList() {
  // A filled list must be released with ExitFieldIdxList before it is built again.
  rtl::Assert(fieldIdxList_.empty(), Unit);
  fieldIdxList_.assign(std::max<size_t>(ColumnCount, 1), 0);
  size_t k = 0;
  // Visible columns are packed to the front: of three columns with the second hidden, the list is
  // 1, 3, 0. The 0 marks a slot without a field.
  for (uint16_t c = 1; c <= ColumnCount; ++c)
    if (ShowLabel(Columns[c - 1])) fieldIdxList_[k++] = c;
}

void TQlnDataFile::ExitFieldIdxList() { fieldIdxList_.clear(); }

namespace {
uint64_t NextLayoutStamp() {
  // Numbering starts at 1, so 0 is left for a table without a buffer map, as ExitBufferMap sets
  // it. The counter is shared by the tables of the process, and being atomic it gives no stamp
  // twice across threads.
  static std::atomic<uint64_t> stamps{0};
  return ++stamps;
}
}  // namespace

void TQlnDataFile::InitBufferMap() {
  rtl::Assert(!mapsReady_, Unit);
  layoutStamp_ = NextLayoutStamp();
  // bufferMap_ goes by field number and columnOffsets_ by column number, so hidden columns have an
  // offset only in the latter. A -1 marks a slot without a field.
  bufferMap_.assign(std::max<size_t>(ColumnCount, 1), -1);
  columnOffsets_.assign(ColumnCount, 0);
  int p = 0;
  size_t k = 0;
  for (size_t c = 0; c < Columns.size(); ++c) {
    const TColumnDefinition& d = Columns[c];
    // With Sizes 3, 1 and 7, all stored and the second hidden, the column offsets are 0, 4 and 6
    // and the field positions 0, 6 and -1. A column that is not stored gets the offset of whatever
    // follows and takes no room.
    columnOffsets_[c] = p;
    if (ShowLabel(d)) bufferMap_[k++] = static_cast<int16_t>(p);
    if (Stored(d)) p += d.Size + 1;
  }
  mapsReady_ = true;
}

void TQlnDataFile::ExitBufferMap() {
  layoutStamp_ = 0;
  bufferMap_.clear();
  // With the offsets gone, Offset computes a position from the column definitions instead.
  columnOffsets_.clear();
  mapsReady_ = false;
}

uint16_t TQlnDataFile::GetFieldIndex(uint16_t Field) const {
  rtl::Assert(Field >= 1 && Field <= ColumnCount && Field <= fieldIdxList_.size(), Unit);
  return fieldIdxList_[Field - 1];
}

int16_t TQlnDataFile::GetFieldPos(uint16_t Field) const {
  // The -1 of an unused slot is caught here, before it could serve as a position in a record.
  rtl::Assert(Field >= 1 && Field <= ColumnCount && Field <= bufferMap_.size() && bufferMap_[Field - 1] >= 0,
              Unit);
  return bufferMap_[Field - 1];
}

uint16_t TQlnDataFile::VRecNr(uint16_t Column) const {
  // The reverse of GetFieldIndex for visible columns. A hidden column gets the number of the last
  // visible one before it: with column 2 of 3 hidden, the results are 1, 1 and 2.
  uint16_t field = 0;
  for (uint16_t c = 1; c <= Column && c <= ColumnCount; ++c)
    if (ShowLabel(Columns[c - 1])) ++field;
  return field;
}

// Field counts visible columns only, so the highest usable number is VRecNr(ColumnCount), which
// can be below ColumnCount.
uint8_t TQlnDataFile::GetDataType(uint16_t Field) const { return Columns[GetFieldIndex(Field) - 1].DataType; }

}  // namespace QlnDataFile
