// The thin object layer through which every engine call of the graphical
// program passes: the exception that carries an engine failure, the binding
// of the engine's notifications, and the volume objects that create, mount,
// link, save and unmount one engine volume.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/format.h"
#include "engine/include/zeplo.h"
#include "system/exceptions.h"

namespace core {

// A failed volume operation. ErrorCode is the engine's Win32 error code of
// the failure, 0 when there is none.
class EVolumeError : public sys::Exception {
 public:
  // `message` (in the user's language where the language table has it),
  // followed, when errorCode is not 0, by a blank line,
  // "Win32 error code = ", the code, ": " and the engine's words for it
  // (platform/engine_texts.h) or else the system's text.
  EVolumeError(std::string message, uint32_t errorCode);

  // An engine call has just failed: the engine's error code of this thread
  // is appended.
  static EVolumeError Create(std::string_view msg);
  // A question to the engine (a read, which changes nothing) has just
  // failed: as Create, but one it left unanswered says only that.
  static EVolumeError CreateRead(std::string_view msg);
  // A call that works on an image file failed with `errorCode`: a damaged
  // file is the image's while the engine's state reads (the engine is asked).
  static EVolumeError CreateImageCall(std::string message, uint32_t errorCode);
  // A failure that is not an engine call: the formatted text alone.
  static EVolumeError CreateFmt(std::string_view fmt, std::initializer_list<base::TFormatArg> args);

  uint32_t ErrorCode = 0;
  // What follows the message: "Win32 error code = ", the code and the
  // engine's words for it; empty when ErrorCode is 0.
  std::string Cause;

 private:
  // `engineWords`: the engine's own words for the code, or nullptr.
  EVolumeError(std::string message, uint32_t errorCode, const char* engineWords);
};

// The engine did not answer the call (1726), or ended during it (1067): it
// may still have carried the call out.
constexpr bool EngineMayStillCarryOut(uint32_t errorCode) {
  return errorCode == ZEPLO_ERROR_CALL_FAILED || errorCode == ZEPLO_ERROR_PROCESS_ABORTED;
}

// The engine refused the caller's connection, for the user's own
// connections (1238) or other users' (71): it is there, and takes the
// connection once some of them end.
constexpr bool EngineRefusedConnection(uint32_t errorCode) {
  return errorCode == ZEPLO_ERROR_CONNECTION_COUNT_LIMIT || errorCode == ZEPLO_ERROR_REQ_NOT_ACCEP;
}

// The engine refused the caller (a standard user while the setting that
// lets them manage disks is off): asking again, forced or not, is refused
// again.
constexpr bool EngineRefusedCaller(uint32_t errorCode) {
  return errorCode == ZEPLO_ERROR_ACCESS_DENIED;
}

// How many engine calls have failed so far without the engine's answer
// (1726: it did not answer; 1067: it ended during the call): the engine
// may still have carried each out, so what it holds is to be read again.
// Counts every EVolumeError made with such a code, on any thread.
uint32_t UncertainEngineCalls();

// Receives the engine's notifications. EngineCallback runs on the engine's
// thread: it copies the event, hands it to the GUI thread and returns at
// once, touching nothing else.
class TEngineEventHandler {
 public:
  virtual void EngineCallback(const EngineEvent& event) = 0;

 protected:
  ~TEngineEventHandler() = default;
};

// Starts the engine with this layer's notify procedure. True: `handler`
// receives every notification of type 1 to 7 from now on; false: nothing is
// stored and the engine's error code tells why.
bool InitializeEngine(TEngineEventHandler* handler);
// Stores `handler` for the notifications of an engine that a thread other
// than the handler's starts with EngineNotify, which may take as long as the
// engine does: stored first, it misses none of them.
void SetEngineHandler(TEngineEventHandler* handler);
// Empties the stored handler and returns once no notification is being
// handed to it any more (on another thread; a handler may reset itself), so
// the handler may be destroyed afterwards. Later notifications are dropped.
void ResetEngineHandler();
// The notify procedure InitializeEngine hands the engine: builds the event
// and passes it to the stored handler, if any, on the calling thread.
void EngineNotify(uint64_t value, uint32_t type);
// The 16-byte event of one notification: Kind is the type minus one, Value
// the engine's value, every other byte zero. False for a type outside 1 to
// 7, which carries no meaning for the program and is dropped.
bool BuildEngineEvent(uint64_t value, uint32_t type, EngineEvent& event);

// The extension is ".vhdx" (ASCII case ignored).
bool IsVhdxFileName(std::string_view name);
// ".vhdx" or ".vhd".
bool IsVirtualDiskFileName(std::string_view name);

// The long and short texts of an image-status code; a code without a text
// shows as its number in eight columns of upper-case hexadecimal digits, a
// code without a short text by its long text. Untranslated.
std::string GetImageStatusText(uint32_t code);
std::string GetImageStatusShortText(uint32_t code);

struct TUnansweredMount;

// One engine volume. The owner fills the fields, then mounts it (or
// attaches it to a volume the engine already has).
class TVirtualVolume {
 public:
  bool Dynamic = false;
  bool Trim = false;
  bool EngineFlag4 = false;
  // RAM disk size in bytes.
  int64_t Size = 0;
  // The volume is open in the engine.
  bool Mounted = false;
  // Empty: RAM only.
  std::string ImageFile;
  // Result of the last mount; its Handle names the volume.
  ::MountResult MountResult{};
  char Letter = 0;
  bool HddEmulation = false;
  int32_t NumaNode = 0;
  bool NumaSpecified = false;

  // Raises unless Letter is a letter and free.
  void CheckLetter();
  // Raises "NT error code = ..." when the last mount failed; a volume the
  // engine made all the same is closed again (forced) first.
  void CheckMountResult();
  void CreateLink();
  uint32_t BuildFlags() const;
  uint32_t GetNumaNode() const;
  // Nothing when not mounted.
  void Unmount(bool force);
  void AttachByLetter(char letter);
  // Takes the engine's letterless volume `handle` as this one and links it
  // to Letter; raises (and the volume is closed again) when the link fails.
  void Adopt(uint64_t handle);
  // Memory the engine holds for the volume; 0 when it cannot be asked.
  int64_t GetAllocatedBytes();
  // Saves to the bound image.
  void SaveImage();
  // Saves to `path` (".vhdx": a VHDX, otherwise the own format); an empty
  // path saves to the bound image.
  void SaveImageAs(const std::string& path);

 protected:
  // After the engine call of a mount: checks its result and links the letter.
  // When the link fails the volume is closed again (forced), so that no
  // volume without a letter stays behind, and the error is raised.
  void FinishMount();
  // Links the volume that an earlier, unanswered mount on Letter made, when
  // the engine holds it now (true). Raises when the engine does not tell:
  // that volume may be made yet. Call with LockVolumeMaking held.
  bool AdoptLateVolume(const char* what);
  // Keeps `asked` to be looked for when `code` says the engine may still
  // carry the mount out.
  static void NoteUnansweredMount(uint32_t code, TUnansweredMount asked);
};

// A RAM disk, empty or loaded from its image.
class TMemoryVolume : public TVirtualVolume {
 public:
  // The last automatic-save interval the engine accepted, in seconds.
  uint32_t FlushInterval = 0;

  // With an image the engine gets no format word, compression or label.
  void Mount(uint32_t formatWord, uint32_t compress, const std::string& lab);
  // Only for a mounted volume with an image.
  void SetFlushInterval(uint32_t seconds);
  void SetProperties(bool saveToImage);
};

// An image served directly from its file.
class TDiskVolume : public TVirtualVolume {
 public:
  void Mount();
};

}  // namespace core
