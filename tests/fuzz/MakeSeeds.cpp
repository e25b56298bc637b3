// Writes the seed corpus of the fuzz targets: small sound files of each
// kind, made through the engine, into <dir>/<target>/. The seeds are checked
// in (tests/fuzz/corpus); run this after a change of a file format:
//   qln_fuzz_seeds tests/fuzz/corpus
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "ExprFuzz.h"
#include "FuzzSupport.h"
#include "PlainTextRows.h"
#include "TempDir.h"
#include "expressions/QlnExtCalls.h"
#include "foundation/QlnBTree.h"
#include "foundation/QlnBlobFile.h"
#include "foundation/QlnNet.h"
#include "foundation/QlnRamFiles.h"
#include "foundation/QlnVars.h"
#include "foundation/vlCompoundFile.h"
#include "platform/Discard.h"
#include "platform/RtlStreams.h"
#include "platform/WinFiles.h"

namespace {

namespace fs = std::filesystem;

// Opened for reading and writing without denying others access.
constexpr uint8_t kMode = win::fmOpenReadWrite | win::fmShareDenyNone;

// Reads in binary, so line ends and zero bytes arrive unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An existing seed of the same name is replaced, so a second run renews the corpus in place.
void Seed(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
  std::printf("%s: %zu bytes\n", (dir / name).string().c_str(), bytes.size());
}

std::string Bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// The bytes of the object as they lie in memory, so T must be a plain record without pointers, and
// the seed follows the layout and byte order of the machine that runs this.
template <typename T>
std::string Raw(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

void Put(vlCompoundFile::TvlCompoundFile& cf, const std::string& name, const std::string& data) {
  const int32_t h = cf.CreateFile(name);
  cf.FileWrite(h, 0, data.data(), static_cast<int32_t>(data.size()));
  cf.CloseFile(h);
}

// Takes two seeds from one container file: the first between NewFile and Open, while it is still
// empty, the second after Close, when the changes are in the file.
void Containers(const qlntest::TempDir& tmp, const fs::path& out) {
  const std::string path = tmp.File("seed.qlnd");
  vlCompoundFile::TvlCompoundFile cf;
  // The smallest page size keeps the seeds small. It has to be set before NewFile lays out the
  // file.
  cf.SetPageSize(vlCompoundFile::MinPageSize);
  cf.SetFileName(path);
  cf.NewFile();
  Seed(out, "empty.qlnd", ReadFile(path));
  cf.Open();
  Put(cf, "\\a.txt", "A short text file.");
  Put(cf, "\\gone.tmp", std::string(3000, 'g'));
  Put(cf, "\\big.bin", qlnfuzz::Pattern(5000, 1));
  cf.CreateDir("\\sub");
  Put(cf, "\\sub\\c.dat", "0123456789");
  // Deleted only after the later files were written, so they could not reuse its space and the
  // seed contains a deletion.
  cf.DeleteFile("\\gone.tmp");
  cf.Close();
  Seed(out, "files.qlnd", ReadFile(path));
}

void BTrees(const qlntest::TempDir& tmp, const fs::path& out) {
  // From here on fs is this file system and hides the namespace alias of the same name.
  vlFileSystem::TvlOSFileSystem fs;
  fs.SetBaseDirectory(tmp.Path());
  // Compares the four key bytes from the front, which is numeric order only because the keys below
  // are stored high byte first.
  const auto less = [](const void* a, const void* b, void*, bool&) { return std::memcmp(a, b, 4) < 0; };
  char user[8] = {'u', 's', 'e', 'r', 'b', 'l', 'k', '!'};
  const std::string steer = Bytes({5, 1, 2, 3, 4, 5, 6, 7});
  // An empty index, one with a few keys and a larger one. Each round makes seed.ind anew.
  for (const int keys : {0, 3, 60}) {
    QlnBTree::TQlnBTree tree(&fs);
    tree.NewFile("seed.ind", 64, less, user, sizeof user, kMode, 4);
    for (int k = 1; k <= keys; ++k) {
      // Splits k * 7 into a high and a low byte; the cast keeps the low eight bits. For k = 36
      // that is 252, bytes 0 and 252; for k = 37 it is 259, bytes 1 and 3. The keys thus go in
      // ascending and without duplicates.
      const uint8_t key[4] = {0, 0, static_cast<uint8_t>(k * 7 / 256), static_cast<uint8_t>(k * 7)};
      tree.InsertKey(key);
    }
    if (tree.Close(user, sizeof user, true) != 0) std::fprintf(stderr, "the seed index with %d keys is not closed\n", keys);
    Seed(out, "keys" + std::to_string(keys) + ".ind", steer + ReadFile(tmp.File("seed.ind")));
  }
}

void BlobFiles(const qlntest::TempDir& tmp, const fs::path& out) {
  vlFileSystem::TvlOSFileSystem fs;
  fs.SetBaseDirectory(tmp.Path());
  // Bit 0 chooses the blob file over the memo file, bit 1 turns the key on: mode 3 makes
  // blob-key.bin, mode 0 makes memo.bin.
  for (const uint8_t mode : {0, 1, 2, 3}) {
    const bool blob = (mode & 1) != 0;
    QlnBlobFile::TQlnMemoFile memo;
    QlnBlobFile::TQlnBlobFile blobFile;
    // The cast gives both branches the common base type, so f refers to one of the two objects and
    // no copy is made. The other object stays unused.
    QlnBlobFile::TQlnBlockedBinaryFile& f = blob ? static_cast<QlnBlobFile::TQlnBlockedBinaryFile&>(blobFile) : memo;
    f.SetFileSystem(&fs);
    f.FileName = "seed.bin";
    f.Mode = kMode;
    f.Key = (mode & 2) != 0 ? qlnfuzz::kTableKey : 0;
    f.SetBlockSize(256);
    f.NewFile();
    f.Open();
    f.WriteString(0, "A short value.");
    // 600 characters do not fit into one block of 256, so this value needs a chain of blocks. Its
    // deletion waits until the third value is written, which therefore cannot reuse those blocks.
    const int32_t gone = f.WriteString(0, std::string(600, 'x'));
    f.WriteString(0, blob ? qlnfuzz::Pattern(700, 2) : std::string("Two\r\nlines"));
    f.DeleteChain(gone);
    if (f.Close() != 0) std::fprintf(stderr, "the seed's %s file is not closed\n", blob ? "blob" : "memo");
    // The mode byte leads the seed because the file can only be read again as the same kind and
    // with the same key.
    Seed(out, std::string(blob ? "blob" : "memo") + ((mode & 2) != 0 ? "-key" : "") + ".bin",
         Bytes({mode, 40, 30, 9}) + ReadFile(tmp.File("seed.bin")));
  }
}

// Writes either the procedures or the variables into one file, replaced at each call. It must be
// closed before it is read back.
std::string SaveStore(const qlntest::TempDir& tmp, const QlnVars::TQlnVariables& vars, bool procedures) {
  QlnRamFiles::RamFile f;
  QlnRamFiles::RewriteRamFile(f, tmp.File("seed.ram"));
  if (procedures) vars.VarWriteProcedures(f);
  else vars.VarWriteVariables(f);
  QlnRamFiles::CloseRamFile(f);
  return ReadFile(tmp.File("seed.ram"));
}

void Variables(const qlntest::TempDir& tmp, const fs::path& out) {
  using namespace QlnVars;
  QlnStack::TQlnStack stack;
  QlnSort::TQlnSorter sorter(stack);
  TQlnVariables vars(stack, sorter);
  const auto array = [&vars](const std::string& name, uint16_t type, std::vector<int32_t> bounds) {
    ArrayRec r;
    MakeArrayRec(type, bounds, r);
    return vars.NewVariable(name, false, false, false, true, type, 0, &r);
  };
  vars.NewVariable("Amount", false, false, false, false, dtReal, 0x0A, nullptr);
  vars.NewVariable("Title", false, false, false, false, dtString, 0, nullptr);
  vars.NewVariable("Total", false, true, false, false, dtDefinition, 0x4, nullptr);
  vars.NewConstant("Pi", dtReal, 3.25);
  array("Grid", dtReal, {2, 3});
  array("Names", dtString8, {4});
  array("Seen", dtBits, {99});
  vars.NewVariable("Picked", false, false, false, false, dtMarks, 0, nullptr);
  // The leading byte tells the two kinds of store apart: 0 for variables, 1 for procedures,
  // matching the last argument of SaveStore.
  Seed(out, "variables.ram", Bytes({0}) + SaveStore(tmp, vars, false));

  const ArrayRec ten = [] {
    ArrayRec r;
    MakeArrayRec(dtReal, std::vector<int32_t>{9}, r);
    return r;
  }();
  const uint16_t job = vars.NewJob("Report", 1, 0x01020304, dtReal);
  vars.AppendLokalParameter(job, "n", nullptr, false, false, 0x2, dtReal);
  vars.AppendLokalParameter(job, "s", nullptr, false, true, 0, dtString8);
  vars.AppendLokalParameter(job, "arr", &ten, true, true, 0, dtReal);
  vars.AppendLokalParameter(job, "tmp", nullptr, false, false, 0, dtString);
  // Four locals were appended, but only the first three count as parameters; tmp remains a purely
  // local variable. The order of the calls above therefore matters.
  vars.GetJob(job)->ParamCount = 3;
  vars.NewJob("Helper", 2, 0, 0);
  Seed(out, "procedures.ram", Bytes({1}) + SaveStore(tmp, vars, true));
}

void LockFiles(const fs::path& out) {
  QlnNet::TNetState state{};
  state.RecordCount = 120;
  state.IndexCount = 2;
  state.Sema = 1;
  state.UpdateCounter = 33;
  // Agrees with the records below, of which two, 1 and 3, are active.
  state.Users = 2;
  std::string file = Raw(state);
  Seed(out, "state-only.net", file);
  for (uint32_t id = 1; id <= 3; ++id) {
    QlnNet::TNetRec rec{};
    rec.UserId = id;
    // Record 2 stands for a free place: no name and not active, between two that are in use.
    rec.UserName = id == 2 ? "" : "station" + std::to_string(id);
    rec.Active = id != 2;
    rec.Flag = static_cast<uint8_t>(id - 1);
    rec.Sema = id == 1 ? 1 : 0;
    rec.Countdown = 10;
    rec.EditRecord = static_cast<int32_t>(id * 5);
    // The records follow the state directly, so file grows from one seed to the next.
    file += Raw(rec);
  }
  Seed(out, "three-users.net", file);
  // Dropping the last 9 bytes leaves the third record incomplete, as when a write was broken off.
  Seed(out, "cut-record.net", file.substr(0, file.size() - 9));
}

// Expressions over the fuzz session's variables: each text for the coder,
// its token code for the solver.
void Expressions(const fs::path& coder, const fs::path& solver) {
  const char* texts[] = {
      "(1 + 2) * 3 - 7 div 2 mod 3",
      "x := y * 2.5; s := s + 'abc' + \"d'e\"",
      "arr[1, 2] := arr[0, 0] + 1; names[1] := 'n'",
      "x < 1, y >= 2 \\ ~(x = y) & s like 'a*'",
      "Choice(2, 'a', 'b', 'c')",
      "NLoop(x, 3, y := y + 1)",
      "Sum(x) + Max[2](y) + Avg(x)",
      "Day(D'1.2.2000') + T'12:30' + Upper(s)",
      "{d = x + 1}; d * 2",
      "x in [1, 2, 3]; NULL",
      "x :10.2; x L 10; myjob",
      "Exists(x = 1)S + Print(x + 1)",
  };
  int n = 0;
  for (const char* text : texts) {
    // A new session for each text, so that a definition such as d or a changed variable cannot
    // influence the next one.
    qlnfuzz::ExprSession session;
    std::string code;
    int32_t pos = 1;
    // Counted before compiling: a text that fails leaves a gap in the numbers, and the seeds of
    // the others keep their names.
    const std::string name = "expr" + std::to_string(++n);
    if (session.Compile(text, code, pos) != 0) {
      std::fprintf(stderr, "%s does not compile: %s\n", text, session.services.LastErrorText.c_str());
      continue;
    }
    Seed(coder, name + ".txt", text);
    Seed(solver, name + ".tok", code);
  }
}

void ExternalCallLists(const fs::path& out) {
  QlnExtCalls::TExternalCalls calls;
  // Saves the list as it stands at that moment. Entries are only ever added, so each seed also
  // contains the calls of the ones before it.
  const auto save = [&](const std::string& name) {
    rtl::TMemoryStream s;
    calls.SaveExtCallsListToFile(s);
    Seed(out, name, std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())));
  };
  // A seed holds what the list took: an entry it refuses is left out.
  constexpr char kTaken[] = "a seed holds what the list took";
  save("empty.ext");
  rtl::Discard(calls.AddExtCall("libm.so.6", "cos", "R R"), kTaken);
  save("cos.ext");
  rtl::Discard(calls.AddExtCall("/opt/lib/libcalc.so", "Scale", "RVR I"), kTaken);
  rtl::Discard(calls.AddExtCall("libm.so.6", "pow", "R R R"), kTaken);
  rtl::Discard(calls.AddExtCall("", "Unbound", "X S O"), kTaken);
  rtl::Discard(calls.Functions.AddFunction(9, "/opt/lib/libcalc.so", "Later", "IVI", 1), kTaken);  // positions 5..8 empty
  save("two-libraries-with-gap.ext");
}

}  // namespace

// Delimited text: the steering bytes of textfile_fuzz.cpp (settings, line
// length limit / 16 - 1, value limit - 1) and a file.
void TextFiles(const qlntest::TempDir& tmp, const fs::path& out) {
  // In flags, bits 0 and 1 number the separator (comma, semicolon, tab, blank) and bits 2 and 3
  // the quote (double, apostrophe, none, bar); 16 means a header line and 32 the OEM character
  // set. The tab-unquoted kind is 2 | 8: separator 2, quote 2. The characters beside it must agree
  // with these bits.
  struct Kind {
    const char* name;
    uint8_t flags;
    char separator, quote;
  };
  // The first row holds the column names. The others bring in what needs quoting: separators,
  // quotes, a line break, outer blanks, and also letters beyond ASCII and an empty value.
  const std::vector<std::vector<std::string>> rows{
      {"Id", "Name, first", "Notes"},
      {"1", "say \"hi\"", "two\r\nlines"},
      {"2", "", "it's; a\ttab"},
      {"3", "\xC4pfel \xFC", "  blanks  "}};
  for (const Kind& k : {Kind{"comma-header", 16, ',', '"'}, Kind{"semicolon-apostrophe", 1 | 4, ';', '\''},
                        Kind{"tab-unquoted", 2 | 8, '\t', 0}, Kind{"blank-pipe-oem", 3 | 12 | 32, ' ', '|'}}) {
    // Without a quote character, values with blanks or line breaks cannot be written.
    std::vector<std::vector<std::string>> values(rows.begin() + 1, rows.end());
    // Works on the copy, so the other kinds still get the full rows. "two\r\nlines" becomes "x",
    // while "1" and the empty value stay.
    for (auto& row : values)
      for (std::string& v : row)
        if (k.quote == 0 && v.find_first_of("\r\n\t ") != std::string::npos) v = "x";
    qlntest::WritePlainText(tmp.File("seed.txt"),
                            {k.separator, k.quote, (k.flags & 16) != 0,
                             (k.flags & 32) != 0 ? QlnExtTable::tcsOem : QlnExtTable::tcsAnsi},
                            rows[0], values);
    // The two bytes of 255 stand for the widest limits: (255 + 1) * 16 = 4096 for the line and 256
    // for the values.
    Seed(out, std::string(k.name) + ".txt", Bytes({k.flags, 255, 255}) + ReadFile(tmp.File("seed.txt")));
  }
  // The length is given because the text contains a zero byte, at which a plain literal would end.
  // It mixes CR, LF and CRLF, inside and outside quotes.
  Seed(out, "line-ends.txt", Bytes({0, 255, 255}) + std::string("a,b\rc,\"d\re\"\n\n\0x,y\r\n\"q\"z,w", 25));
  Seed(out, "unmatched-quote.txt", Bytes({0, 255, 255}) + "a,b\n\"open,c\nd");
  // Here the limits are small: (1 + 1) * 16 = 32 for the line, which the 40 letters exceed, and 3
  // + 1 = 4 for the values, while the last line has six empty ones.
  Seed(out, "long-line.txt", Bytes({0, 1, 3}) + "ok\n" + std::string(40, 'x') + "\n,,,,,\n");
}

// The engine must be loaded before the first maker runs and unloaded after the last. They share
// one temporary directory, where each reads back its own file before the next begins.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 1;
  }
  EngineLoad::LoadEngine();
  const fs::path out(argv[1]);
  qlntest::TempDir tmp;
  Containers(tmp, out / "container");
  BTrees(tmp, out / "btree");
  BlobFiles(tmp, out / "blobfile");
  Variables(tmp, out / "vars");
  LockFiles(out / "lockfile");
  Expressions(out / "coder", out / "solver");
  ExternalCallLists(out / "extcalls");
  TextFiles(tmp, out / "textfile");
  EngineLoad::UnloadEngine();
  return 0;
}
