// A table to damage and read back through the engine interface alone: the
// tests of damaged tables and their fuzz target share it.
//
// MakeTable writes t.dat (Name string[20], N integer, Note memo) with rows
// records, Name "r" and the record number backwards, N the number, Note a
// memo of a few hundred bytes, and the user indexes "byname" (Name) and
// "byn" (N). ReadEverything opens the table as a user would and reads all
// of it: every index walked front to back and back to front, an export to
// a delimited text, every memo. Each walk is bounded by what the table can
// hold: more steps than its data file has room for records is an overrun,
// which a sound engine never makes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sql/quillon.h"

namespace qlntest::damaged {

inline constexpr int kRows = 300;
inline const char* const kIndexes[] = {"byname.ind", "byn.ind"};

inline TQlnFieldSpec Column(const char* name, uint16_t type, int32_t size) {
  TQlnFieldSpec f;
  std::memset(&f, 0, sizeof f);
  std::strcpy(f.Name, name);
  f.DataType = type;
  f.Size = size;
  return f;
}

// The text of a row's memo: a few hundred bytes, so that the memo file
// holds chains of several blocks.
inline std::string MemoText(int n) {
  std::string s;
  for (int k = 0; k < 20 + n % 7; ++k) s += "memo " + std::to_string(n) + " part " + std::to_string(k) + "; ";
  return s;
}

// Writes the table into dir (an existing directory): 0 or the failing
// call's code.
inline int32_t MakeTable(const std::string& dir, int rows = kRows) {
  const int16_t s = QlnCreateSession();
  if (s <= 0) return s;
  int32_t r = QlnSessOpen(s, dir.c_str(), 0);
  const TQlnFieldSpec fields[] = {Column("Name", QLN_FT_STRING, 20), Column("N", QLN_FT_INTEGER, 0),
                                  Column("Note", QLN_FT_MEMO, 0)};
  if (r == 0) r = QlnSessCreateRelation(s, "t", "", "", 0, 3, 3, fields, 0);
  const int16_t rel = r == 0 ? QlnSessOpenRelation(s, "t", "", 0, 0x0F, 0) : int16_t{0};
  if (r == 0 && rel <= 0) r = rel;
  const int16_t cur = r == 0 ? QlnTableCreate(rel) : int16_t{0};
  if (r == 0 && cur <= 0) r = cur;
  for (int n = 1; r == 0 && n <= rows; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "r%04d", rows + 1 - n);
    const std::string memo = MemoText(n);
    r = QlnTableAppend(cur);
    if (r == 0) r = QlnTableSetStr(cur, "Name", name);
    if (r == 0) r = QlnTableSetStr(cur, "N", std::to_string(n).c_str());
    if (r == 0) r = QlnTableInitPutMemo(cur, "Note");
    if (r == 0) r = QlnTablePutMemoBlock(cur, memo.data(), static_cast<int32_t>(memo.size()));
    if (r == 0) r = QlnTableDonePutMemo(cur);
    if (r == 0) r = QlnTableAppendConfirm(cur);
  }
  if (r == 0) r = QlnRltnCreateIndex(rel, "byname", "Name", 0, nullptr);
  if (r == 0) r = QlnRltnCreateIndex(rel, "byn", "N", 0, nullptr);
  const int16_t deleted = QlnSessDelete(s);
  return r != 0 ? r : deleted;
}

// What reading a table gave.
struct Reading {
  int16_t open = 0;          // QlnSessOpenRelation: the handle or its code
  int16_t openError = 0;     // the last error after a failed open
  int32_t capacity = 0;      // records the data file has room for
  bool overrun = false;      // a walk took more steps than that
  std::vector<std::string> walks;  // per index and direction: "rows code"
  std::vector<int16_t> walkErrors; // the last error after each walk
  int32_t exported = 0;      // QlnTableExportToSdf
  std::vector<int32_t> memoCodes;  // QlnTableInitGetMemo of each record, when negative
  std::vector<int16_t> memoErrors; // the last error after each
  std::vector<std::string> memoErrorTexts;
};

inline int16_t TakeLastError(int16_t s, std::string* text = nullptr) {
  int16_t e = 0;
  char buffer[256] = {};
  (void)QlnSessGetLastError(s, &e, buffer, 255);
  if (text != nullptr) *text = buffer;
  return e;
}

// Records the data file's bytes have room for: the walk limit.
inline int32_t Capacity(const std::string& dat) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(dat, ec);
  return ec ? 0 : static_cast<int32_t>(size / 30 + 1);  // a record takes more than 30 bytes
}

// Walks the cursor through its access path from one end, at most limit
// steps: "rows code", where code is what ended the walk (-11 the end).
inline std::string Walk(int16_t cur, bool forward, int32_t limit, bool& overrun) {
  int32_t code = forward ? QlnTableFirst(cur) : QlnTableLast(cur);
  int32_t rows = 0;
  if (code == 1) {
    rows = 1;
    while ((code = QlnTableMoveBy(cur, forward ? 1 : -1)) == 0) {
      if (++rows > limit) {
        overrun = true;
        break;
      }
    }
  }
  return std::to_string(rows) + " " + std::to_string(code);
}

// Opens t in dir (mode: QlnSessOpenRelation's) and reads all of it;
// export: the text file to export to (empty: no export).
inline Reading ReadEverything(const std::string& dir, uint16_t mode, const std::string& exportTo) {
  Reading out;
  out.capacity = Capacity(dir + "/t.dat");
  const int16_t s = QlnCreateSession();
  if (s <= 0 || QlnSessOpen(s, dir.c_str(), 0) != 0) {
    out.open = -1000;
    if (s > 0) (void)QlnSessDelete(s);
    return out;
  }
  out.open = QlnSessOpenRelation(s, "t", "", 0, mode, 0);
  if (out.open <= 0) {
    out.openError = TakeLastError(s);
    (void)QlnSessDelete(s);
    return out;
  }
  const int16_t cur = QlnTableCreate(out.open);
  if (cur > 0) {
    for (const char* index : kIndexes) {
      const int16_t set = QlnTableSetIndex(cur, index);
      const int16_t setError = set != 0 ? TakeLastError(s) : int16_t{0};
      for (bool forward : {true, false}) {
        if (set != 0) {
          out.walks.push_back("set " + std::to_string(set));
          out.walkErrors.push_back(setError);
          continue;
        }
        out.walks.push_back(Walk(cur, forward, out.capacity, out.overrun));
        out.walkErrors.push_back(TakeLastError(s));
      }
    }
    (void)QlnTableSetAccess(cur, "Nummer", 0);
    out.walks.push_back(Walk(cur, true, out.capacity, out.overrun));
    out.walkErrors.push_back(TakeLastError(s));
    if (!exportTo.empty()) {
      (void)QlnTableSetIndex(cur, kIndexes[0]);
      out.exported = QlnTableExportToSdf(cur, exportTo.c_str(), ',', '"', 1, 0, nullptr, nullptr);
      (void)TakeLastError(s);
      (void)QlnTableSetAccess(cur, "Nummer", 0);
    }
    int32_t steps = 0;
    for (int32_t code = QlnTableFirst(cur); code == 1 || code == 0; code = QlnTableMoveBy(cur, 1)) {
      if (++steps > out.capacity) {
        out.overrun = true;
        break;
      }
      const int32_t length = QlnTableInitGetMemo(cur, "Note");
      if (length < 0) {
        std::string text;
        out.memoCodes.push_back(length);
        out.memoErrors.push_back(TakeLastError(s, &text));
        out.memoErrorTexts.push_back(text);
        continue;
      }
      std::vector<char> block(1024);
      int32_t total = 0;
      for (int32_t got; (got = QlnTableGetMemoBlock(cur, block.data(), 1024)) > 0;) total += got;
      (void)QlnTableDoneGetMemo(cur);
      if (total != length) out.memoCodes.push_back(-100000 - total);
    }
    (void)QlnTableDelete(cur);
  }
  (void)QlnSessDelete(s);
  return out;
}

}  // namespace qlntest::damaged
