// What the coder and the solver share without depending on each other: the
// abstract TQlnCoder and TQlnSolver, the user stack through which arguments
// and results of registered, external and member calls travel, the base
// classes of objects that expressions can create and call, the
// process-wide registry of their classes, and two small routines.
//
// Layering. The operations that the rest of the engine calls on a session's
// coder and solver are declared in the foundation (QlnServices::
// TQlnCoderBase and TQlnSolverBase, in slot order), because the services
// object holds the two and lower layers reach them through it. TQlnCoder and
// TQlnSolver derive from those interfaces and add what belongs to the
// expression language: the class, member and function lookups, the user
// stack and the objects. TQlnCoreCoder and TQlnCoreSolver implement them.
// The lookups that both sides use (FindClass, FindMember, IsValidMember,
// GetMemberAttributes) are routines of this unit, used by both.
//
// User stack layout. A 65536-byte buffer growing upward; all numbers
// little-endian, sizes 32-bit whatever the pointer width, so the layout and
// what fits are the same on every platform:
//   16-bit integer   2 bytes
//   32-bit integer   4 bytes (also object handles)
//   double           8 bytes
//   short string     a 256-byte area (the characters, a zero byte, zeros),
//                    the area size 256 (4 bytes), the length (4 bytes):
//                    264 bytes, so 248 fit and the 249th overflows
//   text             the lines of a text line list, each followed by CR LF
//                    (e_hard), a blank (e_soft) or nothing; from the first
//                    line that no longer fits the rest is left out; a zero
//                    byte; the area padded with zeros to at least 256
//                    bytes; then the area size twice (4 bytes each)
// A push that would reach the capacity raises EBriskStackOverflow; a pop or
// a walk below the buffer's start raises EBriskStackUnderflow; nothing is
// ever read or written outside the buffer.
//
// Signatures. A call is described by a text: its first character the
// result type, then one pair per parameter, the passing mode ("V" by
// reference, blank by value) and the type (S string, R double, I 32-bit
// integer, O object handle). X or a blank as result: no result. A call frame
// on the stack holds, bottom to top: the result slot, the object handle,
// the parameters in order (a by-reference parameter pushes its 16-bit
// variable number first, then its value).
//
// Registered classes. A class is registered once, at start-up, before
// sessions use the registry; its position 1..Count is fixed from then on.
// A class id is 1000 + position (ClassIdBase + position): the same number
// is the data type of variables and values holding an object of the class
// (QlnVars, QlnVariant treat 1000 and above as object types), so ids never
// collide with type codes. A class whose GetClassName is empty is a
// function library: its members are global functions, numbered 100 * k +
// (member index - 1) where k counts the libraries in registry order (the
// first is 1); so a library has at most 100 members and the numbers fit 16
// bits.
//
// Errors: engine error numbers as results (133 invalid object reference,
// 136 unknown class member); internal consistency failures raise
// rtl::EAssertionFailed ("Assertion failure").
//
// Thread rules: the registry is process-wide and not locked (register
// during start-up); a solver, its user stack and its objects belong to one
// session and one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QlnServices.h"
#include "foundation/QlnText.h"
#include "platform/RtlExceptions.h"

namespace Qln02 {

// --- The user stack

// "Unknown Error in Brisk Stack", or the text of a derived class.
class EBriskStackError : public rtl::Exception {
 public:
  EBriskStackError() : rtl::Exception("Unknown Error in Brisk Stack") {}

 protected:
  explicit EBriskStackError(std::string Message) : rtl::Exception(std::move(Message)) {}
};
class EBriskStackOverflow : public EBriskStackError {
 public:
  EBriskStackOverflow() : EBriskStackError("Brisk Stack Overflow") {}
};
class EBriskStackUnderflow : public EBriskStackError {
 public:
  EBriskStackUnderflow() : EBriskStackError("Brisk Stack Underflow") {}
};

// One value of a call frame as the callee sees it.
struct TUserStackEntry {
  char Mode = ' ';              // "V" by reference, blank otherwise
  char Type = ' ';              // "S", "R", "I" (also objects) or blank for none
  uint8_t* Value = nullptr;     // the string area, the double or the integer
  uint8_t* Length = nullptr;    // strings: the 32-bit length
};

// The entries of one call: 0 the result, 1 the object, 2.. the parameters.
constexpr size_t MaxUserStackEntries = 20;
using TUserStackEntries = std::array<TUserStackEntry, MaxUserStackEntries>;

// Reading and writing the values the entries point at (the stack holds them
// unaligned). The type letter must match (rtl::EAssertionFailed otherwise).
// A string read gives at most 255 characters; a string written is cut to
// 255 and sets the length.
int32_t GetEntryInt32(const TUserStackEntry& Entry);
void SetEntryInt32(const TUserStackEntry& Entry, int32_t Value);
double GetEntryDouble(const TUserStackEntry& Entry);
void SetEntryDouble(const TUserStackEntry& Entry, double Value);
std::string GetEntryString(const TUserStackEntry& Entry);
void SetEntryString(const TUserStackEntry& Entry, std::string_view Value);

class TStack {
 public:
  static constexpr uint32_t Capacity = 65536;
  static constexpr uint32_t StringArea = 256;

  TStack();
  TStack(const TStack&) = delete;
  TStack& operator=(const TStack&) = delete;

  void PushInt16(int16_t Value);
  void PushInt32(int32_t Value);
  void PushDouble(double Value);
  // S is a short string: cut to 255 characters.
  void PushString(std::string_view S);
  // The text of List (nullptr: the empty text).
  void PushText(const QlnText::TTextZeile* List);

  int16_t PopInt16();
  int32_t PopInt32();
  double PopDouble();
  // Pops the length and the area size, then the area; S := the first
  // length characters (at most 255, never more than the area holds).
  void PopString(std::string& S);

  // The current top: a position for Unwind.
  uint32_t Top() const { return top_; }
  // Sets the top back to Position, which must not lie above the current top
  // (rtl::EAssertionFailed otherwise).
  void Unwind(uint32_t Position);

  // Walks down from the top over a call frame pushed as Signature describes
  // (parameters last to first, the object, the result) and fills Entries
  // (the rest blank). S: the area and the length; R: the double; I and O:
  // the 32-bit value, type "I" (the object entry too); blank or X: type
  // blank, no address; mode V also steps over the variable number. An
  // unknown type letter raises rtl::EAssertionFailed ("Unknown Parameter
  // Type in TStack.GetUserStack"), so does a signature of more parameters
  // than the entries hold; a frame the stack does not hold raises
  // EBriskStackUnderflow, a string entry whose area is smaller than 256
  // bytes EBriskStackError.
  void GetUserStack(std::string_view Signature, TUserStackEntries& Entries);

 private:
  // Reserves Size bytes on top (overflow when the top would reach the
  // capacity) / takes Size bytes off the top (underflow when there are
  // fewer); answers their address.
  uint8_t* Reserve(uint32_t Size);
  uint8_t* Release(uint32_t Size);

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t top_ = 0;
};

// --- Scriptable objects

// What a class tells about one of its members.
struct TMemberAttributes {
  std::string Name;        // at most 40 characters
  bool IsProperty = false;
  std::string Signature;   // see the top of this file
  uint16_t DataType = 0;   // of the property or the result: 1, 3, 32 or a class id
};

// The base of objects that expressions create and call.
class TBriskObject {
 public:
  explicit TBriskObject(int16_t SessionHdl) : SessionHdl(SessionHdl) {}
  virtual ~TBriskObject() = default;
  TBriskObject(const TBriskObject&) = delete;
  TBriskObject& operator=(const TBriskObject&) = delete;

  int16_t SessionHdl;

  // Runs member Member (1-based) on the values of Entries: 0 or an engine
  // error number. Actions: the caller's action permission (side effects
  // only when set); ReadProperty: a property is read (false for methods and
  // property writes). The base raises rtl::EAssertionFailed: every class
  // with members overrides it.
  [[nodiscard]] virtual int16_t CallMember(uint16_t Member, TUserStackEntries& Entries, bool Actions,
                             bool ReadProperty);
};

// The class operations of a kind of TBriskObject, answered without an
// instance. An application derives one for each of its object classes,
// keeps an instance of it for the life of the process and registers it.
class TBriskObjectClass {
 public:
  virtual ~TBriskObjectClass() = default;
  // A new object of the class; the base makes a TBriskObject.
  virtual std::unique_ptr<TBriskObject> Create(int16_t SessionHdl) const;
  virtual uint16_t GetMemberCount() const { return 0; }
  // Attributes of member Member (1..GetMemberCount()): 0 or -1. The base
  // raises rtl::EAssertionFailed.
  [[nodiscard]] virtual int16_t GetMemberAttributes(uint16_t Member, TMemberAttributes& Attributes) const;
  // Empty: the class is a function library.
  virtual std::string GetClassName() const { return {}; }
  virtual std::string GetBaseClassName() const { return {}; }
};

constexpr uint16_t ClassIdBase = 1000;
constexpr uint16_t MaxLibraryMembers = 100;

// The process-wide registry of classes, numbered 1..Count in registration
// order. It keeps pointers: a registered class object must outlive its use.
class TBriskObjectClasses {
 public:
  // Appends Class. Refused (false, nothing registered): a function library
  // with more than 100 members, a library whose numbers would no longer fit
  // 16 bits, a class whose id would not.
  [[nodiscard]] bool Add(const TBriskObjectClass& Class);
  uint16_t Count() const { return static_cast<uint16_t>(classes_.size()); }
  // The class at Position (1-based); nullptr outside 1..Count.
  const TBriskObjectClass* Item(int32_t Position) const;
  // The k-th function library (1-based, in registry order); nullptr when
  // there are fewer.
  const TBriskObjectClass* Library(int32_t K) const;
  // Empties the registry (a host that unloads its classes; tests).
  void Clear();

 private:
  std::vector<const TBriskObjectClass*> classes_;
  uint16_t libraries_ = 0;
};

TBriskObjectClasses& BriskObjectClasses();
// BriskObjectClasses().Add(Class).
[[nodiscard]] bool RegisterBriskObjectClass(const TBriskObjectClass& Class);

// The class of a class id; nullptr for an id that names no registered class.
const TBriskObjectClass* ClassOfId(uint16_t ClassId);
// The id of the first class whose GetClassName equals Name ignoring case
// (QlnString::Caps); 0 for none and for an empty Name.
uint16_t FindClass(std::string_view Name);
// The 1-based index of the member of class ClassId whose name (up to 40
// characters) equals Name ignoring case; 0 when none or no such class.
uint16_t FindMember(uint16_t ClassId, std::string_view Name);
// ClassId names a registered class and Member is 1..its member count.
bool IsValidMember(uint16_t ClassId, uint16_t Member);
// The class's GetMemberAttributes; -1, Attributes untouched, when
// IsValidMember fails.
[[nodiscard]] int16_t GetMemberAttributes(uint16_t ClassId, uint16_t Member, TMemberAttributes& Attributes);

// --- The abstract coder and solver

class TQlnCoder : public QlnServices::TQlnCoderBase {
 public:
  // The registered function number of a member of a function library whose
  // name equals Name ignoring case (see the top of this file); 0 when none.
  static uint16_t FindFunction(std::string_view Name);
  // The number of an external function; -1 here (the core coder asks the
  // process-wide list of external calls).
  [[nodiscard]] virtual int16_t FindExternalCall(std::string_view Name);
  // After blanks, a colon and a type word (any case): REAL and NUMBER 3,
  // STRING 18, OBJECT 32, TBITS 33, MARKS 34, INTEGER 16, or the id of a
  // registered class of that name; 255 for any other word; Pos behind the
  // word. 0, Pos on the character after the blanks, when no colon follows.
  static uint16_t GetType(std::string_view Text, int32_t& Pos);
  // Appends Op and Value (low byte first).
  static void Set3(std::string& Code, uint8_t Op, uint16_t Value);
};

// Object handles are 1-based positions in the solver's object list: its
// function libraries first (one instance of each registered library, made
// when the solver is made), then the objects CreateObject makes. Every
// object is freed with the solver.
class TQlnSolver : public QlnServices::TQlnSolverBase {
 public:
  explicit TQlnSolver(int16_t SessionHdl);
  ~TQlnSolver() override;

  int16_t SessionHdl;
  TStack UserStack;

  // A new object of class ClassId: its handle; 0 for an id that names no
  // class.
  [[nodiscard]] int32_t CreateObject(uint16_t ClassId);
  // The id of the class of object Handle (by its class name, FindClass); 0
  // for an invalid handle.
  uint16_t GetObjectClassId(int32_t Handle) const;
  // Whether FuncNo names a member of a function library this solver holds.
  bool IsValidFunctionToken(uint16_t FuncNo) const;
  // The attributes of registered function FuncNo: the result of its class's
  // GetMemberAttributes; -1 for an invalid number.
  [[nodiscard]] int16_t GetFunctionAttributes(uint16_t FuncNo, TMemberAttributes& Attributes) const;

  // Calls: CallMember with a copy of Entries. ExecuteFunction runs member
  // FuncNo mod 100 + 1 of library FuncNo div 100 (ReadProperty false);
  // ExecuteMethod and SetPropertyValue member Member of object Handle
  // (false), GetPropertyValue the same with true. 0 or an engine error
  // number: the callee's, 133 for an invalid handle, 136 for a function
  // number or member that names nothing.
  [[nodiscard]] int16_t ExecuteFunction(uint16_t FuncNo, const TUserStackEntries& Entries, bool Actions);
  [[nodiscard]] int16_t ExecuteMethod(int32_t Handle, uint16_t Member, const TUserStackEntries& Entries, bool Actions);
  [[nodiscard]] int16_t SetPropertyValue(int32_t Handle, uint16_t Member, const TUserStackEntries& Entries,
                           bool Actions);
  [[nodiscard]] int16_t GetPropertyValue(int32_t Handle, uint16_t Member, const TUserStackEntries& Entries,
                           bool Actions);
  // The text of an object's last error: "Not yet implemented.".
  std::string GetLastObjectErrorMsg() const;

 private:
  struct TObjectSlot {
    std::unique_ptr<TBriskObject> Object;
    const TBriskObjectClass* Class;
  };
  const TObjectSlot* Slot(int32_t Handle) const;
  [[nodiscard]] int16_t CallObject(int32_t Handle, uint16_t Member, const TUserStackEntries& Entries, bool Actions,
                     bool ReadProperty);

  std::vector<TObjectSlot> objects_;
  uint16_t libraries_ = 0;  // objects 1..libraries_ are the function libraries
};

// --- Other routines

// Whether a value of ValueType may be assigned to a column of ColumnType:
// never to memo (7) and auto-increment (9) columns; a number (3) to the
// numeric and fixed columns; a text (1, or 18 as every text the solver
// makes) to text columns (char, string, GUID, wide string) and to link (10)
// and relation (12) columns. Any other value type: false.
bool TypeOkay(uint16_t ColumnType, uint16_t ValueType);

// Token code from a counted buffer: a 32-bit little-endian byte count and
// the bytes. Empty for nullptr and for a count of 0 or less.
std::string TokenStreamFromPChar(const uint8_t* Buffer);

// The table handle of a relation handle, for the engine interface. Nothing
// in the engine sets it; TableHdlOf answers 0 while it is unset.
using TGetTableHdlProc = int16_t (*)(int16_t RltnHdl);
extern TGetTableHdlProc GetTableHdl;
int16_t TableHdlOf(int16_t RltnHdl);

}  // namespace Qln02
