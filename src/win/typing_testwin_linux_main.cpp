// A GTK window for the typing tests on a virtual X display: one text view
// whose text is written to a file after every change, so a test can wait for
// what arrived. It can be made slow the ways real programs are:
//
//   typing_testwin --title=T --out=FILE [--slow-keys=MS] [--paste-lag=MS]
//                  [--text=TEXT --select]
//
// --slow-keys stalls MS in every key press (a busy window); --paste-lag waits
// MS after Ctrl+V before asking for the clipboard; --text fills the view,
// --select selects all of it (for copies).
#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <string>

namespace {

struct Options {
  std::string title = "typing test";
  std::string out;
  std::string text;
  bool select = false;
  int slow_keys_ms = 0;
  int paste_lag_ms = 0;
};

Options g_options;
GtkTextView* g_view = nullptr;

int Number(const std::string& s) {
  int n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

void WriteOut(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const std::string tmp = g_options.out + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fputs(text, f);
    std::fclose(f);
    std::rename(tmp.c_str(), g_options.out.c_str());
  }
  g_free(text);
}

gboolean Focused(GtkWidget*, GdkEvent*, gpointer buffer) {
  WriteOut(static_cast<GtkTextBuffer*>(buffer), nullptr);
  return FALSE;
}

gboolean SlowKey(GtkWidget*, GdkEvent*, gpointer) {
  g_usleep(static_cast<gulong>(g_options.slow_keys_ms) * 1000);
  return FALSE;
}

void Pasted(GtkClipboard*, const gchar* text, gpointer) {
  if (text != nullptr) gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(g_view), text, -1);
}

gboolean LatePaste(gpointer) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), Pasted, nullptr);
  return G_SOURCE_REMOVE;
}

void Paste(GtkTextView* view, gpointer) {
  g_signal_stop_emission_by_name(view, "paste-clipboard");
  g_timeout_add(static_cast<guint>(g_options.paste_lag_ms), LatePaste, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      const std::string prefix = std::string(name) + "=";
      return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (const char* v = value("--title")) g_options.title = v;
    if (const char* v = value("--out")) g_options.out = v;
    if (const char* v = value("--text")) g_options.text = v;
    if (const char* v = value("--slow-keys")) g_options.slow_keys_ms = Number(v);
    if (const char* v = value("--paste-lag")) g_options.paste_lag_ms = Number(v);
    if (arg == "--select") g_options.select = true;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), g_options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_view = GTK_TEXT_VIEW(gtk_text_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(g_view);
  gtk_text_buffer_set_text(buffer, g_options.text.c_str(), -1);
  if (g_options.select) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gtk_text_buffer_select_range(buffer, &start, &end);
  }
  if (!g_options.out.empty()) {
    // The file appears once the view has the keyboard focus: a test that
    // waits for it knows its keys will arrive.
    g_signal_connect(buffer, "changed", G_CALLBACK(WriteOut), nullptr);
    g_signal_connect(g_view, "focus-in-event", G_CALLBACK(Focused), buffer);
  }
  if (g_options.slow_keys_ms > 0)
    g_signal_connect(g_view, "key-press-event", G_CALLBACK(SlowKey), nullptr);
  if (g_options.paste_lag_ms > 0)
    g_signal_connect(g_view, "paste-clipboard", G_CALLBACK(Paste), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(g_view));
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
