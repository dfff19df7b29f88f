#pragma once
// The encrypted store on the machine: its folder, the data key, sealed files
// and the one lock that serialises every read-modify-write of its files.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/platform.hpp"

namespace ondessa {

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
inline constexpr std::size_t kSealHeaderBytes = 5 + kSealNonceBytes;
inline constexpr std::size_t kSealOverhead = kSealHeaderBytes + kSealTagBytes;

inline constexpr std::string_view kNoStoreMessage = "Không mở được kho dữ liệu trên máy.";
inline constexpr std::string_view kWriteFailedPrefix = "Không ghi được dữ liệu trên máy: ";
inline constexpr std::string_view kReadFailedPrefix = "Không đọc được dữ liệu trên máy: ";
inline constexpr std::string_view kStoreBusyMessage =
    "Kho dữ liệu trên máy đang bận vì một cửa sổ Ondessa khác đang ghi. Thử lại sau giây lát.";

// How long a change waits for another process's hold on the store: a
// stopped second copy of the program must not hold this one for ever.
inline constexpr std::chrono::milliseconds kStoreLockWait{5000};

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

// What reading a sealed file found. A file that is there but cannot be read
// is not an absent one: it may hold an order, and it blocks what would
// delete or renumber it. One that was read and does not open under this key
// and label is damaged (or from an older key): it counts as absent.
struct SealedRead {
    enum class Failure { none, absent, unreadable, damaged };
    std::optional<UnsealedText> text;
    Failure failure = Failure::none;
    std::string description;  // the system's text, for `unreadable`

    bool unreadable() const { return failure == Failure::unreadable; }
};

// A sealed file read unless it is still the one a caller opened before: its
// seal (nonce and tag; no two writes share a nonce) is compared first.
struct SealedFile {
    SealedRead read;  // not opened when `unchanged`
    std::string seal;  // of the file, once it opened (or was known); empty otherwise
    bool unchanged = false;
};

// Something small worked out from a sealed file, with that file's seal.
struct SealedExtract {
    std::string seal;
    std::string text;
};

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
    // fails when the lock file cannot be opened or another process holds it
    // past kStoreLockWait. Not re-entrant: a sequence never takes it twice.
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
    // For a large file: `buffer` holds kSealHeaderBytes of room, then the
    // plaintext, which is sealed where it lies (the tag added after it).
    Status write_sealed_buffer(const Path& path, std::string_view label, TextBuffer& buffer);
    SealedRead read_sealed(const Path& path, std::string_view label);
    // The plaintext of a sealed file, or nothing for any failure.
    std::optional<UnsealedText> read_sealed_text(const Path& path, std::string_view label);
    // As read_sealed, but a file whose seal is `known_seal` is not decrypted.
    SealedFile read_sealed_unless(const Path& path, std::string_view label, std::string_view known_seal);
    // Nothing also when the plaintext is not one JSON value (depth 128).
    // The value's memory comes from `storage`.
    std::optional<json::value> read_sealed_json(const Path& path, std::string_view label,
                                                json::storage_ptr storage = {});

    // The highest local order number among the orders on the machine, once
    // learnt (0 after a wipe or a reset); nothing until then. Read and set
    // under the store lock.
    std::optional<std::uint64_t> highest_order_number() const { return highest_order_number_; }
    void set_highest_order_number(std::optional<std::uint64_t> n) { highest_order_number_ = n; }

    // What receipts read of the snapshot, kept between print windows: while
    // the machine is offline the snapshot does not change, and opening all
    // of it for each receipt takes a core away from the window being drawn.
    SealedExtract receipt_extract() const;
    void keep_receipt_extract(SealedExtract extract);

private:
    // `raw` holds room for the header, the plaintext and room for the tag.
    Status seal_in_place(std::string_view label, unsigned char* raw, std::size_t plaintext_size);
    // Unseals in the buffer it is given: no second copy of a large file.
    std::optional<UnsealedText> unseal_in_place(std::string_view label, std::string sealed) const;

    Path directory_;
    DataKey key_;
    Platform platform_;
    std::mutex mutex_;
    std::optional<std::uint64_t> highest_order_number_;
    // Its own lock: the store lock is held through whole saves.
    mutable std::mutex extract_mutex_;
    SealedExtract receipt_extract_;
};

enum class StoreOpening {
    at_start,  // a key that does not open for this user moves the old store aside
    again,     // nothing is ever moved aside: a key that does not open fails
};

struct StoreOpenFailure {
    // Nothing is wrong with the key itself: the keyring could not be reached
    // or is locked, the key file could not be read (a read error, its rights),
    // or another process held the store while a key had to be made. The
    // same key may open later.
    bool may_open_later = false;
};

// Opens the store in `data_folder`/mat-mang, making a new key when there is
// none, and, at start, moving an old store aside when its key was read and
// does not open for this user. Never waits for another process's hold on
// the store: that is needed only to make a key.
Result<std::shared_ptr<OfflineStore>> open_store(Platform& platform, const Path& data_folder,
                                                 StoreOpening opening = StoreOpening::at_start,
                                                 StoreOpenFailure* failure = nullptr);

}  // namespace ondessa
