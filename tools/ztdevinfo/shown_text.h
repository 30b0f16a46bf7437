// Text from outside (paths, the platform's reasons, names) made safe for the reports: valid
// UTF-8 stays as it is; a byte that is not part of a valid UTF-8 sequence, and a control
// character, cannot reach the reader raw (a folder name can carry terminal escape sequences).
#pragma once

#include <string>

namespace ztdevinfo {

// `text` as a JSON string, quotes included, always valid UTF-8: control characters as \uXXXX
// (or \n, \t, ...), and each byte 0xNN outside valid UTF-8 as \udcNN, a lone low surrogate
// from which the byte is recovered (Python: text.encode("utf-8", "surrogateescape")).
std::string JsonString(const std::string& text);

// `text` for the text report, as the trace shows it: control characters (C0, DEL and C1) and
// bytes outside valid UTF-8 as \xNN, each byte of them; everything else as it is.
std::string ShownText(const std::string& text);

}  // namespace ztdevinfo
