// The offline order page on a spa of realistic size, in the application's own
// window shell: the real bridge script and channel, the real dispatcher and an
// offline store holding the generated snapshot. Measures
//   - from readData's answer to the working page painted, over several loads;
//   - per keystroke in the customer and item searches, from the native
//     request to the first frame the window paints after it;
//   - real key presses typed faster than frames (a barcode scanner into the
//     item search, a quick typist into the customer search): how soon each
//     character is handled, the last key painted, and that none was lost.
//   - the memory of the page's web process: its peak and, once the lists are
//     read and the page is idle, what it settles at, per load.
// Prints figures; never fails on a time.
// Usage: ondessa-bench-offline-page [--size-mb N] [loads] [rounds] [transport pairs] [bursts] [WIDTHxHEIGHT]
// --size-mb scales every collection of the spa (16 MB by default, as the
// store benchmark's sizes).
// The window is the application's unmaximised size unless given: without a
// window manager (Xvfb) it is never maximised, as the application asks.

#include <gtk/gtk.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// From GDK's X11 backend, declared here: its header brings in X11's macros,
// which clash with names of the core.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace {

using namespace ondessa;
using bench_shell::load_average;
using bench_shell::monotonic_ns;

constexpr std::uint64_t kSeed = 20251214;  // the store benchmark's
constexpr const char* kMarkChannel = "moc";
constexpr double kMegabytesAtScaleOne = 16;  // the store benchmark's: a spa of SpaSize{} is about 16 MB
// Filled by main from the generated snapshot before the window exists; plan_keys reads it much
// later, once the loads and transports are done.
std::string sample_phone;  // an existing customer's number

// ---- Native timestamps ----

double thread_cpu_ms();

// Every event-loop job the dispatcher posts, timed: the one after the
// readData call is the answer's delivery (envelope, JSON into the page's
// context, reply), all on this thread.
class TimedTasks final : public TaskRunner {
public:
    struct Span {
        std::int64_t start, end;
        double cpu_ms;  // this thread's
    };
    void run_blocking(std::function<void()> job) override { inner_.run_blocking(std::move(job)); }
    void run_in_order(std::function<void()> job) override { inner_.run_in_order(std::move(job)); }
    void run_on_event_loop(std::function<void()> job) override {
        inner_.run_on_event_loop([this, job = std::move(job)] {
            std::int64_t start = monotonic_ns();
            double cpu = thread_cpu_ms();
            job();
            spans.push_back({start, monotonic_ns(), thread_cpu_ms() - cpu});
        });
    }
    std::vector<Span> spans;

private:
    linux_platform::GlibTasks inner_;
};

// Runs in the page world after the bridge, at document start: marks to the
// native side, and the keystroke driver.
constexpr const char* kPageProbe = R"JS(
(function () {
  const handler = window.webkit.messageHandlers.moc;
  const post = handler.postMessage.bind(handler);
  const now = performance.now.bind(performance);
  const mark = (name, x) => post({ name: name, t: now(), x: x || 0 });
  const afterFrame = (done) => requestAnimationFrame(() => {
    const raf = now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done(raf);
    channel.port2.postMessage(0);
  });

  // The first fulfilment carrying the offline data is when the answer
  // reached the page; the hook leaves once it has seen it.
  const then = Promise.prototype.then;
  Promise.prototype.then = function (ok, bad) {
    if (typeof ok === 'function') {
      const inner = ok;
      ok = function (v) {
        if (v && typeof v === 'object' && 'du_lieu' in v && Promise.prototype.then !== then) {
          Promise.prototype.then = then;
          mark('data');
        }
        return inner.apply(this, arguments);
      };
    }
    return then.call(this, ok, bad);
  };

  // Mutation records arrive after the script that showed the page has run.
  new MutationObserver(function (records, observer) {
    const page = document.getElementById('trang');
    if (!page || page.classList.contains('an')) return;
    observer.disconnect();
    mark('drawn', document.querySelectorAll('#luoi-mat-hang .o-mat-hang').length);
    afterFrame(() => mark('frame'));
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });

  // The same answer through a bare script-message channel, for comparison:
  // as an object built from JSON, or as one string the page parses.
  window.__benchTransport = function (channel) {
    const h = window.webkit.messageHandlers[channel];
    const t0 = now();
    h.postMessage({}).then((env) => {
      const t1 = now();
      const value = typeof env === 'string' ? JSON.parse(env).value : env.value;
      const t2 = now();
      post({ name: 'tdone', t: t2, x: t1 - t0, parse: t2 - t1, n: value.du_lieu.khach.length });
    });
  };

  // A burst of real key presses into a search box: each trusted input
  // event is marked, after the page's own handler, with the text so far.
  const burstBoxes = new Set();
  window.__benchBurst = function (id) {
    const box = document.getElementById(id);
    if (!burstBoxes.has(box)) {
      burstBoxes.add(box);
      box.addEventListener('input', (event) => { if (event.isTrusted) post({ name: 'typed', t: now(), v: box.value }); });
    }
    box.focus();
    box.value = '';
    box.dispatchEvent(new InputEvent('input', { bubbles: true }));
    afterFrame(() => mark('bready'));
  };

  // One keystroke's effect: the box's new text and its input event.
  window.__benchKey = function (id, text) {
    const box = document.getElementById(id);
    mark('kin');
    const t0 = now();
    box.value = text;
    box.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text.slice(-1) || null }));
    const t1 = now();
    afterFrame((raf) => post({ name: 'kdone', t: now(), x: t1 - t0, raf: raf - t0, total: now() - t0 }));
  };
})();
)JS";

struct Load {
    std::int64_t call = 0, answer = 0, sent = 0, data = 0, drawn = 0, frame = 0, paint = 0;
    double page_data = NAN, page_drawn = NAN;
    // A customer's phone typed as soon as the window has painted the page:
    // what the page still reads or builds then, that keystroke waits for.
    std::int64_t early_start = 0, early_in = 0, early_done = 0, early_paint = 0;
    int tiles = 0;
    double reply_cpu = NAN;  // the shell's thread, answer ready -> reply sent
    double cpu_start = NAN, cpu_data = NAN, cpu_drawn = NAN, cpu_end = NAN;  // web processes
    // The page's web process, KiB: its peak during this load (the peak of its
    // whole life where the kernel would not reset it), then settled.
    long peak_kib = 0, settled_kib = 0, anon_kib = 0, shmem_kib = 0;
    bool peak_of_load = false;
    double settle_ms = NAN;  // from the window painted to idle
};

// One planned change of a search box and what was measured for it. The text is the whole content
// of the box, not the added character. "in" is when the page's first mark arrived, before it
// touched the box; "done" is when its last message arrived, after the frame.
struct Key {
    std::string field, text;
    int round = 0;
    std::int64_t start = 0, in = 0, done = 0, paint = 0;
    // Both are on the page's clock: handler covers only the dispatch of the input event,
    // page_total runs from the same start until the task after the next animation frame.
    double handler = NAN, page_total = NAN;
    double cpu_start = NAN, cpu_end = NAN;  // web processes
};

// Typed by xdotool with no delay: a barcode scanner's 13 digits into the
// item search, a quick typist's name and phone into the customer search.
struct BurstKind {
    const char* field;
    const char* text;
};
constexpr BurstKind kBurstKinds[] = {
    {"tim-mat-hang", "8934567890128"},
    {"tim-khach", "tran nguyen thi thanh huong 0901 397 067"},
};

struct Burst {
    const BurstKind* kind = nullptr;
    std::vector<std::int64_t> keys;   // each key press as the window got it
    std::vector<std::int64_t> typed;  // when each input event reached the native side
    std::string value;                // the box's text after the last one
    std::int64_t paint = 0;           // the first paint after the last one
};

// One request over a bare channel. The start, done and reply_wall figures are wall time, and
// make_cpu is a part of reply_cpu because both count from the same reading.
struct Transport {
    bool as_string = false;
    std::int64_t start = 0, done = 0;
    double reply_wall = NAN, reply_cpu = NAN;  // the handler, on the shell's thread
    double make_cpu = NAN;                     // of which making the JS value
    double cpu_start = NAN, cpu_end = NAN;     // web processes
    double page_wait = NAN, page_parse = NAN;  // page clock
};

struct Bench {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    TimedTasks* tasks = nullptr;
    int loads = 5, rounds = 10, transport_pairs = 3, burst_count = 3;
    // Stays a failure until next_step has printed the figures, so a window destroyed early, by a
    // watchdog or an error, makes the program exit with a failure.
    int status = EXIT_FAILURE;

    std::vector<Load> load_runs;
    std::vector<Key> keys;
    std::vector<Transport> transports;
    std::size_t next_transport = 0;
    std::string page_object;  // readData's answer, as the store makes it
    std::size_t next_key = 0;
    bool in_keys = false;
    std::vector<Burst> bursts;
    std::size_t burst_next = 0;
    int typed_late = 0;  // input events after the bursts ended
    double idle_start = NAN, idle_cpu = NAN, idle_later_cpu = NAN;  // web processes, 3 s each
    bool in_bursts = false;
    // Appended for each after-paint signal and never trimmed. The clock is monotonic, so the list
    // is in ascending order, which first_paint_after relies on.
    std::vector<std::int64_t> paints;
    // GLib source id of the one pending timeout, or 0. A callback that fires must set it to 0
    // itself, because removing a source that no longer exists makes GLib complain.
    guint watchdog = 0;
    bool setup_done = false;
};

// Set at the top of main to an object on its stack. The GLib callbacks take no user data and reach
// the state through this pointer.
Bench* the_bench = nullptr;

void next_step();

// A missing end, stored as 0, gives NAN, which print_row later drops instead of showing a huge or
// negative time. Otherwise nanoseconds become milliseconds: 2'000'000 to 3'500'000 gives 1.5.
double ms(std::int64_t from, std::int64_t to) {
    return from && to ? static_cast<double>(to - from) / 1e6 : NAN;
}

// CPU time of this process's web processes, all threads, in ms.
double web_cpu_ms() {
    long ticks = 0;
    for (const bench_shell::Proc& p : bench_shell::web_processes()) ticks += p.ticks;
    return bench_shell::ticks_to_ms(ticks);
}

struct Memory {
    long pid = 0, peak_kib = 0, rss_kib = 0, anon_kib = 0, shmem_kib = 0;
};

Memory memory_of(long pid) {
    Memory m{pid};
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::sscanf(line, "VmHWM: %ld", &m.peak_kib);
        std::sscanf(line, "VmRSS: %ld", &m.rss_kib);
        std::sscanf(line, "RssAnon: %ld", &m.anon_kib);
        std::sscanf(line, "RssShmem: %ld", &m.shmem_kib);
    }
    std::fclose(f);
    return m;
}

// The page's web process: of this process's web processes, the largest.
Memory page_process_memory() {
    Memory largest;
    for (const bench_shell::Proc& p : bench_shell::web_processes()) {
        Memory m = memory_of(p.pid);
        if (m.rss_kib > largest.rss_kib) largest = m;
    }
    return largest;
}

// Starts a new peak for each web process; false where the kernel refuses.
bool reset_peaks() {
    bool all = true;
    for (const bench_shell::Proc& p : bench_shell::web_processes()) {
        FILE* f = std::fopen(("/proc/" + std::to_string(p.pid) + "/clear_refs").c_str(), "w");
        all = f != nullptr && std::fputs("5", f) >= 0 && all;
        if (f != nullptr && std::fclose(f) != 0) all = false;
    }
    return all;
}

double thread_cpu_ms() {
    // Counts the calling thread only, so both readings of a difference must be taken on the same
    // thread.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Strictly later than t, and 0 when there is none yet, which callers take as "ask again later".
// The first hit is the earliest because paints is in ascending order.
std::int64_t first_paint_after(std::int64_t t) {
    for (std::int64_t p : the_bench->paints) {
        if (p > t) return p;
    }
    return 0;
}

// Paints come from GTK; which step they finish is decided when both the
// step's marks and a later paint are in.
void on_after_paint(GdkFrameClock*, gpointer) { the_bench->paints.push_back(monotonic_ns()); }

// A step ends when its last mark is in and a paint followed its start, or
// some time after that mark without one.
void check_step();
void settle_load();

// Ends the current step: its watchdog goes first, so it cannot fire during the pause and destroy
// the window although the step succeeded. The pause also lets leftover work of the page settle
// before the next measurement.
void schedule_next(guint delay_ms) {
    if (the_bench->watchdog) g_source_remove(the_bench->watchdog);
    the_bench->watchdog = 0;
    g_timeout_add_once(delay_ms, [](gpointer) { next_step(); }, nullptr);
}

// Replaces a pending watchdog, so at most one limit runs at a time and it belongs to the newest
// step. When it fires, the status is left at failure and no figures are printed.
void arm_watchdog(guint after_ms) {
    if (the_bench->watchdog) g_source_remove(the_bench->watchdog);
    the_bench->watchdog = g_timeout_add_once(after_ms, [](gpointer) {
        the_bench->watchdog = 0;
        std::fprintf(stderr, "a step got no answer from the page; stopping\n");
        gtk_window_destroy(the_bench->window);
    }, nullptr);
}

void check_step() {
    std::int64_t now = monotonic_ns();
    if (the_bench->in_bursts) {
        Burst& b = the_bench->bursts.back();
        if (b.typed.size() < std::strlen(b.kind->text)) return;  // the watchdog ends a burst that stalls
        b.paint = first_paint_after(b.typed.back());
        if (!b.paint && now - b.typed.back() < 1'000'000'000) {
            g_timeout_add_once(10, [](gpointer) { check_step(); }, nullptr);
            return;
        }
        schedule_next(1000);
        return;
    }
    if (!the_bench->in_keys) {
        Load& l = the_bench->load_runs.back();
        if (!l.frame) return;
        if (!l.early_start) {
            l.paint = first_paint_after(l.drawn);
            if (!l.paint && now - l.frame < 3'000'000'000) {
                g_timeout_add_once(20, [](gpointer) { check_step(); }, nullptr);
                return;
            }
            l.cpu_end = web_cpu_ms();
            l.early_start = monotonic_ns();
            webkit_web_view_evaluate_javascript(the_bench->view, "__benchKey('tim-khach','0901')", -1, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            arm_watchdog(5000);
            return;
        }
        if (!l.early_done) return;
        l.early_paint = first_paint_after(l.early_in);
        if (!l.early_paint && now - l.early_done < 1'000'000'000) {
            g_timeout_add_once(10, [](gpointer) { check_step(); }, nullptr);
            return;
        }
        settle_load();
        return;
    }
    Key& k = the_bench->keys[the_bench->next_key - 1];
    if (!k.done) return;
    k.paint = first_paint_after(k.in);
    if (!k.paint && now - k.done < 1'000'000'000) {
        g_timeout_add_once(10, [](gpointer) { check_step(); }, nullptr);
        return;
    }
    k.cpu_end = web_cpu_ms();
    schedule_next(60);  // a quick typist's gap between keys
}

// Waits for the page's web process to go idle (the lists read, the search
// texts built, what the engine collects by itself collected), then takes
// its memory and goes on.
void settle_load() {
    if (the_bench->watchdog) g_source_remove(the_bench->watchdog);
    the_bench->watchdog = 0;
    struct Watch {
        double cpu;
        int quiet;
        std::int64_t start;
    };
    g_timeout_add(250, [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        const double cpu = web_cpu_ms();
        w->quiet = cpu - w->cpu <= 10 ? w->quiet + 1 : 0;  // one tick at most
        w->cpu = cpu;
        const std::int64_t now = monotonic_ns();
        if (w->quiet < 8 && now - w->start < 60'000'000'000) return G_SOURCE_CONTINUE;
        Load& l = the_bench->load_runs.back();
        const Memory m = page_process_memory();
        l.peak_kib = std::max(l.peak_kib, m.peak_kib);
        l.settled_kib = m.rss_kib;
        l.anon_kib = m.anon_kib;
        l.shmem_kib = m.shmem_kib;
        l.settle_ms = ms(l.paint, now) - 2000;  // less the quiet time waited for
        delete w;
        next_step();
        return G_SOURCE_REMOVE;
    }, new Watch{web_cpu_ms(), 0, monotonic_ns()});
}

// The window gets the keyboard, then xdotool types the text at once.
void type_burst() {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(the_bench->window));
    const std::string window = std::to_string(gdk_x11_surface_get_xid(surface));
    const char* argv[] = {"xdotool", "windowfocus", "--sync", window.c_str(), "type", "--delay", "0",
                          the_bench->bursts.back().kind->text,
                          nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &error)) {
        std::fprintf(stderr, "xdotool: %s\n", error->message);
        g_error_free(error);
        gtk_window_destroy(the_bench->window);
        return;
    }
    // Keys still queued after this long show as missing in the figures.
    if (the_bench->watchdog) g_source_remove(the_bench->watchdog);
    the_bench->watchdog = g_timeout_add_once(15000, [](gpointer) {
        the_bench->watchdog = 0;
        next_step();
    }, nullptr);
}

void on_mark(WebKitUserContentManager*, JSCValue* message, gpointer) {
    std::int64_t at = monotonic_ns();
    auto number = [&](const char* name) {
        JSCValue* v = jsc_value_object_get_property(message, name);
        double out = jsc_value_is_number(v) ? jsc_value_to_double(v) : NAN;
        g_object_unref(v);
        return out;
    };
    JSCValue* raw = jsc_value_object_get_property(message, "name");
    char* text = jsc_value_to_string(raw);
    std::string name = text ? text : "";
    g_free(text);
    g_object_unref(raw);

    if (name == "tdone" && the_bench->next_transport > 0) {
        Transport& t = the_bench->transports[the_bench->next_transport - 1];
        t.done = at;
        t.cpu_end = web_cpu_ms();
        t.page_wait = number("x");
        t.page_parse = number("parse");
        schedule_next(500);
        return;
    }
    if (name == "typed" && !the_bench->in_bursts) {
        ++the_bench->typed_late;
        return;
    }
    if (the_bench->in_bursts) {
        if (name == "bready") {
            type_burst();
        } else if (name == "typed") {
            Burst& b = the_bench->bursts.back();
            b.typed.push_back(at);
            JSCValue* value = jsc_value_object_get_property(message, "v");
            char* typed = jsc_value_to_string(value);
            b.value = typed ? typed : "";
            g_free(typed);
            g_object_unref(value);
            check_step();
        }
        return;
    }
    if (!the_bench->in_keys && !the_bench->load_runs.empty()) {
        Load& l = the_bench->load_runs.back();
        if (name == "data") {
            l.data = at;
            l.page_data = number("t");
            l.cpu_data = web_cpu_ms();
        } else if (name == "drawn") {
            l.drawn = at;
            l.page_drawn = number("t");
            l.tiles = static_cast<int>(number("x"));
            l.cpu_drawn = web_cpu_ms();
        } else if (name == "frame") {
            l.frame = at;
            check_step();
        } else if (name == "kin") {
            l.early_in = at;
        } else if (name == "kdone") {
            l.early_done = at;
            check_step();
        }
    } else if (the_bench->in_keys && the_bench->next_key > 0) {
        Key& k = the_bench->keys[the_bench->next_key - 1];
        if (name == "kin") {
            k.in = at;
        } else if (name == "kdone") {
            k.done = at;
            k.handler = number("x");
            k.page_total = number("total");
            check_step();
        }
    }
}

// Serves both channels. The form of the answer follows from the transport in flight, not from the
// channel name, so next_step must pick the channel from the same as_string flag.
gboolean on_transport(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    Transport& t = the_bench->transports[the_bench->next_transport - 1];
    std::int64_t start = monotonic_ns();
    double cpu = thread_cpu_ms();
    // Both forms start from the same text, and building it counts in both. The page then reads
    // "value", either directly or after parsing.
    std::string envelope = "{\"ok\":true,\"value\":" + the_bench->page_object + "}";
    JSCContext* context = jsc_value_get_context(message);
    // The string is left for the page to parse, while the other form parses the JSON here, on the
    // shell's thread. That difference is what the two groups of figures compare.
    JSCValue* value = t.as_string ? jsc_value_new_string(context, envelope.c_str())
                                  : jsc_value_new_from_json(context, envelope.c_str());
    t.make_cpu = thread_cpu_ms() - cpu;
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    t.reply_cpu = thread_cpu_ms() - cpu;
    t.reply_wall = ms(start, monotonic_ns());
    // Tells WebKit that the message is answered.
    return TRUE;
}

// The readData call as it reaches the window (a hook runs before the
// shell's handler, which ends the emission).
gboolean on_any_message(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
    // TRUE keeps the hook installed, so uninteresting messages return it as well; FALSE would
    // remove the hook for all later loads.
    if (n < 2 || the_bench->in_keys || the_bench->load_runs.empty()) return TRUE;
    auto* message = static_cast<WebKitUserMessage*>(g_value_get_object(&params[1]));
    GVariant* parameters = message ? webkit_user_message_get_parameters(message) : nullptr;
    // The type is checked before unpacking because g_variant_get requires a matching format.
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return TRUE;
    const char* command = nullptr;
    // The & borrows the string from the variant, so nothing is freed; it is compared while the
    // message is still alive. The null pointers skip the first and third strings.
    g_variant_get(parameters, "(&s&s&s)", nullptr, &command, nullptr);
    if (g_strcmp0(command, "offline_read_data") == 0) the_bench->load_runs.back().call = monotonic_ns();
    return TRUE;
}

// Lays out all keystrokes in advance, round by round. "0901" becomes "0", "09", "090", "0901" and
// then "". With a ten-digit sample number the seven words give 37 characters and 7 clearings, so
// 44 keys a round and 440 in the default ten rounds.
void plan_keys() {
    struct Word {
        const char* field;
        std::string text;
    };
    const std::vector<Word> words = {
        {"tim-khach", "0901"}, {"tim-khach", "nguyen"}, {"tim-khach", "lan"}, {"tim-khach", sample_phone}  /* typed digit by digit, as at the desk */,
        {"tim-mat-hang", "massage"}, {"tim-mat-hang", "goi"}, {"tim-mat-hang", "dv12"},
    };
    for (int r = 0; r < the_bench->rounds; ++r) {
        for (const Word& w : words) {
            // Characters, not bytes: every word here is ASCII.
            for (std::size_t i = 1; i <= w.text.size(); ++i) the_bench->keys.push_back({w.field, w.text.substr(0, i), r});
            the_bench->keys.push_back({w.field, "", r});  // cleared again
        }
    }
}

void press(Key& k) {
    // The text goes between single quotes without escaping, so words added to plan_keys must
    // contain no quote, backslash or line break.
    std::string script = "__benchKey('" + k.field + "','" + k.text + "')";
    // Read before the start time: walking /proc takes a while and would otherwise count as part of
    // the keystroke.
    k.cpu_start = web_cpu_ms();
    k.start = monotonic_ns();
    webkit_web_view_evaluate_javascript(the_bench->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    arm_watchdog(5000);
}

void print_row(const char* label, const std::vector<double>& v) {
    const std::vector<double> kept = bench_shell::without_missing(v);
    if (kept.empty()) {
        std::printf("  %-52s %5s\n", label, "-");
        return;
    }
    std::printf("  %-52s %5zu %9.1f %9.1f %9.1f\n", label, kept.size(), bench_shell::percentile(kept, 50),
                bench_shell::percentile(kept, 90), bench_shell::percentile(kept, 100));
}

void print_figures() {
    std::printf("\nWorking page after readData (%zu loads), ms%*s%5s %9s %9s %9s\n", the_bench->load_runs.size(), 14, "",
                "n", "median", "p90", "max");
    std::vector<double> store, deliver, transfer, page, paint, total, from_page, page_clock, early;
    int tiles = 0;
    for (const Load& l : the_bench->load_runs) {
        store.push_back(ms(l.call, l.answer));
        deliver.push_back(ms(l.answer, l.sent));
        transfer.push_back(ms(l.sent, l.data));
        page.push_back(ms(l.data, l.drawn));
        page_clock.push_back(l.page_drawn - l.page_data);
        paint.push_back(ms(l.drawn, l.paint));
        total.push_back(ms(l.answer, l.paint));
        from_page.push_back(ms(l.data, l.paint));
        early.push_back(ms(l.early_start, l.early_paint));
        tiles = l.tiles;
    }
    print_row("call -> answer ready (store read, worker thread)", store);
    print_row("answer ready -> reply sent (shell, UI thread)", deliver);
    print_row("reply sent -> page has the data (IPC, decode)", transfer);
    print_row("page has the data -> page built (page script)", page);
    print_row("  the same on the page's clock", page_clock);
    print_row("page built -> window painted", paint);
    print_row("ANSWER READY -> WORKING PAGE PAINTED (target 300)", total);
    print_row("page has the data -> working page painted", from_page);
    print_row("once painted, a customer search typed -> painted", early);
    std::printf("  item tiles in the grid when built: %d\n", tiles);
    std::vector<double> reply_cpu, load_cpu, page_cpu, paint_cpu;
    for (const Load& l : the_bench->load_runs) {
        reply_cpu.push_back(l.reply_cpu);
        load_cpu.push_back(l.cpu_data - l.cpu_start);
        page_cpu.push_back(l.cpu_drawn - l.cpu_data);
        paint_cpu.push_back(l.cpu_end - l.cpu_drawn);
    }
    std::printf("  CPU time, ms (not inflated by other load on the machine)\n");
    print_row("shell thread: answer ready -> reply sent", reply_cpu);
    print_row("web process: load start -> page has the data", load_cpu);
    print_row("web process: page has the data -> page built", page_cpu);
    print_row("web process: page built -> window painted", paint_cpu);

    std::printf("\nThe page's web process, MiB (peak: VmHWM; settled: VmRSS once idle)%*s%5s %9s %9s %9s\n", 3, "",
                "n", "median", "p90", "max");
    std::vector<double> peak, settled, anon, shmem, settle;
    bool peak_of_load = true;
    for (const Load& l : the_bench->load_runs) {
        if (!l.settled_kib) continue;
        peak.push_back(static_cast<double>(l.peak_kib) / 1024);
        settled.push_back(static_cast<double>(l.settled_kib) / 1024);
        anon.push_back(static_cast<double>(l.anon_kib) / 1024);
        shmem.push_back(static_cast<double>(l.shmem_kib) / 1024);
        settle.push_back(l.settle_ms);
        peak_of_load = peak_of_load && l.peak_of_load;
    }
    print_row(peak_of_load ? "peak during the load" : "peak so far (the kernel kept the process's)", peak);
    print_row("settled", settled);
    print_row("  of which anonymous", anon);
    print_row("  of which shared (mapped answers)", shmem);
    print_row("window painted -> idle, ms", settle);
    std::printf("  per load, peak / settled:");
    for (std::size_t i = 0; i < peak.size(); ++i) std::printf(" %.0f/%.0f", peak[i], settled[i]);
    std::printf("; load average %s\n", load_average().c_str());

    std::printf("\nThe same answer through a bare channel, ms%*s%5s %9s %9s %9s\n", 21, "", "n", "median", "p90",
                "max");
    for (bool as_string : {false, true}) {
        std::vector<double> wall, handler_cpu, make_cpu, web_cpu, parse;
        for (const Transport& t : the_bench->transports) {
            if (t.as_string != as_string) continue;
            wall.push_back(ms(t.start, t.done));
            handler_cpu.push_back(t.reply_cpu);
            make_cpu.push_back(t.make_cpu);
            web_cpu.push_back(t.cpu_end - t.cpu_start);
            parse.push_back(t.page_parse);
        }
        std::printf("  %s\n", as_string ? "as one JSON string, JSON.parse in the page" : "as an object built from JSON (the earlier script-message channel)");
        print_row("request -> page holds the value (wall)", wall);
        print_row("handler CPU (shell's thread)", handler_cpu);
        print_row(as_string ? "  of which jsc_value_new_string" : "  of which jsc_value_new_from_json", make_cpu);
        print_row("web process CPU", web_cpu);
        if (as_string) print_row("of which JSON.parse (page clock)", parse);
    }

    std::printf("\nKeystroke -> window painted, ms (target 50); %d rounds, first keystroke of a search "
                "shown apart%*s%5s %9s %9s %9s\n",
                the_bench->rounds, 1, "", "n", "median", "p90", "max");
    std::map<std::string, std::vector<double>> by_text, handler_by_text;
    std::map<std::string, std::vector<double>> by_field, handler_by_field;
    std::map<std::string, double> cpu_by_field;
    std::map<std::string, std::vector<double>> main_thread_by_field;
    std::vector<std::string> order;
    int unpainted = 0;
    std::map<std::string, bool> seen_field;
    for (const Key& k : the_bench->keys) {
        if (!k.start) continue;
        double t = ms(k.start, k.paint);
        if (!k.paint) ++unpainted;
        std::string label = k.field + " \"" + k.text + "\"";
        if (!seen_field[k.field]) {
            seen_field[k.field] = true;
            std::printf("  first keystroke in %-14s: %.1f ms (page handler %.0f ms)\n", k.field.c_str(), t,
                        k.handler);
            continue;
        }
        if (!by_text.count(label)) order.push_back(label);
        by_text[label].push_back(t);
        handler_by_text[label].push_back(k.handler);
        by_field[k.field].push_back(t);
        cpu_by_field[k.field] += k.cpu_end - k.cpu_start;
        main_thread_by_field[k.field].push_back(k.page_total);
        handler_by_field[k.field].push_back(k.handler);
    }
    for (const std::string& label : order) print_row(label.c_str(), by_text[label]);
    std::printf("  all keystrokes\n");
    for (auto& [field, v] : by_field) print_row(field.c_str(), v);
    std::printf("  web process CPU per keystroke, mean (10 ms ticks summed)\n");
    for (auto& [field, v] : by_field) {
        std::printf("  %-52s %5zu %9.1f\n", field.c_str(), v.size(), cpu_by_field[field] / static_cast<double>(v.size()));
    }
    std::printf("  of which the page's input handler (page clock, whole ms)\n");
    for (auto& [field, v] : handler_by_field) print_row(field.c_str(), v);
    std::printf("  the page's thread, input -> frame rendered there (page clock, whole ms)\n");
    for (auto& [field, v] : main_thread_by_field) print_row(field.c_str(), v);
    std::printf("  for the slowest texts, the input handler\n");
    for (const std::string& label : order) {
        if (bench_shell::percentile(handler_by_text[label], 50) >= 5) print_row(label.c_str(), handler_by_text[label]);
    }
    if (unpainted) std::printf("  %d keystrokes saw no paint within 1 s (left out)\n", unpainted);

    for (const BurstKind& kind : kBurstKinds) {
        const std::size_t length = std::strlen(kind.text);
        std::printf("\nA burst of %zu key presses typed at once into %s, ms%*s%5s %9s %9s %9s\n", length, kind.field,
                    40, "", "n", "median", "p90", "max");
        std::vector<double> last_handled, painted, last_key, within;
        int incomplete = 0, wrong = 0;
        for (const Burst& b : the_bench->bursts) {
            if (b.kind != &kind) continue;
            if (b.value != kind.text) ++wrong;
            if (b.typed.size() < length) {
                ++incomplete;
                continue;
            }
            last_handled.push_back(ms(b.typed.front(), b.typed.back()));
            painted.push_back(ms(b.typed.front(), b.paint));
            if (!b.keys.empty()) last_key.push_back(ms(b.keys.back(), b.paint));
            within.push_back(static_cast<double>(std::count_if(b.typed.begin(), b.typed.end(), [&](std::int64_t t) {
                return t - b.typed.front() <= 500'000'000;
            })));
        }
        print_row("first character handled -> last handled", last_handled);
        print_row("first character handled -> all painted", painted);
        print_row("LAST KEY PRESSED -> PAINTED (target 33)", last_key);
        print_row("characters handled within 500 ms (count)", within);
        if (incomplete) std::printf("  %d bursts did not arrive whole (left out)\n", incomplete);
        std::printf("  bursts whose box ended with exactly the typed text: %d of %d\n",
                    static_cast<int>(last_handled.size()) + incomplete - wrong,
                    static_cast<int>(last_handled.size()) + incomplete);
    }
}

void next_step() {
    if (static_cast<int>(the_bench->load_runs.size()) < the_bench->loads) {
        // Answer spans are matched to loads later; a fresh load each time.
        the_bench->load_runs.emplace_back();
        the_bench->load_runs.back().cpu_start = web_cpu_ms();
        the_bench->load_runs.back().peak_of_load = reset_peaks();
        std::string address = local_page_address(kOfflinePage);
        webkit_web_view_load_uri(the_bench->view, address.c_str());
        arm_watchdog(120000);
        return;
    }
    if (the_bench->transports.empty()) {
        for (int i = 0; i < 2 * the_bench->transport_pairs; ++i) the_bench->transports.push_back({i % 2 == 1});
    }
    if (the_bench->next_transport < the_bench->transports.size()) {
        Transport& t = the_bench->transports[the_bench->next_transport++];
        t.cpu_start = web_cpu_ms();
        t.start = monotonic_ns();
        std::string script = std::string("__benchTransport('") + (t.as_string ? "vong-chuoi" : "vong-json") + "')";
        webkit_web_view_evaluate_javascript(the_bench->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
        arm_watchdog(120000);
        return;
    }
    if (!the_bench->in_keys) {
        the_bench->in_keys = true;
        plan_keys();
    }
    if (the_bench->next_key < the_bench->keys.size()) {
        press(the_bench->keys[the_bench->next_key++]);
        return;
    }
    // Each kind of burst `burst_count` times, taking turns.
    if (the_bench->bursts.size() < static_cast<std::size_t>(the_bench->burst_count) * std::size(kBurstKinds)) {
        the_bench->in_bursts = true;
        the_bench->bursts.emplace_back();
        the_bench->bursts.back().kind = &kBurstKinds[the_bench->burst_next++ % std::size(kBurstKinds)];
        std::string script = std::string("__benchBurst('") + the_bench->bursts.back().kind->field + "')";
        webkit_web_view_evaluate_javascript(the_bench->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
        arm_watchdog(5000);
        return;
    }
    // The page left alone after the bursts, the box still focused: what the
    // web processes spend when nothing changes, in two spans of 3 s.
    if (std::isnan(the_bench->idle_start)) {
        the_bench->in_bursts = false;
        the_bench->idle_start = web_cpu_ms();
        schedule_next(3000);
        return;
    }
    if (std::isnan(the_bench->idle_cpu)) {
        the_bench->idle_cpu = web_cpu_ms() - the_bench->idle_start;
        the_bench->idle_start = web_cpu_ms();
        schedule_next(3000);
        return;
    }
    the_bench->idle_later_cpu = web_cpu_ms() - the_bench->idle_start;
    if (the_bench->watchdog) g_source_remove(the_bench->watchdog);
    the_bench->watchdog = 0;
    // Each load's answer is the first event-loop job after its call.
    for (Load& l : the_bench->load_runs) {
        for (const TimedTasks::Span& s : the_bench->tasks->spans) {
            if (s.start > l.call) {
                l.answer = s.start;
                l.sent = s.end;
                l.reply_cpu = s.cpu_ms;
                break;
            }
        }
    }
    print_figures();
    std::printf("\nweb process CPU while the page sits idle after the bursts, ms per second: %.1f in the first 3 s, "
                "%.1f in the next 3 s\n", the_bench->idle_cpu / 3.0, the_bench->idle_later_cpu / 3.0);
    std::printf("characters typed after the bursts ended: %d\n", the_bench->typed_late);
    std::printf("\nload average at the end: %s\n", load_average().c_str());
    the_bench->status = EXIT_SUCCESS;
    gtk_window_destroy(the_bench->window);
}

gboolean on_key_pressed(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer) {
    if (the_bench->in_bursts && !the_bench->bursts.empty()) the_bench->bursts.back().keys.push_back(monotonic_ns());
    return FALSE;
}

void on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || the_bench->setup_done) return;
    the_bench->setup_done = true;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(the_bench->window));
    if (clock == nullptr) {
        std::fprintf(stderr, "the window has no frame clock\n");
        gtk_window_destroy(the_bench->window);
        return;
    }
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    // Key presses as the window gets them, before the view does.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), nullptr);
    gtk_widget_add_controller(GTK_WIDGET(the_bench->window), keys);
    std::printf("view: %dx%d px\n", gtk_widget_get_width(GTK_WIDGET(view)), gtk_widget_get_height(GTK_WIDGET(view)));
    std::fflush(stdout);
    next_step();
}

}  // namespace

int main(int argc, char** argv) {
    linux_platform::keep_large_blocks_in_heap();  // as the application does
    Bench state_of_bench;
    the_bench = &state_of_bench;
    double size_mb = 16;
    std::vector<char*> positional{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size-mb") == 0 && i + 1 < argc) {
            size_mb = std::atof(argv[++i]);
            if (!(size_mb > 0)) {
                std::fprintf(stderr, "--size-mb: a size in MB, for example 64\n");
                return EXIT_FAILURE;
            }
        } else {
            positional.push_back(argv[i]);
        }
    }
    argc = static_cast<int>(positional.size());
    argv = positional.data();
    if (argc > 1) the_bench->loads = std::max(1, std::atoi(argv[1]));
    if (argc > 2) the_bench->rounds = std::max(1, std::atoi(argv[2]));
    if (argc > 3) the_bench->transport_pairs = std::max(0, std::atoi(argv[3]));
    if (argc > 4) the_bench->burst_count = std::max(0, std::atoi(argv[4]));
    int window_width = 0, window_height = 0;
    if (argc > 5 && (std::sscanf(argv[5], "%dx%d", &window_width, &window_height) != 2 || window_width < 1 ||
                     window_height < 1)) {
        std::fprintf(stderr, "window size: WIDTHxHEIGHT, for example 1920x1050\n");
        return EXIT_FAILURE;
    }
    if (sodium_init() < 0 || !gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return EXIT_FAILURE;
    }
    std::printf("machine: %ld CPUs online, WebKitGTK %u.%u.%u, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(),
                load_average().c_str());

    const std::string snapshot = ondessa::bench::full_copy_text(kSeed, ondessa::bench::SpaSize{}.scaled(size_mb / kMegabytesAtScaleOne));
    json::value data = json::parse(snapshot);
    const json::array& customers = data.at("khach").as_array();
    // Somebody from the last third, so the search walks most of the list.
    sample_phone = std::string(customers[customers.size() * 3 / 4].at("so_dien_thoai").as_string());
    std::printf("snapshot: %zu bytes; %zu customers, %zu items\n", snapshot.size(), customers.size(),
                data.at("mat_hang").as_array().size());

    const std::optional<Path> made = bench_shell::temporary_folder("ondessa-bench-offline");
    if (!made) return EXIT_FAILURE;
    const Path folder = *made;
    linux_platform::LinuxPlatform linux_platform;
    Platform platform = linux_platform.platform();
    auto store = bench_shell::throwaway_store(folder, platform);
    if (Status saved = save_data(*store, data, "0901234567"); !saved) {
        std::fprintf(stderr, "saving the snapshot failed: %s\n", saved.error().c_str());
        return EXIT_FAILURE;
    }

    the_bench->page_object = page_object_json(*store, platform.machine, ConnectionFlags{false, false}).value();

    TimedTasks tasks;
    the_bench->tasks = &tasks;
    CurlHttpClient http;
    int status = EXIT_FAILURE;
    {
        linux_shell::GtkShell shell(ONDESSA_WEB_EXTENSION_FOLDER);
        ApplicationCore core(platform, tasks, folder / "cai-dat.json", default_settings(), store);
        core.state.online = false;      // the page is shown while the server is down
        join_shell(core, shell, http);  // as the application does

        // The setup page first: the probe is in place before the offline page loads.
        WindowSpec spec = main_window_spec(local_page_address(kSetupPage));
        if (window_width > 0) {
            spec.width = window_width;
            spec.height = window_height;
        }
        bench_shell::FoundView found = bench_shell::build_main_window(shell, spec);
        if (found.view == nullptr) return EXIT_FAILURE;
        the_bench->window = found.window;
        the_bench->view = found.view;
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(found.view);
        WebKitUserScript* probe = webkit_user_script_new(kPageProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                         nullptr);
        webkit_user_content_manager_add_script(content, probe);
        webkit_user_script_unref(probe);
        webkit_user_content_manager_register_script_message_handler(content, kMarkChannel, nullptr);
        g_signal_connect(content, "script-message-received::moc", G_CALLBACK(on_mark), nullptr);
        for (const char* channel : {"vong-json", "vong-chuoi"}) {
            webkit_user_content_manager_register_script_message_handler_with_reply(content, channel, nullptr);
            std::string signal = std::string("script-message-with-reply-received::") + channel;
            g_signal_connect(content, signal.c_str(), G_CALLBACK(on_transport), nullptr);
        }
        g_signal_add_emission_hook(g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW), 0, on_any_message,
                                   nullptr, nullptr);
        g_signal_connect(found.view, "load-changed", G_CALLBACK(on_first_load), nullptr);

        shell.run();
        status = the_bench->status;
    }
    std::filesystem::remove_all(folder);
    return status;
}
