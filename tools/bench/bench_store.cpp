// ondessa-bench-store: times the offline store's commands on a realistic spa
// and sets each against the least work it has to do, measured in the same
// run on the same bytes. It prints figures; it never fails on a time.
//
//   ondessa-bench-store [--runs N] [--size-mb N[,N...] | --scale F[,F...]] [--orders N[,N...]]
//                       [--grid] [--seed S] [--dir FOLDER] [--trim]
//   ondessa-bench-store --write-snapshot FILE [--size-mb N | --scale F] [--seed S]
//
// Every size (16 MB by default) is measured with every order count (1000 by
// default); --grid is --size-mb 16,64,128 --orders 1000,10000. Files go to
// FOLDER (default: the system's temporary folder), which should be on a
// real disk: every store write waits for fsync. --trim gives the heap's free
// memory back before every timed run, as the application does once a large
// read or save has answered.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/json_scan.hpp"
#include "core/server/device.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "core/store/offline_store.hpp"
#include "counting_allocator.hpp"
#include "linux/platform/linux_platform.hpp"
#include "linux/platform/memory.hpp"
#include "spa_snapshot.hpp"

namespace ondessa::bench {
namespace {

using Stopwatch = std::chrono::steady_clock;

double ms_since(Stopwatch::time_point start) {
    return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

// Keeps results alive so the compiler cannot drop the work.
std::atomic<std::size_t> sink{0};
void keep(std::size_t n) { sink.fetch_add(n, std::memory_order_relaxed); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median over `runs` of `body`; `prepare` runs untimed before each.
bool trim_before_runs = false;

double median_ms(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        if (trim_before_runs) linux_platform::return_free_memory();
        auto start = Stopwatch::now();
        body();
        times.push_back(ms_since(start));
    }
    return median(times);
}

double median_ms(int runs, const std::function<void()>& body) { return median_ms(runs, nullptr, body); }

struct Pair {
    double store = 0, baseline = 0;
};

// The baseline's runs, then the store's, each after one untimed run: every
// side is timed in its own steady state of the heap (taking turns would let
// one side's large frees decide whether the other pays for page faults).
// `prepare` runs untimed before each store run.
Pair compare(int runs, const std::function<void()>& baseline, const std::function<void()>& store,
             const std::function<void()>& prepare = nullptr) {
    baseline();
    double baseline_ms = median_ms(runs, baseline);
    if (prepare) prepare();
    store();
    return {median_ms(runs, prepare, store), baseline_ms};
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

void check(const Status& status, std::string_view what) {
    if (!status) fail(std::string(what) + ": " + status.error());
}

// The keyring is not what is measured: the key file holds the key in clear,
// which also lets the baselines read it.
class PlainKeys final : public KeyProtector {
public:
    Result<std::string> protect(std::string_view secret) override { return std::string(secret); }
    Unprotected unprotect(std::string_view bytes) override {
        return {Outcome::opened, std::string(bytes), {}};
    }
};

// The real files, with the time spent in reads and in writes (fsync included).
class TimedFiles final : public FileSystem {
public:
    Result<std::string> read_file(const Path& path) override {
        auto start = Stopwatch::now();
        Result<std::string> out = files_.read_file(path);
        read_ms += ms_since(start);
        return out;
    }
    FileContent read_own_file(const Path& path) override {
        auto start = Stopwatch::now();
        FileContent out = files_.read_own_file(path);
        read_ms += ms_since(start);
        return out;
    }
    Status write_file(const Path& path, std::string_view bytes) override {
        auto start = Stopwatch::now();
        Status out = files_.write_file(path, bytes);
        write_ms += ms_since(start);
        return out;
    }
    Status rename_replace(const Path& from, const Path& to) override {
        auto start = Stopwatch::now();
        Status out = files_.rename_replace(from, to);
        write_ms += ms_since(start);
        return out;
    }
    Status create_directories(const Path& path) override { return files_.create_directories(path); }
    Status restrict_to_owner(const Path& path) override { return files_.restrict_to_owner(path); }
    Result<std::vector<std::string>> list_directory(const Path& path) override {
        auto start = Stopwatch::now();
        auto out = files_.list_directory(path);
        read_ms += ms_since(start);
        return out;
    }
    Status remove(const Path& path) override { return files_.remove(path); }
    Status sync_folder(const Path& path) override {
        auto start = Stopwatch::now();
        Status out = files_.sync_folder(path);
        write_ms += ms_since(start);
        return out;
    }
    bool exists(const Path& path) override { return files_.exists(path); }

    void reset() { read_ms = write_ms = 0; }
    double read_ms = 0, write_ms = 0;

protected:
    Result<std::unique_ptr<FileLock>> lock_file_within(const Path& path, std::chrono::milliseconds wait) override {
        return files_.lock_file(path, wait);
    }

private:
    linux_platform::Files files_;
};

// ---- Baselines: the plainest way to do the unavoidable work ----

std::string read_whole(const Path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path.string());
    struct stat info {};
    ::fstat(fd, &info);
    std::string out(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n <= 0) fail("read " + path.string());
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return out;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// In place, in the buffer the file was read into: no second copy.
std::string unseal_plain(const DataKey& key, std::string_view label, std::string sealed) {
    constexpr std::size_t header = kSealMagic.size() + kSealNonceBytes;
    auto* raw = reinterpret_cast<unsigned char*>(sealed.data());
    if (sealed.size() < kSealOverhead ||
        crypto_aead_xchacha20poly1305_ietf_decrypt(raw + header, nullptr, nullptr, raw + header,
                                                   sealed.size() - header, bytes_of(label), label.size(),
                                                   raw + kSealMagic.size(), key.data()) != 0) {
        fail("baseline could not unseal");
    }
    sealed.resize(sealed.size() - kSealTagBytes);
    sealed.erase(0, header);
    return sealed;
}

struct WriteSplit {
    double seal = 0, write = 0, fsync = 0, rename = 0;
};

// Seal, then write, fsync and rename into place as the store does.
void seal_and_write(const DataKey& key, std::string_view label, std::string_view plain, const Path& path,
                    WriteSplit* split = nullptr) {
    auto start = Stopwatch::now();
    std::string out(kSealOverhead + plain.size(), '\0');
    auto* raw = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(raw, kSealMagic.data(), kSealMagic.size());
    unsigned char* nonce = raw + kSealMagic.size();
    randombytes_buf(nonce, kSealNonceBytes);
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kSealNonceBytes, nullptr, bytes_of(plain), plain.size(),
                                               bytes_of(label), label.size(), nullptr, nonce, key.data());
    double sealed = ms_since(start);

    Path temporary = path;
    temporary.replace_extension(".tam");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("open " + temporary.string());
    for (std::string_view rest = out; !rest.empty();) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) fail("write " + temporary.string());
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    double written = ms_since(start);
    ::fsync(fd);
    ::close(fd);
    double synced = ms_since(start);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("rename " + path.string());
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
    if (split) {
        split->seal += sealed;
        split->write += written - sealed;
        split->fsync += synced - written;
        split->rename += ms_since(start) - synced;
    }
}

json::value parse_fast(std::string_view text) {
    json::parse_options options;
    options.max_depth = kDefaultJsonDepth;
    return json::parse(text, {}, options);
}

// ---- Report ----

struct Row {
    std::string operation;
    double store_ms;
    std::optional<double> baseline_ms;
    double target;  // 0: no target
    std::string note;
};

void print_table(const std::vector<Row>& rows) {
    std::printf("\n%-44s %10s %12s %7s %7s  %s\n", "operation", "store ms", "baseline ms", "ratio", "target",
                "met");
    for (const Row& r : rows) {
        if (r.baseline_ms && r.target > 0) {
            double ratio = r.store_ms / *r.baseline_ms;
            std::printf("%-44s %10.1f %12.1f %6.2fx %6.1fx  %s\n", r.operation.c_str(), r.store_ms, *r.baseline_ms,
                        ratio, r.target, ratio <= r.target ? "yes" : "NO");
        } else if (r.baseline_ms) {
            std::printf("%-44s %10.1f %12.1f %6.2fx %7s  %s\n", r.operation.c_str(), r.store_ms, *r.baseline_ms,
                        r.store_ms / *r.baseline_ms, "-", "-");
        } else {
            std::printf("%-44s %10.2f %12s %7s %7s  %s\n", r.operation.c_str(), r.store_ms, "-", "-", "-", "-");
        }
        if (!r.note.empty()) std::printf("    %s\n", r.note.c_str());
    }
}

std::string mib(std::size_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buffer;
}

void print_part(const char* what, double ms) { std::printf("  %-52s %8.1f ms\n", what, ms); }

std::string file_note(const TimedFiles& files, int calls) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "of which file reads %.1f ms, file writes (fsync included) %.1f ms a run",
                  files.read_ms / calls, files.write_ms / calls);
    return buffer;
}

// A scale of 1 makes a snapshot of about 16 MB.
constexpr double kMegabytesAtScaleOne = 16;

struct Options {
    int runs = 7;
    std::vector<double> scales{1.0};
    std::uint64_t seed = 20251214;
    std::vector<std::size_t> orders{1000};
    std::optional<Path> folder;
    std::optional<Path> write_snapshot;
    bool trim = false;
};

constexpr const char* kUsage =
    "usage: ondessa-bench-store [--runs N] [--size-mb N[,N...] | --scale F[,F...]] [--orders N[,N...]] [--grid]"
    " [--seed S] [--dir FOLDER] [--write-snapshot FILE] [--trim]";

// "16,64,128": every item through `read`, which must give more than zero
// (or zero where `zero_allowed`).
template <class T>
std::vector<T> list_of(const std::string& text, T (*read)(const std::string&), bool zero_allowed) {
    std::vector<T> out;
    for (std::size_t from = 0;;) {
        std::size_t comma = text.find(',', from);
        T item = read(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!(item > 0 || (zero_allowed && item == 0))) fail("not a usable value: " + text + "\n" + kUsage);
        out.push_back(item);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

double read_double(const std::string& s) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0' ? v : -1;
}

std::size_t read_count(const std::string& s) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || s.front() == '-') fail("not a count: " + s + "\n" + kUsage);
    return static_cast<std::size_t>(v);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + std::string(arg));
            return argv[++i];
        };
        if (arg == "--runs") {
            o.runs = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--scale") {
            o.scales = list_of<double>(value(), read_double, false);
        } else if (arg == "--size-mb") {
            o.scales = list_of<double>(value(), read_double, false);
            for (double& s : o.scales) s /= kMegabytesAtScaleOne;
        } else if (arg == "--orders") {
            o.orders = list_of<std::size_t>(value(), read_count, true);
        } else if (arg == "--grid") {
            o.scales = {16 / kMegabytesAtScaleOne, 64 / kMegabytesAtScaleOne, 128 / kMegabytesAtScaleOne};
            o.orders = {1000, 10000};
        } else if (arg == "--seed") {
            o.seed = std::strtoull(value().c_str(), nullptr, 10);
        } else if (arg == "--dir") {
            o.folder = Path(value());
        } else if (arg == "--trim") {
            o.trim = true;
        } else if (arg == "--write-snapshot") {
            o.write_snapshot = Path(value());
        } else {
            fail("unknown option " + std::string(arg) + "\n" + kUsage);
        }
    }
    return o;
}

constexpr std::string_view kUser = "le-tan.ha";

// The same orders at every size, so that they are made once.
const SpaSize kOrderSpa{};

struct Spa {
    std::string full_text;
    std::string incremental_text;
    bool parts_shown = false;
};

// What the closing summary shows of one size and order count.
struct Combination {
    std::size_t snapshot_bytes = 0, orders = 0;
    Pair read_data, status;
    double create = 0, first_create = 0;
};

class Bench {
public:
    Bench(const Options& options, Path folder) : options_(options), folder_(std::move(folder)) {
        Result<std::shared_ptr<OfflineStore>> opened = open_store(platform_, folder_);
        if (!opened) fail(opened.error());
        store_ = std::move(opened).value();
        const std::string key_text = read_whole(store().directory() / std::string(kKeyFileName));
        if (key_text.size() != key_.size()) fail("unexpected key file");
        std::memcpy(key_.data(), key_text.data(), key_.size());
        device_ = {device_identifier(machine_), device_name(machine_)};
    }

    Combination measure(Spa& spa, std::size_t orders);

private:
    OfflineStore& store() { return *store_; }
    void add_orders(std::size_t count);
    double create_median(bool reopened);
    void snapshot_parts(const Spa& spa, const json::value& full_value, double parse);

    // ---- Baselines: what each command has to read, read and unsealed the plainest way ----
    std::string read_state_plain() { return unseal_plain(key_, kStateLabel, read_whole(store().state_path())); }
    std::string read_snapshot_plain() {
        return unseal_plain(key_, kSnapshotLabel, read_whole(store().snapshot_path()));
    }
    // The folder listed as well: that is how a command finds the orders.
    void read_order_files() {
        for (const auto& entry : std::filesystem::directory_iterator(store().orders_folder())) {
            keep(unseal_plain(key_, kOrderLabel, read_whole(entry.path())).size());
        }
    }

    const Options& options_;
    TimedFiles files_;
    linux_platform::Machine machine_;
    linux_platform::XdgFolders folders_;
    linux_platform::SystemRandom random_;
    linux_platform::SystemClock clock_;
    PlainKeys keys_;
    Platform platform_{files_, machine_, folders_, random_, clock_, keys_};
    Path folder_;
    std::shared_ptr<OfflineStore> store_;
    DataKey key_{};
    OrderDevice device_;
    const Spa* saved_ = nullptr;  // whose full copy the store holds
    std::size_t orders_made_ = 0;
    std::uint64_t orders_timed_ = 0;
};

void Bench::add_orders(std::size_t count) {
    auto start = Stopwatch::now();
    for (std::size_t n = 0; n < count; ++n, ++orders_made_) {
        const std::size_t i = orders_made_;
        Result<LocalOrder> made = create_order(store(), device_, page_order(options_.seed + i, kOrderSpa));
        if (!made) fail("create_order: " + made.error());
        // Mostly sent, some failed, the rest waiting.
        if (i % 20 < 11) {
            json::object answer;
            answer["id"] = static_cast<std::int64_t>(950000 + i);
            answer["ma"] = "HD25" + std::to_string(300000 + i);
            check(mark_sent(store(), made->uid, answer), "mark_sent");
        } else if (i % 20 == 11) {
            check(mark_failed(store(), made->uid, "Mặt hàng không còn bán"), "mark_failed");
        }
    }
    if (count) std::printf("%zu local orders made in %.0f ms\n", count, ms_since(start));
}

// One order a run, its file removed untimed after it so that the orders stay
// as many. `reopened`: on a store opened just before, whose first change
// learns the highest local code from the orders on the machine.
double Bench::create_median(bool reopened) {
    std::vector<double> times;
    for (int i = 0; i < options_.runs; ++i) {
        std::shared_ptr<OfflineStore> fresh;
        if (reopened) {
            // The opening's own file work is not the command's.
            const double read_ms = files_.read_ms, write_ms = files_.write_ms;
            Result<std::shared_ptr<OfflineStore>> opened = open_store(platform_, folder_);
            if (!opened) fail(opened.error());
            fresh = std::move(opened).value();
            // As the application does once the store is open, on the store's worker.
            learn_order_numbers(*fresh);
            files_.read_ms = read_ms;
            files_.write_ms = write_ms;
        }
        OfflineStore& target = fresh ? *fresh : store();
        json::value order = page_order(options_.seed + 1000000 + orders_timed_++, kOrderSpa);
        auto start = Stopwatch::now();
        Result<LocalOrder> made = create_order(target, device_, order);
        times.push_back(ms_since(start));
        if (!made) fail("create_order: " + made.error());
        (void)files_.remove(*order_path(target, made->uid));
    }
    return median(times);
}

Combination Bench::measure(Spa& spa, std::size_t orders) {
    const int runs = options_.runs;
    std::printf("\n==== snapshot %s, %zu local orders ====\n", mib(spa.full_text.size()).c_str(), orders);
    const json::value full_value = parse_fast(spa.full_text);
    if (saved_ != &spa) {
        check(save_data(store(), full_value, kUser), "full save");
        saved_ = &spa;
    }
    if (orders_made_ > orders) fail("orders are only ever added");
    add_orders(orders - orders_made_);
    std::size_t order_files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(store().orders_folder())) {
        ++order_files;
    }
    std::printf("on disk: du-lieu.bin %ju bytes, %zu order files\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(store().snapshot_path())), order_files);

    std::vector<Row> rows;
    Combination out;
    out.snapshot_bytes = spa.full_text.size();
    out.orders = orders;

    // Status reads the state record and every order file.
    files_.reset();
    out.status = compare(
        runs,
        [&] {
            keep(read_state_plain().size());
            read_order_files();
        },
        [&] { keep(json_compact(status_object(store(), {}).value()).size()); });
    rows.push_back({"offline_status", out.status.store, out.status.baseline, 1.5, file_note(files_, runs + 1)});

    // The page object: the state, the snapshot and every order file.
    files_.reset();
    out.read_data = compare(
        runs,
        [&] {
            keep(read_state_plain().size());
            keep(read_snapshot_plain().size());
            read_order_files();
        },
        [&] { keep(page_object_json(store(), machine_, {}).value().size()); });
    rows.push_back(
        {"offline_read_data", out.read_data.store, out.read_data.baseline, 1.5, file_note(files_, runs + 1)});

    // A save reads the state record, writes the snapshot and the state, and
    // reads every order to drop the old sent ones. The window shell hands
    // over a parsed value; the parse of the incoming text is counted on both
    // sides, the same parse.
    const Path baseline_path = folder_ / "baseline.bin";
    const Path baseline_state_path = folder_ / "baseline-state.bin";
    const std::string state_plain = read_state_plain();
    auto write_state = [&] { seal_and_write(key_, kStateLabel, state_plain, baseline_state_path); };
    WriteSplit full_split;
    files_.reset();
    Pair full = compare(
        runs,
        [&] {
            json::value incoming = parse_fast(spa.full_text);
            keep(incoming.is_object());
            keep(read_state_plain().size());
            seal_and_write(key_, kSnapshotLabel, spa.full_text, baseline_path, &full_split);
            write_state();
            read_order_files();
        },
        [&] {
            json::value incoming = parse_fast(spa.full_text);
            check(save_data(store(), incoming, kUser), "full save");
        });
    const double parse = median_ms(runs, [&] { keep(parse_fast(spa.full_text).is_object()); });
    {
        char note[300];
        std::snprintf(note, sizeof note,
                      "the parse alone takes %.1f ms; without it on either side: %.1f vs %.1f ms (%.2fx)\n    %s",
                      parse, full.store - parse, full.baseline - parse,
                      (full.store - parse) / (full.baseline - parse), file_note(files_, runs + 1).c_str());
        rows.push_back({"offline_save_data, full (incl. parse)", full.store, full.baseline, 2.0, note});
    }

    // Incremental save of 100 customers and 100 cards, each run on the full
    // copy; the incoming copy is small and parsed beforehand. It reads the
    // snapshot as well.
    const json::value incremental_value = parse_fast(spa.incremental_text);
    const std::string plain_snapshot = read_snapshot_plain();
    auto restore_full_copy = [&] { seal_and_write(key_, kSnapshotLabel, plain_snapshot, store().snapshot_path()); };
    WriteSplit incremental_split;
    files_.reset();
    Pair incremental = compare(
        runs,
        [&] {
            keep(read_state_plain().size());
            json::value v = parse_fast(read_snapshot_plain());
            seal_and_write(key_, kSnapshotLabel, json::serialize(v), baseline_path, &incremental_split);
            write_state();
            read_order_files();
        },
        [&] { check(save_data(store(), incremental_value, kUser), "incremental save"); }, restore_full_copy);
    rows.push_back({"offline_save_data, incremental", incremental.store, incremental.baseline, 1.5,
                    file_note(files_, runs + 1)});
    restore_full_copy();

    files_.reset();
    out.create = create_median(false);
    rows.push_back({"offline_create_order", out.create, std::nullopt, 0, file_note(files_, runs)});
    files_.reset();
    out.first_create = create_median(true);
    rows.push_back({"offline_create_order, first after opening", out.first_create, std::nullopt, 0,
                    file_note(files_, runs)});

    // The waiting orders are read whole: every order file.
    files_.reset();
    Pair pending = compare(
        runs, [&] { read_order_files(); },
        [&] { keep(json_compact(pending_payloads(store()).value()).size()); });
    rows.push_back({"offline_pending", pending.store, pending.baseline, 0, file_note(files_, runs + 1)});

    std::printf("\n%zu local orders on disk for every figure; the snapshot is %s.", order_files,
                mib(spa.full_text.size()).c_str());
    print_table(rows);

    std::printf("\nparts (medians):\n");
    print_part("read + unseal every order file", median_ms(runs, [&] { read_order_files(); }));
    print_part("  the store's read_sealed of every order file", median_ms(runs, [&] {
             for (const auto& entry : std::filesystem::directory_iterator(store().orders_folder())) {
                 keep(view_of(store().read_sealed(entry.path(), kOrderLabel).text).value_or("").size());
             }
         }));
    print_part("survey_orders", median_ms(runs, [&] { keep(survey_orders(store()).value().waiting); }));
    print_part("status_object", median_ms(runs, [&] { keep(status_object(store(), {}).value().size()); }));
    print_part("list_orders", median_ms(runs, [&] { keep(list_orders(store()).size()); }));
    auto split_line = [&](const char* what, const WriteSplit& s) {
        std::printf("  %s: seal %.1f, write %.1f, fsync %.1f, rename + folder fsync %.1f ms a run\n", what,
                    s.seal / (runs + 1), s.write / (runs + 1), s.fsync / (runs + 1), s.rename / (runs + 1));
    };
    split_line("baseline write of the full copy", full_split);
    split_line("baseline write of the merged copy", incremental_split);
    std::printf("  fsync (file and folder) is %.0f%% of the full copy's baseline write\n",
                100 * (full_split.fsync + full_split.rename) /
                    (full_split.seal + full_split.write + full_split.fsync + full_split.rename));
    if (!spa.parts_shown) {
        snapshot_parts(spa, full_value, parse);
        spa.parts_shown = true;
    }

    // Peak memory above what was in use before, against the snapshot's size.
    auto peak_of = [&](const std::function<void()>& body) {
        reset_peak();
        std::size_t before = bytes_in_use();
        body();
        return peak_bytes() - before;
    };
    std::size_t full_peak = peak_of([&] { check(save_data(store(), full_value, kUser), "full save"); });
    restore_full_copy();
    std::size_t incremental_peak =
        peak_of([&] { check(save_data(store(), incremental_value, kUser), "incremental save"); });
    restore_full_copy();
    std::size_t page_peak = peak_of([&] { keep(page_object_json(store(), machine_, {}).value().size()); });
    std::size_t status_peak = peak_of([&] { keep(json_compact(status_object(store(), {}).value()).size()); });
    auto peak_line = [&](const char* what, std::size_t bytes) {
        std::printf("  %-36s %10s  %5.2fx the snapshot\n", what, mib(bytes).c_str(),
                    static_cast<double>(bytes) / static_cast<double>(spa.full_text.size()));
    };
    std::size_t tree_bytes = peak_of([&] { keep(parse_fast(spa.full_text).is_object()); });
    std::printf("\npeak memory above the starting point (counted allocations; the incoming value is not counted):\n");
    peak_line("(boost::json::parse of the snapshot)", tree_bytes);
    peak_line("offline_save_data, full", full_peak);
    peak_line("offline_save_data, incremental", incremental_peak);
    peak_line("offline_read_data", page_peak);
    peak_line("offline_status", status_peak);
    return out;
}

// What depends on the snapshot alone: shown once for each size.
void Bench::snapshot_parts(const Spa& spa, const json::value& full_value, double parse) {
    const int runs = options_.runs;
    const std::string sealed_snapshot = read_whole(store().snapshot_path());
    print_part("read + unseal du-lieu.bin", median_ms(runs, [&] { keep(read_snapshot_plain().size()); }));
    print_part("  the store's read_snapshot_text",
         median_ms(runs, [&] { keep(read_snapshot_text(store())->view().size()); }));
    print_part("  the platform's read_file of it",
         median_ms(runs, [&] { keep(files_.read_file(store().snapshot_path())->size()); }));
    print_part("  the store's unseal of it",
         median_ms(runs, [&] { keep(store().unseal(kSnapshotLabel, sealed_snapshot)->size()); }));
    print_part("ASCII copy of the snapshot (append_ascii_json)", median_ms(runs, [&] {
             std::string out;
             append_ascii_json(out, spa.full_text);
             keep(out.size());
         }));
    print_part("boost::json::parse of the snapshot", parse);
    print_part("strict (duplicate-checking) parse of the snapshot",
         median_ms(runs, [&] { keep(parse_json_strict(spa.full_text)->is_object()); }));
    print_part("serialise the parsed snapshot", median_ms(runs, [&] { keep(json_compact(full_value).size()); }));
    print_part("top-level member scan over the whole snapshot",
         median_ms(runs, [&] { keep(find_top_level_member(spa.full_text, "khong-co").has_value()); }));
    print_part("deep copy of the parsed snapshot", median_ms(runs, [&] {
             json::value copy = full_value;
             keep(copy.is_object());
         }));
}

void print_summary(const std::vector<Combination>& all, int runs) {
    std::printf("\n==== summary, medians of %d runs ====\n", runs);
    std::printf("%-10s %7s  %-26s %-26s %9s %13s\n", "snapshot", "orders", "offline_read_data",
                "offline_status", "create", "first create");
    auto ratio = [](const Pair& p) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.1f / %.1f ms = %.2fx", p.store, p.baseline, p.store / p.baseline);
        return std::string(buffer);
    };
    for (const Combination& c : all) {
        std::printf("%-10s %7zu  %-26s %-26s %6.2f ms %10.2f ms\n", mib(c.snapshot_bytes).c_str(), c.orders,
                    ratio(c.read_data).c_str(), ratio(c.status).c_str(), c.create, c.first_create);
    }
}

int run(const Options& options) {
    if (sodium_init() < 0) fail("libsodium did not start");
    // The allocator as the application sets it: otherwise each large block is
    // mapped and faulted in afresh, a cost the application does not pay.
    linux_platform::keep_large_blocks_in_heap();
    trim_before_runs = options.trim;
    if (options.trim) std::printf("the heap's free memory given back before every timed run\n");

    std::vector<Spa> spas;
    for (double scale : options.scales) {
        const SpaSize size = SpaSize{}.scaled(scale);
        auto generated = Stopwatch::now();
        Spa spa{full_copy_text(options.seed, size), incremental_copy_text(options.seed, size, 100, 100)};
        std::printf("snapshot: %zu bytes (%s) of compact JSON, made in %.0f ms; %zu customers, %zu cards, "
                    "%zu courses, %zu items, %zu orders; incremental copy %zu bytes (100 customers, 100 cards)\n",
                    spa.full_text.size(), mib(spa.full_text.size()).c_str(), ms_since(generated), size.customers,
                    size.cards, size.courses, size.items, size.orders, spa.incremental_text.size());
        spas.push_back(std::move(spa));
    }
    if (options.write_snapshot) {
        if (spas.size() != 1) fail("--write-snapshot takes one size");
        const std::string& text = spas.front().full_text;
        FILE* out = std::fopen(options.write_snapshot->c_str(), "wb");
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            fail("cannot write " + options.write_snapshot->string());
        }
        std::fclose(out);
        std::printf("written to %s\n", options.write_snapshot->c_str());
        return 0;
    }

    // A fresh store in its own folder.
    Path base = options.folder.value_or(std::filesystem::temp_directory_path());
    Path folder = base / ("ondessa-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    struct cleanup {
        Path p;
        ~cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(p, ignored);
        }
    } remove_folder{folder};
    if (struct statfs fs {}; ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == 0x01021994) {
        std::printf("warning: %s is in memory (tmpfs); fsync costs nothing there\n", folder.c_str());
    }
    std::printf("store folder: %s; %d runs per figure, medians\n", folder.c_str(), options.runs);

    // Orders are only ever added, and the sizes are visited up and down in
    // turn: each order is made once, and each size's copy saved once for
    // every order count.
    Bench bench(options, folder);
    std::vector<Combination> all;
    for (std::size_t o = 0; o < options.orders.size(); ++o) {
        for (std::size_t k = 0; k < spas.size(); ++k) {
            Spa& spa = spas[o % 2 ? spas.size() - 1 - k : k];
            all.push_back(bench.measure(spa, options.orders[o]));
        }
    }
    std::sort(all.begin(), all.end(), [](const Combination& a, const Combination& b) {
        return std::tie(a.snapshot_bytes, a.orders) < std::tie(b.snapshot_bytes, b.orders);
    });
    print_summary(all, options.runs);
    return 0;
}

}  // namespace
}  // namespace ondessa::bench

int main(int argc, char** argv) {
    try {
        return ondessa::bench::run(ondessa::bench::parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "ondessa-bench-store: " << e.what() << '\n';
        return 1;
    }
}
