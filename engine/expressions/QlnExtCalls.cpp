/*
 * Registers functions of shared libraries and calls them through libffi with the arguments of a
 * solver call frame. A registration puts a function at position number - 1 of the list and notes
 * its library by index; the first call of a function without an address opens that library, looks
 * up its registered functions and then builds the call description from the signature. Handles sit
 * in two places: the list caches them per registered library, while LoadedLibraries owns them and
 * is what gets closed, so the list can be cleared or replaced without closing anything. Saving,
 * loading and the stack push and pop share one stream form, and a loaded list is checked in full
 * before it replaces the current one. The registry exists between Initialization and Finalization.
 */
#include "QlnExtCalls.h"

#include <dlfcn.h>
#include <ffi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "foundation/QlnClass.h"
#include "foundation/QlnResult.h"
#include "platform/RtlExceptions.h"
#include "platform/WinPaths.h"

namespace QlnExtCalls {

TExternalCalls* ExternalCalls = nullptr;

namespace {

constexpr const char* Unit = "QlnExtCalls";
constexpr size_t MaxAttributeName = 40;

bool IsResultLetter(char C) { return C == 'I' || C == 'R' || C == 'S' || C == 'O' || C == 'X' || C == ' '; }
bool IsTypeLetter(char C) { return C == 'I' || C == 'R' || C == 'S' || C == 'O'; }

// "R RVI" has 5 characters, so (5 - 1) / 2 = 2 parameters. The empty text is handled apart because
// size() - 1 would wrap around. In a signature cut in the middle of a pair the half pair is not
// counted: 4 characters give 1.
size_t ParamsOf(std::string_view Signature) { return Signature.empty() ? 0 : (Signature.size() - 1) / 2; }

// A function's or library's name: a short string without zero bytes.
bool ValidName(std::string_view Name) {
  // Names reach dlopen and dlsym as C strings, which would end at a zero byte and so name
  // something else. The length limit is the one TReader::Text applies, so a name accepted here can
  // be read back after a save.
  return !Name.empty() && Name.size() <= MaxNameLength && Name.find('\0') == std::string_view::npos;
}

template <typename T>
void WriteInt(rtl::TStream& Stream, T Value) {
  uint8_t bytes[sizeof(T)];
  // Shifting puts the low byte first whatever the byte order of the machine. A negative value is
  // sign-extended before the shifts, so an int32_t of -1 becomes FF FF FF FF and TReader::Int
  // turns it back into -1.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
  Stream.WriteBuffer(bytes, sizeof bytes);
}

// Reads the stream form without trusting it: every read answers false when
// the stream ends early, so a damaged stream never reaches beyond what it
// holds.
class TReader {
 public:
  explicit TReader(rtl::TStream& Stream) : stream_(Stream) {}

  template <typename T>
  bool Int(T& Value) {
    uint8_t bytes[sizeof(T)];
    if (stream_.Read(bytes, sizeof bytes) != static_cast<int32_t>(sizeof bytes)) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    Value = static_cast<T>(v);
    return true;
  }

  // A text of at most MaxNameLength characters without zero bytes (empty
  // allowed).
  bool Text(std::string& S) {
    int16_t length = 0;
    // The length must be checked before the resize: as a size_t, a negative one would ask for an
    // enormous text.
    if (!Int(length) || length < 0 || static_cast<size_t>(length) > MaxNameLength) return false;
    S.resize(static_cast<size_t>(length));
    if (length > 0 && stream_.Read(S.data(), length) != length) return false;
    return S.find('\0') == std::string::npos;
  }

  // A count whose entries, each at least MinEntry bytes, the rest of the
  // stream can hold.
  bool Count(int32_t& N, int64_t MinEntry) {
    if (!Int(N) || N < 0) return false;
    // MinEntry is 64-bit, so the product cannot overflow for any 32-bit count. With 25 bytes left
    // and entries of at least 10 bytes, a count of 2 passes and 3 is refused before anything is
    // read for it.
    return N * MinEntry <= stream_.Size() - stream_.Position();
  }

 private:
  rtl::TStream& stream_;
};

}  // namespace

bool ValidSignature(std::string_view Signature) {
  // The result letter plus whole pairs always makes an odd length, so an even one means a broken
  // pair. This also lets the loop below read i + 1 without a further check.
  if (Signature.empty() || !IsResultLetter(Signature[0]) || Signature.size() % 2 != 1) return false;
  if (ParamsOf(Signature) > MaxParams) return false;
  for (size_t i = 1; i < Signature.size(); i += 2) {
    const char mode = Signature[i];
    const char type = Signature[i + 1];
    if ((mode != ' ' && mode != 'V') || !IsTypeLetter(type) || (mode == 'V' && type == 'O')) return false;
  }
  return true;
}

bool ValidLibraryName(std::string_view Name) {
  if (!ValidName(Name)) return false;
  // A drive part counts as a directory even without a delimiter, so such a name does not pass as a
  // bare file name and has to be absolute.
  const bool hasDirectory = std::any_of(Name.begin(), Name.end(), win::IsPathDelimiter) ||
                            win::DrivePartLength(Name) > 0;
  return !hasDirectory || win::IsAbsolutePath(Name);
}

// ---------------------------------------------------------------------------
// TFunction

// The libffi description of a call, made once from the signature.
struct TFunction::TCallInterface {
  ffi_cif Cif{};
  // ffi_prep_cif keeps the address of this array in Cif instead of copying it. Both therefore live
  // in one heap object that stays in place as long as the description is used.
  std::array<ffi_type*, MaxParams> Types{};
};

// The constructors and the destructor are defined here because callInterface_ needs the complete
// TCallInterface to delete it, and the header only declares that type.
TFunction::TFunction() = default;

TFunction::TFunction(std::string_view Name, std::string_view Signature, uint16_t ParamCount, int32_t LibraryIndex)
    : Name(Name), Signature(Signature), ParamCount(ParamCount), LibraryIndex(LibraryIndex) {}

TFunction::~TFunction() = default;

int32_t TFunction::Call(const Qln02::TUserStackEntries& Frame) {
  if (Proc == nullptr) return -2;  // not an error number: no address
  const size_t params = ParamsOf(Signature);
  // The signature is a public field, so it is checked again before the loops below index arrays of
  // MaxParams entries by it.
  rtl::Assert(ValidSignature(Signature), Unit);
  // The description is kept for later calls, so Signature must not change once a call has been
  // made; Load drops the description together with the old address.
  if (!callInterface_) {
    auto ci = std::make_unique<TCallInterface>();
    for (size_t i = 0; i < params; ++i) {
      const char mode = Signature[2 * i + 1];
      const char type = Signature[2 * i + 2];
      // The order of the tests matters: by reference every type is a pointer, so "V" has to be
      // tested before R. For "R RVI" this gives a double and a pointer.
      ci->Types[i] = type == 'S' || mode == 'V' ? &ffi_type_pointer
                     : type == 'R'              ? &ffi_type_double
                                                : &ffi_type_sint32;
    }
    const char r = Signature[0];
    ffi_type* result = r == 'R' ? &ffi_type_double
                       : r == 'S' ? &ffi_type_pointer
                       : r == 'I' || r == 'O' ? &ffi_type_sint32
                                              : &ffi_type_void;
    // On failure callInterface_ stays empty, so the next call prepares the description again
    // instead of using an incomplete one.
    if (ffi_prep_cif(&ci->Cif, FFI_DEFAULT_ABI, static_cast<unsigned>(params), result, ci->Types.data()) != FFI_OK)
      return -2;  // not an error number: no address
    callInterface_ = std::move(ci);
  }

  // The values as the callee takes them: by value a copy, by reference the
  // address of a copy (numbers; the stack holds them unaligned) or of the
  // string area itself.
  union TValue {
    int32_t I;
    double R;
    void* P;
  };
  // libffi takes an array of addresses of the argument values. For a by-value number args points
  // to values; for a by-reference number args points to the pointer in values, which points to the
  // copy in referenced. These arrays must outlive the call, as the callee writes into referenced
  // and the copies are read afterwards.
  std::array<TValue, MaxParams> values{};
  std::array<TValue, MaxParams> referenced{};
  std::array<void*, MaxParams> args{};
  for (size_t i = 0; i < params; ++i) {
    // Entries 0 and 1 are the result and the object, so parameter i is entry i + 2, while its mode
    // and type are characters 2i + 1 and 2i + 2 of the signature.
    const Qln02::TUserStackEntry& e = Frame[i + 2];
    const bool byRef = Signature[2 * i + 1] == 'V';
    // The arguments are built by the signature's mode but written back by the entry's mode. If the
    // two differed, the loop after the call would store a copy that was not filled, or drop a
    // changed value.
    rtl::Assert((e.Mode == 'V') == byRef, Unit);
    switch (Signature[2 * i + 2]) {
      case 'S':
        rtl::Assert(e.Type == 'S' && e.Value != nullptr, Unit);
        // A string passes the address of its area in both modes; they differ after the call, when
        // the length is taken anew for "V" alone.
        values[i].P = e.Value;
        args[i] = &values[i].P;
        break;
      case 'R':
        if (byRef) {
          referenced[i].R = Qln02::GetEntryDouble(e);
          values[i].P = &referenced[i].R;
          args[i] = &values[i].P;
        } else {
          values[i].R = Qln02::GetEntryDouble(e);
          args[i] = &values[i].R;
        }
        break;
      default:  // I and O
        if (byRef) {
          referenced[i].I = Qln02::GetEntryInt32(e);
          values[i].P = &referenced[i].I;
          args[i] = &values[i].P;
        } else {
          values[i].I = Qln02::GetEntryInt32(e);
          args[i] = &values[i].I;
        }
        break;
    }
  }

  union {
    // libffi widens integer results narrower than a register to ffi_arg, so a plain int32_t would
    // be too small to receive them. The low 32 bits are taken out again when the result is stored.
    ffi_arg Integer;
    double Real;
    void* Pointer;
  } result{};
  // Returning from the handler skips the write-back below, so the numbers in Frame and the result
  // entry keep their former values.
  try {
    ffi_call(&callInterface_->Cif, FFI_FN(Proc), &result, args.data());
  } catch (...) {
    return -1;
  }

  for (size_t i = 0; i < params; ++i) {
    const Qln02::TUserStackEntry& e = Frame[i + 2];
    if (e.Mode != 'V') continue;
    switch (e.Type) {
      case 'S': {
        // The callee wrote into the area: the text ends at its first zero
        // byte, at most 255 characters.
        const size_t length = strnlen(reinterpret_cast<const char*>(e.Value), Qln02::TStack::StringArea - 1);
        // The text is copied into a string of its own first, because source and destination are
        // the same area.
        Qln02::SetEntryString(e, std::string(reinterpret_cast<const char*>(e.Value), length));
        break;
      }
      case 'R': Qln02::SetEntryDouble(e, referenced[i].R); break;
      default: Qln02::SetEntryInt32(e, referenced[i].I); break;
    }
  }
  if (Signature[0] == 'R') Qln02::SetEntryDouble(Frame[0], result.Real);
  else if (Signature[0] == 'I') Qln02::SetEntryInt32(Frame[0], static_cast<int32_t>(result.Integer));
  return 0;
}

bool TFunction::Load(rtl::TStream& Stream) {
  rtl::Assert(Name.empty(), Unit, "Don't call Load after Create.");
  TReader in(Stream);
  Proc = nullptr;
  callInterface_.reset();
  // The fields are read in the order Save writes them, and reading stops at the first that fails.
  // The entry may then be partly filled and has to be discarded, as TFunctionList::Load does.
  return in.Text(Name) && in.Text(Signature) && in.Int(ParamCount) && in.Int(LibraryIndex);
}

void TFunction::Save(rtl::TStream& Stream) const {
  QlnClass::WriteAnsiString(Stream, Name);
  QlnClass::WriteAnsiString(Stream, Signature);
  WriteInt(Stream, ParamCount);
  WriteInt(Stream, LibraryIndex);
}

// ---------------------------------------------------------------------------
// TFunctionList

bool TFunctionList::AddFunction(uint16_t Number, std::string_view DllName, std::string_view FuncName,
                                std::string_view Signature, uint16_t ParamCount) {
  // All refusals come before the first change, so a refused registration leaves no library, name
  // or position behind.
  if (!ValidName(FuncName) || !ValidSignature(Signature) || ParamCount > MaxParams) return false;
  if (!DllName.empty() && !ValidLibraryName(DllName)) return false;
  // Names are unique across all libraries: the same function name from a second library is refused
  // too, since lookups go by name alone.
  if (std::any_of(Names.begin(), Names.end(), [&](const TName& n) { return n.Name == FuncName; })) return false;
  // The next number follows the last position, and gaps are not filled: with functions 1 and 5
  // registered the next one is 6. The cap keeps the cast from wrapping to a small number; anything
  // above MaxFunctionNumber is refused below.
  if (Number == 0) Number = static_cast<uint16_t>(std::min<size_t>(Functions.size() + 1, UINT16_MAX));
  if (Number > MaxFunctionNumber || Function(Number) != nullptr) return false;

  int32_t library = -1;
  if (!DllName.empty()) {
    const auto it = std::find_if(Libraries.begin(), Libraries.end(), [&](const TLibrary& l) { return l.Name == DllName; });
    // When the library is new, the iterator is at the end and the difference equals the current
    // size, which is the index the entry appended next will get. It is computed before push_back,
    // which may invalidate the iterator.
    library = static_cast<int32_t>(it - Libraries.begin());
    if (it == Libraries.end()) Libraries.push_back({std::string(DllName), nullptr});
  }
  Names.push_back({std::string(FuncName), Number});
  // Positions skipped over become nullptr: registering number 5 in a list of 2 leaves 3 and 4
  // without a function.
  if (Functions.size() < Number) Functions.resize(Number);
  Functions[Number - 1u] = std::make_unique<TFunction>(FuncName, Signature, ParamCount, library);
  return true;
}

TFunction* TFunctionList::Function(uint16_t Number) const {
  if (Number < 1 || Number > Functions.size()) return nullptr;
  return Functions[Number - 1u].get();
}

bool TFunctionList::FindFunction(std::string_view Name, std::string& Signature, size_t MaxLen, uint16_t& Number,
                                 uint8_t& Group, uint16_t& ParamCount, uint16_t& StoredCount) const {
  const auto it = std::find_if(Names.begin(), Names.end(), [&](const TName& n) { return n.Name == Name; });
  // GetFunction takes the stored count before the signature's count, the reverse of this method's
  // own order. Both are uint16_t references, so the compiler would not notice a swap.
  if (it == Names.end() || !GetFunction(it->Number, Signature, MaxLen, StoredCount, ParamCount)) return false;
  Number = it->Number;
  Group = this->Group;
  return true;
}

bool TFunctionList::GetFunction(uint16_t Number, std::string& Signature, size_t MaxLen, uint16_t& StoredCount,
                                uint16_t& ParamCount) const {
  const TFunction* f = Function(Number);
  if (f == nullptr) return false;
  Signature = f->Signature.substr(0, MaxLen);
  // Counted after the cut: "R R R" with MaxLen 3 becomes "R R" and gives 1. StoredCount is the
  // number given at registration, which AddFunction limits but does not compare with the
  // signature.
  ParamCount = static_cast<uint16_t>(ParamsOf(Signature));
  StoredCount = f->ParamCount;
  return true;
}

bool TFunctionList::GetFunctionName(uint16_t Number, std::string& Name, size_t MaxLen) const {
  const auto it = std::find_if(Names.begin(), Names.end(), [&](const TName& n) { return n.Number == Number; });
  if (it == Names.end()) return false;
  Name = it->Name.substr(0, MaxLen);
  return true;
}

// Closes nothing; the owner of the handles has to do that afterwards. Names, numbers and
// signatures stay, so the functions can be resolved again.
void TFunctionList::ForgetDlls() {
  for (TLibrary& l : Libraries) l.Handle = nullptr;
  for (const auto& f : Functions)
    if (f) f->Proc = nullptr;
}

void TFunctionList::Clear() {
  Names.clear();
  Functions.clear();
  Libraries.clear();
}

bool TFunctionList::Load(rtl::TStream& Stream) {
  // Read into a list of its own; it replaces this one only when the whole
  // stream passed. The smallest entries: a name 4 bytes, a function 10, a
  // library 6.
  TFunctionList loaded(Group);
  TReader in(Stream);
  int32_t count = 0;
  // A text takes at least its 2 length bytes, which gives the minimum sizes: a name 2 + 2, a
  // function 2 + 2 + 2 + 4, a library 2 + 4.
  if (!in.Count(count, 4)) return false;
  for (int32_t i = 0; i < count; ++i) {
    TName n;
    if (!in.Text(n.Name) || !in.Int(n.Number) || n.Name.empty()) return false;
    loaded.Names.push_back(std::move(n));
  }
  if (!in.Count(count, 10) || count > MaxFunctionNumber) return false;
  for (int32_t i = 0; i < count; ++i) {
    auto f = std::make_unique<TFunction>();
    // The function puts a reader of its own on the same stream. That works because TReader reads
    // nothing ahead, so both continue at the stream's current position.
    if (!f->Load(Stream)) return false;
    // An empty name marks a gap. It still takes its position, as the functions behind it would
    // otherwise change their numbers.
    loaded.Functions.push_back(f->Name.empty() ? nullptr : std::move(f));
  }
  if (!in.Count(count, 6)) return false;
  for (int32_t i = 0; i < count; ++i) {
    TLibrary l;
    // Read just to move past it; the library starts with no handle and is opened again when a
    // function needs it.
    uint32_t handle = 0;
    if (!in.Text(l.Name) || !in.Int(handle) || !ValidLibraryName(l.Name)) return false;
    loaded.Libraries.push_back(std::move(l));
  }

  // These checks wait until everything is read, because functions refer to libraries, which come
  // last in the stream, and names refer to functions.
  for (const auto& f : loaded.Functions) {
    if (!f) continue;
    if (!ValidSignature(f->Signature) || f->ParamCount > MaxParams) return false;
    if (f->LibraryIndex < -1 || f->LibraryIndex >= static_cast<int32_t>(loaded.Libraries.size())) return false;
  }
  // The views point into loaded.Names, which must not change while the set is in use.
  std::unordered_set<std::string_view> seen;
  for (const TName& n : loaded.Names) {
    const TFunction* f = loaded.Function(n.Number);
    // Each name must equal the name of the function it points to and may occur once, so two names
    // cannot share one number.
    if (f == nullptr || f->Name != n.Name || !seen.insert(n.Name).second) return false;
  }
  // Nothing can be refused from here on. Handles cached in the old list are dropped without
  // closing; LoadedLibraries still holds them, and LoadDll finds them again by name.
  Names = std::move(loaded.Names);
  Functions = std::move(loaded.Functions);
  Libraries = std::move(loaded.Libraries);
  return true;
}

void TFunctionList::Save(rtl::TStream& Stream) const {
  WriteInt(Stream, static_cast<int32_t>(Names.size()));
  for (const TName& n : Names) {
    QlnClass::WriteAnsiString(Stream, n.Name);
    WriteInt(Stream, n.Number);
  }
  WriteInt(Stream, static_cast<int32_t>(Functions.size()));
  for (const auto& f : Functions) {
    // A gap is written as an empty function (two empty texts, 0 and -1, 10 bytes), so that later
    // functions keep their position and number.
    if (f) f->Save(Stream);
    else TFunction().Save(Stream);
  }
  WriteInt(Stream, static_cast<int32_t>(Libraries.size()));
  for (const TLibrary& l : Libraries) {
    QlnClass::WriteAnsiString(Stream, l.Name);
    WriteInt(Stream, static_cast<int32_t>(l.Handle != nullptr ? 1 : 0));
  }
}

// ---------------------------------------------------------------------------
// TExternalCalls

TExternalCalls::~TExternalCalls() { UnloadAllDlls(); }

bool TExternalCalls::AddExtCall(std::string_view DllName, std::string_view FuncName, std::string_view Signature) {
  // The count is taken before the signature has been checked. For a malformed one it means
  // nothing, but AddFunction then refuses the signature itself.
  return Functions.AddFunction(0, DllName, FuncName, Signature, static_cast<uint16_t>(ParamsOf(Signature)));
}

bool TExternalCalls::FindExtCall(std::string_view Name, std::string& Signature, size_t MaxLen, uint16_t& Number,
                                 uint8_t& Group, uint16_t& ParamCount, uint16_t& StoredCount) const {
  return Functions.FindFunction(Name, Signature, MaxLen, Number, Group, ParamCount, StoredCount);
}

bool TExternalCalls::GetExtCallName(uint8_t, uint16_t Number, std::string& Name, size_t MaxLen) const {
  return Functions.GetFunctionName(Number, Name, MaxLen);
}

bool TExternalCalls::GetFunction(uint8_t, uint16_t Number, std::string& Signature, size_t MaxLen,
                                 uint16_t& StoredCount, uint16_t& ParamCount) const {
  return Functions.GetFunction(Number, Signature, MaxLen, StoredCount, ParamCount);
}

bool TExternalCalls::GetAttributes(uint16_t Number, Qln02::TMemberAttributes& Attributes) const {
  const TFunction* f = Functions.Function(Number);
  if (f == nullptr) return false;
  Attributes.Name = f->Name.substr(0, MaxAttributeName);
  Attributes.IsProperty = false;
  Attributes.Signature = f->Signature;
  const char r = f->Signature.empty() ? ' ' : f->Signature[0];
  Attributes.DataType = r == 'I' || r == 'R' ? 3 : r == 'S' ? 18 : r == 'O' ? 32 : 0;
  return true;
}

int16_t TExternalCalls::CallExtCall(uint8_t, uint16_t Number, const Qln02::TUserStackEntries& Frame) {
  TFunction* f = Functions.Function(Number);
  if (f == nullptr) return -2;  // not an error number: no address
  // A failed load is not remembered, so each further call tries again and succeeds once the
  // library can be opened. A function registered without a library has index -1, for which
  // AssertDllLoaded answers false.
  if (f->Proc == nullptr)
    QlnResult::Discard(AssertDllLoaded(f->LibraryIndex), "a library that does not load leaves Proc unset: Call answers -2");
  return static_cast<int16_t>(f->Call(Frame));
}

bool TExternalCalls::AssertDllLoaded(int32_t LibraryIndex) {
  if (LibraryIndex < 0 || static_cast<size_t>(LibraryIndex) >= Functions.Libraries.size()) return false;
  // The reference stays valid across LoadDll, which appends to LoadedLibraries and not to this
  // vector.
  TFunctionList::TLibrary& library = Functions.Libraries[static_cast<size_t>(LibraryIndex)];
  if (library.Handle == nullptr) library.Handle = LoadDll(library.Name);
  if (library.Handle == nullptr) return false;
  // All functions of the library are resolved together, so a later call of another one finds its
  // address already set.
  for (const auto& f : Functions.Functions)
    if (f && f->LibraryIndex == LibraryIndex && f->Proc == nullptr) f->Proc = dlsym(library.Handle, f->Name.c_str());
  return true;
}

void* TExternalCalls::LoadDll(const std::string& Name) {
  // Reusing the handle keeps one dlopen, and so one dlclose, per name, also after the list was
  // cleared or replaced.
  for (const TFunctionList::TLibrary& l : LoadedLibraries)
    if (l.Name == Name) return l.Handle;
  // Checked here as well, because LoadDll can be called directly with a name that did not pass
  // AddFunction or Load.
  if (!ValidLibraryName(Name)) return nullptr;
  std::string host = Name;
  // A path goes through the platform's mapping of drives and names; a bare
  // name goes to the system loader unchanged.
  if (win::IsAbsolutePath(Name) && !win::ToHostPath(Name, host)) return nullptr;
  // RTLD_NOW makes a library with unresolved symbols fail here and not in the middle of a call;
  // RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded later.
  void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) LoadedLibraries.push_back({Name, handle});
  return handle;
}

void TExternalCalls::UnloadAllDlls() {
  // Must come before dlclose: otherwise functions would keep addresses inside libraries that are
  // no longer mapped. The registrations remain, so a later call loads its library again.
  Functions.ForgetDlls();
  for (auto it = LoadedLibraries.rbegin(); it != LoadedLibraries.rend(); ++it)
    if (it->Handle != nullptr) dlclose(it->Handle);
  LoadedLibraries.clear();
}

// The libraries stay open in LoadedLibraries until UnloadAllDlls.
void TExternalCalls::ClearExtCallsList() { Functions.Clear(); }

bool TExternalCalls::LoadExtCallsListFromFile(rtl::TStream& Stream) { return Functions.Load(Stream); }

void TExternalCalls::SaveExtCallsListToFile(rtl::TStream& Stream) const { Functions.Save(Stream); }

bool TExternalCalls::PushExtCalls(QlnStack::TQlnStack& Stack) const {
  rtl::TMemoryStream stream;
  Functions.Save(stream);
  // Without this test the cast below would cut the size, for instance 65536 bytes to 0.
  if (stream.Size() > UINT16_MAX) return false;
  Stack.Push(stream.Memory(), static_cast<uint16_t>(stream.Size()));
  return true;
}

bool TExternalCalls::PopExtCalls(QlnStack::TQlnStack& Stack) {
  if (Stack.GetStackPosition() == 0) return false;
  const uint16_t size = Stack.StackGetTopSize();
  // The extra byte gives data() a real address even for an entry of size 0. Such an entry is then
  // refused by Load, which finds no name count.
  std::vector<uint8_t> bytes(size + 1u);
  Stack.Pop(bytes.data(), size);
  rtl::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), size);
  // Writing leaves the position at the end, where Load would find nothing to read.
  stream.SetPosition(0);
  return Functions.Load(stream);
}

// ---------------------------------------------------------------------------
// Start-up and close-down

void Initialization() {
  // A repeated call keeps the existing registry with its functions and open libraries.
  if (ExternalCalls == nullptr) ExternalCalls = new TExternalCalls;
}

void Finalization() {
  // The destructor closes the loaded libraries. Resetting the pointer afterwards lets
  // Initialization create a new registry and makes a second Finalization harmless.
  delete ExternalCalls;
  ExternalCalls = nullptr;
}

}  // namespace QlnExtCalls
