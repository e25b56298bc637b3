/* The engine interface of Quillon: the plain-C face of the shared library
 * libquillon40160. Every function has C linkage and is exported under its
 * own name. The header compiles as C11 (or later) and as C++.
 *
 * Handles. Every object that crosses the interface is named by a signed
 * 16-bit handle:
 *   session    1-based slot of the process's session list; a bad one: -105
 *   relation   (session handle - 1) * 256 + relation index 1..62;      -17
 *   table      cursor slot 1..255;                                     -101
 *   statement  1-based slot of the process's statement list;          -104
 * Every handle is checked; a handle that fails answers its code and
 * changes nothing. Every session function but QlnSessOpen demands an open
 * session (QlnSessOpen accepts one that was created and not opened).
 *
 * Results. A signed 16-bit result is 0 for success, a negative interface
 * code (texts: QlnGetErrorMsg) or, where a function says so, a positive
 * value. Session functions that run the engine leave the engine's error
 * (negated engine error number and its text) as the session's last error
 * (QlnSessGetLastError). Nothing the engine raises leaves a function: an
 * unexpected failure answers -203 ("Unspecified error") with the session's
 * last error set to engine error 123 and the failure's text.
 *
 * Texts handed out. A function that hands out text takes Buffer and Size:
 * at most Size characters are written, then a terminating zero, so the
 * buffer holds Size + 1 characters. Longer texts are cut at Size. A null
 * Buffer or a negative Size writes nothing. Texts are ANSI.
 *
 * Texts taken in are zero-terminated; a null text counts as empty.
 *
 * Identity. The connection id and user name of TQlnNetParams are declared
 * by the caller and only name the session in lock files: lock files
 * coordinate cooperating programs and are no access control.
 *
 * Threads: the interface locks nothing of its own; call it from one thread
 * at a time.
 */
#ifndef QUILLON_H
#define QUILLON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define QLN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QLN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The interface version QlnGetVersion answers. */
#define QLN_INTERFACE_VERSION 6000

/* Open flags of QlnSessOpen. */
#define QLN_OPEN_READONLY 1
#define QLN_OPEN_EXCLUSIVE 2
#define QLN_OPEN_FLUSH 4

/* The network settings of a session: 687 bytes, packed, every text a
 * zero-terminated character array.
 *   offset  size  field
 *        0   257  NetPaths      directory prefixes of shared tables; "AUTO"
 *      257   128  PrivateDir    directory of the session's temporary files
 *      385     4  ConnectionId  number the session logs in under (LE)
 *      389    41  UserName      name written into lock files
 *      430   257  LocalPaths    directory prefixes of one-user tables
 */
#pragma pack(push, 1)
typedef struct TQlnNetParams {
  char NetPaths[257];
  char PrivateDir[128];
  int32_t ConnectionId;
  char UserName[41];
  char LocalPaths[257];
} TQlnNetParams;
#pragma pack(pop)
QLN_STATIC_ASSERT(sizeof(TQlnNetParams) == 687, "TQlnNetParams is 687 bytes");

/* One column of a table to create: 562 bytes, packed, texts
 * zero-terminated.
 *   offset  size  field
 *        0     2  FieldNo        source column (0: a new column)
 *        2    41  Name           at most 40 characters
 *       43     1  Flags          1 calculated, 8 nullable (auto-increment:
 *                                its record id is unique)
 *       44   256  Expression     calculation, or range as min CR LF max
 *      300   256  Specification  enumeration values, id index, linked table
 *      556     2  DataType       column type code
 *      558     4  Size           string length or precision; first number
 *                                of an auto-increment column
 */
#pragma pack(push, 1)
typedef struct TQlnFieldSpec {
  int16_t FieldNo;
  char Name[41];
  uint8_t Flags;
  char Expression[256];
  char Specification[256];
  uint16_t DataType;
  int32_t Size;
} TQlnFieldSpec;
#pragma pack(pop)
QLN_STATIC_ASSERT(sizeof(TQlnFieldSpec) == 562, "TQlnFieldSpec is 562 bytes");

/* Asked for the password of TableName while a statement is prepared:
 * writes the password (at most 10 characters and a zero) into Password and
 * may set Key; answers 0 to go on. */
typedef int16_t (*TQlnPasswordCallback)(int16_t SessionHandle, const char* TableName,
                                        char* Password, int32_t* Key);

/* --- Frame */

/* Always 6000. */
int16_t QlnGetVersion(void);
/* The text of interface code Code ("Unknown error" for a code without
 * one), cut at Size characters. The text of -59 keeps its two "%d". */
void QlnGetErrorMsg(int32_t Code, char* Buffer, int32_t Size);

/* --- Sessions */

/* A new, unopened session: its handle, or -53. */
int16_t QlnCreateSession(void);
/* Opens the database at Location (an existing file: a single-file
 * database; an existing directory: a directory database) with Flags
 * (QLN_OPEN_...). "" is the current directory. 0; -58 when Location is
 * null or neither or the file is no database; -53 for any other failure, also for a session that was opened
 * before; -105. */
int16_t QlnSessOpen(int16_t SessHdl, const char* Location, uint16_t Flags);
/* Closes the database; the session stays until QlnSessDelete and cannot be
 * opened again. Its table handles stay until then but read nothing (-17).
 * 0, -105. */
int16_t QlnSessClose(int16_t SessHdl);
/* Frees the session (closing it) with its table handles and statements,
 * which answer -101 and -104 from then on. 0, -105. */
int16_t QlnSessDelete(int16_t SessHdl);
/* Without a session: writes an empty single-file database with PageSize
 * (a power of two from 2048 to 32768). 0; -54 when a file or directory of
 * that name exists, the page size is refused or the file cannot be
 * written. */
int16_t QlnCreateDatabaseFile(const char* FileName, uint16_t PageSize);
/* 1 for a single-file database, 0 for a directory; -105. */
int16_t QlnSessIsSingleFile(int16_t SessHdl);
/* Fills Params with the defaults (NetPaths "AUTO", the default private
 * directory, the generator's seed as ConnectionId, UserName "Undefined",
 * no local paths). A null Params does nothing. */
void QlnGetDefaultNetParams(TQlnNetParams* Params);
/* Copies the settings into the session (a text that lacks its terminating
 * zero is taken up to its array's end) and creates the private directory
 * (failure ignored). 0; -105; -203 for a null Params. */
int16_t QlnSessSetNetParams(int16_t SessHdl, const TQlnNetParams* Params);
/* Callback may be null (no callback). 0, -105. */
int16_t QlnSessSetPasswordCallback(int16_t SessHdl, TQlnPasswordCallback Callback);
/* The page size of new index files (a power of two from 1024 to 32768;
 * default 4096) and the block size of new blob files (256 to 32768, a
 * multiple of 4; default 512). 0; -105; -19 for a size the file formats
 * do not allow (nothing changed). */
int16_t QlnSessSetSystemSettings(int16_t SessHdl, uint16_t IndexPageSize, uint16_t BlobBlockSize);
/* Hands out the last error (negated engine error number, 0 for none) and
 * its text, then clears both. A null Error is allowed. 0, -105. */
int16_t QlnSessGetLastError(int16_t SessHdl, int16_t* Error, char* Buffer, int32_t Size);
/* The tables of the database (files *.dat and *.rel) as "name";"name"...,
 * cut before the first entry that does not fit Size. Result: the length
 * of the whole list (Size 0 asks for it and writes nothing); -105. */
int32_t QlnSessGetTableNames(int16_t SessHdl, char* Buffer, int32_t Size);
/* The number of open tables; -105. */
int16_t QlnSessGetNumRelations(int16_t SessHdl);
/* (SessHdl - 1) * 256 + RltnIdx for RltnIdx 0..62, 0 for any other index
 * and for sessions above 25, which have no relation handles; -105. */
int16_t QlnSessGetRltnHdl(int16_t SessHdl, int16_t RltnIdx);
/* The relation handle of the open table of that file name, 0 when none is
 * open; -105. */
int16_t QlnSessFindRltnHdl(int16_t SessHdl, const char* FileName);
/* Opens a table (password: its first 10 characters count): its relation
 * handle; -12 for a wrong password; -1 for any other failure; -105. */
int16_t QlnSessOpenRelation(int16_t SessHdl, const char* FileName, const char* Password, int32_t Key,
                            uint16_t Mode, uint8_t OpenRelationTables);
/* Creates the table file FileName with FieldCount columns of Fields and
 * the relation tables of its relation columns; LangDriver (at most 3
 * characters) and Password (at most 10) are cut to their length; a
 * TemplateRltnHdl other than 0 names an open table of the session whose
 * relation tables stay in use. 0; -14; -17 for a template handle that
 * names no open table of the session; -105. */
int16_t QlnSessCreateRelation(int16_t SessHdl, const char* FileName, const char* LangDriver,
                              const char* Password, int32_t Key, int16_t Level, int16_t FieldCount,
                              const TQlnFieldSpec* Fields, int16_t TemplateRltnHdl);
/* Deletes a table with all its files and the relation tables of all its
 * relation columns. 0; -12 for a wrong password; -51; -105. */
int16_t QlnSessDeleteRelation(int16_t SessHdl, const char* FileName, const char* Password, int32_t Key);
/* Renames a table with all its files: 0 or a negated engine error; -105. */
int16_t QlnRenameDatFile(int16_t SessHdl, const char* OldName, const char* NewName, const char* Password,
                         int32_t Key);
/* Closes every table handle of the session and every open table. 0, -105. */
int16_t QlnSessCloseAllRelations(int16_t SessHdl);
/* Checks a static link text without keeping it: 0 or the negated engine
 * error of the check; -105. */
int16_t QlnSessCheckStaticLink(int16_t SessHdl, const char* LinkText);
/* Save and restore the primary table's state and the linked records, in
 * nesting order. 0; -105; -203 for a pop without push. */
int16_t QlnSessPushState(int16_t SessHdl);
int16_t QlnSessPopState(int16_t SessHdl);
/* Sends the keep-alive signals, re-reads the tables another program
 * changed and writes the queued appends of the session's cursors: the
 * number of tables re-read; -105. */
int16_t QlnSessRegisterModifications(int16_t SessHdl);
/* 0, -105. */
int16_t QlnSetProjectDir(int16_t SessHdl, const char* Dir);
/* Sends the stop signal to the lock files of the locked tables and switches
 * the keep-alive signals off / on again. 0, -105. */
int16_t QlnStopSend(int16_t SessHdl);
int16_t QlnContSend(int16_t SessHdl);
/* Allows or forbids the user break of long operations. 0, -105. */
int16_t QlnEnableBreak(int16_t SessHdl, uint8_t Enable);
/* The error-check switch of the session's variables: 1 or 0; -105. */
int16_t QlnGetErrorCheck(int16_t SessHdl);

/* --- Expressions, variables and utilities
 *
 * Wide texts are zero-terminated UTF-16 (uint16_t units). A token buffer
 * is a signed 32-bit length n (little-endian) followed by n bytes of
 * token code; the caller owns it, and a function that fills one is given
 * its whole size in bytes and needs n + 4 (-103 when it is smaller:
 * nothing is written).
 *
 * Caller code: QlnSessSolve, QlnTableSolve and QlnExecMacro run the
 * caller's program with the caller's rights: its built-ins may read and
 * write files, change tables and call the host. Compiling, checking and
 * QlnEvalSelection run nothing with effects outside the expression.
 * -102: the program halted itself (solve and tokenize refuse to run). */

/* Compiles Source for the session's primary table and checks each of its
 * statements (separated by ";"): 0 with the token buffer filled; the
 * 1-based error position of a compile error; -7 for a statement that does
 * not check (its error as the session's last error); -102; -103; -105. */
int16_t QlnSessTokenize(int16_t SessHdl, void* Tokens, const uint16_t* Source, int32_t BufSize);
/* The same for the table of a cursor (any kind): -101; -17 when the
 * cursor's table is gone. */
int16_t QlnTableTokenize(int16_t TableHdl, void* Tokens, const uint16_t* Source, int32_t BufSize);
/* Runs the statements of Tokens; the value of the last one as text into
 * Result (a number with Decimals decimals and the session's decimal
 * character, a text as it is, else "!Unexpected result type!"; at most
 * Size characters and a zero). Tables the run opened are closed again.
 * 0; -7 (the session's last error and position hold the detail); -102;
 * -105. */
int16_t QlnSessSolve(int16_t SessHdl, uint16_t* Result, const void* Tokens, int16_t Size, int16_t Decimals);
/* QlnSessSolve over the current record of a cursor (any kind), its table
 * primary for the run: 0, -7, -102, -101, -17. */
int16_t QlnTableSolve(int16_t TableHdl, uint16_t* Result, const void* Tokens, int16_t Size, int16_t Decimals);
/* Runs a macro for a table cursor: the last value (a number or a text,
 * else empty) as narrow text, at most Size (at most 255) characters.
 * 0 (also when halted: nothing runs); -7; -101; -17. */
int16_t QlnExecMacro(int16_t TableHdl, char* Result, const void* Tokens, int16_t Size, int16_t Decimals);
/* Compiles a selection condition for a table cursor: 0, -103, the
 * cursor's code (-44), -101, -17. */
int16_t QlnTokenizeSelection(int16_t TableHdl, void* Tokens, const uint16_t* Condition, int32_t BufSize);
/* Tests a compiled condition against a table cursor's current record:
 * 0 satisfied; a positive position when not; a negated engine error;
 * -101; -17. */
int16_t QlnEvalSelection(int16_t TableHdl, const void* Tokens);
/* Compiles and checks Text for a table cursor's table: 0; the error
 * position (positive) of a compile error; the negated check error;
 * -101; -17. */
int16_t QlnCheckExpression(int16_t TableHdl, const char* Text);
/* Analyses Text for a table cursor's table (a plain word is tried as a
 * column first): Kind 1 a single column, 2 a single link path, 3 anything
 * else; Relations the set of relation indexes (bit i) it reads. 0; the
 * error position; -101; -17. Null Kind or Relations are not written. */
int16_t QlnAnalizeExpression(int16_t TableHdl, const char* Text, int16_t* Kind, uint64_t* Relations);
/* Checks a report format: 0 or the negated engine error; -105. */
int16_t QlnCheckFormat(int16_t SessHdl, const char* FormatText);

/* Evaluates ValueExpr and stores it in the variable Name: 0; -1 unknown
 * variable; the negated compile or evaluation error; -105. */
int16_t QlnSessSetVar(int16_t SessHdl, const char* Name, const char* ValueExpr);
/* Declares Name as NUMBER (TypeLetter 'R'), STRING ('S') or without a type
 * word: 0, the negated engine error (recorded with its position), -105. */
int16_t QlnDefineNewVar(int16_t SessHdl, const char* Name, char TypeLetter);
/* A variable section: the variables defined after the start are released
 * at its end (sections nest). 0; -105; -203 for an end without start. */
int16_t QlnStartVarSection(int16_t SessHdl);
int16_t QlnEndVarSection(int16_t SessHdl);
int16_t QlnStartReport(int16_t SessHdl);
int16_t QlnEndReport(int16_t SessHdl);
/* The page number (system variable 5); the running sums and counts of
 * the statistics functions (Level for the reset). 0, -105. */
int16_t QlnVarsSetPageNo(int16_t SessHdl, int16_t PageNo);
int16_t QlnVarsIncPageNo(int16_t SessHdl);
int16_t QlnVarsResetStatFuncs(int16_t SessHdl, int16_t Level);
int16_t QlnVarsUpdateStatFuncs(int16_t SessHdl);

/* The built-in function catalogue. Group: its low byte (0 operators and
 * forms, 0xC8 dates ... 0xD1 fonts). */
int16_t QlnGetFunctionCount(int16_t Group);
/* The Index-th name (1-based) of the group, empty beyond the group;
 * Language 2 for an English name, 1 for a German synonym (untouched for
 * an empty name). */
void QlnGetFunctionName(int16_t Group, int16_t Index, char* Buffer, int16_t Size, int32_t* Language);
/* Sort (1 function, 2 operator, 3 procedure), description, signature and
 * minimum parameters of the function Name: 0, or -203 when the name or
 * its description is not in the catalogue. */
int16_t QlnGetFunctionDescription(const char* Name, int32_t* Sort, char* TextBuffer, int32_t TextSize,
                                  char* SignatureBuffer, int32_t SignatureSize, int32_t* MinParams);

/* Dates and times in the engine's packed forms. DateStrToLongInt reads
 * the first 10 characters (Error 0, or 1 and the result 0);
 * TimeStrToLongInt reads the first 5 (Error: the parser's error number).
 * The formatting functions write an empty text for Size below 10. */
int32_t DateStrToLongInt(const char* Text, int16_t* Error);
void LongIntToDateStr(int32_t Date, char* Buffer, int16_t Size);
int32_t TimeStrToLongInt(const char* Text, int16_t* Error);
void LongIntToTimeStr(int32_t Time, char* Buffer, int16_t Size);
/* Today and the current time (local) as text. */
void QlnGetDate(char* Buffer, int16_t Size);
void QlnGetTime(char* Buffer, int16_t Size);
/* Value as an evaluation formats it (Decimals 0..11): 0, -105. */
int16_t RealToStr(int16_t SessHdl, double Value, int16_t Decimals, char* Buffer, int16_t Size);
/* The table-data scrambler over Length (1..65535; anything else does
 * nothing) bytes in place. Obfuscation, not cryptography. */
void QlnEncrypt(void* Buffer, int32_t Length, int32_t Key);
void QlnDecrypt(void* Buffer, int32_t Length, int32_t Key);
/* The table-password scrambler (its own inverse) over the first (at most
 * 10) characters of Text in place. A scrambled text may hold zero bytes:
 * the caller keeps its length. */
void QlnScrambleString(char* Text);

/* --- Full-text indexes
 *
 * A table's full-text index is a keyword table (the dictionary) and a
 * relation column of the table whose relation table links records to
 * keywords. The records below hold their texts by pointer, each pointer
 * at the machine's natural size, packed (no gaps): 74 and 42 bytes on
 * 64-bit machines (50 and 22 on 32-bit ones). Texts are zero-terminated;
 * the interface reads at most 255 characters of each. */

/* Reports progress (Position of Maximum); the answer is not used here. */
typedef int16_t (*TQlnProgressCallback)(int32_t Position, int32_t Maximum);

#pragma pack(push, 1)
typedef struct TFullTextDefinition {
  const char* KeywordTable;   /* file name of the keyword table, open in the session */
  const char* RelationField;  /* the relation column leading to the keyword table */
  const char* IndexedFields;  /* columns whose words are indexed: texts, each ended
                                 by a zero, the sequence by an empty text */
  const char* ExtraWordChars; /* word characters besides letters and digits */
  const char* StopWordFile;   /* stop-word list; "" for none */
  uint8_t Flag;               /* not read */
  const char* WeightField;    /* a weight column, or null */
  int32_t MaxFrequency;       /* 0: unlimited */
  int32_t MemoryLimit;
  uint8_t KeepKeywordTable;   /* Booleans */
  uint8_t AddNewKeywords;
  uint8_t HtmlText;
  uint8_t DoNotScan;
  uint8_t LinksOnly;
  int32_t RecordCount;        /* out: records of the table after the build */
  int32_t KeywordCount;       /* out: records of the keyword table */
  int32_t LinkResult;         /* out: links written (0 without a scan) */
} TFullTextDefinition;

typedef struct TFullTextSearch {
  const char* KeywordTable;       /* file name of the keyword table */
  const char* LinkTables;         /* relation tables searched: texts, each ended by a
                                     zero, the sequence by an empty text; at most 10 */
  const uint16_t* Condition;      /* keyword condition (words, AND, OR, NOT, brackets) */
  const uint16_t* ExtraWordChars;
  const uint16_t* Operators;      /* its first three characters replace AND, OR and
                                     NOT; null or empty: the defaults */
  int16_t WeightMask;             /* 0: every link */
} TFullTextSearch;
#pragma pack(pop)
QLN_STATIC_ASSERT(sizeof(TFullTextDefinition) == 50 + 6 * (sizeof(void*) - 4),
                  "TFullTextDefinition is packed with natural-size pointers");
QLN_STATIC_ASSERT(sizeof(TFullTextSearch) == 22 + 5 * (sizeof(void*) - 4),
                  "TFullTextSearch is packed with natural-size pointers");

/* Defines the full-text index of a relation column of table RltnHdl and
 * builds it; the three counts are written into Def. 0; -17 (bad handle,
 * keyword or relation table not open); -10 when RelationField is no
 * relation column leading to the keyword table (last error 50) or the
 * indexed fields read another table; -7 when they do not compile (last
 * error); a failed build's negative engine code (last error), e.g. -103
 * when a table lock could not be had; -203 for a null Def. */
int16_t QlnRltnCreateFullTextIndex(int16_t RltnHdl, TFullTextDefinition* Def, TQlnProgressCallback Progress);
/* Builds the stored index of RelationField again: 0 (also without such an
 * index), a failed build's negative code, -17. */
int16_t QlnRltnRefreshFullTextIndex(int16_t RltnHdl, const char* RelationField, int32_t MemoryLimit,
                                    TQlnProgressCallback Progress);
/* Marks the records of a table cursor that match Search: into its access
 * marks while its filter is active, else its filter marks. Refine keeps
 * only the marked records that match; otherwise the matches replace the
 * list, in record order. The number of matches in the whole table; -7 for
 * a failed search or more than 10 link tables (last error 128, the
 * condition as error text); -17; -101. Progress is not called. */
int32_t QlnTableMarkFullText(int16_t TableHdl, const TFullTextSearch* Search, uint8_t Refine,
                             TQlnProgressCallback Progress);
/* The keyword tables of the table's relation columns (file names without
 * their extension), each followed by a zero byte, then one more zero: at
 * most Size bytes (a cut list ends with one zero). 0, -17. */
int16_t QlnRltnFullTextIndexGetIndexNames(int16_t RltnHdl, char* Buffer, int16_t Size);
/* The name of the first relation column of the table that leads to the
 * keyword table KeywordRltnHdl ("" for none), at most Size characters.
 * 0, -17. */
int16_t QlnRltnFullTextIndexGetRelationNames(int16_t RltnHdl, int16_t KeywordRltnHdl, char* Buffer, int16_t Size);

#undef QLN_STATIC_ASSERT
#ifdef __cplusplus
}
#endif

#endif /* QUILLON_H */
