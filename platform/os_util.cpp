#include "platform/os_util.h"

#include <memory>

#include "base/ascii.h"
#include "platform/os_util_linux.h"
#include "system/desktop.h"

namespace platform {
namespace {

uint32_t (*gWindowColorProvider)() = nullptr;

uint32_t SystemWindowColor() {
  if (gWindowColorProvider) return gWindowColorProvider();
  return sys::DesktopPrefersDark().value_or(false) ? 0x2D2D2D : 0xFFFFFF;
}

}  // namespace

bool TOSUtil::IsDarkWindowColor() {
  uint32_t color = SystemWindowColor();
  return IsDarkColor(static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                     static_cast<uint8_t>(color));
}

std::string TOSUtil::GetConfigFolder(const std::string& company, const std::string& product) {
  std::string folder = GetCommonAppDataFolder();
  // Without its base the path would name a folder at the root of the tree.
  if (folder.empty()) return "";
  if (!company.empty()) folder += "/" + company;
  if (!product.empty()) folder += "/" + product;
  return folder;
}

TOSUtil* OSUtilInstance() {
  // Built on first use and freed when the program ends.
  static const std::unique_ptr<TOSUtil> instance = std::make_unique<TPlatformOSUtil>();
  return instance.get();
}

std::set<char> FreeLettersOfDriveMask(uint32_t mask) {
  std::set<char> letters;
  for (int bit = 0; bit < 26; ++bit)
    if (!(mask & (uint32_t{1} << bit))) letters.insert(static_cast<char>('A' + bit));
  return letters;
}

bool IsWindows8OrLater() {
  return true;
}

std::string GetProductVersion() {
#ifdef VOL_PRODUCT_VERSION
  return VOL_PRODUCT_VERSION;
#else
  return "";
#endif
}

std::vector<std::string> BuildRestartParameters(const std::vector<std::string>& params) {
  std::vector<std::string> result{"/restart"};
  for (size_t i = 1; i < params.size(); ++i)
    if (!base::SameTextAscii(params[i], "/restart")) result.push_back(params[i]);
  return result;
}

bool IsDarkColor(uint8_t red, uint8_t green, uint8_t blue) {
  return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255.0 < 0.5;
}

void SetWindowColorProvider(uint32_t (*provider)()) {
  gWindowColorProvider = provider;
}

}  // namespace platform
