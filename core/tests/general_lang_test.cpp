#include "core/general_lang.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

using core::ELanguageError;
using core::TLanguage;
using core::TLanguageEx;

// Sets environment variables for the life of the object, then restores them.
class TScopedEnvironment {
 public:
  TScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~TScopedEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const char* const kSmallTable =
    "stray=before any section\r\n"
    "[English]\r\n"
    ";comment=not an entry\r\n"
    "Cancel=Cancel\r\n"
    "Unmounting=Unmounting\r\n"
    "no equals sign here\r\n"
    "\r\n"
    "[German]\n"
    "Cancel=Abbrechen\n"
    "  Unmounting \t=\t Wird ausgehängt  \n"
    "Formula=a=b\n"
    "\n"
    "[French]\r"
    "Cancel=Annuler\r"
    "Unmounting=Démontage\r"
    "\r"
    "[chinese (simplified)]\r\n"
    "Cancel=取消\r\n";

TEST(Language, ParsesSectionsCommentsAndEntries) {
  TScopedEnvironment env{{"LANGUAGE", nullptr}, {"LC_ALL", "C"}};
  TLanguage lang(kSmallTable);
  EXPECT_EQ(lang.LanguageCount(), 4u);
  const core::TLanguageTable* english = lang.FindLanguage("English");
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(english->size(), 2u);
  const core::TLanguageTable* german = lang.FindLanguage("German");
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->at("Unmounting"), "Wird ausgehängt");
  EXPECT_EQ(german->at("Formula"), "a=b");
  EXPECT_EQ(lang.FindLanguage("french"), nullptr) << "names are case-sensitive";
}

TEST(Language, RefusesRepeatedLanguagesAndKeys) {
  EXPECT_THROW(TLanguage("[A]\r\nx=1\r\n[A]\r\n"), ELanguageError);
  EXPECT_THROW(TLanguage("[A]\r\nx=1\r\n x =2\r\n"), ELanguageError);
  EXPECT_NO_THROW(TLanguage("[A]\r\nx=1\r\n[B]\r\nx=1\r\n"));
}

TEST(Language, TranslateKeepsTrailingDotsAndFallsBackToTheKey) {
  TScopedEnvironment env{{"LANGUAGE", nullptr}, {"LC_ALL", "C"}};
  TLanguage lang(kSmallTable);
  EXPECT_EQ(lang.LanguageName(), "English");
  lang.SetLanguage("German");
  EXPECT_EQ(lang.Translate("Unmounting..."), "Wird ausgehängt...");
  EXPECT_EQ(lang.Translate("Unmounting"), "Wird ausgehängt");
  EXPECT_EQ(lang.Translate("Not in the table"), "Not in the table");
  EXPECT_EQ(lang.Translate("Not in the table..."), "Not in the table...");
  EXPECT_EQ(lang.Translate("..."), "...");
  EXPECT_EQ(lang.Translate(""), "");
  // The plain language object knows nothing of other languages' texts.
  lang.SetLanguage("French");
  EXPECT_EQ(lang.Translate("Abbrechen"), "Abbrechen");
}

TEST(Language, SetLanguageFallsBackToEnglish) {
  TScopedEnvironment env{{"LANGUAGE", nullptr}, {"LC_ALL", "C"}};
  TLanguage lang(kSmallTable);
  lang.SetLanguage("German");
  lang.SetLanguage("Klingon");
  EXPECT_EQ(lang.LanguageName(), "English");
  EXPECT_EQ(lang.Translate("Cancel"), "Cancel");

  // Without English an unknown name changes nothing.
  TLanguage noEnglish("[German]\r\nCancel=Abbrechen\r\n");
  EXPECT_EQ(noEnglish.LanguageName(), "");
  EXPECT_EQ(noEnglish.Translate("Cancel"), "Cancel");
  noEnglish.SetLanguage("German");
  noEnglish.SetLanguage("Klingon");
  EXPECT_EQ(noEnglish.LanguageName(), "German");
}

TEST(Language, NamesSortWithoutRegardToCase) {
  TLanguage lang(kSmallTable);
  std::vector<std::string> names = {"left over"};
  lang.GetLanguageNames(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"chinese (simplified)", "English", "French", "German"}));
}

TEST(LanguageEx, RetranslatesTextsOfAnyLanguage) {
  TScopedEnvironment env{{"LANGUAGE", nullptr}, {"LC_ALL", "C"}};
  TLanguageEx lang(kSmallTable);
  lang.SetLanguage("French");
  EXPECT_EQ(lang.Translate("Abbrechen"), "Annuler");
  EXPECT_EQ(lang.Translate("Wird ausgehängt..."), "Démontage...");
  EXPECT_EQ(lang.Translate("Cancel"), "Annuler");
  lang.SetLanguage("English");
  EXPECT_EQ(lang.Translate("取消"), "Cancel");
  EXPECT_EQ(lang.Translate("Unknown"), "Unknown");
}

TEST(SystemLanguage, LanguageIdentifiersSelectTableNames) {
  struct Case {
    uint16_t langId;
    const char* name;
  };
  const Case cases[] = {
      {0x0402, "Bulgarian"},
      {0x0404, "Chinese (Traditional)"},
      {0x0804, "Chinese (Simplified)"},
      {0x0C04, "Chinese (Simplified)"},
      {0x1004, "Chinese (Simplified)"},
      {0x0405, "Czech"},
      {0x0406, "Danish"},
      {0x0407, "German"},
      {0x0807, "German"},
      {0x0408, "Greek"},
      {0x0C0A, "Spanish"},
      {0x040B, "Finnish"},
      {0x040C, "French"},
      {0x040E, "Hungarian"},
      {0x0410, "Italian"},
      {0x0411, "Japanese"},
      {0x0412, "Korean"},
      {0x0413, "Dutch"},
      {0x0414, "Norwegian"},
      {0x0814, "Norwegian"},
      {0x0415, "Polish"},
      {0x0416, "Portuguese"},
      {0x0816, "Portuguese"},
      {0x0418, "Romanian"},
      {0x0419, "Russian"},
      {0x041B, "Slovak"},
      {0x041D, "Swedish"},
      {0x041F, "Turkish"},
      {0x0422, "Ukrainian"},
      {0x0424, "Slovenian"},
      {0x0409, "English"},
      {0x0403, "English"},
      {0x041A, "English"},
      {0x0000, "English"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::LanguageNameFromLangId(c.langId), c.name) << c.langId;
}

TEST(SystemLanguage, LocaleNamesBecomeLanguageIdentifiers) {
  struct Case {
    const char* locale;
    uint16_t langId;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"zh_TW.UTF-8", 0x0404},
      {"zh_HK.UTF-8", 0x0C04}, {"zh_CN.utf8", 0x0804},
      {"zh", 0x0804},          {"zh_Hant_TW", 0x0404},
      {"pt_BR.UTF-8", 0x0416}, {"pt_PT", 0x0816},
      {"ca_ES.UTF-8", 0x0403}, {"sr_RS@latin", 0x041A},
      {"nb_NO.UTF-8", 0x0414}, {"fr-CA", 0x0C0C},
      {"C", 0x0409},           {"POSIX", 0x0409},
      {"C.UTF-8", 0x0409},     {"", 0x0409},
      {"xx_YY", 0x0000},       {"EN_us", 0x0409},
  };
  for (const Case& c : cases) EXPECT_EQ(core::LangIdFromLocaleName(c.locale), c.langId) << c.locale;
}

TEST(SystemLanguage, FollowsTheUsersMessageLocale) {
  {
    TScopedEnvironment env{{"LANGUAGE", nullptr},
                           {"LC_ALL", nullptr},
                           {"LC_MESSAGES", nullptr},
                           {"LANG", "zh_HK.UTF-8"}};
    EXPECT_EQ(core::SystemLanguageName(), "Chinese (Simplified)");
    TLanguage lang("[English]\r\nA=A\r\n[Chinese (Simplified)]\r\nA=甲\r\n");
    EXPECT_EQ(lang.LanguageName(), "Chinese (Simplified)");
  }
  {
    TScopedEnvironment env{{"LANGUAGE", "pt_BR:en"},
                           {"LC_ALL", nullptr},
                           {"LC_MESSAGES", "de_DE.UTF-8"},
                           {"LANG", "fr_FR.UTF-8"}};
    EXPECT_EQ(core::SystemLanguageName(), "Portuguese");
  }
  {
    // LANGUAGE counts only with a real locale.
    TScopedEnvironment env{{"LANGUAGE", "de"}, {"LC_ALL", "C"}};
    EXPECT_EQ(core::SystemLanguageName(), "English");
  }
  {
    TScopedEnvironment env{{"LANGUAGE", nullptr}, {"LC_ALL", "ca_ES.UTF-8"}};
    EXPECT_EQ(core::SystemLanguageName(), "English");
  }
}

}  // namespace
