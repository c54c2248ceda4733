/*
 * Keeps a registry hive as a tree of TKey objects in memory and as line-based text on disk, and
 * converts between the two. Load reads and parses a file; Update runs the whole write cycle, in
 * which it takes a lock, loads, lets a callback change the tree, then formats it and replaces the
 * file. Subkeys stay sorted by name for binary search, while values keep their order of insertion
 * beside an index from name to position. Parse must accept whatever Format writes, so the escapes
 * and data prefixes of both sides have to change together.
 */
#include "system/registry_hive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "system/atomic_file.h"
#include "system/file_lock.h"
#include "system/folders.h"

namespace sys::hive {
namespace {

// Parse refuses a file whose first line differs, and Update then refuses to write it, so changing
// this text shuts out existing hives.
constexpr std::string_view kMagic = "QUORLYN-REGISTRY 1";
// Counted in bytes, not characters.
constexpr size_t kMaxKeyNameLength = 255;

void (*gBeforeReplaceHook)() = nullptr;

// The file is read line by line, so a line break inside a text must be escaped. Bytes from 0x80 up
// pass unchanged, which keeps UTF-8 readable.
void AppendQuoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the control character test
    // and index kHex below its start.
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
          // The byte 0x1b becomes \x1b: the high half is 1, the low half 11, which is 'b'.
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
      // What follows the closing quote is left to the caller: "a"=dword:1 leaves =dword:1.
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
        // Exactly two digits belong to the escape; \x1b gives 1 * 16 + 11 = 27.
        if (i + 2 > s.size()) return false;
        int hi = base::HexDigitValue(s[i]), lo = base::HexDigitValue(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        text += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        // An unknown escape fails the whole parse rather than being dropped, so the next write
        // cannot silently lose it.
        return false;
    }
  }
  return false;
}

bool ParseHexNumber(std::string_view s, size_t maxDigits, uint64_t& value) {
  // The digit limit is what keeps the number in range: 16 hex digits fill the 64 bits, 8 fill a
  // REG_DWORD.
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
    // The closing quote must end the line; trailing text makes the data invalid.
    return ParseQuoted(s, value.Text) && s.empty();
  }
  // Removes the prefix only when it matches, so the prefixes can be tried one after another on the
  // same text.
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
    // Bytes are two digits each, separated by single commas: "01,ff" gives 1 and 255. Nothing
    // after the prefix is a valid value without bytes.
    while (!s.empty()) {
      uint64_t byte = 0;
      if (s.size() < 2 || !ParseHexNumber(s.substr(0, 2), 2, byte)) return false;
      value.Bytes.push_back(static_cast<uint8_t>(byte));
      s.remove_prefix(2);
      if (!s.empty()) {
        // A comma promises another byte, so "01," is refused.
        if (s[0] != ',' || s.size() == 1) return false;
        s.remove_prefix(1);
      }
    }
    return true;
  }
  return false;
}

void AppendData(std::string& out, const TRegValue& value) {
  // The longest content is "qword:" with 16 digits and the terminating zero, 23 characters.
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
    // Takes REG_BINARY and any type without a form of its own, which would read back as
    // REG_BINARY; TRegistry::WriteValue lets no such type through.
    default: {
      out += "hex:";
      for (size_t i = 0; i < value.Bytes.size(); ++i) {
        std::snprintf(number, sizeof number, i ? ",%02x" : "%02x", value.Bytes[i]);
        out += number;
      }
    }
  }
}

void FormatValues(std::string& out, const TKey& key) {
  for (const auto& [name, value] : key.Values()) {
    // The unnamed value is written as a bare @. A value really named "@" is quoted, so the two
    // stay apart.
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

// Depth first with a stack of its own: the tree's depth is the file's to
// choose, the call stack's is not.
void FormatTree(std::string& out, const TKey& root) {
  // "[]" is an empty path, which Parse reads as the root. It is needed because a value line before
  // any key header is an error.
  if (!root.Values().empty()) {
    out += "\n[]\n";
    FormatValues(out, root);
  }
  struct TFrame {
    const TKey* key;
    size_t next;  // the subkey to visit next
  };
  std::vector<TFrame> stack{{&root, 0}};
  std::vector<std::string> path;
  while (!stack.empty()) {
    TFrame& top = stack.back();
    if (top.next == top.key->SubKeys.size()) {
      stack.pop_back();
      // The root's frame has no name in `path`, so `path` is already empty when that frame is
      // removed.
      if (!path.empty()) path.pop_back();
      continue;
    }
    const TKey& sub = *top.key->SubKeys[top.next++];
    path.push_back(sub.Name);
    // Keys without values get their header too; otherwise an empty key would vanish on the next
    // load.
    out += "\n[" + JoinKeyPath(path) + "]\n";
    FormatValues(out, sub);
    // May move the frames, so `top` must not be used after this. `sub` belongs to the tree and
    // stays valid.
    stack.push_back({&sub, 0});
  }
}

// Keys met while parsing, by parent and name. Parsing appends new subkeys
// unsorted and sorts every list once at the end, so that a file whose keys
// come in any order parses in n log n.
class TParseIndex {
 public:
  // Headers that differ only in ASCII case, such as [Software] and [SOFTWARE], lead to one key,
  // which keeps the first spelling.
  TKey* FindOrAppend(TKey* parent, const std::string& name) {
    auto it = keys_.find(TEntry{parent, name});
    if (it != keys_.end()) return it->second;
    auto key = std::make_unique<TKey>();
    key->Name = name;
    TKey* added = parent->SubKeys.emplace_back(std::move(key)).get();
    // The entry must view the key's own Name, as the caller's string soon goes away. Each key is a
    // separate heap object, so it stays put while SubKeys grows or is sorted.
    keys_.emplace(TEntry{parent, added->Name}, added);
    return added;
  }

 private:
  struct TEntry {
    const TKey* parent;
    std::string_view name;  // the key's own Name, which stays put
  };
  struct TEntryLess {
    bool operator()(const TEntry& a, const TEntry& b) const {
      // std::less orders unrelated pointers consistently, which the built-in < does not promise.
      if (a.parent != b.parent) return std::less<const TKey*>()(a.parent, b.parent);
      return LessName(a.name, b.name);
    }
  };
  std::map<TEntry, TKey*, TEntryLess> keys_;
};

// Must run before the tree is searched: Find, FindOrAdd and RemoveSubKey use binary search and
// would miss keys in an unsorted list.
void SortSubKeys(TKey& root) {
  std::vector<TKey*> pending{&root};
  while (!pending.empty()) {
    TKey* key = pending.back();
    pending.pop_back();
    std::sort(key->SubKeys.begin(), key->SubKeys.end(),
              [](const auto& a, const auto& b) { return LessName(a->Name, b->Name); });
    for (const auto& sub : key->SubKeys) pending.push_back(sub.get());
  }
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return base::SameTextAscii(a, b);
}

// Has to treat as equal exactly the names that SameName does, since lookups find the place with
// this order and confirm it with SameName.
bool LessName(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(base::ToAsciiUpper(x)) <
           static_cast<unsigned char>(base::ToAsciiUpper(y));
  });
}

TKey::~TKey() {
  // Each key taken off the list gives its subkeys to the list first, so no
  // destructor below this one has anything left to free but its own data.
  std::vector<std::unique_ptr<TKey>> pending = std::move(SubKeys);
  while (!pending.empty()) {
    std::unique_ptr<TKey> key = std::move(pending.back());
    pending.pop_back();
    for (auto& sub : key->SubKeys) pending.push_back(std::move(sub));
    key->SubKeys.clear();
  }
}

namespace {
// Gives the first subkey not ordered before `name`: the match if there is one, otherwise the place
// to insert. It may be the end or a different key, so callers check.
auto SubKeyPlace(const std::vector<std::unique_ptr<TKey>>& subKeys, std::string_view name) {
  return std::lower_bound(
      subKeys.begin(), subKeys.end(), name,
      [](const std::unique_ptr<TKey>& k, std::string_view n) { return LessName(k->Name, n); });
}
}  // namespace

TKey* TKey::Find(std::string_view name) const {
  auto it = SubKeyPlace(SubKeys, name);
  return it != SubKeys.end() && SameName((*it)->Name, name) ? it->get() : nullptr;
}

// An empty path gives this key itself. The result is owned by the tree and lasts until that key is
// removed.
TKey* TKey::FindPath(const std::vector<std::string>& path) {
  TKey* key = this;
  for (const std::string& name : path) {
    key = key->Find(name);
    if (!key) return nullptr;
  }
  return key;
}

TKey* TKey::FindOrAdd(std::string_view name) {
  auto where = SubKeyPlace(SubKeys, name);
  if (where != SubKeys.end() && SameName((*where)->Name, name)) return where->get();
  auto key = std::make_unique<TKey>();
  key->Name = std::string(name);
  // Inserting at the place found keeps the list sorted.
  return SubKeys.insert(where, std::move(key))->get();
}

const TRegValue* TKey::FindValue(std::string_view name) const {
  auto it = valueIndex_.find(name);
  // Points into values_, so a later change to the key's values may invalidate it.
  return it == valueIndex_.end() ? nullptr : &values_[it->second].second;
}

bool TKey::SetValue(const std::string& name, const TRegValue& value) {
  // The position offered is the one emplace_back fills next. For a name already present the index
  // stays as it is, and the value keeps its place and spelling.
  auto [it, added] = valueIndex_.try_emplace(name, values_.size());
  if (added) {
    values_.emplace_back(name, value);
    return true;
  }
  TRegValue& stored = values_[it->second].second;
  // Tells the caller that nothing changed, so that the file need not be written.
  if (stored == value) return false;
  stored = value;
  return true;
}

bool TKey::RemoveValue(std::string_view name) {
  auto it = valueIndex_.find(name);
  if (it == valueIndex_.end()) return false;
  // Copied out because erasing the index entry invalidates `it`.
  const size_t place = it->second;
  valueIndex_.erase(it);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
  // Later values have moved up by one. After removing position 1 of 0 to 3, the entries for 2 and
  // 3 become 1 and 2.
  for (auto& entry : valueIndex_)
    if (entry.second > place) --entry.second;
  return true;
}

bool TKey::RemoveSubKey(std::string_view name) {
  auto it = SubKeyPlace(SubKeys, name);
  if (it == SubKeys.end() || !SameName((*it)->Name, name)) return false;
  SubKeys.erase(it);
  return true;
}

void TKey::Clear() {
  values_.clear();
  valueIndex_.clear();
  // Through a temporary so that the iterative destructor frees the subtree.
  TKey gone;
  gone.SubKeys = std::move(SubKeys);
  SubKeys.clear();
}

// Empty pieces are skipped, so "\A\\B\" gives A and B, and "" gives an empty list, the root. No
// result at all means an invalid path.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (!name.empty()) {
      if (name.size() > kMaxKeyNameLength) return std::nullopt;
      // Key names are written to header lines without escaping, so a line break in one would
      // corrupt the file.
      for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
      if (names.size() == kMaxKeyDepth) return std::nullopt;
      names.emplace_back(name);
    }
    // After the last piece `end` is the path's size, so this steps beyond it and ends the loop.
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

bool Parse(std::string_view text, TKey& root, std::string* error) {
  root.Clear();
  if (text.empty()) return true;  // a hive that was never written to
  size_t lineNumber = 0;
  auto fail = [&](const char* reason) {
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + reason;
    return false;
  };
  TParseIndex index;
  TKey* current = nullptr;
  bool first = true;
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Accepts files saved with CR LF line ends. Spaces at the end of a quoted text are kept, as
    // the closing quote comes after them.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (first) {
      if (line != kMagic) return fail("not a registry hive");
      first = false;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Also refuses a lone "[", so the line has at least two characters when 2 is subtracted
      // below.
      if (line.back() != ']') return fail("unterminated key path");
      auto names = SplitKeyPath(line.substr(1, line.size() - 2));
      if (!names) return fail("key path too deep or with an invalid key name");
      current = &root;
      // A header creates the parents it names, so they need no headers of their own.
      for (const std::string& name : *names) current = index.FindOrAppend(current, name);
      continue;
    }
    if (!current) return fail("value outside a key");
    std::string name;
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else if (!ParseQuoted(line, name)) {
      return fail("invalid value name");
    }
    if (line.empty() || line[0] != '=') return fail("value without data");
    line.remove_prefix(1);
    TRegValue value;
    if (!ParseData(line, value)) return fail("invalid value data");
    // When a name is repeated within a key, the last data wins at the first one's position.
    current->SetValue(name, value);
  }
  if (first) return fail("not a registry hive");
  SortSubKeys(root);
  return true;
}

std::string Format(const TKey& root, THive hive) {
  std::string out(kMagic);
  // For human readers only: Parse skips lines that start with ';', and others added by hand are
  // lost at the next write.
  out += hive == HKEY_LOCAL_MACHINE ? "\n; HKEY_LOCAL_MACHINE\n" : "\n; HKEY_CURRENT_USER\n";
  FormatTree(out, root);
  return out;
}

bool Load(const std::string& file, TKey& root, std::string* error) {
  std::optional<std::string> text = ReadWholeFile(file);
  if (!text) {
    // Only a missing file counts as an empty hive. Any other error must fail, or Update would
    // replace a file it could not read.
    if (errno != ENOENT) {
      if (error) *error = std::strerror(errno);
      return false;
    }
    root.Clear();
    return true;
  }
  return Parse(*text, root, error);
}

bool Update(const std::string& file, THive hive, const std::function<TChange(TKey&)>& change) {
  // The machine hive is readable by every user; a user's hive by the user only.
  unsigned mode = hive == HKEY_LOCAL_MACHINE ? 0644 : 0600;
  // The folder has to exist before the lock is taken, since the lock file lies in it.
  size_t slash = file.find_last_of('/');
  if (slash != std::string::npos && slash > 0 &&
      !ForceDirectories(file.substr(0, slash), hive == HKEY_LOCAL_MACHINE ? 0755 : 0700))
    return false;
  // Writers hold the lock for a moment: a longer wait means it is stuck.
  TFileLock lock(file + ".lock", true, 30);
  // Held until return, so no other writer can load between this load and the replacement. The lock
  // has its own file because the rename puts a new file in the hive's place.
  if (!lock.Locked()) {
    errno = lock.Error();
    return false;
  }
  TKey root;
  // A file that is there but unreadable or damaged is never overwritten.
  if (!Load(file, root)) return false;
  // Refused reports failure and None success, both without touching the file.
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
  // One hook serves every hive in the process; null, the initial state, means none.
  gBeforeReplaceHook = hook;
}

}  // namespace sys::hive
