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
#include "marro/base/css_strings.h"
#include "marro/css/css_parser.h"

namespace marro {

// ---------------------------------------------------------------------------
// Specificity

void AddSpecificity(TMarroSpecificity& A, const TMarroSpecificity& B) {
  A.C0 += B.C0;
  A.C1 += B.C1;
  A.C2 += B.C2;
  A.C3 += B.C3;
}

int32_t CompareSpecificity(const TMarroSpecificity& A, const TMarroSpecificity& B) {
  if (A.C0 != B.C0) return A.C0 - B.C0;
  if (A.C1 != B.C1) return A.C1 - B.C1;
  if (A.C2 != B.C2) return A.C2 - B.C2;
  return A.C3 - B.C3;
}

// ---------------------------------------------------------------------------
// Object model

static_assert(std::is_trivially_destructible_v<TMarroAttrSelector>);
static_assert(std::is_trivially_destructible_v<TMarroCompoundSelector>);
static_assert(std::is_trivially_destructible_v<TMarroCssSelector>);

void TMarroCssSelector::operator delete(TMarroCssSelector* Selector, std::destroying_delete_t) {
  // Links, compounds, simple selectors and text need no destruction.
  std::destroy_n(Selector->NestedLists_, Selector->NestedCount_);
  ::operator delete(static_cast<void*>(Selector));
}

namespace {

// The specificity of one link (its Right compound) with the state flag;
// nested lists are computed on the way.
void CalcCompoundSpecificity(const TMarroCompoundSelector& Compound, TMarroSpecificity& Spec,
                             bool& StateDependent) {
  if (Compound.TagId != StarStringId) Spec.C3 = 1;
  for (const auto& Part : Compound.Parts) {
    if (Part->Kind == askPseudoClass && !IsStatelessPseudoClass(Part->NameId))
      StateDependent = true;
    switch (Part->Kind) {
      case askId:
        ++Spec.C1;
        break;
      case askPseudoElement:
        ++Spec.C3;
        break;
      case askPseudoClass:
        if (Part->Nested) {
          if (Part->NameId != msid_is && Part->NameId != msid_not) ++Spec.C2;
          TMarroSpecificity Greatest;
          for (const auto& Nested : *Part->Nested) {
            Nested->CalcSpecificity();
            if (CompareSpecificity(Nested->Specificity, Greatest) > 0)
              Greatest = Nested->Specificity;
            if (Nested->StateDependent) StateDependent = true;
          }
          if (!Part->IsWhere) AddSpecificity(Spec, Greatest);
          break;
        }
        ++Spec.C2;
        break;
      default:  // class, attribute
        ++Spec.C2;
        break;
    }
  }
}

}  // namespace

void TMarroCssSelector::CalcSpecificity() {
  // Each link's values include everything to its left, so the chain is
  // computed from its leftmost link. The links of a chain sit in one array
  // from right to left (each Left is the next element), so the walk back
  // needs neither recursion nor a list of the links.
  TMarroCssSelector* Leftmost = this;
  while (Leftmost->Left) Leftmost = Leftmost->Left;
  const TMarroCssSelector* Previous = nullptr;
  for (TMarroCssSelector* Link = Leftmost;; --Link) {
    Link->Specificity = TMarroSpecificity();
    Link->StateDependent = false;
    if (Link->Right) CalcCompoundSpecificity(*Link->Right, Link->Specificity, Link->StateDependent);
    if (Previous) {
      AddSpecificity(Link->Specificity, Previous->Specificity);
      if (Previous->StateDependent) Link->StateDependent = true;
    }
    Previous = Link;
    if (Link == this) break;
  }
}

bool HasSimpleSelectorOfKind(const TMarroCssSelector& Selector, uint8_t Kind,
                             std::string_view Name) {
  for (const TMarroCssSelector* Link = &Selector; Link; Link = Link->Left) {
    if (!Link->Right) continue;
    for (const auto& Part : Link->Right->Parts) {
      if (Part->Kind != Kind) continue;
      if (Name.empty() || SameTextAscii(StringIdToName(Part->NameId), Name)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Sorting

namespace {

bool SelectorLess(const TMarroCssSelector& A, const TMarroCssSelector& B) {
  const int32_t C = CompareSpecificity(A.Specificity, B.Specificity);
  return C != 0 ? C < 0 : A.Order < B.Order;
}

}  // namespace

void SortSelectors(TMarroCssSelectorList& List) {
  if (List.size() < 2) return;
  std::stable_sort(List.begin(), List.end(),
                   [](const auto& A, const auto& B) { return SelectorLess(*A, *B); });
}

void SortSelectors(TMarroCssSelectorRefs& List) {
  if (List.size() < 2) return;
  std::stable_sort(
      List.begin(), List.end(),
      [](const TMarroCssSelector* A, const TMarroCssSelector* B) { return SelectorLess(*A, *B); });
}

// ---------------------------------------------------------------------------
// An+B

namespace {

constexpr std::string_view kAnPlusBBlanks = " \n\r\t\f";

// An optionally signed decimal integer that fits 32 bits, and nothing else.
bool ReadInteger(std::string_view S, int32_t& Value) {
  bool Negative = false;
  if (!S.empty() && (S[0] == '+' || S[0] == '-')) {
    Negative = S[0] == '-';
    S.remove_prefix(1);
  }
  if (S.empty()) return false;
  int64_t Magnitude = 0;
  for (char C : S) {
    if (C < '0' || C > '9') return false;
    Magnitude = Magnitude * 10 + (C - '0');
    if (Magnitude > int64_t{INT32_MAX} + 1) return false;
  }
  const int64_t Signed = Negative ? -Magnitude : Magnitude;
  if (Signed > INT32_MAX) return false;
  Value = static_cast<int32_t>(Signed);
  return true;
}

}  // namespace

TMarroAnPlusB ParseAnPlusB(std::string_view Text) {
  TMarroAnPlusB Result;
  const std::string S = LowerCaseAscii(TrimChars(Text, kAnPlusBBlanks));
  if (S == "even") return {2, 0, true};
  if (S == "odd") return {2, 1, true};

  const size_t N = S.find('n');
  if (N == std::string::npos) {
    if (!ReadInteger(S, Result.B)) return {};
    Result.Valid = true;
    return Result;
  }

  const std::string_view Before = std::string_view(S).substr(0, N);
  if (Before.empty() || Before == "+") {
    Result.A = 1;
  } else if (Before == "-") {
    Result.A = -1;
  } else if (!ReadInteger(Before, Result.A)) {
    return {};
  }

  std::string After = TrimChars(std::string_view(S).substr(N + 1), kAnPlusBBlanks);
  if (!After.empty()) {
    if (After[0] == '+' || After[0] == '-') {
      size_t End = 1;
      while (End < After.size() && kAnPlusBBlanks.find(After[End]) != std::string_view::npos) ++End;
      After.erase(1, End - 1);
    }
    if (!ReadInteger(After, Result.B)) return {};
  }
  Result.Valid = true;
  return Result;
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

// Calls Visit with each name of a list cut at ';'.
template <class TVisit>
void ForEachListName(std::string_view List, TVisit Visit) {
  while (!List.empty()) {
    const size_t End = std::min(List.find(';'), List.size());
    Visit(List.substr(0, End));
    List.remove_prefix(std::min(End + 1, List.size()));
  }
}

bool IsCaseInsensitiveAttribute(int32_t NameId) {
  static const std::vector<int32_t> kIds = [] {
    std::vector<int32_t> Ids;
    ForEachListName(kCaseInsensitiveAttributes,
                    [&](std::string_view Name) { Ids.push_back(InternStringId(Name)); });
    std::sort(Ids.begin(), Ids.end());
    return Ids;
  }();
  return std::binary_search(kIds.begin(), kIds.end(), NameId);
}

// The id an argument-less pseudo-class is stored under (any-link as link,
// focus-visible as focus), or -1 when Name is none of them.
int32_t ArgumentlessPseudoClassId(std::string_view Name) {
  struct TEntry {
    std::string_view Name;
    int32_t Id;
  };
  static const std::vector<TEntry> kEntries = [] {
    std::vector<TEntry> Entries;
    ForEachListName(kArgumentlessPseudoClasses, [&](std::string_view Written) {
      std::string_view Stored = Written;
      if (Written == "any-link") Stored = "link";
      if (Written == "focus-visible") Stored = "focus";
      Entries.push_back({Written, InternStringId(Stored)});
    });
    return Entries;
  }();
  for (const TEntry& Entry : kEntries)
    if (Entry.Name.size() == Name.size() && EqualsLowerAscii(Name, Entry.Name)) return Entry.Id;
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

  TName Intern(std::string_view Name) {
    TEntry& Entry = entries_[Slot(Name)];
    if (Entry.Size == Name.size() && Entry.Data &&
        std::memcmp(Entry.Data, Name.data(), Name.size()) == 0)
      return {Entry.Id, std::string_view(Entry.Data, Entry.Size)};
    const int32_t Id = InternStringId(Name);
    const std::string& Interned = StringIdToName(Id);
    if (Interned.size() <= UINT32_MAX)
      Entry = {Interned.data(), static_cast<uint32_t>(Interned.size()), Id};
    return {Id, Interned};
  }

 private:
  struct TEntry {
    const char* Data = nullptr;
    uint32_t Size = 0;
    int32_t Id = 0;
  };
  // Room for the names of a large sheet (32 KiB).
  static constexpr int kSlotBits = 11;

  // Mixes the length and the first and last eight bytes (or every byte of
  // a shorter name).
  static size_t Slot(std::string_view Name) {
    constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
    uint64_t Hash = (Name.size() + 1) * kMix;
    if (Name.size() >= 8) {
      uint64_t First, Last;
      std::memcpy(&First, Name.data(), 8);
      std::memcpy(&Last, Name.data() + Name.size() - 8, 8);
      Hash = ((Hash ^ First) * kMix ^ Last) * kMix;
    } else {
      for (const char C : Name) Hash = (Hash ^ static_cast<uint8_t>(C)) * kMix;
    }
    return static_cast<size_t>(Hash >> (64 - kSlotBits));
  }

  std::array<TEntry, size_t{1} << kSlotBits> entries_{};
};

thread_local TNameCache NameCache;

// Name lower-cased in ASCII, interned; no copy when it is lower-case
// already.
TNameCache::TName LowerName(std::string_view Name) {
  if (std::any_of(Name.begin(), Name.end(), [](char C) { return base::IsAsciiUpper(C); }))
    return NameCache.Intern(LowerCaseAscii(Name));
  return NameCache.Intern(Name);
}

int32_t LowerNameId(std::string_view Name) {
  return LowerName(Name).Id;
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
  std::vector<TCompoundDraft> Compounds;
  std::vector<TPartDraft> Parts;
  std::vector<TMarroCssSelectorList> Nested;
  std::string Text;

  void Clear() {
    Compounds.clear();
    Parts.clear();
    Nested.clear();
    Text.clear();
  }
  // Room kept after a very long selector would stay with the thread; the
  // draft is empty here.
  void Trim() {
    constexpr size_t kKeep = 256;
    if (Compounds.capacity() > kKeep) Compounds.shrink_to_fit();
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
  TDraftLevel() {
    if (Drafts_.size() <= Level_) Drafts_.emplace_back();
    Draft_ = &Drafts_[Level_++];
  }
  ~TDraftLevel() {
    Draft_->Clear();
    Draft_->Trim();
    --Level_;
  }
  TDraftLevel(const TDraftLevel&) = delete;
  TDraftLevel& operator=(const TDraftLevel&) = delete;

  TSelectorDraft& Draft() { return *Draft_; }

 private:
  static thread_local std::deque<TSelectorDraft> Drafts_;  // a deque keeps each in place
  static thread_local size_t Level_;
  TSelectorDraft* Draft_;
};

thread_local std::deque<TSelectorDraft> TDraftLevel::Drafts_;
thread_local size_t TDraftLevel::Level_ = 0;

}  // namespace

// Turns a draft into the chain's rightmost link, at the start of the one
// block that holds the chain.
class TMarroSelectorBuilder {
 public:
  static std::unique_ptr<TMarroCssSelector> Build(TSelectorDraft& Draft) {
    const size_t LinkCount = Draft.Compounds.size();
    const size_t NestedCount = Draft.Nested.size();
    const size_t PartCount = Draft.Parts.size();
    size_t Size = 0;
    const size_t LinksAt = Place<TMarroCssSelector>(Size, LinkCount);
    const size_t NestedAt = Place<TMarroCssSelectorList>(Size, NestedCount);
    const size_t CompoundsAt = Place<TMarroCompoundSelector>(Size, LinkCount);
    const size_t PartsAt = Place<TMarroAttrSelector>(Size, PartCount);
    const size_t TextAt = Place<char>(Size, Draft.Text.size());
    auto* const Block = static_cast<std::byte*>(::operator new(Size));

    // The links from right to left: the head first, each Left the next one.
    auto* const Links = reinterpret_cast<TMarroCssSelector*>(Block + LinksAt);
    for (size_t I = 0; I < LinkCount; ++I) ::new (Links + I) TMarroCssSelector();
    TMarroCssSelector* const Head = Links;

    auto* const NestedLists = reinterpret_cast<TMarroCssSelectorList*>(Block + NestedAt);
    for (size_t I = 0; I < NestedCount; ++I)
      ::new (NestedLists + I) TMarroCssSelectorList(std::move(Draft.Nested[I]));
    if (NestedCount != 0) {
      Head->NestedLists_ = NestedLists;
      Head->NestedCount_ = static_cast<uint32_t>(NestedCount);
    }

    char* const Text = reinterpret_cast<char*>(Block + TextAt);
    if (!Draft.Text.empty()) std::memcpy(Text, Draft.Text.data(), Draft.Text.size());

    auto* const Parts = reinterpret_cast<TMarroAttrSelector*>(Block + PartsAt);
    for (size_t I = 0; I < PartCount; ++I) {
      const TPartDraft& From = Draft.Parts[I];
      TMarroAttrSelector* Part = ::new (Parts + I) TMarroAttrSelector(From.Simple);
      if (From.ValueInText) Part->Value = std::string_view(Text + From.TextStart, From.TextLength);
      if (From.NestedIndex != SIZE_MAX) Part->Nested = &NestedLists[From.NestedIndex];
    }

    auto* const Compounds = reinterpret_cast<TMarroCompoundSelector*>(Block + CompoundsAt);
    for (size_t K = 0; K < LinkCount; ++K) {
      const TCompoundDraft& From = Draft.Compounds[K];
      TMarroCompoundSelector* Compound = ::new (Compounds + K) TMarroCompoundSelector();
      Compound->NamespaceId = From.NamespaceId;
      Compound->TagId = From.TagId;
      if (From.PartCount != 0)
        Compound->Parts = TMarroSimpleSelectorRun(Parts + From.FirstPart, From.PartCount);
      // Compound K (source order) is link LinkCount - 1 - K.
      TMarroCssSelector& Link = Links[LinkCount - 1 - K];
      Link.Right = Compound;
      if (K > 0) {
        Link.Left = &Links[LinkCount - K];
        Link.Combinator = From.Combinator;
      }
    }
    return std::unique_ptr<TMarroCssSelector>(Head);
  }

 private:
  // Reserves room for Count objects of type T at the end of a block of Size
  // bytes; returns where they start.
  template <class T>
  static size_t Place(size_t& Size, size_t Count) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    Size = (Size + alignof(T) - 1) / alignof(T) * alignof(T);
    const size_t At = Size;
    Size += Count * sizeof(T);
    return At;
  }
};

namespace {

// The parser reads component values from a source: Kind (ctkEndOfInput
// past the end), Value, IsIdHash, Sub (a run of them), Contents (what a
// block holds, as a source) and Arguments (a function's arguments as an
// owning list).

// Component values in a list: owning, or pointers into one.
template <class TItem>
class TListSource {
 public:
  explicit TListSource(std::span<const TItem> AItems) : items_(AItems) {}

  size_t size() const { return items_.size(); }
  int32_t Kind(size_t Index) const {
    return Index < items_.size() ? items_[Index]->Kind : ctkEndOfInput;
  }
  std::string_view Value(size_t Index) const { return items_[Index]->Value; }
  bool IsIdHash(size_t Index) const { return items_[Index]->IsIdHash; }
  TListSource Sub(size_t Start, size_t Count) const {
    return TListSource(items_.subspan(Start, Count));
  }
  TListSource<std::unique_ptr<TMarroCssToken>> Contents(size_t Index) const {
    return TListSource<std::unique_ptr<TMarroCssToken>>(items_[Index]->Children);
  }
  const TMarroCssTokenList& Arguments(size_t Index) const { return items_[Index]->Children; }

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
  TViewRun(const TMarroCssViewReader& AReader, size_t ABegin, size_t AEnd)
      : reader_(AReader), begin_(ABegin), size_(AEnd - ABegin) {}

  size_t size() const { return size_; }
  int32_t Kind(size_t Index) const {
    return Index < size_ ? reader_.KindAt(begin_ + Index) : ctkEndOfInput;
  }
  std::string_view Value(size_t Index) const { return reader_.ValueAt(begin_ + Index); }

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
// that would be built from them at Depth, without building them.
class TViewSource {
 public:
  TViewSource(TMarroCssViewReader& AReader, std::span<const TViewValue> AValues, size_t AEnd,
              int32_t ADepth, TMarroCssTokenList& AScratch)
      : reader_(AReader), values_(AValues), end_(AEnd), depth_(ADepth), scratch_(AScratch) {}

  size_t size() const { return values_.size(); }
  int32_t Kind(size_t Index) const {
    return Index < values_.size() ? values_[Index].Kind : ctkEndOfInput;
  }
  std::string_view Value(size_t Index) const { return reader_.ValueAt(values_[Index].View); }
  bool IsIdHash(size_t Index) const { return reader_.ViewAt(values_[Index].View).IsIdHash; }
  TViewSource Sub(size_t Start, size_t Count) const {
    return TViewSource(reader_, values_.subspan(Start, Count), end_, depth_, scratch_);
  }
  TViewRun Contents(size_t Index) const {
    // Beyond the deepest nesting a block is kept empty.
    if (depth_ >= kCssMaxNesting) return TViewRun(reader_, 0, 0);
    return TViewRun(reader_, values_[Index].View + 1, CloserOf(Index));
  }
  // Functional pseudo-classes are rare: their arguments are built, into a
  // list reused from one to the next.
  const TMarroCssTokenList& Arguments(size_t Index) const {
    reader_.Recycle(scratch_);
    if (depth_ < kCssMaxNesting)
      reader_.BuildComponentValues(values_[Index].View + 1, CloserOf(Index), depth_ + 1, false,
                                   scratch_);
    return scratch_;
  }

 private:
  size_t CloserOf(size_t Index) const {
    return std::min(reader_.CloserOf(values_[Index].View), end_);
  }

  TMarroCssViewReader& reader_;
  std::span<const TViewValue> values_;
  size_t end_;
  int32_t depth_;
  TMarroCssTokenList& scratch_;
};

template <class TSource>
TMarroCssSelectorList ParseSelectors(const TSource& Source, uint32_t Flags, uint8_t Quirks);

// Reads one complex selector from a source of component values.
template <class TSource>
class TSelectorParser {
 public:
  TSelectorParser(const TSource& ASource, uint8_t AQuirks, TSelectorDraft& ADraft)
      : source_(ASource), quirks_(AQuirks), draft_(ADraft) {}

  std::unique_ptr<TMarroCssSelector> ParseComplexSelector();

 private:
  // ctkEndOfInput past the end.
  int32_t KindAt(size_t Index) const { return source_.Kind(Index); }
  bool SkipWhitespace() {
    const size_t Start = pos_;
    while (KindAt(pos_) == ctkWhitespace) ++pos_;
    return pos_ != Start;
  }

  // 0 for none.
  int32_t ParseCombinator();
  // Appends a compound (and its simple selectors) to the draft; false when
  // there is none.
  bool ParseCompoundSelector(int32_t Combinator);
  void ParseTypeSelector(TCompoundDraft& Compound, bool& Found);
  // Each fills Part and returns true, or returns false (Part is then to be
  // thrown away).
  bool ParseSubclassSelector(TPartDraft& Part);
  template <class TContents>
  bool ParseAttributeSelector(const TContents& Contents, TPartDraft& Part);
  bool ParsePseudoClass(TPartDraft& Part);
  // The function at Index.
  bool ParseFunctionalPseudoClass(size_t Index, TPartDraft& Part);
  bool ParsePseudoElement(TPartDraft& Part);
  // Appends the part a parse function fills, when it succeeds; a failed
  // part leaves the draft as it was.
  template <class Parse>
  bool AddPart(Parse ParseFunction) {
    const int32_t Kind = KindAt(pos_);
    if (Kind != '.' && Kind != ctkHash && Kind != ctkBracketBlock && Kind != ':')
      return false;  // no simple selector starts here
    const size_t TextSize = draft_.Text.size();
    const size_t NestedCount = draft_.Nested.size();
    if ((this->*ParseFunction)(draft_.Parts.emplace_back())) return true;
    draft_.Parts.pop_back();
    draft_.Text.resize(TextSize);
    draft_.Nested.resize(NestedCount);
    return false;
  }
  // Stores Text as the part's value, owned by the selector.
  void SetOwnedValue(TPartDraft& Part, std::string_view Text) {
    Part.ValueInText = true;
    Part.TextStart = draft_.Text.size();
    Part.TextLength = Text.size();
    draft_.Text += Text;
  }
  // A class or id name: folded in quirks mode, its text the interned name's.
  void SetName(TPartDraft& Part, std::string_view Name) const {
    const TNameCache::TName Interned = quirks_ == 1 ? LowerName(Name) : NameCache.Intern(Name);
    Part.Simple.NameId = Interned.Id;
    Part.Simple.Value = Interned.Text;
  }

  TSource source_;
  uint8_t quirks_;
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
    const int32_t Combinator = ParseCombinator();
    if (pos_ >= source_.size()) {
      if (Combinator == 0 || Combinator == kCombinatorDescendant)
        return TMarroSelectorBuilder::Build(draft_);
      return nullptr;  // a trailing combinator
    }
    if (Combinator == 0) return nullptr;  // two compounds cannot touch
    if (!ParseCompoundSelector(Combinator)) return nullptr;
  }
}

template <class TSource>
int32_t TSelectorParser<TSource>::ParseCombinator() {
  const bool Blank = SkipWhitespace();
  const int32_t Kind = KindAt(pos_);
  if (Kind == '>' || Kind == '+' || Kind == '~') {
    ++pos_;
    SkipWhitespace();
    return Kind;
  }
  return Blank ? kCombinatorDescendant : 0;
}

template <class TSource>
void TSelectorParser<TSource>::ParseTypeSelector(TCompoundDraft& Compound, bool& Found) {
  size_t Type = pos_;
  int32_t NamespaceId = EmptyStringId;
  // An optional namespace prefix: "|", "*|" or "name|".
  if (KindAt(pos_) == '|') {
    Type = pos_ + 1;
  } else if ((KindAt(pos_) == ctkIdent || KindAt(pos_) == '*') && KindAt(pos_ + 1) == '|') {
    NamespaceId = KindAt(pos_) == '*' ? StarStringId : LowerNameId(source_.Value(pos_));
    Type = pos_ + 2;
  }
  const int32_t Kind = KindAt(Type);
  if (Kind != ctkIdent && Kind != '*') return;
  Compound.NamespaceId = NamespaceId;
  Compound.TagId = Kind == '*' ? StarStringId : LowerNameId(source_.Value(Type));
  pos_ = Type + 1;
  Found = true;
}

template <class TSource>
bool TSelectorParser<TSource>::ParseCompoundSelector(int32_t Combinator) {
  TCompoundDraft Compound;
  Compound.Combinator = Combinator;
  Compound.FirstPart = draft_.Parts.size();
  bool Found = false;
  ParseTypeSelector(Compound, Found);
  while (AddPart(&TSelectorParser::ParseSubclassSelector)) Found = true;
  while (AddPart(&TSelectorParser::ParsePseudoElement)) {
    Found = true;
    while (AddPart(&TSelectorParser::ParsePseudoClass)) {
    }
  }
  if (!Found) return false;
  Compound.PartCount = draft_.Parts.size() - Compound.FirstPart;
  draft_.Compounds.push_back(Compound);
  return true;
}

// The attribute selector of a [...] block; false when it is malformed.
template <class TSource>
template <class TContents>
bool TSelectorParser<TSource>::ParseAttributeSelector(const TContents& Contents, TPartDraft& Part) {
  size_t Pos = 0;
  const auto KindAt = [&](size_t I) { return Contents.Kind(I); };
  const auto SkipWhitespace = [&] {
    while (KindAt(Pos) == ctkWhitespace) ++Pos;
  };
  TMarroAttrSelector& Simple = Part.Simple;
  Simple.Kind = askAttribute;
  SkipWhitespace();

  // An optional namespace prefix, then the name; when no name follows the
  // prefix, the prefix is taken back so that "lang|=x" reads as lang with |=.
  size_t Name = Pos;
  int32_t NamespaceId = EmptyStringId;
  if (KindAt(Pos) == '|') {
    Name = Pos + 1;
  } else if ((KindAt(Pos) == ctkIdent || KindAt(Pos) == '*') && KindAt(Pos + 1) == '|') {
    Name = Pos + 2;
    if (KindAt(Name) == ctkIdent)
      NamespaceId = KindAt(Pos) == '*' ? StarStringId : LowerNameId(Contents.Value(Pos));
  }
  if (KindAt(Name) != ctkIdent) Name = Pos;
  if (KindAt(Name) != ctkIdent) return false;
  Simple.NamespaceId = NamespaceId;
  Simple.NameId = LowerNameId(Contents.Value(Name));
  Pos = Name + 1;
  SkipWhitespace();
  if (Pos >= Contents.size()) return true;  // presence test

  const int32_t Op = KindAt(Pos);
  if (Op == '=') {
    Pos += 1;
  } else if ((Op == '~' || Op == '|' || Op == '^' || Op == '$' || Op == '*') &&
             KindAt(Pos + 1) == '=') {
    Pos += 2;
  } else {
    return false;
  }
  Simple.Operator = Op;
  SkipWhitespace();
  if (KindAt(Pos) != ctkString && KindAt(Pos) != ctkIdent) return false;
  const std::string_view Value = Contents.Value(Pos);
  ++Pos;
  SkipWhitespace();

  bool CaseInsensitive = IsCaseInsensitiveAttribute(Simple.NameId);
  if (KindAt(Pos) == ctkIdent) {
    const std::string_view Flag = Contents.Value(Pos);
    if (EqualsLowerAscii(Flag, "i")) {
      CaseInsensitive = true;
    } else if (EqualsLowerAscii(Flag, "s")) {
      CaseInsensitive = false;
    } else {
      return false;
    }
    ++Pos;
    SkipWhitespace();
  }
  if (Pos < Contents.size()) return false;
  Simple.CaseInsensitive = CaseInsensitive;
  SetOwnedValue(Part, Value);
  if (CaseInsensitive) {
    for (size_t I = Part.TextStart; I < draft_.Text.size(); ++I)
      draft_.Text[I] = LowerAscii(draft_.Text[I]);
  }
  return true;
}

template <class TSource>
bool TSelectorParser<TSource>::ParseSubclassSelector(TPartDraft& Part) {
  const int32_t Kind = KindAt(pos_);
  if (Kind == ctkBracketBlock) {
    if (!ParseAttributeSelector(source_.Contents(pos_), Part)) return false;
    ++pos_;
    return true;
  }
  if (Kind == ctkHash) {
    if (!source_.IsIdHash(pos_)) return false;
    Part.Simple.Kind = askId;
    SetName(Part, source_.Value(pos_));
    ++pos_;
    return true;
  }
  if (Kind == '.') {
    if (KindAt(pos_ + 1) != ctkIdent) return false;
    Part.Simple.Kind = askClass;
    SetName(Part, source_.Value(pos_ + 1));
    pos_ += 2;
    return true;
  }
  return ParsePseudoClass(Part);
}

template <class TSource>
bool TSelectorParser<TSource>::ParsePseudoClass(TPartDraft& Part) {
  if (KindAt(pos_) != ':') return false;
  const int32_t Kind = KindAt(pos_ + 1);
  if (Kind == ctkIdent) {
    const int32_t Id = ArgumentlessPseudoClassId(source_.Value(pos_ + 1));
    if (Id < 0) return false;
    Part.Simple.Kind = askPseudoClass;
    Part.Simple.NameId = Id;
    pos_ += 2;
    return true;
  }
  if (Kind == ctkFunction) {
    if (!ParseFunctionalPseudoClass(pos_ + 1, Part)) return false;
    pos_ += 2;
    return true;
  }
  return false;
}

template <class TSource>
bool TSelectorParser<TSource>::ParseFunctionalPseudoClass(size_t Index, TPartDraft& Part) {
  const std::string_view Name = source_.Value(Index);
  TMarroAttrSelector& Simple = Part.Simple;
  Simple.Kind = askPseudoClass;
  const auto AddNested = [&](TOwnedSource Tokens, uint32_t Flags) -> TMarroCssSelectorList& {
    Part.NestedIndex = draft_.Nested.size();
    return draft_.Nested.emplace_back(ParseSelectors(Tokens, Flags, quirks_));
  };

  int32_t NthId = -1;
  if (EqualsLowerAscii(Name, "nth-child")) NthId = msid_nth_child;
  if (EqualsLowerAscii(Name, "nth-last-child")) NthId = msid_nth_last_child;
  if (EqualsLowerAscii(Name, "nth-of-type")) NthId = msid_nth_of_type;
  if (EqualsLowerAscii(Name, "nth-last-of-type")) NthId = msid_nth_last_of_type;
  if (NthId >= 0) {
    const TMarroCssTokenList& Arguments = source_.Arguments(Index);
    size_t End = Arguments.size();
    if (NthId == msid_nth_child || NthId == msid_nth_last_child) {
      for (size_t I = 0; I < Arguments.size(); ++I) {
        const TMarroCssToken& Token = *Arguments[I];
        if (Token.Kind == ctkIdent && EqualsLowerAscii(Token.Value, "of")) {
          End = I;
          AddNested(TOwnedSource(Arguments).Sub(I + 1, Arguments.size() - I - 1),
                    kSelectorForgiving | kSelectorNoPseudoElements);
          break;
        }
      }
    }
    const TMarroAnPlusB AnB =
        ParseAnPlusB(CssTokensToText(Arguments, 0, static_cast<ptrdiff_t>(End)));
    if (!AnB.Valid) return false;
    Simple.NameId = NthId;
    Simple.A = AnB.A;
    Simple.B = AnB.B;
    return true;
  }
  const bool Where = EqualsLowerAscii(Name, "where");
  if (Where || EqualsLowerAscii(Name, "is")) {
    Simple.NameId = msid_is;
    Simple.IsWhere = Where;
    AddNested(TOwnedSource(source_.Arguments(Index)),
              kSelectorForgiving | kSelectorNoPseudoElements);
    return true;
  }
  if (EqualsLowerAscii(Name, "not")) {
    Simple.NameId = msid_not;
    return !AddNested(TOwnedSource(source_.Arguments(Index)), kSelectorNoPseudoElements).empty();
  }
  if (EqualsLowerAscii(Name, "lang")) {
    Simple.NameId = msid_lang;
    SetOwnedValue(Part, CssTokensToText(source_.Arguments(Index)));
    return true;
  }
  return false;
}

template <class TSource>
bool TSelectorParser<TSource>::ParsePseudoElement(TPartDraft& Part) {
  if (KindAt(pos_) != ':') return false;
  size_t NamePos = pos_ + 1;
  if (KindAt(NamePos) == ':') ++NamePos;
  if (KindAt(NamePos) != ctkIdent) return false;
  const std::string_view Name = source_.Value(NamePos);
  int32_t Id;
  if (EqualsLowerAscii(Name, "before")) {
    Id = msid_before;
  } else if (EqualsLowerAscii(Name, "after")) {
    Id = msid_after;
  } else {
    return false;
  }
  Part.Simple.Kind = askPseudoElement;
  Part.Simple.NameId = Id;
  pos_ = NamePos + 1;
  return true;
}

template <class TSource>
TMarroCssSelectorList ParseSelectors(const TSource& Source, uint32_t Flags, uint8_t Quirks) {
  TMarroCssSelectorList Result;
  size_t Commas = 0;
  for (size_t I = 0; I < Source.size(); ++I) Commas += Source.Kind(I) == ',';
  Result.reserve(Commas + 1);
  TDraftLevel Level;
  // Each comma-separated part in turn (at least one, empty ones included).
  for (size_t Start = 0, End = 0; End <= Source.size(); Start = ++End) {
    while (End < Source.size() && Source.Kind(End) != ',') ++End;
    TSelectorParser<TSource> Parser(Source.Sub(Start, End - Start), Quirks, Level.Draft());
    auto Selector = Parser.ParseComplexSelector();
    const bool Valid = Selector && !((Flags & kSelectorNoPseudoElements) &&
                                     HasSimpleSelectorOfKind(*Selector, askPseudoElement));
    if (Valid) {
      Result.push_back(std::move(Selector));
    } else if (!(Flags & kSelectorForgiving)) {
      Result.clear();
      return Result;
    }
  }
  return Result;
}

}  // namespace

TMarroCssSelectorList ParseSelectorList(const TMarroCssTokenList& Tokens, uint32_t Flags,
                                        uint8_t Quirks) {
  return ParseSelectors(TOwnedSource(Tokens), Flags, Quirks);
}

TMarroCssSelectorList ParseSelectorList(const TMarroCssTokenRefs& Tokens, uint32_t Flags,
                                        uint8_t Quirks) {
  return ParseSelectors(TListSource<const TMarroCssToken*>(Tokens), Flags, Quirks);
}

TMarroCssSelectorList ParseSelectorList(TMarroCssViewReader& Reader, size_t Begin, size_t End,
                                        int32_t Depth, uint32_t Flags, uint8_t Quirks) {
  // The component values of the run. Nested lists are read from built
  // arguments, never from views, so this is not re-entered.
  thread_local std::vector<TViewValue> Values;
  Values.clear();
  for (size_t I = Begin; I < End;) {
    const int32_t Kind = Reader.KindAt(I);
    if (Kind == ctkFunctionToken || Kind == '(' || Kind == '[' || Kind == '{') {
      Values.push_back(
          {I, Kind == ctkFunctionToken ? ctkFunction : CssBlockKind(static_cast<uint32_t>(Kind))});
      I = std::min(Reader.CloserOf(I), End) + 1;
    } else {
      Values.push_back({I, Kind});
      ++I;
    }
  }
  TMarroCssTokenList Scratch;
  TMarroCssSelectorList Result =
      ParseSelectors(TViewSource(Reader, Values, End, Depth, Scratch), Flags, Quirks);
  Reader.Recycle(Scratch);
  if (Values.capacity() > 4096) Values.shrink_to_fit();
  return Result;
}

}  // namespace marro
