#include "engine/clean_ups.h"

#include <utility>

#include "engine/state.h"
#include "engine/state_recovery.h"
#include "engine/stray_mounts.h"

namespace engine {

void InstallCleanUps() {
  StateCleanUps cleanUps;
  cleanUps.matchVolumesToRamFiles = MatchVolumesToRamFiles;
  cleanUps.adoptRamFiles = AdoptRamFiles;
  cleanUps.removeUntrackedMounts = RemoveUntrackedMounts;
  SetStateCleanUps(std::move(cleanUps));
}

}  // namespace engine
