// The table data file: reading and writing the header (column descriptors,
// index names, enumerations, calculations, ranges) and making a new file.
#include "tables/QlnDataFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/QlnResult.h"
#include "tables/QlnDataFileInternal.h"

namespace QlnDataFile {

using namespace Internal;

namespace {

// --- Column descriptors

constexpr int DescSize(int level) { return level >= 3 ? 54 : 46; }
// Both sizes are a 2-byte count plus fixed slots of a length byte and text: 2 + 5 * 13 = 67 at
// level 1, 2 + 15 * 45 = 677 above it.
constexpr int IndexBlockSize(int level) { return level == 1 ? 67 : 677; }

bool IsLinkType(uint8_t type) { return type == ctLink || type == ctRelation; }

// Descriptors of levels 1 and 2 keep the type in 4 bits: the integer type
// (level 2) is written as the free code 14.
constexpr uint8_t StoredIntegerCode = 14;

// Unpacks a 46-byte descriptor. Byte 45 holds the type in its low half and the flags in its high
// half. A link type gives up the last five name bytes (38 to 42) for its link data, so its name
// has room for 35 characters instead of 40.
TColumnDefinition ColDef1ToNew(const uint8_t* p, int level) {
  TColumnDefinition d;
  d.X = p[0];
  d.Y = p[1];
  d.DataType = p[45] & 15;
  // At level 1 the code 14 is left as it is, and ValidType then makes ReadHeader refuse the table.
  if (d.DataType == StoredIntegerCode && level == 2) d.DataType = ctInteger;
  d.Flags = p[45] >> 4;
  if (IsLinkType(d.DataType)) {
    d.Name = GetShort(p + 2, 35);
    d.LinkRltnHdl = p[38];
    d.LinkData1 = p[39];
    d.LinkData2 = p[40];
    d.LinkData3 = Get16(p + 41);
  } else {
    d.Name = GetShort(p + 2, 40);
  }
  d.Size = p[43];
  d.Width = p[44];
  return d;
}

// Each of the 46 bytes is set on both branches, which matters because NewFile passes an
// uninitialised buffer.
void ColDefNewTo1(const TColumnDefinition& d, uint8_t* p) {
  uint8_t type = d.DataType == ctInteger ? StoredIntegerCode : d.DataType;
  // The type shares byte 45 with the flags: a type of 16 or more would run into the flag bits.
  rtl::Assert(type < 15, Unit, "Invalid data type for level 2 table");
  p[0] = d.X;
  p[1] = d.Y;
  if (IsLinkType(d.DataType)) {
    PutShort(p + 2, d.Name.View(), 35);
    p[38] = static_cast<uint8_t>(d.LinkRltnHdl);
    p[39] = static_cast<uint8_t>(d.LinkData1);
    p[40] = d.LinkData2;
    Put16(p + 41, d.LinkData3);
  } else {
    PutShort(p + 2, d.Name.View(), 40);
  }
  p[43] = static_cast<uint8_t>(d.Size);
  p[44] = static_cast<uint8_t>(d.Width);
  p[45] = static_cast<uint8_t>(type | ((d.Flags & 15) << 4));
}

// Size and width have 16 bits here and type and flags a byte each, so the integer type needs no
// substitute code. The link fields are not part of this descriptor and keep their defaults.
TColumnDefinition ColDef3ToNew(const uint8_t* p) {
  TColumnDefinition d;
  d.X = p[0];
  d.Y = p[1];
  d.Name = GetShort(p + 2, 40);
  d.Size = Get16(p + 43);
  d.Width = Get16(p + 45);
  d.DataType = p[47];
  d.Flags = p[48];
  return d;
}

void ColDefNewTo3(const TColumnDefinition& d, uint8_t* p) {
  // Bytes 49 to 53 belong to no field; clearing first gives them a fixed value in the file.
  std::memset(p, 0, 54);
  p[0] = d.X;
  p[1] = d.Y;
  PutShort(p + 2, d.Name.View(), 40);
  Put16(p + 43, d.Size);
  Put16(p + 45, d.Width);
  p[47] = d.DataType;
  p[48] = d.Flags;
}

}  // namespace

// Parses the header front to back, with HeaderSize as the read position, so that on success it is
// the offset of record 1. Which optional sections follow the password depends on the column types
// and flags, so the columns must be decoded first. Returns 0 or a negative error; after an error
// the members may be partly filled.
int16_t TQlnDataFile::ReadHeader() {
  Level = 1;
  HeaderSize = 0;
  Columns.clear();
  EnumList.clear();
  CalcList.clear();
  RangeList.clear();
  IndexNames.clear();
  LangDriver = std::string();
  HasAutoInc = HasMemo = HasBlob = false;
  AutoIncColumn = 0;
  VisibleCount = 0;
  auto read = [&](void* buffer, size_t count) {
    // The stream takes a 16-bit count, so one section can have at most 65535 bytes: 1213
    // descriptors of 54 bytes (65502) fit, 1214 (65556) do not. A failed read leaves HeaderSize
    // where it was.
    if (count > 65535 || Stream->ReadNBytes(HeaderSize, static_cast<uint16_t>(count), buffer, 0) != 0)
      return false;
    HeaderSize += static_cast<int32_t>(count);
    return true;
  };
  uint8_t b[16];
  if (!read(b, 4)) return -QlnErr::ReadError;
  // A level 1 file has no signature: its first four bytes are already the record count, and b goes
  // on to the count below unchanged. The other levels read their count into b after the level word
  // and, at level 3, the language driver.
  if (Get32(b) == Signature) {
    if (!read(b, 2)) return -QlnErr::ReadError;
    uint16_t level = Get16(b);
    if (level != 2 && level != 3) return -QlnErr::ReadError;
    Level = static_cast<int16_t>(level);
    if (Level >= 3) {
      if (!read(b, 4)) return -QlnErr::ReadError;
      LangDriver = GetShort(b, 3);
    }
    if (!read(b, 4)) return -QlnErr::ReadError;
  }
  RecCount = static_cast<int32_t>(Get32(b));
  // -1 marks a table whose records live in an index (index only); any
  // other negative count is a damaged header.
  if (RecCount < -1) return -QlnErr::TableCorrupt;
  if (!read(b, 4)) return -QlnErr::ReadError;
  RecordSize = Get16(b);
  // The top bit is not part of the count: 0x8005 means 5 columns.
  ColumnCount = Get16(b + 2) & 0x7FFF;
  if (ColumnCount == 0 || ColumnCount > MaxColumns || RecordSize == 0 || RecordSize > MaxRecordSize)
    return -QlnErr::ReadError;
  // ReadIndNames reads at a position of its own and does not move HeaderSize, so the block is
  // added by hand afterwards. It needs Level to be set already.
  if (ReadIndNames(0) != 0) return -QlnErr::CannotOpenTable;
  HeaderSize += IndexBlockSize(Level);

  const int descSize = DescSize(Level);
  std::vector<uint8_t> descs(static_cast<size_t>(ColumnCount) * descSize);
  if (!read(descs.data(), descs.size())) return -QlnErr::ReadError;
  Columns.resize(ColumnCount);
  for (uint16_t c = 0; c < ColumnCount; ++c) {
    const uint8_t* p = descs.data() + static_cast<size_t>(c) * descSize;
    Columns[c] = Level >= 3 ? ColDef3ToNew(p) : ColDef1ToNew(p, Level);
  }
  uint8_t pw[11];
  if (!read(pw, 11)) return -QlnErr::ReadError;
  Password = GetShort(pw, 10);

  int stored = 0;
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    TColumnDefinition& d = Columns[c - 1];
    if (!ValidType(d.DataType)) return -QlnErr::ReadError;
    // A type that cannot be undefined loses the flag here, so that later code can't take it for
    // nullable.
    if (!MayBeUndef(d.DataType)) d.Flags &= static_cast<uint8_t>(~cfNullable);
    if (ShowLabel(d)) ++VisibleCount;
    switch (d.DataType) {
      case ctString:
        // Only a string whose width equals its size is narrowed, to what is left of 77 places
        // after its position and label. With X 10, a 7-character name and size 80, the width
        // becomes 60.
        if (d.Width == d.Size) {
          int room = 77 - d.X - static_cast<int>(d.Name.Length());
          // The display width never makes the column unstored.
          if (room < d.Width) d.Width = static_cast<uint16_t>(std::max(room, 1));
        }
        break;
      case ctMemo:
        if (!d.Name.Empty()) HasMemo = true;
        break;
      // A blob descriptor with a size above 10 is treated as a string from here on, so the length
      // check below applies the string rule to it.
      case ctBlob:
        if (d.Size <= 10)
          HasBlob = true;
        else
          d.DataType = ctString;
        break;
      case ctWideMemo:
        HasBlob = true;
        break;
      case ctAutoInc:
        HasAutoInc = true;
        // With several such columns the last one counts.
        AutoIncColumn = c;
        break;
      default:
        break;
    }
    // A column of width 0 takes no room in the record, so it is neither checked nor summed.
    if (Stored(d)) {
      if (!ValidLength(d, Level)) return -QlnErr::ReadError;
      stored += d.Size + 1;
    }
  }
  // The sum may fall short of the record size but not exceed it, or fields would lie beyond the
  // end of a record.
  if (stored > RecordSize) return -QlnErr::ReadError;

  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    const TColumnDefinition& d = Columns[c - 1];
    if (d.DataType != ctEnum) continue;
    // The low four bits of the width give the number of values: a width of 3 means 3 * 21 = 63
    // bytes follow for this column.
    int k = d.Width & 15;
    uint8_t values[MaxEnumValues * 21];
    if (!read(values, static_cast<size_t>(k) * 21)) return -QlnErr::ReadError;
    TEnumNode node;
    node.Column = c;
    for (int i = 0; i < k; ++i) node.Values.emplace_back(GetShort(values + 21 * i, 20));
    EnumList.push_back(std::move(node));
  }
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    if ((Columns[c - 1].Flags & cfCalculated) == 0) continue;
    uint8_t text[256];
    if (!read(text, 256)) return -QlnErr::ReadError;
    CalcList.push_back({c, GetShort(text, 255), {}});
  }
  for (uint16_t c = 1; c <= ColumnCount; ++c) {
    if ((Columns[c - 1].Flags & cfRange) == 0) continue;
    uint8_t limits[16];
    TRangeNode node{c, 0, 0};
    // Level 1 keeps the limits as two 6-byte reals, the later levels as two 8-byte doubles.
    if (Level == 1) {
      if (!read(limits, 12)) return -QlnErr::ReadError;
      node.Min = RealToDouble(limits);
      node.Max = RealToDouble(limits + 6);
    } else {
      if (!read(limits, 16)) return -QlnErr::ReadError;
      node.Min = Load<double>(limits);
      node.Max = Load<double>(limits + 8);
    }
    RangeList.push_back(node);
  }
  // The counter must stay the last four bytes of the header: DoGetRecordId and WriteRecordId find
  // it at HeaderSize - 4.
  if (HasAutoInc) {
    if (!read(IDIndexVector.data(), IDIndexVector.size())) return -QlnErr::ReadError;
    if (!read(b, 4)) return -QlnErr::ReadError;
    NextAutoNumber = static_cast<int32_t>(Get32(b));
  } else {
    IDIndexVector = EmptyIndexVector;
    NextAutoNumber = 0;
  }
  // Level 1 text is in the OEM character set. The index names are missing here because
  // ReadIndNames has converted them already.
  if (Level == 1) {
    for (TColumnDefinition& d : Columns) d.Name = ToAnsi(d.Name.Str());
    for (TEnumNode& node : EnumList)
      for (QlnString::Str20& v : node.Values) v = ToAnsi(v.Str());
    for (TCalcNode& node : CalcList) node.Text = ToAnsi(node.Text);
  }

  int32_t size = Stream->Size();
  if (size < 0) return -QlnErr::ReadError;
  // Counts whole records only: with 1000 bytes in the file, a header of 300 and records of 64, 700
  // / 64 gives 10, and a stored count of 12 is lowered to 10. A count of -1 is never above this
  // and so survives.
  int32_t holds = (size - HeaderSize) / RecordSize;
  if (holds < 0) holds = 0;
  const bool lowered = RecCount > holds;
  if (lowered) RecCount = holds;
  BuildStructures();
  // NewFile scrambles with this same call, so it has to remain its own inverse.
  ScramblePassWord(Password);
  if (ExpectedPassword && !(*ExpectedPassword == Password)) return -QlnErr::WrongKey;
  // Looks for implausible values in record 1, as a wrong key would give. A table without records
  // passes untested.
  if (!RecOkay()) return -QlnErr::WrongKey;
  // Repaired on disk only when the table is opened for writing, and only
  // after the password and the key were found right.
  if (lowered && CanWrite()) {
    uint8_t count[4];
    Put32(count, static_cast<uint32_t>(RecCount));
    if (Stream->WriteNBytes(GetFilePosRecordCount(), 4, count, 0) != 0) return -QlnErr::ReadError;
  }
  return 0;
}

namespace {

// The 677- or 67-byte index-name block of names, and at level 1 the
// 130-byte side block of names 6..15 (empty when there are at most 5).
void BuildIndexNameBlocks(int level, const std::vector<std::string>& names, std::vector<uint8_t>& block,
                          std::vector<uint8_t>& side) {
  size_t count = std::min<size_t>(names.size(), MaxIndexNames);
  block.assign(static_cast<size_t>(IndexBlockSize(level)), 0);
  side.clear();
  // The count includes names that go to the side block: with 8 names at level 1 the block says 8
  // but holds 5, which tells ReadIndNames to fetch the rest.
  Put16(block.data(), static_cast<uint32_t>(count));
  if (level != 1) {
    for (size_t i = 0; i < count; ++i) PutShort(block.data() + 2 + 45 * i, names[i], 44);
    return;
  }
  for (size_t i = 0; i < std::min<size_t>(count, 5); ++i)
    PutShort(block.data() + 2 + 13 * i, ToOem(names[i].substr(0, 12)), 12);
  if (count > 5) {
    side.assign(130, 0);
    // The sixth name starts the side block at offset 0, the eighth lies at 13 * 2 = 26.
    for (size_t i = 5; i < count; ++i) PutShort(side.data() + 13 * (i - 5), ToOem(names[i].substr(0, 12)), 12);
  }
}

}  // namespace

// Only the part after the last dot is replaced: "a.b.dat" becomes "a.b" plus CinExt. A name
// without a dot just gets the extension added.
std::string TQlnDataFile::CinFileName() const {
  std::string name = FileName;
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return Directory + name + std::string(CinExt);
}

int16_t TQlnDataFile::ReadCinNames(std::vector<std::string>& names) {
  // Through the table's own file system, so that a container keeps it.
  QlnStream::TQlnLowFile cin(FileSystem);
  if (cin.Reset(CinFileName(), 0x40) != 0) return -1;  // read-only, shared
  uint8_t side[130];
  int16_t r = cin.ReadNBytes(0, sizeof side, side, 0);
  QlnResult::Discard(cin.Close(), QlnResult::ReadOnlyClose);
  if (r != 0) return r;
  // All ten slots are added, empty ones too, so ReadIndNames can index the list for any count up
  // to 15. After a failed read nothing is added.
  for (int i = 0; i < 10; ++i) names.push_back(ToAnsi(GetShort(side + 13 * i, 12)));
  return 0;
}

int16_t TQlnDataFile::WriteCinNames() {
  std::vector<uint8_t> block, side;
  BuildIndexNameBlocks(Level, IndexNames, block, side);
  // With five names or fewer an existing side file is left alone; the count in the table keeps
  // ReadIndNames from opening it.
  if (side.empty()) return 0;
  QlnStream::TQlnLowFile cin(FileSystem);
  int16_t r = cin.Rewrite(CinFileName(), 0x12, {QlnStream::lfrReadUser, QlnStream::lfrWriteUser,
                                                 QlnStream::lfrReadGroup, QlnStream::lfrWriteGroup});
  if (r == 0) r = cin.WriteNBytes(0, static_cast<uint16_t>(side.size()), side.data(), 0);
  // The file is closed after a failed write too, and the first error is the one returned.
  if (const int16_t closed = cin.Close(); r == 0) r = closed;
  return r;
}

int16_t TQlnDataFile::ReadIndNames(uint16_t) {
  uint8_t block[677];
  int size = IndexBlockSize(Level);
  int16_t r = Stream->ReadNBytes(GetFilePosIndexNames(), static_cast<uint16_t>(size), block, 0);
  if (r != 0) return r;
  // The mask limits the count to 15, so the last slot ends at 2 + 15 * 45 = 677, just inside the
  // block.
  int count = Get16(block) & 15;
  IndexNames.clear();
  if (Level != 1) {
    for (int i = 0; i < count; ++i) IndexNames.push_back(GetShort(block + 2 + 45 * i, 44));
    return 0;
  }
  std::vector<std::string> more;
  if (count > 5 && ReadCinNames(more) != 0) count = 5;  // a missing side file is no error
  for (int i = 0; i < count; ++i)
    IndexNames.push_back(i < 5 ? ToAnsi(GetShort(block + 2 + 13 * i, 12)) : more[static_cast<size_t>(i - 5)]);
  return 0;
}

// The block has the same size for any number of names, so rewriting it never shifts what follows.
// At level 1 an error from the side file is returned after the block has already been written.
int16_t TQlnDataFile::WriteIndexNames() {
  std::vector<uint8_t> block, side;
  BuildIndexNameBlocks(Level, IndexNames, block, side);
  int16_t r = Stream->WriteNBytes(GetFilePosIndexNames(), static_cast<uint16_t>(block.size()), block.data(), 0);
  if (r != 0) return r;
  return Level == 1 ? WriteCinNames() : 0;
}

int16_t TQlnDataFile::WriteVersion() {
  if (Level == 1) return 0;
  uint8_t word[2];
  Put16(word, static_cast<uint32_t>(Level));
  return Stream->WriteNBytes(4, 2, word, 0);
}

// Writes the sections in exactly the order ReadHeader expects, from members the caller has filled
// in; a change to one method needs the same change in the other.
int16_t TQlnDataFile::NewFile() {
  rtl::Assert(Stream == nullptr && !forTranslate_, Unit);
  rtl::Assert(FileSystem != nullptr, Unit);
  auto stream = std::make_shared<QlnStream::TQlnLowFile>(FileSystem);
  int16_t r = stream->Rewrite(GetFileName(), FileMode, {QlnStream::lfrReadUser, QlnStream::lfrWriteUser,
                                                         QlnStream::lfrReadGroup, QlnStream::lfrWriteGroup});
  if (r < 0) return r;
  // Stream stays set when a later write fails, and the assertion above then refuses another call
  // until it has been released.
  Stream = stream;

  // The whole header in memory, then written front to back.
  std::vector<uint8_t> h;
  auto put = [&](const void* p, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    h.insert(h.end(), bytes, bytes + n);
  };
  auto text = [&](const std::string& s) { return Level == 1 ? ToOem(s) : s; };
  uint8_t b[16];
  if (Level != 1) {
    Put32(b, Signature);
    Put16(b + 4, static_cast<uint32_t>(Level));
    put(b, 6);
    if (Level >= 3) {
      PutShort(b, LangDriver.View(), 3);
      put(b, 4);
    }
  }
  Put32(b, static_cast<uint32_t>(RecCount));
  Put16(b + 4, RecordSize);
  // The descriptors come from Columns, so its size must equal ColumnCount, or a reader would split
  // the header at the wrong places.
  Put16(b + 6, ColumnCount);
  put(b, 8);
  std::vector<uint8_t> block, side;
  BuildIndexNameBlocks(Level, IndexNames, block, side);
  put(block.data(), block.size());
  for (const TColumnDefinition& column : Columns) {
    // Works on a copy, so that the OEM name reaches the file but not Columns.
    TColumnDefinition d = column;
    d.Name = text(d.Name.Str());
    uint8_t desc[54];
    if (Level >= 3) {
      ColDefNewTo3(d, desc);
    } else {
      ColDefNewTo1(d, desc);
    }
    put(desc, static_cast<size_t>(DescSize(Level)));
  }
  // Scrambles a copy; Password itself stays plain for the open table.
  QlnString::Str10 scrambled = Password;
  ScramblePassWord(scrambled);
  PutShort(b, scrambled.View(), 10);
  put(b, 11);
  // No column numbers are written. ReadHeader assigns the sections by walking the columns, so all
  // three lists must be in column order and match the columns' types and flags, and each
  // enumeration must have as many values as its width says.
  for (const TEnumNode& node : EnumList)
    for (const QlnString::Str20& v : node.Values) {
      uint8_t value[21];
      PutShort(value, text(v.Str()), 20);
      put(value, 21);
    }
  for (const TCalcNode& node : CalcList) {
    uint8_t calc[256];
    PutShort(calc, text(node.Text), 255);
    put(calc, 256);
  }
  for (const TRangeNode& node : RangeList) {
    if (Level == 1) {
      DoubleToReal(node.Min, b);
      DoubleToReal(node.Max, b + 6);
      put(b, 12);
    } else {
      Store(b, node.Min);
      Store(b + 8, node.Max);
      put(b, 16);
    }
  }
  if (HasAutoInc) {
    put(IDIndexVector.data(), IDIndexVector.size());
    Put32(b, static_cast<uint32_t>(NextAutoNumber));
    put(b, 4);
  }
  HeaderSize = 0;
  while (static_cast<size_t>(HeaderSize) < h.size()) {
    // A header above the 16-bit limit goes out in pieces: 70000 bytes as 65535 and 4465.
    // HeaderSize counts along and ends as the full length.
    size_t n = std::min<size_t>(h.size() - static_cast<size_t>(HeaderSize), 65535);
    r = Stream->WriteNBytes(HeaderSize, static_cast<uint16_t>(n), h.data() + HeaderSize, 0);
    if (r != 0) return r;
    HeaderSize += static_cast<int32_t>(n);
  }
  if (Level == 1 && !side.empty()) {
    r = WriteCinNames();
    if (r != 0) return r;
  }
  BuildStructures();
  return 0;
}

}  // namespace QlnDataFile
