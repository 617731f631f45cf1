/*
 * Output for an interactive console is collected in one fixed buffer and written through
 * WriteConsoleW as UTF-16, a whole line at a time, while output for files and pipes goes straight
 * to vfprintf or fwrite. startConsoleWriter must run first, to choose the console handle.
 * consolePrintf and consoleWrite append to the shared buffer and then call consoleFlush, which
 * moves any unfinished tail to the front.
 */
#include "console_writer.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "pdfhost/utf.h"
#include "win32/windows.h"

namespace {

constexpr int kBufferSize = 4096;
constexpr int kForceFlushAbove = 2048;

// Fixed buffers: the output path never allocates.
struct ConsoleState {
    bool stdoutIsConsole = false;
    bool stderrIsConsole = false;
    HANDLE consoleHandle = nullptr;
    char buffer[kBufferSize] = {};
    std::int32_t fill = 0;
    std::uint16_t wideBuffer[kBufferSize] = {};
} state;

bool isInteractive(DWORD stdHandle, FILE* stream)
{
    fpos_t position;
    // A character device with a stream position (such as /dev/null) is no console.
    return GetFileType(GetStdHandle(stdHandle)) == FILE_TYPE_CHAR && std::fgetpos(stream, &position) != 0;
}

}  // namespace

void startConsoleWriter()
{
    state.fill = 0;
    state.buffer[0] = '\0';
    state.wideBuffer[0] = 0;
    state.stdoutIsConsole = isInteractive(STD_OUTPUT_HANDLE, stdout);
    state.stderrIsConsole = isInteractive(STD_ERROR_HANDLE, stderr);
    // stdout's handle is preferred, so when both streams are consoles, text for stderr is written
    // through stdout's handle as well.
    if (state.stdoutIsConsole) state.consoleHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    else if (state.stderrIsConsole) state.consoleHandle = GetStdHandle(STD_ERROR_HANDLE);
}

bool isConsoleStream(FILE* stream)
{
    return (stream == stdout && state.stdoutIsConsole) || (stream == stderr && state.stderrIsConsole);
}

int consolePrintf(FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (!isConsoleStream(stream)) {
        std::vfprintf(stream, format, args);
        va_end(args);
        return 0;
    }
    // vsnprintf stores at most room-1 characters plus a terminator and returns the full length.
    // With fill 4000, room is 96, so a 200-character message keeps 95 of them and fill ends at
    // 4095.
    const int room = kBufferSize - state.fill;
    const int n = std::vsnprintf(state.buffer + state.fill, static_cast<std::size_t>(room), format, args);
    va_end(args);
    if (n >= room) {
        // Did not fit: keep what vsnprintf stored, the rest is lost.
        state.buffer[kBufferSize - 1] = '\0';
        state.fill = kBufferSize - 1;
    } else if (n > 0) {
        state.fill += n;
    }
    consoleFlush(false);
    return n < 0 ? -1 : n;
}

std::size_t consoleWrite(const void* data, std::size_t size, std::size_t count, FILE* stream)
{
    if (!isConsoleStream(stream)) return std::fwrite(data, size, count, stream);
    std::size_t length = size * count;
    // One byte is kept for the terminator, and bytes beyond the room are dropped.
    const std::size_t room = static_cast<std::size_t>(kBufferSize - 1 - state.fill);
    if (length > room) length = room;
    std::memcpy(state.buffer + state.fill, data, length);
    state.fill += static_cast<std::int32_t>(length);
    state.buffer[state.fill] = '\0';
    consoleFlush(false);
    return 0;
}

void consoleFlush(bool force)
{
    std::int32_t n = state.fill;
    if (!force && state.fill <= kForceFlushAbove) {
        if (state.fill <= 0) return;
        n = 0;
        // Below the threshold, only text up to the last newline is written. With 30 bytes pending
        // and the last '\n' at index 19, n is 20, and 10 bytes stay in the buffer.
        for (std::int32_t i = state.fill - 1; i >= 0; --i) {
            if (state.buffer[i] == '\n') {
                n = i + 1;
                break;
            }
        }
    }
    if (n <= 0) return;
    const int units = utf8ToUtf16(state.buffer, state.wideBuffer, kBufferSize, n);
    DWORD written = 0;
    WriteConsoleW(state.consoleHandle, state.wideBuffer, static_cast<DWORD>(units), &written, nullptr);
    if (n < state.fill) {
        std::memmove(state.buffer, state.buffer + n, static_cast<std::size_t>(state.fill - n));
        state.fill -= n;
        state.buffer[state.fill] = '\0';
    } else {
        state.fill = 0;
    }
}
