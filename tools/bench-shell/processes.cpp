// The program's processes around the offline order page on the generated
// 16 MB spa:
//   app   the application's shell starts on a back-office page of another
//         origin (a local HTTP server here), which saves the snapshot through
//         the bridge as the spa's pages do; then, as after a lost connection,
//         the window goes to the offline page: the first open after start,
//         then later opens, each from the back office again. At the end, with
//         the offline page open, the memory of every process of the program.
//   bare  a bare WebKitGTK window (no extension, no bridge) showing the same
//         page, given the same answer through a plain script-message reply:
//         the yardstick for the memory.
// Prints figures; never fails on a time.
// Usage: ondessa-bench-processes app|bare [opens]

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application_main.hpp"
#include "core/app/app_windows.hpp"
#include "core/app/embedded_pages.hpp"
#include "core/app/local_pages.hpp"
#include "core/base/json.hpp"
#include "core/server/settings.hpp"
#include "core/store/offline_data.hpp"
#include "core/store/offline_store.hpp"
#include "linux/platform/glib_tasks.hpp"
#include "linux/platform/linux_platform.hpp"
#include "linux/platform/memory.hpp"
#include "linux/shell/gtk_shell.hpp"
#include "machine.hpp"
#include "main_window.hpp"
#include "marks.hpp"
#include "net/curl_http_client.hpp"
#include "spa_snapshot.hpp"
#include "stats.hpp"
#include "throwaway_store.hpp"

namespace {

using namespace ondessa;
using namespace bench_shell;

constexpr std::uint64_t kSeed = 20251214;  // the store benchmark's

// Ticks of each web process, by id.
std::map<long, long> web_ticks() {
    std::map<long, long> out;
    for (const Proc& p : program_processes()) {
        if (is_web_process(p)) out[p.pid] = p.ticks;
    }
    return out;
}

// CPU time the web processes alive now used since `before`, in ms: a process
// that ended in between takes its ticks with it, so it is left out.
double web_cpu_ms_since(const std::map<long, long>& before) {
    long ticks = 0;
    for (const auto& [pid, used] : web_ticks()) {
        auto it = before.find(pid);
        ticks += used - (it != before.end() ? it->second : 0);
    }
    return ticks_to_ms(ticks);
}

struct Memory {
    double rss_mib = NAN, pss_mib = NAN;
};

Memory memory_of(long pid) {
    Memory m;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
    if (f == nullptr) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        long kib = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kib) == 1) m.rss_mib = static_cast<double>(kib) / 1024.0;
        if (std::sscanf(line, "Pss: %ld kB", &kib) == 1) m.pss_mib = static_cast<double>(kib) / 1024.0;
    }
    std::fclose(f);
    return m;
}

void print_memory() {
    std::printf("\nMemory with the offline page open, MiB%*s%8s %8s\n", 24, "", "RSS", "PSS");
    std::vector<std::pair<std::string, Memory>> rows;
    const long self = static_cast<long>(getpid());
    rows.emplace_back("UI process", memory_of(self));
    std::vector<Memory> web;
    Memory network{0, 0}, other{0, 0};
    for (const Proc& p : program_processes()) {
        if (p.pid == self) continue;
        Memory m = memory_of(p.pid);
        if (std::isnan(m.rss_mib)) continue;
        if (is_web_process(p)) {
            web.push_back(m);
        } else if (is_network_process(p)) {
            network.rss_mib += m.rss_mib;
            network.pss_mib += m.pss_mib;
        } else {
            other.rss_mib += m.rss_mib;  // bubblewrap, the D-Bus proxy
            other.pss_mib += m.pss_mib;
        }
    }
    std::sort(web.begin(), web.end(), [](const Memory& a, const Memory& b) { return a.pss_mib > b.pss_mib; });
    for (std::size_t i = 0; i < web.size(); ++i) rows.emplace_back("web process " + std::to_string(i + 1), web[i]);
    rows.emplace_back("network process", network);
    rows.emplace_back("sandbox helpers", other);
    Memory total{0, 0};
    for (const auto& [label, m] : rows) {
        std::printf("  %-60s %8.1f %8.1f\n", label.c_str(), m.rss_mib, m.pss_mib);
        total.rss_mib += m.rss_mib;
        total.pss_mib += m.pss_mib;
    }
    std::printf("  %-60s %8.1f %8.1f\n", "WHOLE PROGRAM", total.rss_mib, total.pss_mib);
    std::printf("  web processes: %zu\n", web.size());
}

// ---- The back office: a page of another origin, on a local HTTP server ----

// It saves the snapshot through the bridge once, as the spa's pages do, then
// tells the benchmark; later visits only show a table.
constexpr const char* kBackOffice = R"HTML(<!doctype html>
<html lang="vi"><head><meta charset="utf-8"><title>Quản lý</title>
<style>body{font:14px sans-serif;margin:0}header{background:#234;color:#fff;padding:12px}
table{border-collapse:collapse;width:100%}td{border-bottom:1px solid #ddd;padding:4px 8px}</style></head>
<body><header>Quản lý spa</header><table id="bang"></table>
<script>
const rows = [];
for (let i = 0; i < 400; ++i) rows.push('<tr><td>Đơn ' + i + '</td><td>Khách ' + (i * 7) + '</td><td>' + (i * 1000) + ' đ</td></tr>');
document.getElementById('bang').innerHTML = rows.join('');
const post = (name) => window.webkit.messageHandlers.moc.postMessage({ name: name });
if (location.search === '?luu') {
  fetch('/du-lieu.json').then((r) => r.json())
    .then((data) => window.OndessaDesktop.offline.saveData(data, '0901234567'))
    .then(() => post('saved'), (e) => post('save failed: ' + e));
}
</script></body></html>)HTML";

class BackOffice {
public:
    explicit BackOffice(std::string snapshot) : snapshot_(std::move(snapshot)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("back office");
            std::exit(EXIT_FAILURE);
        }
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        for (;;) {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string path = request.substr(4, request.find(' ', 4) - 4);
            std::string body, type = "text/html; charset=utf-8", status = "200 OK";
            if (path.starts_with("/du-lieu.json")) {
                body = snapshot_;
                type = "application/json";
            } else if (path == "/" || path.starts_with("/?")) {
                body = kBackOffice;
            } else {
                status = "404 Not Found";
            }
            std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                               "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n";
            write_all(client, head);
            write_all(client, body);
            close(client);
        }
    }
    static void write_all(int fd, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    std::string snapshot_;
    int fd_ = -1;
    int port_ = 0;
};

// ---- The page's marks ----

// In every top document: the offline page's first frame once shown.
constexpr const char* kProbe = R"JS(
(function () {
  if (location.pathname.indexOf('mat-mang') < 0) return;
  const post = (name) => window.webkit.messageHandlers.moc.postMessage({ name: name });
  new MutationObserver(function (records, observer) {
    const page = document.getElementById('trang');
    if (!page || page.classList.contains('an')) return;
    observer.disconnect();
    post('drawn');
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => post('frame');
      channel.port2.postMessage(0);
    });
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
})();
)JS";

// The bare window's stand-in for the bridge: every command answers through
// one plain script-message reply, the data as one JSON string.
constexpr const char* kBareBridge = R"JS(
(function () {
  const h = window.webkit.messageHandlers.lenh;
  const call = (name) => () => h.postMessage(name).then((text) => JSON.parse(text));
  const offline = {};
  for (const name of ['status', 'pending', 'readData', 'checkConnection', 'open', 'clear', 'wipe'])
    offline[name] = call(name);
  offline.createOrder = call('createOrder');
  window.OndessaDesktop = { version: '0', reload: call('reload'), offline: offline };
})();
)JS";

struct Open {
    std::int64_t start = 0, call = 0, drawn = 0, frame = 0, paint = 0;
    std::map<long, long> ticks_before;
    double cpu = NAN;
    std::string web_before, web_after;  // the web processes' ids
};

std::string web_ids() {
    std::string out;
    for (const Proc& p : program_processes()) {
        if (!p.name.starts_with("WebKitWebProces")) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%s%ld (%.0f MiB)", out.empty() ? "" : ", ", p.pid, memory_of(p.pid).rss_mib);
        out += text;
    }
    return out;
}

struct Bench {
    bool bare = false;
    int opens = 4;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    linux_shell::GtkShell* shell = nullptr;  // the application's; none for the bare window
    Application* app = nullptr;
    std::string back_office;
    std::string page_answer;  // the bare window's
    std::vector<Open> runs;
    std::vector<std::int64_t> paints;
    bool in_back_office = false;
    bool clock_watched = false;
    int status = EXIT_FAILURE;
};

Bench* the_bench = nullptr;

double ms(std::int64_t from, std::int64_t to) { return from && to ? static_cast<double>(to - from) / 1e6 : NAN; }

std::int64_t first_paint_after(std::int64_t t) {
    for (std::int64_t p : the_bench->paints) {
        if (p > t) return p;
    }
    return 0;
}

void navigate(const std::string& address) {
    if (the_bench->shell != nullptr) {
        // As the application leaves the back office: through the shell.
        (void)the_bench->shell->navigate(kMainWindowLabel, address);
    } else {
        webkit_web_view_load_uri(the_bench->view, address.c_str());
    }
}

void finish();

void start_open() {
    the_bench->runs.emplace_back();
    Open& o = the_bench->runs.back();
    o.ticks_before = web_ticks();
    o.web_before = web_ids();
    o.start = monotonic_ns();
    the_bench->in_back_office = false;
    if (the_bench->app != nullptr) {
        ondessa::open_offline_page(*the_bench->app);  // as when the connection is lost
    } else {
        navigate(local_page_address(kOfflinePage));
    }
}

void watch_paints() {
    if (the_bench->clock_watched) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(the_bench->window));
    if (clock == nullptr) return;
    the_bench->clock_watched = true;
    g_signal_connect(clock, "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer) { the_bench->paints.push_back(monotonic_ns()); }),
                     nullptr);
}

void after_open() {
    Open& o = the_bench->runs.back();
    o.paint = first_paint_after(o.drawn);
    if (!o.paint && monotonic_ns() - o.frame < 3'000'000'000) {
        g_timeout_add_once(20, [](gpointer) { after_open(); }, nullptr);
        return;
    }
    o.cpu = web_cpu_ms_since(o.ticks_before);
    o.web_after = web_ids();
    if (static_cast<int>(the_bench->runs.size()) >= the_bench->opens || the_bench->bare) {
        // What stays once the page has settled, as at the desk.
        g_timeout_add_once(4000, [](gpointer) { finish(); }, nullptr);
        return;
    }
    // Back to the back office, as when the server answers again.
    g_timeout_add_once(1000, [](gpointer) {
        the_bench->in_back_office = true;
        navigate(the_bench->back_office + "/");
    }, nullptr);
}

void on_mark(WebKitUserContentManager*, JSCValue* message, gpointer) {
    const std::int64_t at = monotonic_ns();
    JSCValue* raw = jsc_value_object_get_property(message, "name");
    char* text = jsc_value_to_string(raw);
    std::string name = text ? text : "";
    g_free(text);
    g_object_unref(raw);
    if (name == "saved") {
        // The save has answered; the connection is lost a moment later.
        g_timeout_add_once(1000, [](gpointer) { start_open(); }, nullptr);
    } else if (name.starts_with("save failed")) {
        std::fprintf(stderr, "%s\n", name.c_str());
        gtk_window_destroy(the_bench->window);
    } else if (!the_bench->runs.empty() && name == "drawn") {
        the_bench->runs.back().drawn = at;
    } else if (!the_bench->runs.empty() && name == "frame") {
        the_bench->runs.back().frame = at;
        after_open();
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    watch_paints();
    if (the_bench->in_back_office && !the_bench->runs.empty()) {
        g_timeout_add_once(1000, [](gpointer) { start_open(); }, nullptr);
    }
}

// The readData call as it reaches the window (a hook runs before the
// shell's handler, which ends the emission).
gboolean on_any_message(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
    if (n < 2 || the_bench->runs.empty() || the_bench->runs.back().call) return TRUE;
    auto* message = static_cast<WebKitUserMessage*>(g_value_get_object(&params[1]));
    GVariant* parameters = message ? webkit_user_message_get_parameters(message) : nullptr;
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return TRUE;
    const char* command = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, &command, nullptr);
    if (g_strcmp0(command, "offline_read_data") == 0) the_bench->runs.back().call = monotonic_ns();
    return TRUE;
}

gboolean on_bare_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    char* name = jsc_value_to_string(message);
    const bool data = g_strcmp0(name, "readData") == 0;
    if (data && !the_bench->runs.empty()) the_bench->runs.back().call = monotonic_ns();
    g_free(name);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message),
                                           data ? the_bench->page_answer.c_str() : "null");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

void print_row(const char* label, const std::vector<double>& v) {
    const std::vector<double> kept = bench_shell::without_missing(v);
    if (kept.empty()) {
        std::printf("  %-60s %5s\n", label, "-");
        return;
    }
    std::printf("  %-60s %5zu %8.1f %8.1f\n", label, kept.size(), bench_shell::percentile(kept, 50),
                bench_shell::percentile(kept, 100));
}

void finish() {
    std::printf("\nOffline page opened from the back office, ms%*s%5s %8s %8s\n", 17, "", "n", "median", "max");
    struct Part {
        const char* title;
        std::size_t from, to;
    };
    std::vector<double> medians;
    for (const Part& part : {Part{"first open after start", 0, 1}, Part{"later opens", 1, the_bench->runs.size()}}) {
        std::vector<double> call, painted, cpu;
        for (std::size_t i = part.from; i < part.to && i < the_bench->runs.size(); ++i) {
            const Open& o = the_bench->runs[i];
            call.push_back(ms(o.start, o.call));
            painted.push_back(ms(o.start, o.paint));
            cpu.push_back(o.cpu);
        }
        if (call.empty()) continue;
        std::printf("  %s\n", part.title);
        print_row("navigation -> offline_read_data call", call);
        print_row("NAVIGATION -> WORKING PAGE PAINTED", painted);
        print_row("CPU of the web processes alive after it (10 ms ticks)", cpu);
        medians.push_back(bench_shell::percentile(painted, 50));
    }
    for (std::size_t i = 0; i < the_bench->runs.size(); ++i) {
        std::printf("  open %zu: %.1f ms; web processes before: %s; after: %s\n", i + 1,
                    ms(the_bench->runs[i].start, the_bench->runs[i].paint), the_bench->runs[i].web_before.c_str(),
                    the_bench->runs[i].web_after.c_str());
    }
    if (medians.size() == 2) std::printf("  first / later: %.2fx (goal: at most 1.5x)\n", medians[0] / medians[1]);
    print_memory();
    std::printf("\nload average at the end: %s\n", load_average().c_str());
    the_bench->status = EXIT_SUCCESS;
    gtk_window_destroy(the_bench->window);
}

void add_probe(WebKitUserContentManager* content) {
    WebKitUserScript* probe = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    webkit_user_content_manager_register_script_message_handler(content, "moc", nullptr);
    g_signal_connect(content, "script-message-received::moc", G_CALLBACK(on_mark), nullptr);
}

void serve_embedded(WebKitURISchemeRequest* request, gpointer) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedFile* file = find_embedded_page(raw_path ? raw_path : "/");
    if (file == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream =
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->bytes.size()),
                                     std::string(file->mime).c_str());
    g_object_unref(stream);
}

int run_bare(const std::string& page_object) {
    the_bench->page_answer = page_object;
    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_embedded, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    the_bench->window = GTK_WINDOW(gtk_window_new());
    the_bench->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    const WindowSpec spec = main_window_spec("");
    gtk_window_set_default_size(the_bench->window, spec.width, spec.height);
    gtk_window_set_child(the_bench->window, GTK_WIDGET(the_bench->view));
    g_signal_connect_swapped(the_bench->window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(the_bench->view);
    WebKitUserScript* bridge = webkit_user_script_new(kBareBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    add_probe(content);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "lenh", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::lenh", G_CALLBACK(on_bare_command), nullptr);
    g_signal_connect(the_bench->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_window_present(the_bench->window);
    start_open();
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return the_bench->status;
}

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    the_bench = &bench;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "app" && mode != "bare") {
        std::fprintf(stderr, "usage: %s app|bare [opens]\n", argv[0]);
        return EXIT_FAILURE;
    }
    bench.bare = mode == "bare";
    if (!bench.bare) linux_platform::keep_large_blocks_in_heap();  // as the application does
    if (argc > 2) bench.opens = std::max(2, std::atoi(argv[2]));
    if (sodium_init() < 0 || !gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return EXIT_FAILURE;
    }
    std::printf("%s: %ld CPUs online, WebKitGTK %u.%u.%u, load average %s\n", mode.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), webkit_get_major_version(), webkit_get_minor_version(),
                webkit_get_micro_version(), load_average().c_str());

    const std::optional<Path> made = bench_shell::temporary_folder("ondessa-bench-processes");
    if (!made) return EXIT_FAILURE;
    const Path folder = *made;
    linux_platform::LinuxPlatform linux_platform;
    Platform platform = linux_platform.platform();
    auto store = bench_shell::throwaway_store(folder, platform);

    int status = EXIT_FAILURE;
    if (bench.bare) {
        // The answer is made in a child, so that the bare window's process
        // holds the answer and nothing of what made it.
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return EXIT_FAILURE;
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_ends[0]);
            const std::string snapshot = bench::full_copy_text(kSeed, bench::SpaSize{});
            if (Status saved = save_data(*store, json::parse(snapshot), "0901234567"); !saved) _exit(EXIT_FAILURE);
            const std::string answer = page_object_json(*store, platform.machine, ConnectionFlags{false, false}).value();
            std::size_t done = 0;
            while (done < answer.size()) {
                ssize_t n = write(pipe_ends[1], answer.data() + done, answer.size() - done);
                if (n <= 0) _exit(EXIT_FAILURE);
                done += static_cast<std::size_t>(n);
            }
            _exit(EXIT_SUCCESS);
        }
        close(pipe_ends[1]);
        std::string page_object;
        char buffer[1 << 16];
        for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) page_object.append(buffer, static_cast<std::size_t>(n));
        close(pipe_ends[0]);
        int child_status = 0;
        waitpid(child, &child_status, 0);
        if (page_object.empty()) {
            std::fprintf(stderr, "making the answer failed\n");
            return EXIT_FAILURE;
        }
        status = run_bare(page_object);
    } else {
        // The back office holds the snapshot; the application receives it through the bridge.
        BackOffice back_office(bench::full_copy_text(kSeed, bench::SpaSize{}));
        bench.back_office = back_office.origin();
        linux_platform::GlibTasks tasks;
        CurlHttpClient http;
        linux_shell::GtkShell shell(ONDESSA_WEB_EXTENSION_FOLDER);
        ApplicationSettings settings = default_settings();
        settings.server_address = bench.back_office;
        ApplicationCore core(platform, tasks, folder / "cai-dat.json", std::move(settings), store);
        core.state.online = true;
        core.state.access.grant_origin(bench.back_office);
        join_shell(core, shell, http);  // as the application does
        bench.app = &core.app;
        bench_shell::FoundView found = bench_shell::build_main_window(shell, main_window_spec(bench.back_office + "/?luu"));
        if (found.view == nullptr) return EXIT_FAILURE;
        bench.window = found.window;
        bench.view = found.view;
        bench.shell = &shell;
        add_probe(webkit_web_view_get_user_content_manager(found.view));
        g_signal_add_emission_hook(g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW), 0, on_any_message,
                                   nullptr, nullptr);
        g_signal_connect(found.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        shell.run();
        status = bench.status;
    }
    std::filesystem::remove_all(folder);
    return status;
}
