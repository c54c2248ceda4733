#include "marro/base/string_id.h"

#include <deque>
#include <unordered_map>

#include "marro/base/css_strings.h"

namespace marro {
namespace {

constexpr std::string_view kFixedNames[] = {
#define MARRO_STRING_ID(Enumerator, Id, Name) Name,
#include "marro/base/string_id_table.inc"
#undef MARRO_STRING_ID
};
static_assert(std::size(kFixedNames) == size_t{kFixedStringIdCount});

class Registry {
 public:
  Registry() {
    ids_.reserve(1024);
    for (std::string_view name : kFixedNames) Append(name);
  }

  int32_t Intern(std::string_view name) {
    auto it = ids_.find(name);
    return it != ids_.end() ? it->second : Append(name);
  }
  int32_t Find(std::string_view name) const {
    auto it = ids_.find(name);
    return it != ids_.end() ? it->second : -1;
  }
  const std::string& Name(int32_t id) const {
    static const std::string kEmpty;
    if (id < 0 || size_t(id) >= names_.size()) return kEmpty;
    return names_[size_t(id)];
  }

 private:
  // The dictionary keeps the first id of a name listed twice.
  int32_t Append(std::string_view name) {
    const auto id = static_cast<int32_t>(names_.size());
    names_.emplace_back(name);
    ids_.emplace(names_.back(), id);
    return id;
  }

  std::deque<std::string> names_;  // a deque keeps the dictionary's keys in place
  std::unordered_map<std::string_view, int32_t> ids_;
};

Registry& Ids() {
  static Registry registry = [] {
    Registry r;
    r.Intern("");
    r.Intern("*");
    return r;
  }();
  return registry;
}

bool HasUpperAscii(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

bool IsCustomPropertyName(std::string_view name) {
  return name.size() > 2 && name[0] == '-' && name[1] == '-';
}

}  // namespace

int32_t NameToStringId(std::string_view Name) {
  if (IsCustomPropertyName(Name) || !HasUpperAscii(Name)) return Ids().Intern(Name);
  return Ids().Intern(LowerCaseAscii(Name));
}

int32_t InternStringId(std::string_view Name) {
  return Ids().Intern(Name);
}

const std::string& StringIdToName(int32_t Id) {
  return Ids().Name(Id);
}

bool IsCssPropertyName(std::string_view Name) {
  if (IsCustomPropertyName(Name)) return true;
  const int32_t id = HasUpperAscii(Name) ? Ids().Find(LowerCaseAscii(Name)) : Ids().Find(Name);
  return id >= msid_background && id <= msid_counter_increment;
}

std::string_view MakeStringIdName(int32_t Id) {
  if (Id < 0 || Id >= kFixedStringIdCount) return {};
  return kFixedNames[Id];
}

void InitStringIds() {
  Ids();
}

}  // namespace marro
