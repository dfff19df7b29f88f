// The receipt print path of the offline order page, in the application's own
// window shell, against a private CUPS server whose queue writes a file: an
// order made on the page from the generated 16 MB spa, then the click on
// "Lưu và in hoá đơn", until the job's document is in the CUPS spool.
// Marks in between: the print window asked for (offline_print), its page
// loaded, its data asked for, print_page called, the job in CUPS, the
// receipt written by the queue. Prints figures; never fails on a time.
// Usage: ondessa-bench-print-path [prints]

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sodium.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/application_main.hpp"
#include "core/app/app_windows.hpp"
#include "core/base/json.hpp"
#include "core/server/settings.hpp"
#include "core/store/offline_data.hpp"
#include "core/store/offline_store.hpp"
#include "linux/platform/cups_printers.hpp"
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
using bench_shell::load_average;
using bench_shell::monotonic_ns;

constexpr std::uint64_t kSeed = 20251214;  // the store benchmark's
constexpr const char* kQueue = "bep";
constexpr const char* kPdfDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
// Like an 80 mm roll printer's driver: any paper up to 80 mm wide.
constexpr const char* kCustomPageSize = R"(
*HWMargins: 0 0 0 0
*MaxMediaWidth: "227"
*MaxMediaHeight: "14400"
*CustomPageSize True: "pop pop pop pop pop"
*ParamCustomPageSize Width: 1 points 36 227
*ParamCustomPageSize Height: 2 points 36 14400
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
)";

// Fills a one-line order in the page: the first item's tile, a technician
// where the line asks for one, the full amount paid; then the bench clicks.
constexpr const char* kFillOrder = R"JS((() => {
  const tile = document.querySelector('#luoi-mat-hang .o-mat-hang');
  if (!tile) return 'no tile';
  tile.click();
  for (const select of document.querySelectorAll('#ngan-tao-don select')) {
    if (select.value === '' && select.options.length > 1) {
      select.value = select.options[1].value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }
  document.getElementById('thu-du').click();
  return 'ok';
})())JS";

struct Print {
    std::int64_t click = 0, asked = 0, loaded = 0, data = 0, print_page = 0, spooled = 0, written = 0, closed = 0;
};

struct Bench {
    int prints = 3;
    int status = EXIT_FAILURE;
    WebKitWebView* main_view = nullptr;
    GtkWindow* main_window = nullptr;
    std::vector<Print> runs;
    std::string spool, output;
    bool started = false;
    guint watchdog = 0;
};

Bench* the_bench = nullptr;

void next_print();

double ms(std::int64_t from, std::int64_t to) { return from && to ? static_cast<double>(to - from) / 1e6 : NAN; }

Print* current() { return the_bench->runs.empty() ? nullptr : &the_bench->runs.back(); }

void stop(const char* why) {
    std::fprintf(stderr, "%s; stopping\n", why);
    gtk_window_destroy(the_bench->main_window);
}

// Every call any view sends, by name; the print window's are its own view's.
gboolean on_any_message(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
    Print* p = current();
    if (n < 2 || p == nullptr || !p->click) return TRUE;
    auto* view = static_cast<WebKitWebView*>(g_value_get_object(&params[0]));
    auto* message = static_cast<WebKitUserMessage*>(g_value_get_object(&params[1]));
    GVariant* parameters = message ? webkit_user_message_get_parameters(message) : nullptr;
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return TRUE;
    const char* command = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, &command, nullptr);
    std::string_view name = command ? command : "";
    std::int64_t now = monotonic_ns();
    if (view == the_bench->main_view) {
        if (name == "offline_print" && !p->asked) p->asked = now;
    } else if (name == "print_page") {
        if (!p->print_page) p->print_page = now;
    } else if (name.starts_with("offline_read") && !p->data) {
        p->data = now;
    }
    return TRUE;
}

gboolean on_any_load(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
    Print* p = current();
    if (n < 2 || p == nullptr || !p->click) return TRUE;
    auto* view = static_cast<WebKitWebView*>(g_value_get_object(&params[0]));
    if (view != the_bench->main_view && g_value_get_enum(&params[1]) == WEBKIT_LOAD_FINISHED && !p->loaded) {
        p->loaded = monotonic_ns();
        // Closed by the application once its job has printed.
        GtkWidget* window = gtk_widget_get_ancestor(GTK_WIDGET(view), GTK_TYPE_WINDOW);
        if (window) {
            g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                                 if (Print* q = current()) q->closed = monotonic_ns();
                                 // The page's own reload after the save settles first.
                                 g_timeout_add_once(1500, [](gpointer) { next_print(); }, nullptr);
                             }),
                             nullptr);
        }
    }
    return TRUE;
}

// The spool's document files and the queue's output, as they are written.
gboolean on_files(gint fd, GIOCondition, gpointer) {
    alignas(inotify_event) char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    std::int64_t now = monotonic_ns();
    for (char* at = buffer; n > 0 && at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        std::string name = event->len ? event->name : "";
        if (Print* p = current(); p && p->click) {
            if (name.starts_with("d") && !p->spooled) p->spooled = now;
            if (name == std::string(kQueue) + ".pdf" && !p->written) p->written = now;
        }
        at += sizeof(inotify_event) + event->len;
    }
    return G_SOURCE_CONTINUE;
}

void click_save_and_print() {
    Print* p = current();
    p->click = monotonic_ns();
    webkit_web_view_evaluate_javascript(the_bench->main_view, "document.getElementById('nut-luu-in').click()", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_filled(GObject* source, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    char* text = value ? jsc_value_to_string(value) : nullptr;
    bool ok = text && std::string_view(text) == "ok";
    g_free(text);
    if (value) g_object_unref(value);
    if (!ok) return stop("the order could not be filled");
    // The form's redraw and a frame go by before the click.
    g_timeout_add_once(500, [](gpointer) { click_save_and_print(); }, nullptr);
}

void print_figures() {
    std::printf("\nClick on \"Lưu và in hoá đơn\" -> ..., ms%*s%5s %9s %9s %9s\n", 18, "", "n", "median", "min",
                "max");
    auto row = [](const char* label, std::int64_t Print::*to) {
        std::vector<double> v;
        for (const Print& p : the_bench->runs) {
            double t = ms(p.click, p.*to);
            if (!std::isnan(t)) v.push_back(t);
        }
        std::printf("  %-50s %5zu %9.1f %9.1f %9.1f\n", label, v.size(), bench_shell::percentile(v, 50),
                    bench_shell::percentile(v, 0), bench_shell::percentile(v, 100));
    };
    row("order saved, print window asked (offline_print)", &Print::asked);
    row("print window's data asked for", &Print::data);
    row("print window's page loaded", &Print::loaded);
    row("print_page called", &Print::print_page);
    row("JOB IN CUPS (document spooled; target 150)", &Print::spooled);
    row("receipt written by the queue", &Print::written);
    row("print window closed", &Print::closed);
}

void next_print() {
    if (static_cast<int>(the_bench->runs.size()) >= the_bench->prints) {
        if (the_bench->watchdog) g_source_remove(the_bench->watchdog);
        print_figures();
        std::printf("\nload average at the end: %s\n", load_average().c_str());
        the_bench->status = EXIT_SUCCESS;
        gtk_window_destroy(the_bench->main_window);
        return;
    }
    // From the second print on, the dialog's "Tạo đơn mới" empties the form.
    if (!the_bench->runs.empty()) {
        webkit_web_view_evaluate_javascript(the_bench->main_view, "document.getElementById('nut-don-moi').click()",
                                            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    the_bench->runs.emplace_back();
    if (the_bench->watchdog) g_source_remove(the_bench->watchdog);
    the_bench->watchdog = g_timeout_add_once(60000, [](gpointer) {
        the_bench->watchdog = 0;
        stop("a print did not finish within 60 s");
    }, nullptr);
    g_timeout_add_once(300, [](gpointer) {
        webkit_web_view_evaluate_javascript(the_bench->main_view, kFillOrder, -1, nullptr, nullptr, nullptr, on_filled,
                                            nullptr);
    }, nullptr);
}

void on_main_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || the_bench->started) return;
    std::string uri = webkit_web_view_get_uri(view);
    if (uri.find(std::string(kOfflinePage)) == std::string::npos) return;
    the_bench->started = true;
    // The working page reads its lists after its first frame: that settles first.
    g_timeout_add_once(3000, [](gpointer) { next_print(); }, nullptr);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// A CUPS server of the bench's own, as the end-to-end printing tests make it.
GPid start_cups(const std::filesystem::path& folder, std::string& spool, std::string& output) {
    const auto conf = folder / "conf";
    for (const char* sub : {"conf/ppd", "spool", "tmp", "log", "out"}) std::filesystem::create_directories(folder / sub);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::permissions(folder / "out", std::filesystem::perms(0777));
    spool = (folder / "spool").string();
    output = (folder / "out").string();
    const std::string socket = (folder / "cups.sock").string();
    write_text(conf / "cupsd.conf", "Listen " + socket +
                                        "\nLogLevel warn\nWebInterface No\nBrowsing No\n<Location />\n  Order "
                                        "allow,deny\n  Allow all\n</Location>\n");
    const std::string tmp = (folder / "tmp").string(), log = (folder / "log").string();
    write_text(conf / "cups-files.conf", "ServerRoot " + conf.string() + "\nRequestRoot " + spool + "\nCacheDir " +
                                             tmp + "\nStateDir " + tmp + "\nTempDir " + tmp + "\nErrorLog " + log +
                                             "/error_log\nAccessLog " + log + "/access_log\nPageLog " + log +
                                             "/page_log\nFileDevice Yes\n");
    write_text(conf / "printers.conf", std::string("<DefaultPrinter ") + kQueue + ">\nDeviceURI file://" + output +
                                           "/" + kQueue + ".pdf\nState Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n");
    std::ifstream driver(kPdfDriver);
    std::string ppd((std::istreambuf_iterator<char>(driver)), std::istreambuf_iterator<char>());
    write_text(conf / "ppd" / (std::string(kQueue) + ".ppd"), ppd + kCustomPageSize);
    setenv("CUPS_SERVER", socket.c_str(), 1);
    const std::string c = (conf / "cupsd.conf").string(), s = (conf / "cups-files.conf").string();
    const char* argv[] = {"cupsd", "-f", "-c", c.c_str(), "-s", s.c_str(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid, &error)) {
        std::fprintf(stderr, "cupsd: %s\n", error->message);
        g_error_free(error);
        return 0;
    }
    linux_platform::CupsPrinters printers;
    for (int i = 0; i < 200; ++i) {
        if (printers.check_queue(kQueue).ready) return pid;
        g_usleep(50000);
    }
    std::fprintf(stderr, "the CUPS server did not come up\n");
    kill(pid, SIGTERM);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    linux_platform::keep_large_blocks_in_heap();  // as the application does
    Bench state_of_bench;
    the_bench = &state_of_bench;
    if (argc > 1) the_bench->prints = std::max(1, std::atoi(argv[1]));
    if (sodium_init() < 0 || !gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return EXIT_FAILURE;
    }
    std::printf("machine: %ld CPUs online, WebKitGTK %u.%u.%u, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(),
                load_average().c_str());

    const std::optional<Path> made = bench_shell::temporary_folder("ondessa-bench-print");
    if (!made) return EXIT_FAILURE;
    const Path folder = *made;
    // A folder of its own, which the scheduler's unprivileged filters can enter.
    const std::optional<Path> cups_folder = bench_shell::temporary_folder("ondessa-bench-cups");
    if (!cups_folder) return EXIT_FAILURE;
    GPid cups = start_cups(*cups_folder, the_bench->spool, the_bench->output);
    if (cups == 0) return EXIT_FAILURE;

    const std::string snapshot = ondessa::bench::full_copy_text(kSeed, ondessa::bench::SpaSize{});
    json::value data = json::parse(snapshot);
    std::printf("snapshot: %zu bytes\n", snapshot.size());
    linux_platform::LinuxPlatform linux_platform;
    Platform platform = linux_platform.platform();
    auto store = bench_shell::throwaway_store(folder, platform);
    if (Status saved = save_data(*store, data, "0901234567"); !saved) {
        std::fprintf(stderr, "saving the snapshot failed: %s\n", saved.error().c_str());
        return EXIT_FAILURE;
    }

    int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The scheduler receives a document elsewhere and moves it into the spool.
    inotify_add_watch(inotify, the_bench->spool.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    inotify_add_watch(inotify, the_bench->output.c_str(), IN_CLOSE_WRITE);
    g_unix_fd_add(inotify, G_IO_IN, on_files, nullptr);

    linux_platform::GlibTasks tasks;
    CurlHttpClient http;
    linux_platform::CupsPrinters printers;
    {
        linux_shell::GtkShell shell(ONDESSA_WEB_EXTENSION_FOLDER);
        ApplicationSettings settings = default_settings();
        settings.receipt_printer = kQueue;
        settings.print_directly = true;
        ApplicationCore core(platform, tasks, folder / "cai-dat.json", settings, store);
        core.state.online = false;  // the page is shown while the server is down
        core.app.printers = &printers;
        join_shell(core, shell, http);  // as the application does

        bench_shell::FoundView found = bench_shell::build_main_window(shell, main_window_spec(local_page_address(kOfflinePage)));
        if (found.view == nullptr) return EXIT_FAILURE;
        the_bench->main_window = found.window;
        the_bench->main_view = found.view;
        g_signal_add_emission_hook(g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW), 0, on_any_message,
                                   nullptr, nullptr);
        g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_any_load, nullptr,
                                   nullptr);
        g_signal_connect(found.view, "load-changed", G_CALLBACK(on_main_load), nullptr);
        shell.run();
    }
    kill(cups, SIGTERM);
    waitpid(cups, nullptr, 0);
    g_spawn_close_pid(cups);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(*cups_folder, ignored);
    return the_bench->status;
}
