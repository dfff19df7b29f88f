#include "linux/shell/app_dialog.hpp"

#include <memory>

namespace ondessa::linux_shell {
namespace {

struct OpenDialog {
    GtkWindow* window = nullptr;
    std::vector<GtkEditable*> entries;
    DialogAnswer answer;
    int cancel_answer = 0;
    bool answered = false;
};

void finish(OpenDialog* open, int answer) {
    if (open->answered) return;
    open->answered = true;
    std::vector<std::string> values;
    for (GtkEditable* entry : open->entries) values.emplace_back(gtk_editable_get_text(entry));
    DialogAnswer done = std::move(open->answer);
    gtk_window_destroy(open->window);  // frees `open` with the window
    done(answer, std::move(values));
}

GtkWidget* wrapped_label(const std::string& text, const char* css_class) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (css_class != nullptr) gtk_widget_add_css_class(label, css_class);
    return label;
}

}  // namespace

void show_dialog(GtkWindow* parent, const DialogSpec& spec, DialogAnswer answer) {
    auto* open = new OpenDialog{};
    open->answer = std::move(answer);
    open->cancel_answer = spec.cancel_answer;
    open->window = GTK_WINDOW(gtk_window_new());
    g_object_set_data_full(G_OBJECT(open->window), "ondessa-hop-thoai", open,
                           [](gpointer data) { delete static_cast<OpenDialog*>(data); });
    gtk_window_set_title(open->window, "Ondessa");
    gtk_window_set_modal(open->window, TRUE);
    gtk_window_set_resizable(open->window, FALSE);
    gtk_window_set_destroy_with_parent(open->window, TRUE);
    if (parent != nullptr) gtk_window_set_transient_for(open->window, parent);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    if (!spec.heading.empty()) gtk_box_append(GTK_BOX(box), wrapped_label(spec.heading, "title-4"));
    if (!spec.message.empty()) gtk_box_append(GTK_BOX(box), wrapped_label(spec.message, nullptr));
    for (const DialogField& field : spec.fields) {
        gtk_box_append(GTK_BOX(box), wrapped_label(field.label, nullptr));
        GtkWidget* entry = field.secret ? gtk_password_entry_new() : gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(entry), field.value.c_str());
        // Enter in a field answers as the default button does.
        if (field.secret) {
            gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
            g_object_set(entry, "activates-default", TRUE, nullptr);
        } else {
            gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        }
        open->entries.push_back(GTK_EDITABLE(entry));
        gtk_box_append(GTK_BOX(box), entry);
    }
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    gtk_widget_set_margin_top(row, 6);
    GtkWidget* default_button = nullptr;
    for (const DialogButton& b : spec.buttons) {
        GtkWidget* button = gtk_button_new_with_label(b.label.c_str());
        g_object_set_data(G_OBJECT(button), "ondessa-tra-loi", GINT_TO_POINTER(b.answer));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
                             finish(static_cast<OpenDialog*>(data),
                                    GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "ondessa-tra-loi")));
                         }),
                         open);
        if (b.answer == spec.default_answer) {
            default_button = button;
            gtk_widget_add_css_class(button, "suggested-action");
        }
        gtk_box_append(GTK_BOX(row), button);
    }
    gtk_box_append(GTK_BOX(box), row);
    gtk_window_set_child(open->window, box);
    if (default_button != nullptr) gtk_window_set_default_widget(open->window, default_button);

    // Escape and the window's own close button give the cancel answer.
    g_signal_connect(open->window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         auto* o = static_cast<OpenDialog*>(data);
                         finish(o, o->cancel_answer);
                         return TRUE;
                     }),
                     open);
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_callback_action_new(
                             +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
                                 auto* o = static_cast<OpenDialog*>(data);
                                 finish(o, o->cancel_answer);
                                 return TRUE;
                             },
                             open, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(open->window), keys);

    // Closed with its parent: the question still gets its cancel answer.
    g_signal_connect(open->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* o = static_cast<OpenDialog*>(data);
                         if (o->answered) return;
                         o->answered = true;
                         DialogAnswer done = std::move(o->answer);
                         done(o->cancel_answer, {});
                     }),
                     open);

    // The first field takes the typing; without one, the default button.
    GtkWidget* focus = !open->entries.empty() ? GTK_WIDGET(open->entries.front()) : default_button;
    gtk_window_present(open->window);
    if (focus != nullptr) gtk_widget_grab_focus(focus);
}

}  // namespace ondessa::linux_shell
