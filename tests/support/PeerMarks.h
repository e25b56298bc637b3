// What a session that keeps a shared table open holds of it by record
// number: marks and a current record. Other processes' deletions move the
// last record into the hole; the session learns of each move through the
// record-move file when it next takes a lock, and must then still mark the
// same records (less those deleted) and stand on the same record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TableRecords.h"
#include "foundation/QlnMarks.h"
#include "tables/QlnRelation.h"

namespace qlntest {

class PeerMarks {
 public:
  // Marks every record of r (from the last to the first) and stands on
  // record position, by number.
  void Take(QlnRelation::TQlnRelation& r, int32_t position) {
    QlnMarks::DeleteMarks(r.Marks);
    marked_.clear();
    for (int32_t i = r.DataFile->RecCount; i >= 1; --i) {
      QlnMarks::SetMark(r.Marks, i);
      marked_.push_back(RecordName(r, i));
    }
    r.AccessKind = QlnRelation::NummerZgr;
    r.DataFile->CurRecNo = position;
    current_ = RecordName(r, position);
  }
  // After r took a lock: its marks name the records marked that are left,
  // in the same order, and it stands on the same record (which must be
  // left).
  void ExpectFollowed(QlnRelation::TQlnRelation& r) {
    const int32_t position = r.DataFile->CurRecNo;
    const std::vector<std::string> now = RecordNames(r);
    std::vector<std::string> wanted, found;
    for (const std::string& name : marked_)
      if (std::find(now.begin(), now.end(), name) != now.end()) wanted.push_back(name);
    for (const QlnMarks::TMarkItem* m = r.Marks.First; m != nullptr; m = m->Next) found.push_back(RecordName(r, m->RecNo));
    EXPECT_EQ(found, wanted);
    ASSERT_GE(position, 1);
    ASSERT_LE(position, r.DataFile->RecCount);
    EXPECT_EQ(RecordName(r, position), current_);
  }

 private:
  std::vector<std::string> marked_;
  std::string current_;
};

}  // namespace qlntest
