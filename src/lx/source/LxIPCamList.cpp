/*
 * Supplies stream addresses for network cameras in two independent ways. Two constant row tables,
 * one for MJPEG and one for the FFMPEG and VLC players, are expanded on first use into format
 * lists with generated model names, and CamFormatsFor picks between them. The Compose functions
 * ignore those tables: they build a ready address from a camera's make, size, quality, channel and
 * login, and return an empty string when the make or model has no address here. For one Foscam
 * protocol version, composing the MJPEG address also sends commands to the camera.
 */
#include "lx/source/LxIPCamList.h"

#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamText.h"
#include "lx/source/LxCamera.h"

#include <array>

namespace {

using T = TLxCameraType;

// One table entry before expansion. It holds literals only; BuildTable copies them into a
// TLxCamFormat and makes the model names from ModelCount and the row's position.
struct TLxCamFormatRow
{
    // The makes that share this address. A row may name several, and then each of them is in the
    // set, but the generated model names carry just one make.
    TLxCameraTypes Device;
    const char* VideoFormat;
    // An address pattern, not a usable address: IPADDRESS and the bracketed words such as
    // [CHANNEL], [WIDTH] or [USERNAME] are placeholders, and BuildTable passes them on unchanged.
    const char* URL;
    // How many model names to generate, counted from 1. A row with 0 would still be in the list,
    // with an empty model text.
    int ModelCount;
};

// clang-format off
const TLxCamFormatRow cMJPEGRows[] = {
    {{T::lxctTrendnet}, "MJPEG", "http://IPADDRESS/cgi/mjpg/mjpg.cgi", 2}, // 0
    {{T::lxctTrendnet}, "MJPEG", "http://IPADDRESS/goform/video2", 24}, // 1
    {{T::lxctTrendnet}, "MJPEG", "http://IPADDRESS/view2.cgi", 28}, // 2
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/image.jpg?type=motion", 1}, // 3
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/cgi-bin/nphContinuousServerPush", 22}, // 4
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/cgi-bin/camera", 27}, // 5
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/cgi-bin/jpeg?connect=start&vmdinfo=none&UID=9&ch=[CHANNEL]", 9}, // 6
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/nphMotionJpeg", 16}, // 7
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/nphMotionJpeg?[WIDTH]x[HEIGHT]", 17}, // 8
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/cgi-bin/mjpeg", 8}, // 9
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/cgi-bin/mjpeg?stream=[CHANNEL]", 11}, // 10
    {{T::lxctPanasonic}, "MJPEG", "http://IPADDRESS/cgi-bin/mjpeg?session_id=[CHANNEL]", 4}, // 11
    {{T::lxctPanasonic, T::lxctAxis}, "MJPEG", "http://IPADDRESS/nphMotionJpeg?[WIDTH]x[HEIGHT]", 15}, // 12
    {{T::lxctAxis}, "MJPEG", "http://IPADDRESS/axis-cgi/mjpg/video.cgi?VideoFormat=mjpeg&resolution=[WIDTH]x[HEIGHT]&camera=[CHANNEL]&compression=25", 1}, // 13
    {{T::lxctAxis}, "MJPEG", "http://IPADDRESS/cgi-bin/halfsize.jpg?camera=[CHANNEL]", 1}, // 14
    {{T::lxctAxis}, "MJPEG", "http://IPADDRESS/cgi-bin/fullsize.jpg?camera=[CHANNEL]", 3}, // 15
    {{T::lxctAxis}, "MJPEG", "http://IPADDRESS/cgi-bin/hugesize.jpg?camera=[CHANNEL]", 2}, // 16
    {{T::lxctAxis}, "MJPEG", "http://IPADDRESS/axis-cgi/mjpg/video.cgi", 5}, // 17
    {{T::lxctPlanet}, "MJPEG", "http://IPADDRESS/img/mjpeg.jpg", 4}, // 18
    {{T::lxctPlanet}, "MJPEG", "http://IPADDRESS/snapshot.cgi", 1}, // 19
    {{T::lxctPlanet}, "MJPEG", "http://IPADDRESS/img/mjpeg.cgi", 5}, // 20
    {{T::lxctPlanet}, "MJPEG", "http://IPADDRESS/mjpg/video.mjpg", 12}, // 21
    {{T::lxctPlanet}, "MJPEG", "http://IPADDRESS/mjpg/video.cgi", 6}, // 22
    {{T::lxctPlanet}, "MJPEG", "http://IPADDRESS/mjpg/1/video.mjpg", 1}, // 23
    {{T::lxctDLink}, "MJPEG", "http://IPADDRESS/ipcam/stream.cgi", 3}, // 24
    {{T::lxctDLink}, "MJPEG", "http://IPADDRESS/mjpeg.cgi", 1}, // 25
    {{T::lxctDLink}, "MJPEG", "http://IPADDRESS/video/mjpg.cgi", 2}, // 26
    {{T::lxctArcVision}, "MJPEG", "http://IPADDRESS/image?res=half", 1}, // 27
    {{T::lxctACTi, T::lxctDLink}, "MJPEG", "http://IPADDRESS/mjpeg.cgi?user=[USERNAME]&password=[PASSWORD]&channel=[CHANNEL]", 36}, // 28
    {{T::lxctACTi}, "MJPEG", "http://IPADDRESS/cgi-bin/cmd/system?GET_STREAM&USER=[USERNAME]&PWD=[PASSWORD]", 31}, // 29
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/user/videostream.cgi", 1}, // 30
    {{T::lxctFoscam, T::lxctArcVision}, "MJPEG", "http://IPADDRESS/cgi-bin/net_jpeg.cgi?CH=[CHANNEL]", 3}, // 31
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/getimage?camera=[CHANNEL]", 1}, // 32
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/videostream.cgi?usr=[USERNAME]&pwd=[PASSWORD]", 4}, // 33
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/cgi-bin/CGIStream.cgi?cmd=GetMJStream", 3}, // 34
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/videostream.cgi?user=[USERNAME]&pwd=[PASSWORD]", 1}, // 35
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/videostream.cgi?&user=[USERNAME]&pwd=[PASSWORD]", 18}, // 36
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/cgi/mjpg/mjpeg.cgi", 1}, // 37
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/videostream.cgi?user=[USERNAME]&password=[PASSWORD]", 9}, // 38
    {{T::lxctFoscam}, "MJPEG", "http://IPADDRESS/videostream.cgi", 1}, // 39
    {{T::lxctGenius}, "MJPEG", "http://IPADDRESS/video.cgi", 1}, // 40
    {{T::lxctAviosys}, "MJPEG", "http://IPADDRESS/cgi-bin/Stream?Video", 1}, // 41
    {{T::lxctAviosys}, "MJPEG", "http://IPADDRESS/GetData.cgi?CH=[CHANNEL]", 1}, // 42
    {{T::lxctAviosys}, "MJPEG", "http://IPADDRESS/GetData.cgi?camera=[CHANNEL]", 1}, // 43
    {{T::lxctAviosys}, "MJPEG", "http://IPADDRESS/ipcam/mjpeg.cgi", 1}, // 44
    {{T::lxctFoscam, T::lxctVivotek}, "MJPEG", "http://IPADDRESS/videostream.cgi", 3}, // 45
    {{T::lxctVivotek}, "MJPEG", "http://IPADDRESS/GetData.cgi", 4}, // 46
    {{T::lxctAxis, T::lxctVivotek}, "MJPEG", "http://IPADDRESS/axis-cgi/mjpg/video.cgi?camera=[CHANNEL]", 15}, // 47
    {{T::lxctVivotek}, "MJPEG", "http://IPADDRESS/video2.mjpg", 9}, // 48
    {{T::lxctVivotek}, "MJPEG", "http://IPADDRESS/video.jpg", 16}, // 49
    {{T::lxctVivotek}, "MJPEG", "http://IPADDRESS/video.mjpg", 10}, // 50
    {{T::lxctVivotek}, "MJPEG", "http://IPADDRESS/video[CHANNEL].mjpg", 10}, // 51
    {{T::lxctVivotek}, "MJPEG", "http://IPADDRESS/cgi-bin/video.jpg?cam=[CHANNEL]", 9}, // 52
    {{T::lxctVivotek}, "MJPEG", "http://IPADDRESS/cgi-bin/viewer/video.jpg", 18}, // 53
    {{T::lxctAviosys, T::lxctSamsung}, "MJPEG", "http://IPADDRESS/GetData.cgi?CH=[CHANNEL]&Codec=jpeg&Size=[WIDTH]x[HEIGHT]", 5}, // 54
    {{T::lxctFoscam, T::lxctSamsung}, "MJPEG", "http://IPADDRESS/?camid=[CHANNEL]", 4}, // 55
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/?action=stream", 1}, // 56
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/", 3}, // 57
    {{T::lxctPanasonic, T::lxctSamsung, T::lxctTrendnet}, "MJPEG", "http://IPADDRESS/img/video.mjpeg", 3}, // 58
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/?&AUDIO=YES&CHOPIMAGE=YES&STREAM=YES&WANTIMAGE=[CHANNEL].JPG&SENDEMPTYIMAGES=NO", 2}, // 59
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/cgi-bin/fwstream.cgi?ServerId=0&AppKey=0x5E1B9F3A&PortId=0&CameraId=[CHANNEL]&PauseTime=0&FwCgiVer=0x0001", 1}, // 60
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/cgi-bin/video.cgi?msubmenu=mjpg", 2}, // 61
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/mjpeg?res=full&x0=0&y0=0&x1=100%&y1=100%&2&doublescan=0", 2}, // 62
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/public/video.cgi?ch=[CHANNEL]", 2}, // 63
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/video?profile=[CHANNEL]", 1}, // 64
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/videofeed", 11}, // 65
    {{T::lxctSamsung}, "MJPEG", "http://IPADDRESS/video?submenu=mjpg", 28}, // 66
    {{T::lxctUnknown}, "MJPEG", "http://IPADDRESS/webcapture.jpg?command=snap&channel=[CHANNEL]", 1}, // 67
};

// The rows for every format except MJPEG. The scheme does not tell the tables apart: this one
// mixes rtsp and http addresses, and "/videostream.cgi" is row 39 and 45 above as well as row 68
// here. The number after each row is its index, which becomes part of the model names, so a row
// inserted in the middle renames all the rows after it, while one added at the end leaves the
// existing names alone.
const TLxCamFormatRow cStreamRows[] = {
    {{T::lxctTrendnet}, "FFMPEG", "rtsp://IPADDRESS/cam/realmonitor", 1}, // 0
    {{T::lxctTrendnet}, "VLC", "rtsp://IPADDRESS/cam/realmonitor?channel=[CHANNEL]&authbasic=[AUTH]", 1}, // 1
    {{T::lxctTrendnet}, "VLC", "rtsp://IPADDRESS/[CHANNEL]/1:1/main", 1}, // 2
    {{T::lxctTrendnet}, "FFMPEG", "rtsp://IPADDRESS/Streaming/Channels/2", 1}, // 3
    {{T::lxctTrendnet}, "VLC", "rtsp://IPADDRESS/PSIA/Streaming/channels/1?videoCodecType=MPEG4", 2}, // 4
    {{T::lxctTrendnet}, "FFMPEG", "rtsp://IPADDRESS/Streaming/Channels/1", 8}, // 5
    {{T::lxctTrendnet}, "FFMPEG", "rtsp://IPADDRESS/OVProfile00", 4}, // 6
    {{T::lxctPanasonic}, "VLC", "rtsp://IPADDRESS/nphMpeg4/g726-640x48", 4}, // 7
    {{T::lxctPanasonic, T::lxctTrendnet}, "VLC", "rtsp://IPADDRESS/cam/realmonitor?channel=[CHANNEL]", 2}, // 8
    {{T::lxctPanasonic}, "VLC", "rtsp://IPADDRESS/MediaInput/mpeg4", 17}, // 9
    {{T::lxctPanasonic}, "FFMPEG", "rtsp://IPADDRESS/ONVIF/MediaInput", 7}, // 10
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/ipcam_h264.sdp", 1}, // 11
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/media/media.amp", 1}, // 12
    {{T::lxctPlanet}, "FFMPEG", "http://IPADDRESS/h264", 16}, // 13
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/img/media.sav", 2}, // 14
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/video", 1}, // 15
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/v2", 2}, // 16
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/h264/ch1/sub/", 2}, // 17
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/jpeg", 4}, // 18
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/ipcam.sdp", 10}, // 19
    {{T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/cam[CHANNEL]/h264", 3}, // 20
    {{T::lxctPlanet}, "FFMPEG", "http://IPADDRESS/jpeg", 13}, // 21
    {{T::lxctACTi, T::lxctPlanet}, "VLC", "rtsp://IPADDRESS/h264", 15}, // 22
    {{T::lxctACTi}, "FFMPEG", "rtsp://IPADDRESS/onvif-stream1", 1}, // 23
    {{T::lxctACTi}, "FFMPEG", "rtsp://IPADDRESS/stream1", 25}, // 24
    {{T::lxctBeward}, "FFMPEG", "rtsp://IPADDRESS/av0_0", 1}, // 25
    {{T::lxctBeward}, "VLC", "rtsp://IPADDRESS/live/h264", 4}, // 26
    {{T::lxctGenius}, "VLC", "rtsp://IPADDRESS/avn=2", 2}, // 27
    {{T::lxctVivotek}, "FFMPEG", "rtsp://IPADDRESS/live4.sdp", 3}, // 28
    {{T::lxctVivotek}, "VLC", "rtsp://IPADDRESS/[USERNAME]/stream0", 1}, // 29
    {{T::lxctBeward, T::lxctVivotek}, "VLC", "rtsp://IPADDRESS/live/ch00_0", 2}, // 30
    {{T::lxctPanasonic, T::lxctSamsung}, "VLC", "rtsp://IPADDRESS/MediaInput/h264", 1}, // 31
    {{T::lxctSamsung}, "FFMPEG", "rtsp://IPADDRESS/profile[CHANNEL]/media.smp", 1}, // 32
    {{T::lxctSamsung}, "VLC", "http://IPADDRESS/video/cam[CHANNEL]/2.0?audio=0&stream=0", 1}, // 33
    {{T::lxctSamsung}, "FFMPEG", "rtsp://IPADDRESS/mjpegunicast", 2}, // 34
    {{T::lxctSamsung}, "FFMPEG", "rtsp://IPADDRESS/h264unicast", 2}, // 35
    {{T::lxctSamsung}, "FFMPEG", "rtsp://IPADDRESS/MPEG4/media.smp", 2}, // 36
    {{T::lxctSamsung}, "FFMPEG", "rtsp://IPADDRESS/H264/media.smp", 4}, // 37
    {{T::lxctSamsung}, "FFMPEG", "rtsp://IPADDRESS/onvif/profile2/media.smp", 1}, // 38
    {{T::lxctSamsung}, "FFMPEG", "rtsp://IPADDRESS/MJPEG/media.smp", 4}, // 39
    {{T::lxctSamsung}, "FFMPEG", "rtsp://IPADDRESS/onvif/profile1/media.smp", 12}, // 40
    {{T::lxctSamsung}, "VLC", "rtsp://IPADDRESS/mpeg4unicast", 2}, // 41
    {{T::lxctAviosys, T::lxctAxis}, "VLC", "rtsp://IPADDRESS/mpeg4", 31}, // 42
    {{T::lxctAxis, T::lxctSamsung}, "VLC", "http://IPADDRESS/control/faststream.jpg?stream=MxPEG&needlength&fps=[FPS]", 3}, // 43
    {{T::lxctAxis}, "FFMPEG", "rtsp://IPADDRESS/axis-media/media.amp?videocodec=h264&resolution=[WIDTH]%C3%97[HEIGHT]&streamprofile=Quality&tcp&compression=0", 1}, // 44
    {{T::lxctAxis}, "FFMPEG", "http://IPADDRESS/stream.asf", 1}, // 45
    {{T::lxctAxis}, "VLC", "rtsp://IPADDRESS/axis-media/media.amp?videocodec=h264", 3}, // 46
    {{T::lxctAxis}, "VLC", "rtsp://IPADDRESS/mpeg4cif", 1}, // 47
    {{T::lxctAxis}, "FFMPEG", "rtsp://IPADDRESS/onvif-media/media.amp", 10}, // 48
    {{T::lxctAxis}, "VLC", "rtsp://IPADDRESS/axis-media/media.amp", 4}, // 49
    {{T::lxctAxis}, "VLC", "rtsp://IPADDRESS/mpeg4/media.amp", 54}, // 50
    {{T::lxctDLink}, "FFMPEG", "rtsp://IPADDRESS/live2.sdp", 16}, // 51
    {{T::lxctDLink}, "VLC", "rtsp://IPADDRESS/HighResolutionVideo", 1}, // 52
    {{T::lxctDLink}, "VLC", "rtsp://IPADDRESS/play2.sdp", 22}, // 53
    {{T::lxctDLink}, "VLC", "rtsp://IPADDRESS/play3.sdp", 1}, // 54
    {{T::lxctDLink}, "VLC", "http://IPADDRESS/cgi-bin/view.cgi?chn=[CHANNEL]&u=[USERNAME]&p=[PASSWORD]", 1}, // 55
    {{T::lxctDLink}, "VLC", "rtsp://IPADDRESS/play1.sdp", 1}, // 56
    {{T::lxctDLink}, "VLC", "rtsp://IPADDRESS/live3.sdp", 1}, // 57
    {{T::lxctSmartec, T::lxctACTi, T::lxctSamsung}, "VLC", "rtsp://IPADDRESS/", 29}, // 58
    {{T::lxctFoscam, T::lxctTrendnet}, "VLC", "rtsp://IPADDRESS/cam1/mpeg4", 2}, // 59
    {{T::lxctFoscam, T::lxctDLink}, "FFMPEG", "rtsp://IPADDRESS/live1.sdp", 1}, // 60
    {{T::lxctFoscam}, "FFMPEG", "rtsp://IPADDRESS/cam1/onvif-h264", 1}, // 61
    {{T::lxctFoscam, T::lxctDLink}, "VLC", "rtsp://IPADDRESS/live.sdp", 14}, // 62
    {{T::lxctFoscam, T::lxctPlanet}, "VLC", "http://IPADDRESS/cgi-bin/net_video.cgi?channel=[CHANNEL]", 7}, // 63
    {{T::lxctFoscam, T::lxctTrendnet}, "VLC", "rtsp://IPADDRESS/ch0_0.h264", 2}, // 64
    {{T::lxctFoscam}, "VLC", "http://IPADDRESS/iphone/11?[USERNAME]:[PASSWORD]", 1}, // 65
    {{T::lxctFoscam}, "VLC", "http://IPADDRESS/img/video.asf", 8}, // 66
    {{T::lxctFoscam}, "VLC", "rtsp://IPADDRESS/video.mp4", 6}, // 67
    {{T::lxctFoscam}, "FFMPEG", "http://IPADDRESS/videostream.cgi", 7}, // 68
    {{T::lxctFoscam}, "FFMPEG", "http://IPADDRESS/videostream.asf?usr=[USERNAME]&pwd=[PASSWORD]", 8}, // 69
    {{T::lxctFoscam}, "VLC", "rtsp://IPADDRESS/11", 13}, // 70
    {{T::lxctFoscam}, "FFMPEG", "rtsp://IPADDRESS/videoMain", 2}, // 71
    {{T::lxctFoscam}, "FFMPEG", "http://IPADDRESS/videostream.asf", 8}, // 72
    {{T::lxctFoscam}, "FFMPEG", "http://IPADDRESS/videostream.asf?user=[USERNAME]&pwd=[PASSWORD]", 4}, // 73
};
// clang-format on

const char* MakeName(TLxCameraTypes Device)
{
    // The position in this list is used as the numeric value of TLxCameraType, so the order has to
    // follow the enumerators. A make added or moved in one place alone would give wrong names
    // without any compile error.
    static const std::array<const char*, 15> names = {
        "Foscam", "Panasonic", "Aviosys", "Smartec", "ACTi",     "ArcVision", "Axis",   "DLink",
        "Beward", "Genius",    "Planet",  "Samsung", "Trendnet", "Vivotek",   "Unknown"};
    // The first hit wins, so a set with several makes is named after the one that stands earliest
    // in the list: Panasonic (1) with Axis (6) gives "Panasonic", whatever order the row names
    // them in.
    for (size_t i = 0; i < names.size(); ++i)
        if (Device.Contains(static_cast<TLxCameraType>(i))) return names[i];
    // Reached when the set holds none of the listed makes, for example when it is empty.
    return "Camera";
}

// The model list of a row: plain names, as many as the row's models ("Axis
// M13-1,Axis M13-2"), since the rows are matched by address, never by name.
template <size_t N> std::vector<TLxCamFormat> BuildTable(const TLxCamFormatRow (&Rows)[N], char Letter)
{
    // Entry i of the result comes from row i. The array size is deduced from the argument, so a
    // new row needs no count to be changed.
    std::vector<TLxCamFormat> table;
    table.reserve(N);
    for (size_t i = 0; i < N; ++i) {
        TLxCamFormat f;
        f.Device = Rows[i].Device;
        f.VideoFormat = Rows[i].VideoFormat;
        f.URL = Rows[i].URL;
        // Names are joined with commas and no spaces, the separator going before every name but
        // the first. MJPEG row 0 with two models gives "Trendnet M0-1,Trendnet M0-2"; the letter
        // keeps it apart from "Trendnet S0-1" of the stream table.
        for (int k = 1; k <= Rows[i].ModelCount; ++k) {
            if (k > 1) f.Model += ',';
            f.Model +=
                std::string(MakeName(f.Device)) + " " + Letter + std::to_string(i) + "-" + std::to_string(k);
        }
        table.push_back(std::move(f));
    }
    return table;
}

// A membership test, not an equality test: a camera may carry several makes at once and then
// answers true for each of them. The order of the checks in the Compose functions therefore
// decides which address such a camera gets.
bool HasMake(const TLxCamera& Camera, TLxCameraType Make)
{
    return Camera.IPCameraTypes().Contains(Make);
}

// Builds the address for the protocol version that is driven through CGIProxy.fcgi. It works in
// three steps: read the current stream parameters, send new ones if a size was chosen, then return
// the stream address. The first step needs the reply in hand, because the set command has to name
// the stream type the camera reports.
std::string FoscamNewerMJPEG(TLxCamera& Camera, const std::string& Base)
{
    const std::string user = Camera.UserName();
    const std::string pwd = Camera.UserPassword();
    // Names and values encoded one by one: "=" and "&" stay separators.
    const std::string reply =
        Camera.ExecuteStr(Base + "/cgi-bin/CGIProxy.fcgi?" +
                          QueryText({{"cmd", "getVideoStreamParam"}, {"usr", user}, {"pwd", pwd}}));
    // A reply without the tag, such as an empty one after a failed request, falls back to stream
    // type 0, so a set command can still be formed.
    const std::string streamType = HasTag(reply, "streamType") ? GetTagValue(reply, "streamType") : "0";
    // The camera's own size stays when none is asked for.
    if (Camera.VideoResolution() != TLxVideoResolution::lxDefault) {
        // The command sends size, bit rate and frame rate together. With the default size none of
        // them is sent, so a changed bit rate or frame rate alone does not reach the camera from
        // here.
        const std::string set = Base + "/cgi-bin/CGIProxy.fcgi?" +
                                QueryText({{"cmd", "setVideoStreamParam"},
                                           {"streamType", streamType},
                                           {"resolution", FoscamResolutionCode(Camera.VideoResolution())},
                                           {"bitRate", std::to_string(Camera.BitRate())},
                                           {"frameRate", std::to_string(Camera.FramePerSecInt())},
                                           {"GOP", "30"},
                                           {"isVBR", "0"},
                                           {"usr", user},
                                           {"pwd", pwd}});
        // The result is handed to ControlDone and is not looked at here: the stream address is
        // returned whether or not the camera accepts the new size. The callback holds a reference,
        // so the camera object has to exist until it has run.
        Camera.StartCommand(set, TLxCamCommand::lxcmdVideoResolution,
                            [&Camera](TObject* Thread) { Camera.ControlDone(Thread); });
    }
    // The login is part of this address, unlike the MJPEG addresses composed for the other cases.
    // Code that shows or stores the address shows the password with it.
    return Base + "/cgi-bin/CGIStream.cgi?" +
           QueryText({{"cmd", "GetMJStream"}, {"usr", user}, {"pwd", pwd}});
}

// Starts a query with the size and ends it with Lead, so that the caller can append the value
// right away: lx320_240 with "Quality=" gives "?Resolution=320x240&Quality=".
std::string SizeQuery(TLxVideoResolution Resolution, const char* Lead)
{
    switch (Resolution) {
    case TLxVideoResolution::lxDefault:
        // No size is sent, but the question mark is still needed because Lead now opens the query:
        // "?Quality=".
        return std::string("?") + Lead;
    case TLxVideoResolution::lx160_120:
        // The size asked for is 192x144, not the 160x120 of the enumerator's name.
        return std::string("?Resolution=192x144&") + Lead;
    case TLxVideoResolution::lx320_240:
        return std::string("?Resolution=320x240&") + Lead;
    default:
        // Each remaining size, larger ones included, is asked for as 640x480.
        return std::string("?Resolution=640x480&") + Lead;
    }
}

} // namespace

const std::vector<TLxCamFormat>& CamFormatsMJPEG()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // C++ guarantees that the initialisation of a local static runs once, even if two threads
    // arrive together.
    static const std::vector<TLxCamFormat> table = BuildTable(cMJPEGRows, 'M');
    return table;
}

const std::vector<TLxCamFormat>& CamFormatsStream()
{
    // Same lifetime as the MJPEG table; the two are built separately, so using one does not build
    // the other.
    static const std::vector<TLxCamFormat> table = BuildTable(cStreamRows, 'S');
    return table;
}

const std::vector<TLxCamFormat>& CamFormatsFor(TLxVideoFormat VideoFormat)
{
    // Only lxvfMJPEG is singled out. Any other value, a newly added format included, gets the
    // stream table, whose rows state in VideoFormat which player they are meant for.
    return VideoFormat == TLxVideoFormat::lxvfMJPEG ? CamFormatsMJPEG() : CamFormatsStream();
}

// Looks up the MJPEG path by the full model name, ignoring case: "dcs-910" finds "/mjpeg.cgi", but
// "DCS-2000" does not find "DCS-2000+". An unknown or empty model gives an empty string, which the
// caller has to test before joining it to a host.
std::string DLinkMJPEGPath(const std::string& Model)
{
    // A group of models that answer on the same path. The path starts with a slash and may already
    // carry a query, as the one for DCS-104's neighbours in the DVS group does.
    struct TList
    {
        std::vector<const char*> Models;
        const char* Path;
    };
    // The order of the groups matters, since the search stops at the first match: DCS-3110 is in
    // the first and the third group and gets "/video/mjpg.cgi".
    static const std::array<TList, 6> lists = {{
        {{"DCS-930",  "DCS-1100", "DCS-1130", "DCS-2102",  "DCS-2121", "DCS-3110", "DCS-3410",
          "DCS-3411", "DCS-3415", "DCS-3430", "DCS-3710",  "DCS-5230", "DCS-5605", "DCS-5635",
          "DCS-6111", "DCS-6410", "DCS-6510", "DCS-6511",  "DCS-6817", "DCS-6818", "DCS-7110",
          "DCS-7410", "DCS-7510", "DCS-7510", "DVS-210-1", "DVS-310-1"},
         "/video/mjpg.cgi"},
        {{"DCS-910", "DCS-920"}, "/mjpeg.cgi"},
        {{"DCS-3110", "DCS-5610", "DCS-6110"}, "/video.mjpg"},
        {{"DCS-900"}, "/video.cgi"},
        {{"DCS-2000+", "DCS-2100", "DCS-2120", "DCS-3230", "DCS-5220", "DCS-5300", "DCS-6620(G)"},
         "/cgi-bin/video.jpg"},
        {{"DVS-104", "DVS-301"}, "/cgi-bin/video.cgi?cam=1&quality=5&size=5"},
    }};
    const std::string wanted = LowerCase(Model);
    for (const TList& list : lists)
        for (const char* m : list.Models)
            if (LowerCase(m) == wanted) return list.Path;
    return {};
}

// Composes the MJPEG address by make, tested in the order Foscam, Panasonic, DLink, Axis. An empty
// result means that no address is known, so callers must check for it. The camera is passed
// non-const because the Foscam branch may send commands to it.
std::string ComposeMJPEGStreamURL(TLxCamera& Camera)
{
    const std::string base = "http://" + AddressHost(Camera.CameraHost());
    const TLxVideoResolution res = Camera.VideoResolution();
    if (HasMake(Camera, T::lxctFoscam)) {
        if (Camera.ProtocolVersion() == TLxProtocolVersion::lxpvVer1_2) return FoscamNewerMJPEG(Camera, base);
        // The size codes follow from the chosen resolution: 2 for 160x120, 8 for 320x240 and 32
        // for anything else. With the default size the query is left out altogether and the path
        // ends in "/videostream.cgi".
        std::string size;
        if (res == TLxVideoResolution::lx160_120)
            size = "?resolution=2";
        else if (res == TLxVideoResolution::lx320_240)
            size = "?resolution=8";
        else if (res != TLxVideoResolution::lxDefault)
            size = "?resolution=32";
        return base + "/videostream.cgi" + size;
    }
    // SizeQuery ends in "Quality=", so the quality text has to follow directly, with nothing in
    // between.
    if (HasMake(Camera, T::lxctPanasonic))
        return base + "/nphMotionJpeg" + SizeQuery(res, "Quality=") + QualityText(Camera.Quality());
    if (HasMake(Camera, T::lxctDLink)) {
        const std::string path = DLinkMJPEGPath(Camera.ModelDLink);
        // Without this test an unknown model would yield the bare host, which looks like a valid
        // address to a caller that checks for an empty one.
        return path.empty() ? std::string() : base + path;
    }
    if (HasMake(Camera, T::lxctAxis)) {
        // Each size text ends in "&" because the compression always follows it. The default size
        // adds nothing, which gives "?compression=" directly after the path.
        std::string size;
        if (res == TLxVideoResolution::lx160_120)
            size = "resolution=160x120&";
        else if (res == TLxVideoResolution::lx320_240)
            size = "resolution=320x240&";
        else if (res != TLxVideoResolution::lxDefault)
            size = "resolution=640x480&";
        return base + "/axis-cgi/mjpg/video.cgi?" + size +
               "compression=" + CompressionText(Camera.Quality()) +
               "&fps=" + std::to_string(Camera.FramePerSecInt());
    }
    return {};
}

std::string ComposeRTSPStreamURL(const TLxCamera& Camera)
{
    // Foscam uses the main stream for protocol version 1 on any channel; for other versions
    // channel 1 is the main stream and every other channel the sub stream. Trendnet puts the
    // channel number into the path, so channel 2 ends in "/Channels/2". Makes not tested here
    // leave with an empty string before any login is added.
    std::string path;
    if (HasMake(Camera, T::lxctFoscam))
        path = Camera.ProtocolVersion() == TLxProtocolVersion::lxpvVer1 || Camera.CameraChannel() == 1
                   ? "/videoMain"
                   : "/videoSub";
    else if (HasMake(Camera, T::lxctPanasonic))
        path = "//ONVIF/MediaInput";
    else if (HasMake(Camera, T::lxctDLink))
        path = "//live1.sdp";
    else if (HasMake(Camera, T::lxctAxis))
        path = "//onvif-media/media.amp";
    else if (HasMake(Camera, T::lxctTrendnet))
        path = "//Streaming/Channels/" + std::to_string(Camera.CameraChannel());
    else
        return {};
    // Encoded so that "@", ":", "/" or "#" in a password never move the host.
    const std::string credentials =
        Camera.UserName().empty()
            ? std::string()
            : PercentEncode(Camera.UserName()) + ":" + PercentEncode(Camera.UserPassword()) + "@";
    // Port 0 means that none is set; the part is then dropped with its colon, and the client falls
    // back to the default port of the scheme.
    const std::string port = Camera.RTSPPort() != 0 ? ":" + std::to_string(Camera.RTSPPort()) : std::string();
    return "rtsp://" + credentials + AddressHost(Camera.CameraHost()) + port + path;
}

// Not const, unlike its RTSP counterpart, since it may query and reconfigure a Foscam camera.
// Calling it just to display the address can therefore cause network traffic.
std::string TLxCamera::GetMJPEGStreamURL()
{
    return ComposeMJPEGStreamURL(*this);
}

std::string TLxCamera::GetRTSPStreamURL() const
{
    return ComposeRTSPStreamURL(*this);
}
