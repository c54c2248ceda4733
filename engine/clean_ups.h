// The engine's clean-ups that the state's transactions run as they open
// (RAM files no volume names, mounts no volume records, resizes a killed
// service left, dead mounts, what abandoned saves left), handed to the
// state (StateCleanUps) by the layers they belong to. Every program that
// opens transactions calls InstallCleanUps once at its start: the service
// in each of its roles and the engine's parts run in a test process alike.
#pragma once

namespace engine {

void InstallCleanUps();

}  // namespace engine
