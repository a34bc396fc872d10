// Small text routines of address composition and camera replies: values of
// XML-like tags and of key=value pairs, query encoding for composed addresses,
// and the per-make texts of picture sizes and qualities.
#pragma once

#include "lx/core/LxType.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "<tag>" and "</tag>" both occur (letter case ignored).
bool HasTag(std::string_view Text, std::string_view Tag);
// The text between the first "<tag>" (letter case ignored) and the first
// following "</tag>" (letter case as asked); one enclosing pair of "'" removed
// from a value longer than one character; then DecodeURL. Empty when missing.
std::string GetTagValue(std::string_view Text, std::string_view Tag);
// The same value, found by deleting the text around it.
std::string CutTagValue(std::string_view Text, std::string_view Tag);
// The value as an integer; 0 when missing or not a number.
int GetTagInt(std::string_view Text, std::string_view Tag);
// 0 for "no", 1 for "yes", else GetTagInt.
int GetTagBool(std::string_view Text, std::string_view Tag);

// "key=" occurs (letter case ignored).
bool HasKey(std::string_view Text, std::string_view Key);
// The text after the first "key=" up to the next ";", or without one up to the
// next line feed (empty when neither follows); one enclosing pair of "'"
// removed from a value longer than one character.
std::string GetKeyValue(std::string_view Text, std::string_view Key);
std::string CutKeyValue(std::string_view Text, std::string_view Key);
int GetKeyInt(std::string_view Text, std::string_view Key);
int GetKeyBool(std::string_view Text, std::string_view Key);

// RFC 3986 percent-encoding of the bytes of Text: unreserved characters
// (letters, digits, "-", ".", "_", "~") stay, every other byte becomes "%hh".
std::string PercentEncode(std::string_view Text);
// "name=value&name=value" with every name and value percent-encoded.
std::string QueryText(const std::vector<std::pair<std::string, std::string>>& Fields);

// Foscam picture size codes: lxDefault empty, 160x120 "2", 320x240 "8",
// 1024x768 "64", 1280x720 "128", 1900x1280 "256", anything else "32".
std::string FoscamResolutionCode(TLxVideoResolution Resolution);
// Panasonic: "Motion", "Clarity" or "Standard".
std::string QualityText(TLxQualityType Quality);
// Axis compression: "100", "30" or "50".
std::string CompressionText(TLxQualityType Quality);
