// Who may reach the view's web server: where it listens, and the checks
// every request passes before it is served. Plain C++, apart from the token's
// random source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// `--web [ADDR:]PORT`: an IPv4 address (or `localhost`) and a port, 0 for
// any free one. Without an address, 127.0.0.1.
struct Listen {
  std::array<std::uint8_t, 4> address{127, 0, 0, 1};
  std::uint16_t port = 0;

  bool loopback() const { return address[0] == 127; }
  bool any() const { return address == std::array<std::uint8_t, 4>{0, 0, 0, 0}; }
  std::string address_text() const;
};

// Throws PanelError naming `--web` and what it expects.
Listen parse_listen(const std::string& text);
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);

// The secret a non-loopback server asks of every request: 32 hex digits
// from the system's random source. Throws PanelError when it gives none.
std::string make_token();

// A request's facts as the checks read them; an absent header is nullopt.
struct RequestFacts {
  std::string_view target;  // "/ws?token=..."
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::string local_address;  // the address the connection reached, dotted
  bool websocket = false;
};

enum class Verdict {
  serve,
  wrong_host,    // Host is not an address of this server: a DNS-rebinding name, say
  no_token,      // a non-loopback server's token is missing or wrong
  wrong_origin,  // a WebSocket from a page that is not this server's
};

struct Access {
  Listen listen;
  std::uint16_t port = 0;  // the port bound (listen.port may be 0)
  std::string token;       // empty: none asked (a loopback address)
};

// Host must name this server by address (127.0.0.1, localhost, the address
// listened on, or the one the connection reached) with its port; a
// WebSocket's Origin must be http:// and that Host; a token, when there is
// one, must be the query's `token`.
Verdict check_request(const Access& access, const RequestFacts& request);
const char* verdict_text(Verdict verdict);

// The request target's path, without its query.
std::string_view target_path(std::string_view target);

}  // namespace web
