#include "linux/platform/linux_platform.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/identity.hpp"

namespace ondessa::linux_platform {
namespace {

std::string describe(int err) { return std::generic_category().message(err); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }
    // Closing can report a write error of its own.
    int release_and_close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::optional<std::string> read_text_file(const char* path) {
    Files files;
    Result<std::string> content = files.read_file(path);
    if (!content) return std::nullopt;
    return std::move(content).value();
}

std::optional<Path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;  // XDG: relative values are ignored
    return Path(value);
}

Result<Path> home_folder() {
    if (auto home = absolute_env_path("HOME")) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return Path(pw->pw_dir);
    }
    return error("không tìm thấy thư mục riêng của người dùng");
}

Result<Path> xdg_folder(const char* variable, const char* default_under_home) {
    Path base;
    if (auto given = absolute_env_path(variable)) {
        base = *given;
    } else {
        Result<Path> home = home_folder();
        if (!home) return home;
        base = *home / default_under_home;
    }
    return base / std::string(kApplicationId);
}

}  // namespace

namespace {

// The whole content of an open file, read straight into a buffer of its
// size: no growing and copying. Sets errno on failure.
std::optional<std::string> read_all(int fd, const struct stat* info) {
    std::string content;
    if (info != nullptr && info->st_size > 0) {
        content.resize(static_cast<std::size_t>(info->st_size) + 1);  // + 1: room to see the end
    }
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(used + 65536);  // grew since fstat, or no size known
        ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

FileContent unreadable(int err) { return {FileContent::Outcome::unreadable, {}, describe(err)}; }

}  // namespace

Result<std::string> Files::read_file(const Path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return error(describe(errno));
    struct stat info {};
    std::optional<std::string> content = read_all(fd.get(), ::fstat(fd.get(), &info) == 0 ? &info : nullptr);
    if (!content) return error(describe(errno));
    return std::move(*content);
}

FileContent Files::read_own_file(const Path& path) {
    // Not blocking: a pipe put under a store file's name would otherwise
    // hold the reader forever.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT) return {FileContent::Outcome::absent, {}, describe(err)};
        return unreadable(err);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return unreadable(errno);
    if (!S_ISREG(info.st_mode)) return unreadable(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    std::optional<std::string> content = read_all(fd.get(), &info);
    if (!content) return unreadable(errno);
    return {FileContent::Outcome::read, std::move(*content), {}};
}

Status Files::write_file(const Path& path, std::string_view bytes) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return error(describe(errno));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return error(describe(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The content must be on the disk before a rename can make it the file.
    if (::fsync(fd.get()) != 0) return error(describe(errno));
    if (fd.release_and_close() != 0) return error(describe(errno));
    return Status::success();
}

Status Files::rename_replace(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return error(describe(errno));
    // Until the folder is flushed a power cut may undo the rename: a caller
    // that reported success then would have promised what the disk lost.
    return sync_folder(to.has_parent_path() ? to.parent_path() : Path("."));
}

Status Files::create_directories(const Path& path) {
    // The missing folders, outermost first.
    std::vector<Path> missing;
    for (Path p = path.lexically_normal(); !p.empty(); p = p.parent_path()) {
        if (!p.has_filename()) {  // "a/b/": the same folder as "a/b"
            if (p == p.root_path()) break;
            p = p.parent_path();
        }
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return error(describe(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return error(describe(errno));
        missing.insert(missing.begin(), p);
    }
    for (const Path& folder : missing) {
        // Private from the start: the folders hold this user's data, and their
        // names and times should not be listed by other users either.
        if (::mkdir(folder.c_str(), 0700) != 0) {
            int err = errno;
            struct stat info {};
            // Made meanwhile by another thread or process: fine if a folder.
            if (err != EEXIST || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                return error(describe(err == EEXIST ? ENOTDIR : err));
            }
        }
        // A folder that files are later flushed into must itself survive a
        // power cut: its name lives in its parent.
        if (Status synced = sync_folder(folder.has_parent_path() ? folder.parent_path() : Path("."));
            !synced) {
            return synced;
        }
    }
    return Status::success();
}

Status Files::restrict_to_owner(const Path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return error(describe(errno));
    if ((info.st_mode & 077) == 0) return Status::success();
    if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return error(describe(errno));
    return Status::success();
}

Result<std::vector<std::string>> Files::list_directory(const Path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return error(describe(errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return error(describe(err));
    return names;
}

Status Files::remove(const Path& path) {
    if (::remove(path.c_str()) != 0) return error(describe(errno));
    return Status::success();
}

Status Files::sync_folder(const Path& path) {
    FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return error(describe(errno));
    if (::fsync(dir.get()) != 0) return error(describe(errno));
    return Status::success();
}

bool Files::exists(const Path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

namespace {

class FlockedFile final : public FileLock {
public:
    explicit FlockedFile(int fd) : fd_(fd) {}
    ~FlockedFile() override { ::close(fd_); }  // closing the last descriptor releases it
    FlockedFile(const FlockedFile&) = delete;
    FlockedFile& operator=(const FlockedFile&) = delete;

private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> Files::lock_file_within(const Path& path, std::chrono::milliseconds wait) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0 && (errno == EACCES || errno == EROFS)) {
        // A read-only folder: flock needs no write access, and readers of a
        // read-only store still exclude a writer that could come back.
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    }
    if (fd.get() < 0) return error(describe(errno));
    if (wait == kWaitForever) {
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return error(describe(errno));
        }
        return std::unique_ptr<FileLock>(std::make_unique<FlockedFile>(fd.release()));
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            return std::unique_ptr<FileLock>(std::make_unique<FlockedFile>(fd.release()));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return error(describe(errno));
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unique_ptr<FileLock>();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::uint64_t SystemClock::unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::string> Machine::environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> Machine::hostname_file() { return read_text_file("/etc/hostname"); }

std::optional<std::string> Machine::machine_guid() {
    if (auto id = read_text_file("/etc/machine-id")) return id;
    return read_text_file("/var/lib/dbus/machine-id");
}

OperatingSystemFacts Machine::operating_system() {
    OperatingSystemFacts facts;
    facts.fallback_name = "Linux";
    std::optional<std::string> content = read_text_file("/etc/os-release");
    if (!content) content = read_text_file("/usr/lib/os-release");
    if (!content) return facts;
    facts.readable = true;
    facts.product_name = os_release_pretty_name(*content);
    return facts;
}

std::optional<std::string> os_release_pretty_name(std::string_view content) {
    constexpr std::string_view key = "PRETTY_NAME=";
    std::optional<std::string> found;
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        if (!line.starts_with(key)) continue;
        std::string_view value = line.substr(key.size());
        std::string out;
        char quote = 0;
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            quote = value.front();
            value.remove_prefix(1);
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            char c = value[i];
            if (quote && c == quote) break;
            if (c == '\\' && quote != '\'' && i + 1 < value.size()) c = value[++i];
            out.push_back(c);
        }
        found = out;  // the last assignment wins, as in the shell
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

Result<Path> XdgFolders::settings_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

Result<Path> XdgFolders::local_data_folder() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

Result<Path> XdgFolders::cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

Status SystemRandom::fill(std::span<unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return error(describe(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return Status::success();
}

}  // namespace ondessa::linux_platform
