#pragma once
// The application's two background threads, started once the main window exists.

#include "core/app/application.hpp"

namespace ondessa {

// The update checker, then the connectivity monitor. Both run until the
// process ends; `app` must live as long.
void start_background_threads(Application& app);

}  // namespace ondessa
