#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <fstream>
#include <set>
#include <sstream>

#include "core/base/json.hpp"
#include "core/base/json_scan.hpp"

namespace ondessa {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The public JSON acceptance suite: y_ must parse, n_ must not, i_ may go
// either way but must not crash. Our documents refuse repeated keys, which
// the suite counts as valid JSON.
TEST(JsonStrict, PublicAcceptanceSuite) {
    const std::set<std::string> refused_on_purpose = {"y_object_duplicated_key.json",
                                                      "y_object_duplicated_key_and_value.json"};
    std::filesystem::path folder = std::filesystem::path(ONDESSA_TEST_DATA) / "JSONTestSuite/test_parsing";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        Result<json::value> parsed = parse_json_strict(read_bytes(entry.path()));
        if (refused_on_purpose.count(name)) {
            EXPECT_FALSE(parsed.ok()) << name;
        } else if (name.starts_with("y_")) {
            EXPECT_TRUE(parsed.ok()) << name << ": " << (parsed ? "" : parsed.error());
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(parsed.ok()) << name;
        }
        // Whatever is accepted is written back as JSON that reads the same.
        if (parsed) {
            std::string written = json_compact(*parsed);
            Result<json::value> again = parse_json_strict(written);
            ASSERT_TRUE(again.ok()) << name << " was written as " << written;
            EXPECT_EQ(json_compact(*again), written) << name;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 318);
}

TEST(JsonStrict, RepeatedKeysAreRefusedAtAnyDepth) {
    EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":1})").ok());
    EXPECT_FALSE(parse_json_strict(R"({"x":[{"b":1,"c":2,"b":3}]})").ok());
    EXPECT_FALSE(parse_json_strict(R"({"":1,"":2})").ok());
    // Equal after unescaping is still the same key.
    EXPECT_FALSE(parse_json_strict(R"({"a":1,"\u0061":2})").ok());
    // The same key in sibling objects is fine.
    EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])").ok());
}

TEST(JsonStrict, KeepsMemberOrderAndValues) {
    Result<json::value> parsed = parse_json_strict(R"( {"z":1,"a":[true,null,"Tiền mặt"],"m":{"k":-2.5}} )");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(json_compact(*parsed), R"({"z":1,"a":[true,null,"Tiền mặt"],"m":{"k":-2.5E0}})");
}

// Boost reads 0e945 as NaN and 1e400 as infinity, which no writer can put
// back as JSON: a zero stays a zero, an overflow is refused.
TEST(JsonStrict, NumbersBeyondTheDoubleRange) {
    const struct {
        const char* text;
        const char* written;  // nullptr: refused
    } cases[] = {
        {"0e945", "0E0"},
        {"-0e945", "-0E0"},
        {"0e309", "0E0"},
        {"0.000E+99999", "0E0"},
        {"[0e400,1]", "[0E0,1]"},
        {"1e-400", "0E0"},
        {"1.5e308", "1.5E308"},
        {"1e400", nullptr},
        {"-1e400", nullptr},
        {"1E309", nullptr},
        {R"({"gia":[1,{"x":123123e100000}]})", nullptr},
    };
    for (const auto& c : cases) {
        Result<json::value> parsed = parse_json_strict(c.text);
        if (c.written == nullptr) {
            EXPECT_FALSE(parsed.ok()) << c.text;
            if (!parsed) {
                EXPECT_EQ(parsed.error(), "number out of range") << c.text;
            }
        } else {
            ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
            EXPECT_EQ(json_compact(*parsed), c.written) << c.text;
        }
    }
}

// Boost's own reading of a long mantissa can miss the nearest double, so
// a number read, written and read again would change. Found by fuzzing.
TEST(JsonStrict, NumbersReadAsTheNearestDoubleAndWriteBackTheSame) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"-2374623249832423479823246327846", "-2.3746232498324234E30"},
        {"-2.3746232498324234E30", "-2.3746232498324234E30"},
        {"2.2250738585072011e-308", "2.225073858507201E-308"},
        {"5e-324", "5E-324"},
        {"2e-324", "0E0"},
        {"1.7976931348623158e308", "1.7976931348623157E308"},
        {"0.30000000000000004", "3.0000000000000004E-1"},
    };
    for (const auto& c : cases) {
        for (bool own : {false, true}) {
            std::optional<json::value> read =
                own ? parse_own_json(c.text) : std::optional<json::value>(*parse_json_strict(c.text));
            ASSERT_TRUE(read.has_value()) << c.text;
            std::string written = json_compact(*read);
            EXPECT_EQ(written, c.written) << c.text << (own ? " (own file)" : "");
            EXPECT_EQ(json_compact(*parse_own_json(written)), written) << c.text;
        }
    }
    EXPECT_FALSE(parse_own_json("[1e400]").has_value()) << "no reader gives an infinity";
}

TEST(JsonCompact, NeverWritesNanOrInfinity) {
    const double inf = std::numeric_limits<double>::infinity();
    json::value value = json::object{{"a", std::nan("")},
                                     {"b", json::array{1, -inf, inf, 2.5}},
                                     {"NaN", "Infinity NaN"}};
    std::string written = json_compact(value);
    EXPECT_EQ(written, R"({"a":null,"b":[1,null,null,2.5E0],"NaN":"Infinity NaN"})");
    EXPECT_TRUE(parse_json_strict(written).ok());
    EXPECT_TRUE(value.at("a").is_double()) << "the value itself is left alone";
    // Text that only mentions the words is written as it is.
    EXPECT_EQ(json_compact(json::array{"NaN", 1}), R"(["NaN",1])");
}

// Written in parts into a buffer that already holds other bytes, as the
// store's snapshot is: the same text as json_compact, parts' seams included.
TEST(JsonCompact, AppendedInPartsIsTheSameText) {
    const double inf = std::numeric_limits<double>::infinity();
    json::array long_list;
    for (int i = 0; i < 20000; ++i) long_list.push_back(json::object{{"so", i}, {"ten", "Khách \"quen\"\n"}});
    const json::value cases[] = {
        json::value(nullptr),
        json::object{{"a", std::nan("")}, {"b", json::array{1, -inf, 2.5}}, {"NaN", "Infinity NaN"}},
        json::value(std::string(200 * 1024, 'x') + "NaN"),
        json::value(std::move(long_list)),
    };
    for (const json::value& value : cases) {
        TextBuffer out;
        std::memcpy(out.extend(5), "DAU__", 5);
        append_json_compact(out, value);
        const std::string expected = json_compact(value);
        ASSERT_EQ(out.size(), 5 + expected.size());
        EXPECT_EQ(out.view().substr(0, 5), "DAU__");
        EXPECT_TRUE(out.view().substr(5) == expected) << expected.substr(0, 80);
    }
}

// The strict reader's value lives in the storage it is given, and reads as
// it does without one.
TEST(JsonStrict, ReadsIntoTheStorageGiven) {
    const std::string text = R"({"khach":[{"ten":"Lê Thị Hà","so":1.5e0},{"ten":"\u0041n"}],"rong":{},"ds":[]})";
    json::storage_ptr arena = json::make_shared_resource<json::monotonic_resource>();
    StrictJson read = read_json_strict(text, kDefaultJsonDepth, arena);
    ASSERT_TRUE(read.value.has_value()) << read.description;
    EXPECT_EQ(read.value->storage().get(), arena.get());
    EXPECT_EQ(read.value->at("khach").as_array().storage().get(), arena.get());
    EXPECT_EQ(json_compact(*read.value), json_compact(*parse_json_strict(text)));
}

TEST(JsonStrict, DepthLimit) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json_strict(nested(128)).ok());
    EXPECT_FALSE(parse_json_strict(nested(129)).ok());
    EXPECT_FALSE(parse_json_strict(nested(3), 2).ok());
}

TEST(JsonOwnFiles, SameDepthAndEndRulesAsTheStrictReader) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_own_json(nested(128)).has_value());
    EXPECT_FALSE(parse_own_json(nested(129)).has_value());
    EXPECT_FALSE(parse_own_json("{} x").has_value());
    EXPECT_FALSE(parse_own_json("[1,]").has_value());
    EXPECT_EQ(json_compact(*parse_own_json(R"({"a":[1,"Tiền"]} )")), R"({"a":[1,"Tiền"]})");
}

TEST(JsonStrict, OnlyWhiteSpaceMayFollowTheValue) {
    EXPECT_TRUE(parse_json_strict("{} \n\t\r").ok());
    EXPECT_FALSE(parse_json_strict("{} x").ok());
    EXPECT_FALSE(parse_json_strict("{}{}").ok());
    EXPECT_FALSE(parse_json_strict("").ok());
    EXPECT_FALSE(parse_json_strict("  ").ok());
}

TEST(JsonQuote, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(json_quote("Máy in quầy \"1\"\\"), R"("Máy in quầy \"1\"\\")");
    EXPECT_EQ(json_quote(std::string("\b\f\n\r\t\x01\x1f/\x7f", 9)),
              "\"\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\"");
    // Whatever we write, we read back the same.
    std::string all_controls;
    for (char c = 1; c < 0x20; ++c) all_controls.push_back(c);
    Result<json::value> back = parse_json_strict(json_quote(all_controls));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->get_string(), all_controls);
}

TEST(JsonAscii, SameValueInAsciiOnly) {
    // Vietnamese in keys and values, a character beyond U+FFFF, escapes and
    // ASCII around them.
    const std::string text = R"({"tên":"Nguyễn Thị Lan 👩","ghi_chu":"a\"b\u00e9","so":[1,2.5,null],"đ":true})";
    std::string out = "[";
    append_ascii_json(out, text);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(out.find(R"(\ud83d\udc69)"), std::string::npos);  // a surrogate pair
    EXPECT_EQ(out.rfind("[{", 0), 0u);                             // appended
    EXPECT_EQ(json::parse(out.substr(1)), json::parse(text));

    // Bytes that are not UTF-8 (a lone continuation, a cut sequence, an
    // overlong form, an encoded surrogate) each read as U+FFFD.
    std::string bad;
    const char raw[] = "\"a\x80" "b\xe1\xbb" "c\xc0\xaf" "d\xed\xa0\x80\"";
    append_ascii_json(bad, std::string(raw, sizeof raw - 1));
    EXPECT_EQ(json::parse(bad).as_string(), "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFDd\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace ondessa
