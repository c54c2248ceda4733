// Run-time translation of the program's texts. Every user-visible text is
// written in English, and the English text is the key into the chosen
// language's table. The tables come from one embedded text resource,
// "LANGUAGES": "[Name]" opens a language, ";" starts a comment, "key=value"
// is an entry (both sides trimmed of spaces and control characters).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/exceptions.h"

namespace core {

// A program resource that is not there.
class EResNotFound : public sys::Exception {
 public:
  using sys::Exception::Exception;
};

// A language table that breaks its rules (a language or a key given twice).
class ELanguageError : public sys::Exception {
 public:
  using sys::Exception::Exception;
};

// One language: English key -> translated text.
using TLanguageTable = std::map<std::string, std::string, std::less<>>;

class TLanguage {
 public:
  // Loads the embedded resource "LANGUAGES" and selects the user's language.
  // Throws EResNotFound or ELanguageError when it cannot.
  TLanguage();
  // Loads `tableText` instead of the resource.
  explicit TLanguage(std::string tableText);
  virtual ~TLanguage() = default;
  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  // `key` in the current language; the key itself when the table has no
  // entry. A trailing "..." is kept aside, so "Mounting..." uses "Mounting".
  virtual std::string Translate(std::string_view key) const;
  // Parses the table again and selects the system language.
  virtual void Load();

  // Makes `name` current; an unknown name selects "English" instead. The
  // same name again changes nothing.
  void SetLanguage(std::string_view name);
  // Every language name, sorted without regard to ASCII letter case.
  void GetLanguageNames(std::vector<std::string>& dest) const;

  // The current language's name, empty before the first selection.
  const std::string& LanguageName() const { return currentName_; }
  // A language's table; null when there is no such language.
  const TLanguageTable* FindLanguage(std::string_view name) const;
  size_t LanguageCount() const { return languages_.size(); }

 protected:
  // The current table's entry for `key`, or `key` itself.
  std::string Lookup(std::string_view key) const;

  std::map<std::string, std::unique_ptr<TLanguageTable>, std::less<>> languages_;

 private:
  void Parse(std::string_view text);

  std::optional<std::string> source_;  // empty: read the resource
  std::string currentName_;
  const TLanguageTable* currentTable_ = nullptr;
};

// Adds the reverse map (translated text -> English key), so that a text that
// is already a translation in any language translates into the current one:
// forms translated once can be translated again after a language switch.
class TLanguageEx : public TLanguage {
 public:
  TLanguageEx();
  explicit TLanguageEx(std::string tableText);

  std::string Translate(std::string_view key) const override;
  void Load() override;

 private:
  void RebuildReverseMap();

  std::map<std::string, std::string, std::less<>> reverse_;
};

// The language of the user's interface: the language table's name for
// UserDefaultUILanguage(), "English" for a language the table does not hold.
std::string SystemLanguageName();

// The table's language name for a Windows language identifier: the primary
// language (low 10 bits) decides; Chinese is "Chinese (Traditional)" only for
// sub-language 1 (Taiwan). "English" for anything else.
std::string LanguageNameFromLangId(uint16_t langId);

// The Windows language identifier of a POSIX locale name such as
// "de_DE.UTF-8", "pt_BR" or "zh_HK"; 0 when the language is not known, and
// English (United States) for "C" and "POSIX".
uint16_t LangIdFromLocaleName(std::string_view locale);

// The language identifier of the user's message locale: the first entry of
// LANGUAGE, else LC_ALL, LC_MESSAGES or LANG.
uint16_t UserDefaultUILanguage();

}  // namespace core
