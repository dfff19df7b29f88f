#include "core/app/local_pages.hpp"

namespace ondessa {

bool is_local_page(std::string_view address) {
    if (!address.starts_with(kLocalOrigin)) return false;
    std::string_view rest = address.substr(kLocalOrigin.size());
    // The origin must end here: "ondessa://app.evil" or "ondessa://app:1" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace ondessa
