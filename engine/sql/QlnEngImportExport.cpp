// The export and import family of the engine interface and the whole-table
// dBase conversions.
//
// An engine table imported from is opened with the password and key the
// caller gives (a table with a password opens only with it).
//
// Each export or import call makes its external table, gives it the file
// name the caller names and its settings, runs the export or import engine
// (QlnImportExport) with the cursor and frees the table. The file is the
// caller's choice: writing or reading it is the call's job.
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnDBase.h"
#include "sql/QlnEng.h"
#include "sql/QlnExtQlnTable.h"
#include "sql/QlnExtTable.h"
#include "sql/QlnImportExport.h"
#include "sql/QlnXmlTable.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"

namespace {

using QlnCursor::TQlnCursor;
using QlnEng::InScanProgress;
using QlnEng::InText;

// Engine error 36: an argument the call cannot take (a column map).

// The formats QlnFileGetColumnNames reads (TQlnTableFormat's numbers) and
// how much of a text file it reads at most.
constexpr uint8_t kFormatDBase = 0;
constexpr uint8_t kFormatText = 1;
constexpr int64_t kPreviewBytes = 65536;

// A GUID column goes into an XML data packet as a string of this width.
constexpr int32_t kGuidTextWidth = 38;

QlnExtTable::TQlnCharSet InCharSet(uint8_t charSet) {
  return charSet == QlnExtTable::tcsOem ? QlnExtTable::tcsOem : QlnExtTable::tcsAnsi;
}

// A delimited text file as the caller names it.
void SetUpTextTable(QlnExtTable::TPlainTextTable& table, const char* fileName, char separator, char quote,
                    uint8_t header, uint8_t charSet) {
  table.SetTableName(InText(fileName));
  table.Separator = separator;
  table.Quote = quote;
  table.Header = header != 0;
  table.CharSet = InCharSet(charSet);
}

// Declares one column per column of the cursor of tableHdl (none for a
// handle that names no cursor: the export engine then answers -101).
// declare(name, spec) declares one.
template <class Declare>
void DeclareColumns(int16_t tableHdl, Declare&& declare) {
  TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
  if (cursor == nullptr || !cursor->Alive()) return;
  for (int16_t i = 1; i <= cursor->GetCountFields(); ++i) {
    QlnTypes::TQlnFieldSpec spec;
    std::string name;
    if (cursor->GetFieldSpec(i, spec) != 0 || cursor->GetFieldName(i, name) != 0) continue;
    declare(name, spec);
  }
}

// Engine errors: 3 the file cannot be created, 2 it cannot be read.

// Records an engine error as the last error of the session of sessHdl.
void RecordError(int16_t sessHdl, int16_t error, const std::string& text) {
  if (QlnSession::TQlnSession* session = QlnEng::OpenSession(sessHdl); session != nullptr)
    session->Services->SetLastError(error, text);
}

// Runs body (which answers the export's or import's result) for a live
// cursor of tableHdl (Cursor: TQlnCursor for any cursor, TQlnBrowser for
// table cursors only; the handle checks of QlnEng.h); an external table's
// failure outside the engine's run answers failCode (-204, -205) with its
// code as the last error. A file without a name is refused (failCode, last
// error 3 or 2): no file named only by its extension is made or read in
// the current directory.
template <class Cursor, class Body>
int32_t Transfer(int16_t tableHdl, const char* fileName, int32_t failCode, Body&& body) {
  const int16_t sessHdl = QlnEng::TableSessionHdl(tableHdl);
  return QlnEng::WithLiveCursor<Cursor, int32_t>(tableHdl, [&](Cursor&) -> int32_t {
    if (fileName == nullptr || *fileName == '\0') {
      RecordError(sessHdl, failCode == QlnCode::ExportFailed ? QlnErr::WriteError : QlnErr::ReadError, "");
      return failCode;
    }
    try {
      return body();
    } catch (const QlnExtTable::ETable& e) {
      if (e.Code > 0) RecordError(sessHdl, e.Code, e.what());
      return failCode;
    } catch (const std::exception& e) {
      // Any other failure of the file (a write that failed) is the call's
      // failure too.
      QlnEng::RecordException(sessHdl, e.what());
      return failCode;
    }
  }, QlnCode::Unspecified);
}

template <class Cursor = TQlnCursor, class Body>
int32_t Export(int16_t tableHdl, const char* fileName, Body&& body) {
  return Transfer<Cursor>(tableHdl, fileName, QlnCode::ExportFailed, body);
}

template <class Body>
int32_t ImportInto(int16_t tableHdl, const char* fileName, Body&& body) {
  return Transfer<QlnBrowser::TQlnBrowser>(tableHdl, fileName, QlnCode::ImportFailed, body);
}

// Runs an import of table into the cursor of tableHdl with the caller's
// column map (mapCount entries).
int32_t Import(int16_t tableHdl, QlnExtTable::TExternalTable& table, uint8_t mode, const int16_t* map,
               int32_t mapCount, const uint16_t* condition, uint8_t useTransaction, TQlnProgressCallback progress,
               int32_t* errorCount) {
  if (mapCount < 0 || (mapCount > 0 && map == nullptr)) {
    RecordError(QlnEng::TableSessionHdl(tableHdl), QlnErr::InvalidAccess, "");
    return QlnCode::ImportFailed;
  }
  int32_t errors = 0;
  const int32_t r = QlnImportExport::ImportTable(
      tableHdl, table, static_cast<QlnImportExport::TQlnBatchMode>(mode), std::vector<int16_t>(map, map + mapCount),
      QlnEng::InWide(condition), useTransaction != 0, InScanProgress(progress), errors);
  if (errorCount != nullptr) *errorCount = errors;
  return r;
}

QlnDBase::TProgress InDBaseProgress(TQlnProgressCallback progress) { return QlnEng::InProgress(progress); }

}  // namespace

extern "C" {

int32_t QlnTableExportToQln(int16_t TableHdl, const char* FileName, const uint16_t* Condition,
                            TQlnProgressCallback Progress) {
  return Export(TableHdl, FileName, [&]() -> int32_t {
    QlnExtQlnTable::TExtQlnTable table(QlnEng::TableSessionHdl(TableHdl));
    table.SetTableName(InText(FileName));
    DeclareColumns(TableHdl, [&](const std::string&, const QlnTypes::TQlnFieldSpec& spec) { table.AddFieldSpec(spec); });
    return QlnImportExport::ExportTable(TableHdl, table, QlnEng::InWide(Condition), InScanProgress(Progress));
  });
}

int32_t QlnTableExportToSdf(int16_t TableHdl, const char* FileName, char Separator, char Quote, uint8_t Header,
                            uint8_t CharSet, const uint16_t* Condition, TQlnProgressCallback Progress) {
  return Export(TableHdl, FileName, [&]() -> int32_t {
    QlnExtTable::TPlainTextTable table;
    SetUpTextTable(table, FileName, Separator, Quote, Header, CharSet);
    DeclareColumns(TableHdl, [&](const std::string& name, const QlnTypes::TQlnFieldSpec& spec) {
      table.AddColumn(name, spec.DataType, spec.Size);
    });
    return QlnImportExport::ExportTable(TableHdl, table, QlnEng::InWide(Condition), InScanProgress(Progress));
  });
}

int32_t QlnTableExportToDBase(int16_t TableHdl, const char* FileName, uint8_t CharSet, const uint16_t* Condition,
                              TQlnProgressCallback Progress) {
  return Export<QlnBrowser::TQlnBrowser>(TableHdl, FileName, [&]() -> int32_t {
    QlnDBase::TDBaseTable table;
    table.SetTableName(InText(FileName));
    table.CharSet = InCharSet(CharSet);
    table.CopyQlnStructure(QlnCursor::GetCursor(TableHdl)->RltnHdl);
    return QlnImportExport::ExportTable(TableHdl, table, QlnEng::InWide(Condition), InScanProgress(Progress));
  });
}

int32_t QlnTableExportToMyBase(int16_t TableHdl, const char* FileName, const uint16_t* Condition,
                               TQlnProgressCallback Progress) {
  return Export(TableHdl, FileName, [&]() -> int32_t {
    QlnXmlTable::TXmlTable table;
    table.SetTableName(InText(FileName));
    DeclareColumns(TableHdl, [&](const std::string& name, const QlnTypes::TQlnFieldSpec& spec) {
      if (spec.DataType == QlnDataFile::ctGuid) table.AddColumn(name, QlnDataFile::ctString, kGuidTextWidth);
      else table.AddColumn(name, spec.DataType, spec.Size);
    });
    return QlnImportExport::ExportTable(TableHdl, table, QlnEng::InWide(Condition), InScanProgress(Progress));
  });
}

int32_t QlnTableImportFromQln(int16_t TableHdl, const char* FileName, const char* Password, int32_t Key, uint8_t Mode,
                              const int16_t* Map, int32_t MapCount, const uint16_t* Condition, uint8_t UseTransaction,
                              TQlnProgressCallback Progress, int32_t* ErrorCount) {
  return ImportInto(TableHdl, FileName, [&]() -> int32_t {
    // The cursor's own table as the source would wait for the write lock
    // the import itself holds.
    const QlnBrowser::TQlnBrowser& browser = *QlnBrowser::GetBrowser(TableHdl);
    if (browser.Alive() && browser.Session->NamesTable(InText(FileName), browser.RltnIdx)) {
      QlnCursor::Refuse(*browser.Session->Services, "A table cannot be imported into itself");
      return QlnCode::ImportFailed;
    }
    QlnExtQlnTable::TExtQlnTable table(QlnEng::TableSessionHdl(TableHdl));
    table.SetTableName(InText(FileName));
    table.SetPassword(InText(Password));
    table.SetCode(static_cast<uint32_t>(Key));
    return Import(TableHdl, table, Mode, Map, MapCount, Condition, UseTransaction, Progress, ErrorCount);
  });
}

int32_t QlnTableImportFromSdf(int16_t TableHdl, const char* FileName, uint8_t Mode, char Separator, char Quote,
                              uint8_t Header, uint8_t CharSet, const int16_t* Map, int32_t MapCount,
                              const uint16_t* Condition, uint8_t UseTransaction, TQlnProgressCallback Progress,
                              int32_t* ErrorCount) {
  return ImportInto(TableHdl, FileName, [&]() -> int32_t {
    QlnExtTable::TPlainTextTable table;
    SetUpTextTable(table, FileName, Separator, Quote, Header, CharSet);
    return Import(TableHdl, table, Mode, Map, MapCount, Condition, UseTransaction, Progress, ErrorCount);
  });
}

int32_t QlnTableImportFromDBase(int16_t TableHdl, const char* FileName, uint8_t Mode, uint8_t CharSet,
                                const int16_t* Map, int32_t MapCount, const uint16_t* Condition,
                                uint8_t UseTransaction, TQlnProgressCallback Progress, int32_t* ErrorCount) {
  return ImportInto(TableHdl, FileName, [&]() -> int32_t {
    QlnDBase::TDBaseTable table;
    table.SetTableName(InText(FileName));
    table.CharSet = InCharSet(CharSet);
    return Import(TableHdl, table, Mode, Map, MapCount, Condition, UseTransaction, Progress, ErrorCount);
  });
}

int32_t QlnFileGetColumnNames(const char* FileName, uint8_t Format, char Separator, char Quote, uint8_t CharSet,
                              char* Buffer, int32_t Size) {
  return QlnEng::Guard<int32_t>(0, QlnCode::ImportFailed, [&]() -> int32_t {
    if (FileName == nullptr || *FileName == '\0') return QlnCode::ImportFailed;
    std::vector<std::string> names;
    if (Format == kFormatText) {
      QlnExtTable::TTextFileParser parser(0);
      parser.FileName = FileName;
      parser.Separator = Separator;
      parser.Quote = Quote;
      parser.CharSet = InCharSet(CharSet);
      parser.MaxLineLength = kPreviewBytes;
      parser.Open();
      parser.ReadOneLine(names);
      parser.Close();
    } else if (Format == kFormatDBase) {
      QlnDBase::TDBaseFile file;
      if (QlnDBase::DbfOpenTable(FileName, file) != 0) return QlnCode::ImportFailed;
      for (const QlnDBase::TDbfField& field : file.Fields) names.push_back(field.Name.substr(0, field.Name.find('\0')));
      QlnResult::Discard(QlnDBase::DbfCloseTable(file), QlnResult::ReadOnlyClose);
    } else {
      return QlnCode::ImportFailed;
    }
    int32_t written = 0;
    int64_t used = 0;
    for (const std::string& name : names) {
      if (Buffer == nullptr || used + static_cast<int64_t>(name.size()) + 1 > Size) break;
      std::memcpy(Buffer + used, name.data(), name.size());
      Buffer[used + static_cast<int64_t>(name.size())] = '\0';
      used += static_cast<int64_t>(name.size()) + 1;
      ++written;
    }
    return written;
  });
}

int16_t QlnConvertToDBase(int16_t SessHdl, const char* TableName, const char* DbfName, TQlnProgressCallback Progress) {
  return QlnEng::WithSession(SessHdl, [&](QlnSession::TQlnSession&) -> int16_t {
    return QlnDBase::Dat2Dbf(SessHdl, InText(TableName), InText(DbfName), 0, InDBaseProgress(Progress));
  });
}

int16_t QlnConvertFromDBase(int16_t SessHdl, const char* DbfName, const char* TableName,
                            TQlnProgressCallback Progress) {
  return QlnEng::WithSession(SessHdl, [&](QlnSession::TQlnSession&) -> int16_t {
    return QlnDBase::Dbf2Dat(SessHdl, InText(DbfName), InText(TableName), true, InDBaseProgress(Progress));
  });
}

}  // extern "C"
