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
 * Buffer or a negative Size writes nothing.
 *
 * Encodings. Narrow texts (char), in and out, are Windows-1252: names,
 * values, messages. Wide texts (uint16_t) are UTF-16 in the machine's byte
 * order, zero-terminated: SQL statement texts and parameter names and
 * values, conditions, filters and expression sources. A wide text that
 * reaches a narrow column keeps only what Windows-1252 can hold.
 *
 * Texts taken in are zero-terminated; a null text counts as empty.
 *
 * Identity. The connection id and user name of TQlnNetParams are declared
 * by the caller and only name the session in lock files: lock files
 * coordinate cooperating programs and are no access control.
 *
 * Callbacks. While the engine calls a callback of the caller (a progress
 * callback, TQlnRecordDeletedCallback, TQlnPasswordCallback), what the
 * running operation works on stays: from inside a callback QlnTableDelete,
 * QlnRltnClose, QlnRltnDeleteIndex, QlnRltnRestructure, QlnSessClose,
 * QlnSessDelete, QlnSessCloseAllRelations, QlnSessDeleteRelation and
 * QlnRenameDatFile refuse with -31, the session's last error 160 naming
 * the table or database. A callback that wants the operation to end
 * answers 1 where the operation can be stopped, and closes afterwards.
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

/* Result codes (texts: QlnGetErrorMsg). -103 and -105 have no text of
 * their own ("Unknown error"). */
#define QLN_OK                               0
#define QLN_ERR_CANNOT_OPEN_TABLE            (-1)
#define QLN_ERR_OUT_OF_MEMORY                (-2)
#define QLN_ERR_CANNOT_OPEN_MODULE           (-3)
#define QLN_ERR_INVALID_RECORD               (-5)
#define QLN_ERR_INVALID_EXPRESSION           (-7)
#define QLN_ERR_UNKNOWN_COLUMN               (-10)
#define QLN_ERR_NO_RECORD                    (-11)
#define QLN_ERR_INVALID_PASSWORD             (-12)
#define QLN_ERR_CANNOT_CREATE_RELATION       (-14)
#define QLN_ERR_INVALID_ACCESS               (-15)
#define QLN_ERR_NO_INDEX                     (-16)
#define QLN_ERR_INVALID_RELATION_HANDLE      (-17)
#define QLN_ERR_INVALID_INDEX_DEFINITION     (-18)
#define QLN_ERR_WRONG_CONTEXT                (-19)
#define QLN_ERR_CANNOT_DELETE_RECORD         (-20)
#define QLN_ERR_RESTRUCTURE_FAILED           (-21)
#define QLN_ERR_NO_RECORD_ID                 (-22)
#define QLN_ERR_WRONG_COLUMN_TYPE            (-23)
#define QLN_ERR_CANNOT_WRITE_RECORD          (-25)
#define QLN_ERR_KEY_VIOLATION                (-26)
#define QLN_ERR_INDEX_IN_USE                 (-27)
#define QLN_ERR_READ_ONLY                    (-30)
#define QLN_ERR_NOT_NOW                      (-31)
#define QLN_ERR_INDEX_NOT_AVAILABLE          (-32)
#define QLN_ERR_RECORD_NULL                  (-33)
#define QLN_ERR_RECORD_UNCHANGED             (-38)
#define QLN_ERR_NO_PROCEDURE                 (-40)
#define QLN_ERR_NO_MODULE                    (-41)
#define QLN_ERR_PROCEDURE_EXISTS             (-42)
#define QLN_ERR_INVALID_IDENTIFIER           (-43)
#define QLN_ERR_INVALID_CONDITION            (-44)
#define QLN_ERR_RELATION_OPEN                (-45)
#define QLN_ERR_INVALID_QUERY                (-46)
#define QLN_ERR_TABLE_LOCKED                 (-47)
#define QLN_ERR_CANNOT_DELETE_INDEX          (-48)
#define QLN_ERR_CANNOT_CLOSE_RELATION        (-49)
#define QLN_ERR_INVALID_EQUATE_JOIN          (-50)
#define QLN_ERR_CANNOT_DELETE_RELATION       (-51)
#define QLN_ERR_NO_RELATION_TABLE            (-52)
#define QLN_ERR_CANNOT_CREATE_SESSION        (-53)
#define QLN_ERR_CANNOT_CREATE_FILE           (-54)
#define QLN_ERR_TRANSFER_ACTIVE              (-55)
#define QLN_ERR_NO_TRANSFER                  (-56)
#define QLN_ERR_NOT_EDITING                  (-57)
#define QLN_ERR_DATABASE_NOT_FOUND           (-58)
#define QLN_ERR_SQL_SYNTAX                   (-59)
#define QLN_ERR_SQL_EXECUTE                  (-60)
#define QLN_ERR_ENGINE                       (-100)
#define QLN_ERR_INVALID_TABLE_HANDLE         (-101)
#define QLN_ERR_INTERNAL                     (-102)
#define QLN_ERR_BUFFER_TOO_SMALL             (-103)
#define QLN_ERR_INVALID_STATEMENT_HANDLE     (-104)
#define QLN_ERR_INVALID_SESSION_HANDLE       (-105)
#define QLN_ERR_MEMO_DAMAGED                 (-112) /* the last error names the file */
#define QLN_ERR_BLOB_DAMAGED                 (-113) /* the last error names the file */
#define QLN_ERR_READ_FAILED                  (-201)
#define QLN_ERR_UNSPECIFIED                  (-203)
#define QLN_ERR_EXPORT_FAILED                (-204)
#define QLN_ERR_IMPORT_FAILED                (-205)

/* What QlnTableGetAccessIndex answers besides an index number. */
#define QLN_ACCESS_RECORD_NUMBER (-1)
#define QLN_ACCESS_MARKS         (-2)
#define QLN_ACCESS_RESULT_SET    (-99)

/* The mode word of QlnTableSetFilter and QlnTableMark: an operation
 * (QLN_MODE_ADD, 2 toggle, 3 remove) with flags added. */
#define QLN_MODE_ADD         1
#define QLN_MODE_IGNORE_CASE 16
#define QLN_MODE_PARTIAL     32

/* Column type codes: TQlnFieldSpec.DataType, QlnTableGetDataType and the
 * DataType of QlnStmtSetParam. */
#define QLN_FT_CHAR 0       /* one character */
#define QLN_FT_STRING 1     /* text of Size characters (1..255) */
#define QLN_FT_SMALLINT 2   /* 16-bit integer */
#define QLN_FT_FLOAT 3      /* double; Size = width * 16 + decimals */
#define QLN_FT_BYTE 4       /* 0..255 */
#define QLN_FT_BOOLEAN 5
#define QLN_FT_DATE 6
#define QLN_FT_MEMO 7       /* text of any length */
#define QLN_FT_ENUM 8       /* Specification: the values, separated by ";" */
#define QLN_FT_AUTOINC 9    /* record id; Specification: its index definition */
#define QLN_FT_LINK 10      /* Specification: the linked table */
#define QLN_FT_BLOB 11      /* bytes of any length */
#define QLN_FT_RELATION 12  /* Specification: the related table */
#define QLN_FT_TIME 13      /* hours and minutes */
#define QLN_FT_INTEGER 16   /* 32-bit integer */
#define QLN_FT_DATETIME 17
#define QLN_FT_WIDESTRING 18 /* UTF-16 text of Size characters */
#define QLN_FT_WIDEMEMO 19  /* UTF-16 text of any length */
#define QLN_FT_INT64 20     /* 64-bit integer */
#define QLN_FT_GUID 21

/* Formats of a field value in a column record (Mode of
 * QlnTableGetRecordField and QlnTableSetRecordField). */
#define QLN_FIELD_NATIVE 0       /* the column's own form */
#define QLN_FIELD_INTEGER 1      /* signed 32-bit integer */
#define QLN_FIELD_DOUBLE 2       /* double */
#define QLN_FIELD_TEXT 3         /* zero-terminated 8-bit text */
#define QLN_FIELD_SHORT_STRING 4 /* length byte and at most 255 characters */
#define QLN_FIELD_WIDE_TEXT 5    /* zero-terminated UTF-16 text */
#define QLN_FIELD_INT64 6        /* signed 64-bit integer */

/* How the value of a column reads out of a column record (Form of
 * TQlnFieldPlace). */
#define QLN_PLACE_ASK 0        /* only through QlnTableGetRecordField */
#define QLN_PLACE_UINT8 1      /* one unsigned byte (QLN_FIELD_INTEGER) */
#define QLN_PLACE_INT16 2      /* signed, little-endian (QLN_FIELD_INTEGER) */
#define QLN_PLACE_INT32 3      /* signed, little-endian (QLN_FIELD_INTEGER) */
#define QLN_PLACE_INT64 4      /* signed, little-endian (QLN_FIELD_INT64) */
#define QLN_PLACE_DOUBLE 5     /* little-endian IEEE double (QLN_FIELD_DOUBLE) */
#define QLN_PLACE_SHORT_TEXT 6 /* a length byte, of which at most Length - 1
                                * counts, then the characters
                                * (QLN_FIELD_SHORT_STRING; empty: null) */

/* Open flags of QlnSessOpen. */
#define QLN_OPEN_READONLY 1
#define QLN_OPEN_EXCLUSIVE 2
#define QLN_OPEN_FLUSH 4

/* Where a column keeps its value in the column records of a cursor
 * (QlnTableGetFieldPlace): 16 bytes, packed, little-endian.
 *   offset  size  field
 *        0     4  Offset    the value's first byte in the record
 *        4     4  Length    the value's bytes
 *        8     4  NullFlag  offset of the value's null-flag byte (0 there:
 *                           null), -1 for a column without one
 *       12     2  Form      QLN_PLACE_...: the value's bytes read so give
 *                           what QlnTableGetRecordField gives in the format
 *                           named there, null included
 *       14     2  Reserved  0
 */
#pragma pack(push, 1)
typedef struct TQlnFieldPlace {
  int32_t Offset;
  int32_t Length;
  int32_t NullFlag;
  uint16_t Form;
  uint16_t Reserved;
} TQlnFieldPlace;
#pragma pack(pop)
QLN_STATIC_ASSERT(sizeof(TQlnFieldPlace) == 16, "TQlnFieldPlace is 16 bytes");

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
 *      556     2  DataType       column type code (QLN_FT_...)
 *      558     4  Size           by type: a string's length; a float's
 *                                width * 16 + decimals (QlnTableGetFieldSpec
 *                                reports the decimals alone); for a new
 *                                auto-increment column its first number
 *                                (QlnTableGetFieldSpec reports Size 1 and
 *                                as Specification the record-id index's
 *                                definition with its key sizes, e.g.
 *                                "Id:4")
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
 * (QLN_OPEN_...). "" is the current directory. The directory must exist:
 * opening does not create it (QlnCreateDatabaseFile makes a single-file
 * database). 0; -58 when Location is
 * null or neither or the file is no database; -53 for any other failure, also for a session that was opened
 * before; -105. */
int16_t QlnSessOpen(int16_t SessHdl, const char* Location, uint16_t Flags);
/* Closes the database; the session stays until QlnSessDelete and cannot be
 * opened again. Its table handles stay until then but read nothing (-17).
 * 0, -105; -25 (the last error names the table) when a table's changes
 * could not be committed as it closed, or a queued append could not be
 * written: the database is closed all the same. */
int16_t QlnSessClose(int16_t SessHdl);
/* Frees a created session in any state - open, closed, never opened or
 * whose open failed - closing it, with its table handles, which answer
 * -101 from then on, and its statements, whose handles answer -105 until
 * QlnStmtDelete. 0; -105 for a handle that names no created session; -25 (the session is freed all the same) when a
 * handle still held a write lock and the changes made under it could not
 * be committed and were undone. */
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
/* The number of open tables (a table that a restructure left closed, to
 * open at the next use of its handle, among them); -105. */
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
 * relation tables stay in use. 0; -14 (also for a column without a name:
 * last error 123 naming it); -17 for a template handle that names no open
 * table of the session; -105. */
int16_t QlnSessCreateRelation(int16_t SessHdl, const char* FileName, const char* LangDriver,
                              const char* Password, int32_t Key, int16_t Level, int16_t FieldCount,
                              const TQlnFieldSpec* Fields, int16_t TemplateRltnHdl);
/* Deletes a table with all its files and the relation tables of all its
 * relation columns. 0; -12 for a wrong password; -51; -105. */
int16_t QlnSessDeleteRelation(int16_t SessHdl, const char* FileName, const char* Password, int32_t Key);
/* Renames a table with all its files: 0 or a negated engine error; -105. */
int16_t QlnRenameDatFile(int16_t SessHdl, const char* OldName, const char* NewName, const char* Password,
                         int32_t Key);
/* Closes every table handle of the session and every open table. 0, -105;
 * -25 (last error 3) as QlnTableDelete. */
int16_t QlnSessCloseAllRelations(int16_t SessHdl);
/* Checks a static link text without keeping it: 0 or the negated engine
 * error of the check; -105. */
int16_t QlnSessCheckStaticLink(int16_t SessHdl, const char* LinkText);
/* Save and restore the primary table's state and the linked records, in
 * nesting order. 0; -105; -203 for a pop without push. */
int16_t QlnSessPushState(int16_t SessHdl);
int16_t QlnSessPopState(int16_t SessHdl);
/* Sends the keep-alive signals, re-reads the tables another program
 * changed and writes the queued appends of the session's cursors (an
 * append confirmed while another program held the write lock answered 0
 * and waits in its cursor): the number of tables re-read, which callers
 * refresh on; -105. A queued record that cannot be written now (a
 * duplicate key, a full disk) is dropped, the records behind it are
 * written, and the cursor keeps the dropped record for
 * QlnSessGetDroppedRecord: call it after every check. */
int16_t QlnSessRegisterModifications(int16_t SessHdl);
/* Hands out one record that was queued (its QlnTableAppendConfirm answered
 * 0) and dropped later because writing it failed - by this check, by the
 * cursor's next confirm (which answered the record's code) or by
 * QlnSessClose - and forgets it: the session's cursors in handle order,
 * each one's oldest first. TableHdl := the cursor's handle; Record, when
 * it is not null and RecordSize is at least QlnTableGetRecordSize of that
 * handle, := the record as a column record (read it with
 * QlnTableGetRecordField); Code := the code its write answered (-26
 * duplicate key, -25 other); Buffer := the engine's reason. Null pointers
 * are not written. Answer: the number of dropped records the session's
 * cursors kept before the call (this one included), 0 for none (nothing
 * written but an empty Buffer); -105. A freed cursor forgets its dropped
 * records. */
int16_t QlnSessGetDroppedRecord(int16_t SessHdl, int16_t* TableHdl, void* Record, int32_t RecordSize, int16_t* Code,
                                char* Buffer, int32_t Size);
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

/* ===== Relations (open tables) ===== */

/* Reports the progress of a long operation: (position, maximum); the
 * operations that can be cancelled stop when it answers 1. */
typedef int16_t (*TQlnProgressCallback)(int32_t Position, int32_t Maximum);

/* What QlnRltnGetInfo tells of an open table: 290 bytes, packed, texts
 * zero-terminated, numbers little-endian.
 *   offset  size  field
 *        0   128  Directory       the table's directory (at most 127)
 *      128   144  FileName        the data file's name (at most 143)
 *      272     4  FileSize        size of the data file in bytes
 *      276     2  VisibleColumns  columns whose label is shown
 *      278     2  RecordSize      record size in bytes
 *      280     4  DataSizeKB      the data file's size / 1024
 *      284     4  TotalSizeKB     data, every index that opens, memo and
 *                                 blob file together, / 1024
 *      288     1  Status1         1 for a table in order
 *      289     1  BlobIntact      1 when the blob file was found intact
 */
#pragma pack(push, 1)
typedef struct TRltnInfoBlock {
  char Directory[128];
  char FileName[144];
  int32_t FileSize;
  uint16_t VisibleColumns;
  uint16_t RecordSize;
  int32_t DataSizeKB;
  int32_t TotalSizeKB;
  uint8_t Status1;
  uint8_t BlobIntact;
} TRltnInfoBlock;
#pragma pack(pop)
QLN_STATIC_ASSERT(sizeof(TRltnInfoBlock) == 290, "TRltnInfoBlock is 290 bytes");

/* What QlnIndexGetInfo tells of an index: 156 bytes, packed.
 *   offset  size  field
 *        0   144  FileName   the index file's name (at most 143)
 *      144     2  KeyLength  key size without the 4-byte record number
 *      146     2  MinKeys    least keys per page of the tree
 *      148     2  Depth      levels of the tree
 *      150     4  Capacity   MinKeys * 65534: most keys per page (2 *
 *                            MinKeys) times 32767 pages
 *      154     2  PageSize   page size of the tree in bytes
 */
#pragma pack(push, 1)
typedef struct TIndexInfoBlock {
  char FileName[144];
  uint16_t KeyLength;
  uint16_t MinKeys;
  uint16_t Depth;
  int32_t Capacity;
  uint16_t PageSize;
} TIndexInfoBlock;
#pragma pack(pop)
QLN_STATIC_ASSERT(sizeof(TIndexInfoBlock) == 156, "TIndexInfoBlock is 156 bytes");

/* Every function takes a relation handle (QlnSessOpenRelation) first and
 * answers -17 when it names no open table of an open session. Index names
 * are the names of the index files (any letter case). */

/* Closes the table with the relation tables of its relation columns. Its
 * table handles stay until freed but read nothing (-17). 0; -51. */
int16_t QlnRltnClose(int16_t RltnHdl);
/* Leaves the table's lock file, closes the table and deletes its lock
 * files (".net", ".mov", ".rnt", ".rmv"). Refused with -47 while another
 * live session (of this or another program) uses the table: 0, -47. */
int16_t QlnRltnDeleteNetFiles(int16_t RltnHdl);
/* The number of table handles and statements of the session that use the
 * table. */
int16_t QlnRltnGetCountTables(int16_t RltnHdl);
/* The session's language driver name: at most 3 characters and a zero, so
 * Buffer holds 4 bytes. 0. */
int16_t QlnRltnGetLanguage(int16_t RltnHdl, char* Buffer);
/* The table's file name; without extension it ends before the first "."
 * when that lies within Size. 0. */
int16_t QlnRltnGetName(int16_t RltnHdl, char* Buffer, int32_t Size, uint8_t WithExtension);
/* The table's directory. 0. */
int16_t QlnRltnGetDir(int16_t RltnHdl, char* Buffer, int32_t Size);
/* The record count; 1 for an index-only table. */
int32_t QlnRltnRecordCount(int16_t RltnHdl);
/* 1 when the handle names an open table with an auto-increment column,
 * else 0 (also for a bad handle). */
uint8_t QlnRltnIsAdlRltn(int16_t RltnHdl);
/* The number of the table's link index. */
int16_t QlnRltnGetLinkIndex(int16_t RltnHdl);
/* The file name of the relation table of the relation column FieldName.
 * 0. */
int16_t QlnRltnGetRelationTableName(int16_t RltnHdl, const char* FieldName, char* Buffer, int32_t Size);
/* The link of the table to MasterRltnHdl (through its chain of masters)
 * as "Detail[parts]=Master[parts]", a string part followed by ":" and its
 * length. 0; -32 no such link or its index does not open (Buffer
 * untouched); the negated engine error when the master cannot become the
 * primary table. */
int16_t QlnRltnGetMasterLink(int16_t RltnHdl, int16_t MasterRltnHdl, char* Buffer, int32_t Size);
/* The table's master: its relation handle, 0 for the primary table or a
 * table without master; with a Buffer (it may be null) the link as
 * QlnRltnGetMasterLink writes it (-32 when the link index does not open). */
int16_t QlnRltnGetParentRltn(int16_t RltnHdl, char* Buffer, int32_t Size);
/* The index names joined by "," (the auto-increment index first when the
 * table has one). 0. */
int16_t QlnRltnGetIndexNames(int16_t RltnHdl, char* Buffer, int32_t Size);
/* The definition text of an index, with the key sizes when WithNumbers is
 * set: 1 unique, 0 not unique; -16 unknown index, -32 the index does not
 * open; -17 (Buffer then empty). */
int16_t QlnRltnGetIndexDesc(int16_t RltnHdl, const char* IndexName, char* Buffer, int32_t Size,
                            uint8_t WithNumbers);
/* Creates an index (name and definition: first 255 characters count;
 * Unique asks for unique keys); Progress may be null. 0; 1 a unique index
 * met duplicates (kept without the unique mark); -18 not created; -3 not
 * created, or the unique mark not taken off in its file, since a file
 * could not be written (last error 3 names it); -32 it does not open; -47
 * no write lock. */
int16_t QlnRltnCreateIndex(int16_t RltnHdl, const char* IndexName, const char* Definition, uint8_t Unique,
                           TQlnProgressCallback Progress);
/* Whether a new index of the table may be named IndexName. Its file is
 * the name with ".ind" appended unless it ends so, in the table's directory
 * or single-file database, where index files of all its tables lie side by
 * side. 0 free (no such file, or a file that no table lists, as a failed
 * build may leave); 1 the table has that index; 2 another table lists the
 * file; 3 the file exists and a table that cannot be read may list it. With
 * 2 and 3 Buffer gets that table's file name, else it is emptied. -18 not
 * a plain file name. */
int16_t QlnRltnGetIndexFileOwner(int16_t RltnHdl, const char* IndexName, char* Buffer, int32_t Size);
/* 0; -16 unknown index; -48 it cannot be deleted (in use by a table
 * handle, no write access). */
int16_t QlnRltnDeleteIndex(int16_t RltnHdl, const char* IndexName);
/* Rebuilds one index (IndexName), or with a null or empty name every index
 * of the table and of its open relation tables: the last build's result;
 * -16 unknown index. */
int16_t QlnRltnRefreshIndex(int16_t RltnHdl, const char* IndexName, TQlnProgressCallback Progress);
/* Restructures the table to FieldCount columns of Fields (a column's
 * FieldNo names the old column whose values fill it). The table stays open
 * under its handle; its table handles read nothing after it (-17). 0 once
 * the new table stands (a handle whose table could not be opened again at
 * once opens it at its next use; the last error says why), or the
 * restructure's code (-21, -18, -51; -17 an invalid handle); the columns
 * are checked as QlnSessCreateRelation checks them (a column without a
 * name, an unknown type: -21, the table unchanged). */
int16_t QlnRltnRestructure(int16_t RltnHdl, const char* LangDriver, const char* Password, int32_t Key,
                           int16_t Level, int16_t FieldCount, const TQlnFieldSpec* Fields,
                           TQlnProgressCallback Progress);
/* Checks an index definition against the table, creating nothing: 0 when
 * valid, else the error's position in the text when one was recorded, else
 * the engine error number (both positive). */
int16_t QlnCheckIndexDescription(int16_t RltnHdl, const char* Definition);
/* The record number of the one record whose record id is KeyText; 0 when
 * none or several carry it; -22 no record-id index; -47 no read lock. */
int32_t QlnRltnGetAutoNo(int16_t RltnHdl, const char* KeyText);
/* Fills Info; a bad handle or a null Info leaves it untouched. */
void QlnRltnGetInfo(int16_t RltnHdl, TRltnInfoBlock* Info);
/* Clears Info, then fills it for a known index that opens; a bad handle or
 * a null Info leaves it untouched. */
void QlnIndexGetInfo(int16_t RltnHdl, const char* IndexName, TIndexInfoBlock* Info);

/* ===== End of relations ===== */

/* ===== Table handles (cursors) ===== */

/* A table handle names a cursor: a table cursor on one open table, or a
 * query result set. "Any cursor" functions take both; "table cursor"
 * functions refuse a result set. Both answer -101 for a handle that names
 * no cursor (also one freed, or one of a deleted session) and -17 for a
 * cursor whose table was closed or restructured or whose session was
 * closed. Other failures come from the cursor (-11 no record, -47 locked,
 * -201 read failed, ...) with the detail as the session's last error.
 * Record buffers a caller passes hold QlnTableGetRecordSize bytes. */

/* A table cursor over the open table RltnHdl with all its columns, opened:
 * the new handle (lowest free slot); -2 all 255 slots taken; -17. */
int16_t QlnTableCreate(int16_t RltnHdl);
/* Frees the cursor (any cursor); the last cursor of a temporary table also
 * closes and deletes that table: 0, or that close's or deletion's code.
 * Write locks the handle still holds go as by QlnTableUnlock: -25 (the
 * handle is freed all the same, last error 3) when the changes made under
 * them could not be committed and were undone. */
int16_t QlnTableDelete(int16_t TableHdl);
/* Any cursor: a table cursor over the relation table of the relation
 * column FieldName, bounded to the pairs of the record Record (a table
 * record; null: the current record), on its first pair: the new handle; 0
 * for a result set; -22 the table keeps no record ids; -10 no such column;
 * -17 no relation column or its relation table is not open; -2. */
int16_t QlnTableCreateRelTable(int16_t TableHdl, const void* Record, const char* FieldName);
/* A table cursor over RltnHdl linked as a detail to the table cursor
 * MasterTableHdl through LinkText (a static link) and LinkText2: the new
 * handle; -50 the link cannot be made; -17; -2. */
int16_t QlnTableCreateLinkedTable(int16_t MasterTableHdl, int16_t RltnHdl, const char* LinkText,
                                  const char* LinkText2);
/* A copy of a table cursor under a new handle, not opened; -2. */
int16_t QlnTableClone(int16_t TableHdl);
/* Table cursor: its relation handle. */
int16_t QlnTableGetRltnHdl(int16_t TableHdl);
/* Table cursor: QlnRltnGetName of its table. */
int16_t QlnTableGetRltnName(int16_t TableHdl, char* Buffer, int32_t Size, uint8_t WithExtension);
/* Any cursor: the version (level) of its table's data file. */
int16_t QlnTableGetRltnVersion(int16_t TableHdl);
/* Any cursor: the session handle of its table. */
int16_t GetSessHdlFromTableHdl(int16_t TableHdl);

/* Navigation (any cursor unless said). First and Last: 1 positioned, -11
 * no record; MoveBy: 0 moved, -11 ran out (widened to 32 bits). */
int16_t QlnTableFirst(int16_t TableHdl);
int16_t QlnTableLast(int16_t TableHdl);
int32_t QlnTableMoveBy(int16_t TableHdl, int32_t Count);
/* QlnTableMoveBy and, where it moved, QlnTableGetRecNo into RecNo (may be
 * null) and QlnTableGetRecord into Buffer, in one call with their answers:
 * MoveBy's where it did not move (-11 ran out; RecNo and Buffer left as
 * they were), else GetRecord's (0; -203 for a null Buffer). */
int32_t QlnTableMoveByGetRecord(int16_t TableHdl, int32_t Count, void* Buffer, int32_t* RecNo);
int32_t QlnTableGetRecNo(int16_t TableHdl);
/* The record number, -11 for none. */
int32_t QlnTableSetRecNo(int16_t TableHdl, int32_t RecNo);
int32_t QlnTableGetSequenceNo(int16_t TableHdl);
/* Table cursor. */
int16_t QlnTableSetSequenceNo(int16_t TableHdl, int32_t SeqNo);
/* 1 or 0. */
int16_t QlnTableIsSequenced(int16_t TableHdl);
int32_t QlnTableRecordCount(int16_t TableHdl);
/* 1 or -11. */
int32_t QlnTableGotoMark(int16_t TableHdl, int32_t Direction, uint8_t FromStart);
int16_t QlnTableRecalc(int16_t TableHdl);
/* "Nummer", "Markierung" or an index name: 0, -15. */
int16_t QlnTableSetAccess(int16_t TableHdl, const char* AccessName, uint8_t TakeMarks);
/* Table cursor: 0; -16 no such index, -32 the index does not open (95 as
 * the last error: it is damaged); nothing changed on either. */
int16_t QlnTableSetIndex(int16_t TableHdl, const char* IndexName);
/* Table cursor in index access: restricts it to the keys from First to
 * Last, texts of the values of the index's leading parts as the table
 * reads them (a part not given takes every value), both bounds included,
 * and places it on the first record of the range (current record 0 when
 * there is none); its record count is then the count of the range and
 * QlnTableSetRecNo answers -11 for a record outside it. A First of NULL or
 * empty removes the range. 0; -15 the cursor is not in index access, a
 * value that the index cannot take (nothing changed). */
int16_t QlnTableSetRange(int16_t TableHdl, const char* First, const char* Last);
/* QlnTableSetRange with each bound given as Count values, one for each
 * leading part of the index in its order, as the part's column takes them
 * (nothing in a value separates parts or is read as a name or an
 * expression). An empty or NULL first value stands for the part without
 * a value; a later part whose value is empty or NULL, and every part after
 * the Count given, takes every value. Last NULL: the same values as
 * First. Count below 1 or First NULL removes the range. 0; -15 the cursor
 * is not in index access, an expression index, more values than the index
 * has parts, a value that its part cannot take (nothing changed). */
int16_t QlnTableSetRangeValues(int16_t TableHdl, int16_t Count, const char* const* First, const char* const* Last);
/* Table cursor: takes over its relation's position, record, access path,
 * range and marks, and its relation becomes the session's primary one; a
 * bad handle does nothing. */
void QlnTableAttach(int16_t TableHdl);
/* Hands a table cursor's state to its table; a bad handle does nothing. */
void QlnTableRestore(int16_t TableHdl);
/* Table cursor: moves to the record whose auto-increment value is AutoNo:
 * its record number; -11 none; -22 the table has no auto-increment
 * column or record-id index. */
int32_t QlnTableGotoAutoNo(int16_t TableHdl, int32_t AutoNo);

/* Records and fields (any cursor unless said). */
/* Copies the current record as a column record into Buffer
 * (QlnTableGetRecordSize bytes); -203 for a null Buffer. */
int16_t QlnTableGetRecord(int16_t TableHdl, void* Buffer);
int32_t QlnTableGetRecordSize(int16_t TableHdl);
/* Column FieldNo of the column record Record (null: the current record) in
 * the format Mode (QLN_FIELD_...) into Dest (at most DestSize bytes); IsNull (may be
 * null) := 1 for a null value, else 0. 0; -10; -203 no record, null Dest
 * or DestSize below 1. */
int16_t QlnTableGetRecordField(int16_t TableHdl, const void* Record, int32_t FieldNo, int32_t Mode, void* Dest,
                               int32_t DestSize, int32_t* IsNull);
/* Where column FieldNo keeps its value in the cursor's column records and
 * how its bytes read (TQlnFieldPlace), for a caller that reads plain values
 * out of the record itself; Form QLN_PLACE_ASK for a column whose value
 * only QlnTableGetRecordField gives. 0; -10; -203 for a null Place. */
int16_t QlnTableGetFieldPlace(int16_t TableHdl, int32_t FieldNo, TQlnFieldPlace* Place);
/* The text of column FieldName of the current record; -7 for a name that
 * is no column of the cursor. */
int16_t QlnTableGetStr(int16_t TableHdl, const char* FieldName, char* Buffer, int16_t Size);
int16_t QlnTableGetNumFields(int16_t TableHdl);
/* 0; -10; -203 for a null Spec. */
int16_t QlnTableGetFieldSpec(int16_t TableHdl, int16_t FieldNo, TQlnFieldSpec* Spec);
/* The stamp of the cursor's columns in *Stamp: two cursors with the same
 * non-zero stamp give the same QlnTableGetNumFields and
 * QlnTableGetFieldSpec answers (a statement's result cursors whose columns
 * the engine kept between executions share one); 0 when the cursor's
 * columns were made for it alone. 0; a stale cursor's error; -203 for a
 * null Stamp. */
int16_t QlnTableGetColumnStamp(int16_t TableHdl, uint64_t* Stamp);
/* The column type code. */
int16_t QlnTableGetDataType(int16_t TableHdl, int16_t FieldNo);
/* The ordinal of an enumeration value. */
int16_t QlnTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, const char* ValueText);
/* The table and column a cursor column comes from (empty texts for a
 * column of no table): 0; -10 (empty texts) for no such column. */
int16_t QlnTableGetBaseField(int16_t TableHdl, int16_t FieldNo, char* TableBuffer, int32_t TableSize,
                             char* FieldBuffer, int32_t FieldSize);
/* The text of the record a link column points to; -7 not a link column,
 * -10. */
int16_t QlnTableGetLinkInfo2(int16_t TableHdl, const void* Record, int16_t FieldNo, char* Buffer, int16_t Size);
/* Table cursor: the same for the column named FieldName. */
int16_t QlnTableGetLinkInfo(int16_t TableHdl, const char* FieldName, char* Buffer, int16_t Size);
/* 1 or 0. */
int16_t QlnTableCanModify(int16_t TableHdl);
/* -1 record-number access, -2 mark access, the index number, -99 for a
 * result set. */
int16_t QlnTableGetAccessIndex(int16_t TableHdl);
/* "Nummer", "Markierung" or the index's file name (first 12 characters);
 * empty for a result set. 0. */
int16_t QlnTableGetAccess(int16_t TableHdl, char* Buffer, int32_t Size);
/* Table cursor: the text column FieldName had before the record was
 * edited; -10. */
int16_t QlnTableGetPrevStr(int16_t TableHdl, const char* FieldName, char* Buffer, int16_t Size);
/* Table cursor: the value of a float column (by name, or an expression
 * that names one column of an open table): 1 when it is null, else 0;
 * -23 not a float column; -7 neither a column nor a column reference. */
int16_t QlnTableGetReal(int16_t TableHdl, const char* Name, double* Value);
/* Table cursor: the column number of FieldName (first 40 characters); 0
 * for none and for a qualified name ("table.column"). */
int16_t QlnTableGetFieldNo(int16_t TableHdl, const char* FieldName);
/* Table cursor: the text of the current record's record-id key. 0. */
int16_t QlnTableGetIdInfo(int16_t TableHdl, char* Buffer, int32_t Size);
/* The record id of the current record of a table cursor; 0 otherwise. */
int32_t QlnTableGetAutoNo(int16_t TableHdl);
/* Table cursor: the record number of the first key at or after KeyText
 * (part values separated by ",") / the key of KeyRecord (a table record)
 * in the index IndexName; Exact (may be null) := 1 when the keys are equal.
 * The cursor does not move. -11 none; -16 unknown index; -47 locked. */
int32_t QlnTableFindRec(int16_t TableHdl, const char* IndexName, const char* KeyText, uint8_t* Exact);
int32_t QlnTableFindRec2(int16_t TableHdl, const char* IndexName, const void* KeyRecord, uint8_t* Exact);
/* Table cursor: 1 once after another cursor changed its table (while it is
 * not editing), else 0. */
int16_t QlnTableIsDirty(int16_t TableHdl);
/* Table cursor: read-locks its tables and makes its table primary until
 * the End call, which also restores its position; -19 for a Start while
 * started or an End without Start. */
int16_t QlnTableStartContinousRead(int16_t TableHdl);
int16_t QlnTableEndContinousRead(int16_t TableHdl);
/* Table cursor: save / restore the state of every table of the session and
 * its primary table, in nesting order. 0. */
int16_t QlnTableStartProtected(int16_t TableHdl);
int16_t QlnTableEndProtected(int16_t TableHdl);
/* Kept for callers of earlier interfaces: they do nothing and answer 0. */
int16_t QlnTableGetFormat(int16_t TableHdl, char* Buffer, int32_t Size);
int16_t QlnTableSetFormat(int16_t TableHdl, const char* Format);
int16_t QlnTableGetMaxStrLen(int16_t TableHdl, int16_t FieldNo);
int16_t QlnTableGetLine(int16_t TableHdl, char* Buffer, int32_t Size);
int16_t QlnTableGeTQlnBrowserCol(int16_t TableHdl, const void* Record, char* Buffer, int32_t Size);
int16_t QlnTableIsInvalidStr(int16_t TableHdl, char* Buffer, const char* Text);

/* --- Editing, marks, filters, locks, blobs, import and export
 *
 * Editing runs in two steps: QlnTableAppend... or QlnTableEdit opens a new
 * or edited record in the cursor, the caller sets its fields, memos and
 * blobs, and QlnTableAppendConfirm / QlnTableEditConfirm writes it (or the
 * Cancel discards it). Every editing, writing, lock and import function
 * takes a table cursor only; the mark, filter and blob-reading functions
 * any cursor. */

/* Called after a record of the cursor's table was deleted: the session, the
 * table handle, the deleted record number and the number of the record that
 * moved into its place. */
typedef void (*TQlnRecordDeletedCallback)(int16_t SessionHdl, int16_t TableHdl, int32_t Deleted, int32_t Moved);

/* Opening a new record: 0; -11 (Duplicate) without a current record; -101
 * for a master handle that names no table cursor; -203 (Linked) for a
 * master that is not the table's direct link master, or whose link value a
 * column of the table cannot hold exactly (nothing opened). QlnTableAppend
 * of a detail cursor appends linked to its master. */
int16_t QlnTableAppend(int16_t TableHdl);
int16_t QlnTableAppendDuplicate(int16_t TableHdl);
int16_t QlnTableAppendWithIDInfo(int16_t TableHdl, const char* IdText);
int16_t QlnTableAppendLinked(int16_t TableHdl, int16_t MasterTableHdl);
/* 0 written (or queued while another program holds the write lock); -26
 * duplicate key; -25 write failed (the record stays open); -57 none open. */
int16_t QlnTableAppendConfirm(int16_t TableHdl);
int16_t QlnTableAppendCancel(int16_t TableHdl);
/* 0; -31 another table handle of this program or another program edits
 * the record (last error 105 with the table's file name for a handle of
 * this program); -201 the record cannot be read as stored (no edit is
 * opened). */
int16_t QlnTableEdit(int16_t TableHdl);
/* 0 written; -38 nothing written; -31 the write lock is held elsewhere;
 * -26, -25 as appends; -57 no edit open. */
int16_t QlnTableEditConfirm(int16_t TableHdl);
int16_t QlnTableEditCancel(int16_t TableHdl);
/* Deletes the current record (the last record moves into its place, every
 * cursor on the table learns of both numbers): 0 or 1; -19 an edit or
 * append of this cursor is open (checked first); -5 no current record;
 * -31 another handle edits it or the write lock is held elsewhere; -20. */
int16_t QlnTableDeleteRecord(int16_t TableHdl);
/* A new record with defaults as a column record into Buffer
 * (QlnTableGetRecordSize bytes): 0; -203 for a null Buffer. */
int16_t QlnTableInitRecord(int16_t TableHdl, void* Buffer);
/* The columns of a column record into the cursor's record: 0, -7; -203
 * for a null Record. */
int16_t QlnTableSetRecord(int16_t TableHdl, const void* Record);
/* Column FieldNo of the column record Record (a caller's buffer of
 * QlnTableGetRecordSize bytes, e.g. from QlnTableInitRecord; it must not
 * be null: QlnTableSetRecord then takes it into the cursor) from Value in
 * the format Mode (QLN_FIELD_...); IsNull stores a
 * null whatever Mode says and does not read Value (which may then be
 * null): the column gets the empty value the table stores for it (0, an
 * empty text, a zero date, time or GUID, no link or enumeration value) and
 * reads back as null where the column keeps a null flag, else as that
 * empty value (IsNull 0). A text that is no number of a numeric column is
 * refused (-203), also an empty one; IsNull is the way to clear such a
 * column. 0; -10; -203 for a null Record, a null Value without IsNull (the
 * last error names the argument), a memo, blob or relation column, or a
 * value the column cannot take. */
int16_t QlnTableSetRecordField(int16_t TableHdl, void* Record, int32_t FieldNo, int32_t Mode, const void* Value,
                               uint8_t IsNull);
/* The text of column FieldName of the cursor's record: 0; -7 for an
 * unknown column or a text the column cannot take - also a number outside
 * its column's range (small integer -32768..32767, byte 0..255, integer,
 * link and auto-increment -2147483647..2147483647: -2147483648 is not
 * stored, since integers are held to that range), which is refused, never
 * cut; the field keeps its value. */
int16_t QlnTableSetStr(int16_t TableHdl, const char* FieldName, const char* Value);
int16_t QlnTableSetStrW(int16_t TableHdl, const char* FieldName, const uint16_t* Value);
/* Deletes every record of the filter marks: 0 or a negative code. Progress
 * may be null; an answer of 1 stops. Flag is not used. */
int16_t QlnTableDeleteMarkedRecs(int16_t TableHdl, TQlnProgressCallback Progress, uint8_t Flag);
/* Runs the assignment list (column := expression, ...) on every record of
 * the access path that satisfies Condition (empty: all): the number of
 * records changed, or a negative code (-101 also when the table is not the
 * session's primary one; -44 a bad condition; -7 a bad list; -31). */
int32_t QlnTableReplace(int16_t TableHdl, const uint16_t* Condition, const uint16_t* Assignments,
                        TQlnProgressCallback Progress, uint8_t Flag);
/* While editing: takes the write lock for the coming confirm (0), or
 * registers the cursor as a waiting writer and answers -31. 0 when not
 * editing. */
int16_t QlnTableStartCommit(int16_t TableHdl);
/* 1 when not editing or the edited record differs from the old one, else
 * 0. */
int16_t QlnTableIsDirtyRecord(int16_t TableHdl);
/* Any cursor: writes Value as the record id into a table cursor's record
 * when its table keeps record ids. 0. */
int16_t QlnTableSetAutoNo(int16_t TableHdl, int32_t Value);
/* Deletes every record of the table: 0; -30 the cursor may not change the
 * table (also in a read-only session); -100 (last error) when another
 * program uses the table or a file cannot be written. */
int16_t QlnTableEmpty(int16_t TableHdl);
/* Checks an assignment list for the cursor's table, changing nothing: 0 or
 * the negated engine error (36 when it names another table). */
int16_t QlnTableCheckReplacement(int16_t TableHdl, const char* Assignments);
/* A cursor on a relation table (pairs of record ids): OldDetailId < 1
 * appends (MasterId, NewDetailId); otherwise the pair (MasterId,
 * OldDetailId) takes NewDetailId, or is deleted when NewDetailId < 1. 0;
 * -11 no such pair; the negated engine error. */
int16_t QlnTableChangeRelEntry(int16_t TableHdl, int32_t MasterId, int32_t OldDetailId, int32_t NewDetailId);
/* Appends the rows of the cursor SrcTableHdl (any kind) to the table of
 * DestTableHdl; FieldMap holds MapCount source column numbers, one per
 * field of the destination (0: its default). Mode 1 (append) only. The
 * number of records appended or a negative code. */
int32_t QlnTableBatchMove(int16_t DestTableHdl, int16_t SrcTableHdl, const char* Name, const int16_t* FieldMap,
                          int32_t MapCount, int32_t Mode, uint8_t UseTransaction, TQlnProgressCallback Progress);
/* With an index that allows equal keys as access path: marks the second
 * and later records of every run of equal keys (the filter marks cleared
 * first). The number of marks; 0 for any other access path; -47. */
int32_t QlnTableMarkDoubles(int16_t TableHdl, TQlnProgressCallback Progress);

/* Marks and filters (any cursor unless said). Mode: the scan's mode word
 * (1 add, 2 toggle, 3 remove; +16 ignore case, +32 partial). */
int16_t QlnTableSetFilter(int16_t TableHdl, const uint16_t* Filter, int16_t Mode);
int16_t QlnTableActivateFilter(int16_t TableHdl, uint8_t Active);
/* The number of marks, or a negative code. */
int32_t QlnTableMark(int16_t TableHdl, const uint16_t* Condition, int16_t Mode, TQlnProgressCallback Progress);
int16_t QlnTableUnmark(int16_t TableHdl);
/* Flips the current record's filter mark: 0; -11 without a current
 * record. */
int16_t QlnTableToggleMark(int16_t TableHdl);
/* 1 when RecNo (RecNo below 1: the current record) is in the filter marks;
 * 0 otherwise and for a bad handle. */
uint8_t QlnTableIsMarked(int16_t TableHdl, int32_t RecNo);
int32_t QlnTableGetNumMarks(int16_t TableHdl);
/* Table cursor: sorts the filter marks by an index definition text: 0 or
 * the negated engine error. */
int16_t QlnTableSortMarkedRecs(int16_t TableHdl, const char* SortText);
/* Callback may be null. 0. */
int16_t QlnTableSetCallback(int16_t TableHdl, TQlnRecordDeletedCallback Callback);

/* Locks (table cursor). LockType 1 the table's read lock, any other value
 * its write lock; Wait 0 one attempt, else waiting. 0 granted, -47 not.
 * A lock is held until its QlnTableUnlock (0). The changes made under a
 * write lock are committed when the last one goes: -25 (last error 3) when
 * they could not be and were undone. */
int16_t QlnTableLock(int16_t TableHdl, int16_t LockType, int16_t Wait);
int16_t QlnTableUnlock(int16_t TableHdl, int16_t LockType);

/* The sessions that use a table as its lock file records them: 275022
 * bytes, packed, numbers little-endian.
 *   offset  size  field
 *        0     4  Sema            reader count, or -1 while written
 *        4     4  UpdateCounter
 *        8     4  Users
 *       12     4  Waiters
 *       16     4  WaitingWriters
 *       20     1  AutoFlag        sub-locks held
 *       21     1  MemoFlag
 *       22   275  Entries[1000]   one per session, each:
 *                   0  256  UserName    length byte, then the name
 *                 256    4  UserId
 *                 260    1  Active
 *                 261    1  HoldsAuto
 *                 262    1  HoldsMemo
 *                 263    4  Sema
 *                 267    4  Countdown
 *                 271    4  EditRecord  the record it edits, 0 none */
#pragma pack(push, 1)
typedef struct TQlnTableUser {
  uint8_t UserName[256];
  uint32_t UserId;
  uint8_t Active;
  uint8_t HoldsAuto;
  uint8_t HoldsMemo;
  int32_t Sema;
  int32_t Countdown;
  int32_t EditRecord;
} TQlnTableUser;
typedef struct TQlnTableUsage {
  int32_t Sema;
  int32_t UpdateCounter;
  int32_t Users;
  int32_t Waiters;
  int32_t WaitingWriters;
  uint8_t AutoFlag;
  uint8_t MemoFlag;
  TQlnTableUser Entries[1000];
} TQlnTableUsage;
#pragma pack(pop)
QLN_STATIC_ASSERT(sizeof(TQlnTableUsage) == 275022, "TQlnTableUsage is 275022 bytes");
/* Table cursor: fills Usage: 0, the lock file's negative code; -203 for a
 * null Usage. */
int16_t QlnTableGetUsage(int16_t TableHdl, TQlnTableUsage* Usage);

/* Memo and blob transfers in blocks, one per cursor at a time. Reading
 * (any cursor): Init answers the value's length (-55 a transfer is
 * active, -10 no such column); each Get copies at most Size bytes and
 * answers their number (0 at the end; -56 without a transfer, -203 a null
 * Buffer or a negative Size). Writing (table cursor, while editing or
 * appending): Init 0, -57, -55, -10; Put 0, -56, -203; Done 0 or the
 * code of storing the value with the record. */
int32_t QlnTableInitGetMemo(int16_t TableHdl, const char* FieldName);
int32_t QlnTableGetMemoBlock(int16_t TableHdl, void* Buffer, int32_t Size);
int16_t QlnTableDoneGetMemo(int16_t TableHdl);
int32_t QlnTableInitGetBlob(int16_t TableHdl, const char* FieldName);
int32_t QlnTableGetBlobBlock(int16_t TableHdl, void* Buffer, int32_t Size);
int16_t QlnTableDoneGetBlob(int16_t TableHdl);
int16_t QlnTableInitPutMemo(int16_t TableHdl, const char* FieldName);
int16_t QlnTablePutMemoBlock(int16_t TableHdl, const void* Buffer, int32_t Count);
int16_t QlnTableDonePutMemo(int16_t TableHdl);
int16_t QlnTableInitPutBlob(int16_t TableHdl, const char* FieldName);
int16_t QlnTablePutBlobBlock(int16_t TableHdl, const void* Buffer, int32_t Count);
int16_t QlnTableDonePutBlob(int16_t TableHdl);

/* Export and import of the cursor's rows that satisfy Condition (empty:
 * all). The number of rows moved; -101; -204 export failed; -205 import
 * failed (the detail as the session's last error). CharSet 0 ANSI, 1 OEM. */
int32_t QlnTableExportToQln(int16_t TableHdl, const char* FileName, const uint16_t* Condition,
                            TQlnProgressCallback Progress);
int32_t QlnTableExportToSdf(int16_t TableHdl, const char* FileName, char Separator, char Quote, uint8_t Header,
                            uint8_t CharSet, const uint16_t* Condition, TQlnProgressCallback Progress);
/* Table cursor only. */
int32_t QlnTableExportToDBase(int16_t TableHdl, const char* FileName, uint8_t CharSet, const uint16_t* Condition,
                              TQlnProgressCallback Progress);
int32_t QlnTableExportToMyBase(int16_t TableHdl, const char* FileName, const uint16_t* Condition,
                               TQlnProgressCallback Progress);
/* Imports (table cursor only) by Mode: 0 append, 1 update the matching
 * record (found through the cursor's index), 2 update or append, 3 empty
 * the table and append, 4 delete the matching record. Map holds MapCount
 * source column numbers (1-based), one per column of the table (0: not
 * imported). With UseTransaction the import is one transaction. The
 * number of rows applied; ErrorCount (may be null) := the rows whose
 * values did not convert (left out); -30 the table may not be changed;
 * -205. An engine table opens with Password and Key; the cursor's own
 * table as the source is refused at once (-205, last error 123 saying
 * so). */
int32_t QlnTableImportFromQln(int16_t TableHdl, const char* FileName, const char* Password, int32_t Key, uint8_t Mode,
                              const int16_t* Map, int32_t MapCount, const uint16_t* Condition, uint8_t UseTransaction,
                              TQlnProgressCallback Progress, int32_t* ErrorCount);
int32_t QlnTableImportFromSdf(int16_t TableHdl, const char* FileName, uint8_t Mode, char Separator, char Quote,
                              uint8_t Header, uint8_t CharSet, const int16_t* Map, int32_t MapCount,
                              const uint16_t* Condition, uint8_t UseTransaction, TQlnProgressCallback Progress,
                              int32_t* ErrorCount);
int32_t QlnTableImportFromDBase(int16_t TableHdl, const char* FileName, uint8_t Mode, uint8_t CharSet,
                                const int16_t* Map, int32_t MapCount, const uint16_t* Condition,
                                uint8_t UseTransaction, TQlnProgressCallback Progress, int32_t* ErrorCount);

/* The column names an import of FileName would offer, for a preview:
 * Format 1 delimited text (the values of its first record, read with
 * Separator, Quote and CharSet; at most 65536 bytes of the file are read),
 * 0 dBase (the field names of its header). Buffer receives the names, each
 * followed by a zero byte, as many whole names as Size bytes hold. The
 * number of names written; -205 when the file cannot be read as that
 * format or Format is another. */
int32_t QlnFileGetColumnNames(const char* FileName, uint8_t Format, char Separator, char Quote, uint8_t CharSet,
                              char* Buffer, int32_t Size);

/* ===== End of table handles ===== */

/* ===== Statements (QuillonSQL) ===== */

/* A statement holds the commands of one SQL text (separated by ";") for
 * one session: its text is set, it is prepared (its tables opened in the
 * session, its query plans built), given parameter values and executed any
 * number of times. Texts are zero-terminated UTF-16 (uint16_t units).
 *
 * Every function but QlnSessCreateStatement and QlnSessGetLastErrorPos
 * takes a statement handle first: -104 when it names no statement, -105
 * when the statement's session was deleted (such a statement is freed with
 * its session, but its handle stays taken, answering -105, until
 * QlnStmtDelete frees it). Failures of the statement: -59 a syntax error (its row
 * and column: QlnStmtGetErrorPos; the engine's message: the session's last
 * error), -46 an invalid query, -1 a table that cannot be opened, -203
 * anything else, and the codes of execution (-2, -7, -10, -14, -16, -25,
 * -31, -44, -60, ...); the detail is the session's last error. */

/* A new, empty statement on the session: its handle (the lowest free
 * one); -105; -2 when no handle is left. */
int16_t QlnSessCreateStatement(int16_t SessHdl);
/* Frees the statement and its handle (a result table handle handed out
 * before stays until QlnTableDelete). 0. The preparation of a SELECT,
 * INSERT, UPDATE or DELETE text is kept for the session (a few texts, the
 * ones used last): a statement given the same text later takes it on its
 * QlnStmtPrepare with the same directory, while the definitions of its
 * tables stand; without its parameter values. */
int16_t QlnStmtDelete(int16_t StmtHdl);
/* Parses Text (null: empty) into the statement's commands, replacing
 * those of an earlier text; the statement is no longer prepared. 0, -59,
 * -203. */
int16_t QlnStmtSetSQLText(int16_t StmtHdl, const uint16_t* Text);
/* The row and column (1-based) of the statement's last syntax error; 0 and
 * 0 before any. Row and Column may be null. 0. */
int16_t QlnStmtGetErrorPos(int16_t StmtHdl, int32_t* Row, int32_t* Column);
/* Opens the tables of the commands (table names relative to Directory in
 * a directory database; null or "": the session's current directory) and
 * builds their query plans. Needed after every QlnStmtSetSQLText and
 * QlnStmtUnPrepare before QlnStmtExecute; once prepared, a statement may be
 * executed any number of times (with new parameter values between).
 * Definitions run in the order of the text: a command that names a table a
 * CREATE TABLE before it in the same text makes ("CREATE TABLE p (...);
 * CREATE INDEX i ON p (Name); INSERT INTO p ...") is readied when its turn
 * comes in QlnStmtExecute, and its errors (-1, -46, -59) are answered there.
 * 0, -1, -46 (an invalid query, also a JOIN ... ON naming an unknown column:
 * the last error names it), -59, -203. */
int16_t QlnStmtPrepare(int16_t StmtHdl, const char* Directory);
/* 1 when the statement is prepared, else 0. */
int16_t QlnStmtIsPrepared(int16_t StmtHdl);
/* The statement is no longer prepared (its tables stay open); a
 * QlnStmtPrepare with the same directory takes its preparation again while
 * the definitions of its tables stand, without parsing and planning. 0. */
int16_t QlnStmtUnPrepare(int16_t StmtHdl);
/* Every parameter of the commands loses its value. 0. */
int16_t QlnStmtClearParams(int16_t StmtHdl);
/* Gives the parameter Name (without its ":", any letter case) the value
 * Value in every command that names it: with Size below 0 a zero-terminated
 * text, else Size bytes of raw data (a blob); DataType is the column type
 * code of the value (QLN_FT_..., 0..255). 0 also for a name that no command uses; -203
 * for a null Name, a null Value with Size above 0, or a DataType outside
 * 0..255. */
int16_t QlnStmtSetParam(int16_t StmtHdl, const uint16_t* Name, const uint16_t* Value, int32_t Size,
                        int16_t DataType);
/* Runs the commands of a prepared statement in order (it does not prepare
 * it: without QlnStmtPrepare since the last text it answers -46 with a last
 * error that says so); their literals are checked again against the tables
 * as they are now. Live (0/1) asks for a live table cursor for a SELECT of
 * one table. Positive: the table handle of the result of the last SELECT,
 * which the caller frees with QlnTableDelete; 0 without result (INSERT,
 * UPDATE, DELETE, definitions: QlnStmtGetRowsAffected counts their rows);
 * -2 when every table handle is taken (the result is freed); the first
 * failing command's code (the commands before it took effect).
 * UPDATE and DELETE touch exactly the rows a SELECT with the same WHERE
 * finds: texts compare as the session compares them (without regard to
 * case). */
int16_t QlnStmtExecute(int16_t StmtHdl, uint8_t Live);
/* The number of rows the statement's last QlnStmtExecute inserted, changed
 * or deleted, summed over its INSERT, UPDATE and DELETE commands, into
 * *Count (not written when null): 0 before any execution and for SELECT
 * and definitions; after a failed execution, the rows of the commands
 * before the failing one. 0. */
int16_t QlnStmtGetRowsAffected(int16_t StmtHdl, int32_t* Count);

/* The source text of the session's last error that has a position (an
 * expression or SQL text that failed) into Buffer, at most Size characters
 * and a zero (Size + 1 units): the 0-based position of the error in that
 * text (-1 when no position is recorded); -105. */
int16_t QlnSessGetLastErrorPos(int16_t SessHdl, uint16_t* Buffer, int16_t Size);

/* ===== End of statements ===== */

/* ===== Conversions ===== */

/* The packed date of the first 10 characters of Text ("d.m.y", "m/d/y" or
 * "y-m-d"); Error (may be null) := 0, or 1 when the text is no date (the
 * result is then 0). */
int32_t DateStrToLongInt(const char* Text, int16_t* Error);
/* The date as "dd.mm.yyyy"; with Size below 10 the text is empty. */
void LongIntToDateStr(int32_t Date, char* Buffer, int16_t Size);
/* The time of the first 5 characters of Text ("h:m"), widened with its
 * sign; Error (may be null) := 0, or the parser's error number. */
int32_t TimeStrToLongInt(const char* Text, int16_t* Error);
/* The time (its low 16 bits) as "hh:nn"; with Size below 10 the text is
 * empty. */
void LongIntToTimeStr(int32_t Time, char* Buffer, int16_t Size);
/* Value with Decimals decimals (0..11) and the session's decimal
 * character. 0, -105. */
int16_t RealToStr(int16_t SessHdl, double Value, int16_t Decimals, char* Buffer, int16_t Size);

/* Whole-table dBase conversions: the session's table TableName (opened for
 * the call when it is not open) into a new dBase file DbfName, and a dBase
 * file (its texts OEM) into a new table. Progress may be null; an answer of
 * 1 cancels. 0 or the negated engine error (also the session's last
 * error); -105. */
int16_t QlnConvertToDBase(int16_t SessHdl, const char* TableName, const char* DbfName, TQlnProgressCallback Progress);
int16_t QlnConvertFromDBase(int16_t SessHdl, const char* DbfName, const char* TableName,
                            TQlnProgressCallback Progress);

/* ===== End of conversions ===== */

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

/* Today and the current time (local) as text (the date and time
 * conversions are in the section "Conversions"). */
void QlnGetDate(char* Buffer, int16_t Size);
void QlnGetTime(char* Buffer, int16_t Size);
/* The table-data scrambler over Length (1..65535; anything else does
 * nothing) bytes in place. Obfuscation, not cryptography. */
void QlnEncrypt(void* Buffer, int32_t Length, int32_t Key);
void QlnDecrypt(void* Buffer, int32_t Length, int32_t Key);
/* The table-password scrambler (its own inverse) over the first (at most
 * 10) characters of Text in place. A scrambled text may hold zero bytes:
 * the caller keeps its length. */
void QlnScrambleString(char* Text);

/* The host's sound player for the built-in PlaySound: gets the sound of a
 * blob column (the bytes of the ".WAV" file EmbedBlob stored) and answers
 * 0 or an error number. Null: PlaySound answers error 1. */
typedef int16_t (*TQlnPlaySoundCallback)(const void* Wave, int32_t Length);
void QlnSetPlaySoundCallback(TQlnPlaySoundCallback Callback);

/* --- Full-text indexes
 *
 * A table's full-text index is a keyword table (the dictionary) and a
 * relation column of the table whose relation table links records to
 * keywords. The records below hold their texts by pointer, each pointer
 * at the machine's natural size, packed (no gaps): 74 and 42 bytes on
 * 64-bit machines (50 and 22 on 32-bit ones). Texts are zero-terminated;
 * the interface reads at most 255 characters of each. */

/* Progress: TQlnProgressCallback (section "Relations"); the answer is not
 * used here. */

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
 * when a table lock could not be had; -30 in a read-only session (last
 * error 115); -203 for a null Def. */
int16_t QlnRltnCreateFullTextIndex(int16_t RltnHdl, TFullTextDefinition* Def, TQlnProgressCallback Progress);
/* Builds the stored index of RelationField again: 0 (also without such an
 * index), a failed build's negative code, -30 (read-only session), -17. */
int16_t QlnRltnRefreshFullTextIndex(int16_t RltnHdl, const char* RelationField, int32_t MemoryLimit,
                                    TQlnProgressCallback Progress);
/* Marks the records of a table cursor that match Search: into its access
 * marks while its filter is active, else its filter marks. Refine keeps
 * only the marked records that match; otherwise the matches replace the
 * list, in record order. The number of matches in the whole table; -7 for
 * a failed search or more than 10 link tables (last error 128, the
 * condition as error text), also for an index that is outdated (never
 * built, its build running or killed, or records added or removed since);
 * -17; -101. Progress is not called. */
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
