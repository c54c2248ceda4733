// Custom properties and var(). Declarations are stored as written (a value
// holding var() is kept as tokens with HasVar); substitution happens per
// element, after its declared style has been assembled and before the compute
// pass (TMarroStyle::ResolveVars). It is bounded: at most 65,536 tokens may be
// inserted for one property, the token tree may not grow deeper than 256
// levels, and a chain of custom properties referring to each other may hold at
// most 256 names and none twice. The same machinery substitutes var() inside
// plain text (SVG attribute values, generated content).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "marro/css/css_element.h"
#include "marro/css/css_tokenizer.h"
#include "marro/css/style.h"

namespace marro {

inline constexpr int32_t kVarTokenBudget = 65536;
inline constexpr int32_t kVarMaxDepth = 256;
inline constexpr size_t kVarMaxChain = 256;

// The custom property names a substitution looked up, itself and through
// the custom properties it inserted: what its result depends on besides the
// declared values. Past kMaxNames it stands for every name.
struct TMarroVarReads {
  static constexpr size_t kMaxNames = 1024;
  std::vector<int32_t> Names;
  // The names read besides Names, another's set held where it is: each
  // failing link of a long chain reads the names of the failing link it
  // takes and a few of its own, and holds only those few.
  std::shared_ptr<const TMarroVarReads> Base;
  bool All = false;
  void Add(int32_t Id) {
    if (!All) Names.push_back(Id);
  }
  void Add(const TMarroVarReads& Other);
  // Other's names, as its Base when this set has none yet.
  void Add(const std::shared_ptr<const TMarroVarReads>& Other);
  // Sorted, each of its own names once; All when there are too many with
  // the Base's. Names may repeat the Base's.
  void Settle();
  // Whether Test holds for one of the names.
  template <class TTest>
  bool AnyOf(TTest&& Test) const {
    for (const TMarroVarReads* Set = this; Set; Set = Set->Base.get())
      for (int32_t Id : Set->Names)
        if (Test(Id)) return true;
    return false;
  }
  // The names with the Base's, repeats counted.
  size_t Count() const { return Names.size() + (Base ? Base->Count() : 0); }
};

// What the substitution of one of an element's own custom properties met,
// kept while its style is resolved so that a reference to it costs and fails
// as expanding its declared value would, without expanding it again.
struct TMarroResolvedCustomProperty {
  // A limit was hit: every reference to it fails.
  bool Failed = false;
  // No var() is left. Otherwise it has no value (a var() in it found
  // nothing and had no fallback, or it lies on a cycle): a reference takes
  // its fallback, as for a name not declared at all.
  bool Complete = true;
  // When it lies on a cycle: the names on that cycle (sorted). A reference
  // to it from one of them is on the cycle too and has no value either,
  // whatever its fallback.
  std::vector<int32_t> CycleMembers;
  // Tokens of the budget its expansion takes: its declared tokens and all
  // that was inserted into them.
  int64_t Cost = 0;
  // The longest chain its own expansion checked, counting itself as 1
  // (0 when it refers to nothing); the deepest level met, its own level 0.
  size_t ChainHeight = 0;
  int32_t Deepest = 0;
  // The base URL a reference to it takes, when it holds a URL.
  bool UrlFound = false;
  std::string UrlBase;
  // The names it looked up (settled): when it failed or lies on a cycle,
  // also those that the custom properties it took as substituted before
  // looked up, and so on; otherwise its own alone. Never null.
  std::shared_ptr<const TMarroVarReads> Reads;
  // When it failed or lies on a cycle: a shared copy of the value stored for
  // it afterwards, which a descendant's reference finds when it inherits
  // that value.
  TMarroPropertyValue Held;

  // A reference to it from a descendant that inherits it as it is here
  // meets the same again (a limit, or its cycle): it is kept for them.
  bool KeptForDescendants() const { return Failed || !CycleMembers.empty(); }
};
using TMarroResolvedCustomProperties = std::unordered_map<int32_t, TMarroResolvedCustomProperty>;

// An element's own custom properties whose substitution failed or that lie
// on a cycle (TMarroStyle::FailedCustom).
struct TMarroFailedCustomProperties {
  TMarroResolvedCustomProperties Results;
};

// The custom properties of one rule, kept once for every element it matches
// (TMarroStyle::CustomLayer): as declared, or with their var() substituted
// (Substituted) together with what each substitution met.
struct TMarroCustomBlock {
  TMarroStyle Style;
  // The positions in the rule's own Values of its other values.
  std::vector<uint32_t> Others;
  bool Substituted = false;
  TMarroResolvedCustomProperties Results;
  // A declared block's substitution for the last element that took it.
  mutable std::shared_ptr<const TMarroCustomBlock> SubstitutedBlock;
  // A substituted block's reads beyond the element's own custom properties,
  // one per name: the value found on an ancestor (held, so that its tokens
  // stay where they are), or none. Another element taking the same
  // declared block whose lookups of these names find the same values gets
  // the same substitution.
  std::vector<std::pair<int32_t, TMarroPropertyValue>> AncestorReads;
  // Elements besides the first that took this substituted block.
  mutable uint32_t Reuses = 0;
};

// The rules with at least this many custom properties lend them to the
// elements they match through a shared block instead of a copy each; so do
// rules with fewer whose custom properties refer to others (var() in one
// of them), since what they expand to may be far larger than what they
// declare: a chain of a dozen that each double the one before inserts
// thousands of tokens, and each element matching the rule would otherwise
// substitute it again and hold a copy of its own.
inline constexpr size_t kSharedCustomPropertiesMin = 32;

// A custom property that its element's own custom properties alone fill
// in (each var() in it nested in a function or block, each naming one of
// them substituted before it, in pixels or without units) keeps its
// declared tokens and the values it inserts, and is expanded only when
// read: a chain of calc() links, each the one before plus a length, holds
// each link once per element instead of every link expanded (200 links
// expanded are 80,000 tokens, 8 MB). Off, every custom property is
// expanded as it is substituted; the tests compare the two. For the
// calling thread.
bool VarLinksExpandWhenRead();
void SetVarLinksExpandWhenRead(bool On);

// An element's own custom properties, when it has many and some refer to
// others, are substituted in a block shared with the elements that declare
// the same and read the same values of their ancestors, in one style pass
// (TMarroVarMemoScope). Off, each element substitutes its own; the tests
// compare the two. For the calling thread.
bool VarElementBlocksShared();
void SetVarElementBlocksShared(bool On);

// The state of the substitution of one property (or one text).
struct TMarroVarContext {
  // Tokens still allowed.
  int32_t Budget = kVarTokenBudget;
  // A limit was hit; substitution stops.
  bool Failed = false;
  // A cycle was found and substitution stops until it is left: the custom
  // properties from chain position CycleFrom on lie on it (CycleMembers),
  // so none of them has a value, while the var() that entered the first of
  // them takes its fallback. kNoCycle when no cycle is open.
  static constexpr size_t kNoCycle = static_cast<size_t>(-1);
  size_t CycleFrom = kNoCycle;
  std::vector<int32_t> CycleMembers;
  // A substituted custom property's value held a URL; UrlBase is the base
  // URL stored with that custom property.
  bool UrlFound = false;
  std::string UrlBase;
  // Text substitution: the custom property values inserted get a blank
  // between neighbouring tokens, since their stored form has lost the
  // whitespace that separated them.
  bool SpaceInserted = false;
  // The element's own custom properties substituted so far (none for a
  // text): a reference to one of them takes its result.
  const TMarroResolvedCustomProperties* Resolved = nullptr;
  // The longest chain checked and the deepest level met so far.
  size_t LongestChain = 0;
  int32_t Deepest = 0;
  // var() functions replaced so far (by a value or a fallback).
  int32_t Replaced = 0;
  // When set, each custom property looked for beyond the element's own,
  // with the value found (none when there was none).
  std::vector<std::pair<int32_t, const TMarroPropertyValue*>>* AncestorReads = nullptr;
  // When set, receives every custom property name looked up.
  TMarroVarReads* Reads = nullptr;
};

// The substitutions of one style pass, kept by what they read: a value
// holding var() that many elements take from one rule (a content, a
// transform or a background of many thousand tokens once its custom
// properties are inserted) is substituted and parsed once for each set of
// custom property values its lookups find, and each element takes a copy
// of the result. The outermost scope on a thread keeps them; they go with
// it. Entries hold what they were found by, so that a value freed during
// the pass cannot be mistaken for another at the same address.
class TMarroVarMemoScope {
 public:
  TMarroVarMemoScope();
  ~TMarroVarMemoScope();
  TMarroVarMemoScope(const TMarroVarMemoScope&) = delete;
  TMarroVarMemoScope& operator=(const TMarroVarMemoScope&) = delete;

  struct TMemo;

 private:
  std::unique_ptr<TMemo> Memo_;
};

// Element's custom property Id, or its nearest HTML element ancestor's;
// nullptr when none has it.
const TMarroPropertyValue* FindCustomPropertyValue(const TMarroCssElement* Element, int32_t Id);

// Substitutes the var() functions of Tokens in place until none is left or
// substitution stops (Id is the property being resolved, the first entry of
// the expansion chain). When a substituted custom property held a URL,
// BaseUrl becomes that property's base URL.
void SubstituteVarsForProperty(int32_t Id, TMarroCssTokenList& Tokens,
                               const TMarroCssElement* Element, std::string& BaseUrl);

// Substitutes the var() functions of Tokens, the first in document order
// first, each in place: a custom property found on Element or an ancestor
// (its own var() resolved against Element first), else, when it is not
// declared or has no value (its substitution stops, or it lies on a cycle),
// the fallback. Tokens is at nesting level Depth; Chain holds the custom
// properties being expanded, outermost first. True when no var() is left;
// false when substitution stopped: a limit (Context.Failed), a cycle through
// the chain (Context.CycleFrom), an invalid var(), or a reference without
// fallback to a property missing or without value (the var() stays as it
// is).
bool SubstituteVarTokens(TMarroCssTokenList& Tokens, const TMarroCssElement* Element,
                         std::vector<int32_t>& Chain, int32_t Depth, TMarroVarContext& Context);

// Text with its var() references replaced, for an HTML element object;
// Text unchanged for any other element and when Text holds no "var(". What
// could not be substituted is written out as it stands.
std::string SubstituteVarsInText(std::string_view Text, const TMarroCssElement* Element);

// "var(" occurs, the letters in either case.
bool TextContainsVar(std::string_view Text);
// A custom property name (three characters or more, "--" first), then
// optionally a comma and a fallback that is a valid declaration value.
bool IsValidVarArguments(const TMarroCssTokenList& Arguments);
// Every token at every depth; Tokens' own tokens are at level Depth, each
// nested level one deeper. MaxDepth receives the deepest level met (Depth
// for a list without blocks).
int64_t CountTokensDeep(const TMarroCssTokenList& Tokens, int32_t Depth, int32_t& MaxDepth);
// A url token, or a function named url, at any depth.
bool ContainsUrl(const TMarroCssTokenList& Tokens);
// The base URL declared with the custom property Id whose token list is
// Tokens itself, looked up on Element and its HTML element ancestors; empty
// when none is.
std::string FindCustomPropertyBase(const TMarroCssElement* Element, int32_t Id,
                                   const TMarroCssTokenList* Tokens);

}  // namespace marro
