// A second web process extension, for the round-trip benchmark only: a bare
// echo through the same kind of channel as the application's calls. It
// gives each top document `__benchSend(command, args, resolve, reject)`,
// which sends the message the application's extension sends for a call to
// the view and settles with the view's reply the same way.

#include <webkit/webkit-web-process-extension.h>

namespace {

struct Pending {
    JSCValue* resolve;
    JSCValue* reject;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    gboolean ok = FALSE;
    const char* text = "";
    if (reply != nullptr) g_variant_get(webkit_user_message_get_parameters(reply), "(b&s)", &ok, &text);
    JSCValue* value = ok ? jsc_value_new_from_json(jsc_value_get_context(pending->resolve), text)
                         : jsc_value_new_string(jsc_value_get_context(pending->reject), text);
    JSCValue* ignored = jsc_value_function_call(ok ? pending->resolve : pending->reject, JSC_TYPE_VALUE, value,
                                                G_TYPE_NONE);
    if (ignored != nullptr) g_object_unref(ignored);
    if (value != nullptr) g_object_unref(value);
    if (reply != nullptr) g_object_unref(reply);
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    delete pending;
}

void send(JSCValue* command, JSCValue* args, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* page = static_cast<WebKitWebPage*>(data);
    char* name = jsc_value_to_string(command);
    char* json = jsc_value_to_json(args, 0);
    GVariant* parameters = g_variant_new("(sss)", webkit_web_page_get_uri(page), name, json ? json : "{}");
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("ondessa-bench:vong", parameters), nullptr,
                                         on_reply,
                                         new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))});
    g_free(name);
    g_free(json);
}

void on_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, "__benchSend", G_CALLBACK(send), page, nullptr, G_TYPE_NONE,
                                                4, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__benchSend", function);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_cleared), nullptr);
}
