#include "core/updates/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/base/json.hpp"
#include "core/server/release_information.hpp"
#include "linux/platform/installer_store.hpp"
#include "linux/platform/linux_platform.hpp"
#include "support/fake_http.hpp"
#include "support/fakes.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpClient;

// The encoded length from libsodium counts the closing NUL, which `pop_back` removes: 3 bytes need
// a buffer of 5 and give a text of 4.
std::string base64(std::span<const unsigned char> bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

// Only a view: the text must outlive the returned span.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A signing key made for the tests; the build's key is someone else's.
struct TestKey {
    // The pair is derived from the seed alone, so the same byte gives the same key in every run,
    // and `TestKey(8)` is a different signer from `kKey`.
    explicit TestKey(unsigned char seed_byte) {
        // Zeroed first, because the seed must be fully defined for the key to be repeatable.
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed[0] = seed_byte;
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }
    // Signs the raw bytes of the file, not its name or version. The length output is null because
    // a detached signature has a fixed size.
    std::string sign(std::string_view file) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, bytes_of(file).data(), file.size(), secret_key.data());
        return base64(signature);
    }
    std::string public_base64() const { return base64(public_key); }

    // Both arrays are initialized before the constructor body runs, so the keys written there are
    // not cleared afterwards.
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

const TestKey kKey(7);

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string read_text(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Settings and local data share one folder, which keeps everything a test writes inside its
// temporary directory.
class TempFolders final : public Folders {
public:
    explicit TempFolders(Path folder) : folder_(std::move(folder)) {}
    Result<Path> settings_folder() override { return folder_; }
    Result<Path> local_data_folder() override { return folder_; }

private:
    Path folder_;
};

// The installer of the tests writes down how it was started; its header
// names its version as an installer's does.
std::string recording_installer(const Path& record, std::string_view version = "1.3.0") {
    std::string head = "#!/bin/sh\nversion='" + std::string(version) + "'\nheader_length=";
    std::string rest = "\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n";
    char length[16];
    std::snprintf(length, sizeof length, "%010zu", head.size() + 10 + rest.size());
    return head + length + rest;
}

// Waits for a started installer to write its record.
std::optional<std::string> wait_for_record(const Path& record) {
    // Polls up to 500 times at 10 ms, about five seconds, and then gives up with no value.
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(record)) {
            // The shell creates the file when it opens the redirection, before `printf` has
            // written to it. The pause leaves time for the content to arrive.
            std::this_thread::sleep_for(20ms);
            return read_text(record);
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Real files, the real installer store, a scripted spa server.
class Updates : public ::testing::Test {
public:
    void SetUp() override {
        app.http = &http;
        app.installers = &store;
        app.update_schedule = &schedule;
        app.quit = [this] { ++quits; };
        state.access.grant_origin("https://spa1.example");
        state.settings.with([](ApplicationSettings& s) { s.server_address = "https://spa1.example"; });
        http.handler = [this](const HttpRequest& r) -> HttpOutcome {
            if (r.url == "https://spa1.example/tai-ung-dung/may-tinh/phien-ban.json") return release_outcome();
            if (r.url == "https://spa1.example/tai-ung-dung/may-tinh/" + file_name) return download;
            return testing::status_error(404);
        };
    }

    HttpOutcome release_outcome() const {
        // A set failure takes the place of the whole release answer.
        if (release_failure) return *release_failure;
        json::object o;
        o["ung_dung"] = "ondessa";
        o["phien_ban"] = version;
        o["tep"] = file_name;
        o["chu_ky"] = signature;
        json::array lines;
        for (const std::string& n : notes) lines.emplace_back(n);
        // The list is written even when there are no notes, as an empty array.
        o["ghi_chu"] = std::move(lines);
        return testing::ok_response(json_compact(o));
    }

    // The path where the store is expected to put version `v`, by default
    // ondessa-cap-nhat-1.3.0.run in `store_folder`.
    Path installer_path(std::string_view v = "1.3.0") const {
        return store_folder / installer_file_name(v, ".run");
    }

    testing::TempDir dir;
    linux_platform::Files files;
    testing::FakeMachine machine;
    TempFolders folders{dir.path()};
    testing::FakeRandom random;
    testing::FakeClock clock;
    testing::FakeKeyProtector keys;
    testing::QueuedTasks tasks;
    Platform platform{files, machine, folders, random, clock, keys};
    ApplicationCore core{platform, tasks, dir.path() / "cai-dat.json", default_settings()};
    ApplicationState& state = core.state;
    FakeHttpClient http;
    Path store_folder = dir.path() / "cache" / "cap-nhat";
    linux_platform::LocalInstallerStore store{store_folder};
    UpdateSchedule schedule;
    int quits = 0;
    Application& app = core.app;
    CommandDispatcher& commands = core.dispatcher;

    Path record = dir.path() / "bo-cai-da-chay";
    std::string installer = recording_installer(record);
    std::string version = "1.3.0";
    std::string file_name = "Ondessa-1.3.0.exe";
    std::string signature = kKey.sign(installer);
    std::vector<std::string> notes = {"Sửa lỗi in hoá đơn", "Nhanh hơn"};
    std::optional<HttpOutcome> release_failure;
    HttpOutcome download = testing::ok_response(installer);

    // The server publishes `v` with an installer of that version.
    void publish(std::string v) {
        version = std::move(v);
        installer = recording_installer(record, version);
        signature = kKey.sign(installer);
        download = testing::ok_response(installer);
    }
};

TEST(UpdateNames, InstallerNames) {
    // The pre-release and build parts of the version go into the name unchanged.
    EXPECT_EQ(installer_file_name("1.3.0-beta.1+7", ".exe"), "ondessa-cap-nhat-1.3.0-beta.1+7.exe");
    // A slash or ".." anywhere makes a name unacceptable, even in "a..b.exe", which names no
    // parent folder. A backslash is an ordinary character here.
    const std::pair<const char*, bool> cases[] = {
        {"Ondessa-1.3.0.exe", true}, {"a\\b.exe", true}, {"", false},     {"../x.exe", false},
        {"a/b.exe", false},          {"a..b.exe", false}, {"..", false},  {"/x.exe", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(installer_name_acceptable(name), ok) << name;
}

TEST_F(Updates, OnlyNewerValidVersionsAreDownloaded) {
    const std::pair<const char*, UpdateCheck> cases[] = {
        {"1.2.0", UpdateCheck::not_newer},         {"1.2.0-rc.1", UpdateCheck::not_newer},
        {"1.1.9", UpdateCheck::not_newer},         {"v1.3.0", UpdateCheck::not_newer},
        {"1.3", UpdateCheck::not_newer},           {" 1.3.0", UpdateCheck::not_newer},
        {"1.2.0+1", UpdateCheck::stored},          {"1.3.0-beta.1", UpdateCheck::stored},
    };
    for (const auto& [offered, expected] : cases) {
        SCOPED_TRACE(offered);
        publish(offered);
        std::size_t before = http.requests().size();
        EXPECT_EQ(run_update_check(updater_services(app), kKey.public_base64()), expected);
        EXPECT_EQ(http.requests().size() - before, expected == UpdateCheck::stored ? 2u : 1u);
    }
    EXPECT_EQ(state.pending_update.copy()->version, "1.3.0-beta.1");
}

TEST_F(Updates, RefusedBeforeOrAtTheDownload) {
    struct Case {
        const char* name;
        std::function<void(Updates&)> change;
        UpdateCheck expected;
    } cases[] = {
        {"no address",
         [](Updates& u) { u.state.settings.with([](ApplicationSettings& s) { s.server_address.reset(); }); },
         UpdateCheck::no_address},
        {"release unavailable", [](Updates& u) { u.release_failure = testing::status_error(500); },
         UpdateCheck::release_unavailable},
        {"empty file name", [](Updates& u) { u.file_name = ""; }, UpdateCheck::bad_file_name},
        {"parent folder", [](Updates& u) { u.file_name = "../Ondessa.exe"; }, UpdateCheck::bad_file_name},
        {"sub-folder", [](Updates& u) { u.file_name = "cu/Ondessa.exe"; }, UpdateCheck::bad_file_name},
        {"download 404", [](Updates& u) { u.download = testing::status_error(404); }, UpdateCheck::download_failed},
        {"download cut", [](Updates& u) { u.download = testing::transport_error(TransportFailure::timeout, true); },
         UpdateCheck::download_failed},
        {"body over the limit",
         [](Updates& u) { u.download = HttpResponse{200, u.installer.substr(0, 20), true}; },
         UpdateCheck::bad_signature},
        {"signed by another key", [](Updates& u) { u.signature = TestKey(8).sign(u.installer); },
         UpdateCheck::bad_signature},
        {"63-byte signature", [](Updates& u) { u.signature = base64(std::vector<unsigned char>(63, 1)); },
         UpdateCheck::bad_signature},
        {"65-byte signature", [](Updates& u) { u.signature = base64(std::vector<unsigned char>(65, 1)); },
         UpdateCheck::bad_signature},
        {"other file", [](Updates& u) { u.download = testing::ok_response(u.installer + " "); },
         UpdateCheck::bad_signature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Updates& u = *this;
        version = "1.3.0";
        file_name = "Ondessa-1.3.0.exe";
        signature = kKey.sign(installer);
        release_failure.reset();
        download = testing::ok_response(installer);
        state.settings.with([](ApplicationSettings& s) { s.server_address = "https://spa1.example"; });
        c.change(u);
        EXPECT_EQ(run_update_check(updater_services(app), kKey.public_base64()), c.expected);
        EXPECT_FALSE(state.pending_update.copy());
        EXPECT_FALSE(std::filesystem::exists(installer_path()));
    }
}

TEST_F(Updates, StoresTheVerifiedInstallerAndOffersIt) {
    signature = " \n" + signature + "\r\n ";
    file_name = "Ondessa\\1.3.0.exe";  // a backslash is not a folder here
    EXPECT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
    HttpRequest fetched = http.requests().at(1);
    EXPECT_EQ(fetched.url, "https://spa1.example/tai-ung-dung/may-tinh/Ondessa\\1.3.0.exe");
    EXPECT_EQ(fetched.connect_timeout, 10s);
    EXPECT_EQ(fetched.overall_timeout, 600s);
    EXPECT_EQ(fetched.body_limit, 209715200u);
    EXPECT_FALSE(fetched.headers_only);

    std::optional<PendingUpdate> pending = state.pending_update.copy();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->version, "1.3.0");
    EXPECT_EQ(pending->notes, notes);
    EXPECT_EQ(pending->installer_path, installer_path());
    EXPECT_EQ(read_text(installer_path()), installer);
    struct stat info{};
    ASSERT_EQ(::stat(installer_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(store_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    Result<json::value> offered = testing::call_once(commands, tasks, "pending_update", json::object(),
                                                     testing::server_caller());
    ASSERT_TRUE(offered.ok()) << offered.error();
    EXPECT_EQ(json_compact(*offered), R"({"version":"1.3.0","notes":["Sửa lỗi in hoá đơn","Nhanh hơn"]})");

    // The same version again: nothing is downloaded.
    EXPECT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::already_pending);
    EXPECT_EQ(http.requests().size(), 3u);

    // A newer one, without notes, replaces it.
    publish("1.4.0");
    notes.clear();
    EXPECT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
    offered = testing::call_once(commands, tasks, "pending_update", json::object(), testing::server_caller());
    EXPECT_EQ(json_compact(*offered), R"({"version":"1.4.0","notes":[]})");
    EXPECT_TRUE(std::filesystem::exists(installer_path("1.3.0"))) << "installers are never deleted";
}

TEST_F(Updates, NothingPendingAnswersNull) {
    Result<json::value> offered = testing::call_once(commands, tasks, "pending_update", json::object(),
                                                     testing::server_caller());
    ASSERT_TRUE(offered.ok());
    EXPECT_TRUE(offered->is_null());
}

TEST_F(Updates, AWriteFailureLeavesThePendingUpdate) {
    ASSERT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
    publish("1.4.0");
    std::filesystem::create_directory(installer_path("1.4.0"));  // in the way, and not removable as a file
    EXPECT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::write_failed);
    EXPECT_EQ(state.pending_update.copy()->version, "1.3.0");
}

TEST_F(Updates, InstallStartsTheVerifiedInstallerAndEndsTheApplication) {
    ASSERT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
    ASSERT_TRUE(install_update(updater_services(app), kKey.public_base64()).ok());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(http.requests().size(), 3u) << "the release information is fetched again";
    // Started from the opened file itself: a script reads itself through /dev/fd.
    EXPECT_EQ(wait_for_record(record), "/dev/fd/3\n/S\n/CHAYLAI\n");
}

TEST_F(Updates, InstallRefusesAndStartsNothing) {
    struct Case {
        const char* name;
        std::function<void(Updates&)> change;
        std::string expected;
    } cases[] = {
        {"no address",
         [](Updates& u) { u.state.settings.with([](ApplicationSettings& s) { s.server_address.reset(); }); },
         "Chưa có địa chỉ phần mềm."},
        {"file altered after the download",
         [](Updates& u) { std::ofstream(u.installer_path(), std::ios::app) << "rm -rf ~\n"; },
         "Bản cập nhật sai chữ ký, đã bỏ qua."},
        {"release withdrawn", [](Updates& u) { u.version = "1.2.0"; }, "Bản cập nhật sai chữ ký, đã bỏ qua."},
        {"a newer release published", [](Updates& u) { u.version = "1.4.0"; },
         "Bản cập nhật sai chữ ký, đã bỏ qua."},
        {"signature changed on the server", [](Updates& u) { u.signature = kKey.sign("other"); },
         "Bản cập nhật sai chữ ký, đã bỏ qua."},
        {"cannot be started", [](Updates& u) { ::chmod(u.installer_path().c_str(), 0600); },
         "Không chạy được bộ cài: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Updates& u = *this;
        state.pending_update.with([](std::optional<PendingUpdate>& p) { p.reset(); });
        version = "1.3.0";
        signature = kKey.sign(installer);
        state.settings.with([](ApplicationSettings& s) { s.server_address = "https://spa1.example"; });
        ASSERT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
        c.change(u);
        Status installed = install_update(updater_services(app), kKey.public_base64());
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error(), c.expected);
        EXPECT_EQ(state.pending_update.copy()->version, "1.3.0") << "the pending update stays";
        EXPECT_FALSE(schedule.wait(0s)) << "no new download for a file that is there";
    }
    release_failure = testing::status_error(500);
    Result<ReleaseInformation> fetch_text = fetch_release_information(http, "https://spa1.example");
    ASSERT_FALSE(fetch_text.ok());
    EXPECT_EQ(install_update(updater_services(app), kKey.public_base64()).error(), fetch_text.error());

    state.pending_update.with([](std::optional<PendingUpdate>& p) { p.reset(); });
    EXPECT_EQ(install_update(updater_services(app), kKey.public_base64()).error(), "Chưa có bản cập nhật.");
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(std::filesystem::exists(record));
}

// Gone, or no longer a file only this user can change: never started, and
// downloaded again at once; the pending update stays offered meanwhile.
TEST_F(Updates, AnUnusableInstallerIsDownloadedAgain) {
    const Path elsewhere = dir.path() / "elsewhere";
    const std::pair<const char*, std::function<void(Updates&)>> cases[] = {
        {"deleted", [](Updates& u) { std::filesystem::remove(u.installer_path()); }},
        {"a link to a good copy",
         [&](Updates& u) {
             std::filesystem::copy_file(u.installer_path(), elsewhere,
                                        std::filesystem::copy_options::overwrite_existing);
             std::filesystem::remove(u.installer_path());
             std::filesystem::create_symlink(elsewhere, u.installer_path());
         }},
        {"writable by the group", [](Updates& u) { ::chmod(u.installer_path().c_str(), 0720); }},
        {"writable by everyone", [](Updates& u) { ::chmod(u.installer_path().c_str(), 0702); }},
        {"a folder open to others", [](Updates& u) { ::chmod(u.store_folder.c_str(), 0777); }},
        {"not a file",
         [](Updates& u) {
             std::filesystem::remove(u.installer_path());
             ::mkfifo(u.installer_path().c_str(), 0700);
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        state.pending_update.with([](std::optional<PendingUpdate>& p) { p.reset(); });
        ASSERT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
        change(*this);
        Status installed = install_update(updater_services(app), kKey.public_base64());
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error(), kInstallerDownloadingAgainText);
        EXPECT_TRUE(schedule.wait(0s)) << "the update thread is woken";
        EXPECT_EQ(state.pending_update.copy()->version, "1.3.0");
        EXPECT_FALSE(std::filesystem::exists(record));

        std::size_t before = http.requests().size();
        EXPECT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
        EXPECT_EQ(http.requests().size() - before, 2u) << "release information and the download";
        EXPECT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::already_pending);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(installer_path())));
    }
    EXPECT_EQ(read_text(elsewhere), installer) << "a link is replaced, not written through";
    ASSERT_TRUE(install_update(updater_services(app), kKey.public_base64()).ok());
    EXPECT_EQ(wait_for_record(record), "/dev/fd/3\n/S\n/CHAYLAI\n");
}

TEST(UpdateScheduleTest, ARequestWakesTheWaitingThread) {
    UpdateSchedule schedule;
    // With no request made, the wait runs out and returns false.
    EXPECT_FALSE(schedule.wait(1ms));
    auto started = std::chrono::steady_clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        schedule.request_check();
    });
    // Returns true through the request after about 50 ms, not after the hour. The ten-second bound
    // below leaves room for a slow machine.
    EXPECT_TRUE(schedule.wait(1h));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(schedule.wait(1ms)) << "one request, one early check";
    schedule.request_check();
    EXPECT_TRUE(schedule.wait(1h)) << "a request made before the wait is not lost";
}

TEST_F(Updates, TheCommandVerifiesWithTheBuiltInKey) {
    ASSERT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
    Result<json::value> answer = testing::call_once(commands, tasks, "install_update", json::object(),
                                                    testing::server_caller());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Bản cập nhật sai chữ ký, đã bỏ qua.");
    EXPECT_EQ(quits, 0);
}

TEST_F(Updates, WithoutAQuitCallbackTheProcessExitsWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(run_update_check(updater_services(app), kKey.public_base64()), UpdateCheck::stored);
    app.quit = nullptr;
    EXPECT_EXIT((void)install_update(updater_services(app), kKey.public_base64()), ::testing::ExitedWithCode(0), "");
}

// What is started is the file that was opened, whatever its name says later.
TEST(LocalInstallerStoreTest, StartsTheFileItOpened) {
    testing::TempDir dir;
    const Path record = dir.path() / "da-chay";
    linux_platform::LocalInstallerStore store(dir.path() / "cap-nhat");
    Result<Path> path = store.store("ondessa-cap-nhat-1.3.0.run", recording_installer(record));
    ASSERT_TRUE(path.ok()) << path.error();
    // The opening keeps hold of the file itself, so storing another installer under the same name
    // does not change what is read or started.
    InstallerOpening opening = store.open(*path);
    ASSERT_EQ(opening.outcome, InstallerOpening::Outcome::opened);
    // Replaced after the check: the opened file is still the one that runs.
    ASSERT_TRUE(store.store("ondessa-cap-nhat-1.3.0.run", "#!/bin/sh\ntouch '" + record.string() + ".khac'\n"));
    Result<std::string> bytes = opening.installer->read(1 << 20);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, recording_installer(record));
    // A second read starts from the beginning again, and the argument limits how many bytes it
    // returns.
    EXPECT_EQ(opening.installer->read(10).value(), recording_installer(record).substr(0, 10));
    ASSERT_TRUE(opening.installer->start({"/S"}).ok());
    EXPECT_EQ(wait_for_record(record), "/dev/fd/3\n/S\n");
    // Only the replacement script would create this file, so its absence shows that the
    // replacement did not run.
    EXPECT_FALSE(std::filesystem::exists(record.string() + ".khac"));

    // A store that has never been there creates its folder for this user alone.
    struct stat info{};
    ASSERT_EQ(::stat((dir.path() / "cap-nhat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A missing file is reported as unusable, the outcome for which an install asks for a new
    // download.
    EXPECT_EQ(store.open(dir.path() / "cap-nhat" / "none").outcome, InstallerOpening::Outcome::unusable);
}

}  // namespace
}  // namespace ondessa
