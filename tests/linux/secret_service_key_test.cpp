// The key file format and what the keyring protector decides without a
// keyring. The real keyring is exercised by tests/keyring.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "linux/platform/secret_service_key.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

using namespace linux_platform;

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

template <std::size_t N>
std::array<unsigned char, N> counting_from(unsigned char first) {
    std::array<unsigned char, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

const auto wrapping = counting_from<32>(0x00);
const auto nonce = counting_from<24>(0x80);
const auto secret_bytes = counting_from<32>(0x40);
const std::string secret(secret_bytes.begin(), secret_bytes.end());

// Made once, straight with libsodium from the documented layout: a key file
// written by an earlier build must keep opening, or every store on every
// machine would be moved aside after an update.
const std::string written_earlier = from_hex(
    "4f444b4231"
    "808182838485868788898a8b8c8d8e8f9091929394959697"
    "02af1b1aa3d1052d545169b003f0569e29c00e82d7aeecaeb8333081eb8f422e"
    "bed0d44fd962da92f669eb8bb0dc1708");

TEST(KeyFile, KeepsItsByteLayout) {
    EXPECT_EQ(key_file::seal(wrapping, nonce, secret), written_earlier);
    EXPECT_EQ(key_file::open(wrapping, written_earlier), secret);
}

TEST(KeyFile, RoundTripsSecretsOfAnyLength) {
    for (std::string plain : {std::string(), std::string("k"), secret, std::string(1000, '\xff')}) {
        std::string sealed = key_file::seal(wrapping, nonce, plain);
        EXPECT_EQ(sealed.size(), plain.size() + key_file::overhead);
        EXPECT_EQ(key_file::open(wrapping, sealed), plain) << plain.size();
    }
}

TEST(KeyFile, RefusesEveryAlteredTruncatedOrForeignFile) {
    for (std::size_t i = 0; i < written_earlier.size(); ++i) {
        std::string altered = written_earlier;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_EQ(key_file::open(wrapping, altered), std::nullopt) << "byte " << i;
        EXPECT_EQ(key_file::open(wrapping, written_earlier.substr(0, i)), std::nullopt)
            << "length " << i;
    }
    EXPECT_EQ(key_file::open(wrapping, written_earlier + '\0'), std::nullopt);

    auto other_wrapping = wrapping;
    other_wrapping[31] ^= 0x80;
    EXPECT_EQ(key_file::open(other_wrapping, written_earlier), std::nullopt);
}

class FailingRandom final : public Randomness {
public:
    Status fill(std::span<unsigned char>) override { return error("Function not implemented"); }
};

// Runs with a session bus that cannot be reached, so that any answer other
// than `unavailable` was decided without asking the keyring.
class WithoutKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ondessa-test-bus", 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    testing::FakeRandom random;
    std::optional<std::string> saved_;
};

TEST_F(WithoutKeyring, MalformedBytesAreNotOpenableWithoutAsking) {
    auto keys = make_secret_service_protector(random);
    std::string sealed_file_magic = written_earlier;
    sealed_file_magic.replace(0, 5, "ODMM1");
    for (const std::string& bytes :
         {std::string(), std::string("ODKB1"), written_earlier.substr(0, key_file::overhead - 1),
          sealed_file_magic}) {
        KeyProtector::Unprotected result = keys->unprotect(bytes);
        EXPECT_EQ(result.outcome, KeyProtector::Outcome::not_openable) << bytes.size();
        EXPECT_TRUE(result.secret.empty());
    }

    // Well-formed bytes need the keyring, which is not there.
    KeyProtector::Unprotected asked = keys->unprotect(written_earlier);
    EXPECT_EQ(asked.outcome, KeyProtector::Outcome::unavailable);
    EXPECT_FALSE(asked.description.empty());
}

TEST_F(WithoutKeyring, ProtectFailsWithTheSystemsText) {
    FailingRandom failing;
    auto without_random = make_secret_service_protector(failing);
    Result<std::string> no_random = without_random->protect(secret);
    ASSERT_FALSE(no_random.ok());
    EXPECT_EQ(no_random.error(), "Function not implemented");

    auto without_bus = make_secret_service_protector(random);
    Result<std::string> no_bus = without_bus->protect(secret);
    ASSERT_FALSE(no_bus.ok());
    // The system's own words, e.g. "Could not connect: No such file or directory".
    EXPECT_NE(no_bus.error().find(std::strerror(ENOENT)), std::string::npos) << no_bus.error();
}

}  // namespace
}  // namespace ondessa
