// Engine calls whose answer never came, and what the engine may yet do for
// them. A volume is made in two calls: the engine
// creates it, then links it to its letter. When the first goes unanswered
// (1726, 1067) the engine may still carry it out later, and then holds a
// volume that no letter names: its RAM (or its image) stays held for as long
// as this process lives, and no row shows it. Each such call is kept here
// until the volume it made turns up, to be linked to the letter it was made
// for or removed, or until long enough has passed that it never will. Only
// a volume the engine says this process made is ever taken for one: what
// another program or user makes meanwhile is never linked or removed. A
// resize left unanswered may grow the disk later: its boot entry then takes
// the size the engine holds.
//
// Every function asks the engine and so runs off the GUI thread; they hold
// one lock while they work, so that a volume this process is making right
// now (created, not linked yet) is never taken for a late one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace core {

struct TUnansweredMount {
  char Letter = 0;
  // A RAM disk; false: an image served from its file.
  bool Memory = true;
  // What the volume was asked to be: a RAM-only disk of Size bytes, or one
  // loaded from (or serving) ImageFile.
  uint64_t Size = 0;
  std::string ImageFile;
  // Every volume the engine held before the call has a lower handle.
  uint64_t FirstHandle = 0;
  std::chrono::steady_clock::time_point Since;
};

// How long an unanswered mount's volume is looked for: longer than any call
// the engine carries on with after its caller gave up.
inline constexpr std::chrono::minutes kUnansweredMountKept{5};

// Held across the making of a volume (create and link) and every settling
// below; never on the GUI thread.
std::unique_lock<std::recursive_mutex> LockVolumeMaking();

// A handle below that of any volume the engine makes from now on. Throws
// EVolumeError (`what` its words) when the engine does not tell.
uint64_t NextVolumeHandleFloor(const char* what);

void RecordUnansweredMount(TUnansweredMount mount);
// Unanswered mounts whose volumes are still looked for (any thread).
bool UnansweredMountsPending();
// Forgets them all (tests).
void ForgetUnansweredMounts();

enum class TLateVolume { None, Found, NoAnswer };

// The volume an unanswered mount on `letter` made, when the engine holds it
// now (Found: `handle`, and the mount is no longer looked for); None when it
// holds none yet; NoAnswer when the engine did not tell.
TLateVolume FindLateVolume(char letter, uint64_t& handle);

// Looks for the volume of every unanswered mount: `adopt(letter, handle)`
// links one that turned up (true), or declines it, and the volume is then
// removed. A mount looked for longer than kUnansweredMountKept is
// forgotten once the engine has answered. False when the engine did not
// answer; `now` is the clock's.
bool SettleUnansweredMounts(
    const std::function<bool(char letter, uint64_t handle)>& adopt,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// A resize of the disk on `letter` from `fromSize` bytes went unanswered.
void RecordUnansweredResize(char letter, uint64_t fromSize);
// The resizes still looked for (any thread).
bool UnansweredResizesPending();

// Looks at every unanswered resize whose disk's volume is `handle` on
// `letter`: when the engine holds it at another size than before the call,
// `store(size)` keeps that size in the disk's boot entry and the resize is
// no longer looked for (nor is it once the disk is gone, or after
// kUnansweredMountKept). False when the engine did not answer.
bool SettleUnansweredResize(
    char letter, uint64_t handle, const std::function<void(uint64_t size)>& store,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace core
