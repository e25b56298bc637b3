/*
 * Turns a Windows error number into an English sentence through one switch, with a numbered
 * fallback for the rest.
 */
#include "platform/WinMessages.h"

namespace win {

std::string SysErrorMessage(uint32_t code) {
  // Each text ends with its own period, which callers are promised; a new case has to bring one
  // too.
  switch (code) {
    // Success has a text as well, so 0 does not come out as "System error 0."
    case 0: return "The operation completed successfully.";
    case 2: return "The system cannot find the file specified.";
    // Kept apart from 2 because FindFirst answers 3 for a missing directory and 2 when nothing in
    // it matches.
    case 3: return "The system cannot find the path specified.";
    case 4: return "The system cannot open the file.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 17: return "The system cannot move the file to a different disk drive.";
    // FindNext answers this number at the normal end of a listing.
    case 18: return "There are no more files.";
    case 29: return "The system cannot write to the specified device.";
    case 30: return "The system cannot read from the specified device.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 33:
      return "The process cannot access the file because another process has locked a portion of the file.";
    case 38: return "Reached the end of the file.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.";
    case 126: return "The specified module could not be found.";
    case 127: return "The specified procedure could not be found.";
    case 131: return "An attempt was made to move the file pointer before the beginning of the file.";
    case 145: return "The directory is not empty.";
    case 158: return "The segment is already unlocked.";
    case 183: return "Cannot create a file when that file already exists.";
    case 206: return "The filename or extension is too long.";
    case 267: return "The directory name is invalid.";
    case 1392: return "The file or directory is corrupted and unreadable.";
    // The code is unsigned, so it prints without a sign: 1 gives "System error 1." and 0xFFFFFFFF
    // gives "System error 4294967295."
    default: return "System error " + std::to_string(code) + ".";
  }
}

}  // namespace win
