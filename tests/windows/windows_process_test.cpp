// Storing and starting the installer with CreateProcessW: the command line
// that reaches the program, the file's access list, and the failures.

#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/store_fixture.hpp"
#include "windows/process_launcher.hpp"
#include "windows/system_error.hpp"
#include "windows/utf16.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;
using windows_platform::path_from_utf8;
using windows_platform::utf8_from_path;

std::string read_text(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WindowsProcesses, TheCommandLineReadsBackAsTheArguments) {
    const std::vector<std::string> arguments = {
        "/S", "/CHAYLAI", "", "hai tu", "tab\there", "ngoac\"kep", "\"", "a\\\\b", "cuoi\\",
        "cuoi co cach\\", "\\\\\"", "\\\\\\\"x", "thư mục có dấu", "end\\\\"};
    const Path program = L"C:\\Chương trình\\ondessa cap nhat.exe";
    const std::wstring line = windows_platform::command_line(program, arguments);
    int count = 0;
    wchar_t** read = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1) << windows_platform::utf8_from_utf16(line);
    EXPECT_EQ(std::wstring(read[0]), program.native());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(windows_platform::utf8_from_utf16(read[i + 1]), arguments[i]);
    }
    LocalFree(read);
}

// The current user's SID, for comparing with an access list.
std::vector<BYTE> current_user() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user(needed);
    GetTokenInformation(token, TokenUser, user.data(), needed, &needed);
    CloseHandle(token);
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

TEST(WindowsProcesses, StoresAndStartsAnInstaller) {
    testing::TempDir dir;
    const Path folder = dir.path() / path_from_utf8("Cập nhật");
    std::filesystem::create_directories(folder);
    const Path installer = folder / "ondessa-cap-nhat-1.3.0.exe";
    std::ofstream(installer) << "left there by someone else";
    const std::string program = read_text(ONDESSA_RECORD_ARGUMENTS);
    ASSERT_GT(program.size(), 1000u);

    windows_platform::ProcessLauncher launcher;
    ASSERT_TRUE(launcher.write_program(installer, program).ok());
    EXPECT_EQ(read_text(installer), program);

    // Only the user who stored it may touch it. (Wine keeps no access list
    // of its own for files: it shows the user's and the system account's
    // entries, which is all that can be checked here.)
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(installer.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    const std::vector<BYTE> user = current_user();
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size));
    bool user_has_all = false;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const bool is_user = EqualSid(sid, const_cast<BYTE*>(user.data()));
        EXPECT_TRUE(is_user || EqualSid(sid, system)) << "an entry for someone else";
        user_has_all = user_has_all || (is_user && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    }
    EXPECT_TRUE(user_has_all);
    LocalFree(descriptor);

    ASSERT_TRUE(launcher.start_program(installer, {"/S", "/CHAYLAI", "thư mục có dấu"}).ok());
    const Path record = installer.native() + L".ran";
    std::optional<std::string> ran;
    for (auto waited = 0ms; waited < 20s && !ran; waited += 50ms) {
        if (std::filesystem::exists(record)) ran = read_text(record);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ran) << "the installer did not start";
    EXPECT_EQ(*ran, utf8_from_path(installer) + "\n/S\n/CHAYLAI\nthư mục có dấu\n");

    Status missing = launcher.start_program(folder / "khong-co.exe", {"/S"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), windows_platform::describe_error(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace ondessa
