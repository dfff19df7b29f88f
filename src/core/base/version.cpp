#include "core/base/identity.hpp"

namespace ondessa {

const std::string_view kApplicationVersion = ONDESSA_VERSION;

}  // namespace ondessa
