/*
 * Holds the checks and lookups that run before a request does its work: arguments and permissions
 * are tested, and a refusal is thrown as an EngineError with a Win32 code. RequireManage and
 * RequireAdmin both rest on IsAdministrator. CheckInjectedFault opens transactions of its own,
 * while the other functions that need the state take it from their caller. The folder helpers say
 * where a letter is mounted and whether that place is free.
 */
#include "engine/engine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/c_handle.h"
#include "engine/mounts.h"

namespace engine {

char16_t LetterArg(char16_t c) {
  const char16_t u = base::ToAsciiUpper(c);
  if (!base::IsAsciiUpper(u)) Fail(87, "a drive letter must be A-Z");
  return u;
}

// An administrator passes whatever the setting; other users pass only while allowStandardUsers is
// not 0.
void RequireManage(const State& s) {
  if (!IsAdministrator(s) && s.allowStandardUsers == 0) {
    Fail(5, "only administrators may manage volumes");
  }
}

void RequireAdmin(const State& s) {
  if (!IsAdministrator(s)) Fail(5, "only administrators may do this");
}

// The reference points into `s`, so it must not be used once that state is gone or the volume is
// removed from it.
Volume& VolumeArg(State& s, uint64_t handle) {
  Volume* v = s.FindVolume(handle);
  if (!v) Fail(6, "no volume has handle " + std::to_string(handle));
  return *v;
}

Identity StoredIdentity(const std::string& text) {
  if (text.empty()) return ProcessIdentity();
  const std::optional<Identity> id = Identity::FromText(text);
  // Text that cannot be read fails instead of falling back to the process's identity, which would
  // act as a different user.
  if (!id) Fail(1392, "the engine state names a user it cannot read: " + text);
  return *id;
}

bool IsAdministrator(const State& state) {
  // A negative override means none is set; 0 denies even uid 0, and a positive value grants.
  if (TestHooksAllowed() && state.adminOverride >= 0) return state.adminOverride != 0;
  // The service's own work (its timer, the boot-time mount) is the engine's.
  const Caller* caller = CurrentCaller();
  // With a caller, only its uid counts, never the service's own rights. Without one, a running
  // service mode is enough, and outside a service the effective uid decides.
  return caller ? caller->who.uid == 0 : Service().mode != ServiceMode::None || ::geteuid() == 0;
}

const std::vector<std::string>& FaultableFunctions() {
  static const std::vector<std::string> names = {"ZeploInitialize",
                                                 "ZeploIsLetterUsed",
                                                 "ZeploIsMemoryVolume",
                                                 "ZeploFindVolumeByLetter",
                                                 "ZeploGetVolumes",
                                                 "ZeploQueryVolumeInformation",
                                                 "ZeploGetImageFilePath",
                                                 "ZeploCreateMemoryVolumeEx",
                                                 "ZeploMountImage",
                                                 "ZeploCreateLink",
                                                 "ZeploUnmount",
                                                 "ZeploUnmountEx",
                                                 "ZeploSaveImage",
                                                 "ZeploSaveImageEx",
                                                 "ZeploResizeVolume",
                                                 "ZeploSetProperties",
                                                 "ZeploSetFlushState",
                                                 "ZeploProbeImage",
                                                 "ZeploCreateImage",
                                                 "ZeploGetSettings",
                                                 "ZeploSetSettings",
                                                 "ZeploAddAutoVolumeEx",
                                                 "ZeploGetAutoVolumes",
                                                 "ZeploDeleteAutoVolume",
                                                 "ZeploDeleteAllAutoVolumes",
                                                 "ZeploInstallEngine",
                                                 "ZeploUninstallEngine"};
  return names;
}

// Works in two passes: a shared look that ends most calls, then an exclusive transaction that uses
// the fault up. The look closes before the second transaction opens, and another call may take the
// fault in between, so the list is searched again.
void CheckInjectedFault(const char* function) {
  // Faults are a test hook of private services.
  if (Service().mode == ServiceMode::Machine || !MayHaveFaults()) return;
  {
    // Most calls find no fault: a shared look lets readers run side by side.
    Transaction look(false);
    bool injected = false;
    for (const Fault& f : look.state().faults) injected = injected || f.function == function;
    if (!injected && !look.NeedsExclusive()) return;
  }
  Transaction t;
  State& s = t.state();
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if (it->function != function) continue;
    const uint32_t code = it->code;
    // A fault with 3 remaining fails three calls: 3 becomes 2, then 1, then it is erased. One with
    // 0 remaining is not changed and fails every matching call.
    if (it->remaining == 1) {
      s.faults.erase(it);
    } else if (it->remaining > 1) {
      --it->remaining;
    }
    t.MarkDirty();
    // Committed before the throw, so that the used failure is stored although the call fails.
    t.Commit();
    Fail(code, std::string("injected failure of ") + function);
  }
  t.Commit();  // a fresh root is written once
}

std::string LetterFolder(char16_t letter) {
  // A letter from A to Z is a single byte in UTF-8, so the narrowing cast loses nothing; LetterArg
  // gives that range.
  return DrivesDir() + "/" + std::string(1, static_cast<char>(letter));
}

// Leans towards taken when in doubt: an error other than a missing folder, or a folder that cannot
// be opened, gives true. A missing or an empty folder is free.
bool LetterFolderTaken(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return errno != ENOENT;
  if (!S_ISDIR(st.st_mode)) return true;
  const std::string real = RealFolder(folder);
  if (IsMountPoint(real)) return true;
  const base::CHandle<DIR, &::closedir> dir(::opendir(real.c_str()));
  if (!dir) return true;
  while (const dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return true;
  }
  return false;
}

std::string RealFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  // A folder that cannot be resolved, for example because it does not exist, comes back as it was
  // given.
  return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

}  // namespace engine
