// ondessa-bench-store: times the offline store's commands on a realistic spa
// and sets each against the least work it has to do, measured in the same
// run on the same bytes. It prints figures; it never fails on a time.
//
//   ondessa-bench-store [--runs N] [--scale F] [--seed S] [--orders N] [--dir FOLDER]
//   ondessa-bench-store --write-snapshot FILE [--scale F] [--seed S]
//
// Files go to FOLDER (default: the system's temporary folder), which should
// be on a real disk: every store write waits for fsync.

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
#include <vector>

#include "core/base/json.hpp"
#include "core/base/json_scan.hpp"
#include "core/server/device.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_store.hpp"
#include "core/store/offline_sync.hpp"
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
double median_ms(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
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
    double target;  // 0: absolute time only
    std::string note;
};

void print_table(const std::vector<Row>& rows) {
    std::printf("\n%-44s %10s %12s %7s %7s  %s\n", "operation", "store ms", "baseline ms", "ratio", "target",
                "met");
    for (const Row& r : rows) {
        if (r.baseline_ms) {
            double ratio = r.store_ms / *r.baseline_ms;
            std::printf("%-44s %10.1f %12.1f %6.2fx %6.1fx  %s\n", r.operation.c_str(), r.store_ms, *r.baseline_ms,
                        ratio, r.target, ratio <= r.target ? "yes" : "NO");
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

std::string file_note(const TimedFiles& files, int calls) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "of which file reads %.1f ms, file writes (fsync included) %.1f ms a run",
                  files.read_ms / calls, files.write_ms / calls);
    return buffer;
}

struct Options {
    int runs = 7;
    double scale = 1.0;
    std::uint64_t seed = 20251214;
    std::size_t orders = 1000;
    std::optional<Path> folder;
    std::optional<Path> write_snapshot;
};

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + std::string(arg));
            return argv[++i];
        };
        if (arg == "--runs") o.runs = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--scale") o.scale = std::atof(value().c_str());
        else if (arg == "--seed") o.seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--orders") o.orders = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--dir") o.folder = Path(value());
        else if (arg == "--write-snapshot") o.write_snapshot = Path(value());
        else fail("unknown option " + std::string(arg) +
                  "\nusage: ondessa-bench-store [--runs N] [--scale F] [--seed S] [--orders N] [--dir FOLDER]"
                  " [--write-snapshot FILE]");
    }
    return o;
}

constexpr std::string_view kUser = "le-tan.ha";

int run(const Options& options) {
    if (sodium_init() < 0) fail("libsodium did not start");
    // The allocator as the application sets it: otherwise each 16 MB block is
    // mapped and faulted in afresh, a cost the application does not pay.
    linux_platform::keep_large_blocks_in_heap();
    const SpaSize size = SpaSize{}.scaled(options.scale);

    auto generated = Stopwatch::now();
    const std::string full_text = full_copy_text(options.seed, size);
    const std::string incremental_text = incremental_copy_text(options.seed, size, 100, 100);
    std::printf("snapshot: %zu bytes (%s) of compact JSON, made in %.0f ms; %zu customers, %zu cards, "
                "%zu courses, %zu items, %zu orders\n",
                full_text.size(), mib(full_text.size()).c_str(), ms_since(generated), size.customers, size.cards,
                size.courses, size.items, size.orders);
    std::printf("incremental copy: %zu bytes (100 customers, 100 cards)\n", incremental_text.size());
    if (options.write_snapshot) {
        FILE* out = std::fopen(options.write_snapshot->c_str(), "wb");
        if (!out || std::fwrite(full_text.data(), 1, full_text.size(), out) != full_text.size()) {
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

    TimedFiles files;
    linux_platform::Machine machine;
    linux_platform::XdgFolders folders;
    linux_platform::SystemRandom random;
    linux_platform::SystemClock clock;
    PlainKeys keys;
    Platform platform{files, machine, folders, random, clock, keys};
    Result<std::shared_ptr<OfflineStore>> opened = open_store(platform, folder);
    if (!opened) fail(opened.error());
    OfflineStore& store = **opened;
    const std::string key_text = read_whole(store.directory() / std::string(kKeyFileName));
    DataKey key{};
    if (key_text.size() != key.size()) fail("unexpected key file");
    std::memcpy(key.data(), key_text.data(), key.size());
    const OrderDevice device{device_identifier(machine), device_name(machine)};

    // Local orders first, on a small copy of the same spa so that making them
    // is quick; then the real copy replaces it.
    {
        auto start = Stopwatch::now();
        check(save_data(store, parse_fast(full_copy_text(options.seed, size.scaled(0.001))), kUser), "small copy");
        for (std::size_t i = 0; i < options.orders; ++i) {
            Result<LocalOrder> made = create_order(store, device, page_order(options.seed + i, size));
            if (!made) fail("create_order: " + made.error());
            // Mostly sent, some failed, the rest waiting.
            if (i % 20 < 11) {
                json::object answer;
                answer["id"] = static_cast<std::int64_t>(950000 + i);
                answer["ma"] = "HD25" + std::to_string(300000 + i);
                check(mark_sent(store, made->uid, answer), "mark_sent");
            } else if (i % 20 == 11) {
                check(mark_failed(store, made->uid, "Mặt hàng không còn bán"), "mark_failed");
            }
        }
        std::printf("%zu local orders made in %.0f ms\n", options.orders, ms_since(start));
    }
    const json::value full_value = parse_fast(full_text);
    check(save_data(store, full_value, kUser), "full save");
    const std::string sealed_snapshot = read_whole(store.snapshot_path());
    std::vector<Path> order_files;
    for (const auto& entry : std::filesystem::directory_iterator(store.orders_folder())) {
        order_files.push_back(entry.path());
    }
    std::printf("on disk: du-lieu.bin %zu bytes, %zu order files\n", sealed_snapshot.size(), order_files.size());

    const int runs = options.runs;
    std::vector<Row> rows;

    auto read_snapshot_plain = [&] {
        return unseal_plain(key, kSnapshotLabel, read_whole(store.snapshot_path()));
    };

    // Both read the state, the snapshot and every order file: the baseline
    // reads and unseals exactly those files.
    auto read_needed_files = [&] {
        keep(unseal_plain(key, kStateLabel, read_whole(store.state_path())).size());
        keep(read_snapshot_plain().size());
        for (const Path& p : order_files) keep(unseal_plain(key, kOrderLabel, read_whole(p)).size());
    };

    // Status.
    files.reset();
    Pair status = compare(runs, read_needed_files, [&] { keep(json_compact(status_object(store, {}).value()).size()); });
    rows.push_back({"offline_status", status.store, status.baseline, 1.5, file_note(files, runs + 1)});

    // Page object.
    files.reset();
    Pair page = compare(runs, read_needed_files, [&] { keep(page_object_json(store, machine, {}).value().size()); });
    rows.push_back({"offline_read_data", page.store, page.baseline, 1.5, file_note(files, runs + 1)});

    // Full save. The window shell hands over a parsed value; the parse of the
    // incoming text is counted on both sides, the same parse.
    const Path baseline_path = folder / "baseline.bin";
    WriteSplit full_split;
    files.reset();
    Pair full = compare(
        runs,
        [&] {
            json::value incoming = parse_fast(full_text);
            keep(incoming.is_object());
            seal_and_write(key, kSnapshotLabel, full_text, baseline_path, &full_split);
        },
        [&] {
            json::value incoming = parse_fast(full_text);
            check(save_data(store, incoming, kUser), "full save");
        });
    const double parse = median_ms(runs, [&] { keep(parse_fast(full_text).is_object()); });
    {
        char note[300];
        std::snprintf(note, sizeof note,
                      "the parse alone takes %.1f ms; without it on either side: %.1f vs %.1f ms (%.2fx)\n    %s",
                      parse, full.store - parse, full.baseline - parse,
                      (full.store - parse) / (full.baseline - parse), file_note(files, runs + 1).c_str());
        rows.push_back({"offline_save_data, full (incl. parse)", full.store, full.baseline, 2.0, note});
    }

    // Incremental save of 100 customers and 100 cards, each run on the full
    // copy. The incoming copy is small and parsed beforehand.
    const json::value incremental_value = parse_fast(incremental_text);
    const std::string plain_snapshot = read_snapshot_plain();
    auto restore_full_copy = [&] { seal_and_write(key, kSnapshotLabel, plain_snapshot, store.snapshot_path()); };
    WriteSplit incremental_split;
    files.reset();
    Pair incremental = compare(
        runs,
        [&] {
            json::value v = parse_fast(plain_snapshot);
            seal_and_write(key, kSnapshotLabel, json::serialize(v), baseline_path, &incremental_split);
        },
        [&] { check(save_data(store, incremental_value, kUser), "incremental save"); }, restore_full_copy);
    const double snapshot_read = median_ms(runs, [&] { keep(read_snapshot_plain().size()); });
    {
        char note[300];
        std::snprintf(note, sizeof note, "with reading and unsealing the file in the baseline too: %.2fx\n    %s",
                      incremental.store / (incremental.baseline + snapshot_read), file_note(files, runs + 1).c_str());
        rows.push_back({"offline_save_data, incremental", incremental.store, incremental.baseline, 1.5, note});
    }
    restore_full_copy();

    // Creating an order and handing out the waiting ones, with the orders on disk.
    std::vector<double> create_times;
    files.reset();
    for (int i = 0; i < runs; ++i) {
        json::value order = page_order(options.seed + 100000 + static_cast<std::uint64_t>(i), size);
        auto start = Stopwatch::now();
        Result<LocalOrder> made = create_order(store, device, order);
        create_times.push_back(ms_since(start));
        if (!made) fail("create_order: " + made.error());
        (void)files.remove(*order_path(store, made->uid));  // back to the same orders
    }
    rows.push_back({"offline_create_order", median(create_times), std::nullopt, 0, file_note(files, runs)});
    files.reset();
    double pending = median_ms(runs, [&] { keep(json_compact(pending_payloads(store).value()).size()); });
    rows.push_back({"offline_pending", pending, std::nullopt, 0, file_note(files, runs)});

    std::printf("\n%zu local orders on disk for every figure; the snapshot is %s.", order_files.size(),
                mib(full_text.size()).c_str());
    print_table(rows);

    // Where the time goes.
    std::printf("\nparts (medians):\n");
    auto part = [&](const char* what, double ms) { std::printf("  %-52s %8.1f ms\n", what, ms); };
    part("read + unseal du-lieu.bin", snapshot_read);
    part("  the store's read_snapshot_text", median_ms(runs, [&] { keep(read_snapshot_text(store)->view().size()); }));
    part("  the platform's read_file of it",
         median_ms(runs, [&] { keep(files.read_file(store.snapshot_path())->size()); }));
    part("  the store's unseal of it", median_ms(runs, [&] {
             keep(store.unseal(kSnapshotLabel, sealed_snapshot)->size());
         }));
    part("read + unseal every order file", median_ms(runs, [&] {
             for (const Path& p : order_files) keep(unseal_plain(key, kOrderLabel, read_whole(p)).size());
         }));
    part("list_orders", median_ms(runs, [&] { keep(list_orders(store).size()); }));
    part("status_object", median_ms(runs, [&] { keep(status_object(store, {}).value().size()); }));
    part("ASCII copy of the snapshot (append_ascii_json)", median_ms(runs, [&] {
             std::string out;
             append_ascii_json(out, full_text);
             keep(out.size());
         }));
    part("boost::json::parse of the snapshot", parse);
    part("strict (duplicate-checking) parse of the snapshot",
         median_ms(runs, [&] { keep(parse_json_strict(full_text)->is_object()); }));
    part("serialise the parsed snapshot", median_ms(runs, [&] { keep(json_compact(full_value).size()); }));
    part("top-level member scan over the whole snapshot",
         median_ms(runs, [&] { keep(find_top_level_member(full_text, "khong-co").has_value()); }));
    part("deep copy of the parsed snapshot", median_ms(runs, [&] {
             json::value copy = full_value;
             keep(copy.is_object());
         }));
    auto split_line = [&](const char* what, const WriteSplit& s) {
        std::printf("  %s: seal %.1f, write %.1f, fsync %.1f, rename + folder fsync %.1f ms a run\n", what,
                    s.seal / (runs + 1), s.write / (runs + 1), s.fsync / (runs + 1), s.rename / (runs + 1));
    };
    split_line("baseline write of the full copy", full_split);
    split_line("baseline write of the merged copy", incremental_split);
    std::printf("  fsync (file and folder) is %.0f%% of the full copy's baseline write\n",
                100 * (full_split.fsync + full_split.rename) /
                    (full_split.seal + full_split.write + full_split.fsync + full_split.rename));

    // Peak memory above what was in use before, against the snapshot's size.
    auto peak_of = [&](const std::function<void()>& body) {
        reset_peak();
        std::size_t before = bytes_in_use();
        body();
        return peak_bytes() - before;
    };
    std::size_t full_peak = peak_of([&] { check(save_data(store, full_value, kUser), "full save"); });
    restore_full_copy();
    std::size_t incremental_peak =
        peak_of([&] { check(save_data(store, incremental_value, kUser), "incremental save"); });
    std::size_t page_peak = peak_of([&] { keep(page_object_json(store, machine, {}).value().size()); });
    std::size_t status_peak = peak_of([&] { keep(json_compact(status_object(store, {}).value()).size()); });
    auto peak_line = [&](const char* what, std::size_t bytes) {
        std::printf("  %-36s %10s  %5.2fx the snapshot\n", what, mib(bytes).c_str(),
                    static_cast<double>(bytes) / static_cast<double>(full_text.size()));
    };
    std::size_t tree_bytes = peak_of([&] { keep(parse_fast(full_text).is_object()); });
    std::printf("\npeak memory above the starting point (counted allocations; the incoming value is not counted):\n");
    peak_line("(boost::json::parse of the snapshot)", tree_bytes);
    peak_line("offline_save_data, full", full_peak);
    peak_line("offline_save_data, incremental", incremental_peak);
    peak_line("offline_read_data", page_peak);
    peak_line("offline_status", status_peak);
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
