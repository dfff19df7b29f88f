#pragma once
// JSON text handled as text, without parsing it: walking texts known to be
// valid JSON (our own files and answers) where only the place of a value is
// wanted, which decodes and checks nothing it steps over; and rewriting a
// text in ASCII.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ondessa {

inline constexpr std::size_t kJsonScanFailed = std::string_view::npos;

// Where the value that starts at `at` ends (the index after it), or
// kJsonScanFailed when its end cannot be found.
std::size_t json_value_end(std::string_view text, std::size_t at);

// Calls `visit(raw_key, value_start)` for each member of the object that
// starts at `at` (spaces before it allowed), in order. `raw_key` is the key
// as written, without its quotes and with its escapes. The visitor returns
// where the member's value ends (json_value_end when it does not look
// inside), or kJsonScanFailed to stop. Returns the index after the closing
// brace, or kJsonScanFailed when stopped or when no such object is there.
using JsonMemberVisitor = std::function<std::size_t(std::string_view raw_key, std::size_t value_start)>;
std::size_t walk_json_object(std::string_view text, std::size_t at, const JsonMemberVisitor& visit);

// Appends a JSON text with every character beyond ASCII written as a \u
// escape (a surrogate pair above U+FFFF), which leaves its meaning as it was:
// outside strings JSON is ASCII. A web engine makes a string of ASCII text
// and parses it in well under half the time UTF-8 takes. A byte that is not
// part of valid UTF-8 becomes U+FFFD.
void append_ascii_json(std::string& out, std::string_view json_text);

}  // namespace ondessa
