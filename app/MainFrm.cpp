/*
 * Builds the player window from a form description held as a Qt resource and switches its one view
 * between two camera slots. A button press passes through PressCamera, which settles the password,
 * to SwitchStream, which stops the old stream and starts the address on LxCamera1 or, for a stream
 * address, on LxReceiver1. The context menu leads to EditCamera, which changes the slot and saves
 * it when settings are set. A timer polls the source on view for errors, and two atomics carry the
 * press time to the draw thread for the first-picture report.
 */
#include "MainFrm.h"

#include "AddressDialog.h"
#include "AppOptions.h"
#include "Button.h"
#include "CameraSettings.h"
#include "GStreamerRoute.h"
#include "LocalAddress.h"
#include "SecretStore.h"
#include "StreamServe.h"
#include "lx/core/LxFormReader.h"
#include "lx/net/LxAddress.h"
#include "lx/source/LxCamera.h"
#include "lx/stream/LxCamReceiver.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxControlProps.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/ui/LxViewColor.h"

#include <QFile>
#include <QFont>
#include <QMenu>
#include <QPalette>
#include <QTimer>

namespace {

const char* const cHint = "Right-click Cam 1 or Cam 2 to set a camera address";

std::string FormText()
{
    QFile f(":/forms/MainFrm.lxfm");
    if (!f.open(QIODevice::ReadOnly)) throw ELyxoraError("the main form description is missing");
    return f.readAll().toStdString();
}

// The cast gives null both for an absent name and for a component of another class, so either one
// throws here and Loaded never leaves a null child behind.
template <class T>
T* Child(TLxComponent& owner, const char* name)
{
    auto* c = dynamic_cast<T*>(owner.FindComponent(name));
    if (!c) throw ELyxoraError(std::string("the main form description has no ") + name);
    return c;
}

} // namespace

TForm16::TForm16(std::string Address1, std::string Address2) : QWidget(nullptr), TLxComponent(nullptr)
{
    FCam[0].Address = std::move(Address1);
    FCam[1].Address = std::move(Address2);
    RunAddressDialog = [](TAddressDialog& d) { return d.exec() == QDialog::Accepted; };
    TLxFormReader::ReadComponent(*this, FormText());
    // Last, because ShowHint does nothing while LxCamView1 is null, and only Loaded sets that
    // pointer.
    ShowHint();
}

TForm16::~TForm16()
{
    // The view leaves the camera before either goes; the camera then stops and
    // waits for its reader. The children are freed by the component owner.
    if (LxCamView1) LxCamView1->SetVideoSource(nullptr);
}

// The table is built once, on the first call, and ties the property names of the form description
// to the form's getters and setters. The font setters each rebuild the whole font, so the name and
// the height may arrive in either order.
const TLxClassInfo& TForm16::StaticClassInfo()
{
    static const TLxClassInfo info = [] {
        TLxClassInfo i("TForm16", &TLxComponent::StaticClassInfo());
        TLxPropertyRegistrar<TForm16> r(i);
        r.Integer("Left", [](const TForm16& f) { return f.x(); }, [](TForm16& f, int v) { f.move(v, f.y()); }, 0)
            .Integer("Top", [](const TForm16& f) { return f.y(); }, [](TForm16& f, int v) { f.move(f.x(), v); }, 0)
            .String("Caption", &TForm16::Caption, &TForm16::SetCaption)
            .Integer("ClientWidth", &TForm16::ClientWidth, &TForm16::SetClientWidth, 0,
                     [](const TForm16&) { return true; })
            .Integer("ClientHeight", &TForm16::ClientHeight, &TForm16::SetClientHeight, 0,
                     [](const TForm16&) { return true; })
            .Integer("Color", &TForm16::Color, &TForm16::SetColor, 0)
            .Integer("FontCharset", &TForm16::FontCharset, &TForm16::SetFontCharset, 1)
            .Integer("FontColor", &TForm16::FontColor, &TForm16::SetFontColor, 0)
            .Integer("FontHeight", &TForm16::FontHeight, &TForm16::SetFontHeight, -11)
            .String("FontName", &TForm16::FontName, &TForm16::SetFontName)
            .Integer("PixelsPerInch", &TForm16::PixelsPerInch, &TForm16::SetPixelsPerInch, 96)
            .Integer("TextHeight", &TForm16::TextHeight, &TForm16::SetTextHeight, 13);
        return i;
    }();
    return info;
}

void TForm16::Loaded()
{
    LxCamView1 = Child<TLxCamView>(*this, "LxCamView1");
    Button1 = Child<TButton>(*this, "Button1");
    Button2 = Child<TButton>(*this, "Button2");
    LxCamera1 = Child<TLxCamera>(*this, "LxCamera1");

    // Click handlers by the names the form description gives.
    const std::pair<const char*, void (TForm16::*)(TObject*)> handlers[] = {
        {"Button1Click", &TForm16::Button1Click},
        {"Button2Click", &TForm16::Button2Click},
    };
    for (TButton* b : {Button1, Button2}) {
        for (const auto& [name, fn] : handlers) {
            if (b->OnClick() == name) {
                // A structured binding cannot be captured directly in C++17, hence the copy fn =
                // fn. With the form as context object, Qt drops the connection when the form goes.
                connect(b, &QPushButton::clicked, this, [this, b, fn = fn] { (this->*fn)(b); });
            }
        }
    }
    ApplyTabOrder(this);

    // Setting a camera is reached through its button's context menu.
    for (int i : {0, 1}) {
        TButton* b = i == 0 ? Button1 : Button2;
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(b, &QWidget::customContextMenuRequested, this,
                [this, i](const QPoint& at) { ShowCameraMenu(i, at); });
    }
    // The form owns the timer. Polling four times a second keeps all access to the status text on
    // the main thread.
    auto* errorWatch = new QTimer(this);
    connect(errorWatch, &QTimer::timeout, this, [this] { WatchError(); });
    errorWatch->start(250);
}

void TForm16::CameraGetImage(TObject*, TLxMBitmap* img)
{
    // The exchange lets just one picture per switch through. A null image returns before it, so
    // the flag stays set for the next real picture.
    if (!img || !FAwaitFirst.exchange(false)) return;
    // Unsigned subtraction stays right when the 32-bit tick wraps: a press at 4294967290 and a
    // picture at 10 give 16 ms.
    if (OnFirstPicture) OnFirstPicture(GetTick() - FSwitchTick.load(), img->Width(), img->Height());
}

void TForm16::Button1Click(TObject*)
{
    PressCamera(0);
}

void TForm16::Button2Click(TObject*)
{
    PressCamera(1);
}

void TForm16::PressCamera(int Index)
{
    TCameraSlot& c = FCam[static_cast<size_t>(Index)];
    // A remembered user needs a password first: the secret store is tried, then the dialog.
    // Cancelling the dialog returns before SwitchStream, so what plays now goes on undisturbed.
    if (c.AskPassword) {
        const TSecretKey key{std::to_string(Index + 1), c.Address, c.User};
        if (TSecretStore::Lookup(key, c.Password))
            c.AskPassword = false;
        else if (!EditCamera(Index))
            return;
    }
    SwitchStream(CameraAddressWithCredentials(c.Address, c.User, c.Password));
    // Must follow SwitchStream, which clears the status text at its start.
    if (c.Address.empty()) LxCamView1->SetStatusText(cHint);
}

void TForm16::ShowCameraMenu(int Index, const QPoint& At)
{
    TButton* b = Index == 0 ? Button1 : Button2;
    QMenu menu(this);
    QAction* set = menu.addAction("Set camera address...");
    // exec answers null when the menu is dismissed, which never equals the action.
    if (menu.exec(b->mapToGlobal(At)) == set) EditCamera(Index);
}

// Nothing in the slot changes until the dialog is accepted. The new values apply at the next
// press; a running stream is not restarted here.
bool TForm16::EditCamera(int Index)
{
    TCameraSlot& c = FCam[static_cast<size_t>(Index)];
    const QString title = QStringLiteral("Cam %1").arg(Index + 1);
    const QString note = FSettings && TSecretStore::Loaded()
                             ? "The password is kept in the desktop's secret store when one runs, else "
                               "asked for at each start."
                             : "The password is not stored: it is asked for at each start.";
    TAddressDialog d(this, title, note);
    // The address as given may hold credentials (command line): the dialog moves them.
    d.SetValues(c.Address, c.User, c.Password);
    if (c.AskPassword) d.AskForPassword();
    // An empty RunAddressDialog counts as a cancelled dialog; calling it would throw.
    if (!RunAddressDialog || !RunAddressDialog(d)) return false;
    c.Address = d.Address();
    c.User = d.User();
    c.Password = d.Password();
    c.AskPassword = false;
    ShowHint();
    if (FSettings) {
        const std::string camera = std::to_string(Index + 1);
        // When saving fails, the secret store is left alone, but the answer is still true because
        // the slot already holds the accepted values. An address that masking alters contains a
        // password, which selects the message.
        if (!FSettings->Save(Index + 1, {c.Address, c.User})) {
            const bool password = MaskAddressesInText(c.Address) != c.Address;
            LxCamView1->SetStatusText(password ? "The address holds a password: kept until the program ends"
                                               : "Not remembered: the settings file cannot be written");
            return true;
        }
        std::string error;
        // An accepted empty password removes the camera's stored one. Clear takes the camera
        // number alone, since the address and user may just have changed.
        if (c.Password.empty())
            TSecretStore::Clear(camera);
        else
            // Without a store the password lives until the program ends.
            TSecretStore::Store({camera, c.Address, c.User}, c.Password, error);
    }
    return true;
}

// Settings are only read for slots without an address. A remembered address without a user plays
// without any password question; one with a user sets AskPassword. Passing null turns off saving
// in EditCamera.
void TForm16::SetSettings(TCameraSettings* Settings)
{
    FSettings = Settings;
    if (!FSettings) return;
    for (int i : {0, 1}) {
        TCameraSlot& c = FCam[static_cast<size_t>(i)];
        if (!c.Address.empty()) continue; // the command line's address wins for this run
        const TCameraEntry e = FSettings->Load(i + 1);
        c.Address = e.Address;
        c.User = e.User;
        c.AskPassword = !c.Address.empty() && !c.User.empty();
    }
    ShowHint();
}

void TForm16::ShowHint()
{
    if (!LxCamView1) return;
    const bool none = FCam[0].Address.empty() && FCam[1].Address.empty();
    // The comparison with cHint below removes the hint alone, so an error text in the view
    // survives.
    if (none)
        LxCamView1->SetStatusText(cHint);
    else if (LxCamView1->StatusText() == cHint)
        LxCamView1->SetStatusText({});
}

void TForm16::WatchError()
{
    if (!FWatchError) return;
    std::string error;
    // Only the source on view is asked. LxReceiver1 is tested before the comparison because a null
    // video source would equal an unset receiver, which would then be dereferenced.
    if (LxCamView1->VideoSource() == LxCamera1)
        error = LxCamera1->LastError();
    else if (LxReceiver1 && LxCamView1->VideoSource() == LxReceiver1.get())
        error = LxReceiver1->LastError();
    // A reader clears its error only when it starts: the last cause stays until the
    // next press.
    if (error.empty()) return;
    // The slot that started the stream is not recorded, so the passwords of both are masked.
    for (const TCameraSlot& c : FCam)
        error = MaskAddressesInText(error, c.Password);
    LxCamView1->SetStatusText(QString::fromStdString(error));
}

// The order matters: the old reader must have ended before ApplyAddress changes the camera, which
// requires that nothing plays. The caption follows each phase.
void TForm16::SwitchStream(const std::string& Address)
{
    LxCamView1->SetStatusText({});
    // The failure of what this switch starts shows in the view (WatchError).
    FWatchError = true;
    // Cleared before the tick moves, so a late picture of the old stream finds no report pending
    // while it is being stopped.
    FAwaitFirst = false;
    // Taken before the stop, so the reported time includes waiting for the old reader.
    FSwitchTick = GetTick();
    SetCaption("Stopping video...");
    LxCamera1->Abort();
    LxCamera1->WaitForVideo();
    if (LxReceiver1) LxReceiver1->SetActive(false);
    // This branch returns with FAwaitFirst still false, so a receiver's pictures bring no
    // OnFirstPicture call.
    if (IsStreamAddress(Address)) {
        // Served by another FeedToggle: the view watches a receiver instead.
        if (!LxReceiver1) LxReceiver1 = std::make_unique<TLxCamReceiver>();
        SetCaption("Starting video...");
        LxCamView1->SetVideoSource(LxReceiver1.get());
        StartStreamReceiver(*LxReceiver1, Address, StreamSecret);
        SetCaption("Video Player");
        return;
    }
    LxCamView1->SetVideoSource(LxCamera1);
    // A media file, the screen, a web camera or a network address.
    ApplyAddress(*LxCamera1, Address);
    // After ApplyAddress, which resets a network camera to lxdtIPCamera and so would undo the
    // routed device type.
    if (UseGStreamer) RouteToGStreamer(*LxCamera1, Address);
    SetCaption("Starting video...");
    // Set once the old reader has ended and before the new one starts, so the first picture
    // counted belongs to the new address.
    FAwaitFirst = true;
    // Set only for a first-picture report: with the callback the pipeline hands out
    // a full-size copy of every picture instead of decoding at the view's size.
    if (OnFirstPicture && !LxCamera1->OnGetImage)
        LxCamera1->OnGetImage = [this](TObject* Sender, TLxMBitmap* img) { CameraGetImage(Sender, img); };
    LxCamera1->PlayVideoStream();
    SetCaption("Video Player");
}

void TForm16::SetCaption(const std::string& v)
{
    setWindowTitle(QString::fromStdString(v));
    if (OnCaptionChange) OnCaptionChange(v);
}

void TForm16::SetColor(TColor v)
{
    FColor = v;
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(v));
    setPalette(p);
    setAutoFillBackground(true);
}

void TForm16::SetFontName(const std::string& v)
{
    FFontName = v;
    ApplyFont();
}

void TForm16::SetFontHeight(int v)
{
    FFontHeight = v;
    ApplyFont();
}

void TForm16::ApplyFont()
{
    // Negative heights are character heights in pixels; Qt picks the closest
    // installed family when the named one is missing.
    QFont f(QString::fromStdString(FFontName.empty() ? std::string("Tahoma") : FFontName));
    // Qt accepts only pixel sizes above zero: -11 gives 11, 13 gives 13, and 0 falls back to 11.
    f.setPixelSize(FFontHeight < 0 ? -FFontHeight : (FFontHeight > 0 ? FFontHeight : 11));
    setFont(f);
}

LX_REGISTER_COMPONENT_CLASS(TForm16);
