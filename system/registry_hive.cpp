#include "system/registry_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/ascii.h"
#include "system/atomic_file.h"
#include "system/folders.h"

namespace sys::hive {
namespace {

constexpr std::string_view kMagic = "QUORLYN-REGISTRY 1";
constexpr size_t kMaxKeyNameLength = 255;

void (*gBeforeReplaceHook)() = nullptr;

bool LessName(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(base::ToAsciiUpper(x)) <
           static_cast<unsigned char>(base::ToAsciiUpper(y));
  });
}

void AppendQuoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Reads a quoted text at the start of `s` and removes it from `s`.
bool ParseQuoted(std::string_view& s, std::string& text) {
  if (s.empty() || s[0] != '"') return false;
  text.clear();
  size_t i = 1;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') {
      s.remove_prefix(i);
      return true;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    if (i >= s.size()) return false;
    char e = s[i++];
    switch (e) {
      case '\\':
        text += '\\';
        break;
      case '"':
        text += '"';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'x': {
        if (i + 2 > s.size()) return false;
        int hi = base::HexDigitValue(s[i]), lo = base::HexDigitValue(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        text += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool ParseHexNumber(std::string_view s, size_t maxDigits, uint64_t& value) {
  if (s.empty() || s.size() > maxDigits) return false;
  value = 0;
  for (char c : s) {
    int d = base::HexDigitValue(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

bool ParseData(std::string_view s, TRegValue& value) {
  value = TRegValue();
  if (!s.empty() && s[0] == '"') {
    value.Type = REG_SZ;
    return ParseQuoted(s, value.Text) && s.empty();
  }
  auto take = [&s](std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
  };
  if (take("expand:")) {
    value.Type = REG_EXPAND_SZ;
    return ParseQuoted(s, value.Text) && s.empty();
  }
  if (take("dword:")) {
    value.Type = REG_DWORD;
    return ParseHexNumber(s, 8, value.Number);
  }
  if (take("qword:")) {
    value.Type = REG_QWORD;
    return ParseHexNumber(s, 16, value.Number);
  }
  if (take("hex:")) {
    value.Type = REG_BINARY;
    while (!s.empty()) {
      uint64_t byte = 0;
      if (s.size() < 2 || !ParseHexNumber(s.substr(0, 2), 2, byte)) return false;
      value.Bytes.push_back(static_cast<uint8_t>(byte));
      s.remove_prefix(2);
      if (!s.empty()) {
        if (s[0] != ',' || s.size() == 1) return false;
        s.remove_prefix(1);
      }
    }
    return true;
  }
  return false;
}

void AppendData(std::string& out, const TRegValue& value) {
  char number[24];
  switch (value.Type) {
    case REG_SZ:
      AppendQuoted(out, value.Text);
      break;
    case REG_EXPAND_SZ:
      out += "expand:";
      AppendQuoted(out, value.Text);
      break;
    case REG_DWORD:
      std::snprintf(number, sizeof number, "dword:%08x", static_cast<uint32_t>(value.Number));
      out += number;
      break;
    case REG_QWORD:
      std::snprintf(number, sizeof number, "qword:%016llx",
                    static_cast<unsigned long long>(value.Number));
      out += number;
      break;
    default: {
      out += "hex:";
      for (size_t i = 0; i < value.Bytes.size(); ++i) {
        std::snprintf(number, sizeof number, i ? ",%02x" : "%02x", value.Bytes[i]);
        out += number;
      }
    }
  }
}

void FormatKey(std::string& out, const TKey& key, std::vector<std::string>& path) {
  if (!path.empty() || !key.Values.empty()) {
    out += "\n[" + JoinKeyPath(path) + "]\n";
    for (const auto& [name, value] : key.Values) {
      if (name.empty()) {
        out += '@';
      } else {
        AppendQuoted(out, name);
      }
      out += '=';
      AppendData(out, value);
      out += '\n';
    }
  }
  for (const auto& sub : key.SubKeys) {
    path.push_back(sub->Name);
    FormatKey(out, *sub, path);
    path.pop_back();
  }
}

// Holds an exclusive lock on the hive's lock file for its lifetime.
class THiveLock {
 public:
  explicit THiveLock(const std::string& file, unsigned mode) {
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~THiveLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  THiveLock(const THiveLock&) = delete;
  THiveLock& operator=(const THiveLock&) = delete;
  bool Locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return base::SameTextAscii(a, b);
}

TKey* TKey::Find(std::string_view name) const {
  for (const auto& sub : SubKeys)
    if (SameName(sub->Name, name)) return sub.get();
  return nullptr;
}

TKey* TKey::FindPath(const std::vector<std::string>& path) {
  TKey* key = this;
  for (const std::string& name : path) {
    key = key->Find(name);
    if (!key) return nullptr;
  }
  return key;
}

TKey* TKey::FindOrAdd(std::string_view name) {
  if (TKey* existing = Find(name)) return existing;
  auto where = std::lower_bound(
      SubKeys.begin(), SubKeys.end(), name,
      [](const std::unique_ptr<TKey>& k, std::string_view n) { return LessName(k->Name, n); });
  auto key = std::make_unique<TKey>();
  key->Name = std::string(name);
  return SubKeys.insert(where, std::move(key))->get();
}

const TRegValue* TKey::FindValue(std::string_view name) const {
  for (const auto& [n, v] : Values)
    if (SameName(n, name)) return &v;
  return nullptr;
}

bool TKey::SetValue(const std::string& name, const TRegValue& value) {
  for (auto& [n, v] : Values) {
    if (!SameName(n, name)) continue;
    if (v == value) return false;
    v = value;
    return true;
  }
  Values.emplace_back(name, value);
  return true;
}

bool TKey::RemoveValue(std::string_view name) {
  auto it = std::find_if(Values.begin(), Values.end(),
                         [name](const auto& entry) { return SameName(entry.first, name); });
  if (it == Values.end()) return false;
  Values.erase(it);
  return true;
}

bool TKey::RemoveSubKey(std::string_view name) {
  auto it = std::find_if(SubKeys.begin(), SubKeys.end(),
                         [name](const auto& k) { return SameName(k->Name, name); });
  if (it == SubKeys.end()) return false;
  SubKeys.erase(it);
  return true;
}

std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (!name.empty()) {
      if (name.size() > kMaxKeyNameLength) return std::nullopt;
      for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
      names.emplace_back(name);
    }
    start = end + 1;
  }
  return names;
}

std::string JoinKeyPath(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) {
    if (!path.empty()) path += '\\';
    path += name;
  }
  return path;
}

bool Parse(std::string_view text, TKey& root) {
  root.Values.clear();
  root.SubKeys.clear();
  if (text.empty()) return true;  // a hive that was never written to
  TKey* current = nullptr;
  bool first = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return false;
      auto names = SplitKeyPath(line.substr(1, line.size() - 2));
      if (!names) return false;
      current = &root;
      for (const std::string& name : *names) current = current->FindOrAdd(name);
      continue;
    }
    if (!current) return false;
    std::string name;
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else if (!ParseQuoted(line, name)) {
      return false;
    }
    if (line.empty() || line[0] != '=') return false;
    line.remove_prefix(1);
    TRegValue value;
    if (!ParseData(line, value)) return false;
    current->SetValue(name, value);
  }
  return !first;
}

std::string Format(const TKey& root, THive hive) {
  std::string out(kMagic);
  out += hive == HKEY_LOCAL_MACHINE ? "\n; HKEY_LOCAL_MACHINE\n" : "\n; HKEY_CURRENT_USER\n";
  std::vector<std::string> path;
  FormatKey(out, root, path);
  return out;
}

bool Load(const std::string& file, TKey& root) {
  std::optional<std::string> text = ReadWholeFile(file);
  if (!text) {
    if (errno != ENOENT) return false;
    root.Values.clear();
    root.SubKeys.clear();
    return true;
  }
  return Parse(*text, root);
}

bool Update(const std::string& file, THive hive, const std::function<TChange(TKey&)>& change) {
  // The machine hive is readable by every user; a user's hive by the user only.
  unsigned mode = hive == HKEY_LOCAL_MACHINE ? 0644 : 0600;
  size_t slash = file.find_last_of('/');
  if (slash != std::string::npos && slash > 0 &&
      !ForceDirectories(file.substr(0, slash), hive == HKEY_LOCAL_MACHINE ? 0755 : 0700))
    return false;
  THiveLock lock(file, mode);
  if (!lock.Locked()) return false;
  TKey root;
  // A file that is there but unreadable or damaged is never overwritten.
  if (!Load(file, root)) return false;
  switch (change(root)) {
    case TChange::Refused:
      return false;
    case TChange::None:
      return true;
    case TChange::Modified:
      break;
  }
  return WriteFileAtomically(file, Format(root, hive), mode, gBeforeReplaceHook);
}

void SetBeforeReplaceHook(void (*hook)()) {
  gBeforeReplaceHook = hook;
}

}  // namespace sys::hive
