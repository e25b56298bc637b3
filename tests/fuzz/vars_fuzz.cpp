// Fuzz target: the variable store's memory files. The input is a steering
// byte (bit 0: a procedure file, else a variable file) followed by the
// memory file. A file the store reads must write back to bytes that read
// again into the same bytes, and every array it holds must hand out element
// addresses inside its memory; a file it refuses must leave the store as it
// was.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QlnRamFiles.h"
#include "foundation/QlnVars.h"

namespace {

using QlnRamFiles::RamFile;
using QlnRamFiles::RamFileResult;
using QlnVars::TQlnVariables;

struct Store {
  QlnStack::TQlnStack stack;
  QlnSort::TQlnSorter sorter{stack};
  TQlnVariables vars{stack, sorter};
};

int16_t Load(TQlnVariables& vars, bool procedures, const uint8_t* data, size_t size) {
  RamFile f;
  f.Buffer = std::make_unique<uint8_t[]>(size + 1);
  if (size > 0) std::memcpy(f.Buffer.get(), data, size);
  f.Size = static_cast<int32_t>(size);
  f.Current = f.Buffer.get();
  f.IsOpen = true;
  RamFileResult = 0;
  return procedures ? vars.VarReadProcedures(f) : vars.VarReadVariables(f);
}

std::string Save(const TQlnVariables& vars, bool procedures) {
  RamFile f;
  RamFileResult = 0;
  QlnRamFiles::RewriteRamFile(f, qlnfuzz::ScratchFile("saved.bin"));
  const int16_t r = procedures ? vars.VarWriteProcedures(f) : vars.VarWriteVariables(f);
  std::string bytes(reinterpret_cast<const char*>(f.Buffer.get()), static_cast<size_t>(f.Position));
  QlnRamFiles::CloseRamFile(f);
  FUZZ_REQUIRE(r == 0, "a store read from a memory file cannot be written back");
  return bytes;
}

// The element at the highest indices (as far as 16-bit indices reach) lies
// inside the array's memory.
void CheckArray(const TQlnVariables& vars, uint16_t no) {
  const int32_t dims = vars.VarGetArrayDim(no);
  std::vector<uint16_t> indices;
  for (int32_t d = 1; d <= dims; ++d)
    indices.push_back(static_cast<uint16_t>(std::min<int32_t>(vars.GetArrayDim(static_cast<uint16_t>(d), no), 65535)));
  uint8_t* address = nullptr;
  const int16_t type = vars.GetArrayVar(no, true, address, indices);
  if (type < 0 || type == QlnVars::dtBits) return;
  const auto* array = dynamic_cast<const QlnVars::TQlnArrayVariable*>(vars.VarGetVariable(no));
  FUZZ_REQUIRE(array != nullptr, "an array entry holds no array");
  const int64_t slot = array->SlotSize();
  const int64_t bytes = int64_t{array->ElementCount()} * slot;
  FUZZ_REQUIRE(address >= array->Memory && address + slot <= array->Memory + bytes,
               "an array hands out an element address outside its memory");
  volatile uint8_t touch = address[slot - 1];  // the sanitizers check the address too
  (void)touch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlnfuzz::Scratch();
  qlnfuzz::Input input(data, size);
  const bool procedures = (input.Byte() & 1) != 0;

  Store store;
  TQlnVariables& vars = store.vars;
  const uint16_t keep = vars.NewConstant("Keep", QlnVars::dtReal, 8.0);
  vars.NewJob("Old", 1, 0, 0);
  if (Load(vars, procedures, input.Rest(), input.RestSize()) != 0) {
    if (procedures) {
      FUZZ_REQUIRE(vars.GetJobCount() == 1 && vars.JobNr("Old") == 1, "a refused procedure file changed the jobs");
    } else {
      FUZZ_REQUIRE(vars.VarGetCountVariables() == 2 && vars.VarNr("Keep") == keep,
                   "a refused variable file changed the variables");
    }
    return 0;
  }
  if (!procedures)
    for (uint16_t no = 2; no <= vars.VarGetCountVariables(); ++no)
      if (vars.VarIsArray(no) && vars.VarGetVariable(no) != nullptr) CheckArray(vars, no);

  const std::string saved = Save(vars, procedures);
  Store again;
  FUZZ_REQUIRE(Load(again.vars, procedures, reinterpret_cast<const uint8_t*>(saved.data()), saved.size()) == 0,
               "a store written back cannot be read again");
  FUZZ_REQUIRE(Save(again.vars, procedures) == saved, "a store read back writes other bytes");
  return 0;
}
