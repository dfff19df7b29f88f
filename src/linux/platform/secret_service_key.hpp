#pragma once
// The data key's protection through the user's Secret Service keyring: the
// key file format, and a protector whose keyring deadline can be chosen.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "linux/platform/linux_platform.hpp"

namespace ondessa::linux_platform {

namespace key_file {

inline constexpr std::size_t wrapping_key_size = 32;
inline constexpr std::size_t nonce_size = 24;
// Magic, nonce and tag: a key file is this much longer than its secret.
inline constexpr std::size_t overhead = 5 + nonce_size + 16;

using WrappingKey = std::span<const unsigned char, wrapping_key_size>;
using Nonce = std::span<const unsigned char, nonce_size>;

// Whether the bytes have the key file's magic and room for a tag.
bool well_formed(std::string_view bytes);

// The key file holding `secret` under the wrapping key.
std::string seal(WrappingKey wrapping, Nonce nonce, std::string_view secret);

// The secret, or nullopt when the bytes are malformed or do not
// authenticate under the wrapping key.
std::optional<std::string> open(WrappingKey wrapping, std::string_view bytes);

}  // namespace key_file

// How long one keyring conversation may take before it counts as unavailable.
inline constexpr std::chrono::milliseconds keyring_deadline{5000};

std::unique_ptr<KeyProtector> make_secret_service_protector(
    Randomness& random, std::chrono::milliseconds deadline);

}  // namespace ondessa::linux_platform
