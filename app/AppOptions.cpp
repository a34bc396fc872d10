#include "AppOptions.h"

#include "lx/net/LxAddress.h"

#include "lx/net/LxInetUtils.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

const char* const DefaultCam1 = "rtmp://127.0.0.1:1935/live/demo";
const char* const DefaultCam2 = "http://127.0.0.1:8080/mjpg/video.mjpg";

namespace {

enum OptionId
{
    optCam1 = 1000,
    optCam2,
    optNoFFMpeg,
    optRender,
    optProbe,
    optSeconds,
    optSnapshot,
    optUser,
    optPassword,
    optHelp,
    optVersion,
    optVerbose
};

const option LongOptions[] = {
    {"cam1", required_argument, nullptr, optCam1},
    {"cam2", required_argument, nullptr, optCam2},
    {"no-ffmpeg", no_argument, nullptr, optNoFFMpeg},
    {"render", required_argument, nullptr, optRender},
    {"probe", required_argument, nullptr, optProbe},
    {"seconds", required_argument, nullptr, optSeconds},
    {"snapshot", required_argument, nullptr, optSnapshot},
    {"user", required_argument, nullptr, optUser},
    {"password", required_argument, nullptr, optPassword},
    {"help", no_argument, nullptr, optHelp},
    {"version", no_argument, nullptr, optVersion},
    {"verbose", no_argument, nullptr, optVerbose},
    {nullptr, 0, nullptr, 0},
};

bool ParseSeconds(const char* text, double& value)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v > 0) || v > 86400) return false;
    value = v;
    return true;
}

} // namespace

bool ParseAppOptions(const std::vector<std::string>& args, TAppOptions& o, std::string& Error)
{
    // getopt_long wants mutable C strings and keeps global state: copy and reset.
    std::vector<std::unique_ptr<char[]>> store;
    std::vector<char*> argv;
    for (const std::string& a : args) {
        store.push_back(std::make_unique<char[]>(a.size() + 1));
        a.copy(store.back().get(), a.size());
        store.back()[a.size()] = '\0';
        argv.push_back(store.back().get());
    }
    argv.push_back(nullptr);
    optind = 0;
    opterr = 0;

    bool probeOnly = false; // options that only the probe takes
    for (;;) {
        int index = 0;
        const int c = getopt_long(static_cast<int>(args.size()), argv.data(), "", LongOptions, &index);
        if (c == -1) break;
        switch (c) {
        case optCam1: o.Cam1 = optarg; break;
        case optCam2: o.Cam2 = optarg; break;
        case optNoFFMpeg: o.NoFFMpeg = true; break;
        case optRender:
            o.Render = optarg;
            if (o.Render != "software" && o.Render != "opengl" && o.Render != "direct" && o.Render != "auto") {
                Error = "--render takes software, opengl, direct or auto";
                return false;
            }
            break;
        case optProbe:
            o.Probe = true;
            o.ProbeURL = optarg;
            if (o.ProbeURL.empty()) {
                Error = "--probe needs an address";
                return false;
            }
            break;
        case optSeconds:
            if (!ParseSeconds(optarg, o.Seconds)) {
                Error = "--seconds takes a positive number of seconds";
                return false;
            }
            probeOnly = true;
            break;
        case optSnapshot:
            o.Snapshot = optarg;
            probeOnly = true;
            break;
        case optUser: o.User = optarg; break;
        case optPassword: o.Password = optarg; break;
        case optHelp: o.Help = true; break;
        case optVersion: o.Version = true; break;
        case optVerbose: o.Verbose = true; break;
        default: {
            const int bad = optind - 1;
            const std::string arg = bad >= 0 && bad < static_cast<int>(args.size()) ? args[bad] : "";
            Error = "unknown or incomplete option '" + arg + "'";
            return false;
        }
        }
    }
    if (optind < static_cast<int>(args.size())) {
        Error = "unexpected argument '" + args[optind] + "'";
        return false;
    }
    if (probeOnly && !o.Probe) {
        Error = "--seconds and --snapshot go with --probe";
        return false;
    }
    return true;
}

std::string AppUsage(const std::string& Program)
{
    return "Usage: " + Program + " [--cam1 URL] [--cam2 URL] [--render software|opengl|direct|auto] [--no-ffmpeg] [--verbose]\n"
           "       " + Program + " --probe URL [--seconds N] [--snapshot FILE.bmp] [--user U --password P] [--no-ffmpeg]\n"
           "       " + Program + " --help | --version\n"
           "\n"
           "Shows live video and switches it between two stream addresses with the buttons\n"
           "Cam 1 and Cam 2. Addresses may carry user:password@; the password is never shown.\n"
           "\n"
           "  --cam1 URL      address of Cam 1 (default " + std::string(DefaultCam1) + ")\n"
           "  --cam2 URL      address of Cam 2 (default " + std::string(DefaultCam2) + ")\n"
           "  --render MODE   drawing back-end of the view (default auto)\n"
           "  --no-ffmpeg     play as if the FFmpeg libraries were absent\n"
           "  --verbose       print the time from each button press to its first picture\n"
           "  --probe URL     play URL without a window and print one JSON line\n"
           "  --seconds N     how long the probe plays (default 5)\n"
           "  --snapshot FILE save the probe's last picture as a BMP file\n"
           "  --user U, --password P  credentials for the probe\n";
}

TAddressCredentials SplitAddressCredentials(const std::string& Address)
{
    TAddressCredentials r;
    r.URL = Address;
    if (Address.find("://") == std::string::npos) return r;
    if (!AddressCredentials(Address, r.User, r.Password)) return r;
    r.URL = StripUserInfo(Address);
    r.HasCredentials = true;
    return r;
}
