// The main window: one camera view and two buttons that switch the picture
// between two stream addresses.
#pragma once

#include "lx/core/LxComponent.h"
#include "lx/core/LxType.h"

#include <QWidget>

#include <array>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAddressDialog;
class TButton;
class TCameraSettings;
class TLxCamView;
class TLxCamera;
class TLxCamReceiver;
class TLxMBitmap;

class TForm16 : public QWidget, public TLxComponent
{
    Q_OBJECT

  public:
    // Creates the window and its children from the form description.
    TForm16(std::string Address1, std::string Address2);
    ~TForm16() override;

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    void Loaded() override;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    // Stops what plays, waits for its reader, starts Address. Main thread.
    void SwitchStream(const std::string& Address);

    // Remembers the cameras set in the window in Settings (which outlives the
    // form) and takes its addresses for the buttons that have none.
    void SetSettings(TCameraSettings* Settings);
    // Opens the address dialog of camera Index (0 or 1), as its button's context
    // menu does; true when it was accepted. Main thread.
    bool EditCamera(int Index);
    // Runs a dialog and answers whether it was accepted (exec by default; tests
    // fill the fields and accept instead).
    std::function<bool(TAddressDialog&)> RunAddressDialog;

    TLxCamView* LxCamView1 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TLxCamera* LxCamera1 = nullptr;
    // rtsp:// and http:// addresses play through GStreamer instead of FFmpeg.
    bool UseGStreamer = false;
    // The shared secret of lx:// addresses (else an address's password). Main thread.
    std::string StreamSecret;
    // Watches lx:// addresses (served by another FeedToggle); created on first use.
    std::unique_ptr<TLxCamReceiver> LxReceiver1;

    // Published settings of the form.
    std::string Caption() const { return windowTitle().toStdString(); }
    void SetCaption(const std::string& v);
    int ClientWidth() const { return width(); }
    void SetClientWidth(int v) { resize(v, height()); }
    int ClientHeight() const { return height(); }
    void SetClientHeight(int v) { resize(width(), v); }
    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    const std::string& FontName() const { return FFontName; }
    void SetFontName(const std::string& v);
    int FontHeight() const { return FFontHeight; }
    void SetFontHeight(int v);
    int FontCharset() const { return FFontCharset; }
    void SetFontCharset(int v) { FFontCharset = v; }
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor v) { FFontColor = v; }
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int v) { FPixelsPerInch = v; }
    int TextHeight() const { return FTextHeight; }
    void SetTextHeight(int v) { FTextHeight = v; }

    // Called with every caption the window takes, in order (tests, logging).
    std::function<void(const std::string&)> OnCaptionChange;
    // Called on the draw thread with the milliseconds from a button's press to the
    // first picture of the address it started, once per switch.
    std::function<void(uint32_t Ms, int Width, int Height)> OnFirstPicture;

    const std::string& Address1() const { return FCam[0].Address; }
    const std::string& Address2() const { return FCam[1].Address; }
    // The user name set for camera Index (0 or 1).
    const std::string& CameraUser(int Index) const { return FCam[static_cast<size_t>(Index)].User; }

  private:
    // One button's camera. Main thread.
    struct TCameraSlot
    {
        std::string Address;  // as given: from the command line it may hold credentials
        std::string User;     // set in the window or remembered
        std::string Password; // this run only; never written to a file
        bool AskPassword = false; // remembered user: password from the store, else asked at the press
    };

    void ApplyFont();
    void CameraGetImage(TObject* Sender, TLxMBitmap* img);
    void PressCamera(int Index);
    void ShowCameraMenu(int Index, const QPoint& At);
    // The hint when no camera is set, else nothing.
    void ShowHint();
    // The cause of a failed stream in the view, read from the source's LastError.
    void WatchError();

    // Press tick of the last switch; FAwaitFirst is set by a switch and cleared by
    // the first picture after it (draw thread).
    std::atomic<uint32_t> FSwitchTick{0};
    std::atomic<bool> FAwaitFirst{false};

    std::array<TCameraSlot, 2> FCam;
    TCameraSettings* FSettings = nullptr;
    // Set by a press: the view shows the failure of the stream it started. Main thread.
    bool FWatchError = false;
    TColor FColor = 0;
    std::string FFontName;
    int FFontHeight = -11;
    int FFontCharset = 1;
    TColor FFontColor = 0;
    int FPixelsPerInch = 96;
    int FTextHeight = 13;
};
