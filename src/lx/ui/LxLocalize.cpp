/*
 * Looks up the view's short texts by number and fills in a name where a text has a place for one.
 * A language gives a base, base plus text number gives an id, and ResourceString splits the id
 * back into a language block and an entry. The two tables are ordered differently: cLanguages
 * follows the values of TLxMLanguage, cBlocksByBase follows the bases, so a new language needs its
 * place in both. A lookup that finds nothing gives an empty string.
 */
#include "lx/ui/LxLocalize.h"

#include <cstddef>

namespace {

struct TLxLanguageInfo {
    int Base;
    int Charset;
};

constexpr std::array<TLxLanguageInfo, 8> cLanguages = {{
    {1000, 0},   // English
    {4000, 0},   // French
    {3000, 0},   // German
    {2000, 204}, // Russian
    {5000, 0},   // Spanish
    {6000, 0},   // Portuguese (Brazilian)
    {7000, 134}, // Simplified Chinese
    {8000, 136}, // Traditional Chinese
}};

// One twelve-entry block per language. Entries 5, 6, 7 and 11 hold the sender and
// receiver statistics texts, which the view does not use; they stay empty here.
using TLxTextBlock = std::array<const char*, 12>;

constexpr TLxTextBlock cEnglish = {
    "English", "English", "Abort", "Aborting...", "Accessing camera at %s...", nullptr,
    nullptr, nullptr, "No Video", "Web Camera", "Desktop", nullptr};
constexpr TLxTextBlock cFrench = {
    "French", "Français", "Abandonner", "Abandon...", "Accès caméra à %s", nullptr,
    nullptr, nullptr, "Aucune vidéo", "Camera web", "Bureau", nullptr};
constexpr TLxTextBlock cGerman = {
    "German", "Deutsch", "Anhalten", "Wird angehalten...",
    "Verbindung zur Kamera wird hergestellt (%s)...", nullptr, nullptr, nullptr,
    "Kein Video", "Webcam", "Desktop", nullptr};
constexpr TLxTextBlock cRussian = {
    "Russian", "Русский", "Отмена", "Завершение...", "Соединение с камерой %s...", nullptr,
    nullptr, nullptr, "Нет видео", "Вебкамера", "Экран", nullptr};
constexpr TLxTextBlock cSpanish = {
    "Spanish", "Español", "Detener", "Deteniendo...", "Conectando a %s...", nullptr,
    nullptr, nullptr, "No hay vídeo", "Webcam", "Escritorio", nullptr};
constexpr TLxTextBlock cPortugueseBr = {
    "Portuguese (Brazilian)", "Português (Brasil)", "Anular", "Anulando...",
    "Conectando câmera %s...", nullptr, nullptr, nullptr, "Sem vídeo", "Web cam",
    "Desktop", nullptr};
constexpr TLxTextBlock cChineseSimplified = {
    "Chinese (Simplified)", "简体中文", "中止", "正在中止...", "正在访问%s处的摄像机...",
    nullptr, nullptr, nullptr, "无视频", "网络摄像头", "桌面", nullptr};
constexpr TLxTextBlock cChineseTraditional = {
    "Chinese (Traditional)", "繁體中文", "中止", "正在中止...", "正在訪問%s處的攝像機...",
    nullptr, nullptr, nullptr, "無視頻", "網路攝像頭", "桌面", nullptr};

// Blocks by base / 1000 - 1.
constexpr std::array<const TLxTextBlock*, 8> cBlocksByBase = {
    &cEnglish, &cRussian, &cGerman, &cFrench, &cSpanish, &cPortugueseBr,
    &cChineseSimplified, &cChineseTraditional};

const TLxLanguageInfo& Info(TLxMLanguage lang)
{
    // A value outside the table gets the English entry; a negative one would turn into a huge
    // index and end there too.
    const auto i = static_cast<std::size_t>(lang);
    return i < cLanguages.size() ? cLanguages[i] : cLanguages[0];
}

} // namespace

int LanguageBase(TLxMLanguage lang)
{
    return Info(lang).Base;
}

int LanguageCharset(TLxMLanguage lang)
{
    return Info(lang).Charset;
}

QString ResourceString(int id)
{
    // Below 1000 the block would be -1, which the upper-bound test further down lets through.
    if (id < 1000)
        return {};
    // Example: 4008 gives block 3 and entry 8, the French "Aucune vidéo"; 1012 has entry 12 and
    // 9000 has block 8, so both come back empty.
    const int block = id / 1000 - 1;
    const int entry = id % 1000;
    if (block >= static_cast<int>(cBlocksByBase.size()) || entry >= 12)
        return {};
    const char* text = (*cBlocksByBase[static_cast<std::size_t>(block)])[static_cast<std::size_t>(entry)];
    if (text == nullptr)
        return {};
    return QString::fromUtf8(text).left(cLxMaxResourceText);
}

QString LocalizedText(TLxMLanguage lang, int n)
{
    // A negative n would reach back into the block before: Russian base 2000 with -992 is 1008, an
    // English text.
    if (n < 0)
        return {};
    return ResourceString(LanguageBase(lang) + n);
}

QString LocalizedTextFormat(TLxMLanguage lang, int n, const QString& arg)
{
    QString text = LocalizedText(lang, n);
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    // A text with no %s, an empty one included, comes back unchanged and arg is dropped.
    if (at >= 0)
        text.replace(at, 2, arg);
    return text;
}
