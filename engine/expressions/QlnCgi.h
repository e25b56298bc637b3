// CGI input and output: the parameters of a request and the answer.
//
// CgiInit collects the parameters of the query string (QUERY_STRING) and of
// a POST body (CONTENT_LENGTH bytes of standard input) into a tree of
// name/value pairs ordered by QlnString::StrCmpIAnsi of the names (each cut
// to 255 characters). A name occurs once: the first occurrence wins, and
// the query string is read before the body. Decoding: "+" is a blank,
// "%hh" one character (an invalid hex digit counts as 0), "=" ends the name
// (a literal "=" in a value must be escaped), "&" ends the pair.
//
// Memory texts (QlnRamFiles): the value of a parameter whose name matches
// "TEXT*" is written to the memory text as it is decoded and saved under
// the name; any other value of 256 characters or more is also saved as a
// memory text under its name (this replaces the current memory text).
// CGIFindParameter of a "TEXT*" name makes that saved text current again.
//
// The body. CONTENT_LENGTH must be a decimal number (digits only) from 0 to
// MaxContentLength; anything else (negative, too large, not a number) is
// refused before anything is allocated and no body is read. Exactly that
// many bytes are read, through CGIRead in pieces of at most 32767; a body
// that ends early is parsed as far as it came. CgiInit answers false when
// it refused CONTENT_LENGTH; the query string's parameters are kept then.
//
// Input and output go through three procedure variables whose defaults use
// standard input, standard output and the process environment (its values
// as engine text, Windows-1252); a host replaces them to run the same
// expressions inside another server interface.
//
// Thread rules: the tree, the memory texts and the procedure variables are
// process-wide and unlocked; one request is handled by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QlnCgi {

// Writes a zero-terminated text; the result is not used. Default: standard
// output, flushed.
using TCGIWriteProc = int16_t (*)(const char* Text);
// Reads up to Count bytes into Buffer; answers the count read (0 or less at
// the end). Default: standard input.
using TCGIReadProc = int16_t (*)(char* Buffer, int16_t Count);
// Copies the value of the variable Name, zero-terminated, into Buffer of
// Size bytes: the value's length, or the size needed (terminating zero
// included) when Size is too small; 0 for a variable that is not set.
// Default: the process environment. (32-bit, so that a query string of
// more than 32767 bytes is read whole.)
using TCGIGetVariableProc = int32_t (*)(const char* Name, char* Buffer, int32_t Size);

extern TCGIWriteProc CGIWrite;
extern TCGIReadProc CGIRead;
extern TCGIGetVariableProc CGIGetVariable;

// The largest body CgiInit reads (bytes); 16 MiB unless the host sets it.
constexpr int64_t DefaultMaxContentLength = 16 * 1024 * 1024;
extern int64_t MaxContentLength;

// The value of the variable Name through CGIGetVariable; empty when unset.
std::string GetVariable(std::string_view Name);

// Discards earlier parameters and reads the request's (see above).
[[nodiscard]] bool CgiInit();
// Frees the parameters and every saved memory text.
void CgiExit();

// The value of the parameter Name (any case); empty when there is none.
std::string CGIFindParameter(std::string_view Name);
// The name of the N-th (0-based) parameter in pre-order (node, smaller
// names, greater names); the one-character text holding character 0 when
// there are not that many.
std::string CGIGetParamName(int32_t N);

// CGIWrite of S (at most 255 characters); CGIOutLn then writes CR LF in a
// second call; CGIOutHTM writes each character's HTML form
// (QlnString::CharToHtml), one call per character.
void CGIOut(std::string_view S);
void CGIOutLn(std::string_view S);
void CGIOutHTM(std::string_view S);

}  // namespace QlnCgi
