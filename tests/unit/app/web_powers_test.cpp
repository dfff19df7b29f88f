#include <gtest/gtest.h>

#include <set>

#include "core/app/web_powers.hpp"

namespace ondessa {
namespace {

const std::optional<std::string> kSpa = "https://spa1.example";
constexpr std::string_view kBackOffice = "https://spa1.example/backoffice";

TEST(WebPowers, DownloadsOnlyOfTheSpasAddressesFromItsPages) {
    const struct {
        std::string_view address, shown;
        bool allowed;
    } cases[] = {
        {"https://spa1.example/bao-cao.xlsx", kBackOffice, true},
        {"blob:https://spa1.example/7d3f", kBackOffice, true},
        {"https://other.example/x.exe", kBackOffice, false},          // a frame's own site
        {"blob:https://other.example/7d3f", kBackOffice, false},      // a frame's own bytes
        {"data:application/octet-stream,abc", kBackOffice, false},    // made by anyone
        {"https://spa1.example/bao-cao.xlsx", "ondessa://app/index.html", false},
        {"https://spa1.example/bao-cao.xlsx", "https://other.example/", false},
        {"http://spa1.example/bao-cao.xlsx", kBackOffice, false},     // another origin
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_allowed(c.address, c.shown, kSpa), c.allowed) << c.address << " from " << c.shown;
    }
    EXPECT_FALSE(download_allowed("https://spa1.example/x", kBackOffice, std::nullopt));
}

TEST(WebPowers, SignInOnlyForTheSpaItself) {
    EXPECT_TRUE(authentication_allowed("https://spa1.example", false, kSpa));
    EXPECT_TRUE(authentication_allowed("http://127.0.0.1:8765", false, std::string("http://127.0.0.1:8765")));
    EXPECT_FALSE(authentication_allowed("https://spa1.example", true, kSpa)) << "a proxy";
    EXPECT_FALSE(authentication_allowed("https://other.example", false, kSpa));
    EXPECT_FALSE(authentication_allowed("https://spa1.example:8443", false, kSpa));
    EXPECT_FALSE(authentication_allowed("https://spa1.example", false, std::nullopt));
    EXPECT_FALSE(authentication_allowed("", false, kSpa));
}

TEST(WebPowers, PopupsAndUploads) {
    EXPECT_TRUE(popup_may_open(false, false, 0)) << "the spa's own page, by itself";
    EXPECT_FALSE(popup_may_open(false, true, 0)) << "perhaps a foreign frame, with no click";
    EXPECT_TRUE(popup_may_open(true, true, 0));
    EXPECT_FALSE(popup_may_open(true, false, kMaxOpenPopups));
    EXPECT_TRUE(file_chooser_allowed(kBackOffice, false, kSpa));
    EXPECT_TRUE(file_chooser_allowed("ondessa://app/mat-mang.html", false, kSpa));
    EXPECT_FALSE(file_chooser_allowed(kBackOffice, true, kSpa));
    EXPECT_FALSE(file_chooser_allowed("https://other.example/", false, kSpa));
}

TEST(WebPowers, ADialogNamesWhoAsks) {
    EXPECT_EQ(script_dialog_heading("ondessa://app/mat-mang.html", false, kSpa), "") << "the application's own";
    EXPECT_EQ(script_dialog_heading(kBackOffice, false, kSpa), "Trang spa1.example cho biết:");
    EXPECT_EQ(script_dialog_heading(kBackOffice, true, kSpa),
              "Trang spa1.example hoặc một trang khác nằm trong nó cho biết:");
    EXPECT_EQ(script_dialog_heading("https://other.example/", false, kSpa), "Một trang web cho biết:");
}

TEST(WebPowers, DownloadNamesStayInTheirFolderAndReplaceNothing) {
    const struct {
        std::string_view suggested, name;
    } names[] = {
        {"bao-cao.xlsx", "bao-cao.xlsx"},
        {"../../.bashrc", "bashrc"},
        {"..", "tai-ve"},
        {"", "tai-ve"},
        {"C:\\Users\\x\\Doanh thu tháng 1.csv", "Doanh thu tháng 1.csv"},
        {"a\nb\tc.txt", "abc.txt"},
        {"  .an  ", "an"},
    };
    for (const auto& n : names) EXPECT_EQ(download_file_name(n.suggested), n.name) << n.suggested;
    const std::string long_name = download_file_name(std::string(150, 'a') + std::string(50, 'e') + "ế.xlsx");
    EXPECT_LE(long_name.size(), 200u);
    EXPECT_TRUE(long_name.ends_with(".xlsx"));

    std::set<std::string> there = {"bao-cao.xlsx", "bao-cao (2).xlsx", "ghi-chu"};
    auto taken = [&](std::string_view n) { return there.count(std::string(n)) > 0; };
    EXPECT_EQ(unused_file_name("moi.xlsx", taken), "moi.xlsx");
    EXPECT_EQ(unused_file_name("bao-cao.xlsx", taken), "bao-cao (3).xlsx");
    EXPECT_EQ(unused_file_name("ghi-chu", taken), "ghi-chu (2)");
}

}  // namespace
}  // namespace ondessa
