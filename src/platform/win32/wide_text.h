// Paths between the library and Windows. The library keeps text in UTF-8; the system is asked
// and told in wide characters, so that a path in any language comes through whatever the
// process's code page is. A path is turned into UTF-8 once, where a line or a record field is
// written. Module names stay the ASCII names the library loads by.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstring>

namespace ztdev::platform::win32 {

// The longest path or environment value the system gives, in wide characters with the
// terminator.
constexpr DWORD kLongestPath = 32768;

// Wide characters on the process heap, freed with the scope. Text() is null when the heap is
// exhausted.
class WideBuffer {
public:
    explicit WideBuffer(DWORD characters = kLongestPath)
        : text_(static_cast<wchar_t*>(
              HeapAlloc(GetProcessHeap(), 0, sizeof(wchar_t) * static_cast<SIZE_T>(characters)))),
          size_(text_ != nullptr ? characters : 0) {
        if (text_ != nullptr) text_[0] = L'\0';
    }
    ~WideBuffer() {
        if (text_ != nullptr) HeapFree(GetProcessHeap(), 0, text_);
    }
    WideBuffer(const WideBuffer&) = delete;
    WideBuffer& operator=(const WideBuffer&) = delete;

    wchar_t* Text() const { return text_; }
    DWORD Size() const { return size_; }

private:
    wchar_t* text_;
    DWORD size_;
};

// `length` bytes of UTF-8 `text` (-1: up to its terminator) as terminated wide characters in
// a new buffer; Text() null when the text is not valid UTF-8 or the heap is exhausted.
class WideFromUtf8 {
public:
    explicit WideFromUtf8(const char* text, int length = -1)
        : length_(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0)),
          buffer_(length_ > 0 ? static_cast<DWORD>(length_) + 1 : 1) {
        ok_ = length_ > 0 && buffer_.Text() != nullptr &&
              MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, buffer_.Text(),
                                  length_) == length_;
        if (ok_) buffer_.Text()[length_] = L'\0';
    }
    const wchar_t* Text() const { return ok_ ? buffer_.Text() : nullptr; }
    // The characters, without the terminator.
    int Length() const { return ok_ ? lstrlenW(buffer_.Text()) : 0; }

private:
    int length_;
    WideBuffer buffer_;
    bool ok_ = false;
};

// `length` wide characters of `text` (-1: up to its terminator) as UTF-8 into `out`, always
// terminated when size > 0; a text too long is cut at a character boundary. A lone surrogate
// (which a file name may hold) becomes U+FFFD. Returns the bytes written.
inline std::size_t ToUtf8(const wchar_t* text, int length, char* out, std::size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    if (length < 0) length = lstrlenW(text);
    if (length == 0) return 0;
    const int room = size - 1 > 0x7fffffff ? 0x7fffffff : static_cast<int>(size - 1);
    int written = WideCharToMultiByte(CP_UTF8, 0, text, length, out, room, nullptr, nullptr);
    if (written == 0) {
        // Too long for `out`: converted whole on the heap, then cut before a character.
        const int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr,
                                               nullptr);
        if (needed <= 0) return 0;
        char* whole = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, needed));
        if (whole == nullptr) return 0;
        WideCharToMultiByte(CP_UTF8, 0, text, length, whole, needed, nullptr, nullptr);
        written = room;
        while (written > 0 && (static_cast<unsigned char>(whole[written]) & 0xc0) == 0x80) {
            --written;
        }
        std::memcpy(out, whole, static_cast<std::size_t>(written));
        HeapFree(GetProcessHeap(), 0, whole);
    }
    out[written] = '\0';
    return static_cast<std::size_t>(written);
}

// The full path of a loaded module's file (null: the program's) in `out`, however long the
// system allows it to be; false when it is not known or the heap is exhausted.
inline bool ModuleFileName(HMODULE module, WideBuffer& out) {
    if (out.Text() == nullptr) return false;
    const DWORD length = GetModuleFileNameW(module, out.Text(), out.Size());
    return length > 0 && length < out.Size();
}

// The same in UTF-8; returns the length written, 0 when it is not known or does not fit.
inline std::size_t ModuleFileUtf8(HMODULE module, char* out, std::size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    WideBuffer path;
    if (!ModuleFileName(module, path)) return 0;
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, path.Text(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0 || static_cast<std::size_t>(needed) > size) return 0;
    return ToUtf8(path.Text(), -1, out, size);
}

// Paths on Windows compare without regard to case, as the file system does.
inline bool SamePath(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace ztdev::platform::win32

namespace ztdev::platform::win32 {

// The system's text for an error code, in the user's language, without its trailing line
// break, into `out` (wide characters); returns its length, 0 when it has none.
inline DWORD SystemMessage(DWORD code, wchar_t* out, DWORD size) {
    if (size == 0) return 0;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, out, size, nullptr);
    if (length >= size) length = 0;
    while (length > 0 && (out[length - 1] == L'\n' || out[length - 1] == L'\r' ||
                          out[length - 1] == L' ')) {
        --length;
    }
    out[length] = L'\0';
    return length;
}

}  // namespace ztdev::platform::win32
