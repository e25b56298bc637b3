// The table scrambler: bytes per second of Encrypt and Decrypt on a typical
// record (512 bytes) and on the largest stream transfer (65535 bytes). Every
// scrambled read and write of an encrypted table pays this on top of the I/O.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/foundation/Crypt.h"

namespace {

void Scramble(benchmark::State& state, bool encrypt) {
  const auto count = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> buffer(count);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 37);
  for (auto _ : state) {
    if (encrypt)
      Crypt::Encrypt(buffer.data(), count, 0x1234567);
    else
      Crypt::Decrypt(buffer.data(), count, 0x1234567);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_Encrypt(benchmark::State& state) { Scramble(state, true); }
void BM_Decrypt(benchmark::State& state) { Scramble(state, false); }

BENCHMARK(BM_Encrypt)->Arg(512)->Arg(65535);
BENCHMARK(BM_Decrypt)->Arg(512)->Arg(65535);

}  // namespace
