// The hive file behind TRegistry: its tree of keys, its text form, and the
// locked, atomic update of the file. TRegistry is built on it; the engine's
// statistics use Update directly to change several values under one lock.
//
// The text form, one item a line (";" starts a comment line):
//   QUORLYN-REGISTRY 1
//   [Software\Quorlyn\RAM Disk]        a key, by its full path
//   "Name"="text"                      REG_SZ
//   "Path"=expand:"%HOME%\x41"         REG_EXPAND_SZ
//   "Width"=dword:000002a8             REG_DWORD
//   "Total"=qword:0000000100000000     REG_QWORD
//   "Blob"=hex:00,ff,10                REG_BINARY
//   @="..."                            the key's default (unnamed) value
// Quoted text escapes \\ \" \n \r \t and \xHH; other bytes stand as they are.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/registry.h"

namespace sys::hive {

// Names of keys and values compare without regard to ASCII letter case.
bool SameName(std::string_view a, std::string_view b);

// Names order without regard to ASCII letter case; the order of subkeys.
bool LessName(std::string_view a, std::string_view b);

struct TNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return LessName(a, b); }
};

// The deepest key path a hive holds, as on Windows: files with deeper paths
// are damaged, and such keys cannot be created.
constexpr size_t kMaxKeyDepth = 512;

struct TKey {
  using TValueList = std::vector<std::pair<std::string, TRegValue>>;

  std::string Name;
  std::vector<std::unique_ptr<TKey>> SubKeys;  // sorted by name

  TKey() = default;
  // Frees the subtree without recursion: a file may hold very deep trees.
  ~TKey();
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;

  // In order of creation.
  const TValueList& Values() const { return values_; }

  TKey* Find(std::string_view name) const;
  TKey* FindPath(const std::vector<std::string>& path);
  // The subkey `name`, added in its sorted place when missing.
  TKey* FindOrAdd(std::string_view name);
  const TRegValue* FindValue(std::string_view name) const;
  // True when the stored value changed.
  bool SetValue(const std::string& name, const TRegValue& value);
  bool RemoveValue(std::string_view name);
  bool RemoveSubKey(std::string_view name);
  void Clear();

 private:
  TValueList values_;
  std::map<std::string, size_t, TNameLess> valueIndex_;  // name -> place in values_
};

// The names of `path` between "\" separators, empty names skipped; empty
// optional when a name is not one a key may have (control characters, more
// than 255 bytes) or the path is deeper than kMaxKeyDepth.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);
std::string JoinKeyPath(const std::vector<std::string>& names);

// Fills `root` from `text`; false (with `root` in an unspecified state and the
// reason in `error`) when the text is not a hive.
bool Parse(std::string_view text, TKey& root, std::string* error = nullptr);
std::string Format(const TKey& root, THive hive);

// Reads the hive file into `root`. A missing file is an empty hive; false when
// the file cannot be read or is not a hive (the reason in `error`).
bool Load(const std::string& file, TKey& root, std::string* error = nullptr);

enum class TChange { None, Modified, Refused };

// Locks the hive against other writers, loads it, lets `change` work on it and,
// when it reports a modification, writes the file back atomically. True when
// `change` did not refuse and the file (if modified) was written.
bool Update(const std::string& file, THive hive, const std::function<TChange(TKey&)>& change);

void SetBeforeReplaceHook(void (*hook)());

}  // namespace sys::hive
