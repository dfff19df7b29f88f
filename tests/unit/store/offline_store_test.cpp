#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "core/store/offline_store.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

using testing::FakeKeyProtector;
using testing::TempDir;

std::string hex_to_bytes(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string read_file(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A store on a real folder with real randomness.
struct SealFixture : ::testing::Test {
    TempDir folder;
    testing::native::Files files;
    testing::native::SystemRandom random;
    testing::FakeMachine machine;
    testing::FakeFolders folders;
    testing::FakeClock clock;
    FakeKeyProtector keys;
    Platform platform{files, machine, folders, random, clock, keys};
    Path store_dir = folder.path() / "mat-mang";

    std::shared_ptr<OfflineStore> open() {
        Result<std::shared_ptr<OfflineStore>> opened = open_store(platform, folder.path());
        EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
        return opened ? *opened : nullptr;
    }
};

TEST_F(SealFixture, LayoutAndSizes) {
    auto store = open();
    std::string sealed = *store->seal("du-lieu", "");
    ASSERT_EQ(sealed.size(), 45u);
    EXPECT_EQ(sealed.substr(0, 5), "ODMM1");
    EXPECT_EQ(store->unseal("du-lieu", sealed), std::string());
    EXPECT_EQ(store->seal("don", "{\"a\":1}")->size(), 45u + 7u);
    for (std::size_t n = 0; n < 45; ++n) {
        EXPECT_EQ(store->unseal("du-lieu", sealed.substr(0, n)), std::nullopt) << n << " bytes";
    }
}

TEST_F(SealFixture, AnyChangedByteOrOtherLabelOrKeyRefuses) {
    auto store = open();
    std::string sealed = *store->seal("trang-thai", "{\"sequence\":3}");
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string altered = sealed;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_EQ(store->unseal("trang-thai", altered), std::nullopt) << "byte " << i;
    }
    EXPECT_EQ(store->unseal("du-lieu", sealed), std::nullopt);
    EXPECT_EQ(store->unseal("don", sealed), std::nullopt);
    DataKey other{};
    OfflineStore stranger(store_dir, other, platform);
    EXPECT_EQ(stranger.unseal("trang-thai", sealed), std::nullopt);
}

TEST_F(SealFixture, EverySealHasAFreshNonce) {
    auto store = open();
    std::string a = *store->seal("don", "cùng nội dung");
    std::string b = *store->seal("don", "cùng nội dung");
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(5, 24), b.substr(5, 24));
    EXPECT_EQ(store->unseal("don", a), "cùng nội dung");
    EXPECT_EQ(store->unseal("don", b), "cùng nội dung");
}

// The public XChaCha20-Poly1305 vectors, read through our file layout.
TEST_F(SealFixture, PublicCipherVectors) {
    std::ifstream in(std::string(ONDESSA_TEST_DATA) + "/wycheproof/xchacha20_poly1305_test.json");
    std::stringstream text;
    text << in.rdbuf();
    json::value suite = json::parse(text.str());
    int checked = 0;
    for (const json::value& group : suite.at("testGroups").get_array()) {
        if (group.at("ivSize").as_int64() != 192) continue;  // our nonce is always 24 bytes
        for (const json::value& t : group.at("tests").get_array()) {
            std::string key = hex_to_bytes(t.at("key").get_string());
            if (key.size() != 32) continue;
            DataKey k;
            std::copy(key.begin(), key.end(), k.begin());
            OfflineStore store(store_dir, k, platform);
            std::string file = "ODMM1" + hex_to_bytes(t.at("iv").get_string()) +
                               hex_to_bytes(t.at("ct").get_string()) + hex_to_bytes(t.at("tag").get_string());
            std::optional<std::string> plain = store.unseal(hex_to_bytes(t.at("aad").get_string()), file);
            if (t.at("result").get_string() == "valid") {
                EXPECT_EQ(plain, hex_to_bytes(t.at("msg").get_string())) << t.at("tcId");
            } else {
                EXPECT_EQ(plain, std::nullopt) << t.at("tcId");
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 250);
}

TEST_F(SealFixture, ReopeningFindsTheSameKey) {
    std::string sealed = *open()->seal("du-lieu", "[1]");
    EXPECT_EQ(open()->unseal("du-lieu", sealed), "[1]");
    EXPECT_TRUE(std::filesystem::is_directory(store_dir / "don"));
    EXPECT_EQ(read_file(store_dir / "khoa.bin").substr(0, 7), "bao-ve:") << "the key is stored protected";
}

TEST_F(SealFixture, AKeyOfAnotherUserMovesTheStoreAside) {
    {
        auto store = open();
        ASSERT_TRUE(store->write_sealed_json(store->snapshot_path(), kSnapshotLabel, json::object{{"a", 1}}).ok());
        ASSERT_TRUE(save_state(*store, OfflineState{}).ok());
        ASSERT_TRUE(store->write_file_atomically(store->orders_folder() / "x.bin", "order").ok());
    }
    keys.owner = "nguoi-khac";
    clock.now = 1765700123;
    auto store = open();
    Path aside = store_dir / "khong-mo-duoc-1765700123";
    for (const char* name : {"khoa.bin", "du-lieu.bin", "trang-thai.bin", "don/x.bin"}) {
        EXPECT_TRUE(std::filesystem::exists(aside / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(store_dir / "don"));
    EXPECT_FALSE(std::filesystem::exists(store_dir / "du-lieu.bin"));
    EXPECT_EQ(read_snapshot(*store), std::nullopt);
    // The new key is the new user's.
    EXPECT_EQ(read_file(store_dir / "khoa.bin").substr(0, 18), "bao-ve:nguoi-khac:");
}

TEST_F(SealFixture, AnUnreachableKeyringMovesNothing) {
    open();
    keys.available = false;
    Result<std::shared_ptr<OfflineStore>> opened = open_store(platform, folder.path());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "Không mở được khoá dữ liệu của máy: The name is not activatable");
    for (const auto& entry : std::filesystem::directory_iterator(store_dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("khong-mo-duoc-"));
    }
}

TEST_F(SealFixture, AMissingKeyFileMovesNothingAndOldFilesReadAsAbsent) {
    {
        auto store = open();
        ASSERT_TRUE(store->write_sealed_json(store->snapshot_path(), kSnapshotLabel, json::array()).ok());
    }
    std::filesystem::remove(store_dir / "khoa.bin");
    auto store = open();
    EXPECT_TRUE(std::filesystem::exists(store_dir / "du-lieu.bin"));
    EXPECT_EQ(read_snapshot(*store), std::nullopt);
    for (const auto& entry : std::filesystem::directory_iterator(store_dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("khong-mo-duoc-"));
    }
}

TEST_F(SealFixture, StoreFolderThatCannotBeCreated) {
    std::ofstream(folder.path() / "chan") << "x";
    Result<std::shared_ptr<OfflineStore>> opened = open_store(platform, folder.path() / "chan");
    EXPECT_EQ(opened.error(), "Không tạo được thư mục dữ liệu: " + testing::file_in_the_way_text());
    keys.available = false;
    EXPECT_EQ(open_store(platform, folder.path() / "moi").error(),
              "Không mở được khoá dữ liệu của máy: The name is not activatable");
}

TEST_F(SealFixture, InterruptedWriteLeavesTheOldFileWhole) {
    auto store = open();
    ASSERT_TRUE(store->write_sealed_json(store->snapshot_path(), kSnapshotLabel, json::value("cũ")).ok());
    // Crashes after the temporary files were written.
    const Path left[] = {store_dir / "du-lieu.0123456789abcdef.tam", store_dir / "don" / "x.89abcdef01234567.tam"};
    for (const Path& path : left) std::ofstream(path) << "nửa chừng";
    EXPECT_EQ(json_compact(*read_snapshot(*store)), "\"cũ\"");
    ASSERT_TRUE(store->write_sealed_json(store->snapshot_path(), kSnapshotLabel, json::value("mới")).ok());
    EXPECT_EQ(json_compact(*read_snapshot(*store)), "\"mới\"");
    // Opening the store again clears what crashed writes left.
    store = open();
    for (const Path& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(json_compact(*read_snapshot(*store)), "\"mới\"");
    EXPECT_TRUE(std::filesystem::exists(store_dir / "khoa-ghi"));
}

TEST_F(SealFixture, AFailedMoveKeepsTheOldFileAndLeavesNoTemporary) {
    testing::FlakyFiles flaky;
    Platform flaky_platform{flaky, machine, folders, random, clock, keys};
    auto store = *open_store(flaky_platform, folder.path());
    ASSERT_TRUE(store->write_sealed_json(store->snapshot_path(), kSnapshotLabel, json::value("cũ")).ok());
    flaky.fail_move_to = {store->snapshot_path()};
    Status failed = store->write_sealed_json(store->snapshot_path(), kSnapshotLabel, json::value(1));
    EXPECT_EQ(failed.error(), "Không ghi được dữ liệu trên máy: Input/output error");
    EXPECT_EQ(json_compact(*read_snapshot(*store)), "\"cũ\"");
    for (const auto& entry : std::filesystem::directory_iterator(store_dir)) {
        EXPECT_NE(entry.path().extension(), ".tam") << entry.path();
    }
}

TEST(NoStore, EveryOfflineCommandSaysSo) {
    testing::TestApplication t;
    t.state.access.grant_origin("https://spa1.example");
    const std::pair<const char*, const char*> calls[] = {
        {"offline_save_data", R"({"data":{},"user":"u"})"},
        {"offline_status", "{}"},
        {"offline_read_data", "{}"},
        {"offline_read_receipt", R"({"kind":"may","identifier":"x"})"},
        {"offline_clear", "{}"},
        {"offline_wipe", "{}"},
        {"offline_create_order", R"({"order":{}})"},
        {"offline_pending", "{}"},
        {"offline_mark_sent", R"({"uid":"x","result":null})"},
        {"offline_mark_failed", R"({"uid":"x","message":"m"})"},
        {"offline_retry", R"({"uid":"x"})"},
    };
    for (auto [command, args] : calls) {
        EXPECT_EQ(t.call(command, json::parse(args), testing::local_caller()).error(),
                  "Không mở được kho dữ liệu trên máy.")
            << command;
    }
}

}  // namespace
}  // namespace ondessa
