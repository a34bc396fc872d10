/*
 * Fills a table of function slots from a libjpeg file opened at run time and counts its users. A
 * static object takes the first use before main starts and gives it back at exit; further loads
 * only raise the count, and the slots are emptied when it returns to zero. Loading, freeing and
 * the count share one mutex, while the flags and the generation are atomics that decoders read
 * without it. The last message has its own mutex, so recording an error never waits for a load.
 */
#include "lx/codec/Lx_libJPEG.h"

#include "lx/core/LxType.h"

#include <atomic>
#include <mutex>

namespace {

// Guards the binding's handle, use count and slot writes (load and free).
std::mutex gBindLock;
// Non-null from a successful open until the last release, even when a required entry was missing
// and gAvailable stayed false.
TLxLibHandle gHandle = nullptr;
int gUseCount = 0;
TLxLibJpegApi gApi;
std::atomic<bool> gAvailable{false};
std::atomic<bool> gExtColorspaces{false};
// Never lowered or reset, so a struct made under load 1 can still be told apart after a free and a
// second load.
std::atomic<unsigned> gGeneration{0};

// Guards gLastMessage, which every decoding thread writes.
std::mutex gMessageLock;
std::string gLastMessage;

enum class TLxJpegLib
{
    LibJpeg
};

#define LX_JPEG_ENTRY(name, rule) LX_LIBRARY_ENTRY(TLxJpegLib, gApi, LibJpeg, name, rule)

// The one table: required rows are the ones our reader and writer call.
const TLxLibraryEntry<TLxJpegLib> cEntries[] = {
    LX_JPEG_ENTRY(jpeg_std_error, Required),
    LX_JPEG_ENTRY(jpeg_CreateCompress, Required),
    LX_JPEG_ENTRY(jpeg_CreateDecompress, Required),
    LX_JPEG_ENTRY(jpeg_destroy_compress, Required),
    LX_JPEG_ENTRY(jpeg_destroy_decompress, Required),
    LX_JPEG_ENTRY(jpeg_set_defaults, Required),
    LX_JPEG_ENTRY(jpeg_set_colorspace, Optional),
    LX_JPEG_ENTRY(jpeg_default_colorspace, Optional),
    LX_JPEG_ENTRY(jpeg_set_quality, Required),
    LX_JPEG_ENTRY(jpeg_set_linear_quality, Optional),
    LX_JPEG_ENTRY(jpeg_add_quant_table, Optional),
    LX_JPEG_ENTRY(jpeg_quality_scaling, Optional),
    LX_JPEG_ENTRY(jpeg_simple_progression, Optional),
    LX_JPEG_ENTRY(jpeg_suppress_tables, Optional),
    LX_JPEG_ENTRY(jpeg_alloc_quant_table, Optional),
    LX_JPEG_ENTRY(jpeg_alloc_huff_table, Optional),
    LX_JPEG_ENTRY(jpeg_start_compress, Required),
    LX_JPEG_ENTRY(jpeg_write_scanlines, Required),
    LX_JPEG_ENTRY(jpeg_finish_compress, Required),
    LX_JPEG_ENTRY(jpeg_write_raw_data, Optional),
    LX_JPEG_ENTRY(jpeg_write_marker, Required),
    LX_JPEG_ENTRY(jpeg_write_m_header, Optional),
    LX_JPEG_ENTRY(jpeg_write_m_byte, Optional),
    LX_JPEG_ENTRY(jpeg_write_tables, Optional),
    LX_JPEG_ENTRY(jpeg_read_header, Required),
    LX_JPEG_ENTRY(jpeg_start_decompress, Required),
    LX_JPEG_ENTRY(jpeg_read_scanlines, Required),
    LX_JPEG_ENTRY(jpeg_finish_decompress, Required),
    LX_JPEG_ENTRY(jpeg_read_raw_data, Optional),
    LX_JPEG_ENTRY(jpeg_has_multiple_scans, Optional),
    LX_JPEG_ENTRY(jpeg_start_output, Optional),
    LX_JPEG_ENTRY(jpeg_finish_output, Optional),
    LX_JPEG_ENTRY(jpeg_input_complete, Optional),
    LX_JPEG_ENTRY(jpeg_new_colormap, Optional),
    LX_JPEG_ENTRY(jpeg_consume_input, Optional),
    LX_JPEG_ENTRY(jpeg_calc_output_dimensions, Optional),
    LX_JPEG_ENTRY(jpeg_save_markers, Optional),
    LX_JPEG_ENTRY(jpeg_set_marker_processor, Optional),
    LX_JPEG_ENTRY(jpeg_read_coefficients, Optional),
    LX_JPEG_ENTRY(jpeg_write_coefficients, Optional),
    LX_JPEG_ENTRY(jpeg_copy_critical_parameters, Optional),
    LX_JPEG_ENTRY(jpeg_abort_compress, Required),
    LX_JPEG_ENTRY(jpeg_abort_decompress, Required),
    LX_JPEG_ENTRY(jpeg_abort, Required),
    LX_JPEG_ENTRY(jpeg_destroy, Optional),
    LX_JPEG_ENTRY(jpeg_resync_to_restart, Required),
    LX_JPEG_ENTRY(jpeg_skip_scanlines, Optional),
};

#undef LX_JPEG_ENTRY

// Runs with gBindLock held and gHandle set.
void Bind()
{
    const bool all = BindLibraryEntries(gHandle, cEntries);
    gAvailable = all;
    // A library with every required entry but no jpeg_skip_scanlines is available without the
    // extended colour spaces; reader and writer then convert through RGB rows.
    gExtColorspaces = all && gApi.jpeg_skip_scanlines != nullptr;
}

// Binding made at program start and released at its end.
struct TLibJpegUnit
{
    TLibJpegUnit() { LoadLibJpeg(cLibJpegFileName); }
    ~TLibJpegUnit() { FreeLibJpeg(); }
};
// Defined after all the state above: it is constructed last and destroyed first, so the locks and
// slots exist whenever its load and free run.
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
        // A failed open leaves the count as it was, so it needs no matching free.
        if (!gHandle) return false;
        // Raised before Bind sets gAvailable, so a thread that sees the new library available also
        // reads its new number.
        ++gGeneration;
        Bind();
    }
    ++gUseCount;
    return gAvailable;
}

void FreeLibJpeg()
{
    std::lock_guard<std::mutex> lock(gBindLock);
    // Two loads need two frees: the count goes 2, 1, 0, and only the last goes on to unload. A
    // surplus call stays at zero.
    if (gUseCount > 0) --gUseCount;
    if (gUseCount > 0 || !gHandle) return;
    // Flags and slots are cleared before the handle is closed, so no slot is left pointing into
    // unloaded code.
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
    // One text serves all threads, so a read on another thread may have replaced it; the copy is
    // made under the lock.
    std::lock_guard<std::mutex> lock(gMessageLock);
    return gLastMessage;
}

void SetLibJpegLastMessage(const std::string& AText)
{
    std::lock_guard<std::mutex> lock(gMessageLock);
    gLastMessage = AText;
}
