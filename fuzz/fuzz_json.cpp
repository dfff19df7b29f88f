// The strict JSON reader, the reader of the application's own files, the
// compact writer, the member lookup over raw JSON text, and the split of a
// page's answer into its large lists and the rest.

#include "core/base/json.hpp"
#include "fuzz_check.hpp"
#include "linux/shell/web_process/answer_parts.hpp"

using namespace ondessa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text_of(data, size);
    Result<json::value> strict = parse_json_strict(input);
    std::optional<json::value> own = parse_own_json(input);
    if (own) {
        // Whatever is read is written as JSON that reads back.
        fuzz::check(parse_own_json(json_compact(*own)).has_value(), "written JSON reads back");
    }
    if (!strict) return 0;
    fuzz::check(own.has_value(), "the own-file reader accepts what the strict reader accepts");
    const std::string written = json_compact(*strict);
    Result<json::value> again = parse_json_strict(written);
    fuzz::check(again.ok(), "strictly read JSON is written as JSON the strict reader accepts");
    fuzz::check(json_compact(*again) == written, "writing what was read back is stable");
    fuzz::check(json_compact(*own) == written, "both readers read the same value");
    if (strict->is_object()) {
        // Keys are unique here, so the raw lookup finds each member's text.
        for (const auto& member : strict->get_object()) {
            std::optional<std::string_view> raw = find_top_level_member(input, member.key());
            fuzz::check(raw.has_value(), "every top-level member is found in the text");
            Result<json::value> value = parse_json_strict(*raw);
            fuzz::check(value.ok() && json_compact(*value) == json_compact(member.value()),
                        "the raw text found is the member's value");
        }
    }
    // An answer given to a page in parts is, put back together, what it was.
    linux_shell::SplitAnswer split = linux_shell::split_large_lists(input, 1);
    if (!split.parts.empty()) {
        Result<json::value> rest = parse_json_strict(split.rest);
        fuzz::check(rest.ok() && rest->is_object(), "the rest of a split answer is an object");
        for (const linux_shell::AnswerPart& part : split.parts) {
            json::object& owner = part.owner ? rest->as_object().at(*part.owner).as_object() : rest->as_object();
            fuzz::check(owner.at(part.key).is_null(), "a list cut out is left as null");
            Result<json::value> list = parse_json_strict(part.text);
            fuzz::check(list.ok() && list->is_array(), "a part is a list");
            owner[part.key] = std::move(*list);
        }
        fuzz::check(json_compact(*rest) == written, "the parts put back give the answer");
    }
    return 0;
}
