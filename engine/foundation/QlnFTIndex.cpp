/*
 * Keeps the full-text index definitions of a data file in numbered slots and stores them in a
 * companion ".qlf" file. Saving turns the occupied slots into one byte string and writes it in
 * chunks; loading reads the file whole and hands it to the parser, which mirrors the writer field
 * by field, so a layout change must be made on both sides. The slots own the definitions, and
 * pointers handed out stay valid only until the slots are cleared or replaced by a successful
 * parse.
 */
#include "QlnFTIndex.h"

#include <algorithm>
#include <atomic>

#include "QlnFile.h"
#include "QlnResult.h"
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

constexpr std::string_view Signature = "QLF1";
// The writer cuts texts to these limits and the reader rejects longer ones. MaxText is also the
// largest length a one-byte prefix can hold, which the ContraIndex words rely on.
constexpr size_t MaxFieldsText = 4096;
constexpr size_t MaxText = 255;
constexpr int32_t MaxFileSize = 1 << 24;

// Writes the low byte first whatever the machine's byte order: 258 in two bytes becomes 02 01.
// Bits above the given width are dropped, so callers bound the value beforehand.
void Put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The length prefix holds the size after the cut, so the reader stays in step even when a text was
// shortened.
void PutText(std::string& out, const std::string& text, size_t max, int lengthBytes) {
  const size_t n = std::min(text.size(), max);
  Put(out, static_cast<uint32_t>(n), lengthBytes);
  out.append(text, 0, n);
}

// Reads the layout from a byte string; every read is checked against its end.
class TReader {
 public:
  explicit TReader(std::string_view bytes) : bytes_(bytes) {}
  bool Get(uint32_t& value, int bytes) {
    // pos_ never passes the end, so this unsigned subtraction cannot wrap.
    if (bytes_.size() - pos_ < static_cast<size_t>(bytes)) return false;
    value = 0;
    // Going through uint8_t keeps a byte of 0x80 or above from being sign-extended into the higher
    // bits.
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
    pos_ += static_cast<size_t>(bytes);
    return true;
  }
  bool GetText(std::string& text, size_t max, int lengthBytes) {
    uint32_t n = 0;
    if (!Get(n, lengthBytes) || n > max || bytes_.size() - pos_ < n) return false;
    text.assign(bytes_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

// Carries over the build state along with the definition, so the target counts as built exactly
// when the source does.
void TFullTextIndex::Assign(const TFullTextIndex& source) {
  RelationField = source.RelationField;
  IndexedFields = source.IndexedFields;
  KeywordTable = source.KeywordTable;
  ExtraWordChars = source.ExtraWordChars;
  MaxFrequency = source.MaxFrequency;
  SetContraIndex(source.ContraIndex);
  Options = source.Options;
  Built = source.Built;
  BuiltRecordCount = source.BuiltRecordCount;
  BuiltNextRecordId = source.BuiltNextRecordId;
}

// Takes the lowest free slot; nullptr means that none is left. The collection keeps ownership of
// the result.
TFullTextIndex* TFullTextIndexes::CreateNewFullTextIndex() {
  auto free = std::find(slots_.begin(), slots_.end(), nullptr);
  if (free == slots_.end()) return nullptr;
  *free = std::make_unique<TFullTextIndex>();
  return free->get();
}

// The comparison is exact, including case; if two slots carry the same name, the lower one is
// found.
TFullTextIndex* TFullTextIndexes::FindFullTextIndex(const std::string& name) const {
  for (const auto& slot : slots_)
    if (slot != nullptr && slot->RelationField == name) return slot.get();
  return nullptr;
}

uint16_t TFullTextIndexes::GetFullTextIndexCount() const {
  return static_cast<uint16_t>(std::count_if(slots_.begin(), slots_.end(),
                                             [](const auto& slot) { return slot != nullptr; }));
}

// Slot numbers start at 1, as in the stored layout; an unoccupied slot gives nullptr.
TFullTextIndex* TFullTextIndexes::Slot(int slot) const {
  rtl::Assert(slot >= 1 && slot <= MaxFullTextIndexes, "QlnFTIndex");
  return slots_[static_cast<size_t>(slot - 1)].get();
}

void TFullTextIndexes::Clear() {
  for (auto& slot : slots_) slot.reset();
}

std::string TFullTextIndexes::Serialize() const {
  if (GetFullTextIndexCount() == 0) return {};
  std::string out(Signature);
  Put(out, GetFullTextIndexCount(), 2);
  for (int i = 0; i < MaxFullTextIndexes; ++i) {
    const TFullTextIndex* d = slots_[static_cast<size_t>(i)].get();
    if (d == nullptr) continue;
    // The slot number is stored because gaps are skipped: with slots 1 and 3 occupied, the count
    // is 2 and the third definition must return to slot 3.
    Put(out, static_cast<uint32_t>(i + 1), 1);
    PutText(out, d->RelationField, MaxText, 2);
    PutText(out, d->IndexedFields, MaxFieldsText, 2);
    PutText(out, d->KeywordTable, MaxText, 2);
    PutText(out, d->ExtraWordChars, MaxText, 2);
    Put(out, static_cast<uint32_t>(d->MaxFrequency), 4);
    Put(out, d->Options, 2);
    // The word count has a two-byte field, so words past 65535 are left out.
    const size_t words = std::min<size_t>(d->ContraIndex.size(), 65535);
    Put(out, static_cast<uint32_t>(words), 2);
    for (size_t w = 0; w < words; ++w) PutText(out, d->ContraIndex[w], MaxText, 1);
    Put(out, d->Built ? 1 : 0, 1);
    Put(out, static_cast<uint32_t>(d->BuiltRecordCount), 4);
    Put(out, static_cast<uint32_t>(d->BuiltNextRecordId), 4);
  }
  return out;
}

bool TFullTextIndexes::Parse(std::string_view bytes) {
  // Serialize gives an empty string for no definitions; here it is accepted and leaves the slots
  // as they are.
  if (bytes.empty()) return true;
  if (bytes.substr(0, Signature.size()) != Signature) return false;
  TReader r(bytes.substr(Signature.size()));
  uint32_t count = 0;
  if (!r.Get(count, 2) || count > MaxFullTextIndexes) return false;
  // Definitions are collected here first, so a text rejected halfway leaves slots_ untouched.
  std::array<std::unique_ptr<TFullTextIndex>, MaxFullTextIndexes> read;
  uint32_t lastSlot = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t slot = 0, frequency = 0, options = 0, words = 0, built = 0, records = 0, nextId = 0;
    auto d = std::make_unique<TFullTextIndex>();
    // Slot numbers must rise strictly. Starting from lastSlot 0, this rejects slot 0 and
    // duplicates and keeps the index slot - 1 within the array.
    if (!r.Get(slot, 1) || slot <= lastSlot || slot > MaxFullTextIndexes) return false;
    lastSlot = slot;
    if (!r.GetText(d->RelationField, MaxText, 2) || !r.GetText(d->IndexedFields, MaxFieldsText, 2) ||
        !r.GetText(d->KeywordTable, MaxText, 2) || !r.GetText(d->ExtraWordChars, MaxText, 2) ||
        !r.Get(frequency, 4) || !r.Get(options, 2) || !r.Get(words, 2))
      return false;
    for (uint32_t w = 0; w < words; ++w) {
      std::string word;
      if (!r.GetText(word, MaxText, 1)) return false;
      d->ContraIndex.push_back(std::move(word));
    }
    if (!r.Get(built, 1) || built > 1 || !r.Get(records, 4) || !r.Get(nextId, 4)) return false;
    d->MaxFrequency = static_cast<int32_t>(frequency);
    d->Options = static_cast<uint16_t>(options);
    d->Built = built == 1;
    d->BuiltRecordCount = static_cast<int32_t>(records);
    d->BuiltNextRecordId = static_cast<int32_t>(nextId);
    read[slot - 1] = std::move(d);
  }
  // Bytes left over after the last definition make the whole text invalid.
  if (!r.AtEnd()) return false;
  slots_ = std::move(read);
  return true;
}

// Answers 0 in every case: a file that cannot be opened, read or parsed leaves the collection
// without definitions. The slots must be empty on entry.
int16_t TFullTextIndexes::LoadFullTextFile(vlFileSystem::TvlFileSystem& fileSystem,
                                           const std::string& dataFileName) {
  rtl::Assert(GetFullTextIndexCount() == 0, "QlnFTIndex");
  QlnStream::TQlnLowFile file(&fileSystem);
  if (file.Reset(FullTextFileName(dataFileName, true), win::fmOpenRead | win::fmShareDenyNone) != 0) return 0;
  const int32_t size = file.Size();
  std::string bytes;
  // Checked before the buffer is sized, so a negative size or one above 16 MiB allocates nothing.
  bool read = size >= 0 && size <= MaxFileSize;
  if (read) bytes.resize(static_cast<size_t>(size));
  for (int32_t at = 0; read && at < size;) {
    // The chunk length is a 16-bit value, so the file is read in pieces: 70000 bytes go as 32768,
    // 32768 and 4464.
    const auto chunk = static_cast<uint16_t>(std::min<int32_t>(size - at, 32768));
    read = file.ReadNBytes(at, chunk, bytes.data() + at, 0) == 0;
    at += chunk;
  }
  QlnResult::Discard(file.Close(), QlnResult::ReadOnlyClose);
  if (read) Parse(bytes);
  return 0;
}

namespace {
std::atomic<uint64_t> savesInProcess{0};
}  // namespace

uint64_t TFullTextIndexes::SavesInProcess() { return savesInProcess.load(); }

int16_t TFullTextIndexes::SaveFullTextFile(vlFileSystem::TvlFileSystem& fileSystem,
                                           const std::string& dataFileName) const {
  // Counted on entry, so failed saves are included.
  ++savesInProcess;
  QlnStream::TQlnLowFile file(&fileSystem);
  int16_t result = file.Rewrite(FullTextFileName(dataFileName, false),
                                win::fmOpenReadWrite | win::fmShareExclusive,
                                {QlnStream::lfrWriteUser});
  const std::string bytes = Serialize();
  // With no definitions there are no bytes and the loop writes nothing. The first write error ends
  // it.
  for (size_t at = 0; result == 0 && at < bytes.size();) {
    const auto chunk = static_cast<uint16_t>(std::min<size_t>(bytes.size() - at, 32768));
    result = file.WriteNBytes(static_cast<int32_t>(at), chunk, bytes.data() + at, 0);
    at += chunk;
  }
  // Close runs even after a failure; its result is reported only if no earlier step failed.
  const int16_t closed = file.Close();
  return result != 0 ? result : closed;
}

}  // namespace QlnFTIndex
