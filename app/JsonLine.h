// The one writer of the JSON lines the program prints (probe, detection,
// serving): every string escaped, key order as built.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

using TJsonLine = nlohmann::ordered_json;

// One line of JSON without a line break. Bytes that are not UTF-8 (a path or an
// address typed in another encoding) become U+FFFD instead of failing the line.
inline std::string JsonText(const TJsonLine& Line)
{
    return Line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
