// Texts of the view in eight languages, kept as compiled-in string tables.
#pragma once

#include "lx/core/LxType.h"

#include <QString>

// Language of a view's texts; stored settings name these values.
LX_ENUM(TLxMLanguage, lxmlEnglish, lxmlFrench, lxmlGerman, lxmlRussian, lxmlSpanish, lxmlPortugueseBr,
        lxmlChineseSimplified, lxmlChineseTraditional);

// Text numbers the view uses (resource Base + N).
inline constexpr int lxtxtAbort = 2;
inline constexpr int lxtxtAborting = 3;
inline constexpr int lxtxtAccessingCamera = 4;
inline constexpr int lxtxtNoVideo = 8;
inline constexpr int lxtxtWebCamera = 9;
inline constexpr int lxtxtDesktop = 10;

// Longest text a lookup returns, in UTF-16 code units.
inline constexpr int cLxMaxResourceText = 200;

// Resource number base of a language: 1000 English, 2000 Russian, ...
int LanguageBase(TLxMLanguage lang);
// Font character set of a language: 0 (ANSI), 204 (Russian), 134 (GB2312), 136 (Big5).
int LanguageCharset(TLxMLanguage lang);

// The string resource with this number, at most cLxMaxResourceText long; empty when none.
QString ResourceString(int id);
// Text N of a language (ResourceString(LanguageBase(lang) + N)).
QString LocalizedText(TLxMLanguage lang, int n);
// Text N with its single %s replaced by arg (arg is inserted as is, never parsed).
QString LocalizedTextFormat(TLxMLanguage lang, int n, const QString& arg);

