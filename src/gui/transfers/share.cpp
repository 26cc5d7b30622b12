/*
 * Turns a batch or shortage row into share text and then into the forms it leaves by: web links, a
 * mail link and a PNG of a QR code. The row is read by position, so the text depends on the column
 * order of the list it came from. The three link builders pass their variable text through one
 * percent encoder. The QR image is drawn here from the encoder's module grid without any network
 * call.
 */
#include "gui/transfers/share.h"

#include "core/settings.h"
#include "gui/qt_text.h"

#include <QBuffer>
#include <QImage>

#include <qrencode.h>

#include <memory>

namespace zorvik::gui {

namespace {

// A row shorter than expected gives empty text instead of an out-of-range read; negative indexes
// are not caught.
QString at(const QStringList& v, int i) { return i < v.size() ? v[i] : QString(); }

} // namespace

QString share_title(const QStringList& values, bool is_shortage)
{
    return (is_shortage ? QStringLiteral("Shortage #") : QStringLiteral("Entry #")) + at(values, 0);
}

QString share_text(const QStringList& v, bool is_shortage)
{
    QStringList lines;
    // The two kinds of row order their columns differently: the reference is column 10 in a
    // shortage but column 1 in a batch.
    if (is_shortage) {
        lines << "Ref: " + at(v, 10) << "Article: " + at(v, 1) << "Card: " + at(v, 2) << "Component: " + at(v, 3)
              << "Color: " + at(v, 9) << "Size: " + at(v, 4) << "Qty: " + at(v, 5) << "Date: " + at(v, 7)
              << "Notes: " + at(v, 6) << "Status: " + at(v, 8);
    } else {
        lines << "Ref: " + at(v, 1) << "Article: " + at(v, 2) << "Card: " + at(v, 3) << "Component: " + at(v, 7)
              << "Color: " + at(v, 4) << "Size: " + at(v, 5) << "Qty: " + at(v, 6) << "Date: " + at(v, 9)
              << "Status: " + at(v, 10);
    }
    return lines.join(QLatin1Char('\n'));
}

QString share_percent_encode(const QString& text)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    // Taking each byte as unsigned keeps c >> 4 within 0 to 15. "é" is the bytes C3 A9 and becomes
    // "%C3%A9"; a space becomes "%20" and a line break "%0A".
    for (unsigned char c : text.toUtf8()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~' || c == '/') {
            out += QLatin1Char(static_cast<char>(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(digits[c >> 4]);
            out += QLatin1Char(digits[c & 15]);
        }
    }
    return out;
}

QString whatsapp_url(const QString& text)
{
    return "https://" + qs(settings().whatsapp_host) + "/?text=" + share_percent_encode(text);
}

QString mailto_url(const QString& title, const QString& text)
{
    return "mailto:?subject=" + share_percent_encode(title) + "&body=" + share_percent_encode(text);
}

QString qr_service_url(const QString& text)
{
    return "https://" + qs(settings().qr_host) + "/v1/create-qr-code/?size=300x300&data=" + share_percent_encode(text);
}

QByteArray qr_png(const QString& text)
{
    const QByteArray data = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int w = code->width;
    // The margin is added on both sides: a 21-module code gives (21 + 4) * 6 = 150 pixels.
    const int side = (w + 2 * kQrQuietModules) * kQrModulePixels;
    QImage img(side, side, QImage::Format_Grayscale8);
    if (img.isNull())
        return {};
    img.fill(255);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
            if (code->data[y * w + x] & 1) {
                const int px = (x + kQrQuietModules) * kQrModulePixels;
                const int py = (y + kQrQuietModules) * kQrModulePixels;
                // Each pixel row is fetched through scanLine because QImage pads its rows to four
                // bytes.
                for (int dy = 0; dy < kQrModulePixels; ++dy)
                    std::fill_n(img.scanLine(py + dy) + px, kQrModulePixels, uchar(0));
            }
    QByteArray png;
    QBuffer buf(&png);
    if (!buf.open(QIODevice::WriteOnly) || !img.save(&buf, "PNG"))
        return {};
    return png;
}

} // namespace zorvik::gui
