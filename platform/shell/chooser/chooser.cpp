// lumetra.chooser: the desktop's file or folder chooser (GTK's), in a process of its own so that
// GTK never loads into the program that asks. The layer starts it for GetOpenFileNameW and
// SHBrowseForFolderW on the X11 display and reads the answer from its standard output:
// "ok", then each chosen path, every field ended by a null byte; "cancel" when nothing was chosen.
//
// usage: lumetra.chooser (--files | --folder) [--multiple] [--title TEXT] [--start FOLDER]
//        [--filter NAME PATTERNS]... [--filter-index N] [--parent XID]
// PATTERNS are "*.mp3;*.wma", matched without case as the layer's own dialog matches them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fnmatch.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Filter {
  std::string name;
  std::vector<std::string> patterns;
};

struct Request {
  bool folder = false, multiple = false;
  std::string title, start;
  std::vector<Filter> filters;
  int filterIndex = 1;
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
    } else if (a == "--parent" && more) {
      request.parent = std::strtoul(argv[++i], nullptr, 0);
    } else {
      return false;
    }
  }
  return mode;
}

gboolean MatchesFilter(const GtkFileFilterInfo* info, gpointer data) {
  const auto* filter = static_cast<const Filter*>(data);
  if (!info->display_name) return FALSE;
  for (const std::string& pattern : filter->patterns)
    if (pattern == "*.*" || pattern == "*" || fnmatch(pattern.c_str(), info->display_name, FNM_CASEFOLD) == 0)
      return TRUE;
  return FALSE;
}

void Answer(const std::vector<std::string>& paths) {
  std::string out = paths.empty() ? std::string("cancel") : std::string("ok");
  out.push_back('\0');
  for (const std::string& path : paths) {
    out += path;
    out.push_back('\0');
  }
  for (size_t done = 0; done < out.size();) {
    ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  if (!Parse(argc, argv, request)) {
    std::fprintf(stderr,
                 "usage: %s (--files | --folder) [--multiple] [--title TEXT] [--start FOLDER] "
                 "[--filter NAME PATTERNS]... [--filter-index N] [--parent XID]\n",
                 argv[0]);
    return 2;
  }
  // X11 only: the caller's window is an X window
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "lumetra.chooser: no display\n");
    return 1;
  }
  GtkFileChooserAction action = request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  request.folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.folder);
  if (!request.start.empty()) gtk_file_chooser_set_current_folder(chooser, request.start.c_str());
  for (size_t i = 0; i < request.filters.size(); ++i) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filters[i].name.c_str());
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, MatchesFilter, &request.filters[i], nullptr);
    gtk_file_chooser_add_filter(chooser, filter);
    if (static_cast<int>(i) + 1 == request.filterIndex || (i == 0 && request.filterIndex <= 0))
      gtk_file_chooser_set_filter(chooser, filter);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  // modal for the caller's window: the window manager keeps the chooser above it
  gtk_widget_realize(dialog);
  if (request.parent) {
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
      gdk_x11_display_error_trap_push(display);
      GdkWindow* owner = gdk_x11_window_foreign_new_for_display(display, request.parent);
      if (owner) gdk_window_set_transient_for(gtk_widget_get_window(dialog), owner);
      gdk_x11_display_error_trap_pop_ignored(display);
      if (owner) g_object_unref(owner);
    }
  }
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
