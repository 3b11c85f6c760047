// What panel_web adds to a static, stripped program: built twice, once with
// only the PNG writer it shares with every panel program (web_size_floor),
// once serving a frame through the web server as well (web_size_probe).
#include <cstdio>
#include <vector>

#include "panel/files/png.h"
#ifdef WITH_WEB
#include "panel/web/web_server.h"
#endif

int main(int argc, char**) {
  std::vector<dib::Colour> pixels(170 * 286, dib::Colour{64, 64, 64});
  pixels[static_cast<std::size_t>(argc)] = dib::Colour{255, 255, 255};
  const auto png = encode_png(170, 286, pixels.data());
#ifdef WITH_WEB
  web::Server server(web::parse_listen("0"), "size");
  server.show_frame(170, 286, pixels.data());
  server.stop();
#endif
  std::printf("%zu\n", png.size());
  return 0;
}
