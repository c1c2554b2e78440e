/*
 * Shows real GTK dialogs on a virtual display and drives them as a user would. A test first
 * registers a callback for a window caption, then calls a modal show function; while that call
 * blocks, the callback inspects or fills in the controls and closes the window, and the test then
 * checks the returned code and the settings. Two helpers return lists of faults, empty when
 * nothing is wrong, one from the drawn image and one from the text that masked entries display.
 * The last test loads the set-up library itself and asks its entry point for a host.
 */
#include <cairo.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/win_config/auth_dialog.h"
#include "driver/win_config/dialog_descriptions.h"
#include "driver/win_config/dialog_host_entry.h"
#include "driver/win_config/dsn_setup_dialog.h"
#include "driver/win_config/option_dialogs.h"
#include "driver/win_config/passcode_dialog.h"
#include "driver/win_config/show_dialog.h"
#include "driver/win_config/test_dialog.h"
#include "gtk_test_driving.h"
#include "setup-gtk/gtk_dialog_host.h"

namespace quarlo::testing {
namespace {

::testing::Environment* const kGtkDisplay = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

// A function-local static is built on first use, so it is ready whenever a host reports a line. It
// is never emptied, so a test should look at the newest entry only.
std::vector<std::string>& HostLines() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordHostLine(const char* line) { HostLines().emplace_back(line); }

// A non-null handle that points at no real window; dialogs have to open with it as owner without
// following the pointer.
SQLHWND ApplicationWindow() { return reinterpret_cast<SQLHWND>(static_cast<uintptr_t>(0x5eed)); }

class GtkHostTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDialogHost(&host_); }
  // Runs before the fixture's members are destroyed, so the installed pointer never outlives
  // host_.
  void TearDown() override { InstallDialogHost(nullptr); }

  GtkDialogHost host_{RecordHostLine};
  DsnConfigContext context_;
};

// The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
// pixels. In cairo's RGB24 format the top 8 bits of a pixel are unused, and the mask keeps them
// out of comparisons.
uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  const unsigned char* row =
      cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xffffffU;
}

// Draws the window into a PNG of the build tree and names every visible control whose box is
// plain background, lies outside the window or covers another (group boxes frame others).
std::vector<std::string> ScreenshotFaults(GtkWidget* window, const std::string& name) {
  std::vector<std::string> faults;
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixel data is read directly, as PixelAt does.
  cairo_surface_flush(surface);
  g_mkdir_with_parents(QUARLO_SCREENSHOT_DIR, 0755);
  cairo_surface_write_to_png(surface, (std::string(QUARLO_SCREENSHOT_DIR) + "/" + name + ".png").c_str());
  // Takes the pixel near the top left corner as the plain background, which relies on no control
  // being drawn there.
  const uint32_t background = PixelAt(surface, 1, 1);
  struct Box {
    int id;
    GdkRectangle area;
    bool frame;
  };
  std::vector<Box> boxes;
  for (const auto& [id, widget] : DialogControls(window)) {
    if (!gtk_widget_get_visible(widget)) continue;
    Box box{id, {0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)},
            GTK_IS_FRAME(widget) != FALSE};
    // An allocation's own origin is not relative to the window, so the widget's point (0, 0) is
    // translated into window coordinates, the same ones the image uses.
    gtk_widget_translate_coordinates(widget, window, 0, 0, &box.area.x, &box.area.y);
    if (box.area.x < 0 || box.area.y < 0 || box.area.x + box.area.width > width ||
        box.area.y + box.area.height > height) {
      faults.push_back(std::to_string(id) + " outside");
      // Skipping the rest is necessary: the pixel scan below would read beyond the image for a box
      // that sticks out.
      continue;
    }
    bool drawn = false;
    // Both loops stop at the first pixel that differs from the background; one is enough to count
    // as drawn.
    for (int y = box.area.y; y < box.area.y + box.area.height && !drawn; ++y) {
      for (int x = box.area.x; x < box.area.x + box.area.width && !drawn; ++x) {
        drawn = PixelAt(surface, x, y) != background;
      }
    }
    if (!drawn) faults.push_back(std::to_string(id) + " not drawn");
    // Compares only with the boxes already collected, so a pair is reported once, as
    // "later/earlier". Boxes that merely touch pass: one at x 0 with width 10 and one starting at
    // x 10 share no area. Frames are exempt on either side because they are meant to surround
    // other controls.
    for (const Box& other : boxes) {
      if (!box.frame && !other.frame && gdk_rectangle_intersect(&box.area, &other.area, nullptr)) {
        faults.push_back(std::to_string(id) + "/" + std::to_string(other.id));
      }
    }
    boxes.push_back(box);
  }
  cairo_surface_destroy(surface);
  // Without this, a window with no usable control would return an empty list and pass.
  if (boxes.empty()) faults.push_back("no control shown");
  return faults;
}

// Types a text into every visible masked edit and names those whose drawn text shows it.
std::vector<std::string> MaskedFaults(GtkWidget* window) {
  std::vector<std::string> faults;
  for (const auto& [id, widget] : DialogControls(window)) {
    if (!gtk_widget_get_visible(widget) || !GTK_IS_ENTRY(widget) ||
        gtk_entry_get_visibility(GTK_ENTRY(widget))) {
      continue;
    }
    // The layout holds the text as displayed, so a masked entry should yield substitute characters
    // there; finding "secret" means that the input is readable on screen.
    gtk_entry_set_text(GTK_ENTRY(widget), "plain-secret");
    Redrawn(window);
    const std::string drawn = pango_layout_get_text(gtk_entry_get_layout(GTK_ENTRY(widget)));
    if (drawn.find("secret") != std::string::npos) faults.push_back(std::to_string(id));
  }
  return faults;
}

TEST_F(GtkHostTest, EveryDialogIsDrawnFromItsDescription) {
  struct Case {
    std::string name;
    int dialog;
    std::string authentication_type;
    std::function<std::unique_ptr<DialogProcedure>(DsnConfigContext&)> make;
    // How many masked entries must be visible. A password field that loses its masking lowers the
    // count, which MaskedFaults alone would miss because it skips unmasked entries.
    size_t masked;
  };
  const auto setup = [](DsnConfigContext& c) { return std::make_unique<DsnSetupDialog>(c); };
  const auto auth = [](DsnConfigContext& c) { return std::make_unique<AuthDialog>(c); };
  // Dialog 103 appears several times because the authentication type decides which of its fields
  // are visible; each variant gets its own screenshot name and masked count.
  const std::vector<Case> cases = {
      {"101-setup", 101, "", setup, 0},
      {"102-test", 102, "", [](DsnConfigContext& c) { return std::make_unique<TestDialog>(c); }, 0},
      {"103-iam", 103, "IAM Credentials", auth, 2},
      {"103-okta", 103, "Okta", auth, 1},
      {"103-azure", 103, "AzureAD", auth, 2},
      {"103-jwt-tip", 103, "JWT_TIP", auth, 2},
      {"103-browser-sso-oidc", 103, "BrowserSSOOIDC", auth, 1},
      {"104-logging", 104, "", [](DsnConfigContext& c) { return std::make_unique<LoggingDialog>(c); }, 0},
      {"105-advanced", 105, "", [](DsnConfigContext& c) { return std::make_unique<AdvancedDialog>(c); }, 0},
      {"106-proxy", 106, "", [](DsnConfigContext& c) { return std::make_unique<ProxyDialog>(c); }, 1},
      {"107-endpoints", 107, "", [](DsnConfigContext& c) { return std::make_unique<EndpointDialog>(c); }, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    DsnConfigContext context;
    // The connection test fails before it sends anything.
    context.settings.Set("ZylRegion", "");
    context.settings.Set("UseProxy", "1");
    if (!test.authentication_type.empty())
      context.settings.Set("AuthenticationType", test.authentication_type);
    std::unique_ptr<DialogProcedure> procedure = test.make(context);
    size_t masked = 0;
    // Has to be registered before ShowDialog, which does not return until the window closes. The
    // captured locals are still alive then, because the callback runs inside that call.
    WhenShown(FindDialogDescription(test.dialog)->caption, [&](GtkWidget* window) {
      EXPECT_EQ(ScreenshotFaults(window, test.name), std::vector<std::string>());
      for (const auto& [id, widget] : DialogControls(window)) {
        masked += gtk_widget_get_visible(widget) && GTK_IS_ENTRY(widget) &&
                  !gtk_entry_get_visibility(GTK_ENTRY(widget));
      }
      EXPECT_EQ(MaskedFaults(window), std::vector<std::string>());
      PressEscape(window);
    });
    EXPECT_EQ(ShowDialog(test.dialog, ApplicationWindow(), nullptr, *procedure), kDialogCancel);
    EXPECT_EQ(masked, test.masked);
    // Cancel kept every typed secret out of the settings.
    EXPECT_EQ(context.settings.GetValue("PWD"), "");
  }
  // Handled outside the table because this procedure is built on a string, not on a
  // DsnConfigContext.
  std::string passcode = "unset";
  PasscodeDialog procedure(passcode);
  WhenShown("One-time Passcode", [](GtkWidget* window) {
    EXPECT_EQ(ScreenshotFaults(window, "108-passcode"), std::vector<std::string>());
    PressEscape(window);
  });
  EXPECT_EQ(ShowDialog(108, nullptr, nullptr, procedure), kDialogCancel);
}

TEST_F(GtkHostTest, NotificationsReachTheLogicAndStatesAreReadAgain) {
  context_.settings.Set("ZylRegion", "eu-west-1");
  DsnSetupDialog setup(context_);
  std::string shown_description;
  WhenShown("Veltro Quarlo ODBC Configuration", [&](GtkWidget* window) {
    GtkWidget* ok = FindControl(window, kDialogOk);
    GtkWidget* kms_key = FindControl(window, 1017);
    EXPECT_FALSE(gtk_widget_get_sensitive(ok));  // no name yet
    TypeInto(window, 1001, "web");
    EXPECT_TRUE(gtk_widget_get_sensitive(ok));
    // Field 1005 holds the region, as the ZylRegion check below confirms. Emptying it disables OK
    // even though a name has been entered, so both are required.
    TypeInto(window, 1005, "");
    EXPECT_FALSE(gtk_widget_get_sensitive(ok));
    EXPECT_FALSE(gtk_widget_get_sensitive(FindControl(window, 1024)));
    TypeInto(window, 1005, "eu-central-1");
    EXPECT_TRUE(gtk_widget_get_sensitive(ok));
    // A chosen item and a typed option both reach the key field's rule.
    GtkComboBox* option = GTK_COMBO_BOX(FindControl(window, 1015));
    gtk_combo_box_set_active(option, 2);  // SSE_KMS
    EXPECT_TRUE(gtk_widget_get_sensitive(kms_key));
    gtk_combo_box_set_active(option, 1);  // SSE_BRELK
    EXPECT_FALSE(gtk_widget_get_sensitive(kms_key));
    TypeInto(window, 1015, "CSE_KMS");
    EXPECT_TRUE(gtk_widget_get_sensitive(kms_key));
    // The edits refuse what the dialog could not hand over whole, counted in bytes.
    TypeInto(window, 1011, std::string(5000, 'w'));
    std::string umlauts;
    // Each character takes two bytes in UTF-8, 6,000 in total. With room for 4,095 bytes, 2,047
    // characters fit and use 4,094; the odd byte stays free instead of holding half a character.
    for (int i = 0; i < 3000; ++i) umlauts += "\xc3\xbc";
    TypeInto(window, 1003, umlauts);
    // Read before OK closes the window, to compare the text on display with the stored setting
    // later: nothing may be cut silently in between.
    shown_description = gtk_entry_get_text(EntryOf(window, 1003));
    Click(window, kDialogOk);
  });
  ASSERT_EQ(ShowDialog(101, ApplicationWindow(), nullptr, setup), kDialogOk);
  EXPECT_EQ(context_.settings.GetValue("DSN"), "web");
  EXPECT_EQ(context_.settings.GetValue("ZylRegion"), "eu-central-1");
  EXPECT_EQ(context_.settings.GetValue("BrelkOutputEncOption"), "CSE_KMS");
  // One byte per character here, so the 5,000 typed are cut at exactly 4,095.
  EXPECT_EQ(context_.settings.GetValue("Workgroup"), std::string(4095, 'w'));
  EXPECT_EQ(shown_description.size(), 4094u);  // 2,047 whole characters
  EXPECT_EQ(context_.settings.GetValue("Description"), shown_description);

  // The kind's fields are shown and hidden as the selection changes; the close box cancels.
  AuthDialog auth(context_);
  WhenShown("Authentication Options", [](GtkWidget* window) {
    GtkWidget* idp_host = FindControl(window, 1084);
    EXPECT_FALSE(gtk_widget_get_visible(idp_host));
    gtk_combo_box_set_active(GTK_COMBO_BOX(FindControl(window, 1072)), 7);  // Okta
    EXPECT_TRUE(gtk_widget_get_visible(idp_host));
    EXPECT_TRUE(gtk_widget_get_visible(FindControl(window, 1085)));  // its label
    // Going back to the first kind must hide the field again, so visibility follows every change
    // and not just the first.
    gtk_combo_box_set_active(GTK_COMBO_BOX(FindControl(window, 1072)), 0);
    EXPECT_FALSE(gtk_widget_get_visible(idp_host));
    gtk_window_close(GTK_WINDOW(window));
  });
  EXPECT_EQ(ShowDialog(103, ApplicationWindow(), nullptr, auth), kDialogCancel);
}

TEST_F(GtkHostTest, PasscodeIsEnteredAsTypedOnACentredWindow) {
  WhenShown("One-time Passcode", [](GtkWidget* window) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    // The display is taken to be 1600 by 1200. A window 400 wide belongs at x = (1600 - 400) / 2 =
    // 600; the tolerance of 1 absorbs rounding.
    EXPECT_NEAR(x, (1600 - gtk_widget_get_allocated_width(window)) / 2, 1);
    EXPECT_NEAR(y, (1200 - gtk_widget_get_allocated_height(window)) / 2, 1);
    // The spaces at both ends and in the middle must come back unchanged, so the passcode is not
    // trimmed.
    TypeInto(window, 1138, "  12 34  ");
    gtk_widget_activate(FindControl(window, 1138));  // the Enter key: the default button
  });
  EXPECT_EQ(ShowPasscodeDialog(), "  12 34  ");
  WhenShown("One-time Passcode", [](GtkWidget* window) {
    TypeInto(window, 1138, "99");
    gtk_window_close(GTK_WINDOW(window));
  });
  // Closing the window discards the "99" already typed; the caller sees an empty string.
  EXPECT_EQ(ShowPasscodeDialog(), "");
}

class GtkHostThreadTest : public GtkHostTest {};

TEST_F(GtkHostThreadTest, OnlyTheThreadThatStartedTheToolkitShowsDialogs) {
  std::string passcode;
  PasscodeDialog procedure(passcode);
  // Shows one dialog from this thread first, so the toolkit is already in use here when the other
  // thread tries.
  WhenShown("One-time Passcode", [](GtkWidget* window) { PressEscape(window); });
  ASSERT_EQ(ShowDialog(108, nullptr, nullptr, procedure), kDialogCancel);
  int elsewhere = 0;
  std::thread other([&] {
    Form form = BuildForm(*FindDialogDescription(108));
    // Calls the host directly with a form of its own, bypassing ShowDialog. The result and any
    // recorded line are read only after the join, so the unlocked variables are not accessed by
    // two threads at once.
    elsewhere = host_.RunModal(nullptr, nullptr, form, procedure);
  });
  other.join();
  EXPECT_EQ(elsewhere, kDialogCannotShow);
  ASSERT_FALSE(HostLines().empty());
  // Earlier tests may have left lines in the shared list, so only the newest is examined; it has
  // to give the thread as the reason.
  EXPECT_NE(HostLines().back().find("thread"), std::string::npos) << HostLines().back();
}

TEST(SetupLibraryEntryTest, OnlyItsOwnVersionIsServed) {
  // RTLD_NOW makes an unresolved symbol fail right here, with dlerror naming it, instead of at a
  // later call. RTLD_LOCAL keeps the library's symbols out of the global scope, so the entry point
  // is looked up through this handle.
  void* library = dlopen(QUARLO_SETUP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto entry = reinterpret_cast<QuarloSetupDialogHostFunction>(dlsym(library, kDialogHostEntryName));
  ASSERT_NE(entry, nullptr);
  // A caller built for the next interface version gets null, not a host whose layout it might
  // misread; the matching number gets a host.
  EXPECT_EQ(entry(kDialogHostInterfaceVersion + 1, RecordHostLine), nullptr);
  EXPECT_NE(entry(kDialogHostInterfaceVersion, RecordHostLine), nullptr);
}

}  // namespace
}  // namespace quarlo::testing
