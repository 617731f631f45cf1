// What the fuzz targets share: a check that stops the run on a wrong result
// (the fuzzer keeps the input), the bytes of an input as a string, the
// committed data folder, and a network that goes nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

inline std::string fuzzBytes(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// fuzz/ in the source tree: the corpora, dictionaries and the trust store.
inline std::string fuzzDataDir() { return VEXILCSP_FUZZ_DATA_DIR; }

// Mutated certificates name any URL at all: every HTTP request goes to a
// closed loopback port instead, so nothing leaves the machine.
inline void keepOffTheNetwork()
{
    for (const char* name : {"all_proxy", "ALL_PROXY", "http_proxy", "https_proxy", "HTTPS_PROXY"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ::setenv("DADODIZOZ_AVOVEDA", "1", 1);
}
