// Locate builds the part of its condition that its key fields and options
// give once: a Locate for new values of the same keys takes less memory
// from the heap than the first, by more than a block for each key field,
// and one with other options or keys builds its part again. Every
// allocation of the test program is counted; the engine's search is
// left out (it finds nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "DataSetFixture.h"
#include "QlnEngineCalls.h"
#include "platform/data/DbValues.h"

namespace {

int32_t FindNothing(int16_t, const uint16_t*, int16_t, TQlnProgressCallback) { return 0; }

class LocateAllocations : public dstest::DataSetTest {};
INSTANTIATE_TEST_SUITE_P(Kinds, LocateAllocations, testing::Values(dstest::DbKind::Directory), dstest::KindName);

TEST_P(LocateAllocations, ALocateForNewValuesBuildsOnlyItsValues) {
  CreatePeople();
  auto ds = DataSet("people.dat");
  ds->Open();
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTableMark = &FindNothing;
  QlnEngineCalls::TScopedEngineCalls scoped(calls);
  const std::string keys = "Name;City;Age";
  const auto locate = [&](const std::string& fields, int i, uint8_t options) {
    const data::Variant values = data::VarArrayOf({data::VarFromString("Name number " + std::to_string(i)),
                                                   data::VarFromString("City number " + std::to_string(i)),
                                                   data::VarFromInteger(i)});
    qlntest::allocations::Start();
    EXPECT_FALSE(ds->Locate(fields, values, options));
    return qlntest::allocations::Stop();
  };
  const long first = locate(keys, 1, 0);
  for (int i = 2; i <= 5; ++i) EXPECT_LE(locate(keys, i, 0), first - 3) << i;
  const long otherOptions = locate(keys, 6, data::loCaseInsensitive);
  EXPECT_GE(otherOptions, first);
  EXPECT_LE(locate(keys, 7, data::loCaseInsensitive), otherOptions - 3);
  EXPECT_GE(locate("City;Name;Age", 8, data::loCaseInsensitive), first);
}

}  // namespace
