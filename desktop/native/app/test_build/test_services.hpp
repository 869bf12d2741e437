// The app's test build: the product's collaborators, with the session server and the live
// service fixed at configure time to the loopback stand-in and its throw-away CA, and the
// shortened silence limit. No environment variable changes any of it.
#pragma once

#include "desktop/native/app/app_services.hpp"

namespace quillon::test_build {

[[nodiscard]] AppServices test_build_services();

}  // namespace quillon::test_build
