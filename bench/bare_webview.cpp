// The yardstick for the window's start: a bare GtkWindow with one
// WebKitWebView showing the page file, titled like Kelo's window and of the
// same size, shown at once. Nothing else: no bridge, no shortcut, no setup.
//
//   kelo_bench_bare_webview /path/to/ui/index.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kelo_bench_bare_webview PAGE.html\n", stderr);
        return 2;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("no X11 display\n", stderr);
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Kelo");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 104);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri ? uri : "about:blank");
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
