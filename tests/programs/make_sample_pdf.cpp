// Writes a one-page A4 sample contract with Cyrillic text, made by cairo.
//
//   make_sample_pdf OUT.pdf
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_sample_pdf OUT.pdf\n", stderr);
        return 2;
    }
    cairo_surface_t* surface = cairo_pdf_surface_create(argv[1], 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 72, 100);
    cairo_show_text(cr, "Договор поставки № 17");
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    const char* lines[] = {"г. Москва", "ООО «Ромашка» (Поставщик) и ООО «Лютик» (Покупатель)",
                           "заключили настоящий договор о нижеследующем.",
                           "1. Поставщик передаёт, а Покупатель принимает и оплачивает товар."};
    double y = 140;
    for (const char* line : lines) {
        cairo_move_to(cr, 72, y);
        cairo_show_text(cr, line);
        y += 20;
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) std::fprintf(stderr, "make_sample_pdf: cannot write %s\n", argv[1]);
    return ok ? 0 : 1;
}
