/*
 * Runs test programs as child processes, either through three pipes with both outputs drained by
 * poll or on a raw pseudo-terminal whose whole output is collected, and reports the exit status as
 * a shell does. Both runners fork and then call execWithEnv, which applies the per-run environment
 * only in the child, so the test process keeps its own. The RAII types undo their effects at scope
 * end: TempDir removes its folder, ScopedEnv restores the variable's prior state, and TestStore
 * builds a store root inside its own TempDir. The remaining helpers read and write whole files,
 * name build-tree locations, pick a free loopback port and assemble minimal PDFs.
 */
#include "test_support.h"

#include <fcntl.h>
#include <libintl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// In a forked child: sets the environment and runs the program.
[[noreturn]] void execWithEnv(const std::vector<std::string>& argv,
                              const std::map<std::string, std::optional<std::string>>& env)
{
    // A set value overwrites any inherited one, and an empty optional removes the variable, so a
    // child can run without a variable the test process itself has.
    for (const auto& [name, value] : env) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    // execvp wants a null-terminated array of mutable char pointers; the pointed-to strings stay
    // alive because the caller's argv outlives the call, and exec replaces the process anyway.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when exec fails; 127 is the shell's code for a command that could not run, and
    // _exit skips atexit handlers and the stdio buffers the child inherited from the parent.
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
}

}  // namespace

TempDir::TempDir()
{
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the six trailing X's in place,
    // hence the writable buffer.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexilcsp-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be fully removed.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
{
    // Only a variable that existed is remembered; one that was set to an empty string is restored
    // as empty, while one that was absent is unset again by the destructor.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env, const std::string& input)
{
    int outPipe[2], errPipe[2], inPipe[2];
    // O_CLOEXEC keeps every pipe end out of the executed program; the copies dup2 places on 0, 1
    // and 2 do not carry the flag, so only those survive exec.
    if (::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC) || ::pipe2(inPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        execWithEnv(argv, env);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    // With the child's pipe ends closed just above, each output pipe reaches end of file once the
    // child and its descendants close them. Input is written in one call and its pipe closed,
    // giving the child end of input; a failed or short write is ignored.
    if (!input.empty()) {
        ssize_t ignored = ::write(inPipe[1], input.data(), input.size());
        (void)ignored;
    }
    ::close(inPipe[1]);

    ProcessResult result;
    // Both outputs are drained together so the child cannot block on a full stderr pipe while the
    // parent is waiting on stdout.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // A poll interrupted by a signal simply loops again; any other poll failure abandons
        // collection and goes straight to waitpid.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR count as readable so the read below sees end of file and retires
            // the descriptor; a retired slot holds -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[8192];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Retries waitpid across signals. The wait starts only after both pipes closed, so a child
    // that closes its outputs early but keeps running holds the caller here.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its own code; death by a signal gives 128 plus the signal number, e.g.
    // SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult runInTerminal(const std::vector<std::string>& argv,
                            const std::map<std::string, std::optional<std::string>>& env, const std::string& stdoutFile)
{
    // cfmakeraw on a zeroed termios turns off output processing and echo, so a line feed reaches
    // the master without an added carriage return; forkpty makes the slave side the child's stdin,
    // stdout and stderr.
    termios raw {};
    cfmakeraw(&raw);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        // Only standard output is redirected, stderr stays on the terminal; a file that cannot be
        // opened or duplicated ends the child with 127 before exec.
        if (!stdoutFile.empty()) {
            const int fd = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(127);
            ::close(fd);
        }
        execWithEnv(argv, env);
    }
    ProcessResult result;
    char buffer[8192];
    // The terminal merges stdout and stderr into one stream, so everything lands in out and err
    // stays empty.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the child has closed the terminal
    }
    ::close(master);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string readFile(const std::string& path)
{
    // A missing or unreadable file yields an empty string rather than an exception.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // One check after writing covers both a path that could not be opened and a failed write,
    // since either leaves the stream failed.
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    // Any successful stat counts, so a directory exists too; a dangling symlink does not, since
    // stat follows links.
    return ::stat(path.c_str(), &st) == 0;
}

// The path macros are fixed when this file is compiled.
std::string binDir() { return VEXILCSP_TEST_BIN_DIR; }

std::string program(const std::string& name) { return binDir() + "/" + name; }

ProcessResult runHostProgram(const std::vector<std::string>& argv)
{
    // Sets DADODIZOZ_AVOVEDA to 1 and removes LANGUAGE; the rest of the test process's
    // environment, locale variables included, passes to the child unchanged.
    return runProcess(argv, {{"DADODIZOZ_AVOVEDA", "1"}, {"LANGUAGE", std::nullopt}});
}
std::string libDir() { return VEXILCSP_TEST_LIB_DIR; }
std::string pkiDir() { return VEXILCSP_TEST_PKI_DIR; }

TestStore::TestStore(std::string pki) : pki_(std::move(pki))
{
    // dir_ is default-constructed, so every store gets a fresh temporary folder;
    // create_directories throws if a folder cannot be made.
    for (const char* folder : {"MY", "ROOT", "CA", "CRL"}) std::filesystem::create_directories(dir_ / folder);
}

void TestStore::addMy(const std::string& from, const std::string& as, bool withKeyLink)
{
    add("MY", from, as + ".cer");
    // The key link shares the certificate's stem: the last four characters are replaced, e.g.
    // "a/b.cer" becomes "a/b.keyprov". A missing link is skipped silently, whereas a missing
    // certificate throws from add.
    std::string link = pki_ + "/" + from;
    link = link.substr(0, link.size() - 4) + ".keyprov";
    if (withKeyLink && fileExists(link)) write("MY/" + as + ".keyprov", readFile(link));
}

void TestStore::add(const std::string& folder, const std::string& from, const std::string& as)
{
    // Checked first so that a wrong test PKI name gives a readable message; overwrite_existing
    // lets a test replace a file under the same name.
    if (!fileExists(pki_ + "/" + from)) throw std::runtime_error("no test PKI file " + from);
    std::filesystem::copy_file(pki_ + "/" + from, dir_ / (folder + "/" + as),
                               std::filesystem::copy_options::overwrite_existing);
}

// relative is joined to the store root; its folders must already exist, or writeFile throws.
void TestStore::write(const std::string& relative, const std::string& content) { writeFile(dir_ / relative, content); }
std::string sourceDir() { return VEXILCSP_TEST_SOURCE_DIR; }

void useLanguage(const std::string& language)
{
    if (language.empty()) ::unsetenv("LANGUAGE");
    else ::setenv("LANGUAGE", language.c_str(), 1);
    // LANGUAGE is ignored under the plain "C" locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    // Changing the domain (even to itself) drops gettext's translation cache.
    textdomain(textdomain(nullptr));
}

}  // namespace testsupport

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace testsupport {

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back; the socket
// is closed at once, so another process could take the port before the test uses it.
int unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot find a free port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string buildPdf(const std::vector<std::string>& bodies)
{
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Each offset is taken before its object header is appended, which is the byte position
        // the cross-reference entry must give.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the free-list head, so the table and Size count bodies plus one, e.g. two bodies
    // give "0 3" and /Size 3.
    pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
        // space, n, a space and a line feed.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // startxref holds the byte offset of the xref keyword, and the trailer always names object 1
    // as the root, so bodies[0] is the catalog.
    pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace testsupport
