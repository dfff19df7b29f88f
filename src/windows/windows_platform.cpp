#include "windows_platform.hpp"

#include <bcrypt.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "core/base/identity.hpp"
#include "owner_only.hpp"
#include "registry.hpp"
#include "system_error.hpp"
#include "utf16.hpp"

namespace ondessa::windows_platform {
namespace {

// ReadFile and WriteFile move at most a DWORD at a time.
constexpr std::size_t kMaxChunk = 1u << 30;
// Waits of 10, 20, ... 640 ms between tries: 1.27 s in all.
constexpr int kRenameAttempts = 7;

Status last_error() { return error(describe_last_error()); }

DWORD attributes_of(const Path& path) { return GetFileAttributesW(path.c_str()); }

bool is_directory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The whole content of an open file, read straight into a buffer of its
// size: no growing and copying. ERROR_SUCCESS or the read's failure.
DWORD read_all(HANDLE file, std::string& content) {
    content.clear();
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        content.resize(static_cast<std::size_t>(size.QuadPart) + 1);  // + 1: room to see the end
    }
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(used + 65536);  // grew since, or no size known
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(content.size() - used, kMaxChunk));
        if (!ReadFile(file, content.data() + used, wanted, &got, nullptr)) return GetLastError();
        if (got == 0) break;
        used += got;
    }
    content.resize(used);
    return ERROR_SUCCESS;
}

FileContent unreadable(DWORD failure) { return {FileContent::Outcome::unreadable, {}, describe_error(failure)}; }

Result<Path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    Path path = SUCCEEDED(result) && folder != nullptr ? Path(folder) : Path();
    CoTaskMemFree(folder);
    if (FAILED(result)) return error(describe_error(static_cast<DWORD>(result)));
    return path / path_from_utf8(kApplicationId);
}

}  // namespace

UniqueHandle open_file(const Path& path, DWORD access, DWORD disposition, DWORD flags) {
    UniqueHandle file(CreateFileW(path.c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, flags, nullptr));
    return file;
}

Result<std::string> Files::read_file(const Path& path) {
    UniqueHandle file = open_file(path, GENERIC_READ, OPEN_EXISTING);
    if (!file) return error(describe_last_error());
    std::string content;
    if (const DWORD failure = read_all(file.get(), content); failure != ERROR_SUCCESS) {
        return error(describe_error(failure));
    }
    return content;
}

FileContent Files::read_own_file(const Path& path) {
    UniqueHandle file = open_file(path, GENERIC_READ, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) {
            return {FileContent::Outcome::absent, {}, describe_error(failure)};
        }
        return unreadable(failure);
    }
    // A pipe or a device could keep the reader waiting forever.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return unreadable(ERROR_INVALID_FUNCTION);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) return unreadable(GetLastError());
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return unreadable(ERROR_CANT_ACCESS_FILE);
    }
    // A folder opens only with backup semantics; should one open all the
    // same, it gets the answer the system gives for one.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return unreadable(ERROR_ACCESS_DENIED);
    FileContent content{FileContent::Outcome::read, {}, {}};
    if (const DWORD failure = read_all(file.get(), content.bytes); failure != ERROR_SUCCESS) {
        return unreadable(failure);
    }
    return content;
}

Status Files::write_file(const Path& path, std::string_view bytes) {
    // A new file is the user's alone from the start, wherever it is made.
    OwnerOnlyDescriptor descriptor(OwnerOnlyDescriptor::Kind::file);
    if (descriptor.get() == nullptr) return last_error();
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, descriptor.attributes(),
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return last_error();
        bytes.remove_prefix(written);
    }
    // The content must be on the disk before a rename can make it the file.
    if (!FlushFileBuffers(file.get())) return last_error();
    if (!file.close()) return last_error();
    return Status::success();
}

Status Files::rename_replace(const Path& from, const Path& to) {
    // A file that someone has open cannot be replaced; virus scanners and
    // indexers open new files for a moment, so a refusal is tried again for
    // a little over a second before it counts.
    DWORD wait_ms = 10;
    for (int attempt = 0;; ++attempt) {
        // Write-through: the call returns once the new name is on the disk.
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return Status::success();
        }
        const DWORD failure = GetLastError();
        const bool held = failure == ERROR_ACCESS_DENIED || failure == ERROR_SHARING_VIOLATION ||
                          failure == ERROR_LOCK_VIOLATION;
        if (!held || attempt == kRenameAttempts) return error(describe_error(failure));
        Sleep(wait_ms);
        wait_ms *= 2;
    }
}

Status Files::create_directories(const Path& path) {
    if (is_directory(attributes_of(path))) return Status::success();
    const Path parent = path.parent_path();
    if (parent.has_relative_path() && parent != path) {  // stops at the drive's root
        if (Status made = create_directories(parent); !made) return made;
    }
    // Private from the start: the folders hold this user's data.
    OwnerOnlyDescriptor descriptor(OwnerOnlyDescriptor::Kind::folder);
    if (descriptor.get() == nullptr) return last_error();
    if (CreateDirectoryW(path.c_str(), descriptor.attributes())) {
        // Its name lives in the parent; see sync_folder for what this can promise.
        (void)sync_folder(parent);
        return Status::success();
    }
    const DWORD failure = GetLastError();
    // Made meanwhile by someone else is as good.
    if (failure == ERROR_ALREADY_EXISTS && is_directory(attributes_of(path))) return Status::success();
    return error(describe_error(failure));
}

Status Files::restrict_to_owner(const Path& path) {
    return restrict_path_to_owner(path, is_directory(attributes_of(path)) ? OwnerOnlyDescriptor::Kind::folder
                                                                         : OwnerOnlyDescriptor::Kind::file);
}

Result<std::vector<std::string>> Files::list_directory(const Path& path) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return error(describe_last_error());
    std::vector<std::string> names;
    DWORD failure = ERROR_SUCCESS;
    for (;;) {
        std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8_from_utf16(name));
        if (!FindNextFileW(search, &entry)) {
            failure = GetLastError();
            break;
        }
    }
    FindClose(search);
    if (failure != ERROR_NO_MORE_FILES) return error(describe_error(failure));
    return names;
}

Status Files::remove(const Path& path) {
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    const bool removed = is_directory(attributes) ? RemoveDirectoryW(path.c_str()) != 0
                                                  : DeleteFileW(path.c_str()) != 0;
    if (!removed) return last_error();
    return Status::success();
}

bool Files::exists(const Path& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

Status Files::sync_folder(const Path& path) {
    // A folder opens only with backup semantics; flushing needs write access.
    UniqueHandle folder = open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!folder) return last_error();
    if (!FlushFileBuffers(folder.get())) return last_error();
    return Status::success();
}

namespace {

class LockedFile final : public FileLock {
public:
    explicit LockedFile(UniqueHandle file) : file_(std::move(file)) {}
    // Closing the handle releases the lock.
    ~LockedFile() override = default;

private:
    UniqueHandle file_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> Files::lock_file_within(const Path& path, std::chrono::milliseconds wait) {
    OwnerOnlyDescriptor descriptor(OwnerOnlyDescriptor::Kind::file);
    if (descriptor.get() == nullptr) return error(describe_last_error());
    constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kSharing, descriptor.attributes(),
                                  OPEN_ALWAYS, kFlags, nullptr));
    if (!file) {
        const DWORD failure = GetLastError();
        if (failure != ERROR_ACCESS_DENIED) return error(describe_error(failure));
        // A read-only folder or file: LockFileEx needs only a handle that
        // reads, and readers of a read-only store still keep out a writer.
        file = UniqueHandle(
            CreateFileW(path.c_str(), GENERIC_READ, kSharing, nullptr, OPEN_EXISTING, kFlags, nullptr));
        // Missing, or not even readable: the refusal to make or write it says why.
        if (!file) return error(describe_error(failure));
    }
    const auto locked = [&file] {
        return std::unique_ptr<FileLock>(std::make_unique<LockedFile>(std::move(file)));
    };
    // The whole file, however long it grows.
    if (wait == kWaitForever) {
        OVERLAPPED from_the_start{};
        if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from_the_start)) {
            return error(describe_last_error());
        }
        return locked();
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause(5);
    for (;;) {
        OVERLAPPED from_the_start{};
        if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                       &from_the_start)) {
            return locked();
        }
        if (const DWORD failure = GetLastError(); failure != ERROR_LOCK_VIOLATION) {
            return error(describe_error(failure));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unique_ptr<FileLock>();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        Sleep(static_cast<DWORD>(std::min(pause, left).count()));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::uint64_t SystemClock::unix_seconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // 100-nanosecond steps since 1601-01-01.
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    constexpr std::uint64_t kSeconds1601To1970 = 11'644'473'600;
    const std::uint64_t seconds = ticks / kTicksPerSecond;
    return seconds < kSeconds1601To1970 ? 0 : seconds - kSeconds1601To1970;
}

std::optional<std::string> Machine::environment_variable(std::string_view name) {
    std::optional<std::wstring> wide_name = utf16_from_utf8(name);
    if (!wide_name) return std::nullopt;
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Zero is also the length of a value that is set but empty.
            if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);  // the size needed, with its terminating zero
    }
    if (!is_valid_utf16(value)) return std::nullopt;
    return utf8_from_utf16(value);
}

std::optional<std::string> Machine::hostname_file() {
    Files files;
    Result<std::string> content = files.read_file(L"/etc/hostname");
    if (!content) return std::nullopt;
    return std::move(content).value();
}

std::optional<std::string> Machine::machine_guid() {
    MachineKey key(L"SOFTWARE\\Microsoft\\Cryptography", KEY_WOW64_64KEY);
    return key.text(L"MachineGuid");
}

OperatingSystemFacts Machine::operating_system() {
    OperatingSystemFacts facts;
    facts.fallback_name = "Windows";
    MachineKey key(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0);
    if (!key.is_open()) return facts;
    facts.readable = true;
    facts.product_name = key.text(L"ProductName");
    facts.build_number = key.text(L"CurrentBuildNumber");
    return facts;
}

Result<Path> KnownFolders::settings_folder() { return known_folder(FOLDERID_RoamingAppData); }

Result<Path> KnownFolders::local_data_folder() { return known_folder(FOLDERID_LocalAppData); }

Status SystemRandom::fill(std::span<unsigned char> bytes) {
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), ULONG_MAX);
        const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(chunk),
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) return error(describe_status(status));
        bytes = bytes.subspan(chunk);
    }
    return Status::success();
}

}  // namespace ondessa::windows_platform
