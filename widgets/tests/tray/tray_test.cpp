// The desktop services on a private session bus (ctest runs this program
// under dbus-run-session). The notification-area icon: a
// StatusNotifierWatcher written here sees the item register, reads its icon,
// title and menu, and activates it; without a watcher (and without an X
// tray, as under Xvfb) the icon reports that no tray exists. The end of the
// session: a session manager written here asks and then ends the session.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// The title of the item's tooltip, read with Get (or GetAll); "" when missing.
std::string ToolTipTitleOf(GVariant* tooltip) {
  if (!tooltip || !g_variant_is_of_type(tooltip, G_VARIANT_TYPE("(sa(iiay)ss)"))) return "";
  const gchar* title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  return title ? title : "";
}

// A watcher that records who registers an item, under the well-known name.
struct TWatcher {
  GObjectPtr<GDBusConnection> BusRef;  // holds Bus
  GDBusConnection* Bus = nullptr;
  guint Owner = 0;
  guint Object = 0;
  bool NameOwned = false;
  std::string ItemSender;
  std::string ItemPath;

  void Start() {
    BusRef.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    Bus = BusRef.get();
    ASSERT_NE(Bus, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* w = static_cast<TWatcher*>(data);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            w->ItemSender = sender;
            // An item names either its bus name or its object path.
            w->ItemPath = service && service[0] == '/' ? service : "/StatusNotifierItem";
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer data) -> GVariant* {
          auto* w = static_cast<TWatcher*>(data);
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          const gchar* none[] = {nullptr};
          const gchar* one[] = {w->ItemSender.c_str(), nullptr};
          return g_variant_new_strv(w->ItemSender.empty() ? none : one, -1);
        },
        nullptr,
        {}};
    Object = g_dbus_connection_register_object(Bus, "/StatusNotifierWatcher", info->interfaces[0],
                                               &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    Owner = g_bus_own_name_on_connection(
        Bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<TWatcher*>(data)->NameOwned = true;
        },
        nullptr, this, nullptr);
    ASSERT_TRUE(RunUntil([&] { return NameOwned; }));
  }

  void Stop() {
    if (Owner) g_bus_unown_name(Owner);
    if (Object) g_dbus_connection_unregister_object(Bus, Object);
    Bus = nullptr;
    BusRef.reset();
  }

  // A method call on the item, answered through the message loop (the item
  // lives in this process, so a blocking call would wait for itself).
  GVariant* Call(const std::string& path, const char* iface, const char* method,
                 GVariant* parameters) {
    struct TReply {
      GVariant* Value = nullptr;
      bool Done = false;
    } reply;
    g_dbus_connection_call(
        Bus, ItemSender.c_str(), path.c_str(), iface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<TReply*>(data);
          r->Value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          r->Done = true;
        },
        &reply);
    RunUntil([&] { return reply.Done; });
    return reply.Value;
  }

  std::string ToolTipTitle(bool all) {
    GVariant* v = all ? Call(ItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                             g_variant_new("(s)", "org.kde.StatusNotifierItem"))
                      : Call(ItemPath, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    if (!v) return "<no reply>";
    GVariant* tooltip = nullptr;
    if (all) {
      GVariant* properties = g_variant_get_child_value(v, 0);
      tooltip = g_variant_lookup_value(properties, "ToolTip", nullptr);
      g_variant_unref(properties);
    } else {
      g_variant_get(v, "(v)", &tooltip);
    }
    std::string title = ToolTipTitleOf(tooltip);
    if (tooltip) g_variant_unref(tooltip);
    g_variant_unref(v);
    return title;
  }

  std::string StringProperty(const char* name) {
    GVariant* v = Call(ItemPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!v) return "<no reply>";
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    std::string s = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(inner, nullptr)
                        : "<not a string>";
    g_variant_unref(inner);
    g_variant_unref(v);
    return s;
  }
};

// The labels of a dbusmenu layout, depth first.
void CollectLabels(GVariant* node, std::vector<std::string>& labels) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) labels.push_back(label);
  GVariantIter it;
  g_variant_iter_init(&it, children);
  while (GVariant* child = g_variant_iter_next_value(&it)) {
    GVariant* inner = g_variant_get_variant(child);
    CollectLabels(inner, labels);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

std::vector<uint8_t> IconPng(int size) {
  CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  CairoPtr cr(cairo_create(s.get()));
  cairo_set_source_rgb(cr.get(), 0.2, 0.4, 0.8);
  cairo_paint(cr.get());
  return SavePngSurface(s.get());
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Application->UsesGtk()) GTEST_SKIP() << "no display";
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
  EXPECT_EQ(tray->TrayState(), tsHidden);
  tray->SetIconPng(IconPng(16));
  tray->SetVisible(true);
  Application->ProcessMessages();
  EXPECT_EQ(tray->TrayState(), tsNoTray);
  tray->SetVisible(false);
  EXPECT_EQ(tray->TrayState(), tsHidden);
}

TEST_F(TrayTest, AWatcherSeesTheItemItsIconTitleAndMenuAndActivatesIt) {
  TWatcher watcher;
  watcher.Start();
  int changes = 0;
  tray->OnTrayChanged = [&](TObject*) { ++changes; };
  tray->SetIconPng(IconPng(20));
  tray->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return !watcher.ItemSender.empty(); }));
  ASSERT_TRUE(RunUntil([&] { return tray->TrayState() == tsStatusNotifier; }));
  EXPECT_GE(changes, 1);

  EXPECT_EQ(watcher.StringProperty("IconName"), tray->IconName());
  EXPECT_EQ(watcher.StringProperty("IconThemePath"), tray->IconThemePath());
  EXPECT_TRUE(g_file_test((tray->IconThemePath() + "/" + tray->IconName() + ".png").c_str(),
                          G_FILE_TEST_EXISTS));
  EXPECT_EQ(watcher.StringProperty("Title"), "Quorlyn RAM Disk");
  // The tooltip, read alone and with every other property.
  EXPECT_EQ(watcher.ToolTipTitle(false), "Quorlyn RAM Disk");
  EXPECT_EQ(watcher.ToolTipTitle(true), "Quorlyn RAM Disk");
  tray->SetHint("2 RAM disks");
  EXPECT_EQ(watcher.ToolTipTitle(false), "2 RAM disks");
  EXPECT_EQ(watcher.ToolTipTitle(true), "2 RAM disks");
  EXPECT_EQ(watcher.StringProperty("Id"), tray->Id()) << "the library's own properties stay";
  tray->SetHint("Quorlyn RAM Disk");
  EXPECT_EQ(watcher.StringProperty("Id"), tray->Id());

  // A new picture gets a new name, and the host hears of it.
  std::string first = tray->IconName();
  tray->SetIconPng(IconPng(24));
  EXPECT_NE(tray->IconName(), first);
  EXPECT_EQ(watcher.StringProperty("IconName"), tray->IconName());

  std::string menuPath = watcher.StringProperty("Menu");
  ASSERT_EQ(menuPath[0], '/');
  GVariant* layout = watcher.Call(menuPath, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  std::vector<std::string> labels;
  CollectLabels(root, labels);
  g_variant_unref(root);
  g_variant_unref(layout);
  // Each item with its access key, marked as dbusmenu labels mark it.
  EXPECT_EQ(labels, (std::vector<std::string>{"_RAM Disk Manager", "_Exit"}));

  GVariant* done = watcher.Call(watcher.ItemPath, "org.kde.StatusNotifierItem", "SecondaryActivate",
                                g_variant_new("(ii)", 10, 10));
  if (done) g_variant_unref(done);
  ASSERT_TRUE(RunUntil([&] { return clicks == 1; }));
  // A host's left click.
  EXPECT_EQ(tray->ObjectPath(), watcher.ItemPath);
  done = watcher.Call(watcher.ItemPath, "org.kde.StatusNotifierItem", "Activate",
                      g_variant_new("(ii)", 10, 10));
  ASSERT_NE(done, nullptr) << "Activate is answered";
  g_variant_unref(done);
  ASSERT_TRUE(RunUntil([&] { return clicks == 2; }));

  // A bad picture keeps the old one.
  std::vector<uint8_t> junk{'n', 'o', 't', ' ', 'p', 'n', 'g', '!', '!'};
  std::string name = tray->IconName();
  EXPECT_THROW(tray->SetIconPng(junk), EInvalidGraphic);
  EXPECT_EQ(tray->IconName(), name);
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
  if (!Application->UsesGtk() || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "no display or no session bus";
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
