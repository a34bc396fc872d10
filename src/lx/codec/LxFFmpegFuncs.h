// The table of FFmpeg entry points bound at run time. Each slot has the exact type
// that the FFmpeg headers of the build declare; the libraries themselves are never
// linked. A slot is nullptr until LoadFFMpegLibraries binds it, and an optional slot
// may stay nullptr after a successful load: callers test it before calling.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define LX_FF_SLOT(name) decltype(&::name) name = nullptr

struct TLxFFMpegFuncs
{
    // avformat
    LX_FF_SLOT(avformat_version);
    LX_FF_SLOT(avformat_network_init);
    LX_FF_SLOT(avformat_network_deinit);
    LX_FF_SLOT(avformat_alloc_context);
    LX_FF_SLOT(avformat_free_context);
    LX_FF_SLOT(avformat_open_input);
    LX_FF_SLOT(avformat_find_stream_info);
    LX_FF_SLOT(avformat_close_input);
    LX_FF_SLOT(av_read_frame);
    LX_FF_SLOT(av_dump_format);
    LX_FF_SLOT(avio_enum_protocols);
    // avcodec
    LX_FF_SLOT(avcodec_version);
    LX_FF_SLOT(avcodec_find_decoder);
    LX_FF_SLOT(avcodec_alloc_context3);
    LX_FF_SLOT(avcodec_free_context);
    LX_FF_SLOT(avcodec_parameters_to_context);
    LX_FF_SLOT(avcodec_open2);
    LX_FF_SLOT(avcodec_send_packet);
    LX_FF_SLOT(avcodec_receive_frame);
    LX_FF_SLOT(av_packet_alloc);
    LX_FF_SLOT(av_packet_free);
    LX_FF_SLOT(av_packet_unref);
    // avutil
    LX_FF_SLOT(avutil_version);
    LX_FF_SLOT(av_frame_alloc);
    LX_FF_SLOT(av_frame_free);
    LX_FF_SLOT(av_frame_clone);
    LX_FF_SLOT(av_dict_set);
    LX_FF_SLOT(av_dict_free);
    LX_FF_SLOT(av_gettime);
    LX_FF_SLOT(av_image_fill_arrays);
    LX_FF_SLOT(av_strerror);
    LX_FF_SLOT(av_log_set_callback);
    LX_FF_SLOT(av_log_get_level);
    LX_FF_SLOT(av_log_format_line2);
    // swscale
    LX_FF_SLOT(swscale_version);
    LX_FF_SLOT(sws_getCachedContext);
    LX_FF_SLOT(sws_freeContext);
    LX_FF_SLOT(sws_scale);
    // swresample (optional library)
    LX_FF_SLOT(swresample_version);
};

#undef LX_FF_SLOT

// The process-wide slots. Written only by LoadFFMpegLibraries and
// UnloadFFMpegLibraries (under the binding's lock); read by every user of FFmpeg
// once IsFFMpegAvailable has answered true.
extern TLxFFMpegFuncs LxFF;
