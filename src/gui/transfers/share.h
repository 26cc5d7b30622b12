#pragma once
// The share text of a batch or shortage row and the ways it is passed on:
// the WhatsApp and e-mail links, the QR image (local encoder) and the online
// QR service's link.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zorvik::gui {

// "Entry #{id}" / "Shortage #{id}".
QString share_title(const QStringList& values, bool is_shortage);
// Nine lines for a batch, ten for a shortage, joined by "\n".
QString share_text(const QStringList& values, bool is_shortage);

// UTF-8 bytes; letters, digits, "_", ".", "-", "~", "/" stay, every other byte
// becomes "%XX" (upper-case hex).
QString share_percent_encode(const QString& text);
QString whatsapp_url(const QString& text); // https://{whatsapp_host}/?text=...
QString mailto_url(const QString& title, const QString& text);
QString qr_service_url(const QString& text); // https://{qr_host}/v1/create-qr-code/?size=300x300&data=...

inline constexpr int kQrModulePixels = 6;
inline constexpr int kQrQuietModules = 2;
// PNG of the text's QR code, black on white; empty when encoding fails.
QByteArray qr_png(const QString& text);

} // namespace zorvik::gui
