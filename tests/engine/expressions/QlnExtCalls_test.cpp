/*
 * Exercises a registry of external functions and the calls that expressions make to them. The
 * registry tests add functions by library, name and signature, save the whole state as bytes, and
 * compare those bytes after a refused load or a pop. The call tests register functions of a test
 * library, run expression text with or without permission to act, and check results, error
 * numbers, written-back variables and the user stack. The registry is one global object shared by
 * the tests, so the fixture empties it before and after each of them.
 */
#include "expressions/QlnExtCalls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ExprFixture.h"
#include "TempDir.h"
#include "foundation/QlnError.h"
#include "platform/RtlStreams.h"

namespace {

using QlnExtCalls::TExternalCalls;
using QlnSolver::ActionScope;
using QlnVariant::TQlnVariant;

// The build passes this path in through a macro. It has to be absolute, because the registry
// refuses relative library paths.
const std::string TestLib = QLN_EXTCALLS_TESTLIB;

// The size is passed explicitly because the stream holds zero bytes, at which a plain C string
// conversion would stop.
std::string Bytes(rtl::TMemoryStream& S) {
  return std::string(reinterpret_cast<const char*>(S.Memory()), static_cast<size_t>(S.Size()));
}

// The stream form, written by hand.
class StreamWriter {
 public:
  StreamWriter& I16(int16_t V) { return Raw(&V, 2); }
  StreamWriter& I32(int32_t V) { return Raw(&V, 4); }
  // The length is a 16-bit count in front of the characters, with no terminator. A 256-character
  // name is therefore written in full, and its refusal comes from the loader.
  StreamWriter& Text(const std::string& S) {
    I16(static_cast<int16_t>(S.size()));
    bytes += S;
    return *this;
  }
  StreamWriter& Function(const std::string& Name, const std::string& Signature, int16_t Params, int32_t Library) {
    return Text(Name).Text(Signature).I16(Params).I32(Library);
  }
  std::string bytes;

 private:
  // Copies the value in the machine's own byte order. The expected bytes in the tests have the low
  // byte first, so the two agree on a little-endian machine.
  StreamWriter& Raw(const void* P, size_t N) {
    bytes.append(static_cast<const char*>(P), N);
    return *this;
  }
};

class ExtCalls : public exprtest::Expr {
 protected:
  // Binds to the global registry instead of a private one, since the solver's calls go through the
  // same object. Clearing here as well as in the destructor keeps function numbers starting at 1
  // in each test.
  ExtCalls() : calls(*QlnExtCalls::ExternalCalls) { calls.ClearExtCallsList(); }
  ~ExtCalls() override { calls.ClearExtCallsList(); }

  std::string Saved() {
    rtl::TMemoryStream s;
    calls.SaveExtCallsListToFile(s);
    return Bytes(s);
  }

  bool Load(const std::string& Bytes) {
    rtl::TMemoryStream s;
    s.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    // Writing leaves the position at the end of the data. Without this step the loader would find
    // nothing to read.
    s.SetPosition(0);
    return calls.LoadExtCallsListFromFile(s);
  }

  // A failed ASSERT in a helper only leaves the helper, so the test itself goes on. The streamed
  // name tells which registration failed.
  void Register(const std::string& Name, const std::string& Signature) {
    ASSERT_TRUE(calls.AddExtCall(TestLib, Name, Signature)) << Name;
  }

  // Reads through the variable table instead of running another expression, so a check of a
  // written-back text makes no further external call.
  std::string TextVar(const std::string& Name) {
    TQlnVariant v;
    uint16_t h = 0;
    EXPECT_EQ(Vars().GetVarAsVariant(Vars().VarNr(Name), 3, {}, h, v), 0) << Name;
    return rtl::WideToAnsi(v.StrValue);
  }

  TExternalCalls& calls;
};

// --- The registry and its stream

TEST_F(ExtCalls, StreamOfOneFunctionByteForByte) {
  ASSERT_TRUE(calls.AddExtCall("libm.so.6", "cos", "R R"));
  // The literal is split after each \x00 because a following "c" would otherwise be taken as one
  // more hex digit. The explicit length keeps the zero bytes: 4 + 7 + 4 + 10 + 6 + 4 + 15 = 50.
  const std::string expected{
      "\x01\x00\x00\x00"                          // one name
      "\x03\x00" "cos" "\x01\x00"                 // "cos", number 1
      "\x01\x00\x00\x00"                          // one function position
      "\x03\x00" "cos" "\x03\x00" "R R"           // its name and signature
      "\x01\x00" "\x00\x00\x00\x00"               // one parameter, library 0
      "\x01\x00\x00\x00"                          // one library
      "\x09\x00" "libm.so.6" "\x00\x00\x00\x00",  // not loaded
      50};
  EXPECT_EQ(Saved(), expected);
}

TEST_F(ExtCalls, NamesAreRegisteredOnceAndCompareExactly) {
  EXPECT_TRUE(calls.AddExtCall("libm.so.6", "cos", "R R"));
  EXPECT_FALSE(calls.AddExtCall("libm.so.6", "cos", "R R"));
  // The name alone is the key: a different library and signature do not make "cos" available a
  // second time.
  EXPECT_FALSE(calls.AddExtCall("libc.so.6", "cos", "I I"));
  EXPECT_TRUE(calls.AddExtCall("libm.so.6", "Cos", "R R"));  // another function
  EXPECT_TRUE(calls.AddExtCall("libm.so.6", "sin", "R R"));
  // Two functions of one library share its entry.
  EXPECT_EQ(calls.Functions.Libraries.size(), 1u);

  std::string signature;
  uint16_t number = 0, params = 0, stored = 0;
  uint8_t group = 0;
  ASSERT_TRUE(calls.FindExtCall("sin", signature, 255, number, group, params, stored));
  // Refused additions use up no number, so cos is 1, Cos is 2 and sin is 3.
  EXPECT_EQ(number, 3);
  EXPECT_EQ(signature, "R R");
  EXPECT_EQ(group, 0xE7);
  EXPECT_EQ(params, 1);
  EXPECT_EQ(stored, 1);
  EXPECT_FALSE(calls.FindExtCall("SIN", signature, 255, number, group, params, stored));
  std::string name;
  EXPECT_TRUE(calls.GetExtCallName(0, 2, name, 255));
  EXPECT_EQ(name, "Cos");
  // Numbers start at 1 and three functions are registered, so 4 is the first number without a
  // name.
  EXPECT_FALSE(calls.GetExtCallName(0, 4, name, 255));
}

TEST_F(ExtCalls, SignaturesAndLibraryNamesAreChecked) {
  // A signature is one result letter followed by pairs of a mode (blank or V) and a type letter.
  // Eighteen parameters thus take 1 + 18 * 2 = 37 characters, and eighteen is the most that is
  // accepted.
  std::string eighteen = "R";
  for (int i = 0; i < 18; ++i) eighteen += " R";
  // In the third case the leading blank is itself the result letter, and the pairs are "VI", " S",
  // "VR" and " O". In "R R " the last blank is a mode without its type, so the text is refused.
  const struct {
    std::string Library, Signature;
    bool Accepted;
  } cases[] = {
      {"libm.so.6", "R R", true},
      {"libm.so.6", "X", true},
      {"libm.so.6", " VI SVR O", true},
      {"libm.so.6", eighteen, true},
      {"libm.so.6", eighteen + " R", false},  // 19 parameters
      {"libm.so.6", "R Z", false},            // unknown type
      {"libm.so.6", "Q R", false},            // unknown result
      {"libm.so.6", "RXR", false},            // unknown mode
      {"libm.so.6", "RVO", false},            // objects by value only
      {"libm.so.6", "R R ", false},           // half a pair
      {"libm.so.6", "", false},
      {TestLib, "I", true},                   // an absolute path
      {"", "I", true},                        // no library
      {"extlib/libx.so", "I", false},         // relative paths
      {"./libx.so", "I", false},
      {"..\\libx.so", "I", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh name for each case, so that no refusal can come from a name already taken.
    const std::string name = "f" + std::to_string(++n);
    EXPECT_EQ(calls.AddExtCall(c.Library, name, c.Signature), c.Accepted) << c.Library << " '" << c.Signature << "'";
  }
  // A name needs at least one character, and 256 are too many.
  EXPECT_FALSE(calls.AddExtCall("libm.so.6", "", "R R"));
  EXPECT_FALSE(calls.AddExtCall("libm.so.6", std::string(256, 'f'), "R R"));
}

TEST_F(ExtCalls, PushAddPopRestoresTheRegistry) {
  ASSERT_TRUE(calls.AddExtCall("libm.so.6", "cos", "R R"));
  Register("ExtNoArgs", "I");
  const std::string before = Saved();
  QlnStack::TQlnStack& stack = *services.Stack;
  ASSERT_TRUE(calls.PushExtCalls(stack));
  ASSERT_TRUE(calls.AddExtCall("libm.so.6", "sin", "R R"));
  // The live registry now shares no function with the pushed one, so equal bytes after the pop can
  // only come from the stack entry.
  calls.ClearExtCallsList();
  ASSERT_TRUE(calls.AddExtCall("libc.so.6", "abs", "I I"));
  ASSERT_TRUE(calls.PopExtCalls(stack));
  EXPECT_EQ(Saved(), before);
  EXPECT_EQ(stack.GetStackPosition(), 0u);
  // An empty stack must be reported as a failure and must not empty the registry, which the next
  // comparison checks.
  EXPECT_FALSE(calls.PopExtCalls(stack));  // nothing left to pop
  EXPECT_EQ(Saved(), before);
  // Equal bytes do not prove that a restored function can still be reached, so one is called.
  EXPECT_EQ(ActNumber("ExtNoArgs"), 42);
}

TEST_F(ExtCalls, ARefusedStackEntryLeavesTheRegistry) {
  ASSERT_TRUE(calls.AddExtCall("libm.so.6", "cos", "R R"));
  const std::string before = Saved();
  QlnStack::TQlnStack& stack = *services.Stack;
  // Taken as the 32-bit count that opens the stream form, these four bytes are -1.
  stack.Push("\xFF\xFF\xFF\xFF", 4);
  EXPECT_FALSE(calls.PopExtCalls(stack));
  // The bad entry is taken off the stack although it is refused, so it cannot block a later pop.
  EXPECT_EQ(stack.GetStackPosition(), 0u);
  EXPECT_EQ(Saved(), before);
}

TEST_F(ExtCalls, ALoadedStreamCallsAgain) {
  ASSERT_TRUE(calls.AddExtCall("libm.so.6", "cos", "R R"));
  // Calling before saving means the library is loaded when the bytes are written. A handle carried
  // over into the stream would then show up in the check after loading.
  EXPECT_EQ(ActNumber("cos(0)"), 1);
  const std::string saved = Saved();
  EXPECT_NE(saved, std::string());
  calls.ClearExtCallsList();
  ASSERT_TRUE(Load(saved));
  // Every library starts unloaded; the loaded one is found again.
  EXPECT_EQ(calls.Functions.Libraries[0].Handle, nullptr);
  EXPECT_EQ(ActNumber("cos(0)"), 1);
}

// A valid stream of two functions of the test library, with parts that the
// cases below replace.
struct StreamParts {
  std::string Sig2 = "I I I";
  int16_t Params2 = 2;
  int32_t Library2 = 0;
  uint16_t Number2 = 2;
  std::string Name2 = "ExtSubI";
  std::string LibraryName = TestLib;
  // The two counts are written as given and not derived from the entries that follow, which lets a
  // case claim more than the stream contains.
  int32_t NameCount = 2;
  int32_t FunctionCount = 2;
  std::string Bytes() const {
    StreamWriter w;
    // Name2 goes into the name list only; the function entry below keeps "ExtSubI". That is how a
    // case can make the two disagree.
    w.I32(NameCount).Text("ExtNoArgs").I16(1).Text(Name2).I16(static_cast<int16_t>(Number2));
    w.I32(FunctionCount).Function("ExtNoArgs", "I", 0, 0).Function("ExtSubI", Sig2, Params2, Library2);
    w.I32(1).Text(LibraryName).I32(0);
    return w.bytes;
  }
};

TEST_F(ExtCalls, DamagedStreamsAreRefusedWhole) {
  // The unchanged parts have to load and work first, otherwise the refusals below could have some
  // cause other than the changed member.
  ASSERT_TRUE(Load(StreamParts().Bytes()));
  EXPECT_EQ(ActNumber("ExtSubI(5, 3)"), 2);

  // With cos added the registry differs from the stream, so even a partly applied load would
  // change the saved bytes.
  ASSERT_TRUE(calls.AddExtCall("libm.so.6", "cos", "R R"));
  const std::string before = Saved();
  const size_t loaded = calls.LoadedLibraries.size();
  const struct {
    const char* What;
    std::function<void(StreamParts&)> Change;
  } cases[] = {
      {"unknown type letter", [](StreamParts& p) { p.Sig2 = "I I Z"; }},
      {"unknown mode", [](StreamParts& p) { p.Sig2 = "I IxI"; }},
      {"object by reference", [](StreamParts& p) { p.Sig2 = "IVO"; }},
      {"19 parameters", [](StreamParts& p) {
         p.Sig2 = "I";
         for (int i = 0; i < 19; ++i) p.Sig2 += " I";
       }},
      {"stored count above 18", [](StreamParts& p) { p.Params2 = 19; }},
      {"library index beyond", [](StreamParts& p) { p.Library2 = 1; }},
      {"library index below", [](StreamParts& p) { p.Library2 = -2; }},
      {"relative library", [](StreamParts& p) { p.LibraryName = "extlib/libtest.so"; }},
      {"empty library", [](StreamParts& p) { p.LibraryName = ""; }},
      {"name of another function", [](StreamParts& p) { p.Number2 = 1; }},
      {"name of no function", [](StreamParts& p) { p.Number2 = 3; }},
      {"duplicate name", [](StreamParts& p) { p.Name2 = "ExtNoArgs"; }},
      {"zero byte in a name", [](StreamParts& p) { p.Name2 = std::string("Ext\0SubI", 8); }},
      {"name too long", [](StreamParts& p) { p.Name2 = std::string(256, 'n'); }},
      {"negative count", [](StreamParts& p) { p.NameCount = -1; }},
      {"count beyond the stream", [](StreamParts& p) { p.FunctionCount = 0x7FFFFFFF; }},
      {"more names than written", [](StreamParts& p) { p.NameCount = 3; }},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh defaults and changes a single member. For example, library index
    // 1 is refused because the one library has index 0.
    StreamParts p;
    c.Change(p);
    EXPECT_FALSE(Load(p.Bytes())) << c.What;
    // The loader must not touch the registry before the whole stream has passed its checks.
    EXPECT_EQ(Saved(), before) << c.What;
  }
  // Every stream that ends early.
  const std::string whole = StreamParts().Bytes();
  // Tries each proper prefix, from the empty stream to the one that lacks just the last byte.
  for (size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(Load(whole.substr(0, n))) << n;
  EXPECT_EQ(Saved(), before);
  // Nothing refused was loaded.
  EXPECT_EQ(calls.LoadedLibraries.size(), loaded);
}

// --- Calls

TEST_F(ExtCalls, CosOfZeroIsOne) {
  ASSERT_TRUE(calls.AddExtCall("libm.so.6", "cos", "R R"));
  EXPECT_EQ(ActNumber("cos(0)"), 1);
  EXPECT_EQ(ActNumber("cos(0) * 2 + 1"), 3);
  // The coder writes the name back.
  uint16_t textPos = 0;
  // The token code holds the function's number, so the name in the text has to be looked up in the
  // registry again.
  const std::string text = coder->Reconvert(Compile("cos(0)"), 1, 0, textPos);
  EXPECT_NE(text.find("cos"), std::string::npos) << text;
  EXPECT_EQ(text.find("!undef!"), std::string::npos) << text;
}

TEST_F(ExtCalls, CallsActOnlyWithPermission) {
  Register("ExtNoArgs", "I");
  Register("ExtCallCount", "I");
  // The counter lives in the library and may already have risen in an earlier test, so it is only
  // compared with this first reading. Reading it does not raise it, as the equal reading further
  // down shows.
  const double count = ActNumber("ExtCallCount");
  // Without the action switch: the empty result, no call.
  EXPECT_EQ(Number("ExtNoArgs"), 0);
  // A checking run: not computable now, no call.
  {
    // Permission is given on purpose: the -1 below then shows that a checking run makes no call
    // even where acting is allowed.
    ActionScope allow(*solver, true);
    const std::string code = Compile("ExtNoArgs + 1");
    // Positions in token code start at 1.
    int32_t pos = 1;
    TQlnVariant v;
    uint16_t h = 0;
    EXPECT_EQ(solver->CalcExpression(code, pos, 0, {}, v, h), -1);
  }
  // A definition is evaluated without effect, even in an acting run.
  Compile("{stored = ExtNoArgs}");
  EXPECT_EQ(ActNumber("stored"), 0);
  EXPECT_EQ(ActNumber("ExtCallCount"), count);
  EXPECT_EQ(ActNumber("ExtNoArgs"), 42);  // no parentheses
  EXPECT_EQ(ActNumber("ExtCallCount"), count + 1);
}

TEST_F(ExtCalls, EveryArgumentKindByValue) {
  Register("ExtSubI", "I I I");
  Register("ExtDivR", "R R R");
  Register("ExtLength", "I S");
  Register("ExtHandle", "I O");
  Declare("o : OBJECT");
  // 2.4 is rounded to 2, so the result is 7 - 2 = 5. In the next line -2.5 becomes -3, away from
  // zero, and 0 - (-3) gives 3.
  EXPECT_EQ(ActNumber("ExtSubI(7, 2.4)"), 5);  // rounded to integers
  EXPECT_EQ(ActNumber("ExtSubI(0, -2.5)"), 3);
  EXPECT_EQ(ActNumber("ExtSubI(-3, 4)"), -7);
  EXPECT_EQ(ActNumber("ExtDivR(1, 4)"), 0.25);
  EXPECT_EQ(ActNumber("ExtLength('hello')"), 5);
  EXPECT_EQ(ActNumber("ExtLength('')"), 0);
  EXPECT_EQ(ActNumber("ExtLength('" + std::string(300, 'x') + "')"), 255);  // a short string
  EXPECT_EQ(ActNumber("ExtHandle(o)"), 1000);
  // An argument or result entry left behind by one of the calls above would keep the top above 0.
  EXPECT_EQ(solver->UserStack.Top(), 0u);
}

TEST_F(ExtCalls, ByReferenceArgumentsAreWrittenBack) {
  // X stands for no result and the V before a type marks a by-reference argument, so "RVRVI" takes
  // a real and an integer variable and answers a real.
  Register("ExtShout", "XVS");
  Register("ExtTwice", "RVRVI");
  Register("ExtTake", "IVI");
  Declare("s : STRING");
  Declare("r, i : REAL");
  TQlnVariant v;
  ASSERT_EQ(Act("s := 'abc'; ExtShout(s)", v), 0) << services.LastErrorText;
  EXPECT_EQ(TextVar("s"), "ABC!");
  SetVar("r", 1.5);
  SetVar("i", 2.6);  // passed rounded: 3
  // The result is 1.5 + 3 = 4.5, from the values before doubling. Both variables then come back
  // doubled, and i becomes 6 and not 5.2, because the callee received the rounded 3.
  EXPECT_EQ(ActNumber("ExtTwice(r, i)"), 4.5);
  EXPECT_EQ(VarValue("r"), 3);
  EXPECT_EQ(VarValue("i"), 6);
  SetVar("i", 2.5);  // rounded half away from zero
  EXPECT_EQ(ActNumber("ExtTake(i)"), 3);
  EXPECT_EQ(VarValue("i"), -1);
  // Without the action switch nothing is written back.
  SetVar("i", 7);
  EXPECT_EQ(Number("ExtTake(i)"), 0);
  EXPECT_EQ(VarValue("i"), 7);
  EXPECT_EQ(solver->UserStack.Top(), 0u);
}

TEST_F(ExtCalls, NoAndEighteenArguments) {
  Register("ExtNoArgs", "I");
  std::string signature = "R";
  // Nine integers alternate with nine reals. Passed by value on x86-64 Linux, they outnumber the
  // six integer and eight floating-point argument registers, so some have to travel on the machine
  // stack.
  for (int i = 0; i < 9; ++i) signature += " I R";
  Register("ExtWeighted18", signature);
  EXPECT_EQ(ActNumber("ExtNoArgs"), 42);
  std::string call = "ExtWeighted18(";
  for (int k = 1; k <= 18; ++k) call += std::to_string(k) + (k < 18 ? ", " : ")");
  // The formula n(n + 1)(2n + 1) / 6 gives 12654 / 6 = 2109 for n = 18, with no remainder lost in
  // the integer division.
  EXPECT_EQ(ActNumber(call), 18 * 19 * 37 / 6);  // the sum of k * k
  EXPECT_EQ(solver->UserStack.Top(), 0u);
}

TEST_F(ExtCalls, AnExceptionInTheCalleeIsError118WithoutWriteBack) {
  Register("ExtThrow", "XVR");
  Declare("r : REAL");
  SetVar("r", 1);
  TQlnVariant v;
  EXPECT_EQ(Act("ExtThrow(r)", v), 118);
  EXPECT_EQ(QlnError::Missed.Str(), "ExtThrow");
  EXPECT_EQ(VarValue("r"), 1);  // the callee's 99 is not taken
  // The entries of the call must be released on the exception path too.
  EXPECT_EQ(solver->UserStack.Top(), 0u);
  Register("ExtNoArgs", "I");
  EXPECT_EQ(ActNumber("ExtNoArgs"), 42);  // the process goes on
}

TEST_F(ExtCalls, AHardwareFaultInTheCalleeEndsTheProcess) {
  // It is not caught and hidden: the process must not run on in an
  // unknown state.
  Register("ExtFault", "X");
  TQlnVariant v;
  // The statement runs in a child process, so the fault does not end the test run. The empty
  // pattern matches whatever the child prints, which leaves its death as the only condition.
  EXPECT_DEATH(Act("ExtFault", v), "");
}

TEST_F(ExtCalls, AMissingExportLeavesTheLibrarysOthersCallable) {
  // Registration does not look for the export, so a wrong name shows only when it is called.
  Register("ExtNotThere", "I");
  Register("ExtNoArgs", "I");
  TQlnVariant v;
  EXPECT_EQ(Act("ExtNotThere", v), 119);
  EXPECT_EQ(QlnError::Missed.Str(), "ExtNotThere");
  EXPECT_EQ(ActNumber("ExtNoArgs"), 42);
  // Asking again after a successful call shows that the failure stays with this one function.
  EXPECT_EQ(Act("ExtNotThere", v), 119);
  // After the libraries were freed the next call loads them again.
  calls.UnloadAllDlls();
  EXPECT_EQ(calls.LoadedLibraries.size(), 0u);
  EXPECT_EQ(ActNumber("ExtNoArgs"), 42);
  EXPECT_EQ(calls.LoadedLibraries.size(), 1u);
}

TEST_F(ExtCalls, ABareNameIsNeverLoadedFromTheCurrentDirectory) {
  qlntest::TempDir dir;
  // The copy has a file name of its own, so a library already loaded from the original path cannot
  // satisfy the lookup by bare name.
  std::filesystem::copy_file(TestLib, dir.File("libqlncwdonly.so"));
  ASSERT_TRUE(calls.AddExtCall("libqlncwdonly.so", "ExtNoArgs", "I"));
  ASSERT_TRUE(calls.AddExtCall(dir.File("libqlncwdonly.so"), "ExtCallCount", "I"));
  {
    // The member initializer stores the old directory before the constructor body changes it. The
    // destructor puts it back when the block ends, before dir is destroyed.
    struct InDirectory {
      explicit InDirectory(const std::string& D) { std::filesystem::current_path(D); }
      ~InDirectory() { std::filesystem::current_path(saved); }
      const std::filesystem::path saved = std::filesystem::current_path();
    } cwd(dir.Path());
    TQlnVariant v;
    // The file lies in the current directory at this moment, and the bare name must still fail.
    EXPECT_EQ(Act("ExtNoArgs", v), 119);
  }
  // The same file by its absolute path is loaded.
  EXPECT_GE(ActNumber("ExtCallCount"), 0);
}

TEST_F(ExtCalls, UnloadableLibrariesAndUnknownNumbersAre119) {
  // An absolute path is accepted without looking for the file, and so is an empty library name.
  // Both fail at the call with 119.
  ASSERT_TRUE(calls.AddExtCall("/nonexistent/libnothing.so", "Nothing", "I"));
  ASSERT_TRUE(calls.AddExtCall("", "Nowhere", "I"));
  TQlnVariant v;
  EXPECT_EQ(Act("Nothing", v), 119);
  EXPECT_EQ(QlnError::Missed.Str(), "Nothing");
  EXPECT_EQ(Act("Nowhere", v), 119);
  // Token code naming a number that is not registered.
  std::string code;
  // 0xE7 is the group that FindExtCall reports for external functions. Only two are registered
  // here, so number 77 has no entry.
  Qln02::TQlnCoder::Set3(code, 0xE7, 77);
  uint16_t type = 0;
  ActionScope allow(*solver, true);
  EXPECT_EQ(solver->Solve(code, type), 119);
}

TEST_F(ExtCalls, ArgumentErrorsLeaveTheStackAsItWas) {
  Register("ExtSubI", "I I I");
  Register("ExtTake", "IVI");
  Register("ExtShout", "XVS");
  Declare("r : REAL");
  Declare("s : STRING");
  // 56 means that an expected sign or a variable is missing, 44 that an argument has the wrong
  // type. In the last case the error arises in the inner call while the outer one is still open,
  // so the entries of both have to go.
  const struct {
    std::string Text;
    int16_t Error;
  } cases[] = {
      {"ExtSubI(1)", 56},        // "," expected
      {"ExtSubI(1, 2", 56},      // ")" expected
      {"ExtSubI", 56},           // "(" expected
      {"ExtSubI('a', 2)", 44},
      {"ExtTake(5)", 56},        // a variable expected
      {"ExtTake(s)", 44},
      {"ExtShout(r)", 44},
      {"ExtSubI(1, ExtTake(5))", 56},
  };
  for (const auto& c : cases) {
    TQlnVariant v;
    EXPECT_EQ(Act(c.Text, v), c.Error) << c.Text;
    EXPECT_EQ(solver->UserStack.Top(), 0u) << c.Text;
  }
}

TEST_F(ExtCalls, NestingThatFillsTheUserStackIsAnError) {
  // Each open call holds its text result's 264 bytes on the stack until its
  // argument is read.
  Register("ExtText", "S S");
  std::string text = "'x'";
  // 300 open calls of 264 bytes each would need 79200 bytes, more than the user stack holds. The
  // overflow has to end as error 60, and the calls already open have to give their entries back.
  for (int i = 0; i < 300; ++i) text = "ExtText(" + text + ")";
  TQlnVariant v;
  EXPECT_EQ(Act(text, v), 60);
  EXPECT_EQ(solver->UserStack.Top(), 0u);
}

}  // namespace
