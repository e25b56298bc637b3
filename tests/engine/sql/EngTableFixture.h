// A session handle (the tests' C-level session, StmtSession) on a fresh
// directory with one open table "t" of a few records, table cursors on
// it, and expressions evaluated through the engine interface's exported
// functions: the fixture of the expression, hook and full-text tests of
// the interface.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TableRecords.h"
#include "TempDir.h"
#include "platform/CodePages.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/quillon.h"
#include "statements/StmtSession.h"

namespace qlntest {

using stmttest::Wide;

inline TQlnFieldSpec FieldSpec(const char* name, uint16_t type, int32_t size = 0, const char* spec = "") {
  TQlnFieldSpec f;
  std::memset(&f, 0, sizeof f);
  std::strcpy(f.Name, name);
  std::strcpy(f.Specification, spec);
  f.DataType = type;
  f.Size = size;
  return f;
}

// Creates table "t" of the columns of fields in session hdl and opens it
// for reading and writing: its relation handle, 0 (and a test failure)
// when either fails.
inline int16_t CreateAndOpenTable(int16_t hdl, const std::vector<TQlnFieldSpec>& fields) {
  const int16_t created =
      QlnSessCreateRelation(hdl, "t", nullptr, nullptr, 0, 3, static_cast<int16_t>(fields.size()), fields.data(), 0);
  EXPECT_EQ(created, 0);
  if (created != 0) return 0;
  const int16_t rel = QlnSessOpenRelation(hdl, "t", nullptr, 0, 0x0F, 0);
  EXPECT_GT(rel, 0);
  return rel > 0 ? rel : int16_t{0};
}

class EngTable : public ::testing::Test {
 protected:
  // Table "t" with the columns of fields, open, with records records whose
  // first column is "r" and their number.
  void MakeTable(const std::vector<TQlnFieldSpec>& fields, int records) {
    OpenSession();
    rel = CreateAndOpenTable(hdl, fields);
    ASSERT_GT(rel, 0);
    ASSERT_EQ(AppendRecords(Relation(), records), 0);
  }
  // The session on the directory, without tables.
  void OpenSession() {
    db = std::make_unique<stmttest::StmtSession>(dir, stmttest::DbKind::Directory);
    hdl = db->hdl;
  }
  // The session goes (its deletion answers 0) before the directory.
  void TearDown() override { db.reset(); }

  QlnSession::TQlnSession& Session() { return *QlnSession::GetSession(hdl); }
  QlnRelation::TQlnRelation& Relation() { return *QlnRelation::DF->GetRelation(rel); }
  QlnServices::TQlnRltnIdx RltnIdx() const { return static_cast<QlnServices::TQlnRltnIdx>(rel - (hdl - 1) * 256); }
  // A registered table cursor on t, on record recNo (0: none).
  int16_t NewCursor(int32_t recNo = 0) {
    auto* cursor = new QlnBrowser::TQlnBrowser(0, &Session(), RltnIdx());
    const int16_t handle = cursor->RegisterHandle();
    EXPECT_GT(handle, 0);
    EXPECT_EQ(cursor->Open(), 0);
    if (recNo > 0) {
      EXPECT_EQ(cursor->SetRecordNo(recNo), recNo);
    }
    return handle;
  }
  // The token buffer of source, compiled for the session or a cursor's
  // table; empty when r is not 0.
  std::vector<uint8_t> Tokens(const std::string& source, int16_t& r, int16_t cursor = 0) {
    std::vector<uint8_t> buffer(4096);
    const auto w = Wide(source);
    r = cursor == 0 ? QlnSessTokenize(hdl, buffer.data(), w.data(), 4096)
                    : QlnTableTokenize(cursor, buffer.data(), w.data(), 4096);
    if (r != 0) buffer.clear();
    return buffer;
  }
  // The value of source as text, for the session or over a cursor's
  // record; "compile <code>" or "err <code>" on failure.
  std::string Solve(const std::string& source, int16_t decimals = 0, int16_t cursor = 0) {
    int16_t r = 0;
    const std::vector<uint8_t> tokens = Tokens(source, r, cursor);
    if (r != 0) return "compile " + std::to_string(r);
    uint16_t out[64] = {};
    r = cursor == 0 ? QlnSessSolve(hdl, out, tokens.data(), 63, decimals)
                    : QlnTableSolve(cursor, out, tokens.data(), 63, decimals);
    if (r != 0) return "err " + std::to_string(r);
    std::u16string text;
    for (const uint16_t* p = out; *p != 0; ++p) text.push_back(static_cast<char16_t>(*p));
    return rtl::WideToAnsi(text);
  }
  std::pair<int16_t, std::string> LastError() { return stmttest::LastErrorOf(hdl); }

  TempDir dir;
  std::unique_ptr<stmttest::StmtSession> db;
  int16_t hdl = 0;
  int16_t rel = 0;
};

}  // namespace qlntest
