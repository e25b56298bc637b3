// The hooks the engine interface installs into the expression language, so
// that the table built-ins reach table handles, marks, blobs and programs:
// new and freed table handles (and PlaySound's handle), the edit check of
// EditOn, the mark count of NMarks, EmbedBlob, ExecProg's program texts,
// and the full-text scans (ScanRecs, ScanRec) and keyword search
// (MarkTable), the whole-table dBase conversions (DatToDbf, DbfToDat), the
// HTML form of a memo (Memo2Html), the sound player (PlaySound), and the
// filter marks ("stars") of the last table handle on a relation.
#include <strings.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <memory>
#include <string>

#include "expressions/Qln02.h"
#include "expressions/QlnSolver.h"
#include "expressions/QlnTableBuiltIns.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnText.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "platform/WinFiles.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sessions/QlnFullTextBuild.h"
#include "sessions/QlnFullTextSearch.h"
#include "sessions/QlnFullTextWords.h"
#include "sql/QlnDBase.h"
#include "sql/QlnEng.h"

namespace QlnEng {

namespace {

using QlnRelation::TQlnRelation;

// The relation of a valid relation handle, else nullptr.
TQlnRelation* RelationOf(int16_t rltnHdl) {
  if (QlnRelation::DF == nullptr || !QlnRelation::DF->IsValidRltnHdl(rltnHdl)) return nullptr;
  return QlnRelation::DF->GetRelation(rltnHdl);
}

// The open session of a relation handle, else nullptr.
QlnSession::TQlnSession* SessionOf(int16_t rltnHdl) {
  return RelationOf(rltnHdl) == nullptr ? nullptr : OpenSession(QlnRelation::TRelationList::GetSessionHandle(rltnHdl));
}

// Nested program texts (a program that runs itself through ExecProg)
// deeper than this end with error 60, "Expression too complex".
constexpr int kMaxTextNesting = 16;

// Engine errors of the hooks: 58 "Table name expected", 3 a file that
// cannot be created or written, 44 a column value that is not what the
// built-in needs, 1 no sound player installed by the host.
int textNesting = 0;

// The type index of an embedded file's extension (letter case ignored);
// 0 for any other.
int BlobTypeIndex(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  const size_t slash = fileName.find_last_of("\\/");
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return 0;
  const std::string ext = fileName.substr(dot, 16);
  static constexpr struct {
    const char* ext;
    int index;
  } kTypes[] = {{".BMP", 1}, {".DIB", 1}, {".PCX", 2}, {".WAV", 3}, {".WMF", 4},
                {".GIF", 5}, {".JPG", 6}, {".JPEG", 6}};
  for (const auto& t : kTypes)
    if (strcasecmp(ext.c_str(), t.ext) == 0) return t.index;
  return 0;
}

// The whole content of a regular file (the platform refuses directories
// and devices): false when it cannot be opened or read.
bool ReadWholeFile(const std::string& fileName, std::string& data, int64_t& size) {
  const win::Handle h = win::FileOpen(fileName, win::fmOpenRead | win::fmShareDenyNone);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  size = win::GetFileSize(h);
  bool ok = size >= 0 && size <= INT32_MAX - 2;
  constexpr int32_t kBlock = 32767;
  std::string block(kBlock, '\0');
  for (int32_t n = kBlock; ok && n == kBlock;) {
    n = win::FileRead(h, block.data(), kBlock);
    if (n < 0 || data.size() + static_cast<size_t>(n) > static_cast<size_t>(INT32_MAX - 2)) ok = false;
    if (ok) data.append(block, 0, static_cast<size_t>(n));
  }
  QlnResult::Discard(win::FileClose(h), QlnResult::ReadOnlyClose);
  return ok;
}

// The host's sound player (QlnSetPlaySoundCallback); none at start.
TQlnPlaySoundCallback soundPlayer = nullptr;

// Text as HTML: "&", "<", ">" and '"' as entities.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

int16_t DoNewTableHdl(int16_t rltnHdl) {
  const int16_t handle = QlnTableCreate(rltnHdl);
  if (handle <= 0) return handle;
  // The new handle starts on the record the expression looks at.
  QlnBrowser::TQlnBrowser& cursor = *QlnBrowser::GetBrowser(handle);
  const TQlnRelation& relation = *RelationOf(rltnHdl);
  if (cursor.RecBuffer.size() == relation.DataFile->RecBuffer.size()) {
    cursor.RecBuffer = relation.DataFile->RecBuffer;
    cursor.CurRecNo = relation.DataFile->CurRecNo;
  }
  return handle;
}

void DoDeleteTableHdl(int16_t tableHdl) { QlnTableDelete(tableHdl); }

// The cursor (table cursor or result set) with the highest table handle
// open on a relation; 0 when there is none.
int16_t DoGetTableHdl(int16_t rltnHdl) {
  if (RelationOf(rltnHdl) == nullptr) return 0;
  for (int16_t h = QlnCursor::MaxTableHandles; h >= 1; --h) {
    QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(h);
    if (cursor != nullptr && cursor->Alive() && cursor->RltnHdl == rltnHdl) return h;
  }
  return 0;
}

int32_t DoTableMarkCount(int16_t rltnHdl) {
  const int16_t h = DoGetTableHdl(rltnHdl);
  return h == 0 ? -1 : QlnCursor::GetCursor(h)->AccessMarks.Count;
}

namespace {

// The table cursor whose filter marks the star hooks use; nullptr when the
// lookup names none or a result set.
QlnBrowser::TQlnBrowser* StarCursor(int16_t rltnHdl) {
  const int16_t h = Qln02::TableHdlOf(rltnHdl);
  return QlnBrowser::ValidTableHdl(h) ? QlnBrowser::GetBrowser(h) : nullptr;
}

}  // namespace

int16_t DoPutStars(int16_t rltnHdl, const double* values, int16_t count) {
  QlnBrowser::TQlnBrowser* cursor = StarCursor(rltnHdl);
  if (cursor == nullptr) return 0;
  QlnMarks::DeleteMarks(cursor->FilterMarks);
  for (int16_t i = 0; values != nullptr && i < count; ++i) {
    const double v = std::nearbyint(values[i]);
    // A value that is no record number ends the list as 0 does.
    if (!(v >= 1 && v <= INT32_MAX)) break;
    if (QlnMarks::SetMark(cursor->FilterMarks, static_cast<int32_t>(v)) != 0) break;
  }
  return 0;
}

int16_t DoGetStars(int16_t rltnHdl, double* values, int16_t count) {
  if (values == nullptr || count <= 0) return 0;
  std::fill(values, values + count, 0.0);
  QlnBrowser::TQlnBrowser* cursor = StarCursor(rltnHdl);
  if (cursor == nullptr) return 0;
  int16_t i = 0;
  for (const QlnMarks::TMarkItem* m = cursor->FilterMarks.First; m != nullptr && i < count; m = m->Next)
    values[i++] = m->RecNo;
  return 0;
}

int32_t DoGetStarNum(int16_t rltnHdl) {
  QlnBrowser::TQlnBrowser* cursor = StarCursor(rltnHdl);
  return cursor == nullptr ? -1 : cursor->FilterMarks.Count;
}

bool DoIsStar(int16_t rltnHdl, int32_t recNo) {
  QlnBrowser::TQlnBrowser* cursor = StarCursor(rltnHdl);
  if (cursor == nullptr) return false;
  return QlnMarks::TestMark(cursor->FilterMarks, recNo == 0 ? cursor->CurRecNo : recNo);
}

int32_t DoEmbedBlob(int16_t rltnHdl, uint16_t fieldNo, const std::string& fileName) {
  const int typeIndex = BlobTypeIndex(fileName);
  TQlnRelation* relation = RelationOf(rltnHdl);
  if (typeIndex == 0 || relation == nullptr) return 0;
  const int32_t recNo = relation->DataFile->CurRecNo;
  if (recNo == 0) return 0;
  std::string data(2, '\0');
  data[0] = static_cast<char>(2 * typeIndex);
  int64_t size = 0;
  if (!ReadWholeFile(fileName, data, size)) return 0;
  if (relation->CheckEdit() < 0) return 0;
  // A new chain of its own; the record on disk names it once written, and
  // the chain it replaces is freed only then.
  bool stored = relation->WriteBlobData(nullptr, fieldNo, data) == 0;
  if (stored && QlnTableBuiltIns::ModifyRecord(*relation, recNo, true) != 0) {
    relation->FreeNewChains();
    stored = false;
  }
  relation->EndEdit();
  return stored ? static_cast<int32_t>(size) : 0;
}

int16_t DoExecText(int16_t sessionHdl, const QlnText::TTextZeile* text) {
  QlnSession::TQlnSession* session = OpenSession(sessionHdl);
  if (session == nullptr) return 58;
  if (textNesting >= kMaxTextNesting) return 60;
  std::u16string source;
  for (const QlnText::TTextZeile* line = text; line != nullptr; line = line->Next) {
    if (!source.empty()) source += u"\r\n";
    source += rtl::AnsiToWide(QlnText::LineText(*line));
  }
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  if (const int16_t e = session->Services->Coder->Transform(session->GetFileNo(), code, tables, source); e != 0)
    return QlnResult::NegatedCode(e);
  ++textNesting;
  QlnVariant::TQlnVariant value;
  int16_t r = 0;
  const rtl::TScopeExit nested([&] { --textNesting; });
  r = SolveTokens(*session, code, value);
  return r == QlnCode::Internal ? int16_t{0} : r;
}

int16_t DoMarkTable(const QlnTableBuiltIns::TMarkRequest& request) {
  QlnSession::TQlnSession* session = SessionOf(request.RltnHdl);
  if (session == nullptr || request.KeywordTable < 1 || request.KeywordTable > QlnRelation::MaxRltnIdx) return QlnCode::InvalidRltnHdl;
  return QlnFullTextSearch::MarkRecordsNew(
      request.RltnHdl, session->CalcRltnHdl(static_cast<QlnServices::TQlnRltnIdx>(request.KeywordTable)),
      request.Search.substr(0, 255), request.First.substr(0, 255), request.Second.substr(0, 3), request.RelTables,
      request.Mode);
}

int16_t DoScanRecords(const QlnTableBuiltIns::TScanRequest& request) {
  QlnSession::TQlnSession* session = SessionOf(request.RltnHdl);
  const auto valid = [&](int16_t idx) { return idx >= 1 && idx <= QlnRelation::MaxRltnIdx; };
  if (session == nullptr || !valid(request.RelTable) || !valid(request.KeywordTable)) return QlnCode::InvalidRltnHdl;
  // A read-only session writes no full-text entries.
  if (session->ReadOnly) return QlnCode::ReadOnly;
  const QlnServices::TQlnRltnIdx rltnIdx = QlnSession::TQlnSession::GetRltnIdx(request.RltnHdl);
  QlnFullTextBuild::TScanParams params;
  // The built-in hands over the compiled column list of Fields(...): its
  // text again, compiled column by column.
  uint16_t textPos = 0;
  const std::string fields = session->Services->Coder->Reconvert(request.Fields, 1, 0, textPos);
  if (const int16_t e = QlnFullTextBuild::CompileColumns(*session, rltnIdx, fields, params.Columns); e != 0)
    return QlnResult::NegatedCode(e);
  params.ExtraWordChars = request.Separator.substr(0, 255);
  params.MaxFrequency = request.Maximum == INT32_MAX ? 0 : request.Maximum;
  const std::vector<std::string> stopWords = QlnFullTextWords::ReadContraIndex(request.StopWordFile);
  params.StopWords = &stopWords;
  params.Options = static_cast<uint16_t>(request.Option);
  params.FileDirectory = session->FullTextFileDirectory;
  const auto relTable = static_cast<QlnServices::TQlnRltnIdx>(request.RelTable);
  const auto keywordTable = static_cast<QlnServices::TQlnRltnIdx>(request.KeywordTable);
  const int32_t r = request.AllRecords
                        ? QlnFullTextBuild::ScanRecsNew(*session, rltnIdx, relTable, keywordTable, params)
                        : QlnFullTextBuild::ScanRecNew(*session, rltnIdx, relTable, keywordTable, params);
  return static_cast<int16_t>(std::clamp<int32_t>(r, INT16_MIN, INT16_MAX));
}

int16_t DoMemo2Html(int16_t rltnHdl, uint16_t fieldNo, const std::array<std::string, 5>& texts) {
  TQlnRelation* relation = RelationOf(rltnHdl);
  if (relation == nullptr) return QlnErr::TableNameExpected;
  if (texts[0].empty()) return QlnErr::WriteError;
  int32_t block = 0;
  relation->DataFile->GetBlockIdx(relation->DataFile->RecBuffer.data(), fieldNo, block);
  QlnText::TTextZeile* lines = nullptr;
  if (const int16_t e = relation->ReadMemoTextList(block, lines); e != 0) {
    QlnText::LoescheText(lines);
    return QlnResult::ErrorNumber(e);
  }
  const std::string lineBreak = texts[4].empty() ? std::string("<br>") : texts[4];
  std::string html = "<html><head><title>" + HtmlEscaped(texts[1]) + "</title></head><body>\r\n" + texts[2] + "\r\n";
  for (const QlnText::TTextZeile* line = lines; line != nullptr; line = line->Next) {
    html += HtmlEscaped(QlnText::LineText(*line));
    if (line->Next != nullptr) html += lineBreak + "\r\n";
  }
  QlnText::LoescheText(lines);
  html += "\r\n" + texts[3] + "\r\n</body></html>\r\n";
  const win::Handle h = win::FileCreate(texts[0]);
  if (h == win::INVALID_HANDLE_VALUE) return QlnErr::WriteError;
  const bool written = win::FileWriteAt(h, 0, html.data(), static_cast<int32_t>(html.size())) ==
                       static_cast<int32_t>(html.size());
  const bool closed = win::FileClose(h);
  return written && closed ? int16_t{0} : QlnErr::WriteError;
}

int16_t DoPlaySound(int16_t tableHdl, const std::string& columnName) {
  QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
  TQlnRelation* relation = cursor == nullptr ? nullptr : cursor->Relation();
  if (relation == nullptr) return QlnErr::TableNameExpected;
  const uint16_t field = relation->FindField(columnName.substr(0, 255));
  std::string data;
  if (field == 0 || relation->ReadBlobData(cursor->RecBuffer.data(), field, data) != 0) return QlnErr::TypeMismatch;
  // A sound stored by EmbedBlob: type word 6 (".WAV"), then the file.
  if (data.size() < 2 || static_cast<uint8_t>(data[0]) != 6 || data[1] != 0) return QlnErr::TypeMismatch;
  if (soundPlayer == nullptr) return QlnErr::CannotOpenTable;
  return soundPlayer(data.data() + 2, static_cast<int32_t>(data.size() - 2));
}

void SetSoundPlayer(TQlnPlaySoundCallback player) { soundPlayer = player; }

void InstallHooks() {
  QlnTableBuiltIns::NewTableHdl = DoNewTableHdl;
  QlnTableBuiltIns::DeleteTableHdl = DoDeleteTableHdl;
  QlnTableBuiltIns::CheckLocalEdit = DoCheckLocalEdit;
  QlnTableBuiltIns::TableMarkCount = DoTableMarkCount;
  QlnTableBuiltIns::PutStars = DoPutStars;
  QlnTableBuiltIns::GetStars = DoGetStars;
  QlnTableBuiltIns::GetStarNum = DoGetStarNum;
  QlnTableBuiltIns::IsStar = DoIsStar;
  Qln02::GetTableHdl = DoGetTableHdl;
  QlnTableBuiltIns::EmbedBlob = DoEmbedBlob;
  QlnTableBuiltIns::ExecText = DoExecText;
  QlnTableBuiltIns::MarkTable = DoMarkTable;
  QlnTableBuiltIns::ScanRecords = DoScanRecords;
  QlnTableBuiltIns::Memo2Html = [](int16_t rltnHdl, uint16_t fieldNo, const std::array<std::string, 5>& texts,
                                   const std::string&) { return DoMemo2Html(rltnHdl, fieldNo, texts); };
  QlnTableBuiltIns::PlaySound = DoPlaySound;
  // The built-ins' option is the number of columns written (all: 0).
  QlnTableBuiltIns::Dat2Dbf = [](int16_t sessionHdl, const std::string& tableName, const std::string& dbfName,
                                 int16_t option) {
    return QlnDBase::Dat2Dbf(sessionHdl, tableName, dbfName, option, {});
  };
  QlnTableBuiltIns::Dbf2Dat = [](int16_t sessionHdl, const std::string& dbfName, const std::string& tableName) {
    return QlnDBase::Dbf2Dat(sessionHdl, dbfName, tableName, true, {});
  };
}

void RemoveHooks() {
  QlnTableBuiltIns::NewTableHdl = nullptr;
  QlnTableBuiltIns::DeleteTableHdl = nullptr;
  QlnTableBuiltIns::CheckLocalEdit = nullptr;
  QlnTableBuiltIns::TableMarkCount = nullptr;
  QlnTableBuiltIns::PutStars = nullptr;
  QlnTableBuiltIns::GetStars = nullptr;
  QlnTableBuiltIns::GetStarNum = nullptr;
  QlnTableBuiltIns::IsStar = nullptr;
  Qln02::GetTableHdl = nullptr;
  QlnTableBuiltIns::EmbedBlob = nullptr;
  QlnTableBuiltIns::ExecText = nullptr;
  QlnTableBuiltIns::MarkTable = nullptr;
  QlnTableBuiltIns::ScanRecords = nullptr;
  QlnTableBuiltIns::Memo2Html = nullptr;
  QlnTableBuiltIns::PlaySound = nullptr;
  QlnTableBuiltIns::Dat2Dbf = nullptr;
  QlnTableBuiltIns::Dbf2Dat = nullptr;
}

}  // namespace QlnEng

extern "C" void QlnSetPlaySoundCallback(TQlnPlaySoundCallback Callback) { QlnEng::SetSoundPlayer(Callback); }
