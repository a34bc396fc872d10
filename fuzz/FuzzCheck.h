// Invariant checks of the fuzz targets: a broken invariant is reported like a
// crash, so that libFuzzer keeps the input that broke it. LX_FUZZ_CHECK_TEXT
// also prints a text that shows what went wrong (escaped).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

inline void LxFuzzPrintEscaped(std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", c);
    }
    std::fputc('\n', stderr);
}

#define LX_FUZZ_CHECK_TEXT(cond, text)                                                                       \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);                \
            LxFuzzPrintEscaped(text);                                                                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

#define LX_FUZZ_CHECK(cond) LX_FUZZ_CHECK_TEXT(cond, "")
