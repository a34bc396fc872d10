// The vocabulary of the streaming protocol between senders and receivers: markers,
// media type bits, the command parameter types, the send types and the bounds that
// every reader of outside bytes applies.
#pragma once

#include "lx/core/LxType.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

LX_ENUM(TLxParamType, lxptNone, lxptString, lxptInteger, lxptFloat, lxptDateTime, lxptBin, lxptBoolean);
LX_ENUM(TLxMSendType, lxmvstStream, lxmvstOnlyCurrentData);

// Markers that open the protocol's units.
inline constexpr std::string_view cLxMarkHeader = "hmHT";
inline constexpr std::string_view cLxMarkHeaderRecv = "hmHU";
inline constexpr std::string_view cLxMarkData = "mdBD";
inline constexpr std::string_view cLxMarkPartBegin = "mcBD";
inline constexpr std::string_view cLxMarkPartEnd = "mcED";
inline constexpr std::string_view cLxMarkConNull = "CON_NULL";
inline constexpr std::string_view cLxMarkSessionNone = "hmSN";
inline constexpr std::string_view cLxMarkSessionBegin = "hmSB";
inline constexpr std::string_view cLxMarkSessionEnd = "hmSE";
inline constexpr std::string_view cLxMarkSessionData = "hmSD";
inline constexpr std::string_view cLxMarkMediaInfoBegin = "DMIB";
inline constexpr std::string_view cLxMarkMediaInfoEnd = "DMIE";

// Media type bits: the low five bits of a data packet's flags.
inline constexpr uint16_t cLxMediaBitVideo = 1;
inline constexpr uint16_t cLxMediaBitAudio = 2;
inline constexpr uint16_t cLxMediaBitUserData = 4;
inline constexpr uint16_t cLxMediaBitCmdData = 8;
inline constexpr uint16_t cLxMediaBitFileData = 16;
inline constexpr uint16_t cLxMediaBitsMask = 0x1F;

// Further flags of a data packet.
inline constexpr uint16_t cLxFlagGUIDFrom = 0x100;
inline constexpr uint16_t cLxFlagGUIDTo = 0x200;
inline constexpr uint16_t cLxFlagGUIDGroup = 0x400;
inline constexpr uint16_t cLxFlagCompressFully = 0x800;
inline constexpr uint16_t cLxFlagCompressParts = 0x1000;

// The send buffer's bounds and default.
inline constexpr int cLxMaxSendBuffer = 131072;
inline constexpr int cLxDefaultSendBuffer = 8192;
// A compressed part's length is a signed 16-bit field.
inline constexpr int cLxMaxPartBytes = 32767;
// Largest piece of media a receiver accepts, before and after inflation: a larger
// announced length or inflated output is a bad piece, never an allocation.
inline constexpr int64_t cLxMaxPieceBytes = int64_t{64} << 20;

inline constexpr uint16_t cLxDefaultReceiverPort = 7777;

// Media type bit of a media type and back (0 / none when not exactly one bit).
uint16_t MediaTypeToBit(TLxMediaType t);
bool MediaBitToType(uint16_t bit, TLxMediaType& t);
