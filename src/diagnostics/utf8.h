// UTF-8 as the trace and ztdevinfo show it: a valid sequence reads as written, anything else is
// escaped. One check for both, so that a path reads the same in each.
#pragma once

#include <cstddef>

namespace ztdev::diagnostics {

// The length (1 to 4) of the valid UTF-8 sequence that starts `text` and lies within `room`
// bytes (room >= 1), or 0 when none does: a lone continuation byte, a lead byte without its
// continuation bytes, an overlong form, a surrogate, a code point past U+10FFFF.
inline std::size_t Utf8SequenceLength(const unsigned char* text, std::size_t room) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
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
    if (length > room || text[1] < low || text[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xbf) return 0;
    }
    return length;
}

// Whether the valid sequence of `length` bytes at `text` is a control character: C0, DEL, or
// C1 (U+0080 to U+009F), which some terminals obey as they do the control bytes.
inline bool IsControlCharacter(const unsigned char* text, std::size_t length) {
    if (length == 1) return text[0] < 0x20 || text[0] == 0x7f;
    return length == 2 && text[0] == 0xc2 && text[1] <= 0x9f;
}

}  // namespace ztdev::diagnostics
