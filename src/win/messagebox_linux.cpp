/*
 * Shows a modal GTK dialog and blocks until it is answered, or prints to standard error when there
 * is no desktop.
 */
#include <gtk/gtk.h>

#include <cstdio>

#include "win/desktop.h"
#include "win/messagebox.h"

namespace win {

void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
  if (!HasDesktop()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, icon == MessageIcon::kError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
      GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroying the dialog leaves window events queued; the loop below handles them, since no main
  // loop may be running to do it.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace win
