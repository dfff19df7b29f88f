#include "core/server/device.hpp"

#include <sodium.h>

#include "core/base/identity.hpp"
#include "core/base/text.hpp"

namespace ondessa {
namespace {

std::optional<std::string> usable_environment_text(MachineFacts& machine, std::string_view name) {
    std::optional<std::string> value = machine.environment_variable(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::string device_name(MachineFacts& machine) {
    std::optional<std::string> name = usable_environment_text(machine, "COMPUTERNAME");
    if (!name) name = usable_environment_text(machine, "HOSTNAME");
    if (!name) {
        std::optional<std::string> file = machine.hostname_file();
        if (!file || !is_valid_utf8(*file)) return std::string(kFallbackDeviceName);
        name = std::string(trim_unicode(*file));
    }
    if (name->empty()) return std::string(kFallbackDeviceName);
    return *name;
}

std::string hash_device_identifier(std::string_view source) {
    std::string input = "ondessa-may-tinh:" + to_lower_unicode(trim_unicode(source));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size());
    return hex_lower({digest, 16});
}

std::string device_identifier(MachineFacts& machine) {
    std::optional<std::string> guid = machine.machine_guid();
    if (!guid || !is_valid_utf8(*guid)) return hash_device_identifier(device_name(machine));
    return hash_device_identifier(*guid);
}

std::optional<std::uint32_t> parse_unsigned_32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string describe_operating_system(const OperatingSystemFacts& facts) {
    if (!facts.readable) return facts.fallback_name;
    std::string product = facts.product_name.value_or(facts.fallback_name);
    if (!facts.build_number) return product;
    const std::string& build = *facts.build_number;
    // Windows 11 still calls itself Windows 10 there; the build tells them apart.
    if (std::optional<std::uint32_t> number = parse_unsigned_32(build); number && *number >= 22000) {
        product = replace_all(product, "Windows 10", "Windows 11");
    }
    if (build.empty()) return product;
    return product + " (bản dựng " + build + ")";
}

json::object desktop_information(MachineFacts& machine) {
    json::object out;
    out["device_identifier"] = device_identifier(machine);
    out["device_name"] = device_name(machine);
    out["operating_system"] = describe_operating_system(machine.operating_system());
    out["application_version"] = kApplicationVersion;
    return out;
}

}  // namespace ondessa
