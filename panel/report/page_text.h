// Text from the records, the scripts and the module as the report page
// holds it: the user's and the module's bytes, so nothing of it can become
// markup or script, and every path it names below DIR is one that Windows
// and Linux both take.
#pragma once

#include <string>

namespace report {

// Element content: & < > " ' as entities; line breaks and tabs kept; each
// other control byte, C1 control character and byte of no well-formed UTF-8
// character shown as \xNN in a <span class="byte">.
std::string html_text(const std::string& text);

// An attribute's value (quoted with "): the same, with line breaks too and
// every such byte as a plain \xNN.
std::string html_attribute(const std::string& text);

// Text with its control bytes and bytes of no UTF-8 character as \xNN and
// nothing else changed, for the page's JSON, whose text its script places
// with textContent.
std::string plain_text(const std::string& text);

// A name below DIR in an href or src: each byte but letters, digits, - . _ ~
// and the '/' between folders percent-encoded.
std::string percent_encoded(const std::string& name);

// One folder or file name made from any text, at most `limit` bytes: what
// Windows refuses in a name (< > : " / \ | ? * and control bytes) and bytes
// of no UTF-8 character as '_', a trailing dot or space as '_', a device's
// name (CON, NUL, COM1, ...) with '_' before it, and no name of dots alone.
std::string file_name(const std::string& text, std::size_t limit = 80);

}  // namespace report
