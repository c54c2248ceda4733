#include "marro/css/css_selector.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "base/ascii.h"
#include "marro/base/arena.h"
#include "marro/base/css_strings.h"
#include "marro/css/css_parser.h"

namespace marro {

// ---------------------------------------------------------------------------
// Specificity

void AddSpecificity(TMarroSpecificity& a, const TMarroSpecificity& b) {
  a.C0 += b.C0;
  a.C1 += b.C1;
  a.C2 += b.C2;
  a.C3 += b.C3;
}

int32_t CompareSpecificity(const TMarroSpecificity& a, const TMarroSpecificity& b) {
  if (a.C0 != b.C0) return a.C0 - b.C0;
  if (a.C1 != b.C1) return a.C1 - b.C1;
  if (a.C2 != b.C2) return a.C2 - b.C2;
  return a.C3 - b.C3;
}

// ---------------------------------------------------------------------------
// Object model

static_assert(std::is_trivially_destructible_v<TMarroAttrSelector>);
static_assert(std::is_trivially_destructible_v<TMarroCompoundSelector>);
static_assert(std::is_trivially_destructible_v<TMarroCssSelector>);

void TMarroCssSelector::operator delete(TMarroCssSelector* selector, std::destroying_delete_t) {
  // Links, compounds, simple selectors and text need no destruction.
  std::destroy_n(selector->NestedLists_, selector->NestedCount_);
  if (!selector->InArena_) ::operator delete(static_cast<void*>(selector));
}

namespace {

// The specificity of one link (its Right compound) with the state flag;
// with recomputeNested, nested lists are computed on the way, else their
// selectors' values are taken as they are.
inline void AddPartSpecificity(const TMarroAttrSelector* part, bool recomputeNested,
                               TMarroSpecificity& spec, bool& stateDependent) {
  if (part->Kind == askPseudoClass && !IsStatelessPseudoClass(part->NameId)) stateDependent = true;
  switch (part->Kind) {
    case askId:
      ++spec.C1;
      break;
    case askPseudoElement:
      ++spec.C3;
      break;
    case askPseudoClass:
      if (part->Nested) {
        if (part->NameId != msid_is && part->NameId != msid_not) ++spec.C2;
        TMarroSpecificity greatest;
        for (const auto& nested : *part->Nested) {
          if (recomputeNested) nested->CalcSpecificity();
          if (CompareSpecificity(nested->Specificity, greatest) > 0) greatest = nested->Specificity;
          if (nested->StateDependent) stateDependent = true;
        }
        if (!part->IsWhere) AddSpecificity(spec, greatest);
        break;
      }
      ++spec.C2;
      break;
    default:  // class, attribute
      ++spec.C2;
      break;
  }
}

void CalcCompoundSpecificity(const TMarroCompoundSelector& compound, bool recomputeNested,
                             TMarroSpecificity& spec, bool& stateDependent) {
  if (compound.TagId != StarStringId) spec.C3 = 1;
  for (const auto& part : compound.Parts)
    AddPartSpecificity(part, recomputeNested, spec, stateDependent);
}

// Each link's values include everything to its left, so the chain is
// computed from its leftmost link. The links of a chain sit in one array
// from right to left (each Left is the next element), so the walk back
// needs neither recursion nor a list of the links.
void CalcChainSpecificity(TMarroCssSelector* head) {
  TMarroCssSelector* leftmost = head;
  while (leftmost->Left) leftmost = leftmost->Left;
  const TMarroCssSelector* previous = nullptr;
  for (TMarroCssSelector* link = leftmost;; --link) {
    link->Specificity = TMarroSpecificity();
    link->StateDependent = false;
    if (link->Right)
      CalcCompoundSpecificity(*link->Right, true, link->Specificity, link->StateDependent);
    if (previous) {
      AddSpecificity(link->Specificity, previous->Specificity);
      if (previous->StateDependent) link->StateDependent = true;
    }
    previous = link;
    if (link == head) break;
  }
}

// Right-to-left matching reaches the compound left of a descendant or child
// combinator at an ancestor; left of a sibling combinator at a sibling,
// whose ancestors are the element's own.
void CollectAncestorNames(TMarroCssSelector& head) {
  head.AncestorNameCount = 0;
  const auto add = [&head](int32_t name) {
    const auto begin = head.AncestorNames.begin();
    const auto end = begin + head.AncestorNameCount;
    if (end == head.AncestorNames.end() || std::find(begin, end, name) != end) return;
    head.AncestorNames[head.AncestorNameCount++] = name;
  };
  // Tags only where ids and classes leave room: far more elements share a
  // tag than a class.
  for (const bool tags : {false, true}) {
    for (const TMarroCssSelector* link = &head; link->Left; link = link->Left) {
      if (link->Combinator != kCombinatorDescendant && link->Combinator != kCombinatorChild)
        continue;
      const TMarroCompoundSelector* compound = link->Left->Right;
      if (!compound) continue;
      if (tags) {
        if (compound->TagId != StarStringId) add(compound->TagId);
        continue;
      }
      for (const auto& part : compound->Parts) {
        if (part->Kind == askId || part->Kind == askClass) add(part->NameId);
      }
    }
  }
  head.AncestorLists = false;
  for (const TMarroCssSelector* link = &head; link->Left; link = link->Left) {
    if (link->Combinator != kCombinatorDescendant && link->Combinator != kCombinatorChild) continue;
    const TMarroCompoundSelector* compound = link->Left->Right;
    if (!compound) continue;
    for (const auto& part : compound->Parts) {
      if (part->Kind == askPseudoClass && part->NameId == msid_is && part->Nested)
        head.AncestorLists = true;
    }
  }
}

}  // namespace

void TMarroCssSelector::CalcSpecificity() {
  CalcChainSpecificity(this);
  CollectAncestorNames(*this);
}

bool HasSimpleSelectorOfKind(const TMarroCssSelector& selector, uint8_t kind,
                             std::string_view name) {
  for (const TMarroCssSelector* link = &selector; link; link = link->Left) {
    if (!link->Right) continue;
    for (const auto& part : link->Right->Parts) {
      if (part->Kind != kind) continue;
      if (name.empty() || SameTextAscii(StringIdToName(part->NameId), name)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Sorting

namespace {

bool SelectorLess(const TMarroCssSelector& a, const TMarroCssSelector& b) {
  const int32_t c = CompareSpecificity(a.Specificity, b.Specificity);
  return c != 0 ? c < 0 : a.Order < b.Order;
}

}  // namespace

void SortSelectors(TMarroCssSelectorList& list) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return SelectorLess(*a, *b); });
}

void SortSelectors(TMarroCssSelectorRefs& list) {
  if (list.size() < 2) return;
  std::stable_sort(
      list.begin(), list.end(),
      [](const TMarroCssSelector* a, const TMarroCssSelector* b) { return SelectorLess(*a, *b); });
}

// ---------------------------------------------------------------------------
// An+B

namespace {

constexpr std::string_view kAnPlusBBlanks = " \n\r\t\f";

// Decimal digits and nothing else, as a 32-bit integer with the sign given.
bool ReadMagnitude(std::string_view s, bool negative, int32_t& value) {
  if (s.empty()) return false;
  int64_t magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > int64_t{INT32_MAX} + 1) return false;
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

// An optionally signed decimal integer that fits 32 bits, and nothing else.
bool ReadInteger(std::string_view s, int32_t& value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  return ReadMagnitude(s, negative, value);
}

std::string_view TrimAnPlusBBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(kAnPlusBBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kAnPlusBBlanks) - first + 1);
}

}  // namespace

// Read in place: only "even", "odd" and the n care for case, and the
// integers are digits.
TMarroAnPlusB ParseAnPlusB(std::string_view text) {
  TMarroAnPlusB result;
  const std::string_view s = TrimAnPlusBBlanks(text);
  if (EqualsLowerAscii(s, "even")) return {2, 0, true};
  if (EqualsLowerAscii(s, "odd")) return {2, 1, true};

  const size_t n = s.find_first_of("nN");
  if (n == std::string_view::npos) {
    if (!ReadInteger(s, result.B)) return {};
    result.Valid = true;
    return result;
  }

  const std::string_view before = s.substr(0, n);
  if (before.empty() || before == "+") {
    result.A = 1;
  } else if (before == "-") {
    result.A = -1;
  } else if (!ReadInteger(before, result.A)) {
    return {};
  }

  // A sign may stand apart from its digits ("2n + 1").
  std::string_view after = TrimAnPlusBBlanks(s.substr(n + 1));
  if (!after.empty()) {
    bool negative = false;
    if (after[0] == '+' || after[0] == '-') {
      negative = after[0] == '-';
      after.remove_prefix(1);
      after.remove_prefix(std::min(after.find_first_not_of(kAnPlusBBlanks), after.size()));
    }
    if (!ReadMagnitude(after, negative, result.B)) return {};
  }
  result.Valid = true;
  return result;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// Attributes whose values compare without regard to ASCII case unless the
// selector says s.
constexpr std::string_view kCaseInsensitiveAttributes =
    "accept;accept-charset;align;alink;axis;bgcolor;charset;checked;clear;codetype;color;compact;"
    "declare;defer;dir;direction;disabled;enctype;face;frame;hreflang;http-equiv;lang;language;"
    "link;media;method;multiple;nohref;noresize;noshade;nowrap;readonly;rel;rev;rules;scope;"
    "scrolling;selected;shape;target;text;type;valign;valuetype;vlink";

// Calls visit with each name of a list cut at ';'.
template <class TVisit>
void ForEachListName(std::string_view list, TVisit visit) {
  while (!list.empty()) {
    const size_t end = std::min(list.find(';'), list.size());
    visit(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
}

bool IsCaseInsensitiveAttribute(int32_t NameId) {
  // One flag per id up to the largest of the names (interned when the table
  // is first used, so the ids are those of the first few thousand names).
  static const std::vector<bool> kFlags = [] {
    std::vector<int32_t> ids;
    ForEachListName(kCaseInsensitiveAttributes,
                    [&](std::string_view name) { ids.push_back(InternStringId(name)); });
    std::vector<bool> flags(static_cast<size_t>(*std::max_element(ids.begin(), ids.end())) + 1);
    for (const int32_t id : ids) flags[static_cast<size_t>(id)] = true;
    return flags;
  }();
  return NameId >= 0 && static_cast<size_t>(NameId) < kFlags.size() &&
         kFlags[static_cast<size_t>(NameId)];
}

// The id an argument-less pseudo-class is stored under (any-link as link,
// focus-visible as focus), or -1 when name is none of them.
int32_t ArgumentlessPseudoClassId(std::string_view name) {
  struct TEntry {
    std::string_view Name;
    int32_t Id;
  };
  // The names by length, so that a look-up compares only names of its size.
  constexpr size_t kMaxLength = 15;
  using TTable = std::array<std::vector<TEntry>, kMaxLength + 1>;
  static const TTable kByLength = [] {
    TTable table;
    ForEachListName(kArgumentlessPseudoClasses, [&](std::string_view written) {
      std::string_view stored = written;
      if (written == "any-link") stored = "link";
      if (written == "focus-visible") stored = "focus";
      table[written.size()].push_back({written, InternStringId(stored)});
    });
    return table;
  }();
  if (name.empty() || name.size() > kMaxLength) return -1;
  // Compared in place: the names are short, and most selectors have one.
  const auto sameName = [name](std::string_view lower) {
    for (size_t i = 0; i < lower.size(); ++i)
      if (LowerAscii(name[i]) != lower[i]) return false;
    return true;
  };
  const char first = LowerAscii(name[0]);
  for (const TEntry& entry : kByLength[name.size()])
    if (entry.Name[0] == first && sameName(entry.Name)) return entry.Id;
  return -1;
}

// Names repeat throughout a sheet (the same tags, classes and ids rule
// after rule), so a small table in front of the process-wide registry
// answers most of them without its hashing and bucket walk. Interned names
// never move or go away, so an entry stays valid for the process.
class TNameCache {
 public:
  struct TName {
    int32_t Id;
    std::string_view Text;  // the interned text
  };

  TName Intern(std::string_view name) {
    TEntry& entry = entries_[Slot(name)];
    if (entry.Size == name.size() && entry.Data &&
        std::memcmp(entry.Data, name.data(), name.size()) == 0)
      return {entry.Id, std::string_view(entry.Data, entry.Size)};
    const int32_t id = InternStringId(name);
    const std::string& interned = StringIdToName(id);
    if (interned.size() <= UINT32_MAX)
      entry = {interned.data(), static_cast<uint32_t>(interned.size()), id};
    return {id, interned};
  }

 private:
  struct TEntry {
    const char* Data = nullptr;
    uint32_t Size = 0;
    int32_t Id = 0;
  };
  // Room for the names of a large sheet (32 KiB).
  static constexpr int kSlotBits = 11;

  // Mixes the length and the first and last eight bytes of a long name,
  // the first and last four of a middling one (the two overlap below
  // eight), or the first, middle and last byte of a short one: every byte
  // of a name up to sixteen bytes long, in two loads and two multiplies.
  static size_t Slot(std::string_view name) {
    constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
    const size_t size = name.size();
    const char* const data = name.data();
    uint64_t first = 0, last = 0;
    if (size >= 8) {
      std::memcpy(&first, data, 8);
      std::memcpy(&last, data + size - 8, 8);
    } else if (size >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, data, 4);
      std::memcpy(&tail, data + size - 4, 4);
      first = head;
      last = tail;
    } else if (size > 0) {
      first = uint64_t{static_cast<uint8_t>(data[0])} |
              uint64_t{static_cast<uint8_t>(data[size / 2])} << 8;
      last = static_cast<uint8_t>(data[size - 1]);
    }
    const uint64_t hash = (((size + 1) * kMix ^ first) * kMix ^ last) * kMix;
    return static_cast<size_t>(hash >> (64 - kSlotBits));
  }

  std::array<TEntry, size_t{1} << kSlotBits> entries_{};
};

thread_local TNameCache NameCache;

// A name with an upper-case letter, lower-cased and interned.
[[gnu::noinline]] TNameCache::TName LowerNameCopy(std::string_view name) {
  return NameCache.Intern(LowerCaseAscii(name));
}

// name lower-cased in ASCII, interned; no copy when it is lower-case
// already (the common case, kept free of the copy's frame).
TNameCache::TName LowerName(std::string_view name) {
  for (const char c : name)
    if (base::IsAsciiUpper(c)) return LowerNameCopy(name);
  return NameCache.Intern(name);
}

int32_t LowerNameId(std::string_view name) {
  return LowerName(name).Id;
}

// One compound as the parser reads it: its simple selectors are a run of
// the draft list, Combinator joins it to the compound on its left.
struct TCompoundDraft {
  int32_t NamespaceId = EmptyStringId;
  int32_t TagId = StarStringId;
  size_t FirstPart = 0;
  size_t PartCount = 0;
  int32_t Combinator = kCombinatorDescendant;
};

// A simple selector while its complex selector is read: text it owns and
// its nested list are runs of the draft until the selector is built.
struct TPartDraft {
  TMarroAttrSelector Simple;
  bool ValueInText = false;
  size_t TextStart = 0;
  size_t TextLength = 0;
  size_t NestedIndex = SIZE_MAX;
};

// What the parser collects for one complex selector; kept from one complex
// selector to the next so that its room is reused.
struct TSelectorDraft {
  // The compounds read are the first CompoundCount entries: the list only
  // grows, so that adding a compound is a few stores instead of a call.
  std::vector<TCompoundDraft> Compounds;
  size_t CompoundCount = 0;
  std::vector<TPartDraft> Parts;
  std::vector<TMarroCssSelectorList> Nested;
  std::string Text;

  TCompoundDraft& AddCompound() {
    if (CompoundCount == Compounds.size()) Compounds.resize(CompoundCount + 8);
    TCompoundDraft& compound = Compounds[CompoundCount++];
    compound = TCompoundDraft();
    return compound;
  }
  void DropLastCompound() { --CompoundCount; }

  void Clear() {
    CompoundCount = 0;
    Parts.clear();
    Nested.clear();
    Text.clear();
  }
  // Room kept after a very long selector would stay with the thread; the
  // draft is empty here.
  void Trim() {
    constexpr size_t kKeep = 256;
    if (Compounds.size() > kKeep) {
      Compounds.clear();
      Compounds.shrink_to_fit();
    }
    if (Parts.capacity() > kKeep) Parts.shrink_to_fit();
    if (Nested.capacity() > kKeep) Nested.shrink_to_fit();
    if (Text.capacity() > kKeep * 16) Text.shrink_to_fit();
  }
};

// A nested list (is(), not(), "of S") is parsed while its enclosing
// selector's draft is in use, so each nesting level has a draft of its own;
// they stay with the thread so that their room is reused.
class TDraftLevel {
 public:
  TDraftLevel() : stack_(Stack) {
    if (stack_.Drafts.size() <= stack_.Level) stack_.Drafts.emplace_back();
    draft_ = &stack_.Drafts[stack_.Level++];
  }
  ~TDraftLevel() {
    draft_->Clear();
    draft_->Trim();
    --stack_.Level;
  }
  TDraftLevel(const TDraftLevel&) = delete;
  TDraftLevel& operator=(const TDraftLevel&) = delete;

  TSelectorDraft& Draft() { return *draft_; }

 private:
  // One thread-local object, found once per level.
  struct TStack {
    std::deque<TSelectorDraft> Drafts;  // a deque keeps each in place
    size_t Level = 0;
  };
  static thread_local TStack Stack;

  TStack& stack_;
  TSelectorDraft* draft_;
};

thread_local TDraftLevel::TStack TDraftLevel::Stack;

}  // namespace

// Turns a draft into the chain's rightmost link, at the start of the one
// block that holds the chain: from Arena when there is one, else from the
// heap. Nested selectors were built (their specificity with them) while
// the draft was read, so the chain's specificity is computed here at once.
class TMarroSelectorBuilder {
 public:
  static std::unique_ptr<TMarroCssSelector> Build(TSelectorDraft& draft, TMarroArena* arena) {
    const size_t linkCount = draft.CompoundCount;
    const size_t nestedCount = draft.Nested.size();
    const size_t partCount = draft.Parts.size();
    size_t size = 0;
    const size_t linksAt = Place<TMarroCssSelector>(size, linkCount);
    const size_t nestedAt = Place<TMarroCssSelectorList>(size, nestedCount);
    const size_t compoundsAt = Place<TMarroCompoundSelector>(size, linkCount);
    const size_t partsAt = Place<TMarroAttrSelector>(size, partCount);
    const size_t textAt = Place<char>(size, draft.Text.size());
    size_t classCount = 0;
    for (const TMarroCssSelectorList& list : draft.Nested)
      if (AllLoneClasses(list)) classCount += 1 + list.size();
    const size_t classesAt = Place<int32_t>(size, classCount);
    auto* const block =
        static_cast<std::byte*>(arena ? arena->Allocate(size, kBlockAlign) : ::operator new(size));

    // The links from right to left: the head first, each Left the next one.
    auto* const links = reinterpret_cast<TMarroCssSelector*>(block + linksAt);
    // Default-initialised: every member has its initialiser, so the
    // objects need no zeroing first.
    for (size_t i = 0; i < linkCount; ++i) ::new (links + i) TMarroCssSelector;
    TMarroCssSelector* const head = links;
    head->InArena_ = arena != nullptr;

    auto* const nestedLists = reinterpret_cast<TMarroCssSelectorList*>(block + nestedAt);
    for (size_t i = 0; i < nestedCount; ++i)
      ::new (nestedLists + i) TMarroCssSelectorList(std::move(draft.Nested[i]));
    if (nestedCount != 0) {
      head->NestedLists_ = nestedLists;
      head->NestedCount_ = static_cast<uint32_t>(nestedCount);
    }

    // Each list of lone classes: its count, then its names sorted.
    std::vector<const int32_t*> nestedClasses(nestedCount, nullptr);
    int32_t* classes = reinterpret_cast<int32_t*>(block + classesAt);
    for (size_t i = 0; i < nestedCount; ++i) {
      if (!AllLoneClasses(nestedLists[i])) continue;
      int32_t* const names = classes + 1;
      int32_t count = 0;
      for (const auto& selector : nestedLists[i])
        names[count++] = selector->Right->Parts[0]->NameId;
      std::sort(names, names + count);
      count = static_cast<int32_t>(std::unique(names, names + count) - names);
      classes[0] = count;
      nestedClasses[i] = classes;
      classes = names + nestedLists[i].size();
    }

    char* const text = reinterpret_cast<char*>(block + textAt);
    if (!draft.Text.empty()) std::memcpy(text, draft.Text.data(), draft.Text.size());

    // Each compound's simple selectors are the next run of the draft's
    // (every part belongs to the compound it was read in), built with the
    // compound and counted into its link's specificity on the way.
    auto* const parts = reinterpret_cast<TMarroAttrSelector*>(block + partsAt);
    auto* const compounds = reinterpret_cast<TMarroCompoundSelector*>(block + compoundsAt);
    for (size_t k = 0; k < linkCount; ++k) {
      const TCompoundDraft& from = draft.Compounds[k];
      TMarroCompoundSelector* compound = ::new (compounds + k) TMarroCompoundSelector;
      compound->NamespaceId = from.NamespaceId;
      compound->TagId = from.TagId;
      if (from.PartCount != 0)
        compound->Parts = TMarroSimpleSelectorRun(parts + from.FirstPart, from.PartCount);
      // Compound K (source order) is link LinkCount - 1 - K. Each link's
      // specificity includes its left neighbour's, made just before.
      TMarroCssSelector& link = links[linkCount - 1 - k];
      link.Right = compound;
      if (from.TagId != StarStringId) link.Specificity.C3 = 1;
      for (size_t i = from.FirstPart; i < from.FirstPart + from.PartCount; ++i) {
        const TPartDraft& fromPart = draft.Parts[i];
        TMarroAttrSelector* part = ::new (parts + i) TMarroAttrSelector(fromPart.Simple);
        if (fromPart.ValueInText)
          part->Value = std::string_view(text + fromPart.TextStart, fromPart.TextLength);
        if (fromPart.NestedIndex != SIZE_MAX) {
          part->Nested = &nestedLists[fromPart.NestedIndex];
          part->NestedClasses = nestedClasses[fromPart.NestedIndex];
        }
        AddPartSpecificity(part, false, link.Specificity, link.StateDependent);
      }
      if (k > 0) {
        const TMarroCssSelector& left = links[linkCount - k];
        link.Left = &links[linkCount - k];
        link.Combinator = from.Combinator;
        AddSpecificity(link.Specificity, left.Specificity);
        if (left.StateDependent) link.StateDependent = true;
      }
    }
    CollectAncestorNames(*head);
    return std::unique_ptr<TMarroCssSelector>(head);
  }

 private:
  // What the objects of a block need.
  static constexpr size_t kBlockAlign =
      std::max({alignof(TMarroCssSelector), alignof(TMarroCssSelectorList),
                alignof(TMarroCompoundSelector), alignof(TMarroAttrSelector), alignof(int32_t)});

  // A list whose every selector is one class name and nothing else.
  static bool AllLoneClasses(const TMarroCssSelectorList& list) {
    if (list.empty()) return false;
    for (const auto& selector : list) {
      if (selector->Left || selector->Right->TagId != StarStringId) return false;
      const TMarroSimpleSelectorRun& parts = selector->Right->Parts;
      if (parts.size() != 1 || parts[0]->Kind != askClass) return false;
    }
    return true;
  }

  // Reserves room for count objects of type T at the end of a block of size
  // bytes; returns where they start.
  template <class T>
  static size_t Place(size_t& size, size_t count) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(alignof(T) <= alignof(std::max_align_t));
    size = (size + alignof(T) - 1) / alignof(T) * alignof(T);
    const size_t at = size;
    size += count * sizeof(T);
    return at;
  }
};

namespace {

// The pseudo-elements a selector may end in (::before, ::after; the
// one-colon forms too); -1 for any other name.
int32_t PseudoElementId(std::string_view name) {
  if (EqualsLowerAscii(name, "before")) return msid_before;
  if (EqualsLowerAscii(name, "after")) return msid_after;
  return -1;
}

// The parser reads component values from a source: Kind (ctkEndOfInput
// past the end), Value, IsIdHash, Sub (a run of them), Contents (what a
// block holds, as a source) and Arguments (a function's arguments as an
// owning list).

// Component values in a list: owning, or pointers into one.
template <class TItem>
class TListSource {
 public:
  explicit TListSource(std::span<const TItem> items) : items_(items) {}

  size_t size() const { return items_.size(); }
  int32_t Kind(size_t index) const {
    return index < items_.size() ? items_[index]->Kind : ctkEndOfInput;
  }
  std::string_view Value(size_t index) const { return items_[index]->Value; }
  bool IsIdHash(size_t index) const { return items_[index]->IsIdHash; }
  TListSource Sub(size_t start, size_t count) const {
    return TListSource(items_.subspan(start, count));
  }
  TListSource<std::unique_ptr<TMarroCssToken>> Contents(size_t index) const {
    return TListSource<std::unique_ptr<TMarroCssToken>>(items_[index]->Children);
  }
  const TMarroCssTokenList& Arguments(size_t index) const { return items_[index]->Children; }

 private:
  std::span<const TItem> items_;
};

using TOwnedSource = TListSource<std::unique_ptr<TMarroCssToken>>;

// A run of token views taken one view at a time: the contents of an
// attribute selector's brackets, where a block or function is never valid,
// so that meeting its opener rejects the selector just as meeting the
// built block would.
class TViewRun {
 public:
  TViewRun(const TMarroCssViewReader& reader, size_t begin, size_t end)
      : reader_(reader), begin_(begin), size_(end - begin) {}

  size_t size() const { return size_; }
  int32_t Kind(size_t index) const {
    return index < size_ ? reader_.KindAt(begin_ + index) : ctkEndOfInput;
  }
  std::string_view Value(size_t index) const { return reader_.ValueAt(begin_ + index); }

 private:
  const TMarroCssViewReader& reader_;
  size_t begin_;
  size_t size_;
};

// A component value of token views: its first view, and its kind as the
// built component value would have it.
struct TViewValue {
  size_t View;
  int32_t Kind;
};

// The token views of a style sheet's reader read as the component values
// that would be built from them at a depth, without building them.
class TViewSource {
 public:
  TViewSource(TMarroCssViewReader& reader, std::span<const TViewValue> values, size_t end,
              int32_t depth, TMarroCssTokenList& scratch)
      : reader_(reader), values_(values), end_(end), depth_(depth), scratch_(scratch) {}

  size_t size() const { return values_.size(); }
  int32_t Kind(size_t index) const {
    return index < values_.size() ? values_[index].Kind : ctkEndOfInput;
  }
  std::string_view Value(size_t index) const { return reader_.ValueAt(values_[index].View); }
  bool IsIdHash(size_t index) const { return reader_.ViewAt(values_[index].View).IsIdHash; }
  TViewSource Sub(size_t start, size_t count) const {
    return TViewSource(reader_, values_.subspan(start, count), end_, depth_, scratch_);
  }
  TViewRun Contents(size_t index) const {
    // Beyond the deepest nesting a block is kept empty.
    if (depth_ >= kCssMaxNesting) return TViewRun(reader_, 0, 0);
    return TViewRun(reader_, values_[index].View + 1, CloserOf(index));
  }
  // Functional pseudo-classes are rare: their arguments are built, into a
  // list reused from one to the next.
  const TMarroCssTokenList& Arguments(size_t index) const {
    reader_.Recycle(scratch_);
    if (depth_ < kCssMaxNesting)
      reader_.BuildComponentValues(values_[index].View + 1, CloserOf(index), depth_ + 1, false,
                                   scratch_);
    return scratch_;
  }

 private:
  size_t CloserOf(size_t index) const {
    return std::min(reader_.CloserOf(values_[index].View), end_);
  }

  TMarroCssViewReader& reader_;
  std::span<const TViewValue> values_;
  size_t end_;
  int32_t depth_;
  TMarroCssTokenList& scratch_;
};

// Stores text as the part's value, owned by the selector.
void SetOwnedValue(TSelectorDraft& draft, TPartDraft& part, std::string_view text) {
  part.ValueInText = true;
  part.TextStart = draft.Text.size();
  part.TextLength = text.size();
  draft.Text += text;
}

// The attribute selector of a [...] block into part, the value it owns
// into draft's text; false when it is malformed.
template <class TContents>
bool ParseAttributeSelector(const TContents& contents, TPartDraft& part, TSelectorDraft& draft) {
  size_t pos = 0;
  const auto kindAt = [&](size_t i) { return contents.Kind(i); };
  const auto skipWhitespace = [&] {
    while (kindAt(pos) == ctkWhitespace) ++pos;
  };
  TMarroAttrSelector& simple = part.Simple;
  simple.Kind = askAttribute;
  skipWhitespace();

  // An optional namespace prefix, then the name; when no name follows the
  // prefix, the prefix is taken back so that "lang|=x" reads as lang with |=.
  size_t name = pos;
  int32_t namespaceId = EmptyStringId;
  if (kindAt(pos) == '|') {
    name = pos + 1;
  } else if ((kindAt(pos) == ctkIdent || kindAt(pos) == '*') && kindAt(pos + 1) == '|') {
    name = pos + 2;
    if (kindAt(name) == ctkIdent)
      namespaceId = kindAt(pos) == '*' ? StarStringId : LowerNameId(contents.Value(pos));
  }
  if (kindAt(name) != ctkIdent) name = pos;
  if (kindAt(name) != ctkIdent) return false;
  simple.NamespaceId = namespaceId;
  simple.NameId = LowerNameId(contents.Value(name));
  pos = name + 1;
  skipWhitespace();
  if (pos >= contents.size()) return true;  // presence test

  const int32_t op = kindAt(pos);
  if (op == '=') {
    pos += 1;
  } else if ((op == '~' || op == '|' || op == '^' || op == '$' || op == '*') &&
             kindAt(pos + 1) == '=') {
    pos += 2;
  } else {
    return false;
  }
  simple.Operator = op;
  skipWhitespace();
  if (kindAt(pos) != ctkString && kindAt(pos) != ctkIdent) return false;
  const std::string_view value = contents.Value(pos);
  ++pos;
  skipWhitespace();

  bool caseInsensitive = IsCaseInsensitiveAttribute(simple.NameId);
  if (kindAt(pos) == ctkIdent) {
    const std::string_view flag = contents.Value(pos);
    if (EqualsLowerAscii(flag, "i")) {
      caseInsensitive = true;
    } else if (EqualsLowerAscii(flag, "s")) {
      caseInsensitive = false;
    } else {
      return false;
    }
    ++pos;
    skipWhitespace();
  }
  if (pos < contents.size()) return false;
  simple.CaseInsensitive = caseInsensitive;
  SetOwnedValue(draft, part, value);
  if (caseInsensitive) {
    for (size_t i = part.TextStart; i < draft.Text.size(); ++i)
      draft.Text[i] = LowerAscii(draft.Text[i]);
  }
  return true;
}

// Appends the selectors of source to out; false, with out as it was, when
// strict parsing meets an invalid complex selector. Blocks come from arena
// when there is one.
template <class TSource>
bool ParseSelectors(const TSource& source, uint32_t flags, uint8_t quirks, TMarroArena* arena,
                    TMarroCssSelectorList& out);

// Reads one complex selector from a source of component values.
template <class TSource>
class TSelectorParser {
 public:
  TSelectorParser(const TSource& source, uint8_t quirks, TMarroArena* arena, TSelectorDraft& draft)
      : source_(source), quirks_(quirks), arena_(arena), draft_(draft) {}

  std::unique_ptr<TMarroCssSelector> ParseComplexSelector();
  // Fills part from the function at index (is, where, not, the nth-* and
  // lang); false when it is none of them or malformed. A failed part may
  // leave text and nested lists in the draft.
  bool ParseFunctionalPseudoClass(size_t index, TPartDraft& part);

 private:
  // ctkEndOfInput past the end.
  int32_t KindAt(size_t index) const { return source_.Kind(index); }
  bool SkipWhitespace() {
    const size_t start = pos_;
    while (KindAt(pos_) == ctkWhitespace) ++pos_;
    return pos_ != start;
  }

  // 0 for none.
  int32_t ParseCombinator();
  // Appends a compound (and its simple selectors) to the draft; false when
  // there is none.
  bool ParseCompoundSelector(int32_t combinator);
  void ParseTypeSelector(TCompoundDraft& compound, bool& found);
  // Each fills part and returns true, or returns false (part is then to be
  // thrown away).
  bool ParseSubclassSelector(TPartDraft& part);
  bool ParsePseudoClass(TPartDraft& part);
  bool ParsePseudoElement(TPartDraft& part);
  // Appends the part a parse function fills, when it succeeds; a failed
  // part leaves the draft as it was.
  template <bool (TSelectorParser::*parseFunction)(TPartDraft&)>
  bool AddPart() {
    const int32_t kind = KindAt(pos_);
    if (kind != '.' && kind != ctkHash && kind != ctkBracketBlock && kind != ':')
      return false;  // no simple selector starts here
    const size_t TextSize = draft_.Text.size();
    const size_t nestedCount = draft_.Nested.size();
    if ((this->*parseFunction)(draft_.Parts.emplace_back())) return true;
    draft_.Parts.pop_back();
    draft_.Text.resize(TextSize);
    draft_.Nested.resize(nestedCount);
    return false;
  }
  // A class or id name: folded in quirks mode, its text the interned name's.
  void SetName(TPartDraft& part, std::string_view name) const {
    const TNameCache::TName interned = quirks_ == 1 ? LowerName(name) : NameCache.Intern(name);
    part.Simple.NameId = interned.Id;
    part.Simple.Value = interned.Text;
  }

  TSource source_;
  uint8_t quirks_;
  TMarroArena* arena_;
  TSelectorDraft& draft_;
  size_t pos_ = 0;
};

template <class TSource>
std::unique_ptr<TMarroCssSelector> TSelectorParser<TSource>::ParseComplexSelector() {
  pos_ = 0;
  draft_.Clear();
  SkipWhitespace();
  if (!ParseCompoundSelector(kCombinatorDescendant)) return nullptr;
  while (true) {
    const int32_t combinator = ParseCombinator();
    if (pos_ >= source_.size()) {
      if (combinator == 0 || combinator == kCombinatorDescendant)
        return TMarroSelectorBuilder::Build(draft_, arena_);
      return nullptr;  // a trailing combinator
    }
    if (combinator == 0) return nullptr;  // two compounds cannot touch
    if (!ParseCompoundSelector(combinator)) return nullptr;
  }
}

template <class TSource>
int32_t TSelectorParser<TSource>::ParseCombinator() {
  const bool blank = SkipWhitespace();
  const int32_t kind = KindAt(pos_);
  if (kind == '>' || kind == '+' || kind == '~') {
    ++pos_;
    SkipWhitespace();
    return kind;
  }
  return blank ? kCombinatorDescendant : 0;
}

template <class TSource>
void TSelectorParser<TSource>::ParseTypeSelector(TCompoundDraft& compound, bool& found) {
  size_t type = pos_;
  int32_t namespaceId = EmptyStringId;
  // An optional namespace prefix: "|", "*|" or "name|".
  if (KindAt(pos_) == '|') {
    type = pos_ + 1;
  } else if ((KindAt(pos_) == ctkIdent || KindAt(pos_) == '*') && KindAt(pos_ + 1) == '|') {
    namespaceId = KindAt(pos_) == '*' ? StarStringId : LowerNameId(source_.Value(pos_));
    type = pos_ + 2;
  }
  const int32_t kind = KindAt(type);
  if (kind != ctkIdent && kind != '*') return;
  compound.NamespaceId = namespaceId;
  compound.TagId = kind == '*' ? StarStringId : LowerNameId(source_.Value(type));
  pos_ = type + 1;
  found = true;
}

template <class TSource>
bool TSelectorParser<TSource>::ParseCompoundSelector(int32_t combinator) {
  // Nested lists are read into drafts of their own, so the compound stays
  // in place while its parts are read.
  TCompoundDraft& compound = draft_.AddCompound();
  compound.Combinator = combinator;
  compound.FirstPart = draft_.Parts.size();
  bool found = false;
  ParseTypeSelector(compound, found);
  while (AddPart<&TSelectorParser::ParseSubclassSelector>()) found = true;
  while (AddPart<&TSelectorParser::ParsePseudoElement>()) {
    found = true;
    while (AddPart<&TSelectorParser::ParsePseudoClass>()) {
    }
  }
  if (!found) {
    draft_.DropLastCompound();
    return false;
  }
  compound.PartCount = draft_.Parts.size() - compound.FirstPart;
  return true;
}

template <class TSource>
bool TSelectorParser<TSource>::ParseSubclassSelector(TPartDraft& part) {
  const int32_t kind = KindAt(pos_);
  if (kind == ctkBracketBlock) {
    if (!ParseAttributeSelector(source_.Contents(pos_), part, draft_)) return false;
    ++pos_;
    return true;
  }
  if (kind == ctkHash) {
    if (!source_.IsIdHash(pos_)) return false;
    part.Simple.Kind = askId;
    SetName(part, source_.Value(pos_));
    ++pos_;
    return true;
  }
  if (kind == '.') {
    if (KindAt(pos_ + 1) != ctkIdent) return false;
    part.Simple.Kind = askClass;
    SetName(part, source_.Value(pos_ + 1));
    pos_ += 2;
    return true;
  }
  return ParsePseudoClass(part);
}

template <class TSource>
bool TSelectorParser<TSource>::ParsePseudoClass(TPartDraft& part) {
  if (KindAt(pos_) != ':') return false;
  const int32_t kind = KindAt(pos_ + 1);
  if (kind == ctkIdent) {
    const int32_t id = ArgumentlessPseudoClassId(source_.Value(pos_ + 1));
    if (id < 0) return false;
    part.Simple.Kind = askPseudoClass;
    part.Simple.NameId = id;
    pos_ += 2;
    return true;
  }
  if (kind == ctkFunction) {
    if (!ParseFunctionalPseudoClass(pos_ + 1, part)) return false;
    pos_ += 2;
    return true;
  }
  return false;
}

template <class TSource>
bool TSelectorParser<TSource>::ParseFunctionalPseudoClass(size_t index, TPartDraft& part) {
  const std::string_view name = source_.Value(index);
  TMarroAttrSelector& simple = part.Simple;
  simple.Kind = askPseudoClass;
  const auto addNested = [&](TOwnedSource tokens, uint32_t flags) -> TMarroCssSelectorList& {
    part.NestedIndex = draft_.Nested.size();
    TMarroCssSelectorList& nested = draft_.Nested.emplace_back();
    ParseSelectors(tokens, flags, quirks_, arena_, nested);
    return nested;
  };

  int32_t nthId = -1;
  if (EqualsLowerAscii(name, "nth-child")) nthId = msid_nth_child;
  if (EqualsLowerAscii(name, "nth-last-child")) nthId = msid_nth_last_child;
  if (EqualsLowerAscii(name, "nth-of-type")) nthId = msid_nth_of_type;
  if (EqualsLowerAscii(name, "nth-last-of-type")) nthId = msid_nth_last_of_type;
  if (nthId >= 0) {
    const TMarroCssTokenList& arguments = source_.Arguments(index);
    size_t end = arguments.size();
    if (nthId == msid_nth_child || nthId == msid_nth_last_child) {
      for (size_t i = 0; i < arguments.size(); ++i) {
        const TMarroCssToken& token = *arguments[i];
        if (token.Kind == ctkIdent && EqualsLowerAscii(token.Value, "of")) {
          end = i;
          addNested(TOwnedSource(arguments).Sub(i + 1, arguments.size() - i - 1),
                    kSelectorForgiving | kSelectorNoPseudoElements);
          break;
        }
      }
    }
    const TMarroAnPlusB anB =
        ParseAnPlusB(CssTokensToText(arguments, 0, static_cast<ptrdiff_t>(end)));
    if (!anB.Valid) return false;
    simple.NameId = nthId;
    simple.A = anB.A;
    simple.B = anB.B;
    return true;
  }
  const bool where = EqualsLowerAscii(name, "where");
  if (where || EqualsLowerAscii(name, "is")) {
    simple.NameId = msid_is;
    simple.IsWhere = where;
    addNested(TOwnedSource(source_.Arguments(index)),
              kSelectorForgiving | kSelectorNoPseudoElements);
    return true;
  }
  if (EqualsLowerAscii(name, "not")) {
    simple.NameId = msid_not;
    return !addNested(TOwnedSource(source_.Arguments(index)), kSelectorNoPseudoElements).empty();
  }
  if (EqualsLowerAscii(name, "lang")) {
    simple.NameId = msid_lang;
    SetOwnedValue(draft_, part, CssTokensToText(source_.Arguments(index)));
    return true;
  }
  return false;
}

template <class TSource>
bool TSelectorParser<TSource>::ParsePseudoElement(TPartDraft& part) {
  if (KindAt(pos_) != ':') return false;
  size_t namePos = pos_ + 1;
  if (KindAt(namePos) == ':') ++namePos;
  if (KindAt(namePos) != ctkIdent) return false;
  const int32_t id = PseudoElementId(source_.Value(namePos));
  if (id < 0) return false;
  part.Simple.Kind = askPseudoElement;
  part.Simple.NameId = id;
  pos_ = namePos + 1;
  return true;
}

template <class TSource>
bool ParseSelectors(const TSource& source, uint32_t flags, uint8_t quirks, TMarroArena* arena,
                    TMarroCssSelectorList& out) {
  const size_t first = out.size();
  TDraftLevel level;
  // Each comma-separated part in turn (at least one, empty ones included).
  for (size_t start = 0, end = 0; end <= source.size(); start = ++end) {
    while (end < source.size() && source.Kind(end) != ',') ++end;
    TSelectorParser<TSource> parser(source.Sub(start, end - start), quirks, arena, level.Draft());
    auto selector = parser.ParseComplexSelector();
    const bool valid = selector && !((flags & kSelectorNoPseudoElements) &&
                                     HasSimpleSelectorOfKind(*selector, askPseudoElement));
    if (valid) {
      out.push_back(std::move(selector));
    } else if (!(flags & kSelectorForgiving)) {
      out.erase(out.begin() + static_cast<ptrdiff_t>(first), out.end());
      return false;
    }
  }
  return true;
}

template <class TSource>
TMarroCssSelectorList ParseSelectorsToList(const TSource& source, uint32_t flags, uint8_t quirks) {
  TMarroCssSelectorList result;
  ParseSelectors(source, flags, quirks, nullptr, result);
  return result;
}

// Whether a view's kind opens a block or a function, by the kind cast to a
// byte: the tokenizer's kinds run from ctkIdent to 127 (delimiters are
// ASCII), so no two share an entry.
constexpr std::array<bool, 256> MakeOpensBlock() {
  std::array<bool, 256> opens{};
  opens['('] = opens['['] = opens['{'] = true;
  opens[static_cast<uint8_t>(ctkFunctionToken)] = true;
  return opens;
}
inline constexpr std::array<bool, 256> kOpensBlock = MakeOpensBlock();
static_assert(ctkIdent >= -128 && ctkCdc < 0);

// The component values of a run of views, kept per thread so that their
// room is reused from one selector list to the next. Nested lists are read
// from built arguments, never from views, so they are not in use twice.
thread_local std::vector<TViewValue> ViewValueList;

// The component values of the views [begin, end) of reader, for a
// TViewSource; valid until ReleaseViewValues.
std::span<const TViewValue> ViewValues(const TMarroCssViewReader& reader, size_t begin,
                                       size_t end) {
  if (begin >= end) return {};
  // At most one value per view: the list only grows (ReleaseViewValues
  // trims it), so that a run is written without filling the list first.
  std::vector<TViewValue>& values = ViewValueList;
  if (values.size() < end - begin) values.resize(end - begin);
  TViewValue* const out = values.data();
  const TMarroCssTokenView* const first = &reader.ViewAt(begin);
  size_t count = 0;
  for (size_t i = begin; i < end;) {
    const int32_t kind = first[i - begin].Kind;
    if (kOpensBlock[static_cast<uint8_t>(kind)]) {
      out[count++] = {
          i, kind == ctkFunctionToken ? ctkFunction : CssBlockKind(static_cast<uint32_t>(kind))};
      i = std::min(reader.CloserOf(i), end) + 1;
    } else {
      out[count++] = {i, kind};
      ++i;
    }
  }
  return std::span<const TViewValue>(out, count);
}

// The kinds of views the common selectors are made of outside attribute
// selectors' brackets: type, class, id, pseudo-class and pseudo-element
// selectors, combinators and commas (indexed as kOpensBlock).
constexpr std::array<bool, 256> MakeCommonSelectorKinds() {
  std::array<bool, 256> common{};
  for (const int32_t kind : {ctkIdent, ctkHash, ctkWhitespace, int32_t{'.'}, int32_t{','},
                             int32_t{'>'}, int32_t{'+'}, int32_t{'~'}, int32_t{'*'}, int32_t{':'}})
    common[static_cast<uint8_t>(kind)] = true;
  return common;
}
inline constexpr std::array<bool, 256> kCommonSelectorKinds = MakeCommonSelectorKinds();

// Most complex selectors of a sheet are made of the common selectors only
// (type, class, id, attribute, pseudo-class and pseudo-element
// selectors): those are read straight from the views [begin, end), at
// depth, into draft, as the general parser would read them, and appended
// to out; functions' arguments are built into scratch. False, with out as
// it was, for a selector that is not valid (a hash that is no id, a
// dangling combinator...): the general parser reads those.
bool AppendCommonSelector(TMarroCssViewReader& reader, size_t begin, size_t end, int32_t depth,
                          uint8_t quirks, TMarroArena& arena, TSelectorDraft& draft,
                          TMarroCssTokenList& scratch, TMarroCssSelectorList& out) {
  const auto kindAt = [&](size_t index) {
    return index < end ? reader.KindAt(index) : ctkEndOfInput;
  };
  size_t i = begin;
  const auto skipWhitespace = [&] {
    const size_t start = i;
    while (kindAt(i) == ctkWhitespace) ++i;
    return i != start;
  };
  const auto addPart = [&](uint8_t partKind, int32_t nameId) -> TMarroAttrSelector& {
    TMarroAttrSelector& simple = draft.Parts.emplace_back().Simple;
    simple.Kind = partKind;
    simple.NameId = nameId;
    return simple;
  };
  // A class or id name: folded in quirks mode, its text the interned name's.
  const auto addName = [&](uint8_t partKind, std::string_view name) {
    const TNameCache::TName interned = quirks == 1 ? LowerName(name) : NameCache.Intern(name);
    addPart(partKind, interned.Id).Value = interned.Text;
  };
  // The id of an argument-less pseudo-class at i (a colon and an ident), or -1.
  const auto pseudoClassAt = [&]() {
    if (kindAt(i) != ':' || kindAt(i + 1) != ctkIdent) return -1;
    return ArgumentlessPseudoClassId(reader.ValueAt(i + 1));
  };

  draft.Clear();
  skipWhitespace();
  int32_t combinator = kCombinatorDescendant;
  while (true) {
    TCompoundDraft& compound = draft.AddCompound();
    compound.Combinator = combinator;
    compound.FirstPart = draft.Parts.size();
    bool found = false;
    int32_t kind = kindAt(i);
    if (kind == ctkIdent || kind == '*') {
      compound.TagId = kind == '*' ? StarStringId : LowerNameId(reader.ValueAt(i));
      found = true;
      kind = kindAt(++i);
    }
    // Subclass selectors, then pseudo-elements, each followed by
    // pseudo-classes.
    while (true) {
      if (kind == '.') {
        if (kindAt(i + 1) != ctkIdent) return false;
        addName(askClass, reader.ValueAt(i + 1));
        i += 2;
      } else if (kind == ctkHash) {
        if (!reader.ViewAt(i).IsIdHash) return false;
        addName(askId, reader.ValueAt(i));
        i += 1;
      } else if (kind == '[') {
        // Beyond the deepest nesting a block is kept empty.
        const size_t closer = std::min(reader.CloserOf(i), end);
        const TViewRun contents =
            depth >= kCssMaxNesting ? TViewRun(reader, 0, 0) : TViewRun(reader, i + 1, closer);
        if (!ParseAttributeSelector(contents, draft.Parts.emplace_back(), draft)) return false;
        i = closer + 1;
      } else if (const int32_t id = pseudoClassAt(); id >= 0) {
        addPart(askPseudoClass, id);
        i += 2;
      } else if (kind == ':' && kindAt(i + 1) == ctkFunctionToken) {
        // Functional pseudo-classes are read as the general parser reads
        // them, from the one component value the function is.
        const TViewValue function{i + 1, ctkFunction};
        TSelectorParser<TViewSource> parser(
            TViewSource(reader, std::span<const TViewValue>(&function, 1), end, depth, scratch),
            quirks, &arena, draft);
        if (!parser.ParseFunctionalPseudoClass(0, draft.Parts.emplace_back())) return false;
        i = std::min(reader.CloserOf(i + 1), end) + 1;
      } else {
        break;
      }
      found = true;
      kind = kindAt(i);
    }
    while (kindAt(i) == ':') {
      size_t namePos = i + 1;
      if (kindAt(namePos) == ':') ++namePos;
      if (kindAt(namePos) != ctkIdent) return false;
      const int32_t id = PseudoElementId(reader.ValueAt(namePos));
      if (id < 0) return false;
      addPart(askPseudoElement, id);
      i = namePos + 1;
      found = true;
      for (int32_t classId = pseudoClassAt(); classId >= 0; classId = pseudoClassAt()) {
        addPart(askPseudoClass, classId);
        i += 2;
      }
    }
    if (!found) return false;
    compound.PartCount = draft.Parts.size() - compound.FirstPart;

    const bool blank = skipWhitespace();
    kind = kindAt(i);
    if (kind == '>' || kind == '+' || kind == '~') {
      ++i;
      skipWhitespace();
      combinator = kind;
    } else if (kind == ctkEndOfInput) {
      break;
    } else if (blank) {
      combinator = kCombinatorDescendant;
    } else {
      return false;
    }
  }
  out.push_back(TMarroSelectorBuilder::Build(draft, &arena));
  return true;
}

// Room kept after a very long selector list would stay with the thread.
void ReleaseViewValues() {
  if (ViewValueList.capacity() > 4096) {
    ViewValueList.clear();
    ViewValueList.shrink_to_fit();
  }
}

}  // namespace

TMarroCssSelectorList ParseSelectorList(const TMarroCssTokenList& tokens, uint32_t flags,
                                        uint8_t quirks) {
  return ParseSelectorsToList(TOwnedSource(tokens), flags, quirks);
}

TMarroCssSelectorList ParseSelectorList(const TMarroCssTokenRefs& tokens, uint32_t flags,
                                        uint8_t quirks) {
  return ParseSelectorsToList(TListSource<const TMarroCssToken*>(tokens), flags, quirks);
}

TMarroCssSelectorList ParseSelectorList(TMarroCssViewReader& reader, size_t begin, size_t end,
                                        int32_t depth, uint32_t flags, uint8_t quirks) {
  TMarroCssTokenList scratch;
  TMarroCssSelectorList result = ParseSelectorsToList(
      TViewSource(reader, ViewValues(reader, begin, end), end, depth, scratch), flags, quirks);
  reader.Recycle(scratch);
  ReleaseViewValues();
  return result;
}

bool AppendSelectorList(TMarroCssViewReader& reader, size_t begin, size_t end, int32_t depth,
                        uint8_t quirks, TMarroArena& arena, TMarroCssSelectorList& out) {
  // Each comma-separated part on its own: the common ones straight from
  // the views, any other as the general parser reads it; one invalid part
  // makes the whole list invalid.
  const size_t first = out.size();
  TMarroCssTokenList scratch;
  bool valid = true;
  {
    TDraftLevel level;
    for (size_t partBegin = begin;;) {
      size_t partEnd = partBegin;
      bool common = true;
      while (partEnd < end) {
        const int32_t kind = reader.KindAt(partEnd);
        if (kind == ',') break;
        if (kCommonSelectorKinds[static_cast<uint8_t>(kind)]) {
          ++partEnd;
        } else if (kind == '[' || (kind == ctkFunctionToken && partEnd > partBegin &&
                                   reader.KindAt(partEnd - 1) == ':')) {
          partEnd = std::min(reader.CloserOf(partEnd), end - 1) + 1;
        } else {
          common = false;
          partEnd = kOpensBlock[static_cast<uint8_t>(kind)]
                        ? std::min(reader.CloserOf(partEnd), end - 1) + 1
                        : partEnd + 1;
        }
      }
      if (!(common && AppendCommonSelector(reader, partBegin, partEnd, depth, quirks, arena,
                                           level.Draft(), scratch, out)) &&
          !ParseSelectors(
              TViewSource(reader, ViewValues(reader, partBegin, partEnd), end, depth, scratch), 0,
              quirks, &arena, out)) {
        valid = false;
        break;
      }
      if (partEnd >= end) break;
      partBegin = partEnd + 1;  // past the comma
    }
  }
  if (!valid) out.resize(first);
  reader.Recycle(scratch);
  ReleaseViewValues();
  return valid;
}

}  // namespace marro
