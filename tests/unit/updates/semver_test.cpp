#include "core/updates/semver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace ondessa {
namespace {

std::vector<std::string> read_lines(const std::string& name) {
    std::ifstream in(std::string(ONDESSA_TEST_DATA) + "/semver/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Every later entry is newer than every earlier one, never the reverse, and
// no version is newer than itself.
void expect_strictly_ascending(const std::vector<std::string>& chain) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_FALSE(is_newer_version(chain[i], chain[i])) << chain[i];
        for (std::size_t j = i + 1; j < chain.size(); ++j) {
            EXPECT_TRUE(is_newer_version(chain[j], chain[i])) << chain[j] << " > " << chain[i];
            EXPECT_FALSE(is_newer_version(chain[i], chain[j])) << chain[i] << " < " << chain[j];
        }
    }
}

TEST(VersionOffer, AgainstRunning120) {
    struct Case {
        const char* offered;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.0", false},        {"1.2.0+1", true},  {"1.3.0-beta.1", true},
        {"1.2.0-rc.1", false},   {"v1.2.0", false},  {"1.2", false},
        {"1.2.1", true},         {"1.1.9", false},   {"2.0.0-0", true},
        {" 1.3.0", false},       {"1.3.0 ", false},  {"1.3.0\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer_version(c.offered, "1.2.0"), c.newer) << c.offered;
    }
}

TEST(VersionOffer, InvalidRunningVersionNeverLosesToAnOffer) {
    EXPECT_FALSE(is_newer_version("9.0.0", "v1.2.0"));
    EXPECT_FALSE(is_newer_version("9.0.0", "1.2"));
    EXPECT_FALSE(is_newer_version("9.0.0", ""));
}

TEST(VersionOrder, PrecedenceChainOfTheStandard) {
    std::vector<std::string> chain = read_lines("precedence.txt");
    ASSERT_EQ(chain.size(), 8u);
    for (const std::string& version : chain) {
        EXPECT_TRUE(parse_semantic_version(version)) << version;
    }
    expect_strictly_ascending(chain);
}

TEST(VersionOrder, Chains) {
    const std::vector<std::vector<std::string>> chains = {
        // Numbers compare as numbers, beyond the 64-bit range too.
        {"0.0.0", "0.0.1", "0.0.9", "0.0.10", "0.1.0", "0.9.99", "0.10.0", "1.0.0", "2.0.0",
         "10.0.0", "18446744073709551615.0.0", "18446744073709551616.0.0",
         "99999999999999999999999.0.0"},
        // Pre-release identifiers: numbers first and by value, then ASCII.
        {"1.2.0-0", "1.2.0-1", "1.2.0-9", "1.2.0-10", "1.2.0-99999999999999999999",
         "1.2.0-100000000000000000000", "1.2.0--", "1.2.0-0a", "1.2.0-A", "1.2.0-Z",
         "1.2.0-a", "1.2.0-a+zzz", "1.2.0-a.0", "1.2.0-a.a", "1.2.0-a-", "1.2.0-b", "1.2.0",
         "1.2.1-0"},
        // Build metadata decides only when everything else is equal: value
        // first, fewer leading zeros first, numbers before words, then ASCII,
        // and a longer list after its prefix.
        {"1.2.0", "1.2.0+0", "1.2.0+00", "1.2.0+1", "1.2.0+01", "1.2.0+001", "1.2.0+2",
         "1.2.0+10", "1.2.0+10.a", "1.2.0+10.a.0", "1.2.0+11", "1.2.0+99999999999999999999",
         "1.2.0+100000000000000000000", "1.2.0+0100000000000000000000", "1.2.0+-",
         "1.2.0+0a", "1.2.0+A", "1.2.0+a", "1.2.0+a-", "1.2.0+b", "1.2.1-0", "1.2.1"},
    };
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain.front());
        expect_strictly_ascending(chain);
    }
}

TEST(VersionParse, SplitsTheParts) {
    std::optional<SemanticVersion> v =
        parse_semantic_version("10.20.30-alpha-a.b-c.0+build.01.-");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (SemanticVersion{"10", "20", "30", {"alpha-a", "b-c", "0"},
                                   {"build", "01", "-"}}));
}

TEST(VersionParse, AcceptsTheWholeGrammar) {
    for (const char* text : {"0.0.0", "1.0.0-0", "1.0.0--", "1.0.0---a", "1.0.0-0A",
                             "1.0.0-A-Z.a-z.0-9", "1.0.0+0", "1.0.0+000", "1.0.0+-",
                             "1.0.0-rc.1+build.1", "1.0.0+build-1.2",
                             "18446744073709551616.0.0"}) {
        EXPECT_TRUE(parse_semantic_version(text)) << text;
    }
}

TEST(VersionParse, RefusesWhatTheGrammarDoesNot) {
    std::vector<std::string> bad = read_lines("rejected.txt");
    ASSERT_FALSE(bad.empty());
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "V1.2.3", "=1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n",
          "01.2.3", "1.02.3", "1.2.03", "00.0.0", "-1.2.3", "+1.2.3", "1..3", "1.2.",
          ".1.2.3", "a.b.c", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-+build", "1.2.3-01",
          "1.2.3-rc.01", "1.2.3-rc..1", "1.2.3-rc.", "1.2.3-.rc", "1.2.3+b..1", "1.2.3+b.",
          "1.2.3+a+b", "1.2.3-a_b", "1.2.3-a b", "1.2.3+é", "1.2.3-ä", "\xef\xbc\x91.2.3",
          "1.2.3-rc.1+", "1 .2.3", "+1.2.3-rc"}) {
        bad.push_back(text);
    }
    bad.push_back(std::string("1.2.3\0", 6));
    for (const std::string& text : bad) {
        EXPECT_FALSE(parse_semantic_version(text)) << text;
        // Neither side of a comparison may be invalid.
        EXPECT_FALSE(is_newer_version(text, "0.0.0")) << text;
        EXPECT_FALSE(is_newer_version("99.0.0", text)) << text;
    }
}

}  // namespace
}  // namespace ondessa
