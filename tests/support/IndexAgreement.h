// Checks of a table's indexes against its records, for the table tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace qlntest {

// Every index holds exactly one key per record, equal to the key the
// record makes.
inline void ExpectIndexesAgreeWithRecords(QlnRelation::TQlnRelation& r) {
  for (int slot = r.FirstIndexSlot(); slot <= r.IndexCount; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(r.CheckIndexOpen(slot, true));
    Qln00::TIndexFile& index = *r.IndexFiles[static_cast<size_t>(slot)];
    std::vector<bool> seen(static_cast<size_t>(r.DataFile->RecCount) + 1);
    int32_t keys = 0;
    QlnRelation::TKeyBuffer key{}, made{};
    for (int16_t code = index.Erster_Index(key); code == 0; code = index.Naechster_Index(key)) {
      ++keys;
      const int32_t recNo = Qln00::KeyRecNo(key);
      ASSERT_GE(recNo, 1);
      ASSERT_LE(recNo, r.DataFile->RecCount);
      EXPECT_FALSE(seen[static_cast<size_t>(recNo)]) << recNo;
      seen[static_cast<size_t>(recNo)] = true;
      ASSERT_EQ(r.DataFile->ReadRec(recNo), 0);
      made.fill(0);
      Qln00::MachIndex(r, r.DataFile->RecBuffer.data(), index.Header.Vector, recNo, made);
      EXPECT_EQ(std::memcmp(key.data(), made.data(), index.Header.KeySize), 0) << recNo;
    }
    EXPECT_EQ(keys, r.DataFile->RecCount);
    EXPECT_EQ(int32_t{index.Header.KeyCount}, r.DataFile->RecCount);
  }
}

}  // namespace qlntest
