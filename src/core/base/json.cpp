#include "core/base/json.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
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

// Boost's own value builder (the one behind json::parse), which makes every
// array and object at its final size, with the numbers read again. For
// outside text it also refuses a repeated key, of which Boost's builder
// would silently keep the last.
class ValueBuilder {
public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    using error_code = boost::system::error_code;
    using string_view = json::string_view;

    ValueBuilder(json::storage_ptr storage, bool check_keys) : check_keys_(check_keys) {
        stack.reset(std::move(storage));
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) { return true; }
    bool on_array_end(std::size_t n, error_code&) {
        stack.push_array(n);
        return true;
    }
    bool on_object_begin(error_code&) { return true; }
    bool on_object_end(std::size_t n, error_code& ec) {
        if (check_keys_ && !keys_differ(n)) {
            ec = make_error_code(boost::system::errc::invalid_argument);
            return false;
        }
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
        note_key(s);
        stack.push_chars(s);
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        note_key(s);
        key_open_ = false;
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
            out_of_range = true;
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
    bool out_of_range = false;
    std::optional<std::string> duplicate_key;

private:
    // Each open object's keys, one after the other, for the check when it closes.
    void note_key(string_view s) {
        if (!check_keys_) return;
        if (!key_open_) {
            key_open_ = true;
            key_starts_.push_back(keys_.size());
        }
        keys_.append(s.data(), s.size());
    }

    // Drops the closing object's `n` keys: false, the key kept, when two are equal.
    bool keys_differ(std::size_t n) {
        const std::size_t first = key_starts_.size() - n;
        auto key = [&](std::size_t i) {
            const std::size_t start = key_starts_[first + i];
            const std::size_t end = i + 1 < n ? key_starts_[first + i + 1] : keys_.size();
            return std::string_view(keys_).substr(start, end - start);
        };
        std::optional<std::string_view> repeated;
        if (n <= 16) {
            for (std::size_t i = 1; i < n && !repeated; ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (key(i) == key(j)) {
                        repeated = key(i);
                        break;
                    }
                }
            }
        } else {
            std::unordered_set<std::string_view> seen;
            seen.reserve(n);
            for (std::size_t i = 0; i < n && !repeated; ++i) {
                if (!seen.insert(key(i)).second) repeated = key(i);
            }
        }
        if (repeated) {
            duplicate_key.emplace(*repeated);
            return false;
        }
        if (n > 0) keys_.resize(key_starts_[first]);
        key_starts_.resize(first);
        return true;
    }

    bool check_keys_;
    std::string keys_;
    std::vector<std::size_t> key_starts_;
    bool key_open_ = false;
    NumberReader number_;
};

}  // namespace

namespace {

bool read_hex4(std::string_view text, std::size_t at, unsigned& unit) {
    if (at + 4 > text.size()) return false;
    unit = 0;
    for (char c : text.substr(at, 4)) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        unit = unit * 16 + digit;
    }
    return true;
}

// A \uD800-\uDFFF escape without its other half anywhere in the text:
// Boost reports most of them as a plain syntax error.
bool has_lone_surrogate(std::string_view text) {
    std::size_t i = text.find('\\');
    while (i != text.npos && i + 1 < text.size()) {
        unsigned unit = 0;
        if (text[i + 1] != 'u' || !read_hex4(text, i + 2, unit)) {
            i = text.find('\\', i + 2);  // another escape, its character skipped
            continue;
        }
        i += 6;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u' || !read_hex4(text, i + 2, low) ||
                low < 0xDC00 || low > 0xDFFF) {
                return true;
            }
            i += 6;
        }
        i = text.find('\\', i);
    }
    return false;
}

JsonFault fault_of(const boost::system::error_code& ec, std::string_view text) {
    if (ec == json::error::too_deep) return JsonFault::too_deep;
    if (ec == json::error::incomplete) return JsonFault::incomplete;
    if (ec == json::error::extra_data) return JsonFault::trailing_text;
    if (ec == json::error::exponent_overflow) return JsonFault::number_out_of_range;
    if (ec == json::error::illegal_leading_surrogate || ec == json::error::illegal_trailing_surrogate ||
        ec == json::error::expected_utf16_escape) {
        return JsonFault::lone_surrogate;
    }
    if (ec == json::error::object_too_large || ec == json::error::array_too_large ||
        ec == json::error::key_too_large || ec == json::error::string_too_large) {
        return JsonFault::too_large;
    }
    // Boost calls both of these a syntax error; only a refused text pays
    // for the look.
    if (has_lone_surrogate(text)) return JsonFault::lone_surrogate;
    return is_valid_utf8(text) ? JsonFault::syntax : JsonFault::not_utf8;
}

}  // namespace

StrictJson read_json_strict(std::string_view text, std::size_t max_depth, json::storage_ptr storage) {
    json::parse_options options;
    options.max_depth = max_depth;
    json::basic_parser<ValueBuilder> parser(options, std::move(storage), true);
    boost::system::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    ValueBuilder& built = parser.handler();
    StrictJson out;
    if (built.duplicate_key) {
        out.fault = JsonFault::duplicate_key;
        out.description = "duplicate key \"" + *built.duplicate_key + "\"";
        out.duplicate_key = std::move(*built.duplicate_key);
    } else if (built.out_of_range) {
        out.fault = JsonFault::number_out_of_range;
        out.description = "number out of range";
    } else if (ec) {
        out.fault = fault_of(ec, text);
        out.description = ec.message();
    } else if (used != text.size() || !parser.done()) {
        out.fault = JsonFault::trailing_text;
        out.description = "trailing characters after the JSON value";
    } else {
        out.value.emplace(built.stack.release());
    }
    return out;
}

Result<json::value> parse_json_strict(std::string_view text, std::size_t max_depth) {
    StrictJson read = read_json_strict(text, max_depth);
    if (!read.value) return error(std::move(read.description));
    return std::move(*read.value);
}

std::optional<json::value> parse_own_json(std::string_view text, std::size_t max_depth,
                                          json::storage_ptr storage) {
    json::parse_options options;
    options.max_depth = max_depth;
    json::basic_parser<ValueBuilder> parser(options, std::move(storage), false);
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

TextBuffer::~TextBuffer() { std::free(data_); }

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

char* TextBuffer::extend(std::size_t n) {
    if (n > capacity_ - size_) {
        if (n > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::bad_alloc();
        const std::size_t wanted = std::max({size_ + n, capacity_ * 2, std::size_t(4096)});
        void* grown = std::realloc(data_, wanted);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(grown);
        capacity_ = wanted;
    }
    char* added = data_ + size_;
    size_ += n;
    return added;
}

void TextBuffer::shrink_to(std::size_t size) { size_ = std::min(size, size_); }

void append_json_compact(TextBuffer& out, const json::value& value) {
    constexpr std::size_t kPart = 64 * 1024;
    const std::size_t start = out.size();
    json::serializer writer;
    writer.reset(&value);
    while (!writer.done()) {
        char* room = out.extend(kPart);
        const std::size_t written = writer.read(room, kPart).size();
        out.shrink_to(out.size() - (kPart - written));
    }
    // As json_compact: only text holding the words costs the walk.
    const std::string_view text = out.view().substr(start);
    if (text.find("NaN") == text.npos && text.find("Infinity") == text.npos) return;
    if (!has_non_finite(value)) return;
    out.shrink_to(start);
    json::value copy = value;
    replace_non_finite(copy);
    append_json_compact(out, copy);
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
