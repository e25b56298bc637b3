// The check of a table's indexes against its records, for the tests and the
// fuzz targets.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace qlntest {

// Empty when every index holds exactly one key per record, equal to the key
// the record makes; else the first disagreement found.
inline std::string IndexDisagreement(QlnRelation::TQlnRelation& r) {
  for (int slot = r.FirstIndexSlot(); slot <= r.IndexCount; ++slot) {
    const std::string at = "index slot " + std::to_string(slot) + ": ";
    if (!r.CheckIndexOpen(slot, true)) return at + "does not open";
    Qln00::TIndexFile& index = *r.IndexFiles[static_cast<size_t>(slot)];
    std::vector<bool> seen(static_cast<size_t>(r.DataFile->RecCount) + 1);
    int32_t keys = 0;
    QlnRelation::TKeyBuffer key{}, made{};
    for (int16_t code = index.Erster_Index(key); code == 0; code = index.Naechster_Index(key)) {
      ++keys;
      const int32_t recNo = Qln00::KeyRecNo(key);
      if (recNo < 1 || recNo > r.DataFile->RecCount) return at + "a key names record " + std::to_string(recNo);
      if (seen[static_cast<size_t>(recNo)]) return at + "two keys name record " + std::to_string(recNo);
      seen[static_cast<size_t>(recNo)] = true;
      if (r.DataFile->ReadRec(recNo) != 0) return at + "record " + std::to_string(recNo) + " does not read";
      made.fill(0);
      Qln00::MachIndex(r, r.DataFile->RecBuffer.data(), index.Header.Vector, recNo, made);
      if (std::memcmp(key.data(), made.data(), index.Header.KeySize) != 0)
        return at + "the key of record " + std::to_string(recNo) + " differs from the record's";
    }
    if (keys != r.DataFile->RecCount || int32_t{index.Header.KeyCount} != r.DataFile->RecCount)
      return at + std::to_string(keys) + " keys (" + std::to_string(index.Header.KeyCount) + " counted) for " +
             std::to_string(r.DataFile->RecCount) + " records";
  }
  return {};
}

}  // namespace qlntest
