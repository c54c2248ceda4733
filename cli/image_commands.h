// voladm commands that work from image files: load, create-image,
// mount-image and unmount-image, and the two file checks load and mount-image
// make before they ask the engine.
#pragma once

#include <cstdint>

namespace cli {

int RunLoad(int argc, char** argv);
int RunCreateImage(int argc, char** argv);
int RunMountImage(int argc, char** argv);
int RunUnmountImage(int argc, char** argv);

// Waits, up to 20 attempts 250 ms apart, while another process holds the
// file exclusively (an exclusive flock). Never fails by itself: the engine
// call that follows reports a file still held.
void WaitForExclusiveOpen(const char* path);

// True when the sector behind the own image format's header area holds a
// classic partition table: the image is a whole disk.
bool IsDiskImage(const char* path);

// How the exclusive-open wait pauses between attempts; the default sleeps.
// Only test programs replace it, to run the wait on a virtual clock.
using SleepProcedure = void (*)(uint32_t milliseconds);
void SetSleepProcedure(SleepProcedure procedure);

}  // namespace cli
