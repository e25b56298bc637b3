/*
 * Reads and writes dBase tables with their memo files, and converts them to and from the program's
 * own data files. A TDBaseFile carries the state between calls: the raw header, the field list,
 * one current record, a read-ahead cache and the appended records not yet on disk. Reading goes
 * DbfOpenTable, DbfReadRecord, DbfGetString. Writing needs a structure copied in first, then
 * DbfCreateTable, and per record DbfNewRecord, DbfSetString and DbfWriteRecord, until
 * DbfCloseTable writes what is still buffered. Dat2Dbf, Dbf2Dat and the TDBaseTable class all run
 * on these functions, which answer 0 for success and a code otherwise.
 */
#include "QlnDBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "platform/RtlExceptions.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace QlnDBase {

namespace dt = QlnDataFile;
using QlnExtTable::ETable;

namespace {

constexpr const char* Unit = "QlnDBase";
// Follows the last record of a table; in created memo files it also ends the text and fills the
// rest of the block.
constexpr uint8_t kEndOfFile = 0x1A;
// Stands in the header where the next field descriptor would begin and so ends the list.
constexpr uint8_t kTerminator = 0x0D;
// Appended records are written once this many bytes are buffered; records
// are read ahead in pieces of at most this many bytes.
constexpr size_t kChunk = 60000;
// The share-everything read mode of the platform's open.
constexpr uint8_t kReadShared = win::fmOpenRead | win::fmShareDenyNone;
// Used for files being created: nobody else may open them until they are closed.
constexpr uint8_t kReadWriteExclusive = win::fmOpenReadWrite | win::fmShareExclusive;

// Numbers are put together byte by byte, so neither the alignment of p nor the byte order of the
// machine matters.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift; as a plain int, a value of 80h or more
// would be shifted into the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// High byte first, the order in which FoxPro memo files store their lengths; the table header uses
// U16 and U32.
uint32_t U32BE(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  // Low byte first: 01020304h is stored as 04 03 02 01.
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Removes blanks only, no tabs or zero bytes. The result points into the caller's text and must
// not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// An empty text is no number and answers false, so callers need no separate test before
// converting.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Name with its extension replaced by ext (given without the dot).
std::string WithExtension(const std::string& name, std::string_view ext) {
  // FSplit puts the old extension into current, which is then dropped.
  std::string dir, base, current;
  QlnFile::FSplit(name, dir, base, current);
  return dir + base + "." + std::string(ext);
}

// Reads count bytes at pos of a stream in pieces of at most 65535.
int16_t ReadAt(QlnStream::TQlnStream& s, int64_t pos, size_t count, uint8_t* buffer) {
  // ReadNBytes takes a 16-bit count and a 32-bit position, hence the pieces: 100000 bytes are read
  // as 65535 and then 34465. The first failing piece ends the loop with its code, and the buffer
  // may then be partly filled.
  while (count > 0) {
    if (pos > INT32_MAX) return -QlnStream::secRead;
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(count, 65535));
    if (int16_t r = s.ReadNBytes(static_cast<int32_t>(pos), n, buffer, 0); r != 0) return r;
    pos += n;
    buffer += n;
    count -= n;
  }
  return 0;
}

int16_t WriteAt(QlnStream::TQlnStream& s, int64_t pos, size_t count, const uint8_t* buffer) {
  while (count > 0) {
    // Tests the end of the whole remaining span, not just of the next piece, so a write that would
    // pass the 32-bit limit is refused before its first byte goes out.
    if (pos + static_cast<int64_t>(count) > INT32_MAX) return -QlnStream::secWrite;
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(count, 65535));
    if (int16_t r = s.WriteNBytes(static_cast<int32_t>(pos), n, buffer, 0); r != 0) return r;
    pos += n;
    buffer += n;
    count -= n;
  }
  return 0;
}

// --- Memo files

// Opens the memo file of a table being read and reads its header.
void LookUpMemo(TDBaseFile& file) {
  // Set before anything is tried, so a missing memo file is searched for once per table. MemoKind
  // then stays None, and ReadMemo fails for every memo other than block 0.
  file.MemoLookedUp = true;
  const bool foxPro = file.Version() == 0xF5;
  // Both extensions are tried, the one usual for the version first. The kind of memo file then
  // follows from the extension that was found, not from the version alone.
  const char* const order[2] = {foxPro ? "FPT" : "DBT", foxPro ? "DBT" : "FPT"};
  for (const char* ext : order) {
    if (file.Memo.Reset(WithExtension(file.FileName, ext), kReadShared) != 0) continue;
    // Starts out as zeros, so a file shorter than 32 bytes leaves the missing header bytes 0
    // instead of undefined.
    std::array<uint8_t, 32> h{};
    const int32_t size = file.Memo.Size();
    if (size < 0 || file.Memo.ReadNBytes(0, static_cast<uint16_t>(std::min<int32_t>(size, 32)), h.data(), 0) != 0) {
      QlnResult::Discard(file.Memo.Close(), QlnResult::ReadOnlyClose);
      continue;
    }
    file.MemoSize = size;
    if (std::string_view(ext) == "FPT") {
      file.MemoKind = TMemoKind::FoxPro;
      // Stored high byte first: 00 40 means blocks of 64 bytes. A length of 0 is accepted here and
      // reported as damage by ReadMemo.
      file.MemoBlockLength = static_cast<uint32_t>(h[6] << 8 | h[7]);
    } else if ((file.Version() & 0x7F) == 0x0B) {
      // Masking off the top bit makes 8Bh, a table with memos, match 0Bh.
      file.MemoKind = TMemoKind::DBase4;
      file.MemoBlockLength = U16(h.data() + 20) != 0 ? U16(h.data() + 20) : 512;
    } else {
      file.MemoKind = TMemoKind::DBase3;
      file.MemoBlockLength = 512;
    }
    return;
  }
}

// Reads the memo at block b into text.
int16_t ReadMemo(TDBaseFile& file, uint32_t b, std::string& text) {
  text.clear();
  // Block 0 holds the memo file's own header, so the number 0 in a record means an empty memo and
  // needs no memo file at all.
  if (b == 0) return 0;
  if (!file.MemoLookedUp) LookUpMemo(file);
  if (file.MemoKind == TMemoKind::None) return -QlnStream::secRead;
  if (file.MemoBlockLength == 0) return dbfDamaged;
  // Computed in 64 bits, since a block number from a damaged record times the block length can
  // exceed 32 bits.
  const int64_t pos = int64_t{b} * file.MemoBlockLength;
  if (pos >= file.MemoSize) return dbfDamaged;
  int64_t start = pos;
  int64_t length = -1;  // unknown: up to the end mark
  if (file.MemoKind == TMemoKind::FoxPro || file.MemoKind == TMemoKind::DBase4) {
    uint8_t h[8];
    // These two kinds put 8 bytes in front of the text, which have to fit into the file before
    // they are read.
    if (pos + 8 > file.MemoSize) return dbfDamaged;
    if (int16_t r = ReadAt(file.Memo, pos, 8, h); r != 0) return r;
    if (file.MemoKind == TMemoKind::FoxPro) {
      length = U32BE(h + 4);
    } else {
      // The dBase IV length counts its own 8 leading bytes: 13 stands for a text of 5. Anything
      // below 8 would come out negative and is refused.
      if (h[0] != 0xFF || h[1] != 0xFF || h[2] != 0x08 || h[3] != 0x00 || U32(h + 4) < 8) return dbfDamaged;
      length = int64_t{U32(h + 4)} - 8;
    }
    start = pos + 8;
    // Tested before the resize, so a damaged length cannot ask for more than MaxMemoLength bytes
    // of memory or for bytes behind the end of the file.
    if (length > MaxMemoLength || start + length > file.MemoSize) return dbfDamaged;
    text.resize(static_cast<size_t>(length));
    return ReadAt(file.Memo, start, static_cast<size_t>(length), reinterpret_cast<uint8_t*>(text.data()));
  }
  // dBase III: up to the first 1Ah or 00h, or the end of the file.
  uint8_t block[512];
  // No length is stored for this kind, so the text is collected in pieces of up to 512 bytes until
  // a mark turns up. Reaching the end of the file without one is accepted too.
  for (int64_t at = start; at < file.MemoSize;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof block, file.MemoSize - at));
    if (int16_t r = ReadAt(file.Memo, at, n, block); r != 0) return r;
    for (size_t k = 0; k < n; ++k) {
      if (block[k] == kEndOfFile || block[k] == 0) return 0;
      text.push_back(static_cast<char>(block[k]));
    }
    if (text.size() > static_cast<size_t>(MaxMemoLength)) return dbfDamaged;
    at += static_cast<int64_t>(n);
  }
  return 0;
}

// Writes text as a new memo of a created ".dbt"; b its first block.
int16_t WriteMemo(TDBaseFile& file, std::string_view text, uint32_t& b) {
  // A 00h or 1Ah inside the text would end it early when ReadMemo reads it back, so such texts are
  // refused rather than cut.
  if (text.size() > static_cast<size_t>(MaxMemoLength) || text.find('\0') != std::string_view::npos ||
      text.find(static_cast<char>(kEndOfFile)) != std::string_view::npos)
    return dbfValueDoesNotFit;
  if (file.MemoKind == TMemoKind::None || !file.MemoWriting) return -QlnStream::secWrite;
  // The text, 1Ah 1Ah, then 1Ah to the end of the block.
  const size_t blocks = (text.size() + 2 + file.MemoBlockLength - 1) / file.MemoBlockLength;
  // Keeps the end of the new memo within the 32-bit positions of the stream; dividing the limit
  // avoids a product that could overflow.
  if (int64_t{file.NextMemoBlock} + static_cast<int64_t>(blocks) > INT32_MAX / file.MemoBlockLength)
    return -QlnStream::secWrite;
  // Filling everything with 1Ah first supplies both the end marks and the padding once the text is
  // copied over the front.
  std::vector<uint8_t> bytes(blocks * file.MemoBlockLength, kEndOfFile);
  std::memcpy(bytes.data(), text.data(), text.size());
  b = file.NextMemoBlock;
  if (int16_t r = WriteAt(file.Memo, int64_t{b} * file.MemoBlockLength, bytes.size(), bytes.data()); r != 0)
    return r;
  // Moves on only after a successful write, so the blocks of a failed one are used again. The
  // number reaches the memo file's header in DbfCloseTable.
  file.NextMemoBlock += static_cast<uint32_t>(blocks);
  return 0;
}

// --- Records

int16_t FlushPending(TDBaseFile& file) {
  if (file.Pending.empty()) return 0;
  // The record count already includes the pending records, so end lies behind the last of them and
  // their place is found by counting back. With a header of 97, records of 20 and a count of 5,
  // two pending records give end 197 and start 157.
  const int64_t end = file.HeaderLength() + int64_t{file.RecordCount()} * file.RecordLength();
  const int64_t at = end - static_cast<int64_t>(file.Pending.size());
  // The mark lands at end, which is where the next flush begins, so later records overwrite it and
  // one mark remains at the end of the table.
  file.Pending.push_back(kEndOfFile);
  int16_t r = WriteAt(file.Data, at, file.Pending.size(), file.Pending.data());
  // Emptied after a failed write as well: the buffer now ends with the 1Ah mark, and another
  // append behind it would shift the records.
  file.Pending.clear();
  // The count goes to disk after the records, so a failed record write does not leave a count
  // there that includes them.
  if (r == 0) r = WriteAt(file.Data, 4, 4, file.Header.data() + 4);
  // DbfReadRecord checks against DataSize, which must therefore grow for the new records to be
  // readable; the 1 is the end mark.
  if (r == 0) file.DataSize = std::max<int64_t>(file.DataSize, end + 1);
  return r;
}

// A plain decimal text (sign, digits, at most f.Decimals digits after a
// point or comma) written exactly, digit for digit: 1 when the text is not
// of that form.
int16_t SetPlainNumber(const TDbfField& f, std::string_view s, uint8_t* dest) {
  // The text must not be empty, as its first character is read at once; SetNumber has dealt with
  // blank texts before.
  size_t p = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') p = 1;
  const size_t intStart = p;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  std::string_view whole = s.substr(intStart, p - intStart), fraction;
  if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
    const size_t fracStart = ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    fraction = s.substr(fracStart, p - fracStart);
  }
  // Exponents, stray characters and surplus decimals end here. The answer 1 is no error but sends
  // SetNumber on to its way through a double, which rounds.
  if (p != s.size() || (whole.empty() && fraction.empty()) || fraction.size() > f.Decimals) return 1;
  while (whole.size() > 1 && whole[0] == '0') whole.remove_prefix(1);
  // Large enough because SetNumber passes at most 256 characters: 256 digits, a point and 255
  // filled-up decimals make 512.
  char out[520];
  size_t n = 0;
  // A zero is written without its sign, so "-0,0" and "0" give the same field contents.
  const bool zero = whole.find_first_not_of('0') == std::string_view::npos &&
                    fraction.find_first_not_of('0') == std::string_view::npos;
  if (negative && !zero) out[n++] = '-';
  if (whole.empty()) out[n++] = '0';
  for (char c : whole) out[n++] = c;
  // Decimals are filled up to the field's count and a comma becomes a point: with 2 decimals "1,5"
  // is written as "1.50".
  if (f.Decimals > 0) {
    out[n++] = '.';
    for (char c : fraction) out[n++] = c;
    for (size_t k = fraction.size(); k < f.Decimals; ++k) out[n++] = '0';
  }
  // Tested before dest is touched, so a number that is too long leaves the old field contents in
  // place. One that fits is set flush right behind blanks.
  if (n > f.Length) return dbfValueDoesNotFit;
  std::memset(dest, ' ', f.Length - n);
  std::memcpy(dest + f.Length - n, out, n);
  return 0;
}

int16_t SetNumber(const TDbfField& f, std::string_view text, uint8_t* dest) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty()) {
    std::memset(dest, ' ', f.Length);
    return 0;
  }
  // The limit protects the fixed buffer in SetPlainNumber; longer texts go straight to the
  // conversion below.
  if (trimmed.size() <= 256)
    if (const int16_t r = SetPlainNumber(f, trimmed, dest); r != 1) return r;
  std::string s(trimmed);
  // A text with both separators, such as "1.234,56", is refused, because which of them marks the
  // decimals is not decided here.
  if (std::count(s.begin(), s.end(), ',') + std::count(s.begin(), s.end(), '.') > 1) return dbfValueDoesNotFit;
  std::replace(s.begin(), s.end(), ',', '.');
  // strtod would also take hexadecimal numbers, "inf" and "nan"; the restricted character set
  // keeps these out.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return dbfValueDoesNotFit;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text must have been used, which refuses "1-2", and the value must be finite, which
  // refuses "1e999".
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return dbfValueDoesNotFit;
  char buffer[600];  // a finite double with up to 255 decimals needs at most 567
  // Rounds to the field's decimals: with 2 of them "1.239" becomes "1.24". The answer is the full
  // length needed, so the next test catches any number wider than the field.
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", f.Decimals, v);
  if (n < 0 || n > f.Length) return dbfValueDoesNotFit;
  std::string out(buffer, static_cast<size_t>(n));
  if (out.find_first_not_of("-0.") == std::string::npos && out[0] == '-') out.erase(0, 1);  // "-0.00"
  std::memset(dest, ' ', f.Length);
  std::memcpy(dest + f.Length - out.size(), out.data(), out.size());
  return 0;
}

// "d.m.yyyy" (one or two digits for day and month) as yyyymmdd.
bool DateDigits(std::string_view s, char* out) {
  // Needs two points. Without a first one there is no second search, and p2 takes over the
  // not-found value.
  const size_t p1 = s.find('.');
  const size_t p2 = p1 == std::string_view::npos ? p1 : s.find('.', p1 + 1);
  if (p2 == std::string_view::npos) return false;
  const std::string_view d = s.substr(0, p1), m = s.substr(p1 + 1, p2 - p1 - 1), y = s.substr(p2 + 1);
  if (!AllDigits(d) || !AllDigits(m) || !AllDigits(y) || d.size() > 2 || m.size() > 2 || y.size() != 4) return false;
  const int day = std::atoi(std::string(d).c_str()), month = std::atoi(std::string(m).c_str());
  if (day < 1 || day > 31 || month < 1 || month > 12) return false;
  // "5.3.1999" becomes "19990305". The precision in %.4s matters because y is a view without a
  // terminating zero; out needs 9 bytes, one of them for the zero that snprintf adds.
  std::snprintf(out, 9, "%.4s%02d%02d", y.data(), month, day);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDBaseFile

uint32_t TDBaseFile::RecordCount() const { return U32(Header.data() + 4); }
// The count is kept in the raw header bytes alone, so FlushPending can write bytes 4 to 7 to the
// file just as they are.
void TDBaseFile::SetRecordCount(uint32_t count) { PutU32(Header.data() + 4, count); }
uint16_t TDBaseFile::HeaderLength() const { return U16(Header.data() + 8); }
uint16_t TDBaseFile::RecordLength() const { return U16(Header.data() + 10); }

TDBaseFile::~TDBaseFile() {
  // For a table being written this still writes the buffered records, but an error is lost here.
  // Callers who need to know call DbfCloseTable themselves.
  if (Data.IsOpen || Memo.IsOpen) QlnResult::Discard(DbfCloseTable(*this), QlnResult::EarlierFailure);
}

// ---------------------------------------------------------------------------
// Opening and creating

int16_t DbfOpenTable(const std::string& name, TDBaseFile& file) {
  // Closing also empties the field list, to which the loop below only adds.
  QlnResult::Discard(DbfCloseTable(file), "the files of a use before are that use's");
  file.FileName = name;
  file.Writing = false;
  if (int16_t r = file.Data.Reset(name, kReadShared); r != 0) return r;
  // From here on the data file is open, so every failure leaves through fail, which closes it and
  // clears the partly built state.
  const auto fail = [&](int16_t code) {
    QlnResult::Discard(DbfCloseTable(file), QlnResult::EarlierFailure);
    return code;
  };
  const int32_t size = file.Data.Size();
  // A negative size is an error code and is passed on as one.
  if (size < 0) return fail(static_cast<int16_t>(size));
  file.DataSize = size;
  if (size < 32) return fail(dbfDamaged);
  if (int16_t r = file.Data.ReadNBytes(0, 32, file.Header.data(), 0); r != 0) return fail(r);
  // CopyColumns produces only 03h and 83h; the other two versions can be read but are not created.
  switch (file.Version()) {
    case 0x03:
    case 0x83:
    case 0x8B:
    case 0xF5:
      break;
    default:
      return fail(dbfUnsupportedVersion);
  }
  const uint16_t headerLength = file.HeaderLength();
  // The least possible header is the 32 fixed bytes and one more; the upper bound keeps the
  // descriptor read within the file.
  if (headerLength < 33 || headerLength > size) return fail(dbfDamaged);
  std::vector<uint8_t> descriptors(headerLength - 32u);
  if (int16_t r = ReadAt(file.Data, 32, descriptors.size(), descriptors.data()); r != 0) return fail(r);
  // Byte 0 of every record is the deletion mark, so the first field starts at 1.
  uint32_t offset = 1;
  bool terminated = false;
  // Descriptors take 32 bytes each. A header of 97 bytes leaves 65: two descriptors at 0 and 32,
  // and the terminator at 64.
  for (size_t at = 0; at < descriptors.size(); at += 32) {
    if (descriptors[at] == kTerminator) {
      terminated = true;
      break;
    }
    if (at + 32 > descriptors.size()) break;
    const uint8_t* d = descriptors.data() + at;
    TDbfField f;
    // A name that fills all 11 bytes has no terminating zero, hence the bounded length.
    f.Name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
    f.Type = static_cast<char>(d[11]);
    f.Length = d[16];
    f.Decimals = d[17];
    f.Offset = offset;
    if (std::string_view("CDFNLM").find(f.Type) == std::string_view::npos || f.Length == 0) return fail(dbfDamaged);
    offset += f.Length;
    file.Fields.push_back(f);
  }
  // A header that ends right after its last full descriptor has no room for
  // the terminator; one with bytes after it that are no descriptor must
  // have had one.
  if (!terminated && descriptors.size() % 32 > 1) return fail(dbfDamaged);
  // By now offset is the end of the last field. Spare bytes behind it are tolerated, but fields
  // reaching past the record are not, since DbfGetString reads from Record without a further
  // check.
  if (file.Fields.empty() || offset > file.RecordLength()) return fail(dbfDamaged);
  file.Record.assign(file.RecordLength(), ' ');
  return 0;
}

std::string DbfFieldName(std::string_view columnName, const std::vector<TDbfField>& taken) {
  std::string base = QlnString::LabString(columnName);
  QlnString::UmlauteEliminieren(base, 10);
  base = QlnString::ToUpperL(base);
  // Gives a column whose name comes out empty a usable field name; several of them are told apart
  // by the numbers below.
  if (base.empty()) base = "FIELD";
  const auto free = [&](const std::string& n) {
    return std::none_of(taken.begin(), taken.end(), [&](const TDbfField& f) { return f.Name == n; });
  };
  if (free(base)) return base;
  for (int k = 1;; ++k) {
    const std::string suffix = std::to_string(k);
    const std::string n = base.substr(0, 10 - suffix.size()) + suffix;
    if (free(n)) return n;
  }
}

namespace {

// The structure from the columns named in order (external column k is
// column order[k]).
int16_t CopyColumns(TDBaseFile& file, const dt::TQlnDataFile& table, std::vector<uint16_t> order, int32_t maxFields) {
  // A limit of 0 or less means all columns. It counts columns, including those skipped further
  // down.
  if (maxFields > 0 && static_cast<size_t>(maxFields) < order.size()) order.resize(static_cast<size_t>(maxFields));
  file.Fields.clear();
  // Maps external columns to dBase fields, numbered from 1. A 0 stays for columns without a field,
  // which Dat2Dbf and SetFieldString pass over.
  file.ColumnFields.assign(order.size(), 0);
  bool memo = false;
  uint32_t offset = 1;
  for (size_t k = 0; k < order.size(); ++k) {
    const uint16_t c = order[k];
    const dt::TColumnDefinition& def = table.Column(c);
    if (def.Width == 0) continue;
    // Cases below that set no Type keep the one a new TDbfField starts with.
    TDbfField f;
    switch (def.DataType) {
      case dt::ctChar:
        f.Length = 1;
        break;
      case dt::ctString:
        f.Length = static_cast<uint8_t>(std::clamp<int>(def.Size, 1, 255));
        break;
      // Wide enough for every value of the type, sign included.
      case dt::ctSmallInt:
        f.Type = 'N';
        // The longest values are "-32768" with 6 characters, "255" with 3 and "-2147483648" with
        // 11.
        f.Length = 6;
        break;
      case dt::ctByte:
        f.Type = 'N';
        f.Length = 3;
        break;
      case dt::ctInteger:
        f.Type = 'N';
        f.Length = 11;
        break;
      case dt::ctFloat:
        f.Type = 'N';
        // Width packs both numbers as length times 16 plus decimals: 162 gives a length of 10 with
        // 2 decimals. The decimals are held to length minus 2, leaving room for the point and a
        // digit before it.
        f.Length = static_cast<uint8_t>(std::clamp<int>(def.Width / 16, 1, 20));
        f.Decimals = static_cast<uint8_t>(std::min<int>(def.Width % 16, std::max(0, f.Length - 2)));
        break;
      case dt::ctBoolean:
        f.Type = 'L';
        f.Length = 1;
        break;
      case dt::ctDate:
        f.Type = 'D';
        f.Length = 8;
        break;
      case dt::ctMemo:
        f.Type = 'M';
        // The field holds the number of the memo's first block as text; 10 digits cover every
        // 32-bit number.
        f.Length = 10;
        memo = true;
        break;
      case dt::ctEnum: {
        // Starts at 1 because a field of length 0 would make DbfOpenTable reject the table.
        size_t longest = 1;
        if (const dt::TEnumNode* list = table.GetSelectionList(c))
          for (const auto& v : list->Values) longest = std::max<size_t>(longest, v.Length());
        f.Length = static_cast<uint8_t>(longest);
        break;
      }
      case dt::ctAutoInc:
      case dt::ctLink:
        f.Type = 'N';
        f.Length = 10;
        break;
      case dt::ctBlob:
        f.Length = 9;
        break;
      case dt::ctTime:
        f.Length = 5;
        break;
      default:
        file.Fields.clear();
        file.ColumnFields.clear();
        return dbfNotRepresentable;
    }
    f.Name = DbfFieldName(def.Name.View(), file.Fields);
    f.Offset = offset;
    offset += f.Length;
    // The header stores the record length in 16 bits. As offset started at 1, it is that length
    // with the deletion mark included.
    if (offset > 65535) {
      file.Fields.clear();
      file.ColumnFields.clear();
      return dbfNotRepresentable;
    }
    file.Fields.push_back(f);
    file.ColumnFields[k] = static_cast<int32_t>(file.Fields.size());
  }
  // The header length must fit into 16 bits as well: 32 bytes, 32 per field and the terminator, so
  // 97 for two fields.
  if (file.Fields.empty() || 32 * (file.Fields.size() + 1) + 1 > 65535) {
    file.ColumnFields.clear();
    return dbfNotRepresentable;
  }
  // Also sets the record count, kept in bytes 4 to 7, to 0.
  file.Header.fill(0);
  // DbfCreateTable creates a memo file when this byte is above 128, so the version and the
  // presence of memo fields must agree.
  file.Header[0] = memo ? 0x83 : 0x03;
  file.Header[1] = 0x5A;
  file.Header[2] = 0x06;
  file.Header[3] = 0x1A;
  PutU16(file.Header.data() + 8, static_cast<uint16_t>(32 * (file.Fields.size() + 1) + 1));
  PutU16(file.Header.data() + 10, static_cast<uint16_t>(offset));
  return 0;
}

}  // namespace

int16_t DbfCopyStructure(TDBaseFile& file, const dt::TQlnDataFile& table, int32_t maxFields) {
  std::vector<uint16_t> order(table.Columns.size());
  // Columns are numbered from 1 and taken in the order of the data file.
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint16_t>(k + 1);
  return CopyColumns(file, table, std::move(order), maxFields);
}

int16_t DbfCopyQlnStructure(TDBaseFile& file, int16_t rltnHdl, int32_t maxFields) {
  // Takes the fields in the relation's order rather than the data file's; GetFieldIndex names the
  // column behind each field. Without an open relation there is nothing to copy.
  QlnRelation::TQlnRelation* rel = QlnRelation::DF ? QlnRelation::DF->GetRelation(rltnHdl) : nullptr;
  if (!rel || !rel->DataFile) return dbfNotRepresentable;
  std::vector<uint16_t> order;
  for (uint16_t f = 1; f <= rel->GetFieldCount(); ++f) order.push_back(rel->GetFieldIndex(f));
  return CopyColumns(file, *rel->DataFile, std::move(order), maxFields);
}

int16_t DbfCreateTable(const std::string& name, TDBaseFile& file) {
  // One of the two copy functions must have run since the last close, because DbfCloseTable
  // empties the field list.
  rtl::Assert(!file.Fields.empty(), Unit, "DbfCreateTable without structure");
  // Files a use before left open are closed first; they are that use's.
  QlnResult::Discard(file.Data.Close(), "the files of a use before are that use's");
  // The streams are closed one by one because DbfCloseTable would throw away the structure just
  // copied in.
  QlnResult::Discard(file.Memo.Close(), "the files of a use before are that use's");
  file.FileName = name;
  file.Writing = true;
  file.SetRecordCount(0);
  file.Pending.clear();
  file.Cache.clear();
  file.CacheCount = 0;
  const uint16_t headerLength = file.HeaderLength();
  // One byte more than the header: an empty table already carries the end mark, which the first
  // flush overwrites.
  std::vector<uint8_t> head(headerLength + 1u, 0);
  std::memcpy(head.data(), file.Header.data(), 32);
  for (size_t k = 0; k < file.Fields.size(); ++k) {
    uint8_t* d = head.data() + 32 * (k + 1);
    const TDbfField& f = file.Fields[k];
    // Uses at most 10 of the 11 name bytes, so a zero is left to end the name.
    std::memcpy(d, f.Name.data(), std::min<size_t>(f.Name.size(), 10));
    d[11] = static_cast<uint8_t>(f.Type);
    PutU32(d + 12, f.Offset);
    d[16] = f.Length;
    d[17] = f.Decimals;
  }
  head[headerLength - 1u] = kTerminator;
  head[headerLength] = kEndOfFile;
  if (int16_t r = file.Data.Rewrite(name, kReadWriteExclusive, {}); r != 0) return r;
  if (int16_t r = WriteAt(file.Data, 0, head.size(), head.data()); r != 0) {
    QlnResult::Discard(file.Data.Close(), QlnResult::EarlierFailure);
    return r;
  }
  file.DataSize = static_cast<int64_t>(head.size());
  file.MemoKind = TMemoKind::None;
  // Keeps ReadMemo from opening a memo file of its own in place of the one being written.
  file.MemoLookedUp = true;
  if (file.Version() > 128) {
    file.MemoKind = TMemoKind::DBase3;
    file.MemoWriting = true;
    file.MemoBlockLength = 512;
    // Block 0 is the header, so the first memo goes to block 1. The header's first 4 bytes hold
    // the next free block; DbfCloseTable replaces this 1 with the final number.
    file.NextMemoBlock = 1;
    std::vector<uint8_t> block0(512, 0);
    PutU32(block0.data(), 1);
    int16_t r = file.Memo.Rewrite(WithExtension(name, "dbt"), kReadWriteExclusive, {});
    if (r == 0) r = WriteAt(file.Memo, 0, block0.size(), block0.data());
    if (r != 0) {
      QlnResult::Discard(file.Memo.Close(), QlnResult::EarlierFailure);
      QlnResult::Discard(file.Data.Close(), QlnResult::EarlierFailure);
      file.MemoWriting = false;
      return r;
    }
  }
  file.Record.assign(file.RecordLength(), ' ');
  return 0;
}

// ---------------------------------------------------------------------------
// Records and values

int16_t DbfReadRecord(TDBaseFile& file, uint32_t n) {
  const uint32_t length = file.RecordLength();
  // Records count from 1. A length of 0 is what a header without a structure gives, and it would
  // divide by zero below.
  if (n == 0 || length == 0) return -QlnStream::secRead;
  // A CacheCount of 0 makes the range empty, so every record then counts as not cached.
  if (n < file.CacheFirst || n >= file.CacheFirst + file.CacheCount) {
    // The wanted record may have been appended and still sit in Pending, where the file does not
    // show it yet.
    if (int16_t r = FlushPending(file); r != 0) return r;
    const int64_t pos = file.HeaderLength() + int64_t{n - 1} * length;
    if (pos + length > file.DataSize) return -QlnStream::secRead;
    const int64_t fit = (file.DataSize - pos) / length;
    // Reads as many whole records as fit in a piece, at least one and no more than the file still
    // holds. Records of 100 bytes come 600 at a time. The check above guarantees that fit is at
    // least 1, which clamp needs.
    const uint32_t count = static_cast<uint32_t>(std::clamp<int64_t>(kChunk / length, 1, fit));
    file.Cache.resize(size_t{count} * length);
    // Emptied before the read, so a failed one does not leave half-filled bytes that pass for
    // records.
    file.CacheCount = 0;
    if (int16_t r = ReadAt(file.Data, pos, file.Cache.size(), file.Cache.data()); r != 0) return r;
    file.CacheFirst = n;
    file.CacheCount = count;
  }
  const uint8_t* rec = file.Cache.data() + size_t{n - file.CacheFirst} * length;
  // Record is a copy, so values set in it afterwards leave the cache as it is on disk.
  std::copy(rec, rec + length, file.Record.begin());
  return 0;
}

int16_t DbfWriteRecord(TDBaseFile& file, int64_t n) {
  // The cache may hold the old bytes of the record being written, or may have been read before the
  // table grew.
  file.CacheCount = 0;
  if (n == -1) {
    if (file.RecordCount() == UINT32_MAX) return -QlnStream::secWrite;
    file.Pending.insert(file.Pending.end(), file.Record.begin(), file.Record.end());
    // Raised as soon as the record is buffered; FlushPending derives the write position from this
    // count.
    file.SetRecordCount(file.RecordCount() + 1);
    return file.Pending.size() >= kChunk ? FlushPending(file) : 0;
  }
  // Record n may still be among the pending ones, and a later flush would overwrite the change
  // with the older bytes.
  if (int16_t r = FlushPending(file); r != 0) return r;
  if (n < 1 || n > file.RecordCount()) return -QlnStream::secWrite;
  return WriteAt(file.Data, file.HeaderLength() + (n - 1) * file.RecordLength(), file.Record.size(),
                 file.Record.data());
}

// The blank in byte 0 also marks the record as not deleted.
void DbfNewRecord(TDBaseFile& file) { std::fill(file.Record.begin(), file.Record.end(), ' '); }

bool DbfRecordDeleted(const TDBaseFile& file) { return !file.Record.empty() && file.Record[0] == '*'; }

int16_t DbfGetString(TDBaseFile& file, int32_t i, std::string& text) {
  text.clear();
  if (i < 1 || static_cast<size_t>(i) > file.Fields.size()) return dbfDamaged;
  const TDbfField& f = file.Fields[static_cast<size_t>(i - 1)];
  const std::string_view raw(reinterpret_cast<const char*>(file.Record.data()) + f.Offset, f.Length);
  switch (f.Type) {
    case 'D': {
      const std::string_view v = Trim(raw);
      // Blank dates and those made of zeros both read as empty.
      if (v.empty() || v.find_first_not_of('0') == std::string_view::npos) return 0;
      if (v.size() == 8 && AllDigits(v)) {
        // "19990305" becomes "05.03.1999", the form DateDigits takes apart again. Contents that
        // are not 8 digits are handed out unchanged.
        text = std::string(v.substr(6, 2)) + "." + std::string(v.substr(4, 2)) + "." + std::string(v.substr(0, 4));
      } else {
        text.assign(v);
      }
      return 0;
    }
    case 'L':
      switch (raw[0]) {
        case 'T': case 't': case 'Y': case 'y': case 'J': case 'j':
          text = "True";
          break;
        case 'F': case 'f': case 'N': case 'n':
          text = "False";
          break;
        // A blank, "?" or any other letter leaves the text empty, meaning neither true nor false.
        default:
          break;
      }
      return 0;
    case 'M': {
      const std::string_view v = Trim(raw);
      if (v.empty()) return 0;
      if (!AllDigits(v) || v.size() > 10) return dbfDamaged;
      const uint64_t b = std::strtoull(std::string(v).c_str(), nullptr, 10);
      // Ten digits can exceed 32 bits, as 9999999999 does; without this test the cast below would
      // pick a different block.
      if (b > UINT32_MAX) return dbfDamaged;
      return ReadMemo(file, static_cast<uint32_t>(b), text);
    }
    default:
      // Trims at both ends. Dbf2Dat therefore reads character fields straight from Record to keep
      // their leading blanks.
      text.assign(Trim(raw));
      return 0;
  }
}

int16_t DbfSetString(TDBaseFile& file, int32_t i, std::string_view text) {
  rtl::Assert(i >= 1 && static_cast<size_t>(i) <= file.Fields.size(), Unit, "field number");
  const TDbfField& f = file.Fields[static_cast<size_t>(i - 1)];
  uint8_t* dest = file.Record.data() + f.Offset;
  switch (f.Type) {
    case 'N':
    case 'F':
      return SetNumber(f, text, dest);
    case 'D': {
      const std::string_view v = Trim(text);
      if (v.empty()) {
        std::memset(dest, ' ', f.Length);
        return 0;
      }
      char digits[9];
      // DateDigits works in a buffer of its own, so a refused date leaves the field unchanged.
      if (f.Length != 8 || !DateDigits(v, digits)) return dbfValueDoesNotFit;
      std::memcpy(dest, digits, 8);
      return 0;
    }
    case 'L': {
      // Only the first letter counts. An empty text is stored as "?", which DbfGetString reads
      // back as empty.
      const char c = text.empty() ? '?' : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      if (c == 'T' || c == 'Y' || c == 'J') {
        dest[0] = 'T';
      } else if (c == 'F' || c == 'N') {
        dest[0] = 'F';
      } else if (c == '?') {
        dest[0] = '?';
      } else {
        return dbfValueDoesNotFit;
      }
      return 0;
    }
    case 'M': {
      // Blanked before the memo is written, so a failure leaves no old block number in the record.
      std::memset(dest, ' ', f.Length);
      if (text.empty()) return 0;
      uint32_t b = 0;
      if (int16_t r = WriteMemo(file, text, b); r != 0) return r;
      const std::string n = std::to_string(b);
      if (n.size() > f.Length) return dbfValueDoesNotFit;
      std::memcpy(dest + f.Length - n.size(), n.data(), n.size());
      return 0;
    }
    default: {
      // Texts longer than the field are cut without an error, unlike numbers, which are refused.
      const size_t n = std::min<size_t>(text.size(), f.Length);
      std::memcpy(dest, text.data(), n);
      std::memset(dest + n, ' ', f.Length - n);
      return 0;
    }
  }
}

int16_t DbfCloseTable(TDBaseFile& file) {
  // The steps below run on after an error, so that both files get closed; the first code is the
  // one returned.
  int16_t result = 0;
  // Has to come before the files are closed and Pending is cleared, or the last appended records
  // would be lost.
  if (file.Data.IsOpen && file.Writing) result = FlushPending(file);
  if (file.Memo.IsOpen && file.MemoWriting) {
    uint8_t next[4];
    PutU32(next, file.NextMemoBlock);
    const int16_t r = WriteAt(file.Memo, 0, 4, next);
    if (result == 0) result = r;
  }
  if (const int16_t r = file.Memo.Close(); result == 0) result = r;
  if (const int16_t r = file.Data.Close(); result == 0) result = r;
  // Readies the object for another table. The header stays as it is, but the structure is gone and
  // must be opened or copied in anew.
  file.Fields.clear();
  file.ColumnFields.clear();
  file.Record.clear();
  file.Pending.clear();
  file.Cache.clear();
  file.CacheCount = 0;
  file.MemoLookedUp = false;
  file.MemoWriting = false;
  file.MemoKind = TMemoKind::None;
  file.Writing = false;
  return result;
}

// ---------------------------------------------------------------------------
// Whole-table conversions

namespace {

constexpr uint16_t kModeReadTable = 0xFEF0;
constexpr uint16_t kModeNewTableExclusive = QlnSession::ModeNewTable | QlnSession::ModeExclusive;

// The session's last error becomes number with arg; answers -number.
int16_t Fail(QlnSession::TQlnSession& session, int16_t number, const std::string& arg) {
  // The error is stored as a positive number and returned as a negative one.
  session.Services->SetLastError(number, arg);
  return static_cast<int16_t>(-number);
}

// Calls progress every step records; true when it asks to stop.
bool Cancelled(const TProgress& progress, int32_t n, int32_t count, int32_t step) {
  // progress may be empty, in which case nothing is called and the work cannot be cancelled.
  return progress && n % step == 0 && progress(n, count) == 1;
}

// One call for about every twentieth of the records: 1000 give a step of 50. The minimum of 1
// matters because Cancelled divides by it.
int32_t ProgressStep(int64_t count) { return static_cast<int32_t>(std::max<int64_t>(count / 20, 1)); }

std::string Where(const std::string& file, int64_t record, const std::string& field) {
  return file + ", record " + std::to_string(record) + ", field " + field;
}

}  // namespace

int16_t Dat2Dbf(int16_t sessionHandle, const std::string& tableName, const std::string& dbfName, int32_t maxFields,
                const TProgress& progress) {
  // Without a valid session there is no place for a last error, so the code is returned directly.
  if (!QlnSession::Sessions || !QlnSession::Sessions->ValidSessionHdl(sessionHandle)) return QlnCode::InvalidSessionHdl;
  QlnSession::TQlnSession& session = *QlnSession::GetSession(sessionHandle);
  const std::string table = WithExtension(tableName, "dat");
  const std::string target = WithExtension(dbfName, "DBF");

  QlnServices::TQlnRltnIdx idx = session.FindRltnIdx(table);
  // A table the session already has open is used as it is and left open; only one opened here is
  // closed again by closeTable.
  const bool openedHere = idx == 0;
  if (openedHere) {
    const int16_t h = session.OpenRelation(table, "", 0, kModeReadTable, false, false);
    if (h < 1) return h;
    idx = QlnRelation::TRelationList::GetRltnIdx(h);
  }
  QlnRelation::TQlnRelation& rel = *session.GetRelation(idx);
  const auto closeTable = [&] {
    if (openedHere) QlnResult::Discard(session.CloseRelation(idx, QlnSession::rfmNone), QlnResult::ReadOnlyClose);
  };
  dt::TQlnDataFile& data = *rel.DataFile;
  const bool oem = data.Level < 2;

  TDBaseFile file;
  if (DbfCopyStructure(file, data, maxFields) != 0) {
    closeTable();
    return Fail(session, 152, "");
  }
  if (DbfCreateTable(target, file) != 0) {
    closeTable();
    QlnResult::Discard(DbfCloseTable(file), QlnResult::EarlierFailure);
    return Fail(session, 3, target);
  }
  // A failed or cancelled conversion takes its files with it.
  const auto discard = [&](int16_t number, const std::string& arg) {
    // DbfCloseTable resets MemoWriting, so the flag has to be read first.
    const bool memo = file.MemoWriting;
    QlnResult::Discard(DbfCloseTable(file), QlnResult::EarlierFailure);
    QlnResult::Discard(win::DeleteFile(target), QlnResult::EarlierFailure);
    if (memo) QlnResult::Discard(win::DeleteFile(WithExtension(target, "dbt")), QlnResult::EarlierFailure);
    closeTable();
    return Fail(session, number, arg);
  };
  // From here to EndRead the relation is held for reading. Failures inside the loop set failure
  // and break instead of returning, so that EndRead is still reached.
  if (rel.WaitRead() != 0) return discard(2, table);
  const int32_t count = std::max(data.RecCount, 0);
  const int32_t step = ProgressStep(count);
  int16_t failure = 0;
  std::string failureArg;
  std::string text;
  for (int32_t n = 1; n <= count && failure == 0; ++n) {
    if (Cancelled(progress, n, count, step)) {
      failure = 114;
      break;
    }
    if (data.ReadRec(n) != 0) {
      failure = 2;
      failureArg = table;
      break;
    }
    // Without this, values of the previous record would remain in the fields.
    DbfNewRecord(file);
    for (size_t c = 1; c <= file.ColumnFields.size(); ++c) {
      const int32_t field = file.ColumnFields[c - 1];
      if (field == 0) continue;
      const auto column = static_cast<uint16_t>(c);
      // Memo text lies outside the record and is read through the relation; all other types come
      // from the record buffer as text.
      int16_t code = data.Column(column).DataType == dt::ctMemo
                         ? rel.ReadMemoString(data.RecBuffer.data(), data.VRecNr(column), text, MaxMemoLength, false)
                         : data.GetAsString(data.RecBuffer.data(), column, text, 255);
      if (code < 0) {
        failure = 2;
        failureArg = Where(table, n, data.Column(column).Name.Str());
        // Leaves only the column loop. The tests on failure then keep the incomplete record from
        // being written and end the outer loop.
        break;
      }
      if (oem) QlnString::ConvertToOem(text);
      if (DbfSetString(file, field, text) != 0) {
        failure = 3;
        failureArg = Where(target, n, file.Fields[static_cast<size_t>(field - 1)].Name);
        break;
      }
    }
    if (failure == 0 && DbfWriteRecord(file, -1) != 0) {
      failure = 3;
      failureArg = target;
    }
  }
  QlnResult::Discard(rel.EndRead(), QlnNet::ReleaseOwed);
  if (failure != 0) return discard(failure, failureArg);
  // Reports the end; the answer is ignored, as there is nothing left to cancel.
  if (progress) progress(count, count);
  if (DbfCloseTable(file) != 0) return discard(3, target);
  closeTable();
  return 0;
}

int16_t Dbf2Dat(int16_t sessionHandle, const std::string& dbfName, const std::string& tableName, bool oem,
                const TProgress& progress) {
  if (!QlnSession::Sessions || !QlnSession::Sessions->ValidSessionHdl(sessionHandle)) return QlnCode::InvalidSessionHdl;
  QlnSession::TQlnSession& session = *QlnSession::GetSession(sessionHandle);
  const std::string source = WithExtension(dbfName, "DBF");
  const std::string table = WithExtension(tableName, "dat");

  TDBaseFile file;
  if (const int16_t code = DbfOpenTable(source, file); code != 0)
    return code == dbfUnsupportedVersion ? Fail(session, 129, "") : Fail(session, 1, source);

  std::vector<QlnTypes::TQlnFieldSpec> specs(file.Fields.size());
  for (size_t k = 0; k < file.Fields.size(); ++k) {
    const TDbfField& f = file.Fields[k];
    QlnTypes::TQlnFieldSpec& spec = specs[k];
    std::memcpy(spec.Name, f.Name.data(), std::min<size_t>(f.Name.size(), 40));
    switch (f.Type) {
      case 'C':
        spec.DataType = f.Length == 1 ? dt::ctChar : dt::ctString;
        spec.Size = f.Length;
        break;
      case 'D':
        spec.DataType = dt::ctDate;
        break;
      case 'L':
        spec.DataType = dt::ctBoolean;
        // Nullable because a logical field can be blank or "?", which is neither true nor false.
        spec.Flags = dt::cfNullable;
        break;
      case 'M':
        spec.DataType = dt::ctMemo;
        break;
      default:  // N, F
        // Up to 8 characters without decimals fit a 32-bit integer, and up to 4, at most 9999, a
        // small one. Wider numbers and those with decimals become floating point.
        if (f.Decimals > 0 || f.Length >= 9) {
          spec.DataType = dt::ctFloat;
          // Length times 16 plus decimals, the packing CopyColumns takes apart: 10 and 2 give 162.
          // The decimals have 4 bits and so stop at 15.
          spec.Size = f.Length * 16 + std::min<int>(f.Decimals, 15);
        } else {
          spec.DataType = f.Length <= 4 ? dt::ctSmallInt : dt::ctInteger;
        }
    }
  }
  std::string language, password;
  const int16_t created = session.CreateRelation(table, specs, language, password, 0, QlnSession::rfmNone, 3);
  // Nothing is deleted on this path, as the table file may have been there before.
  if (created != 0) {
    QlnResult::Discard(DbfCloseTable(file), QlnResult::EarlierFailure);
    return created == -QlnErr::TableFileAlreadyExists ? Fail(session, 22, table) : Fail(session, 3, table);
  }
  const int16_t h = session.OpenRelation(table, "", 0, kModeNewTableExclusive, false, false);
  if (h < 1) {
    QlnResult::Discard(DbfCloseTable(file), QlnResult::EarlierFailure);
    // By now the table is one created here, so a failed open removes it again.
    QlnResult::Discard(session.DeleteRelation(table, "", 0, QlnSession::rfmNone, {}), QlnResult::EarlierFailure);
    return Fail(session, 3, table);
  }
  const QlnServices::TQlnRltnIdx idx = QlnRelation::TRelationList::GetRltnIdx(h);
  QlnRelation::TQlnRelation& rel = *session.GetRelation(idx);
  dt::TQlnDataFile& data = *rel.DataFile;

  const uint32_t count = file.RecordCount();
  // The dBase count is unsigned with 32 bits, while progress takes signed numbers, so what is
  // shown stops at INT32_MAX.
  const int32_t shown = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
  const int32_t step = ProgressStep(shown);
  // If the write lock is refused, failure is already set and the loop below does not start.
  int16_t failure = rel.WaitWrite() != 0 ? 3 : 0;
  std::string failureArg = table;
  std::string text;
  for (uint32_t n = 1; n <= count && failure == 0; ++n) {
    if (Cancelled(progress, static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX)), shown, step)) {
      failure = 114;
      break;
    }
    if (DbfReadRecord(file, n) != 0) {
      failure = 2;
      failureArg = source;
      break;
    }
    // Deleted records are left out, so the numbers in the new table can fall behind n, which
    // counts records of the dBase file.
    if (DbfRecordDeleted(file)) continue;
    data.NewDat();
    for (size_t k = 0; k < file.Fields.size() && failure == 0; ++k) {
      const TDbfField& f = file.Fields[k];
      const auto column = static_cast<uint16_t>(k + 1);
      int16_t code = 0;
      if (f.Type == 'C') {  // text keeps its leading blanks
        text.assign(reinterpret_cast<const char*>(file.Record.data()) + f.Offset, f.Length);
        // For a field of nothing but blanks the search gives npos, and adding 1 makes it 0, so the
        // whole text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
      } else {
        code = DbfGetString(file, static_cast<int32_t>(k + 1), text);
      }
      if (code == 0 && oem && f.Type != 'M') QlnString::ConvertToAnsi(text);
      if (code == 0 && f.Type == 'M') {
        if (oem) QlnString::ConvertToAnsi(text);
        // The code -3 stands for a failed write to the new table; any other code is blamed on the
        // source value. Empty memos are not written at all.
        if (!text.empty()) code = rel.WriteMemoString(nullptr, data.VRecNr(column), text) == 0 ? 0 : -3;
      } else if (code == 0) {
        code = data.SetAsString(data.RecBuffer.data(), column, text);
        if (text.empty()) code = 0;  // a blank value: 0, the empty date, unknown
      }
      if (code != 0) {
        failure = code == -3 ? 3 : 2;
        failureArg = Where(code == -3 ? table : source, n, f.Name);
      }
    }
    // failureArg still holds the table name from its initialization, so only the number has to be
    // set.
    if (failure == 0 && rel.AppendRec(false, 0) != 0) failure = 3;
  }
  if (failure == 0 && rel.FlushChecked(true) != 0) {
    failure = 3;
    failureArg = table;
  }
  if (failure == 0 && progress) progress(shown, shown);
  // The lock is given up after failures too, but an error here counts only when nothing went wrong
  // earlier.
  if (rel.EndWrite() != 0 && failure == 0) {
    failure = 3;
    failureArg = table;
  }
  QlnResult::Discard(DbfCloseTable(file), QlnResult::ReadOnlyClose);
  if (failure != 0) {
    // A failed or cancelled import leaves no partly filled table behind. The dBase file, opened
    // only for reading, stays.
    QlnResult::Discard(session.DeleteRelation(idx, QlnSession::rfmNone, {}), QlnResult::EarlierFailure);
    return Fail(session, failure, failureArg);
  }
  // Errors can still show up on closing, so the result decides whether the import succeeded.
  return session.CloseRelation(idx, QlnSession::rfmNone) == 0 ? 0 : Fail(session, 3, table);
}

// ---------------------------------------------------------------------------
// TDBaseTable

TDBaseTable::~TDBaseTable() {
  // Goes to DbfCloseTable directly because Close reports errors through TableError, which does not
  // belong in a destructor.
  if (open_) QlnResult::Discard(DbfCloseTable(file_), QlnResult::EarlierFailure);
}

void TDBaseTable::SetTableName(std::string_view name) {
  TExternalTable::SetTableName(QlnExtTable::NameWithExtension(std::string(name), ".dbf"));
}

int32_t TDBaseTable::GetColumnCount() {
  // When writing, callers count the columns of the copied table, including those without a dBase
  // field; when reading, the fields in the file.
  return static_cast<int32_t>(Writing ? file_.ColumnFields.size() : file_.Fields.size());
}

// Columns count from 0 here, so the first is "Column1". The names in the dBase header are not
// used.
std::string TDBaseTable::GetColumnName(int32_t i) { return "Column" + std::to_string(i + 1); }

int32_t TDBaseTable::GetColumnType(int32_t) { TableError("dBase tables offer no column types.", 0); }
int32_t TDBaseTable::GetColumnWidth(int32_t) { TableError("dBase tables offer no column widths.", 0); }

// Both the size and the position are capped at INT32_MAX instead of wrapping to negative numbers.
int32_t TDBaseTable::GetSize() { return static_cast<int32_t>(std::min<int64_t>(file_.DataSize, INT32_MAX)); }

int32_t TDBaseTable::GetPosition() {
  // No record has been read since Open.
  if (current_ == 0) return 0;
  return static_cast<int32_t>(
      std::min<int64_t>(file_.HeaderLength() + int64_t{current_ - 1} * file_.RecordLength(), INT32_MAX));
}

std::string TDBaseTable::GetFieldString(int32_t i) {
  std::string text;
  // DbfGetString counts fields from 1, hence i + 1. Text is converted after reading here and
  // before writing in SetFieldString.
  if (int16_t r = DbfGetString(file_, i + 1, text); r != 0) TableError("Error while reading dBase field value.", r);
  if (CharSet == QlnExtTable::tcsOem) QlnString::ConvertToAnsi(text);
  return text;
}

void TDBaseTable::SetFieldString(int32_t i, std::string_view text) {
  if (i < 0 || static_cast<size_t>(i) >= file_.ColumnFields.size())
    TableError("Error while setting dBase field value.", dbfValueDoesNotFit);
  const int32_t field = file_.ColumnFields[static_cast<size_t>(i)];
  // The column was given no dBase field by CopyColumns, so its value is dropped without an error.
  if (field == 0) return;
  std::string value(text);
  if (CharSet == QlnExtTable::tcsOem) QlnString::ConvertToOem(value);
  if (int16_t r = DbfSetString(file_, field, value); r != 0) TableError("Error while setting dBase field value.", r);
}

void TDBaseTable::Open() {
  // For writing, CopyStructure or CopyQlnStructure must have been called before, as DbfCreateTable
  // asserts that there are fields.
  if (Writing) {
    if (int16_t r = DbfCreateTable(tableName_, file_); r != 0)
      throw ETable("Cannot create dBase file \"%s\".", {tableName_}, r);
  } else {
    if (int16_t r = DbfOpenTable(tableName_, file_); r != 0)
      throw ETable("Cannot open dBase file \"%s\".", {tableName_}, r);
  }
  open_ = true;
  current_ = 0;
  // Stays true until First finds a record, so Next does nothing before that.
  eof_ = true;
}

void TDBaseTable::Close() {
  if (!open_) return;
  // Cleared before closing, so the destructor does not close a second time when TableError reports
  // a failure.
  open_ = false;
  if (int16_t r = DbfCloseTable(file_); r != 0) TableError("Error while closing dBase file.", r);
}

void TDBaseTable::ReadFrom(uint32_t n) {
  // Walks on over deleted records to the next live one. A record that cannot be read ends the
  // table like its last one does, and the test for 0 catches n wrapping around.
  for (;; ++n) {
    if (n == 0 || n > file_.RecordCount() || DbfReadRecord(file_, n) != 0) {
      eof_ = true;
      return;
    }
    // Also set for deleted records, so GetPosition moves on while they are skipped.
    current_ = n;
    if (!DbfRecordDeleted(file_)) {
      eof_ = false;
      return;
    }
  }
}

void TDBaseTable::First() { ReadFrom(1); }

void TDBaseTable::Next() {
  if (!eof_) ReadFrom(current_ + 1);
}

// Only blanks the current record; the file gains nothing until Post.
void TDBaseTable::Append() { DbfNewRecord(file_); }

void TDBaseTable::Post() {
  if (int16_t r = DbfWriteRecord(file_, -1); r != 0) TableError("Error while appending to dBase file.", r);
}

void TDBaseTable::AddColumn(std::string_view, int32_t, int32_t) {
  // Columns cannot be added singly; the structure comes from one of the two copy methods below.
  rtl::Assert(false, Unit, "TDBaseTable.AddColumn");
}

void TDBaseTable::CopyQlnStructure(int16_t rltnHdl) {
  // The 0 sets no limit on the number of fields.
  if (int16_t r = DbfCopyQlnStructure(file_, rltnHdl, 0); r != 0)
    throw ETable("Cannot copy structure to dBase table %s.", {tableName_}, r);
}

void TDBaseTable::CopyStructure(const dt::TQlnDataFile& table) {
  if (int16_t r = DbfCopyStructure(file_, table, 0); r != 0)
    throw ETable("Cannot copy structure to dBase table %s.", {tableName_}, r);
}

}  // namespace QlnDBase
