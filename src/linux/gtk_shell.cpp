#include "gtk_shell.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/embedded_pages.hpp"
#include "core/identity.hpp"
#include "core/json.hpp"
#include "core/local_pages.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/user_agent.hpp"
#include "core/windows.hpp"

namespace ondessa::linux_platform {

struct GtkShell::PrintJob {
    GtkShell* shell = nullptr;
    std::string label;
    std::string printer;
    bool direct = false;
    std::function<void(bool)> on_done;
    bool failed = false;
    bool handed_over = false;  // owned by the page-size read from then on
    std::optional<PageSize> page_size{};
};

namespace {

constexpr const char* kChannelName = "ondessa";

// The reply is a boxed type and the context a GObject: both are held until
// the answer is sent, which may be after the signal handler has returned.
struct HeldReply {
    HeldReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), context(c) {
        g_object_ref(context);
    }
    ~HeldReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

std::string random_token(Randomness& random) {
    std::array<unsigned char, 32> bytes{};
    if (!random.fill(bytes)) {
        // Without randomness no page can be trusted with the channel.
        return {};
    }
    return hex_lower(bytes);
}

// The text of a JavaScript string; empty for any other value.
std::string string_value(JSCValue* value) {
    std::string out;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    return out;
}

std::string text_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out = string_value(value);
    g_object_unref(value);
    return out;
}

std::string envelope(const Result<std::string>& answer) {
    if (answer) return "{\"ok\":true,\"value\":" + answer.value() + "}";
    return "{\"ok\":false,\"error\":" + json_quote(answer.error()) + "}";
}

// The envelope goes as JSON text, parsed by the bridge: converting a large
// object for the web process takes seconds, a string next to nothing.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json_text) {
    JSCValue* value = jsc_value_new_string(context, json_text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// A page call held until the shell knows which window it came from.
struct PendingCall {
    std::string command;
    json::value args;
    std::shared_ptr<HeldReply> reply;
};

// The calls waiting for one document id, and how many windows have yet to
// say whether that document is theirs.
struct Lookup {
    std::vector<PendingCall> waiting;
    int unanswered = 0;
    unsigned round = 0;  // a late answer to an earlier lookup of the same id does not count
};

// Read in the page's own world, where the bridge defined it; the property
// cannot be changed and `window` cannot be shadowed, so the answer is the
// bridge's.
constexpr const char* kReadDocumentId = "window.__ondessaTaiLieu";

// The answer to a call refused before any window could be named: the same
// text the permission check gives.
void refuse(const PendingCall& call) {
    reply_with(call.reply->reply, call.reply->context,
               envelope(error("Command " + call.command + " not allowed by ACL")));
}

void serve_local_page(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "/";
    if (path == "/") path = "/index.html";
    const EmbeddedFile* file = is_local_page(uri) ? find_embedded_page(path) : nullptr;
    if (file == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Không có trang %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(),
                                                               static_cast<gssize>(file->bytes.size()), nullptr);
    std::string mime(file->mime);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->bytes.size()), mime.c_str());
    g_object_unref(stream);
}

}  // namespace

struct GtkShell::Window {
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    GtkShell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;  // one reference of our own, so it outlives the window's dispose
    std::shared_ptr<Family> family;
    // Bumped at each committed document: an id read before a commit may
    // belong to the document that was just replaced.
    unsigned document_epoch = 0;
};

// The windows whose views share one user content manager: a window and the
// pop-ups opened from it, since WebKit gives a pop-up its opener's page
// set-up whatever user content manager the shell asks for. They share the
// bridge's channel token and one message handler, and a message does not
// say which view sent it: the bridge's per-document id does.
struct GtkShell::Family : std::enable_shared_from_this<GtkShell::Family> {
    Family(GtkShell* s, std::string token) : shell(s), channel_token(std::move(token)) {}
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;
    ~Family() {
        // Pop-ups may keep the content manager alive: no message may reach a freed family.
        if (handler != 0) g_signal_handler_disconnect(content, handler);
        if (content != nullptr) g_object_unref(content);
    }

    GtkShell* shell;
    // Known only to the bridge script of the members' top frames: a call
    // without it comes from a frame or from a script that never got the bridge.
    std::string channel_token;
    WebKitUserContentManager* content = nullptr;
    gulong handler = 0;
    std::vector<Window*> members;  // its open windows
    // Once a pop-up has joined, a message may come from any member; until
    // then it can only come from the one view there is.
    bool shared = false;
    std::map<std::string, Window*, std::less<>> documents;  // document id -> its window
    std::map<std::string, Lookup, std::less<>> lookups;       // by the unknown document id
    unsigned rounds = 0;

    Window* window_of(std::string_view document) {
        auto it = documents.find(document);
        return it == documents.end() ? nullptr : it->second;
    }
    Window* member_with_view(GObject* view) {
        for (Window* m : members) {
            if (G_OBJECT(m->view) == view) return m;
        }
        return nullptr;
    }
    void forget_documents(Window* w) {
        std::erase_if(documents, [w](const auto& entry) { return entry.second == w; });
    }
    void leave(Window* w) {
        forget_documents(w);
        std::erase(members, w);
    }
};

GtkShell::Window::~Window() {
    if (family) family->leave(this);
    if (view != nullptr) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_object_unref(view);
    }
}

// Signal handlers, with access to the shell's internals.
struct ShellCallbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* family = static_cast<GtkShell::Family*>(data);
        JSCContext* context = jsc_value_get_context(message);
        bool is_object = jsc_value_is_object(message);
        PendingCall call{is_object ? text_property(message, "lenh") : "", json::object(),
                         std::make_shared<HeldReply>(reply, context)};
        std::string token = is_object ? text_property(message, "kenh") : "";
        std::string document = is_object ? text_property(message, "tai_lieu") : "";
        if (family->channel_token.empty() || token != family->channel_token || document.empty() ||
            family->shell->dispatcher_ == nullptr) {
            refuse(call);
            return TRUE;
        }
        JSCValue* raw_args = jsc_value_object_get_property(message, "doi_so");
        if (char* text = jsc_value_to_json(raw_args, 0)) {
            boost::system::error_code ec;
            json::value parsed = json::parse(text, ec);
            if (!ec) call.args = std::move(parsed);
            g_free(text);
        }
        g_object_unref(raw_args);

        GtkShell::Window* w = family->window_of(document);
        if (w == nullptr && !family->shared && family->members.size() == 1) {
            // No pop-up has ever shared this channel: the one view sent it.
            w = family->members.front();
            family->documents[document] = w;
        }
        if (w != nullptr) {
            dispatch(*w, std::move(call));
            return TRUE;
        }
        find_document(*family, document, std::move(call));
        return TRUE;
    }

    static void dispatch(GtkShell::Window& w, PendingCall call) {
        const gchar* uri = webkit_web_view_get_uri(w.view);
        Caller caller{w.label, uri ? uri : ""};
        w.shell->dispatcher_->handle_call(call.command, std::move(call.args), caller,
                                          [held = std::move(call.reply)](Result<std::string> answer) {
                                              reply_with(held->reply, held->context, envelope(answer));
                                          });
    }

    // One question per family member about the id a message carried. The
    // first member that has it gets the call; when none has, it is refused.
    struct DocumentQuestion {
        std::shared_ptr<GtkShell::Family> family;
        std::string document;
        unsigned epoch;
        unsigned round;
    };

    static void find_document(GtkShell::Family& family, const std::string& document, PendingCall call) {
        auto [it, fresh] = family.lookups.try_emplace(document);
        it->second.waiting.push_back(std::move(call));
        // Asked after this document's first message arrived, so after its
        // bridge ran: a later message with the same id waits for the same answers.
        if (!fresh) return;
        if (family.members.empty()) {
            finish_lookup(family, document);
            return;
        }
        it->second.unanswered = static_cast<int>(family.members.size());
        it->second.round = ++family.rounds;
        for (GtkShell::Window* m : family.members) {
            auto* question =
                new DocumentQuestion{family.shared_from_this(), document, m->document_epoch, it->second.round};
            webkit_web_view_evaluate_javascript(m->view, kReadDocumentId, -1, nullptr, nullptr, nullptr,
                                                on_document_id, question);
        }
    }

    static void on_document_id(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DocumentQuestion> question(static_cast<DocumentQuestion*>(data));
        GtkShell::Family& family = *question->family;
        std::string answered;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
            answered = string_value(value);
            g_object_unref(value);
        }
        // A window that closed, or committed another document since it was
        // asked, no longer shows the document that answered.
        GtkShell::Window* m = family.member_with_view(source);
        if (m != nullptr && m->document_epoch == question->epoch && !answered.empty()) {
            family.documents[answered] = m;
        }
        auto it = family.lookups.find(question->document);
        if (it == family.lookups.end() || it->second.round != question->round) return;  // already settled
        --it->second.unanswered;
        if (family.window_of(question->document) != nullptr || it->second.unanswered <= 0) {
            finish_lookup(family, question->document);
        }
    }

    static void finish_lookup(GtkShell::Family& family, const std::string& document) {
        auto it = family.lookups.find(document);
        std::vector<PendingCall> waiting = std::move(it->second.waiting);
        family.lookups.erase(it);
        for (PendingCall& call : waiting) {
            // Looked up again for each call: the previous one may have closed the window.
            if (GtkShell::Window* w = family.window_of(document)) {
                dispatch(*w, std::move(call));
            } else {
                refuse(call);
            }
        }
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* w = static_cast<GtkShell::Window*>(data);
        ++w->document_epoch;
        w->family->forget_documents(w);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        GtkShell* shell = w->shell;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (navigation_allowed(uri, saved_server_origin(shell->app_->state))) return FALSE;
            // This decision does not say whether the top frame or a frame
            // navigates, and frames may show other sites: a web address is
            // decided when its response arrives, or when it fails to load.
            if (uri.starts_with("http://") || uri.starts_with("https://")) return FALSE;
            webkit_policy_decision_ignore(decision);
            open_externally(*shell, uri);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (navigation_allowed(uri, saved_server_origin(shell->app_->state))) return FALSE;
            webkit_policy_decision_ignore(decision);
            open_externally(*shell, uri);
            return TRUE;
        }
        return FALSE;  // new windows are decided in on_create
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        GtkShell* shell = w->shell;
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!popup_allowed(uri, saved_server_origin(shell->app_->state))) {
            open_externally(*shell, uri);
            return nullptr;
        }
        GtkShell::Window* popup = shell->create(popup_window_spec(next_window_number()), w);
        if (popup == nullptr) return nullptr;
        g_signal_connect(popup->view, "ready-to-show", G_CALLBACK(on_ready_to_show), popup);
        return GTK_WIDGET(popup->view);
    }

    static void on_ready_to_show(WebKitWebView*, gpointer data) {
        gtk_window_present(static_cast<GtkShell::Window*>(data)->window);
    }

    // Only the top frame's loads fail here.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        // A navigation we cancelled leaves the page as it was, without an error page.
        if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
            return TRUE;
        }
        // An address that is not allowed and could not even be reached (no
        // network) still belongs to the desktop's browser, not to this window.
        auto* w = static_cast<GtkShell::Window*>(data);
        if (uri == nullptr || navigation_allowed(uri, saved_server_origin(w->shell->app_->state))) return FALSE;
        open_externally(*w->shell, uri);
        return TRUE;
    }

    static gboolean on_print_idle(gpointer data) {
        auto* job = static_cast<GtkShell::PrintJob*>(data);
        job->shell->read_page_size(*job);
        return G_SOURCE_REMOVE;
    }

    static void on_page_size_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<GtkShell::PrintJob*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) {
            job->page_size = page_size_from_css(string_value(value));  // no size: empty, nothing
            g_object_unref(value);
        }
        // Owned by start_print from here: a print that fails at once is
        // finished, and the job freed, before it returns.
        job->shell->start_print(std::unique_ptr<GtkShell::PrintJob>(job));
    }

    static void on_print_failed(WebKitPrintOperation*, GError*, gpointer data) {
        static_cast<GtkShell::PrintJob*>(data)->failed = true;
    }

    static void on_print_finished(WebKitPrintOperation*, gpointer data) {
        auto* job = static_cast<GtkShell::PrintJob*>(data);
        if (!job->on_done) return;
        // Outside the signal: what follows may close the window or open a dialog.
        auto* done = new std::function<void()>([on_done = std::move(job->on_done), printed = !job->failed] {
            on_done(printed);
        });
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer d) {
                (*static_cast<std::function<void()>*>(d))();
                return G_SOURCE_REMOVE;
            },
            done, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        w->shell->forget(w);
    }
};

GtkShell::GtkShell() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, std::string(kLocalScheme).c_str(), serve_local_page, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
}

GtkShell::~GtkShell() {
    for (auto& [label, w] : windows_) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        gtk_window_destroy(w->window);
    }
    g_main_loop_unref(loop_);
}

void GtkShell::attach(Application& app, CommandDispatcher& dispatcher) {
    app_ = &app;
    dispatcher_ = &dispatcher;
}

void GtkShell::run() {
    if (!windows_.empty()) g_main_loop_run(loop_);
}

void GtkShell::quit() { g_main_loop_quit(loop_); }

GtkShell::Window* GtkShell::create(const WindowSpec& spec, Window* opener) {
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->label = spec.label;

    if (opener != nullptr) {
        // WebKit would use the opener's content manager anyway; naming it
        // keeps the family right whatever WebKit does with this property.
        w->family = opener->family;
        w->family->shared = true;
    } else {
        w->family = std::make_shared<Family>(this, random_token(app_->platform.random));
        std::string script = replace_all(bridge_script_template(), "__PHIEN_BAN__", kApplicationVersion);
        script = replace_all(script, "__MA_KENH__", w->family->channel_token);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelName, nullptr);
        w->family->content = content;
        w->family->handler = g_signal_connect(content, "script-message-with-reply-received::ondessa",
                                              G_CALLBACK(ShellCallbacks::on_message), w->family.get());
    }
    w->family->members.push_back(w.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, desktop_user_agent().c_str());
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Receipts carry coloured blocks and logos.
    webkit_settings_set_print_backgrounds(settings, TRUE);

    WebKitUserContentManager* content = w->family->content;
    gpointer view = opener ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->view, "settings", settings,
                                          "user-content-manager", content, nullptr)
                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager",
                                          content, nullptr);
    g_object_unref(settings);
    w->view = WEBKIT_WEB_VIEW(g_object_ref_sink(view));
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(ShellCallbacks::on_create), w.get());
    g_signal_connect(w->view, "load-failed", G_CALLBACK(ShellCallbacks::on_load_failed), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), w.get());

    w->window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(w->window, spec.title.c_str());
    gtk_window_set_default_size(w->window, spec.width, spec.height);
    gtk_window_set_resizable(w->window, spec.resizable);
    if (spec.min_width || spec.min_height) {
        gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_width.value_or(-1), spec.min_height.value_or(-1));
    }
    gtk_window_set_child(w->window, GTK_WIDGET(w->view));
    if (spec.maximized) gtk_window_maximize(w->window);
    g_signal_connect(w->window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), w.get());

    Window* raw = w.get();
    windows_[spec.label] = std::move(w);
    return raw;
}

Status GtkShell::build_window(const WindowSpec& spec) {
    if (windows_.count(spec.label)) return error("Cửa sổ " + spec.label + " đã có.");
    Window* w = create(spec, nullptr);
    webkit_web_view_load_uri(w->view, spec.first_address.c_str());
    gtk_window_present(w->window);
    return Status::success();
}

void GtkShell::forget(Window* w) {
    auto it = windows_.find(w->label);
    if (it != windows_.end() && it->second.get() == w) windows_.erase(it);
    if (windows_.empty()) g_main_loop_quit(loop_);
}

bool GtkShell::has_window(std::string_view label) { return windows_.find(label) != windows_.end(); }

Status GtkShell::navigate(std::string_view label, std::string_view address) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return error(missing_window_message(label));
    webkit_web_view_load_uri(it->second->view, std::string(address).c_str());
    return Status::success();
}

void GtkShell::focus(std::string_view label) {
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_window_present(it->second->window);
}

void GtkShell::close(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    gtk_window_destroy(it->second->window);  // "destroy" forgets it
}

void GtkShell::evaluate_script(std::string_view label, std::string_view script) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    webkit_web_view_evaluate_javascript(it->second->view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::string> GtkShell::current_address(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    const gchar* uri = webkit_web_view_get_uri(it->second->view);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
}


Status GtkShell::print_window(std::string_view label, std::string_view printer, bool direct,
                              std::function<void(bool)> on_done) {
    if (!has_window(label)) return error(missing_window_message(label));
    // Started from the event loop, so that the command answers first and the
    // dialog, which runs until it is closed, never holds up the answer.
    auto* job = new PrintJob{this, std::string(label), std::string(printer), direct, std::move(on_done)};
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, ShellCallbacks::on_print_idle, job, [](gpointer data) {
        auto* j = static_cast<PrintJob*>(data);
        if (!j->handed_over) delete j;
    });
    return Status::success();
}

namespace {

// The size of the document's own @page rule. WebKitGTK lays the pages out on
// the paper of the print operation and ignores that rule, so the shell reads
// it and sets the paper itself. Run in a world of its own, out of the page's
// reach; the last rule that gives a size wins, as in the cascade.
constexpr const char* kReadPageSize = R"JS((() => {
  let size = '';
  for (const sheet of document.styleSheets) {
    let rules;
    try { rules = sheet.cssRules; } catch (e) { continue; }
    for (const rule of rules) {
      if (rule.type === 6 && !rule.selectorText && rule.style.getPropertyValue('size')) {
        size = rule.style.getPropertyValue('size');
      }
    }
  }
  return size;
})())JS";

GtkPageSetup* page_setup_for(const PageSize& size) {
    GtkPaperSize* paper = gtk_paper_size_new_custom("ondessa-trang", "Ondessa", size.width_mm, size.height_mm, GTK_UNIT_MM);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_paper_size(setup, paper);
    // The document's page rule decides the margins too; it drew for the whole sheet.
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    gtk_paper_size_free(paper);
    return setup;
}

}  // namespace

void GtkShell::read_page_size(PrintJob& job) {
    auto it = windows_.find(job.label);
    if (it == windows_.end()) return;  // closed in the meantime: nothing to print
    job.handed_over = true;
    webkit_web_view_evaluate_javascript(it->second->view, kReadPageSize, -1, "ondessa-in", nullptr, nullptr,
                                        ShellCallbacks::on_page_size_read, &job);
}

void GtkShell::start_print(std::unique_ptr<PrintJob> job) {
    auto it = windows_.find(job->label);
    if (it == windows_.end()) return;  // closed in the meantime: nothing to print
    Window* w = it->second.get();
    WebKitPrintOperation* operation = webkit_print_operation_new(w->view);
    if (job->page_size) {
        GtkPageSetup* setup = page_setup_for(*job->page_size);
        webkit_print_operation_set_page_setup(operation, setup);
        g_object_unref(setup);
    }
    if (!job->direct) {
        // The web view's own dialog; the page's window.print is not involved.
        webkit_print_operation_run_dialog(operation, w->window);
        g_object_unref(operation);
        return;
    }
    GtkPrintSettings* settings = gtk_print_settings_new();
    // Without a name the job goes to the default printer.
    if (!job->printer.empty()) gtk_print_settings_set_printer(settings, job->printer.c_str());
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    PrintJob* owned = job.release();  // freed with the "finished" handler
    g_signal_connect(operation, "failed", G_CALLBACK(ShellCallbacks::on_print_failed), owned);
    g_signal_connect_data(operation, "finished", G_CALLBACK(ShellCallbacks::on_print_finished), owned,
                          [](gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }, G_CONNECT_DEFAULT);
    webkit_print_operation_print(operation);
    g_object_unref(operation);  // kept alive by the web view until it has finished
}

void GtkShell::open_with_default_handler(std::string_view address) {
    g_app_info_launch_default_for_uri_async(std::string(address).c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ondessa::linux_platform
