// Start-up benchmark: each run is a fresh process, the application's start-up
// and the plain WebKitGTK window alternating, timed from just before the
// spawn to the setup page's load-finished. Usage: ondessa-bench-startup [runs]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clock.hpp"
#include "stats.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
    std::map<std::string, double> ms;  // moment -> ms after the spawn
    std::string uri;
    bool ok = false;
};

Run run_once(const fs::path& program) {
    Run run;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    std::int64_t start = bench_shell::monotonic_ns();
    int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return run;
    }
    FILE* out = fdopen(pipe_fds[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, out)) {
        char name[64];
        long long ns = 0;
        if (std::sscanf(line, "mark %63s %lld", name, &ns) == 2) {
            run.ms[name] = static_cast<double>(ns - start) / 1e6;
        } else if (std::string_view(line).starts_with("uri ")) {
            run.uri = std::string(line + 4);
            while (!run.uri.empty() && (run.uri.back() == '\n')) run.uri.pop_back();
        }
    }
    std::fclose(out);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.ms.count("finished") &&
             run.uri.ends_with("index.html#thiet-lap");
    return run;
}

void print_row(const char* name, const std::vector<Run>& runs) {
    std::vector<double> total;
    for (const Run& r : runs) total.push_back(r.ms.at("finished"));
    std::printf("%-22s %6zu %9.1f %9.1f %9.1f\n", name, total.size(), bench_shell::percentile(total, 0),
                bench_shell::percentile(total, 50), bench_shell::percentile(total, 90));
}

void print_splits(const char* name, const std::vector<Run>& runs) {
    std::printf("%-22s", name);
    for (const char* moment : {"main", "window", "committed", "finished"}) {
        std::vector<double> at;
        for (const Run& r : runs) at.push_back(r.ms.at(moment));
        std::printf(" %10.1f", bench_shell::percentile(at, 50));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    if (runs < 1) runs = 15;
    fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path app = here / "ondessa-bench-startup-app";
    const fs::path plain = here / "ondessa-bench-startup-plain";

    // Both children see the same fresh user folders and no keyring, so the
    // application starts on the setup page and never waits for a password.
    char home_template[] = "/tmp/ondessa-bench-startup-XXXXXX";
    if (mkdtemp(home_template) == nullptr) {
        std::perror("mkdtemp");
        return EXIT_FAILURE;
    }
    fs::path home = home_template;
    for (const char* sub : {".config", ".local/share", ".cache"}) fs::create_directories(home / sub);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    // No bus at all. Not a socket right under "/": WebKit's sandbox then binds
    // the whole root writable and bubblewrap leaves an empty /.flatpak-info there.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);

    // One discarded run each fills the caches that every later run finds.
    run_once(app);
    run_once(plain);

    std::vector<Run> app_runs, plain_runs;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            // Alternate which goes first, so neither always follows the other.
            bool app_turn = (turn == 0) == (i % 2 == 0);
            Run r = run_once(app_turn ? app : plain);
            if (r.ok) {
                (app_turn ? app_runs : plain_runs).push_back(r);
            } else {
                ++failures;
                std::fprintf(stderr, "%s run %d failed (page \"%s\")\n", app_turn ? "application" : "plain", i,
                             r.uri.c_str());
            }
            // Let the previous run's web and network processes go away.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    fs::remove_all(home);
    if (app_runs.empty() || plain_runs.empty()) return EXIT_FAILURE;

    std::printf("Start-up to setup page load-finished, ms after spawn (%d runs each, alternating)\n", runs);
    std::printf("%-22s %6s %9s %9s %9s\n", "", "runs", "min", "median", "p90");
    print_row("plain WebKitGTK", plain_runs);
    print_row("application", app_runs);
    std::vector<double> a, p;
    for (const Run& r : app_runs) a.push_back(r.ms.at("finished"));
    for (const Run& r : plain_runs) p.push_back(r.ms.at("finished"));
    std::printf("ratio of medians (application / plain): %.3f\n\n", bench_shell::percentile(a, 50) /
                                                                       bench_shell::percentile(p, 50));
    std::printf("Median moment, ms after spawn\n");
    std::printf("%-22s %10s %10s %10s %10s\n", "", "main", "window", "committed", "finished");
    print_splits("plain WebKitGTK", plain_runs);
    print_splits("application", app_runs);
    if (failures) std::printf("\n%d failed runs left out\n", failures);
    return EXIT_SUCCESS;
}
