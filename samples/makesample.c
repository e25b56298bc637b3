/* Makes the sample database that scripts/run.sh opens in the viewer: a
 * directory database of a small shop, written through the engine's C
 * interface alone.
 *
 *   makesample <directory>
 *
 * The directory must not hold a database yet (an existing Customers table
 * is refused, so that nothing is overwritten). Tables:
 *   Customers  Name, City, Id (auto-increment); index ByCity (City, Name
 *              descending)
 *   Products   Name, Price, Id (auto-increment)
 *   Orders     No (auto-increment), Customer (link to Customers), Product
 *              (link to Products), Quantity, Remark; index ByQuantity
 * with 40 customers, 20 products and 300 orders. Exit status 0 on
 * success, 1 with a message on standard error otherwise. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "quillon.h"

enum { kCustomers = 40, kProducts = 20, kOrders = 300 };

static const char* const kCities[] = {"Paris", "Berlin", "Madrid", "Rome", "Vienna", "Lisbon", "Oslo", "Prague"};
static const char* const kFirst[] = {"Anna", "Ben", "Clara", "David", "Eva", "Felix", "Greta", "Hugo"};
static const char* const kLast[] = {"Smith", "Meyer", "Rossi", "Dubois", "Novak"};
static const char* const kProductNames[] = {"Pencil", "Notebook", "Stapler", "Eraser", "Ruler"};
static const char* const kKinds[] = {"red", "blue", "large", "small"};

static int Fail(const char* what, int code) {
  char text[256];
  QlnGetErrorMsg(code, text, (int32_t)sizeof text - 1);
  fprintf(stderr, "makesample: %s failed (%d): %s\n", what, code, text);
  return 1;
}

/* Runs one statement (ASCII text) in session; 0 or 1 after a message. */
static const char* gDirectory;

static int Run(int16_t session, const char* sql) {
  uint16_t text[512];
  size_t n = strlen(sql);
  if (n >= sizeof text / sizeof text[0]) return Fail("a statement that is too long", -1);
  for (size_t i = 0; i <= n; ++i) text[i] = (uint16_t)(unsigned char)sql[i];
  int16_t stmt = QlnSessCreateStatement(session);
  if (stmt <= 0) return Fail("QlnSessCreateStatement", stmt);
  int16_t r = QlnStmtSetSQLText(stmt, text);
  if (r == 0) r = QlnStmtPrepare(stmt, gDirectory);
  if (r == 0) r = QlnStmtExecute(stmt, 0);
  QlnStmtDelete(stmt);
  if (r != 0) {
    fprintf(stderr, "makesample: %s\n", sql);
    return Fail("the statement", r);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: makesample <directory>\n");
    return 1;
  }
  const char* dir = argv[1];
  gDirectory = dir;
  if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "makesample: cannot make %s: %s\n", dir, strerror(errno));
    return 1;
  }
  int16_t session = QlnCreateSession();
  if (session <= 0) return Fail("QlnCreateSession", session);
  int16_t r = QlnSessOpen(session, dir, 0);
  if (r != 0) return Fail("QlnSessOpen", r);

  int failed = Run(session, "CREATE TABLE Customers (Name CHAR(30), City CHAR(20), Id AUTOINC)") ||
               Run(session, "CREATE INDEX ByCity ON Customers (City, Name DESC)") ||
               Run(session, "CREATE TABLE Products (Name CHAR(30), Price FLOAT, Id AUTOINC)") ||
               Run(session,
                   "CREATE TABLE Orders (No AUTOINC, Customer LINK('Customers'), Product LINK('Products'), "
                   "Quantity INTEGER, Remark CHAR(40))") ||
               Run(session, "CREATE INDEX ByQuantity ON Orders (Quantity)");
  char sql[512];
  for (int i = 0; !failed && i < kCustomers; ++i) {
    snprintf(sql, sizeof sql, "INSERT INTO Customers (Name, City) VALUES ('%s %s', '%s')", kFirst[i % 8],
             kLast[i % 5], kCities[(i * 3) % 8]);
    failed = Run(session, sql);
  }
  for (int i = 0; !failed && i < kProducts; ++i) {
    snprintf(sql, sizeof sql, "INSERT INTO Products (Name, Price) VALUES ('%s %s', %d.%02d)", kKinds[i % 4],
             kProductNames[i % 5], 1 + i % 9, (i * 37) % 100);
    failed = Run(session, sql);
  }
  for (int i = 0; !failed && i < kOrders; ++i) {
    snprintf(sql, sizeof sql,
             "INSERT INTO Orders (Customer, Product, Quantity, Remark) VALUES (%d, %d, %d, 'Order %d')",
             1 + (i * 7) % kCustomers, 1 + (i * 11) % kProducts, 1 + (i * 13) % 50, i + 1);
    failed = Run(session, sql);
  }
  r = QlnSessClose(session);
  QlnSessDelete(session);
  if (!failed && r != 0) return Fail("QlnSessClose", r);
  return failed;
}
