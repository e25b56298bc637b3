// The session of the expression fuzz targets: services with their coder and
// solver, the built-in library, no tables, a few declared variables with
// values and one job, made anew for every input so that a run never depends
// on the runs before it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ExprSession.h"
#include "FuzzSupport.h"
#include "foundation/QlnError.h"
#include "foundation/QlnServices.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace qlnfuzz {

struct ExprSession : qlntest::ExprSession {
  ExprSession() {
    for (const char* declaration : {"x, y : REAL", "s : STRING", "arr : REAL [3, 4]", "names : STRING [2]"}) {
      int32_t pos = 1;
      int16_t error = 0;
      coder->DefineVars(0, declaration, pos, false, error);
    }
    services.Variables->NewJob("myjob", 1, 0, 3);
    QlnVars::TQlnVariables& vars = *services.Variables;
    vars.VarSetValue(vars.VarNr("x"), 3, 2.5, 0);
    vars.VarSetValue(vars.VarNr("y"), 3, -7, 0);
    vars.VarSetValue(vars.VarNr("s"), 1, std::string_view("abc"), 0);
  }

  // Compiles Text (Windows-1252): the coder's answer, Pos its position.
  int16_t Compile(const std::string& Text, std::string& Code, int32_t& Pos) {
    QlnServices::TQlnRltnIdxSet tables = 0;
    Pos = 1;
    return coder->CheckExpression(0, Code, tables, rtl::AnsiToWide(Text), Pos);
  }

  // What the variables hold: every entry's number, type and value, the
  // memory of arrays; definitions by their number only.
  std::vector<std::string> Snapshot() {
    QlnVars::TQlnVariables& vars = *services.Variables;
    std::vector<std::string> all;
    for (uint16_t n = 1; n <= vars.GetMaxVarNo(); ++n) {
      std::string entry = std::to_string(n) + ":" + std::to_string(vars.GetVarType(n)) + ":";
      if (vars.VarIsArray(n)) {
        std::string memory(4096, '\0');
        memory.resize(static_cast<size_t>(vars.GetVarBuffer(n, memory.data(), 4096)));
        entry += memory;
      } else if (!vars.VarIsDef(n)) {
        QlnVariant::TQlnVariant v;
        uint16_t h = 0;
        vars.GetVarAsVariant(n, 3, {}, h, v);
        entry += std::to_string(v.DataType) + ":" + (v.DataType == 18 ? rtl::WideToAnsi(v.StrValue) : std::to_string(v.AsDouble()));
      }
      all.push_back(std::move(entry));
    }
    return all;
  }

  // Runs the statements of Code (separated by ";") in Mode, actions off,
  // as Solve runs them: the first positive error, 56 when a statement is
  // followed by anything but ";", else -1 when a statement was not
  // computable now, else 0; -1 .. QlnError::MaxMsg when the solver keeps
  // its contract.
  int16_t Run(const std::string& Code, uint8_t Mode) {
    QlnSolver::ActionScope scope(*solver, false);
    if (Mode == 3) {
      uint16_t type = 0;
      return solver->Solve(Code, type);
    }
    const auto size = static_cast<int32_t>(Code.size());
    int32_t pos = 1;
    int16_t all = 0;
    while (true) {
      QlnVariant::TQlnVariant v;
      uint16_t h = 0;
      const int16_t e = solver->CalcExpression(Code, pos, Mode, {}, v, h);
      FUZZ_REQUIRE(pos >= 1 && pos <= size + 1, "the solver read beyond the code");
      if (e > 0) return e;
      if (e < 0) all = -1;
      if (pos > size) return all;
      if (Code[static_cast<size_t>(pos - 1)] != ';') return 56;
      if (++pos > size) return all;
    }
  }

  // Runs Code checking (modes 0 and 2) and then evaluating (mode 3), all
  // without action permission: every run ends within the engine's error
  // numbers, the checking runs store nothing, and code that the checking
  // run accepts is not found malformed (41 incomplete, 45 invalid token, 56
  // something expected, 89 variable expected) by the evaluating run. The
  // answer is the result of the checking run in mode 0.
  int16_t CheckAndRun(const std::string& Code) {
    int16_t checked = 0;
    for (const uint8_t mode : {0, 2}) {
      const auto before = Snapshot();
      const int16_t e = Run(Code, mode);
      FUZZ_REQUIRE(e >= -1 && e <= QlnError::MaxMsg, "a checking run failed outside the engine's numbers");
      FUZZ_REQUIRE(Snapshot() == before, "a checking run stored into a variable");
      if (mode == 0) checked = e;
    }
    const int16_t e = Run(Code, 3);
    FUZZ_REQUIRE(e >= -1 && e <= QlnError::MaxMsg, "a run failed outside the engine's numbers");
    const bool malformed = e == 41 || e == 45 || e == 56 || e == 89;
    if (checked <= 0 && malformed) std::fprintf(stderr, "checked %d, evaluated %d\n", checked, e);
    FUZZ_REQUIRE(checked > 0 || !malformed, "a checking run accepted code that the evaluating run finds malformed");
    return checked;
  }
};

}  // namespace qlnfuzz
