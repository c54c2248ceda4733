#include "widgets/registry_ini_file.h"

#include <utility>

namespace widgets {

TRegistryIniFile::TRegistryIniFile(std::string FileName, platform::THive RootKey)
    : fileName_(std::move(FileName)), rootKey_(RootKey) {}

std::string TRegistryIniFile::KeyOf(const std::string& Section) const {
  if (Section.empty()) return fileName_;
  return fileName_.empty() ? Section : fileName_ + "\\" + Section;
}

std::string TRegistryIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                         const std::string& Default) const {
  platform::TRegistry r(rootKey_);
  if (!r.OpenKeyReadOnly(KeyOf(Section))) return Default;
  return r.ReadString(Ident).value_or(Default);
}

int32_t TRegistryIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                      int32_t Default) const {
  platform::TRegistry r(rootKey_);
  if (!r.OpenKeyReadOnly(KeyOf(Section))) return Default;
  return r.ReadInteger(Ident).value_or(Default);
}

bool TRegistryIniFile::ReadBool(const std::string& Section, const std::string& Ident,
                                bool Default) const {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TRegistryIniFile::WriteString(const std::string& Section, const std::string& Ident,
                                   const std::string& Value) {
  platform::TRegistry r(rootKey_);
  return r.OpenKey(KeyOf(Section), true) && r.WriteString(Ident, Value);
}

bool TRegistryIniFile::WriteInteger(const std::string& Section, const std::string& Ident,
                                    int32_t Value) {
  platform::TRegistry r(rootKey_);
  return r.OpenKey(KeyOf(Section), true) && r.WriteInteger(Ident, Value);
}

bool TRegistryIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  return WriteInteger(Section, Ident, Value ? 1 : 0);
}

bool TRegistryIniFile::SectionExists(const std::string& Section) const {
  platform::TRegistry r(rootKey_);
  return r.KeyExists(KeyOf(Section));
}

bool TRegistryIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  platform::TRegistry r(rootKey_);
  return r.OpenKeyReadOnly(KeyOf(Section)) && r.ValueExists(Ident);
}

std::vector<std::string> TRegistryIniFile::ReadSection(const std::string& Section) const {
  platform::TRegistry r(rootKey_);
  if (!r.OpenKeyReadOnly(KeyOf(Section))) return {};
  return r.GetValueNames();
}

std::vector<std::string> TRegistryIniFile::ReadSections() const {
  platform::TRegistry r(rootKey_);
  if (!r.OpenKeyReadOnly(fileName_)) return {};
  return r.GetKeyNames();
}

void TRegistryIniFile::EraseSection(const std::string& Section) {
  platform::TRegistry r(rootKey_);
  r.DeleteKey(KeyOf(Section));
}

void TRegistryIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  platform::TRegistry r(rootKey_);
  if (r.OpenKey(KeyOf(Section), false)) r.DeleteValue(Ident);
}

}  // namespace widgets
