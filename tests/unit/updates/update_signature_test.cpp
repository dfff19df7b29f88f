#include "core/updates/update_signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondessa {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes from_hex(std::string_view hex) {
    if (hex.empty()) return {};
    Bytes bytes(hex.size() / 2);
    std::size_t length = 0;
    if (sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length,
                       nullptr) != 0 ||
        length != bytes.size()) {
        ADD_FAILURE() << "bad hex in the test: " << hex;
    }
    return bytes;
}

Bytes from_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string to_base64(std::span<const unsigned char> bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SignatureBase64, DecodesCanonicalText) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    // The examples of RFC 4648, and both characters beyond letters and digits.
    for (const Case& c : std::initializer_list<Case>{{"", ""},
                                                     {"Zg==", "f"},
                                                     {"Zm8=", "fo"},
                                                     {"Zm9v", "foo"},
                                                     {"Zm9vYg==", "foob"},
                                                     {"Zm9vYmE=", "fooba"},
                                                     {"Zm9vYmFy", "foobar"},
                                                     {"+/+/", "\xfb\xff\xbf"}}) {
        std::optional<Bytes> decoded = decode_base64_strict(c.text);
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(*decoded, from_text(c.bytes)) << c.text;
    }
}

TEST(SignatureBase64, RefusesNonCanonicalText) {
    for (std::string_view text : {
             "Zg", "Zg=", "Zg===", "Zm8", "Zm8==", "Zm9v=", "Zm9v====", "=", "====",
             "A===", "AAA==",            // padding missing, short or extra
             "Zh==", "Zm9=", "Zm+=",     // unused bits set
             "Zm 9v", " Zm9v", "Zm9v ", "Zm9v\n", "Zm9v\r\n", "Zm\t9v",  // white space
             "=Zm9v", "Zm==9v", "Zg==Zg==",                              // "=" inside
             "Zm-v", "Zm_v", "Zm9v.", "Zm9v*", "Zm9\xc3\xa9",  // outside the alphabet
         }) {
        EXPECT_FALSE(decode_base64_strict(text)) << text;
    }
    EXPECT_FALSE(decode_base64_strict(std::string_view("Zm9v\0AAA", 8)));
}

struct KnownAnswer {
    const char* name;
    const char* public_key;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1.
const KnownAnswer kRfc8032[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98"
     "fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
     "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
     "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
     "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4fe"
     "ba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
     "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
     "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
     "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
     "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
     "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
     "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
     "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc"
     "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
     "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
     "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
     "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429e"
     "c96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
     "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c"
     "42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
     "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
     "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
     "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649"
     "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
     "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a3"
     "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
     "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
     "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
     "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1"
     "369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
     "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c"
     "0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
};

TEST(SignatureRfc8032, KnownAnswers) {
    for (const KnownAnswer& v : kRfc8032) {
        SCOPED_TRACE(v.name);
        std::string key = to_base64(from_hex(v.public_key));
        Bytes message = from_hex(v.message);
        Bytes signature = from_hex(v.signature);
        EXPECT_TRUE(verify_installer_signature(message, to_base64(signature), key));

        Bytes longer = message;
        longer.push_back(0);
        EXPECT_FALSE(verify_installer_signature(longer, to_base64(signature), key));
        for (std::size_t byte : {std::size_t{0}, std::size_t{31}, std::size_t{32},
                                 std::size_t{63}}) {
            Bytes altered = signature;
            altered[byte] ^= 0x01;
            EXPECT_FALSE(verify_installer_signature(message, to_base64(altered), key)) << byte;
        }
    }
}

// Each case goes through the Base64 form the release information carries.
// libsodium agrees with every verdict of this file, so no case is exempted.
TEST(SignatureWycheproof, EveryVerdict) {
    std::string text = read_text(std::string(ONDESSA_TEST_DATA) + "/wycheproof/ed25519_test.json");
    boost::json::value document = boost::json::parse(text);
    std::size_t count = 0;
    for (const boost::json::value& group : document.at("testGroups").as_array()) {
        std::string key =
            to_base64(from_hex(group.at("publicKey").at("pk").as_string().c_str()));
        for (const boost::json::value& test : group.at("tests").as_array()) {
            ++count;
            std::string signature = to_base64(from_hex(test.at("sig").as_string().c_str()));
            Bytes message = from_hex(test.at("msg").as_string().c_str());
            bool valid = test.at("result").as_string() == "valid";
            EXPECT_EQ(verify_installer_signature(message, signature, key), valid)
                << "tcId " << test.at("tcId").as_int64() << ": "
                << test.at("comment").as_string().c_str();
        }
    }
    EXPECT_EQ(count, static_cast<std::size_t>(document.at("numberOfTests").as_int64()));
}

// A key pair of our own and an installer signed with it.
class SignatureVerify : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed[0] = 42;
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        key = to_base64(public_key);
        for (std::size_t i = 0; i < 1000; ++i) file.push_back(static_cast<unsigned char>(i * 7));
        signature_bytes.resize(crypto_sign_BYTES);
        crypto_sign_detached(signature_bytes.data(), nullptr, file.data(), file.size(),
                             secret_key.data());
        signature = to_base64(signature_bytes);
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::string key;
    Bytes file;
    Bytes signature_bytes;
    std::string signature;
};

TEST_F(SignatureVerify, AcceptsWhiteSpaceAroundTheSignature) {
    ASSERT_TRUE(verify_installer_signature(file, signature, key));
    for (std::string_view space : {" ", "\n", "\r\n", "\t \v\f", "\xc2\xa0" /* U+00A0 */,
                                   "\xc2\x85" /* U+0085 */, "\xe2\x80\xa8" /* U+2028 */,
                                   "\xe3\x80\x80" /* U+3000 */}) {
        std::string s(space);
        EXPECT_TRUE(verify_installer_signature(file, s + signature, key)) << s;
        EXPECT_TRUE(verify_installer_signature(file, signature + s, key)) << s;
        EXPECT_TRUE(verify_installer_signature(file, s + signature + s + s, key)) << s;
    }
}

TEST_F(SignatureVerify, RefusesAnythingInsideOrAroundThatIsNotSpace) {
    for (const std::string& text : {
             signature.substr(0, 40) + " " + signature.substr(40),
             signature.substr(0, 76) + "\n" + signature.substr(76),  // MIME line break
             signature + ".", "\"" + signature + "\"",
             "\xe2\x80\x8b" + signature,  // U+200B is not white space
             "\xff" + signature,
         }) {
        EXPECT_FALSE(verify_installer_signature(file, text, key)) << text;
    }
}

TEST_F(SignatureVerify, RefusesSignaturesOfTheWrongLength) {
    Bytes short_by_one(signature_bytes.begin(), signature_bytes.end() - 1);
    Bytes long_by_one = signature_bytes;
    long_by_one.push_back(0);
    Bytes twice = signature_bytes;
    twice.insert(twice.end(), signature_bytes.begin(), signature_bytes.end());
    for (const Bytes& bytes : {short_by_one, long_by_one, twice, Bytes{}}) {
        EXPECT_FALSE(verify_installer_signature(file, to_base64(bytes), key)) << bytes.size();
    }
}

TEST_F(SignatureVerify, RefusesNonCanonicalSignatureText) {
    // 64 bytes end in one byte of data: two characters, four unused bits, "==".
    ASSERT_EQ(signature.size(), 88u);
    ASSERT_EQ(signature.substr(86), "==");
    std::string body = signature.substr(0, 86);
    std::string unused_bit_set = body;
    unused_bit_set[85] = static_cast<char>(unused_bit_set[85] + 1);  // A→B, Q→R, g→h, w→x
    for (const std::string& text : {body, body + "=", body + "===", unused_bit_set + "=="}) {
        EXPECT_FALSE(verify_installer_signature(file, text, key)) << text;
    }
}

TEST_F(SignatureVerify, RefusesAnyChangeToTheFile) {
    for (std::size_t bit = 0; bit < file.size() * 8; bit += 997) {
        Bytes altered = file;
        altered[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_FALSE(verify_installer_signature(altered, signature, key)) << bit;
    }
    Bytes longer = file;
    longer.push_back(0);
    Bytes shorter(file.begin(), file.end() - 1);
    EXPECT_FALSE(verify_installer_signature(longer, signature, key));
    EXPECT_FALSE(verify_installer_signature(shorter, signature, key));
    EXPECT_FALSE(verify_installer_signature(Bytes{}, signature, key));
}

TEST_F(SignatureVerify, RefusesKeysThatAreNot32BytesOfPlainBase64) {
    Bytes k(public_key.begin(), public_key.end());
    Bytes short_key(k.begin(), k.end() - 1);
    Bytes long_key = k;
    long_key.push_back(0);
    std::string unused_bit_set = key;  // 32 bytes: one "=", two unused bits
    unused_bit_set[42] = static_cast<char>(unused_bit_set[42] + 1);

    std::array<unsigned char, crypto_sign_SEEDBYTES> other_seed{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> other_key;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> other_secret;
    crypto_sign_seed_keypair(other_key.data(), other_secret.data(), other_seed.data());

    for (const std::string& bad_key :
         {std::string(), to_base64(short_key), to_base64(long_key), " " + key, key + "\n",
          key.substr(0, 43), unused_bit_set, to_base64(other_key)}) {
        EXPECT_FALSE(verify_installer_signature(file, signature, bad_key)) << bad_key;
    }
}

TEST_F(SignatureVerify, RefusesKeysOutsideThePrimeOrderGroup) {
    // The neutral element as key and as R, with S = 0, satisfies the
    // verification equation for every file.
    Bytes neutral(32, 0);
    neutral[0] = 1;
    Bytes forged = neutral;
    forged.resize(64, 0);
    EXPECT_FALSE(verify_installer_signature(file, to_base64(forged), to_base64(neutral)));

    // Non-canonical encodings of small-order points.
    Bytes y_is_p_plus_1(32, 0xff);
    y_is_p_plus_1[0] = 0xee;
    y_is_p_plus_1[31] = 0x7f;
    Bytes negative_zero_x = neutral;
    negative_zero_x[31] = 0x80;
    for (const Bytes& bad : {y_is_p_plus_1, negative_zero_x}) {
        EXPECT_FALSE(verify_installer_signature(file, to_base64(forged), to_base64(bad)));
    }

    // Our key plus the point of order 2: whenever the hash of a signature is
    // even, plain verification accepts it, but the key is not a valid point.
    Bytes order_two(32, 0xff);
    order_two[0] = 0xec;
    order_two[31] = 0x7f;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> mixed;
    ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), public_key.data(), order_two.data()), 0);
    auto mixed_secret = secret_key;
    std::copy(mixed.begin(), mixed.end(), mixed_secret.begin() + crypto_sign_SEEDBYTES);
    int accepted_by_plain_verification = 0;
    for (unsigned char n = 0; n < 32; ++n) {
        Bytes message = file;
        message.push_back(n);
        Bytes sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(),
                             mixed_secret.data());
        if (crypto_sign_verify_detached(sig.data(), message.data(), message.size(),
                                        mixed.data()) == 0) {
            ++accepted_by_plain_verification;
        }
        EXPECT_FALSE(verify_installer_signature(message, to_base64(sig), to_base64(mixed)));
    }
    EXPECT_GT(accepted_by_plain_verification, 0);
}

TEST(SignatureBuiltInKey, IsAUsableKey) {
    ASSERT_EQ(kUpdatePublicKey.size(), 44u);
    std::optional<Bytes> key = decode_base64_strict(kUpdatePublicKey);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 32u);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(key->data()), 1);
}

TEST(SignatureBuiltInKey, IsTheKeyTheTwoArgumentFormUses) {
    // Signed with the private half of the default key by ondessa-sign.
    const std::string_view default_key = "aRoEiODxFDhTz+MCCejioDOtguDb2wwsI1O2FTygO/E=";
    const std::string_view signature =
        "2ITeGGaEPtj80c8csJx3QEfaRhSzgqA5g7qPNG+9lGDuGZvLqXwMftLzaYCQmhbcPHIf+Zte019ajQxeTcQ7AA==";
    Bytes file = from_text("Ondessa release key\n");
    ASSERT_TRUE(verify_installer_signature(file, signature, default_key));
    // A build with another key must refuse what the default key signed.
    EXPECT_EQ(verify_installer_signature(file, signature), kUpdatePublicKey == default_key);
    EXPECT_FALSE(verify_installer_signature(from_text("Ondessa release key"), signature));
}

}  // namespace
}  // namespace ondessa
