/*
 * Reads a component tree from text in three steps: Parse turns the lines into TLxFormObject nodes,
 * Plan matches them with existing components and known classes and converts the values, and
 * ReadComponent applies the plan. Errors in syntax, names or values therefore surface before a
 * component is changed. Setters and factories can still fail while the plan is applied, so
 * TLxFormApply records the changes and can put them back. The plan points into the parsed nodes
 * and the property tables of the classes, so both must outlive it.
 */
#include "lx/core/LxFormReader.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace {

// Strips carriage returns too, so lines ending in CR LF read like those ending in LF alone.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Accepts ASCII letters, digits and underscores, with no digit first; a dotted name such as
// Font.Size is refused.
bool IsIdentifier(std::string_view s)
{
    if (s.empty()) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(s[0])) return false;
    for (char c : s)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// The word must end the line or be followed by a blank, so a property line such as ObjectCount = 3
// is not taken for an object header.
bool StartsWithWord(std::string_view line, std::string_view word)
{
    if (line.size() < word.size() || !lxdetail::SameNameNoCase(line.substr(0, word.size()), word))
        return false;
    return line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t';
}

// Names of one object's children and properties, letter case folded, so that
// a duplicate is found without comparing against every earlier name.
struct TSeenNames
{
    // Kept apart from the property names, so a child and a property of one object may share a
    // name.
    std::unordered_set<std::string> Children;
    std::unordered_map<std::string, int> Properties; // name, first line
};

std::string FoldedName(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Quote(std::string_view s)
{
    return "'" + std::string(s) + "'";
}

// Needs a valid code point, which ParseString checks beforehand. For 233 (0xE9) the second branch
// appends 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads quoted parts and decimal character codes written back to back: 'It''s'#10'ok' gives It's,
// a line feed and ok. A blank between parts makes the string malformed. Two quotes alone give an
// empty string, while no text at all gives nullopt.
std::optional<std::string> ParseString(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    if (s.empty()) return std::nullopt;
    while (i < s.size()) {
        if (s[i] == '\'') {
            ++i;
            while (true) {
                if (i >= s.size()) return std::nullopt; // unterminated
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += s[i++];
            }
        } else if (s[i] == '#') {
            ++i;
            std::size_t start = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            uint32_t cp = 0;
            auto r = std::from_chars(s.data() + start, s.data() + i, cp);
            // from_chars reports an error for codes that do not fit 32 bits; the other tests drop
            // a # without digits, values past the Unicode range and surrogates, which have no
            // UTF-8 form.
            if (start == i || r.ec != std::errc{} || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return std::nullopt;
            AppendUtf8(out, cp);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------

TLxFormObject TLxFormReader::Parse(std::string_view text)
{
    TLxFormObject root;
    bool haveRoot = false, rootClosed = false;
    std::vector<TLxFormObject*> stack;
    std::vector<TSeenNames> seen; // one per stack entry
    int lineNo = 0;
    std::size_t pos = 0;
    // With <= the text after the last line feed counts as a line even when it is empty, so lineNo
    // is at least 1 after the loop. Setting pos to size() + 1 ends it.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            Trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        if (line.empty()) continue;
        if (rootClosed) throw ELxFormError(lineNo, "text after the end of the form");

        if (StartsWithWord(line, "object")) {
            std::string_view rest = Trim(line.substr(6));
            std::size_t colon = rest.find(':');
            if (colon == std::string_view::npos) throw ELxFormError(lineNo, "expected 'object Name: TClass'");
            std::string_view name = Trim(rest.substr(0, colon));
            std::string_view cls = Trim(rest.substr(colon + 1));
            if (!IsIdentifier(name)) throw ELxFormError(lineNo, "malformed object name " + Quote(name));
            if (!IsIdentifier(cls)) throw ELxFormError(lineNo, "malformed class name " + Quote(cls));
            // The root counts as the first level. The limit also bounds the recursion in Plan and
            // ReadComponent, which go one call deeper per level.
            if (stack.size() >= static_cast<std::size_t>(cMaxDepth))
                throw ELxFormError(lineNo,
                                   "objects nested deeper than " + std::to_string(cMaxDepth) + " levels");
            TLxFormObject obj;
            obj.Name = std::string(name);
            obj.ClassName = std::string(cls);
            obj.Line = lineNo;
            if (stack.empty()) {
                root = std::move(obj);
                haveRoot = true;
                stack.push_back(&root);
            } else {
                TLxFormObject* parent = stack.back();
                if (!seen.back().Children.insert(FoldedName(name)).second)
                    throw ELxFormError(lineNo,
                                       "object " + Quote(name) + " appears twice in " + Quote(parent->Name));
                // Only the innermost open object gains children, and its earlier children are
                // closed by then, so the stack holds no pointer to them that could dangle if
                // Children moves its elements.
                parent->Children.push_back(std::move(obj));
                stack.push_back(&parent->Children.back());
            }
            seen.emplace_back();
            continue;
        }
        // Compared with the whole line, so end = 1 is read as a property.
        if (lxdetail::SameNameNoCase(line, "end")) {
            if (stack.empty()) throw ELxFormError(lineNo, "'end' without 'object'");
            stack.pop_back();
            seen.pop_back();
            if (stack.empty()) rootClosed = true;
            continue;
        }
        // The first = splits the line, so a value may contain more of them, as in Caption = 'a=b'.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            throw ELxFormError(lineNo, "expected 'object Name: TClass', 'end' or 'Property = value'");
        if (stack.empty()) throw ELxFormError(lineNo, "property outside an object");
        std::string_view name = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        if (!IsIdentifier(name)) throw ELxFormError(lineNo, "malformed property name " + Quote(name));
        if (value.empty()) throw ELxFormError(lineNo, "missing value of " + Quote(name));
        TLxFormObject* obj = stack.back();
        // On a duplicate try_emplace leaves the stored entry alone, so first->second is still the
        // line of the earlier one.
        const auto [first, added] = seen.back().Properties.try_emplace(FoldedName(name), lineNo);
        if (!added)
            throw ELxFormError(lineNo, "property " + Quote(name) + " given twice (first on line " +
                                           std::to_string(first->second) + ")");
        obj->Properties.push_back(TLxFormProperty{std::string(name), std::string(value), lineNo});
    }
    if (!haveRoot) throw ELxFormError(lineNo > 0 ? lineNo : 1, "empty form");
    if (!stack.empty())
        throw ELxFormError(lineNo, "missing 'end' of object " + Quote(stack.back()->Name) + " (line " +
                                       std::to_string(stack.back()->Line) + ")");
    return root;
}

TLxPropValue TLxFormReader::ParseValue(const TLxPropInfo& prop, std::string_view text, int line)
{
    // The result must hold the variant alternative that belongs to prop.Kind, because the
    // property's Set fetches it by type and std::get throws on any other.
    text = Trim(text);
    const std::string what = " for " + Quote(prop.Name);
    switch (prop.Kind) {
    case TLxPropKind::Integer: {
        std::string_view digits = text;
        bool negative = false;
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        int base = 10;
        if (!digits.empty() && digits[0] == '$') {
            base = 16;
            digits.remove_prefix(1);
        }
        // Read unsigned, so the magnitude of the lowest int64_t fits and a second sign, as in --5,
        // is refused. For -$80 the magnitude is 128 in base 16 and the result is -128.
        uint64_t magnitude = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        // A number too large for uint64_t still has all its digits consumed, so it passes this
        // test and is reported as out of range below.
        if (digits.empty() || r.ec == std::errc::invalid_argument || r.ptr != digits.data() + digits.size())
            throw ELxFormError(line, "malformed integer " + Quote(text) + what);
        const uint64_t limit = uint64_t{1} << 63;
        if (r.ec == std::errc::result_out_of_range || magnitude > (negative ? limit : limit - 1))
            throw ELxFormError(line, "integer " + std::string(text) + " out of range" + what);
        // Negating in uint64_t avoids signed overflow: for a magnitude of 2^63, 0 - magnitude is
        // 2^63 again, which converts to the lowest int64_t.
        int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        // The registrar takes Min and Max from the getter's result type. A uint8_t getter gives 0
        // to 255, so 256 is refused here instead of becoming 0 in the cast inside Set.
        if (v < prop.Min || v > prop.Max)
            throw ELxFormError(line, "integer " + std::string(text) + " out of range" + what + " (" +
                                         std::to_string(prop.Min) + " to " + std::to_string(prop.Max) + ")");
        return v;
    }
    case TLxPropKind::Float: {
        double v = 0;
        std::string_view digits = text;
        // from_chars accepts a leading minus but no plus.
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // from_chars also reads inf and nan, which isfinite turns away; the pointer test refuses
        // trailing characters, as in 1.5x.
        if (digits.empty() || r.ec != std::errc{} || r.ptr != digits.data() + digits.size() ||
            !std::isfinite(v))
            throw ELxFormError(line, "malformed number " + Quote(text) + what);
        return v;
    }
    case TLxPropKind::Boolean:
        if (lxdetail::SameNameNoCase(text, "True")) return true;
        if (lxdetail::SameNameNoCase(text, "False")) return false;
        throw ELxFormError(line, "malformed Boolean " + Quote(text) + what + " (True or False)");
    case TLxPropKind::String: {
        auto s = ParseString(text);
        if (!s) throw ELxFormError(line, "malformed string " + std::string(text) + what);
        return *s;
    }
    case TLxPropKind::Enum: {
        if (!IsIdentifier(text)) throw ELxFormError(line, "malformed value " + Quote(text) + what);
        // The index serves as the ordinal that the property's Set casts back to the enum type.
        int idx = EnumIndexOf(*prop.EnumInfo, text);
        if (idx < 0)
            throw ELxFormError(line, "unknown value " + Quote(text) + " of " +
                                         std::string(prop.EnumInfo->TypeName) + what);
        return static_cast<int64_t>(idx);
    }
    case TLxPropKind::Set: {
        // Tells the two failures apart: if filled in, it is the value reported as unknown; if left
        // empty, the whole set is reported as malformed.
        std::string bad;
        auto bits = SetBitsFromText(*prop.EnumInfo, text, &bad);
        if (!bits) {
            if (!bad.empty())
                throw ELxFormError(line, "unknown value " + Quote(bad) + " of " +
                                             std::string(prop.EnumInfo->TypeName) + what);
            throw ELxFormError(line, "malformed set " + Quote(text) + what);
        }
        return *bits;
    }
    }
    throw ELxFormError(line, "unsupported property kind" + what);
}

// ---------------------------------------------------------------------------

namespace {
struct Assignment
{
    const TLxPropInfo* Prop;
    TLxPropValue Value;
    // Kept so that a setter failing later can still be reported at its place in the text.
    int Line;
};

struct Target
{
    const TLxFormObject* Node;
    TLxComponent* Existing; // null: to be created
    const TLxClassInfo* Class;
    std::vector<Assignment> Assignments;
    std::vector<Target> Children;
};

Target Plan(const TLxFormObject& node, TLxComponent* existing, const TLxClassInfo& cls)
{
    // Calls no setter and creates nothing, so an exception from here leaves the component tree as
    // it was.
    Target t{&node, existing, &cls, {}, {}};
    for (const TLxFormProperty& p : node.Properties) {
        const TLxPropInfo* prop = cls.FindProperty(p.Name);
        if (!prop) throw ELxFormError(p.Line, "unknown property " + Quote(p.Name) + " of " + cls.ClassName());
        t.Assignments.push_back(Assignment{prop, TLxFormReader::ParseValue(*prop, p.Value, p.Line), p.Line});
    }
    for (const TLxFormObject& child : node.Children) {
        // Below a component that is yet to be created there is nothing to search, so all its
        // children are planned as new.
        TLxComponent* found = existing ? existing->FindComponent(child.Name) : nullptr;
        const TLxClassInfo* childClass;
        if (found) {
            // The form must name the child's actual class; the name of a base class is not enough.
            // An existing child needs neither a registered class nor a factory.
            childClass = &found->ClassInfo();
            if (!lxdetail::SameNameNoCase(childClass->ClassName(), child.ClassName))
                throw ELxFormError(child.Line, Quote(child.Name) + " is a " + childClass->ClassName() +
                                                   ", not a " + child.ClassName);
        } else {
            childClass = FindComponentClass(child.ClassName);
            if (!childClass) throw ELxFormError(child.Line, "unknown class " + Quote(child.ClassName));
            if (!childClass->CanCreate())
                throw ELxFormError(child.Line, "class " + child.ClassName + " cannot be created");
        }
        t.Children.push_back(Plan(child, found, *childClass));
    }
    return t;
}
} // namespace

// Undo record of one ReadComponent call. Components that existed before get their values and names
// back; created ones are deleted, so their values are not saved.
struct TLxFormApply
{
    struct Saved
    {
        TLxComponent* Component;
        const TLxPropInfo* Prop;
        TLxPropValue Value;
    };
    std::vector<Saved> SavedValues;
    std::vector<std::pair<TLxComponent*, std::string>> SavedNames;
    // Rollback deletes each entry itself, so a child must go before its owner, whose destructor
    // would otherwise free it first and leave the entry dangling.
    std::vector<TLxComponent*> Created;
    std::vector<TLxComponent*> Read; // in reading order

    void Rollback()
    {
        // Newest first, so each old value is set while the earlier assignments are still in place,
        // as they were when it was saved.
        for (auto it = SavedValues.rbegin(); it != SavedValues.rend(); ++it) {
            try {
                it->Prop->Set(*it->Component, it->Value);
            } catch (...) {
                // Putting back the previous value is best effort.
            }
        }
        for (auto& [c, name] : SavedNames)
            c->SetName(name);
        // Created later means owned deeper or later: free those first.
        for (auto it = Created.rbegin(); it != Created.rend(); ++it)
            delete *it;
    }
};

void TLxFormReader::ReadComponent(TLxComponent& root, std::string_view text)
{
    const TLxFormObject form = Parse(text);
    const TLxClassInfo& rootClass = root.ClassInfo();
    if (!lxdetail::SameNameNoCase(form.ClassName, rootClass.ClassName()))
        throw ELxFormError(form.Line, "the form describes a " + form.ClassName + ", the component is a " +
                                          rootClass.ClassName());
    const Target plan = Plan(form, &root, rootClass);

    TLxFormApply apply;
    // Applies one plan node and then its children, so an owner exists and has its own properties
    // set before its children are created or changed.
    std::function<void(const Target&, TLxComponent*)> run = [&](const Target& t, TLxComponent* parent) {
        TLxComponent* c = t.Existing;
        if (!c) {
            c = t.Class->Create(parent);
            if (!c) throw ELxFormError(t.Node->Line, "class " + t.Class->ClassName() + " cannot be created");
            // Recorded before the owner check, so Rollback also frees a component that fails it.
            apply.Created.push_back(c);
            if (c->Owner() != parent)
                throw ELxFormError(t.Node->Line, "class " + t.Class->ClassName() + " did not take its owner");
        } else {
            apply.SavedNames.emplace_back(c, c->Name());
        }
        c->SetName(t.Node->Name);
        // Stays on until the whole form is read or has failed, so a setter can ask Loading().
        c->FLoading = true;
        apply.Read.push_back(c);
        for (const Assignment& a : t.Assignments) {
            // Saved right before the Set call, so a setter that throws after changing something is
            // undone as well.
            if (t.Existing) apply.SavedValues.push_back({c, a.Prop, a.Prop->Get(*c)});
            try {
                a.Prop->Set(*c, a.Value);
            } catch (const std::exception& e) {
                throw ELxFormError(a.Line, "cannot set " + Quote(a.Prop->Name) + ": " + e.what());
            }
        }
        for (const Target& child : t.Children)
            run(child, c);
    };
    try {
        run(plan, nullptr);
    } catch (...) {
        // Must come before Rollback, which deletes the created components that Read still points
        // to.
        for (TLxComponent* c : apply.Read)
            c->FLoading = false;
        apply.Rollback();
        throw;
    }
    for (TLxComponent* c : apply.Read)
        c->FLoading = false;
    // Runs once all flags are off, so Loaded finds the whole form read. It is outside the try
    // block: an exception from it reaches the caller without a rollback.
    for (TLxComponent* c : apply.Read)
        c->Loaded();
}

void TLxFormReader::ReadComponentFile(TLxComponent& root, const std::string& path)
{
    // Binary mode hands the bytes on unchanged; Trim deals with carriage returns. An empty file
    // ends in the empty form error of Parse.
    std::ifstream f(path, std::ios::binary);
    if (!f) throw ELyxoraError("cannot read " + path);
    std::stringstream buf;
    buf << f.rdbuf();
    ReadComponent(root, buf.str());
}
