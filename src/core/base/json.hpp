#pragma once
// JSON reading and writing on top of Boost.JSON, with the checks Boost does
// not make for us: a repeated key anywhere makes a document invalid.

#include <boost/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace ondessa {

namespace json = boost::json;

inline constexpr std::size_t kDefaultJsonDepth = 128;

// Parses exactly one JSON document: UTF-8 only, no comments, no trailing
// commas, nothing but white space after the value, no repeated key in any
// object, at most max_depth levels of nesting, no number beyond the double
// range (a zero with any exponent is zero, one too small for it a zero).
// Numbers read as the nearest double, so what json_compact writes reads back
// as the same value. The error text describes
// what was wrong (in English; callers that show it to people replace it).
Result<json::value> parse_json_strict(std::string_view text,
                                      std::size_t max_depth = kDefaultJsonDepth);

// What made parse_json_strict refuse a text, for callers that tell people
// in their own words.
enum class JsonFault {
    syntax,
    not_utf8,
    lone_surrogate,  // a \uD800-\uDFFF escape without its other half
    too_deep,
    duplicate_key,
    number_out_of_range,
    incomplete,  // the text ends inside the value (or holds none)
    trailing_text,
    too_large,  // a string, array or object beyond what a value can hold
};

struct StrictJson {
    std::optional<json::value> value;
    // When there is no value: the fault, and parse_json_strict's text.
    JsonFault fault = JsonFault::syntax;
    std::string description;
    std::string duplicate_key;
};

// parse_json_strict with the value's memory from `storage`. Every array and
// object is made at its final size, so a monotonic resource wastes nothing.
StrictJson read_json_strict(std::string_view text, std::size_t max_depth = kDefaultJsonDepth,
                            json::storage_ptr storage = {});

// For text this application wrote itself from a json::value (our sealed
// files): the same rules as parse_json_strict except the repeated-key check,
// which such text cannot fail, and a little faster for it. Nothing when the
// text is not one JSON value. (Of a repeated key, the last value is kept.)
// The value's memory comes from `storage`.
std::optional<json::value> parse_own_json(std::string_view text,
                                          std::size_t max_depth = kDefaultJsonDepth,
                                          json::storage_ptr storage = {});

// The text as a JSON string literal: quotation mark, backslash and control
// characters escaped (the five short escapes, \u00xx otherwise), everything
// else left as UTF-8.
std::string json_quote(std::string_view text);

// Compact serialisation, members in their stored order. A NaN or infinite
// double (which no reader here produces) is written as null, as browsers do.
std::string json_compact(const json::value& value);

// Bytes grown with realloc, which moves a large block's pages rather than
// copying them: a text of hundreds of megabytes is made without a second
// copy of it at any moment.
class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer& operator=(TextBuffer&& other) noexcept;

    // `n` more bytes at the end, their content undefined; where they start.
    char* extend(std::size_t n);
    void shrink_to(std::size_t size);  // no larger than size()
    char* data() { return data_; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// json_compact's text appended to `out`, written there part by part.
void append_json_compact(TextBuffer& out, const json::value& value);

// The raw text of a top-level member's value in a JSON object text, without
// parsing the rest. The text must be valid JSON (for example our own sealed
// files); nothing when it is not an object or has no such member.
std::optional<std::string_view> find_top_level_member(std::string_view json_text,
                                                      std::string_view key);

// A text as a JSON string, or null when there is none.
json::value json_text_or_null(const std::optional<std::string>& text);

// "a string", "a number", ... for messages about a value of the wrong kind.
std::string_view json_kind_name(const json::value& value);

}  // namespace ondessa
