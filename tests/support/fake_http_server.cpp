/*
 * Serves scripted HTTP replies over loopback sockets, plain or through OpenSSL. The constructor
 * binds the socket and starts an acceptor thread, which gives each accepted connection a thread of
 * its own. That thread reads one request, picks the reply, records the request, wakes the waiters
 * and then writes the reply. One mutex guards the script, the record and the stop flag, and one
 * condition variable announces both new requests and the stop. Idle loops poll briefly and look at
 * the flag again, which lets the destructor join the threads.
 */
#include "tests/support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillon::test {
namespace {

// Bounds each poll, and so how long an idle loop takes to notice stopping_.
constexpr int kPollMs = 20;
// Limit for head and body together, 8,388,608 bytes; a longer request is dropped unrecorded and
// unanswered.
constexpr std::size_t kMaxRequestBytes = 8u * 1024u * 1024u;

// The result is a view into the caller's text, so it must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Frees the session on every return from serve(); the socket stays open, since SSL_set_fd does not
// hand over its ownership.
struct SslDeleter {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslDeleter>;

// One accepted connection, plain or TLS.
struct Connection {
  // Both handles are borrowed: serve() owns the session and the thread that calls it closes the
  // socket.
  int fd;
  SSL* ssl;

  // Something to read now (TLS may hold decrypted bytes the socket no longer shows).
  [[nodiscard]] bool readable() const {
    if (ssl != nullptr && SSL_pending(ssl) > 0) return true;
    pollfd waiting{fd, POLLIN, 0};
    // Also true on a hang-up or socket error, which receive() then reports as zero or less.
    return ::poll(&waiting, 1, kPollMs) > 0;
  }
  [[nodiscard]] ssize_t receive(char* buffer, std::size_t size) const {
    if (ssl == nullptr) return ::recv(fd, buffer, size, 0);
    return SSL_read(ssl, buffer, static_cast<int>(size));
  }
  [[nodiscard]] bool send_all(std::string_view data) const {
    // One call may take only part of the data: if 4,000 of 10,000 bytes go out, the loop continues
    // with the other 6,000.
    while (!data.empty()) {
      const ssize_t sent = ssl == nullptr
                               ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL)
                               : SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  void finish() const {
    // The TLS closing message has to go out before the write side is shut. The end of the stream
    // is what ends a body sent without Content-Length.
    if (ssl != nullptr) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
  }
};

}  // namespace

struct FakeHttpServer::TlsContext {
  explicit TlsContext(const TestCertificate& certificate) : ctx(SSL_CTX_new(TLS_server_method())) {
    BIO* chain = BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size()));
    BIO* key_text = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
    X509* leaf = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_text, nullptr, nullptr, nullptr);
    // The first certificate in the text is the server's own, and those after it are added as its
    // chain. The context takes its own references to leaf and key, so both are freed below.
    bool ok = ctx != nullptr && leaf != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, leaf) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1;
    while (X509* issuer = ok ? PEM_read_bio_X509(chain, nullptr, nullptr, nullptr) : nullptr) {
      ok = SSL_CTX_add_extra_chain_cert(ctx, issuer) == 1;  // takes the certificate
    }
    X509_free(leaf);
    EVP_PKEY_free(key);
    BIO_free(chain);
    BIO_free(key_text);
    if (!ok) {
      std::fprintf(stderr, "FakeHttpServer: the test certificate could not be loaded\n");
      std::abort();
    }
  }
  ~TlsContext() { SSL_CTX_free(ctx); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* ctx;
};

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes must match first, because strncasecmp looks at name.size() characters only:
    // "Content" would otherwise match "Content-Length".
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

FakeResponse FakeResponse::json(int status, std::string body) {
  FakeResponse response;
  response.status = status;
  // 200 and 302 both give "OK", 404 and 500 give "Error".
  response.reason = status < 400 ? "OK" : "Error";
  response.body = std::move(body);
  return response;
}

FakeHttpServer::FakeHttpServer(std::uint16_t port, const std::optional<TestCertificate>& tls) {
  // Set before the acceptor starts and not changed afterwards, so the serving threads read it
  // without the lock.
  if (tls) tls_ = std::make_unique<TlsContext>(*tls);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A fixed port is bound again at once by the next run (its old connections may linger).
  const int reuse = 1;
  if (port != 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  // getsockname overwrites address with the bound one, which is how port_ gets the real number
  // when port is 0.
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("FakeHttpServer");
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listening socket at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    // Setting the flag under the lock keeps a pause() from missing the wake-up between its check
    // and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  acceptor_.join();
  // No new connection threads start once the acceptor has ended.
  for (std::thread& connection : connections_) connection.join();
  ::close(listen_fd_);
}

std::string FakeHttpServer::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

void FakeHttpServer::enqueue(FakeResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

void FakeHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts all requests since the server started, not since this call.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool FakeHttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for returns the value of stopping_ at the end, hence the negation; a zero duration just
  // checks the flag.
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // connections_ grows under the lock, and finished threads stay in it until the destructor
    // joins them.
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

FakeResponse FakeHttpServer::next_response(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      FakeResponse response = std::move(queue_.front());
      queue_.pop_front();
      return response;
    }
    // Copied so that it runs without the lock: a handler may call enqueue() or requests(), and a
    // slow one does not hold up other connections. It may run on several threads at once.
    handler = handler_;
  }
  if (handler) return handler(request);
  FakeResponse missing;
  missing.status = 404;
  missing.reason = "Not Found";
  missing.content_type = "text/plain";
  missing.body = "no scripted reply";
  return missing;
}

void FakeHttpServer::serve(int fd) {
  Ssl ssl;
  if (tls_) {
    // A client that stalls in the handshake cannot hold the server's end.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ssl.reset(SSL_new(tls_->ctx));
    // A failed handshake ends the connection with nothing recorded.
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
  }
  const Connection connection{fd, ssl.get()};
  // Reads the head, then Content-Length bytes of body, polling so that a stop is noticed.
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  RecordedRequest request;
  for (;;) {
    // The 4 is the blank line's "\r\n\r\n": with a 50-byte head and Content-Length 10, the request
    // is complete at 64 bytes.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!connection.readable()) continue;
    char buffer[16384];
    const ssize_t got = connection.receive(buffer, sizeof(buffer));
    // A client that closes before its request is complete leaves no record.
    if (got <= 0) return;
    data.append(buffer, static_cast<std::size_t>(got));
    if (data.size() > kMaxRequestBytes) return;
    // Searches all data so far, so a separator split over two reads is found; the first test makes
    // the head parsed only once.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string_view head(data.data(), head_end);
      const std::size_t line_end = head.find("\r\n");
      const std::string_view request_line = head.substr(0, line_end);
      const std::size_t first_space = request_line.find(' ');
      // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
      // from 4, the path "/a" and the query "b=1".
      const std::size_t second_space = request_line.find(' ', first_space + 1);
      request.method = std::string(request_line.substr(0, first_space));
      request.target =
          std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
      const std::size_t question = request.target.find('?');
      request.path = request.target.substr(0, question);
      if (question != std::string::npos) request.query = request.target.substr(question + 1);
      std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // The last header line has no "\r\n" within head, so it runs to the end.
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
          request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
        }
        pos = end + 2;
      }
      // Without this header body_length stays 0 and the request ends with its head.
      if (auto length = request.header("Content-Length")) {
        body_length = std::strtoull(length->c_str(), nullptr, 10);
      }
    }
  }
  request.body = data.substr(head_end + 4, body_length);

  // The reply is chosen before the request is recorded, so a handler does not find its own request
  // in requests(). Recording still comes before any sending, so a client that has its reply can
  // count on the record.
  const FakeResponse response = next_response(request);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  changed_.notify_all();

  if (response.close_without_reply) return;
  // A stop during the delay drops the reply.
  if (!pause(response.delay)) return;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (!response.omit_length) {
    head += "Content-Length: " +
            std::to_string(response.announced_length.value_or(response.body.size())) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!connection.send_all(head)) return;
  std::string_view body = response.body;
  // A 10-byte body with trickle_bytes 4 goes out as 4, 4 and 2 bytes with two pauses, none after
  // the last. An empty body makes piece 0, but the loop is then not entered.
  const std::size_t piece = response.trickle_bytes == 0 ? body.size() : response.trickle_bytes;
  while (!body.empty()) {
    const std::size_t size = std::min(piece, body.size());
    if (!connection.send_all(body.substr(0, size))) return;
    body.remove_prefix(size);
    if (!body.empty() && !pause(response.trickle_pause)) return;
  }
  connection.finish();
}

}  // namespace quillon::test
