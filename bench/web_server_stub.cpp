// panel.exe as it would be without the web server: every function of
// panel_web that the view calls, doing nothing, so that none of the
// library's code (nor Asio's, Beast's or the page's) is linked. Built only
// to be weighed against panel.exe (bench/web-view); never run. A function
// left out here would bring its library file along, whose other functions
// would then be defined twice: such a build fails rather than weighs wrong.
#include "panel/web/web_access.h"
#include "panel/web/web_messages.h"
#include "panel/web/web_server.h"

namespace web {

struct Server::Impl {
  std::vector<std::string> urls;
};

Server::Server(const Listen&, const std::string&) : impl_(std::make_unique<Impl>()) {}
Server::~Server() = default;
const std::vector<std::string>& Server::urls() const { return impl_->urls; }
HANDLE Server::wake() const { return nullptr; }
std::vector<Input> Server::take_input() { return {}; }
void Server::show_gauge(const std::string&, int, int) {}
void Server::show_frame(int, int, const dib::Colour*) {}
void Server::show_controls(const std::vector<Control>&) {}
void Server::show_reads(const std::vector<std::string>&) {}
void Server::show_sends(const std::vector<std::string>&) {}
void Server::show_status(std::size_t, const std::string&) {}
void Server::show_message(const std::string&) {}
void Server::show_legend(const std::string&) {}
void Server::show_overlay(const std::vector<protocol::MouseArea>*) {}
void Server::show_pointer(const std::string&, const std::string&) {}
void Server::show_cursor(const std::string&) {}
void Server::show_crash(const std::optional<Crash>&) {}
void Server::log(const std::string&) {}
FrameStatistics Server::statistics() const { return {}; }

Listen parse_listen(const std::string&) { return {}; }
const KeyName* key_name(Key) { return nullptr; }

}  // namespace web
