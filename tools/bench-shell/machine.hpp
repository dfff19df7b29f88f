#pragma once
// What the window-shell benchmarks read of the machine: the load average
// printed with every figure, and the program's own processes (the UI
// process, its web and network processes) with their processor time.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench_shell {

inline std::string load_average() {
    std::string out;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char text[128] = {};
        if (std::fgets(text, sizeof text, f) != nullptr) out = text;
        std::fclose(f);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

struct Proc {
    long pid = 0, ppid = 0;
    std::string name;
    long ticks = 0;  // user and system time, all threads
};

inline bool is_web_process(const Proc& p) { return p.name.starts_with("WebKitWebProces"); }
inline bool is_network_process(const Proc& p) { return p.name.starts_with("WebKitNetworkPr"); }

// Ticks are 10 ms: contention cannot inflate them, as it does wall time.
inline double ticks_to_ms(long ticks) {
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline std::vector<Proc> all_processes() {
    std::vector<Proc> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
        if (f == nullptr) continue;
        char line[1024] = {};
        std::size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        std::string stat(line, n);
        std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        Proc p;
        p.pid = std::stol(pid);
        p.name = stat.substr(open + 1, close - open - 1);
        long utime = 0, stime = 0;
        // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
        if (std::sscanf(stat.c_str() + close + 2, "%*c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &p.ppid,
                        &utime, &stime) != 3) {
            continue;
        }
        p.ticks = utime + stime;
        out.push_back(p);
    }
    return out;
}

// This process and its descendants: WebKit's sandbox starts the web
// processes through bubblewrap, so they are grandchildren, not children.
inline std::vector<Proc> program_processes() {
    const long self = static_cast<long>(getpid());
    std::vector<Proc> all = all_processes();
    std::map<long, long> parent;
    for (const Proc& p : all) parent[p.pid] = p.ppid;
    std::vector<Proc> out;
    for (const Proc& p : all) {
        long up = p.pid;
        for (int depth = 0; depth < 8 && up > 1 && up != self; ++depth) up = parent.count(up) ? parent[up] : 0;
        if (up == self) out.push_back(p);
    }
    return out;
}

inline std::vector<Proc> web_processes() {
    std::vector<Proc> out;
    for (const Proc& p : program_processes()) {
        if (is_web_process(p)) out.push_back(p);
    }
    return out;
}

}  // namespace bench_shell
