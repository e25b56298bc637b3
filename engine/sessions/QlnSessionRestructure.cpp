// The session's restructure of a table (AlterRelation), the record copy
// between tables by a column map with its type conversions, and the column
// lookup of SQL. How the old table is replaced safely: QlnRestructure.h.
//
// Conversions of a value from an old column to a new one, by the classes of
// their types (QlnDataFile::A_Norm):
// - the same fixed-size type: the value as it is (level differences of
//   floats and texts converted);
// - text, numeric and wide string among each other: through the text form
//   (a wide string through its wide text); a value the new column cannot
//   take (a failed conversion, a text longer than the column, a wide
//   character without a code in the table's code page) counts as not
//   carried over;
// - to a memo or wide memo: the text of a text, numeric or wide string
//   value, or the whole memo or wide memo;
// - a blob to a blob: its bytes;
// - a link or relation column from text: the linked record looked up by
//   the text (pass 3);
// - any other pair: the new column stays empty and every non-empty old
//   value counts as not carried over.
#include <algorithm>
#include <climits>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnRestructure.h"
#include "sessions/QlnSession.h"
#include "expressions/QlnTableBuiltIns.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnString.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "platform/WinFiles.h"
#include "tables/Qln00.h"

namespace QlnSession {

namespace {

using QlnDataFile::TColumnDefinition;
using QlnRelation::TQlnRelation;
using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;

enum : uint8_t { clText = 1, clNumeric = 3, clMemo = 7, clBlob = 11, clRelation = 12, clWide = 18, clWideMemo = 19 };

uint8_t ClassOf(uint8_t type) { return type <= QlnDataFile::MaxColumnType ? QlnDataFile::A_Norm[type] : 0; }

bool IsLinkType(uint8_t type) { return type == QlnDataFile::ctLink || type == QlnDataFile::ctRelation; }

// Types whose stored bytes mean the same in every table (enumerations
// differ in their value lists, texts in their sizes).
bool CopiedAsIs(uint8_t type) {
  return ClassOf(type) == clNumeric && type != QlnDataFile::ctEnum;
}

uint64_t Mix(uint64_t h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

bool SameLabel(const std::string& a, const std::string& b) {
  return QlnString::StrCmpIAnsi(QlnString::LabString(a), QlnString::LabString(b)) == 0;
}

std::string Text(const TQlnRelation& r, uint16_t column) {
  std::string s;
  r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), column, s, 255);
  return s;
}

}  // namespace

// --- Column maps and the field copy

bool TQlnSession::CanConvert(uint8_t srcType, uint8_t dstType) {
  const uint8_t s = ClassOf(srcType), d = ClassOf(dstType);
  const auto scalar = [](uint8_t c) { return c == clText || c == clNumeric || c == clWide; };
  if (s == 0 || d == 0) return false;
  if (IsLinkType(dstType) && s == clText) return true;
  if (d == clRelation || s == clRelation) return false;
  if (s == d) return true;
  if (scalar(s) && scalar(d)) return true;
  if (d == clMemo || d == clWideMemo) return scalar(s) || s == clMemo || s == clWideMemo;
  return false;
}

void TQlnSession::BuildFieldMap(int16_t srcHdl, int16_t dstHdl, TFieldMap& map, bool includeAutoInc) {
  map.Count = 0;
  TQlnRelation* src = LiveRelation(OwnIdx(static_cast<uint16_t>(srcHdl)));
  TQlnRelation* dst = LiveRelation(OwnIdx(static_cast<uint16_t>(dstHdl)));
  if (src == nullptr || dst == nullptr) return;
  for (uint16_t c = 1; c <= dst->DataFile->ColumnCount && map.Count < MaxFieldMap; ++c) {
    const TColumnDefinition& d = dst->DataFile->Column(c);
    if (!QlnDataFile::ShowLabel(d) || (d.DataType == QlnDataFile::ctAutoInc && !includeAutoInc)) continue;
    const std::string label = QlnString::LabString(d.Name.View());
    const uint16_t s = src->DataFile->L_Nr(label, false);
    if (s == 0 || s > src->DataFile->ColumnCount) continue;
    if (!CanConvert(src->DataFile->Column(s).DataType, d.DataType)) continue;
    map.Src[map.Count] = s;
    map.Dst[map.Count] = c;
    ++map.Count;
  }
}

int16_t TQlnSession::CopyValue(TQlnRelation& src, uint16_t sc, TQlnRelation& dst, uint16_t dc) {
  QlnDataFile::TQlnDataFile& sf = *src.DataFile;
  QlnDataFile::TQlnDataFile& df = *dst.DataFile;
  const TColumnDefinition& sd = sf.Column(sc);
  const TColumnDefinition& dd = df.Column(dc);
  uint8_t* rec = df.RecBuffer.data();
  const uint8_t* srcRec = sf.RecBuffer.data();
  const uint16_t sField = sf.VRecNr(sc), dField = df.VRecNr(dc);
  const uint8_t s = ClassOf(sd.DataType), d = ClassOf(dd.DataType);
  // The value of the old column as wide text: 0 or the memo or blob
  // file's read code.
  auto wideText = [&](std::u16string& ws) -> int16_t {
    if (s == clMemo) {
      std::string text;
      const int16_t r = src.ReadMemoString(srcRec, sField, text, INT32_MAX, false);
      ws = rtl::AnsiToWide(text);
      return r;
    }
    if (s == clWideMemo) {
      std::string bytes;
      const int16_t r = src.ReadBlobData(srcRec, sField, bytes);
      ws.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
      return r;
    }
    sf.GetAsStringW(srcRec, sc, ws);
    return 0;
  };
  // A value carried over whole (0) or not (1).
  auto carried = [](bool whole) -> int16_t { return whole ? 0 : 1; };
  // A wide text in the code page: false when a character has no code.
  auto narrow = [](const std::u16string& ws, std::string& text) {
    text = rtl::WideToAnsi(ws);
    return rtl::AnsiToWide(text) == ws;
  };

  if (sd.DataType == dd.DataType && CopiedAsIs(sd.DataType)) {
    uint8_t temp[16] = {};
    bool isNull = false;
    QlnDataFile::CopyRecTemp(sc, srcRec, temp, isNull, sf.ColumnArray(), sf.Level);
    QlnDataFile::CopyTempRec(dc, rec, temp, isNull, df.ColumnArray(), df.Level);
    return 0;
  }
  if (dd.DataType == QlnDataFile::ctLink) {
    const std::string text = Text(src, sc);
    if (text.empty()) return 0;
    const int32_t value = dst.ReplaceLink(dField, text);
    df.SetLinkValue(rec, dField, value);
    return carried(value != 0);
  }
  if (dd.DataType == QlnDataFile::ctRelation) {
    const std::string text = Text(src, sc);
    if (!text.empty()) dst.ReplaceRel(dField, text);
    return 0;
  }
  // A memo or blob value that cannot be read or written is a failure of
  // the copy, never a value left behind; a damaged chain of the old table
  // is a value it cannot carry over.
  auto readFailure = [](int16_t r) -> int16_t {
    return r == -QlnErr::MemoDamaged || r == -QlnErr::BlobDamaged ? int16_t{1} : r;
  };
  if (d == clBlob) {
    std::string bytes;
    if (const int16_t r = src.ReadBlobData(srcRec, sField, bytes); r != 0) return readFailure(r);
    return bytes.empty() ? int16_t{0} : dst.WriteBlobData(rec, dField, bytes);
  }
  std::u16string ws;
  if (const int16_t r = wideText(ws); r != 0) return readFailure(r);
  if (d == clWideMemo) return ws.empty() ? int16_t{0} : dst.WriteBlobDataWide(rec, dField, ws);
  if (d == clMemo) {
    std::string text;
    const bool whole = narrow(ws, text);
    if (text.empty()) return carried(whole);
    if (const int16_t r = dst.WriteMemoString(rec, dField, text); r != 0) return r;
    return carried(whole);
  }
  if (d == clWide) {
    if (ws.empty()) return 0;
    df.SetAsStringW(rec, dc, ws);
    std::u16string back;
    df.GetAsStringW(rec, dc, back);
    return carried(back == ws);
  }
  // A text or numeric column takes the text form.
  std::string text;
  bool whole = true;
  if (s == clWide) whole = narrow(ws, text);
  else text = Text(src, sc);
  if (text.find_first_not_of(' ') == std::string::npos) return carried(whole);
  if (df.SetAsString(rec, dc, text) != 0) return 1;
  if (d == clText && dd.DataType != QlnDataFile::ctGuid) {
    std::string back;
    df.GetAsString(rec, dc, back, 255);
    std::string trimmed = text;
    while (!back.empty() && back.back() == ' ') back.pop_back();
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    if (back != trimmed) return 1;
  }
  return carried(whole);
}

int32_t TQlnSession::CopyFields(int16_t srcHdl, int16_t dstHdl, const TFieldMap& map, uint16_t pass,
                                int16_t& failed) {
  TQlnRelation* src = LiveRelation(OwnIdx(static_cast<uint16_t>(srcHdl)));
  TQlnRelation* dst = LiveRelation(OwnIdx(static_cast<uint16_t>(dstHdl)));
  if (src == nullptr || dst == nullptr) return 0;
  int32_t lost = 0;
  for (uint16_t k = 0; k < std::min(map.Count, MaxFieldMap); ++k) {
    const uint16_t sc = map.Src[k], dc = map.Dst[k];
    if (sc < 1 || sc > src->DataFile->ColumnCount || dc < 1 || dc > dst->DataFile->ColumnCount) continue;
    const TColumnDefinition& sd = src->DataFile->Column(sc);
    const TColumnDefinition& dd = dst->DataFile->Column(dc);
    const bool fromText = IsLinkType(dd.DataType) && ClassOf(sd.DataType) == clText;
    const bool calculated = (dd.Flags & QlnDataFile::cfCalculated) != 0;
    const bool take = pass == 1 ? !fromText : calculated || (pass == 3 && fromText);
    if (!take) continue;
    const int16_t copied = CopyValue(*src, sc, *dst, dc);
    if (copied < 0) {
      failed = copied;
      return lost;
    }
    lost += copied;
  }
  return lost;
}

// --- The record copy

uint64_t TQlnSession::RecordDigest(TQlnRelation& relation) {
  QlnDataFile::TQlnDataFile& f = *relation.DataFile;
  uint64_t h = Mix(1469598103934665603ull, f.RecBuffer.data(), f.RecordSize);
  for (uint16_t c = 1; c <= f.ColumnCount; ++c) {
    const uint8_t cls = ClassOf(f.Column(c).DataType);
    if (cls != clMemo && cls != clBlob && cls != clWideMemo) continue;
    std::string data;
    if (cls == clMemo) relation.ReadMemoString(nullptr, f.VRecNr(c), data, INT32_MAX, false);
    else relation.ReadBlobData(nullptr, f.VRecNr(c), data);
    h = Mix(h, data.data(), data.size());
  }
  return h;
}

int32_t TQlnSession::CopyRecords(int16_t srcHdl, int16_t dstHdl, const std::string& condition, const TFieldMap* map,
                                 bool useTransaction, bool keepAccess, int16_t& result, const TProgress& progress) {
  return CopyRecordsInto(srcHdl, dstHdl, condition, map, useTransaction, keepAccess, result, progress, nullptr);
}

int32_t TQlnSession::CopyRecordsInto(int16_t srcHdl, int16_t dstHdl, const std::string& condition,
                                     const TFieldMap* map, bool useTransaction, bool keepAccess, int16_t& result,
                                     const TProgress& progress, std::vector<uint64_t>* digests) {
  ValuesNotCarried = 0;
  const TQlnRltnIdx srcIdx = OwnIdx(static_cast<uint16_t>(srcHdl)), dstIdx = OwnIdx(static_cast<uint16_t>(dstHdl));
  TQlnRelation* src = LiveRelation(srcIdx);
  TQlnRelation* dst = LiveRelation(dstIdx);
  if (src == nullptr || dst == nullptr || src == dst) {
    result = -QlnErr::RelationHandleUsed;
    SetLastError(QlnErr::RelationHandleUsed, "");
    return 0;
  }
  const TQlnRltnIdx savedPrimary = primary_;
  primary_ = dstIdx;
  QlnDataFile::TQlnDataFile& sf = *src->DataFile;
  QlnDataFile::TQlnDataFile& df = *dst->DataFile;
  const bool carry = sf.HasAutoInc && df.HasAutoInc && df.RecCount == 0 && sf.AutoIncColumn != 0 &&
                     df.AutoIncColumn != 0 &&
                     SameLabel(sf.Column(sf.AutoIncColumn).Name.Str(), df.Column(df.AutoIncColumn).Name.Str());
  TFieldMap byNames;
  if (map == nullptr) {
    BuildFieldMap(srcHdl, dstHdl, byNames, carry);
    map = &byNames;
  }
  const QlnRelation::ZugriffsArt savedAccess = dst->AccessKind;
  const uint8_t savedIndex = dst->CurIndex;
  if (keepAccess) {
    dst->AccessKind = src->AccessKind;
    dst->CurIndex = src->CurIndex;
  } else {
    dst->AccessKind = QlnRelation::NummerZgr;
  }
  const QlnRelation::ZugriffsArt srcAccess = src->AccessKind;
  src->AccessKind = QlnRelation::NummerZgr;
  // However the copy ends (a record or the progress callback may throw):
  // the accesses end, a transaction rolled back first, and what was
  // switched is put back; an access left standing would keep every other
  // session out.
  bool reading = false, writing = false;
  const rtl::TScopeExit restore([&] {
    if (reading) QlnResult::Discard(src->EndRead(), QlnNet::ReleaseOwed);
    if (writing) {
      if (useTransaction) {
        QlnResult::Discard(dst->StartRollBack(), QlnResult::EarlierFailure);
        QlnResult::Discard(dst->EndTransAktion(), QlnResult::EarlierFailure);
      }
      QlnResult::Discard(dst->EndWrite(), QlnResult::EarlierFailure);
    }
    src->AccessKind = srcAccess;
    dst->AccessKind = savedAccess;
    dst->CurIndex = savedIndex;
    primary_ = savedPrimary;
    BreakRequested = false;
  });
  int32_t count = 0;
  result = src->WaitRead();
  reading = result == 0;
  if (reading) {
    result = dst->WaitWrite();
    writing = result == 0;
  }
  if (result != 0) return 0;
  if (useTransaction) result = dst->StartTransAktion();
  const int32_t total = sf.RecCount < 0 ? src->GetFileSize() : sf.RecCount;
  const int32_t step = std::max<int32_t>(1, total / 100);
  if (progress) progress(0, total);
  BreakRequested = false;
  bool stopped = false;
  if (carry && result == 0) {
    // The new table goes on numbering where the old one stands.
    int32_t next = 0;
    if (sf.DoGetRecordId(next) == 0) result = df.DoPutRecordId(next);
  }
  std::string code;
  for (int32_t r = 1; r <= total && result == 0 && !BreakRequested; ++r) {
    if (const int16_t read = src->ReadRec(r); read != 0) {
      result = read;
      BreakRequested = true;
      break;
    }
    df.NewDat();
    ValuesNotCarried += CopyFields(srcHdl, dstHdl, *map, 1, result);
    if (result == 0 && !carry && df.HasAutoInc) result = dst->SetAutoNum();
    if (result == 0 && !df.CalcList.empty()) result = dst->BerechneFormeln(nullptr, false);
    if (result == 0) CopyFields(srcHdl, dstHdl, *map, 2, result);
    if (result == 0) ValuesNotCarried += CopyFields(srcHdl, dstHdl, *map, 3, result);
    if (result != 0) {
      // The chains written for this record go with it.
      dst->FreeNewChains();
      BreakRequested = true;
      break;
    }
    bool wanted = true;
    if (!condition.empty()) {
      int16_t error = 0;
      uint16_t h = 0;
      wanted = Services->Solver->X_Passt(condition, 3, {}, error, h);
    }
    if (wanted) {
      if (const int16_t appended = dst->AppendRec(false, 0); appended != 0) {
        result = appended;
        BreakRequested = true;
        break;
      }
      if (digests != nullptr) digests->push_back(RecordDigest(*dst));
      ++count;
    } else {
      dst->FreeNewChains();
    }
    if (r % step == 0 && progress && progress(r, total) == 1) {
      BreakRequested = true;
      stopped = true;
    }
  }
  if (const int16_t flushed = dst->FlushChecked(true); flushed != 0 && result == 0) result = flushed;
  if (dst->SetDirtyBrowsersProc) dst->SetDirtyBrowsersProc(GetHandle(), dstIdx, 0);
  if (!BreakRequested && progress) progress(total, total);
  reading = false;
  QlnResult::Discard(src->EndRead(), QlnNet::ReleaseOwed);
  writing = false;
  if (useTransaction) {
    if (BreakRequested) dst->StartRollBack();
    if (const int16_t ended = dst->EndTransAktion(); ended != 0 && result == 0) result = ended;
  }
  // The records count as appended only once they are committed.
  if (const int16_t ended = dst->EndWrite(); ended != 0 && result == 0) result = ended;
  if (stopped && result == 0) result = 1;
  return count;
}

// --- The restructure

namespace {

// The definition text of a user index of the old table on the new one:
// each column part names the new column its old column's values went to
// (by its label, with its direction and, for a part over the first
// characters of a string column, their count); an expression index keeps its text. Empty when a column of the
// index has no new column.
std::string TranslateIndex(const QlnDataFile::TIndexVector& vector, TQlnRelation& dst, const TFieldMap& map) {
  if (Qln00::IsExpressionIndex(vector)) return "(" + Qln00::ExpressionText(vector) + ")";
  std::string text;
  for (int i = 0; i < Qln00::MaxParts; ++i) {
    const Qln00::TIndexPart part = Qln00::GetPart(vector, i);
    if (part.FieldNo == 0 || part.Kind == Qln00::kindUniqueMark) break;
    if (part.Kind == Qln00::kindLinkedRecNo) return {};
    const uint16_t column = part.FieldNo & ~(Qln00::fnDescending | Qln00::fnVariable);
    uint16_t target = 0;
    for (uint16_t k = 0; k < map.Count; ++k)
      if (map.Src[k] == column) target = map.Dst[k];
    if (target == 0) return {};
    if (!text.empty()) text += ", ";
    if (Qln00::IsDescending(part)) text += "-";
    const TColumnDefinition& def = dst.DataFile->Column(target);
    text += QlnString::LabString(def.Name.View());
    // A key part over the first characters of a text stays one.
    if (part.Kind == QlnDataFile::ctString && def.DataType == QlnDataFile::ctString && part.Size > 1 &&
        part.Size - 1 < def.Size)
      text += ":" + std::to_string(part.Size - 1);
  }
  return text;
}

// The name a file of the temporary table tempBase gets in the new table
// finalBase: the temporary base of the file name is replaced (index files
// by the index naming of the level). Empty for a file of another name and
// for a transaction journal, which is never carried over.
std::string FinalName(const std::string& dir, const std::string& file, const std::string& tempBase,
                      const std::string& finalBase, int level) {
  std::string fdir, bare, ext;
  QlnFile::FSplit(file, fdir, bare, ext);
  if (QlnString::StrCmpIAnsi(bare, tempBase) != 0 || QlnFile::TestExt(file, std::string(QlnRelation::TQlnRelation::TraExt)))
    return {};
  const bool table = QlnFile::TestExt(file, std::string(QlnDataFile::DatExt)) ||
                     QlnFile::TestExt(file, std::string(QlnDataFile::RelExt)) ||
                     QlnFile::TestExt(file, std::string(QlnRelation::MmoExt)) ||
                     QlnFile::TestExt(file, std::string(QlnRelation::BlbExt)) ||
                     QlnFile::TestExt(file, std::string(QlnDataFile::CinExt));
  return dir + (table ? finalBase + ext : Qln00::IndexFileName(finalBase, ext, level));
}

// The extensions of the index files named after their table.
constexpr std::string_view SystemIndexExts[] = {".inr", ".id",  ".in1", ".in2", ".in3", ".in4",
                                                ".in5", ".in6", ".in7", ".in8", ".in9"};

// Every file a table of base name base in dir may come to have while it is
// built: dataExt's data file, memo, blob, ".cin", journal and the index
// files named after it.
std::vector<std::string> FilesNamedAfter(const std::string& dir, const std::string& base, std::string_view dataExt,
                                         int level) {
  std::vector<std::string> files;
  for (std::string_view e : {dataExt, QlnRelation::MmoExt, QlnRelation::BlbExt, QlnDataFile::CinExt,
                             QlnRelation::TQlnRelation::TraExt})
    files.push_back(dir + base + std::string(e));
  for (std::string_view e : SystemIndexExts) files.push_back(dir + Qln00::IndexFileName(base, e, level));
  return files;
}

std::string BareName(const std::string& path) {
  std::string dir, bare, ext;
  QlnFile::FSplit(path, dir, bare, ext);
  return bare;
}

// What the header of the closed table at path says of its files: its
// level, the names it gives its indexes (in slot order) and, for each, the
// extension when the index is named after the table ("" for a user index).
struct THeaderNames {
  int16_t Level = 3;
  std::vector<std::string> Indexes;
  std::vector<std::string_view> SystemExts;
};

bool ReadHeaderNames(vlFileSystem::TvlFileSystem& fs, const std::string& path, THeaderNames& names) {
  QlnDataFile::TQlnDataFile file;
  file.SetFileSystem(&fs);
  file.SetFileName(path);
  file.FileMode = win::fmOpenRead | win::fmShareDenyNone;
  if (file.Open() != 0) return false;
  const bool read = file.ReadIndNames(0) == 0;
  names.Level = file.Level;
  names.Indexes = file.IndexNames;
  QlnResult::Discard(file.Close(), QlnResult::ReadOnlyClose);
  const std::string bare = BareName(path);
  for (const std::string& name : names.Indexes) {
    std::string_view ext;
    for (std::string_view e : SystemIndexExts)
      if (QlnString::StrCmpIAnsi(name, Qln00::IndexFileName(bare, e, names.Level)) == 0) ext = e;
    names.SystemExts.push_back(ext);
  }
  return read;
}

// The files of the closed table at path named after it (those that
// exist), and with users its user index files too.
std::vector<std::string> OwnFiles(vlFileSystem::TvlFileSystem& fs, const std::string& dir, const std::string& path,
                                  const THeaderNames& names, bool users) {
  const std::string bare = BareName(path);
  std::vector<std::string> files{path};
  for (std::string_view e : {QlnRelation::MmoExt, QlnRelation::BlbExt, QlnDataFile::CinExt})
    files.push_back(dir + bare + std::string(e));
  for (size_t k = 0; k < names.Indexes.size(); ++k)
    if (users || !names.SystemExts[k].empty()) files.push_back(dir + names.Indexes[k]);
  std::erase_if(files, [&](const std::string& f) { return !fs.FileExists(f); });
  return files;
}

std::string RelTableName(const TQlnRelation& relation, uint16_t column) {
  std::string name;
  relation.CalcRelTableName(QlnString::LabString(relation.DataFile->Column(column).Name.View()), name);
  return name;
}

}  // namespace

int16_t TQlnSession::PrepareRelTables(TQlnRelation& old, TQlnRelation& temp,
                                      std::span<const QlnTypes::TQlnFieldSpec> fields, const std::string& dir,
                                      const std::string& language, vlFileSystem::TvlFileSystem& fs,
                                      QlnRestructure::TJournal& journal,
                                      std::vector<std::pair<std::string, std::string>>& moves,
                                      std::vector<std::string>& drops, bool& closed) {
  const auto same = [](const std::string& a, const std::string& b) { return QlnString::StrCmpIAnsi(a, b) == 0; };
  const auto among = [&](const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return same(n, name); });
  };
  auto fail = [&](int16_t error, const std::string& text) {
    SetLastError(error, text);
    return QlnCode::RestructureFailed;
  };
  // An old relation table that is copied or goes is closed first: the
  // old table's exclusive open keeps out even a read of its files, and
  // what this session still keeps of it goes to them. An undone
  // restructure opens it again.
  const auto CloseToCopy = [&](const std::string& table) {
    const TQlnRltnIdx open = FindRltnIdx(table);
    if (open == 0) return true;
    closed = true;
    return CloseRelation(open, rfmNone) == 0;
  };
  // The old relation tables there are.
  std::vector<std::string> oldTables;
  for (uint16_t c = 1; c <= old.DataFile->ColumnCount; ++c)
    if (old.DataFile->Column(c).DataType == QlnDataFile::ctRelation && fs.FileExists(dir + RelTableName(old, c)))
      oldTables.push_back(dir + RelTableName(old, c));
  // Each new relation column (the first ten) with its table and the old
  // table it takes: the one of its source column, else one of its name
  // that no column carries.
  struct TPlan {
    uint16_t Column;
    std::string Final, Source;
  };
  std::vector<TPlan> plans;
  std::vector<std::string> taken;
  for (uint16_t dc = 1; dc <= temp.DataFile->ColumnCount && plans.size() < MaxRelTables; ++dc) {
    if (temp.DataFile->Column(dc).DataType != QlnDataFile::ctRelation || dc > fields.size()) continue;
    TPlan plan{dc, dir + RelTableName(temp, dc), {}};
    const uint16_t sc = fields[dc - 1].FieldNo >= 1 ? old.GetFieldIndex(fields[dc - 1].FieldNo) : uint16_t{0};
    if (sc != 0 && old.DataFile->Column(sc).DataType == QlnDataFile::ctRelation) {
      const std::string source = dir + RelTableName(old, sc);
      if (among(oldTables, source) && !among(taken, source)) {
        plan.Source = source;
        taken.push_back(source);
      }
    }
    plans.push_back(plan);
  }
  for (TPlan& plan : plans)
    if (plan.Source.empty() && among(oldTables, plan.Final) && !among(taken, plan.Final)) {
      plan.Source = plan.Final;
      taken.push_back(plan.Final);
    }

  const int16_t level = temp.DataFile->Level;
  for (const TPlan& plan : plans) {
    if (!plan.Source.empty() && same(plan.Source, plan.Final)) continue;  // stays as it is
    // A file of the new name that is no relation table of the old table
    // belongs to someone else: it is never replaced by a new table.
    if (plan.Source.empty() && fs.FileExists(plan.Final) && !among(oldTables, plan.Final))
      return fail(QlnErr::TableFileAlreadyExists, plan.Final);
    THeaderNames names;
    if (!plan.Source.empty()) {
      if (!CloseToCopy(plan.Source) || !ReadHeaderNames(fs, plan.Source, names)) return fail(2, plan.Source);
    }
    // A relation table taken over keeps its level.
    const int16_t tableLevel = plan.Source.empty() ? level : names.Level;
    const std::string finalBase = BareName(plan.Final);
    const std::string base = QlnRestructure::TempBaseName(finalBase, tableLevel, GetHandle(), [&](const std::string& b) {
      return fs.FileExists(dir + b + std::string(QlnDataFile::RelExt));
    });
    if (base.empty()) return fail(QlnErr::TableFileAlreadyExists, plan.Final);
    const std::vector<std::string> made = FilesNamedAfter(dir, base, QlnDataFile::RelExt, tableLevel);
    for (const std::string& name : made)
      if (journal.AddTemp(name) != 0) return fail(QlnErr::WriteError, name);
    const std::string path = dir + base + std::string(QlnDataFile::RelExt);
    if (plan.Source.empty()) {
      const QlnTypes::TQlnFieldSpec& f = fields[plan.Column - 1];
      const std::string target(f.Specification, strnlen(f.Specification, sizeof f.Specification));
      if (CreateRelTable(path, old.DataFile->FileName, target, language, level) != 0)
        return QlnCode::RestructureFailed;
    } else {
      // The old relation table is copied under the temporary name with
      // the files named after it; its header names them by the new name.
      const std::string sourceBase = BareName(plan.Source);
      std::vector<std::string> finalNames = names.Indexes;
      bool copied = fs.CopyFile(plan.Source, path);
      for (std::string_view e : {QlnRelation::MmoExt, QlnRelation::BlbExt})
        if (copied && fs.FileExists(dir + sourceBase + std::string(e)))
          copied = fs.CopyFile(dir + sourceBase + std::string(e), dir + base + std::string(e));
      for (size_t k = 0; copied && k < names.Indexes.size(); ++k) {
        const std::string_view e = names.SystemExts[k];
        if (e.empty()) continue;
        copied = fs.CopyFile(dir + names.Indexes[k], dir + Qln00::IndexFileName(base, e, tableLevel));
        finalNames[k] = Qln00::IndexFileName(finalBase, e, tableLevel);
      }
      if (!copied) return fail(3, path);
      QlnDataFile::TQlnDataFile copy;
      copy.SetFileSystem(&fs);
      copy.SetFileName(path);
      copy.FileMode = win::fmOpenReadWrite | win::fmShareExclusive;
      if (copy.Open() != 0) return fail(2, path);
      copy.IndexNames = finalNames;
      const int16_t written = copy.WriteIndexNames();
      if (const int16_t closed = copy.Close(); written != 0 || closed != 0) return fail(3, path);
      // The old one goes with the old table; its user indexes stay for
      // the copy.
      for (const std::string& file : OwnFiles(fs, dir, plan.Source, names, false)) drops.push_back(file);
    }
    for (const std::string& file : made)
      if (fs.FileExists(file)) moves.emplace_back(file, FinalName(dir, file, base, finalBase, tableLevel));
  }
  // An old relation table that no new column takes goes with all its
  // files.
  for (const std::string& table : oldTables) {
    if (among(taken, table)) continue;
    THeaderNames names;
    if (!CloseToCopy(table) || !ReadHeaderNames(fs, table, names)) return fail(2, table);
    for (const std::string& file : OwnFiles(fs, dir, table, names, true)) drops.push_back(file);
  }
  if (!fs.CommitNow()) return fail(3, dir);
  return 0;
}

int16_t TQlnSession::AlterRelation(TQlnRltnIdx rltnIdx, const std::string& langDriver, const std::string& password,
                                   uint32_t key, int16_t level, std::span<const QlnTypes::TQlnFieldSpec> fields,
                                   const TProgress& progress) {
  ValuesNotCarried = 0;
  TQlnRelation* old = LiveRelation(rltnIdx);
  if (old == nullptr || old->BaseRltn != 0) {
    SetLastError(QlnErr::RelationHandleUsed, "");
    return QlnCode::RestructureFailed;
  }
  const std::string path = old->DataFile->GetFileName();
  if ((old->OpenMode & 0x0B) != 0x0B) {
    SetLastError(QlnErr::NoRestructureAccess, old->DataFile->FileName);
    return QlnCode::RestructureFailed;
  }
  if (GetRelationCount() + 2 > QlnRelation::MaxRltnIdx) {
    SetLastError(QlnErr::TooManyOpenTables, "");
    return QlnCode::RestructureFailed;
  }
  for (const QlnTypes::TQlnFieldSpec& f : fields)
    if (f.FieldNo > old->GetFieldCount()) {
      SetLastError(QlnErr::NotADataField, std::to_string(f.FieldNo));
      return QlnCode::RestructureFailed;
    }
  old->IncWaiters();
  if (!old->Check1Write()) {
    old->DecWaiters();
    old->LockRefused();
    return QlnCode::RestructureFailed;
  }
  const uint16_t oldMode = old->OpenMode;
  const std::string oldPassword = old->DataFile->Password.Str();
  const uint32_t oldKey = old->DataFile->Key;
  const bool wasPrimary = primary_ == rltnIdx;
  const int16_t newLevel = level >= 1 && level <= 3 ? level : 3;
  std::string dir, base, ext;
  QlnFile::FSplit(path, dir, base, ext);
  vlFileSystem::TvlFileSystem* dataFs = nullptr;
  const std::string journalPath = RestructureJournal(path, dataFs);
  QlnRestructure::TJournal journal(*Services->LockFileSystem, *dataFs, journalPath);
  const std::string tempBase = QlnRestructure::TempBaseName(base, newLevel, GetHandle(), [&](const std::string& b) {
    return dataFs->FileExists(dir + b + std::string(QlnDataFile::DatExt));
  });
  const std::vector<std::string> temps = FilesNamedAfter(dir, tempBase, QlnDataFile::DatExt, newLevel);

  TQlnRltnIdx tempIdx = 0;
  bool relTablesClosed = false;
  // Every failure before the commit: the temporary table goes, the old
  // one stays open as it was.
  auto undo = [&](int16_t code) {
    // A step that failed without naming its reason failed to write.
    if (Services->LastError == 0) SetLastError(QlnErr::WriteError, old->DataFile->FileName);
    if (tempIdx != 0 && IsValidRltnIdx(tempIdx))
      QlnResult::Discard(CloseRelation(tempIdx, rfmNone), "the temporary table is dropped with the restructure");
    if (journal.Begun()) journal.Abandon();
    if (TQlnRelation* r = LiveRelation(rltnIdx)) {
      QlnResult::Discard(r->EndWrite(), QlnRelation::AccessWroteNothing);
      // Relation tables closed to be copied are open again.
      if (relTablesClosed && OpenRelTables() == 0) CheckFiles(1);
    }
    return code;
  };
  // The temporary table's lock and record-move files lie where the old
  // table's do.
  std::string lockDir, lockBare, lockExt;
  QlnFile::FSplit(journalPath, lockDir, lockBare, lockExt);
  const std::vector<std::string> lockTemps{Services->LockFilePath(lockDir, tempBase + ".net"),
                                           Services->LockFilePath(lockDir, tempBase + ".mov")};
  SetLastError(0, "");
  if (tempBase.empty() || journal.Begin(temps, lockTemps) != 0) {
    SetLastError(QlnErr::TableInUse, old->DataFile->FileName);
    return undo(QlnCode::RestructureFailed);
  }
  if (GetRelationCount() == 1) Services->ResetLangDriver();
  std::string language = langDriver, newPassword = password;
  const std::string tempPath = dir + tempBase + std::string(QlnDataFile::DatExt);
  // Its relation tables are made below, under temporary names too.
  if (const int16_t r = CreateTable(tempPath, fields, language, newPassword, key, rfmNone, newLevel, nullptr); r != 0)
    return undo(r == QlnCode::InvalidIndexDefinition ? QlnCode::InvalidIndexDefinition : QlnCode::RestructureFailed);
  const int16_t tempHdl = OpenRelation(tempPath, newPassword, key, oldMode, false, true);
  if (tempHdl < 0) return undo(QlnCode::RestructureFailed);
  tempIdx = GetRltnIdx(tempHdl);
  TQlnRelation& temp = *GetRelation(tempIdx);

  // The map by the old columns the specifications name.
  TFieldMap map;
  std::vector<uint16_t> unmapped;  // old columns whose values find no place
  for (size_t i = 0; i < fields.size() && map.Count < MaxFieldMap; ++i) {
    if (fields[i].FieldNo < 1) continue;
    const uint16_t sc = old->GetFieldIndex(fields[i].FieldNo);
    const auto dc = static_cast<uint16_t>(i + 1);
    if (sc == 0 || dc > temp.DataFile->ColumnCount) continue;
    const uint8_t st = old->DataFile->Column(sc).DataType, dt = temp.DataFile->Column(dc).DataType;
    if (!CanConvert(st, dt)) {
      if (st != QlnDataFile::ctRelation) unmapped.push_back(sc);
      continue;
    }
    map.Src[map.Count] = sc;
    map.Dst[map.Count] = dc;
    ++map.Count;
  }

  // The copy, checked record by record against what was appended.
  CheckFiles(1);
  std::vector<uint64_t> digests;
  int16_t copyResult = 0;
  const int32_t records = old->DataFile->RecCount;
  const int32_t copied = CopyRecordsInto(old->GetRltnHdl(), tempHdl, "", &map, false, false, copyResult, progress,
                                         &digests);
  if (copyResult != 0 || copied != records || temp.DataFile->RecCount != records) {
    if (copyResult == 1) SetLastError(QlnErr::OperationCanceled, "");
    else if (copyResult < 0) SetLastError(QlnResult::ErrorNumber(copyResult), tempPath);
    return undo(QlnCode::RestructureFailed);
  }
  // Values of old columns the new columns cannot take.
  if (!unmapped.empty() && old->WaitRead() == 0) {
    for (int32_t r = 1; r <= records; ++r) {
      if (old->ReadRec(r) != 0) continue;
      for (uint16_t c : unmapped) {
        const uint8_t cls = ClassOf(old->DataFile->Column(c).DataType);
        int32_t block = 0;
        const bool chained = cls == clMemo || cls == clBlob || cls == clWideMemo;
        if (chained) old->DataFile->GetBlockIdx(old->DataFile->RecBuffer.data(), old->DataFile->VRecNr(c), block);
        if (chained ? block != 0 : !Text(*old, c).empty()) ++ValuesNotCarried;
      }
    }
    QlnResult::Discard(old->EndRead(), QlnNet::ReleaseOwed);
  }

  // The user indexes, built anew on the new columns under temporary names.
  std::vector<std::string> finalIndexNames(16);
  for (int slot = 1; slot <= old->IndexCount; ++slot) {
    const std::string& name = old->IndexNames[static_cast<size_t>(slot)];
    if (!QlnFile::TestExt(name, ".ind") || !old->CheckIndexOpen(slot, true)) continue;
    const QlnDataFile::TIndexVector& vector = old->IndexFiles[static_cast<size_t>(slot)]->Header.Vector;
    const std::string definition = TranslateIndex(vector, temp, map);
    if (definition.empty()) continue;
    const std::string indexBase = QlnRestructure::TempBaseName(base, newLevel, GetHandle(), [&](const std::string& b) {
      return dataFs->FileExists(dir + Qln00::IndexFileName(b, ".ind", newLevel));
    });
    if (indexBase.empty() || journal.AddTemp(dir + Qln00::IndexFileName(indexBase, ".ind", newLevel)) != 0)
      return undo(QlnCode::RestructureFailed);
    const bool unique = Qln00::IsUnique(vector) || old->IndexFiles[static_cast<size_t>(slot)]->Unique;
    const int16_t made = temp.CreateIndex(definition, indexBase, unique, nullptr);
    // An index that the new columns keep but that cannot be built stops
    // the restructure: it never loses an index silently.
    if (made != 0 && made != 1) return undo(QlnCode::RestructureFailed);
    finalIndexNames[temp.IndexCount] = name;
  }

  // The check: every record read back from the file against its digest.
  temp.DataFile->ClrCache();
  if (temp.WaitRead() != 0) return undo(QlnCode::RestructureFailed);
  bool same = temp.DataFile->DoGetFileSize() == 0 && temp.DataFile->RecCount == records;
  for (int32_t r = 1; same && r <= records; ++r)
    same = temp.DataFile->ReadRec(r) == 0 && RecordDigest(temp) == digests[static_cast<size_t>(r - 1)];
  QlnResult::Discard(temp.EndRead(), QlnNet::ReleaseOwed);
  if (!same) {
    SetLastError(QlnErr::ReadError, tempPath);
    return undo(QlnCode::RestructureFailed);
  }

  // The relation tables of the new structure, built beside the old ones.
  std::vector<std::pair<std::string, std::string>> relMoves;
  std::vector<std::string> relDrops;
  if (PrepareRelTables(*old, temp, fields, dir, language, *dataFs, journal, relMoves, relDrops, relTablesClosed) != 0)
    return undo(QlnCode::RestructureFailed);

  // The new table's header names its indexes by their final names.
  std::vector<std::string> names;
  for (int slot = 1; slot <= temp.IndexCount; ++slot) {
    const std::string& name = temp.IndexNames[static_cast<size_t>(slot)];
    const std::string final = !finalIndexNames[static_cast<size_t>(slot)].empty()
                                  ? finalIndexNames[static_cast<size_t>(slot)]
                                  : FinalName("", name, tempBase, base, newLevel);
    names.push_back(final.empty() ? name : final);
  }
  std::vector<std::pair<std::string, std::string>> moves;
  for (int slot = 1; slot <= temp.IndexCount; ++slot)
    if (!finalIndexNames[static_cast<size_t>(slot)].empty())
      moves.emplace_back(dir + temp.IndexNames[static_cast<size_t>(slot)], dir + finalIndexNames[static_cast<size_t>(slot)]);
  if (temp.WaitWrite() != 0) return undo(QlnCode::RestructureFailed);
  temp.DataFile->IndexNames = names;
  const int16_t written = temp.DataFile->WriteIndexNames();
  const int16_t ended = temp.EndWrite();
  if (written != 0 || ended != 0 || CloseRelation(tempIdx, rfmNone) != 0) return undo(QlnCode::RestructureFailed);
  tempIdx = 0;
  for (const std::string& file : temps)
    if (dataFs->FileExists(file)) {
      const std::string final = FinalName(dir, file, tempBase, base, newLevel);
      if (!final.empty()) moves.emplace_back(file, final);
    }

  // The relation tables move after the table.
  moves.insert(moves.end(), relMoves.begin(), relMoves.end());
  // The old table goes: its files (and those of its relation tables) that
  // the new ones do not replace are dropped.
  std::vector<std::string> drops;
  std::vector<std::string> oldFiles = TableFiles(*old);
  oldFiles.insert(oldFiles.end(), relDrops.begin(), relDrops.end());
  for (const std::string& file : oldFiles) {
    const auto sameFile = [&](const std::string& name) { return QlnString::StrCmpIAnsi(name, file) == 0; };
    const bool replaced = std::any_of(moves.begin(), moves.end(), [&](const auto& m) { return sameFile(m.second); });
    if (!replaced && std::none_of(drops.begin(), drops.end(), sameFile)) drops.push_back(file);
  }
  // The old table's access only kept other writers out.
  QlnResult::Discard(old->EndWrite(), QlnRelation::AccessWroteNothing);
  // Its cursors learn of the change through the closing and reopening of
  // its slot.
  if (CloseRelation(rltnIdx, rfmAll) != 0 || journal.Commit(moves, drops) != 0) {
    if (Services->LastError == 0) SetLastError(QlnErr::WriteError, path);
    journal.Abandon();
    // The old table opens again under its handle: now, or when the open
    // fails too, at the next use of the handle. The swap's failure stays
    // the last error.
    if (GetRelation(rltnIdx) == nullptr) {
      const int16_t error = Services->LastError;
      const std::string text = Services->LastErrorText;
      owedReopens_[rltnIdx - 1] = TOwedReopen{path, oldPassword, oldKey, oldMode, wasPrimary};
      QlnResult::Discard(ReopenOwed(rltnIdx), "a table that does not open now opens at the next use of its handle");
      Services->LastError = error;
      Services->LastErrorText = text;
    }
    return QlnCode::CannotDeleteRelation;
  }
  // The change stands from here on. The table keeps its index: when it
  // does not open again now, the next use of its handle opens it.
  owedReopens_[rltnIdx - 1] = TOwedReopen{path, newPassword, key, oldMode, wasPrimary};
  // A rename or deletion that fails now is left to the next open of the
  // table (the next use of its handle among them, once the journal is let
  // go), which finishes the swap: the last error says so. A caller told of
  // a failure would restructure the new table again.
  if (journal.Finish() != 0) {
    SetLastError(QlnErr::RelationHandleUsed, path);
    return 0;
  }
  QlnResult::Discard(ReopenOwed(rltnIdx), "a table that does not open now opens at the next use of its handle");
  return 0;
}

bool TQlnSession::ReopenOwed(TQlnRltnIdx rltnIdx) {
  if (rltnIdx < 1 || rltnIdx > owedReopens_.size() || !owedReopens_[rltnIdx - 1]) return false;
  const TOwedReopen owed = *owedReopens_[rltnIdx - 1];
  // The open may take the slot itself.
  owedReopens_[rltnIdx - 1].reset();
  const int16_t handle = OpenRelation(owed.path, owed.password, owed.key, owed.mode, true, true);
  if (handle < 0) {
    if (Services->LastError == 0) SetLastError(QlnErr::RelationHandleUsed, owed.path);
    owedReopens_[rltnIdx - 1] = owed;
    return false;
  }
  MoveRelationBack(GetRltnIdx(handle), rltnIdx, owed.primary);
  return true;
}

bool TQlnSession::ForgetReopen(TQlnRltnIdx rltnIdx) {
  if (rltnIdx < 1 || rltnIdx > owedReopens_.size() || !owedReopens_[rltnIdx - 1]) return false;
  owedReopens_[rltnIdx - 1].reset();
  return true;
}

void TQlnSession::MoveRelationBack(TQlnRltnIdx now, TQlnRltnIdx former, bool primary) {
  if (now != former && GetRelation(former) == nullptr) {
    SetRelation(former, RemoveRelation(now));
    CheckFiles(1);
  }
  if (primary) primary_ = former;
}

// --- Field lookup and the record copy of the expression language

bool TQlnSession::FindField(const std::string& name, TQlnRltnIdxSet relations, TQlnRltnIdx& rltnIdx,
                            int16_t& fieldNo) {
  const size_t point = name.find('.');
  if (point != std::string::npos) {
    rltnIdx = FindRltnIdx(name.substr(0, point));
    if (rltnIdx == 0 || !QlnServices::InSetRltnIdx(rltnIdx, relations)) return false;
    fieldNo = static_cast<int16_t>(GetRelation(rltnIdx)->FindField(name.substr(point + 1)));
    return fieldNo > 0;
  }
  for (TQlnRltnIdx i = 1; i <= QlnRelation::MaxRltnIdx; ++i) {
    if (!QlnServices::InSetRltnIdx(i, relations) || !IsValidRltnIdx(i)) continue;
    if (const uint16_t f = GetRelation(i)->FindField(name); f > 0) {
      rltnIdx = i;
      fieldNo = static_cast<int16_t>(f);
      return true;
    }
  }
  return false;
}

void DoSetRecord(int16_t srcHdl, int16_t dstHdl) {
  if (Sessions == nullptr || srcHdl <= 0 || dstHdl <= 0) return;
  const int16_t sessionHandle = QlnRelation::TRelationList::GetSessionHandle(srcHdl);
  if (sessionHandle != QlnRelation::TRelationList::GetSessionHandle(dstHdl) ||
      !Sessions->ValidSessionHdl(sessionHandle))
    return;
  TQlnSession& session = *Sessions->GetSession(sessionHandle);
  if (!session.IsValidRltnIdx(TQlnSession::GetRltnIdx(srcHdl)) ||
      !session.IsValidRltnIdx(TQlnSession::GetRltnIdx(dstHdl)))
    return;
  TFieldMap map;
  session.BuildFieldMap(srcHdl, dstHdl, map, true);
  session.GetRelation(TQlnSession::GetRltnIdx(dstHdl))->DataFile->NewDat();
  // A memo or blob value that cannot be written ends the copy: the record
  // keeps the values copied so far, as the copy answers nothing.
  int16_t failed = 0;
  for (uint16_t pass = 1; pass <= 3 && failed == 0; ++pass) session.CopyFields(srcHdl, dstHdl, map, pass, failed);
}

}  // namespace QlnSession
