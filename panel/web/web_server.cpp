// The server's thread and what the caller hands it: the listener, the
// latest frame and state sections, the input that came, and the stop.
#include <algorithm>
#include <cstring>

#include "panel/files/panel_error.h"
#include "panel/files/png.h"
#include "panel/web/web_server_parts.h"

namespace web {

namespace {

// Winsock is started by a server, not at the program's start: every process
// of the panel (a batch command, a worker) links this file, and only the
// view's --web uses sockets, whose libraries are delay-loaded. Asio starts
// Winsock from a static object in each file that includes it; this one, made
// before any other (init_priority), counts Winsock as started, so Asio's
// calls nothing and the server's constructor starts it.
__attribute__((init_priority(101)))
asio::detail::winsock_init<>::manual winsock_started_by_a_server;

}  // namespace

Winsock::Winsock() {
  WSADATA data{};
  if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
    throw PanelError("--web",
                     "no sockets: Winsock did not start (error " + std::to_string(error) + ")");
  }
}

Winsock::~Winsock() { WSACleanup(); }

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
