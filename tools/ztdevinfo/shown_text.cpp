#include "shown_text.h"

#include <cstdio>

namespace ztdevinfo {
namespace {

// The length of the valid UTF-8 sequence at `text[i]` (1 to 4), or 0 when the byte there does
// not start one: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t SequenceLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    }
    return length;
}

// Whether the valid sequence at `text[i]` of `length` bytes is a control character.
bool IsControl(const std::string& text, std::size_t i, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (length == 1) return lead < 0x20 || lead == 0x7f;
    // U+0080..U+009F: 0xc2 0x80..0x9f.
    return length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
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
