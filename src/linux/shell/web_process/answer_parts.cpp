#include "linux/shell/web_process/answer_parts.hpp"

#include <algorithm>

#include "core/base/json_scan.hpp"

namespace ondessa::linux_shell {
namespace {

struct Member {
    std::string_view key;
    std::size_t start = 0, end = 0;
};

// A key the page can be given as a property name as it is written. The
// page's reader makes "__proto__" an own member, which a lookup would not find.
bool usable_key(std::string_view key) {
    return key.find('\\') == std::string_view::npos && key.find('\0') == std::string_view::npos &&
           key != "__proto__";
}

bool appears_once(const std::vector<Member>& members, std::string_view key) {
    return std::count_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; }) == 1;
}

bool is_large_list(std::string_view text, const Member& m, std::size_t from) {
    return text[m.start] == '[' && m.end - m.start >= from;
}

}  // namespace

SplitAnswer split_large_lists(std::string_view text, std::size_t from) {
    std::vector<Member> top;
    std::vector<std::vector<Member>> inner;  // the members of each object member of the answer, by its index in top
    std::size_t end = walk_json_object(text, 0, [&](std::string_view key, std::size_t start) {
        std::vector<Member> members;
        std::size_t value_end = kJsonScanFailed;
        if (start < text.size() && text[start] == '{') {
            value_end = walk_json_object(text, start, [&](std::string_view inner_key, std::size_t inner_start) {
                std::size_t inner_end = json_value_end(text, inner_start);
                members.push_back({inner_key, inner_start, inner_end});
                return inner_end;
            });
        } else {
            value_end = json_value_end(text, start);
        }
        top.push_back({key, start, value_end});
        inner.push_back(std::move(members));
        return value_end;
    });
    SplitAnswer split;
    if (end == kJsonScanFailed) return split;

    auto value_of = [&](const Member& m) { return text.substr(m.start, m.end - m.start); };
    for (std::size_t i = 0; i < top.size(); ++i) {
        const Member& m = top[i];
        if (!usable_key(m.key) || !appears_once(top, m.key)) continue;
        if (is_large_list(text, m, from)) split.parts.push_back({std::nullopt, std::string(m.key), value_of(m)});
        for (const Member& n : inner[i]) {
            if (!usable_key(n.key) || !appears_once(inner[i], n.key) || !is_large_list(text, n, from)) continue;
            split.parts.push_back({std::string(m.key), std::string(n.key), value_of(n)});
        }
    }
    if (split.parts.empty()) return split;

    // The parts are in the order of the text; each is a view into it.
    std::size_t cut_bytes = 0;
    for (const AnswerPart& part : split.parts) cut_bytes += part.text.size();
    split.rest.reserve((text.size() - cut_bytes) * 9 / 8 + split.parts.size() * 4);
    std::size_t at = 0;
    for (const AnswerPart& part : split.parts) {
        const std::size_t start = static_cast<std::size_t>(part.text.data() - text.data());
        append_ascii_json(split.rest, text.substr(at, start - at));
        split.rest += "null";
        at = start + part.text.size();
    }
    append_ascii_json(split.rest, text.substr(at));
    return split;
}

std::optional<std::vector<std::string_view>> list_runs(std::string_view list, std::size_t size) {
    auto skip_spaces = [&](std::size_t at) {
        while (at < list.size() && (list[at] == ' ' || list[at] == '\t' || list[at] == '\n' || list[at] == '\r')) ++at;
        return at;
    };
    std::size_t at = skip_spaces(0);
    if (at >= list.size() || list[at] != '[') return std::nullopt;
    std::vector<std::string_view> runs;
    at = skip_spaces(at + 1);
    if (at < list.size() && list[at] == ']') return skip_spaces(at + 1) == list.size() ? std::optional(runs) : std::nullopt;
    std::size_t run_start = at;
    while (true) {
        const std::size_t end = json_value_end(list, at);
        if (end == kJsonScanFailed || end == at) return std::nullopt;
        at = skip_spaces(end);
        if (at >= list.size() || (list[at] != ',' && list[at] != ']')) return std::nullopt;
        const bool last = list[at] == ']';
        if (last || end - run_start >= size) runs.push_back(list.substr(run_start, end - run_start));
        if (last) return skip_spaces(at + 1) == list.size() ? std::optional(runs) : std::nullopt;
        at = skip_spaces(at + 1);
        if (end - run_start >= size) run_start = at;
    }
}

}  // namespace ondessa::linux_shell
