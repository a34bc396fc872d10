// The area bound and the abort flag on every coder: pictures past the bound are
// refused before anything of their size exists, and a large libjpeg decode ends
// between bands of rows when another thread raises the flag.
#include "LxJpegTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <streambuf>
#include <thread>

using lxtest::TCoderLibraries;

namespace {

struct TCoderCase
{
    const char* Name;
    bool LibJpeg, Intel;
};

const TCoderCase cCoders[] = {{"libjpeg", true, false}, {"ijl", false, true}, {"compiled-in", false, false}};

constexpr std::uint32_t cMarker = 0x12345678u; // alpha 0x12: no decoder writes it

// Encodes a Width x Height picture row by row, so that no bitmap of its size is
// needed: gradients and noise, coded at a realistic size.
std::vector<std::uint8_t> EncodeLarge(int Width, int Height)
{
    jpeg_compress_struct cinfo;
    lxtest::TBareError err;
    cinfo.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = lxtest::BareErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<JSAMPLE> row(static_cast<std::size_t>(Width) * 3);
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error("large encode failed");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(Width);
    cinfo.image_height = static_cast<JDIMENSION>(Height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::uint32_t seed = 1;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < Width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int n = static_cast<int>((seed >> 16) % 23);
            row[static_cast<std::size_t>(x) * 3] = static_cast<JSAMPLE>((x / 31 + n) & 255);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<JSAMPLE>((y / 23 + n) & 255);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<JSAMPLE>(((x ^ y) & 63) + n);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The large picture of the abort tests, encoded once.
const std::vector<std::uint8_t>& LargeJpeg()
{
    static const std::vector<std::uint8_t> jpeg = EncodeLarge(8000, 6000);
    return jpeg;
}

// Hands out a JPEG's bytes 4096 at a time. When half of them have gone it lets
// the other thread raise the abort flag and waits until it has, so the abort
// lands among the rows whatever the machine's speed.
class THalfwayGate : public std::streambuf
{
  public:
    explicit THalfwayGate(const std::vector<std::uint8_t>& Bytes) : FBytes(Bytes) {}

    void WaitHalfway()
    {
        std::unique_lock lock(FLock);
        FCond.wait(lock, [this] { return FHalfway; });
    }
    void Release()
    {
        {
            std::lock_guard lock(FLock);
            FReleased = true;
        }
        FCond.notify_all();
    }

  protected:
    int_type underflow() override
    {
        if (FPos >= FBytes.size()) return traits_type::eof();
        if (FPos >= FBytes.size() / 2) {
            std::unique_lock lock(FLock);
            FHalfway = true;
            FCond.notify_all();
            FCond.wait(lock, [this] { return FReleased; });
        }
        const std::size_t n = std::min<std::size_t>(4096, FBytes.size() - FPos);
        char* p = const_cast<char*>(reinterpret_cast<const char*>(FBytes.data() + FPos));
        setg(p, p, p + n);
        FPos += n;
        return traits_type::to_int_type(*p);
    }

  private:
    const std::vector<std::uint8_t>& FBytes;
    std::size_t FPos = 0;
    std::mutex FLock;
    std::condition_variable FCond;
    bool FHalfway = false;
    bool FReleased = false;
};

// Sets the process-wide bound for one test.
class TProcessBound
{
  public:
    explicit TProcessBound(std::uint64_t Pixels) { SetLxMaxPictureArea(Pixels); }
    ~TProcessBound() { SetLxMaxPictureArea(0); }
    TProcessBound(const TProcessBound&) = delete;
    TProcessBound& operator=(const TProcessBound&) = delete;
};

} // namespace

TEST(LxPictureLimits, EveryCoderRefusesAPicturePastTheBoundBeforeAllocating)
{
    // A real 100 x 100 picture against bounds around its area.
    const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(lxtest::TestPicture(100, 100, 3));
    struct TBoundCase
    {
        const char* Name;
        std::uint64_t MaxArea;
        bool Abort;
        TLxDecodeStatus Expected;
    };
    const TBoundCase cases[] = {{"at the bound", 10000, false, TLxDecodeStatus::lxdsOk},
                                {"one pixel past the bound", 9999, false, TLxDecodeStatus::lxdsTooLarge},
                                {"far under the bound", 40'000'000, false, TLxDecodeStatus::lxdsOk},
                                {"abort raised before the start", 10000, true, TLxDecodeStatus::lxdsAborted}};
    for (const TCoderCase& coder : cCoders) {
        TCoderLibraries libs(coder.LibJpeg, coder.Intel);
        for (const TBoundCase& c : cases) {
            SCOPED_TRACE(std::string(coder.Name) + ", " + c.Name);
            TLxImageWrapper img;
            std::atomic<bool> abort{c.Abort};
            img.SetMaxPictureArea(c.MaxArea);
            img.SetAbortFlag(&abort);
            TLxMBitmap out(3, 2);
            std::fill(out.Data(), out.Data() + out.GetLength(), cMarker);
            const bool ok = img.LoadFromMemory(jpeg.data(), jpeg.size(), &out);
            EXPECT_EQ(ok, c.Expected == TLxDecodeStatus::lxdsOk);
            EXPECT_EQ(img.LastStatus(), c.Expected);
            EXPECT_EQ(img.IsImgError, c.Expected == TLxDecodeStatus::lxdsTooLarge);
            if (ok) {
                EXPECT_EQ(out.Width(), 100);
                EXPECT_EQ(out.Height(), 100);
            } else {
                // Refused before the target was touched.
                EXPECT_EQ(out.Width(), 3);
                EXPECT_EQ(out.Pixel(2, 1), cMarker);
            }
        }
    }
}

TEST(LxPictureLimits, WrappersWithoutASettingFollowTheProcessWideBound)
{
    EXPECT_EQ(LxMaxPictureArea(), cLxDefaultMaxPictureArea);
    const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(lxtest::TestPicture(120, 50, 4));
    for (const TCoderCase& coder : cCoders) {
        SCOPED_TRACE(coder.Name);
        TCoderLibraries libs(coder.LibJpeg, coder.Intel);
        TLxImageWrapper img;
        TLxMBitmap out;
        {
            TProcessBound bound(120 * 50 - 1);
            EXPECT_FALSE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &out));
            EXPECT_EQ(img.LastStatus(), TLxDecodeStatus::lxdsTooLarge);
            // A wrapper's own setting outranks it.
            img.SetMaxPictureArea(120 * 50);
            EXPECT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &out));
            img.SetMaxPictureArea(0);
        }
        EXPECT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &out));
        EXPECT_EQ(out.Width(), 120);
    }
}

TEST(LxPictureLimits, LargeDecodeAbortedFromAnotherThreadEndsBetweenBands)
{
    const std::vector<std::uint8_t>& jpeg = LargeJpeg();
    TLxImageWrapper img;
    ASSERT_EQ(img.CurCoderTypeL(), TLxCoderType::lxctLibJpeg);
    img.SetMaxPictureArea(50'000'000); // 48 megapixels: past the default bound
    std::atomic<bool> abort{false};
    img.SetAbortFlag(&abort);

    TLxMBitmap out(8000, 6000);
    std::fill(out.Data(), out.Data() + out.GetLength(), cMarker);
    THalfwayGate gate(jpeg);
    std::istream in(&gate);
    std::chrono::steady_clock::time_point raised;
    std::thread aborter([&] {
        gate.WaitHalfway();
        raised = std::chrono::steady_clock::now();
        abort.store(true);
        gate.Release();
    });
    const bool ok = img.LoadFromStream(in, 0, &out);
    const auto ended = std::chrono::steady_clock::now();
    aborter.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - raised).count();
    RecordProperty("abort_to_end_ms", static_cast<int>(ms));

    EXPECT_FALSE(ok);
    EXPECT_EQ(img.LastStatus(), TLxDecodeStatus::lxdsAborted);
    EXPECT_FALSE(img.IsImgError); // an abort is no fault of the picture
    // The top rows were decoded, the bottom ones never reached.
    EXPECT_NE(out.Pixel(0, 0), cMarker);
    EXPECT_NE(out.Pixel(7999, 15), cMarker);
    EXPECT_EQ(out.Pixel(0, 5999), cMarker);
    EXPECT_EQ(out.Pixel(7999, 5999), cMarker);
    EXPECT_LT(ms, 5000) << "the decode went on after the abort";

    // The same decoder reads the whole picture when nobody aborts.
    abort.store(false);
    EXPECT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &out));
    EXPECT_NE(out.Pixel(7999, 5999), cMarker);
}
