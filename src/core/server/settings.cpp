#include "core/server/settings.hpp"

#include "core/base/atomic_file.hpp"

namespace ondessa {
namespace {

// A text setting may be a string or null; anything else spoils the file.
bool read_optional_text(const json::object& object, std::string_view key,
                        std::optional<std::string>& out) {
    const json::value* value = object.if_contains(key);
    if (value == nullptr || value->is_null()) {
        out.reset();
        return true;
    }
    if (!value->is_string()) return false;
    out = std::string(value->get_string());
    return true;
}

std::string optional_text_json(const std::optional<std::string>& text) {
    return text ? json_quote(*text) : "null";
}

}  // namespace

ApplicationSettings default_settings() { return ApplicationSettings{}; }

ApplicationSettings parse_settings(std::string_view content) {
    Result<json::value> parsed = parse_json_strict(content);
    if (!parsed || !parsed->is_object()) return default_settings();
    const json::object& object = parsed->get_object();

    ApplicationSettings settings;
    if (!read_optional_text(object, "server_address", settings.server_address) ||
        !read_optional_text(object, "receipt_printer", settings.receipt_printer)) {
        return default_settings();
    }
    // A valid file without the key means the user never chose direct printing.
    settings.print_directly = false;
    if (const json::value* direct = object.if_contains("print_directly")) {
        if (!direct->is_bool()) return default_settings();
        settings.print_directly = direct->get_bool();
    }
    return settings;
}

ApplicationSettings load_settings(FileSystem& files, const Path& settings_path) {
    Result<std::string> content = files.read_file(settings_path);
    if (!content) return default_settings();
    return parse_settings(*content);
}

std::string serialize_settings(const ApplicationSettings& settings) {
    std::string out = "{\n";
    out += "  \"server_address\": " + optional_text_json(settings.server_address) + ",\n";
    out += "  \"receipt_printer\": " + optional_text_json(settings.receipt_printer) + ",\n";
    out += std::string("  \"print_directly\": ") + (settings.print_directly ? "true" : "false");
    out += "\n}";
    return out;
}

Status save_settings_file(FileSystem& files, const Path& settings_path,
                          const ApplicationSettings& settings) {
    if (settings_path.has_parent_path()) {
        if (Status made = files.create_directories(settings_path.parent_path()); !made) {
            return error("Không tạo được thư mục cài đặt: " + made.error());
        }
    }
    Path temporary = settings_path;
    temporary.replace_extension(".json.tam");
    if (Status saved = replace_file(files, settings_path, temporary, serialize_settings(settings));
        !saved) {
        return error("Không lưu được cài đặt: " + saved.error());
    }
    return Status::success();
}

json::object settings_to_json(const ApplicationSettings& settings) {
    json::object out;
    out["server_address"] = json_text_or_null(settings.server_address);
    out["receipt_printer"] = json_text_or_null(settings.receipt_printer);
    out["print_directly"] = settings.print_directly;
    return out;
}

}  // namespace ondessa
