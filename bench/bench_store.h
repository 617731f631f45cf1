// The benchmarks' certificate store: a test PKI made once per process in a
// temporary folder, its CRLs already in the store's cache.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

// The stand-ins keep what they read from a file only once the file is older
// than the file system's time step; fresh files are read on every call, as a
// long-lived store's files would not be.
inline void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

class BenchStore {
public:
    // The PKI of tests/pki/make-test-pki.sh, made at the first call.
    static const BenchStore& instance()
    {
        static BenchStore store;
        return store;
    }

    const std::string& dir() const { return dir_; }
    std::string keyFile(const std::string& name) const { return dir_ + "/keys/" + name + ".key.pem"; }

    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;

private:
    BenchStore()
    {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/vexilcsp-bench-XXXXXX";
        if (!mkdtemp(pattern)) fail("cannot make a temporary folder");
        dir_ = pattern;
        const std::string command =
            std::string(VEXILCSP_SOURCE_DIR) + "/tests/pki/make-test-pki.sh " + dir_ + " >/dev/null";
        if (std::system(command.c_str()) != 0) fail("tests/pki/make-test-pki.sh failed");
        for (const auto& crl : fs::directory_iterator(dir_ + "/crl"))
            fs::copy_file(crl.path(), dir_ + "/csp/CRL/" + crl.path().filename().string());
        setenv("VEXILCSP_CSP_DIR", (dir_ + "/csp").c_str(), 1);
        settle();
    }
    ~BenchStore() { std::filesystem::remove_all(dir_); }

    [[noreturn]] static void fail(const char* why)
    {
        std::fprintf(stderr, "benchmark set-up: %s\n", why);
        std::exit(2);
    }

    std::string dir_;
};
