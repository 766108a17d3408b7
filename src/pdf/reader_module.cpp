// The entry of the PDF-reader module (tovrin-pdf-reader.so), which the
// executable loads for the reader child mode (app/main.cpp).
#include "pdf/pdf.h"

extern "C" __attribute__((visibility("default"))) int tovrin_pdf_reader_run() { return tovrin::pdf::pdf_reader_main(); }
