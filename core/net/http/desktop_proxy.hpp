// The desktop's proxy settings, which the HTTP client follows when no proxy variable is set.
//
// They are read through GLib's default proxy resolver: GNOME's settings (org.gnome.system.proxy)
// on a GNOME desktop, libproxy's sources elsewhere. The page's web engine asks the same resolver,
// so the page and the native side always reach a server the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace quillon::net {

// True when any proxy variable (http_proxy, https_proxy, all_proxy, no_proxy, in lower or upper
// case) has a value. An empty one counts as unset, as libcurl passes over an empty proxy or
// exclusion list. A set variable, NO_PROXY alone included, leaves the desktop's settings unread.
[[nodiscard]] bool proxy_variables_set();

// The proxy given to libcurl for the resolver's answers (taken in the resolver's order): a proxy
// URL, or "" for a direct connection. The first answer that is "direct://" or names a proxy type
// both GLib and libcurl speak (http, https, socks4, socks4a, socks5) decides; any other answer is
// passed over. Nothing when no answer can be used (the caller then connects directly). socks5
// becomes libcurl's socks5h: GLib's SOCKS5 client hands the host name to the proxy, and so must
// libcurl, or a host that only the proxy can resolve would fail here while the page reaches it.
[[nodiscard]] std::optional<std::string> curl_proxy_for(const std::vector<std::string>& answers);

// `text` with the user information (name and password) of every URL in it removed, for log
// lines and error texts that may quote a proxy's address.
[[nodiscard]] std::string without_credentials(std::string_view text);

// The proxy for a request to `url` (an absolute http(s) URL) as the desktop's settings give it,
// in curl_proxy_for's form.
//
// Blocks the calling thread while the resolver works (automatic configuration may fetch and run
// a script): call it on a request's own thread, never on the GTK thread. Gives up after `budget`:
// the lookup is then cancelled, a warning is logged and the answer is a direct connection; a
// resolver's failure likewise. Raising `*stop` (checked at least every 100 ms) cancels it and
// fails with "request stopped". Only the URL's origin (scheme, host, port) reaches the resolver,
// so a configuration script never sees a path or query, which may carry a key. Log lines name
// the request's host only and never a proxy's credentials.
[[nodiscard]] Result<std::string> desktop_proxy_for(const std::string& url,
                                                    std::chrono::milliseconds budget,
                                                    const std::atomic<bool>* stop);

}  // namespace quillon::net
