#pragma once
// The platform on Linux: POSIX files, XDG folders, /etc/machine-id,
// /etc/os-release and getrandom(2).

#include <memory>

#include "core/platform.hpp"

namespace ondessa::linux_platform {

class Files final : public FileSystem {
public:
    Result<std::string> read_file(const Path& path) override;
    // O_NOFOLLOW | O_NONBLOCK, then only a regular file is read.
    FileContent read_own_file(const Path& path) override;
    Status write_file(const Path& path, std::string_view bytes) override;
    Status rename_replace(const Path& from, const Path& to) override;
    Status create_directories(const Path& path) override;
    Status restrict_to_owner(const Path& path) override;
    Result<std::vector<std::string>> list_directory(const Path& path) override;
    Status remove(const Path& path) override;
    Status sync_folder(const Path& path) override;
    bool exists(const Path& path) override;

protected:
    // flock(2): another open file description of the same file, in this
    // process or another, waits for it.
    Result<std::unique_ptr<FileLock>> lock_file_within(const Path& path, std::chrono::milliseconds wait) override;
};

class SystemClock final : public Clock {
public:
    std::uint64_t unix_seconds() override;
};

class Machine final : public MachineFacts {
public:
    std::optional<std::string> environment_variable(std::string_view name) override;
    std::optional<std::string> hostname_file() override;
    std::optional<std::string> machine_guid() override;
    OperatingSystemFacts operating_system() override;
};

class XdgFolders final : public Folders {
public:
    Result<Path> settings_folder() override;
    Result<Path> local_data_folder() override;
    // Not one of the core's folders: only the installer store uses it.
    Result<Path> cache_folder();
};

class SystemRandom final : public Randomness {
public:
    Status fill(std::span<unsigned char> bytes) override;
};

// PRETTY_NAME of an os-release file's content, unquoted; nullopt without one.
std::optional<std::string> os_release_pretty_name(std::string_view content);

// The data key's protection through the user's Secret Service keyring.
std::unique_ptr<KeyProtector> make_secret_service_protector(Randomness& random);

// Owns one of each and hands them out as a Platform.
class LinuxPlatform {
public:
    LinuxPlatform() : keys_(make_secret_service_protector(random_)) {}
    Platform platform() {
        return Platform{files_, machine_, folders_, random_, clock_, *keys_};
    }

private:
    Files files_;
    Machine machine_;
    XdgFolders folders_;
    SystemRandom random_;
    SystemClock clock_;
    std::unique_ptr<KeyProtector> keys_;
};

}  // namespace ondessa::linux_platform
