// Table data files: records through ReadRec and WriteRec (sequentially and
// at random, through the record cache and past it) against a plain pread /
// pwrite of the same bytes in the same run, and GetAsString / SetAsString
// per column type.
//
// The table holds 1 million records of 100 bytes. Every record benchmark
// reports "records/s" of the engine, "peer records/s" of the plain system
// call on the same offsets and sizes, and "vs peer", their ratio (above 1:
// the engine is faster, as it is when the cache serves the records).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "foundation/QlnResult.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinFiles.h"
#include "tables/QlnDataFile.h"

namespace {

using QlnDataFile::TQlnDataFile;
namespace dt = QlnDataFile;

constexpr int32_t kRecords = 1000000;
constexpr int32_t kCachedRecords = 300;  // fewer than the 327 cache entries

// string(59), then nullable integer, float, 64-bit integer, date, time and
// date-time: 60 + 5 + 9 + 9 + 5 + 3 + 9 = 100 bytes.
class Table {
 public:
  Table() {
    fs_.SetBaseDirectory(dir_.Path());
    file.Level = 3;
    file.FileSystem = &fs_;
    file.FileMode = win::fmOpenReadWrite | win::fmShareDenyNone;
    file.SetFileName("bench.dat");
    file.AddColumn("Name", dt::ctString, 59, 0, "");
    file.AddColumn("Number", dt::ctInteger, 0, dt::cfNullable, "");
    file.AddColumn("Price", dt::ctFloat, 2, dt::cfNullable, "");
    file.AddColumn("Big", dt::ctInt64, 0, dt::cfNullable, "");
    file.AddColumn("Day", dt::ctDate, 0, dt::cfNullable, "");
    file.AddColumn("At", dt::ctTime, 0, dt::cfNullable, "");
    file.AddColumn("Stamp", dt::ctDateTime, 0, dt::cfNullable, "");
    file.NewFile();
    uint8_t* rec = file.RecBuffer.data();
    for (int32_t r = 1; r <= kRecords; ++r) {
      file.SetAsString(rec, 1, "customer " + std::to_string(r));
      file.SetAsString(rec, 2, std::to_string(r));
      file.WriteRec(r);
    }
    file.RecCount = kRecords;
    file.DoPutFileSize();
    fd_ = ::open((dir_.Path() + "/bench.dat").c_str(), O_RDWR);
  }
  ~Table() {
    ::close(fd_);
    QlnResult::Discard(file.Close(), "the measured file is thrown away");
  }
  int Fd() const { return fd_; }
  off_t Offset(int32_t recNo) const { return file.HeaderSize + static_cast<off_t>(recNo - 1) * file.RecordSize; }

  TQlnDataFile file;

 private:
  qlnbench::ScratchDir dir_;
  vlFileSystem::TvlOSFileSystem fs_;
  int fd_ = -1;
};

Table& TheTable() {
  static Table table;
  return table;
}

// Record numbers: 1..n in order, or n numbers drawn from 1..range.
std::vector<int32_t> Order(bool random, int32_t range, int32_t n) {
  std::vector<int32_t> order(static_cast<size_t>(n));
  uint64_t x = 88172645463325252ull;
  for (int32_t i = 0; i < n; ++i) {
    if (random) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      order[static_cast<size_t>(i)] = static_cast<int32_t>(x % static_cast<uint64_t>(range)) + 1;
    } else {
      order[static_cast<size_t>(i)] = i % range + 1;
    }
  }
  return order;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One pass over order through the engine and one through the system call,
// timed apart; the benchmark's time is the engine's.
void Records(benchmark::State& state, bool write, bool random, bool cached) {
  Table& t = TheTable();
  const std::vector<int32_t> order = Order(random, cached ? kCachedRecords : kRecords, kRecords);
  std::vector<uint8_t> buffer(t.file.RecordSize);
  double engine = 0, peer = 0;
  for (auto _ : state) {
    t.file.ClrCache();
    if (cached)
      for (int32_t r = 1; r <= kCachedRecords; ++r) t.file.ReadRec(r);
    auto a = std::chrono::steady_clock::now();
    for (int32_t r : order) {
      int16_t result = write ? t.file.WriteRec(r) : t.file.ReadRec(r);
      benchmark::DoNotOptimize(result);
    }
    auto b = std::chrono::steady_clock::now();
    for (int32_t r : order) {
      ssize_t n = write ? ::pwrite(t.Fd(), t.file.RecBuffer.data(), buffer.size(), t.Offset(r))
                        : ::pread(t.Fd(), buffer.data(), buffer.size(), t.Offset(r));
      benchmark::DoNotOptimize(n);
    }
    auto c = std::chrono::steady_clock::now();
    engine += Seconds(a, b);
    peer += Seconds(b, c);
    state.SetIterationTime(Seconds(a, b));
  }
  const double records = static_cast<double>(kRecords) * static_cast<double>(state.iterations());
  state.counters["records/s"] = records / engine;
  state.counters["peer records/s"] = records / peer;
  state.counters["vs peer"] = peer / engine;
}

void BM_ReadRecSequential(benchmark::State& s) { Records(s, false, false, false); }
void BM_ReadRecRandom(benchmark::State& s) { Records(s, false, true, false); }
void BM_ReadRecSequentialCached(benchmark::State& s) { Records(s, false, false, true); }
void BM_ReadRecRandomCached(benchmark::State& s) { Records(s, false, true, true); }
void BM_WriteRecSequential(benchmark::State& s) { Records(s, true, false, false); }
void BM_WriteRecRandom(benchmark::State& s) { Records(s, true, true, false); }

BENCHMARK(BM_ReadRecSequential)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecRandom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecSequentialCached)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecRandomCached)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecSequential)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecRandom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Text conversion: one column of every type that has a text form, nullable
// where the type allows it, in a level-3 table of its own.
struct TypeColumn {
  const char* Name;
  int16_t Type;
  int32_t Size;
  const char* Spec;
  const char* Text;
};
const TypeColumn kTypeColumns[] = {
    {"char", dt::ctChar, 0, "", "x"},
    {"string", dt::ctString, 20, "", "customer 4711"},
    {"small-integer", dt::ctSmallInt, 0, "", "-12345"},
    {"float", dt::ctFloat, 2, "", "1234.56"},
    {"byte", dt::ctByte, 0, "", "200"},
    {"boolean", dt::ctBoolean, 0, "", "Ja"},
    {"date", dt::ctDate, 0, "", "24.12.2026"},
    {"enumeration", dt::ctEnum, 0, "red,green,'dark blue'", "dark_blue"},
    {"link", dt::ctLink, 0, "other", "4711"},
    {"time", dt::ctTime, 0, "", "13:45"},
    {"integer", dt::ctInteger, 0, "", "123456"},
    {"date-time", dt::ctDateTime, 0, "", "24.12.2026_13:45:10.500"},
    {"wide-string", dt::ctWideString, 20, "", "customer 4711"},
    {"int64", dt::ctInt64, 0, "", "9007199254740993"},
    {"guid", dt::ctGuid, 0, "", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
};
constexpr int kTypeCount = sizeof kTypeColumns / sizeof kTypeColumns[0];

class TypesTable {
 public:
  TypesTable() {
    fs_.SetBaseDirectory(dir_.Path());
    file.Level = 3;
    file.FileSystem = &fs_;
    file.FileMode = win::fmOpenReadWrite | win::fmShareDenyNone;
    file.SetFileName("types.dat");
    for (const TypeColumn& c : kTypeColumns) file.AddColumn(c.Name, c.Type, c.Size, dt::cfNullable, c.Spec);
    file.NewFile();
  }
  ~TypesTable() { QlnResult::Discard(file.Close(), "the measured file is thrown away"); }
  TQlnDataFile file;

 private:
  qlnbench::ScratchDir dir_;
  vlFileSystem::TvlOSFileSystem fs_;
};

TypesTable& TheTypes() {
  static TypesTable table;
  return table;
}

void BM_GetAsString(benchmark::State& state) {
  TQlnDataFile& f = TheTypes().file;
  const auto c = static_cast<uint16_t>(state.range(0));
  uint8_t* rec = f.RecBuffer.data();
  f.SetAsString(rec, c, kTypeColumns[c - 1].Text);
  std::string s;
  for (auto _ : state) {
    f.GetAsString(rec, c, s, 255);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetLabel(kTypeColumns[c - 1].Name);
}

void BM_SetAsString(benchmark::State& state) {
  TQlnDataFile& f = TheTypes().file;
  const auto c = static_cast<uint16_t>(state.range(0));
  uint8_t* rec = f.RecBuffer.data();
  const std::string text = kTypeColumns[c - 1].Text;
  for (auto _ : state) benchmark::DoNotOptimize(f.SetAsString(rec, c, text));
  state.SetLabel(kTypeColumns[c - 1].Name);
}

BENCHMARK(BM_GetAsString)->DenseRange(1, kTypeCount);
BENCHMARK(BM_SetAsString)->DenseRange(1, kTypeCount);

}  // namespace
