#include "core/server/user_agent.hpp"

#include "core/base/identity.hpp"

namespace ondessa {

std::string desktop_user_agent() {
    std::string agent = "Mozilla/5.0 (";
    agent += kUserAgentPlatformToken;
    agent +=
        ") AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 OndessaDesktop/";
    agent += kApplicationVersion;
    return agent;
}

}  // namespace ondessa
