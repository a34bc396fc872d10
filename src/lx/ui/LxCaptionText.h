// Text of the view's caption bar: title, stream address, alias, date and time.
#pragma once

#include "lx/core/LxType.h"
#include "lx/ui/LxLocalize.h"

#include <QDateTime>
#include <QString>

// What the caption needs to know of the view's video source.
struct TLxCaptionSource {
    enum class TKind { None, Camera, Other };
    TKind Kind = TKind::None;
    TLxDeviceType DeviceType = TLxDeviceType::lxdtIPCamera;
    bool FilePlaying = false;        // a recorded file is playing
    QString PlayingFileName;         // its name, when set
    QString URL;
    QString CameraHost;
    int CameraPort = 0;
    QString Alias;                   // from the camera's parameters
    QString SourceFileName;          // source file of a file device
};

// The address with the password of its user part replaced by "***"
// ("rtsp://user:secret@host/" -> "rtsp://user:***@host/"); anything else unchanged.
QString MaskAddressPassword(const QString& address);

// Date and time as the caption writes them (the locale's short date, long time).
QString CaptionDateText(const QDate& date);
QString CaptionTimeText(const QTime& time);

// The caption text; empty when there is nothing to show.
QString ComposeCaptionText(const QString& title, TLxCameraCaptionParts parts,
                           const TLxCaptionSource& source, TLxMLanguage lang, const QDateTime& now);
