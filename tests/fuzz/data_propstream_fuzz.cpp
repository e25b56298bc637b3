// Fuzz target: the property-stream reader of the data-access framework. The
// input is the text of a form, read into a component whose class has a
// property of every kind, an extra property and registered owned classes.
// For every text
// - the read either succeeds or raises the framework's exceptions; after a
//   failure the component owns nothing and carries no stream state;
// - after a success, the text written from the component reads back into a
//   fresh component that writes exactly the same text.
#include <string>

#include "FuzzSupport.h"
#include "StreamTestClasses.h"
#include "platform/data/PropertyStreams.h"

using streamtest::TTestComponent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (streamtest::RegisterTestClasses(), true);
  (void)registered;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TTestComponent form(nullptr);
  try {
    data::ReadComponentText(text, form);
  } catch (const rtl::Exception&) {
    FUZZ_REQUIRE(form.ComponentCount() == 0, "a failed read left components behind");
    FUZZ_REQUIRE(!form.InState(data::csLoading) && !form.InState(data::csReading), "a failed read left the stream state");
    return 0;
  }
  FUZZ_REQUIRE(!form.InState(data::csLoading), "a read component is still loading");
  std::string written = data::WriteComponentText(form);
  TTestComponent copy(nullptr);
  try {
    data::ReadComponentText(written, copy);
  } catch (const rtl::Exception&) {
    FUZZ_REQUIRE(false, "a written text does not read back");
  }
  FUZZ_REQUIRE(data::WriteComponentText(copy) == written, "a text read back writes differently");
  return 0;
}
