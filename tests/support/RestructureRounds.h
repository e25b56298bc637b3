// The table of the restructure kill tests and its two structures, for the
// child program (which restructures it) and the tests (which check it).
//
// Structure 0: Nr (auto-increment, ID index Nr), Name string 20, Age
// integer, Notes memo. Structure 1: the same with an empty string column
// Extra before Notes. User indexes byname (Name) and byage (Age). Record i
// holds Nr i, Name "name<i>", Age i, Notes "note <i>".
#pragma once

#include <cstdio>
#include <cstring>
#include <utility>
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

// Creates the table name with fields (their sources cleared) and opens it,
// with its relation tables when relFields makes them: the handle or a
// negative code.
inline int16_t CreateAndOpen(QlnSession::TQlnSession& session, const std::string& name,
                             std::vector<QlnTypes::TQlnFieldSpec> fields, QlnSession::TRelFieldsMode relFields) {
  for (auto& f : fields) f.FieldNo = 0;
  std::string language, password;
  if (int16_t r = session.CreateRelation(name, fields, language, password, 0, relFields, 3); r != 0) return r;
  return session.OpenRelation(name, "", 0, 0x0F, relFields != QlnSession::rfmNone, true);
}

// Appends records records to r in one write access, flushed: record i
// with its auto-increment number, Name (column 2) "name<i>" and what
// more(i) sets (0 or a code). 0 or the first code.
template <class More>
int16_t AppendNamed(QlnRelation::TQlnRelation& r, int records, More&& more) {
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  int16_t code = r.WaitWrite();
  for (int i = 1; code == 0 && i <= records; ++i) {
    f.NewDat();
    code = r.SetAutoNum();
    if (code == 0) code = f.SetAsString(f.RecBuffer.data(), 2, "name" + std::to_string(i));
    if (code == 0) code = more(i);
    if (code == 0) code = r.AppendRec(false, 0);
  }
  r.Flush(true);
  if (const int16_t end = r.EndWrite(); code == 0) code = end;
  return code;
}

// Makes the table name in structure 0 with records records: 0 or a code.
inline int16_t MakeTable(QlnSession::TQlnSession& session, const std::string& name, int records) {
  const int16_t h = CreateAndOpen(session, name, Structure(0), QlnSession::rfmNone);
  if (h < 0) return h;
  QlnRelation::TQlnRelation& r = *session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(h));
  int16_t code = AppendNamed(r, records, [&](int i) {
    const int16_t set = r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 3, std::to_string(i));
    return set != 0 ? set : r.WriteMemoString(nullptr, 4, "note " + std::to_string(i));
  });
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

// The table of the relation-table tests: Nr (auto-increment, ID index Nr),
// Name string 20 and the relation column Tags (to the table itself) with
// its relation table "Tags.rel". Structures: 0 that one; 1 Tags renamed to
// Labels (its relation table "Labels.rel"), a new string column Extra and
// a new relation column More ("More.rel"); 2 only the renaming.
inline std::vector<QlnTypes::TQlnFieldSpec> RelStructure(int k) {
  using namespace QlnDataFile;
  if (k == 0)
    return {Field("Nr", ctAutoInc, 1, "Nr", 1), Field("Name", ctString, 20, "", 2), Field("Tags", ctRelation, 0, "@", 3)};
  if (k == 2)
    return {Field("Nr", ctAutoInc, 1, "Nr", 1), Field("Name", ctString, 20, "", 2),
            Field("Labels", ctRelation, 0, "@", 3)};
  return {Field("Nr", ctAutoInc, 1, "Nr", 1), Field("Name", ctString, 20, "", 2), Field("Labels", ctRelation, 0, "@", 3),
          Field("Extra", ctString, 10, "", 0), Field("More", ctRelation, 0, "@", 0)};
}

// The pair of relation record i of RelStructure's tables: record i's Nr and
// the one after it.
inline std::pair<int32_t, int32_t> RelPair(int i, int records) { return {i, i % records + 1}; }

// Makes the table name in RelStructure 0 with records records and pairs
// records in its relation table: 0 or a code.
inline int16_t MakeRelTable(QlnSession::TQlnSession& session, const std::string& name, int records, int pairs) {
  const int16_t h = CreateAndOpen(session, name, RelStructure(0), QlnSession::rfmAll);
  if (h < 0) return h;
  int16_t code = AppendNamed(*session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(h)), records,
                             [](int) { return int16_t{0}; });
  const auto relIdx = session.FindRltnIdx("Tags.rel");
  QlnRelation::TQlnRelation* rel = relIdx != 0 ? session.GetRelation(relIdx) : nullptr;
  if (code == 0 && rel == nullptr) code = -1;
  if (code == 0) code = rel->WaitWrite();
  for (int i = 1; code == 0 && i <= pairs; ++i) {
    rel->DataFile->NewDat();
    const auto [own, other] = RelPair(i, records);
    std::memcpy(rel->DataFile->RecBuffer.data(), &own, 4);
    std::memcpy(rel->DataFile->RecBuffer.data() + 4, &other, 4);
    code = rel->AppendRec(false, 0);
  }
  if (rel != nullptr) {
    rel->Flush(true);
    if (const int16_t end = rel->EndWrite(); code == 0) code = end;
  }
  if (const int16_t closed = session.CloseRelation(QlnSession::TQlnSession::GetRltnIdx(h), QlnSession::rfmAll);
      code == 0)
    code = closed;
  return code;
}

// Opens the table name of MakeRelTable with its relation tables (finishing
// or undoing a restructure left behind) and checks that it and its
// relation tables are all of RelStructure 0 or all of 1 (2 when
// renamedOnly): the columns, the records, the relation records under the
// relation table's name and no relation table of the other structure. ""
// when it holds, else what is wrong; structure receives the one found.
// Everything is closed again.
inline std::string CheckRelTables(QlnSession::TQlnSession& session, const std::string& name, int records, int pairs,
                                  int& structure, bool renamedOnly = false) {
  const int16_t h = session.OpenRelation(name, "", 0, 0x0F, true, true);
  if (h < 0) return "open " + std::to_string(h) + " " + session.Services->LastErrorText;
  const auto idx = QlnSession::TQlnSession::GetRltnIdx(h);
  QlnRelation::TQlnRelation& r = *session.GetRelation(idx);
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  vlFileSystem::TvlFileSystem& fs = *f.FileSystem;
  auto exists = [&](const std::string& table) { return fs.FileExists(f.Directory + table); };
  std::string problem;
  structure = f.ColumnCount == 3 ? (QlnString::LabString(f.Column(3).Name.View()) == "Tags" ? 0 : 2) : 1;
  const std::vector<QlnTypes::TQlnFieldSpec> expected = RelStructure(structure);
  if (f.ColumnCount != expected.size()) problem = "columns " + std::to_string(f.ColumnCount);
  for (uint16_t c = 1; problem.empty() && c <= f.ColumnCount; ++c)
    if (QlnString::LabString(f.Column(c).Name.View()) != expected[c - 1].Name) problem = "column " + std::to_string(c);
  if (problem.empty() && f.RecCount != records) problem = "records " + std::to_string(f.RecCount);
  for (int i = 1; problem.empty() && i <= records; ++i) {
    std::string text;
    if (r.ReadRec(i) == 0) f.GetAsString(f.RecBuffer.data(), 2, text, 255);
    if (text != "name" + std::to_string(i)) problem = "record " + std::to_string(i);
  }
  const std::string pairsTable = structure == 0 ? "Tags.rel" : "Labels.rel";
  for (const std::string& gone : structure == 0 ? std::vector<std::string>{"Labels.rel", "More.rel"}
                                                : std::vector<std::string>{"Tags.rel"})
    if (problem.empty() && exists(gone)) problem = gone + " is there";
  if (problem.empty() && structure == 2 && exists("More.rel")) problem = "More.rel is there";
  auto table = [&](const std::string& rel) -> QlnRelation::TQlnRelation* {
    const auto i = session.FindRltnIdx(rel);
    return i != 0 ? session.GetRelation(i) : nullptr;
  };
  QlnRelation::TQlnRelation* rel = table(pairsTable);
  if (problem.empty() && rel == nullptr) problem = pairsTable + " not open";
  if (problem.empty() && rel->DataFile->RecCount != pairs)
    problem = pairsTable + " records " + std::to_string(rel->DataFile->RecCount);
  for (int i = 1; problem.empty() && i <= pairs; ++i) {
    int32_t own = 0, other = 0;
    if (rel->ReadRec(i) == 0) {
      std::memcpy(&own, rel->DataFile->RecBuffer.data(), 4);
      std::memcpy(&other, rel->DataFile->RecBuffer.data() + 4, 4);
    }
    if (std::pair{own, other} != RelPair(i, records)) problem = pairsTable + " record " + std::to_string(i);
  }
  if (problem.empty() && structure == 1) {
    // The new relation table is empty and names the table as its owner.
    QlnRelation::TQlnRelation* more = table("More.rel");
    if (more == nullptr) problem = "More.rel not open";
    else if (more->DataFile->RecCount != 0) problem = "More.rel records";
    else if (more->DataFile->Column(1).Name.Str() != "R-" + name + "(" + name + ")")
      problem = "More.rel owner " + more->DataFile->Column(1).Name.Str();
  }
  if (problem.empty() && renamedOnly != (structure == 2) && structure != 0) problem = "structure " + std::to_string(structure);
  if (session.CloseRelation(idx, QlnSession::rfmAll) != 0 && problem.empty()) problem = "close";
  return problem;
}

}  // namespace qlntest::restructure
