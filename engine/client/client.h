// libzeplo.so's side of the engine service: where the service listens, the
// connections a process keeps to it (one per call in flight, so calls of
// several threads run side by side), starting a service where the caller
// may, the thread that receives events, and what the library hands out to
// its callers until ZeploFree.
//
// Which service: ZEPLO_SOCKET names a service to use (nothing is started);
// else ZEPLO_ROOT names a private service of that root, started on demand
// as the caller; else the machine's, at /run/zeplo/socket, which root's
// programs start on demand. The service found must run as root or as the
// caller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/protocol.h"

namespace engine::client {

// The calling thread's last error code (ZeploGetErrorCode).
void SetLastError(uint32_t code);
uint32_t LastError();

// Runs one request. True with `results` on success; false with the
// thread's error code set (the service's code, or one of its absence).
bool Call(wire::Op op, wire::Values args, wire::Values* results = nullptr);

// Keeps a listing's answers (three a volume, as the service's listing
// sends them) for the calls of this thread that follow.
void KeepListing(const std::vector<uint64_t>& handles, const std::vector<std::string>& answers);

// zeploctl's verb `args`; false (error code set) when no service answered.
// Without `start`, a service that does not run is not started.
bool Control(const std::vector<std::string>& args, bool start, uint32_t& status,
             std::string& output, std::string& errors);

// The socket of the service this process uses now.
std::string ServiceSocket();

// Delivers the service's events to `proc` on a thread of the library,
// from the event after `lastSeq`; a running thread is pointed at the new
// procedure (and at the service the environment names now).
void StartEvents(ZeploNotifyProc proc, uint64_t lastSeq);

// ---- What the library hands out, released by ZeploFree.

struct Block {
  virtual ~Block() = default;
  // Addresses inside the block that callers hand back (the entries of a
  // chained list), found again with FindEntry while the block lives.
  virtual std::vector<const void*> Entries() const { return {}; }
};

// Keeps `block` until ZeploFree(key); returns `key`, the pointer the caller
// receives.
void* HandOut(std::unique_ptr<Block> block, void* key);
// Releases the block handed out as `key`; false when there is none.
bool Release(void* key);

// Held while a handed-out block found by FindEntry is used.
std::unique_lock<std::mutex> LockHandedOut();

// The live block one of whose Entries() is `entry`, with that entry's index;
// nullptr when there is none. Call with LockHandedOut held.
Block* FindEntry(const void* entry, size_t* index);

}  // namespace engine::client
