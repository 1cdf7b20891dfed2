#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "win/desktop.h"
#include "win/filedialog.h"
#include "win/system.h"

namespace win {
namespace {

// On a virtual display (its own ctest entry runs it under xvfb-run with
// SLOGAR_TEST_NEEDS_DISPLAY=1): the dialog stays over its owner and keeps
// the owner from input while it is open.
TEST(FileDialogsTest, GtkDialogIsTransientAndModalForItsOwner) {
  if (!EnvSet("SLOGAR_TEST_NEEDS_DISPLAY")) GTEST_SKIP() << "runs on the virtual display only";
  ASSERT_TRUE(HasDesktop()) << "the virtual display did not start";
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(owner);
  auto dialogs = NewFileDialogs();
  std::optional<FileChoice> answer;
  dialogs->Show({FileDialogKind::kOpen, "Выбрать файл", "", "", {{"JSON (*.json)", "*.json"}}},
                owner, [&](FileChoice c) { answer = c; });
  GtkWindow* shown = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      shown = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(shown), GTK_WINDOW(owner));
  EXPECT_TRUE(gtk_window_get_modal(shown));
  EXPECT_STREQ(gtk_window_get_title(shown), "Выбрать файл");
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(answer->outcome, FileOutcome::kCancelled);
  gtk_widget_destroy(owner);
}

}  // namespace
}  // namespace win
