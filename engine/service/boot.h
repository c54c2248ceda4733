// The machine's start and stop as the engine service sees them: the
// boot-time list is mounted once per boot, and the disks that ask for it
// are saved when the machine shuts down.
#pragma once

#include <string>
#include <vector>

namespace engine::service {

// Mounts every boot-time entry that is to be mounted at start-up (as
// `zeploctl boot` asks); one line per entry, allOk false when any failed.
std::vector<std::string> MountBootList(bool& allOk);

// At the service's start: mounts the boot-time list of an installed engine
// when this boot has not had it yet. A restart in the same boot only takes
// over the volumes that exist.
void MountBootListOncePerBoot();

// Waits (at most `seconds`) until MountBootListOncePerBoot has ended; true
// when it has.
bool WaitForBootMount(int seconds);

// True when the machine is shutting down (systemd says "stopping"), as
// opposed to a plain stop of the service.
bool SystemIsStopping();

// A drive letter as the boot-time list's lines and `zeploctl` print it
// ("" for none).
std::string LetterText(char16_t letter);

// Saves every RAM disk with a bound image whose save-to-image property is
// set: the images' file systems at once; into one file system one at a
// time, the least data first, while the save running will finish by the
// shutdown's last bound (below the unit's stop timeout) at the pace it had
// over the last stall bound, and the next beside one that will not. A save
// that moves runs until it finishes or that bound comes; what the bound
// ends the log names, with how much it wrote, its pace and what it waited
// behind. Returns how many saves failed.
int SaveAtShutdown();

}  // namespace engine::service
