// The engine service's requests, as a client of any user may send them: the
// message's header and payload are decoded against the operation's table,
// and what decodes is dispatched to the engine, which holds one RAM disk on
// R in a folder of the harness's own. Operations that make or remove disks,
// write images or reach outside the engine's folder (install, zeploctl's
// verbs) are decoded only: each input would otherwise cost a disk's worth
// of work, and the next input would find another engine.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/clean_ups.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/service/requests.h"
#include "engine/volume_operations.h"

namespace {

using engine::wire::Op;

bool Dispatched(Op op) {
  switch (op) {
    case Op::CreateMemoryVolumeEx:
    case Op::MountImage:
    case Op::CreateLink:
    case Op::Unmount:
    case Op::UnmountEx:
    case Op::SaveImage:
    case Op::SaveImageEx:
    case Op::ResizeVolume:
    case Op::CreateImage:
    case Op::InstallEngine:
    case Op::UninstallEngine:
    case Op::Control:
    case Op::Subscribe:
    case Op::End:
      return false;
    default:
      return true;
  }
}

// An engine in a temporary folder, with a 16 MiB unformatted disk on R.
bool MakeEngine() {
  char folder[] = "/tmp/zeplo-fuzz-XXXXXX";
  if (!::mkdtemp(folder)) return false;
  const std::string dir = folder;
  ::setenv("ZEPLO_ROOT", (dir + "/root").c_str(), 1);
  ::setenv("ZEPLO_RAM_DIR", (dir + "/ram").c_str(), 1);
  ::setenv("ZEPLO_DRIVES", (dir + "/drives").c_str(), 1);
  ::setenv("ZEPLO_MOUNT", "off", 1);
  ::setenv("QUORLYN_SYSTEM_CONFIG_DIR", (dir + "/config").c_str(), 1);
  engine::InstallCleanUps();
  try {
    engine::wire::FileArg none;
    MountResult r{};
    engine::CreateMemoryVolume(16 << 20, none, engine::ProcessIdentity(), ZEPLO_VOLUME_MEMORY, 0, 0,
                               0, "", &r);
    const uint64_t handle = r.Handle;
    engine::LinkVolume(handle, 1, u'R');
  } catch (const engine::EngineError&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = MakeEngine();
  if (!ready || size < engine::wire::kHeaderSize) return 0;
  engine::wire::Header header;
  if (!engine::wire::GetHeader(data, header) || header.type != engine::wire::MessageType::Request) {
    return 0;
  }
  // The payload is what follows the header, as much as it announces.
  const std::string payload(reinterpret_cast<const char*>(data) + engine::wire::kHeaderSize,
                            size - engine::wire::kHeaderSize);
  if (payload.size() != header.length) return 0;
  const engine::wire::OpSpec* spec = engine::wire::Spec(header.op);
  if (!spec) return 0;
  std::vector<engine::Fd> fds;
  engine::wire::Values hooks, args;
  if (!engine::wire::DecodeRequest(*spec, payload, fds, hooks, args)) return 0;
  const auto op = static_cast<Op>(header.op);
  if (!Dispatched(op)) return 0;
  const engine::service::Reply reply = engine::service::HandleRequest(op, args);
  // The reply is always one the table allows.
  std::string encoded;
  if (!engine::wire::EncodeReply(*spec, reply.error, reply.results, encoded)) __builtin_trap();
  return 0;
}
