#pragma once
// What the GTK cases share: a virtual X display of the case's own (Xvfb picks a free number and
// says so when it is ready), and a user made of toolkit calls that acts on a dialog window once it
// has been drawn.

#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quarlo::testing {

// An Xvfb of this process, started before the first case and stopped after the last one.
class VirtualDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string fd = std::to_string(ready[1]);
    std::vector<std::string> arguments = {"Xvfb",      "-displayfd", fd,        "-screen",
                                          "0",         "1600x1200x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The server ends with this process however it ends, and holds none of its output pipes
      // (a runner waits for those to close).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int quiet = open("/dev/null", O_RDWR);
      for (const int fd : {0, 1, 2}) dup2(quiet, fd);
      close(ready[0]);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(ready[1]);
    // Xvfb writes the display number once it accepts connections: a generous ceiling, no sleep.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&wait, 1, 60000) == 1) {
      char chunk[16];
      const ssize_t got = read(ready[0], chunk, sizeof chunk);
      if (got <= 0) break;
      number.append(chunk, static_cast<size_t>(got));
    }
    close(ready[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
    number.erase(number.find('\n'));
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

inline GtkWidget* FindControl(GtkWidget* root, int id) {
  const std::string name = "control-" + std::to_string(id);
  if (name == gtk_widget_get_name(root)) return root;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(root)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
      found = FindControl(GTK_WIDGET(child->data), id);
    }
    g_list_free(children);
  }
  return found;
}

// The controls of a dialog window: the children of its layout, with their ids.
inline std::vector<std::pair<int, GtkWidget*>> DialogControls(GtkWidget* window) {
  std::vector<std::pair<int, GtkWidget*>> controls;
  GtkWidget* layout = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(layout));
  for (GList* child = children; child != nullptr; child = child->next) {
    const std::string name = gtk_widget_get_name(GTK_WIDGET(child->data));
    if (name.rfind("control-", 0) == 0) {
      controls.emplace_back(std::stoi(name.substr(8)), GTK_WIDGET(child->data));
    }
  }
  g_list_free(children);
  return controls;
}

inline GtkEntry* EntryOf(GtkWidget* window, int id) {
  GtkWidget* control = FindControl(window, id);
  if (control != nullptr && GTK_IS_COMBO_BOX(control)) control = gtk_bin_get_child(GTK_BIN(control));
  return control != nullptr && GTK_IS_ENTRY(control) ? GTK_ENTRY(control) : nullptr;
}

inline void TypeInto(GtkWidget* window, int id, const std::string& text) {
  GtkEntry* entry = EntryOf(window, id);
  ASSERT_NE(entry, nullptr) << id;
  gtk_entry_set_text(entry, text.c_str());
}

inline void Click(GtkWidget* window, int id) {
  GtkWidget* button = FindControl(window, id);
  ASSERT_TRUE(button != nullptr && GTK_IS_BUTTON(button)) << id;
  gtk_button_clicked(GTK_BUTTON(button));
}

inline void PressEscape(GtkWidget* window) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.keyval = GDK_KEY_Escape;
  event->key.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_widget_event(window, event);
  gdk_event_free(event);
}

// Plays `steps` on the next window titled `title` once it is shown and drawn, from a timer of
// the main loop the dialog runs; a window that never comes fails the case after a generous
// ceiling and closes every window, so nothing is left waiting.
inline void WhenShown(const std::string& title, std::function<void(GtkWidget*)> steps) {
  struct Pending {
    std::string title;
    std::function<void(GtkWidget*)> steps;
    gint64 deadline;
  };
  auto* pending = new Pending{title, std::move(steps), g_get_monotonic_time() + 60 * G_USEC_PER_SEC};
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* waiting = static_cast<Pending*>(data);
        GtkWidget* shown = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* at = windows; at != nullptr; at = at->next) {
          GtkWidget* window = GTK_WIDGET(at->data);
          const char* title = gtk_window_get_title(GTK_WINDOW(window));
          if (title != nullptr && waiting->title == title && gtk_widget_get_mapped(window))
            shown = window;
        }
        if (shown == nullptr && g_get_monotonic_time() > waiting->deadline) {
          ADD_FAILURE() << "no window \"" << waiting->title << "\" came";
          for (GList* at = windows; at != nullptr; at = at->next)
            gtk_window_close(GTK_WINDOW(at->data));
        }
        g_list_free(windows);
        if (shown == nullptr && g_get_monotonic_time() <= waiting->deadline) return G_SOURCE_CONTINUE;
        if (shown != nullptr) {
          gtk_test_widget_wait_for_draw(shown);
          waiting->steps(shown);
        }
        delete waiting;
        return G_SOURCE_REMOVE;
      },
      pending);
}

// After a change: the layout and drawing it causes are done.
inline void Redrawn(GtkWidget* window) { gtk_test_widget_wait_for_draw(window); }

}  // namespace quarlo::testing
