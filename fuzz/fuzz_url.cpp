// The URL parser and the normalisation of the address a user types.

#include "core/server/server_address.hpp"
#include "core/server/url.hpp"
#include "fuzz_check.hpp"

using namespace ondessa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text_of(data, size);
    if (std::optional<Url> url = parse_url(input)) {
        // Serialising a parsed URL gives a text that parses to itself.
        const std::string href = url->href();
        std::optional<Url> again = parse_url(href);
        fuzz::check(again.has_value(), "a serialised URL parses again");
        fuzz::check(again->href() == href, "a serialised URL serialises the same");
        fuzz::check(again->origin() == url->origin(), "a serialised URL keeps its origin");
    }
    if (Result<std::string> origin = normalize_address(input)) {
        Result<std::string> again = normalize_address(*origin);
        fuzz::check(again.ok() && *again == *origin, "a normalised address normalises to itself");
        std::optional<Url> url = parse_url(*origin);
        fuzz::check(url && url->origin() == *origin, "a normalised address is an origin");
    }
    return 0;
}
