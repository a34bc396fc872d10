// The consumers of a video source's pictures, as the source and its frame pipeline see
// them. Views, senders and recorders implement these small interfaces; the source
// (the camera) keeps plain pointers to them in its three lists and never owns them.
//
// Who calls what:
//  - the draw thread of the pipeline hands every displayed picture to the lists
//    (ViewerGetImageBMP, SenderGetImage, RecorderGetImageBMP) while it holds the draw
//    stage's display lock (TLxDrawImage::LockDisplay);
//  - the source calls the stream notifications (begin, done, search, clear) on the
//    main thread.
// The source changes its lists only between TLxDrawImage::LockDisplay() and
// UnlockDisplay() (see LxThreads.h), so the draw thread never walks a list that is
// being changed. Consumers must not wait for the main thread (Synchronize) inside a
// call made on the draw thread: the main thread may be waiting for the display lock.
#pragma once

#include "lx/core/LxType.h"

#include <cstdint>
#include <string>
#include <vector>

class TLxMBitmap;
class TLxImageWrapper;

// What a view does with the pictures and stream events of its source.
class TLxCamViewer
{
public:
    virtual ~TLxCamViewer() = default;

    // A new picture. Draw thread, display lock held. The picture is read-only and
    // valid only during the call: copy it, post the repaint, return. A view that is
    // still painting its previous picture drops this one.
    virtual void ViewerGetImageBMP(TObject* Sender, const TLxMBitmap& bmp, const TGUID& AGUID,
                                   uint16_t AVideoIndex, bool IsCamera) = 0;
    // The same for the bitmap of a JPEG wrapper (receivers). Any thread.
    virtual void ViewerGetImage(TObject* Sender, const TLxImageWrapper& Jpg, const TGUID& AGUID,
                                uint16_t AVideoIndex, bool IsCamera) = 0;
    // Accepts like ViewerGetImageBMP but draws at once on the calling thread.
    virtual void ViewerDrawImageBMP(TObject* Sender, const TLxMBitmap& bmp, const TGUID& AGUID,
                                    uint16_t AVideoIndex, bool IsCamera) = 0;

    // A stream of Sender begins / has ended (Status 0 success, 1 failure). Main thread.
    virtual void ViewerBeginVideoStream(TObject* Sender) = 0;
    virtual void ViewerDoneVideoStream(TObject* Sender, int32_t Status) = 0;

    // The camera search panel and its animation. Main thread. FrameIco and Frame2
    // are the resource names of the current classic icon and modern frame.
    virtual void ViewerSearchCamera(TObject* Sender) = 0;
    virtual void ViewerDoneSearchCamera(TObject* Sender, int32_t Status) = 0;
    virtual void ViewerSearchTimer(const std::string& FrameIco, const std::string& Frame2) = 0;
    // A camera move finished. Main thread.
    virtual void ViewerDoneControl(TObject* Sender, int32_t Status) = 0;
    // Sender is being destroyed and has already taken the view off its list: the
    // view forgets it and must not call it again. Main thread, inside Sender's
    // destructor, under the lock that guards Sender's view list (a camera's display
    // lock). A view that keeps no reference to its source has nothing to do.
    virtual void ViewerSourceDestroyed(TObject* /*Sender*/) {}

    // Forget the last picture (and raise the view's OnClearLastFrame when
    // IsCallEvent); clear the background; repaint. Main thread.
    virtual void ClearLastFrame(bool IsCallEvent) = 0;
    virtual void ClearBackground() = 0;
    virtual void ViewerRepaint() = 0;

    // The size this view draws a picture of PicW x PicH at (W x H), so that the
    // decode stage may decode smaller pictures that still cover it; false when the
    // view needs the picture at its full size (the default). Draw thread, display
    // lock held; the answer applies from a later picture on.
    virtual bool WantedPictureSize(int /*PicW*/, int /*PicH*/, int& /*W*/, int& /*H*/) const { return false; }

    // A view shown full screen gets no pictures from the draw stage (its full-screen
    // copy, registered as a view of its own, does). Draw thread, display lock held;
    // must answer without taking the view's lock for long.
    virtual bool IsFullScreen() const = 0;
};

// A view without a window: every call does nothing, so a headless consumer (a
// probe, a counter, a relay) overrides only the calls it uses.
class TLxHeadlessViewer : public TLxCamViewer
{
public:
    void ViewerGetImageBMP(TObject*, const TLxMBitmap&, const TGUID&, uint16_t, bool) override {}
    void ViewerGetImage(TObject*, const TLxImageWrapper&, const TGUID&, uint16_t, bool) override {}
    void ViewerDrawImageBMP(TObject*, const TLxMBitmap&, const TGUID&, uint16_t, bool) override {}
    void ViewerBeginVideoStream(TObject*) override {}
    void ViewerDoneVideoStream(TObject*, int32_t) override {}
    void ViewerSearchCamera(TObject*) override {}
    void ViewerDoneSearchCamera(TObject*, int32_t) override {}
    void ViewerSearchTimer(const std::string&, const std::string&) override {}
    void ViewerDoneControl(TObject*, int32_t) override {}
    void ClearLastFrame(bool) override {}
    void ClearBackground() override {}
    void ViewerRepaint() override {}
    bool IsFullScreen() const override { return false; }
};

// What a sender does with the pictures of its source.
class TLxCamSender
{
public:
    virtual ~TLxCamSender() = default;

    // Main thread.
    virtual void SenderBeginVideoStream(TObject* Sender) = 0;
    virtual void SenderDoneVideoStream(TObject* Sender, int32_t Status) = 0;
    // A new picture in Img's bitmap. Draw thread, display lock held; the wrapper
    // belongs to the draw stage and is valid only during the call.
    virtual void SenderGetImage(TObject* Sender, TLxImageWrapper& Img, const TGUID& AGUID,
                                uint16_t AVideoIndex) = 0;
};

// What a recorder does with the pictures of its source.
class TLxCamRecorder
{
public:
    virtual ~TLxCamRecorder() = default;

    // A new picture. Draw thread, display lock held; read-only, valid during the call.
    virtual void RecorderGetImageBMP(TObject* Sender, const TLxMBitmap& bmp, uint16_t AVideoIndex,
                                     const TGUID& AGUID) = 0;
};

// The source's consumer lists. The source owns them (not the consumers) and lends
// them to its pipeline by pointer; it changes them only while holding the draw
// stage's display lock, and the draw thread reads them only while holding it.
using TLxCamViewList = std::vector<TLxCamViewer*>;
using TLxCamSenderList = std::vector<TLxCamSender*>;
using TLxCamRecorderList = std::vector<TLxCamRecorder*>;
