// A file-backed registry in the manner of the Windows registry: two hives,
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each one human-readable text file
// of keys and typed values. Every read sees a whole file (writers replace it
// by rename); every write is a locked read-modify-write of the file, written
// to a temporary file, synced and renamed over the old one, so concurrent
// processes never lose each other's changes and a crash leaves the old file.
//
// Where Linux keeps the same setting elsewhere, the key is backed by that
// place: in HKEY_CURRENT_USER, "Software\Microsoft\Windows\CurrentVersion\Run"
// holds one value per XDG autostart entry ($XDG_CONFIG_HOME/autostart/
// <value name>.desktop), and "...\Themes\Personalize" answers
// "AppsUseLightTheme" from the desktop's dark preference while the hive holds
// no such value.
//
// Key paths use "\" between names; names of keys and values compare without
// regard to ASCII letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sys {

enum THive { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

enum TRegDataType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_QWORD = 11,
};

struct TRegValue {
  TRegDataType Type = REG_NONE;
  std::string Text;            // REG_SZ and REG_EXPAND_SZ
  uint64_t Number = 0;         // REG_DWORD (32 bits) and REG_QWORD
  std::vector<uint8_t> Bytes;  // REG_BINARY

  bool operator==(const TRegValue&) const = default;
};

// The file that holds `hive`: $XDG_CONFIG_HOME/quorlyn/hkcu.reg for the
// current user, <system configuration folder>/hklm.reg for the machine (see
// GetSystemConfigFolder).
std::string GetHiveFileName(THive hive);

class TRegistry {
 public:
  explicit TRegistry(THive rootKey = HKEY_CURRENT_USER) : rootKey_(rootKey) {}

  THive RootKey() const { return rootKey_; }
  // The open key's path, "" when none is open.
  const std::string& CurrentPath() const { return currentPath_; }

  // Opens `key` for reading and writing, creating it (and its parents) when
  // missing and `canCreate` is set. False when it does not exist and may not
  // or cannot be created.
  bool OpenKey(const std::string& key, bool canCreate);
  // Opens an existing `key` for reading only.
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();

  // Keys by their full path from the hive's root.
  bool KeyExists(const std::string& key);
  // Removes `key` with its subkeys and values; false when it did not exist or
  // the hive could not be written.
  bool DeleteKey(const std::string& key);

  // The open key's subkeys and values, each in the order the hive keeps them.
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();

  bool ValueExists(const std::string& name);
  std::optional<TRegValue> ReadValue(const std::string& name);
  std::optional<TRegDataType> GetDataType(const std::string& name);
  // Each Read* is empty when the value is missing or of another type.
  std::optional<std::string> ReadString(const std::string& name);  // REG_SZ or REG_EXPAND_SZ
  std::optional<int32_t> ReadInteger(const std::string& name);     // REG_DWORD
  std::optional<int64_t> ReadInt64(const std::string& name);       // REG_QWORD
  std::optional<std::vector<uint8_t>> ReadBinaryData(const std::string& name);

  // Each Write* replaces the value, whatever its type was; false when no key
  // is open for writing, or the value cannot be stored.
  bool WriteValue(const std::string& name, const TRegValue& value);
  bool WriteString(const std::string& name, const std::string& value);
  bool WriteExpandString(const std::string& name, const std::string& value);
  bool WriteInteger(const std::string& name, int32_t value);
  bool WriteInt64(const std::string& name, int64_t value);
  bool WriteBinaryData(const std::string& name, std::span<const uint8_t> data);
  // False when the value did not exist or the hive could not be written.
  bool DeleteValue(const std::string& name);

 private:
  THive rootKey_;
  std::vector<std::string> currentKey_;
  std::string currentPath_;
  bool isOpen_ = false;
  bool writable_ = false;
};

namespace registry_testing {
// Called by a hive write after the temporary file is complete and synced and
// before it replaces the hive; tests end the process there.
void SetBeforeReplaceHook(void (*hook)());
}  // namespace registry_testing

}  // namespace sys
