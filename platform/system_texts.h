// The message texts Windows gives for its error codes, in its own English
// wording, for the codes the programs can show. The texts come without the
// line break that ends every system message.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The text of Win32 error `code` (what FormatMessage gives from the system
// table); empty when the code is not one the programs can meet.
std::string SysErrorMessage(uint32_t code);

// The text of NT status `status` (what FormatMessage gives from NTDLL's
// message table, system messages included, inserts ignored); empty when the
// status is not one the programs can meet.
std::string NtStatusMessage(uint32_t status);

}  // namespace platform
