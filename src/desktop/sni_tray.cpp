/*
 * Shows a tray icon with a menu over the session D-Bus, as a StatusNotifierItem object and a
 * dbusmenu object. `create` decodes the icon, flattens the menu into numbered entries, exports
 * both objects and registers with the watcher; from then on the tray host pulls properties and
 * layout and sends clicks back. The D-Bus callbacks answer from the state in Impl, so a change is
 * made there first and then announced by a signal that makes the host ask again. Icon clicks go to
 * `on_icon` within the call, menu clicks to `on_menu` from an idle callback.
 */
#include "desktop/sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrine::desktop {

extern const unsigned char kTrayDefaultIco[];
extern const std::size_t kTrayDefaultIco_size;
extern const unsigned char kTrayAlternateIco[];
extern const std::size_t kTrayAlternateIco_size;

namespace {

// The PNG image of the largest entry of an ICO file whose entries are PNG-compressed.
GdkPixbuf* largest_ico_entry(const unsigned char* data, std::size_t size) {
  // ICO fields are little-endian, so they are put together byte by byte, whatever the machine's
  // byte order or the alignment. These helpers do no bounds check; the caller must have compared
  // the offset with `size`.
  auto u16 = [&](std::size_t o) { return unsigned(data[o]) | unsigned(data[o + 1]) << 8; };
  auto u32 = [&](std::size_t o) { return std::size_t(u16(o)) | std::size_t(u16(o + 2)) << 16; };
  // The 6-byte header holds a reserved 0, the type (1 for icons) and the number of entries.
  if (size < 6 || u16(0) != 0 || u16(2) != 1) return nullptr;
  std::size_t count = u16(4), best = 0, best_side = 0;
  if (size < 6 + 16 * count) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    // The width is stored in one byte, and 0 stands for 256. Without this the largest image would
    // count as the smallest.
    std::size_t side = data[6 + 16 * i] ? data[6 + 16 * i] : 256;
    // The strict comparison keeps the first of several entries of equal width.
    if (side > best_side) best_side = side, best = i;
  }
  // Entry i starts at 6 + 16 * i, with its data length at +8 and its file offset at +12: for entry
  // 1 these are bytes 22, 30 and 34.
  std::size_t len = u32(6 + 16 * best + 8), off = u32(6 + 16 * best + 12);
  // `off` is tested first so that size - off cannot wrap; adding off and len instead could
  // overflow where size_t has 32 bits.
  if (off > size || len > size - off) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, data + off, len, nullptr);
  // The close comes before `&& ok` so that it runs even after a failed write: a loader must be
  // closed before its last reference goes. A truncated image can also show up as an error just
  // here.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf, so a reference of our own is needed before the loader is released.
  // The caller must unref the result.
  if (pix) g_object_ref(pix);
  g_object_unref(loader);
  return pix;
}

}  // namespace

// Renders the embedded icon at several sizes so that the host can pick one near its panel's size.
// Throws when the icon data cannot be decoded, so callers that must keep their old state should
// call it before they change anything.
std::vector<TrayPixmap> decode_tray_image(TrayImage image) {
  const unsigned char* data = image == TrayImage::default_image ? kTrayDefaultIco : kTrayAlternateIco;
  std::size_t size = image == TrayImage::default_image ? kTrayDefaultIco_size : kTrayAlternateIco_size;
  GdkPixbuf* pix = largest_ico_entry(data, size);
  if (!pix) throw std::runtime_error("SystemTray1.icon not found");
  std::vector<TrayPixmap> out;
  for (int side : {22, 32, 48, 64}) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pix, side, side, GDK_INTERP_BILINEAR);
    // The copy loop below reads four bytes a pixel, so an image without alpha gets an opaque alpha
    // channel first. When there already is one, `rgba` is the same object as `scaled`, and the
    // release further down must not unref it twice.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(scaled) ? scaled : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    TrayPixmap p;
    p.width = side;
    p.height = side;
    p.argb.resize(std::size_t(side) * side * 4);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        // Rows are `stride` bytes apart, which may be more than side * 4 because of padding; the
        // output has no padding. For side 22, pixel x = 3, y = 2 goes to byte (2 * 22 + 3) * 4 =
        // 188.
        const guchar* s = px + y * stride + x * 4;
        unsigned char* d = &p.argb[(std::size_t(y) * side + x) * 4];
        // GdkPixbuf stores R, G, B, A, while the tray protocol wants ARGB in network byte order,
        // alpha first.
        d[0] = s[3], d[1] = s[0], d[2] = s[1], d[3] = s[2];
      }
    }
    if (rgba != scaled) g_object_unref(rgba);
    g_object_unref(scaled);
    out.push_back(std::move(p));
  }
  g_object_unref(pix);
  return out;
}

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Describes the interface to GDBus, which checks incoming calls against it. Names and type strings
// here must agree with what item_property and item_call handle and return.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// The counterpart for the menu object: the argument types here are the ones menu_call unpacks and
// the tuples it replies with.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/><arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 </interface>
</node>)xml";

// One flattened menu entry; dbusmenu ids are their index + 1, 0 is the root.
struct FlatItem {
  // Points into Impl::menu and is null for the root. Any change to that vector leaves it dangling
  // until flatten has run again.
  const TrayMenuItem* item;
  std::vector<int> children;
};

// Splits at each plus sign. For "Ctrl+Shift+T" the parts start at 0, 5 and 11; "Ctrl" becomes
// "Control", the name dbusmenu uses, and the single letter is lowered. The outer array allows for
// several key chords, of which one is given. The result is a floating variant that the builder it
// is added to takes over.
GVariant* shortcut_variant(const std::string& accel) {
  // "Ctrl+Shift+T" -> [["Control", "Shift", "t"]]
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  std::size_t start = 0;
  while (start <= accel.size()) {
    std::size_t plus = accel.find('+', start);
    std::string part = accel.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part == "Ctrl") part = "Control";
    if (part.size() == 1) part[0] = char(g_ascii_tolower(part[0]));
    g_variant_builder_add(&keys, "s", part.c_str());
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  GVariantBuilder outer;
  g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
  return g_variant_builder_end(&outer);
}

}  // namespace

struct SniTrayHost::Impl {
  GDBusConnection* bus = nullptr;
  // 0 means not registered or not owned, which the destructor relies on after a `create` that
  // stopped half way.
  guint item_reg = 0, menu_reg = 0, name_id = 0;
  GDBusNodeInfo* item_info = nullptr;
  GDBusNodeInfo* menu_info = nullptr;
  // Set once the watcher has accepted the item; until then set_image and set_menu refuse and
  // change nothing.
  bool created = false;
  TrayImage image = TrayImage::default_image;
  std::vector<TrayPixmap> pixmaps;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool has_menu = false;
  // Must be rebuilt by flatten after each change to `menu` or `has_menu`.
  std::vector<FlatItem> flat;  // index 0 is the root
  // Sent with each layout and raised by set_menu, so that the host can tell an old layout from a
  // new one.
  guint revision = 1;
  std::function<void(std::string_view)> on_menu;
  std::function<void(const TrayMouseEvent&)> on_icon;

  // The objects are unregistered while the connection is still held, because their callbacks get
  // this Impl as user data. The connection itself is released last.
  ~Impl() {
    if (bus) {
      if (item_reg) g_dbus_connection_unregister_object(bus, item_reg);
      if (menu_reg) g_dbus_connection_unregister_object(bus, menu_reg);
    }
    if (name_id) g_bus_unown_name(name_id);
    if (item_info) g_dbus_node_info_unref(item_info);
    if (menu_info) g_dbus_node_info_unref(menu_info);
    if (bus) g_object_unref(bus);
  }

  // Numbers the entries depth first. A menu of A, B with child C, and D gives A = 1, B = 2, C = 3,
  // D = 4; the root's children are 1, 2, 4 and those of 2 are just 3. Without a menu the root
  // alone remains, so id 0 is valid in either case.
  void flatten() {
    flat.clear();
    flat.push_back({nullptr, {}});
    if (!has_menu) return;
    std::function<void(const std::vector<TrayMenuItem>&, int)> walk = [&](const std::vector<TrayMenuItem>& items, int parent) {
      for (const auto& it : items) {
        int id = int(flat.size());
        flat.push_back({&it, {}});
        // The parent is looked up by index each time, since push_back may move the elements and a
        // kept reference would dangle.
        flat[std::size_t(parent)].children.push_back(id);
        if (!it.children.empty()) walk(it.children, id);
      }
    };
    walk(menu, 0);
  }

  // Builds the dbusmenu properties of one entry as a floating variant. `id` must be below
  // flat.size(); the callers check that. The list of property names a host asks for is not
  // consulted, so the host gets the full set.
  GVariant* item_props(int id) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const TrayMenuItem& it = *flat[std::size_t(id)].item;
      if (it.kind == TrayMenuItem::Kind::separator) {
        g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
      } else {
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(it.text.c_str()));
        g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
        if (it.kind == TrayMenuItem::Kind::submenu)
          g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
        if (!it.accelerator.empty()) g_variant_builder_add(&b, "{sv}", "shortcut", shortcut_variant(it.accelerator));
      }
    }
    return g_variant_builder_end(&b);
  }

  // Builds the entry and its descendants recursively. A depth of 0 gives no children, 1 the direct
  // children, and a negative depth the whole subtree, which is why a negative value is passed on
  // as -1 and not counted down.
  GVariant* layout(int id, int depth) {
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    if (depth != 0 && std::size_t(id) < flat.size()) {
      for (int child : flat[std::size_t(id)].children) {
        g_variant_builder_add(&kids, "v", layout(child, depth < 0 ? -1 : depth - 1));
      }
    }
    // "@a{sv}" takes the finished variant as it is, while the plain "av" consumes the builder, so
    // `kids` must not be used or cleared afterwards.
    return g_variant_new("(i@a{sv}av)", id, item_props(id), &kids);
  }

  GVariant* pixmap_variant() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : pixmaps) {
      // The array is copied into the variant, so a reply still being sent is unaffected when
      // set_image replaces `pixmaps`.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&b);
  }

  // Answers property reads from the current state, so a host that reads again after NewIcon gets
  // the new pixmaps. Null stands for a name not handled here; a new property needs a branch here
  // and an entry in kItemXml.
  GVariant* item_property(const gchar* name) {
    std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string("kestrine-main");
    if (n == "Title") return g_variant_new_string("Kestrine");
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    // An empty icon name leaves the host to use IconPixmap.
    if (n == "IconName") return g_variant_new_string("");
    if (n == "IconPixmap") return pixmap_variant();
    if (n == "ToolTip") {
      GVariantBuilder empty;
      g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
      // The four fields are icon name, icon pixmaps, title and text; the tooltip goes in as the
      // title and the others stay empty.
      return g_variant_new("(sa(iiay)ss)", "", &empty, tooltip.c_str(), "");
    }
    // False tells the host that a left click should call Activate and not just open the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Turns the host's calls into mouse events: Activate is left, SecondaryActivate middle,
  // ContextMenu right. The click position is not passed on. Scroll gets an empty reply and raises
  // no event.
  void item_call(const gchar* method, GVariant* /*params*/, GDBusMethodInvocation* inv) {
    std::string m = method;
    if (m == "Activate") {
      // The host reports a finished left click.
      if (on_icon) on_icon({TrayMouseEvent::Kind::click, MouseButton::left, true});
    } else if (m == "SecondaryActivate") {
      if (on_icon) on_icon({TrayMouseEvent::Kind::click, MouseButton::middle, true});
    } else if (m == "ContextMenu") {
      if (on_icon) on_icon({TrayMouseEvent::Kind::click, MouseButton::right, true});
    }
    // The reply comes after the handler has returned, so a slow `on_icon` keeps the host waiting.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  // Each branch must answer `inv` exactly once, since the reply also gives up the invocation. Ids
  // come from the host and may belong to an earlier layout, so they are checked against `flat`
  // before they are used as an index.
  void menu_call(const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
    std::string m = method;
    if (m == "GetLayout") {
      gint parent = 0, depth = -1;
      g_variant_get_child(params, 0, "i", &parent);
      g_variant_get_child(params, 1, "i", &depth);
      // An id that is no longer known gets the layout of the whole menu from the root.
      if (parent < 0 || std::size_t(parent) >= flat.size()) parent = 0;
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get_child(params, 0, "ai", &ids);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      gint id;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Unknown ids are left out of the answer and do not fail the whole call.
        if (id >= 0 && std::size_t(id) < flat.size()) g_variant_builder_add(&b, "(i@a{sv})", id, item_props(id));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (m == "GetProperty") {
      gint id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* props = item_props(id >= 0 && std::size_t(id) < flat.size() ? id : 0);
      // The lookup returns a reference of its own, so `v` outlives `props`, which is released
      // next. item_props returns a floating variant, hence the ref_sink before the unref.
      GVariant* v = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
      // The reply must hold some variant, so a property the entry lacks is answered with an empty
      // string.
      if (!v) v = g_variant_new_string("");
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
    } else if (m == "Event" || m == "EventGroup") {
      auto fire = [&](gint id, const gchar* event) {
        // Other events such as "hovered" or "opened" need no action. The root, id 0, cannot be
        // clicked and has a null `item`, so it must be turned away before the dereference below.
        if (g_strcmp0(event, "clicked") != 0 || id <= 0 || std::size_t(id) >= flat.size()) return;
        const TrayMenuItem* it = flat[std::size_t(id)].item;
        // Separators and submenus have no action of their own.
        if (it->kind == TrayMenuItem::Kind::text && on_menu) {
          // Copied, because set_menu may replace the menu, and `it` with it, before the idle
          // callback runs.
          std::string item_id = it->id;
          // Run the handler after the reply: "quit" ends the process.
          g_idle_add_full(G_PRIORITY_DEFAULT,
                          [](gpointer d) -> gboolean {
                            auto* pair = static_cast<std::pair<Impl*, std::string>*>(d);
                            // `on_menu` is tested again since set_handlers may have cleared it
                            // after the event was queued.
                            if (pair->first->on_menu) pair->first->on_menu(pair->second);
                            return G_SOURCE_REMOVE;
                          },
                          new std::pair<Impl*, std::string>(this, item_id),
                          [](gpointer d) { delete static_cast<std::pair<Impl*, std::string>*>(d); });
        }
      };
      if (m == "Event") {
        gint id = 0;
        const gchar* event = nullptr;
        g_variant_get_child(params, 0, "i", &id);
        g_variant_get_child(params, 1, "&s", &event);
        fire(id, event);
        g_dbus_method_invocation_return_value(inv, nullptr);
      } else {
        GVariantIter* events = nullptr;
        g_variant_get_child(params, 0, "a(isvu)", &events);
        gint id;
        const gchar* event;
        GVariant* data;
        guint32 ts;
        // "&s" borrows the string from the message, while "v" hands out a new reference to `data`,
        // which has to be released on each turn.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
          fire(id, event);
          g_variant_unref(data);
        }
        g_variant_iter_free(events);
        GVariantBuilder errs;
        g_variant_builder_init(&errs, G_VARIANT_TYPE("ai"));
        g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errs));
      }
    } else if (m == "AboutToShow") {
      // No update is needed before showing: the menu is not built on demand, and changes are
      // announced by LayoutUpdated.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariantBuilder a, b;
      g_variant_builder_init(&a, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
      // Two empty arrays: no entry needs an update and no id is reported as wrong.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &a, &b));
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    }
  }

  GVariant* menu_property(const gchar* name) {
    std::string n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  void emit(const char* path, const char* iface, const char* signal, GVariant* params) {
    // A null destination sends the signal to whoever listens. Floating `params` are taken over by
    // the call.
    if (bus) g_dbus_connection_emit_signal(bus, nullptr, path, iface, signal, params, nullptr);
  }
};

SniTrayHost::SniTrayHost() : impl_(std::make_unique<Impl>()) {}
SniTrayHost::~SniTrayHost() = default;

void SniTrayHost::set_handlers(std::function<void(std::string_view)> on_menu,
                               std::function<void(const TrayMouseEvent&)> on_icon) {
  impl_->on_menu = std::move(on_menu);
  impl_->on_icon = std::move(on_icon);
}

// Returns false when there is no session bus, an object path cannot be registered or the watcher
// does not accept the item; what was set up by then stays in Impl until its destructor. Throws
// when the icon cannot be decoded, which happens before the bus is touched.
bool SniTrayHost::create(TrayImage image, const std::vector<TrayMenuItem>& menu, std::string_view tooltip) {
  Impl& s = *impl_;
  s.image = image;
  s.pixmaps = decode_tray_image(image);
  s.tooltip = std::string(tooltip);
  s.menu = menu;
  s.has_menu = true;
  // Runs after `menu` has been copied, since the entries in `flat` point into that copy and not
  // into the caller's vector.
  s.flatten();

  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!s.bus) return false;
  s.item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  s.menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  static const GDBusInterfaceVTable item_vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
         GDBusMethodInvocation* inv, gpointer d) { static_cast<Impl*>(d)->item_call(method, params, inv); },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**, gpointer d) {
        return static_cast<Impl*>(d)->item_property(prop);
      },
      nullptr,
      {}};
  static const GDBusInterfaceVTable menu_vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
         GDBusMethodInvocation* inv, gpointer d) { static_cast<Impl*>(d)->menu_call(method, params, inv); },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**, gpointer d) {
        return static_cast<Impl*>(d)->menu_property(prop);
      },
      nullptr,
      {}};
  // Both objects are exported before the watcher hears of the item, because a host may read the
  // properties as soon as it is told.
  s.item_reg = g_dbus_connection_register_object(s.bus, kItemPath, s.item_info->interfaces[0], &item_vtable, &s,
                                                 nullptr, nullptr);
  s.menu_reg = g_dbus_connection_register_object(s.bus, kMenuPath, s.menu_info->interfaces[0], &menu_vtable, &s,
                                                 nullptr, nullptr);
  if (!s.item_reg || !s.menu_reg) return false;
  // The process id keeps the names of several running programs apart; process 4321 gets
  // org.kde.StatusNotifierItem-4321-1.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  s.name_id = g_bus_own_name_on_connection(s.bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
  // Blocks for at most 2000 ms, so a watcher that hangs cannot hold up the caller for longer.
  GVariant* reply = g_dbus_connection_call_sync(
      s.bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
      "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  if (!reply) return false;  // no tray host
  g_variant_unref(reply);
  s.created = true;
  return true;
}

bool SniTrayHost::exists() { return impl_->created; }

bool SniTrayHost::set_image(TrayImage image) {
  if (!impl_->created) return false;
  // Decoded before anything else changes: if it throws, `image` and `pixmaps` still belong
  // together.
  impl_->pixmaps = decode_tray_image(image);
  impl_->image = image;
  // The signal carries no data; the host answers it by reading IconPixmap again.
  impl_->emit(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
  return true;
}

// Null takes the menu away: `has_menu` turns false and flatten leaves the bare root, though the
// old entries stay stored in `menu`.
bool SniTrayHost::set_menu(const std::vector<TrayMenuItem>* menu) {
  if (!impl_->created) return false;
  impl_->has_menu = menu != nullptr;
  if (menu) impl_->menu = *menu;
  impl_->flatten();
  impl_->revision++;
  // Raised before it is sent, the revision matches what the next GetLayout returns. Parent 0 marks
  // the whole tree as changed, which is needed because flatten may have given the ids to other
  // entries.
  impl_->emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", impl_->revision, 0));
  return true;
}

}  // namespace kestrine::desktop
