// Engine tables as external tables: a table file of the engine (".dat")
// read by an import or written by an export, inside one session.
//
// Reading visits the records in record-number order 1 to the record count,
// whatever index the table has, each under the table's read lock. Values
// are the engine's text forms (GetAsString, at most 255 characters); a memo
// column gives its whole text, a blob column its stored bytes and a wide
// memo its stored UTF-16LE bytes (the external tables' convention, which
// writing takes back).
//
// Writing creates the table from the columns declared with AddFieldSpec or
// CopyQlnStructure (auto-increment and link columns become integers,
// relation columns strings of 255, calculated and range-checked columns
// plain columns that hold the values) through the session's table creation,
// which keeps the name inside the database and never replaces an existing
// table; the table's write lock is held from Open to Close. A value that
// does not convert into its column raises ETable instead of storing
// another value. Errors are ETable with the messages below and the
// engine's code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QlnExtTable.h"
#include "tables/QlnTypes.h"

namespace QlnRelation {
class TQlnRelation;
}
namespace QlnSession {
class TQlnSession;
}

namespace QlnExtQlnTable {

class TExtQlnTable : public QlnExtTable::TExternalTable {
 public:
  explicit TExtQlnTable(int16_t sessionHandle);
  // Closes a table still open, not reporting a failure.
  ~TExtQlnTable() override;
  TExtQlnTable(const TExtQlnTable&) = delete;
  TExtQlnTable& operator=(const TExtQlnTable&) = delete;

  // Column i is visible field i + 1 of the open table: its name, column
  // type code and size (string length, decimals; as a field specification).
  [[nodiscard]] int32_t GetColumnCount() override;
  std::string GetColumnName(int32_t i) override;
  [[nodiscard]] int32_t GetColumnType(int32_t i) override;
  [[nodiscard]] int32_t GetColumnWidth(int32_t i) override;
  // The record count; the current record number - 1.
  int32_t GetSize() override;
  [[nodiscard]] int32_t GetPosition() override;
  // ETable "Could not read field %d." with the read's code.
  std::string GetFieldString(int32_t i) override;
  // A memo column takes the text as its memo; blob and auto-increment
  // columns ignore it; any other column takes the text form (empty: null).
  // ETable "Could not set field %d." with the conversion's code.
  void SetFieldString(int32_t i, std::string_view text) override;
  // Adds ".dat" to a name without extension. Writing: creates the table
  // (ETable "Could not create file "%s"." with the code); then opens it
  // with Password and Code (ETable "Could not open file "%s"." with the
  // code).
  void Open() override;
  // Writing: flushes the table and releases its write lock; closes it.
  void Close() override;
  void First() override;
  void Next() override;
  // Clears the record buffer to the column defaults.
  void Append() override;
  // Appends the record buffer with the next auto-increment number; ETable
  // "Could not append to file "%s"." with the code.
  void Post() override;
  bool Eof() override { return current_ == 0; }
  // Not supported (assertion): columns come from AddFieldSpec.
  void AddColumn(std::string_view name, int32_t type, int32_t width) override;

  // Declares a column of the table to be written.
  void AddFieldSpec(const QlnTypes::TQlnFieldSpec& spec);
  // Declares the columns of the open relation rltnHdl (replacing any
  // declared); ETable "Invalid relation handle." (-17) when it names none.
  void CopyQlnStructure(int16_t rltnHdl);
  void SetCode(uint32_t key) { Code = key; }
  void SetPassword(std::string_view password) { Password.assign(password); }

  uint32_t Code = 0;
  std::string Password;  // at most 10 characters count
  [[nodiscard]] int16_t RltnHdl() const { return rltnHdl_; }

 private:
  QlnSession::TQlnSession& Session();
  QlnRelation::TQlnRelation& Rel();
  uint16_t ColumnOf(int32_t i);
  void CloseQuietly() noexcept;

  int16_t sessionHandle_;
  int16_t rltnHdl_ = 0;
  bool writeLocked_ = false;
  std::vector<QlnTypes::TQlnFieldSpec> specs_;
  int32_t current_ = 0;
};

}  // namespace QlnExtQlnTable
