// The solver: calls of system functions through the user stack.
#include "QlnSolver.h"

#include <algorithm>
#include <cmath>

#include "QlnCoder.h"
#include "QlnExtCalls.h"
#include "QlnSolverInternal.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace QlnSolver {

using namespace Internal;

// --- System functions

namespace {

// A signature's letter, as the user stack takes it: results other than I,
// R, S and O are none (X).
char ResultLetter(std::string_view Signature) {
  // A signature is one result letter followed by two letters per parameter, pass mode and type. An
  // empty one counts as X, so letter 0 is not read from an empty text.
  const char r = Signature.empty() ? 'X' : Signature[0];
  return r == 'I' || r == 'R' || r == 'S' || r == 'O' ? r : 'X';
}

// The number of a value an I or R parameter takes: an object gives its
// handle.
double NumberOf(const TQlnVariant& V) {
  return QlnVars::IsClassType(static_cast<uint16_t>(V.DataType)) ? V.AsInt32() : V.AsDouble();
}

// An I parameter's number: rounded half away from zero (2.5 gives 3), held
// to -2147483647..2147483647.
int32_t RoundedOf(double D) {
  // NaN needs its own test: clamp would hand it through unchanged, and converting it to int32_t is
  // undefined.
  if (std::isnan(D)) return 0;
  // The clamp comes before the cast because a double outside the int32_t range has no defined
  // conversion: 3e9 gives 2147483647, and -2.5 gives -3.
  return static_cast<int32_t>(std::clamp(std::round(D), -2147483647.0, 2147483647.0));
}

}  // namespace

// ExecuteSystemFunction reads the code: 0 is success, -1 a call that failed, -2 a procedure that
// was not found.
int16_t TQlnCoreSolver::ExecuteExtCall(uint16_t K, const Qln02::TUserStackEntries& Entries) {
  if (QlnExtCalls::ExternalCalls == nullptr) return -2;  // not an error number: no address
  return QlnExtCalls::ExternalCalls->CallExtCall(QlnExtCalls::ExtCallGroup, K, Entries);
}

bool TQlnCoreSolver::GetExtCallAttributes(uint16_t K, Qln02::TMemberAttributes& Attributes) {
  return QlnCoder::TQlnCoreCoder::GetExtCallAttributes(K, Attributes);
}

// Evaluates one argument and pushes it in the layout that PopSystemArgument takes off again. A
// false return may leave part of the frame on the stack; the caller unwinds it.
bool TQlnCoreSolver::PushSystemArgument(char PassMode, char Type) {
  TQlnVariant a;
  if (PassMode == 'V' && Type != 'O') {
    uint16_t number = 0;
    if (!ReadIf(tkVar)) {
      FailWith(QlnErr::ExpressionExpected, "variable");
      return false;
    }
    if (!ReadWord(Code, Pos, number)) {
      Fail(QlnErr::IncompleteExpression);
      return false;
    }
    uint16_t level = 0;
    const int16_t r = services_.Variables->GetVarAsVariant(number, Mode, relations_, level, a);
    if (r != 0) {
      Fail(r);
      return false;
    }
    RaiseH(level);
    if (level > 0) TestFC();
    const bool text = a.DataType == 1 || a.DataType == tyString;
    if (Type == 'S' ? !text : !IsReal(a)) {
      SetTypeMismatch(a.DataType, Type == 'S' ? tyString : tyReal);
      return false;
    }
    // The variable's number goes beneath its value, so that popping yields the value first and
    // then the place to store it.
    UserStack.PushInt16(static_cast<int16_t>(number));
  } else if (PassMode != ' ' || (Type != 'I' && Type != 'R' && Type != 'S' && Type != 'O')) {
    // V with O lands here too, since an object cannot be passed as a variable; the message is then
    // "VO".
    FailWith(QlnErr::TypeMismatch, std::string{PassMode, Type});
    return false;
  } else if (Type == 'S' && PLookTokenSort() == 1 && PLookType() == QlnDataFile::ctMemo) {
    // A memo column is pushed as its list of lines and so bypasses the switch below, yet it is
    // popped like any other S.
    return PushMemoArgument();
  } else if (!Argument(a, Type == 'S' ? tyString : Type == 'O' ? QlnVars::dtObject : tyReal)) {
    return false;
  }
  switch (Type) {
    case 'I': UserStack.PushInt32(RoundedOf(NumberOf(a))); break;
    case 'R': UserStack.PushDouble(NumberOf(a)); break;
    case 'S': UserStack.PushString(rtl::WideToAnsi(a.StrValue)); break;
    default: UserStack.PushInt32(a.AsInt32()); break;
  }
  return true;
}

// The value in a is not used. Evaluating the column leaves the relation handle and block in
// services_, so no other column may be evaluated before both have been read.
bool TQlnCoreSolver::PushMemoArgument() {
  TQlnVariant a;
  if (!Argument(a, 0)) return false;
  // Reading the column made its memo the memo read last.
  QlnRelation::TQlnRelation* rel =
      QlnRelation::DF != nullptr ? QlnRelation::DF->GetRelation(services_.MemoRltnHdl) : nullptr;
  if (rel == nullptr || !rel->GetActive()) {
    Fail(QlnErr::TableNameExpected);
    return false;
  }
  QlnText::TTextZeile* lines = nullptr;
  const int16_t r = rel->ReadMemoTextList(static_cast<int32_t>(services_.MemoBlock), lines);
  // Ownership is taken before r is tested, so the lines are freed after a failed read and also if
  // the push throws.
  const std::unique_ptr<QlnText::TTextZeile, void (*)(QlnText::TTextZeile*)> owned(
      lines, [](QlnText::TTextZeile* l) { QlnText::LoescheText(l); });
  if (r != 0) {
    Fail(QlnResult::ErrorNumber(r));
    return false;
  }
  UserStack.PushText(lines);
  return true;
}

// Undoes PushSystemArgument in reverse order. Without WriteBack, after a failed call or in a
// checking run, the value and number are dropped and the variable keeps its content.
void TQlnCoreSolver::PopSystemArgument(char PassMode, char Type, bool WriteBack) {
  double number = 0;
  std::string text;
  switch (Type) {
    case 'R': number = UserStack.PopDouble(); break;
    case 'S': UserStack.PopString(text); break;
    default: number = UserStack.PopInt32(); break;
  }
  // Other parameters were pushed without a variable number; popping one here would cut into the
  // next entry of the frame.
  if (PassMode != 'V' || Type == 'O') return;
  const auto variable = static_cast<uint16_t>(UserStack.PopInt16());
  if (!WriteBack) return;
  QlnVars::TQlnVariables& vars = *services_.Variables;
  Fail(Type == 'S' ? vars.VarSetValue(variable, 1, text, 0) : vars.VarSetValue(variable, tyReal, number, 0));
}

// Finds the signature, builds a frame of result slot, object and parameters, makes the call and
// takes the frame off again. For member kinds V brings in the object and carries out the result,
// which is why the handle is read before V is overwritten.
void TQlnCoreSolver::ExecuteSystemFunction(uint8_t Kind, TQlnVariant& V) {
  const uint32_t depth = UserStack.Top();
  uint16_t number = 0;
  if (!ReadWord(Code, Pos, number)) {
    Fail(QlnErr::IncompleteExpression);
    return;
  }
  const bool member = Kind == skPropertyRead || Kind == skPropertyWrite || Kind == skMethod;
  const int32_t handle = member ? V.AsInt32() : 0;
  uint16_t classId = 0;
  if (member) {
    const auto type = static_cast<uint16_t>(V.DataType);
    // A plain dtObject does not tell its class, so the object itself is asked; any other type
    // number already is the class id.
    classId = type == QlnVars::dtObject ? GetObjectClassId(handle) : type;
    if (classId == 0) {
      FailWith(QlnErr::InvalidObject, "");
      return;
    }
  }

  Qln02::TMemberAttributes attributes;
  bool known = false;
  switch (Kind) {
    case skExternal: known = GetExtCallAttributes(number, attributes); break;
    case skRegistered: known = GetFunctionAttributes(number, attributes) == 0; break;
    case skPropertyRead:
    case skPropertyWrite:
    case skMethod: known = Qln02::GetMemberAttributes(classId, number, attributes) == 0; break;
    default: rtl::Assert(false, "QlnSolver");
  }
  if (!known) {
    if (Kind == skExternal) FailWith(QlnErr::ExternalProcedureNotFound, "");
    else FailWith(QlnErr::InvalidMember, "");
    return;
  }
  std::string signature = attributes.Signature;
  if (Kind == skPropertyRead || Kind == skPropertyWrite) {
    const uint16_t t = attributes.DataType;
    const char letter = t == tyReal ? 'R' : t == 1 || t == tyString ? 'S' : 'O';
    // A signature is built from the property's data type: a real property reads as "R" and is
    // written as "X R", no result and one value parameter.
    signature = Kind == skPropertyRead ? std::string(1, letter) : std::string{'X', ' ', letter};
  }
  if (signature.empty()) signature = "X";
  signature[0] = ResultLetter(signature);
  // "I SVR" has five letters, so (5 - 1) / 2 gives two parameters.
  const size_t params = (signature.size() - 1) / 2;
  // The two extra entries are the result and the object, counted even when an X result pushes
  // nothing.
  if (params + 2 > Qln02::MaxUserStackEntries) {
    FailWith(QlnErr::TypeMismatch, signature.substr(0, 40));
    return;
  }

  // The frame: the result slot, the object, the parameters.
  size_t pushed = 0;
  bool read = false;
  try {
    switch (signature[0]) {
      case 'I': case 'O': UserStack.PushInt32(0); break;
      case 'R': UserStack.PushDouble(0); break;
      case 'S': UserStack.PushString(""); break;
      default: break;
    }
    // Pushed as 0 when there is no object, so the frame's shape depends on the signature alone and
    // the popping below need not know Kind.
    UserStack.PushInt32(handle);
    for (; pushed < params; ++pushed) {
      // A property write has its one value behind an assign token; other calls open a parenthesis
      // before the first argument. Without parameters the loop is skipped, read stays false and no
      // closing parenthesis is expected.
      if (!(Kind == skPropertyWrite ? Expect(tkAssign) : Expect(pushed == 0 ? tkOpen : tkAnd))) break;
      read = true;
      if (!PushSystemArgument(signature[2 * pushed + 1], signature[2 * pushed + 2])) break;
    }
  } catch (const Qln02::EBriskStackError&) {
    Fail(QlnErr::ExpressionTooComplex);
  }
  if (read && Kind != skPropertyWrite && Error <= 0) QlnResult::Discard(Expect(tkClose), Internal::ErrorRecorded);
  if (Error > 0) {
    // Reading may have stopped anywhere in the frame, so it is dropped down to the recorded depth
    // and not popped entry by entry.
    UserStack.Unwind(depth);
    return;
  }

  // The call.
  bool succeeded = false;
  // Without the call the frame is still popped below, so a checking run gets a result of the right
  // type from the placeholder, 0 or an empty text.
  if (Actions()) {
    Qln02::TUserStackEntries entries;
    UserStack.GetUserStack(signature, entries);
    int16_t e = 0;
    switch (Kind) {
      case skExternal: {
        const int16_t r = ExecuteExtCall(number, entries);
        if (r == -2) FailWith(QlnErr::ExternalProcedureNotFound, attributes.Name.substr(0, 40));
        else if (r == -1) FailWith(QlnErr::ErrorExecutingExternalProcedure, attributes.Name.substr(0, 40));
        succeeded = r == 0;
        break;
      }
      case skRegistered: e = ExecuteFunction(number, entries, true); break;
      case skPropertyRead: e = handle == 0 ? 133 : GetPropertyValue(handle, number, entries, true); break;
      // Property writes run through ExecuteMethod as well, with the new value as the single
      // parameter.
      default: e = handle == 0 ? 133 : ExecuteMethod(handle, number, entries, true); break;
    }
    if (Kind != skExternal) {
      if (e > 0 && member && e != 133) FailWith(e, GetLastObjectErrorMsg());
      else if (e != 0) FailWith(e, "");
      succeeded = e == 0;
    }
  } else {
    TestFC();
  }

  // Take the frame off: the parameters last to first, the object, the
  // result.
  for (size_t i = params; i >= 1; --i) PopSystemArgument(signature[2 * i - 1], signature[2 * i], succeeded);
  UserStack.PopInt32();
  switch (signature[0]) {
    case 'I': QlnVariantSetDoubleValue(V, UserStack.PopInt32()); break;
    case 'R': QlnVariantSetDoubleValue(V, UserStack.PopDouble()); break;
    case 'S': {
      std::string s;
      UserStack.PopString(s);
      QlnVariantSetStringValue(V, rtl::AnsiToWide(s));
      break;
    }
    case 'O': {
      const int32_t result = UserStack.PopInt32();
      // The declared class is kept when it is a class type; otherwise the result is a general
      // object whose class is asked for when a member is used.
      const auto type = QlnVars::IsClassType(attributes.DataType) ? attributes.DataType : QlnVars::dtObject;
      QlnVariant::QlnVariantSetObjectValue(V, type, result);
      break;
    }
    default: break;
  }
  // Holds only while each push above has its matching pop, letter by letter; a new type letter
  // needs both.
  rtl::Assert(UserStack.Top() == depth, "QlnSolver");
}

}  // namespace QlnSolver
