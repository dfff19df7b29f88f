#include "core/updates/semver.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace ondessa {
namespace {

// Character classes spelled out: std::isalnum depends on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

bool is_numeric_identifier(std::string_view s) {
    return !s.empty() && all_digits(s) && (s.size() == 1 || s.front() != '0');
}

bool is_build_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_identifier_char);
}

// Digits only means a number, and a number may not have leading zeros.
bool is_pre_release_identifier(std::string_view s) {
    return is_build_identifier(s) && (!all_digits(s) || is_numeric_identifier(s));
}

// Splits at dots; every piece, including the first and the last, must pass.
bool split_identifiers(std::string_view text, bool (*valid)(std::string_view),
                       std::vector<std::string>& out) {
    for (;;) {
        std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        if (!valid(piece)) return false;
        out.emplace_back(piece);
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

// Digit strings without leading zeros: the longer is the larger number.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
    if (auto by_length = a.size() <=> b.size(); by_length != 0) return by_length;
    return a <=> b;
}

// Shared by pre-release and build identifiers: numbers before words.
template <class CompareNumbers>
std::strong_ordering compare_identifier(std::string_view a, std::string_view b,
                                        CompareNumbers compare_numbers) {
    bool a_number = all_digits(a);
    bool b_number = all_digits(b);
    if (a_number && b_number) return compare_numbers(a, b);
    if (a_number != b_number) {
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a <=> b;
}

// Build numbers may carry leading zeros: value first, then fewer zeros first.
std::strong_ordering compare_build_numbers(std::string_view a, std::string_view b) {
    std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto by_value = compare_digits(a_value, b_value); by_value != 0) return by_value;
    return a.size() <=> b.size();
}

// Identifier by identifier; a list that runs out first is the smaller.
template <class CompareIdentifier>
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b,
                                   CompareIdentifier compare_identifiers) {
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifiers(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // "+" cannot occur before the build part, and "-" cannot occur in the
    // three numbers, so the first of each marks where its part starts.
    if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        if (!split_identifiers(text.substr(plus + 1), is_build_identifier, version.build)) {
            return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        if (!split_identifiers(text.substr(dash + 1), is_pre_release_identifier,
                               version.pre_release)) {
            return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    std::vector<std::string> numbers;
    if (!split_identifiers(text, is_numeric_identifier, numbers) || numbers.size() != 3) {
        return std::nullopt;
    }
    version.major = std::move(numbers[0]);
    version.minor = std::move(numbers[1]);
    version.patch = std::move(numbers[2]);
    return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = compare_digits(a.major, b.major); c != 0) return c;
    if (auto c = compare_digits(a.minor, b.minor); c != 0) return c;
    if (auto c = compare_digits(a.patch, b.patch); c != 0) return c;

    // A release comes after every pre-release of the same numbers.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater
                                     : std::strong_ordering::less;
    }
    auto pre_release_identifier = [](std::string_view x, std::string_view y) {
        return compare_identifier(x, y, compare_digits);
    };
    if (auto c = compare_lists(a.pre_release, b.pre_release, pre_release_identifier); c != 0) {
        return c;
    }

    // No build metadata sorts first, as the empty list is the shorter one.
    auto build_identifier = [](std::string_view x, std::string_view y) {
        return compare_identifier(x, y, compare_build_numbers);
    };
    return compare_lists(a.build, b.build, build_identifier);
}

bool is_newer_version(std::string_view offered, std::string_view running) {
    std::optional<SemanticVersion> a = parse_semantic_version(offered);
    std::optional<SemanticVersion> b = parse_semantic_version(running);
    return a && b && compare_versions(*a, *b) > 0;
}

}  // namespace ondessa
