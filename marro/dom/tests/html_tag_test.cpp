/*
 * Builds small element trees by hand and checks child editing, attribute lookup and the resolving
 * of custom properties. The fixture's list owns the nodes, while parents and children refer to
 * each other by raw pointer. For styles, declarations are parsed or combined into DeclaredStyle,
 * the elements are linked, and ResolveVars then replaces var() with values found on the element or
 * its ancestors. That order matters, because the lookup climbs the parent links as they stand at
 * the time of the call.
 */
#include "marro/dom/html_tag.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/css/style_vars.h"
#include "marro/css/stylesheet.h"
#include "marro/dom/element.h"

namespace {

using namespace marro;

// Owns the elements of a test tree, as a document's element list would.
class ElementTreeTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the move empties the unique_ptr. It stays valid while Elements
  // grows, since only the owning pointers move and not the elements. The check is an EXPECT
  // because ASSERT macros need a function returning void.
  TMarroHtmlTag* Tag(const char* Name, TMarroElement* Parent = nullptr) {
    auto Element = std::make_unique<TMarroHtmlTag>();
    Element->SetTagName(Name);
    TMarroHtmlTag* Raw = Element.get();
    Elements.push_back(std::move(Element));
    if (Parent) {
      EXPECT_TRUE(Parent->AppendChild(Raw));
    }
    return Raw;
  }
  // A node of another kind (a text run, a comment): no declared style.
  TMarroElement* Plain() {
    Elements.push_back(std::make_unique<TMarroElement>());
    return Elements.back().get();
  }

  // Nodes live until the test ends, even when they are refused by a parent or removed from it, so
  // their links can still be read afterwards.
  std::vector<std::unique_ptr<TMarroElement>> Elements;
};

TEST_F(ElementTreeTest, ChildListEditing) {
  TMarroHtmlTag* Div = Tag("DIV");
  EXPECT_EQ(Div->GetTagId(), msid_div);
  EXPECT_EQ(Div->GetTagName(), "div");
  EXPECT_TRUE(Div->IsRoot());
  TMarroHtmlTag* A = Tag("a", Div);
  TMarroHtmlTag* C = Tag("p", Div);
  TMarroHtmlTag* B = Tag("b");
  // B joins between its siblings although it was created last: the position comes from the Before
  // argument, here C.
  EXPECT_TRUE(Div->InsertChildBefore(B, C));
  EXPECT_EQ(Div->GetChildren(), (std::vector<TMarroElement*>{A, B, C}));
  EXPECT_EQ(B->GetParent(), Div);
  EXPECT_FALSE(B->IsRoot());

  TMarroHtmlTag* Stranger = Tag("i");
  // The refused calls must leave the child list as it was; the comparison with A, C, D further
  // down would show a stray entry.
  EXPECT_FALSE(Div->InsertChildBefore(Tag("q"), Stranger));  // not a child
  EXPECT_FALSE(Div->InsertChildBefore(nullptr, A));
  EXPECT_FALSE(Div->AppendChild(nullptr));
  EXPECT_FALSE(Div->RemoveChild(Stranger));
  EXPECT_FALSE(Div->RemoveChild(nullptr));
  TMarroHtmlTag* D = Tag("span");
  EXPECT_TRUE(Div->InsertChildBefore(D, nullptr));  // no Before: appended

  EXPECT_TRUE(Div->RemoveChild(B));
  EXPECT_EQ(B->GetParent(), nullptr);
  EXPECT_EQ(Div->GetChildren(), (std::vector<TMarroElement*>{A, C, D}));

  // Elements of other kinds take no children.
  TMarroElement* Text = Plain();
  EXPECT_FALSE(Text->AppendChild(Tag("em")));
  EXPECT_EQ(Text->GetTagId(), -1);
  EXPECT_EQ(Text->GetIdAtom(), -1);
  EXPECT_EQ(Text->GetTagName(), "");
  EXPECT_EQ(Text->GetAttr("x", "default"), "default");
}

TEST_F(ElementTreeTest, AttributesClassesAndId) {
  TMarroHtmlTag* P = Tag("p");
  EXPECT_EQ(P->GetIdAtom(), -1);
  P->SetAttr("class", " b\ta  b ");
  // Tabs and runs of spaces both separate names, and the edges give no empty ones. The repeated
  // "b" is kept, so there are three atoms as well.
  EXPECT_EQ(P->GetClassNames(), (std::vector<std::string>{"b", "a", "b"}));
  ASSERT_EQ(P->GetClassAtoms().size(), 3u);
  // The atoms are ordered by their number and not as written, which is what lets binary_search
  // find a class.
  EXPECT_TRUE(std::is_sorted(P->GetClassAtoms().begin(), P->GetClassAtoms().end()));
  EXPECT_TRUE(std::binary_search(P->GetClassAtoms().begin(), P->GetClassAtoms().end(),
                                 InternStringId("a")));
  EXPECT_TRUE(std::binary_search(P->GetClassAtoms().begin(), P->GetClassAtoms().end(),
                                 InternStringId("b")));

  P->SetAttr("CLASS", "Foo");  // replaces the list; names keep their case
  EXPECT_EQ(P->GetClassNames(), (std::vector<std::string>{"Foo"}));
  EXPECT_EQ(P->GetClassAtoms(), (std::vector<int32_t>{InternStringId("Foo")}));
  EXPECT_NE(P->GetClassAtoms()[0], InternStringId("foo"));

  P->SetAttr("id", "Main");
  EXPECT_EQ(P->GetIdAtom(), InternStringId("Main"));
  EXPECT_EQ(P->GetAttr("id"), "Main");
  EXPECT_EQ(P->GetAttr("ID", "none"), "none");  // attribute names are exact
  // Either spelling sets the class list, but each is stored as an attribute of its own, so "class"
  // still returns its old text while the list holds "Foo".
  EXPECT_EQ(P->GetAttr("class"), " b\ta  b ");
  EXPECT_EQ(P->GetAttr("CLASS"), "Foo");
  P->SetAttr("title", "x");
  EXPECT_EQ(P->GetAttr("title"), "x");
  EXPECT_EQ(P->GetIdAtom(), InternStringId("Main"));
}

TEST_F(ElementTreeTest, CustomPropertiesAreReadUpTheHtmlAncestors) {
  TMarroHtmlTag* Root = Tag("html");
  Root->DeclaredStyle.ParseDeclarations("--c: #102030; --gap: 2px", "");
  TMarroHtmlTag* Body = Tag("body", Root);
  // The inherit keyword makes the lookup go on to the root, so the paragraph's margin-top becomes
  // 2 px.
  Body->DeclaredStyle.ParseDeclarations("--gap: inherit", "");
  TMarroHtmlTag* P = Tag("p", Body);
  P->DeclaredStyle.ParseDeclarations("color: var(--c); margin: var(--gap) 0", "");
  P->DeclaredStyle.ResolveVars(P);
  const TMarroPropertyValue& Color = P->DeclaredStyle.GetProperty(msid_color);
  ASSERT_EQ(Color.Kind, pvkColor);
  EXPECT_EQ(Color.Color.Red, 0x10);
  EXPECT_EQ(P->DeclaredStyle.GetProperty(msid_margin_top).Length.Value(), 2);

  const TMarroCssTokenList* Tokens = nullptr;
  EXPECT_TRUE(P->GetCustomProperty(NameToStringId("--gap"), Tokens));
  ASSERT_TRUE(Tokens);
  EXPECT_EQ(CssTokensToText(*Tokens), "2px");

  // Text in the element's own attributes and content.
  EXPECT_EQ(SubstituteVarsInText("fill: var(--c)", P), "fill: #102030");
  TMarroElement* Text = Plain();
  EXPECT_TRUE(P->AppendChild(Text));
  EXPECT_EQ(SubstituteVarsInText("var(--c)", Text), "var(--c)");  // not an HTML element
  EXPECT_FALSE(Text->GetCustomProperty(NameToStringId("--c"), Tokens));

  // Only HTML element ancestors are searched.
  TMarroHtmlTag* Below = Tag("span");
  // The parent is set directly because a plain element refuses children. The paragraph above Text
  // can reach --c, yet the search from Below stops at Text.
  Below->SetParent(Text);
  EXPECT_FALSE(Below->GetCustomProperty(NameToStringId("--c"), Tokens));
}

TEST_F(ElementTreeTest, RuleStylesMergedThenResolved) {
  TMarroStylesheet Sheet;
  Sheet.Parse(":root { --accent: rgb(0, 0, 255) } p { color: var(--accent, red) }", "", 0);
  ASSERT_EQ(Sheet.Selectors.size(), 2u);
  TMarroHtmlTag* Root = Tag("html");
  TMarroHtmlTag* P = Tag("p", Root);
  Root->DeclaredStyle.Combine(*Sheet.Selectors[0]->Style);
  P->DeclaredStyle.Combine(*Sheet.Selectors[1]->Style);
  P->DeclaredStyle.ResolveVars(P);
  const TMarroPropertyValue& Color = P->DeclaredStyle.GetProperty(msid_color);
  ASSERT_EQ(Color.Kind, pvkColor);
  // The fallback red has no blue in it, so 255 shows that --accent was found on the root.
  EXPECT_EQ(Color.Color.Blue, 255);
  // The rule's own style is untouched: the element resolved its copy.
  EXPECT_TRUE(Sheet.Selectors[1]->Style->GetProperty(msid_color).HasVar);
}

}  // namespace
