// The server runs every connection on one thread of its own (Boost.Asio's
// io_context, Boost.Beast's HTTP and WebSocket). The caller's thread and it
// share only what `lock` guards: the latest of each state section, the log's
// last lines, the latest picture with the area changed since it was last
// taken, and the input that came. Nothing is queued per browser: each page
// remembers what it was sent, and when it can take a message it is sent the
// sections that changed since, then the latest frame.
#include "panel/web/web_server.h"

// GCC 12 needs <utility> before Asio.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "panel/files/panel_error.h"
#include "panel/files/png.h"
#include "panel/web/web_page.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Message = std::shared_ptr<const std::vector<unsigned char>>;

namespace {

// Winsock is started by a server, not at the program's start: every process
// of the panel (a batch command, a worker) links this file, and only the
// view's --web uses sockets, whose libraries are delay-loaded. Asio starts
// Winsock from a static object in each file that includes it; this one, made
// before any other (init_priority), counts Winsock as started, so Asio's
// calls nothing and the server's constructor starts it.
__attribute__((init_priority(101)))
asio::detail::winsock_init<>::manual winsock_started_by_a_server;

// Winsock, started for as long as a server lives.
class Winsock {
 public:
  Winsock() {
    WSADATA data{};
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
      throw PanelError("--web",
                       "no sockets: Winsock did not start (error " + std::to_string(error) + ")");
    }
  }
  ~Winsock() { WSACleanup(); }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
};

// A connection's place among the CONNECTIONS_MAX, given back when it ends.
class Slot {
 public:
  explicit Slot(std::atomic<int>& count) : count_(&count) { ++*count_; }
  Slot(Slot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (count_ != nullptr) {
      --*count_;
    }
  }

 private:
  std::atomic<int>* count_;
};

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

class Page;

struct Server::Impl {
  Winsock winsock;  // first: the sockets below are closed before it ends

  // Shared with the caller's thread, under `lock`.
  mutable std::mutex lock;
  struct Section {
    std::string name;
    std::string json;
    std::uint64_t version = 0;
  };
  std::vector<Section> sections;  // in the order they were first shown, "hello" first
  std::uint64_t section_versions = 0;
  std::vector<std::string> status_lines;
  std::vector<Control> controls;
  std::deque<std::string> log_lines;
  std::uint64_t log_first = 0;  // the number of log_lines.front()
  std::uint64_t log_end = 0;    // the number the next line takes
  std::vector<Input> inputs;
  // The latest picture, and the area that changed since the server's thread took it.
  int pending_width = 0, pending_height = 0;
  std::vector<dib::Colour> pending;
  dib::Area pending_changed;
  bool frame_posted = false;
  FrameStatistics statistics;
  bool stopped = false;

  // The server's thread's own.
  int width = 0, height = 0;
  std::vector<dib::Colour> current;  // the picture as of frame `frame`
  std::uint32_t frame = 0;
  // The area each of the last frames changed, to bring a page from the frame
  // it has to this one; a resize changes all.
  struct Change {
    std::uint32_t frame;
    dib::Area area;
    bool resized;
  };
  std::deque<Change> changes;
  // Frame `frame` as sent to a page that has frame N: made when first
  // needed, kept until the next frame. 0: the whole.
  std::map<std::uint32_t, Message> catch_ups;
  std::vector<std::weak_ptr<Page>> pages;
  const Page* pressing = nullptr;  // the page whose press lasts
  bool stopping = false;

  std::atomic<int> connections{0};
  std::atomic<bool> kick_posted{false};
  HANDLE wake = nullptr;
  Access access;
  std::vector<std::string> urls;
  std::optional<asio::io_context> io;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;

  void accept();
  // Every page sends what it can; posted once however many changes came.
  void kick();
  void pump_all();
  void take_frame();
  // The message that brings a page from frame `from` (0: none) to `frame`.
  Message catch_up(std::uint32_t from);
  // A section's new text; nothing is sent when it is the same as before.
  // Under `lock`.
  bool set_section(const std::string& name, std::string json);
  void show_section(const std::string& name, std::string json);
  void accept_input(Page& page, Input input);
  void page_lost(const Page& page);
};

// A page's WebSocket: what it was sent, and what it still needs.
class Page : public std::enable_shared_from_this<Page> {
 public:
  Page(Server::Impl& server, tcp::socket&& socket, Slot slot)
      : server_(server), ws_(std::move(socket)), slot_(std::move(slot)) {}

  void start(http::request<http::empty_body> request) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(limits::HANDSHAKE_SECONDS);
    timeout.idle_timeout = std::chrono::seconds(limits::IDLE_SECONDS);
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(limits::PAGE_MESSAGE_MAX);
    ws_.async_accept(
        request, [self = shared_from_this()](beast::error_code error) { self->accepted(error); });
  }

  // Sends the next thing this page lacks, unless a write is on its way.
  void pump() {
    if (!open_ || writing_ || closing_) {
      return;
    }
    std::string batch;
    {
      std::lock_guard hold(server_.lock);
      sent_.resize(server_.sections.size(), 0);
      for (std::size_t i = 0; i < server_.sections.size(); ++i) {
        const auto& section = server_.sections[i];
        if (sent_[i] < section.version) {
          batch += (batch.empty() ? "" : ",") + section.json;
          sent_[i] = section.version;
        }
      }
      if (log_next_ < server_.log_end) {
        const std::uint64_t from = std::max(log_next_, server_.log_first);
        const std::vector<std::string> lines(
            server_.log_lines.begin() + static_cast<std::ptrdiff_t>(from - server_.log_first),
            server_.log_lines.end());
        batch += (batch.empty() ? "" : ",") + log_section(from, lines, from - log_next_);
        log_next_ = server_.log_end;
      }
    }
    if (refused_) {
      batch += (batch.empty() ? "" : ",") + text_section("refused", *refused_);
      refused_.reset();
    }
    if (!batch.empty()) {
      text_ = "[" + batch + "]";
      write(true, asio::const_buffer(text_.data(), text_.size()));
      return;
    }
    if (server_.frame > frame_sent_ && undrawn_.size() < limits::FRAMES_UNDRAWN_MAX) {
      // What changed since the frame it has, or the whole.
      frame_message_ = server_.catch_up(frame_sent_);
      frame_sent_ = server_.frame;
      undrawn_.emplace_back(frame_sent_, Clock::now());
      {
        std::lock_guard hold(server_.lock);
        ++server_.statistics.sent;
        server_.statistics.whole += (*frame_message_)[1] != 0 ? 1 : 0;
        server_.statistics.bytes += frame_message_->size();
      }
      write(false, asio::const_buffer(frame_message_->data(), frame_message_->size()));
    }
  }

  void refuse(const std::string& text) {
    refused_ = text;
    pump();
  }

  // A clean close (going away), or at once when a write must end first.
  void close() {
    if (!open_ || closing_) {
      return;
    }
    closing_ = true;
    if (!writing_) {
      send_close();
    }
  }

 private:
  void accepted(beast::error_code error) {
    if (error) {
      return;
    }
    open_ = true;
    server_.pages.push_back(weak_from_this());
    if (server_.stopping) {
      close();
      return;
    }
    read();
    pump();
  }

  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->have_read(error);
    });
  }

  void have_read(beast::error_code error) {
    if (error) {
      lost();
      return;
    }
    const auto data = in_.cdata();
    const auto message =
        ws_.got_binary()
            ? decode_page_message(static_cast<const unsigned char*>(data.data()), data.size())
            : std::nullopt;
    in_.consume(in_.size());
    if (!message) {
      // Not the page's: a page never sends it.
      closing_ = true;
      close_code_ = websocket::close_code::policy_error;
      if (!writing_) {
        send_close();
      }
      return;
    }
    if (const auto* drawn = std::get_if<Drawn>(&*message)) {
      while (!undrawn_.empty() && undrawn_.front().first <= drawn->frame) {
        if (undrawn_.front().first == drawn->frame) {
          const double ms =
              std::chrono::duration<double, std::milli>(Clock::now() - undrawn_.front().second)
                  .count();
          std::lock_guard hold(server_.lock);
          auto& times = server_.statistics.drawn_ms;
          if (times.size() == limits::FRAME_TIMES_KEPT) {
            times.erase(times.begin());
          }
          times.push_back(ms);
        }
        undrawn_.pop_front();
      }
      pump();
    } else {
      server_.accept_input(*this, std::get<Input>(*message));
    }
    read();
  }

  void write(bool text, asio::const_buffer buffer) {
    writing_ = true;
    ws_.text(text);
    ws_.async_write(buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->written(error);
    });
  }

  void written(beast::error_code error) {
    writing_ = false;
    frame_message_.reset();
    if (error) {
      lost();
      return;
    }
    if (closing_) {
      send_close();
      return;
    }
    pump();
  }

  void send_close() {
    ws_.async_close(close_code_, [self = shared_from_this()](beast::error_code) { self->lost(); });
  }

  void lost() {
    if (!open_) {
      return;
    }
    open_ = false;
    server_.page_lost(*this);
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  Server::Impl& server_;
  // The plain socket, not Beast's timed stream: the WebSocket keeps its own
  // timeouts, and the timed stream's templates were an eighth of this
  // file's compile time, the build's longest.
  websocket::stream<tcp::socket, false> ws_;  // no permessage-deflate: frames are PNG already
  Slot slot_;
  beast::flat_buffer in_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  websocket::close_code close_code_ = websocket::close_code::going_away;
  std::vector<std::uint64_t> sent_;  // each section's version sent
  std::uint64_t log_next_ = 0;
  std::uint32_t frame_sent_ = 0;
  std::deque<std::pair<std::uint32_t, Clock::time_point>> undrawn_;
  std::optional<std::string> refused_;
  std::string text_;       // the text message being written
  Message frame_message_;  // the frame message being written
};

// A connection up to its request: served and closed, refused and closed, or
// handed to a Page as its WebSocket.
class Request : public std::enable_shared_from_this<Request> {
 public:
  Request(Server::Impl& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        slot_(server.connections) {}

  void start() {
    parser_.header_limit(limits::HEADER_MAX);
    parser_.body_limit(0);
    // A connection that has not sent its request and taken its answer in
    // time is closed; the wait holds no reference, so it ends with this.
    deadline_.expires_after(std::chrono::seconds(limits::HANDSHAKE_SECONDS));
    deadline_.async_wait([weak = weak_from_this()](beast::error_code error) {
      if (const auto self = weak.lock(); self && !error) {
        beast::error_code ignored;
        self->socket_.close(ignored);
      }
    });
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->have_read(error);
                     });
  }

 private:
  void have_read(beast::error_code error) {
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
    if (host_present && !host_repeated) {
      facts.host = host;
    }
    if (origin_present && !origin_repeated) {
      facts.origin = origin;
    }
    beast::error_code ignored;
    const auto local = socket_.local_endpoint(ignored);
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
      deadline_.cancel();
      std::make_shared<Page>(server_, std::move(socket_), std::move(slot_))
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

  void answer(http::status status, const char* text) {
    response_.result(status);
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    response_.body() = std::string(text) + "\n";
    send(false);
  }

  void send(bool head) {
    response_.version(11);
    response_.set(http::field::server, "panel");
    response_.set(http::field::cache_control, "no-store");
    response_.set("X-Content-Type-Options", "nosniff");
    response_.set("X-Frame-Options", "DENY");
    response_.set("Referrer-Policy", "no-referrer");
    response_.keep_alive(false);
    response_.prepare_payload();
    if (head) {
      response_.body().clear();
    }
    http::async_write(socket_, response_,
                      [self = shared_from_this()](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                      });
  }

  Server::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  Slot slot_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
};

void Server::Impl::accept() {
  acceptor->async_accept([this](beast::error_code error, tcp::socket socket) {
    if (stopping || !acceptor->is_open()) {
      return;
    }
    if (!error) {
      if (connections.load() >= limits::CONNECTIONS_MAX) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        // Each message on its way at once: waiting to fill a segment (Nagle)
        // against the browser's delayed acknowledgements stalled frames 40 ms.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Request>(*this, std::move(socket))->start();
      }
    }
    accept();
  });
}

void Server::Impl::kick() {
  if (!kick_posted.exchange(true)) {
    asio::post(*io, [this] {
      kick_posted = false;
      pump_all();
    });
  }
}

void Server::Impl::pump_all() {
  std::erase_if(pages, [](const std::weak_ptr<Page>& page) { return page.expired(); });
  for (const auto& weak : std::vector(pages)) {
    if (const auto page = weak.lock()) {
      page->pump();
    }
  }
}

void Server::Impl::take_frame() {
  dib::Area area;
  bool resized = false;
  {
    std::lock_guard hold(lock);
    frame_posted = false;
    area = std::exchange(pending_changed, dib::Area{});
    if (area.empty()) {
      return;
    }
    resized = pending_width != width || pending_height != height;
    if (resized) {
      width = pending_width;
      height = pending_height;
      current = pending;
      area = dib::Area{0, 0, width, height};
    } else {
      for (int y = area.top; y < area.bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        std::copy(pending.begin() + row + area.left, pending.begin() + row + area.right,
                  current.begin() + row + area.left);
      }
    }
    ++statistics.pictures;
  }
  ++frame;
  changes.push_back(Change{frame, area, resized});
  if (changes.size() > limits::CHANGES_KEPT) {
    changes.pop_front();
  }
  catch_ups.clear();
  pump_all();
}

Message Server::Impl::catch_up(std::uint32_t from) {
  const dib::Area all{0, 0, width, height};
  dib::Area area = all;
  if (from != 0 && !changes.empty() && changes.front().frame <= from + 1) {
    area = dib::Area{};
    for (const Change& change : changes) {
      if (change.frame > from) {
        area.add(change.resized ? all : change.area);
      }
    }
  }
  const bool whole = area == all;
  Message& message = catch_ups[whole ? 0 : from];
  if (!message) {
    const int w = area.right - area.left, h = area.bottom - area.top;
    std::vector<dib::Colour> pixels;
    pixels.reserve(static_cast<std::size_t>(w) * h);
    for (int y = area.top; y < area.bottom; ++y) {
      const auto row = current.begin() + static_cast<std::ptrdiff_t>(y) * width;
      pixels.insert(pixels.end(), row + area.left, row + area.right);
    }
    const std::vector<std::uint8_t> png = encode_png(w, h, pixels.data());
    auto made = std::make_shared<std::vector<unsigned char>>(
        frame_header({frame, whole, width, height, area.left, area.top}));
    made->insert(made->end(), png.begin(), png.end());
    message = std::move(made);
  }
  return message;
}

bool Server::Impl::set_section(const std::string& name, std::string json) {
  auto at = std::find_if(sections.begin(), sections.end(),
                         [&](const Section& section) { return section.name == name; });
  if (at == sections.end()) {
    at = sections.insert(sections.end(), Section{name, {}, 0});
  } else if (at->json == json) {
    return false;
  }
  at->json = std::move(json);
  at->version = ++section_versions;
  return true;
}

void Server::Impl::show_section(const std::string& name, std::string json) {
  bool changed = false;
  {
    std::lock_guard hold(lock);
    changed = !stopped && set_section(name, std::move(json));
  }
  if (changed) {
    kick();
  }
}

void Server::Impl::accept_input(Page& page, Input input) {
  switch (input.kind) {
    case Wire::press:
      if (pressing != nullptr && pressing != &page) {
        page.refuse("another browser is pressing on the gauge: wait for its release");
        return;
      }
      if (pressing == &page) {
        return;  // a second press without a release: its first lasts
      }
      pressing = &page;
      break;
    case Wire::drag:
      if (pressing != &page) {
        return;
      }
      break;
    case Wire::release:
      if (pressing != &page) {
        return;
      }
      pressing = nullptr;
      break;
    case Wire::pointer:
    case Wire::leave:
      if (pressing != nullptr && pressing != &page) {
        return;  // the pointer readout follows the press that lasts
      }
      break;
    default:
      break;
  }
  {
    std::lock_guard hold(lock);
    if (input.kind == Wire::set || input.kind == Wire::set_text) {
      if (std::none_of(controls.begin(), controls.end(),
                       [&](const Control& control) { return control.token == input.token; })) {
        return;
      }
    }
    // Moves that the caller has not taken yet are worth only their latest.
    if ((input.kind == Wire::drag || input.kind == Wire::pointer) && !inputs.empty() &&
        inputs.back().kind == input.kind) {
      inputs.back() = std::move(input);
    } else if (inputs.size() < limits::INPUT_KEPT_MAX) {
      inputs.push_back(std::move(input));
    } else {
      return;
    }
  }
  SetEvent(wake);
}

void Server::Impl::page_lost(const Page& page) {
  if (pressing == &page) {
    pressing = nullptr;
    {
      std::lock_guard hold(lock);
      Input release;
      release.kind = Wire::release;
      inputs.push_back(std::move(release));
    }
    SetEvent(wake);
  }
}

Server::Server(const Listen& listen, const std::string& title) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  impl.io.emplace(1);
  impl.acceptor.emplace(*impl.io);
  const tcp::endpoint endpoint(asio::ip::address_v4(listen.address), listen.port);
  const std::string where = "--web " + listen.address_text() + ":" + std::to_string(listen.port);
  beast::error_code error;
  impl.acceptor->open(endpoint.protocol(), error);
  if (!error) {
    impl.acceptor->bind(endpoint, error);
  }
  if (!error) {
    impl.acceptor->listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    CloseHandle(impl.wake);
    throw PanelError(where, "cannot listen there: " + error.message());
  }
  impl.access.listen = listen;
  impl.access.port = impl.acceptor->local_endpoint().port();
  if (!listen.loopback()) {
    impl.access.token = make_token();
  }
  const std::string port = std::to_string(impl.access.port);
  const std::string query = impl.access.token.empty() ? "" : "?token=" + impl.access.token;
  std::vector<std::string> addresses;
  if (listen.any()) {
    tcp::resolver resolver(*impl.io);
    for (const auto& entry : resolver.resolve(tcp::v4(), asio::ip::host_name(), "", error)) {
      const auto address = entry.endpoint().address();
      if (!address.is_loopback() &&
          std::find(addresses.begin(), addresses.end(), address.to_string()) == addresses.end()) {
        addresses.push_back(address.to_string());
      }
    }
    addresses.push_back("127.0.0.1");
  } else {
    addresses.push_back(listen.address_text());
  }
  for (const std::string& address : addresses) {
    impl.urls.push_back("http://" + address + ":" + port + "/" + query);
  }
  impl.set_section("hello", hello_section(title));
  impl.accept();
  impl.thread = std::thread([&impl] { impl.io->run(); });
}

Server::~Server() {
  stop();
  CloseHandle(impl_->wake);
}

const std::vector<std::string>& Server::urls() const { return impl_->urls; }
std::uint16_t Server::port() const { return impl_->access.port; }
HANDLE Server::wake() const { return impl_->wake; }

std::vector<Input> Server::take_input() {
  std::lock_guard hold(impl_->lock);
  return std::exchange(impl_->inputs, {});
}

void Server::show_gauge(const std::string& name, int design_width, int design_height) {
  impl_->show_section("gauge", gauge_section(name, design_width, design_height));
}

void Server::show_frame(int width, int height, const dib::Colour* pixels) {
  Impl& impl = *impl_;
  if (width <= 0 || height <= 0) {
    return;
  }
  bool post = false;
  {
    std::lock_guard hold(impl.lock);
    if (impl.stopped) {
      return;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    if (width != impl.pending_width || height != impl.pending_height) {
      impl.pending.assign(pixels, pixels + w * static_cast<std::size_t>(height));
      impl.pending_width = width;
      impl.pending_height = height;
      impl.pending_changed = dib::Area{0, 0, width, height};
    } else {
      for (int y = 0; y < height; ++y) {
        const dib::Colour* shown = pixels + static_cast<std::size_t>(y) * w;
        dib::Colour* kept = impl.pending.data() + static_cast<std::size_t>(y) * w;
        if (std::memcmp(shown, kept, w * sizeof(dib::Colour)) == 0) {
          continue;
        }
        int left = 0, right = width;
        while (shown[left] == kept[left]) {
          ++left;
        }
        while (shown[right - 1] == kept[right - 1]) {
          --right;
        }
        std::copy(shown + left, shown + right, kept + left);
        impl.pending_changed.add(dib::Area{left, y, right, y + 1});
      }
    }
    if (!impl.pending_changed.empty() && !impl.frame_posted) {
      impl.frame_posted = true;
      post = true;
    }
  }
  if (post) {
    asio::post(*impl.io, [&impl] { impl.take_frame(); });
  }
}

void Server::show_controls(const std::vector<Control>& controls) {
  bool changed = false;
  {
    std::lock_guard hold(impl_->lock);
    impl_->controls = controls;
    changed = !impl_->stopped && impl_->set_section("controls", controls_section(controls));
  }
  if (changed) {
    impl_->kick();
  }
}

void Server::show_reads(const std::vector<std::string>& rows) {
  impl_->show_section("reads", table_section("reads", rows));
}

void Server::show_sends(const std::vector<std::string>& rows) {
  impl_->show_section("sends", table_section("sends", rows));
}

void Server::show_status(std::size_t line, const std::string& text) {
  bool changed = false;
  {
    std::lock_guard hold(impl_->lock);
    auto& lines = impl_->status_lines;
    if (lines.size() <= line) {
      lines.resize(line + 1);
    }
    lines[line] = text;
    changed = !impl_->stopped && impl_->set_section("status", status_section(lines));
  }
  if (changed) {
    impl_->kick();
  }
}

void Server::show_message(const std::string& text) {
  impl_->show_section("message", text_section("message", text));
}

void Server::show_legend(const std::string& text) {
  impl_->show_section("legend", text_section("legend", text));
}

void Server::show_overlay(const std::vector<protocol::MouseArea>* areas) {
  impl_->show_section(
      "overlay", overlay_section(areas != nullptr ? *areas : std::vector<protocol::MouseArea>{}));
}

void Server::show_pointer(const std::string& place, const std::string& rectangle) {
  impl_->show_section("pointer", pointer_section(place, rectangle));
}

void Server::show_cursor(const std::string& shape) {
  impl_->show_section("cursor", text_section("cursor", shape));
}

void Server::show_crash(const std::optional<Crash>& crash) {
  std::optional<Crash> shown = crash;
  if (shown && shown->text.size() > limits::CRASH_TEXT_MAX) {
    shown->text.resize(limits::CRASH_TEXT_MAX);
    shown->text += "\n# ... the rest is in the script's file\n";
  }
  impl_->show_section("crash", crash_section(shown));
}

void Server::log(const std::string& line) {
  {
    std::lock_guard hold(impl_->lock);
    if (impl_->stopped) {
      return;
    }
    impl_->log_lines.push_back(line);
    ++impl_->log_end;
    if (impl_->log_lines.size() > limits::LOG_LINES_KEPT) {
      impl_->log_lines.pop_front();
      ++impl_->log_first;
    }
  }
  impl_->kick();
}

FrameStatistics Server::statistics() const {
  std::lock_guard hold(impl_->lock);
  return impl_->statistics;
}

void Server::stop() {
  Impl& impl = *impl_;
  if (!impl.thread.joinable()) {
    return;
  }
  {
    std::lock_guard hold(impl.lock);
    impl.stopped = true;
  }
  asio::post(*impl.io, [&impl] {
    impl.stopping = true;
    beast::error_code ignored;
    impl.acceptor->close(ignored);
    for (const auto& weak : impl.pages) {
      if (const auto page = weak.lock()) {
        page->close();
      }
    }
  });
  // The pages' close handshakes, for a moment; then whatever is left is cut.
  const auto until = Clock::now() + std::chrono::milliseconds(limits::STOP_MILLISECONDS);
  while (impl.connections.load() > 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl.io->stop();
  impl.thread.join();
  impl.acceptor.reset();
  impl.io.reset();  // the connections still open go with their handlers
}

}  // namespace web
