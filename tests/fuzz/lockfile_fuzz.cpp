// Fuzz target: reading a lock file without logging in (QlnNet's
// ReadLockFile). The input is the lock file. The answer must be the number
// of whole session records the file holds (at most 999), the state must
// come from the first 15 bytes when the file has them, every copied entry
// must hold exactly its record's fields, and no other entry may change.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "foundation/QlnNet.h"

namespace {

using QlnNet::NetRecSize;
using QlnNet::StateSize;
using QlnNet::TNetRec;
using QlnNet::TNetState;
using QlnNet::TQlnTableUsage;
using QlnNet::TQlnTableUser;

// A usage record whose every field says "not written".
void Poison(TQlnTableUsage& usage) {
  usage.Sema = usage.UpdateCounter = usage.Users = usage.Waiters = usage.WaitingWriters = -77;
  usage.AutoFlag = usage.MemoFlag = 77;
  for (TQlnTableUser& u : usage.Entries) {
    u.UserName = "untouched";
    u.UserId = 77;
    u.Active = 77;
    u.HoldsAuto = u.HoldsMemo = true;
    u.Sema = u.Countdown = u.EditRecord = -77;
  }
}

bool Untouched(const TQlnTableUser& u) {
  return u.UserName.View() == "untouched" && u.UserId == 77 && u.Active == 77 && u.HoldsAuto && u.HoldsMemo &&
         u.Sema == -77 && u.Countdown == -77 && u.EditRecord == -77;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qlnfuzz::ScratchFile("fuzz.net");
  qlnfuzz::WriteFile(path, data, size);
  static TQlnTableUsage usage;  // too large for the stack of every run
  Poison(usage);
  const int32_t answer = QlnNet::ReadLockFile(path, usage, 0);

  const int64_t records = size < static_cast<size_t>(StateSize) ? 0 : (static_cast<int64_t>(size) - StateSize) / NetRecSize;
  const int64_t expected = records < 999 ? records : 999;
  FUZZ_REQUIRE(answer == expected, "the answer is not the number of whole records (at most 999)");
  if (size >= static_cast<size_t>(StateSize)) {
    TNetState state;
    std::memcpy(&state, data, sizeof state);
    FUZZ_REQUIRE(usage.Sema == state.Sema && usage.UpdateCounter == state.UpdateCounter &&
                     usage.Users == state.Users && usage.Waiters == state.Waiters &&
                     usage.WaitingWriters == state.WaitingWriters && usage.AutoFlag == state.AutoFlag &&
                     usage.MemoFlag == state.MemoFlag,
                 "the state differs from the file's first 15 bytes");
  } else {
    FUZZ_REQUIRE(usage.Sema == -77 && usage.UpdateCounter == -77 && usage.AutoFlag == 77,
                 "a file without a whole state changed the state");
  }
  FUZZ_REQUIRE(Untouched(usage.Entries[0]), "the first entry was changed");
  for (int64_t k = 0; k < expected; ++k) {
    TNetRec rec;
    std::memcpy(&rec, data + QlnNet::NetRecPos(static_cast<int32_t>(k)), sizeof rec);
    const TQlnTableUser& u = usage.Entries[static_cast<size_t>(k + 1)];
    FUZZ_REQUIRE(u.UserName.View() == rec.UserName.View() && u.UserId == rec.UserId && u.Active == rec.Active &&
                     u.HoldsAuto == (rec.Flag == QlnNet::F_Auto) && u.HoldsMemo == (rec.Flag == QlnNet::F_Memo) &&
                     u.Sema == rec.Sema && u.Countdown == rec.Countdown && u.EditRecord == rec.EditRecord,
                 "an entry differs from its record");
  }
  for (size_t k = static_cast<size_t>(expected) + 1; k < usage.Entries.size(); ++k)
    FUZZ_REQUIRE(Untouched(usage.Entries[k]), "an entry beyond the records was changed");
  return 0;
}
