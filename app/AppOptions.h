// Command line of FeedToggle: the two addresses, the probe and the switches.
#pragma once

#include <string>
#include <vector>

struct TAppOptions
{
    std::string Cam1;
    std::string Cam2;
    bool NoFFMpeg = false;
    bool SystemFFMpeg = false; // the system's FFmpeg even when the program ships its own
    bool GStreamer = false; // network addresses through GStreamer instead of FFmpeg
    std::string Render = "software"; // software | opengl | direct | auto

    // Headless probe of one address.
    bool Probe = false;
    std::string ProbeURL;
    double Seconds = 5;
    std::string Snapshot;
    std::string User;
    std::string Password;

    // Serving a camera to lx:// receivers without a window.
    std::string Serve; // [HOST:]PORT
    std::string ServeCam;
    // The lx:// link's shared secret (the file's first line): --serve proves it to
    // receivers and asks them to; the probe and the window prove it to a sender.
    std::string SecretFile;

    // Detecting a camera without a window.
    bool Detect = false;
    std::string DetectHost;       // HOST[:PORT]
    std::string Makes;            // such as "axis,foscam"; empty: every make
    std::string Format = "mjpeg"; // mjpeg | h264, also for make:// addresses

    bool Verbose = false; // the window reports each switch's first picture on stdout
    bool Help = false;
    bool Version = false;
};

// Parses argv. On bad arguments returns false with a message in Error.
bool ParseAppOptions(const std::vector<std::string>& args, TAppOptions& Options, std::string& Error);

// One row of the option table: the parser accepts exactly these long options.
struct TAppOptionInfo
{
    std::string Name;     // without "--"
    std::string Argument; // its value's placeholder in --help; empty for a switch
    std::string Section;  // heading it is listed under in --help
    std::string Help;     // one line
    int Id;
};
const std::vector<TAppOptionInfo>& AppOptionTable();

std::string AppUsage(const std::string& Program);

// An address split into itself without "user:password@" and its credentials
// (percent-decoded). Addresses without credentials come back unchanged.
struct TAddressCredentials
{
    std::string URL;
    std::string User;
    std::string Password;
    bool HasCredentials = false;
};
TAddressCredentials SplitAddressCredentials(const std::string& Address);
