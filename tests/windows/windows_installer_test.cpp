// The installer store on Windows: the command line that reaches the
// program, the stored file's access list, the file held while it is read
// and started, and what is refused.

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

#include "access_list.hpp"
#include "support/store_fixture.hpp"
#include "windows/installer_store.hpp"
#include "windows/system_error.hpp"
#include "windows/utf16.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;
using windows_platform::path_from_utf8;
using windows_platform::utf8_from_path;

// Binary mode keeps every byte as stored, so programs compare exactly. A file that cannot be
// opened reads as an empty string, the same as an empty file; callers that care must check for
// that themselves.
std::string read_text(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A round trip through the system's own parser: command_line joins the arguments,
// CommandLineToArgvW splits them again. The hard cases are empty text, blanks, quotes, and
// backslashes before a quote. For "cuoi co cach\" the space calls for quotes, and the last
// backslash must then be doubled, or it would escape the closing quote and swallow the next
// argument. The two backslashes inside "a\\b" stand before no quote and must stay two.
TEST(WindowsInstallers, TheCommandLineReadsBackAsTheArguments) {
    const std::vector<std::string> arguments = {
        "/S", "/CHAYLAI", "", "hai tu", "tab\there", "ngoac\"kep", "\"", "a\\\\b", "cuoi\\",
        "cuoi co cach\\", "\\\\\"", "\\\\\\\"x", "thư mục có dấu", "end\\\\"};
    // The program's path has spaces too, so it must be quoted or it would be split into several
    // arguments.
    const Path program = L"C:\\Chương trình\\ondessa cap nhat.exe";
    const std::wstring line = windows_platform::command_line(program, arguments);
    int count = 0;
    wchar_t** read = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(read, nullptr);
    // One more than the arguments, since the program comes first. This must stop the test on a
    // mismatch: the loop below indexes up to read[arguments.size()].
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1) << windows_platform::utf8_from_utf16(line);
    EXPECT_EQ(std::wstring(read[0]), program.native());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(windows_platform::utf8_from_utf16(read[i + 1]), arguments[i]);
    }
    // The array and its strings are one block, so a single LocalFree releases them all.
    LocalFree(read);
}

// One installer's whole life in order: stored over a stranger's file, opened and held, started
// while still held, released, then replaced. The steps share one file name, so each relies on the
// state the one before left.
TEST(WindowsInstallers, StoredOpenedAndStartedAsTheFileThatWasChecked) {
    testing::TempDir dir;
    const Path folder = dir.path() / path_from_utf8("Cập nhật");
    windows_platform::LocalInstallerStore installers(folder);
    EXPECT_EQ(installers.file_extension(), ".exe");
    const std::string program = read_text(ONDESSA_RECORD_ARGUMENTS);
    // An unreadable recorder would come back from read_text as "", and the rest would then test an
    // empty program.
    ASSERT_GT(program.size(), 1000u);

    // A file someone left at the name is replaced, not reused.
    std::filesystem::create_directories(folder);
    // The stream is a temporary, closed at the end of this statement, so no open handle is in the
    // way when store replaces the file.
    std::ofstream(folder / "ondessa-1.3.0.exe") << "left there by someone else";
    Result<Path> stored = installers.store("ondessa-1.3.0.exe", program);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, folder / "ondessa-1.3.0.exe");
    EXPECT_EQ(read_text(*stored), program);
    EXPECT_FALSE(std::filesystem::exists(folder / "ondessa-1.3.0.tam"));
    // Only the user who stored it may touch it, and its folder likewise,
    // closed when it was found open. (Wine shows lists given at creation
    // only: see access_list.hpp.)
    EXPECT_EQ(testing::owner_only_problem(*stored), "");
    if (!testing::running_under_wine()) {
        EXPECT_EQ(testing::owner_only_problem(folder), "");
    }
    // This folder does not exist yet, so store has to create it. Its list is then given at
    // creation and can be checked under Wine as well.
    const Path fresh_folder = dir.path() / "moi";
    ASSERT_TRUE(windows_platform::LocalInstallerStore(fresh_folder).store("a.exe", "MZ").ok());
    EXPECT_EQ(testing::owner_only_problem(fresh_folder), "");

    InstallerOpening opening = installers.open(*stored);
    ASSERT_EQ(opening.outcome, InstallerOpening::Outcome::opened) << opening.description;
    // A limit above the file's size gives just the file. The second read starts again at the first
    // byte: were it to go on from the end, it would return nothing instead of the first 10 bytes.
    EXPECT_EQ(*opening.installer->read(program.size() + 10), program);
    EXPECT_EQ(*opening.installer->read(10), program.substr(0, 10));
    // While it is held, nobody can put another program at its name.
    EXPECT_FALSE(MoveFileExW((folder / "ondessa-1.3.0.tam").c_str(), stored->c_str(), MOVEFILE_REPLACE_EXISTING));
    std::ofstream(folder / "khac.exe") << "another program";
    EXPECT_FALSE(MoveFileExW((folder / "khac.exe").c_str(), stored->c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(stored->c_str()));
    // If the file cannot be opened for appending, the stream is already failed, writes nothing and
    // converts to false.
    EXPECT_FALSE(std::ofstream(*stored, std::ios::app) << "x");
    // Holding the file still lets others read it, and the attempts above left its bytes as they
    // were.
    EXPECT_EQ(read_text(*stored), program);

    ASSERT_TRUE(opening.installer->start({"/S", "/CHAYLAI", "thư mục có dấu"}).ok());
    // The recorder writes beside itself, with the suffix added to the whole name:
    // ondessa-1.3.0.exe.ran.
    const Path record = stored->native() + L".ran";
    std::optional<std::string> ran;
    for (auto waited = 0ms; waited < 20s && !ran; waited += 50ms) {
        if (std::filesystem::exists(record)) ran = read_text(record);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ran) << "the installer did not start";
    // The recorder's own path comes first, which shows that the stored file itself ran, then one
    // argument to a line in UTF-8.
    EXPECT_EQ(*ran, utf8_from_path(*stored) + "\n/S\n/CHAYLAI\nthư mục có dấu\n");
    // Lets go of the file. While it was held, replacing it was refused, so the next store needs
    // this first.
    opening.installer.reset();

    // A second download replaces it in one step.
    ASSERT_TRUE(installers.store("ondessa-1.3.0.exe", program + "moi").ok());
    EXPECT_EQ(read_text(*stored), program + "moi");
}

// Two kinds of refusal are kept apart: unusable when the path names no file that could be an
// installer, failed when the file is there but the system will not open it now.
TEST(WindowsInstallers, WhatIsNotAStoredFileIsNeverOpened) {
    testing::TempDir dir;
    windows_platform::LocalInstallerStore installers(dir.path() / "cap-nhat");
    // Makes the folder exist, so that the "missing" case below lacks only the file and differs
    // from the case with a missing folder.
    ASSERT_TRUE(installers.store("ondessa-1.3.0.exe", "MZ").ok());
    const struct Case {
        const char* name;
        Path path;
    } unusable[] = {
        {"missing", dir.path() / "cap-nhat" / "khong-co.exe"},
        {"in a missing folder", dir.path() / "khong-co" / "ondessa-1.3.0.exe"},
        {"a folder", dir.path() / "cap-nhat"},
    };
    for (const Case& c : unusable) {
        InstallerOpening opening = installers.open(c.path);
        EXPECT_EQ(opening.outcome, InstallerOpening::Outcome::unusable) << c.name << ": " << opening.description;
        EXPECT_EQ(opening.installer, nullptr) << c.name;
    }
    // Someone holding it open for writing: the system refuses, in its words.
    windows_platform::UniqueHandle writer(CreateFileW((dir.path() / "cap-nhat" / "ondessa-1.3.0.exe").c_str(),
                                                      GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    // The writer itself shares reading, so a plain read would be let in. The sharing violation
    // shows that open does not put up with a writer while it holds the file.
    InstallerOpening refused = installers.open(dir.path() / "cap-nhat" / "ondessa-1.3.0.exe");
    EXPECT_EQ(refused.outcome, InstallerOpening::Outcome::failed);
    EXPECT_EQ(refused.description, windows_platform::describe_error(ERROR_SHARING_VIOLATION));
}

}  // namespace
}  // namespace ondessa
