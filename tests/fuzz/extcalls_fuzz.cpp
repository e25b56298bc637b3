// Fuzz target: the stream form of the external-call registry. The input is
// a saved function list, loaded into the process-wide registry over a
// registry that holds one function. What must hold: a refused stream leaves
// the registry byte for byte as it was; an accepted one names only
// functions that exist under those names, with signatures that can be
// called and library names that are allowed, saves to a stream that loads
// back to the same bytes; and loading never loads a library.
#include <string>

#include "FuzzSupport.h"
#include "expressions/QlnExtCalls.h"
#include "platform/RtlStreams.h"

namespace {

std::string Saved(const QlnExtCalls::TExternalCalls& Calls) {
  rtl::TMemoryStream s;
  Calls.SaveExtCallsListToFile(s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

bool Load(QlnExtCalls::TExternalCalls& Calls, const void* Data, size_t Size) {
  rtl::TMemoryStream s;
  s.WriteBuffer(Data, static_cast<int32_t>(Size));
  s.SetPosition(0);
  return Calls.LoadExtCallsListFromFile(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  qlnfuzz::Scratch();
  QlnExtCalls::TExternalCalls& calls = *QlnExtCalls::ExternalCalls;
  calls.ClearExtCallsList();
  FUZZ_REQUIRE(calls.AddExtCall("libm.so.6", "cos", "R R"), "registering the baseline");
  const std::string before = Saved(calls);
  const size_t loaded = calls.LoadedLibraries.size();

  if (!Load(calls, data, size)) {
    FUZZ_REQUIRE(Saved(calls) == before, "a refused stream changed the registry");
  } else {
    const QlnExtCalls::TFunctionList& list = calls.Functions;
    for (const auto& n : list.Names) {
      const QlnExtCalls::TFunction* f = list.Function(n.Number);
      FUZZ_REQUIRE(f != nullptr && f->Name == n.Name, "a name without its function");
    }
    for (const auto& f : list.Functions) {
      if (!f) continue;
      FUZZ_REQUIRE(QlnExtCalls::ValidSignature(f->Signature), "a signature that cannot be called");
      FUZZ_REQUIRE(f->ParamCount <= QlnExtCalls::MaxParams, "a stored count above the limit");
      FUZZ_REQUIRE(f->LibraryIndex >= -1 && f->LibraryIndex < static_cast<int32_t>(list.Libraries.size()),
                   "a library index outside the libraries");
      FUZZ_REQUIRE(f->Proc == nullptr, "an address taken over from the stream");
    }
    for (const auto& l : list.Libraries) {
      FUZZ_REQUIRE(QlnExtCalls::ValidLibraryName(l.Name), "a library name that is not allowed");
      FUZZ_REQUIRE(l.Handle == nullptr, "a handle taken over from the stream");
    }
    const std::string saved = Saved(calls);
    FUZZ_REQUIRE(Load(calls, saved.data(), saved.size()), "a saved list is refused");
    FUZZ_REQUIRE(Saved(calls) == saved, "a saved list loads back differently");
  }
  FUZZ_REQUIRE(calls.LoadedLibraries.size() == loaded, "loading a stream loaded a library");
  calls.ClearExtCallsList();
  return 0;
}
