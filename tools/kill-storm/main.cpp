// ondessa-kill-storm: kills writers of the offline store at random moments
// and counts what the store kept. It prints figures; it is not a test.
//
//   ondessa-kill-storm [--kills N] [--writers 1|2] [--max-delay-ms M] [--seed S]
//                      [--dir FOLDER] [--keep]
//
// One or two writer processes run the front desk's mixed sequence on the
// real files of one store: the web application collecting waiting orders
// and marking them sent, full and incremental saves, orders created, marked
// sent, marked failed and retried, the clean-up eight days later, clearing,
// the reset for another spa and the wipe. Each writer tells this process
// through a pipe what it is about to do and what the store acknowledged.
// At a random moment one writer is killed with SIGKILL, then the other, as
// a power cut takes both; the store is opened as the next start would and
// held against those acknowledgements; then each writer starts again at the
// step it was killed in. Every SIGKILL counts.
//
// The two writers share nothing but the store: its own lock file is what
// keeps their read-modify-writes apart.
//
// Figures: orders created (acknowledged), orders found, losses (an order
// acknowledged as created or queued again, with nothing after it, that is
// gone), sent orders found waiting again, duplicate codes and torn files.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "core/store/offline_store.hpp"
#include "linux/platform/linux_platform.hpp"

namespace ondessa::storm {
namespace {

// The keyring is not what is tested: the key file holds the key in clear.
class PlainKeys final : public KeyProtector {
public:
    Result<std::string> protect(std::string_view secret) override { return "khoa:" + std::string(secret); }
    Unprotected unprotect(std::string_view bytes) override {
        if (!bytes.starts_with("khoa:")) return {Outcome::not_openable, {}, {}};
        return {Outcome::opened, std::string(bytes.substr(5)), {}};
    }
};

// The real clock, moved forward on demand: the clean-up needs sent orders
// more than seven days old.
class ShiftedClock final : public Clock {
public:
    std::uint64_t unix_seconds() override { return real_.unix_seconds() + shift; }
    std::uint64_t shift = 0;

private:
    linux_platform::SystemClock real_;
};

struct WriterPlatform {
    linux_platform::Files files;
    linux_platform::Machine machine;
    linux_platform::XdgFolders folders;
    linux_platform::SystemRandom random;
    ShiftedClock clock;
    PlainKeys keys;
    Platform platform{files, machine, folders, random, clock, keys};
};

// ---- the writer -----------------------------------------------------------

// The writer's sequence, one step after another, in cycles of this length.
constexpr std::uint64_t kStepKinds = 12;

json::value full_copy(const std::string& spa, int version) {
    json::object data{{"loai", "day-du"},     {"ma_spa", spa},
                      {"moc_lan_sau", "moc-" + std::to_string(version)},
                      {"nguoi_dung", json::object{{"ten", "Lan"}}}};
    json::array customers;
    for (int i = 0; i < 200; ++i) {
        customers.push_back(json::object{{"so_dien_thoai", "09" + std::to_string(10000000 + i)},
                                         {"ten", "Khách hàng số " + std::to_string(i)},
                                         {"phien", version}});
    }
    data["khach"] = std::move(customers);
    data["the_tra_truoc"] = json::array{json::object{{"id", 5}, {"con_lai", 300000}}};
    return data;
}

class Writer {
public:
    Writer(int report_fd, int id) : report_fd_(report_fd), id_(id) {}

    [[noreturn]] void run(const std::filesystem::path& data_folder, std::uint64_t step) {
        Result<std::shared_ptr<OfflineStore>> opened = open_store(p_.platform, data_folder);
        if (!opened) {
            std::fprintf(stderr, "writer %d: %s\n", id_, opened.error().c_str());
            _exit(2);
        }
        store_ = *opened;
        for (;; ++step) {
            report("P " + std::to_string(step));
            run_step(step);
        }
    }

private:
    // One line per write(2): a pipe never splits or mixes such lines.
    void report(const std::string& line) {
        std::string text = line + "\n";
        if (::write(report_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
    }


    void run_step(std::uint64_t step) {
        OfflineStore& s = *store_;
        const std::uint64_t cycle = step / kStepKinds;
        // Every fifth cycle the machine is taken over by the other spa.
        const std::string spa = (cycle / 5) % 2 ? "spa-2" : "spa-1";
        const int version = static_cast<int>(step % 1000);
        switch (step % kStepKinds) {
        case 0: collect(); break;
        case 1: (void)save_data(s, full_copy(spa, version), "thu-ngan"); break;
        case 2: {
            json::value changes = json::object{
                {"moc_lan_sau", "moc-" + std::to_string(version)},
                {"khach", json::array{json::object{{"so_dien_thoai", "0910000003"}, {"ten", "Đổi " + std::to_string(version)}}}}};
            (void)save_data(s, changes, "thu-ngan");
            break;
        }
        case 3:
        case 4:
        case 5: create(); break;
        case 6: mark(created_, 0, 'S'); break;
        case 7: mark(created_, 1, 'F'); break;
        case 8: mark(created_, 1, 'R'); break;
        case 9: mark(created_, 1, 'S'); break;
        case 10:
            // The clean-up: a full save eight days after the last marks.
            if (cycle % 3 == 2) {
                p_.clock.shift += 8 * 86400;
                (void)save_data(s, full_copy(spa, version), "thu-ngan");
            } else if (cycle % 5 == 4) {
                (void)clear_data(s);
            }
            break;
        case 11:
            if (cycle % 4 == 3) {
                collect();
                report("w -");
                Result<bool> wiped = wipe_store(s);
                report(std::string("W ") + (wiped && *wiped ? "1" : "0"));
            }
            created_.clear();
            break;
        }
    }

    void create() {
        json::value order = json::object{
            {"dong", json::array{json::object{{"ma", "DV1"}, {"so_luong", 1}, {"gia", 80000}}}},
            {"khach", json::object{{"ten", "An"}}}};
        Result<LocalOrder> made = create_order(*store_, OrderDevice{"3fa9c0de", "QUAY-" + std::to_string(id_)}, order);
        if (!made) return;  // no data yet, or too old: not a fault
        report("C " + made->uid + " " + std::string(made->payload.at("ma_tam").get_string()));
        created_.push_back(made->uid);
    }

    // `kind`: 'S' sent, 'F' failed, 'R' queued again. The intent goes first,
    // in lower case, so that an order changed but not acknowledged is known.
    void mark(const std::vector<std::string>& uids, std::size_t index, char kind) {
        if (index >= uids.size()) return;
        const std::string& uid = uids[index];
        report(std::string(1, static_cast<char>(kind - 'A' + 'a')) + " " + uid);
        Status done = kind == 'S'   ? mark_sent(*store_, uid, json::object{{"ma", "HD"}})
                      : kind == 'F' ? mark_failed(*store_, uid, "Máy chủ từ chối")
                                    : retry_order(*store_, uid);
        if (done) report(std::string(1, kind) + " " + uid);
    }

    // What the web application does once back online.
    void collect() {
        std::vector<std::string> waiting;
        Result<json::array> pending = pending_payloads(*store_);
        if (!pending) return;
        for (const json::value& payload : *pending) {
            if (const json::value* uid = payload.as_object().if_contains("uid"); uid && uid->is_string()) {
                waiting.emplace_back(uid->get_string());
            }
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) mark(waiting, i, 'S');
    }

    int report_fd_;
    int id_;
    WriterPlatform p_;
    std::shared_ptr<OfflineStore> store_;
    std::vector<std::string> created_;
};

// ---- the storm ------------------------------------------------------------

constexpr const char* kStepNames[kStepKinds] = {
    "collect and mark sent", "full save", "incremental save", "order created", "order created",
    "order created", "marked sent", "marked failed", "retried", "marked sent",
    "clean-up save or clear", "wipe"};

struct OrderLedger {
    std::string code;
    char last = 'C';            // the last acknowledgement: C, S, F, R
    bool unsettled = false;     // an intent after it, not acknowledged
};

struct Figures {
    std::uint64_t kills = 0, checks = 0, created = 0, found_last = 0, found_max = 0, unreported = 0;
    std::set<std::string> lost, came_back_waiting, torn;
    std::set<std::pair<std::string, std::string>> duplicates;  // uids sharing a code
    std::uint64_t wipes = 0, steps = 0, checks_with_torn = 0;
    std::uint64_t kills_in_step[12] = {};
};

struct Running {
    pid_t pid = -1;
    int fd = -1;
    std::string pending;        // a line not yet complete
    std::uint64_t step = 0;     // the step to start again at
    std::optional<std::chrono::steady_clock::time_point> step_began;
    std::uint64_t started_at = 0;
    int stalls = 0;  // kills in a row in the step it started at
};

class Storm {
public:
    Storm(std::filesystem::path folder, int writers, unsigned seed, int max_delay_ms)
        : folder_(std::move(folder)), rng_(seed), max_delay_ms_(max_delay_ms),
          writers_(writers), running_(static_cast<std::size_t>(writers)) {}

    int run(std::uint64_t kills) {
        {
            // The store and its key exist before the writers open it.
            WriterPlatform p;
            Result<std::shared_ptr<OfflineStore>> opened = open_store(p.platform, folder_);
            if (!opened) {
                std::fprintf(stderr, "the store does not open: %s\n", opened.error().c_str());
                return 1;
            }
        }
        for (int i = 0; i < writers_; ++i) start(i, i * 7);
        const auto began = std::chrono::steady_clock::now();
        while (figures_.kills < kills) {
            // Up to three steps' time, so that a slow step is still passed
            // now and then and the writers go through the whole sequence.
            // A writer that was killed in the same step again and again
            // gets twice the time for each such kill.
            int victim = std::uniform_int_distribution<int>(0, writers_ - 1)(rng_);
            const int stalls = std::min(running_[victim].stalls, 6);
            const int longest = std::max(max_delay_ms_, static_cast<int>(3 * step_ms_)) << stalls;
            wait_reading(std::uniform_int_distribution<int>(1, longest)(rng_));
            // As a power cut does: every writer dies, the victim first. The
            // check then opens the store as the next start would, which
            // takes the store's lock; a writer merely stopped could hold it.
            for (int n = 0; n < writers_; ++n) {
                const int i = (victim + n) % writers_;
                if (!kill_writer(i)) return 1;
                Running& killed = running_[i];
                killed.stalls = killed.step == killed.started_at ? killed.stalls + 1 : 0;
                ++figures_.kills;
                ++figures_.kills_in_step[killed.step % kStepKinds];
            }
            check();
            for (int i = 0; i < writers_; ++i) start(i, running_[i].step);
        }
        // The writers stopped at the end are not counted.
        for (int i = 0; i < writers_; ++i) {
            if (!kill_writer(i)) return 1;
        }
        check();
        print(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        return 0;
    }

private:
    void start(int i, std::uint64_t step) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
        pid_t pid = ::fork();
        if (pid < 0) std::exit(1);
        if (pid == 0) {
            ::close(fds[0]);
            Writer(fds[1], i).run(folder_, step);
        }
        ::close(fds[1]);
        running_[i].pid = pid;
        running_[i].fd = fds[0];
        running_[i].pending.clear();
        running_[i].step = step;
        running_[i].started_at = step;
        running_[i].step_began.reset();
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }

    bool kill_writer(int i) {
        Running& r = running_[i];
        ::kill(r.pid, SIGCONT);
        ::kill(r.pid, SIGKILL);
        int status = 0;
        ::waitpid(r.pid, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
            std::fprintf(stderr, "writer %d ended by itself (status %d)\n", i, status);
            return false;
        }
        read_lines(i);
        ::close(r.fd);
        r.fd = -1;
        return true;
    }

    // Reads the writers' reports while waiting, so no pipe fills up.
    void wait_reading(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            std::vector<pollfd> fds;
            for (const Running& r : running_) fds.push_back({r.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
            drain_all();
        }
    }

    void drain_all() {
        for (int i = 0; i < writers_; ++i) {
            if (running_[i].fd >= 0) read_lines(i);
        }
    }

    void read_lines(int i) {
        Running& r = running_[i];
        char buffer[65536];
        for (ssize_t n; (n = ::read(r.fd, buffer, sizeof buffer)) > 0;) r.pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = r.pending.find('\n')) != std::string::npos; r.pending.erase(0, end + 1)) {
            take(r, r.pending.substr(0, end));
        }
    }

    void take(Running& r, const std::string& line) {
        const char kind = line[0];
        const std::string rest = line.size() > 2 ? line.substr(2) : "";
        switch (kind) {
        case 'P': {
            const auto now = std::chrono::steady_clock::now();
            if (r.step_began) {
                double ms = std::chrono::duration<double, std::milli>(now - *r.step_began).count();
                step_ms_ = 0.9 * step_ms_ + 0.1 * ms;
            }
            r.step_began = now;
            r.step = std::stoull(rest);
            ++figures_.steps;
            break;
        }
        case 'C': {
            std::size_t space = rest.find(' ');
            orders_[rest.substr(0, space)] = OrderLedger{rest.substr(space + 1)};
            ++figures_.created;
            break;
        }
        case 's':
        case 'f':
        case 'r':
            if (auto it = orders_.find(rest); it != orders_.end()) it->second.unsettled = true;
            break;
        case 'S':
        case 'F':
        case 'R':
            if (auto it = orders_.find(rest); it != orders_.end()) it->second = {it->second.code, kind, false};
            break;
        case 'W':
            figures_.wipes += rest == "1";
            break;
        default: break;
        }
    }

    // The store as the next start would open it, against what was acknowledged.
    void check() {
        ++figures_.checks;
        WriterPlatform p;
        Result<std::shared_ptr<OfflineStore>> opened = open_store(p.platform, folder_);
        if (!opened) {
            figures_.torn.insert("khoa.bin (" + opened.error() + ")");
            return;
        }
        OfflineStore& store = **opened;
        bool torn = false;
        auto torn_if_unreadable = [&](const Path& path, std::string_view label) {
            if (p.files.exists(path) && !store.read_sealed_json(path, label)) {
                figures_.torn.insert(path.filename().string());
                torn = true;
            }
        };
        torn_if_unreadable(store.snapshot_path(), kSnapshotLabel);
        torn_if_unreadable(store.state_path(), kStateLabel);

        std::map<std::string, LocalOrder> found;
        if (auto names = p.files.list_directory(store.orders_folder())) {
            for (const std::string& name : *names) {
                if (Path(name).extension() != ".bin") continue;
                std::optional<LocalOrder> order = read_order(store, store.orders_folder() / name);
                if (!order) {
                    figures_.torn.insert(name);
                    torn = true;
                    continue;
                }
                found.emplace(order->uid, std::move(*order));
            }
        }
        figures_.checks_with_torn += torn;
        figures_.found_last = found.size();
        figures_.found_max = std::max<std::uint64_t>(figures_.found_max, found.size());

        std::map<std::string, std::string> by_code;
        for (const auto& [uid, order] : found) {
            std::string code(order.payload.at("ma_tam").get_string());
            auto [at, fresh] = by_code.emplace(code, uid);
            if (!fresh) figures_.duplicates.insert(std::minmax(at->second, uid));
            auto known = orders_.find(uid);
            if (known == orders_.end()) {
                unreported_.insert(uid);
                continue;
            }
            if (known->second.last == 'S' && !known->second.unsettled && order.state == kOrderWaiting) {
                figures_.came_back_waiting.insert(uid);
            }
        }
        for (auto& [uid, ledger] : orders_) {
            if (found.count(uid)) continue;
            const bool waiting = (ledger.last == 'C' || ledger.last == 'R') && !ledger.unsettled;
            if (waiting) figures_.lost.insert(uid);
        }
        // Orders gone for good (sent and cleaned up, or wiped) leave the ledger.
        std::erase_if(orders_, [&](const auto& entry) { return !found.count(entry.first); });
        figures_.unreported = unreported_.size();
    }

    void print(double seconds) const {
        std::printf("kill storm: %d writer%s, %llu SIGKILLs in %.0f s (%llu steps, %llu wipes done)\n", writers_,
                    writers_ > 1 ? "s at once" : "",
                    static_cast<unsigned long long>(figures_.kills), seconds,
                    static_cast<unsigned long long>(figures_.steps), static_cast<unsigned long long>(figures_.wipes));
        std::printf("  store checks after kills        %llu\n", static_cast<unsigned long long>(figures_.checks));
        std::printf("  orders created (acknowledged)   %llu\n", static_cast<unsigned long long>(figures_.created));
        std::printf("  orders found at the end         %llu (at most %llu at once)\n",
                    static_cast<unsigned long long>(figures_.found_last), static_cast<unsigned long long>(figures_.found_max));
        std::printf("  orders found, never reported    %llu (killed after the write, before the answer)\n",
                    static_cast<unsigned long long>(figures_.unreported));
        std::printf("  losses                          %zu\n", figures_.lost.size());
        std::printf("  sent orders waiting again       %zu\n", figures_.came_back_waiting.size());
        std::printf("  duplicate codes                 %zu\n", figures_.duplicates.size());
        std::printf("  torn files                      %zu (found in %llu checks)\n", figures_.torn.size(),
                    static_cast<unsigned long long>(figures_.checks_with_torn));
        for (const std::string& name : figures_.torn) std::printf("    torn: %s\n", name.c_str());
        std::printf("  kills by step of the sequence:\n");
        for (std::uint64_t i = 0; i < kStepKinds; ++i) {
            std::printf("    %-24s %llu\n", kStepNames[i], static_cast<unsigned long long>(figures_.kills_in_step[i]));
        }
    }

    std::filesystem::path folder_;
    std::mt19937 rng_;
    int max_delay_ms_;
    int writers_;
    std::vector<Running> running_;
    std::map<std::string, OrderLedger> orders_;
    std::set<std::string> unreported_;
    Figures figures_;
    double step_ms_ = 0;  // how long a step takes, on average
};

}  // namespace
}  // namespace ondessa::storm

int main(int argc, char** argv) {
    std::uint64_t kills = 1000;
    int writers = 2;
    unsigned seed = 2024;
    int max_delay_ms = 60;
    bool keep = false;
    std::filesystem::path folder;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--kills") {
            kills = std::stoull(next());
        } else if (a == "--writers") {
            writers = std::stoi(next());
        } else if (a == "--seed") {
            seed = static_cast<unsigned>(std::stoul(next()));
        } else if (a == "--max-delay-ms") {
            max_delay_ms = std::stoi(next());
        } else if (a == "--dir") {
            folder = next();
        } else if (a == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--kills N] [--writers 1|2] [--max-delay-ms M] [--seed S] [--dir FOLDER] "
                         "[--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    if (writers < 1 || writers > 2 || kills == 0 || max_delay_ms < 1) {
        std::fprintf(stderr, "--writers is 1 or 2, --kills and --max-delay-ms at least 1\n");
        return 2;
    }
    const bool made = folder.empty();
    if (made) {
        folder = std::filesystem::temp_directory_path() / ("ondessa-kill-storm-" + std::to_string(::getpid()));
    }
    std::filesystem::create_directories(folder);
    int status = ondessa::storm::Storm(folder, writers, seed, max_delay_ms).run(kills);
    if (made && !keep) std::filesystem::remove_all(folder);
    return status;
}
