// SVG stamps turned into Form XObjects of the document being signed.
#pragma once

#include <PDFDoc.h>
#include <Stream.h>
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

// The one-page PDF rendered from an SVG, and the SVG's size in whole pixels
// at 200 DPI.
struct RenderedSvg {
    std::unique_ptr<PDFDoc> doc;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Renders the SVG into an in-memory one-page PDF; null on every failure.
std::unique_ptr<RenderedSvg> renderSvgToPdf(const std::string& svg);

// cairo's write function: appends to the std::vector<unsigned char> closure.
cairo_status_t writePdfChunk(void* closure, const unsigned char* data, unsigned int length);

// Copies the rendered page into xref's document as a Form XObject mapped
// onto the unit square; its reference, or (-1, -1).
Ref createFormXObject(const RenderedSvg& rendered, XRef* xref);

// The copy walk: every object made belongs to the target xref.
Ref copyStreamObject(Object stream, XRef* xref);
Dict* copyDict(const Dict* source, XRef* xref);
void copyDictEntries(const Dict* source, Dict* destination);
Array* copyArray(const Array* source, XRef* xref);
bool isSimpleObject(const Object& object);
