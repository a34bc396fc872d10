// The run-time binding: search, load, bind and the load error texts, with real
// FFmpeg shared objects arranged in folders of symbolic links.
#include "lx/codec/LxFFMPEGObject.h"
#include "lx/codec/LxFFMpeg.h"
#include "lx/codec/LxFFmpegFuncs.h"
#include "support/LxTestServers.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <link.h>
#include <map>

namespace fs = std::filesystem;

namespace {

// The file behind a library name as the system loader finds it. Taken once per name,
// while the system's libraries are the ones bound (later loads from test folders
// would report their own paths).
std::string RealPathOf(const std::string& soname)
{
    static std::map<std::string, std::string> cache;
    if (auto it = cache.find(soname); it != cache.end()) return it->second;
    void* h = dlopen(soname.c_str(), RTLD_NOW);
    if (!h) return {};
    link_map* map = nullptr;
    std::string path;
    std::error_code ec;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map) path = fs::canonical(map->l_name, ec).string();
    dlclose(h);
    cache[soname] = path;
    return path;
}

std::string SoName(std::string_view base, int number)
{
    return "lib" + std::string(base) + ".so." + std::to_string(number);
}

const std::map<std::string, int> cGeneration{{"avformat", LIBAVFORMAT_VERSION_MAJOR},
                                             {"avcodec", LIBAVCODEC_VERSION_MAJOR},
                                             {"avutil", LIBAVUTIL_VERSION_MAJOR},
                                             {"swscale", LIBSWSCALE_VERSION_MAJOR},
                                             {"swresample", LIBSWRESAMPLE_VERSION_MAJOR}};

// Every test leaves the process with the system's libraries bound again.
class FFMpegBinding : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        LoadFFMpegLibraries("");
        ASSERT_TRUE(IsFFMpegAvailable()) << FFMpegLoadError();
    }

    // folder/<name> -> target
    void Link(const std::string& name, const std::string& target)
    {
        ASSERT_FALSE(target.empty());
        fs::create_symlink(target, FDir.File(name));
    }
    void LinkReal(const std::string& base)
    {
        Link(SoName(base, cGeneration.at(base)), RealPathOf(SoName(base, cGeneration.at(base))));
    }
    std::string Folder() const { return FDir.Path() + "/"; }

    lxtest::TLxTempDir FDir;
};

TEST_F(FFMpegBinding, SystemLibrariesBindAtLevelThree)
{
    ASSERT_TRUE(IsFFMpegAvailable()) << FFMpegLoadError();
    EXPECT_EQ(FFMpegApiLevel(), 3);
    EXPECT_EQ(FFMpegFolder(), "");
    EXPECT_EQ(FFMpegAvformatNumber(), LIBAVFORMAT_VERSION_MAJOR);
    EXPECT_EQ(FFMpegLibraryFileName(TLxFFMpegLibrary::avformat),
              SoName("avformat", LIBAVFORMAT_VERSION_MAJOR));
    EXPECT_EQ(FFMpegLibraryFileName(TLxFFMpegLibrary::swscale), SoName("swscale", LIBSWSCALE_VERSION_MAJOR));
    // The slots are the real entry points: a call answers with the library's version.
    ASSERT_NE(LxFF.avformat_version, nullptr);
    EXPECT_EQ(LxFF.avformat_version() >> 16, unsigned(LIBAVFORMAT_VERSION_MAJOR));
    EXPECT_NE(LxFF.swresample_version, nullptr);
}

TEST_F(FFMpegBinding, FolderWithoutLibrariesLeavesFFmpegUnavailableAndPlayerIdle)
{
    LoadFFMpegLibraries(Folder());
    EXPECT_FALSE(IsFFMpegAvailable());
    EXPECT_EQ(FFMpegLoadError(), "Library not found avformat-");
    EXPECT_EQ(FFMpegAvformatNumber(), -1);
    EXPECT_EQ(LxFF.av_read_frame, nullptr);

    // A failed attempt is not repeated by later questions.
    EXPECT_FALSE(IsFFMpegAvailable());
    EXPECT_EQ(FFMpegLoadError(), "Library not found avformat-");

    int events = 0;
    TLxMFFMPEG player(nullptr);
    player.OnChangeState = [&](TObject*, TLxFFMState) { ++events; };
    player.OnError = [&](TObject*, int32_t, const std::string&) { ++events; };
    player.filename = "rtmp://127.0.0.1:1/live/none";
    player.Err = 77;
    EXPECT_EQ(player.State(), TLxFFMState::lxffmsNone);
    player.PlayVideoStream();
    EXPECT_EQ(player.State(), TLxFFMState::lxffmsNone);
    EXPECT_EQ(player.Err, 77);
    EXPECT_EQ(player.filename, "rtmp://127.0.0.1:1/live/none");
    EXPECT_FALSE(player.Abort());
    EXPECT_EQ(events, 0);
}

// Each library is looked for on its own; the first required one that is missing
// names the failure.
TEST_F(FFMpegBinding, MissingLibraryIsNamedInLoadError)
{
    struct Case
    {
        std::vector<std::string> present;
        std::string error;
    };
    const Case cases[] = {
        {{"avcodec", "avutil", "swscale", "swresample"}, "Library not found avformat-"},
        {{"avformat", "avutil", "swscale", "swresample"}, "Library not found avcodec-"},
        {{"avformat", "avcodec", "swscale", "swresample"}, "Library not found avutil-"},
        {{"avformat", "avcodec", "avutil", "swresample"}, "Library not found swscale-"},
    };
    for (const Case& c : cases) {
        lxtest::TLxTempDir dir;
        for (const std::string& base : c.present)
            fs::create_symlink(RealPathOf(SoName(base, cGeneration.at(base))),
                               dir.File(SoName(base, cGeneration.at(base))));
        LoadFFMpegLibraries(dir.Path() + "/");
        EXPECT_FALSE(IsFFMpegAvailable()) << c.error;
        EXPECT_EQ(FFMpegLoadError(), c.error);
    }
}

TEST_F(FFMpegBinding, OtherGenerationCountsAsAbsent)
{
    // Only a file named for the next generation: the search does not take it.
    Link(SoName("avformat", LIBAVFORMAT_VERSION_MAJOR + 1),
         RealPathOf(SoName("avformat", LIBAVFORMAT_VERSION_MAJOR)));
    for (const char* base : {"avcodec", "avutil", "swscale", "swresample"})
        LinkReal(base);
    LoadFFMpegLibraries(Folder());
    EXPECT_FALSE(IsFFMpegAvailable());
    EXPECT_EQ(FFMpegLoadError(), "Library not found avformat-");
    EXPECT_EQ(FFMpegAvformatNumber(), -1);
}

TEST_F(FFMpegBinding, FolderOfRealLibrariesBindsAndBecomesTheFolder)
{
    for (const char* base : {"avformat", "avcodec", "avutil", "swscale", "swresample"})
        LinkReal(base);
    LoadFFMpegLibraries(Folder());
    ASSERT_TRUE(IsFFMpegAvailable()) << FFMpegLoadError();
    EXPECT_EQ(FFMpegFolder(), Folder());
    EXPECT_EQ(FFMpegLibraryFileName(TLxFFMpegLibrary::avcodec),
              Folder() + SoName("avcodec", LIBAVCODEC_VERSION_MAJOR));
    EXPECT_EQ(FFMpegApiLevel(), 3);
}

TEST_F(FFMpegBinding, SwresampleIsOptionalButMustBeCompleteWhenPresent)
{
    for (const char* base : {"avformat", "avcodec", "avutil", "swscale"})
        LinkReal(base);
    LoadFFMpegLibraries(Folder());
    EXPECT_TRUE(IsFFMpegAvailable()) << FFMpegLoadError();
    EXPECT_EQ(LxFF.swresample_version, nullptr);

    // A library under swresample's name that lacks its entry points fails the binding.
    Link(SoName("swresample", LIBSWRESAMPLE_VERSION_MAJOR), RealPathOf("libz.so.1"));
    LoadFFMpegLibraries(Folder());
    EXPECT_FALSE(IsFFMpegAvailable());
    EXPECT_EQ(FFMpegLoadError(), "Procedure \"swresample_version\" not found!");
}

TEST_F(FFMpegBinding, LibraryWithoutEntryPointsNamesTheFirstMissingProcedure)
{
    // avcodec is bound first: a stranger library under its name misses its first entry.
    Link(SoName("avcodec", LIBAVCODEC_VERSION_MAJOR), RealPathOf("libz.so.1"));
    for (const char* base : {"avformat", "avutil", "swscale", "swresample"})
        LinkReal(base);
    LoadFFMpegLibraries(Folder());
    EXPECT_FALSE(IsFFMpegAvailable());
    EXPECT_EQ(FFMpegLoadError(), "Procedure \"avcodec_version\" not found!");
    EXPECT_EQ(LxFF.avformat_open_input, nullptr);
}

TEST_F(FFMpegBinding, UnloadClearsEverySlot)
{
    ASSERT_TRUE(IsFFMpegAvailable());
    UnloadFFMpegLibraries();
    EXPECT_EQ(LxFF.av_read_frame, nullptr);
    EXPECT_EQ(LxFF.sws_scale, nullptr);
    EXPECT_EQ(FFMpegApiLevel(), 0);
    // Tried already: no silent reload.
    EXPECT_FALSE(IsFFMpegAvailable());
}

// The application's --no-ffmpeg: checked in a child process, since it lasts for the
// rest of the process.
TEST(FFMpegBindingDeathTest, DisableMakesFFmpegUnavailableForGood)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DisableFFMpeg();
            bool available = IsFFMpegAvailable();
            TLxMFFMPEG player(nullptr);
            bool idle = player.State() == TLxFFMState::lxffmsNone;
            std::_Exit(!available && idle && FFMpegLoadError() == "FFmpeg disabled" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A program that ships its own FFmpeg preloads from its folder; a folder that does
// not load falls back to the system's. A caller of IsFFMpegAvailable racing the
// worker makes the same first load, never seeing the folder's failure. One child
// process per case: the preload runs once per process.
TEST(FFMpegBindingDeathTest, PreloadTriesThePreferredFolderThenTheSystem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    lxtest::TLxTempDir real;
    lxtest::TLxTempDir empty;
    for (const auto& [base, number] : cGeneration)
        fs::create_symlink(RealPathOf(SoName(base, number)), real.File(SoName(base, number)));
    const std::string realFolder = real.Path() + "/";
    struct Case
    {
        std::string Preferred;
        std::string Loaded; // FFMpegFolder() afterwards
    };
    for (const Case& c : {Case{realFolder, realFolder}, Case{empty.Path() + "/", ""}, Case{"", ""}}) {
        SCOPED_TRACE(c.Preferred);
        EXPECT_EXIT(
            {
                PreloadFFMpeg(c.Preferred);
                const bool available = IsFFMpegAvailable();
                std::_Exit(available && FFMpegFolder() == c.Loaded && FFMpegLoadError().empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(FFMpegMasking, PasswordsInAddressesAreMasked)
{
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://admin:secret@cam:554/live", "rtsp://admin:***@cam:554/live"},
        {"Input #0, rtsp, from 'rtsp://u:p@127.0.0.1:8554/test':",
         "Input #0, rtsp, from 'rtsp://u:***@127.0.0.1:8554/test':"},
        {"two http://a:b@h/x and rtmp://c:d@i:1935/live",
         "two http://a:***@h/x and rtmp://c:***@i:1935/live"},
        {"rtsp://user@cam/live", "rtsp://user@cam/live"},                   // no password
        {"rtsp://cam:554/live", "rtsp://cam:554/live"},                     // no credentials
        {"http://u:p@w@host/a", "http://u:***@host/a"},                     // "@" inside the password
        {"rtsp://admin:it's<\"x\">@cam/live", "rtsp://admin:***@cam/live"}, // quotes inside the password
        {"from 'rtsp://u:it's@cam:554':", "from 'rtsp://u:***@cam:554':"},
        {"no address here", "no address here"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MaskAddressesInText(in), out) << in;
}

} // namespace
