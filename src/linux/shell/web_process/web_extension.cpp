// The application's web process extension. WebKit loads it into every web
// process of the application's windows. It knows what the window shell
// cannot: which document makes a call, and which frame a request is for.
//
// - The bridge script goes into the page world of each main-frame document
//   when its window object is made, before any script of the page.
// - Every call goes to the window's own view with the address the calling
//   document was created with; a document that has been left (pagehide)
//   or replaced calls nothing.
// - The top document's requests are decided before they leave: an address
//   that is not allowed is never requested.

#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/navigation.hpp"
#include "core/base/json_scan.hpp"
#include "linux/gobject_ref.hpp"
#include "linux/shell/web_process/answer_parts.hpp"
#include "linux/shell/web_process/protocol.hpp"
#include "linux/shell/web_process/sealed_text.hpp"

namespace {

using namespace ondessa;
namespace protocol = ondessa::linux_shell::protocol;
using ondessa::linux_platform::GObjectRef;

struct Process {
    WebKitWebProcessExtension* extension = nullptr;
    std::string bridge;  // a function expression taking the native call function
    std::optional<std::string> server_origin;
    WebKitScriptWorld* own_world = nullptr;  // out of the pages' reach
};
Process process;

// One window object of a main frame and the document it holds. A window
// object outlives its first document when a pop-up's initial blank document
// gives way to one of the same origin: it then holds the new one.
struct Channel {
    guint64 page_id = 0;
    std::string address;  // of the document, as it was created
    bool left = false;    // its document fired pagehide
};
using ChannelRef = std::shared_ptr<Channel>;

struct PageState {
    ChannelRef current;               // the main frame's current document
    GObjectRef<JSCContext> context;   // its window object, held so that a reused one is recognised
    GObjectRef<JSCValue> read_later;  // that window's kReadLater function
    std::string top_origin;
    bool foreign_frame_reported = false;
};

constexpr const char* kPageStateKey = "ondessa-sivu";

PageState& state_of(WebKitWebPage* page) {
    auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), kPageStateKey));
    if (state == nullptr) {
        state = new PageState;
        g_object_set_data_full(G_OBJECT(page), kPageStateKey, state,
                               [](gpointer data) { delete static_cast<PageState*>(data); });
    }
    return *state;
}

std::string take_text(char* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

std::string string_of(JSCValue* value) {
    return jsc_value_is_string(value) ? take_text(jsc_value_to_string(value)) : std::string();
}

std::optional<std::string> header(WebKitURIRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void settle(JSCValue* function, JSCValue* value) {
    GObjectRef<JSCValue>::adopt(jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE));  // unused
}

void settle_with_text(JSCValue* function, const std::string& text) {
    auto value = GObjectRef<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(function), text.c_str()));
    settle(function, value.get());
}

// The text of a pending exception of the context, which is cleared.
std::optional<std::string> take_exception(JSCContext* context) {
    JSCException* exception = jsc_context_get_exception(context);
    if (exception == nullptr) return std::nullopt;
    std::string message = jsc_exception_get_message(exception) ? jsc_exception_get_message(exception) : "";
    jsc_context_clear_exception(context);
    return message;
}

void send_to_view(WebKitWebPage* page, const char* name, GVariant* parameters) {
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

// A call on its way to the view, with the promise functions of the page
// and its window's kReadLater function.
struct PendingCall {
    PendingCall(JSCValue* resolve_function, JSCValue* reject_function, JSCValue* read_later_function)
        : resolve(GObjectRef<JSCValue>::ref(resolve_function)),
          reject(GObjectRef<JSCValue>::ref(reject_function)),
          read_later(GObjectRef<JSCValue>::ref(read_later_function)) {}
    GObjectRef<JSCValue> resolve;
    GObjectRef<JSCValue> reject;
    GObjectRef<JSCValue> read_later;  // none when the window has none
};

// Made in each page's own world before any of its scripts, so that it holds
// the real Object.defineProperty and Array.prototype.concat: makes
// owner[key] a member that the runs of elements `read` gives, joined, the
// first time it is used, and an ordinary value from then on.
constexpr const char* kReadLater = R"JS((function (define, apply, concat) {
  return function (owner, key, read) {
    let value;
    define(owner, key, {
      configurable: true,
      enumerable: true,
      get: function () {
        if (read) { value = apply(concat, [], read()); read = null; }
        return value;
      },
      set: function (v) { value = v; read = null; },
    });
  };
})(Object.defineProperty, Reflect.apply, Array.prototype.concat))JS";

// A large list of an answer, read when the page first uses it. It keeps the
// answer's file mapped until then.
struct LaterList {
    std::shared_ptr<const linux_shell::MappedText> answer;
    std::string_view text;
};

// The list as runs of its elements, each read on its own: the copies the
// reader needs (in ASCII, zero-terminated, then the engine's own string) are
// then a run's size, not the list's, and each run's pages of the file are
// given back once read. The file goes once the list is read.
JSCValue* read_later_list(gpointer data) {
    LaterList& list = *static_cast<LaterList*>(data);
    JSCContext* context = jsc_context_get_current();
    std::optional<std::vector<std::string_view>> runs = linux_shell::list_runs(list.text);
    // Not a list the runs can be cut from: read whole, for the reader to tell what is wrong with it.
    if (!runs) runs = std::vector<std::string_view>{list.text.substr(1, list.text.size() - 2)};
    GPtrArray* parts = g_ptr_array_new_with_free_func(g_object_unref);
    std::string text;
    text.reserve(std::min(list.text.size(), linux_shell::kListChunk * 2) * 9 / 8 + 2);
    for (std::string_view run : *runs) {
        text.assign("[");
        append_ascii_json(text, run);
        text += ']';
        JSCValue* part = jsc_value_new_from_json(context, text.c_str());
        // A text it cannot read leaves its exception pending: the page's read throws.
        if (part == nullptr || jsc_context_get_exception(context) != nullptr) {
            g_ptr_array_unref(parts);
            return part;
        }
        g_ptr_array_add(parts, part);
        list.answer->release(run);
    }
    JSCValue* value = jsc_value_new_array_from_garray(context, parts);
    g_ptr_array_unref(parts);
    list.answer.reset();
    return value;
}

// Settles a call with what its reply says: (ok, text), the text JSON when ok.
void settle_call(const PendingCall& call, bool ok, const char* text) {
    if (!ok) {
        settle_with_text(call.reject.get(), text);
        return;
    }
    JSCContext* context = jsc_value_get_context(call.resolve.get());
    auto value = GObjectRef<JSCValue>::adopt(jsc_value_new_from_json(context, text));
    if (std::optional<std::string> failure = take_exception(context)) {
        settle_with_text(call.reject.get(), *failure);
    } else {
        settle(call.resolve.get(), value.get());
    }
}

// Settles a call with an answer that came as a file: everything but its large
// lists at once, each of those when the page first reads it. The lists are
// most of the offline data and the page draws without them. What the page's
// reader is given is written in ASCII, which it reads fastest.
void settle_in_parts(const PendingCall& call, std::shared_ptr<const linux_shell::MappedText> answer) {
    linux_shell::SplitAnswer split = call.read_later ? linux_shell::split_large_lists(answer->text())
                                                     : linux_shell::SplitAnswer{};
    if (split.parts.empty()) {
        std::string whole;
        whole.reserve(answer->text().size() * 9 / 8);
        append_ascii_json(whole, answer->text());
        settle_call(call, true, whole.c_str());
        return;
    }
    JSCContext* context = jsc_value_get_context(call.resolve.get());
    auto value = GObjectRef<JSCValue>::adopt(jsc_value_new_from_json(context, split.rest.c_str()));
    if (std::optional<std::string> failure = take_exception(context)) {
        settle_with_text(call.reject.get(), *failure);
        return;
    }
    for (const linux_shell::AnswerPart& part : split.parts) {
        auto owner = part.owner
                         ? GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(value.get(), part.owner->c_str()))
                         : GObjectRef<JSCValue>::ref(value.get());
        if (jsc_value_is_object(owner.get())) {
            auto key = GObjectRef<JSCValue>::adopt(jsc_value_new_string(context, part.key.c_str()));
            auto read = GObjectRef<JSCValue>::adopt(jsc_value_new_function(
                context, nullptr, G_CALLBACK(read_later_list), new LaterList{answer, part.text},
                [](gpointer data) { delete static_cast<LaterList*>(data); }, JSC_TYPE_VALUE, 0));
            GObjectRef<JSCValue>::adopt(jsc_value_function_call(call.read_later.get(), JSC_TYPE_VALUE, owner.get(),
                                                                JSC_TYPE_VALUE, key.get(), JSC_TYPE_VALUE, read.get(),
                                                                G_TYPE_NONE));  // unused
        }
    }
    if (std::optional<std::string> failure = take_exception(context)) {
        settle_with_text(call.reject.get(), *failure);
    } else {
        settle(call.resolve.get(), value.get());
    }
}

// A reply whose text came as a sealed file: read where it lies.
bool settle_from_file(const PendingCall& call, WebKitUserMessage* reply, GVariant* parameters) {
    gboolean ok = FALSE;
    gint32 handle = -1;
    g_variant_get(parameters, protocol::kReplyInFileType, &ok, &handle);
    GUnixFDList* files = webkit_user_message_get_fd_list(reply);
    int fd = files != nullptr ? g_unix_fd_list_get(files, handle, nullptr) : -1;
    if (fd < 0) return false;
    std::optional<linux_shell::MappedText> text = linux_shell::MappedText::map(fd);
    close(fd);
    if (!text) return false;
    if (ok) {
        settle_in_parts(call, std::make_shared<const linux_shell::MappedText>(std::move(*text)));
    } else {
        settle_call(call, ok, text->c_str());
    }
    return true;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    auto reply = GObjectRef<WebKitUserMessage>::adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    bool settled = false;
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kReplyType))) {
        gboolean ok = FALSE;
        const char* text = nullptr;
        g_variant_get(parameters, "(b&s)", &ok, &text);
        settle_call(*call, ok, text);
        settled = true;
    } else if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kReplyInFileType))) {
        settled = settle_from_file(*call, reply.get(), parameters);
    }
    // The window went away before it answered, or its answer could not be read.
    if (!settled) settle_with_text(call->reject.get(), "Ứng dụng không trả lời lệnh.");
}

// The bridge's one way out: send(command, arguments, resolve, reject).
void send_call(JSCValue* command_value, JSCValue* args, JSCValue* resolve, JSCValue* reject, gpointer data) {
    const Channel& channel = **static_cast<ChannelRef*>(data);
    if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
    std::string command = string_of(command_value);
    // Converting the arguments may run the page's own code (toJSON, getters):
    // done first, so that the checks below see the document as it is after.
    JSCContext* context = jsc_value_get_context(args);
    std::string json = take_text(jsc_value_to_json(args, 0));
    if (std::optional<std::string> failure = take_exception(context)) {
        settle_with_text(reject, *failure);
        return;
    }
    if (json.empty()) json = "{}";
    WebKitWebPage* page = webkit_web_process_extension_get_page(process.extension, channel.page_id);
    // A document that was left or replaced no longer speaks for its window.
    if (page == nullptr || channel.left || state_of(page).current.get() != &channel ||
        !g_utf8_validate(command.data(), static_cast<gssize>(command.size()), nullptr)) {
        settle_with_text(reject, "Command " + command + " not allowed by ACL");
        return;
    }
    GVariant* parameters = g_variant_new(protocol::kCallType, channel.address.c_str(), command.c_str(), json.c_str());
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::kCallName, parameters), nullptr,
                                         on_reply, new PendingCall(resolve, reject, state_of(page).read_later.get()));
}

void mark_left(gpointer data) { (*static_cast<ChannelRef*>(data))->left = true; }

void forget_channel(gpointer data) { delete static_cast<ChannelRef*>(data); }

JSCValue* channel_function(JSCContext* context, const ChannelRef& channel, GCallback callback, guint arguments) {
    if (arguments == 4) {
        return jsc_value_new_function(context, nullptr, callback, new ChannelRef(channel), forget_channel, G_TYPE_NONE,
                                      4, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    }
    return jsc_value_new_function(context, nullptr, callback, new ChannelRef(channel), forget_channel, G_TYPE_NONE,
                                  0);
}

// Calls the function that `script` evaluates to with one argument, in `context`.
void run_with(JSCContext* context, const char* script, JSCValue* argument) {
    {
        auto function = GObjectRef<JSCValue>::adopt(jsc_context_evaluate(context, script, -1));
        if (function && jsc_value_is_function(function.get())) {
            GObjectRef<JSCValue>::adopt(
                jsc_value_function_call(function.get(), JSC_TYPE_VALUE, argument, G_TYPE_NONE));  // unused
        }
    }
    take_exception(context);
}

// The listener lives in the extension's own world, where no page script can
// reach or precede it: it is registered before any script of the document.
constexpr const char* kWatchPageHide = R"JS((function (left) {
  addEventListener('pagehide', function (event) { if (event.isTrusted) left(); }, true);
}))JS";

std::string origin_of_frame(WebKitFrame* frame) {
    auto context = GObjectRef<JSCContext>::adopt(
        webkit_frame_get_js_context_for_script_world(frame, process.own_world));
    std::string origin;
    if (auto value = GObjectRef<JSCValue>::adopt(jsc_context_evaluate(context.get(), "self.origin", -1))) {
        origin = string_of(value.get());
    }
    take_exception(context.get());
    return origin;
}

void on_frame_document(WebKitWebPage* page, WebKitFrame* frame) {
    PageState& state = state_of(page);
    if (state.foreign_frame_reported || !state.current) return;
    std::string origin = origin_of_frame(frame);
    if (!origin.empty() && origin == state.top_origin && origin != "null") return;
    state.foreign_frame_reported = true;
    send_to_view(page, protocol::kForeignFrameName, g_variant_new(protocol::kAddressType, state.current->address.c_str()));
}

void on_main_document(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
    PageState& state = state_of(page);
    auto context = GObjectRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    const char* uri = webkit_frame_get_uri(frame);
    std::string address = uri != nullptr && g_utf8_validate(uri, -1, nullptr) ? uri : "";
    state.top_origin = origin_of_frame(frame);
    state.foreign_frame_reported = false;

    ChannelRef channel;
    if (state.current && context.get() == state.context.get()) {
        // The same window object now holds a new document.
        channel = state.current;
        *channel = Channel{channel->page_id, address, false};
        context.reset();  // the state holds it already
    } else {
        channel = std::make_shared<Channel>(Channel{webkit_web_page_get_id(page), address, false});
        {
            auto send = GObjectRef<JSCValue>::adopt(channel_function(context.get(), channel, G_CALLBACK(send_call), 4));
            run_with(context.get(), process.bridge.c_str(), send.get());
        }
        state.current = channel;
        state.context = std::move(context);
        state.read_later.reset();  // the old window's, before the new one is made
        state.read_later.reset(jsc_context_evaluate(state.context.get(), kReadLater, -1));
        take_exception(state.context.get());
        if (state.read_later && !jsc_value_is_function(state.read_later.get())) state.read_later.reset();
    }

    auto own = GObjectRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, process.own_world));
    auto left = GObjectRef<JSCValue>::adopt(channel_function(own.get(), channel, G_CALLBACK(mark_left), 0));
    run_with(own.get(), kWatchPageHide, left.get());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (webkit_frame_is_main_frame(frame)) {
        on_main_document(world, page, frame);
    } else {
        on_frame_document(page, frame);
    }
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_response,
                         gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    const char* page_uri = webkit_web_page_get_uri(page);
    const char* redirected_from = redirected_response ? webkit_uri_response_get_uri(redirected_response) : nullptr;
    if (uri == nullptr) return FALSE;
    std::optional<std::string> destination = header(request, "Sec-Fetch-Dest");
    if (!is_top_document_request(uri, page_uri ? page_uri : "", redirected_from ? redirected_from : "",
                                 destination)) {
        return FALSE;  // frames and their resources are the page's own business
    }
    std::optional<std::string> site = header(request, "Sec-Fetch-Site");
    NavigationVerdict verdict = decide_top_level_request(uri, site, process.server_origin);
    if (verdict == NavigationVerdict::proceed) return FALSE;
    // Cancelling the request would show an empty page when WebKit moved the
    // navigation to a new process; a request nobody can serve fails where it
    // is, and the window keeps its page.
    std::string refused = protocol::kRefusedAddress;
    if (verdict == NavigationVerdict::refuse_and_offer) refused += uri;
    webkit_uri_request_set_uri(request, refused.c_str());
    return FALSE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

void read_server(GVariant* origin) {
    process.server_origin.reset();
    if (origin != nullptr) {
        process.server_origin = g_variant_get_string(origin, nullptr);
    }
}

gboolean on_extension_message(WebKitWebProcessExtension*, WebKitUserMessage* message, gpointer) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::kServerName) != 0 || parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kServerType))) {
        return FALSE;
    }
    GVariant* origin = nullptr;
    g_variant_get(parameters, "(m@s)", &origin);
    read_server(origin);
    if (origin != nullptr) g_variant_unref(origin);
    return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* user_data) {
    GVariant* data = const_cast<GVariant*>(user_data);
    // Without the shell's data there is no bridge to install; pages get no API.
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::kInitialization))) return;
    const char* bridge = nullptr;
    GVariant* origin = nullptr;
    g_variant_get(data, "(&sm@s)", &bridge, &origin);
    process.extension = extension;
    process.bridge = bridge;
    read_server(origin);
    if (origin != nullptr) g_variant_unref(origin);
    process.own_world = webkit_script_world_new();

    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
