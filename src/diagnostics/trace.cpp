#include "diagnostics/trace.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diagnostics/utf8.h"
#include "platform/platform.h"
#include "ztdev.h"  // ZTDEV_VERSION_STRING

namespace ztdev::diagnostics::trace {

std::atomic<int> gLevel{kOff};

namespace {

// Longest ZTDEV_DEBUG_FILE path taken, before and after "%p" is replaced.
constexpr std::size_t kPathBytes = 1024;

const char* LevelName(int level) {
    switch (level) {
        case kError: return "error";
        case kInfo: return "info";
        case kTrace: return "trace";
        default: return "warning";
    }
}

bool SameLetters(const char* text, const char* lower) {
    for (; *lower != '\0'; ++text, ++lower) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *lower) return false;
    }
    return *text == '\0';
}

// "ztdev: <level>: [<pid>] <event>\n" into `line`; the event is cut, ending in "...", when it
// does not fit. Returns the length. The process id is asked for each line, so that a child
// that the application forks writes its own.
std::size_t Format(char (&line)[kLineBytes], const char* levelName, const char* format,
                   std::va_list args) {
    const int prefix = std::snprintf(line, sizeof line, "ztdev: %s: [%lu] ", levelName,
                                     platform::ProcessId());
    std::size_t length = prefix > 0 ? static_cast<std::size_t>(prefix) : 0;
    const std::size_t room = sizeof line - 1 - length;  // one byte kept for the line break
    const int event = std::vsnprintf(line + length, room, format, args);
    if (event > 0 && static_cast<std::size_t>(event) >= room) {
        // Cut before a whole character, so that the line stays valid UTF-8.
        std::size_t cut = sizeof line - 5;
        while (cut > length && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
        std::memcpy(line + cut, "...", 3);
        length = cut + 3;
    } else if (event > 0) {
        length += static_cast<std::size_t>(event);
    }
    line[length++] = '\n';
    line[length] = '\0';
    return length;
}

void Warn(const char* format, ...) ZTDEV_PRINTF_FORMAT(1, 2);
void Warn(const char* format, ...) {
    char line[kLineBytes];
    std::va_list args;
    va_start(args, format);
    const std::size_t length = Format(line, "warning", format, args);
    va_end(args);
    platform::WriteStandardError(line, length);
}

// `path` with every "%p" replaced by the process id; false when the result does not fit.
bool ExpandPath(const char* path, char (&out)[kPathBytes]) {
    std::size_t length = 0;
    for (const char* c = path; *c != '\0'; ++c) {
        char pid[24];
        const char* piece = c;
        std::size_t size = 1;
        if (c[0] == '%' && c[1] == 'p') {
            size = static_cast<std::size_t>(
                std::snprintf(pid, sizeof pid, "%lu", platform::ProcessId()));
            piece = pid;
            ++c;
        }
        if (length + size >= sizeof out) return false;
        std::memcpy(out + length, piece, size);
        length += size;
    }
    out[length] = '\0';
    return true;
}

// Opens the trace file if one is asked for; `opened` gets its path, or "" for standard error.
void OpenDestination(char (&opened)[kPathBytes]) {
    opened[0] = '\0';
    char path[kPathBytes];
    const long length = platform::ReadSetting("ZTDEV_DEBUG_FILE", path, sizeof path);
    if (length <= 0) return;  // unset or empty: standard error
    char expanded[kPathBytes];
    if (static_cast<std::size_t>(length) >= sizeof path || !ExpandPath(path, expanded)) {
        Warn("ZTDEV_DEBUG_FILE is longer than %u bytes; the trace goes to standard error",
             static_cast<unsigned>(kPathBytes - 1));
        return;
    }
    char reason[256] = "";
    if (!platform::OpenTraceFile(expanded, reason, sizeof reason)) {
        Warn("cannot open ZTDEV_DEBUG_FILE \"%s\": %s; the trace goes to standard error",
             Escaped(expanded).text, Escaped(reason).text);
        return;
    }
    std::memcpy(opened, expanded, sizeof opened);
}

// The first line of the process, whatever the level: who writes this trace, and where to.
void WriteFirstLine(int level, const char* destination) {
    char library[kPathBytes] = "";
    char program[kPathBytes] = "";
    platform::LibraryPath(library, sizeof library);
    platform::ProgramPath(program, sizeof program);
    Line(kInfo, "ztdev %s, library %s, program %s: trace at level %s to %s",
         ZTDEV_VERSION_STRING, library[0] != '\0' ? Escaped(library).text : "(path unknown)",
         program[0] != '\0' ? Escaped(program).text : "(path unknown)", LevelName(level),
         destination[0] != '\0' ? Escaped(destination).text : "standard error");
}

// The subjects already reported: a hash of the subject (never 0) and the variant.
struct Report {
    std::atomic<std::uint32_t> subject;
    std::atomic<int> variant;
};
constexpr std::size_t kReportSlots = 32;
Report gReports[kReportSlots];

std::uint32_t SubjectHash(const char* subject) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* c = subject; *c != '\0'; ++c) {
        hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    }
    return hash != 0 ? hash : 1;
}

void ForgetReports() {
    for (Report& report : gReports) {
        report.subject.store(0, std::memory_order_relaxed);
        report.variant.store(0, std::memory_order_relaxed);
    }
}

}  // namespace

bool FirstReport(const char* subject, int variant) {
    const std::uint32_t hash = SubjectHash(subject);
    for (Report& report : gReports) {
        std::uint32_t held = report.subject.load(std::memory_order_acquire);
        if (held == 0 && report.subject.compare_exchange_strong(held, hash)) {
            report.variant.store(variant, std::memory_order_release);
            return true;
        }
        if (held == hash) return report.variant.exchange(variant) != variant;
    }
    return true;
}

int ParseLevel(const char* text) {
    if (SameLetters(text, "error")) return kError;
    if (SameLetters(text, "info")) return kInfo;
    if (SameLetters(text, "trace")) return kTrace;
    if (*text == '\0') return -1;
    int level = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        if (level < kTrace) level = level * 10 + (*c - '0');
    }
    return level < kTrace ? level : kTrace;
}

void Start() {
    Stop();
    ForgetReports();
    char value[32];
    const long length = platform::ReadSetting("ZTDEV_DEBUG", value, sizeof value);
    if (length <= 0) return;  // unset or empty: off
    const bool cut = static_cast<std::size_t>(length) >= sizeof value;
    const int level = cut ? -1 : ParseLevel(value);
    if (level < 0) {
        Warn("ZTDEV_DEBUG=\"%s\" is not a trace level (error, info, trace, or 0 to 3); the "
             "trace stays off",
             Escaped(value, cut ? sizeof value - 1 : sizeof value).text);
        return;
    }
    if (level == kOff) return;
    char destination[kPathBytes];
    OpenDestination(destination);
    gLevel.store(level, std::memory_order_relaxed);
    WriteFirstLine(level, destination);
}

void Stop() {
    gLevel.store(kOff, std::memory_order_relaxed);
    platform::CloseTraceFile();
}

void Line(int level, const char* format, ...) {
    char line[kLineBytes];
    std::va_list args;
    va_start(args, format);
    const std::size_t length = Format(line, LevelName(level), format, args);
    va_end(args);
    platform::WriteTraceLine(line, length);
}

void Warning(const char* format, ...) {
    char line[kLineBytes];
    std::va_list args;
    va_start(args, format);
    const std::size_t length = Format(line, "warning", format, args);
    va_end(args);
    platform::WriteTraceLine(line, length);
}

namespace {

// The length of the valid UTF-8 sequence of a character beyond ASCII that starts `text` and
// lies within `room` bytes, or 0 when there is none or it is a C1 control character.
std::size_t ShownSequence(const unsigned char* text, std::size_t room) {
    const std::size_t length = Utf8SequenceLength(text, room);
    return length > 1 && !IsControlCharacter(text, length) ? length : 0;
}

}  // namespace

Escaped::Escaped(const char* source, std::size_t limit) {
    if (source == nullptr) {
        std::memcpy(text, "NULL", 5);
        return;
    }
    if (limit > kShownBytes) limit = kShownBytes;
    static const char kHex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    std::size_t out = 0;
    std::size_t read = 0;
    while (read < limit && bytes[read] != '\0') {
        const unsigned char c = bytes[read];
        if (c == '"' || c == '\\') {
            text[out++] = '\\';
            text[out++] = static_cast<char>(c);
            ++read;
        } else if (c >= 0x20 && c < 0x7f) {
            text[out++] = static_cast<char>(c);
            ++read;
        } else if (const std::size_t sequence = c >= 0x80 ? ShownSequence(bytes + read,
                                                                         limit - read)
                                                           : 0) {
            // Valid UTF-8 reads as written; a terminator inside it ends the sequence's
            // check, since no continuation byte is 0.
            std::memcpy(text + out, bytes + read, sequence);
            out += sequence;
            read += sequence;
        } else {
            text[out++] = '\\';
            text[out++] = 'x';
            text[out++] = kHex[c >> 4];
            text[out++] = kHex[c & 0xf];
            ++read;
        }
    }
    if (read == limit) {
        // No terminator within what may be read: the text is shown cut.
        std::memcpy(text + out, "...", 3);
        out += 3;
    }
    text[out] = '\0';
}

Address::Address(const void* pointer) {
    if (pointer == nullptr) {
        std::memcpy(text, "NULL", 5);
        return;
    }
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
}

}  // namespace ztdev::diagnostics::trace

namespace ztdev::diagnostics::trace {
namespace {

void Describe(char (&text)[64], const void* pointer, const char* value) {
    const Address address(pointer);
    std::snprintf(text, sizeof text, value != nullptr ? "%s -> %s" : "%s%s", address.text,
                  value != nullptr ? value : "");
}

}  // namespace

Output::Output(const std::int32_t* pointer, bool written) {
    char value[16];
    if (written) std::snprintf(value, sizeof value, "%d", static_cast<int>(*pointer));
    Describe(text, pointer, written ? value : nullptr);
}

Output::Output(const std::uint32_t* pointer, bool written) {
    char value[16];
    if (written) std::snprintf(value, sizeof value, "0x%08x", static_cast<unsigned>(*pointer));
    Describe(text, pointer, written ? value : nullptr);
}

Output::Output(void* const* pointer, bool written) {
    Describe(text, pointer, written ? Address(*pointer).text : nullptr);
}

}  // namespace ztdev::diagnostics::trace
