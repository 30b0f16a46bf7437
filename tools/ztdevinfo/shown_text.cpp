#include "shown_text.h"

#include <cstdio>

#include "diagnostics/utf8.h"

namespace ztdevinfo {
namespace {

// The length of the valid UTF-8 sequence at `text[i]` (1 to 4), or 0 when none starts there.
std::size_t SequenceLength(const std::string& text, std::size_t i) {
    return ztdev::diagnostics::Utf8SequenceLength(
        reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i);
}

bool IsControl(const std::string& text, std::size_t i, std::size_t length) {
    return ztdev::diagnostics::IsControlCharacter(
        reinterpret_cast<const unsigned char*>(text.data()) + i, length);
}

std::string Hex(const char* format, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, value);
    return escaped;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string result = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = SequenceLength(text, i);
        if (length == 0) {
            result += Hex("\\udc%02x", c);
            ++i;
            continue;
        }
        switch (c) {
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    result += Hex("\\u%04x", c);
                } else {
                    result.append(text, i, length);
                }
        }
        i += length;
    }
    return result + "\"";
}

std::string ShownText(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = SequenceLength(text, i);
        if (length != 0 && !IsControl(text, i, length)) {
            result.append(text, i, length);
        } else {
            if (length == 0) length = 1;
            for (std::size_t k = 0; k < length; ++k) {
                result += Hex("\\x%02x", static_cast<unsigned char>(text[i + k]));
            }
        }
        i += length;
    }
    return result;
}

}  // namespace ztdevinfo
