// Actions, menus, tool bars and image lists on the headless widget set: the
// state an action gives its menu items and tool buttons, shortcuts, check
// and radio items, and the resolutions of an image list.
#include <gtest/gtest.h>

#include <memory>

#include "widgets/actn_list.h"
#include "widgets/com_ctrls.h"
#include "widgets/forms.h"
#include "widgets/img_list.h"
#include "widgets/menus.h"

namespace {

using namespace widgets;

struct ShortCutCase {
  uint16_t Key;
  TShiftState Shift;
  const char* Text;
};

TEST(ShortCuts, ReadAsTheMenusShowThem) {
  const ShortCutCase cases[] = {
      {VK_DELETE, {ssCtrl}, "Ctrl+Del"},
      {VK_F1, {}, "F1"},
      {'A', {ssShift, ssAlt}, "Shift+Alt+A"},
      {VK_RETURN, {ssCtrl}, "Ctrl+Enter"},
      {'7', {ssCtrl}, "Ctrl+7"},
  };
  for (const auto& c : cases) {
    TShortCut s = ShortCut(c.Key, c.Shift);
    EXPECT_EQ(ShortCutToText(s), c.Text);
    uint16_t key = 0;
    TShiftState shift;
    ShortCutToKey(s, key, shift);
    EXPECT_EQ(key, c.Key) << c.Text;
    EXPECT_TRUE(shift == c.Shift) << c.Text;
  }
  EXPECT_EQ(ShortCut(0, {ssCtrl}), 0);
  EXPECT_EQ(ShortCutToText(0), "");
}

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm<TForm>();
    list = Create<TActionList>(form.get());
    del = NewAction(list, "Disk", "Delete", "Delete Disk");
    del->SetShortCut(ShortCut(VK_DELETE, {ssCtrl}));
    del->SetImageIndex(1);
    del->OnExecute = [this](TObject*) { ++deleted; };
    menu = Create<TMainMenu>(form.get());
    diskMenu = Create<TMenuItem>(form.get());
    diskMenu->SetCaption("&Disk");
    menu->Items()->Add(diskMenu);
    deleteItem = Create<TMenuItem>(form.get());
    deleteItem->SetAction(del);
    diskMenu->Add(deleteItem);
    form->SetMenu(menu);
    bar = Create<TToolBar>(form.get());
    bar->SetParent(form.get());
    bar->SetButtonWidth(62);
    bar->SetButtonHeight(50);
    deleteButton = bar->AddButton(del);
  }

  std::unique_ptr<TForm> form;
  TActionList* list = nullptr;
  TAction* del = nullptr;
  TMainMenu* menu = nullptr;
  TMenuItem* diskMenu = nullptr;
  TMenuItem* deleteItem = nullptr;
  TToolBar* bar = nullptr;
  TToolButton* deleteButton = nullptr;
  int deleted = 0;
};

TEST_F(ActionsTest, LinkedClientsShowTheActionAndRunIt) {
  EXPECT_EQ(deleteItem->Caption(), "Delete");
  EXPECT_EQ(deleteItem->ShortCut(), ShortCut(VK_DELETE, {ssCtrl}));
  EXPECT_EQ(deleteButton->Caption(), "Delete");
  EXPECT_EQ(deleteButton->Hint(), "Delete Disk");
  EXPECT_EQ(deleteButton->ImageIndex(), 1);
  deleteItem->Click();
  deleteButton->Click();
  EXPECT_EQ(deleted, 2);
  del->SetCaption("Remove");
  EXPECT_EQ(deleteItem->Caption(), "Remove");
  EXPECT_EQ(deleteButton->Caption(), "Remove");
}

TEST_F(ActionsTest, UpdateAtIdleDisablesTheClientsAndBlocksExecution) {
  bool selected = false;
  del->OnUpdate = [&](TObject* sender) { static_cast<TAction*>(sender)->SetEnabled(selected); };
  Application->Idle(false);
  EXPECT_FALSE(deleteItem->Enabled());
  EXPECT_FALSE(deleteButton->Enabled());
  deleteItem->Click();
  deleteButton->Click();
  EXPECT_FALSE(form->IsShortCut(VK_DELETE, {ssCtrl}));
  EXPECT_EQ(deleted, 0);
  selected = true;
  Application->Idle(false);
  EXPECT_TRUE(deleteItem->Enabled());
  EXPECT_TRUE(deleteButton->Enabled());
}

TEST_F(ActionsTest, ShortCutsRunTheirActionOrMenuItemOnce) {
  int help = 0;
  TAction* manual = NewAction(list, "Help", "User Manual");
  manual->SetShortCut(ShortCut(VK_F1, {}));
  manual->OnExecute = [&](TObject*) { ++help; };
  int refreshed = 0;
  auto* refresh = Create<TMenuItem>(form.get());
  refresh->SetCaption("Refresh");
  refresh->SetShortCut(ShortCut('R', {ssCtrl}));
  refresh->OnClick = [&](TObject*) { ++refreshed; };
  diskMenu->Add(refresh);

  EXPECT_TRUE(form->IsShortCut(VK_DELETE, {ssCtrl}));
  EXPECT_TRUE(form->IsShortCut(VK_F1, {}));
  EXPECT_TRUE(form->IsShortCut('R', {ssCtrl}));
  EXPECT_FALSE(form->IsShortCut(VK_DELETE, {}));
  EXPECT_FALSE(form->IsShortCut('R', {}));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(help, 1);
  EXPECT_EQ(refreshed, 1);
}

TEST_F(ActionsTest, ARadioGroupKeepsOneItemChecked) {
  std::vector<TMenuItem*> languages;
  for (const char* name : {"English", "Deutsch", "Français"}) {
    auto* item = Create<TMenuItem>(form.get());
    item->SetCaption(name);
    item->SetRadioItem(true);
    item->SetAutoCheck(true);
    item->SetGroupIndex(1);
    diskMenu->Add(item);
    languages.push_back(item);
  }
  languages[0]->SetChecked(true);
  languages[2]->Click();
  EXPECT_FALSE(languages[0]->Checked());
  EXPECT_TRUE(languages[2]->Checked());
  // Choosing the checked item again leaves it checked.
  languages[2]->Click();
  EXPECT_TRUE(languages[2]->Checked());
  EXPECT_FALSE(languages[1]->Checked());
}

TEST_F(ActionsTest, AutoCheckActionsToggleAndGroupsExcludeEachOther) {
  TAction* speed = NewAction(list, "View", "Speed");
  TAction* totals = NewAction(list, "View", "Totals");
  for (TAction* a : {speed, totals}) {
    a->SetAutoCheck(true);
    a->SetGroupIndex(2);
  }
  auto* speedItem = Create<TMenuItem>(form.get());
  speedItem->SetAction(speed);
  diskMenu->Add(speedItem);
  speedItem->Click();
  EXPECT_TRUE(speed->Checked());
  EXPECT_TRUE(speedItem->Checked());
  totals->Execute();
  EXPECT_TRUE(totals->Checked());
  EXPECT_FALSE(speed->Checked());
  EXPECT_FALSE(speedItem->Checked());

  TAction* wrap = NewAction(list, "View", "Wrap");
  wrap->SetAutoCheck(true);
  wrap->Execute();
  wrap->Execute();
  EXPECT_FALSE(wrap->Checked());
}

TEST_F(ActionsTest, FreeingEitherSideOfALinkLeavesTheOtherWorking) {
  del->Free();
  EXPECT_EQ(deleteItem->Action(), nullptr);
  EXPECT_EQ(deleteButton->Action(), nullptr);
  EXPECT_EQ(list->ActionCount(), 0);
  deleteItem->Click();  // no action, no handler: nothing happens

  TAction* add = NewAction(list, "Disk", "Add...");
  auto* item = Create<TMenuItem>(form.get());
  item->SetAction(add);
  diskMenu->Add(item);
  item->Free();
  EXPECT_EQ(diskMenu->Count(), 1);
  add->SetCaption("Add");  // tells no freed client
  diskMenu->Free();
  EXPECT_EQ(menu->Items()->Count(), 0);
}

TEST_F(ActionsTest, MenuItemsRefuseToHoldThemselves) {
  EXPECT_THROW(diskMenu->Add(diskMenu), EInvalidOperation);
  EXPECT_THROW(deleteItem->Add(diskMenu), EInvalidOperation);
  auto* other = Create<TMenuItem>(form.get());
  EXPECT_THROW(other->Add(deleteItem), EInvalidOperation);
}

TEST_F(ActionsTest, ToolBarPlacesButtonsAndSeparatorsFromTheLeft) {
  bar->AddButton(nullptr, tbsSeparator);
  TToolButton* mount = bar->AddButton(NewAction(list, "Disk", "Mount"));
  EXPECT_EQ(deleteButton->BoundsRect(), Bounds(0, 2, 62, 50));
  EXPECT_EQ(mount->Left(), 62 + 8);
  EXPECT_EQ(mount->Width(), 62);
  EXPECT_EQ(bar->ButtonCount(), 3);
}

// A square PNG of the given size, one colour.
std::vector<uint8_t> SolidPng(int size, double red) {
  CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  CairoPtr cr(cairo_create(s.get()));
  cairo_set_source_rgb(cr.get(), red, 0, 0);
  cairo_paint(cr.get());
  return SavePngSurface(s.get());
}

TEST(ImageList, GivesTheVariantOfEachSizeAndScalesTheRest) {
  TImageList images(nullptr);
  images.SetSize(16, 16);
  auto small = SolidPng(16, 1.0), large = SolidPng(32, 0.5);
  int32_t index = images.AddPngVariants({small, large});
  EXPECT_EQ(index, 0);
  EXPECT_EQ(images.VariantSizes(0), (std::vector<int32_t>{16, 32}));
  cairo_surface_t* s16 = images.GetImage(0, 16);
  cairo_surface_t* s32 = images.GetImage(0, 32);
  ASSERT_NE(s16, nullptr);
  ASSERT_NE(s32, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(s16), 16);
  EXPECT_EQ(cairo_image_surface_get_width(s32), 32);
  // The variants are the images given, not one scaled from the other.
  cairo_surface_flush(s16);
  cairo_surface_flush(s32);
  EXPECT_EQ(cairo_image_surface_get_data(s16)[2], 255);
  EXPECT_EQ(cairo_image_surface_get_data(s32)[2], 128);
  // 24 pixels come from the 32-pixel variant; 48 from the largest.
  cairo_surface_t* s24 = images.GetImage(0, 24);
  EXPECT_EQ(cairo_image_surface_get_width(s24), 24);
  cairo_surface_flush(s24);
  EXPECT_EQ(cairo_image_surface_get_data(s24)[2], 128);
  EXPECT_EQ(cairo_image_surface_get_width(images.GetImage(0, 48)), 48);
  EXPECT_EQ(images.GetImage(0, 0), s16);  // the list's own size
  EXPECT_EQ(images.GetImage(1, 16), nullptr);
}

TEST(ImageList, RefusesDataThatIsNotAPngAndKeepsItsImages) {
  TImageList images(nullptr);
  images.AddPng(SolidPng(16, 1.0));
  std::vector<uint8_t> text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  auto truncated = SolidPng(16, 1.0);
  truncated.resize(truncated.size() / 2);
  EXPECT_THROW(images.AddPng(text), EInvalidGraphic);
  EXPECT_THROW(images.AddPngVariants({SolidPng(32, 1.0), truncated}), EInvalidGraphic);
  EXPECT_THROW(images.AddPngVariants({}), EInvalidGraphic);
  EXPECT_EQ(images.Count(), 1);
}

}  // namespace
