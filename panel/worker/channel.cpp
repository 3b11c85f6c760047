#include "panel/worker/channel.h"

#include "panel/protocol/messages.h"

namespace worker {

namespace {

HANDLE channel = INVALID_HANDLE_VALUE;
std::uint32_t next_output = 1;

void send_or_end(protocol::Message type, const void* bytes, std::size_t size) {
  // A supervisor that no longer listens has ended the run.
  if (!protocol::send(channel, type, bytes, size)) {
    TerminateProcess(GetCurrentProcess(), 2);
  }
}

void send_with_id(protocol::Message type, std::uint32_t id, const void* bytes, std::size_t size) {
  std::vector<unsigned char> payload;
  payload.reserve(size + 4);
  protocol::put_u32(payload, id);
  const auto* at = static_cast<const unsigned char*>(bytes);
  payload.insert(payload.end(), at, at + size);
  send_or_end(type, payload.data(), payload.size());
}

}  // namespace

void connect(HANDLE pipe) { channel = pipe; }

void send_raw(protocol::Message type, const void* bytes, std::size_t size) {
  send_or_end(type, bytes, size);
}

void report(const std::string& text) {
  send_or_end(protocol::Message::report, text.data(), text.size());
}

void note(const std::string& line) {
  send_or_end(protocol::Message::note, line.data(), line.size());
}

Output::Output(const std::string& path) : id_(next_output++) {
  send_with_id(protocol::Message::output_open, id_, path.data(), path.size());
}

Output::~Output() { close(); }

void Output::write(const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  buffer_.insert(buffer_.end(), at, at + size);
  if (buffer_.size() >= (1u << 16)) {
    flush();
  }
}

void Output::flush() {
  if (!buffer_.empty()) {
    send_with_id(protocol::Message::output_data, id_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }
}

void Output::close() {
  if (open_) {
    flush();
    send_with_id(protocol::Message::output_close, id_, nullptr, 0);
    open_ = false;
  }
}

void write_output(const std::string& path, const std::vector<unsigned char>& bytes) {
  Output output(path);
  output.write(bytes.data(), bytes.size());
  output.close();
}

void output_folder(const std::string& path) {
  send_or_end(protocol::Message::output_folder, path.data(), path.size());
}

void clear_outputs(const std::string& folder, const std::string& pattern) {
  std::vector<unsigned char> payload;
  protocol::put_u32(payload, static_cast<std::uint32_t>(folder.size()));
  payload.insert(payload.end(), folder.begin(), folder.end());
  payload.insert(payload.end(), pattern.begin(), pattern.end());
  send_or_end(protocol::Message::output_clear, payload.data(), payload.size());
}

void finish(int status, const std::string& last_line) {
  send_with_id(protocol::Message::finished, static_cast<std::uint32_t>(status), last_line.data(),
               last_line.size());
  // No exit routine and no DLL detach: the module is already unloaded, and
  // what it left behind must not get the last word.
  TerminateProcess(GetCurrentProcess(), 0);
  for (;;) {
    Sleep(INFINITE);
  }
}

}  // namespace worker
