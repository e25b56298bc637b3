// Column specifications and record helpers for the tests of creating,
// deleting, renaming and restructuring tables.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sessions/QlnSession.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"
#include "tables/QlnTypes.h"

namespace qlntest {

// One column specification: name, type, size, specification text, flags,
// and the old column (visible field number) that fills it in a restructure.
inline QlnTypes::TQlnFieldSpec Col(const std::string& name, uint16_t type, int32_t size = 0,
                                   const std::string& spec = "", uint8_t flags = 0, uint16_t from = 0) {
  QlnTypes::TQlnFieldSpec f;
  std::snprintf(f.Name, sizeof f.Name, "%s", name.c_str());
  std::snprintf(f.Specification, sizeof f.Specification, "%s", spec.c_str());
  f.DataType = type;
  f.Size = size;
  f.Flags = flags;
  f.FieldNo = from;
  return f;
}

inline int16_t Create(QlnSession::TQlnSession& session, const std::string& name,
                      const std::vector<QlnTypes::TQlnFieldSpec>& fields, int16_t level = 3,
                      QlnSession::TRelFieldsMode relFields = QlnSession::rfmAll) {
  std::string language, password;
  return session.CreateRelation(name, fields, language, password, 0, relFields, level);
}

// The text of column c of the relation's record buffer.
inline std::string ColumnText(QlnRelation::TQlnRelation& r, uint16_t c) {
  std::string s;
  r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), c, s, 255);
  return s;
}

// Appends one record whose columns take the texts (empty: left empty);
// memo columns take their text as the memo. 0 or the first failing code.
inline int16_t AppendTexts(QlnRelation::TQlnRelation& r, const std::vector<std::string>& texts) {
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  if (int16_t code = r.WaitWrite(); code != 0) return code;
  f.NewDat();
  int16_t code = f.HasAutoInc ? r.SetAutoNum() : 0;
  for (uint16_t c = 1; code == 0 && c <= texts.size() && c <= f.ColumnCount; ++c) {
    const std::string& t = texts[c - 1];
    if (t.empty()) continue;
    if (f.Column(c).DataType == QlnDataFile::ctMemo)
      code = r.WriteMemoString(nullptr, f.VRecNr(c), t);
    else if (f.Column(c).DataType == QlnDataFile::ctWideString)
      code = f.SetAsStringW(f.RecBuffer.data(), c, std::u16string(t.begin(), t.end()));
    else
      code = f.SetAsString(f.RecBuffer.data(), c, t);
  }
  if (code == 0) code = r.AppendRec(true, 0);
  const int16_t end = r.EndWrite();
  return code != 0 ? code : end;
}

}  // namespace qlntest
