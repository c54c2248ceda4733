// The desktop services on a private session bus (ctest runs this program
// under dbus-run-session). The notification-area icon: a
// StatusNotifierWatcher written here sees the item register, introspects it,
// reads its icon, title and menu, and activates it; without a watcher (and
// without an X tray, as under Xvfb) the icon reports that no tray exists. The
// end of the session: a session manager written here asks and then ends the
// session.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/gtk_handles.h"
#include "tests/support/display.h"
#include "tests/support/session_bus.h"
#include "tests/support/status_notifier_watcher.h"
#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/img_list.h"
#include "widgets/menus.h"
#include "widgets/tests/widget_test_util.h"
#include "widgets/tray_icon.h"
#include "widgets/widgetset.h"

namespace {

using namespace widgets;
using widgettest::RunUntil;

class TrayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    Application->Initialize(wskGtk);
    Application->SetTitle("Quorlyn RAM Disk");
  }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new TrayEnvironment);

// The title of the item's tooltip, read with Get (or GetAll); "" when missing.
std::string ToolTipTitleOf(GVariant* tooltip) {
  if (!tooltip || !g_variant_is_of_type(tooltip, G_VARIANT_TYPE("(sa(iiay)ss)"))) return "";
  const gchar* title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  return title ? title : "";
}

using testsupport::CollectLabels;
using TWatcher = testsupport::TStatusNotifierWatcher;

// The watcher waits in the widget layer's message loop, where the item lives.
bool Pump(const std::function<bool()>& done) {
  return RunUntil(done);
}

std::string ToolTipTitle(TWatcher& watcher, bool all) {
  GVariant* tooltip = nullptr;
  if (all) {
    GVariant* v = watcher.Call(watcher.ItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    if (!v) return "<no reply>";
    GVariant* properties = g_variant_get_child_value(v, 0);
    tooltip = g_variant_lookup_value(properties, "ToolTip", nullptr);
    g_variant_unref(properties);
    g_variant_unref(v);
  } else {
    tooltip = watcher.Property("ToolTip");
    if (!tooltip) return "<no reply>";
  }
  std::string title = ToolTipTitleOf(tooltip);
  if (tooltip) g_variant_unref(tooltip);
  return title;
}

// The labels of the item's exported menu, as a host reads them.
std::vector<std::string> MenuLabels(TWatcher& watcher, const std::string& menuPath) {
  GVariant* layout = watcher.Call(menuPath, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!layout) return {"<no reply>"};
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", nullptr, &root);
  std::vector<std::string> labels;
  CollectLabels(root, labels);
  g_variant_unref(root);
  g_variant_unref(layout);
  return labels;
}

std::vector<uint8_t> IconPng(int size) {
  CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  CairoPtr cr(cairo_create(s.get()));
  cairo_set_source_rgb(cr.get(), 0.2, 0.4, 0.8);
  cairo_paint(cr.get());
  return SavePngSurface(s.get());
}

// The test's session bus starts no service on request: the desktop's
// daemons it would start outlive the test, holding its output open.
TEST(TrayTestBus, StartsNoServiceOnRequest) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  base::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  EXPECT_EQ(testsupport::ActivatableNames(bus.get()),
            std::vector<std::string>{"org.freedesktop.DBus"});
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VOL_NEED_DISPLAY(Application->UsesGtk());
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    form = MakeForm<TForm>();
    popup = Create<TPopupMenu>(form.get());
    for (const char* caption : {"RAM Disk Manager", "Exit"}) {
      auto* item = Create<TMenuItem>(form.get());
      item->SetCaption(caption);
      popup->Items()->Add(item);
    }
    popup->Items()->Items(0)->SetDefault(true);
    tray = Create<TTrayIcon>(form.get());
    tray->SetPopupMenu(popup);
    tray->SetHint("Quorlyn RAM Disk");
    tray->OnClick = [this](TObject*) { ++clicks; };
  }

  std::unique_ptr<TForm> form;
  TPopupMenu* popup = nullptr;
  TTrayIcon* tray = nullptr;
  int clicks = 0;
};

TEST_F(TrayTest, WithoutAWatcherOrAnXTrayTheIconReportsNoTray) {
  int changes = 0;
  tray->OnTrayChanged = [&](TObject*) { ++changes; };
  EXPECT_EQ(tray->TrayState(), tsHidden);
  tray->SetIconPng(IconPng(16));
  tray->SetVisible(true);
  // Whether a watcher takes the icon is heard on the bus later: until then
  // the icon is searching, and the end of the search is reported once.
  EXPECT_TRUE(tray->Searching());
  ASSERT_TRUE(RunUntil([&] { return !tray->Searching(); }));
  EXPECT_EQ(changes, 1);
  Application->ProcessMessages();
  EXPECT_EQ(tray->TrayState(), tsNoTray);
  tray->SetVisible(false);
  EXPECT_EQ(tray->TrayState(), tsHidden);
  EXPECT_FALSE(tray->Searching());
}

// A watcher keeps the list of items, a host shows them: a watcher that
// reports no host shows nothing, so the icon is in no tray (and says so once
// its search ends) until a host comes, and again when the host goes. The
// item stays registered meanwhile, so the host that comes finds it.
TEST_F(TrayTest, AWatcherWithoutAHostIsNoTray) {
  using THostNews = TWatcher::THostNews;
  TWatcher watcher(Pump);
  watcher.HostRegistered = false;
  watcher.Start();
  int changes = 0;
  tray->OnTrayChanged = [&](TObject*) { ++changes; };
  tray->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return !tray->Searching(); }));
  EXPECT_EQ(watcher.Registrations, 1);
  EXPECT_EQ(tray->TrayState(), tsNoTray);
  EXPECT_EQ(changes, 1) << "the end of the search";

  const struct {
    bool Host;
    THostNews News;
    TTrayState State;
  } steps[] = {
      {true, THostNews::WatcherSignal, tsStatusNotifier},
      {false, THostNews::WatcherSignal, tsNoTray},
      {true, THostNews::PropertiesChanged, tsStatusNotifier},
      {false, THostNews::PropertiesChanged, tsNoTray},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.Host ? "a host comes" : "the host goes") +
                 (step.News == THostNews::WatcherSignal ? " (the watcher's signal)"
                                                        : " (PropertiesChanged)"));
    const int before = changes;
    watcher.SetHostRegistered(step.Host, step.News);
    ASSERT_TRUE(RunUntil([&] { return tray->TrayState() == step.State; }));
    EXPECT_EQ(changes, before + 1);
  }
  EXPECT_EQ(watcher.Registrations, 1) << "registered once, whatever the hosts did";
  watcher.Stop();
}

TEST_F(TrayTest, ThePictureFolderGoesWithTheIcon) {
  tray->SetIconPng(IconPng(16));
  tray->SetIconPng(IconPng(20));
  const std::string folder = tray->IconThemePath();
  ASSERT_TRUE(g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR));
  form.reset();
  EXPECT_FALSE(g_file_test(folder.c_str(), G_FILE_TEST_EXISTS));
}

// The item's interface as a host finds it by introspection: every property
// with its type, every method with its arguments, every signal.
TEST_F(TrayTest, TheItemIntrospectsAsAStatusNotifierItem) {
  TWatcher watcher(Pump);
  watcher.Start();
  tray->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return watcher.Registrations == 1; }));
  EXPECT_EQ(watcher.ItemService, tray->BusName()) << "registered by its own bus name";
  EXPECT_EQ(watcher.ItemService.rfind("org.kde.StatusNotifierItem-", 0), 0u);

  GVariant* xml =
      watcher.Call(watcher.ItemPath, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
  ASSERT_NE(xml, nullptr);
  const gchar* text = nullptr;
  g_variant_get(xml, "(&s)", &text);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr);
  g_variant_unref(xml);
  ASSERT_NE(node, nullptr);
  GDBusInterfaceInfo* item = g_dbus_node_info_lookup_interface(node, "org.kde.StatusNotifierItem");
  ASSERT_NE(item, nullptr) << text;

  const std::map<std::string, std::string> properties = {{"Category", "s"},
                                                         {"Id", "s"},
                                                         {"Title", "s"},
                                                         {"Status", "s"},
                                                         {"WindowId", "i"},
                                                         {"IconName", "s"},
                                                         {"IconThemePath", "s"},
                                                         {"IconPixmap", "a(iiay)"},
                                                         {"OverlayIconName", "s"},
                                                         {"OverlayIconPixmap", "a(iiay)"},
                                                         {"AttentionIconName", "s"},
                                                         {"AttentionIconPixmap", "a(iiay)"},
                                                         {"AttentionMovieName", "s"},
                                                         {"ToolTip", "(sa(iiay)ss)"},
                                                         {"ItemIsMenu", "b"},
                                                         {"Menu", "o"}};
  for (const auto& [name, type] : properties) {
    GDBusPropertyInfo* p = g_dbus_interface_info_lookup_property(item, name.c_str());
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(std::string(p->signature), type) << name;
    EXPECT_EQ(p->flags, G_DBUS_PROPERTY_INFO_FLAGS_READABLE) << name;
  }
  const std::map<std::string, std::string> methods = {
      {"Activate", "ii"}, {"SecondaryActivate", "ii"}, {"ContextMenu", "ii"}, {"Scroll", "is"}};
  for (const auto& [name, arguments] : methods) {
    GDBusMethodInfo* m = g_dbus_interface_info_lookup_method(item, name.c_str());
    ASSERT_NE(m, nullptr) << name;
    std::string signature;
    for (GDBusArgInfo** a = m->in_args; a && *a; ++a) signature += (*a)->signature;
    EXPECT_EQ(signature, arguments) << name;
    EXPECT_TRUE(!m->out_args || !m->out_args[0]) << name << " answers nothing";
  }
  const std::map<std::string, std::string> signals = {
      {"NewTitle", ""},       {"NewIcon", ""},    {"NewAttentionIcon", ""},
      {"NewOverlayIcon", ""}, {"NewToolTip", ""}, {"NewStatus", "s"}};
  for (const auto& [name, arguments] : signals) {
    GDBusSignalInfo* sig = g_dbus_interface_info_lookup_signal(item, name.c_str());
    ASSERT_NE(sig, nullptr) << name;
    std::string signature;
    for (GDBusArgInfo** a = sig->args; a && *a; ++a) signature += (*a)->signature;
    EXPECT_EQ(signature, arguments) << name;
  }

  // Every property is answered, with the type introspection gives it.
  GVariant* all = watcher.Call(watcher.ItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(all, nullptr);
  GVariant* values = g_variant_get_child_value(all, 0);
  for (const auto& [name, type] : properties) {
    GVariant* v = g_variant_lookup_value(values, name.c_str(), nullptr);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(std::string(g_variant_get_type_string(v)), type) << name;
    g_variant_unref(v);
  }
  g_variant_unref(values);
  g_variant_unref(all);
  g_dbus_node_info_unref(node);
  watcher.Stop();
}

TEST_F(TrayTest, AWatcherSeesTheItemItsIconTitleAndMenuAndActivatesIt) {
  TWatcher watcher(Pump);
  watcher.Start();
  int changes = 0;
  tray->OnTrayChanged = [&](TObject*) { ++changes; };
  tray->SetIconPng(IconPng(20));
  tray->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return !watcher.ItemSender.empty(); }));
  ASSERT_TRUE(RunUntil([&] { return tray->TrayState() == tsStatusNotifier; }));
  EXPECT_GE(changes, 1);
  EXPECT_EQ(tray->ObjectPath(), watcher.ItemPath);

  EXPECT_EQ(watcher.StringProperty("IconName"), tray->IconName());
  EXPECT_EQ(watcher.StringProperty("IconThemePath"), tray->IconThemePath());
  EXPECT_TRUE(g_file_test((tray->IconThemePath() + "/" + tray->IconName() + ".png").c_str(),
                          G_FILE_TEST_EXISTS));
  EXPECT_EQ(watcher.StringProperty("Id"), tray->Id());
  EXPECT_EQ(watcher.StringProperty("Category"), "ApplicationStatus");
  EXPECT_EQ(watcher.StringProperty("Status"), "Active");
  EXPECT_EQ(watcher.StringProperty("Title"), "Quorlyn RAM Disk");
  // The tooltip, read alone and with every other property.
  EXPECT_EQ(ToolTipTitle(watcher, false), "Quorlyn RAM Disk");
  EXPECT_EQ(ToolTipTitle(watcher, true), "Quorlyn RAM Disk");
  tray->SetHint("2 RAM disks");
  EXPECT_EQ(ToolTipTitle(watcher, false), "2 RAM disks");
  EXPECT_EQ(ToolTipTitle(watcher, true), "2 RAM disks");
  EXPECT_EQ(watcher.StringProperty("Title"), "2 RAM disks");
  ASSERT_TRUE(RunUntil([&] { return watcher.SignalCounts["NewToolTip"] >= 1; }))
      << "the host hears of the new tooltip";
  EXPECT_GE(watcher.SignalCounts["NewTitle"], 1);

  // The picture also travels with the item: 20 by 20 pixels, ARGB in
  // network byte order, the test picture's blue (0.2, 0.4, 0.8) opaque.
  GVariant* pixmaps = watcher.Property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 20);
  EXPECT_EQ(height, 20);
  gsize size = 0;
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  ASSERT_EQ(size, 20u * 20u * 4u);
  EXPECT_EQ((std::vector<int>{argb[0], argb[1], argb[2], argb[3]}),
            (std::vector<int>{0xFF, 0x33, 0x66, 0xCC}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  // A new picture gets a new name, and the host hears of it.
  std::string first = tray->IconName();
  tray->SetIconPng(IconPng(24));
  EXPECT_NE(tray->IconName(), first);
  EXPECT_EQ(watcher.StringProperty("IconName"), tray->IconName());
  ASSERT_TRUE(RunUntil([&] { return watcher.SignalCounts["NewIcon"] >= 1; }));

  std::string menuPath = watcher.StringProperty("Menu");
  ASSERT_EQ(menuPath[0], '/');
  // Each item with its access key, marked as dbusmenu labels mark it.
  EXPECT_EQ(MenuLabels(watcher, menuPath),
            (std::vector<std::string>{"_RAM Disk Manager", "_Exit"}));
  // The exported menu follows the program's.
  auto* about = Create<TMenuItem>(form.get());
  about->SetCaption("About");
  popup->Items()->Add(about);
  EXPECT_EQ(MenuLabels(watcher, menuPath),
            (std::vector<std::string>{"_RAM Disk Manager", "_Exit", "_About"}));

  // A host's left click, and its middle click.
  GVariant* done = watcher.Call(watcher.ItemPath, "org.kde.StatusNotifierItem", "Activate",
                                g_variant_new("(ii)", 10, 10));
  ASSERT_NE(done, nullptr) << "Activate is answered";
  g_variant_unref(done);
  ASSERT_TRUE(RunUntil([&] { return clicks == 1; }));
  done = watcher.Call(watcher.ItemPath, "org.kde.StatusNotifierItem", "SecondaryActivate",
                      g_variant_new("(ii)", 10, 10));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  ASSERT_TRUE(RunUntil([&] { return clicks == 2; }));
  // A host that leaves the menu to the item.
  done = watcher.Call(watcher.ItemPath, "org.kde.StatusNotifierItem", "ContextMenu",
                      g_variant_new("(ii)", 40, 30));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  ASSERT_TRUE(RunUntil([&] { return popup->IsOpen(); }));
  EXPECT_EQ(popup->PopupPoint().X, 40);
  EXPECT_EQ(popup->PopupPoint().Y, 30);
  popup->Close();

  // A bad picture keeps the old one.
  std::vector<uint8_t> junk{'n', 'o', 't', ' ', 'p', 'n', 'g', '!', '!'};
  std::string name = tray->IconName();
  EXPECT_THROW(tray->SetIconPng(junk), EInvalidGraphic);
  EXPECT_EQ(tray->IconName(), name);
  watcher.Stop();
}

// The icon leaves the bus when hidden (and with its owner), and registers
// again when shown, or when the watcher comes back after a restart.
TEST_F(TrayTest, TheItemLeavesTheBusWhenHiddenAndComesBackToANewWatcher) {
  TWatcher watcher(Pump);
  watcher.Start();
  tray->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return tray->TrayState() == tsStatusNotifier; }));
  const std::string name = tray->BusName();
  EXPECT_TRUE(watcher.HasOwner(name));

  tray->SetVisible(false);
  EXPECT_TRUE(RunUntil([&] { return !watcher.HasOwner(name); }));
  EXPECT_EQ(tray->TrayState(), tsHidden);
  tray->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return watcher.Registrations == 2; }));
  ASSERT_TRUE(RunUntil([&] { return tray->TrayState() == tsStatusNotifier; }));

  watcher.Stop();
  ASSERT_TRUE(RunUntil([&] { return tray->TrayState() != tsStatusNotifier; }));
  watcher.Start();
  ASSERT_TRUE(RunUntil([&] { return watcher.Registrations == 3; }));
  ASSERT_TRUE(RunUntil([&] { return tray->TrayState() == tsStatusNotifier; }));

  // A click on its way when the icon goes reaches nothing: the call is
  // sent, the icon destroyed before the loop runs again, then the loop runs
  // until the host has its answer.
  const std::string last = tray->BusName();
  bool answered = false;
  g_dbus_connection_call(
      watcher.Bus, watcher.ItemSender.c_str(), watcher.ItemPath.c_str(),
      "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1, 1), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (v) g_variant_unref(v);
        *static_cast<bool*>(data) = true;
      },
      &answered);
  form.reset();
  ASSERT_TRUE(RunUntil([&] { return answered; }));
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(RunUntil([&] { return !watcher.HasOwner(last); }));
  watcher.Stop();
}

constexpr const char* kSessionXml = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// A session manager that registers one client and records its answers.
struct TSessionManager {
  GObjectPtr<GDBusConnection> BusRef;  // holds Bus
  GDBusConnection* Bus = nullptr;
  std::vector<guint> Objects;
  guint Owner = 0;
  std::string RegisteredApp;
  std::vector<bool> Answers;

  void Start() {
    BusRef.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    Bus = BusRef.get();
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* m = static_cast<TSessionManager*>(data);
          if (g_strcmp0(method, "RegisterClient") == 0) {
            const gchar* app = nullptr;
            g_variant_get(parameters, "(&s&s)", &app, nullptr);
            m->RegisteredApp = app;
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(o)", "/org/gnome/SessionManager/Client1"));
            return;
          }
          gboolean ok = FALSE;
          g_variant_get(parameters, "(b&s)", &ok, nullptr);
          m->Answers.push_back(ok);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    Objects.push_back(g_dbus_connection_register_object(
        Bus, "/org/gnome/SessionManager", info->interfaces[0], &vtable, this, nullptr, nullptr));
    Objects.push_back(g_dbus_connection_register_object(Bus, "/org/gnome/SessionManager/Client1",
                                                        info->interfaces[1], &vtable, this, nullptr,
                                                        nullptr));
    g_dbus_node_info_unref(info);
    Owner =
        g_bus_own_name_on_connection(Bus, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
  }
  void Emit(const char* signal) {
    g_dbus_connection_emit_signal(Bus, nullptr, "/org/gnome/SessionManager/Client1",
                                  "org.gnome.SessionManager.ClientPrivate", signal,
                                  g_variant_new("(u)", 0u), nullptr);
  }
  void Stop() {
    g_bus_unown_name(Owner);
    for (guint o : Objects) g_dbus_connection_unregister_object(Bus, o);
    Bus = nullptr;
    BusRef.reset();
  }
};

TEST(SessionEnd, TheSessionManagerAsksAndThenEndsTheSession) {
  VOL_NEED_DISPLAY(Application->UsesGtk());
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  TSessionManager manager;
  manager.Start();
  ASSERT_TRUE(RunUntil([&] { return !manager.RegisteredApp.empty(); }));
  EXPECT_EQ(manager.RegisteredApp, "Quorlyn RAM Disk");
  ASSERT_TRUE(RunUntil([] { return detail::SessionClientRegistered(); }));
  // A round trip to the bus after the program's subscription: the bus has
  // taken the subscription before it sees the signals below.
  GVariant* id = g_dbus_connection_call_sync(
      manager.Bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (id) g_variant_unref(id);

  bool object = true;
  Application->OnQueryEndSession = [&](bool& cancel) { cancel = object; };
  int ended = 0;
  Application->OnEndSession = [&](TObject*) { ++ended; };
  manager.Emit("QueryEndSession");
  ASSERT_TRUE(RunUntil([&] { return manager.Answers.size() == 1; }));
  EXPECT_FALSE(manager.Answers[0]);  // the program objected
  object = false;
  manager.Emit("QueryEndSession");
  manager.Emit("EndSession");
  ASSERT_TRUE(RunUntil([&] { return manager.Answers.size() == 3; }));
  EXPECT_TRUE(manager.Answers[1]);
  EXPECT_TRUE(manager.Answers[2]);
  EXPECT_EQ(ended, 1);
  Application->OnQueryEndSession = nullptr;
  Application->OnEndSession = nullptr;
  manager.Stop();
}

}  // namespace
