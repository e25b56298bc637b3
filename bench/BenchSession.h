// A benchmark's session on a scratch directory and the tables it makes
// there. Failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace qlnbench {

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
