// A table made for a test and opened by one session: its columns are given
// as (name, type, size, flags, specification); records are appended through
// the data file, the way the record layer writes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "tables/QlnRelation.h"

namespace qlntest {

struct ColumnSpec {
  ColumnSpec(std::string name, int16_t type, int32_t size = 0, uint16_t flags = 0, std::string spec = "")
      : Name(std::move(name)), Type(type), Size(size), Flags(flags), Spec(std::move(spec)) {}
  std::string Name;
  int16_t Type;
  int32_t Size;
  uint16_t Flags;
  std::string Spec;
};

class OpenTable {
 public:
  // Creates "t.dat" in dir with the columns and opens it for writing,
  // shared through the lock file (Exclusive: alone, without one). IdIndex:
  // the definition of the auto-increment column's ID index, unique with
  // UniqueId.
  OpenTable(const TempDir& dir, const std::vector<ColumnSpec>& columns, bool exclusive = false,
            const std::string& idIndex = "", bool uniqueId = false)
      : services(1) {
    UseDirectory(services, dir.Path(), 7, "tester");
    {
      QlnRelation::TQlnRelation maker(&services);
      maker.DataFile->SetFileName(dir.File("t.dat"));
      maker.DataFile->Level = 3;
      maker.OpenMode = 0xFEFF;
      maker.IdIndexOption = uniqueId;
      for (const ColumnSpec& c : columns)
        EXPECT_EQ(maker.DataFile->AddColumn(c.Name, c.Type, c.Size, c.Flags, c.Spec), 0) << c.Name;
      if (!idIndex.empty()) {
        EXPECT_EQ(SetIdIndex(maker, idIndex), 0);
      }
      EXPECT_EQ(maker.NewFile(), 0);
    }
    rel = std::make_unique<QlnRelation::TQlnRelation>(&services);
    rel->DataFile->SetFileName(dir.File("t.dat"));
    rel->OpenMode = exclusive ? 0x10F : 0x0F;
    EXPECT_EQ(rel->Open(), 0);
  }
  ~OpenTable() {
    if (rel) {
      EXPECT_EQ(rel->Close(), 0);
    }
  }

  QlnDataFile::TQlnDataFile& File() { return *rel->DataFile; }
  // Appends a record whose column c holds texts[c - 1] (a text per column
  // from the first; memo and blob columns stay empty).
  int32_t Append(const std::vector<std::string>& texts) {
    auto& f = File();
    EXPECT_EQ(rel->WaitWrite(), 0);
    f.NewDat();
    for (size_t c = 0; c < texts.size(); ++c) f.SetAsString(f.RecBuffer.data(), static_cast<uint16_t>(c + 1), texts[c]);
    const int32_t recNo = f.RecCount + 1;
    EXPECT_EQ(f.WriteRec(recNo), 0);
    f.RecCount = recNo;
    f.CurRecNo = recNo;
    rel->RecordCountChanged();
    EXPECT_EQ(f.DoPutFileSize(), 0);
    EXPECT_EQ(rel->EndWrite(), 0);
    return recNo;
  }

  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
  QlnServices::TQlnServices services;
  std::unique_ptr<QlnRelation::TQlnRelation> rel;
};

}  // namespace qlntest
