/*
 * Reads file metadata with stat or fstatat into FileStamp records of device, inode, size and the
 * modification and status-change times in nanoseconds. stampOf follows the path and gives nothing
 * unless it names a regular file. stateAt tells a missing file (ENOENT, ENOTDIR) from any other
 * failure or non-regular file. settled() asks whether a stamp's latest change lies more than two
 * seconds behind the real-time clock.
 */
#include "cryptoapi/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace cryptoapi {

namespace {

// Longer than the time step of any file system in use here.
constexpr long long kSettleNanoseconds = 2'000'000'000LL;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

FileStamp stampFrom(const struct stat& info)
{
    return FileStamp {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

}  // namespace

bool FileStamp::settled() const
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Takes the later of the two times. Example: modified at 100 s, changed at 101 s, now 103.5 s
    // gives 2.5 s > 2 s, so settled.
    return nanoseconds(now) - std::max(modified, changed) > kSettleNanoseconds;
}

std::optional<FileStamp> stampOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return stampFrom(info);
}

FileState stateAt(int folder, const char* name)
{
    struct stat info {};
    if (::fstatat(folder, name, &info, 0) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileKind::missing : FileKind::other, {}};
    if (!S_ISREG(info.st_mode)) return {FileKind::other, {}};
    return {FileKind::regular, stampFrom(info)};
}

}  // namespace cryptoapi
