// Test-only: writes the X screen's root window as a binary PPM (P6) to the path given, so that the smoke
// tests can look at the pixels the real program drew.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_grab OUT.ppm\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GdkWindow* root = gdk_get_default_root_window();
    int width = gdk_window_get_width(root);
    int height = gdk_window_get_height(root);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (shot == nullptr) {
        std::fprintf(stderr, "no screen to grab\n");
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::fwrite(pixels + y * stride + x * channels, 1, 3, out);
    std::fclose(out);
    g_object_unref(shot);
    return 0;
}
