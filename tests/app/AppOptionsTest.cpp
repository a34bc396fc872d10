#include "AppOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

struct OptionCase
{
    std::vector<std::string> Args;
    bool Ok;
};

class AppOptionsCases : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P(AppOptionsCases, AcceptsOrRejects)
{
    TAppOptions o;
    std::string error;
    std::vector<std::string> args = {"feedtoggle"};
    args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
    EXPECT_EQ(ParseAppOptions(args, o, error), GetParam().Ok) << error;
    if (!GetParam().Ok) {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, AppOptionsCases,
    ::testing::Values(OptionCase{{}, true}, OptionCase{{"--cam1", "rtmp://h/live/a", "--cam2", "http://c/mjpg/video.mjpg"}, true},
                      OptionCase{{"--render", "opengl"}, true}, OptionCase{{"--render", "gdi"}, false},
                      OptionCase{{"--probe", "http://h/"}, true},
                      OptionCase{{"--probe", "http://h/", "--seconds", "2.5", "--snapshot", "/tmp/x.bmp"}, true},
                      OptionCase{{"--probe", "http://h/", "--seconds", "0"}, false},
                      OptionCase{{"--probe", "http://h/", "--seconds", "abc"}, false},
                      OptionCase{{"--seconds", "3"}, false}, OptionCase{{"--probe"}, false},
                      OptionCase{{"--bogus"}, false}, OptionCase{{"stray"}, false},
                      OptionCase{{"--cam1"}, false}));

TEST(AppOptions, ReadsEveryValue)
{
    TAppOptions o;
    std::string error;
    ASSERT_TRUE(ParseAppOptions({"feedtoggle", "--probe", "rtsp://h/s", "--seconds", "7", "--snapshot", "s.bmp",
                                 "--user", "u", "--password", "p", "--no-ffmpeg"},
                                o, error))
        << error;
    EXPECT_TRUE(o.Probe);
    EXPECT_EQ(o.ProbeURL, "rtsp://h/s");
    EXPECT_DOUBLE_EQ(o.Seconds, 7);
    EXPECT_EQ(o.Snapshot, "s.bmp");
    EXPECT_EQ(o.User, "u");
    EXPECT_EQ(o.Password, "p");
    EXPECT_TRUE(o.NoFFMpeg);
}

TEST(AppOptions, ParsesTwiceInOneProcess)
{
    // getopt keeps global state; a second parse must start afresh.
    for (int i = 0; i < 2; ++i) {
        TAppOptions o;
        std::string error;
        ASSERT_TRUE(ParseAppOptions({"feedtoggle", "--cam2", "http://x/"}, o, error)) << error;
        EXPECT_EQ(o.Cam2, "http://x/");
    }
}

// Each option the parser accepts is listed in --help with its value's
// placeholder, and nothing else is: a new option cannot go undocumented.
TEST(AppOptions, HelpListsExactlyTheAcceptedOptions)
{
    const std::string help = AppUsage("feedtoggle");
    for (const TAppOptionInfo& row : AppOptionTable()) {
        // "  --name ARG", then its help after spaces or on the next line.
        const std::string shown = "\n  --" + row.Name + (row.Argument.empty() ? "" : " " + row.Argument);
        EXPECT_FALSE(row.Help.empty()) << row.Name;
        bool listed = false;
        for (size_t at = help.find(shown); at != std::string::npos && !listed;
             at = help.find(shown, at + 1)) {
            const size_t end = at + shown.size();
            const size_t text = help.find_first_not_of(" \n", end);
            listed = end < help.size() && (help[end] == ' ' || help[end] == '\n') &&
                     text != std::string::npos && help.compare(text, row.Help.size(), row.Help) == 0;
        }
        EXPECT_TRUE(listed) << shown.substr(1) << " with its help is not in --help";

        // Accepted: whatever the parser says about the value, it knows the name.
        std::vector<std::string> args = {"feedtoggle", "--" + row.Name};
        if (!row.Argument.empty()) args.push_back("x");
        TAppOptions o;
        std::string error;
        ParseAppOptions(args, o, error);
        EXPECT_EQ(error.find("unknown"), std::string::npos) << row.Name << ": " << error;
    }

    // Every "--name" that --help shows is a row of the table.
    size_t at = 0;
    while ((at = help.find("--", at)) != std::string::npos) {
        size_t end = at + 2;
        while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        const std::string name = help.substr(at + 2, end - at - 2);
        at = end;
        const auto& table = AppOptionTable();
        EXPECT_TRUE(
            std::any_of(table.begin(), table.end(), [&](const TAppOptionInfo& r) { return r.Name == name; }))
            << "--" << name << " in --help but not accepted";
    }
}

struct CredentialCase
{
    std::string Address, URL, User, Password;
    bool Has;
};

TEST(AddressCredentials, SplitsUserPartOff)
{
    const CredentialCase cases[] = {
        {"http://cam/mjpg/video.mjpg", "http://cam/mjpg/video.mjpg", "", "", false},
        {"http://admin:secret@cam:8080/mjpg/video.mjpg", "http://cam:8080/mjpg/video.mjpg", "admin", "secret", true},
        {"rtmp://u:p%40ss@host:1935/live/s", "rtmp://host:1935/live/s", "u", "p@ss", true},
        {"rtsp://u:pa@ss@host/stream", "rtsp://host/stream", "u", "pa@ss", true},
        {"http://onlyuser@cam/", "http://cam/", "onlyuser", "", true},
        {"http://cam/path?mail=a@b", "http://cam/path?mail=a@b", "", "", false},
        // Typed as they are: "/" and "+" stay part of the password.
        {"http://admin:pa/ss+1@cam/v", "http://cam/v", "admin", "pa/ss+1", true},
        {"not an address", "not an address", "", "", false},
    };
    for (const auto& c : cases) {
        const TAddressCredentials r = SplitAddressCredentials(c.Address);
        EXPECT_EQ(r.URL, c.URL) << c.Address;
        EXPECT_EQ(r.User, c.User) << c.Address;
        EXPECT_EQ(r.Password, c.Password) << c.Address;
        EXPECT_EQ(r.HasCredentials, c.Has) << c.Address;
    }
}

} // namespace
