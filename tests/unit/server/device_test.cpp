#include <gtest/gtest.h>

#include "core/server/device.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

using testing::FakeMachine;

TEST(DeviceName, Rules) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::optional<std::string> hostname_file;
        const char* expected;
    } cases[] = {
        {"computer name as it is", {{"COMPUTERNAME", " QUAY-1 "}, {"HOSTNAME", "h"}}, "f", " QUAY-1 "},
        {"empty computer name stops there", {{"COMPUTERNAME", ""}, {"HOSTNAME", "h"}}, "f", "Máy tính"},
        {"host name next", {{"HOSTNAME", "may-thu-ngan"}}, "f", "may-thu-ngan"},
        {"computer name not text", {{"COMPUTERNAME", "\xff"}, {"HOSTNAME", "h"}}, "f", "h"},
        {"file trimmed", {}, "\u3000 spa-quan-1\n", "spa-quan-1"},
        {"file of white space", {}, " \n", "Máy tính"},
        {"file not text", {}, "\xc3", "Máy tính"},
        {"nothing at all", {}, std::nullopt, "Máy tính"},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.environment = c.environment;
        machine.hostname = c.hostname_file;
        EXPECT_EQ(device_name(machine), c.expected) << c.name;
    }
}

// Expected digests computed independently: sha256("ondessa-may-tinh:" + text)[:16].
TEST(DeviceIdentifier, HashesTheNormalisedGuid) {
    for (const char* guid : {"6f1a2b3c4d5e4f60a1b2c3d4e5f60718", "\t6F1A2B3C4D5E4F60A1B2C3D4E5F60718  \n"}) {
        FakeMachine machine;
        machine.guid = guid;
        EXPECT_EQ(device_identifier(machine), "0a55df56deb120e1b07ef80aa8bb76e2") << guid;
    }
}

TEST(DeviceIdentifier, FallsBackToTheDeviceName) {
    FakeMachine machine;
    machine.environment["COMPUTERNAME"] = "MÁY-01";  // full Unicode lower-casing: Á → á
    EXPECT_EQ(device_identifier(machine), "76d9b7447d18072970f05091574fedb8");
    FakeMachine twin;
    twin.environment["COMPUTERNAME"] = "máy-01";
    EXPECT_EQ(device_identifier(twin), device_identifier(machine));
}

TEST(OperatingSystem, WindowsRules) {
    struct Case {
        OperatingSystemFacts facts;
        const char* expected;
    } cases[] = {
        {{true, "Windows 10 Pro", "22631", "Windows"}, "Windows 11 Pro (bản dựng 22631)"},
        {{true, "Windows 10 Pro", "19045", "Windows"}, "Windows 10 Pro (bản dựng 19045)"},
        {{true, "Windows 10 Home", "21999", "Windows"}, "Windows 10 Home (bản dựng 21999)"},
        {{true, "Windows 10 Home", "22000", "Windows"}, "Windows 11 Home (bản dựng 22000)"},
        {{true, "Windows 10 Pro", "+22000", "Windows"}, "Windows 11 Pro (bản dựng +22000)"},
        {{true, "Windows 10 Pro", "22000a", "Windows"}, "Windows 10 Pro (bản dựng 22000a)"},
        {{true, "Windows 10 Pro", "4294967296", "Windows"}, "Windows 10 Pro (bản dựng 4294967296)"},
        {{true, "Windows 10 Pro N", "", "Windows"}, "Windows 10 Pro N"},
        {{true, "Windows 10 Pro", std::nullopt, "Windows"}, "Windows 10 Pro"},
        {{true, std::nullopt, "22631", "Windows"}, "Windows (bản dựng 22631)"},
        {{false, "Windows 10 Pro", "22631", "Windows"}, "Windows"},
        {{true, "Debian GNU/Linux 12 (bookworm)", std::nullopt, "Linux"}, "Debian GNU/Linux 12 (bookworm)"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_operating_system(c.facts), c.expected);
}

TEST(OperatingSystem, UnsignedBuildNumbers) {
    EXPECT_EQ(parse_unsigned_32("22000"), 22000u);
    EXPECT_EQ(parse_unsigned_32("+22000"), 22000u);
    EXPECT_EQ(parse_unsigned_32("0004294967295"), 4294967295u);
    for (const char* bad : {"", "+", "-1", "4294967296", "++1", " 1", "1 ", "1e3"}) {
        EXPECT_EQ(parse_unsigned_32(bad), std::nullopt) << bad;
    }
}

TEST(DesktopInformation, AnswersInKeyOrderAndIsStable) {
    testing::TestApplication t;
    t.machine.environment["COMPUTERNAME"] = "QUAY";
    t.machine.guid = "6f1a2b3c4d5e4f60a1b2c3d4e5f60718";
    t.state.access.grant_origin("https://spa1.example");
    Result<json::value> first = t.call("desktop_information", json::object(), testing::server_caller());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(json_compact(*first),
              R"({"device_identifier":"0a55df56deb120e1b07ef80aa8bb76e2","device_name":"QUAY",)"
              R"j("operating_system":"Windows 11 Pro (bản dựng 22631)","application_version":"1.2.0"})j");
    EXPECT_EQ(json_compact(*t.call("desktop_information", json::object(), testing::local_caller())),
              json_compact(*first));
}

}  // namespace
}  // namespace ondessa
