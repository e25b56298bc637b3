// The session's table definitions: creating, deleting and renaming tables,
// the confinement of table names to the database and the recovery of a
// restructure left half done (the restructure itself: QlnSessionRestructure).
#include <algorithm>
#include <filesystem>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnRestructure.h"
#include "sessions/QlnSession.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/vlUtils.h"
#include "tables/Qln00.h"

namespace QlnSession {

namespace {

using QlnDataFile::TColumnType;
using QlnRelation::TQlnRelation;
using QlnServices::TQlnRltnIdx;

// strnlen stops at the array's size, so a field filled to its last byte, with no terminator, is
// still read within its bounds.
std::string CStr(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Before a table file is made under name: 0 when no file of that name is
// there, -72 when one is, and the read error when the look failed (the
// file may be there: nothing is made over it). The session's last error
// names the file.
int16_t RefuseExistingFile(TQlnSession& session, vlFileSystem::TvlFileSystem& fs, const std::string& name) {
  switch (fs.FileState(name)) {
    case vlFileSystem::TvlFileState::Absent: return 0;
    case vlFileSystem::TvlFileState::Present:
      session.SetLastError(QlnErr::TableFileAlreadyExists, name);
      return -QlnErr::TableFileAlreadyExists;
    case vlFileSystem::TvlFileState::Failed: break;
  }
  session.SetLastError(QlnErr::ReadError, name);
  return -QlnErr::ReadError;
}

// Splits at both kinds of separator and compares whole parts, so "a..b" passes while "x\..\y" and
// "x/.." are refused. The loop runs while start equals the size as well: the empty part after a
// trailing separator is looked at once, and the missing next separator then ends the loop.
bool HasDotDot(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find_first_of("\\/", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// An extension given by the caller is kept, so a relation table's name goes through unchanged; a
// name without one gets DatExt.
std::string WithDatExt(const std::string& path) {
  std::string dir, bare, ext;
  QlnFile::FSplit(path, dir, bare, ext);
  return ext.empty() ? path + std::string(QlnDataFile::DatExt) : path;
}

// The name of a relation table's link column that points to table: "R-"
// and the table's file name (no directory, no extension), cut to 40
// characters and before its first character that is no letter.
std::string LinkColumnName(const std::string& table) {
  // A name whose first character is no letter leaves just "R-".
  std::string dir, bare, ext;
  QlnFile::FSplit(table, dir, bare, ext);
  bare = bare.substr(0, 40);
  const auto bad = std::find_if(bare.begin(), bare.end(), [](char c) { return !QlnString::Letter(c); });
  return "R-" + std::string(bare.begin(), bad);
}

// The column's Name is the shortened "R-" form, but its Specification carries the whole bare table
// name, which CreateTable hands to AddColumn as the link's target. snprintf cuts both to their
// arrays and terminates them, as CStr expects when it reads them back.
QlnTypes::TQlnFieldSpec LinkSpec(const std::string& table) {
  QlnTypes::TQlnFieldSpec spec;
  const std::string name = LinkColumnName(table);
  std::snprintf(spec.Name, sizeof spec.Name, "%s", name.c_str());
  std::string dir, bare, ext;
  QlnFile::FSplit(table, dir, bare, ext);
  std::snprintf(spec.Specification, sizeof spec.Specification, "%s", bare.c_str());
  spec.DataType = QlnDataFile::ctLink;
  return spec;
}

}  // namespace

// --- Names

bool TQlnSession::ConfineTableName(const std::string& name, std::string& path) const {
  // These names are refused whatever the database type, before any path is built; path is left
  // untouched.
  if (name.empty() || name.find(':') != std::string::npos || HasDotDot(name)) return false;
  // A leading slash of either kind counts as absolute even where the platform's own test would say
  // otherwise, so such a name has to pass the directory comparison below.
  const bool absolute = name[0] == '/' || name[0] == '\\' || vlUtils::vlIsAbsolutePath(name);
  if (!absolute) {
    path = WithDatExt(TablePath(name));
    return true;
  }
  // An absolute name has a meaning just for a database that is a directory; for the other types a
  // table is named relative to the database.
  if (Services == nullptr || Services->DatabaseType != QlnServices::dbtDbDirectory) return false;
  // A session opened without a location has no database directory of its
  // own: its callers name each table by the directory that holds it (the
  // dataset components' default database does, for a dataset whose database
  // is a directory), and an absolute name without ".." is that table.
  if (location_.empty()) {
    path = WithDatExt(name);
    return true;
  }
  // The comparison is made on text, without touching the disk: separators are unified and "."
  // parts and doubled slashes fall away on both sides. The path handed back is still built from
  // the name as it was given.
  std::string unified = name;
  std::replace(unified.begin(), unified.end(), '\\', '/');
  const std::string dir = std::filesystem::path(location_).lexically_normal().string();
  const std::string full = std::filesystem::path(unified).lexically_normal().string();
  const std::string prefix = dir.empty() || dir.back() != '/' ? dir + "/" : dir;
  // The prefix ends in a separator, so with location_ "/data/db" the name "/data/db/sub/T" is
  // accepted and "/data/dbx/T" is not. A name no longer than the prefix would be the directory
  // itself. Letter case is ignored.
  if (full.size() <= prefix.size() || QlnString::StrCmpIAnsi(full.substr(0, prefix.size()), prefix) != 0) return false;
  path = WithDatExt(name);
  return true;
}

// True means refused, with the last error set; path is filled when the answer is false. Callers
// return -InvalidFileName themselves.
bool TQlnSession::RefuseName(const std::string& name, std::string& path) {
  if (ConfineTableName(name, path)) return false;
  SetLastError(QlnErr::InvalidFileName, name);
  return true;
}

// --- Creating

int16_t TQlnSession::CreateRelation(const std::string& name, std::span<const QlnTypes::TQlnFieldSpec> fields,
                                    std::string& language, std::string& password, uint32_t key,
                                    TRelFieldsMode relFields, int16_t level, TQlnRelation* tmpl) {
  if (Services == nullptr) return -QlnErr::FileNotFound;
  std::string path;
  if (RefuseName(name, path)) return -QlnErr::InvalidFileName;
  return CreateTable(path, fields, language, password, key, relFields, level, tmpl);
}

// Takes a path rather than a table name: it is neither put below location_ nor confined by
// ConfineTableName, so the caller answers for where it points. The table gets no password, key or
// relation tables and is of level 3.
int16_t TQlnSession::CreateWorkRelation(const std::string& path, std::span<const QlnTypes::TQlnFieldSpec> fields) {
  if (Services == nullptr) return -QlnErr::FileNotFound;
  std::string language, password;
  return CreateTable(WithDatExt(path), fields, language, password, 0, rfmNone, 3, nullptr);
}

// Describes the table in a relation in memory first and makes no file before NewFile, so an error
// in a column, the ID index definition or the handle leaves the disk as it was. Relation tables
// come last, through CreateRelTable, which calls back here with two link columns; those bring no
// relation tables of their own, so the recursion ends after one level.
int16_t TQlnSession::CreateTable(const std::string& path, std::span<const QlnTypes::TQlnFieldSpec> fields,
                                 std::string& language, std::string& password, uint32_t key,
                                 TRelFieldsMode relFields, int16_t level, TQlnRelation* tmpl) {
  // Both strings belong to the caller and are shortened in place, to the lengths Str3 and Str10
  // hold; the caller sees the shortened values afterwards.
  language = language.substr(0, 3);
  password = password.substr(0, 10);
  if (const int16_t r = Services->TestLangDriver(language); r < 0) {
    SetLastError(static_cast<int16_t>(-r), language);
    return r;
  }
  auto relation = std::make_unique<TQlnRelation>(Services.get());
  // rel and file refer to the object, not to its owner, so they stay valid while the ownership
  // moves into a session slot and back further down.
  TQlnRelation& rel = *relation;
  QlnDataFile::TQlnDataFile& file = *rel.DataFile;
  file.LangDriver = QlnString::Str3(language);
  file.SetFileName(path);
  // A level outside 1 to 3 becomes 3: 0 and 7 both give 3, 2 stays 2.
  file.Level = level >= 1 && level <= 3 ? level : 3;
  file.Password = QlnString::Str10(password);
  file.Key = key;

  std::vector<std::pair<uint16_t, std::string>> relColumns;  // column, name
  std::string idDefinition;
  for (const QlnTypes::TQlnFieldSpec& f : fields) {
    const std::string columnName = CStr(f.Name, sizeof f.Name);
    const std::string spec = CStr(f.Specification, sizeof f.Specification);
    const std::string expression = CStr(f.Expression, sizeof f.Expression);
    // A calculated or range-checked column keeps its text as its
    // specification, whatever its type.
    const std::string calcSpec = (f.Flags & (QlnDataFile::cfCalculated | QlnDataFile::cfRange)) != 0 ? expression : "";
    // A column without a name could be neither shown nor named: refused.
    if (columnName.empty()) {
      // The number is the field's place in the span counted from 1, so an unnamed third field
      // reads "Column 3 has no name".
      SetLastError(QlnErr::Exception, "");
      Services->LastErrorText = "Column " + std::to_string(&f - fields.data() + 1) + " has no name";
      return -QlnErr::Exception;
    }
    int16_t r = 0;
    bool namedError = false;
    switch (f.DataType) {
      case QlnDataFile::ctChar: case QlnDataFile::ctSmallInt: case QlnDataFile::ctByte: case QlnDataFile::ctBoolean:
      case QlnDataFile::ctDate: case QlnDataFile::ctTime: case QlnDataFile::ctInteger: case QlnDataFile::ctDateTime:
      case QlnDataFile::ctInt64: case QlnDataFile::ctGuid:
        r = file.AddColumn(columnName, static_cast<int16_t>(f.DataType), 0, f.Flags, calcSpec);
        break;
      case QlnDataFile::ctString:
        // A string of size 1 is made as a ctChar column, which takes no size.
        if (f.Size == 1) {
          r = file.AddColumn(columnName, QlnDataFile::ctChar, 0, 0, "");
        } else {
          r = file.AddColumn(columnName, QlnDataFile::ctString, f.Size, f.Flags, calcSpec);
          namedError = true;
        }
        break;
      case QlnDataFile::ctWideString:
        r = file.AddColumn(columnName, QlnDataFile::ctWideString, f.Size, f.Flags, calcSpec);
        namedError = true;
        break;
      case QlnDataFile::ctFloat:
        r = file.AddColumn(columnName, QlnDataFile::ctFloat, f.Size, f.Flags, expression);
        break;
      case QlnDataFile::ctMemo: case QlnDataFile::ctBlob: case QlnDataFile::ctWideMemo:
        r = file.AddColumn(columnName, static_cast<int16_t>(f.DataType), 0, f.Flags, "");
        break;
      case QlnDataFile::ctEnum: case QlnDataFile::ctLink:
        r = file.AddColumn(columnName, static_cast<int16_t>(f.DataType), 0, f.Flags, spec);
        break;
      case QlnDataFile::ctAutoInc:
        // For this type the specification is the definition of the ID index, compiled by CheckIV
        // once the columns exist; without it there would be nothing to compile.
        if (spec.empty()) {
          SetLastError(QlnErr::IndicationMissing, columnName);
          return -QlnErr::IndicationMissing;
        }
        // On an AutoInc field cfNullable does not describe the column: it is taken out of the
        // column's flags and becomes the relation's IdIndexOption.
        r = file.AddColumn(columnName, QlnDataFile::ctAutoInc, f.Size, f.Flags & ~QlnDataFile::cfNullable, spec);
        rel.IdIndexOption = (f.Flags & QlnDataFile::cfNullable) != 0;
        idDefinition = spec;
        break;
      case QlnDataFile::ctRelation: {
        r = file.AddColumn(columnName, QlnDataFile::ctRelation, 0, f.Flags, spec);
        if (r != 0) break;
        std::string relName;
        rel.CalcRelTableName(QlnString::LabString(columnName), relName);
        // AddColumn has just appended the column, so ColumnCount is its number. A relation table
        // that tmpl already has is not noted and therefore not made again.
        if ((tmpl == nullptr || !tmpl->HasRelTable(relName)) && relColumns.size() < MaxRelTables)
          relColumns.emplace_back(file.ColumnCount, spec);
        break;
      }
      default:
        SetLastError(QlnErr::UnknownFieldType, std::to_string(f.DataType));
        return -QlnErr::UnknownFieldType;
    }
    if (r < 0) {
      SetLastError(static_cast<int16_t>(-r), namedError ? columnName : "");
      return r;
    }
  }
  // Tested after the loop because the AutoInc column may stand behind the relation columns in the
  // list.
  if (!relColumns.empty() && !file.HasAutoInc) {
    SetLastError(QlnErr::InvalidTableStructure, "");
    return -QlnErr::InvalidTableStructure;
  }
  // Handle 0 means that no slot is free. The number is asked for, but the slot is taken just below
  // and only for a table with an ID index.
  const int16_t handle = FreeHandle();
  if (handle == 0) return -QlnErr::TooManyOpenTables;
  if (file.HasAutoInc) {
    // The ID index definition names the columns being made: it is compiled
    // with the relation in a slot of the session.
    const TQlnRltnIdx index = GetRltnIdx(handle);
    SetRelation(index, std::move(relation));
    file.OpenForTranslate();
    QlnDataFile::TIndexVector vector{};
    // The result is looked at only after the relation has been taken out of the slot again:
    // returning earlier would leave a half-made table registered in the session.
    const int16_t r = Qln00::CheckIV(rel, idDefinition, vector);
    if (r == 0) file.SetIDIndexVector(vector);
    file.CloseForTranslate();
    relation = RemoveRelation(index);
    if (r != 0) return r;
  }
  // Must come before the look for an existing file, which uses the file system chosen here.
  rel.DetermineDataFileSystem();
  if (const int16_t r = RefuseExistingFile(*this, *file.FileSystem, file.GetFileName()); r != 0) return r;
  rel.OpenMode = ModeNewTable;
  if (const int16_t r = rel.NewFile(); r != 0) return r;
  // With rfmNone the table is made alone, even if it has relation columns.
  if (relFields == rfmNone) return 0;
  for (const auto& [column, target] : relColumns) {
    std::string relName;
    rel.CalcRelTableName(QlnString::LabString(file.Column(column).Name.View()), relName);
    if (tmpl != nullptr && tmpl->HasRelTable(relName)) continue;
    // Relation tables are placed in the directory of the table that owns them.
    const std::string relPath = file.Directory + relName;
    if (const int16_t r = RefuseExistingFile(*this, *file.FileSystem, relPath); r != 0) return r;
    if (const int16_t r = CreateRelTable(relPath, file.FileName, target, language, file.Level); r != 0) return r;
  }
  return 0;
}

int16_t TQlnSession::CreateRelTable(const std::string& path, const std::string& owner, const std::string& target,
                                    const std::string& language, int16_t level) {
  // A target of "@" stands for the owner itself: both links then point to the same table.
  const QlnTypes::TQlnFieldSpec links[2] = {LinkSpec(owner), LinkSpec(target == "@" ? owner : target)};
  // CreateTable shortens its language and password arguments in place, so it gets copies of its
  // own here.
  std::string relLanguage = language, noPassword;
  const int16_t r = CreateTable(path, links, relLanguage, noPassword, 0, rfmAll, level, nullptr);
  // Replaces the error text set deeper down, so that the last error names the relation table.
  if (r != 0) SetLastError(QlnResult::ErrorNumber(r), path);
  return r;
}

// --- The files of a table

std::vector<std::string> TQlnSession::TableFiles(TQlnRelation& relation) {
  // The data file must stay first in the list: DeleteRelation treats a failure at position 0 as
  // "nothing was deleted". The relation has to be open, since its index names and flags decide
  // what is listed.
  const QlnDataFile::TQlnDataFile& file = *relation.DataFile;
  std::string dir, bare, ext;
  QlnFile::FSplit(file.GetFileName(), dir, bare, ext);
  std::vector<std::string> files{file.GetFileName()};
  // Index slots count from 1. Slots without a name and temporary indexes add no file.
  for (int slot = 1; slot <= relation.IndexCount; ++slot) {
    const std::string& name = relation.IndexNames[static_cast<size_t>(slot)];
    if (!name.empty() && !QlnDataFile::IsTempIndexName(name)) files.push_back(dir + name);
  }
  // Below level 2 a sixth index brings one more file: with IndexCount 5 it is not listed, with 6
  // it is.
  if (file.Level < 2 && relation.IndexCount > 5) files.push_back(dir + bare + std::string(QlnDataFile::CinExt));
  if (file.HasAutoInc) files.push_back(dir + Qln00::IndexFileName(bare, QlnRelation::InrExt, file.Level));
  if (file.HasMemo) files.push_back(dir + bare + std::string(QlnRelation::MmoExt));
  if (file.HasBlob) files.push_back(dir + bare + std::string(QlnRelation::BlbExt));
  return files;
}

// --- Deleting

int16_t TQlnSession::DeleteRelation(const std::string& name, const std::string& password, uint32_t key,
                                    TRelFieldsMode mode, std::span<const uint16_t> keepList) {
  if (Services == nullptr) return -QlnErr::FileNotFound;
  std::string path;
  if (RefuseName(name, path)) return -QlnErr::InvalidFileName;
  // A table this session already has open is used as it stands; the other overload then refuses it
  // unless it was opened exclusively.
  TQlnRltnIdx index = FindRltnIdx(path);
  if (index == 0) {
    const std::string driver = Services->LangDriver;
    // The open starts with no language driver loaded, so the one in use does not affect it. The
    // name noted above lets the old driver be loaded again whether or not the open succeeds.
    Services->ResetLangDriver();
    // 0xFFFF asks for every mode bit, the exclusive one among them, which the deletion below
    // insists on.
    const int16_t handle = OpenRelation(path, password, key, 0xFFFF, false, true);
    Services->ResetLangDriver();
    QlnResult::Discard(Services->LoadLangDriver(driver == "*" ? "" : driver), "the driver loaded before: this puts it back");
    if (handle < 0) {
      SetLastError(static_cast<int16_t>(-handle), name);
      return handle;
    }
    index = GetRltnIdx(handle);
  }
  return DeleteRelation(index, mode, keepList);
}

int16_t TQlnSession::DeleteRelation(TQlnRltnIdx rltnIdx, TRelFieldsMode mode, std::span<const uint16_t> keepList) {
  NotDeleted.clear();
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) {
    SetLastError(QlnErr::RelationHandleUsed, "");
    return -QlnErr::RelationHandleUsed;
  }
  const std::string fileName = relation->DataFile->GetFileName();
  if ((relation->OpenMode & ModeExclusive) == 0) {
    SetLastError(QlnErr::TableInUse, fileName);
    return -QlnErr::TableInUse;
  }
  // The file list, the relation table paths and the file system are all gathered before
  // CloseRelation, which frees the relation they are read from.
  const std::vector<std::string> files = TableFiles(*relation);
  std::vector<std::string> relTables;
  if (mode != rfmNone)
    for (uint16_t c = 1; c <= relation->DataFile->ColumnCount; ++c) {
      if (relation->DataFile->Column(c).DataType != QlnDataFile::ctRelation) continue;
      // keepList holds column numbers: with relation columns 3 and 5 and a list of 5, the table of
      // column 3 goes and that of column 5 stays.
      if (mode == rfmList && std::find(keepList.begin(), keepList.end(), c) != keepList.end()) continue;
      relTables.push_back(RelTablePath(*relation, c));
    }
  vlFileSystem::TvlFileSystem& fs = *relation->DataFile->FileSystem;
  // The exclusive open keeps every other process out until the table is
  // closed; the data file goes first, right after: from then on the table
  // does not exist for anyone, and when it cannot go the table stays whole.
  int16_t result = CloseRelation(rltnIdx, rfmNone);
  if (result < 0) return result;
  result = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    // A file that cannot be looked for is deleted all the same: only one
    // known to be absent is passed over.
    if (fs.FileState(files[k]) == vlFileSystem::TvlFileState::Absent || fs.DeleteFile(files[k])) continue;
    // With the data file still there the other files are left alone and all of them are reported.
    // A later file that fails is just noted, and the loop goes on.
    if (k == 0) {
      NotDeleted = files;
      result = -QlnErr::DeletionNotComplete;
      break;
    }
    NotDeleted.push_back(files[k]);
    result = -QlnErr::DeletionNotComplete;
  }
  fs.CommitNow();
  // The sizes are equal when the data file could not go, and the relation tables then stay with
  // it. With one of four files left over, 1 is less than 4 and they are deleted.
  if (result == 0 || NotDeleted.size() < files.size())
    for (const std::string& table : relTables) {
      // The nested call clears NotDeleted and fills it for its own table, so this table's list is
      // put aside and restored. A relation table that fails is added by its path, not by its
      // single files.
      const std::vector<std::string> before = NotDeleted;
      if (DeleteRelation(table, "", 0, rfmNone, {}) != 0) {
        result = -QlnErr::DeletionNotComplete;
        NotDeleted = before;
        NotDeleted.push_back(table);
      } else {
        NotDeleted = before;
      }
    }
  // Set at the very end because the nested deletions have written their own last error.
  SetLastError(static_cast<int16_t>(-result), fileName);
  return result;
}

// --- Renaming

int16_t TQlnSession::RenameRelation(const std::string& oldName, const std::string& newName,
                                    const std::string& password, uint32_t key) {
  if (Services == nullptr) return -QlnErr::FileNotFound;
  std::string oldPath, newPath;
  if (RefuseName(oldName, oldPath) || RefuseName(newName, newPath)) return -QlnErr::InvalidFileName;
  // Noted before the open, so that the loop at the end can tell the tables opened here from those
  // the caller had.
  const QlnServices::TQlnRltnIdxSet before = GetCurrentRltnSet();
  const int16_t handle = OpenRelation(oldPath, password, key, 0xFFFF, false, true);
  if (handle < 0) return handle;
  TQlnRelation& relation = *GetRelation(GetRltnIdx(handle));
  // The new name's directory (confined to the database above) is the
  // table's from now on.
  std::string dir, bare, ext, newDir, newBare, newExt;
  QlnFile::FSplit(relation.DataFile->GetFileName(), dir, bare, ext);
  QlnFile::FSplit(newPath, newDir, newBare, newExt);
  // A part missing from the new name is taken from the old file: without an extension or directory
  // of its own the target keeps the old one.
  const std::string target = (newDir.empty() ? dir : newDir) + newBare + (newExt.empty() ? ext : newExt);
  int16_t result = RefuseExistingFile(*this, *relation.DataFile->FileSystem, target);
  if (result == 0) result = relation.Rename(target);
  // Runs after a refused or failed rename too, and closes whatever came in since the set was
  // noted, not just the one handle.
  for (TQlnRltnIdx i = 1; i <= QlnRelation::MaxRltnIdx; ++i)
    if (IsValidRltnIdx(i) && !QlnServices::InSetRltnIdx(i, before))
      QlnResult::Discard(CloseRelation(i, rfmNone), "a table opened only to be renamed changed nothing of its own");
  return result;
}

// --- Restructures left half done

std::string TQlnSession::RestructureJournal(const std::string& path, vlFileSystem::TvlFileSystem*& dataFs) const {
  // Returns the journal's name and, through dataFs, the file system that holds the table's files;
  // the two may lie on different ones. Callers check Services and both file systems for null
  // first.
  std::string dir, bare, ext;
  QlnFile::FSplit(path, dir, bare, ext);
  // The journal lies where the table's lock file does; the table's files
  // are on the file system its relation takes (TQlnRelation::
  // DetermineDataFileSystem).
  const bool directory = Services->DatabaseType == QlnServices::dbtDbDirectory;
  dataFs = directory && !dir.empty() ? Services->LockFileSystem.get() : Services->DataFileSystem.get();
  const std::string lockDir = Services->DatabaseType == QlnServices::dbtDbDirectory
                                  ? dir
                                  : vlUtils::IncludeTrailingPathDelimiter(Services->LockFileSystem->BaseDirectory());
  return QlnRestructure::JournalPath(lockDir, Services->LockFilePath("", bare));
}

int16_t TQlnSession::RecoverRestructure(const std::string& path, int32_t maxTries) {
  // Without file systems there can be no journal to act on: 0 lets OpenRelation go on.
  if (Services == nullptr || Services->LockFileSystem == nullptr || Services->DataFileSystem == nullptr) return 0;
  vlFileSystem::TvlFileSystem* dataFs = nullptr;
  const std::string journal = RestructureJournal(path, dataFs);
  // The names in the journal are the expanded names a relation uses.
  std::string dir, bare, ext;
  QlnFile::FSplit(dataFs->ExpandFileName(path), dir, bare, ext);
  return QlnRestructure::Recover(*Services->LockFileSystem, *dataFs, journal, dir, maxTries);
}

// The journal's existence is the whole test. OpenRelation asks after its own open as well as
// before a retry, since a restructure may begin once RecoverRestructure has returned.
bool TQlnSession::RestructureUnderWay(const std::string& path) {
  if (Services == nullptr || Services->LockFileSystem == nullptr || Services->DataFileSystem == nullptr) return false;
  vlFileSystem::TvlFileSystem* dataFs = nullptr;
  return Services->LockFileSystem->FileExists(RestructureJournal(path, dataFs));
}

}  // namespace QlnSession
