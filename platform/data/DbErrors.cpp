/*
 * Puts the component's name, if there is one, in front of a message and throws the result as
 * EDatabaseError.
 */
#include "platform/data/DbErrors.h"

namespace data {

std::string DatabaseErrorText(std::string_view message, std::string_view componentName) {
  if (componentName.empty()) return std::string(message);
  std::string text(componentName);
  text += ": ";
  text += message;
  return text;
}

void DatabaseError(std::string_view message, std::string_view componentName) {
  throw EDatabaseError(DatabaseErrorText(message, componentName));
}

void DatabaseErrorFmt(std::string_view format, TConstArgs args, std::string_view componentName) {
  // The name is added after formatting, so a percent sign in it is not read as a placeholder.
  DatabaseError(Format(format, args), componentName);
}

}  // namespace data
