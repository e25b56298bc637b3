// A planted fault for the layer checks (never compiled): a tables header
// that reaches the expressions layer past the include roots.
#pragma once

#include "../expressions/QlnToken.h"
