#pragma once
// The benchmarks' own folders and store: a fresh temporary folder, and a
// store in it with a random key of its own (the keyring is not measured).

#include <sodium.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/offline_store.hpp"

namespace bench_shell {

// "/tmp/{name}-XXXXXX", made; nothing (the reason printed) when it cannot be.
inline std::optional<std::filesystem::path> temporary_folder(std::string_view name) {
    std::string pattern = "/tmp/" + std::string(name) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    return std::filesystem::path(pattern);
}

inline std::shared_ptr<ondessa::OfflineStore> throwaway_store(const ondessa::Path& folder,
                                                              const ondessa::Platform& platform) {
    const ondessa::Path store_folder = folder / std::string(ondessa::kStoreFolderName);
    std::filesystem::create_directories(store_folder / std::string(ondessa::kOrdersFolderName));
    ondessa::DataKey key;
    randombytes_buf(key.data(), key.size());
    return std::make_shared<ondessa::OfflineStore>(store_folder, key, platform);
}

}  // namespace bench_shell
