#pragma once
// The application's own dialogs, drawn by the shell over one of its windows:
// no page can draw, fill in or dismiss them. One component serves every
// question the application asks: a heading, a message, text fields, and
// buttons with one answer for Enter and one for Escape or closing.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace ondessa::linux_shell {

struct DialogField {
    std::string label;
    bool secret = false;  // a password: never shown
    std::string value;
};

struct DialogButton {
    std::string label;
    int answer;
};

struct DialogSpec {
    std::string heading;  // who asks, which the page cannot choose
    std::string message;
    std::vector<DialogField> fields;
    std::vector<DialogButton> buttons;  // left to right
    int default_answer;                 // Enter
    int cancel_answer;                  // Escape, or the dialog closed
};

// Called once, with the answer and the fields' texts in their order.
using DialogAnswer = std::function<void(int answer, std::vector<std::string> values)>;

// Shows the dialog over `parent` (modal to it) and returns at once; the
// answer comes later, on the event loop. The title is the application's name.
void show_dialog(GtkWindow* parent, const DialogSpec& spec, DialogAnswer answer);

}  // namespace ondessa::linux_shell
