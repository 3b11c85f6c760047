// The page the server serves: page/page.html with page.css and page.js put
// inline, embedded at build time (embed_page.cmake).
#pragma once

#include <cstddef>

namespace web {

extern const char PAGE[];
extern const std::size_t PAGE_SIZE;

}  // namespace web
