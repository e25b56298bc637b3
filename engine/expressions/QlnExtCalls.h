// External library calls: the process-wide registry of functions that
// expressions call in shared libraries, loading those libraries, and the
// call itself.
//
// A function is registered by name with its library and its signature and
// receives a number (1, 2, ...); token code calls it by that number (token
// 0xE7). The first call of a function loads its library (dlopen) and
// resolves the addresses of the library's registered functions (dlsym);
// the call takes its arguments from the solver's user stack (Qln02::TStack,
// through the entries of a call frame) and stores the result back there.
// The call goes through libffi; each function's call interface is prepared
// once, at its first call, from its signature.
//
// Signatures (as in Qln02): the result letter, then one pair per parameter,
// the passing mode ("V" by reference, blank by value) and the type: I
// 32-bit integer, R double, S string (the address of a zero-terminated
// text of at most 255 characters in a 256-byte area), O object handle
// (32-bit, by value only). The result letter is I, R, S, O, X or blank; I
// and R results are stored, S and O results are not (the callee's text has
// no owner here, object handles belong to the solver), X and blank mean
// none. At most 18 parameters. A by-reference I or R passes the address of
// a copy of the value, which is written back when the call returns; a
// by-reference S passes the string area itself, and its length is taken
// anew (up to the first zero byte, at most 255) when the call returns.
//
// Library names. A library is loaded only by the name registered:
// - a bare file name without any directory ("libm.so.6") goes to the
//   system loader as it is, which searches its own configured places
//   (LD_LIBRARY_PATH, the program's run path, the loader cache, the system
//   directories) and never the database directory or the current
//   directory;
// - an absolute engine path ("/opt/x/libf.so", "C:\libs\libf.so", which
//   the platform maps to the host path) loads exactly that file;
// - any other name (a relative path with a directory, "libs/f.so",
//   "..\f.so") is refused: registering it fails, and a stream holding it
//   is refused.
//
// Stream form of a function list (all integers little-endian; a text is a
// signed 16-bit length n followed by n 8-bit characters, QlnClass::StrWrite):
//   name count          32-bit   entries of Names
//     name              text     function name
//     number            16-bit   function number
//   function count      32-bit   positions of Functions
//     name              text     the function's name (empty: no function
//                                at this position)
//     signature         text
//     parameter count   16-bit   as given at registration
//     library index     32-bit   into the libraries; -1 for none
//   library count       32-bit
//     name              text     library name
//     handle            32-bit   1 when the library was loaded when the
//                                list was saved, else 0 (never read back)
// No header, version or checksum. A stream is outside input: Load checks
// everything before it changes anything (see TFunctionList::Load) and a
// refused stream leaves the registry as it was and loads nothing.
//
// Results: CallExtCall answers 0, -1 when the called code raised a C++
// exception (the process goes on), -2 when the function has no address
// (its library cannot be loaded or does not export it). A hardware fault
// in called code (a bad address, an illegal instruction) is not caught:
// the process ends, as it must not run on in an unknown state. Nothing here
// raises an engine error; an inconsistent call frame is an internal error
// (rtl::EAssertionFailed naming this unit).
//
// Thread rules: process-wide and not locked; one thread at a time uses the
// engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/Qln02.h"
#include "foundation/QlnStack.h"
#include "platform/RtlStreams.h"

namespace QlnExtCalls {

constexpr uint8_t ExtCallGroup = 0xE7;
constexpr size_t MaxParams = 18;
// Function numbers are 1..MaxFunctionNumber (the coder answers them as
// signed 16-bit numbers).
constexpr uint16_t MaxFunctionNumber = 32767;
// Names of functions and libraries are short strings.
constexpr size_t MaxNameLength = 255;

// Whether Signature is one that can be called (see the top of this file).
bool ValidSignature(std::string_view Signature);
// Whether Name may name a library (see the top of this file).
bool ValidLibraryName(std::string_view Name);

// One registered function.
class TFunction {
 public:
  // An empty entry (LibraryIndex -1), for Load.
  TFunction();
  TFunction(std::string_view Name, std::string_view Signature, uint16_t ParamCount, int32_t LibraryIndex);
  ~TFunction();
  TFunction(const TFunction&) = delete;
  TFunction& operator=(const TFunction&) = delete;

  std::string Name;         // the exported name
  std::string Signature;
  uint16_t ParamCount = 0;  // as given at registration
  int32_t LibraryIndex = -1;
  void* Proc = nullptr;     // the resolved address; nullptr until resolved

  // Calls Proc with the arguments of Frame (entry 0 the result, entry 1
  // the object, not passed, entries 2.. the parameters), which the user
  // stack made for Signature (Qln02::TStack::GetUserStack): 0, -1 when the
  // called code raised an exception, -2 when Proc is nullptr. By-reference
  // values and the result are stored into Frame only after a call that
  // returned.
  [[nodiscard]] int32_t Call(const Qln02::TUserStackEntries& Frame);

  // The function's fields of the stream form. Load fills an empty entry
  // (one with a name is an internal error, "Don't call Load after
  // Create."): false when the stream ends early or a text is longer than
  // 255 characters or holds a zero byte; it checks nothing else (the list
  // does). Proc becomes nullptr.
  [[nodiscard]] bool Load(rtl::TStream& Stream);
  void Save(rtl::TStream& Stream) const;

 private:
  struct TCallInterface;
  std::unique_ptr<TCallInterface> callInterface_;
};

// A list of functions called under one token byte.
class TFunctionList {
 public:
  struct TLibrary {
    std::string Name;
    void* Handle = nullptr;  // nullptr while not loaded
  };
  struct TName {
    std::string Name;
    uint16_t Number = 0;
  };

  explicit TFunctionList(uint8_t Group) : Group(Group) {}
  TFunctionList(const TFunctionList&) = delete;
  TFunctionList& operator=(const TFunctionList&) = delete;

  uint8_t Group;
  // Unsorted; new entries are appended, lookups compare exactly (case
  // matters).
  std::vector<TLibrary> Libraries;
  std::vector<TName> Names;
  // Function n at position n - 1; nullptr where none is registered.
  std::vector<std::unique_ptr<TFunction>> Functions;

  // Registers FuncName under Number (0: the next position) with its
  // library (empty: none) and signature. False, nothing registered, when
  // the name is registered already, Number is taken or beyond
  // MaxFunctionNumber, the name is empty, too long or holds a zero byte,
  // the signature cannot be called, ParamCount exceeds MaxParams or the
  // library name is refused.
  [[nodiscard]] bool AddFunction(uint16_t Number, std::string_view DllName, std::string_view FuncName,
                   std::string_view Signature, uint16_t ParamCount);
  // The function named Name: its number, its signature (cut to MaxLen
  // characters), the parameter count of the signature, the stored count and
  // the list's group. False when none.
  [[nodiscard]] bool FindFunction(std::string_view Name, std::string& Signature, size_t MaxLen, uint16_t& Number,
                    uint8_t& Group, uint16_t& ParamCount, uint16_t& StoredCount) const;
  // The same by number; false when Number names no function.
  [[nodiscard]] bool GetFunction(uint16_t Number, std::string& Signature, size_t MaxLen, uint16_t& StoredCount,
                   uint16_t& ParamCount) const;
  // The name of function Number, cut to MaxLen; false when none.
  [[nodiscard]] bool GetFunctionName(uint16_t Number, std::string& Name, size_t MaxLen) const;
  // Function Number; nullptr when none.
  TFunction* Function(uint16_t Number) const;
  // Every library handle and every function's address are forgotten.
  void ForgetDlls();
  void Clear();
  // Replaces the list by the stream's (every library not loaded). The
  // stream is checked whole first: counts that the stream's remaining
  // bytes cannot hold, texts longer than 255 characters or holding a zero
  // byte, duplicate names, a name whose number names no function of that
  // name, more functions than MaxFunctionNumber, a signature that cannot be
  // called (an unknown letter, more than 18 parameters), a stored parameter
  // count above 18, a library index outside the libraries, a library name
  // that is refused, or a stream that ends early: false, and the list is
  // unchanged.
  [[nodiscard]] bool Load(rtl::TStream& Stream);
  void Save(rtl::TStream& Stream) const;
};

// The process-wide registry of external functions and the libraries it
// loaded.
class TExternalCalls {
 public:
  TExternalCalls() = default;
  // UnloadAllDlls.
  ~TExternalCalls();
  TExternalCalls(const TExternalCalls&) = delete;
  TExternalCalls& operator=(const TExternalCalls&) = delete;

  TFunctionList Functions{ExtCallGroup};
  // The libraries this object loaded, by the name they were loaded with.
  std::vector<TFunctionList::TLibrary> LoadedLibraries;

  // Registers FuncName under the next number with the parameter count of
  // the signature (TFunctionList::AddFunction): false when refused, the
  // name being registered already included.
  [[nodiscard]] bool AddExtCall(std::string_view DllName, std::string_view FuncName, std::string_view Signature);
  // TFunctionList::FindFunction.
  [[nodiscard]] bool FindExtCall(std::string_view Name, std::string& Signature, size_t MaxLen, uint16_t& Number,
                   uint8_t& Group, uint16_t& ParamCount, uint16_t& StoredCount) const;
  // TFunctionList::GetFunctionName; the group is not examined.
  [[nodiscard]] bool GetExtCallName(uint8_t Group, uint16_t Number, std::string& Name, size_t MaxLen) const;
  // TFunctionList::GetFunction; the group is not examined.
  [[nodiscard]] bool GetFunction(uint8_t Group, uint16_t Number, std::string& Signature, size_t MaxLen, uint16_t& StoredCount,
                   uint16_t& ParamCount) const;
  // The attributes of function Number: its name (at most 40 characters),
  // its signature and the data type of its result (3 for I and R, 18 for
  // S, 32 for O, 0 for none); false, Attributes untouched, when Number
  // names no function.
  [[nodiscard]] bool GetAttributes(uint16_t Number, Qln02::TMemberAttributes& Attributes) const;
  // Calls function Number with Frame: when it has no address yet, its
  // library is loaded first (AssertDllLoaded). 0, -1 when the called code
  // raised an exception, -2 when the function has no address (also for a
  // number that names none).
  [[nodiscard]] int16_t CallExtCall(uint8_t Group, uint16_t Number, const Qln02::TUserStackEntries& Frame);
  // Loads library LibraryIndex when its handle is nullptr, and resolves
  // every registered function of it (a name that the library does not
  // export leaves only that function without address). False when the
  // library cannot be loaded or the index names none.
  [[nodiscard]] bool AssertDllLoaded(int32_t LibraryIndex);
  // The handle of the library Name: one loaded before by that name, or a
  // new one (see the top of this file for what is loaded); nullptr when it
  // cannot be loaded.
  void* LoadDll(const std::string& Name);
  // Forgets every address and handle of the list, then frees the loaded
  // libraries, the last loaded first.
  void UnloadAllDlls();
  void ClearExtCallsList();
  // TFunctionList::Load: false, nothing changed, for a refused stream.
  [[nodiscard]] bool LoadExtCallsListFromFile(rtl::TStream& Stream);
  void SaveExtCallsListToFile(rtl::TStream& Stream) const;
  // Pushes the saved list as one entry onto Stack (a session's stack):
  // false, nothing pushed, when the saved list exceeds the 65535 bytes an
  // entry holds.
  [[nodiscard]] bool PushExtCalls(QlnStack::TQlnStack& Stack) const;
  // Pops the top entry of Stack and loads the list from it: false when the
  // stack is empty (nothing popped) or the entry is refused (popped; the
  // list unchanged).
  [[nodiscard]] bool PopExtCalls(QlnStack::TQlnStack& Stack);
};

// The registry; nullptr while the engine is not loaded.
extern TExternalCalls* ExternalCalls;

// Creates / frees the registry (the engine's load and unload).
void Initialization();
void Finalization();

}  // namespace QlnExtCalls
