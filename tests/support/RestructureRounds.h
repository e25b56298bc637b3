// The table of the restructure kill tests and its two structures, for the
// child program (which restructures it) and the tests (which check it).
//
// Structure 0: Nr (auto-increment, ID index Nr), Name string 20, Age
// integer, Notes memo. Structure 1: the same with an empty string column
// Extra before Notes. User indexes byname (Name) and byage (Age). Record i
// holds Nr i, Name "name<i>", Age i, Notes "note <i>".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sessions/QlnSession.h"
#include "tables/Qln00.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"
#include "tables/QlnTypes.h"

namespace qlntest::restructure {

inline QlnTypes::TQlnFieldSpec Field(const char* name, uint16_t type, int32_t size, const char* spec, uint16_t from) {
  QlnTypes::TQlnFieldSpec f;
  std::snprintf(f.Name, sizeof f.Name, "%s", name);
  std::snprintf(f.Specification, sizeof f.Specification, "%s", spec);
  f.DataType = type;
  f.Size = size;
  f.FieldNo = from;
  return f;
}

// Structure k, filled from the other structure.
inline std::vector<QlnTypes::TQlnFieldSpec> Structure(int k) {
  using namespace QlnDataFile;
  if (k == 0)
    return {Field("Nr", ctAutoInc, 1, "Nr", 1), Field("Name", ctString, 20, "", 2), Field("Age", ctInteger, 0, "", 3),
            Field("Notes", ctMemo, 0, "", 5)};
  return {Field("Nr", ctAutoInc, 1, "Nr", 1), Field("Name", ctString, 20, "", 2), Field("Age", ctInteger, 0, "", 3),
          Field("Extra", ctString, 10, "", 0), Field("Notes", ctMemo, 0, "", 4)};
}

// Makes the table name in structure 0 with records records: 0 or a code.
inline int16_t MakeTable(QlnSession::TQlnSession& session, const std::string& name, int records) {
  std::vector<QlnTypes::TQlnFieldSpec> fields = Structure(0);
  for (auto& f : fields) f.FieldNo = 0;
  std::string language, password;
  if (int16_t r = session.CreateRelation(name, fields, language, password, 0, QlnSession::rfmNone, 3); r != 0) return r;
  const int16_t h = session.OpenRelation(name, "", 0, 0x0F, false, true);
  if (h < 0) return h;
  QlnRelation::TQlnRelation& r = *session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(h));
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  int16_t code = r.WaitWrite();
  for (int i = 1; code == 0 && i <= records; ++i) {
    f.NewDat();
    code = r.SetAutoNum();
    if (code == 0) code = f.SetAsString(f.RecBuffer.data(), 2, "name" + std::to_string(i));
    if (code == 0) code = f.SetAsString(f.RecBuffer.data(), 3, std::to_string(i));
    if (code == 0) code = r.WriteMemoString(nullptr, 4, "note " + std::to_string(i));
    if (code == 0) code = r.AppendRec(false, 0);
  }
  r.Flush(true);
  if (const int16_t end = r.EndWrite(); code == 0) code = end;
  for (const auto& [def, index] : {std::pair{"Name", "byname"}, {"Age", "byage"}})
    if (code == 0) code = r.CreateIndex(def, index, false, nullptr);
  if (const int16_t closed = session.CloseRelation(QlnSession::TQlnSession::GetRltnIdx(h), QlnSession::rfmNone);
      code == 0)
    code = closed;
  return code;
}

// Opens the table name (finishing or undoing a restructure left behind)
// and checks it: structure 0 or 1 exactly, every record with its values,
// both user indexes. "" when it holds, else what is wrong; structure
// receives 0 or 1. The table is closed again.
inline std::string CheckTable(QlnSession::TQlnSession& session, const std::string& name, int records,
                              int& structure) {
  const int16_t h = session.OpenRelation(name, "", 0, 0x0F, false, true);
  if (h < 0) return "open " + std::to_string(h);
  const auto idx = QlnSession::TQlnSession::GetRltnIdx(h);
  QlnRelation::TQlnRelation& r = *session.GetRelation(idx);
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  std::string problem;
  auto text = [&](uint16_t c) {
    std::string s;
    f.GetAsString(f.RecBuffer.data(), c, s, 255);
    return s;
  };
  structure = f.ColumnCount == 5 ? 1 : 0;
  const std::vector<QlnTypes::TQlnFieldSpec> expected = Structure(structure);
  if (f.ColumnCount != expected.size()) problem = "columns " + std::to_string(f.ColumnCount);
  for (uint16_t c = 1; problem.empty() && c <= f.ColumnCount; ++c)
    if (QlnString::LabString(f.Column(c).Name.View()) != expected[c - 1].Name) problem = "column " + std::to_string(c);
  if (problem.empty() && f.RecCount != records) problem = "records " + std::to_string(f.RecCount);
  const uint16_t notes = structure == 1 ? 5 : 4;
  for (int i = 1; problem.empty() && i <= records; ++i) {
    std::string memo;
    if (r.ReadRec(i) != 0 || r.ReadMemoString(nullptr, notes, memo, 1000, false) != 0) {
      problem = "read " + std::to_string(i);
    } else if (text(1) != std::to_string(i) || text(2) != "name" + std::to_string(i) || text(3) != std::to_string(i) ||
               memo != "note " + std::to_string(i) || (structure == 1 && !text(4).empty())) {
      problem = "record " + std::to_string(i);
    }
  }
  if (problem.empty() && (r.GetIndexNo("byname.ind") < 1 || r.GetIndexNo("byage.ind") < 1)) problem = "user indexes";
  // Every index holds one key per record, the key its record makes.
  for (int slot = r.FirstIndexSlot(); problem.empty() && slot <= r.IndexCount; ++slot) {
    if (!r.CheckIndexOpen(slot, false)) {
      problem = "index " + std::to_string(slot);
      break;
    }
    Qln00::TIndexFile& index = *r.IndexFiles[static_cast<size_t>(slot)];
    QlnRelation::TKeyBuffer key{}, made{};
    int32_t keys = 0;
    for (int16_t code = index.Erster_Index(key); code == 0 && problem.empty(); code = index.Naechster_Index(key)) {
      ++keys;
      const int32_t recNo = Qln00::KeyRecNo(key);
      made.fill(0);
      if (recNo < 1 || recNo > f.RecCount || f.ReadRec(recNo) != 0) {
        problem = "key of index " + std::to_string(slot);
        break;
      }
      Qln00::MachIndex(r, f.RecBuffer.data(), index.Header.Vector, recNo, made);
      if (std::memcmp(key.data(), made.data(), index.Header.KeySize) != 0) problem = "key of index " + std::to_string(slot);
    }
    if (problem.empty() && keys != records) problem = "keys of index " + std::to_string(slot);
  }
  if (session.CloseRelation(idx, QlnSession::rfmNone) != 0 && problem.empty()) problem = "close";
  return problem;
}

}  // namespace qlntest::restructure
