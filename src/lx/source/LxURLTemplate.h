#pragma once
// Address templates: IPADDRESS and bracketed placeholders filled from a
// camera's settings.

#include <cstdint>
#include <string>

#include "lx/core/LxType.h"

class TLxCamera;

// The camera settings a template reads; taken as one copy so that a reader
// thread expands without touching the component while the user edits it.
struct TLxURLTemplateSettings
{
    std::string CameraHost;
    uint16_t CameraPort = 0;
    uint16_t RTSPPort = 0;
    TLxVideoResolution VideoResolution = TLxVideoResolution::lxDefault;
    uint16_t CameraChannel = 1;
    int FramePerSecInt = 25;
    std::string UserName;
    std::string UserPassword;
};

// Replaces every occurrence of Pattern in Text, ignoring letter case (ASCII).
std::string ReplaceTextNoCase(const std::string& Text, const std::string& Pattern,
                              const std::string& Replacement);

std::string ExpandURLTemplate(const TLxURLTemplateSettings& Settings, const std::string& Template);
std::string ExpandURLTemplate(const TLxCamera& Camera, const std::string& Template);
