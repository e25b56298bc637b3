// Full-text index descriptors and a table's full-text list file.
//
// A table carries up to 16 full-text indexes. Each is described by a
// TFullTextIndex that the table (relation) keeps in one of the slots 1..16
// of its TFullTextIndexes: the relation column that links the table to its
// keyword table (it also names the index), the indexed fields, the keyword
// table, the extra word characters, the stop words, two settings that the
// full-text scanner of the sessions layer receives unchanged and the state
// of the last build. The words and links themselves live in ordinary tables
// of the database.
//
// The full-text list file: one per table, beside the data file, extension
// ".qlf", written and read here and nowhere else (SaveFullTextFile,
// LoadFullTextFile). Layout (little-endian):
//   0   4   signature "QLF1"
//   4   u16 number of descriptors, 0..16
//   then per descriptor:
//       u8  slot 1..16 (ascending, each once)
//       4 texts, each u16 length and its bytes: relation column (at most
//           255), indexed fields (at most 4096), keyword table (at most
//           255), extra word characters (at most 255)
//       i32 maximum frequency, u16 options
//       u16 number of stop words, each a u8 length and its bytes
//       u8  built (1: the last build ended), i32 the table's record count
//           and i32 its next record ID when it ended
// An empty file holds no descriptor (written when there is none, and the
// form older tables have). The file
// is outside input: a file that does not follow this layout to its last
// byte is ignored as a whole (no descriptor is taken from it).
//
// One thread at a time (a table belongs to one session).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
  std::string ExtraWordChars;  // count as word characters
  int32_t MaxFrequency = 0;   // handed to the scanner unchanged
  std::vector<std::string> ContraIndex;  // stop words
  uint16_t Options = 0;       // handed to the scanner unchanged
  // The last build: whether it ended, and the table's record count and
  // next record ID then. A build in progress (or killed) reads false.
  bool Built = false;
  int32_t BuiltRecordCount = 0;
  int32_t BuiltNextRecordId = 0;

  // Copies the texts, the settings, the stop words and the build state of
  // source.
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

  // The file's bytes for the descriptors, and the descriptors of such bytes
  // (false, the slots untouched, for bytes that do not follow the layout).
  std::string Serialize() const;
  bool Parse(std::string_view bytes);

  // Called when the table opens; the slots must be empty (assertion).
  // Reads dataFileName with the extension ".qlf" on fileSystem, read-only
  // and shared, into the slots. Always 0: a missing, unreadable or damaged
  // file gives no descriptor.
  int16_t LoadFullTextFile(vlFileSystem::TvlFileSystem& fileSystem, const std::string& dataFileName);
  // Writes the descriptors into the file named by the data file's name
  // without directory and extension, with ".qlf" appended, in fileSystem's
  // base directory (replacing it). 0 or the stream's negative result code.
  int16_t SaveFullTextFile(vlFileSystem::TvlFileSystem& fileSystem,
                           const std::string& dataFileName) const;
  // How many times this process has begun to write a list file (any
  // table's): a reader of a list that saw no write since it last read it
  // knows that this process did not change it meanwhile.
  static uint64_t SavesInProcess();

 private:
  std::array<std::unique_ptr<TFullTextIndex>, MaxFullTextIndexes> slots_;
};

}  // namespace QlnFTIndex
