#include "lx/ui/LxLocalize.h"

#include "UiTestUtil.h"

#include <gtest/gtest.h>

namespace {

using enum TLxMLanguage;

TEST(LocalizeTest, BaseAndCharsetPerLanguage)
{
    struct Case {
        TLxMLanguage Lang;
        int Base, Charset;
    };
    const Case cases[] = {{lxmlEnglish, 1000, 0},          {lxmlFrench, 4000, 0},
                          {lxmlGerman, 3000, 0},           {lxmlRussian, 2000, 204},
                          {lxmlSpanish, 5000, 0},          {lxmlPortugueseBr, 6000, 0},
                          {lxmlChineseSimplified, 7000, 134}, {lxmlChineseTraditional, 8000, 136}};
    for (const Case& c : cases) {
        EXPECT_EQ(LanguageBase(c.Lang), c.Base) << EnumName(c.Lang);
        EXPECT_EQ(LanguageCharset(c.Lang), c.Charset) << EnumName(c.Lang);
        // The table is reached through the base: text N is resource Base + N.
        EXPECT_EQ(LocalizedText(c.Lang, lxtxtNoVideo), ResourceString(c.Base + 8));
        EXPECT_FALSE(LocalizedText(c.Lang, lxtxtNoVideo).isEmpty());
    }
}

TEST(LocalizeTest, ViewTextsOfEnglishAndRussian)
{
    EXPECT_EQ(LocalizedText(lxmlEnglish, lxtxtAbort), u"Abort");
    EXPECT_EQ(LocalizedText(lxmlEnglish, lxtxtAborting), u"Aborting...");
    EXPECT_EQ(LocalizedText(lxmlEnglish, lxtxtNoVideo), u"No Video");
    EXPECT_EQ(LocalizedText(lxmlEnglish, lxtxtWebCamera), u"Web Camera");
    EXPECT_EQ(LocalizedText(lxmlEnglish, lxtxtDesktop), u"Desktop");
    EXPECT_EQ(LocalizedText(lxmlRussian, lxtxtAbort), u"Отмена");
    EXPECT_EQ(LocalizedText(lxmlRussian, lxtxtAborting), u"Завершение...");
    EXPECT_EQ(LocalizedText(lxmlRussian, lxtxtNoVideo), u"Нет видео");
    EXPECT_EQ(LocalizedText(lxmlRussian, lxtxtWebCamera), u"Вебкамера");
    EXPECT_EQ(LocalizedText(lxmlRussian, lxtxtDesktop), u"Экран");
    EXPECT_EQ(LocalizedText(lxmlChineseTraditional, lxtxtNoVideo), u"無視頻");
    EXPECT_EQ(LocalizedText(lxmlGerman, lxtxtAccessingCamera),
              u"Verbindung zur Kamera wird hergestellt (%s)...");
}

TEST(LocalizeTest, SearchTextTakesTheHostInEveryLanguage)
{
    for (int i = 0; i < 8; ++i) {
        const auto lang = static_cast<TLxMLanguage>(i);
        const QString text = LocalizedTextFormat(lang, lxtxtAccessingCamera, u"cam.local:8080"_qs);
        EXPECT_TRUE(text.contains(u"cam.local:8080")) << EnumName(lang);
        EXPECT_FALSE(text.contains(u"%s")) << EnumName(lang);
    }
    EXPECT_EQ(LocalizedTextFormat(lxmlEnglish, lxtxtAccessingCamera, u"h"_qs), u"Accessing camera at h...");
    // The argument is inserted as it is, never read as a format.
    EXPECT_EQ(LocalizedTextFormat(lxmlEnglish, lxtxtAccessingCamera, u"%s%d"_qs),
              u"Accessing camera at %s%d...");
}

TEST(LocalizeTest, UnknownNumbersGiveEmptyText)
{
    EXPECT_TRUE(ResourceString(999).isEmpty());
    EXPECT_TRUE(ResourceString(9008).isEmpty());
    EXPECT_TRUE(ResourceString(1012).isEmpty());
    EXPECT_TRUE(LocalizedText(lxmlEnglish, -1).isEmpty());
    // The statistics slots are not part of the view's texts.
    EXPECT_TRUE(LocalizedText(lxmlEnglish, 5).isEmpty());
}

} // namespace
