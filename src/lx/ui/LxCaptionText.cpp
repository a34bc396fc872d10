#include "lx/ui/LxCaptionText.h"

#include "lx/net/LxAddress.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace {

// Blanks and control characters off both ends.
QString TrimBlanks(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= u' ')
        ++b;
    while (e > b && s.at(e - 1).unicode() <= u' ')
        --e;
    return s.mid(b, e - b);
}

QString Bracketed(const QString& s)
{
    return QStringLiteral(" [") + s + QStringLiteral("]");
}

} // namespace

QString MaskAddressPassword(const QString& address)
{
    return QString::fromStdString(MaskAddressesInText(address.toStdString()));
}

QString CaptionDateText(const QDate& date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

QString CaptionTimeText(const QTime& time)
{
    // The long format without the time zone, which a caption has no use for. Made
    // once: a caption is composed for every painted picture.
    static const QString format = [] {
        QString f = QLocale::system().timeFormat(QLocale::LongFormat);
        f.remove(QRegularExpression(QStringLiteral(R"(\s*\bt\b)")));
        return TrimBlanks(f);
    }();
    return time.toString(format);
}

QString ComposeCaptionText(const QString& title, TLxCameraCaptionParts parts,
                           const TLxCaptionSource& source, TLxMLanguage lang, const QDateTime& now)
{
    QString t = title;
    const bool wantAddress = parts.Contains(TLxCameraCaptionPart::lxccpAddress);
    const bool wantAlias = parts.Contains(TLxCameraCaptionPart::lxccpAlias);
    const bool wantDate = parts.Contains(TLxCameraCaptionPart::lxccpDate);
    const bool wantTime = parts.Contains(TLxCameraCaptionPart::lxccpTime);

    if (source.Kind == TLxCaptionSource::TKind::Camera) {
        if (wantAddress) {
            switch (source.DeviceType) {
            case TLxDeviceType::lxdtIPCamera:
                if (source.FilePlaying && !source.PlayingFileName.isEmpty())
                    t += Bracketed(source.PlayingFileName);
                else if (!source.URL.isEmpty())
                    t += Bracketed(MaskAddressPassword(source.URL));
                else if (!source.CameraHost.isEmpty()) {
                    QString host = source.CameraHost;
                    if (source.CameraPort != 0)
                        host += u':' + QString::number(source.CameraPort);
                    t += Bracketed(host);
                }
                break;
            case TLxDeviceType::lxdtWebCamera:
                t += Bracketed(LocalizedText(lang, lxtxtWebCamera));
                break;
            case TLxDeviceType::lxdtDesktop:
                t += Bracketed(LocalizedText(lang, lxtxtDesktop));
                break;
            case TLxDeviceType::lxdtFile:
                t += Bracketed(QFileInfo(source.SourceFileName).fileName());
                break;
            case TLxDeviceType::lxdtRTSP:
            case TLxDeviceType::lxdtHTTP:
                t += Bracketed(MaskAddressPassword(source.URL));
                break;
            case TLxDeviceType::lxdtUserData:
                break;
            }
            t = TrimBlanks(t);
        }
        const bool byAddress = source.URL.isEmpty() && !source.FilePlaying;
        if (wantAlias && byAddress && !source.Alias.isEmpty())
            t = TrimBlanks(t + QStringLiteral(" <") + source.Alias + QStringLiteral(">"));
        const bool dash = wantAddress || (wantAlias && byAddress);
        if (wantDate) {
            if (dash)
                t += QStringLiteral(" - ");
            t += CaptionDateText(now.date());
        }
        if (wantTime) {
            if (wantDate)
                t += u' ';
            else if (dash)
                t += QStringLiteral(" - ");
            t += CaptionTimeText(now.time());
        }
    } else if (source.Kind == TLxCaptionSource::TKind::Other) {
        if (wantDate) {
            if (!t.isEmpty())
                t += QStringLiteral(" - ");
            t += CaptionDateText(now.date());
        }
        if (wantTime) {
            if (wantDate)
                t += u' ';
            else if (!t.isEmpty())
                t += QStringLiteral(" - ");
            t += CaptionTimeText(now.time());
        }
    }
    return t;
}
