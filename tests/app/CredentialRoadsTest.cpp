// Where a camera's credentials go: every road that plays a scheme (FFmpeg, the
// built-in clients, GStreamer, make:// composition) against a peer that records
// which of its listeners each request reached and the credentials it carried.
// The credentials must reach the host and port the user named, and nothing else
// may be contacted: a decoy listens on the same port of another loopback
// address, and (where the machine lets it bind them) on the schemes' default
// ports of [::1], where an address spliced by position used to land.
#include "AppTestUtil.h"
#include "support/LxTestServers.h"

#include "lx/net/LxInetUtils.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

// "p@ss:w/rd#%+ä": every character that once moved a host or ended a user-info.
const std::string cPassword = "p@ss:w/rd#%+\xC3\xA4";
const std::string cEncoded = "p%40ss%3Aw%2Frd%23%25%2B%C3%A4";

struct TRecorded
{
    std::string Listen;
    std::string Line;
    std::string Auth;
};

class TCredentialRecorder
{
  public:
    bool Start()
    {
        FPlain = lxtest::FreeLoopbackPort();
        FTls = lxtest::FreeLoopbackPort();
        if (lxtest::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                                "/CN=localhost", "-days", "1", "-keyout", FDir.File("key.pem"), "-out",
                                FDir.File("cert.pem")},
                               FDir.File("openssl.log")) != 0)
            return false;
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(LX_SOURCE_DIR) + "/tests/support/credential_recorder.py",
                                         "--cert",
                                         FDir.File("cert.pem"),
                                         "--key",
                                         FDir.File("key.pem"),
                                         "--log",
                                         FDir.File("log.jsonl")};
        for (const char* host : {"127.0.0.1", "127.0.0.2", "[::1]"}) {
            args.insert(args.end(), {"--listen", std::string(host) + ":" + std::to_string(FPlain)});
            args.insert(args.end(), {"--listen", std::string(host) + ":" + std::to_string(FTls) + ":tls"});
        }
        for (const char* port : {"80", "554", "1935"})
            args.insert(args.end(), {"--optional-listen", std::string("[::1]:") + port});
        args.insert(args.end(), {"--optional-listen", "[::1]:443:tls", "--optional-listen", "[::1]:322:tls"});
        if (!FServer.Start(args, FDir.File("server.log"))) return false;
        for (int i = 0; i < 100; ++i) {
            std::ifstream log(FDir.File("server.log"));
            std::string text((std::istreambuf_iterator<char>(log)), {});
            if (text.find("ready") != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    }

    int Plain() const { return FPlain; }
    int Tls() const { return FTls; }

    // What arrived since the last call.
    std::vector<TRecorded> Take()
    {
        std::ifstream log(FDir.File("log.jsonl"));
        std::vector<TRecorded> all;
        std::string line;
        while (std::getline(log, line)) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            all.push_back({j.value("listen", ""), j.value("line", ""), j.value("auth", "")});
        }
        std::vector<TRecorded> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(FTaken, all.size())),
                                     all.end());
        FTaken = all.size();
        return fresh;
    }

  private:
    lxtest::TLxTempDir FDir;
    lxtest::TLxServerProcess FServer;
    int FPlain = 0;
    int FTls = 0;
    size_t FTaken = 0;
};

TEST(CredentialRoads, Slow_CredentialsReachOnlyTheNamedHostAndPort)
{
    TCredentialRecorder peer;
    ASSERT_TRUE(peer.Start());
    const std::string plain = std::to_string(peer.Plain());
    const std::string tls = std::to_string(peer.Tls());
    const std::string basic = "Basic " + EncodeBase64("admin:" + cPassword);
    const std::string latin1Basic = "Basic " + EncodeBase64("admin:p@ss:w/rd#%+\xE4");

    struct Case
    {
        std::string Address; // {P}: the plain port, {T}: the TLS port
        bool ByOption;       // credentials by --user/--password, else in the address
        std::string Road;    // "", "--no-ffmpeg" or "--gstreamer"
        std::string Reached; // the listener that must see the credentials
        bool Credentials;    // whether that road sends them (RTMP logs in only when asked)
    };
    const Case cases[] = {
        {"http://127.0.0.2:{P}/mjpg", true, "", "127.0.0.2:{P}", true},
        {"http://[::1]:{P}/mjpg", false, "", "[::1]:{P}", true},
        {"http://127.0.0.2:{P}/mjpg?mail=a@127.0.0.1:{P}/y", true, "--no-ffmpeg", "127.0.0.2:{P}", true},
        {"http://[::1]:{P}/mjpg", false, "--no-ffmpeg", "[::1]:{P}", true},
        {"http://127.0.0.2:{P}/mjpg", false, "--gstreamer", "127.0.0.2:{P}", true},
        {"https://127.0.0.2:{T}/x", true, "", "127.0.0.2:{T}", true},
        {"https://[::1]:{T}/x", false, "", "[::1]:{T}", true},
        {"rtsp://127.0.0.2:{P}/live", false, "", "127.0.0.2:{P}", true},
        {"rtsp://[::1]:{P}/live", true, "", "[::1]:{P}", true},
        {"rtsp://127.0.0.2:{P}/live", true, "--no-ffmpeg", "127.0.0.2:{P}", true},
        {"rtsp://[::1]:{P}/live", false, "--no-ffmpeg", "[::1]:{P}", true},
        {"rtsp://[::1]:{P}/live", true, "--gstreamer", "[::1]:{P}", true},
        {"rtsps://127.0.0.2:{T}/live", true, "", "127.0.0.2:{T}", true},
        {"rtmp://127.0.0.2:{P}/live/x", true, "", "127.0.0.2:{P}", false},
        {"rtmp://[::1]:{P}/live/x", false, "", "[::1]:{P}", false},
        // A make's address composed from its rules, the make's path on the named host.
        {"axis://[::1]:{P}", false, "--no-ffmpeg", "[::1]:{P}", true},
    };
    auto fill = [&](std::string text) {
        for (const auto& [mark, port] : {std::pair{std::string("{P}"), plain}, {std::string("{T}"), tls}})
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
                text.replace(at, mark.size(), port);
        return text;
    };
    for (const Case& c : cases) {
        std::string address = fill(c.Address);
        std::vector<std::string> args = {"--probe", address, "--seconds", "2"};
        if (c.ByOption) {
            args.insert(args.end(), {"--user", "admin", "--password", cPassword});
        } else {
            address.insert(address.find("://") + 3, "admin:" + cEncoded + "@");
            args[1] = address;
        }
        if (!c.Road.empty()) args.push_back(c.Road);
        SCOPED_TRACE(address + " " + c.Road);
        const lxtest::TFeedToggleRun run = lxtest::RunFeedToggle(args);
        EXPECT_EQ(run.Exit, 1) << run.Out << run.Err;
        // The password is never printed, in no form.
        EXPECT_EQ((run.Out + run.Err).find(cPassword), std::string::npos);
        EXPECT_EQ((run.Out + run.Err).find(cEncoded), std::string::npos);

        const std::string reached = fill(c.Reached);
        bool arrived = false;
        bool credentials = false;
        for (const TRecorded& r : peer.Take()) {
            SCOPED_TRACE(r.Listen + " " + r.Line + " " + r.Auth);
            EXPECT_EQ(r.Listen, reached);
            arrived = true;
            if (r.Auth.empty()) continue;
            credentials = true;
            // libsoup writes a password in ISO-8859-1, as browsers long did; it
            // still goes only where it belongs.
            if (c.Road == "--gstreamer" && r.Line.starts_with("GET"))
                EXPECT_EQ(r.Auth, latin1Basic);
            else
                EXPECT_EQ(r.Auth, basic);
            // Request lines travel and are logged in the clear: no user-info there.
            EXPECT_EQ(r.Line.find("admin"), std::string::npos);
        }
        EXPECT_TRUE(arrived) << run.Out << run.Err;
        if (c.Credentials) {
            EXPECT_TRUE(credentials) << run.Out << run.Err;
        }
    }
}

} // namespace
