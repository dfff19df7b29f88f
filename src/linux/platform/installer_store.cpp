#include "linux/platform/installer_store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "linux/platform/linux_platform.hpp"

extern char** environ;

namespace ondessa::linux_platform {
namespace {

std::string describe(int err) { return std::generic_category().message(err); }

// The descriptor number the started installer finds its own file at. A
// script started by fexecve is read by its interpreter through /dev/fd/3.
constexpr int kInstallerDescriptor = 3;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Nobody but this user may change what is in it.
bool only_ours(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Errors that mean the stored file, as it should be, is not there.
bool gone(int err) { return err == ENOENT || err == ELOOP || err == ENOTDIR; }

class OpenedFile final : public OpenedInstaller {
public:
    OpenedFile(Descriptor fd, Path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    Result<std::string> read(std::size_t limit) override {
        std::string bytes;
        struct stat info {};
        if (::fstat(fd_.get(), &info) == 0 && info.st_size > 0) {
            bytes.reserve(std::min(limit, static_cast<std::size_t>(info.st_size)));
        }
        char chunk[65536];
        while (bytes.size() < limit) {
            std::size_t want = std::min(sizeof chunk, limit - bytes.size());
            ssize_t n = ::pread(fd_.get(), chunk, want, static_cast<off_t>(bytes.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                return error(describe(errno));
            }
            if (n == 0) break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    Status start(const std::vector<std::string>& arguments) override {
        std::string program = path_.string();
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);

        // The child reports a failed exec through this pipe; a successful one
        // closes it. Both ends stay clear of the installer's number.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return error(describe(errno));
        Descriptor read_end(ends[0]), write_end(ends[1]);
        for (Descriptor* end : {&read_end, &write_end}) {
            if (end->get() > kInstallerDescriptor) continue;
            int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, kInstallerDescriptor + 1);
            if (moved < 0) return error(describe(errno));
            *end = Descriptor(moved);
        }

        pid_t pid = ::fork();
        if (pid < 0) return error(describe(errno));
        if (pid == 0) {
            // Only async-signal-safe calls here. The installer outlives us in
            // a session of its own, with no signal blocked or ignored by our
            // threads or the HTTP library.
            ::setsid();
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &default_action, nullptr);
            int fd = fd_.get();
            if (fd != kInstallerDescriptor) {
                // dup2 leaves the copy open across exec.
                fd = ::dup2(fd, kInstallerDescriptor);
            } else if (::fcntl(fd, F_SETFD, 0) != 0) {
                fd = -1;
            }
            if (fd == kInstallerDescriptor) ::fexecve(fd, argv.data(), environ);
            int err = errno;
            (void)!::write(write_end.get(), &err, sizeof err);
            ::_exit(127);
        }
        write_end.reset();
        int err = 0;
        ssize_t n;
        while ((n = ::read(read_end.get(), &err, sizeof err)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof err)) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return error(describe(err));
        }
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return Status::success();
    }

private:
    Descriptor fd_;
    Path path_;
};

// The store's folder, opened: created 0700 when missing, refused when it is
// not this user's own.
Result<Descriptor> open_folder(const Path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return error(ec.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return error(describe(errno));
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return error(describe(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return error(describe(errno));
    if (info.st_uid != ::geteuid()) return error(describe(EPERM));
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return error(describe(errno));
    return fd;
}

}  // namespace

Result<Path> installer_folder() {
    Result<Path> cache = XdgFolders().cache_folder();
    if (!cache) return cache;
    return *cache / "cap-nhat";
}

Result<Path> LocalInstallerStore::store(std::string_view file_name, std::string_view bytes) {
    Result<Descriptor> folder = open_folder(folder_);
    if (!folder) return error(folder.error());
    const int dir = folder->get();
    const std::string name(file_name);
    const std::string temporary = Path(name).replace_extension(".tam").string();

    if (::unlinkat(dir, temporary.c_str(), 0) != 0 && errno != ENOENT) return error(describe(errno));
    Descriptor fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) return error(describe(errno));
    auto fail = [&](int err) {
        ::unlinkat(dir, temporary.c_str(), 0);
        return Result<Path>(error(describe(err)));
    };
    // The mode asked of openat passes through the umask.
    if (::fchmod(fd.get(), 0700) != 0) return fail(errno);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    int closed = ::close(fd.get());
    fd = Descriptor();
    if (closed != 0) return fail(errno);
    // Whatever was at the name, a link included, is replaced, not written through.
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) return fail(errno);
    ::fsync(dir);
    return folder_ / name;
}

InstallerOpening LocalInstallerStore::open(const Path& path) {
    using Outcome = InstallerOpening::Outcome;
    auto failure = [](int err) {
        return InstallerOpening{gone(err) ? Outcome::unusable : Outcome::failed, nullptr, describe(err)};
    };
    auto unusable = [] { return InstallerOpening{Outcome::unusable, nullptr, {}}; };

    Descriptor dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return failure(errno);
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0) return failure(errno);
    if (!only_ours(info)) return unusable();

    // Non-blocking: a planted pipe must not hold the open.
    Descriptor fd(::openat(dir.get(), path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return failure(errno);
    if (::fstat(fd.get(), &info) != 0) return failure(errno);
    if (!S_ISREG(info.st_mode) || !only_ours(info)) return unusable();
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failure(errno);
    return InstallerOpening{Outcome::opened, std::make_unique<OpenedFile>(std::move(fd), path), {}};
}

}  // namespace ondessa::linux_platform
