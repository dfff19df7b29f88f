// The key protector against a real Secret Service. run.sh starts each suite
// in the session its name describes; the suites are not meant to run alone.
// Bytes pass from one session to the next through ONDESSA_KEYRING_WORK.

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store/offline_store.hpp"
#include "linux/platform/secret_service_key.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

using namespace linux_platform;
using Outcome = KeyProtector::Outcome;
using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Stands in for a data key; made up for these tests.
const std::string data_key = "0123456789abcdef0123456789ABCDEF";
// Differs from data_key, so the FirstKeyring test can tell which of two protected keys came back.
const std::string other_data_key = "fedcba9876543210FEDCBA9876543210";

// Throws rather than falling back to some other folder: without the variable there are no earlier
// session's bytes to work on, and the test fails with the command to run.
std::filesystem::path work_file(const char* name) {
    const char* dir = std::getenv("ONDESSA_KEYRING_WORK");
    if (!dir) throw std::runtime_error("ONDESSA_KEYRING_WORK is not set: run tests/keyring/run.sh");
    return std::filesystem::path(dir) / name;
}

// The stream is a temporary that is destroyed at the end of the statement, so the bytes are
// flushed and the file is closed before the function returns.
void write_all(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, not an error; protected_in_first_keyring()
// notices that by the size.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the first keyring protected; every later session works on it.
std::string protected_in_first_keyring() {
    // EXPECT_EQ and not ASSERT_EQ, because ASSERT_EQ returns without a value and so works only in
    // a void function. With a wrong size the test is marked as failed but runs on with these
    // bytes.
    std::string bytes = read_all(work_file("first.bin"));
    EXPECT_EQ(bytes.size(), data_key.size() + key_file::overhead) << "first keyring's bytes";
    return bytes;
}

// Well-formed bytes, for sessions that never reach a keyring.
std::string well_formed_bytes() {
    std::array<unsigned char, key_file::wrapping_key_size> wrapping{};
    std::array<unsigned char, key_file::nonce_size> nonce{};
    // Sealed by the key file's own code, so that the layout is not copied here and cannot drift
    // from it.
    return key_file::seal(wrapping, nonce, data_key);
}

// Steady time, so setting the system clock during a test changes nothing. The cast cuts off
// fractions: 999.9 ms counts as 999, so a check for at least 1000 needs the full second.
milliseconds since(Steady::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Steady::now() - start);
}

// The default collection as the keyring's own client sees it.
class DefaultCollection {
public:
    DefaultCollection() {
        GError* error = nullptr;
        service_ = secret_service_open_sync(secret_service_get_type(), nullptr,
                                            SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
        check(error);
        // LOAD_ITEMS fetches the items along with the collection; without it
        // secret_collection_get_items() would have no list to give to item_schemas().
        collection_ = secret_collection_for_alias_sync(
            service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_LOAD_ITEMS, nullptr, &error);
        check(error);
        // An alias that points to no collection gives null without setting an error, so check()
        // alone would let it pass.
        if (!collection_) throw std::runtime_error("the keyring has no default collection");
    }
    // The object holds one reference to each of its two pointers; a copy would release the same
    // references a second time.
    DefaultCollection(const DefaultCollection&) = delete;
    DefaultCollection& operator=(const DefaultCollection&) = delete;
    ~DefaultCollection() {
        if (collection_) g_object_unref(collection_);
        g_object_unref(service_);
    }

    // One entry for each item, repeats included, so the length is also the number of items. An
    // item without a schema name counts as an empty string.
    std::vector<std::string> item_schemas() {
        std::vector<std::string> schemas;
        GList* items = secret_collection_get_items(collection_);
        for (GList* at = items; at; at = at->next) {
            gchar* name = secret_item_get_schema_name(static_cast<SecretItem*>(at->data));
            schemas.emplace_back(name ? name : "");
            g_free(name);
        }
        // The list comes with a reference to each item, so both the items and the list's nodes are
        // released.
        g_list_free_full(items, g_object_unref);
        return schemas;
    }

    // Locks the collection in the keyring daemon, so the lock outlasts this object. Callers can
    // use a temporary and let it go.
    void lock() {
        GList* objects = g_list_append(nullptr, collection_);
        GError* error = nullptr;
        secret_service_lock_sync(service_, objects, nullptr, nullptr, &error);
        // Frees only the list's node; the collection still belongs to this object. It comes before
        // check(), which may throw.
        g_list_free(objects);
        check(error);
        // The lock call can return without an error and still have locked nothing, so the
        // collection itself is asked.
        if (!secret_collection_get_locked(collection_)) throw std::runtime_error("still unlocked");
    }

private:
    // Takes over the error: the message is copied first, because g_error_free() frees it together
    // with the error.
    static void check(GError* error) {
        if (!error) return;
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error(text);
    }

    SecretService* service_ = nullptr;
    SecretCollection* collection_ = nullptr;
};

// Owns the names of the desktop's password prompter and never answers, like
// a prompt that nobody is there to see: whatever asks the user hangs.
class SilentPrompter {
public:
    SilentPrompter() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        check(error);
        // A connection of its own, not the one GLib shares within the process, so that the filter
        // below cannot swallow messages meant for the code under test. The message-bus flag has
        // GIO introduce itself to the bus, which must happen before names can be requested.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        check(error);
        // Installed before the names are requested: once a name is owned, a call may arrive at any
        // moment, and it must already find the filter in place.
        g_dbus_connection_add_filter(connection_, swallow_calls, nullptr, nullptr);
        for (const char* name :
             {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            // Comes before the reply is released, since a failed call gives an error and no reply.
            check(error);
            g_variant_unref(reply);
        }
    }
    SilentPrompter(const SilentPrompter&) = delete;
    SilentPrompter& operator=(const SilentPrompter&) = delete;
    ~SilentPrompter() {
        // Closing makes the bus give up both names at once, even if something else still held a
        // reference to the connection.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

private:
    // Runs on GIO's worker thread and touches no member. The filter owns the message it is given:
    // returning null drops it, so it must be released here. A dropped call gets no answer at all,
    // not even an error, and that is what leaves the caller waiting.
    static GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                       gpointer) {
        if (incoming &&
            g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        // Everything else passes, above all the bus's replies: the constructor's RequestName calls
        // wait for theirs.
        return message;
    }
    static void check(GError* error) {
        if (!error) return;
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error(text);
    }

    GDBusConnection* connection_ = nullptr;
};

// ---- a fresh, unlocked keyring --------------------------------------------

TEST(FirstKeyring, ProtectsAndOpensWithOneWrappingItem) {
    // Declared before the protector, so it is destroyed after it.
    SystemRandom random;
    auto keys = make_secret_service_protector(random);

    Result<std::string> first = keys->protect(data_key);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->size(), data_key.size() + key_file::overhead);
    // The data key must not stand readable in the bytes that go to the disk.
    EXPECT_EQ(first->find(data_key), std::string::npos);
    KeyProtector::Unprotected opened = keys->unprotect(*first);
    ASSERT_EQ(opened.outcome, Outcome::opened) << opened.description;
    EXPECT_EQ(opened.secret, data_key);

    // Later protections reuse the wrapping secret rather than piling up items.
    auto another_protector = make_secret_service_protector(random);
    // A second protector has nothing in memory from the first, so it must find the wrapping secret
    // in the keyring. That the first one then opens these bytes shows that both use the same
    // secret.
    Result<std::string> second = another_protector->protect(other_data_key);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(keys->unprotect(*second).secret, other_data_key);
    EXPECT_EQ(keys->unprotect(*first).secret, data_key);
    // Two protections and one entry: a wrapping item made for each of them would give the name
    // twice.
    EXPECT_EQ(DefaultCollection().item_schemas(),
              std::vector<std::string>{"com.brenvoll.ondessa.desktop"});

    // Bytes from the right keyring that were altered on the disk.
    std::string altered = *first;
    // Flips the lowest bit of the last byte, which changes it whatever its value was (0x41 becomes
    // 0x40) and keeps the length, so the size cannot give the change away.
    altered.back() = static_cast<char>(altered.back() ^ 1);
    EXPECT_EQ(keys->unprotect(altered).outcome, Outcome::not_openable);

    // The unaltered bytes; the change above was made to a copy. Later sessions read them through
    // protected_in_first_keyring().
    write_all(work_file("first.bin"), *first);
}

// ---- another user's keyring ------------------------------------------------

TEST(SecondKeyring, DoesNotOpenWhatTheFirstProtected) {
    SystemRandom random;
    auto keys = make_secret_service_protector(random);
    std::string foreign = protected_in_first_keyring();

    // No wrapping secret here yet.
    KeyProtector::Unprotected before = keys->unprotect(foreign);
    // Not openable rather than unavailable: this keyring is unlocked and can say for certain that
    // it lacks the secret. This must be asked before the protect() below, which gives the keyring
    // a wrapping secret of its own.
    EXPECT_EQ(before.outcome, Outcome::not_openable) << before.description;

    // Its own wrapping secret does not open them either.
    Result<std::string> own = keys->protect(data_key);
    ASSERT_TRUE(own.ok()) << own.error();
    KeyProtector::Unprotected after = keys->unprotect(foreign);
    EXPECT_EQ(after.outcome, Outcome::not_openable) << after.description;
    EXPECT_TRUE(after.secret.empty());
    // Its own bytes still open, so the refusal above comes from the foreign bytes and not from a
    // keyring that fails altogether.
    EXPECT_EQ(keys->unprotect(*own).secret, data_key);
}

// ---- the first keyring, after a new login -----------------------------------

TEST(FirstKeyringAgain, StillOpensInANewSession) {
    SystemRandom random;
    KeyProtector::Unprotected opened =
        make_secret_service_protector(random)->unprotect(protected_in_first_keyring());
    ASSERT_EQ(opened.outcome, Outcome::opened) << opened.description;
    EXPECT_EQ(opened.secret, data_key);
}

// Locking needs no prompt, unlocking would: a prompt that nobody answers
// would show up here as the deadline running out.
void expect_unavailable_while_locked(const std::string& bytes) {
    SystemRandom random;
    auto keys = make_secret_service_protector(random);
    DefaultCollection().lock();
    // Takes the prompter's names only after the lock is done and before the first request, so that
    // a prompt raised by either call below would reach it and hang.
    SilentPrompter prompter;

    auto start = Steady::now();
    KeyProtector::Unprotected locked = keys->unprotect(bytes);
    EXPECT_EQ(locked.outcome, Outcome::unavailable);
    EXPECT_FALSE(locked.description.empty());
    EXPECT_TRUE(locked.secret.empty());
    // Protecting must fail as well, and not get by with a new wrapping secret while the old one
    // may be behind the lock.
    Result<std::string> refused = keys->protect(data_key);
    EXPECT_FALSE(refused.ok());
    // One start for both calls, so together they must stay within a single deadline.
    EXPECT_LT(since(start), keyring_deadline);
}

// Must stay after StillOpensInANewSession: tests of a suite run in the order they are written, the
// lock lasts beyond the test, and nothing here unlocks the keyring again.
TEST(FirstKeyringAgain, IsUnavailableWhileLocked) {
    expect_unavailable_while_locked(protected_in_first_keyring());
}

// ---- a locked keyring that never held a wrapping secret -------------------------

TEST(EmptyLockedKeyring, IsUnavailableRatherThanNotOpenable) {
    // The secret could be behind the lock: giving the store up would be wrong.
    expect_unavailable_while_locked(protected_in_first_keyring());
}

// ---- no keyring to reach ---------------------------------------------------

void expect_unavailable_quickly(KeyProtector& keys) {
    auto start = Steady::now();
    KeyProtector::Unprotected answer = keys.unprotect(well_formed_bytes());
    // Taken before the checks and the output, so that only the call itself is measured.
    milliseconds took = since(start);
    EXPECT_EQ(answer.outcome, Outcome::unavailable);
    EXPECT_FALSE(answer.description.empty());
    EXPECT_LT(took, keyring_deadline);
    std::cout << "unavailable after " << took.count() << " ms: " << answer.description << '\n';

    Result<std::string> refused = keys.protect(data_key);
    EXPECT_FALSE(refused.ok());
    EXPECT_LT(since(start), keyring_deadline);
}

TEST(NoSessionBus, IsUnavailableQuickly) {
    SystemRandom random;
    expect_unavailable_quickly(*make_secret_service_protector(random));
}

TEST(NoSecretService, IsUnavailableQuickly) {
    SystemRandom random;
    expect_unavailable_quickly(*make_secret_service_protector(random));
}

// A bus that accepts the connection and then never says a word.
TEST(HungSessionBus, GivesUpAtTheDeadline) {
    std::string path = work_file("silent-bus").string();
    int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to keep room for the closing zero: memcpy() copies only the characters, and
    // the zero comes from the empty initialisation of address. With Linux's 108 bytes a path may
    // have up to 107.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(silent, 16), 0);  // connections wait in the backlog, unanswered
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    const milliseconds deadline{1000};
    SystemRandom random;
    // Made after the bus address is set, so that it cannot see the session's real bus. The
    // deadline is passed in, which gives the checks below fixed bounds.
    auto keys = make_secret_service_protector(random, deadline);
    // Twice: what the first attempt left behind must not hold up the next.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto start = Steady::now();
        KeyProtector::Unprotected answer = keys->unprotect(well_formed_bytes());
        milliseconds took = since(start);
        EXPECT_EQ(answer.outcome, Outcome::unavailable) << attempt;
        EXPECT_FALSE(answer.description.empty());
        // The lower bound shows that the protector really waited on the silent bus; a refused
        // connection would fail at once and prove nothing. With the upper bound, each attempt must
        // take from 1000 up to, but not including, 2000 ms.
        EXPECT_GE(took, deadline);
        EXPECT_LT(took, deadline + milliseconds(1000));
        std::cout << "attempt " << attempt << ": unavailable after " << took.count()
                  << " ms: " << answer.description << '\n';
    }
    // Protecting is held to the same limit. The listening socket stays open until after this, as
    // closing it would break the waiting connections and end the silence.
    auto start = Steady::now();
    EXPECT_FALSE(keys->protect(data_key).ok());
    EXPECT_LT(since(start), deadline + milliseconds(1000));
    ::close(silent);
}

// ---- a keyring that comes up after the program started -----------------------

// A clock the test moves; the rest of the platform is the real one.
class SteppedClock final : public Clock {
public:
    std::uint64_t unix_seconds() override { return now; }
    // Stands still until a test adds to it, so time passes by exactly what the test says.
    std::uint64_t now = 1765700000;
};

// The program's state as start-up builds it, with its command surface.
struct RunningProgram {
    explicit RunningProgram(Clock& clock)
        : base(linux.platform()),
          platform{base.files, base.machine, base.folders, base.random, clock, base.keys},
          core(platform, tasks, *platform.folders.settings_folder() / "cai-dat.json", default_settings()) {
        core.open_store(*platform.folders.local_data_folder());
    }
    Result<json::value> call(std::string_view command, json::object args = {}) {
        return testing::call_once(dispatcher, tasks, command, args, testing::local_caller());
    }

    LinuxPlatform linux;
    Platform base;
    Platform platform;
    testing::QueuedTasks tasks;
    ApplicationCore core;
    ApplicationState& state = core.state;
    CommandDispatcher& dispatcher = core.dispatcher;
};

json::object order_args() { return {{"order", json::parse(R"({"dong":[{"mat_hang_id":1}]})")}}; }

TEST(LateKeyringEarlierRun, LeavesDataAndAWaitingOrder) {
    SteppedClock clock;
    RunningProgram program(clock);
    // Stops here if the store did not open at the start, since the later run would then find no
    // order to count.
    ASSERT_TRUE(program.state.offline_store.current()) << "the keyring is up in this session";
    json::object data{{"data", json::parse(R"({"loai":"day-du","nguoi_dung":{"ten":"Lan"}})")},
                      {"user", "thu-ngan"}};
    ASSERT_TRUE(program.call("offline_save_data", data).ok());
    Result<json::value> order = program.call("offline_create_order", order_args());
    ASSERT_TRUE(order.ok()) << order.error();
}

TEST(LateKeyringComesUp, TheFirstOfflineCommandAfterItWorks) {
    const char* start_keyring = std::getenv("ONDESSA_START_KEYRING");
    ASSERT_NE(start_keyring, nullptr) << "run through tests/keyring/run.sh";
    SteppedClock clock;
    RunningProgram program(clock);
    // The keyring is still down: the program has started, but its store is closed, and the command
    // says so instead of answering with empty data.
    EXPECT_EQ(program.call("offline_read_data").error(), "Không mở được kho dữ liệu trên máy.");

    ASSERT_EQ(std::system(start_keyring), 0) << "the keyring daemon did not come up";
    // Lets the retry wait go by without sleeping. The program is not restarted, so this same
    // instance has to open the store.
    clock.now += kStoreRetrySeconds;
    Result<json::value> page = program.call("offline_read_data");
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->at("trang_thai").at("pending_count"), 1) << "the earlier run's order, under the same key";
    EXPECT_TRUE(page->at("du_lieu").is_object());
    Result<json::value> next = program.call("offline_create_order", order_args());
    ASSERT_TRUE(next.ok()) << next.error();
    // The earlier run made one order, so this is the second. A store begun anew would know nothing
    // of the first.
    EXPECT_TRUE(std::string_view(next->at("payload").at("ma_tam").as_string()).ends_with("-0002"));

    Path store = *program.platform.folders.local_data_folder() / "mat-mang";
    // The folder has to exist: the iterator throws on a missing one, which fails the test too.
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("khong-mo-duoc-")) << "nothing moved aside";
    }
}

}  // namespace
}  // namespace ondessa
