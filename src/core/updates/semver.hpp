#pragma once
// Semantic Versioning 2.0.0 texts and the order in which updates are offered.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondessa {

// Numbers stay digit strings: versions may exceed any integer type.
struct SemanticVersion {
    std::string major;
    std::string minor;
    std::string patch;
    std::vector<std::string> pre_release;  // identifiers after "-"
    std::vector<std::string> build;        // identifiers after "+"

    bool operator==(const SemanticVersion&) const = default;
};

// The whole text must match the Semantic Versioning grammar: no surrounding
// space, no "v" prefix, exactly three numbers, no leading zeros in numbers.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Semantic Versioning precedence; where that calls two versions equal, build
// metadata decides, so a rebuild ("1.2.0+1") is offered over "1.2.0". Only
// identical versions compare equal.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// True when `offered` comes strictly after `running`; false when either text
// is not a valid version.
bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace ondessa
