/*
 * Turns commands with typed parameters into byte records and back. A parameter keeps raw bytes
 * beside a type tag; the setters choose the width, and the numeric getters go by the number of
 * bytes, while AsString goes by the tag. SaveToStream and LoadFromStream are the two halves of one
 * length-prefixed format. Two wrappers share it: the payload functions put a command count in
 * front for the network, and the message functions put 70 bytes of session data in front to carry
 * a command between threads.
 */
#include "lx/stream/LxCmd.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Copied with memcpy because p may be unaligned. The bytes are taken in host order, so the result
// is little-endian only on a little-endian machine.
template <typename T> T ReadLE(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Civil date of a day count since 30 December 1899 (proleptic Gregorian).
std::string DateText(double dt)
{
    // Rejects NaN and infinity, and keeps the cast below in range: 3.0e6 days is about 8200 years
    // either side of 1899.
    if (!std::isfinite(dt) || std::fabs(dt) > 3.0e6) return "0000-00-00";
    // Days since 1970-01-01 (25569 days after 1899-12-30), then days-from-civil reversed.
    int64_t z = static_cast<int64_t>(std::floor(dt)) - 25569 + 719468;
    // An era is 400 years, or 146097 days. The shift for negative z makes the division round down,
    // so doe stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    // Years are counted from 1 March here, which puts the leap day last. For dt 25569, z is
    // 719468, era 4, doe 135080 and yoe 369, so y is 1969; doy is 306, mp 10, d 1 and m 1.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // the 1969 above becomes 1970-01-01.
    if (m <= 2) ++y;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
    return buf;
}

} // namespace

uint16_t MediaTypeToBit(TLxMediaType t)
{
    switch (t) {
    case TLxMediaType::lxmtVideo:
        return cLxMediaBitVideo;
    case TLxMediaType::lxmtAudio:
        return cLxMediaBitAudio;
    case TLxMediaType::lxmtUserData:
        return cLxMediaBitUserData;
    case TLxMediaType::lxmtCmdData:
        return cLxMediaBitCmdData;
    case TLxMediaType::lxmtFileData:
        return cLxMediaBitFileData;
    }
    return 0;
}

// Leaves t untouched when it returns false. The bit must match exactly one type; a combination of
// bits is refused.
bool MediaBitToType(uint16_t bit, TLxMediaType& t)
{
    switch (bit) {
    case cLxMediaBitVideo:
        t = TLxMediaType::lxmtVideo;
        return true;
    case cLxMediaBitAudio:
        t = TLxMediaType::lxmtAudio;
        return true;
    case cLxMediaBitUserData:
        t = TLxMediaType::lxmtUserData;
        return true;
    case cLxMediaBitCmdData:
        t = TLxMediaType::lxmtCmdData;
        return true;
    case cLxMediaBitFileData:
        t = TLxMediaType::lxmtFileData;
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// TLxCmdParamItem

void TLxCmdParamItem::SetString(const TLxMAnsiString& Text)
{
    FValue.assign(Text.begin(), Text.end());
}

// Always stores eight bytes, whatever the size of the number, so AsInteger reads it back through
// its 8-byte case.
void TLxCmdParamItem::SetInteger(int64_t Value)
{
    WriteValue(&Value, sizeof Value);
}

void TLxCmdParamItem::SetFloat(double Value)
{
    WriteValue(&Value, sizeof Value);
}

void TLxCmdParamItem::SetDateTime(double Value)
{
    WriteValue(&Value, sizeof Value);
}

void TLxCmdParamItem::SetBoolean(bool Value)
{
    FValue.assign(1, Value ? 1 : 0);
}

void TLxCmdParamItem::WriteValue(const void* Buffer, size_t Count)
{
    const auto* p = static_cast<const uint8_t*>(Buffer);
    FValue.assign(p, p + Count);
}

// Copies at most what is stored and returns that count; the rest of Buffer keeps its old content,
// so the caller must check the result.
size_t TLxCmdParamItem::ReadValue(void* Buffer, size_t Count) const
{
    const size_t n = std::min(Count, FValue.size());
    if (n) std::memcpy(Buffer, FValue.data(), n);
    return n;
}

void TLxCmdParamItem::ReadStream(std::vector<uint8_t>& Stream) const
{
    Stream.insert(Stream.end(), FValue.begin(), FValue.end());
}

// The byte count decides, not ParamType. Shorter values are sign-extended: a single byte 0xFF
// gives -1. The eight bytes of a float are read as an integer bit pattern, so 1.0 does not come
// back as 1. Any other size gives 0.
int64_t TLxCmdParamItem::AsInteger() const
{
    switch (FValue.size()) {
    case 8:
        return ReadLE<int64_t>(FValue.data());
    case 4:
        return ReadLE<int32_t>(FValue.data());
    case 2:
        return ReadLE<int16_t>(FValue.data());
    case 1:
        return static_cast<int8_t>(FValue[0]);
    default: {
        const double f = std::nearbyint(AsFloat());
        // Out-of-range floats have no integer: 0 rather than undefined behaviour.
        if (!(f >= -9.2e18 && f <= 9.2e18)) return 0;
        return static_cast<int64_t>(f);
    }
    }
}

double TLxCmdParamItem::AsFloat() const
{
    if (FValue.size() == 4) return ReadLE<float>(FValue.data());
    if (FValue.size() == 8) return ReadLE<double>(FValue.data());
    return 0;
}

double TLxCmdParamItem::AsDateTime() const
{
    return FValue.size() == 8 ? ReadLE<double>(FValue.data()) : 0;
}

bool TLxCmdParamItem::AsBoolean() const
{
    // Needs exactly one byte: a 1 stored by SetInteger takes eight and reads as false.
    return FValue.size() == 1 && FValue[0] != 0;
}

std::string TLxCmdParamItem::AsString() const
{
    switch (ParamType) {
    case TLxParamType::lxptNone:
        return "Unknown";
    case TLxParamType::lxptInteger:
        return std::to_string(AsInteger());
    case TLxParamType::lxptFloat: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", AsFloat());
        return buf;
    }
    case TLxParamType::lxptDateTime:
        return DateText(AsDateTime());
    case TLxParamType::lxptBin:
        return "[Binary data]";
    case TLxParamType::lxptBoolean:
        return AsBoolean() ? "-1" : "0";
    // Strings and type values not listed above come out as their raw bytes.
    default:
        return std::string(FValue.begin(), FValue.end());
    }
}

// ---------------------------------------------------------------------------
// TLxCmdParamCollection

TLxCmdParamItem& TLxCmdParamCollection::Add()
{
    // Each item has its own allocation, so a reference returned here stays valid when the list
    // grows.
    FItems.push_back(std::make_unique<TLxCmdParamItem>());
    return *FItems.back();
}

void TLxCmdParamCollection::Assign(const TLxCmdParamCollection& Source)
{
    // Source items are appended, not substituted. Assigning a list to itself doubles it; the count
    // is fixed first, because the loop below would walk the very vector that Add enlarges.
    if (&Source == this) {
        const size_t n = FItems.size();
        for (size_t i = 0; i < n; ++i)
            Add() = *FItems[i];
        return;
    }
    for (const auto& item : Source.FItems)
        Add() = *item;
}

// ---------------------------------------------------------------------------
// TLxCmd

void TLxCmd::Assign(const TLxCmd& Source)
{
    // Parameters are added to those already present, and MediaIndex is not copied; Clone starts
    // from an empty command and sets MediaIndex itself.
    Cmd = Source.Cmd;
    SessionKey = Source.SessionKey;
    Params.Assign(Source.Params);
}

std::unique_ptr<TLxCmd> TLxCmd::Clone() const
{
    auto c = std::make_unique<TLxCmd>();
    c->Assign(*this);
    c->MediaIndex = MediaIndex;
    return c;
}

// Compares case-sensitively and returns the first match, so later parameters of the same name are
// hidden. The pointer belongs to Params and ends with the item.
const TLxCmdParamItem* TLxCmd::ParamByName(std::string_view AName) const
{
    for (size_t i = 0; i < Params.Count(); ++i)
        if (Params.Items(i).Name == AName) return &Params.Items(i);
    return nullptr;
}

std::string TLxCmd::GetAsStringSafe(std::string_view AName) const
{
    const TLxCmdParamItem* p = ParamByName(AName);
    return p ? p->AsString() : std::string();
}

int32_t TLxCmd::GetAsIntegerSafe(std::string_view AName, int32_t Default) const
{
    const TLxCmdParamItem* p = ParamByName(AName);
    // Keeps the low 32 bits instead of clamping: 4294967297 gives 1 and 4294967295 gives -1.
    // Default is used only for a missing name, not for an unreadable value.
    return p ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p->AsInteger()))) : Default;
}

int64_t TLxCmd::GetAsInt64Safe(std::string_view AName, int64_t Default) const
{
    const TLxCmdParamItem* p = ParamByName(AName);
    return p ? p->AsInteger() : Default;
}

bool TLxCmd::GetAsBooleanSafe(std::string_view AName, bool Default) const
{
    const TLxCmdParamItem* p = ParamByName(AName);
    return p ? p->AsBoolean() : Default;
}

TLxCmdParamItem& TLxCmd::AddString(const TLxMAnsiString& AName, const TLxMAnsiString& Value)
{
    TLxCmdParamItem& p = Params.Add();
    p.Name = AName;
    p.ParamType = TLxParamType::lxptString;
    p.SetString(Value);
    return p;
}

TLxCmdParamItem& TLxCmd::AddInteger(const TLxMAnsiString& AName, int64_t Value)
{
    TLxCmdParamItem& p = Params.Add();
    p.Name = AName;
    p.ParamType = TLxParamType::lxptInteger;
    p.SetInteger(Value);
    return p;
}

TLxCmdParamItem& TLxCmd::AddBoolean(const TLxMAnsiString& AName, bool Value)
{
    TLxCmdParamItem& p = Params.Add();
    p.Name = AName;
    p.ParamType = TLxParamType::lxptBoolean;
    p.SetBoolean(Value);
    return p;
}

bool TLxCmd::SaveToStream(std::vector<uint8_t>& Stream) const
{
    // One-byte counts: a longer name or list would be written with a wrapped count.
    if (Cmd.size() > 255 || Params.Count() > 255) return false;
    // Everything is checked before the first byte is written, so a false result leaves Stream as
    // it was.
    for (size_t i = 0; i < Params.Count(); ++i) {
        const TLxCmdParamItem& p = Params.Items(i);
        if (p.Name.size() > 255 || p.ValueSize() > std::numeric_limits<uint32_t>::max()) return false;
    }
    // Command "AB" with one string parameter "X" holding "hi" takes 13 bytes: 2, "AB", 1, 1, "X",
    // the type byte, the four-byte length 2, "hi".
    Stream.push_back(static_cast<uint8_t>(Cmd.size()));
    Stream.insert(Stream.end(), Cmd.begin(), Cmd.end());
    Stream.push_back(static_cast<uint8_t>(Params.Count()));
    for (size_t i = 0; i < Params.Count(); ++i) {
        const TLxCmdParamItem& p = Params.Items(i);
        Stream.push_back(static_cast<uint8_t>(p.Name.size()));
        Stream.insert(Stream.end(), p.Name.begin(), p.Name.end());
        Stream.push_back(static_cast<uint8_t>(p.ParamType));
        const auto size = static_cast<uint32_t>(p.ValueSize());
        const auto* s = reinterpret_cast<const uint8_t*>(&size);
        Stream.insert(Stream.end(), s, s + 4);
        Stream.insert(Stream.end(), p.Value().begin(), p.Value().end());
    }
    return true;
}

bool TLxCmd::LoadFromStream(const uint8_t* Data, size_t Size, size_t& Pos)
{
    // Gives 0 when Pos lies beyond Size, where a plain subtraction would wrap to a huge number and
    // pass every check.
    auto left = [&] { return Pos <= Size ? Size - Pos : 0; };
    if (left() < 1) return false;
    const size_t nameLen = Data[Pos];
    if (left() - 1 < nameLen) return false;
    ++Pos;
    Cmd.assign(reinterpret_cast<const char*>(Data + Pos), nameLen);
    Pos += nameLen;
    if (left() < 1) {
        Cmd.clear();
        return false;
    }
    const size_t count = Data[Pos++];
    // Old parameters go only once the name and the count were read; an earlier failure leaves them
    // in place.
    Params.Clear();
    for (size_t i = 0; i < count; ++i) {
        TLxCmdParamItem& p = Params.Add();
        if (left() < 1) break;
        const size_t n = Data[Pos];
        if (left() < 1 + n) break;
        ++Pos;
        p.Name.assign(reinterpret_cast<const char*>(Data + Pos), n);
        Pos += n;
        if (left() < 1) break;
        // An ordinal past the type is kept as it came: AsString shows its bytes.
        p.ParamType = static_cast<TLxParamType>(Data[Pos++]);
        if (left() < 4) break;
        const uint32_t size = ReadLE<uint32_t>(Data + Pos);
        Pos += 4;
        // Compared with what is left before anything is allocated, so a false length near 4 GB
        // costs no memory.
        if (left() < size) break;
        p.WriteValue(Data + Pos, size);
        Pos += size;
        // The last complete parameter returns from here, so leaving the loop by a break means that
        // the data was cut off. A complete record with an empty command name also counts as
        // failed.
        if (i + 1 == count) return !Cmd.empty();
    }
    if (count == 0) return !Cmd.empty();
    // The emptied name marks the failure. The parameters read so far stay, the last one perhaps
    // half filled, and Pos is not set back.
    Cmd.clear();
    return false;
}

bool BuildCmdPayload(const TLxCmd& Cmd, std::vector<uint8_t>& Payload)
{
    Payload.clear();
    // The count byte: a payload built here carries one command, though ReadCmdPayload accepts up
    // to 255.
    Payload.push_back(1);
    if (!Cmd.SaveToStream(Payload)) {
        Payload.clear();
        return false;
    }
    return true;
}

std::vector<std::unique_ptr<TLxCmd>> ReadCmdPayload(const uint8_t* Data, size_t Size,
                                                    TLxSessionKey ASessionKey)
{
    std::vector<std::unique_ptr<TLxCmd>> out;
    if (Size < 1) return out;
    const size_t count = Data[0];
    size_t pos = 1;
    for (size_t i = 0; i < count; ++i) {
        auto cmd = std::make_unique<TLxCmd>();
        // One bad command ends the reading, because the start of the next cannot be found without
        // its length. With a count of 3 and the second cut off, the first is still returned.
        if (!cmd->LoadFromStream(Data, Size, pos) || cmd->Cmd.empty()) break;
        cmd->SessionKey = ASessionKey;
        out.push_back(std::move(cmd));
    }
    return out;
}

bool HasSendSystemPrefix(std::string_view Name)
{
    return Name.starts_with("LX_") || Name.starts_with("LXS_") || Name.starts_with("LXSU_");
}

bool IsReceiverSystemCmd(std::string_view Name)
{
    // "LXSU_" names do not match here, since their fourth letter differs from "LXS_". A receiver
    // therefore treats them as ordinary commands, unlike HasSendSystemPrefix.
    return Name.starts_with("LX_") || Name.starts_with("LXS_");
}

bool EncodeCmdMessage(const TLxCmd& Cmd, const TLxCmdMessage& Info, std::string& Text)
{
    std::vector<uint8_t> b;
    // Fixed offsets shared with DecodeCmdMessage: key at 0, socket at 4, header at 8 to 67, media
    // index at 68, command from 70. Change both functions together.
    b.resize(70);
    std::memcpy(b.data(), &Info.SessionKey, 4);
    std::memcpy(b.data() + 4, &Info.Socket, 4);
    std::memcpy(b.data() + 8, &Info.HeaderPack, 60);
    std::memcpy(b.data() + 68, &Info.MediaIndex, 2);
    if (!Cmd.SaveToStream(b)) return false;
    // Text carries raw bytes, zeros included, so its length must travel with it. It is left
    // unchanged when the command cannot be saved.
    Text.assign(b.begin(), b.end());
    return true;
}

std::unique_ptr<TLxCmd> DecodeCmdMessage(const std::string& Text, TLxCmdMessage& Info)
{
    if (Text.size() < 70) return nullptr;
    const auto* p = reinterpret_cast<const uint8_t*>(Text.data());
    std::memcpy(&Info.SessionKey, p, 4);
    std::memcpy(&Info.Socket, p + 4, 4);
    std::memcpy(&Info.HeaderPack, p + 8, 60);
    std::memcpy(&Info.MediaIndex, p + 68, 2);
    auto cmd = std::make_unique<TLxCmd>();
    size_t pos = 70;
    // Info is already filled when this fails, so callers must go by the returned pointer. A text
    // of exactly 70 bytes holds no command and ends here.
    if (!cmd->LoadFromStream(p, Text.size(), pos) || cmd->Cmd.empty()) return nullptr;
    cmd->SessionKey = Info.SessionKey;
    cmd->MediaIndex = Info.MediaIndex;
    return cmd;
}
