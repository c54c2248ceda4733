// String lists (sorted, case-insensitive, duplicates, comma text) and
// collections with Assign.
#include <gtest/gtest.h>

#include "widgets/classes.h"

namespace {

using namespace widgets;

TEST(StringList, SortedCaseInsensitiveIgnoresDuplicates) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"Mount", "add", "Delete", "ADD", "browse"}) list.Add(s);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"add", "browse", "Delete", "Mount"}));
  EXPECT_EQ(list.IndexOf("MOUNT"), 3);
  EXPECT_EQ(list.IndexOf("Resize"), -1);
  list.Duplicates = dupError;
  EXPECT_THROW(list.Add("delete"), EListError);
  list.Duplicates = dupAccept;
  list.Add("delete");
  EXPECT_EQ(list.Count(), 5);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("MOUNT"), -1);
  EXPECT_THROW(list.Delete(9), EListError);
}

struct CommaCase {
  std::vector<std::string> Items;
  const char* Text;
};

TEST(StringList, CommaTextQuotesWhatWouldSplit) {
  const CommaCase cases[] = {
      {{"a", "b", "c"}, "a,b,c"},
      {{"Program Files", "x"}, "\"Program Files\",x"},
      {{"say \"hi\"", "1,2"}, "\"say \"\"hi\"\"\",\"1,2\""},
      {{"", "b"}, "\"\",b"},
      {{"one"}, "one"},
  };
  for (const auto& c : cases) {
    TStringList list;
    for (const auto& s : c.Items) list.Add(s);
    EXPECT_EQ(list.CommaText(), c.Text);
    TStringList back;
    back.SetCommaText(c.Text);
    EXPECT_EQ(back.Items(), c.Items) << c.Text;
  }
  TStringList spaces;
  spaces.SetCommaText("  a b,  c ,");
  EXPECT_EQ(spaces.Items(), (std::vector<std::string>{"a", "b", "c", ""}));
  TStringList unterminated;
  unterminated.SetCommaText("\"open");
  EXPECT_EQ(unterminated.Items(), (std::vector<std::string>{"open"}));
}

class TDiskItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  std::string Letter;
  void Assign(const TPersistent& Source) override {
    if (auto* d = dynamic_cast<const TDiskItem*>(&Source)) {
      Letter = d->Letter;
      return;
    }
    TCollectionItem::Assign(Source);
  }
};

TEST(Collection, AssignCopiesEveryItemAndTellsOnce) {
  TCollection disks = TCollection::Of<TDiskItem>();
  for (const char* l : {"R", "S"}) static_cast<TDiskItem*>(disks.Add())->Letter = l;
  TCollection copy = TCollection::Of<TDiskItem>();
  copy.Add();
  int changes = 0;
  copy.OnChange = [&](TObject*) { ++changes; };
  copy.Assign(disks);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(static_cast<TDiskItem*>(copy.Items(1))->Letter, "S");
  EXPECT_EQ(copy.Items(1)->Collection(), &copy);
  EXPECT_EQ(changes, 1);
  copy.Items(1)->SetIndex(0);
  EXPECT_EQ(static_cast<TDiskItem*>(copy.Items(0))->Letter, "S");
  EXPECT_EQ(copy.Items(0)->Index(), 0);
  EXPECT_THROW(copy.Items(2), EListError);
  TStringList strings;
  EXPECT_THROW(copy.Assign(strings), EListError);
  EXPECT_EQ(copy.Count(), 2);
}

}  // namespace
