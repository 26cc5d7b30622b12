#pragma once
// libharu reports a failure through a callback; the writers keep the first
// one and say it in their message.
#include <hpdf.h>

#include <cstdio>
#include <string>

namespace zorvik::gui {

struct PdfError {
    HPDF_STATUS code = HPDF_OK;
    HPDF_STATUS detail = 0;
};

// The error handler given to HPDF_New, with a PdfError as its user data.
inline void HPDF_STDCALL on_pdf_error(HPDF_STATUS code, HPDF_STATUS detail, void* data)
{
    auto* e = static_cast<PdfError*>(data);
    if (e->code == HPDF_OK) {
        e->code = code;
        e->detail = detail;
    }
}

inline std::string pdf_error_text(const PdfError& e)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "PDF library error 0x%04X (detail %u)", static_cast<unsigned>(e.code),
                  static_cast<unsigned>(e.detail));
    return buf;
}

} // namespace zorvik::gui
