// Writer of the text form description (see LxFormReader.h): a component, its stored
// property values (those its table says are stored; by default the ones that differ
// from their default) and its named owned components, nested.
#pragma once

#include "lx/core/LxComponent.h"

#include <string>

class TLxFormWriter
{
  public:
    static std::string Write(const TLxComponent& root);
    // Writes the form to a file (raises ELyxoraError when it cannot be written).
    static void WriteFile(const TLxComponent& root, const std::string& path);
    // A value in its stored text form.
    static std::string FormatValue(const TLxPropInfo& prop, const TLxPropValue& value);
};
