/*
 * Pads the content, grows one side of the canvas to reach the aspect's ratio, and centres the
 * padded box in it.
 */
#include "quorvane_engine/rendering/output_canvas_resolver.h"

namespace quorvane {

const ResolvedCanvas& ResolvedCanvas::empty() {
    static const ResolvedCanvas kEmpty(QSizeF(0, 0), QRectF(0, 0, 0, 0));
    return kEmpty;
}

ResolvedCanvas OutputCanvasResolver::resolve(OutputAspect aspect, const EdgeInsets& padding, QSizeF contentSize) {
    // Written as negations so that NaN sizes also count as empty.
    if (!(contentSize.width() > 0) || !(contentSize.height() > 0)) return ResolvedCanvas::empty();
    const double pw = contentSize.width() + padding.left + padding.right;
    const double ph = contentSize.height() + padding.top + padding.bottom;
    const double current = pw / ph;
    // Without a ratio of its own, the aspect takes the padded box's, so neither branch below runs.
    const double target = widthToHeight(aspect).value_or(current);
    QSizeF canvas(pw, ph);
    if (current < target)
        canvas = QSizeF(target * ph, ph);
    else if (current > target)
        canvas = QSizeF(pw, pw / target);
    // Unpadded 100 × 100 content at ratio 2 gets a 200 × 100 canvas and starts at x = 50.
    const QRectF video((canvas.width() - pw) / 2 + padding.left, (canvas.height() - ph) / 2 + padding.top,
                       contentSize.width(), contentSize.height());
    return ResolvedCanvas(canvas, video);
}

}  // namespace quorvane
