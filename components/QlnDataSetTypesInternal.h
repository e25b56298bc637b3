// Inside the components' library (not installed): the text helper the data
// types' units share with the other units of the dataset components.
#pragma once

#include <string>
#include <string_view>

namespace QlnDataSet {

// The text without its leading and trailing spaces.
inline std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') + 1 - first));
}

}  // namespace QlnDataSet
