// ondessa-bench-save-call: one offline_save_data of a large full copy, from
// the page's argument text to the store's files, as the window shell hands
// it to the dispatcher; prints the process's peak memory and the times.
//
//   ondessa-bench-save-call --data FILE [--dir FOLDER] [--as-value | --owned]
//
// FILE holds the copy's JSON (ondessa-bench-store --write-snapshot FILE
// --size-mb N makes one). The call's text stays in memory until the answer,
// as the shell's message does; --owned hands it over, to be freed once read.
// --as-value reads it on this thread with Boost.JSON's defaults and hands
// over the value, as the shell once did. Each mode wants a process of its
// own: the peak is the process's.

#include <glib.h>
#include <sodium.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/app/application_core.hpp"
#include "core/app/dispatcher.hpp"
#include "core/server/settings.hpp"
#include "core/store/offline_store.hpp"
#include "linux/platform/glib_tasks.hpp"
#include "linux/platform/linux_platform.hpp"
#include "linux/platform/memory.hpp"

namespace ondessa::bench {
namespace {

using Stopwatch = std::chrono::steady_clock;

double ms_since(Stopwatch::time_point start) {
    return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// The data key as it is: no keyring in a benchmark.
class PlainKeys final : public KeyProtector {
public:
    Result<std::string> protect(std::string_view secret) override { return std::string(secret); }
    Unprotected unprotect(std::string_view bytes) override { return {Outcome::opened, std::string(bytes), {}}; }
};

// Kilobytes of a /proc/self/status line (VmRSS, VmHWM).
std::size_t status_kib(std::string_view name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return std::stoul(line.substr(name.size() + 1));
        }
    }
    fail("no " + std::string(name) + " in /proc/self/status");
}

// The peak starts again from what is resident now.
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Processor time of the calling thread: its wall time also counts waiting
// for a processor that the worker holds.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string mib(std::size_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buffer;
}

// The text where it lies, as the shell's message keeps it.
class KeptText final : public ArgumentText {
public:
    explicit KeptText(std::string_view text) : text_(text) {}
    std::size_t size() const override { return text_.size(); }
    std::string_view text() override { return text_; }

private:
    std::string_view text_;
};

// {"data":FILE,"user":"thu-ngan"}, read in place, no copy made.
std::string call_text(const std::filesystem::path& file) {
    constexpr std::string_view head = "{\"data\":", tail = ",\"user\":\"thu-ngan\"}";
    const std::size_t size = std::filesystem::file_size(file);
    std::string text(head.size() + size + tail.size(), '\0');
    std::memcpy(text.data(), head.data(), head.size());
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr || std::fread(text.data() + head.size(), 1, size, in) != size) {
        fail("cannot read " + file.string());
    }
    std::fclose(in);
    std::memcpy(text.data() + head.size() + size, tail.data(), tail.size());
    return text;
}

struct Options {
    std::filesystem::path data;
    std::optional<std::filesystem::path> folder;
    bool as_value = false;
    bool owned = false;
};

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--as-value") {
            o.as_value = true;
        } else if (arg == "--owned") {
            o.owned = true;
        } else if ((arg == "--data" || arg == "--dir") && i + 1 < argc) {
            (arg == "--data" ? o.data : o.folder.emplace()) = argv[++i];
        } else {
            fail("usage: ondessa-bench-save-call --data FILE [--dir FOLDER] [--as-value | --owned]");
        }
    }
    if (o.data.empty()) fail("--data FILE is needed");
    return o;
}

int run(const Options& options) {
    if (sodium_init() < 0) fail("libsodium did not start");
    linux_platform::keep_large_blocks_in_heap();  // as the application does

    const std::filesystem::path folder =
        options.folder.value_or(std::filesystem::temp_directory_path()) / ("ondessa-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{folder};

    linux_platform::Files files;
    linux_platform::Machine machine;
    linux_platform::XdgFolders folders;
    linux_platform::SystemRandom random;
    linux_platform::SystemClock clock;
    PlainKeys keys;
    Platform platform{files, machine, folders, random, clock, keys};
    auto opened = open_store(platform, folder);
    if (!opened) fail(opened.error());
    linux_platform::GlibTasks tasks;
    ApplicationCore core(platform, tasks, folder / "cai-dat.json", default_settings(), *opened);
    CommandDispatcher& dispatcher = core.dispatcher;

    std::string text = call_text(options.data);
    const std::size_t text_size = text.size();
    const std::size_t before_kib = status_kib("VmRSS");
    reset_peak();

    std::optional<Result<std::string>> answer;
    auto respond = [&](Result<std::string> r) { answer.emplace(std::move(r)); };
    const Caller caller{"chinh", "ondessa://app/index.html"};
    const auto start = Stopwatch::now();
    const double cpu_start = thread_cpu_ms();
    double read_ms = 0;
    if (options.as_value) {
        boost::system::error_code ec;
        json::value args = json::parse(text, ec);
        read_ms = ms_since(start);
        if (ec) fail("the copy is not JSON: " + ec.message());
        dispatcher.handle_call("offline_save_data", std::move(args), caller, respond);
    } else if (options.owned) {
        dispatcher.handle_call("offline_save_data", argument_text(std::move(text)), caller, respond);
    } else {
        dispatcher.handle_call("offline_save_data", std::make_unique<KeptText>(text), caller, respond);
    }
    const double window_ms = ms_since(start);
    const double window_cpu_ms = thread_cpu_ms() - cpu_start;
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    const double total_ms = ms_since(start);
    const std::size_t peak_kib = status_kib("VmHWM");
    if (!answer->ok()) fail("the save failed: " + answer->error());

    const std::size_t added = (peak_kib - std::min(peak_kib, before_kib)) * 1024;
    std::printf("offline_save_data of %s (%s)\n", mib(text_size).c_str(),
                options.as_value ? "read on the calling thread, Boost.JSON defaults, handed over as a value"
                : options.owned  ? "handed over as text, freed once read"
                                 : "handed over as text, kept until the answer");
    std::printf("  resident before the call (the text in it): %s\n", mib(before_kib * 1024).c_str());
    std::printf("  peak resident during the call: %s, %.2fx the text; %s above the start, %.2fx\n",
                mib(peak_kib * 1024).c_str(), static_cast<double>(peak_kib) * 1024 / static_cast<double>(text_size),
                mib(added).c_str(), static_cast<double>(added) / static_cast<double>(text_size));
    if (options.as_value) std::printf("  read on the calling thread: %.0f ms\n", read_ms);
    std::printf("  on the calling (window's) thread: %.1f ms (%.1f ms of processor time); until the answer: %.0f ms\n",
                window_ms, window_cpu_ms, total_ms);
    std::printf("  du-lieu.bin: %s\n", mib(std::filesystem::file_size((*opened)->snapshot_path())).c_str());
    return 0;
}

}  // namespace
}  // namespace ondessa::bench

int main(int argc, char** argv) {
    try {
        return ondessa::bench::run(ondessa::bench::parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "ondessa-bench-save-call: " << e.what() << '\n';
        return 1;
    }
}
