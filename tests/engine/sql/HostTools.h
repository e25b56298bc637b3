// Running the tools people already use (Python, xmllint) on what the engine
// writes: whether a tool is installed, and a command line's exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace qlntest {

inline bool ToolPresent(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the command line; its exit status (-1 when it did not end normally).
// Standard error goes to errFile.
inline int RunTool(const std::string& command, const std::string& errFile) {
  const int status = std::system((command + " 2>" + errFile).c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qlntest
