// Command round trip: sequential window.OndessaDesktop.information() calls
// from the setup page, against a bare echo through the same kind of channel
// (a second web process extension sends the same message to the view, which
// answers at once with the same answer), timed in the page with
// performance.now() and natively at each arrival.
// Usage: ondessa-bench-bridge [calls] [rounds]

#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/application_main.hpp"
#include "core/app/app_windows.hpp"
#include "core/base/json.hpp"
#include "core/server/settings.hpp"
#include "linux/platform/glib_tasks.hpp"
#include "linux/platform/linux_platform.hpp"
#include "linux/shell/gtk_shell.hpp"
#include "main_window.hpp"
#include "marks.hpp"
#include "net/curl_http_client.hpp"
#include "stats.hpp"

namespace {

using namespace ondessa;

constexpr const char* kEchoMessage = "ondessa-bench:vong";
constexpr const char* kCallMessage = "ondessa:lenh";
constexpr const char* kMarkChannel = "moc";

// Runs in the page once it has loaded. Each round runs every variant in turn:
//   information  window.OndessaDesktop.information()
//   echo         the bridge's own call steps (a promise around the native
//                send function) on the echo extension's send function
constexpr const char* kPageScript = R"JS(
const api = window.OndessaDesktop;
const benchSend = window.__benchSend;
const marks = window.webkit.messageHandlers.moc;
const now = () => performance.now();
const P = Promise;

const variants = {
  'information': () => api.information(),
  'echo': () => new P((resolve, reject) => benchSend('desktop_information', {}, resolve, reject)),
};

async function timeCalls(n, once) {
  const times = new Array(n);
  for (let i = 0; i < n; i++) {
    const start = now();
    await once();
    times[i] = now() - start;
  }
  return times;
}

const sample = await api.information();
if (!sample || typeof sample.application_version !== 'string') throw new Error('unexpected answer');
const echoed = await variants.echo();
const sorted = (o) => JSON.stringify(Object.keys(o).sort().map((k) => [k, o[k]]));
if (sorted(echoed) !== sorted(sample)) throw new Error('the echo differs from the answer');
for (const name in variants) await timeCalls(1000, variants[name]);

let resolution = Infinity;
for (let i = 0, last = now(); i < 200000; i++) {
  const t = now();
  if (t !== last) { resolution = Math.min(resolution, t - last); last = t; }
}

const rounds = [];
for (let r = 0; r < roundCount; r++) {
  const round = {};
  for (const name in variants) {
    marks.postMessage('start ' + name);
    const wall0 = now();
    const times = await timeCalls(calls, variants[name]);
    round[name] = { times, total: now() - wall0 };
    marks.postMessage('stop');
  }
  rounds.push(round);
}
return { resolution, rounds, sample };
)JS";

const char* const kVariants[] = {"information", "echo"};

// performance.now() in the page is clamped to whole milliseconds, so the
// per-call spread is also read natively: calls are strictly sequential, so
// the time between two arrivals inside one variant's span is one full call
// as the page sees it, plus its loop's few statements.
struct Arrival {
    std::string what;  // "call", or the mark's text
    std::int64_t ns;
};
std::vector<Arrival> arrivals;
std::string answer_json;  // desktop_information's answer, which the echo repeats

// Runs before any handler of the view, the shell's included.
gboolean on_any_message(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
    if (n < 2) return TRUE;
    auto* message = static_cast<WebKitUserMessage*>(g_value_get_object(&params[1]));
    const char* name = message ? webkit_user_message_get_name(message) : nullptr;
    if (g_strcmp0(name, kCallMessage) == 0 || g_strcmp0(name, kEchoMessage) == 0) {
        arrivals.push_back({"call", bench_shell::monotonic_ns()});
    }
    return TRUE;  // stay installed
}

void on_mark(WebKitUserContentManager*, JSCValue* message, gpointer) {
    char* text = jsc_value_to_string(message);
    arrivals.push_back({text, bench_shell::monotonic_ns()});
    g_free(text);
}

// The shell's handler leaves this message alone, so it arrives here.
gboolean on_echo(WebKitWebView*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kEchoMessage) != 0) return FALSE;
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(kEchoMessage, g_variant_new("(bs)", TRUE, answer_json.c_str())));
    return TRUE;
}

// Microseconds between consecutive calls inside the spans of one variant.
std::vector<double> cycles(const std::string& variant) {
    std::vector<double> out;
    bool inside = false;
    std::int64_t last = -1;
    for (const Arrival& a : arrivals) {
        if (a.what != "call") {
            inside = a.what == "start " + variant;
            last = -1;
            continue;
        }
        if (!inside) continue;
        if (last >= 0) out.push_back(static_cast<double>(a.ns - last) / 1e3);
        last = a.ns;
    }
    return out;
}

struct Bench {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    int calls = 1000;
    int rounds = 3;
    int status = EXIT_FAILURE;
    bool started = false;
};

std::vector<double> numbers(const json::value& array) {
    std::vector<double> out;
    for (const json::value& v : array.as_array()) out.push_back(v.to_number<double>() * 1000);
    return out;
}

void print_figures(const json::value& result, int calls) {
    const json::object& r = result.as_object();
    std::printf("Answer: %s\n", json_compact(r.at("sample")).c_str());
    std::printf("performance.now() resolution seen in the page: %.3f ms\n\n",
                r.at("resolution").to_number<double>());

    std::printf("Measured in the page with performance.now(), microseconds (%d sequential calls per round)\n", calls);
    std::printf("%-17s %6s %10s %10s %10s\n", "", "calls", "p50", "p99", "mean");
    std::map<std::string, std::vector<double>> page;
    std::map<std::string, double> totals;
    for (const json::value& round : r.at("rounds").as_array()) {
        for (const char* name : kVariants) {
            const json::object& o = round.as_object().at(name).as_object();
            std::vector<double> t = numbers(o.at("times"));
            page[name].insert(page[name].end(), t.begin(), t.end());
            totals[name] += o.at("total").to_number<double>() * 1000;
        }
    }
    for (const char* name : kVariants) {
        const std::vector<double>& t = page[name];
        std::printf("%-17s %6zu %10.1f %10.1f %10.1f\n", name, t.size(), bench_shell::percentile(t, 50),
                    bench_shell::percentile(t, 99), totals[name] / static_cast<double>(t.size()));
    }
    std::printf("(p50 and p99 are whole milliseconds: the page's clock is no finer; mean = wall time / calls)\n");
    std::printf("mean ratio information / echo: %.2f\n\n",
                (totals["information"] / static_cast<double>(page["information"].size())) /
                    (totals["echo"] / static_cast<double>(page["echo"].size())));

    std::printf("Per call, arrival to arrival at the native handler, microseconds\n");
    std::printf("%-17s %6s %10s %10s %10s %10s %10s\n", "", "calls", "min", "p50", "p90", "p99", "p50 x echo");
    std::vector<double> echo = cycles("echo");
    double echo_p50 = bench_shell::percentile(echo, 50), echo_p99 = bench_shell::percentile(echo, 99);
    for (const char* name : kVariants) {
        std::vector<double> c = cycles(name);
        if (c.empty()) continue;
        std::printf("%-17s %6zu %10.1f %10.1f %10.1f %10.1f %10.2f\n", name, c.size(), bench_shell::percentile(c, 0),
                    bench_shell::percentile(c, 50), bench_shell::percentile(c, 90), bench_shell::percentile(c, 99),
                    bench_shell::percentile(c, 50) / echo_p50);
    }
    std::vector<double> info = cycles("information");
    std::printf("ratio information / echo: p50 %.2f, p99 %.2f\n", bench_shell::percentile(info, 50) / echo_p50,
                bench_shell::percentile(info, 99) / echo_p99);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    GError* failure = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &failure);
    if (value == nullptr) {
        std::fprintf(stderr, "page script failed: %s\n", failure ? failure->message : "?");
        if (failure) g_error_free(failure);
    } else {
        char* text = jsc_value_to_json(value, 0);
        boost::system::error_code ec;
        json::value parsed = json::parse(text ? text : "", ec);
        g_free(text);
        g_object_unref(value);
        if (!ec) {
            print_figures(parsed, bench->calls);
            bench->status = EXIT_SUCCESS;
        } else {
            std::fprintf(stderr, "page script answered no readable result\n");
        }
    }
    gtk_window_destroy(bench->window);  // the shell's loop ends with its last window
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    if (event != WEBKIT_LOAD_FINISHED || bench->started) return;
    bench->started = true;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "calls", g_variant_new_int32(bench->calls));
    g_variant_builder_add(&args, "{sv}", "roundCount", g_variant_new_int32(bench->rounds));
    webkit_web_view_call_async_javascript_function(view, kPageScript, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, on_script_done, bench);
}

// The native half of a call on its own: the dispatcher answering
// desktop_information for the main window's page, without the web view.
void time_native_dispatch(CommandDispatcher& dispatcher, int calls) {
    Caller caller{std::string(kMainWindowLabel), local_page_address(kSetupPage)};
    json::value args = json::object();
    std::vector<double> us;
    std::size_t answer_size = 0;
    for (int i = 0; i < calls; ++i) {
        auto start = std::chrono::steady_clock::now();
        dispatcher.handle_call("desktop_information", args, caller, [&](Result<std::string> answer) {
            answer_size = answer ? answer->size() : 0;
            if (answer) answer_json = *answer;
        });
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("Native dispatch of desktop_information alone (%d calls, %zu-byte answer): p50 %.1f us, p99 %.1f us\n",
                calls, answer_size, bench_shell::percentile(us, 50), bench_shell::percentile(us, 99));
}

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (argc > 1) bench.calls = std::max(1, std::atoi(argv[1]));
    if (argc > 2) bench.rounds = std::max(1, std::atoi(argv[2]));
    if (sodium_init() < 0 || !gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return EXIT_FAILURE;
    }

    // Built as the application builds it; the offline store plays no part here.
    linux_platform::LinuxPlatform linux_platform;
    Platform platform = linux_platform.platform();
    linux_platform::GlibTasks tasks;
    CurlHttpClient http;
    linux_shell::GtkShell shell(BENCH_EXTENSION_FOLDER);
    Result<Path> settings_folder = platform.folders.settings_folder();
    if (!settings_folder) {
        std::fprintf(stderr, "%s\n", settings_folder.error().c_str());
        return EXIT_FAILURE;
    }
    Path settings_path = *settings_folder / std::string(kSettingsFileName);
    ApplicationCore core(platform, tasks, settings_path, load_settings(platform.files, settings_path));
    join_shell(core, shell, http);

    time_native_dispatch(core.dispatcher, bench.calls);

    bench_shell::FoundView found = bench_shell::build_main_window(shell, main_window_spec(local_page_address(kSetupPage)));
    if (found.view == nullptr) return EXIT_FAILURE;
    bench.window = found.window;
    bench.view = found.view;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(found.view);
    webkit_user_content_manager_register_script_message_handler(content, kMarkChannel, nullptr);
    g_signal_connect(content, "script-message-received::moc", G_CALLBACK(on_mark), nullptr);
    g_signal_connect(found.view, "user-message-received", G_CALLBACK(on_echo), nullptr);
    arrivals.reserve(static_cast<std::size_t>(bench.calls) * static_cast<std::size_t>(bench.rounds) * 2 + 64);
    g_signal_add_emission_hook(g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW), 0, on_any_message,
                               nullptr, nullptr);
    g_signal_connect(found.view, "load-changed", G_CALLBACK(on_load_changed), &bench);

    shell.run();
    return bench.status;
}
