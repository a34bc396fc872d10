// A small video source for the view tests: delivers pictures to its views from a
// worker thread, as a camera's draw stage does, and records Abort calls.
#pragma once

#include "lx/graphics/LxBitmap.h"
#include "lx/source/LxMediaSource.h"

#include <thread>

class TTestVideoSource : public TLxVideoSource {
public:
    void Abort() override { ++AbortCalls; }
    void SetAborting(bool value) { FAborting = value; }

    // Hands the picture to every registered view on a separate thread and waits.
    void Deliver(const TLxMBitmap& bmp, const TGUID& guid = {}, uint16_t index = 0, bool isCamera = true)
    {
        std::thread([&] {
            for (TLxCamViewer* v : CamViews())
                v->ViewerGetImageBMP(this, bmp, guid, index, isCamera);
        }).join();
    }

    int AbortCalls = 0;
};

// A picture of one colour.
inline TLxMBitmap SolidPicture(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    TLxMBitmap bmp(w, h);
    std::fill_n(bmp.Data(), static_cast<std::size_t>(w) * h, LxPixel(b, g, r));
    return bmp;
}
