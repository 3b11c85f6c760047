// A connection up to its request: the page served, a refusal, or the
// WebSocket handed to a Page.
#include <string_view>

#include "panel/web/web_page.h"
#include "panel/web/web_server_parts.h"

namespace web {

namespace {

// Takes a new connection through one HTTP request to one outcome. start() reads the request under
// size and time limits; have_read() gathers the facts for check_request(), then tests the path
// and, for plain HTTP, the method before it. Answers go out through send(), which adds the common
// headers and shuts the socket down after the write, while an accepted WebSocket takes the stream
// and the slot into a Page. The handlers hold a reference, so the object lasts until the last of
// them is done.
std::string_view header(const http::request<http::empty_body>& request, http::field name,
                        bool& present, bool& repeated) {
  const auto count = request.count(name);
  present = count > 0;
  repeated = count > 1;
  if (count == 0) {
    return {};
  }
  const auto value = request[name];
  return std::string_view(value.data(), value.size());
}

}  // namespace

// The slot counts this connection from here on; moving it into a Page later keeps that one count.
Request::Request(Server::Impl& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)), slot_(server.connections) {}

void Request::start() {
  parser_.header_limit(limits::HEADER_MAX);
  parser_.body_limit(0);
  // One deadline covers both reading the request and writing the answer, since nothing here renews
  // it.
  stream_.expires_after(std::chrono::seconds(limits::HANDSHAKE_SECONDS));
  http::async_read(stream_, buffer_, parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->have_read(error);
                   });
}

void Request::have_read(beast::error_code error) {
  if (error == http::error::header_limit) {
    answer(http::status::request_header_fields_too_large, "the request's headers are too long");
    return;
  }
  if (error) {
    return;  // closed, timed out or malformed: the socket goes with this
  }
  http::request<http::empty_body> request = parser_.release();
  bool host_present = false, host_repeated = false;
  bool origin_present = false, origin_repeated = false;
  const std::string_view host = header(request, http::field::host, host_present, host_repeated);
  const std::string_view origin =
      header(request, http::field::origin, origin_present, origin_repeated);
  RequestFacts facts;
  facts.target = std::string_view(request.target().data(), request.target().size());
  // A repeated header is left out of the facts, so check_request() does not judge the first of two
  // differing values as if it were the only one.
  if (host_present && !host_repeated) {
    facts.host = host;
  }
  if (origin_present && !origin_repeated) {
    facts.origin = origin;
  }
  beast::error_code ignored;
  const auto local = stream_.socket().local_endpoint(ignored);
  if (!ignored) {
    facts.local_address = local.address().to_string();
  }
  facts.websocket = websocket::is_upgrade(request);
  const Verdict verdict = check_request(server_.access, facts);
  if (verdict != Verdict::serve) {
    answer(http::status::forbidden, verdict_text(verdict));
    return;
  }
  const std::string_view path = target_path(facts.target);
  if (facts.websocket) {
    if (path != "/ws") {
      answer(http::status::not_found, "no such WebSocket");
      return;
    }
    // The stream and the slot are moved away, so nothing may be answered from this object
    // afterwards.
    std::make_shared<Page>(server_, std::move(stream_), std::move(slot_))
        ->start(std::move(request));
    return;
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    answer(http::status::method_not_allowed, "only GET is served");
    return;
  }
  if (path != "/") {
    answer(http::status::not_found, "only the page is served here");
    return;
  }
  // The policy below repeats the Host the browser used: with localhost:8080, the page may open
  // WebSockets to that name and port.
  response_.result(http::status::ok);
  response_.set(http::field::content_type, "text/html; charset=utf-8");
  // Only the page's own inline script and style, and its WebSocket.
  response_.set("Content-Security-Policy",
                "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                "img-src data:; connect-src 'self' ws://" +
                    std::string(host) +
                    "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  response_.body().assign(PAGE, PAGE_SIZE);
  send(request.method() == http::verb::head);
}

void Request::answer(http::status status, const char* text) {
  response_.result(status);
  response_.set(http::field::content_type, "text/plain; charset=utf-8");
  response_.body() = std::string(text) + "\n";
  send(false);
}

void Request::send(bool head) {
  response_.version(11);
  response_.set(http::field::server, "panel");
  response_.set(http::field::cache_control, "no-store");
  response_.set("X-Content-Type-Options", "nosniff");
  response_.set("X-Frame-Options", "DENY");
  response_.set("Referrer-Policy", "no-referrer");
  response_.keep_alive(false);
  // Sets Content-Length from the body, so it must come before the clear: a HEAD for a page of 5000
  // bytes then states 5000 and sends no body.
  response_.prepare_payload();
  if (head) {
    response_.body().clear();
  }
  // The write only refers to response_, which is a member so that it lasts until the handler runs.
  http::async_write(stream_, response_,
                    [self = shared_from_this()](beast::error_code, std::size_t) {
                      beast::error_code ignored;
                      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                    });
}

}  // namespace web
