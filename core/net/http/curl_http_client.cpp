#include "core/net/http/curl_http_client.hpp"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/net/http/desktop_proxy.hpp"

namespace quillon::net {
namespace {

// Every CURL handle and list lives in one of these.
struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
// Header lists may carry a bearer token: their strings are wiped before they are freed.
struct WipingSlistDeleter {
  void operator()(curl_slist* list) const noexcept {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      if (node->data != nullptr) secure_wipe(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list);
  }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, WipingSlistDeleter>;

// Keeps an easy handle attached to a multi handle; detaches it before either is cleaned up.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Attachment() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  [[nodiscard]] bool attached() const noexcept { return attached_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

CURLcode global_init_result() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

constexpr long kPollIntervalMs = 100;
// libcurl's connect time-out when none is set.
constexpr std::chrono::milliseconds kLibraryConnectTimeout{300'000};

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What one transfer collects; the C callbacks reach it through their user pointer.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  std::uint64_t received = 0;
  bool head_delivered = false;
  bool head_stopped = false;   // on_head declined the body
  std::optional<Error> error;  // body limit or a streaming callback's error

  // Fills status and content type; runs on_head once.
  bool deliver_head() {
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.content_type = std::string(find_header(response.headers, "Content-Type").value_or(""));
    if (request->on_head && !request->on_head(response)) {
      head_stopped = true;
      response.body_read = false;
      return false;
    }
    return true;
  }

  std::optional<std::uint64_t> announced_length() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      transfer.response.headers.clear();  // a new reply (after 100 Continue or a proxy's reply)
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      transfer.response.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                             std::string(trim_blanks(line.substr(colon + 1))));
    }
  } catch (...) {
    transfer.error = fail("out of memory");
    return 0;
  }
  return size * count;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view block(data, size * count);
  try {
    if (!transfer.head_delivered && !transfer.deliver_head()) return 0;
    const HttpRequest& request = *transfer.request;
    if (transfer.received + block.size() > request.max_body_bytes) {
      transfer.error = fail("reply body larger than {} bytes", request.max_body_bytes);
      return 0;
    }
    transfer.received += block.size();
    if (request.on_body) {
      Status consumed = request.on_body(block);
      if (!consumed) {
        transfer.error = std::move(consumed).take_error();
        return 0;
      }
    } else {
      transfer.response.body.append(block);
    }
    if (request.on_progress) request.on_progress(transfer.received, transfer.announced_length());
  } catch (...) {
    transfer.error = fail("out of memory");
    return 0;
  }
  return block.size();
}

int on_progress_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  const auto& transfer = *static_cast<const Transfer*>(user);
  const std::atomic<bool>* stop = transfer.request->stop;
  return (stop != nullptr && stop->load()) ? 1 : 0;
}

std::string_view scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

// libcurl reads only the lower-case http_proxy (a CGI guard); the upper-case form is honoured
// here as well. no_proxy / NO_PROXY still apply to an explicitly set proxy.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
  if (scheme_of(url) != "http") return std::nullopt;
  if (const char* lower = std::getenv("http_proxy"); lower != nullptr && *lower != '\0') {
    return std::nullopt;
  }
  const char* upper = std::getenv("HTTP_PROXY");
  if (upper == nullptr || *upper == '\0') return std::nullopt;
  return std::string(upper);
}

// libcurl's detail text when it does not repeat the address; its generic text otherwise. A
// proxy's credentials never show (libcurl's texts name a proxy by host, but a future text might
// quote its URL).
std::string describe_failure(CURLcode code, const char* detail, const HttpRequest& request) {
  const std::string cleaned = without_credentials(detail);
  std::string_view text(cleaned);
  const std::size_t query = request.url.find('?');
  const bool quotes_address =
      text.find(request.url) != std::string_view::npos ||
      (query != std::string::npos && query + 1 < request.url.size() &&
       text.find(std::string_view(request.url).substr(query + 1)) != std::string_view::npos);
  if (text.empty() || quotes_address) return curl_easy_strerror(code);
  return std::string(text);
}

}  // namespace

Result<std::shared_ptr<CurlHttpClient>> CurlHttpClient::create(HttpClientOptions options) {
  if (const CURLcode init = global_init_result(); init != CURLE_OK) {
    return fail("HTTP library initialisation failed: {}", curl_easy_strerror(init));
  }
  if (!options.ca_file.empty() && ::access(options.ca_file.c_str(), R_OK) != 0) {
    return fail("certificate authority file {} cannot be read", options.ca_file);
  }
  return std::make_shared<CurlHttpClient>(std::move(options));
}

Result<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
  // Also here: a client may have been constructed without create().
  if (const CURLcode init = global_init_result(); init != CURLE_OK) {
    return fail("HTTP library initialisation failed: {}", curl_easy_strerror(init));
  }
  if (Status allowed = check_url(request.url, options_.scheme_policy); !allowed) {
    return std::move(allowed).take_error();
  }
  if (request.method.empty() || has_line_break_or_nul(request.method) ||
      request.method.find(' ') != std::string::npos) {
    return fail("invalid request method");
  }

  Slist headers;
  auto append = [&headers](const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  bool content_type_given = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break_or_nul(name) || name.find(':') != std::string::npos ||
        has_line_break_or_nul(value)) {
      return fail("invalid header");
    }
    if (::strcasecmp(name.c_str(), "Content-Type") == 0) content_type_given = true;
    if (!append((name + ": " + value).c_str())) return fail("out of memory");
  }
  if (!request.bearer.empty()) {
    if (has_line_break_or_nul(request.bearer.view())) return fail("invalid bearer token");
    SecretBytes line(std::string("Authorization: Bearer ").append(request.bearer.view()));
    // SecretBytes holds no terminator: the one NUL-terminated copy goes straight to curl's list.
    std::string terminated(line.view());
    const bool added = append(terminated.c_str());
    secure_wipe(terminated.data(), terminated.size());
    if (!added) return fail("out of memory");
  }
  // No "Expect: 100-continue" pause, and no form content type the caller did not ask for.
  if (!append("Expect:")) return fail("out of memory");
  if (!content_type_given && !append("Content-Type:")) return fail("out of memory");

  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return fail("out of memory");
  CURL* e = easy.get();

  Transfer transfer;
  transfer.request = &request;
  transfer.easy = e;
  char detail[CURL_ERROR_SIZE] = {};

  const bool plain_allowed = options_.scheme_policy != SchemePolicy::https_only;
  auto timeout = request.timeout.value_or(options_.timeout);
  auto connect_timeout = options_.connect_timeout;

  // Without proxy variables the desktop's settings decide. Their lookup belongs to the connect
  // phase: it may use half of the connect time-out (and of the overall one), so a stalled
  // automatic configuration still leaves the direct connection it falls back to the other half,
  // and whatever it used is taken off both before libcurl starts.
  std::optional<std::string> desktop_proxy;
  if (!proxy_variables_set()) {
    using std::chrono::milliseconds;
    const milliseconds connect_budget =
        connect_timeout.count() > 0 ? connect_timeout : kLibraryConnectTimeout;
    const milliseconds budget =
        (timeout.count() > 0 ? std::min(connect_budget, timeout) : connect_budget) / 2;
    const auto looked_up_from = std::chrono::steady_clock::now();
    Result<std::string> found = desktop_proxy_for(request.url, budget, request.stop);
    if (!found) return std::move(found).take_error();
    desktop_proxy = std::move(found).value();
    const auto spent =
        std::chrono::ceil<milliseconds>(std::chrono::steady_clock::now() - looked_up_from);
    connect_timeout = std::max(connect_budget - spent, milliseconds(1));
    if (timeout.count() > 0) timeout = std::max(timeout - spent, milliseconds(1));
  }
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, plain_allowed ? "http,https" : "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  const std::optional<std::string> proxy = upper_case_http_proxy(request.url);
  if (desktop_proxy) {
    // Set in full ("" is a direct connection), so that libcurl's own reading of the variables
    // cannot add to it.
    curl_easy_setopt(e, CURLOPT_PROXY, desktop_proxy->c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  } else if (proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress_tick);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  const bool sends_body = !request.body.empty() || request.method == "POST" ||
                          request.method == "PUT" || request.method == "PATCH";
  if (request.method == "GET" && !sends_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (sends_body) {
      // Never a null pointer: curl would then read the body from stdin.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                       request.body.empty() ? "" : request.body.view().data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
  }

  Attachment attachment(multi.get(), e);
  if (!attachment.attached()) return fail("out of memory");
  auto stopped = [&request] { return request.stop != nullptr && request.stop->load(); };
  int running = 1;
  while (running != 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return fail("transfer failed");
    if (running == 0) break;
    if (stopped()) return fail("request stopped");
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) {
      return fail("transfer failed");
    }
  }

  CURLcode code = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) code = message->data.result;
  }

  if (transfer.head_stopped) return std::move(transfer.response);
  if (code == CURLE_ABORTED_BY_CALLBACK && stopped()) return fail("request stopped");
  if (transfer.error) return std::move(*transfer.error);
  if (code != CURLE_OK) return Error{describe_failure(code, detail, request)};
  if (!transfer.head_delivered) transfer.deliver_head();  // a reply without body bytes
  return std::move(transfer.response);
}

}  // namespace quillon::net
