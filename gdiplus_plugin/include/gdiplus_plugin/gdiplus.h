// The drawing service of the renderer plugin: GDI+-shaped objects (graphics,
// path, pen, brush, font, font family, string format, bitmap and metafile)
// drawn through QPainter. No call throws; each object keeps the last status
// that was not Ok, and drawing goes on after a failure.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class QFontMetricsF;
class QPainter;

namespace Gdiplus
{

enum class Status : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

using ARGB = std::uint32_t;

struct PointF
{
    float X = 0;
    float Y = 0;
};

struct RectF
{
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
};

enum class SmoothingMode : int { Default = 0, HighSpeed = 1, HighQuality = 2, None = 3, AntiAlias = 4 };
enum class TextRenderingHint : int { SystemDefault = 0, AntiAlias = 4 };
enum class MatrixOrder : int { Prepend = 0, Append = 1 };
enum class FillMode : int { Alternate = 0, Winding = 1 };
enum class Unit : int { World = 0, Pixel = 2, Point = 3 };
enum class FontStyle : int { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };

// Starts the service for the process unless it runs: the drawing and font
// machinery needs a Qt GUI application, so when the process has none (a test,
// a command-line tool) an offscreen one is made and kept until exit. Returns
// GdiplusNotInitialized when the process has a Qt application without GUI.
Status EnsureGdiplus();

// The screen's logical resolution; 96 when there is no screen.
double ScreenDpi();
// Makes ScreenDpi answer `dpi` (0: the screen's own again): a process that
// draws for another one's screen, as the layout worker does, takes its
// resolution.
void SetScreenDpi(double dpi);

// Keeps the latest failure of a sequence: `Keep(last, Call())`.
inline Status Keep(Status& last, Status s)
{
    if (s != Status::Ok)
        last = s;
    return s;
}

class GraphicsPath
{
public:
    explicit GraphicsPath(FillMode mode = FillMode::Alternate);
    Status AddEllipse(RectF rect);
    Status AddPolygon(const PointF* points, int count);
    Status AddBeziers(const PointF* points, int count);
    Status AddLines(const PointF* points, int count);
    const QPainterPath& Path() const { return m_path; }
    Status LastStatus() const { return m_last; }

private:
    QPainterPath m_path;
    Status m_last = Status::Ok;
};

// Line styles, as GDI+ has them. The predefined dashes are GDI+'s, in pen
// widths: Dash 3 on 1 off, Dot 1 on 1 off, DashDot 3 1 1 1, DashDotDot
// 3 1 1 1 1 1; Custom draws the pattern set with SetDashPattern.
enum class DashStyle : int { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Custom = 5 };

// The most lengths a dash pattern, and the most colours a gradient, has.
inline constexpr int MaxDashCount = 64;
inline constexpr int MaxGradientStops = 64;

class Pen
{
public:
    Pen(ARGB color, float width, Unit unit = Unit::World);
    ARGB Color() const { return m_color; }
    float Width() const { return m_width; }
    DashStyle GetDashStyle() const { return m_dashStyle; }
    // Custom takes the pattern set last and is refused while there is none.
    Status SetDashStyle(DashStyle style);
    // Dash and gap lengths alternately, in pen widths, each above zero (an
    // odd count repeats once more to pair them up); the style becomes Custom.
    Status SetDashPattern(const float* lengths, int count);
    // The lengths the style draws (GDI+'s for a predefined style); 0 when solid.
    int GetDashPatternCount() const;
    Status GetDashPattern(float* lengths, int count) const;
    Status LastStatus() const { return m_last; }

private:
    ARGB m_color;
    float m_width;
    DashStyle m_dashStyle = DashStyle::Solid;
    std::vector<float> m_custom;
    mutable Status m_last = Status::Ok;
};

// What fills a path. RadialGradient is ours: GDI+'s path gradient shades
// from a path's outline towards a centre point, where cairo and Qt shade
// between two circles.
enum class BrushType : int { SolidColor = 0, LinearGradient = 4, RadialGradient = 5 };

class Brush
{
public:
    virtual ~Brush() = default;
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;
    virtual BrushType GetType() const = 0;
    Status LastStatus() const { return m_last; }

protected:
    Brush() = default;
    Status Fail(Status s) const { return Keep(m_last, s); }

private:
    mutable Status m_last = Status::Ok;
};

class SolidBrush : public Brush
{
public:
    explicit SolidBrush(ARGB color) : m_color(color) {}
    BrushType GetType() const override { return BrushType::SolidColor; }
    ARGB Color() const { return m_color; }

private:
    ARGB m_color;
};

// A colour at a position along a gradient: 0 at its start, 1 at its end.
struct GradientStop
{
    float position = 0;
    ARGB color = 0;
    bool operator==(const GradientStop&) const = default;
};

// The colours of a gradient brush: two (start and end colour) unless
// SetInterpolationColors gave more. Beyond either end the end colour goes
// on (padded, as cairo and Qt do; GDI+ would repeat the gradient).
class GradientBrush : public Brush
{
public:
    // Colours at rising positions (equal ones make a sharp step), the first
    // at 0 and the last at 1, at least two.
    Status SetInterpolationColors(const ARGB* colors, const float* positions, int count);
    int GetInterpolationColorCount() const { return static_cast<int>(m_stops.size()); }
    const std::vector<GradientStop>& Stops() const { return m_stops; }

protected:
    GradientBrush(ARGB startColor, ARGB endColor);

private:
    std::vector<GradientStop> m_stops;
};

// Shades along the line from point1 to point2, evenly across it.
class LinearGradientBrush : public GradientBrush
{
public:
    LinearGradientBrush(PointF point1, PointF point2, ARGB color1, ARGB color2);
    BrushType GetType() const override { return BrushType::LinearGradient; }
    Status GetLinearPoints(PointF* points) const;
    Status GetLinearColors(ARGB* colors) const;

private:
    PointF m_points[2];
};

// Shades from an inner circle (position 0 on it and inside it) to an outer
// circle (position 1), as cairo's and Qt's radial gradients do.
class RadialGradientBrush : public GradientBrush
{
public:
    RadialGradientBrush(PointF innerCentre, float innerRadius, PointF outerCentre,
                        float outerRadius, ARGB innerColor, ARGB outerColor);
    BrushType GetType() const override { return BrushType::RadialGradient; }
    PointF InnerCentre() const { return m_inner; }
    PointF OuterCentre() const { return m_outer; }
    float InnerRadius() const { return m_innerRadius; }
    float OuterRadius() const { return m_outerRadius; }

private:
    PointF m_inner, m_outer;
    float m_innerRadius = 0, m_outerRadius = 0;
};

class FontFamily
{
public:
    explicit FontFamily(QString name) : m_name(std::move(name)) {}
    // The generic serif family: a face that really is a serif, resolved once.
    static const FontFamily* GenericSerif();
    const QString& Name() const { return m_name; }
    // Design metrics of the family's regular face, scaled to an em of 2048
    // units (the usual TrueType grid); only their ratio matters.
    std::uint16_t GetEmHeight(FontStyle style) const;
    std::uint16_t GetCellAscent(FontStyle style) const;
    Status LastStatus() const { return m_last; }

private:
    QString m_name;
    mutable Status m_last = Status::Ok;
};

// A resolved font whose em is `EmSize()` world units (pixels on a surface
// without transform). Metrics are taken once, at creation.
class Font
{
public:
    // A font of a face already resolved (family, weight, style, width and
    // decorations set), `em` world units high.
    static std::unique_ptr<Font> FromFace(const QFont& face, double em);
    // The family as every font of ours draws it: no hinting, kerning on.
    static QFont BaseFace(const QString& family);
    Font(const FontFamily& family, float emSize, FontStyle style, Unit unit);

    const QFont& QtFont() const { return m_font; }
    double EmSize() const { return m_em; }
    double Ascent() const { return m_ascent; }
    // Line spacing (ascent, descent and leading) in world units.
    double GetHeight() const { return m_lineSpacing; }
    std::unique_ptr<FontFamily> GetFamily() const;
    FontStyle GetStyle() const;
    Status LastStatus() const { return m_last; }
    // The font sized so that its em covers `em` pixels on `device`.
    static QFont ForDevice(const QFont& base, double em, int deviceDpi);
    // Metrics on the measuring surface; null when the font has none.
    const QFontMetricsF* Metrics() const { return m_metrics.get(); }

private:
    Font(QFont font, double em);
    void TakeMetrics();
    QFont m_font;
    std::shared_ptr<const QFontMetricsF> m_metrics;
    double m_em = 0;
    double m_ascent = 0;
    double m_lineSpacing = 0;
    Status m_last = Status::Ok;
};

// Only the typographic form exists: no extra space before or after the text,
// no wrapping, no clipping.
class StringFormat
{
public:
    static const StringFormat* GenericTypographic();
};

// A fill's gradient in a recorded operation, in world coordinates.
struct GradientFill
{
    enum class Kind : int { None = 0, Linear = 1, Radial = 2 };
    Kind kind = Kind::None;
    QPointF start; // Linear: where position 0 is; Radial: the inner circle's centre
    QPointF end;   // Linear: where position 1 is; Radial: the outer circle's centre
    double startRadius = 0, endRadius = 0; // Radial
    std::vector<GradientStop> stops;       // rising positions from 0 to 1
    bool operator==(const GradientFill&) const = default;
};

// One recorded drawing operation of a metafile, with the state that the
// graphics had when it was recorded.
struct DrawOp
{
    enum class Kind { FillPath, StrokePath, Text, Image };
    Kind kind = Kind::FillPath;
    QTransform transform;
    bool antialias = false;
    bool textAntialias = false;
    ARGB color = 0;        // FillPath: the first colour of a gradient
    QPainterPath path;     // FillPath, StrokePath
    GradientFill gradient; // FillPath: shades the fill unless its kind is None
    float penWidth = 0;    // StrokePath
    DashStyle dashStyle = DashStyle::Solid; // StrokePath
    std::vector<float> dashes; // StrokePath: dash and gap lengths in pen widths; none when solid
    QFont font;          // Text: family and style; sized per device at replay
    double emSize = 0;   // Text: em in world units
    double ascent = 0;   // Text: world units from the top to the baseline
    QString text;        // Text
    QPointF origin;      // Text: top left corner
    QImage image;        // Image: the picture, shared with its source
    QRectF dest;         // Image: where the picture is scaled into
};

// A node of the graph as the renderer drew it: its name, the text of its
// label (the runs of text drawn for it, in drawing order; runs that continue
// one another on a line are joined as they are, others with a space; white
// space trimmed and collapsed; an external label's text comes last) and the
// box Graphviz gave it, in the picture's pixels (the operations' transform
// applied). Kept beside the operations so that a viewer can find a node.
struct NodeRecord
{
    QString name;
    QString label;
    QRectF bounds;
    bool operator==(const NodeRecord&) const = default;
};

class Image
{
public:
    enum class Type { Bitmap, Metafile };
    virtual ~Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual Type GetType() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    Status LastStatus() const { return m_last; }
    Status SetLastStatus(Status s) { return Keep(m_last, s); }

protected:
    Image() = default;

private:
    Status m_last = Status::Ok;
};

// 32-bit ARGB pixels (kept premultiplied while drawing).
class Bitmap : public Image
{
public:
    Bitmap(int width, int height, double dpi = 96);
    // Wraps premultiplied ARGB pixels that the caller keeps alive.
    Bitmap(int width, int height, int stride, std::uint8_t* scan0);
    // A decoded picture; a null image makes a bitmap without picture.
    explicit Bitmap(QImage pixels);
    Type GetType() const override { return Type::Bitmap; }
    int Width() const override { return m_image.width(); }
    int Height() const override { return m_image.height(); }
    QImage& Pixels() { return m_image; }
    const QImage& Pixels() const { return m_image; }

private:
    QImage m_image;
};

// Our display list: what a graphics recorded, replayable onto any painter.
class Metafile : public Image
{
public:
    // A frame of width by height pixels.
    Metafile(float width, float height);
    Type GetType() const override { return Type::Metafile; }
    int Width() const override { return static_cast<int>(m_width + 0.5f); }
    int Height() const override { return static_cast<int>(m_height + 0.5f); }
    float FrameWidth() const { return m_width; }
    float FrameHeight() const { return m_height; }
    const std::vector<DrawOp>& Operations() const { return m_ops; }
    void Append(DrawOp op)
    {
        m_ops.push_back(std::move(op));
        m_bounds.clear();
    }
    // Draws the recording at its own size onto the painter's current
    // transform; the painter's state is restored afterwards.
    void Play(QPainter& painter) const;
    // Draws only the operations whose bounds meet `exposed`, in their
    // recorded order; inside `exposed` the pixels are those Play draws.
    // `exposed` is in the coordinates the painter's transform maps to, those
    // of a paint event's rectangle: on a high-resolution screen, the widget's
    // device-independent pixels, not the surface's. For a window's repaints;
    // printing and exports use Play.
    void PlayExposed(QPainter& painter, const QRectF& exposed) const;
    // Each operation's bounds (OperationBounds), in recorded order; worked
    // out on the first call after a change and kept (Deserialize does it at
    // once, so that no paint pays for it). Not for use from two threads.
    const std::vector<QRectF>& Bounds() const;

    // The graph's nodes as they were drawn, in drawing order (invisible
    // nodes are not drawn, so not recorded); playing ignores them.
    const std::vector<NodeRecord>& Nodes() const { return m_nodes; }
    void AppendNode(NodeRecord node) { m_nodes.push_back(std::move(node)); }
    // How many nodes and edges the graph has, drawn or not.
    int GraphNodeCount() const { return m_graphNodes; }
    int GraphEdgeCount() const { return m_graphEdges; }
    void SetGraphCounts(int nodes, int edges)
    {
        m_graphNodes = nodes;
        m_graphEdges = edges;
    }

    // The recording as bytes that another process turns back into an equal
    // metafile (same frame, operations and pixels of node images).
    QByteArray Serialize() const;
    // Null when the bytes are not a whole recording made by Serialize.
    static std::unique_ptr<Metafile> Deserialize(const char* bytes, std::size_t size);

private:
    float m_width;
    float m_height;
    std::vector<DrawOp> m_ops;
    std::vector<NodeRecord> m_nodes;
    int m_graphNodes = 0;
    int m_graphEdges = 0;
    mutable std::vector<QRectF> m_bounds; // empty until Bounds() is asked
};

class Graphics
{
public:
    // Draws into a bitmap, or records into a metafile.
    explicit Graphics(Image* image);
    // A measuring graphics of the screen.
    Graphics();
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    Status SetSmoothingMode(SmoothingMode mode);
    Status SetTextRenderingHint(TextRenderingHint hint);
    Status ResetWorldTransform();
    Status ScaleWorldTransform(float sx, float sy, MatrixOrder order);
    Status RotateWorldTransform(float degrees, MatrixOrder order);
    Status TranslateWorldTransform(float dx, float dy, MatrixOrder order);
    const QTransform& WorldTransform() const { return m_world; }

    Status FillPath(const Brush* brush, const GraphicsPath* path);
    Status DrawPath(const Pen* pen, const GraphicsPath* path);
    // Text with its top left corner at the layout rectangle's origin; a
    // rectangle of zero size neither wraps nor clips.
    Status DrawString(const char16_t* text, int length, const Font* font, RectF layout,
                      const StringFormat* format, const SolidBrush* brush);
    // The image scaled into a rectangle of world coordinates.
    Status DrawImage(const Image* image, RectF dest);
    // The advance box of the text, in the units of this graphics.
    Status MeasureString(const char16_t* text, int length, const Font* font, RectF layout,
                         const StringFormat* format, RectF* box) const;
    Status LastStatus() const { return m_last; }
    // The metafile this graphics records into; null when it draws pixels.
    Metafile* Recording() const { return m_recorder; }

private:
    Status Emit(DrawOp op);
    Status Fail(Status s) const { return Keep(m_last, s); }
    Image* m_image = nullptr;
    Metafile* m_recorder = nullptr;
    std::unique_ptr<QPainter> m_painter;
    QTransform m_world;
    bool m_antialias = false;
    bool m_textAntialias = false;
    mutable Status m_last = Status::Ok;
};

// Draws one recorded operation; `base` is the painter transform that the
// recording's world transforms are applied on.
void ReplayOp(QPainter& painter, const DrawOp& op, const QTransform& base);

// A rectangle of the recording's coordinates (those of the painter that
// plays it) holding every pixel the operation may paint, whatever the
// painter's transform, less the last device pixel of antialiasing (which
// PlayExposed allows for): a stroke's width with its longest miter and
// flat caps, a text's glyphs with their overhang, an image's rectangle.
// A rectangle of negative width (meeting nothing) for an operation that
// paints nothing.
QRectF OperationBounds(const DrawOp& op);

} // namespace Gdiplus
