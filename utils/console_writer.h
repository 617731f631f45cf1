// Console output: text for an interactive terminal is collected and written
// as whole lines through WriteConsoleW; redirected streams get the bytes as
// they are. One buffer serves both streams.
#pragma once

#include <cstddef>
#include <cstdio>

// Run once, before anything is printed.
void startConsoleWriter();
// True for stdout/stderr when that stream is an interactive console.
bool isConsoleStream(FILE* stream);
// printf to the stream; returns 0 when passed through, else the formatted
// length (-1 on a formatting error).
int consolePrintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// fwrite to the stream; on the console path returns 0.
std::size_t consoleWrite(const void* data, std::size_t size, std::size_t count, FILE* stream);
// Writes pending complete lines (everything when force or when more than
// 2048 bytes are pending).
void consoleFlush(bool force);
