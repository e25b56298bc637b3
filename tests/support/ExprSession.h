// A session of the expression language for tests, tools and the child
// program: services with their coder and solver, no tables, and the
// built-in library installed as the solver's system functions.
#pragma once

#include <memory>

#include "expressions/QlnBuiltIns.h"
#include "expressions/QlnCoder.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnServices.h"

namespace qlntest {

struct ExprSession {
  QlnServices::TQlnServices services{1};
  QlnSolver::TQlnCoreSolver* solver = nullptr;
  QlnCoder::TQlnCoreCoder* coder = nullptr;
  QlnBuiltIns::TQlnBuiltIns library;

  ExprSession() {
    auto s = std::make_unique<QlnSolver::TQlnCoreSolver>(services, nullptr);
    solver = s.get();
    services.Solver = std::move(s);
    solver->SystemFunctions = &library;
    auto c = std::make_unique<QlnCoder::TQlnCoreCoder>(services, nullptr);
    coder = c.get();
    services.Coder = std::move(c);
  }
  ExprSession(const ExprSession&) = delete;
  ExprSession& operator=(const ExprSession&) = delete;
};

}  // namespace qlntest
