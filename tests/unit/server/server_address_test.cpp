#include "core/server/server_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondessa {
namespace {

const std::string kMissing = "Chưa nhập địa chỉ phần mềm.";
const std::string kInvalid = "Địa chỉ không hợp lệ. Ví dụ đúng: spa-cua-ban.example";
const std::string kHttpsOnly =
    "Phần mềm chỉ kết nối qua https. Nhập địa chỉ không có http://, ví dụ: spa-cua-ban.example";

struct Case {
    const char* name;
    std::string input;
    std::string origin;  // expected address, when error is empty
    std::string error;
};

TEST(AddressNormalize, TurnsTypedAddressesIntoOriginsOrTheRightText) {
    const Case cases[] = {
        {"spaces, capitals, trailing slash, no scheme", "  Spa1.Example/ ", "https://spa1.example", ""},
        {"Unicode white space around it", "\u3000spa1.example\u00a0", "https://spa1.example", ""},
        {"full back-office link", "https://spa1.example/backoffice/don-hang?ngay=1#tong",
         "https://spa1.example", ""},
        {"user information dropped", "https://le-tan:mat-khau@spa1.example/", "https://spa1.example", ""},
        {"default port dropped", "https://spa1.example:443", "https://spa1.example", ""},
        {"other port kept", "https://spa1.example:8443/", "https://spa1.example:8443", ""},
        {"port without scheme", "spa1.example:8443", "https://spa1.example:8443", ""},
        {"internationalised host", "Bücher.example", "https://xn--bcher-kva.example", ""},
        {"http to a server", "http://spa1.example", "", kHttpsOnly},
        {"http to localhost keeps scheme and port", "http://localhost:8080/", "http://localhost:8080", ""},
        {"http to 127.0.0.1", "http://127.0.0.1", "http://127.0.0.1", ""},
        {"http to 127.0.0.1 written another way", "http://0x7f.0.0.1:3000", "http://127.0.0.1:3000", ""},
        {"http to 127.0.0.2", "http://127.0.0.2", "", kHttpsOnly},
        {"http to a .localhost name", "http://quay.LOCALHOST:3000", "http://quay.localhost:3000", ""},
        {"http to a name that only contains localhost", "http://localhost.example", "", kHttpsOnly},
        {"http to a name ending in localhost without a dot", "http://spalocalhost", "", kHttpsOnly},
        {"http to IPv6 loopback is not one of the named hosts", "http://[::1]:8080", "", kHttpsOnly},
        {"https to localhost", "https://localhost", "https://localhost", ""},
        {"empty", "", "", kMissing},
        {"only white space", " \t\n ", "", kMissing},
        {"only slashes", "///", "", kMissing},
        {"slashes and white space", " // ", "", kMissing},
        {"ftp", "ftp://spa1.example", "", kInvalid},
        {"ws", "ws://spa1.example", "", kInvalid},
        {"no host", "https://:443", "", kInvalid},
        {"space in the host", "spa 1.example", "", kInvalid},
        {"port out of range", "spa1.example:65536", "", kInvalid},
        {"\"://\" later in the text is taken as given", "spa1.example/?next=https://x", "", kInvalid},
        {"not UTF-8", std::string("spa1.example\xff"), "", kInvalid},
    };
    for (const Case& c : cases) {
        auto result = normalize_address(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
            EXPECT_EQ(result.value(), c.origin) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name << ": " << result.value();
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace ondessa
