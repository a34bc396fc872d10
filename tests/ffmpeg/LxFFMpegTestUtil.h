// Shared pieces of the player tests: an event recorder and test-pattern checks.
#pragma once

#include "lx/codec/LxFFMPEGObject.h"
#include "lx/graphics/LxBitmap.h"

#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lxfftest {

// Records what a player reports; thread-safe, since Abort's events fire on the
// aborting thread.
class TRecorder
{
  public:
    // Answers false to picture number stopAfter (1-based); 0 = never.
    explicit TRecorder(TLxMFFMPEG& player, int stopAfter = 0) : FPlayer(player), FStopAfter(stopAfter)
    {
        player.OnChangeState = [this](TObject*, TLxFFMState s) {
            std::lock_guard g(FLock);
            States.push_back(s);
        };
        player.OnError = [this](TObject*, int32_t code, const std::string& text) {
            std::lock_guard g(FLock);
            Errors.emplace_back(code, text);
        };
        player.OnPlayed = [this](TObject*) {
            std::lock_guard g(FLock);
            ++Played;
        };
        player.OnStopped = [this](TObject*) {
            std::lock_guard g(FLock);
            ++Stopped;
        };
        player.OnNewImage = [this](TObject*, TLxMBitmap* img) {
            std::lock_guard g(FLock);
            ++Pictures;
            if (!Sizes.empty() && Sizes.back() == std::pair(img->Width(), img->Height()))
                ++SizeRuns.back();
            else {
                Sizes.emplace_back(img->Width(), img->Height());
                SizeRuns.push_back(1);
                Snapshots.push_back(*img);
            }
            Last = *img;
            return !(FStopAfter > 0 && Pictures >= FStopAfter);
        };
    }

    // The player outlives the recorder and still reports (its destructor's state).
    ~TRecorder()
    {
        FPlayer.OnChangeState = nullptr;
        FPlayer.OnError = nullptr;
        FPlayer.OnPlayed = nullptr;
        FPlayer.OnStopped = nullptr;
        FPlayer.OnNewImage = nullptr;
    }
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    int PictureCount()
    {
        std::lock_guard g(FLock);
        return Pictures;
    }

    std::mutex FLock;
    std::vector<TLxFFMState> States;
    std::vector<std::pair<int32_t, std::string>> Errors;
    int Played = 0;
    int Stopped = 0;
    int Pictures = 0;
    std::vector<std::pair<int, int>> Sizes; // one entry per run of pictures of one size
    std::vector<int> SizeRuns;
    std::vector<TLxMBitmap> Snapshots; // first picture of each size run
    TLxMBitmap Last;

  private:
    TLxMFFMPEG& FPlayer;
    int FStopAfter;
};

// High or low per channel, blue, green, red.
struct TBar
{
    const char* Name;
    bool B, G, R;
};

// The colour bars that ffmpeg's pal75bars (eight) and GStreamer's smpte pattern (the
// first seven) draw, left to right.
inline const std::vector<TBar>& ColourBars()
{
    static const std::vector<TBar> bars{{"white", true, true, true},    {"yellow", false, true, true},
                                        {"cyan", true, true, false},    {"green", false, true, false},
                                        {"magenta", true, false, true}, {"red", false, false, true},
                                        {"blue", true, false, false},   {"black", false, false, false}};
    return bars;
}

// Checks the bars in the middle of each of `count` equal columns at height y.
inline ::testing::AssertionResult HasColourBars(const TLxMBitmap& img, int count, int y)
{
    if (img.IsEmpty()) return ::testing::AssertionFailure() << "empty picture";
    for (int i = 0; i < count && i < int(ColourBars().size()); ++i) {
        const TBar& bar = ColourBars()[i];
        int x = int((i + 0.5) * img.Width() / count);
        uint32_t p = img.Pixel(x, y);
        int ch[3] = {int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF)};
        bool want[3] = {bar.B, bar.G, bar.R};
        for (int c = 0; c < 3; ++c) {
            bool ok = want[c] ? ch[c] > 150 : ch[c] < 70;
            if (!ok)
                return ::testing::AssertionFailure() << bar.Name << " bar at (" << x << "," << y << ") is B"
                                                     << ch[0] << " G" << ch[1] << " R" << ch[2];
        }
        if ((p >> 24) != 255) return ::testing::AssertionFailure() << "alpha " << (p >> 24);
    }
    return ::testing::AssertionSuccess();
}

} // namespace lxfftest
