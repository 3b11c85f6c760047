// What the server's three files share: Boost's headers, the server's state
// and its two kinds of connection. Each part is compiled in a file of its
// own, so that the three build side by side: web_server.cpp (the server's
// thread and what the caller hands it), web_page_socket.cpp (a page's
// WebSocket), web_request.cpp (a connection up to its request).
//
// The server runs every connection on one thread of its own (Boost.Asio's
// io_context, Boost.Beast's HTTP and WebSocket). The caller's thread and it
// share only what `lock` guards: the latest of each state section, the log's
// last lines, the latest picture with the area changed since it was last
// taken, and the input that came. Nothing is queued per browser: each page
// remembers what it was sent, and when it can take a message it is sent the
// sections that changed since, then the latest frame.
#pragma once

#include "panel/web/web_server.h"

// GCC 12 needs <utility> before Asio.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Message = std::shared_ptr<const std::vector<unsigned char>>;

// Winsock, started for as long as a server lives.
class Winsock {
 public:
  Winsock();
  ~Winsock();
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

// A page's WebSocket: what it was sent, and what it still needs
// (web_page_socket.cpp).
class Page : public std::enable_shared_from_this<Page> {
 public:
  Page(Server::Impl& server, beast::tcp_stream&& stream, Slot slot);

  void start(http::request<http::empty_body> request);
  // Sends the next thing this page lacks, unless a write is on its way.
  void pump();
  void refuse(const std::string& text);
  // A clean close (going away), or at once when a write must end first.
  void close();

 private:
  void accepted(beast::error_code error);
  void read();
  void have_read(beast::error_code error);
  template <typename Buffer>
  void write(bool text, const Buffer& buffer);
  void written(beast::error_code error);
  void send_close();
  void lost();

  Server::Impl& server_;
  websocket::stream<beast::tcp_stream, false> ws_;  // no permessage-deflate: frames are PNG already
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
// handed to a Page as its WebSocket (web_request.cpp).
class Request : public std::enable_shared_from_this<Request> {
 public:
  Request(Server::Impl& server, tcp::socket socket);

  void start();

 private:
  void have_read(beast::error_code error);
  void answer(http::status status, const char* text);
  void send(bool head);

  Server::Impl& server_;
  beast::tcp_stream stream_;
  Slot slot_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
};

}  // namespace web
