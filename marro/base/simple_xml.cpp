#include "marro/base/simple_xml.h"

#include "base/utf.h"
#include "marro/base/utf8.h"

namespace marro {

// ---- nodes ----

TDOMNode::~TDOMNode() {
  // Siblings are released in a loop, so a long run of them costs no stack;
  // only nesting recurses, and the reader caps it.
  TDOMNode* child = FirstChild;
  while (child != nullptr) {
    TDOMNode* next = child->NextSibling;
    delete child;
    child = next;
  }
}

void TDOMNode::AppendChild(std::unique_ptr<TDOMNode> Child) {
  if (!Child) return;
  TDOMNode* child = Child.release();
  child->PreviousSibling = LastChild;
  child->NextSibling = nullptr;
  if (LastChild != nullptr) {
    LastChild->NextSibling = child;
  } else {
    FirstChild = child;
  }
  LastChild = child;
  child->ParentNode = this;
}

std::string TDOMElement::GetAttributeAnsi(std::string_view Name) const {
  for (size_t i = 0; i < AttrNames.size(); ++i) {
    if (AttrNames[i] == Name) return AttrValues[i];
  }
  return {};
}

std::u16string TDOMElement::GetAttribute(std::string_view Name) const {
  for (size_t i = 0; i < AttrNames.size(); ++i) {
    if (AttrNames[i] == Name) return base::Utf8ToUtf16Lossy(AttrValues[i]);
  }
  return {};
}

// ---- reader ----

namespace {

// Elements open at once before the reader stops building deeper ones.
constexpr int32_t kMaxDepth = 256;
// Longest entity name, "#" and digits included, that is still decoded.
constexpr size_t kMaxEntityName = 33;

bool IsBlank(char c) {
  return static_cast<uint8_t>(c) < 33;
}

bool EndsName(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '=' || c == '>';
}

std::string_view DropPrefix(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Decodes the name of a reference (between "&" and ";") into out; false when
// the reference is to stay as written.
bool DecodeEntity(std::string_view name, std::string& out) {
  if (name == "lt") {
    out.push_back('<');
  } else if (name == "gt") {
    out.push_back('>');
  } else if (name == "amp") {
    out.push_back('&');
  } else if (name == "quot") {
    out.push_back('"');
  } else if (name == "apos") {
    out.push_back('\'');
  } else if (name.starts_with('#')) {
    std::string_view digits = name.substr(1);
    uint32_t radix = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      radix = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    uint32_t value = 0;
    for (const char c : digits) {
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (radix == 16 && c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (radix == 16 && c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      // Anything past U+10FFFF is replaced alike, so the value saturates.
      value = value > 0x10FFFF ? 0x110000 : value * radix + d;
    }
    if (value == 0) return false;
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    AppendUtf8Char(out, value);
  } else {
    return false;
  }
  return true;
}

class TXmlParser {
 public:
  explicit TXmlParser(std::string text) : Text(std::move(text)), Len(Text.size()) {}

  std::unique_ptr<TDOMElement> ParseDocument() {
    if (At("\xEF\xBB\xBF")) Pos = 3;
    while (true) {
      SkipBlanks();
      if (At("<?")) {
        SkipPast("?>", Pos + 2);
      } else if (At("<!--")) {
        SkipPast("-->", Pos + 4);
      } else if (At("<!")) {
        SkipDeclaration();
      } else {
        break;
      }
    }
    if (Pos < Len && Text[Pos] == '<') return ParseElement();
    return nullptr;
  }

 private:
  bool At(std::string_view s) const { return std::string_view(Text).substr(Pos).starts_with(s); }

  void SkipBlanks() {
    while (Pos < Len && IsBlank(Text[Pos])) ++Pos;
  }

  // Moves past the first `end` found from `from` on, or to the end of input.
  void SkipPast(std::string_view end, size_t from) {
    const size_t found = from <= Len ? Text.find(end, from) : std::string::npos;
    Pos = found == std::string::npos ? Len : found + end.size();
  }

  // "<!" up to its balancing ">", so a DOCTYPE's internal subset goes too.
  void SkipDeclaration() {
    int64_t open = 0;
    while (Pos < Len) {
      const char c = Text[Pos++];
      if (c == '<') {
        ++open;
      } else if (c == '>' && --open == 0) {
        return;
      }
    }
  }

  std::string_view ReadName() {
    const size_t start = Pos;
    while (Pos < Len && !EndsName(Text[Pos])) ++Pos;
    return std::string_view(Text).substr(start, Pos - start);
  }

  // Reads up to `terminator` (not consumed) or the end, decoding references.
  // A reference never runs past the terminator, so its place is found once.
  std::string ReadDecoded(char terminator) {
    const size_t found = Text.find(terminator, Pos);
    const size_t end = found == std::string::npos ? Len : found;
    std::string out;
    while (Pos < end) {
      const size_t amp = std::string_view(Text).substr(Pos, end - Pos).find('&');
      if (amp == std::string_view::npos) {
        out.append(Text, Pos, end - Pos);
        Pos = end;
        break;
      }
      out.append(Text, Pos, amp);
      Pos += amp;
      ReadReference(terminator, out);
    }
    return out;
  }

  // At "&": decodes a reference, or keeps it as written.
  void ReadReference(char terminator, std::string& out) {
    const size_t name_start = Pos + 1;
    size_t semicolon = std::string::npos;
    for (size_t i = name_start; i < Len && i <= name_start + kMaxEntityName; ++i) {
      const char c = Text[i];
      if (c == ';') {
        semicolon = i;
        break;
      }
      if (c == terminator || c == '<' || IsBlank(c)) break;
    }
    if (semicolon == std::string::npos) {
      // A lone "&": kept, and reading goes on right after it.
      out.push_back('&');
      Pos = name_start;
      return;
    }
    const std::string_view name = std::string_view(Text).substr(name_start, semicolon - name_start);
    if (!DecodeEntity(name, out)) out.append(Text, Pos, semicolon + 1 - Pos);
    Pos = semicolon + 1;
  }

  std::string ReadQuotedValue() {
    SkipBlanks();
    if (Pos >= Len || (Text[Pos] != '"' && Text[Pos] != '\'')) return {};
    const char quote = Text[Pos++];
    std::string value = ReadDecoded(quote);
    if (Pos < Len) ++Pos;  // the closing quote
    return value;
  }

  // At "<". Null when no name follows (only the "<" is consumed then).
  std::unique_ptr<TDOMElement> ParseElement() {
    ++Pos;
    const std::string_view raw_name = ReadName();
    if (raw_name.empty()) return nullptr;
    const std::string_view name = DropPrefix(raw_name);
    auto element = std::make_unique<TDOMElement>();
    element->TagName = base::Utf8ToUtf16Lossy(name);
    const bool keeps_blank_text =
        EqualsAsciiNoCase(name, "text") || EqualsAsciiNoCase(name, "tspan");

    while (true) {
      SkipBlanks();
      if (Pos >= Len || Text[Pos] == '/' || Text[Pos] == '>') break;
      const std::string_view attr_name = ReadName();
      if (attr_name.empty()) {  // a stray "="
        ++Pos;
        continue;
      }
      std::string attr(DropPrefix(attr_name));
      SkipBlanks();
      std::string value;
      if (Pos < Len && Text[Pos] == '=') {
        ++Pos;
        value = ReadQuotedValue();
      } else {
        value = attr;  // a bare attribute such as "checked"
      }
      element->AttrNames.push_back(std::move(attr));
      element->AttrValues.push_back(std::move(value));
    }

    bool empty = false;
    if (Pos < Len && Text[Pos] == '/') {
      empty = true;
      ++Pos;
    }
    if (Pos < Len && Text[Pos] == '>') ++Pos;
    if (!empty) {
      if (Depth < kMaxDepth) {
        ++Depth;
        ParseChildren(*element, keeps_blank_text);
        --Depth;
      } else {
        SkipContent();
      }
    }
    return element;
  }

  void AppendText(TDOMElement& parent, std::string_view text) {
    auto node = std::make_unique<TDOMNode>(ntText);
    node->NodeValue = base::Utf8ToUtf16Lossy(text);
    parent.AppendChild(std::move(node));
  }

  // Until the parent's end tag (any end tag) or the end of the input.
  void ParseChildren(TDOMElement& parent, bool keeps_blank_text) {
    while (Pos < Len) {
      if (Text[Pos] != '<') {
        const std::string text = ReadDecoded('<');
        bool blank = true;
        for (const char c : text) blank = blank && IsBlank(c);
        if (!text.empty() && (!blank || keeps_blank_text)) AppendText(parent, text);
      } else if (At("</")) {
        Pos += 2;
        ReadName();
        SkipPast(">", Pos);
        return;
      } else if (At("<!--")) {
        SkipPast("-->", Pos + 4);
      } else if (At("<![CDATA[")) {
        const size_t start = Pos + 9;
        const size_t end = Text.find("]]>", start);
        const size_t stop = end == std::string::npos ? Len : end;
        if (stop > start) AppendText(parent, std::string_view(Text).substr(start, stop - start));
        Pos = end == std::string::npos ? Len : end + 3;
      } else if (At("<?")) {
        SkipPast("?>", Pos + 2);
      } else if (At("<!")) {
        SkipDeclaration();
      } else if (auto child = ParseElement()) {
        parent.AppendChild(std::move(child));
      }
    }
  }

  // Skips the content of an element too deep to build, up to and including
  // its end tag.
  void SkipContent() {
    int64_t open = 1;
    while (Pos < Len && open > 0) {
      if (Text[Pos] != '<') {
        const size_t next = Text.find('<', Pos);
        Pos = next == std::string::npos ? Len : next;
      } else if (At("</")) {
        --open;
        SkipPast(">", Pos + 2);
      } else if (At("<!--")) {
        SkipPast("-->", Pos + 4);
      } else if (At("<![CDATA[")) {
        SkipPast("]]>", Pos + 9);
      } else if (At("<?")) {
        SkipPast("?>", Pos + 2);
      } else if (At("<!")) {
        SkipDeclaration();
      } else {
        SkipStartTag(open);
      }
    }
  }

  // At the "<" of a start tag: past its ">", quoted values skipped whole;
  // counts it as open unless it ends with "/>".
  void SkipStartTag(int64_t& open) {
    size_t i = Pos + 1;
    while (i < Len && Text[i] != '>') {
      if (Text[i] == '"' || Text[i] == '\'') {
        const size_t close = Text.find(Text[i], i + 1);
        i = close == std::string::npos ? Len : close + 1;
      } else {
        ++i;
      }
    }
    const bool self_closing = i < Len && Text[i - 1] == '/';
    Pos = i < Len ? i + 1 : Len;
    if (!self_closing) ++open;
  }

  std::string Text;  // the whole input
  size_t Pos = 0;    // the next character
  size_t Len;
  int32_t Depth = 0;  // elements open
};

std::string ReadRest(std::istream& stream) {
  std::string text;
  size_t size = 0;
  text.resize(65536);
  while (true) {
    stream.read(text.data() + size, static_cast<std::streamsize>(text.size() - size));
    size += static_cast<size_t>(stream.gcount());
    if (!stream) break;
    text.resize(text.size() * 2);
  }
  text.resize(size);
  return text;
}

}  // namespace

std::unique_ptr<TXMLDocument> ReadXmlDocument(std::istream* Stream) {
  if (Stream == nullptr) return nullptr;
  std::string text = ReadRest(*Stream);
  if (text.empty()) return nullptr;
  TXmlParser parser(std::move(text));
  std::unique_ptr<TDOMElement> root = parser.ParseDocument();
  if (!root) return nullptr;
  return std::make_unique<TXMLDocument>(std::move(root));
}

}  // namespace marro
