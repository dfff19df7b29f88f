// The data key's protection by DPAPI, and the offline store on the Windows
// platform: what opens, what is moved aside, what leaves the store closed.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/offline_store.hpp"
#include "support/fakes.hpp"
#include "support/store_fixture.hpp"
#include "windows/dpapi_key.hpp"
#include "windows/utf16.hpp"
#include "windows/windows_platform.hpp"

namespace ondessa {
namespace {

using Outcome = KeyProtector::Outcome;
using windows_platform::DpapiKeyProtector;

TEST(WindowsKeyProtection, RoundTripAndRefusals) {
    DpapiKeyProtector keys;
    std::string secret(32, '\0');
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>(i * 37 + 255);
    Result<std::string> protected_key = keys.protect(secret);
    ASSERT_TRUE(protected_key.ok()) << protected_key.error();
    EXPECT_EQ(protected_key->find(secret), std::string::npos);

    KeyProtector::Unprotected opened = keys.unprotect(*protected_key);
    ASSERT_EQ(opened.outcome, Outcome::opened) << opened.description;
    EXPECT_EQ(opened.secret, secret);

    // The protected part and its signature come last in the blob (Wine does
    // not check every header field, Windows does).
    std::string sealed = *protected_key, last = *protected_key;
    sealed[sealed.size() * 3 / 4] ^= 1;
    last.back() = static_cast<char>(last.back() ^ 0x80);
    const struct Case {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"one bit of the protected part changed", sealed},
        {"the last byte changed", last},
        {"cut short", protected_key->substr(0, protected_key->size() - 1)},
        {"only the header", protected_key->substr(0, 24)},
        {"empty", ""},
        {"the secret itself", secret},
    };
    for (const Case& c : refused) {
        KeyProtector::Unprotected result = keys.unprotect(c.bytes);
        EXPECT_EQ(result.outcome, Outcome::not_openable) << c.name << ": " << result.description;
        EXPECT_EQ(result.secret, "") << c.name;
    }
}

TEST(WindowsKeyProtection, WhatAFailureMeans) {
    const std::pair<DWORD, Outcome> cases[] = {
        {ERROR_INVALID_DATA, Outcome::not_openable},
        {static_cast<DWORD>(NTE_BAD_DATA), Outcome::not_openable},
        {static_cast<DWORD>(NTE_BAD_KEY_STATE), Outcome::not_openable},
        {RPC_S_SERVER_UNAVAILABLE, Outcome::unavailable},
        {ERROR_NOT_ENOUGH_MEMORY, Outcome::unavailable},
        {ERROR_ACCESS_DENIED, Outcome::unavailable},
        {ERROR_FILE_NOT_FOUND, Outcome::unavailable},
    };
    for (const auto& [code, outcome] : cases) {
        EXPECT_EQ(windows_platform::unprotect_failure_outcome(code), outcome) << code;
    }
}

// The store on the real Windows platform but for the machine and folders.
struct WindowsStore : ::testing::Test {
    std::shared_ptr<OfflineStore> open() {
        Result<std::shared_ptr<OfflineStore>> opened = open_store(platform, folder);
        EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
        return opened ? *opened : nullptr;
    }

    testing::TempDir dir;
    Path folder = dir.path() / windows_platform::path_from_utf8("Dữ liệu máy");
    windows_platform::Files files;
    windows_platform::SystemRandom random;
    windows_platform::SystemClock clock;
    DpapiKeyProtector keys;
    testing::FakeMachine machine;
    testing::FakeFolders folders;
    Platform platform{files, machine, folders, random, clock, keys};
};

TEST_F(WindowsStore, OpensWithItsKeyAndMovesAsideWhatItCannotOpen) {
    std::shared_ptr<OfflineStore> store = open();
    ASSERT_TRUE(store);
    const Path key_file = folder / "mat-mang" / "khoa.bin";
    // What is on the disk is DPAPI's protection of the 32-byte key.
    EXPECT_EQ(keys.unprotect(*files.read_file(key_file)).secret.size(), 32u);
    ASSERT_TRUE(store->write_sealed_json(store->state_path(), kStateLabel, json::object{{"so", 1}}).ok());
    store.reset();

    // The next start opens the same key.
    store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->read_sealed_json(store->state_path(), kStateLabel), json::value(json::object{{"so", 1}}));
    store.reset();

    // A key file DPAPI refuses is moved aside with the files it sealed.
    std::string damaged = *files.read_file(key_file);
    damaged.back() ^= 1;
    ASSERT_TRUE(files.write_file(key_file, damaged).ok());
    store = open();
    ASSERT_TRUE(store);
    Result<std::vector<std::string>> listed = files.list_directory(folder / "mat-mang");
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> aside;
    for (const std::string& name : *listed) {
        if (name.starts_with("khong-mo-duoc-")) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*files.read_file(folder / "mat-mang" / aside[0] / "khoa.bin"), damaged);
    EXPECT_TRUE(files.exists(folder / "mat-mang" / aside[0] / "trang-thai.bin"));
    EXPECT_EQ(store->read_sealed_json(store->state_path(), kStateLabel), std::nullopt);
    EXPECT_EQ(keys.unprotect(*files.read_file(key_file)).outcome, Outcome::opened);
}

}  // namespace
}  // namespace ondessa
