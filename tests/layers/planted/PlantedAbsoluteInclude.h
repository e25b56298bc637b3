// A planted fault for the layer checks (never compiled): a header that
// names another header by its absolute path, past every include root.
#pragma once

#include "/usr/include/stdint.h"
