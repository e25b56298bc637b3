// The relation: expression index parts.
#include "tables/QlnRelation.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"
#include "tables/Qln00.h"
#include "tables/QlnRelationInternal.h"

namespace QlnRelation {

using namespace QlnDataFile;
using namespace Internal;

// --- Expression index parts

int16_t TQlnRelation::CompileIndexExpression(const std::string& Text, std::string& Code) {
  // Returns 0 when Text compiles and reads no table but this one; otherwise 58 without coder or
  // solver, the coder's own error, 41 for empty code or 36 when another table is involved.
  Code.clear();
  if (Services->Coder == nullptr || Services->Solver == nullptr) return 58;
  TQlnRltnIdxSet tables = 0;
  const int16_t r = Services->Coder->Transform(GetRltnHdl(), Code, tables, rtl::AnsiToWide(Text));
  if (r != 0) return QlnResult::ErrorNumber(r);
  if (Code.empty()) return 41;
  // Masking out this table's bit leaves the others: a set of this table and table 2 leaves table 2
  // and is refused, because a key is built from one record of this table.
  if ((tables & ~QlnServices::MakeRltnIdxSetFromIdx(RltnIdx)) != 0) return 36;
  return 0;
}

int16_t TQlnRelation::EvaluateIndexExpression(const std::string& Text, bool Evaluate,
                                              QlnVariant::TQlnVariant& Value) {
  std::string code;
  int16_t e = CompileIndexExpression(Text, code);
  if (e != 0 || !Evaluate) return e;
  // The expression runs with access by record number. The caller's access kind comes back before
  // the error is looked at, so a failed run restores it too.
  const ZugriffsArt access = AccessKind;
  AccessKind = NummerZgr;
  const TQlnRltnIdx relations[1] = {RltnIdx};
  uint16_t h = 0;
  // A stored definition's run: it never acts outside the expression.
  e = Services->Solver->CalcDef(code, 3, relations, Value, h);
  AccessKind = access;
  if (e == 43) {
    QlnVariant::QlnVariantSetDoubleValue(Value, 0);
    e = 0;
  }
  return e;
}

namespace {

// A value of the expression language as an expression part's kind: 1 text,
// 3 number, 0 neither.
uint8_t ExpressionKind(const QlnVariant::TQlnVariant& V) {
  switch (V.DataType) {
    case 1: case 18: return ctString;
    case 3: case 16: case 20: return ctFloat;
    default: return 0;
  }
}

// Expects a value that ExpressionKind calls ctFloat. A 64-bit integer beyond 2^53 may lose its
// last digits as a double.
double NumberOf(const QlnVariant::TQlnVariant& V) {
  switch (V.DataType) {
    case 16: return V.AsInt32();
    case 20: return static_cast<double>(V.AsInt64());
    default: return V.AsDouble();
  }
}

// Text as the short string of a key part of Size bytes at Dest, converted
// to OEM for level 1.
void PutKeyText(std::string Text, int Level, uint16_t Size, uint8_t* Dest) {
  // Size counts the length byte: a part of 21 bytes holds 20 characters, one of 0 or 1 byte none.
  // Bytes after the text are not touched, so callers clear Dest first; otherwise equal texts could
  // give different keys.
  Text.resize(std::min<size_t>(Text.size(), std::min<size_t>(255, Size > 0 ? Size - 1u : 0u)));
  if (Level == 1) QlnString::ConvertToOem(Text);
  Dest[0] = static_cast<uint8_t>(Text.size());
  std::memcpy(Dest + 1, Text.data(), Text.size());
}

// A value as the bytes of a key part at Dest (256 bytes, cleared first): a
// text as a short string (level 1 in OEM), a number as a double (level 1
// the 6-byte real); any other value leaves zeros.
void PutKeyValue(const QlnVariant::TQlnVariant& Value, int Level, uint8_t* Dest) {
  std::memset(Dest, 0, Qln00::MaxKeyPartBytes);
  switch (ExpressionKind(Value)) {
    case ctString:
      PutKeyText(rtl::WideToAnsi(Value.StrValue), Level, Qln00::MaxKeyPartBytes, Dest);
      break;
    case ctFloat: {
      const double x = NumberOf(Value);
      if (Level == 1) DoubleToReal(x, Dest);
      else std::memcpy(Dest, &x, sizeof x);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void TQlnRelation::IVWert(const std::string& Text, uint8_t* Dest, bool Evaluate, int16_t& Code) {
  QlnVariant::TQlnVariant value;
  // On an error, or when only checking, Dest is left untouched; the caller sees the outcome in
  // Code.
  Code = EvaluateIndexExpression(Text, Evaluate, value);
  if (Code != 0 || !Evaluate) return;
  PutKeyValue(value, DataFile->Level, Dest);
}

int16_t TQlnRelation::VariableKind(uint16_t VarNo, uint8_t& Kind) {
  Kind = 0;
  if (!Services->Variables) return 14;
  QlnVariant::TQlnVariant value;
  uint16_t h = 0;
  if (const int16_t e = Services->Variables->GetVarAsVariant(VarNo, 3, {}, h, value); e != 0) return e;
  Kind = ExpressionKind(value);
  return Kind == 0 ? 44 : 0;
}

void TQlnRelation::VariablePart(const uint8_t* Rec, int32_t RecNo, uint16_t VarNo, uint8_t* Dest) {
  // A definition reads the columns of the record buffer.
  OnRecord(Rec, RecNo, [&] {
    QlnVariant::TQlnVariant value;
    uint16_t h = 0;
    // Cleared here as well, because PutKeyValue does not run when the variable cannot be read.
    std::memset(Dest, 0, Qln00::MaxKeyPartBytes);
    if (Services->Variables && Services->Variables->GetVarAsVariant(VarNo, 3, {}, h, value) == 0)
      PutKeyValue(value, DataFile->Level, Dest);
  });
}

int16_t TQlnRelation::IndexExpressionKind(const std::string& Text, uint8_t& Kind) {
  // Finds the kind by evaluating the expression on a record of zeros. The current record is copied
  // back into the same storage, and its number restored, before the error is tested, so both
  // survive a failing expression.
  const std::vector<uint8_t> record = DataFile->RecBuffer;
  const int32_t recNo = DataFile->CurRecNo;
  std::fill(DataFile->RecBuffer.begin(), DataFile->RecBuffer.end(), uint8_t{0});
  QlnVariant::TQlnVariant value;
  const int16_t e = EvaluateIndexExpression(Text, true, value);
  std::copy(record.begin(), record.end(), DataFile->RecBuffer.begin());
  DataFile->CurRecNo = recNo;
  if (e != 0) return e;
  Kind = ExpressionKind(value);
  return Kind == 0 ? 44 : 0;
}

void TQlnRelation::OnRecord(const uint8_t* Rec, int32_t RecNo, const std::function<void()>& Action) {
  std::vector<uint8_t>& buffer = DataFile->RecBuffer;
  const int32_t recNo = DataFile->CurRecNo;
  std::vector<uint8_t> saved;
  // When Rec is the buffer itself, nothing is copied and saved stays empty, which tells the end of
  // the method that there is nothing to put back.
  if (Rec != buffer.data()) {
    saved = buffer;
    std::memcpy(buffer.data(), Rec, std::min<size_t>(DataFile->RecordSize, buffer.size()));
  }
  DataFile->CurRecNo = RecNo;
  Action();
  // Callers hold pointers into the record buffer: its storage stays.
  if (!saved.empty()) std::copy(saved.begin(), saved.end(), buffer.begin());
  DataFile->CurRecNo = recNo;
}

void TQlnRelation::ExpressionPart(const uint8_t* Rec, int32_t RecNo, const std::string& Text, uint8_t* Dest) {
  OnRecord(Rec, RecNo, [&] {
    int16_t code = 0;
    IVWert(Text, Dest, true, code);
  });
}

bool TQlnRelation::TestFormel(const QlnDataFile::TIndexVector& Vector, TKeyBuffer& Key, int32_t RecNo,
                              const std::string& Text, int16_t& Code) {
  const Qln00::TIndexPart part = Qln00::GetPart(Vector, 0);
  if (part.FieldNo != Qln00::fnExpression) return false;
  uint8_t* parts = Key.data() + 4;
  // A text part takes Text literally as the search value, while a number part evaluates it as an
  // expression, which may fail and set Code.
  if (part.Kind == ctString) {
    std::memset(parts, 0, Qln00::MaxKeyPartBytes);
    PutKeyText(Text, DataFile->Level, part.Size, parts);
    Code = 0;
  } else {
    IVWert(Text, parts, true, Code);
  }
  Qln00::SetKeyRecNo(Key, RecNo);
  return true;
}

bool TQlnRelation::SameIndexExpression(const QlnDataFile::TIndexVector& A, const QlnDataFile::TIndexVector& B) {
  return Services->Coder != nullptr &&
         Services->Coder->IstGleicheFormel(GetRltnHdl(), Qln00::ExpressionText(A), Qln00::ExpressionText(B));
}

void TQlnRelation::IndFormel(uint8_t IndexNo, const TKeyBuffer& Key, std::string& Text) {
  Text.clear();
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(IndexNo, vector) || !Qln00::IsExpressionIndex(vector)) return;
  const Qln00::TIndexPart part = Qln00::GetPart(vector, 0);
  const uint8_t* value = Key.data() + 4;
  if (part.Kind == ctString) {
    // The stored length is limited to the part's room: with Size 21, a length byte of 200 still
    // yields 20 characters.
    Text.assign(reinterpret_cast<const char*>(value + 1), std::min<int>(value[0], std::max(part.Size - 1, 0)));
    return;
  }
  // Size tells the two number forms apart: 6 bytes are the level 1 real, otherwise an 8-byte
  // double is read. 2.5 becomes "2.5000", and 512 characters hold even the largest double in this
  // notation.
  double x = part.Size == 6 ? RealToDouble(value) : Load<double>(value);
  if (x == 0) x = 0;  // no "-0.0000"
  char digits[512];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed, 4);
  if (error == std::errc()) Text.assign(digits, end);
}

// Describes the current record by the parts of an index, joined with ", ": a name "Miller" and a
// city "Rome" give "Miller, Rome". Index 0 stands for index 1, and an unknown index leaves the
// text empty.
void TQlnRelation::IndString(uint8_t IndexNo, std::string& Text) {
  Text.clear();
  const uint8_t slot = IndexNo == 0 ? 1 : IndexNo;
  QlnDataFile::TIndexVector vector{};
  if (!IndexVectorOf(slot, vector)) return;
  const uint8_t* rec = DataFile->RecBuffer.data();
  if (Qln00::IsExpressionIndex(vector)) {
    TKeyBuffer key{};
    Qln00::MachIndex(*this, rec, vector, DataFile->CurRecNo, key);
    IndFormel(slot, key, Text);
    return;
  }
  for (int i = 0; i < Qln00::MaxParts; ++i) {
    const Qln00::TIndexPart part = Qln00::GetPart(vector, i);
    if (part.FieldNo == 0) break;
    const uint16_t c = part.FieldNo & 0x3FFF;
    // The mask removes the flag bits to get the column number. Parts taken from variables, and
    // numbers outside the table's columns, add nothing to the text.
    if ((part.FieldNo & Qln00::fnVariable) != 0 || c < 1 || c > DataFile->ColumnCount) continue;
    std::string value;
    DataFile->GetAsString(rec, c, value, 255);
    value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
    if (DataFile->Column(c).DataType == ctString)
      value.resize(std::min<size_t>(value.size(), std::max(part.Size - 1, 0)));
    if (!Text.empty()) Text += ", ";
    Text += value;
  }
}

}  // namespace QlnRelation
