// The Windows file layer on real folders: Vietnamese names, replacing files
// that others have open, and the system's own failure texts.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access_list.hpp"
#include "core/server/settings.hpp"
#include "support/store_fixture.hpp"
#include "windows/system_error.hpp"
#include "windows/utf16.hpp"
#include "windows/windows_platform.hpp"

namespace ondessa {
namespace {

using testing::TempDir;
using windows_platform::describe_error;
using windows_platform::Files;
using windows_platform::path_from_utf8;
using windows_platform::utf8_from_path;

TEST(WindowsFiles, VietnameseNamesRoundTrip) {
    TempDir dir;
    Files files;
    const std::string folder_name = "Dữ liệu Ơn đặt";
    const std::string file_name = "hoá-đơn tháng 12.bin";
    const Path folder = dir.path() / path_from_utf8(folder_name) / path_from_utf8("Đơn hàng");
    ASSERT_TRUE(files.create_directories(folder).ok());
    const std::string content("Quầy lễ tân\0\xff\r\n", 20);
    const Path temporary = folder / path_from_utf8("hoá-đơn tháng 12.tam");
    ASSERT_TRUE(files.write_file(temporary, content).ok());
    ASSERT_TRUE(files.rename_replace(temporary, folder / path_from_utf8(file_name)).ok());

    // On the disk the names are the letters themselves, as the wide API
    // spells them, not their bytes in some code page.
    const std::wstring spelled = dir.path().native() +
                                 L"\\D\u1EEF li\u1EC7u \u01A0n \u0111\u1EB7t\\\u0110\u01A1n h\u00E0ng"
                                 L"\\ho\u00E1-\u0111\u01A1n th\u00E1ng 12.bin";
    EXPECT_NE(GetFileAttributesW(spelled.c_str()), INVALID_FILE_ATTRIBUTES);

    // And they come back as the same UTF-8.
    EXPECT_EQ(*files.list_directory(dir.path()), std::vector<std::string>{folder_name});
    EXPECT_EQ(*files.list_directory(folder), std::vector<std::string>{file_name});
    EXPECT_EQ(*files.read_file(folder / path_from_utf8(file_name)), content);
    EXPECT_TRUE(files.exists(folder / path_from_utf8(file_name)));
    EXPECT_FALSE(files.exists(temporary));
    EXPECT_EQ(utf8_from_path(folder), utf8_from_path(dir.path()) + "\\" + folder_name + "\\Đơn hàng");

    ASSERT_TRUE(files.remove(folder / path_from_utf8(file_name)).ok());
    ASSERT_TRUE(files.remove(folder).ok());
    EXPECT_FALSE(files.exists(folder));
}

TEST(WindowsFiles, ReplacesAFileOthersHaveOpenOnceTheyLetGo) {
    TempDir dir;
    Files files;
    const Path target = dir.path() / "du-lieu.bin";
    const Path temporary = dir.path() / "du-lieu.tam";
    ASSERT_TRUE(files.write_file(target, "cu").ok());
    // A scanner that looks at the old file for a moment delays the
    // replacement; it does not fail it.
    windows_platform::UniqueHandle reader = windows_platform::open_file(target, GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(reader);
    std::thread scanner([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.close();
    });
    ASSERT_TRUE(files.write_file(temporary, "moi").ok());
    Status replaced = files.rename_replace(temporary, target);
    scanner.join();
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(*files.read_file(target), "moi");

    // One that keeps it open makes the replacement fail in the system's
    // words, with both files as they were.
    reader = windows_platform::open_file(target, GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(files.write_file(temporary, "moi hon").ok());
    const auto start = std::chrono::steady_clock::now();
    replaced = files.rename_replace(temporary, target);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error(), describe_error(ERROR_ACCESS_DENIED));
    reader.close();
    EXPECT_EQ(*files.read_file(target), "moi");
    EXPECT_EQ(*files.read_file(temporary), "moi hon");

    // Large content crosses in one piece.
    std::string large(3 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
    ASSERT_TRUE(files.write_file(target, large).ok());
    EXPECT_EQ(*files.read_file(target), large);
}

TEST(WindowsFiles, FailuresCarryTheSystemsDescription) {
    TempDir dir;
    Files files;
    ASSERT_TRUE(files.write_file(dir.path() / "tep", "x").ok());
    ASSERT_TRUE(files.create_directories(dir.path() / "thu-muc" / "ben-trong").ok());
    ASSERT_TRUE(files.create_directories(dir.path() / "thu-muc").ok()) << "an existing folder is fine";

    const auto failure_of = [](const auto& outcome) -> std::optional<std::string> {
        if (outcome.ok()) return std::nullopt;
        return outcome.error();
    };
    const std::optional<std::string> failures[] = {
        failure_of(files.read_file(dir.path() / "khong-co")),
        failure_of(files.write_file(dir.path() / "khong-co" / "tep", "x")),
        failure_of(files.rename_replace(dir.path() / "khong-co", dir.path() / "tep")),
        failure_of(files.create_directories(dir.path() / "tep" / "ben-trong")),
        failure_of(files.create_directories(dir.path() / "con")),  // a device's name
        failure_of(files.list_directory(dir.path() / "khong-co")),
        failure_of(files.remove(dir.path() / "thu-muc")),  // not empty
        failure_of(files.remove(dir.path() / "khong-co")),
        failure_of(files.restrict_to_owner(dir.path() / "khong-co")),
        failure_of(files.sync_folder(dir.path() / "khong-co")),
        failure_of(files.lock_file(dir.path() / "khong-co" / "khoa")),
        failure_of(files.lock_file(dir.path() / "thu-muc", std::chrono::milliseconds(200))),  // a folder
    };
    for (const std::optional<std::string>& text : failures) {
        ASSERT_TRUE(text.has_value());
        EXPECT_FALSE(text->empty());
        EXPECT_NE(text->back(), '.') << *text;
        EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos) << *text;
    }
    EXPECT_EQ(files.read_file(dir.path() / "khong-co").error(), describe_error(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(files.exists(dir.path() / "khong-co"));
}

// One of the application's own files: something there that cannot be read
// is never taken for nothing there.
TEST(WindowsFiles, OwnFilesTellAbsentFromUnreadable) {
    TempDir dir;
    Files files;
    const std::string content("Qu\xe1\xba\xa7y\0\xff\r\n", 10);
    ASSERT_TRUE(files.write_file(dir.path() / "tep", content).ok());
    const FileContent found = files.read_own_file(dir.path() / "tep");
    EXPECT_TRUE(found.read()) << found.description;
    EXPECT_EQ(found.bytes, content);

    ASSERT_TRUE(files.create_directories(dir.path() / "thu-muc").ok());
    // Open elsewhere with no sharing at all, as some backup tools hold files.
    windows_platform::UniqueHandle exclusive(CreateFileW((dir.path() / "dang-mo").c_str(), GENERIC_READ, 0, nullptr,
                                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(exclusive);

    struct Case {
        const char* what;
        Path path;
        FileContent::Outcome outcome;
        DWORD system_error;
    };
    const Case cases[] = {
        {"a missing file", dir.path() / "khong-co", FileContent::Outcome::absent, ERROR_FILE_NOT_FOUND},
        {"a missing folder", dir.path() / "khong-co" / "tep", FileContent::Outcome::absent, ERROR_PATH_NOT_FOUND},
        {"a folder", dir.path() / "thu-muc", FileContent::Outcome::unreadable, ERROR_ACCESS_DENIED},
        {"a file held without sharing", dir.path() / "dang-mo", FileContent::Outcome::unreadable,
         ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        const FileContent got = files.read_own_file(c.path);
        EXPECT_EQ(got.outcome, c.outcome) << c.what;
        EXPECT_TRUE(got.bytes.empty()) << c.what;
        EXPECT_EQ(got.description, describe_error(c.system_error)) << c.what;
    }

    // A pipe under the name would keep the reader waiting for its writer,
    // here for two seconds.
    const Path pipe = L"\\\\.\\pipe\\ondessa-tep-" + std::to_wstring(GetCurrentProcessId());
    windows_platform::UniqueHandle writer(
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
    ASSERT_TRUE(writer);
    windows_platform::UniqueHandle read_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread writer_leaves([&] {
        WaitForSingleObject(read_back.get(), 2000);
        writer.close();
    });
    const auto asked = std::chrono::steady_clock::now();
    const FileContent piped = files.read_own_file(pipe);
    const auto took = std::chrono::steady_clock::now() - asked;
    SetEvent(read_back.get());
    writer_leaves.join();
    EXPECT_EQ(piped.outcome, FileContent::Outcome::unreadable);
    EXPECT_FALSE(piped.description.empty());
    EXPECT_LT(took, std::chrono::seconds(1)) << "waited on the pipe";
}

// Folders the store makes, and folders it finds, are the user's alone.
// (Wine shows the lists folders and files are made with, not those set later:
// see access_list.hpp.)
TEST(WindowsFiles, FoldersAreOpenToTheUserOnly) {
    TempDir dir;
    Files files;
    const Path fresh = dir.path() / path_from_utf8("Dữ liệu") / "mat-mang" / "don";
    ASSERT_TRUE(files.create_directories(fresh).ok());
    for (const Path& p : {fresh.parent_path().parent_path(), fresh.parent_path(), fresh}) {
        EXPECT_EQ(testing::owner_only_problem(p), "") << utf8_from_path(p);
    }
    // What is made inside inherits it.
    ASSERT_TRUE(files.write_file(fresh / "tep", "x").ok());
    EXPECT_EQ(testing::owner_only_problem(fresh / "tep"), "");

    // A folder made before, with the list of its parent.
    const Path old = dir.path() / "cu";
    ASSERT_TRUE(CreateDirectoryW(old.c_str(), nullptr));
    Status closed = files.restrict_to_owner(old);
    ASSERT_TRUE(closed.ok()) << closed.error();
    if (!testing::running_under_wine()) {
        EXPECT_EQ(testing::owner_only_problem(old), "");
    }
}

// A lock is held through its own handle: another handle waits for it, in
// this process or another.
TEST(WindowsFiles, ALockMakesTheNextWait) {
    TempDir dir;
    Files files;
    const Path path = dir.path() / "khoa-ghi";
    Result<std::unique_ptr<FileLock>> first = files.lock_file(path);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(files.exists(path));
    EXPECT_EQ(testing::owner_only_problem(path), "");

    std::atomic<bool> second_held{false};
    std::thread second([&] {
        Files others;
        Result<std::unique_ptr<FileLock>> lock = others.lock_file(path);
        second_held = lock.ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(second_held) << "the second lock did not wait";
    first->reset();
    second.join();
    EXPECT_TRUE(second_held);
    second_held = false;

    // Another process holds it for a second, then ends.
    const Path held = dir.path() / "dang-giu";
    std::wstring line = L"\"" + Path(ONDESSA_HOLD_LOCK).native() + L"\" \"" + path.native() + L"\" \"" +
                        held.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    windows_platform::UniqueHandle child(process.hProcess);
    CloseHandle(process.hThread);
    for (int i = 0; i < 400 && !files.exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(files.exists(held)) << "the other process did not take the lock";
    const auto tried = std::chrono::steady_clock::now();
    Result<std::unique_ptr<FileLock>> given_up = files.lock_file(path, std::chrono::milliseconds(200));
    ASSERT_TRUE(given_up.ok()) << given_up.error();
    EXPECT_EQ(*given_up, nullptr) << "taken while the other process held it";
    EXPECT_GE(std::chrono::steady_clock::now() - tried, std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    Result<std::unique_ptr<FileLock>> after = files.lock_file(path);
    ASSERT_TRUE(after.ok());
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
    DWORD code = 1;
    WaitForSingleObject(child.get(), 10000);
    GetExitCodeProcess(child.get(), &code);
    EXPECT_EQ(code, 0u);
}

// A bounded wait takes a free lock at once, gives up with an empty lock
// while another handle holds it, and takes it when that one lets go.
TEST(WindowsFiles, ALockWaitsOnlyAsLongAsAsked) {
    using std::chrono::milliseconds;
    TempDir dir;
    Files files;
    Files others;
    const Path path = dir.path() / "khoa-ghi";
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::steady_clock::now() - start;
    };

    auto start = std::chrono::steady_clock::now();
    Result<std::unique_ptr<FileLock>> first = files.lock_file(path, milliseconds(200));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_NE(*first, nullptr) << "a free lock was not taken";
    EXPECT_LT(since(start), milliseconds(200));

    start = std::chrono::steady_clock::now();
    Result<std::unique_ptr<FileLock>> refused = others.lock_file(path, milliseconds(200));
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(*refused, nullptr);
    EXPECT_GE(since(start), milliseconds(200));
    EXPECT_LT(since(start), milliseconds(2000));

    std::thread letting_go([&first] {
        std::this_thread::sleep_for(milliseconds(150));
        first->reset();
    });
    start = std::chrono::steady_clock::now();
    Result<std::unique_ptr<FileLock>> second = others.lock_file(path, std::chrono::seconds(10));
    letting_go.join();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(*second, nullptr);
    EXPECT_LT(since(start), std::chrono::seconds(5)) << "not taken when let go";
    second->reset();

    // A read-only lock file is locked through a handle that only reads, and
    // that lock still keeps others out.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    Result<std::unique_ptr<FileLock>> read_only = files.lock_file(path, milliseconds(200));
    ASSERT_TRUE(read_only.ok()) << read_only.error();
    EXPECT_NE(*read_only, nullptr);
    Result<std::unique_ptr<FileLock>> kept_out = others.lock_file(path, milliseconds(50));
    ASSERT_TRUE(kept_out.ok()) << kept_out.error();
    EXPECT_EQ(*kept_out, nullptr);
    read_only->reset();
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
}

TEST(WindowsFiles, FlushesAFolder) {
    // What Wine does for FlushFileBuffers on a folder (fsync on Linux).
    TempDir dir;
    Files files;
    Status synced = files.sync_folder(dir.path());
    EXPECT_TRUE(synced.ok()) << synced.error();
}

// The settings file on the Windows layer, as start-up saves it.
TEST(WindowsFiles, SettingsFile) {
    TempDir dir;
    Files files;
    std::ofstream(dir.path() / "khong-phai-thu-muc") << "x";
    Status saved = save_settings_file(files, dir.path() / "khong-phai-thu-muc" / "app" / "cai-dat.json",
                                      default_settings());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Không tạo được thư mục cài đặt: " + describe_error(ERROR_ALREADY_EXISTS));

    const ApplicationSettings settings{"https://spa1.example", "EPSON TM-T82 (Quầy lễ tân)", true};
    const Path good = dir.path() / path_from_utf8("Cài đặt") / "cai-dat.json";
    ASSERT_TRUE(save_settings_file(files, good, settings).ok());
    EXPECT_EQ(*files.read_file(good), serialize_settings(settings));
    EXPECT_EQ(load_settings(files, good), settings);
    EXPECT_EQ(*files.list_directory(good.parent_path()), std::vector<std::string>{"cai-dat.json"});
}

}  // namespace
}  // namespace ondessa
