// Record changes for the relation tests and the child program, made the way
// the record layer makes them, on tables whose first column is a string:
// under the relation's write lock, the record count into the header and,
// when the write lock goes, into the lock file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QlnServices.h"
#include "tables/QlnRelation.h"

namespace qlntest {

// Makes services a session of a directory database in dir: data and lock
// file systems on dir, with a connection id and a user name.
void UseDirectory(QlnServices::TQlnServices& services, const std::string& dir, uint32_t connection,
                  const std::string& user);

// Makes services a session of the single-file database in the container
// file container (opened, after NewFile when create), with the lock files
// in dir. The container's Open throws on failure.
void UseContainer(QlnServices::TQlnServices& services, const std::string& dir, const std::string& container,
                  bool create, uint32_t connection, const std::string& user);

// Gives a new table's auto-increment column the ID index Definition, as
// the session does when it creates a table: 0 or the definition's error.
int16_t SetIdIndex(QlnRelation::TQlnRelation& r, const std::string& Definition);

// Appends n records whose first column is "r" and their record number.
// 0 or the first failing code.
int16_t AppendRecords(QlnRelation::TQlnRelation& r, int n);
// Appends a record of r with a new auto-increment number and the fields'
// values given as texts (field number, text), its count written: 0 or the
// first failing code.
int16_t AppendValues(QlnRelation::TQlnRelation& r, const std::vector<std::pair<uint16_t, std::string>>& fields);
// Deletes record d: the last record moves into its place and the pair
// (d, last) goes into the record-move file. 0 or the first failing code.
int16_t DeleteRecord(QlnRelation::TQlnRelation& r, int32_t d);
// AppendRecords that also adds the records' keys to every index and writes
// the indexes to disk before the write lock goes, as the record layer does.
int16_t AppendIndexedRecords(QlnRelation::TQlnRelation& r, int n);
// The first column of the records in the order of the index of slot,
// joined by ","; "err <code>" when the index cannot be opened.
std::string IndexOrder(QlnRelation::TQlnRelation& r, int slot);
// The first column of record recNo, or "err <code>".
std::string RecordName(QlnRelation::TQlnRelation& r, int32_t recNo);
// RecordName of every record, indexed by record number (entry 0 empty).
std::vector<std::string> RecordNames(QlnRelation::TQlnRelation& r);

// The memo text that the memo commands give a record named name: long
// enough for several memo blocks, its length varying with the name.
std::string MemoText(const std::string& name);
// Appends n records named prefix and a number (1..n) with MemoText in
// memo column MemoField, through the record layer. 0 or the first failing
// code.
int16_t AppendMemoRecords(QlnRelation::TQlnRelation& r, const std::string& prefix, int n, uint16_t MemoField);
// Deletes record 1 n times through the record layer, which frees its memo
// chains. 0 or the first failing code.
int16_t DeleteFirstRecords(QlnRelation::TQlnRelation& r, int n);

}  // namespace qlntest

namespace qlntest {

// The keyed table of the multi-process tests: Name string[16] (the ID
// index), Tag string[16] (a user index), Id auto-increment. Record i of
// writer w is named KeyedName(w, i); its tag is KeyedTag(i) until a
// replacement gives it ReplacedTag(i).
std::string KeyedName(int Writer, int32_t I);
std::string KeyedTag(int32_t I);
std::string ReplacedTag(int32_t I);
// Appends record i of writer w through SetAutoNum and AppendRec: 0 or the
// failing code.
int16_t AppendKeyed(QlnRelation::TQlnRelation& r, int Writer, int32_t I);

// Steps of a process that deletes and replaces records while others
// append: under the write lock each step picks a record at random; a record
// of writer 0 (the churning process's own) is deleted (DelRec), another
// writer's record gets ReplacedTag through ReplaceRecord, and every second
// step appends a record of writer 0. 0 or the first failing code.
struct ChurnCounts {
  int32_t appended = 0, deleted = 0, replaced = 0;
};
int16_t Churn(QlnRelation::TQlnRelation& r, uint32_t Seed, int32_t Steps, ChurnCounts& Counts);

// Gives record RecNo of the keyed table the tag Tag through ReplaceRecord
// in a write access of its own (with its flush): ReplaceRecord's code.
int16_t ReplaceTag(QlnRelation::TQlnRelation& r, int32_t RecNo, const std::string& Tag);
// The other tag of a record of the keyed table: ReplacedTag(i) for
// KeyedTag(i) and back.
std::string OtherTag(const std::string& Tag);
// N replacements of records picked at random (Seed), each giving the
// record its OtherTag through ReplaceTag; a record another process deleted
// meanwhile (19) is passed over. 0 or the first other failing code.
// Progress, when set, hears the number of replacements done after each.
int16_t ReplaceRandomTags(QlnRelation::TQlnRelation& r, uint32_t Seed, int32_t N,
                          const std::function<void(int32_t)>& Progress = nullptr);

// Deletes N records picked at random (Seed) through DelRec without its
// flush, Batch of them in each write access, which ends with a flush;
// stops early when fewer than 2 records are left. 0 or the first failing
// code. Progress, when set, hears the number of deletions done after each.
int16_t DeleteRandomRecords(QlnRelation::TQlnRelation& r, uint32_t Seed, int32_t N, int32_t Batch,
                            const std::function<void(int32_t)>& Progress = nullptr);

}  // namespace qlntest
