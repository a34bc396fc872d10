// Addresses of local sources on the command line: each maps onto the camera's
// device type and the settings its local object reads; malformed ones are
// refused by the option parser.
#include "LocalAddress.h"
#include "AppOptions.h"

#include "support/LxTestServers.h"

#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(LocalAddress, MapsOntoTheCamerasDeviceTypeAndSettings)
{
    lxtest::TLxTempDir dir;
    const std::string clip = dir.File("clip.mp4");
    std::ofstream(clip) << "x";
    using D = TLxDeviceType;
    using M = TLxDesktopMode;
    const struct
    {
        std::string Address;
        D Type;
        std::string File;
        M Mode;
        TRect Rect;
        std::string Device;
        std::string URL;
    } cases[] = {
        {"file:" + clip, D::lxdtFile, clip, M::lxdmFull, {}, "", ""},
        {"file://" + clip, D::lxdtFile, clip, M::lxdmFull, {}, "", ""},
        {"file:relative/clip.avi", D::lxdtFile, "relative/clip.avi", M::lxdmFull, {}, "", ""},
        {clip, D::lxdtFile, clip, M::lxdmFull, {}, "", ""},
        {"desktop:", D::lxdtDesktop, "", M::lxdmFull, {}, "", ""},
        {"desktop:10,20,320,240", D::lxdtDesktop, "", M::lxdmRect, {10, 20, 330, 260}, "", ""},
        {"desktop:-5,0,8,9", D::lxdtDesktop, "", M::lxdmRect, {-5, 0, 3, 9}, "", ""},
        {"v4l2:/dev/video3", D::lxdtWebCamera, "", M::lxdmFull, {}, "/dev/video3", ""},
        // A path that does not exist is no file; network addresses stay addresses.
        {dir.File("missing.mp4"), D::lxdtIPCamera, "", M::lxdmFull, {}, "", dir.File("missing.mp4")},
        {"rtsp://h:554/s", D::lxdtIPCamera, "", M::lxdmFull, {}, "", "rtsp://h:554/s"},
        {"http://u:p@h/v.mjpg", D::lxdtIPCamera, "", M::lxdmFull, {}, "", "http://h/v.mjpg"},
    };
    TLxCamera cam;
    // From each address to the next: a camera moves between sources.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        ApplyAddress(cam, c.Address);
        EXPECT_EQ(cam.DeviceType(), c.Type);
        EXPECT_EQ(cam.SourceFileName(), c.File);
        EXPECT_EQ(cam.DesktopMode(), c.Mode);
        const TRect r = cam.DesktopRect();
        EXPECT_EQ(std::vector<int>({r.Left, r.Top, r.Right, r.Bottom}),
                  std::vector<int>({c.Rect.Left, c.Rect.Top, c.Rect.Right, c.Rect.Bottom}));
        EXPECT_EQ(cam.VideoDeviceName(), c.Device);
        EXPECT_EQ(cam.URL(), c.URL);
        EXPECT_FALSE(cam.IsVideoPlaying());
    }
    EXPECT_EQ(cam.UserName(), "u");
    EXPECT_EQ(cam.UserPassword(), "p");
}

TEST(LocalAddress, MalformedLocalAddressesAreRefusedByTheParser)
{
    const struct
    {
        std::vector<std::string> Args;
        std::string Error;
    } cases[] = {
        {{"--cam1", "file:"}, "file: needs"},
        {{"--cam2", "desktop:1,2,3"}, "desktop: takes"},
        {{"--cam1", "desktop:1,2,0,4"}, "desktop: takes"},
        {{"--cam1", "desktop:a,b,c,d"}, "desktop: takes"},
        {{"--cam1", "desktop:1,2,3,4,5"}, "desktop: takes"},
        {{"--probe", "v4l2:"}, "v4l2: needs"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"feedtoggle"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TAppOptions o;
        std::string error;
        EXPECT_FALSE(ParseAppOptions(args, o, error)) << c.Args.back();
        EXPECT_NE(error.find(c.Error), std::string::npos) << c.Args.back() << ": " << error;
    }
    for (const char* good : {"file:/tmp/x.mp4", "desktop:", "desktop:0,0,1,1", "v4l2:/dev/video0"}) {
        TAppOptions o;
        std::string error;
        EXPECT_TRUE(ParseAppOptions({"feedtoggle", "--cam1", good, "--probe", good}, o, error))
            << good << ": " << error;
    }
}

} // namespace
