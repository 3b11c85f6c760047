// A page's WebSocket: the sections and frames it lacks, sent one message at
// a time, and the records it sends back.
#include <algorithm>
#include <variant>

#include "panel/web/web_server_parts.h"

namespace web {

// Keeps one browser up to date over its WebSocket and takes its input. After the handshake two
// chains run side by side: have_read() handles a message and reads the next, while pump() starts a
// write whose end, in written(), pumps again. The flags open_, writing_ and closing_ keep this to
// one write at a time and hold a close back until that write ends. The pending operations hold a
// reference to the page, since the server's own list keeps only weak ones.
Page::Page(Server::Impl& server, beast::tcp_stream&& stream, Slot slot)
    : server_(server), ws_(std::move(stream)), slot_(std::move(slot)) {}

void Page::start(http::request<http::empty_body> request) {
  // The stream still carries the deadline set for the HTTP request; left on, it would cut the
  // WebSocket, which has its own timeouts below.
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(limits::HANDSHAKE_SECONDS);
  timeout.idle_timeout = std::chrono::seconds(limits::IDLE_SECONDS);
  timeout.keep_alive_pings = true;
  ws_.set_option(timeout);
  ws_.read_message_max(limits::PAGE_MESSAGE_MAX);
  ws_.async_accept(request,
                   [self = shared_from_this()](beast::error_code error) { self->accepted(error); });
}

void Page::pump() {
  if (!open_ || writing_ || closing_) {
    return;
  }
  std::string batch;
  {
    std::lock_guard hold(server_.lock);
    // A new section starts at 0 here while set_section() numbers from 1, so it counts as unsent.
    // Sections are only added at the end, so the indexes stay matched.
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
    // A member, because the buffer must last until the write ends. A frame waits for a later pump
    // that finds no text to send.
    text_ = "[" + batch + "]";
    write(true, asio::buffer(text_));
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
    write(false, asio::buffer(*frame_message_));
  }
}

void Page::refuse(const std::string& text) {
  refused_ = text;
  pump();
}

void Page::close() {
  if (!open_ || closing_) {
    return;
  }
  closing_ = true;
  // With a write under way, written() sends the close instead.
  if (!writing_) {
    send_close();
  }
}

void Page::accepted(beast::error_code error) {
  if (error) {
    return;
  }
  open_ = true;
  server_.pages.push_back(weak_from_this());
  // The sweep in stop() cannot see a page still in its handshake, so such a page closes itself
  // here.
  if (server_.stopping) {
    close();
    return;
  }
  read();
  pump();
}

void Page::read() {
  ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    self->have_read(error);
  });
}

void Page::have_read(beast::error_code error) {
  if (error) {
    lost();
    return;
  }
  const auto data = in_.cdata();
  const auto message =
      ws_.got_binary()
          ? decode_page_message(static_cast<const unsigned char*>(data.data()), data.size())
          : std::nullopt;
  // Only now, as data points into this buffer and had to be decoded first.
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
    // A report covers earlier frames too: with 4, 5 and 6 waiting, Drawn 5 drops 4 untimed, times
    // and drops 5, and keeps 6.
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

template <typename Buffer>
void Page::write(bool text, const Buffer& buffer) {
  writing_ = true;
  ws_.text(text);
  ws_.async_write(buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
    self->written(error);
  });
}

void Page::written(beast::error_code error) {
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

void Page::send_close() {
  ws_.async_close(close_code_, [self = shared_from_this()](beast::error_code) { self->lost(); });
}

void Page::lost() {
  // Failed reads, failed writes and the close all end here; only the first does the work, so
  // page_lost() runs once.
  if (!open_) {
    return;
  }
  open_ = false;
  server_.page_lost(*this);
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace web
