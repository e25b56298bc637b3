// What the engine interface shares with the SQL statement unit: the base
// of the statements the interface's statement list keeps, the session's
// solver, a scope that makes a table primary, the check for a record a
// cursor edits, and a cast for the calls made once a row. The statement unit sees this unit and not the interface,
// whose statement functions use the statement unit.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "expressions/QlnSolver.h"
#include "foundation/QlnServices.h"
#include "sessions/QlnSession.h"

namespace QlnEng {

// Object as a T, nullptr when it is none (as dynamic_cast answers). An
// object of exactly the class T is known by its type alone, without the
// search through its bases that dynamic_cast makes: the interface's calls
// once a row (a parameter set, an INSERT executed) meet their classes so.
template <class T, class Base>
T* AsClass(Base* object) {
  if (object != nullptr && typeid(*object) == typeid(T)) return static_cast<T*>(object);
  return dynamic_cast<T*>(object);
}

// The base of the statements the statement list (QlnEng.h) keeps: the
// session they belong to.
class TStatement {
 public:
  explicit TStatement(int16_t sessHdl) : SessionHandle(sessHdl) {}
  virtual ~TStatement() = default;
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  // The relation indexes of the tables the statement uses (counted as
  // users by QlnRltnGetCountTables).
  virtual QlnServices::TQlnRltnIdxSet RelationSet() const = 0;
  const int16_t SessionHandle;
};

// The session's solver.
QlnSolver::TQlnCoreSolver& SolverOf(QlnSession::TQlnSession& session);

// Makes rltnIdx the session's primary table for the life of the object;
// the former one is primary again at its end when it is still open.
class TPrimaryScope {
 public:
  TPrimaryScope(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx);
  ~TPrimaryScope();
  TPrimaryScope(const TPrimaryScope&) = delete;
  TPrimaryScope& operator=(const TPrimaryScope&) = delete;

 private:
  QlnSession::TQlnSession& session_;
  QlnServices::TQlnRltnIdx saved_;
};

// Whether a live cursor other than exceptTableHdl edits record recNo (0:
// the relation's current record) of the relation.
bool DoCheckLocalEdit(int16_t exceptTableHdl, int16_t rltnHdl, int32_t recNo);

}  // namespace QlnEng
