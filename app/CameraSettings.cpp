/*
 * Keeps each camera's address and user name in an INI file and moves logins into and out of
 * addresses. SplitCameraAddress and CameraAddressWithCredentials are opposites: one takes the
 * user-info out of a URL, the other writes it in for playing. Save runs the first on what it gets,
 * and Load reads the entry back from the group of the same number.
 */
#include "CameraSettings.h"

#include "lx/net/LxAddress.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

QString Group(int Camera)
{
    return QStringLiteral("Cam%1").arg(Camera);
}

} // namespace

bool SplitCameraAddress(const std::string& Text, TCameraEntry& Entry, std::string& Password,
                        std::string& Error)
{
    Entry.Address = Text;
    Password.clear();
    Error.clear();
    TLxUrl url;
    if (!ParseUrl(Text, url, Error)) return false;
    // Entry.User is left as the caller set it when the address holds no user-info.
    if (!url.HasAuthority || !url.HasUserInfo) return true;
    Entry.User = url.User;
    Password = url.Password;
    Entry.Address = ComposeUrl(url, false);
    return true;
}

std::string CameraAddressWithCredentials(const std::string& Address, const std::string& User,
                                         const std::string& Password)
{
    TLxUrl url;
    std::string error;
    // Either part alone is enough to go on; user-info already in the address is replaced.
    if ((User.empty() && Password.empty()) || !ParseUrl(Address, url, error) || !url.HasAuthority)
        return Address;
    url.HasUserInfo = true;
    url.User = User;
    url.HasPassword = !Password.empty();
    url.Password = Password;
    return ComposeUrl(url, true);
}

TCameraSettings::TCameraSettings(std::string File) : FFile(std::move(File)) {}

std::string TCameraSettings::DefaultFile()
{
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/feedtoggle/feedtoggle.conf"))
        .toStdString();
}

TCameraEntry TCameraSettings::Load(int Camera) const
{
    QSettings s(QString::fromStdString(FFile), QSettings::IniFormat);
    s.beginGroup(Group(Camera));
    TCameraEntry e;
    // A missing key yields an empty string, so an unset camera is not an error.
    e.Address = s.value("Address").toString().toStdString();
    e.User = s.value("User").toString().toStdString();
    return e;
}

bool TCameraSettings::Save(int Camera, const TCameraEntry& Entry)
{
    // Whatever the caller passes, no user-info reaches the file.
    TCameraEntry kept = Entry;
    std::string password, error;
    if (!SplitCameraAddress(Entry.Address, kept, password, error))
        kept.Address = StripUserInfo(Entry.Address);
    if (kept.User.empty()) kept.User = Entry.User;
    // A password where no address part can take it out (a query's pwd=, say) keeps
    // the whole address out of the file.
    if (MaskAddressesInText(kept.Address) != kept.Address) return false;
    QSettings s(QString::fromStdString(FFile), QSettings::IniFormat);
    s.beginGroup(Group(Camera));
    s.setValue("Address", QString::fromStdString(kept.Address));
    s.setValue("User", QString::fromStdString(kept.User));
    s.endGroup();
    // QSettings would otherwise write later, and status() could not yet tell of a failed write.
    s.sync();
    return s.status() == QSettings::NoError;
}
