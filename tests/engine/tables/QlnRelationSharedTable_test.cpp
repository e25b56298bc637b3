// The shared-table suite at sizes that keep the test run short under the
// sanitizers; the stress program table_stress runs the full sizes.
#include "SharedTableSuite.h"

namespace qlntest::shared_table {

const Sizes kSizes{4, 1000, 600, 10, 30, 4};

}  // namespace qlntest::shared_table
