/*
 * Presents registry keys and values over two kinds of storage: hive files, read with hive::Load
 * and changed through hive::Update, and the Linux autostart entries and dark preference that stand
 * behind two keys of the current user. Opening a key records only its path and access, so later
 * hive reads load the file anew and see other processes' changes. Values of the Run key bypass the
 * hive file, while the Personalize key asks the hive first and the desktop second. Value calls
 * need an open key, and writes one opened with OpenKey; KeyExists and DeleteKey take full paths
 * instead.
 */
#include "system/registry.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "system/desktop.h"
#include "system/folders.h"
#include "system/registry_hive.h"

namespace sys {
namespace {

using hive::SameName;
using hive::TChange;
using hive::TKey;

constexpr std::array<std::string_view, 5> kRunKey = {"Software", "Microsoft", "Windows",
                                                     "CurrentVersion", "Run"};
constexpr std::array<std::string_view, 6> kPersonalizeKey = {
    "Software", "Microsoft", "Windows", "CurrentVersion", "Themes", "Personalize"};
constexpr std::string_view kLightThemeValue = "AppsUseLightTheme";

template <size_t N>
bool IsPath(const std::vector<std::string>& path, const std::array<std::string_view, N>& key) {
  // The sizes must be compared first: std::equal reads as many elements of `key` as `path` has and
  // would run past the array on a longer path.
  return path.size() == N && std::equal(path.begin(), path.end(), key.begin(), SameName);
}

// True when `path` is `key` or one of its parents; the child on the way to
// `key` goes to `child`.
template <size_t N>
bool LeadsTo(const std::vector<std::string>& path, const std::array<std::string_view, N>& key,
             std::string* child = nullptr) {
  // An empty path, the hive's root, leads to every key. For kRunKey, {"software", "microsoft"}
  // matches and gives the child "Windows".
  if (path.size() > N || !std::equal(path.begin(), path.end(), key.begin(), SameName)) return false;
  // On a full match `child` is left as it was, so callers pass it in empty.
  if (child && path.size() < N) *child = std::string(key[path.size()]);
  return true;
}

bool IsRunKey(THive hive, const std::vector<std::string>& path) {
  return hive == HKEY_CURRENT_USER && IsPath(path, kRunKey);
}

bool IsPersonalizeKey(THive hive, const std::vector<std::string>& path) {
  return hive == HKEY_CURRENT_USER && IsPath(path, kPersonalizeKey);
}

// Keys that exist because a Linux setting stands behind them, and their parents.
bool IsBackedKey(THive hive, const std::vector<std::string>& path) {
  return hive == HKEY_CURRENT_USER && (LeadsTo(path, kRunKey) || LeadsTo(path, kPersonalizeKey));
}

// The desktop's answer for "AppsUseLightTheme": 0 dark, 1 light.
std::optional<TRegValue> DesktopLightThemeValue() {
  std::optional<bool> dark = DesktopPrefersDark();
  // Without an answer from the desktop the value counts as missing rather than as light or dark.
  if (!dark) return std::nullopt;
  TRegValue value;
  value.Type = REG_DWORD;
  value.Number = *dark ? 0 : 1;
  return value;
}

// Whether this process may change the hive file: a missing file counts as
// writable and is refused later if its folder cannot be made.
bool HiveWritable(const std::string& file) {
  if (access(file.c_str(), F_OK) == 0) return access(file.c_str(), W_OK) == 0;
  std::string folder = file.substr(0, file.find_last_of('/'));
  // An existing folder must be writable because the hive file has yet to be created in it.
  return access(folder.c_str(), F_OK) != 0 || access(folder.c_str(), W_OK) == 0;
}

bool IsText(const TRegValue& value) {
  return value.Type == REG_SZ || value.Type == REG_EXPAND_SZ;
}

// AppendData writes only the low 32 bits of a REG_DWORD, so 0x100000001 would come back as 1;
// larger numbers are refused here instead. REG_NONE has no form in the file.
bool IsStorable(const TRegValue& value) {
  switch (value.Type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_BINARY:
    case REG_QWORD:
      return true;
    case REG_DWORD:
      return value.Number <= 0xFFFFFFFFu;
    default:
      return false;
  }
}

}  // namespace

std::string GetHiveFileName(THive hive) {
  if (hive == HKEY_LOCAL_MACHINE) return GetSystemConfigFolder() + "/hklm.reg";
  std::string config = GetXdgConfigHome();
  // Empty when there is no configuration folder; the methods that write test for this before they
  // call hive::Update.
  return config.empty() ? "" : config + "/quorlyn/hkcu.reg";
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  // Closing first means that a failed open leaves no key open, not the previous one.
  CloseKey();
  auto path = hive::SplitKeyPath(key);
  if (!path) return false;
  std::string file = GetHiveFileName(rootKey_);
  // Comes before the existence test, so an existing key of a hive that cannot be written is
  // refused here and opens only through OpenKeyReadOnly.
  if (file.empty() || !HiveWritable(file)) return false;
  // A backed key may be absent from the file. It is opened without being created there, and
  // WriteValue adds its path when a value is first stored.
  bool exists = IsBackedKey(rootKey_, *path) || KeyExists(key);
  if (!exists) {
    if (!canCreate) return false;
    // Update loads the hive again under its lock. If another process has created the key since
    // KeyExists looked, nothing is added and TChange::None spares the rewrite.
    bool created = hive::Update(file, rootKey_, [&path](TKey& root) {
      TKey* k = &root;
      bool added = false;
      for (const std::string& name : *path) {
        // FindOrAdd does not tell whether it added, so Find asks beforehand. Below the first new
        // key all others are new too, hence the short circuit.
        added = added || !k->Find(name);
        k = k->FindOrAdd(name);
      }
      return added ? TChange::Modified : TChange::None;
    });
    if (!created) return false;
  }
  currentKey_ = std::move(*path);
  // Rebuilt from the names, so "\Software\\Microsoft" is reported as "Software\Microsoft".
  currentPath_ = hive::JoinKeyPath(currentKey_);
  // The open root has an empty path as well, so isOpen_ and not the path decides whether a key is
  // open.
  isOpen_ = writable_ = true;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  CloseKey();
  auto path = hive::SplitKeyPath(key);
  if (!path || !(IsBackedKey(rootKey_, *path) || KeyExists(key))) return false;
  currentKey_ = std::move(*path);
  currentPath_ = hive::JoinKeyPath(currentKey_);
  // writable_ stays false from CloseKey, which is what makes WriteValue and DeleteValue refuse.
  isOpen_ = true;
  return true;
}

void TRegistry::CloseKey() {
  currentKey_.clear();
  currentPath_.clear();
  isOpen_ = writable_ = false;
}

bool TRegistry::KeyExists(const std::string& key) {
  auto path = hive::SplitKeyPath(key);
  if (!path) return false;
  if (IsBackedKey(rootKey_, *path)) return true;
  TKey root;
  // A missing hive file loads as an empty tree, in which only the root exists; a damaged one makes
  // every key that is not backed appear missing.
  return hive::Load(GetHiveFileName(rootKey_), root) && root.FindPath(*path);
}

bool TRegistry::DeleteKey(const std::string& key) {
  auto path = hive::SplitKeyPath(key);
  // The root has no parent to be removed from, and path->back() below needs at least one name.
  if (!path || path->empty()) return false;
  std::string file = GetHiveFileName(rootKey_);
  if (file.empty()) return false;
  return hive::Update(file, rootKey_, [&path](TKey& root) {
    std::vector<std::string> parentPath(path->begin(), path->end() - 1);
    TKey* parent = root.FindPath(parentPath);
    // Refused makes Update return false without writing, which is how a missing key is reported.
    return parent && parent->RemoveSubKey(path->back()) ? TChange::Modified : TChange::Refused;
  });
}

std::vector<std::string> TRegistry::GetKeyNames() {
  std::vector<std::string> names;
  if (!isOpen_) return names;
  TKey root;
  if (hive::Load(GetHiveFileName(rootKey_), root)) {
    if (const TKey* key = root.FindPath(currentKey_))
      for (const auto& sub : key->SubKeys) names.push_back(sub->Name);
  }
  // The keys backed by Linux settings always exist, with their parents.
  if (rootKey_ == HKEY_CURRENT_USER) {
    // With "Software\Microsoft\Windows\CurrentVersion" open these become "Run" and "Themes".
    // Higher up both are the same name, and the second pass finds it already listed by the first.
    std::string viaRun, viaPersonalize;
    LeadsTo(currentKey_, kRunKey, &viaRun);
    LeadsTo(currentKey_, kPersonalizeKey, &viaPersonalize);
    for (const std::string& child : {viaRun, viaPersonalize}) {
      if (child.empty()) continue;
      bool listed = std::any_of(names.begin(), names.end(),
                                [&child](const std::string& n) { return SameName(n, child); });
      if (!listed) names.push_back(child);
    }
  }
  return names;
}

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> names;
  if (!isOpen_) return names;
  // Values that the hive file may hold under this path are not consulted, here or in ReadValue.
  if (IsRunKey(rootKey_, currentKey_)) return ListAutostartEntries();
  TKey root;
  if (hive::Load(GetHiveFileName(rootKey_), root)) {
    if (const TKey* key = root.FindPath(currentKey_))
      for (const auto& value : key->Values()) names.push_back(value.first);
  }
  if (IsPersonalizeKey(rootKey_, currentKey_)) {
    bool listed = std::any_of(names.begin(), names.end(),
                              [](const std::string& n) { return SameName(n, kLightThemeValue); });
    // Lists the name only when the desktop gives an answer, so that a listed name can also be
    // read.
    if (!listed && DesktopLightThemeValue()) names.emplace_back(kLightThemeValue);
  }
  return names;
}

bool TRegistry::ValueExists(const std::string& name) {
  return ReadValue(name).has_value();
}

std::optional<TRegValue> TRegistry::ReadValue(const std::string& name) {
  if (!isOpen_) return std::nullopt;
  if (IsRunKey(rootKey_, currentKey_)) {
    std::optional<std::string> command = ReadAutostartEntry(name);
    if (!command) return std::nullopt;
    TRegValue value;
    value.Type = REG_SZ;
    value.Text = std::move(*command);
    return value;
  }
  TKey root;
  if (hive::Load(GetHiveFileName(rootKey_), root)) {
    // Returned as a copy, since the tree it sits in ends with this call.
    if (const TKey* key = root.FindPath(currentKey_))
      if (const TRegValue* value = key->FindValue(name)) return *value;
  }
  // Reached only when the hive holds no such value: a stored one overrides the desktop, whatever
  // its type.
  if (IsPersonalizeKey(rootKey_, currentKey_) && SameName(name, kLightThemeValue))
    return DesktopLightThemeValue();
  return std::nullopt;
}

std::optional<TRegDataType> TRegistry::GetDataType(const std::string& name) {
  std::optional<TRegValue> value = ReadValue(name);
  if (!value) return std::nullopt;
  return value->Type;
}

std::optional<std::string> TRegistry::ReadString(const std::string& name) {
  std::optional<TRegValue> value = ReadValue(name);
  if (!value || !IsText(*value)) return std::nullopt;
  return std::move(value->Text);
}

std::optional<int32_t> TRegistry::ReadInteger(const std::string& name) {
  std::optional<TRegValue> value = ReadValue(name);
  if (!value || value->Type != REG_DWORD) return std::nullopt;
  // Undoes the cast in WriteInteger: the stored 0xFFFFFFFF comes back as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value->Number));
}

std::optional<int64_t> TRegistry::ReadInt64(const std::string& name) {
  std::optional<TRegValue> value = ReadValue(name);
  if (!value || value->Type != REG_QWORD) return std::nullopt;
  return static_cast<int64_t>(value->Number);
}

std::optional<std::vector<uint8_t>> TRegistry::ReadBinaryData(const std::string& name) {
  std::optional<TRegValue> value = ReadValue(name);
  if (!value || value->Type != REG_BINARY) return std::nullopt;
  return std::move(value->Bytes);
}

bool TRegistry::WriteValue(const std::string& name, const TRegValue& value) {
  if (!isOpen_ || !writable_ || !IsStorable(value)) return false;
  // Autostart entries hold text only. A REG_EXPAND_SZ is written like a REG_SZ and reads back as
  // REG_SZ.
  if (IsRunKey(rootKey_, currentKey_))
    return IsText(value) && WriteAutostartEntry(name, value.Text);
  std::string file = GetHiveFileName(rootKey_);
  if (file.empty()) return false;
  const std::vector<std::string>& path = currentKey_;
  bool backed = IsBackedKey(rootKey_, path);
  return hive::Update(file, rootKey_, [&](TKey& root) {
    // A key deleted by someone else since it was opened stays deleted, as on
    // Windows; only the keys backed by Linux settings always exist.
    TKey* key = root.FindPath(path);
    // OpenKey accepts a backed key that the file lacks, so its path is built here, inside the same
    // locked update as the value.
    if (!key && backed) {
      key = &root;
      for (const std::string& n : path) key = key->FindOrAdd(n);
    }
    if (!key) return TChange::Refused;
    // Storing an equal value succeeds without rewriting the file.
    return key->SetValue(name, value) ? TChange::Modified : TChange::None;
  });
}

bool TRegistry::WriteString(const std::string& name, const std::string& value) {
  TRegValue v;
  v.Type = REG_SZ;
  v.Text = value;
  return WriteValue(name, v);
}

bool TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
  TRegValue v;
  v.Type = REG_EXPAND_SZ;
  v.Text = value;
  return WriteValue(name, v);
}

bool TRegistry::WriteInteger(const std::string& name, int32_t value) {
  TRegValue v;
  v.Type = REG_DWORD;
  // Goes through uint32_t so that -1 becomes 0xFFFFFFFF; widened straight to 64 bits it would
  // exceed the limit in IsStorable and be refused.
  v.Number = static_cast<uint32_t>(value);
  return WriteValue(name, v);
}

bool TRegistry::WriteInt64(const std::string& name, int64_t value) {
  TRegValue v;
  v.Type = REG_QWORD;
  v.Number = static_cast<uint64_t>(value);
  return WriteValue(name, v);
}

bool TRegistry::WriteBinaryData(const std::string& name, std::span<const uint8_t> data) {
  TRegValue v;
  v.Type = REG_BINARY;
  v.Bytes.assign(data.begin(), data.end());
  return WriteValue(name, v);
}

bool TRegistry::DeleteValue(const std::string& name) {
  if (!isOpen_ || !writable_) return false;
  if (IsRunKey(rootKey_, currentKey_)) return DeleteAutostartEntry(name);
  std::string file = GetHiveFileName(rootKey_);
  if (file.empty()) return false;
  const std::vector<std::string>& path = currentKey_;
  return hive::Update(file, rootKey_, [&](TKey& root) {
    TKey* key = root.FindPath(path);
    // Removes only what the hive holds. Once a stored "AppsUseLightTheme" is gone, ReadValue gives
    // the desktop's answer again.
    return key && key->RemoveValue(name) ? TChange::Modified : TChange::Refused;
  });
}

namespace registry_testing {
void SetBeforeReplaceHook(void (*hook)()) {
  hive::SetBeforeReplaceHook(hook);
}
}  // namespace registry_testing

}  // namespace sys
