// A standing differential test: random small schemas (every column type of
// QuillonSQL's plain columns, nullable and NOT NULL, single- and
// multi-column indexes, the auto-increment column's unique ID index) filled
// with random rows (duplicates, negatives, zero, the ends of each type,
// nulls), then random SELECTs (every comparison, BETWEEN, AND/OR/NOT,
// IS NULL, LIKE, ORDER BY, GROUP BY with the aggregates and HAVING,
// DISTINCT, inner, outer, WHERE and self joins), UPDATEs and DELETEs, each
// run on the engine and on SQLite, whose answers must agree: static and
// live (where a live cursor is made), with a parameter executed twice with
// two values, on a directory database and on a single-file database.
//
// SQLite is given the same meaning where the dialects differ: texts compare
// without regard to case (COLLATE NOCASE) and are never NULL (an empty
// text); dates, times and timestamps are numbers (days since 1899-12-30,
// minutes of the day, minutes); enumeration values are their ordinals; on
// the missing side of an outer join a text reads '';
// COUNT counts rows; ORDER BY puts a null where a 0 stands, so the order is
// checked on the rows without nulls in the sort columns.
//
// The fixed seed runs in ctest. A longer run takes its seed and number of
// rounds from the environment (QLN_DIFF_SEED, QLN_DIFF_ROUNDS; scripts/fuzz.sh
// differential), and QLN_DIFF_CLASSES=all (or a comma list of class names)
// switches on classes that are off below. A failure prints the seed, the
// round, the schema and rows as SQL, and the statement reduced to the
// smallest condition that still fails.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "StmtSession.h"

namespace difftest {

using stmttest::DbKind;
using stmttest::StmtSession;

// ---- Classes of statements that can be switched off

enum Feature {
  // `=` on an auto-increment column in a static SELECT.
  kAutoIncEqual,
  // A parameter compared with an enumeration column.
  kEnumParameter,
  // Texts with trailing blanks and the engine's pattern characters under an
  // index.
  kTextKeySpecials,
  // A second single-file database open in the process with tables of the
  // same names.
  kSecondContainer,
  // CHAR(1) and VARCHAR(1) columns.
  kOneCharText,
  // Text comparisons of live cursors (letter case).
  kLiveTextCompare,
  // An enumeration literal in BETWEEN and on the left of a comparison.
  kEnumLiteralForms,
  // Joins through the right table's auto-increment column.
  kJoinAutoInc,
  // Equi-joins of columns of different definitions.
  kJoinMixedColumns,
  // A right index with further columns after the join column.
  kJoinIndexTail,
  // Conditions on the missing side's auto-increment column of outer joins.
  kOuterJoinAutoInc,
  // Self joins after changes by earlier statements.
  kSelfJoin,
  // MIN and MAX of date columns.
  kDateMinMax,
  // HAVING on a SUM or AVG.
  kHavingSum,
  // Integer bounds at and below -2147483648.
  kIntegerMinBound,
  // A table cursor's order after an UPDATE statement.
  kCursorAfterUpdate,
  kFeatureCount
};

struct FeatureClass {
  const char* name;
  bool on;
};

// A class is off while the fault it finds is still open.
FeatureClass kClasses[kFeatureCount] = {
    {"AutoIncEqual", true},      {"EnumParameter", true},    {"TextKeySpecials", true},
    {"SecondContainer", true},   {"OneCharText", true},      {"LiveTextCompare", true},
    {"EnumLiteralForms", true},  {"JoinAutoInc", true},       {"JoinMixedColumns", true},
    {"JoinIndexTail", true},      {"OuterJoinAutoInc", true}, {"SelfJoin", true},
    {"DateMinMax", true},        {"HavingSum", true},        {"IntegerMinBound", true},
    {"CursorAfterUpdate", true},
};

// The switches with QLN_DIFF_CLASSES applied: a comma list of class names
// to switch on, "-name" to switch one off, "all" for every class.
std::vector<bool> Classes() {
  std::vector<bool> on;
  for (const FeatureClass& c : kClasses) on.push_back(c.on);
  const char* env = std::getenv("QLN_DIFF_CLASSES");
  std::stringstream list(env != nullptr ? env : "");
  for (std::string item; std::getline(list, item, ',');) {
    const bool off = !item.empty() && item[0] == '-';
    const std::string name = off ? item.substr(1) : item;
    for (size_t i = 0; i < on.size(); ++i)
      if (name == "all" || name == kClasses[i].name) on[i] = !off;
  }
  return on;
}

// ---- Columns and values

enum class Type { Integer, SmallInt, Byte, BigInt, Float, Char, VarChar, Boolean, Date, Time, Timestamp, AutoInc, Enum };

bool IsText(Type t) { return t == Type::Char || t == Type::VarChar; }
bool IsWholeNumber(Type t) {
  return t == Type::Integer || t == Type::SmallInt || t == Type::Byte || t == Type::BigInt || t == Type::AutoInc;
}
bool IsNumber(Type t) { return IsWholeNumber(t) || t == Type::Float; }

// Columns that compare with each other: numbers, texts, and each other type
// with itself.
int Family(Type t) {
  if (IsNumber(t)) return 0;
  if (IsText(t)) return 1;
  return 2 + static_cast<int>(t);
}

const char* const kEnumValues[] = {"red", "green", "blue", "black"};

struct Column {
  std::string name;
  Type type;
  int size = 0;  // texts
  bool notNull = false;
  std::string Definition() const {
    static const char* const names[] = {"INTEGER", "SMALLINT", "BYTE",    "BIGINT", "FLOAT", "CHAR",   "VARCHAR",
                                        "BOOLEAN", "DATE",     "TIME",    "TIMESTAMP", "AUTOINC", "ENUM"};
    std::string d = name + " " + names[static_cast<int>(type)];
    if (IsText(type)) d += "(" + std::to_string(size) + ")";
    if (type == Type::Enum) d += "('red','green','blue','black')";
    if (notNull) d += " NOT NULL";
    return d;
  }
  std::string SqliteDefinition() const {
    std::string d = name + (IsText(type) ? " TEXT COLLATE NOCASE" : type == Type::Float ? " REAL" : " INTEGER");
    return d;
  }
};

// A value: null, a whole number (also dates, times, timestamps, booleans
// and enumeration ordinals in their numeric form), a float or a text.
struct Value {
  enum Kind { Null, Whole, Real, Text } kind = Null;
  int64_t whole = 0;
  double real = 0;
  std::string text;
  // A text given for an enumeration column that names none of its values
  // (a column's name, say): it selects nothing, as a null does.
  bool outside = false;
};

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// Days since 1899-12-30 as year, month, day.
std::string DateText(int64_t days) {
  int64_t z = days - 25569 + 719468;  // to days since 1970-01-01, shifted to 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return out;
}

std::string TimeText(int64_t minutes) {
  char out[16];
  std::snprintf(out, sizeof out, "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return out;
}

std::string RealText(double v) {
  char out[40];
  std::snprintf(out, sizeof out, "%.17g", v);
  return out;
}

// The value as the engine's parameter text (no quotes), and as literals of
// both dialects.
std::string PlainText(const Column& c, const Value& v) {
  switch (v.kind) {
    case Value::Null: return "";
    case Value::Real: return RealText(v.real);
    case Value::Text: return v.text;
    case Value::Whole: break;
  }
  switch (c.type) {
    case Type::Date: return DateText(v.whole);
    case Type::Time: return TimeText(v.whole);
    case Type::Timestamp: return DateText(v.whole / 1440) + " " + TimeText(v.whole % 1440) + ":00";
    case Type::Enum: return kEnumValues[v.whole - 1];
    case Type::Boolean: return v.whole != 0 ? "TRUE" : "FALSE";
    default: return std::to_string(v.whole);
  }
}

std::string OurLiteral(const Column& c, const Value& v) {
  if (v.kind == Value::Null) return "NULL";
  if (v.kind == Value::Text || c.type == Type::Date || c.type == Type::Time || c.type == Type::Timestamp ||
      c.type == Type::Enum)
    return Quoted(PlainText(c, v));
  return PlainText(c, v);
}

std::string PeerLiteral(const Value& v) {
  if (v.outside) return "NULL";
  switch (v.kind) {
    case Value::Null: return "NULL";
    case Value::Whole: return std::to_string(v.whole);
    case Value::Real: return RealText(v.real);
    case Value::Text: return Quoted(v.text);
  }
  return "NULL";
}

// ---- The random source and the value pools

class Draw {
 public:
  explicit Draw(uint64_t seed) : random_(seed) {}
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(Below(static_cast<int>(from.size())))];
  }

 private:
  std::mt19937_64 random_;
};

struct Pools {
  std::vector<bool> on;
  std::vector<Value> Of(const Column& c) const {
    std::vector<Value> out;
    const auto whole = [&out](std::initializer_list<int64_t> list) {
      for (int64_t w : list) out.push_back({Value::Whole, w, 0, ""});
    };
    switch (c.type) {
      case Type::Integer: whole({0, 1, -1, 2, 2, -5, 7, 100, -100, 2147483647, -2147483647}); break;
      case Type::SmallInt: whole({0, 1, -1, 2, -5, 7, 32767, -32767}); break;
      case Type::Byte: whole({0, 1, 2, 7, 254, 255}); break;
      case Type::BigInt: whole({0, 1, -1, 2, -5, 7, 4000000000, -4000000000, 9007199254740991}); break;
      case Type::AutoInc: whole({1, 2, 3, 5, 8, 13}); break;
      case Type::Boolean: whole({0, 1}); break;
      case Type::Date: whole({43831, 43832, 43890, 45000, 36526, 2}); break;
      case Type::Time: whole({0, 1, 615, 720, 1439}); break;
      case Type::Timestamp: whole({43831LL * 1440, 43831LL * 1440 + 615, 43832LL * 1440 + 1, 45000LL * 1440 + 1439}); break;
      case Type::Enum: whole({1, 2, 3, 4}); break;
      case Type::Float:
        for (double d : {0.0, 0.5, -0.25, 2.0, 2.25, -3.0, 7.0, 1e6}) out.push_back({Value::Real, 0, d, ""});
        break;
      case Type::Char:
      case Type::VarChar: {
        std::vector<std::string> texts = {"", "a", "A", "b", "ab", "Ab", "AB", "abc", "x y", "zz", "mn", "abcdef"};
        if (on[kTextKeySpecials])
          for (const char* s : {"T ", "T", "x^y", "ab ", "a*b", "q?"}) texts.push_back(s);
        for (const std::string& s : texts)
          if (static_cast<int>(s.size()) <= c.size) out.push_back({Value::Text, 0, 0, s});
        break;
      }
    }
    return out;
  }
  // A literal for a condition: mostly a stored value, sometimes one
  // beside the stored ones.
  Value Literal(Draw& draw, const Column& c) const {
    if (c.type == Type::Integer && on[kIntegerMinBound] && draw.Chance(10))
      return {Value::Whole, draw.Chance(50) ? -2147483648LL : -3000000000LL, 0, ""};
    if (IsNumber(c.type) && c.type != Type::Byte && draw.Chance(15)) return {Value::Whole, draw.Below(21) - 10, 0, ""};
    return draw.Pick(Of(c));
  }
};

// ---- Schemas

struct Index {
  std::string name;
  std::vector<std::string> columns;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Index> indexes;
  int64_t nextAuto = 1;
  const Column* Find(const std::string& n) const {
    for (const Column& c : columns)
      if (c.name == n) return &c;
    return nullptr;
  }
  std::string Create() const {
    std::string s = "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < columns.size(); ++i) s += (i > 0 ? ", " : "") + columns[i].Definition();
    return s + ")";
  }
  std::string PeerCreate() const {
    std::string s = "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < columns.size(); ++i) s += (i > 0 ? ", " : "") + columns[i].SqliteDefinition();
    return s + ")";
  }
  static std::string IndexSql(const std::string& table, const Index& ix) {
    std::string s = "CREATE INDEX " + ix.name + " ON " + table + " (";
    for (size_t i = 0; i < ix.columns.size(); ++i) s += (i > 0 ? ", " : "") + ix.columns[i];
    return s + ")";
  }
};

Type DrawType(Draw& draw) {
  static const std::vector<Type> types = {Type::Integer, Type::Integer, Type::SmallInt, Type::Byte,   Type::BigInt,
                                          Type::Float,   Type::Char,    Type::VarChar,  Type::VarChar, Type::Boolean,
                                          Type::Date,    Type::Time,    Type::Timestamp, Type::Enum};
  return draw.Pick(types);
}

Column DrawColumn(Draw& draw, const std::vector<bool>& on, const std::string& name, Type type) {
  Column c{name, type};
  if (IsText(type)) {
    static const std::vector<int> sizes = {2, 3, 6, 8, 12};
    c.size = on[kOneCharText] && draw.Chance(20) ? 1 : draw.Pick(sizes);
  }
  c.notNull = type != Type::AutoInc && draw.Chance(25);
  return c;
}

// Table a and table b, which joins a through a pair of columns (a's join
// column first in a, b's second in b).
struct Schema {
  Table a, b;
  std::string aJoin, bJoin;
};

Schema DrawSchema(Draw& draw, const std::vector<bool>& on) {
  Schema s;
  s.a.name = "a";
  s.b.name = "b";
  if (draw.Chance(50)) s.a.columns.push_back({"Id", Type::AutoInc});
  // The join pair: one definition on both sides, or two of one family.
  static const std::vector<Type> joinTypes = {Type::Integer, Type::SmallInt, Type::Float, Type::VarChar, Type::Char,
                                              Type::BigInt};
  Column aj = DrawColumn(draw, on, "ja", draw.Pick(joinTypes));
  Column bj = aj;
  bj.name = "jb";
  if (on[kJoinMixedColumns] && draw.Chance(50)) {
    bj = DrawColumn(draw, on, "jb", IsText(aj.type) ? Type::VarChar : draw.Pick(std::vector<Type>{
                                                                          Type::Integer, Type::SmallInt, Type::Float}));
    if (IsText(aj.type)) bj.size = aj.size > 3 ? 3 : 8;
  }
  const bool bAuto = on[kJoinAutoInc] && IsWholeNumber(aj.type) && draw.Chance(30);
  if (bAuto) bj = {"jb", Type::AutoInc};
  s.a.columns.push_back(aj);
  for (int i = 0, n = 2 + draw.Below(4); i < n; ++i)
    s.a.columns.push_back(DrawColumn(draw, on, "c" + std::to_string(i), DrawType(draw)));
  if (!bAuto && draw.Chance(40)) s.b.columns.push_back({"Id2", Type::AutoInc});
  s.b.columns.push_back(bj);
  for (int i = 0, n = 1 + draw.Below(3); i < n; ++i)
    s.b.columns.push_back(DrawColumn(draw, on, "d" + std::to_string(i), DrawType(draw)));
  s.aJoin = aj.name;
  s.bJoin = bj.name;
  // Indexes: single columns, and several columns (the join column first
  // among them on b).
  for (Table* t : {&s.a, &s.b}) {
    const int count = draw.Below(3);
    for (int i = 0; i < count; ++i) {
      Index ix{t->name + "_i" + std::to_string(i), {}};
      const int parts = draw.Chance(40) ? 2 : 1;
      if (t == &s.b && draw.Chance(50)) ix.columns.push_back(s.bJoin);
      // The columns left to draw from: a table may have fewer than the parts
      // asked for (b of an auto-increment join column and one other).
      std::vector<std::string> left;
      for (const Column& c : t->columns)
        if (c.type != Type::AutoInc && std::find(ix.columns.begin(), ix.columns.end(), c.name) == ix.columns.end())
          left.push_back(c.name);
      while (static_cast<int>(ix.columns.size()) < parts && !left.empty()) {
        const auto at = left.begin() + draw.Below(static_cast<int>(left.size()));
        ix.columns.push_back(*at);
        left.erase(at);
      }
      if (ix.columns.empty()) continue;
      if (t == &s.b && ix.columns.size() > 1 && ix.columns[0] == s.bJoin && !on[kJoinIndexTail]) ix.columns.resize(1);
      t->indexes.push_back(ix);
    }
  }
  return s;
}

// ---- SQLite

class Peer {
 public:
  Peer() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  ~Peer() { sqlite3_close(db_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // Runs sql: the rows it changed, -1 on failure.
  int Exec(const std::string& sql) {
    char* error = nullptr;
    const int r = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(r, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
    return r == SQLITE_OK ? sqlite3_changes(db_) : -1;
  }
  std::vector<std::vector<std::string>> Query(const std::string& sql, bool& ok) {
    sqlite3_stmt* s = nullptr;
    ok = sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK;
    EXPECT_TRUE(ok) << sql << ": " << sqlite3_errmsg(db_);
    std::vector<std::vector<std::string>> rows;
    while (ok && sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_NULL: row.push_back("NULL"); break;
          case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(s, c))); break;
          case SQLITE_FLOAT: row.push_back(stmttest::NumberText(sqlite3_column_double(s, c))); break;
          default: {
            std::string t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            row.push_back("'" + t + "'");
          }
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- Reading the engine's rows in the peer's form

std::string WholeText(double v) {
  if (std::fabs(v) < 9e15 && v == std::floor(v)) return std::to_string(static_cast<int64_t>(v));
  return stmttest::NumberText(v);
}

std::vector<std::vector<std::string>> ReadRows(int16_t table) {
  std::vector<std::vector<std::string>> rows;
  const int16_t columns = QlnTableGetNumFields(table);
  if (QlnTableFirst(table) != 1) return rows;
  do {
    std::vector<std::string> row;
    for (int16_t c = 1; c <= columns; ++c) {
      int32_t isNull = 0;
      const int16_t type = QlnTableGetDataType(table, c);
      if (type == QLN_FT_STRING || type == QLN_FT_ENUM) {
        char text[300] = {};
        EXPECT_EQ(QlnTableGetRecordField(table, nullptr, c, 3, text, sizeof text - 1, &isNull), 0);
        std::string t = text;
        if (type == QLN_FT_ENUM) {
          std::string cell = "NULL";
          for (int k = 0; k < 4; ++k)
            if (t == kEnumValues[k]) cell = std::to_string(k + 1);
          row.push_back(cell);
          continue;
        }
        for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        row.push_back("'" + t + "'");
      } else if (type == QLN_FT_SMALLINT || type == QLN_FT_BYTE || type == QLN_FT_AUTOINC || type == 16) {
        int32_t v = 0;
        EXPECT_EQ(QlnTableGetRecordField(table, nullptr, c, 1, &v, sizeof v, &isNull), 0);
        row.push_back(isNull != 0 ? "NULL" : std::to_string(v));
      } else if (type == 20) {
        int64_t v = 0;
        EXPECT_EQ(QlnTableGetRecordField(table, nullptr, c, 6, &v, sizeof v, &isNull), 0);
        row.push_back(isNull != 0 ? "NULL" : std::to_string(v));
      } else {
        double v = 0;
        EXPECT_EQ(QlnTableGetRecordField(table, nullptr, c, 2, &v, sizeof v, &isNull), 0);
        if (type == 13) v = std::round(v * 1440);                   // minutes of the day
        if (type == 17) v = std::round(v * 1440);                   // minutes
        row.push_back(isNull != 0 ? "NULL" : WholeText(v));
      }
    }
    rows.push_back(row);
  } while (QlnTableMoveBy(table, 1) >= 0 && rows.size() < 100000);
  return rows;
}

// ---- Conditions

// A column as the engine and SQLite name it in one query.
struct Ref {
  const Column* column;
  std::string ours;  // "c1" or "a.c1"
  std::string peer;  // the same, or what the padded side reads there
};

struct Cond {
  enum Kind { Compare, Between, IsNull, Like, And, Or, Not } kind = Compare;
  std::string ours, peer;  // a leaf's texts
  std::vector<std::shared_ptr<Cond>> parts;
  bool parameter = false;  // the leaf holds :p
  bool textCompare = false;
  std::string Ours() const { return Render(true); }
  std::string PeerText() const { return Render(false); }
  std::string Render(bool o) const {
    switch (kind) {
      case And:
      case Or: {
        std::string s = "(";
        for (size_t i = 0; i < parts.size(); ++i)
          s += (i > 0 ? (kind == And ? " AND " : " OR ") : "") + parts[i]->Render(o);
        return s + ")";
      }
      case Not: return "NOT (" + parts[0]->Render(o) + ")";
      default: return o ? ours : peer;
    }
  }
  bool Any(const std::function<bool(const Cond&)>& f) const {
    if (f(*this)) return true;
    return std::any_of(parts.begin(), parts.end(), [&](const auto& p) { return p->Any(f); });
  }
};

// The parameter of a query: its column and its two values.
struct Param {
  const Column* column = nullptr;
  Value first, second;
};

class Generator {
 public:
  Generator(Draw& draw, const Pools& pools, const std::vector<bool>& on) : draw_(draw), pools_(pools), on_(on) {}

  std::shared_ptr<Cond> Condition(const std::vector<Ref>& refs, int depth, Param* param) {
    if (depth > 0 && draw_.Chance(45)) {
      auto c = std::make_shared<Cond>();
      const int k = draw_.Below(5);
      c->kind = k < 2 ? Cond::And : k < 4 ? Cond::Or : Cond::Not;
      const int n = c->kind == Cond::Not ? 1 : 2;
      for (int i = 0; i < n; ++i) c->parts.push_back(Condition(refs, depth - 1, param));
      return c;
    }
    return Leaf(refs, param);
  }

  std::shared_ptr<Cond> Leaf(const std::vector<Ref>& refs, Param* param) {
    auto c = std::make_shared<Cond>();
    const Ref& r = draw_.Pick(refs);
    const Column& col = *r.column;
    const int k = draw_.Below(100);
    static const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
    if (k < 10 && col.type != Type::AutoInc) {
      const bool negated = draw_.Chance(40);
      c->kind = Cond::IsNull;
      c->ours = r.ours + (negated ? " IS NOT NULL" : " IS NULL");
      c->peer = r.peer + (negated ? " IS NOT NULL" : " IS NULL");
      return c;
    }
    if (k < 20 && IsText(col.type)) {
      // A pattern from a stored value: a prefix and %, or _ for letters.
      std::string v = draw_.Pick(pools_.Of(col)).text;
      std::string pattern;
      for (char ch : v)
        if (std::isalnum(static_cast<unsigned char>(ch))) pattern += draw_.Chance(25) ? '_' : ch;
      pattern = draw_.Chance(50) ? pattern.substr(0, pattern.size() / 2) + "%" : pattern;
      // The engine's empty pattern matches every text; SQLite's only ''.
      if (pattern.empty()) pattern = "%";
      c->kind = Cond::Like;
      c->ours = r.ours + " LIKE " + Quoted(pattern);
      // The engine matches a text in its switched form (the parts around
      // the first "^" exchanged).
      const std::string& x = r.peer;
      const std::string caret = "instr(" + x + ", '^')";
      c->peer = "(CASE WHEN " + caret + " > 0 THEN substr(" + x + ", " + caret + " + 1) || '^' || substr(" + x +
                ", 1, " + caret + " - 1) ELSE " + x + " END) LIKE " + Quoted(pattern);
      return c;
    }
    // A comparison with another column of the family.
    if (k < 30) {
      std::vector<const Ref*> peers;
      for (const Ref& o : refs)
        if (&o != &r && Family(o.column->type) == Family(col.type) && o.column->type != Type::Enum &&
            col.type != Type::Enum)
          peers.push_back(&o);
      if (!peers.empty()) {
        const Ref& o = *peers[static_cast<size_t>(draw_.Below(static_cast<int>(peers.size())))];
        const std::string& op = draw_.Pick(ops);
        c->ours = r.ours + " " + op + " " + o.ours;
        c->peer = r.peer + " " + op + " " + o.peer;
        c->textCompare = IsText(col.type);
        return c;
      }
    }
    c->textCompare = IsText(col.type);
    const bool enumForms = col.type != Type::Enum || on_[kEnumLiteralForms];
    if (k < 45 && col.type != Type::Boolean && enumForms) {
      Value lo = pools_.Literal(draw_, col), hi = pools_.Literal(draw_, col);
      c->kind = Cond::Between;
      c->ours = r.ours + " BETWEEN " + OurLiteral(col, lo) + " AND " + OurLiteral(col, hi);
      c->peer = r.peer + " BETWEEN " + PeerLiteral(lo) + " AND " + PeerLiteral(hi);
      return c;
    }
    std::string op = draw_.Pick(ops);
    if (col.type == Type::AutoInc && op == "=" && !on_[kAutoIncEqual]) op = "<=";
    if (col.type == Type::Boolean) op = draw_.Chance(50) ? "=" : "<>";
    Value v = pools_.Literal(draw_, col);
    const bool asParam = param != nullptr && param->column == nullptr && draw_.Chance(30) &&
                         (col.type != Type::Enum || on_[kEnumParameter]) && col.type != Type::Boolean;
    if (asParam) {
      param->column = &col;
      param->first = v;
      param->second = pools_.Literal(draw_, col);
      // A parameter's value is data: a text that names a column, or no
      // value of the enumeration, matches nothing.
      if (col.type == Type::Enum && draw_.Chance(50))
        param->second = {Value::Text, 0, 0, draw_.Chance(50) ? col.name : draw_.Pick(refs).column->name, true};
      c->parameter = true;
      c->ours = r.ours + " " + op + " :p";
      c->peer = r.peer + " " + op + " :p";
      return c;
    }
    if (draw_.Chance(20) && enumForms) {
      // The literal on the left.
      static const std::vector<std::pair<std::string, std::string>> mirrored = {
          {"=", "="}, {"<>", "<>"}, {"<", ">"}, {"<=", ">="}, {">", "<"}, {">=", "<="}};
      std::string m;
      for (const auto& [a, b] : mirrored)
        if (a == op) m = b;
      c->ours = OurLiteral(col, v) + " " + m + " " + r.ours;
      c->peer = PeerLiteral(v) + " " + m + " " + r.peer;
      return c;
    }
    c->ours = r.ours + " " + op + " " + OurLiteral(col, v);
    c->peer = r.peer + " " + op + " " + PeerLiteral(v);
    return c;
  }

 private:
  Draw& draw_;
  const Pools& pools_;
  const std::vector<bool>& on_;
};

// Every variant of c with one And/Or/Not replaced by one of its parts, for
// the reduction of a failing condition.
std::vector<std::shared_ptr<Cond>> Smaller(const std::shared_ptr<Cond>& c) {
  std::vector<std::shared_ptr<Cond>> out;
  for (const auto& p : c->parts) out.push_back(p);
  for (size_t i = 0; i < c->parts.size(); ++i)
    for (const auto& s : Smaller(c->parts[i])) {
      auto copy = std::make_shared<Cond>(*c);
      copy->parts[i] = s;
      out.push_back(copy);
    }
  return out;
}

// ---- One statement run both ways

using Rows = std::vector<std::vector<std::string>>;

struct Query {
  // The texts around the condition: prefix + condition + suffix.
  std::string oursHead, peerHead, oursTail, peerTail;
  std::shared_ptr<Cond> where;  // may be null
  Param param;
  bool ordered = false;          // ORDER BY the first `orderColumns` result columns
  std::vector<int> orderColumns;  // result column positions of the ORDER BY
  bool liveToo = false;
  std::string Ours(const std::shared_ptr<Cond>& w) const {
    return oursHead + (w != nullptr ? " WHERE " + w->Ours() : "") + oursTail;
  }
  std::string PeerText(const std::shared_ptr<Cond>& w) const {
    return peerHead + (w != nullptr ? " WHERE " + w->PeerText() : "") + peerTail;
  }
};

std::string WithParam(std::string sql, const std::string& literal) {
  for (size_t at = sql.find(":p"); at != std::string::npos; at = sql.find(":p", at + literal.size()))
    sql.replace(at, 2, literal);
  return sql;
}

class Round {
 public:
  Round(DbKind kind, uint64_t seed, int round, const std::vector<bool>& on)
      : kind_(kind), seed_(seed), round_(round), on_(on), draw_(seed * 1000003 + static_cast<uint64_t>(round)),
        pools_{on}, gen_(draw_, pools_, on) {}

  void Go() {
    schema_ = DrawSchema(draw_, on_);
    db_ = std::make_unique<StmtSession>(dir_, kind_);
    for (const Table* t : {&schema_.a, &schema_.b}) {
      Define(t->Create(), t->PeerCreate());
      for (const Index& ix : t->indexes) Define(Table::IndexSql(t->name, ix), Table::IndexSql(t->name, ix));
    }
    if (kind_ == DbKind::Container && on_[kSecondContainer]) OpenSecondContainer();
    for (Table* t : {&schema_.a, &schema_.b})
      for (int i = 0, n = 6 + draw_.Below(20); i < n; ++i) Insert(*t);
    if (on_[kCursorAfterUpdate]) OpenCursor();
    for (int i = 0; i < 25 && !::testing::Test::HasFailure(); ++i) {
      const int k = draw_.Below(100);
      if (k < 40) Select();
      else if (k < 55) Grouped();
      else if (k < 75) Join();
      else if (k < 88) Update();
      else Delete();
    }
    if (cursor_ > 0) {
      EXPECT_EQ(QlnTableDelete(cursor_), 0);
    }
  }

 private:
  std::string Where() const {
    return "seed " + std::to_string(seed_) + ", round " + std::to_string(round_) + ", " +
           (kind_ == DbKind::Directory ? "directory" : "single-file") + " database";
  }

  // The schema and rows now, as SQL that makes them again.
  std::string Repro() {
    std::ostringstream out;
    for (const Table* t : {&schema_.a, &schema_.b}) {
      out << t->Create() << ";\n";
      for (const Index& ix : t->indexes) out << Table::IndexSql(t->name, ix) << ";\n";
      bool ok = false;
      std::string cols;
      for (const Column& c : t->columns) cols += (cols.empty() ? "" : ", ") + c.name;
      for (const auto& row : peer_.Query("SELECT " + cols + " FROM " + t->name, ok)) {
        out << "INSERT INTO " << t->name << " (" << cols << ") VALUES (";
        for (size_t i = 0; i < row.size(); ++i) out << (i > 0 ? ", " : "") << row[i];
        out << ");  -- as SQLite holds it\n";
      }
    }
    return out.str();
  }

  void Define(const std::string& ours, const std::string& peer) {
    ASSERT_EQ(db_->Exec(ours), 0) << ours << ": " << db_->LastError() << " (" << Where() << ")";
    peer_.Exec(peer);
  }

  // A second single-file database of the process with tables of the same
  // names, made after the first's, each with rows of its own.
  void OpenSecondContainer() {
    second_ = std::make_unique<StmtSession>(secondDir_, DbKind::Container);
    for (const Table* t : {&schema_.a, &schema_.b}) {
      ASSERT_EQ(second_->Exec(t->Create()), 0) << second_->LastError();
      std::string cols, values;
      for (const Column& c : t->columns)
        if (c.type != Type::AutoInc) {
          cols += (cols.empty() ? "" : ", ") + c.name;
          values += (values.empty() ? "" : ", ") + OurLiteral(c, draw_.Pick(pools_.Of(c)));
        }
      const std::string sql = "INSERT INTO " + t->name + " (" + cols + ") VALUES (" + values + ")";
      ASSERT_EQ(second_->Exec(sql), 0) << sql << ": " << second_->LastError();
    }
  }

  void Insert(Table& t) {
    std::string cols, ours, peer;
    for (const Column& c : t.columns) {
      Value v;
      if (c.type == Type::AutoInc) {
        peer += (peer.empty() ? "" : ", ") + std::to_string(t.nextAuto++);
        cols += (cols.empty() ? "" : ", ") + c.name;
        continue;
      }
      if (IsText(c.type) || c.notNull || !draw_.Chance(15)) v = draw_.Pick(pools_.Of(c));
      cols += (cols.empty() ? "" : ", ") + c.name;
      ours += (ours.empty() ? "" : ", ") + OurLiteral(c, v);
      peer += (peer.empty() ? "" : ", ") + PeerLiteral(v);
    }
    std::string ourCols;
    for (const Column& c : t.columns)
      if (c.type != Type::AutoInc) ourCols += (ourCols.empty() ? "" : ", ") + c.name;
    const std::string sql = "INSERT INTO " + t.name + " (" + ourCols + ") VALUES (" + ours + ")";
    ASSERT_EQ(db_->Exec(sql), 0) << sql << ": " << db_->LastError() << " (" << Where() << ")";
    peer_.Exec("INSERT INTO " + t.name + " (" + cols + ") VALUES (" + peer + ")");
  }

  std::vector<Ref> Refs(const Table& t, const std::string& qualifier, bool padded) const {
    std::vector<Ref> refs;
    for (const Column& c : t.columns) {
      const std::string name = qualifier.empty() ? c.name : qualifier + "." + c.name;
      std::string peer = name;
      // A NOT NULL number reads as null on the missing side as any other
      // column does (with the auto-increment class); NOT NULL texts stay
      // out.
      if (padded && c.notNull && (IsText(c.type) || !on_[kOuterJoinAutoInc])) continue;
      if (padded && IsText(c.type)) peer = "COALESCE(" + name + ", '') COLLATE NOCASE";
      refs.push_back({&c, name, peer});
    }
    return refs;
  }

  // The engine's rows of sql executed (live or not), with the parameter p
  // set to value when it is used; false when it failed.
  bool OurRows(const std::string& sql, const Param& p, const Value* value, bool live, Rows& rows,
               std::string& error) {
    const int16_t s = QlnSessCreateStatement(db_->hdl);
    int16_t r = QlnStmtSetSQLText(s, stmttest::Wide(sql).data());
    if (r == 0) r = QlnStmtPrepare(s, "");
    if (r == 0 && value != nullptr)
      r = QlnStmtSetParam(s, stmttest::Wide("p").data(), stmttest::Wide(PlainText(*p.column, *value)).data(), -1,
                          ParamType(*p.column));
    if (r == 0) r = QlnStmtExecute(s, live ? 1 : 0);
    if (r > 0) {
      rows = ReadRows(r);
      EXPECT_EQ(QlnTableDelete(r), 0);
    }
    if (r < 0) error = std::to_string(r) + ": " + db_->LastError();
    EXPECT_EQ(QlnStmtDelete(s), 0);
    return r > 0;
  }

  static int16_t ParamType(const Column& c) {
    static const int16_t codes[] = {16, 2, 4, 20, 3, 1, 1, 5, 6, 13, 17, 9, 8};
    return codes[static_cast<int>(c.type)];
  }

  // Whether the rows of both sides agree for q with condition w, the
  // parameter at value; what differs in why.
  bool Agrees(const Query& q, const std::shared_ptr<Cond>& w, const Value* value, bool live, std::string& why) {
    const std::string ours = q.Ours(w);
    std::string peerSql = q.PeerText(w);
    if (value != nullptr) peerSql = WithParam(peerSql, PeerLiteral(*value));
    bool ok = false;
    Rows expected = peer_.Query(peerSql, ok);
    if (!ok) return true;  // reported by the peer
    Rows got;
    std::string error;
    if (!OurRows(ours, q.param, value, live, got, error)) {
      // A value that names no value of the enumeration may be refused.
      if (value != nullptr && value->outside) return true;
      why = "failed with " + error;
      return false;
    }
    if (q.ordered) {
      // The order of the rows without nulls in the sort columns.
      const auto keys = [&q](const Rows& rows) {
        std::vector<std::vector<std::string>> k;
        for (const auto& row : rows) {
          std::vector<std::string> key;
          for (int c : q.orderColumns) key.push_back(row[static_cast<size_t>(c)]);
          if (std::find(key.begin(), key.end(), "NULL") == key.end()) k.push_back(key);
        }
        return k;
      };
      if (keys(got) != keys(expected)) {
        why = "rows in another order";
        return false;
      }
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    if (got == expected) return true;
    // The rows only one side has.
    Rows onlyOurs, onlyPeer;
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(onlyOurs));
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(onlyPeer));
    std::ostringstream out;
    out << got.size() << " rows, SQLite " << expected.size() << ":";
    const auto show = [&out](const char* label, const Rows& rows) {
      out << "\n  " << label << ":";
      for (size_t i = 0; i < rows.size() && i < 12; ++i) {
        out << " (";
        for (size_t c = 0; c < rows[i].size(); ++c) out << (c > 0 ? "," : "") << rows[i][c];
        out << ")";
      }
      if (rows.size() > 12) out << " ...";
    };
    show("only the engine's", onlyOurs);
    show("only SQLite's", onlyPeer);
    why = out.str();
    return false;
  }

  // Runs q static, live where asked, and with each parameter value; on a
  // disagreement reduces the condition and reports.
  void Check(const Query& q) {
    std::vector<std::pair<bool, const Value*>> runs;
    for (bool live : {false, true}) {
      if (live && !q.liveToo) continue;
      if (q.param.column != nullptr) {
        runs.push_back({live, &q.param.first});
        runs.push_back({live, &q.param.second});
      } else {
        runs.push_back({live, nullptr});
      }
    }
    for (const auto& [live, value] : runs) {
      std::string why;
      if (Agrees(q, q.where, value, live, why)) continue;
      // The smallest condition that still disagrees.
      std::shared_ptr<Cond> w = q.where;
      for (bool smaller = w != nullptr; smaller;) {
        smaller = false;
        for (const auto& s : Smaller(w)) {
          if (s->Any([](const Cond& c) { return c.parameter; }) != w->Any([](const Cond& c) { return c.parameter; }))
            continue;
          std::string again;
          if (!Agrees(q, s, value, live, again)) {
            w = s, why = again, smaller = true;
            break;
          }
        }
      }
      ADD_FAILURE() << "The engine and SQLite disagree (" << Where() << ", " << (live ? "live" : "static") << ")\n"
                    << "Statement: " << q.Ours(w) << "\n"
                    << (value != nullptr ? "Parameter p = " + PlainText(*q.param.column, *value) + "\n" : "")
                    << "SQLite: " << q.PeerText(w) << "\n"
                    << why << "\nSchema and rows:\n"
                    << Repro();
      return;
    }
  }

  std::string PickColumns(const std::vector<Ref>& refs, std::vector<const Ref*>& chosen, int most) {
    chosen.clear();
    for (int i = 0, n = 1 + draw_.Below(most); i < n; ++i) {
      const Ref* r = &draw_.Pick(refs);
      if (std::find(chosen.begin(), chosen.end(), r) == chosen.end()) chosen.push_back(r);
    }
    return {};
  }

  void Select() {
    const std::vector<Ref> refs = Refs(schema_.a, "", false);
    std::vector<const Ref*> cols;
    PickColumns(refs, cols, 3);
    Query q;
    const bool distinct = draw_.Chance(15);
    std::string list;
    for (const Ref* r : cols) list += (list.empty() ? "" : ", ") + r->ours;
    q.oursHead = q.peerHead = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list + " FROM a";
    if (draw_.Chance(75)) q.where = gen_.Condition(refs, 2, &q.param);
    if (!distinct && draw_.Chance(25)) {
      // ORDER BY result columns of numbers (the session's text order is
      // its own).
      std::string order;
      for (size_t i = 0; i < cols.size(); ++i)
        if (!IsText(cols[i]->column->type) && cols[i]->column->type != Type::Boolean) {
          const bool desc = draw_.Chance(30);
          order += (order.empty() ? "" : ", ") + cols[i]->ours + (desc ? " DESC" : "");
          q.orderColumns.push_back(static_cast<int>(i));
        }
      if (!order.empty()) {
        q.ordered = true;
        q.oursTail = q.peerTail = " ORDER BY " + order;
      }
    }
    // A live cursor: one table, not DISTINCT, without ORDER BY.
    q.liveToo = !distinct && !q.ordered &&
                (on_[kLiveTextCompare] ||
                 q.where == nullptr || !q.where->Any([](const Cond& c) { return c.textCompare; }));
    Check(q);
  }

  void Grouped() {
    const std::vector<Ref> refs = Refs(schema_.a, "", false);
    const Ref& g = draw_.Pick(refs);
    std::vector<const Ref*> numbers;
    for (const Ref& r : refs)
      if (IsNumber(r.column->type) || (on_[kDateMinMax] && r.column->type == Type::Date)) numbers.push_back(&r);
    Query q;
    std::string ours = "SELECT " + g.ours + " AS g, COUNT(*) AS n", peer = "SELECT " + g.peer + " AS g, COUNT(*) AS n";
    std::string having;
    if (!numbers.empty()) {
      const Ref& v = *numbers[static_cast<size_t>(draw_.Below(static_cast<int>(numbers.size())))];
      const bool isDate = v.column->type == Type::Date;
      const bool floatSafe = v.column->type != Type::BigInt && v.column->type != Type::Float;
      ours += ", MIN(" + v.ours + ") AS lo, MAX(" + v.ours + ") AS hi";
      peer += ", MIN(" + v.peer + ") AS lo, MAX(" + v.peer + ") AS hi";
      if (!isDate && floatSafe) {
        ours += ", SUM(" + v.ours + ") AS s";
        peer += ", SUM(" + v.peer + ") AS s";
        if (on_[kHavingSum] && draw_.Chance(40)) having = " HAVING s < " + std::to_string(draw_.Below(20) - 5);
      }
    }
    if (having.empty() && draw_.Chance(30)) having = " HAVING n > 1";
    q.oursHead = ours + " FROM a";
    q.peerHead = peer + " FROM a";
    if (draw_.Chance(60)) q.where = gen_.Condition(refs, 1, &q.param);
    q.oursTail = " GROUP BY g" + having;
    q.peerTail = " GROUP BY " + g.peer + having;
    if (IsText(g.column->type)) q.peerTail = " GROUP BY UPPER(" + g.peer + ")" + having;
    Check(q);
  }

  void Join() {
    const bool self = on_[kSelfJoin] && draw_.Chance(20);
    Query q;
    if (self) {
      // Two rows of one table: a column of each by the join column.
      std::vector<Ref> refs = Refs(schema_.a, "x", false);
      const std::vector<Ref> right = Refs(schema_.a, "y", false);
      refs.insert(refs.end(), right.begin(), right.end());
      std::string cols = "x." + schema_.a.columns.back().name + ", y." + schema_.a.columns.back().name;
      q.oursHead = "SELECT " + cols + " FROM a x JOIN a y ON x." + schema_.aJoin + " = y." + schema_.aJoin;
      q.peerHead = q.oursHead;
      if (draw_.Chance(50)) q.where = gen_.Condition(refs, 1, &q.param);
      Check(q);
      return;
    }
    static const std::vector<std::string> kinds = {"JOIN", "INNER JOIN", "LEFT JOIN", "RIGHT JOIN",
                                                   "FULL OUTER JOIN", ","};
    const std::string& kind = draw_.Pick(kinds);
    const bool aPadded = kind == "RIGHT JOIN" || kind == "FULL OUTER JOIN";
    const bool bPadded = kind == "LEFT JOIN" || kind == "FULL OUTER JOIN";
    std::vector<Ref> refs;
    const auto take = [&](const Table& t, bool padded) {
      for (const Ref& r : Refs(t, t.name, padded))
        if ((IsNumber(r.column->type) || IsText(r.column->type)) &&
            (r.column->type != Type::AutoInc || !padded || on_[kOuterJoinAutoInc]))
          refs.push_back(r);
    };
    take(schema_.a, aPadded);
    take(schema_.b, bPadded);
    if (refs.empty()) return;
    std::vector<const Ref*> cols;
    PickColumns(refs, cols, 3);
    std::string ours, peer;
    for (const Ref* r : cols) {
      ours += (ours.empty() ? "" : ", ") + r->ours;
      peer += (peer.empty() ? "" : ", ") + r->peer;
    }
    const std::string on = "a." + schema_.aJoin + " = b." + schema_.bJoin;
    if (kind == ",") {
      q.oursHead = "SELECT " + ours + " FROM a, b";
      q.peerHead = "SELECT " + peer + " FROM a, b";
      auto link = std::make_shared<Cond>();
      link->ours = link->peer = on;
      auto both = std::make_shared<Cond>();
      both->kind = Cond::And;
      both->parts = {link, gen_.Condition(refs, 1, &q.param)};
      q.where = draw_.Chance(70) ? both : link;
    } else {
      q.oursHead = "SELECT " + ours + " FROM a " + kind + " b ON " + on;
      q.peerHead = "SELECT " + peer + " FROM a " + kind + " b ON " + on;
      if (draw_.Chance(60)) q.where = gen_.Condition(refs, 1, &q.param);
    }
    Check(q);
  }

  // The whole of table t on both sides must agree after a change.
  void CompareTable(const Table& t, const std::string& after) {
    std::string cols;
    for (const Column& c : t.columns) cols += (cols.empty() ? "" : ", ") + c.name;
    Query q;
    q.oursHead = q.peerHead = "SELECT " + cols + " FROM " + t.name;
    std::string why;
    if (!Agrees(q, nullptr, nullptr, false, why))
      ADD_FAILURE() << "After " << after << " (" << Where() << ") the table " << t.name
                    << " differs from SQLite's: " << why << "\nSchema and rows:\n"
                    << Repro();
  }

  // A change both ways: the rows it touched must agree, and so must the
  // table after it.
  void Change(const std::string& oursSql, const std::string& peerSql, const Param& p) {
    const int16_t s = QlnSessCreateStatement(db_->hdl);
    int16_t r = QlnStmtSetSQLText(s, stmttest::Wide(oursSql).data());
    if (r == 0) r = QlnStmtPrepare(s, "");
    if (r == 0 && p.column != nullptr)
      r = QlnStmtSetParam(s, stmttest::Wide("p").data(), stmttest::Wide(PlainText(*p.column, p.first)).data(), -1,
                          ParamType(*p.column));
    if (r == 0) r = QlnStmtExecute(s, 0);
    int32_t count = -1;
    EXPECT_EQ(QlnStmtGetRowsAffected(s, &count), 0);
    const std::string error = r != 0 ? db_->LastError() : "";
    EXPECT_EQ(QlnStmtDelete(s), 0);
    const std::string shown = oursSql + (p.column != nullptr ? " with p = " + PlainText(*p.column, p.first) : "");
    const std::string before = Repro();
    const int expected = peer_.Exec(p.column != nullptr ? WithParam(peerSql, PeerLiteral(p.first)) : peerSql);
    if (r != 0 || count != expected) {
      ADD_FAILURE() << "The engine and SQLite disagree (" << Where() << ")\nStatement: " << shown
                    << "\nAnswer " << r << " " << error << ", rows " << count << ", SQLite's rows " << expected
                    << "\nSchema and rows before:\n"
                    << before;
      return;
    }
    CompareTable(schema_.a, shown);
    if (cursor_ > 0) CheckCursor(shown);
  }

  void Update() {
    const std::vector<Ref> refs = Refs(schema_.a, "", false);
    std::vector<const Column*> targets;
    for (const Column& c : schema_.a.columns)
      if (c.type != Type::AutoInc) targets.push_back(&c);
    const Column& c = *targets[static_cast<size_t>(draw_.Below(static_cast<int>(targets.size())))];
    Value v;
    if (IsText(c.type) || c.notNull || !draw_.Chance(15)) v = draw_.Pick(pools_.Of(c));
    Param p;
    const std::shared_ptr<Cond> w = draw_.Chance(85) ? gen_.Condition(refs, 1, &p) : nullptr;
    const std::string where = w != nullptr ? " WHERE " + w->Ours() : "";
    const std::string peerWhere = w != nullptr ? " WHERE " + w->PeerText() : "";
    Change("UPDATE a SET " + c.name + " = " + OurLiteral(c, v) + where,
           "UPDATE a SET " + c.name + " = " + PeerLiteral(v) + peerWhere, p);
  }

  void Delete() {
    const std::vector<Ref> refs = Refs(schema_.a, "", false);
    Param p;
    const std::shared_ptr<Cond> w = gen_.Condition(refs, 1, &p);
    Change("DELETE FROM a WHERE " + w->Ours(), "DELETE FROM a WHERE " + w->PeerText(), p);
    // New rows now and then, so that the table does not run dry.
    for (int i = 0, n = draw_.Below(4); i < n; ++i) Insert(schema_.a);
  }

  // A table cursor on a that was set to an index and back to record order:
  // after each change it must still walk in record order.
  void OpenCursor() {
    const int16_t rltn = QlnSessFindRltnHdl(db_->hdl, "a.dat");
    if (rltn <= 0 || schema_.a.indexes.empty()) return;
    cursor_ = QlnTableCreate(rltn);
    ASSERT_GT(cursor_, 0);
    ASSERT_EQ(QlnTableSetIndex(cursor_, (schema_.a.indexes[0].name + ".ind").c_str()), 0) << db_->LastError();
    ASSERT_EQ(QlnTableSetIndex(cursor_, ""), 0) << db_->LastError();
  }

  void CheckCursor(const std::string& after) {
    std::vector<int32_t> walked;
    if (QlnTableFirst(cursor_) == 1) do
        walked.push_back(QlnTableGetRecNo(cursor_));
      while (QlnTableMoveBy(cursor_, 1) >= 0 && walked.size() < 100000);
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()))
        << "After " << after << " (" << Where() << ") a cursor in record order walks records out of order";
  }

  DbKind kind_;
  uint64_t seed_;
  int round_;
  const std::vector<bool>& on_;
  Draw draw_;
  Pools pools_;
  Generator gen_;
  Schema schema_;
  qlntest::TempDir dir_, secondDir_;
  std::unique_ptr<StmtSession> db_, second_;
  Peer peer_;
  int16_t cursor_ = 0;
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::strtoull(v, nullptr, 10) : fallback;
}

// Every schema the generator draws, with every class on, is drawn in
// bounded work and is one the tables can have: each index of one or two
// distinct columns of its table.
TEST(DifferentialSchemas, EveryDrawEndsWithUsableIndexes) {
  const std::vector<bool> all(kFeatureCount, true);
  for (uint64_t seed = 0; seed < 3000; ++seed) {
    Draw draw(seed);
    const Schema s = DrawSchema(draw, all);
    for (const Table* t : {&s.a, &s.b})
      for (const Index& ix : t->indexes) {
        EXPECT_GE(ix.columns.size(), 1U) << "seed " << seed << ", " << ix.name;
        EXPECT_LE(ix.columns.size(), 2U) << "seed " << seed << ", " << ix.name;
        for (const std::string& c : ix.columns) EXPECT_NE(t->Find(c), nullptr) << "seed " << seed << ", " << c;
        if (ix.columns.size() == 2) {
          EXPECT_NE(ix.columns[0], ix.columns[1]) << "seed " << seed << ", " << ix.name;
        }
      }
  }
}

class Differential : public ::testing::TestWithParam<DbKind> {};

TEST_P(Differential, EngineAgreesWithSqlite) {
  const std::vector<bool> on = Classes();
  const uint64_t seed = EnvNumber("QLN_DIFF_SEED", 20261217);
  const int rounds = static_cast<int>(EnvNumber("QLN_DIFF_ROUNDS", 12));
  for (int round = 0; round < rounds && !HasFailure(); ++round) Round(GetParam(), seed, round, on).Go();
}

INSTANTIATE_TEST_SUITE_P(Both, Differential, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace difftest
