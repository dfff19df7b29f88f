#pragma once
// A window shell that keeps windows in a map and records what was asked.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app/app_windows.hpp"
#include "core/window_shell.hpp"

namespace ondessa::testing {

class FakeShell final : public WindowShell {
public:
    Status build_window(const WindowSpec& spec) override {
        if (refuse_windows) return error("Không tạo được cửa sổ.");
        built.push_back(spec);
        windows[spec.label] = spec.first_address;
        return Status::success();
    }
    bool has_window(std::string_view label) override { return windows.count(std::string(label)) > 0; }
    Status navigate(std::string_view label, std::string_view address) override {
        auto it = windows.find(std::string(label));
        if (it == windows.end()) return error(missing_window_message(label));
        it->second = std::string(address);
        return Status::success();
    }
    void focus(std::string_view label) override { focused.emplace_back(label); }
    void close(std::string_view label) override {
        windows.erase(std::string(label));
        closed.emplace_back(label);
    }
    void evaluate_script(std::string_view label, std::string_view script) override {
        scripts.emplace_back(std::string(label) + ": " + std::string(script));
    }
    std::optional<std::string> current_address(std::string_view label) override {
        auto it = windows.find(std::string(label));
        if (it == windows.end()) return std::nullopt;
        return it->second;
    }
    void open_with_default_handler(std::string_view address) override { opened_externally.emplace_back(address); }
    void server_address_changed() override { ++server_address_changes; }
    Status print_window(std::string_view label, std::string_view printer, bool direct, std::optional<PageSize> paper,
                        std::function<void(bool)> on_done) override {
        if (!has_window(label)) return error(missing_window_message(label));
        prints.push_back({std::string(label), std::string(printer), direct, std::move(on_done), paper});
        return Status::success();
    }

    // A print handed to a window; the test finishes it through on_done.
    struct PrintRequest {
        std::string label;
        std::string printer;
        bool direct;
        std::function<void(bool)> on_done;
        std::optional<PageSize> paper;
    };
    std::vector<PrintRequest> prints;

    int server_address_changes = 0;
    std::map<std::string, std::string> windows;  // label -> current address
    std::vector<WindowSpec> built;
    std::vector<std::string> focused, closed, scripts, opened_externally;
    bool refuse_windows = false;
};

}  // namespace ondessa::testing
