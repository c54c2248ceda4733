// The property table: how each declared property becomes stored values.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "marro/base/css_strings.h"
#include "marro/css/style.h"
#include "marro/css/style_internal.h"

namespace marro {

using namespace style_detail;

namespace {

// The four-sided groups and the corner radii are stored by id arithmetic:
// their longhands are consecutive ids in top, right, bottom, left order.
static_assert(msid_margin_left == msid_margin_top + 3 && msid_padding_left == msid_padding_top + 3);
static_assert(msid_border_left_width == msid_border_top_width + 3 &&
              msid_border_left_style == msid_border_top_style + 3 &&
              msid_border_left_color == msid_border_top_color + 3);
static_assert(msid_border_bottom_left_radius == msid_border_top_left_radius + 3 &&
              msid_border_bottom_left_radius_x == msid_border_top_left_radius_x + 3 &&
              msid_border_bottom_left_radius_y == msid_border_top_left_radius_y + 3);

constexpr uint32_t kLengths = lfDimension | lfPercentage;                             // 3
constexpr uint32_t kLengthsNonNegative = lfDimension | lfPercentage | lfNonNegative;  // 19
constexpr std::string_view kBoxSizeKeywords = "auto;fit-content;min-content;max-content";
constexpr std::string_view kMaxSizeKeywords = "none;fit-content;min-content;max-content";
constexpr std::string_view kTrackKeywords = "auto;min-content;max-content";
constexpr std::string_view kFlexBasisKeywords = "auto;content;fit-content;min-content;max-content";

// A property's keyword list; switched on the id, since every keyword
// declaration asks for it.
std::string_view KeywordListOf(int32_t Id) {
  switch (Id) {
    case msid_border_top_style:
    case msid_border_right_style:
    case msid_border_bottom_style:
    case msid_border_left_style:
      return kBorderStyleKeywords;
    case msid_align_items:
    case msid_align_self:
    case msid_justify_items:
    case msid_justify_self:
      return kAlignmentKeywords;
    case msid_display:
      return "none;block;inline;inline-block;inline-table;list-item;table;table-caption;table-cell;"
             "table-column;table-column-group;table-footer-group;table-header-group;table-row;"
             "table-row-group;inline-text;flex;inline-flex;grid;inline-grid;flow-root";
    case msid_visibility:
      return "visible;hidden;collapse";
    case msid_user_select:
      return "auto;text;none;all";
    case msid_position:
      return "static;relative;absolute;fixed;sticky";
    case msid_float:
      return "none;left;right";
    case msid_clear:
      return "none;left;right;both";
    case msid_overflow:
      return kOverflowKeywords;
    case msid_overflow_x:
      return kOverflowKeywords;
    case msid_appearance:
      return "none;auto;menulist-button;textfield;button;checkbox;listbox;menulist;meter;progress-"
             "bar;"
             "push-button;radio;searchfield;slider-horizontal;square-button;textarea";
    case msid_box_sizing:
      return "content-box;border-box";
    case msid_text_align:
      return "left;right;center;justify;-webkit-center;-webkit-left;-webkit-right";
    case msid_vertical_align:
      return "baseline;sub;super;top;text-top;middle;bottom;text-bottom";
    case msid_text_transform:
      return "none;capitalize;uppercase;lowercase";
    case msid_white_space:
      return "normal;nowrap;pre;pre-line;pre-wrap";
    case msid_font_style:
      return kFontStyleKeywords;
    case msid_font_variant:
      return kFontVariantKeywords;
    case msid_font_weight:
      return kFontWeightKeywords;
    case msid_list_style_type:
      return kListStyleTypeKeywords;
    case msid_list_style_position:
      return kListStylePositionKeywords;
    case msid_border_collapse:
      return "collapse;separate";
    case msid_table_layout:
      return "auto;fixed";
    case msid_background_attachment:
      return kBackgroundAttachmentKeywords;
    case msid_background_repeat:
      return kBackgroundRepeatKeywords;
    case msid_background_origin:
      return kBackgroundBoxKeywords;
    case msid_background_clip:
      return kBackgroundBoxKeywords;
    case msid_flex_direction:
      return kFlexDirectionKeywords;
    case msid_flex_wrap:
      return kFlexWrapKeywords;
    case msid_justify_content:
      return "normal;flex-start;flex-end;center;space-between;space-around;start;end;left;right;"
             "space-evenly;stretch";
    case msid_align_content:
      return "flex-start;start;flex-end;end;center;space-between;space-around;stretch;space-evenly";
    case msid_caption_side:
      return "top;bottom";
    case msid_overflow_wrap:
      return "normal;break-word;anywhere";
    case msid_text_decoration_style:
      return kTextDecorationStyleKeywords;
    case msid_text_emphasis_position:
      return "over;under;left;right";
    default:
      return {};
  }
}

// The longhands an inherit marker on a shorthand stands for, in the order
// they are stored.
std::span<const int32_t> LonghandsOf(int32_t Id) {
  switch (Id) {
    case msid_font: {
      static constexpr int32_t kIds[] = {msid_font_style, msid_font_variant, msid_font_weight,
                                         msid_font_size,  msid_line_height,  msid_font_family};
      return kIds;
    }
    case msid_background: {
      static constexpr int32_t kIds[] = {
          msid_background_color,  msid_background_position_x, msid_background_position_y,
          msid_background_repeat, msid_background_attachment, msid_background_image,
          msid_background_size,   msid_background_origin,     msid_background_clip};
      return kIds;
    }
    case msid_list_style: {
      static constexpr int32_t kIds[] = {msid_list_style_image, msid_list_style_image_baseurl,
                                         msid_list_style_position, msid_list_style_type};
      return kIds;
    }
    case msid_margin: {
      static constexpr int32_t kIds[] = {msid_margin_top, msid_margin_right, msid_margin_bottom,
                                         msid_margin_left};
      return kIds;
    }
    case msid_padding: {
      static constexpr int32_t kIds[] = {msid_padding_top, msid_padding_right, msid_padding_bottom,
                                         msid_padding_left};
      return kIds;
    }
    case msid_border_width: {
      static constexpr int32_t kIds[] = {msid_border_top_width, msid_border_right_width,
                                         msid_border_bottom_width, msid_border_left_width};
      return kIds;
    }
    case msid_border_style: {
      static constexpr int32_t kIds[] = {msid_border_top_style, msid_border_right_style,
                                         msid_border_bottom_style, msid_border_left_style};
      return kIds;
    }
    case msid_border_color: {
      static constexpr int32_t kIds[] = {msid_border_top_color, msid_border_right_color,
                                         msid_border_bottom_color, msid_border_left_color};
      return kIds;
    }
    case msid_border_top: {
      static constexpr int32_t kIds[] = {msid_border_top_width, msid_border_top_style,
                                         msid_border_top_color};
      return kIds;
    }
    case msid_border_right: {
      static constexpr int32_t kIds[] = {msid_border_right_width, msid_border_right_style,
                                         msid_border_right_color};
      return kIds;
    }
    case msid_border_bottom: {
      static constexpr int32_t kIds[] = {msid_border_bottom_width, msid_border_bottom_style,
                                         msid_border_bottom_color};
      return kIds;
    }
    case msid_border_left: {
      static constexpr int32_t kIds[] = {msid_border_left_width, msid_border_left_style,
                                         msid_border_left_color};
      return kIds;
    }
    case msid_border: {
      static constexpr int32_t kIds[] = {
          msid_border_top_width,    msid_border_right_width,  msid_border_bottom_width,
          msid_border_left_width,   msid_border_top_style,    msid_border_right_style,
          msid_border_bottom_style, msid_border_left_style,   msid_border_top_color,
          msid_border_right_color,  msid_border_bottom_color, msid_border_left_color};
      return kIds;
    }
    case msid_flex: {
      static constexpr int32_t kIds[] = {msid_flex_grow, msid_flex_shrink, msid_flex_basis};
      return kIds;
    }
    case msid_flex_flow: {
      static constexpr int32_t kIds[] = {msid_flex_direction, msid_flex_wrap};
      return kIds;
    }
    case msid_gap: {
      static constexpr int32_t kIds[] = {msid_row_gap, msid_column_gap};
      return kIds;
    }
    case msid_grid_column: {
      static constexpr int32_t kIds[] = {msid_grid_column_start, msid_grid_column_end};
      return kIds;
    }
    case msid_grid_row: {
      static constexpr int32_t kIds[] = {msid_grid_row_start, msid_grid_row_end};
      return kIds;
    }
    case msid_outline: {
      static constexpr int32_t kIds[] = {msid_outline_width, msid_outline_style,
                                         msid_outline_color};
      return kIds;
    }
    case msid_text_decoration: {
      static constexpr int32_t kIds[] = {msid_text_decoration_color, msid_text_decoration_line,
                                         msid_text_decoration_style,
                                         msid_text_decoration_thickness};
      return kIds;
    }
    case msid_text_emphasis: {
      static constexpr int32_t kIds[] = {msid_text_emphasis_style, msid_text_emphasis_color};
      return kIds;
    }
    default:
      return {};
  }
}

bool IsCustomPropertyName(const std::string& Name, size_t MinLength) {
  return Name.size() >= MinLength && Name[0] == '-' && Name[1] == '-';
}

// The fixed names are all property, tag and attribute names, none of which
// starts with "--": only an interned name needs looking at.
bool IsCustomPropertyId(int32_t Id, size_t MinLength) {
  return Id >= kFixedStringIdCount && IsCustomPropertyName(StringIdToName(Id), MinLength);
}

// The property a declared name is read as.
int32_t AliasOf(int32_t Id) {
  switch (Id) {
    case msid_word_wrap:
      return msid_overflow_wrap;
    case msid_grid_gap:
      return msid_gap;
    case msid_grid_row_gap:
      return msid_row_gap;
    case msid_grid_column_gap:
      return msid_column_gap;
    case msid_font_variant_caps:
      return msid_font_variant;
    default:
      return Id;
  }
}

// No '!', ')', ';', ']', '}', bad string or bad url at the top level, and
// every block and function with valid, non-empty contents.
bool IsValidValue(TMarroCssTokenSpan Tokens) {
  for (const TMarroCssToken* Token : Tokens) {
    switch (Token->Kind) {
      case '!':
      case ')':
      case ';':
      case ']':
      case '}':
      case ctkBadString:
      case ctkBadUrl:
        return false;
      default:
        if (Token->IsBlock() && !IsValidBlockContents(Token->Children)) return false;
    }
  }
  return true;
}

TMarroCssTokenList CloneSpan(TMarroCssTokenSpan Tokens) {
  TMarroCssTokenList List;
  List.reserve(Tokens.size());
  for (const TMarroCssToken* Token : Tokens) List.push_back(CloneCssToken(Token));
  return List;
}

bool IsIntegerNumber(const TMarroCssToken* Token) {
  return Token && Token->Kind == ctkNumber && !Token->IsReal;
}

// A number token's value as a 32-bit integer, saturated at the type's limits.
int32_t SaturatedInt(float Value) {
  return static_cast<int32_t>(std::clamp(static_cast<double>(Value), -2147483648.0, 2147483647.0));
}

// A grid template's lengths with the count of tracks they make (a minmax()
// track is three lengths), filled up to kMaxGridTracks tracks.
struct TTrackList {
  std::vector<TMarroCssLength> Lengths;
  size_t Count = 0;

  bool Full() const { return Count >= kMaxGridTracks; }
};

// Appends one track (one length, or a minmax() marker and two lengths)
// unless the list is full; false when token is no track size.
bool ParseTrackSize(const TMarroCssToken* token, TTrackList& tracks) {
  if (token && token->Kind == ctkFunction && EqualsLowerAscii(token->Value, "minmax")) {
    const TMarroCssTokenList& args = token->Children;
    size_t comma = 0;
    while (comma < args.size() && args[comma]->Kind != ',') ++comma;
    if (comma == 0 || comma + 1 >= args.size()) return false;
    TMarroCssLength min, max;
    if (!ParseLengthToken(args[0].get(), min, kLengthsNonNegative, kTrackKeywords) ||
        !ParseLengthToken(args[comma + 1].get(), max, kLengthsNonNegative, kTrackKeywords))
      return false;
    if (tracks.Full()) return true;
    tracks.Lengths.push_back(KeywordLength(kMinMaxTrackMarker));
    tracks.Lengths.push_back(min);
    tracks.Lengths.push_back(max);
    ++tracks.Count;
    return true;
  }
  TMarroCssLength size;
  if (!ParseLengthToken(token, size, kLengthsNonNegative, kTrackKeywords)) return false;
  if (tracks.Full()) return true;
  tracks.Lengths.push_back(size);
  ++tracks.Count;
  return true;
}

// Appends the tracks from the length at begin to the end of the list again
// until they stand there count times or the list is full.
void RepeatTracks(TTrackList& tracks, size_t begin, int32_t count) {
  const size_t end = tracks.Lengths.size();
  for (int32_t pass = 1; pass < count && !tracks.Full(); ++pass) {
    for (size_t i = begin; i < end && !tracks.Full();) {
      const bool minMax = tracks.Lengths[i].PredefIndex() == kMinMaxTrackMarker;
      const size_t size = minMax ? 3 : 1;
      for (size_t k = 0; k < size; ++k) {
        const TMarroCssLength length = tracks.Lengths[i + k];
        tracks.Lengths.push_back(length);
      }
      ++tracks.Count;
      i += size;
    }
  }
}

// The list a grid template's tracks are read into, kept per thread (at most
// kMaxGridTracks tracks of three lengths) and stored in one of their size:
// one allocation per template instead of one per doubling.
TTrackList& ScratchTracks() {
  thread_local TTrackList scratch;
  scratch.Lengths.clear();
  scratch.Count = 0;
  return scratch;
}

// The tracks of repeat() are read once and appended in place until the
// count or the track limit is reached, so a long run of repeats costs no
// more than the tracks it keeps.
bool ParseRepeat(const TMarroCssToken& token, TTrackList& tracks) {
  const TMarroCssTokenList& args = token.Children;
  size_t comma = 0;
  while (comma < args.size() && args[comma]->Kind != ',') ++comma;
  if (comma == 0 || comma + 1 >= args.size()) return false;
  const TMarroCssToken* countToken = args[0].get();
  if (!IsIntegerNumber(countToken) || countToken->Number < 1) return false;
  const int32_t count = countToken->Number > 1000 ? 1000 : SaturatedInt(countToken->Number);
  // The first pass reads the tracks straight into the list; unless that
  // filled it, the further passes copy what it appended. A template that
  // fails is dropped whole, so tracks appended before a failure do no harm.
  const size_t begin = tracks.Lengths.size();
  for (size_t i = comma + 1; i < args.size(); ++i)
    if (!ParseTrackSize(args[i].get(), tracks)) return false;
  RepeatTracks(tracks, begin, count);
  return true;
}

bool ParseGridTemplate(TMarroStyle& style, int32_t id, TMarroCssTokenSpan tokens, bool important) {
  if (tokens.size() == 1 && IsIdent(tokens[0], "none")) {
    AddLength(style, id, KeywordLength(0), important);
    return true;
  }
  TTrackList& tracks = ScratchTracks();
  for (const TMarroCssToken* token : tokens) {
    const bool ok = token->Kind == ctkFunction && EqualsLowerAscii(token->Value, "repeat")
                        ? ParseRepeat(*token, tracks)
                        : ParseTrackSize(token, tracks);
    if (!ok) return false;
  }
  if (tracks.Lengths.empty()) return false;
  TMarroPropertyValue v;
  v.InitLengthList(std::vector<TMarroCssLength>(tracks.Lengths.begin(), tracks.Lengths.end()),
                   important);
  style.AddValue(id, std::move(v));
  return true;
}

// Grid templates read straight from their views: the component values of
// the views [Begin, End) (whitespace left out) by the index of their first
// view; false when there are more than Out holds.
bool ComponentViews(const TMarroCssViewReader& Reader, size_t Begin, size_t End,
                    std::span<size_t> Out, size_t& Count) {
  Count = 0;
  for (size_t I = Begin; I < End; I = Reader.SkipComponentValue(I)) {
    if (Reader.KindAt(I) == ctkWhitespace) continue;
    if (Count == Out.size()) return false;
    Out[Count++] = I;
  }
  return true;
}

bool IsBlockOrFunctionView(int32_t Kind) {
  return Kind == ctkFunctionToken || Kind == '(' || Kind == '[' || Kind == '{';
}

TMarroSimpleValue SimpleValueAt(const TMarroCssViewReader& Reader, size_t I) {
  const TMarroCssTokenView& View = Reader.ViewAt(I);
  return {View.Kind, View.Number, View.IsReal, Reader.ValueAt(I), Reader.TextOf(I, I + 1), {}};
}

// The function at I is closed and holds no block or function, and at most
// kMaxArguments component values.
constexpr size_t kMaxArguments = 16;
bool HoldsSimpleViewsOnly(const TMarroCssViewReader& Reader, size_t I) {
  const size_t Closer = Reader.CloserOf(I);
  if (Closer >= Reader.Size()) return false;
  size_t Count = 0;
  for (size_t K = I + 1; K < Closer; ++K) {
    const int32_t Kind = Reader.KindAt(K);
    if (IsBlockOrFunctionView(Kind) || (Kind != ctkWhitespace && ++Count > kMaxArguments))
      return false;
  }
  return true;
}

bool IsMinMaxView(const TMarroCssViewReader& Reader, size_t I) {
  return Reader.KindAt(I) == ctkFunctionToken && EqualsLowerAscii(Reader.ValueAt(I), "minmax") &&
         HoldsSimpleViewsOnly(Reader, I);
}

// The value holds only what the view readers below read as ParseTrackSize
// and ParseRepeat read the built tokens: simple values, minmax() of simple
// values, and repeat() of those at the top.
constexpr size_t kMaxRepeatArguments = 64;
bool IsPlainGridTemplate(const TMarroCssViewReader& Reader, size_t Begin, size_t End) {
  for (size_t I = Begin; I < End; I = Reader.SkipComponentValue(I)) {
    const int32_t Kind = Reader.KindAt(I);
    if (!IsBlockOrFunctionView(Kind) || IsMinMaxView(Reader, I)) continue;
    if (Kind != ctkFunctionToken || !EqualsLowerAscii(Reader.ValueAt(I), "repeat")) return false;
    const size_t Closer = Reader.CloserOf(I);
    if (Closer >= End) return false;
    size_t Count = 0;
    for (size_t K = I + 1; K < Closer; K = Reader.SkipComponentValue(K)) {
      const int32_t ArgumentKind = Reader.KindAt(K);
      if (ArgumentKind == ctkWhitespace) continue;
      if (++Count > kMaxRepeatArguments ||
          (IsBlockOrFunctionView(ArgumentKind) && !IsMinMaxView(Reader, K)))
        return false;
    }
  }
  return true;
}

// ParseTrackSize of the component value at I.
bool ParseTrackView(const TMarroCssViewReader& Reader, size_t I, TTrackList& tracks) {
  if (Reader.KindAt(I) == ctkFunctionToken) {  // minmax()
    size_t args[kMaxArguments];
    size_t count;
    if (!ComponentViews(Reader, I + 1, Reader.CloserOf(I), args, count)) return false;
    size_t comma = 0;
    while (comma < count && Reader.KindAt(args[comma]) != ',') ++comma;
    if (comma == 0 || comma + 1 >= count) return false;
    TMarroCssLength min, max;
    if (!ParseLengthValue(SimpleValueAt(Reader, args[0]), min, kLengthsNonNegative,
                          kTrackKeywords) ||
        !ParseLengthValue(SimpleValueAt(Reader, args[comma + 1]), max, kLengthsNonNegative,
                          kTrackKeywords))
      return false;
    if (tracks.Full()) return true;
    tracks.Lengths.push_back(KeywordLength(kMinMaxTrackMarker));
    tracks.Lengths.push_back(min);
    tracks.Lengths.push_back(max);
    ++tracks.Count;
    return true;
  }
  TMarroCssLength size;
  if (!ParseLengthValue(SimpleValueAt(Reader, I), size, kLengthsNonNegative, kTrackKeywords))
    return false;
  if (tracks.Full()) return true;
  tracks.Lengths.push_back(size);
  ++tracks.Count;
  return true;
}

// ParseRepeat of the repeat() at I.
bool ParseRepeatView(const TMarroCssViewReader& Reader, size_t I, TTrackList& tracks) {
  size_t args[kMaxRepeatArguments];
  size_t count;
  if (!ComponentViews(Reader, I + 1, Reader.CloserOf(I), args, count)) return false;
  size_t comma = 0;
  while (comma < count && Reader.KindAt(args[comma]) != ',') ++comma;
  if (comma == 0 || comma + 1 >= count) return false;
  const TMarroCssTokenView& countView = Reader.ViewAt(args[0]);
  if (countView.Kind != ctkNumber || countView.IsReal || countView.Number < 1) return false;
  const int32_t repeats = countView.Number > 1000 ? 1000 : SaturatedInt(countView.Number);
  const size_t begin = tracks.Lengths.size();
  for (size_t i = comma + 1; i < count; ++i)
    if (!ParseTrackView(Reader, args[i], tracks)) return false;
  RepeatTracks(tracks, begin, repeats);
  return true;
}

// ParseGridTemplate of the views [Begin, End) (two or more, holding no
// var() and no math) at Depth; false, storing nothing, for a value they do
// not read, which the general path reads.
bool AddGridTemplateViews(TMarroStyle& style, int32_t id, const TMarroCssViewReader& reader,
                          size_t begin, size_t end, int32_t depth, bool important) {
  // Two levels of functions, both built only above the deepest nesting.
  if (depth + 2 >= kCssMaxNesting || !IsPlainGridTemplate(reader, begin, end)) return false;
  TTrackList& tracks = ScratchTracks();
  for (size_t i = begin; i < end; i = reader.SkipComponentValue(i)) {
    const int32_t kind = reader.KindAt(i);
    if (kind == ctkWhitespace) continue;
    const bool ok = kind == ctkFunctionToken && EqualsLowerAscii(reader.ValueAt(i), "repeat")
                        ? ParseRepeatView(reader, i, tracks)
                        : ParseTrackView(reader, i, tracks);
    if (!ok) return true;
  }
  if (tracks.Lengths.empty()) return true;
  TMarroPropertyValue v;
  v.InitLengthList(std::vector<TMarroCssLength>(tracks.Lengths.begin(), tracks.Lengths.end()),
                   important);
  style.AddValue(id, std::move(v));
  return true;
}

bool ParseGridLine(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important) {
  TMarroCssLength Line;
  if (Tokens.size() == 1) {
    const TMarroCssToken* Token = Tokens[0];
    if (IsIdent(Token, "auto")) {
      Line.InitPredefined(0);
    } else if (IsIntegerNumber(Token) && Token->Number > 0) {
      Line.Init(Token->Number, cssUnitsNone);
    } else if (IsIntegerNumber(Token) && Token->Number < 0) {
      Line.Init(Token->Number, cssUnitsFr);  // counted from the end
    } else {
      return false;
    }
  } else if (Tokens.size() == 2 && IsIdent(Tokens[0], "span") && IsIntegerNumber(Tokens[1]) &&
             Tokens[1]->Number > 0) {
    Line.Init(-Tokens[1]->Number, cssUnitsNone);  // a span is negative
  } else {
    return false;
  }
  AddLength(Style, Id, Line, Important);
  return true;
}

bool ParseAlignment(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important) {
  if (Tokens.empty() || Tokens.size() > 2) return false;
  for (const TMarroCssToken* Token : Tokens)
    if (Token->Kind != ctkIdent) return false;
  TMarroLowerWord LowerA = IdentWord(Tokens[0]);
  std::string_view A = LowerA.View();
  if (Id == msid_align_items && A == "auto") return false;
  int32_t Value;
  if (Tokens.size() == 1) {
    Value = KeywordIndex(A, kAlignmentKeywords);
    if (Value < 0) return false;
  } else {
    TMarroLowerWord LowerB = IdentWord(Tokens[1]);
    std::string_view B = LowerB.View();
    if (A == "baseline") std::swap(A, B);
    if (B == "baseline" && (A == "first" || A == "last")) {
      Value = 3 + (A == "first" ? 256 : 512);
    } else {
      const int32_t Position = KeywordIndex(B, kAlignmentKeywords);
      // center, start, end, self-start, self-end, flex-start, flex-end
      if (Position < 4 || (A != "safe" && A != "unsafe")) return false;
      Value = Position + (A == "safe" ? 2048 : 1024);
    }
  }
  AddInteger(Style, Id, Value, Important);
  return true;
}

bool ParseAspectRatio(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  size_t First = 0, End = Tokens.size();
  if (Tokens.size() >= 2 && IsIdent(Tokens.front(), "auto")) {
    First = 1;
  } else if (Tokens.size() >= 2 && IsIdent(Tokens.back(), "auto")) {
    End -= 1;
  }
  const TMarroCssTokenSpan Rest = Tokens.subspan(First, End - First);
  float Ratio;
  if (Rest.size() == 1 && Rest[0]->Kind == ctkNumber) {
    Ratio = Rest[0]->Number;
  } else if (Rest.size() == 3 && Rest[0]->Kind == ctkNumber && Rest[0]->Number > 0 &&
             DelimChar(Rest[1]) == '/' && Rest[2]->Kind == ctkNumber && Rest[2]->Number > 0) {
    Ratio = Rest[0]->Number / Rest[2]->Number;
  } else {
    return false;
  }
  if (!(Ratio > 0)) return false;
  AddNumber(Style, msid_aspect_ratio, std::clamp(Ratio, 1e-7f, 1e7f), Important);
  return true;
}

// Every property's keywords in one open-addressing table keyed by the
// property and the word, so that a keyword declaration (display: flex,
// position: relative) finds its index with one short hash instead of a
// scan of the property's list. Built once: a few hundred entries.
class TPropertyKeywordTable {
 public:
  TPropertyKeywordTable() {
    for (int32_t Id = 0; Id < kFixedStringIdCount; ++Id) {
      const std::string_view List = KeywordListOf(Id);
      int32_t Index = 0;
      for (size_t Start = 0; Start <= List.size(); ++Index) {
        size_t End = List.find(';', Start);
        if (End == std::string_view::npos) End = List.size();
        if (End > Start) Add(Id, List.substr(Start, End - Start), Index);
        Start = End + 1;
      }
    }
  }

  // KeywordIndex(Word, KeywordListOf(Id)).
  int32_t Find(int32_t Id, std::string_view Word) const {
    if (Word.empty()) return -1;
    for (size_t Slot = HashOf(Id, Word) & kMask;; Slot = (Slot + 1) & kMask) {
      const TEntry& Entry = Entries_[Slot];
      if (Entry.Index < 0) return -1;
      if (Entry.Id == Id && Entry.Word == Word) return Entry.Index;
    }
  }

 private:
  static constexpr size_t kSize = 2048;  // a power of two, above twice the entries
  static constexpr size_t kMask = kSize - 1;

  struct TEntry {
    std::string_view Word;
    int32_t Id = -1;
    int32_t Index = -1;
  };

  static uint32_t HashOf(int32_t Id, std::string_view Word) {
    const size_t Size = Word.size();
    const auto At = [&](size_t I) { return uint32_t{static_cast<uint8_t>(Word[I])}; };
    const uint32_t Letters = At(0) | At(Size / 2) << 8 | At(Size - 1) << 16;
    const uint32_t Mixed =
        (Letters ^ static_cast<uint32_t>(Size) << 24 ^ static_cast<uint32_t>(Id) * 0x9E3779B1u) *
        0x85EBCA6Bu;
    return Mixed ^ Mixed >> 15;
  }

  void Add(int32_t Id, std::string_view Word, int32_t Index) {
    size_t Slot = HashOf(Id, Word) & kMask;
    while (Entries_[Slot].Index >= 0) {
      // A word listed twice keeps its first index, as the list scan finds.
      if (Entries_[Slot].Id == Id && Entries_[Slot].Word == Word) return;
      Slot = (Slot + 1) & kMask;
    }
    Entries_[Slot] = {Word, Id, Index};
  }

  TEntry Entries_[kSize];
};

// The single word's index in the property's list, with the few special cases.
bool ParseKeywordProperty(TMarroStyle& Style, int32_t Id, std::string_view Word, bool Important) {
  static const TPropertyKeywordTable Keywords;
  int32_t Index = Keywords.Find(Id, Word);
  if (Index < 0) {
    if (Id == msid_font_style && Word == "oblique") {
      Index = 1;
    } else if (Word == "initial" && Id == msid_display) {
      Index = 2;  // inline
    } else if (Word == "initial" && Id == msid_visibility) {
      Index = 0;  // visible
    } else {
      return false;
    }
  }
  if (Id == msid_font_variant) Index = std::min(Index, 1);
  AddInteger(Style, Id, Index, Important);
  return true;
}

int32_t TextEmphasisPosition(TMarroCssTokenSpan Tokens) {
  // over is the default side and sets no bit, so the empty set reads as over.
  int32_t Bits = 0;
  for (const TMarroCssToken* Token : Tokens) {
    if (IsIdent(Token, "under")) {
      Bits |= 1;
    } else if (IsIdent(Token, "left")) {
      Bits |= 2;
    } else if (IsIdent(Token, "right")) {
      Bits |= 4;
    }
  }
  return Bits;
}

// Stores the tokens' text one blank apart, as CssTokensToText writes it
// spaced, read from the span itself. It is written into a text kept per
// thread (as long as the longest such value) and stored in one of its
// size: one allocation instead of one per doubling and one for the copy.
void AddSpacedText(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important) {
  thread_local std::string Scratch;
  std::string& Out = Scratch;
  Out.clear();
  for (const TMarroCssToken* Token : Tokens) {
    Token->AppendText(Out, true);
    Out.push_back(' ');
  }
  if (!Out.empty()) Out.pop_back();
  AddString(Style, Id, Out, Important);
  // A very long value leaves no lasting room behind.
  if (Out.capacity() > 4096) std::string().swap(Out);
}

// AddSpacedText for the component values the views [Begin, End) build
// (whitespace dropped), read from the views: each value's text as written,
// a block's or function's contents spaced in its brackets. False, with Out
// as far as it got, where the nesting reaches Level kCssMaxNesting, below
// which blocks are kept empty.
bool AppendSpacedViews(const TMarroCssViewReader& Reader, size_t Begin, size_t End, int32_t Level,
                       std::string& Out) {
  const size_t Start = Out.size();
  for (size_t I = Begin; I < End; ++I) {
    const int32_t Kind = Reader.KindAt(I);
    if (Kind == ctkWhitespace) continue;
    if (Kind == ctkFunctionToken || Kind == '(' || Kind == '[' || Kind == '{') {
      if (Level >= kCssMaxNesting) return false;
      char Closer = ')';
      if (Kind == ctkFunctionToken) {
        Out += Reader.ValueAt(I);
        Out.push_back('(');
      } else {
        Out.push_back(static_cast<char>(Kind));
        Closer = Kind == '(' ? ')' : Kind == '[' ? ']' : '}';
      }
      const size_t ContentsEnd = std::min(Reader.CloserOf(I), End);
      if (!AppendSpacedViews(Reader, I + 1, ContentsEnd, Level + 1, Out)) return false;
      Out.push_back(Closer);
      I = ContentsEnd;
    } else {
      Out += Reader.TextOf(I, I + 1);
    }
    Out.push_back(' ');
  }
  if (Out.size() > Start) Out.pop_back();
  return true;
}

// AddSpacedText of the value the views [Begin, End) build at Depth; false,
// storing nothing, where they nest too deep to tell.
bool AddSpacedViews(TMarroStyle& Style, int32_t Id, const TMarroCssViewReader& Reader, size_t Begin,
                    size_t End, int32_t Depth, bool Important) {
  thread_local std::string Scratch;
  std::string& Out = Scratch;
  Out.clear();
  const bool Done = AppendSpacedViews(Reader, Begin, End, Depth, Out);
  if (Done) AddString(Style, Id, Out, Important);
  // A very long value leaves no lasting room behind.
  if (Out.capacity() > 4096) std::string().swap(Out);
  return Done;
}

// The properties stored as the text of their value (AddSpacedText).
bool IsTextProperty(int32_t Id) {
  switch (Id) {
    case msid_content:
    case msid_cursor:
    case msid_transform:
    case msid_transform_origin:
    case msid_text_emphasis_style:
    case msid_fill:
    case msid_stroke:
    case msid_stroke_width:
    case msid_fill_opacity:
    case msid_stroke_opacity:
    case msid_fill_rule:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view GetKeywordList(int32_t Id) {
  return KeywordListOf(Id);
}

std::span<const int32_t> GetShorthandLonghands(int32_t Id) {
  return LonghandsOf(Id);
}

void InitPropertyTables() {
  // The tables are switches now; nothing to build ahead of use.
}

// ---------------------------------------------------------------------------
// Declarations of one simple value

namespace {

// The properties that take one keyword of their list (ParseKeywordProperty);
// overflow, which also takes two, is not among them.
bool IsKeywordProperty(int32_t Prop) {
  switch (Prop) {
    case msid_display:
    case msid_visibility:
    case msid_user_select:
    case msid_position:
    case msid_float:
    case msid_clear:
    case msid_overflow_x:
    case msid_appearance:
    case msid_box_sizing:
    case msid_text_align:
    case msid_vertical_align:
    case msid_text_transform:
    case msid_white_space:
    case msid_font_style:
    case msid_font_variant:
    case msid_text_decoration_style:
    case msid_list_style_type:
    case msid_list_style_position:
    case msid_border_top_style:
    case msid_border_right_style:
    case msid_border_bottom_style:
    case msid_border_left_style:
    case msid_border_collapse:
    case msid_table_layout:
    case msid_flex_direction:
    case msid_flex_wrap:
    case msid_justify_content:
    case msid_align_content:
    case msid_caption_side:
    case msid_overflow_wrap:
      return true;
    default:
      return false;
  }
}

// The properties that take one colour; color itself also takes
// currentcolor, stored as inherit.
bool IsColorProperty(int32_t Prop) {
  switch (Prop) {
    case msid_color:
    case msid_background_color:
    case msid_outline_color:
    case msid_border_top_color:
    case msid_border_right_color:
    case msid_border_bottom_color:
    case msid_border_left_color:
      return true;
    default:
      return false;
  }
}

// The values a length property takes (ParseLengthToken's flags) and the
// keywords it allows besides; Flags stays 0 for any other property.
void LengthPropertyShape(int32_t Prop, uint32_t& Flags, std::string_view& Keywords) {
  switch (Prop) {
    case msid_z_index:
      Flags = lfInteger;
      Keywords = "auto";
      break;
    case msid_text_indent:
      Flags = kLengths;
      break;
    case msid_padding_top:
    case msid_padding_right:
    case msid_padding_bottom:
    case msid_padding_left:
      Flags = kLengthsNonNegative;
      break;
    case msid_top:
    case msid_right:
    case msid_bottom:
    case msid_left:
    case msid_margin_top:
    case msid_margin_right:
    case msid_margin_bottom:
    case msid_margin_left:
      Flags = kLengths;
      Keywords = "auto";
      break;
    case msid_width:
    case msid_height:
    case msid_min_width:
    case msid_min_height:
      Flags = kLengthsNonNegative;
      Keywords = kBoxSizeKeywords;
      break;
    case msid_max_width:
    case msid_max_height:
      Flags = kLengthsNonNegative;
      Keywords = kMaxSizeKeywords;
      break;
    case msid_line_height:
      Flags = kLengthsNonNegative | lfNumber;
      Keywords = "normal";
      break;
    case msid_font_size:
      Flags = kLengthsNonNegative;
      Keywords = kFontSizeKeywords;
      break;
    case msid_text_decoration_thickness:
      Flags = kLengthsNonNegative;
      Keywords = "auto;from-font";
      break;
    case msid_flex_basis:
      Flags = kLengthsNonNegative;
      Keywords = kFlexBasisKeywords;
      break;
    case msid_row_gap:
    case msid_column_gap:
      Flags = kLengthsNonNegative;
      Keywords = "normal";
      break;
    default:
      break;
  }
}

// border, one of its sides or outline: a width, a style and a colour in any
// order; nothing is stored when the values are not such a triple.
void AddBorderValues(TMarroStyle& Style, int32_t Prop, std::span<const TMarroSimpleValue> Values,
                     bool Important) {
  TMarroCssLength Width;
  int32_t BorderStyle;
  TMarroWebColor Color;
  if (!ParseBorderTripleItems(Values, Width, BorderStyle, Color)) return;
  int32_t WidthId = msid_outline_width, StyleId = msid_outline_style, ColorId = msid_outline_color;
  if (Prop == msid_border) {
    StoreBorder(Style, Width, BorderStyle, Color, Important);
  } else if (Prop == msid_outline || BorderSideIds(Prop, WidthId, StyleId, ColorId)) {
    StoreBorderTriple(Style, WidthId, StyleId, ColorId, Width, BorderStyle, Color, Important);
  }
}

}  // namespace

// Each case stores what the general path (AddPropertyTokens) stores for the
// same property and the same single token; the declarations tests compare
// the two over every such property.
bool AddSimpleProperty(TMarroStyle& Style, int32_t Id, const TMarroSimpleValue& Value,
                       bool Important) {
  const TMarroLowerWord LowerWord(Value.Kind == ctkIdent ? Value.Value : std::string_view());
  const std::string_view Word = LowerWord.View();
  if (Word == "inherit") return false;
  const int32_t Prop = AliasOf(Id);
  if (IsKeywordProperty(Prop)) {
    ParseKeywordProperty(Style, Prop, Word, Important);
    return true;
  }
  if (IsColorProperty(Prop)) {
    TMarroWebColor Color;
    if (Prop == msid_color && Word == "currentcolor") {
      Style.AddInherit(Prop, Important);
    } else if (ParseColorValue(Value, Color)) {
      AddColor(Style, Prop, Color, Important);
    }
    return true;
  }
  switch (Prop) {
    case msid_outline_style: {
      const int32_t Keyword = Word.empty() ? -1 : KeywordIndex(Word, kBorderStyleKeywords);
      if (Keyword >= 0) AddInteger(Style, Prop, Keyword, Important);
      return true;
    }
    default:
      break;
  }

  // One token's text is the token as written (a cursor, a transform of
  // none...).
  if (IsTextProperty(Prop)) {
    AddString(Style, Prop, Value.Raw, Important);
    return true;
  }

  // Lengths, with the keywords and the values each property takes.
  uint32_t Flags = 0;
  std::string_view Keywords;
  LengthPropertyShape(Prop, Flags, Keywords);
  if (Flags != 0) {
    TMarroCssLength Length;
    if (ParseLengthValue(Value, Length, Flags, Keywords)) AddLength(Style, Prop, Length, Important);
    return true;
  }

  switch (Prop) {
    case msid_border_top_width:
    case msid_border_right_width:
    case msid_border_bottom_width:
    case msid_border_left_width:
    case msid_outline_width: {
      TMarroCssLength Width;
      if (ParseBorderWidthValue(Value, Width)) AddLength(Style, Prop, Width, Important);
      return true;
    }
    case msid_font_weight: {
      TMarroCssLength Weight;
      if (ParseFontWeightValue(Value, Weight)) AddLength(Style, Prop, Weight, Important);
      return true;
    }
    case msid_text_decoration_color:
    case msid_text_emphasis_color: {
      TMarroWebColor Color;
      if (ParseColorOrAutoValue(Value, Color)) AddColor(Style, Prop, Color, Important);
      return true;
    }
    case msid_flex_grow:
    case msid_flex_shrink:
      if (Value.Kind == ctkNumber && Value.Number >= 0)
        AddNumber(Style, Prop, Value.Number, Important);
      return true;
    case msid_opacity:
      if (Value.Kind == ctkNumber) {
        AddNumber(Style, Prop, std::clamp(Value.Number, 0.0f, 1.0f), Important);
      } else if (Value.Kind == ctkPercentage) {
        AddNumber(Style, Prop, std::clamp(Value.Number, 0.0f, 100.0f) / 100, Important);
      }
      return true;
    case msid_order:
      if (Value.Kind == ctkNumber && !Value.IsReal)
        AddInteger(Style, Prop, SaturatedInt(Value.Number), Important);
      return true;
    case msid_align_items:
    case msid_align_self:
    case msid_justify_items:
    case msid_justify_self: {
      // ParseAlignment of one ident.
      const int32_t Index = Word.empty() || (Prop == msid_align_items && Word == "auto")
                                ? -1
                                : KeywordIndex(Word, kAlignmentKeywords);
      if (Index >= 0) AddInteger(Style, Prop, Index, Important);
      return true;
    }

    // Shorthands of one value: one value for every side or corner.
    case msid_margin:
    case msid_padding: {
      const bool IsMargin = Prop == msid_margin;
      TMarroCssLength Length;
      if (ParseLengthValue(Value, Length, IsMargin ? kLengths : kLengthsNonNegative,
                           IsMargin ? "auto" : ""))
        AddSideLengths(Style, IsMargin ? msid_margin_top : msid_padding_top, std::span(&Length, 1),
                       Important);
      return true;
    }
    case msid_border_radius:
    case msid_border_radius_x:
    case msid_border_radius_y: {
      TMarroCssLength Length;
      if (!ParseLengthValue(Value, Length, kLengthsNonNegative)) return true;
      if (Prop != msid_border_radius_y)
        AddSideLengths(Style, msid_border_top_left_radius_x, std::span(&Length, 1), Important);
      if (Prop != msid_border_radius_x)
        AddSideLengths(Style, msid_border_top_left_radius_y, std::span(&Length, 1), Important);
      return true;
    }
    case msid_border_width: {
      TMarroCssLength Width;
      if (ParseBorderWidthValue(Value, Width))
        AddSideLengths(Style, msid_border_top_width, std::span(&Width, 1), Important);
      return true;
    }
    case msid_border_style: {
      int32_t Keyword;
      if (ParseKeywordItem(Value, Keyword, kBorderStyleKeywords))
        AddSideIntegers(Style, msid_border_top_style, std::span(&Keyword, 1), Important);
      return true;
    }
    case msid_border_color: {
      TMarroWebColor Color;
      if (ParseColorValue(Value, Color))
        AddSideColors(Style, msid_border_top_color, std::span(&Color, 1), Important);
      return true;
    }
    case msid_gap: {
      TMarroCssLength Gap;
      if (!ParseLengthValue(Value, Gap, kLengthsNonNegative, "normal")) return true;
      AddLength(Style, msid_row_gap, Gap, Important);
      AddLength(Style, msid_column_gap, Gap, Important);
      return true;
    }
    case msid_text_decoration:
      ParseTextDecorationItems(Style, std::span(&Value, 1), Important);
      return true;
    case msid_border:
    case msid_border_top:
    case msid_border_right:
    case msid_border_bottom:
    case msid_border_left:
    case msid_outline:
      AddBorderValues(Style, Prop, std::span(&Value, 1), Important);
      return true;

    // overflow also sets overflow-x; overflow-y is stored as overflow.
    case msid_overflow: {
      int32_t X;
      if (ParseKeywordItem(Value, X, kOverflowKeywords))
        AddInteger(Style, msid_overflow_x, X, Important);
      ParseKeywordProperty(Style, msid_overflow, Word, Important);
      return true;
    }
    case msid_overflow_y:
      ParseKeywordProperty(Style, msid_overflow, Word, Important);
      return true;

    // ParseFlex and ParseFlexFlow of one value.
    case msid_flex: {
      float Grow = 1, Shrink = 1;
      TMarroCssLength Basis = MakeLength(0, cssUnitsPercentage);
      if (FlexKeyword(Word, Grow, Shrink, Basis)) {
        // all three set
      } else if (Value.Kind == ctkNumber && Value.Number >= 0) {
        Grow = Value.Number;
      } else if (!ParseLengthValue(Value, Basis, kLengthsNonNegative, kFlexBasisKeywords)) {
        return true;
      }
      AddNumber(Style, msid_flex_grow, Grow, Important);
      AddNumber(Style, msid_flex_shrink, Shrink, Important);
      AddLength(Style, msid_flex_basis, Basis, Important);
      return true;
    }
    case msid_flex_flow: {
      int32_t Direction = 0, Wrap = 0;
      if (!ParseKeywordItem(Value, Direction, kFlexDirectionKeywords) &&
          !ParseKeywordItem(Value, Wrap, kFlexWrapKeywords))
        return true;
      AddInteger(Style, msid_flex_direction, Direction, Important);
      AddInteger(Style, msid_flex_wrap, Wrap, Important);
      return true;
    }
    case msid_font_family: {
      std::string Families;
      if (ParseFontFamilyValue(Value, Families))
        AddString(Style, Prop, std::move(Families), Important);
      return true;
    }
    default:
      return false;
  }
}

namespace {

// The properties AddSimpleValues reads.
bool TakesSimpleValues(int32_t Prop) {
  switch (Prop) {
    case msid_margin:
    case msid_padding:
    case msid_gap:
    case msid_border_width:
    case msid_border_style:
    case msid_border_color:
    case msid_border_radius:
    case msid_border_radius_x:
    case msid_border_radius_y:
    case msid_border:
    case msid_border_top:
    case msid_border_right:
    case msid_border_bottom:
    case msid_border_left:
    case msid_outline:
    case msid_text_decoration:
    case msid_text_decoration_color:
    case msid_text_emphasis_color:
    case msid_font:
    case msid_font_family:
    case msid_background:
      return true;
    default:
      return IsColorProperty(Prop);
  }
}

// ParseLengthList4 and its kin over simple values: one to four values, each
// of which must parse; the count, or 0.
template <class T, class TParse>
int32_t ParseValueList4(std::span<const TMarroSimpleValue> Values, T (&Out)[4], TParse Parse) {
  if (Values.empty() || Values.size() > 4) return 0;
  for (size_t I = 0; I < Values.size(); ++I)
    if (!Parse(Values[I], Out[I])) return 0;
  return static_cast<int32_t>(Values.size());
}

int32_t ParseLengthValues4(std::span<const TMarroSimpleValue> Values, TMarroCssLength (&Lengths)[4],
                           uint32_t Flags, std::string_view Keywords) {
  return ParseValueList4(Values, Lengths, [&](const TMarroSimpleValue& V, TMarroCssLength& L) {
    return ParseLengthValue(V, L, Flags, Keywords);
  });
}

}  // namespace

bool AddSimpleValues(TMarroStyle& Style, int32_t Id, std::span<const TMarroSimpleValue> Values,
                     int32_t Depth, const std::string& BaseUrl, bool Important) {
  const int32_t Prop = AliasOf(Id);
  if (!TakesSimpleValues(Prop)) return false;
  if (Prop == msid_background)
    return ParseBackgroundValues(Style, Values, Depth, BaseUrl, Important);
  // One value is one colour function, which the one-value parsers read as
  // its token.
  if (Values.size() == 1) return AddSimpleProperty(Style, Id, Values[0], Important);
  switch (Prop) {
    case msid_margin:
    case msid_padding: {
      TMarroCssLength Lengths[4];
      const bool IsMargin = Prop == msid_margin;
      const int32_t N = ParseLengthValues4(
          Values, Lengths, IsMargin ? kLengths : kLengthsNonNegative, IsMargin ? "auto" : "");
      if (N > 0)
        AddSideLengths(Style, IsMargin ? msid_margin_top : msid_padding_top, std::span(Lengths, N),
                       Important);
      return true;
    }
    case msid_gap: {
      TMarroCssLength Gaps[4];
      const int32_t N = ParseLengthValues4(Values, Gaps, kLengthsNonNegative, "normal");
      if (N == 0) return true;
      AddLength(Style, msid_row_gap, Gaps[0], Important);
      AddLength(Style, msid_column_gap, Gaps[N >= 2 ? 1 : 0], Important);
      return true;
    }
    case msid_border_width: {
      TMarroCssLength Widths[4];
      const int32_t N = ParseValueList4(Values, Widths, ParseBorderWidthValue);
      if (N > 0) AddSideLengths(Style, msid_border_top_width, std::span(Widths, N), Important);
      return true;
    }
    case msid_border_style: {
      int32_t Styles[4];
      const int32_t N = ParseValueList4(Values, Styles, [](const TMarroSimpleValue& V, int32_t& K) {
        return ParseKeywordItem(V, K, kBorderStyleKeywords);
      });
      if (N > 0) AddSideIntegers(Style, msid_border_top_style, std::span(Styles, N), Important);
      return true;
    }
    case msid_border_color: {
      TMarroWebColor Colors[4];
      const int32_t N = ParseValueList4(Values, Colors, ParseColorValue);
      if (N > 0) AddSideColors(Style, msid_border_top_color, std::span(Colors, N), Important);
      return true;
    }
    case msid_border_radius:
    case msid_border_radius_x:
    case msid_border_radius_y: {
      TMarroCssLength Horizontal[4], Vertical[4];
      size_t Slash = 0;
      while (Slash < Values.size() && Values[Slash].Kind != '/') ++Slash;
      if (Prop == msid_border_radius && Slash < Values.size()) {
        const int32_t NH =
            ParseLengthValues4(Values.first(Slash), Horizontal, kLengthsNonNegative, {});
        const int32_t NV =
            ParseLengthValues4(Values.subspan(Slash + 1), Vertical, kLengthsNonNegative, {});
        if (NH == 0 || NV == 0) return true;
        AddSideLengths(Style, msid_border_top_left_radius_x, std::span(Horizontal, NH), Important);
        AddSideLengths(Style, msid_border_top_left_radius_y, std::span(Vertical, NV), Important);
        return true;
      }
      const int32_t N = ParseLengthValues4(Values, Horizontal, kLengthsNonNegative, {});
      if (N == 0) return true;
      if (Prop != msid_border_radius_y)
        AddSideLengths(Style, msid_border_top_left_radius_x, std::span(Horizontal, N), Important);
      if (Prop != msid_border_radius_x)
        AddSideLengths(Style, msid_border_top_left_radius_y, std::span(Horizontal, N), Important);
      return true;
    }
    case msid_border:
    case msid_border_top:
    case msid_border_right:
    case msid_border_bottom:
    case msid_border_left:
    case msid_outline:
      AddBorderValues(Style, Prop, Values, Important);
      return true;
    case msid_text_decoration:
      ParseTextDecorationItems(Style, Values, Important);
      return true;
    case msid_font:
      ParseFontValues(Style, Values, Important);
      return true;
    case msid_font_family: {
      std::string Families;
      if (ParseFontFamilyValues(Values, Families))
        AddString(Style, Prop, std::move(Families), Important);
      return true;
    }
    default:
      // A colour property of several values stores nothing; the general
      // path says so.
      return false;
  }
}

// ---------------------------------------------------------------------------
// Property names

namespace {

// The fixed names (properties and the rest) in an open-addressing table
// keyed by their text: a declaration's name is looked up with one short
// hash and one comparison instead of through the registry's general map.
class TPropertyNameTable {
 public:
  TPropertyNameTable() {
    // Every fixed name, not only the properties': a declaration whose name
    // is none of them is passed over unread unless it may store something,
    // so that most such names are never registered.
    for (int32_t Id = 0; Id < kFixedStringIdCount; ++Id) {
      const std::string_view Name = MakeStringIdName(Id);
      if (!Name.empty()) Add(Name, InternStringId(Name));
    }
    for (std::string_view Alias : {"-webkit-user-select", "-moz-user-select", "-ms-user-select"})
      Add(Alias, msid_user_select);
  }

  // The id of Name read in ASCII lower case, or -1.
  int32_t Find(std::string_view Name) const {
    if (Name.empty()) return -1;
    const uint32_t Hash = HashOf(Name);
    for (size_t Slot = Hash & kMask;; Slot = (Slot + 1) & kMask) {
      const TEntry& Entry = Entries_[Slot];
      if (Entry.Id < 0) return -1;
      // Names are nearly always written in lower case already.
      if (Entry.Hash == Hash && (SameBytes(Name, Entry.Name) || EqualsLowerAscii(Name, Entry.Name)))
        return Entry.Id;
    }
  }

 private:
  static constexpr size_t kSize = 1024;  // a power of two, above twice the names
  static constexpr size_t kMask = kSize - 1;

  struct TEntry {
    std::string_view Name;
    uint32_t Hash = 0;
    int32_t Id = -1;
  };

  template <class T>
  static T Load(const char* Data) {
    T Word;
    std::memcpy(&Word, Data, sizeof Word);
    return Word;
  }

  // A == B, the common lengths of property names (4 to 16 bytes) compared
  // in two overlapping words each instead of through a call to memcmp.
  static bool SameBytes(std::string_view A, std::string_view B) {
    const size_t Size = A.size();
    if (Size != B.size()) return false;
    const char* X = A.data();
    const char* Y = B.data();
    if (Size >= 8 && Size <= 16)
      return Load<uint64_t>(X) == Load<uint64_t>(Y) &&
             Load<uint64_t>(X + Size - 8) == Load<uint64_t>(Y + Size - 8);
    if (Size >= 4 && Size < 8)
      return Load<uint32_t>(X) == Load<uint32_t>(Y) &&
             Load<uint32_t>(X + Size - 4) == Load<uint32_t>(Y + Size - 4);
    return A == B;
  }

  // The length and four letters, read in lower case, tell the fixed names
  // apart well enough for a short probe; the whole name is compared only
  // where the hash matches, without lower-casing it first.
  static uint32_t HashOf(std::string_view Name) {
    const size_t Size = Name.size();
    const auto At = [&](size_t I) { return uint32_t{static_cast<uint8_t>(Name[I])} | 0x20u; };
    const uint32_t Letters =
        At(0) | At(Size / 2) << 8 | At(Size - 1) << 16 | At(Size > 5 ? 5 : 0) << 24;
    const uint32_t Mixed = (Letters ^ static_cast<uint32_t>(Size) * 0x9E3779B1u) * 0x85EBCA6Bu;
    return Mixed ^ Mixed >> 15;
  }

  void Add(std::string_view Name, int32_t Id) {
    const uint32_t Hash = HashOf(Name);
    size_t Slot = Hash & kMask;
    while (Entries_[Slot].Id >= 0) {
      if (Entries_[Slot].Name == Name) return;  // the first id of a name listed twice
      Slot = (Slot + 1) & kMask;
    }
    Entries_[Slot] = {Name, Hash, Id};
  }

  TEntry Entries_[kSize];
};

}  // namespace

namespace {

// The fixed id of a name (a property's alias giving the property's), or -1.
int32_t FixedPropertyId(std::string_view Name) {
  static const TPropertyNameTable Table;
  // Custom property names keep their case and are never fixed names.
  if (Name.size() > 2 && Name[0] == '-' && Name[1] == '-') return -1;
  return Table.Find(Name);
}

}  // namespace

int32_t PropertyNameToId(std::string_view Name) {
  const int32_t Id = FixedPropertyId(Name);
  return Id >= 0 ? Id : NameToStringId(Name);
}

// ---------------------------------------------------------------------------
// Filling a style from declarations

void TMarroStyle::AddInherit(int32_t Id, bool Important) {
  const std::span<const int32_t> Longhands = GetShorthandLonghands(Id);
  const auto Fill = [Important](TMarroPropertyValue& V) { V.InitInherit(Important); };
  if (Longhands.empty()) {
    EmplaceValue(Id, Important, Fill);
    return;
  }
  for (int32_t Longhand : Longhands) EmplaceValue(Longhand, Important, Fill);
}

namespace {

void AddRawDeclarations(TMarroStyle& Style, TMarroCssRawDeclarationList& Declarations,
                        const std::string& BaseUrl) {
  for (TMarroCssRawDeclaration& Declaration : Declarations) {
    RemoveWhitespaceTokens(Declaration.Value);
    // The parser lower-cases every name but a custom property's.
    std::string_view Name = Declaration.Name;
    if (Name == "-webkit-user-select" || Name == "-moz-user-select" || Name == "-ms-user-select")
      Name = "user-select";
    Style.AddPropertyTokens(NameToStringId(Name), Declaration.Value, BaseUrl,
                            Declaration.Important);
  }
}

}  // namespace

void TMarroStyle::ParseDeclarations(std::string_view Text, const std::string& BaseUrl) {
  TMarroCssTokenViews Views;
  TokenizeCssViews(Text, Views);
  TMarroCssViewReader Reader(Views);
  AddDeclarationViews(Reader, 0, Reader.Size(), 0, BaseUrl);
}

namespace {

bool IsCustomPropertyName(std::string_view Name) {
  return Name.size() > 2 && Name[0] == '-' && Name[1] == '-';
}

// A name outside the property table (custom properties aside) is no
// property the table reads, so its
// value is stored only as an inherit marker or, holding var() or a math
// function, as tokens (AddPropertyTokens); any other value of it need not
// be built at all. A function anywhere in the views [Begin, End) counts,
// also one the built value would leave out.
bool MayStoreUnreadProperty(const TMarroCssViewReader& Reader, size_t Begin, size_t End) {
  if (End == Begin + 1 && Reader.KindAt(Begin) == ctkIdent)
    return SameTextAscii(Reader.ValueAt(Begin), "inherit");
  for (size_t I = Begin; I < End; ++I) {
    if (Reader.KindAt(I) != ctkFunctionToken) continue;
    const std::string_view Function = Reader.ValueAt(I);
    if (SameTextAscii(Function, "var") || SameTextAscii(Function, "calc") ||
        SameTextAscii(Function, "min") || SameTextAscii(Function, "max") ||
        SameTextAscii(Function, "clamp"))
      return true;
  }
  return false;
}

// The room for a declaration's value read as simple values: the font
// shorthand's longest common form has nine.
constexpr size_t kMaxSimpleValues = 16;

// Reads the views [Begin, End) of a declaration's value as simple values,
// whitespace left out as the general path leaves it out: idents, numbers,
// percentages, dimensions, hashes, strings, urls, commas, '/' delimiters,
// image functions (kept whole), and rgb(), rgba(), hsl() and hsla()
// functions of numbers read into their colour. False for anything else
// (blocks, other functions, a colour function that is no colour, other
// delimiters) and for more values than Out holds; the general path reads
// those.
bool ReadSimpleValues(const TMarroCssViewReader& Reader, size_t Begin, size_t End, int32_t Depth,
                      std::span<TMarroSimpleValue, kMaxSimpleValues> Out, size_t& Count) {
  Count = 0;
  for (size_t I = Begin; I < End;) {
    const int32_t Kind = Reader.KindAt(I);
    if (Kind == ctkWhitespace) {
      ++I;
      continue;
    }
    if (Count == Out.size()) return false;
    TMarroSimpleValue& Value = Out[Count++];
    switch (Kind) {
      case ctkIdent:
      case ctkNumber:
      case ctkPercentage:
      case ctkDimension:
      case ctkHash:
      case ctkString:
      case ctkUrl:
      case ',':
      case '/': {
        const TMarroCssTokenView& View = Reader.ViewAt(I);
        Value = {Kind, View.Number, View.IsReal, Reader.ValueAt(I), Reader.TextOf(I, I + 1), {}};
        ++I;
        break;
      }
      case ctkFunctionToken: {
        // A function's arguments are built only above the deepest nesting.
        const size_t Closer = Reader.CloserOf(I);
        if (Closer >= End || Depth >= kCssMaxNesting) return false;
        if (IsImageFunctionView(Reader, I, Closer)) {
          Value = {kSimpleImageKind, 0, false, Reader.ValueAt(I), Reader.TextOf(I, Closer + 1), {}};
          I = Closer + 1;
          break;
        }
        TMarroSimpleValue Arguments[8];
        size_t N = 0;
        for (size_t K = I + 1; K < Closer; ++K) {
          const int32_t ArgumentKind = Reader.KindAt(K);
          if (ArgumentKind == ctkWhitespace) continue;
          if (N == std::size(Arguments) || ArgumentKind == ctkFunctionToken ||
              ArgumentKind == '(' || ArgumentKind == '[' || ArgumentKind == '{')
            return false;
          const TMarroCssTokenView& View = Reader.ViewAt(K);
          Arguments[N++] = {ArgumentKind, View.Number, View.IsReal, Reader.ValueAt(K), {}, {}};
        }
        TMarroWebColor Color;
        if (!ParseColorFunctionValues(Reader.ValueAt(I), std::span(Arguments, N), Color))
          return false;
        Value = {
            kSimpleColorKind, 0, false, Reader.ValueAt(I), Reader.TextOf(I, Closer + 1), Color};
        I = Closer + 1;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

// CSS Syntax Level 3, "Consume a list of declarations", over views: nested
// rules are passed over, and only a declaration's value is built; a value
// of one simple token is read straight from its view.
void TMarroStyle::AddDeclarationViews(TMarroCssViewReader& Reader, size_t Begin, size_t End,
                                      int32_t Depth, const std::string& BaseUrl) {
  TMarroCssTokenList& Value = Reader.ScratchTokens;
  TMarroCssTokenRefs& Refs = Reader.ScratchRefs;
  const TMarroPayloadArenaScope ArenaScope(PayloadArena);
  size_t I = Begin;
  while (I < End) {
    const int32_t Kind = Reader.KindAt(I);
    if (Kind == ctkWhitespace || Kind == ';') {
      ++I;
    } else if (Kind == '&') {
      // A nested style rule runs to its block, semicolons included.
      while (I < End && Reader.KindAt(I) != '{') I = Reader.SkipComponentValue(I);
      if (I < End) I = Reader.SkipComponentValue(I);
    } else if (Kind == ctkAtKeyword) {
      for (++I; I < End;) {
        const int32_t Next = Reader.KindAt(I);
        I = Reader.SkipComponentValue(I);
        if (Next == ';' || Next == '{') break;
      }
    } else if (Kind == ctkIdent) {
      const size_t NameIndex = I;
      size_t J = I + 1;
      while (J < End && Reader.KindAt(J) == ctkWhitespace) ++J;
      if (J >= End || Reader.KindAt(J) != ':') {
        // Not a declaration: passed over up to the next semicolon.
        while (J < End && Reader.KindAt(J) != ';') J = Reader.SkipComponentValue(J);
        I = J;
        continue;
      }
      ++J;
      while (J < End && Reader.KindAt(J) == ctkWhitespace) ++J;

      // One pass to the semicolon finds the value's last component value,
      // so that whitespace is trimmed.
      size_t LastStart = J, LastEnd = J;
      size_t K = J;
      while (K < End) {
        const int32_t ValueKind = Reader.KindAt(K);
        if (ValueKind == ';') break;
        const size_t Next = Reader.SkipComponentValue(K);
        if (ValueKind != ctkWhitespace) {
          LastStart = K;
          LastEnd = Next;
        }
        K = Next;
      }
      I = K;
      size_t ValueEnd = LastEnd;
      // A trailing "!important" (whitespace allowed between its parts) is
      // cut off: the view before "important", whitespace aside, ends the
      // component value before it, which is then the one view '!'.
      bool Important = false;
      if (LastEnd > J && Reader.KindAt(LastStart) == ctkIdent &&
          SameTextAscii(Reader.ValueAt(LastStart), "important")) {
        size_t Bang = LastStart;
        while (Bang > J && Reader.KindAt(Bang - 1) == ctkWhitespace) --Bang;
        if (Bang > J && Reader.KindAt(Bang - 1) == '!') {
          Important = true;
          ValueEnd = Bang - 1;
          while (ValueEnd > J && Reader.KindAt(ValueEnd - 1) == ctkWhitespace) --ValueEnd;
        }
      }

      // Names are matched in ASCII case-insensitively, custom property
      // names as written.
      const std::string_view Name = Reader.ValueAt(NameIndex);
      int32_t Id = FixedPropertyId(Name);
      if (Id < 0) {
        // Any other name but a custom property's is none the property table
        // reads (box-shadow, transition): most such declarations store
        // nothing, and their names need not be registered.
        if (!IsCustomPropertyName(Name) && !MayStoreUnreadProperty(Reader, J, ValueEnd)) continue;
        Id = NameToStringId(Name);
      }
      bool OneSimpleValue = false;
      if (ValueEnd == J + 1) {
        const int32_t ValueKind = Reader.KindAt(J);
        OneSimpleValue = ValueKind == ctkIdent || ValueKind == ctkNumber ||
                         ValueKind == ctkPercentage || ValueKind == ctkDimension ||
                         ValueKind == ctkHash;
        if (OneSimpleValue) {
          const TMarroCssTokenView& View = Reader.ViewAt(J);
          const TMarroSimpleValue Simple{
              ValueKind, View.Number, View.IsReal, Reader.ValueAt(J), Reader.TextOf(J, J + 1), {}};
          if (AddSimpleProperty(*this, Id, Simple, Important)) continue;
        }
      }
      const int32_t Prop = AliasOf(Id);
      // Simple values hold no var() and no math.
      if (ValueEnd > J + 1 && TakesSimpleValues(Prop)) {
        TMarroSimpleValue Values[kMaxSimpleValues];
        size_t Count;
        if (ReadSimpleValues(Reader, J, ValueEnd, Depth, Values, Count) &&
            AddSimpleValues(*this, Id, std::span(Values, Count), Depth, BaseUrl, Important))
          continue;
      }
      // A value that holds var() or math to be read later is kept as its
      // text, which the views give without building the value.
      TMarroLateValue Late = lvNone;
      const bool LateKnown =
          ValueEnd > J && !CalcContext &&
          FindLateValueInViews(Reader, J, ValueEnd, Depth, /*CheckMath=*/true, Late);
      if (Late != lvNone) {
        const bool HasVar = Late == lvVar;
        TMarroPropertyValue V;
        V.InitTokensFromSource(Reader.TextOf(J, ValueEnd), Depth, BaseUrl, Important, HasVar);
        V.Deferred = !HasVar;
        AddValue(Id, std::move(V));
        continue;
      }
      // One simple value left to here is "inherit", which the general path
      // stores as such.
      if (LateKnown && !OneSimpleValue && IsTextProperty(Prop) &&
          AddSpacedViews(*this, Prop, Reader, J, ValueEnd, Depth, Important))
        continue;
      if (LateKnown && !OneSimpleValue && ValueEnd > J + 1 &&
          (Prop == msid_grid_template_columns || Prop == msid_grid_template_rows) &&
          AddGridTemplateViews(*this, Prop, Reader, J, ValueEnd, Depth, Important))
        continue;
      // One background image (a gradient, url()) is kept as its text.
      if (LateKnown && !OneSimpleValue && Prop == msid_background_image &&
          Reader.SkipComponentValue(J) == ValueEnd) {
        EmplaceValue(msid_background_image, Important, [&](TMarroPropertyValue& V) {
          V.InitTokensFromSource(Reader.TextOf(J, ValueEnd), Depth, {}, Important, false);
        });
        AddString(*this, msid_background_image_baseurl, BaseUrl, Important);
        continue;
      }
      Reader.Recycle(Value);
      Reader.BuildComponentValues(J, ValueEnd, Depth, true, Value);
      Refs.clear();
      for (const auto& Token : Value) Refs.push_back(Token.get());
      TMarroValueSource Source{{}, Depth, &Reader, J, ValueEnd};
      if (ValueEnd > J) Source.Text = Reader.TextOf(J, ValueEnd);
      AddPropertyTokens(Id, TMarroCssTokenSpan(Refs), BaseUrl, Important,
                        ValueEnd > J ? &Source : nullptr);
    } else {
      // Junk, a nested rule without '&' included, runs to the next semicolon.
      while (I < End && Reader.KindAt(I) != ';') I = Reader.SkipComponentValue(I);
    }
  }
  Reader.Recycle(Value);
}

std::string_view TMarroValueSource::ComponentText(size_t Index) const {
  if (!Reader) return {};
  for (size_t I = Begin; I < End;) {
    const size_t Next = std::min(Reader->SkipComponentValue(I), End);
    if (Reader->KindAt(I) != ctkWhitespace) {
      if (Index == 0) return Reader->TextOf(I, Next);
      --Index;
    }
    I = Next;
  }
  return {};
}

void TMarroStyle::AddDeclarations(const TMarroCssTokenList& Tokens, const std::string& BaseUrl) {
  TMarroCssRawDeclarationList Declarations;
  TMarroCssRawRuleList Rules;
  ParseDeclarationList(Tokens, Declarations, Rules);
  AddRawDeclarations(*this, Declarations, BaseUrl);
}

void TMarroStyle::AddPropertyText(int32_t Id, std::string_view Text, const std::string& BaseUrl,
                                  bool Important) {
  const TMarroCssTokenList Tokens =
      ParseComponentValues(Text, kCssBuildComponentValues | kCssRemoveWhitespace);
  AddPropertyTokens(Id, Tokens, BaseUrl, Important);
}

void TMarroStyle::AddPropertyTokens(int32_t Id, const TMarroCssTokenList& Tokens,
                                    const std::string& BaseUrl, bool Important) {
  const TMarroCssTokenRefs Refs = CssTokenRefs(Tokens);
  AddPropertyTokens(Id, TMarroCssTokenSpan(Refs), BaseUrl, Important);
}

TMarroPropertyValueKind CustomPropertyKeywordKind(std::string_view Word) {
  if (Word == "initial") return pvkInitial;
  if (Word == "inherit" || Word == "unset" || Word == "revert" || Word == "revert-layer")
    return pvkInherit;
  return pvkNone;
}

bool TMarroStyle::KeepsAsCustomTokens(int32_t Id, const TMarroCssTokenList& Tokens) const {
  if (Tokens.empty() || !IsCustomPropertyId(Id, 3)) return false;
  const TMarroCssTokenRefs Refs = CssTokenRefs(Tokens);
  const TMarroCssTokenSpan Span(Refs);
  if (FindLateValue(Span, !CalcContext) != lvNone || !IsValidValue(Span)) return false;
  return !(Tokens.size() == 1 &&
           CustomPropertyKeywordKind(IdentWord(Tokens[0].get()).View()) != pvkNone);
}

bool TMarroStyle::AddCustomPropertyTokens(int32_t Id, TMarroCssTokenList& Tokens,
                                          const std::string& BaseUrl, bool Important) {
  if (!KeepsAsCustomTokens(Id, Tokens)) return false;
  TMarroPropertyValue V;
  V.InitTokens(std::move(Tokens), Important, false);
  V.SetText(BaseUrl);
  AddValue(Id, std::move(V));
  return true;
}

bool TMarroStyle::AddLengthProperty(int32_t Id, const TMarroCssToken* Token,
                                    std::string_view Keywords, uint32_t Flags, bool Important) {
  TMarroCssLength Length;
  if (!ParseLengthToken(Token, Length, Flags, Keywords)) return false;
  AddLength(*this, Id, Length, Important);
  return true;
}

void TMarroStyle::AddPropertyTokens(int32_t Id, TMarroCssTokenSpan Tokens,
                                    const std::string& BaseUrl, bool Important,
                                    const TMarroValueSource* Source) {
  if (Tokens.empty() && !IsCustomPropertyId(Id, 2)) return;

  // Values that can only be read later are kept as written.
  const TMarroLateValue Late = FindLateValue(Tokens, !CalcContext);
  if (Late != lvNone) {
    const bool HasVar = Late == lvVar;
    TMarroPropertyValue V;
    if (Source) {
      V.InitTokensFromSource(Source->Text, Source->Depth, BaseUrl, Important, HasVar);
    } else {
      V.InitTokens(CloneSpan(Tokens), Important, HasVar);
      V.SetText(BaseUrl);
    }
    V.Deferred = !HasVar;
    AddValue(Id, std::move(V));
    return;
  }

  // Aliases are resolved before "inherit", so that an inherited alias lands
  // on the property that is read.
  int32_t Prop = AliasOf(Id);
  const TMarroCssToken* Single = Tokens.size() == 1 ? Tokens[0] : nullptr;
  const TMarroLowerWord LowerWord = IdentWord(Single);
  const std::string_view Word = LowerWord.View();
  // A CSS-wide keyword on a custom property is a marker that goes through
  // the cascade as its tokens would: a var() lookup stops at initial and
  // goes on to the parent at inherit.
  if (IsCustomPropertyId(Id, 3)) {
    const TMarroPropertyValueKind Keyword = CustomPropertyKeywordKind(Word);
    if (Keyword != pvkNone) {
      TMarroPropertyValue V;
      if (Keyword == pvkInitial) {
        V.InitInitial(Important);
      } else {
        V.InitInherit(Important);
      }
      AddValue(Id, std::move(V));
      return;
    }
  }
  if (Word == "inherit") {
    AddInherit(Prop == msid_overflow_y ? msid_overflow : Prop, Important);
    return;
  }

  // overflow holds the vertical overflow; overflow-x the horizontal one.
  if (Prop == msid_overflow_y) {
    if (Tokens.size() == 2) return;
    Prop = msid_overflow;
  } else if (Prop == msid_overflow) {
    int32_t X, Y;
    if (Tokens.size() == 1 && ParseKeywordToken(Single, X, kOverflowKeywords)) {
      AddInteger(*this, msid_overflow_x, X, Important);
    } else if (Tokens.size() == 2) {
      if (ParseKeywordToken(Tokens[0], X, kOverflowKeywords) &&
          ParseKeywordToken(Tokens[1], Y, kOverflowKeywords)) {
        AddInteger(*this, msid_overflow_x, X, Important);
        AddInteger(*this, msid_overflow, Y, Important);
      }
      return;
    }
  }

  if (Prop == msid_overflow || IsKeywordProperty(Prop)) {
    if (Single) ParseKeywordProperty(*this, Prop, Word, Important);
    return;
  }
  if (IsColorProperty(Prop)) {
    TMarroWebColor Color;
    if (Prop == msid_color && Word == "currentcolor") {
      AddInherit(Prop, Important);
    } else if (ParseColorToken(Single, Color)) {
      AddColor(*this, Prop, Color, Important);
    }
    return;
  }
  uint32_t LengthFlags = 0;
  std::string_view LengthKeywords;
  LengthPropertyShape(Prop, LengthFlags, LengthKeywords);
  if (LengthFlags != 0) {
    if (Single) AddLengthProperty(Prop, Single, LengthKeywords, LengthFlags, Important);
    return;
  }
  if (IsTextProperty(Prop)) {
    AddSpacedText(*this, Prop, Tokens, Important);
    return;
  }
  switch (Prop) {
    case msid_outline_style: {
      int32_t Keyword;
      if (Single && ParseKeywordToken(Single, Keyword, kBorderStyleKeywords))
        AddInteger(*this, Prop, Keyword, Important);
      return;
    }

    // --- lengths ---
    case msid_border_top_width:
    case msid_border_right_width:
    case msid_border_bottom_width:
    case msid_border_left_width:
    case msid_outline_width: {
      TMarroCssLength Width;
      if (ParseBorderWidth(Single, Width)) AddLength(*this, Prop, Width, Important);
      return;
    }
    case msid_font_weight: {
      TMarroCssLength Weight;
      if (ParseFontWeight(Single, Weight)) AddLength(*this, Prop, Weight, Important);
      return;
    }

    // --- colours ---
    case msid_text_decoration_color:
    case msid_text_emphasis_color: {
      TMarroWebColor Color;
      if (ParseColorOrAuto(Single, Color)) AddColor(*this, Prop, Color, Important);
      return;
    }

    // --- numbers ---
    case msid_flex_grow:
    case msid_flex_shrink:
      if (Single && Single->Kind == ctkNumber && Single->Number >= 0)
        AddNumber(*this, Prop, Single->Number, Important);
      return;
    case msid_opacity:
      if (Single && Single->Kind == ctkNumber) {
        AddNumber(*this, Prop, std::clamp(Single->Number, 0.0f, 1.0f), Important);
      } else if (Single && Single->Kind == ctkPercentage) {
        AddNumber(*this, Prop, std::clamp(Single->Number, 0.0f, 100.0f) / 100, Important);
      }
      return;
    case msid_aspect_ratio:
      ParseAspectRatio(*this, Tokens, Important);
      return;
    case msid_order:
      if (IsIntegerNumber(Single)) AddInteger(*this, Prop, SaturatedInt(Single->Number), Important);
      return;

    // --- texts ---
    case msid_font_family: {
      std::string Families;
      if (ParseFontFamilyList(Tokens, 0, Families))
        AddString(*this, Prop, std::move(Families), Important);
      return;
    }
    case msid_list_style_image: {
      std::string Url;
      if (!ParseImageUrlOrNone(Single, Url)) return;
      AddString(*this, Prop, std::move(Url), Important);
      AddString(*this, msid_list_style_image_baseurl, BaseUrl, Important);
      return;
    }

    case msid_counter_reset:
    case msid_counter_increment: {
      std::vector<std::string> Texts;
      Texts.reserve(Tokens.size());
      for (const TMarroCssToken* Token : Tokens) Texts.push_back(Token->ToText(true));
      TMarroPropertyValue V;
      V.InitStringList(std::move(Texts), Important);
      AddValue(Prop, std::move(V));
      return;
    }

    // --- bit sets and composite single properties ---
    case msid_text_decoration_line:
      ParseTextDecorationLine(*this, Tokens, Important);
      return;
    case msid_text_emphasis_position:
      AddInteger(*this, Prop, TextEmphasisPosition(Tokens), Important);
      return;
    case msid_align_items:
    case msid_align_self:
    case msid_justify_items:
    case msid_justify_self:
      ParseAlignment(*this, Prop, Tokens, Important);
      return;
    case msid_grid_column_start:
    case msid_grid_column_end:
    case msid_grid_row_start:
    case msid_grid_row_end:
      ParseGridLine(*this, Prop, Tokens, Important);
      return;
    case msid_grid_template_columns:
    case msid_grid_template_rows:
      ParseGridTemplate(*this, Prop, Tokens, Important);
      return;

    // --- shorthands and layered properties ---
    case msid_background:
      ParseBackground(*this, Tokens, BaseUrl, Important, Source);
      return;
    case msid_background_image:
      ParseBackgroundImage(*this, Tokens, BaseUrl, Important, Source);
      return;
    case msid_background_position:
      ParseBackgroundPosition(*this, Tokens, Important);
      return;
    case msid_background_size:
      ParseBackgroundSizeList(*this, Tokens, Important);
      return;
    case msid_background_repeat:
    case msid_background_attachment:
    case msid_background_origin:
    case msid_background_clip:
      ParseBackgroundKeywordList(*this, Prop, Tokens, Important);
      return;
    case msid_border:
      ParseBorder(*this, Tokens, Important);
      return;
    case msid_border_top:
    case msid_border_right:
    case msid_border_bottom:
    case msid_border_left:
      ParseBorderSide(*this, Prop, Tokens, Important);
      return;
    case msid_border_width: {
      TMarroCssLength Widths[4];
      const int32_t N = ParseBorderWidthList4(Tokens, Widths);
      if (N > 0) AddSideLengths(*this, msid_border_top_width, std::span(Widths, N), Important);
      return;
    }
    case msid_border_style: {
      int32_t Styles[4];
      const int32_t N = ParseKeywordList4(Tokens, Styles, kBorderStyleKeywords);
      if (N > 0) AddSideIntegers(*this, msid_border_top_style, std::span(Styles, N), Important);
      return;
    }
    case msid_border_color: {
      TMarroWebColor Colors[4];
      const int32_t N = ParseColorList4(Tokens, Colors);
      if (N > 0) AddSideColors(*this, msid_border_top_color, std::span(Colors, N), Important);
      return;
    }
    case msid_border_radius:
    case msid_border_radius_x:
    case msid_border_radius_y:
      ParseBorderRadius(*this, Prop, Tokens, Important);
      return;
    case msid_border_top_left_radius:
    case msid_border_top_right_radius:
    case msid_border_bottom_right_radius:
    case msid_border_bottom_left_radius: {
      // The -x and -y ids follow in the same corner order.
      const int32_t Corner = Prop - msid_border_top_left_radius;
      TMarroCssLength X, Y;
      if (!ParseLengthPair(Tokens, X, Y, kLengthsNonNegative)) return;
      AddLength(*this, msid_border_top_left_radius_x + Corner, X, Important);
      AddLength(*this, msid_border_top_left_radius_y + Corner, Y, Important);
      return;
    }
    case msid_border_spacing: {
      TMarroCssLength X, Y;
      if (!ParseLengthPair(Tokens, X, Y, lfDimension | lfNonNegative)) return;
      AddLength(*this, msid__marro_border_spacing_x, X, Important);
      AddLength(*this, msid__marro_border_spacing_y, Y, Important);
      return;
    }
    case msid_outline:
      ParseOutline(*this, Tokens, Important);
      return;
    case msid_margin:
    case msid_padding: {
      TMarroCssLength Lengths[4];
      const bool IsMargin = Prop == msid_margin;
      const int32_t N = ParseLengthList4(Tokens, Lengths, IsMargin ? kLengths : kLengthsNonNegative,
                                         IsMargin ? "auto" : "");
      if (N > 0)
        AddSideLengths(*this, IsMargin ? msid_margin_top : msid_padding_top, std::span(Lengths, N),
                       Important);
      return;
    }
    case msid_list_style:
      ParseListStyle(*this, Tokens, BaseUrl, Important);
      return;
    case msid_font:
      ParseFont(*this, Tokens, Important);
      return;
    case msid_text_decoration:
      ParseTextDecoration(*this, Tokens, Important);
      return;
    case msid_text_emphasis:
      ParseTextEmphasis(*this, Tokens, Important);
      return;
    case msid_flex:
      ParseFlex(*this, Tokens, Important);
      return;
    case msid_flex_flow:
      ParseFlexFlow(*this, Tokens, Important);
      return;
    case msid_gap: {
      TMarroCssLength Gaps[4];
      const int32_t N = ParseLengthList4(Tokens, Gaps, kLengthsNonNegative, "normal");
      if (N == 0) return;
      AddLength(*this, msid_row_gap, Gaps[0], Important);
      AddLength(*this, msid_column_gap, Gaps[N >= 2 ? 1 : 0], Important);
      return;
    }
    case msid_grid_column:
    case msid_grid_row:
      ParseGridLinePair(*this, Prop, Tokens, Important);
      return;
    default:
      break;
  }

  // Custom properties keep their tokens for var() to insert elsewhere.
  if (IsCustomPropertyId(Id, 3) && (Tokens.empty() || IsValidValue(Tokens))) {
    TMarroPropertyValue V;
    if (Source) {
      V.InitTokensFromSource(Source->Text, Source->Depth, BaseUrl, Important, false);
    } else {
      V.InitTokens(CloneSpan(Tokens), Important, false);
      V.SetText(BaseUrl);
    }
    AddValue(Id, std::move(V));
  }
  // Anything else (unknown names, the ids only shorthands fill) stores nothing.
}

// ---------------------------------------------------------------------------
// Deferred values

void TMarroStyle::ResolveDeferredProperty(int32_t Id, const TMarroCalcContext& Context) {
  // Read without writing: a map that reads a block shared with its
  // siblings keeps reading it when nothing is deferred.
  const TMarroPropertyMap& Read = Values;
  const auto It = Read.find(Id);
  if (It == Read.end()) return;
  const TMarroPropertyValue& Stored = It->second;
  if (!Stored.Deferred || Stored.Kind != pvkTokens) return;
  if (Stored.ExpandsWhenRead()) {
    // A custom property kept as what it is made of (a link of a chain):
    // re-parsed, it would keep the same tokens as a custom property, so it
    // stays unexpanded, no longer waiting.
    TMarroPropertyValue Plain;
    TMarroPropertyValue::SharedCopy(Stored, Plain);
    Plain.Deferred = false;
    const int32_t SavedOrder = FixedOrder;
    FixedOrder = Plain.Order;
    AddValue(Id, std::move(Plain));
    FixedOrder = SavedOrder;
    return;
  }
  if (Stored.Tokens().empty()) return;

  // The re-parse may replace the stored value: it reads the tokens through
  // a holder of its own, which keeps them (shared, not cloned).
  TMarroPropertyValue Held;
  TMarroPropertyValue::SharedCopy(Stored, Held);
  const TMarroCssTokenList& Tokens = Held.Tokens();
  const std::string BaseUrl(Held.Text());
  const bool Important = Held.Important;

  const TMarroCalcContext* SavedContext = CalcContext;
  const int32_t SavedOrder = FixedOrder;
  CalcContext = &Context;
  FixedOrder = Held.Order;
  AddPropertyTokens(Id, Tokens, BaseUrl, Important);
  FixedOrder = SavedOrder;
  CalcContext = SavedContext;
}

void TMarroStyle::ResolveDeferred(const TMarroCalcContext& Context) {
  if (!HasDeferredValues) return;
  std::vector<int32_t> Ids;
  Ids.reserve(Values.size());
  for (const auto& [Id, Value] : std::as_const(Values))
    if (Value.Deferred) Ids.push_back(Id);
  for (int32_t Id : Ids) ResolveDeferredProperty(Id, Context);
}

}  // namespace marro
