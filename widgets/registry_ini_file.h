// Settings read and written like an INI file but kept in the registry: the
// file name is a key path, each section a sub-key and each entry a value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/registry.h"

namespace widgets {

class TRegistryIniFile {
 public:
  // fileName: the key below the hive, for example "Software\Quorlyn\RamDisk".
  explicit TRegistryIniFile(std::string fileName,
                            sys::THive rootKey = sys::HKEY_CURRENT_USER);

  const std::string& FileName() const { return fileName_; }

  // A missing entry, or one of another type, gives defaultValue.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const;
  int32_t ReadInteger(const std::string& section, const std::string& ident,
                      int32_t defaultValue) const;
  bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
  // Writes create the section's key; false when the registry refused the write.
  bool WriteString(const std::string& section, const std::string& ident, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  bool WriteBool(const std::string& section, const std::string& ident, bool value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  // The names of the section's entries.
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSections() const;
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& ident);

 private:
  std::string KeyOf(const std::string& section) const;

  std::string fileName_;
  sys::THive rootKey_;
};

}  // namespace widgets
