// Checks of a table's indexes against its records, for the table tests.
#pragma once

#include <gtest/gtest.h>

#include "IndexCheck.h"

namespace qlntest {

// Every index holds exactly one key per record, equal to the key the
// record makes.
inline void ExpectIndexesAgreeWithRecords(QlnRelation::TQlnRelation& r) { EXPECT_EQ(IndexDisagreement(r), ""); }

}  // namespace qlntest
