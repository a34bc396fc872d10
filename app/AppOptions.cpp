/*
 * Turns the command line into a TAppOptions and writes the help text, both from one table of
 * options. ParseAppOptions builds the getopt array from the table, stores each value as it meets
 * it, and checks the rules between options after the loop, where the order they were typed in no
 * longer matters. AppUsage walks the same table, and SplitAddressCredentials is a separate helper
 * that needs no options.
 */
#include "AppOptions.h"
#include "Detect.h"
#include "LocalAddress.h"

#include "lx/net/LxAddress.h"

#include "lx/net/LxInetUtils.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

namespace {

// The values getopt_long returns for the options. They start at 1000, above the character codes,
// so they cannot be mistaken for the '?' it returns on an error, and the parser can tell an option
// by c >= optCam1. optCam1 must stay the smallest.
enum OptionId
{
    optCam1 = 1000,
    optCam2,
    optNoFFMpeg,
    optSystemFFMpeg,
    optRender,
    optProbe,
    optSeconds,
    optSnapshot,
    optUser,
    optPassword,
    optHelp,
    optVersion,
    optVerbose,
    optServe,
    optServeCam,
    optDetect,
    optMakes,
    optFormat,
    optGStreamer,
    optSecretFile
};

// Every option the parser accepts is a row here; --help and the getopt table
// are both made from it, so an option cannot be accepted undocumented.
// Sections print in the order of their first row.
const std::vector<TAppOptionInfo>& Table()
{
    // Built on the first call and kept for the program's life, so references to it and pointers
    // into its strings stay valid.
    static const std::vector<TAppOptionInfo> rows = {
        {"cam1", "URL", "Window", "address of Cam 1 for this run (else the one set in the window)", optCam1},
        {"cam2", "URL", "Window", "address of Cam 2 for this run (else the one set in the window)", optCam2},
        {"render", "MODE", "Window",
         "drawing back-end of the view: software, opengl, direct or auto (default software)", optRender},
        {"verbose", "", "Window", "print the time from each button press to its first picture", optVerbose},
        {"probe", "URL", "Probe", "play URL without a window and print one JSON line", optProbe},
        {"seconds", "N", "Probe", "how long the probe plays (default 5)", optSeconds},
        {"snapshot", "FILE", "Probe", "save the probe's last picture as a BMP file", optSnapshot},
        {"user", "NAME", "Probe", "user name for the probed camera", optUser},
        {"password", "TEXT", "Probe", "password for the probed camera (never printed)", optPassword},
        {"serve", "[HOST:]PORT", "Serve",
         "serve the camera of --cam to lx:// receivers without a window (host 127.0.0.1 by default)",
         optServe},
        {"cam", "URL", "Serve", "address of the camera that --serve serves", optServeCam},
        {"secret-file", "FILE", "Serve",
         "shared secret of the lx:// link (the file's first line), for --serve and lx:// addresses",
         optSecretFile},
        {"detect", "HOST[:PORT]", "Detect",
         "find the camera at HOST among the known makes' addresses and print one JSON line", optDetect},
        {"makes", "LIST", "Detect", "makes to try, such as axis,foscam (default every make)", optMakes},
        {"format", "FORMAT", "Detect", "mjpeg or h264 (default mjpeg), also for make:// addresses",
         optFormat},
        {"no-ffmpeg", "", "Common", "play as if the FFmpeg libraries were absent", optNoFFMpeg},
        {"system-ffmpeg", "", "Common",
         "play through the system's FFmpeg even where a private build lies beside the program",
         optSystemFFMpeg},
        {"gstreamer", "", "Common", "play rtsp:// and http:// addresses through GStreamer instead of FFmpeg",
         optGStreamer},
        {"help", "", "Common", "show this help and exit", optHelp},
        {"version", "", "Common", "print the version and exit", optVersion},
    };
    return rows;
}

// The names are pointers into the table's own strings, not copies, so row must stay a reference: a
// copied row would leave them dangling after its turn of the loop. A row with an empty Argument
// becomes a switch, the others demand a value.
std::vector<option> LongOptions()
{
    std::vector<option> v;
    for (const TAppOptionInfo& row : Table())
        v.push_back(
            {row.Name.c_str(), row.Argument.empty() ? no_argument : required_argument, nullptr, row.Id});
    // getopt_long finds the end of the array by this row of zeros.
    v.push_back({nullptr, 0, nullptr, 0});
    return v;
}

// Reads the whole text as a number above 0 and up to 86400, and leaves value alone on failure. For
// "5s" strtod stops at the s, so *end is not the terminator and the text is refused; for an empty
// text end equals text.
bool ParseSeconds(const char* text, double& value)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // Written as !(v > 0) and not as v <= 0 so that "nan", which strtod accepts, fails too; "inf"
    // fails the upper bound.
    if (errno != 0 || end == text || *end != '\0' || !(v > 0) || v > 86400) return false;
    value = v;
    return true;
}

} // namespace

// args[0] must be the program's name, because getopt_long starts reading after it. Values go into
// o as they are met, so o may be partly filled when false comes back. For an option given twice
// the later value stays.
bool ParseAppOptions(const std::vector<std::string>& args, TAppOptions& o, std::string& Error)
{
    // getopt_long wants mutable C strings and keeps global state: copy and reset.
    std::vector<std::unique_ptr<char[]>> store;
    // These pointers lead into the buffers that store owns. A growing store moves its unique_ptr
    // objects but not the buffers, so pointers taken earlier stay good. optarg points into them as
    // well, which is why its text is copied into o.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        store.push_back(std::make_unique<char[]>(a.size() + 1));
        a.copy(store.back().get(), a.size());
        store.back()[a.size()] = '\0';
        argv.push_back(store.back().get());
    }
    argv.push_back(nullptr);
    // For glibc, 0 makes the scan start afresh, so the function can be called more than once in a
    // process. opterr = 0 keeps getopt_long from printing its own messages, as the cause goes to
    // Error.
    optind = 0;
    opterr = 0;

    const std::vector<option> longOptions = LongOptions();
    bool probeOnly = false; // options that only the probe takes
    // Tells an option given with an empty value from one that was not given, since both leave an
    // empty string in o. The names come from the table, so a shortened form that getopt_long
    // accepts, such as --det, is recorded as --detect.
    std::set<std::string> givenOptions;
    for (;;) {
        int index = 0;
        const int c = getopt_long(static_cast<int>(args.size()), argv.data(), "", longOptions.data(), &index);
        if (c == -1) break;
        if (c >= optCam1)
            givenOptions.insert(std::string("--") + longOptions[static_cast<size_t>(index)].name);
        switch (c) {
        case optCam1:
            o.Cam1 = optarg;
            break;
        case optCam2:
            o.Cam2 = optarg;
            break;
        case optNoFFMpeg:
            o.NoFFMpeg = true;
            break;
        case optSystemFFMpeg:
            o.SystemFFMpeg = true;
            break;
        case optGStreamer:
            o.GStreamer = true;
            break;
        case optRender:
            o.Render = optarg;
            if (o.Render != "software" && o.Render != "opengl" && o.Render != "direct" &&
                o.Render != "auto") {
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
            // --user and --password do not set this flag, as detection and make addresses use them
            // too.
            probeOnly = true;
            break;
        case optUser:
            o.User = optarg;
            break;
        case optPassword:
            o.Password = optarg;
            break;
        // The flag alone is set and the loop goes on, so a bad option after --help still makes the
        // call fail.
        case optHelp:
            o.Help = true;
            break;
        case optVersion:
            o.Version = true;
            break;
        case optVerbose:
            o.Verbose = true;
            break;
        case optServe:
            o.Serve = optarg;
            break;
        case optServeCam:
            o.ServeCam = optarg;
            break;
        case optSecretFile:
            o.SecretFile = optarg;
            break;
        case optDetect:
            o.Detect = true;
            o.DetectHost = optarg;
            break;
        case optMakes:
            o.Makes = optarg;
            break;
        case optFormat: {
            TLxVideoFormat format;
            o.Format = optarg;
            if (!ParseVideoFormat(o.Format, format)) {
                Error = "--format takes mjpeg or h264";
                return false;
            }
            break;
        }
        default: {
            const int bad = optind - 1;
            const std::string arg = bad >= 0 && bad < static_cast<int>(args.size()) ? args[bad] : "";
            Error = "unknown or incomplete option '" + arg + "'";
            return false;
        }
        }
    }
    // An empty value would silently stand for the default or for nothing.
    for (const auto& [given, name] : {std::pair{&o.Cam1, "--cam1"},
                                      {&o.Cam2, "--cam2"},
                                      {&o.ServeCam, "--cam"},
                                      {&o.Serve, "--serve"},
                                      {&o.DetectHost, "--detect"},
                                      {&o.SecretFile, "--secret-file"}}) {
        // The first pair of the list is spelled out to fix the element type that the other braces
        // convert to. --probe is not in the list because its case already refuses an empty
        // address.
        if (given->empty() && givenOptions.count(name)) {
            Error = std::string(name) + " needs a value, not an empty text";
            return false;
        }
    }
    if (optind < static_cast<int>(args.size())) {
        Error = "unexpected argument '" + args[optind] + "'";
        return false;
    }
    // A local source's address must be complete before anything plays.
    for (const std::string* address : {&o.Cam1, &o.Cam2, &o.ProbeURL}) {
        TLocalAddress local;
        if (ParseLocalAddress(*address, local, Error) && !Error.empty()) return false;
    }
    if (probeOnly && !o.Probe) {
        Error = "--seconds and --snapshot go with --probe";
        return false;
    }
    if (!o.Makes.empty() && !o.Detect) {
        Error = "--makes goes with --detect";
        return false;
    }
    // host, port and makes are thrown away: this is a check before anything starts, and
    // RunDetectCommand parses the same texts again.
    if (o.Detect) {
        std::string host;
        uint16_t port = 0;
        TLxCameraTypes makes;
        if (!ParseHostPort(o.DetectHost, host, port)) {
            Error = "--detect takes HOST or HOST:PORT";
            return false;
        }
        if (!o.Makes.empty() && !ParseMakes(o.Makes, makes, Error)) return false;
    }
    if (o.Serve.empty() != o.ServeCam.empty()) {
        Error = "--serve and --cam go together";
        return false;
    }
    return true;
}

const std::vector<TAppOptionInfo>& AppOptionTable()
{
    return Table();
}

std::string AppUsage(const std::string& Program)
{
    std::string text = "Usage: " + Program + " [OPTION]...\n";
    text += "       " + Program + " --probe URL [OPTION]...\n";
    text += "       " + Program + " --serve [HOST:]PORT --cam URL\n";
    text += "       " + Program + " --detect HOST[:PORT] [--makes LIST] [--format mjpeg|h264]\n";
    text += "\n"
            "Shows live video and switches it between two stream addresses with the buttons\n"
            "Cam 1 and Cam 2. Addresses may carry user:password@; the password is never shown.\n"
            "A right click on a button sets its camera; the addresses set so are remembered in\n"
            "~/.config/feedtoggle/, their passwords only in the desktop's secret store.\n"
            "The probe plays one address without a window and prints url, frames, fps,\n"
            "first_frame_ms, width, height, status, error and ffmpeg (where the FFmpeg\n"
            "libraries came from: \"system\" or a private build's folder) as JSON; it exits\n"
            "with 0 when a picture arrived, 1 when none did and 2 for bad arguments.\n"
            "The program plays through the system's FFmpeg, held to a camera viewer's\n"
            "protocols, formats and decoders.\n"
            "Addresses lx://HOST:PORT watch a camera that another FeedToggle serves with\n"
            "--serve, which prints one JSON line per receiver that connects or leaves.\n"
            "--cam1 and --cam2 also take make://HOST[:PORT] (such as axis://192.0.2.10): the\n"
            "address is composed from the make's rules or found among its known addresses.\n"
            "--detect prints found, url (password masked), make, models and ms as JSON; it\n"
            "exits with 0 when a camera was found, 1 when none was and 2 for bad arguments.\n"
            "--cam1, --cam2 and --probe also take local sources: file:PATH (or the path of\n"
            "an existing file) plays a media file, desktop: the whole screen,\n"
            "desktop:X,Y,W,H a rectangle of it and v4l2:/dev/videoN a web camera.\n";
    constexpr size_t column = 22;
    std::vector<std::string> sections;
    for (const TAppOptionInfo& row : Table())
        if (std::find(sections.begin(), sections.end(), row.Section) == sections.end())
            sections.push_back(row.Section);
    for (const std::string& section : sections) {
        text += "\n" + section + ":\n";
        for (const TAppOptionInfo& row : Table()) {
            if (row.Section != section) continue;
            std::string left = "  --" + row.Name + (row.Argument.empty() ? "" : " " + row.Argument);
            // Help starts after 22 characters, with at least two blanks before it. "  --cam1 URL"
            // has 12 characters and gets 10 blanks; "  --serve [HOST:]PORT" has 21, and 22 < 22
            // fails, so its help goes on the next line after 22 blanks.
            left += left.size() + 1 < column ? std::string(column - left.size(), ' ')
                                             : "\n" + std::string(column, ' ');
            text += left + row.Help + "\n";
        }
    }
    return text;
}

// Text without "://", such as a file path, is returned before credentials are looked for, so an @
// in a path is not taken for a login. In both early returns URL is the address as given and
// HasCredentials stays false.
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
