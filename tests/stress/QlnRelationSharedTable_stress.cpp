// Stress program: the shared-table suite at full size - four processes
// appending 10,000 records each, a fifth deleting and replacing records,
// a writer killed and restarted 50 times. Not a ctest test: it runs for
// minutes. Takes the test program's options (--gtest_filter and so on).
#include "SharedTableSuite.h"

namespace qlntest::shared_table {

const Sizes kSizes{4, 10000, 6000, 50, 300, 200};

}  // namespace qlntest::shared_table
