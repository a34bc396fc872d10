// Reader of the text form description:
//
//   object MainForm: TMainForm
//     Caption = 'Video Player'
//     object Camera1: TLxCamera
//       FramePerSec = 12.5
//       VideoFormat = lxvfH264
//       CaptionParts = [lxccpAddress, lxccpTime]
//     end
//   end
//
// Values: integers (decimal or $hex), floats, True/False, strings in single quotes
// ('' for a quote, #nn for a character outside the quotes: 'a'#13#10'b'),
// enumeration values by name, sets as [name, name]. Names of properties, classes and
// values ignore letter case. The whole text is checked before anything is applied:
// an unknown property, class, enumeration name or a malformed value raises
// ELxFormError naming the line, and the components are left as they were.
#pragma once

#include "lx/core/LxComponent.h"

#include <string>
#include <string_view>
#include <vector>

class ELxFormError : public ELyxoraError
{
  public:
    ELxFormError(int line, const std::string& message)
        : ELyxoraError("line " + std::to_string(line) + ": " + message), FLine(line)
    {
    }
    int Line() const { return FLine; }

  private:
    int FLine;
};

struct TLxFormProperty
{
    std::string Name;
    std::string Value; // as written, trimmed
    int Line = 0;
};

struct TLxFormObject
{
    std::string Name;
    std::string ClassName;
    int Line = 0;
    std::vector<TLxFormProperty> Properties;
    std::vector<TLxFormObject> Children;
};

class TLxFormReader
{
  public:
    // Deepest nesting of objects accepted: a deeper form is bad input (its
    // reading and freeing recurse per level).
    static constexpr int cMaxDepth = 64;

    // Checks the structure only (objects, ends, Name = value lines).
    static TLxFormObject Parse(std::string_view text);

    // One value of the property's kind; raises ELxFormError for `line` when malformed.
    static TLxPropValue ParseValue(const TLxPropInfo& prop, std::string_view text, int line);

    // Reads the form into root: the top object must be of root's class; it names root
    // and sets its properties. Nested objects are root's owned components of that
    // name, created through the class registry when missing. Loaded() runs on every
    // component read, in reading order, once all values are set. If a setter raises,
    // the values set so far are put back and the components created are freed.
    static void ReadComponent(TLxComponent& root, std::string_view text);
    // The same from a file (raises ELyxoraError when it cannot be read).
    static void ReadComponentFile(TLxComponent& root, const std::string& path);
};
