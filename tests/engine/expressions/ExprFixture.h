// The test fixture of the expression tests: a session's services with its
// coder and solver, no tables, and helpers that compile and solve texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "expressions/Qln02.h"
#include "expressions/QlnCoder.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnServices.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace exprtest {

using QlnCoder::TQlnCoreCoder;
using QlnSolver::TQlnCoreSolver;
using QlnVariant::TQlnVariant;

// A registrable class whose objects count how many of them are alive.
class CountedObject : public Qln02::TBriskObject {
 public:
  static inline int Alive = 0;
  explicit CountedObject(int16_t s) : TBriskObject(s) { ++Alive; }
  ~CountedObject() override { --Alive; }
};
class CountedClass : public Qln02::TBriskObjectClass {
 public:
  std::unique_ptr<Qln02::TBriskObject> Create(int16_t s) const override { return std::make_unique<CountedObject>(s); }
  std::string GetClassName() const override { return "Counted"; }
};

// A session's services with its coder and solver, no tables.
class Expr : public ::testing::Test {
 protected:
  Expr() : services(1) {
    auto s = std::make_unique<TQlnCoreSolver>(services, nullptr);
    solver = s.get();
    services.Solver = std::move(s);
    auto c = std::make_unique<TQlnCoreCoder>(services, nullptr);
    coder = c.get();
    services.Coder = std::move(c);
  }

  QlnVars::TQlnVariables& Vars() { return *services.Variables; }

  // Compiles Text; the negated error of the coder in Result.
  std::string Compile(const std::string& Text, int16_t* Result = nullptr) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    const int16_t r = coder->Transform(0, code, tables, rtl::AnsiToWide(Text));
    if (Result != nullptr) *Result = r;
    else EXPECT_EQ(r, 0) << Text << ": " << services.LastErrorText;
    return code;
  }

  // Compiles and solves Text: the error (the compile error when compiling
  // fails) and the value.
  int16_t Solve(const std::string& Text, TQlnVariant& V) {
    int16_t r = 0;
    const std::string code = Compile(Text, &r);
    if (r != 0) return static_cast<int16_t>(-r);
    uint16_t type = 0;
    const int16_t e = solver->Solve(code, type);
    V = solver->Result;
    return e;
  }

  double Number(const std::string& Text) {
    TQlnVariant v;
    EXPECT_EQ(Solve(Text, v), 0) << Text << ": " << services.LastErrorText;
    EXPECT_EQ(v.DataType, 3) << Text;
    return v.AsDouble();
  }

  std::string Text(const std::string& Text) {
    TQlnVariant v;
    EXPECT_EQ(Solve(Text, v), 0) << Text << ": " << services.LastErrorText;
    EXPECT_EQ(v.DataType, 18) << Text;
    return rtl::WideToAnsi(v.StrValue);
  }

  // Solve, Number and Text as the engine interface's solve runs them: with
  // the action switch set.
  int16_t Act(const std::string& Text, TQlnVariant& V) {
    QlnSolver::ActionScope allow(*solver, true);
    return Solve(Text, V);
  }
  double ActNumber(const std::string& Text) {
    QlnSolver::ActionScope allow(*solver, true);
    return Number(Text);
  }
  std::string ActText(const std::string& Text) {
    QlnSolver::ActionScope allow(*solver, true);
    return this->Text(Text);
  }

  void Declare(const std::string& Text) {
    int32_t pos = 1;
    int16_t e = 0;
    coder->DefineVars(0, Text, pos, false, e);
    ASSERT_EQ(e, 0) << Text;
  }

  void SetVar(const std::string& Name, double Value) {
    ASSERT_EQ(Vars().VarSetValue(Vars().VarNr(Name), 3, Value, 0), 0) << Name;
  }

  double VarValue(const std::string& Name) {
    const uint16_t n = Vars().VarNr(Name);
    TQlnVariant v;
    uint16_t h = 0;
    EXPECT_EQ(Vars().GetVarAsVariant(n, 3, {}, h, v), 0) << Name;
    return v.AsDouble();
  }

  QlnServices::TQlnServices services;
  TQlnCoreCoder* coder = nullptr;
  TQlnCoreSolver* solver = nullptr;
};

}  // namespace exprtest
