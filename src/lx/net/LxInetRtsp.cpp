/*
 * Sends RTSP control requests over a TInet handle and turns the answers into channel records, a
 * session number and a plain-words failure text. RtspRequest drives one exchange: BuildRtspRequest
 * writes the text from the handle's fields, ReadResponse fetches the answer and RtspFailureText
 * explains a failure. ParseRtspResponse stores what a 200 answer brings in the same handle, so
 * later requests build on earlier ones: DESCRIBE yields ContentBase and the channels, SETUP needs
 * CurChannel set to one of them and yields SessionNum, and PLAY and TEARDOWN send that number.
 * RtspProbe runs OPTIONS and DESCRIBE on handles of its own.
 */
#include "lx/net/LxInetRtsp.h"

#include <algorithm>
#include <cctype>

#include "lx/net/LxAuthChallenge.h"
#include "lx/net/LxInet.h"
#include "lx/net/LxInetPool.h"
#include "lx/net/LxInetUtils.h"
#include "lx/platform/LxMainThread.h"

namespace {

std::string AgentText(PInet h)
{
    return h->Agent.empty() ? std::string("LYXORA") : h->Agent;
}

// OPTIONS and DESCRIBE go to the URL set by RtspConnect, because ContentBase is filled from a
// DESCRIBE answer. SETUP addresses one channel, and falls back to ContentBase when CurChannel
// names none.
std::string RequestAddress(PInet h)
{
    if (h->Qwery == "OPTIONS" || h->Qwery == "DESCRIBE") return h->URL;
    if (h->Qwery == "SETUP") {
        if (h->CurChannel < 0 || h->CurChannel >= h->ChannelCount) return h->ContentBase;
        const std::string& control = h->ChannelRTSP[static_cast<size_t>(h->CurChannel)].Control;
        // An absolute control address names the channel by itself.
        if (LowerCase(control).starts_with("rtsp://")) return control;
        // A relative control is appended as it stands: base ".../live/" and control "track1" give
        // ".../live/track1".
        return h->ContentBase + control;
    }
    return h->ContentBase;
}

// Leading decimal digits after name in text; 0 when absent.
int NumberAfter(const std::string& text, std::string_view name)
{
    size_t p = text.find(name);
    if (p == std::string::npos) return 0;
    p += name.size();
    long long v = 0;
    int digits = 0;
    // Nine digits at most keep the value below 1000000000, so the cast to int cannot overflow.
    // "5000-5001" stops at the dash and gives 5000.
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])) && digits < 9) {
        v = v * 10 + (text[p] - '0');
        ++p;
        ++digits;
    }
    return static_cast<int>(v);
}

std::string ServerOf(PInet h)
{
    return h->ReceiverHost + ":" + std::to_string(h->ReceiverPort);
}

// "RTSP 404 Not Found" from an answer head's status line, whatever its code;
// empty when the head has no status line.
std::string RtspStatusText(const std::string& head)
{
    const std::string line = head.substr(0, head.find_first_of("\r\n"));
    if (!line.starts_with("RTSP/")) return {};
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) return {};
    // The cut at 80 characters bounds how much of the camera's text a message can carry.
    std::string rest = Trim(line.substr(sp + 1, 80));
    // The camera's words go into messages: no control characters.
    for (char& c : rest)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return rest.empty() ? std::string() : "RTSP " + rest;
}

// Why a request failed, in plain words; empty when it succeeded.
std::string RtspFailureText(PInet h, std::string_view method, bool answered, uint32_t status,
                            const std::string& head)
{
    // A connection closed before any answer reads as an empty head.
    if (head.empty() || (!answered && status != 503)) {
        // The order matters: a 504 without a head is reported as a wait that ran out, ahead of the
        // more general ErrorText and the last-resort wording.
        if (status == 504)
            return "no answer to " + std::string(method) + " from " + ServerOf(h) + " within " +
                   std::to_string(h->WaitRecv) + " ms";
        if (!h->ErrorText.empty()) return h->ErrorText;
        return "no RTSP answer to " + std::string(method) + " from " + ServerOf(h);
    }
    if (status == 200) return {};
    const std::string said = RtspStatusText(head);
    if (said.empty()) return "not an RTSP answer from " + ServerOf(h) + " to " + std::string(method);
    if (status == 401)
        return h->UserName.empty() ? "the camera wants a user name and password (" + said + ")"
                                   : "credentials refused by " + ServerOf(h) + " (" + said + ")";
    // The head says 200 while status does not: ParseRtspResponse returns 0 when ParseSdpMedia
    // refuses a description with too many channels.
    if (said.starts_with("RTSP 200"))
        return "the description from " + ServerOf(h) + " names more than " +
               std::to_string(cLxRtspMaxChannels) + " media channels";
    return said + " from " + ServerOf(h) + " to " + std::string(method);
}

} // namespace

// The password comes before the user name here, the reverse of InetConnect's order. Port 0 is left
// out of the URL but still handed to InetConnect.
PInet RtspConnect(PInet h, std::string_view host, uint16_t port, std::string_view password,
                  std::string_view userName, std::string_view path)
{
    if (!h) return nullptr;
    // The credentials go in an Authorization line when the camera asks, never in
    // the address: a request line travels and is logged in the clear.
    std::string url = "rtsp://";
    url += std::string(host);
    if (port != 0) url += ":" + std::to_string(port);
    url += RequestTarget(path);
    h->URL = url;
    return InetConnect(h, host, port, userName, password, cLxInetServiceRtsp);
}

// Each call raises CSeq, so a request repeated after a challenge gets a number of its own. A
// method without a branch below gets just the request line, CSeq and, if due, Authorization.
std::string BuildRtspRequest(PInet h)
{
    // Content-Base and control addresses come from the camera.
    const std::string address = RequestTarget(RequestAddress(h));
    std::string r = h->Qwery + " " + address + " " + h->VersionProtocol + "\r\n";
    r += "CSeq: " + std::to_string(++h->CSeq) + "\r\n";
    const std::string agent = "User-Agent: " + AgentText(h) + "\r\n";
    if (h->Qwery == "OPTIONS") {
        r += agent;
    } else if (h->Qwery == "DESCRIBE") {
        r += "Accept: application/sdp\r\n" + agent;
    } else if (h->Qwery == "SETUP") {
        int port = 0;
        if (h->CurChannel >= 0 && h->CurChannel < h->ChannelCount)
            port = h->ChannelRTSP[static_cast<size_t>(h->CurChannel)].ClientPort;
        // RTP takes the channel's ClientPort and RTCP the next one: 5000 is announced as
        // "5000-5001".
        r += "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
             std::to_string(port + 1) + "\r\n" + agent;
    } else if (h->Qwery == "PLAY") {
        h->FileName = address;
        r += "Session: " + h->SessionNum + "\r\nRange: npt=0.000-\r\n" + agent;
    } else if (h->Qwery == "TEARDOWN") {
        r += "Session: " + h->SessionNum + "\r\nRange: npt=0.000-\r\n" + agent;
    }
    // Credentials go out once a 401 head is stored in RtspChallenge. The Digest line must be
    // computed over the same method and address as the request line, hence the shared address
    // variable; if no challenge can be chosen, no Authorization line is written.
    if (!h->RtspChallenge.empty() && !h->UserName.empty()) {
        const auto challenges = ParseAuthChallenges(h->RtspChallenge, "WWW-Authenticate");
        const TLxAuthChallenge* c = ChooseAuthChallenge(challenges);
        if (c && c->Is("Digest"))
            r += DigestLine("Authorization: Digest ", h->UserName, h->Password, *c, h->Qwery, address,
                            h->Session) +
                 "\r\n";
        else if (c)
            r += "Authorization: Basic " + EncodeBase64(h->UserName + ":" + h->Password) + "\r\n";
    }
    r += "\r\n";
    return r;
}

// Start of the next media line ("m=" at the start of a line) from pos on.
// An "m=" inside a line (as in "a=control:stream=0") starts no section.
size_t FindMediaLine(const std::string& text, size_t pos)
{
    while ((pos = text.find("m=", pos)) != std::string::npos) {
        if (pos == 0 || text[pos - 1] == '\n') return pos;
        // Stepping past this "m=" lets the search move on; otherwise it would find the same one
        // forever.
        pos += 2;
    }
    return std::string::npos;
}

// Each section runs from its "m=" line up to the next one, so an "a=control" is read for the
// channel it stands under. Lines before the first "m=" are skipped, and a description without
// media succeeds and adds nothing.
bool ParseSdpMedia(PInet h, std::string_view sdp)
{
    h->CurChannel = -1;
    const int before = h->ChannelCount;
    const std::string text(sdp);
    size_t m = FindMediaLine(text, 0);
    while (m != std::string::npos) {
        if (h->ChannelCount >= cLxRtspMaxChannels) {
            // Bad input: keep the channels of earlier descriptions only.
            h->ChannelCount = before;
            return false;
        }
        // The vector grows ahead of the count, to 2, 4, 8 and so on, so ChannelCount and not the
        // vector's size tells how many entries are valid.
        if (static_cast<size_t>(h->ChannelCount) >= h->ChannelRTSP.size())
            h->ChannelRTSP.resize(static_cast<size_t>(std::max(2, h->ChannelCount * 2)));
        const size_t next = FindMediaLine(text, m + 2);
        const std::string section = text.substr(m, next == std::string::npos ? std::string::npos : next - m);
        TLxMChannelRTSP ch;
        // From "m=video 0 RTP/AVP 96" this keeps "video 0 RTP/AVP 96", and the next line takes
        // "video" as the type.
        const std::string first = section.substr(2, section.find_first_of("\r\n") - 2);
        ch.TypeMedia = first.substr(0, first.find(' '));
        ch.Control = GetHeaderValue(section, "a=control");
        h->ChannelRTSP[static_cast<size_t>(h->ChannelCount)] = ch;
        ++h->ChannelCount;
        m = next;
    }
    return true;
}

// Works on the channel that CurChannel selects and does nothing without one. An answer with
// "RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001" sets Transport "RTP/AVP",
// ClientPort 5000 and ServerPort 6000; a port the answer leaves out becomes 0.
void ParseTransport(PInet h, const std::string& head)
{
    if (h->CurChannel < 0 || h->CurChannel >= h->ChannelCount) return;
    TLxMChannelRTSP& ch = h->ChannelRTSP[static_cast<size_t>(h->CurChannel)];
    h->SessionNum = GetHeaderValue(head, "Session");
    const std::string t = GetHeaderValue(head, "Transport");
    size_t p = t.find("RTP/");
    ch.Transport = p == std::string::npos ? std::string() : t.substr(p, t.find(';', p) - p);
    ch.ClientPort = NumberAfter(t, "client_port=");
    ch.ServerPort = NumberAfter(t, "server_port=");
}

// For DESCRIBE the body must already wait unread in h->Buffer, because the description is parsed
// from there and not from head. Returns the status found, or 0 when that description is refused.
uint32_t ParseRtspResponse(PInet h, const std::string& head)
{
    uint32_t st = FindAnswerStatus(head, h->VersionProtocol);
    // Must precede StoreHostInfo below, and BuildRtspRequest writes this version into the next
    // request line.
    h->VersionProtocol = head.find("RTSP/1.1") != std::string::npos ? "RTSP/1.1" : "RTSP/1.0";
    if (st == 200 && h->Qwery != "OPTIONS") {
        if (h->Qwery == "DESCRIBE") {
            h->ContentBase = GetHeaderValue(head, "Content-Base");
            const TLxByteStream& b = h->Buffer;
            if (!ParseSdpMedia(h, std::string_view(reinterpret_cast<const char*>(b.Data.data()) + b.Position,
                                                   b.Unread())))
                st = 0;
        } else if (h->Qwery == "SETUP") {
            h->SessionNum = GetHeaderValue(head, "Session");
            ParseTransport(h, head);
        } else if (h->Qwery == "PLAY") {
            h->SessionNum = GetHeaderValue(head, "Session");
        }
    }
    StoreHostInfo(h);
    return st;
}

// Makes one try, and a second when a 401 carries a challenge and the handle has a user name. The
// first 401 head goes into RtspChallenge, from which BuildRtspRequest then adds the Authorization
// line.
bool RtspRequest(PInet h, std::string_view method)
{
    if (!h) return false;
    uint32_t status = 0;
    bool answered = false;
    std::string head;
    // A challenge is answered once (a new nonce too); a second 401 stands.
    for (int attempt = 0; attempt < 2; ++attempt) {
        h->Qwery = std::string(method);
        h->Params.clear();
        h->Header.clear();
        // Moves a port written in the host text to ReceiverPort. On later passes the colon is gone
        // and the port stays as it is.
        SplitHostPort(h->ReceiverHost, h->ReceiverPort, 554);
        LoadHostInfo(h);
        h->req = BuildRtspRequest(h);
        h->StepConnect = 3;
        status = 0;
        answered = false;
        // Cleared before sending, so that RtspFailureText does not report the text of an earlier
        // request.
        h->ErrorText.clear();
        if (!(h->Abort && h->Abort->load()) && SendText(h, h->req) > 0 && h->Socket != INVALID_SOCKET &&
            h->RedirectCount <= 3)
            answered = ReadResponse(h, status);
        // A busy server (503) did answer: its words name the cause.
        head = answered || status == 503 ? h->Header : std::string();
        // The head was copied above, so the retry decision and the failure text do not depend on
        // the handle's Header after this call.
        InetCloseHandle(h);
        if (!answered || status != 401 || h->UserName.empty() ||
            ParseAuthChallenges(head, "WWW-Authenticate").empty())
            break;
        // Also kept after a second 401, so the next request answers the newest nonce.
        h->RtspChallenge = head;
    }
    h->ErrorText = RtspFailureText(h, method, answered, status, head);
    // A 401 counts as success here because an RTSP server did answer; callers that need a 200 have
    // to look further, for example at ErrorText.
    return answered && (status == 200 || status == 401);
}

// Tells whether an RTSP server answers at the address. Since RtspRequest accepts 401, a camera
// that refuses the credentials still makes the result true.
bool RtspProbe(std::string_view agent, std::string_view url, std::string_view userName, uint16_t port,
               TLxTimeOut timeOut, std::string_view password)
{
    if (port == 0) port = 554;
    std::string host, path;
    if (url.empty()) return false;
    // A port in the URL replaces the one passed in. An address that cannot be used leaves host
    // empty, which ends the probe before any handle is opened.
    SplitURL(url, &host, &path, 554, port);
    if (host.empty()) return false;
    bool result = false;
    PInet s = InetOpen(agent);
    PInet c = nullptr;
    if (!ApplicationTerminated()) {
        InetSetTimeOut(s, timeOut);
        c = RtspConnect(s, host, port, password, userName, path);
    }
    if (c && !ApplicationTerminated()) {
        if (RtspRequest(c, "OPTIONS")) result = RtspRequest(c, "DESCRIBE");
        // A shutdown during the requests makes the result false, whatever they returned.
        if (ApplicationTerminated()) result = false;
    }
    if (c) InetCloseHandle(c);
    InetCloseHandle(s);
    return result;
}
