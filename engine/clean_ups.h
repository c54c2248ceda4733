// The engine's clean-ups that the state's transactions run as they open
// (disks that a state taken from its copy missed, RAM files no volume names),
// handed to the state by the layers they belong to. Every program that opens
// transactions calls InstallCleanUps once at its start: the service, its
// worker processes and the engine's parts run in a test process alike.
#pragma once

namespace engine {

void InstallCleanUps();

}  // namespace engine
