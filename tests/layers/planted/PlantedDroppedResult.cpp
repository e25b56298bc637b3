// Planted for the unused-result check (cmake/check_unused_results.py): the
// result of a [[nodiscard]] virtual function dropped through a reference
// (line 15) and through a pointer (line 16), which g++ lets pass; the
// results kept or cast away (lines 17 and 18) are not findings.
struct TPlantedFile {
  virtual ~TPlantedFile() = default;
  [[nodiscard]] virtual int Close() { return 0; }
};

struct TPlantedDerived : TPlantedFile {
  [[nodiscard]] int Close() override { return -3; }
};

int PlantedUse(TPlantedFile& file, TPlantedFile* other) {
  file.Close();
  other->Close();
  const int kept = file.Close();
  static_cast<void>(other->Close());
  return kept;
}
