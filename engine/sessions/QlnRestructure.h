// The restructure journal: how a table is replaced by its restructured copy
// so that a failure or a killed process at any step leaves either the old
// table, whole and with its indexes, or the new one, whole - never neither
// and never a mix of their files.
//
// Protocol. A restructure of table T builds the new structure as a
// temporary table beside T under a base name of its own (TempBaseName:
// unique per table, process, session and call, and the name of no file in
// the directory), copies every record across, builds the new table's
// indexes and checks the copy (record count, and every record read back
// from disk against what was copied). Nothing of T is touched until then.
// The journal records the steps:
//   1. Begin, before the first temporary file is made: the journal file
//      "<T>.rsj" is created in the lock directory of the table (the
//      database directory, or the directory of the container file) and held
//      open, denying every other open, until the restructure ends. It names
//      every file the temporary table may come to have ("temp" lines), its
//      lock and record-move files among them ("lock" lines: on the lock
//      file system).
//   2. Commit, once the copy is checked and both tables are closed: the
//      renames that put the new files in place of the old ones ("move <new>
//      <old name>"), the old files that the new table does not have
//      ("drop"), and last the line "commit". The journal is commited when
//      that line is there, whole.
//   3. Finish: each move renames the new file over the old one (an old file
//      of that name is deleted first), each drop deletes an old file, the
//      temporary files left over are deleted and the journal goes.
// The relation tables of the table's relation columns go through the same
// journal: one that a new column takes under a new name is copied, and one
// a new column needs is made, as a temporary table ("temp" lines) before
// the commit; their moves follow the table's, and the old relation tables
// that go are dropped with the old table. So the table and its relation
// tables are all old or all new.
// Every step of Finish is idempotent: a move whose source is gone was done.
// A step that the data file system undid after it answered success (a
// failed commit of a container) leaves Finish undone: the journal stays
// for the next survivor, and no temporary file goes.
// The journal goes only when every file it names as temporary is gone.
//
// A survivor. Whoever opens a table whose journal exists (Recover, called
// before every open of a table by the session) first tries to open the
// journal: while the restructuring process lives the open fails with a
// sharing violation (its handle denies all sharing; a process that dies
// loses its handles) and the opener waits for it to end. A journal that
// opens belongs to a dead restructure: when it is commited the survivor
// finishes it (step 3); when it is not (the "commit" line is missing or
// cut), the survivor undoes it: deletes the temporary files its "temp"
// and "lock" lines name and the journal, and T stays as it was. Only files that the
// journal names are ever deleted: a user table whose name looks temporary
// is never touched.
//
// File names in the journal are the data file system's names (with their
// directory in a directory database, without in a container); a name never
// holds a line end. The journal is plain text, one entry a line:
//   "QLNRESTRUCTURE 1" / "temp <name>"... / "lock <name>"... /
//   "move <from>\t<to>"... /
//   "drop <name>"... / "commit".
//
// Thread rules: one thread at a time per journal object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/vlFileSystem.h"

namespace QlnRestructure {

// The journal's path for the table file tableName (name without directory
// and extension) in the lock directory lockDir (with trailing delimiter).
std::string JournalPath(const std::string& lockDir, const std::string& tableName);

// A base name for a temporary table beside the table tableName at level:
// "~" and hexadecimal digits of the process, the session and a counter of
// this process, then (levels 2, 3) "_" and the table's name, cut to fit 40
// characters; level 1 names keep to 8 characters. exists tells whether a
// data file of a candidate exists; candidates that do are passed over.
template <class Exists>
std::string TempBaseName(const std::string& tableName, int level, int sessionHandle, Exists&& exists);
std::string TempBaseCandidate(const std::string& tableName, int level, int sessionHandle, uint32_t counter);
uint32_t NextTempCounter();

template <class Exists>
std::string TempBaseName(const std::string& tableName, int level, int sessionHandle, Exists&& exists) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string base = TempBaseCandidate(tableName, level, sessionHandle, NextTempCounter());
    if (!exists(base)) return base;
  }
  return {};
}

// One restructure's journal. The object holds the journal open from Begin
// until Finish or Abandon; the destructor closes it and leaves the file
// (a journal that was begun and neither finished nor abandoned is the
// survivor's to recover).
class TJournal {
 public:
  // lockFs holds the journal; dataFs the table files.
  TJournal(vlFileSystem::TvlFileSystem& lockFs, vlFileSystem::TvlFileSystem& dataFs, std::string path);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // Creates the journal naming the temporary files: 0, -QlnErr::TableInUse when another
  // process holds a journal of the table, -QlnErr::WriteError when it cannot be
  // written, or when no look can tell whether a journal is there (nothing
  // is left then).
  // lockFiles: temporary files on the lock file system.
  [[nodiscard]] int16_t Begin(const std::vector<std::string>& tempFiles, const std::vector<std::string>& lockFiles = {});
  // Names one more temporary file, before it is made: 0 or -QlnErr::WriteError.
  [[nodiscard]] int16_t AddTemp(const std::string& name);
  // Appends the moves and drops and the commit line: 0 or -QlnErr::WriteError (the
  // journal then stays uncommited: the restructure can still be undone).
  [[nodiscard]] int16_t Commit(const std::vector<std::pair<std::string, std::string>>& moves, const std::vector<std::string>& drops);
  // Carries out a commited journal and deletes it: 0, or -QlnErr::RelationHandleUsed
  // when a rename or deletion still fails after the waits (another process
  // has an old file open); the journal then stays for the next Recover.
  [[nodiscard]] int16_t Finish();
  // Deletes the temporary files and the journal; the old table stays.
  void Abandon();
  bool Begun() const { return handle_ >= 0; }

 private:
  vlFileSystem::TvlFileSystem& lockFs_;
  vlFileSystem::TvlFileSystem& dataFs_;
  std::string path_;
  int32_t handle_ = -1;
  int64_t size_ = 0;
  std::vector<std::string> temps_;
  std::vector<std::string> lockTemps_;
  std::vector<std::pair<std::string, std::string>> moves_;
  std::vector<std::string> drops_;
  [[nodiscard]] int16_t Append(const std::string& text);
  void Close();
};

// Brings a journal left at path to an end (see the top): 0 when there is
// none or it was finished or undone; -QlnErr::TableInUse when a live process holds it
// after waiting up to maxTries pauses (0: one look); -QlnErr::RelationHandleUsed when a
// commited journal cannot be carried out yet or a temporary file cannot be
// deleted (the journal stays for the next survivor); -QlnErr::WriteError when it cannot be
// read, or when no look can tell whether it is there. The journal is outside input: it is left alone, answering
// -QlnErr::WriteError, when it is not this system's (its first line differs), is
// larger than 1 MB, or names a file that is not a plain file name in
// tableDir (the table's directory, with its delimiter; "" in a container)
// or, for "lock" lines, in the journal's own directory.
[[nodiscard]] int16_t Recover(vlFileSystem::TvlFileSystem& lockFs, vlFileSystem::TvlFileSystem& dataFs, const std::string& path,
                const std::string& tableDir, int32_t maxTries);

}  // namespace QlnRestructure
