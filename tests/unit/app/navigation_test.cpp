#include <gtest/gtest.h>

#include "core/app/navigation.hpp"

namespace ondessa {
namespace {

const std::optional<std::string> kOrigin = "https://spa1.example";
constexpr auto kLocal = AddressClass::local;
constexpr auto kServer = AddressClass::server;
constexpr auto kBlank = AddressClass::blank;
constexpr auto kOther = AddressClass::other;

TEST(AddressClasses, BlobCountsAsItsOriginAndDataIsNobodys) {
    struct Case {
        const char* address;
        AddressClass with_server;     // https://spa1.example saved
        AddressClass without_server;  // nothing saved
    } cases[] = {
        {"ondessa://app/index.html#thiet-lap", kLocal, kLocal},
        {"ondessa://app/mat-mang.html?in=don&ma=1", kLocal, kLocal},
        {"about:blank", kBlank, kBlank},
        {"about:srcdoc", kOther, kOther},
        {"https://spa1.example/backoffice", kServer, kOther},
        {"https://SPA1.example:443/x?y#z", kServer, kOther},
        {"https://user@spa1.example/", kServer, kOther},
        {"blob:https://spa1.example/6d1c", kServer, kOther},
        {"blob:https://other.example/6d1c", kOther, kOther},
        {"blob:ondessa://app/6d1c", kOther, kOther},
        {"data:text/html,<p>x</p>", kOther, kOther},
        {"https://spa1.example:8443/backoffice", kOther, kOther},
        {"http://spa1.example/backoffice", kOther, kOther},
        {"https://spa1.example.evil.example/", kOther, kOther},
        {"mailto:le-tan@spa1.example", kOther, kOther},
        {"tel:0901234567", kOther, kOther},
        {"ftp://spa1.example/", kOther, kOther},
        {"file:///etc/passwd", kOther, kOther},
        {"javascript:alert(1)", kOther, kOther},
        {"not a url", kOther, kOther},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_address(c.address, kOrigin), c.with_server) << c.address;
        EXPECT_EQ(classify_address(c.address, std::nullopt), c.without_server) << c.address;
    }
    EXPECT_TRUE(popup_allowed("https://spa1.example/backoffice/hoa-don/1", kOrigin));
    for (const char* refused : {"ondessa://app/index.html", "about:blank", "https://other.example/",
                                "blob:https://spa1.example/6d1c"}) {
        EXPECT_FALSE(popup_allowed(refused, kOrigin)) << refused;
    }
    EXPECT_FALSE(popup_allowed("https://spa1.example/", std::nullopt));
}

// What the window shell decides before anything is requested, not knowing
// which frame navigates.
TEST(ShellNavigationRule, LocalPagesOnlyFromTrustedDocumentsAndTheRestPassesOrGoesOut) {
    using V = NavigationVerdict;
    const char* spa = "https://spa1.example/backoffice";
    const char* local = "ondessa://app/index.html#thiet-lap";
    struct Case {
        const char* target;
        const char* shown;
        bool foreign_frames;
        bool own_load;
        V verdict;
    } cases[] = {
        // The application's own loads, and local pages among themselves.
        {"ondessa://app/mat-mang.html", "", false, true, V::proceed},
        {"ondessa://app/mat-mang.html", spa, true, true, V::proceed},
        {"ondessa://app/index.html#cai-dat", local, false, false, V::proceed},
        // A spa page without frames of other origins may open a local page;
        // with one, nobody can tell which of them asked.
        {"ondessa://app/mat-mang.html", spa, false, false, V::proceed},
        {"ondessa://app/index.html#cai-dat", spa, true, false, V::refuse},
        {"about:blank", spa, true, false, V::refuse},
        {"about:blank", spa, false, false, V::proceed},
        {"ondessa://app/index.html", "", false, false, V::refuse},
        {"ondessa://app/index.html", "https://other.example/", false, false, V::refuse},
        // Web, blob and data addresses may be a frame's: the web process decides them.
        {"https://spa1.example/backoffice/x", spa, true, false, V::proceed},
        {"https://other.example/", spa, true, false, V::proceed},
        {"blob:https://other.example/1", spa, true, false, V::proceed},
        {"data:text/html,x", spa, true, false, V::proceed},
        {"about:srcdoc", spa, true, false, V::proceed},
        // Nothing loads these: the desktop's handlers may get them.
        {"mailto:a@spa1.example", spa, true, false, V::refuse_and_offer},
        {"tel:0901", spa, false, false, V::refuse_and_offer},
        {"ftp://spa1.example/", spa, false, false, V::refuse},
        {"javascript:alert(1)", spa, false, false, V::refuse},
        {"ondessa-x:1", spa, false, false, V::refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_navigation({c.target, c.shown, c.foreign_frames, c.own_load}, kOrigin), c.verdict)
            << c.target << " shown " << c.shown << (c.foreign_frames ? " with foreign frames" : "");
    }
    EXPECT_EQ(decide_navigation({"ondessa://app/mat-mang.html", spa, false, false}, std::nullopt),
              NavigationVerdict::refuse)
        << "without a saved server no page is a spa page";
}

TEST(ExternalOffer, FramesOfOtherOriginsNeedAGesture) {
    EXPECT_TRUE(may_offer_externally(true, true));
    EXPECT_TRUE(may_offer_externally(false, false));
    EXPECT_TRUE(may_offer_externally(true, false));
    EXPECT_FALSE(may_offer_externally(false, true));
}

TEST(TopDocumentRequest, TheMainFramesAddressAndNothingElse) {
    const char* page = "https://spa1.example/backoffice";
    EXPECT_TRUE(is_top_document_request(page, page, "", "document"));
    EXPECT_TRUE(is_top_document_request("mailto:a@b.example", "mailto:a@b.example", "", std::nullopt));
    EXPECT_TRUE(is_top_document_request("https://other.example/", page, page, "document")) << "a redirect";
    EXPECT_FALSE(is_top_document_request(page, page, "", "iframe"));
    EXPECT_FALSE(is_top_document_request(page, page, "", "empty")) << "fetch() of the page's own address";
    EXPECT_FALSE(is_top_document_request("https://other.example/", page, "", "document"))
        << "an SVG document of another address";
    EXPECT_FALSE(is_top_document_request("https://other.example/", page, "", std::nullopt)) << "a frame";
    EXPECT_FALSE(is_top_document_request("", "", "", std::nullopt));
}

TEST(TopLevelRequest, OnlyTheSpaOrTheApplicationMovesTheTopWindowToTheSpa) {
    using V = NavigationVerdict;
    struct Case {
        const char* target;
        std::optional<std::string_view> fetch_site;
        V verdict;
    } cases[] = {
        {"https://spa1.example/backoffice", "none", V::proceed},
        {"https://spa1.example/backoffice/2", "same-origin", V::proceed},
        {"https://spa1.example/backoffice", "cross-site", V::refuse},
        {"https://spa1.example/backoffice", "same-site", V::refuse},
        {"https://spa1.example/backoffice", std::nullopt, V::refuse},
        {"blob:https://spa1.example/1", std::nullopt, V::proceed},
        {"ondessa://app/mat-mang.html", std::nullopt, V::proceed},
        {"about:blank", std::nullopt, V::proceed},
        {"https://other.example/", "cross-site", V::refuse_and_offer},
        {"https://other.example/", "same-origin", V::refuse_and_offer},
        {"http://127.0.0.1:9/", "none", V::refuse_and_offer},
        {"mailto:a@b.example", std::nullopt, V::refuse_and_offer},
        {"blob:https://other.example/1", std::nullopt, V::refuse},
        {"data:text/html,<p>x</p>", std::nullopt, V::refuse},
        {"about:srcdoc", std::nullopt, V::refuse},
        {"ftp://other.example/", std::nullopt, V::refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_top_level_request(c.target, c.fetch_site, kOrigin), c.verdict)
            << c.target << " " << c.fetch_site.value_or("-");
    }
    EXPECT_EQ(decide_top_level_request("https://spa1.example/", "same-origin", std::nullopt),
              NavigationVerdict::refuse_and_offer);
}

}  // namespace
}  // namespace ondessa
