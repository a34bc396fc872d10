// libFuzzer target: the command record reader.
// A payload read from the input gives commands that save and load back to the
// same command; a single record never reads past its input; a queued command
// message either decodes or is refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "lx/stream/LxCmd.h"

namespace {

bool Same(const TLxCmd& a, const TLxCmd& b)
{
    if (a.Cmd != b.Cmd || a.ParamCount() != b.ParamCount()) return false;
    for (size_t i = 0; i < a.ParamCount(); ++i) {
        const TLxCmdParamItem& x = a.Params.Items(i);
        const TLxCmdParamItem& y = b.Params.Items(i);
        if (x.Name != y.Name || x.ParamType != y.ParamType || x.Value() != y.Value()) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto cmds = ReadCmdPayload(data, size, 7);
    LX_FUZZ_CHECK(cmds.size() <= (size > 0 ? data[0] : 0u));
    for (const auto& c : cmds) {
        LX_FUZZ_CHECK(!c->Cmd.empty() && c->SessionKey == 7);
        std::vector<uint8_t> saved;
        LX_FUZZ_CHECK(c->SaveToStream(saved));
        TLxCmd back;
        size_t pos = 0;
        LX_FUZZ_CHECK(back.LoadFromStream(saved.data(), saved.size(), pos) && pos == saved.size());
        LX_FUZZ_CHECK(Same(*c, back));
        for (size_t i = 0; i < c->ParamCount(); ++i)
            (void)c->Params.Items(i).AsString();
    }
    TLxCmd one;
    size_t pos = 0;
    one.LoadFromStream(data, size, pos);
    LX_FUZZ_CHECK(pos <= size);
    TLxCmdMessage info;
    const auto decoded = DecodeCmdMessage(std::string(reinterpret_cast<const char*>(data), size), info);
    LX_FUZZ_CHECK(!decoded || !decoded->Cmd.empty());
    return 0;
}
