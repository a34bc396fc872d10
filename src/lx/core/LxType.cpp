/*
 * Implements the shared helpers: conversion of enumeration names, sets and GUIDs to and from text,
 * the millisecond tick with the frame-rate meter, wrappers over dlopen, and the colour style hook.
 * The set and GUID parsers check the outer shape of the text first and then convert the pieces.
 * The library wrappers report failure by null or false. Only the style hook is shared mutable
 * state, and it has its own mutex.
 */
#include "lx/core/LxType.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <mutex>

namespace lxdetail {
// Folds only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, must match
// exactly.
bool SameNameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
} // namespace lxdetail

int EnumIndexOf(const TLxEnumTypeInfo& info, std::string_view name)
{
    for (std::size_t i = 0; i < info.Names.size(); ++i)
        if (lxdetail::SameNameNoCase(info.Names[i], name)) return static_cast<int>(i);
    return -1;
}

std::string SetBitsToText(const TLxEnumTypeInfo& info, uint64_t bits)
{
    std::string out = "[";
    bool first = true;
    // The limit of 64 keeps the shift defined. Bits without a name are skipped: bits 9 of
    // TLxCameraCaptionPart (1 + 8) give [lxccpAddress, lxccpTime].
    for (std::size_t i = 0; i < info.Names.size() && i < 64; ++i) {
        if (!((bits >> i) & 1u)) continue;
        if (!first) out += ", ";
        out += info.Names[i];
        first = false;
    }
    out += ']';
    return out;
}

std::optional<uint64_t> SetBitsFromText(const TLxEnumTypeInfo& info, std::string_view text,
                                        std::string* badName)
{
    // Cleared at the start, so that an empty name after a failure means a syntax fault.
    if (badName) badName->clear();
    text = lxdetail::TrimName(text);
    // The size test must come first, as front() and back() need non-empty text.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    text = lxdetail::TrimName(text.substr(1, text.size() - 2));
    uint64_t bits = 0;
    if (text.empty()) return bits;
    while (true) {
        std::size_t p = text.find(',');
        std::string_view name = lxdetail::TrimName(text.substr(0, p));
        // Catches doubled and trailing commas: after the comma in "[a,]" an empty name remains.
        if (name.empty()) return std::nullopt;
        int idx = EnumIndexOf(info, name);
        if (idx < 0) {
            if (badName) *badName = std::string(name);
            return std::nullopt;
        }
        // Order and repeats do not matter, since naming a member twice sets the same bit.
        bits |= uint64_t{1} << idx;
        if (p == std::string_view::npos) break;
        text.remove_prefix(p + 1);
    }
    return bits;
}

// ---------------------------------------------------------------------------

void ClearGUID(TGUID& g)
{
    g = TGUID{};
}

bool IsEmptyGUID(const TGUID& g)
{
    // TGUID's fields fill its 16 bytes with no padding, so comparing bytes equals comparing
    // fields.
    const auto* p = reinterpret_cast<const unsigned char*>(&g);
    return std::all_of(p, p + sizeof(TGUID), [](unsigned char c) { return c == 0; });
}

bool SameGUID(const TGUID& a, const TGUID& b)
{
    return std::equal(reinterpret_cast<const unsigned char*>(&a),
                      reinterpret_cast<const unsigned char*>(&a) + 16,
                      reinterpret_cast<const unsigned char*>(&b));
}

TLxMAnsiString GUIDToAnsi(const TGUID& g)
{
    // The text takes 38 characters plus the terminating zero.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                  g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

namespace {
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each digit shifts the value left by four bits: "1F" gives 1, then 16 + 15 = 31. The caller must
// ensure that pos + digits lies within the text.
uint64_t ParseHex(std::string_view text, std::size_t pos, std::size_t digits)
{
    uint64_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int h = HexValue(text[pos + i]);
        if (h < 0) throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
        v = (v << 4) | static_cast<uint64_t>(h);
    }
    return v;
}
} // namespace

TGUID AnsiToGUID(std::string_view text)
{
    TGUID g{};
    if (text.empty()) return g;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
    g.D1 = static_cast<uint32_t>(ParseHex(text, 1, 8));
    g.D2 = static_cast<uint16_t>(ParseHex(text, 10, 4));
    g.D3 = static_cast<uint16_t>(ParseHex(text, 15, 4));
    g.D4[0] = static_cast<uint8_t>(ParseHex(text, 20, 2));
    g.D4[1] = static_cast<uint8_t>(ParseHex(text, 22, 2));
    // The last group starts at 25, after the dash at 24. Its six pairs sit at 25, 27 and so on to
    // 35, just before the closing brace at 37.
    for (int i = 0; i < 6; ++i)
        g.D4[2 + i] = static_cast<uint8_t>(ParseHex(text, 25 + 2 * i, 2));
    return g;
}

// ---------------------------------------------------------------------------

uint32_t GetTick()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits, so that only the final cast wraps. Compare ticks by unsigned
    // subtraction, not by size.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void InitFPS(TLxFPS& meter)
{
    meter.LastFPS = 0;
    meter.nCount = 0;
    meter.LastUpdate = GetTick();
}

double UpdateFPS(int32_t frames, TLxFPS& meter)
{
    return UpdateFPS(frames, meter, GetTick());
}

// The window closes on the first call more than 1000 ms after it began, and its raw count becomes
// the rate, not divided by the elapsed time. With 25 frames counted since tick 0, a call with 1
// frame at tick 1040 returns 25 and starts a new window holding 1. The unsigned difference
// survives tick wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
double UpdateFPS(int32_t frames, TLxFPS& meter, uint32_t now)
{
    if (frames < 0) {
        // Frames taken back lower both the last rate and the current count, neither below zero,
        // and restart the window.
        meter.LastFPS = std::max(0.0, meter.LastFPS + frames);
        meter.nCount = std::max<int32_t>(0, meter.nCount + frames);
        meter.LastUpdate = now;
    } else if (static_cast<uint32_t>(now - meter.LastUpdate) > 1000u) {
        meter.LastFPS = meter.nCount;
        meter.nCount = frames;
        meter.LastUpdate = now;
    } else {
        meter.nCount += frames;
    }
    return meter.LastFPS;
}

// ---------------------------------------------------------------------------

TLxLibHandle TryLoadLibrary(const std::string& fileName) noexcept
{
    try {
        if (fileName.empty()) return nullptr;
        // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL
        // keeps the library's symbols from resolving those of libraries loaded later.
        return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    } catch (...) {
        return nullptr;
    }
}

void* GetLibraryProc(TLxLibHandle handle, const char* entryName) noexcept
{
    // On Linux a null handle means RTLD_DEFAULT to dlsym, which would search the whole process
    // instead of failing.
    if (!handle || !entryName) return nullptr;
    return dlsym(handle, entryName);
}

bool FreeLibraryHandle(TLxLibHandle handle) noexcept
{
    if (!handle) return false;
    return dlclose(handle) == 0;
}

// ---------------------------------------------------------------------------

namespace {
std::mutex gStyleLock;                    // guards gStyleHook
std::function<TColor(TColor)> gStyleHook; // set by the view layer on the main thread
} // namespace

TColor StyledColor(TColor color)
{
    std::function<TColor(TColor)> hook;
    {
        std::lock_guard<std::mutex> lock(gStyleLock);
        // Copied under the lock and called outside it, so the hook may itself use these functions,
        // and replacing it elsewhere does not destroy the one running.
        hook = gStyleHook;
    }
    return hook ? hook(color) : color;
}

// An empty function removes the styling, and StyledColor then returns its argument.
void SetStyledColorHook(std::function<TColor(TColor)> hook)
{
    std::lock_guard<std::mutex> lock(gStyleLock);
    gStyleHook = std::move(hook);
}
