/*
 * Maps the function and operator names of the expression language to a group and code byte, and
 * that pair to a help text, using two constant tables. A lookup takes two steps: a binary search
 * by name yields the pair, then a scan of the descriptions turns the pair into a 1-based index
 * that the getters accept; DescribeQlnFunc chains both. Other routines go the opposite way and
 * list or name functions from their group. Separate helpers check and rewrite identifiers and read
 * a 16-bit value from tokenised code or from a variable. The procedure hooks at the end are the
 * only data here that can change.
 */
#include "QlnExpression.h"

#include <algorithm>
#include <array>

#include "QlnToken.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMath.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "platform/RtlExceptions.h"

namespace QlnExpression {

namespace {

// One spelling of a function. Several entries may carry the same Group and Code, which is how
// synonyms work: "Jahr" and "Year" both give 0xC8 and 0x03. When adding an entry, raise
// QlnFuncCount with it. Too many initialisers for the array do not compile, but too few leave
// nameless entries at the end, which break the sort order the binary search needs.
struct TQlnFuncName {
  // Literals with umlauts are split after the escape because \x takes in every hex digit that
  // follows. In "Gr\xF6""\xDF""er" the break before "er" keeps the letter e from being read as a
  // third digit of \xDF.
  std::string_view Name;  // Windows-1252
  // Code comes before Group here, while TQlnFuncDescr has Group first. Both are bytes, so a
  // swapped pair compiles without complaint. "Abs" is 0x01, 0xCA in the name table and 0xCA, 0x01
  // in the descriptions. A code means nothing without its group: 0x01 is "Abs" in group 0xCA,
  // "Day" in 0xC8 and "High" in 0xCF.
  uint8_t Code;
  uint8_t Group;
  // FindQlnFunc ignores this value, so a name is accepted whatever its language. It matters only
  // to FuncName, which passes it out, and to EnglishFuncName, which filters by it.
  uint8_t Language;
};

// Help data for one Group and Code pair, not for one name. A synonym in another language needs no
// row of its own: "Jahr" reaches the row of "Year" because both names carry the same pair. The
// name after each row is only a source comment, so nothing at run time ties a row to its name
// except the two bytes.
struct TQlnFuncDescr {
  // Group and Code form the search key of FindQlnFuncDescription. If a pair occurs in two rows, as
  // for "FileNo" and "FileNr", the later row can't be reached through that search, so a changed
  // text has to go into the first of them.
  uint8_t Group;
  uint8_t Code;
  uint8_t Sort;
  std::string_view Signature;
  uint8_t MinParams;
  std::string_view Text;
};

// The name table, in the order of QlnString::StrCmpIAnsi.
constexpr std::array<TQlnFuncName, QlnFuncCount> Names{{
    {"Ab", 0x84, 0x00, 1},
    {"Abs", 0x01, 0xCA, 2},
    {"Access", 0x16, 0xCB, 2},
    {"\xC4""hnlich", 0x88, 0x00, 1},
    {"Alles", 0xD3, 0x00, 1},
    {"and", 0x2C, 0x00, 2},
    {"AndMarks", 0x35, 0xCB, 2},
    {"AnsiToOem", 0x1B, 0xC9, 2},
    {"Arctan", 0x1B, 0xCA, 2},
    {"Asc", 0x09, 0xC9, 2},
    {"Avg", 0xF4, 0x00, 2},
    {"BaseDir", 0x40, 0xCF, 2},
    {"bis", 0x81, 0x00, 1},
    {"BitAnd", 0x44, 0xCF, 2},
    {"BitAndNot", 0x46, 0xCF, 2},
    {"BitOr", 0x47, 0xCF, 2},
    {"BlobSize", 0x43, 0xCF, 2},
    {"Bold", 0x01, 0xD1, 2},
    {"Calc", 0x1A, 0xCF, 2},
    {"CgiGetParam", 0x28, 0xC9, 2},
    {"CgiWrite", 0x29, 0xC9, 2},
    {"CgiWriteHtm", 0x2C, 0xC9, 2},
    {"CgiWriteLn", 0x2A, 0xC9, 2},
    {"ChDir", 0x12, 0xC9, 2},
    {"Choice", 0xD5, 0x00, 2},
    {"Chr", 0x0A, 0xCA, 2},
    {"ClearDat", 0x2F, 0xCB, 2},
    {"Clip2Text", 0x3E, 0xCF, 2},
    {"Close", 0x08, 0xCC, 2},
    {"ClrArray", 0x31, 0xCF, 2},
    {"Compile", 0x18, 0xC9, 2},
    {"ConvBlob", 0x3D, 0xCB, 2},
    {"CopyFile", 0x0B, 0xCE, 2},
    {"CopyMemo", 0x05, 0xCF, 2},
    {"Cos", 0x06, 0xCA, 2},
    {"Count", 0xF3, 0x00, 2},
    {"CreateObject", 0x52, 0xCF, 2},
    {"C_Form", 0x58, 0x00, 2},
    {"DateStr", 0x05, 0xC8, 2},
    {"DateTimeStr", 0x08, 0xC8, 2},
    {"DateTimeVal", 0x09, 0xC8, 2},
    {"DatToDbf", 0x3F, 0xCB, 2},
    {"Day", 0x01, 0xC8, 2},
    {"DayOfWeek", 0x06, 0xC8, 2},
    {"DbDir", 0x30, 0xCB, 2},
    {"DbfToDat", 0x51, 0xCF, 2},
    {"DbName", 0x10, 0xCB, 2},
    {"Default", 0xE2, 0x00, 2},
    {"DelFile", 0x04, 0xC9, 2},
    {"DelMark", 0x0D, 0xCB, 2},
    {"DelMarks", 0x0E, 0xCB, 2},
    {"DelMemo", 0x18, 0xCA, 2},
    {"DelRec", 0x09, 0xCB, 2},
    {"DigitStr", 0x0B, 0xCA, 2},
    {"DirtyChk", 0x17, 0xCA, 2},
    {"DiskFree", 0x0F, 0xCA, 2},
    {"Div", 0x9A, 0x00, 2},
    {"EditOff", 0x22, 0xCB, 2},
    {"EditOn", 0x21, 0xCB, 2},
    {"EmbedBlob", 0x42, 0xCF, 2},
    {"EndProg", 0x37, 0xCF, 2},
    {"Enth\xE4""lt", 0x86, 0x00, 1},
    {"EoT", 0x07, 0xCC, 2},
    {"Equal", 0x82, 0x00, 2},
    {"EsGibt", 0xDA, 0x00, 1},
    {"EVL", 0x4B, 0x00, 2},
    {"Exchange", 0x1C, 0xCF, 2},
    {"ExecMacro", 0xF7, 0x00, 2},
    {"ExecProg", 0x33, 0xCF, 2},
    {"Exists", 0xDA, 0x00, 2},
    {"Exp", 0x08, 0xCA, 2},
    {"Fields", 0xF8, 0x00, 2},
    {"FileNo", 0x09, 0xCF, 2},
    {"FileNr", 0x09, 0xCF, 2},
    {"FileSize", 0x0A, 0xCB, 2},
    {"FillStr", 0x49, 0xCF, 2},
    {"FindRec", 0x06, 0xCB, 2},
    {"FirstRec", 0x02, 0xCB, 2},
    {"Frac", 0x02, 0xCA, 2},
    {"From", 0x84, 0x00, 2},
    {"FSum", 0x29, 0xCF, 2},
    {"GenIndex", 0x1D, 0xCB, 2},
    {"GetDir", 0x11, 0xCA, 2},
    {"GetDrive", 0x16, 0xCA, 2},
    {"GetEnv", 0x0B, 0xC9, 2},
    {"GetField", 0x2A, 0xCB, 2},
    {"GetLinkedFile", 0x50, 0xCF, 2},
    {"GetMarks", 0x32, 0xCB, 2},
    {"GetPara", 0x19, 0xC9, 2},
    {"GetRec", 0x33, 0xCB, 2},
    {"GetSize", 0x26, 0xC9, 2},
    {"GetType", 0x24, 0xCB, 2},
    {"GotoXY", 0x1D, 0xCF, 2},
    {"Greater", 0x85, 0x00, 2},
    {"Gro\xDF""", 0x03, 0xC9, 1},
    {"Gr\xF6""\xDF""er", 0x85, 0x00, 1},
    {"Halt", 0x1F, 0xCF, 2},
    {"Has", 0x86, 0x00, 2},
    {"Hat", 0x86, 0x00, 1},
    {"High", 0x01, 0xCF, 2},
    {"HL", 0x49, 0x00, 2},
    {"Hour", 0x0A, 0xC8, 2},
    {"in", 0x8A, 0x00, 2},
    {"InArray", 0x2E, 0xCF, 2},
    {"IndDef", 0x1C, 0xCB, 2},
    {"IndName", 0x1B, 0xCB, 2},
    {"IndNo", 0x1F, 0xCB, 2},
    {"IndNr", 0x1F, 0xCB, 1},
    {"InitFont", 0x23, 0xC9, 2},
    {"Int", 0x03, 0xCA, 2},
    {"IsFile", 0x0F, 0xC9, 2},
    {"IsMark", 0x0B, 0xCB, 2},
    {"ist", 0x82, 0x00, 1},
    {"Italic", 0x02, 0xD1, 2},
    {"Jahr", 0x03, 0xC8, 1},
    {"Klein", 0x2E, 0xC9, 1},
    {"Kleiner", 0x80, 0x00, 1},
    {"Label", 0x11, 0xCB, 2},
    {"LabelNo", 0x25, 0xCB, 2},
    {"LabelNr", 0x25, 0xCB, 1},
    {"L\xE4""nge", 0x05, 0xC9, 1},
    {"LastRec", 0x03, 0xCB, 2},
    {"LeftStr", 0x23, 0xCF, 2},
    {"Length", 0x05, 0xC9, 2},
    {"Less", 0x80, 0x00, 2},
    {"Like", 0x87, 0x00, 2},
    {"Link", 0xD9, 0x00, 2},
    {"LinkBlob", 0x26, 0xCF, 2},
    {"LinkCount", 0xDB, 0x00, 2},
    {"Links", 0x23, 0xCF, 1},
    {"LinkSum", 0xE1, 0x00, 2},
    {"Lock", 0x27, 0xCB, 2},
    {"Log", 0x07, 0xCA, 2},
    {"Lower", 0x2E, 0xC9, 2},
    {"LTrim", 0x0F, 0xCE, 2},
    {"L_Form", 0x59, 0x00, 2},
    {"MakeDir", 0x11, 0xC9, 2},
    {"MarkRel", 0x2F, 0xCF, 2},
    {"MarkTable", 0x3C, 0xCB, 2},
    {"Max", 0xF1, 0x00, 2},
    {"MaxFile", 0x0E, 0xCF, 2},
    {"MaxLabel", 0x26, 0xCB, 2},
    {"Mean", 0xF4, 0x00, 2},
    {"Memo2Html", 0x3B, 0xCF, 2},
    {"MemoLen", 0x3F, 0xCF, 2},
    {"MemoStr", 0x39, 0xCF, 2},
    {"MilliSecond", 0x0D, 0xC8, 2},
    {"Millisekunde", 0x0D, 0xC8, 2},
    {"Min", 0xF2, 0x00, 2},
    {"Minute", 0x0B, 0xC8, 2},
    {"Mod", 0x99, 0x00, 2},
    {"Monat", 0x02, 0xC8, 1},
    {"Month", 0x02, 0xC8, 2},
    {"NetId", 0x32, 0xCF, 2},
    {"NetUsers", 0x2C, 0xCB, 2},
    {"NewTable", 0x37, 0xCB, 2},
    {"NextRec", 0x04, 0xCB, 2},
    {"NHandles", 0x38, 0xCF, 2},
    {"Nicht", 0x7E, 0x00, 1},
    {"NLoop", 0xD7, 0x00, 2},
    {"NMarks", 0x0F, 0xCB, 2},
    {"Not", 0x7E, 0x00, 2},
    {"Note", 0x02, 0xCF, 2},
    {"NotMarks", 0x36, 0xCB, 2},
    {"Not_Equal", 0x83, 0x00, 2},
    {"Now", 0x22, 0xCF, 2},
    {"NTimes", 0x1B, 0xCF, 2},
    {"oder", 0x5C, 0x00, 1},
    {"OemToAnsi", 0x1A, 0xC9, 2},
    {"Or", 0x5C, 0x00, 2},
    {"ParamStr", 0x19, 0xCA, 2},
    {"Pause", 0x15, 0xCA, 2},
    {"PlaySound", 0x25, 0xCF, 2},
    {"Pos", 0x01, 0xCE, 2},
    {"PrevRec", 0x05, 0xCB, 2},
    {"PrimFile", 0x15, 0xCB, 2},
    {"Print", 0xD2, 0x00, 2},
    {"PrivDir", 0x34, 0xCF, 2},
    {"PutMarks", 0x31, 0xCB, 2},
    {"PutRec", 0x34, 0xCB, 2},
    {"Random", 0x04, 0xCA, 2},
    {"Read", 0x05, 0xCC, 2},
    {"ReadLn", 0x06, 0xCC, 2},
    {"ReadMemo", 0x03, 0xCF, 2},
    {"ReadRec", 0x07, 0xCB, 2},
    {"Rechts", 0x24, 0xCF, 1},
    {"RecNo", 0x19, 0xCB, 2},
    {"RecNr", 0x19, 0xCB, 1},
    {"RegenAll", 0x17, 0xCB, 2},
    {"RegenInd", 0x29, 0xCB, 2},
    {"RelIndex", 0x30, 0xCF, 2},
    {"RemDir", 0x13, 0xC9, 2},
    {"Rename", 0x05, 0xCE, 2},
    {"Reset", 0x01, 0xCC, 2},
    {"Rewrite", 0x02, 0xCC, 2},
    {"RightStr", 0x24, 0xCF, 2},
    {"RollBack", 0x14, 0xCB, 2},
    {"Round", 0x16, 0xCF, 2},
    {"RTrim", 0x10, 0xCE, 2},
    {"R_Form", 0x5A, 0x00, 2},
    {"Scan", 0x02, 0xCE, 2},
    {"ScanRec", 0x40, 0xCB, 2},
    {"ScanRecs", 0x3B, 0xCB, 2},
    {"Second", 0x0C, 0xC8, 2},
    {"Sekunde", 0x0C, 0xC8, 1},
    {"Sel", 0xD8, 0x00, 2},
    {"SetAuto", 0x2D, 0xCB, 2},
    {"SetField", 0x2B, 0xCB, 2},
    {"SetFilter", 0x3E, 0xCB, 2},
    {"SetMark", 0x0C, 0xCB, 2},
    {"SetPara", 0x15, 0xC9, 2},
    {"SetRecord", 0x38, 0xCB, 2},
    {"similar", 0x88, 0x00, 2},
    {"Sin", 0x05, 0xCA, 2},
    {"SortMark", 0x23, 0xCB, 2},
    {"Soundex", 0x01, 0xC9, 2},
    {"Sqrt", 0x09, 0xCA, 2},
    {"Str", 0x1E, 0xCF, 2},
    {"StrSort", 0x11, 0xCF, 2},
    {"Stunde", 0x0A, 0xC8, 1},
    {"Sub", 0xDA, 0x00, 2},
    {"SubPath", 0x0A, 0xCE, 2},
    {"Subst", 0x4A, 0xCF, 2},
    {"Sum", 0xF0, 0x00, 2},
    {"Swap", 0x06, 0xC9, 2},
    {"Tag", 0x01, 0xC8, 1},
    {"TAppend", 0x09, 0xCC, 2},
    {"TestBit", 0x0A, 0xCF, 2},
    {"TestKeys", 0x1E, 0xC9, 2},
    {"TestLn", 0x25, 0xC9, 2},
    {"Text2Clip", 0x3D, 0xCF, 2},
    {"TimeStr", 0x04, 0xC8, 2},
    {"TimeToDateTime", 0x0E, 0xC8, 2},
    {"Today", 0x21, 0xCF, 2},
    {"ToHtml", 0x4B, 0xCF, 2},
    {"TransOff", 0x13, 0xCB, 2},
    {"TransOn", 0x12, 0xCB, 2},
    {"und", 0x2C, 0x00, 1},
    {"ungleich", 0x83, 0x00, 1},
    {"Unlock", 0x28, 0xCB, 2},
    {"Upper", 0x03, 0xC9, 2},
    {"upto", 0x81, 0x00, 2},
    {"UserNo", 0x19, 0xCF, 2},
    {"Val", 0x16, 0xC9, 2},
    {"ValStr", 0x17, 0xC9, 2},
    {"VL", 0x4A, 0x00, 2},
    {"von", 0x7F, 0x00, 1},
    {"VX", 0x4C, 0x00, 2},
    {"Week", 0x07, 0xC8, 2},
    {"Wert", 0x1A, 0xCF, 1},
    {"WhereX", 0x27, 0xCF, 2},
    {"WhereY", 0x28, 0xCF, 2},
    {"wie", 0x87, 0x00, 1},
    {"Write", 0x03, 0xCC, 2},
    {"Writeln", 0x04, 0xCC, 2},
    {"WriteRec", 0x08, 0xCB, 2},
    {"XMal", 0x1B, 0xCF, 2},
    {"XWert", 0xD5, 0x00, 2},
    {"Year", 0x03, 0xC8, 2},
    {"ZCount", 0xF6, 0x00, 2},
    {"ZSum", 0xF5, 0x00, 2},
}};

// The description table, in the order of the names it describes.
constexpr std::array<TQlnFuncDescr, QlnFuncDescriptionCount> Descriptions{{
    {0xCA, 0x01, 1, "R R", 1, "Removes the sign from a number."},  // "Abs"
    {0xCB, 0x16, 3, "X T S", 1, "Sets the access order of a table."},  // "Access"
    {0x00, 0xD3, 2, "", 0, "Unknown"},  // "Alles"
    {0x00, 0x2C, 2, "", 0, "Logically ANDs left hand condition to right hand condition."},  // "and"
    {0xCB, 0x35, 3, "", 0, ""},  // "AndMarks"
    {0xC9, 0x1B, 1, "", 0, "Converts an ANSI string to OEM character set."},  // "AnsiToOem"
    {0xCA, 0x1B, 1, "", 0, "Returns the arctangens of the number."},  // "Arctan"
    {0xC9, 0x09, 1, "", 0, "Returns the numeric code of character."},  // "Asc"
    {0x00, 0xF4, 1, "", 0, ""},  // "Avg"
    {0xCF, 0x40, 1, "", 0, "Returns the project base directory."},  // "BaseDir"
    {0xCF, 0x44, 3, "", 0, ""},  // "BitAnd"
    {0xCF, 0x46, 3, "", 0, ""},  // "BitAndNot"
    {0xCF, 0x47, 3, "", 0, ""},  // "BitOr"
    {0xCF, 0x43, 1, "", 0, "Returns the size of a picture/sound stored in the table."},  // "BlobSize"
    {0xD1, 0x01, 3, "", 0, ""},  // "Bold"
    {0xCF, 0x1A, 1, "", 0, ""},  // "Calc"
    {0xC9, 0x28, 1, "", 0, "Returns the string value of a CGI variable."},  // "CgiGetParam"
    {0xC9, 0x29, 3, "", 0, "Writes a string to the CGI output."},  // "CgiWrite"
    {0xC9, 0x2C, 3, "", 0, "Converts an ANSI string to HTML and writes it to the CGI output."},  // "CgiWriteHtm"
    {0xC9, 0x2A, 3, "", 0, "Writes a line (followed by CR LF) to the CGI output."},  // "CgiWriteLn"
    {0xC9, 0x12, 3, "", 0, "Sets the current directory."},  // "ChDir"
    {0x00, 0xD5, 1, "", 0, "Chooses one of several expressions to be calculated by the value of another expression."},  // "Choice"
    {0xCA, 0x0A, 1, "", 0, "Returns the character for a given numeric code"},  // "Chr"
    {0xCB, 0x2F, 3, "", 0, "Deletes all records from a table."},  // "ClearDat"
    {0xCF, 0x3E, 3, "", 0, "Copies the content of the clipboard in the notepad."},  // "Clip2Text"
    {0xCC, 0x08, 3, "", 0, "Closes a file."},  // "Close"
    {0xCF, 0x31, 3, "", 0, "Sets all array entries to 0 or \x22""\x22""."},  // "ClrArray"
    {0xC9, 0x18, 3, "", 0, "Compiles a module to PRG byte code."},  // "Compile"
    {0xCB, 0x3D, 3, "", 0, "Internal function"},  // "ConvBlob"
    {0xCE, 0x0B, 3, "", 0, "Copies a file to another place."},  // "CopyFile"
    {0xCF, 0x05, 3, "", 0, "Writes the memo in a file."},  // "CopyMemo"
    {0xCA, 0x06, 1, "", 0, "Returns the cosinus of a number."},  // "Cos"
    {0x00, 0xF3, 3, "", 0, "Returns the number an expression evaluated to True."},  // "Count"
    {0x00, 0x58, 2, "", 0, ""},  // "C_Form"
    {0xC8, 0x05, 1, "", 0, "Converts a date value to a date string."},  // "DateStr"
    {0xC8, 0x08, 1, "", 0, "Converts a datetime value to a string."},  // "DateTimeStr"
    {0xC8, 0x09, 1, "", 0, "Converts a string to a datetime value."},  // "DateTimeVal"
    {0xCB, 0x3F, 3, "", 0, "Creates a dBase file with the data from a table."},  // "DatToDbf"
    {0xC8, 0x01, 1, "", 0, "Returns the day of a given date value."},  // "Day"
    {0xC8, 0x06, 1, "", 0, "Returns a number for the day of week of a given date value."},  // "DayOfWeek"
    {0xCB, 0x30, 1, "", 0, "Return the folder name of a table."},  // "DbDir"
    {0xCF, 0x51, 3, "", 0, "Creates a QLN table from a dBase file."},  // "DbfToDat"
    {0xCB, 0x10, 3, "", 0, "Returns the name of table from its number."},  // "DbName"
    {0x00, 0xE2, 2, "", 0, ""},  // "Default"
    {0xC9, 0x04, 3, "", 0, "Deletes a file."},  // "DelFile"
    {0xCB, 0x0D, 3, "", 0, "Deletes a bookmark for the table."},  // "DelMark"
    {0xCB, 0x0E, 3, "", 0, "Deletes all bookmarks of a table."},  // "DelMarks"
    {0xCA, 0x18, 3, "", 0, "Turns deletion of memos on and off."},  // "DelMemo"
    {0xCB, 0x09, 3, "", 0, "Deletes a record of the table."},  // "DelRec"
    {0xCA, 0x0B, 1, "", 0, "Returns a string consisting of a word for each digit of the number."},  // "DigitStr"
    {0xCA, 0x17, 1, "", 0, "Turns checking of table modification on and off."},  // "DirtyChk"
    {0xCA, 0x0F, 1, "", 0, "Returns the number of free bytes on a disk."},  // "DiskFree"
    {0x00, 0x9A, 2, "", 0, "Integer division"},  // "Div"
    {0xCB, 0x22, 3, "", 0, "Turns off table locking for editing."},  // "EditOff"
    {0xCB, 0x21, 3, "", 0, "Turns on table locking for editing."},  // "EditOn"
    {0xCF, 0x42, 3, "", 0, "Copy the image/sound into the table."},  // "EmbedBlob"
    {0xCF, 0x37, 3, "", 0, "Stops the application."},  // "EndProg"
    {0xCC, 0x07, 1, "", 0, "Tests if the end of text file is reached."},  // "EoT"
    {0x00, 0x82, 2, "", 0, ""},  // "Equal"
    {0x00, 0x4B, 3, "", 0, ""},  // "EVL"
    {0xCF, 0x1C, 1, "", 0, "Swaps two substrings."},  // "Exchange"
    {0x00, 0xF7, 2, "", 0, ""},  // "ExecMacro"
    {0xCF, 0x33, 3, "", 0, ""},  // "ExecProg"
    {0x00, 0xDA, 1, "", 0, ""},  // "Exists"
    {0xCA, 0x08, 1, "", 0, "Calculates the exponential."},  // "Exp"
    {0x00, 0xF8, 3, "", 0, "Internal function"},  // "Fields"
    {0xCF, 0x09, 3, "", 0, "Returns the table number of the primary table."},  // "FileNo"
    {0xCF, 0x09, 3, "", 0, "Returns the table number of the primary table."},  // "FileNr"
    {0xCB, 0x0A, 1, "", 0, "Returns the number of records in a table."},  // "FileSize"
    {0xCF, 0x49, 1, "", 0, "Creates a string by repetition of another string."},  // "FillStr"
    {0xCB, 0x06, 3, "", 0, "Searches for a records using an index."},  // "FindRec"
    {0xCB, 0x02, 3, "", 0, "Returns the record no of the first record for the current access."},  // "FirstRec"
    {0xCA, 0x02, 1, "", 0, "Returns the fractional part of a number."},  // "Frac"
    {0x00, 0x84, 2, "", 0, "Operator to test if left argument is greater or equal to right argument."},  // "From"
    {0xCF, 0x29, 3, "", 0, ""},  // "FSum"
    {0xCB, 0x1D, 3, "", 0, "Creates a new index."},  // "GenIndex"
    {0xCA, 0x11, 1, "", 0, "Returns the current directory for a specified drive."},  // "GetDir"
    {0xCA, 0x16, 1, "", 0, "Returns the type of the specified drive."},  // "GetDrive"
    {0xC9, 0x0B, 1, "", 0, "Returns the value of an evironment variable."},  // "GetEnv"
    {0xCB, 0x2A, 3, "", 0, "Gets the value of a data field as string."},  // "GetField"
    {0xCF, 0x50, 1, "", 0, "Returns the image/sound file linked to a data field."},  // "GetLinkedFile"
    {0xCB, 0x32, 3, "", 0, "Stores the bookmarks of a table in an array."},  // "GetMarks"
    {0xC9, 0x19, 1, "", 0, "Returns the current setting of a dot command."},  // "GetPara"
    {0xCB, 0x33, 3, "", 0, "Copies a record into a record variable."},  // "GetRec"
    {0xC9, 0x26, 1, "", 0, "Returns the size of a text file."},  // "GetSize"
    {0xCB, 0x24, 1, "", 0, "Returns the type of a data field."},  // "GetType"
    {0xCF, 0x1D, 3, "", 0, "Sets the output position."},  // "GotoXY"
    {0x00, 0x85, 2, "", 0, ""},  // "Greater"
    {0xCF, 0x1F, 3, "", 0, "Terminates a procedure or job."},  // "Halt"
    {0x00, 0x86, 2, "", 0, ""},  // "Has"
    {0xCF, 0x01, 1, "", 0, "Returns the upperbound of an array."},  // "High"
    {0x00, 0x49, 3, "", 0, ""},  // "HL"
    {0x00, 0x8A, 2, "", 0, ""},  // "in"
    {0xCF, 0x2E, 1, "", 0, "Tests, if the array contains the number."},  // "InArray"
    {0xCB, 0x1C, 1, "", 0, "Returns the description of an index."},  // "IndDef"
    {0xCB, 0x1B, 1, "", 0, "Returns the name of an index."},  // "IndName"
    {0xCB, 0x1F, 1, "", 0, "Return the number of an index."},  // "IndNo"
    {0xC9, 0x23, 3, "", 0, ""},  // "InitFont"
    {0xCA, 0x03, 1, "", 0, "Returns the integer part of a float number."},  // "Int"
    {0xC9, 0x0F, 1, "", 0, "Tests, if the file exists."},  // "IsFile"
    {0xCB, 0x0B, 1, "", 0, "Tests, if the record is bookmarked."},  // "IsMark"
    {0xD1, 0x02, 3, "", 0, ""},  // "Italic"
    {0xCB, 0x11, 1, "", 0, "Returns the name of a table column."},  // "Label"
    {0xCB, 0x25, 1, "", 0, "Returns the number of a table column."},  // "LabelNo"
    {0xCB, 0x03, 3, "", 0, "Returns the number of the last record in the table."},  // "LastRec"
    {0xCF, 0x23, 1, "", 0, "Returns the left part of string."},  // "LeftStr"
    {0xC9, 0x05, 1, "", 0, "Returns the lengh of a string."},  // "Length"
    {0x00, 0x80, 2, "", 0, ""},  // "Less"
    {0x00, 0x87, 2, "", 0, ""},  // "Like"
    {0x00, 0xD9, 3, "", 0, "Performs an action on a set of records."},  // "Link"
    {0xCF, 0x26, 3, "", 0, "Links an image/sound to the current record."},  // "LinkBlob"
    {0x00, 0xDB, 1, "", 0, "Returns the number of records in a set."},  // "LinkCount"
    {0x00, 0xE1, 1, "", 0, "Returns the sum of an expression over a set of records."},  // "LinkSum"
    {0xCB, 0x27, 3, "", 0, "Sets a lock on the table."},  // "Lock"
    {0xCA, 0x07, 1, "", 0, "Returns the logarithm."},  // "Log"
    {0xC9, 0x2E, 1, "", 0, "Returns the string in lowercase."},  // "Lower"
    {0xCE, 0x0F, 1, "", 0, "Returns the string without leading blank."},  // "LTrim"
    {0x00, 0x59, 1, "", 0, ""},  // "L_Form"
    {0xC9, 0x11, 3, "", 0, "Creates a directory."},  // "MakeDir"
    {0xCF, 0x2F, 3, "", 0, "Bookmarks all records linked via relation field."},  // "MarkRel"
    {0xCB, 0x3C, 3, "", 0, "Searches records by keywords."},  // "MarkTable"
    {0x00, 0xF1, 1, "", 0, ""},  // "Max"
    {0xCF, 0x0E, 1, "", 0, "Returns the number of opened tables."},  // "MaxFile"
    {0xCB, 0x26, 1, "", 0, "Returns the number of columns in the table."},  // "MaxLabel"
    {0x00, 0xF4, 1, "", 0, ""},  // "Mean"
    {0xCF, 0x3B, 1, "", 0, "Converts a memo to HTML."},  // "Memo2Html"
    {0xCF, 0x3F, 1, "", 0, "Returns the number of characters in a memo."},  // "MemoLen"
    {0xCF, 0x39, 1, "", 0, "Returns the first 255 characters of a memo."},  // "MemoStr"
    {0x00, 0xF2, 1, "", 0, ""},  // "Min"
    {0x00, 0x99, 1, "", 0, "Modulo division."},  // "Mod"
    {0xC8, 0x02, 1, "", 0, "Extracts the month out of a date."},  // "Month"
    {0xCF, 0x32, 1, "", 0, "Returns the computer name from the network settings."},  // "NetId"
    {0xCB, 0x2C, 1, "", 0, "Returns the number of workstations using a table."},  // "NetUsers"
    {0xCB, 0x37, 3, "", 0, "Creates a new database table."},  // "NewTable"
    {0xCB, 0x04, 3, "", 0, "Returns the number of the next record in the table."},  // "NextRec"
    {0xCF, 0x38, 1, "", 0, "Returns the number of file handles left."},  // "NHandles"
    {0x00, 0xD7, 3, "", 0, "Executes an action repeatedly."},  // "NLoop"
    {0xCB, 0x0F, 1, "", 0, "Returns the number of bookmarks in a table."},  // "NMarks"
    {0x00, 0x7E, 2, "", 0, ""},  // "Not"
    {0xCF, 0x02, 3, "", 0, "Sets and retrieves the global note."},  // "Note"
    {0xCB, 0x36, 3, "", 0, "Performs an and-not-operation on bookmarks."},  // "NotMarks"
    {0x00, 0x83, 2, "", 0, ""},  // "Not_Equal"
    {0xCF, 0x22, 1, "", 0, "Returns the current time."},  // "Now"
    {0xCF, 0x1B, 3, "", 0, "Returns a repetition string."},  // "NTimes"
    {0xC9, 0x1A, 1, "", 0, "Returns the DOS representation of a string."},  // "OemToAnsi"
    {0x00, 0x5C, 2, "", 0, ""},  // "Or"
    {0xCA, 0x19, 1, "", 0, "Returns a command line argument."},  // "ParamStr"
    {0xCA, 0x15, 3, "", 0, "Waits for some time."},  // "Pause"
    {0xCF, 0x25, 3, "", 0, "Plays a wave file from a blob field."},  // "PlaySound"
    {0xCE, 0x01, 1, "", 0, "Searches a substring in a string."},  // "Pos"
    {0xCB, 0x05, 3, "", 0, "Retunrs the number of the previous record in the table."},  // "PrevRec"
    {0xCB, 0x15, 1, "", 0, "Sets the primary table."},  // "PrimFile"
    {0x00, 0xD2, 3, "", 0, ""},  // "Print"
    {0xCF, 0x34, 1, "", 0, "Returns the private directory."},  // "PrivDir"
    {0xCB, 0x31, 3, "", 0, "Sets an array of bookmarks to the table."},  // "PutMarks"
    {0xCB, 0x34, 3, "", 0, "Copy a record buffer into the table."},  // "PutRec"
    {0xCA, 0x04, 1, "", 0, "Returns a random number."},  // "Random"
    {0xCC, 0x05, 3, "", 0, "Reads a string from a text file."},  // "Read"
    {0xCC, 0x06, 3, "", 0, "Reads a line from a text file."},  // "ReadLn"
    {0xCF, 0x03, 3, "", 0, "Read a text file into a memo field."},  // "ReadMemo"
    {0xCB, 0x07, 3, "", 0, "Positions on a given record."},  // "ReadRec"
    {0xCB, 0x19, 1, "", 0, "Returns the current record number."},  // "RecNo"
    {0xCB, 0x17, 3, "", 0, "Recreates all indexes."},  // "RegenAll"
    {0xCB, 0x29, 3, "", 0, "Recreates an index."},  // "RegenInd"
    {0xCF, 0x30, 1, "", 0, "Prepares a relation index for MarkRel."},  // "RelIndex"
    {0xC9, 0x13, 3, "", 0, "Deletes a directory."},  // "RemDir"
    {0xCE, 0x05, 3, "", 0, "Renames a file."},  // "Rename"
    {0xCC, 0x01, 3, "", 0, "Opens a text file for reading."},  // "Reset"
    {0xCC, 0x02, 3, "", 0, "Opens a text file for writing."},  // "Rewrite"
    {0xCF, 0x24, 1, "", 0, "Returns the right part of a string."},  // "RightStr"
    {0xCB, 0x14, 3, "", 0, "Cancels a transaction."},  // "RollBack"
    {0xCF, 0x16, 1, "", 0, "Returns the rounded number."},  // "Round"
    {0xCE, 0x10, 1, "", 0, "Returns a string without trailing blanks."},  // "RTrim"
    {0x00, 0x5A, 2, "", 0, ""},  // "R_Form"
    {0xCE, 0x02, 1, "", 0, "Searches a string in another."},  // "Scan"
    {0xCB, 0x40, 3, "", 0, "Inserts the record into the full-text index."},  // "ScanRec"
    {0xCB, 0x3B, 3, "", 0, "Builds the full-text index for a table."},  // "ScanRecs"
    {0x00, 0xD8, 2, "", 0, "Evaluates a search condition."},  // "Sel"
    {0xCB, 0x2D, 3, "", 0, "Sets the next record id to be used."},  // "SetAuto"
    {0xCB, 0x2B, 3, "", 0, "Sets the value of a table column."},  // "SetField"
    {0xCB, 0x3E, 3, "", 0, "Sets a filter for the table."},  // "SetFilter"
    {0xCB, 0x0C, 3, "", 0, "Sets a bookmark to the record."},  // "SetMark"
    {0xC9, 0x15, 3, "", 0, "Sets the value for a dot command."},  // "SetPara"
    {0xCB, 0x38, 3, "", 0, "Copies a record from one table to another."},  // "SetRecord"
    {0x00, 0x88, 2, "", 0, "Operator to test if left hand string is similar to right hand string."},  // "similar"
    {0xCA, 0x05, 1, "", 0, "Returns the sinus function."},  // "Sin"
    {0xCB, 0x23, 3, "", 0, "Sorts the bookmarked records of a table."},  // "SortMark"
    {0xC9, 0x01, 1, "", 0, "Compares phonetically"},  // "Soundex"
    {0xCA, 0x09, 1, "", 0, "Returns the square root."},  // "Sqrt"
    {0xCF, 0x1E, 1, "", 0, "Returns the string for the numeric value."},  // "Str"
    {0xCF, 0x11, 3, "", 0, "Sorts a string array."},  // "StrSort"
    {0x00, 0xDA, 1, "", 0, ""},  // "Sub"
    {0xCE, 0x0A, 1, "", 0, "Returns a relative path from an absolute one."},  // "SubPath"
    {0xCF, 0x4A, 1, "", 0, "Replaces substrings in the notepad."},  // "Subst"
    {0x00, 0xF0, 1, "", 0, ""},  // "Sum"
    {0xC9, 0x06, 1, "", 0, "Swaps the strings parts around the ^."},  // "Swap"
    {0xCC, 0x09, 3, "", 0, "Opens a text file for appending."},  // "TAppend"
    {0xCF, 0x0A, 1, "", 0, "Tests a bit in a bit field."},  // "TestBit"
    {0xC9, 0x1E, 1, "", 0, "Checks for certain keys in the message queue."},  // "TestKeys"
    {0xC9, 0x25, 3, "", 0, "Adds a line feed to the string."},  // "TestLn"
    {0xCF, 0x3D, 3, "", 0, "Copies the notepad to the clipboard."},  // "Text2Clip"
    {0xC8, 0x04, 1, "", 0, "Returns the time as a string."},  // "TimeStr"
    {0xC8, 0x0E, 1, "", 0, "Converts a time value to a date time value."},  // "TimeToDateTime"
    {0xCF, 0x21, 1, "", 0, "Returns the current date."},  // "Today"
    {0xCF, 0x4B, 1, "", 0, "Returns the string in HTML."},  // "ToHtml"
    {0xCB, 0x13, 3, "", 0, "Terminates a transaction."},  // "TransOff"
    {0xCB, 0x12, 3, "", 0, "Starts a transaction."},  // "TransOn"
    {0xCB, 0x28, 3, "", 0, "Unlocks a locked table."},  // "Unlock"
    {0xC9, 0x03, 1, "", 0, "Returns the string in uppercase."},  // "Upper"
    {0x00, 0x81, 2, "", 0, ""},  // "upto"
    {0xCF, 0x19, 1, "", 0, "Returns the number of the currently logged in user."},  // "UserNo"
    {0xC9, 0x16, 1, "", 0, "Calculates the numeric value of a string."},  // "Val"
    {0xC9, 0x17, 1, "", 0, "Calculates an expression given as string."},  // "ValStr"
    {0x00, 0x4A, 3, "", 0, ""},  // "VL"
    {0x00, 0x7F, 2, "", 0, ""},  // "von"
    {0x00, 0x4C, 3, "", 0, ""},  // "VX"
    {0xC8, 0x07, 1, "", 0, "Returns the number of week of a given date."},  // "Week"
    {0xCF, 0x27, 1, "", 0, ""},  // "WhereX"
    {0xCF, 0x28, 1, "", 0, ""},  // "WhereY"
    {0xCC, 0x03, 3, "", 0, "Writes a string to a file."},  // "Write"
    {0xCC, 0x04, 3, "", 0, "Writes a string to a file followed by line feed."},  // "Writeln"
    {0xCB, 0x08, 3, "", 0, "Posts the current record buffer at the given position to the table."},  // "WriteRec"
    {0xCF, 0x1B, 3, "", 0, "Returns a repetition string."},  // "XMal"
    {0x00, 0xD5, 1, "", 0, "Chooses one of several expressions to be calculated by the value of another expression."},  // "XWert"
    {0xC8, 0x03, 1, "", 0, "Extracts the year from a date."},  // "Year"
    {0x00, 0xF6, 1, "", 0, "Returns the number of records where the given expression has been true."},  // "ZCount"
    {0x00, 0xF5, 1, "", 0, "Returns the sum of the given expression of the records processed."},  // "ZSum"
}};

// Length in bytes of the longest entry in Names, "TimeToDateTime". FindQlnFunc rejects longer
// input before it compares anything, so a new name of 15 or more bytes would never be found until
// this limit is raised too.
constexpr size_t MaxFuncNameLength = 14;

// Single point of access to the description table for the getters and DescribeQlnFunc. It takes
// the 1-based index that FindQlnFuncDescription returns, so index 1 is the row of "Abs". The
// reference points into a constant table and stays valid for the whole run of the program.
const TQlnFuncDescr& Description(int16_t Index) {
  // Both ends need the test. An index of 0, or the -1 of a failed search, would become a huge
  // size_t after the subtraction and the cast, and an index above the count would read past the
  // last row.
  rtl::Assert(Index >= 1 && Index <= QlnFuncDescriptionCount, "QlnExpression");
  return Descriptions[static_cast<size_t>(Index - 1)];
}

// Takes an unsigned char because plain char may be signed: the byte 0xC4 would then arrive as -60
// and match none of the constants. Callers therefore cast each byte before the call.
bool IsIdentifierStart(unsigned char C) {
  // The single values are the German umlauts and the sharp s in Windows-1252. The test works on
  // bytes and does not depend on the locale. Text in UTF-8 fails it, since a capital A umlaut is
  // then the two bytes 0xC3 0x84 and neither is listed.
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == 0xC4 || C == 0xD6 || C == 0xDC ||
         C == 0xE4 || C == 0xF6 || C == 0xFC || C == 0xDF;
}

// Rule for the second and later bytes. The hyphen counts as part of a name, so "a-b" is one
// identifier and not a subtraction as far as this check goes. Digits, hyphen and underscore are
// refused only in first place.
bool IsIdentifierChar(unsigned char C) {
  return IsIdentifierStart(C) || (C >= '0' && C <= '9') || C == '-' || C == '_';
}

}  // namespace

// Binary search over Names. Group and Code are written only on a hit, so a caller must look at the
// result before using them, or preset them as DescribeQlnFunc does. For "Jahr" it sets Group to
// 0xC8 and Code to 0x03.
bool FindQlnFunc(std::string_view Name, uint8_t& Group, uint8_t& Code) {
  // The comparison reads a trailing "*" as a wildcard; no name has one.
  if (Name.size() > MaxFuncNameLength || Name.find('*') != std::string_view::npos) return false;
  // The candidates are the half-open range from low up to, but not including, high. Since high is
  // never itself a candidate, it can be set to middle without subtracting 1, which would wrap
  // around for an unsigned middle of 0.
  size_t low = 0;
  size_t high = Names.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    // This must be the comparison the table is sorted by. Plain byte order would not do: the entry
    // starting with 0xC4 stands between "Access" and "Alles", and "C_Form" follows "CreateObject".
    // An entry sorted in by byte value could make itself or its neighbours impossible to find.
    const int order = QlnString::StrCmpIAnsi(Name, Names[middle].Name);
    if (order == 0) {
      Group = Names[middle].Group;
      Code = Names[middle].Code;
      return true;
    }
    // A negative order means that Name sorts before the middle entry. Both branches drop the
    // middle entry from the range, which guarantees an end: with one candidate left, middle equals
    // low, and setting low to middle instead of middle + 1 would loop forever.
    if (order < 0)
      high = middle;
    else
      low = middle + 1;
  }
  return false;
}

// Gives the 1-based row for a pair, or -1. The result is meant to be passed on to the GetQlnFunc
// getters, but only after testing for -1, which they do not accept. For group 0xCA and code 0x01
// it returns 1, the row of "Abs".
int16_t FindQlnFuncDescription(uint8_t Group, uint8_t Code) {
  // A linear scan is needed because the rows are ordered by name, so the pairs are in no usable
  // order for a binary search. The first match wins: the pair of "Avg" and "Mean" leads to the row
  // of "Avg".
  for (size_t i = 0; i < Descriptions.size(); ++i)
    if (Descriptions[i].Group == Group && Descriptions[i].Code == Code) return static_cast<int16_t>(i + 1);
  return -1;
}

// Like the three getters after it, this relies on Description for the range check and expects an
// index from 1 to QlnFuncDescriptionCount. The value is handed through from the table unchanged.
uint8_t GetQlnFuncSort(int16_t Index) { return Description(Index).Sort; }

uint8_t GetQlnFuncMinParams(int16_t Index) { return Description(Index).MinParams; }

// Returns a copy, so the caller owns the string and may change it without touching the constant
// table.
std::string GetQlnFuncSignature(int16_t Index) { return std::string(Description(Index).Signature); }

std::string GetQlnFuncText(int16_t Index) { return std::string(Description(Index).Text); }

// Joins the two lookups, from name to pair and from pair to row. "Jahr" becomes 0xC8 and 0x03,
// then the row of "Year", so Result gets Sort 1 and the text "Extracts the year from a date."
// Returns 0 on success. On either failure it returns QlnCode::Unspecified and leaves Result as it
// was, so old contents may still be in it.
int16_t DescribeQlnFunc(std::string_view Name, TQlnFuncDescription& Result) {
  uint8_t group = 0;
  uint8_t code = 0;
  if (!FindQlnFunc(Name, group, code)) return QlnCode::Unspecified;
  const int16_t index = FindQlnFuncDescription(group, code);
  // A known name need not have a description. "CreateObject" is found as group 0xCF and code 0x52,
  // but no row has that pair, so the index is -1. Without this test that -1 would go on to
  // Description and trip its assertion.
  if (index < 0) return QlnCode::Unspecified;
  const TQlnFuncDescr& d = Description(index);
  Result.Sort = d.Sort;
  Result.MinParams = d.MinParams;
  Result.Signature = d.Signature;
  Result.Text = d.Text;
  return 0;
}

// Counts names, not functions: synonyms such as "FileNo" and "FileNr" add one each. The result is
// the highest N for which FuncName returns a name of this group, and it is 0 for a group that does
// not occur.
uint16_t nFuncs(uint8_t Group) {
  uint16_t n = 0;
  for (const TQlnFuncName& e : Names)
    if (e.Group == Group) ++n;
  return n;
}

// Returns the Nth name of a group in table order, counting from 1, so a caller can loop N from 1
// to nFuncs(Group). In group 0xD1, N = 1 gives "Bold" and N = 2 gives "Italic". An N of 0 or one
// past the count gives an empty string and leaves Language unchanged.
std::string FuncName(uint8_t Group, uint16_t N, uint8_t& Language) {
  uint16_t n = 0;
  for (const TQlnFuncName& e : Names) {
    // The order of the two tests matters. Because || stops at the first true operand, n is raised
    // only for entries of the wanted group; with the operands swapped it would count every entry.
    // The counter is raised before it is compared, so numbering starts at 1 and N = 0 never
    // matches.
    if (e.Group != Group || ++n != N) continue;
    Language = e.Language;
    return std::string(e.Name);
  }
  return {};
}

// Reverse of FindQlnFunc, limited to entries marked langEnglish. Several entries can agree in
// group, code and language, as "FileNo" and "FileNr" do; only the earlier one in the table can
// then be returned. The view refers to a string literal and stays valid, so no copy is needed. A
// pair without such an entry gives an empty view.
std::string_view EnglishFuncName(uint8_t Group, uint8_t Code) {
  for (const TQlnFuncName& e : Names)
    if (e.Group == Group && e.Code == Code && e.Language == langEnglish) return e.Name;
  return {};
}

// Checks the form of a name only. It does not consult the function table, so "Year" passes, and a
// caller that must avoid a clash with a function has to ask FindQlnFunc as well.
bool IsValidIdentifier(std::string_view Name) {
  // The test for an empty name has to come first, because reading Name[0] of an empty view is
  // undefined. It also guards the substr(1) below, which would throw for an empty view. The limit
  // of 40 counts bytes, which in Windows-1252 equals characters.
  if (Name.empty() || Name.size() > 40 || !IsIdentifierStart(static_cast<unsigned char>(Name[0])))
    return false;
  for (char c : Name.substr(1))
    if (!IsIdentifierChar(static_cast<unsigned char>(c))) return false;
  return true;
}

// Works on a copy and replaces byte for byte, so the result is as long as the input: "Net Price"
// becomes "Net_Price". Different inputs can end up equal, since "Net/Price" gives the same result,
// so a caller that needs distinct names must check for that itself.
std::string MakeValidIdentifier(std::string_view Name) {
  std::string result(Name);
  for (size_t i = 0; i < result.size(); ++i) {
    const auto c = static_cast<unsigned char>(result[i]);
    // The same two byte tests as in IsValidIdentifier, chosen by position. A digit is kept in "A1"
    // but replaced when it comes first.
    if (i == 0 ? !IsIdentifierStart(c) : !IsIdentifierChar(c)) result[i] = '_';
  }
  return result;
}

// Reads a word operand that is either a constant in the code or a real variable whose current
// value is used. Zero can be a proper value as well as the result of a failure, and the variable
// path writes Error only when it fails. A caller must therefore clear Error first and test it
// afterwards.
uint16_t GetVarWord(std::string_view Code, int32_t& Pos, int16_t& Error, QlnVars::TQlnVariables& Vars) {
  // Positions below 1 are raised to 1, so the byte at index 0 is never taken as a token. As a
  // result, code of only one byte counts as incomplete.
  const int32_t start = std::max<int32_t>(Pos, 1);
  if (static_cast<size_t>(start) >= Code.size()) {
    Error = QlnErr::IncompleteExpression;
    return 0;
  }
  // p is a look-ahead copy. Pos stays on the token until the variable operand has been read
  // completely, so the exits for an incomplete expression below leave it where the caller had it.
  int32_t p = start;
  uint8_t token = 0;
  QlnResult::Discard(QlnToken::ReadByte(Code, p, token), "start lies inside the code");
  // A constant is left entirely to ExtractWord. It receives the unmoved Pos rather than p, so it
  // starts at the token byte itself and not behind it.
  if (token == QlnToken::tkByte || token == QlnToken::tkWord) return QlnParse::ExtractWord(Code, Pos, Error);
  uint16_t varNo = 0;
  // ReadWord is attempted only after a tkVar token. A different token and a variable number cut
  // off by the end of the code are reported with the same error.
  if (token != QlnToken::tkVar || !QlnToken::ReadWord(Code, p, varNo)) {
    Error = QlnErr::IncompleteExpression;
    return 0;
  }
  // The operand is accepted here, before the variable is looked up. If the variable then turns out
  // to be unsuitable and error 44 is set, Pos already stands behind the reference.
  Pos = p;
  // The number from the code is normalised once, and the result is used for both lookups below.
  // Passing varNo to one of them could test the type of one variable and read the value of
  // another.
  const uint16_t absolute = Vars.NormVarNr(varNo);
  // The pointer form of dynamic_cast yields null both for a null pointer and for an object of
  // another class. The single null test below thus covers a missing variable as well as one that
  // is not a TQlnSingleVariable, before AsDouble is called.
  const auto* single = dynamic_cast<const QlnVars::TQlnSingleVariable*>(Vars.VarGetVariable(absolute));
  if (single == nullptr || Vars.GetVarType(absolute) != QlnVars::dtReal) {
    Error = 44;
    return 0;
  }
  const double d = single->AsDouble();
  // Written as a negation on purpose: each comparison with NaN is false, so d <= 0 would let NaN
  // through to the conversion. A value of -3.5 gives 0 and does not set Error.
  if (!(d > 0)) return 0;  // also NaN
  // Large values, infinity included, stop at 65535. Cutting them to 16 bits instead would turn
  // 70000 into 4464. Past this line d lies strictly between 0 and 65535, which keeps the rounding
  // and the cast below clear of negative and oversized values.
  if (d >= 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(QlnMath::RROUND(d));
}

// Hooks shared by the whole program: there is one variable for each, so an assignment replaces the
// procedure for every user. They start as nullptr and nothing in this file assigns or calls them,
// so each has to be set before its first call, or tested by the caller.
TFontNrProc FontNr = nullptr;
TLoadMakroProc LoadMakro = nullptr;
TUnloadMakroProc UnloadMakro = nullptr;
TFormPrintProc FormPrint = nullptr;
TGetParamsProc GetParams = nullptr;
TCompileProc Compile = nullptr;
TGetParaProc GetPara = nullptr;
TInitFontProc InitFont = nullptr;
TTestKeyProc TestKey = nullptr;
TGotoXYProc GotoXY02 = nullptr;
// WhereX02 and WhereY02 have the same type, so the compiler does not notice if their procedures
// are assigned the wrong way round.
TWhereProc WhereX02 = nullptr;
TWhereProc WhereY02 = nullptr;

}  // namespace QlnExpression
