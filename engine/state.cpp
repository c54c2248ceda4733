#include "engine/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "base/ascii.h"
#include "engine/checksums.h"
#include "engine/copy_back.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/formats.h"
#include "engine/include/zeplo.h"
#include "system/atomic_file.h"
#include "system/process.h"

namespace engine {

bool Volume::hdd() const {
  return (createFlags & 0x80u) != 0;
}
bool Volume::dynamic() const {
  return (createFlags & 0x800u) != 0;
}

const Volume* State::FindVolume(uint64_t handle) const {
  for (const auto& v : volumes) {
    if (v.handle == handle) return &v;
  }
  return nullptr;
}

const Volume* State::FindByLetter(char16_t letter) const {
  if (letter == 0) return nullptr;
  for (const auto& v : volumes) {
    if (v.letter == letter) return &v;
  }
  return nullptr;
}

Volume* State::FindVolume(uint64_t handle) {
  return const_cast<Volume*>(std::as_const(*this).FindVolume(handle));
}

Volume* State::FindByLetter(char16_t letter) {
  return const_cast<Volume*>(std::as_const(*this).FindByLetter(letter));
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

bool State::IsDiscarded(const std::string& file) const {
  for (const auto& d : discards) {
    if (d.file == file) return true;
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
constexpr const char* kChecksumTag = "checksum";

// ---- The fields of each record, listed once: the writer and the reader both
// walk these tables, so a field cannot be saved without being loaded. A field
// missing from a record keeps the value of a fresh record.

template <typename R>
using FieldMember = std::variant<bool R::*, char16_t R::*, int R::*, uint32_t R::*, int64_t R::*,
                                 uint64_t R::*, std::string R::*, std::vector<std::string> R::*>;

template <typename R>
struct Field {
  const char* key;
  FieldMember<R> member;
};

const Field<State> kEngineFields[] = {
    {"generation", &State::generation},    {"next-handle", &State::nextHandle},
    {"event-seq", &State::eventSeq},       {"boot-id", &State::bootId},
    {"boot-mounted", &State::bootMounted}, {"allow-standard-users", &State::allowStandardUsers},
    {"installed", &State::installed},      {"inf", &State::infPath},
    {"admin", &State::adminOverride},      {"busy", &State::busyLetters},
};

const Field<Limits> kLimitsFields[] = {
    {"memory-cap", &Limits::memoryCap},
    {"max-volumes", &Limits::maxVolumes},
    {"highest-numa", &Limits::highestNumaNode},
    {"system-letters", &Limits::systemLetters},
    {"fuse", &Limits::fuse},
};

const Field<Volume> kVolumeFields[] = {
    {"handle", &Volume::handle},
    {"memory", &Volume::memory},
    {"create-flags", &Volume::createFlags},
    {"size", &Volume::size},
    {"letter", &Volume::letter},
    {"link-mode", &Volume::linkMode},
    {"format", &Volume::formatWord},
    {"compress", &Volume::compress},
    {"label", &Volume::label},
    {"file", &Volume::file},
    {"offset", &Volume::offset},
    {"image", &Volume::image},
    {"image-format", &Volume::imageFormat},
    {"mapped", &Volume::contentMapped},
    {"numa", &Volume::numaNode},
    {"properties", &Volume::properties},
    {"flush", &Volume::flushSeconds},
    {"flush-mode", &Volume::flushMode},
    {"fuse-mounted", &Volume::fuseMounted},
    {"fuse-pid", &Volume::fusePid},
    {"fuse-start", &Volume::fuseStart},
    {"mount-dir", &Volume::mountDir},
    {"device", &Volume::device},
    {"last-saved", &Volume::lastSaved},
    {"gc-freed-pages", &Volume::gcFreedPages},
    {"gc-passes", &Volume::gcPasses},
    {"image-owner", &Volume::imageOwner},
    {"disk-owner", &Volume::diskOwner},
    {"file-device", &Volume::fileDevice},
    {"file-inode", &Volume::fileInode},
    {"image-device", &Volume::imageDevice},
    {"image-inode", &Volume::imageInode},
    {"landing-device", &Volume::landingDevice},
    {"landing-inode", &Volume::landingInode},
    {"creator-pid", &Volume::creatorPid},
    {"creator-start", &Volume::creatorStart},
    {"resizing-to", &Volume::resizingTo},
    {"lost-writes", &Volume::lostWrites},
};

const Field<AutoVolume> kAutoVolumeFields[] = {
    {"letter", &AutoVolume::letter},
    {"r1", &AutoVolume::reserved1},
    {"r2", &AutoVolume::reserved2},
    {"flags", &AutoVolume::flags},
    {"numa", &AutoVolume::numaNode},
    {"options", &AutoVolume::options},
    {"size", &AutoVolume::size},
    {"format", &AutoVolume::formatWord},
    {"label", &AutoVolume::label},
    {"has-image", &AutoVolume::hasImage},
    {"image", &AutoVolume::image},
    {"image-mode", &AutoVolume::imageMode},
    {"interval", &AutoVolume::saveInterval},
    {"owner", &AutoVolume::owner},
    {"folder", &AutoVolume::folders},  // one pair per folder, last on the line
};

const Field<Fault> kFaultFields[] = {
    {"function", &Fault::function},
    {"code", &Fault::code},
    {"remaining", &Fault::remaining},
};

const Field<DiscardedFile> kDiscardFields[] = {
    {"file", &DiscardedFile::file},
};

const Field<Event> kEventFields[] = {
    {"seq", &Event::seq},
    {"type", &Event::type},
    {"value", &Event::value},
};

void WriteValue(Writer& w, const char* key, bool value) {
  w.Num(key, value ? 1 : 0);
}
void WriteValue(Writer& w, const char* key, char16_t value) {
  w.Num(key, value);
}
void WriteValue(Writer& w, const char* key, uint32_t value) {
  w.Num(key, value);
}
void WriteValue(Writer& w, const char* key, uint64_t value) {
  w.Num(key, value);
}
void WriteValue(Writer& w, const char* key, int value) {
  w.Int(key, value);
}
void WriteValue(Writer& w, const char* key, int64_t value) {
  w.Int(key, value);
}
void WriteValue(Writer& w, const char* key, const std::string& value) {
  w.Str(key, value);
}
void WriteValue(Writer& w, const char* key, const std::vector<std::string>& values) {
  for (const auto& value : values) w.Str(key, value);
}

template <typename R, size_t N>
void WriteRecord(Writer& w, const char* tag, const R& record, const Field<R> (&fields)[N]) {
  w.Tag(tag);
  for (const Field<R>& f : fields) {
    std::visit([&](auto member) { WriteValue(w, f.key, record.*member); }, f.member);
  }
}

// Numbers: an empty value counts as missing.
void ReadValue(const Record& r, const char* key, bool& out) {
  out = r.U64(key, out ? 1 : 0) != 0;
}
void ReadValue(const Record& r, const char* key, char16_t& out) {
  out = static_cast<char16_t>(r.U64(key, out));
}
void ReadValue(const Record& r, const char* key, uint32_t& out) {
  out = r.U32(key, out);
}
void ReadValue(const Record& r, const char* key, uint64_t& out) {
  out = r.U64(key, out);
}
void ReadValue(const Record& r, const char* key, int& out) {
  out = static_cast<int>(r.I64(key, out));
}
void ReadValue(const Record& r, const char* key, int64_t& out) {
  out = r.I64(key, out);
}
void ReadValue(const Record& r, const char* key, std::string& out) {
  if (const std::string* value = r.Find(key)) out = *value;
}
void ReadValue(const Record& r, const char* key, std::vector<std::string>& out) {
  out = r.All(key);
}

template <typename R, size_t N>
void ReadRecord(const Record& r, R& record, const Field<R> (&fields)[N]) {
  for (const Field<R>& f : fields) {
    std::visit([&](auto member) { ReadValue(r, f.key, record.*member); }, f.member);
  }
}

template <typename R, size_t N>
R ReadFreshRecord(const Record& r, const Field<R> (&fields)[N]) {
  R record;
  ReadRecord(r, record, fields);
  return record;
}

}  // namespace

std::string SerializeState(const State& s) {
  Writer w;
  WriteRecord(w, "engine", s, kEngineFields);
  WriteRecord(w, "limits", s.limits, kLimitsFields);
  for (const auto& v : s.volumes) WriteRecord(w, "volume", v, kVolumeFields);
  for (const auto& a : s.autoVolumes) WriteRecord(w, "auto", a, kAutoVolumeFields);
  for (const auto& f : s.faults) WriteRecord(w, "fault", f, kFaultFields);
  for (const auto& d : s.discards) WriteRecord(w, "discard", d, kDiscardFields);
  for (const auto& e : s.events) WriteRecord(w, "event", e, kEventFields);
  const std::string records = w.Finish();
  // The checksum comes first, so that a file cut short cannot pass for one
  // of an older engine.
  return std::string(kHeader) + "\n" + kChecksumTag +
         " crc32=" + std::to_string(Crc32(records.data(), records.size())) + "\n" + records;
}

namespace {

// Reads one record into the state; false for a tag it does not know.
bool ReadStateRecord(const Record& r, State& s) {
  if (r.tag == "engine") {
    ReadRecord(r, s, kEngineFields);
  } else if (r.tag == "limits") {
    ReadRecord(r, s.limits, kLimitsFields);
  } else if (r.tag == "volume") {
    s.volumes.push_back(ReadFreshRecord(r, kVolumeFields));
  } else if (r.tag == "auto") {
    s.autoVolumes.push_back(ReadFreshRecord(r, kAutoVolumeFields));
  } else if (r.tag == "fault") {
    s.faults.push_back(ReadFreshRecord(r, kFaultFields));
  } else if (r.tag == "discard") {
    s.discards.push_back(ReadFreshRecord(r, kDiscardFields));
  } else if (r.tag == "event") {
    s.events.push_back(ReadFreshRecord(r, kEventFields));
  } else {
    return false;
  }
  return true;
}

// The lines of `text` from `pos` on, each without its newline.
std::vector<std::string> LinesFrom(const std::string& text, size_t pos) {
  std::vector<std::string> lines;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace

bool ParseState(const std::string& text, State& s, bool* checksummed) {
  s = State{};
  if (checksummed) *checksummed = false;
  const size_t headerEnd = text.find('\n');
  if (text.compare(0, headerEnd, kHeader) != 0) return false;
  if (headerEnd == std::string::npos) return true;
  size_t pos = headerEnd + 1;
  Record r;
  bool checked = false;
  const size_t firstEnd = text.find('\n', pos);
  const std::string first =
      text.substr(pos, firstEnd == std::string::npos ? firstEnd : firstEnd - pos);
  if (first.empty() && firstEnd == std::string::npos) return true;
  if (!ParseLine(first, r)) return false;
  if (r.tag == kChecksumTag) {
    const std::string* crc = r.Find("crc32");
    if (firstEnd == std::string::npos || !crc || crc->empty() || crc->size() > 10) return false;
    const std::string records = text.substr(firstEnd + 1);
    if (r.U64("crc32") != Crc32(records.data(), records.size())) return false;
    checked = true;
    if (checksummed) *checksummed = true;
    pos = firstEnd + 1;
  } else {
    // A file of an older engine opens with its engine record (a test's
    // hand-made one with another record); anything else is damage.
    State probe;
    if (!ReadStateRecord(r, probe)) return false;
  }
  for (const std::string& line : LinesFrom(text, pos)) {
    if (line.empty()) continue;
    if (!ParseLine(line, r)) return false;
    // Under a checksum every line is one this engine wrote; without one,
    // unknown tags come from a newer engine and are skipped.
    if (!ReadStateRecord(r, s) && checked) return false;
  }
  return true;
}

State ReadableRecordsOf(const std::string& text, State s) {
  Record r;
  for (const std::string& line : LinesFrom(text, 0)) {
    if (ParseLine(line, r)) ReadStateRecord(r, s);
  }
  return s;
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
  if (Service().mode != ServiceMode::None) return Service().root;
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
  if (Service().mode != ServiceMode::None) return Service().ramDir;
  std::string dir = Env("ZEPLO_RAM_DIR");
  if (!dir.empty()) return StripSlash(sys::AbsolutePath(dir));
  return "/dev/shm/zeplo-" + std::to_string(::geteuid());
}

std::string DrivesDir() {
  if (Service().mode != ServiceMode::None) return Service().drivesDir;
  std::string dir = Env("ZEPLO_DRIVES");
  if (!dir.empty()) return StripSlash(sys::AbsolutePath(dir));
  return RootDir() + "/drives";
}

std::string StatePath(const std::string& root) {
  return root + "/state";
}

namespace {

// Why `dir`, which holds the RAM folder, would let another user move it away
// or put something else in its place; "" when it does not.
std::string HolderProblem(const std::string& dir, const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return dir + ", which holds the RAM folder, belongs to user " + std::to_string(st.st_uid);
  }
  // A link's own mode means nothing; where it leads is looked at too.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    return dir + ", which holds the RAM folder, may be written to by others and is not sticky";
  }
  return {};
}

}  // namespace

std::string RamFolderProblem(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    return "the RAM folder " + dir + " cannot be inspected: " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "the RAM folder " + dir + " is not a folder";
  if (st.st_uid != ::geteuid()) {
    return "the RAM folder " + dir + " belongs to user " + std::to_string(st.st_uid) +
           ", not to the engine's";
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return "the RAM folder " + dir + " may be written to by others";
  }
  // The folders that hold it, as named and as they really are.
  std::vector<std::string> holders;
  for (std::string at = ParentOf(dir); !at.empty(); at = ParentOf(at)) {
    holders.push_back(at);
    if (at == "/" || at == ".") break;
  }
  char real[PATH_MAX];
  if (!::realpath(ParentOf(dir).c_str(), real)) {
    return "the folder that holds the RAM folder " + dir + " cannot be resolved";
  }
  for (std::string at = real; !at.empty(); at = ParentOf(at)) {
    holders.push_back(at);
    if (at == "/") break;
  }
  for (const std::string& holder : holders) {
    if (::lstat(holder.c_str(), &st) != 0) return "cannot inspect " + holder;
    const std::string why = HolderProblem(holder, st);
    if (!why.empty()) return why;
  }
  return {};
}

std::string RamFolder() {
  const std::string dir = RamDir();
  const std::string parent = ParentOf(dir);
  if (parent != dir) MakeDirs(parent, 0700);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    FailErrno("cannot create the RAM folder", dir);
  }
  const std::string why = RamFolderProblem(dir);
  if (!why.empty()) {
    LogFailure(why + ": no volume data is kept there");
    Fail(5, why);
  }
  return dir;
}

std::string CurrentBootId() {
  // Fixed for the life of the process. A private service's tests may make
  // it start as if the machine had started again.
  static const std::string id = [] {
    if (const char* fake = std::getenv("ZEPLO_TEST_BOOT_ID"); fake && *fake && TestHooksAllowed()) {
      return std::string(fake);
    }
    std::string text = sys::ReadWholeFile("/proc/sys/kernel/random/boot_id").value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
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

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Removes what writers that ended left in the engine's own folders: RAM
// files the state discards, scratch files in the RAM folder, temporary
// copies of the state. Their names carry their writer. (Temporary files of
// saves lie in users' folders: RemoveFilesOfAbandonedSaves.) A RAM file that
// the state does not name at all (or whose discarding a state read from its
// copy says, which may lag behind) is a disk whose record was lost: it goes
// to `orphans`, never away. Returns how many files are left, their writers still at work.
int RemoveLeftovers(const State& state, const std::string& root, bool trustDiscards,
                    std::vector<std::string>& orphans) {
  int working = 0;
  // True when the writer that `name` carries from `at` has ended; one at
  // work is counted.
  const auto writerEnded = [&working](const std::string& name, size_t at, bool withStart) {
    pid_t pid = 0;
    uint64_t start = 0;
    if (!ReadWriterTag(name, at, pid, start)) return false;
    if (WriterEnded(pid, withStart ? start : 0)) return true;
    ++working;
    return false;
  };
  const std::string ram = RamDir();
  // Another user's folder is never cleaned: its names are that user's.
  const std::vector<std::string> ramNames =
      RamFolderProblem(ram).empty() ? NamesIn(ram) : std::vector<std::string>();
  for (const std::string& name : ramNames) {
    size_t at = 0;
    if (name.rfind("volume-", 0) == 0 && EndsWith(name, ".img")) {
      at = name.find('-', 7);
      if (at == std::string::npos) continue;
      ++at;
      const std::string path = ram + "/" + name;
      bool tracked = false;
      for (const auto& v : state.volumes) tracked = tracked || v.file == path;
      if (tracked) continue;
      if (!trustDiscards || !state.IsDiscarded(path)) {
        if (writerEnded(name, at, true)) orphans.push_back(path);
        continue;
      }
    } else if (name.size() > 1 && name[0] == '.' && EndsWith(name, ".tmp")) {
      at = name.find('-');
      if (at == std::string::npos) continue;
      ++at;
    } else {
      continue;
    }
    if (writerEnded(name, at, true)) ::unlink((ram + "/" + name).c_str());
  }
  // Copies back that the state has decided (a resize it finished or undid)
  // or whose volume is gone, and scratch files that no record names.
  if (trustDiscards) {
    for (const uint64_t handle : HandlesWithCopyBacks(root)) {
      const std::optional<CopyBack> copy = ReadCopyBack(root, handle);
      const Volume* v = state.FindVolume(handle);
      if (copy && (!v || (copy->kind == "resize" && v->resizingTo != copy->resizingTo))) {
        DropCopyBack(root, *copy);
      }
    }
  }
  if (RemoveUnrecordedScratches(root, root)) ++working;
  if (RamFolderProblem(ram).empty() && RemoveUnrecordedScratches(root, ram)) ++working;
  for (const std::string& name : NamesIn(root)) {
    if (name.rfind(".state.", 0) == 0) {
      // A state, or its copy, that its writer was killed before renaming.
      // Only the copy's name carries a start; the state's goes on at random.
      const bool copy = name.compare(7, 5, "good.") == 0;
      if (writerEnded(name, copy ? 12 : 7, copy)) ::unlink((root + "/" + name).c_str());
    }
  }
  return working;
}

}  // namespace

namespace {

// The state as this process last read it, with the identity of the file it
// came from: every write replaces the file (a new inode, time and size), so
// while the identity holds nobody changed it and it need not be parsed again.
struct StateCache {
  std::mutex mutex;
  bool valid = false;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  off_t size = 0;
  std::shared_ptr<const State> state;
};

StateCache& Cache() {
  static StateCache cache;
  return cache;
}

// The cached state when it is the file's (call with the cache's mutex held).
std::shared_ptr<const State> CachedSnapshot(const StateCache& c, const std::string& path,
                                            const struct stat& st) {
  if (!c.valid || c.path != path || c.device != st.st_dev || c.inode != st.st_ino ||
      c.size != st.st_size || c.modified.tv_sec != st.st_mtim.tv_sec ||
      c.modified.tv_nsec != st.st_mtim.tv_nsec) {
    return nullptr;
  }
  return c.state;
}

bool CachedState(const std::string& path, const struct stat& st, State& out) {
  StateCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  const std::shared_ptr<const State> cached = CachedSnapshot(c, path, st);
  if (!cached) return false;
  out = *cached;
  return true;
}

void RememberState(const std::string& path, const struct stat& st, const State& state) {
  StateCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.valid = true;
  c.path = path;
  c.device = st.st_dev;
  c.inode = st.st_ino;
  c.modified = st.st_mtim;
  c.size = st.st_size;
  c.state = std::make_shared<const State>(state);
}

}  // namespace

namespace {

// Once per process and drives folder, under the exclusive lock: a shared
// look may have read (and cached) the state before.
void RemoveUntrackedMountsOnce(const StateCleanUps& cleanUps, const State& state) {
  static std::mutex mutex;
  static std::string checked;
  const std::string drives = DrivesDir();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (checked == drives) return;
    checked = drives;
  }
  cleanUps.removeUntrackedMounts(state, drives);
}

}  // namespace

std::string VolumeFilePath(const std::string& ramDir, uint64_t handle) {
  return ramDir + "/volume-" + std::to_string(handle) + "-" + WriterTag() + ".img";
}

uint64_t HandleOfRamFile(const std::string& name) {
  const std::string base = name.substr(name.find_last_of('/') + 1);
  constexpr size_t kPrefix = 7;  // "volume-"
  if (base.rfind("volume-", 0) != 0 || base.size() < 4 ||
      base.compare(base.size() - 4, 4, ".img") != 0) {
    return 0;
  }
  uint64_t handle = 0;
  size_t at = kPrefix;
  while (at < base.size() && base::IsAsciiDigit(base[at]) && handle < UINT64_MAX / 10) {
    handle = handle * 10 + static_cast<uint64_t>(base[at++] - '0');
  }
  if (at == kPrefix || at >= base.size() || base[at] != '-') return 0;
  return handle < State::kFirstHandle ? 0 : handle;
}

namespace {

struct InstalledCleanUps {
  bool installed = false;
  StateCleanUps cleanUps;
};

InstalledCleanUps& CleanUpsSlot() {
  static InstalledCleanUps slot;
  return slot;
}

// The clean-ups the program installed; a program that installed none would
// leave what killed processes left behind (and disks no state names) alone
// without a word, so its transactions fail instead.
const StateCleanUps& CleanUps() {
  const InstalledCleanUps& slot = CleanUpsSlot();
  if (!slot.installed) {
    Fail(ZEPLO_ERROR_NOT_SUPPORTED,
         "the engine's clean-ups were not installed in this program before its first transaction");
  }
  return slot.cleanUps;
}

}  // namespace

void SetStateCleanUps(StateCleanUps cleanUps) {
  InstalledCleanUps& slot = CleanUpsSlot();
  slot.cleanUps = std::move(cleanUps);
  slot.installed = true;
}

namespace {

// Set while files that a killed writer left may still be found: at a
// process's first look, and as long as a writer seen then was still ending.
std::atomic<bool> gLeftoversPending{true};

std::string GoodCopyPath(const std::string& root) {
  return root + "/state.good";
}

// Reads the state file's `text` into `state`; false when it is missing or
// damaged. A text without the checksum is an earlier engine's only while
// the copy has none either: this engine writes every state, and so every
// copy, under one, and a state cut to its first line would otherwise read
// as a valid empty one and lose every disk, setting and bound image.
bool StateReads(const std::optional<std::string>& text, const std::string& root, State& state) {
  bool checksummed = false;
  if (!text || !ParseState(*text, state, &checksummed)) return false;
  if (checksummed) return true;
  const std::optional<std::string> copy = sys::ReadWholeFile(GoodCopyPath(root));
  return !copy || copy->rfind(std::string(kHeader) + "\n" + kChecksumTag + " ", 0) != 0;
}

// A copy of the state as last written, for when the state file is found
// damaged. It needs no sync: the state file itself is durable, and a copy
// that a crash left incomplete fails to parse like any damaged one.
void KeepGoodCopy(const std::string& root, const std::string& text) {
  const std::string temp = root + "/.state.good." + WriterTag() + ".tmp";
  bool written = false;
  {
    const Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    size_t done = 0;
    while (fd.valid() && done < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    written = fd.valid() && done == text.size();
  }
  if (!written || ::rename(temp.c_str(), GoodCopyPath(root).c_str()) != 0) ::unlink(temp.c_str());
}

// A state that cannot be written for want of room fails with a code of its
// own: ERROR_DISK_FULL (112) also stands for the limit of volumes and for a
// full folder of an image, and the user must learn that it is the engine's
// state folder that needs room.
[[noreturn]] void FailStateWrite(const std::string& path) {
  if (errno == ENOSPC || errno == EDQUOT) {
    Fail(ZEPLO_ERROR_HANDLE_DISK_FULL, "the engine's state folder " + ParentOf(path) +
                                           " is full: " + path + " cannot be written");
  }
  FailErrno("cannot replace", path);
}

std::string DamagedStateMessage(const std::string& statePath, bool missing) {
  return "the engine state " + statePath +
         (missing ? " is missing while disks are left in " + RamDir() + ", and has no good copy"
                  : " is damaged and has no good copy") +
         "; zeploctl repair rebuilds it from the disks in the RAM folder";
}

// True when the RAM folder holds a disk's file: a root without a state is
// then not a fresh one.
bool RamFolderHoldsDisks() {
  const std::string ram = RamDir();
  if (!RamFolderProblem(ram).empty()) return false;
  for (const std::string& name : NamesIn(ram)) {
    if (name.rfind("volume-", 0) == 0 && EndsWith(name, ".img")) return true;
  }
  return false;
}

// Drops what the state discards once its file is gone or a volume holds it.
void PruneDiscards(State& s) {
  std::erase_if(s.discards, [&s](const DiscardedFile& d) {
    for (const auto& v : s.volumes) {
      if (v.file == d.file) return true;
    }
    struct stat st;
    return ::lstat(d.file.c_str(), &st) != 0 && errno == ENOENT;
  });
}

}  // namespace

Transaction::Transaction(bool exclusive) : root_(RootDir()), exclusive_(exclusive) {
  const StateCleanUps& cleanUps = CleanUps();
  MakeDirs(root_, 0700);
  lock_ = TakeLock(root_ + "/lock", exclusive, kEngineLockSeconds, "the engine lock");
  const std::string statePath = StatePath(root_);
  struct stat st;
  const bool present = ::stat(statePath.c_str(), &st) == 0;
  // Set when the state comes from its copy, which may lag one write behind.
  bool fromCopy = false;
  if (!present || !CachedState(statePath, st, state_)) {
    const std::optional<std::string> text = sys::ReadWholeFile(statePath);
    if (!text && errno != ENOENT) FailErrno("cannot read the engine state", statePath);
    const bool readWell = StateReads(text, root_, state_);
    const std::optional<std::string> copy =
        readWell ? std::nullopt : sys::ReadWholeFile(GoodCopyPath(root_));
    if (readWell) {
      // The lock keeps writers out, so the file read is the one stat saw.
      if (present) RememberState(statePath, st, state_);
    } else if (!text && !copy && !RamFolderHoldsDisks()) {
      state_ = FreshState();
      dirty_ = true;
    } else {
      // A state that is damaged, or missing though the engine has run here:
      // the copy of the last write stands in, or nothing is done until a
      // repair (what the engine cannot read it never takes for "no disks").
      if (!copy || !ParseState(*copy, state_)) Fail(1392, DamagedStateMessage(statePath, !text));
      fromCopy = true;
      // The copy may be one write behind its disks (RAM files of an earlier
      // boot are gone, and the volumes with them, below).
      const std::vector<std::string> matched = state_.bootId == CurrentBootId()
                                                   ? cleanUps.matchVolumesToRamFiles(state_)
                                                   : std::vector<std::string>();
      // An exclusive transaction writes it back and keeps the damaged file
      // for a look.
      if (exclusive_) {
        const std::string kept = statePath + ".damaged";
        if (text) {
          ::unlink(kept.c_str());
          ::link(statePath.c_str(), kept.c_str());
        }
        const std::string written = matched.empty() ? *copy : SerializeState(state_);
        if (!sys::WriteFileAtomically(statePath, written, 0644)) FailStateWrite(statePath);
        if (!matched.empty()) KeepGoodCopy(root_, written);
        LogFailure("the engine state " + statePath + (text ? " was damaged" : " was missing") +
                   ": its copy of generation " + std::to_string(state_.generation) +
                   " took its place" + (text ? " (the damaged file is " + kept + ")" : ""));
        for (const std::string& line : matched)
          LogFailure("the copy of the state stood in: " + line);
      } else {
        dirty_ = true;
      }
    }
    gLeftoversPending = true;
  }
  if (exclusive) RemoveUntrackedMountsOnce(cleanUps, state_);
  std::vector<std::string> orphans;
  if (gLeftoversPending.exchange(false)) {
    // A writer still ending is looked at again at the next transaction.
    if (RemoveLeftovers(state_, root_, !fromCopy, orphans) > 0) gLeftoversPending = true;
    // Without a service its parts clean up here; a service does it after it
    // serves, for a user's folder may keep it waiting.
    if (Service().mode == ServiceMode::None && cleanUps.removeFilesOfAbandonedSaves(root_) > 0)
      gLeftoversPending = true;
  }
  bool changed = false;
  ForgetVolumesOfEarlierBoot(state_, changed);
  if (!orphans.empty()) {
    if (exclusive) {
      for (const std::string& line : cleanUps.adoptRamFiles(state_, orphans, {})) {
        LogFailure("a RAM file that no volume named was adopted: " + line);
      }
      // At once: the mounts adopted are recorded whatever the caller does.
      changed_ = true;
      Commit();
    } else {
      needsRepair_ = true;
      gLeftoversPending = true;
    }
  }
  if (exclusive && cleanUps.finishInterruptedResizes(state_)) changed = true;
  if (exclusive && cleanUps.reviveDeadMounts(state_)) changed = true;
  // A service's timer looks for dead drivers; without one a look does.
  if (!exclusive && Service().mode == ServiceMode::None && cleanUps.anyDeadMount(state_))
    needsRepair_ = true;
  if (!exclusive && cleanUps.anyInterruptedResize(state_)) needsRepair_ = true;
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
  PruneDiscards(state_);
  ++state_.generation;
  const std::string path = StatePath(root_);
  const std::string text = SerializeState(state_);
  if (!sys::WriteFileAtomically(path, text, 0644)) FailStateWrite(path);
  KeepGoodCopy(root_, text);
  dirty_ = false;
  // The next reader takes the state from here rather than parsing the file.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) RememberState(path, st, state_);
}

bool RepairState(std::vector<std::string>* report) {
  const StateCleanUps& cleanUps = CleanUps();
  const std::string root = RootDir();
  MakeDirs(root, 0700);
  const auto lock = TakeLock(root + "/lock", true, kEngineLockSeconds, "the engine lock");
  const std::string statePath = StatePath(root);
  State state;
  // A state that reads, or one whose copy stands in, needs nothing; nor
  // does a fresh root.
  const std::optional<std::string> text = sys::ReadWholeFile(statePath);
  if (!text && errno != ENOENT) FailErrno("cannot read the engine state", statePath);
  if (StateReads(text, root, state)) return false;
  const std::optional<std::string> copy = sys::ReadWholeFile(GoodCopyPath(root));
  if (copy && ParseState(*copy, state)) return false;
  if (!text && !copy && !RamFolderHoldsDisks()) return false;

  // What the damaged file (or, without one, its copy) still says is kept:
  // settings, limits, the boot-time list and what it knew of each disk.
  const State readable =
      ReadableRecordsOf(text ? *text : copy.value_or(std::string()), FreshState());
  state = readable;
  // Disks come back from the RAM folder alone; what was under way or
  // injected does not come back.
  state.volumes.clear();
  state.faults.clear();
  state.discards.clear();
  state.events.clear();
  state.busyLetters.clear();
  // The RAM files are of this boot (the RAM folder does not outlive one).
  state.bootId = CurrentBootId();
  state.nextHandle = std::max(state.nextHandle, State::kFirstHandle);
  // A served image is its own file: its record is kept as it reads.
  for (const Volume& v : readable.volumes) {
    if (!v.memory && v.handle && !state.FindVolume(v.handle)) state.volumes.push_back(v);
  }
  // Each RAM file is a disk whose data is kept: it comes back whole.
  const std::string ram = RamDir();
  std::vector<std::string> files;
  for (const std::string& name :
       RamFolderProblem(ram).empty() ? NamesIn(ram) : std::vector<std::string>()) {
    if (HandleOfRamFile(name) != 0) files.push_back(ram + "/" + name);
  }
  std::sort(files.begin(), files.end());
  // Disks in the RAM folder show that a service ran in this boot, and
  // mounted its boot-time list then.
  if (!files.empty()) state.bootMounted = state.bootId;
  const std::vector<std::string> adopted = cleanUps.adoptRamFiles(state, files, readable.volumes);
  // Mounts that no disk reads any more go.
  cleanUps.removeUntrackedMounts(state, DrivesDir());
  const std::string kept = statePath + ".damaged";
  if (text) {
    ::unlink(kept.c_str());
    ::link(statePath.c_str(), kept.c_str());
  }
  std::string logged = "the " + std::string(text ? "damaged" : "missing") + " engine state " +
                       statePath + " was rebuilt with the " + std::to_string(adopted.size()) +
                       " disks of " + ram + (text ? " (the damaged file is " + kept + ")" : "");
  for (const std::string& line : adopted) logged += "\n" + line;
  LogFailure(logged);
  ++state.generation;
  const std::string rebuilt = SerializeState(state);
  if (!sys::WriteFileAtomically(statePath, rebuilt, 0644)) FailStateWrite(statePath);
  KeepGoodCopy(root, rebuilt);
  gLeftoversPending = true;
  if (report) *report = adopted;
  return true;
}

StateSnapshot ReadState() {
  const std::string path = StatePath(RootDir());
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    StateCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::shared_ptr<const State> cached = CachedSnapshot(c, path, st);
    if (cached && cached->bootId == CurrentBootId()) return StateSnapshot(std::move(cached));
  }
  // Not read yet (or of an earlier boot): a look reads it, and caches it.
  Transaction look(false);
  return StateSnapshot(std::make_shared<const State>(look.state()));
}

bool MayHaveFaults() {
  const StateSnapshot state = ReadState();
  return !state->faults.empty();
}

bool PeekState(const std::string& root, State& state) {
  return StateReads(sys::ReadWholeFile(StatePath(root)), root, state);
}

namespace {

struct LockNote {
  std::string path;
  std::string holder;
  std::chrono::steady_clock::time_point since;
};

struct LockNotes {
  std::mutex mutex;
  uint64_t last = 0;
  std::map<uint64_t, LockNote> notes;
};

LockNotes& HeldLockNotes() {
  static LockNotes notes;
  return notes;
}

// What this thread works for: "ZeploUnmount of process 812 (user 1000)".
std::string CurrentWork() {
  if (const Caller* caller = CurrentCaller()) {
    return (caller->call.empty() ? std::string("a call") : caller->call) + " of process " +
           std::to_string(caller->pid) + " (user " + std::to_string(caller->who.uid) + ")";
  }
  if (Service().mode != ServiceMode::None) {
    return "the service's own work (its timer, start or end)";
  }
  return "process " + std::to_string(::getpid());
}

// The name a process runs under, from /proc ("" when it is gone).
std::string ProcessName(pid_t pid) {
  std::string name =
      sys::ReadWholeFile("/proc/" + std::to_string(pid) + "/comm").value_or(std::string());
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The other processes the kernel says hold a lock on the file `st` names.
std::vector<pid_t> OtherLockingProcesses(const struct stat& st) {
  std::vector<pid_t> found;
  const std::optional<std::string> locks = sys::ReadWholeFile("/proc/locks");
  if (!locks) return found;
  // "1: FLOCK  ADVISORY  WRITE 812 08:01:1234567 0 EOF"
  for (size_t at = 0; at < locks->size();) {
    size_t end = locks->find('\n', at);
    if (end == std::string::npos) end = locks->size();
    const std::string line = locks->substr(at, end - at);
    at = end + 1;
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    long pid = 0;
    char kind[16], advice[16], mode[16];
    if (std::sscanf(line.c_str(), "%*u: %15s %15s %15s %ld %x:%x:%llu", kind, advice, mode, &pid,
                    &major, &minor, &inode) != 7) {
      continue;
    }
    if (inode != st.st_ino || major != ::major(st.st_dev) || minor != ::minor(st.st_dev)) continue;
    if (pid > 0 && pid != ::getpid() &&
        std::find(found.begin(), found.end(), static_cast<pid_t>(pid)) == found.end()) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  return found;
}

}  // namespace

HeldLock::HeldLock(std::unique_ptr<sys::TFileLock> lock, const std::string& path)
    : lock_(std::move(lock)) {
  LockNotes& n = HeldLockNotes();
  std::lock_guard<std::mutex> guard(n.mutex);
  note_ = ++n.last;
  n.notes[note_] = LockNote{path, CurrentWork(), std::chrono::steady_clock::now()};
}

HeldLock::~HeldLock() {
  lock_.reset();
  LockNotes& n = HeldLockNotes();
  std::lock_guard<std::mutex> guard(n.mutex);
  n.notes.erase(note_);
}

std::string LockHoldersOf(const std::string& path) {
  std::vector<std::string> holders;
  {
    LockNotes& n = HeldLockNotes();
    std::lock_guard<std::mutex> guard(n.mutex);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [id, note] : n.notes) {
      if (note.path != path) continue;
      const auto held = std::chrono::duration_cast<std::chrono::seconds>(now - note.since);
      holders.push_back(note.holder + ", for " + std::to_string(held.count()) + " s");
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    for (const pid_t pid : OtherLockingProcesses(st)) {
      const std::string name = ProcessName(pid);
      holders.push_back("process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")"));
    }
  }
  std::string text;
  for (const std::string& holder : holders) text += (text.empty() ? "" : "; ") + holder;
  return text;
}

std::unique_ptr<HeldLock> TakeLock(const std::string& path, bool exclusive, int seconds,
                                   const std::string& what) {
  auto lock = std::make_unique<sys::TFileLock>(path, exclusive, seconds);
  if (lock->Locked()) return std::make_unique<HeldLock>(std::move(lock), path);
  if (lock->Error() == ETIMEDOUT) {
    const std::string holders = LockHoldersOf(path);
    const std::string why = what + " " + path + " was not free within " + std::to_string(seconds) +
                            " s" +
                            (holders.empty() ? std::string() : ": it was held by " + holders);
    LogFailure(why);
    Fail(1460, why);
  }
  errno = lock->Error();
  FailErrno("cannot lock", path);
}

namespace {

std::string VolumeLockPath(const std::string& root, uint64_t handle) {
  return root + "/volume-" + std::to_string(handle) + ".lock";
}

}  // namespace

VolumeLock::VolumeLock(const std::string& root, uint64_t handle)
    : lock_(TakeLock(VolumeLockPath(root, handle), true, kVolumeLockSeconds,
                     "the lock of volume " + std::to_string(handle))) {}

std::optional<VolumeLock> VolumeLock::TryTake(const std::string& root, uint64_t handle) {
  const std::string path = VolumeLockPath(root, handle);
  auto lock = std::make_unique<sys::TFileLock>(path, true, 0);
  if (!lock->Locked()) return std::nullopt;
  return VolumeLock(std::make_unique<HeldLock>(std::move(lock), path));
}

bool VolumeLock::WaitUntilFree(const std::string& root, uint64_t handle, int seconds) {
  return sys::TFileLock(VolumeLockPath(root, handle), true, seconds).Locked();
}

std::string VolumeLock::Holders(const std::string& root, uint64_t handle) {
  return LockHoldersOf(VolumeLockPath(root, handle));
}

void VolumeLock::Remove(const std::string& root, uint64_t handle) {
  ::unlink(VolumeLockPath(root, handle).c_str());
}

}  // namespace engine
