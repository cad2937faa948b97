// Helpers of the printing tests: graphs whose picture shows its own frame,
// and printed PDFs read back with poppler (pdfinfo, pdftoppm).
#pragma once

#include "dendrix_testing/scratch.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <filesystem>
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
