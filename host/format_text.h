// printf-style formatting into a std::string, for our own hosts' console,
// warnings and errors.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>

inline std::string format_text(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}
