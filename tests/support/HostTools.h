// Running the tools people already use (Python, xmllint) on what the engine
// writes: whether a tool is installed, a command line's exit status, and the
// rows a tool script prints as hex values.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Hex.h"
#include "platform/CodePages.h"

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

// A value a tool script printed as hex ("-" for an empty value).
inline std::string Unhex(const std::string& h) {
  if (h == "-") return {};
  const std::vector<unsigned char> b = FromHex(h);
  return std::string(b.begin(), b.end());
}

// Lines of blank-separated hex values ("-" for empty) as rows.
inline std::vector<std::vector<std::string>> ParseHexRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> row;
    std::istringstream values(line);
    std::string v;
    while (values >> v) row.push_back(Unhex(v));
    rows.push_back(row);
  }
  return rows;
}

// UTF-8 test text in the engine's ANSI code page.
inline std::string W(const char* utf8) { return rtl::Utf8ToAnsi(utf8); }

}  // namespace qlntest
