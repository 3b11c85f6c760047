/*
 * Decides whether a request to the web server is answered, and prepares what that decision rests
 * on. The command line's text becomes an address and port, and the system's random source gives
 * the secret; an Access carries these together with the port really bound. Each request is then
 * held against the Access in a fixed order, Host, token, Origin, and the first failure is the
 * verdict. No state is kept between calls: bad command-line text throws, while a bad request is
 * only a returned value.
 */
#include "panel/web/web_access.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "panel/files/panel_error.h"

namespace web {

namespace {

// Gathers the differing bits of all characters instead of stopping at the first mismatch, so the
// time taken does not tell how much of a guessed token was right. The early return gives away only
// that the lengths differ.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// The query's value of `name`, as it stands (tokens are hex: nothing to decode).
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  // The result is a view into target and lives no longer than its text. For "/ws?a=1&token=3f" the
  // loop passes over "a=1" and returns "3f"; the first match wins, and a name without '=' does not
  // count.
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return pair.substr(equals + 1);
    }
    if (end == std::string_view::npos) {
      break;
    }
    query = query.substr(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string Listen::address_text() const {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> address{};
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') {
        return std::nullopt;
      }
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // Three digits at most keep value under 1000; in "1.2.3.1234" the fourth digit is left over
    // and fails the check for the end of the text.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    // No empty part, no leading zero (which some readers take as octal).
    if (at == start || value > 255 || (text[start] == '0' && at - start > 1)) {
      return std::nullopt;
    }
    address[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  return address;
}

Listen parse_listen(const std::string& text) {
  const auto refuse = [&]() -> Listen {
    throw PanelError("--web \"" + text + "\"",
                     "expected [ADDRESS:]PORT: a port from 0 (any free one) to 65535, after an "
                     "IPv4 address or localhost");
  };
  Listen listen;
  // "8080" is all port and keeps the default address; "localhost:8080" splits at the colon.
  // ":8080" is refused, since parse_ipv4 takes no empty part.
  const std::size_t colon = text.rfind(':');
  const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  if (colon != std::string::npos) {
    const std::string address = text.substr(0, colon);
    if (address != "localhost") {
      const auto parsed = parse_ipv4(address);
      if (!parsed) {
        return refuse();
      }
      listen.address = *parsed;
    }
  }
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return refuse();
  }
  // The checks above leave one to five digits, so stoul cannot throw and the value is at most
  // 99999.
  const unsigned long value = std::stoul(port);
  if (value > 65535) {
    return refuse();
  }
  listen.port = static_cast<std::uint16_t>(value);
  return listen;
}

std::string make_token() {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw PanelError("--web", "the system's random source gave no token");
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string token;
  // Two digits a byte, the high half first: 0x3F becomes "3f", and 16 bytes become 32 digits.
  for (const unsigned char byte : bytes) {
    token += DIGITS[byte >> 4];
    token += DIGITS[byte & 15];
  }
  return token;
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

Verdict check_request(const Access& access, const RequestFacts& request) {
  if (!request.host) {
    return Verdict::wrong_host;
  }
  const std::string port = std::to_string(access.port);
  const std::string names[] = {"127.0.0.1", "localhost", access.listen.address_text(),
                               request.local_address};
  bool known = false;
  for (const std::string& name : names) {
    // An empty local_address must not count as a name, or a Host of just ":8080" would match on
    // port 8080.
    if (name.empty()) {
      continue;
    }
    // Port 80 may be left out, as browsers leave it out.
    if (*request.host == name + ":" + port || (access.port == 80 && *request.host == name)) {
      known = true;
    }
  }
  if (!known) {
    return Verdict::wrong_host;
  }
  if (!access.token.empty()) {
    const auto token = query_value(request.target, "token");
    if (!token || !equal_in_constant_time(*token, access.token)) {
      return Verdict::no_token;
    }
  }
  if (request.websocket &&
      (!request.origin || *request.origin != "http://" + std::string(*request.host))) {
    return Verdict::wrong_origin;
  }
  return Verdict::serve;
}

const char* verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::serve:
      return "served";
    case Verdict::wrong_host:
      return "refused: the Host header does not name this server by its address";
    case Verdict::no_token:
      return "refused: this server asks for the token of the address it printed";
    case Verdict::wrong_origin:
      return "refused: the connection does not come from this server's own page";
  }
  return "refused";
}

}  // namespace web
