// The drawing service on Qt Gui: its start, the screen's resolution, the
// surface text is measured on, and paths. Fonts and their metrics are in
// gdiplus_font.cpp, bitmaps, the metafile and the graphics in
// gdiplus_graphics.cpp.
#include "gdiplus_plugin/gdiplus.h"

#include "gdiplus_internal.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace Gdiplus
{

namespace
{

Status Start()
{
    if (QCoreApplication::instance() == nullptr) {
        // Tests and command-line tools have no window system of their own.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "dendrix";
        static char* argv[] = {name, nullptr};
        // Kept until the process ends: text layouts held by graphs may still
        // own fonts at exit, and Qt's font caches go with the application.
        new QGuiApplication(argc, argv);
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return Status::GdiplusNotInitialized;
    return Status::Ok;
}

} // namespace

bool Started()
{
    return EnsureGdiplus() == Status::Ok;
}

const QImage& MeasuringDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(qRound(measuringDpi / 0.0254));
        image.setDotsPerMeterY(qRound(measuringDpi / 0.0254));
        return image;
    }();
    return device;
}

QFont BaseFont(const QString& family)
{
    QFont font(family);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

Status EnsureGdiplus()
{
    static const Status started = Start();
    return started;
}

namespace
{
double screenDpiOverride = 0;
} // namespace

void SetScreenDpi(double dpi)
{
    screenDpiOverride = dpi > 0 ? dpi : 0;
}

double ScreenDpi()
{
    if (screenDpiOverride > 0)
        return screenDpiOverride;
    if (Started()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            return screen->logicalDotsPerInchY();
    }
    return 96;
}

// --- paths ---------------------------------------------------------------

GraphicsPath::GraphicsPath(FillMode mode)
{
    m_path.setFillRule(mode == FillMode::Alternate ? Qt::OddEvenFill : Qt::WindingFill);
}

Status GraphicsPath::AddEllipse(RectF r)
{
    if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Width) ||
        !std::isfinite(r.Height))
        return Keep(m_last, Status::InvalidParameter);
    m_path.addEllipse(QRectF(r.X, r.Y, r.Width, r.Height));
    return Status::Ok;
}

Status GraphicsPath::AddPolygon(const PointF* points, int count)
{
    if (points == nullptr || count < 3)
        return Keep(m_last, Status::InvalidParameter);
    m_path.moveTo(points[0].X, points[0].Y);
    for (int i = 1; i < count; ++i)
        m_path.lineTo(points[i].X, points[i].Y);
    m_path.closeSubpath();
    return Status::Ok;
}

Status GraphicsPath::AddBeziers(const PointF* points, int count)
{
    if (points == nullptr || count < 4 || (count - 1) % 3 != 0)
        return Keep(m_last, Status::InvalidParameter);
    m_path.moveTo(points[0].X, points[0].Y);
    for (int i = 1; i + 2 < count; i += 3)
        m_path.cubicTo(points[i].X, points[i].Y, points[i + 1].X, points[i + 1].Y,
                       points[i + 2].X, points[i + 2].Y);
    return Status::Ok;
}

Status GraphicsPath::AddLines(const PointF* points, int count)
{
    if (points == nullptr || count < 1)
        return Keep(m_last, Status::InvalidParameter);
    m_path.moveTo(points[0].X, points[0].Y);
    for (int i = 1; i < count; ++i)
        m_path.lineTo(points[i].X, points[i].Y);
    return Status::Ok;
}

} // namespace Gdiplus
