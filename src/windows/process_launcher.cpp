#include "process_launcher.hpp"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <memory>

#include "handles.hpp"
#include "system_error.hpp"
#include "utf16.hpp"

namespace ondessa::windows_platform {
namespace {

Status last_error() { return error(describe_last_error()); }

// A security descriptor whose list grants full access to the user running
// this process and to nobody else, and inherits nothing from the folder.
class OwnerOnlyDescriptor {
public:
    OwnerOnlyDescriptor() {
        HANDLE token_handle = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return;
        UniqueHandle token(token_handle);
        DWORD needed = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
        if (needed == 0) return;
        auto user = std::make_unique<std::max_align_t[]>(needed / sizeof(std::max_align_t) + 1);
        if (!GetTokenInformation(token.get(), TokenUser, user.get(), needed, &needed)) return;
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid)) return;
        // D: the list, P: protected from inheritance, one entry: allow, file all access.
        const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr);
    }
    ~OwnerOnlyDescriptor() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;

    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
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

Status ProcessLauncher::write_program(const Path& path, std::string_view bytes) {
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
    OwnerOnlyDescriptor descriptor;
    if (descriptor.get() == nullptr) return last_error();
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    // Nobody else may open it while it is being written.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return last_error();
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) return last_error();
    if (!file.close()) return last_error();
    return Status::success();
}

Status ProcessLauncher::start_program(const Path& program, const std::vector<std::string>& arguments) {
    std::wstring line = command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program's path is given on its own, so it is never searched for.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &process)) {
        return last_error();
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return Status::success();
}

}  // namespace ondessa::windows_platform
