#include "lx/codec/Lx_libJPEG.h"

#include "lx/core/LxType.h"

#include <atomic>
#include <mutex>

namespace {

// Guards the binding's handle, use count and slot writes (load and free).
std::mutex gBindLock;
TLxLibHandle gHandle = nullptr;
int gUseCount = 0;
TLxLibJpegApi gApi;
std::atomic<bool> gAvailable{false};
std::atomic<bool> gExtColorspaces{false};
std::atomic<unsigned> gGeneration{0};

// Guards gLastMessage, which every decoding thread writes.
std::mutex gMessageLock;
std::string gLastMessage;

struct TEntry
{
    const char* Name;
    void** Slot;
    bool Required; // called by our reader or writer
};

template <typename F> void** SlotOf(F& f)
{
    return reinterpret_cast<void**>(&f);
}

void Bind()
{
    // The one table: name, slot, required for availability.
    const TEntry entries[] = {
// clang-format off
#define LX_REQ(name) {#name, SlotOf(gApi.name), true}
#define LX_OPT(name) {#name, SlotOf(gApi.name), false}
        // clang-format on
        LX_REQ(jpeg_std_error),
        LX_REQ(jpeg_CreateCompress),
        LX_REQ(jpeg_CreateDecompress),
        LX_REQ(jpeg_destroy_compress),
        LX_REQ(jpeg_destroy_decompress),
        LX_REQ(jpeg_set_defaults),
        LX_OPT(jpeg_set_colorspace),
        LX_OPT(jpeg_default_colorspace),
        LX_REQ(jpeg_set_quality),
        LX_OPT(jpeg_set_linear_quality),
        LX_OPT(jpeg_add_quant_table),
        LX_OPT(jpeg_quality_scaling),
        LX_OPT(jpeg_simple_progression),
        LX_OPT(jpeg_suppress_tables),
        LX_OPT(jpeg_alloc_quant_table),
        LX_OPT(jpeg_alloc_huff_table),
        LX_REQ(jpeg_start_compress),
        LX_REQ(jpeg_write_scanlines),
        LX_REQ(jpeg_finish_compress),
        LX_OPT(jpeg_write_raw_data),
        LX_REQ(jpeg_write_marker),
        LX_OPT(jpeg_write_m_header),
        LX_OPT(jpeg_write_m_byte),
        LX_OPT(jpeg_write_tables),
        LX_REQ(jpeg_read_header),
        LX_REQ(jpeg_start_decompress),
        LX_REQ(jpeg_read_scanlines),
        LX_REQ(jpeg_finish_decompress),
        LX_OPT(jpeg_read_raw_data),
        LX_OPT(jpeg_has_multiple_scans),
        LX_OPT(jpeg_start_output),
        LX_OPT(jpeg_finish_output),
        LX_OPT(jpeg_input_complete),
        LX_OPT(jpeg_new_colormap),
        LX_OPT(jpeg_consume_input),
        LX_OPT(jpeg_calc_output_dimensions),
        LX_OPT(jpeg_save_markers),
        LX_OPT(jpeg_set_marker_processor),
        LX_OPT(jpeg_read_coefficients),
        LX_OPT(jpeg_write_coefficients),
        LX_OPT(jpeg_copy_critical_parameters),
        LX_REQ(jpeg_abort_compress),
        LX_REQ(jpeg_abort_decompress),
        LX_REQ(jpeg_abort),
        LX_OPT(jpeg_destroy),
        LX_REQ(jpeg_resync_to_restart),
        LX_OPT(jpeg_skip_scanlines),
#undef LX_REQ
#undef LX_OPT
    };
    bool all = true;
    for (const TEntry& e : entries) {
        *e.Slot = GetLibraryProc(gHandle, e.Name);
        if (e.Required && *e.Slot == nullptr) all = false;
    }
    gAvailable = all;
    gExtColorspaces = all && gApi.jpeg_skip_scanlines != nullptr;
}

// Binding made at program start and released at its end.
struct TLibJpegUnit
{
    TLibJpegUnit() { LoadLibJpeg(cLibJpegFileName); }
    ~TLibJpegUnit() { FreeLibJpeg(); }
};
const TLibJpegUnit gUnit;

} // namespace

const TLxLibJpegApi& LibJpeg()
{
    return gApi;
}

bool LoadLibJpeg(const std::string& FileName)
{
    std::lock_guard<std::mutex> lock(gBindLock);
    if (!gHandle) {
        gHandle = TryLoadLibrary(FileName);
        if (!gHandle) return false;
        ++gGeneration;
        Bind();
    }
    ++gUseCount;
    return gAvailable;
}

void FreeLibJpeg()
{
    std::lock_guard<std::mutex> lock(gBindLock);
    if (gUseCount > 0) --gUseCount;
    if (gUseCount > 0 || !gHandle) return;
    gAvailable = false;
    gExtColorspaces = false;
    gApi = TLxLibJpegApi{};
    FreeLibraryHandle(gHandle);
    gHandle = nullptr;
}

bool LibJpegAvailable()
{
    return gAvailable;
}

unsigned LibJpegGeneration()
{
    return gGeneration;
}

bool LibJpegHasExtColorspaces()
{
    return gExtColorspaces;
}

int LibJpegUseCount()
{
    std::lock_guard<std::mutex> lock(gBindLock);
    return gUseCount;
}

std::string LibJpegLastMessage()
{
    std::lock_guard<std::mutex> lock(gMessageLock);
    return gLastMessage;
}

void SetLibJpegLastMessage(const std::string& AText)
{
    std::lock_guard<std::mutex> lock(gMessageLock);
    gLastMessage = AText;
}
