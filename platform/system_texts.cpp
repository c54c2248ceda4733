#include "platform/system_texts.h"

#include <algorithm>
#include <iterator>

namespace platform {
namespace {

struct TMessage {
  uint32_t Code;
  const char* Text;
};

// Sorted by code. A title in braces is followed by a line break, as in the
// system's own message table; %hs inserts stay because inserts are ignored.
constexpr TMessage kWin32Messages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {121, "The semaphore timeout period has expired."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1062, "The service has not been started."},
    {1067, "The process terminated unexpectedly."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1314, "A required privilege is not held by the client."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {1726, "The remote procedure call failed."},
    {4319, "The device is not ready for use."},
};

constexpr TMessage kNtMessages[] = {
    {0x00000000, "The operation completed successfully."},
    {0xC0000001, "{Operation Failed}\r\nThe requested operation was unsuccessful."},
    {0xC0000002, "{Not Implemented}\r\nThe requested operation is not implemented."},
    {0xC0000008, "An invalid HANDLE was specified."},
    {0xC000000D, "An invalid parameter was passed to a service or function."},
    {0xC000000E, "A device which does not exist was specified."},
    {0xC000000F, "{File Not Found}\r\nThe file %hs does not exist."},
    {0xC0000010, "The specified request is not a valid operation for the target device."},
    {0xC0000011,
     "The end-of-file marker has been reached. There is no valid data in the file beyond this "
     "marker."},
    {0xC0000017,
     "{Not Enough Quota}\r\nNot enough virtual memory or paging file quota is available to "
     "complete the specified operation."},
    {0xC0000022,
     "{Access Denied}\r\nA process has requested access to an object, but has not been granted "
     "those access rights."},
    {0xC0000023,
     "{Buffer Too Small}\r\nThe buffer is too small to contain the entry. No information has been "
     "written to the buffer."},
    {0xC0000033, "Object Name invalid."},
    {0xC0000034, "Object Name not found."},
    {0xC0000035, "Object Name already exists."},
    {0xC000003A, "{Path Not Found}\r\nThe path %hs does not exist."},
    {0xC000003E, "{Data Error}\r\nAn error occurred in reading or writing data."},
    {0xC0000043, "A file cannot be opened because the share access flags are incompatible."},
    {0xC0000054, "A requested read/write cannot be granted due to a conflicting file lock."},
    {0xC000007F, "An operation failed because the disk was full."},
    {0xC000009A, "Insufficient system resources exist to complete the API."},
    {0xC000009C, "There are bad blocks (sectors) on the hard disk."},
    {0xC00000A2,
     "{Write Protect Error}\r\nThe disk cannot be written to because it is write protected. Please "
     "remove the write protection from the volume %hs in drive %hs."},
    {0xC00000BA,
     "The file that was specified as a target is a directory and the caller specified that it "
     "could be anything but a directory."},
    {0xC00000BB, "The request is not supported."},
    {0xC00000E5, "An internal error occurred."},
    {0xC0000120, "The I/O request was canceled."},
    {0xC0000185, "The I/O device reported an I/O error."},
};

std::string Find(const TMessage* first, const TMessage* last, uint32_t code) {
  const TMessage* it =
      std::lower_bound(first, last, code, [](const TMessage& m, uint32_t c) { return m.Code < c; });
  return it != last && it->Code == code ? it->Text : "";
}

}  // namespace

std::string SysErrorMessage(uint32_t code) {
  return Find(std::begin(kWin32Messages), std::end(kWin32Messages), code);
}

std::string NtStatusMessage(uint32_t status) {
  return Find(std::begin(kNtMessages), std::end(kNtMessages), status);
}

}  // namespace platform
