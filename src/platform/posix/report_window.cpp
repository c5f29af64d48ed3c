// The report console as a GTK window: coloured text on black, one line of input.
#include "platform/posix/report_window.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/console_internal.h"
#include "platform/posix/gtk_loader.h"
#include "platform/posix/native_text.h"
#include "platform/text_rules.h"

namespace platform::posix {
namespace {

// The console's sixteen colours, indexed by the attribute's four bits
// (1 blue, 2 green, 4 red, 8 intensity).
constexpr const char* kPalette[16] = {
    "#000000", "#000080", "#008000", "#008080", "#800000", "#800080", "#808000", "#c0c0c0",
    "#808080", "#0000ff", "#00ff00", "#00ffff", "#ff0000", "#ff00ff", "#ffff00", "#ffffff",
};
// Low four bits 7 select palette entry #c0c0c0 and high four bits 0 select black, matching the
// colours kConsoleStyle gives the view.
constexpr unsigned kDefaultAttribute = 7;  // light grey on black, as a new console starts
// Columns, rows and margin only size the window in SizeForConsole; kMargin is also the view's left
// and top margin.
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kMargin = 4;

constexpr char kConsoleStyle[] =
    "textview, textview text { background-color: #000000; }"
    "textview text { color: #c0c0c0; caret-color: #c0c0c0; }";

// The single window's state; OnKeyPress and OnDeleteEvent get a pointer to it, so it must outlive
// the window.
struct ReportWindow {
  const Gtk* gtk = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  GtkTextBuffer* buffer = nullptr;
  // Indexed by attribute byte; filled lazily by TagFor.
  GtkTextTag* tags[256] = {};
  unsigned attribute = kDefaultAttribute;
  void (*onClose)() = nullptr;
  // reading is true only inside ReadReportWindowLine; lineDone turns true when Enter is taken and
  // ends that read.
  bool reading = false;
  bool lineDone = false;
  std::string typed;  // UTF-8, as echoed
  // Key values that arrived while no read was running or after the line ended, kept in order for
  // the next read.
  std::vector<guint> typedAhead;
};
// Null until OpenReportWindowIfNoTerminal succeeds; each public function does nothing while it is
// null.
ReportWindow* g_window = nullptr;

bool IsTerminal(int fd) { return isatty(fd) == 1; }

// Masks the attribute to one byte, then takes foreground from its low four bits and background
// from the next four, as in a console attribute; each of the 256 values gets one named tag, made
// on first use and reused after that. For example, 0x1E gives foreground kPalette[14] (#ffff00),
// background kPalette[1] (#000080) and the tag name "a30"; eight chars hold "a255" and its
// terminator.
GtkTextTag* TagFor(ReportWindow& w, unsigned attribute) {
  attribute &= 0xFF;
  if (w.tags[attribute] == nullptr) {
    char name[8];
    std::snprintf(name, sizeof name, "a%u", attribute);
    w.tags[attribute] =
        w.gtk->gtk_text_buffer_create_tag(w.buffer, name, "foreground", kPalette[attribute & 15],
                                          "background", kPalette[(attribute >> 4) & 15], nullptr);
  }
  return w.tags[attribute];
}

// Inserts at the end in the current attribute's colours, then moves the cursor to the end and
// scrolls to it, so the newest text stays in view; empty text does not scroll.
void Append(ReportWindow& w, const std::string& utf8) {
  if (utf8.empty()) return;
  const Gtk& gtk = *w.gtk;
  GtkTextIter end;
  gtk.gtk_text_buffer_get_end_iter(w.buffer, &end);
  gtk.gtk_text_buffer_insert_with_tags(w.buffer, &end, utf8.data(), static_cast<gint>(utf8.size()),
                                       TagFor(w, w.attribute), nullptr);
  gtk.gtk_text_buffer_get_end_iter(w.buffer, &end);
  gtk.gtk_text_buffer_place_cursor(w.buffer, &end);
  gtk.gtk_text_view_scroll_to_mark(reinterpret_cast<GtkTextView*>(w.view),
                                   gtk.gtk_text_buffer_get_insert(w.buffer), 0.0, FALSE, 0.0, 0.0);
}

// Removes the last character of the typed line, on screen and in the line.
void EraseLastTyped(ReportWindow& w) {
  if (w.typed.empty()) return;
  // Steps back over UTF-8 continuation bytes to the last character's lead byte: for "aé" (61 C3
  // A9), cut goes from 2 to 1 and "a" remains.
  std::size_t cut = w.typed.size() - 1;
  while (cut > 0 && IsUtf8Continuation(static_cast<unsigned char>(w.typed[cut]))) --cut;
  w.typed.resize(cut);
  const Gtk& gtk = *w.gtk;
  // The buffer counts characters, not bytes, so removing the one at count - 1 takes back the one
  // echoed character.
  const gint count = gtk.gtk_text_buffer_get_char_count(w.buffer);
  GtkTextIter from, to;
  gtk.gtk_text_buffer_get_iter_at_offset(w.buffer, &from, count - 1);
  gtk.gtk_text_buffer_get_end_iter(w.buffer, &to);
  gtk.gtk_text_buffer_delete(w.buffer, &from, &to);
}

// Typing: echo in the current colours, Backspace takes back, Enter ends the
// line.
void TakeKey(ReportWindow& w, guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      // The newline is echoed but never added to typed, so the returned line has no line end.
      Append(w, "\n");
      w.lineDone = true;
      return;
    case GDK_KEY_BackSpace:
      EraseLastTyped(w);
      return;
    default:
      break;
  }
  const gunichar c = w.gtk->gdk_keyval_to_unicode(keyval);
  // Drops C0 controls, DEL and C1 controls; a key with no character gives 0 and is dropped here
  // too.
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return;
  std::string text;
  AppendUtf8(text, c);
  w.typed += text;
  Append(w, text);
}

// Keys typed before the read starts wait for it, as a console keeps them.
// Keys with Ctrl or Alt go on to the text view (select all, copy).
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& w = *static_cast<ReportWindow*>(data);
  // FALSE passes the key on to GTK's own handling.
  if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return FALSE;
  if (w.reading && !w.lineDone) {
    TakeKey(w, event->keyval);
  } else {
    w.typedAhead.push_back(event->keyval);
  }
  return TRUE;
}

// The window stays up: what follows the close event ends the process.
gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<ReportWindow*>(data);
  if (w.onClose != nullptr) w.onClose();
  // TRUE keeps GTK from destroying the window.
  return TRUE;
}

void SizeForConsole(ReportWindow& w) {
  const Gtk& gtk = *w.gtk;
  // Ten digits in the view's monospace font give ten character widths. If the layout measures
  // nothing, 80 by 16 stands in; 80 columns then give 80 * 80 / 10 + 8 + 16 = 664 pixels and 25
  // rows give 408.
  PangoLayout* sample = gtk.gtk_widget_create_pango_layout(w.view, "0123456789");
  int width = 0, height = 0;
  gtk.pango_layout_get_pixel_size(sample, &width, &height);
  gtk.g_object_unref(sample);
  if (width <= 0 || height <= 0) {
    width = 80;
    height = 16;
  }
  gtk.gtk_window_set_default_size(reinterpret_cast<GtkWindow*>(w.window),
                                  kColumns * width / 10 + 2 * kMargin + 16,
                                  kRows * height + 2 * kMargin);
}

}  // namespace

bool OpenReportWindowIfNoTerminal(void (*onClose)()) {
  if (g_window != nullptr) return true;
  // Any standard stream on a terminal means the reports have one, so no window opens.
  if (IsTerminal(STDIN_FILENO) || IsTerminal(STDOUT_FILENO) || IsTerminal(STDERR_FILENO))
    return false;
  if (StandardOutputIsFileOrPipe() || !DisplayNamed()) return false;
  const Gtk* gtk = LoadGtk();
  if (gtk == nullptr) return false;

  // Static, so the pointer handed to the signal handlers stays valid for the whole process.
  static ReportWindow w;
  w.gtk = gtk;
  w.onClose = onClose;
  w.window = gtk->gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = reinterpret_cast<GtkWindow*>(w.window);
  gtk->gtk_window_set_title(window, "quillfort");
  if (GList* icons = ProgramIconList(*gtk)) gtk->gtk_window_set_icon_list(window, icons);

  GtkWidget* scroller = gtk->gtk_scrolled_window_new(nullptr, nullptr);
  gtk->gtk_scrolled_window_set_policy(reinterpret_cast<GtkScrolledWindow*>(scroller),
                                      GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  w.view = gtk->gtk_text_view_new();
  auto* view = reinterpret_cast<GtkTextView*>(w.view);
  // Not editable: the buffer changes only through Append and EraseLastTyped.
  gtk->gtk_text_view_set_editable(view, FALSE);
  gtk->gtk_text_view_set_cursor_visible(view, TRUE);
  gtk->gtk_text_view_set_monospace(view, TRUE);
  gtk->gtk_text_view_set_wrap_mode(view, GTK_WRAP_CHAR);
  gtk->gtk_text_view_set_left_margin(view, kMargin);
  gtk->gtk_text_view_set_top_margin(view, kMargin);
  w.buffer = gtk->gtk_text_view_get_buffer(view);

  GtkCssProvider* css = gtk->gtk_css_provider_new();
  gtk->gtk_css_provider_load_from_data(css, kConsoleStyle, -1, nullptr);
  gtk->gtk_style_context_add_provider(gtk->gtk_widget_get_style_context(w.view),
                                      reinterpret_cast<GtkStyleProvider*>(css),
                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk->g_object_unref(css);

  gtk->gtk_container_add(reinterpret_cast<GtkContainer*>(scroller), w.view);
  gtk->gtk_container_add(reinterpret_cast<GtkContainer*>(w.window), scroller);
  SizeForConsole(w);
  Connect(*gtk, w.window, "key-press-event", OnKeyPress, &w);
  Connect(*gtk, w.window, "delete-event", OnDeleteEvent, &w);

  FocusWhenShown(*gtk, w.window);
  gtk->gtk_widget_show_all(w.window);
  gtk->gtk_window_present(window);
  DrainEvents(*gtk);
  // Set only once the window is built and shown, so the other functions start writing to it from
  // here on.
  g_window = &w;
  return true;
}

bool ReportWindowIsOpen() { return g_window != nullptr; }

void SetReportWindowTitle(const std::u16string& title) {
  if (g_window == nullptr) return;
  g_window->gtk->gtk_window_set_title(reinterpret_cast<GtkWindow*>(g_window->window),
                                      DisplayUtf8(title).c_str());
  DrainEvents(*g_window->gtk);
}

void SetReportWindowAttribute(unsigned attribute) {
  // Masked to the byte that TagFor indexes by.
  if (g_window != nullptr) g_window->attribute = attribute & 0xFF;
}

void WriteReportWindow(const std::u16string& text) {
  if (g_window == nullptr) return;
  // Line ends arrive as CR LF; the window needs the LF alone.
  std::string utf8;
  // DisplayUtf8 gives well-formed UTF-8, which the buffer's insert takes.
  for (char c : DisplayUtf8(text)) {
    if (c != '\r') utf8 += c;
  }
  Append(*g_window, utf8);
  DrainEvents(*g_window->gtk);
}

std::u16string ReadReportWindowLine() {
  if (g_window == nullptr) return std::u16string();
  ReportWindow& w = *g_window;
  w.typed.clear();
  w.lineDone = false;
  // Set before the drain, so keys delivered during it go straight to TakeKey.
  w.reading = true;
  DrainEvents(*w.gtk);
  std::size_t taken = 0;
  while (!w.lineDone && taken < w.typedAhead.size()) TakeKey(w, w.typedAhead[taken++]);
  w.typedAhead.erase(w.typedAhead.begin(), w.typedAhead.begin() + static_cast<long>(taken));
  while (!w.lineDone) w.gtk->gtk_main_iteration();
  w.reading = false;
  DrainEvents(*w.gtk);
  // typed is UTF-8 made by AppendUtf8, converted as any typed text.
  return TextFromUtf8(w.typed);
}

}  // namespace platform::posix
