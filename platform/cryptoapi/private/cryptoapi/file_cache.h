// What the platform keeps in memory between calls (parsed certificates,
// revocation lists, loaded keys) is keyed by the file it came from and that
// file's state, so that nothing cached outlives a change of its file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace cryptoapi {

// A file's identity and state: any write, replacement or rename changes it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;  // nanoseconds
    long long changed = 0;   // nanoseconds, status change

    bool operator==(const FileStamp&) const = default;

    // Whether the file was last touched long enough ago that another change
    // would show in the stamp: file times move in coarse steps, so a file
    // rewritten within one step can keep its times. Only settled files are
    // cached.
    bool settled() const;
};

// The stamp of a regular file; nothing when it is missing or not a regular file.
std::optional<FileStamp> stampOf(const std::string& path);

// What a name in a folder is, symbolic links followed (a dangling one is
// missing), and the stamp of a regular file.
enum class FileKind { missing, regular, other };
struct FileState {
    FileKind kind = FileKind::missing;
    FileStamp stamp;
};
FileState stateAt(int folder, const char* name);

// Values made from files, each kept with the stamps of the files it was made
// from; a lookup with other stamps misses. Safe to share between threads.
template <class Value, class Key = std::string, class Stamp = FileStamp>
class FileCache {
public:
    std::shared_ptr<const Value> find(const Key& key, const Stamp& stamp) const
    {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(key);
        return it != items_.end() && it->second.stamp == stamp ? it->second.value : nullptr;
    }

    void put(const Key& key, const Stamp& stamp, std::shared_ptr<const Value> value)
    {
        std::lock_guard lock(mutex_);
        // A bound, so that a process walking many stores does not grow forever.
        if (items_.size() >= kMaxItems && !items_.count(key)) items_.clear();
        items_[key] = {stamp, std::move(value)};
    }

    void erase(const Key& key)
    {
        std::lock_guard lock(mutex_);
        items_.erase(key);
    }

    // Forgets the values kept for files in folder (keys that begin with it)
    // other than present: files deleted or renamed since, which no lookup
    // can reach again.
    void keepOnly(const std::string& folder, const std::set<Key>& present)
    {
        std::lock_guard lock(mutex_);
        for (auto it = items_.lower_bound(folder); it != items_.end() && it->first.starts_with(folder);)
            it = present.count(it->first) ? std::next(it) : items_.erase(it);
    }

private:
    static constexpr std::size_t kMaxItems = 65536;
    struct Item {
        Stamp stamp;
        std::shared_ptr<const Value> value;
    };
    mutable std::mutex mutex_;
    std::map<Key, Item> items_;
};

}  // namespace cryptoapi
