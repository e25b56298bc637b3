// The full-text family of the engine interface: building and rebuilding a
// table's full-text index from a definition record, marking a cursor's
// records by a keyword condition, and the keyword tables and relation
// columns of a table.
//
// The records (quillon.h) hold their texts by pointer, each pointer at the
// machine's natural size, packed:
//
//   TFullTextDefinition (74 bytes on 64-bit machines, 50 on 32-bit ones;
//   P = pointer size)
//     offset         size  field
//     0 .. 5P          P   KeywordTable, RelationField, IndexedFields,
//                          ExtraWordChars, StopWordFile (texts)
//     5P               1   Flag (not read)
//     5P+1             P   WeightField (text or null)
//     6P+1             4   MaxFrequency, then MemoryLimit at 6P+5
//     6P+9             5   five Booleans: KeepKeywordTable, AddNewKeywords,
//                          HtmlText, DoNotScan, LinksOnly
//     6P+14           12   out: RecordCount, KeywordCount, LinkResult
//   TFullTextSearch (42 bytes on 64-bit machines, 22 on 32-bit ones)
//     0 .. 4P          P   KeywordTable, LinkTables (narrow), Condition,
//                          ExtraWordChars, Operators (wide)
//     5P               2   WeightMask
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/QlnBitArray.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sessions/QlnFullTextBuild.h"
#include "sessions/QlnFullTextSearch.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"

constexpr size_t kP = sizeof(void*);
static_assert(sizeof(TFullTextDefinition) == 50 + 6 * (kP - 4));
static_assert(offsetof(TFullTextDefinition, Flag) == 5 * kP && offsetof(TFullTextDefinition, WeightField) == 5 * kP + 1 &&
              offsetof(TFullTextDefinition, MaxFrequency) == 6 * kP + 1 &&
              offsetof(TFullTextDefinition, MemoryLimit) == 6 * kP + 5 &&
              offsetof(TFullTextDefinition, KeepKeywordTable) == 6 * kP + 9 &&
              offsetof(TFullTextDefinition, RecordCount) == 6 * kP + 14 &&
              offsetof(TFullTextDefinition, KeywordCount) == 6 * kP + 18 &&
              offsetof(TFullTextDefinition, LinkResult) == 6 * kP + 22);
static_assert(sizeof(TFullTextSearch) == 22 + 5 * (kP - 4));
static_assert(offsetof(TFullTextSearch, WeightMask) == 5 * kP);

namespace {

using QlnRelation::TQlnRelation;
using QlnServices::TQlnRltnIdx;
using QlnSession::TQlnSession;

// Engine error 50 ("Unknown identifier"): the relation field is no
// relation column leading to the keyword table. 128: the search failed.

// The texts of a definition are read up to this many characters each.
constexpr size_t kMaxText = 255;

std::string Text(const char* text) { return QlnEng::InText(text).substr(0, kMaxText); }

QlnFullTextBuild::TProgress ProgressOf(TQlnProgressCallback callback) { return QlnEng::InProgress(callback); }

// A sequence of zero-terminated texts ended by an empty one: at most
// limit + 1 texts are read (so that a longer sequence shows).
std::vector<std::string> Sequence(const char* texts, size_t limit) {
  std::vector<std::string> out;
  if (texts == nullptr) return out;
  while (*texts != '\0' && out.size() <= limit) {
    out.emplace_back(texts);
    texts += out.back().size() + 1;
  }
  return out;
}

// Defines and builds the index of def for the table: 0 or a negative code.
int16_t CreateIndex(TQlnSession& session, TQlnRelation& relation, int16_t rltnHdl, TFullTextDefinition& def,
                    TQlnProgressCallback progress) {
  QlnServices::TQlnServices& services = *session.Services;
  const TQlnRltnIdx rltnIdx = TQlnSession::GetRltnIdx(rltnHdl);
  const TQlnRltnIdx keywordIdx = session.FindRltnIdx(Text(def.KeywordTable));
  if (keywordIdx == 0) return QlnCode::InvalidRltnHdl;
  const std::string relationField = Text(def.RelationField);
  TQlnRltnIdx relTable = 0, linked = 0;
  const int16_t e = QlnFullTextBuild::IndexTables(session, rltnIdx, relationField, relTable, linked);
  if (e == 14 || linked != keywordIdx) {
    services.SetLastError(QlnErr::UnknownIdentifier, relationField);
    return QlnCode::UnknownColumn;
  }
  if (e != 0) return QlnCode::InvalidRltnHdl;

  std::string fields;
  for (const std::string& field : Sequence(def.IndexedFields, SIZE_MAX - 1))
    fields += (fields.empty() ? "" : ",") + field;
  {
    const QlnEng::TPrimaryScope primary(session, rltnIdx);
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    services.ErrorPos = 0;
    if (services.Coder->Transform(rltnHdl, code, tables, rtl::AnsiToWide(fields)) != 0)
      return QlnCode::InvalidExpression;
    if (tables != QlnServices::MakeRltnIdxSetFromIdx(rltnIdx)) return QlnCode::UnknownColumn;
  }

  uint16_t options = 0;
  if (def.KeepKeywordTable != 0) options |= QlnFullTextBuild::ftoKeepKeywords;
  if (def.AddNewKeywords == 0) options |= QlnFullTextBuild::ftoNoNewKeywords;
  if (def.LinksOnly != 0) options |= QlnFullTextBuild::ftoIndexOnly;
  if (def.HtmlText != 0) options |= QlnFullTextBuild::ftoHtml;
  if (def.DoNotScan != 0) options |= QlnFullTextBuild::ftoNoScan;
  const uint16_t weightColumn = def.WeightField == nullptr ? 0 : relation.RecNr(QlnEng::InText(def.WeightField).substr(0, 40));
  int32_t links = 0, keywords = 0, records = 0;
  const int16_t r = QlnFullTextBuild::CreateFullTextIndex(
      session, rltnIdx, relationField, fields, Text(def.ExtraWordChars), weightColumn, def.MaxFrequency,
      Text(def.StopWordFile), options, def.MemoryLimit, ProgressOf(progress), links, keywords, records);
  def.LinkResult = links;
  def.KeywordCount = keywords;
  def.RecordCount = records;
  // The keyword table was rewritten: its cursors start again at the top.
  const int16_t keywordHdl = session.CalcRltnHdl(keywordIdx);
  for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h)
    if (QlnBrowser::TQlnBrowser* b = QlnBrowser::GetBrowser(h); b != nullptr && b->Alive() && b->RltnHdl == keywordHdl)
      QlnResult::Discard(b->First(), QlnCursor::PositionOnly);
  return r < 0 ? r : int16_t{0};
}

// Marks the records of a table cursor that match search: the number of
// matches in the table, or a negative code.
int32_t MarkFullText(QlnBrowser::TQlnBrowser& cursor, TQlnSession& session, const TFullTextSearch& search,
                     bool refine) {
  QlnServices::TQlnServices& services = *session.Services;
  const TQlnRltnIdx keywordIdx = session.FindRltnIdx(Text(search.KeywordTable));
  if (keywordIdx == 0) return QlnCode::InvalidRltnHdl;
  const std::string condition = rtl::WideToAnsi(QlnEng::InWide(search.Condition)).substr(0, kMaxText);
  const auto fail = [&] {
    services.SetLastError(QlnErr::InvalidFullTextSearch, "");
    services.ErrorSource = condition;
    services.ErrorPosCode = QlnErr::InvalidFullTextSearch;
    services.ErrorMissed.clear();
    services.ErrorPosition = 0;
    return QlnCode::InvalidExpression;
  };
  const std::vector<std::string> names = Sequence(search.LinkTables, QlnFullTextSearch::MaxLinkTables);
  if (names.size() > QlnFullTextSearch::MaxLinkTables) return fail();
  QlnFullTextSearch::TLinkTables linkTables{};
  for (size_t i = 0; i < names.size(); ++i)
    if (const TQlnRltnIdx idx = session.FindRltnIdx(names[i].substr(0, kMaxText)); idx != 0)
      linkTables[i] = session.CalcRltnHdl(idx);

  const int32_t records = std::max<int32_t>(cursor.Relation()->DataFile->RecCount, 0);
  QlnBitArray::TQlnBitArray bits(records + 1);
  const int32_t matches = QlnFullTextSearch::MarkRecordsBit(
      cursor.RltnHdl, session.CalcRltnHdl(keywordIdx), condition,
      rtl::WideToAnsi(QlnEng::InWide(search.ExtraWordChars)).substr(0, kMaxText),
      rtl::WideToAnsi(QlnEng::InWide(search.Operators)).substr(0, 3), linkTables, search.WeightMask, bits);
  if (matches < 0) return fail();

  QlnMarks::MarkList& target = cursor.FilterActive ? cursor.AccessMarks : cursor.FilterMarks;
  if (refine) {
    std::vector<int32_t> out;
    for (const QlnMarks::TMarkItem* m = target.First; m != nullptr; m = m->Next)
      if (m->RecNo < 1 || m->RecNo > records || !bits.TestBit(m->RecNo)) out.push_back(m->RecNo);
    for (int32_t recNo : out) QlnMarks::ResetMark(target, recNo);
  } else {
    QlnMarks::DeleteMarks(target);
    for (int32_t n = 1; n <= records; ++n)
      if (bits.TestBit(n) && QlnMarks::SetMark(target, n) != 0) return QlnCode::Unspecified;
  }
  return matches;
}

// A read-only session builds no index (it would write the keyword and
// relation tables): last error 115 with the table's file name.
bool RefusedReadOnly(TQlnSession& session, TQlnRelation& relation) {
  if (!session.ReadOnly) return false;
  session.Services->SetLastError(QlnErr::NoWriteAccess, relation.DataFile->GetFileName());
  return true;
}

}  // namespace

extern "C" {

int16_t QlnRltnCreateFullTextIndex(int16_t RltnHdl, TFullTextDefinition* Def, TQlnProgressCallback Progress) {
  return QlnEng::WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession& session) -> int16_t {
    if (Def == nullptr) return QlnCode::Unspecified;
    if (RefusedReadOnly(session, relation)) return QlnCode::ReadOnly;
    return CreateIndex(session, relation, RltnHdl, *Def, Progress);
  });
}

int16_t QlnRltnRefreshFullTextIndex(int16_t RltnHdl, const char* RelationField, int32_t MemoryLimit,
                                    TQlnProgressCallback Progress) {
  return QlnEng::WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession& session) -> int16_t {
    if (RefusedReadOnly(session, relation)) return QlnCode::ReadOnly;
    int32_t links = 0, keywords = 0, records = 0;
    const int16_t r =
        QlnFullTextBuild::RefreshFulltextIndex(session, TQlnSession::GetRltnIdx(RltnHdl), Text(RelationField),
                                               MemoryLimit, ProgressOf(Progress), links, keywords, records);
    return r < 0 ? r : int16_t{0};
  });
}

int32_t QlnTableMarkFullText(int16_t TableHdl, const TFullTextSearch* Search, uint8_t Refine,
                             TQlnProgressCallback Progress) {
  (void)Progress;  // accepted, never called
  return QlnEng::WithBrowser<int32_t>(TableHdl,
                                      [&](QlnBrowser::TQlnBrowser& cursor, TQlnSession& session) -> int32_t {
                                        if (Search == nullptr) return QlnCode::InvalidExpression;
                                        return MarkFullText(cursor, session, *Search, Refine != 0);
                                      });
}

int16_t QlnRltnFullTextIndexGetIndexNames(int16_t RltnHdl, char* Buffer, int16_t Size) {
  return QlnEng::WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    std::string list;
    const QlnDataFile::TQlnDataFile& file = *relation.DataFile;
    for (uint16_t c = 1; c <= file.ColumnCount; ++c) {
      const QlnDataFile::TColumnDefinition& column = file.Column(c);
      if (column.DataType != QlnDataFile::ctRelation || column.LinkData1 == 0) continue;
      if (QlnRelation::DF == nullptr || !QlnRelation::DF->IsValidRltnHdl(static_cast<int16_t>(column.LinkData1)))
        continue;
      const std::string& name = QlnRelation::DF->GetRelation(static_cast<int16_t>(column.LinkData1))->DataFile->FileName;
      list += name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);
      list += '\0';
    }
    list += '\0';
    list.resize(std::min<size_t>(list.size(), 255));
    if (Buffer == nullptr || Size < 1) return 0;
    // The whole list with its closing zeros, or its first Size bytes with
    // the last of them a zero.
    const size_t n = std::min(list.size(), static_cast<size_t>(Size));
    std::memcpy(Buffer, list.data(), n);
    if (n < list.size()) Buffer[n - 1] = '\0';
    return 0;
  });
}

int16_t QlnRltnFullTextIndexGetRelationNames(int16_t RltnHdl, int16_t KeywordRltnHdl, char* Buffer, int16_t Size) {
  return QlnEng::WithRelation(RltnHdl, [&](TQlnRelation& relation, TQlnSession&) -> int16_t {
    std::string name;
    const QlnDataFile::TQlnDataFile& file = *relation.DataFile;
    for (uint16_t c = 1; c <= file.ColumnCount && name.empty(); ++c) {
      const QlnDataFile::TColumnDefinition& column = file.Column(c);
      if (column.DataType == QlnDataFile::ctRelation && KeywordRltnHdl != 0 &&
          column.LinkData1 == static_cast<uint16_t>(KeywordRltnHdl))
        name = QlnString::LabString(column.Name.View());
    }
    QlnEng::CopyText(name, Buffer, Size);
    return 0;
  });
}

}  // extern "C"
