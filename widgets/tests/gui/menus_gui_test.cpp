// Actions, menus and the tool bar on their GTK widgets: the update at idle
// reaches the widgets, a real key press runs a shortcut, GTK's activation of
// radio items keeps one checked, and the menu bar moves the client area down.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "tests/support/display.h"
#include "widgets/actn_list.h"
#include "widgets/application_hints.h"
#include "widgets/com_ctrls.h"
#include "widgets/forms.h"
#include "widgets/img_list.h"
#include "widgets/menus.h"
#include "widgets/tests/widget_test_util.h"

namespace {

using namespace widgets;
using widgettest::RunUntil;
using widgettest::TRecorder;

class MenusGui : public ::testing::Test {
 protected:
  void SetUp() override {
    VOL_NEED_DISPLAY(Application->UsesGtk());
    form = MakeForm<TForm>();
    form->SetBounds(60, 60, 400, 260);
    list = Create<TActionList>(form.get());
    del = NewAction(list, "Disk", "Delete", "Delete Disk");
    del->SetShortCut(ShortCut(VK_DELETE, {ssCtrl}));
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
    bar->SetShowCaptions(true);
    deleteButton = bar->AddButton(del);
    recorder = Create<TRecorder>(form.get());
    recorder->SetParent(form.get());
    recorder->SetAlign(alClient);
    recorder->SetTabStop(true);
  }

  void ShowAndWait() {
    form->Show();
    ASSERT_TRUE(RunUntil([&] { return !recorder->Of(WM_PAINT).empty(); }));
    Application->ProcessMessages();
  }

  std::unique_ptr<TForm> form;
  TActionList* list = nullptr;
  TAction* del = nullptr;
  TMainMenu* menu = nullptr;
  TMenuItem* diskMenu = nullptr;
  TMenuItem* deleteItem = nullptr;
  TToolBar* bar = nullptr;
  TToolButton* deleteButton = nullptr;
  TRecorder* recorder = nullptr;
  int deleted = 0;
};

TEST_F(MenusGui, UpdateAtIdleDisablesTheMenuItemAndToolButtonWidgets) {
  ShowAndWait();
  ASSERT_NE(deleteItem->Widget(), nullptr);
  ASSERT_NE(deleteButton->Widget(), nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(deleteItem->Widget()));
  bool selected = false;
  del->OnUpdate = [&](TObject*) { del->SetEnabled(selected); };
  Application->Idle(false);
  EXPECT_FALSE(gtk_widget_get_sensitive(deleteItem->Widget()));
  EXPECT_FALSE(gtk_widget_get_sensitive(deleteButton->Widget()));
  selected = true;
  Application->Idle(false);
  EXPECT_TRUE(gtk_widget_get_sensitive(deleteItem->Widget()));
  EXPECT_TRUE(gtk_widget_get_sensitive(deleteButton->Widget()));
  // GTK's own activation of the widgets runs the action.
  gtk_menu_item_activate(GTK_MENU_ITEM(deleteItem->Widget()));
  gtk_button_clicked(GTK_BUTTON(deleteButton->Widget()));
  EXPECT_EQ(deleted, 2);
}

TEST_F(MenusGui, CtrlDelPressedOnTheFormRunsTheAction) {
  ShowAndWait();
  recorder->SetFocus();
  Application->ProcessMessages();
  GdkWindow* w = gtk_widget_get_window(recorder->Widget());
  ASSERT_TRUE(gdk_test_simulate_key(w, -1, -1, GDK_KEY_Delete, GDK_CONTROL_MASK, GDK_KEY_PRESS));
  ASSERT_TRUE(RunUntil([&] { return deleted == 1; }));
  gdk_test_simulate_key(w, -1, -1, GDK_KEY_Delete, GDK_CONTROL_MASK, GDK_KEY_RELEASE);
  Application->ProcessMessages();
  EXPECT_EQ(deleted, 1);
}

// Translated captions come without "&": each item still gets an access
// key, the first letter the items before it left free, and Alt with that
// letter opens its menu.
TEST_F(MenusGui, CaptionsWithoutAccessKeysGetFreeLettersAndAltOpensTheMenu) {
  struct Item {
    const char* caption;
    const char* shown;
    guint key;
  };
  const Item items[] = {
      {"Datei", "&Datei", GDK_KEY_d},
      {"Laufwerk", "&Laufwerk", GDK_KEY_l},
      {"Darstellung", "D&arstellung", GDK_KEY_a},  // D is taken
      {"&Extras", "&Extras", GDK_KEY_e},           // its own key stays
      {"Ärger", "&Ärger", GDK_KEY_adiaeresis},
      {"Hilfe", "&Hilfe", GDK_KEY_h},
  };
  menu->Items()->Remove(diskMenu);
  std::vector<TMenuItem*> made;
  for (const Item& i : items) {
    auto* item = Create<TMenuItem>(form.get());
    item->SetCaption(i.caption);
    auto* sub = Create<TMenuItem>(form.get());
    sub->SetCaption("-");
    item->Add(sub);
    menu->Items()->Add(item);
    made.push_back(item);
  }
  ShowAndWait();
  for (size_t n = 0; n < made.size(); ++n) {
    EXPECT_EQ(made[n]->CaptionWithAccessKey(), items[n].shown);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(made[n]->Widget()));
    ASSERT_TRUE(GTK_IS_LABEL(label));
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), items[n].key) << items[n].caption;
  }
  // A changed caption moves the keys of the items after it.
  made[0]->SetCaption("Aktion");
  EXPECT_EQ(made[2]->CaptionWithAccessKey(), "&Darstellung");

  GdkWindow* w = gtk_widget_get_window(form->Widget());
  ASSERT_TRUE(gdk_test_simulate_key(w, -1, -1, GDK_KEY_l, GDK_MOD1_MASK, GDK_KEY_PRESS));
  gdk_test_simulate_key(w, -1, -1, GDK_KEY_l, GDK_MOD1_MASK, GDK_KEY_RELEASE);
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(made[1]->Widget()));
  ASSERT_TRUE(submenu);
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(submenu) != 0; }))
      << "Alt+L opens the Laufwerk menu";
  gtk_menu_shell_cancel(GTK_MENU_SHELL(menu->MenuWidget()));
}

TEST_F(MenusGui, ActivatingRadioItemsKeepsOneChecked) {
  std::vector<TMenuItem*> items;
  for (const char* name : {"English", "Deutsch"}) {
    auto* item = Create<TMenuItem>(form.get());
    item->SetCaption(name);
    item->SetRadioItem(true);
    item->SetAutoCheck(true);
    diskMenu->Add(item);
    items.push_back(item);
  }
  items[0]->SetChecked(true);
  ShowAndWait();
  auto active = [](TMenuItem* i) {
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(i->Widget())) != 0;
  };
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[1]->Widget()));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]->Widget()));
  EXPECT_TRUE(items[1]->Checked());
  EXPECT_FALSE(items[0]->Checked());
  EXPECT_TRUE(active(items[1]));
  EXPECT_FALSE(active(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]->Widget()));
  EXPECT_TRUE(active(items[1]));
  EXPECT_TRUE(items[1]->Checked());
}

TEST_F(MenusGui, TheMenuBarSitsAboveTheClientArea) {
  ShowAndWait();
  GtkWidget* barWidget = menu->MenuWidget();
  ASSERT_NE(barWidget, nullptr);
  int32_t barHeight = gtk_widget_get_allocated_height(barWidget);
  EXPECT_GT(barHeight, 10);
  EXPECT_EQ(form->ClientHeight(), form->Height() - barHeight);
  // The aligned tool bar starts right below the menu bar on the screen.
  GtkAllocation a;
  // The tool button is mapped at its place in the bar.
  gtk_widget_get_allocation(deleteButton->Widget(), &a);
  EXPECT_TRUE(gtk_widget_get_mapped(deleteButton->Widget()));
  EXPECT_EQ(a.width, 62);
  EXPECT_EQ(a.height, 50);
  gtk_widget_get_allocation(bar->Widget(), &a);
  EXPECT_EQ(a.y, barHeight);
  EXPECT_EQ(bar->Top(), 0);
  // Removing the menu gives the space back.
  form->SetMenu(nullptr);
  EXPECT_EQ(form->ClientHeight(), form->Height());
}

TEST_F(MenusGui, PopupMenuOpensAtTheScreenPointWithTheDefaultItemInBold) {
  auto* popup = Create<TPopupMenu>(form.get());
  auto* show = Create<TMenuItem>(form.get());
  show->SetCaption("RAM Disk Manager");
  show->SetDefault(true);
  popup->Items()->Add(show);
  auto* line = Create<TMenuItem>(form.get());
  line->SetCaption("-");
  popup->Items()->Add(line);
  int popups = 0;
  popup->OnPopup = [&](TObject*) { ++popups; };
  ShowAndWait();
  popup->PopUp(120, 140);
  EXPECT_EQ(popups, 1);
  EXPECT_TRUE(popup->IsOpen());
  EXPECT_EQ(popup->PopupPoint(), (TPoint{120, 140}));
  ASSERT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(line->Widget()));
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(show->Widget()));
  EXPECT_TRUE(gtk_label_get_use_markup(GTK_LABEL(label)));
  // Bold, with the access key the item's first free letter gives it.
  EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(label)), "<b>_RAM Disk Manager</b>");
  popup->Close();
  EXPECT_FALSE(popup->IsOpen());
}

// A menu that opens takes down a hint that shows: the hint window would
// otherwise stay above the menu and cover its entries.
TEST_F(MenusGui, AnOpeningMenuTakesTheHintDown) {
  recorder->SetHint("The list");
  recorder->SetShowHint(true);
  ShowAndWait();
  TApplicationHints& hints = ApplicationHints();
  hints.MouseMoved(recorder, TPoint{20, 20});
  ASSERT_TRUE(hints.HintTimerExpired());
  ASSERT_EQ(hints.HintControl(), recorder);
  GtkWidget* menuBar = menu->MenuBar();
  ASSERT_TRUE(menuBar && diskMenu->Widget());
  gtk_menu_shell_select_item(GTK_MENU_SHELL(menuBar), diskMenu->Widget());
  ASSERT_TRUE(RunUntil([&] { return hints.HintControl() == nullptr; }));
  EXPECT_TRUE(!hints.HintWindow() || !hints.HintWindow()->Visible());
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menuBar));
}

// The mouse's rest on a control, begun before a context menu opened, runs
// out while the menu is open: no hint shows then, to cover the menu's
// entries; once it is closed, hints show again.
TEST_F(MenusGui, NoHintShowsWhileAContextMenuIsOpen) {
  recorder->SetHint("The list");
  recorder->SetShowHint(true);
  auto* popup = Create<TPopupMenu>(form.get());
  auto* item = Create<TMenuItem>(form.get());
  item->SetCaption("Properties");
  popup->Items()->Add(item);
  ShowAndWait();
  TApplicationHints& hints = ApplicationHints();
  hints.MouseMoved(recorder, TPoint{20, 20});
  popup->PopUp(120, 140);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_visible(popup->MenuWidget()) != 0; }));
  EXPECT_FALSE(hints.HintTimerExpired());
  EXPECT_EQ(hints.HintControl(), nullptr);
  popup->Close();
  hints.MouseMoved(recorder, TPoint{21, 20});
  EXPECT_TRUE(hints.HintTimerExpired());
  hints.HideHint();
}

// A context menu opens under the mouse: the entry it lands under shows its
// hint only once the mouse moves, not at once over the entries below.
TEST_F(MenusGui, TheEntryAMenuOpensUnderShowsItsHintOnlyOnceTheMouseMoves) {
  auto* popup = Create<TPopupMenu>(form.get());
  auto* item = Create<TMenuItem>(form.get());
  item->SetCaption("Unmount");
  item->SetHint("Unmount the selected disk");
  popup->Items()->Add(item);
  ShowAndWait();
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  ASSERT_NE(pointer, nullptr);
  GdkScreen* screen = gdk_display_get_default_screen(display);
  gdk_device_warp(pointer, screen, 200, 200);
  gdk_display_sync(display);
  popup->PopUp(190, 190);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(popup->MenuWidget()) != 0; }));
  GtkWidget* entry = item->Widget();
  ASSERT_NE(entry, nullptr);
  Application->ProcessMessages();
  EXPECT_FALSE(gtk_widget_get_has_tooltip(entry)) << "no hint before the mouse moved";
  gdk_device_warp(pointer, screen, 206, 201);
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_has_tooltip(entry) != 0; }))
      << "the hint once the mouse moved over the entry";
  popup->Close();
}

// Buttons that do not fit beside each other in the bar start a new row, and
// the bar grows to hold its rows: no caption is cut. Wide again, the bar
// shows one row at its own height.
TEST_F(MenusGui, ToolButtonsWrapWhereTheBarIsTooNarrow) {
  for (const char* caption : {"Second", "Third"})
    bar->AddButton(NewAction(list, "Disk", caption, ""));
  ShowAndWait();
  ASSERT_EQ(bar->RowCount(), 1);
  const int32_t oneRow = bar->Height();
  const int32_t widest = bar->RowWidth();
  // The bar spans its form's width.
  form->SetClientWidth(bar->ButtonWidth() + 20);
  ASSERT_TRUE(RunUntil([&] { return bar->RowCount() == 3; })) << bar->RowCount();
  EXPECT_EQ(bar->Height(), oneRow + 2 * bar->ButtonHeight());
  for (int32_t i = 0; i < bar->ButtonCount(); ++i) {
    TToolButton* b = bar->Buttons(i);
    EXPECT_LE(b->Left() + b->Width(), bar->ClientWidth()) << i;
    EXPECT_LE(b->Top() + b->Height(), bar->ClientHeight()) << i;
  }
  form->SetClientWidth(widest);
  ASSERT_TRUE(RunUntil([&] { return bar->RowCount() == 1; })) << bar->RowCount();
  EXPECT_EQ(bar->Height(), oneRow);
}

}  // namespace
