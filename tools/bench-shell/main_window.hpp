#pragma once
// The benchmarks' main window: built in the application's shell, its view
// found as the benchmarks measure it.

#include <cstdio>

#include "core/window_shell.hpp"
#include "linux/shell/gtk_shell.hpp"
#include "marks.hpp"

namespace bench_shell {

// An empty view, with the reason printed, when either step fails.
inline FoundView build_main_window(ondessa::linux_shell::GtkShell& shell, const ondessa::WindowSpec& spec) {
    if (ondessa::Status built = shell.build_window(spec); !built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return {};
    }
    FoundView found = find_first_web_view();
    if (found.view == nullptr) std::fprintf(stderr, "no web view in the main window\n");
    return found;
}

}  // namespace bench_shell
