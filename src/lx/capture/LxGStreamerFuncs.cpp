/*
 * Binds GStreamer and GLib at run time, so the program can start on a machine without them. The
 * first call to either public function opens the four libraries, fills the global table LxGst from
 * a list of entry points, checks the major version and initialises GStreamer. The outcome is kept
 * for the life of the process, so a failed load is not tried again. Callers need a true result
 * from LxGStreamerLoad before they call through LxGst.
 */
#include "lx/capture/LxGStreamerFuncs.h"

#include "lx/core/LxType.h"

#include <array>
#include <cstdio>
#include <mutex>

TLxGStreamerFuncs LxGst;

namespace {

// The values index both cLibNames and Libs, so the order here must match the names: gstapp is 3
// and selects "libgstapp-1.0.so.0". Count must stay last because it sizes both arrays.
enum class TLxGstLib
{
    glib,
    gobject,
    gstreamer,
    gstapp,
    Count
};

// The sonames of GStreamer 1.x and its GLib; their ABI is stable within the series.
constexpr std::array<const char*, static_cast<std::size_t>(TLxGstLib::Count)> cLibNames{
    "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgstreamer-1.0.so.0", "libgstapp-1.0.so.0"};

#define LX_GST_ENTRY(lib, name, rule) LX_LIBRARY_ENTRY(TLxGstLib, LxGst, lib, name, rule)

const TLxLibraryEntry<TLxGstLib> cEntries[] = {
    LX_GST_ENTRY(glib, g_free, Required),
    LX_GST_ENTRY(glib, g_error_free, Required),
    LX_GST_ENTRY(gobject, g_object_set, Required),
    LX_GST_ENTRY(gobject, g_object_class_find_property, Required),
    LX_GST_ENTRY(gobject, g_type_fundamental, Required),
    LX_GST_ENTRY(gobject, g_signal_connect_data, Optional),
    LX_GST_ENTRY(gstreamer, gst_init_check, Required),
    LX_GST_ENTRY(gstreamer, gst_version, Required),
    LX_GST_ENTRY(gstreamer, gst_parse_launch, Required),
    LX_GST_ENTRY(gstreamer, gst_bin_get_by_name, Required),
    LX_GST_ENTRY(gstreamer, gst_element_set_state, Required),
    LX_GST_ENTRY(gstreamer, gst_element_get_bus, Required),
    LX_GST_ENTRY(gstreamer, gst_bus_timed_pop_filtered, Required),
    LX_GST_ENTRY(gstreamer, gst_message_parse_error, Required),
    LX_GST_ENTRY(gstreamer, gst_message_parse_warning, Optional),
    LX_GST_ENTRY(gstreamer, gst_mini_object_unref, Required),
    LX_GST_ENTRY(gstreamer, gst_object_unref, Required),
    LX_GST_ENTRY(gstreamer, gst_sample_get_buffer, Required),
    LX_GST_ENTRY(gstreamer, gst_sample_get_caps, Required),
    LX_GST_ENTRY(gstreamer, gst_caps_get_structure, Required),
    LX_GST_ENTRY(gstreamer, gst_structure_get_int, Required),
    LX_GST_ENTRY(gstreamer, gst_buffer_map, Required),
    LX_GST_ENTRY(gstreamer, gst_buffer_unmap, Required),
    LX_GST_ENTRY(gstreamer, gst_element_get_static_pad, Required),
    LX_GST_ENTRY(gstreamer, gst_pad_add_probe, Required),
    LX_GST_ENTRY(gstapp, gst_app_sink_try_pull_sample, Required),
};

#undef LX_GST_ENTRY

// Process-wide state of the binding, written once under Once. The handles are
// never closed (see LxGStreamerLoad), so the object is never destroyed either.
struct TLxGstBinding
{
    std::once_flag Once;
    std::array<TLxLibrary, static_cast<std::size_t>(TLxGstLib::Count)> Libs;
    std::string LoadError;
    bool Loaded = false;

    void Load();
};

TLxGstBinding& Binding()
{
    static TLxGstBinding* binding = new TLxGstBinding;
    return *binding;
}

void TLxGstBinding::Load()
{
    // A missing library ends the load before anything is bound, so LxGst is still untouched here
    // and needs no reset.
    for (std::size_t i = 0; i < Libs.size(); ++i) {
        if (Libs[i].Load(cLibNames[i])) continue;
        LoadError = std::string("Library not found ") + cLibNames[i];
        return;
    }
    for (const auto& e : cEntries) {
        void* address = Libs[static_cast<std::size_t>(e.Lib)].Proc(e.Name);
        if (address) {
            e.Bind(address);
            continue;
        }
        // A missing optional entry is left unbound and the load goes on, so code that uses one
        // must check for it first.
        if (e.Rule == TLxEntryRule::Optional) continue;
        LoadError = std::string("Procedure \"") + e.Name + "\" not found!";
        // Entries earlier in the list are already bound; resetting the whole table keeps a failed
        // load from leaving it half filled.
        LxGst = TLxGStreamerFuncs{};
        return;
    }
    guint major = 0, minor = 0, micro = 0, nano = 0;
    LxGst.gst_version(&major, &minor, &micro, &nano);
    // The major version must equal that of the headers compiled in; with 1 there, a library
    // reporting 2 is refused before it is initialised.
    if (major != GST_VERSION_MAJOR) {
        LoadError = "GStreamer " + std::to_string(major) + " is not of the 1.x series";
        LxGst = TLxGStreamerFuncs{};
        return;
    }
    GError* error = nullptr;
    if (!LxGst.gst_init_check(nullptr, nullptr, &error)) {
        LoadError =
            std::string("GStreamer did not initialise: ") + (error ? error->message : "unknown error");
        // The message was copied into LoadError above, and the error must be freed before the
        // reset below clears g_error_free.
        if (error) LxGst.g_error_free(error);
        LxGst = TLxGStreamerFuncs{};
        return;
    }
    Loaded = true;
}

} // namespace

bool LxGStreamerLoad()
{
    TLxGstBinding& b = Binding();
    // Concurrent first callers wait here until the load has finished, so Loaded and LoadError can
    // then be read without a lock.
    std::call_once(b.Once, [&b] { b.Load(); });
    return b.Loaded;
}

// Triggers the load itself if none has run yet; the text is empty after a success.
std::string LxGStreamerLoadError()
{
    TLxGstBinding& b = Binding();
    std::call_once(b.Once, [&b] { b.Load(); });
    return b.LoadError;
}
