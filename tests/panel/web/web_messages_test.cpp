// The web view's records and checks in process: the page's message layouts,
// the JSON text the page parses, `--web`'s address, the checks every
// request passes, and the keys against the view's own table.
#include "panel/web/web_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "panel/files/panel_error.h"
#include "panel/simulator/limits.h"
#include "panel/view/view_keys.h"
#include "panel/web/web_access.h"

namespace {

using web::Input;
using web::Wire;

// Takes ints so that the tables can write plain numbers; a list of unsigned char would need care
// with narrowing. The values must lie in 0 to 255, as the cast keeps the low byte.
std::vector<unsigned char> bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (const int value : values) {
    out.push_back(static_cast<unsigned char>(value));
  }
  return out;
}

// Gives nothing both when the decoder refuses the message and when it is a Drawn report, so a test
// that expects an Input fails in either case.
std::optional<Input> decoded_input(const std::vector<unsigned char>& message) {
  const auto decoded = web::decode_page_message(message.data(), message.size());
  if (!decoded || !std::holds_alternative<Input>(*decoded)) {
    return std::nullopt;
  }
  return std::get<Input>(*decoded);
}

Input made(Wire kind, std::int32_t x = 0, std::int32_t y = 0) {
  Input input;
  input.kind = kind;
  input.x = x;
  input.y = y;
  return input;
}

TEST(WebPageMessages, EachLayoutReadsBackAsWritten) {
  // The drag goes outside the picture on purpose: negative, and far beyond any size yet below the
  // point limit of 1 << 20. The last fit is the largest size allowed, which shows that the limit
  // itself is accepted.
  std::vector<Input> inputs = {made(Wire::press, 100, 145),
                               made(Wire::drag, -5, 300000),
                               made(Wire::release),
                               made(Wire::pointer, 0, 0),
                               made(Wire::leave),
                               made(Wire::fit, 680, 1144),
                               made(Wire::fit, limits::DISPLAY_SIZE_MAX, limits::DISPLAY_SIZE_MAX)};
  Input set = made(Wire::set);
  set.token = 163;
  // Negative and with a fraction that binary holds exactly, so comparing for equality is sound and
  // a decoder that cut it to a whole number would fail.
  set.value = -4096.5;
  inputs.push_back(set);
  Input typed = made(Wire::set_text);
  typed.token = 128;
  typed.text = "8076";
  inputs.push_back(typed);
  Input key = made(Wire::key);
  key.key = web::Key::pause;
  inputs.push_back(key);
  for (const Input& input : inputs) {
    // An empty optional does not equal an Input, so a refused message fails here too. The kind is
    // printed because the loop hides which record it was.
    EXPECT_EQ(decoded_input(web::encode_page_message(input)), input)
        << "kind " << static_cast<int>(input.kind);
  }
  // The encoder takes an Input, so this report is written by hand: kind 10, three zero bytes, then
  // the frame number with its low byte first, 7 + 1 * 256 = 263. The temporary vector lives until
  // the call has returned.
  const auto drawn = web::decode_page_message(bytes({10, 0, 0, 0, 7, 1, 0, 0}).data(), 8);
  ASSERT_TRUE(drawn && std::holds_alternative<web::Drawn>(*drawn));
  EXPECT_EQ(std::get<web::Drawn>(*drawn).frame, 263u);
}

TEST(WebPageMessages, WhatNoPageSendsIsRefused) {
  std::vector<unsigned char> nan_set = web::encode_page_message(made(Wire::set));
  const double nan = std::nan("");
  // The value follows 4 bytes of kind with padding and 4 of token, hence offset 8. Patching an
  // encoded message leaves the rest of it well formed, so the NaN is what gets it refused.
  std::memcpy(nan_set.data() + 8, &nan, 8);
  std::vector<unsigned char> long_text = bytes({7, 0, 0, 0, 128, 0, 0, 0});
  // One character over the limit and all digits, so the length is the reason for the refusal and
  // not the content.
  long_text.resize(8 + web::limits::TEXT_MAX + 1, '1');
  const struct {
    const char* name;
    std::vector<unsigned char> message;
  } cases[] = {
      {"empty", {}},
      {"unknown kind", bytes({0, 0, 0, 0})},
      {"kind past the last", bytes({11, 0, 0, 0})},
      {"padding not zero", bytes({3, 1, 0, 0})},
      {"press too short", bytes({1, 0, 0, 0, 1, 0, 0, 0})},
      {"press too long", bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"release with a payload", bytes({3, 0, 0, 0, 0})},
      {"point past the limit", web::encode_page_message(made(Wire::drag, (1 << 20) + 1, 0))},
      {"fit of no width", web::encode_page_message(made(Wire::fit, 0, 286))},
      {"fit of negative height", web::encode_page_message(made(Wire::fit, 170, -1))},
      {"fit past the displayed size",
       web::encode_page_message(made(Wire::fit, limits::DISPLAY_SIZE_MAX + 1, 286))},
      {"set not finite", nan_set},
      {"text empty", bytes({7, 0, 0, 0, 128, 0, 0, 0})},
      {"text too long", long_text},
      {"unknown key", bytes({8, 0, 0, 0, 0, 0, 0, 0})},
      {"key past the last", bytes({8, 0, 0, 0, 20, 0, 0, 0})},
      {"key in a high byte", bytes({8, 0, 0, 0, 1, 1, 0, 0})},
  };
  // The empty case may pass a null pointer with size 0, so the decoder has to look at the size
  // before it reads. The key with a high byte is 1 + 256 = 257: a decoder reading just the low
  // byte would take it for key 1.
  for (const auto& c : cases) {
    EXPECT_FALSE(web::decode_page_message(c.message.data(), c.message.size())) << c.name;
  }
}

TEST(WebJson, TextIsEscapedAndAlwaysUtf8) {
  // The text is a std::string because one case holds a zero byte; its length of 9 is given, as a
  // plain literal would end at "nul". Well-formed UTF-8 passes through unescaped. In the malformed
  // cases every bad byte becomes its own U+FFFD (EF BF BD), so the cut sequence of two bytes gives
  // two and the surrogate three.
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a \"quote\" and a \\", "\"a \\\"quote\\\" and a \\\\\""},
      {"tab\there\nline", "\"tab\\there\\nline\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80\""},
      {"latin-1 \xE9 alone", "\"latin-1 \xEF\xBF\xBD alone\""},
      {"cut \xE2\x86", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"past U+10FFFF \xF4\x90\x80\x80",
       "\"past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web::json_text(c.text), c.json) << c.text;
  }
}

TEST(WebJson, SectionsCarryTheirFields) {
  // The tabs of a row split it into cells, and the numbers stay strings. Controls, below, carry
  // real JSON numbers instead.
  EXPECT_EQ(web::table_section("sends", {"throttle-3-set (0x1011E)\t8076\t1\t0.5 per second"}),
            "{\"t\":\"sends\",\"rows\":[[\"throttle-3-set (0x1011E)\",\"8076\",\"1\",\"0.5 per "
            "second\"]]}");
  web::Control control{128, "Engine 1", -4096, -4096, 16383, true};
  EXPECT_EQ(web::controls_section({control}),
            "{\"t\":\"controls\",\"rows\":[{\"token\":128,\"label\":\"Engine "
            "1\",\"value\":-4096,\"low\":-4096,\"high\":16383,\"selected\":true}]}");
  // With no crash the section still goes out, holding its type alone, so the page can tell that
  // there is none.
  EXPECT_EQ(web::crash_section(std::nullopt), "{\"t\":\"crash\"}");
  EXPECT_EQ(web::log_section(7, {"kill"}, 2),
            "{\"t\":\"log\",\"first\":7,\"skipped\":2,\"lines\":[\"kill\"]}");
}

TEST(WebListen, AddressAndPort) {
  // A port alone and the name localhost both mean 127.0.0.1. Port 0 and port 65535 are the two
  // ends of the accepted range.
  const struct {
    const char* text;
    std::array<std::uint8_t, 4> address;
    std::uint16_t port;
  } sound[] = {
      {"8080", {127, 0, 0, 1}, 8080},       {"0", {127, 0, 0, 1}, 0},
      {"localhost:80", {127, 0, 0, 1}, 80}, {"10.0.0.5:65535", {10, 0, 0, 5}, 65535},
      {"0.0.0.0:8080", {0, 0, 0, 0}, 8080},
  };
  for (const auto& c : sound) {
    const web::Listen listen = web::parse_listen(c.text);
    EXPECT_EQ(listen.address, c.address) << c.text;
    EXPECT_EQ(listen.port, c.port) << c.text;
  }
  for (const char* text :
       {"", ":", "65536", "-1", "80x", "1.2.3:80", "1.2.3.4.5:80", "256.0.0.1:80", "01.2.3.4:80",
        "example.com:80", "1.2.3.4:", "[::1]:80", " 80"}) {
    EXPECT_THROW(web::parse_listen(text), PanelError) << text;
  }
  // Loopback is the whole 127 block, not just 127.0.0.1.
  EXPECT_TRUE(web::parse_listen("127.9.9.9:1").loopback());
  EXPECT_FALSE(web::parse_listen("10.0.0.1:1").loopback());
}

TEST(WebAccess, HostOriginAndToken) {
  // The second field is the port really served: here 0 was asked for and 8080 obtained, and the
  // Host header is checked against 8080. An empty token means that none is asked for.
  web::Access loopback{web::parse_listen("127.0.0.1:0"), 8080, ""};
  web::Access other{web::parse_listen("10.0.0.5:8080"), 8080, "00112233445566778899aabbccddeeff"};
  const std::string token = "?token=00112233445566778899aabbccddeeff";
  using web::Verdict;
  // Host and origin are optional so that a header not sent differs from an empty one. Access is
  // held by reference, to one of the two locals above, which outlive the table.
  const struct {
    const char* name;
    const web::Access& access;
    std::string target;
    std::optional<std::string> host, origin;
    bool websocket;
    Verdict verdict;
  } cases[] = {
      {"page by address", loopback, "/", "127.0.0.1:8080", {}, false, Verdict::serve},
      {"page by localhost", loopback, "/", "localhost:8080", {}, false, Verdict::serve},
      {"page by the address reached", loopback, "/", "127.0.0.2:8080", {}, false, Verdict::serve},
      {"a rebinding name", loopback, "/", "evil.example:8080", {}, false, Verdict::wrong_host},
      {"a name ending like the address",
       loopback,
       "/",
       "x127.0.0.1:8080",
       {},
       false,
       Verdict::wrong_host},
      {"another port", loopback, "/", "127.0.0.1:8081", {}, false, Verdict::wrong_host},
      {"no port, not 80", loopback, "/", "127.0.0.1", {}, false, Verdict::wrong_host},
      {"no Host", loopback, "/", {}, {}, false, Verdict::wrong_host},
      {"own WebSocket", loopback, "/ws", "127.0.0.1:8080", "http://127.0.0.1:8080", true,
       Verdict::serve},
      {"WebSocket from localhost's page", loopback, "/ws", "localhost:8080",
       "http://localhost:8080", true, Verdict::serve},
      {"WebSocket from another site", loopback, "/ws", "127.0.0.1:8080", "http://evil.example",
       true, Verdict::wrong_origin},
      {"WebSocket from the other name's page", loopback, "/ws", "127.0.0.1:8080",
       "http://localhost:8080", true, Verdict::wrong_origin},
      {"WebSocket over https origin", loopback, "/ws", "127.0.0.1:8080", "https://127.0.0.1:8080",
       true, Verdict::wrong_origin},
      {"WebSocket without Origin",
       loopback,
       "/ws",
       "127.0.0.1:8080",
       {},
       true,
       Verdict::wrong_origin},
      {"token asked, none", other, "/", "10.0.0.5:8080", {}, false, Verdict::no_token},
      {"token asked, wrong",
       other,
       "/?token=00112233445566778899aabbccddeefe",
       "10.0.0.5:8080",
       {},
       false,
       Verdict::no_token},
      {"token asked, a prefix of it",
       other,
       "/?token=0011223344556677",
       "10.0.0.5:8080",
       {},
       false,
       Verdict::no_token},
      {"token asked, given", other, "/" + token, "10.0.0.5:8080", {}, false, Verdict::serve},
      {"token among other fields",
       other,
       "/?a=1&token=00112233445566778899aabbccddeeff&b",
       "10.0.0.5:8080",
       {},
       false,
       Verdict::serve},
      {"token, WebSocket", other, "/ws" + token, "10.0.0.5:8080", "http://10.0.0.5:8080", true,
       Verdict::serve},
      {"token, WebSocket without it", other, "/ws", "10.0.0.5:8080", "http://10.0.0.5:8080", true,
       Verdict::no_token},
  };
  for (const auto& c : cases) {
    web::RequestFacts facts;
    facts.target = c.target;
    if (c.host) facts.host = *c.host;
    if (c.origin) facts.origin = *c.origin;
    facts.local_address = c.access.listen.loopback() ? "127.0.0.2" : "10.0.0.5";
    facts.websocket = c.websocket;
    EXPECT_EQ(web::check_request(c.access, facts), c.verdict) << c.name;
  }
}

TEST(WebAccess, TokensAreFreshHex) {
  const std::string a = web::make_token(), b = web::make_token();
  // 32 hexadecimal digits carry 16 bytes. Comparing two tokens catches a constant one; it does not
  // measure how random they are.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// Every key the page sends is one of the view's, by its code, and every row
// of the view's table has one on the page.
TEST(WebKeys, TheViewsKeysEachOnce) {
  // Holds the rows of the view's table by address, so page keys that lead to the same row count
  // once.
  std::set<const ViewKey*> covered;
  for (const web::KeyName& key : web::key_names()) {
    const ViewKey* view = view_key(key.windows_code);
    // ASSERT, not EXPECT: the row is read just below, and a null pointer must end the test first.
    ASSERT_NE(view, nullptr) << key.name;
    covered.insert(view);
    // A row with several codes stands for several page keys, whose names may differ from the
    // row's, so names are compared just where a row has a single code.
    if (view->codes.size() == 1) {
      EXPECT_EQ(view->name, key.name);
    }
  }
  // The sizes agree only when no row of the view's table is left without a page key.
  EXPECT_EQ(covered.size(), view_keys().size());
}

}  // namespace
