/*
 * Measures the byte complement and the DES cipher on a 4096-byte buffer with Google Benchmark.
 * Payload makes the input, and the encrypt and decrypt cases prepare their cipher before the timed
 * loop, so they show the cost per buffer alone. BM_DesKeyAndDecrypt moves construction and keying
 * inside the loop, and BM_DesSetKey times the keying by itself, so the difference between the two
 * decrypt cases can be accounted for. The cases that work through the payload also report
 * throughput, as iterations times the payload size.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "settings/des_cipher.h"
#include "tunnel/envelope.h"

namespace halyard {
namespace {

// The relays and the server file work on buffers of this size.
constexpr std::size_t kPayloadSize = 4096;

std::vector<std::uint8_t> Payload() {
  // The fixed seed gives the same bytes on every call, so runs and cases can be compared.
  std::mt19937 rng(4096);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> bytes(kPayloadSize);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
  return bytes;
}

void BM_Complement(benchmark::State& state) {
  auto buffer = Payload();
  for (auto _ : state) {
    ComplementBytes(buffer.data(), buffer.size());
    // Nothing reads the buffer after the loop, so the compiler must be told that its contents
    // matter, or it could drop the work being timed.
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_Complement);

void BM_DesEncrypt(benchmark::State& state) {
  const auto plain = Payload();
  auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey("lanternmix", 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cipher->EncryptBytes(plain.data(), plain.size(), 0));
    benchmark::DoNotOptimize(cipher->CipherOutput()[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_DesEncrypt);

void BM_DesDecrypt(benchmark::State& state) {
  // Random bytes stand in for cipher text: the loop measures the work, and the plain text that
  // comes out is not checked.
  const auto cipher_text = Payload();
  auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey("lanternmix", 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cipher->DecryptBytes(cipher_text.data(), cipher_text.size(), 0));
    benchmark::DoNotOptimize(cipher->PlainOutput()[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_DesDecrypt);

// As Halyard uses it (config store, server file, error stamps): a new, freshly keyed cipher
// object per task.
void BM_DesKeyAndDecrypt(benchmark::State& state) {
  const auto cipher_text = Payload();
  for (auto _ : state) {
    auto cipher = std::make_unique<DesCipher>();
    cipher->SetKey("lanternmix", 0);
    benchmark::DoNotOptimize(cipher->DecryptBytes(cipher_text.data(), cipher_text.size(), 0));
    benchmark::DoNotOptimize(cipher->PlainOutput()[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_DesKeyAndDecrypt);

void BM_DesSetKey(benchmark::State& state) {
  // One object is keyed again and again, which keeps its allocation out of the measured time.
  auto cipher = std::make_unique<DesCipher>();
  for (auto _ : state) {
    cipher->SetKey("lanternmix", 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DesSetKey);

}  // namespace
}  // namespace halyard
