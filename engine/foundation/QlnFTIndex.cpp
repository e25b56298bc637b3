#include "QlnFTIndex.h"

#include <algorithm>

#include "QlnFile.h"
#include "QlnStream.h"
#include "platform/RtlExceptions.h"

namespace QlnFTIndex {

namespace {

// The list file of a data file: in its directory, or in the file system's
// base directory (withDirectory false).
std::string FullTextFileName(const std::string& dataFileName, bool withDirectory) {
  std::string dir, name, ext;
  QlnFile::FSplit(dataFileName, dir, name, ext);
  return (withDirectory ? dir : std::string()) + name + ".qlf";
}

}  // namespace

void TFullTextIndex::Assign(const TFullTextIndex& source) {
  RelationField = source.RelationField;
  IndexedFields = source.IndexedFields;
  KeywordTable = source.KeywordTable;
  MaxFrequency = source.MaxFrequency;
  SetContraIndex(source.ContraIndex);
  Options = source.Options;
}

TFullTextIndex* TFullTextIndexes::CreateNewFullTextIndex() {
  auto free = std::find(slots_.begin(), slots_.end(), nullptr);
  if (free == slots_.end()) return nullptr;
  *free = std::make_unique<TFullTextIndex>();
  return free->get();
}

TFullTextIndex* TFullTextIndexes::FindFullTextIndex(const std::string& name) const {
  for (const auto& slot : slots_)
    if (slot != nullptr && slot->RelationField == name) return slot.get();
  return nullptr;
}

uint16_t TFullTextIndexes::GetFullTextIndexCount() const {
  return static_cast<uint16_t>(std::count_if(slots_.begin(), slots_.end(),
                                             [](const auto& slot) { return slot != nullptr; }));
}

TFullTextIndex* TFullTextIndexes::Slot(int slot) const {
  rtl::Assert(slot >= 1 && slot <= MaxFullTextIndexes, "QlnFTIndex");
  return slots_[static_cast<size_t>(slot - 1)].get();
}

void TFullTextIndexes::Clear() {
  for (auto& slot : slots_) slot.reset();
}

int16_t TFullTextIndexes::LoadFullTextFile(vlFileSystem::TvlFileSystem& fileSystem,
                                           const std::string& dataFileName) {
  rtl::Assert(GetFullTextIndexCount() == 0, "QlnFTIndex");
  QlnStream::TQlnLowFile file(&fileSystem);
  if (file.Reset(FullTextFileName(dataFileName, true), win::fmOpenRead | win::fmShareDenyNone) == 0)
    file.Close();
  return 0;
}

int16_t TFullTextIndexes::SaveFullTextFile(vlFileSystem::TvlFileSystem& fileSystem,
                                           const std::string& dataFileName) const {
  QlnStream::TQlnLowFile file(&fileSystem);
  int16_t result = file.Rewrite(FullTextFileName(dataFileName, false),
                                win::fmOpenReadWrite | win::fmShareExclusive,
                                {QlnStream::lfrWriteUser});
  file.Close();
  return result;
}

}  // namespace QlnFTIndex
