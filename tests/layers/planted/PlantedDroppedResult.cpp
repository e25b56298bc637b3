// Planted for the unused-result check (cmake/check_unused_results.py): the
// result of a [[nodiscard]] virtual function dropped through a reference
// (line 20) and through a pointer (line 21), which g++ lets pass, and
// results cast away to void (lines 23 and 25-26), which clang lets pass;
// the result kept (line 22), dropped with a reason (line 24) and a cast of
// what is no call (line 27) are not findings.
struct TPlantedFile {
  virtual ~TPlantedFile() = default;
  [[nodiscard]] virtual int Close() { return 0; }
};

struct TPlantedDerived : TPlantedFile {
  [[nodiscard]] int Close() override { return -3; }
};

template <class T, int N>
void PlantedDiscard(const T&, const char (&)[N]) {}

int PlantedUse(TPlantedFile& file, TPlantedFile* other, int unused) {
  file.Close();
  other->Close();
  const int kept = file.Close();
  static_cast<void>(other->Close());
  PlantedDiscard(other->Close(), "the reason it may go");
  static_cast<void>(
      file.Close());
  static_cast<void>(unused);
  return kept;
}
