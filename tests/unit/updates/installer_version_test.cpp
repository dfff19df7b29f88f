#include "core/updates/installer_version.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/identity.hpp"
#include "core/base/json.hpp"
#include "core/installer_store.hpp"
#include "core/updates/updater.hpp"
#include "support/fake_http.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

std::string ten_digits(std::size_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010zu", n);
    return digits;
}

// What make-installer.sh makes: `head` up to the version line, the length line,
// `body`, then the payload.
std::string installer(std::string_view head, std::string_view body = "exit 0\n",
                      std::string_view payload = "\x1f\x8b\x08\npayload") {
    std::string start = std::string(head) + "header_length=";
    std::string rest = "\n" + std::string(body);
    return start + ten_digits(start.size() + 10 + rest.size()) + rest + std::string(payload);
}

std::string installer_of(std::string_view version) {
    return installer("#!/bin/sh\n# Ondessa\n\nversion='" + std::string(version) + "'\n");
}

// The same with its length line saying `length`.
std::string with_length(std::string text, std::string_view length) {
    std::size_t at = text.find("header_length=") + 14;
    return text.replace(at, text.find('\n', at) - at, length);
}

TEST(UpdateInstallerVersion, ReadsTheRealHeaderAndNotThePayload) {
    std::ifstream in(std::string(ONDESSA_TEST_DATA) + "/../../tools/installer/installer-head.sh",
                     std::ios::binary);
    const std::string script(std::istreambuf_iterator<char>(in), {});
    ASSERT_NE(script.find("@PHIEN_BAN@"), std::string::npos);
    for (std::string version : {"1.2.0", "10.0.0-rc.1+build.7"}) {
        SCOPED_TRACE(version);
        // What make-installer.sh fills in; the length's 12 placeholder characters
        // become 10 digits.
        std::string header = script;
        header.replace(header.find("@PHIEN_BAN@"), 11, version);
        header.replace(header.find("@DO_DAI_DAU@"), 12, ten_digits(header.size() - 2));
        EXPECT_EQ(installer_version(header + "\nversion='9.9.9'\n"), version);
        EXPECT_EQ(installer_version(header), version);
    }
}

TEST(UpdateInstallerVersion, RefusesAnyOtherForm) {
    const std::string good = installer_of("1.3.0");
    ASSERT_EQ(installer_version(good), "1.3.0");
    const std::string length = good.substr(good.find("header_length=") + 14, 10);
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"a Windows program", std::string("MZ\x90\0\x03\0\0\0version='1.3.0'\n", 24)},
        {"no shebang", installer("version='1.3.0'\n")},
        {"another shell", installer("#!/bin/bash\nversion='1.3.0'\n")},
        {"CRLF", installer("#!/bin/sh\r\nversion='1.3.0'\r\n")},
        {"no version", installer("#!/bin/sh\n")},
        {"code before it", installer("#!/bin/sh\nset -u\nversion='1.3.0'\n")},
        {"indented", installer("#!/bin/sh\n version='1.3.0'\n")},
        {"double quotes", installer("#!/bin/sh\nversion=\"1.3.0\"\n")},
        {"unquoted", installer("#!/bin/sh\nversion=1.3.0\n")},
        {"empty version", installer("#!/bin/sh\nversion=''\n")},
        {"quote only", installer("#!/bin/sh\nversion='\n")},
        {"after the quote", installer("#!/bin/sh\nversion='1.3.0' # x\n")},
        {"two quoted parts", installer("#!/bin/sh\nversion='1.3.0''9'\n")},
        {"v prefix", installer_of("v1.3.0")},
        {"two numbers", installer_of("1.3")},
        {"leading zero", installer_of("1.03.0")},
        {"space inside", installer_of("1.3.0 ")},
        {"expanded", installer_of("$(echo 9.9.9)")},
        {"assigned again", installer("#!/bin/sh\nversion='1.3.0'\n", "version='9.9.9'\n")},
        {"length line missing", "#!/bin/sh\nversion='1.3.0'\nexit 0\n"},
        {"length line later", "#!/bin/sh\nversion='1.3.0'\nset -u\n" + good.substr(good.find("header_length="))},
        {"nine digits", with_length(good, length.substr(1))},
        {"eleven digits", with_length(good, "0" + length)},
        {"not digits", with_length(good, "00000000x5")},
        {"past the end", with_length(good, ten_digits(good.size() + 1))},
        {"inside its own line", with_length(good, ten_digits(good.find("header_length=") + 5))},
        {"not at a line end", with_length(good, ten_digits(std::stoul(length) - 1))},
        {"truncated in the header", good.substr(0, good.find("exit"))},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(installer_version(text), std::nullopt) << name;
    }
}

// A signing key of the tests'.
struct TestKey {
    TestKey() {
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed[0] = 11;
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }
    static std::string base64(std::span<const unsigned char> bytes) {
        std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        text.pop_back();
        return text;
    }
    std::string sign(std::string_view file) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                             secret_key.data());
        return base64(signature);
    }
    std::string public_base64() const { return base64(public_key); }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// Installers kept in memory; every start is written down with the bytes it ran.
class MemoryInstallers final : public InstallerStore {
public:
    std::string_view file_extension() const override { return ".run"; }
    Result<Path> store(std::string_view name, std::string_view bytes) override {
        files[Path(name)] = std::string(bytes);
        return Path(name);
    }
    InstallerOpening open(const Path& path) override {
        auto found = files.find(path);
        if (found == files.end()) return {InstallerOpening::Outcome::unusable, nullptr, "gone"};
        return {InstallerOpening::Outcome::opened, std::make_unique<Opened>(*this, found->second), ""};
    }

    std::map<Path, std::string> files;
    std::vector<std::string> started;

private:
    class Opened final : public OpenedInstaller {
    public:
        Opened(MemoryInstallers& owner, std::string bytes) : owner_(owner), bytes_(std::move(bytes)) {}
        Result<std::string> read(std::size_t limit) override { return bytes_.substr(0, limit); }
        Status start(const std::vector<std::string>&) override {
            owner_.started.push_back(bytes_);
            return Status::success();
        }

    private:
        MemoryInstallers& owner_;
        std::string bytes_;
    };
};

// A spa server announcing `announced` with a validly signed `served` file.
class UpdateVersionCheck : public ::testing::Test {
protected:
    void SetUp() override {
        t.app.http = &http;
        t.app.installers = &installers;
        t.state.settings.with([](ApplicationSettings& s) { s.server_address = "https://spa1.example"; });
        http.handler = [this](const HttpRequest& r) -> HttpOutcome {
            if (r.url == "https://spa1.example/tai-ung-dung/may-tinh/phien-ban.json") {
                json::object o;
                o["ung_dung"] = "ondessa";
                o["phien_ban"] = announced;
                o["tep"] = "ondessa.run";
                o["chu_ky"] = key.sign(served);
                return testing::ok_response(json_compact(o));
            }
            if (r.url == "https://spa1.example/tai-ung-dung/may-tinh/ondessa.run") {
                return testing::ok_response(served);
            }
            return testing::status_error(404);
        };
    }

    const TestKey key;
    testing::TestApplication t;
    testing::FakeHttpClient http;
    MemoryInstallers installers;
    std::string announced;
    std::string served;
};

TEST_F(UpdateVersionCheck, KeptOnlyWhenTheSignedBytesCarryTheAnnouncedNewerVersion) {
    const std::string running(kApplicationVersion);
    struct Case {
        const char* name;
        std::string announced;
        std::string served;
        UpdateCheck expected;
    } cases[] = {
        {"the announced version", "9.1.0", installer_of("9.1.0"), UpdateCheck::stored},
        {"with pre-release and build", "9.1.0-rc.1+7", installer_of("9.1.0-rc.1+7"), UpdateCheck::stored},
        {"an older installer", "9.9.9", installer_of("0.9.0"), UpdateCheck::wrong_version},
        {"the running version", "9.9.9", installer_of(running), UpdateCheck::wrong_version},
        {"another newer version", "9.1.0", installer_of("9.1.1"), UpdateCheck::wrong_version},
        {"another build", "9.1.0", installer_of("9.1.0+1"), UpdateCheck::wrong_version},
        {"no version", "9.1.0", "#!/bin/sh\nexit 0\n", UpdateCheck::wrong_version},
        {"malformed", "9.1.0", installer("#!/bin/sh\nversion=9.1.0\n"), UpdateCheck::wrong_version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installers.files.clear();
        t.state.pending_update.with([](std::optional<PendingUpdate>& p) { p.reset(); });
        announced = c.announced;
        served = c.served;
        EXPECT_EQ(run_update_check(updater_services(t.app), key.public_base64()), c.expected);
        bool kept = c.expected == UpdateCheck::stored;
        EXPECT_EQ(installers.files.size(), kept ? 1u : 0u);
        EXPECT_EQ(t.state.pending_update.copy().has_value(), kept);
    }
}

TEST_F(UpdateVersionCheck, StartsOnlyTheAnnouncedVersionFromTheBytesItRead) {
    announced = "9.1.0";
    served = installer_of("9.1.0");
    ASSERT_EQ(run_update_check(updater_services(t.app), key.public_base64()), UpdateCheck::stored);
    const std::string genuine = served;
    Path stored = t.state.pending_update.copy()->installer_path;

    // Swapped on the disk for an older signed installer the server now signs
    // under the pending version's name.
    served = installer_of("1.0.0");
    installers.files[stored] = served;
    Status refused = start_pending_update(updater_services(t.app), key.public_base64());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Bộ cài không phải bản 9.1.0 như máy chủ báo, đã bỏ qua.");
    EXPECT_TRUE(installers.started.empty());
    EXPECT_EQ(t.state.pending_update.copy()->version, "9.1.0");

    served = genuine;
    installers.files[stored] = genuine;
    ASSERT_TRUE(start_pending_update(updater_services(t.app), key.public_base64()).ok());
    EXPECT_EQ(installers.started, std::vector<std::string>{genuine});
}

}  // namespace
}  // namespace ondessa
