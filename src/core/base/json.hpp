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

// For text this application wrote itself from a json::value (our sealed
// files): the same rules as parse_json_strict except the repeated-key check,
// which such text cannot fail, at about half the cost. Nothing when the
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
