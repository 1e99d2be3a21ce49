// Small text helpers shared by every unit.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

// UTF-8 <-> UTF-16 for the C interfaces that take wide strings. Malformed
// input becomes U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
// A NUL-terminated wide string (null reads as empty).
std::string Utf16ToUtf8(const char16_t* text);
