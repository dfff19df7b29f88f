// The URL parser against Node's URL, run as a program of the build machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/server/url.hpp"

namespace ondessa {
namespace {

// Throws if the value is not a string, so an unexpected answer from the script fails the test.
std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Runs the inputs through Node's URL; the origin each gets, or null.
std::optional<std::vector<std::optional<std::string>>> node_origins(
    const std::vector<std::string>& inputs) {
    // Two kinds of "no value" come back: an empty outer optional means that Node could not be run,
    // an empty inner one that Node gave no origin for that input.
    boost::json::array array;
    for (const auto& input : inputs) array.emplace_back(input);
    // The process id keeps test processes running at the same time from sharing an input file.
    auto file = std::filesystem::temp_directory_path() /
                ("ondessa-url-oracle-" + std::to_string(::getpid()) + ".json");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Node reads it.
    std::ofstream(file, std::ios::binary) << boost::json::serialize(array);
    auto script = std::filesystem::path(ONDESSA_TEST_DATA).parent_path() / "url_oracle.js";
    // The single quotes keep paths with spaces whole in the shell.
    std::string command = "node '" + script.string() + "' '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    // `popen` succeeds as soon as a shell starts, so a missing Node shows up only here, as a
    // non-zero status. The output is read to its end first, so the child cannot block on a full
    // pipe.
    int status = ::pclose(pipe);
    // Removed before the status is looked at, so a failed run leaves no file behind either.
    std::filesystem::remove(file);
    if (status != 0) return std::nullopt;
    std::vector<std::optional<std::string>> origins;
    boost::json::value parsed = boost::json::parse(out);
    for (const auto& v : parsed.as_array()) {
        // Results are matched to inputs by position, so a null keeps its place in the list.
        origins.push_back(v.is_null() ? std::nullopt : std::optional(str(v)));
    }
    return origins;
}

TEST(UrlOracle, OriginsAgreeWithNode) {
    const std::vector<std::string> inputs = {
        // Trimming, tabs and newlines, case, slashes
        "https://Spa1.EXAMPLE/", "HTTPS://spa1.example", " \x01 https://spa1.example \x1f ",
        "ht\ttps://sp\na1.exa\rmple/", "https:spa1.example", "https:\\\\spa1.example\\x",
        "https:////spa1.example", "https:/\\/\\spa1.example",
        // User information: dropped from the origin, the last "@" wins
        "https://user:pa:ss@spa1.example", "https://a@b@spa1.example/",
        "https://a:b@c:d@spa1.example:8443/", "https://user@/x", "https://@spa1.example",
        "https://spa1.example@evil.example", "https://spa1.example\\@evil.example",
        "https://spa1.example#@evil.example", "https://spa1.example%2F@evil.example",
        // IDNA
        "https://Bücher.example", "https://BÜCHER.example", "https://XN--BCHER-KVA.example",
        "https://faß.example", "https://ｅｘａｍｐｌｅ．ｃｏｍ", "https://a\u3002b\uff61c",
        "https://é-.example", "https://-é.example", "https://ab--é.example", "https://é--x.example",
        "https://\u00b7é-.example", "https://\u0387é-.example", "https://xn--é.example",
        "https://a\u200db.example", "https://\u00ad.example", "https://\u00ad",
        "https://e\u0301.example", "https://\u0301e.example", "https://a\u00a0b.example",
        "https://a＃b.example", "https://spa.bücher..", "https://Ⅷ.example",
        "https://thẩm-mỹ-viện.vn", "https://xn--ab---epa.bücher", "https://\u0627-.example",
        "https://\u0627\u0628--\u0661\u0627.example", "https://a!$&'()*+,;=_~`{}\"-é.example",
        "https://é⑴.example", "https://\u0627-\u0301.example", "https://\u0627(\u0301.example",
        "https://é-\u0301.example", "https://ｘｎ－－９ｃａ.example", "https://ｘｎ－－ａ.example",
        // Percent-encoded hosts
        "https://%73pa1.example", "https://b%C3%BCcher.example", "https://%zz.example",
        "https://%25.example", "https://a%00b.example", "https://xn--bcher-kva%2Eexample",
        "https://%5B::1%5D", "https://a%2Fb.example", "https://%ff.example",
        "https://a%00é.example",
        // IPv4
        "http://0x7f.1", "http://0300.0250.0.1", "http://4294967295", "http://4294967296",
        "http://1.2.3.4.5", "http://1.2.3.4.", "http://1.2.3.4..", "http://0x", "http://127.1",
        "http://09.1", "http://1.2.3.09", "http://foo.0x", "http://foo.09", "http://foo.1a",
        "http://1.2.3.256", "http://256.1", "http://1.16777215", "http://1.16777216",
        "http://999999999999999999999", "http://０x7f.1", "http://%30x7f.1", "http://0..1",
        "http://1.2.3.0x", "http://0XFF.0Xff.0.1",
        // IPv6
        "http://[::1]:8080", "http://[0:0:0:0:0:0:0:1]", "http://[1:0:0:2:0:0:0:3]",
        "http://[1:0::]", "http://[::ffff:192.168.0.1]", "http://[1::2::3]", "http://[::1",
        "http://[1:2:3:4:5:6:7:8:9]", "http://[FFFF::]", "http://[::1.2.3]", "http://[0::0:0]",
        "http://[::1]x", "http://[1:2:3:4:5:6:7::]", "http://[::01.2.3.4]",
        "http://[0:0:1:0:0:1:0:0]", "http://[::%31]", "http://[:1]",
        // Ports
        "https://a.example:0", "https://a.example:65535", "https://a.example:65536",
        "https://a.example:443", "http://a.example:80", "https://a.example:00443",
        "https://a.example:", "https://a.example:8a", "http://a.example:443",
        "https://a.example:99999999999999999999",
        // Forbidden and allowed host characters
        "https://a b.example", "https://a<b", "https://a^b", "https://a|b", "https://a%b",
        "https://a~b!c$d&e'f(g)h*i+j,k;l=m", "https://a_b.example",
        // Other schemes
        "ondessa://app/index.html", "ftp://a.example", "ws://A.example:80",
        "blob:https://a.example:443/uuid", "blob:ondessa://app/x", "file:///C:/x",
        "javascript:alert(1)", "about:blank",
        // Not URLs
        "", "   ", "spa1.example", "//spa1.example", "http://", "https://:443", "https:///",
        "1https://a.example", "ht tp://a.example"};

    auto expected = node_origins(inputs);
    // A missing Node fails the test instead of skipping it, so the comparison cannot quietly stop
    // running.
    ASSERT_TRUE(expected) << "node must be installed to run the URL comparison";
    // Checked before the loop, which indexes both lists with the same `i`.
    ASSERT_EQ(expected->size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto url = parse_url(inputs[i]);
        // Compares optionals, so both parsers refusing an input counts as agreement, while one
        // refusing and the other giving an origin is a failure.
        EXPECT_EQ(url ? std::optional(url->origin()) : std::nullopt, (*expected)[i])
            << "input: " << inputs[i];
    }
}

}  // namespace
}  // namespace ondessa
