// Test helper for targets that link the engine: a laid-out graph drawn
// through "metafile:gdiplus" and replayed, one pixel per point, on white.
#pragma once

#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Dendrix::Testing
{

inline QImage ViewPicture(Agraph_t* graph)
{
    std::string error;
    std::unique_ptr<Gdiplus::Metafile> picture = Dendrix::RenderPicture(graph, error);
    EXPECT_TRUE(picture) << error;
    if (!picture)
        return {};
    QImage image(picture->Width(), picture->Height(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    picture->Play(painter);
    return image;
}

} // namespace Dendrix::Testing
