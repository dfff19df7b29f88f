#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/server/device.hpp"
#include "core/server/settings.hpp"
#include "linux/platform/linux_platform.hpp"

namespace ondessa {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(LinuxFolders, FollowXdgWithTheApplicationId) {
    linux_platform::XdgFolders folders;
    ScopedEnv home("HOME", "/home/le-tan");
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(*folders.settings_folder(), "/home/le-tan/.config/com.brenvoll.ondessa.desktop");
        EXPECT_EQ(*folders.local_data_folder(), "/home/le-tan/.local/share/com.brenvoll.ondessa.desktop");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/srv/cfg"), data("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(*folders.settings_folder(), "/srv/cfg/com.brenvoll.ondessa.desktop");
        EXPECT_EQ(*folders.local_data_folder(), "/home/le-tan/.local/share/com.brenvoll.ondessa.desktop");
    }
}

TEST(LinuxFiles, ReplaceReadAndErrors) {
    linux_platform::Files files;
    Path dir = std::filesystem::temp_directory_path() / ("ondessa-files-" + std::to_string(::getpid()));
    ASSERT_TRUE(files.create_directories(dir / "a" / "b").ok());
    ASSERT_TRUE(files.create_directories(dir / "a" / "b").ok()) << "an existing folder is fine";

    Path target = dir / "a" / "b" / "x.json";
    ASSERT_TRUE(files.write_file(target, "cũ").ok());
    ASSERT_TRUE(files.write_file(dir / "a" / "b" / "x.tam", "mới").ok());
    ASSERT_TRUE(files.rename_replace(dir / "a" / "b" / "x.tam", target).ok());
    EXPECT_EQ(*files.read_file(target), "mới");
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(files.read_file(dir / "khong-co").error(), "No such file or directory");
    EXPECT_EQ(files.write_file(dir / "khong-co" / "x", "").error(), "No such file or directory");
    EXPECT_EQ(files.rename_replace(dir / "khong-co", target).error(), "No such file or directory");
    EXPECT_EQ(*files.read_file(target), "mới");
    std::filesystem::remove_all(dir);
}

// Two locks of one file exclude each other, as two processes' locks do.
TEST(LinuxFiles, ALockedFileWaitsForItsHolder) {
    linux_platform::Files files;
    Path dir = std::filesystem::temp_directory_path() / ("ondessa-lock-" + std::to_string(::getpid()));
    ASSERT_TRUE(files.create_directories(dir).ok());
    Path path = dir / "khoa-ghi";
    auto first = files.lock_file(path);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::atomic<bool> second_held{false};
    std::thread waiter([&] {
        auto second = files.lock_file(path);
        second_held = second.ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_held) << "taken while the first is held";
    // A bounded wait gives up, with no lock, while the holder keeps it.
    const auto asked = std::chrono::steady_clock::now();
    auto bounded = files.lock_file(path, std::chrono::milliseconds(200));
    ASSERT_TRUE(bounded.ok()) << bounded.error();
    EXPECT_EQ(*bounded, nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200));
    first->reset();
    waiter.join();
    EXPECT_TRUE(second_held);
    EXPECT_EQ(files.lock_file(dir / "khong-co" / "x").error(), "No such file or directory");
    std::filesystem::remove_all(dir);
}

// The application's own files: only a regular file is read, never through a
// link and never waiting on a pipe; what is there but cannot be read is
// never reported as absent.
TEST(LinuxFiles, OwnFilesTellAbsentFromUnreadable) {
    namespace fs = std::filesystem;
    linux_platform::Files files;
    const Path dir = fs::temp_directory_path() / ("ondessa-own-" + std::to_string(::getpid()));
    fs::create_directories(dir / "thu-muc");
    ASSERT_TRUE(files.write_file(dir / "don.bin", std::string("a\0b", 3)).ok());
    fs::create_symlink(dir / "don.bin", dir / "lien-ket.bin");
    ASSERT_EQ(::mkfifo((dir / "ong.bin").c_str(), 0600), 0);
    using Outcome = FileContent::Outcome;
    const struct {
        const char* name;
        Outcome outcome;
        const char* description;
    } cases[] = {
        {"don.bin", Outcome::read, ""},
        {"khong-co.bin", Outcome::absent, "No such file or directory"},
        {"khong-co/don.bin", Outcome::absent, "No such file or directory"},
        {"lien-ket.bin", Outcome::unreadable, "Too many levels of symbolic links"},
        {"ong.bin", Outcome::unreadable, "Invalid argument"},
        {"thu-muc", Outcome::unreadable, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileContent content = files.read_own_file(dir / c.name);  // a pipe would hang here
        EXPECT_EQ(content.outcome, c.outcome);
        EXPECT_EQ(content.description, c.description);
    }
    EXPECT_EQ(files.read_own_file(dir / "don.bin").bytes, std::string("a\0b", 3));
    fs::remove_all(dir);
}

TEST(LinuxRandom, FillsWithFreshBytes) {
    linux_platform::SystemRandom random;
    std::array<unsigned char, 32> a{}, b{};
    ASSERT_TRUE(random.fill(a).ok());
    ASSERT_TRUE(random.fill(b).ok());
    EXPECT_NE(a, b);
}

TEST(LinuxMachine, OsReleasePrettyName) {
    using linux_platform::os_release_pretty_name;
    EXPECT_EQ(os_release_pretty_name("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME='Spa \"OS\"'"), "Spa \"OS\"");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"A \\\"B\\\"\""), "A \"B\"");
    EXPECT_EQ(os_release_pretty_name("NAME=x\n"), std::nullopt);
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"\""), std::nullopt);
}

TEST(LinuxMachine, RealMachineAnswers) {
    linux_platform::Machine machine;
    std::string id = device_identifier(machine);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(device_identifier(machine), id);
    EXPECT_FALSE(device_name(machine).empty());
    EXPECT_FALSE(describe_operating_system(machine.operating_system()).empty());
}

// A real folder tree: the settings folder cannot be made because a file is in the way.
TEST(SettingsFile, FolderThatCannotBeCreated) {
    Path root = std::filesystem::temp_directory_path() / ("ondessa-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    std::ofstream(root / "khong-phai-thu-muc") << "x";
    linux_platform::Files files;
    Status saved = save_settings_file(files, root / "khong-phai-thu-muc" / "app" / "cai-dat.json",
                                      default_settings());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Không tạo được thư mục cài đặt: Not a directory");

    // And on a good path the real file system gives the exact bytes.
    Path good = root / "app" / "cai-dat.json";
    ASSERT_TRUE(save_settings_file(files, good, ApplicationSettings{std::nullopt, "P", true}).ok());
    EXPECT_EQ(*files.read_file(good), serialize_settings(ApplicationSettings{std::nullopt, "P", true}));
    EXPECT_FALSE(std::filesystem::exists(root / "app" / "cai-dat.json.tam"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ondessa
