/*
 * Turns a component tree into the text form that TLxFormReader reads. Write walks the tree depth
 * first and appends to one string: each object's stored properties come first, then its named
 * children, then "end". FormatValue picks the text by the property's kind, and WriteFile puts the
 * finished string on disk.
 */
#include "lx/core/LxFormWriter.h"

#include <charconv>
#include <fstream>

namespace {
// Control characters go outside the quotes as #nn, so a, CR, LF, b becomes 'a'#13#10'b'. Reopening
// the quotes before ordinary text keeps a digit after a code apart from it: LF then 5 gives
// #10'5'.
std::string FormatString(const std::string& s)
{
    std::string out;
    bool quoted = false;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            if (quoted) out += '\'';
            quoted = false;
            out += '#';
            out += std::to_string(c);
            continue;
        }
        if (!quoted) out += '\'';
        quoted = true;
        if (c == '\'') out += '\'';
        out += static_cast<char>(c);
    }
    if (quoted) out += '\'';
    // Empty text still needs a value after the equals sign, so it is written as two quotes.
    if (out.empty()) out = "''";
    return out;
}

void WriteObject(const TLxComponent& c, int depth, std::string& out)
{
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += indent + "object " + c.Name() + ": " + c.ClassName() + "\n";
    for (const TLxPropInfo* p : c.ClassInfo().Properties()) {
        if (!p->IsStored(c)) continue;
        out += indent + "  " + p->Name + " = " + TLxFormWriter::FormatValue(*p, p->Get(c)) + "\n";
    }
    // A child without a name is left out together with everything it owns.
    for (const TLxComponent* child : c.Components())
        if (!child->Name().empty()) WriteObject(*child, depth + 1, out);
    out += indent + "end\n";
}
} // namespace

std::string TLxFormWriter::FormatValue(const TLxPropInfo& prop, const TLxPropValue& value)
{
    switch (prop.Kind) {
    case TLxPropKind::Integer:
        return std::to_string(std::get<int64_t>(value));
    case TLxPropKind::Float: {
        char buf[64];
        // Gives the shortest text that reads back as the same double, independent of locale: 12.5
        // stays 12.5.
        auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(value));
        return std::string(buf, r.ptr);
    }
    case TLxPropKind::Boolean:
        return std::get<bool>(value) ? "True" : "False";
    case TLxPropKind::String:
        return FormatString(std::get<std::string>(value));
    case TLxPropKind::Enum: {
        auto i = std::get<int64_t>(value);
        if (i >= 0 && static_cast<std::size_t>(i) < prop.EnumInfo->Names.size())
            return std::string(prop.EnumInfo->Names[static_cast<std::size_t>(i)]);
        throw ELyxoraError("value " + std::to_string(i) + " is outside " +
                           std::string(prop.EnumInfo->TypeName));
    }
    case TLxPropKind::Set:
        return SetBitsToText(*prop.EnumInfo, std::get<uint64_t>(value));
    }
    return {};
}

std::string TLxFormWriter::Write(const TLxComponent& root)
{
    std::string out;
    WriteObject(root, 0, out);
    return out;
}

void TLxFormWriter::WriteFile(const TLxComponent& root, const std::string& path)
{
    // Built before the file is opened, because opening truncates it: an enumeration value out of
    // range raises here with the old file intact.
    const std::string text = Write(root);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw ELyxoraError("cannot write " + path);
    f << text;
    // Closing flushes the buffer, so a failed write may show only in the check after it.
    f.close();
    if (!f) throw ELyxoraError("cannot write " + path);
}
