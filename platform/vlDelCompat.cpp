/*
 * Throws the list's range error; index 7 ends it with "(7)".
 */
#include "platform/vlDelCompat.h"

#include <string>

namespace vlDelCompat {

void ListIndexError(int32_t index) {
  throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace vlDelCompat
