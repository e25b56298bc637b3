// Field, memo and blob access of an open relation: generic and legacy field
// values, memo and blob values with the order in which a replaced value's
// chains are written and freed, the memo file check and the column
// accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "OpenTable.h"
#include "TempDir.h"
#include "foundation/QlnString.h"
#include "platform/RtlExceptions.h"
#include "platform/WinFiles.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

using namespace QlnDataFile;
using QlnRelation::TQlnRelation;
using qlntest::ColumnSpec;

namespace {

// Fields: 1 Name (string), 2 Note (memo), 3 Pic (blob), 4 Wide (wide memo).
class MemoTable : public testing::Test {
 protected:
  MemoTable()
      : table(dir, {{"Name", ctString, 10}, {"Note", ctMemo}, {"Pic", ctBlob}, {"Wide", ctWideMemo}}) {}

  TQlnRelation& rel() { return *table.rel; }
  int32_t Ref(const uint8_t* rec, uint16_t field) {
    int32_t block = -1;
    EXPECT_GE(table.File().GetBlockIdx(rec, field, block), 0);
    return block;
  }
  // The record as it is on disk.
  std::vector<uint8_t> OnDisk(int32_t recNo) {
    auto& f = table.File();
    f.ClrCache();
    std::vector<uint8_t> rec(f.RecordSize);
    EXPECT_EQ(f.ReadDirect(rec.data(), recNo), 0);
    return rec;
  }
  std::string MemoOnDisk(int32_t recNo) {
    std::vector<uint8_t> rec = OnDisk(recNo);
    std::string s;
    EXPECT_EQ(rel().ReadMemoString(rec.data(), 2, s, -1, false), 0);
    return s;
  }
  // Record 1 on disk has text as its memo, and the memo file fits the table.
  void ExpectStored(const std::string& text) {
    EXPECT_EQ(MemoOnDisk(1), text);
    EXPECT_EQ(rel().CheckMemos(), 0);
  }
  // Record 1 with the memo "old" on disk, read for an edit; its chain.
  int32_t EditStoredRecord() {
    table.Append({"a"});
    StoreMemo("old");
    EXPECT_EQ(table.File().ReadRec(1), 0);
    return Ref(table.File().RecBuffer.data(), 2);
  }
  // Record 1 gets text as its memo, written and committed.
  void StoreMemo(const std::string& text) {
    auto& f = table.File();
    ASSERT_EQ(f.ReadRec(1), 0);
    ASSERT_EQ(rel().WriteMemoString(nullptr, 2, text), 0);
    ASSERT_EQ(f.WriteRec(1), 0);
    ASSERT_EQ(rel().FreeReplacedChains(), 0);
  }

  qlntest::TempDir dir;
  qlntest::OpenTable table;
};

TEST_F(MemoTable, MemoBlobAndWideMemoRoundTrips) {
  table.Append({"a"});
  auto& f = table.File();
  const std::string longText = std::string(600, 'x') + "\r\nend";
  std::string binary("\0\x01\xff\x1a zero", 9);
  binary += std::string(1500, '\x7f');
  const std::u16string wide = u"w\u00e4\u4e2d";
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, longText), 0);
  ASSERT_EQ(rel().WriteBlobData(nullptr, 3, binary), 0);
  ASSERT_EQ(rel().WriteBlobDataWide(nullptr, 4, wide), 0);
  ASSERT_EQ(f.WriteRec(1), 0);
  ASSERT_EQ(rel().FreeReplacedChains(), 0);

  std::vector<uint8_t> rec = OnDisk(1);
  std::string s;
  EXPECT_EQ(rel().ReadMemoString(rec.data(), 2, s, -1, false), 0);
  EXPECT_EQ(s, longText);
  EXPECT_EQ(rel().ReadMemoString(rec.data(), 2, s, -1, true), 0);
  EXPECT_EQ(s, std::string(600, 'x') + " end");
  EXPECT_EQ(rel().GetMemoLength(rec.data(), 2), static_cast<int32_t>(longText.size()));
  EXPECT_EQ(rel().ReadBlobData(rec.data(), 3, s), 0);
  EXPECT_EQ(s, binary);
  EXPECT_EQ(rel().GetBlobLength(rec.data(), 3), static_cast<int32_t>(binary.size()));
  EXPECT_EQ(rel().ReadBlobData(rec.data(), 4, s), 0);
  EXPECT_EQ(s, std::string(reinterpret_cast<const char*>(wide.data()), 2 * wide.size()));

  QlnText::TTextZeile* lines = nullptr;
  ASSERT_EQ(rel().ReadMemoTextList(Ref(rec.data(), 2), lines), 0);
  ASSERT_NE(lines, nullptr);
  const QlnText::TTextZeile* last = lines;
  while (last->Next != nullptr) last = last->Next;
  EXPECT_EQ(QlnText::LineText(*last), "end");
  // A list written back is a chain of its own with the same text.
  int32_t block = 0;
  ASSERT_EQ(rel().WriteMemoTextList(block, lines), 0);
  QlnText::LoescheText(lines);
  EXPECT_GT(block, 0);
  EXPECT_NE(block, Ref(rec.data(), 2));
  std::string copy;
  ASSERT_EQ(rel().MemoFile->ReadMemo(block, copy, -1, false), 0);
  EXPECT_EQ(copy, longText);
  EXPECT_EQ(rel().FreeNewChains(), 0);
  EXPECT_EQ(rel().CheckMemos(), 0);
}

TEST_F(MemoTable, EmptyReferencesReadEmptyWithoutTheFile) {
  table.Append({"a"});
  EXPECT_EQ(rel().MemoFile->Close(), 0);  // any access would fail now
  EXPECT_EQ(rel().BlobFile->Close(), 0);
  std::string s = "stale";
  EXPECT_EQ(rel().ReadMemoString(nullptr, 2, s, -1, false), 0);
  EXPECT_EQ(s, "");
  EXPECT_EQ(rel().ReadBlobData(nullptr, 3, s), 0);
  EXPECT_EQ(s, "");
  EXPECT_EQ(rel().GetMemoLength(nullptr, 2), 0);
  QlnText::TTextZeile* lines = nullptr;
  EXPECT_EQ(rel().ReadMemoTextList(0, lines), 0);
  EXPECT_EQ(lines, nullptr);
  ASSERT_EQ(rel().MemoFile->Open(), 0);
  ASSERT_EQ(rel().BlobFile->Open(), 0);
}

TEST_F(MemoTable, WrongColumnsAreRefused) {
  table.Append({"a"});
  std::string s;
  EXPECT_EQ(rel().ReadMemoString(nullptr, 1, s, -1, false), -QlnErr::TypeMismatch);  // a string column
  EXPECT_EQ(rel().ReadMemoString(nullptr, 3, s, -1, false), -QlnErr::TypeMismatch);  // a blob column
  EXPECT_EQ(rel().WriteBlobData(nullptr, 2, "x"), -QlnErr::TypeMismatch);
  EXPECT_EQ(rel().WriteMemoString(nullptr, 9, "x"), -QlnErr::TypeMismatch);  // no such field
  EXPECT_EQ(rel().GetBlobLength(nullptr, 0), -QlnErr::TypeMismatch);
}

TEST_F(MemoTable, ReplacedChainIsFreedOnlyAfterTheRecordIsWritten) {
  const int32_t oldChain = EditStoredRecord();
  auto& f = table.File();
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, "new"), 0);
  const int32_t newChain = Ref(f.RecBuffer.data(), 2);
  EXPECT_NE(newChain, oldChain);
  // The record on disk still names the old chain, which is intact.
  EXPECT_EQ(MemoOnDisk(1), "old");
  std::string s;
  ASSERT_EQ(rel().MemoFile->ReadMemo(newChain, s, -1, false), 0);
  EXPECT_EQ(s, "new");
  ASSERT_EQ(f.WriteRec(1), 0);
  ASSERT_EQ(rel().FreeReplacedChains(), 0);
  ExpectStored("new");
  EXPECT_EQ(rel().MemoFile->FreeHead, oldChain);
}

TEST_F(MemoTable, AFailedRecordWriteFreesOnlyTheNewChain) {
  const int32_t oldChain = EditStoredRecord();
  auto& f = table.File();
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, "new"), 0);
  const int32_t newChain = Ref(f.RecBuffer.data(), 2);
  qlntest::FailingFileApi api;
  {
    win::ScopedFileApi use(&api);
    api.Arm(qlntest::fcWrite, 0);
    EXPECT_NE(f.WriteRec(1), 0);
    EXPECT_TRUE(api.Fired());
    api.Disarm();
  }
  ASSERT_EQ(rel().FreeNewChains(), 0);
  EXPECT_EQ(Ref(f.RecBuffer.data(), 2), oldChain);  // the buffer names the old value again
  EXPECT_EQ(MemoOnDisk(1), "old");
  EXPECT_EQ(rel().MemoFile->FreeHead, newChain);
  EXPECT_EQ(rel().CheckMemos(), 0);
  // Nothing is left to free.
  EXPECT_EQ(rel().FreeReplacedChains(), 0);
  ExpectStored("old");
}

TEST_F(MemoTable, AFailedChainWriteStoresAndFreesNothing) {
  const int32_t oldChain = EditStoredRecord();
  auto& f = table.File();
  const int32_t highest = rel().MemoFile->Highest;
  qlntest::FailingFileApi api;
  {
    win::ScopedFileApi use(&api);
    api.Arm(qlntest::fcWrite, 0, true);
    EXPECT_LT(rel().WriteMemoString(nullptr, 2, std::string(700, 'n')), 0);
    api.Disarm();
  }
  EXPECT_EQ(Ref(f.RecBuffer.data(), 2), oldChain);
  EXPECT_EQ(rel().MemoFile->Highest, highest);
  EXPECT_EQ(rel().FreeNewChains(), 0);
  ExpectStored("old");
}

TEST_F(MemoTable, ACancelledEditAndARewrittenFieldLeaveNoChainBehind) {
  EditStoredRecord();
  auto& f = table.File();
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, "first"), 0);
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, "second"), 0);  // the first new chain goes at once
  ASSERT_EQ(rel().FreeNewChains(), 0);
  ExpectStored("old");

  ASSERT_EQ(f.ReadRec(1), 0);
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, "first"), 0);
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, "second"), 0);
  ASSERT_EQ(f.WriteRec(1), 0);
  ASSERT_EQ(rel().FreeReplacedChains(), 0);
  ExpectStored("second");
  // An empty text frees the value once the record is written.
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, ""), 0);
  EXPECT_EQ(Ref(f.RecBuffer.data(), 2), 0);
  ASSERT_EQ(f.WriteRec(1), 0);
  ASSERT_EQ(rel().FreeReplacedChains(), 0);
  ExpectStored("");
}

TEST_F(MemoTable, ChainsReplacedInATransactionWaitForItsEnd) {
  const int32_t oldChain = EditStoredRecord();
  auto& f = table.File();
  ASSERT_EQ(rel().StartTransAktion(), 0);
  ASSERT_EQ(rel().WriteMemoString(nullptr, 2, "new"), 0);
  ASSERT_EQ(rel().SchreibDat(1), 0);
  ASSERT_EQ(rel().FreeReplacedChains(), 0);
  // A rollback could bring the old reference back: the chain stays.
  std::string s;
  ASSERT_EQ(rel().MemoFile->ReadMemo(oldChain, s, -1, false), 0);
  EXPECT_EQ(s, "old");
  EXPECT_EQ(MemoOnDisk(1), "new");
  ASSERT_EQ(rel().EndTransAktion(), 0);
  EXPECT_EQ(rel().MemoFile->FreeHead, oldChain);
  ExpectStored("new");
  EXPECT_EQ(f.CurRecNo, 1);
}

TEST_F(MemoTable, CheckMemosCodes) {
  table.Append({"a"});
  table.Append({"b"});
  StoreMemo("one");
  auto& f = table.File();
  auto setRef = [&](int32_t recNo, int32_t block) {
    ASSERT_EQ(f.ReadRec(recNo), 0);
    ASSERT_EQ(f.SetBlockIdx(f.RecBuffer.data(), 2, block), 0);
    ASSERT_EQ(f.WriteRec(recNo), 0);
  };
  const int32_t chain = Ref(OnDisk(1).data(), 2);
  EXPECT_EQ(rel().CheckMemos(), 0);
  EXPECT_EQ(f.CurRecNo, 2);  // left at the last record read

  setRef(2, chain);  // two records, one chain
  EXPECT_EQ(rel().CheckMemos(), -5);
  setRef(2, rel().MemoFile->Highest + 5);  // beyond the file
  EXPECT_EQ(rel().CheckMemos(), -3);
  const int32_t spare = rel().MemoFile->WriteString(0, "spare");
  ASSERT_GT(spare, 0);
  setRef(2, 0);
  EXPECT_EQ(rel().CheckMemos(), 1);  // a chain no record names
  ASSERT_EQ(rel().MemoFile->DeleteChain(spare), 0);
  EXPECT_EQ(rel().CheckMemos(), 0);
  setRef(2, spare);  // a freed chain
  EXPECT_EQ(rel().CheckMemos(), -4);
}

TEST_F(MemoTable, LegacyFieldValuesAndMemoReferences) {
  table.Append({"abc"});
  auto& f = table.File();
  ASSERT_EQ(f.ReadRec(1), 0);
  TOldBriskVariable text;
  text = std::string("memo text");
  ASSERT_EQ(rel().PutField(2, text, 1), 0);
  ASSERT_EQ(f.WriteRec(1), 0);
  ASSERT_EQ(rel().FreeReplacedChains(), 0);
  const int32_t block = Ref(f.RecBuffer.data(), 2);

  TOldBriskVariable value;
  uint16_t type = 0;
  EXPECT_EQ(rel().GetField(3, 2, value, type), 0);
  EXPECT_EQ(type, ctMemo);
  EXPECT_EQ(rel().Services->MemoBlock, static_cast<uint32_t>(block));
  EXPECT_EQ(rel().Services->MemoField, 2);
  EXPECT_EQ(rel().Services->MemoRltnHdl, rel().GetRltnHdl());
  EXPECT_EQ(rel().GetField(0, 1, value, type), -1);  // read from the record
  EXPECT_EQ(type, ctString);
  EXPECT_EQ(value.Str(), "abc");
  EXPECT_EQ(rel().GetField(3, 9, value, type), -14);
  EXPECT_EQ(type, 0);

  // A memo column takes a text or a reference; anything else is a defect
  // of the caller.
  EXPECT_THROW(rel().PutField(2, text, 16), rtl::EAssertionFailed);
  QlnVariant::TQlnVariant v;
  QlnVariant::QlnVariantSetStringValue(v, u"wide memo");
  ASSERT_EQ(rel().PutField(2, v), 0);
  std::string s;
  EXPECT_EQ(rel().ReadMemoString(nullptr, 2, s, -1, false), 0);
  EXPECT_EQ(s, "wide memo");
  QlnVariant::QlnVariantSetNull(v);
  ASSERT_EQ(rel().PutField(1, v), 0);
  ASSERT_EQ(rel().GetField(3, 1, v), 0);
  EXPECT_EQ(QlnVariant::QlnVariantGetLongStringValue(v), "");
  EXPECT_EQ(rel().FreeNewChains(), 0);
}

// Fields: 1 Kind (enumeration a, b, c), 2 Ch (char), 3 Amount (float,
// range-checked 1..99), 4 Id (auto-increment).
TEST(RelationColumns, AccessorsAndGenericValues) {
  qlntest::TempDir dir;
  qlntest::OpenTable table(dir, {{"Kind", ctEnum, 0, 0, "a,b,c"},
                                 {"Ch", ctChar, 1},
                                 {"Amount", ctFloat, 2, cfRange, "1;99"},
                                 {"Id", ctAutoInc, 0, 0, "Id"}});
  TQlnRelation& rel = *table.rel;
  ASSERT_EQ(rel.GetFieldCount(), 4);
  EXPECT_EQ(rel.GetDataType(2), ctString);  // a char column
  EXPECT_EQ(rel.GetDataType(1), ctEnum);
  EXPECT_EQ(rel.GetDataType(0), 0);
  EXPECT_EQ(rel.GetDataType(5), 0);
  EXPECT_EQ(rel.GetFieldName(3), "Amount");
  EXPECT_EQ(rel.GetFieldSize(2), table.File().Column(2).Size + 1);
  EXPECT_EQ(rel.GetFieldBytes(2), table.File().Column(2).Size + 1);
  EXPECT_EQ(rel.FindField("Amount"), 3);
  EXPECT_EQ(rel.FindField("2"), 2);
  EXPECT_EQ(rel.FindField("nothing"), 0);
  EXPECT_EQ(rel.RecNr("3"), 3);
  EXPECT_EQ(rel.RecNr("77"), 0);  // a number outside the columns
  EXPECT_EQ(rel.RecNr("0"), 0);
  EXPECT_EQ(rel.RecNr(""), 0);
  EXPECT_EQ(rel.RecNr("Kind"), 1);
  std::string s;
  rel.GetEnumString(1, 2, s);
  EXPECT_EQ(s, "b");
  EXPECT_EQ(rel.GetEnumValue(1, "c"), 3);
  EXPECT_EQ(rel.GetEnumValue(1, "z"), 0);
  EXPECT_EQ(rel.GetFileSize(), 0);

  QlnTypes::TQlnFieldSpec spec;
  ASSERT_TRUE(rel.GetFieldSpec(1, spec));
  EXPECT_EQ(uint16_t{spec.FieldNo}, 1);
  EXPECT_STREQ(spec.Specification, table.File().CalcEnumSpec(1).c_str());
  ASSERT_TRUE(rel.GetFieldSpec(3, spec));
  EXPECT_EQ(std::string(spec.Expression),
            QlnString::QlnFloatToStr(1).substr(0, 15) + "\r\n" + QlnString::QlnFloatToStr(99).substr(0, 15));
  QlnDataFile::TIndexVector idVector{};
  ASSERT_EQ(Qln00::CheckIV(rel, "Id", idVector), 0);
  rel.DataFile->SetIDIndexVector(idVector);
  ASSERT_TRUE(rel.GetFieldSpec(4, spec));
  EXPECT_EQ(int32_t{spec.Size}, 1);  // the first auto-increment value
  // The specification is the ID index's definition.
  QlnDataFile::TIndexVector back{};
  ASSERT_EQ(Qln00::CheckIV(rel, spec.Specification, back), 0);
  EXPECT_EQ(back, idVector);
  EXPECT_FALSE(rel.GetFieldSpec(9, spec));

  // Enumeration texts in formats 3 and 4, numbers in the others.
  table.Append({"b", "q", "5"});
  uint8_t* rec = table.File().RecBuffer.data();
  char text[8];
  int32_t notNull = 0;
  ASSERT_TRUE(rel.GetRecordField(rec, 1, notNull, sizeof text, text, QlnRelation::gfText));
  EXPECT_STREQ(text, "b");
  EXPECT_EQ(notNull, 1);
  const uint8_t shortC[] = {1, 'c'};
  ASSERT_TRUE(rel.SetRecordField(nullptr, 1, 0, shortC, QlnRelation::gfShortString));
  int32_t number = 0;
  ASSERT_TRUE(rel.GetRecordField(nullptr, 1, notNull, sizeof number, &number, QlnRelation::gfInteger));
  EXPECT_EQ(number, 3);
  double amount = 0;
  ASSERT_TRUE(rel.GetRecordField(nullptr, 3, notNull, sizeof amount, &amount, QlnRelation::gfDouble));
  EXPECT_EQ(amount, 5.0);
  EXPECT_FALSE(rel.GetRecordField(nullptr, 7, notNull, sizeof amount, &amount, QlnRelation::gfDouble));
  EXPECT_FALSE(rel.SetRecordField(nullptr, 0, 0, &amount, QlnRelation::gfDouble));
}

}  // namespace
