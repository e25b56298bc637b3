// The records of the table benchmarks that run against SQLite: a 32-bit id,
// a 20-character text and a double in 0..1, the same on both sides. The
// engine's table t.dat has the columns Id (integer), Text (string 20) and
// Value (float) at level 3; SQLite's t(id INTEGER, text TEXT, value REAL).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <memory>
#include <stdexcept>

#include "foundation/QlnServices.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace qlnbench {

struct MixedRow {
  int32_t Id;
  std::string Text;  // 20 characters
  double Value;      // 0..1
};

// n rows drawn from one fixed seed. With permutedIds the ids are 1..n in a
// random order (no record arrives in key order); otherwise random 31-bit
// numbers.
inline std::vector<MixedRow> MakeMixedRows(int32_t n, bool permutedIds) {
  std::vector<MixedRow> rows(static_cast<size_t>(n));
  std::mt19937 random(2026);
  std::vector<int32_t> ids;
  if (permutedIds) {
    ids.resize(rows.size());
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), random);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].Id = permutedIds ? ids[i] : static_cast<int32_t>(random() & 0x7FFFFFFF);
    rows[i].Text.resize(20);
    for (char& c : rows[i].Text) c = static_cast<char>('a' + random() % 26);
    rows[i].Value = static_cast<double>(random()) / 4294967296.0;
  }
  return rows;
}

// The columns of the engine's table, on a data file about to be made.
inline void AddMixedColumns(QlnDataFile::TQlnDataFile& f) {
  f.Level = 3;
  f.AddColumn("Id", QlnDataFile::ctInteger, 0, 0, "");
  f.AddColumn("Text", QlnDataFile::ctString, 20, 0, "");
  f.AddColumn("Value", QlnDataFile::ctFloat, 0, 0, "");
}

// Makes the table "name" of the mixed columns and opens it with openMode
// (0x0F: shared through its lock file; 0x10F: exclusive outside the
// network paths).
inline std::unique_ptr<QlnRelation::TQlnRelation> NewMixedTable(QlnServices::TQlnServices& services,
                                                                const std::string& name, uint16_t openMode) {
  {
    QlnRelation::TQlnRelation r(&services);
    r.DataFile->SetFileName(name);
    AddMixedColumns(*r.DataFile);
    if (r.NewFile() != 0) throw std::runtime_error("new table");
  }
  auto rel = std::make_unique<QlnRelation::TQlnRelation>(&services);
  rel->DataFile->SetFileName(name);
  rel->OpenMode = openMode;
  if (rel->Open() != 0) throw std::runtime_error("open");
  return rel;
}

// A new record in the data file's record buffer holding the row.
inline void PutMixedRow(QlnDataFile::TQlnDataFile& f, const MixedRow& row) {
  f.NewDat();
  f.SetInteger(f.RecBuffer.data(), 1, false, row.Id);
  f.SetShortString(f.RecBuffer.data(), 2, row.Text);
  f.SetDouble(f.RecBuffer.data(), 3, false, row.Value);
}

// Reads every record of the open table r in record-number order into its
// record buffer and calls visit(r's data file) for each.
template <class Visit>
void ForEachRecord(QlnRelation::TQlnRelation& r, Visit visit) {
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  r.SetAccess(std::string(QlnRelation::TQlnRelation::NumStr));
  int16_t code = 0;
  for (int32_t recNo = r.ErsteRecNr(true, code); code == 0; recNo = r.NaechsteRecNr(true, code)) {
    f.CurRecNo = recNo;
    if (r.ReadRec(recNo) != 0) throw std::runtime_error("read");
    visit(f);
  }
}

// Binds the row to the parameters 1..3 of "INSERT INTO t VALUES(?, ?, ?)".
inline void BindMixedRow(sqlite3_stmt* s, const MixedRow& row) {
  sqlite3_bind_int(s, 1, row.Id);
  sqlite3_bind_text(s, 2, row.Text.data(), 20, SQLITE_STATIC);
  sqlite3_bind_double(s, 3, row.Value);
}

}  // namespace qlnbench
