// Helpers of the printing tests: graphs whose picture shows its own frame,
// and printed PDFs read back with poppler (pdfinfo, pdftoppm).
#pragma once

#include "dendrix_testing/scratch.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSizeF>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace PrintTest
{

// A red background fills each picture's whole frame, so its place and size
// on a printed page can be measured.
inline const char* const kSmallRedGraph = "digraph smallred { bgcolor=red; a -> b; }";
// Larger than any paper the tests use, in both directions (16 inches).
inline const char* const kLargeRedGraph =
    "digraph largered { bgcolor=red; n [shape=box, width=16, height=16]; }";

struct PdfFacts
{
    int pages = 0;
    double width = 0; // points, as the page is shown (rotation applied)
    double height = 0;
};

inline PdfFacts ReadPdf(const std::filesystem::path& pdf)
{
    int status = 0;
    const std::string info = Dendrix::Testing::Run(
        "pdfinfo " + Dendrix::Testing::Quoted(pdf.string()) + " 2>&1", status);
    EXPECT_EQ(status, 0) << info;
    PdfFacts facts;
    int rotation = 0;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Pages:", 0) == 0)
            facts.pages = std::stoi(line.substr(6));
        else if (line.rfind("Page size:", 0) == 0)
            std::sscanf(line.c_str(), "Page size: %lf x %lf", &facts.width, &facts.height);
        else if (line.rfind("Page rot:", 0) == 0)
            rotation = std::stoi(line.substr(9));
    }
    if (rotation % 180 != 0)
        std::swap(facts.width, facts.height);
    return facts;
}

// Each page's size in points as shown (rotation applied), from pdfinfo.
inline std::vector<QSizeF> PageSizes(const std::filesystem::path& pdf)
{
    int status = 0;
    const std::string info = Dendrix::Testing::Run(
        "pdfinfo -f 1 -l 9999 " + Dendrix::Testing::Quoted(pdf.string()) + " 2>&1", status);
    EXPECT_EQ(status, 0) << info;
    std::vector<QSizeF> sizes;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        int page = 0;
        double w = 0;
        double h = 0;
        int rotation = 0;
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3)
            sizes.emplace_back(w, h);
        else if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &rotation) == 2 &&
                 rotation % 180 != 0 && !sizes.empty())
            sizes.back().transpose();
    }
    return sizes;
}

// The first page rendered at `dpi` (the page as it is shown).
inline QImage RenderFirstPage(const std::filesystem::path& pdf, int dpi)
{
    const Dendrix::Testing::TempDir scratch("dendrix-pdfpage");
    const std::filesystem::path base = scratch / "page";
    int status = 0;
    const std::string output =
        Dendrix::Testing::Run("pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile " +
                                  Dendrix::Testing::Quoted(pdf.string()) + " " +
                                  Dendrix::Testing::Quoted(base.string()) + " 2>&1",
                              status);
    EXPECT_EQ(status, 0) << output;
    return QImage(QString::fromStdString(base.string() + ".ppm"));
}

// Every page rendered at `dpi`, in order.
inline std::vector<QImage> RenderPages(const std::filesystem::path& pdf, int dpi)
{
    const Dendrix::Testing::TempDir scratch("dendrix-pdfpages");
    int status = 0;
    const std::string output = Dendrix::Testing::Run(
        "pdftoppm -r " + std::to_string(dpi) + " " + Dendrix::Testing::Quoted(pdf.string()) + " " +
            Dendrix::Testing::Quoted((scratch / "page").string()) + " 2>&1",
        status);
    EXPECT_EQ(status, 0) << output;
    // pdftoppm numbers the files with as many digits as the last page needs.
    QStringList files = QDir(QString::fromStdString(scratch.path().string()))
                            .entryList({QStringLiteral("page-*.ppm")}, QDir::Files, QDir::Name);
    std::vector<QImage> pages;
    for (const QString& file : files)
        pages.emplace_back(QString::fromStdString((scratch / file.toStdString()).string()));
    return pages;
}

// The text on one page, by pdftotext.
inline std::string PageText(const std::filesystem::path& pdf, int page)
{
    int status = 0;
    const std::string text = Dendrix::Testing::Run(
        "pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
            Dendrix::Testing::Quoted(pdf.string()) + " - 2>&1",
        status);
    EXPECT_EQ(status, 0) << text;
    return text;
}

// The raster images a PDF holds, by pdfimages (0 for a vector document).
inline int ImageCount(const std::filesystem::path& pdf)
{
    int status = 0;
    const std::string list = Dendrix::Testing::Run(
        "pdfimages -list " + Dendrix::Testing::Quoted(pdf.string()) + " 2>&1", status);
    EXPECT_EQ(status, 0) << list;
    // A header of two lines, then a line per image.
    return std::max(0, int(std::count(list.begin(), list.end(), '\n')) - 2);
}

// Pages rendered at one pixel per point, each a tile of a picture: the tile
// (`tile` points from `corner`) is cut from each page and put where its part
// of the picture goes, `step` points on from the last along the row,
// `columns` to a row.
inline QImage JoinTiles(const std::vector<QImage>& pages, int columns, QPointF corner, QSizeF tile,
                        QSizeF step, QSize picture)
{
    QImage joined(picture, QImage::Format_RGB32);
    joined.fill(Qt::white);
    QPainter painter(&joined);
    const QRect cut(corner.toPoint(), tile.toSize());
    for (int page = 0; page < int(pages.size()); ++page) {
        const QPoint at(qRound(page % columns * step.width()),
                        qRound(page / columns * step.height()));
        painter.drawImage(at, pages[page].copy(cut));
    }
    return joined;
}

// The share of pixels of `a` (over the part both cover) with no pixel of
// `b` within `reach` pixels that is within `tolerance` of it in every
// channel, and the share of `a` that is ink (not near white). A reach of a
// pixel forgives text that two PDF renderers place a pixel apart.
struct Comparison
{
    double differing = 1;
    double ink = 0;
};

inline Comparison Compare(const QImage& a, const QImage& b, int tolerance, int reach = 0)
{
    const QImage p = a.convertToFormat(QImage::Format_RGB32);
    const QImage q = b.convertToFormat(QImage::Format_RGB32);
    const int w = std::min(p.width(), q.width());
    const int h = std::min(p.height(), q.height());
    if (w <= 0 || h <= 0)
        return {};
    auto near = [tolerance](QRgb u, QRgb v) {
        return std::abs(qRed(u) - qRed(v)) <= tolerance &&
               std::abs(qGreen(u) - qGreen(v)) <= tolerance &&
               std::abs(qBlue(u) - qBlue(v)) <= tolerance;
    };
    long differing = 0;
    long ink = 0;
    for (int y = 0; y < h; ++y) {
        const auto* pl = reinterpret_cast<const QRgb*>(p.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            bool matched = false;
            for (int dy = -reach; dy <= reach && !matched; ++dy) {
                if (y + dy < 0 || y + dy >= h)
                    continue;
                const auto* ql = reinterpret_cast<const QRgb*>(q.constScanLine(y + dy));
                for (int dx = -reach; dx <= reach && !matched; ++dx)
                    matched = x + dx >= 0 && x + dx < w && near(pl[x], ql[x + dx]);
            }
            differing += matched ? 0 : 1;
            if (std::min({qRed(pl[x]), qGreen(pl[x]), qBlue(pl[x])}) < 200)
                ++ink;
        }
    }
    const double all = double(w) * h;
    return {differing / all, ink / all};
}

// The bounding box of the pixels darker than near white; empty for a blank
// page.
inline QRect InkBox(const QImage& page)
{
    const QImage rgb = page.convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if (std::min({qRed(line[x]), qGreen(line[x]), qBlue(line[x])}) < 230)
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// The bounding box of the clearly red pixels; empty when there are none.
inline QRect RedBox(const QImage& page)
{
    QRect box;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// A picture's frame in points on paper: one pixel per point at the screen's
// resolution.
inline QSizeF OnPaper(const Gdiplus::Metafile& picture)
{
    const double dpi = Gdiplus::ScreenDpi();
    return {picture.FrameWidth() * 72 / dpi, picture.FrameHeight() * 72 / dpi};
}

// Expects the red frame on the first page at `expected`, in points (the page
// rendered at 72 dpi, within a point and a half).
inline void ExpectRedFrameAt(const std::filesystem::path& pdf, const QRectF& expected)
{
    const QRect box = RedBox(RenderFirstPage(pdf, 72));
    ASSERT_FALSE(box.isEmpty());
    EXPECT_NEAR(box.left(), expected.left(), 1.5);
    EXPECT_NEAR(box.top(), expected.top(), 1.5);
    EXPECT_NEAR(box.width(), expected.width(), 1.5);
    EXPECT_NEAR(box.height(), expected.height(), 1.5);
}

} // namespace PrintTest
