// Helpers shared by the test suites: temporary folders, environment
// overrides, child processes with captured output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or with nullopt unsets) one environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv[0] with the given arguments; env entries are set (an empty
// optional unsets). Output is captured through pipes; stdin is /dev/null.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         const std::string& input = {});

// A program of the build tree by its name, and a run of one as a user runs
// it: no installation events sent, messages in the system's own language.
std::string program(const std::string& name);
ProcessResult runHostProgram(const std::vector<std::string>& argv);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// A PDF from object bodies (object i + 1 is bodies[i], object 1 the
// catalog) with a correct cross-reference table.
std::string buildPdf(const std::vector<std::string>& bodies);

// Build tree locations; pkiDir() is the test PKI (tests/pki/make-test-pki.sh).
std::string binDir();
std::string libDir();  // the private libraries
std::string pkiDir();
std::string sourceDir();

// Switches gettext to a language inside this process ("" for none).
void useLanguage(const std::string& language);

}  // namespace testsupport

namespace testsupport {
// A store root under a temporary folder with empty MY, ROOT, CA and CRL;
// addMy copies a certificate of the test PKI (and its key link, if any).
class TestStore {
public:
    explicit TestStore(std::string pki = pkiDir());
    const std::string& root() const { return dir_.path(); }
    // Copies PKI file `from` (relative to pkiDir()) into MY as `as`.
    void addMy(const std::string& from, const std::string& as, bool withKeyLink = true);
    void add(const std::string& folder, const std::string& from, const std::string& as);
    void write(const std::string& relative, const std::string& content);

private:
    std::string pki_;
    TempDir dir_;
};

// Runs argv with a pseudo-terminal (raw mode: no CR is added) as its
// standard streams; out holds everything the terminal received.
// With stdoutFile, standard output goes to that file instead.
ProcessResult runInTerminal(const std::vector<std::string>& argv,
                            const std::map<std::string, std::optional<std::string>>& env = {},
                            const std::string& stdoutFile = {});

// A loopback TCP port that nothing listens on (bound once, then released).
int unusedPort();
}  // namespace testsupport
