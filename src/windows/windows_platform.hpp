#pragma once
// The platform on Windows: files through the wide-character API with
// MoveFileExW, the known folders, the registry's machine facts,
// BCryptGenRandom, and the data key bound to the user by DPAPI. Every text
// crosses as UTF-8 and every path as a wide path.

#include <memory>

#include "core/platform.hpp"
#include "dpapi_key.hpp"
#include "handles.hpp"

namespace ondessa::windows_platform {

// Opens a file with the sharing every file of ours allows: others may read,
// write, rename and delete it meanwhile, as on POSIX, so that a reader never
// stops a file from being replaced. Empty on failure, with GetLastError() set.
UniqueHandle open_file(const Path& path, DWORD access, DWORD disposition,
                       DWORD flags = FILE_ATTRIBUTE_NORMAL);

class Files final : public FileSystem {
public:
    Result<std::string> read_file(const Path& path) override;
    // Opened without following a reparse point, and refused when it is one,
    // a folder, or anything but a file on a disk (a pipe, a device): absent
    // only when the file or its folder is not found.
    FileContent read_own_file(const Path& path) override;
    // A file it makes gets the owner-only access list (owner_only.hpp).
    Status write_file(const Path& path, std::string_view bytes) override;
    // MoveFileExW, replacing and written through before it returns; a
    // target held open by someone is tried again for a little while.
    Status rename_replace(const Path& from, const Path& to) override;
    // Each folder it makes gets the owner-only access list (owner_only.hpp),
    // which what is made inside inherits.
    Status create_directories(const Path& path) override;
    // Replaces the folder's access list with the owner-only one.
    Status restrict_to_owner(const Path& path) override;
    Result<std::vector<std::string>> list_directory(const Path& path) override;
    Status remove(const Path& path) override;
    // Windows has no documented flush of a folder's entries. NTFS logs every
    // change of a name in its journal, and the replacements the store relies
    // on are written through (rename_replace); a made folder and a removal
    // reach the disk with the journal's next commit. This opens the folder,
    // so that a missing one is reported, and asks FlushFileBuffers of it;
    // where the file system refuses that, its refusal is the answer.
    Status sync_folder(const Path& path) override;
    bool exists(const Path& path) override;

protected:
    // LockFileEx on the whole file, held through its own handle: another
    // handle waits for it, in this process or another. A missing lock file
    // is made with the owner-only access list; a link is never followed. A
    // bounded wait tries again every few milliseconds, as LockFileEx itself
    // has no time limit.
    Result<std::unique_ptr<FileLock>> lock_file_within(const Path& path, std::chrono::milliseconds wait) override;
};

class SystemClock final : public Clock {
public:
    std::uint64_t unix_seconds() override;
};

class Machine final : public MachineFacts {
public:
    // Invalid UTF-16 counts as unset, as text that is not text.
    std::optional<std::string> environment_variable(std::string_view name) override;
    // "/etc/hostname" as the device-name rule names it (on the current drive).
    std::optional<std::string> hostname_file() override;
    // HKLM\SOFTWARE\Microsoft\Cryptography "MachineGuid", 64-bit view.
    std::optional<std::string> machine_guid() override;
    // HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion "ProductName" and
    // "CurrentBuildNumber".
    OperatingSystemFacts operating_system() override;
};

class KnownFolders final : public Folders {
public:
    // The roaming and local application-data folders of the user.
    Result<Path> settings_folder() override;
    Result<Path> local_data_folder() override;
};

class SystemRandom final : public Randomness {
public:
    Status fill(std::span<unsigned char> bytes) override;
};

// Owns one of each and hands them out as a Platform.
class WindowsPlatform {
public:
    Platform platform() { return Platform{files_, machine_, folders_, random_, clock_, keys_}; }

private:
    Files files_;
    Machine machine_;
    KnownFolders folders_;
    SystemRandom random_;
    SystemClock clock_;
    DpapiKeyProtector keys_;
};

}  // namespace ondessa::windows_platform
