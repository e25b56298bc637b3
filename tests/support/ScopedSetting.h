// A process-wide setting changed for the span of a test: the value it had
// comes back when the object goes, also when the test fails.
#pragma once

namespace qlntest {

template <class T>
class ScopedSetting {
 public:
  // Reads the setting with get and sets it to value through set.
  ScopedSetting(T (*get)(), void (*set)(T), T value) : set_(set), saved_(get()) { set_(value); }
  ~ScopedSetting() { set_(saved_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  void (*set_)(T);
  T saved_;
};

}  // namespace qlntest
