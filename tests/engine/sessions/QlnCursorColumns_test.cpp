// The columns of a table cursor: field, expression and aggregate columns,
// their names, types and places in the column record, and reading values,
// memos and blobs through them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CursorFixture.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnVars.h"

namespace {

using QlnBrowser::TQlnBrowser;
using QlnCursorColumns::ckAggregate;
using QlnCursorColumns::ckExpression;
using QlnCursorColumns::ckField;

// Fixture for table cursor columns. Record fetches the cursor's current column record, and Number,
// Integer and Text pick one column out of it by number, each asking GetRecordField for a different
// value type. The helpers check the result codes themselves, with EXPECT rather than ASSERT
// because gtest's fatal assertions need a void function, so a failed call is reported and the test
// still goes on with the helper's return value.
class Columns : public qlntest::CursorTest {
 protected:
  std::string Name(TQlnBrowser& c, int32_t col) {
    std::string n;
    EXPECT_EQ(c.GetFieldName(col, n), 0);
    return n;
  }
  // Requires isSet as well as result 0, so an unset field cannot pass as a genuine 0. Integer does
  // not check the flag.
  double Number(TQlnBrowser& c, const std::vector<uint8_t>& record, int32_t col) {
    double d = 0;
    bool isSet = false;
    EXPECT_EQ(c.GetRecordField(record.data(), col, QlnRelation::gfDouble, &d, sizeof d, isSet), 0);
    EXPECT_TRUE(isSet);
    return d;
  }
  int32_t Integer(TQlnBrowser& c, const std::vector<uint8_t>& record, int32_t col) {
    int32_t n = 0;
    bool isSet = false;
    EXPECT_EQ(c.GetRecordField(record.data(), col, QlnRelation::gfInteger, &n, sizeof n, isSet), 0);
    return n;
  }
  // The buffer starts zeroed and has room for the widest text column used here, the 256 bytes of a
  // string expression.
  std::string Text(TQlnBrowser& c, const std::vector<uint8_t>& record, int32_t col) {
    char buf[300] = {};
    bool isSet = false;
    EXPECT_EQ(c.GetRecordField(record.data(), col, QlnRelation::gfText, buf, sizeof buf, isSet), 0);
    return buf;
  }
  std::vector<uint8_t> Record(TQlnBrowser& c) {
    // One byte more than the record, all 0xEE: GetRecord must leave the last byte alone, and
    // callers test back() to detect a write past the end. Comparisons with other record bytes must
    // leave this byte out.
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()) + 1, 0xEE);
    EXPECT_EQ(c.GetRecord(r.data()), 0);
    return r;
  }
};

// A cursor over the table's fields in their order reads its column record
// in place; other columns are copied. Either way the column record holds
// the bytes GetRecord copies, record after record, and fields that follow
// each other in the record and in the column record are copied as one
// block: the table's fields in order are one copy per record.
TEST_F(Columns, TheTablesFieldsInOrderAreReadInPlace) {
  // Blocks follows from neighbouring source and target bytes. Name, Qty is a leading part of the
  // record: one block, in place. Name, Price skips Qty, so two blocks. Name, Name goes back to the
  // same source, so two again. In Name, Qty, Price * 2 the expression is calculated rather than
  // copied, leaving one block for the two fields, but the record can no longer be read in place.
  const struct {
    const char* Columns;
    bool InPlace;
    uint64_t Blocks;
  } cases[] = {{"", true, 1},           {"Name\nQty\nPrice", true, 1}, {"Name\nQty", true, 1},
               {"Qty\nName", false, 2}, {"Name\nName", false, 2},      {"Name\nQty\nPrice * 2", false, 1},
               {"Name\nPrice", false, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Columns);
    TQlnBrowser& c = NewCursor();
    ASSERT_EQ(c.SetColumns(k.Columns, ""), 0);
    for (int32_t n : {1, 7, 30}) {
      ASSERT_EQ(c.SetRecordNo(n), n);
      // The counter keeps running over the cursor's life, so only the difference across one
      // GetRecord counts.
      const uint64_t blocks = c.RecordBlocksCopied();
      const std::vector<uint8_t> copied = Record(c);
      EXPECT_EQ(c.RecordBlocksCopied() - blocks, k.Blocks);
      EXPECT_EQ(copied.back(), 0xEE);  // nothing written past the record
      const qlntest::TItem& item = model.at(static_cast<size_t>(n - 1));
      for (int32_t col = 1; col <= c.GetCountFields(); ++col) {
        // Columns are checked by name, not by position, because the cases order them differently.
        // A repeated field gets a name of its own (Name1) and an expression a ColumnN name, so
        // neither matches here; the byte comparison below covers them.
        const std::string name = Name(c, col);
        if (name == "Name") {
          EXPECT_EQ(Text(c, copied, col), item.Name) << col;
        } else if (name == "Qty") {
          EXPECT_EQ(Integer(c, copied, col), item.Qty) << col;
        } else if (name == "Price") {
          EXPECT_EQ(Number(c, copied, col), item.Price) << col;
        }
      }
      EXPECT_EQ(c.HeldRecord() != nullptr, k.InPlace);
      std::vector<uint8_t> own;
      // CurrentRecord either points into the held record or fills own and points there. made
      // starts at -1 so that the 0 expected below must come from the call.
      int16_t made = -1;
      const uint8_t* record = c.CurrentRecord(own, made);
      ASSERT_EQ(made, 0);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(record, record + c.GetRecordSize()),
                std::vector<uint8_t>(copied.begin(), copied.end() - 1));
      EXPECT_EQ(own.empty(), k.InPlace);  // nothing copied when read in place
    }
  }
}

// One cursor whose columns change between reads copies each record as a
// cursor made for the new columns does, and takes back into its record
// buffer what its columns hold (the table's bytes elsewhere unchanged):
// the copies are worked out once for each set of columns, not again for
// each record read or written.
TEST_F(Columns, ChangedColumnsCopyAsANewCursorDoes) {
  // The empty list, meaning all fields in order, comes first and last, so the kept cursor must
  // also find its way back from copied columns to the plain layout.
  const char* const sets[] = {"", "Qty\nName", "Name\nPrice", "Name\nQty\nPrice * 2", "Price\nPrice\nName", ""};
  TQlnBrowser& kept = NewCursor();
  for (const char* columns : sets) {
    SCOPED_TRACE(columns);
    ASSERT_EQ(kept.SetColumns(columns, ""), 0);
    TQlnBrowser& fresh = NewCursor();
    ASSERT_EQ(fresh.SetColumns(columns, ""), 0);
    // Taken after SetColumns: the plan is made by the first record read or written, so the four
    // rounds below must add exactly one.
    const uint64_t plans = kept.RecordPlansMade();
    // Record 7 comes up twice. By the second visit SetRecord has put another record's bytes into
    // the kept cursor's buffer, so moving must read the record afresh for the copies to agree.
    for (int32_t n : {1, 7, 30, 7}) {
      ASSERT_EQ(kept.SetRecordNo(n), n);
      ASSERT_EQ(fresh.SetRecordNo(n), n);
      const std::vector<uint8_t> copied = Record(kept);
      EXPECT_EQ(copied, Record(fresh)) << n;
      // The column record written back leaves the record as it was; one
      // of another record puts that one's column bytes in (an expression
      // reads columns that are not written).
      const std::vector<uint8_t> stored = kept.RecBuffer;
      ASSERT_EQ(kept.SetRecord(copied.data()), 0);
      EXPECT_EQ(kept.RecBuffer, stored) << n;
      // With Price * 2 the comparison below could not hold: Price itself is not written, so the
      // expression would still give twice the price of record n.
      if (std::string(columns).find('*') != std::string::npos) continue;
      // Picks a record that differs from n: 2 when n is 1, otherwise 1.
      ASSERT_EQ(fresh.SetRecordNo(n == 1 ? 2 : 1), n == 1 ? 2 : 1);
      const std::vector<uint8_t> other = Record(fresh);
      ASSERT_EQ(kept.SetRecord(other.data()), 0);
      EXPECT_EQ(Record(kept), other) << n;
    }
    EXPECT_EQ(kept.RecordPlansMade() - plans, 1u);
  }
}

TEST_F(Columns, EveryFieldOfTheTableByDefault) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetColumns("", ""), 0);
  ASSERT_EQ(c.GetCountFields(), 3);
  EXPECT_EQ(Name(c, 1), "Name");
  EXPECT_EQ(Name(c, 3), "Price");
  // The columns lie packed in the column record: the first at 0, each next one where the previous
  // ends, and the record size is the end of the last.
  EXPECT_EQ(c.GetFieldPos(1), 0);
  EXPECT_EQ(c.GetFieldPos(2), c.GetFieldSize(1));
  EXPECT_EQ(c.GetRecordSize(), c.GetFieldPos(3) + c.GetFieldSize(3));
  EXPECT_EQ(c.GetDataType(2), QlnDataFile::ctInteger);
  ASSERT_EQ(c.SetRecordNo(7), 7);
  const std::vector<uint8_t> r = Record(c);
  EXPECT_EQ(Text(c, r, 1), model[6].Name);
  EXPECT_EQ(Integer(c, r, 2), model[6].Qty);
  EXPECT_EQ(Number(c, r, 3), model[6].Price);
  EXPECT_EQ(r.back(), 0xEE);  // nothing written past the record
  std::string table, field;
  ASSERT_EQ(c.GetBaseField(2, table, field), 0);
  EXPECT_EQ(table, "items.dat");
  EXPECT_EQ(field, "Qty");
  QlnTypes::TQlnFieldSpec spec;
  ASSERT_EQ(c.GetFieldSpec(1, spec), 0);
  EXPECT_STREQ(spec.Name, "Name");
  EXPECT_EQ(spec.DataType, QlnDataFile::ctString);
  // Column numbers are outside input.
  for (int32_t col : {0, -1, 4, 1 << 20}) {
    // Columns count from 1 and there are three, so the list tries zero, a negative number, the
    // first one past the end and 1048576.
    bool isSet = false;
    double d = 0;
    EXPECT_EQ(c.GetRecordField(r.data(), col, QlnRelation::gfDouble, &d, sizeof d, isSet), QlnCode::UnknownColumn);
    EXPECT_EQ(c.GetFieldSpec(col, spec), QlnCode::UnknownColumn);
    EXPECT_EQ(c.GetDataType(col), QlnCode::UnknownColumn);
  }
}

TEST_F(Columns, FieldExpressionAndAggregateColumnsWithTheirTypesAndNames) {
  TQlnBrowser& c = NewCursor();
  // Paired with ReleaseVars at the end of the test, after the last SetColumns.
  Services().Variables->MarkVars();
  ASSERT_EQ(c.SetColumns("Price * 2\nName + 'x'\nQty\nSum(Price)\nCount(Qty)\nMax(Qty)", ""), 0)
      << Services().LastErrorText;
  ASSERT_EQ(c.GetCountFields(), 6);
  const QlnCursorColumns::TCursorColumn& twice = *c.Columns.Column(1);
  EXPECT_EQ(twice.Kind, ckExpression);
  EXPECT_EQ(Name(c, 1), "Column1");
  EXPECT_EQ(twice.Definition.DataType, QlnDataFile::ctFloat);
  EXPECT_EQ(c.GetFieldSize(1), 8);
  EXPECT_EQ(c.Columns.Column(2)->Definition.DataType, QlnDataFile::ctString);
  EXPECT_EQ(c.GetFieldSize(2), 256);
  EXPECT_EQ(c.Columns.Column(3)->Kind, ckField);
  EXPECT_EQ(Name(c, 3), "Qty");
  for (int32_t col : {4, 5, 6}) EXPECT_EQ(c.Columns.Column(col)->Kind, ckAggregate) << col;
  EXPECT_EQ(Name(c, 4), "Column4");
  // Sum and Count both give a float, Count even over the integer Qty, while Max keeps the type of
  // its field.
  EXPECT_EQ(c.Columns.Column(4)->Definition.DataType, QlnDataFile::ctFloat);
  EXPECT_EQ(c.Columns.Column(5)->Definition.DataType, QlnDataFile::ctFloat);
  EXPECT_EQ(c.Columns.Column(6)->Definition.DataType, QlnDataFile::ctInteger);  // the field's type
  EXPECT_EQ(c.GetFieldPos(2), 8);
  ASSERT_EQ(c.SetRecordNo(4), 4);
  const std::vector<uint8_t> r = Record(c);
  // Doubling is exact in binary floating point, so the values can be compared without a tolerance.
  EXPECT_EQ(Number(c, r, 1), model[3].Price * 2);
  EXPECT_EQ(Text(c, r, 2), model[3].Name + "x");
  EXPECT_EQ(Integer(c, r, 3), model[3].Qty);
  // An aggregate over a text is refused.
  EXPECT_EQ(c.SetColumns("Qty\nSum(Name)", ""), QlnCode::InvalidQuery);
  EXPECT_EQ(Services().LastError, -QlnErr::InvalidAggregate);
  Services().Variables->ReleaseVars();
}

TEST_F(Columns, NamesDuplicatesAndLookUp) {
  TQlnBrowser& c = NewCursor();
  // Duplicates are found regardless of case: the second Name becomes Name1 and the lower-case name
  // becomes Name2.
  ASSERT_EQ(c.SetColumns("Name\nQty\nName\nname", ""), 0);
  EXPECT_EQ(Name(c, 1), "Name");
  EXPECT_EQ(Name(c, 3), "Name1");
  EXPECT_EQ(Name(c, 4), "Name2");  // a field column keeps its field's name
  // Names are separated by commas, and quotes keep the comma inside "Double, twice". Only two
  // names are given for three columns, so the third falls back to its field name.
  ASSERT_EQ(c.SetColumns("Qty\nPrice * 2\nName", "Amount,\"Double, twice\"\n"), 0);
  EXPECT_EQ(c.Columns.Column(1)->Definition.Name.Str(), "Amount");
  EXPECT_EQ(c.Columns.Column(2)->Definition.Name.Str(), "Double, twice");
  EXPECT_EQ(Name(c, 3), "Name");
  // A column is found by number, with or without $, or by name in any case, optionally prefixed
  // with its table.
  EXPECT_EQ(c.FindField("$3"), 3);
  EXPECT_EQ(c.FindField("2"), 2);
  EXPECT_EQ(c.FindField("$4"), QlnCode::UnknownColumn);
  EXPECT_EQ(c.FindField("amount"), 1);
  EXPECT_EQ(c.FindField("items.NAME"), 3);
  EXPECT_EQ(c.FindField("other.Name"), QlnCode::UnknownColumn);
  EXPECT_EQ(c.FindField(""), QlnCode::UnknownColumn);
  // Too large for 32 bits; it must be refused, not wrapped round to some valid column.
  EXPECT_EQ(c.FindField("$99999999999"), QlnCode::UnknownColumn);
  // A line that does not compile ends the list there.
  EXPECT_EQ(c.SetColumns("Qty\nNoSuchField + 1\nName", ""), QlnCode::InvalidQuery);
  EXPECT_NE(Services().LastError, 0);
  // Qty, before the failing line, stays; Name, after it, is never added.
  EXPECT_EQ(c.GetCountFields(), 1);
}

TEST_F(Columns, CalculatedColumnsOfTheRelationComeBackWhenTheCursorCloses) {
  TQlnBrowser& c = NewCursor();
  QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
  // Saved before the flag is set, as Close must restore exactly this value. Column(2) counts from
  // 1 and Columns[1] from 0, so both mean the same column.
  const uint8_t flags = f.Column(2).Flags;
  f.Columns[1].Flags |= QlnDataFile::cfCalculated;
  f.CalcList.push_back({2, "Price", ""});
  c.Close();
  EXPECT_EQ(f.Column(2).Flags, flags);
  EXPECT_TRUE(f.CalcList.empty());
}

class MemoColumns : public qlntest::SessionTest {};

TEST_F(MemoColumns, MemosAndBlobsInBlocks) {
  ASSERT_EQ(qlntest::MakeTable(session, "notes.dat",
                               {{"Title"}, {"Body", QlnDataFile::ctMemo, 1}, {"Data", QlnDataFile::ctBlob, 1}}),
            0);
  ASSERT_EQ(Open("notes"), 1);
  QlnRelation::TQlnRelation& r = *session.GetRelation(1);
  const std::string body(3000, 'm');
  // The length is given explicitly because the data starts with a zero byte: three bytes plus "
  // blob" make 8.
  const std::string data("\x00\x01\x02 blob", 8);
  r.DataFile->NewDat();
  ASSERT_EQ(r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, "one"), 0);
  ASSERT_EQ(r.WriteMemoString(nullptr, 2, body), 0);
  ASSERT_EQ(r.WriteBlobData(nullptr, 3, data), 0);
  ASSERT_EQ(r.AppendRec(true, 0), 0);
  TQlnBrowser c(0, &session, 1);
  ASSERT_EQ(c.Open(), 0);
  ASSERT_EQ(c.SetColumns("", ""), 0);
  ASSERT_EQ(c.First(), 1);
  // InitGetMemo answers the whole length and opens the transfer. Only one can be open at a time,
  // so the second call is refused without disturbing the first.
  EXPECT_EQ(c.InitGetMemo("Body"), 3000);
  EXPECT_EQ(c.InitGetMemo("Body"), QlnCode::TransferActive);
  std::string got;
  char buf[1024];
  // 3000 bytes do not fit the 1024 byte buffer, so this takes at least three calls; 0 marks the
  // end. The transfer still stays open until DoneGetMemo, which is why the next call answers 0 and
  // not NoTransfer.
  for (int32_t n; (n = c.GetMemoBlock(buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, body);
  EXPECT_EQ(c.GetMemoBlock(buf, sizeof buf), 0);
  EXPECT_EQ(c.DoneGetMemo(), 0);
  EXPECT_EQ(c.DoneGetMemo(), QlnCode::NoTransfer);
  EXPECT_EQ(c.GetMemoBlock(buf, sizeof buf), QlnCode::NoTransfer);
  // A failed start leaves no transfer open, so the next one succeeds.
  EXPECT_EQ(c.InitGetBlob("Nothing"), QlnCode::UnknownColumn);
  EXPECT_EQ(c.InitGetBlob("Data"), 8);
  EXPECT_EQ(c.GetBlobBlock(buf, 100), 8);
  EXPECT_EQ(std::string(buf, 8), data);
  EXPECT_EQ(c.DoneGetBlob(), 0);
}

}  // namespace

namespace {

class LinkColumns : public qlntest::SessionTest {};

TEST_F(LinkColumns, TheTextOfALinkedRecordAndEnumerationValues) {
  using QlnDataFile::ctAutoInc;
  ASSERT_EQ(qlntest::MakeTable(session, "kunden.dat", {{"Nr", ctAutoInc, 1, "Name"}, {"Name", QlnDataFile::ctString, 20}}),
            0);
  ASSERT_EQ(qlntest::MakeTable(session, "auftrag.dat",
                               {{"Text"}, {"Kunde", QlnDataFile::ctLink, 4, "kunden"},
                                {"Color", QlnDataFile::ctEnum, 0, "Red,Green,Blue"}}),
            0);
  ASSERT_EQ(Open("auftrag"), 1);
  ASSERT_EQ(Open("kunden"), 2);
  QlnRelation::TQlnRelation& kunden = *session.GetRelation(2);
  QlnRelation::TQlnRelation& auftrag = *session.GetRelation(1);
  // Miller is the second record, so a link that wrongly led to the first would show Meier.
  for (const char* name : {"Meier", "Miller"}) {
    kunden.DataFile->NewDat();
    ASSERT_EQ(kunden.SetAutoNum(), 0);
    ASSERT_EQ(kunden.DataFile->SetAsString(kunden.DataFile->RecBuffer.data(), 2, name), 0);
    ASSERT_EQ(kunden.AppendRec(true, 0), 0);
  }
  auftrag.DataFile->NewDat();
  ASSERT_EQ(auftrag.PutField(2, QlnDataFile::TOldBriskVariable("Miller"), 1), 0);
  ASSERT_EQ(auftrag.AppendRec(true, 0), 0);

  TQlnBrowser c(0, &session, 1);
  ASSERT_EQ(c.Open(), 0);
  ASSERT_EQ(c.SetColumns("", ""), 0);
  ASSERT_EQ(c.First(), 1);
  // Preset so that the comparison fails if GetLinkInfo answers 0 without writing the text.
  std::string text = "unchanged";
  ASSERT_EQ(c.GetLinkInfo(nullptr, 2, 40, text), 0);
  EXPECT_EQ(text, "Miller");
  // The third argument limits the length: Miller cut to 3 characters is Mil.
  ASSERT_EQ(c.GetLinkInfo(nullptr, 2, 3, text), 0);
  EXPECT_EQ(text, "Mil");
  // Column 1 exists but is no link, which gives a different code from column 9, which does not
  // exist.
  EXPECT_EQ(c.GetLinkInfo(nullptr, 1, 40, text), QlnCode::InvalidExpression);
  EXPECT_EQ(c.GetLinkInfo(nullptr, 9, 40, text), QlnCode::UnknownColumn);
  // Enumeration values count from 1 in the order of the list, so Green in Red,Green,Blue is 2, and
  // 0 is free to mean an unknown name.
  EXPECT_EQ(c.GetEnumValue(3, "Green"), 2);
  EXPECT_EQ(c.GetEnumValue(3, "Purple"), 0);
  EXPECT_EQ(c.GetEnumValue(4, "Green"), QlnCode::UnknownColumn);
}

}  // namespace
