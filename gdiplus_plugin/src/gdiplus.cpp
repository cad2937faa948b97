// The drawing service on Qt Gui: objects, the graphics and its display list.
#include "gdiplus_plugin/gdiplus.h"

#include "pens_brushes.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <utility>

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

bool Started()
{
    return EnsureGdiplus() == Status::Ok;
}

constexpr int measuringDpi = 96;

// The surface that text is measured on: a stand-in for the screen at the
// resolution the drawing is later made for, so that measuring and drawing
// agree.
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

constexpr double designEm = 2048;

} // namespace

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

// --- fonts ---------------------------------------------------------------

const FontFamily* FontFamily::GenericSerif()
{
    static const FontFamily* serif = [] {
        if (!Started())
            return new FontFamily(QStringLiteral("serif"));
        // Asking for a name alone may land on a sans face; the generic name
        // with the serif hint makes the font system pick a real serif.
        QFont request(QStringLiteral("serif"));
        request.setStyleHint(QFont::Serif);
        return new FontFamily(QFontInfo(request).family());
    }();
    return serif;
}

namespace
{

QFont StyledFont(const QString& family, FontStyle style)
{
    QFont font = BaseFont(family);
    font.setBold(style == FontStyle::Bold || style == FontStyle::BoldItalic);
    font.setItalic(style == FontStyle::Italic || style == FontStyle::BoldItalic);
    return font;
}

} // namespace

std::uint16_t FontFamily::GetEmHeight(FontStyle) const
{
    return static_cast<std::uint16_t>(designEm);
}

std::uint16_t FontFamily::GetCellAscent(FontStyle style) const
{
    if (!Started()) {
        m_last = Status::GdiplusNotInitialized;
        return 0;
    }
    // Asked for every measured run: kept per family and style.
    static QHash<std::pair<QString, int>, std::uint16_t> known;
    const std::pair<QString, int> key{m_name, static_cast<int>(style)};
    if (const auto found = known.constFind(key); found != known.constEnd())
        return found.value();
    const QFont font = Font::ForDevice(StyledFont(m_name, style), designEm, measuringDpi);
    const double ascent = QFontMetricsF(font, &MeasuringDevice()).ascent();
    const auto value = static_cast<std::uint16_t>(std::lround(std::clamp(ascent, 0.0, 65535.0)));
    known.insert(key, value);
    return value;
}

QFont Font::ForDevice(const QFont& base, double em, int deviceDpi)
{
    QFont font = base;
    font.setPointSizeF(std::max(em, 0.01) * 72.0 / (deviceDpi > 0 ? deviceDpi : 96));
    return font;
}

Font::Font(QFont font, double em) : m_font(std::move(font)), m_em(em)
{
    TakeMetrics();
}

Font::Font(const FontFamily& family, float emSize, FontStyle style, Unit unit)
    : m_font(StyledFont(family.Name(), style)), m_em(emSize)
{
    // Sizes are taken in world units whatever the unit asked for, so that a
    // font measures and draws at the size the graph asks for.
    (void)unit;
    if (!(emSize > 0)) {
        m_em = 0;
        m_last = Status::InvalidParameter;
        return;
    }
    TakeMetrics();
}

namespace
{

// Resolving a font is the slow part of measuring a short label, and a graph
// asks for few distinct fonts: their metrics are kept per family, style and
// em, shared with the fonts that use them. The set is small and bounded;
// dropping it leaves the fonts holding their metrics alive.
std::shared_ptr<const QFontMetricsF> MeasuringMetrics(const QFont& font, double em)
{
    // What decides which face resolves and how it measures; QFont::key()
    // would name the same, but building that text costs as much as a lookup.
    struct Key
    {
        QString family;
        int weight;
        int style;
        int stretch;
        int hinting;
        int styleHint;
        int strategy;
        bool kerning;
        double em;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& k) const
        {
            return qHashMulti(0, k.family, k.weight, k.style, k.stretch, k.em);
        }
    };
    static std::unordered_map<Key, std::shared_ptr<const QFontMetricsF>, KeyHash> known;
    Key key{font.family(),         font.weight(),     font.style(),
            font.stretch(),        font.hintingPreference(),
            font.styleHint(),      font.styleStrategy(),
            font.kerning(),        em};
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    constexpr std::size_t mostKept = 256;
    if (known.size() >= mostKept)
        known.clear();
    auto metrics = std::make_shared<const QFontMetricsF>(Font::ForDevice(font, em, measuringDpi),
                                                         &MeasuringDevice());
    known.emplace(std::move(key), metrics);
    return metrics;
}

} // namespace

void Font::TakeMetrics()
{
    if (!Started()) {
        m_last = Status::GdiplusNotInitialized;
        return;
    }
    if (!(m_em > 0))
        return;
    m_metrics = MeasuringMetrics(m_font, m_em);
    m_ascent = m_metrics->ascent();
    m_lineSpacing = m_metrics->lineSpacing();
}

std::unique_ptr<Font> Font::FromFace(const QFont& face, double em)
{
    std::unique_ptr<Font> font(new Font(face, em));
    if (!(em > 0))
        font->m_last = Status::InvalidParameter;
    else if (!Started())
        font->m_last = Status::GdiplusNotInitialized;
    return font;
}

QFont Font::BaseFace(const QString& family)
{
    return BaseFont(family);
}

std::unique_ptr<FontFamily> Font::GetFamily() const
{
    return std::make_unique<FontFamily>(m_font.family());
}

FontStyle Font::GetStyle() const
{
    const bool bold = m_font.weight() >= QFont::Bold;
    const bool italic = m_font.italic();
    return bold ? (italic ? FontStyle::BoldItalic : FontStyle::Bold)
                : (italic ? FontStyle::Italic : FontStyle::Regular);
}

const StringFormat* StringFormat::GenericTypographic()
{
    static const StringFormat format;
    return &format;
}

// --- images --------------------------------------------------------------

Bitmap::Bitmap(int width, int height, double dpi)
{
    if (width <= 0 || height <= 0) {
        SetLastStatus(Status::InvalidParameter);
        return;
    }
    // Beyond this no machine we run on has the memory; asking the allocator
    // for terabytes is refused at best and ends the process under some
    // allocators, so such a bitmap fails as out of memory without asking.
    constexpr double mostBytes = 64.0 * 1024 * 1024 * 1024;
    if (4.0 * width * height > mostBytes) {
        SetLastStatus(Status::OutOfMemory);
        return;
    }
    m_image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (m_image.isNull()) {
        SetLastStatus(Status::OutOfMemory);
        return;
    }
    m_image.fill(Qt::transparent);
    m_image.setDotsPerMeterX(qRound(dpi / 0.0254));
    m_image.setDotsPerMeterY(qRound(dpi / 0.0254));
}

Bitmap::Bitmap(int width, int height, int stride, std::uint8_t* scan0)
{
    if (width <= 0 || height <= 0 || scan0 == nullptr || stride < width * 4) {
        SetLastStatus(Status::InvalidParameter);
        return;
    }
    m_image = QImage(scan0, width, height, stride, QImage::Format_ARGB32_Premultiplied);
}

Metafile::Metafile(float width, float height) : m_width(width), m_height(height)
{
    if (!(width >= 0) || !(height >= 0)) {
        m_width = m_height = 0;
        SetLastStatus(Status::InvalidParameter);
    }
}

void Metafile::Play(QPainter& painter) const
{
    painter.save();
    const QTransform base = painter.worldTransform();
    for (const DrawOp& op : m_ops)
        ReplayOp(painter, op, base);
    painter.restore();
}

void ReplayOp(QPainter& painter, const DrawOp& op, const QTransform& base)
{
    painter.setWorldTransform(op.transform * base);
    painter.setRenderHint(QPainter::Antialiasing, op.antialias);
    painter.setRenderHint(QPainter::TextAntialiasing, op.textAntialias);
    const QColor color = QColor::fromRgba(op.color);
    switch (op.kind) {
    case DrawOp::Kind::FillPath:
        ReplayFill(painter, op);
        break;
    case DrawOp::Kind::StrokePath:
        ReplayStroke(painter, op);
        break;
    case DrawOp::Kind::Text: {
        const int dpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : 96;
        painter.setFont(Font::ForDevice(op.font, op.emSize, dpi));
        painter.setPen(color);
        painter.drawText(op.origin + QPointF(0, op.ascent), op.text);
        break;
    }
    case DrawOp::Kind::Image:
        painter.setRenderHint(QPainter::SmoothPixmapTransform, op.antialias);
        painter.drawImage(op.dest, op.image);
        break;
    }
}

// --- graphics ------------------------------------------------------------

Graphics::Graphics(Image* image) : m_image(image)
{
    if (image == nullptr) {
        m_last = Status::InvalidParameter;
        return;
    }
    if (image->GetType() == Image::Type::Metafile) {
        m_recorder = static_cast<Metafile*>(image);
        return;
    }
    QImage& pixels = static_cast<Bitmap*>(image)->Pixels();
    if (pixels.isNull()) {
        m_last = Status::OutOfMemory;
        return;
    }
    m_painter = std::make_unique<QPainter>();
    if (!m_painter->begin(&pixels)) {
        m_painter.reset();
        m_last = Status::GenericError;
    }
}

Graphics::Graphics() = default;

Graphics::~Graphics()
{
    if (m_painter)
        m_painter->end();
}

Status Graphics::SetSmoothingMode(SmoothingMode mode)
{
    m_antialias = mode == SmoothingMode::HighQuality || mode == SmoothingMode::AntiAlias;
    return Status::Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint)
{
    m_textAntialias = hint == TextRenderingHint::AntiAlias;
    return Status::Ok;
}

Status Graphics::ResetWorldTransform()
{
    m_world.reset();
    return Status::Ok;
}

namespace
{

Status Combine(QTransform& world, const QTransform& step, MatrixOrder order)
{
    // Row vectors: with Prepend the step acts on points before the transform
    // already in place.
    world = order == MatrixOrder::Prepend ? step * world : world * step;
    return world.isInvertible() ? Status::Ok : Status::InvalidParameter;
}

} // namespace

Status Graphics::ScaleWorldTransform(float sx, float sy, MatrixOrder order)
{
    return Fail(Combine(m_world, QTransform::fromScale(sx, sy), order));
}

Status Graphics::RotateWorldTransform(float degrees, MatrixOrder order)
{
    return Fail(Combine(m_world, QTransform().rotate(degrees), order));
}

Status Graphics::TranslateWorldTransform(float dx, float dy, MatrixOrder order)
{
    return Fail(Combine(m_world, QTransform::fromTranslate(dx, dy), order));
}

Status Graphics::Emit(DrawOp op)
{
    op.transform = m_world;
    op.antialias = m_antialias;
    op.textAntialias = m_textAntialias;
    if (m_recorder != nullptr)
        m_recorder->Append(std::move(op));
    else if (m_painter)
        ReplayOp(*m_painter, op, QTransform());
    else
        return Fail(Status::WrongState);
    return Status::Ok;
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path)
{
    if (brush == nullptr || path == nullptr)
        return Fail(Status::InvalidParameter);
    if (brush->LastStatus() != Status::Ok)
        return Fail(brush->LastStatus());
    DrawOp op = FillOperation(*brush);
    op.path = path->Path();
    return Emit(std::move(op));
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path)
{
    if (pen == nullptr || path == nullptr)
        return Fail(Status::InvalidParameter);
    DrawOp op = StrokeOperation(*pen);
    op.path = path->Path();
    return Emit(std::move(op));
}

Status Graphics::DrawString(const char16_t* text, int length, const Font* font, RectF layout,
                            const StringFormat* format, const SolidBrush* brush)
{
    if (text == nullptr || length < 0 || font == nullptr || format == nullptr ||
        brush == nullptr)
        return Fail(Status::InvalidParameter);
    if (font->LastStatus() != Status::Ok || !(font->EmSize() > 0))
        return Fail(font->LastStatus() != Status::Ok ? font->LastStatus()
                                                     : Status::InvalidParameter);
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    op.color = brush->Color();
    op.font = font->QtFont();
    op.emSize = font->EmSize();
    op.ascent = font->Ascent();
    op.text = QString::fromUtf16(text, length);
    op.origin = QPointF(layout.X, layout.Y);
    return Emit(std::move(op));
}

Status Graphics::MeasureString(const char16_t* text, int length, const Font* font,
                               RectF layout, const StringFormat* format, RectF* box) const
{
    if (text == nullptr || length < 0 || font == nullptr || format == nullptr || box == nullptr)
        return Fail(Status::InvalidParameter);
    *box = RectF{layout.X, layout.Y, 0, 0};
    if (!Started())
        return Fail(Status::GdiplusNotInitialized);
    if (!(font->EmSize() > 0))
        return Fail(Status::InvalidParameter);
    // The caller's text is only read during the call: no copy is made.
    const QString run = QString::fromRawData(reinterpret_cast<const QChar*>(text), length);
    if (const QFontMetricsF* kept = font->Metrics()) {
        box->Width = static_cast<float>(kept->horizontalAdvance(run));
    } else {
        const QFontMetricsF metrics(Font::ForDevice(font->QtFont(), font->EmSize(), measuringDpi),
                                    &MeasuringDevice());
        box->Width = static_cast<float>(metrics.horizontalAdvance(run));
    }
    box->Height = static_cast<float>(font->GetHeight());
    return Status::Ok;
}

} // namespace Gdiplus
