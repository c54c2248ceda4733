#include "engine/clean_ups.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/state.h"
#include "engine/state_recovery.h"
#include "engine/stray_mounts.h"
#include "engine/volume_operations.h"
#include "engine/workers/abandoned_saves.h"

namespace engine {

void InstallCleanUps() {
  StateCleanUps cleanUps;
  cleanUps.matchVolumesToRamFiles = MatchVolumesToRamFiles;
  cleanUps.adoptRamFiles = [](State& state, const std::vector<std::string>& files,
                              const std::vector<Volume>& known) {
    return AdoptRamFiles(state, files, known, MountOnLetter);
  };
  cleanUps.removeUntrackedMounts = RemoveUntrackedMounts;
  cleanUps.finishInterruptedResizes = FinishInterruptedResizes;
  cleanUps.anyInterruptedResize = AnyInterruptedResize;
  cleanUps.reviveDeadMounts = ReviveDeadMounts;
  cleanUps.anyDeadMount = AnyDeadMount;
  cleanUps.removeFilesOfAbandonedSaves = RemoveFilesOfAbandonedSaves;
  SetStateCleanUps(std::move(cleanUps));
}

}  // namespace engine
