// The window's status line: what the graph on show is (node and edge
// counts), how big its picture is, the zoom it is shown at and how long its
// layout took.
#pragma once

#include <QLabel>
#include <QSize>
#include <chrono>
#include <optional>

namespace Dendrix
{

// Facts about a drawn graph, as the status line reports them.
struct PictureFacts
{
    int nodes = 0;
    int edges = 0;
    QSize size;    // the picture at its own size, in pixels
    double zoom = 1.0;
    std::chrono::steady_clock::duration layoutTime{};
};

// "2,000 nodes, 3,915 edges   9,790 × 8,352 px   25 %   laid out in 2.41 s",
// numbers in the user's locale.
QString DescribePicture(const PictureFacts& facts);

class GraphStatusLine : public QLabel
{
    Q_OBJECT
public:
    explicit GraphStatusLine(QWidget* parent = nullptr);

    // A picture shown (its facts) or none (an empty line).
    void SetPicture(std::optional<PictureFacts> facts);
    void SetZoom(double zoom);
    const std::optional<PictureFacts>& Facts() const { return m_facts; }

private:
    void Show();

    std::optional<PictureFacts> m_facts;
};

} // namespace Dendrix
