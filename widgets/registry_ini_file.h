// Settings read and written like an INI file but kept in the registry: the
// file name is a key path, each section a sub-key and each entry a value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace widgets {

class TRegistryIniFile {
 public:
  // FileName: the key below the hive, for example "Software\Quorlyn\RamDisk".
  explicit TRegistryIniFile(std::string FileName,
                            platform::THive RootKey = platform::HKEY_CURRENT_USER);

  const std::string& FileName() const { return fileName_; }

  // A missing entry, or one of another type, gives Default.
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;
  // Writes create the section's key; false when the registry refused the write.
  bool WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  bool WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  bool WriteBool(const std::string& Section, const std::string& Ident, bool Value);

  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  // The names of the section's entries.
  std::vector<std::string> ReadSection(const std::string& Section) const;
  std::vector<std::string> ReadSections() const;
  void EraseSection(const std::string& Section);
  void DeleteKey(const std::string& Section, const std::string& Ident);

 private:
  std::string KeyOf(const std::string& Section) const;

  std::string fileName_;
  platform::THive rootKey_;
};

}  // namespace widgets
