// A benchmark's session on a scratch directory and the tables it makes
// there, directly or through the engine interface (SqlSession). Failures
// throw std::runtime_error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "ScratchDir.h"
#include "platform/CodePages.h"
#include "sessions/QlnSession.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"

namespace qlnbench {

inline void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Zero-terminated UTF-16 of a text, as the engine interface takes it.
inline std::vector<uint16_t> Wide(const std::string& text) {
  const std::u16string w = rtl::AnsiToWide(text);
  std::vector<uint16_t> out(w.begin(), w.end());
  out.push_back(0);
  return out;
}

// A session handle of the engine interface on a directory database of its
// own (a scratch directory), opened exclusively or shared through the lock
// files, with the statements it prepared. The engine is loaded with it.
class SqlSession {
 public:
  explicit SqlSession(bool exclusive) {
    EngineLoad::LoadEngine();
    hdl_ = QlnCreateSession();
    Check(hdl_ > 0 && QlnSessOpen(hdl_, dir_.Path().c_str(), exclusive ? QLN_OPEN_EXCLUSIVE : 0) == 0, "session");
  }
  ~SqlSession() {
    for (int16_t s : statements_) QlnStmtDelete(s);
    QlnSessDelete(hdl_);
    EngineLoad::UnloadEngine();
  }
  SqlSession(const SqlSession&) = delete;
  SqlSession& operator=(const SqlSession&) = delete;

  int16_t Handle() const { return hdl_; }
  // The directory database the session is open on.
  const std::string& Directory() const { return dir_.Path(); }
  // A statement of text, prepared; freed with the session unless Free
  // frees it first.
  int16_t Prepared(const std::string& text) {
    const int16_t s = QlnSessCreateStatement(hdl_);
    Check(s > 0, "statement");
    statements_.push_back(s);
    Check(QlnStmtSetSQLText(s, Wide(text).data()) == 0, "text: " + text);
    Check(QlnStmtPrepare(s, "") == 0, "prepare: " + text);
    return s;
  }
  void Free(int16_t s) {
    std::erase(statements_, s);
    Check(QlnStmtDelete(s) == 0, "statement freed");
  }
  // Executes a statement without a result (a definition, an insert) and
  // frees it.
  void Run(const std::string& text) {
    const int16_t s = Prepared(text);
    Check(QlnStmtExecute(s, 0) == 0, "execute: " + text);
    Free(s);
  }
  void SetParam(int16_t s, const char* name, int32_t value) {
    Check(QlnStmtSetParam(s, Wide(name).data(), Wide(std::to_string(value)).data(), -1, QLN_FT_INTEGER) == 0,
          "parameter");
  }
  // The table name, opened when it is not open yet.
  QlnRelation::TQlnRelation& Relation(const char* name) {
    int16_t rel = QlnSessFindRltnHdl(hdl_, name);
    if (rel <= 0) rel = QlnSessOpenRelation(hdl_, name, "", 0, 0x0F, 0);
    Check(rel > 0, std::string("open ") + name);
    return *QlnRelation::DF->GetRelation(rel);
  }

 private:
  ScratchDir dir_;
  int16_t hdl_ = 0;
  std::vector<int16_t> statements_;
};

// Column column of a cursor's current record as a number: a float column
// read as a double, any other as a 32-bit integer.
inline double ColumnNumber(int16_t table, int16_t column, bool isFloat) {
  int32_t isNull = 0;
  if (isFloat) {
    double v = 0;
    QlnTableGetRecordField(table, nullptr, column, 2, &v, sizeof v, &isNull);
    return v;
  }
  int32_t i = 0;
  QlnTableGetRecordField(table, nullptr, column, 1, &i, sizeof i, &isNull);
  return i;
}

struct BenchColumn {
  const char* Name;
  uint8_t Type;
  uint16_t Size;
};

// Loads the engine and opens session exclusively on the directory dir.
inline void OpenExclusiveSession(QlnSession::TQlnSession& session, const std::string& dir) {
  EngineLoad::LoadEngine();
  session.Exclusive = true;
  session.SetLocation(dir);
  if (session.Open(1) != 0) throw std::runtime_error("session");
}

// Makes the empty level-3 table dir/name.dat of the columns.
inline void MakeBenchTable(QlnSession::TQlnSession& session, const std::string& dir, const std::string& name,
                           const std::vector<BenchColumn>& columns) {
  QlnRelation::TQlnRelation r(session.Services.get());
  r.DataFile->SetFileName(dir + "/" + name + ".dat");
  r.DataFile->Level = 3;
  for (const BenchColumn& c : columns) r.DataFile->AddColumn(c.Name, c.Type, c.Size, 0, "");
  if (r.NewFile() != 0) throw std::runtime_error("new table " + name);
}

// Appends n records to the open table r under its write lock, record i
// filled by set(r's data file, i) after NewDat.
template <class Set>
void FillBenchTable(QlnRelation::TQlnRelation& r, int32_t n, Set set) {
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  if (r.AcquireLock(true) != 0) throw std::runtime_error("write lock");
  for (int32_t i = 0; i < n; ++i) {
    f.NewDat();
    set(f, i);
    if (r.AppendRec(false, 0) != 0) throw std::runtime_error("append");
  }
  r.Flush(true);
  if (r.ReleaseLock(true) != 0) throw std::runtime_error("write access end");
}

}  // namespace qlnbench
