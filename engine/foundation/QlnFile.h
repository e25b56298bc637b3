// File names as the engine forms them, whole-file copy and read/write on
// the operating system's files, and the program's own directory.
//
// Names are engine paths ("\" and "/" both separate). Routines whose
// results are short strings cut them to 255 characters (FSplit's Ext to
// 16). Routines answering a 16-bit error answer 0 or the platform's error
// number of the first failing step (2 file not found, 3 path not found,
// 5 access denied, 32 sharing violation, ...).
#pragma once

#include <cstdint>
#include <string>

#include "platform/RtlFiles.h"

namespace QlnFile {

// The directory of the running program with a trailing delimiter; set by
// Initialization, empty before and after Finalization.
extern std::string LoadPath;

void Initialization();
void Finalization();

// QlnIncludeTrailingDelimiter(dir) + the name part of name without its
// extension + ext (given with its dot).
void MakeFileName(const std::string& dir, const std::string& name, const std::string& ext, std::string& result);
// QlnIncludeTrailingDelimiter(dir) + name + ext, nothing removed.
std::string MakeFileName2(const std::string& dir, const std::string& name, const std::string& ext);
// The 8.3 name of an old-format index file: QlnIncludeTrailingDelimiter(dir)
// + the first 8 characters of the name part of tableName without its
// extension + ext.
void MakeOldIndexFileName(const std::string& dir, const std::string& tableName, const std::string& ext,
                          std::string& result);
// s + "\" when s is not empty and does not end with a delimiter; an empty
// s stays empty.
std::string QlnIncludeTrailingDelimiter(const std::string& s);

// dir := the directory part with its trailing delimiter; name := the
// file-name part up to its last "."; ext := from that "." on (at most 16
// characters). Without a "." ext is empty and name the whole file-name part.
void FSplit(const std::string& path, std::string& dir, std::string& name, std::string& ext);
// The name of FSplit.
void F_Name(const std::string& path, std::string& name);
// The full form of path against the current directory.
void FExpand(std::string& path);

// The file-name token at the start of s: its leading run of letters
// (QlnString::Letter), "\", ":", "." and "~".
void ExtractFileName(const std::string& s, std::string& result);
// The extension of name (with its dot, at most 16 characters) equals ext
// under QlnString::StrCmpIAnsi (case-insensitive; a trailing "*" in either
// makes it a prefix test).
bool TestExt(const std::string& name, const std::string& ext);

// A plain file (not a directory, not hidden) matching name exists; name may
// carry the wildcards "*" and "?".
bool Existiert(const std::string& name);
// Clears the file's read-only attribute and deletes it.
int16_t DelFile(const std::string& name);
// Copies source to dest (created or truncated) in blocks of 32767 bytes and
// gives the copy the source's file date. Source is opened for reading
// shared with everyone. A copy that fails after dest was created is removed.
int16_t CopyFile(const std::string& source, const std::string& dest);
// write: creates the file and writes count bytes of buffer. Otherwise opens
// it for reading shared with everyone (mode 64) and reads up to count bytes
// into buffer (a shorter file is no error). The file is closed whenever it
// was opened; a failing close counts. Afterwards the process-wide file mode
// (rtl::GetFileMode) is 66, read and write shared with everyone, whatever it
// was before: not safe to call on two threads at once.
int16_t ReadWriteFile(const std::string& name, bool write, void* buffer, uint16_t count);

// The attributes of the file f is bound to: 0, or 2 when they cannot be
// read. SetFAttr sets them (only read-only has an effect): 0, or 65533 on
// failure.
uint16_t GetFAttr(const rtl::FileRec& f, uint16_t& attr);
uint16_t SetFAttr(const rtl::FileRec& f, uint16_t attr);
// Binds the (closed) text file t to name.
void TextAssign(rtl::TextFile& t, const std::string& name);

}  // namespace QlnFile
