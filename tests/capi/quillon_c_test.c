/* The engine interface from C: this program is compiled as C and linked
 * against the shared library through its header alone. It makes a
 * single-file database and a directory database, opens sessions on them
 * and reads the version, error texts and the last error; it makes a
 * table, describes it, walks it through a table handle and reads its
 * fields. Exit status 0 when every check holds; each failed check is
 * printed. */
#include <quillon.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* CHECK adds to this from both functions and nothing resets it, so main can turn the total into
   the exit status at the very end. */
static int failures = 0;

/* The condition is evaluated exactly once, which matters because most conditions below are engine
   calls with side effects; NDEBUG does not remove them as it would with assert. A failed check
   only counts and prints, so one run can report several failures. The do/while (0) makes the macro
   a single statement, usable in an unbraced if. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
              #cond);                                                 \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

_Static_assert(sizeof(TQlnNetParams) == 687, "TQlnNetParams is packed");
/* With pointers that are not 8 bytes wide, the left side is true and the assertion holds whatever
   the size, so 74 and 42 are only enforced on 64-bit builds. */
_Static_assert(sizeof(void*) != 8 || sizeof(TFullTextDefinition) == 74, "natural-size pointers, packed");
_Static_assert(sizeof(void*) != 8 || sizeof(TFullTextSearch) == 42, "natural-size pointers, packed");
_Static_assert(sizeof(TRltnInfoBlock) == 290, "TRltnInfoBlock is packed");
_Static_assert(sizeof(TIndexInfoBlock) == 156, "TIndexInfoBlock is packed");

/* Zeroing the whole struct first gives every field not set here the value 0 and also ends the
   name: strncpy copies at most one byte less than the array holds, so a longer name is cut but
   stays terminated. */
static TQlnFieldSpec Column(const char* name, uint16_t type, int32_t size) {
  TQlnFieldSpec f;
  memset(&f, 0, sizeof f);
  strncpy(f.Name, name, sizeof f.Name - 1);
  f.DataType = type;
  f.Size = size;
  return f;
}

/* A table of the directory database: made, opened, described, walked
 * and read through a table handle. */
static void WalkTable(int16_t sess) {
  TQlnFieldSpec fields[2];
  TQlnFieldSpec spec;
  TQlnFieldPlace place;
  TRltnInfoBlock info;
  TIndexInfoBlock indexInfo;
  char text[64];
  int16_t rel, table, r;
  int32_t count = 0;
  /* The nonzero start values of error and stamp let the later checks for 0 prove that the call
     really wrote its output. */
  int16_t error = 1;
  const char* bounds[1] = {"a"};
  uint64_t stamp = 1;

  fields[0] = Column("Name", 1, 20);
  fields[1] = Column("Price", 3, 0);
  CHECK(QlnSessCreateRelation(sess, "goods", "", "", 0, 3, 2, fields, 0) == QLN_OK);
  rel = QlnSessOpenRelation(sess, "goods", "", 0, 15, 0);
  CHECK(rel > 0);
  CHECK(QlnRltnGetName(rel, text, 63, 0) == QLN_OK && strcmp(text, "goods") == 0);
  CHECK(QlnRltnRecordCount(rel) == 0);
  QlnRltnGetInfo(rel, &info);
  CHECK(strcmp(info.FileName, "goods.dat") == 0);
  CHECK(info.RecordSize > 0 && info.VisibleColumns == 2 && info.Status1 == 1);
  CHECK(QlnRltnCreateIndex(rel, "byname", "Name", 0, NULL) == QLN_OK);
  QlnIndexGetInfo(rel, "byname.ind", &indexInfo);
  /* The index made as "byname" is addressed as "byname.ind", just as "goods" became "goods.dat".
     The key length of 21 is one more than the 20 given as the size of Name. */
  CHECK(strcmp(indexInfo.FileName, "byname.ind") == 0 && indexInfo.KeyLength == 21);
  CHECK(QlnRltnGetIndexDesc(rel, "byname.ind", text, 63, 0) == QLN_OK && strcmp(text, "Name") == 0);
  /* This lookup finds the index without its extension and in capitals. Here 1 with an empty text
     is the answer for an index that exists, while QLN_OK is the answer for "byprice", which this
     function never creates. */
  CHECK(QlnRltnGetIndexFileOwner(rel, "BYNAME", text, 63) == 1 && text[0] == '\0');
  CHECK(QlnRltnGetIndexFileOwner(rel, "byprice", text, 63) == QLN_OK);

  table = QlnTableCreate(rel);
  CHECK(table > 0);
  CHECK(GetSessHdlFromTableHdl(table) == sess);
  CHECK(QlnTableGetNumFields(table) == 2);
  CHECK(QlnTableGetFieldSpec(table, 1, &spec) == QLN_OK && strcmp(spec.Name, "Name") == 0);
  CHECK(QlnTableGetColumnStamp(table, &stamp) == QLN_OK && stamp == 0);
  CHECK(QlnTableGetDataType(table, 2) == 3);
  /* Field numbers count from 1, so 1 is Name and 2 is Price. Price was declared with size 0; its
     type alone gives it the 8 bytes of a double. */
  CHECK(QlnTableGetFieldPlace(table, 1, &place) == QLN_OK && place.Form == QLN_PLACE_SHORT_TEXT && place.NullFlag == -1);
  CHECK(QlnTableGetFieldPlace(table, 2, &place) == QLN_OK && place.Form == QLN_PLACE_DOUBLE && place.Length == 8);
  CHECK(QlnTableGetFieldNo(table, "Price") == 2);
  /* A fresh table handle runs in record number order. The index is chosen before the ranges are
     set, so the bounds "a" and "m" are values of Name. */
  CHECK(QlnTableGetAccessIndex(table) == QLN_ACCESS_RECORD_NUMBER);
  CHECK(QlnTableSetIndex(table, "byname.ind") == QLN_OK);
  CHECK(QlnTableSetRange(table, "a", "m") == QLN_OK && QlnTableRecordCount(table) == 0);
  CHECK(QlnTableSetRange(table, NULL, NULL) == QLN_OK);
  CHECK(QlnTableSetRangeValues(table, 1, bounds, NULL) == QLN_OK && QlnTableRecordCount(table) == 0);
  CHECK(QlnTableSetRangeValues(table, 0, NULL, NULL) == QLN_OK);
  /* Walk: the table is empty, so the walk ends at once. */
  for (r = QlnTableFirst(table); r >= 0; r = (int16_t)QlnTableMoveBy(table, 1)) {
    /* This body does not run while the table is empty: QlnTableFirst already returns a negative
       code, which ends the loop. */
    CHECK(QlnTableGetStr(table, "Name", text, 63) == QLN_OK);
    ++count;
  }
  /* The loop stops on any negative code, so the code itself is compared to tell running out of
     records from another failure. */
  CHECK(r == QLN_ERR_NO_RECORD && count == QlnTableRecordCount(table));
  {
    /* A step that copies its record runs out as the plain step does, and
     * leaves the buffer and the record number as they were. */
    unsigned char record[256];
    /* The -1 here and the 7 in the first byte are marks; finding both afterwards shows that the
       failed step wrote to neither output. */
    int32_t recNo = -1;
    record[0] = 7;
    CHECK(QlnTableGetRecordSize(table) <= (int32_t)sizeof record);
    CHECK(QlnTableMoveByGetRecord(table, 1, record, &recNo) == QLN_ERR_NO_RECORD && recNo == -1 && record[0] == 7);
  }
  CHECK(QlnTableGetStr(table, "Nosuch", text, 63) < 0);
  CHECK(QlnTableDelete(table) == QLN_OK);
  /* Deleting the table handle makes it invalid at once, but the relation under it stays open until
     QlnRltnClose below. */
  CHECK(QlnTableFirst(table) == QLN_ERR_INVALID_TABLE_HANDLE);

  CHECK(DateStrToLongInt("24.12.2026", &error) != 0 && error == 0);
  LongIntToDateStr(DateStrToLongInt("24.12.2026", &error), text, 63);
  CHECK(strcmp(text, "24.12.2026") == 0);
  /* Only the first character is compared, so the check does not depend on how the decimals are
     written. */
  CHECK(RealToStr(sess, 2.0, 1, text, 63) == QLN_OK && text[0] == '2');
  CHECK(QlnRltnClose(rel) == QLN_OK);
  CHECK(QlnRltnRecordCount(rel) == QLN_ERR_INVALID_RELATION_HANDLE);
  CHECK(QlnSessDeleteRelation(sess, "goods", "", 0) == QLN_OK);
}

int main(void) {
  /* This must be a writable array, not a pointer to a literal, because mkdtemp replaces the six X
     characters in place. The directory holds the single-file database and later serves as the
     directory database itself. */
  char dir[] = "/tmp/quillon_c_XXXXXX";
  char path[256];
  char text[64];
  int16_t sess;
  int16_t error = 1;
  TQlnNetParams params;

  /* Status 2 keeps a failed setup apart from failed checks, which end with 1. */
  if (mkdtemp(dir) == NULL) return 2;

  CHECK(QlnGetVersion() == 6000);
  QlnGetErrorMsg(QLN_ERR_DATABASE_NOT_FOUND, text, (int32_t)(sizeof text - 1));
  CHECK(strcmp(text, "Database not found") == 0);
  /* The length counts characters without the terminator: 5 yields "Inval" plus its ending zero,
     six bytes in all. That is why the other calls pass the buffer size less one. */
  QlnGetErrorMsg(QLN_ERR_INVALID_PASSWORD, text, 5);
  CHECK(strcmp(text, "Inval") == 0);
  QlnGetErrorMsg(QLN_OK, text, (int32_t)(sizeof text - 1));
  CHECK(strcmp(text, "No error") == 0);
  QlnGetErrorMsg(QLN_ERR_SQL_SYNTAX, text, (int32_t)(sizeof text - 1));
  /* The text comes back as a template with its %d marks unfilled; the position itself is read
     through QlnStmtGetErrorPos further down. */
  CHECK(strcmp(text, "The SQL command has an error at row %d, column %d") == 0);
  QlnGetErrorMsg(QLN_ERR_INVALID_SESSION_HANDLE, text, (int32_t)(sizeof text - 1));
  CHECK(strcmp(text, "Unknown error") == 0); /* no entry of its own */

  /* A single-file database. */
  snprintf(path, sizeof path, "%s/c.qlnd", dir);
  CHECK(QlnCreateDatabaseFile(path, 4096) == QLN_OK);
  sess = QlnCreateSession();
  CHECK(sess > 0);
  /* A session that has been created but not opened is still refused as an invalid handle. */
  CHECK(QlnSessGetNumRelations(sess) == QLN_ERR_INVALID_SESSION_HANDLE);
  CHECK(QlnSessOpen(sess, path, 0) == QLN_OK);
  CHECK(QlnSessIsSingleFile(sess) == 1);
  /* Loading the defaults first fills the whole struct, so only the user name and the private
     directory need replacing. */
  QlnGetDefaultNetParams(&params);
  CHECK(strcmp(params.UserName, "Undefined") == 0);
  strcpy(params.UserName, "c-program");
  snprintf(params.PrivateDir, sizeof params.PrivateDir, "%s/private", dir);
  CHECK(QlnSessSetNetParams(sess, &params) == QLN_OK);
  CHECK(QlnSessGetTableNames(sess, text, 0) == 0);

  /* A table that is not there: -1, and the engine's reason. */
  CHECK(QlnSessOpenRelation(sess, "missing", "", 0, 15, 0) == QLN_ERR_CANNOT_OPEN_TABLE);
  text[0] = '\0';
  CHECK(QlnSessGetLastError(sess, &error, text, (int32_t)(sizeof text - 1)) == QLN_OK);
  CHECK(error < 0);
  CHECK(text[0] != '\0');
  /* Reading the last error also clears it: the first call gives a negative code and a text, this
     second one 0 and an empty text. */
  CHECK(QlnSessGetLastError(sess, &error, text, (int32_t)(sizeof text - 1)) == QLN_OK);
  CHECK(error == 0 && text[0] == '\0');

  /* An expression compiled into a token buffer and evaluated. */
  {
    static const uint16_t source[] = {'6', ' ', '*', ' ', '7', 0};
    unsigned char tokens[64];
    uint16_t result[16];
    char narrow[16];
    int16_t dateError = 1;
    /* A buffer that is too small is reported as an error of its own; the same source then fits
       into the full 64 bytes. */
    CHECK(QlnSessTokenize(sess, tokens, source, 3) == QLN_ERR_BUFFER_TOO_SMALL);
    CHECK(QlnSessTokenize(sess, tokens, source, (int32_t)sizeof tokens) == QLN_OK);
    CHECK(QlnSessSolve(sess, result, tokens, 15, 0) == QLN_OK);
    /* The result is text in 16-bit units, not a number: 6 * 7 arrives as '4', '2' and a zero. The
       15 passed above leaves one of the 16 units for the terminator. */
    CHECK(result[0] == '4' && result[1] == '2' && result[2] == 0);
    CHECK(QlnSessSolve(-1, result, tokens, 15, 0) == QLN_ERR_INVALID_SESSION_HANDLE);
    CHECK(QlnDefineNewVar(sess, "Answer", 'R') == QLN_OK);
    CHECK(QlnSessSetVar(sess, "Answer", "6 * 7") == QLN_OK);
    LongIntToDateStr(DateStrToLongInt("24.12.2026", &dateError), narrow, 10);
    CHECK(dateError == 0 && strcmp(narrow, "24.12.2026") == 0);
    CHECK(QlnTableMarkFullText(0, NULL, 0, NULL) == QLN_ERR_INVALID_TABLE_HANDLE);
    CHECK(QlnRltnFullTextIndexGetIndexNames(0, narrow, 15) == QLN_ERR_INVALID_RELATION_HANDLE);
  }

  /* SQL: a table made, filled and counted through statements; a syntax
   * error with its row and column. */
  {
    /* Statement texts are 16-bit units ending in 0. They are spelled out because a wide literal
       has 32-bit units on Linux. */
    static const uint16_t create[] = {'C', 'R', 'E', 'A', 'T', 'E', ' ', 'T', 'A', 'B', 'L', 'E', ' ', 's',
                                      ' ', '(', 'n', ' ', 'I', 'N', 'T', 'E', 'G', 'E', 'R', ')', 0};
    static const uint16_t insert[] = {'I', 'N', 'S', 'E', 'R', 'T', ' ', 'I', 'N', 'T', 'O', ' ', 's', ' ',
                                      'V', 'A', 'L', 'U', 'E', 'S', ' ', '(', '4', '2', ')', 0};
    static const uint16_t select[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', 'n', ' ', 'F', 'R', 'O', 'M', ' ', 's', 0};
    static const uint16_t wrong[] = {'S', 'E', 'L', 'E', 'C', 'T', '\n', 'n', ',', ',', 0};
    int32_t row = 0, column = 0, n = 0, isNull = 1;
    int32_t native = 0;
    int64_t wide = 0;
    /* This hides the outer 64-byte buffer of the same name, so sizeof text is 16 inside this
       block. */
    char text[16];
    int16_t result;
    const int16_t stmt = QlnSessCreateStatement(sess);
    CHECK(stmt > 0);
    /* The && chain keeps the order of text, prepare and execute, and skips the later steps once
       one fails. */
    CHECK(QlnStmtSetSQLText(stmt, create) == QLN_OK && QlnStmtPrepare(stmt, "") == QLN_OK && QlnStmtExecute(stmt, 0) == QLN_OK);
    CHECK(QlnStmtSetSQLText(stmt, insert) == QLN_OK && QlnStmtPrepare(stmt, "") == QLN_OK && QlnStmtExecute(stmt, 0) == QLN_OK);
    CHECK(QlnStmtGetRowsAffected(stmt, &n) == QLN_OK && n == 1);
    CHECK(QlnStmtSetSQLText(stmt, select) == QLN_OK && QlnStmtPrepare(stmt, "") == QLN_OK);
    result = QlnStmtExecute(stmt, 0);
    /* For a SELECT, Execute returns a positive table handle instead of QLN_OK. The table calls
       work on it, and it is deleted separately from the statement. */
    CHECK(result > 0);
    CHECK(QlnTableFirst(result) == 1);
    /* Before this call n still holds 1 from the affected rows and isNull starts at 1, so 42 and 0
       can only come from the read. */
    CHECK(QlnTableGetRecordField(result, NULL, 1, QLN_FIELD_INTEGER, &n, (int32_t)sizeof n, &isNull) == QLN_OK &&
          n == 42 && isNull == 0);
    /* The same value in the column's own form and as text; a 32-bit
     * integer column has no 64-bit form. */
    CHECK(QlnTableGetRecordField(result, NULL, 1, QLN_FIELD_NATIVE, &native, (int32_t)sizeof native, &isNull) ==
              QLN_OK && native == 42);
    CHECK(QlnTableGetRecordField(result, NULL, 1, QLN_FIELD_TEXT, text, (int32_t)sizeof text, &isNull) == QLN_OK &&
          strcmp(text, "42") == 0);
    CHECK(QlnTableGetRecordField(result, NULL, 1, QLN_FIELD_INT64, &wide, (int32_t)sizeof wide, &isNull) ==
          QLN_ERR_UNSPECIFIED);
    CHECK(QlnTableDelete(result) == QLN_OK);
    /* The syntax error is already reported when the text is set, before any prepare. The line
       break after SELECT puts the doubled comma on row 2. */
    CHECK(QlnStmtSetSQLText(stmt, wrong) == QLN_ERR_SQL_SYNTAX);
    CHECK(QlnStmtGetErrorPos(stmt, &row, &column) == QLN_OK && row == 2 && column > 0);
    CHECK(QlnStmtDelete(stmt) == QLN_OK);
    CHECK(QlnStmtIsPrepared(stmt) == QLN_ERR_INVALID_STATEMENT_HANDLE);
  }

  CHECK(QlnSessClose(sess) == QLN_OK);
  CHECK(QlnSessDelete(sess) == QLN_OK);
  CHECK(QlnSessGetNumRelations(sess) == QLN_ERR_INVALID_SESSION_HANDLE);

  /* A directory database. */
  sess = QlnCreateSession();
  CHECK(QlnSessOpen(sess, dir, QLN_OPEN_READONLY) == QLN_OK);
  CHECK(QlnSessIsSingleFile(sess) == 0);
  CHECK(QlnSessGetRltnHdl(sess, 63) == 0);
  /* Here the session is deleted while still open, whereas the single-file part closed it first;
     both ways return QLN_OK. */
  CHECK(QlnSessDelete(sess) == QLN_OK);
  sess = QlnCreateSession();
  CHECK(QlnSessOpen(sess, dir, 0) == QLN_OK);
  /* The session was opened anew without the read-only flag, since WalkTable creates and deletes a
     table. */
  WalkTable(sess);
  CHECK(QlnSessDelete(sess) == QLN_OK);

  /* The order matters because rmdir removes only empty directories: first the database file, then
     the private directory inside dir, then dir itself. */
  unlink(path);
  rmdir(params.PrivateDir);
  rmdir(dir);
  if (failures == 0) printf("quillon from C: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
