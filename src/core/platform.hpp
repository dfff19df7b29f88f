#pragma once
// What the portable core needs from the operating system. Each platform
// supplies one implementation; tests supply fakes. Error texts returned here
// are the system's own description of a failure, without any prefix: the
// caller puts its Vietnamese sentence in front.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace ondessa {

using Path = std::filesystem::path;

// An exclusive lock on a file, held until the object is destroyed.
class FileLock {
public:
    virtual ~FileLock() = default;
};

// What reading one of the application's own files found. A file that is
// there but cannot be read is never taken for one that is not there.
struct FileContent {
    enum class Outcome {
        read,        // `bytes` holds the whole file
        absent,      // nothing at the path (nor its folder)
        unreadable,  // something is there: no permission, a read error, a link, not a regular file
    };
    Outcome outcome = Outcome::absent;
    std::string bytes;
    std::string description;  // the system's text when not read

    bool read() const { return outcome == Outcome::read; }
};

// What survives a power cut is part of each operation's contract: the store
// relies on exactly these flushes, in this order.
class FileSystem {
public:
    static constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

    virtual ~FileSystem() = default;
    virtual Result<std::string> read_file(const Path& path) = 0;
    // A file of the application's own data: never through a link, never
    // waiting on a pipe or a device, and only a regular file counts. The
    // default asks read_file and then exists(); platforms do it in one open.
    virtual FileContent read_own_file(const Path& path) {
        Result<std::string> content = read_file(path);
        if (content) return {FileContent::Outcome::read, std::move(content).value(), {}};
        return {exists(path) ? FileContent::Outcome::unreadable : FileContent::Outcome::absent, {},
                content.error()};
    }
    // Creates or truncates, writes everything and flushes the content to the
    // disk. The new name itself is not flushed.
    virtual Status write_file(const Path& path, std::string_view bytes) = 0;
    // Replaces `to` in one step, then flushes `to`'s folder so that the new
    // name survives; `from` and `to` are in the same folder. A failed flush
    // fails the call, although `to` has been replaced: what was asked for is
    // not yet safe.
    virtual Status rename_replace(const Path& from, const Path& to) = 0;
    // Creates the folder and any missing ancestors, each one open to this
    // user only, flushing the parent of each folder it creates; an existing
    // folder is fine and keeps its access rights.
    virtual Status create_directories(const Path& path) = 0;
    // Leaves an existing folder open to this user only.
    virtual Status restrict_to_owner(const Path& path) = 0;
    // Names of the entries of a folder, in no particular order.
    virtual Result<std::vector<std::string>> list_directory(const Path& path) = 0;
    // Removes a file or an empty folder. Not flushed: see sync_folder.
    virtual Status remove(const Path& path) = 0;
    // Flushes the folder's entries (names created, renamed or removed).
    virtual Status sync_folder(const Path& path) = 0;
    // Whether anything (file, folder, link) is at the path.
    virtual bool exists(const Path& path) = 0;
    // Takes the exclusive advisory lock on the file (made, private, when
    // missing), waiting at most `wait` while another holder has it: an empty
    // lock when it was still held then. Other processes taking the same lock
    // wait in turn; so does another lock of the same file in this process. An
    // existing file that cannot be opened for writing (a read-only folder) is
    // locked through a handle that only reads.
    Result<std::unique_ptr<FileLock>> lock_file(const Path& path, std::chrono::milliseconds wait = kWaitForever) {
        return lock_file_within(path, wait);
    }

protected:
    virtual Result<std::unique_ptr<FileLock>> lock_file_within(const Path& path,
                                                               std::chrono::milliseconds wait) = 0;
};

// What the operating system says about its own edition. On Windows these
// are the registry's CurrentVersion values.
struct OperatingSystemFacts {
    bool readable = false;                     // the source could be opened at all
    std::optional<std::string> product_name;   // e.g. "Windows 10 Pro"
    std::optional<std::string> build_number;   // e.g. "22631"; absent where there is none
    std::string fallback_name;                 // used when nothing can be read
};

class MachineFacts {
public:
    virtual ~MachineFacts() = default;
    // Raw value; nullopt when unset.
    virtual std::optional<std::string> environment_variable(std::string_view name) = 0;
    // Contents of the host-name file; nullopt when it cannot be read.
    virtual std::optional<std::string> hostname_file() = 0;
    // The machine's stable identifier as stored; nullopt when unreadable.
    virtual std::optional<std::string> machine_guid() = 0;
    virtual OperatingSystemFacts operating_system() = 0;
};

class Folders {
public:
    virtual ~Folders() = default;
    // Per-user folders with the application identifier already appended.
    virtual Result<Path> settings_folder() = 0;
    virtual Result<Path> local_data_folder() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds since 1970-01-01 UTC; 0 when the clock is earlier.
    virtual std::uint64_t unix_seconds() = 0;
};

// Binds the offline store's data key to this user on this machine.
class KeyProtector {
public:
    virtual ~KeyProtector() = default;

    enum class Outcome {
        opened,        // `secret` holds what was protected
        not_openable,  // the bytes were not protected for this user here
        unavailable,   // the protection service could not be reached or refused
    };
    struct Unprotected {
        Outcome outcome;
        std::string secret;
        std::string description;  // the system's text, for `unavailable`
    };

    // The protected bytes, or the system's description of the failure.
    virtual Result<std::string> protect(std::string_view secret) = 0;
    virtual Unprotected unprotect(std::string_view protected_bytes) = 0;
};

class Randomness {
public:
    virtual ~Randomness() = default;
    virtual Status fill(std::span<unsigned char> bytes) = 0;
};

// The platform as handed to the core.
struct Platform {
    FileSystem& files;
    MachineFacts& machine;
    Folders& folders;
    Randomness& random;
    Clock& clock;
    KeyProtector& keys;
};

}  // namespace ondessa
