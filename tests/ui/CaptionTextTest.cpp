#include "lx/ui/LxCaptionText.h"

#include "UiTestUtil.h"

#include <gtest/gtest.h>

namespace {

using enum TLxCameraCaptionPart;

const QDateTime cNow(QDate(2026, 12, 16), QTime(7, 8, 9));

TLxCaptionSource Camera()
{
    TLxCaptionSource s;
    s.Kind = TLxCaptionSource::TKind::Camera;
    s.DeviceType = TLxDeviceType::lxdtIPCamera;
    return s;
}

TEST(CaptionTextTest, HostWithoutPortHasNoColon)
{
    TLxCaptionSource s = Camera();
    s.CameraHost = u"192.168.1.20"_qs;
    EXPECT_EQ(ComposeCaptionText({}, {lxccpAddress}, s, TLxMLanguage::lxmlEnglish, cNow), u"[192.168.1.20]");
    s.CameraPort = 8080;
    EXPECT_EQ(ComposeCaptionText({}, {lxccpAddress}, s, TLxMLanguage::lxmlEnglish, cNow),
              u"[192.168.1.20:8080]");
}

TEST(CaptionTextTest, AddressDateAndTime)
{
    TLxCaptionSource s = Camera();
    s.URL = u"rtmp://127.0.0.1/live/a"_qs;
    const QString date = CaptionDateText(cNow.date());
    const QString time = CaptionTimeText(cNow.time());
    EXPECT_FALSE(date.isEmpty());
    EXPECT_TRUE(time.contains(u"07") || time.contains(u"7")) << time.toStdString();
    EXPECT_EQ(ComposeCaptionText({}, TLxCameraCaptionParts::All(), s, TLxMLanguage::lxmlEnglish, cNow),
              u"[rtmp://127.0.0.1/live/a] - "_qs + date + u' ' + time);
    EXPECT_EQ(ComposeCaptionText(u"Cam"_qs, {lxccpAddress, lxccpTime}, s, TLxMLanguage::lxmlEnglish, cNow),
              u"Cam [rtmp://127.0.0.1/live/a] - "_qs + time);
}

TEST(CaptionTextTest, EmptyPartsAndTitleGiveNoText)
{
    TLxCaptionSource s = Camera();
    s.URL = u"http://h/x"_qs;
    EXPECT_TRUE(ComposeCaptionText({}, {}, s, TLxMLanguage::lxmlEnglish, cNow).isEmpty());
    EXPECT_TRUE(ComposeCaptionText({}, TLxCameraCaptionParts::All(), TLxCaptionSource{},
                                   TLxMLanguage::lxmlEnglish, cNow)
                    .isEmpty());
}

TEST(CaptionTextTest, CredentialsInTheAddressAreMasked)
{
    TLxCaptionSource s = Camera();
    s.URL = u"http://admin:s3cr3t@10.0.0.5/mjpg/video.mjpg"_qs;
    const QString t = ComposeCaptionText({}, {lxccpAddress}, s, TLxMLanguage::lxmlEnglish, cNow);
    EXPECT_EQ(t, u"[http://admin:***@10.0.0.5/mjpg/video.mjpg]");
    s.DeviceType = TLxDeviceType::lxdtRTSP;
    s.URL = u"rtsp://u:p@cam:554/s"_qs;
    EXPECT_EQ(ComposeCaptionText({}, {lxccpAddress}, s, TLxMLanguage::lxmlEnglish, cNow), u"[rtsp://u:***@cam:554/s]");
}

TEST(CaptionTextTest, MaskAddressPasswordCases)
{
    const std::pair<QString, QString> cases[] = {
        {u"http://u:p@h/x"_qs, u"http://u:***@h/x"_qs},
        {u"rtmp://u:p@ss@h:1935/live"_qs, u"rtmp://u:***@h:1935/live"_qs},
        {u"u:p@h"_qs, u"u:***@h"_qs},
        {u"http://u@h/"_qs, u"http://u@h/"_qs},
        {u"http://h:80/path"_qs, u"http://h:80/path"_qs},
        {u"http://h/p?x=a:b@c"_qs, u"http://h/p?x=a:b@c"_qs},
        {u"http://u:@h/"_qs, u"http://u:@h/"_qs},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MaskAddressPassword(in), out) << in.toStdString();
}

TEST(CaptionTextTest, AliasOnlyWithoutAddress)
{
    TLxCaptionSource s = Camera();
    s.CameraHost = u"door"_qs;
    s.Alias = u"Front door"_qs;
    EXPECT_EQ(ComposeCaptionText({}, {lxccpAddress, lxccpAlias}, s, TLxMLanguage::lxmlEnglish, cNow),
              u"[door] <Front door>");
    s.URL = u"http://door/video"_qs;
    EXPECT_EQ(ComposeCaptionText({}, {lxccpAddress, lxccpAlias}, s, TLxMLanguage::lxmlEnglish, cNow),
              u"[http://door/video]");
}

TEST(CaptionTextTest, DeviceNamesAreLocalised)
{
    TLxCaptionSource s = Camera();
    s.DeviceType = TLxDeviceType::lxdtWebCamera;
    EXPECT_EQ(ComposeCaptionText({}, {lxccpAddress}, s, TLxMLanguage::lxmlRussian, cNow), u"[Вебкамера]");
    s.DeviceType = TLxDeviceType::lxdtDesktop;
    EXPECT_EQ(ComposeCaptionText({}, {lxccpAddress}, s, TLxMLanguage::lxmlFrench, cNow), u"[Bureau]");
    s.DeviceType = TLxDeviceType::lxdtFile;
    s.SourceFileName = u"/srv/rec/door.mjpg"_qs;
    EXPECT_EQ(ComposeCaptionText({}, {lxccpAddress}, s, TLxMLanguage::lxmlEnglish, cNow), u"[door.mjpg]");
}

TEST(CaptionTextTest, OtherSourcesShowDateAndTimeOnly)
{
    TLxCaptionSource s;
    s.Kind = TLxCaptionSource::TKind::Other;
    s.URL = u"http://ignored/"_qs;
    const QString date = CaptionDateText(cNow.date());
    const QString time = CaptionTimeText(cNow.time());
    EXPECT_EQ(ComposeCaptionText({}, TLxCameraCaptionParts::All(), s, TLxMLanguage::lxmlEnglish, cNow),
              date + u' ' + time);
    EXPECT_EQ(ComposeCaptionText(u"T"_qs, {lxccpTime}, s, TLxMLanguage::lxmlEnglish, cNow), u"T - "_qs + time);
}

} // namespace
