#include "features/vouchers/view/widgets/voucher_qr_painter.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>

namespace qm {

void VoucherQrPainter::paint(QPainter& painter, const QSizeF& size) const {
    const QByteArray bytes = text_.toUtf8();
    if (bytes.isEmpty()) return;
    QRcode* qr = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                   QR_ECLEVEL_L);
    if (!qr) return;
    const int n = qr->width;
    const double side = std::min(size.width(), size.height());
    const double module = n > 0 ? side / n : 0;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesktopTheme::ink);
    for (int y = 0; y < n; ++y) {
        int x = 0;
        while (x < n) {
            if (!(qr->data[y * n + x] & 1)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < n && (qr->data[y * n + x] & 1)) ++x;
            painter.drawRect(QRectF(start * module, y * module, (x - start) * module, module));
        }
    }
    painter.restore();
    QRcode_free(qr);
}

} // namespace qm
