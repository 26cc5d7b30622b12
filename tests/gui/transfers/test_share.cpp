// Share text, links and the local QR image (read back with zbar).
#include "core/settings.h"
#include "gui/transfers/share.h"

#include <QImage>

#include <gtest/gtest.h>
#include <zbar.h>

using namespace zorvik;

namespace {

// Checks the text, links and QR image used to share a batch or a shortage, without opening a
// window. The sample row goes through the text builder, and that text is drawn as a QR code and
// read back, so the image is compared with the very string it was made from. The link test changes
// the shared settings and has to restore them.
const QStringList kBatch = {"7",   "LARKO-AB12CD",           "ART9",      "0012", "Red", "42", "24", "Sole",
                            "Yes", "2024-03-05 02:07:09 PM", "Completed", "ann"};

TEST(ShareText, BatchNineLinesShortageTenAndShortRowsShowEmptyValues)
{
    EXPECT_EQ(gui::share_title(kBatch, false), "Entry #7");
    // The lines follow their own order, not the row's: Component comes from index 7 and Color from
    // index 4. The Yes at index 8 and the user at index 11 are left out.
    EXPECT_EQ(gui::share_text(kBatch, false),
              "Ref: LARKO-AB12CD\nArticle: ART9\nCard: 0012\nComponent: Sole\nColor: Red\nSize: 42\nQty: 24\n"
              "Date: 2024-03-05 02:07:09 PM\nStatus: Completed");
    // A shortage row has its own column order, with size at index 4 and the note at 6. It has no
    // reference or color, yet both labels are printed with empty values.
    const QStringList shortage = {"3", "ART1", "0007", "Heel", "40", "5", "urgent", "2024-01-02", "Active"};
    EXPECT_EQ(gui::share_title(shortage, true), "Shortage #3");
    EXPECT_EQ(gui::share_text(shortage, true),
              "Ref: \nArticle: ART1\nCard: 0007\nComponent: Heel\nColor: \nSize: 40\nQty: 5\nDate: 2024-01-02\n"
              "Notes: urgent\nStatus: Active");
}

TEST(ShareText, LinksPercentEncodeUtf8BytesAndNewlines)
{
    // Encoding works on UTF-8 bytes, so ö becomes the two bytes C3 B6. The slash stays as it is,
    // like the dot, underscore, hyphen and tilde.
    EXPECT_EQ(gui::share_percent_encode(QString::fromUtf8("Größe: 4/5 a_b.c-d~e\n#&+ ")),
              "Gr%C3%B6%C3%9Fe%3A%204/5%20a_b.c-d~e%0A%23%26%2B%20");
    Settings s = settings();
    s.whatsapp_host = "wa.example.test";
    s.qr_host = "qr.example.test";
    set_settings(s);
    EXPECT_EQ(gui::whatsapp_url("Ref: X\nQty: 2"), "https://wa.example.test/?text=Ref%3A%20X%0AQty%3A%202");
    EXPECT_EQ(gui::mailto_url("Entry #7", "a b"), "mailto:?subject=Entry%20%237&body=a%20b");
    EXPECT_EQ(gui::qr_service_url("a b"), "https://qr.example.test/v1/create-qr-code/?size=300x300&data=a%20b");
    // Settings are shared by the whole process, so the defaults are put back for later tests.
    set_settings(Settings{});
}

TEST(ShareQr, TheImageDecodesBackWithSixPixelModulesAndATwoModuleQuietZone)
{
    const QString text = gui::share_text(kBatch, false);
    const QByteArray png = gui::qr_png(text);
    ASSERT_FALSE(png.isEmpty());
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    QImage img;
    ASSERT_TRUE(img.loadFromData(png, "PNG"));
    img = img.convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(img.width(), img.height());
    ASSERT_EQ(img.width() % 6, 0);
    // Two quiet modules on each side make four. A 21-module symbol gives (21 + 4) * 6 = 150
    // pixels, and 150 / 6 - 4 is 21 again.
    const int modules = img.width() / 6 - 4;
    EXPECT_EQ((modules - 21) % 4, 0) << modules; // a real symbol size
    // Quiet zone: 12 white pixels; then the finder pattern's dark corner.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(img.pixelColor(i, 20).value(), 255);
        EXPECT_EQ(img.pixelColor(20, i).value(), 255);
    }
    EXPECT_EQ(img.pixelColor(12, 12).value(), 0);
    EXPECT_EQ(img.pixelColor(17, 17).value(), 0);
    // The finder: one dark module (pixels 12-17), one light (18-23), then its dark centre.
    EXPECT_EQ(img.pixelColor(18, 18).value(), 255);
    EXPECT_EQ(img.pixelColor(23, 23).value(), 255);
    EXPECT_EQ(img.pixelColor(24, 24).value(), 0);

    // Decoded back by an independent reader.
    QByteArray gray(img.width() * img.height(), '\0');
    // Copied row by row because QImage may pad its scan lines, while the reader expects width *
    // height bytes without gaps.
    for (int y = 0; y < img.height(); ++y)
        memcpy(gray.data() + y * img.width(), img.constScanLine(y), img.width());
    zbar::ImageScanner scanner;
    // Switches every symbol type off first, then QR alone on; the reverse order would disable QR
    // as well.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image zimg(img.width(), img.height(), "Y800", gray.constData(), gray.size());
    ASSERT_EQ(scanner.scan(zimg), 1);
    EXPECT_EQ(QString::fromStdString(zimg.symbol_begin()->get_data()), text);
}

} // namespace
