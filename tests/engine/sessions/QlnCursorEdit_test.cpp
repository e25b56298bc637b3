// Editing through table cursors: the append family, edits, deletions,
// rights, field writers, and memo and blob values written with their
// records, also when a write fails half-way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CursorFixture.h"
#include "FailingFileApi.h"
#include "SessionFixture.h"
#include "foundation/QlnString.h"
#include "platform/WinFiles.h"
#include "sessions/QlnBrowser.h"

namespace {

using QlnBrowser::TQlnBrowser;
using qlntest::TColumn;

// The items of the cursor fixture with a unique index on Name.
class CursorEditTest : public qlntest::CursorTest {
 protected:
  void SetUp() override { MakeItems(5); }

  // A fresh table "u" with a unique index on Name and n records "u1".. .
  int16_t UniqueTable(int n) {
    EXPECT_EQ(qlntest::MakeTable(session, "u.dat", {{"Name", QlnDataFile::ctString, 12}}), 0);
    const int16_t h = Open("u");
    QlnRelation::TQlnRelation& r = *session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(h));
    for (int i = 1; i <= n; ++i) {
      r.DataFile->NewDat();
      r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, "u" + std::to_string(i));
      EXPECT_EQ(r.AppendRec(true, 0), 0);
    }
    EXPECT_EQ(r.CreateIndex("Name", "uname", true, nullptr), 0);
    return h;
  }

  TQlnBrowser& CursorOn(int16_t rltnHdl) {
    auto c = std::make_unique<TQlnBrowser>(0, &session, QlnSession::TQlnSession::GetRltnIdx(rltnHdl));
    EXPECT_NE(c->RegisterHandle(), 0);
    EXPECT_EQ(c->Open(), 0);
    EXPECT_EQ(c->SetColumns("", ""), 0);
    cursors.push_back(std::move(c));
    return *cursors.back();
  }

  std::string Name(QlnRelation::TQlnRelation& r, int32_t recNo) {
    std::string s;
    EXPECT_EQ(r.ReadRec(recNo), 0);
    r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, s, 255);
    return s;
  }
};

TEST_F(CursorEditTest, AppendConfirmWritesAndCancelLeavesTheTable) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetRecordNo(2), 2);
  EXPECT_EQ(c.AppendConfirm(), -57);
  EXPECT_EQ(c.AppendCancel(), -57);

  ASSERT_EQ(c.Append(), 0);
  EXPECT_EQ(c.CurRecNo, 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "New"), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Qty", "7"), 0);
  EXPECT_EQ(c.SetFieldAsString(nullptr, "NoSuchField", "x"), -7);
  EXPECT_EQ(c.SetFieldAsString(nullptr, "Qty", "seven"), -7);
  ASSERT_EQ(c.AppendConfirm(), 0);
  EXPECT_EQ(c.AppendCount, 0);
  EXPECT_EQ(c.CurRecNo, 6);
  EXPECT_EQ(Rel().DataFile->RecCount, 6);
  EXPECT_EQ(Name(Rel(), 6), "New");

  // A cancelled append: nothing written, the cursor back on its record.
  ASSERT_EQ(c.SetRecordNo(3), 3);
  ASSERT_EQ(c.Append(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "Gone"), 0);
  ASSERT_EQ(c.AppendCancel(), 0);
  EXPECT_EQ(c.CurRecNo, 3);
  EXPECT_EQ(NameOf(c), model[2].Name);
  EXPECT_EQ(Rel().DataFile->RecCount, 6);
}

// A duplicate key keeps the append open; the corrected record goes in.
TEST_F(CursorEditTest, DuplicateKeyKeepsTheAppendOpen) {
  const int16_t h = UniqueTable(3);
  TQlnBrowser& c = CursorOn(h);
  QlnRelation::TQlnRelation& r = *c.Relation();
  ASSERT_EQ(c.Append(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "u2"), 0);
  EXPECT_EQ(c.AppendConfirm(), -26);
  EXPECT_EQ(Services().LastError, -30);
  EXPECT_EQ(c.AppendCount, 1);
  EXPECT_EQ(r.DataFile->RecCount, 3);
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "u4"), 0);
  EXPECT_EQ(c.AppendConfirm(), 0);
  EXPECT_EQ(r.DataFile->RecCount, 4);
  EXPECT_EQ(Services().LastError, 0);

  // An edit onto an existing key: -26, the edit stays open.
  ASSERT_EQ(c.SetRecordNo(1), 1);
  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "u3"), 0);
  EXPECT_EQ(c.EditConfirm(), -26);
  EXPECT_EQ(c.EditCount, 1);
  EXPECT_EQ(Name(r, 1), "u1");
  ASSERT_EQ(c.EditCancel(), 0);
  EXPECT_EQ(c.EditCount, 0);
}

TEST_F(CursorEditTest, EditConfirmAndCancel) {
  TQlnBrowser& c = NewCursor();
  EXPECT_EQ(c.EditConfirm(), -57);
  ASSERT_EQ(c.SetRecordNo(4), 4);
  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "Changed"), 0);
  ASSERT_EQ(c.EditCancel(), 0);
  EXPECT_EQ(NameOf(c), model[3].Name);
  EXPECT_EQ(Name(Rel(), 4), model[3].Name);

  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "A00"), 0);
  ASSERT_EQ(c.EditConfirm(), 0);
  EXPECT_EQ(Name(Rel(), 4), "A00");
  EXPECT_FALSE(c.EditLock);
  // The index follows: the record comes first by name now.
  TQlnBrowser& byName = NewCursor();
  ASSERT_EQ(byName.SetIndex("byname.ind"), 0);
  ASSERT_EQ(byName.First(), 1);
  EXPECT_EQ(byName.CurRecNo, 4);
}

// The relation's own navigation state outlives the cursor's edits and
// appends; the cursor's key follows its record, the other cursors become
// dirty, and a walk of marked records takes what is appended to it.
TEST_F(CursorEditTest, EditsAndAppendsHandTheStateOverAndBack) {
  TQlnBrowser& other = NewCursor();
  TQlnBrowser& marked = NewCursor();
  TQlnBrowser& c = NewCursor();
  QlnMarks::SetMark(marked.FilterMarks, 3);
  ASSERT_EQ(marked.SetAccess("Markierung", true), 0);
  ASSERT_EQ(c.SetIndex("byname.ind"), 0);
  QlnRelation::TQlnRelation& r = Rel();
  ASSERT_EQ(r.ReadRec(2), 0);
  r.DataFile->CurRecNo = 2;
  for (size_t i = 0; i < r.KeyBuffer.size(); ++i) r.KeyBuffer[i] = static_cast<uint8_t>(i * 7);
  const QlnRelation::TKeyBuffer key = r.KeyBuffer;
  const std::vector<uint8_t> record = r.DataFile->RecBuffer;
  auto relationKept = [&] {
    EXPECT_EQ(r.DataFile->CurRecNo, 2);
    EXPECT_EQ(r.KeyBuffer, key);
    EXPECT_EQ(r.DataFile->RecBuffer, record);
  };

  ASSERT_EQ(c.SetRecordNo(4), 4);
  ASSERT_EQ(c.Edit(), 0);
  relationKept();
  ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "A00"), 0);
  other.Dirty = false;
  ASSERT_EQ(c.EditConfirm(), 0);
  relationKept();
  EXPECT_TRUE(other.Dirty);
  // The position is the record's new key, first by name: the next step
  // goes to the second.
  model[3].Name = "A00";
  const std::vector<int32_t> byName = Ordered(qlntest::All, qlntest::ByName);
  ASSERT_EQ(byName[0], 4);
  ASSERT_EQ(c.MoveBy(1), 0);
  EXPECT_EQ(c.CurRecNo, byName[1]);

  ASSERT_EQ(marked.Append(), 0);
  ASSERT_EQ(marked.SetFieldAsString(nullptr, "Name", "N99"), 0);
  other.Dirty = false;
  ASSERT_EQ(marked.AppendConfirm(), 0);
  relationKept();
  EXPECT_TRUE(other.Dirty);
  EXPECT_EQ(marked.CurRecNo, 6);
  EXPECT_TRUE(QlnMarks::TestMark(marked.AccessMarks, 6));
  EXPECT_EQ(marked.AccessMarks.Count, 2);
  EXPECT_EQ(c.AccessMarks.Count, 0);  // no walk of marks, no condition
  EXPECT_EQ(c.FilterMarks.Count, 0);
}

// A deletion moves the last record into the hole, and is refused while
// this cursor edits or appends.
TEST_F(CursorEditTest, DeleteRecordRefusedWhileEditingAndFollowsTheMove) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetRecordNo(2), 2);
  ASSERT_EQ(c.Edit(), 0);
  EXPECT_EQ(c.DeleteRecord(), -19);
  ASSERT_EQ(c.EditCancel(), 0);
  ASSERT_EQ(c.Append(), 0);
  EXPECT_EQ(c.DeleteRecord(), -19);
  ASSERT_EQ(c.AppendCancel(), 0);
  EXPECT_EQ(Rel().DataFile->RecCount, 5);

  ASSERT_EQ(c.SetRecordNo(2), 2);
  EXPECT_GE(c.DeleteRecord(), 0);
  EXPECT_EQ(Rel().DataFile->RecCount, 4);
  EXPECT_EQ(Name(Rel(), 2), model[4].Name);
  EXPECT_EQ(c.CurRecNo, 2);
  EXPECT_EQ(NameOf(c), model[4].Name);
}

// Rights: the insert, change and delete bits of the open mode.
TEST_F(CursorEditTest, RightsOfTheOpenModeAreChecked) {
  struct Case {
    uint16_t mode;
    int16_t append, edit, del;
  };
  for (const Case& k : {Case{0x0E, -25, 0, 0}, Case{0x0D, 0, -38, 0}, Case{0x0B, 0, 0, -20}}) {
    SCOPED_TRACE(k.mode);
    EXPECT_EQ(session.CloseRelation(kHdl, QlnSession::rfmAll), 0);
    ASSERT_EQ(Open("items", "", k.mode), kHdl);
    const int32_t before = Rel().DataFile->RecCount;
    TQlnBrowser& c = NewCursor();
    ASSERT_EQ(c.Append(), 0);
    ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "Right"), 0);
    EXPECT_EQ(c.AppendConfirm(), k.append);
    if (k.append != 0) {
      EXPECT_EQ(Services().LastError, -115);
      ASSERT_EQ(c.AppendCancel(), 0);
    }
    EXPECT_EQ(Rel().DataFile->RecCount, before + (k.append == 0 ? 1 : 0));
    ASSERT_EQ(c.SetRecordNo(1), 1);
    ASSERT_EQ(c.Edit(), 0);
    ASSERT_EQ(c.SetFieldAsString(nullptr, "Name", "Edited"), 0);
    EXPECT_EQ(c.EditConfirm(), k.edit);
    EXPECT_EQ(c.EditCount, 0);
    EXPECT_EQ(Name(Rel(), 1) == "Edited", k.edit == 0);
    const int32_t count = Rel().DataFile->RecCount;
    const int16_t deleted = c.DeleteRecord();
    EXPECT_EQ(deleted < 0 ? deleted : 0, k.del);
    EXPECT_EQ(Rel().DataFile->RecCount, count - (k.del == 0 ? 1 : 0));
    c.UnregisterHandle();
  }
}

TEST_F(CursorEditTest, RecordWritersAndNewRecord) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetColumns("", ""), 0);
  ASSERT_EQ(c.SetRecordNo(1), 1);
  std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
  ASSERT_EQ(c.GetRecord(record.data()), 0);
  int32_t qty = 42;
  EXPECT_EQ(c.SetRecordField(nullptr, 2, QlnRelation::gfInteger, &qty, 0), -203);
  EXPECT_EQ(c.SetRecordField(record.data(), 9, QlnRelation::gfInteger, &qty, 0), -10);
  ASSERT_EQ(c.SetRecordField(record.data(), 2, QlnRelation::gfInteger, &qty, 0), 0);
  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.SetRecord(record.data()), 0);
  ASSERT_EQ(c.EditConfirm(), 0);
  std::string s;
  ASSERT_EQ(Rel().ReadRec(1), 0);
  Rel().DataFile->GetAsString(Rel().DataFile->RecBuffer.data(), 2, s, 255);
  EXPECT_EQ(s, "42");

  // A new record's defaults; the cursor's record stays.
  std::vector<uint8_t> fresh(record.size(), 0xAB);
  ASSERT_EQ(c.InitRecord(fresh.data()), 0);
  bool isSet = true;
  int32_t value = -1;
  ASSERT_EQ(c.GetRecordField(fresh.data(), 2, QlnRelation::gfInteger, &value, sizeof value, isSet), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(NameOf(c), model[0].Name);
}

// --- Memos and blobs

class CursorBlobTest : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(qlntest::MakeTable(session, "docs.dat",
                                 {{"Name", QlnDataFile::ctString, 12},
                                  {"Body", QlnDataFile::ctMemo, 10},
                                  {"Pic", QlnDataFile::ctBlob, 10},
                                  {"Wide", QlnDataFile::ctWideMemo, 10}}),
              0);
    ASSERT_EQ(Open("docs"), 1);
    c = std::make_unique<TQlnBrowser>(0, &session, 1);
    ASSERT_GT(c->RegisterHandle(), 0);
    ASSERT_EQ(c->Open(), 0);
    ASSERT_EQ(c->SetColumns("", ""), 0);
  }
  void TearDown() override { c->UnregisterHandle(); }

  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(1); }

  // Writes data through the block transfer in pieces of step bytes.
  void Put(const std::string& field, const std::string& data, size_t step) {
    ASSERT_EQ(c->InitPutMemo(field), 0);
    for (size_t at = 0; at < data.size(); at += step)
      ASSERT_EQ(c->PutMemoBlock(data.data() + at, static_cast<int32_t>(std::min(step, data.size() - at))), 0);
    ASSERT_EQ(c->DonePutMemo(), 0);
  }

  std::string Memo(int32_t recNo, int col) {
    EXPECT_EQ(c->SetRecordNo(recNo), recNo);
    std::string s;
    EXPECT_EQ(col == 2 ? c->GetMemo(col, s) : c->GetBlob(col, s), 0);
    return s;
  }

  // The memo file agrees with the records, and every blob and wide memo
  // reads back whole.
  void ExpectSound() {
    EXPECT_EQ(Rel().CheckMemos(), 0);
    for (int32_t n = 1; n <= Rel().DataFile->RecCount; ++n)
      for (int col : {3, 4}) {
        std::string s;
        ASSERT_EQ(c->SetRecordNo(n), n);
        EXPECT_EQ(c->GetBlob(col, s), 0) << n << " " << col;
      }
  }

  static std::string Text(size_t n, char first) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
  }

  std::unique_ptr<TQlnBrowser> c;
};

TEST_F(CursorBlobTest, BlockTransfersAroundTheBlockSizeAreWrittenWithTheRecord) {
  EXPECT_EQ(c->InitPutMemo("Body"), -57);
  EXPECT_EQ(c->SetMemo(2, "x"), -57);
  const std::vector<size_t> sizes = {0, 1, 499, 500, 511, 512, 513, 1023, 1024, 1025, 5000};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    ASSERT_EQ(c->Append(), 0);
    ASSERT_EQ(c->SetFieldAsString(nullptr, "Name", std::to_string(n)), 0);
    Put("Body", Text(n, 'a'), 97);
    Put("Pic", Text(n, '0'), 512);
    std::string wide = Text(n, 'A');
    wide.resize(n & ~size_t{1});
    ASSERT_EQ(c->SetBlob(4, wide), 0);
    EXPECT_EQ(c->InitPutMemo("NoSuchField"), -10);
    ASSERT_EQ(c->AppendConfirm(), 0);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto recNo = static_cast<int32_t>(i + 1);
    EXPECT_EQ(Memo(recNo, 2), Text(sizes[i], 'a'));
    EXPECT_EQ(Memo(recNo, 3), Text(sizes[i], '0'));
  }
  ExpectSound();

  // Transfer misuse.
  EXPECT_EQ(c->PutMemoBlock("x", 1), -56);
  EXPECT_EQ(c->DonePutMemo(), -56);
  ASSERT_GE(c->InitGetMemo("Body"), 0);
  EXPECT_EQ(c->PutMemoBlock("x", 1), -55);
  EXPECT_EQ(c->DonePutMemo(), -55);
  ASSERT_EQ(c->Edit(), 0);
  EXPECT_EQ(c->InitPutMemo("Body"), -55);
  ASSERT_EQ(c->DoneGetMemo(), 0);
  ASSERT_EQ(c->EditCancel(), 0);
}

// Replacing a memo: the new chain is written, then the record, then the old
// chain freed; a cancelled edit writes nothing; a duplicate gets chains of
// its own.
TEST_F(CursorBlobTest, EditCancelAndDuplicateKeepChainsApart) {
  ASSERT_EQ(c->Append(), 0);
  ASSERT_EQ(c->SetMemo(2, Text(2000, 'a')), 0);
  ASSERT_EQ(c->SetBlob(3, Text(700, '0')), 0);
  ASSERT_EQ(c->SetBlob(4, std::string("w\0i\0", 4)), 0);
  ASSERT_EQ(c->AppendConfirm(), 0);

  ASSERT_EQ(c->SetRecordNo(1), 1);
  ASSERT_EQ(c->Edit(), 0);
  ASSERT_EQ(c->SetMemo(2, Text(3000, 'k')), 0);
  ASSERT_EQ(c->EditCancel(), 0);
  EXPECT_EQ(Memo(1, 2), Text(2000, 'a'));
  ExpectSound();

  ASSERT_EQ(c->Edit(), 0);
  ASSERT_EQ(c->SetMemo(2, Text(300, 'k')), 0);
  ASSERT_EQ(c->EditConfirm(), 0);
  EXPECT_EQ(Memo(1, 2), Text(300, 'k'));
  ExpectSound();

  // The duplicate's chains are its own: deleting the original leaves them.
  ASSERT_EQ(c->SetRecordNo(1), 1);
  EXPECT_EQ(c->AppendDuplicate(), 0);
  ASSERT_EQ(c->AppendConfirm(), 0);
  int32_t a = 0, b = 0;
  for (uint16_t field : {2, 3, 4}) {
    Rel().DataFile->GetBlockIdx(c->RecBuffer.data(), field, b);
    ASSERT_EQ(Rel().ReadRec(1), 0);
    Rel().DataFile->GetBlockIdx(Rel().DataFile->RecBuffer.data(), field, a);
    EXPECT_NE(a, b) << field;
  }
  ASSERT_EQ(c->SetRecordNo(1), 1);
  EXPECT_GE(c->DeleteRecord(), 0);
  EXPECT_EQ(Memo(1, 2), Text(300, 'k'));
  EXPECT_EQ(Memo(1, 3), Text(700, '0'));
  EXPECT_EQ(Memo(1, 4), std::string("w\0i\0", 4));
  ExpectSound();

  // A cancelled duplicate leaves no chain behind.
  EXPECT_EQ(c->AppendDuplicate(), 0);
  ASSERT_EQ(c->AppendCancel(), 0);
  ExpectSound();
  c->CurRecNo = 0;
  EXPECT_EQ(c->AppendDuplicate(), -11);
}

// An open append or edit owns its record: whatever the cursor reads while
// it is open, the confirm writes the record that was entered, with its own
// chains, and no other record's chain is shared or freed.
TEST_F(CursorBlobTest, MovingWhileAnAppendOrEditIsOpenKeepsTheEnteredRecord) {
  for (const char* name : {"one", "two"}) {
    ASSERT_EQ(c->Append(), 0);
    ASSERT_EQ(c->SetFieldAsString(nullptr, "Name", name), 0);
    ASSERT_EQ(c->SetMemo(2, Text(900, name[0])), 0);
    ASSERT_EQ(c->SetBlob(3, Text(600, name[1])), 0);
    ASSERT_EQ(c->AppendConfirm(), 0);
  }
  QlnMarks::SetMark(c->FilterMarks, 1);
  const std::vector<std::pair<const char*, std::function<int32_t()>>> moves = {
      {"First", [&] { return c->First(); }},
      {"Last", [&] { return c->Last(); }},
      {"MoveBy+", [&] { return c->MoveBy(1); }},
      {"MoveBy-", [&] { return c->MoveBy(-1); }},
      {"SetRecordNo", [&] { return c->SetRecordNo(1); }},
      {"GotoMark", [&] { return c->GotoMark(1, true); }},
      {"SetAccess", [&] { return c->SetAccess("", false); }},
      {"SetIndex", [&] { return c->SetIndex(""); }}};
  auto nameAt = [&](int32_t recNo) {
    std::string s;
    EXPECT_EQ(Rel().ReadRec(recNo), 0);
    Rel().DataFile->GetAsString(Rel().DataFile->RecBuffer.data(), 1, s, 255);
    return s;
  };
  // Each open record stands on record 2 (edit) or a new record (append)
  // while record 1 is the target of every move.
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "edit");
    ASSERT_EQ(c->SetRecordNo(2), 2);
    ASSERT_EQ(append ? c->Append() : c->Edit(), 0);
    ASSERT_EQ(c->SetFieldAsString(nullptr, "Name", "ent"), 0);
    ASSERT_EQ(c->SetMemo(2, Text(1500, 'e')), 0);
    const int32_t at = c->CurRecNo;
    for (const auto& [what, move] : moves) {
      move();
      EXPECT_EQ(Rel().CheckMemos(), 0) << what;
    }
    // A field written after the moves goes into the entered record.
    ASSERT_EQ(c->SetFieldAsString(nullptr, "Name", "entered"), 0);
    EXPECT_EQ(c->CurRecNo, at);
    ASSERT_EQ(append ? c->AppendConfirm() : c->EditConfirm(), 0);
    const int32_t written = append ? Rel().DataFile->RecCount : 2;
    EXPECT_EQ(c->CurRecNo, written);
    EXPECT_EQ(nameAt(written), "entered");
    EXPECT_EQ(Memo(written, 2), Text(1500, 'e'));
    EXPECT_EQ(nameAt(1), "one");
    EXPECT_EQ(Memo(1, 2), Text(900, 'o'));
    EXPECT_EQ(Memo(1, 3), Text(600, 'n'));
    ExpectSound();
  }
  // Deleting the first record frees only its own chains (the appended
  // record moves into its place).
  ASSERT_EQ(c->SetRecordNo(1), 1);
  EXPECT_GE(c->DeleteRecord(), 0);
  ExpectSound();
  EXPECT_EQ(Memo(1, 2), Text(1500, 'e'));
  EXPECT_EQ(Memo(2, 3), Text(600, 'w'));
}

// Fails only the writes of the memo file (opened while it is installed).
class MemoWriteFaults : public qlntest::FailingFileApi {
 public:
  win::Handle Open(std::string_view name, uint32_t mode) override { return Note(name, FailingFileApi::Open(name, mode)); }
  win::Handle Create(std::string_view name) override { return Note(name, FailingFileApi::Create(name)); }
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    return memo_.count(h) != 0 ? FailingFileApi::WriteAt(h, pos, buffer, count, checked)
                               : win::SystemFileApi::WriteAt(h, pos, buffer, count, checked);
  }
  int32_t Write(win::Handle h, const void* buffer, int32_t count) override {
    return memo_.count(h) != 0 ? FailingFileApi::Write(h, buffer, count) : win::SystemFileApi::Write(h, buffer, count);
  }

 private:
  win::Handle Note(std::string_view name, win::Handle h) {
    if (name.size() > 4 && QlnString::StrCmpIAnsi(std::string(name.substr(name.size() - 4)), ".mmo") == 0)
      memo_.insert(h);
    return h;
  }
  std::set<win::Handle> memo_;
};

// Every write of the memo file during a confirm fails in turn: a confirm
// that fails leaves the record and the memo file as they were (the check
// finds what it found before) and the edit or append open, unless only
// the freeing of the replaced chain failed (the edit is stored, that chain
// stays unused: check result 1); none leaves a record naming a freed or
// foreign block.
TEST_F(CursorBlobTest, AFailedMemoWriteNeverLeavesARecordNamingAFreedChain) {
  MemoWriteFaults api;
  win::ScopedFileApi scoped{&api};
  c->UnregisterHandle();
  EXPECT_EQ(session.CloseRelation(1, QlnSession::rfmAll), 0);
  ASSERT_EQ(Open("docs"), 1);
  c = std::make_unique<TQlnBrowser>(0, &session, 1);
  ASSERT_GT(c->RegisterHandle(), 0);
  ASSERT_EQ(c->Open(), 0);
  ASSERT_EQ(c->SetColumns("", ""), 0);
  ASSERT_EQ(c->Append(), 0);
  ASSERT_EQ(c->SetMemo(2, Text(1500, 'a')), 0);
  ASSERT_EQ(c->AppendConfirm(), 0);

  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "edit");
    int round = 0;
    int failed = 0;
    const int64_t faults = qlntest::SweepFaults(api, qlntest::fcWrite, false, [&](qlntest::FaultStep& step) {
      const std::string next = Text(900 + 37 * static_cast<size_t>(++round), 'b');
      const std::string before = Memo(1, 2);
      const int32_t count = Rel().DataFile->RecCount;
      const int16_t checkBefore = Rel().CheckMemos();
      ASSERT_EQ(append ? c->Append() : c->Edit(), 0);
      ASSERT_EQ(c->SetMemo(2, next), 0);
      step.Arm();
      const int16_t result = append ? c->AppendConfirm() : c->EditConfirm();
      step.Disarm();
      const int16_t check = Rel().CheckMemos();
      EXPECT_GE(check, 0);
      if (result == 0) {
        EXPECT_EQ(Memo(append ? Rel().DataFile->RecCount : 1, 2), next);
        return;
      }
      ++failed;
      EXPECT_EQ(result, -25);
      EXPECT_EQ(Rel().DataFile->RecCount, count);
      if (!append && Memo(1, 2) == next) {
        // The edit was stored and freeing the replaced chain failed: only
        // that chain's blocks stay unused.
        EXPECT_EQ(check, 1);
      } else {
        EXPECT_EQ(check, checkBefore);
        EXPECT_EQ(Memo(1, 2), before);
      }
      EXPECT_EQ(append ? c->AppendCount : c->EditCount, 1);
      EXPECT_EQ(append ? c->AppendCancel() : c->EditCancel(), 0);
      EXPECT_EQ(Rel().CheckMemos(), check);
    });
    EXPECT_GT(faults, 2);
    EXPECT_GT(failed, 0);
  }
}

// Two memos replaced at once, with every write of the confirm failing in
// turn. A confirm that fails after its record is stored (while the replaced
// chains are freed, the first freed and the second not) leaves the record
// with the new memos; a retry that is then undone (the journal entry cannot
// be ended) puts back the stored record, never the one from before the
// edit, whose first chain is free now; a cancel shows the stored record.
// The table keeps a write access's replacements together and frees the
// replaced chains only once they cannot be undone, so whether such a
// failure can happen at all is the table's affair: the sweep holds the
// memo file sound either way.
TEST_F(CursorBlobTest, AnEditRetriedAfterAStoredFailurePutsBackTheStoredRecord) {
  c->UnregisterHandle();
  ASSERT_EQ(qlntest::MakeTable(session, "notes.dat",
                               {{"Name", QlnDataFile::ctString, 12},
                                {"Body", QlnDataFile::ctMemo, 10},
                                {"Note", QlnDataFile::ctMemo, 10}}),
            0);
  MemoWriteFaults api;
  win::ScopedFileApi scoped{&api};
  const int16_t h = Open("notes");
  QlnRelation::TQlnRelation& r = *session.GetRelation(QlnSession::TQlnSession::GetRltnIdx(h));
  c = std::make_unique<TQlnBrowser>(0, &session, QlnSession::TQlnSession::GetRltnIdx(h));
  ASSERT_GT(c->RegisterHandle(), 0);
  ASSERT_EQ(c->Open(), 0);
  ASSERT_EQ(c->SetColumns("", ""), 0);
  auto memos = [&] {
    std::string body, note;
    EXPECT_EQ(c->SetRecordNo(1), 1);
    EXPECT_EQ(c->GetMemo(2, body), 0);
    EXPECT_EQ(c->GetMemo(3, note), 0);
    return body + "|" + note;
  };
  ASSERT_EQ(c->Append(), 0);
  ASSERT_EQ(c->SetMemo(2, Text(1500, 'a')), 0);
  ASSERT_EQ(c->SetMemo(3, Text(1300, 'n')), 0);
  ASSERT_EQ(c->AppendConfirm(), 0);

  for (bool cancel : {false, true}) {
    int round = 0;
    qlntest::SweepFaults(api, qlntest::fcWrite, false, [&](qlntest::FaultStep& step) {
      const std::string body = Text(700 + 11 * static_cast<size_t>(++round), 'b');
      const std::string note = Text(600 + 13 * static_cast<size_t>(round), 'o');
      ASSERT_EQ(c->Edit(), 0);
      ASSERT_EQ(c->SetMemo(2, body), 0);
      ASSERT_EQ(c->SetMemo(3, note), 0);
      step.Arm();
      const int16_t result = c->EditConfirm();
      step.Disarm();
      EXPECT_GE(r.CheckMemos(), 0);
      if (result == 0) return;
      ASSERT_EQ(result, -25);
      const std::string now = memos();
      if (now != body + "|" + note) {
        // Nothing stored: the edit is retried or cancelled as it stands.
        ASSERT_EQ(cancel ? c->EditCancel() : c->EditConfirm(), 0);
        EXPECT_GE(r.CheckMemos(), 0);
        return;
      }
      if (cancel) {
        ASSERT_EQ(c->EditCancel(), 0);
        EXPECT_EQ(memos(), now);
      } else {
        // The retry's journal entry cannot be ended: it is undone.
        api.Arm(qlntest::fcTruncate, 0, true);
        EXPECT_EQ(c->EditConfirm(), -25);
        api.Disarm();
        EXPECT_EQ(memos(), now);
        EXPECT_GE(r.CheckMemos(), 0);
        ASSERT_EQ(c->EditConfirm(), 0);
        EXPECT_EQ(memos(), now);
      }
      EXPECT_GE(r.CheckMemos(), 0);
      // The record goes on: a later edit replaces its memos soundly.
      ASSERT_EQ(c->Edit(), 0);
      ASSERT_EQ(c->SetMemo(2, Text(900, 'z')), 0);
      ASSERT_EQ(c->EditConfirm(), 0);
      EXPECT_GE(r.CheckMemos(), 0);
      EXPECT_EQ(memos(), Text(900, 'z') + "|" + note);
    });
  }
}

}  // namespace
