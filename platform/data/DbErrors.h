// The data-access framework's exceptions and its raising routines.
//
// Component-name prefix rule: an error raised about a component carries the
// component's name in front of the message, "<Name>: <message>"; a
// component without a name, or no component, leaves the message as it is.
// Callers pass the component's Name (empty for none).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/RtlExceptions.h"
#include "platform/data/DbValues.h"

namespace data {

// The platform's exception base class.
using rtl::Exception;

// Misuse of a dataset, a field or a parameter found by the framework or the
// components themselves.
class EDatabaseError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// The message with the component-name prefix rule applied.
std::string DatabaseErrorText(std::string_view message, std::string_view componentName);

// Raise EDatabaseError with the message, prefixed by the component's name.
[[noreturn]] void DatabaseError(std::string_view message, std::string_view componentName = {});
// The same with the message made by Format(format, args) (DbValues.h).
[[noreturn]] void DatabaseErrorFmt(std::string_view format, TConstArgs args,
                                   std::string_view componentName = {});

}  // namespace data
