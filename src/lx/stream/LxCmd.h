// Command records: a command is a name and a list of typed parameters, saved as a
// length-prefixed record and sent as command data (media type bit 8). A command
// payload is one count byte followed by that many records.
//
// Not thread-safe: a command belongs to one thread at a time; queues hand it on
// whole (TLxCmdInfo owns it).
#pragma once

#include "lx/stream/LxStreamTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TLxCmdParamItem
{
  public:
    TLxMAnsiString Name;
    TLxParamType ParamType = TLxParamType::lxptNone;

    // The setters leave ParamType alone: the caller sets it.
    void SetString(const TLxMAnsiString& Text);
    void SetInteger(int64_t Value);
    void SetFloat(double Value);
    // Days since 30 December 1899; the fraction is the time of day.
    void SetDateTime(double Value);
    void SetBoolean(bool Value);
    void WriteValue(const void* Buffer, size_t Count);
    void WriteStream(const std::vector<uint8_t>& Stream) { FValue = Stream; }

    // Copies min(Count, ValueSize()) bytes; the number copied.
    size_t ReadValue(void* Buffer, size_t Count) const;
    void ReadStream(std::vector<uint8_t>& Stream) const;
    const std::vector<uint8_t>& Value() const { return FValue; }
    size_t ValueSize() const { return FValue.size(); }

    int64_t AsInteger() const;
    double AsFloat() const;
    double AsDateTime() const;
    bool AsBoolean() const;
    std::string AsString() const;

  private:
    std::vector<uint8_t> FValue;
};

class TLxCmd;

class TLxCmdParamCollection
{
  public:
    explicit TLxCmdParamCollection(TLxCmd* AOwner = nullptr) : FOwner(AOwner) {}
    TLxCmdParamCollection(const TLxCmdParamCollection&) = delete;
    TLxCmdParamCollection& operator=(const TLxCmdParamCollection&) = delete;

    TLxCmd* Owner() const { return FOwner; }
    TLxCmdParamItem& Add();
    size_t Count() const { return FItems.size(); }
    TLxCmdParamItem& Items(size_t Index) { return *FItems.at(Index); }
    const TLxCmdParamItem& Items(size_t Index) const { return *FItems.at(Index); }
    // Assigns into the existing item.
    void SetItems(size_t Index, const TLxCmdParamItem& Value) { *FItems.at(Index) = Value; }
    // Appends copies of the source's items; does not clear first.
    void Assign(const TLxCmdParamCollection& Source);
    void Clear() { FItems.clear(); }

  private:
    TLxCmd* FOwner;
    std::vector<std::unique_ptr<TLxCmdParamItem>> FItems;
};

class TLxCmd
{
  public:
    TLxCmd() : Params(this) {}
    explicit TLxCmd(TLxMAnsiString AName) : Cmd(std::move(AName)), Params(this) {}
    TLxCmd(const TLxCmd&) = delete;
    TLxCmd& operator=(const TLxCmd&) = delete;

    TLxMAnsiString Cmd;
    TLxSessionKey SessionKey = 0;
    TLxCmdParamCollection Params;
    uint16_t MediaIndex = 0;

    size_t ParamCount() const { return Params.Count(); }
    // Copies Cmd and SessionKey and appends the source's parameters (not MediaIndex).
    void Assign(const TLxCmd& Source);
    std::unique_ptr<TLxCmd> Clone() const;

    // First parameter whose name is exactly AName (case-sensitive), or null.
    const TLxCmdParamItem* ParamByName(std::string_view AName) const;
    std::string GetAsStringSafe(std::string_view AName) const;
    int32_t GetAsIntegerSafe(std::string_view AName, int32_t Default) const;
    int64_t GetAsInt64Safe(std::string_view AName, int64_t Default) const;
    bool GetAsBooleanSafe(std::string_view AName, bool Default) const;

    // Helpers that add a typed parameter.
    TLxCmdParamItem& AddString(const TLxMAnsiString& AName, const TLxMAnsiString& Value);
    TLxCmdParamItem& AddInteger(const TLxMAnsiString& AName, int64_t Value);
    TLxCmdParamItem& AddBoolean(const TLxMAnsiString& AName, bool Value);

    // Appends the record. False, with nothing written, when a name, the parameter
    // list or a value is too long for its count field.
    bool SaveToStream(std::vector<uint8_t>& Stream) const;
    // Reads one record at Pos (advanced past what was read). A record that ends
    // early leaves Cmd empty (or the command untouched when even its name length
    // does not fit); the result is false then.
    bool LoadFromStream(const uint8_t* Data, size_t Size, size_t& Pos);
};

// A queued command of a sender.
struct TLxCmdInfo
{
    uint32_t Index = 0;
    std::unique_ptr<TLxCmd> Cmd;
    TGUID GUIDFrom{};
    TGUID GUIDTo{};
    TGUID GUIDGroup{};
};

// The payload of a command data packet with exactly one record: 1, then the record.
// False when the record cannot be saved.
bool BuildCmdPayload(const TLxCmd& Cmd, std::vector<uint8_t>& Payload);
// Reads a command payload: the count byte, then the records. Each record is read
// into a fresh command; reading stops at the first damaged record, which is not
// returned. Every command gets ASessionKey.
std::vector<std::unique_ptr<TLxCmd>> ReadCmdPayload(const uint8_t* Data, size_t Size,
                                                    TLxSessionKey ASessionKey);

// System prefixes: every one makes a command go uncompressed; the receiver treats
// only "LX_" and "LXS_" as system commands.
bool HasSendSystemPrefix(std::string_view Name);
bool IsReceiverSystemCmd(std::string_view Name);

// The payload of a queued command message (1031 for a received command, 1032 and
// 1033 for access requests) travels as bytes owned by the message, so a message
// that is dropped frees everything with it: session key (4), socket (4), header
// pack (60), media index (2), then the record.
struct TLxCmdMessage
{
    TLxSessionKey SessionKey = 0;
    int32_t Socket = -1;
    TLxHeaderPack HeaderPack{};
    uint16_t MediaIndex = 0;
};
// False when the command cannot be saved.
bool EncodeCmdMessage(const TLxCmd& Cmd, const TLxCmdMessage& Info, std::string& Text);
// A fresh command, or null when the text is damaged.
std::unique_ptr<TLxCmd> DecodeCmdMessage(const std::string& Text, TLxCmdMessage& Info);
