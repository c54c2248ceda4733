/*
 * Carries out control verbs given as a list of words and answers with an exit status, an output
 * text and an error text. RunControl is the way in: it turns test verbs away where test hooks are
 * not allowed, hands the rest to RunVerb and makes an EngineError into status 1. RunVerb checks
 * the argument count and ranges, then calls a helper here or elsewhere in the engine. Helpers that
 * change the state open a Transaction, edit its State, mark the change and Commit, in that order.
 * Those that only report on it open Transaction(false) and build text, the dump by way of the
 * small JSON writer.
 */
#include "engine/service/control.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/ascii.h"
#include "base/utf.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/mounts.h"
#include "engine/service/boot.h"
#include "engine/service/server.h"
#include "engine/service/timer.h"
#include "engine/service/unit.h"
#include "engine/state.h"
#include "engine/stray_mounts.h"
#include "engine/sys_util.h"
#include "engine/volume_operations.h"
#include "engine/workers/abandoned_saves.h"

namespace engine::service {

namespace {

// Returns the text as a quoted JSON string. Input that does not convert as UTF-8 goes through the
// lossy conversion to UTF-16 and back first, so stray bytes in a path or label cannot spoil the
// whole dump.
std::string JsonString(const std::string& text) {
  std::string valid = text;
  if (!base::Utf8ToUtf16(text)) valid = base::Utf16ToUtf8Lossy(base::Utf8ToUtf16Lossy(text));
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative, pass
  // the test for below 0x20 and be escaped as a control character.
  for (unsigned char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Appends JSON piece by piece and sees to the commas with a single flag instead of a stack of
// levels. The caller must pair the brackets itself; nothing here checks them. Array elements and
// the outermost object pass a null key.
class Json {
 public:
  void Open(const char* key, char bracket) {
    Key(key);
    out_ += bracket;
    first_ = true;
  }
  void Close(char bracket) {
    out_ += bracket;
    // The bracket just closed is itself an element of what surrounds it, so the next one there
    // needs a comma, even when the closed one was empty: [ ] followed by a number key gives
    // [],"key":1.
    first_ = false;
  }
  void Num(const char* key, uint64_t v) {
    Key(key);
    out_ += std::to_string(v);
  }
  void Int(const char* key, int64_t v) {
    Key(key);
    out_ += std::to_string(v);
  }
  void Bool(const char* key, bool v) {
    Key(key);
    out_ += v ? "true" : "false";
  }
  void Str(const char* key, const std::string& v) {
    Key(key);
    out_ += JsonString(v);
  }
  std::string Take() { return out_ + "\n"; }

 private:
  // Runs before each value and opening bracket. With first_ set no comma is written: Open, Num a,
  // Num b, Close gives {"a":1,"b":2}.
  void Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    if (key) {
      out_ += JsonString(key);
      out_ += ':';
    }
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace

// Takes down each volume, then puts a nearly blank state in place of the old one. The loops must
// run before that assignment, since the old state holds the only list used here of what to unmount
// and delete.
void ResetEngine() {
  // A damaged state is rebuilt first, so that its disks are found and go.
  RepairState();
  Transaction t;
  State& s = t.state();
  for (auto& v : s.volumes) {
    // Unmounting comes before rmdir, which fails on a folder that is still a mount point or not
    // empty. Only a memory disk's own file is deleted; the file behind an image volume stays.
    if (v.fuseMounted) UnmountFileSystem(v.mountDir, true);
    if (v.memory) ::unlink(v.file.c_str());
    if (!v.mountDir.empty()) ::rmdir(v.mountDir.c_str());
    VolumeLock::Remove(t.root(), v.handle);
  }
  for (const DiscardedFile& d : s.discards) ::unlink(d.file.c_str());
  ForgetWatchedDevices();
  State fresh;
  // Handles and event numbers go on from where they were instead of starting over. Also kept are
  // whether this boot's list was mounted and the highest NUMA node; the boot list, injected
  // faults, busy letters and other limits fall back to a new State's defaults.
  fresh.nextHandle = s.nextHandle;
  fresh.eventSeq = s.eventSeq;
  fresh.bootId = CurrentBootId();
  fresh.bootMounted = s.bootMounted;
  // Standard users start out refused when the engine runs as root and allowed otherwise.
  fresh.allowStandardUsers = ::geteuid() == 0 ? 0 : 1;
  fresh.limits.highestNumaNode = s.limits.highestNumaNode;
  s = fresh;
  t.Changed();
  t.Commit();
}

namespace {

// Writes the state as one JSON object with a newline at its end. The transaction is never
// committed, as nothing is changed.
std::string DumpEngine() {
  Transaction t(false);
  const State& s = t.state();
  Json j;
  j.Open(nullptr, '{');
  j.Str("root", t.root());
  j.Str("ramDir", RamDir());
  j.Str("drives", DrivesDir());
  j.Num("generation", s.generation);
  j.Num("nextHandle", s.nextHandle);
  j.Num("eventSeq", s.eventSeq);
  j.Bool("installed", s.installed);
  j.Str("infPath", s.infPath);
  j.Open("settings", '{');
  j.Num("AllowStandardUsers", s.allowStandardUsers);
  j.Close('}');
  // Three states in one number: negative is auto, zero is off, anything else is on.
  j.Str("admin", s.adminOverride < 0 ? "auto" : s.adminOverride ? "on" : "off");
  j.Open("limits", '{');
  j.Num("memoryCap", s.limits.memoryCap);
  j.Num("maxVolumes", s.limits.maxVolumes);
  j.Num("highestNumaNode", s.limits.highestNumaNode);
  j.Str("systemLetters", s.limits.systemLetters);
  j.Bool("fuse", s.limits.fuse);
  j.Close('}');
  j.Open("volumes", '[');
  for (const auto& v : s.volumes) {
    j.Open(nullptr, '{');
    j.Num("handle", v.handle);
    j.Str("kind", v.memory ? "memory" : "image");
    j.Str("letter", LetterText(v.letter));
    j.Num("size", v.size);
    j.Num("flags", v.createFlags);
    j.Num("formatWord", v.formatWord);
    // Only the low 16 bits select the file system's name; the whole word is given just above as a
    // number.
    j.Str("fileSystem", FileSystemName(v.formatWord & 0xFFFF));
    j.Num("compress", v.compress);
    j.Str("label", v.label);
    j.Num("numaNode", v.numaNode);
    j.Num("properties", v.properties);
    j.Num("flushSeconds", v.flushSeconds);
    j.Str("file", v.file);
    j.Num("contentOffset", v.offset);
    j.Str("image", v.image);
    j.Str("imageFormat", v.imageFormat == 1 ? "vhd" : v.imageFormat == 2 ? "vhdx" : "");
    j.Num("allocatedBytes", v.memory ? AllocatedBytesOf(v.file) : 0);
    j.Str("folder", v.mountDir);
    j.Bool("mounted", v.fuseMounted);
    j.Int("driverPid", v.fusePid);
    j.Str("device", v.device);
    j.Int("lastSaved", v.lastSaved);
    j.Close('}');
  }
  j.Close(']');
  j.Open("letters", '{');
  // The system's letters and the volumes' share one object, keyed by letter: the value is "system"
  // or the volume's handle as text. Volumes without a letter are left out.
  for (char c : s.limits.systemLetters) j.Str(std::string(1, c).c_str(), "system");
  for (const auto& v : s.volumes) {
    if (v.letter) j.Str(LetterText(v.letter).c_str(), std::to_string(v.handle));
  }
  j.Close('}');
  j.Open("bootList", '[');
  for (const auto& a : s.autoVolumes) {
    j.Open(nullptr, '{');
    j.Str("letter", LetterText(a.letter));
    j.Num("reserved1", a.reserved1);
    j.Num("reserved2", a.reserved2);
    j.Num("flags", a.flags);
    j.Num("numaNode", a.numaNode);
    j.Num("options", a.options);
    j.Num("size", a.size);
    j.Num("formatWord", a.formatWord);
    j.Str("label", a.label);
    if (a.hasImage) {
      j.Str("imagePath", a.image);
    } else {
      // The writer has no call for null, so an empty array stands in until the text is complete.
      j.Open("imagePath", '[');  // placeholder replaced below
      j.Close(']');
    }
    j.Open("folders", '[');
    for (const auto& f : a.folders) j.Str(nullptr, f);
    j.Close(']');
    j.Num("imageMode", a.imageMode);
    j.Num("saveInterval", a.saveInterval);
    j.Close('}');
  }
  j.Close(']');
  j.Str("busyLetters", s.busyLetters);
  j.Open("faults", '[');
  for (const auto& f : s.faults) {
    j.Open(nullptr, '{');
    j.Str("function", f.function);
    j.Num("code", f.code);
    j.Num("remaining", f.remaining);
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  std::string out = j.Take();
  // An entry without image shows null rather than a path.
  for (size_t at; (at = out.find("\"imagePath\":[]")) != std::string::npos;) {
    // The 14 characters are "imagePath":[] with its quotes. Each pass removes one match and the
    // new text holds none, so the loop ends. A label or path cannot match by chance, because
    // JsonString puts a backslash before its quotes.
    out.replace(at, 14, "\"imagePath\":null");
  }
  return out;
}

// Sets what a named function is to fail with, and how often. A name missing from
// FaultableFunctions gives false before a transaction is opened.
bool InjectFault(const std::string& function, uint32_t code, uint32_t times) {
  bool known = false;
  for (const auto& name : FaultableFunctions()) known = known || name == function;
  if (!known) return false;
  Transaction t;
  State& s = t.state();
  for (auto it = s.faults.begin(); it != s.faults.end();) {
    // Earlier entries for the function go first, so a new fault replaces the old one instead of
    // adding to it. With code 0 nothing is put back, which makes it the way to clear a fault.
    it = it->function == function ? s.faults.erase(it) : std::next(it);
  }
  if (code != 0) s.faults.push_back(Fault{function, code, times});
  t.MarkDirty();
  t.Commit();
  return true;
}

// The string serves as a set: adding a letter it holds or removing one it lacks leaves it as it
// was. The search is by exact case, so the caller passes upper case.
void SetLetterBusy(char letter, bool busy) {
  Transaction t;
  State& s = t.state();
  const size_t at = s.busyLetters.find(letter);
  if (busy && at == std::string::npos) s.busyLetters += letter;
  if (!busy && at != std::string::npos) s.busyLetters.erase(at, 1);
  t.MarkDirty();
  t.Commit();
}

void EmitEvent(uint32_t type, uint64_t value) {
  Transaction t;
  t.state().AddEvent(type, value);
  t.MarkDirty();
  t.Commit();
}

// Takes 1 for on, 0 for off and -1 for auto, the values DumpEngine reads back.
void SetAdminOverride(int value) {
  Transaction t;
  t.state().adminOverride = value;
  t.MarkDirty();
  t.Commit();
}

// Applies name=value settings in order and returns an empty string on success. The first bad one
// ends the call with a message before Changed and Commit are reached, so the settings ahead of it
// are not committed either.
std::string ApplyLimits(const std::vector<std::string>& settings) {
  Transaction t;
  Limits& l = t.state().limits;
  for (const auto& setting : settings) {
    const size_t eq = setting.find('=');
    if (eq == std::string::npos) return "expected name=value: " + setting;
    const std::string name = setting.substr(0, eq), value = setting.substr(eq + 1);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    // The whole value must be digits in base 10: "12k" stops at the k and is refused. The minus
    // sign needs its own test, as strtoull would turn "-1" into the largest 64-bit number.
    const bool numeric = !value.empty() && end && *end == '\0' && value[0] != '-';
    if (name == "memory-cap" && numeric) {
      l.memoryCap = n;
    } else if (name == "max-volumes" && numeric && n <= 0xFFFFFFFF) {
      l.maxVolumes = static_cast<uint32_t>(n);
    } else if (name == "highest-numa" && numeric && n <= 0xFFFFFFFF) {
      l.highestNumaNode = static_cast<uint32_t>(n);
    } else if (name == "system-letters") {
      // Collected aside, so a bad character leaves the present letters alone. Repeats are dropped:
      // "cCd" becomes "CD", and an empty value clears the list.
      std::string letters;
      for (char c : value) {
        const char u = base::ToAsciiUpper(c);
        if (!base::IsAsciiUpper(u)) return "system letters must be A-Z: " + value;
        if (letters.find(u) == std::string::npos) letters += u;
      }
      l.systemLetters = letters;
    } else if (name == "fuse" && (value == "on" || value == "off")) {
      l.fuse = value == "on";
    } else {
      return "bad limit: " + setting;
    }
  }
  t.Changed();
  t.Commit();
  return {};
}

std::string DescribeLimits() {
  Transaction t(false);
  const Limits& l = t.state().limits;
  return "memory-cap=" + std::to_string(l.memoryCap) +
         "\nmax-volumes=" + std::to_string(l.maxVolumes) +
         "\nhighest-numa=" + std::to_string(l.highestNumaNode) +
         "\nsystem-letters=" + l.systemLetters + "\nfuse=" + (l.fuse ? "on" : "off") + "\n";
}

}  // namespace

namespace {

// Set when the program's statics are initialised. The steady clock keeps the running time right
// when the wall clock is changed.
const auto kServiceStart = std::chrono::steady_clock::now();

// Base 0 lets the prefix choose: "0x20" is 32, "010" is 8 and "10" is 10, unlike the limits, which
// are decimal only. A number beyond 64 bits comes back as the largest one, which the callers'
// 32-bit checks then refuse.
bool ParseU64(const std::string& text, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 0);
  return end && *end == '\0';
}

// Builds the status text from the configuration, the process and the server. With no current
// server the clients heading stands with nothing under it.
std::string DescribeService() {
  const ServiceConfig& c = Service();
  std::string text = "service: ";
  text += c.mode == ServiceMode::Machine ? "machine"
          : c.shared                     ? "private, open to every user"
                                         : "private";
  text += "\npid: " + std::to_string(::getpid());
  text += "\nuser: " + std::to_string(::geteuid());
  text += "\nroot: " + c.root + "\nRAM folder: " + c.ramDir + "\nletter folders: " + c.drivesDir;
  text += "\nsocket: " + c.socketPath;
  text += std::string("\nmounting: ") + (c.mounting ? "on" : "off");
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::steady_clock::now() - kServiceStart)
                      .count();
  text += "\nrunning for: " + std::to_string(up) + " s\nclients:\n";
  if (Server* server = Server::Current()) text += server->DescribeClients();
  text += "recent failures:\n";
  for (const std::string& failure : RecentFailures()) text += "  " + failure + "\n";
  return text;
}

// The verbs that steer a test engine; refused by the machine's.
bool IsTestVerb(const std::string& verb) {
  // A new verb meant for test engines must be added here as well as in RunVerb; otherwise
  // RunControl lets it through on the machine's engine.
  for (const char* name :
       {"reset", "fail", "busy", "emit", "admin", "limits", "statistics", "settle"}) {
    if (verb == name) return true;
  }
  return false;
}

// The verb's exit status (2: bad arguments), its output and its errors.
uint32_t RunVerb(const std::vector<std::string>& args, std::string& out, std::string& err) {
  // The caller must have checked that args is not empty. Most branches test the verb and its
  // argument count together, so a known verb with the wrong count falls through to the final 2,
  // just like an unknown verb.
  const std::string& cmd = args[0];
  if (cmd == "reset" && args.size() == 1) {
    ResetEngine();
    return 0;
  }
  if (cmd == "dump" && args.size() == 1) {
    out = DumpEngine();
    return 0;
  }
  if (cmd == "status" && args.size() == 1) {
    out = DescribeService();
    return 0;
  }
  if (cmd == "fail" && (args.size() == 3 || args.size() == 4)) {
    uint64_t code = 0, times = 1;
    // Both numbers are checked before the casts, which would otherwise cut them to their low 32
    // bits: 0x100000001 would pass as 1. Without a fourth word the fault is set for one time.
    if (!ParseU64(args[2], code) || code > 0xFFFFFFFF ||
        (args.size() == 4 && (!ParseU64(args[3], times) || times > 0xFFFFFFFF))) {
      return 2;
    }
    if (!InjectFault(args[1], static_cast<uint32_t>(code), static_cast<uint32_t>(times))) {
      err = "zeploctl: unknown function " + args[1] + "\n";
      return 1;
    }
    return 0;
  }
  if (cmd == "busy" && args.size() == 3 && args[1].size() == 1 &&
      (args[2] == "on" || args[2] == "off")) {
    const char letter = base::ToAsciiUpper(args[1][0]);
    if (!base::IsAsciiUpper(letter)) return 2;
    SetLetterBusy(letter, args[2] == "on");
    return 0;
  }
  if (cmd == "emit" && args.size() == 3) {
    uint64_t type = 0, value = 0;
    if (!ParseU64(args[1], type) || type > 0xFFFFFFFF || !ParseU64(args[2], value)) return 2;
    EmitEvent(static_cast<uint32_t>(type), value);
    return 0;
  }
  if (cmd == "admin" && args.size() == 2) {
    if (args[1] != "on" && args[1] != "off" && args[1] != "auto") return 2;
    SetAdminOverride(args[1] == "on" ? 1 : args[1] == "off" ? 0 : -1);
    return 0;
  }
  if (cmd == "limits") {
    // With no settings the verb only prints the limits; with some it applies them first and prints
    // the result.
    if (args.size() > 1) {
      const std::string error = ApplyLimits(std::vector<std::string>(args.begin() + 1, args.end()));
      if (!error.empty()) {
        err = "zeploctl: " + error + "\n";
        return 1;
      }
    }
    out = DescribeLimits();
    return 0;
  }
  if (cmd == "trim" && args.size() == 1) {
    out = std::to_string(TrimVolumes()) + " bytes freed\n";
    return 0;
  }
  if (cmd == "boot" && args.size() == 1) {
    bool ok = true;
    // The lines are handed back even when an entry failed; only the status tells the two cases
    // apart.
    for (const auto& line : MountBootList(ok)) out += line + "\n";
    return ok ? 0 : 1;
  }
  if (cmd == "statistics" && args.size() == 1) {
    Timer* timer = Timer::Current();
    // With no timer running, or no update within 30 seconds, the verb fails.
    if (timer && timer->WaitForStatistics(std::chrono::seconds(30))) return 0;
    err = "zeploctl: the statistics were not updated\n";
    return 1;
  }
  if (cmd == "settle" && args.size() == 1) {
    // The result is not looked at: after 120 seconds the work goes on regardless. The wait for
    // other requests is bounded too, but running out of time there ends the verb with status 1.
    WaitForBootMount(120);
    Server* server = Server::Current();
    if (server && !server->WaitForOtherRequests(std::chrono::seconds(120))) {
      err = "zeploctl: requests are still under way\n";
      return 1;
    }
    // Settles asked at once do their work one after the other.
    static std::mutex settling;
    const std::lock_guard<std::mutex> one(settling);
    RemoveOrphanedVolumes();
    NoteFullRamFolder();
    RemoveFilesOfAbandonedSaves(RootDir());
    FinishInterruptedImageResizes(true);
    // And what the timer would notice within a second: mounts that no
    // volume records (with their drivers), drivers that died (or are
    // dying), and (at once) the volumes whose mount failed.
    EndStrayMounts();
    WaitForEndingDrivers();
    RetryMountsNow();
    {
      // The inner block ends this transaction before the mounts below begin.
      Transaction t;
      t.Commit();
    }
    MountAwaitingServedImages();
    return 0;
  }
  if (cmd == "install" && args.size() == 1) {
    {
      // The flag is committed and the transaction closed before the unit is set up, so the state
      // is not held open during that work.
      Transaction t;
      t.state().installed = true;
      t.Changed();
      t.Commit();
    }
    InstallServiceUnit();
    return 0;
  }
  if (cmd == "uninstall" && args.size() == 1) {
    {
      Transaction t;
      // Checked ahead of both the flag and the unit's removal, so an engine with volumes keeps its
      // service.
      if (!t.state().volumes.empty()) Fail(32, "volumes are still mounted");
      t.state().installed = false;
      t.Changed();
      t.Commit();
    }
    RemoveServiceUnit();
    return 0;
  }
  if (cmd == "repair" && args.size() == 1) {
    std::vector<std::string> disks;
    // A false result means the state was readable and is reported as success, with no list of
    // disks.
    if (!RepairState(&disks)) {
      out = "the engine state reads well: nothing was repaired\n";
      return 0;
    }
    out = "the engine state was rebuilt from the RAM folder\n";
    for (const std::string& disk : disks) out += disk + "\n";
    return 0;
  }
  if (cmd == "stop" && args.size() == 1) {
    // Only asks for the stop and returns at once; with no server there is nothing to ask, and the
    // status is still 0.
    if (Server* server = Server::Current()) server->RequestStop();
    return 0;
  }
  return 2;
}

}  // namespace

// The reply is the status, the output and the errors, in that order. An empty list gives status 2
// with both texts empty. The test-verb check comes before RunVerb, so a refused verb has touched
// nothing.
wire::Values RunControl(const std::vector<std::string>& args) {
  std::string out, err;
  uint32_t status = 2;
  if (!args.empty()) {
    if (IsTestVerb(args[0]) && !TestHooksAllowed()) {
      err = "zeploctl: " + args[0] + " works on a private engine only (ZEPLO_ROOT)\n";
      status = 1;
    } else {
      try {
        status = RunVerb(args, out, err);
      } catch (const EngineError& e) {
        err = "zeploctl: " + std::string(e.what()) + " (error " + std::to_string(e.code()) + ")\n";
        status = 1;
      }
    }
  }
  // Bounds the reply: output beyond 4 MiB (4194304 bytes) and errors beyond 64 KiB (65536 bytes)
  // are cut off, without a note that they were.
  return {wire::Value::Number(status), wire::Value::Text(out.substr(0, 4u << 20)),
          wire::Value::Text(err.substr(0, 64u << 10))};
}

}  // namespace engine::service
