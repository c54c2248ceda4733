// A small forgiving XML reader and node tree for SVG documents and icons.
// It keeps elements, attributes and character data only; whatever cannot be
// read is skipped, and nothing is reported.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marro {

enum TDOMNodeType : uint8_t { ntElement = 0, ntText = 1, ntOther = 2 };

// A node owns its children: destroying it destroys its whole subtree.
class TDOMNode {
 public:
  TDOMNode() = default;
  explicit TDOMNode(TDOMNodeType type) : NodeType(type) {}
  virtual ~TDOMNode();
  TDOMNode(const TDOMNode&) = delete;
  TDOMNode& operator=(const TDOMNode&) = delete;

  // Links Child after the current last child and takes ownership of it.
  void AppendChild(std::unique_ptr<TDOMNode> Child);

  TDOMNodeType NodeType = ntOther;
  std::u16string NodeValue;  // the text of a text node; empty for elements
  TDOMNode* FirstChild = nullptr;
  TDOMNode* LastChild = nullptr;
  TDOMNode* NextSibling = nullptr;
  TDOMNode* PreviousSibling = nullptr;
  TDOMNode* ParentNode = nullptr;
};

class TDOMElement;

// Attribute map of an element; it only knows its element.
class TDOMNamedNodeMap {
 public:
  explicit TDOMNamedNodeMap(TDOMElement* owner) : OwnerElement(owner) {}
  TDOMElement* OwnerElement;
};

class TDOMElement : public TDOMNode {
 public:
  TDOMElement() : TDOMNode(ntElement), Attributes(this) {}

  // Value of the first attribute named exactly Name (case-sensitive, as UTF-8
  // bytes), as UTF-16; empty when there is none.
  std::u16string GetAttribute(std::string_view Name) const;
  // The same as UTF-8.
  std::string GetAttributeAnsi(std::string_view Name) const;

  std::u16string TagName;  // without any namespace prefix
  // Parallel lists in document order; duplicates are kept.
  std::vector<std::string> AttrNames;
  std::vector<std::string> AttrValues;
  TDOMNamedNodeMap Attributes;
};

// The root element is owned by the document, not linked as its child.
class TXMLDocument : public TDOMNode {
 public:
  explicit TXMLDocument(std::unique_ptr<TDOMElement> root)
      : TDOMNode(ntOther), DocumentElement(std::move(root)) {}

  std::unique_ptr<TDOMElement> DocumentElement;
};

// Reads Stream from its current position to its end. Null when the stream is
// null or empty or holds no root element.
std::unique_ptr<TXMLDocument> ReadXmlDocument(std::istream* Stream);

}  // namespace marro
