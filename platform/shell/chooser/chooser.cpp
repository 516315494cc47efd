// lumetra.chooser: the desktop's own dialogs (GTK's), in a process of their own so that GTK never
// loads into the program that asks: the file or folder chooser for GetOpenFileNameW and
// SHBrowseForFolderW, and the message box for MessageBoxW, on the X11 display. The layer reads
// the answer from its standard output, every field ended by a null byte: for a chooser "ok", then
// each chosen path, or "cancel" when nothing was chosen; for a message box "answer" and the
// number of the button pressed.
//
// usage: lumetra.chooser (--files | --folder) [--multiple] [--title TEXT] [--start FOLDER]
//        [--filter NAME PATTERNS]... [--filter-index N] [--parent XID]
//        lumetra.chooser --message --text TEXT [--title TEXT] [--icon error|question|warning|information]
//        --button ID LABEL... [--default ID] [--cancel ID] [--topmost] [--parent XID]
// PATTERNS are "*.mp3;*.wma", matched without case as the layer's own dialog matches them. A
// message box's LABEL carries its mnemonic after "_"; the box answers the --cancel button's ID
// to Escape and to the window manager's close, which it refuses without one.
//
// The dialog is transient for the parent, centred over it inside the work area of its monitor
// and sized to fit there, and it takes the keyboard when it is shown, with or without a window
// manager. The helper ends as soon as its caller has gone (its end of the answer closed).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <fnmatch.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Filter {
  std::string name;
  std::vector<std::string> patterns;
};

struct Button {
  int id = 0;
  std::string label;
};

struct Request {
  bool message = false;
  bool folder = false, multiple = false;
  std::string title, start, text, icon;
  std::vector<Filter> filters;
  int filterIndex = 1;
  std::vector<Button> buttons;
  int defaultId = 0, cancelId = 0;
  bool topmost = false;
  unsigned long parent = 0;
};

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool Parse(int argc, char** argv, Request& request) {
  bool mode = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--files" || a == "--folder") {
      request.folder = a == "--folder";
      mode = true;
    } else if (a == "--message") {
      request.message = true;
      mode = true;
    } else if (a == "--multiple") {
      request.multiple = true;
    } else if (a == "--title" && more) {
      request.title = argv[++i];
    } else if (a == "--start" && more) {
      request.start = argv[++i];
    } else if (a == "--filter" && i + 2 < argc) {
      Filter f;
      f.name = argv[++i];
      f.patterns = Split(argv[++i]);
      request.filters.push_back(f);
    } else if (a == "--filter-index" && more) {
      request.filterIndex = std::atoi(argv[++i]);
    } else if (a == "--text" && more) {
      request.text = argv[++i];
    } else if (a == "--icon" && more) {
      request.icon = argv[++i];
    } else if (a == "--button" && i + 2 < argc) {
      Button b;
      b.id = std::atoi(argv[++i]);
      b.label = argv[++i];
      if (b.id <= 0) return false;
      request.buttons.push_back(b);
    } else if (a == "--default" && more) {
      request.defaultId = std::atoi(argv[++i]);
    } else if (a == "--cancel" && more) {
      request.cancelId = std::atoi(argv[++i]);
    } else if (a == "--topmost") {
      request.topmost = true;
    } else if (a == "--parent" && more) {
      request.parent = std::strtoul(argv[++i], nullptr, 0);
    } else {
      return false;
    }
  }
  return mode && (!request.message || !request.buttons.empty());
}

gboolean MatchesFilter(const GtkFileFilterInfo* info, gpointer data) {
  const auto* filter = static_cast<const Filter*>(data);
  if (!info->display_name) return FALSE;
  for (const std::string& pattern : filter->patterns)
    if (pattern == "*.*" || pattern == "*" || fnmatch(pattern.c_str(), info->display_name, FNM_CASEFOLD) == 0)
      return TRUE;
  return FALSE;
}

void Write(const std::string& out) {
  for (size_t done = 0; done < out.size();) {
    ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void Answer(const std::vector<std::string>& paths) {
  std::string out = paths.empty() ? std::string("cancel") : std::string("ok");
  out.push_back('\0');
  for (const std::string& path : paths) {
    out += path;
    out.push_back('\0');
  }
  Write(out);
}

// ---- placing and focusing --------------------------------------------------------------------

struct Placement {
  GdkRectangle owner{0, 0, 0, 0};  // on the screen; empty without one
  GdkRectangle work{0, 0, 0, 0};   // the work area of the owner's monitor (else the primary's)
};

Placement Place(GtkWidget* dialog, unsigned long parent) {
  Placement place;
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* owner = nullptr;
  if (parent && GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_error_trap_push(display);
    owner = gdk_x11_window_foreign_new_for_display(display, parent);
    if (owner) {
      // modal for the caller's window: the window manager keeps the dialog above it
      gdk_window_set_transient_for(gtk_widget_get_window(dialog), owner);
      // a frame the window manager put round it counts too
      gdk_window_get_frame_extents(owner, &place.owner);
      if (place.owner.width <= 1 || place.owner.height <= 1) {
        gdk_window_get_origin(owner, &place.owner.x, &place.owner.y);
        place.owner.width = gdk_window_get_width(owner);
        place.owner.height = gdk_window_get_height(owner);
      }
    }
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  GdkMonitor* monitor = owner ? gdk_display_get_monitor_at_window(display, owner) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &place.work);
  if (owner) g_object_unref(owner);
  return place;
}

// Centred over the owner (else the work area), inside the work area with room for a frame the
// window manager puts round it, at most its size.
void Position(GtkWindow* window, const Placement& place, int width, int height) {
  GdkRectangle work = place.work;
  if (work.width <= 0 || work.height <= 0) return;
  const int frame = 32;
  if (work.width > 4 * frame && work.height > 4 * frame) {
    work.x += frame;
    work.y += frame;
    work.width -= 2 * frame;
    work.height -= 2 * frame;
  }
  width = std::min(width, work.width);
  height = std::min(height, work.height);
  const GdkRectangle& over = place.owner.width > 0 ? place.owner : work;
  int x = over.x + (over.width - width) / 2, y = over.y + (over.height - height) / 2;
  x = std::clamp(x, work.x, work.x + work.width - width);
  y = std::clamp(y, work.y, work.y + work.height - height);
  gtk_window_move(window, x, y);
}

// Whether a window manager runs that hands the keyboard on when asked.
bool WindowManaged(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  return GDK_IS_X11_SCREEN(screen) &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

// Shown, the dialog takes the keyboard: through the window manager, else itself (nobody else
// would give it).
gboolean TakeKeyboard(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return FALSE;
  if (WindowManaged(widget)) {
    gtk_window_present_with_time(GTK_WINDOW(widget), gdk_x11_get_server_time(window));
  } else {
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  return FALSE;
}

// ---- the chooser -----------------------------------------------------------------------------

struct Fit {
  Placement place;
  int width = 0, height = 0;
};

void Refit(GtkWidget* widget, gpointer data) {
  const Fit* fit = static_cast<const Fit*>(data);
  gtk_window_resize(GTK_WINDOW(widget), fit->width, fit->height);
  Position(GTK_WINDOW(widget), fit->place, fit->width, fit->height);
}

int RunChooser(const Request& request) {
  GtkFileChooserAction action = request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  request.folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.folder);
  if (!request.start.empty()) gtk_file_chooser_set_current_folder(chooser, request.start.c_str());
  std::vector<Filter> filters = request.filters;
  for (size_t i = 0; i < filters.size(); ++i) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filters[i].name.c_str());
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, MatchesFilter, &filters[i], nullptr);
    gtk_file_chooser_add_filter(chooser, filter);
    if (static_cast<int>(i) + 1 == request.filterIndex || (i == 0 && request.filterIndex <= 0))
      gtk_file_chooser_set_filter(chooser, filter);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_realize(dialog);
  Placement place = Place(dialog, request.parent);
  // a size that fits the work area with room to spare, the size GTK would pick when it fits
  int width = 780, height = 560;
  if (place.work.width > 0) {
    width = std::min(width, place.work.width * 9 / 10);
    height = std::min(height, place.work.height * 9 / 10);
  }
  gtk_window_set_default_size(GTK_WINDOW(dialog), width, height);
  Position(GTK_WINDOW(dialog), place, width, height);
  // the chooser sizes itself from its font when it is mapped: the size and place that fit win
  static Fit fit;
  fit = Fit{place, width, height};
  g_signal_connect(dialog, "map", G_CALLBACK(Refit), &fit);
  g_signal_connect(dialog, "map-event", G_CALLBACK(TakeKeyboard), nullptr);
  std::vector<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      chosen.push_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  Answer(chosen);
  return 0;
}

// ---- the message box -------------------------------------------------------------------------

struct Box {
  const Request* request;
  GtkWidget* dialog;
};

// Escape and the window manager's close answer the cancel button; without one they do nothing.
gboolean Closing(GtkWidget*, GdkEvent*, gpointer data) {
  const Box* box = static_cast<const Box*>(data);
  if (box->request->cancelId) gtk_dialog_response(GTK_DIALOG(box->dialog), box->request->cancelId);
  return TRUE;
}

// A button's mnemonic letter works without Alt, as in a message box it does.
gboolean Mnemonic(GtkWidget*, GdkEventKey* key, gpointer data) {
  const Box* box = static_cast<const Box*>(data);
  if (key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_lower(key->keyval));
  if (c == 0 || c > 127) return FALSE;
  for (const Button& b : box->request->buttons) {
    size_t at = b.label.find('_');
    if (at == std::string::npos || at + 1 >= b.label.size()) continue;
    if (std::tolower(static_cast<unsigned char>(b.label[at + 1])) == int(c)) {
      gtk_dialog_response(GTK_DIALOG(box->dialog), b.id);
      return TRUE;
    }
  }
  return FALSE;
}

int RunMessage(const Request& request) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  if (request.icon == "error") type = GTK_MESSAGE_ERROR;
  if (request.icon == "question") type = GTK_MESSAGE_QUESTION;
  if (request.icon == "warning") type = GTK_MESSAGE_WARNING;
  if (request.icon == "information") type = GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", request.text.c_str());
  // the kind's icon beside the text, as the box of the system shows it
  const char* iconName = type == GTK_MESSAGE_ERROR      ? "dialog-error"
                         : type == GTK_MESSAGE_QUESTION ? "dialog-question"
                         : type == GTK_MESSAGE_WARNING  ? "dialog-warning"
                         : type == GTK_MESSAGE_INFO     ? "dialog-information"
                                                        : nullptr;
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GtkWidget* row = area ? gtk_widget_get_parent(area) : nullptr;
  if (iconName && row && GTK_IS_BOX(row)) {
    GtkWidget* image = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(row), image, 0);
    gtk_widget_show(image);
  }
  Box box{&request, dialog};
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(dialog), request.cancelId != 0);
  if (request.topmost) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  GtkWidget* focus = nullptr;
  for (const Button& b : request.buttons) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), b.label.c_str(), b.id);
    if (b.id == request.defaultId) focus = button;
  }
  if (!focus) focus = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), request.buttons.front().id);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                  request.defaultId ? request.defaultId : request.buttons.front().id);
  // Escape comes as a close too (GTK's dialog turns it into one)
  g_signal_connect(dialog, "delete-event", G_CALLBACK(Closing), &box);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(Mnemonic), &box);
  gtk_widget_realize(dialog);
  gtk_widget_grab_focus(focus);
  Placement place = Place(dialog, request.parent);
  GtkRequisition size;
  gtk_widget_get_preferred_size(dialog, nullptr, &size);
  Position(GTK_WINDOW(dialog), place, size.width, size.height);
  g_signal_connect(dialog, "map-event", G_CALLBACK(TakeKeyboard), nullptr);
  int answer = 0;
  for (;;) {
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_NONE) break;  // the dialog went
    bool offered = false;
    for (const Button& b : request.buttons) offered = offered || b.id == response;
    if (offered) {
      answer = response;
      break;
    }
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  if (answer) {
    std::string out = "answer";
    out.push_back('\0');
    out += std::to_string(answer);
    out.push_back('\0');
    Write(out);
  }
  return 0;
}

// The caller gone (its end of the answer closed, as it is when the caller dies), the helper ends
// at once, on a thread of its own: whatever GTK's loop is doing, nobody is left to answer.
void EndWithTheCaller() {
  std::thread([] {
    for (;;) {
      pollfd out{STDOUT_FILENO, 0, 0};
      if (poll(&out, 1, -1) > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL))) _exit(3);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  EndWithTheCaller();
  Request request;
  if (!Parse(argc, argv, request)) {
    std::fprintf(stderr,
                 "usage: %s (--files | --folder) [--multiple] [--title TEXT] [--start FOLDER] "
                 "[--filter NAME PATTERNS]... [--filter-index N] [--parent XID]\n"
                 "       %s --message --text TEXT [--title TEXT] [--icon KIND] --button ID LABEL... "
                 "[--default ID] [--cancel ID] [--topmost] [--parent XID]\n",
                 argv[0], argv[0]);
    return 2;
  }
  // X11 only: the caller's window is an X window
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "lumetra.chooser: no display\n");
    return 1;
  }
  return request.message ? RunMessage(request) : RunChooser(request);
}
