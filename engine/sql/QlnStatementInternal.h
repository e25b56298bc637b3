// Helpers that the statement's topic files (QlnStatement*.cpp) share; not
// for use outside the statement unit.
#pragma once

#include <string>
#include <string_view>

#include "sql/QlnStatement.h"

namespace QlnStatement::Internal {

// The process's work counts (WorkCounts), to count in.
TWorkCounts& Counts();

// A UTF-16 text as the engine's narrow text: characters past U+00FF
// become "?".
std::string Narrow(std::u16string_view text);

// Whether the file name's last part (after the last "\" or "/") has an
// extension.
bool HasExtension(const std::string& name);

}  // namespace QlnStatement::Internal
