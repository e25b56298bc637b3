/*
 * Carries calls from expressions to registered objects and library functions. A caller pushes a
 * frame on TStack, GetUserStack turns it into entries that point into the buffer, and the solver
 * hands a copy of those entries to the object's CallMember. Results are written through the
 * pointers straight into the frame, so entries are good only while the frame stays on the stack.
 * Names are looked up in one process-wide registry whose order yields class ids and function
 * numbers, so libraries must be registered before a solver is made.
 */
#include "Qln02.h"

#include <algorithm>
#include <cstring>

#include "platform/WinPaths.h"

#include "QlnToken.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"

namespace Qln02 {

namespace {

constexpr const char* Unit = "Qln02";
constexpr size_t MaxMemberName = 40;

// Copies bytes instead of casting the pointer, because stack values are packed: a 2-byte variable
// number leaves whatever is pushed after it unaligned.
void StoreInt32(uint8_t* At, int32_t Value) { std::memcpy(At, &Value, sizeof Value); }

int32_t LoadInt32(const uint8_t* At) {
  int32_t v;
  std::memcpy(&v, At, sizeof v);
  return v;
}

std::string Upper(std::string_view S) { return QlnString::ToUpperL(S); }

// The byte count of one value of a type letter on the stack; 0 for none.
uint32_t ValueSize(char Type) {
  // Strings give 0 here because their size is not fixed; GetUserStack reads it from the frame.
  switch (Type) {
    case 'R':
      return 8;
    case 'I':
    case 'O':
      return 4;
    default:
      return 0;
  }
}

// The index of the member of Class named Name; 0 when none.
uint16_t MemberIndex(const TBriskObjectClass& Class, std::string_view Name) {
  for (uint16_t m = 1; m <= Class.GetMemberCount(); ++m) {
    // A fresh record for each member, so a field the class leaves unset does not keep the previous
    // member's value.
    TMemberAttributes attributes;
    QlnResult::Discard(Class.GetMemberAttributes(m, attributes), "every member 1..count has attributes");
    // Only the declared name is cut to 40 characters; Name is compared at its full length.
    if (win::SameName(std::string_view(attributes.Name).substr(0, MaxMemberName), Name)) return m;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// User-stack entries

int32_t GetEntryInt32(const TUserStackEntry& Entry) {
  rtl::Assert(Entry.Type == 'I' && Entry.Value != nullptr, Unit);
  return LoadInt32(Entry.Value);
}

void SetEntryInt32(const TUserStackEntry& Entry, int32_t Value) {
  rtl::Assert(Entry.Type == 'I' && Entry.Value != nullptr, Unit);
  StoreInt32(Entry.Value, Value);
}

double GetEntryDouble(const TUserStackEntry& Entry) {
  rtl::Assert(Entry.Type == 'R' && Entry.Value != nullptr, Unit);
  double d;
  std::memcpy(&d, Entry.Value, sizeof d);
  return d;
}

void SetEntryDouble(const TUserStackEntry& Entry, double Value) {
  rtl::Assert(Entry.Type == 'R' && Entry.Value != nullptr, Unit);
  std::memcpy(Entry.Value, &Value, sizeof Value);
}

std::string GetEntryString(const TUserStackEntry& Entry) {
  rtl::Assert(Entry.Type == 'S' && Entry.Value != nullptr && Entry.Length != nullptr, Unit);
  // Limits a damaged length before it is used: -5 reads as 0 characters and 300 as 255.
  // GetUserStack accepts no area under 256 bytes, so 255 characters stay inside it.
  const int32_t length = std::clamp<int32_t>(LoadInt32(Entry.Length), 0, TStack::StringArea - 1);
  return std::string(reinterpret_cast<const char*>(Entry.Value), static_cast<size_t>(length));
}

void SetEntryString(const TUserStackEntry& Entry, std::string_view Value) {
  rtl::Assert(Entry.Type == 'S' && Entry.Value != nullptr && Entry.Length != nullptr, Unit);
  // One byte of the 256 is kept for the closing zero. Bytes behind that zero keep their old
  // contents.
  const size_t length = std::min<size_t>(Value.size(), TStack::StringArea - 1);
  std::memcpy(Entry.Value, Value.data(), length);
  Entry.Value[length] = 0;
  StoreInt32(Entry.Length, static_cast<int32_t>(length));
}

// ---------------------------------------------------------------------------
// The user stack

TStack::TStack() : buffer_(std::make_unique<uint8_t[]>(Capacity)) {}

uint8_t* TStack::Reserve(uint32_t Size) {
  // Comparing with the room left avoids overflow in top_ + Size. The top stays strictly below the
  // capacity: at 65528 there are 8 bytes left, yet an 8-byte double is refused. Nothing has
  // changed when this throws.
  if (Size >= Capacity - top_) throw EBriskStackOverflow();
  uint8_t* at = buffer_.get() + top_;
  top_ += Size;
  return at;
}

uint8_t* TStack::Release(uint32_t Size) {
  if (Size > top_) throw EBriskStackUnderflow();
  top_ -= Size;
  // The released bytes are not cleared, so the address can be read until the next push overwrites
  // it.
  return buffer_.get() + top_;
}

void TStack::PushInt16(int16_t Value) { std::memcpy(Reserve(sizeof Value), &Value, sizeof Value); }

void TStack::PushInt32(int32_t Value) { StoreInt32(Reserve(sizeof Value), Value); }

void TStack::PushDouble(double Value) { std::memcpy(Reserve(sizeof Value), &Value, sizeof Value); }

void TStack::PushString(std::string_view S) {
  const size_t length = std::min<size_t>(S.size(), StringArea - 1);
  // Reserving before writing leaves the stack untouched on overflow. For "abc" the frame is 3
  // characters, 253 zeros, the number 256 and the number 3, and the top rises by 264.
  uint8_t* at = Reserve(StringArea + 8);
  std::memcpy(at, S.data(), length);
  std::memset(at + length, 0, StringArea - length);
  StoreInt32(at + StringArea, StringArea);
  StoreInt32(at + StringArea + 4, static_cast<int32_t>(length));
}

void TStack::PushText(const QlnText::TTextZeile* List) {
  // The area may take everything up to the two sizes, staying below the
  // capacity.
  if (Capacity - top_ <= StringArea + 8) throw EBriskStackOverflow();
  // Sets aside 8 bytes for the two sizes and 1 because Reserve must stay below the capacity. On an
  // empty stack this gives 65527, and 65527 + 8 = 65535 still passes. The check above guarantees
  // at least 256.
  const uint32_t room = Capacity - top_ - 8 - 1;
  uint8_t* area = buffer_.get() + top_;
  uint32_t used = 0;
  for (const QlnText::TTextZeile* line = List; line != nullptr; line = line->Next) {
    const std::string_view text = QlnText::LineText(*line);
    const std::string_view separator = line->EOL == QlnText::e_hard   ? "\r\n"
                                       : line->EOL == QlnText::e_soft ? " "
                                                                      : "";
    // The extra 1 is the closing zero. A line goes in whole, with its separator, or not at all.
    if (used + text.size() + separator.size() + 1 > room) break;
    std::memcpy(area + used, text.data(), text.size());
    used += static_cast<uint32_t>(text.size());
    std::memcpy(area + used, separator.data(), separator.size());
    used += static_cast<uint32_t>(separator.size());
  }
  const uint32_t size = std::max(used + 1, StringArea);
  std::memset(area + used, 0, size - used);
  // The area is filled above the top and reserved only now that its size is known. This cannot
  // overflow, since size never exceeds room.
  Reserve(size + 8);
  StoreInt32(area + size, static_cast<int32_t>(size));
  StoreInt32(area + size + 4, static_cast<int32_t>(size));
}

int16_t TStack::PopInt16() {
  int16_t v;
  std::memcpy(&v, Release(sizeof v), sizeof v);
  return v;
}

int32_t TStack::PopInt32() { return LoadInt32(Release(sizeof(int32_t))); }

double TStack::PopDouble() {
  double v;
  std::memcpy(&v, Release(sizeof v), sizeof v);
  return v;
}

void TStack::PopString(std::string& S) {
  // Three separate pops make up one string, so the top is remembered to undo the first ones if a
  // later one fails.
  const uint32_t saved = top_;
  try {
    const int32_t length = PopInt32();
    const int32_t area = PopInt32();
    if (area < 0) throw EBriskStackUnderflow();
    const uint8_t* at = Release(static_cast<uint32_t>(area));
    // The area limits the length too: an area of 100 with a length of 120 gives 100 characters.
    const int32_t n = std::clamp(length, 0, std::min<int32_t>(area, StringArea - 1));
    S.assign(reinterpret_cast<const char*>(at), static_cast<size_t>(n));
  } catch (const EBriskStackUnderflow&) {
    top_ = saved;  // a frame the stack does not hold takes nothing off
    throw;
  }
}

void TStack::Unwind(uint32_t Position) {
  // Raising the top would turn leftover bytes into values, so only lowering is allowed.
  rtl::Assert(Position <= top_, Unit);
  top_ = Position;
}

void TStack::GetUserStack(std::string_view Signature, TUserStackEntries& Entries) {
  Entries.fill(TUserStackEntry{});
  // One result character, then two per parameter: "R SVR" has 5 characters and so 2 parameters, a
  // string by value and a double by reference.
  const size_t params = Signature.empty() ? 0 : (Signature.size() - 1) / 2;
  // The result and the object take two of the 20 entries, leaving room for 18 parameters.
  rtl::Assert(params + 2 <= Entries.size(), Unit, "Too many parameters in TStack.GetUserStack");
  // The walk moves a local position and leaves top_ alone, so the frame stays in place for the
  // callee to read and write.
  uint32_t pos = top_;
  // Takes Size bytes below pos.
  const auto below = [&](uint32_t Size) {
    if (Size > pos) throw EBriskStackUnderflow();
    pos -= Size;
    return buffer_.get() + pos;
  };
  const auto fill = [&](TUserStackEntry& Entry, char Mode, char Type) {
    Entry.Mode = Mode == 'V' ? 'V' : ' ';
    switch (Type) {
      case 'S': {
        Entry.Type = 'S';
        // The length was pushed last and so comes first, then the area size, which tells how far
        // down the area begins.
        Entry.Length = below(4);
        const int32_t area = LoadInt32(below(4));
        if (area < 0) throw EBriskStackUnderflow();
        // Strings and texts have areas of 256 bytes and more, which the
        // entry helpers rely on; anything smaller is no string.
        if (area < static_cast<int32_t>(StringArea)) throw EBriskStackError();
        Entry.Value = below(static_cast<uint32_t>(area));
        break;
      }
      case 'R':
      case 'I':
      case 'O':
        // Object handles are reported as "I" so that GetEntryInt32 and SetEntryInt32 accept them.
        Entry.Type = Type == 'R' ? 'R' : 'I';
        Entry.Value = below(ValueSize(Type));
        break;
      case ' ':
      case 'X':
        Entry.Type = ' ';
        break;
      default:
        rtl::Assert(false, Unit, "Unknown Parameter Type in TStack.GetUserStack");
    }
    // The number was pushed before the value and so lies beneath it; it is stepped over and not
    // passed on.
    if (Entry.Mode == 'V') below(2);  // the variable number
  };
  // The last parameter is on top, so the walk runs backwards. For "R SVR" it takes 8 bytes for the
  // double, 2 for its variable number, 264 for the string, then 4 for the object and 8 for the
  // result: 286 in all.
  for (size_t i = params; i >= 1; --i) fill(Entries[i + 1], Signature[2 * i - 1], Signature[2 * i]);
  // The object slot is taken whatever the signature says, so every frame must hold one, library
  // function calls included.
  fill(Entries[1], ' ', 'I');
  fill(Entries[0], ' ', Signature.empty() ? ' ' : Signature[0]);
}

// ---------------------------------------------------------------------------
// Objects and classes

int16_t TBriskObject::CallMember(uint16_t, TUserStackEntries&, bool, bool) {
  // The solver checks the member number against the class first, so it gets here only when a class
  // reports members that its object does not implement.
  rtl::Assert(false, Unit);
  return -1;
}

std::unique_ptr<TBriskObject> TBriskObjectClass::Create(int16_t SessionHdl) const {
  return std::make_unique<TBriskObject>(SessionHdl);
}

int16_t TBriskObjectClass::GetMemberAttributes(uint16_t, TMemberAttributes&) const {
  rtl::Assert(false, Unit);
  return -1;
}

bool TBriskObjectClasses::Add(const TBriskObjectClass& Class) {
  // Keeps ids within 16 bits: at most 64535 classes fit, the last with id 65535.
  if (Count() >= UINT16_MAX - ClassIdBase) return false;
  if (Class.GetClassName().empty()) {
    if (Class.GetMemberCount() > MaxLibraryMembers) return false;
    // Checks the highest number the new library could use. Library 654 ends at 65499 and fits; 655
    // would end at 65599 and is refused.
    if ((libraries_ + 1) * MaxLibraryMembers + MaxLibraryMembers - 1 > UINT16_MAX) return false;
    ++libraries_;
  }
  // Names are not checked for duplicates; FindClass finds the class registered first.
  classes_.push_back(&Class);
  return true;
}

const TBriskObjectClass* TBriskObjectClasses::Item(int32_t Position) const {
  if (Position < 1 || Position > Count()) return nullptr;
  return classes_[static_cast<size_t>(Position - 1)];
}

const TBriskObjectClass* TBriskObjectClasses::Library(int32_t K) const {
  // K is counted down only at libraries, as the name test comes first. With a class followed by
  // two libraries, K = 2 drops to 1 at the first library and to 0 at the second, which is
  // returned.
  if (K < 1) return nullptr;
  for (const TBriskObjectClass* c : classes_)
    if (c->GetClassName().empty() && --K == 0) return c;
  return nullptr;
}

void TBriskObjectClasses::Clear() {
  // Positions start again at 1, so an id obtained earlier may name another class afterwards.
  classes_.clear();
  libraries_ = 0;
}

TBriskObjectClasses& BriskObjectClasses() {
  // Created on first use, so start-up code in other units can register classes whatever the order
  // of static initialisation.
  static TBriskObjectClasses registry;
  return registry;
}

bool RegisterBriskObjectClass(const TBriskObjectClass& Class) { return BriskObjectClasses().Add(Class); }

const TBriskObjectClass* ClassOfId(uint16_t ClassId) {
  // The first class has id 1001; 1000 itself names none.
  return ClassId > ClassIdBase ? BriskObjectClasses().Item(ClassId - ClassIdBase) : nullptr;
}

uint16_t FindClass(std::string_view Name) {
  // Libraries answer an empty class name, so an empty Name would otherwise match the first of
  // them.
  if (Name.empty()) return 0;
  const TBriskObjectClasses& registry = BriskObjectClasses();
  for (uint16_t i = 1; i <= registry.Count(); ++i)
    if (win::SameName(registry.Item(i)->GetClassName(), Name)) return static_cast<uint16_t>(ClassIdBase + i);
  return 0;
}

uint16_t FindMember(uint16_t ClassId, std::string_view Name) {
  const TBriskObjectClass* c = ClassOfId(ClassId);
  return c == nullptr ? 0 : MemberIndex(*c, Name);
}

bool IsValidMember(uint16_t ClassId, uint16_t Member) {
  const TBriskObjectClass* c = ClassOfId(ClassId);
  return c != nullptr && Member >= 1 && Member <= c->GetMemberCount();
}

int16_t GetMemberAttributes(uint16_t ClassId, uint16_t Member, TMemberAttributes& Attributes) {
  if (!IsValidMember(ClassId, Member)) return -1;
  return ClassOfId(ClassId)->GetMemberAttributes(Member, Attributes);
}

// ---------------------------------------------------------------------------
// The coder

uint16_t TQlnCoder::FindFunction(std::string_view Name) {
  const TBriskObjectClasses& registry = BriskObjectClasses();
  for (uint16_t k = 1;; ++k) {
    const TBriskObjectClass* library = registry.Library(k);
    if (library == nullptr) return 0;
    const uint16_t member = MemberIndex(*library, Name);
    // Member 3 of library 2 gets 2 * 100 + 3 - 1 = 202. When two libraries share a member name,
    // the one registered first wins.
    if (member != 0) return static_cast<uint16_t>(k * MaxLibraryMembers + member - 1);
  }
}

int16_t TQlnCoder::FindExternalCall(std::string_view) { return -1; }

uint16_t TQlnCoder::GetType(std::string_view Text, int32_t& Pos) {
  QlnParse::SkipL(Text, Pos);
  // Pos is 1-based, hence the - 1. Blanks are already skipped at this point, even when no colon
  // follows.
  if (Pos < 1 || static_cast<size_t>(Pos) > Text.size() || Text[static_cast<size_t>(Pos - 1)] != ':')
    return 0;
  ++Pos;
  std::string word;
  QlnParse::NextIdentifier(Text, 0, Pos, word);
  static constexpr struct {
    std::string_view Word;
    uint16_t Type;
  } types[] = {{"REAL", 3},    {"NUMBER", 3}, {"STRING", 18}, {"OBJECT", 32},
               {"TBITS", 33},  {"MARKS", 34}, {"INTEGER", 16}};
  const std::string upper = Upper(word);
  // Built-in words are tried before class names, so a registered class called "Real" cannot be
  // reached here.
  for (const auto& t : types)
    if (upper == t.Word) return t.Type;
  const uint16_t classId = FindClass(word);
  return classId != 0 ? classId : 255;
}

void TQlnCoder::Set3(std::string& Code, uint8_t Op, uint16_t Value) { QlnToken::AppendOpWord(Code, Op, Value); }

// ---------------------------------------------------------------------------
// The solver

TQlnSolver::TQlnSolver(int16_t SessionHdl) : SessionHdl(SessionHdl) {
  const TBriskObjectClasses& registry = BriskObjectClasses();
  for (uint16_t k = 1; const TBriskObjectClass* library = registry.Library(k); ++k) {
    // Libraries are created before any other object, so the handle of library k is k itself. The
    // function calls below depend on this, and a library registered later has no instance in this
    // solver.
    objects_.push_back({library->Create(SessionHdl), library});
    libraries_ = k;
  }
}

TQlnSolver::~TQlnSolver() = default;

const TQlnSolver::TObjectSlot* TQlnSolver::Slot(int32_t Handle) const {
  if (Handle < 1 || static_cast<size_t>(Handle) > objects_.size()) return nullptr;
  // The pointer lasts only until the next CreateObject, which may move the list.
  return &objects_[static_cast<size_t>(Handle - 1)];
}

int32_t TQlnSolver::CreateObject(uint16_t ClassId) {
  const TBriskObjectClass* c = ClassOfId(ClassId);
  if (c == nullptr) return 0;
  objects_.push_back({c->Create(SessionHdl), c});
  // The handle is the new object's position. Slots are not removed one by one, so a handle stays
  // valid as long as the solver.
  return static_cast<int32_t>(objects_.size());
}

uint16_t TQlnSolver::GetObjectClassId(int32_t Handle) const {
  const TObjectSlot* slot = Slot(Handle);
  // The lookup goes by name: a library instance gives 0, and of two classes with the same name the
  // first one's id is returned.
  return slot == nullptr ? 0 : FindClass(slot->Class->GetClassName());
}

bool TQlnSolver::IsValidFunctionToken(uint16_t FuncNo) const {
  const uint16_t k = FuncNo / MaxLibraryMembers;
  // The limit keeps function numbers off ordinary objects: with one library, 200 would otherwise
  // reach the first object made by CreateObject. Numbers below 100 give k = 0, which has no slot.
  const TObjectSlot* slot = k <= libraries_ ? Slot(k) : nullptr;
  return slot != nullptr && FuncNo % MaxLibraryMembers + 1 <= slot->Class->GetMemberCount();
}

int16_t TQlnSolver::GetFunctionAttributes(uint16_t FuncNo, TMemberAttributes& Attributes) const {
  if (!IsValidFunctionToken(FuncNo)) return -1;
  return Slot(FuncNo / MaxLibraryMembers)
      ->Class->GetMemberAttributes(static_cast<uint16_t>(FuncNo % MaxLibraryMembers + 1), Attributes);
}

int16_t TQlnSolver::CallObject(int32_t Handle, uint16_t Member, const TUserStackEntries& Entries,
                               bool Actions, bool ReadProperty) {
  const TObjectSlot* slot = Slot(Handle);
  if (slot == nullptr) return 133;
  if (Member < 1 || Member > slot->Class->GetMemberCount()) return 136;
  // The callee may change its entries without affecting the caller's, but the copied pointers
  // still lead to the same stack bytes, so results do get through.
  TUserStackEntries copy = Entries;
  return slot->Object->CallMember(Member, copy, Actions, ReadProperty);
}

int16_t TQlnSolver::ExecuteFunction(uint16_t FuncNo, const TUserStackEntries& Entries, bool Actions) {
  if (!IsValidFunctionToken(FuncNo)) return 136;
  return CallObject(FuncNo / MaxLibraryMembers, static_cast<uint16_t>(FuncNo % MaxLibraryMembers + 1),
                    Entries, Actions, false);
}

int16_t TQlnSolver::ExecuteMethod(int32_t Handle, uint16_t Member, const TUserStackEntries& Entries,
                                  bool Actions) {
  return CallObject(Handle, Member, Entries, Actions, false);
}

int16_t TQlnSolver::SetPropertyValue(int32_t Handle, uint16_t Member, const TUserStackEntries& Entries,
                                     bool Actions) {
  // Reaches CallMember with the same flags as a method call; only a read sets ReadProperty.
  return CallObject(Handle, Member, Entries, Actions, false);
}

int16_t TQlnSolver::GetPropertyValue(int32_t Handle, uint16_t Member, const TUserStackEntries& Entries,
                                     bool Actions) {
  return CallObject(Handle, Member, Entries, Actions, true);
}

std::string TQlnSolver::GetLastObjectErrorMsg() const { return "Not yet implemented."; }

// ---------------------------------------------------------------------------
// Other routines

bool TypeOkay(uint16_t ColumnType, uint16_t ValueType) {
  // The class of each column type: 1 text, 3 numeric and other fixed
  // values, 7 memo, 11 blob, 12 relation, 15, 18 wide string, 19 wide memo.
  static constexpr uint8_t classes[] = {1, 1, 3, 3, 3, 3, 3, 7, 3, 3, 3, 11,
                                        12, 3, 3, 15, 3, 3, 18, 19, 3, 1};
  // Column type 9 has class 3 in the table and would take numbers without this test. Types from 22
  // up lie outside the table.
  if (ColumnType >= std::size(classes) || ColumnType == 7 || ColumnType == 9) return false;
  const uint8_t columnClass = classes[ColumnType];
  // Type 10 has class 3 and is also named in the text test below, so it takes numbers as well as
  // texts; type 12 takes texts only.
  if (ValueType == 3) return columnClass == 3;
  if (ValueType == 1 || ValueType == 18)
    return columnClass == 1 || columnClass == 18 || ColumnType == 10 || ColumnType == 12;
  return false;
}

std::string TokenStreamFromPChar(const uint8_t* Buffer) {
  if (Buffer == nullptr) return {};
  // Buffer must hold the 4 count bytes and then count more: a count of 3 reads 7 bytes. Zero bytes
  // within the code are copied like any other.
  const int32_t count = LoadInt32(Buffer);
  if (count <= 0) return {};
  return std::string(reinterpret_cast<const char*>(Buffer + 4), static_cast<size_t>(count));
}

TGetTableHdlProc GetTableHdl = nullptr;

int16_t TableHdlOf(int16_t RltnHdl) { return GetTableHdl == nullptr ? 0 : GetTableHdl(RltnHdl); }

}  // namespace Qln02
