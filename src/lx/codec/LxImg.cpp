#include "lx/codec/LxImg.h"

#include "lx/codec/LxIJpeg.h"
#include "lx/codec/Lx_IJL.h"
#include "lx/codec/Lx_libJPEG.h"
#include "lx/codec/Lx_libJPEG_IO.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

// The compiled-in coder: JPEG only, private to this unit.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
// As large as a JPEG header can state, so that stbi_info reports every size and
// the picture bound decides (LoadStandardPixels).
#define STBI_MAX_DIMENSIONS 65535
// Zeroed memory: a damaged picture whose scans leave a component unwritten
// would otherwise show whatever the heap held before.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_FREE(p) std::free(p)
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

constexpr std::string_view cCoderNames[] = {"lxctAuto", "lxctStandart", "lxctLibJpeg", "lxctIntelJpeg",
                                            "lxctImgDecmp"};

// Reads what is left of a stream, or at most Size bytes when Size > 0.
std::vector<std::uint8_t> ReadBytes(std::istream& Stream, std::int64_t Size)
{
    std::vector<std::uint8_t> bytes;
    if (Size > 0) {
        bytes.resize(static_cast<std::size_t>(Size));
        Stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(Size));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(Stream.gcount(), 0)));
    } else {
        char buf[65536];
        while (Stream.read(buf, sizeof buf) || Stream.gcount() > 0)
            bytes.insert(bytes.end(), buf, buf + Stream.gcount());
    }
    return bytes;
}

// The compiled-in decoder fills a 257-entry table from each Huffman table
// of a DHT segment without checking that its code counts add up to at most
// 256: damaged data would write past the table. Every place where that
// decoder could meet a DHT segment (any $FF $C4 pair) is checked the way it
// reads it (bytes past the end read as 0).
bool HuffmanTablesSafe(const std::uint8_t* Data, std::size_t Size)
{
    auto at = [&](std::size_t i) -> int { return i < Size ? Data[i] : 0; };
    for (std::size_t m = 0; m + 1 < Size; ++m) {
        if (Data[m] != 0xFF || Data[m + 1] != 0xC4) continue;
        std::size_t p = m + 2;
        long left = ((at(p) << 8) | at(p + 1)) - 2;
        p += 2;
        while (left > 0) {
            const int q = at(p++);
            if ((q >> 4) > 1 || (q & 15) > 3) break; // refused by the decoder itself
            int n = 0;
            for (int i = 0; i < 16; ++i)
                n += at(p++);
            if (n > 256) return false;
            p += static_cast<std::size_t>(n);
            left -= 17 + n;
        }
    }
    return true;
}

// The Huffman tables of the JPEG norm (ITU T.81, Annex K.3), as the payload of
// one DHT segment.
// clang-format off
constexpr std::uint8_t cStandardHuffmanTables[] = {
    // DC luminance: class and id, code counts of length 1 to 16, values
    0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // DC chrominance: class and id, code counts of length 1 to 16, values
    0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // AC luminance: class and id, code counts of length 1 to 16, values
    0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01,
    0x7D, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1,
    0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27,
    0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
    0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4,
    0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA,
    // AC chrominance: class and id, code counts of length 1 to 16, values
    0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02,
    0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52,
    0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4,
    0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2,
    0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9,
    0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA,
};
// clang-format on

// Motion-JPEG from cameras and capture devices often leaves the Huffman tables out
// of every picture and means the standard ones. libjpeg supplies them itself; the
// compiled-in decoder does not, so such a picture gets them inserted behind its
// start marker. False (Out untouched) when the header has tables of its own or is
// no header that can be walked.
bool WithStandardHuffmanTables(const std::uint8_t* Data, std::size_t Size, std::vector<std::uint8_t>& Out)
{
    if (Size < 4 || Data[0] != 0xFF || Data[1] != 0xD8) return false;
    for (std::size_t p = 2;;) {
        if (p + 3 >= Size || Data[p] != 0xFF) return false;
        const std::uint8_t code = Data[p + 1];
        if (code == 0xFF) { // fill byte
            ++p;
            continue;
        }
        if (code == 0xC4) return false;
        if (code == 0xDA) break;
        if (code == 0x00 || code == 0x01 || code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7))
            return false;
        p += 2 + ((static_cast<std::size_t>(Data[p + 2]) << 8) | Data[p + 3]);
    }
    // Sized once and filled in place. Growing it by three inserts at its end left
    // GCC 12 at -O3 with the reallocating insert's copy of the elements after the
    // insertion point, which an insert at the end never makes, and it reported that
    // dead copy as writing past the new buffer (-Warray-bounds).
    constexpr std::size_t len = 2 + sizeof cStandardHuffmanTables;
    const std::uint8_t marker[] = {0xFF, 0xC4, static_cast<std::uint8_t>(len >> 8),
                                   static_cast<std::uint8_t>(len)};
    Out.resize(Size + sizeof marker + sizeof cStandardHuffmanTables);
    auto at = std::copy(Data, Data + 2, Out.begin());
    at = std::copy(std::begin(marker), std::end(marker), at);
    at = std::copy(std::begin(cStandardHuffmanTables), std::end(cStandardHuffmanTables), at);
    std::copy(Data + 2, Data + Size, at);
    return true;
}

TLxDecodeStatus LoadStandardPixels(const std::uint8_t* Data, std::size_t Size, TLxMBitmap& Target,
                                   const TLxPictureLimits& Limits)
{
    if (Data == nullptr || Size == 0 || Size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return TLxDecodeStatus::lxdsFailed;
    std::vector<std::uint8_t> withTables;
    if (WithStandardHuffmanTables(Data, Size, withTables)) {
        Data = withTables.data();
        Size = withTables.size();
    }
    if (!HuffmanTablesSafe(Data, Size)) return TLxDecodeStatus::lxdsFailed;
    int w = 0, h = 0, comp = 0;
    // The header alone first: a picture past the bound costs no allocation of its size.
    if (stbi_info_from_memory(Data, static_cast<int>(Size), &w, &h, &comp) == 0)
        return TLxDecodeStatus::lxdsFailed;
    if (!Limits.Fits(w, h)) return TLxDecodeStatus::lxdsTooLarge;
    if (Limits.Aborted()) return TLxDecodeStatus::lxdsAborted;
    stbi_uc* pixels = stbi_load_from_memory(Data, static_cast<int>(Size), &w, &h, &comp, 4);
    if (pixels == nullptr) return TLxDecodeStatus::lxdsFailed;
    const std::unique_ptr<stbi_uc, void (*)(void*)> owner(pixels, stbi_image_free);
    Target.SetSize(w, h);
    Target.ModifiedData = true;
    const stbi_uc* s = pixels;
    std::uint32_t* d = Target.Data();
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h); i < n; ++i, s += 4)
        d[i] = LxPixel(s[2], s[1], s[0]);
    return Target.Width() != 0 ? TLxDecodeStatus::lxdsOk : TLxDecodeStatus::lxdsFailed;
}

void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

bool SaveStandard(std::vector<std::uint8_t>& Out, const TLxMCustomBitmap& Bmp, int Quality)
{
    if (Bmp.IsEmpty()) return false;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(Bmp.GetLength()) * 3);
    std::uint8_t* d = rgb.data();
    for (int i = 0, n = Bmp.GetLength(); i < n; ++i) {
        const std::uint32_t p = Bmp.Data()[i];
        *d++ = static_cast<std::uint8_t>(p >> 16);
        *d++ = static_cast<std::uint8_t>(p >> 8);
        *d++ = static_cast<std::uint8_t>(p);
    }
    const std::size_t oldSize = Out.size();
    if (stbi_write_jpg_to_func(AppendBytes, &Out, Bmp.Width(), Bmp.Height(), 3, rgb.data(),
                               std::clamp(Quality, 1, 100)) == 0) {
        Out.resize(oldSize);
        return false;
    }
    return true;
}

// 24-bit toolkit copy of a frame bitmap, for the IJL writer.
void ToBitmap24(const TLxMCustomBitmap& Source, TBitmap& Dest)
{
    Dest.SetPixelFormat(TPixelFormat::pf24bit);
    Dest.SetSize(Source.Width(), Source.Height());
    for (int y = 0; y < Source.Height(); ++y) {
        const std::uint32_t* s = Source.ScanLine(y);
        std::uint8_t* d = Dest.ScanLine(y);
        for (int x = 0; x < Source.Width(); ++x) {
            *d++ = static_cast<std::uint8_t>(s[x]);
            *d++ = static_cast<std::uint8_t>(s[x] >> 8);
            *d++ = static_cast<std::uint8_t>(s[x] >> 16);
        }
    }
}

} // namespace

std::string_view CoderTypeName(TLxCoderType Value)
{
    const auto i = static_cast<std::size_t>(Value);
    return i < std::size(cCoderNames) ? cCoderNames[i] : std::string_view{};
}

TLxImageWrapper::TLxImageWrapper() : FBitmap(std::make_unique<TLxMBitmap>())
{
    SetCoderType(TLxCoderType::lxctAuto);
    IsImgError = false;
}

TLxImageWrapper::~TLxImageWrapper() = default;

bool TLxImageWrapper::IsLibJpegAvailable()
{
    return LibJpegAvailable();
}

bool TLxImageWrapper::IsIntelJpegAvailable()
{
    return IntelJpegAvailable();
}

void TLxImageWrapper::SetCoderType(TLxCoderType Value)
{
    FCoderType = Value;
    TLxCoderType cur = TLxCoderType::lxctStandart;
    if ((Value == TLxCoderType::lxctAuto || Value == TLxCoderType::lxctLibJpeg) && IsLibJpegAvailable())
        cur = TLxCoderType::lxctLibJpeg;
    else if ((Value == TLxCoderType::lxctAuto || Value == TLxCoderType::lxctIntelJpeg) &&
             IsIntelJpegAvailable())
        cur = TLxCoderType::lxctIntelJpeg;
    FCurCoderTypeL = cur;
    FCurCoderTypeS = cur;
    if (cur == TLxCoderType::lxctLibJpeg) {
        if (!FDecoder) FDecoder = std::make_unique<TLxJpegDecoder>();
        if (!FEncoder) FEncoder = std::make_unique<TLxJpegEncoder>();
    } else {
        FDecoder.reset();
        FEncoder.reset();
    }
}

bool TLxImageWrapper::Finish(bool Ok, TLxDecodeStatus Status)
{
    FLastScaleDenom = FCurCoderTypeL == TLxCoderType::lxctLibJpeg && FDecoder ? FDecoder->ScaleDenom() : 1;
    FLastStatus = Ok                                  ? TLxDecodeStatus::lxdsOk
                  : Status == TLxDecodeStatus::lxdsOk ? TLxDecodeStatus::lxdsFailed
                                                      : Status;
    if (FLastStatus == TLxDecodeStatus::lxdsTooLarge) IsImgError = true;
    return Ok;
}

bool TLxImageWrapper::LoadStandard(const std::uint8_t* Data, std::size_t Size, TLxMBitmap& Target)
{
    TLxDecodeStatus status = TLxDecodeStatus::lxdsFailed;
    try {
        status = LoadStandardPixels(Data, Size, Target, FLimits);
    } catch (...) {
        status = TLxDecodeStatus::lxdsFailed;
    }
    const bool ok = status == TLxDecodeStatus::lxdsOk;
    // An aborted decode is no fault of the picture.
    if (status == TLxDecodeStatus::lxdsFailed) IsImgError = true;
    return Finish(ok, status);
}

bool TLxImageWrapper::LoadIntel(const std::uint8_t* Data, std::size_t Size, TLxMBitmap& Target)
{
    TLxDecodeStatus status = TLxDecodeStatus::lxdsFailed;
    try {
        TBitmap picture;
        if (ReadJpegIntel(picture, Data, Size, 0, true, FLimits, &status)) {
            Target.AssignBitmap(picture, false, false);
            return Finish(true, status);
        }
    } catch (...) {
        status = TLxDecodeStatus::lxdsFailed;
    }
    return Finish(false, status);
}

bool TLxImageWrapper::LoadLibJpeg(const std::uint8_t* Data, std::size_t Size, std::istream* Stream,
                                  TLxMBitmap& Target)
{
    const bool ok = Stream ? FDecoder->ReadStream(*Stream, Target, false, FLimits)
                           : FDecoder->ReadMemory(Data, Size, Target, false, FLimits);
    return Finish(ok, FDecoder->Status());
}

bool TLxImageWrapper::LoadFromMemory(const std::uint8_t* Data, std::size_t Size, TLxMBitmap* ABitmap)
{
    TLxMBitmap& target = ABitmap ? *ABitmap : *FBitmap;
    switch (FCurCoderTypeL) {
    case TLxCoderType::lxctLibJpeg:
        return LoadLibJpeg(Data, Size, nullptr, target);
    case TLxCoderType::lxctIntelJpeg:
        // A memory stream: the error flag stays as it was (but for a refused size).
        return LoadIntel(Data, Size, target);
    default:
        return LoadStandard(Data, Size, target);
    }
}

bool TLxImageWrapper::LoadFromStream(std::istream& Stream, std::int64_t Size, TLxMBitmap* ABitmap)
{
    TLxMBitmap& target = ABitmap ? *ABitmap : *FBitmap;
    try {
        switch (FCurCoderTypeL) {
        case TLxCoderType::lxctLibJpeg:
            return LoadLibJpeg(nullptr, 0, &Stream, target);
        case TLxCoderType::lxctIntelJpeg: {
            // Size bytes through a temporary memory copy; the stream ends up
            // behind them.
            const std::vector<std::uint8_t> bytes = ReadBytes(Stream, Size);
            const bool ok = LoadIntel(bytes.data(), bytes.size(), target);
            if (!ok && FLastStatus != TLxDecodeStatus::lxdsAborted) IsImgError = true;
            return ok;
        }
        default: {
            // The compiled-in coder reads to the end of the stream.
            const std::vector<std::uint8_t> bytes = ReadBytes(Stream, 0);
            return LoadStandard(bytes.data(), bytes.size(), target);
        }
        }
    } catch (...) {
        if (FCurCoderTypeL != TLxCoderType::lxctLibJpeg) IsImgError = true;
        return Finish(false, TLxDecodeStatus::lxdsFailed);
    }
}

bool TLxImageWrapper::LoadFromFile(const std::string& SrcFile, TLxMBitmap* ABitmap)
{
    std::ifstream file(SrcFile, std::ios::binary);
    if (!file) return false;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadBytes(file, 0);
    } catch (...) {
        return false;
    }
    return LoadFromMemory(bytes.data(), bytes.size(), ABitmap);
}

bool TLxImageWrapper::SaveToMemory(std::vector<std::uint8_t>& Out, const TLxMBitmap* Bmp, int Quality)
{
    const TLxMBitmap& source = Bmp ? *Bmp : *FBitmap;
    switch (FCurCoderTypeS) {
    case TLxCoderType::lxctLibJpeg:
        return FEncoder->WriteMemory(source, Out, Quality);
    case TLxCoderType::lxctIntelJpeg: {
        TBitmap picture;
        ToBitmap24(source, picture);
        WriteJpegIntel(picture, Out, Quality); // throws EWriteError on failure
        return true;
    }
    default:
        try {
            return SaveStandard(Out, source, Quality);
        } catch (...) {
            return false;
        }
    }
}

bool TLxImageWrapper::SaveToStream(std::ostream& Stream, const TLxMBitmap* Bmp, int Quality)
{
    const TLxMBitmap& source = Bmp ? *Bmp : *FBitmap;
    if (FCurCoderTypeS == TLxCoderType::lxctLibJpeg) return FEncoder->WriteStream(source, Stream, Quality);
    std::vector<std::uint8_t> bytes;
    if (!SaveToMemory(bytes, &source, Quality)) return false;
    if (FCurCoderTypeS == TLxCoderType::lxctIntelJpeg) {
        if (!Stream.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size())))
            throw EWriteError("Error writing JPEG to stream");
        return true;
    }
    try {
        return static_cast<bool>(Stream.write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size())));
    } catch (...) {
        return false;
    }
}

bool TLxImageWrapper::SaveToFile(const std::string& DstFile, const TLxMBitmap* Bmp, int Quality)
{
    const TLxMBitmap& source = Bmp ? *Bmp : *FBitmap;
    if (FCurCoderTypeS == TLxCoderType::lxctIntelJpeg) {
        TBitmap picture;
        ToBitmap24(source, picture);
        WriteJpegIntelFile(picture, DstFile, Quality);
        return true;
    }
    std::ofstream file(DstFile, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    return SaveToStream(file, &source, Quality) && static_cast<bool>(file.flush());
}
