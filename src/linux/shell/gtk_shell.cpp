#include "linux/shell/gtk_shell.hpp"


#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/app/app_windows.hpp"
#include "core/app/embedded_pages.hpp"
#include "core/app/local_pages.hpp"
#include "core/app/navigation.hpp"
#include "core/app/web_powers.hpp"
#include "core/base/identity.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/server/user_agent.hpp"
#include "linux/gobject_ref.hpp"
#include "linux/shell/app_dialog.hpp"
#include "linux/shell/downloads.hpp"
#include "linux/shell/page_printing.hpp"
#include "linux/shell/rendering_probe.hpp"
#include "linux/shell/screen_area.hpp"
#include "linux/shell/web_process/protocol.hpp"
#include "linux/shell/web_process/sealed_text.hpp"
#include "linux/shell/website_data.hpp"

namespace ondessa::linux_shell {

namespace {

constexpr const char* kExtensionFolderName = "web-extension";
// How long a pop-up may take to show a page of the spa before it goes.
constexpr guint kPopupShowSeconds = 20;
constexpr const char* kExtensionFileName = "libondessa-web-extension.so";

std::string take_text(char* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

bool has_type(WebKitUserMessage* message, const char* type) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    return parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
}

// The answer to one call, as the extension reads it: (true, result JSON) or
// (false, error text). A large text goes in a sealed file; a smaller one is
// handed to the message without a copy.
void reply_to(WebKitUserMessage* message, Result<std::string> answer) {
    namespace protocol = linux_shell::protocol;
    const bool ok = answer.ok();
    // Error texts may end with a description from the system.
    auto* text = new std::string(ok ? std::move(answer.value()) : take_text(g_utf8_make_valid(answer.error().c_str(), -1)));
    if (text->size() >= linux_shell::kSealedTextFrom) {
        int fd = linux_shell::seal_text(*text);
        if (fd >= 0) {
            delete text;
            // Owns the descriptor now.
            auto files = GObjectRef<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1));
            webkit_user_message_send_reply(
                message, webkit_user_message_new_with_fd_list(
                             protocol::kCallName, g_variant_new(protocol::kReplyInFileType, ok, 0), files.get()));
            return;
        }
        // Out of descriptors or memory: the answer still goes, the slower way.
    }
    // Valid UTF-8 with its terminating zero, as a serialised GVariant string is.
    GBytes* bytes = g_bytes_new_with_free_func(text->c_str(), text->size() + 1,
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, text);
    GVariant* children[] = {g_variant_new_boolean(ok), g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE)};
    g_bytes_unref(bytes);
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(protocol::kCallName, g_variant_new_tuple(children, 2)));
}

std::string bridge_script() {
    return replace_all(bridge_script_template(), "__PHIEN_BAN__", kApplicationVersion);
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
    auto stream = GObjectRef<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
    std::string mime(file->mime);
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(file->bytes.size()), mime.c_str());
}

// The views' context. WebKit sizes its cache of web processes when a context
// is made, from the cache model set then: with the browser's model, the back
// office's process (its heap, the data it synced) stays behind the offline
// page for minutes, in a cache the offline page's own process never enters
// (no process of a custom scheme does). The document browser's model keeps
// the resource caches and sizes that cache at nothing, so a process that
// loses its last page ends.
WebKitWebContext* make_web_context() {
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return webkit_web_context_new();
}

}  // namespace

Result<std::string> find_web_extension_folder() {
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return error("không tìm thấy thư mục của chương trình: " + ec.message());
    std::filesystem::path folder = program.parent_path() / kExtensionFolderName;
    if (!std::filesystem::is_regular_file(folder / kExtensionFileName, ec)) {
        return error("thiếu tệp " + (folder / kExtensionFileName).string());
    }
    return folder.string();
}

struct GtkShell::Window {
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        if (view != nullptr) {
            g_signal_handlers_disconnect_by_data(view, this);
            g_object_unref(view);
        }
    }

    GtkShell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;  // one reference of our own, so it outlives the window's dispose
    bool popup = false;             // opened for a page, which may close it
    // A pop-up is shown only once it holds a page of the spa: until then its
    // first blank document belongs to whoever opened it.
    bool presented = false;
    // The document the window shows (committed), and whether the extension
    // reported a frame of another origin in it.
    std::string shown;
    bool foreign_frames = false;
    // An address the shell itself asked for, until WebKit asks about it.
    std::string own_load;
    // The latest navigation decided here, for a refusal the web process
    // reports afterwards.
    std::string last_decided;
    bool last_gesture = false;
};

// Signal handlers, with access to the shell's internals.
struct ShellCallbacks {
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        namespace protocol = linux_shell::protocol;
        const char* name = webkit_user_message_get_name(message);
        if (g_strcmp0(name, protocol::kCallName) == 0 && has_type(message, protocol::kCallType)) {
            call(*w, message);
            return TRUE;
        }
        if (g_strcmp0(name, protocol::kForeignFrameName) == 0 && has_type(message, protocol::kAddressType)) {
            w->foreign_frames = true;
            return TRUE;
        }
        return FALSE;  // nothing the extension sends: not answered
    }

    // The view that received the message is the caller's window, and the
    // address is the calling document's: the call is judged by both.
    static void call(GtkShell::Window& w, WebKitUserMessage* message) {
        // The arguments' text stays in the message's bytes, untouched here:
        // the dispatcher reads it, checking its UTF-8 as it goes, where the
        // command runs.
        class MessageText final : public ArgumentText {
        public:
            explicit MessageText(GVariant* text) : text_(text) {}
            ~MessageText() override { g_variant_unref(text_); }
            MessageText(const MessageText&) = delete;
            MessageText& operator=(const MessageText&) = delete;
            std::size_t size() const override { return bytes().size(); }
            std::string_view text() override { return bytes(); }

        private:
            // A serialised string ends with its zero; GLib's own reading would
            // check the whole text first.
            std::string_view bytes() const {
                std::string_view data(static_cast<const char*>(g_variant_get_data(text_)), g_variant_get_size(text_));
                if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
                return data;
            }
            GVariant* text_;
        };
        GVariant* parameters = webkit_user_message_get_parameters(message);
        const char* address = nullptr;
        const char* command = nullptr;
        g_variant_get_child(parameters, 0, "&s", &address);
        g_variant_get_child(parameters, 1, "&s", &command);
        auto args = std::make_unique<MessageText>(g_variant_get_child_value(parameters, 2));
        Caller caller{w.label, address};
        if (w.shell->dispatcher_ == nullptr) {
            reply_to(message, error("Command " + std::string(command) + " not allowed by ACL"));
            return;
        }
        g_object_ref(message);  // answered later by the commands of the worker pool
        w.shell->dispatcher_->handle_call(command, std::move(args), caller, [message](Result<std::string> answer) {
            reply_to(message, std::move(answer));
            g_object_unref(message);
        });
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* w = static_cast<GtkShell::Window*>(data);
        const gchar* uri = webkit_web_view_get_uri(view);
        w->shown = uri ? uri : "";
        w->foreign_frames = false;  // the extension reports the new document's
        if (w->popup && !w->presented) {
            if (is_server_address(w->shown, saved_server_origin(w->shell->app_->state))) {
                w->presented = true;
                gtk_window_present(w->window);
            } else {
                close_later(*w);
            }
        }
    }

    // Out of WebKit's signal: destroying the window destroys its view. With
    // `seconds`, a pop-up is closed then unless it has been shown by then.
    static void close_later(GtkShell::Window& w, guint seconds = 0) {
        struct Pending {
            GtkShell* shell;
            std::string label;
            bool unless_shown;
        };
        auto run = [](gpointer d) -> gboolean {
            auto* pending = static_cast<Pending*>(d);
            auto it = pending->shell->windows_.find(pending->label);
            if (it != pending->shell->windows_.end() && !(pending->unless_shown && it->second->presented)) {
                pending->shell->close(pending->label);
            }
            return G_SOURCE_REMOVE;
        };
        auto forget = [](gpointer d) { delete static_cast<Pending*>(d); };
        auto* pending = new Pending{w.shell, w.label, seconds > 0};
        if (seconds == 0) {
            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run, pending, forget);
        } else {
            g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, run, pending, forget);
        }
    }

    // A response the engine would save as a file rather than show.
    static gboolean decide_response(GtkShell::Window& w, WebKitResponsePolicyDecision* decision) {
        if (webkit_response_policy_decision_is_mime_type_supported(decision)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
        if (download_allowed(uri != nullptr ? uri : "", w.shown, saved_server_origin(w.shell->app_->state))) {
            webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
        } else {
            webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        }
        return TRUE;
    }

    // Every download, however it started (a response, a link's download
    // attribute, a page's script), is the spa's own or none.
    static void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        GtkShell::Window* w = shell->window_of(webkit_download_get_web_view(download));
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        if (w == nullptr || shell->app_ == nullptr ||
            !download_allowed(uri != nullptr ? uri : "", w->shown, saved_server_origin(shell->app_->state))) {
            webkit_download_cancel(download);
            return;
        }
        keep_download(download, w->window);
    }

    // The engine's menu, reduced to the editing items people use, in Vietnamese.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
        static constexpr struct {
            WebKitContextMenuAction action;
            const char* label;
        } kKept[] = {
            {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cắt"},
            {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Sao chép"},
            {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Dán"},
            {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Xoá"},
            {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Chọn tất cả"},
        };
        std::vector<WebKitContextMenuAction> offered;
        for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
            offered.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
        }
        webkit_context_menu_remove_all(menu);
        for (const auto& kept : kKept) {
            if (std::find(offered.begin(), offered.end(), kept.action) == offered.end()) continue;
            webkit_context_menu_append(menu,
                                       webkit_context_menu_item_new_from_stock_action_with_label(kept.action, kept.label));
        }
        return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
    }

    // The engine's own sign-in dialog would take a password for any frame's
    // site: the spa's own challenge gets the application's dialog, naming
    // its host; any other is refused.
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
        char* origin_text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
        const bool allowed = authentication_allowed(origin_text != nullptr ? origin_text : "",
                                                    webkit_authentication_request_is_for_proxy(request),
                                                    saved_server_origin(w->shell->app_->state));
        g_free(origin_text);
        if (!allowed) {
            if (origin != nullptr) webkit_security_origin_unref(origin);
            webkit_authentication_request_cancel(request);
            return TRUE;
        }
        const std::string host = webkit_authentication_request_get_host(request);
        if (origin != nullptr) webkit_security_origin_unref(origin);
        g_object_ref(request);
        enum { kCancel, kSignIn };
        DialogSpec spec{"Đăng nhập vào " + host,
                        "Máy chủ " + host + " của spa yêu cầu đăng nhập.",
                        {{"Tên đăng nhập", false, ""}, {"Mật khẩu", true, ""}},
                        {{"Huỷ", kCancel}, {"Đăng nhập", kSignIn}},
                        kSignIn,
                        kCancel};
        show_dialog(w->window, spec, [request](int answer, std::vector<std::string> values) {
            if (answer == kSignIn && values.size() == 2) {
                // Kept for this run only, never in a keyring.
                WebKitCredential* credential = webkit_credential_new(values[0].c_str(), values[1].c_str(),
                                                                     WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
                webkit_authentication_request_authenticate(request, credential);
                webkit_credential_free(credential);
            } else {
                webkit_authentication_request_cancel(request);
            }
            g_object_unref(request);
        });
        return TRUE;
    }

    // Geolocation, camera and microphone, notifications, clipboard reads and
    // the rest: no page is granted any.
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // Uploads only for the spa's own pages and the local ones.
    static gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (file_chooser_allowed(w->shown, w->foreign_frames, saved_server_origin(w->shell->app_->state))) {
            return FALSE;  // the toolkit's own chooser
        }
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }

    // window.print() of the top document is the bridge's print_page; what
    // reaches the engine here is a frame's, which prints nothing.
    static gboolean on_print_request(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

    static gboolean on_enter_fullscreen(WebKitWebView*, gpointer) { return TRUE; }

    // A page's alert, confirm and prompt in the application's own dialog:
    // its name as title, Vietnamese buttons, the safe choice for Enter on a
    // question, and a line naming the site that asks.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        enum { kNo, kYes };
        DialogSpec spec{script_dialog_heading(w->shown, w->foreign_frames, saved_server_origin(w->shell->app_->state)),
                        webkit_script_dialog_get_message(dialog),
                        {},
                        {{"Huỷ", kNo}, {"Đồng ý", kYes}},
                        kNo,
                        kNo};
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            spec.buttons = {{"Đóng", kNo}};
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
            spec.fields = {{"", false, text != nullptr ? text : ""}};
            spec.default_answer = kYes;  // Enter in the box gives what was typed
            break;
        }
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            spec.message = "Rời trang này? Những gì đang nhập dở có thể mất.";
            spec.buttons = {{"Ở lại", kNo}, {"Rời trang", kYes}};
            break;
        }
        webkit_script_dialog_ref(dialog);
        show_dialog(w->window, spec, [dialog, type](int answer, std::vector<std::string> values) {
            if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
                webkit_script_dialog_confirm_set_confirmed(dialog, answer == kYes);
            }
            // Cancelled, a prompt is closed with no text of its own.
            if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && answer == kYes && !values.empty()) {
                webkit_script_dialog_prompt_set_text(dialog, values[0].c_str());
            }
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            return decide_response(*w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // new windows: on_create
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool own = !w->own_load.empty() && uri == w->own_load;
        if (own) w->own_load.clear();
        w->last_decided = uri;
        w->last_gesture = webkit_navigation_action_is_user_gesture(action);
        ShellNavigation navigation{uri, w->shown, w->foreign_frames, own};
        switch (decide_navigation(navigation, saved_server_origin(w->shell->app_->state))) {
        case NavigationVerdict::proceed:
            return FALSE;
        case NavigationVerdict::refuse_and_offer:
            if (may_offer_externally(w->last_gesture, w->foreign_frames)) open_externally(*w->shell, uri);
            break;
        case NavigationVerdict::refuse:
            break;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        GtkShell* shell = w->shell;
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool gesture = webkit_navigation_action_is_user_gesture(action);
        if (!popup_allowed(uri, saved_server_origin(shell->app_->state))) {
            if (may_offer_externally(gesture, w->foreign_frames)) open_externally(*shell, uri);
            return nullptr;
        }
        if (!popup_may_open(gesture, w->foreign_frames, shell->open_popups())) return nullptr;
        GtkShell::Window* popup = shell->create(popup_window_spec(next_window_number()), w);
        if (popup == nullptr) return nullptr;
        // Shown when its spa page commits (on_load_changed); one that never
        // gets there goes.
        close_later(*popup, kPopupShowSeconds);
        return GTK_WIDGET(popup->view);
    }

    // A page's window.close(): only a pop-up is the page's to close.
    static void on_close(WebKitWebView*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (w->popup) close_later(*w);
    }

    // Only the top frame's loads fail here.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        // A navigation refused here or in the web process leaves the page as
        // it was, without an error page.
        if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
            return TRUE;
        }
        std::string_view failed = uri != nullptr ? uri : "";
        if (!failed.starts_with(linux_shell::protocol::kRefusedAddress)) return FALSE;
        // Refused by the web process; the address after the prefix, if any,
        // may go to the desktop's handler.
        auto* w = static_cast<GtkShell::Window*>(data);
        std::string_view address = failed.substr(std::string_view(linux_shell::protocol::kRefusedAddress).size());
        bool gesture = w->last_gesture && w->last_decided == address;
        if (!address.empty() && may_offer_externally(gesture, w->foreign_frames)) open_externally(*w->shell, address);
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        w->shell->forget(w);
    }
};


GtkShell::GtkShell(std::string extension_folder) {
    rendering_ = rendering_for_this_machine();
    apply_before_web_processes(rendering_);
    loop_ = g_main_loop_new(nullptr, FALSE);
    context_ = make_web_context();
    WebKitWebContext* context = context_;
    // Before any web process starts: WebKit makes the folder readable inside
    // its sandbox when it launches one.
    webkit_web_context_set_web_process_extensions_directory(context, extension_folder.c_str());
    g_signal_connect(context, "initialize-web-process-extensions",
                     G_CALLBACK(+[](WebKitWebContext* c, gpointer data) {
                         auto* shell = static_cast<GtkShell*>(data);
                         std::optional<std::string> origin;
                         if (shell->app_ != nullptr) origin = saved_server_origin(shell->app_->state);
                         std::string script = bridge_script();
                         webkit_web_context_set_web_process_extensions_initialization_user_data(
                             c, g_variant_new(linux_shell::protocol::kInitialization, script.c_str(),
                                              origin ? origin->c_str() : nullptr));
                     }),
                     this);
    webkit_web_context_register_uri_scheme(context, std::string(kLocalScheme).c_str(), serve_local_page, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
    session_ = make_network_session();
    g_signal_connect(session_, "download-started", G_CALLBACK(ShellCallbacks::on_download_started), this);
}

GtkShell::~GtkShell() {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_signal_handlers_disconnect_by_data(session_, this);
    for (auto& [label, w] : windows_) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        gtk_window_destroy(w->window);
    }
    g_object_unref(session_);
    g_object_unref(context_);
    g_main_loop_unref(loop_);
}

GtkShell::Window* GtkShell::window_of(WebKitWebView* view) {
    for (auto& [label, w] : windows_) {
        if (w->view == view) return w.get();
    }
    return nullptr;
}

std::size_t GtkShell::open_popups() const {
    std::size_t n = 0;
    for (const auto& [label, w] : windows_) n += w->popup;
    return n;
}

void GtkShell::attach(Application& app, CommandDispatcher& dispatcher) {
    app_ = &app;
    dispatcher_ = &dispatcher;
}

void GtkShell::run() {
    if (!windows_.empty()) g_main_loop_run(loop_);
}

void GtkShell::quit() { g_main_loop_quit(loop_); }

GtkShell::Window* GtkShell::create(const WindowSpec& asked, Window* opener, Window* related) {
    const WindowSpec spec = fit_to_screen(asked, screen_area());
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->label = spec.label;
    w->popup = opener != nullptr;

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, desktop_user_agent().c_str());
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // No page takes the whole screen: refusing the window's change alone
    // would still tell the page it had it.
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Receipts carry coloured blocks and logos.
    webkit_settings_set_print_backgrounds(settings, TRUE);
    // A document that was left never comes back: its calls stay refused.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    apply_to_view_settings(rendering_, settings);

    // A pop-up must share its opener's web process to receive the request.
    // A related view shares its opener's network session.
    Window* shared = opener != nullptr ? opener : related;
    gpointer view = shared ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", shared->view, "settings", settings,
                                          nullptr)
                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session", session_,
                                          "settings", settings, nullptr);
    g_object_unref(settings);
    w->view = WEBKIT_WEB_VIEW(g_object_ref_sink(view));
    g_signal_connect(w->view, "user-message-received", G_CALLBACK(ShellCallbacks::on_user_message), w.get());
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(ShellCallbacks::on_create), w.get());
    g_signal_connect(w->view, "close", G_CALLBACK(ShellCallbacks::on_close), w.get());
    g_signal_connect(w->view, "load-failed", G_CALLBACK(ShellCallbacks::on_load_failed), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), w.get());
    // The engine's own powers, each decided here.
    g_signal_connect(w->view, "context-menu", G_CALLBACK(ShellCallbacks::on_context_menu), w.get());
    g_signal_connect(w->view, "authenticate", G_CALLBACK(ShellCallbacks::on_authenticate), w.get());
    g_signal_connect(w->view, "permission-request", G_CALLBACK(ShellCallbacks::on_permission_request), w.get());
    g_signal_connect(w->view, "run-file-chooser", G_CALLBACK(ShellCallbacks::on_run_file_chooser), w.get());
    g_signal_connect(w->view, "print", G_CALLBACK(ShellCallbacks::on_print_request), w.get());
    g_signal_connect(w->view, "enter-fullscreen", G_CALLBACK(ShellCallbacks::on_enter_fullscreen), w.get());
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(ShellCallbacks::on_script_dialog), w.get());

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
    // Only between the application's own pages: a server's page never shares
    // a process with one of them.
    Window* related = nullptr;
    if (auto it = windows_.find(spec.process_of); !spec.process_of.empty() && it != windows_.end()) {
        const gchar* shown = webkit_web_view_get_uri(it->second->view);
        if (shown != nullptr && is_local_page(shown) && is_local_page(spec.first_address)) related = it->second.get();
    }
    Window* w = create(spec, nullptr, related);
    w->own_load = spec.first_address;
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
    it->second->own_load = std::string(address);
    webkit_web_view_load_uri(it->second->view, it->second->own_load.c_str());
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
                              std::optional<PageSize> paper, std::function<void(bool)> on_done) {
    if (!has_window(label)) return error(missing_window_message(label));
    auto find = [this](std::string_view name) -> std::optional<PrintView> {
        auto it = windows_.find(name);
        if (it == windows_.end()) return std::nullopt;
        return PrintView{it->second->view, it->second->window};
    };
    print_window_page(find, label, printer, direct, paper, std::move(on_done));
    return Status::success();
}

void GtkShell::server_address_changed() {
    std::optional<std::string> origin = saved_server_origin(app_->state);
    webkit_web_context_send_message_to_all_extensions(
        context_,
        webkit_user_message_new(linux_shell::protocol::kServerName,
                                g_variant_new(linux_shell::protocol::kServerType, origin ? origin->c_str() : nullptr)));
}

void GtkShell::open_with_default_handler(std::string_view address) {
    g_app_info_launch_default_for_uri_async(std::string(address).c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ondessa::linux_shell
