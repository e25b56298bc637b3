// Memos, blobs and wide memos of the dataset base over real tables of both
// database kinds: the blob stream's modes, the stored layout and its
// blocks, the cache, sizes around the transfer block, and blobs that link a
// file (read only from inside the database).
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataSetFixture.h"
#include "QlnDataSetBlobs.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/RtlExceptions.h"
#include "platform/data/DbValues.h"

namespace {

using dstest::CField;
using dstest::DataSetTest;
using dstest::Message;
using dstest::TableDataSet;

// What the spy saw of blob transfers.
struct Spy {
  // Byte counts of the blob blocks handed to the engine, in call order, so a test can check both
  // how many blocks went out and where they were cut.
  std::vector<int32_t> blobBlocks;
  int blobReads = 0;
};
// One instance for the whole process, because the spy functions are plain functions without state
// of their own. A test resets the part it checks right before the step it measures.
Spy spy;

// Records the size and then passes the block on to the engine, so the data is really stored and
// can be read back.
int16_t SpyPutBlobBlock(int16_t table, const void* buffer, int32_t count) {
  spy.blobBlocks.push_back(count);
  return QlnTablePutBlobBlock(table, buffer, count);
}
// Counts before calling the engine, so an attempt that fails is counted too.
int32_t SpyInitGetBlob(int16_t table, const char* field) {
  ++spy.blobReads;
  return QlnTableInitGetBlob(table, field);
}

// Starts from the real engine and replaces two entries; every other call behaves as usual.
QlnEngineCalls::TQlnEngineCalls SpyCalls() {
  QlnEngineCalls::TQlnEngineCalls calls = QlnEngineCalls::RealEngine();
  calls.QlnTablePutBlobBlock = &SpyPutBlobBlock;
  calls.QlnTableInitGetBlob = &SpyInitGetBlob;
  return calls;
}

class DataSetBlobs : public DataSetTest {
 protected:
  // The base set-up runs before the table is created. Each test starts with an empty, open table,
  // which is why the first appended record can be read as record 1.
  void SetUp() override {
    DataSetTest::SetUp();
    Create("blobs.dat", {CField("Id", QLN_FT_INTEGER, 0), CField("Notes", QLN_FT_MEMO, 0), CField("Pic", QLN_FT_BLOB, 0),
                         CField("Wide", QLN_FT_WIDEMEMO, 0)});
    ds_ = DataSet("blobs.dat");
    ds_->Open();
  }
  void TearDown() override {
    // Releases the dataset before the base tear-down. Left to the destructor, it would live on
    // until after that.
    ds_.reset();
    DataSetTest::TearDown();
  }
  data::TField& Field(const char* name) { return *ds_->FieldByName(name); }
  // The stored bytes of a blob or memo column of record recNo.
  std::string Stored(int recNo, const char* field, bool memo = false) {
    // Reads through a cursor of its own instead of ds_, so the result is what was posted and not
    // what the dataset still holds in memory.
    const int16_t cursor = Cursor("blobs.dat");
    EXPECT_EQ(QlnTableSetRecNo(cursor, recNo), recNo);
    const int32_t length = memo ? QlnTableInitGetMemo(cursor, field) : QlnTableInitGetBlob(cursor, field);
    EXPECT_GE(length, 0);
    // A negative length was already reported above; it is clamped to 0 because as a size_t it
    // would become a huge allocation.
    std::string bytes(static_cast<size_t>(std::max(length, 0)), '\0');
    int32_t at = 0;
    // A call may deliver fewer bytes than asked for, so the loop goes on from where it got to. A
    // result of 0 or less ends it, and the missing rest stays zero bytes.
    while (at < length) {
      const int32_t got = memo ? QlnTableGetMemoBlock(cursor, bytes.data() + at, length - at)
                               : QlnTableGetBlobBlock(cursor, bytes.data() + at, length - at);
      if (got <= 0) break;
      at += got;
    }
    if (memo) QlnTableDoneGetMemo(cursor);
    else QlnTableDoneGetBlob(cursor);
    EXPECT_EQ(QlnTableDelete(cursor), 0);
    return bytes;
  }
  // Stores raw bytes as the blob of a new record through the engine.
  void AppendRawBlob(int id, const std::string& bytes) {
    // A failing ASSERT leaves only this helper; the calling test goes on with the failure
    // recorded.
    const int16_t cursor = Cursor("blobs.dat");
    ASSERT_EQ(QlnTableAppend(cursor), 0);
    ASSERT_EQ(QlnTableSetStr(cursor, "Id", std::to_string(id).c_str()), 0);
    // The bytes are written between the append and its confirmation, and no header is added, so
    // the caller decides on every stored byte, damaged headers included.
    ASSERT_EQ(QlnTableInitPutBlob(cursor, "Pic"), 0);
    ASSERT_EQ(QlnTablePutBlobBlock(cursor, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    ASSERT_EQ(QlnTableDonePutBlob(cursor), 0);
    ASSERT_EQ(QlnTableAppendConfirm(cursor), 0);
    ASSERT_EQ(QlnTableDelete(cursor), 0);
  }
  static std::string Link(const std::string& name) {
    // Two bytes of kind (1, 0), then the name's length with the low byte first. "pic.bin" has 7
    // characters and gives 01 00 07 00 followed by the name. The list of characters keeps the zero
    // bytes, which a plain literal would end at.
    std::string bytes = {'\x01', '\0', static_cast<char>(name.size() & 0xFF), static_cast<char>(name.size() >> 8)};
    return bytes + name;
  }
  // The directory linked files are read from.
  std::string LinkDir() const { return Container() ? dir_.File("") : db_->Location() + "/"; }

  std::unique_ptr<TableDataSet> ds_;
};
// Runs each TEST_P below once per database kind. The BlobLinks tests need no table and run once.
INSTANTIATE_TEST_SUITE_P(Kinds, DataSetBlobs, testing::Values(dstest::DbKind::Directory, dstest::DbKind::Container),
                         dstest::KindName);

TEST_P(DataSetBlobs, AStreamedBlobIsStoredBehindItsHeaderInBlocks) {
  QlnEngineCalls::TScopedEngineCalls scoped(SpyCalls());
  std::string content(5000, '\0');
  // Keeps the low byte of i * 7. As 7 is odd, this runs through all 256 byte values, zero
  // included, so text handling anywhere on the way would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ds_->Append();
  Field("Id").SetAsInteger(1);
  {
    std::unique_ptr<rtl::TStream> stream = ds_->CreateBlobStream(Field("Pic"), data::TBlobStreamMode::bmWrite);
    // Five writes of 1000 bytes, a size unlike the transfer block, so the blocks counted later
    // cannot stem from the caller's writes.
    for (size_t at = 0; at < content.size(); at += 1000) stream->WriteBuffer(content.data() + at, 1000);
  }
  spy.blobBlocks.clear();
  ds_->Post();
  // The header goes out alone as 2 bytes, then the content in pieces of at most 4096: 5000 - 4096
  // leaves 904.
  EXPECT_EQ(spy.blobBlocks, (std::vector<int32_t>{2, 4096, 904}));
  const std::string stored = Stored(1, "Pic");
  ASSERT_EQ(stored.size(), 5002u);
  // The length is given because the literal contains a zero byte, at which the string would
  // otherwise end.
  EXPECT_EQ(stored.substr(0, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(stored.substr(2), content);
  EXPECT_EQ(Field("Pic").AsString(), content);
  // An empty blob is stored without a header.
  ds_->Edit();
  Field("Pic").Clear();
  spy.blobBlocks.clear();
  ds_->Post();
  EXPECT_TRUE(spy.blobBlocks.empty());
  EXPECT_EQ(Stored(1, "Pic").size(), 0u);
  EXPECT_TRUE(Field("Pic").IsNull());
}

TEST_P(DataSetBlobs, ContentsAroundTheBlockSizeComeBackWhole) {
  // The smallest content, then sizes just below, at and just above one block, and at and just
  // above two. 8193 leaves a last piece of a single byte.
  const std::vector<size_t> sizes = {1, 4095, 4096, 4097, 8192, 8193};
  int id = 0;
  for (size_t size : sizes) {
    std::string content(size, '\0');
    // The size shifts the letters, so the records differ: size 4095 starts with "nana", size 4096
    // with "obob".
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 13 + size) % 26);
    ds_->Append();
    Field("Id").SetAsInteger(++id);
    Field("Notes").SetAsString(content);
    Field("Pic").SetAsString(content);
    ds_->Post();
    EXPECT_EQ(Stored(id, "Notes", true), content) << size;
    // The memo above is stored as bare text, while the blob is 2 bytes longer because of its
    // header.
    EXPECT_EQ(Stored(id, "Pic").size(), size + 2) << size;
  }
  // Reopening makes the second pass read from the table and not from what the fields held after
  // posting.
  ds_->Close();
  ds_->Open();
  id = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    ++id;
    ASSERT_EQ(Field("Id").AsInteger(), id);
    EXPECT_EQ(Field("Notes").AsString().size(), size);
    EXPECT_EQ(Field("Pic").AsString(), Field("Notes").AsString());
    ds_->Next();
  }
}

TEST_P(DataSetBlobs, ABlobIsLoadedOnceUntilTheDatasetMoves) {
  ds_->AppendRecord({data::VarFromInteger(1), data::VarNull(), data::VarFromString("first")});
  ds_->AppendRecord({data::VarFromInteger(2), data::VarNull(), data::VarFromString("second")});
  // Installed after the records are stored, and the counter is zeroed after First, so only the
  // reads by AsString below count.
  QlnEngineCalls::TScopedEngineCalls scoped(SpyCalls());
  ds_->First();
  spy.blobReads = 0;
  EXPECT_EQ(Field("Pic").AsString(), "first");
  EXPECT_EQ(Field("Pic").AsString(), "first");
  EXPECT_EQ(spy.blobReads, 1);
  ds_->Next();
  EXPECT_EQ(Field("Pic").AsString(), "second");
  ds_->Prior();
  EXPECT_EQ(Field("Pic").AsString(), "first");
  // One read for each arrival at a record: first, second, and first again. Going back loads anew,
  // so the cache covers the current record only.
  EXPECT_EQ(spy.blobReads, 3);
}

TEST_P(DataSetBlobs, StreamModes) {
  const std::string hundred(100, 'h');
  ds_->AppendRecord({data::VarFromInteger(1), data::VarNull(), data::VarFromString(hundred)});
  data::TField& pic = Field("Pic");
  // Writing needs the edit or insert state.
  EXPECT_EQ(Message([&] { ds_->CreateBlobStream(pic, data::TBlobStreamMode::bmWrite); }),
            "Dataset not in edit or insert mode");
  // Read-write keeps the content: a stream closed without writing leaves it.
  ds_->Edit();
  {
    auto stream = ds_->CreateBlobStream(pic, data::TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(stream->Size(), 100);
  }
  // Opening a read-write stream does not by itself count as a change.
  EXPECT_FALSE(static_cast<data::TBlobField&>(pic).Modified());
  ds_->Post();
  EXPECT_EQ(pic.AsString(), hundred);
  // Appending at the end, then patching the start.
  ds_->Edit();
  {
    auto stream = ds_->CreateBlobStream(pic, data::TBlobStreamMode::bmReadWrite);
    // The stream starts at position 0, so appending needs this seek. Without it the write would
    // cut off the old content, as the next case shows.
    stream->Seek(0, rtl::TSeekOrigin::soEnd);
    stream->WriteBuffer("xyz", 3);
  }
  ds_->Post();
  EXPECT_EQ(pic.AsString(), hundred + "xyz");
  // Writing 10 bytes at the start of 100 leaves those 10.
  ds_->Edit();
  {
    auto stream = ds_->CreateBlobStream(pic, data::TBlobStreamMode::bmReadWrite);
    stream->WriteBuffer("0123456789", 10);
    // A write ends the content right behind the last byte written, so the other 90 bytes are gone
    // before the stream is closed.
    EXPECT_EQ(stream->Size(), 10);
  }
  ds_->Post();
  EXPECT_EQ(pic.AsString(), "0123456789");
  EXPECT_EQ(Stored(1, "Pic").substr(2), "0123456789");
  // Write mode replaces the content, even with nothing; a cancel keeps the
  // stored one.
  ds_->Edit();
  { auto stream = ds_->CreateBlobStream(pic, data::TBlobStreamMode::bmWrite); }
  EXPECT_TRUE(pic.IsNull());
  ds_->Cancel();
  EXPECT_EQ(pic.AsString(), "0123456789");
  // A read-only field refuses writing.
  pic.SetReadOnly(true);
  ds_->Edit();
  // The dataset is in the edit state here, so this refusal comes from the field and not from the
  // state check tested first.
  EXPECT_EQ(Message([&] { ds_->CreateBlobStream(pic, data::TBlobStreamMode::bmReadWrite); }),
            "Field 'Pic' cannot be modified");
  ds_->Cancel();
}

TEST_P(DataSetBlobs, AWideMemoHoldsTwoBytesPerCharacter) {
  ds_->Append();
  Field("Id").SetAsInteger(1);
  Field("Wide").SetAsWideString(u"\u00e4b\u4e2d");
  ds_->Post();
  // Three characters of one UTF-16 unit each make 3 * 2 = 6 bytes; unlike a blob column, a wide
  // memo has no header.
  EXPECT_EQ(Stored(1, "Wide").size(), 6u);
  auto* wide = dynamic_cast<QlnDataSet::TQlnBlobField*>(&Field("Wide"));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->AsWideString(), u"\u00e4b\u4e2d");
  EXPECT_EQ(wide->AsVariant().VType, rtl::varOleStr);
  // A wide-string variant goes in as UTF-16.
  ds_->Edit();
  wide->SetAsVariant(data::VarFromOleStr(u"xy"));
  ds_->Post();
  // The low byte of each unit comes first. The explicit length keeps the zero bytes in the
  // expected string.
  EXPECT_EQ(Stored(1, "Wide"), std::string("x\0y\0", 4));
  EXPECT_EQ(dynamic_cast<QlnDataSet::TQlnBlobField&>(Field("Pic")).AsVariant().VType, rtl::varNull);
}

TEST_P(DataSetBlobs, ALinkedFileIsReadOnlyFromInsideTheDatabase) {
  qlntest::WriteHostFile(LinkDir() + "pic.bin", "picture bytes");
  // Serves two cases: as a real directory for the name that goes through "sub" and back, and as a
  // link target that is no regular file.
  ASSERT_EQ(::mkdir((LinkDir() + "sub").c_str(), 0700), 0);
  // Outside the database's directory (the container's directory for a
  // single-file database).
  qlntest::TempDir other;
  qlntest::WriteHostFile(other.File("outside.bin"), "secret");
  // The link's own name stays inside the directory, so only a check of where the file really lies
  // can refuse it.
  ASSERT_EQ(::symlink(other.File("outside.bin").c_str(), (LinkDir() + "escape.bin").c_str()), 0);
  struct Case {
    std::string name;
    std::string expected;  // the content, or a part of the error message
  };
  const std::vector<Case> cases = {
      {"pic.bin", "picture bytes"},
      {".\\sub\\..\\pic.bin", "picture bytes"},
      {"..\\outside.bin", "lies outside the database"},
      {"..\\..\\..\\outside.bin", "lies outside the database"},
      {"C:\\etc\\passwd", "lies outside the database"},
      {"/etc/passwd", "lies outside the database"},
      {"escape.bin", "lies outside the database"},
      {"sub", "is not a regular file"},
      {"missing.bin", "Cannot open file"},
  };
  int id = 0;
  for (const Case& c : cases) {
    // Records are appended in the order of the cases, so the loop below can walk the dataset and
    // the list in step.
    AppendRawBlob(++id, Link(c.name));
  }
  // A name longer than the bytes present is damaged.
  AppendRawBlob(++id, std::string("\x01\x00\xC8\x00" "abc", 7));
  // The records were added through other cursors, behind the dataset's back, so it has to refresh
  // before it is moved to the first one.
  ds_->Refresh();
  ds_->First();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Throwing the content as an exception lets Message return either the content or the error
    // text, so both kinds of case share one check.
    const std::string got = Message([&] { throw rtl::Exception(Field("Pic").AsString()); });
    if (c.expected == "picture bytes") EXPECT_EQ(got, c.expected);
    else EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    ds_->Next();
  }
  // The loop's last Next reached the damaged record: its length bytes C8 00 claim 200 characters,
  // but only three follow.
  EXPECT_NE(Message([&] { (void)Field("Pic").AsString(); }).find("The file link of blob field Pic is damaged."),
            std::string::npos);
  // The dataset stays usable and on its record.
  EXPECT_EQ(Field("Id").AsInteger(), id);
}

TEST(BlobLinks, NamesAreParsedAndResolvedStrictly) {
  std::string content, name;
  EXPECT_EQ(QlnDataSet::ParseBlobLink("", content, name), QlnDataSet::TBlobLinkKind::blkContent);
  EXPECT_EQ(QlnDataSet::ParseBlobLink(std::string("\x02\x00xy", 4), content, name), QlnDataSet::TBlobLinkKind::blkContent);
  EXPECT_EQ(content, "xy");
  // Kind 3 is taken as a link just like kind 1.
  EXPECT_EQ(QlnDataSet::ParseBlobLink(std::string("\x03\x00\x02\x00" "ab", 6), content, name), QlnDataSet::TBlobLinkKind::blkLink);
  EXPECT_EQ(name, "ab");
  // One byte is too short for the two-byte kind; the next case has the kind but only half of the
  // length.
  EXPECT_EQ(QlnDataSet::ParseBlobLink("\x01", content, name), QlnDataSet::TBlobLinkKind::blkDamaged);
  EXPECT_EQ(QlnDataSet::ParseBlobLink(std::string("\x01\x00\x00", 3), content, name), QlnDataSet::TBlobLinkKind::blkDamaged);
  // The length bytes 00 01 mean 256, and all 256 characters are present, so it is the length
  // itself that is refused here.
  EXPECT_EQ(QlnDataSet::ParseBlobLink(std::string("\x01\x00\x00\x01", 4) + std::string(256, 'a'), content, name),
            QlnDataSet::TBlobLinkKind::blkDamaged);
  std::string path;
  EXPECT_TRUE(QlnDataSet::ResolveBlobLink("C:\\Data\\Sub", ".\\picture.bmp", path));
  EXPECT_EQ(path, "C:\\Data\\Sub\\picture.bmp");
  // Both slashes separate names. "." is dropped and ".." takes back "b", leaving a and c.bmp; the
  // directory's trailing backslash is not doubled.
  EXPECT_TRUE(QlnDataSet::ResolveBlobLink("C:\\Data\\Sub\\", "a/./b\\..\\c.bmp", path));
  EXPECT_EQ(path, "C:\\Data\\Sub\\a\\c.bmp");
  // A directory in host form gets "/" between the names, as the host
  // path it is shown as.
  EXPECT_TRUE(QlnDataSet::ResolveBlobLink("/data/sub", "a\\b\\..\\c.bmp", path));
  EXPECT_EQ(path, "/data/sub/a/c.bmp");
  EXPECT_TRUE(QlnDataSet::ResolveBlobLink("/data/sub/", "picture.bmp", path));
  EXPECT_EQ(path, "/data/sub/picture.bmp");
  // "a\..\..\x" goes down one level and up two, so it ends outside. The empty name and "." name no
  // file, and the last three are not relative to the directory.
  for (const char* refused : {"..\\picture.bmp", "a\\..\\..\\x", "", ".", "\\x", "D:x", "\\\\server\\share\\x"})
    EXPECT_FALSE(QlnDataSet::ResolveBlobLink("C:\\Data\\Sub", refused, path)) << refused;
}

TEST(BlobLinks, ALinkedFileLargerThanABlobIsRefused) {
  qlntest::TempDir dir;
  qlntest::WriteHostFile(dir.File("big.bin"), std::string(20, 'x'));
  std::string content;
  EXPECT_NE(Message([&] { QlnDataSet::ReadLinkedBlobFile(dir.File(""), dir.File("big.bin"), "big.bin", "Pic", 10, content); })
                .find("is too large for a blob"),
            std::string::npos);
  // The limit is inclusive: 20 bytes pass with a limit of 20, while the same file was refused
  // above with 10.
  QlnDataSet::ReadLinkedBlobFile(dir.File(""), dir.File("big.bin"), "big.bin", "Pic", 20, content);
  EXPECT_EQ(content, std::string(20, 'x'));
}

}  // namespace
