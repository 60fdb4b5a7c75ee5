// MD5 throughput of our digest beside OpenSSL's over the same 256 MB buffer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/digest.h"

namespace {

// 256 * 2^20 = 268,435,456 bytes. A larger size must still fit in 32 bits, because BM_Md5Zyndo
// narrows it to uint32_t.
constexpr size_t kBufferSize = size_t{256} << 20;

// Filled on the first call only; both benchmarks call it before their timed loop, so the fill is
// not measured.
const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(kBufferSize);
        uint32_t x = 0x12345678;
        for (auto& b : bytes) {
            // Unsigned wrap-around gives the modulo 2^32, and the fixed seed the same bytes in
            // every run.
            x = x * 1664525u + 1013904223u;
            // The top byte, since the low bits of such a generator repeat quickly: the lowest
            // merely alternates.
            b = static_cast<uint8_t>(x >> 24);
        }
        return bytes;
    }();
    return data;
}

void BM_Md5Zyndo(benchmark::State& state) {
    const auto& data = buffer();
    uint8_t digest[16];
    for (auto _ : state) {
        md5Digest(data.data(), static_cast<uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_Md5OpenSSL(benchmark::State& state) {
    const auto& data = buffer();
    // Room for the largest digest OpenSSL has; MD5 fills 16 bytes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

}  // namespace

BENCHMARK(BM_Md5Zyndo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Md5OpenSSL)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
