// The message table of the engine error numbers and the two process-wide
// variables that complete it.
//
// Engine error numbers 1..160 have their texts in the message table, built
// at start-up from the message list of unit QlnMessages (each text
// registered under message number 999 + n); numbers of 1000 and up belong to
// the application, which supplies their texts through GetUserErrMsg.
// ErrorMessage turns a number and its argument into the text the session
// keeps as its last error.
//
// Thread rules: the table is written only by Initialization and
// Finalization, before and after any engine use, and is read-only in
// between. Missed and GetUserErrMsg are plain process-wide variables; the
// engine is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ShortString.h"

namespace QlnError {

// Highest engine error number with a slot in the message table.
constexpr int16_t MaxMsg = 160;

// Entry n of the message table: the text of engine error n as a format with
// at most one "%s"; nullptr for numbers without text (57, 63, 87, the
// numbers the list does not name, numbers outside 1..160) and while the table
// is not built. The text lives until Finalization.
const std::string* Msg(int n);

// The character or word that was expected and missing at the last syntax
// error (the expression coder and QlnString::SkipForm write it); one blank
// after start-up.
extern rtl::ShortString<255> Missed;

// The application's source of texts for error numbers of 1000 and up. The
// engine calls it with Code = the negated error number, a zero-filled buffer
// of 256 bytes and MaxLen = 255, expects a zero-terminated text of at most
// MaxLen characters in the buffer and ignores the result. It must not let an
// exception escape; the engine treats one that does as an empty text.
extern "C" {
typedef int16_t (*TGetUserErrMsg)(int16_t Code, char* Buffer, int16_t MaxLen);
}

// Installed from the start; an application may replace it at any time. A
// nullptr counts as the default.
extern TGetUserErrMsg GetUserErrMsg;

// The default: writes "Error %d (GetUserErrMsg callback not available)."
// with Code in place of %d, cut to MaxLen characters, and a terminating
// zero; returns 0. Nothing is written for a nullptr Buffer or MaxLen < 0.
int16_t DefaultGetUserErrMsg(int16_t Code, char* Buffer, int16_t MaxLen) noexcept;

// The text of engine error Number with Arg as its message argument:
// 1..160 with a text: the text with Arg in place of "%s" (a text without
// "%s" ignores Arg); 1000 and up: the text GetUserErrMsg supplies for
// Code = -Number; any other number (0, 57, 160..999, negative): empty.
std::string ErrorMessage(int16_t Number, std::string_view Arg);

// Builds the message table and sets Missed to one blank / frees the table.
// Counted: only the first Initialization and the matching last Finalization
// of a process do the work.
void Initialization();
void Finalization();

}  // namespace QlnError
