/*
 * Presents registry keys and values as sections and entries. Each read, write, query or delete
 * makes its own sys::TRegistry on rootKey_ and gets its path from KeyOf or, when listing sections,
 * straight from fileName_. No open key is carried from one call to the next; the objects share
 * only the hive and the base path set at construction. Reads that cannot open the key fall back to
 * the caller's default or an empty list, while writes create the key first.
 */
#include "widgets/registry_ini_file.h"

#include <utility>

namespace widgets {

TRegistryIniFile::TRegistryIniFile(std::string fileName, sys::THive rootKey)
    : fileName_(std::move(fileName)), rootKey_(rootKey) {}

// Joins base path and section with one backslash, and leaves it out when either part is empty:
// "Software\App" and "Main" give "Software\App\Main". An empty section therefore addresses the
// base key itself, in every method that takes a section.
std::string TRegistryIniFile::KeyOf(const std::string& Section) const {
  if (Section.empty()) return fileName_;
  return fileName_.empty() ? Section : fileName_ + "\\" + Section;
}

std::string TRegistryIniFile::ReadString(const std::string& section, const std::string& ident,
                                         const std::string& defaultValue) const {
  sys::TRegistry r(rootKey_);
  if (!r.OpenKeyReadOnly(KeyOf(section))) return defaultValue;
  return r.ReadString(ident).value_or(defaultValue);
}

int32_t TRegistryIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                      int32_t defaultValue) const {
  sys::TRegistry r(rootKey_);
  if (!r.OpenKeyReadOnly(KeyOf(section))) return defaultValue;
  return r.ReadInteger(ident).value_or(defaultValue);
}

bool TRegistryIniFile::ReadBool(const std::string& section, const std::string& ident,
                                bool defaultValue) const {
  // The default travels through ReadInteger as 1 or 0, and any stored number but 0 reads as true,
  // so 2 is true as well.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

bool TRegistryIniFile::WriteString(const std::string& section, const std::string& ident,
                                   const std::string& value) {
  sys::TRegistry r(rootKey_);
  // The value is written only once the key is open; true asks for the key to be created.
  return r.OpenKey(KeyOf(section), true) && r.WriteString(ident, value);
}

bool TRegistryIniFile::WriteInteger(const std::string& section, const std::string& ident,
                                    int32_t value) {
  sys::TRegistry r(rootKey_);
  return r.OpenKey(KeyOf(section), true) && r.WriteInteger(ident, value);
}

bool TRegistryIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  return WriteInteger(section, ident, value ? 1 : 0);
}

bool TRegistryIniFile::SectionExists(const std::string& section) const {
  sys::TRegistry r(rootKey_);
  return r.KeyExists(KeyOf(section));
}

bool TRegistryIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  sys::TRegistry r(rootKey_);
  return r.OpenKeyReadOnly(KeyOf(section)) && r.ValueExists(ident);
}

std::vector<std::string> TRegistryIniFile::ReadSection(const std::string& section) const {
  sys::TRegistry r(rootKey_);
  if (!r.OpenKeyReadOnly(KeyOf(section))) return {};
  return r.GetValueNames();
}

std::vector<std::string> TRegistryIniFile::ReadSections() const {
  sys::TRegistry r(rootKey_);
  if (!r.OpenKeyReadOnly(fileName_)) return {};
  return r.GetKeyNames();
}

void TRegistryIniFile::EraseSection(const std::string& section) {
  sys::TRegistry r(rootKey_);
  r.DeleteKey(KeyOf(section));
}

void TRegistryIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  sys::TRegistry r(rootKey_);
  // Opening with false creates nothing, so deleting from a section that does not exist leaves no
  // empty key behind.
  if (r.OpenKey(KeyOf(section), false)) r.DeleteValue(ident);
}

}  // namespace widgets
