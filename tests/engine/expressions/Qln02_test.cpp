/*
 * Tests the byte stack on which user functions receive their arguments, and the registry that maps
 * function and class names to numbers. A caller pushes a result slot, an object handle and the
 * parameters; GetUserStack then describes this frame by a signature, and the callee reads and
 * writes the stack through the entries. The registry tests register classes first and make a
 * solver afterwards, because the solver creates its library objects when it is constructed. The
 * remaining tests cover type compatibility, counted token buffers and the table handle hook.
 */
#include "expressions/Qln02.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/QlnText.h"
#include "platform/Discard.h"
#include "platform/RtlExceptions.h"

namespace {

using namespace Qln02;

// --- The user stack

TEST(QlnUserStack, EntriesRoundTrip) {
  TStack s;
  s.PushInt16(-2);
  s.PushInt32(-70000);
  s.PushDouble(2.5);
  s.PushString("hello");
  s.PushString(std::string(300, 'x'));  // a short string: cut to 255
  // A string takes 264 bytes whatever its length: an area of 256 and two sizes of 4 bytes. The
  // total here is 2 + 4 + 8 + 528 = 542.
  EXPECT_EQ(s.Top(), 2u + 4u + 8u + 2u * 264u);
  std::string text;
  // Values come off in the reverse order of pushing, and with the matching type for each.
  s.PopString(text);
  EXPECT_EQ(text, std::string(255, 'x'));
  s.PopString(text);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(s.PopDouble(), 2.5);
  EXPECT_EQ(s.PopInt32(), -70000);
  EXPECT_EQ(s.PopInt16(), -2);
  EXPECT_EQ(s.Top(), 0u);
}

TEST(QlnUserStack, OverflowAfter248Strings) {
  TStack s;
  for (int i = 0; i < 248; ++i) s.PushString("abc");
  const uint32_t top = s.Top();
  // 248 strings fill 65472 bytes. One more would bring the top to 65736, which is no longer below
  // the capacity.
  EXPECT_EQ(top, 248u * 264u);
  try {
    s.PushString("abc");
    FAIL() << "no overflow";
  } catch (const EBriskStackOverflow& e) {
    EXPECT_STREQ(e.what(), "Brisk Stack Overflow");
  }
  // A refused push leaves the top where it was, so the caller can go on using the stack.
  EXPECT_EQ(s.Top(), top);
  // Even the empty text needs 264 bytes, as much as a string, so it does not fit here either.
  EXPECT_THROW(s.PushText(nullptr), EBriskStackError);
  // What remains below the capacity still takes small entries, up to it but
  // never reaching it.
  while (s.Top() + 8 < TStack::Capacity) s.PushDouble(1);
  EXPECT_THROW(s.PushDouble(1), EBriskStackOverflow);
  EXPECT_LT(s.Top(), TStack::Capacity);
}

TEST(QlnUserStack, UnderflowLeavesTheStack) {
  TStack s;
  try {
    s.PopInt16();
    FAIL() << "no underflow";
  } catch (const EBriskStackUnderflow& e) {
    EXPECT_STREQ(e.what(), "Brisk Stack Underflow");
  }
  s.PushInt32(7);
  std::string text = "kept";
  // The 8 bytes are the two sizes of a string; the single integer on the stack gives 4. The output
  // string is not touched on failure.
  EXPECT_THROW(s.PopString(text), EBriskStackUnderflow);  // a string needs at least 8 bytes
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(s.Top(), 4u);
  // Imitates the end of a string entry: the area size lies below, the length on top. The length 3
  // is plausible, but an area of 100000 bytes cannot lie in the 4 bytes underneath, so the pop is
  // refused and the top stays at 12.
  s.PushInt32(100000);  // an area size beyond what the stack holds
  s.PushInt32(3);
  EXPECT_THROW(s.PopString(text), EBriskStackUnderflow);
  EXPECT_EQ(s.Top(), 12u);
  s.Unwind(4);
  // After unwinding, 4 bytes are left, and a double needs 8.
  EXPECT_THROW(s.PopDouble(), EBriskStackError);
  EXPECT_STREQ(EBriskStackError().what(), "Unknown Error in Brisk Stack");
}

TEST(QlnUserStack, Unwind) {
  TStack s;
  s.PushInt32(1);
  const uint32_t mark = s.Top();
  s.PushString("a");
  s.PushDouble(2);
  // Drops a string and a double at once without knowing their types, which is how a caller can
  // clean up after a failed call.
  s.Unwind(mark);
  EXPECT_EQ(s.Top(), mark);
  s.Unwind(mark);  // unwinding to the top itself changes nothing
  // Unwinding may only lower the top; going up would produce entries that were not pushed.
  EXPECT_THROW(s.Unwind(mark + 1), rtl::EAssertionFailed);
  EXPECT_EQ(s.PopInt32(), 1);
}

// A list of lines with their separators.
struct Lines {
  QlnText::TTextZeile* First = nullptr;
  QlnText::TTextZeile* Last = nullptr;
  // Frees the whole list from its first line, so a Lines object must outlive the use of its First
  // pointer.
  ~Lines() { QlnText::LoescheText(First); }
  Lines& Add(std::string s, QlnText::TEOLState state) {
    QlnText::AppendString(s, First, Last, state);
    return *this;
  }
};

TEST(QlnUserStack, PushText) {
  TStack s;
  Lines text;
  // The state of a line decides what follows it: e_hard gives a line break, e_soft a space, e_none
  // nothing. The result is "one", CR LF, "two three", 14 characters in all.
  text.Add("one", QlnText::e_hard).Add("two", QlnText::e_soft).Add("three", QlnText::e_none);
  s.PushText(text.First);
  // A short text still takes 256 bytes and its two sizes.
  ASSERT_EQ(s.Top(), 256u + 8u);
  EXPECT_EQ(s.PopInt32(), 256);
  EXPECT_EQ(s.PopInt32(), 256);
  std::string expected = "one\r\ntwo three";
  expected.resize(256, '\0');
  // Popping the two sizes left the area itself on the stack. Pushing them again, area size first,
  // turns it back into a string; the length is 255 because a short string holds no more, so the
  // last byte is not compared.
  s.PushInt32(256);  // read the area back as a string of its full size
  s.PushInt32(255);
  std::string popped;
  s.PopString(popped);
  EXPECT_EQ(popped, expected.substr(0, 255));

  // A longer text takes its size; the empty text 256 bytes.
  Lines wide;
  for (int i = 0; i < 3; ++i) wide.Add(std::string(200, char('a' + i)), QlnText::e_hard);
  s.PushText(wide.First);
  // Each line takes 200 characters and a line break of 2, and one zero byte ends the text: 606 + 1
  // = 607 bytes, plus 8 for the sizes.
  EXPECT_EQ(s.Top(), 3u * 202u + 1u + 8u);
  s.Unwind(0);
  s.PushText(nullptr);
  EXPECT_EQ(s.Top(), 264u);
}

TEST(QlnUserStack, TextLinesThatNoLongerFitAreLeftOut) {
  TStack s;
  while (TStack::Capacity - s.Top() > 1000) s.PushDouble(0);
  const uint32_t start = s.Top();
  Lines text;
  for (int i = 0; i < 10; ++i) text.Add(std::string(200, char('a' + i)), QlnText::e_none);
  s.PushText(text.First);
  EXPECT_LT(s.Top(), TStack::Capacity);
  const int32_t size = s.PopInt32();
  // For a text, both sizes are the same number, which counts the closing zero byte.
  EXPECT_EQ(s.PopInt32(), size);
  ASSERT_EQ(static_cast<uint32_t>(size), s.Top() - start);
  // Whole lines only: as many as fit with the zero byte behind them.
  const uint32_t lines = (TStack::Capacity - start - 8 - 1 - 1) / 200;
  EXPECT_EQ(static_cast<uint32_t>(size), lines * 200 + 1);
}

// The frame of a call "S VI S R": result S, parameters by-reference I,
// string, double.
TEST(QlnUserStack, GetUserStackDescribesAFrame) {
  TStack s;
  s.PushInt32(99);  // below the frame
  s.PushString("");  // result slot
  s.PushInt32(7);    // object handle
  // A by-reference parameter has its variable number as an extra 16-bit value beneath it. The
  // entries do not show that number, but the walk must step over it to find the handle.
  s.PushInt16(12);   // variable number of the by-reference parameter
  s.PushInt32(42);
  s.PushString("hello");
  s.PushDouble(2.5);
  TUserStackEntries e;
  // Garbage from an earlier use, to prove that unused entries are cleared.
  e[9].Type = 'Z';
  // The first letter is the result type, then come pairs of mode and type: "VI", " S", " R". Entry
  // 0 is the result, entry 1 the object handle, and the parameters start at entry 2.
  s.GetUserStack("SVI S R", e);
  EXPECT_EQ(e[0].Type, 'S');
  EXPECT_EQ(e[1].Type, 'I');
  EXPECT_EQ(GetEntryInt32(e[1]), 7);
  EXPECT_EQ(e[2].Mode, 'V');
  EXPECT_EQ(GetEntryInt32(e[2]), 42);
  EXPECT_EQ(e[3].Mode, ' ');
  EXPECT_EQ(GetEntryString(e[3]), "hello");
  EXPECT_EQ(GetEntryDouble(e[4]), 2.5);
  EXPECT_EQ(e[5].Type, ' ');
  EXPECT_EQ(e[9].Type, ' ');  // the rest is blank
  // Reading an entry as a type other than its own is a programming error and raises an assertion.
  EXPECT_THROW(GetEntryDouble(e[3]), rtl::EAssertionFailed);

  // The callee writes through the entries.
  SetEntryString(e[0], std::string(300, 'r'));
  SetEntryInt32(e[2], -5);
  SetEntryDouble(e[4], 0.5);
  EXPECT_EQ(s.PopDouble(), 0.5);
  std::string text;
  s.PopString(text);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(s.PopInt32(), -5);
  EXPECT_EQ(s.PopInt16(), 12);
  EXPECT_EQ(s.PopInt32(), 7);
  s.PopString(text);
  EXPECT_EQ(text, std::string(255, 'r'));
  // The value beneath the frame is intact, so neither the walk nor the writes went too far down.
  EXPECT_EQ(s.PopInt32(), 99);
}

TEST(QlnUserStack, GetUserStackObjectsAndNoResult) {
  TStack s;
  s.PushInt32(0);  // result O
  s.PushInt32(3);  // object
  s.PushInt32(8);  // parameter O
  TUserStackEntries e;
  s.GetUserStack("O O", e);
  // Object handles are 32-bit numbers on the stack and are described as plain integers.
  EXPECT_EQ(e[0].Type, 'I');
  EXPECT_EQ(e[2].Type, 'I');
  EXPECT_EQ(GetEntryInt32(e[2]), 8);
  s.Unwind(0);
  s.PushInt32(3);
  // With "X" there is no result slot: entry 0 stays blank with a null value, and the handle is the
  // first thing in the frame.
  s.GetUserStack("X", e);
  EXPECT_EQ(e[0].Type, ' ');
  EXPECT_EQ(e[0].Value, nullptr);
  EXPECT_EQ(GetEntryInt32(e[1]), 3);
}

TEST(QlnUserStack, GetUserStackRefusesWhatItCannotDescribe) {
  TStack s;
  s.PushInt32(0);
  s.PushInt32(0);
  s.PushInt32(0);
  TUserStackEntries e;
  try {
    s.GetUserStack("I Q", e);
    FAIL() << "unknown letter accepted";
  } catch (const rtl::EAssertionFailed& x) {
    EXPECT_NE(std::string(x.what()).find("Unknown Parameter Type in TStack.GetUserStack"), std::string::npos);
  }
  // Three parameters, the handle and the result need 20 bytes, but 12 were pushed.
  EXPECT_THROW(s.GetUserStack("I I I I", e), EBriskStackUnderflow);  // more than was pushed
  EXPECT_THROW(s.GetUserStack("I S", e), EBriskStackError);          // no string there
  // Three characters would fit into 8 bytes, but a string entry needs the full short-string area;
  // otherwise a write through the entry could run past it.
  s.PushInt32(8);  // an area size too small for a string
  s.PushInt32(3);
  EXPECT_THROW(s.GetUserStack("I S", e), EBriskStackError);
  s.Unwind(12);
  std::string many = "X";
  for (int i = 0; i < 19; ++i) many += " I";
  // 19 parameters with the result and the handle make 21 entries, more than are accepted. The
  // assertion shows that the count is checked before the stack's contents, which would be too
  // small as well.
  EXPECT_THROW(s.GetUserStack(many, e), rtl::EAssertionFailed);
  // Describing a frame does not move the top, not even when it is refused.
  EXPECT_EQ(s.Top(), 12u);
}

// Pops and frame walks over whatever the stack holds either work or raise a
// stack error; they never read or write outside the buffer (the sanitizers
// watch), and the entries they give can be read and written.
TEST(QlnUserStack, RandomFramesStayInsideTheBuffer) {
  // The fixed seed makes each run repeat the same frames, so a failure can be reproduced.
  std::mt19937 random(17);
  const char letters[] = {'S', 'R', 'I', 'O', ' ', 'X'};
  for (int round = 0; round < 300; ++round) {
    TStack s;
    const int pushes = random() % 300;
    for (int i = 0; i < pushes; ++i) {
      try {
        switch (random() % 5) {
          case 0: s.PushInt16(int16_t(random())); break;
          case 1: s.PushInt32(int32_t(random())); break;
          case 2: s.PushDouble(double(random())); break;
          case 3: s.PushString(std::string(random() % 300, 'q')); break;
          // Numbers from -100 to 499 often look like a string's sizes, negative ones included, and
          // so get past the simplest checks.
          default: s.PushInt32(int32_t(random() % 600) - 100); break;  // plausible sizes
        }
      } catch (const EBriskStackOverflow&) {
      }
    }
    // A result may be any of the six letters, but parameters use the first four, since a blank or
    // 'X' means no result.
    std::string signature(1, letters[random() % 6]);
    for (int p = random() % 6; p > 0; --p) {
      signature += random() % 2 ? 'V' : ' ';
      signature += letters[random() % 4];
    }
    TUserStackEntries e;
    try {
      s.GetUserStack(signature, e);
      for (const TUserStackEntry& entry : e) {
        // Writing back one character more tests the limit of the slot when the string already has
        // 255.
        if (entry.Type == 'S') SetEntryString(entry, GetEntryString(entry) + "x");
        if (entry.Type == 'I') SetEntryInt32(entry, GetEntryInt32(entry) + 1);
        if (entry.Type == 'R') SetEntryDouble(entry, GetEntryDouble(entry) + 1);
      }
    } catch (const EBriskStackError&) {
    }
    std::string text;
    try {
      // Each successful pop lowers the top, so the loop ends at zero or with a stack error.
      while (s.Top() > 0) {
        if (random() % 2)
          s.PopString(text);
        else
          s.PopInt16();
      }
    } catch (const EBriskStackError&) {
    }
  }
}

// --- Classes, objects, registered functions

// Records every call of its objects.
struct CallLog {
  std::vector<std::string> Calls;
  int Destroyed = 0;
};
// The solver creates and destroys the logged objects itself, so they find the log through this
// global. They use it without a null check: it must be set for as long as one of them lives.
CallLog* gLog = nullptr;

class LoggedObject : public TBriskObject {
 public:
  LoggedObject(int16_t session, std::string name) : TBriskObject(session), name_(std::move(name)) {}
  ~LoggedObject() override { ++gLog->Destroyed; }
  int16_t CallMember(uint16_t member, TUserStackEntries& entries, bool actions, bool readProperty) override {
    // Builds entries such as "lib2:3+w": label, member number, plus or minus for the action
    // switch, then r for reading a property and w for anything else, method calls included.
    gLog->Calls.push_back(name_ + ":" + std::to_string(member) + (actions ? "+" : "-") +
                          (readProperty ? "r" : "w"));
    // Answers the member number, which shows a test whose result reached the stack. The check
    // skips frames without an integer result.
    if (entries[0].Type == 'I') SetEntryInt32(entries[0], member);
    return 0;
  }

 private:
  std::string name_;
};

// A class with a given name and member list. An empty name makes it a function library; the label
// then tells the libraries apart in the log.
class TestClass : public TBriskObjectClass {
 public:
  TestClass(std::string name, std::vector<std::string> members, std::string label = "")
      : name_(std::move(name)), members_(std::move(members)), label_(label.empty() ? name_ : label) {}
  std::unique_ptr<TBriskObject> Create(int16_t session) const override {
    return std::make_unique<LoggedObject>(session, label_);
  }
  uint16_t GetMemberCount() const override { return static_cast<uint16_t>(members_.size()); }
  int16_t GetMemberAttributes(uint16_t member, TMemberAttributes& a) const override {
    // Members are numbered from 1, and at() throws for a number outside the list.
    a.Name = members_.at(member - 1);
    a.IsProperty = a.Name.starts_with("P");
    a.Signature = "I";
    a.DataType = 3;
    return 0;
  }
  std::string GetClassName() const override { return name_; }

 private:
  std::string name_;
  std::vector<std::string> members_;
  std::string label_;
};

// A solver with nothing but the base's own work.
class BareSolver : public TQlnSolver {
 public:
  using TQlnSolver::TQlnSolver;
  uint16_t GetPriority() override { return 0; }
  void CheckSummen(QlnServices::TQlnRltnIdxSet) override {}
  void ClearSummen(uint16_t, QlnServices::TQlnRltnIdxSet, bool) override {}
  std::vector<uint16_t> Aggregates(QlnServices::TQlnRltnIdxSet) override { return {}; }
  void AddAggregates(const std::vector<uint16_t>&, TAggregateState*) override {}
  void SetAggregates(const std::vector<uint16_t>&, const TAggregateState*) override {}
  int16_t Solve(const std::string&, uint16_t&) override { return 0; }
  int16_t Berechne(const std::string&, int32_t&, uint8_t, QlnVariant::TOldValueBuffer&, uint16_t&) override {
    return 0;
  }
  int16_t CalcExpression(const std::string&, int32_t&, uint8_t, QlnServices::TQlnRelationVector,
                         QlnVariant::TQlnVariant&, uint16_t&) override {
    return 0;
  }
  int16_t CalcDef(const std::string&, uint8_t, QlnServices::TQlnRelationVector, QlnVariant::TQlnVariant&,
                  uint16_t&) override {
    return 0;
  }
  void ClearPriority() override {}
  bool X_Passt(const std::string&, uint8_t, QlnServices::TQlnRelationVector, int16_t&, uint16_t&) override {
    return false;
  }
  int16_t TestSelektion(const std::string&, uint16_t) override { return 0; }
  uint16_t FormNr(int32_t&, const std::string&) override { return 0; }
};

// Each test starts and ends with an empty registry.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    BriskObjectClasses().Clear();
    gLog = &log;
  }
  void TearDown() override {
    // The registered classes are locals of the test body and are already gone here; emptying the
    // registry keeps the next test from finding them.
    BriskObjectClasses().Clear();
    gLog = nullptr;
  }
  CallLog log;
};

TEST_F(RegistryTest, FunctionNumbersCountLibrariesOnly) {
  TestClass widget("Widget", {"Show"});
  TestClass lib1("", {"Alpha", "Beta"}, "lib1");
  TestClass gadget("Gadget", {"PSize"});
  TestClass other("Other", {});
  TestClass lib2("", {"One", "Two", "Three"}, "lib2");
  for (const TBriskObjectClass* c : {&widget, &lib1, &gadget, &other, &lib2})
    ASSERT_TRUE(RegisterBriskObjectClass(*c));

  // A function number is 100 times the library's position among the libraries, plus the member
  // number minus one. Widget, Gadget and Other do not count, so lib2 is second and "Three" gets
  // 200 + 3 - 1 = 202.
  EXPECT_EQ(TQlnCoder::FindFunction("three"), 202);
  EXPECT_EQ(TQlnCoder::FindFunction("ALPHA"), 100);
  EXPECT_EQ(TQlnCoder::FindFunction("Show"), 0);  // a member of an object class
  EXPECT_EQ(TQlnCoder::FindFunction("Four"), 0);

  {
    BareSolver solver(3);
    // Refused are numbers behind the last member of a library (203, 102), of a third library that
    // does not exist (302), and below 100 (2).
    EXPECT_TRUE(solver.IsValidFunctionToken(202));
    EXPECT_FALSE(solver.IsValidFunctionToken(203));
    EXPECT_FALSE(solver.IsValidFunctionToken(102));
    EXPECT_FALSE(solver.IsValidFunctionToken(302));
    EXPECT_FALSE(solver.IsValidFunctionToken(2));
    TMemberAttributes a;
    EXPECT_EQ(solver.GetFunctionAttributes(202, a), 0);
    EXPECT_EQ(a.Name, "Three");
    EXPECT_EQ(solver.GetFunctionAttributes(302, a), -1);

    TStack& stack = solver.UserStack;
    stack.PushInt32(0);  // result
    stack.PushInt32(0);  // object
    TUserStackEntries e;
    stack.GetUserStack("I", e);
    EXPECT_EQ(solver.ExecuteFunction(202, e, true), 0);
    EXPECT_EQ(solver.ExecuteFunction(100, e, false), 0);
    // An unknown function yields error 136 and reaches no object, so the log below has two calls.
    EXPECT_EQ(solver.ExecuteFunction(203, e, true), 136);
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"lib2:3+w", "lib1:1-w"}));
    stack.PopInt32();
    // Both calls wrote to the same result slot: first 3 for "Three", then 1 for "Alpha", which
    // remains.
    EXPECT_EQ(stack.PopInt32(), 1);  // the callee's result went to the stack
  }
  EXPECT_EQ(log.Destroyed, 2);  // the library objects go with the solver
}

TEST_F(RegistryTest, LibrariesOfMoreThan100MembersAreRefused) {
  std::vector<std::string> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back("F" + std::to_string(i));
  std::vector<std::string> more = hundred;
  more.push_back("F101");
  TestClass big("", more);
  TestClass full("", hundred);
  TestClass next("", {"Next"});
  // Libraries are numbered 100 apart. A 101st member of the first one would get 200, the number of
  // the second library's first function, as the two lookups below show for F100 and Next.
  EXPECT_FALSE(RegisterBriskObjectClass(big));
  EXPECT_EQ(BriskObjectClasses().Count(), 0);
  EXPECT_TRUE(RegisterBriskObjectClass(full));
  EXPECT_TRUE(RegisterBriskObjectClass(next));
  EXPECT_EQ(TQlnCoder::FindFunction("F100"), 199);
  EXPECT_EQ(TQlnCoder::FindFunction("Next"), 200);
  // An object class may have any number of members.
  TestClass wide("Wide", more);
  EXPECT_TRUE(RegisterBriskObjectClass(wide));
  EXPECT_EQ(FindMember(FindClass("Wide"), "f101"), 101);
}

TEST_F(RegistryTest, ClassesAndMembers) {
  TestClass lib("", {"Alpha"});
  TestClass widget("Widget", {"Show", "PColor"});
  EXPECT_TRUE(RegisterBriskObjectClass(lib));
  EXPECT_TRUE(RegisterBriskObjectClass(widget));
  // Class ids count each registered class, libraries included, so Widget comes second although it
  // is the first with a name.
  EXPECT_EQ(FindClass("wIDGET"), ClassIdBase + 2);
  EXPECT_EQ(FindClass("Gizmo"), 0);
  EXPECT_EQ(FindClass(""), 0);  // a library is no class by name
  EXPECT_EQ(FindMember(ClassIdBase + 2, "pcolor"), 2);
  EXPECT_EQ(FindMember(ClassIdBase + 2, "Hide"), 0);
  EXPECT_EQ(FindMember(ClassIdBase + 3, "Show"), 0);
  EXPECT_EQ(FindMember(2, "Show"), 0);  // a position is no class id
  EXPECT_TRUE(IsValidMember(ClassIdBase + 2, 2));
  EXPECT_FALSE(IsValidMember(ClassIdBase + 2, 3));
  EXPECT_FALSE(IsValidMember(ClassIdBase + 2, 0));
  EXPECT_FALSE(IsValidMember(ClassIdBase + 9, 1));
  TMemberAttributes a;
  EXPECT_EQ(GetMemberAttributes(ClassIdBase + 2, 2, a), 0);
  EXPECT_TRUE(a.IsProperty);
  EXPECT_EQ(GetMemberAttributes(ClassIdBase + 2, 3, a), -1);
  // The base class answers for no members and refuses to describe one.
  TBriskObjectClass base;
  EXPECT_EQ(base.GetMemberCount(), 0);
  EXPECT_THROW(rtl::Discard(base.GetMemberAttributes(1, a), "it throws before it answers"), rtl::EAssertionFailed);
  TUserStackEntries e;
  EXPECT_THROW(base.Create(1)->CallMember(1, e, true, false), rtl::EAssertionFailed);
  EXPECT_EQ(base.GetClassName(), "");
}

TEST_F(RegistryTest, DeclarationTypes) {
  TestClass widget("Widget", {"Show"});
  EXPECT_TRUE(RegisterBriskObjectClass(widget));
  // Each row gives the text, the position to start at counting from 1, the expected type, and the
  // position after reading. ": REAL" has 6 characters and ends at 7; ":tbits [3]" stops at 7,
  // before the bracket. An unknown or absent name after the colon gives 255, while a text without
  // a colon gives 0 and skips nothing but blanks.
  struct Case {
    const char* text;
    int32_t pos;
    uint16_t type;
    int32_t after;
  } cases[] = {
      {": REAL", 1, 3, 7},       {":number", 1, 3, 8},  {" : String", 1, 18, 10}, {":OBJECT", 1, 32, 8},
      {":tbits [3]", 1, 33, 7},  {":Marks", 1, 34, 7},  {":Integer", 1, 16, 9},   {":widget", 1, 1001, 8},
      {"a, b: REAL", 5, 3, 11},  {":Gizmo", 1, 255, 7}, {":", 1, 255, 2},         {"REAL", 1, 0, 1},
      {"  x", 1, 0, 3},          {"", 1, 0, 1},
  };
  for (const Case& c : cases) {
    int32_t pos = c.pos;
    EXPECT_EQ(TQlnCoder::GetType(c.text, pos), c.type) << c.text;
    EXPECT_EQ(pos, c.after) << c.text;
  }
  std::string code = "x";
  // Appends the code byte and then the 16-bit number with its low byte first.
  TQlnCoder::Set3(code, 0xE8, 0x0102);
  EXPECT_EQ(code, "x\xE8\x02\x01");
}

TEST_F(RegistryTest, ObjectsAndMembers) {
  TestClass lib("", {"Alpha"}, "lib");
  TestClass widget("Widget", {"Show", "PColor"});
  EXPECT_TRUE(RegisterBriskObjectClass(lib));
  EXPECT_TRUE(RegisterBriskObjectClass(widget));
  {
    BareSolver solver(1);
    EXPECT_EQ(solver.SessionHdl, 1);
    const int32_t h = solver.CreateObject(ClassIdBase + 2);
    // The solver made its library object on construction, and that one holds handle 1.
    EXPECT_EQ(h, 2);  // after the one library
    EXPECT_EQ(solver.CreateObject(ClassIdBase + 7), 0);
    EXPECT_EQ(solver.GetObjectClassId(h), ClassIdBase + 2);
    EXPECT_EQ(solver.GetObjectClassId(9), 0);
    TUserStackEntries e;
    EXPECT_EQ(solver.ExecuteMethod(h, 1, e, true), 0);
    EXPECT_EQ(solver.GetPropertyValue(h, 2, e, false), 0);
    EXPECT_EQ(solver.SetPropertyValue(h, 2, e, true), 0);
    // Two errors to keep apart: 136 when the object exists but has no such member, 133 when the
    // handle belongs to no object.
    EXPECT_EQ(solver.ExecuteMethod(h, 3, e, true), 136);
    EXPECT_EQ(solver.ExecuteMethod(0, 1, e, true), 133);
    EXPECT_EQ(solver.GetPropertyValue(5, 1, e, true), 133);
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"Widget:1+w", "Widget:2-r", "Widget:2+w"}));
    EXPECT_EQ(solver.GetLastObjectErrorMsg(), "Not yet implemented.");
  }
  EXPECT_EQ(log.Destroyed, 2);  // the library and the created object
}

// A class registered after a solver was made has no instance in it.
TEST_F(RegistryTest, LibraryRegisteredLaterIsNotCalled) {
  BareSolver solver(1);
  TestClass lib("", {"Alpha"});
  EXPECT_TRUE(RegisterBriskObjectClass(lib));
  EXPECT_EQ(TQlnCoder::FindFunction("Alpha"), 100);
  // FindFunction asks the registry and finds the name, but the solver checks the library objects
  // it made at its own construction and has none for this number.
  EXPECT_FALSE(solver.IsValidFunctionToken(100));
  TUserStackEntries e;
  EXPECT_EQ(solver.ExecuteFunction(100, e, true), 136);
  EXPECT_TRUE(log.Calls.empty());
}

TEST(QlnTypeOkay, AssignmentCompatibility) {
  // The column's type comes first, the value's second. Types 1 and 18 can be assigned to each
  // other, 1 and 3 in neither direction.
  struct Case {
    uint16_t column;
    uint16_t value;
    bool ok;
  } cases[] = {
      {1, 1, true},   {0, 1, true},   {21, 1, true},  {18, 1, true},  {18, 18, true}, {1, 18, true},
      {10, 1, true},  {12, 1, true},  {12, 18, true}, {7, 1, false},  {9, 3, false},  {9, 1, false},
      {19, 18, false}, {11, 1, false}, {3, 3, true},  {2, 3, true},   {6, 3, true},   {10, 3, true},
      {17, 3, true},  {20, 3, true},  {1, 3, false},  {3, 1, false},  {12, 3, false}, {3, 7, false},
      {3, 0, false},  {3, 16, false}, {22, 3, false}, {255, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeOkay(c.column, c.value), c.ok) << c.column << " " << c.value;
}

TEST(QlnTokenStream, FromCountedBuffer) {
  // Four bytes of length, low byte first, then the tokens. The length 3 leaves out the final 0xFF.
  const uint8_t buffer[] = {3, 0, 0, 0, 0x43, 0x01, 0x2B, 0xFF};
  EXPECT_EQ(TokenStreamFromPChar(buffer), "\x43\x01\x2B");
  const uint8_t empty[] = {0, 0, 0, 0};
  EXPECT_EQ(TokenStreamFromPChar(empty), "");
  // Read as a signed number this length is -1, which gives an empty stream instead of a huge read.
  const uint8_t negative[] = {0xFF, 0xFF, 0xFF, 0xFF, 1};
  EXPECT_EQ(TokenStreamFromPChar(negative), "");
  EXPECT_EQ(TokenStreamFromPChar(nullptr), "");
}

TEST(QlnTableHdlHook, UnsetYieldsZero) {
  EXPECT_EQ(TableHdlOf(0x0102), 0);
  GetTableHdl = [](int16_t rltnHdl) -> int16_t { return static_cast<int16_t>(rltnHdl & 0xFF); };
  EXPECT_EQ(TableHdlOf(0x0102), 2);
  // The hook is global; left set, it would change what later tests get.
  GetTableHdl = nullptr;
}

}  // namespace
