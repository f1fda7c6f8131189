/*
 * Shows the senders in a GTK window and runs a nested main loop until one is chosen or the panel
 * is cancelled. One PanelWindow on the stack of RunPanelWindow is shared by the signal handlers,
 * the timers and the answer source, which get its address as user data. A timer calls Refresh,
 * which keeps the list store and panel.shown in step, row for row. Buttons, keys, the timeout and
 * scripted lines all end in Finish, which stores the outcome and quits the loop. The sources have
 * to be detached before the PanelWindow goes out of scope.
 */
#include "panel_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "panel_line_source.h"

namespace {

const char kWindowTitle[] = "VeltoPanel";
// Senders come and go while the window is open.
const guint kRefreshMs = 1000;

// The order must match the column types given to gtk_list_store_new; kColumnCount is their number,
// 2.
enum Column { kNameColumn, kSizeColumn, kColumnCount };

struct PanelWindow {
    const SenderLister* list = nullptr;
    LineSource* answers = nullptr;
    PanelOutcome outcome;
    // Row i of the store shows shown[i]. Choices are read from here because the store holds only
    // cleaned-up display text.
    std::vector<LiveSender> shown;
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    GtkWidget* chooseButton = nullptr;
    GtkWidget* emptyLabel = nullptr;
    GtkListStore* store = nullptr;
    bool finished = false;
};

// The first outcome wins. Later events, such as a timeout dispatched right after a click or events
// handled while the window is torn down, must neither replace it nor call gtk_main_quit again.
void Finish(PanelWindow& panel, const PanelOutcome& outcome) {
    if (panel.finished) return;
    panel.finished = true;
    panel.outcome = outcome;
    gtk_main_quit();
}

void Cancel(PanelWindow& panel) { Finish(panel, PanelOutcome()); }

// Index of the selected row in panel.shown, or -1 when nothing is selected. The list is flat, so
// the first index of the path is the row number.
int SelectedRow(PanelWindow& panel) {
    GtkTreeIter iter;
    GtkTreeModel* model = nullptr;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(panel.view));
    if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return -1;
    // The path is a fresh allocation, so the index is copied out before the path is freed.
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row < static_cast<int>(panel.shown.size()) ? row : -1;
}

void ChooseSelected(PanelWindow& panel) {
    int row = SelectedRow(panel);
    // With an empty list nothing is selected, and the window simply stays open.
    if (row < 0) return;
    PanelOutcome outcome;
    outcome.chosen = true;
    outcome.name = panel.shown[row].name;
    Finish(panel, outcome);
}

// Setting the cursor selects the row and also moves keyboard navigation there; FALSE keeps cell
// editing from starting.
void SelectRow(PanelWindow& panel, int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(panel.view), path, nullptr, FALSE);
    gtk_tree_path_free(path);
}

// Compares position by position, so a mere reordering counts as a change. The active flag is left
// out, as neither column shows it.
bool SameSenders(const std::vector<LiveSender>& a, const std::vector<LiveSender>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].width != b[i].width || a[i].height != b[i].height) return false;
    return true;
}

// The selected sender's name; before the user chose a row, the active sender's.
std::string NameToKeepSelected(PanelWindow& panel, const std::vector<LiveSender>& senders) {
    int selected = SelectedRow(panel);
    if (selected >= 0) return panel.shown[selected].name;
    for (const LiveSender& sender : senders)
        if (sender.active) return sender.name;
    return std::string();
}

// Rebuilds the list when the senders changed, keeping the selected sender selected.
void Refresh(PanelWindow& panel) {
    std::vector<LiveSender> senders = (*panel.list)();
    // The row count check lets the first call through even when there are no senders: both lists
    // are empty and equal then, yet the button and the empty label still need their state set.
    if (gtk_tree_model_iter_n_children(GTK_TREE_MODEL(panel.store), nullptr) > 0 && SameSenders(senders, panel.shown))
        return;
    // Must run before panel.shown is replaced and the store cleared, because the selected row
    // number is only meaningful against the old list.
    std::string keep = NameToKeepSelected(panel, senders);
    panel.shown = senders;
    gtk_list_store_clear(panel.store);
    // Falls back to the first row when the kept name is gone. With A, B, C shown and B selected, a
    // new list B, C gives row 0, which is B again.
    int keepRow = 0;
    for (size_t i = 0; i < senders.size(); ++i) {
        // GTK shows UTF-8 only; the name itself is kept in panel.shown.
        gchar* shownName = g_utf8_make_valid(PrintableName(senders[i].name).c_str(), -1);
        GtkTreeIter iter;
        gtk_list_store_append(panel.store, &iter);
        // The store copies both strings, so the temporary size text and shownName may go away
        // afterwards.
        gtk_list_store_set(panel.store, &iter, kNameColumn, shownName, kSizeColumn, SenderSizeText(senders[i]).c_str(),
                           -1);
        g_free(shownName);
        if (senders[i].name == keep) keepRow = static_cast<int>(i);
    }
    bool any = !senders.empty();
    if (any) SelectRow(panel, keepRow);
    gtk_widget_set_sensitive(panel.chooseButton, any);
    gtk_widget_set_visible(panel.emptyLabel, !any);
}

gboolean OnRefreshTimer(gpointer data) {
    Refresh(*static_cast<PanelWindow*>(data));
    return G_SOURCE_CONTINUE;
}

gboolean OnTimeout(gpointer data) {
    // The timeout ends the panel as a plain cancel; the one-shot source then removes itself.
    Cancel(*static_cast<PanelWindow*>(data));
    return G_SOURCE_REMOVE;
}

// Runs when the answer descriptor becomes readable. Lines are tried in turn against the senders
// now shown, and a line that answers nothing is skipped.
gboolean OnAnswerLine(gint, GIOCondition, gpointer data) {
    PanelWindow& panel = *static_cast<PanelWindow*>(data);
    std::string line;
    LineSource::Result result = panel.answers->ReadAvailable(line);
    while (result == LineSource::Result::Line) {
        PanelOutcome outcome;
        if (AnswerFromLine(line, panel.shown, outcome)) {
            Finish(panel, outcome);
            return G_SOURCE_REMOVE;
        }
        // The descriptor signals only unread bytes, so lines already taken into the buffer have to
        // be handled now or they would wait for the next input.
        result = panel.answers->TakeBufferedLine(line) ? LineSource::Result::Line : LineSource::Result::Pending;
    }
    // A closed source stops being watched, since end of input would keep the descriptor readable
    // and wake the loop again and again. The window stays open for the user.
    return result == LineSource::Result::Closed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void OnRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
    ChooseSelected(*static_cast<PanelWindow*>(data));
}

void OnChooseClicked(GtkButton*, gpointer data) { ChooseSelected(*static_cast<PanelWindow*>(data)); }

void OnCancelClicked(GtkButton*, gpointer data) { Cancel(*static_cast<PanelWindow*>(data)); }

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    // FALSE passes other keys on, so arrow keys and Enter still reach the list.
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    Cancel(*static_cast<PanelWindow*>(data));
    return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Cancel(*static_cast<PanelWindow*>(data));
    // TRUE suppresses GTK's default destruction of the window; RunPanelWindow destroys it after
    // the loop has ended.
    return TRUE;
}

GtkWidget* BuildSenderView(PanelWindow& panel) {
    panel.store = gtk_list_store_new(kColumnCount, G_TYPE_STRING, G_TYPE_STRING);
    panel.view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(panel.store));
    g_object_unref(panel.store);  // the view holds it now
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* name = gtk_tree_view_column_new_with_attributes("Sender", text, "text", kNameColumn, nullptr);
    gtk_tree_view_column_set_expand(name, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(panel.view), name);
    gtk_tree_view_append_column(GTK_TREE_VIEW(panel.view),
                                gtk_tree_view_column_new_with_attributes("Size", gtk_cell_renderer_text_new(), "text",
                                                                         kSizeColumn, nullptr));
    g_signal_connect(panel.view, "row-activated", G_CALLBACK(OnRowActivated), &panel);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // Without horizontal scrolling the window has to be wide enough for the columns; a long list
    // scrolls vertically.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_container_add(GTK_CONTAINER(scroller), panel.view);
    return scroller;
}

GtkWidget* BuildButtons(PanelWindow& panel) {
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancel");
    // Kept in the panel because Refresh disables the button while no sender is listed. The
    // underscores make Alt+C cancel and Alt+H choose.
    panel.chooseButton = gtk_button_new_with_mnemonic("C_hoose");
    g_signal_connect(cancel, "clicked", G_CALLBACK(OnCancelClicked), &panel);
    g_signal_connect(panel.chooseButton, "clicked", G_CALLBACK(OnChooseClicked), &panel);
    gtk_container_add(GTK_CONTAINER(buttons), cancel);
    gtk_container_add(GTK_CONTAINER(buttons), panel.chooseButton);
    return buttons;
}

void BuildWindow(PanelWindow& panel, const PanelOptions& options) {
    panel.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(panel.window), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(panel.window), 420, 300);
    gtk_window_set_position(GTK_WINDOW(panel.window), GTK_WIN_POS_CENTER);
    g_signal_connect(panel.window, "key-press-event", G_CALLBACK(OnKeyPress), &panel);
    g_signal_connect(panel.window, "delete-event", G_CALLBACK(OnDelete), &panel);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(column), 10);
    // The prompt comes from the command line and can hold arbitrary bytes, so it gets the same
    // treatment as sender names before GTK sees it.
    gchar* promptText =
        g_utf8_make_valid(PrintableName(options.prompt.empty() ? std::string("Choose the sender to receive from")
                                                               : options.prompt)
                              .c_str(),
                          -1);
    GtkWidget* prompt = gtk_label_new(promptText);
    g_free(promptText);
    gtk_label_set_xalign(GTK_LABEL(prompt), 0);
    gtk_label_set_line_wrap(GTK_LABEL(prompt), TRUE);
    panel.emptyLabel = gtk_label_new("No senders are running.");
    gtk_box_pack_start(GTK_BOX(column), prompt, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), BuildSenderView(panel), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), panel.emptyLabel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), BuildButtons(panel), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(panel.window), column);
    gtk_widget_show_all(panel.window);
    // Set after show_all so that a later show_all cannot reveal the label; from here on Refresh
    // alone decides its visibility.
    gtk_widget_set_no_show_all(panel.emptyLabel, TRUE);
}

}  // namespace

bool RunPanelWindow(const PanelOptions& options, const SenderLister& list, LineSource& answers, PanelOutcome& outcome) {
    // GTK sees none of the panel's own options.
    int argc = 1;
    char name[] = "VeltoPanel";
    char* argvStorage[] = {name, nullptr};
    char** argv = argvStorage;
    // Unlike gtk_init, this reports a missing display instead of ending the process. The outcome
    // is untouched on that path.
    if (!gtk_init_check(&argc, &argv)) return false;

    PanelWindow panel;
    panel.list = &list;
    panel.answers = &answers;
    BuildWindow(panel, options);
    // Fills panel.shown before any source is attached, so the first scripted line already has
    // names to match.
    Refresh(panel);
    gtk_widget_grab_focus(panel.view);
    gtk_window_present(GTK_WINDOW(panel.window));

    g_timeout_add(kRefreshMs, OnRefreshTimer, &panel);
    if (options.timeoutMs > 0) g_timeout_add(static_cast<guint>(options.timeoutMs), OnTimeout, &panel);
    if (answers.IsOpen()) g_unix_fd_add(answers.fd(), G_IO_IN, OnAnswerLine, &panel);
    // Blocks until Finish calls gtk_main_quit.
    gtk_main();

    // Sources still attached would call into the panel after it is gone.
    while (g_source_remove_by_user_data(&panel)) {
    }
    // Destroying only queues part of the work. Draining the events takes the window off the screen
    // before returning, even if the process keeps running afterwards.
    gtk_widget_destroy(panel.window);
    while (gtk_events_pending()) gtk_main_iteration();
    outcome = panel.outcome;
    return true;
}
