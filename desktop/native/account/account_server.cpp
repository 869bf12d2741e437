/*
 * Builds the production server settings around an origin supplied as a macro.
 */
#include "desktop/native/account/account_server.hpp"

namespace quillon {

AccountServer AccountServer::production() {
  return AccountServer{QUILLON_ACCOUNT_SERVER_ORIGIN, net::SchemePolicy::https_only, {}};
}

}  // namespace quillon
