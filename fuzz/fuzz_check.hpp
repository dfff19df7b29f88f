#pragma once
// What a fuzz target asserts: a broken property stops the run with its
// description, and libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/store/offline_store.hpp"
#include "support/fakes.hpp"

namespace ondessa::fuzz {

inline void check(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// An open store in memory: fixed clock, counting random bytes, no keyring.
struct MemoryStore {
    MemoryStore() {
        Result<std::shared_ptr<OfflineStore>> opened = open_store(platform, "/du-lieu");
        check(opened.ok(), "a store opens in memory");
        store = *opened;
    }
    testing::FakeFiles files;
    testing::FakeMachine machine;
    testing::FakeFolders folders;
    testing::FakeRandom random;
    testing::FakeClock clock;
    testing::FakeKeyProtector keys;
    Platform platform{files, machine, folders, random, clock, keys};
    std::shared_ptr<OfflineStore> store;
};

}  // namespace ondessa::fuzz
