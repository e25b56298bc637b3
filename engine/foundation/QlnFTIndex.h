// Full-text index descriptors and a table's full-text list file.
//
// A table carries up to 16 full-text indexes. Each is described by a
// TFullTextIndex that the table (relation) keeps in one of the slots 1..16
// of its TFullTextIndexes: the relation column that links the table to its
// keyword table (it also names the index), the indexed fields, the keyword
// table, the stop words and two settings that the full-text scanner of the
// sessions layer receives unchanged. The words and links themselves live in
// ordinary tables of the database.
//
// The full-text list file: one per table, beside the data file, extension
// ".qlf". It has no content yet: saving creates it empty, loading only checks
// that it can be opened and creates no descriptor. Both happen here and
// nowhere else (LoadFullTextFile, SaveFullTextFile), so that giving the file
// a content later touches only this unit.
//
// One thread at a time (a table belongs to one session).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vlFileSystem.h"

namespace QlnFTIndex {

class TFullTextIndex {
 public:
  TFullTextIndex() = default;
  virtual ~TFullTextIndex() = default;
  TFullTextIndex(const TFullTextIndex&) = delete;
  TFullTextIndex& operator=(const TFullTextIndex&) = delete;

  std::string RelationField;  // the table's relation column; names the index
  std::string IndexedFields;  // compiled by the session's coder when built
  std::string KeywordTable;
  int32_t MaxFrequency = 0;   // handed to the scanner unchanged
  std::vector<std::string> ContraIndex;  // stop words
  uint16_t Options = 0;       // handed to the scanner unchanged

  // Copies the three texts, the two settings and the stop words of source.
  virtual void Assign(const TFullTextIndex& source);
  // The stop words become a copy of list.
  void SetContraIndex(const std::vector<std::string>& list) { ContraIndex = list; }
};

// The full-text slots 1..16 of a table; owns its descriptors.
class TFullTextIndexes {
 public:
  static constexpr int MaxFullTextIndexes = 16;

  // A new, empty descriptor in the first empty slot; nullptr (and nothing
  // changed) when all 16 are used.
  TFullTextIndex* CreateNewFullTextIndex();
  // The descriptor of the lowest slot whose RelationField equals name
  // exactly (case matters); nullptr when none.
  TFullTextIndex* FindFullTextIndex(const std::string& name) const;
  // Number of used slots.
  uint16_t GetFullTextIndexCount() const;
  // The descriptor in slot 1..16, nullptr for an empty slot.
  TFullTextIndex* Slot(int slot) const;
  // Frees every descriptor.
  void Clear();

  // Called when the table opens; the slots must be empty (assertion). Opens
  // dataFileName with the extension ".qlf" on fileSystem, read-only and
  // shared, and closes it again. Always 0: a missing file is no error.
  int16_t LoadFullTextFile(vlFileSystem::TvlFileSystem& fileSystem, const std::string& dataFileName);
  // Creates the file named by the data file's name without directory and
  // extension, with ".qlf" appended, in fileSystem's base directory, and
  // leaves it empty. 0 or the stream's negative result code.
  int16_t SaveFullTextFile(vlFileSystem::TvlFileSystem& fileSystem,
                           const std::string& dataFileName) const;

 private:
  std::array<std::unique_ptr<TFullTextIndex>, MaxFullTextIndexes> slots_;
};

}  // namespace QlnFTIndex
