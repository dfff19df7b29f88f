#include "linux/platform/secret_service_key.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "linux/gobject_ref.hpp"
#include "linux/platform/linux_platform.hpp"

namespace ondessa::linux_platform {

// The key file, version 1:
//
//   offset  size  content
//   0       5     magic "ODKB1" (4F 44 4B 42 31)
//   5       24    nonce, fresh random bytes for every file
//   29      n     ciphertext of the n-byte secret
//   29 + n  16    authentication tag
//
// XChaCha20-Poly1305 (IETF) under the 32-byte wrapping key that the user's
// keyring holds, with the ASCII text "com.brenvoll.ondessa.desktop/khoa.bin"
// as associated data, so that nothing else sealed under the same key opens
// as a key file. A later format gets a new magic.
namespace key_file {
namespace {

constexpr std::string_view magic = "ODKB1";
constexpr std::string_view associated_data = "com.brenvoll.ondessa.desktop/khoa.bin";
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

static_assert(nonce_size == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(wrapping_key_size == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(overhead == magic.size() + nonce_size + tag_size);

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

bool well_formed(std::string_view bytes) {
    return bytes.size() >= overhead && bytes.starts_with(magic);
}

std::string seal(WrappingKey wrapping, Nonce nonce, std::string_view secret) {
    std::string out(overhead + secret.size(), '\0');
    std::memcpy(out.data(), magic.data(), magic.size());
    std::memcpy(out.data() + magic.size(), nonce.data(), nonce.size());
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        bytes_of(out) + magic.size() + nonce.size(), nullptr, bytes_of(secret), secret.size(),
        bytes_of(associated_data), associated_data.size(), nullptr, nonce.data(),
        wrapping.data());
    return out;
}

std::optional<std::string> open(WrappingKey wrapping, std::string_view bytes) {
    if (!well_formed(bytes)) return std::nullopt;
    const unsigned char* nonce = bytes_of(bytes) + magic.size();
    std::string_view sealed = bytes.substr(magic.size() + nonce_size);
    std::string secret(sealed.size() - tag_size, '\0');
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            bytes_of(secret), nullptr, nullptr, bytes_of(sealed), sealed.size(),
            bytes_of(associated_data), associated_data.size(), nonce, wrapping.data()) != 0) {
        return std::nullopt;
    }
    return secret;
}

}  // namespace key_file

namespace {

// ---- the keyring --------------------------------------------------------

constexpr const char* locked_text = "kho khoá của người dùng đang bị khoá";
constexpr const char* no_default_text = "không có kho khoá mặc định của người dùng";
// Shown in keyring managers beside the item.
constexpr const char* item_label = "Ondessa: khoá bảo vệ dữ liệu trên máy";

// The wrapping secret is the item of our schema with this attribute; the
// schema's name is stored beside it and matched by every search.
constexpr const char* purpose_attribute = "purpose";
constexpr const char* purpose_value = "khoa-du-lieu";

const SecretSchema& wrapping_schema() {
    static const SecretSchema schema = [] {
        SecretSchema built{};
        built.name = "com.brenvoll.ondessa.desktop";
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = {purpose_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return schema;
}

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// A GList of objects, each holding a reference.
class ObjectList {
public:
    explicit ObjectList(GList* list) : list_(list) {}
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList() { g_list_free_full(list_, g_object_unref); }
    GList* get() const { return list_; }

private:
    GList* list_;
};

// The message of a failure, freeing it. libsecret sometimes fails without
// saying why (a service that is not there at all, for one).
std::string take_message(GError* error) {
    if (!error) return "dịch vụ khoá không trả lời như mong đợi";
    std::string text = error->message ? error->message : "";
    g_error_free(error);
    return text;
}

std::unique_ptr<GHashTable, TableUnref> wrapping_attributes() {
    std::unique_ptr<GHashTable, TableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>(purpose_attribute),
                        const_cast<char*>(purpose_value));
    return table;
}

// 32 bytes that wipe themselves.
struct WrappingSecret {
    std::array<unsigned char, key_file::wrapping_key_size> bytes{};

    WrappingSecret() = default;
    WrappingSecret(const WrappingSecret&) = default;
    WrappingSecret& operator=(const WrappingSecret&) = default;
    ~WrappingSecret() { sodium_memzero(bytes.data(), bytes.size()); }
};

// What one conversation with the keyring found out.
struct KeyringAnswer {
    bool reached = false;       // the service answered every question
    std::string description;    // why not, when it did not
    std::vector<WrappingSecret> keys;
    // Something that might hold our key could not be read: a locked item
    // or a locked collection, whose items may be hidden from searches.
    bool something_locked = false;
};

KeyringAnswer unreached(std::string description) {
    KeyringAnswer answer;
    answer.description = std::move(description);
    return answer;
}

GObjectRef<SecretService> open_service(GCancellable* cancellable, std::string& failure) {
    GError* error = nullptr;
    auto service = GObjectRef<SecretService>::adopt(
        secret_service_open_sync(secret_service_get_type(), nullptr, SECRET_SERVICE_NONE, cancellable, &error));
    if (!service || error) {
        service.reset();
        failure = take_message(error);
    }
    return service;
}

std::optional<bool> some_collection_locked(SecretService* service, GCancellable* cancellable,
                                           std::string& failure) {
    GError* error = nullptr;
    if (!secret_service_load_collections_sync(service, cancellable, &error) || error) {
        failure = take_message(error);
        return std::nullopt;
    }
    ObjectList collections(secret_service_get_collections(service));
    for (GList* at = collections.get(); at; at = at->next) {
        if (secret_collection_get_locked(static_cast<SecretCollection*>(at->data))) return true;
    }
    return false;
}

// Every wrapping key the keyring will hand over without unlocking anything,
// so without ever prompting.
KeyringAnswer look_up(SecretService* service, GCancellable* cancellable) {
    auto attributes = wrapping_attributes();
    GError* error = nullptr;
    ObjectList items(secret_service_search_sync(
        service, &wrapping_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        cancellable, &error));
    if (error) return unreached(take_message(error));
    std::string failure;
    std::optional<bool> collection_locked = some_collection_locked(service, cancellable, failure);
    if (!collection_locked) return unreached(failure);

    KeyringAnswer answer;
    answer.reached = true;
    for (GList* at = items.get(); at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        if (secret_item_get_locked(item)) {
            answer.something_locked = true;
            continue;
        }
        std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
        if (!value) {
            answer.something_locked = true;
            continue;
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        if (length != key_file::wrapping_key_size) continue;  // not one we made
        answer.keys.emplace_back();
        std::memcpy(answer.keys.back().bytes.data(), data, length);
    }
    if (*collection_locked) answer.something_locked = true;
    return answer;
}

KeyringAnswer find(GCancellable* cancellable) {
    std::string failure;
    auto service = open_service(cancellable, failure);
    if (!service) return unreached(failure);
    return look_up(service.get(), cancellable);
}

// The wrapping key, made from `fresh` and stored in the default collection
// when the keyring holds no readable one yet. Never unlocks or creates a
// collection: either would prompt.
KeyringAnswer find_or_create(const WrappingSecret& fresh, GCancellable* cancellable) {
    std::string failure;
    auto service = open_service(cancellable, failure);
    if (!service) return unreached(failure);
    KeyringAnswer answer = look_up(service.get(), cancellable);
    if (!answer.reached || !answer.keys.empty()) return answer;

    GError* error = nullptr;
    auto collection = GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error));
    if (error) return unreached(take_message(error));
    if (!collection) return unreached(no_default_text);
    if (secret_collection_get_locked(collection.get())) return unreached(locked_text);

    auto attributes = wrapping_attributes();
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(fresh.bytes.data()),
                         static_cast<gssize>(fresh.bytes.size()), "application/octet-stream"));
    auto item = GObjectRef<SecretItem>::adopt(secret_item_create_sync(collection.get(), &wrapping_schema(),
                                                                      attributes.get(), item_label, value.get(),
                                                                      SECRET_ITEM_CREATE_NONE, cancellable, &error));
    if (!item || error) return unreached(take_message(error));
    answer.keys.push_back(fresh);
    return answer;
}

// ---- the deadline -------------------------------------------------------

// State shared with a worker thread, which keeps it alive for as long as it
// runs, so a worker left behind after a deadline touches nothing freed.
struct Conversation {
    GObjectRef<GCancellable> cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    KeyringAnswer answer;
};

// Time a cancelled call gets to return, so its thread can be joined.
constexpr std::chrono::milliseconds cancel_grace{250};

std::string timeout_text(std::chrono::milliseconds deadline) {
    return "dịch vụ khoá không trả lời sau " + std::to_string(deadline.count()) + " ms";
}

// Runs `work` (a function of the GCancellable) on a thread of its own and
// waits at most `deadline`: a hung service must not hold up start-up.
template <class Work>
KeyringAnswer converse(std::chrono::milliseconds deadline, Work work) {
    auto shared = std::make_shared<Conversation>();
    std::thread worker;
    try {
        worker = std::thread([shared, work = std::move(work)] {
            KeyringAnswer answer = work(shared->cancellable.get());
            std::lock_guard lock(shared->mutex);
            shared->answer = std::move(answer);
            shared->finished = true;
            shared->finished_signal.notify_all();
        });
    } catch (const std::system_error& e) {
        return unreached(e.what());
    }

    std::unique_lock lock(shared->mutex);
    auto is_finished = [&] { return shared->finished; };
    bool in_time = shared->finished_signal.wait_for(lock, deadline, is_finished);
    if (!in_time) {
        lock.unlock();
        g_cancellable_cancel(shared->cancellable.get());
        lock.lock();
        shared->finished_signal.wait_for(lock, cancel_grace, is_finished);
    }
    bool done = shared->finished;
    KeyringAnswer answer = in_time ? std::move(shared->answer) : unreached(timeout_text(deadline));
    lock.unlock();
    if (done) {
        worker.join();
    } else {
        worker.detach();  // owns its share of the state; ends when the call does
    }
    return answer;
}

// ---- the protector ------------------------------------------------------

class SecretServiceProtector final : public KeyProtector {
public:
    SecretServiceProtector(Randomness& random, std::chrono::milliseconds deadline)
        : random_(random), deadline_(deadline) {}

    Result<std::string> protect(std::string_view secret) override {
        std::lock_guard lock(mutex_);
        WrappingSecret fresh;
        std::array<unsigned char, key_file::nonce_size> nonce{};
        if (Status filled = random_.fill(fresh.bytes); !filled) return error(filled.error());
        if (Status filled = random_.fill(nonce); !filled) return error(filled.error());

        KeyringAnswer answer = converse(deadline_, [fresh](GCancellable* cancellable) {
            return find_or_create(fresh, cancellable);
        });
        if (!answer.reached) return error(std::move(answer.description));
        return key_file::seal(answer.keys.front().bytes, nonce, secret);
    }

    Unprotected unprotect(std::string_view bytes) override {
        // No keyring can open these, whatever it holds.
        if (!key_file::well_formed(bytes)) return {Outcome::not_openable, {}, {}};

        std::lock_guard lock(mutex_);
        KeyringAnswer answer = converse(deadline_, find);
        if (!answer.reached) return {Outcome::unavailable, {}, std::move(answer.description)};
        for (const WrappingSecret& key : answer.keys) {
            if (auto secret = key_file::open(key.bytes, bytes)) {
                return {Outcome::opened, std::move(*secret), {}};
            }
        }
        // The key that opens these may be behind the lock; only the user can
        // open it, so the store must wait rather than be given up.
        if (answer.something_locked) return {Outcome::unavailable, {}, locked_text};
        return {Outcome::not_openable, {}, {}};
    }

private:
    Randomness& random_;
    std::chrono::milliseconds deadline_;
    std::mutex mutex_;  // one conversation at a time, so one wrapping key is made
};

}  // namespace

std::unique_ptr<KeyProtector> make_secret_service_protector(Randomness& random,
                                                            std::chrono::milliseconds deadline) {
    // Only picks the fastest cipher code; the cipher works either way.
    [[maybe_unused]] int initialised = sodium_init();
    return std::make_unique<SecretServiceProtector>(random, deadline);
}

std::unique_ptr<KeyProtector> make_secret_service_protector(Randomness& random) {
    return make_secret_service_protector(random, keyring_deadline);
}

}  // namespace ondessa::linux_platform
