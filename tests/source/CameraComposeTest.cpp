// Stream addresses composed from a camera's make and settings, the model
// table, and the readers of camera replies.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/net/LxAddress.h"
#include "lx/source/LxCamDetect.h"
#include "lx/source/LxCamText.h"
#include "lx/source/LxCamera.h"
#include "lx/source/LxIPCamList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace lxsrc;

namespace {

using M = TLxCameraType;
using R = TLxVideoResolution;
using Q = TLxQualityType;

struct TComposeCase
{
    const char* Name;
    TLxCameraTypes Makes;
    TLxVideoFormat Format;
    TLxProtocolVersion Protocol;
    R Resolution;
    Q Quality;
    uint16_t Channel;
    uint16_t CameraPort;
    uint16_t RTSPPort;
    const char* User;
    const char* Password;
    const char* ModelDLink;
    double Fps;
    const char* Expected;
};

constexpr auto MJ = TLxVideoFormat::lxvfMJPEG;
constexpr auto H4 = TLxVideoFormat::lxvfH264;
constexpr auto V1 = TLxProtocolVersion::lxpvVer1;
constexpr auto V12 = TLxProtocolVersion::lxpvVer1_2;

// clang-format off
const TComposeCase cCompose[] = {
    {"foscam_default", {M::lxctFoscam}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, "http://cam/videostream.cgi"},
    {"foscam_160", {M::lxctFoscam}, MJ, V1, R::lx160_120, Q::qtStandard, 1, 0, 0, "", "", "", 25, "http://cam/videostream.cgi?resolution=2"},
    {"foscam_320", {M::lxctFoscam}, MJ, V1, R::lx320_240, Q::qtStandard, 1, 0, 0, "", "", "", 25, "http://cam/videostream.cgi?resolution=8"},
    {"foscam_1280", {M::lxctFoscam}, MJ, V1, R::lx1280_720, Q::qtStandard, 1, 8080, 0, "u", "p", "", 25, "http://cam/videostream.cgi?resolution=32"},
    {"foscam_before_axis", {M::lxctAxis, M::lxctFoscam}, MJ, V1, R::lx640_480, Q::qtStandard, 1, 0, 0, "", "", "", 25, "http://cam/videostream.cgi?resolution=32"},
    {"panasonic_default", {M::lxctPanasonic}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, "http://cam/nphMotionJpeg?Quality=Standard"},
    {"panasonic_160", {M::lxctPanasonic}, MJ, V1, R::lx160_120, Q::qtFavorMotion, 1, 0, 0, "", "", "", 25, "http://cam/nphMotionJpeg?Resolution=192x144&Quality=Motion"},
    {"panasonic_320", {M::lxctPanasonic}, MJ, V1, R::lx320_240, Q::qtFavorClarity, 1, 0, 0, "", "", "", 25, "http://cam/nphMotionJpeg?Resolution=320x240&Quality=Clarity"},
    {"panasonic_1024", {M::lxctPanasonic, M::lxctAxis}, MJ, V1, R::lx1024_768, Q::qtStandard, 1, 0, 0, "", "", "", 25, "http://cam/nphMotionJpeg?Resolution=640x480&Quality=Standard"},
    {"dlink_list1_wins", {M::lxctDLink}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "dcs-3110", 25, "http://cam/video/mjpg.cgi"},
    {"dlink_list2", {M::lxctDLink}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "DCS-920", 25, "http://cam/mjpeg.cgi"},
    {"dlink_list3", {M::lxctDLink}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "DCS-6110", 25, "http://cam/video.mjpg"},
    {"dlink_list4", {M::lxctDLink}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "DCS-900", 25, "http://cam/video.cgi"},
    {"dlink_list5", {M::lxctDLink}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "DCS-6620(G)", 25, "http://cam/cgi-bin/video.jpg"},
    {"dlink_list6", {M::lxctDLink}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "dvs-301", 25, "http://cam/cgi-bin/video.cgi?cam=1&quality=5&size=5"},
    {"dlink_unknown_model", {M::lxctDLink, M::lxctAxis}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "DCS-9999", 25, ""},
    {"axis_default", {M::lxctAxis}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, "http://cam/axis-cgi/mjpg/video.cgi?compression=50&fps=25"},
    {"axis_160", {M::lxctAxis}, MJ, V1, R::lx160_120, Q::qtFavorMotion, 1, 0, 0, "", "", "", 10, "http://cam/axis-cgi/mjpg/video.cgi?resolution=160x120&compression=100&fps=10"},
    {"axis_320", {M::lxctAxis}, MJ, V1, R::lx320_240, Q::qtFavorClarity, 1, 0, 0, "", "", "", 5, "http://cam/axis-cgi/mjpg/video.cgi?resolution=320x240&compression=30&fps=5"},
    {"axis_1900", {M::lxctAxis}, MJ, V1, R::lx1900_1280, Q::qtStandard, 1, 0, 0, "", "", "", 25, "http://cam/axis-cgi/mjpg/video.cgi?resolution=640x480&compression=50&fps=25"},
    {"other_make", {M::lxctSamsung, M::lxctTrendnet}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, ""},
    {"no_make", {}, MJ, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, ""},
    {"rtsp_foscam", {M::lxctFoscam}, H4, V1, R::lxDefault, Q::qtStandard, 2, 0, 0, "", "", "", 25, "rtsp://cam/videoMain"},
    {"rtsp_foscam12_main", {M::lxctFoscam}, H4, V12, R::lxDefault, Q::qtStandard, 1, 0, 8554, "admin", "", "", 25, "rtsp://admin:@cam:8554/videoMain"},
    {"rtsp_foscam12_sub", {M::lxctFoscam}, H4, V12, R::lxDefault, Q::qtStandard, 2, 0, 0, "", "", "", 25, "rtsp://cam/videoSub"},
    {"rtsp_encoded_credentials", {M::lxctFoscam}, H4, V1, R::lxDefault, Q::qtStandard, 1, 80, 554, "ad min", "p@ss:w/rd#+%", "", 25, "rtsp://ad%20min:p%40ss%3Aw%2Frd%23%2B%25@cam:554/videoMain"},
    {"rtsp_panasonic", {M::lxctPanasonic}, H4, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, "rtsp://cam//ONVIF/MediaInput"},
    {"rtsp_dlink", {M::lxctDLink, M::lxctAxis}, H4, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, "rtsp://cam//live1.sdp"},
    {"rtsp_axis", {M::lxctAxis, M::lxctTrendnet}, H4, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, "rtsp://cam//onvif-media/media.amp"},
    {"rtsp_trendnet", {M::lxctTrendnet}, H4, V1, R::lxDefault, Q::qtStandard, 2, 0, 0, "admin", "", "", 25, "rtsp://admin:@cam//Streaming/Channels/2"},
    {"rtsp_other_make", {M::lxctVivotek}, H4, V1, R::lxDefault, Q::qtStandard, 1, 0, 0, "", "", "", 25, ""},
};
// clang-format on

TEST(CameraCompose, AddressesByMakeAndSettings)
{
    for (const TComposeCase& c : cCompose) {
        SCOPED_TRACE(c.Name);
        TLxCamera cam;
        cam.SetCameraHost("cam");
        cam.SetIPCameraTypes(c.Makes);
        cam.SetProtocolVersion(c.Protocol);
        cam.SetVideoResolution(c.Resolution);
        cam.SetQuality(c.Quality);
        cam.SetCameraChannel(c.Channel);
        cam.SetCameraPort(c.CameraPort);
        cam.SetRTSPPort(c.RTSPPort);
        cam.SetUserName(c.User);
        cam.SetUserPassword(c.Password);
        cam.ModelDLink = c.ModelDLink;
        cam.SetFramePerSec(c.Fps);
        const std::string url = c.Format == MJ ? cam.GetMJPEGStreamURL() : cam.GetRTSPStreamURL();
        EXPECT_EQ(url, c.Expected);
    }
}

TEST(CameraCompose, TablesHoldEveryRowInOrder)
{
    const auto& mj = CamFormatsMJPEG();
    const auto& st = CamFormatsStream();
    ASSERT_EQ(mj.size(), 68u);
    ASSERT_EQ(st.size(), 74u);
    EXPECT_EQ(mj[0].URL, "http://IPADDRESS/cgi/mjpg/mjpg.cgi");
    EXPECT_EQ(mj[12].Device, (TLxCameraTypes{M::lxctPanasonic, M::lxctAxis}));
    EXPECT_EQ(mj[28].Device, (TLxCameraTypes{M::lxctACTi, M::lxctDLink}));
    EXPECT_EQ(mj[58].Device, (TLxCameraTypes{M::lxctPanasonic, M::lxctSamsung, M::lxctTrendnet}));
    EXPECT_EQ(mj[62].URL, "http://IPADDRESS/mjpeg?res=full&x0=0&y0=0&x1=100%&y1=100%&2&doublescan=0");
    EXPECT_EQ(mj[67].Device, TLxCameraTypes{M::lxctUnknown});
    EXPECT_EQ(st[1].VideoFormat, "VLC");
    EXPECT_EQ(st[44].URL,
              "rtsp://IPADDRESS/axis-media/media.amp?videocodec=h264&resolution=[WIDTH]%C3%97[HEIGHT]&"
              "streamprofile=Quality&tcp&compression=0");
    EXPECT_EQ(st[58].Device, (TLxCameraTypes{M::lxctSmartec, M::lxctACTi, M::lxctSamsung}));
    EXPECT_EQ(st[73].URL, "http://IPADDRESS/videostream.asf?user=[USERNAME]&pwd=[PASSWORD]");

    // The placeholder counts of both tables together.
    auto count = [&](const std::string& what) {
        int n = 0;
        for (const auto* table : {&mj, &st})
            for (const TLxCamFormat& f : *table)
                for (size_t at = f.URL.find(what); at != std::string::npos; at = f.URL.find(what, at + 1))
                    ++n;
        return n;
    };
    EXPECT_EQ(count("IPADDRESS"), 142);
    EXPECT_EQ(count("[CHANNEL]"), 30);
    EXPECT_EQ(count("[USERNAME]"), 11);
    EXPECT_EQ(count("[PASSWORD]"), 10);
    EXPECT_EQ(count("[WIDTH]"), 5);
    EXPECT_EQ(count("[HEIGHT]"), 5);
    EXPECT_EQ(count("[FPS]"), 1);
    EXPECT_EQ(count("[AUTH]"), 1);
    for (const TLxCamFormat& f : mj)
        EXPECT_EQ(f.VideoFormat, "MJPEG");

    // Model lists of the stated length.
    auto names = [](const std::string& list) { return 1 + std::count(list.begin(), list.end(), ','); };
    EXPECT_EQ(names(mj[28].Model), 36);
    EXPECT_EQ(names(st[50].Model), 54);
    EXPECT_EQ(names(mj[0].Model), 2);

    // With the default size one template loses its query, another keeps the
    // placeholder text unreplaced.
    TLxCamera cam;
    cam.SetCameraHost("cam");
    EXPECT_EQ(ExpandURLTemplate(cam, mj[8].URL), "http://cam/nphMotionJpeg");
    EXPECT_EQ(ExpandURLTemplate(cam, mj[13].URL),
              "http://cam/axis-cgi/mjpg/video.cgi?VideoFormat=mjpeg&resolution=[WIDTH]x[HEIGHT]&camera=1&"
              "compression=25");
}

TEST(CameraCompose, PasswordsInDetectedAndComposedAddressesAreMasked)
{
    TLxCamera cam;
    cam.SetCameraHost("cam");
    cam.SetUserName("admin");
    cam.SetUserPassword("se:cr@t/#");
    const std::string encoded = "se%3Acr%40t%2F%23";
    const TLxURLTemplateSettings settings = CamSearchSettings(cam).Template;
    int rows = 0;
    for (const auto* table : {&CamFormatsMJPEG(), &CamFormatsStream()})
        for (const TLxCamFormat& f : *table) {
            if (f.URL.find("[PASSWORD]") == std::string::npos) continue;
            ++rows;
            const std::string url = ExpandURLTemplate(settings, f.URL);
            SCOPED_TRACE(url);
            // The password lands encoded: it never cuts the query or moves the host.
            EXPECT_NE(url.find(encoded), std::string::npos);
            EXPECT_EQ(url.rfind("http", 0) == 0 || url.rfind("rtsp", 0) == 0, true);
            const std::string masked = MaskAddressesInText(url, cam.UserPassword());
            EXPECT_EQ(masked.find(encoded), std::string::npos);
            EXPECT_EQ(masked.find("se:cr"), std::string::npos);
            // By its field name alone where it has one.
            if (f.URL.find("=[PASSWORD]") != std::string::npos) {
                EXPECT_EQ(MaskAddressesInText(url).find(encoded), std::string::npos);
            }
        }
    EXPECT_EQ(rows, 10);

    cam.SetIPCameraTypes({M::lxctFoscam});
    cam.SetProtocolVersion(V12);
    cam.SetCameraHost("127.0.0.1:1"); // nothing answers the parameter request
    const std::string foscam = cam.GetMJPEGStreamURL();
    EXPECT_NE(foscam.find("pwd=" + encoded), std::string::npos);
    EXPECT_EQ(MaskAddressesInText(foscam).find(encoded), std::string::npos);
}

TEST(CameraCompose, ReplyReaders)
{
    const std::string xml = "<CGI_Result><result>0</result><STREAMTYPE>'1'</STREAMTYPE><name>a%20b+c</name>"
                            "<isOn>YES</isOn><off>no</off><n>x</n></CGI_Result>";
    EXPECT_TRUE(HasTag(xml, "streamtype"));
    EXPECT_EQ(GetTagValue(xml, "STREAMTYPE"), "1");
    EXPECT_EQ(CutTagValue(xml, "STREAMTYPE"), "1");
    // The closing tag is found only in the asked letter case.
    EXPECT_EQ(GetTagValue("<streamType>1</streamType>", "STREAMTYPE"), "");
    EXPECT_EQ(GetTagValue("<streamType>1</streamType>", "streamType"), "1");
    EXPECT_EQ(GetTagValue(xml, "name"), "a b c");
    EXPECT_EQ(GetTagInt(xml, "streamtype"), 0); // closing tag in capitals
    EXPECT_EQ(GetTagInt(xml, "STREAMTYPE"), 1);
    EXPECT_EQ(GetTagInt(xml, "n"), 0);
    EXPECT_EQ(GetTagBool(xml, "isOn"), 1);
    EXPECT_EQ(GetTagBool(xml, "off"), 0);
    EXPECT_EQ(GetTagBool(xml, "missing"), 0);
    EXPECT_FALSE(HasTag("<a>1", "a"));
    EXPECT_EQ(GetTagValue("<a>'</a>", "a"), "'"); // one character keeps its quote

    const std::string vars = "var Alias='front door';\nvar fps=15;\nPort=8080\nflag=yes\n";
    EXPECT_TRUE(HasKey(vars, "alias"));
    EXPECT_EQ(GetKeyValue(vars, "ALIAS"), "front door");
    EXPECT_EQ(CutKeyValue(vars, "alias"), "front door");
    EXPECT_EQ(GetKeyInt(vars, "fps"), 15);
    EXPECT_EQ(GetKeyInt(vars, "port"), 8080); // no ";": up to the line feed
    EXPECT_EQ(GetKeyBool(vars, "flag"), 1);
    EXPECT_EQ(GetKeyValue("a=1", "a"), ""); // neither ";" nor a line feed follows
    EXPECT_FALSE(HasKey(vars, "missing"));
    EXPECT_EQ(GetKeyInt(vars, "missing"), 0);

    EXPECT_EQ(QueryText({{"usr", "a&b"}, {"pwd", "x=y +%"}}), "usr=a%26b&pwd=x%3Dy%20%2B%25");
    EXPECT_EQ(FoscamResolutionCode(R::lxDefault), "");
    EXPECT_EQ(FoscamResolutionCode(R::lx640_480), "32");
    EXPECT_EQ(FoscamResolutionCode(R::lx1900_1280), "256");
}

// The requests lxcamsim logged: targets in order.
std::vector<std::string> LoggedTargets(const std::string& LogFile)
{
    std::ifstream in(LogFile);
    std::vector<std::string> out;
    std::string ms, inFlight, method, target;
    while (in >> ms >> inFlight >> method >> target)
        if (target != "/stats") out.push_back(target);
    return out;
}

TEST(CameraCompose, FoscamNewerProtocolAsksSetsAndPlays)
{
    TNoFFMpeg noFFMpeg;
    const std::string log = ::testing::TempDir() + "foscam_requests_" + std::to_string(::getpid()) + ".log";
    std::remove(log.c_str());
    TLxCamSimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--quiet", "--size=320x240", "--auth=digest", "--user=admin", "--password=p@ss&w=rd",
                   "--stream-path=/cgi-bin/CGIStream.cgi",
                   "--reply=/cgi-bin/CGIProxy.fcgi=200:<CGI_Result><streamType>1</streamType></CGI_Result>",
                   "--request-log=" + log}));
    TLxCamera cam;
    TTestViewer view;
    cam.RegisterCamView(&view);
    cam.SetCameraHost(sim.Host());
    cam.SetCameraPort(sim.Port());
    cam.SetUserName("admin");
    cam.SetUserPassword("p@ss&w=rd");
    cam.SetIPCameraTypes({M::lxctFoscam});
    cam.SetProtocolVersion(V12);
    cam.SetVideoResolution(R::lx640_480);
    cam.SetFramePerSec(10);
    std::vector<int32_t> moved;
    cam.OnMoved = [&](TObject*, int32_t s) { moved.push_back(s); };

    const std::string pwd = "p%40ss%26w%3Drd";
    EXPECT_EQ(cam.GetMJPEGStreamURL(),
              "http://127.0.0.1/cgi-bin/CGIStream.cgi?cmd=GetMJStream&usr=admin&pwd=" + pwd);
    EXPECT_EQ(moved, std::vector<int32_t>{0});
    std::vector<std::string> asked;
    for (const std::string& t : LoggedTargets(log))
        if (asked.empty() || asked.back() != t) asked.push_back(t); // the 401 and the re-send
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "/cgi-bin/CGIProxy.fcgi?cmd=getVideoStreamParam&usr=admin&pwd=" + pwd);
    EXPECT_EQ(asked[1],
              "/cgi-bin/CGIProxy.fcgi?cmd=setVideoStreamParam&streamType=1&resolution=32&bitRate=2097152&"
              "frameRate=10&GOP=30&isVBR=0&usr=admin&pwd=" +
                  pwd);

    // The default size is the camera's own: nothing is set.
    cam.SetVideoResolution(R::lxDefault);
    const size_t before = LoggedTargets(log).size();
    cam.GetMJPEGStreamURL();
    for (size_t i = before; i < LoggedTargets(log).size(); ++i)
        EXPECT_EQ(LoggedTargets(log)[i].find("setVideoStreamParam"), std::string::npos);

    // With no address of its own the camera plays the composed one.
    ASSERT_TRUE(cam.URL().empty());
    cam.PlayVideoStream();
    EXPECT_TRUE(RunUntil([&] { return view.Pictures() >= 3; }, 15000));
    cam.Abort();
    cam.WaitForVideo();
    cam.UnRegisterCamView(&view);
    std::remove(log.c_str());
}

} // namespace
