/*
 * Performs control operations on the engine's stored state: resetting it, dumping it as JSON,
 * injecting faults and events, setting letters, limits and the admin override, and mounting the
 * boot list. Operations that change state open a Transaction, edit its State in place, call
 * Changed or MarkDirty, and end with Commit; those that only read open Transaction(false) and
 * never commit. What the small setters store shows up again in the dump. Mounting the boot list
 * differs: it takes a copy of the entries from the state, then works through the Zeplo calls, one
 * entry after another.
 */
#include "engine/zeploctl/operations.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/utf.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/mounts.h"
#include "engine/state.h"
#include "engine/sys_util.h"

namespace engine {

namespace {

// Returns `text` as a quoted JSON string. Text that is not valid UTF-8 first goes through a lossy
// trip to UTF-16 and back, because JSON must be valid Unicode and one odd file name would
// otherwise spoil the whole dump.
std::string JsonString(const std::string& text) {
  std::string valid = text;
  if (!base::Utf8ToUtf16(text)) valid = base::Utf16ToUtf8Lossy(base::Utf8ToUtf16Lossy(text));
  std::string out = "\"";
  // The bytes are read as unsigned so that those of a multi-byte UTF-8 character (0x80 and up) do
  // not compare as negative, fall under the 0x20 test and get escaped one by one.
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

// Letter 0 stands for no letter and gives an empty string. The cast keeps only the low byte, so
// this suits ASCII letters alone.
std::string LetterText(char16_t letter) {
  return letter ? std::string(1, static_cast<char>(letter)) : std::string();
}

// Builds JSON text by appending, with one flag instead of a stack of open containers. The caller
// must pair each Open with a Close of the matching bracket; nothing here checks it.
class Json {
 public:
  void Open(const char* key, char bracket) {
    Key(key);
    out_ += bracket;
    // Set after Key has written the comma that this container itself may need, so that its first
    // element gets none.
    first_ = true;
  }
  void Close(char bracket) {
    out_ += bracket;
    // The closed container is itself an element of the one around it, so whatever follows needs a
    // comma, even if the closed one was empty: {"a":[],"b":1}.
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
  // Every value passes through here first, which puts the comma before each element but the first.
  // A null key is for array elements and for the outermost object, which have no name.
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

// The names InjectFault accepts, compared exactly and with case. A function missing from this list
// cannot be given a fault.
const std::vector<std::string>& FaultableFunctions() {
  static const std::vector<std::string> names = {
      "ZeploInitialize",       "ZeploIsLetterUsed",
      "ZeploIsMemoryVolume",   "ZeploFindVolumeByLetter",
      "ZeploGetVolumes",       "ZeploQueryVolumeInformation",
      "ZeploGetImageFilePath", "ZeploCreateMemoryVolumeEx",
      "ZeploMountImage",       "ZeploCreateLink",
      "ZeploUnmount",          "ZeploUnmountEx",
      "ZeploSaveImage",        "ZeploSaveImageEx",
      "ZeploResizeVolume",     "ZeploSetProperties",
      "ZeploSetFlushState",    "ZeploProbeImage",
      "ZeploCreateImage",      "ZeploGetSettings",
      "ZeploSetSettings",      "ZeploAddAutoVolumeEx",
      "ZeploGetAutoVolumes",   "ZeploGetInitialFolders",
      "ZeploDeleteAutoVolume", "ZeploDeleteAllAutoVolumes",
      "ZeploInstallEngine",    "ZeploUninstallEngine"};
  return names;
}

// Tears down every volume and puts a default state in place of the old one, which also drops the
// boot list, the injected faults and the busy letters.
void ResetEngine() {
  Transaction t;
  State& s = t.state();
  for (auto& v : s.volumes) {
    // The unmount comes before the rmdir, since a directory that is still a mount point cannot be
    // removed. Only a memory volume's backing file is deleted; the file of an image volume is left
    // alone.
    if (v.fuseMounted) UnmountFileSystem(v.mountDir, true);
    if (v.memory) ::unlink(v.file.c_str());
    if (!v.mountDir.empty()) ::rmdir(v.mountDir.c_str());
    VolumeLock::Remove(t.root(), v.handle);
  }
  State fresh;
  // The counters carry on from the old state, so a handle or event number handed out before the
  // reset is not given out again after it.
  fresh.nextHandle = s.nextHandle;
  fresh.eventSeq = s.eventSeq;
  fresh.bootId = CurrentBootId();
  // Standard users start out refused when the reset runs as root, and allowed when it runs as an
  // ordinary user.
  fresh.allowStandardUsers = ::geteuid() == 0 ? 0 : 1;
  fresh.limits.highestNumaNode = s.limits.highestNumaNode;
  s = fresh;
  t.Changed();
  t.Commit();
}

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
  // The override has three states: negative leaves the decision automatic, 0 forces it off and any
  // other value forces it on.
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
    // Only the low 16 bits of the format word select the file system's name; the whole word is
    // dumped just above.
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
  // Maps each letter in use to its holder: "system" for a reserved one, otherwise the volume's
  // handle as a string. Volumes without a letter are left out.
  j.Open("letters", '{');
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
    // The pattern is 14 characters long, and each pass removes one match, so the search ends. A
    // label or path holding the same text cannot match, because JsonString puts a backslash before
    // its quotes.
    out.replace(at, 14, "\"imagePath\":null");
  }
  return out;
}

// Sets the one fault a function may have: `code` is the error and `times` the initial remaining
// count. Code 0 only clears it. An unknown name returns false before any transaction is opened.
bool InjectFault(const std::string& function, uint32_t code, uint32_t times) {
  bool known = false;
  for (const auto& name : FaultableFunctions()) known = known || name == function;
  if (!known) return false;
  Transaction t;
  State& s = t.state();
  // Earlier faults of this function go first, so a new one replaces them instead of queueing
  // behind. erase returns the next element, which is why the iterator advances only in the other
  // case.
  for (auto it = s.faults.begin(); it != s.faults.end();) {
    it = it->function == function ? s.faults.erase(it) : std::next(it);
  }
  if (code != 0) s.faults.push_back(Fault{function, code, times});
  t.MarkDirty();
  t.Commit();
  return true;
}

void SetLetterBusy(char letter, bool busy) {
  Transaction t;
  State& s = t.state();
  // The string serves as a set: a letter is added only when absent, so erasing a single character
  // is enough to free it, and repeating either request changes nothing.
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

void SetAdminOverride(int value) {
  Transaction t;
  t.state().adminOverride = value;
  t.MarkDirty();
  t.Commit();
}

// Applies name=value settings in order and returns an empty string, or a message about the first
// bad one. An error returns before Changed and Commit, so a list with one bad setting is never
// committed, not even the settings ahead of it.
std::string ApplyLimits(const std::vector<std::string>& settings) {
  Transaction t;
  Limits& l = t.state().limits;
  for (const auto& setting : settings) {
    const size_t eq = setting.find('=');
    if (eq == std::string::npos) return "expected name=value: " + setting;
    const std::string name = setting.substr(0, eq), value = setting.substr(eq + 1);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    // The whole value must be digits to its end: "12x" stops at the x and is refused. The minus
    // test is needed because strtoull would accept "-1" and wrap it to the largest 64-bit number.
    const bool numeric = !value.empty() && end && *end == '\0' && value[0] != '-';
    if (name == "memory-cap" && numeric) {
      l.memoryCap = n;
    } else if (name == "max-volumes" && numeric && n <= 0xFFFFFFFF) {
      l.maxVolumes = static_cast<uint32_t>(n);
    } else if (name == "highest-numa" && numeric && n <= 0xFFFFFFFF) {
      l.highestNumaNode = static_cast<uint32_t>(n);
    } else if (name == "system-letters") {
      // Letters are upper-cased and repeats dropped, so "cCd" becomes "CD". An empty value is
      // accepted and clears the list.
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

// Prints one name=value line per limit, using the same names and on/off words that ApplyLimits
// reads.
std::string DescribeLimits() {
  Transaction t(false);
  const Limits& l = t.state().limits;
  return "memory-cap=" + std::to_string(l.memoryCap) +
         "\nmax-volumes=" + std::to_string(l.maxVolumes) +
         "\nhighest-numa=" + std::to_string(l.highestNumaNode) +
         "\nsystem-letters=" + l.systemLetters + "\nfuse=" + (l.fuse ? "on" : "off") + "\n";
}

// Mounts the boot list and returns one line for each entry. A failed entry is undone and clears
// `allOk`, and the rest are still tried; an entry marked as not mounted, or an empty list, leaves
// `allOk` true.
std::vector<std::string> BootMount(bool& allOk) {
  std::vector<AutoVolume> entries;
  {
    // The inner block ends this transaction once the list is copied, so it is not held open during
    // the mounts below.
    Transaction t(false);
    entries = t.state().autoVolumes;
  }
  std::vector<std::string> lines;
  allOk = true;
  for (const auto& a : entries) {
    const std::string letter = LetterText(a.letter);
    if (a.flags & ZEPLO_AUTO_NOT_MOUNTED) {
      lines.push_back(letter + ": not mounted at start-up");
      continue;
    }
    const bool hdd = (a.flags & ZEPLO_AUTO_HDD_BIT) != 0;
    uint32_t flags = ZEPLO_VOLUME_MEMORY | (a.flags & (ZEPLO_VOLUME_FLAG4 | ZEPLO_VOLUME_NUMA |
                                                       ZEPLO_VOLUME_DYNAMIC | ZEPLO_VOLUME_TRIM));
    // A disk of the HDD kind with no image to load carries an extra flag that says so.
    if (hdd) flags |= ZEPLO_VOLUME_HDD | (a.hasImage ? 0 : ZEPLO_VOLUME_HDD_NO_IMAGE);
    MountResult r{};
    ZeploBool ok;
    std::u16string image;
    if (a.hasImage) {
      image = base::Utf8ToUtf16Lossy(a.image);
      // With an image, size, format, compression and label are passed as zero or null; the entry's
      // own values for them are used only in the branch without one.
      ok = ZeploCreateMemoryVolumeEx(0, image.c_str(), flags, a.numaNode, 0, 0, nullptr, &r);
    } else {
      const uint32_t compress = (a.flags & ZEPLO_AUTO_COMPRESSION) ? 1 : 0;
      ok = ZeploCreateMemoryVolumeEx(a.size, nullptr, flags, a.numaNode, a.formatWord, compress,
                                     a.label.c_str(), &r);
    }
    char text[160];
    // The call can succeed and still report a bad status in the result. A volume that has a handle
    // by then is unmounted, and the line shows error 0 beside the statuses.
    if (!ok || r.NtStatus != 0 || r.ImageStatus != 0) {
      if (ok && r.Handle) ZeploUnmount(r.Handle, 1);
      std::snprintf(text, sizeof text,
                    "%s: mount failed (error %u, NT status %08X, image status %u)", letter.c_str(),
                    ok ? 0u : ZeploGetErrorCode(), static_cast<uint32_t>(r.NtStatus),
                    r.ImageStatus);
      lines.push_back(text);
      allOk = false;
      continue;
    }
    if (!ZeploCreateLink(r.Handle, 1, a.letter, 0)) {
      // The text is made before the unmount, so that it reports the error of the link and not one
      // left by the later call.
      std::snprintf(text, sizeof text, "%s: link failed (error %u)", letter.c_str(),
                    ZeploGetErrorCode());
      ZeploUnmount(r.Handle, 1);
      lines.push_back(text);
      allOk = false;
      continue;
    }
    // The two arguments are opposites: exactly one of them is 1, depending on the entry's
    // save-to-image option.
    ZeploSetProperties(r.Handle, a.options & ZEPLO_OPTION_SAVE_TO_IMAGE ? 1 : 0,
                       a.options & ZEPLO_OPTION_SAVE_TO_IMAGE ? 0 : 1);
    if (a.hasImage && a.saveInterval) ZeploSetFlushState(r.Handle, a.saveInterval, 3);
    // Folders are made only when the entry's format word names a file system.
    if ((a.formatWord & ZEPLO_FORMAT_FS_MASK) != 0) {
      const std::string folder = LetterFolder(a.letter);
      for (const auto& f : a.folders) {
        std::string name = f;
        // Stored names use backslashes, with perhaps one in front: "\Temp\a" becomes "Temp/a"
        // under the letter's folder.
        if (!name.empty() && name[0] == '\\') name.erase(0, 1);
        for (char& c : name) {
          if (c == '\\') c = '/';
        }
        // A folder stays inside the letter's folder: no "." or ".." steps.
        bool inside = !name.empty();
        // Checks each step between slashes and stops at the first bad one: "a/../b" passes "a",
        // fails at ".." and is skipped. A trailing slash yields an empty last step, which passes.
        for (size_t start = 0; inside && start <= name.size();) {
          const size_t slash = name.find('/', start);
          const std::string step =
              name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
          inside = step != "." && step != "..";
          if (slash == std::string::npos) break;
          start = slash + 1;
        }
        if (!inside) continue;
        try {
          MakeDirs(folder + "/" + name, 0755);
        } catch (const EngineError&) {
          // Like the programs, a folder that cannot be made is skipped.
        }
      }
    }
    lines.push_back(letter + ": mounted");
  }
  return lines;
}

}  // namespace engine
