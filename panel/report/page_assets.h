// The report page's style and script, written as page.css and page.js and
// built into the library as text: one look for the suite's page and for any
// later page of the panel's that shows the same things.
#pragma once

#include <string_view>

namespace report {

std::string_view page_style();
std::string_view page_script();

}  // namespace report
