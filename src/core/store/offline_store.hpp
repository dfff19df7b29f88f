#pragma once
// The encrypted store on the machine: its folder, the data key, sealed files
// and the one lock that serialises every read-modify-write of its files.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/platform.hpp"

namespace ondessa {

struct ApplicationState;

inline constexpr std::string_view kStoreFolderName = "mat-mang";
inline constexpr std::string_view kKeyFileName = "khoa.bin";
inline constexpr std::string_view kSnapshotFileName = "du-lieu.bin";
inline constexpr std::string_view kStateFileName = "trang-thai.bin";
inline constexpr std::string_view kOrdersFolderName = "don";
// Locked for every change, by every process using the store.
inline constexpr std::string_view kLockFileName = "khoa-ghi";
inline constexpr std::string_view kTemporaryExtension = ".tam";

inline constexpr std::string_view kSnapshotLabel = "du-lieu";
inline constexpr std::string_view kStateLabel = "trang-thai";
inline constexpr std::string_view kOrderLabel = "don";

// Sealed file layout: magic, nonce, ciphertext, tag.
inline constexpr std::string_view kSealMagic = "ODMM1";
inline constexpr std::size_t kSealNonceBytes = 24;
inline constexpr std::size_t kSealTagBytes = 16;
inline constexpr std::size_t kSealOverhead = 5 + kSealNonceBytes + kSealTagBytes;

inline constexpr std::string_view kNoStoreMessage = "Không mở được kho dữ liệu trên máy.";

using DataKey = std::array<unsigned char, 32>;

// Held for a whole read-modify-write of store files: the in-process lock,
// then the advisory lock on "khoa-ghi", which a second process of the program
// on the same store also takes.
class [[nodiscard]] StoreLock {
public:
    StoreLock(std::unique_lock<std::mutex> local, std::unique_ptr<FileLock> shared)
        : local_(std::move(local)), shared_(std::move(shared)) {}

private:
    std::unique_lock<std::mutex> local_;
    std::unique_ptr<FileLock> shared_;  // released first: declared last
};

// The plaintext of a sealed file, left where it was decrypted among the
// bytes read: a caller that copies it on anyway (the 16 MB snapshot into the
// offline page's answer) is spared a pass moving it to the front.
class UnsealedText {
public:
    UnsealedText(std::string bytes, std::size_t start, std::size_t size)
        : bytes_(std::move(bytes)), start_(start), size_(size) {}
    std::string_view view() const { return std::string_view(bytes_).substr(start_, size_); }
    // The plaintext on its own.
    std::string take() && {
        bytes_.resize(start_ + size_);
        bytes_.erase(0, start_);
        return std::move(bytes_);
    }

private:
    std::string bytes_;
    std::size_t start_;
    std::size_t size_;
};

inline std::optional<std::string_view> view_of(const std::optional<UnsealedText>& text) {
    return text ? std::optional<std::string_view>(text->view()) : std::nullopt;
}

class OfflineStore {
public:
    OfflineStore(Path directory, const DataKey& key, Platform platform);
    ~OfflineStore();
    OfflineStore(const OfflineStore&) = delete;
    OfflineStore& operator=(const OfflineStore&) = delete;

    const Path& directory() const { return directory_; }
    Path snapshot_path() const { return directory_ / std::string(kSnapshotFileName); }
    Path state_path() const { return directory_ / std::string(kStateFileName); }
    Path orders_folder() const { return directory_ / std::string(kOrdersFolderName); }
    Platform& platform() { return platform_; }

    // Taken for every sequence that reads a store file and writes one back;
    // fails only when the lock file cannot be opened. Not re-entrant: a
    // sequence never takes it twice.
    Result<StoreLock> lock();

    Result<std::string> seal(std::string_view label, std::string_view plaintext);
    // Nothing when the bytes are not a sealed file of this label and key.
    std::optional<std::string> unseal(std::string_view label, std::string_view sealed) const;

    Path lock_path() const { return directory_ / std::string(kLockFileName); }

    // Through "<name>.<random>.tam", a name no other write shares, and an
    // atomic rename.
    Status write_file_atomically(const Path& path, std::string_view bytes);

    Status write_sealed_text(const Path& path, std::string_view label, std::string_view json_text);
    Status write_sealed_json(const Path& path, std::string_view label, const json::value& value);
    // The plaintext of a sealed file, or nothing for any failure.
    std::optional<UnsealedText> read_sealed_text(const Path& path, std::string_view label);
    // Nothing also when the plaintext is not one JSON value (depth 128).
    // The value's memory comes from `storage`.
    std::optional<json::value> read_sealed_json(const Path& path, std::string_view label,
                                                json::storage_ptr storage = {});

private:
    // Unseals in the buffer it is given: no second copy of a large file.
    std::optional<UnsealedText> unseal_in_place(std::string_view label, std::string sealed) const;

    Path directory_;
    DataKey key_;
    Platform platform_;
    std::mutex mutex_;
};

enum class StoreOpening {
    at_start,  // a key that does not open for this user moves the old store aside
    again,     // nothing is ever moved aside: a key that does not open fails
};

struct StoreOpenFailure {
    // The keyring could not be reached or is locked: the same key may open later.
    bool keyring_unavailable = false;
};

// Opens the store in `data_folder`/mat-mang, making a new key (and, at start,
// moving an old store aside) when the key file cannot be opened for this user.
Result<std::shared_ptr<OfflineStore>> open_store(Platform& platform, const Path& data_folder,
                                                 StoreOpening opening = StoreOpening::at_start,
                                                 StoreOpenFailure* failure = nullptr);

// The open store, or the error every offline command reports without one
// (after trying to open it again, see StoreSlot).
Result<std::shared_ptr<OfflineStore>> require_store(ApplicationState& state);

}  // namespace ondessa
