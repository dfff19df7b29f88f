#include "installer_store.hpp"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "handles.hpp"
#include "owner_only.hpp"
#include "system_error.hpp"
#include "utf16.hpp"
#include "windows_platform.hpp"

namespace ondessa::windows_platform {
namespace {

constexpr std::size_t kMaxChunk = 1u << 30;

std::string last_error_text() { return describe_last_error(); }

// Errors that mean the stored file, as it should be, is not there.
bool gone(DWORD failure) {
    return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND || failure == ERROR_INVALID_NAME;
}

class OpenedFile final : public OpenedInstaller {
public:
    OpenedFile(UniqueHandle file, Path path) : file_(std::move(file)), path_(std::move(path)) {}

    Result<std::string> read(std::size_t limit) override {
        std::string bytes;
        LARGE_INTEGER size{};
        if (GetFileSizeEx(file_.get(), &size) && size.QuadPart > 0) {
            bytes.reserve(std::min(limit, static_cast<std::size_t>(size.QuadPart)));
        }
        std::string chunk(65536, '\0');
        while (bytes.size() < limit) {
            // From the offset read so far, whatever the handle's position.
            OVERLAPPED at{};
            const auto offset = static_cast<std::uint64_t>(bytes.size());
            at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            const auto wanted = static_cast<DWORD>(std::min({chunk.size(), limit - bytes.size(), kMaxChunk}));
            DWORD got = 0;
            if (!ReadFile(file_.get(), chunk.data(), wanted, &got, &at)) {
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                return error(last_error_text());
            }
            if (got == 0) break;
            bytes.append(chunk.data(), got);
        }
        return bytes;
    }

    Status start(const std::vector<std::string>& arguments) override {
        std::wstring line = command_line(path_, arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // The program's path is given on its own, so it is never searched
        // for; our handle, held open, keeps that path this very file.
        if (!CreateProcessW(path_.c_str(), line.data(), nullptr, nullptr, FALSE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                            &process)) {
            return error(last_error_text());
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return Status::success();
    }

private:
    UniqueHandle file_;
    Path path_;
};

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each is doubled,
        // and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const Path& program, const std::vector<std::string>& arguments) {
    // The program's own name is read up to the next quote, without escapes;
    // a path cannot hold a quote.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::string& argument : arguments) {
        line += L' ';
        line += quote_argument(path_from_utf8(argument).native());
    }
    return line;
}

Result<Path> installer_folder() {
    Result<Path> local = KnownFolders().local_data_folder();
    if (!local) return local;
    return *local / L"cap-nhat";
}

Result<Path> LocalInstallerStore::store(std::string_view file_name, std::string_view bytes) {
    Files files;
    if (Status made = files.create_directories(folder_); !made) return error(made.error());
    // A folder made by an earlier version, or by someone else, is closed first.
    if (Status closed = files.restrict_to_owner(folder_); !closed) return error(closed.error());
    const Path target = folder_ / path_from_utf8(file_name);
    Path temporary = target;
    temporary.replace_extension(L".tam");
    if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return error(last_error_text());
    }
    OwnerOnlyDescriptor descriptor(OwnerOnlyDescriptor::Kind::file);
    if (descriptor.get() == nullptr) return error(last_error_text());
    // Nobody else may open it while it is being written.
    UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, descriptor.attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return error(last_error_text());
    auto fail = [&](std::string description) {
        file.close();
        DeleteFileW(temporary.c_str());
        return Result<Path>(error(std::move(description)));
    };
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return fail(last_error_text());
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) return fail(last_error_text());
    if (!file.close()) return fail(last_error_text());
    // Whatever was at the name, a link included, is replaced, not written through.
    if (Status moved = files.rename_replace(temporary, target); !moved) return fail(moved.error());
    return target;
}

InstallerOpening LocalInstallerStore::open(const Path& path) {
    using Outcome = InstallerOpening::Outcome;
    // Read access shared for reading only; a link is opened as itself and a
    // folder opens too (backup semantics), so that both are seen and refused.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
    if (!file) {
        const DWORD failure = GetLastError();
        return InstallerOpening{gone(failure) ? Outcome::unusable : Outcome::failed, nullptr,
                                describe_error(failure)};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        return InstallerOpening{Outcome::failed, nullptr, last_error_text()};
    }
    constexpr DWORD kNotAPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & kNotAPlainFile) != 0 || !only_owner_may_change(file.get())) {
        return InstallerOpening{Outcome::unusable, nullptr, {}};
    }
    return InstallerOpening{Outcome::opened, std::make_unique<OpenedFile>(std::move(file), path), {}};
}

}  // namespace ondessa::windows_platform
