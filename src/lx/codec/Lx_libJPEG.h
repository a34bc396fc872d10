// Run-time binding of libjpeg (interface version 62) through dlopen: one
// table of entry points, a use count and one place that decides whether the
// library is available.
#pragma once

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

#include <string>

// The library looked for at program start.
inline constexpr const char* cLibJpegFileName = "libjpeg.so.62";

// Entry slots; empty when the entry is missing. Written only by LoadLibJpeg
// and FreeLibJpeg (program start and end, or a test with no decoder running);
// read by every decoder without a lock.
struct TLxLibJpegApi
{
#define LX_JPEG_SLOT(name) decltype(&::name) name = nullptr;
    LX_JPEG_SLOT(jpeg_std_error)
    LX_JPEG_SLOT(jpeg_CreateCompress)
    LX_JPEG_SLOT(jpeg_CreateDecompress)
    LX_JPEG_SLOT(jpeg_destroy_compress)
    LX_JPEG_SLOT(jpeg_destroy_decompress)
    LX_JPEG_SLOT(jpeg_set_defaults)
    LX_JPEG_SLOT(jpeg_set_colorspace)
    LX_JPEG_SLOT(jpeg_default_colorspace)
    LX_JPEG_SLOT(jpeg_set_quality)
    LX_JPEG_SLOT(jpeg_set_linear_quality)
    LX_JPEG_SLOT(jpeg_add_quant_table)
    LX_JPEG_SLOT(jpeg_quality_scaling)
    LX_JPEG_SLOT(jpeg_simple_progression)
    LX_JPEG_SLOT(jpeg_suppress_tables)
    LX_JPEG_SLOT(jpeg_alloc_quant_table)
    LX_JPEG_SLOT(jpeg_alloc_huff_table)
    LX_JPEG_SLOT(jpeg_start_compress)
    LX_JPEG_SLOT(jpeg_write_scanlines)
    LX_JPEG_SLOT(jpeg_finish_compress)
    LX_JPEG_SLOT(jpeg_write_raw_data)
    LX_JPEG_SLOT(jpeg_write_marker)
    LX_JPEG_SLOT(jpeg_write_m_header)
    LX_JPEG_SLOT(jpeg_write_m_byte)
    LX_JPEG_SLOT(jpeg_write_tables)
    LX_JPEG_SLOT(jpeg_read_header)
    LX_JPEG_SLOT(jpeg_start_decompress)
    LX_JPEG_SLOT(jpeg_read_scanlines)
    LX_JPEG_SLOT(jpeg_finish_decompress)
    LX_JPEG_SLOT(jpeg_read_raw_data)
    LX_JPEG_SLOT(jpeg_has_multiple_scans)
    LX_JPEG_SLOT(jpeg_start_output)
    LX_JPEG_SLOT(jpeg_finish_output)
    LX_JPEG_SLOT(jpeg_input_complete)
    LX_JPEG_SLOT(jpeg_new_colormap)
    LX_JPEG_SLOT(jpeg_consume_input)
    LX_JPEG_SLOT(jpeg_calc_output_dimensions)
    LX_JPEG_SLOT(jpeg_save_markers)
    LX_JPEG_SLOT(jpeg_set_marker_processor)
    LX_JPEG_SLOT(jpeg_read_coefficients)
    LX_JPEG_SLOT(jpeg_write_coefficients)
    LX_JPEG_SLOT(jpeg_copy_critical_parameters)
    LX_JPEG_SLOT(jpeg_abort_compress)
    LX_JPEG_SLOT(jpeg_abort_decompress)
    LX_JPEG_SLOT(jpeg_abort)
    LX_JPEG_SLOT(jpeg_destroy)
    LX_JPEG_SLOT(jpeg_resync_to_restart)
    // Present in libjpeg-turbo only; its presence means the extended colour
    // spaces (JCS_EXT_BGRA, JCS_EXT_BGRX) can be asked for.
    LX_JPEG_SLOT(jpeg_skip_scanlines)
#undef LX_JPEG_SLOT
};

// The bound entries (all empty while the library is not loaded).
const TLxLibJpegApi& LibJpeg();

// Loads the library when not yet loaded and binds its entries; each
// successful call raises the use count. True when libjpeg is available.
bool LoadLibJpeg(const std::string& FileName);
// Lowers the use count; at zero frees the library and clears the slots.
void FreeLibJpeg();
// Loaded, and every entry the reader and writer call was found.
bool LibJpegAvailable();
// The library can produce and take BGRA/BGRX pixels directly.
bool LibJpegHasExtColorspaces();
int LibJpegUseCount();
// Raised each time the library is actually loaded: a decompressor created
// under an earlier load must not call into the library any more.
unsigned LibJpegGeneration();

// Text of the last libjpeg error ("ERROR [code] text") or message
// ("OUTPUT [code] text"); cleared at the start of every read and write.
std::string LibJpegLastMessage();
void SetLibJpegLastMessage(const std::string& AText);
