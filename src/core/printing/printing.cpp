#include "core/printing/printing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ondessa {
namespace {

bool allowed_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::optional<double> length_mm(std::string_view text) {
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || !(number > 0)) return std::nullopt;
    std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    constexpr std::pair<std::string_view, double> kUnits[] = {
        {"mm", 1.0},         {"cm", 10.0},         {"q", 0.25},       {"in", 25.4},
        {"pt", 25.4 / 72.0}, {"pc", 25.4 / 6.0}, {"px", 25.4 / 96.0},
    };
    for (auto [name, factor] : kUnits) {
        if (unit.size() == name.size() &&
            std::equal(unit.begin(), unit.end(), name.begin(), [](char a, char b) { return (a | 0x20) == b; }))
            return number * factor;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PageSize> page_size_from_css(std::string_view value) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < value.size()) {
        if (value[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = value.find(' ', at);
        if (end == std::string_view::npos) end = value.size();
        parts.push_back(value.substr(at, end - at));
        at = end;
    }
    if (parts.empty() || parts.size() > 2) return std::nullopt;
    auto width = length_mm(parts[0]);
    auto height = parts.size() == 2 ? length_mm(parts[1]) : width;
    if (!width || !height) return std::nullopt;
    return PageSize{*width, *height};
}

std::optional<PageSize> page_size_from_arguments(const json::value* paper) {
    if (paper == nullptr || !paper->is_object()) return std::nullopt;
    auto millimetres = [&](std::string_view key, double most) -> std::optional<double> {
        const json::value* v = paper->get_object().if_contains(key);
        if (v == nullptr || !v->is_number()) return std::nullopt;
        double mm = v->to_number<double>();
        if (!std::isfinite(mm) || mm < 10 || mm > most) return std::nullopt;
        return mm;
    };
    std::optional<double> width = millimetres("width_mm", 500), height = millimetres("height_mm", 5000);
    if (!width || !height) return std::nullopt;
    return PageSize{*width, *height};
}

void sort_printer_names(std::vector<std::string>& names) {
    // std::string compares its characters as unsigned bytes.
    std::sort(names.begin(), names.end());
}

json::value printer_list_json(PrinterList list) {
    sort_printer_names(list.printers);
    json::array printers;
    for (std::string& name : list.printers) printers.emplace_back(json::string(name));
    json::object out;
    out["printers"] = std::move(printers);
    out["default_printer"] = list.default_printer ? json::value(json::string(*list.default_printer)) : json::value();
    return out;
}

bool valid_offline_receipt(std::string_view kind, std::string_view identifier) {
    if (kind != "may" && kind != "don") return false;
    return std::all_of(identifier.begin(), identifier.end(), allowed_identifier_char);
}

}  // namespace ondessa
