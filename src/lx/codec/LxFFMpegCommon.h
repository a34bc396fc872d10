// Small owners of FFmpeg handles. Each frees through the bound entry points, so an
// owner must not outlive the binding (players are destroyed before the libraries
// are unloaded).
#pragma once

#include "lx/codec/LxFFmpegFuncs.h"

#include <memory>

namespace lxff {

struct TFormatContextCloser
{
    // An opened input is closed; a context that never opened is only freed. The
    // owner records which one it holds.
    bool Opened = false;
    void operator()(AVFormatContext* ctx) const
    {
        if (Opened)
            LxFF.avformat_close_input(&ctx);
        else
            LxFF.avformat_free_context(ctx);
    }
};

struct TCodecContextFree
{
    void operator()(AVCodecContext* ctx) const { LxFF.avcodec_free_context(&ctx); }
};

struct TFrameFree
{
    void operator()(AVFrame* frame) const { LxFF.av_frame_free(&frame); }
};

struct TPacketFree
{
    void operator()(AVPacket* packet) const { LxFF.av_packet_free(&packet); }
};

struct TSwsFree
{
    void operator()(SwsContext* ctx) const { LxFF.sws_freeContext(ctx); }
};

using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextCloser>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsFree>;

// An option set; av_dict_set allocates it on first use.
class TDictionary
{
  public:
    TDictionary() = default;
    TDictionary(const TDictionary&) = delete;
    TDictionary& operator=(const TDictionary&) = delete;
    ~TDictionary()
    {
        if (FDict) LxFF.av_dict_free(&FDict);
    }
    AVDictionary** Address() { return &FDict; }
    AVDictionary* Get() const { return FDict; }

  private:
    AVDictionary* FDict = nullptr;
};

// Packet contents are released after each read, whatever path the step leaves by.
class TPacketUnref
{
  public:
    explicit TPacketUnref(AVPacket* packet) : FPacket(packet) {}
    TPacketUnref(const TPacketUnref&) = delete;
    TPacketUnref& operator=(const TPacketUnref&) = delete;
    ~TPacketUnref()
    {
        if (FPacket) LxFF.av_packet_unref(FPacket);
    }

  private:
    AVPacket* FPacket;
};

} // namespace lxff
