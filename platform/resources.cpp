#include "platform/resources.h"

#include "base/ascii.h"

namespace platform {
namespace {

// Registrations happen during static initialisation, before any thread runs,
// so the list needs no lock; constinit keeps it valid whatever the order.
constinit const TResourceRegistration* gFirstRegistration = nullptr;

}  // namespace

TResourceRegistration::TResourceRegistration(const TResourceEntry* entries, size_t count) noexcept
    : entries_(entries), count_(count), next_(gFirstRegistration) {
  gFirstRegistration = this;
}

std::optional<std::span<const uint8_t>> FindResource(std::string_view name) {
  for (const TResourceRegistration* r = gFirstRegistration; r; r = r->next_) {
    for (size_t i = 0; i < r->count_; ++i) {
      const TResourceEntry& e = r->entries_[i];
      if (base::SameTextAscii(e.Name, name)) return std::span<const uint8_t>(e.Data, e.Size);
    }
  }
  return std::nullopt;
}

}  // namespace platform
