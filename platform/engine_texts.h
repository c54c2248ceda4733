// The words both programs give for the engine's own failures (its state
// folder full or its state damaged, its lock not free, no answer from its
// service, a service that ended during the call or stops with the machine,
// a user's folder that did not answer, a connection refused for other
// users' connections or for the user's own) and for a disk or an image it
// will not save or whose save it ended: one table, which voladm's error
// texts and voldesk's error boxes both read. The system's text for the
// same number would mislead: error 39 reads "The disk is full." for the
// engine's own state folder, 121 "The semaphore timeout period has
// expired.", and 596 has no text at all.
#pragma once

#include <cstdint>

#include "engine/include/zeplo.h"

namespace platform {

// The engine refuses to save a disk that lost writes
// (ERROR_LOST_WRITEBEHIND_DATA).
inline constexpr uint32_t kEngineLostWrites = 596;

struct TEngineErrorWords {
  uint32_t Code;
  const char* Words;
};

// Every engine error with words of its own.
inline constexpr TEngineErrorWords kEngineErrorWords[] = {
    {ZEPLO_ERROR_HANDLE_DISK_FULL,
     "the engine's state folder is full; make room there and try again"},
    {ZEPLO_ERROR_SEM_TIMEOUT,
     "a folder's file system did not answer in time; the engine service's log names the folder"},
    {kEngineLostWrites,
     "the disk lost writes when its RAM folder was full; its files may be damaged, so it is not "
     "saved again"},
    {ZEPLO_ERROR_PROCESS_ABORTED,
     "the engine service ended during the call; list the disks to see what it left done"},
    {ZEPLO_ERROR_OPERATION_ABORTED, "the save was ended because its disk was destroyed during it"},
    {ZEPLO_ERROR_SHUTDOWN_IN_PROGRESS,
     "the engine service is stopping: its saves at shutdown are under way"},
    {ZEPLO_ERROR_FILE_CORRUPT, "the engine's state is damaged; run zeploctl repair"},
    {ZEPLO_ERROR_TIMEOUT,
     "the engine lock was not free in time; the engine service's log names the call or driver "
     "that held it"},
    {ZEPLO_ERROR_CALL_FAILED,
     "the engine service did not answer the call in time; it may still carry the call out"},
    {ZEPLO_ERROR_NO_SYSTEM_RESOURCES,
     "the machine gave the engine service no thread or process for the call; try again later"},
    {ZEPLO_ERROR_REQ_NOT_ACCEP,
     "the engine service is busy with other users' connections and takes no more connections of "
     "this user now; try again later"},
    {ZEPLO_ERROR_CONNECTION_COUNT_LIMIT,
     "the engine service takes no more connections of this user now; end some of its programs "
     "that use the engine and try again"},
};

// The words for a question the engine left unanswered (a read, which
// changes nothing): that it did not answer, and nothing of what it may
// still carry out, which only a change can.
inline constexpr const char* kEngineReadUnanswered =
    "the engine service did not answer the call in time";

// A call that works on an image file (load, mount, save, resize) fails with
// ZEPLO_ERROR_FILE_CORRUPT also for the image: one that is damaged, or that
// is no longer the file the disk was loaded from. While the engine's state
// reads, that is what the code means.
inline constexpr const char* kEngineImageChanged =
    "the image file is damaged, or was replaced while in use; it is left as it is";

// The words for the engine's error `code`; nullptr for a code that has
// none of its own (the system's text serves).
constexpr const char* EngineErrorText(uint32_t code) {
  for (const TEngineErrorWords& entry : kEngineErrorWords)
    if (entry.Code == code) return entry.Words;
  return nullptr;
}

// EngineErrorText of a question (a read) that failed with `code`.
constexpr const char* EngineReadErrorText(uint32_t code) {
  return code == ZEPLO_ERROR_CALL_FAILED ? kEngineReadUnanswered : EngineErrorText(code);
}

// True unless the engine's state cannot be read: a call that reads the
// state alone fails with ZEPLO_ERROR_FILE_CORRUPT. Asks the engine.
bool EngineStateReads();

// EngineErrorText of a failed call that works on an image file: a damaged
// file there is the image's while the engine's state reads (asked then).
const char* EngineImageCallErrorText(uint32_t code);

}  // namespace platform
