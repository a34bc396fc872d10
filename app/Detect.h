// Camera detection without a window (feedtoggle --detect), and the addresses
// make://HOST[:PORT] that name a camera by its make: composed from the make's
// rules, or detected among the make's known addresses.
#pragma once

#include "lx/core/LxType.h"

#include <cstdint>
#include <string>

struct TDetectSettings
{
    std::string Host;
    uint16_t Port = 0; // HTTP port (RTSP port with lxvfH264); 0: the default
    TLxCameraTypes Makes = TLxCameraTypes::All();
    TLxVideoFormat Format = TLxVideoFormat::lxvfMJPEG;
    std::string User;
    std::string Password;
};

struct TDetectResult
{
    bool Found = false;
    std::string URL; // as found, password in the clear
    TLxCameraTypes Devices;
    std::string Models;
    uint32_t Ms = 0;
};

// "axis,foscam": make names of TLxCameraType without their prefix, any letter
// case. False with a message for an unknown or empty name.
bool ParseMakes(const std::string& List, TLxCameraTypes& Makes, std::string& Error);
// "mjpeg" or "h264".
bool ParseVideoFormat(const std::string& Name, TLxVideoFormat& Format);
// "HOST", "HOST:PORT" (port 1..65535), "[V6]:PORT" or a bare IPv6 literal.
bool ParseHostPort(const std::string& Text, std::string& Host, uint16_t& Port);
// True when Scheme names a make ("axis" for "axis://HOST"), any letter case.
bool IsMakeScheme(const std::string& Scheme);
// The make of a "make://HOST[:PORT]" address; false for other addresses.
bool ParseMakeAddress(const std::string& Address, TLxCameraType& Make, std::string& Host, uint16_t& Port);
// The same with the credentials of its user-info (percent-decoded; empty without).
bool ParseMakeAddress(const std::string& Address, TLxCameraType& Make, std::string& Host, uint16_t& Port,
                      std::string& User, std::string& Password);

// Runs detection on the calling (main) thread and waits for its end.
TDetectResult RunDetect(const TDetectSettings& Settings);
// One JSON line: found, url (password masked), make, models, ms.
std::string DetectResultJson(const TDetectResult& Result, const TDetectSettings& Settings);

// A playable address for a make:// address (credentials percent-encoded in its
// user-info), composed when the make has rules for the format, else detected;
// empty when nothing was found. Other addresses come back unchanged.
std::string ResolveMakeAddress(const std::string& Address, const std::string& User,
                               const std::string& Password, TLxVideoFormat Format);

struct TAppOptions;
// feedtoggle --detect: prints the JSON line; 0 found, 1 not found.
int RunDetectCommand(const TAppOptions& Options);
// Cam1, Cam2 and the probe's address given as make:// addresses become playable
// ones; false with a message when one leads nowhere.
bool ResolveCamOptions(TAppOptions& Options, std::string& Error);
