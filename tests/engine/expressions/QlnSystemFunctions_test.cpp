// Registered functions and object members called from expressions.
#include <gtest/gtest.h>

#include <string>

#include "ExprFixture.h"
#include "expressions/Qln02.h"
#include "foundation/QlnError.h"

namespace {

using namespace Qln02;
using QlnSolver::ActionScope;
using QlnVariant::TQlnVariant;

// A widget: properties Caption (a text), Width (a number) and Child (a
// widget), methods Grow(var r, d) (r := r + d, answers r) and Fail
// (answers error 7).
class Widget : public TBriskObject {
 public:
  using TBriskObject::TBriskObject;
  // E[0] takes the result, and E[2] holds the first argument or, when a property is written, the
  // new value; E[3] holds the second argument. Read chooses between getting and setting a property
  // and plays no part for the methods.
  int16_t CallMember(uint16_t Member, TUserStackEntries& E, bool, bool Read) override {
    switch (Member) {
      case 1:
        if (Read) SetEntryString(E[0], caption_);
        else caption_ = GetEntryString(E[2]);
        return 0;
      case 2:
        if (Read) SetEntryDouble(E[0], width_);
        else width_ = GetEntryDouble(E[2]);
        return 0;
      case 3:
        if (Read) SetEntryInt32(E[0], child_);
        else child_ = GetEntryInt32(E[2]);
        return 0;
      case 4:
        // The sum goes into the argument's own entry first, since that entry is what is written
        // back to the caller's variable. The result is then copied from it: with r = 2 and d = 3
        // both entries end up as 5.
        SetEntryDouble(E[2], GetEntryDouble(E[2]) + GetEntryDouble(E[3]));
        SetEntryDouble(E[0], GetEntryDouble(E[2]));
        return 0;
      default:
        // Fail is member 5 and has no case of its own, so it ends here with its error.
        return 7;
    }
  }

 private:
  std::string caption_ = "hello";
  double width_ = 3;
  // The child is kept as the integer taken from the entry; the widget neither creates nor releases
  // the object behind it.
  int32_t child_ = 0;
};

class WidgetClass : public TBriskObjectClass {
 public:
  std::unique_ptr<TBriskObject> Create(int16_t S) const override { return std::make_unique<Widget>(S); }
  uint16_t GetMemberCount() const override { return 5; }
  // Members are numbered from 1, so Member must lie between 1 and GetMemberCount(). The order of
  // the table has to match the cases in Widget::CallMember.
  int16_t GetMemberAttributes(uint16_t Member, TMemberAttributes& A) const override {
    static const struct {
      const char* Name;
      bool Property;
      const char* Signature;
      uint16_t Type;
    } members[] = {{"Caption", true, "", 18},
                   {"Width", true, "", 3},
                   {"Child", true, "", 0},
                   {"Grow", false, "RVR R", 3},
                   {"Fail", false, "X", 0}};
    const auto& m = members[Member - 1];
    A.Name = m.Name;
    A.IsProperty = m.Property;
    A.Signature = m.Signature;
    // Type 0 in the table stands for the Widget class. Its number is not fixed, so it is looked up
    // at the time of the question, when the class is registered.
    A.DataType = m.Type != 0 ? m.Type : FindClass("Widget");
    return 0;
  }
  std::string GetClassName() const override { return "Widget"; }
};

// A function library: Twice(x) and Greet(text).
class Library : public TBriskObject {
 public:
  using TBriskObject::TBriskObject;
  // Uses the same entries as Widget: the argument in E[2], the result in E[0]. Any number other
  // than 1 is handled as Greet, which matches the member count of 2.
  int16_t CallMember(uint16_t Member, TUserStackEntries& E, bool, bool) override {
    if (Member == 1) SetEntryDouble(E[0], 2 * GetEntryDouble(E[2]));
    else SetEntryString(E[0], "hi " + GetEntryString(E[2]));
    return 0;
  }
};

class LibraryClass : public TBriskObjectClass {
 public:
  std::unique_ptr<TBriskObject> Create(int16_t S) const override { return std::make_unique<Library>(S); }
  uint16_t GetMemberCount() const override { return 2; }
  int16_t GetMemberAttributes(uint16_t Member, TMemberAttributes& A) const override {
    A.Name = Member == 1 ? "Twice" : "Greet";
    A.Signature = Member == 1 ? "R R" : "S S";
    A.DataType = Member == 1 ? 3 : 18;
    return 0;
  }
};

// Registers the classes before the fixture's solver is made (it makes the
// library's instance then).
struct Registered {
  Registered() {
    // Static objects outlive each fixture, so they stay valid for as long as the registry may
    // refer to them.
    static const LibraryClass library;
    static const WidgetClass widget;
    BriskObjectClasses().Clear();
    EXPECT_TRUE(RegisterBriskObjectClass(library));
    EXPECT_TRUE(RegisterBriskObjectClass(widget));
  }
  ~Registered() { BriskObjectClasses().Clear(); }
};

// Base classes are built in the order written and destroyed in reverse. Registered must come
// first, or the solver in Expr would be made before the classes exist.
class SystemFunctions : public Registered, public exprtest::Expr {
 protected:
  // Only w and w2 receive an object. The variable none stays without one for the tests that need a
  // missing object.
  SystemFunctions() {
    Declare("w, w2, none : Widget");
    Declare("r : REAL");
    NewWidget("w");
    NewWidget("w2");
  }

  void NewWidget(const std::string& Var) {
    const uint16_t id = FindClass("Widget");
    // The class number serves as the type of the value, and the new object is stored as the value
    // itself.
    ASSERT_EQ(Vars().VarSetValue(Vars().VarNr(Var), id, solver->CreateObject(id), 0), 0);
  }

};

TEST_F(SystemFunctions, RegisteredFunctions) {
  EXPECT_EQ(ActNumber("Twice(4) + 1"), 9);
  EXPECT_EQ(ActText("Greet('you')"), "hi you");
  EXPECT_EQ(solver->UserStack.Top(), 0u);
}

TEST_F(SystemFunctions, PropertiesAreReadAndWritten) {
  // A text property is read as a text, not as an object.
  EXPECT_EQ(ActText("w.Caption"), "hello");
  EXPECT_EQ(ActNumber("w.Width"), 3);
  TQlnVariant v;
  EXPECT_EQ(Act("w.Caption := 'abc'; w.Width := 7", v), 0) << services.LastErrorText;
  EXPECT_EQ(ActText("w.Caption"), "abc");
  EXPECT_EQ(ActNumber("w.Width"), 7);
  EXPECT_EQ(ActText("w2.Caption"), "hello");  // another object
  EXPECT_EQ(solver->UserStack.Top(), 0u);
}

TEST_F(SystemFunctions, AnObjectPropertyLeadsToTheNextMember) {
  TQlnVariant v;
  // The assignment puts w2's object into w's child, so the path in the next check must pass
  // through w to reach the text that was set on w2.
  ASSERT_EQ(Act("w2.Caption := 'deep'; w.Child := w2", v), 0) << services.LastErrorText;
  EXPECT_EQ(ActText("w.Child.Caption"), "deep");
  ASSERT_EQ(Act("w.Child", v), 0);
  // The child travels as a plain integer, and only the type reported by GetMemberAttributes makes
  // it a widget again.
  EXPECT_EQ(v.DataType, FindClass("Widget"));
}

TEST_F(SystemFunctions, MethodsWriteReferenceArgumentsBack) {
  SetVar("r", 2);
  EXPECT_EQ(ActNumber("w.Grow(r, 3)"), 5);
  EXPECT_EQ(VarValue("r"), 5);
  // A checking run and a run without the action switch call nothing.
  EXPECT_EQ(Number("w.Grow(r, 3)"), 0);
  EXPECT_EQ(VarValue("r"), 5);
  int32_t pos = 1;
  uint16_t h = 0;
  TQlnVariant v;
  // Permission is given, so the -1 below comes from the checking run and not from a missing action
  // switch.
  ActionScope allow(*solver, true);
  EXPECT_EQ(solver->CalcExpression(Compile("w.Grow(r, 3)"), pos, 0, {}, v, h), -1);
  EXPECT_EQ(VarValue("r"), 5);
}

TEST_F(SystemFunctions, MembersOfNoObjectAre133) {
  // Gives r a known value, so that a Grow carried out without an object would show as 3 at the
  // end.
  SetVar("r", 2);
  for (const std::string text : {"none.Caption", "none.Width := 4", "none.Grow(r, 1)"}) {
    TQlnVariant v;
    EXPECT_EQ(Act(text, v), 133) << text;
    EXPECT_EQ(solver->UserStack.Top(), 0u) << text;
  }
  EXPECT_EQ(VarValue("r"), 2);
}

TEST_F(SystemFunctions, AMemberErrorShowsTheObjectsMessage) {
  TQlnVariant v;
  EXPECT_EQ(Act("w.Fail", v), 7);
  // Widget defines no message text, so this one comes from the code beneath it, while the error
  // number is the one CallMember returned.
  EXPECT_EQ(QlnError::Missed.Str(), "Not yet implemented.");
  EXPECT_EQ(solver->UserStack.Top(), 0u);
}

}  // namespace
