#include "lx/source/LxMJPEGMedia.h"

#include "lx/pipeline/LxJpegFrameCutter.h"
#include "lx/source/LxCamStreamThread.h"
#include "lx/source/LxCamera.h"

#include <algorithm>
#include <fstream>
#include <vector>

bool LxFindFirstFrame(std::istream& s, int64_t& Size, const std::function<bool()>& Terminated)
{
    Size = 0;
    s.clear();
    const std::streamoff start = s.tellg();
    if (start < 0) return false;
    std::vector<char> buf(65536);

    // Position of the first pair 0xFF, second at or after from and before limit
    // (limit < 0: no limit); -1 when there is none. Streams in blocks, so a file
    // without an end marker is never held in memory.
    auto findPair = [&](std::streamoff from, std::streamoff limit, unsigned char second) -> std::streamoff {
        s.clear();
        s.seekg(from);
        std::streamoff pos = from;
        int prev = -1;
        while (!(Terminated && Terminated())) {
            s.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            const std::streamsize got = s.gcount();
            if (got <= 0) break;
            for (std::streamsize i = 0; i < got; ++i) {
                const int c = static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
                if (prev == 0xFF && c == second) {
                    const std::streamoff at = pos + i - 1;
                    return (limit >= 0 && at >= limit) ? -1 : at;
                }
                prev = c;
            }
            pos += got;
            if (limit >= 0 && pos > limit) return -1;
        }
        return -1;
    };

    // Where the picture starting at From may end: behind its header segments, or -1
    // when the file ends inside them (then the first end marker counts).
    auto bodyStart = [&](std::streamoff from) -> std::streamoff {
        std::vector<uint8_t> head;
        for (std::size_t want = 65536; want <= TLxJpegFrameCutter::cMaxPictureSize; want *= 2) {
            head.resize(want);
            s.clear();
            s.seekg(from);
            s.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(want));
            const auto got = static_cast<std::size_t>(s.gcount());
            const std::size_t body = LxJpegBodyStart(head.data(), got, 0);
            if (body != cLxJpegNeedMore) return from + static_cast<std::streamoff>(body);
            if (got < want) break;
        }
        return -1;
    };

    std::streamoff e = findPair(start, -1, 0xD9);
    const std::streamoff b = e < 0 ? -1 : findPair(start, e, 0xD8);
    if (b >= 0) {
        // An end marker inside the header (an Exif thumbnail's) does not end the picture.
        const std::streamoff body = bodyStart(b);
        if (body > e) {
            const std::streamoff later = findPair(body, -1, 0xD9);
            if (later >= 0) e = later;
        }
    }
    s.clear();
    if (b < 0) {
        s.seekg(start);
        return false;
    }
    s.seekg(b);
    Size = static_cast<int64_t>(e - b + 2);
    return true;
}

// ---------------------------------------------------------------------------

TLxMJPEGMedia::TLxMJPEGMedia(TLxCamera* ALxCamera, const std::string& AFilename, double AFramePerSec)
    : LxCamera(ALxCamera), FFilename(AFilename)
{
    FramePerSec.store(AFramePerSec);
    SetFreeOnTerminate(true);
}

void TLxMJPEGMedia::Abort()
{
    TLxBaseThread::Abort();
    FTAbort.store(true);
    FWake.SetEvent();
}

void TLxMJPEGMedia::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    std::ifstream file(FFilename, std::ios::binary);
    if (file.is_open()) PlayFile(file);
    IsState.store(TLxThreadState::lxtsFinish);
}

void TLxMJPEGMedia::PlayFile(std::istream& FileStream)
{
    if (FStartVideoFile) Synchronize([this] { FStartVideoFile(LxCamera); });

    TLxGetData* data = LxCamera->GetData();
    int64_t first = 0;
    const bool found = LxFindFirstFrame(FileStream, first, [this] { return Terminated(); });
    FChunkSize.store(first);
    if (data && found && first > 0) {
        FileStream.clear();
        FileStream.seekg(0, std::ios::end);
        const std::streamoff end = FileStream.tellg();
        FileStream.seekg(0);
        // Every picture is shown at the rate: the decode stage keeps them all, and
        // each piece handed over ends with a picture, one piece per interval.
        data->SetFilePlayback(true);
        data->Decode->SetFramePerSec(FramePerSec.load());
        std::streamoff pos = 0;
        uint32_t due = GetTick();
        while (pos < end && !Stopped()) {
            FileStream.clear();
            FileStream.seekg(pos);
            int64_t size = 0;
            std::streamoff pieceEnd = end;
            if (LxFindFirstFrame(FileStream, size, [this] { return Stopped(); }))
                pieceEnd =
                    static_cast<std::streamoff>(FileStream.tellg()) + static_cast<std::streamoff>(size);
            if (Stopped()) break;
            while (!Stopped() && !data->WaitForRoom(1, 50)) {
            }
            const int32_t wait = static_cast<int32_t>(due - GetTick());
            if (wait > 0) FWake.WaitFor(static_cast<uint32_t>(wait));
            if (Stopped()) break;
            FileStream.clear();
            FileStream.seekg(pos);
            const uint32_t fed = GetTick();
            data->CopyFrom(FileStream, static_cast<std::size_t>(pieceEnd - pos));
            pos = pieceEnd;
            FChunks.fetch_add(1);
            const double fps = FramePerSec.load();
            if (fps != data->Decode->FramePerSec()) data->Decode->SetFramePerSec(fps);
            // The next piece follows one interval after this one was handed over.
            due = fed + static_cast<uint32_t>(LxPauseMSec(fps));
        }
        // Let the last picture reach the views before the stages are flushed.
        while (!Stopped() && !data->WaitForRoom(1, 50)) {
        }
        const uint32_t t0 = GetTick();
        while (!Stopped() && data->Decode->paint->tmp.Count() > 0 && GetTick() - t0 < 2000)
            FWake.WaitFor(5);
        if (!Stopped()) FWake.WaitFor(static_cast<uint32_t>(std::min(1000, LxPauseMSec(FramePerSec.load()))));
    }
    FTResult.store(!FTAbort.load());
    if (data) data->StopThread();
}
