#include "core/server/url.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ondessa {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// What the parser reports in the same shape as the expectations below.
std::string describe(const std::optional<Url>& url) {
    if (!url) return "failure";
    return "origin " + url->origin() + ", host " + url->host.value_or("(none)") + ", port " +
           (url->port ? std::to_string(*url->port) : "");
}

// The web platform's URL cases. Each object has "input", "base" and either
// "failure" or the expected parts.
const boost::json::array& wpt_cases() {
    static const boost::json::array cases = [] {
        std::string text = read_file(std::filesystem::path(ONDESSA_TEST_DATA) / "urltestdata.json");
        boost::json::array all = boost::json::parse(text).as_array();
        boost::json::array objects;
        for (auto& v : all) {
            if (v.is_object()) objects.push_back(v);  // strings are comments
        }
        return objects;
    }();
    return cases;
}

// The scheme an input starts with (lower case) and the text after its ":",
// found independently of the parser under test.
std::optional<std::pair<std::string, std::string>> split_scheme(std::string_view input) {
    std::size_t begin = 0, end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string text;
    for (char c : input.substr(begin, end - begin)) {
        if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
    }
    std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    std::string scheme;
    for (char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return std::pair{scheme, text.substr(colon + 1)};
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// An http(s) input is read the same with or without its base unless the base
// has the same scheme and the input does not start its authority with two
// slashes; those cases test relative resolution, which we do not do.
bool is_absolute_http_case(const boost::json::object& c) {
    auto input = split_scheme(str(c.at("input")));
    if (!input || (input->first != "http" && input->first != "https")) return false;
    if (c.at("base").is_null()) return true;
    auto base = split_scheme(str(c.at("base")));
    const std::string& rest = input->second;
    bool two_slashes = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
    return !base || base->first != input->first || two_slashes;
}

// Cases we knowingly decide differently, with the reason.
const std::map<std::string, std::string> kKnownDepartures = {
    {"https://%e2%98%83",
     "U+2603 is valid under UTS #46 but disallowed by IDNA2008, which libidn2 enforces "
     "(symbols and emoji in host names are refused)"},
    {"ftp://%e2%98%83", "same as https://%e2%98%83"},
};

struct Tally {
    int ran = 0;
    int passed = 0;
    std::vector<std::string> unexpected;
    std::set<std::string> departed;
};

void check(Tally& tally, const std::string& input, const std::string& got,
           const std::string& want) {
    ++tally.ran;
    if (got == want) {
        ++tally.passed;
    } else if (kKnownDepartures.contains(input)) {
        tally.departed.insert(input);
    } else {
        tally.unexpected.push_back(input + "\n    got:  " + got + "\n    want: " + want);
    }
}

void report(const Tally& tally, const char* what) {
    std::cout << "[ WPT      ] " << what << ": " << tally.ran << " ran, " << tally.passed
              << " passed, " << tally.departed.size() << " known departures\n";
    for (const std::string& u : tally.unexpected) ADD_FAILURE() << u;
}

TEST(UrlWpt, HttpAndHttpsCasesDecideFailureOriginHostAndPortAsBrowsers) {
    Tally tally;
    for (const auto& v : wpt_cases()) {
        const auto& c = v.as_object();
        if (!is_absolute_http_case(c)) continue;
        std::string input = str(c.at("input"));
        std::string want = "failure";
        if (!c.contains("failure")) {
            std::string origin = c.contains("origin")
                                     ? str(c.at("origin"))
                                     : str(c.at("protocol")) + "//" + str(c.at("host"));
            want = "origin " + origin + ", host " + str(c.at("hostname")) + ", port " +
                   str(c.at("port"));
        }
        check(tally, input, describe(parse_url(input)), want);
    }
    report(tally, "http(s) cases, failure/origin/host/port");
    EXPECT_GT(tally.ran, 300);  // the selection must not silently empty
    EXPECT_EQ(tally.departed.size(), 1u);
}

// Every scheme, whole serialisation: guards the path, query and fragment
// handling that the back-office links and navigation checks go through.
TEST(UrlWpt, CasesWithoutBaseSerialiseAsBrowsers) {
    Tally tally;
    for (const auto& v : wpt_cases()) {
        const auto& c = v.as_object();
        if (!c.at("base").is_null()) continue;
        std::string input = str(c.at("input"));
        auto url = parse_url(input);
        check(tally, input, url ? url->href() : "failure",
              c.contains("failure") ? "failure" : str(c.at("href")));
    }
    report(tally, "cases without base, href");
    EXPECT_GT(tally.ran, 500);
    EXPECT_EQ(tally.departed.size(), 2u);
}

TEST(UrlParse, ExposesThePartsOfServerAndLocalAddresses) {
    auto server = parse_url("HTTPS://u:p@Spa1.Example:443/a/../b?x=1#y");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->scheme, "https");
    EXPECT_EQ(server->username, "u");
    EXPECT_EQ(server->password, "p");
    EXPECT_EQ(server->host, "spa1.example");
    EXPECT_EQ(server->port, std::nullopt);
    EXPECT_EQ(server->path, "/b");
    EXPECT_EQ(server->query, "x=1");
    EXPECT_EQ(server->fragment, "y");
    EXPECT_EQ(server->origin(), "https://spa1.example");

    // Our own pages: not a special scheme, so the origin is opaque, but the
    // scheme and host still say which pages they are.
    auto local = parse_url("ondessa://app/index.html");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->scheme, "ondessa");
    EXPECT_EQ(local->host, "app");
    EXPECT_EQ(local->path, "/index.html");
    EXPECT_EQ(local->origin(), "null");
    EXPECT_EQ(parse_url("ondessa://app.evil/x")->host, "app.evil");
}

// Where Node 20's URL still follows older rules than browsers now do, so
// these cannot go through the Node comparison below.
TEST(UrlParse, FollowsCurrentRulesWhereNodeLags) {
    struct Case {
        const char* input;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        // ASCII domains are only lower-cased, even with labels that do not decode.
        {"https://XN--A.example", "https://xn--a.example"},
        {"https://xn--ab-.example", "https://xn--ab-.example"},
        // Next to non-ASCII labels, "xn--" labels are checked, and an encoded
        // label must decode to something non-ASCII.
        {"https://xn--a.bücher", std::nullopt},
        {"https://xn--ab-.bücher", std::nullopt},
        {"https://xn--zca.bücher", "https://xn--zca.xn--bcher-kva"},
        {"https://xn--xn---epa.bücher", std::nullopt},
        // The bidi rule: a right-to-left label starts with a right-to-left letter.
        {"https://1\u0627.example", std::nullopt},
        {"https://-\u0627.example", std::nullopt},
        {"https://\u0627.example", "https://xn--mgb.example"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        EXPECT_EQ(url ? std::optional(url->origin()) : std::nullopt, c.origin) << c.input;
    }
}

}  // namespace
}  // namespace ondessa
