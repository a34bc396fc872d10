#!/usr/bin/env python3
"""Writes a manual page from a program's --help text, so the two never differ.

usage: manpage.py NAME VERSION SUMMARY HELP_FILE OUT_FILE

The help text's layout: "Usage:" lines, paragraphs, then headings ("Window:")
with option lines ("  -h, --help   text", continuation lines indented deeper)
and further paragraphs.
"""
import re
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def option_term(names):
    # "-s, --size=WxH" -> bold names, italic values
    parts = []
    for item in names.split(", "):
        m = re.match(r"(-{1,2}[\w-]+)(?:([= ])(.+))?$", item)
        if not m:
            parts.append(roff(item))
            continue
        term = "\\fB" + roff(m.group(1)) + "\\fR"
        if m.group(3):
            term += roff(m.group(2)) + "\\fI" + roff(m.group(3)) + "\\fR"
        parts.append(term)
    return ", ".join(parts)


def convert(name, version, summary, help_text):
    lines = help_text.rstrip("\n").split("\n")
    out = [
        '.TH %s 1 "" "%s %s" "User Commands"' % (name.upper(), name, version),
        ".SH NAME",
        "%s \\- %s" % (roff(name), roff(summary)),
        ".SH SYNOPSIS",
    ]
    i = 0
    while i < len(lines) and (lines[i].startswith("Usage:") or re.match(r"^\s+" + re.escape(name) + r"\b", lines[i])):
        usage = re.sub(r"^(Usage:)?\s*", "", lines[i])
        out += [".br" if i else "", roff(usage)]
        i += 1
    out = [line for line in out if line != ""]
    out.append(".SH DESCRIPTION")
    # "-s, --size=WxH", "--render MODE", "--serve [HOST:]PORT": names, each with an
    # upper-case placeholder, optional parts in brackets.
    name_value = r"-{1,2}[\w-]+(?:[= ]\[?[A-Z][\w.:\[\]]*)?"
    option = re.compile(r"^ {1,8}(%s(?:, %s)*)(?:\s+(\S.*))?$" % (name_value, name_value))
    paragraph = []
    in_option = False

    def flush():
        if paragraph:
            out.extend([".PP", roff(" ".join(paragraph))])
            paragraph.clear()

    for line in lines[i:]:
        if not line.strip():
            flush()
            in_option = False
            continue
        m = option.match(line)
        if m:
            flush()
            out.extend([".TP", option_term(m.group(1).strip())])
            if m.group(2):
                out.append(roff(m.group(2)))
            in_option = True
        elif in_option and line.startswith(" " * 9):
            out.append(roff(line.strip()))
        elif re.match(r"^\S[^:]*:$", line):
            flush()
            out.append(".SS " + roff(line[:-1]))
            in_option = False
        elif line.startswith("  ") and not in_option:
            flush()
            out.extend([".IP", roff(line.strip())])
        else:
            in_option = False
            paragraph.append(line.strip())
    flush()
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    name, version, summary, help_file, out_file = sys.argv[1:]
    with open(help_file, encoding="utf-8") as f:
        page = convert(name, version, summary, f.read())
    with open(out_file, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
