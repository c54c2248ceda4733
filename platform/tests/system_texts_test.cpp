#include "platform/system_texts.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SystemTextsTest, WindowsWording) {
  EXPECT_EQ(SysErrorMessage(5), "Access is denied.");
  EXPECT_EQ(SysErrorMessage(2), "The system cannot find the file specified.");
  EXPECT_EQ(SysErrorMessage(87), "The parameter is incorrect.");
  EXPECT_EQ(NtStatusMessage(0xC0000043),
            "A file cannot be opened because the share access flags are incompatible.");
  EXPECT_EQ(NtStatusMessage(0xC0000022).substr(0, 17), "{Access Denied}\r\n");
}

TEST(SystemTextsTest, EveryCodeTheProgramsShowHasItsText) {
  // The engine's Win32 codes that the control program maps, and 0; and
  // those of a service that does not run, does not start or ended in a call.
  for (uint32_t code :
       {0u,  2u,  3u,   5u,   6u,   8u,    21u,   4319u, 32u,   33u,   39u,   170u,
        50u, 87u, 112u, 183u, 223u, 1117u, 1053u, 1062u, 1067u, 1392u, 1460u, 1726u}) {
    std::string text = SysErrorMessage(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.back(), '.') << code;  // no trailing line break
  }
  // The NT statuses a mount result can hold.
  for (uint32_t status : {0x00000000u, 0xC0000043u, 0xC0000001u})
    EXPECT_FALSE(NtStatusMessage(status).empty()) << std::hex << status;
  EXPECT_EQ(SysErrorMessage(0xFFFF), "");
  EXPECT_EQ(NtStatusMessage(0x12345678), "");
}

}  // namespace
}  // namespace platform
