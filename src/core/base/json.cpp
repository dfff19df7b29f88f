#include "core/base/json.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/json_scan.hpp"
#include "core/base/text.hpp"

namespace ondessa {

namespace {

// Boost 1.81 reads a number with a fraction or an exponent by its own
// approximation: a zero with an exponent beyond the double range (0e945)
// becomes NaN, an overflow infinity, and a long mantissa may miss the
// nearest double by one step, so what the writer wrote (the shortest text
// of a double) could read back as another double and drift at every save.
// Both readers take such numbers again from their text, rounded correctly.
class NumberReader {
public:
    void part(json::string_view s) { text_.append(s.data(), s.size()); }
    void integer() { text_.clear(); }
    // False for a number beyond the double range; a number too small for it
    // is a zero of its sign.
    bool exact(double& d, json::string_view last) {
        std::string_view text(last.data(), last.size());
        if (!text_.empty()) {
            text_.append(last.data(), last.size());
            text = text_;
        }
        double exact = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
        const bool negative = text.starts_with('-');
        text_.clear();
        if (ec == std::errc() && end == text.data() + text.size()) {
            d = exact;
            return true;
        }
        // Out of range: Boost's own reading tells an overflow (infinite or
        // huge) from an underflow (zero or tiny, or NaN for zero digits).
        if (std::isinf(d) || std::fabs(d) > 1) return false;
        d = negative ? -0.0 : 0.0;
        return true;
    }

private:
    std::string text_;  // a number given in parts
};

// Builds the value tree itself so that repeated keys can be seen; Boost's
// own value builder keeps the last of two equal keys silently.
class TreeBuilder {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    using error_code = boost::system::error_code;
    using string_view = json::string_view;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_array_begin(error_code&) {
        open_.emplace_back(json::array());
        return true;
    }
    bool on_array_end(std::size_t, error_code& ec) { return close(ec); }

    bool on_object_begin(error_code&) {
        open_.emplace_back(json::object());
        keys_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, error_code& ec) {
        keys_.pop_back();
        return close(ec);
    }

    bool on_string_part(string_view s, std::size_t, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code& ec) {
        json::value v;
        if (part_.empty()) {
            v = json::string(s);
        } else {
            part_.append(s.data(), s.size());
            v = json::string(part_);
            part_.clear();
        }
        return add(std::move(v), ec);
    }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        std::string& key = keys_.back();
        if (part_.empty()) {
            key.assign(s.data(), s.size());
        } else {
            part_.append(s.data(), s.size());
            key = std::move(part_);
            part_.clear();
        }
        return true;
    }
    bool on_number_part(string_view s, error_code&) {
        number_.part(s);
        return true;
    }
    bool on_int64(std::int64_t i, string_view, error_code& ec) {
        number_.integer();
        return add(i, ec);
    }
    bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
        number_.integer();
        return add(u, ec);
    }
    bool on_double(double d, string_view s, error_code& ec) {
        if (!number_.exact(d, s)) {
            out_of_range = true;
            ec = make_error_code(boost::system::errc::result_out_of_range);
            return false;
        }
        return add(d, ec);
    }
    bool on_bool(bool b, error_code& ec) { return add(b, ec); }
    bool on_null(error_code& ec) { return add(nullptr, ec); }
    bool on_comment_part(string_view, error_code&) { return false; }
    bool on_comment(string_view, error_code&) { return false; }

    std::optional<json::value> result;
    bool out_of_range = false;
    bool duplicate = false;
    std::string duplicate_key;

private:
    bool close(error_code& ec) {
        json::value done = std::move(open_.back());
        open_.pop_back();
        return add(std::move(done), ec);
    }

    bool add(json::value v, error_code& ec) {
        if (open_.empty()) {
            result = std::move(v);
            return true;
        }
        json::value& parent = open_.back();
        if (parent.is_array()) {
            parent.get_array().push_back(std::move(v));
            return true;
        }
        json::object& obj = parent.get_object();
        const std::string& key = keys_.back();
        if (obj.contains(key)) {
            duplicate = true;
            duplicate_key = key;
            ec = make_error_code(boost::system::errc::invalid_argument);
            return false;
        }
        obj.emplace(key, std::move(v));
        return true;
    }

    std::vector<json::value> open_;
    std::vector<std::string> keys_;
    std::string part_;
    NumberReader number_;
};

// Boost's own value builder (the one behind json::parse) with the numbers
// read again: for text this application wrote itself.
class ValueBuilder {
public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    using error_code = boost::system::error_code;
    using string_view = json::string_view;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) { return true; }
    bool on_array_end(std::size_t n, error_code&) {
        stack.push_array(n);
        return true;
    }
    bool on_object_begin(error_code&) { return true; }
    bool on_object_end(std::size_t n, error_code&) {
        stack.push_object(n);
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        stack.push_string(s);
        return true;
    }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        stack.push_key(s);
        return true;
    }
    bool on_number_part(string_view s, error_code&) {
        number_.part(s);
        return true;
    }
    bool on_int64(std::int64_t i, string_view, error_code&) {
        number_.integer();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, string_view, error_code&) {
        number_.integer();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, string_view s, error_code& ec) {
        if (!number_.exact(d, s)) {
            ec = make_error_code(boost::system::errc::result_out_of_range);
            return false;
        }
        stack.push_double(d);
        return true;
    }
    bool on_bool(bool b, error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(error_code&) {
        stack.push_null();
        return true;
    }
    bool on_comment_part(string_view, error_code&) { return false; }
    bool on_comment(string_view, error_code&) { return false; }

    json::value_stack stack;

private:
    NumberReader number_;
};

}  // namespace

Result<json::value> parse_json_strict(std::string_view text, std::size_t max_depth) {
    json::parse_options options;
    options.max_depth = max_depth;
    json::basic_parser<TreeBuilder> parser(options);
    boost::system::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    TreeBuilder& built = parser.handler();
    if (built.duplicate) {
        return error("duplicate key \"" + built.duplicate_key + "\"");
    }
    if (built.out_of_range) return error("number out of range");
    if (ec) {
        return error(ec.message());
    }
    if (used != text.size() || !built.result) {
        return error("trailing characters after the JSON value");
    }
    return std::move(*built.result);
}

std::optional<json::value> parse_own_json(std::string_view text, std::size_t max_depth,
                                          json::storage_ptr storage) {
    json::parse_options options;
    options.max_depth = max_depth;
    json::basic_parser<ValueBuilder> parser(options);
    parser.handler().stack.reset(std::move(storage));
    boost::system::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size() || !parser.done()) return std::nullopt;
    return parser.handler().stack.release();
}

std::string json_quote(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out.push_back(hex[u >> 4]);
                out.push_back(hex[u & 0xf]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

namespace {

bool has_non_finite(const json::value& value) {
    switch (value.kind()) {
    case json::kind::double_: return !std::isfinite(value.get_double());
    case json::kind::array:
        for (const json::value& item : value.get_array()) {
            if (has_non_finite(item)) return true;
        }
        return false;
    case json::kind::object:
        for (const auto& member : value.get_object()) {
            if (has_non_finite(member.value())) return true;
        }
        return false;
    default: return false;
    }
}

void replace_non_finite(json::value& value) {
    switch (value.kind()) {
    case json::kind::double_:
        if (!std::isfinite(value.get_double())) value = nullptr;
        break;
    case json::kind::array:
        for (json::value& item : value.get_array()) replace_non_finite(item);
        break;
    case json::kind::object:
        for (auto& member : value.get_object()) replace_non_finite(member.value());
        break;
    default: break;
    }
}

}  // namespace

std::string json_compact(const json::value& value) {
    std::string text = json::serialize(value);
    // Boost writes NaN and infinities as NaN and Infinity, which no JSON
    // reader accepts. Only text holding those words (almost always inside a
    // string) costs the walk over the tree.
    std::string_view written = text;
    if (written.find("NaN") == written.npos && written.find("Infinity") == written.npos) return text;
    if (!has_non_finite(value)) return text;
    json::value copy = value;
    replace_non_finite(copy);
    return json::serialize(copy);
}

namespace {

bool key_equals(std::string_view raw_key, std::string_view key) {
    if (raw_key.find('\\') == std::string_view::npos) return raw_key == key;
    Result<json::value> decoded = parse_json_strict("\"" + std::string(raw_key) + "\"");
    return decoded && decoded->get_string() == key;
}

}  // namespace

std::optional<std::string_view> find_top_level_member(std::string_view t, std::string_view key) {
    std::optional<std::string_view> found;
    walk_json_object(t, 0, [&](std::string_view raw_key, std::size_t value_start) {
        std::size_t value_end = json_value_end(t, value_start);
        if (value_end == kJsonScanFailed || !key_equals(raw_key, key)) return value_end;
        found = t.substr(value_start, value_end - value_start);
        return kJsonScanFailed;  // found: the rest need not be walked
    });
    return found;
}

json::value json_text_or_null(const std::optional<std::string>& text) {
    return text ? json::value(json::string(*text)) : json::value(nullptr);
}

std::string_view json_kind_name(const json::value& value) {
    switch (value.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "a number";
    case json::kind::string: return "a string";
    case json::kind::array: return "an array";
    case json::kind::object: return "an object";
    }
    return "a value";
}

}  // namespace ondessa
