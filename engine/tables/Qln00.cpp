#include "tables/Qln00.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnServices.h"
#include "foundation/QlnString.h"
#include "foundation/QlnTools.h"
#include "foundation/QlnVars.h"
#include "foundation/vlUtils.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"

namespace Qln00 {

using QlnDataFile::TColumnDefinition;

TLinkedRecNoProc LinkedRecNo;
TLinkedKeyTextProc LinkedKeyText;

namespace {

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
template <typename T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Write(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

int Level(const TKeyTable& Rel) { return Rel.DataFile->Level; }

// The column a part names, or nullptr (variables, expressions, numbers
// outside the table).
const TColumnDefinition* PartColumn(const TKeyTable& Rel, uint16_t FieldNo) {
  if (FieldNo == fnExpression || (FieldNo & fnVariable) != 0) return nullptr;
  const uint16_t c = FieldNo & 0x3FFF;
  if (c < 1 || c > Rel.DataFile->Columns.size()) return nullptr;
  return &Rel.DataFile->Column(c);
}

// Value bytes of a part kind (the null-flag byte, if any, follows them);
// 0 for strings and unknown kinds.
int ValueWidth(uint8_t Kind, int Level) {
  switch (Kind) {
    case 0: case 4: case 5: case 8: return 1;
    case 2: case 13: return 2;
    case 6: case 9: case 10: case 16: case kindLinkedRecNo: return 4;
    case 3: return Level == 1 ? 6 : 8;
    case 17: case 20: return 8;
    case 21: return 16;
    default: return 0;
  }
}

// A total order on doubles: -0 equals +0, every NaN sorts after every
// number and NaNs are equal.
int CompareDoubles(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

template <typename T>
int Compare(const uint8_t* a, const uint8_t* b) {
  const T x = Read<T>(a), y = Read<T>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

QlnString::TStrCmpOptions KeyOptions(const TKeyTable& Rel) {
  QlnString::TStrCmpOptions o = Rel.Services->CompareOptions;
  return o.Exclude(QlnString::scoCaseSensitive);
}

// Parts of a vector in key order with their offsets, bounded by the 256
// part bytes.
template <typename F>
void ForEachPart(const TIndexVector& Vector, F f) {
  int offset = 0;
  for (int i = 0; i < MaxParts; ++i) {
    const TIndexPart p = GetPart(Vector, i);
    if (p.FieldNo == 0) break;
    if (offset + p.Size > MaxKeyPartBytes) break;
    f(i, p, offset);
    offset += p.Size;
  }
}

bool ColumnMayBeKey(uint8_t Type) {
  return Type != QlnDataFile::ctMemo && Type != QlnDataFile::ctWideMemo && Type != QlnDataFile::ctBlob &&
         Type != QlnDataFile::ctRelation;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

uint16_t FindColumn(const TKeyTable& Rel, const std::string& Name) {
  const std::string wanted = QlnString::ToUpperL(Name);
  const auto& columns = Rel.DataFile->Columns;
  for (size_t c = 0; c < columns.size(); ++c)
    if (QlnString::ToUpperL(QlnString::LabString(columns[c].Name.View())) == wanted)
      return static_cast<uint16_t>(c + 1);
  return 0;
}

int16_t Fail(TKeyTable& Rel, int16_t Error) {
  if (Rel.Services->ErrorPos == 0) Rel.Error(Error, "");
  return static_cast<int16_t>(-Error);
}

// The short string in Buffer (of Bytes bytes) switched around "^" in place
// as SwitchStringL switches a string (the text after the first "^", then
// "^", then the text before it) and cut to the Size - 1 characters of its
// part.
void SwitchKeyText(uint8_t* Buffer, int Bytes, uint16_t Size) {
  const int len = std::max(std::min<int>(Buffer[0], Bytes - 1), 0);
  uint8_t* text = Buffer + 1;
  if (const auto* caret = static_cast<const uint8_t*>(std::memchr(text, '^', static_cast<size_t>(len)))) {
    const auto before = static_cast<size_t>(caret - text);
    const size_t after = static_cast<size_t>(len) - before - 1;
    uint8_t head[MaxKeyPartBytes];
    std::memcpy(head, text, before);
    std::memmove(text, caret + 1, after);
    text[after] = '^';
    std::memcpy(text + after + 1, head, before);
  }
  Buffer[0] = static_cast<uint8_t>(std::min(len, std::max(Size - 1, 0)));
}

// The size of a float part at a table level.
uint16_t FloatSize(int Level) { return Level == 1 ? 6 : 8; }

// "(Expression)[:Length]": the vector of an expression index.
int16_t CheckExpressionIV(TKeyTable& Rel, const std::string& Text, TIndexVector& Vector) {
  const size_t close = Text.rfind(')');
  if (close == std::string::npos || close == 0) return Fail(Rel, 41);
  const std::string expression = Trim(std::string_view(Text).substr(1, close - 1));
  const std::string rest = Trim(std::string_view(Text).substr(close + 1));
  int size = 0;
  if (!rest.empty()) {
    const std::string digits = rest[0] == ':' ? Trim(std::string_view(rest).substr(1)) : std::string();
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return Fail(Rel, 14);
    size = std::stoi(digits) + 1;
  }
  if (expression.empty()) return Fail(Rel, 41);
  if (expression.size() >= 40) return Fail(Rel, 60);
  uint8_t kind = 0;
  if (const int16_t e = Rel.IndexExpressionKind(expression, kind); e != 0) return Fail(Rel, e);
  if (kind == QlnDataFile::ctFloat) size = FloatSize(Level(Rel));
  else if (size == 0) size = MaxKeyPartBytes;
  if (size > MaxKeyPartBytes) return Fail(Rel, 11);
  SetPart(Vector, 0, TIndexPart{fnExpression, static_cast<uint16_t>(size), kind});
  Vector[10] = static_cast<uint8_t>(expression.size());
  std::memcpy(Vector.data() + 11, expression.data(), expression.size());
  return 0;
}

}  // namespace

TIndexPart GetPart(const TIndexVector& Vector, int i) {
  const uint8_t* p = Vector.data() + 5 * i;
  return TIndexPart{ReadU16(p), ReadU16(p + 2), p[4]};
}

int PartCount(const TIndexVector& Vector) {
  int n = 0;
  while (n < MaxParts && GetPart(Vector, n).FieldNo != 0) ++n;
  return n;
}

void SetPart(TIndexVector& Vector, int i, const TIndexPart& Part) {
  uint8_t* p = Vector.data() + 5 * i;
  WriteU16(p, Part.FieldNo);
  WriteU16(p + 2, Part.Size);
  p[4] = Part.Kind;
}

bool IsUnique(const TIndexVector& Vector) {
  const TIndexPart p = GetPart(Vector, MaxParts - 1);
  return p.FieldNo == 0 && p.Size == 0 && p.Kind == kindUniqueMark;
}

bool IsExpressionIndex(const TIndexVector& Vector) { return GetPart(Vector, 0).FieldNo == fnExpression; }

bool IsDescending(const TIndexPart& Part) {
  return (Part.FieldNo & fnDescending) != 0 && Part.FieldNo != fnExpression;
}

std::string ExpressionText(const TIndexVector& Vector) {
  const uint8_t n = std::min<uint8_t>(Vector[10], 39);
  return std::string(reinterpret_cast<const char*>(Vector.data() + 11), n);
}

int32_t KeyRecNo(const TIndexInfo& Key) { return Read<int32_t>(Key.data()); }

void CalcIndSize(const TIndexVector& Vector, uint16_t& Size) {
  int total = 4;
  for (int i = 0; i < MaxParts; ++i) {
    const TIndexPart p = GetPart(Vector, i);
    if (p.FieldNo == 0) break;
    total += p.Size;
  }
  Size = static_cast<uint16_t>(total);
}

int16_t CheckIV(TKeyTable& Rel, const std::string& Definition, TIndexVector& Vector) {
  Vector.fill(0);
  const std::string text = Trim(Definition);
  if (text.empty()) return Fail(Rel, 41);
  if (text[0] == '(') {
    const int16_t r = CheckExpressionIV(Rel, text, Vector);
    if (r != 0) Vector.fill(0);
    return r;
  }
  // A refused definition leaves no part behind.
  const auto fail = [&](int16_t Error) {
    Vector.fill(0);
    return Fail(Rel, Error);
  };
  int parts = 0, total = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    std::string piece = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty()) return fail(41);
    if (parts == MaxParts - 1) return fail(60);
    bool descending = false;
    if (piece[0] == '-' || piece[0] == '+') {
      descending = piece[0] == '-';
      piece = Trim(std::string_view(piece).substr(1));
    }
    int length = -1;
    const size_t colon = piece.find(':');
    if (colon != std::string::npos) {
      const std::string digits = Trim(std::string_view(piece).substr(colon + 1));
      if (digits.empty() || digits.size() > 5 ||
          !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return fail(41);
      length = std::stoi(digits);
      piece = Trim(std::string_view(piece).substr(0, colon));
    }
    if (piece.empty()) return fail(41);
    uint16_t c = FindColumn(Rel, piece);
    if (c == 0 && piece[0] == '$') {
      // A column as the expression language writes it: "$" and its
      // (visible) number, or "$" and its name.
      const std::string ref = piece.substr(1);
      if (!ref.empty() && ref.size() <= 5 && std::all_of(ref.begin(), ref.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        // The number counts the shown columns (TQlnDataFile::VRecNr); the
        // columns may still be being made, the file not yet open.
        const int number = std::stoi(ref);
        const QlnDataFile::TQlnDataFile& file = *Rel.DataFile;
        for (uint16_t col = 1; col <= file.ColumnCount && c == 0; ++col)
          if (QlnDataFile::ShowLabel(file.Column(col)) && file.VRecNr(col) == number) c = col;
      } else {
        c = FindColumn(Rel, ref);
      }
    }
    if (c == 0) {
      // Table.Column: a column of this table, or 36 for another open one.
      const std::string_view named = piece[0] == '$' ? std::string_view(piece).substr(1) : std::string_view(piece);
      const size_t dot = named.find('.');
      const QlnServices::TQlnRltnIdx table =
          dot != std::string_view::npos && Rel.Services->OnFindRltnIdx
              ? Rel.Services->FindRltnIdx(std::string(named.substr(0, dot)))
              : QlnServices::TQlnRltnIdx{0};
      if (table != 0 && table != Rel.RltnIdx) return fail(36);
      if (table != 0) c = FindColumn(Rel, std::string(named.substr(dot + 1)));
    }
    if (c == 0) {
      // A variable of the session's store in place of a column: its number
      // with bit 14 (numbers that do not fit in 14 bits, the relative ones
      // of a procedure frame among them, are no part).
      const uint16_t n = Rel.Services->Variables ? Rel.Services->Variables->VarNr(piece) : uint16_t{0};
      if (n == 0 || n >= fnVariable - 1 || Rel.Services->Variables->VarIsArray(n)) return fail(14);
      uint8_t kind = 0;
      if (const int16_t e = Rel.VariableKind(n, kind); e != 0) return fail(e);
      const int size = kind == QlnDataFile::ctFloat ? FloatSize(Level(Rel)) : length >= 1 ? length + 1 : 255;
      if (size > MaxKeyPartBytes) return fail(11);
      total += size;
      SetPart(Vector, parts,
              TIndexPart{static_cast<uint16_t>(n | fnVariable | (descending ? fnDescending : 0)),
                         static_cast<uint16_t>(size), kind});
      ++parts;
      if (end == text.size()) break;
      continue;
    }
    const TColumnDefinition& def = Rel.DataFile->Column(c);
    if (!ColumnMayBeKey(def.DataType)) return fail(44);
    int size = length >= 0 ? length + 1 : 0;
    if (def.DataType != QlnDataFile::ctString || size < 2) size = def.Size + 1;
    if (size > MaxKeyPartBytes) return fail(11);
    total += size;
    SetPart(Vector, parts,
            TIndexPart{static_cast<uint16_t>(c | (descending ? fnDescending : 0)), static_cast<uint16_t>(size),
                       def.DataType});
    ++parts;
    if (end == text.size()) break;
  }
  if (total > MaxKeyPartBytes) return fail(11);
  return 0;
}

bool HasVariablePart(const TIndexVector& Vector) {
  for (int i = 0; i < MaxParts; ++i) {
    const TIndexPart p = GetPart(Vector, i);
    if (p.FieldNo == 0) break;
    if (p.FieldNo != fnExpression && (p.FieldNo & fnVariable) != 0) return true;
  }
  return false;
}

bool PartsNeedRecNo(const TIndexVector& Vector) { return IsExpressionIndex(Vector) || HasVariablePart(Vector); }

bool IV_Okay(TKeyTable& Rel, TIndexVector& Vector) {
  int total = 0;
  for (int i = 0; i < MaxParts; ++i) {
    TIndexPart p = GetPart(Vector, i);
    if (p.FieldNo == 0) break;
    total += p.Size;
    if (p.FieldNo == fnExpression && i == 0) {
      const bool sized = p.Kind == QlnDataFile::ctFloat ? p.Size == FloatSize(Level(Rel))
                                                        : p.Kind == QlnDataFile::ctString && p.Size >= 1;
      uint8_t kind = 0;
      if (!sized || Vector[10] == 0 || Rel.IndexExpressionKind(ExpressionText(Vector), kind) != 0 || kind != p.Kind)
        return false;
      continue;
    }
    if (p.FieldNo == fnExpression || p.Kind == kindLinkedRecNo) continue;
    const TColumnDefinition* def = PartColumn(Rel, p.FieldNo & ~fnDescending);
    if (def == nullptr) return false;
    if (p.Kind == QlnDataFile::ctBlob && def->Size + 1 >= 10) {
      p.Kind = QlnDataFile::ctString;
      SetPart(Vector, i, p);
    }
    if (p.Kind != def->DataType) return false;
  }
  return total >= 1 && total <= MaxKeyPartBytes;
}

std::string IndDefStr(TKeyTable& Rel, const TIndexVector& Vector, bool WithSizes, bool WithNumbers) {
  auto sizeText = [&](const TIndexPart& p) {
    const int size = p.Size - (p.Kind == QlnDataFile::ctString ? 1 : 0);
    return WithSizes ? ":" + std::to_string(size) : std::string();
  };
  const TIndexPart first = GetPart(Vector, 0);
  if (first.FieldNo == fnExpression) return "(" + ExpressionText(Vector) + ")" + sizeText(first);
  std::string s;
  for (int i = 0; i < MaxParts; ++i) {
    const TIndexPart p = GetPart(Vector, i);
    if (p.FieldNo == 0) break;
    if (!s.empty()) s += ", ";
    if ((p.FieldNo & fnDescending) != 0) s += "-";
    const uint16_t c = p.FieldNo & 0x3FFF;
    std::string name;
    uint16_t type = 0;
    if ((p.FieldNo & fnVariable) != 0 && Rel.Services->Variables) Rel.Services->Variables->VarName(c, type, name);
    if (!name.empty())
      s += name;
    else if (PartColumn(Rel, p.FieldNo & ~fnDescending) == nullptr)
      s += "$" + std::to_string(c);
    else if (WithNumbers)
      s += "$" + std::to_string(Rel.DataFile->VRecNr(c));
    else
      s += QlnString::LabString(Rel.DataFile->Column(c).Name.View());
    s += sizeText(p);
  }
  return s;
}

namespace {

// How part p of a key (at offset in the key's parts) is made from a stored
// column's bytes as they are. Plain: the part names a column of a kind that
// is copied (not a text, a linked record number, an expression or a
// variable) whose bytes lie inside the record; Stored: the column is stored
// (a column that is not leaves the part 0, and Copy unset); Whole: its
// value and null flag go into the part uncut.
struct TPartCopy {
  bool Plain = false;
  bool Stored = false;
  bool Whole = false;
  TKeyCopy Copy;
};
TPartCopy PlainPartCopy(const TKeyTable& Rel, const TIndexPart& p, int offset) {
  TPartCopy r;
  const TColumnDefinition* def = PartColumn(Rel, p.FieldNo & ~fnDescending);
  if (def == nullptr || p.Kind == kindLinkedRecNo || p.Kind == QlnDataFile::ctString ||
      p.Kind == QlnDataFile::ctWideString)
    return r;
  if (def->Width == 0) {
    r.Plain = true;
    return r;
  }
  const auto& columns = Rel.DataFile->Columns;
  const uint16_t c = p.FieldNo & 0x3FFF;
  const int at = QlnDataFile::ColumnOffset(columns.data(), c);
  const int length = QlnDataFile::ValueLength(*def);
  const int value = std::min(length, MaxKeyPartBytes - 1);
  const bool hasFlag = QlnDataFile::HasUndefFlag(columns.data(), c);
  const bool flag = hasFlag && value < p.Size;
  if (at < 0 || at + length + (flag ? 1 : 0) > static_cast<int>(Rel.DataFile->RecordSize)) return r;
  r.Plain = r.Stored = true;
  r.Whole = length < MaxKeyPartBytes && length + (hasFlag ? 1 : 0) <= p.Size;
  r.Copy = {static_cast<uint16_t>(offset), static_cast<uint16_t>(at), static_cast<uint16_t>(std::min<int>(value, p.Size)),
            static_cast<uint16_t>(at + length), flag};
  return r;
}

}  // namespace

void MachIndex(TKeyTable& Rel, const uint8_t* Rec, const TIndexVector& Vector, int32_t RecNo, TIndexInfo& Key) {
  Key.fill(0);
  SetKeyRecNo(Key, RecNo);
  // Keys of the same few indexes are made again and again (a search, the
  // cursor's place, the keys of each index of a written record): the
  // copies of the vectors met last serve while the file's maps stay.
  if (const uint64_t layout = Rel.DataFile->LayoutStamp(); layout != 0) {
    auto& known = Rel.KnownKeyCopies;
    auto at = std::find_if(known.begin(), known.end(), [&](const TKeyTable::TKnownKeyCopies& k) {
      return k.Layout == layout && k.Vector == Vector;
    });
    if (at == known.end()) {
      at = known.begin() + static_cast<std::ptrdiff_t>(Rel.NextKnownKeyCopies);
      Rel.NextKnownKeyCopies = (Rel.NextKnownKeyCopies + 1) % known.size();
      at->Copies = PlainKeyCopies(Rel, Vector);
      at->Vector = Vector;
      at->Layout = layout;
    }
    if (at->Copies) {
      CopyKeyParts(*at->Copies, Rec, Key.data() + 4);
      return;
    }
  }
  const auto& columns = Rel.DataFile->Columns;
  ForEachPart(Vector, [&](int i, const TIndexPart& p, int offset) {
    // A number, date or other value taken as it is, with its null flag,
    // goes straight into its part, whose rest stays 0.
    if (const TPartCopy copy = PlainPartCopy(Rel, p, offset); copy.Stored && copy.Whole) {
      CopyKeyParts({&copy.Copy, 1}, Rec, Key.data() + 4);
      return;
    }
    uint8_t buffer[MaxKeyPartBytes] = {};
    if (i == 0 && p.FieldNo == fnExpression) {
      Rel.ExpressionPart(Rec, RecNo, ExpressionText(Vector), buffer);
      if (p.Kind == QlnDataFile::ctString) SwitchKeyText(buffer, MaxKeyPartBytes, p.Size);
    } else if (p.FieldNo != fnExpression && (p.FieldNo & fnVariable) != 0) {
      Rel.VariablePart(Rec, RecNo, p.FieldNo & 0x3FFF, buffer);
      if (p.Kind == QlnDataFile::ctString) SwitchKeyText(buffer, MaxKeyPartBytes, p.Size);
    } else if (p.Kind == kindLinkedRecNo) {
      // The FieldNo-th 32-bit word of the record.
      const uint16_t word = p.FieldNo & 0x3FFF;
      if (LinkedRecNo && word >= 1 && word * 4 <= Rel.DataFile->RecordSize) {
        const int32_t found = LinkedRecNo(Rel, word, Read<int32_t>(Rec + 4 * (word - 1)));
        std::memcpy(buffer, &found, 4);
      }
    } else if (const TColumnDefinition* def = PartColumn(Rel, p.FieldNo & ~fnDescending);
               def != nullptr && def->Width != 0) {
      const uint16_t c = p.FieldNo & 0x3FFF;
      const int valueBytes = std::min(QlnDataFile::ValueLength(*def), MaxKeyPartBytes - 1);
      const uint8_t* field = Rec + QlnDataFile::ColumnOffset(columns.data(), c);
      std::memcpy(buffer, field, valueBytes);
      if (QlnDataFile::HasUndefFlag(columns.data(), c))
        buffer[valueBytes] = field[QlnDataFile::ValueLength(*def)] != 0 ? 1 : 0;
      if (p.Kind == QlnDataFile::ctString) {
        SwitchKeyText(buffer, valueBytes, p.Size);
      } else if (p.Kind == QlnDataFile::ctWideString && valueBytes >= 2) {
        const uint16_t capacity = static_cast<uint16_t>((valueBytes - 2) / 2);
        WriteU16(buffer, std::min(ReadU16(buffer), capacity));
        QlnString::SwitchStringX(std::span<uint8_t>(buffer, valueBytes));
        const uint16_t partChars = static_cast<uint16_t>(std::max(p.Size - 2, 0) / 2);
        WriteU16(buffer, std::min(ReadU16(buffer), partChars));
      }
    }
    std::memcpy(Key.data() + 4 + offset, buffer, p.Size);
  });
}

std::optional<std::vector<TKeyCopy>> PlainKeyCopies(const TKeyTable& Rel, const TIndexVector& Vector) {
  std::vector<TKeyCopy> copies;
  bool plain = true;
  ForEachPart(Vector, [&](int, const TIndexPart& p, int offset) {
    if (!plain) return;
    const TPartCopy copy = PlainPartCopy(Rel, p, offset);
    plain = copy.Plain;
    // A column that is not stored leaves the part 0 in every key.
    if (copy.Stored) copies.push_back(copy.Copy);
  });
  if (!plain) return std::nullopt;
  return copies;
}

bool SameKeyColumns(const TKeyTable& Rel, const uint8_t* A, const uint8_t* B, const TIndexVector& Vector) {
  const auto& columns = Rel.DataFile->Columns;
  bool same = true;
  ForEachPart(Vector, [&](int, const TIndexPart& p, int) {
    const TColumnDefinition* def = PartColumn(Rel, p.FieldNo & ~fnDescending);
    if (!same || def == nullptr || p.Kind == kindLinkedRecNo) {
      same = false;
      return;
    }
    if (def->Width == 0) return;  // not stored: the part is 0 in every key
    const uint16_t c = p.FieldNo & 0x3FFF;
    const size_t offset = static_cast<size_t>(QlnDataFile::ColumnOffset(columns.data(), c));
    const size_t bytes = static_cast<size_t>(QlnDataFile::ValueLength(*def)) +
                         (QlnDataFile::HasUndefFlag(columns.data(), c) ? 1 : 0);
    same = std::memcmp(A + offset, B + offset, bytes) == 0;
  });
  return same;
}

bool KeyUsesColumns(const TKeyTable& Rel, const TIndexVector& Vector, std::span<const uint16_t> Columns) {
  bool uses = false;
  ForEachPart(Vector, [&](int, const TIndexPart& p, int) {
    const TColumnDefinition* def = PartColumn(Rel, p.FieldNo & ~fnDescending);
    if (uses || def == nullptr || p.Kind == kindLinkedRecNo) {
      uses = true;
      return;
    }
    if (def->Width == 0) return;  // not stored: the part is 0 in every key
    uses = std::find(Columns.begin(), Columns.end(), static_cast<uint16_t>(p.FieldNo & 0x3FFF)) != Columns.end();
  });
  return uses;
}

std::string KeyPartText(TKeyTable& Rel, const TIndexInfo& Key, const TIndexVector& Vector, int i) {
  std::string text;
  ForEachPart(Vector, [&](int k, const TIndexPart& p, int offset) {
    if (k != i) return;
    const TColumnDefinition* def = PartColumn(Rel, p.FieldNo & ~fnDescending);
    if (def == nullptr || p.Kind != def->DataType || !ColumnMayBeKey(def->DataType) || def->Width == 0) return;
    const QlnDataFile::TQlnDataFile& file = *Rel.DataFile;
    const uint16_t c = p.FieldNo & 0x3FFF;
    std::vector<uint8_t> record(file.RecordSize + 1u, 0);
    uint8_t* field = record.data() + QlnDataFile::ColumnOffset(file.ColumnArray(), c);
    const int stored = def->Size + 1;
    std::memcpy(field, Key.data() + 4 + offset, std::min<int>(p.Size, stored));
    // A string cut shorter than its column has no null flag in the key.
    if (QlnDataFile::HasUndefFlag(file.ColumnArray(), c) && p.Size < stored) field[stored - 1] = 1;
    file.GetAsString(record.data(), c, text, 255);
  });
  return text;
}

std::string GreatestValueText(uint8_t Kind, uint16_t Size) {
  switch (Kind) {
    case 0: case 1: return QlnServices::TQlnServices::MaximumStringL(Size);
    case 2: return "32767";
    case 3: return "9999999999999999";
    case 4: case 8: return "255";
    case 5: return "J";
    case 6: case 17: return "1.1.3000";
    case 9: case 10: case 16: case kindLinkedRecNo: return "2147483647";
    case 13: return "23:59";
    case 20: return "9223372036854775807";
    case 21: return "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
    default: return "";
  }
}

namespace {

// How many tables a text lookup of a link column follows (a link part of
// the linked table's index 1 is looked up in turn): links that lead in a
// circle end there.
constexpr int MaxLinkLookups = 8;

bool IsIntegerText(std::string_view Text) {
  if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) Text.remove_prefix(1);
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace {

// Writes the least value of a part of kind Kind (Width value bytes, as the
// key order reads them) at Value: the value that the key order puts at or
// before every value of the kind. Kinds whose least value is all zero
// bytes (texts, bytes, booleans, enumerations, GUIDs) are left as they are.
void LeastValue(uint8_t Kind, int Width, uint8_t* Value) {
  switch (Kind) {
    case 2: case 13: Write<int16_t>(Value, std::numeric_limits<int16_t>::min()); break;
    case 6: case 9: case 10: case 16: case kindLinkedRecNo:
      Write<int32_t>(Value, std::numeric_limits<int32_t>::min());
      break;
    case 3:
      // A 6-byte real's greatest exponent and mantissa with the sign set.
      if (Width == 6) std::memset(Value, 0xFF, 6);
      else Write<double>(Value, -std::numeric_limits<double>::infinity());
      break;
    case 17:
      Write<int32_t>(Value, std::numeric_limits<int32_t>::min());
      Write<int32_t>(Value + 4, std::numeric_limits<int32_t>::min());
      break;
    case 20: Write<int64_t>(Value, std::numeric_limits<int64_t>::min()); break;
    default: break;
  }
}

// Writes the greatest value of a part of kind Kind at Value, as LeastValue
// the least: the value that the key order puts at or after every value of
// the kind. Kinds whose greatest value a text sets exactly (texts, bytes,
// booleans, enumerations, whole numbers, GUIDs) are left as they are.
void GreatestValue(uint8_t Kind, int Width, uint8_t* Value) {
  switch (Kind) {
    case 6: Write<int32_t>(Value, std::numeric_limits<int32_t>::max()); break;
    case 13: Write<int16_t>(Value, std::numeric_limits<int16_t>::max()); break;
    case 3:
      // A 6-byte real's greatest exponent and mantissa with the sign clear.
      if (Width == 6) {
        std::memset(Value, 0xFF, 5);
        Value[5] = 0x7F;
      } else {
        Write<double>(Value, std::numeric_limits<double>::infinity());
      }
      break;
    case 17:
      Write<int32_t>(Value, std::numeric_limits<int32_t>::max());
      Write<int32_t>(Value + 4, std::numeric_limits<int32_t>::max());
      break;
    default: break;
  }
}

// The key of the values piece(i, text) gives for part i (true when it
// gives one; a part without one is taken as an empty piece). Link pieces
// that are no integer are looked up as StringToIndex says when Separator
// is set (LinkedKeyText), and taken as they are otherwise; Bounds: a
// missing later piece that bounds the range from below takes the least
// value of its kind (RangeBoundKey). A missing later piece of a last key
// takes the greatest value of its kind.
template <typename Pieces>
int16_t PiecesToKey(TKeyTable& Rel, const TIndexVector& Vector, Pieces piece, int32_t Mode, TIndexInfo& Key,
                    bool Bounds, const char* Separator, int Depth) {
  QlnDataFile::TQlnDataFile& file = *Rel.DataFile;
  std::vector<uint8_t> record(file.RecordSize + 1u, 0);
  int16_t result = 0;
  std::vector<std::pair<int, TIndexPart>> below;  // key offsets and parts taking the least value
  std::vector<std::pair<int, TIndexPart>> above;  // and those taking the greatest value
  ForEachPart(Vector, [&](int i, const TIndexPart& p, int offset) {
    if (result != 0) return;
    std::string text;
    if (!piece(i, text)) text.clear();
    const TColumnDefinition* def = PartColumn(Rel, p.FieldNo & ~fnDescending);
    // Only parts that name a key column of their own kind take a piece.
    if (def == nullptr || p.Kind != def->DataType || !ColumnMayBeKey(def->DataType)) return;
    const uint16_t c = p.FieldNo & 0x3FFF;
    const bool descending = (p.FieldNo & fnDescending) != 0;
    if (text.empty()) {
      if (i == 0) return;
      if (descending ? Mode != FirstKeyMode : Mode != LastKeyMode) {
        if (Bounds && Mode == (descending ? LastKeyMode : FirstKeyMode)) below.push_back({offset, p});
        return;
      }
      if (p.Kind == QlnDataFile::ctWideString) {
        result = file.SetAsStringW(record.data(), c, QlnServices::TQlnServices::MaximumStringU(p.Size));
        return;
      }
      if (p.Kind == QlnDataFile::ctEnum) {
        // The greatest byte: no value name of the column sorts after it.
        const uint8_t greatest = 255;
        QlnDataFile::CopyTempRec(c, record.data(), &greatest, false, file.ColumnArray(), file.Level);
        return;
      }
      // The text sets the field, so that the part's null flag is that of
      // a value; the value itself is raised to the greatest below.
      text = GreatestValueText(p.Kind, p.Size);
      above.push_back({offset, p});
    } else if (Separator != nullptr && p.Kind == QlnDataFile::ctLink && !IsIntegerText(text)) {
      if (LinkedKeyText && Depth < MaxLinkLookups) LinkedKeyText(*def, text, *Separator, Depth + 1);
    }
    result = file.SetAsString(record.data(), c, text);
  });
  if (result != 0) {
    Key.fill(0);
    return result;
  }
  MachIndex(Rel, record.data(), Vector, Mode, Key);
  // The field stays unset, so the part's null flag is that of a null: the
  // least value and a null sort before every value of the kind.
  for (const auto& [offset, p] : below)
    if (const int width = ValueWidth(p.Kind, Level(Rel)); width > 0 && width <= p.Size)
      LeastValue(p.Kind, width, Key.data() + 4 + offset);
  for (const auto& [offset, p] : above)
    if (const int width = ValueWidth(p.Kind, Level(Rel)); width > 0 && width <= p.Size)
      GreatestValue(p.Kind, width, Key.data() + 4 + offset);
  return 0;
}

// StringToIndex; Bounds as PiecesToKey.
int16_t TextToKey(TKeyTable& Rel, const TIndexVector& Vector, const std::string& Text, int32_t Mode,
                  char Separator, TIndexInfo& Key, int Depth, bool Bounds) {
  Key.fill(0);
  if (IsExpressionIndex(Vector)) {
    int16_t code = 0;
    Rel.TestFormel(Vector, Key, Mode, Text, code);
    if (code != 0) Key.fill(0);
    return static_cast<int16_t>(-code);
  }
  size_t pos = 0;
  const auto piece = [&](int i, std::string& text) {
    // Pieces separated by character 0 are values as given; blanks around
    // a visible separator only lay the text out.
    const bool laidOut = Separator != '\0';
    if (i > 0 && laidOut)
      while (pos < Text.size() && Text[pos] == ' ') ++pos;
    size_t end = pos;
    if (end < Text.size() && Text[end] == '(') {
      int depth = 0;
      for (; end < Text.size(); ++end) {
        if (Text[end] == '(') ++depth;
        if (Text[end] == ')' && --depth == 0) break;
      }
    }
    end = std::min(Text.find(Separator, end), Text.size());
    text = Text.substr(std::min(pos, Text.size()), end - std::min(pos, Text.size()));
    pos = end + 1;
    while (laidOut && !text.empty() && text.back() == ' ') text.pop_back();
    return true;
  };
  return PiecesToKey(Rel, Vector, piece, Mode, Key, Bounds, &Separator, Depth);
}

}  // namespace

int16_t StringToIndex(TKeyTable& Rel, const TIndexVector& Vector, const std::string& Text, int32_t Mode,
                      char Separator, TIndexInfo& Key, int Depth) {
  return TextToKey(Rel, Vector, Text, Mode, Separator, Key, Depth, false);
}

int16_t RangeBoundKey(TKeyTable& Rel, const TIndexVector& Vector, const std::string& Text, bool First,
                      char Separator, TIndexInfo& Key) {
  return TextToKey(Rel, Vector, Text, First ? FirstKeyMode : LastKeyMode, Separator, Key, 0, true);
}

int16_t RangeBoundFromValues(TKeyTable& Rel, const TIndexVector& Vector, std::span<const std::string> Values,
                             bool First, TIndexInfo& Key) {
  Key.fill(0);
  int parts = 0;
  ForEachPart(Vector, [&](int, const TIndexPart&, int) { ++parts; });
  if (IsExpressionIndex(Vector) || Values.size() > static_cast<size_t>(parts)) return -1;
  // A text its column would cut bounds another value: refused, as a
  // number beyond its column is.
  bool cut = false;
  ForEachPart(Vector, [&](int i, const TIndexPart& p, int) {
    const TColumnDefinition* def = PartColumn(Rel, p.FieldNo & ~fnDescending);
    if (def == nullptr || static_cast<size_t>(i) >= Values.size()) return;
    const std::string& value = Values[static_cast<size_t>(i)];
    const auto length = static_cast<size_t>(std::max(QlnDataFile::ValueLength(*def), 0));
    if (def->DataType == QlnDataFile::ctString) cut = cut || value.size() + 1 > length;
    if (def->DataType == QlnDataFile::ctChar) cut = cut || value.size() > 1;
    if (def->DataType == QlnDataFile::ctWideString) cut = cut || 2 * rtl::AnsiToWide(value).size() + 2 > length;
  });
  if (cut) return -1;
  const auto piece = [&](int i, std::string& text) {
    if (static_cast<size_t>(i) >= Values.size()) return false;
    text = Values[static_cast<size_t>(i)];
    return true;
  };
  return PiecesToKey(Rel, Vector, piece, First ? FirstKeyMode : LastKeyMode, Key, true, nullptr, 0);
}

int32_t IstGleich(TKeyTable& Rel, const uint8_t* A, const uint8_t* B, uint16_t Size, uint16_t Kind) {
  if (Size == 0) return 0;
  if (Kind == QlnDataFile::ctString) {
    const int la = std::min<int>(A[0], Size - 1), lb = std::min<int>(B[0], Size - 1);
    const std::string_view sa(reinterpret_cast<const char*>(A + 1), la), sb(reinterpret_cast<const char*>(B + 1), lb);
    if (Level(Rel) == 1) return QlnString::StrCmpIOem(sa, sb);
    return Rel.Services->StrCompareL(sa.data(), sb.data(), la, lb, KeyOptions(Rel));
  }
  if (Kind == QlnDataFile::ctWideString && Size >= 2) {
    const int capacity = (Size - 2) / 2;
    const int la = std::min<int>(ReadU16(A), capacity), lb = std::min<int>(ReadU16(B), capacity);
    // At most 127 characters: the part has at most 256 bytes.
    char16_t wa[MaxKeyPartBytes / 2], wb[MaxKeyPartBytes / 2];
    std::memcpy(wa, A + 2, 2 * static_cast<size_t>(la));
    std::memcpy(wb, B + 2, 2 * static_cast<size_t>(lb));
    return Rel.Services->StrCompareU(wa, wb, la, lb, KeyOptions(Rel));
  }
  for (int k = 0; k < Size; ++k)
    if (A[k] != B[k]) return Size - k;
  return 0;
}

namespace {

// -1, 0 or 1: the order of two text parts; kept out of line, so that the
// numeric comparisons stay small enough to inline.
[[gnu::noinline]] int TextOrder(TKeyTable& Rel, const uint8_t* a, const uint8_t* b, uint16_t Size, uint8_t Kind) {
  const int32_t r = IstGleich(Rel, a, b, Size, Kind);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Whether the texts of a relation's keys may be ordered by their first
// characters (TextLead): the built-in comparison of a table above level 1
// orders them; Partial: a text ending in "*" asks for a partial comparison.
struct TTextLeads {
  bool Usable = false;
  bool Partial = false;
};
TTextLeads TextLeads(const TKeyTable& Rel) {
  return {Level(Rel) != 1 && Rel.Services->CompareStrLProc == nullptr,
          KeyOptions(Rel).Contains(QlnString::scoPartialCompare)};
}

// The first 8 characters of a text part as the built-in comparison's
// values (upper case), one byte each, a shorter text padded with 0: when
// two texts give different words, the comparison decides on those
// characters, in the words' order. False for a text the words cannot order
// that way (see LeadingWord). The 8 characters are taken as one word.
[[gnu::always_inline]] inline bool TextLead(const TTextLeads& Leads, const uint8_t* a, uint16_t Size, uint64_t& Word) {
  if (!Leads.Usable) return false;
  const int length = std::min<int>(a[0], Size - 1);
  if (length > 0 && a[length] == '*' && Leads.Partial) return false;
  // The characters, the first in the lowest byte, the bytes after the
  // text 0.
  uint64_t x = 0;
  if (Size > 8) {
    x = Read<uint64_t>(a + 1);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    if (length < 8) x &= (uint64_t{1} << (8 * length)) - 1;
  } else {
    for (int i = length - 1; i >= 0; --i) x = (x << 8) | a[1 + i];
  }
  constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  // Characters of 128 and above; then (all below 128, so that the tests
  // for a zero byte are exact) a 0 or a "^" in the text.
  if ((x & highs) != 0) return false;
  const uint64_t textBytes = length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
  const uint64_t nonZero = x | (~textBytes & ones);
  if (((nonZero - ones) & ~nonZero & highs) != 0) return false;
  const uint64_t caret = x ^ (ones * '^');
  if (((caret - ones) & ~caret & highs) != 0) return false;
  // 'a'..'z' to upper case: no byte carries into the next one.
  const uint64_t lower = (x + ones * (0x80 - 'a')) & ~(x + ones * (0x80 - 'z' - 1)) & highs;
  x -= lower >> 2;
  Word = __builtin_bswap64(x);
  return true;
}

// The key order of one vector at one table level, decoded once: each part's
// offset, size, direction and way of comparing. Update decodes again only
// when the vector or the level differ from those it holds, so that an order
// kept for an index file follows every change of the file's vector; it also
// binds the order to the relation whose keys it compares and takes the
// relation's text comparison settings anew.
class TKeyOrder {
 public:
  void Update(const TIndexVector& Vector, TKeyTable& Rel) {
    rel_ = &Rel;
    leads_ = TextLeads(Rel);
    const int level = Level(Rel);
    if (level != level_ || !SameVector(Vector, vector_)) Compile(Vector, level);
  }
  // LeadingWord for a key of this order.
  bool Lead(const uint8_t* Key, uint64_t& Word) const {
    constexpr uint64_t high = uint64_t{1} << 63;
    if (count_ == 0) {
      Word = (uint64_t{static_cast<uint32_t>(Read<int32_t>(Key))} ^ 0x80000000u) << 32;
      return true;
    }
    const TStep& s = steps_[0];
    const uint8_t* a = Key + s.Offset;
    uint64_t w = 0;
    switch (s.Way) {
      case TWay::String:
        if (!TextLead(leads_, a, s.Size, w)) return false;
        break;
      case TWay::U8: w = uint64_t{a[0]} << 56; break;
      case TWay::I16: w = uint64_t{static_cast<uint16_t>(Read<int16_t>(a) ^ int16_t{-0x8000})} << 48; break;
      case TWay::I32: w = uint64_t{static_cast<uint32_t>(Read<int32_t>(a)) ^ 0x80000000u} << 32; break;
      case TWay::I64: w = static_cast<uint64_t>(Read<int64_t>(a)) ^ high; break;
      case TWay::DateTime:
        w = (uint64_t{static_cast<uint32_t>(Read<int32_t>(a)) ^ 0x80000000u} << 32) |
            (static_cast<uint32_t>(Read<int32_t>(a + 4)) ^ 0x80000000u);
        break;
      case TWay::Double: {
        double v = Read<double>(a);
        if (std::isnan(v)) return false;
        if (v == 0) v = 0;  // -0 orders as +0
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        w = (bits & high) != 0 ? ~bits : bits | high;
        break;
      }
      default: return false;
    }
    Word = s.Descending ? ~w : w;
    return true;
  }

  // WholeKeyWord for a key of this order: the leading word of a part of
  // at most 32 value bits keeps its low 32 bits free for the null flag and
  // the record number, which decide in that order after the value.
  bool Whole(const uint8_t* Key, uint64_t& Word) const {
    if (count_ != 1) return false;
    const TStep& s = steps_[0];
    if (s.Way != TWay::U8 && s.Way != TWay::I16 && s.Way != TWay::I32) return false;
    const int32_t recNo = Read<int32_t>(Key);
    const uint8_t flag = s.Size > s.Width ? Key[s.Offset + s.Width] : 0;
    uint64_t lead = 0;
    if (recNo < 0 || flag > 1 || !Lead(Key, lead)) return false;
    // A descending part orders its null flags backwards too.
    const uint64_t flagBit = (s.Descending ? 1u - flag : flag);
    Word = (lead >> 32 << 32) | flagBit << 31 | static_cast<uint32_t>(recNo);
    return true;
  }

  // IndexLess without the keep-alive hook: the comparison that Compile
  // chose for the vector, on the keys of the relation of the last Update.
  bool Before(const uint8_t* A, const uint8_t* B, bool& Distinct) {
    return before_(this, A, B, nullptr, Distinct);
  }
  // Before as a plain function with this order as its context, valid until
  // the next Update; it ignores the user argument.
  QlnBTree::TQlnBTreeLess::TPrepared Prepared() { return {before_, this}; }

 private:
  enum class TWay : uint8_t { Skip, Bytes, String, WideString, U8, I16, I32, Real6, Double, DateTime, I64, Guid };
  static constexpr size_t kWays = static_cast<size_t>(TWay::Guid) + 1;
  // Context: the order.
  using TBefore = QlnBTree::TQlnBTreeLess::TProc;
  struct TStep {
    uint16_t Offset;  // of the part's bytes in the key
    uint16_t Size;
    uint8_t Width;  // value bytes; a null-flag byte follows them when Size is greater
    TWay Way;
    bool Descending;
  };
  using TCompare = int (*)(const TKeyOrder& Order, const TStep& Step, const uint8_t* a, const uint8_t* b);

  // Asked on every comparison: word by word.
  static bool SameVector(const TIndexVector& A, const TIndexVector& B) {
    static_assert(sizeof(TIndexVector) == 50);
    uint64_t diff = 0;
    for (size_t i = 0; i < 48; i += 8) diff |= Read<uint64_t>(A.data() + i) ^ Read<uint64_t>(B.data() + i);
    return (diff | (Read<uint16_t>(A.data() + 48) ^ Read<uint16_t>(B.data() + 48))) == 0;
  }

  void Compile(const TIndexVector& Vector, int Level) {
    vector_ = Vector;
    level_ = Level;
    count_ = 0;
    ForEachPart(Vector, [&](int, const TIndexPart& p, int offset) {
      TStep& s = steps_[count_++];
      s.Offset = static_cast<uint16_t>(4 + offset);
      s.Size = p.Size;
      s.Descending = IsDescending(p);
      const int width = ValueWidth(p.Kind, Level);
      s.Width = static_cast<uint8_t>(width);
      if (p.Size == 0) s.Way = TWay::Skip;
      else if (p.Kind == QlnDataFile::ctString) s.Way = TWay::String;
      else if (p.Kind == QlnDataFile::ctWideString && p.Size >= 2) s.Way = TWay::WideString;
      else if (width == 0 || width > p.Size) s.Way = TWay::Bytes;
      else switch (p.Kind) {
        case 2: case 13: s.Way = TWay::I16; break;
        case 6: case 9: case 10: case 16: case kindLinkedRecNo: s.Way = TWay::I32; break;
        case 3: s.Way = width == 6 ? TWay::Real6 : TWay::Double; break;
        case 17: s.Way = TWay::DateTime; break;
        case 20: s.Way = TWay::I64; break;
        case 21: s.Way = TWay::Guid; break;
        default: s.Way = TWay::U8; break;
      }
    });
    before_ = count_ == 1 ? OnePartOf(steps_[0].Way) : &General;
  }

  static bool General(void* Context, const void* KeyA, const void* KeyB, void*, bool& Distinct) {
    const TKeyOrder& Order = *static_cast<const TKeyOrder*>(Context);
    const auto* A = static_cast<const uint8_t*>(KeyA);
    const auto* B = static_cast<const uint8_t*>(KeyB);
    for (int i = 0; i < Order.count_; ++i) {
      const TStep& s = Order.steps_[i];
      const int order = CompareStep(Order, s, A + s.Offset, B + s.Offset);
      if (order != 0) return (s.Descending ? -order : order) < 0;
    }
    Distinct = false;
    return Read<int32_t>(A) < Read<int32_t>(B);
  }

  // A key of one part compared in the way of that part, with no loop and no
  // choice of way on each comparison (most indexes name one column).
  template <TWay Way>
  static bool OnePart(void* Context, const void* KeyA, const void* KeyB, void*, bool& Distinct) {
    const TKeyOrder& Order = *static_cast<const TKeyOrder*>(Context);
    const auto* A = static_cast<const uint8_t*>(KeyA);
    const auto* B = static_cast<const uint8_t*>(KeyB);
    const TStep& s = Order.steps_[0];
    const int order = CompareAs<Way>(Order, s, A + s.Offset, B + s.Offset);
    if (order != 0) return (s.Descending ? -order : order) < 0;
    Distinct = false;
    return Read<int32_t>(A) < Read<int32_t>(B);
  }

  // Per way (indexed by TWay): OnePart and CompareAs of that way.
  template <size_t... Way>
  static constexpr std::array<TBefore, kWays> OnePartTable(std::index_sequence<Way...>) {
    return {&OnePart<static_cast<TWay>(Way)>...};
  }
  template <size_t... Way>
  static constexpr std::array<TCompare, kWays> CompareTable(std::index_sequence<Way...>) {
    return {&CompareAs<static_cast<TWay>(Way)>...};
  }
  static TBefore OnePartOf(TWay Way) {
    static constexpr std::array<TBefore, kWays> table = OnePartTable(std::make_index_sequence<kWays>());
    return table[static_cast<size_t>(Way)];
  }

  // -1, 0 or 1: the order of one part of A and B, ascending, in the way
  // Way (the step's).
  template <TWay Way>
  static int CompareAs(const TKeyOrder& Order, const TStep& Step, const uint8_t* a, const uint8_t* b) {
    int order = 0;
    if constexpr (Way == TWay::Skip) {
      return 0;
    } else if constexpr (Way == TWay::Bytes) {
      const int r = std::memcmp(a, b, Step.Size);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    } else if constexpr (Way == TWay::String) {
      // Texts whose first characters differ are ordered by them, without
      // the comparison of the language; the built-in comparison finds a
      // text equal to itself, so a key met again (the one a search is
      // after) needs none either.
      uint64_t wa, wb;
      if (TextLead(Order.leads_, a, Step.Size, wa) && TextLead(Order.leads_, b, Step.Size, wb)) {
        if (wa != wb) return wa < wb ? -1 : 1;
        if (std::memcmp(a, b, Step.Size) == 0) return 0;
      }
      return TextOrder(*Order.rel_, a, b, Step.Size, QlnDataFile::ctString);
    } else if constexpr (Way == TWay::WideString) {
      return TextOrder(*Order.rel_, a, b, Step.Size, QlnDataFile::ctWideString);
    } else if constexpr (Way == TWay::U8) {
      order = Compare<uint8_t>(a, b);
    } else if constexpr (Way == TWay::I16) {
      order = Compare<int16_t>(a, b);
    } else if constexpr (Way == TWay::I32) {
      order = Compare<int32_t>(a, b);
    } else if constexpr (Way == TWay::Real6) {
      order = CompareDoubles(QlnDataFile::RealToDouble(a), QlnDataFile::RealToDouble(b));
    } else if constexpr (Way == TWay::Double) {
      order = CompareDoubles(Read<double>(a), Read<double>(b));
    } else if constexpr (Way == TWay::DateTime) {
      order = Compare<int32_t>(a, b);
      if (order == 0) order = Compare<int32_t>(a + 4, b + 4);
    } else if constexpr (Way == TWay::I64) {
      order = Compare<int64_t>(a, b);
    } else {
      static_assert(Way == TWay::Guid);
      order = QlnTools::CompareGuids(Read<rtl::TGUID>(a), Read<rtl::TGUID>(b));
    }
    // Equal values: the null flags decide.
    if (order == 0 && Step.Size > Step.Width) order = Compare<uint8_t>(a + Step.Width, b + Step.Width);
    return order;
  }

  static int CompareStep(const TKeyOrder& Order, const TStep& Step, const uint8_t* a, const uint8_t* b) {
    static constexpr std::array<TCompare, kWays> table = CompareTable(std::make_index_sequence<kWays>());
    return table[static_cast<size_t>(Step.Way)](Order, Step, a, b);
  }

  TIndexVector vector_{};
  TKeyTable* rel_ = nullptr;
  TTextLeads leads_;
  int level_ = -1;
  uint8_t count_ = 0;
  TStep steps_[MaxParts]{};
  TBefore before_ = &General;
};

}  // namespace

bool IndexLess(TKeyTable& Rel, const uint8_t* A, const uint8_t* B, const TIndexVector& Vector,
               bool& Distinct) {
  // Callers compare with one vector many times in a row (range tests while
  // stepping, sorting marks): the last decoded order serves until another
  // vector comes.
  // The keep-alive hook runs before the order is taken, so that nothing it
  // might compare changes the order in use.
  if (Rel.OnSendFiles) Rel.OnSendFiles();
  static TKeyOrder last;
  last.Update(Vector, Rel);
  return last.Before(A, B, Distinct);
}

bool LeadingWord(TKeyTable& Rel, const uint8_t* Key, const TIndexVector& Vector, uint64_t& Word) {
  static TKeyOrder lead;
  lead.Update(Vector, Rel);
  return lead.Lead(Key, Word);
}

bool WholeKeyWord(TKeyTable& Rel, const uint8_t* Key, const TIndexVector& Vector, uint64_t& Word) {
  static TKeyOrder whole;
  whole.Update(Vector, Rel);
  return whole.Whole(Key, Word);
}

std::vector<uint16_t> NullFlagOffsets(const TKeyTable& Rel, const TIndexVector& Vector) {
  std::vector<uint16_t> offsets;
  ForEachPart(Vector, [&](int, const TIndexPart& p, int offset) {
    if (p.FieldNo == fnExpression || (p.FieldNo & fnVariable) != 0 || p.Kind == kindLinkedRecNo) return;
    const int width = ValueWidth(p.Kind, Level(Rel));
    if (width > 0 && p.Size > width) offsets.push_back(static_cast<uint16_t>(offset + width));
  });
  return offsets;
}

bool Gleicher_Index(TKeyTable& Rel, const TIndexInfo& A, const TIndexInfo& B, const TIndexVector& Vector) {
  bool equal = true;
  ForEachPart(Vector, [&](int, const TIndexPart& p, int offset) {
    if (equal && IstGleich(Rel, A.data() + 4 + offset, B.data() + 4 + offset, p.Size, p.Kind) != 0) equal = false;
  });
  return equal && KeyRecNo(B) != 0;
}

// ---------------------------------------------------------------------------
// Index files

void CheckMem(int32_t Size) {
  if (QlnTools::MaxAvail() < Size) QlnBTree::ReleaseTrees();
}

int32_t IndexPageSize(uint16_t KeySize, int32_t ServicesPageSize) {
  if (KeySize != 8) return ServicesPageSize;
  return ServicesPageSize <= 4096 ? 512 : ServicesPageSize / 8;
}

std::string IndexFileName(std::string_view BaseName, std::string_view Extension, int Level) {
  if (Level >= 2) return std::string(BaseName.substr(0, 40)) + std::string(Extension);
  std::string base = vlUtils::ExtractFileName(BaseName);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  return base.substr(0, 8) + std::string(Extension.substr(0, 4));
}

namespace {

// The order of an index file: the vector comes from the tree's user block
// (a TIndexHeader) and is decoded again only when it changed.
class TIndexOrder {
 public:
  explicit TIndexOrder(TKeyTable& Rel) : rel_(Rel) {}
  bool operator()(const void* a, const void* b, void* user, bool& distinct) {
    Prepare(user);
    return order_.Before(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), distinct);
  }
  QlnBTree::TQlnBTreeLess::TPrepared Prepare(void* user) {
    order_.Update(static_cast<const TIndexHeader*>(user)->Vector, rel_);
    return order_.Prepared();
  }

 private:
  TKeyTable& rel_;
  TKeyOrder order_;
};

}  // namespace

QlnBTree::TQlnBTreeLess KeyOrder(TKeyTable& Rel) { return TIndexOrder(Rel); }

bool IsSafeIndexName(std::string_view Name) {
  return !Name.empty() && Name.find_first_of("\\/:") == std::string_view::npos &&
         Name.find("..") == std::string_view::npos;
}

TIndexFile::TIndexFile(vlFileSystem::TvlFileSystem* FileSystem)
    : BTree(std::make_unique<QlnBTree::TQlnBTree>(FileSystem)) {}

TIndexFile::TIndexFile(const TIndexFile& Source, vlFileSystem::TvlFileSystem* FileSystem)
    : Directory(Source.Directory),
      Mode(Source.Mode),
      Name(Source.Name),
      BTree(std::make_unique<QlnBTree::TQlnBTree>(*Source.BTree, FileSystem)),
      Level(Source.Level) {}

bool TIndexFile::SetName(std::string_view BaseName, std::string_view Extension) {
  std::string name = IndexFileName(BaseName, Extension, Level);
  if (name.size() > 44 || !IsSafeIndexName(name)) return false;
  Name = std::move(name);
  return true;
}

int16_t TIndexFile::Erzeuge_Index(int32_t PageSize) {
  uint16_t keySize = 0;
  CalcIndSize(Header.Vector, keySize);
  Header.KeySize = keySize;
  const int32_t pageSize = IndexPageSize(keySize, PageSize);
  // The text of an expression index may reach into slot 10.
  if (Unique && IsExpressionIndex(Header.Vector) && Header.Vector[10] >= 35) Unique = false;
  if (Unique) SetPart(Header.Vector, MaxParts - 1, TIndexPart{0, 0, kindUniqueMark});
  Header.Distinct = 1;
  Header.KeyCount = 0;
  if (pageSize < 1 || pageSize > 0xFFFF) return -1;
  const int16_t r = BTree->NewFile(GetFileName(), static_cast<uint16_t>(pageSize), Compare, &Header, IndFileSize,
                                   Mode, keySize);
  IsOpen = r == 0;
  return QlnResult::NegatedCode(r);
}

int16_t TIndexFile::Open_Index() {
  Damaged = false;
  if (Lock(false) != 0) return -QlnErr::TableInUse;
  int16_t r = 0;
  {
    // Also when the tree finds no memory for its pages.
    const rtl::TScopeExit unlock([this] { Unlock(false); });
    r = BTree->Open(GetFileName(), Compare, &Header, IndFileSize, Mode);
  }
  if (r != 0) {
    Damaged = true;
    return static_cast<int16_t>(-r);
  }
  uint16_t keySize = 0;
  CalcIndSize(Header.Vector, keySize);
  if (keySize != Header.KeySize || keySize != BTree->KeySize() || keySize > 4 + MaxKeyPartBytes) {
    QlnResult::Discard(BTree->Close(&Header, IndFileSize, false), "closed without a write: the index is refused");
    ReportError(QlnErr::IndexDoesNotMatch);
    return -QlnErr::IndexDoesNotMatch;
  }
  for (int i = 0; i < MaxParts; ++i) {
    TIndexPart p = GetPart(Header.Vector, i);
    if (p.FieldNo == 0) break;
    if (p.Kind == QlnDataFile::ctBlob && p.Size > 10) {
      p.Kind = QlnDataFile::ctString;
      SetPart(Header.Vector, i, p);
    }
  }
  Unique = IsUnique(Header.Vector);
  IsOpen = true;
  return 0;
}

int16_t TIndexFile::Schliesse_Index(bool WriteHeader) {
  if (!BTree || !IsOpen) return 0;
  const int16_t r = BTree->Close(&Header, IndFileSize, WriteHeader);
  if (r != 0) ReportError(QlnErr::ClosingFileError);
  IsOpen = false;
  return static_cast<int16_t>(-r);
}

int16_t TIndexFile::Flush(bool Full) {
  return static_cast<int16_t>(-BTree->Flush(&Header, IndFileSize, Full ? 0 : IndHeaderTail));
}

int16_t TIndexFile::Clear_Index() { return static_cast<int16_t>(-BTree->Clear()); }

void TIndexFile::UpdateDir() { BTree->UpdateDir(); }

int16_t TIndexFile::IndProc(TIndexInfo& Key, IndMode Mode, const IndexProc& Operation, bool Lockable, bool Held) {
  if (!IsOpen) Open_Index();
  if (!IsOpen || !BTree) return -1;
  if (Mode != imEinf && BTree->Depth() == 0) return -1;
  const bool forWrite = Mode != imEgal && Lockable;
  if (const int16_t r = Held ? int16_t{0} : Lock(forWrite); r != 0) return r;
  // Also when Operation throws (a page that finds no memory to be read into).
  const rtl::TScopeExit unlock([&] {
    if (!Held) Unlock(forWrite);
  });
  const bool inserts = Mode == imEinf || Mode == imErsetz;
  if (inserts) BTree->Distinct = Header.Distinct != 0;
  const QlnBTree::TQlnBTreeResultState state = Operation(Key.data());
  if (inserts) Header.Distinct = BTree->Distinct ? 1 : 0;
  int16_t result = 0;
  if (state == QlnBTree::_fault) {
    result = 1;
  } else if (state == QlnBTree::_error) {
    result = static_cast<int16_t>(-BTree->ResultCode);
    ReportError(Mode == imEgal ? 91 : 90);
  }
  if (result == 0 && Mode == imEinf) ++Header.KeyCount;
  if (result == 0 && Mode == imLoesch) --Header.KeyCount;
  return result;
}

int16_t TIndexFile::Suche_Index(TIndexInfo& Key) {
  return IndProc(Key, imEgal, [this](void* k) { return BTree->FindKey(k); }, true);
}
int16_t TIndexFile::Erster_Index(TIndexInfo& Key) {
  return IndProc(Key, imEgal, [this](void* k) { return BTree->FirstKey(k); }, true);
}
int16_t TIndexFile::Letzter_Index(TIndexInfo& Key) {
  return IndProc(Key, imEgal, [this](void* k) { return BTree->LastKey(k); }, true);
}
int16_t TIndexFile::Naechster_Index(TIndexInfo& Key) {
  return IndProc(Key, imEgal, [this](void* k) { return BTree->NextKey(k); }, true);
}
int16_t TIndexFile::Vorheriger_Index(TIndexInfo& Key) {
  return IndProc(Key, imEgal, [this](void* k) { return BTree->PrevKey(k); }, true);
}
int16_t TIndexFile::WalkRange(const TIndexInfo* From, const TIndexInfo* To, const QlnBTree::TQlnBTree::TKeyRun& Run) {
  if (!IsOpen) Open_Index();
  if (!IsOpen || !BTree) return -1;
  if (const int16_t r = Lock(false); r != 0) return r;
  // Also when Run throws (its list cannot grow, say).
  struct TUnlock {
    TIndexFile& File;
    ~TUnlock() { File.Unlock(false); }
  } unlock{*this};
  int16_t result = 0;
  if (BTree->WalkRange(From != nullptr ? From->data() : nullptr, To != nullptr ? To->data() : nullptr, Run) ==
      QlnBTree::_error) {
    result = static_cast<int16_t>(-BTree->ResultCode);
    ReportError(QlnErr::ErrorReadingIndex);
  }
  return result;
}
int16_t TIndexFile::Add_Index(TIndexInfo& Key, bool Held) {
  return IndProc(Key, imEinf, [this](void* k) { return BTree->InsertKey(k); }, true, Held);
}
int16_t TIndexFile::Add_Index_Reg(TIndexInfo& Key) {
  return IndProc(Key, imEinf, [this](void* k) { return BTree->InsertKey(k); }, false);
}
int16_t TIndexFile::Loesche_Index(TIndexInfo& Key, bool Held) {
  return IndProc(Key, imLoesch, [this](void* k) { return BTree->DeleteKey(k); }, true, Held);
}
int16_t TIndexFile::Replace_Index(TIndexInfo& Old, const TIndexInfo& New, bool Held) {
  return IndProc(Old, imErsetz, [this, &New](void* k) { return BTree->ReplaceKey(k, New.data()); }, true, Held);
}

int16_t TIndexFile::Build_Index(const std::function<bool(TIndexInfo& Key)>& Next, bool Lockable) {
  TIndexInfo key{};
  return Build_IndexBlocks(
      [&](uint8_t* keys, size_t max) {
        const size_t keySize = BTree->KeySize();
        size_t n = 0;
        while (n < max && Next(key)) std::memcpy(keys + n++ * keySize, key.data(), keySize);
        return n;
      },
      Lockable);
}

int16_t TIndexFile::Build_IndexBlocks(const TKeyBlocks& Next, bool Lockable) {
  if (!IsOpen || !BTree) return -1;
  if (const int16_t r = Lock(Lockable); r != 0) return r;
  // Also when Next throws (a progress callback of the caller, say).
  const rtl::TScopeExit unlock([this, Lockable] { Unlock(Lockable); });
  BTree->Distinct = Header.Distinct != 0;
  int16_t result = BTree->BeginBuild() != 0 ? int16_t{-1} : int16_t{0};
  if (result == 0) {
    // Blocks of about 16 KB.
    const size_t keySize = BTree->KeySize();
    const size_t max = std::max<size_t>(16384 / std::max<size_t>(keySize, 1), 1);
    std::vector<uint8_t> keys(max * keySize);
    for (size_t n; (n = Next(keys.data(), max)) != 0;)
      if (BTree->BuildKeys(keys.data(), std::min(n, max)) == QlnBTree::_error) break;
    const uint32_t built = BTree->BuiltKeys();
    if (BTree->EndBuild() == QlnBTree::_success) {
      Header.KeyCount += static_cast<int32_t>(built);
      Header.Distinct = BTree->Distinct ? 1 : 0;
    } else {
      result = -1;
    }
  }
  if (result != 0) {
    result = static_cast<int16_t>(-std::max<int16_t>(BTree->ResultCode, 1));
    ReportError(QlnErr::ErrorWritingIndex);
  }
  return result;
}

}  // namespace Qln00
