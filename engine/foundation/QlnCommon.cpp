#include "QlnCommon.h"

namespace QlnCommon {

EQlnEngine::EQlnEngine(int16_t Code, std::string_view Text)
    : ErrorCode(Code), ErrorArg(Text.substr(0, 255)) {}

void QlnEngineError(int16_t Code, std::string_view Text) { throw EQlnEngine(Code, Text); }

void OpenProtocol() {}

void CloseProtocol() {}

void Protocol(const std::string&, int32_t) {}

}  // namespace QlnCommon
