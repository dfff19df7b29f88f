#include "core/updates/update_signature.hpp"

#include <sodium.h>

#include "core/base/text.hpp"

#ifndef ONDESSA_UPDATE_PUBLIC_KEY
#error "ONDESSA_UPDATE_PUBLIC_KEY must be defined by the build"
#endif

namespace ondessa {

const std::string_view kUpdatePublicKey = ONDESSA_UPDATE_PUBLIC_KEY;
static_assert(std::string_view(ONDESSA_UPDATE_PUBLIC_KEY).size() == 44,
              "the update key is 32 bytes in padded Base64");

std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text) {
    // Without an ignore set and with the padded variant, libsodium refuses
    // white space, missing or extra padding and non-zero unused bits.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

bool verify_installer_signature(std::span<const unsigned char> file,
                                std::string_view signature_text,
                                std::string_view public_key_base64) {
    if (sodium_init() < 0) return false;

    std::optional<std::vector<unsigned char>> key = decode_base64_strict(public_key_base64);
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return false;

    if (!is_valid_utf8(signature_text)) return false;
    std::optional<std::vector<unsigned char>> signature =
        decode_base64_strict(trim_unicode(signature_text));
    if (!signature || signature->size() != crypto_sign_BYTES) return false;

    // Verification alone lets through keys with a small-order component;
    // this refuses them along with non-canonical and off-curve encodings.
    if (crypto_core_ed25519_is_valid_point(key->data()) != 1) return false;

    return crypto_sign_verify_detached(signature->data(), file.data(), file.size(),
                                       key->data()) == 0;
}

bool verify_installer_signature(std::span<const unsigned char> file,
                                std::string_view signature_text) {
    return verify_installer_signature(file, signature_text, kUpdatePublicKey);
}

}  // namespace ondessa
