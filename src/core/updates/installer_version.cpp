#include "core/updates/installer_version.hpp"

#include <cstddef>
#include <cstdint>

#include "core/updates/semver.hpp"

namespace ondessa {
namespace {

// Lines of `text` from its start, each without its "\n"; a last piece with no
// "\n" after it is never a line.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    std::optional<std::string_view> next() {
        std::size_t end = text_.find('\n', offset_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = text_.substr(offset_, end - offset_);
        offset_ = end + 1;
        return line;
    }
    std::size_t offset() const { return offset_; }

private:
    std::string_view text_;
    std::size_t offset_ = 0;
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::uint64_t> ten_digits(std::string_view text) {
    if (text.size() != 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<std::string> installer_version(std::string_view installer) {
    constexpr std::string_view version_start = "version='";
    constexpr std::string_view length_start = "header_length=";
    Lines lines(installer);
    if (lines.next() != "#!/bin/sh") return std::nullopt;
    std::optional<std::string_view> line = lines.next();
    while (line && (line->empty() || line->front() == '#')) line = lines.next();

    if (!line || !starts_with(*line, version_start)) return std::nullopt;
    std::string_view version = line->substr(version_start.size());
    if (version.empty() || version.back() != '\'') return std::nullopt;
    version.remove_suffix(1);
    // The grammar keeps quotes, spaces and "$" out: the shell reads it as written.
    if (!parse_semantic_version(version)) return std::nullopt;

    line = lines.next();
    if (!line || !starts_with(*line, length_start)) return std::nullopt;
    std::optional<std::uint64_t> length = ten_digits(line->substr(length_start.size()));
    if (!length || *length < lines.offset() || *length > installer.size() ||
        installer[*length - 1] != '\n') {
        return std::nullopt;
    }

    // The rest of the header only: the payload is data.
    Lines rest(installer.substr(lines.offset(), *length - lines.offset()));
    while (std::optional<std::string_view> later = rest.next()) {
        if (starts_with(*later, "version=")) return std::nullopt;
    }
    return std::string(version);
}

}  // namespace ondessa
