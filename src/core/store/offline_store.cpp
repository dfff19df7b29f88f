#include "core/store/offline_store.hpp"

#include <sodium.h>

#include <cstring>

#include "core/base/atomic_file.hpp"
#include "core/base/text.hpp"

namespace ondessa {
namespace {

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::string_view kFolderFailed = "Không tạo được thư mục dữ liệu: ";
constexpr std::string_view kRandomFailed = "Không tạo được số ngẫu nhiên: ";

// An old store whose key no longer opens is kept, never read again.
void move_store_aside(FileSystem& files, const Path& store, std::uint64_t now) {
    Path aside = store / ("khong-mo-duoc-" + std::to_string(now));
    (void)files.create_directories(aside);
    for (std::string_view name : {kKeyFileName, kSnapshotFileName, kStateFileName, kOrdersFolderName}) {
        (void)files.rename_replace(store / std::string(name), aside / std::string(name));
    }
    (void)files.create_directories(store / std::string(kOrdersFolderName));
}

// What a write killed between its temporary file and the rename left behind.
// Only called under the store's lock, which every write holds.
void remove_temporaries(FileSystem& files, const Path& folder) {
    Result<std::vector<std::string>> names = files.list_directory(folder);
    if (!names) return;
    for (const std::string& name : *names) {
        if (Path(name).extension() == kTemporaryExtension) (void)files.remove(folder / name);
    }
}

}  // namespace

OfflineStore::OfflineStore(Path directory, const DataKey& key, Platform platform)
    : directory_(std::move(directory)), key_(key), platform_(platform) {}

OfflineStore::~OfflineStore() { sodium_memzero(key_.data(), key_.size()); }

Result<StoreLock> OfflineStore::lock() {
    std::unique_lock local(mutex_);
    Result<std::unique_ptr<FileLock>> shared = platform_.files.lock_file(lock_path(), kStoreLockWait);
    if (!shared) return error(std::string(kWriteFailedPrefix) + shared.error());
    if (!*shared) return error(std::string(kStoreBusyMessage));
    return StoreLock(std::move(local), std::move(*shared));
}

Status OfflineStore::seal_in_place(std::string_view label, unsigned char* raw, std::size_t plaintext_size) {
    if (plaintext_size >= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
        return error("Không mã hoá được dữ liệu");
    }
    std::memcpy(raw, kSealMagic.data(), kSealMagic.size());
    unsigned char* nonce = raw + kSealMagic.size();
    if (Status filled = platform_.random.fill({nonce, kSealNonceBytes}); !filled) {
        return error(std::string(kRandomFailed) + filled.error());
    }
    // The ciphertext takes the plaintext's place, which libsodium allows.
    unsigned char* text = raw + kSealHeaderBytes;
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(text, &written, text, plaintext_size, bytes_of(label), label.size(),
                                               nullptr, nonce, key_.data());
    return Status::success();
}

Result<std::string> OfflineStore::seal(std::string_view label, std::string_view plaintext) {
    if (plaintext.size() >= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
        return error("Không mã hoá được dữ liệu");
    }
    std::string out(kSealOverhead + plaintext.size(), '\0');
    auto* raw = reinterpret_cast<unsigned char*>(out.data());
    if (!plaintext.empty()) std::memcpy(raw + kSealHeaderBytes, plaintext.data(), plaintext.size());
    if (Status sealed = seal_in_place(label, raw, plaintext.size()); !sealed) return error(sealed.error());
    return out;
}

std::optional<std::string> OfflineStore::unseal(std::string_view label, std::string_view sealed) const {
    std::optional<UnsealedText> plain = unseal_in_place(label, std::string(sealed));
    if (!plain) return std::nullopt;
    return std::move(*plain).take();
}

std::optional<UnsealedText> OfflineStore::unseal_in_place(std::string_view label, std::string sealed) const {
    constexpr std::size_t header = kSealMagic.size() + kSealNonceBytes;
    if (sealed.size() < header || std::string_view(sealed).substr(0, kSealMagic.size()) != kSealMagic) {
        return std::nullopt;
    }
    if (sealed.size() - header < kSealTagBytes) return std::nullopt;
    auto* raw = reinterpret_cast<unsigned char*>(sealed.data());
    const unsigned char* nonce = raw + kSealMagic.size();
    // The tag is checked before anything is decrypted, so the plaintext may
    // take the ciphertext's place; the nonce before it stays untouched.
    unsigned char* cipher = raw + header;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(cipher, nullptr, nullptr, cipher, sealed.size() - header,
                                                   bytes_of(label), label.size(), nonce,
                                                   key_.data()) != 0) {
        return std::nullopt;
    }
    const std::size_t size = sealed.size() - header - kSealTagBytes;
    return UnsealedText(std::move(sealed), header, size);
}

Status OfflineStore::write_file_atomically(const Path& path, std::string_view bytes) {
    FileSystem& files = platform_.files;
    if (path.has_parent_path()) {
        if (Status made = files.create_directories(path.parent_path()); !made) {
            return error(std::string(kFolderFailed) + made.error());
        }
    }
    // A name of its own, so that no other write, in this process or another,
    // ever writes into the same temporary file.
    std::array<unsigned char, 8> unique{};
    if (Status filled = platform_.random.fill(unique); !filled) {
        return error(std::string(kRandomFailed) + filled.error());
    }
    Path temporary = path;
    temporary.replace_extension("." + hex_lower(unique) + std::string(kTemporaryExtension));
    if (Status replaced = replace_file(files, path, temporary, bytes); !replaced) {
        (void)files.remove(temporary);  // nobody else would ever replace it
        return error(std::string(kWriteFailedPrefix) + replaced.error());
    }
    return Status::success();
}

Status OfflineStore::write_sealed_text(const Path& path, std::string_view label,
                                       std::string_view json_text) {
    Result<std::string> sealed = seal(label, json_text);
    if (!sealed) return error(sealed.error());
    return write_file_atomically(path, *sealed);
}

Status OfflineStore::write_sealed_json(const Path& path, std::string_view label,
                                       const json::value& value) {
    return write_sealed_text(path, label, json_compact(value));
}

Status OfflineStore::write_sealed_buffer(const Path& path, std::string_view label, TextBuffer& buffer) {
    const std::size_t plaintext_size = buffer.size() - kSealHeaderBytes;
    buffer.extend(kSealTagBytes);
    auto* raw = reinterpret_cast<unsigned char*>(buffer.data());
    if (Status sealed = seal_in_place(label, raw, plaintext_size); !sealed) return sealed;
    return write_file_atomically(path, buffer.view());
}

SealedRead OfflineStore::read_sealed(const Path& path, std::string_view label) {
    FileContent content = platform_.files.read_own_file(path);
    switch (content.outcome) {
    case FileContent::Outcome::absent: return {std::nullopt, SealedRead::Failure::absent, {}};
    case FileContent::Outcome::unreadable:
        return {std::nullopt, SealedRead::Failure::unreadable, std::move(content.description)};
    case FileContent::Outcome::read: break;
    }
    std::optional<UnsealedText> text = unseal_in_place(label, std::move(content.bytes));
    if (!text) return {std::nullopt, SealedRead::Failure::damaged, {}};
    return {std::move(text), SealedRead::Failure::none, {}};
}

namespace {

// The nonce and the tag: they identify one write of the file.
std::string seal_of(std::string_view sealed) {
    if (sealed.size() < kSealOverhead || sealed.substr(0, kSealMagic.size()) != kSealMagic) return {};
    std::string seal(sealed.substr(kSealMagic.size(), kSealNonceBytes));
    seal += sealed.substr(sealed.size() - kSealTagBytes);
    return seal;
}

}  // namespace

SealedFile OfflineStore::read_sealed_unless(const Path& path, std::string_view label, std::string_view known_seal) {
    SealedFile out;
    FileContent content = platform_.files.read_own_file(path);
    switch (content.outcome) {
    case FileContent::Outcome::absent: out.read = {std::nullopt, SealedRead::Failure::absent, {}}; return out;
    case FileContent::Outcome::unreadable:
        out.read = {std::nullopt, SealedRead::Failure::unreadable, std::move(content.description)};
        return out;
    case FileContent::Outcome::read: break;
    }
    std::string seal = seal_of(content.bytes);
    if (!seal.empty() && seal == known_seal) {
        out.seal = std::move(seal);
        out.unchanged = true;
        return out;
    }
    out.read.text = unseal_in_place(label, std::move(content.bytes));
    if (!out.read.text) {
        out.read.failure = SealedRead::Failure::damaged;
    } else {
        out.seal = std::move(seal);
    }
    return out;
}

SealedExtract OfflineStore::receipt_extract() const {
    std::lock_guard lock(extract_mutex_);
    return receipt_extract_;
}

void OfflineStore::keep_receipt_extract(SealedExtract extract) {
    std::lock_guard lock(extract_mutex_);
    receipt_extract_ = std::move(extract);
}

std::optional<UnsealedText> OfflineStore::read_sealed_text(const Path& path, std::string_view label) {
    return read_sealed(path, label).text;
}

std::optional<json::value> OfflineStore::read_sealed_json(const Path& path, std::string_view label,
                                                          json::storage_ptr storage) {
    std::optional<UnsealedText> text = read_sealed_text(path, label);
    if (!text) return std::nullopt;
    // It authenticated under our key and label, so we wrote it from a
    // json::value and it holds no repeated key: no need for the strict parser.
    return parse_own_json(text->view(), kDefaultJsonDepth, std::move(storage));
}

Result<std::shared_ptr<OfflineStore>> open_store(Platform& platform, const Path& data_folder,
                                                 StoreOpening opening, StoreOpenFailure* failure) {
    StoreOpenFailure unused;
    StoreOpenFailure& why = failure ? *failure : unused;
    why = {};
    FileSystem& files = platform.files;
    const Path store = data_folder / std::string(kStoreFolderName);
    const Path orders = store / std::string(kOrdersFolderName);
    const Path key_path = store / std::string(kKeyFileName);
    if (Status made = files.create_directories(orders); !made) {
        return error(std::string(kFolderFailed) + made.error());
    }
    // Folders made before they were made private: the order files' names and
    // times are nobody else's business either. A failure leaves them usable.
    (void)files.restrict_to_owner(store);
    (void)files.restrict_to_owner(orders);

    // Not waited for: another copy of the program, even a stopped one, must
    // not keep this one from starting. The hold is needed only to make a key
    // (so that two processes starting at once do not make one each) and to
    // clear what a killed write left; a key that opens needs none, and a
    // read-only store opens without it.
    Result<std::unique_ptr<FileLock>> locked = files.lock_file(store / std::string(kLockFileName),
                                                               std::chrono::milliseconds(0));
    const bool held = locked && *locked;
    if (held) {
        remove_temporaries(files, store);
        remove_temporaries(files, orders);
    }

    FileContent key_file = files.read_own_file(key_path);
    if (key_file.outcome == FileContent::Outcome::unreadable) {
        // Its rights or the disk, not the key: moving the store aside would
        // strand the orders waiting in it.
        why.may_open_later = true;
        return error(std::string(kReadFailedPrefix) + key_file.description);
    }
    if (key_file.read()) {
        KeyProtector::Unprotected opened = platform.keys.unprotect(key_file.bytes);
        // A keyring that cannot be reached says nothing about the key either.
        if (opened.outcome == KeyProtector::Outcome::unavailable) {
            why.may_open_later = true;
            return error("Không mở được khoá dữ liệu của máy: " + opened.description);
        }
        if (opened.outcome == KeyProtector::Outcome::opened && opened.secret.size() == 32) {
            DataKey key;
            std::memcpy(key.data(), opened.secret.data(), key.size());
            sodium_memzero(opened.secret.data(), opened.secret.size());
            return std::make_shared<OfflineStore>(store, key, platform);
        }
        sodium_memzero(opened.secret.data(), opened.secret.size());
    }
    if (!held) {
        why.may_open_later = locked.ok();  // busy now; an unopenable lock file stays so
        return error(locked ? std::string(kStoreBusyMessage) : std::string(kWriteFailedPrefix) + locked.error());
    }
    if (key_file.read()) {
        if (opening == StoreOpening::again) return error("Không mở được khoá dữ liệu của máy.");
        move_store_aside(files, store, platform.clock.unix_seconds());
    }

    DataKey key;
    if (Status filled = platform.random.fill(key); !filled) {
        return error(std::string(kRandomFailed) + filled.error());
    }
    Result<std::string> protected_key =
        platform.keys.protect({reinterpret_cast<const char*>(key.data()), key.size()});
    if (!protected_key) {
        sodium_memzero(key.data(), key.size());
        why.may_open_later = true;
        return error("Không mở được khoá dữ liệu của máy: " + protected_key.error());
    }
    auto opened = std::make_shared<OfflineStore>(store, key, platform);
    sodium_memzero(key.data(), key.size());
    if (Status written = opened->write_file_atomically(key_path, *protected_key); !written) {
        return error(written.error());
    }
    return opened;
}

}  // namespace ondessa
