// A store root for one fuzzing process: a temporary copy of fuzz/store (the
// root, intermediate and revocation lists the seed signatures chain to, or
// nothing), made VEXILCSP_CSP_DIR, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"

class ScratchStore {
public:
    explicit ScratchStore(bool withTrust)
    {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/vexilcsp-fuzz-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
        root_ = pattern;
        for (const char* folder : {"MY", "ROOT", "CA", "CRL"}) fs::create_directories(root_ + "/" + folder);
        if (withTrust)
            fs::copy(fuzzDataDir() + "/store", root_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        ::setenv("VEXILCSP_CSP_DIR", root_.c_str(), 1);
    }
    ~ScratchStore()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;
    const std::string& root() const { return root_; }

private:
    std::string root_;
};
