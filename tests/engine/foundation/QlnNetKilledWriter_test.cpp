// What a table's other sessions see after a process was killed while it
// wrote: real processes (qln_child's table commands) on the shared keyed
// table.
#include <gtest/gtest.h>

#include "SharedTableFixture.h"

namespace {

using qlntest::ChildProcess;

class LockFileKilledWriterTest : public qlntest::SharedTableFixture {
 protected:
  void SetUp() override { CreateTable(); }
};

// A reader has a record in its cache; a writer changes the record in the
// file and is killed while it still holds the write access. Once the dead
// writer is removed, the reader's next access reads the table afresh and
// sees the change instead of its cached copy.
TEST_F(LockFileKilledWriterTest, ReaderSeesTheChangeOfAWriterKilledWhileWriting) {
  auto reader = Child(2), writer = Child(3);
  ASSERT_EQ(reader->Command("tbl-append 3"), "ok");
  ASSERT_EQ(reader->Command("tbl-read 2"), "ok r2");
  ASSERT_EQ(writer->Command("tbl-lock 1"), "ok");
  ASSERT_EQ(writer->Command("tbl-write 2 changed"), "ok");
  // Written inside the access, the record reaches the file with the
  // access's other records; here before the access ends.
  ASSERT_EQ(writer->Command("tbl-flush-records"), "ok");
  writer->Kill();
  ASSERT_EQ(reader->Command("tbl-read 2"), "ok r2");  // cached, no access taken
  ASSERT_EQ(reader->Command("tbl-lock 0"), "ok");     // waits until the writer is found dead
  EXPECT_EQ(reader->Command("tbl-read 2"), "ok changed");
  EXPECT_EQ(reader->Command("tbl-unlock 0"), "ok");
}

}  // namespace
