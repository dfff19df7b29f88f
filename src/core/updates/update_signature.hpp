#pragma once
// Whether a downloaded installer really comes from whoever publishes releases.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ondessa {

// Public half of the release signing key: an Ed25519 key in standard Base64,
// 44 characters. Chosen at build time (CMake setting ONDESSA_UPDATE_PUBLIC_KEY).
extern const std::string_view kUpdatePublicKey;

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padding required.
// Only the canonical encoding of some bytes is accepted: no white space, no
// missing or extra "=", no set bits in the unused tail.
std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text);

// True only for a plain Ed25519 signature of the complete file by the key.
// The signature text may have Unicode white space around it; the key must
// decode to a valid curve point of the prime-order group.
bool verify_installer_signature(std::span<const unsigned char> file,
                                std::string_view signature_text,
                                std::string_view public_key_base64);

// The same with the built-in key.
bool verify_installer_signature(std::span<const unsigned char> file,
                                std::string_view signature_text);

}  // namespace ondessa
