/*
 * Decodes JPEG data into a bitmap and encodes bitmaps to JPEG, with libjpeg calling back into the
 * functions here for errors, input and output. Each public read or write clears the last message,
 * prepares the libjpeg struct, points the source or destination at the caller's data and runs
 * Decode or Encode. Fatal libjpeg errors come back by longjmp to the setjmp of the running method,
 * while C++ exceptions are caught in the callbacks or in the public methods. The load generation
 * stored with each struct keeps it from being destroyed through a later load of the library.
 */
#include "lx/codec/Lx_libJPEG_IO.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>

namespace {

void StoreMessage(j_common_ptr cinfo, const char* prefix)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    // The prefix brings the opening bracket: "ERROR [" with code 42 gives "ERROR [42] " and then
    // the text.
    SetLibJpegLastMessage(std::string(prefix) + std::to_string(cinfo->err->msg_code) + "] " + text);
}

// Fatal errors must not return into libjpeg: record and jump back.
[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    StoreMessage(cinfo, "ERROR [");
    // The cast holds because Pub is the first member of TLxJpegErrorMgr. The method that last
    // called setjmp on Jump must still be running.
    std::longjmp(reinterpret_cast<TLxJpegErrorMgr*>(cinfo->err)->Jump, 1);
}

// Replaces libjpeg's default, which prints to stderr. It returns, so the work goes on after the
// message.
void OutputMessage(j_common_ptr cinfo)
{
    StoreMessage(cinfo, "OUTPUT [");
}

void InstallErrorMgr(TLxJpegErrorMgr& err)
{
    // Fills the whole public struct with defaults, so our two handlers must be set after it.
    LibJpeg().jpeg_std_error(&err.Pub);
    err.Pub.error_exit = ErrorExit;
    err.Pub.output_message = OutputMessage;
}

const JOCTET cEndOfImage[2] = {0xFF, JPEG_EOI};

// Nothing to do: ReadMemory and ReadStream set the pointer and byte count before decoding starts.
void InitSource(j_decompress_ptr) {}

// The stream is not set back: bytes read ahead into the buffer beyond the picture are consumed.
void TermSource(j_decompress_ptr) {}

// A dry stream ends with an end-of-image marker, so a picture cut short
// decodes as far as its data reaches.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<TLxJpegSourceMgr*>(cinfo->src);
    if (src->Stream) {
        std::streamsize got = 0;
        // An exception must not travel through libjpeg's C frames, so a throwing stream counts as
        // dry.
        try {
            src->Stream->read(reinterpret_cast<char*>(src->Buffer), sizeof src->Buffer);
            got = src->Stream->gcount();
        } catch (...) {
            got = 0;
        }
        if (got > 0) {
            src->Pub.next_input_byte = src->Buffer;
            src->Pub.bytes_in_buffer = static_cast<std::size_t>(got);
            return TRUE;
        }
    }
    // A memory block arrives here as soon as it is used up, since its Stream is null. The answer
    // is TRUE in either case, so libjpeg never suspends for lack of input.
    src->Pub.next_input_byte = cEndOfImage;
    src->Pub.bytes_in_buffer = sizeof cEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long numBytes)
{
    // A negative count would move the read pointer backwards.
    if (numBytes <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    // With 1000 bytes buffered and 5000 to skip, 4000 remain after the first turn; a refill of
    // 4096 then leaves 96 unread. A dry source still yields two bytes a turn, so the loop ends.
    while (numBytes > static_cast<long>(src->bytes_in_buffer)) {
        numBytes -= static_cast<long>(src->bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->next_input_byte += numBytes;
    src->bytes_in_buffer -= static_cast<std::size_t>(numBytes);
}

// Runs at the start of each picture, so a kept compressor begins with an empty buffer.
void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TLxJpegDestMgr*>(cinfo->dest);
    dest->Pub.next_output_byte = dest->Buffer;
    dest->Pub.free_in_buffer = sizeof dest->Buffer;
}

void FlushDest(TLxJpegDestMgr* dest, std::size_t count)
{
    // Failed is sticky: after one failed write the rest of the picture is dropped, and the public
    // method reports it at the end.
    if (count == 0 || dest->Failed) return;
    if (dest->Out) {
        // May throw when memory runs out; both callers catch it before it can reach libjpeg.
        dest->Out->insert(dest->Out->end(), dest->Buffer, dest->Buffer + count);
    } else if (dest->Stream) {
        try {
            dest->Stream->write(reinterpret_cast<const char*>(dest->Buffer),
                                static_cast<std::streamsize>(count));
            // A stream with exceptions switched off shows its failure only in its state.
            if (!*dest->Stream) dest->Failed = true;
        } catch (...) {
            dest->Failed = true;
        }
    }
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TLxJpegDestMgr*>(cinfo->dest);
    try {
        // libjpeg asks for the whole buffer to be emptied here, whatever free_in_buffer says,
        // hence the full size.
        FlushDest(dest, sizeof dest->Buffer);
    } catch (...) { // out of memory while growing the vector
        dest->Failed = true;
    }
    dest->Pub.next_output_byte = dest->Buffer;
    dest->Pub.free_in_buffer = sizeof dest->Buffer;
    // TRUE even after a failure: FALSE would suspend the compressor instead of ending the picture.
    return TRUE;
}

// Writes the rest of the buffer, which ends with the end-of-image marker.
void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TLxJpegDestMgr*>(cinfo->dest);
    try {
        // With 4000 of 4096 bytes still free, the last 96 are written.
        FlushDest(dest, sizeof dest->Buffer - dest->Pub.free_in_buffer);
    } catch (...) {
        dest->Failed = true;
    }
}

} // namespace

// ---------------------------------------------------------------------------

TLxJpegDecoder::TLxJpegDecoder() = default;

TLxJpegDecoder::~TLxJpegDecoder()
{
    Destroy();
}

bool TLxJpegDecoder::Create()
{
    // A fresh decompressor for every picture: a kept one keeps the tables of
    // earlier pictures, and a picture without its own would decode with them.
    Destroy();
    if (!LibJpegAvailable()) return false;
    InstallErrorMgr(FError);
    // Must be set before jpeg_CreateDecompress, which reports through it and clears most other
    // fields; src is therefore set only afterwards.
    FInfo.err = &FError.Pub;
    // Catches a library that refuses our version or struct size. FCreated is still false then, so
    // Destroy leaves the struct alone.
    if (setjmp(FError.Jump)) return false;
    LibJpeg().jpeg_CreateDecompress(&FInfo, JPEG_LIB_VERSION, sizeof FInfo);
    FSource.Pub.init_source = InitSource;
    FSource.Pub.fill_input_buffer = FillInputBuffer;
    FSource.Pub.skip_input_data = SkipInputData;
    FSource.Pub.resync_to_restart = LibJpeg().jpeg_resync_to_restart;
    FSource.Pub.term_source = TermSource;
    FInfo.src = &FSource.Pub;
    FCreated = true;
    FGeneration = LibJpegGeneration();
    return true;
}

// Freeing the library does not change the generation, so the slot is tested as well: it is null
// until the next load.
void TLxJpegDecoder::Destroy()
{
    // A struct from an earlier load of the library is left alone.
    if (FCreated && FGeneration == LibJpegGeneration() && LibJpeg().jpeg_destroy_decompress)
        LibJpeg().jpeg_destroy_decompress(&FInfo);
    FCreated = false;
}

bool TLxJpegDecoder::ReadMemory(const std::uint8_t* Data, std::size_t Size, TLxMBitmap& Bitmap, bool Accurate,
                                const TLxPictureLimits& Limits)
{
    SetLibJpegLastMessage({});
    // Set first, so that a return before Decode does not show the status of an earlier picture.
    FStatus = TLxDecodeStatus::lxdsFailed;
    if (!Create()) return false;
    FSource.Stream = nullptr;
    FSource.Pub.next_input_byte = Data;
    // Null data counts as empty input: the first request gets the end-of-image marker, and the
    // header read fails.
    FSource.Pub.bytes_in_buffer = Data ? Size : 0;
    try {
        return Decode(Bitmap, Accurate, Limits);
    } catch (...) {
        // Reached when growing the bitmap or a row buffer throws; the abort releases libjpeg's
        // working memory for this picture.
        LibJpeg().jpeg_abort_decompress(&FInfo);
        FStatus = TLxDecodeStatus::lxdsFailed;
        return false;
    }
}

bool TLxJpegDecoder::ReadStream(std::istream& Stream, TLxMBitmap& Bitmap, bool Accurate,
                                const TLxPictureLimits& Limits)
{
    SetLibJpegLastMessage({});
    FStatus = TLxDecodeStatus::lxdsFailed;
    if (!Create()) return false;
    FSource.Stream = &Stream;
    FSource.Pub.next_input_byte = FSource.Buffer;
    // An empty buffer makes libjpeg's first request call FillInputBuffer.
    FSource.Pub.bytes_in_buffer = 0;
    try {
        const bool ok = Decode(Bitmap, Accurate, Limits);
        // Cleared on both ways out, so the source keeps no pointer to a stream the caller may
        // destroy.
        FSource.Stream = nullptr;
        return ok;
    } catch (...) {
        FSource.Stream = nullptr;
        LibJpeg().jpeg_abort_decompress(&FInfo);
        FStatus = TLxDecodeStatus::lxdsFailed;
        return false;
    }
}

// Only trivially destructible locals live past setjmp.
bool TLxJpegDecoder::Decode(TLxMBitmap& Bitmap, bool Accurate, const TLxPictureLimits& Limits)
{
    const TLxLibJpegApi& api = LibJpeg();
    FScaleDenom = 1;
    // Changed between setjmp and longjmp; without volatile its value after the jump would be
    // indeterminate.
    volatile bool started = false;
    auto stop = [&](TLxDecodeStatus status) {
        api.jpeg_abort_decompress(&FInfo);
        FStatus = status;
        return false;
    };
    if (setjmp(FError.Jump)) {
        // A fatal error: no further rows are decoded.
        api.jpeg_abort_decompress(&FInfo);
        // Once the bitmap has its size, a broken picture counts as decoded as far as it got;
        // before that it is a failure.
        FStatus = started ? TLxDecodeStatus::lxdsOk : TLxDecodeStatus::lxdsFailed;
        return started;
    }
    // With FALSE, a stream holding only tables gives another result code instead of a fatal error;
    // it is refused here.
    if (api.jpeg_read_header(&FInfo, FALSE) != JPEG_HEADER_OK) return stop(TLxDecodeStatus::lxdsFailed);
    // The header's word decides before anything of the picture's size exists: a
    // kilobyte may declare a gigabyte.
    if (!Limits.Fits(FInfo.image_width, FInfo.image_height)) return stop(TLxDecodeStatus::lxdsTooLarge);
    if (Limits.Aborted()) return stop(TLxDecodeStatus::lxdsAborted);
    const bool bgra = LibJpegHasExtColorspaces();
    // The output settings belong between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which acts on them.
    FInfo.out_color_space = bgra ? JCS_EXT_BGRA : JCS_RGB;
    FInfo.scale_num = 1;
    FInfo.scale_denom = static_cast<unsigned>(Limits.ScaleDenom(FInfo.image_width, FInfo.image_height));
    FScaleDenom = static_cast<int>(FInfo.scale_denom);
    FInfo.dct_method = Accurate ? JDCT_ISLOW : JDCT_IFAST;
    FInfo.do_fancy_upsampling = FALSE;
    FInfo.do_block_smoothing = FALSE;
    if (!api.jpeg_start_decompress(&FInfo)) return stop(TLxDecodeStatus::lxdsFailed);
    // These are the sizes after scaling, which libjpeg rounds up: 1001 pixels at a denominator of
    // 2 give 501.
    const int width = static_cast<int>(FInfo.output_width);
    const int height = static_cast<int>(FInfo.output_height);
    Bitmap.SetSize(width, height);
    Bitmap.ModifiedData = true;
    // Set only after SetSize, so an error from here on leaves a bitmap of the right size with the
    // rows decoded so far.
    started = true;
    FStatus = TLxDecodeStatus::lxdsOk;
    // FRows and FRowBuffer are members because a local vector would have a destructor that a
    // longjmp skips.
    if (bgra) {
        // Straight into the bitmap's rows.
        FRows.resize(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            FRows[static_cast<std::size_t>(y)] = reinterpret_cast<JSAMPROW>(Bitmap.ScanLine(y));
        while (FInfo.output_scanline < FInfo.output_height) {
            if (Limits.Aborted()) {
                started = false;
                return stop(TLxDecodeStatus::lxdsAborted);
            }
            // For 40 rows the bands end at 16, 32 and 40, so the abort flag is read three times.
            const JDIMENSION bandEnd = std::min(FInfo.output_scanline + cAbortBandRows, FInfo.output_height);
            // One call may deliver fewer rows than asked for; output_scanline tells where the next
            // must go.
            while (FInfo.output_scanline < bandEnd)
                api.jpeg_read_scanlines(&FInfo, FRows.data() + FInfo.output_scanline,
                                        bandEnd - FInfo.output_scanline);
        }
    } else {
        FRowBuffer.resize(static_cast<std::size_t>(width) * 3);
        JSAMPROW row = FRowBuffer.data();
        while (FInfo.output_scanline < FInfo.output_height) {
            const int y = static_cast<int>(FInfo.output_scanline);
            // Looks at the abort flag on rows 0, 16, 32 and so on, the same spacing as the bands
            // above.
            if (y % static_cast<int>(cAbortBandRows) == 0 && Limits.Aborted()) {
                started = false;
                return stop(TLxDecodeStatus::lxdsAborted);
            }
            if (api.jpeg_read_scanlines(&FInfo, &row, 1) != 1) break;
            std::uint32_t* d = Bitmap.ScanLine(y);
            const JSAMPLE* s = row;
            // The samples come as red, green, blue and are passed to LxPixel blue first.
            for (int x = 0; x < width; ++x, s += 3)
                d[x] = LxPixel(s[2], s[1], s[0]);
        }
    }
    // A fatal error in here also jumps back with started set, so the finished picture still
    // answers true.
    api.jpeg_finish_decompress(&FInfo);
    return true;
}

// ---------------------------------------------------------------------------

TLxJpegEncoder::TLxJpegEncoder() = default;

TLxJpegEncoder::~TLxJpegEncoder()
{
    Destroy();
}

bool TLxJpegEncoder::Create()
{
    // Finishing or aborting a picture leaves the compressor ready for the next, so one made under
    // the current load is reused.
    if (FCreated && FGeneration == LibJpegGeneration()) return true;
    Destroy();
    if (!LibJpegAvailable()) return false;
    InstallErrorMgr(FError);
    FInfo.err = &FError.Pub;
    if (setjmp(FError.Jump)) return false;
    LibJpeg().jpeg_CreateCompress(&FInfo, JPEG_LIB_VERSION, sizeof FInfo);
    FDest.Pub.init_destination = InitDestination;
    FDest.Pub.empty_output_buffer = EmptyOutputBuffer;
    FDest.Pub.term_destination = TermDestination;
    // Set once: the destination lives beside the struct, and only its Out, Stream and Failed
    // change per picture.
    FInfo.dest = &FDest.Pub;
    FCreated = true;
    FGeneration = LibJpegGeneration();
    return true;
}

void TLxJpegEncoder::Destroy()
{
    if (FCreated && FGeneration == LibJpegGeneration() && LibJpeg().jpeg_destroy_compress)
        LibJpeg().jpeg_destroy_compress(&FInfo);
    FCreated = false;
}

bool TLxJpegEncoder::WriteMemory(const TLxMCustomBitmap& Bitmap, std::vector<std::uint8_t>& Out, int Quality)
{
    SetLibJpegLastMessage({});
    if (Bitmap.IsEmpty() || !Create()) return false;
    const std::size_t oldSize = Out.size();
    FDest.Out = &Out;
    FDest.Stream = nullptr;
    FDest.Failed = false;
    bool ok = false;
    try {
        // Encode can return true although output was lost, because the callbacks hide write
        // failures from libjpeg; Failed must be read too.
        ok = Encode(Bitmap, Quality) && !FDest.Failed;
    } catch (...) {
        LibJpeg().jpeg_abort_compress(&FInfo);
    }
    FDest.Out = nullptr;
    // Drops a partial picture: if Out held 100 bytes before, it holds those 100 again.
    if (!ok) Out.resize(oldSize);
    return ok;
}

// Unlike WriteMemory, a failure can leave part of a picture in the stream, since full buffers go
// out as they arise.
bool TLxJpegEncoder::WriteStream(const TLxMCustomBitmap& Bitmap, std::ostream& Stream, int Quality)
{
    SetLibJpegLastMessage({});
    if (Bitmap.IsEmpty() || !Create()) return false;
    FDest.Out = nullptr;
    FDest.Stream = &Stream;
    FDest.Failed = false;
    bool ok = false;
    try {
        ok = Encode(Bitmap, Quality) && !FDest.Failed;
    } catch (...) {
        LibJpeg().jpeg_abort_compress(&FInfo);
    }
    FDest.Stream = nullptr;
    return ok;
}

// Only trivially destructible locals live past setjmp.
bool TLxJpegEncoder::Encode(const TLxMCustomBitmap& Bitmap, int Quality)
{
    const TLxLibJpegApi& api = LibJpeg();
    if (setjmp(FError.Jump)) {
        // Resets the compressor without destroying it, so Create can hand it out again.
        api.jpeg_abort_compress(&FInfo);
        return false;
    }
    const bool bgrx = LibJpegHasExtColorspaces();
    const int width = Bitmap.Width(), height = Bitmap.Height();
    FInfo.image_width = static_cast<JDIMENSION>(width);
    FInfo.image_height = static_cast<JDIMENSION>(height);
    FInfo.input_components = bgrx ? 4 : 3;
    // Must precede jpeg_set_defaults, which chooses the file's colour space from it.
    FInfo.in_color_space = bgrx ? JCS_EXT_BGRX : JCS_RGB;
    api.jpeg_set_defaults(&FInfo);
    // libjpeg brings Quality into 1 to 100; TRUE keeps the quantisation values within the baseline
    // limit of 255.
    api.jpeg_set_quality(&FInfo, Quality, TRUE);
    // TRUE writes all tables again. A reused compressor would otherwise leave out those it sent
    // with an earlier picture.
    api.jpeg_start_compress(&FInfo, TRUE);
    if (bgrx) {
        JSAMPROW rows[16];
        while (FInfo.next_scanline < FInfo.image_height) {
            const JDIMENSION first = FInfo.next_scanline;
            // A height of 40 goes out as 16, 16 and 8 rows.
            const JDIMENSION n = std::min<JDIMENSION>(16, FInfo.image_height - first);
            for (JDIMENSION i = 0; i < n; ++i)
                // libjpeg reads input rows only; its interface is not const-correct.
                rows[i] = reinterpret_cast<JSAMPROW>(
                    const_cast<std::uint32_t*>(Bitmap.ScanLine(static_cast<int>(first + i))));
            api.jpeg_write_scanlines(&FInfo, rows, n);
        }
    } else {
        FRowBuffer.resize(static_cast<std::size_t>(width) * 3);
        JSAMPROW row = FRowBuffer.data();
        while (FInfo.next_scanline < FInfo.image_height) {
            const std::uint32_t* s = Bitmap.ScanLine(static_cast<int>(FInfo.next_scanline));
            JSAMPLE* d = row;
            // Pixel 0x00112233 becomes the bytes 0x11, 0x22, 0x33: red, green, blue; the top byte
            // is dropped.
            for (int x = 0; x < width; ++x) {
                *d++ = static_cast<JSAMPLE>(s[x] >> 16);
                *d++ = static_cast<JSAMPLE>(s[x] >> 8);
                *d++ = static_cast<JSAMPLE>(s[x]);
            }
            api.jpeg_write_scanlines(&FInfo, &row, 1);
        }
    }
    // Sends the last bytes through TermDestination, so Failed is final only after this call.
    api.jpeg_finish_compress(&FInfo);
    return true;
}
