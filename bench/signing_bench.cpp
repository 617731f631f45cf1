// CAdES-BES signing (chain check with cached CRLs included) and verification
// of 1 MiB and 16 MiB with a GOST R 34.10-2012 256-bit key.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/crypto_pro_plugin.h"

namespace {

namespace fs = std::filesystem;

// A test PKI in a temporary folder, its CRLs already in the store's cache.
struct BenchStore {
    BenchStore()
    {
        char pattern[] = "/tmp/vexilcsp-bench-XXXXXX";
        dir = mkdtemp(pattern);
        const std::string command = std::string(VEXILCSP_SOURCE_DIR) + "/tests/pki/make-test-pki.sh " + dir + " >/dev/null";
        if (std::system(command.c_str()) != 0) std::abort();
        for (const auto& crl : fs::directory_iterator(dir + "/crl"))
            fs::copy_file(crl.path(), dir + "/csp/CRL/" + crl.path().filename().string());
        setenv("VEXILCSP_CSP_DIR", (dir + "/csp").c_str(), 1);
    }
    ~BenchStore() { fs::remove_all(dir); }
    std::string dir;
};

// Made once, at the first benchmark that needs it.
void useBenchStore()
{
    static BenchStore store;
}

std::string signerId(CryptoProPlugin& plugin)
{
    for (const auto& info : plugin.getCertificates(true))
        if (info->getSubjectInfo().commonName == "Иванов Иван Иванович") return info->getNickName().toStr();
    return {};
}

void signBes(benchmark::State& state)
{
    useBenchStore();
    CryptoProPlugin plugin;
    const std::string id = signerId(plugin);
    const std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        std::string error;
        auto signature = plugin.sign(id.c_str(), data, 0, &error);
        if (!signature) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(signature);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(signBes)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void verifyBes(benchmark::State& state)
{
    useBenchStore();
    CryptoProPlugin plugin;
    const std::string id = signerId(plugin);
    const std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::string error;
    auto signature = plugin.sign(id.c_str(), data, 0, &error);
    if (!signature) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<unsigned char> der(signature->c_str(), signature->c_str() + signature->getLength());
    for (auto _ : state) {
        if (!plugin.verify(SignatureType::CAdES_BES, der, data)) state.SkipWithError("not valid");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(verifyBes)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
