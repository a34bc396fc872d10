// The table of GStreamer entry points bound at run time. Each slot has the exact
// type that the GStreamer and GLib headers of the build declare; the libraries
// are never linked. A slot is nullptr until LxGStreamerLoad binds it; an
// optional slot may stay nullptr after a successful load: callers test it.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <string>

#define LX_GST_SLOT(name) decltype(&::name) name = nullptr

struct TLxGStreamerFuncs
{
    // glib
    LX_GST_SLOT(g_free);
    LX_GST_SLOT(g_error_free);
    // gobject
    LX_GST_SLOT(g_object_set);
    LX_GST_SLOT(g_object_class_find_property);
    LX_GST_SLOT(g_type_fundamental);
    LX_GST_SLOT(g_signal_connect_data);
    // gstreamer
    LX_GST_SLOT(gst_init_check);
    LX_GST_SLOT(gst_version);
    LX_GST_SLOT(gst_parse_launch);
    LX_GST_SLOT(gst_bin_get_by_name);
    LX_GST_SLOT(gst_element_set_state);
    LX_GST_SLOT(gst_element_get_bus);
    LX_GST_SLOT(gst_bus_timed_pop_filtered);
    LX_GST_SLOT(gst_message_parse_error);
    LX_GST_SLOT(gst_message_parse_warning);
    LX_GST_SLOT(gst_mini_object_unref);
    LX_GST_SLOT(gst_object_unref);
    LX_GST_SLOT(gst_sample_get_buffer);
    LX_GST_SLOT(gst_sample_get_caps);
    LX_GST_SLOT(gst_caps_get_structure);
    LX_GST_SLOT(gst_structure_get_int);
    LX_GST_SLOT(gst_buffer_map);
    LX_GST_SLOT(gst_buffer_unmap);
    LX_GST_SLOT(gst_element_get_static_pad);
    LX_GST_SLOT(gst_pad_add_probe);
    // gstapp
    LX_GST_SLOT(gst_app_sink_try_pull_sample);
};

#undef LX_GST_SLOT

// The process-wide slots. Written once by the first LxGStreamerLoad (under its
// once flag), read by every user of GStreamer after it answered true.
extern TLxGStreamerFuncs LxGst;

// Loads the libraries, binds the table and initialises GStreamer, tried once
// per process; true when every required entry is bound and gst_init_check
// succeeded. Any thread. The libraries stay loaded until the process ends:
// GStreamer keeps threads and plugins of its own that outlive any player.
bool LxGStreamerLoad();
// Why the load failed (the missing library or entry, or the init error); empty
// after a successful load.
std::string LxGStreamerLoadError();
