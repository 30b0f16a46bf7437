// The Windows entry of ztdevinfo: the command line read as wide characters and given on in
// UTF-8, whatever the code page, and output in UTF-8: to a console as wide characters
// (WriteConsoleW), elsewhere (a file, a pipe) as the UTF-8 bytes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "ztdev_api.h"

namespace ztdevinfo {
namespace {

// A stream buffer that writes UTF-8 text to a console. A character cut by the end of the
// buffer waits for the rest of its bytes.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {
        setp(bytes_, bytes_ + sizeof bytes_);
    }
    ~ConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (Flush(false) != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush(true); }

private:
    int Flush(bool whole) {
        const int held = static_cast<int>(pptr() - pbase());
        int sent = held;
        // Keep an unfinished UTF-8 sequence back for the next write.
        if (!whole) {
            int start = held;
            while (start > 0 && (static_cast<unsigned char>(bytes_[start - 1]) & 0xc0) == 0x80) {
                --start;
            }
            if (start > 0) {
                const unsigned char lead = static_cast<unsigned char>(bytes_[start - 1]);
                const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
                if (held - (start - 1) < length) sent = start - 1;
            }
        }
        if (sent > 0) {
            const int characters = MultiByteToWideChar(CP_UTF8, 0, bytes_, sent, nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(characters), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, bytes_, sent, &wide[0], characters);
            DWORD written = 0;
            if (!WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written,
                               nullptr)) {
                return -1;
            }
        }
        std::memmove(bytes_, bytes_ + sent, static_cast<std::size_t>(held - sent));
        setp(bytes_, bytes_ + sizeof bytes_);
        pbump(held - sent);
        return 0;
    }

    HANDLE console_;
    char bytes_[4096];
};

// A stream that goes to a console from now on writes wide characters there.
void ToConsole(std::ostream& stream, DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return;
    }
    static std::vector<ConsoleBuffer*> buffers;  // for the whole run
    buffers.push_back(new ConsoleBuffer(handle));
    stream.flush();
    stream.rdbuf(buffers.back());
}

}  // namespace

std::string Utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], length, nullptr, nullptr);
    result.pop_back();  // the terminator
    return result;
}

std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 1) return {};
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &result[0], length);
    result.pop_back();
    return result;
}

char** StartProgram(int& argc, char** argv) {
    ToConsole(std::cout, STD_OUTPUT_HANDLE);
    ToConsole(std::cerr, STD_ERROR_HANDLE);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return argv;
    // Kept for the whole run, as argv is.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    argc = count;
    return pointers.data();
}

}  // namespace ztdevinfo
