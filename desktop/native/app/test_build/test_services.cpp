/*
 * Builds the service set by starting from the production one and replacing two members, the
 * session connector and the provider factory; whatever else production_services sets stays as it
 * is.
 */
#include "desktop/native/app/test_build/test_services.hpp"

#include "desktop/native/app/engine/session_server.hpp"
#include "test_build/test_endpoints.hpp"

#include <string>
#include <utility>

namespace quillon::test_build {

AppServices test_build_services() {
  // Must come first: the assignments below overwrite members of this copy.
  AppServices services = production_services();
  SessionServerOptions session_options;
  session_options.ca_file = kCaFile;
  // The page names the product's session server; the test build always asks the stand-in.
  services.connect = [inner = make_session_connector(session_options)](
                         std::string, SecretBytes account_key, std::string platform, StopFlag stop) {
    return inner(kSessionServerUrl, std::move(account_key), std::move(platform), std::move(stop));
  };
  google::LiveEndpoint live;
  // Scheme and host are set here, while the path stays the live service's own constant.
  live.base_url = std::string("wss://") + kLiveHostPort + std::string(google::kLiveServicePath);
  live.trust.ca_pem = kCaPem;
  google::LiveTimings timings;
  timings.silence = kSilence;
  services.make_provider = google_provider_factory(std::move(live), timings);
  return services;
}

}  // namespace quillon::test_build
