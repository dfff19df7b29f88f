#include <gtest/gtest.h>

#include "core/server/settings.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

using testing::local_caller;
using testing::server_caller;
using testing::TestApplication;

const Path kPath = "/home/le-tan/.config/app/cai-dat.json";

ApplicationSettings make(std::optional<std::string> address, std::optional<std::string> printer,
                         bool direct) {
    return ApplicationSettings{std::move(address), std::move(printer), direct};
}

TEST(SettingsLoad, Table) {
    const ApplicationSettings defaults = make(std::nullopt, std::nullopt, true);
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        ApplicationSettings expected;
    } cases[] = {
        {"missing file", std::nullopt, defaults},
        {"empty object", "{}", make(std::nullopt, std::nullopt, false)},
        {"complete", R"({"server_address":"https://spa1.example","receipt_printer":"XP-80","print_directly":true})",
         make("https://spa1.example", "XP-80", true)},
        {"any order, nulls, unknown keys", R"({"print_directly":false,"x":[1],"receipt_printer":null,"server_address":null})",
         make(std::nullopt, std::nullopt, false)},
        {"values kept as stored", R"({"server_address":"  Spa1.Example/ ","receipt_printer":" P "})",
         make("  Spa1.Example/ ", " P ", false)},
        {"broken JSON", R"({"print_directly":false)", defaults},
        {"empty file", "", defaults},
        {"white space only", " \n\t ", defaults},
        {"not an object", "[]", defaults},
        {"address of the wrong type", R"({"server_address":5,"print_directly":false})", defaults},
        {"printer of the wrong type", R"({"receipt_printer":true,"print_directly":false})", defaults},
        {"flag of the wrong type", R"({"print_directly":"false"})", defaults},
        {"flag null", R"({"print_directly":null})", defaults},
        {"repeated key", R"({"print_directly":false,"print_directly":false})", defaults},
        {"repeated unknown key", R"({"x":1,"x":1,"print_directly":false})", defaults},
        {"trailing content", R"({"print_directly":false} {})", defaults},
        {"not UTF-8", "{\"receipt_printer\":\"\xff\",\"print_directly\":false}", defaults},
    };
    for (const Case& c : cases) {
        testing::FakeFiles files;
        if (c.content) files.files[kPath] = *c.content;
        EXPECT_EQ(load_settings(files, kPath), c.expected) << c.name;
        EXPECT_EQ(files.writes, 0) << c.name << ": loading never writes";
        if (c.content) {
            EXPECT_EQ(files.files[kPath], *c.content) << c.name;
        }
    }
}

TEST(SettingsFile, ExactBytes) {
    EXPECT_EQ(serialize_settings(make("https://spa1.example", std::nullopt, true)),
              "{\n"
              "  \"server_address\": \"https://spa1.example\",\n"
              "  \"receipt_printer\": null,\n"
              "  \"print_directly\": true\n"
              "}");
    EXPECT_EQ(serialize_settings(make(std::nullopt, "Máy in \"quầy\"\\\t\x01", false)),
              "{\n"
              "  \"server_address\": null,\n"
              "  \"receipt_printer\": \"Máy in \\\"quầy\\\"\\\\\\t\\u0001\",\n"
              "  \"print_directly\": false\n"
              "}");
}

TEST(SettingsFile, WrittenFileReadsBackTheSame) {
    testing::FakeFiles files;
    ApplicationSettings s = make("http://localhost:8080", "EPSON TM-T82 (Quầy lễ tân)", false);
    ASSERT_TRUE(save_settings_file(files, kPath, s).ok());
    EXPECT_EQ(files.files.count(kPath.parent_path() / "cai-dat.json.tam"), 0u);
    EXPECT_EQ(load_settings(files, kPath), s);
}

TEST(SettingsFile, WriteAndMoveFailuresKeepTheOldFile) {
    for (bool fail_move : {false, true}) {
        testing::FakeFiles files;
        files.folders.insert(kPath.parent_path());
        files.files[kPath] = "old";
        (fail_move ? files.fail_rename : files.fail_write)
            .insert(fail_move ? kPath : kPath.parent_path() / "cai-dat.json.tam");
        Status saved = save_settings_file(files, kPath, default_settings());
        EXPECT_EQ(saved.error(), "Không lưu được cài đặt: Permission denied");
        EXPECT_EQ(files.files[kPath], "old");
    }
}

TEST(SettingsCommands, ReadSettingsReportsDefaultsAndDevice) {
    TestApplication t;
    t.machine.environment["COMPUTERNAME"] = "QUAY-LE-TAN";
    Result<json::value> r = t.call("read_settings", json::object(), local_caller());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(json_compact(*r),
              R"({"settings":{"server_address":null,"receipt_printer":null,"print_directly":true},)"
              R"("version":"1.2.0","device_name":"QUAY-LE-TAN"})");
    EXPECT_TRUE(t.files.files.empty()) << "nothing is written before the first save";
}

TEST(SettingsCommands, SaveTrimsThePrinterName) {
    struct Case {
        json::value printer;  // json null or a string; missing when kind is null and `omit`
        bool omit;
        std::optional<std::string> saved;
    } cases[] = {
        {json::value("  XP-80 Quầy  "), false, "XP-80 Quầy"},
        {json::value("\xC2\xA0\t XP-80\xE3\x80\x80"), false, "XP-80"},  // NBSP and ideographic space
        {json::value("   "), false, std::nullopt},
        {json::value(""), false, std::nullopt},
        {json::value(nullptr), false, std::nullopt},
        {json::value(nullptr), true, std::nullopt},
    };
    for (const Case& c : cases) {
        TestApplication t(make("https://spa1.example", "old", true));
        json::object settings;
        if (!c.omit) settings["receipt_printer"] = c.printer;
        settings["print_directly"] = false;
        Result<json::value> r = t.call("save_settings", json::object{{"settings", settings}}, local_caller("cai-dat"));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->is_null());
        ApplicationSettings expected = make("https://spa1.example", c.saved, false);
        EXPECT_EQ(t.state.settings.copy(), expected);
        EXPECT_EQ(t.files.files.at(t.state.settings_path), serialize_settings(expected));
    }
}

TEST(SettingsCommands, FailedSaveKeepsTheNewChoiceInMemory) {
    TestApplication t;
    t.files.fail_create.insert(t.state.settings_path.parent_path());
    json::object settings{{"receipt_printer", "XP-58"}, {"print_directly", false}};
    Result<json::value> r = t.call("save_settings", json::object{{"settings", settings}}, local_caller());
    EXPECT_EQ(r.error(), "Không tạo được thư mục cài đặt: Permission denied");

    Result<json::value> read = t.call("read_settings", json::object(), local_caller());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(json_compact(read->at("settings")),
              R"({"server_address":null,"receipt_printer":"XP-58","print_directly":false})");
}

TEST(SettingsCommands, ServerPagesCannotReadOrChangeSettings) {
    TestApplication t(make("https://spa1.example", "P", true));
    t.state.access.grant_origin("https://spa1.example");
    json::object settings{{"receipt_printer", "X"}, {"print_directly", false}};
    EXPECT_EQ(t.call("save_settings", json::object{{"settings", settings}}, server_caller()).error(),
              "Command save_settings not allowed by ACL");
    EXPECT_EQ(t.call("read_settings", json::object(), server_caller()).error(),
              "Command read_settings not allowed by ACL");
    EXPECT_EQ(t.files.writes, 0);
    EXPECT_EQ(t.state.settings.copy(), make("https://spa1.example", "P", true));
}

}  // namespace
}  // namespace ondessa
