// A child process for multi-process tests.
//
// The child (program qln_child) reads one command per line from its standard
// input, carries it out through the platform layer and answers one line:
// "ok" or "ok <value>" on success, "err <windows error>" on failure. A test
// drives it with Command() and can kill it without warning to check what a
// dying process leaves behind.
//
// Commands (names without blanks; numbers decimal; data as hex):
//   open <name> <mode>            -> ok <handle>
//   create <name>                 -> ok <handle>
//   close <handle>                -> ok
//   lock <handle> <offset> <len>  -> ok
//   unlock <handle> <offset> <len>-> ok
//   read <handle> <pos> <count>   -> ok <hex bytes read>
//   write <handle> <pos> <hex>    -> ok <count written>
//   size <handle>                 -> ok <size>
//   delete <name>                 -> ok
//   rename <old> <new>            -> ok
//   take-each <prefix> <count>    -> ok <files taken> (TakeEachFile, TakeEachFile.h)
//   progress <file>               the long table commands (tbl-keyed,
//                                 tbl-append-auto, tbl-delete-random)
//                                 write the number of steps done into file
//                                 after each step, so that a test can kill
//                                 the child in the middle of its run
//   ping                          -> ok
//   loadpath                      -> ok <hex of QlnFile::LoadPath, set afresh>
//   exit                          -> (the child ends with status 0)
// Container commands, on one container object of the child (errors are the
// container's last error):
//   cfnew <path> <page size>      -> ok (a new container file, left closed)
//   cfopen <path> [readonly] [exclusive] -> ok
//   cfclose                       -> ok
//   cfcreate <name>, cfopenfile <name> -> ok <handle>
//   cfclosefile <handle>          -> ok
//   cfwrite <handle> <pos> <hex>  -> ok <count written>
//   cfread <handle> <pos> <count> -> ok <hex bytes read>
//   cfsize <handle>               -> ok <size>
//   cflock <0|1>                  -> ok, or err <error> (1: write access)
//   cfunlock <0|1>                -> ok
//   cfcommit                      -> ok (the commit thread's step, now)
//   cfcheck <path>                -> ok <findings joined by "|">
//   cfstress <log> <stop file> <writer> <seed> -> ok <transactions committed>
//                                 (transactions on the writer's files until
//                                 the stop file exists; see ContainerStress.h)
// Lock-file commands, on one TQlnLockFile of the child (answers "ok" or
// "err <engine result>"):
//   net-clock <divisor>           pauses take 1/divisor of their time
//                                 (0: the clock stands still, so that a
//                                 wait never runs out, and pauses take
//                                 their full time)
//   net-login <path> <id> <name>  net-logout
//   net-waitread  net-waitwrite  net-endread  net-endwrite
//   net-checkwrite                -> ok 1 | ok 0
//   net-checkuser  net-send <n>  net-users -> ok <users>
//   net-flag <1 auto|2 memo> <take 1|release 0>   net-edit <record>
//   net-release-failing <0 read|1 auto|2 memo>  -> ok <result> <owed 0|1>
//                                 (gives the read semaphore or the
//                                 sub-lock up while every file write
//                                 fails: the release stays owed)
//   net-stress <counter file> <n> [upgrade] -> ok <writes> <inconsistent reads> <retries>
//     (upgrade 1: every write is an upgrade of a read)
//                                 (n alternate writes and reads of two
//                                 counters that writers change one by one)
//   net-loop <stop file> <ms>     -> ok <writes> <refused waits> (writes
//                                 that hold the semaphore for ms, one right
//                                 after the other, until the stop file
//                                 exists)
// Table commands, on one session and one relation of the child (answers
// "ok" or "err <engine result>"; record names as in TableRecords.h):
//   tbl-session <dir> <connection id> <user> [<container>]  (a directory
//                                 database; with a container file a
//                                 single-file database, lock files in dir)
//   tbl-open <path> <open mode, hex>  tbl-close
//   tbl-open-stall <path> <open mode, hex> <k>  -> ok <its file writes> |
//                                 ok stalled (tbl-open, stalling for good
//                                 at its k-th file write)
//   tbl-append <n>  tbl-delete <record>
//   tbl-goto <record>  tbl-read <record>  -> ok <first column>
//   tbl-update                    -> ok <changed 0|1> <record count> <current record>
//   tbl-lock <0|1>  tbl-unlock <0|1>      (1: the write lock)
//   tbl-append-auto <n>           n records through SetAutoNum and AppendRec,
//                                 named "a" and their auto-increment number
//   tbl-write <record> <name>     rewrites the first column (SchreibDat)
//   tbl-trans <0 start|1 end|2 roll back>
//   tbl-append-batch <n>          n records named "b" and their record
//                                 number through AppendRec without flush
//   tbl-keyed <writer> <first> <n> records first..first+n-1 of a writer
//                                 through AppendRec (see KeyedName in
//                                 TableRecords.h)
//   tbl-commit                    a container's commit pass, now, also
//                                 inside a write access (nothing in a
//                                 directory database)
//   tbl-churn <seed> <steps>      -> ok <appended> <deleted> <replaced>
//                                 (Churn in TableRecords.h)
//   tbl-append-indexed <n>        (AppendIndexedRecords)
//   tbl-delete-random <seed> <n> <batch>  (DeleteRandomRecords in
//                                 TableRecords.h)
//   tbl-delrec <record>           DelRec without its flush (a batch inside a
//                                 write access the test holds)
//   tbl-delete-grouped <k> <record>...  -> ok <its file writes> | ok stalled
//                                 (the records deleted one after the other
//                                 in a write access of its own that groups
//                                 them, GroupDeletions; stalls for good at
//                                 its k-th file write or size change, k
//                                 above 0)
//   tbl-delete-step <k> <record>  -> ok <its file writes> | ok stalled
//                                 (DelRec with its flush in a write access
//                                 of its own; stalls as tbl-delete-grouped
//                                 does)
//   tbl-clear                     ClearDat
//   tbl-index-order <slot>        -> ok <first columns in index order>
//   tbl-temp-index <slot>         -> ok <file name of a new temporary index>
//   tbl-rebuild-stall <slot> <position>  -> ok stalled (builds the index in
//                                 place and, once its progress reaches
//                                 position, answers and stalls for good)
// Expression commands, on one session's coder and solver with the built-in
// library (answers "ok <value>" or "err <engine error>"):
//   expr <expression>             solved with the action switch on; the
//                                 expression may read and write the child's
//                                 standard input and output (text handle 0)
//   expr-stdtext <0|1>            whether text handle 0 is standard input
//                                 and output (UserText::StandardText)
// Session commands, on one session of the child (handle 1) whose clock
// moves only when told (answers "ok" or "err <engine result>"):
//   sess-open <dir>               a directory database
//   sess-table <name>             -> ok <relation handle>
//   sess-lock <set> <0|1>  sess-unlock <set> <0|1>   (set: relation-index
//                                 bits, decimal; 1: write locks)
//   sess-advance <ms>             the clock moves on
//   sess-send                     -> ok <the session's countdown in the lock
//                                 file of its table 1> (a keep-alive pass)
//   sess-ft-tables                opens kw and docs with its relation tables
//                                 (FullTextFixture.h)
//   sess-ft-build <position> <stop file>  -> ok <links> (CreateFullTextIndex
//                                 of docs' "Words"; with a position above 0,
//                                 once the build's progress reaches it, first
//                                 "ok stalled", then the build waits for the
//                                 stop file)
//   sess-ft-search <condition>    -> ok <matching records> (MarkRecordsBit)
// Restructure commands, on one session of the child (handle 2) on the real
// clock (answers "ok ..." or "err <engine result>"; the table of
// RestructureRounds.h):
//   rs-open <location>            a directory database, or a container
//                                 file
//   rs-make <name> <records>      the table in structure 0
//   rs-alter <name> <structure>   -> ok <values not carried over> | err
//                                 <result> <last error> (opens the table,
//                                 restructures it into structure 0 or 1,
//                                 closes it)
//   rs-read <name>                -> ok <columns> <records> <name of the
//                                 last record> (opens the table read-only,
//                                 waiting for a restructure under way)
//   rs-make-rel <name> <records> <pairs>  the table of the relation-table
//                                 tests (MakeRelTable)
//   rs-alter-rel <name> <structure> <point> <hold file>  -> as rs-alter:
//                                 restructures that table (opened with its
//                                 relation tables) into RelStructure;
//                                 point build or move stops the child
//                                 there (the hold file made) to be killed
//                                 (RestructureHoldApi in the child), none runs
//                                 it through
// Table cursor commands, on one session of the child (handle 3, the real
// clock), one table and one table cursor on it (answers "ok" or "err
// <code>"):
//   cur-open <dir> <table>        opens both, every column of the table
//   cur-edit <record>             goes to the record and opens an edit
//   cur-set <field> <text>        cur-confirm   cur-cancel
//   cur-import <file> <mode> <transaction 0|1> <stall call> [<index>]
//                                 -> ok <rows applied> <errors> | err
//                                 <result> (ImportTable of the delimited
//                                 text, source column k into field k, in
//                                 batch mode <mode>, through the index when
//                                 one is named; with a stall call above 0
//                                 the progress stalls for good in that call,
//                                 "ok stalled" going out first)
// Engine-interface commands, through the exported C functions on one
// session, one table and one table handle (answers "ok <result>" or "err
// <result>"):
//   eng-open <dir|container> <table> -> ok <table handle>
//   eng-edit <record>             QlnTableEdit on that record
//   eng-set <field> <text>  eng-confirm  eng-cancel
//   eng-lock <type> <wait>  eng-unlock <type>   (QlnTableLock: type 1 the
//                                 read lock, 2 the write lock)
//   eng-get <memo|blob> <record> <field> <block>  -> ok <length> <hex of
//                                 the value, "-" when empty> (read in
//                                 blocks of <block> bytes)
//   eng-count                     -> ok <records of the table>
//   eng-close                     frees the table handle and closes the
//                                 table
// SQL commands, on one session of the child through the engine
// interface (answers "ok <result>" or "err <code> <last error> <text>"):
//   sql-open <location>           a directory or single-file database
//   sql <text>                    sets, prepares and executes the text as
//                                 one statement: ok <result>; a SELECT:
//                                 ok <rows> and each row's column texts
//                                 (joined by ","), a blank before each row
//   sql-repeat <n> <text>         the same n times -> ok <n>
//   sql-hold <n> <file>           from now on, after the n-th write to a
//                                 database file (not a lock file), creates
//                                 file and waits there to be killed
//   sql-hold-look <n> <file>      the same, at the n-th read of a
//                                 database file made while the child
//                                 holds byte 0 of a lock file (inside a
//                                 look), before that read
//   sql-seek <table> <index|-> <key|record> <n> <file>  -> ok <result>
//                                 <exact> (a table handle on the table,
//                                 then, held as by sql-hold-look,
//                                 QlnTableFindRec, or QlnTableSetRecNo
//                                 with "-")
//   sql-batch-move <target> <source> <transaction 0|1> <n> <file>
//                                 -> ok <records moved> (table handles on
//                                 both, then, held as by sql-hold from
//                                 there (n 0: not held), QlnTableBatchMove
//                                 of source column k into target field k)
//   sql-insert-locked <table> <first> <n> <pause>
//                                 under one write lock (QlnTableLock) of
//                                 table (Id, K, V), a prepared INSERT with
//                                 Id = K = first, first + 1, ... and V 0,
//                                 n times, then unlocks -> ok <n>; a pause
//                                 other than "-" is a file created after
//                                 the INSERT of half of them, before the
//                                 child goes on once <pause>.go exists
// Further commands are added by the tests that need them, in qln_child.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Hex.h"

namespace qlntest {

// The number of steps a child reports done in its progress file (see the
// command progress); 0 before the first or while the child rewrites it.
int32_t ProgressIn(const std::string& file);

class ChildProcess {
 public:
  // Starts qln_child (or another program with arguments).
  ChildProcess();
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Ends the child: "exit" when it still runs, then waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends one command line and answers the child's reply line (without the
  // line end). Throws std::runtime_error when the child has gone away or does
  // not answer within 30 seconds.
  std::string Command(const std::string& line);
  // Command in two halves, for a command that blocks while the test acts:
  // Send writes the line, Reply waits for the next reply line (what names
  // the command in the error text) up to waitMs milliseconds.
  void Send(const std::string& line);
  std::string Reply(const std::string& what = "", int waitMs = 30000);

  // Kills the child with SIGKILL and waits for it.
  void Kill();
  pid_t Pid() const { return pid_; }

  // Helpers for the common replies.
  static bool IsOk(const std::string& reply) { return reply.rfind("ok", 0) == 0; }
  // The number after "ok " or "err "; -1 when there is none.
  static long long Value(const std::string& reply);

 private:
  void Start(const std::vector<std::string>& argv);
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

}  // namespace qlntest
