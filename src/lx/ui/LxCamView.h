// TLxCamView: the window control that shows the pictures of one video source.
//
// Pictures arrive on the source's draw thread (ViewerGetImageBMP): the view copies
// the picture under its lock, posts itself WM_LXVIEWREPAINT through the message
// relay and returns; the GUI thread then paints it. A picture that arrives before the
// previous one was painted is dropped. Around the picture the view draws a caption
// bar, a frame line, a search panel while its camera is searched for and a
// full-screen button.
//
// Threads: everything here is GUI-thread only except the TLxCamViewer picture calls
// (ViewerGetImageBMP, ViewerGetImage, ViewerDrawImageBMP) and IsFullScreen, which the
// source's threads call.
#pragma once

#include "lx/core/LxBaseThread.h"
#include "lx/core/LxComponent.h"
#include "lx/core/LxMessages.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/pipeline/LxConsumer.h"
#include "lx/platform/LxMainThread.h"
#include "lx/ui/LxCaptionText.h"
#include "lx/ui/LxLocalize.h"
#include "lx/ui/LxViewColor.h"
#include "lx/ui/LxViewGeometry.h"
#include "lx/ui/LxViewPictures.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class TLxVideoSource;
class TLxCamera;
class TLxViewBackend;
class TLxFullScreenWindow;

// Frame-watch timer: ticks every 5000 ms while a view that forgets its last frame
// waits for pictures.
inline constexpr int cLxFrameWatchTimerId = 300;
inline constexpr uint32_t cLxFrameWatchInterval = 5000;

// Default colours.
inline constexpr TColor cLxViewColor = 15187615;
inline constexpr TColor cLxCaptionColor = 10976847;
inline constexpr TColor cLxFocusLineColor = 255;
inline constexpr TColor cLxHoverLineColor = 12029535;
// Modern search panel colours.
inline constexpr TColor cLxModernPanelColor = 11829573;
inline constexpr TColor cLxModernPanelTextColor = 16381166;

class TLxCamView : public QWidget, public TLxComponent, public TLxCamViewer {
    Q_OBJECT

public:
    explicit TLxCamView(QWidget* parent = nullptr, TLxComponent* AOwner = nullptr);
    ~TLxCamView() override;

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    // Connects the video source that a form description names (VideoSource).
    void Loaded() override;

    // Takes the published settings, fonts, events and the video source of another view.
    void Assign(const TLxCamView& Source);

    // ---- Published properties
    TLxVideoSource* VideoSource() const { return FVideoSource.load(); }
    void SetVideoSource(TLxVideoSource* Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor Value);
    const QFont& CaptionFont() const { return FCaptionFont; }
    void SetCaptionFont(const QFont& Value);
    // The caption font as a form description stores it: family and height in
    // pixels (negative: character height).
    std::string CaptionFontName() const { return FCaptionFont.family().toStdString(); }
    void SetCaptionFontName(const std::string& Value);
    int CaptionFontHeight() const { return -FCaptionFont.pixelSize(); }
    void SetCaptionFontHeight(int Value);
    // The name of the video source in a form description; connected by Loaded.
    std::string VideoSourceName() const;
    void SetVideoSourceName(const std::string& Value) { FVideoSourceName = Value; }
    TColor CaptionFontColor() const { return FCaptionFontColor; }
    void SetCaptionFontColor(TColor Value);
    bool ShowCaption() const { return FShowCaption; }
    void SetShowCaption(bool Value);
    int CaptionHeight() const { return FCaptionHeight; }
    void SetCaptionHeight(int Value); // at least 10
    TLxCameraCaptionParts CaptionParts() const { return FCaptionParts; }
    void SetCaptionParts(TLxCameraCaptionParts Value);
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& Value);
    TColor CaptionColor() const { return FCaptionColor; }
    void SetCaptionColor(TColor Value);
    bool ShowFrameRect() const { return FShowFrameRect; }
    void SetShowFrameRect(bool Value);
    TColor FocusLineColor() const { return FFocusLineColor; }
    void SetFocusLineColor(TColor Value);
    TColor HoverLineColor() const { return FHoverLineColor; }
    void SetHoverLineColor(TColor Value);
    TLxCamViewMode ViewMode() const { return FViewMode; }
    void SetViewMode(TLxCamViewMode Value);
    // Reads the back-end in use after a change (lxmrmAuto never stays).
    TLxMRenderMode RenderMode() const { return FRenderMode; }
    void SetRenderMode(TLxMRenderMode Value);
    bool RememberLastFrame() const { return FRememberLastFrame; }
    void SetRememberLastFrame(bool Value) { FRememberLastFrame = Value; }
    bool AllowEmptyGUID() const { return FAllowEmptyGUID; }
    void SetAllowEmptyGUID(bool Value) { FAllowEmptyGUID = Value; }
    std::string GUIDFrom() const;
    void SetGUIDFrom(const std::string& Value);
    uint16_t IndexFrom() const { return FIndexFrom; }
    void SetIndexFrom(uint16_t Value) { FIndexFrom = Value; }
    TLxCamMoveMode CamMoveMode() const { return FCamMoveMode; }
    void SetCamMoveMode(TLxCamMoveMode Value) { FCamMoveMode = Value; }
    bool UseOptimalVideoResolution() const { return FUseOptimalVideoResolution; }
    void SetUseOptimalVideoResolution(bool Value);
    bool ShowCameraSearch() const { return FShowCameraSearch; }
    void SetShowCameraSearch(bool Value);
    TColor SearchPanelColor() const { return FSearchPanelColor; }
    void SetSearchPanelColor(TColor Value);
    TColor SearchPanelTextColor() const { return FSearchPanelTextColor; }
    void SetSearchPanelTextColor(TColor Value);
    TLxMIconStyle IconStyle() const { return FIconStyle; }
    void SetIconStyle(TLxMIconStyle Value);
    TLxMLanguage Language() const { return FLanguage; }
    void SetLanguage(TLxMLanguage Value);
    bool IsInFocus() const { return FIsInFocus; }
    bool AllowFullScreen() const { return FAllowFullScreen; }
    void SetAllowFullScreen(bool Value);
    // Resize the view to each new picture size.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value) { FAutoSize = Value; }

    // ---- Public properties
    QRect FrameRect() const;             // the picture rectangle
    QRect ClientRect() const;            // the area below the caption bar
    int ClientWidth() const { return ClientRect().width(); }
    int ClientHeight() const { return ClientRect().height(); }
    QRect CaptionRect() const;           // the caption bar (empty without caption)
    // The video source when it is a camera, else null.
    TLxCamera* Camera() const;
    TObject* Receiver() const { return nullptr; }
    TLxMRenderMode CurRenderMode() const { return FCurRenderMode; }
    // How the back-end in use draws ("software", "direct X11, shared memory", ...).
    std::string BackendDescription() const;
    double FPS();                        // pictures painted in the last full second
    bool Locked() const { return FLocked.load(); }
    void SetLocked(bool Value);
    bool FullScreen() const { return FFullScreen; }
    void SetFullScreen(bool Value);
    // The full-screen copy while FullScreen (null otherwise).
    TLxCamView* FullScreenView() const;
    // Character set of the view's texts (Language).
    int FontCharset() const { return LanguageCharset(FLanguage); }
    // Multi-view switches; false in a single view.
    std::atomic<bool> IsLastImage{false};
    std::atomic<bool> IsMultiView{false};

    // ---- Events (raised on the GUI thread)
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnChangeFocus;
    TLxCamPaintEvent OnPaint;
    TLxMultiCamPaintEvent OnMultiPaint;
    TNotifyEvent OnOwnerDraw;
    TNotifyEvent OnOwnerCameraSearch;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnBeginMove; // Sender: the camera
    TLxCamDoneEvent OnEndMove;
    TNotifyEvent OnClearLastFrame;
    TNotifyEvent OnButtonAbortClick;
    TNotifyEvent OnMultiBeginVideoStream;

    // ---- Operations
    bool IsVideoPresent() const;
    // A copy of the last accepted picture.
    TLxMBitmap GetLastFrame() const;
    void AssignLastFrame(const TLxCamView& AView);
    void GetLastImageInfo(bool& AIsImage, int& AImgCount, int& AIsViewerImage, int& AOldImageWidth,
                          int& AOldImageHeight) const;
    void BeginUpdate();
    void EndUpdate();
    void LockFocus();
    void UnlockFocus();
    // One view update onto painter, everything moved by (OffX, OffY). GUI thread;
    // takes the view lock.
    void DrawView(QPainter& painter, int OffX = 0, int OffY = 0);
    // The search panel's layout for the current state (empty when not shown).
    TLxSearchPanelLayout SearchPanelLayout() const;
    // The caption text as it would be drawn now.
    QString CaptionText() const;
    // The frame-line colour now: focus, hover or caption colour; clNone for none.
    TColor ViewLineColor() const;
    // The camera can be moved by mouse and keys (its model offers the move method).
    bool CanMoveCamera() const;
    // Search panel state.
    bool IsCameraSearchShown() const { return FPnlCameraSearch.load(); }
    const QString& CameraSearchText() const { return FTxtCameraSearch; }
    bool IsFullScreenButtonVisible() const { return FFullScreenVisible; }
    // One line drawn under "No Video" while no picture is shown: why the source
    // shows nothing, or what the user can do. Empty: none. GUI thread.
    const QString& StatusText() const { return FStatusText; }
    void SetStatusText(const QString& Value);
    QRect FullScreenButtonRect() const;
    // The source was destroyed (or is going away): forget it (ViewerSourceDestroyed).
    void Notification(TObject* AComponent, bool Removing);

    // ---- TLxCamViewer
    void ViewerGetImageBMP(TObject* Sender, const TLxMBitmap& bmp, const TGUID& AGUID, uint16_t AVideoIndex,
                           bool IsCamera) override;
    void ViewerGetImage(TObject* Sender, const TLxImageWrapper& Jpg, const TGUID& AGUID, uint16_t AVideoIndex,
                        bool IsCamera) override;
    void ViewerDrawImageBMP(TObject* Sender, const TLxMBitmap& bmp, const TGUID& AGUID, uint16_t AVideoIndex,
                            bool IsCamera) override;
    void ViewerBeginVideoStream(TObject* Sender) override;
    void ViewerDoneVideoStream(TObject* Sender, int32_t Status) override;
    void ViewerSearchCamera(TObject* Sender) override;
    void ViewerDoneSearchCamera(TObject* Sender, int32_t Status) override;
    void ViewerSearchTimer(const std::string& FrameIco, const std::string& Frame2) override;
    void ViewerDoneControl(TObject* Sender, int32_t Status) override;
    // Back to the state without a source: background and "No Video"; OnClearLastFrame
    // follows from the event loop.
    void ViewerSourceDestroyed(TObject* Sender) override;
    void ClearLastFrame(bool IsCallEvent) override;
    void ClearBackground() override;
    void ViewerRepaint() override;
    bool IsFullScreen() const override { return FFullScreenActive.load(); }
    // The picture rectangle in device pixels for the scaling modes (aspect, cut,
    // stretch); the full picture in the others, with AutoSize and when not shown.
    bool WantedPictureSize(int PicW, int PicH, int& W, int& H) const override;

    // ---- Layers for the drawing back-ends (LxCamViewLayers.cpp). GUI thread, with
    // the view lock held (the back-ends are called under it).
    struct TLayers {
        QSize Size;                   // the whole control
        QRect Client;                 // below the caption bar
        QRect Picture;                // the picture rectangle
        bool IsImage = false;         // a picture is shown (else the no-video text)
        bool DrawPicture = false;     // the last frame goes into Picture
        const TLxMBitmap* Frame = nullptr;
        TColor Color = clNone;        // background and margins
        TColor LineColor = clNone;    // frame line; clNone: none
    };
    TLayers Layers() const;
    // Everything the software back-end draws, onto p at the control's origin.
    void PaintLayers(QPainter& p, bool CanDrawFrame = true);
    // Overlay pictures drawn by the software routines: the no-video background
    // (client size), the caption bar, the search panel and the full-screen button
    // (transparent around its lines). at: where each goes; null when not shown.
    QImage TextPicture();
    QImage CaptionPicture(QRect& at);
    QImage SearchPicture(QRect& at);
    QImage FullScreenButtonPicture(QRect& at);
    // Redraws through the back-end now (its surface was exposed again).
    void RedrawBackend();

    // The frame-watch tick.
    void ViewerWaitVideoFrame();
    bool FrameWatchRunning() const { return FFrameWatchTimer.load() != 0; }
    // Relay handle of the view's window.
    TLxWndHandle WindowHandle() const { return FHandle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TLxFullScreenWindow;

    enum class TAccept { Rejected, Accepted };
    // Steps 1 to 5.4 of picture acceptance; Stretch: whether the picture is pre-scaled
    // whenever its size differs (false: only when larger in both directions).
    TAccept AcceptPicture(const TLxMBitmap& bmp, const TGUID& AGUID, uint16_t AVideoIndex, bool IsCamera,
                          bool StretchAlways, bool WrapperPicture);
    void PostRepaint();
    void LxRepaintFrame();
    void RenderFrame();
    void StartFrameWatch();
    void StopFrameWatch();
    void RequestOptimalResolution();
    void ShutdownBackend();
    // Starts the first back-end of order that works; RenderMode then reads it.
    void StartBackend(const std::vector<TLxMRenderMode>& order);
    // One update through the back-end; false when it failed (it is then dropped).
    bool DrawBackendFrame();
    int Dpi() const;
    TLxCaptionSource CaptionSource() const;
    bool SourceAborting() const;

    // Software back-end and overlays (LxCamViewDraw.cpp). View lock held.
    void DrawInit(QPainter& p, int OffX, int OffY, bool& CanDrawPaint);
    void DrawSoftware(QPainter& p, int OffX, int OffY, bool CanDrawPaint);
    void DrawBGToSoftware(QPainter& p, int OffX, int OffY);
    void DrawInfoSoftware(QPainter& p, int OffX, int OffY);
    void DrawCaptionBar(QPainter& p, int OffX, int OffY);
    void DrawFrameLine(QPainter& p, int OffX, int OffY);
    void DrawSearchPanel(QPainter& p, int OffX, int OffY);
    void DrawFullScreenButton(QPainter& p, int OffX, int OffY);

    // Camera moves.
    void UpdateMoveDirections(const TLxMoveDirections& d);
    void StartCameraMove();
    void StopCameraMove();
    void UpdateMoveCursor();
    QPoint MoveReference(QPoint mouse) const;

    void ShowFullScreenButton();
    void OpenFullScreen();
    void CloseFullScreen();

    // Guards the picture state below and the drawing (acceptance on the draw thread,
    // DrawView, ClearLastFrame, ClearBackground, SetRenderMode, resizing).
    mutable TLxCriticalSection FCriticalSection;

    // -- Picture state. Guarded by FCriticalSection.
    TLxMBitmap FLastFrame;
    bool isImage = false;
    int OldImageWidth = 0;
    int OldImageHeight = 0;
    TLxFPS _FPS{};

    // -- Hand-shake with the picture threads: lock-free.
    std::atomic<int> isViewerImage{0};      // 1 from acceptance until painted
    std::atomic<int> imgCount{0};           // accepted since the frame watch last looked
    std::atomic<bool> NewFrame{false};      // a picture was ever accepted
    std::atomic<int> FThreadWorkingStatus{0};
    std::atomic<bool> FPnlCameraSearch{false};
    std::atomic<bool> FDestroying{false};
    std::atomic<bool> FLocked{false};
    // Written on the GUI thread; a dying source clears it under FCriticalSection,
    // which the picture threads hold while they look at the source.
    std::atomic<TLxVideoSource*> FVideoSource{nullptr};
    std::atomic<TLxTimerId> FFrameWatchTimer{0};
    std::atomic<bool> FFullScreenActive{false};

    // -- Settings read by the picture threads: written on the GUI thread only.
    std::atomic<bool> FRememberLastFrame{true};
    std::atomic<bool> FAllowEmptyGUID{true};
    std::atomic<uint16_t> FIndexFrom{0};
    std::atomic<bool> FAutoSize{false};
    std::atomic<TLxCamViewMode> FViewMode{TLxCamViewMode::vvmAspect};
    std::string FGUIDFrom;                  // guarded by FCriticalSection
    // Client rectangle as last laid out; read by the picture threads. Guarded by
    // FCriticalSection.
    QRect FClientRectShared;
    qreal FPixelRatioShared = 1; // device pixels per logical pixel, with FClientRectShared

    // -- GUI thread only.
    TLxWndHandle FHandle = 0;
    TColor FColor = cLxViewColor;
    TColor FFontColor = clWindowText;
    QFont FCaptionFont;
    std::string FVideoSourceName; // GUI thread; read by Loaded
    TColor FCaptionFontColor = clWindowText;
    bool FShowCaption = true;
    int FCaptionHeight = 20;
    TLxCameraCaptionParts FCaptionParts = TLxCameraCaptionParts::All();
    std::string FTitle;
    TColor FCaptionColor = cLxCaptionColor;
    bool FShowFrameRect = true;
    TColor FFocusLineColor = cLxFocusLineColor;
    TColor FHoverLineColor = cLxHoverLineColor;
    TLxMRenderMode FRenderMode = TLxMRenderMode::lxmrmSoftware;
    TLxMRenderMode FCurRenderMode = TLxMRenderMode::lxmrmSoftware;
    std::unique_ptr<TLxViewBackend> FBackend;
    TLxCamMoveMode FCamMoveMode = TLxCamMoveMode::vcmmDrag;
    bool FUseOptimalVideoResolution = false;
    bool FShowCameraSearch = true;
    TColor FSearchPanelColor = clNone;
    TColor FSearchPanelTextColor = clNone;
    TLxMIconStyle FIconStyle = TLxMIconStyle::lxisClassic;
    TLxMLanguage FLanguage = TLxMLanguage::lxmlEnglish;
    bool FIsInFocus = false;
    bool FAllowFullScreen = false;
    bool FCanFocus = true;                  // LockFocus / UnlockFocus
    bool FHover = false;
    bool RepaintBG = false;
    QString FTxtCameraSearch;
    QString FStatusText;
    QString LastIcoFrame;
    QString LastAniFrame2;
    bool FPanelOnlyPaint = false;           // ViewerSearchTimer: only the panel
    int FPaintCount = 0;                    // DrawView runs, to notice a skipped paint
    // Abort button.
    QRect FBtnAbortRect;
    bool FbtnAbortHot = false;
    bool FbtnAbortClick = false;
    // Camera moves.
    TLxMoveDirections FMoveDirections;
    bool FLeftDown = false;
    QPoint FDragOrigin;
    // Full screen.
    bool FFullScreen = false;
    bool FIsFullScreenCopy = false;
    bool FFullScreenVisible = false;
    bool FFSBtnHot = false;
    QRect FFSBtnRect;
    uint32_t FLastMouseMoveTick = 0;
    QTimer* FFullScreenTimer = nullptr;
    QPointer<TLxFullScreenWindow> FFullScreenWindow;
};
