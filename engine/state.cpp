#include "engine/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "engine/errors.h"
#include "system/atomic_file.h"
#include "system/process.h"

namespace engine {

bool Volume::hdd() const {
  return (createFlags & 0x80u) != 0;
}
bool Volume::dynamic() const {
  return (createFlags & 0x800u) != 0;
}

Volume* State::FindVolume(uint64_t handle) {
  for (auto& v : volumes) {
    if (v.handle == handle) return &v;
  }
  return nullptr;
}

Volume* State::FindByLetter(char16_t letter) {
  if (letter == 0) return nullptr;
  for (auto& v : volumes) {
    if (v.letter == letter) return &v;
  }
  return nullptr;
}

AutoVolume* State::FindAuto(char16_t letter) {
  for (auto& a : autoVolumes) {
    if (a.letter == letter) return &a;
  }
  return nullptr;
}

bool State::IsSystemLetter(char16_t letter) const {
  for (char c : limits.systemLetters) {
    if (static_cast<char16_t>(c) == letter) return true;
  }
  return false;
}

void State::AddEvent(uint32_t type, uint64_t value) {
  events.push_back(Event{++eventSeq, type, value});
  if (events.size() > kEventsKept) events.erase(events.begin());
}

namespace {

// ---- Records: a tag, then key=value pairs; values are decimal numbers or
// quoted strings with \\, \" and \xNN escapes.

struct Record {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> fields;

  const std::string* Find(const char* key) const {
    for (const auto& f : fields) {
      if (f.first == key) return &f.second;
    }
    return nullptr;
  }
  uint64_t U64(const char* key, uint64_t fallback = 0) const {
    const std::string* v = Find(key);
    if (!v || v->empty()) return fallback;
    return std::strtoull(v->c_str(), nullptr, 10);
  }
  int64_t I64(const char* key, int64_t fallback = 0) const {
    const std::string* v = Find(key);
    if (!v || v->empty()) return fallback;
    return std::strtoll(v->c_str(), nullptr, 10);
  }
  uint32_t U32(const char* key, uint32_t fallback = 0) const {
    return static_cast<uint32_t>(U64(key, fallback));
  }
  std::string Str(const char* key) const {
    const std::string* v = Find(key);
    return v ? *v : std::string();
  }
  std::vector<std::string> All(const char* key) const {
    std::vector<std::string> out;
    for (const auto& f : fields) {
      if (f.first == key) out.push_back(f.second);
    }
    return out;
  }
};

class Writer {
 public:
  Writer& Tag(const char* tag) {
    if (!out_.empty()) out_ += '\n';
    out_ += tag;
    return *this;
  }
  Writer& Num(const char* key, uint64_t value) {
    out_ += ' ';
    out_ += key;
    out_ += '=';
    out_ += std::to_string(value);
    return *this;
  }
  Writer& Int(const char* key, int64_t value) {
    out_ += ' ';
    out_ += key;
    out_ += '=';
    out_ += std::to_string(value);
    return *this;
  }
  Writer& Str(const char* key, const std::string& value) {
    out_ += ' ';
    out_ += key;
    out_ += "=\"";
    for (unsigned char c : value) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\x%02X", c);
        out_ += esc;
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
    return *this;
  }
  std::string Finish() { return out_ + '\n'; }

 private:
  std::string out_;
};

bool ParseLine(const std::string& line, Record& rec) {
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && line[i] != ' ') ++i;
  rec.tag = line.substr(0, i);
  rec.fields.clear();
  while (i < n) {
    while (i < n && line[i] == ' ') ++i;
    if (i >= n) break;
    const size_t eq = line.find('=', i);
    if (eq == std::string::npos) return false;
    std::string key = line.substr(i, eq - i);
    i = eq + 1;
    std::string value;
    if (i < n && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          value += c;
          continue;
        }
        if (i >= n) return false;
        const char e = line[i++];
        if (e == 'x') {
          if (i + 2 > n) return false;
          const int hi = base::HexDigitValue(line[i]), lo = base::HexDigitValue(line[i + 1]);
          if (hi < 0 || lo < 0) return false;
          value += static_cast<char>(hi * 16 + lo);
          i += 2;
        } else if (e == '"' || e == '\\') {
          value += e;
        } else {
          return false;
        }
      }
      if (!closed) return false;
    } else {
      const size_t end = line.find(' ', i);
      value = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      for (char c : value) {
        if (!(c == '-' || base::IsAsciiDigit(c))) return false;
      }
      i = end == std::string::npos ? n : end;
    }
    rec.fields.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

constexpr const char* kHeader = "zeplo-state 1";

}  // namespace

std::string SerializeState(const State& s) {
  Writer w;
  w.Tag(kHeader);
  w.Tag("engine")
      .Num("generation", s.generation)
      .Num("next-handle", s.nextHandle)
      .Num("event-seq", s.eventSeq)
      .Str("boot-id", s.bootId)
      .Num("allow-standard-users", s.allowStandardUsers)
      .Num("installed", s.installed ? 1 : 0)
      .Str("inf", s.infPath)
      .Int("admin", s.adminOverride)
      .Str("busy", s.busyLetters);
  w.Tag("limits")
      .Num("memory-cap", s.limits.memoryCap)
      .Num("max-volumes", s.limits.maxVolumes)
      .Num("highest-numa", s.limits.highestNumaNode)
      .Str("system-letters", s.limits.systemLetters)
      .Num("fuse", s.limits.fuse ? 1 : 0);
  for (const auto& v : s.volumes) {
    w.Tag("volume")
        .Num("handle", v.handle)
        .Num("memory", v.memory ? 1 : 0)
        .Num("create-flags", v.createFlags)
        .Num("size", v.size)
        .Num("letter", v.letter)
        .Num("link-mode", v.linkMode)
        .Num("format", v.formatWord)
        .Num("compress", v.compress)
        .Str("label", v.label)
        .Str("file", v.file)
        .Num("offset", v.offset)
        .Str("image", v.image)
        .Num("image-format", v.imageFormat)
        .Num("mapped", v.contentMapped ? 1 : 0)
        .Num("numa", v.numaNode)
        .Num("properties", v.properties)
        .Num("flush", v.flushSeconds)
        .Num("flush-mode", v.flushMode)
        .Num("fuse-mounted", v.fuseMounted ? 1 : 0)
        .Int("fuse-pid", v.fusePid)
        .Str("mount-dir", v.mountDir)
        .Int("last-saved", v.lastSaved);
  }
  for (const auto& a : s.autoVolumes) {
    w.Tag("auto")
        .Num("letter", a.letter)
        .Num("r1", a.reserved1)
        .Num("r2", a.reserved2)
        .Num("flags", a.flags)
        .Num("numa", a.numaNode)
        .Num("options", a.options)
        .Num("size", a.size)
        .Num("format", a.formatWord)
        .Str("label", a.label)
        .Num("has-image", a.hasImage ? 1 : 0)
        .Str("image", a.image)
        .Num("image-mode", a.imageMode)
        .Num("interval", a.saveInterval);
    for (const auto& f : a.folders) w.Str("folder", f);
  }
  for (const auto& f : s.faults) {
    w.Tag("fault").Str("function", f.function).Num("code", f.code).Num("remaining", f.remaining);
  }
  for (const auto& e : s.events) {
    w.Tag("event").Num("seq", e.seq).Num("type", e.type).Num("value", e.value);
  }
  return w.Finish();
}

bool ParseState(const std::string& text, State& s) {
  s = State{};
  size_t pos = 0;
  bool first = true;
  Record r;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (!ParseLine(line, r)) return false;
    if (r.tag == "engine") {
      s.generation = r.U64("generation");
      s.nextHandle = r.U64("next-handle", State::kFirstHandle);
      s.eventSeq = r.U64("event-seq");
      s.bootId = r.Str("boot-id");
      s.allowStandardUsers = r.U32("allow-standard-users");
      s.installed = r.U64("installed", 1) != 0;
      s.infPath = r.Str("inf");
      s.adminOverride = static_cast<int>(r.I64("admin", -1));
      s.busyLetters = r.Str("busy");
    } else if (r.tag == "limits") {
      s.limits.memoryCap = r.U64("memory-cap");
      s.limits.maxVolumes = r.U32("max-volumes", 64);
      s.limits.highestNumaNode = r.U32("highest-numa");
      s.limits.systemLetters = r.Str("system-letters");
      s.limits.fuse = r.U64("fuse", 1) != 0;
    } else if (r.tag == "volume") {
      Volume v;
      v.handle = r.U64("handle");
      v.memory = r.U64("memory", 1) != 0;
      v.createFlags = r.U32("create-flags");
      v.size = r.U64("size");
      v.letter = static_cast<char16_t>(r.U64("letter"));
      v.linkMode = r.U32("link-mode");
      v.formatWord = r.U32("format");
      v.compress = r.U32("compress");
      v.label = r.Str("label");
      v.file = r.Str("file");
      v.offset = r.U64("offset");
      v.image = r.Str("image");
      v.imageFormat = r.U32("image-format");
      v.contentMapped = r.U64("mapped") != 0;
      v.numaNode = r.U32("numa");
      v.properties = r.U32("properties");
      v.flushSeconds = r.U32("flush");
      v.flushMode = r.U32("flush-mode");
      v.fuseMounted = r.U64("fuse-mounted") != 0;
      v.fusePid = static_cast<int>(r.I64("fuse-pid"));
      v.mountDir = r.Str("mount-dir");
      v.lastSaved = r.I64("last-saved");
      s.volumes.push_back(std::move(v));
    } else if (r.tag == "auto") {
      AutoVolume a;
      a.letter = static_cast<char16_t>(r.U64("letter"));
      a.reserved1 = r.U32("r1");
      a.reserved2 = r.U32("r2");
      a.flags = r.U32("flags");
      a.numaNode = r.U32("numa");
      a.options = r.U32("options");
      a.size = r.U64("size");
      a.formatWord = r.U32("format");
      a.label = r.Str("label");
      a.hasImage = r.U64("has-image") != 0;
      a.image = r.Str("image");
      a.imageMode = r.U32("image-mode");
      a.saveInterval = r.U32("interval");
      a.folders = r.All("folder");
      s.autoVolumes.push_back(std::move(a));
    } else if (r.tag == "fault") {
      s.faults.push_back(Fault{r.Str("function"), r.U32("code"), r.U32("remaining")});
    } else if (r.tag == "event") {
      s.events.push_back(Event{r.U64("seq"), r.U32("type"), r.U64("value")});
    }
    // Unknown tags come from a newer engine and are skipped.
  }
  return !first;
}

// ---- Locations

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string StripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string RootDir() {
  std::string root = Env("ZEPLO_ROOT");
  if (!root.empty()) return StripSlash(sys::AbsolutePath(root));
  if (::geteuid() == 0) return "/var/lib/zeplo";
  std::string state = Env("XDG_STATE_HOME");
  if (!state.empty() && state[0] == '/') return StripSlash(state) + "/zeplo";
  const std::string home = Env("HOME");
  if (!home.empty()) return StripSlash(home) + "/.local/state/zeplo";
  return "/tmp/zeplo-" + std::to_string(::geteuid());
}

std::string RamDir() {
  std::string dir = Env("ZEPLO_RAM_DIR");
  if (!dir.empty()) return StripSlash(sys::AbsolutePath(dir));
  return "/dev/shm/zeplo-" + std::to_string(::geteuid());
}

std::string DrivesDir() {
  std::string dir = Env("ZEPLO_DRIVES");
  if (!dir.empty()) return StripSlash(sys::AbsolutePath(dir));
  return RootDir() + "/drives";
}

std::string StatePath(const std::string& root) {
  return root + "/state";
}

std::string CurrentBootId() {
  std::string id = sys::ReadWholeFile("/proc/sys/kernel/random/boot_id").value_or("");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

namespace {

uint32_t HighestNumaNodeOfMachine() {
  const std::optional<std::string> file = sys::ReadWholeFile("/sys/devices/system/node/online");
  if (!file) return 0;
  const std::string& online = *file;
  // "0" or "0-3" or "0,2-5": the last number is the highest node.
  uint32_t highest = 0, current = 0;
  bool inNumber = false;
  for (char c : online) {
    if (base::IsAsciiDigit(c)) {
      current = current * 10 + static_cast<uint32_t>(c - '0');
      inNumber = true;
    } else {
      if (inNumber) highest = current;
      current = 0;
      inNumber = false;
    }
  }
  if (inNumber) highest = current;
  return highest;
}

State FreshState() {
  State s;
  s.bootId = CurrentBootId();
  // A system root admits administrators only; a user's own root admits its user.
  s.allowStandardUsers = ::geteuid() == 0 ? 0 : 1;
  s.limits.highestNumaNode = HighestNumaNodeOfMachine();
  return s;
}

// After a restart of the machine no volume is open any more.
void ForgetVolumesOfEarlierBoot(State& s, bool& changed) {
  const std::string boot = CurrentBootId();
  if (boot.empty() || boot == s.bootId) return;
  s.bootId = boot;
  for (const auto& v : s.volumes) {
    if (v.memory) ::unlink(v.file.c_str());
  }
  s.volumes.clear();
  s.busyLetters.clear();
  changed = true;
}

}  // namespace

Transaction::Transaction(bool exclusive) : root_(RootDir()), exclusive_(exclusive) {
  MakeDirs(root_, ::geteuid() == 0 ? 0755 : 0700);
  const std::string lockPath = root_ + "/lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) FailErrno("cannot open the engine lock", lockPath);
  lock_ = Fd(fd);
  while (::flock(lock_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) FailErrno("cannot lock", lockPath);
  }
  const std::optional<std::string> text = sys::ReadWholeFile(StatePath(root_));
  if (!text) {
    if (errno != ENOENT) FailErrno("cannot read the engine state", StatePath(root_));
    state_ = FreshState();
    dirty_ = true;
    return;
  }
  if (!ParseState(*text, state_)) {
    Fail(1392, "the engine state " + StatePath(root_) + " is damaged; zeploctl reset repairs it");
  }
  bool changed = false;
  ForgetVolumesOfEarlierBoot(state_, changed);
  if (changed) changed_ = true;
}

Transaction::~Transaction() = default;

void Transaction::Commit() {
  if (changed_) {
    state_.AddEvent(3, 0);
    changed_ = false;
    dirty_ = true;
  }
  if (!dirty_ || !exclusive_) return;
  ++state_.generation;
  if (!sys::WriteFileAtomically(StatePath(root_), SerializeState(state_), 0644)) {
    FailErrno("cannot replace", StatePath(root_));
  }
  dirty_ = false;
}

bool PeekState(const std::string& root, State& state) {
  const std::optional<std::string> text = sys::ReadWholeFile(StatePath(root));
  return text && ParseState(*text, state);
}

VolumeLock::VolumeLock(const std::string& root, uint64_t handle) {
  const std::string path = root + "/volume-" + std::to_string(handle) + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailErrno("cannot open the volume lock", path);
  fd_ = Fd(fd);
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) FailErrno("cannot lock", path);
  }
}

void VolumeLock::Remove(const std::string& root, uint64_t handle) {
  ::unlink((root + "/volume-" + std::to_string(handle) + ".lock").c_str());
}

}  // namespace engine
